// Settings: the setting dispatch, the remote setters, the start-up application of the stored
// settings, the infrared core's identity, the state words the control server reads, and the
// objects, pictures and operations every settings screen shares.
#pragma once

#include <string>

#include <atomic>
#include <cstdint>

#include "lvgl.h"
#include "ui/common.h"
#include "ui/update.h"

// Date-and-time screen record: year, month, day, hour, minute, time format.
enum { TIME_YEAR, TIME_MONTH, TIME_DAY, TIME_HOUR, TIME_MINUTE, TIME_FORMAT, TIME_INI_NUM };
extern int time_ini[TIME_INI_NUM];

// ---------------------------------------------------------------- setting dispatch
// Settings-list ids with an action of their own in the dispatch.
enum settings_list_id {
    SETLIST_DIV_GROUP = 0,
    SETLIST_SCENE = 2,
    SETLIST_BRIGHTNESS = 3,
    SETLIST_IMAGE_BRIGHTNESS = 4,
    SETLIST_IMAGE_CONTRAST = 5,
    SETLIST_SHUTTER = 6,
    SETLIST_HOTSPOT = 14,
    SETLIST_PIP = 15,
    SETLIST_PALETTE = 16,
    SETLIST_CVBS = 17,
    SETLIST_ADVANCED = 19,
    SETLIST_LASER = 20,
    SETLIST_ZOOM = 21,
    SETLIST_IMU = 22,
    SETLIST_DDE_VAL = 23,
    SETLIST_VALUE_24 = 24,
    SETLIST_VALUE_26 = 26,
    SETLIST_NUM = 29
};
// State codes of set_ir_function.
enum settings_state { SET_REAPPLY = 0, SET_DOWN = 1, SET_UP = 2, SET_VALUE = 3, SET_REMOTE = 4 };

// The settings dispatch: works out the new value of the list id's setting from the stored one,
// applies and shows it, stores it in ini_int and the loaded configuration (the file is saved by
// the callers) and returns it. Switch entries toggle for every state but SET_REAPPLY.
int set_ir_function(int list_id, int state, int value);
// Loads and applies reticle group `letter` (wrapped into 'A'..'F') while the reticle mode switch
// is on; the letter used.
uint8_t set_div_line_group_Fun(uint8_t letter);
// The name of a value of list ids 2, 6, 16 and 20 beside the open sub box; nothing without it.
void settings_value_name_show(int list_id, int value);

// Remote settings, run on the main thread by the command mailbox; each saves the configuration.
// 1, or -1 for a value outside the setting's range (then nothing is sent, stored or saved):
// zoom 1, 2, 4, 8; scene 1..4; palette 1..7; custom scene mode 0..1, level 0..3, denoise 0..5.
int wifi_set_Zoom(int zoom);
int wifi_set_scene_mode(int mode);
int wifi_set_palette(int palette);
// The phone's custom scene is checked when it arrives, so that a refusal is answered as one.
inline bool wifi_custom_scene_valid(int dde_mode, int dde_level, int denoise_level)
{
    return ini_setting_ok(INI_IMAGE_DDE_MODE, dde_mode) && ini_setting_ok(INI_IMAGE_DDE_VAL, dde_level) &&
           ini_setting_ok(INI_IMAGE_DENOISING, denoise_level);
}
int wifi_set_custom_scene(int dde_mode, int dde_level, int denoise_level);
// What the core takes for a custom-scene detail level (0..3) and denoise level (0..5).
int custom_scene_dde_level(int level);
int custom_scene_denoise_level(int denoise);

// ---------------------------------------------------------------- start-up and core identity
// The infrared core as found at start-up.
struct ir_core_info {
    char irModel[16];
    uint16_t width;
    uint16_t height;
    char material[16];
    uint8_t irSw_version;
    uint8_t irHw_version;
    uint8_t ir_manufacturers;
    int devides_model; // device type 0..4
    int new_mode;      // core generation: 0 old, 1 new, 2 new with newer firmware
};
extern ir_core_info current_info;
constexpr uint16_t JL_CHIP_7609 = 0x7609;

// Fills current_info from the core's answers (model: device type; the sensor size read).
void set_irMode_info_jl(int devides_model, int width, int height);
int get_jl_new_mode();
int get_jl_chip_mode();
// Sensor size words and the detector material of the information screens.
uint16_t get_detector_pixel();
uint16_t get_detector_type();
const char *get_detector_material();
// Offered resets of current_info.
void current_info_reset(uint16_t width, uint16_t height);
void current_info_reset_640();
// The lens focal-length text ("25mm" after set_lens_focal_text).
void set_lens_focal_text();
const char *get_lens_focal_text();

// Applies every stored setting to the core, the display and the main screen (main thread); the
// slower image settings follow in a worker, which holds the keys off while it ends.
void init_setting_parameter();
// Non-zero while that worker runs.
int get_init_setting_busy();

// State words the main screen and the phone-app server's threads read.
int get_cvbs_out_state(); // 1 while the analogue output is on
void set_cvbs_out_state(int state);
int get_laser_out_state(); // the range display's mode, 0 while hidden
void set_laser_out_state(int state);
int get_video_ui_state(); // INI_VIDEO_UI
// The last range reading: whole units and tenths (0 and 0 when none).
void set_laser_range_int(int whole);
void set_laser_range_dec(int tenths);
int get_laser_range_int();
int get_laser_range_dec();
void set_smart_aim_state(int state);
int get_smart_aim_state();
// Distance in tenths of a metre; a new value is logged and refreshes the reticle label.
void set_real_distance(int tenths);
int get_real_distance();
// The colour triple of the settings screens (ARGB).
void set_settings_color_0(uint32_t c);
void set_settings_color_1(uint32_t c);
void set_settings_color_2(uint32_t c);
uint32_t get_settings_color_0();
uint32_t get_settings_color_1();
uint32_t get_settings_color_2();
uint32_t *get_settings_color_triple();

// ---------------------------------------------------------------- settings window services
// Layout of the carousel (pixels), set by the menu when it opens.
struct settings_layout {
    int btn_x, btn_y, btn_w, btn_h;
    int col_w, col_h, col_x, col_y;
};
extern settings_layout settings_lay;
void settings_layout_set();

// Objects the menu creates and every settings screen may use; each null when it does not exist.
struct settings_win_refs {
    lv_obj_t *settings_menu_title;
    lv_obj_t *list_scene_obj;
    lv_obj_t *setting_sub_obj;
    lv_obj_t *sub_boxbg_obj;
    lv_obj_t *sub_switch_obj;
    lv_obj_t *sub_value_label;
    lv_obj_t *sub_sub_obj;
    lv_obj_t *sub_sub_label;
    lv_group_t *carousel_group; // where the keys go back when a sub window closes
};
extern settings_win_refs settings_win;

// 1 while the settings menu is open and its objects exist (the main screen ignores its keys).
// Tells the start-up settings worker to stop and waits until it has ended (also when none runs).
void settings_init_stop();
int get_settings_init_state();
void set_settings_init_state(int open);
// The list id whose sub box is open, -1 when none.
int get_settings_sub_id_state();
void set_settings_sub_id_state(int list_id);
lv_group_t *settings_carousel_group();
// The open sub box's group, null when none.
lv_group_t *settings_sub_group();

// The image set of the settings screens ("/oem/qox_res/ui_Q/"): loading frees it first; the
// count of files that could not be loaded.
int settings_res_load();
void settings_res_free();
// A picture of the set by its file name ("div/..." for the sub-folder); null when not loaded.
const lv_img_dsc_t *settings_res(const char *file);
const lv_img_dsc_t *settings_list_icon(int list_id);
const lv_img_dsc_t *settings_scene_icon(int scene);
// Pictures of the set loaded now.
int settings_res_loaded_count();

// Deletes the sub box with its background and side box; the sub id becomes -1.
int settings_sub_stop();
// Puts the normal box picture back and closes the sub box; 0 while the menu is closed.
int set_sub_boxbg_close();
// Closes a sub window of the menu: the keys go back to the carousel, the group and the root are
// deleted and cleared, the sub box closes. Nothing for an empty root.
void sub_win_close(lv_group_t **group, lv_obj_t **root);
// The menu title for the list id.
void set_menu_top_obj_text(int list_id);
// The title text of a list id (string table or built-in).
const char *settings_title_text(int list_id);
// The scene icon on the carousel (scenes 1..4) while the menu is open.
void setlist_scene_mode_image(int scene);
// The ON/OFF pair for the state, drawn into the container (nothing without one).
void settings_switch_draw(lv_obj_t *container, int state);
constexpr uint32_t SETTINGS_SWITCH_ON_COLOR = 0xFF47647A;
// A spinner over everything for 900 ms, the keys off meanwhile.
void shutter_spinne_delay();
// The data-calibration window (built by its screen): its key group, the focus group of its rows
// and its root. Long MENU or power closes it, the other keys move the rows' focus;
// data_calibration_return gives the keys back to it and closes a window opened from it.
extern lv_group_t *data_calibration_group;
extern lv_group_t *data_calibration_focus_group;
extern lv_obj_t *data_calibration_obj;
void data_calibration_win_event_handler(lv_event_t *e);
void data_calibration_return(lv_group_t **group, lv_obj_t **root);

// Before the process ends: stops a recording and the analogue output, pauses the main screen's
// timer, stops the USB gadget, the video pipeline and the core's shutter, and the watchdog; the
// watchdog stop's result. The caller ends the process.
int prepare_app_exit();

// ---------------------------------------------------------------- the menu and its screens
// The settings menu: opened from the main screen; closing saves the configuration.
void settings_start();
void settings_stop();
// The sub box beside the button of that index; the screen of a screen entry.
void setting_sub_start(lv_obj_t *button, int index);
void set_subSetting_next(int list_id);
// Shows (1) or hides (0) the menu's root, title and sub box while a screen covers them.
void settings_menu_panels_show(int show);
// Shows the carousel page that holds the list id and hides the others.
void settings_page_indicator(int list_id);
// The settings screens' two header icons (null where a screen has none), and their recolouring.
void settings_header_icons_set(lv_obj_t *first, lv_obj_t *second);
void settings_set_icon_color(int colour);
// The bad-pixel calibration choice (manual or automatic) over the hidden menu.
void bad_pixel_calibration_event_old();
// The bad-pixel screens' state: the last operation's result (1 succeeded; the menu's close makes
// the core store its table then), the manual screen's open flag, and the chooser's root and groups.
extern std::atomic<int> bad_pixel_state;
extern std::atomic<int> g_bad_page_state;
extern lv_obj_t *bad_pixel_obj;
extern lv_group_t *bad_pixel_group;
extern lv_group_t *bad_pixel_btn_group;
void bad_pixel_main_event_handler(lv_event_t *e);
void bad_pixel_close_event_handler(lv_event_t *e);
void bad_pixel_yes_event_handler(lv_event_t *e);
// Offered to the settings screens: the instruction pictures; a close that deletes the object and
// ends the program; a handler that opens the sub box on focus and closes it on defocus; a timer
// callback that ends the picture freeze; the smart-path switch (toggled from old, else set to
// value; the aiming spot and group label follow); the ranging-mode label.
void settings_instructions_open();
void settings_close_and_exit(lv_obj_t *obj);
void settings_sub_focus_event_handler(lv_event_t *e);
void settings_freeze_end_timer_cb(lv_timer_t *timer);
int set_smart_path_switch(int toggle, int old, int value);
void settings_laser_rang_mode(int mode);
// The list id of a button index on menus whose later entries depend on the option switches.
int settings_index_to_list_id(int index);
// Seven entry icons centred on the current index into seven image objects, wrapping over the list.
void settings_icon_strip_fill(lv_obj_t *const imgs[], int current);
// Turns the box into the LONG OPEN / OPEN / CLOSE selector.
void settings_list_sub_type(lv_obj_t *box);
// Returns its argument.
int settings_sensor_mode_stub(int mode);
// The bad-line marker: its image, moved to offsets from the screen centre that are remembered;
// the both-setter also moves the video output's centre point.
void settings_bad_line_marker_set(lv_obj_t *img);
void set_bad_line_x(int x);
void set_bad_line_y(int y);
void set_bad_line_xy(int x, int y);
void set_bad_line_center();
int get_bad_line_x();
int get_bad_line_y();
// Screens the menu opens, each built by its own module.
void scene_mode_custom_env(lv_obj_t *sub_box);
void scene_mode_main_event_handler(lv_event_t *e);
void scene_mode_custom_event_handler(lv_event_t *e);
void setup_event();
void setup_event_handler(lv_event_t *e);
void info_event_Q();
void set_time_event();
void lang_event(int rows);
int media_lib_preview(int mode);
void wifi_ap_set_event();
void data_calibration_event();
// The ranging-frame row's title in the language of the settings (English or Russian).
const char *data_calibration_ranging_title();
// Rebuilds the information screen, so that its storage gauge is current, while it is shown.
void update_udisk_cap_disp();

// ---------------------------------------------------------------- calibration screens
// Advanced settings: a row's keys (user data = row 0..3) and the focal-length value label.
void data_calibration_event_handler(lv_event_t *e);
void set_focal_distance_label();
// The manual bad-pixel screen (type 0), the automatic calibration's worker and the end of its
// progress popup, and one cursor step (0 down, 1 up, 2 right, 3 left).
void bad_pixel_calibration_event(int type);
void *bad_pixel_thread(void *arg);
void bad_pixel_calibration_anim_callback(lv_anim_t *a);
void bad_cursor_step(int direction);
// The manual cursor in sensor pixels.
int bad_cursor_x();
int bad_cursor_y();
// The IMU self-calibration dialog and its parts.
void imu_calibration_dialog_event();
void imu_calibration_yes_event_handler(lv_event_t *e);
void imu_calibration_close_event_handler(lv_event_t *e);
void imu_calibration_main_event_handler(lv_event_t *e);
void *imu_self_calibration_test_thread(void *arg);
void imu_calibration_cb_anim_exec_callback(void *bar, int32_t value);
// A one-shot animation without a target whose ready callback runs after ms x 18 / 10.
void anim_delay_call(uint32_t ms, lv_anim_ready_cb_t ready);
// Aligns four side-panel rows to the root at heights 80, 160, 240, 320: side 0 left, 1 right.
void bad_panel_rows_align(lv_obj_t *root, lv_obj_t *const rows[4], int side);

// ---------------------------------------------------------------- system screens
void lang_sel_event_handler(lv_event_t *e);
void lang_dialog_main_event_handler(lv_event_t *e);
// The information screen's second layout (display and battery rows).
void info_event();
void info_main_event_handler(lv_event_t *e);
// Gives the keys back to the information screen when a dialog over it closes; nothing while the
// screen is closed.
void info_keys_return();
void app_update_event_handler(lv_event_t *e);
void reset_event_handler(lv_event_t *e);
void format_event_handler(lv_event_t *e);
// Used and total MiB of "/mnt/ums", both 0 while it is not mounted.
void storage_capacity(float *used, float *total);
void reset_event();
void reset_yes_event_handler(lv_event_t *e);
void reset_close_event_handler(lv_event_t *e);
void reset_dialog_main_event_handler(lv_event_t *e);
// The factory copy and its popup, without the dialog.
void reset_apply();
// The factory configuration copied over the user's (as every replacement: a cut leaves the one or
// the other); file_copy's result.
int factory_config_copy();
// Configuration Backup's files: the user's configuration copied to "/mnt/ums/<folder>/config.ini"
// (the folder made when missing; an earlier backup there replaced whole). 0, or -1 when the
// folder is not one name or a command failed.
int config_backup_to_card(const std::string &folder);
void format_event();
void format_yes_event_handler(lv_event_t *e);
void format_close_event_handler(lv_event_t *e);
void format_dialog_main_event_handler(lv_event_t *e);
// Formats the media partition; 0, or -1 while the device is connected to a PC.
int format_fun();
void time_set_event_handler(lv_event_t *e);
void time_main_event_handler(lv_event_t *e);
void time_yes_event_handler(lv_event_t *e);
void time_close_event_handler(lv_event_t *e);
// Applies and stores the date and time; nothing while the screen is not open.
void set_time_param_save();
// The hour widget's text: 24-hour "%d", or "AM"/"PM" with 1..12 (format 1).
const char *hour_label_text(int format, int hour);
// Re-applies hot-spot tracking and zoom after a delay unless the manual bad-pixel screen opens.
void *m_restar_hostpot_thread(void *arg);

// The factory menu with its title, and the low-temperature gain calibration's confirm box.
void factory_mode_start(const char *title);
void factory_low_gain_confirm();
