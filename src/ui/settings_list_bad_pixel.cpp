// Bad-pixel calibration of the infrared core, behind the settings menu's chooser: the automatic
// scan runs in a worker under a progress popup, and the manual screen moves a cursor over the
// sensor with a magnifier window and marks the pixel under it. Main thread only, except the
// worker, which writes its result flags.
#include <unistd.h>

#include <atomic>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "tool/m_log.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/factory_mode.h"
#include "ui/main_view.h"
#include "ui/main_view_sensors.h"
#include "ui/settings_list.h"
#include "ui/settings_list_parts.h"
#include "ui/ui_builder.h"

namespace {

constexpr int kStringRunning = 131;
constexpr int kStringPassed = 132;
constexpr int kStringFailed = 133;
constexpr uint32_t kAutoPopupMs = 72000;
constexpr uint32_t kAutoResultMs = 3000;
constexpr uint32_t kMarkResultMs = 500;
// While the worker runs the automatic shutter stays held off, one tick a second.
constexpr uint32_t kWaitTickMs = 1000;
constexpr useconds_t kCoreModeSettleUs = 50 * 1000;
// A held key moves the cursor by 1 for its first nine events, then by 10.
constexpr int kFastAfter = 9;
constexpr int kSlowStep = 1;
constexpr int kFastStep = 10;
// The core reports no size on a link without answers: the pipeline's picture is 640 x 480.
constexpr int kFallbackW = 640;
constexpr int kFallbackH = 480;
constexpr float kVideoW = 640.0f;
constexpr float kVideoH = 480.0f;

int16_t bad_x;
int16_t bad_y;
std::atomic<int> bad_key_count{0};
std::atomic<int> bad_cursor_active{0};
int bad_manual_mode;
std::atomic<int> bad_pixel_thread_done{1};

// The wait for the automatic worker: the timer and whether the worker's end has been seen.
lv_timer_t *bad_wait_timer;
bool bad_wait_ended;

int sensor_w()
{
    return current_info.width ? current_info.width : kFallbackW;
}

int sensor_h()
{
    return current_info.height ? current_info.height : kFallbackH;
}

void picture_restore()
{
    M_LOGI("picture back: pip %d zoom %d", ini_int[INI_PIP], ini_int[INI_ZOOM]);
    set_pip_sw(ini_int[INI_PIP]);
    setVideoscale(ini_int[INI_ZOOM]);
    set_pip_position(ini_int[INI_PIP_DIRECTION]);
    set_pip_point(get_div_line_x(), get_div_line_y());
}

// Back to the menu from the chooser or the cursor screen.
void bad_screen_close()
{
    sub_win_close(&bad_pixel_group, &bad_pixel_obj);
    ui_group_del(&bad_pixel_btn_group);
    set_key_mode(0);
    bad_cursor_active = 0;
    settings_menu_panels_show(1);
    main_view_status_show(1);
    set_bad_pip_window(0);
    picture_restore();
}

void cursor_send()
{
    float sx = kVideoW / static_cast<float>(sensor_w());
    float sy = kVideoH / static_cast<float>(sensor_h());
    set_bad_pip_point(static_cast<int>(static_cast<float>(bad_x) * sx + 1.0f),
                      static_cast<int>(static_cast<float>(bad_y) * sy + 1.0f));
    jl_manual_bad_pixel_calibration(bad_x, bad_y);
}

void mark_pixel()
{
    bool ok = bad_ok() >= 0;
    temp_text_display_pos(string_res[ok ? kStringPassed : kStringFailed], 0, 0, kMarkResultMs, nullptr);
    bad_pixel_state = ok ? 1 : 0;
}

void manual_leave()
{
    bad_screen_close();
    set_div_color_preview_flag(0);
    g_bad_page_state = 0;
    bad_manual_mode = 0;
    if (ini_int[INI_IMU] == 1)
        imu_view_create();
}

void auto_report(lv_timer_t *t)
{
    lv_timer_del(t);
    bad_wait_timer = nullptr;
    temp_text_display(string_res[bad_pixel_state == 1 ? kStringPassed : kStringFailed], kAutoResultMs, nullptr);
    set_key_mode(0);
    bad_cursor_active = 0;
    settings_menu_panels_show(1);
    main_view_status_show(1);
}

// Polls the worker's flag once a second; the full-screen text stays until it has ended, and the
// result follows a second later.
void auto_wait_tick(lv_timer_t *t)
{
    if (bad_wait_ended) {
        auto_report(t);
        return;
    }
    set_auto_shutter_count(0);
    if (bad_pixel_thread_done == 1) {
        full_screen_text_del();
        bad_wait_ended = true;
    }
}

} // namespace

int settings_idle_count_reset()
{
    if (!bad_cursor_active)
        return 0;
    bad_key_count = 0;
    return 0;
}

int bad_cursor_x()
{
    return bad_x;
}

int bad_cursor_y()
{
    return bad_y;
}

void bad_cursor_step(int direction)
{
    int step = bad_key_count > kFastAfter ? kFastStep : kSlowStep;
    int x = bad_x, y = bad_y;
    switch (direction) {
    case 0: y += step; break;
    case 1: y -= step; break;
    case 2: x += step; break;
    case 3: x -= step; break;
    default: break;
    }
    // The last pixel is width - 1: the core refuses one past it.
    x = x < 0 ? 0 : x > sensor_w() - 1 ? sensor_w() - 1 : x;
    y = y < 0 ? 0 : y > sensor_h() - 1 ? sensor_h() - 1 : y;
    bad_x = static_cast<int16_t>(x);
    bad_y = static_cast<int16_t>(y);
}

// ---------------------------------------------------------------- chooser buttons

void bad_pixel_yes_event_handler(lv_event_t *e)
{
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    if (bad_wait_timer || bad_pixel_thread_done == 0)
        return; // one scan at a time
    bad_pixel_thread_done = 0;
    if (createThreadSimple(1, 1, 0, bad_pixel_thread, nullptr) != 0) {
        M_LOGE("bad_pixel_thread not started");
        bad_pixel_state = 0;
        bad_pixel_thread_done = 1;
    }
    sub_win_close(&bad_pixel_group, &bad_pixel_obj);
    ui_group_del(&bad_pixel_btn_group);
    progress_popup_show(string_res[kStringRunning], calibration_time(kAutoPopupMs), bad_pixel_calibration_anim_callback);
}

void bad_pixel_close_event_handler(lv_event_t *e)
{
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    if (ini_int[INI_IMU] == 1)
        imu_event_close();
    sub_win_close(&bad_pixel_group, &bad_pixel_obj);
    ui_group_del(&bad_pixel_btn_group);
    set_key_mode(0);
    bad_cursor_active = 0;
    settings_menu_panels_show(1);
    set_bad_pip_window(1);
    set_pip_sw(1);
    setVideoscale(1);
    bad_manual_mode = 1;
    bad_pixel_calibration_event(0);
}

// ---------------------------------------------------------------- automatic calibration

void *bad_pixel_thread(void *)
{
    bad_pixel_state = 0;
    bad_pixel_thread_done = 0;
    set_auto_shutter_pause(1);
    if (jl_auto_bad_pixel_calibration() >= 0) {
        bad_pixel_state = 1;
        M_LOGI(" bad_pixel_state ok......");
    } else {
        bad_pixel_state = 0;
        M_LOGI(" bad_pixel_state ng......");
    }
    set_pip_sw(ini_int[INI_PIP]);
    set_pip_position(ini_int[INI_PIP_DIRECTION]);
    set_pip_point(get_div_line_x(), get_div_line_y());
    hotspot_sw_async(ini_int[INI_HOSTPOT]);
    bad_pixel_thread_done = 1;
    set_auto_shutter_pause(0);
    return nullptr;
}

void bad_pixel_calibration_anim_callback(lv_anim_t *a)
{
    lv_obj_del(static_cast<lv_obj_t *>(a->user_data));
    ui_keypad_enable(true);
    full_screen_text_show(string_res[kStringRunning]);
    bad_wait_ended = false;
    if (!bad_wait_timer)
        bad_wait_timer = lv_timer_create(auto_wait_tick, kWaitTickMs, nullptr);
    auto_wait_tick(bad_wait_timer);
}

// ---------------------------------------------------------------- manual calibration

void bad_pixel_calibration_event(int type)
{
    if (type != 0 || bad_pixel_obj)
        return;
    g_bad_page_state = 1;
    settings_menu_panels_show(0);
    set_div_color_preview_flag(1);
    bad_pixel_group = settings_key_group_create();
    bad_pixel_obj = settings_clear_root(bad_pixel_group, bad_pixel_main_event_handler);
    if (ini_int[INI_HOSTPOT] == 1)
        jl_set_HotSpot(0);
    if (ini_int[INI_ZOOM] > 1)
        setVideoscale(1);
    set_pip_sw(1);
    bad_x = static_cast<int16_t>(sensor_w() / 2);
    bad_y = static_cast<int16_t>(sensor_h() / 2);
    set_bad_calibration_mode();
    usleep(kCoreModeSettleUs);
    M_LOGI("bad_x:%d,bad_y:%d", bad_x, bad_y);
    jl_manual_bad_pixel_calibration(bad_x, bad_y);
    set_pip_position(1);
    set_pip_point(0, 0);
    bad_cursor_active = 1;
    createThreadSimple(1, 1, 0, m_set_dis_continua_key_thread, nullptr);
}

void bad_pixel_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("key %u", lv_event_get_key(e));
    uint32_t key = lv_event_get_key(e);
    if (bad_manual_mode != 1) {
        if (m_close_key(key)) {
            bad_screen_close();
            jl_set_HotSpot(ini_int[INI_HOSTPOT]);
        } else {
            m_key_to_focus(e, bad_pixel_btn_group, 1);
        }
        return;
    }
    bad_key_count++;
    if (m_close_key(key)) {
        manual_leave();
        return;
    }
    if (key == EVDEV_KEY_MENU) {
        mark_pixel();
        return;
    }
    // By key: the cursor step direction; other keys only resend the cursor.
    struct key_step {
        uint32_t key;
        int direction;
    };
    static constexpr key_step kSteps[] = {
        {LV_KEY_UP, 1}, {LV_KEY_DOWN, 0}, {LV_KEY_RIGHT, 2}, {LV_KEY_LEFT, 3}};
    for (const key_step &s : kSteps)
        if (s.key == key)
            bad_cursor_step(s.direction);
    cursor_send();
}
