// Key input: the navigation keys (ADC keys) and the power key (GPIO keys) as LVGL keypad keys.
// A short press is reported at its release, a held key becomes a long-press code and its release
// is swallowed; continuous mode lets held navigation keys follow the device. The read callback
// also runs the automatic power-off countdown. Main thread unless noted.
#pragma once

#include <cstdint>

#include "lvgl.h"

// LVGL keys the screens receive.
enum {
    EVDEV_KEY_HOME = 2,
    EVDEV_KEY_UP = 17,
    EVDEV_KEY_DOWN = 18,
    EVDEV_KEY_RIGHT = 19,
    EVDEV_KEY_LEFT = 20,
    EVDEV_KEY_POWER = 116,
    EVDEV_KEY_MENU = 139,
    EVDEV_KEY_POWER_LONG = 500,
    EVDEV_KEY_UP_LONG = 501,
    EVDEV_KEY_DOWN_LONG = 502,
    EVDEV_KEY_LEFT_LONG = 503,
    EVDEV_KEY_RIGHT_LONG = 504,
    EVDEV_KEY_MENU_LONG = 505,
};

// Opens the two key devices and resets the reader state.
void evdev_init(int rotation);
// LVGL keypad read callback of indev_keypad.
void m_key_power_evdev_read(lv_indev_drv_t *drv, lv_indev_data_t *data);
// Reads the navigation keys into data; 1 when at least one key event was read.
int evdev_key_read(lv_indev_drv_t *drv, lv_indev_data_t *data);

// Any thread.
void set_key_mode(int mode);
void set_continua_key(int linux_code);
void set_key_input_view(uint8_t value);
int set_auto_poweroff_time(int seconds);
// 1 suspends the power-off countdown, 0 restarts the idle time, 10 suspends it for 500 ms.
int restart_auto_poweroff_time(int flag);
int auto_poweroff_touch(int value);
void set_cur_view(int view);
void set_key_double_click_state(int state);

// The clock the key events' stamps are measured against (microseconds of the monotonic clock, as
// the devices are told to stamp them); tests that step their own time set theirs, null sets the
// monotonic clock again.
void evdev_set_stamp_clock(int64_t (*now_us)());

// Linux key code to LVGL key, short and long press (0: not a key of this device).
int evdev_short_code(int linux_code);
int evdev_long_code(int linux_code);

// Provided by the screens: the key reader resets their idle counters on every navigation-key
// release, and the countdown powers the device off.
void div_idle_count_reset();
int settings_idle_count_reset();
void shutdown_off_force();
