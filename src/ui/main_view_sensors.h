// The main screen's aiming-sensor displays: the laser range control and display, the tilt and
// roll display with its sampling thread, and the ballistic custom-distance screen. Main thread
// unless noted. (laser_rang_ctrl, dis_start, get_is_laser_rang_module, set_IMU_state and their
// neighbours are declared in main_view.h.)
#pragma once

#include <cstddef>

#include "lvgl.h"

// ---------------------------------------------------------------- laser range
// The start-up check (boot worker): 1 when a module answers, else 0. The enable line ends off.
int check_laser_rang_module();
// Builds the panel, the ranging frame and the two timers once, at the hand-over.
void open_laser_rang(int swBool);
// Shows or hides the panel and the frame, powering the module with them.
void display_laser_rang(int on);
// Resumes the measurement timer: the first measurement follows 468 ms later.
void laser_rang_start(int unused);
// One measurement and its display.
void laser_rang_single_one();
// Mode text of the panel: 1 "Single mode", any other "Scan mode ".
void set_label_laser_rang_mode(int mode);
// The range popup or text for the last measurement's state.
void laser_rang_state_display();
void laser_rang_single_one_wrap();
void set_laser_rang_rect_box_show(int show);
// The target picture for a zoom: "<base>.png" below 2, "<base>_<zoom>.png" from 2.
void laser_target_png_path(int zoom, char *out, size_t size);
// The distance text of a raw reading (tenths of a metre) in metres (units 0) or feet, and the
// whole metres and tenths the settings keep.
void laser_range_text(int raw, int units, int lang, char *out, size_t size, int *whole, int *tenths);

// ---------------------------------------------------------------- tilt and roll
// Opens the tilt and roll display with its 200 ms timer; closes it.
void imu_view_create();
void imu_event_close();
// The unused view toggle: reticle to the centre with the display, or back.
void imu_view_toggle();
// Label text of an angle in tenths of a degree: "+2.3°", "-0.4°", "-3°", "0°".
void imu_angle_text(int tenths, char *out, size_t size);
// The latest averaged pitch and roll in degrees (any thread).
void imu_get_angles(float *pitch, float *roll);

// ---------------------------------------------------------------- ballistic custom distance
void bc_custom_dis();
int get_bc_custom_dis_state();
// Display rows of a drop of a centimetres at base metres.
double scale_by_display_rows(double a, double base);
// Conversions of a value x at the custom distance (unused by the screens).
double bc_drop_rows_to_cm(double x);
double bc_drop_rows_to_mrad_cm(double x);
double bc_drop_cm_to_rows_per_ten(double x);
double bc_drop_mrad_to_cm(double x);
double bc_drop_cm_to_rows(double x);
double bc_drop_cm_to_mrad(double x);
double bc_drop_ratio(double a, double b);
// Drop in metres after a flight with linear air resistance; -1 for inputs outside the model.
double bc_drop_air_resistance(double mass, double speed, double drag, double angle_deg, double distance);
