// Settings menu: the setting dispatch, the remote setters and the date-and-time record.
#pragma once

#include "lvgl.h"

// Date-and-time screen record: year, month, day, hour, minute, time format.
enum { TIME_YEAR, TIME_MONTH, TIME_DAY, TIME_HOUR, TIME_MINUTE, TIME_FORMAT, TIME_INI_NUM };
extern int time_ini[TIME_INI_NUM];

// Remote settings, run on the main thread by the command mailbox; each saves the configuration.
int wifi_set_Zoom(int zoom);
int wifi_set_scene_mode(int mode);
int wifi_set_palette(int palette);
void wifi_set_custom_scene(int dde_mode, int dde_level, int denoise_level);

// Device state read by the phone-app control server's threads.
int get_cvbs_out_state();  // 1 while the analogue output is on
int get_laser_out_state(); // the range display's mode
int get_video_ui_state();  // INI_VIDEO_UI
// The last range reading: whole units and tenths.
int get_laser_range_int();
int get_laser_range_dec();

// The infrared core's identity as read at start-up.
int get_jl_new_mode();
int get_jl_chip_mode();

// The last laser reading (whole metres and tenths, 0 and 0 when none) and the laser output
// state (the ranging mode while the range display is shown, else 0), kept for the control server.
void set_laser_range_int(int whole);
void set_laser_range_dec(int tenths);
void set_laser_out_state(int state);

// Rebuilds the storage display of the settings menu when it is shown.
void update_udisk_cap_disp();

// The settings dispatch: list id of the menu row, state 1 down, 2 up, 3 set value, 4 remote form;
// applies the new value to the device, stores it and returns it.
int set_ir_function(int list_id, int state, int value);
// The settings menu: opened from the main screen; non-zero while it initialises.
void settings_start();
void settings_stop();
int get_settings_init_state();
// Applies every stored setting to the device at the hand-over from the boot screen.
void init_setting_parameter();
// Recolours the settings screens' two header icons.
void settings_set_icon_color(int colour);
// The system update's worker and the ready callback of its progress popup.
void *m_update_thread(void *arg);
void updateEngine_anim_callback(lv_anim_t *a);

// Before the process ends: stops a recording and the analogue output, the USB gadget, the video
// pipeline and the watchdog; the watchdog stop's result.
int prepare_app_exit();
// Non-zero while the analogue output is on.
int get_cvbs_out_state();
// The factory menu with its title, and the low-temperature gain calibration's confirm box.
void factory_mode_start(const char *title);
void factory_low_gain_confirm();
// Closes a sub-window of the settings: gives the keypad back to the menu's group, deletes the
// group and the root and clears both pointers.
void sub_win_close(lv_group_t **group, lv_obj_t **root);
