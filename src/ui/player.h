// The player screen: a photo, an instruction picture or an MP4 video of the media library's
// list. The screen, its keys and its play timer run on the main thread; the video plays in a
// worker through the playback back end.
#pragma once

#include "lvgl.h"

struct dir_name_list;

// Opens the player on the list's current file (list->user[0]); mode 0 photo, 1 video,
// 4 instruction picture. Nothing is built when the file cannot be shown.
void player_start(const char *directory, dir_name_list *list, int mode);
// Prepares the video view for a new playback; 1.
int play_video_init(const char *path);
// Removes the player; nothing when it is not open.
void player_stop();
// Stops a running playback, waits for its worker to end, then removes the player.
void player_close();
// One more second played (the back end's loop, any thread).
int player_play_tick();

void player_main_event_handler(lv_event_t *e);
void photo_event_handler(lv_event_t *e);
void video_event_handler(lv_event_t *e);
void operating_event_handler(lv_event_t *e);
