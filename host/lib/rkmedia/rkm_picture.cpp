// Pixel work of the RGA stand-in: conversion, rotation, scaling and the OR operation, with libyuv.
#include <libyuv.h>
#include <libyuv/scale_rgb.h>

#include <cstring>
#include <vector>

#include "rga/rga.h"
#include "rkm_internal.h"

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
    default:
        return 0; // planar
    }
}

// The rectangle of a picture as libyuv's ARGB (bytes B, G, R, A), w x h, stride w * 4.
void read_argb(const Picture &p, const Rect &r, uint8_t *argb)
{
    const int ws = p.wstride, hs = p.hstride, stride = r.w * 4;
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
        std::vector<uint8_t> u(static_cast<size_t>(r.w / 2 * r.h)), v(u.size());
        libyuv::SplitUVPlane(d + ws * hs + r.y * ws + r.x, ws, u.data(), r.w / 2, v.data(), r.w / 2, r.w / 2, r.h);
        libyuv::I422ToARGB(d + r.y * ws + r.x, ws, u.data(), r.w / 2, v.data(), r.w / 2, argb, stride, r.w, r.h);
        break;
    }
    default:
        break;
    }
}

void write_argb(const uint8_t *argb, const Picture &p, const Rect &r)
{
    const int ws = p.wstride, hs = p.hstride, stride = r.w * 4;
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
        std::vector<uint8_t> u(static_cast<size_t>(r.w / 2 * r.h)), v(u.size());
        libyuv::ARGBToI422(argb, stride, d + r.y * ws + r.x, ws, u.data(), r.w / 2, v.data(), r.w / 2, r.w, r.h);
        libyuv::MergeUVPlane(u.data(), r.w / 2, v.data(), r.w / 2, d + ws * hs + r.y * ws + r.x, ws, r.w / 2, r.h);
        break;
    }
    default:
        break;
    }
}

// Rotates or mirrors an ARGB picture; w and h become the result's size.
bool transform_argb(int transform, std::vector<uint8_t> &argb, int &w, int &h)
{
    if (transform == 0)
        return true;
    std::vector<uint8_t> out(argb.size());
    switch (transform) {
    case HAL_TRANSFORM_ROT_90:
    case HAL_TRANSFORM_ROT_270:
        libyuv::ARGBRotate(argb.data(), w * 4, out.data(), h * 4, w, h,
                           transform == HAL_TRANSFORM_ROT_90 ? libyuv::kRotate90 : libyuv::kRotate270);
        std::swap(w, h);
        break;
    case HAL_TRANSFORM_ROT_180:
        libyuv::ARGBRotate(argb.data(), w * 4, out.data(), w * 4, w, h, libyuv::kRotate180);
        break;
    case HAL_TRANSFORM_FLIP_H:
        libyuv::ARGBMirror(argb.data(), w * 4, out.data(), w * 4, w, h);
        break;
    case HAL_TRANSFORM_FLIP_V:
        libyuv::ARGBCopy(argb.data() + static_cast<size_t>((h - 1) * w * 4), -w * 4, out.data(), w * 4, w, h);
        break;
    default:
        return false;
    }
    argb.swap(out);
    return true;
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

    if (op == Op::copy && transform == 0 && src.pix == dst.pix && bpp > 0) {
        const uint8_t *s = src.data + (static_cast<size_t>(sr.y) * src.wstride + sr.x) * bpp;
        uint8_t *d = dst.data + (static_cast<size_t>(dr.y) * dst.wstride + dr.x) * bpp;
        if (same_size) {
            for (int row = 0; row < sr.h; row++)
                memmove(d + static_cast<size_t>(row) * dst.wstride * bpp, s + static_cast<size_t>(row) * src.wstride * bpp,
                        static_cast<size_t>(sr.w) * bpp);
            return 0;
        }
        if (bpp == 3)
            return libyuv::RGBScale(s, src.wstride * 3, sr.w, sr.h, d, dst.wstride * 3, dr.w, dr.h, filter) == 0 ? 0 : -1;
        if (bpp == 4)
            return libyuv::ARGBScale(s, src.wstride * 4, sr.w, sr.h, d, dst.wstride * 4, dr.w, dr.h, filter) == 0 ? 0 : -1;
    }

    thread_local std::vector<uint8_t> a, b;
    a.resize(static_cast<size_t>(sr.w) * sr.h * 4);
    read_argb(src, sr, a.data());
    int w = sr.w, h = sr.h;
    if (!transform_argb(transform, a, w, h))
        return -1;
    if (w != dr.w || h != dr.h) {
        b.resize(static_cast<size_t>(dr.w) * dr.h * 4);
        libyuv::ARGBScale(a.data(), w * 4, w, h, b.data(), dr.w * 4, dr.w, dr.h, filter);
        a.swap(b);
    }
    if (op == Op::bitwise_or) {
        b.resize(static_cast<size_t>(dr.w) * dr.h * 4);
        read_argb(dst, dr, b.data());
        for (size_t i = 0; i < b.size(); i++)
            a[i] |= b[i];
    }
    write_argb(a.data(), dst, dr);
    return 0;
}

} // namespace rkm
