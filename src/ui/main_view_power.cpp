// Main screen: display standby, the shutdown dialog and the power-off sequence that every way
// of switching the device off ends in.
#include <unistd.h>

#include <atomic>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "resource/resource_manager.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "sensor/m_cvbs.h"
#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_seeya_brightness.h"
#include "tool/m_spi_brightness.h"
#include "tool/m_system.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/main_view_parts.h"
#include "ui/ui_builder.h"

namespace {

constexpr int kButtonW = 254;
constexpr int kButtonH = 91;
constexpr int kButtonBorder = 8;
constexpr uint32_t kCancelTextColor = 0x23242B;
constexpr lv_opa_t kBackdropOpa = 76;
// Opaque: the question reads the same over any picture and reticle.
constexpr lv_opa_t kPanelOpa = LV_OPA_COVER;
constexpr lv_opa_t kPoweroffOpa = 127;
constexpr uint32_t kPoweroffDelayMs = 1800;
constexpr unsigned kPoweroffWorkerDelayS = 4;

int shutdown_forced = 0;
// The stop sequence runs once per process: the first of the spinner's end, the 4 s worker and
// the program's stop path takes it.
std::atomic<bool> stop_started{false};
lv_img_dsc_t *poweroff_logo = nullptr;

void *stop_power_thread(void *)
{
    run_shell_cmd("./oem/stop_power.sh");
    return nullptr;
}

void stop_recording_on_main(void *)
{
    if (recorder_state)
        recorder_event(); // it toggles: called with nothing running it would start a recording
}

void timer_pause_on_main(void *)
{
    main_view_timer_pause();
}

// on_main: the LVGL main thread runs it; a worker hands the LVGL steps to the main thread.
int stop_sequence(bool on_main)
{
    // Every step runs whatever the previous one returned: the device powers off regardless.
    if (on_main)
        stop_recording_on_main(nullptr);
    else
        lv_async_call(stop_recording_on_main, nullptr);
    if (get_cvbs_media_state())
        cvbs_media_uninit();
    ini_file_save("/cfg/ini/config.ini");
    createThreadSimple(1, 1, 0, stop_power_thread, nullptr);
    M_LOGI("%s: rmmod /system/lib/modules/8723ds.ko", __func__);
    run_shell_cmd("rmmod /system/lib/modules/8723ds.ko");
    usb_power_monitor_stop();
    if (on_main)
        main_view_timer_pause();
    else
        lv_async_call(timer_pause_on_main, nullptr);
    run_shell_cmd("/etc/init.d/S50usbdevice stop");
    jl_module_stop();
    m_seeya_brightness_off();
    set_IMU_state(0);
    m_spi_unit();
    app_run_mark_stop();
    M_LOGI("%s:poweroff", __func__);
    run_shell_cmd("poweroff");
    return 0;
}

void shutdown_dialog_close()
{
    if (indev_keypad && main_view_group)
        lv_indev_set_group(indev_keypad, main_view_group);
    if (mv::ui.shutdown_group) {
        lv_group_del(mv::ui.shutdown_group);
        mv::ui.shutdown_group = nullptr;
    }
    if (mv::ui.shutdown_key_group) {
        lv_group_del(mv::ui.shutdown_key_group);
        mv::ui.shutdown_key_group = nullptr;
    }
    ui_obj_del_safe(&mv::ui.shutdown_obj);
    M_LOGI("shutdown dialog closed");
}

bool is_confirm_key(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return false;
    uint32_t key = lv_event_get_key(e);
    return key == EVDEV_KEY_MENU || key == EVDEV_KEY_POWER;
}

// A dialog answer: white face, dark on focus, where its highlighted caption and its frame show.
lv_obj_t *dialog_button(lv_obj_t *panel, lv_align_t align, lv_coord_t x, lv_event_cb_t cb, uint32_t text_color,
                        const char *text)
{
    return ui_answer_create(panel, kButtonW, kButtonH, mv::kWhite, kButtonBorder, mv::kConfirmColor, align, x, -20,
                            mv::font(34), text, text_color, cb, nullptr, mv::ui.shutdown_group);
}

// The dialog over whatever screen is active: backdrop, panel, two lines and two buttons.
void shutdown_dialog_build(bool image_buttons)
{
    M_LOGI("%s Clicked", __func__);
    if (mv::ui.shutdown_obj)
        return;
    lv_disp_t *d = lv_disp_get_default();
    int W = lv_disp_get_hor_res(d), H = lv_disp_get_ver_res(d);
    mv::ui.shutdown_group = lv_group_create();
    mv::ui.shutdown_key_group = lv_group_create();
    if (indev_keypad)
        lv_indev_set_group(indev_keypad, mv::ui.shutdown_key_group);

    mv::ui.shutdown_obj = lv_obj_create(lv_scr_act());
    box_create_align(mv::ui.shutdown_obj, 0x000000, W, H, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_style_bg_opa(mv::ui.shutdown_obj, kBackdropOpa, 0);
    lv_obj_add_event_cb(mv::ui.shutdown_obj, shutdown_main_event_handler, LV_EVENT_KEY, nullptr);
    lv_group_add_obj(mv::ui.shutdown_key_group, mv::ui.shutdown_obj);

    lv_obj_t *panel =
        ui_obj_create(mv::ui.shutdown_obj, W / 2 + 80, H / 2 - 60, mv::kPanelColor, kPanelOpa, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_obj_t *line1 =
        ui_label_create(panel, mv::font(34), mv::kWhite, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER, LV_ALIGN_TOP_MID, 0, 30);
    lv_label_set_text(line1, string_res[54]);
    lv_obj_t *line2 =
        ui_label_create(panel, mv::font(34), mv::kWhite, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER, LV_ALIGN_TOP_MID, 0, 100);
    lv_label_set_text(line2, string_res[55]);

    if (image_buttons) {
        ui_imgbtn_create(panel, LV_ALIGN_BOTTOM_LEFT, 16, -20, mv::res(mv::R_BTN_S_01), mv::res(mv::R_BTN_S_02),
                         shutdown_confirm_event_handler, nullptr, mv::ui.shutdown_group);
        ui_imgbtn_create(panel, LV_ALIGN_BOTTOM_RIGHT, -16, -20, mv::res(mv::R_BTN_S_01), mv::res(mv::R_BTN_S_02),
                         shutdown_cancel_event_handler, nullptr, mv::ui.shutdown_group);
        return;
    }
    // The confirm button joins the group first and so holds the focus when the dialog opens.
    dialog_button(panel, LV_ALIGN_BOTTOM_LEFT, 16, shutdown_confirm_event_handler, mv::kConfirmColor, string_res[50]);
    dialog_button(panel, LV_ALIGN_BOTTOM_RIGHT, -16, shutdown_cancel_event_handler, kCancelTextColor, string_res[51]);
}

void close_then_poweroff_if(lv_event_t *e, bool poweroff)
{
    auto *obj = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    if (obj && lv_obj_is_valid(obj))
        lv_obj_del(obj);
    if (poweroff)
        shutdown_off();
    else if (indev_keypad)
        lv_indev_enable(indev_keypad, true);
}

} // namespace

// ---------------------------------------------------------------- standby

int screen_standby_toggle(int *state)
{
    if (!state)
        return -1;
    if (*state == 0) {
        if (recorder_state)
            recorder_event(); // no recording goes on behind a dark display
        run_shell_cmd("i2cset -f -y 1 0x54 0x94 0xd8");
        int rc = run_shell_cmd("i2cset -f -y 1 0x55 0x94 0xd8");
        *state = 1;
        return rc;
    }
    set_auto_shutter_count(0);
    jl_set_shutter_state(1);
    configure_i2c_device();
    set_display_brightness(ini_int[INI_BRIGHTNESS]);
    *state = 0;
    return 0;
}

// ---------------------------------------------------------------- shutdown dialog

void shutdown_event_Q()
{
    shutdown_dialog_build(false);
}

void shutdown_event()
{
    shutdown_dialog_build(true);
}

void shutdown_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    if (key == EVDEV_KEY_POWER) {
        lv_group_send_data(mv::ui.shutdown_group, key);
        return;
    }
    if (key == EVDEV_KEY_POWER_LONG || key == EVDEV_KEY_MENU_LONG) {
        shutdown_dialog_close();
        return;
    }
    m_key_to_focus(e, mv::ui.shutdown_group, 1);
}

void shutdown_confirm_event_handler(lv_event_t *e)
{
    m_set_obj_state_border_text(e);
    if (is_confirm_key(e))
        shutdown_off();
}

void shutdown_cancel_event_handler(lv_event_t *e)
{
    m_set_obj_state_border_text(e);
    if (is_confirm_key(e) && mv::ui.shutdown_obj)
        shutdown_dialog_close();
}

// The close callbacks of the dialog variants: a forced or low-battery close powers off.
void shutdown_forced_close_cb(lv_event_t *e)
{
    close_then_poweroff_if(e, shutdown_forced != 0);
}

void low_bat_close_cb(lv_event_t *e)
{
    close_then_poweroff_if(e, get_low_bat_state() != 0);
}

// ---------------------------------------------------------------- power-off

void shutdown_off()
{
    M_LOGI("%s Clicked", __func__);
    createThreadSimple(1, 1, 0, m_check_poweroff_thread, nullptr);
    // The dialog's groups go with it; the keypad keeps its group, and nothing answers keys now.
    if (mv::ui.shutdown_group) {
        lv_group_del(mv::ui.shutdown_group);
        mv::ui.shutdown_group = nullptr;
    }
    if (mv::ui.shutdown_key_group) {
        lv_group_del(mv::ui.shutdown_key_group);
        mv::ui.shutdown_key_group = nullptr;
    }
    ui_obj_del_safe(&mv::ui.shutdown_obj);
    lv_disp_t *d = lv_disp_get_default();
    mv::ui.shutdown_obj = lv_obj_create(lv_scr_act());
    box_create_align(mv::ui.shutdown_obj, 0x000000, lv_disp_get_hor_res(d), lv_disp_get_ver_res(d), LV_ALIGN_CENTER,
                     0, 0);
    lv_obj_set_style_border_color(mv::ui.shutdown_obj, lv_color_hex(0), 0);
    lv_obj_set_style_bg_opa(mv::ui.shutdown_obj, kPoweroffOpa, 0);
    lv_obj_t *spinner = ui_spinner_create(mv::ui.shutdown_obj, 1000, 60, 100);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, spinner);
    lv_anim_set_time(&a, kPoweroffDelayMs);
    lv_anim_set_ready_cb(&a, poweroff_ready_cb);
    lv_anim_start(&a);
    if (ini_int[INI_WIFI] >= 1) {
        M_LOGI("wifi_stop.sh wlan0 ");
        run_shell_cmd("/oem/wifi/wifi_stop.sh wlan0");
    }
}

void shutdown_off_force()
{
    shutdown_forced = 1;
    shutdown_off();
}

void shutdown_forced_clear()
{
    shutdown_forced = 0;
}

void *m_check_poweroff_thread(void *)
{
    sleep(kPoweroffWorkerDelayS);
    M_LOGI("%s:all_module_stop", __func__);
    if (!stop_started.exchange(true))
        stop_sequence(false);
    return nullptr;
}

void poweroff_ready_cb(lv_anim_t *)
{
    M_LOGI("%s:all_module_stop", __func__);
    all_module_stop();
}

int all_module_stop()
{
    if (stop_started.exchange(true)) {
        // The 4 s worker handed the recording's end to the main loop, which may have ended before
        // running it (on the host the poweroff ends the loop): end it here, on the main thread.
        stop_recording_on_main(nullptr);
        M_LOGI("%s: already stopping", __func__);
        return 0;
    }
    return stop_sequence(true);
}

void main_view_timer_pause()
{
    if (!mv::ui.timer)
        return;
    M_LOGI("%s:lv_timer_pause(main_view_timer)", __func__);
    lv_timer_pause(mv::ui.timer);
}

void display_poweroff_logo(lv_obj_t *parent)
{
    const char *path = "/cfg/logo/logo_app_close.jpg";
    M_LOGI("%s:%s", __func__, path);
    image_free(&poweroff_logo);
    poweroff_logo = load_image_jpg(path);
    if (poweroff_logo)
        ui_img_create(parent, poweroff_logo, LV_ALIGN_CENTER, 0, 0);
}
