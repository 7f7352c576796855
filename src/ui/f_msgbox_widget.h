// Message boxes: information, confirm and progress boxes over the active screen. A box points the
// stored input device at a group of its own and back at the stored group when it closes. Main
// thread only.
#pragma once

#include <cstdint>

#include "lvgl.h"

// The button pictures of the boxes ("set_btn_s_01.png" first, "set_btn_s_02.png" second),
// filled by the main screen's picture loader; their size sets the boxes' sizes.
extern const lv_img_dsc_t *f_msgbox_btn_img_1;
extern const lv_img_dsc_t *f_msgbox_btn_img_2;

// The input device the boxes take over and the group it returns to when a box closes.
void f_msgbox_set_return(lv_indev_t *indev, lv_group_t *group);
// The text in the colour (24-bit RGB) with an OK button; POWER or MENU closes it. Returns the box.
lv_obj_t *f_msgbox_info_create(const char *text, uint32_t color);
// The text with two buttons whose answer callback gets KEY, FOCUSED and DEFOCUSED with user data
// 0 (first button) or 1 (second, OK); MENU on a button answers and closes the box, MENU held
// closes it without an answer. Returns the box.
lv_obj_t *f_msgbox_confirm_create(const char *text, uint32_t color, lv_event_cb_t answer);
// The text over a bar filled from 0 to 100 over the duration (stretched by 18/10) while the
// stored input device is disabled; progress gets (bar, value), enables the device and deletes
// the bar's parent box when done.
void f_msgbox_progress_create(const char *text, uint32_t duration_ms, lv_anim_exec_xcb_t progress);
