// The media library: the full-screen list of the photos, videos and instruction pictures, with
// the delete dialog; MENU on a file opens it in the player. Main thread.
#pragma once

#include "lvgl.h"

// The library's kinds of list (its mode): the listing filter of read_dir_r is the same number.
enum media_lib_mode { MEDIA_LIB_PHOTO = 0, MEDIA_LIB_VIDEO = 1, MEDIA_LIB_INSTRUCTIONS = 4 };

// Builds the library of that mode; 0, or -1 when the folder holds no such file (the library
// stays open with an empty list).
int media_lib_preview(int mode);
// Tears the library down; -1 when it is not open.
int media_lib_preview_stop();
// The library's teardown, then the settings sub box's close.
int media_lib_close();
// 1 while the library is open.
int media_lib_is_init();
// The player's cursor when it closes (logged only: the library keeps its own).
void set_media_list_pos(int index);
// The delete dialog for the file at that index of the list.
void media_list_del_event(int index, int mode);
// The instruction pictures' folder for a language setting.
const char *media_instructions_dir(int lang);
// The library's keypad group (the player gives the keys back to it); null while closed.
lv_group_t *media_lib_key_group();
// Hides (0) or shows (1) the library's objects: a video is shown on the plane beneath them.
void media_lib_show(int show);

// Key handlers of the title bar, the items and the delete dialog.
void media_preview_event_handler(lv_event_t *e);
void photo_player_event_handler(lv_event_t *e);
void video_player_event_handler(lv_event_t *e);
void instructions_player_event_handler(lv_event_t *e);
void media_list_del_main_event_handler(lv_event_t *e);
void media_list_del_yes_event_handler(lv_event_t *e);
void media_list_del_close_event_handler(lv_event_t *e);
// Adds the items of list indexes [start, end) with the handler.
void media_add_list_btn(int start, int end, lv_event_cb_t handler);
// The window step after the cursor moved: title and the names in the slots.
void Q01_mededia_add_but();
