// Image settings of the infrared core: scene, palette, brightness, contrast, hot-spot region and
// shutter, turned into core commands with the pauses the core needs between them.
#pragma once

int set_sub_sub_dde_mode(int type);
int ir_set_scene_mode(int mode);
int ir_set_palette(int palette);
int ir_set_brightness(int brightness);
int ir_set_contrast(int contrast);
// Frame coordinates (640 x 480) to the core's 384 x 288 grid.
int set_jl_zone_hotspot(int x, int y, int w, int h);
int set_jl_hotspot_region(int x, int y, int w, int h, int zoom);
int ir_update_hotspot_region();
// in_thread: a shutter-mode change (runs in a thread of its own); 0: one correction now.
int ir_set_shutter(int in_thread, int mode);
void *ir_set_shutter_thread(void *mode);
void ir_sync_cover_state();
void set_cover_auto_state(int on);
int get_cover_auto_state();
