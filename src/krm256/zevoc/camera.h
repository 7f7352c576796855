// The Zevo-C camera sample: a console harness for the module (stream, display, temperature and
// command threads over one stream record) and the frame guards that also run in the program's
// own temperature path: overexposure protection and automatic gain switching.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "temp_correct.h"

// ------------------------------------------------------------------ frame guards

// The module's frame rate as the guards count it (25 until a stream start stores another).
int zevoc_frame_rate();
void zevoc_frame_rate_set(int fps);

struct zevoc_gain_state {
    int hot_frames;
    int cold_frames;
    int confirm_limit; // 5 x frame rate
    int switching;
    int settle_frames;
    int settle_limit; // 7 x frame rate
};
void zevoc_gain_state_reset(zevoc_gain_state *state);

// Acts on every 10th call: closes the shutter on an overexposed frame, opens it again once
// limit calls passed without one. 0, or -1 after an SDK error.
int zevoc_overexposure_guard(const uint16_t *frame, uint32_t resolution, int limit);
// Shutter state of the guard: 0 open, 1 closed by it.
int zevoc_overexposure_state();
void zevoc_overexposure_reset();
// flag 2: too many cold pixels, 1: too many hot ones, 0: neither (also when a pixel at or
// above the low-gain ceiling handed the frame to the overexposure guard). 0, or -1.
int gain_switch_detect_function(const uint16_t *frame, uint32_t resolution, float high_prop, int high_threshold,
                                float low_prop, int low_threshold, int *flag);
// One step of the automatic gain switch on a temperature frame.
int zevoc_auto_gain_switch(zevoc_gain_state *state, const uint16_t *frame, uint32_t resolution);

// ------------------------------------------------------------------ the sample

float raw_to_celsius(uint16_t raw);

struct zevoc_image_format {
    int source_kind;   // 0 image, 2 YUV 4:2:2
    int output_format; // 0..4
    int converted_len;
    int temp_flag;
};

struct zevoc_stream_record {
    int width, height, fps;
    uint8_t *frame; // image and temperature halves in one allocation
    uint16_t *image;
    uint16_t *temp;
    zevoc_image_format format;
    int temp_width, temp_height;
};

struct zevoc_temp_params {
    int32_t ems, tau, ta, tu;
    int32_t p0, p1, p2;
    uint16_t nuc_table[8192];
    env_factor org;
    env_factor now;
    env_param env_new;
};
zevoc_temp_params *zevoc_get_temp_params();

extern std::atomic<int> zevoc_streaming;
extern std::atomic<int> zevoc_frame_count;
int zevoc_run_frames(); // 20 x frame rate

int zevoc_frame_buffers_alloc(zevoc_stream_record *rec);
void zevoc_frame_buffers_free(zevoc_stream_record *rec);
int zevoc_sem_init();
void zevoc_sem_destroy();
extern sem_t zevoc_sem_display_free, zevoc_sem_temp_free, zevoc_sem_display_done, zevoc_sem_temp_done;

int zevoc_i2c_stream_start(zevoc_stream_record *rec);
int zevoc_select_usb_transport();
void zevoc_command(int number);
int read_nuc_parameter(zevoc_temp_params *params);
int zevoc_read_tpd_params();
void zevoc_point_temp(const uint16_t *frame, uint32_t resolution);
void zevoc_line_temp(const uint16_t *frame, uint32_t resolution);
void zevoc_rotate_frame(zevoc_image_format *format, uint16_t *frame, int type, uint32_t resolution);
void zevoc_mirror_flip_frame(zevoc_image_format *format, uint16_t *frame, int type, uint32_t resolution);
void zevoc_test_callback(void *record, int user);
void zevoc_print_correct_params(const zevoc_temp_params *params);
int zevoc_tau_correct_setup(const uint16_t *table, float a1, float a2, float a3, float a4, float a5);
int zevoc_temp_from_nuc(zevoc_temp_params *params, float *out, float kelvin);
int zevoc_reverse_nuc_frame(const uint16_t *frame, int count, uint16_t *out);
int zevoc_convert_frame(zevoc_stream_record *rec, const uint8_t *in, int n, uint8_t *out, float min_temp);
int zevoc_convert_y16_frame(zevoc_stream_record *rec, const uint8_t *in, uint8_t *out);
void zevoc_display_frame(zevoc_stream_record *rec);
void *zevoc_display_thread(void *rec);
void *zevoc_cmd_thread(void *arg);
