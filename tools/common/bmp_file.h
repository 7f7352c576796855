// BMP headers as both display tools read them: the 14-byte file header and the 40-byte
// info header, little-endian, and the checks that keep a picture's rows inside the file.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr uint16_t BMP_TYPE = 0x4D42; // "BM" in file order
constexpr int BMP_FILE_HEADER_SIZE = 14;
constexpr int BMP_INFO_HEADER_SIZE = 40;

struct bmp_header {
    uint16_t type;
    uint32_t file_size;
    uint32_t data_offset;
    uint32_t info_size;
    int32_t width;
    int32_t height; // negative: rows stored top-down
    uint16_t planes;
    uint16_t bpp;
    uint32_t compression;
    uint32_t image_size;
};

enum bmp_header_result {
    BMP_HEADER_OK = 0,
    BMP_HEADER_SHORT_FILE_HEADER = -2,
    BMP_HEADER_BAD_TYPE = -3,
    BMP_HEADER_SHORT_INFO_HEADER = -4,
};

// Opens a picture for reading without blocking and only when it is a regular file (a FIFO or a
// device put at its name is refused, errno EINVAL); the one descriptor checked is the one read.
FILE *bmp_open(const char *path);

// Reads the file header, then the info header, from the start of f.
// A short file header or a wrong type stops before the info header is read.
int bmp_header_read(FILE *f, bmp_header *h);

// Bytes per stored row: width x bpp / 8, padded to a multiple of 4; -1 when it is not a
// positive size (width <= 0, bpp 0).
int64_t bmp_row_length(int32_t width, uint16_t bpp);

// Picture height whatever the row order; 0 for a height that has no absolute value in 32 bits.
int64_t bmp_abs_height(int32_t height);

// True when the header describes a picture of positive size whose rows all lie inside a
// file of file_size bytes.
bool bmp_rows_fit(const bmp_header &h, int64_t file_size);

// Size of the open file in bytes, -1 when unknown.
int64_t bmp_file_size(FILE *f);

// Reads exactly len bytes at offset (64-bit); 0 on success, -1 on a failed seek or short read.
int bmp_read_at(FILE *f, int64_t offset, void *buf, size_t len);
