// What the settings source files share and nothing else needs.
#pragma once

// The LVGL main thread is the one that started the settings (init_setting_parameter); before
// that every caller counts as the main thread.
void settings_mark_ui_thread();
bool settings_on_ui_thread();

// ---------------------------------------------------------------- the settings screens' frame
#include <cstdint>

#include "lvgl.h"

// A new group that the keypad now points at.
lv_group_t *settings_key_group_create();
// A full-screen root on the settings layer, in the key group, with the key handler; clear (the
// live picture shows through) or in the colour, opaque.
lv_obj_t *settings_clear_root(lv_group_t *key_group, lv_event_cb_t handler);
lv_obj_t *settings_solid_root(lv_group_t *key_group, lv_event_cb_t handler, uint32_t color);
// A 254 x 91 dialog button with a centred label, reacting through the handler, in the group.
lv_obj_t *settings_dialog_button(lv_obj_t *parent, lv_align_t align, lv_coord_t x, lv_coord_t y, const char *text,
                                 lv_event_cb_t handler, lv_group_t *group);
// The display's size.
lv_coord_t settings_disp_w();
lv_coord_t settings_disp_h();
// Russian fixed texts (INI_LANG 3).
bool settings_russian();
// Formats a command line into a buffer of 256 bytes and runs it; a line that does not fit is
// logged and not run (-1).
int settings_run_cmd(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends text to the NUL-terminated buffer of that size, cutting what does not fit.
void settings_text_append(char *buf, size_t size, const char *text);
