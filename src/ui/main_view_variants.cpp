// Main screen: the other layouts the builder offers besides the live one. Nothing in the system
// builds them; their value labels are the ones the status-bar value setters write.
#include <sys/sysinfo.h>

#include "display/lv_port.h"
#include "resource/resource_manager.h"
#include "sensor/jl_module.h"
#include "sensor/ir_mode_api.h"
#include "tool/m_log.h"
#include "tool/m_seeya_brightness.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/main_view_parts.h"
#include "ui/ui_builder.h"

namespace {

constexpr uint32_t kCyan = 0x00E3E3;
constexpr int kLineWidth = 4;
constexpr uint32_t kLogoShortMs = 3000;
constexpr uint32_t kLogoLongMs = 12000; // right after power-on the logo stays longer
// Uptime is in whole seconds and the test is "below": 30 still gets the 12000 ms logo, 31 already
// the 3000 ms one.
constexpr long kFreshBootS = 31;

// LVGL's line object keeps the pointer to its points, so the arrays must outlive the function that
// draws them; each line has its own because their y differs.
lv_point_t top_line[2];
lv_point_t bottom_line[2];
lv_obj_t *logo_cover = nullptr;
// The logo's image object draws from this descriptor, so it stays allocated until
// E3_Logo_anim_callback has deleted the cover.
lv_img_dsc_t *start2_logo = nullptr;

// Horizontal line at height y from x 0 to w. A dash of 12 and a gap of 8 repeat every 20 pixels,
// so a width of 1000 gives 50 dashes. The caller keeps pts alive as long as the line.
lv_obj_t *dashed_line(lv_obj_t *parent, lv_point_t *pts, int y, int w)
{
    pts[0] = {0, static_cast<lv_coord_t>(y)};
    pts[1] = {static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(y)};
    lv_obj_t *line = ui_line_create(parent, kLineWidth, kCyan, false, LV_OPA_COVER, pts, 2, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_set_style_line_dash_width(line, 12, 0);
    lv_obj_set_style_line_dash_gap(line, 8, 0);
    return line;
}

// The box is returned and the value label goes out through label, as a child of the box;
// main_view_start2 relies on that parentage to move the box.
lv_obj_t *value_box(lv_obj_t *parent, mv::res_id icon, lv_coord_t x, lv_obj_t **label)
{
    lv_obj_t *box = lv_obj_create(parent);
    box_create_align(box, mv::kStatusColor, 110, 48, LV_ALIGN_BOTTOM_LEFT, x, -16);
    lv_obj_t *img = mv::img(box, icon, LV_ALIGN_LEFT_MID, 0, 0);
    set_image_color_kind(img, 4);
    *label = ui_label_create(box, mv::font(34), mv::kWhite, LV_TEXT_ALIGN_AUTO, LV_OPA_COVER, LV_ALIGN_LEFT_MID, 56, 0);
    lv_label_set_text(*label, "");
    return box;
}

void logo_anim_end(lv_anim_t *a)
{
    E3_Logo_anim_callback(a);
}

} // namespace

// Needs main_view_status_obj and does nothing without it. A nonzero type gives the layout with
// lines, four value boxes and indicator icons; zero gives two boxes and a text label. Fields of
// mv::ui that the chosen layout has no object for are not touched here.
void main_top_view_start(int type)
{
    if (!main_view_status_obj)
        return;
    mv::objects &u = mv::ui;
    lv_disp_t *d = lv_disp_get_default();
    int W = lv_disp_get_hor_res(d), H = lv_disp_get_ver_res(d);
    u.battery_img = mv::backed_img(main_view_status_obj, mv::R_BAT_4, LV_ALIGN_TOP_LEFT, 922, 18);
    u.state_label = mv::dark_label(main_view_status_obj, LV_ALIGN_TOP_RIGHT, -20, 100);
    u.record_img = mv::img(main_view_status_obj, mv::R_RECORD_NOR, LV_ALIGN_TOP_LEFT, 862, 16);
    u.usb_state_img = mv::backed_img(main_view_status_obj, mv::R_SD_NOR, LV_ALIGN_TOP_LEFT, 782, 18);
    u.wifi_img = mv::backed_img(main_view_status_obj, mv::R_WIFI_AP, LV_ALIGN_TOP_LEFT, 711, 18);
    set_wifi_icon(0);
    if (type) {
        dashed_line(main_view_status_obj, top_line, 70, W);
        // The value boxes are 48 high and end 16 above the bottom, so their top is at H - 64, 16
        // pixels under this line.
        dashed_line(main_view_status_obj, bottom_line, H - 80, W);
        // Boxes are 110 wide and start 120 apart, which leaves gaps of 10; the fourth ends at 490,
        // just before the icon at 500.
        value_box(main_view_status_obj, mv::R_ICON_PALETTE, 20, &u.palette_val_label);
        value_box(main_view_status_obj, mv::R_ICON_BRIGHTNESS, 140, &u.brightness_val_label);
        value_box(main_view_status_obj, mv::R_ICON_IMAGE_BRIGHTNESS, 260, &u.image_brightness_val_label);
        value_box(main_view_status_obj, mv::R_ICON_IMAGE_CONTRAST, 380, &u.image_contrast_val_label);
        u.shutter_img = mv::backed_img(main_view_status_obj, mv::R_SHUTTER_ON, LV_ALIGN_BOTTOM_LEFT, 500, -16);
        u.auto_poweroff_img = mv::backed_img(main_view_status_obj, mv::R_APO_ON, LV_ALIGN_BOTTOM_LEFT, 560, -16);
        u.hotspot_icon_img = mv::backed_img(main_view_status_obj, mv::R_HOSTPOT_OFF, LV_ALIGN_BOTTOM_LEFT, 620, -16);
        lv_obj_t *palette = mv::dark_label(main_view_status_obj, LV_ALIGN_BOTTOM_RIGHT, -20, -16);
        lv_label_set_text(palette, "palette");
    } else {
        value_box(main_view_status_obj, mv::R_ICON_PALETTE, 20, &u.palette_val_label);
        value_box(main_view_status_obj, mv::R_ICON_BRIGHTNESS, 140, &u.brightness_val_label);
        u.usb_cvbs_label = mv::backed(ui_label_create(main_view_status_obj, mv::font(36), kCyan, LV_TEXT_ALIGN_AUTO,
                                                  LV_OPA_COVER, LV_ALIGN_BOTTOM_RIGHT, -20, -16));
        set_label_usb_cvbs_view(0);
    }
    // main_view_start2 shares this timer field; the test keeps a second start from running the
    // handler twice per 500 ms.
    if (!u.timer)
        u.timer = lv_timer_create(main_view_time_handler, 500, nullptr);
}

// The order matters: root_build comes before main_view_obj is used as parent, and
// main_top_view_start needs the status object made here.
void main_view_start()
{
    mv::root_build();
    lv_disp_t *d = lv_disp_get_default();
    int W = lv_disp_get_hor_res(d), H = lv_disp_get_ver_res(d);
    main_view_status_obj =
        ui_obj_create(main_view_obj, W, H, 0x000000, LV_OPA_TRANSP, 0, 0, LV_ALIGN_TOP_LEFT, 0, 0);
    main_top_view_start(1);
}

// The cover goes before the picture, since its image child still points at the descriptor. The
// keypad, switched off in main_view_start2, comes back last.
void E3_Logo_anim_callback(lv_anim_t *)
{
    ui_obj_del_safe(&logo_cover);
    image_free(&start2_logo);
    if (indev_keypad)
        lv_indev_enable(indev_keypad, true);
}

void main_view_start2()
{
    mv::root_build();
    lv_disp_t *d = lv_disp_get_default();
    int W = lv_disp_get_hor_res(d), H = lv_disp_get_ver_res(d);
    mv::objects &u = mv::ui;
    lv_obj_t *top = ui_obj_create(main_view_obj, W, 60, mv::kStatusColor, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_MID, 0, 0);
    main_view_status_obj = top;
    u.battery_img = mv::img(top, mv::R_BAT_4, LV_ALIGN_RIGHT_MID, -6, 0);
    u.usb_state_img = mv::img(top, mv::R_SD_NOR, LV_ALIGN_RIGHT_MID, -86, 0);
    u.record_img = mv::img(top, mv::R_RECORD_NOR, LV_ALIGN_RIGHT_MID, -146, 0);
    u.time_label = ui_label_create(top, mv::font(36), mv::kWhite, LV_TEXT_ALIGN_AUTO, LV_OPA_COVER, LV_ALIGN_LEFT_MID,
                                   10, 0);
    lv_label_set_text(u.time_label, "");
    value_box(top, mv::R_ICON_PALETTE, 420, &u.palette_val_label);
    // value_box aligns to the bottom with -16, which in this bar of 60 would put a box of 48 at y
    // -4; centred, it starts at y 6.
    lv_obj_align(lv_obj_get_parent(u.palette_val_label), LV_ALIGN_LEFT_MID, 420, 0);
    u.zoom_label = ui_label_create(top, mv::font(34), mv::kWhite, LV_TEXT_ALIGN_AUTO, LV_OPA_COVER, LV_ALIGN_LEFT_MID,
                                   600, 0);
    set_label_palette_val(ini_int[INI_PALETTE]);
    ir_set_palette(ini_int[INI_PALETTE]);
    setVideoscale(ini_int[INI_ZOOM]);
    lv_label_set_text_fmt(u.zoom_label, "%dx", ini_int[INI_ZOOM]);
    set_display_brightness(ini_int[INI_BRIGHTNESS]);

    // The logo over everything until its animation ends; no key reaches the screen meanwhile.
    struct sysinfo si;
    // A failed sysinfo counts as 31 seconds, which is not below kFreshBootS, so the short logo is
    // used.
    long uptime = sysinfo(&si) == 0 ? si.uptime : kFreshBootS;
    image_free(&start2_logo);
    start2_logo = load_image_jpg("/cfg/logo_app.jpg");
    logo_cover = ui_obj_create(lv_scr_act(), W, H, 0x000000, LV_OPA_COVER, 0, 0, LV_ALIGN_CENTER, 0, 0);
    // Without a picture the cover stays plain black, and the keypad lock and the animation run
    // just the same.
    if (start2_logo)
        ui_img_create(logo_cover, start2_logo, LV_ALIGN_CENTER, 0, 0);
    if (indev_keypad)
        lv_indev_enable(indev_keypad, false);
    lv_anim_t a;
    lv_anim_init(&a);
    // No value is animated: without an exec callback the animation only serves as a one-shot delay
    // before logo_anim_end. LVGL copies the descriptor on start, so a local one is enough.
    lv_anim_set_var(&a, logo_cover);
    lv_anim_set_time(&a, uptime < kFreshBootS ? kLogoLongMs : kLogoShortMs);
    lv_anim_set_ready_cb(&a, logo_anim_end);
    lv_anim_start(&a);
    if (!u.timer)
        u.timer = lv_timer_create(main_view_time_handler, 500, nullptr);
}
