// RGA library stand-in: blits on media buffers (by descriptor) or plain memory (by address).
#include <sys/mman.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "rga/im2d.h"
#include "rga/rga.h"
#include "rkm_internal.h"

using namespace rkm;

namespace {

// The memory of a picture handed over by descriptor or address. A descriptor that is not a
// live media buffer (a DMA-buf or dumb buffer of another layer) is mapped for the one call.
class PictureMap {
public:
    PictureMap(void *addr, int fd, int width, int height, int wstride, int hstride, int format)
    {
        pic_.pix = pix_from_rga(format);
        pic_.width = width;
        pic_.height = height;
        pic_.wstride = wstride;
        pic_.hstride = hstride;
        if (addr) {
            // Plain memory carries no size: the caller vouches for its strides.
            pic_.data = static_cast<uint8_t *>(addr);
            pic_.size = pix_bytes(pic_.pix, wstride, hstride);
            return;
        }
        if (fd < 0)
            return;
        if (mb_lookup_fd(fd, &pic_.data, &pic_.size))
            return;
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size <= 0)
            return;
        void *p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            return;
        mapped_ = p;
        mapped_size_ = static_cast<size_t>(st.st_size);
        pic_.data = static_cast<uint8_t *>(p);
        pic_.size = mapped_size_;
    }
    ~PictureMap()
    {
        if (mapped_)
            munmap(mapped_, mapped_size_);
    }
    PictureMap(const PictureMap &) = delete;
    PictureMap &operator=(const PictureMap &) = delete;

    const Picture &pic() const { return pic_; }

private:
    Picture pic_;
    void *mapped_ = nullptr;
    size_t mapped_size_ = 0;
};

PictureMap map_info(const rga_info_t *info)
{
    const rga_rect_t &r = info->rect;
    return PictureMap(info->virAddr, info->fd, r.wstride, r.hstride, r.wstride, r.hstride, r.format);
}

PictureMap map_buffer(const rga_buffer_t &b, int format)
{
    return PictureMap(b.vir_addr, b.fd, b.width, b.height, b.wstride, b.hstride, format);
}

IM_STATUS status_of(int r)
{
    return r == 0 ? IM_STATUS_SUCCESS : IM_STATUS_INVALID_PARAM;
}

} // namespace

extern "C" {

int rga_set_rect(rga_rect_t *rect, int x, int y, int w, int h, int sw, int sh, int format)
{
    if (!rect)
        return -1;
    memset(rect, 0, sizeof(*rect));
    rect->xoffset = x;
    rect->yoffset = y;
    rect->width = w;
    rect->height = h;
    rect->wstride = sw;
    rect->hstride = sh;
    rect->format = format;
    return 0;
}

int c_RkRgaInit(void)
{
    return 0;
}

void c_RkRgaDeInit(void) {}

int c_RkRgaBlit(rga_info_t *src, rga_info_t *dst, rga_info_t *)
{
    if (!src || !dst)
        return -1;
    PictureMap s = map_info(src);
    PictureMap d = map_info(dst);
    Rect sr{src->rect.xoffset, src->rect.yoffset, src->rect.width, src->rect.height};
    Rect dr{dst->rect.xoffset, dst->rect.yoffset, dst->rect.width, dst->rect.height};
    Op op = src->rop_code == RGA_ROP_SRC_OR_DST ? Op::bitwise_or : Op::copy;
    return blit(s.pic(), sr, d.pic(), dr, src->rotation, op, true);
}

rga_buffer_t wrapbuffer_fd_t(int fd, int width, int height, int wstride, int hstride, int format)
{
    rga_buffer_t b;
    memset(&b, 0, sizeof(b));
    b.fd = fd;
    b.width = width;
    b.height = height;
    b.wstride = wstride;
    b.hstride = hstride;
    b.format = format;
    return b;
}

rga_buffer_t wrapbuffer_virtualaddr_t(void *vir_addr, int width, int height, int wstride, int hstride, int format)
{
    rga_buffer_t b = wrapbuffer_fd_t(-1, width, height, wstride, hstride, format);
    b.vir_addr = vir_addr;
    return b;
}

IM_STATUS imcrop_t(const rga_buffer_t src, rga_buffer_t dst, im_rect rect, int)
{
    PictureMap s = map_buffer(src, src.format);
    PictureMap d = map_buffer(dst, dst.format);
    return status_of(blit(s.pic(), Rect{rect.x, rect.y, rect.width, rect.height}, d.pic(),
                          Rect{0, 0, rect.width, rect.height}, 0, Op::copy, true));
}

IM_STATUS imresize_t(const rga_buffer_t src, rga_buffer_t dst, double fx, double fy, int interpolation, int)
{
    int w = dst.width, h = dst.height;
    if (fx > 0 && fy > 0) {
        w = static_cast<int>(std::lround(src.width * fx));
        h = static_cast<int>(std::lround(src.height * fy));
    }
    PictureMap s = map_buffer(src, src.format);
    PictureMap d = map_buffer(dst, dst.format);
    return status_of(blit(s.pic(), Rect{0, 0, src.width, src.height}, d.pic(), Rect{0, 0, w, h}, 0, Op::copy,
                          interpolation != INTER_NEAREST));
}

IM_STATUS imcvtcolor_t(rga_buffer_t src, rga_buffer_t dst, int sfmt, int dfmt, int, int)
{
    PictureMap s = map_buffer(src, sfmt);
    PictureMap d = map_buffer(dst, dfmt);
    return status_of(blit(s.pic(), Rect{0, 0, src.width, src.height}, d.pic(), Rect{0, 0, dst.width, dst.height}, 0,
                          Op::copy, true));
}

const char *imStrError_t(IM_STATUS status)
{
    switch (status) {
    case IM_STATUS_SUCCESS:
    case IM_STATUS_NOERROR:
        return "success";
    case IM_STATUS_NOT_SUPPORTED:
        return "not supported";
    case IM_STATUS_OUT_OF_MEMORY:
        return "out of memory";
    case IM_STATUS_INVALID_PARAM:
    case IM_STATUS_ILLEGAL_PARAM:
        return "invalid parameter";
    default:
        return "failed";
    }
}

} // extern "C"
