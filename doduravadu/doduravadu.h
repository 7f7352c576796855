// Pixel-format converters of the infrared module SDK: the module's Y16/Y14 frames to grey,
// RGB and YUV, YUV packing and brightening, YUV to RGB, RGB to BGR, and the split of a module
// frame into its image and temperature parts.
//
// Counts are pixels, never bytes; every buffer belongs to the caller and holds the count's
// worth of its format. Each converter returns 0, or -1 after an error message.
#pragma once

#include <cstdint>

// 0: errors and debug messages print; 1: errors only; other values: silent. Returns level.
int mzparse_log_level_set(int level);
// "doduravadu 0.3.1"
const char *mzparse_version_get();

// Value >> 2 per pixel.
int y16_to_y14(const uint16_t *in, int count, uint16_t *out);
// Grey g = min(v, 16383) * 255 / 16383, truncated.
int y14_to_y8(const uint16_t *in, int count, uint8_t *out);
// R = G = B = g.
int y14_to_rgb(const uint16_t *in, int count, uint8_t *out);
// Y = g, U = V = 128.
int y14_to_yuv444(const uint16_t *in, int count, uint8_t *out);
// Per pair: Y0, (U0 + U1) / 2, Y1, (V0 + V1) / 2; an odd last pixel is dropped.
int yuv444_to_yuv422(const uint8_t *in, int count, uint8_t *out);
// Y bytes + offset, clamped to 0..255; U and V of out are not written; in may equal out.
int yuv422_add_y(const uint8_t *in, int count, int16_t offset, uint8_t *out);
// YUYV to RGB; an odd last pixel is left unwritten.
int yuv422_to_rgb(const uint8_t *in, int count, uint8_t *out);
int yuv444_to_rgb(const uint8_t *in, int count, uint8_t *out);
// First and third byte of each pixel exchanged; in may equal out.
int rgb_to_bgr(const uint8_t *in, int count, uint8_t *out);
// The first image_len bytes of in to image, the next temp_len bytes to temp (lengths in bytes).
int raw_data_cut(const uint8_t *in, int image_len, int temp_len, uint8_t *image, uint8_t *temp);
