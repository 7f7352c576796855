// Popups as the user sees them: vr_app over ircore_sim, keys through the key devices, and the
// middle of sim/screen.png read before and during each popup that lasts long enough for the
// picture (written at most once a second) to be sure to hold it; the shorter ones are checked to
// lie on the system layer, above the screen. The format and factory-reset popups
// lie over the information screen, which lies on LVGL's top layer, and the sensor calibration's
// message over the settings carousel; once a popup has gone, the screen takes the keys again.
#include "update/popup_screen.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

constexpr int kInformation = 8;
constexpr int kCvbs = 17;
constexpr int kCalibrationPresses = 10;
constexpr const char *kCalibrating = "IMU calibration in progress";
constexpr double kDimmedShare = 0.5;

// The text is in the tree (a part of a label's text: the calibration's lines).
bool shows(const Device &d, const std::string &text)
{
    return d.tree().find(text) != std::string::npos;
}
constexpr const char *kMounted = "rootfs / rootfs rw 0 0\n/dev/block/by-name/media /mnt/ums vfat rw 0 0\n";

bool information_shown(const Device &d)
{
    return d.tree().find("text=\"Serial number:") != std::string::npos;
}

// The stored setting's line in the configuration, set to the value.
void set_ini(const std::string &path, const std::string &key, const std::string &value)
{
    std::string text = test_read_file(path);
    std::regex line("(\\n" + key + "\\s*=)[^\\n]*");
    ASSERT_TRUE(std::regex_search(text, line)) << key;
    test_write_file(path, std::regex_replace(text, line, "$1 " + value));
}

// The screen's picture before a question opened.
TestPicture answers_before;

// A question's answers, each focused and not (RIGHT, then LEFT back to the first), legible on
// their buttons: each picture measured is one whose answers differ from the picture before.
void answers_legible(const Device &d, const std::string &question)
{
    const std::vector<std::string> answers = {"OK", "Cancel"};
    TestPicture shown = answers_before;
    for (int key : {0, KEY_RIGHT, KEY_LEFT}) {
        if (key) {
            ASSERT_TRUE(d.press_seen(key)) << d.key_lines();
        }
        shown = popup_screen::picture_with_captions(d, shown, answers);
        popup_screen::expect_legible(
            d, shown, answers,
            question + (key == KEY_RIGHT ? ", Cancel focused" : key == KEY_LEFT ? ", OK focused again" : ", OK focused"));
    }
}

} // namespace

TEST(PopupsApp, FormatAndResetPopupsLieOverTheInformationScreen)
{
    // The reset ends the program in the middle of its run.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    Device d("popups_info", {}, [](const std::string &root) {
        test_write_file(root + "/proc/mounts", kMounted);
        test_write_file(root + "/sim/storage.txt", "1000 400\n");
        test_write_file(root + "/sys/class/android_usb/android0/state", "DISCONNECTED\n");
    });
    d.open_entry(kInformation);
    ASSERT_TRUE(d.wait([&] { return information_shown(d); })) << d.tree();
    const auto bare = popup_screen::settled(d);
    ASSERT_FALSE(bare.empty());

    // Format: its progress popup, then its result.
    d.press_seen(KEY_RIGHT);
    d.press_seen(KEY_RIGHT);
    answers_before = popup_screen::picture(d);
    d.press_seen(KEY_MENU);
    ASSERT_TRUE(wait_text(d, "All photos and videos will be erased")) << d.tree();
    answers_legible(d, "format question");
    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
    EXPECT_TRUE(popup_screen::wait_covered(
        d, bare, [&] { return !has_text(d, "All photos and videos will be erased"); }, 60s))
        << "the format popup is not seen\n" << d.tree();
    // The result shows for 1.8 s: listed above the screen is what can be relied on.
    EXPECT_TRUE(popup_screen::on_system_layer(d, "text=\"Format complete\"", 60s)) << d.tree();
    ASSERT_TRUE(d.wait([&] { return !has_text(d, "Format complete") && information_shown(d); }, 30s)) << d.tree();
    // The screen was built anew with its first button focused: RIGHT, taken, goes to the reset.
    EXPECT_TRUE(popup_screen::keys_back_to(d, "info_main_event_handler", KEY_RIGHT)) << d.key_lines();

    // Reset: its progress popup, then the program ends.
    answers_before = popup_screen::picture(d);
    d.press_seen(KEY_MENU);
    ASSERT_TRUE(wait_text(d, "All settings return to their defaults")) << d.tree();
    answers_legible(d, "reset question");
    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
    EXPECT_TRUE(popup_screen::on_system_layer(d, "text=\"Factory reset\"")) << d.tree();
    ASSERT_NO_FATAL_FAILURE(d.expect_exit_0(60s));
}

// With the tilt display on, ten RIGHT presses in a sub box and its close start the sensor's
// self-calibration, whose message covers the carousel for 3.5 s; its result follows, and then
// the carousel has the keys again.
TEST(PopupsApp, TheCalibrationMessageLiesOverTheSettingsCarousel)
{
    Device d("popups_menu", {}, [](const std::string &root) {
        set_ini(root + "/oem/qox_res/ini/config.ini", "ini_imu", "1"); // the tilt display on
    });
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    ASSERT_TRUE(d.wait_log("settings_start"));
    ASSERT_TRUE(d.wait_tree("text=\"Zeroing profile\"")) << d.tree();
    for (int i = 0; i < kCvbs; i++)
        ASSERT_TRUE(d.press_seen(KEY_DOWN)) << d.key_lines();
    const auto bare = popup_screen::settled(d);
    ASSERT_FALSE(bare.empty());

    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines(); // the sub box
    for (int i = 0; i < kCalibrationPresses; i++)
        ASSERT_TRUE(d.press_seen(KEY_RIGHT)) << d.key_lines();
    ASSERT_TRUE(d.hold(KEY_MENU, 505)) << d.key_lines(); // closes the sub box
    // The message dims the whole screen: most of the middle darkens, far more than the live
    // picture's own motion (about a tenth) changes it.
    EXPECT_TRUE(d.wait(
        [&] {
            return shows(d, kCalibrating) &&
                   popup_screen::changed(popup_screen::pixels(d, popup_screen::kCentre), bare) > kDimmedShare;
        },
        60s))
        << "the calibration message is not seen\n" << d.tree();
    ASSERT_TRUE(d.wait_log("IMU self-calibration")) << d.log();
    // The result shows for a second after the message: both gone, the carousel takes DOWN.
    ASSERT_TRUE(d.wait([&] { return !shows(d, kCalibrating) && !shows(d, "IMU Calibration "); }, 60s))
        << d.tree();
    EXPECT_TRUE(popup_screen::keys_back_to(d, "setting_main_event_handler", KEY_DOWN)) << d.key_lines();
}
