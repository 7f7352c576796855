// Image processing of the infrared module SDK on frames of 14-bit values (Y14) or of 3-byte
// pixels: turns and mirrors, pseudo-colour to YUYV, automatic gain control (clipped histogram
// equalisation with an optional stretch), blur and detail enhancement, spatial noise
// reduction, and the gain-switch and overexposure statistics.
//
// Every operation returns 0 or a negative code after an error message; buffers belong to the
// caller. A resolution is width in bits 0-15 and height in bits 16-31.
#pragma once

#include <cstdint>

constexpr int kY14Bins = 16384;

// 0: errors and debug messages print; 1: errors only; other values: silent. Returns level.
int mzprocess_log_level_set(int level);
// "ruzuzaradavu 0.8.2"
const char *mzprocess_version_get();

constexpr uint32_t resolution_make(uint16_t width, uint16_t height)
{
    return static_cast<uint32_t>(width) | static_cast<uint32_t>(height) << 16;
}

// Pixel formats of the geometric operations.
enum : int {
    PIXEL_FORMAT_Y16 = 0, // one 16-bit value per pixel
    PIXEL_FORMAT_RGB = 3, // three bytes per pixel
    PIXEL_FORMAT_BGR = 4,
};

// Optional linear stretch of the AGC output: enable 0 off, 1 on; low and high are Y14 values.
struct stretch_param {
    uint8_t enable;
    uint16_t low;
    uint16_t high;
};

struct agc_param {
    float upper_discard_prop; // share of the pixels left out at the bright end
    float lower_discard_prop; // share left out at the dark end
    float upper_clip_prop;    // a bin counts at most this share of the pixel count
    float lower_clip_prop;    // a bin counts at least this share
    int32_t range_gain;       // output range = input range width x this
    float max_range_prop;     // output range at most this share of 16383
    float base_prop;          // share of the rest of the scale placed below the mapped values
    stretch_param stretch;
};

struct agc_limit {
    uint16_t high;
    uint16_t low;
};

struct dde_param {
    float k0, k1, k2; // detail gains
    int32_t t0, t1, t2, t3; // detail magnitude thresholds
};

struct gain_switch_param {
    float bright_prop;
    int32_t bright_threshold;
    float dark_prop;
    int32_t dark_threshold;
};

// Quarter turns, half turn, left-right mirror and upside-down flip; the quarter turns give an
// H-wide, W-high output. -1 for a null buffer or a zero side, -2 for another pixel format.
int rotate_left_90(const void *in, uint32_t resolution, int format, void *out);
int rotate_right_90(const void *in, uint32_t resolution, int format, void *out);
int rotate_180(const void *in, uint32_t resolution, int format, void *out);
int mirror(const void *in, uint32_t resolution, int format, void *out);
int flip(const void *in, uint32_t resolution, int format, void *out);

// Colour modes 1 and 3 to 11; writes 2 bytes per pixel (an odd last pixel is not written).
int y14_map_to_yuyv_pseudocolor(const uint16_t *in, int count, int mode, uint8_t *out);

// AGC steps, each over kY14Bins bins.
int get_histogram(const uint16_t *in, int count, uint32_t *hist);
int get_limit(const uint32_t *hist, int count, agc_param param, agc_limit *limit);
int get_un_limited_acc_histogram(const uint16_t *in, uint16_t *out);
int get_limited_acc_histogram(const uint32_t *hist, int count, agc_param param, agc_limit limit, uint32_t *acc);
int get_map(const uint32_t *acc, agc_param param, agc_limit limit, uint32_t *map);
int check_stretch_param(stretch_param param);
uint16_t stretch_frame(uint16_t value, stretch_param param);
int y14_image_auto_gain_control(const uint16_t *in, int count, agc_param param, uint16_t *out);

// n x n kernel: n = 3 is the fixed 13-36-60 kernel, other sizes a normalised Gaussian.
int get_gauss_kernel(float *kernel, int n, float sigma);
int gaussian_filter(const uint16_t *in, uint32_t resolution, int n, uint16_t *out, float sigma);
// The n x n values around (row, column), outside positions taking the centre value; -1 when
// the position itself lies outside the image.
int isp_pixel_square_array_get(const uint16_t *in, uint32_t resolution, int row, int column, int n, uint16_t *out);

int dde_coefficient_calculate(int16_t detail, dde_param param, float *coefficient);
int y14_image_extract_detail(const uint16_t *in, uint32_t resolution, int16_t *detail);
int y14_image_digital_detail_enhance(const uint16_t *base, const int16_t *detail, uint32_t resolution,
                                     dde_param param, uint16_t *out);

// The filtered value of one pixel (0 for a position outside the image).
uint16_t snr_one_pixel_process(const uint16_t *in, uint32_t resolution, int column, int row);
int y14_image_spatial_noise_reduction(const uint16_t *in, uint32_t resolution, uint16_t *out);

// Detail extraction, AGC and detail enhancement in one call.
int y14_image_enhance(const uint16_t *in, uint32_t resolution, agc_param agc, dde_param dde, uint16_t *out);

// result 2: too many dark pixels; 1: too many bright ones; 0: neither.
int gain_switch_detect(const uint16_t *in, uint32_t resolution, gain_switch_param param, uint8_t *result);
// result 1 when more than proportion of the pixels are at or above threshold.
int overexposure_detect(const uint16_t *in, uint32_t resolution, int threshold, uint8_t *result, float proportion);
