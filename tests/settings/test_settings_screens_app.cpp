// The calibration and system screens of the settings menu as a user meets them: vr_app over
// ircore_sim, the menu opened with a long MENU press, an entry opened with MENU, keys through the
// key devices, and what the screen tree, the shell log, the core's frames and the ini files show.
#include "settings/settings_pad.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

// Menu entries, as steps down from the first.
constexpr int kInformation = 8;
constexpr int kDateTime = 9;
constexpr int kLanguage = 10;
constexpr int kBadPixels = 13;
constexpr int kAdvanced = 19;

constexpr const char *kMounted = "rootfs / rootfs rw 0 0\n/dev/block/by-name/media /mnt/ums vfat rw 0 0\n";

std::vector<std::string> shell(const Device &d)
{
    return test_lines(d.file("/sim/shell.log"));
}

size_t shell_count(const Device &d, const std::string &start)
{
    auto lines = shell(d);
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(start, 0) == 0; }));
}

// Index of the first shell line at or after from that is exactly the command, or -1.
int shell_index(const std::vector<std::string> &lines, const std::string &cmd, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); i++)
        if (lines[i] == cmd)
            return static_cast<int>(i);
    return -1;
}

// A mounted card of 1000 MiB with 400 MiB free and the serial number given.
std::function<void(const std::string &)> mounted_card(const std::string &serial)
{
    return [serial](const std::string &root) {
        test_write_file(root + "/proc/mounts", kMounted);
        test_write_file(root + "/sim/storage.txt", "1000 400\n");
        test_write_file(root + "/cfg/ini/deviceSN.dat", serial);
    };
}

} // namespace

// ---------------------------------------------------------------- information, reset, format

TEST(SettingsScreensApp, InformationShowsItsRowsAndTheCardAndResetRestoresTheFactoryConfiguration)
{
    Device d("info", {}, [](const std::string &root) {
        mounted_card("SN1234")(root);
        set_config(root, {{"ini_palette", 5}});
    });
    d.open_entry(kInformation);
    ASSERT_TRUE(wait_text(d, "Serial number:SN1234")) << d.tree();
    for (const char *row : {"Model:OVIS", "Hardware version:1.0.0", "Software version:1.0.0", "Core version:2.0.8",
                            "Used 600.0MB/1000.0MB"})
        EXPECT_TRUE(has_text(d, row)) << row;
    EXPECT_NE(d.tree().find("value=600 range=0..1000"), std::string::npos) << d.tree();

    // RIGHT to the reset button, MENU asks, MENU on OK copies the factory file and ends the program.
    d.press_seen(KEY_RIGHT);
    d.press_seen(KEY_MENU);
    ASSERT_TRUE(wait_text(d, "All settings return to their defaults")) << d.tree();
    d.press_seen(KEY_MENU);
    int status = d.wait_exit(30s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << [&] { std::string o = test_read_file(d.root() + ".out"); return o.substr(o.size() > 4000 ? o.size() - 4000 : 0); }();
    EXPECT_EQ(d.file("/cfg/ini/config.ini"), d.file("/oem/qox_res/ini/config.ini"));
    EXPECT_GE(shell_index(shell(d), "/etc/init.d/S50usbdevice stop"), 0);
}

TEST(SettingsScreensApp, FormatRunsOnlyWhileTheGadgetIsDisconnected)
{
    struct row {
        const char *state;
        bool formats;
        const char *result;
    };
    const row rows[] = {{"DISCONNECTED\n", true, "Format complete"}, {"CONNECTED\n", false, "Format failed"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.state);
        Device d("format", {}, [&](const std::string &root) {
            mounted_card("SN1")(root);
            test_write_file(root + "/sys/class/android_usb/android0/state", r.state);
        });
        d.open_entry(kInformation);
        ASSERT_TRUE(wait_text(d, "Serial number:SN1")) << d.tree();
        d.press_seen(KEY_RIGHT);
        d.press_seen(KEY_RIGHT);
        d.press_seen(KEY_MENU);
        ASSERT_TRUE(wait_text(d, "All photos and videos will be erased")) << d.tree();
        d.press_seen(KEY_MENU);
        ASSERT_TRUE(wait_text(d, r.result, 30s)) << d.tree();
        auto lines = shell(d);
        int umount = shell_index(lines, "umount /mnt/ums");
        int mkfs = shell_index(lines, "mkfs.vfat /dev/block/by-name/media");
        // The status tick mounts the card with the same line: the format's mount is the one after it.
        const auto mount = std::find(lines.begin() + std::max(mkfs, 0), lines.end(),
                                     "mount -t vfat -o dirsync /dev/block/by-name/media /mnt/ums");
        if (r.formats) {
            EXPECT_GE(umount, 0);
            EXPECT_GT(mkfs, umount);
            EXPECT_NE(mount, lines.end());
        } else {
            EXPECT_EQ(umount, -1);
            EXPECT_EQ(mkfs, -1);
        }
        // The screen is built anew after the format, with the card mounted again.
        EXPECT_TRUE(wait_text(d, "Used 600.0MB/1000.0MB")) << d.tree();
    }
}

// ---------------------------------------------------------------- language

TEST(SettingsScreensApp, LanguageRowZeroSwitchesToRussianStoredAndTheTitleFollows)
{
    Device d("lang");
    d.open_entry(kLanguage);
    ASSERT_TRUE(wait_text(d, "Select language")) << d.tree();
    d.press_seen(KEY_UP); // from English (row 1) to Russian (row 0)
    d.press_seen(KEY_MENU);
    EXPECT_TRUE(d.wait([&] { return config_has(d, "ini_lang", 3); })) << d.log();
    EXPECT_TRUE(wait_text(d, "Язык")) << d.tree();
    EXPECT_FALSE(has_text(d, "Select language"));
}

// ---------------------------------------------------------------- date and time

TEST(SettingsScreensApp, DateAndTimeWrapsAndLeavingSetsTheClocksAndStoresBothFormats)
{
    Device d("time");
    d.open_entry(kDateTime);
    // The root's clock cannot be read: the screen starts from 2022-1-1 0:00.
    ASSERT_TRUE(wait_text(d, "2022")) << d.tree();
    ASSERT_TRUE(d.wait_log("m_continua_mode 1"));
    struct step {
        int key;
        const char *shows; // a text the tree holds afterwards
    };
    const step steps[] = {
        // Year: 2037 wraps to 2000 and back.
        {KEY_UP, "2023"}, {KEY_UP, "2024"}, {KEY_UP, "2025"}, {KEY_UP, "2026"}, {KEY_UP, "2027"},
        {KEY_UP, "2028"}, {KEY_UP, "2029"}, {KEY_UP, "2030"}, {KEY_UP, "2031"}, {KEY_UP, "2032"},
        {KEY_UP, "2033"}, {KEY_UP, "2034"}, {KEY_UP, "2035"}, {KEY_UP, "2036"}, {KEY_UP, "2037"},
        {KEY_UP, "2000"}, {KEY_DOWN, "2037"}, {KEY_UP, "2000"},
        // Month 1 wraps to 12, then November.
        {KEY_RIGHT, "2000"}, {KEY_DOWN, "12"}, {KEY_DOWN, "11"},
        // Day 1 wraps to November's 30.
        {KEY_RIGHT, "11"}, {KEY_DOWN, "30"},
        // December, January, February of the leap year 2000: the day shortens to 29.
        {KEY_LEFT, "30"}, {KEY_UP, "12"}, {KEY_UP, "1"}, {KEY_UP, "29"},
        // Hour 0 wraps to 23; the 12-hour clock shows it as PM 11.
        {KEY_RIGHT, "2"}, {KEY_RIGHT, "2"}, {KEY_DOWN, "23"}, {KEY_RIGHT, "23"}, {KEY_RIGHT, "23"},
        {KEY_UP, "PM 11"},
        // The date format roller moves on.
        {KEY_RIGHT, "PM 11"}, {KEY_UP, "PM 11"},
    };
    for (const step &s : steps) {
        d.press_seen(s.key);
        ASSERT_TRUE(wait_text(d, s.shows)) << "after key " << s.key << " waiting for " << s.shows << "\n" << d.tree();
    }
    // The last key's roller may be drawn a little after the key.
    EXPECT_TRUE(d.wait_tree("selected=\"Day-Month-Year\"")) << d.tree();
    EXPECT_FALSE(has_text(d, "31"));
    EXPECT_NE(d.tree().find("set_icon_hour12.png"), std::string::npos);

    // Leaving sets the system clock, both real-time clocks and the system clock from the first.
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    const char *order[] = {"date -s \"2000-2-29 23:0:0\"", "hwclock -w", "hwclock -w -f /dev/rtc1",
                           "hwclock -s -f /dev/rtc0"};
    ASSERT_TRUE(d.wait([&] {
        auto lines = shell(d);
        int at = 0;
        for (const char *cmd : order)
            if ((at = shell_index(lines, cmd, static_cast<size_t>(at))) < 0)
                return false;
        return true;
    })) << d.file("/sim/shell.log");
    EXPECT_TRUE(d.wait([&] { return config_has(d, "ini_time_format", 1) && config_has(d, "ini_date_format", 1); }))
        << d.file("/cfg/ini/config.ini");
    EXPECT_TRUE(d.wait([&] { return !has_text(d, "PM 11"); })) << [&] { std::string o = test_read_file(d.root() + ".out"); return o.substr(o.size() > 6000 ? o.size() - 6000 : 0); }();
}

// Continuous mode, keys faster than the main loop reads them: each tap moves the year by one.
// The screen's key handler logs each key it takes.
constexpr const char *kTimeKey = "[time_main_event_handler:";

TEST(SettingsScreensApp, DateAndTimeTapsInContinuousModeMoveOnceEach)
{
    Device d("timetaps");
    d.open_entry(kDateTime);
    ASSERT_TRUE(wait_text(d, "2022")) << d.tree();
    ASSERT_TRUE(d.wait_log("m_continua_mode 1"));
    const size_t before = count_of(d.log(), kTimeKey);
    // 12 taps of UP, 12 a second, each held for 40% of its period.
    for (int i = 0; i < 12; i++) {
        d.key(KEY_UP, 1);
        std::this_thread::sleep_for(33ms);
        d.key(KEY_UP, 0);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(d.wait([&] { return count_of(d.log(), kTimeKey) >= before + 12; }, 60s))
        << d.key_lines();
    EXPECT_TRUE(wait_text(d, "2034")) << d.tree();
    // Five pairs of DOWN taps 2 ms apart, each tap down and up in one write.
    for (int i = 0; i < 5; i++) {
        test_key_events(d.root() + kNav, KEY_DOWN, {1, 0});
        std::this_thread::sleep_for(2ms);
        test_key_events(d.root() + kNav, KEY_DOWN, {1, 0});
        std::this_thread::sleep_for(150ms);
    }
    ASSERT_TRUE(d.wait([&] { return count_of(d.log(), kTimeKey) >= before + 22; }, 60s))
        << d.key_lines();
    EXPECT_TRUE(wait_text(d, "2024")) << d.tree();
    // A held tap would repeat: one more key line than taps would show it.
    EXPECT_EQ(count_of(d.log(), kTimeKey), before + 22) << d.key_lines();
}

// A main loop that reads a press late (the program stopped a while, as a loaded machine holds it
// up): however late, a 0.1 s press of a continuous key is one step of the year, not a held key
// that LVGL repeats.
TEST(SettingsScreensApp, DateAndTimePressReadLateIsOneStep)
{
    Device d("timelate");
    d.open_entry(kDateTime);
    ASSERT_TRUE(wait_text(d, "2022")) << d.tree();
    ASSERT_TRUE(d.wait_log("m_continua_mode 1"));
    const struct {
        const char *name;
        bool stop_before_press; // else the press may be read before the stop
        const char *year;
    } cases[] = {
        {"down and up 0.1 s apart, both read 0.3 s after the release", true, "2023"},
        {"down read at once, up 0.1 s later, read 0.3 s after the release", false, "2024"},
        {"once more, down and up read late together", true, "2025"},
    };
    size_t taken = count_of(d.log(), kTimeKey);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stop_before_press) {
            ASSERT_EQ(kill(d.pid(), SIGSTOP), 0);
        }
        d.key(KEY_UP, 1);
        std::this_thread::sleep_for(100ms);
        if (!c.stop_before_press) {
            ASSERT_EQ(kill(d.pid(), SIGSTOP), 0);
        }
        d.key(KEY_UP, 0);
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(kill(d.pid(), SIGCONT), 0);
        taken++;
        ASSERT_TRUE(d.wait([&] { return count_of(d.log(), kTimeKey) >= taken; }, 30s)) << d.key_lines();
        ASSERT_TRUE(wait_text(d, c.year)) << d.tree();
    }
    // A step more than presses would be a key line more, and a year beyond the last.
    d.press(KEY_DOWN, kTimeKey);
    ASSERT_TRUE(wait_text(d, "2024")) << d.tree();
    EXPECT_EQ(count_of(d.log(), kTimeKey), taken + 1) << d.key_lines();
}

// ---------------------------------------------------------------- advanced settings

TEST(SettingsScreensApp, AdvancedSwitchesShowAndStoreOnce)
{
    Device d("advanced");
    d.open_entry(kAdvanced);
    ASSERT_TRUE(wait_text(d, "25mm")) << d.tree();
    EXPECT_TRUE(has_text(d, "IMU display"));
    const std::string fixed = "/oem/qox_res/ini/config_ranging_fixed.ini";
    size_t copies = shell_count(d, "cp " + fixed); // the start-up's copy
    d.press_seen(KEY_RIGHT); // tilt display on: the tilt scales show
    EXPECT_TRUE(d.wait([&] { return config_has(d, "ini_imu", 1); })) << d.file("/cfg/ini/config.ini");
    EXPECT_TRUE(d.wait_tree("imu_up.png\"")) << d.tree();
    d.press_seen(KEY_DOWN);
    d.press_seen(KEY_RIGHT); // ballistic calculation on
    EXPECT_TRUE(d.wait([&] { return std::regex_search(d.file(fixed), std::regex("ini_bc_sw\\s*=\\s*1")); }))
        << d.file(fixed);
    ASSERT_TRUE(d.wait([&] { return shell_count(d, "cp " + fixed) == copies + 1; })) << d.file("/sim/shell.log");
    d.press_seen(KEY_RIGHT); // already on: nothing is written
    d.press_seen(KEY_UP);    // handled after it
    EXPECT_EQ(shell_count(d, "cp " + fixed), copies + 1);
    EXPECT_EQ(d.tree().find("unchecked"), std::string::npos) << "both switches on\n" << d.tree();
}

TEST(SettingsScreensApp, BackupWithoutTheCardShowsTheToastAndRunsNothing)
{
    // The card cannot be mounted: "/mnt/ums" stays off the mount table.
    Device d("nocard", {}, [](const std::string &root) { test_write_file(root + "/sim/shell.rules", "mount *\t1\n"); });
    backup_press(d);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(d.wait_log("usb connet pc")) << d.key_lines();
    EXPECT_EQ(shell_count(d, "mkdir"), 0u);
    EXPECT_EQ(shell_count(d, "touch"), 0u);
}

TEST(SettingsScreensApp, BackupCopiesTheConfigurationIntoAQuotedFolderOfTheSerialNumber)
{
    // Shell characters in the serial number name the folder and run nothing.
    Device d("backup", {}, mounted_card("SN;touch x"));
    backup_press(d);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::string copy = d.root() + "/mnt/ums/SN;touch x_25mm/config.ini";
    ASSERT_TRUE(d.wait([&] { return fs::exists(copy); })) << d.file("/sim/shell.log");
    EXPECT_TRUE(wait_text(d, "Backup complete")) << d.tree();
    EXPECT_EQ(test_read_file(copy), d.file("/cfg/ini/config.ini"));
    EXPECT_FALSE(fs::exists(d.root() + "/mnt/ums/SN"));
    EXPECT_EQ(shell_count(d, "touch x"), 0u);
    EXPECT_GE(shell_index(shell(d), "mkdir '/mnt/ums/SN;touch x_25mm'"), 0) << d.file("/sim/shell.log");
}

// A card that takes no copy (read-only, full): the backup says it failed, never "complete".
TEST(SettingsScreensApp, BackupWhoseCopyFailsShowsTheFailureToast)
{
    Device d("backupro", {}, [](const std::string &root) {
        mounted_card("SN1")(root);
        test_write_file(root + "/sim/shell.rules", "cp /cfg/ini/config.ini *\t1\n");
    });
    backup_press(d);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(d.wait_log("configuration backup failed")) << d.file("/sim/shell.log");
    EXPECT_TRUE(d.wait_tree("icon_take_photo_02.png")) << d.tree();
    EXPECT_EQ(d.tree().find("Backup complete"), std::string::npos) << d.tree();
    EXPECT_EQ(d.log().find("Backup complete"), std::string::npos);
}

// ---------------------------------------------------------------- bad pixels

namespace {

// The chooser's second button runs the automatic scan; its message runs 72 s first, 18 s here.
void auto_calibration(const std::vector<std::string> &sim_args, const char *result, const char *log_line)
{
    progress_scale fast("4");
    Device d("badauto", sim_args);
    d.open_entry(kBadPixels);
    ASSERT_TRUE(wait_text(d, "Auto")) << d.tree();
    d.press_seen(KEY_RIGHT);
    d.press_seen(KEY_MENU);
    ASSERT_TRUE(wait_text(d, "Correcting bad pixels")) << d.tree();
    EXPECT_TRUE(d.wait_log(log_line, 60s)) << d.log();
    EXPECT_TRUE(wait_text(d, result, 240s)) << d.tree();
    // Back to the menu: its entries show again.
    EXPECT_TRUE(d.wait([&] { return !has_text(d, "Correcting bad pixels"); }, 20s)) << d.tree();
    EXPECT_NE(find_frame(d.frames(), {"scan", 0x55, {0x03, 0x20}}), -1);
}

} // namespace

TEST(SettingsScreensApp, AutomaticBadPixelCalibrationReportsSuccess)
{
    auto_calibration({}, "Success", "bad_pixel_state ok");
}

TEST(SettingsScreensApp, AutomaticBadPixelCalibrationReportsTheCoresRefusal)
{
    auto_calibration({"--refuse", "55"}, "Failed", "bad_pixel_state ng");
}

TEST(SettingsScreensApp, ManualBadPixelCursorSendsItsMovesAndMarksAndLeavingRestoresThePicture)
{
    Device d("badmanual", {}, [](const std::string &root) { set_config(root, {{"ini_zoom", 2}}); });
    d.open_entry(kBadPixels);
    ASSERT_TRUE(wait_text(d, "Manual")) << d.tree();
    d.press_seen(KEY_MENU);
    // The cursor starts in the middle of the 640 x 512 sensor.
    const sig centre{"cursor 320,256", 0x36, {0x01, 0x40, 0x01, 0x00, 0x01}};
    ASSERT_TRUE(d.wait([&] { return find_frame(d.frames(), centre) >= 0; })) << d.log();
    ASSERT_TRUE(d.wait_log("m_continua_mode 1"));
    struct move {
        int key;
        sig frame;
    };
    const move moves[] = {
        {KEY_UP, {"cursor 320,255", 0x36, {0x01, 0x40, 0x01, 0xFF, 0x00}}},
        {KEY_RIGHT, {"cursor 321,255", 0x36, {0x01, 0x41, 0x01, 0xFF, 0x00}}},
        {KEY_DOWN, {"cursor 321,256", 0x36, {0x01, 0x41, 0x01, 0x00, 0x01}}},
        {KEY_LEFT, {"cursor 320,256 again", 0x36, {0x01, 0x40, 0x01, 0x00, 0x01}}},
    };
    for (const move &m : moves) {
        int from = find_frame(d.frames(), centre) + 1;
        d.press_seen(m.key);
        EXPECT_TRUE(d.wait([&] { return find_frame(d.frames(), m.frame, static_cast<size_t>(from)) >= 0; }))
            << m.frame.what;
    }
    d.press_seen(KEY_MENU); // mark
    EXPECT_TRUE(d.wait([&] { return find_frame(d.frames(), {"mark", 0x36, {0x00, 0x04}}) >= 0; }));
    EXPECT_TRUE(wait_text(d, "Success")) << d.tree();
    d.press_seen(KEY_POWER);
    EXPECT_TRUE(d.wait_log("picture back: pip 0 zoom 2")) << d.log();
    // The menu is back and keeps working: DOWN reaches the next entry.
    d.press_seen(KEY_DOWN);
    EXPECT_TRUE(wait_text(d, "Hot spot")) << d.tree();
}
