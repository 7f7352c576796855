// The detector parameter screen and the ranging frame-box screen as a user meets them: vr_app
// over ircore_sim (and laser_sim for the ranging frame), keys through the key devices, and what
// the tree, the logs, the core's frames, the shell log and the fixed configuration show.
#include "settings/settings_pad.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

constexpr int kAdvanced = 19;
constexpr const char *kFixedFactory = "/oem/qox_res/ini/config_ranging_fixed.ini";
constexpr const char *kFixedCopy = "cp /oem/qox_res/ini/config_ranging_fixed.ini /cfg/ini/";

size_t shell_count(const Device &d, const std::string &start)
{
    auto lines = test_lines(d.file("/sim/shell.log"));
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(start, 0) == 0; }));
}

// One press on a screen with continuous keys, and what it does.
bool step_held(const Device &d, int key, const std::function<bool()> &seen)
{
    d.press(key, "");
    return d.wait(seen, 30s);
}

int fixed_value(const Device &d, const std::string &key)
{
    std::smatch m;
    std::string text = d.file(kFixedFactory);
    if (!std::regex_search(text, m, std::regex(key + "\\s*=\\s*(-?\\d+)")))
        return -9999;
    return std::stoi(m[1]);
}

// The top edge of the main screen's ranging frame (the 136 x 136 box holding the target), or
// -9999 while it is not in the tree.
int main_frame_y(const Device &d)
{
    auto lines = test_lines(d.tree());
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        if (lines[i].find(" w=136 h=136 ") == std::string::npos ||
            lines[i + 1].find("laser_target") == std::string::npos)
            continue;
        std::smatch m;
        if (std::regex_search(lines[i], m, std::regex(" y=(-?\\d+) ")))
            return std::stoi(m[1]);
    }
    return -9999;
}

// Y and X as the frame box shows them: the texts of the labels after "Y" and "X".
std::string frame_value(const Device &d, const char *axis)
{
    auto lines = test_lines(d.tree());
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find(std::string("text=\"") + axis + "\"") == std::string::npos)
            continue;
        for (size_t j = i + 1; j < lines.size() && j < i + 6; j++) {
            std::smatch m;
            if (lines[j].find("label ") != std::string::npos &&
                std::regex_search(lines[j], m, std::regex("text=\"(-?\\d+)\"")))
                return m[1];
        }
    }
    return "";
}

// The advanced settings with the laser: the ranging row is the fourth row taking keys.
void open_calibration_frame_box(const Device &d)
{
    d.open_entry(kAdvanced);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(wait_text(d, "Ranging frame")) << d.tree();
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(d.press_seen(KEY_DOWN)) << d.key_lines();
    // Titled as its row, in the settings' language (the factory form's title is Chinese).
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return frame_value(d, "Y") == "0"; })) << d.tree();
    EXPECT_FALSE(has_text(d, "测距框调整")) << d.tree();
}

// ---------------------------------------------------------------- the factory menu's way in

constexpr const char *kFactoryTitle = "text=\"工厂模式\"";
constexpr const char *kDetectorTitle = "text=\"探测器参数调整\"";

int indent_of(const std::string &line)
{
    return static_cast<int>(line.find_first_not_of(' '));
}

// The image buttons below the title line, in order, and which of them shows its focused picture.
std::vector<bool> buttons_below(const Device &d, const std::string &title, const std::vector<std::string> &focused_pics)
{
    std::vector<bool> rows;
    auto lines = test_lines(d.tree());
    // The last line with the title: a screen's title comes after the menu entry of that name.
    size_t i = lines.size();
    while (i > 0 && lines[i - 1].find(title) == std::string::npos)
        i--;
    if (i == 0)
        return rows;
    i--;
    int title_indent = indent_of(lines[i]);
    for (i++; i < lines.size() && indent_of(lines[i]) >= title_indent; i++) {
        if (lines[i].find("imgbtn") == std::string::npos)
            continue;
        bool focused = false;
        for (const auto &pic : focused_pics)
            focused = focused || lines[i].find(pic) != std::string::npos;
        rows.push_back(focused);
    }
    return rows;
}

int focused_of(const std::vector<bool> &rows)
{
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i])
            return static_cast<int>(i);
    return -1;
}

int focused_entry(const Device &d)
{
    return focused_of(buttons_below(d, kFactoryTitle, {"set_btn_s_02.png"}));
}

// The factory menu from the pad's code, then yes to the entry's confirmation.
void open_factory_entry(const Device &d, int entry, const std::string &question)
{
    ASSERT_NO_FATAL_FAILURE(pad_code(d, "8142"));
    ASSERT_TRUE(d.wait([&] { return focused_entry(d) == 0; })) << d.tree();
    ASSERT_TRUE(walk_to(d, entry, KEY_DOWN, KEY_UP, [&] { return focused_entry(d); })) << d.tree();
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return has_text(d, question); })) << d.tree();
    ASSERT_TRUE(d.wait([&] { return confirm_focus(d) >= 0; })) << d.tree();
    ASSERT_TRUE(walk_to(d, 1, KEY_RIGHT, KEY_LEFT, [&] { return confirm_focus(d); })) << d.tree();
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return !has_text(d, question); })) << d.tree();
}

// ---------------------------------------------------------------- the detector screen's parts

// The detector rows from the first bias to "ooc保存"; the focused one.
int focused_row(const Device &d)
{
    return focused_of(buttons_below(d, kDetectorTitle, {"set_boxbg_420_96_s.png", "set_btn_s_02.png"}));
}

// The seven spinboxes' texts in row order.
std::vector<std::string> spinbox_texts(const Device &d)
{
    std::vector<std::string> out;
    for (const auto &line : test_lines(d.tree())) {
        std::smatch m;
        if (line.find("spinbox ") != std::string::npos && std::regex_search(line, m, std::regex("text=\"(\\d+)\"")))
            out.push_back(m[1]);
    }
    return out;
}

std::string spinbox_text(const Device &d, int row)
{
    auto texts = spinbox_texts(d);
    return row < static_cast<int>(texts.size()) ? texts[static_cast<size_t>(row)] : "";
}

// The detector screen's title (at the top, where the menu entry of that name is not).
bool detector_shown(const Device &d)
{
    for (const auto &line : test_lines(d.tree()))
        if (line.find(" y=10 ") != std::string::npos && line.find(kDetectorTitle) != std::string::npos)
            return true;
    return false;
}

// Presses the key and waits until the screen's log shows the text once more.
bool press_logged(const Device &d, int key, const std::string &text)
{
    size_t before = count_of(d.log(), text);
    return step_held(d, key, [&] { return count_of(d.log(), text) > before; });
}

void open_detector(const Device &d)
{
    ASSERT_NO_FATAL_FAILURE(open_factory_entry(d, 3, "是否进行探测器参数调整"));
    ASSERT_TRUE(d.wait([&] { return detector_shown(d) && focused_row(d) == 0; })) << d.tree();
}

void go_row(const Device &d, int row)
{
    ASSERT_TRUE(walk_to(d, row, KEY_DOWN, KEY_UP, [&] { return focused_row(d); })) << d.tree();
}

// A bias write to the parameter and value.
sig bias_write(uint8_t index, int value)
{
    return {"bias write", 0x25, {0x00, index, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}};
}

int count_frames(const Device &d, const sig &s, size_t from = 0)
{
    auto frames = d.frames();
    int n = 0;
    for (size_t i = from; i < frames.size(); i++)
        n += s.matches(frames[i]) ? 1 : 0;
    return n;
}

} // namespace

// ---------------------------------------------------------------- frame box, calibration form

TEST(FrameBoxApp, CalibrationFormMovesTheMainFrameAndStoresTheOffsetWhenLeft)
{
    Device d("framebox", {}, {}, SIMS_LASER);
    ASSERT_NO_FATAL_FAILURE(open_calibration_frame_box(d));
    int frame_y = main_frame_y(d);
    ASSERT_NE(frame_y, -9999) << d.tree();
    EXPECT_EQ(d.tree().find("line "), std::string::npos) << "the outline is the factory form's\n" << d.tree();
    size_t copies = shell_count(d, kFixedCopy);

    for (const char *shown : {"1", "2", "3"})
        ASSERT_TRUE(step_held(d, KEY_UP, [&] { return frame_value(d, "Y") == shown; })) << d.tree();
    EXPECT_TRUE(d.wait([&] { return main_frame_y(d) == frame_y - 3; })) << frame_y << "\n" << d.tree();
    ASSERT_TRUE(step_held(d, KEY_RIGHT, [&] { return frame_value(d, "X") == "1"; })) << d.tree();
    ASSERT_TRUE(step_held(d, KEY_LEFT, [&] { return frame_value(d, "X") == "0"; })) << d.tree();
    // Nothing is stored before the screen is left.
    EXPECT_EQ(shell_count(d, kFixedCopy), copies);
    EXPECT_EQ(fixed_value(d, "ini_ranging_y_fixed"), 0);

    ASSERT_TRUE(step_held(d, KEY_POWER, [&] { return frame_value(d, "Y").empty(); })) << d.tree();
    EXPECT_TRUE(d.wait([&] { return fixed_value(d, "ini_ranging_y_fixed") == -3; })) << d.key_lines();
    EXPECT_EQ(fixed_value(d, "ini_ranging_x_fixed"), 0);
    EXPECT_TRUE(d.wait([&] { return shell_count(d, kFixedCopy) == copies + 1; })) << d.file("/sim/shell.log");
    EXPECT_TRUE(d.wait([&] {
        return std::regex_search(d.file("/cfg/ini/config_ranging_fixed.ini"),
                                 std::regex("ini_ranging_y_fixed\\s*=\\s*-3"));
    }));
    // The power key closed the screen and went no further: the advanced settings are still open
    // and take the keys (the tilt display switch on the first row).
    ASSERT_TRUE(has_text(d, "Ranging frame")) << d.tree();
    EXPECT_TRUE(d.wait_log("rect box closed: x 0 y -3"));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(d.press_seen(KEY_UP)) << d.key_lines();
    ASSERT_TRUE(d.press_seen(KEY_RIGHT)) << d.key_lines();
    EXPECT_TRUE(d.wait([&] { return config_has(d, "ini_imu", 1); })) << d.key_lines();
}

TEST(FrameBoxApp, LeavingWithoutAChangeStillRewritesTheFixedConfiguration)
{
    Device d("framebox_same", {}, {}, SIMS_LASER);
    ASSERT_NO_FATAL_FAILURE(open_calibration_frame_box(d));
    size_t copies = shell_count(d, kFixedCopy);
    ASSERT_TRUE(step_held(d, KEY_POWER, [&] { return frame_value(d, "Y").empty(); })) << d.tree();
    EXPECT_TRUE(d.wait([&] { return shell_count(d, kFixedCopy) == copies + 1; })) << d.file("/sim/shell.log");
    EXPECT_EQ(fixed_value(d, "ini_ranging_y_fixed"), 0);
}

TEST(FrameBoxApp, WithoutALaserTheAdvancedSettingsHaveNoRangingRow)
{
    Device d("framebox_nolaser");
    d.open_entry(kAdvanced);
    ASSERT_TRUE(wait_text(d, "Configuration Backup")) << d.tree();
    EXPECT_FALSE(has_text(d, "Ranging frame")) << d.tree();
}

// ---------------------------------------------------------------- detector parameter screen

TEST(DetectorScreenApp, ShowsTheMeanAndTheCoresValuesStepsThemOnTheCoreAndMenuHeldLeaves)
{
    // The first mean read answers 100, every later one 250.
    Device d("detector", {"--bias", "10,20,30,40,3,120,50", "--mean", "100,250"});
    ASSERT_NO_FATAL_FAILURE(open_detector(d));
    EXPECT_TRUE(d.wait([&] { return spinbox_texts(d) == std::vector<std::string>{"010", "020", "030", "040", "003",
                                                                                  "120", "050"}; }))
        << d.tree();
    EXPECT_TRUE(has_text(d, "均值:100") || has_text(d, "均值:250")) << d.tree();
    EXPECT_TRUE(wait_text(d, "均值:250")) << "the mean is read again\n" << d.tree();
    for (const char *label : {"偏压1", "偏压4", "积分电容", "积分时间", "帧频", "偏压保存", "ooc初始化", "ooc调节", "ooc保存"})
        EXPECT_TRUE(has_text(d, label)) << label;

    ASSERT_TRUE(step_held(d, KEY_RIGHT, [&] { return spinbox_text(d, 0) == "011"; })) << d.tree();
    EXPECT_EQ(count_frames(d, bias_write(0, 11)), 1);
    ASSERT_TRUE(step_held(d, KEY_LEFT, [&] { return spinbox_text(d, 0) == "010"; })) << d.tree();
    EXPECT_EQ(count_frames(d, bias_write(0, 10)), 1);
    ASSERT_NO_FATAL_FAILURE(go_row(d, 5));
    ASSERT_TRUE(step_held(d, KEY_RIGHT, [&] { return spinbox_text(d, 5) == "121"; })) << d.tree();
    EXPECT_EQ(count_frames(d, bias_write(5, 121)), 1);
    EXPECT_TRUE(d.wait([&] { return d.file("/sim/ircore_sim.log").find("bias 5 = 121") != std::string::npos; }));

    // Bias save: its frame and the green message, which returns the keys to the screen.
    ASSERT_NO_FATAL_FAILURE(go_row(d, 7));
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return has_text(d, "偏压保存成功"); })) << d.tree();
    EXPECT_EQ(count_frames(d, {"bias save", 0x25, {0x01, 0x01}}), 1);
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return !has_text(d, "偏压保存成功"); })) << d.tree();

    // MENU held: the stored shutter mode (1) goes to the core again, key repeat ends and the
    // factory menu takes the keys; the key goes no further.
    size_t from = d.frames().size();
    ASSERT_TRUE(d.hold(KEY_MENU, 505)) << d.key_lines();
    ASSERT_TRUE(d.wait([&] { return !detector_shown(d); })) << d.tree();
    EXPECT_TRUE(d.wait([&] { return count_frames(d, {"shutter state 1", 0x24, {0x03, 0x02, 0x01}}, from) == 1; }));
    EXPECT_TRUE(d.wait_log("ir_parameter_adj closed"));
    EXPECT_EQ(d.log().rfind("m_continua_mode 0") > d.log().rfind(":key 505"), true) << d.key_lines();
    EXPECT_NE(d.tree().find(kFactoryTitle), std::string::npos) << d.tree();
    int at = focused_entry(d);
    ASSERT_TRUE(step(d, KEY_DOWN, [&] { return focused_entry(d) != at; })) << d.tree();
}

TEST(DetectorScreenApp, ARefusedStepShowsTheCoresValueAndTheEdgesOfTheSpinboxHold)
{
    // Parameter 0 at the spinbox's top, parameter 1 beyond what it shows; the core refuses
    // writes to parameter 2.
    Device d("detector_edges", {"--bias", "999,1200,30,40,3,120,50", "--refuse", "25:00"});
    ASSERT_NO_FATAL_FAILURE(open_detector(d));
    ASSERT_TRUE(d.wait([&] { return spinbox_text(d, 2) == "030"; })) << d.tree();

    // At 999 RIGHT stays and still sends 999 (refused here: it stays all the same).
    ASSERT_TRUE(press_logged(d, KEY_RIGHT, "row 0 key 19")) << d.key_lines();
    EXPECT_TRUE(d.wait([&] { return count_frames(d, bias_write(0, 999)) >= 1; })) << d.file("/sim/ircore_frames.log");
    EXPECT_TRUE(d.wait_log("parameter 0: 999 refused", 30s));
    EXPECT_EQ(spinbox_text(d, 0), "999");

    // Above 999: nothing is clipped and written, the step is refused with a log line.
    ASSERT_NO_FATAL_FAILURE(go_row(d, 1));
    ASSERT_TRUE(press_logged(d, KEY_RIGHT, "row 1 key 19")) << d.key_lines();
    ASSERT_TRUE(press_logged(d, KEY_LEFT, "row 1 key 20")) << d.key_lines();
    EXPECT_TRUE(d.wait_log("parameter 1 holds 1200, above 999: not stepped"));
    EXPECT_EQ(count_frames(d, {"parameter 1", 0x25, {0x00, 0x01}}), 0);

    // A refused step: three tries of 31, then the spinbox shows 30 again.
    ASSERT_NO_FATAL_FAILURE(go_row(d, 2));
    ASSERT_TRUE(press_logged(d, KEY_RIGHT, "row 2 key 19")) << d.key_lines();
    EXPECT_TRUE(d.wait_log("parameter 2: 31 refused", 30s));
    EXPECT_EQ(count_frames(d, bias_write(2, 31)), 3);
    EXPECT_TRUE(d.wait([&] { return spinbox_text(d, 2) == "030"; })) << d.tree();
}

TEST(DetectorScreenApp, OocRowsRunTheirJobsAndAFailedOneShowsItsFailure)
{
    progress_scale fast;
    Device d("detector_ooc", {"--bias", "10,20,30,40,3,120,50"});
    ASSERT_NO_FATAL_FAILURE(open_detector(d));
    struct job {
        int row;
        sig frame;
        const char *message;
    };
    const job jobs[] = {
        {8, {"ooc init", 0x25, {0x00, 0x07, 0x00, 0x00}}, "ooc初始化成功"},
        {9, {"ooc adjust", 0x25, {0x00, 0x07, 0x05, 0x00}}, "ooc调节成功"},
        {10, {"ooc save", 0x25, {0x00, 0x07, 0x03, 0x02}}, "ooc保存成功"},
    };
    for (const job &j : jobs) {
        ASSERT_NO_FATAL_FAILURE(go_row(d, j.row));
        ASSERT_TRUE(step(d, KEY_MENU, [&] { return has_text(d, j.message); })) << j.message << "\n" << d.tree();
        EXPECT_EQ(count_frames(d, j.frame), 1) << j.frame.what;
        ASSERT_TRUE(step(d, KEY_MENU, [&] { return !has_text(d, j.message); })) << d.tree();
    }
    // The mean is read again once the jobs ended.
    size_t reads = count_of(d.file("/sim/ircore_sim.log"), "mean ");
    EXPECT_TRUE(d.wait([&] { return count_of(d.file("/sim/ircore_sim.log"), "mean ") > reads; }));
}

TEST(DetectorScreenApp, AnOocJobTheCoreDoesNotAnswerFailsWhenItsBarRunsOut)
{
    progress_scale fast;
    Device d("detector_ooc_refused", {"--bias", "10,20,30,40,3,120,50", "--refuse", "25:00"});
    ASSERT_NO_FATAL_FAILURE(open_detector(d));
    ASSERT_NO_FATAL_FAILURE(go_row(d, 8));
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return has_text(d, "ooc初始化失败"); })) << d.tree();
    EXPECT_FALSE(has_text(d, "ooc初始化成功"));
}

// ---------------------------------------------------------------- frame box, factory form

TEST(FrameBoxApp, FactoryFormDrawsTheOutlineStoresWhenLeftAndGivesTheKeysToTheMenu)
{
    Device d("framebox_factory", {}, {}, SIMS_LASER);
    ASSERT_NO_FATAL_FAILURE(open_factory_entry(d, 8, "是否进行测距框标定"));
    ASSERT_TRUE(wait_text(d, "测距框调整")) << d.tree();
    EXPECT_NE(d.tree().find("line "), std::string::npos) << d.tree();
    ASSERT_TRUE(step_held(d, KEY_DOWN, [&] { return frame_value(d, "Y") == "-1"; })) << d.tree();
    ASSERT_TRUE(step_held(d, KEY_LEFT, [&] { return frame_value(d, "X") == "-1"; })) << d.tree();
    ASSERT_TRUE(step_held(d, KEY_POWER, [&] { return !has_text(d, "测距框调整"); })) << d.tree();
    EXPECT_TRUE(d.wait([&] { return fixed_value(d, "ini_ranging_y_fixed") == 1; })) << d.file(kFixedFactory);
    EXPECT_EQ(fixed_value(d, "ini_ranging_x_fixed"), -1);
    // The menu has the keys.
    ASSERT_TRUE(d.wait([&] { return focused_entry(d) == 8; })) << d.tree();
    ASSERT_TRUE(step(d, KEY_UP, [&] { return focused_entry(d) == 7; })) << d.tree();
}
