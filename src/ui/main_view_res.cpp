// Main screen: its pictures, loaded once into image descriptors, and the hot-spot marker that
// follows the hottest point of the small infrared module.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "display/lv_port.h"
#include "krm256/TinySensor.h"
#include "resource/resource_manager.h"
#include "sensor/jl_uart.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_gpio_ctrl.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/f_msgbox_widget.h"
#include "ui/main_view_parts.h"
#include "ui/ui_builder.h"


namespace {

// Ends with a slash and is joined to the table's names unchanged. Names that start with a slash
// themselves, such as "/div/index_icon_aim_1.png", give a double slash in the path, which Linux
// reads as one.
constexpr const char *kResPath = "/oem/qox_res/ui_Q/";
// Side of the marker in display pixels. Half of it (45) is taken off the hottest point's position
// to get the marker's top left corner, so it has to agree with the size the marker is drawn at.
constexpr int kHotspotSize = 90;

// Ties a picture slot to its file. The id is the index into pictures, so rows may stand in any
// order, but two rows with one id load into the same slot and the later one wins.
struct res_file {
    mv::res_id id;
    const char *file;
};

// Loading order. The last two rows load the default reticle into slots 0 and 1 again; the
// first pictures of those slots are freed before.
constexpr res_file kResFiles[] = {
    {mv::R_SET_BOXBG_N, "div/set_boxbg_420_96_n.png"},
    {mv::R_SET_BOXBG_S, "div/set_boxbg_420_96_s.png"},
    {mv::R_SET_ICON_LEFT, "div/set_icon_left.png"},
    {mv::R_SET_ICON_RIGHT, "div/set_icon_right.png"},
    {mv::R_IMU_UP, "imu_up.png"},
    {mv::R_IMU_RIGHT, "imu_right.png"},
    {mv::R_IMU_HE, "imu_he.png"},
    {mv::R_IMU_UP_HE, "imu_up_he.png"},
    {mv::R_SD_NOR, "index_icon_sd_nor.png"},
    {mv::R_SD, "index_icon_sd.png"},
    {mv::R_RECORD_NOR, "index_icon_record_nor.png"},
    {mv::R_RECORD, "index_icon_record.png"},
    {mv::R_USB, "index_icon_usb.png"},
    {mv::R_AIM_1, "/div/index_icon_aim_1.png"},
    {mv::R_WIFI_NOR, "index_icon_wifi_nor.png"},
    {mv::R_WIFI_CLOSE, "index_icon_wifi_close.png"},
    {mv::R_WIFI_AP, "icon_wifi_ap.png"},
    {mv::R_BAT_4, "battery_4.png"},
    {mv::R_BAT_3, "battery_3.png"},
    {mv::R_BAT_2, "battery_2.png"},
    {mv::R_BAT_1, "battery_1.png"},
    {mv::R_BAT_0, "battery_0.png"},
    {mv::R_BAT_EMPTY, "battery_empty.png"},
    {mv::R_BAT_CHARGE, "battery_charge.png"},
    {mv::R_BAT_LOADING, "battery_loading.png"},
    {mv::R_DIV_PLACEMENT, "icon_div_placement.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 0), "icon_div_line_0.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 1), "icon_div_line_1.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 2), "icon_div_line_2.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 3), "icon_div_line_3.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 4), "icon_div_line_4.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 5), "icon_div_line_5.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 6), "icon_div_line_6.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 7), "icon_div_line_7.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 8), "icon_div_line_8.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 9), "icon_div_line_9.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 10), "icon_div_line_10.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_W_1 + 0), "icon_div_line_1_w.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_W_1 + 1), "icon_div_line_2_w.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_W_1 + 2), "icon_div_line_3_w.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_W_1 + 3), "icon_div_line_4_w.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_W_1 + 4), "icon_div_line_5_w.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_W_1 + 5), "icon_div_line_6_w.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_W_1 + 6), "icon_div_line_7_w.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_W_1 + 7), "icon_div_line_8_w.png"},
    {mv::R_BTN_S_01, "set_btn_s_01.png"},
    {mv::R_BTN_S_02, "set_btn_s_02.png"},
    {mv::R_TAKE_PHOTO_01, "icon_take_photo_01.png"},
    {mv::R_TAKE_PHOTO_02, "icon_take_photo_02.png"},
    {mv::R_TAKE_RECORD_01, "icon_take_record_01.png"},
    {mv::R_TAKE_RECORD_02, "icon_take_record_02.png"},
    {mv::R_LUT_RAINBOW, "icon_lut_rainbow.png"},
    {mv::R_LUT_IRON, "icon_lut_iron.png"},
    {mv::R_LUT_COOL, "icon_lut_cool.png"},
    {mv::R_LUT_WH, "icon_lut_wh.png"},
    {mv::R_LUT_BH, "icon_lut_bh.png"},
    {mv::R_LUT_FIRE, "icon_lut_fire.png"},
    {mv::R_LUT_GREEN, "icon_lut_green.png"},
    {mv::R_ICON_PALETTE, "icon_palette.png"},
    {mv::R_ICON_BRIGHTNESS, "icon_brightness.png"},
    {mv::R_ICON_ZOOM, "icon_zoom.png"},
    {mv::R_ICON_IMAGE_BRIGHTNESS, "icon_image_brightness.png"},
    {mv::R_ICON_IMAGE_CONTRAST, "icon_image_contrast.png"},
    {mv::R_ICON_DDE_VAL, "icon_image_dde_val.png"},
    {mv::R_ICON_DDE_MODE_SET, "icon_image_dde_mode.png"},
    {mv::R_ICON_DDE_MODE_SET2, "icon_image_dde_mode.png"},
    {mv::R_TOP_STATE_BG, "top_state_bg_image.png"},
    {mv::R_SCENE_STANDARD, "icon_scene_standard.png"},
    {mv::R_SCENE_CITY, "icon_scene_city.png"},
    {mv::R_SCENE_JUNGLE, "icon_scene_jungle.png"},
    {mv::R_SCENE_CUSTOM, "icon_scene_custom.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 0), "/div/icon_div_line_0_1.png"},
    {static_cast<mv::res_id>(mv::R_DIV_LINE_0 + 1), "/div/icon_div_line_1_1.png"},
    {mv::R_SHUTTER_ON, "icon_image_shutter.png"},
    {mv::R_SHUTTER_OFF, "icon_image_shutter_close.png"},
    {mv::R_PIP_ON, "icon_image_pip.png"},
    {mv::R_PIP_OFF, "icon_image_pip_close.png"},
    {mv::R_DDE_ON, "icon_image_dde_mode.png"},
    {mv::R_DDE_OFF, "icon_image_dde_mode_close.png"},
    {mv::R_HOSTPOT_ON, "icon_image_hostpot.png"},
    {mv::R_HOSTPOT_OFF, "icon_image_hostpot_close.png"},
    {mv::R_APO_ON, "icon_image_auto_poweroff.png"},
    {mv::R_APO_OFF, "icon_image_auto_poweroff_close.png"},
    {mv::R_SHUTTE_0, "icon_shutte_0.png"},
    {mv::R_SHUTTE_1, "icon_shutte_1.png"},
    {mv::R_P_FREEZE, "icon_p_freeze.png"},
    {mv::R_LASER_PERSON, "icon_laser_person.png"},
    {mv::R_LASER_CAR, "icon_laser_car.png"},
    {mv::R_RANGE, "icon_range.png"},
    {mv::R_LASER_TARGET, "icon_laser_target.png"},
};

// Owns the loaded descriptors, indexed by res_id. Other code only borrows these pointers, and they
// stay good until main_view_free_res or the next main_view_load_res.
lv_img_dsc_t *pictures[mv::R_COUNT] = {};

// Second gate beside the INI_HOSTPOT setting. It starts open, so the setting alone decides until
// set_mini256_hostpost is called.
int g_hostpot_open_flag = 1;
int g_guogai_k_flag = 0;
int view_state_flag = 0;
int hotspot_point_calls = 0;

} // namespace

lv_img_dsc_t *mv::res(res_id id)
{
    // The check covers the whole table, not a family of pictures. R_DIV_LINE_0 + 11 is not null
    // but the first wide reticle, R_DIV_LINE_W_1, so a caller that adds an offset must keep it in
    // range itself.
    return id >= 0 && id < R_COUNT ? pictures[id] : nullptr;
}

const lv_img_dsc_t *main_view_pic_get(main_view_pic pic)
{
    // Must follow the order of main_view_pic entry by entry. A row left out at the end would not
    // fail to compile: it becomes zero, which is R_SET_BOXBG_N.
    static constexpr mv::res_id kMap[MV_PIC_NUM] = {
        mv::R_TAKE_PHOTO_01, mv::R_TAKE_PHOTO_02, mv::R_TAKE_RECORD_01, mv::R_TAKE_RECORD_02, mv::R_LUT_RAINBOW,
        mv::R_LUT_IRON,      mv::R_LUT_COOL,      mv::R_LUT_WH,         mv::R_LUT_BH,         mv::R_LUT_FIRE,
        mv::R_LUT_GREEN,     mv::R_SHUTTE_0,      mv::R_SHUTTE_1,       mv::R_BTN_S_01,       mv::R_BTN_S_02,
        mv::R_SET_BOXBG_N,   mv::R_SET_BOXBG_S,   mv::R_SET_ICON_LEFT,  mv::R_SET_ICON_RIGHT,
        mv::R_LASER_TARGET,
    };
    return pic >= 0 && pic < MV_PIC_NUM ? mv::res(kMap[pic]) : nullptr;
}

lv_obj_t *mv::img(lv_obj_t *parent, res_id pic, lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    return ui_img_create(parent, res(pic), align, x, y);
}

lv_obj_t *mv::backed(lv_obj_t *obj)
{
    if (obj) {
        lv_obj_set_style_bg_color(obj, lv_color_hex(kPanelColor), 0);
        lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    }
    // Handing the object back lets a creation call be wrapped directly, as backed_img does.
    return obj;
}

lv_obj_t *mv::backed_img(lv_obj_t *parent, res_id pic, lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    return backed(img(parent, pic, align, x, y));
}

void mv::img_set(lv_obj_t *obj, res_id pic)
{
    // With the new picture missing the object keeps the one it shows, so a lost file leaves an old
    // icon on the screen instead of a blank.
    if (obj && res(pic))
        lv_img_set_src(obj, res(pic));
}

// Image objects hold only a pointer to their descriptor, so anything still showing one of these
// pictures must be deleted or given another source before LVGL draws again.
void main_view_free_res()
{
    for (auto &p : pictures) {
        // LVGL's image cache finds entries by source pointer. Without this, a new descriptor
        // placed at the same address could be drawn from the old picture's cached data.
        if (p)
            lv_img_cache_invalidate_src(p);
        image_free(&p);
    }
    image_free(&mv::ui.logo);
    image_free(&mv::ui.host_post_pic);
    // These two only point into the R_BTN_S slots, so they are cleared and not freed. Left as they
    // were, a message box would use released memory.
    f_msgbox_btn_img_1 = nullptr;
    f_msgbox_btn_img_2 = nullptr;
}

void main_view_load_res()
{
    // Makes a repeated load start from empty slots instead of leaking the previous set. It also
    // drops the boot logo and the host post picture, which this function does not load again.
    main_view_free_res();
    M_LOGI("%s: UI_RESOURCE_PATH %s\n", __func__, kResPath);
    for (const auto &f : kResFiles) {
        std::string path = std::string(kResPath) + f.file;
        // The reloaded reticle slots give their first pictures back.
        if (pictures[f.id])
            lv_img_cache_invalidate_src(pictures[f.id]);
        // Freed before the load, so when the second file of a reticle slot is missing the slot
        // ends up empty and does not fall back to its first picture.
        image_free(&pictures[f.id]);
        pictures[f.id] = load_image_png(path.c_str());
    }
    // The message boxes draw their buttons with these two and size themselves by them.
    f_msgbox_btn_img_1 = pictures[mv::R_BTN_S_01];
    f_msgbox_btn_img_2 = pictures[mv::R_BTN_S_02];
}

// Turns a point on the 640 x 480 grid into the marker's top left corner on the display. On false,
// mx and my are left untouched. A point on the border still counts as inside, so the corner can be
// as low as -45 and the marker hangs half over the edge.
bool hotspot_marker_pos(int x, int y, int zoom, int disp_w, int disp_h, int *mx, int *my)
{
    // Zoom shows the middle of the grid, so the window's own corner is taken off first: at 2 it is
    // 320 x 240 starting at (160, 120), at 4 it is 160 x 120 starting at (240, 180).
    if (zoom == 2) {
        x -= 160;
        y -= 120;
    } else if (zoom == 4) {
        x -= 240;
        y -= 180;
    }
    // Example on a 1440 x 1080 display at zoom 2: the point (320, 240) becomes (160, 120) in the
    // window, then 2.25 * 2 * 160 = 720 and 2.25 * 2 * 120 = 540, so the corner is (675, 495).
    float fx = static_cast<float>(disp_w) / 640.0f * static_cast<float>(zoom) * static_cast<float>(x);
    float fy = static_cast<float>(disp_h) / 480.0f * static_cast<float>(zoom) * static_cast<float>(y);
    // A point outside the zoomed window has no place on the screen: the marker hides instead of
    // landing wherever a 16-bit wrap would put it.
    if (!(fx >= 0 && fy >= 0 && fx <= disp_w && fy <= disp_h))
        return false;
    *mx = static_cast<int>(static_cast<uint16_t>(fx)) - kHotspotSize / 2;
    *my = static_cast<int>(static_cast<uint16_t>(fy)) - kHotspotSize / 2;
    return true;
}

void set_hotspot_img_pos(int x, int y)
{
    lv_obj_t *marker = mv::ui.hotspot_img;
    // While the picture is frozen the marker stays where it was, since new positions would no
    // longer match the image under it.
    if (!marker || main_view_freeze_state)
        return;
    lv_disp_t *d = lv_disp_get_default();
    int mx = 0, my = 0;
    if (!d || !hotspot_marker_pos(x, y, ini_int[INI_ZOOM], lv_disp_get_hor_res(d), lv_disp_get_ver_res(d), &mx, &my)) {
        lv_obj_add_flag(marker, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    // Undoes the hiding done for an earlier point outside the window or by hotspot_refresh. The
    // position below counts from the corner of main_view_status_obj, not from the marker's parent.
    lv_obj_clear_flag(marker, LV_OBJ_FLAG_HIDDEN);
    lv_obj_align_to(marker, main_view_status_obj, LV_ALIGN_TOP_LEFT, mx, my);
}

void set_hotspot_img_color(int palette)
{
    set_lvgl_image_color(mv::ui.hotspot_img, palette == 2 ? 0xFFFFFF : 0x000000);
}

void set_mini256_hostpost(int on)
{
    // Takes effect at the next hotspot_refresh. Zero stops the temperature refresh but does not
    // hide the marker.
    g_hostpot_open_flag = on;
    M_LOGI("%s: g_hostpot_open_flag %d\n", __func__, on);
}

void set_mini256_guogai_k_flag(int on)
{
    g_guogai_k_flag = on;
    M_LOGI("%s: g_guogai_k_flag %d\n", __func__, on);
}

void set_view_state_flag(int state)
{
    view_state_flag = state;
}

void hotspot_refresh()
{
    // Three cases: setting and flag both on refresh the temperatures, setting off hides the
    // marker, and setting on with the flag off does nothing, so a visible marker stays in place.
    if (ini_int[INI_HOSTPOT] && g_hostpot_open_flag)
        mini256_refresh_temp();
    else if (!ini_int[INI_HOSTPOT] && mv::ui.hotspot_img)
        lv_obj_add_flag(mv::ui.hotspot_img, LV_OBJ_FLAG_HIDDEN);
}

int set_hotspot_point()
{
    // Queries the core on every second call only. The first call and each odd one after it return
    // -1 at once, which here means skipped, not failed.
    if (++hotspot_point_calls % 2 != 0)
        return -1;
    int x = 0, y = 0;
    jl_get_HotSpot_Point(384, 292, 1, &x, &y);
    // The core reports on its 384 x 292 grid; the display is 1440 x 1080.
    int sx = static_cast<int>(x * 3.75);
    // The factors are 1440 / 384 = 3.75 and 1080 / 292 = 3.6986, and the casts cut the fraction
    // off: x 192 gives 720, y 100 gives 369.
    int sy = static_cast<int>(y * 3.6986301369863015);
    M_LOGI("x:%d,y:%d", sx, sy);
    return 0;
}

void host_post_show(int on)
{
    if (!mv::ui.host_post_holder) {
        mv::ui.host_post_holder = lv_obj_create(lv_scr_act());
        // Strips the theme's background, border and padding, so the full-size holder is invisible
        // and does not inset its content.
        lv_obj_remove_style_all(mv::ui.host_post_holder);
        lv_obj_set_size(mv::ui.host_post_holder, LV_PCT(100), LV_PCT(100));
        lv_obj_clear_flag(mv::ui.host_post_holder, LV_OBJ_FLAG_SCROLLABLE);
    }
    if (!on) {
        ui_obj_set_hidden(main_view_status_obj, 0);
        return;
    }
    // Blocks the calling thread for 40 ms before the host post step, so nothing else on that
    // thread runs meanwhile.
    usleep(40 * 1000);
    p_freeze_host_post();
    lv_disp_t *d = lv_disp_get_default();
    if (!mv::ui.host_post_box) {
        mv::ui.host_post_box = lv_obj_create(mv::ui.host_post_holder);
        box_create_align(mv::ui.host_post_box, 0x000000, lv_disp_get_hor_res(d), lv_disp_get_ver_res(d),
                         LV_ALIGN_CENTER, 0, 0);
    }
    image_free(&mv::ui.host_post_pic);
    mv::ui.host_post_pic = load_image_jpg("/oem/host_post.jpg");
    if (mv::ui.host_post_pic)
        ui_img_create(mv::ui.host_post_box, mv::ui.host_post_pic, LV_ALIGN_CENTER, 0, 0);
    // Hidden even when the JPEG could not be loaded; the black box alone is then shown.
    ui_obj_set_hidden(main_view_status_obj, 1);
}

void set_main_view_LCD_bg(int on)
{
    M_LOGI("%s: onoff %d", __func__, on);
    if (on) {
        // A repeated on keeps the existing cover. A second one would overwrite the only pointer to
        // the first, which could then no longer be removed by switching off.
        if (mv::ui.lcd_bg_obj)
            return;
        lv_disp_t *d = lv_disp_get_default();
        mv::ui.lcd_bg_obj = lv_obj_create(lv_scr_act());
        box_create_align(mv::ui.lcd_bg_obj, 0x000000, lv_disp_get_hor_res(d), lv_disp_get_ver_res(d),
                         LV_ALIGN_CENTER, 0, 0);
    } else {
        ui_obj_del_safe(&mv::ui.lcd_bg_obj);
    }
}

void *m_set_ui_freeze_thread(void *)
{
    // The freeze state is read after this wait, so if it changes within the 34 ms the later value
    // is the one applied.
    usleep(34 * 1000); // one display period, so the frozen interface frame is the current one
    M_LOGI("=========m_set_ui_freeze_thread  %d=========", main_view_freeze_state);
    set_ui_p_freeze_state(main_view_freeze_state);
    return nullptr;
}

void gpio_48_49_low()
{
    for (int pin : {48, 49}) {
        // Comes before the write because sysfs offers a value file only for a pin that has been
        // exported.
        sysfs_gpio_request(pin, 0);
        sysfs_gpio_set_value(pin, 0);
    }
}

void main_view_done_anim_cb(lv_anim_t *a)
{
    auto *label = static_cast<lv_obj_t *>(lv_anim_get_user_data(a));
    if (label)
        lv_label_set_text(label, string_res[90]);
    sleep(1);
    if (a->var)
        lv_obj_del(static_cast<lv_obj_t *>(a->var));
    // The label may be a child of the object just deleted and then be gone with it, so it is
    // checked again before its own deletion.
    if (label && lv_obj_is_valid(label))
        lv_obj_del(label);
}

int main_view_date_passthrough(int value)
{
    return value;
}

int main_view_cvbs_passthrough(int value)
{
    return value;
}
