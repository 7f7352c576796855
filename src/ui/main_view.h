// The main screen: boot screen, timers, power-off.
#pragma once

// 1 while a recording runs; written only by recorder_event.
extern int recorder_state;

int main_view_bar_loading();
void main_view_timer_pause();
int all_module_stop();
int recorder_event();
int set_IMU_state(int on);
// Remote ranging request: 0 off, 1 single, 2 continuous.
int dis_start(int mode);
// Battery voltage in mV when at least 3400, else -1 (with show set, also the low-battery notice).
int get_battery_voltage_now_wifi(int show);
// Non-zero when a laser range module is fitted.
int get_is_laser_rang_module();

// Overlays of the main screen that the video pipeline drives.
int get_imu_view_flag();
void set_image_pip_icon(int on);
void set_laser_rang_rect_box_x(int x);
void set_laser_rang_rect_box_y(int y);
void set_aim_spot_y(int pos_y);
// Draws the recording time into a frame (dma-buf descriptor, frame size).
int rec_time_text_update(int fd, int width, int height);
// Restarts the automatic-shutter period.
void set_auto_shutter_count(int n);
