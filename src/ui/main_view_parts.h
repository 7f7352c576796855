// What the source files of the main screen share: its objects, its pictures and the few
// operations one part needs of another. Not for the rest of the system.
#pragma once

#include <atomic>

#include "lvgl.h"
#include "ui/main_view.h"

namespace mv {

// Colours of the main screen (24-bit RGB; the builders take them so).
constexpr uint32_t kPanelColor = 0x020D10;  // dark label background
constexpr uint32_t kStatusColor = 0x23242B; // status boxes
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kConfirmColor = 0xC6CE4E;

// Pictures of the main screen, by their place in the loading order.
enum res_id {
    R_SET_BOXBG_N, R_SET_BOXBG_S, R_SET_ICON_LEFT, R_SET_ICON_RIGHT,
    R_IMU_UP, R_IMU_RIGHT, R_IMU_HE, R_IMU_UP_HE,
    R_SD_NOR, R_SD, R_RECORD_NOR, R_RECORD, R_USB, R_AIM_1, R_WIFI_NOR, R_WIFI_CLOSE, R_WIFI_AP,
    R_BAT_4, R_BAT_3, R_BAT_2, R_BAT_1, R_BAT_0, R_BAT_EMPTY, R_BAT_CHARGE, R_BAT_LOADING,
    R_DIV_PLACEMENT,
    R_DIV_LINE_0, R_DIV_LINE_10 = R_DIV_LINE_0 + 10,
    R_DIV_LINE_W_1, R_DIV_LINE_W_8 = R_DIV_LINE_W_1 + 7,
    R_BTN_S_01, R_BTN_S_02,
    R_TAKE_PHOTO_01, R_TAKE_PHOTO_02, R_TAKE_RECORD_01, R_TAKE_RECORD_02,
    R_LUT_RAINBOW, R_LUT_IRON, R_LUT_COOL, R_LUT_WH, R_LUT_BH, R_LUT_FIRE, R_LUT_GREEN,
    R_ICON_PALETTE, R_ICON_BRIGHTNESS, R_ICON_ZOOM, R_ICON_IMAGE_BRIGHTNESS, R_ICON_IMAGE_CONTRAST,
    R_ICON_DDE_VAL, R_ICON_DDE_MODE_SET, R_ICON_DDE_MODE_SET2, R_TOP_STATE_BG,
    R_SCENE_STANDARD, R_SCENE_CITY, R_SCENE_JUNGLE, R_SCENE_CUSTOM,
    R_SHUTTER_ON, R_SHUTTER_OFF, R_PIP_ON, R_PIP_OFF, R_DDE_ON, R_DDE_OFF, R_HOSTPOT_ON, R_HOSTPOT_OFF,
    R_APO_ON, R_APO_OFF,
    R_SHUTTE_0, R_SHUTTE_1, R_P_FREEZE,
    R_LASER_PERSON, R_LASER_CAR, R_RANGE, R_LASER_TARGET,
    R_COUNT
};
// The loaded picture (null when its file was missing or nothing is loaded).
lv_img_dsc_t *res(res_id id);

// Objects of the main screen; each is null until built.
struct objects {
    lv_obj_t *bar_loading_obj = nullptr;
    lv_img_dsc_t *logo = nullptr; // the user's boot logo, kept until the pictures are freed
    lv_timer_t *timer = nullptr;  // the 500 ms status tick

    lv_obj_t *hotspot_img = nullptr;
    lv_obj_t *icon_state_bg = nullptr;
    lv_obj_t *battery_img = nullptr;
    lv_obj_t *usb_state_img = nullptr;
    lv_obj_t *sd_state_img = nullptr;
    lv_obj_t *zoom_img = nullptr;
    lv_obj_t *zoom_label = nullptr;
    lv_obj_t *record_img = nullptr;
    lv_obj_t *wifi_img = nullptr;
    lv_obj_t *scene_img = nullptr;
    lv_obj_t *shutter_box = nullptr;
    lv_obj_t *shutter_img = nullptr;
    lv_obj_t *shutter_label = nullptr;
    lv_obj_t *auto_poweroff_box = nullptr;
    lv_obj_t *auto_poweroff_img = nullptr;
    lv_obj_t *auto_poweroff_label = nullptr;
    lv_obj_t *palette_name_label = nullptr;
    lv_obj_t *time_label = nullptr;
    lv_obj_t *usb_cvbs_label = nullptr;
    lv_obj_t *cvbs_text_obj = nullptr;
    lv_obj_t *temp_label = nullptr;
    // Only on the offered layouts: the value labels and the hot-spot icon their setters write.
    lv_obj_t *state_label = nullptr;
    lv_obj_t *palette_val_label = nullptr;
    lv_obj_t *brightness_val_label = nullptr;
    lv_obj_t *image_brightness_val_label = nullptr;
    lv_obj_t *image_contrast_val_label = nullptr;
    lv_obj_t *hotspot_icon_img = nullptr;

    lv_obj_t *freeze_icon_obj = nullptr;
    lv_obj_t *low_bat_obj = nullptr;
    lv_obj_t *shutdown_obj = nullptr;
    lv_group_t *shutdown_group = nullptr;
    lv_group_t *shutdown_key_group = nullptr; // the backdrop's own group, bound to the keypad
    lv_obj_t *lcd_bg_obj = nullptr;
    lv_obj_t *host_post_holder = nullptr;
    lv_obj_t *host_post_box = nullptr;
    lv_img_dsc_t *host_post_pic = nullptr;

    // Reticle
    lv_obj_t *div_line_img = nullptr;
    lv_obj_t *div_placement_img = nullptr;
    lv_obj_t *pip_div_obj = nullptr;
    lv_obj_t *pip_div_img = nullptr;
    lv_obj_t *pip_aim_img = nullptr;
    lv_obj_t *div_line_label = nullptr;
    lv_obj_t *aim_spot_img = nullptr;
};
extern objects ui;

// Status refresh state the builder and the battery update share.
extern int display_i2c_kind;
extern std::atomic<int> is_laser_rang_module;
extern std::atomic<int> laser_rang_open;
extern int osd_hidden;
extern int auto_shutter_pause;
extern int div_color_preview_flag;
extern int usb_state;

// The main screen's fonts by pixel size.
const lv_font_t *font(int px);
// Image object of a picture (an empty image when the picture is missing).
lv_obj_t *img(lv_obj_t *parent, res_id pic, lv_align_t align, lv_coord_t x, lv_coord_t y);
// Gives a text or icon over the live picture a dark face of its own, so that a white scene does
// not swallow it; the object back (nothing for a null one).
lv_obj_t *backed(lv_obj_t *obj);
// A white icon over the live picture, on a dark face of its own so that a white scene does not
// swallow it.
lv_obj_t *backed_img(lv_obj_t *parent, res_id pic, lv_align_t align, lv_coord_t x, lv_coord_t y);
// An empty white 36 px label over the live picture, on a dark face of its own.
lv_obj_t *dark_label(lv_obj_t *parent, lv_align_t align, lv_coord_t x, lv_coord_t y);
// Points an image object at a picture; nothing for a missing object.
void img_set(lv_obj_t *obj, res_id pic);
// The aiming spot's stored row (the tilt compensation moves the spot from it without storing).
int aim_spot_y_get();
// The pictures, the input group bound to the keypad, and the root with the key handler.
void root_build();
// Builds the reticle objects' state back to its start (main_view_close).
void div_reset();
// Forgets the status refresh's drawn state, so that a new screen is drawn in full.
void status_reset();

} // namespace mv
