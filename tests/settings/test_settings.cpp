// The settings in this process: the dispatch over every list id and state, the remote setters
// through the command mailbox, the start-up sequence and the window services, over the main
// screen built on a fresh root with ircore_sim as the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "lv_host_tree.h"
#include "lvgl.h"
#include "lvgl/lvgl_test_display.h"
#include "pipeline/sim_fixture.h"
#include "resource/resource_manager.h"
#include "sensor/ir_mode_api.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "support/screen_env.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "tool/m_io_poll.h"
#include "tool/m_ini.h"
#include "tool/m_watchdog.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/media_lib.h"
#include "ui/settings_list.h"
#include "ui_toolkit/toolkit_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A zoom change the test says is running, and a count of the pictures the settings hold.
std::atomic<bool> zoom_running{false};
// Moves only in the wrappers of load_image_png and image_free further down. Pictures held outside
// the settings are counted as well, so a test compares with a value taken beforehand and never
// with zero.
std::atomic<int> live_images{0};
// The input groups alive, and a settings list longer than the device has (0: the device's own).
std::atomic<int> live_groups{0};
std::atomic<int> list_max_override{0};
// The group the keypad was last pointed at.
std::atomic<lv_group_t *> keypad_group{nullptr};

extern "C" {
// These pairs follow the linker's wrap option: a call to the plain symbol lands in the __wrap_
// function, and the __real_ name reaches the original. C++ functions appear here under their
// mangled names, inside extern "C" so that they are not mangled a second time.
// _Z21get_settings_list_maxv is get_settings_list_max() without parameters. If the signature of
// such a function changes, its mangled name changes too and both names here must follow.
lv_group_t *__real_lv_group_create();
void __real_lv_group_del(lv_group_t *group);
int __real__Z21get_settings_list_maxv();

void __real_lv_indev_set_group(lv_indev_t *indev, lv_group_t *group);

void __wrap_lv_indev_set_group(lv_indev_t *indev, lv_group_t *group)
{
    // Other input devices pass through unrecorded, so keypad_group always tells where the keypad
    // was pointed last.
    if (indev == indev_keypad)
        keypad_group = group;
    __real_lv_indev_set_group(indev, group);
}

lv_group_t *__wrap_lv_group_create()
{
    // Counted before the real call and without looking at its result, unlike the picture count,
    // which goes up only after a load that worked.
    live_groups++;
    return __real_lv_group_create();
}

void __wrap_lv_group_del(lv_group_t *group)
{
    // A null group is passed on but not counted, so deleting nothing cannot pull the count below
    // the groups that are really alive.
    if (group)
        live_groups--;
    __real_lv_group_del(group);
}

int __wrap__Z21get_settings_list_maxv()
{
    // Zero means no override, so a test cannot ask for an empty list this way.
    return list_max_override ? list_max_override.load() : __real__Z21get_settings_list_maxv();
}

bool __real__Z19get_videoscale_busyv();
lv_img_dsc_t *__real__Z14load_image_pngPKc(const char *path);
void __real__Z10image_freePP12lv_img_dsc_t(lv_img_dsc_t **image);

bool __wrap__Z19get_videoscale_busyv()
{
    // The flag can only add a running zoom. With the flag clear the real state still decides, so a
    // real zoom in progress keeps counting as busy.
    return zoom_running || __real__Z19get_videoscale_busyv();
}

lv_img_dsc_t *__wrap__Z14load_image_pngPKc(const char *path)
{
    // The count follows the result: a picture that could not be loaded gives null and is not
    // counted, because nobody will free it.
    lv_img_dsc_t *img = __real__Z14load_image_pngPKc(path);
    if (img)
        live_images++;
    return img;
}

void __wrap__Z10image_freePP12lv_img_dsc_t(lv_img_dsc_t **image)
{
    // Looked at before the real call, which gets the address of the caller's pointer and so may
    // change it. A null address or an already empty pointer leaves the count alone.
    if (image && *image)
        live_images--;
    __real__Z10image_freePP12lv_img_dsc_t(image);
}
}

namespace {

// Made once by settings_environment and shared by every test in this program, so whatever a test
// leaves on the display, the keypad or the core is seen by the next one.
std::unique_ptr<test_display> g_disp;
std::unique_ptr<test_keypad> g_keys;
std::unique_ptr<SimCore> g_core;

// Reads hex bytes separated by white space: "24 0D" gives 0x24 and 0x0D. Text that is not a hex
// number makes std::stoul throw.
std::vector<uint8_t> frame_bytes(const std::string &hex)
{
    std::vector<uint8_t> b;
    std::istringstream in(hex);
    std::string byte;
    while (in >> byte)
        b.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return b;
}

// A command frame as the core receives it: its class and the start of its payload.
struct sig {
    uint8_t cls;
    std::vector<uint8_t> payload;
    // Byte 1 of the frame holds the class and the payload starts at byte 8. Only the bytes given
    // in the signature are compared, so a short signature matches every frame of that class that
    // begins the same way. The length test comes first and keeps std::equal from reading past the
    // end of a short frame.
    bool matches(const std::string &hex) const
    {
        auto b = frame_bytes(hex);
        if (b.size() < 8 + payload.size() || b[1] != cls)
            return false;
        return std::equal(payload.begin(), payload.end(), b.begin() + 8);
    }
};

// Palettes 1 to 3 go out as one less, those from 4 on as their own number: 3 gives 2, 4 gives 4
// and 7 gives 7. The value 3 is therefore never expected on the wire.
sig palette_frame(int palette)
{
    int m = palette - 1;
    return {0x11, {0x02, 0x01, static_cast<uint8_t>(m <= 2 ? m : palette)}};
}
// The common layout of the picture items: 0x02, the item, its value and a closing zero, all in
// class 0x24. The helpers below differ in the item number and in how they scale the level.
sig image_item(uint8_t item, uint8_t v) { return {0x24, {0x02, item, v, 0x00}}; }
// Level 4 goes out as 24 and level 10 as 60. The contrast uses the same factor.
sig brightness_frame(int level) { return image_item(0x00, static_cast<uint8_t>(level * 6)); }
sig contrast_frame(int level) { return image_item(0x01, static_cast<uint8_t>(level * 6)); }
// The detail level is doubled: level 10, which the city scene sends, goes out as 20.
sig dde_frame(int level) { return image_item(0x03, static_cast<uint8_t>(level * 2)); }
// The mode numbers are not sent as they are: mode 0 goes out as 3, mode 1 as 1 and anything else
// as 0.
sig dde_mode_frame(int mode) { return image_item(0x04, static_cast<uint8_t>(mode == 0 ? 3 : mode == 1 ? 1 : 0)); }
sig denoise_frame(int level) { return image_item(0x05, static_cast<uint8_t>(level)); }
sig hotspot_frame(int on) { return {0x10, {0x02, 0x01, static_cast<uint8_t>(on)}}; }
sig cover_frame(int v) { return {0x4A, {static_cast<uint8_t>(v)}}; }
// The state indexes the table without a check, so it must be 0 to 4. Start-up and program exit are
// both expected to send state 0, which is the pair 03 04.
sig shutter_state_frame(int state)
{
    static const uint8_t pairs[5][2] = {{0x03, 0x04}, {0x02, 0x01}, {0x02, 0x03}, {0x01, 0x00}, {0x02, 0x02}};
    return {0x24, {0x03, pairs[state][0], pairs[state][1]}};
}
// Only the first payload byte is given, so this matches whatever position or factor follows it.
sig zoom_hotspot_frame() { return {0x24, {0x0D}}; }

// Runs the main loop (LVGL time and real time together) until cond holds or the time is up.
bool pump_until(const std::function<bool()> &cond, std::chrono::milliseconds timeout = 20s)
{
    // The limit is real time, not LVGL time: each turn adds 5 ms to the LVGL clock and then sleeps
    // 2 ms so that worker threads get to run.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        run_ms(5);
        std::this_thread::sleep_for(2ms);
    }
    // One last look, so a condition that came true during the final turn still counts. With a
    // condition that is always false the function simply runs the main loop for the given time,
    // which is how the fixture uses it.
    return cond();
}

// Index of the first frame at or after `from` that matches, or -1.
int find_frame(const std::vector<SimFrame> &frames, const sig &s, size_t from = 0)
{
    // A caller that checks an order passes the index after its last hit, so the same frame cannot
    // be found twice. Frames of other kinds in between are skipped.
    for (size_t i = from; i < frames.size(); i++)
        if (s.matches(frames[i].hex))
            return static_cast<int>(i);
    return -1;
}

// Searches all frames the core holds, including those that came in before the call. A test that
// wants the effect of one particular step has to clear the core before that step.
bool wait_frame(const sig &s, std::chrono::milliseconds timeout = 10s)
{
    return test_wait_for([&] { return find_frame(g_core->frames(), s) >= 0; }, timeout);
}

std::string config_file()
{
    return test_read_file(test_root() + "/cfg/ini/config.ini");
}

// Gives the whole log, including what earlier tests wrote. Where a message must be new, the tests
// compare the number of hits or search from a remembered length.
std::string log_text()
{
    return test_read_file(test_root() + "/var/log/vr_app.log");
}

// Runs once around the whole program, not around each test: the main screen, the display, the
// keypad and the simulated core stay up from the first test to the last.
class settings_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(main_screen_env_start(g_core, g_disp, g_keys));
        socket_cmd_timer_init();
        // The tests call init_setting_parameter and watch its frames themselves, so the start-up
        // of the main screen has to be over first or its own frames would mix with theirs.
        ASSERT_TRUE(main_screen_startup_ended());
    }
    void TearDown() override { main_screen_env_stop(g_core, g_disp, g_keys); }
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may do so. The
// variable exists to have the registration run while the statics are set up, before the tests
// start.
const auto *settings_env = ::testing::AddGlobalTestEnvironment(new settings_environment);

// The base of all tests here. It keeps a copy of ini_int and puts it back afterwards, so a test
// may change any setting freely. The config file and the loaded configuration are not put back; a
// test that depends on their contents writes them first.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(main_view_obj);
        // Taken before the test body runs. INI_SETTING_NUM is the length used for both the copy
        // and the way back, so the two always cover the same settings.
        saved_.assign(ini_int, ini_int + INI_SETTING_NUM);
        g_core->clear();
    }
    void TearDown() override
    {
        // A start-up worker a test began has ended, also when the test failed half-way.
        settings_init_stop();
        // Cleared before the loop below runs, so that whatever waits for the end of a zoom can go
        // on during it.
        zoom_running = false;
        // Let the workers a row started (shutter mode, hot spot) end before the next test.
        std::this_thread::sleep_for(50ms);
        // The main loop runs on for 300 ms before the settings are restored. In the other order a
        // late callback could overwrite the values just put back.
        pump_until([] { return false; }, 300ms);
        std::copy(saved_.begin(), saved_.end(), ini_int);
        set_settings_init_state(0);
        // This only forgets the pointers and deletes nothing. Objects that a test made itself have
        // to be deleted by the test, and an open menu must be closed before this point.
        settings_win = {};
        set_settings_sub_id_state(-1);
        // A test may end while a worker or a popup holds the keypad. Without this the next test's
        // key presses would go nowhere.
        lv_indev_enable(indev_keypad, true);
    }
    std::vector<int> saved_;
};

} // namespace

// ---------------------------------------------------------------- dispatch

TEST_F(Settings, DispatchWrapsStepsAndStoresEveryValueEntry)
{
    // Far from every value in the table. A small negative number would not do, because -1 is a
    // real result there: list id 27 stepped down from 0.
    constexpr int kNotStored = -1000;
    struct row {
        int list_id, state, value, old; // old: the stored value first (ignored without an ini id)
        int result;
        int stored; // what the setting holds afterwards; kNotStored: left as it was
    };
    // Most entries step by one and wrap, such as 16 from 7 to 1. List id 21 doubles instead: 2
    // goes to 4, 8 wraps to 1, and down from 1 gives 8. List id 0 runs through the letters A to F.
    // State 9 is none of the known ones and acts like a re-apply: the stored 6 stays and the given
    // 4 is ignored.
    const row rows[] = {
        {16, SET_UP, 0, 7, 1, 1},     {16, SET_DOWN, 0, 1, 7, 7},    {16, SET_VALUE, 5, 2, 5, 5},
        {16, SET_REAPPLY, 0, 3, 3, 3}, {16, 9, 4, 6, 6, 6},
        {2, SET_UP, 0, 4, 1, 1},      {2, SET_DOWN, 0, 1, 4, 4},     {2, SET_REMOTE, 3, 1, 3, 3},
        {3, SET_UP, 0, 10, 1, 1},     {3, SET_DOWN, 0, 1, 10, 10},   {3, SET_UP, 0, 4, 5, 5},
        {4, SET_UP, 0, 10, 1, 1},     {4, SET_DOWN, 0, 1, 10, 10},
        {5, SET_UP, 0, 10, 1, 1},     {5, SET_DOWN, 0, 1, 10, 10},
        {6, SET_UP, 0, 3, 1, 1},      {6, SET_DOWN, 0, 1, 3, 3},
        {20, SET_UP, 0, 2, 1, 1},     {20, SET_DOWN, 0, 1, 2, 2},
        {21, SET_UP, 0, 2, 4, 4},     {21, SET_UP, 0, 8, 1, 1},      {21, SET_DOWN, 0, 1, 8, 8},
        {21, SET_DOWN, 0, 4, 2, 2},   {21, SET_VALUE, 4, 1, 4, 4},   {21, SET_REAPPLY, 0, 2, 2, 2},
        {0, SET_UP, 0, 'F', 'A', 'A'}, {0, SET_DOWN, 0, 'A', 'F', 'F'}, {0, SET_DOWN, 0, 'C', 'B', 'B'},
        // Sent and shown, never stored: 23 reads the detail level, 24 to 26 start from 0.
        {23, SET_UP, 0, 3, 0, kNotStored}, {23, SET_DOWN, 0, 0, 3, kNotStored},
        {24, SET_UP, 0, 0, 1, kNotStored}, {25, SET_DOWN, 0, 0, 3, kNotStored}, {26, SET_UP, 0, 0, 1, kNotStored},
        // No stored value: the step starts from 0.
        {1, SET_UP, 0, 0, 1, kNotStored}, {27, SET_DOWN, 0, 0, -1, kNotStored},
    };
    // The rows of list id 0 are stepped with the reticle mode switch on; a separate test below
    // covers the switch being off.
    ini_int[INI_DIV_MODE_SWITCH] = 1;
    for (const auto &r : rows) {
        SCOPED_TRACE("list id " + std::to_string(r.list_id) + " state " + std::to_string(r.state) + " old " +
                     std::to_string(r.old));
        // A negative id means the entry has no setting behind it. Then the old value is not
        // written anywhere and only the returned result is checked.
        int ini_id = get_setlistId_to_iniId(r.list_id);
        if (ini_id >= 0)
            ini_int[ini_id] = r.old;
        int before = ini_id >= 0 ? ini_int[ini_id] : 0;
        EXPECT_EQ(set_ir_function(r.list_id, r.state, r.value), r.result);
        if (ini_id >= 0) {
            // Rows marked as not stored still check the setting when there is one: it has to hold
            // exactly what it held before the call.
            int want = r.stored == kNotStored ? before : r.stored;
            EXPECT_EQ(ini_int[ini_id], want);
            if (r.stored != kNotStored) {
                // ini_int and the loaded configuration are two separate stores. A step that
                // changed only the array would pass the check above and be lost at the next save.
                EXPECT_EQ(ini_file_read_int(ini_key[ini_id]), want) << "in the loaded configuration";
            }
        }
    }
}

TEST_F(Settings, DispatchSendsTheValueToTheCore)
{
    struct row {
        int list_id, state, old;
        sig frame;
    };
    // The frames carry the value after the step: palette 7 wraps to 1 and is sent as 0, brightness
    // 3 becomes 4 and is sent as 24, and scene 1 becomes 2, whose detail mode 0 is sent as 3.
    const row rows[] = {
        {16, SET_UP, 7, palette_frame(1)},
        {4, SET_UP, 3, brightness_frame(4)},
        {5, SET_DOWN, 3, contrast_frame(2)},
        {23, SET_UP, 1, dde_frame(2)},
        {2, SET_UP, 1, dde_mode_frame(0)}, // city: detail mode 0, level 10, denoise 2
        {2, SET_UP, 2, dde_mode_frame(1)}, // jungle
    };
    for (const auto &r : rows) {
        SCOPED_TRACE("list id " + std::to_string(r.list_id));
        // Two rows use the same list id and others share a frame class, so the frames of one row
        // must not be left to satisfy the next.
        g_core->clear();
        ini_int[get_setlistId_to_iniId(r.list_id)] = r.old;
        set_ir_function(r.list_id, r.state, 0);
        EXPECT_TRUE(wait_frame(r.frame));
    }
}

TEST_F(Settings, SwitchEntriesToggleForEveryStateButReapply)
{
    // Both are needed for a plain toggle: the picture in picture depends on the zoom, and the IMU
    // entry does not change while its mode switch is off.
    ini_int[INI_ZOOM] = 1;
    ini_int[INI_IMU_MODE_SWITCH] = 1;
    for (int list_id : {SETLIST_HOTSPOT, SETLIST_PIP, SETLIST_IMU}) {
        int ini_id = get_setlistId_to_iniId(list_id);
        // Each state is tried from off with the value 0 and from on with the value 1. An entry
        // that took the given value would then stay as it was, so both results show that it
        // toggles.
        for (int state : {SET_DOWN, SET_UP, SET_VALUE, SET_REMOTE}) {
            SCOPED_TRACE("list id " + std::to_string(list_id) + " state " + std::to_string(state));
            ini_int[ini_id] = 0;
            EXPECT_EQ(set_ir_function(list_id, state, 0), 1) << "the given value is not used";
            EXPECT_EQ(ini_int[ini_id], 1);
            EXPECT_EQ(set_ir_function(list_id, state, 1), 0);
            EXPECT_EQ(ini_int[ini_id], 0);
        }
        ini_int[ini_id] = 1;
        // The value passed is 0 while 1 is stored, so a result of 1 can only come from the
        // setting.
        EXPECT_EQ(set_ir_function(list_id, SET_REAPPLY, 0), 1) << "re-apply keeps the stored value";
    }
    set_ir_function(SETLIST_IMU, SET_UP, 0); // the sensor off again (it was left on)
    if (ini_int[INI_IMU])
        set_ir_function(SETLIST_IMU, SET_UP, 0);

    // Off: the IMU entry keeps what it holds.
    ini_int[INI_IMU_MODE_SWITCH] = 0;
    ini_int[INI_IMU] = 0;
    EXPECT_EQ(set_ir_function(SETLIST_IMU, SET_UP, 0), 0);
    EXPECT_EQ(ini_int[INI_IMU], 0);
}

// INI_PIP holds the user's choice and get_pip_sw() tells what is on the screen. At zoom 1 the two
// agree; at zoom 4 the choice is stored as on while the window stays off.
TEST_F(Settings, PictureInPictureAtHighZoomIsStoredButNotShown)
{
    ini_int[INI_ZOOM] = 1;
    ini_int[INI_PIP] = 0;
    set_ir_function(SETLIST_PIP, SET_UP, 0);
    EXPECT_EQ(get_pip_sw(), 1);
    set_ir_function(SETLIST_PIP, SET_UP, 0);
    EXPECT_EQ(get_pip_sw(), 0);
    ini_int[INI_ZOOM] = 4;
    EXPECT_EQ(set_ir_function(SETLIST_PIP, SET_UP, 0), 1);
    EXPECT_EQ(ini_int[INI_PIP], 1);
    EXPECT_EQ(get_pip_sw(), 0) << "the window does not fit the picture at zoom 4";
}

// That nothing was sent cannot be waited for, so the test sends a palette afterwards and waits for
// that. A zoom frame sent before it would be in the core's list by then. With the flag cleared the
// same step goes from 2 to 4 and does send, which shows that the signature itself works.
TEST_F(Settings, NothingIsSentWhileAZoomRuns)
{
    ini_int[INI_ZOOM] = 2;
    zoom_running = true;
    EXPECT_EQ(set_ir_function(SETLIST_ZOOM, SET_UP, 0), 2);
    EXPECT_EQ(ini_int[INI_ZOOM], 2) << "the old zoom stays";
    ir_set_palette(5); // a frame known to follow
    ASSERT_TRUE(wait_frame(palette_frame(5)));
    auto frames = g_core->frames();
    EXPECT_LT(find_frame(frames, zoom_hotspot_frame()), 0) << "a zoom reached the core";
    zoom_running = false;
    EXPECT_EQ(set_ir_function(SETLIST_ZOOM, SET_UP, 0), 4);
    EXPECT_TRUE(wait_frame(zoom_hotspot_frame()));
}

// The wrap from F to A is done by the dispatch and does not depend on the mode switch. The setter
// behind it does no range check while the switch is off and hands even Z back unchanged.
TEST_F(Settings, ReticleGroupWithTheModeSwitchOffIsKeptInsideTheLetters)
{
    ini_int[INI_DIV_MODE_SWITCH] = 0;
    ini_int[INI_DIV_GROUP_CFG_NUM] = 'F';
    EXPECT_EQ(set_ir_function(SETLIST_DIV_GROUP, SET_UP, 0), 'A');
    EXPECT_EQ(ini_int[INI_DIV_GROUP_CFG_NUM], 'A');
    EXPECT_EQ(set_div_line_group_Fun('Z'), 'Z') << "nothing is applied while the switch is off";
}

TEST_F(Settings, AnalogueOutputIsRefusedOnALowBatteryWithoutACharger)
{
    // Both readings are plain files under the test root in the place of the kernel's own.
    // voltage_now is in microvolts, so 3300000 is 3.3 V.
    const std::string volt = test_root() + "/sys/class/power_supply/rk-bat/voltage_now";
    const std::string charger = test_root() + "/sys/class/gpio/gpio18/value";
    std::string volt_before = test_read_file(volt), charger_before = test_read_file(charger);
    test_write_file(volt, "3300000\n");
    test_write_file(charger, "0\n");
    // Both directions start from off with the value 1, so neither a toggle nor a direct set may
    // switch the output on.
    for (int state : {SET_UP, SET_DOWN}) {
        set_cvbs_out_state(0);
        EXPECT_EQ(set_ir_function(SETLIST_CVBS, state, 1), 0);
        EXPECT_EQ(get_cvbs_out_state(), 0);
    }
    // Was on: switched off instead of toggled.
    set_cvbs_out_state(1);
    EXPECT_EQ(set_ir_function(SETLIST_CVBS, SET_UP, 0), 0);
    EXPECT_EQ(get_cvbs_out_state(), 0);
    // Put back by hand, since the fixture restores settings but not files. The checks above are
    // EXPECTs, which do not leave the test, so this is reached even after a failure.
    test_write_file(volt, volt_before);
    test_write_file(charger, charger_before);
}

TEST_F(Settings, SubBoxShowsTheNewValueWhileTheMenuIsOpen)
{
    lv_obj_t *box = lv_obj_create(lv_scr_act());
    // The test builds the box and its labels itself and enters them into settings_win, so the
    // display of values can be checked without opening the menu.
    settings_win.setting_sub_obj = box;
    settings_win.sub_value_label = lv_label_create(box);
    settings_win.sub_sub_obj = lv_obj_create(lv_scr_act());
    settings_win.sub_sub_label = lv_label_create(settings_win.sub_sub_obj);
    lv_label_set_text(settings_win.sub_value_label, "");
    ini_int[INI_DIV_MODE_SWITCH] = 1;

    set_ir_function(SETLIST_PALETTE, SET_UP, 0);
    EXPECT_STREQ(lv_label_get_text(settings_win.sub_value_label), "") << "the menu is closed";
    // From here the menu counts as open. The same step that left the label empty before now writes
    // it, and the palette goes from 2 to 3 with its name beside it.
    set_settings_init_state(1);
    ini_int[INI_PALETTE] = 2;
    set_ir_function(SETLIST_PALETTE, SET_UP, 0);
    EXPECT_STREQ(lv_label_get_text(settings_win.sub_value_label), "3");
    EXPECT_STREQ(lv_label_get_text(settings_win.sub_sub_label), "Red hot");
    ini_int[INI_DIV_GROUP_CFG_NUM] = 'B';
    set_ir_function(SETLIST_DIV_GROUP, SET_DOWN, 0);
    EXPECT_STREQ(lv_label_get_text(settings_win.sub_value_label), "A");

    // The value label is a child of the box and LVGL deletes children with their parent. The
    // pointers to both must therefore be cleared, or a later step would write to a deleted label.
    EXPECT_EQ(settings_sub_stop(), 0);
    EXPECT_EQ(settings_win.setting_sub_obj, nullptr);
    EXPECT_EQ(settings_win.sub_value_label, nullptr);
    EXPECT_EQ(settings_win.sub_sub_obj, nullptr);
    EXPECT_EQ(get_settings_sub_id_state(), -1);
}

// ---------------------------------------------------------------- remote setters

TEST_F(Settings, RemoteSettersApplyAndSaveThroughTheMailbox)
{
    struct row {
        socket_cmd cmd;
        std::vector<sig> frames;
        std::vector<std::string> saved; // "key = value" of config.ini
    };
    // The fields are the command, a first, a second and a third value, with 255 where a command
    // does not use one. Only command 7 fills all three, here with mode 1, level 3 and denoise 0;
    // the others carry their value in the second.
    const row rows[] = {
        {{2, 255, 6, 255}, {palette_frame(6)}, {"ini_palette\\s*=\\s*6"}},
        {{1, 255, 3, 255}, {dde_mode_frame(1), dde_frame(10), denoise_frame(2)}, {"ini_scene_mode\\s*=\\s*3"}},
        {{0, 255, 4, 255}, {zoom_hotspot_frame()}, {"ini_zoom\\s*=\\s*4"}},
        // Custom scene: mode 1, level 3 sends 10, denoise 0 sends 1, then scene 4.
        {{7, 1, 3, 0},
         {dde_mode_frame(1), dde_frame(10), denoise_frame(1)},
         {"ini_image_dde_mode\\s*=\\s*1", "ini_image_dde_val\\s*=\\s*3", "ini_image_denoising\\s*=\\s*0",
          "ini_scene_mode\\s*=\\s*4"}},
    };
    // The file first holds other values, so each line shows the command's own save.
    const int before[][2] = {{INI_PALETTE, 1},        {INI_SCENE_MODE, 1},     {INI_ZOOM, 1},
                             {INI_IMAGE_DDE_MODE, 0}, {INI_IMAGE_DDE_VAL, 0}, {INI_IMAGE_DENOISING, 1}};
    for (const auto &b : before) {
        ini_int[b[0]] = b[1];
        write_ini_res_int(b[0]);
    }
    // The starting values have to be in the file and not just in memory, because the waits below
    // search the text of the file.
    ASSERT_EQ(ini_file_save("/cfg/ini/config.ini"), 0);
    for (const auto &r : rows) {
        SCOPED_TRACE("command " + std::to_string(r.cmd.cmd));
        g_core->clear();
        // This only posts the command. The main loop that pump_until runs takes it from the
        // mailbox, so nothing can be expected right after the call.
        socket_cmdFun(r.cmd);
        for (const auto &line : r.saved)
            ASSERT_TRUE(pump_until([&] { return std::regex_search(config_file(), std::regex(line)); })) << line;
        for (const auto &f : r.frames)
            EXPECT_TRUE(wait_frame(f));
    }
    // The rows build on each other: the zoom still holds the third command's value, and the scene
    // went from 3 to 4 when the custom scene was set.
    EXPECT_EQ(ini_int[INI_ZOOM], 4);
    EXPECT_EQ(ini_int[INI_SCENE_MODE], 4);
}

TEST_F(Settings, RefusedRemoteValuesLeaveTheConfigurationAsItWas)
{
    // Saved once before the text is remembered, so the file matches the loaded configuration.
    // Otherwise a later save without any change could already alter the text.
    ASSERT_EQ(ini_file_save("/cfg/ini/config.ini"), 0);
    const std::string before = config_file();
    std::vector<int> values(ini_int, ini_int + INI_SETTING_NUM);
    // Each row lies just outside what is taken: a zoom must be 1, 2, 4 or 8, a palette 1 to 9 and
    // a scene 1 to 4. In command 7 the mode ends at 1, the level at 3 and the denoise value at 5.
    const socket_cmd refused[] = {
        {0, 255, 3, 255}, {0, 255, 0, 255}, {0, 255, 16, 255}, {2, 255, 0, 255}, {2, 255, 10, 255},
        {1, 255, 0, 255}, {1, 255, 5, 255}, {7, 2, 1, 1},      {7, 0, 4, 1},     {7, 0, 1, 6},
    };
    for (const auto &c : refused) {
        // The log already holds the refusals of earlier rows, so the wait below looks for one more
        // hit than before, not for the word alone.
        size_t refusals = 0;
        for (size_t at = log_text().find("refused"); at != std::string::npos; at = log_text().find("refused", at + 1))
            refusals++;
        g_core->clear();
        socket_cmdFun(c);
        // The new log line shows that the command was really handled. Without this wait the checks
        // below would also pass for a command still sitting in the mailbox.
        ASSERT_TRUE(pump_until([&] {
            size_t n = 0;
            std::string t = log_text();
            for (size_t at = t.find("refused"); at != std::string::npos; at = t.find("refused", at + 1))
                n++;
            return n > refusals;
        })) << "command " << c.cmd << " value " << int(c.val);
        EXPECT_EQ(config_file(), before);
        EXPECT_TRUE(std::equal(values.begin(), values.end(), ini_int));
        EXPECT_TRUE(g_core->frames().empty());
    }
    // The two setters called directly, past the mailbox: level 4 is refused with -1, while 8 is a
    // valid zoom and gives 1.
    EXPECT_EQ(wifi_set_custom_scene(1, 4, 0), -1);
    EXPECT_EQ(wifi_set_Zoom(8), 1);
}

// Every writer of a setting stores only what the start takes: each value a writer stores at its
// bounds (the menu's steps and wraps, the phone app's commands) is within the settings table's
// range and is read back as it is by the next start, not replaced by the default.
TEST_F(Settings, EveryValueAWriterStoresIsTakenByTheStart)
{
    struct menu_row {
        int list_id, state, value, old;
    };
    // Besides both ends of each range the palette starts from 9 as well. The phone app can store
    // that value although the menu wraps at 7, so both steps from it have to land on something the
    // start accepts.
    const menu_row menu[] = {
        {16, SET_DOWN, 0, 1}, {16, SET_UP, 0, 7},  {16, SET_UP, 0, 9},  {16, SET_DOWN, 0, 9},
        {2, SET_DOWN, 0, 1},  {2, SET_UP, 0, 4},   {3, SET_DOWN, 0, 1}, {3, SET_UP, 0, 10},
        {4, SET_DOWN, 0, 1},  {4, SET_UP, 0, 10},  {5, SET_DOWN, 0, 1}, {5, SET_UP, 0, 10},
        {6, SET_DOWN, 0, 1},  {6, SET_UP, 0, 3},   {20, SET_DOWN, 0, 1}, {20, SET_UP, 0, 2},
        {21, SET_DOWN, 0, 1}, {21, SET_UP, 0, 8},  {0, SET_DOWN, 0, 'A'}, {0, SET_UP, 0, 'F'},
    };
    struct phone_row {
        socket_cmd cmd;
        std::vector<std::pair<int, int>> stored; // setting, value
    };
    // The lowest and highest values the phone app can send, except for the custom scene, whose
    // second row takes the highest of all three fields. The first one also checks that scene 4 is
    // stored along with them.
    const phone_row phone[] = {
        {{2, 255, 1, 255}, {{INI_PALETTE, 1}}},
        {{2, 255, 8, 255}, {{INI_PALETTE, 8}}},
        {{2, 255, 9, 255}, {{INI_PALETTE, 9}}},
        {{1, 255, 1, 255}, {{INI_SCENE_MODE, 1}}},
        {{1, 255, 4, 255}, {{INI_SCENE_MODE, 4}}},
        {{0, 255, 1, 255}, {{INI_ZOOM, 1}}},
        {{0, 255, 8, 255}, {{INI_ZOOM, 8}}},
        {{7, 0, 0, 0}, {{INI_IMAGE_DDE_MODE, 0}, {INI_IMAGE_DDE_VAL, 0}, {INI_IMAGE_DENOISING, 0}, {INI_SCENE_MODE, 4}}},
        {{7, 1, 3, 5}, {{INI_IMAGE_DDE_MODE, 1}, {INI_IMAGE_DDE_VAL, 3}, {INI_IMAGE_DENOISING, 5}}},
        {{8, 255, 0, 255}, {{INI_VIDEO_UI, 0}}},
        {{8, 255, 1, 255}, {{INI_VIDEO_UI, 1}}},
    };
    // Takes one value through a whole restart: check it against the table, write it, save the
    // file, load it again and compare. The ASSERTs in here leave only this lambda, so after a
    // failure the next row still runs.
    auto taken_by_the_start = [](int id, int value) {
        SCOPED_TRACE(std::string(ini_key[id]) + " = " + std::to_string(value));
        EXPECT_TRUE(ini_setting_ok(id, value));
        write_ini_res_int(id);
        ASSERT_EQ(ini_file_save("/cfg/ini/config.ini"), 0);
        // Remembered before loading, so that an out-of-range message from an earlier row is not
        // taken for one about this value.
        const size_t from = log_text().size();
        ASSERT_EQ(loading_ini_res(), 0);
        EXPECT_EQ(ini_int[id], value);
        EXPECT_EQ(log_text().find(std::string("config ") + ini_key[id] + ":[" + std::to_string(value) + "] out of range",
                                  from),
                  std::string::npos);
    };
    ini_int[INI_DIV_MODE_SWITCH] = 1;
    for (const auto &r : menu) {
        SCOPED_TRACE("menu: list id " + std::to_string(r.list_id) + " from " + std::to_string(r.old));
        const int id = get_setlistId_to_iniId(r.list_id);
        ini_int[id] = r.old;
        const int stored = set_ir_function(r.list_id, r.state, r.value);
        EXPECT_EQ(ini_int[id], stored);
        taken_by_the_start(id, stored);
        // Loading in the check above fills the settings from the file again, where the mode switch
        // may be off. It has to be on before a reticle group row is stepped.
        ini_int[INI_DIV_MODE_SWITCH] = 1;
    }
    for (const auto &r : phone) {
        SCOPED_TRACE("phone app: command " + std::to_string(r.cmd.cmd) + " value " + std::to_string(r.cmd.val));
        for (const auto &[id, value] : r.stored) {
            // The start value has to differ from the wanted one, or the wait below would end
            // before the command was handled. Scene rows want 1 or 4, so 2 serves both; otherwise
            // a wanted 0 starts from 1 and the rest from 0, which need not be a valid setting.
            ini_int[id] = id == INI_SCENE_MODE ? 2 : value == 0 ? 1 : 0; // another value first
            write_ini_res_int(id);
        }
        socket_cmdFun(r.cmd);
        // All settings of the command must arrive before any is checked, because the check reloads
        // the configuration and would overwrite the ones still on their way.
        ASSERT_TRUE(pump_until([&] {
            for (const auto &[id, value] : r.stored)
                if (ini_int[id] != value)
                    return false;
            return true;
        }));
        for (const auto &[id, value] : r.stored)
            taken_by_the_start(id, value);
    }
}

// ---------------------------------------------------------------- start-up

TEST_F(Settings, StartUpSendsTheStoredSettingsInOrderAndHoldsTheKeysAtItsEnd)
{
    // Every value that is sent gets its own easily told number, so that the frames below can be
    // traced back to these settings.
    ini_int[INI_PALETTE] = 4;
    ini_int[INI_HOSTPOT] = 1;
    ini_int[INI_SCENE_MODE] = 2;
    ini_int[INI_SHUTTER] = 2;
    ini_int[INI_IMAGE_BRIGHTNESS] = 7;
    ini_int[INI_IMAGE_CONTRAST] = 3;
    g_core->clear();
    // Returns while a worker still sends the settings. The three waits below follow that worker to
    // its end: keys off, last contrast frame in, then no longer busy.
    init_setting_parameter();
    ASSERT_TRUE(pump_until([] { return !g_keys->enabled(); }, 20s)) << "keys off while the worker ends";
    ASSERT_TRUE(wait_frame(contrast_frame(3)));
    ASSERT_TRUE(pump_until([] { return get_init_setting_busy() == 0; }, 20s));
    EXPECT_TRUE(g_keys->enabled());

    auto frames = g_core->frames();
    // Scene 2 is not sent as such but as detail mode 0, level 10 and denoise 2. The cover frame
    // appears twice, with 0 before the shutter state and with 1 after the picture values.
    const sig order[] = {palette_frame(4), hotspot_frame(1), dde_mode_frame(0), dde_frame(10), denoise_frame(2),
                         cover_frame(0), shutter_state_frame(0), brightness_frame(7), contrast_frame(3), cover_frame(1)};
    int at = 0;
    for (const auto &s : order) {
        // The search starts behind the frame found last, so every entry has to come later than the
        // one before it. Other frames may lie in between.
        int i = find_frame(frames, s, static_cast<size_t>(at));
        ASSERT_GE(i, 0) << "frame " << (&s - order) << " missing or out of order";
        at = i + 1;
    }
    // The worker has to leave time between the first settings and the picture values. The two
    // arrival times at the core must be at least 300 ms apart.
    EXPECT_GE(frames[find_frame(frames, brightness_frame(7))].at - frames[find_frame(frames, palette_frame(4))].at,
              300ms);
}

// With shutter setting 3 the start-up sends cover 0 and then the shutter state, but not the cover
// 1 that ends the sequence for setting 2. Its absence means something only because the worker is
// no longer busy when the frames are read.
TEST_F(Settings, StartUpWithTheCoverModeLeavesTheCoverClosed)
{
    ini_int[INI_SHUTTER] = 3;
    g_core->clear();
    init_setting_parameter();
    ASSERT_TRUE(pump_until([] { return get_init_setting_busy() == 0; }, 20s));
    auto frames = g_core->frames();
    int closed = find_frame(frames, cover_frame(0));
    ASSERT_GE(closed, 0);
    EXPECT_GE(find_frame(frames, shutter_state_frame(0), static_cast<size_t>(closed)), 0);
    EXPECT_LT(find_frame(frames, cover_frame(1)), 0);
}

// ---------------------------------------------------------------- window services

TEST_F(Settings, OnOffPairLightsTheBoxOfTheState)
{
    lv_obj_t *container = lv_obj_create(lv_scr_act());
    // The container is 68 by 68 pixels with its corner at 600, 500, and the two boxes lie one
    // above the other. The samples at y 503 and y 537 are 3 pixels below the top edge and 3 pixels
    // below the middle at 534.
    box_create_at(container, 0x23242B, 68, 68, 600, 500);
    for (int state : {1, 0}) {
        settings_switch_draw(container, state);
        // Still two children in the second round, so drawing again replaces the old pair instead
        // of adding to it.
        ASSERT_EQ(lv_obj_get_child_cnt(container), 2u);
        g_disp->render();
        // The mask drops the alpha byte, so only the colour is compared.
        uint32_t on = g_disp->at(603, 503) & 0xFFFFFF, off = g_disp->at(603, 537) & 0xFFFFFF;
        EXPECT_EQ(on, state ? 0x47647Au : 0x000000u) << "state " << state;
        EXPECT_EQ(off, state ? 0x000000u : 0x47647Au) << "state " << state;
        EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(lv_obj_get_child(container, 0), 0)), "ON");
        EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(lv_obj_get_child(container, 1), 0)), "OFF");
    }
    settings_switch_draw(nullptr, 1); // nothing to draw into
    lv_obj_del(container);
}

TEST_F(Settings, SubBoxCloseWithTheMenuClosedTouchesNothing)
{
    lv_obj_t *box = lv_obj_create(lv_scr_act());
    settings_win.setting_sub_obj = box;
    set_settings_sub_id_state(16);
    set_settings_init_state(0);
    EXPECT_EQ(set_sub_boxbg_close(), 0);
    // The box must survive with its pointer, which is why the test deletes it itself at the end.
    EXPECT_EQ(settings_win.setting_sub_obj, box);
    EXPECT_EQ(get_settings_sub_id_state(), 16);
    EXPECT_NE(log_text().find("settings_init_state not init 0"), std::string::npos);
    lv_obj_del(box);
}

TEST_F(Settings, SubWindowCloseGivesTheKeysBackAndDeletesItsObjects)
{
    // The carousel: one object that counts the keys it gets.
    lv_group_t *carousel = lv_group_create();
    lv_obj_t *column = lv_obj_create(lv_scr_act());
    // Static because a lambda used as an LVGL callback is a plain function pointer and cannot
    // capture a local. It is set to zero on the next line, since a static keeps its value when the
    // test is repeated.
    static int keys_seen;
    keys_seen = 0;
    lv_obj_add_event_cb(column, [](lv_event_t *) { keys_seen++; }, LV_EVENT_KEY, nullptr);
    lv_group_add_obj(carousel, column);
    settings_win.carousel_group = carousel;
    set_settings_init_state(1);
    set_settings_sub_id_state(9);

    lv_group_t *group = nullptr;
    lv_obj_t *root = nullptr;
    sub_win_close(&group, &root); // empty: nothing happens
    EXPECT_EQ(get_settings_sub_id_state(), 9);

    group = lv_group_create();
    root = lv_obj_create(lv_scr_act());
    lv_indev_set_group(indev_keypad, group);
    // Gets the addresses of both pointers so that it can clear them after deleting, which also
    // makes a second close harmless: it then meets the empty case tried above.
    sub_win_close(&group, &root);
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(get_settings_sub_id_state(), -1);
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_UP));
    EXPECT_EQ(keys_seen, 1) << "the keys went back to the carousel";
    // The keypad goes back to the main view's group, which later tests expect, before the group it
    // is using now is deleted.
    lv_indev_set_group(indev_keypad, main_view_group);
    lv_obj_del(column);
    lv_group_del(carousel);
}

TEST_F(Settings, ShutterSpinnerHoldsTheKeysFor900Ms)
{
    run_ms(20000); // popups of the earlier tests end first: each gives the keys back at its end
    ASSERT_TRUE(g_keys->enabled());
    // The times add up to the full 900 ms: a look of 120, a run of 600, a look of 120 and a run of
    // 60. The third look then finds the keys on. Another look added in between would shift all of
    // this.
    shutter_spinne_delay();
    EXPECT_FALSE(g_keys->enabled()); // each look takes 120 ms of LVGL time
    run_ms(600);
    EXPECT_FALSE(g_keys->enabled()); // 840 ms in
    run_ms(60);
    EXPECT_TRUE(g_keys->enabled());
    EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), 0u) << "the spinner layer is gone";
}

TEST_F(Settings, ImageSetLoadsEveryPictureAndFreesThemAll)
{
    // Other parts of the screen hold pictures too, so the set is measured as the difference from
    // here.
    int before = live_images;
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(settings_res_load(), 0) << "a picture of the set is missing from the root";
        EXPECT_EQ(settings_res_load(), 0) << "loading again frees first";
        int loaded = settings_res_loaded_count();
        // Loading twice must leave one set, not two. If the second load did not free the first,
        // the difference would be twice the loaded count.
        EXPECT_EQ(live_images - before, loaded);
        for (int id = 0; id < SETLIST_NUM; id++)
            EXPECT_TRUE(settings_list_icon(id)) << "list id " << id;
        for (int scene = 1; scene <= 4; scene++)
            EXPECT_TRUE(settings_scene_icon(scene));
        EXPECT_TRUE(settings_res("div/set_icon_right.png"));
        const lv_img_dsc_t *box = settings_res("set_boxbg_01.png");
        ASSERT_TRUE(box);
        // The widths show that a name leads to its own picture and not just to any picture of the
        // set.
        EXPECT_EQ(box->header.w, 92);
        EXPECT_EQ(settings_res("set_boxbg_540_280_n.png")->header.w, 540);
        settings_res_free();
        EXPECT_EQ(settings_res_loaded_count(), 0);
        EXPECT_EQ(live_images, before);
    }
}

TEST_F(Settings, TitlesComeFromTheStringTableExceptTheTwoBuiltIn)
{
    EXPECT_STREQ(settings_title_text(SETLIST_CVBS), "CVBS");
    EXPECT_STREQ(settings_title_text(SETLIST_ADVANCED), "Advanced settings");
    EXPECT_STREQ(settings_title_text(SETLIST_PALETTE), string_res[0]);
    EXPECT_STREQ(settings_title_text(SETLIST_ZOOM), string_res[1]);
    // The language is read at each call, so the built-in title changes at once without anything
    // being loaded again. The fixture restores the setting.
    ini_int[INI_LANG] = 3;
    EXPECT_STREQ(settings_title_text(SETLIST_ADVANCED), "Доп. настройки");
    lv_obj_t *title = lv_label_create(lv_scr_act());
    settings_win.settings_menu_title = title;
    set_menu_top_obj_text(SETLIST_CVBS);
    EXPECT_STREQ(lv_label_get_text(title), "CVBS");
    lv_obj_del(title);
}

// ---------------------------------------------------------------- process end (last: it stops
// the core's pipeline and the watchdog for the rest of this program)

TEST_F(Settings, PrepareAppExitStopsTheGadgetThePipelineTheShutterAndTheWatchdog)
{
    const std::string dog = test_root() + "/dev/watchdog";
    // An ordinary empty file takes the place of the device, so everything written to it can be
    // read back below.
    test_write_file(dog, "");
    ASSERT_EQ(watchdog_open(), 0);
    // The shell log and the frames are emptied here so that the stop command and the shutter frame
    // found afterwards come from the exit itself.
    test_clear_shell_log();
    g_core->clear();
    EXPECT_GE(prepare_app_exit(), 0);
    auto shell = test_shell_log();
    EXPECT_NE(std::find(shell.begin(), shell.end(), "/etc/init.d/S50usbdevice stop"), shell.end());
    EXPECT_TRUE(wait_frame(shutter_state_frame(0)));
    // Linux watchdog drivers that support it stop counting on close only if a V was the last thing
    // written. Without it the device would be reset after the program has ended.
    EXPECT_TRUE(test_read_file(dog).ends_with("V")) << "the magic close";
    EXPECT_EQ(get_recorder_state(), 0);
}

// ---------------------------------------------------------------- the menu

namespace {

// Goes through the tree depth first and in child order, so the buttons come out in the order of
// the list. The tests rely on that when they take the first, the last or every seventh one.
void collect_buttons(lv_obj_t *obj, std::vector<lv_obj_t *> *out)
{
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++) {
        lv_obj_t *c = lv_obj_get_child(obj, static_cast<int32_t>(i));
        if (lv_obj_check_type(c, &lv_imgbtn_class))
            out->push_back(c);
        collect_buttons(c, out);
    }
}

const char *label_text(lv_obj_t *label)
{
    // A text instead of null, so a missing label shows up as a readable difference in a
    // comparison.
    return label ? lv_label_get_text(label) : "(none)";
}

// The menu open over the main screen, walked with the keypad; closed again after each test.
class Menu : public Settings {
protected:
    void SetUp() override
    {
        // The base comes first because it saves the settings; the mode switch set below is then
        // undone with the rest.
        Settings::SetUp();
        ini_int[INI_DIV_MODE_SWITCH] = 1;
        top_before_ = lv_obj_get_child_cnt(lv_layer_top());
        groups_before_ = live_groups;
    }
    void TearDown() override
    {
        // Must come before the base's part, which empties settings_win. After that the menu's
        // objects could no longer be reached for deleting.
        settings_stop();
        list_max_override = 0;
        bad_pixel_state = 0;
        Settings::TearDown();
    }
    // The ASSERT leaves only this helper, not the test that calls it. The 50 ms let LVGL lay out
    // and draw the menu before the first key.
    void open()
    {
        settings_start();
        ASSERT_EQ(get_settings_init_state(), 1);
        run_ms(50);
    }
    std::vector<lv_obj_t *> buttons() const
    {
        std::vector<lv_obj_t *> b;
        collect_buttons(lv_layer_top(), &b);
        return b;
    }
    // Focus on the entry (from the first) and open its sub box.
    void enter(int list_id)
    {
        // One DOWN for each row, counted from the first entry, which has the focus after opening.
        // That works only while the id equals the row's position: with optional entries switched
        // off, the rows from 22 on stand for higher ids.
        for (int i = 0; i < list_id; i++)
            ASSERT_TRUE(g_keys->tap(LV_KEY_DOWN));
        ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU));
        ASSERT_EQ(get_settings_sub_id_state(), list_id);
    }
    uint32_t top_before_ = 0;
    int groups_before_ = 0;
};

} // namespace

TEST_F(Menu, OpeningAndClosingTenTimesLeavesNoPictureGroupOrObject)
{
    int images_before = live_images;
    // The counts are checked in each round against the state before the first, so even a single
    // object left behind shows at once and with its round number.
    for (int round = 0; round < 10; round++) {
        open();
        EXPECT_EQ(buttons().size(), 20u);
        EXPECT_STREQ(label_text(settings_win.settings_menu_title), settings_title_text(0));
        // A sub box is opened as well, because it has its own objects and has to be gone by the
        // end of the round too.
        enter(3);
        ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG)); // the sub box
        ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG)); // the menu
        EXPECT_EQ(get_settings_init_state(), 0);
        EXPECT_EQ(live_images, images_before) << "round " << round;
        EXPECT_EQ(live_groups, groups_before_) << "round " << round;
        EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), top_before_) << "round " << round;
        EXPECT_EQ(keypad_group.load(), main_view_group);
    }
}

TEST_F(Menu, ALongerListThanTheButtonMapHoldsShowsOnlyWhatFits)
{
    // More rows than there are list ids. The list has to stop at SETLIST_NUM, and the wrap has to
    // use that shortened length too, or UP from the first entry would land on a row without a
    // button.
    list_max_override = 40;
    open();
    std::vector<lv_obj_t *> b = buttons();
    ASSERT_EQ(b.size(), static_cast<size_t>(SETLIST_NUM));
    // UP from the first entry wraps to the last; its page shows, the first one hides.
    ASSERT_TRUE(g_keys->tap(LV_KEY_UP));
    EXPECT_TRUE(shown(b.back()));
    EXPECT_FALSE(shown(b.front()));
    EXPECT_STREQ(label_text(settings_win.settings_menu_title), settings_title_text(SETLIST_NUM - 1));
}

TEST_F(Menu, PageMarksFollowTheListLength)
{
    // A page holds 7 rows, so the page is the list id divided by 7, limited to the last one: with
    // 20 rows id 25 would give 3 but stays on 2. There are four pages at most, so with 29 rows id
    // 28 stays on page 3 instead of 4.
    const struct {
        int rows, list_id, page;
    } cases[] = {
        {20, 0, 0}, {20, 6, 0}, {20, 7, 1}, {20, 14, 2}, {20, 20, 2}, {20, 25, 2},
        {29, 21, 3}, {29, 28, 3}, {12, 7, 1},  {12, 14, 1},
    };
    // Opened with 29 rows so that the first button of all four pages exists, at 0, 7, 14 and 21.
    // Afterwards only the reported length changes; the buttons are not built again.
    list_max_override = 29;
    open();
    std::vector<lv_obj_t *> b = buttons();
    ASSERT_EQ(b.size(), 29u);
    for (const auto &c : cases) {
        list_max_override = c.rows;
        settings_page_indicator(c.list_id);
        for (int p = 0; p < 4; p++)
            EXPECT_EQ(shown(b[static_cast<size_t>(p * 7)]), p == c.page)
                << c.rows << " rows, list id " << c.list_id << ", page " << p;
    }
}

TEST_F(Menu, SubBoxStepsWithWrapAndTakesEffectAtOnce)
{
    // The reticle group runs against the others: UP goes from B to A and from A to F, while UP on
    // the brightness counts upwards. A null name is not checked, and an empty one stands for an
    // entry of the string table.
    const struct {
        int list_id, ini_id, start;
        uint32_t key;
        const char *shown; // the sub box's value afterwards
        int stored;
        const char *name; // the value name beside it, or null
    } cases[] = {
        {3, INI_BRIGHTNESS, 10, LV_KEY_UP, "1", 1, nullptr},
        {3, INI_BRIGHTNESS, 1, LV_KEY_DOWN, "10", 10, nullptr},
        {0, INI_DIV_GROUP_CFG_NUM, 'B', LV_KEY_UP, "A", 'A', nullptr},
        {0, INI_DIV_GROUP_CFG_NUM, 'A', LV_KEY_UP, "F", 'F', nullptr},
        {0, INI_DIV_GROUP_CFG_NUM, 'F', LV_KEY_DOWN, "A", 'A', nullptr},
        {16, INI_PALETTE, 2, LV_KEY_UP, "3", 3, "Red hot"},
        {16, INI_PALETTE, 1, LV_KEY_DOWN, "7", 7, "Infrared"},
        {2, INI_SCENE_MODE, 4, LV_KEY_UP, "1", 1, ""}, // string 122 of the table
    };
    for (const auto &c : cases) {
        // With shutter setting 2 a palette step can be refused near a correction, as a test below
        // shows. Setting 1 keeps that out of the palette rows.
        ini_int[INI_SHUTTER] = 1;
        ini_int[c.ini_id] = c.start;
        open();
        enter(c.list_id);
        ASSERT_TRUE(settings_win.sub_value_label);
        ASSERT_TRUE(g_keys->tap(c.key));
        EXPECT_STREQ(label_text(settings_win.sub_value_label), c.shown) << "list id " << c.list_id;
        EXPECT_EQ(ini_int[c.ini_id], c.stored) << "list id " << c.list_id;
        if (c.name && *c.name) {
            EXPECT_STREQ(label_text(settings_win.sub_sub_label), c.name) << "list id " << c.list_id;
        } else if (c.name) {
            EXPECT_STREQ(label_text(settings_win.sub_sub_label), string_res[122]);
        }
        // Closed in every round, because enter() counts its presses from the first entry of a
        // freshly opened menu.
        settings_stop();
    }
    // The palette reached the core at once.
    EXPECT_TRUE(wait_frame(palette_frame(7)));
}

TEST_F(Menu, SwitchEntriesDrawTheOnOffPairAndScreenEntriesTheNextArrow)
{
    ini_int[INI_HOSTPOT] = 0;
    open();
    enter(SETLIST_HOTSPOT);
    ASSERT_TRUE(settings_win.sub_switch_obj);
    EXPECT_EQ(lv_obj_get_child_cnt(settings_win.sub_switch_obj), 2u);
    // The press has to change the setting and redraw the pair, so the colour is read from the box
    // fetched again afterwards and not from one fetched before.
    ASSERT_TRUE(g_keys->tap(LV_KEY_UP));
    EXPECT_EQ(ini_int[INI_HOSTPOT], 1);
    lv_obj_t *on = lv_obj_get_child(settings_win.sub_switch_obj, 0);
    EXPECT_EQ(lv_color_to32(lv_obj_get_style_bg_color(on, 0)) & 0xFFFFFF, SETTINGS_SWITCH_ON_COLOR & 0xFFFFFF);
    // POWER closes the sub box like a long MENU press does, and the keypad has to be back on the
    // carousel for the presses that follow.
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_POWER));
    EXPECT_EQ(settings_win.setting_sub_obj, nullptr);
    EXPECT_EQ(keypad_group.load(), settings_carousel_group());
    // Photos open their library without a sub box; the library holds the keys for a moment.
    for (int i = SETLIST_HOTSPOT; i > 11; i--)
        ASSERT_TRUE(g_keys->tap(LV_KEY_UP));
    g_keys->tap(EVDEV_KEY_MENU, 2000); // the library takes the keys before the release is read
    EXPECT_EQ(settings_win.setting_sub_obj, nullptr);
    EXPECT_EQ(media_lib_is_init(), 1);
    media_lib_close();
    EXPECT_EQ(media_lib_is_init(), 0);
}

TEST_F(Menu, PaletteRefusedWhileTheAutomaticShutterIsNearItsCorrection)
{
    const struct {
        int ticks;
        bool taken;
    } cases[] = {{5, false}, {100, true}, {400, false}};
    // Setting 2 is the one under which the tick count matters here.
    ini_int[INI_SHUTTER] = 2;
    open();
    enter(SETLIST_PALETTE);
    for (const auto &c : cases) {
        // Set back each time, so a step that is taken always shows as 5 and a refused one as 4,
        // whatever the case before did.
        ini_int[INI_PALETTE] = 4;
        set_auto_shutter_count(c.ticks);
        ASSERT_TRUE(g_keys->tap(LV_KEY_UP));
        EXPECT_EQ(ini_int[INI_PALETTE], c.taken ? 5 : 4) << c.ticks << " ticks";
    }
    // The counter is no setting, so the fixture does not restore it.
    set_auto_shutter_count(0);
}

TEST_F(Menu, ClosingStoresTheBadPixelTableOnlyAfterBadPixelsChanged)
{
    for (int state : {0, 1}) {
        open();
        // Emptied after opening, so the search below sees only what closing the menu sent.
        g_core->clear();
        bad_pixel_state = state;
        // The file is removed so that its existence afterwards shows that closing wrote it, in
        // both rounds.
        fs::remove(test_root() + "/cfg/ini/config.ini");
        ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG));
        EXPECT_TRUE(fs::exists(test_root() + "/cfg/ini/config.ini"));
        const sig store{0x27, {0x03}};
        if (state)
            EXPECT_TRUE(wait_frame(store));
        else
            EXPECT_EQ(find_frame(g_core->frames(), store), -1);
        // Closing also clears the mark, so the table is not stored again the next time the menu
        // closes.
        EXPECT_EQ(bad_pixel_state, 0);
    }
}

TEST_F(Menu, TenRightPressesInASubBoxRunTheImuSelfCalibration)
{
    const std::string bias = test_root() + "/sys/bus/iio/devices/iio:device1/in_accel_x_st_calibbias";
    const struct {
        // The offset kept is the reading with its sign turned: 100 gives -100. A reading of 9000
        // fails and leaves the offset at the 7 set before.
        const char *x_bias;
        bool passes;
        const char *text;
    } cases[] = {
        {"100\n", true, "====IMU 校准成功====\nIMU Calibration succeeded"},
        {"9000\n", false, "====IMU 校准失败====\nIMU Calibration failed"},
    };
    ini_int[INI_IMU] = 1;
    for (const auto &c : cases) {
        test_write_file(bias, c.x_bias);
        ini_int[INI_IMU_X_OFFSET] = 7;
        open();
        enter(3);
        // Nine presses and an UP start the count again: nothing runs.
        for (int i = 0; i < 9; i++)
            ASSERT_TRUE(g_keys->tap(LV_KEY_RIGHT));
        // UP sets the count back to zero, so the RIGHT after it is the first press again and not
        // the tenth.
        ASSERT_TRUE(g_keys->tap(LV_KEY_UP));
        ASSERT_TRUE(g_keys->tap(LV_KEY_RIGHT));
        // The count is acted on when the sub box closes, not at the tenth press, so the box has to
        // be closed before the absence of the message says anything.
        ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG));
        EXPECT_FALSE(find_label(lv_layer_sys(), "====IMU 校准中====\nIMU calibration in progress"));
        ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU));
        for (int i = 0; i < 10; i++)
            ASSERT_TRUE(g_keys->tap(LV_KEY_RIGHT));
        g_keys->tap(EVDEV_KEY_MENU_LONG); // the message takes the keys before the release is read
        EXPECT_TRUE(find_label(lv_layer_sys(), "====IMU 校准中====\nIMU calibration in progress"));
        EXPECT_FALSE(g_keys->enabled());
        // The calibration goes on while the main loop runs, so its result is waited for. The
        // message then goes away by itself, and the keys must be on again once it has.
        ASSERT_TRUE(pump_until([&] { return find_label(lv_layer_sys(), c.text) != nullptr; }, 30s)) << c.x_bias;
        EXPECT_EQ(ini_int[INI_IMU_X_OFFSET], c.passes ? -100 : 7);
        // Stored and saved by the pass; the failure keeps what the file held.
        EXPECT_TRUE(std::regex_search(config_file(), std::regex("ini_imu_x_offset\\s*=\\s*-100\\s*\n")));
        ASSERT_TRUE(pump_until([&] { return find_label(lv_layer_sys(), c.text) == nullptr; }, 10s));
        EXPECT_TRUE(g_keys->enabled());
        settings_stop();
    }
    // The file belongs to the shared test root, so the failing value must not be left in it.
    test_write_file(bias, "0\n");
}

TEST_F(Menu, BadPixelChoiceNamesItsButtonsInTheLanguageAndResetsThePicture)
{
    const struct {
        int lang;
        const char *manual, *automatic;
    } cases[] = {
        {0, "手动", "自动"},          {1, "手動", "自動"},        {2, "Manual", "Auto"},
        {3, "Ручной", "Авторежим"}, {4, "Manuell", "Automatisch"},
    };
    for (const auto &c : cases) {
        ini_int[INI_LANG] = c.lang;
        open();
        g_core->clear();
        // Switched on first so that the off state checked below is the chooser's doing and not
        // simply how things were.
        set_pip_sw(1);
        bad_pixel_calibration_event_old();
        ASSERT_TRUE(bad_pixel_obj);
        EXPECT_TRUE(find_label(bad_pixel_obj, c.manual)) << c.lang;
        EXPECT_TRUE(find_label(bad_pixel_obj, c.automatic)) << c.lang;
        // The chooser covers the menu: the title is hidden and the keypad points to the chooser's
        // own group.
        EXPECT_FALSE(shown(settings_win.settings_menu_title));
        EXPECT_EQ(keypad_group.load(), bad_pixel_group);
        EXPECT_TRUE(wait_frame(hotspot_frame(0)));
        EXPECT_EQ(get_pip_sw(), 0);
        EXPECT_EQ(get_video_scale(), 1);
        // Until the calibration screens take over, the test closes the chooser itself.
        lv_obj_del(bad_pixel_obj);
        bad_pixel_obj = nullptr;
        lv_group_del(bad_pixel_group);
        lv_group_del(bad_pixel_btn_group);
        bad_pixel_group = bad_pixel_btn_group = nullptr;
        main_view_status_show(1);
        settings_stop();
    }
}

TEST_F(Menu, HeaderIconsTakeTheColourWhereTheyExist)
{
    settings_set_icon_color(0xFF0000); // none yet: nothing happens
    settings_res_load();
    // The lookup gives a const picture, but colouring rewrites its pixels in place. The test looks
    // at that same memory, hence the cast.
    lv_img_dsc_t *pic = const_cast<lv_img_dsc_t *>(settings_res("set_icon_up.png"));
    ASSERT_TRUE(pic);
    lv_obj_t *icon = lv_img_create(lv_scr_act());
    lv_img_set_src(icon, pic);
    settings_header_icons_set(icon, nullptr);
    settings_set_icon_color(0x00FF00);
    // Every visible pixel is green now (B, G, R, A).
    const uint8_t *px = pic->data;
    int visible = 0;
    // Four bytes to a pixel. Pixels with an alpha of 16 or less are left out because their colour
    // can hardly be seen.
    for (uint32_t i = 0; i < pic->data_size / 4; i++, px += 4)
        if (px[3] > 16) {
            visible++;
            EXPECT_EQ(px[0], 0);
            EXPECT_EQ(px[1], 0xFF);
            EXPECT_EQ(px[2], 0);
        }
    // Without this a fully transparent picture would pass, since the loop would have compared
    // nothing.
    EXPECT_GT(visible, 0);
    // The icon is taken out before it is deleted, so a later change of colour cannot reach a
    // deleted object.
    settings_header_icons_set(nullptr, nullptr);
    lv_obj_del(icon);
    settings_res_free();
}

// Each switch that is off removes one entry and moves the later ones up: the IMU switch removes
// 22, the reticle mode switch 23 and the scope switch 27. With the first two off, index 26
// therefore means 28. Entries before 22 keep their number, as index 5 does with all three off.
TEST_F(Menu, EntryMapFollowsTheOptionSwitches)
{
    const struct {
        int imu, div, scope, index, list_id;
    } cases[] = {
        {1, 1, 1, 22, 22}, {0, 1, 1, 22, 23}, {0, 0, 1, 22, 24}, {1, 0, 1, 22, 22},
        {1, 0, 1, 23, 24}, {0, 0, 1, 26, 28}, {1, 1, 0, 27, 28}, {1, 1, 1, 27, 27}, {0, 0, 0, 5, 5},
    };
    for (const auto &c : cases) {
        ini_int[INI_IMU_MODE_SWITCH] = c.imu;
        ini_int[INI_DIV_MODE_SWITCH] = c.div;
        ini_int[INI_SCOPE_MODE_SWITCH] = c.scope;
        EXPECT_EQ(settings_index_to_list_id(c.index), c.list_id)
            << c.imu << c.div << c.scope << " index " << c.index;
    }
}
