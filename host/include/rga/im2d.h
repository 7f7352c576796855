// RGA library, picture-level calls: wrap a buffer, then crop, resize or convert it.
#pragma once

#include "rga/rga.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    IM_STATUS_NOERROR = 2,
    IM_STATUS_SUCCESS = 1,
    IM_STATUS_NOT_SUPPORTED = -1,
    IM_STATUS_OUT_OF_MEMORY = -2,
    IM_STATUS_INVALID_PARAM = -3,
    IM_STATUS_ILLEGAL_PARAM = -4,
    IM_STATUS_FAILED = 0,
} IM_STATUS;

enum {
    INTER_NEAREST = 0,
    INTER_LINEAR = 1,
    INTER_CUBIC = 2,
};

typedef struct {
    int x;
    int y;
    int width;
    int height;
} im_rect;

typedef struct {
    void *vir_addr;
    void *phy_addr;
    int fd;
    int width;
    int height;
    int wstride;
    int hstride;
    int format;
} rga_buffer_t;

rga_buffer_t wrapbuffer_fd_t(int fd, int width, int height, int wstride, int hstride, int format);
rga_buffer_t wrapbuffer_virtualaddr_t(void *vir_addr, int width, int height, int wstride, int hstride, int format);

// Copies rect of src to the top-left of dst, which must hold it.
IM_STATUS imcrop_t(const rga_buffer_t src, rga_buffer_t dst, im_rect rect, int sync);
// Scales the whole of src by fx, fy into the top-left of dst (fx = fy = 0: to dst's size).
IM_STATUS imresize_t(const rga_buffer_t src, rga_buffer_t dst, double fx, double fy, int interpolation, int sync);
// Converts the whole of src to dst, of the same size.
IM_STATUS imcvtcolor_t(rga_buffer_t src, rga_buffer_t dst, int sfmt, int dfmt, int mode, int sync);
const char *imStrError_t(IM_STATUS status);

#ifdef __cplusplus
}
#endif
