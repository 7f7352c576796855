// The main screen in this process: built once over a display in memory with the pictures of a
// fresh root, driven through a keypad of the test and the setters, with ircore_sim as the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "display/lv_port.h"
#include "lv_host_tree.h"
#include "lvgl.h"
#include "lvgl/lvgl_test_display.h"
#include "pipeline/sim_fixture.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "support/screen_env.h"
#include "support/test_process.h"
#include "support/test_keys.h"
#include "support/test_root.h"
#include "tool/m_io_poll.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui_toolkit/toolkit_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives one shared main screen with key taps and setter calls, then reads the outcome from the
// LVGL object tree, the program's log, the simulated core's state file and the recorded shell
// commands. The environment starts the screen before the first test and stops it after the last,
// so settings, log and mounts carry over and tests put back what later ones rely on. The __wrap_
// functions replace LVGL calls at link time to track living groups and to make bar creation fail
// on demand. Work done in the background is polled with a time limit instead of being checked at
// once.
std::vector<lv_group_t *> live_groups;
// While true, lv_bar_create returns null; it must be reset right after the call under test, or
// later bars fail too.
bool bar_fails = false;

extern "C" {
// With the linker's --wrap option, calls to lv_bar_create go to __wrap_lv_bar_create, and the
// __real_ name reaches LVGL's own function. C linkage keeps the names unmangled so that they
// match.
lv_obj_t *__real_lv_bar_create(lv_obj_t *parent);
lv_group_t *__real_lv_group_create(void);
void __real_lv_group_del(lv_group_t *group);

lv_obj_t *__wrap_lv_bar_create(lv_obj_t *parent)
{
    return bar_fails ? nullptr : __real_lv_bar_create(parent);
}

lv_group_t *__wrap_lv_group_create(void)
{
    lv_group_t *g = __real_lv_group_create();
    // Groups are kept in creation order, which lets a test compare the whole vector with an
    // earlier copy.
    live_groups.push_back(g);
    return g;
}

void __wrap_lv_group_del(lv_group_t *group)
{
    // The pointer leaves the list before the group is freed, so the list holds living groups
    // alone.
    std::erase(live_groups, group);
    __real_lv_group_del(group);
}
}

namespace {

// Owned here for the whole run; the environment below hands them to the start and stop helpers.
std::unique_ptr<test_display> g_disp;
std::unique_ptr<test_keypad> g_keys;
std::unique_ptr<SimCore> g_core;

// The log grows across tests, so a check for a new event has to compare counts taken before and
// after it.
std::string log_text()
{
    return test_read_file(test_root() + "/var/log/vr_app.log");
}

std::string core_state(const std::string &key)
{
    // The key must start the line and be followed by '=', so a longer key with the same beginning
    // does not match. A missing key gives "", which a polling caller treats as not there yet.
    for (const auto &line : test_lines(test_read_file(test_root() + "/sim/ircore.state")))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

// One main screen for the whole program, over a core simulator on the test's root.
class screen_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // An ASSERT inside the helper returns from the helper alone; this macro stops SetUp as
        // well.
        ASSERT_NO_FATAL_FAILURE(main_screen_env_start(g_core, g_disp, g_keys));
        ASSERT_TRUE(main_screen_startup_ended());
    }
    void TearDown() override { main_screen_env_stop(g_core, g_disp, g_keys); }
};
// Registered during static initialisation, ahead of the test run. GoogleTest owns the object and
// deletes it, so it must not be deleted here.
const auto *screen_env = ::testing::AddGlobalTestEnvironment(new screen_environment);

class MainScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(main_view_obj);
        ASSERT_TRUE(main_screen_startup_ended());
        lv_obj_update_layout(lv_scr_act()); // geometry is worked out lazily, as in LVGL
    }
    void TearDown() override
    {
        set_freeze_mode_enable(0);
        // The call is a toggle: without this check it would freeze a live picture instead of
        // releasing a frozen one.
        if (main_view_freeze_state)
            main_view_freeze_toggle(&main_view_freeze_state);
        // Returns the keypad to the main screen even when a test stopped halfway with a dialog's
        // group attached.
        lv_indev_set_group(indev_keypad, main_view_group);
    }
};

} // namespace

TEST_F(MainScreen, FreezeModeFreezesAndLeavesOnlyThePhotoAndTheDialog)
{
    // With this mode on, key 116 freezes the picture; standby_state staying 0 shows that the key
    // did not put the device in standby.
    set_freeze_mode_enable(1);
    int zoom = ini_int[INI_ZOOM];
    ASSERT_TRUE(g_keys->tap(116));
    EXPECT_EQ(main_view_freeze_state, 1);
    EXPECT_EQ(standby_state, 0);
    // The core takes the command in its own time, so its state file is polled rather than read
    // once.
    EXPECT_TRUE(test_wait_for([] { return core_state("freeze") == "1"; }, 30s)) << "core frame";
    lv_obj_t *icon = find_img(main_view_obj, "icon_p_freeze.png");
    ASSERT_TRUE(icon);
    lv_obj_update_layout(icon);
    lv_area_t a;
    lv_obj_get_coords(lv_obj_get_parent(icon), &a);
    EXPECT_EQ(a.x1, 300);
    EXPECT_EQ(a.y1, 1080 - 280);

    size_t photos = test_count_of(log_text(), "photo_event Clicked");
    ASSERT_TRUE(g_keys->tap(20));
    EXPECT_EQ(test_count_of(log_text(), "photo_event Clicked"), photos + 1) << "LEFT still takes the photo";
    // These keys must do nothing while frozen: the zoom stays the same, and the status box, which
    // 139 hides on the live screen, stays visible.
    for (uint32_t key : {17u, 18u, 19u, 139u})
        ASSERT_TRUE(g_keys->tap(key));
    EXPECT_EQ(ini_int[INI_ZOOM], zoom);
    EXPECT_TRUE(shown(main_view_status_obj));

    ASSERT_TRUE(g_keys->tap(116));
    EXPECT_EQ(main_view_freeze_state, 0);
    EXPECT_FALSE(find_img(main_view_obj, "icon_p_freeze.png"));
    EXPECT_TRUE(test_wait_for([] { return core_state("freeze") == "0"; }, 30s));
}

TEST_F(MainScreen, MenuHidesAndShowsTheStatusAndTheClockButNotForOtherScreens)
{
    lv_obj_t *clock = lv_obj_get_child(main_view_obj, -1);
    ASSERT_TRUE(g_keys->tap(139));
    EXPECT_FALSE(shown(main_view_status_obj));
    // The settings screens ask for the clock back; the hidden display keeps it hidden.
    set_time_label_hid_state(1);
    bool clock_found = false;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(main_view_obj); i++) {
        lv_obj_t *c = lv_obj_get_child(main_view_obj, static_cast<int32_t>(i));
        // The clock is recognised by the slash in its text, which the three date orders share.
        if (lv_obj_check_type(c, &lv_label_class) && strchr(lv_label_get_text(c), '/')) {
            EXPECT_FALSE(shown(c)) << "the clock";
            clock_found = true;
        }
    }
    // Without this check the loop would pass even if no clock label had been found.
    EXPECT_TRUE(clock_found);
    ASSERT_TRUE(g_keys->tap(139));
    EXPECT_TRUE(shown(main_view_status_obj));
    (void)clock;
}

TEST_F(MainScreen, StatusBoxWidensForUsbAndLowStorage)
{
    lv_obj_t *battery = find_img(main_view_obj, "battery_");
    ASSERT_TRUE(battery);
    lv_obj_t *box = lv_obj_get_parent(battery);
    // The box is 192 wide plus 50 for each flag set: 242 with one, 292 with both. Child 1 shows
    // the USB picture and child 2 the storage picture.
    const struct {
        int usb, sd, w;
        const char *usb_pic, *sd_pic;
    } cases[] = {
        {1, 1, 292, "index_icon_usb.png", "index_icon_sd.png"},
        {1, 0, 242, "index_icon_usb.png", "index_icon_sd_nor.png"},
        {0, 1, 242, "index_icon_sd_nor.png", "index_icon_sd.png"},
        {0, 0, 192, "index_icon_sd_nor.png", "index_icon_sd_nor.png"},
    };
    for (const auto &c : cases) {
        set_icon_state_bg(c.usb, c.sd);
        // LVGL applies size changes lazily, so the width read next would be stale without this.
        lv_obj_update_layout(box);
        EXPECT_EQ(lv_obj_get_width(box), c.w) << c.usb << c.sd;
        EXPECT_EQ(lv_obj_get_height(box), 50);
        EXPECT_NE(lv_host_tree_src_name(lv_img_get_src(lv_obj_get_child(box, 1))).find(c.usb_pic), std::string::npos);
        EXPECT_NE(lv_host_tree_src_name(lv_img_get_src(lv_obj_get_child(box, 2))).find(c.sd_pic), std::string::npos);
    }
}

TEST_F(MainScreen, ZoomLabelMovesTheReticleToTheCentreFromTwoTimes)
{
    // At zoom 1 the stored offsets 40 and -30 apply; at zoom 2 the reticle reports 0, 0.
    ini_int_div[INI_DIV_X] = 40;
    ini_int_div[INI_DIV_Y] = -30;
    ini_int_div[INI_DIV_TYPE] = 3;
    set_div_line_zoom_label(1);
    EXPECT_EQ(get_div_line_x(), 40);
    EXPECT_EQ(get_div_line_y(), -30);
    EXPECT_TRUE(find_label(main_view_obj, "1x"));
    EXPECT_TRUE(find_img(main_view_obj, "icon_div_line_3_1.png"));
    set_div_line_zoom_label(2);
    EXPECT_EQ(get_div_line_x(), 0);
    EXPECT_EQ(get_div_line_y(), 0);
    EXPECT_TRUE(find_label(main_view_obj, "2x"));
    EXPECT_TRUE(find_img(main_view_obj, "icon_div_line_3_2.png"));
    // A type without pictures keeps the one shown.
    ini_int_div[INI_DIV_TYPE] = 42;
    set_div_line_zoom(4);
    EXPECT_TRUE(find_img(main_view_obj, "icon_div_line_3_2.png"));
    ini_int_div[INI_DIV_TYPE] = 3;
    // Returns label and reticle to the configured zoom for the tests that follow.
    set_div_line_zoom_label(ini_int[INI_ZOOM]);
}

TEST_F(MainScreen, AimingSpotRowsFollowTheDrop)
{
    ini_int_div[INI_DIV_X] = 6;
    ini_int_div[INI_DIV_Y] = 4;
    set_div_line_type(3);
    set_div_line_pos_x(6); // the reticle where zoom 1 puts it
    set_div_line_pos_y(4);
    set_aim_spot_y(10); // zoom 1: the window centres on the spot
    lv_obj_t *pip_img = find_img(main_view_obj, "icon_div_line_3_1.png");
    ASSERT_TRUE(pip_img);
    // The copy inside the window is the second object showing the picture.
    lv_obj_t *window = nullptr;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(main_view_obj); i++) {
        lv_obj_t *c = lv_obj_get_child(main_view_obj, static_cast<int32_t>(i));
        // The window is known by its shape: two children and a width of 454, that is 200 * 2.25
        // plus a 2 pixel border on both sides.
        if (lv_obj_get_child_cnt(c) == 2 && lv_obj_get_width(c) == 454)
            window = c;
    }
    ASSERT_TRUE(window);
    lv_obj_t *copy = lv_obj_get_child(window, 0);
    lv_obj_update_layout(copy);
    lv_area_t w, p;
    lv_obj_get_coords(window, &w);
    lv_obj_get_coords(copy, &p);
    int cx = (p.x1 + p.x2) / 2 - (w.x1 + w.x2) / 2;
    // An even height has two middle rows; adding 1 picks the lower in both boxes. For 342 rows
    // from 88 to 429 it gives 518 / 2 = 259.
    int cy = (p.y1 + p.y2 + 1) / 2 - (w.y1 + w.y2 + 1) / 2;
    // Twice the reticle's distance from the spot (2 x 4 - 2 x 10 = -12), and 3 px right: the
    // window's source lies 2/3 of a frame pixel left of the spot (its position truncated), so the
    // reticle's point shows 4/3 of a frame pixel right of the picture's middle.
    EXPECT_NEAR(cx, 3, 1);
    EXPECT_NEAR(cy, -12, 1);
}

TEST_F(MainScreen, HotspotMarkerHidesOutsideTheZoomedView)
{
    // The marker is found by its place among the children, so the width check below guards against
    // a changed creation order.
    lv_obj_t *marker = lv_obj_get_child(main_view_obj, 1);
    ASSERT_EQ(lv_obj_get_width(marker), 90);
    int zoom = ini_int[INI_ZOOM];
    // The zoom is written straight into the settings, without a zoom change of the core, because
    // the marker's place is worked out from this value.
    ini_int[INI_ZOOM] = 1;
    set_hotspot_img_pos(320, 240);
    lv_obj_update_layout(marker);
    EXPECT_TRUE(shown(marker));
    EXPECT_EQ(lv_obj_get_x(marker), 675);
    EXPECT_EQ(lv_obj_get_y(marker), 495);
    ini_int[INI_ZOOM] = 2;
    set_hotspot_img_pos(100, 100);
    EXPECT_FALSE(shown(marker));
    // While frozen the marker keeps its place.
    ini_int[INI_ZOOM] = 1;
    set_hotspot_img_pos(320, 240);
    // Set directly, so no freeze is started. It has to be cleared again below, or TearDown would
    // see a frozen screen and toggle it.
    main_view_freeze_state = 1;
    // If the marker followed this call, its x would be 0 - 45 = -45 instead of 675.
    set_hotspot_img_pos(0, 0);
    lv_obj_update_layout(marker);
    EXPECT_EQ(lv_obj_get_x(marker), 675);
    main_view_freeze_state = 0;
    ini_int[INI_ZOOM] = zoom;
    // Hides the marker again so that it is not left on the shared screen.
    lv_obj_add_flag(marker, LV_OBJ_FLAG_HIDDEN);
}

TEST_F(MainScreen, DialogGivesItsGroupsBackWhenItCloses)
{
    // A copy, not a reference, because live_groups changes while the dialog is open.
    std::vector<lv_group_t *> before = live_groups;
    const struct {
        const char *how;
        std::vector<uint32_t> keys;
    } closes[] = {
        {"POWER held", {500}},
        {"MENU held", {505}},
        {"cancel", {20, 116}},
    };
    for (const auto &c : closes) {
        shutdown_event_Q();
        // An open dialog adds two groups to those the screen already has.
        EXPECT_EQ(live_groups.size(), before.size() + 2) << c.how;
        for (uint32_t k : c.keys)
            ASSERT_TRUE(g_keys->tap(k));
        // Comparing the pointers in order, not just the count, also shows that no older group was
        // deleted in place of a dialog's own.
        EXPECT_EQ(live_groups, before) << c.how;
        // The keys reach the main screen again: MENU hides the status and shows it again.
        ASSERT_TRUE(g_keys->tap(139));
        EXPECT_FALSE(shown(main_view_status_obj)) << c.how;
        ASSERT_TRUE(g_keys->tap(139));
        EXPECT_TRUE(shown(main_view_status_obj)) << c.how;
        EXPECT_FALSE(find_label(lv_scr_act(), string_res[54])) << c.how;
    }
}

TEST_F(MainScreen, UpdateResultIsShownFromATerminatedBufferAndRemoved)
{
    std::string text(200, 'u'); // longer than the part that is read
    test_write_file(test_root() + "/userdata/update_rst.txt", text);
    is_updateimg_state();
    EXPECT_TRUE(find_label(lv_layer_sys(), std::string(128, 'u')));
    EXPECT_FALSE(fs::exists(test_root() + "/userdata/update_rst.txt"));
    EXPECT_EQ(ini_int[INI_VIDEO_UI], 1);
    // Lets screen time pass so that the message is removed without a key.
    run_ms(4000);
    EXPECT_FALSE(find_label(lv_layer_sys(), std::string(128, 'u')));
    // The watcher takes a stale update image away.
    test_write_file(test_root() + "/mnt/ums/update.img", "old");
    // The image is deleted in the background, hence the wait.
    EXPECT_TRUE(test_wait_for([] { return !fs::exists(test_root() + "/mnt/ums/update.img"); }, 30s));
}

// Counts whole lines that are equal, so a longer command containing the text is not counted.
size_t count_lines_of(const std::vector<std::string> &lines, const std::string &line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Changes both kernel state files that describe the link, then waits until the program reports the
// new state: 2 for a computer, 0 for none. Callers can run usb_state_check straight afterwards
// without racing the poll.
void set_usb_link(bool computer)
{
    test_write_file(test_root() + "/sys/devices/platform/ff4c0000.usb2-phy/extcon/extcon0/cable.0/state",
                    computer ? "1\n" : "0\n");
    test_write_file(test_root() + "/sys/class/android_usb/android0/state", computer ? "CONFIGURED\n" : "DISCONNECTED\n");
    int want = computer ? 2 : 0;
    ASSERT_TRUE(test_wait_for([want] { return usb_get_link_state() == want; }, 30s));
}

TEST_F(MainScreen, ComputerTakesTheStorageAndAFailingPartitionIsFormattedOnlyWhenItExists)
{
    set_usb_link(false);
    // The storage has to be mounted first, otherwise there would be nothing to release when the
    // computer appears.
    usb_state_check(); // mounted, as the first tick does
    ASSERT_NE(test_read_file(test_root() + "/proc/mounts").find("/mnt/ums"), std::string::npos);
    // A computer on the link: the storage is synced and released.
    set_usb_link(true);
    test_clear_shell_log();
    usb_state_check();
    auto log = test_shell_log();
    // The exact list also fixes the order: sync runs before umount, so pending writes reach the
    // storage first.
    EXPECT_EQ(log, (std::vector<std::string>{"sync", "umount /mnt/ums"}));
    usb_state_check(); // the next tick finds it released
    // The shell log was not cleared in between, so a count of 1 means the second check did not
    // unmount again.
    EXPECT_EQ(count_lines_of(test_shell_log(), "umount /mnt/ums"), 1u);
    EXPECT_EQ(test_read_file(test_root() + "/proc/mounts").find("/mnt/ums"), std::string::npos);

    const std::string mount = "mount -t vfat -o dirsync /dev/block/by-name/media /mnt/ums";
    const std::string rules = test_root() + "/sim/shell.rules";
    // A rule holds the command, its exit status and its output, separated by tabs: from here on
    // this mount fails with status 32.
    test_write_file(rules, mount + "\t32\tmount: wrong fs type\\n\n");
    fs::remove(test_root() + "/dev/block/by-name/media");
    set_usb_link(false);
    test_clear_shell_log();
    for (int i = 0; i < 12; i++)
        usb_state_check();
    log = test_shell_log();
    // One mount attempt per check, 12 in all. With the partition's node gone, neither the check
    // nor the formatting command may run.
    EXPECT_EQ(std::count(log.begin(), log.end(), mount), 12);
    EXPECT_EQ(std::count(log.begin(), log.end(), "fsck.vfat -a /dev/block/by-name/media"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "mkfs.vfat /dev/block/by-name/media"), 0);
    EXPECT_NE(log_text().find("/dev/block/by-name/media missing: not formatted"), std::string::npos);

    // A partition there that will not mount: checked and mounted again once, then, past the
    // count, the user is asked; nothing formats it meanwhile.
    test_write_file(test_root() + "/dev/block/by-name/media", "");
    // Connecting the computer ends the earlier run of failed mounts, so the 14 checks below count
    // from the start.
    set_usb_link(true);
    usb_state_check(); // a new run of failures
    set_usb_link(false);
    test_clear_shell_log();
    for (int i = 0; i < 14; i++)
        usb_state_check();
    log = test_shell_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "fsck.vfat -a /dev/block/by-name/media"), 1);
    // 14 checks with one attempt each, plus the single retry after fsck, make 15.
    EXPECT_EQ(std::count(log.begin(), log.end(), mount), 15);
    EXPECT_EQ(std::count(log.begin(), log.end(), "mkfs.vfat /dev/block/by-name/media"), 0);
    EXPECT_EQ(card_unreadable(), 1);
    // No: the card stays as it is (the question's first button, focused).
    ASSERT_TRUE(g_keys->tap(139));
    // The log still covers the time since the question appeared, so zero mkfs lines means that
    // neither the answer nor these further checks formatted the card.
    for (int i = 0; i < 12; i++)
        usb_state_check();
    EXPECT_EQ(count_lines_of(test_shell_log(), "mkfs.vfat /dev/block/by-name/media"), 0u);
    EXPECT_NE(log_text().find("not formatted: the user said no"), std::string::npos);
    // The rule must go before the last check, or the mount would keep failing and leave the
    // storage unmounted for later tests.
    fs::remove(rules);
    fs::remove(test_root() + "/dev/block/by-name/media");
    usb_state_check(); // mounted again for the other tests
    EXPECT_TRUE(test_read_file(test_root() + "/proc/mounts").find("/mnt/ums") != std::string::npos);
}

TEST(MainScreenBoot, OfferedLayoutsCarryTheValueLabelsAndTheLogo)
{
    // The screen built by the environment has to be closed before another layout is started in its
    // place.
    main_view_close();
    main_view_start();
    ASSERT_TRUE(main_view_obj);
    set_label_palette_val(5);
    set_label_image_contrast_val(7);
    EXPECT_TRUE(find_label(main_view_obj, "5"));
    EXPECT_TRUE(find_label(main_view_obj, "7"));
    EXPECT_TRUE(find_label(main_view_obj, "palette"));
    set_image_hotspot_icon(1);
    EXPECT_TRUE(find_img(main_view_obj, "icon_image_hostpot.png"));
    main_view_close();

    main_view_start2();
    ASSERT_TRUE(main_view_obj);
    EXPECT_TRUE(find_img(lv_scr_act(), "/cfg/logo_app.jpg"));
    EXPECT_FALSE(g_keys->enabled()) << "no key while the logo is up";
    // Runs past the logo's time; afterwards the logo is gone, the keys work and the zoom label is
    // there.
    run_ms(12100); // the long showing right after power-on included
    EXPECT_FALSE(find_img(lv_scr_act(), "/cfg/logo_app.jpg"));
    EXPECT_TRUE(g_keys->enabled());
    EXPECT_TRUE(find_label(main_view_obj, std::to_string(ini_int[INI_ZOOM]) + "x"));
    main_view_close();
    // Builds the live screen again, which the other tests expect to find.
    close_app_logo(1); // the live screen again
    EXPECT_TRUE(main_view_obj);
    EXPECT_TRUE(main_screen_startup_ended());
}

TEST(MainScreenBoot, BarThatCannotBeMadeHandsOverAtOnce)
{
    // The screen of the environment is up already: this checks the hand-over of a second boot.
    lv_obj_t *old_screen = main_view_obj;
    main_view_close();
    ASSERT_FALSE(main_view_obj);
    bar_fails = true;
    // The call reports -1 but still brings up the main screen, so a missing bar does not leave the
    // display without one.
    EXPECT_EQ(main_view_bar_loading(), -1);
    bar_fails = false;
    EXPECT_TRUE(main_view_obj);
    EXPECT_EQ(get_close_app_logo_flag(), 0);
    EXPECT_NE(log_text().find("loading bar cannot be created"), std::string::npos);
    EXPECT_TRUE(main_screen_startup_ended());
    (void)old_screen;
}

TEST_F(MainScreen, KeyStepsOfTheSettingsDispatchWrapAndStore)
{
    // Steps wrap at the top of the range: brightness 10 goes to 1 and palette 7 to 1. Zoom
    // doubles, 2 to 4, and returns from 8 to 1.
    const struct {
        int list_id;
        int setting;
        int from;
        int to;
    } steps[] = {
        {3, INI_BRIGHTNESS, 9, 10}, {3, INI_BRIGHTNESS, 10, 1}, {16, INI_PALETTE, 6, 7},
        {16, INI_PALETTE, 7, 1},    {21, INI_ZOOM, 2, 4},       {21, INI_ZOOM, 8, 1},
    };
    for (const auto &s : steps) {
        ini_int[s.setting] = s.from;
        // Zoom steps start a scaling job; waiting here keeps one row's job from running into the
        // next row's step.
        ASSERT_TRUE(test_wait_for([] { return !get_videoscale_busy(); }, 30s));
        EXPECT_EQ(set_ir_function(s.list_id, 2, 0), s.to) << s.list_id << " from " << s.from;
        EXPECT_EQ(ini_int[s.setting], s.to);
        EXPECT_EQ(get_ini_intVal(s.setting), s.to) << "the loaded configuration has it";
    }
    // The last row left the zoom at 1, so the label must read 1x.
    EXPECT_TRUE(find_label(main_view_obj, "1x"));

    // Picture-in-picture: stored at every zoom, switched only at the small ones.
    ini_int[INI_ZOOM] = 4;
    ini_int[INI_PIP] = 0;
    // Remembered because the step at zoom 4 must change the stored setting and leave the actual
    // switch as it was.
    int pip = get_pip_sw();
    EXPECT_EQ(set_ir_function(15, 2, 0), 1);
    EXPECT_EQ(ini_int[INI_PIP], 1);
    EXPECT_EQ(get_pip_sw(), pip);
    ini_int[INI_ZOOM] = 1;
    EXPECT_EQ(set_ir_function(15, 2, 0), 0);
    EXPECT_EQ(get_pip_sw(), 0);
    EXPECT_EQ(set_ir_function(15, 2, 0), 1);
    EXPECT_EQ(get_pip_sw(), 1);
    // A third toggle at zoom 1 switches picture-in-picture off again for later tests.
    set_ir_function(15, 2, 0);
}

TEST_F(MainScreen, AutoPoweroffIconShowsTheMinutesOrHidesItsBox)
{
    lv_obj_t *icon = find_img(main_view_obj, "icon_image_auto_poweroff");
    ASSERT_TRUE(icon);
    lv_obj_t *box = lv_obj_get_parent(icon);
    // Setting 3 is an index, not minutes: the label shows 20. Setting 0 hides the box, empties the
    // label and changes the picture.
    set_image_auto_poweroff_icon(3);
    EXPECT_TRUE(shown(box));
    // The search is limited to this box, so a 20 elsewhere on the screen cannot satisfy it.
    EXPECT_TRUE(find_label(box, "20"));
    set_image_auto_poweroff_icon(0);
    EXPECT_FALSE(shown(box));
    EXPECT_TRUE(find_label(box, ""));
    EXPECT_NE(lv_host_tree_src_name(lv_img_get_src(icon)).find("icon_image_auto_poweroff_close.png"), std::string::npos);
}
