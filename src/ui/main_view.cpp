// Main screen: the boot screen with the user's logo and the loading bar, the boot threads, and
// the main screen built over the live picture when the bar has run out.
#include "ui/main_view.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "resource/resource_manager.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "sensor/m_cvbs.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"
#include "tool/m_system_files.h"
#include "tool/m_thread.h"
#include "tool/m_utf8.h"
#include "tool/m_watchdog.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/main_view_parts.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

// Neighbour services the hand-over calls: the settings, the laser module and the tilt display.
void set_lens_focal_text();
void set_irMode_info_jl(int model, int width, int height);
int check_laser_rang_module();
void open_laser_rang(int module);
void imu_view_create();

namespace {

constexpr const char *kUserLogo = "/cfg/logo_app.jpg";
constexpr const char *kUpdateResult = "/userdata/update_rst.txt";
constexpr const char *kUpdateImage = "/mnt/ums/update.img";
constexpr const char *kUpdateImageCopy = "/userdata/update.img";
constexpr const char *kLaserFlagFile = "/cfg/laser_is_flag";
constexpr uint32_t kBootTimeBaseMs = 2000;
// 2000 * 18 / 10 gives 3600 ms for the bar's run.
constexpr uint32_t kBarTimeMs = kBootTimeBaseMs * 18 / 10;
constexpr int kBarH = 40;
constexpr int kBarY = 350;
constexpr uint32_t kStatusPeriodMs = 500;
constexpr lv_coord_t kStatusRowGap = 12; // between the analogue-output label and the status icons
constexpr unsigned kLogoCheckDelayS = 30;
constexpr unsigned kExtModuleDelayS = 6;
// The most bytes read of the result file; the buffers hold one more for the terminating zero.
constexpr int kUpdateResultMax = 128;
constexpr uint32_t kUpdateResultShowMs = 2000;

// Boot state: the flags are shared with the boot workers.
std::atomic<int> g_close_app_logo_flag{1};
std::atomic<int> g_mini256_shutter_flag{1};
std::atomic<int> update_img_watch{1};
lv_style_t bar_bg_style;
lv_style_t bar_indic_style;
// Set once the two styles have been initialised; a later boot screen then only resets them.
bool bar_styles_ready = false;

void bar_anim_exec(void *bar, int32_t v)
{
    // Runs two ahead of the animation: 0 shows as 2, and from 98 on the bar is already full, as
    // LVGL clamps the value to the bar's range of 100.
    lv_bar_set_value(static_cast<lv_obj_t *>(bar), v + 2, LV_ANIM_OFF);
}

// Set as the animation's ready callback, so it runs when the bar has reached its end: it takes the
// boot screen down and has close_app_logo build the main screen in its place.
void obj_bar_anim_start_callback(lv_anim_t *a)
{
    auto *holder = static_cast<lv_obj_t *>(lv_anim_get_user_data(a));
    if (holder && lv_obj_is_valid(holder))
        lv_obj_del(holder); // the bar goes with it
    mv::ui.bar_loading_obj = nullptr;
    M_LOGI("g_close_app_logo_flag %d", g_close_app_logo_flag.load());
    close_app_logo(1);
}

// Looks every 500 ms for an update image on the card and removes the first one it may touch, then
// ends. While the image is absent or the card is not held by the device it keeps waiting, so the
// thread can live for the whole run.
void *update_img_watcher(void *)
{
    while (update_img_watch) {
        // Removed from the card only while the device holds it: a computer may be writing it.
        if (access(m_path(kUpdateImage).c_str(), F_OK) != 0 || usb_card_not_held()) {
            usleep(500 * 1000);
            continue;
        }
        file_remove_from_card(kUpdateImage);
        // One removal is the whole job: an image put on the card later is left for the next
        // update.
        update_img_watch = 0;
    }
    return nullptr;
}

// A bare, transparent container: the theme's styles are removed, so that its children are placed
// from its very edge and the live picture shows through.
lv_obj_t *plain_child(lv_obj_t *parent, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t *o = lv_obj_create(parent);
    lv_obj_remove_style_all(o);
    lv_obj_set_size(o, w, h);
    lv_obj_set_pos(o, 0, 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_TRANSP, 0);
    lv_obj_set_style_pad_all(o, 0, 0);
    lv_obj_set_style_radius(o, 0, 0);
    lv_obj_set_style_border_width(o, 0, 0);
    // Children may lie outside the container, as the palette name label does at first; a
    // scrollable one would offer to scroll to them.
    lv_obj_clear_flag(o, LV_OBJ_FLAG_SCROLLABLE);
    return o;
}

lv_obj_t *status_box(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *box = lv_obj_create(parent);
    box_create_align(box, mv::kStatusColor, w, h, align, x, y);
    return box;
}

lv_obj_t *value_label(lv_obj_t *parent, int px, lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *label =
        ui_label_create(parent, mv::font(px), mv::kWhite, LV_TEXT_ALIGN_AUTO, LV_OPA_COVER, align, x, y);
    lv_obj_set_style_bg_opa(label, LV_OPA_TRANSP, 0);
    // A new LVGL label shows a default text until it is given its own.
    lv_label_set_text(label, "");
    return label;
}

// Fills the status layer with its icons in their starting pictures and keeps the handles in
// mv::ui. main_view_status_obj must exist by then, so main_view_start_Q creates it first.
void status_bar_build()
{
    mv::objects &u = mv::ui;
    u.icon_state_bg = status_box(main_view_status_obj, 192, 50, LV_ALIGN_TOP_RIGHT, 0, 0);
    u.battery_img = mv::img(u.icon_state_bg, mv::R_BAT_4, LV_ALIGN_RIGHT_MID, -6, 0);
    u.usb_state_img = mv::img(u.icon_state_bg, mv::R_SD_NOR, LV_ALIGN_RIGHT_MID, -86, 0);
    set_image_color_kind(u.usb_state_img, 4);
    u.sd_state_img = mv::img(u.icon_state_bg, mv::R_SD_NOR, LV_ALIGN_LEFT_MID, 106, 0);
    set_image_color_kind(u.sd_state_img, 4);
    u.zoom_img = mv::img(u.icon_state_bg, mv::R_ICON_ZOOM, LV_ALIGN_LEFT_MID, 6, 0);
    set_image_color_kind(u.zoom_img, 4);
    u.zoom_label = value_label(u.icon_state_bg, 34, LV_ALIGN_LEFT_MID, 56, 0);

    u.record_img = mv::img(main_view_status_obj, mv::R_RECORD_NOR, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_set_pos(u.record_img, 861, 128);
    u.wifi_img = mv::backed_img(main_view_status_obj, mv::R_WIFI_AP, LV_ALIGN_BOTTOM_MID, 160, -16);
    set_wifi_icon(0);
    u.scene_img = mv::backed_img(main_view_status_obj, mv::R_SCENE_STANDARD, LV_ALIGN_BOTTOM_MID, 228, -16);
    set_scene_mode_icon(ini_int[INI_SCENE_MODE]);

    u.shutter_box = status_box(main_view_status_obj, 92, 48, LV_ALIGN_BOTTOM_MID, 327, -16);
    u.shutter_img = mv::img(u.shutter_box, mv::R_SHUTTER_ON, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    u.shutter_label = value_label(u.shutter_box, 34, LV_ALIGN_BOTTOM_LEFT, 51, 0);

    u.auto_poweroff_box = status_box(main_view_status_obj, 91, 48, LV_ALIGN_BOTTOM_MID, 434, -16);
    u.auto_poweroff_img = mv::img(u.auto_poweroff_box, mv::R_APO_ON, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    set_image_color_kind(u.auto_poweroff_img, 4);
    u.auto_poweroff_label = value_label(u.auto_poweroff_box, 34, LV_ALIGN_BOTTOM_LEFT, 51, 0);

    // Off screen until the palette popup moves it in.
    u.palette_name_label = mv::dark_label(main_view_status_obj, LV_ALIGN_BOTTOM_LEFT, -200, 200);
    lv_obj_set_style_bg_opa(u.palette_name_label, LV_OPA_TRANSP, 0);
}

} // namespace

// The root of the main screen; null before it is built and after main_view_close, which is how the
// setters below tell that there is nothing to change.
lv_obj_t *main_view_obj = nullptr;
lv_obj_t *main_view_status_obj = nullptr;
lv_group_t *main_view_group = nullptr;
int recorder_state = 0;
int standby_state = 0;
int main_view_freeze_state = 0;

// The handles of the screen's widgets. main_view_close resets them together, so a null handle
// means that the widget does not exist.
mv::objects mv::ui;
int mv::osd_hidden = 0;
int mv::auto_shutter_pause = 0;
int mv::div_color_preview_flag = 0;
// Written by the worker m_check_extModule_thread and read on other threads, hence atomic.
std::atomic<int> mv::is_laser_rang_module{0};
std::atomic<int> mv::laser_rang_open{0};

const lv_font_t *mv::font(int px)
{
    return ui_font_get(px);
}

lv_obj_t *mv::dark_label(lv_obj_t *parent, lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *label = backed(ui_label_create(parent, font(36), kWhite, LV_TEXT_ALIGN_AUTO, LV_OPA_COVER, align, x, y));
    lv_label_set_text(label, "");
    return label;
}

// ---------------------------------------------------------------- boot screen

int main_view_bar_loading()
{
    // Returns 0 with the bar running, whose end opens the main screen, or -1 when the bar could
    // not be created and the main screen was opened directly.
    watchdog_open();
    createThreadSimple(1, 1, 0, m_check_extModule_thread, nullptr);
    createThreadSimple(1, 1, 0, m_check_logo_thread, nullptr);
    get_irModel_param();

    lv_disp_t *d = lv_disp_get_default();
    int W = lv_disp_get_hor_res(d), H = lv_disp_get_ver_res(d);
    mv::ui.bar_loading_obj = lv_obj_create(lv_scr_act());
    // Black and opaque: the white bar must not lie over a white scene.
    box_create_align(mv::ui.bar_loading_obj, 0x000000, W, H, LV_ALIGN_CENTER, 0, 0);
    // A logo kept from an earlier call is freed before its pointer is overwritten. When the new
    // one does not load, the bar runs on plain black.
    image_free(&mv::ui.logo);
    mv::ui.logo = load_image_jpg(kUserLogo);
    if (mv::ui.logo)
        ui_img_create(mv::ui.bar_loading_obj, mv::ui.logo, LV_ALIGN_CENTER, 0, 0);

    // Initialising a style that already holds properties would lose their memory, so that happens
    // once; the resets below free the old properties on every call.
    if (!bar_styles_ready) {
        lv_style_init(&bar_bg_style);
        lv_style_init(&bar_indic_style);
        bar_styles_ready = true;
    }
    lv_style_reset(&bar_bg_style);
    lv_style_set_border_color(&bar_bg_style, lv_color_hex(0xffffff));
    lv_style_set_border_width(&bar_bg_style, 2);
    // Padding on both sides leaves the indicator 40 - 2 * 10 = 20 px of the bar's height.
    lv_style_set_pad_all(&bar_bg_style, 10);
    lv_style_set_radius(&bar_bg_style, 6);
    lv_style_reset(&bar_indic_style);
    lv_style_set_bg_opa(&bar_indic_style, LV_OPA_COVER);
    lv_style_set_bg_color(&bar_indic_style, lv_color_hex(0xffffff));
    lv_style_set_radius(&bar_indic_style, 4);

    lv_obj_t *bar = lv_bar_create(mv::ui.bar_loading_obj);
    if (!bar) {
        // Without a bar nothing would ever hand over: go to the main screen at once.
        M_LOGE("loading bar cannot be created: main screen now");
        // The black cover goes before the main screen is built, in the same order as when the bar
        // ends normally.
        ui_obj_del_safe(&mv::ui.bar_loading_obj);
        close_app_logo(1);
        return -1;
    }
    lv_obj_remove_style_all(bar);
    lv_obj_add_style(bar, &bar_bg_style, 0);
    lv_obj_add_style(bar, &bar_indic_style, LV_PART_INDICATOR);
    // On a display 1280 px wide this makes 640 + 140 = 780 px.
    lv_obj_set_size(bar, W / 2 + 140, kBarH);
    lv_obj_align(bar, LV_ALIGN_CENTER, 0, kBarY);

    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, bar);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_time(&a, kBarTimeMs);
    lv_anim_set_repeat_count(&a, 1);
    lv_anim_set_exec_cb(&a, bar_anim_exec);
    // The callback gets the full-screen holder rather than the bar, so that one deletion removes
    // background, logo and bar.
    lv_anim_set_user_data(&a, mv::ui.bar_loading_obj);
    lv_anim_set_ready_cb(&a, obj_bar_anim_start_callback);
    lv_anim_start(&a);
    return 0;
}

// Returns 1 from start-up until close_app_logo(1) has built the main screen, then 0.
int get_close_app_logo_flag()
{
    return g_close_app_logo_flag;
}

// Command 1 hands over from the boot screen to the main screen, 0 only clears the shutter flag,
// and any other value does nothing. The hand-over creates LVGL objects, so it belongs on the
// thread that runs LVGL.
void close_app_logo(int cmd)
{
    if (cmd == 0) {
        g_mini256_shutter_flag = 0;
        return;
    }
    if (cmd != 1)
        return;
    wifi_name_update();
    // Creates the root, the status layer and the key group, so it comes before the steps that add
    // to the screen.
    main_view_start_Q();
    aim_spot_img_create();
    ballistic_init();
    set_lens_focal_text();
    // Cleared in memory only; this function does not write it to the configuration file.
    ini_fixed_int[INI_BC_DROP] = 0;
    open_laser_rang(mv::is_laser_rang_module);
    init_setting_parameter();
    is_updateimg_state();
    load_logo_image();
    if (ini_fixed_int[INI_BC_SW] == 1) {
        set_div_line_placement_mode(1);
        set_aim_spot_y_temp(0);
    } else {
        set_div_line_placement_mode(0);
    }
    if (ini_int[INI_IMU])
        imu_view_create();
    g_mini256_shutter_flag = 0;
    // Cleared after the screen has been built, so whoever reads 0 from get_close_app_logo_flag
    // finds the main screen in place.
    g_close_app_logo_flag = 0;
    toggle_center_color_sw();
}

// Derives the model number from the mode and the picture width, passes it on with the size and
// returns it. Mode 2 gives 1 for a width of 384, 3 for 640 and 0 for any other; mode 1 gives 0;
// every other mode gives 1. Width and height start at 0, so in mode 2 a size that was not filled
// in ends as model 0.
int get_irModel_param()
{
    int mode = get_ir_mode();
    uint16_t w = 0, h = 0;
    get_pixels(&w, &h);
    int model = 1;
    if (mode == 2)
        model = w == 384 ? 1 : w == 640 ? 3 : 0;
    else if (mode == 1)
        model = 0;
    M_LOGI("self_model:%d pixel_w:%d pixel_h:%d", model, w, h);
    set_irMode_info_jl(model, w, h);
    return model;
}

// Despite its name it works on the shutter: 30 s after the boot it sets shutter state 1, if the
// shutter setting is 2 and the automatic shutter is not paused.
void *m_check_logo_thread(void *)
{
    M_LOGI("in");
    sleep(kLogoCheckDelayS);
    M_LOGI("out");
    // Both values are read after the wait, so a change made during the first 30 s counts.
    if (ini_int[INI_SHUTTER] == 2 && !mv::auto_shutter_pause)
        jl_set_shutter_state(1);
    return nullptr;
}

// Looks for the ranging module 6 s after the boot, publishes the answer to the other threads and
// makes the flag file match it: present when a module was found, absent when not.
void *m_check_extModule_thread(void *)
{
    M_LOGI("in");
    sleep(kExtModuleDelayS);
    M_LOGI("get");
    int found = check_laser_rang_module();
    mv::is_laser_rang_module = found;
    mv::laser_rang_open = found;
    bool flag = access(m_path(kLaserFlagFile).c_str(), F_OK) == 0;
    // The file is touched or removed only when it disagrees with the answer, so a boot with
    // unchanged hardware writes nothing. The sync brings a change to storage at once, before the
    // power can go.
    if (found && !flag) {
        run_shell_cmd("touch /cfg/laser_is_flag");
        run_shell_cmd("sync");
    } else if (!found && flag) {
        run_shell_cmd("rm /cfg/laser_is_flag");
        run_shell_cmd("sync");
    }
    M_LOGI("is_laser_rang_module:%d laser_rang_open %d", mv::is_laser_rang_module.load(), mv::laser_rang_open.load());
    return nullptr;
}

namespace {

// The update engine's result as text for the screen: whole UTF-8 characters only (a character
// the 128-byte read cut at its end is left out, a byte that starts none shown as '?'), control
// characters but the line end left out.
// out holds at least as many bytes as raw.
void update_result_text(const char *raw, char *out)
{
    size_t len = strlen(raw);
    // A character the read cut at its end: its lead byte says more bytes than are there.
    for (size_t back = 1; back <= 3 && back <= len; back++) {
        const auto c = static_cast<unsigned char>(raw[len - back]);
        // A continuation byte: step further back to find the lead byte it belongs to.
        if ((c & 0xC0) == 0x80)
            continue;
        // The length the lead byte announces, compared with the bytes from it to the end. A text
        // ending in E4 BD finds E4 at back 2 with need 3, so both bytes are cut; E4 BD A0 finds it
        // at back 3 and stays whole.
        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (need > back)
            len -= back;
        break;
    }
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        uint32_t cp = 0;
        int n = m_utf8_char(reinterpret_cast<const unsigned char *>(raw) + i, &cp);
        // Zero means that no character starts here. The second test keeps a character from
        // reaching past the shortened length.
        if (n == 0 || i + static_cast<size_t>(n) > len) {
            out[o++] = '?';
            // Moves on by a single byte, so a valid character right after a bad byte is still
            // found; two bad bytes give two question marks.
            i++;
            continue;
        }
        // Drops the codes below 0x20 except the line feed, then 0x7f and 0x80 to 0x9f: a line
        // ending in CR LF keeps just its LF, and a tab disappears.
        if (cp == '\n' || (cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0))) {
            memcpy(out + o, raw + i, static_cast<size_t>(n));
            o += static_cast<size_t>(n);
        }
        i += static_cast<size_t>(n);
    }
    // Each round writes at most as many bytes as it consumes, so the text and its zero fit a
    // buffer of the raw text's size.
    out[o] = '\0';
}

} // namespace

// Does nothing on an ordinary boot. When the update engine has left a result file, it shows the
// text for 2 s, removes the file and the image copy, and starts the watcher that clears the image
// from the card.
void is_updateimg_state()
{
    // Zeroed and one byte longer than the read, so the text is terminated even when the file fills
    // all 128 bytes.
    char text[kUpdateResultMax + 1] = {};
    if (read_text_file(kUpdateResult, text, kUpdateResultMax) <= 0)
        return;
    ini_int[INI_VIDEO_UI] = 1;
    write_ini_res_int(INI_VIDEO_UI);
    char shown[kUpdateResultMax + 1];
    update_result_text(text, shown);
    temp_text_display(shown, kUpdateResultShowMs, nullptr);
    // Without this the same result would be shown again at every boot.
    file_remove(kUpdateResult);
    // The update engine has taken the image: its copy would only fill "/userdata".
    file_remove(kUpdateImageCopy);
    // Set before the thread is created: the watcher leaves its loop at once when it finds 0.
    update_img_watch = 1;
    createThreadSimple(1, 1, 0, update_img_watcher, nullptr);
}

void updateimg_test()
{
    // The popup's text comes from string_res, which has to be loaded before it is used below.
    main_view_load_res();
    if (access(m_path(kUpdateImage).c_str(), F_OK) != 0) {
        M_LOGE("Source File '%s' not exist", kUpdateImage);
        return;
    }
    if (access(m_path(kUpdateImage).c_str(), R_OK) != 0) {
        M_LOGE("Source File '%s' UnReadable", kUpdateImage);
        return;
    }
    char text[256];
    snprintf(text, sizeof(text), "%s %s", string_res[18], string_res[19]);
    // The popup is put up before the worker starts, so its progress is on screen from the
    // beginning of the update.
    progress_popup_show(text, 25000, updateEngine_anim_callback);
    createThreadSimple(1, 1, 0, m_update_thread, nullptr);
}

// ---------------------------------------------------------------- main screen

void mv::root_build()
{
    main_view_load_res();
    lv_disp_t *d = lv_disp_get_default();
    main_view_group = lv_group_create();
    if (indev_keypad)
        lv_indev_set_group(indev_keypad, main_view_group);
    main_view_obj = plain_child(lv_scr_act(), lv_disp_get_hor_res(d), lv_disp_get_ver_res(d));
    lv_obj_add_event_cb(main_view_obj, main_view_main_event_handler, LV_EVENT_KEY, nullptr);
    // The first object added to a group gets its focus, so the keypad's keys go to
    // main_view_main_event_handler without any further call.
    lv_group_add_obj(main_view_group, main_view_obj);
}

void main_view_start_Q()
{
    set_key_input_view(1);
    M_LOGI("main view start");
    mv::root_build();
    lv_disp_t *d = lv_disp_get_default();
    int W = lv_disp_get_hor_res(d), H = lv_disp_get_ver_res(d);

    // A layer of its own for the status widgets, so that set_main_view_bg_opa can hide or darken
    // them as one without touching what lies directly on the root.
    main_view_status_obj = plain_child(main_view_obj, W, H);
    mv::ui.hotspot_img = lv_img_create(main_view_obj);
    lv_obj_set_size(mv::ui.hotspot_img, 90, 90);
    lv_obj_align(mv::ui.hotspot_img, LV_ALIGN_TOP_LEFT, 0, 0);
    // Created hidden, so that it does not show in the corner before it has been given a place.
    lv_obj_add_flag(mv::ui.hotspot_img, LV_OBJ_FLAG_HIDDEN);
    set_hotspot_img_color(ini_int[INI_PALETTE]);
    status_bar_build();

    set_div_line();
    mv::ui.time_label = mv::dark_label(main_view_obj, LV_ALIGN_TOP_LEFT, 0, 0);

    usb_power_monitor_start();
    main_view_status_update();
    // Any answer but 0 counts as kind 1, and 0 as kind 2.
    mv::display_i2c_kind = get_i2c_tarquen() != 0 ? 1 : 2;
    mv::ui.timer = lv_timer_create(main_view_time_handler, kStatusPeriodMs, nullptr);
    cvbs_engpio_init();
    mv::ui.usb_cvbs_label = mv::dark_label(main_view_status_obj, LV_ALIGN_BOTTOM_RIGHT, -400, -20);
    set_label_usb_cvbs_view(0);
}

void main_view_close()
{
    // The start-up worker reaches the screen's settings; it ends before they go.
    settings_init_stop();
    // The periodic handler works on this screen, so the timer is deleted before the widgets.
    if (mv::ui.timer) {
        lv_timer_del(mv::ui.timer);
        mv::ui.timer = nullptr;
    }
    if (main_view_group) {
        lv_group_del(main_view_group);
        main_view_group = nullptr;
    }
    // Takes the status layer and the other children with it; their handles in mv::ui dangle until
    // the reset below.
    if (main_view_obj)
        lv_obj_del(main_view_obj);
    // Saved across the reset: the logo is a loaded picture, not a widget, and clearing its pointer
    // would leave the memory with no owner.
    lv_img_dsc_t *logo = mv::ui.logo;
    mv::ui = mv::objects{};
    mv::ui.logo = logo; // freed with the pictures
    main_view_obj = nullptr;
    main_view_status_obj = nullptr;
    mv::div_reset();
    mv::status_reset();
    // Comes last, as LVGL images refer to their picture data and the widgets must be gone before
    // it is freed.
    main_view_free_res();
}

// Works in two pairs. State 1 puts black behind the status icons and the default state takes it
// away; state 2 blackens the root and hides the status layer, and state 3 undoes both. The pairs
// act on different objects, so state 3 does not undo state 1.
void set_main_view_bg_opa(int state2)
{
    if (!main_view_obj || !main_view_status_obj)
        return;
    switch (state2) {
    case 1:
        lv_obj_set_style_bg_color(main_view_status_obj, lv_color_hex(0x000000), 0);
        lv_obj_set_style_bg_opa(main_view_status_obj, LV_OPA_COVER, 0);
        break;
    case 2:
        lv_obj_set_style_bg_color(main_view_obj, lv_color_hex(0x000000), 0);
        lv_obj_set_style_bg_opa(main_view_obj, LV_OPA_COVER, 0);
        lv_obj_add_flag(main_view_status_obj, LV_OBJ_FLAG_HIDDEN);
        break;
    case 3:
        lv_obj_set_style_bg_color(main_view_obj, lv_color_hex(0x000000), 0);
        lv_obj_set_style_bg_opa(main_view_obj, LV_OPA_TRANSP, 0);
        lv_obj_clear_flag(main_view_status_obj, LV_OBJ_FLAG_HIDDEN);
        break;
    default:
        lv_obj_set_style_bg_color(main_view_status_obj, lv_color_hex(0x000000), 0);
        lv_obj_set_style_bg_opa(main_view_status_obj, LV_OPA_TRANSP, 0);
        break;
    }
}

// Shows or hides the analogue-output label; ignored while the label does not exist.
void set_label_usb_cvbs_view(int onoff)
{
    lv_obj_t *label = mv::ui.usb_cvbs_label;
    if (!label)
        return;
    if (onoff) {
        lv_label_set_text(label, "CVBS");
        lv_obj_clear_flag(label, LV_OBJ_FLAG_HIDDEN);
        // Left of the bottom row of status icons (the Wi-Fi icon's place, shown or not), clear of
        // them all.
        if (mv::ui.wifi_img) {
            // LVGL computes sizes lazily. The new text's width must be known before the label's
            // right edge can be set 12 px left of the icon.
            lv_obj_update_layout(label);
            lv_obj_align_to(label, mv::ui.wifi_img, LV_ALIGN_OUT_LEFT_BOTTOM, -kStatusRowGap, 0);
        }
    } else {
        lv_obj_add_flag(label, LV_OBJ_FLAG_HIDDEN);
    }
}

void cvbs_text_display(const char *text)
{
    if (!main_view_status_obj)
        return;
    lv_disp_t *d = lv_disp_get_default();
    // One message at a time: the previous box goes first, or its handle would be lost and the box
    // would stay on screen.
    ui_obj_del_safe(&mv::ui.cvbs_text_obj);
    mv::ui.cvbs_text_obj = ui_obj_create(main_view_status_obj, lv_disp_get_hor_res(d) / 2, lv_disp_get_ver_res(d) / 4,
                                         0x000000, LV_OPA_TRANSP, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_obj_t *label = ui_label_create(mv::ui.cvbs_text_obj, mv::font(48), mv::kWhite, LV_TEXT_ALIGN_CENTER,
                                      LV_OPA_COVER, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_style_bg_color(label, lv_color_hex(0x000000), 0);
    lv_obj_set_style_bg_opa(label, LV_OPA_COVER, 0);
    lv_label_set_text(label, text ? text : "");
    set_cvbs_hint_sw(1);
}

// May be called with no message shown; it then only reports the hint as off.
void cvbs_text_close_display()
{
    ui_obj_del_safe(&mv::ui.cvbs_text_obj);
    set_cvbs_hint_sw(0);
}

// Only logs the state and returns 0.
int set_cvbs_hint_sw(int state)
{
    M_LOGI("%s: %d", __func__, state);
    return 0;
}

void main_view_temp_label()
{
    // The label is made once per main screen; main_view_close clears the handle, so the next
    // screen can make its own.
    if (!main_view_obj || mv::ui.temp_label)
        return;
    mv::ui.temp_label = mv::dark_label(main_view_obj, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_set_pos(mv::ui.temp_label, 900, 300);
    lv_obj_set_style_radius(mv::ui.temp_label, 5, 0);
}

// Has no effect until main_view_temp_label has created the label; a null text empties it.
void set_main_view_temp_label(const char *text)
{
    if (mv::ui.temp_label)
        lv_label_set_text(mv::ui.temp_label, text ? text : "");
}
