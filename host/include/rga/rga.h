// RGA library: pixel formats and the blit call (copy, scale, convert, rotate, raster operation).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Pixel formats, named by their byte order in memory:
// RGBA_8888 R,G,B,A; BGRA_8888 B,G,R,A; RGB_888 R,G,B; BGR_888 B,G,R;
// YCbCr_420_SP NV12; YCbCr_422_SP NV16; YUYV_422 Y0,U,Y1,V; UYVY_422 U,Y0,V,Y1.
enum {
    RK_FORMAT_RGBA_8888 = 0x0,
    RK_FORMAT_RGB_888 = 0x2 << 8,
    RK_FORMAT_BGRA_8888 = 0x3 << 8,
    RK_FORMAT_BGR_888 = 0x7 << 8,
    RK_FORMAT_YCbCr_422_SP = 0x8 << 8,
    RK_FORMAT_YCbCr_420_SP = 0xa << 8,
    RK_FORMAT_YUYV_422 = 0x12 << 8,
    RK_FORMAT_UYVY_422 = 0x14 << 8,
    RK_FORMAT_YUYV_422_ALT = 0x1c << 8, // packed Y0,U,Y1,V too
    RK_FORMAT_UNKNOWN = 0x100 << 8,
};

// Transform codes of the rotation field.
enum {
    HAL_TRANSFORM_FLIP_H = 0x01,
    HAL_TRANSFORM_FLIP_V = 0x02,
    HAL_TRANSFORM_ROT_90 = 0x04,
    HAL_TRANSFORM_ROT_180 = 0x03,
    HAL_TRANSFORM_ROT_270 = 0x07,
};

// Raster operation: the destination becomes source OR destination.
#define RGA_ROP_SRC_OR_DST 0xEE

typedef struct rga_rect {
    int xoffset;
    int yoffset;
    int width;
    int height;
    int wstride;
    int hstride;
    int format;
    int size;
} rga_rect_t;

// A picture for c_RkRgaBlit: by file descriptor (fd >= 0) or by address (virAddr).
typedef struct rga_info {
    int fd;
    void *virAddr;
    void *phyAddr;
    int mmuFlag;
    int rotation;     // HAL_TRANSFORM_* of the source
    unsigned rop_code; // 0 or RGA_ROP_SRC_OR_DST, on the source record
    int blend;        // 0: copy
    rga_rect_t rect;
} rga_info_t;

int rga_set_rect(rga_rect_t *rect, int x, int y, int w, int h, int sw, int sh, int format);
// Copies src's rectangle into dst's rectangle, scaling, converting and rotating on the way.
// 0, or -1 when a rectangle lies outside its picture or a format is unknown (nothing written).
int c_RkRgaBlit(rga_info_t *src, rga_info_t *dst, rga_info_t *src1);
int c_RkRgaInit(void);
void c_RkRgaDeInit(void);

#ifdef __cplusplus
}
#endif
