// Main screen: the key dispatch over its three states (normal, picture frozen, display in
// standby), and the small state the key actions share.
#include <unistd.h>

#include "hal/evdev.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "sensor/m_recorder.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/main_view_parts.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

// The actions of the LEFT and RIGHT keys and the settings and reticle screens they open.
int photo_event();
void main_view_show_toast(int type, const char *text);
void shutter_display();
void bc_custom_dis();

namespace {

constexpr const char *kLaserFlagFile = "/cfg/laser_is_flag";
constexpr int kFreezeIconSize = 128;
constexpr int kFreezeIconX = 300;
constexpr int kFreezeIconFromBottom = 280;
// List ids of the settings dispatch that the keys step.
constexpr int kListZoom = 21;
constexpr int kListBrightness = 3;
constexpr int kListPalette = 16;
constexpr int kListPip = 15;
constexpr int kStepUp = 2;

// Key state; main thread only.
int freeze_mode_enable = 0;
// Starts at 1, so the menu key opens the settings at once; at 0, main_view_menu_open first asks
// the recorder whether it has stopped.
int recoder_video_open_list_onoff = 1;
int laser_flag = 0;

bool laser_flag_file_exists()
{
    return access(m_path(kLaserFlagFile).c_str(), F_OK) == 0;
}

void key_zoom()
{
    set_ir_function(kListZoom, kStepUp, 0);
}

// Steps the brightness when there is neither a range finder nor its flag file, otherwise controls
// ranging. With INI_LASER_RANGING at 1 each press sends type 1, another measurement. With it at 2,
// a press at tick count 0 sends 1 and starts scanning, and a press after the first 1.8 s tick
// sends 3 and closes the panel.
void key_down()
{
    if (!get_is_laser_rang_module() && !laser_flag_file_exists()) {
        set_ir_function(kListBrightness, kStepUp, 0);
        return;
    }
    int shown_ticks = get_laser_rang_display_time();
    M_LOGI("ini_int[INI_LASER_RANGING]=%d g_laser_rang_display_time %d", ini_int[INI_LASER_RANGING], shown_ticks);
    laser_rang_ctrl(ini_int[INI_LASER_RANGING] == 1 || shown_ticks == 0 ? 1 : 3);
}

void key_right()
{
    // Type 4 comes first because set_laser_rang_box_hid_state changes the frame only while the
    // ranging panel is closed; its 0 then hides the frame before the ballistic screen opens.
    if (ini_fixed_int[INI_BC_SW]) {
        laser_rang_ctrl(4);
        set_laser_rang_box_hid_state(0);
        bc_custom_dis();
        return;
    }
    set_ir_function(kListPalette, kStepUp, 0);
}

void key_left()
{
    photo_event();
}

void key_pip()
{
    set_ir_function(kListPip, kStepUp, 0);
}

void key_reticle_group()
{
    // Only the low byte of the setting names the group; the ranging label prints the same byte as
    // a character.
    set_div_line_group_sw(static_cast<unsigned>(ini_int[INI_DIV_GROUP_CFG_NUM] & 0xff));
}

void key_record()
{
    if (ini_int[INI_WIFI] == 1 || ini_int[INI_WIFI] == 2)
        main_view_show_toast(3, string_res[182]);
    else
        recorder_event();
}

// One row of the key table. The handler runs the first row whose key matches and ignores a key
// without a row, so each key needs just one row.
struct key_action {
    uint32_t key;
    void (*run)();
};

// The normal state: one action per key.
constexpr key_action kNormalKeys[] = {
    {EVDEV_KEY_UP, key_zoom},
    {EVDEV_KEY_DOWN, key_down},
    {EVDEV_KEY_RIGHT, key_right},
    {EVDEV_KEY_LEFT, key_left},
    {EVDEV_KEY_MENU, main_view_osd_toggle},
    {EVDEV_KEY_POWER_LONG, shutdown_event_Q},
    {EVDEV_KEY_UP_LONG, key_pip},
    {EVDEV_KEY_DOWN_LONG, key_reticle_group},
    {EVDEV_KEY_LEFT_LONG, key_record},
    {EVDEV_KEY_RIGHT_LONG, shutter_display},
    {EVDEV_KEY_MENU_LONG, main_view_menu_open},
};

// freeze_mode_enable decides what a short POWER press toggles: the frozen picture or the display's
// standby. Both callers run it before they test those states, otherwise POWER could not end them.
void power_short()
{
    if (freeze_mode_enable)
        main_view_freeze_toggle(&main_view_freeze_state);
    else
        screen_standby_toggle(&standby_state);
}

// While frozen only the photo and the shutdown dialog remain.
void frozen_key(uint32_t key, uint32_t photo_key, uint32_t toast_key)
{
    if (key == photo_key)
        photo_event();
    else if (key == toast_key)
        main_view_show_toast(3, "");
    else if (key == EVDEV_KEY_POWER_LONG)
        shutdown_event_Q();
}

} // namespace

// The order of the tests sets the priority: open settings or the closing logo swallow every key,
// then POWER acts, then the frozen state, then standby, and only then the table. POWER has no row
// in the table, so a press that ends a state does nothing more further down.
void main_view_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    if (get_settings_init_state() || get_close_app_logo_flag())
        return;
    M_LOGI("%s:key %d", __func__, key);
    if (key == EVDEV_KEY_POWER)
        power_short();
    if (main_view_freeze_state) {
        frozen_key(key, EVDEV_KEY_LEFT, EVDEV_KEY_LEFT_LONG);
        return;
    }
    if (standby_state)
        return;
    for (const auto &k : kNormalKeys) {
        if (k.key == key) {
            k.run();
            return;
        }
    }
}

// Returns 1 when the key may go on to its usual handling and 0 when the frozen or standby state
// has used it up. Both states are read after POWER has acted, so the press that unfreezes the
// picture already gets the answer of the new state.
int main_view_key_predispatch(int key)
{
    if (key == EVDEV_KEY_POWER)
        power_short();
    if (main_view_freeze_state) {
        // Here the photo and the toast are on UP and long UP, while the event handler above has
        // them on LEFT and long LEFT.
        frozen_key(static_cast<uint32_t>(key), EVDEV_KEY_UP, EVDEV_KEY_UP_LONG);
        return 0;
    }
    return standby_state ? 0 : 1;
}

void main_view_osd_toggle()
{
    if (!main_view_status_obj)
        return;
    // The second argument of ui_obj_set_hidden works as a show flag, whatever its name says: with
    // osd_hidden at 1 the call passes 1, the objects appear and osd_hidden becomes 0.
    int show = mv::osd_hidden;
    ui_obj_set_hidden(main_view_status_obj, show);
    ui_obj_set_hidden(mv::ui.time_label, show);
    mv::osd_hidden = !show;
}

void main_view_status_show(int show)
{
    ui_obj_set_hidden(main_view_status_obj, show);
}

// Flips the caller's flag and brings the sensor picture, the shared freeze state and the icon into
// line with it. A null pointer changes nothing.
void main_view_freeze_toggle(int *state)
{
    if (!state)
        return;
    if (*state) {
        *state = 0;
        jl_set_frame_static(0);
        set_p_freeze_state(0);
        // The next freeze builds its icon only if this pointer is null again, so the deletion gets
        // its address.
        ui_obj_del_safe(&mv::ui.freeze_icon_obj);
        return;
    }
    *state = 1;
    set_p_freeze_state(1);
    jl_set_frame_static(1);
    // The picture is already frozen at this point; without a main screen, or with an icon still
    // there, only the icon is left out.
    if (!main_view_obj || mv::ui.freeze_icon_obj)
        return;
    lv_disp_t *d = lv_disp_get_default();
    mv::ui.freeze_icon_obj = lv_obj_create(main_view_obj);
    // The vertical position counts from the bottom edge: on a display 720 lines high it is 720 -
    // 280 = 440.
    box_create_at(mv::ui.freeze_icon_obj, 0x000000, kFreezeIconSize, kFreezeIconSize, kFreezeIconX,
                  lv_disp_get_ver_res(d) - kFreezeIconFromBottom);
    lv_obj_set_style_border_color(mv::ui.freeze_icon_obj, lv_color_hex(0), 0);
    lv_obj_set_style_bg_opa(mv::ui.freeze_icon_obj, LV_OPA_TRANSP, 0);
    // Recoloured white: on a dark backing of its own, seen over any scene.
    lv_obj_t *icon = mv::backed_img(mv::ui.freeze_icon_obj, mv::R_P_FREEZE, LV_ALIGN_CENTER, 0, 0);
    set_image_color_kind(icon, 4);
}

void set_freeze_mode_enable(int on)
{
    freeze_mode_enable = on;
}

void main_view_menu_open()
{
    if (recoder_video_open_list_onoff) {
        settings_start();
        return;
    }
    // With the flag at 0 the settings open only once the recorder reports stop state 1, and the
    // ranging panel is closed before them. In any other recorder state the key does nothing.
    if (m_recorder_get_stop_state() == 1) {
        laser_rang_ctrl(4);
        settings_start();
    }
}

void set_recoder_video_open_list_onoff(int onoff)
{
    M_LOGI("%s: onoff %d", __func__, onoff);
    recoder_video_open_list_onoff = onoff;
}

int get_recoder_video_open_list_onoff()
{
    return recoder_video_open_list_onoff;
}

void set_auto_shutter_pause(int pause)
{
    mv::auto_shutter_pause = pause;
}

void set_div_color_preview_flag(int on)
{
    mv::div_color_preview_flag = on;
}

int get_laser_flag()
{
    return laser_flag;
}

// The focus callback gets every event, whatever its code; only a MENU key press goes on to open
// the settings.
void set_event_handler(lv_event_t *e)
{
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) == LV_EVENT_KEY && lv_event_get_key(e) == EVDEV_KEY_MENU) {
        M_LOGI("%s Clicked", __func__);
        settings_start();
    }
}
