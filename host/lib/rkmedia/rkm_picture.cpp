// Pixel work of the RGA stand-in: conversion, rotation, scaling and the OR operation, with libyuv.
#include <libyuv.h>
#include <libyuv/scale_rgb.h>

#include <cstdint>
#include <cstring>

#include "rga/rga.h"
#include "rkm_internal.h"
#include "tool/m_picture_pool.h"

namespace rkm {
namespace {

bool is_yuv(Pix p)
{
    return p == Pix::nv12 || p == Pix::nv16 || p == Pix::yuyv || p == Pix::uyvy;
}

int bytes_per_pixel(Pix p)
{
    switch (p) {
    case Pix::bgr888:
    case Pix::rgb888:
        return 3;
    case Pix::bgra8888:
    case Pix::rgba8888:
        return 4;
    case Pix::yuyv:
    case Pix::uyvy:
        return 2;
    case Pix::raw8:
        return 1;
    default:
        return 0; // planar
    }
}

// An ARGB picture (bytes B, G, R, A) in memory, rows stride bytes apart.
struct ArgbView {
    const uint8_t *data;
    int stride;
    int w, h;
};

// The scratch pictures of this thread are kept between frames, so that a frame allocates (and
// zeroes) nothing, and go back to the pool with the thread: the next thread takes them again.

// The U and V planes of a 4:2:2 rectangle, one after the other: this thread's scratch.
uint8_t *uv_planes(const Rect &r)
{
    thread_local PictureBuf planes;
    return planes.at_least(static_cast<size_t>(r.w / 2) * r.h * 2);
}

// The rectangle of a picture as libyuv's ARGB, w x h, rows stride bytes apart.
void read_argb(const Picture &p, const Rect &r, uint8_t *argb, int stride)
{
    const int ws = p.wstride, hs = p.hstride;
    const uint8_t *d = p.data;
    switch (p.pix) {
    case Pix::bgra8888:
        libyuv::ARGBCopy(d + (r.y * ws + r.x) * 4, ws * 4, argb, stride, r.w, r.h);
        break;
    case Pix::rgba8888:
        libyuv::ABGRToARGB(d + (r.y * ws + r.x) * 4, ws * 4, argb, stride, r.w, r.h);
        break;
    case Pix::bgr888:
        libyuv::RGB24ToARGB(d + (r.y * ws + r.x) * 3, ws * 3, argb, stride, r.w, r.h);
        break;
    case Pix::rgb888:
        libyuv::RAWToARGB(d + (r.y * ws + r.x) * 3, ws * 3, argb, stride, r.w, r.h);
        break;
    case Pix::yuyv:
        libyuv::YUY2ToARGB(d + (r.y * ws + r.x) * 2, ws * 2, argb, stride, r.w, r.h);
        break;
    case Pix::uyvy:
        libyuv::UYVYToARGB(d + (r.y * ws + r.x) * 2, ws * 2, argb, stride, r.w, r.h);
        break;
    case Pix::nv12:
        libyuv::NV12ToARGB(d + r.y * ws + r.x, ws, d + ws * hs + (r.y / 2) * ws + r.x, ws, argb, stride, r.w, r.h);
        break;
    case Pix::nv16: {
        uint8_t *u = uv_planes(r);
        if (!u)
            break;
        uint8_t *v = u + r.w / 2 * r.h;
        libyuv::SplitUVPlane(d + ws * hs + r.y * ws + r.x, ws, u, r.w / 2, v, r.w / 2, r.w / 2, r.h);
        libyuv::I422ToARGB(d + r.y * ws + r.x, ws, u, r.w / 2, v, r.w / 2, argb, stride, r.w, r.h);
        break;
    }
    default:
        break;
    }
}

void write_argb(const ArgbView &v, const Picture &p, const Rect &r)
{
    const int ws = p.wstride, hs = p.hstride, stride = v.stride;
    const uint8_t *argb = v.data;
    uint8_t *d = p.data;
    switch (p.pix) {
    case Pix::bgra8888:
        libyuv::ARGBCopy(argb, stride, d + (r.y * ws + r.x) * 4, ws * 4, r.w, r.h);
        break;
    case Pix::rgba8888:
        libyuv::ARGBToABGR(argb, stride, d + (r.y * ws + r.x) * 4, ws * 4, r.w, r.h);
        break;
    case Pix::bgr888:
        libyuv::ARGBToRGB24(argb, stride, d + (r.y * ws + r.x) * 3, ws * 3, r.w, r.h);
        break;
    case Pix::rgb888:
        libyuv::ARGBToRAW(argb, stride, d + (r.y * ws + r.x) * 3, ws * 3, r.w, r.h);
        break;
    case Pix::yuyv:
        libyuv::ARGBToYUY2(argb, stride, d + (r.y * ws + r.x) * 2, ws * 2, r.w, r.h);
        break;
    case Pix::uyvy:
        libyuv::ARGBToUYVY(argb, stride, d + (r.y * ws + r.x) * 2, ws * 2, r.w, r.h);
        break;
    case Pix::nv12:
        libyuv::ARGBToNV12(argb, stride, d + r.y * ws + r.x, ws, d + ws * hs + (r.y / 2) * ws + r.x, ws, r.w, r.h);
        break;
    case Pix::nv16: {
        uint8_t *u = uv_planes(r);
        if (!u)
            break;
        uint8_t *v = u + r.w / 2 * r.h;
        libyuv::ARGBToI422(argb, stride, d + r.y * ws + r.x, ws, u, r.w / 2, v, r.w / 2, r.w, r.h);
        libyuv::MergeUVPlane(u, r.w / 2, v, r.w / 2, d + ws * hs + r.y * ws + r.x, ws, r.w / 2, r.h);
        break;
    }
    default:
        break;
    }
}

// Rotates or mirrors an ARGB picture into out; the view then shows the result.
bool transform_argb(int transform, ArgbView &v, PictureBuf &out_buf)
{
    uint8_t *out = out_buf.at_least(static_cast<size_t>(v.w) * v.h * 4);
    if (!out)
        return false;
    switch (transform) {
    case HAL_TRANSFORM_ROT_90:
    case HAL_TRANSFORM_ROT_270:
        libyuv::ARGBRotate(v.data, v.stride, out, v.h * 4, v.w, v.h,
                           transform == HAL_TRANSFORM_ROT_90 ? libyuv::kRotate90 : libyuv::kRotate270);
        std::swap(v.w, v.h);
        break;
    case HAL_TRANSFORM_ROT_180:
        libyuv::ARGBRotate(v.data, v.stride, out, v.w * 4, v.w, v.h, libyuv::kRotate180);
        break;
    case HAL_TRANSFORM_FLIP_H:
        libyuv::ARGBMirror(v.data, v.stride, out, v.w * 4, v.w, v.h);
        break;
    case HAL_TRANSFORM_FLIP_V:
        libyuv::ARGBCopy(v.data + static_cast<ptrdiff_t>(v.h - 1) * v.stride, -v.stride, out, v.w * 4, v.w, v.h);
        break;
    default:
        return false;
    }
    v = ArgbView{out, v.w * 4, v.w, v.h};
    return true;
}

// The bytes a rectangle of a picture reaches, as addresses: first and one past the last.
struct Span {
    uintptr_t begin, end;
};

Span span_of(const Picture &p, const Rect &r)
{
    const auto base = reinterpret_cast<uintptr_t>(p.data);
    const int bpp = bytes_per_pixel(p.pix);
    if (bpp == 0) // planar: its chroma lies apart from its luma
        return Span{base, base + pix_bytes(p.pix, p.wstride, p.hstride)};
    const size_t first = (static_cast<size_t>(r.y) * p.wstride + r.x) * bpp;
    const size_t last = (static_cast<size_t>(r.y + r.h - 1) * p.wstride + r.x + r.w) * bpp;
    return Span{base + first, base + last};
}

bool overlap(const Picture &a, const Rect &ar, const Picture &b, const Rect &br)
{
    const Span x = span_of(a, ar), y = span_of(b, br);
    return x.begin < y.end && y.begin < x.end;
}

// d |= s over n bytes, a 64-byte block at a time in 16-byte vectors. Every block is written,
// also where s is zero: skipping those cost a mispredicted branch at each edge of what the
// interface shows, more than the writes it saved.
void or_bytes(uint8_t *__restrict d, const uint8_t *__restrict s, size_t n)
{
    // Four named vectors rather than an array: an array of them went through the stack at -O2.
    typedef uint64_t v2 __attribute__((vector_size(16)));
    constexpr size_t kBlock = 4 * sizeof(v2);
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        v2 w0, w1, w2, w3;
        memcpy(&w0, s + i, sizeof w0);
        memcpy(&w1, s + i + 16, sizeof w1);
        memcpy(&w2, s + i + 32, sizeof w2);
        memcpy(&w3, s + i + 48, sizeof w3);
        v2 x0, x1, x2, x3;
        memcpy(&x0, d + i, sizeof x0);
        memcpy(&x1, d + i + 16, sizeof x1);
        memcpy(&x2, d + i + 32, sizeof x2);
        memcpy(&x3, d + i + 48, sizeof x3);
        x0 |= w0;
        x1 |= w1;
        x2 |= w2;
        x3 |= w3;
        memcpy(d + i, &x0, sizeof x0);
        memcpy(d + i + 16, &x1, sizeof x1);
        memcpy(d + i + 32, &x2, sizeof x2);
        memcpy(d + i + 48, &x3, sizeof x3);
    }
    for (; i < n; i++)
        d[i] |= s[i];
}

// A byte-wise copy or OR keeps every channel exact only where each byte of a pixel is one of
// its channels; packed YUV shares its chroma between two pixels, so OR goes through RGB there.
bool raster_exact(Pix pix, Op op)
{
    if (op == Op::copy)
        return bytes_per_pixel(pix) > 0;
    return pix == Pix::bgr888 || pix == Pix::rgb888 || pix == Pix::bgra8888 || pix == Pix::rgba8888;
}

// Same format, same size, no rotation: row by row in place. Only a source that the destination
// overlaps is read into a snapshot first, so that no row reads what an earlier row wrote.
void raster(const Picture &src, const Rect &sr, const Picture &dst, const Rect &dr, Op op)
{
    const size_t bpp = static_cast<size_t>(bytes_per_pixel(src.pix));
    const size_t row = static_cast<size_t>(sr.w) * bpp;
    const size_t dstride = static_cast<size_t>(dst.wstride) * bpp;
    size_t sstride = static_cast<size_t>(src.wstride) * bpp;
    const uint8_t *s = src.data + (static_cast<size_t>(sr.y) * src.wstride + sr.x) * bpp;
    uint8_t *d = dst.data + (static_cast<size_t>(dr.y) * dst.wstride + dr.x) * bpp;
    thread_local PictureBuf snapshot_buf;
    if (overlap(src, sr, dst, dr)) {
        uint8_t *snapshot = snapshot_buf.at_least(row * static_cast<size_t>(sr.h));
        if (!snapshot)
            return;
        for (int y = 0; y < sr.h; y++)
            memcpy(snapshot + y * row, s + y * sstride, row);
        s = snapshot;
        sstride = row;
    }
    for (int y = 0; y < sr.h; y++) {
        if (op == Op::copy)
            memcpy(d + y * dstride, s + y * sstride, row);
        else
            or_bytes(d + y * dstride, s + y * sstride, row);
    }
}

} // namespace

Pix pix_from_image(IMAGE_TYPE_E type)
{
    switch (type) {
    case IMAGE_TYPE_NV12:
        return Pix::nv12;
    case IMAGE_TYPE_NV16:
        return Pix::nv16;
    case IMAGE_TYPE_YUYV422:
        return Pix::yuyv;
    case IMAGE_TYPE_UYVY422:
        return Pix::uyvy;
    case IMAGE_TYPE_RGB888:
        return Pix::bgr888;
    case IMAGE_TYPE_ARGB8888:
        return Pix::bgra8888;
    case IMAGE_TYPE_RAW8:
        return Pix::raw8;
    default:
        return Pix::unknown;
    }
}

Pix pix_from_rga(int format)
{
    switch (format) {
    case RK_FORMAT_RGBA_8888:
        return Pix::rgba8888;
    case RK_FORMAT_BGRA_8888:
        return Pix::bgra8888;
    case RK_FORMAT_RGB_888:
        return Pix::rgb888;
    case RK_FORMAT_BGR_888:
        return Pix::bgr888;
    case RK_FORMAT_YCbCr_420_SP:
        return Pix::nv12;
    case RK_FORMAT_YCbCr_422_SP:
        return Pix::nv16;
    case RK_FORMAT_YUYV_422:
    case RK_FORMAT_YUYV_422_ALT:
        return Pix::yuyv;
    case RK_FORMAT_UYVY_422:
        return Pix::uyvy;
    default:
        return Pix::unknown;
    }
}

size_t pix_bytes(Pix pix, int wstride, int hstride)
{
    if (wstride <= 0 || hstride <= 0)
        return 0;
    size_t n = static_cast<size_t>(wstride) * static_cast<size_t>(hstride);
    switch (pix) {
    case Pix::raw8:
        return n;
    case Pix::nv12:
        return n + static_cast<size_t>(wstride) * static_cast<size_t>((hstride + 1) / 2);
    case Pix::nv16:
    case Pix::yuyv:
    case Pix::uyvy:
        return n * 2;
    case Pix::bgr888:
    case Pix::rgb888:
        return n * 3;
    case Pix::bgra8888:
    case Pix::rgba8888:
        return n * 4;
    default:
        return 0;
    }
}

bool picture_ok(const Picture &p)
{
    if (!p.data || p.pix == Pix::unknown || p.width <= 0 || p.height <= 0 || p.wstride < p.width ||
        p.hstride < p.height)
        return false;
    if (is_yuv(p.pix) && (p.wstride % 2 != 0 || (p.pix == Pix::nv12 && p.hstride % 2 != 0)))
        return false;
    return p.size >= pix_bytes(p.pix, p.wstride, p.hstride);
}

bool rect_ok(const Picture &p, const Rect &r)
{
    if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x > p.width - r.w || r.y > p.height - r.h)
        return false;
    if (is_yuv(p.pix) && (r.x % 2 != 0 || r.w % 2 != 0))
        return false;
    if (p.pix == Pix::nv12 && (r.y % 2 != 0 || r.h % 2 != 0))
        return false;
    return true;
}

int blit(const Picture &src, Rect sr, const Picture &dst, Rect dr, int transform, Op op, bool smooth)
{
    if (!picture_ok(src) || !picture_ok(dst) || !rect_ok(src, sr) || !rect_ok(dst, dr))
        return -1;
    const libyuv::FilterMode filter = smooth ? libyuv::kFilterBilinear : libyuv::kFilterNone;
    const bool same_size = sr.w == dr.w && sr.h == dr.h;
    const int bpp = bytes_per_pixel(src.pix);

    if (transform == 0 && src.pix == dst.pix && same_size && raster_exact(src.pix, op)) {
        raster(src, sr, dst, dr, op);
        return 0;
    }
    if (src.pix == Pix::raw8 || dst.pix == Pix::raw8)
        return -1; // raw bytes have no colours to convert, scale or turn
    if (op == Op::copy && transform == 0 && src.pix == dst.pix && bpp > 0 && !same_size) {
        const uint8_t *s = src.data + (static_cast<size_t>(sr.y) * src.wstride + sr.x) * bpp;
        uint8_t *d = dst.data + (static_cast<size_t>(dr.y) * dst.wstride + dr.x) * bpp;
        if (bpp == 3 && smooth && !overlap(src, sr, dst, dr) &&
            rgb24_scale_up(s, src.wstride * 3, sr.w, sr.h, d, dst.wstride * 3, dr.w, dr.h, false))
            return 0;
        if (bpp == 3)
            return libyuv::RGBScale(s, src.wstride * 3, sr.w, sr.h, d, dst.wstride * 3, dr.w, dr.h, filter) == 0 ? 0 : -1;
        if (bpp == 4)
            return libyuv::ARGBScale(s, src.wstride * 4, sr.w, sr.h, d, dst.wstride * 4, dr.w, dr.h, filter) == 0 ? 0 : -1;
    }

    const bool shared = overlap(src, sr, dst, dr);
    if (op == Op::copy && transform == 0 && same_size && src.pix == Pix::nv16 && dst.pix == Pix::bgr888 && !shared) {
        // The camera's frames: straight to B, G, R, without a whole ARGB picture in between.
        const int ws = src.wstride, hs = src.hstride, half = sr.w / 2;
        uint8_t *u = uv_planes(sr);
        if (!u)
            return -1;
        uint8_t *v = u + static_cast<size_t>(half) * sr.h;
        const uint8_t *y = src.data + static_cast<size_t>(sr.y) * ws + sr.x;
        libyuv::SplitUVPlane(src.data + static_cast<size_t>(ws) * hs + static_cast<size_t>(sr.y) * ws + sr.x, ws,
                             u, half, v, half, half, sr.h);
        uint8_t *d = dst.data + (static_cast<size_t>(dr.y) * dst.wstride + dr.x) * 3;
        return libyuv::I422ToRGB24(y, ws, u, half, v, half, d, dst.wstride * 3, dr.w, dr.h) == 0 ? 0 : -1;
    }

    if (op == Op::copy && transform == 0 && !same_size && smooth && src.pix == Pix::bgr888 &&
        dst.pix == Pix::bgra8888 && !shared) {
        // The blend stage's input: the frame enlarged to the interface size a row at a time.
        const uint8_t *s = src.data + (static_cast<size_t>(sr.y) * src.wstride + sr.x) * 3;
        uint8_t *d = dst.data + (static_cast<size_t>(dr.y) * dst.wstride + dr.x) * 4;
        if (rgb24_scale_up(s, src.wstride * 3, sr.w, sr.h, d, dst.wstride * 4, dr.w, dr.h, true))
            return 0;
    }

    // Through ARGB. A source that is ARGB already is read where it lies, unless the destination
    // overlaps it; a destination that is ARGB is scaled into or OR-ed where it lies.
    thread_local PictureBuf read_buf, turn_buf, scale_buf, dst_buf;
    ArgbView v;
    if (src.pix == Pix::bgra8888 && !shared) {
        v = ArgbView{src.data + (static_cast<size_t>(sr.y) * src.wstride + sr.x) * 4, src.wstride * 4, sr.w, sr.h};
    } else {
        uint8_t *argb = read_buf.at_least(static_cast<size_t>(sr.w) * sr.h * 4);
        if (!argb)
            return -1;
        read_argb(src, sr, argb, sr.w * 4);
        v = ArgbView{argb, sr.w * 4, sr.w, sr.h};
    }
    if (transform != 0 && !transform_argb(transform, v, turn_buf))
        return -1;
    uint8_t *dst_argb = nullptr;
    if (dst.pix == Pix::bgra8888)
        dst_argb = dst.data + (static_cast<size_t>(dr.y) * dst.wstride + dr.x) * 4;
    if (v.w != dr.w || v.h != dr.h) {
        if (op == Op::copy && dst_argb)
            return libyuv::ARGBScale(v.data, v.stride, v.w, v.h, dst_argb, dst.wstride * 4, dr.w, dr.h, filter) == 0
                       ? 0
                       : -1;
        uint8_t *scaled = scale_buf.at_least(static_cast<size_t>(dr.w) * dr.h * 4);
        if (!scaled)
            return -1;
        libyuv::ARGBScale(v.data, v.stride, v.w, v.h, scaled, dr.w * 4, dr.w, dr.h, filter);
        v = ArgbView{scaled, dr.w * 4, dr.w, dr.h};
    }
    if (op == Op::bitwise_or) {
        const size_t row = static_cast<size_t>(dr.w) * 4;
        if (dst_argb) {
            for (int y = 0; y < dr.h; y++)
                or_bytes(dst_argb + y * static_cast<size_t>(dst.wstride) * 4,
                         v.data + y * static_cast<ptrdiff_t>(v.stride), row);
            return 0;
        }
        uint8_t *both = dst_buf.at_least(row * dr.h);
        if (!both)
            return -1;
        read_argb(dst, dr, both, dr.w * 4);
        for (int y = 0; y < dr.h; y++)
            or_bytes(both + y * row, v.data + y * static_cast<ptrdiff_t>(v.stride), row);
        v = ArgbView{both, dr.w * 4, dr.w, dr.h};
    }
    write_argb(v, dst, dr);
    return 0;
}

} // namespace rkm
