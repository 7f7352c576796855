// Settings menu: the setting dispatch, the remote setters and the date-and-time record.
#pragma once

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

// Rebuilds the storage display of the settings menu when it is shown.
void update_udisk_cap_disp();
