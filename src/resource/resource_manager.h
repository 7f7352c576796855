// Image loading: PNG and JPEG files to LVGL image descriptors (true colour with alpha, bytes
// B, G, R, A, rows unpadded), and the JPEG-to-flipped-BMP conversion of the boot logo.
#pragma once

#include "lvgl.h"
#include "tool/m_sdl_tff.h"

// Largest width or height an LVGL image header holds.
constexpr int IMAGE_MAX_SIDE = 2047;
// Largest width or height the loaders that do not make LVGL images decode (the screens are at
// most 1440 x 1080): the buffers of a larger picture could exhaust the device's memory.
constexpr int IMAGE_RAW_MAX_SIDE = 4096;
// Most scans a progressive JPEG may hold. Each scan walks every block of the picture again, so
// a file of thousands of tiny scans holds a decoder for minutes; encoders write about ten.
constexpr int IMAGE_JPEG_MAX_SCANS = 100;

// Every loader reads the file's header first: a file that is not a PNG, JPEG or BMP, that ends
// before its size, or whose size is beyond the loader's limit is refused (and logged) before any
// pixel buffer is allocated. A JPEG whose decode would take more than IMAGE_JPEG_MAX_SCANS scans
// is refused as damaged while it decodes.
// The largest picture file read (a 4096 x 4096 BMP with alpha and its header).
constexpr long long IMAGE_FILE_MAX_BYTES = 64LL << 20;
// True when the picture at path (a device path) may be decoded within max_side.
bool image_header_fits(const char *path, int max_side);
// True when the picture at path decodes whole within max_side and the scan limit, with nothing
// made up for damage (a JPEG cut short is refused here, while the loaders show what it holds);
// nothing is kept. What a file that replaces one of the user's pictures must pass first.
bool image_decodes(const char *path, int max_side);

// New descriptor (freed with image_free) or null. Any pixel format SDL2_image decodes is
// converted; pictures larger than IMAGE_MAX_SIDE either way are refused.
lv_img_dsc_t *load_image(const char *path);
lv_img_dsc_t *load_image_png(const char *path);
// JPEG with opaque alpha.
lv_img_dsc_t *load_image_jpg(const char *path);
// Frees the data and the descriptor and clears the pointer; nothing for null.
void image_free(lv_img_dsc_t **image);

// Writes the JPEG as a 24-bit BMP with its rows in reverse order; 0 or -1.
int jpg_to_bmp_Flip(const char *jpg_path, const char *bmp_path);

// A PNG decoded by libpng. (libpng itself owns the name png_image.)
struct m_png_image {
    int width;
    int height;
    unsigned char color_type;
    unsigned char bit_depth;
    void *png_ptr;  // png_structp
    void *info_ptr; // png_infop
    int number_of_passes;
    unsigned char **row_pointers;
};
// Decodes a PNG with libpng into img (rows freed with png_rows_free); 0 or -1.
int read_png_file(m_png_image *img, const char *path);
void png_rows_free(m_png_image *img);

// New width x height x 4 buffer (B, G, R, A) or null; the caller frees it with free().
unsigned char *load_image_bgra8888(const char *path, int *width, int *height);
// Copies the top-left 150 x 60 pixels into a new buffer at bitmap->pixels (the caller frees it
// with free()); 2 ARGB, 1 RGBA, 0 other format, -1 failure.
int load_logo_rgb24(const char *path, rgb_bitmap *bitmap);
