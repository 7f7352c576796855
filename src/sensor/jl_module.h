// The video pipeline: infrared core video (VI0) through RGA0 to the display output (VO0), the
// display pull thread with its zoom, picture-in-picture, freeze and centre colour, and the
// zoom and picture-in-picture setters.
#pragma once

#include <cstdint>

#include "rkmedia_api.h"

// Channel descriptor: module id, device id, channel id.
using media_chn = MPP_CHN_S;

// A rectangle in 640 x 480 frame coordinates.
struct vi_rect {
    int x, y, w, h;
};

constexpr int JL_FRAME_W = 640;
constexpr int JL_FRAME_H = 480;
// One 640 x 480 RGB888 frame, bytes blue, green, red.
constexpr int JL_FRAME_BYTES = JL_FRAME_W * JL_FRAME_H * 3;

// --- set-up and stop
int jl_module_start();
// Full stop (power-off, exit, analogue output); the core link is opened again by the next start.
int jl_module_stop();
// Stop used by the restart; keeps the core link.
int jl_module_stop_2();
int close_VI_VO_Chn();
int open_VI_VO_Chn();
void *restart_jl_module_start_Thread(void *arg);
void set_stop_check_vi_data(int on);
// One YUYV 640 x 480 frame of another infrared back-end into RGA0; at most 614,400 bytes are taken.
void sendImageBuffer(const void *data, int size);
media_chn get_vi_chn();
media_chn get_vo_chn();
// Diagnostic: 21 raw VI0 frames to "/mnt/ums/ir256.raw".
int get_vi_yuv_data();
void *loopPull_recorderThread(void *arg);
void *loopPull_get_y_Thread(void *arg);
// Copies the luminance copy of loopPull_get_y_Thread (at most size bytes); bytes copied.
int get_vi_y_data(uint8_t *out, int size);
// Restarts started by the pull thread since the program began.
int get_reset_jl_flag_num();

// --- display pull thread
void *loopPull_voThread(void *arg);
// The pull thread's work on one 640 x 480 RGB888 frame: centre colour, freezes, zoom and
// picture-in-picture. Also used by the benchmarks.
void jl_frame_process(MEDIA_BUFFER frame);
void display_compose(void *dst_addr, int dst_fd, int dst_width, int dst_height, int dst_format, void *src_addr,
                     int src_fd, int src_width, int src_height, int put_width, int put_height, int src_format, int x,
                     int y, int rotation, int blend);
void set_video_recorder_state(int state);
void set_cvbs_vi_state(int state);
void set_recorder_YUV_state(int state);
void set_p_freeze_state(int on);
void set_div_line_p_freeze_state(int on);
int get_center_color();
bool get_center_color_sw();
void toggle_center_color_sw();
void set_center_color_pause(int pause);
// Colour class (0 cyan .. 6 orange, 7 none) of average red, green, blue.
int center_color_class(int r, int g, int b);
// Class of the cross around (cx, cy) of a 640 x 480 RGB888 frame; avg gets B, G, R averages.
int center_color_sample(const uint8_t *frame, int cx, int cy, uint8_t avg[3]);
// Where a w x h picture-in-picture picture goes in the frame for a position 0..5.
void pip_place(int position, int w, int h, int *x, int *y);

// --- zoom and picture-in-picture
int setVideoscale(int emValue);
int setVideoscale_div(int emValue);
int get_video_scale();
bool get_videoscale_busy();
// The crop rectangle of a zoom around the aiming point of a reticle (vo_x, vo_y) display
// pixels from the centre of a wd x hd display; keep gives the size for an unknown zoom.
vi_rect jl_zoom_rect(int zoom, int wd, int hd, int vo_x, int vo_y, vi_rect keep, int *center_x, int *center_y);
vi_rect get_vi_rga_rect();
void get_center_point(int *x, int *y);
void set_vo_center_point(int x, int y);
int set_pip_sw(int on);
int get_pip_sw();
void set_pip_rect(int x, int y, int w, int h);
vi_rect get_pip_rect();
void set_pip_point(int dx, int dy);
void set_pip_point_bc(int dx, int dy);
void set_pip_point_xy(int dx, int dy);
void set_pip_center_mode(int mode);
void set_pip_center_flag(int flag);
int set_pip_position(int pos);
int get_pip_position();
void set_bad_pip_window(int mode);
int set_bad_pip_point(int x_point, int y_point);
// The magnified picture the pull thread composes into the frame: its source window in the
// (zoomed) frame, and its place and size in the frame. on: the window is switched on.
struct pip_picture {
    vi_rect src;
    int x, y, w, h;
    int on;
};
pip_picture get_pip_picture();
