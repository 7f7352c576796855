// Main screen: the laser range finder's start-up check, its ranging frame and panel, the two
// timers that measure and close the panel, the ranging control of the DOWN key and the remote
// ranging request.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "display/lv_port.h"
#include "tool/m_laser_rang.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "ui/common.h"
#include "ui/f_div_ballistic.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/main_view_parts.h"
#include "ui/main_view_sensors.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

namespace {

constexpr const char *kLaserFlagFile = "/cfg/laser_is_flag";
constexpr const char *kTargetBase = "/oem/qox_res/ui_Q/icon_laser_target";
// In scan mode this is the time from one measurement to the next; in single mode it is the delay
// before the first one.
constexpr uint32_t kDataPeriodMs = 468;
constexpr uint32_t kDisplayPeriodMs = 1800;
constexpr int kSingleModeTicks = 6; // hidden on the tick after the sixth
constexpr useconds_t kPowerUpUs = 100 * 1000;
constexpr useconds_t kRetryUs = 300 * 1000;
constexpr useconds_t kFailPauseUs = 100 * 1000;
constexpr int kConnectTries = 2;
// Wide enough for "Single mode" whole in the 40 px font.
constexpr int kPanelW = 240, kPanelH = 160, kPanelY = 100;
constexpr int kFrameSize = 136;
constexpr int kLabelFont = 40;
// The raw range is in tenths of a metre, so multiplying it by this factor gives tenths of a foot.
constexpr double kFeetPerMetre = 3.2808399;
constexpr int kStateString[] = {105, 107};
constexpr uint32_t kStatePopupMs = 2000;
constexpr int kTextMax = 32;

struct mode_text {
    const char *en;
    const char *ru;
};
constexpr mode_text kSingleText = {"Single mode", "Одиночн."};
constexpr mode_text kScanText = {"Scan mode ", "Сканир."};
constexpr const char *kNoRange = "......";

// Display state; main thread only.
struct laser_display {
    lv_obj_t *obj = nullptr;
    lv_obj_t *mode_label = nullptr;
    lv_obj_t *val_label = nullptr;
    lv_obj_t *rect_box = nullptr;
    lv_timer_t *get_data_timer = nullptr;
    lv_timer_t *display_timer = nullptr;
};
laser_display lr;
int g_laser_rang_display = 0;
// Counts ticks of the display timer, not milliseconds. Zero means the panel is closed or has been
// open for less than one tick, and both DOWN and dis_start_run use that to choose between starting
// and closing a scan.
int g_laser_rang_display_time = 0;
int rang_state = 0;
// The last good range in tenths of a metre; a failed measurement sets it to 0.
int laser_raw = 0;
int laser_whole = 0;
int laser_tenths = 0;
char laser_rang_text[kTextMax] = "";
int laser_state_request = 0; // nothing sets it: the failure popup stays unused

// The thread that runs LVGL; dis_start from any other thread hands its request over to it.
std::atomic<std::thread::id> lvgl_thread{};

bool on_lvgl_thread()
{
    // Until open_laser_rang has stored an id, the default one equals no running thread, so every
    // caller counts as foreign and its request is queued.
    return lvgl_thread.load() == std::this_thread::get_id();
}

bool russian()
{
    return ini_int[INI_LANG] == 3;
}

const char *mode_label_text(int mode)
{
    // Only mode 1 is labelled as single; every other value gets the scan text.
    const mode_text &t = mode == 1 ? kSingleText : kScanText;
    return russian() ? t.ru : t.en;
}

bool laser_flag_file_exists()
{
    return access(m_path(kLaserFlagFile).c_str(), F_OK) == 0;
}

void forget_on_delete(lv_event_t *e)
{
    // The user data is the address of the pointer in lr that holds the object. It is cleared only
    // if it still points to the deleted object, so a newer object in the same slot is kept.
    auto **slot = static_cast<lv_obj_t **>(lv_event_get_user_data(e));
    if (slot && *slot == lv_event_get_target(e))
        *slot = nullptr;
}

void pause_timers()
{
    if (lr.get_data_timer)
        lv_timer_pause(lr.get_data_timer);
    if (lr.display_timer)
        lv_timer_pause(lr.display_timer);
}

// Measures once per period. In single mode the timer pauses itself after the first measurement; in
// scan mode it keeps running until pause_timers stops it.
void laser_rang_get_data_cb(lv_timer_t *timer)
{
    laser_rang_single_one();
    if (ini_int[INI_LASER_RANGING] == 1)
        lv_timer_pause(timer);
}

void laser_rang_display_time_handler(lv_timer_t *)
{
    g_laser_rang_display_time++;
    // Each start sets the count to 0 and restarts the 1800 ms period, so in single mode the
    // seventh tick closes the panel 12.6 s after the last press. In scan mode the count just goes
    // on and the panel stays open.
    if (g_laser_rang_display_time > kSingleModeTicks && ini_int[INI_LASER_RANGING] == 1) {
        pause_timers();
        g_laser_rang_display_time = 0;
        display_laser_rang(0);
        M_LOGI("laser_rang_display_time_handler pause!!!");
    }
}

lv_obj_t *panel_label(lv_obj_t *parent, lv_align_t align)
{
    // The readout lies over the live picture: on its dark face it reads over a white scene too.
    return mv::backed(ui_label_create(parent, mv::font(kLabelFont), mv::kWhite, LV_TEXT_ALIGN_AUTO, LV_OPA_COVER,
                                      align, 0, 0));
}

void place_rect_box()
{
    int zoom = ini_int[INI_ZOOM];
    int x = ini_fixed_int[INI_RANGING_X_FIXED];
    int y = ini_fixed_int[INI_RANGING_Y_FIXED];
    // From zoom 2 on, the distance between the ranging point and the reticle grows with the
    // picture: a fixed x of 30 and a reticle x of 10 at zoom 4 give (30 - 10) * 4 = 80 pixels from
    // the centre. Below that the fixed offsets apply unchanged. The product has to fit in 16 bits.
    if (zoom >= 2) {
        x = static_cast<int16_t>((x - div_ini_get(INI_DIV_X)) * zoom);
        y = static_cast<int16_t>((y - div_ini_get(INI_DIV_Y)) * zoom);
    }
    if (lr.rect_box)
        lv_obj_align(lr.rect_box, LV_ALIGN_CENTER, x, y);
}

void dis_start_on_main(void *arg);

} // namespace

// ---------------------------------------------------------------- start-up check and build

int check_laser_rang_module()
{
    // Returns 1 when the module answers and 0 otherwise. The call blocks: with no answer its
    // sleeps alone add up to 100 + 2 * 300 = 700 ms.
    if (laser_rang_init() < 0) {
        M_LOGE("Open laser_rang usrt NG");
        return 0;
    }
    rang_engpio_check(1);
    usleep(kPowerUpUs);
    for (int i = 0; i < kConnectTries; i++) {
        if (rang_checkConnect() == 0) {
            M_LOGI("Open laser_rang module OK");
            rang_engpio_check(0);
            return 1;
        }
        M_LOGE("--->Open laser_rang module NG:%d", i);
        usleep(kRetryUs);
    }
    // Both ways out after the power-up set this back to 0, so the check leaves the module's enable
    // as display_laser_rang(0) expects to find it.
    rang_engpio_check(0);
    return 0;
}

void open_laser_rang(int swBool)
{
    // Whichever thread calls this function becomes the LVGL thread for dis_start, so it must be
    // called from the one that runs LVGL. The id is stored even when there is no main screen yet.
    lvgl_thread = std::this_thread::get_id();
    if (!main_view_obj)
        return;
    // The function may be called again: the delete callbacks null the slots in lr, and only what
    // is missing gets built anew.
    if (!lr.obj) {
        lr.obj = lv_obj_create(main_view_obj);
        box_create_align(lr.obj, mv::kPanelColor, kPanelW, kPanelH, LV_ALIGN_TOP_LEFT, 0, kPanelY);
        lv_obj_set_style_bg_opa(lr.obj, LV_OPA_TRANSP, 0);
        lv_obj_add_event_cb(lr.obj, forget_on_delete, LV_EVENT_DELETE, &lr.obj);
        lr.mode_label = panel_label(lr.obj, LV_ALIGN_TOP_LEFT);
        lv_obj_add_event_cb(lr.mode_label, forget_on_delete, LV_EVENT_DELETE, &lr.mode_label);
        lv_label_set_text(lr.mode_label, mode_label_text(1));
        lr.val_label = panel_label(lr.obj, LV_ALIGN_LEFT_MID);
        lv_obj_add_event_cb(lr.val_label, forget_on_delete, LV_EVENT_DELETE, &lr.val_label);
        lv_label_set_text(lr.val_label, "");
    }
    if (!lr.rect_box) {
        lr.rect_box = lv_obj_create(main_view_obj);
        box_create_align(lr.rect_box, 0x000000, kFrameSize, kFrameSize, LV_ALIGN_CENTER, 0, 0);
        lv_obj_set_style_bg_opa(lr.rect_box, LV_OPA_TRANSP, 0);
        lv_obj_add_event_cb(lr.rect_box, forget_on_delete, LV_EVENT_DELETE, &lr.rect_box);
        mv::img(lr.rect_box, mv::R_LASER_TARGET, LV_ALIGN_CENTER, 0, 0);
    }
    display_laser_rang(0);
    if (!swBool)
        ui_obj_set_hidden(lr.rect_box, 0);
    M_LOGI("INI_RANGING_X_OFFSET %d INI_RANGING_Y_OFFSET %d", ini_int[INI_RANGING_X_OFFSET],
           ini_int[INI_RANGING_Y_OFFSET]);
    if (!lr.get_data_timer) {
        lr.get_data_timer = lv_timer_create(laser_rang_get_data_cb, kDataPeriodMs, nullptr);
        // Both timers are created paused; nothing is measured or counted until laser_rang_ctrl
        // resumes them.
        lv_timer_pause(lr.get_data_timer);
    }
    if (!lr.display_timer) {
        lr.display_timer = lv_timer_create(laser_rang_display_time_handler, kDisplayPeriodMs, nullptr);
        lv_timer_pause(lr.display_timer);
    }
    mv::laser_rang_open = swBool;
    place_rect_box();
}

// A non-zero argument shows the panel and the frame and switches the module on; 0 hides them,
// switches it off and clears the published range. The timers are not touched here, so the code
// that closes the panel pauses them first.
void display_laser_rang(int on)
{
    ui_obj_set_hidden(lr.obj, on);
    ui_obj_set_hidden(lr.rect_box, on);
    if (on) {
        rang_engpio_ctl(1);
        set_laser_out_state(ini_int[INI_LASER_RANGING]);
    } else {
        set_laser_range_dec(0);
        set_laser_range_int(0);
        rang_engpio_ctl(0);
        set_laser_out_state(0);
    }
    g_laser_rang_display = on;
    M_LOGI("g_laser_rang_display %d", on);
}

// The reset after the resume starts a full period, so the measurement comes 468 ms after this call
// instead of at once. The argument is ignored.
void laser_rang_start(int)
{
    if (!lr.get_data_timer)
        return;
    lv_timer_resume(lr.get_data_timer);
    lv_timer_reset(lr.get_data_timer);
    M_LOGI("-=====->lv_timer_reset:laser_rang_get_data_timer");
}

// ---------------------------------------------------------------- one measurement

void laser_range_text(int raw, int units, int lang, char *out, size_t size, int *whole, int *tenths)
{
    *whole = raw / 10;
    *tenths = raw % 10;
    // whole and tenths were set above and stay in metres even when the text is in feet.
    if (units == 0) {
        snprintf(out, size, lang == 3 ? "%d.%dм" : "%d.%dm", *whole, *tenths);
        return;
    }
    // For example, a raw value of 1234 is 123.4 m; times 3.2808399 it is 4048.5, cut to 4048 and
    // printed as 404.8ft.
    int feet = static_cast<int>(raw * kFeetPerMetre);
    snprintf(out, size, "%d.%dft", feet / 10, feet % 10);
}

void laser_rang_single_one()
{
    // The gauge starts from the previous range, so a result without an error that leaves raw alone
    // repeats the last reading.
    int raw = laser_raw;
    rang_state = one_gauge(&raw);
    // A negative state clears the stored and the published range and shows dots. The early return
    // leaves the ballistic label and the aiming spot where the last good measurement put them.
    if (rang_state < 0) {
        laser_raw = 0;
        laser_tenths = 0;
        set_laser_range_dec(0);
        set_laser_range_int(0);
        M_LOGE("rang_state:%d", rang_state);
        if (lr.val_label)
            lv_label_set_text(lr.val_label, kNoRange);
        if (ini_int[INI_LASER_RANGING] == 1)
            usleep(kFailPauseUs);
        return;
    }
    laser_raw = raw;
    laser_range_text(raw, ini_int[INI_LASER_UNITS_TYPE], ini_int[INI_LANG], laser_rang_text, sizeof(laser_rang_text),
                     &laser_whole, &laser_tenths);
    set_laser_range_dec(laser_tenths);
    set_laser_range_int(laser_whole);
    if (lr.val_label)
        lv_label_set_text_fmt(lr.val_label, "%s", laser_rang_text);

    // With the ballistic mode on, the reticle label and the aiming spot follow the range. Group A,
    // configuration 1, a distance of 100 and a raw value of 1234 give "A1-100m--123.40m"; this
    // label and the aiming spot use metres whatever unit the panel shows.
    if (ini_fixed_int[INI_BC_SW]) {
        char text[64];
        snprintf(text, sizeof(text), russian() ? "%c%d-%dм--%0.2fм" : "%c%d-%dm--%0.2fm",
                 static_cast<char>(ini_int[INI_DIV_GROUP_CFG_NUM] & 0xff), ini_int_div_group[INI_DIV_CFG_NUM],
                 div_ini_get(INI_DISTANCE), raw / 10.0);
        set_div_line_label_text(text);
        set_aim_spot_y(static_cast<int>(get_aim_spot_y(raw / 10.0)));
    }
}

void laser_rang_single_one_wrap()
{
    laser_rang_single_one();
}

namespace {

void state_popup_ready(lv_anim_t *a)
{
    lv_obj_t *overlay = static_cast<lv_obj_t *>(a->var);
    if (overlay)
        lv_obj_del(overlay);
    if (indev_keypad)
        lv_indev_enable(indev_keypad, true);
}

} // namespace

void laser_rang_state_display()
{
    if (!lr.val_label)
        return;
    // The cases for -2 and -3 leave the label as it is. State 1 shows a message, -1 the dots, and
    // any other state the text of the last good range.
    switch (rang_state) {
    case -3:
    case -2:
        if (laser_state_request)
            temp_text_display(string_res[kStateString[1]], kStatePopupMs, state_popup_ready);
        break;
    case -1:
        lv_label_set_text(lr.val_label, kNoRange);
        break;
    case 1:
        lv_label_set_text(lr.val_label, string_res[kStateString[0]]);
        break;
    default:
        lv_label_set_text_fmt(lr.val_label, "%s", laser_rang_text);
        break;
    }
}

void set_laser_rang_rect_box_show(int show)
{
    ui_obj_set_hidden(lr.rect_box, show);
}

void laser_target_png_path(int zoom, char *out, size_t size)
{
    // Zoom 4 gives the base name with "_4.png"; below 2 there is no suffix.
    if (zoom < 2)
        snprintf(out, size, "%s.png", kTargetBase);
    else
        snprintf(out, size, "%s_%d.png", kTargetBase, zoom);
}

// ---------------------------------------------------------------- shared setters

int set_laser_rang_box_hid_state(int flag)
{
    // The flag works as show, not hide. While the panel is open the frame belongs to it and stays
    // as it is; the return value tells the caller whether that was so.
    if (!g_laser_rang_display)
        ui_obj_set_hidden(lr.rect_box, flag);
    return g_laser_rang_display;
}

void set_laser_rang_rect_box_x(int x)
{
    if (!mv::laser_rang_open || !lr.rect_box)
        return;
    // The frame is aligned to the centre of its parent, so x is an offset from the middle of the
    // screen, not from its left edge.
    lv_obj_set_x(lr.rect_box, x);
    M_LOGI("x %d", x);
}

void set_laser_rang_rect_box_y(int y)
{
    if (!mv::laser_rang_open || !lr.rect_box)
        return;
    lv_obj_set_y(lr.rect_box, y);
    M_LOGI("y %d", y);
}

int get_is_laser_rang_module()
{
    return mv::is_laser_rang_module;
}

int laser_range_available()
{
    return mv::is_laser_rang_module || laser_flag_file_exists();
}

int get_laser_rang_display_time()
{
    return g_laser_rang_display_time;
}

void set_label_laser_rang_mode(int mode)
{
    if (lr.mode_label)
        lv_label_set_text(lr.mode_label, mode_label_text(mode));
}

// ---------------------------------------------------------------- ranging control

void laser_rang_ctrl(int type)
{
    // Types 1 and 2 start ranging or measure again, 3 closes the panel only in scan mode and 4
    // closes it in any mode. Nothing happens unless the module was found.
    if (mv::is_laser_rang_module != 1) {
        M_LOGI("%s:is_laser_rang_module %d", __func__, mv::is_laser_rang_module.load());
        return;
    }
    if (type == 4 || type == 3) {
        if (type == 3 && ini_int[INI_LASER_RANGING] != 2)
            return;
        // Without the pause a scan would go on measuring behind the hidden panel.
        pause_timers();
        g_laser_rang_display_time = 0;
        display_laser_rang(0);
        return;
    }
    if (type != 1 && type != 2)
        return;
    // A negative battery reading refuses a start before any state has changed. Closing is handled
    // above and does not depend on it.
    if (get_battery_voltage_now(1) < 0)
        return;
    M_LOGI(" type %d ini_int[INI_LASER_RANGING] %d", type, ini_int[INI_LASER_RANGING]);
    M_LOGI("%s:laser_rang_open %d get_ini_intVal(INI_LASER_RANGING) %d g_laser_rang_display %d", __func__,
           mv::laser_rang_open.load(), get_ini_intVal(INI_LASER_RANGING), g_laser_rang_display);
    // Every accepted press starts the count again, so a repeated single measurement keeps the
    // panel open for its full time.
    g_laser_rang_display_time = 0;
    if (lr.display_timer) {
        lv_timer_resume(lr.display_timer);
        lv_timer_reset(lr.display_timer);
    }
    bool running = mv::laser_rang_open && ini_int[INI_LASER_RANGING] != 0;
    if (g_laser_rang_display) {
        if (running) {
            // With the panel already open, single mode measures right here, because its data timer
            // paused itself after the first measurement; scan mode restarts the timer instead.
            if (type == 1 && ini_int[INI_LASER_RANGING] == 1)
                laser_rang_single_one();
            else
                laser_rang_start(1);
        }
    } else {
        int mode = type == 1 ? ini_int[INI_LASER_RANGING] : 2;
        if (lr.mode_label)
            lv_label_set_text(lr.mode_label, mode_label_text(mode));
        // The dots replace the range of the previous session until the first new measurement
        // arrives.
        if (lr.val_label)
            lv_label_set_text(lr.val_label, kNoRange);
        display_laser_rang(1);
        laser_rang_start(1);
    }
    ini_file_save("/cfg/ini/config.ini");
}

namespace {

void dis_start_run(int mode)
{
    if (mode == 0) {
        // Type 3 is ignored outside scan mode, so the other modes close the panel by the same
        // steps directly.
        if (ini_int[INI_LASER_RANGING] == 2) {
            laser_rang_ctrl(3);
        } else {
            pause_timers();
            g_laser_rang_display_time = 0;
            display_laser_rang(0);
        }
    } else {
        // The mode is stored before the control call, which reads it back from ini_int to choose
        // the label and the kind of measurement.
        ini_int[INI_LASER_RANGING] = mode;
        write_ini_res_int(INI_LASER_RANGING);
        // A repeated request for mode 2 works as a switch: at tick count 0 it sends 1 and starts
        // the scan, at 3 ticks it sends 3 and closes it. Mode 1 always sends 1.
        laser_rang_ctrl(mode == 1 || g_laser_rang_display_time == 0 ? 1 : 3);
    }
    M_LOGI("ini_int[INI_LASER_RANGING]=%d g_laser_rang_display_time %d", ini_int[INI_LASER_RANGING],
           g_laser_rang_display_time);
}

void dis_start_on_main(void *arg)
{
    // The mode itself travels inside the pointer value, so there is no memory to keep alive or
    // free.
    dis_start_run(static_cast<int>(reinterpret_cast<intptr_t>(arg)));
}

} // namespace

// Returns the ballistic screen's non-zero state while that is busy, -1 without a range finder and
// 0 once the request is accepted. From another thread 0 means only that it was queued, not that a
// measurement was made.
int dis_start(int mode)
{
    int busy = get_bc_custom_dis_state();
    if (busy)
        return busy;
    // Values out of range are clamped: -5 becomes 0, which closes the panel, and 7 becomes 2,
    // which scans.
    mode = mode < 0 ? 0 : mode > 2 ? 2 : mode;
    if (!laser_range_available())
        return -1;
    // Only the LVGL thread touches the panel and its timers: a network client's request goes
    // to it through LVGL's call queue.
    if (!on_lvgl_thread()) {
        M_LOGI("dis_start %d handed to the main thread", mode);
        lv_async_call(dis_start_on_main, reinterpret_cast<void *>(static_cast<intptr_t>(mode)));
        return 0;
    }
    dis_start_run(mode);
    return 0;
}
