// The main screen: boot screen and builder, key dispatch, status timer and status bar, battery,
// storage and clock, display watchdog, reticle and aiming spot, hot-spot marker, standby,
// shutdown dialog and power-off. Everything runs on the LVGL main thread unless noted; setters
// do nothing while their object does not exist yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "lvgl.h"

// ---------------------------------------------------------------- shared state
// 1 while a recording runs (from its start on, before its first file is named); written only by
// recorder_event and the wait for that first file.
extern int recorder_state;
// 1 while the micro-display is blanked, respectively the picture is frozen.
extern int standby_state;
extern int main_view_freeze_state;
// The main screen's root, its status container and its input group.
extern lv_obj_t *main_view_obj;
extern lv_obj_t *main_view_status_obj;
extern lv_group_t *main_view_group;

// ---------------------------------------------------------------- boot screen and builder
// Builds the boot screen (logo and loading bar) and starts the boot threads; the main screen
// follows when the bar has run out.
int main_view_bar_loading();
// 0: clears the small module's shutter flag; 1: builds the main screen and applies the stored
// state.
void close_app_logo(int cmd);
void main_view_start_Q();
// Deletes the timer, the objects and the pictures of the main screen.
void main_view_close();
// Non-zero while the boot screen is up (keys are ignored then).
int get_close_app_logo_flag();
int get_irModel_param();
void is_updateimg_state();
void updateimg_test();
void set_main_view_bg_opa(int state2);
void set_label_usb_cvbs_view(int onoff);
void cvbs_text_display(const char *text);
void cvbs_text_close_display();
int set_cvbs_hint_sw(int state);
int get_usb_state();
// The last run did not end through its stop path: the card is checked and repaired at its next
// mount, before anything on it is read, listed or removed.
void card_check_request();
// 1 while the card will not mount and the user has not had it formatted (the question is open or
// was answered no); the text the refusals of photos and recordings then show ("" otherwise).
int card_unreadable();
const char *card_unreadable_text();
void *m_check_logo_thread(void *arg);
void *m_check_extModule_thread(void *arg);
// Layouts offered besides the live one: a status row with value labels (type 0: a reduced one),
// built on its own root and group, and a top bar under the logo.
void main_view_start();
void main_top_view_start(int type);
void main_view_start2();
void E3_Logo_anim_callback(lv_anim_t *a);
// A label for a temperature value at (900, 300), and its text.
void main_view_temp_label();
void set_main_view_temp_label(const char *text);

// ---------------------------------------------------------------- key dispatch
void main_view_main_event_handler(lv_event_t *e);
void main_view_osd_toggle();
void main_view_status_show(int show);
void main_view_freeze_toggle(int *state);
void set_freeze_mode_enable(int on);
void main_view_menu_open();
void set_recoder_video_open_list_onoff(int onoff);
int get_recoder_video_open_list_onoff();
int get_auto_shutter_count();
void set_auto_shutter_pause(int pause);
void set_div_color_preview_flag(int on);
int get_laser_flag();
// 1 when the key may go on to the normal dispatch, 0 when it was taken or is dropped.
int main_view_key_predispatch(int key);
void set_event_handler(lv_event_t *e);

// Laser ranging (its module is built with the sensors): 1 single or start, 2 start continuous,
// 3 stop continuous, 4 stop.
void laser_rang_ctrl(int type);
// Remote ranging request: 0 off, 1 single, 2 continuous.
int dis_start(int mode);
// Battery voltage in mV when at least 3400, else -1 (with show set, also the low-battery notice).
int get_battery_voltage_now_wifi(int show);
// Non-zero when a laser range module is fitted.
int get_is_laser_rang_module();
// Non-zero when the range display can start: a module is fitted, or the marker file stands in.
int laser_range_available();
// While the range display is hidden, shows or hides the ranging frame; the display's state.
int set_laser_rang_box_hid_state(int show);
// Ticks the ranging display has been shown (0 right after a start).
int get_laser_rang_display_time();

// ---------------------------------------------------------------- standby and power-off
int screen_standby_toggle(int *state);
void shutdown_event_Q();
void shutdown_event();
void shutdown_main_event_handler(lv_event_t *e);
void shutdown_confirm_event_handler(lv_event_t *e);
void shutdown_cancel_event_handler(lv_event_t *e);
void shutdown_off();
void shutdown_off_force();
void shutdown_forced_clear();
// Close callbacks of the dialog variants: they delete the object of their user data, then power
// off when the power-off was forced (respectively the battery is low), else give the keys back.
void shutdown_forced_close_cb(lv_event_t *e);
void low_bat_close_cb(lv_event_t *e);
void *m_check_poweroff_thread(void *arg);
void poweroff_ready_cb(lv_anim_t *a);
// The stop sequence; it runs once per process, whoever asks first.
int all_module_stop();
void main_view_timer_pause();
void display_poweroff_logo(lv_obj_t *parent);

// ---------------------------------------------------------------- status timer and status bar
void main_view_time_handler(lv_timer_t *timer);
void set_auto_shutter_count(int n);
void set_wifi_icon(int wifi_state);
void set_scene_mode_icon(int type);
void set_image_scene_icon(int mode);
void set_icon_state_bg(int usb_state, int sd_state);
void set_image_shutter_text_icon(int type);
void set_image_auto_poweroff_icon(int type);
void set_time_label_hid_state(int show);
void pause_hostpot_timer();
void set_label_palette_val(int value);
void set_label_brightness_val(int value);
void set_label_image_brightness_val(int value);
void set_label_image_contrast_val(int value);
void set_label_value_7(int value);
void set_label_value_8(int value);
void set_image_hotspot_icon(int on);
void set_image_dde_mode_icon(int on);
void set_main_view_img_recolor(lv_obj_t *img, uint32_t color);
void set_main_view_label_color(lv_obj_t *label, uint32_t color);

// ---------------------------------------------------------------- battery, storage, clock
void main_view_status_update();
void update_battery_status();
int usb_state_check();
// Battery in mV when above 3399, else -1 (with the low-battery popup when show is set).
int get_battery_voltage_now(int show);
int get_battery_voltage_now_wifi(int show);
// Standby register 0x94 of display 0x54, respectively 0x55; 255 when it cannot be read.
int get_i2c_tarquen();
int get_i2c_tarquen1();
int get_low_bat_state();
int get_bat_grade();
int set_mon_Temp();
int set_time_label_refresh();
void low_battery_warning_show();

// ---------------------------------------------------------------- reticle and aiming spot
void set_div_line();
void set_div_line_type(int type);
void set_div_line_zoom(int line_zoom);
void set_div_line_zoom_label(int line_zoom);
void set_div_line_type_zoom(int type, int zoom);
void set_div_line_type_zoom_pip(int type, int zoom2);
int set_div_line_pos_x(int x);
int set_div_line_pos_y(int y);
int set_div_line_placement_pos_x(int x);
int set_div_line_placement_pos_y(int y);
int get_div_line_x();
int get_div_line_y();
void set_div_line_sub_hid_state(int show);
void set_div_hid_state(int state);
void set_div_line_label_text(const char *text);
// Puts the reticle label's text into the language now set: its texts (the configuration, the
// custom distance, the measured range) differ between the languages only in the metre sign.
void div_line_label_follow_language(bool russian);
void set_pip_div_direction(unsigned num);
void set_image_pip_icon(int on);
void set_div_line_placement_mode(int on);
int get_div_line_bc_mode();
void set_aim_spot_image_obj_type(int type);
void set_aim_spot_pos(int x, int y);
void set_aim_spot_hid_state(int show);
void set_aim_spot_y(int pos_y);
void set_aim_spot_y_temp(int y);
void aim_spot_img_create();
void set_div_line_color_kind(unsigned kind);
void set_div_line_color_auto(unsigned kind);
void set_div_line_img_color(int colour);
void load_div_png(lv_img_dsc_t **slot, const char *png_name);
void set_pip_div_align(int flag);
void set_aim_spot_x_scaled(int x);
void set_aim_spot_x(int x);
void set_pip_div_pos_x(int x);
void set_pip_div_pos_y(int y);

// ---------------------------------------------------------------- pictures and hot-spot marker
void main_view_load_res();
void main_view_free_res();
void set_hotspot_img_pos(int x, int y);
void set_hotspot_img_color(int palette);
void set_mini256_hostpost(int on);
void set_mini256_guogai_k_flag(int on);
void set_view_state_flag(int state);
void hotspot_refresh();
int set_hotspot_point();
void host_post_show(int on);
void set_main_view_LCD_bg(int on);
void *m_set_ui_freeze_thread(void *arg);
void gpio_48_49_low();
void main_view_done_anim_cb(lv_anim_t *a);
int main_view_date_passthrough(int value);
int main_view_cvbs_passthrough(int value);
// Loaded pictures of the main screen, for its popups (null when the file was missing).
enum main_view_pic {
    MV_PIC_TAKE_PHOTO_01,
    MV_PIC_TAKE_PHOTO_02,
    MV_PIC_TAKE_RECORD_01,
    MV_PIC_TAKE_RECORD_02,
    MV_PIC_LUT_RAINBOW,
    MV_PIC_LUT_IRON,
    MV_PIC_LUT_COOL,
    MV_PIC_LUT_WH,
    MV_PIC_LUT_BH,
    MV_PIC_LUT_FIRE,
    MV_PIC_LUT_GREEN,
    MV_PIC_SHUTTE_0,
    MV_PIC_SHUTTE_1,
    MV_PIC_BTN_S_01,
    MV_PIC_BTN_S_02,
    MV_PIC_SET_BOXBG_N, // the reticle settings rows and their arrows
    MV_PIC_SET_BOXBG_S,
    MV_PIC_SET_ICON_LEFT,
    MV_PIC_SET_ICON_RIGHT,
    MV_PIC_LASER_TARGET, // the ranging frame's target
    MV_PIC_NUM
};
const lv_img_dsc_t *main_view_pic_get(main_view_pic pic);

// ---------------------------------------------------------------- rules (pure, for tests)
// Battery grade 0..4 of a reading in mV; -1 for readings outside 2800..4350 (ignored).
int main_view_bat_grade(int mv);
// The status bar's clock text for the time and the two format settings.
void main_view_clock_text(const struct tm *t, int time_format, int date_format, char *out, size_t size);
// Picture file of a reticle type at a zoom number.
void div_line_png_path(int type, int zoom, char *out, size_t size);
// ARGB colour of a colour kind, and the reticle colour of the automatic rule.
uint32_t div_color_of_kind(int kind);
uint32_t div_line_color_rule(int kind, int div_color, int center_class, bool detection_on);
// The picture-in-picture window on a disp_w x disp_h display over the magnified picture pic (as
// the pull thread composes it into the 640 x 480 frame, which the display shows scaled): the
// box, a frame of `border` pixels just around the picture, and, as offsets from the box's centre,
// where the points reticle_dx, reticle_dy and spot_dx, spot_dy display pixels from the display's
// centre show in the magnified picture.
struct pip_div_layout {
    int x, y, w, h;
    int reticle_x, reticle_y;
    int spot_x, spot_y;
    bool operator==(const pip_div_layout &) const = default;
};
struct pip_picture;
pip_div_layout pip_div_layout_of(const pip_picture &pic, int disp_w, int disp_h, int border, int reticle_dx,
                                 int reticle_dy, int spot_dx, int spot_dy);
// Places the window's box and its two marks after the picture, the reticle or the aiming spot
// moved (the main screen's own check does so too, for moves made off the main thread).
void pip_div_follow();
// Where the hot-spot marker's corner goes for a sensor point at a zoom; false when the point
// falls outside the zoomed view (the marker is hidden then).
bool hotspot_marker_pos(int x, int y, int zoom, int disp_w, int disp_h, int *mx, int *my);
// One automatic-shutter step of the 500 ms tick: true when a correction is due (count reset).
bool auto_shutter_step(int *count);

// ---------------------------------------------------------------- photo, recording, shutter, palette
// LEFT short: 1 when a photo was taken or is under way (a timer reports it once its picture is
// written or has failed), else 0.
int photo_event();
// LEFT held: starts a recording when none runs, else stops it; 1 started, 2 stopped, 0 failure
// or refusal.
int recorder_event();
int get_recorder_state();
// 1 while the media partition has less than 100 MiB free.
int get_sd_state();
// Toast of a type (0 photo, 1 recording started, 2 recording stopped, 3 failure) with a text
// under its picture; one toast at a time.
void main_view_show_toast(int type, const char *text);
void auto_close_img(const void *img, const char *text, uint8_t inner_opa, int16_t x, int16_t y, int16_t w, int16_t h,
                    int duration_ms, int user_data);
void auto_close_cb(lv_anim_t *a);
// RIGHT held: the shutter icon and one shutter correction.
void shutter_display();
// The palette popup after a palette change, and the palette name of the status bar.
void palette_display(unsigned palette);
void set_label_palette_name(unsigned palette);

// Neighbour services the main screen drives (the recording clock and the pipeline overlays).
int set_IMU_state(int on);
int get_imu_view_flag();
void set_laser_rang_rect_box_x(int x);
void set_laser_rang_rect_box_y(int y);
// Draws the recording time into a frame (dma-buf descriptor, frame size); 0 drawn, -1 not.
int rec_time_text_update(int fd, int width, int height);
