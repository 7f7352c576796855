// Back-end of the 256 x 192 module whose raw frames the image-algorithm library (libITA) turns
// into pictures: the frame thread that owns the library handle, the media graph (VI -> frame
// callback; RGA0 -> VO0), zoom, picture-in-picture, freeze, the library's callbacks, and the
// thin controls on the same handle (image and base controls, bad points, K tables, pot-cover
// model).
#pragma once

#include <cstdint>

#include "ita.h"
#include "rkmedia_api.h"

constexpr int DOVO256_W = 256;
constexpr int DOVO256_H = 192;
// One raw frame: 256 x 192 16-bit samples.
constexpr int DOVO256_RAW_BYTES = DOVO256_W * DOVO256_H * 2;

// --- start, stop and the frame thread
// Starts the frame thread; -1 while one runs.
int dovo256_init();
// The frame thread ends after its current loop.
void dovo256_exit();
// Waits until no frame thread runs (library closed, media graph down); false after timeout_ms.
bool dovo256_wait_stopped(int timeout_ms);
void *loopPull_imxThread(void *arg);
int dovo256_start();
int dovo256_stop();
int dovo256_vo_off();
int dovo256_vo_on();
void dovo256_get_vi_chn(MPP_CHN_S *out);
void dovo256_get_vo_chn(MPP_CHN_S *out);
// The library handle the frame thread holds; 0 when there is none.
ITA_HANDLE dovo256_handle();
// Output callback of the video input: the newest raw frame.
void dovo256_vi_frame_cb(MEDIA_BUFFER mb);

// --- picture settings, read by the frame thread once per frame
// 0: display only; other: also to the blend channel; 2: display through the RGB path.
void dovo256_set_ui_mode(int mode);
void dovo256_set_freeze(int flag);
int dovo256_set_pip_sw(int on);
int dovo256_set_pip_corner(int mode);
int dovo256_move_pip(int a, int b);
int dovo256_move_pip_clamped(int a, int b);
// 2, 4, 8 or 16; anything else is no zoom (1).
int dovo256_set_zoom(int code);
int dovo256_get_zoom();
// Request words the frame thread samples; the first is cleared after each processed frame.
void dovo256_set_request0(int value);
void dovo256_set_request1(int value);
void dovo256_set_request2(int value);
int dovo256_get_request0();

// --- frame senders (no caller in the program)
int dovo256_send_frame(const void *data, int length);
int dovo256_send_palette_frame(const void *data, int length);
void dovo256_print_text(const char *text);

// --- the library's callbacks (slots of ita_callbacks)
int ReadConfig(int camera_id, unsigned char *buf, int buf_len, int *out_len);
int dovo256_shutter_cb(int camera_id, int status);
int dovo256_shutter_cb_verbose(int camera_id, int status);
int dovo256_get_sensor_temp_cb(int camera_id, int kind, int *flag, int16_t *raw, float *temp);
int dovo256_i2c_open_cb();
int dovo256_i2c_close_cb();
int dovo256_i2c_read_cb(int camera_id, uint16_t reg, uint8_t *value);
int dovo256_i2c_write_cb(int camera_id, uint16_t reg, uint8_t value);
int ReadPackageData(int camera_id, unsigned char *buf, int offset, int size, int range);
int WritePackageData(int camera_id, const unsigned char *data, int offset, int size, int range);
int dovo256_get_k_value_cb(int camera_id, int reserved, int kind, float *value);
int dovo256_set_k_value_cb(int camera_id, int reserved, int kind, float value);
// The record handed to ITA_Register.
extern ITA_CALLBACKS ita_callbacks;
void dovo256_fill_callbacks(ITA_CALLBACKS *cb);

// K record: four signed 16-bit values in "KFB.raw" of the working directory.
struct kfb_record {
    int16_t value[4];
};
// 0; -1 when the file cannot be opened or holds fewer than 8 bytes (logged), its whole values
// read into rec all the same.
int readKFB(kfb_record *rec);
int writeKFB(const kfb_record *rec);
void kfb_apply_defaults(kfb_record *rec);

// For tests: the shutter device's requests go to fn instead of ioctl (nullptr restores ioctl).
using dovo256_ioctl_fn = int (*)(int fd, unsigned long request);
void dovo256_set_shutter_ioctl(dovo256_ioctl_fn fn);

// --- library controls on the frame thread's handle
int dovo256_image_control(int control, int value);
int dovo256_base_control(int type, int value);
int dovo256_set_base_pair(int flag, int value);
int dovo256_base_control_8(ITA_HANDLE handle);
int dovo256_set_rotation(int degrees);
int dovo256_set_image_ctl1(int index);
int dovo256_set_image_ctl2(float value);
int dovo256_set_image_ctl3(int step);
int dovo256_set_image_ctl4(int step);
int dovo256_set_image_ctl29(int step);
// Image control 11, 12, 13, 14, 16, 17, 18 or 19 on (flag's low byte 1) or off; -1 for another.
int dovo256_switch_control(int control, int flag);
int dovo256_debug_dump();
int dovo256_correct_bad_point(int x, int y);
int dovo256_set_collectK(int gear, int user_param);
int dovo256_collectk_cb(int gear, int user_param);
int dovo256_save_k(int gear);
int dovo256_potcover_collect_switch(int flag);
int dovo256_potcover_collect_model();
int dovo256_potcover_load_model();
int dovo256_potcover_set_mode(int mode);
int dovo256_potcover_save_result(int length, const void *data);
