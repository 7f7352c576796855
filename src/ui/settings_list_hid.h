// The hidden settings pad (a number keyboard for the service codes) and the HID settings screen
// (the IMU, reticle and scope mode switches). Main thread only.
#pragma once

#include "lvgl.h"

// Opens the pad with a title and an initial text; OK hands the number to shadow_hiding_function,
// power leaves without it.
void lv_hidSettings_keyboard(const char *title, const char *text);
// Where the keys go when the pad or the HID screen closes (null: the settings menu's carousel,
// or the main screen without the menu).
void hidSettings_set_return_group(lv_group_t *group);
// The group the pad or the HID screen last gave the keys back to when it closed.
lv_group_t *hidSettings_keys_back_group();
// 1 while the pad is open.
int hidSettings_keyboard_is_open();
// The code a typed text names into *code: its leading decimal number, 0 for none. False, and
// no code, when that number lies outside int.
bool hidSettings_code_of(const char *text, int *code);
void hidSettings_keyboard_main_event_handler(lv_event_t *e);
void m_set_key_to_keyboard(lv_event_t *e, lv_group_t *group);
void hidSettings_keyboard_event_cb(lv_event_t *e);

// The HID settings screen: the switches are saved when toggled; confirm restarts the program.
void hid_checkbox_show();
void hid_checkbox_mainn_event_handler(lv_event_t *e);
void hid_checkbox_event_handler(lv_event_t *e);
void hid_yes_no_event_handler(lv_event_t *e);
