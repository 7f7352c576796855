// The calibration and system screens' rules in this process: the hour texts, the manual bad-pixel
// cursor's bounds, command lines and roller rows kept within their buffers, and the IMU
// self-calibration dialog (which has no menu entry) through the sensor's calibration-bias files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "lv_host_tree.h"
#include "lvgl.h"
#include "lvgl/lvgl_test_display.h"
#include "support/screen_env.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "tool/m_ini.h"
#include "ui/common.h"
#include "ui/f_msgbox_widget.h"
#include "ui/settings_list.h"
#include "ui/settings_list_parts.h"
#include "ui/ui_builder.h"
#include "ui_toolkit/toolkit_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<test_display> g_disp;
std::unique_ptr<test_keypad> g_keys;

std::string tree()
{
    std::string path = test_root() + "/sim/test-tree.txt";
    lv_host_dump_tree(path.c_str());
    return test_read_file(path);
}

bool pump_until(const std::function<bool()> &cond, std::chrono::milliseconds timeout = 30s)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        run_ms(20);
        std::this_thread::sleep_for(2ms);
    }
    return cond();
}

class screens_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(screen_env_start(g_disp, g_keys));
        f_msgbox_set_return(indev_keypad, nullptr);
        loading_ini_res();
        loading_string_res();
        settings_res_load();
    }
    void TearDown() override
    {
        settings_res_free();
        screen_env_stop(g_disp, g_keys);
    }
};
const auto *screens_env = ::testing::AddGlobalTestEnvironment(new screens_environment);

} // namespace

TEST(SettingsScreens, HourTextOfBothClocks)
{
    struct row {
        int format, hour;
        const char *text;
    };
    const row rows[] = {
        {0, 0, "0"},      {0, 13, "13"},     {0, 24, "0"},      {1, 0, "AM 12"}, {1, 1, "AM 1"},
        {1, 11, "AM 11"}, {1, 12, "PM 12"}, {1, 13, "PM 1"},   {1, 23, "PM 11"},
    };
    for (const row &r : rows)
        EXPECT_STREQ(hour_label_text(r.format, r.hour), r.text) << r.format << " " << r.hour;
}

TEST(SettingsScreens, ManualCursorStaysOnTheSensorAndASizeOfZeroIsTakenAs640By480)
{
    struct row {
        uint16_t w, h;
        int last_x, last_y;
    };
    const row rows[] = {{0, 0, 639, 479}, {10, 8, 9, 7}, {640, 512, 639, 511}};
    ir_core_info saved = current_info;
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        current_info.width = r.w;
        current_info.height = r.h;
        // One step a call while no key is held: walk past every edge.
        for (int i = 0; i < 700; i++) {
            bad_cursor_step(2);
            bad_cursor_step(0);
        }
        EXPECT_EQ(bad_cursor_x(), r.last_x);
        EXPECT_EQ(bad_cursor_y(), r.last_y);
        for (int i = 0; i < 700; i++) {
            bad_cursor_step(3);
            bad_cursor_step(1);
        }
        EXPECT_EQ(bad_cursor_x(), 0);
        EXPECT_EQ(bad_cursor_y(), 0);
    }
    current_info = saved;
}

TEST(SettingsScreens, CommandLinesAndTextsStayWithinTheirBuffers)
{
    const std::string log = test_root() + "/sim/shell.log";
    fs::remove(log);
    EXPECT_EQ(settings_run_cmd("touch %s", std::string(300, 'a').c_str()), -1);
    EXPECT_FALSE(fs::exists(log)) << "an overlong command ran";
    EXPECT_GE(settings_run_cmd("hwclock -w -f %s", "/dev/rtc1"), 0);
    EXPECT_EQ(test_read_file(log), "hwclock -w -f /dev/rtc1\n");

    struct row {
        size_t size;
        const char *first, *second, *want;
    };
    const row rows[] = {
        {16, "Year", "-Month", "Year-Month"},
        {8, "Year", "-Month", "Year-Mo"},
        // A character is cut whole: "Г" takes two bytes and would leave no room for the end.
        {8, "Год", "Год", "Год"},
        {1, "Year", "", ""},
    };
    for (const row &r : rows) {
        char buf[16] = "";
        settings_text_append(buf, r.size, r.first);
        settings_text_append(buf, r.size, r.second);
        EXPECT_STREQ(buf, r.want) << r.size << " " << r.first << r.second;
    }
}

namespace {

void write_biases(int x, int y, int z)
{
    const std::string dir = test_root() + "/sys/bus/iio/devices/iio:device1/";
    test_write_file(dir + "in_accel_x_st_calibbias", std::to_string(x) + "\n");
    test_write_file(dir + "in_accel_y_st_calibbias", std::to_string(y) + "\n");
    test_write_file(dir + "in_accel_z_st_calibbias", std::to_string(z) + "\n");
}

std::string config()
{
    return test_read_file(test_root() + "/cfg/ini/config.ini");
}

bool config_has(const std::string &key, int value)
{
    return std::regex_search(config(), std::regex(key + "\\s*=\\s*" + std::to_string(value) + "\\s*\n"));
}

// Opens the dialog and confirms: the self-test runs under its progress box.
void calibrate()
{
    imu_calibration_dialog_event();
    ASSERT_NE(tree().find("text=\"Tilt sensor calibration\""), std::string::npos) << tree();
    g_keys->queue.push_back(EVDEV_KEY_MENU);
}

} // namespace

TEST(SettingsScreens, ImuCalibrationStoresTheOffsetsWhenTheSelfTestPasses)
{
    write_biases(100, 16000, -50);
    calibrate();
    ASSERT_TRUE(pump_until([] { return tree().find("text=\"IMU校准成功\"") != std::string::npos; })) << tree();
    EXPECT_EQ(ini_int[INI_IMU_X_OFFSET], -100);
    EXPECT_EQ(ini_int[INI_IMU_Y_OFFSET], 384);
    EXPECT_EQ(ini_int[INI_IMU_Z_OFFSET], 50);
    EXPECT_TRUE(config_has("ini_imu_x_offset", -100)) << config();
    EXPECT_TRUE(config_has("ini_imu_y_offset", 384));
    EXPECT_TRUE(config_has("ini_imu_z_offset", 50));
    EXPECT_EQ(tree().find("Tilt sensor calibration"), std::string::npos) << "the dialog closed";
    ASSERT_TRUE(pump_until([] { return tree().find("IMU校准成功") == std::string::npos; }));
}

TEST(SettingsScreens, ImuCalibrationKeepsTheOffsetsWhenTheSelfTestFails)
{
    ini_int[INI_IMU_X_OFFSET] = 7;
    ini_int[INI_IMU_Y_OFFSET] = 8;
    ini_int[INI_IMU_Z_OFFSET] = 9;
    const std::string before = config();
    write_biases(9000, 16384, 0); // far beyond the self-test's limit
    calibrate();
    ASSERT_TRUE(pump_until([] { return tree().find("text=\"IMU校准失败\"") != std::string::npos; })) << tree();
    EXPECT_EQ(ini_int[INI_IMU_X_OFFSET], 7);
    EXPECT_EQ(ini_int[INI_IMU_Y_OFFSET], 8);
    EXPECT_EQ(ini_int[INI_IMU_Z_OFFSET], 9);
    EXPECT_EQ(config(), before);
    ASSERT_TRUE(pump_until([] { return tree().find("IMU校准失败") == std::string::npos; }));
}

namespace {

// The objects of a popup on the system layer that carry its text and its bar.
void popup_parts(lv_obj_t *obj, std::vector<lv_obj_t *> &out)
{
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++) {
        lv_obj_t *ch = lv_obj_get_child(obj, i);
        if (lv_obj_check_type(ch, &lv_label_class) || lv_obj_check_type(ch, &lv_bar_class))
            out.push_back(ch);
        popup_parts(ch, out);
    }
}

// Shows or hides every screen on the top layer (where the information screen lies).
void top_layer_shown(bool shown)
{
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(lv_layer_top()); i++) {
        lv_obj_t *ch = lv_obj_get_child(lv_layer_top(), i);
        if (shown)
            lv_obj_clear_flag(ch, LV_OBJ_FLAG_HIDDEN);
        else
            lv_obj_add_flag(ch, LV_OBJ_FLAG_HIDDEN);
    }
}

bool bright(uint32_t argb)
{
    return (argb >> 16 & 0xFF) + (argb >> 8 & 0xFF) + (argb & 0xFF) > 3 * 128;
}

} // namespace

// The update's progress popup and its failure, the format's progress popup and its result, and
// a progress box over the information screen, whose storage texts lie where their texts go: under each popup's
// text and bar the picture is the same as with the screen hidden, so none of its text shows
// through, though it was there in the picture without the popup.
TEST(SettingsScreens, PopupsOverTheInformationScreenHideItsText)
{
    info_event_Q();
    ASSERT_NE(tree().find("text=\"Serial number:"), std::string::npos) << tree();
    g_disp->render();
    const std::vector<uint32_t> bare = g_disp->frame;
    char updating[256];
    snprintf(updating, sizeof(updating), "%s \n %s", string_res[88], string_res[89]);
    struct popup_case {
        const char *name;
        std::function<void()> show;
    };
    const popup_case cases[] = {
        {"update progress", [&] { progress_popup_show(updating, 3000, nullptr); }},
        {"update failed", [] { temp_text_display(string_res[94], 2000, nullptr); }},
        {"format progress", [] { progress_popup_show(string_res[46], 3000, nullptr); }},
        {"format complete", [] { temp_text_display(string_res[48], 1000, nullptr); }},
        // The factory screens' progress box, the same way over whatever lies beneath.
        {"progress box", [] { f_msgbox_progress_create(string_res[46], 3000, [](void *, int32_t) {}); }},
    };
    for (const popup_case &c : cases) {
        SCOPED_TRACE(c.name);
        c.show();
        ASSERT_EQ(lv_obj_get_child_cnt(lv_layer_sys()), 1u);
        std::vector<lv_obj_t *> parts;
        popup_parts(lv_layer_sys(), parts);
        ASSERT_FALSE(parts.empty());
        g_disp->render();
        const std::vector<uint32_t> over = g_disp->frame;
        top_layer_shown(false);
        g_disp->render();
        const std::vector<uint32_t> alone = g_disp->frame;
        top_layer_shown(true);
        size_t text_below = 0, through = 0;
        for (lv_obj_t *p : parts) {
            lv_area_t a;
            lv_obj_get_coords(p, &a);
            for (int y = std::max<int>(a.y1, 0); y <= std::min<int>(a.y2, g_disp->h - 1); y++)
                for (int x = std::max<int>(a.x1, 0); x <= std::min<int>(a.x2, g_disp->w - 1); x++) {
                    size_t i = static_cast<size_t>(y) * g_disp->w + x;
                    text_below += bright(bare[i]);
                    through += over[i] != alone[i];
                }
        }
        EXPECT_GT(text_below, 100u) << "the screen's text lies under the popup's";
        EXPECT_EQ(through, 0u) << "pixels of the screen seen under the popup's text";
        lv_obj_clean(lv_layer_sys());
        ui_keypad_enable(true);
    }
    g_keys->queue.push_back(EVDEV_KEY_MENU_LONG);
    ASSERT_TRUE(pump_until([] { return tree().find("Serial number:") == std::string::npos; })) << tree();
}

// The date cells reach the last day of every month, in a leap and a common year, and no day
// beyond it: DOWN from the 1st wraps to the month's last day, UP from there to the 1st, and a
// month changed under a 31st takes that month's last day. Leaving sets the clock to what the
// cells show.
TEST(SettingsScreens, DateCellsReachTheLastDayOfEveryMonthInALeapAndACommonYear)
{
    set_time_event();
    // The screen's keypad pause: off at once, on again after a little over half a second.
    ASSERT_TRUE(pump_until([] { return !g_keys->enabled(); }));
    ASSERT_TRUE(pump_until([] { return g_keys->enabled(); }));
    const int last_day[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_RIGHT)); // from the year to the month
    for (int year : {2023, 2024})
        for (int month = 1; month <= 12; month++) {
            SCOPED_TRACE(std::to_string(year) + "-" + std::to_string(month));
            const int last = last_day[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
            // The month stepped up from the one before, on its 31st (December of the year before
            // for January).
            time_ini[TIME_YEAR] = year;
            time_ini[TIME_MONTH] = month == 1 ? 12 : month - 1;
            time_ini[TIME_DAY] = 31;
            ASSERT_TRUE(g_keys->tap(EVDEV_KEY_UP));
            EXPECT_EQ(time_ini[TIME_MONTH], month);
            EXPECT_EQ(time_ini[TIME_DAY], last) << "the 31st held to the month";
            // The day cell: down from the 1st, then up past the last.
            ASSERT_TRUE(g_keys->tap(EVDEV_KEY_RIGHT));
            time_ini[TIME_DAY] = 1;
            ASSERT_TRUE(g_keys->tap(EVDEV_KEY_DOWN));
            EXPECT_EQ(time_ini[TIME_DAY], last);
            ASSERT_TRUE(g_keys->tap(EVDEV_KEY_UP));
            EXPECT_EQ(time_ini[TIME_DAY], 1);
            ASSERT_TRUE(g_keys->tap(EVDEV_KEY_DOWN));
            ASSERT_TRUE(g_keys->tap(EVDEV_KEY_LEFT)); // back to the month
        }
    // Left on 31 December 2024, 13:47: leaving sets the clock to it.
    time_ini[TIME_HOUR] = 13;
    time_ini[TIME_MINUTE] = 47;
    const size_t shell_from = test_read_file(test_root() + "/sim/shell.log").size();
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_POWER));
    const std::string shell = test_read_file(test_root() + "/sim/shell.log").substr(shell_from);
    EXPECT_NE(shell.find("date -s \"2024-12-31 13:47:0\""), std::string::npos) << shell;
}
