// Popups as the user sees them: vr_app over ircore_sim, keys through the key devices, and the
// middle of sim/screen.png read before and during each popup that lasts long enough for the
// picture (written at most once a second) to be sure to hold it; the shorter ones are checked to
// lie on the system layer, above the screen. The format and factory-reset popups
// lie over the information screen, which lies on LVGL's top layer; once a popup has gone, the
// screen takes the keys again.
#include "update/popup_screen.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

constexpr int kInformation = 8;
constexpr const char *kMounted = "rootfs / rootfs rw 0 0\n/dev/block/by-name/media /mnt/ums vfat rw 0 0\n";

bool information_shown(const Device &d)
{
    return d.tree().find("text=\"Serial number:") != std::string::npos;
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
    d.press_seen(KEY_MENU);
    ASSERT_TRUE(wait_text(d, "All photos and videos will be erased")) << d.tree();
    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
    std::vector<uint8_t> progress;
    EXPECT_TRUE(popup_screen::wait_covered(
        d, bare, [&] { return !has_text(d, "All photos and videos will be erased"); }, 60s, &progress))
        << "the format popup is not seen\n" << d.tree();
    // The result shows for 1.8 s: listed above the screen is what can be relied on.
    EXPECT_TRUE(popup_screen::on_system_layer(d, "text=\"Format complete\"", 60s)) << d.tree();
    ASSERT_TRUE(d.wait([&] { return !has_text(d, "Format complete") && information_shown(d); }, 30s)) << d.tree();
    // The screen was built anew with its first button focused: RIGHT, taken, goes to the reset.
    EXPECT_TRUE(popup_screen::keys_back_to(d, "info_main_event_handler", KEY_RIGHT)) << d.key_lines();

    // Reset: its progress popup, then the program ends.
    d.press_seen(KEY_MENU);
    ASSERT_TRUE(wait_text(d, "All settings return to their defaults")) << d.tree();
    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
    EXPECT_TRUE(popup_screen::on_system_layer(d, "text=\"Factory reset\"")) << d.tree();
    int status = d.wait_exit(60s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
