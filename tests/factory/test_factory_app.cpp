// The factory menu as a user meets it: vr_app over ircore_sim, the hidden settings pad's code
// typed through the key device, and what the tree, the screen, the core's frames, the shell log
// and the configuration show. Progress times run ten times faster (VR_PROGRESS_DIVISOR).
#include "settings/settings_pad.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

constexpr const char *kTitle = "text=\"工厂模式\"";

int indent_of(const std::string &line)
{
    return static_cast<int>(line.find_first_not_of(' '));
}

struct entry_row {
    std::string label;
    bool focused;
};

// The menu's entries in order, read from the tree: the image buttons of the list below the title.
std::vector<entry_row> entries(const Device &d)
{
    std::vector<entry_row> rows;
    auto lines = test_lines(d.tree());
    size_t i = 0;
    while (i < lines.size() && lines[i].find(kTitle) == std::string::npos)
        i++;
    if (i == lines.size())
        return rows;
    int title_indent = indent_of(lines[i]);
    for (i++; i < lines.size() && indent_of(lines[i]) >= title_indent; i++) {
        if (lines[i].find("imgbtn") == std::string::npos || i + 1 >= lines.size())
            continue;
        std::smatch m;
        if (std::regex_search(lines[i + 1], m, std::regex("text=\"([^\"]*)\"")))
            rows.push_back({m[1], lines[i].find("set_btn_s_02.png") != std::string::npos});
    }
    return rows;
}

bool menu_open(const Device &d)
{
    return d.tree().find(kTitle) != std::string::npos;
}

// The list container's line (right after the title).
bool list_shown(const Device &d)
{
    auto lines = test_lines(d.tree());
    for (size_t i = 0; i + 1 < lines.size(); i++)
        if (lines[i].find(kTitle) != std::string::npos)
            return lines[i + 1].find(" shown") != std::string::npos;
    return false;
}

int focused_entry(const Device &d)
{
    auto rows = entries(d);
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].focused)
            return static_cast<int>(i);
    return -1;
}

int entry_index(const Device &d, const std::string &label)
{
    auto rows = entries(d);
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].label == label)
            return static_cast<int>(i);
    return -1;
}

void open_menu(const Device &d)
{
    ASSERT_NO_FATAL_FAILURE(pad_code(d, "8142"));
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(d.wait([&] { return menu_open(d) && focused_entry(d) == 0; })) << d.tree();
}

// Focuses the entry, presses MENU and waits for its confirmation.
void ask(const Device &d, const std::string &label, const std::string &question)
{
    int target = entry_index(d, label);
    ASSERT_GE(target, 0) << d.tree();
    ASSERT_TRUE(walk_to(d, target, KEY_DOWN, KEY_UP, [&] { return focused_entry(d); })) << d.tree();
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return has_text(d, question); })) << d.tree();
}

// Answers the open confirmation.
void answer(const Device &d, bool yes, const std::string &question)
{
    ASSERT_TRUE(d.wait([&] { return confirm_focus(d) >= 0; })) << d.tree();
    ASSERT_TRUE(walk_to(d, yes ? 1 : 0, KEY_RIGHT, KEY_LEFT, [&] { return confirm_focus(d); })) << d.tree();
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return !has_text(d, question); })) << d.tree();
}

// Closes the message box showing the text with its OK button.
void dismiss(const Device &d, const std::string &text)
{
    ASSERT_TRUE(wait_text(d, text)) << d.tree();
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return !has_text(d, text); })) << d.tree() << d.key_lines();
}

// The log's lines of the factory module and the core link, to show where a job went.
std::string job_lines(const Device &d)
{
    std::string out;
    for (const auto &line : test_lines(d.log()))
        if (line.find("factory_mode") != std::string::npos || line.find("jl_uart") != std::string::npos ||
            line.find("jl_module") != std::string::npos)
            out += line + "\n";
    return out.size() > 6000 ? out.substr(out.size() - 6000) : out;
}

// Prints the job lines when the test has failed, before the device goes.
struct job_lines_on_failure {
    const Device &d;
    ~job_lines_on_failure()
    {
        if (::testing::Test::HasFailure())
            std::cout << job_lines(d);
    }
};

// Runs a menu entry's job with yes and waits for its message.
void run_job(const Device &d, const std::string &label, const std::string &question, const std::string &message)
{
    ASSERT_NO_FATAL_FAILURE(ask(d, label, question));
    ASSERT_NO_FATAL_FAILURE(answer(d, true, question));
    ASSERT_TRUE(wait_text(d, message, 60s)) << d.tree() << job_lines(d);
}

// The frames from `from` on match the list in this order (others may lie between).
::testing::AssertionResult frames_in_order(const Device &d, const std::vector<sig> &want, size_t from)
{
    auto frames = d.frames();
    size_t at = from;
    for (const sig &s : want) {
        int i = find_frame(frames, s, at);
        if (i < 0)
            return ::testing::AssertionFailure() << "no " << s.what << " after frame " << at << " of "
                                                 << frames.size();
        at = static_cast<size_t>(i) + 1;
    }
    return ::testing::AssertionSuccess();
}

int count_frames(const Device &d, const sig &s, size_t from = 0)
{
    auto frames = d.frames();
    int n = 0;
    for (size_t i = from; i < frames.size(); i++)
        n += s.matches(frames[i]) ? 1 : 0;
    return n;
}

const sig kCoverOff{"cover off", 0x4A, {0x00}};
const sig kCoverOn{"cover on", 0x4A, {0x01}};
const sig kCoverState{"cover state", 0x4A, {0xFF}};
const sig kCoverCalib{"cover calibration", 0x4A, {0x03}};
const sig kShutterClose{"shutter close", 0x24, {0x03, 0x06, 0x00}};
const sig kShutterState0{"shutter state 0", 0x24, {0x03, 0x03, 0x04}};
const sig kShutterState1{"shutter state 1", 0x24, {0x03, 0x02, 0x01}};
const sig kLowGain{"low gain", 0x55, {0x00}};
const sig kHighGain{"high gain", 0x55, {0x01}};
const sig kSaveGain{"save gain", 0x55, {0x02}};
const sig kReset{"reset parameters", 0x45, {0x00}};
const sig kSaveParameters{"save parameters", 0x45, {0x01}};
const sig kAnyGain{"gain", 0x55, {}};
const sig kAnyParameter{"parameters", 0x45, {}};

constexpr const char *kGainQuestion = "是否进行低温增益标定";
constexpr const char *kHighQuestion = "低温增益标定成功!!!\\n是否进行高温增益标定";

size_t log_count(const Device &d, const std::string &what)
{
    return count_of(d.log(), what);
}

// The video output is open again after its last close: opened by the job's end, or by the
// module's restart, which a loaded machine can set off when the frames stall during the job.
bool output_reopened(const Device &d)
{
    const std::string log = d.log();
    size_t closed = log.rfind("[close_VI_VO_Chn:");
    return closed != std::string::npos && (log.find("[open_VI_VO_Chn:", closed) != std::string::npos ||
                                           log.find("[start_locked:", closed) != std::string::npos);
}

} // namespace

TEST(FactoryMenuApp, NineEntriesTheLcdMessageListKeysAndMenuHeldGivesTheSettingsBack)
{
    progress_scale scale("10");
    Device d("fac_menu", {}, [](const std::string &root) { set_config(root, {{"ini_lcd_ct", 1}}); });
    job_lines_on_failure dump{d};
    ASSERT_NO_FATAL_FAILURE(open_menu(d));
    const std::vector<std::string> want = {"开机logo升级", "红外伪彩升级", "红外固件升级", "探测器参数调整", "增益标定",
                                           "锅盖标定",     "恢复/保存参数", "IMU校准",     "LCD暖色温"};
    std::vector<std::string> got;
    for (const auto &row : entries(d))
        got.push_back(row.label);
    EXPECT_EQ(got, want) << "no ranging entry without a laser module; the last follows ini_lcd_ct";
    EXPECT_TRUE(d.wait_log("font:/oem/qox_res/font/AlibabaPuHuiTi-Regular.ttf"));
    EXPECT_TRUE(d.wait([&] { return test_read_file(d.root() + "/sim/screen.png").size() > 0; }));

    // The LCD entry asks nothing: its red message, and OK gives the keys back to the list.
    ASSERT_TRUE(walk_to(d, 8, KEY_DOWN, KEY_UP, [&] { return focused_entry(d); })) << d.tree();
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return has_text(d, "无LCD色温调整功能"); })) << d.tree();
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "无LCD色温调整功能"));
    ASSERT_TRUE(step(d, KEY_UP, [&] { return focused_entry(d) == 7; })) << d.tree();

    // A confirmation answered no changes nothing and gives the keys back.
    size_t frames_before = d.frames().size();
    ASSERT_NO_FATAL_FAILURE(ask(d, "恢复/保存参数", "是否进行恢复/重置模组参数"));
    ASSERT_NO_FATAL_FAILURE(answer(d, false, "是否进行恢复/重置模组参数"));
    ASSERT_TRUE(step(d, KEY_UP, [&] { return focused_entry(d) == 5; })) << d.tree();
    EXPECT_EQ(count_frames(d, kAnyParameter, frames_before), 0);

    // LEFT hides the list, RIGHT shows it again.
    ASSERT_TRUE(step(d, KEY_LEFT, [&] { return menu_open(d) && !list_shown(d); })) << d.tree();
    ASSERT_TRUE(step(d, KEY_RIGHT, [&] { return list_shown(d); })) << d.tree();

    // MENU held: the settings come back in their font with the keys, and the stored shutter mode
    // is sent again.
    size_t shutter_before = log_count(d, "m_shutter_thread:1");
    size_t frames_at_close = d.frames().size();
    size_t fonts = log_count(d, "font:/oem/qox_res/font/Roboto-Regular.ttf");
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    ASSERT_TRUE(d.wait_log("factory menu closed"));
    EXPECT_TRUE(d.wait([&] { return !menu_open(d); })) << d.tree();
    EXPECT_TRUE(d.wait([&] { return log_count(d, "m_shutter_thread:1") > shutter_before; })) << d.log();
    EXPECT_TRUE(frames_in_order(d, {kShutterState0, kShutterState1}, frames_at_close));
    EXPECT_TRUE(d.wait([&] { return log_count(d, "font:/oem/qox_res/font/Roboto-Regular.ttf") > fonts; }))
        << "back in the language's font";
    EXPECT_TRUE(d.wait_tree("text=\"PIP position\"")) << d.tree();
    size_t keys_before = log_count(d, "setup_root_event_handler:");
    d.press(KEY_DOWN);
    EXPECT_TRUE(d.wait([&] { return log_count(d, "setup_root_event_handler:") > keys_before; })) << d.key_lines();
}

TEST(FactoryGainApp, WithALaserTenEntriesLowThenHighGainSendTheirFramesAndNoSendsNothingMore)
{
    progress_scale scale("10");
    Device d("fac_gain", {}, {}, SIMS_LASER);
    job_lines_on_failure dump{d};
    // The program looks for the module a few seconds after its start.
    ASSERT_TRUE(d.wait_log("is_laser_rang_module:1", 60s)) << d.log();
    ASSERT_NO_FATAL_FAILURE(open_menu(d));
    auto rows = entries(d);
    ASSERT_EQ(rows.size(), 10u) << d.tree();
    EXPECT_EQ(rows[8].label, "测距框标定");

    size_t from = d.frames().size();
    ASSERT_NO_FATAL_FAILURE(run_job(d, "增益标定", kGainQuestion, kHighQuestion));
    EXPECT_TRUE(frames_in_order(d, {kCoverOff, kShutterClose, kLowGain}, from));
    EXPECT_FALSE(list_shown(d)) << "the list stays hidden after a gain calibration";
    size_t high_from = d.frames().size();
    ASSERT_NO_FATAL_FAILURE(answer(d, true, kHighQuestion));
    EXPECT_TRUE(wait_text(d, "高温增益标定成功", 60s)) << d.tree();
    EXPECT_TRUE(frames_in_order(d, {kHighGain, kSaveGain, kShutterState1, kSaveParameters}, high_from));
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "高温增益标定成功"));
    ASSERT_TRUE(step(d, KEY_RIGHT, [&] { return list_shown(d); })) << d.tree();

    // Again, answering no to the high-temperature step: nothing more is sent, the menu has the keys.
    ASSERT_NO_FATAL_FAILURE(ask(d, "增益标定", kGainQuestion));
    ASSERT_NO_FATAL_FAILURE(answer(d, true, kGainQuestion));
    ASSERT_TRUE(wait_text(d, kHighQuestion, 60s)) << d.tree();
    size_t no_from = d.frames().size();
    ASSERT_NO_FATAL_FAILURE(answer(d, false, kHighQuestion));
    ASSERT_TRUE(step(d, KEY_RIGHT, [&] { return list_shown(d); })) << d.tree();
    int at = focused_entry(d);
    ASSERT_TRUE(step(d, KEY_UP, [&] { return focused_entry(d) != at; })) << d.tree();
    EXPECT_EQ(count_frames(d, kAnyGain, no_from), 0);
    EXPECT_EQ(count_frames(d, kAnyParameter, no_from), 0);
}

TEST(FactoryGainApp, CodeForLowGainAloneFailsOnARefusedCoverAndGivesTheKeysToTheSettings)
{
    progress_scale scale("10", "10");
    Device d("fac_3806", {"--refuse", "4A"});
    job_lines_on_failure dump{d};
    size_t from = 0;
    ASSERT_NO_FATAL_FAILURE(pad_code(d, "3806"));
    ASSERT_TRUE(wait_text(d, kGainQuestion)) << d.tree();
    EXPECT_FALSE(menu_open(d));
    EXPECT_TRUE(d.wait_log("font:/oem/qox_res/font/AlibabaPuHuiTi-Regular.ttf")) << "its texts are Chinese";
    from = d.frames().size();
    ASSERT_NO_FATAL_FAILURE(answer(d, true, kGainQuestion));
    ASSERT_TRUE(wait_text(d, "低温增益标定失败", 60s)) << d.tree();
    EXPECT_GE(count_frames(d, kCoverOff, from), 3) << "the cover command is tried three times";
    EXPECT_EQ(count_frames(d, kLowGain, from), 0);
    size_t fonts = log_count(d, "font:/oem/qox_res/font/Roboto-Regular.ttf");
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "低温增益标定失败"));
    EXPECT_TRUE(d.wait_tree("text=\"PIP position\"")) << d.tree();
    EXPECT_TRUE(d.wait([&] { return log_count(d, "font:/oem/qox_res/font/Roboto-Regular.ttf") > fonts; }));
    size_t keys_before = log_count(d, "setup_root_event_handler:");
    d.press(KEY_DOWN);
    EXPECT_TRUE(d.wait([&] { return log_count(d, "setup_root_event_handler:") > keys_before; })) << d.key_lines();
}

TEST(FactoryJobsApp, PotCoverResetAndImuRunTheirStepsAndTheImuOffsetsAreSaved)
{
    progress_scale scale("10");
    const std::string bias_dir = "/sys/bus/iio/devices/iio:device1/";
    Device d("fac_jobs", {}, [&](const std::string &root) {
        test_write_file(root + bias_dir + "in_accel_x_st_calibbias", "100\n");
    job_lines_on_failure dump{d};
        test_write_file(root + bias_dir + "in_accel_y_st_calibbias", "16000\n");
        test_write_file(root + bias_dir + "in_accel_z_st_calibbias", "-200\n");
    });
    ASSERT_NO_FATAL_FAILURE(open_menu(d));

    size_t from = d.frames().size();
    ASSERT_NO_FATAL_FAILURE(run_job(d, "锅盖标定", "是否进行锅盖标定", "锅盖标定成功"));
    EXPECT_TRUE(frames_in_order(
        d, {kCoverOff, kShutterState0, kCoverState, kCoverCalib, kCoverOn, kShutterState1, kSaveParameters}, from));
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "锅盖标定成功"));
    ASSERT_TRUE(step(d, KEY_RIGHT, [&] { return list_shown(d); })) << d.tree();

    from = d.frames().size();
    ASSERT_NO_FATAL_FAILURE(run_job(d, "恢复/保存参数", "是否进行恢复/重置模组参数", "恢复/参数成功"));
    EXPECT_TRUE(frames_in_order(d, {kReset, kSaveParameters}, from));
    EXPECT_TRUE(d.wait_log("type 1"));
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "恢复/参数成功"));

    ASSERT_NO_FATAL_FAILURE(run_job(d, "IMU校准", "是否进行IMU校准", "IMU校准成功"));
    EXPECT_TRUE(d.wait([&] {
        return config_has(d, "ini_imu_x_offset", -100) && config_has(d, "ini_imu_y_offset", 384) &&
               config_has(d, "ini_imu_z_offset", 200);
    })) << d.file("/cfg/ini/config.ini");
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "IMU校准成功"));

    // A failing self-test shows the failure and changes nothing.
    test_write_file(d.root() + bias_dir + "in_accel_x_st_calibbias", "2731\n");
    ASSERT_NO_FATAL_FAILURE(run_job(d, "IMU校准", "是否进行IMU校准", "IMU校准失败"));
    EXPECT_TRUE(config_has(d, "ini_imu_x_offset", -100)) << d.file("/cfg/ini/config.ini");
}

namespace {

std::string bytes_pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) & 0xFF);
    return s;
}

// Data frames of an upload of that class after its start frame, up to the file's size (the
// firmware's end frame looks like a short chunk): count 0x80 for full chunks, then the rest.
int chunk_frames(const Device &d, uint8_t cls, size_t from, size_t size, size_t *bytes)
{
    auto frames = d.frames();
    int n = 0;
    *bytes = 0;
    for (size_t i = from; i < frames.size() && *bytes < size; i++) {
        auto b = bytes_of(frames[i]);
        if (b.size() > 8 && b[1] == cls && b[3] == 0x01 && b[2] == b.size() - 8 && b.size() - 8 <= 128 &&
            !(b.size() == 20 && b[2] == 0x0C)) {
            n++;
            *bytes += b.size() - 8;
        }
    }
    return n;
}

} // namespace

TEST(FactoryUpdateApp, FirmwarePaletteAndLogoFromStorageAndTheirMissingFiles)
{
    // The bars keep their own times: a job's box closes as soon as its worker ends, and a bar
    // shortened below the worker's time on a loaded machine would end the job as a failure.
    progress_scale scale("1");
    Device d("fac_update");
    job_lines_on_failure dump{d};
    ASSERT_NO_FATAL_FAILURE(open_menu(d));
    const std::string ums = d.root() + "/mnt/ums/";

    // Missing files: red texts, nothing sent.
    size_t from = d.frames().size();
    ASSERT_NO_FATAL_FAILURE(run_job(d, "红外固件升级", "是否进行红外固件升级", "未检测到红外固件升级文件"));
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "未检测到红外固件升级文件"));
    ASSERT_NO_FATAL_FAILURE(run_job(d, "红外伪彩升级", "是否进行红外伪彩升级", "未检测到红外伪彩升级文件"));
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "未检测到红外伪彩升级文件"));
    std::string kernel_jpg = test_read_file(d.root() + "/oem/qox_res/kernel_logo/logo_kernel_1024x768.jpg");
    ASSERT_FALSE(kernel_jpg.empty());
    test_write_file(ums + "logo.jpg", kernel_jpg);
    ASSERT_NO_FATAL_FAILURE(run_job(d, "开机logo升级", "是否进行开机logo升级", "未检测到logo升级文件!"));
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "未检测到logo升级文件!"));
    EXPECT_TRUE(fs::exists(ums + "logo.jpg"));
    EXPECT_FALSE(fs::exists(d.root() + "/tmp/logo.img"));
    EXPECT_EQ(d.file("/sim/shell.log").find("dd if="), std::string::npos);
    EXPECT_EQ(d.frames().size(), from) << "nothing sent";

    // Firmware: the video output closes, 300 bytes go in 128-byte chunks, the file goes, the
    // output opens again after the message.
    test_write_file(ums + "ir_fw.bin", bytes_pattern(300, 1));
    size_t syncs = count_of(d.file("/sim/shell.log"), "sync\n");
    from = d.frames().size();
    ASSERT_NO_FATAL_FAILURE(run_job(d, "红外固件升级", "是否进行红外固件升级", "红外固件升级成功!"));
    size_t sent = 0;
    EXPECT_EQ(chunk_frames(d, 0x09, from, 300, &sent), 3);
    EXPECT_EQ(sent, 300u);
    EXPECT_FALSE(fs::exists(ums + "ir_fw.bin"));
    EXPECT_GT(count_of(d.file("/sim/shell.log"), "sync\n"), syncs);
    EXPECT_TRUE(d.wait([&] { return output_reopened(d); })) << "the video output reopens";
    std::string log = d.log();
    EXPECT_LT(log.find("[close_VI_VO_Chn:"), log.find("update jl_firmware success"));
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "红外固件升级成功!"));

    // Palette: the same without closing the output.
    test_write_file(ums + "ir_lut.bin", bytes_pattern(200, 2));
    size_t closes = count_of(d.log(), "[close_VI_VO_Chn:");
    from = d.frames().size();
    ASSERT_NO_FATAL_FAILURE(run_job(d, "红外伪彩升级", "是否进行红外伪彩升级", "红外伪彩升级成功!"));
    EXPECT_EQ(chunk_frames(d, 0x06, from, 200, &sent), 2);
    EXPECT_EQ(sent, 200u);
    EXPECT_FALSE(fs::exists(ums + "ir_lut.bin"));
    EXPECT_EQ(count_of(d.log(), "[close_VI_VO_Chn:"), closes);
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "红外伪彩升级成功!"));

    // Logo: the boot-loader picture padded to 512 bytes, then the kernel picture.
    std::string app_jpg = test_read_file(d.root() + "/oem/qox_res/logo/logo_app_1024x768.jpg");
    test_write_file(ums + "logo_app.jpg", app_jpg);
    ASSERT_NO_FATAL_FAILURE(run_job(d, "开机logo升级", "是否进行开机logo升级", "开机logo升级成功!"));
    std::string uboot = test_read_file(d.root() + "/oem/qox_res/logo/logo_uboot.bmp");
    ASSERT_NE(uboot.size() % 512, 0u);
    std::string padded = uboot + std::string(512 - uboot.size() % 512, '\0');
    std::string kernel_bmp = test_read_file(d.root() + "/tmp/logo_kernel.bmp");
    EXPECT_FALSE(kernel_bmp.empty());
    EXPECT_TRUE(test_read_file(d.root() + "/tmp/logo.img") == padded + kernel_bmp);
    EXPECT_NE(d.file("/sim/shell.log").find("dd if=/tmp/logo.img  of=/dev/block/by-name/logo\n"), std::string::npos)
        << d.file("/sim/shell.log");
    EXPECT_TRUE(d.file("/cfg/logo_app.jpg") == app_jpg);
    EXPECT_FALSE(fs::exists(ums + "logo.jpg"));
    EXPECT_FALSE(fs::exists(ums + "logo_app.jpg"));
}

TEST(FactoryJobRulesApp, AnUnansweredStepFailsAtTheEndOfTheBarAndBlocksJobsUntilItsWorkerEnds)
{
    // Replies are awaited a third as long: the unanswered gain step's three tries end in 70 s,
    // long after its bar (5.4 s), so another job is tried while the worker waits.
    progress_scale scale("10", "3");
    Device d("fac_late", {"--refuse", "55"});
    job_lines_on_failure dump{d};
    ASSERT_NO_FATAL_FAILURE(open_menu(d));
    ASSERT_NO_FATAL_FAILURE(run_job(d, "增益标定", kGainQuestion, "低温增益标定失败"));
    EXPECT_TRUE(d.wait_log("job ran out before its worker ended"));
    EXPECT_EQ(log_count(d, "factory job ended"), 0u) << "the worker still waits for the core";
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "低温增益标定失败"));
    ASSERT_TRUE(step(d, KEY_RIGHT, [&] { return list_shown(d); })) << d.tree();

    // Another job is refused with its failure message while that worker runs.
    size_t from = d.frames().size();
    ASSERT_NO_FATAL_FAILURE(run_job(d, "恢复/保存参数", "是否进行恢复/重置模组参数", "恢复/参数失败"));
    EXPECT_TRUE(d.wait_log("job refused"));
    ASSERT_NO_FATAL_FAILURE(dismiss(d, "恢复/参数失败"));

    // The worker's late result shows nothing; then a job runs again.
    ASSERT_TRUE(d.wait_log("factory job ended: 0", 150s));
    EXPECT_FALSE(has_text(d, "低温增益标定失败"));
    EXPECT_FALSE(has_text(d, kHighQuestion));
    EXPECT_EQ(count_frames(d, kAnyParameter, from), 0);
    ASSERT_NO_FATAL_FAILURE(run_job(d, "恢复/保存参数", "是否进行恢复/重置模组参数", "恢复/参数成功"));
    EXPECT_TRUE(frames_in_order(d, {kReset, kSaveParameters}, from));
}

TEST(FactoryJobRulesApp, AFirmwareJobThatOutlastsItsBarReopensTheVideoOutputWhenItsWorkerEnds)
{
    // The bar runs out in 1 ms of interface time, at the first step of the main loop however
    // loaded the machine; the core takes 400 ms to prepare for the image and to check it.
    progress_scale scale("20000");
    Device d("fac_fw_late", {}, [](const std::string &root) {
        test_write_file(root + "/mnt/ums/ir_fw.bin", bytes_pattern(300, 3));
    });
    job_lines_on_failure dump{d};
    ASSERT_NO_FATAL_FAILURE(open_menu(d));
    ASSERT_NO_FATAL_FAILURE(run_job(d, "红外固件升级", "是否进行红外固件升级", "红外固件升级失败!"));
    EXPECT_TRUE(d.wait_log("job ran out before its worker ended"));
    ASSERT_TRUE(d.wait_log("factory job ended: 1", 60s));
    EXPECT_TRUE(d.wait_log("video output reopened after the firmware job ran out"));
    EXPECT_TRUE(d.wait([&] { return output_reopened(d); }));
    EXPECT_FALSE(has_text(d, "红外固件升级成功!")) << "the late result shows nothing";
}
