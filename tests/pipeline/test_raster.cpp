// The RGA stand-in's pixel work against plain reference code on random pictures: copies and
// OR blends row by row in place (odd widths, pitches wider than the picture, rectangles at the
// edges, source and destination in one buffer), the interface and logo lay-over as the blend
// stage asks for it, conversions read straight from their input, and recycled output buffers.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <libyuv.h>
#include <libyuv/scale_rgb.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rga/im2d.h"
#include "rga/rga.h"
#include "rkmedia_api.h"
#include "sensor/jl_module.h"

namespace rkm {
// The host RGA stand-in's switch to its plain enlargement loops (rkm_internal.h).
extern std::atomic<bool> plain_scale_loops;
}

namespace {

struct Format {
    const char *name;
    int code;
    int bpp;
};

constexpr Format kBGRA{"BGRA8888", RK_FORMAT_BGRA_8888, 4};
constexpr Format kRGBA{"RGBA8888", RK_FORMAT_RGBA_8888, 4};
constexpr Format kBGR{"BGR888", RK_FORMAT_BGR_888, 3};
constexpr Format kRGB{"RGB888", RK_FORMAT_RGB_888, 3};
constexpr Format kYUYV{"YUYV422", RK_FORMAT_YUYV_422, 2};

// Random bytes, with runs of zeros (transparent interface) of random lengths in between, so
// that zero blocks, blocks with a single set byte and ragged row ends all occur.
std::vector<uint8_t> random_picture(size_t n, std::mt19937 &rng, bool sparse)
{
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<uint8_t>(rng());
    if (!sparse)
        return v;
    size_t i = 0;
    while (i < n) {
        size_t zeros = rng() % 300, keep = rng() % 40;
        for (size_t k = 0; k < zeros && i < n; k++)
            v[i++] = 0;
        i += keep;
    }
    return v;
}

struct Geometry {
    const char *what;
    int src_pitch, src_rows; // picture size in pixels
    int dst_pitch, dst_rows;
    int sx, sy, dx, dy, w, h; // source rectangle at sx, sy; destination at dx, dy
};

// Odd widths, pitches wider than the rectangles, rectangles that touch every edge.
constexpr Geometry kGeometries[] = {
    {"whole picture, even", 64, 16, 64, 16, 0, 0, 0, 0, 64, 16},
    {"whole picture, odd width", 37, 11, 37, 11, 0, 0, 0, 0, 37, 11},
    {"pitch wider than the rectangle", 45, 20, 51, 23, 3, 2, 5, 4, 37, 13},
    {"partial copy at the bottom right edge", 200, 67, 301, 90, 0, 0, 101, 23, 200, 67},
    {"one column", 9, 9, 13, 13, 4, 0, 12, 4, 1, 9},
    {"one row", 99, 3, 101, 5, 0, 2, 2, 0, 97, 1},
    {"wide row with a ragged tail", 517, 3, 530, 4, 1, 0, 13, 1, 503, 3},
};

// What the blit must give: each destination byte of the rectangle copied from, or OR-ed with,
// the source byte at the same place; all else unchanged.
void reference(const std::vector<uint8_t> &src, std::vector<uint8_t> &dst, const Geometry &g, int bpp, bool bitwise_or)
{
    for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w * bpp; x++) {
            uint8_t s = src[static_cast<size_t>(g.sy + y) * g.src_pitch * bpp + g.sx * bpp + x];
            uint8_t &d = dst[static_cast<size_t>(g.dy + y) * g.dst_pitch * bpp + g.dx * bpp + x];
            d = bitwise_or ? static_cast<uint8_t>(d | s) : s;
        }
}

int blit_by_address(uint8_t *src, uint8_t *dst, const Geometry &g, int format, bool bitwise_or)
{
    rga_info_t a{}, b{};
    a.fd = -1;
    b.fd = -1;
    a.virAddr = src;
    b.virAddr = dst;
    if (bitwise_or)
        a.rop_code = RGA_ROP_SRC_OR_DST;
    rga_set_rect(&a.rect, g.sx, g.sy, g.w, g.h, g.src_pitch, g.src_rows, format);
    rga_set_rect(&b.rect, g.dx, g.dy, g.w, g.h, g.dst_pitch, g.dst_rows, format);
    return c_RkRgaBlit(&a, &b, nullptr);
}

MEDIA_BUFFER image_buffer(int w, int h, int hor_stride, int ver_stride, IMAGE_TYPE_E type)
{
    MB_IMAGE_INFO_S info{static_cast<RK_U32>(w), static_cast<RK_U32>(h), static_cast<RK_U32>(hor_stride),
                         static_cast<RK_U32>(ver_stride), type};
    return RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 1);
}

uint8_t *bytes(MEDIA_BUFFER mb)
{
    return static_cast<uint8_t *>(RK_MPI_MB_GetPtr(mb));
}

RGA_INFO_S chn_info(IMAGE_TYPE_E type, int x, int y, int w, int h, int hor, int ver)
{
    return RGA_INFO_S{type, static_cast<RK_U32>(x), static_cast<RK_U32>(y), static_cast<RK_U32>(w),
                      static_cast<RK_U32>(h), static_cast<RK_U32>(hor), static_cast<RK_U32>(ver)};
}

} // namespace

TEST(Raster, CopiesAndOrsMatchThePlainReference)
{
    std::mt19937 rng(17);
    struct Op {
        Format f;
        bool bitwise_or;
        bool sparse;
    } ops[] = {
        {kBGRA, true, true},  {kBGRA, true, false}, {kRGBA, true, true}, {kBGR, true, true},
        {kRGB, true, false},  {kBGRA, false, true}, {kBGR, false, false}, {kYUYV, false, false},
    };
    for (const Op &op : ops)
        for (const Geometry &g : kGeometries) {
            if (op.f.bpp == 2 && (g.w % 2 || g.sx % 2 || g.dx % 2))
                continue; // packed YUV pairs its pixels
            SCOPED_TRACE(std::string(op.f.name) + (op.bitwise_or ? " OR, " : " copy, ") + g.what);
            auto src = random_picture(static_cast<size_t>(g.src_pitch) * g.src_rows * op.f.bpp, rng, op.sparse);
            auto dst = random_picture(static_cast<size_t>(g.dst_pitch) * g.dst_rows * op.f.bpp, rng, false);
            auto want = dst;
            reference(src, want, g, op.f.bpp, op.bitwise_or);
            ASSERT_EQ(blit_by_address(src.data(), dst.data(), g, op.f.code, op.bitwise_or), 0);
            EXPECT_EQ(dst, want);
        }
}

TEST(Raster, SourceAndDestinationInOneBufferReadTheSourceAsItWas)
{
    // A copy or OR within one picture gives what it would give from a copy of the source taken
    // first, whichever way the rectangles overlap.
    struct Case {
        const char *what;
        int sx, sy, dx, dy;
    } cases[] = {
        {"down and right", 0, 0, 3, 2},
        {"up and left", 3, 2, 0, 0},
        {"one pixel right", 0, 0, 1, 0},
        {"one row down", 0, 0, 0, 1},
    };
    std::mt19937 rng(5);
    for (bool bitwise_or : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (bitwise_or ? " OR" : " copy"));
            const int pitch = 31, rows = 17, w = 25, h = 12;
            auto pic = random_picture(static_cast<size_t>(pitch) * rows * 4, rng, bitwise_or);
            const auto before = pic;
            auto want = pic;
            Geometry g{c.what, pitch, rows, pitch, rows, c.sx, c.sy, c.dx, c.dy, w, h};
            reference(before, want, g, 4, bitwise_or);
            ASSERT_EQ(blit_by_address(pic.data(), pic.data(), g, RK_FORMAT_BGRA_8888, bitwise_or), 0);
            EXPECT_EQ(pic, want);
        }
}

TEST(Raster, InterfaceAndLogoLaidOverAFrameAsTheBlendStageDoes)
{
    // The frame is a media buffer addressed by descriptor; the interface copy and the logo are
    // plain memory; all B, G, R, A. The logo, cut to the frame by the stage, may end on its
    // last row or column.
    struct Case {
        const char *what;
        int frame_w, frame_h;
        int src_w, src_h, x, y;
    } cases[] = {
        {"interface over the whole frame", 1440, 1080, 1440, 1080, 0, 0},
        {"interface of odd size", 641, 479, 641, 479, 0, 0},
        {"logo inside", 1440, 1080, 200, 67, 20, 673},
        {"logo cut at the bottom edge", 1024, 700, 200, 27, 20, 673},
        {"logo cut at the right edge", 203, 768, 183, 67, 20, 673},
    };
    std::mt19937 rng(1440);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MEDIA_BUFFER frame = image_buffer(c.frame_w, c.frame_h, c.frame_w, c.frame_h, IMAGE_TYPE_ARGB8888);
        ASSERT_NE(frame, nullptr);
        const size_t n = static_cast<size_t>(c.frame_w) * c.frame_h * 4;
        auto pixels = random_picture(n, rng, false);
        memcpy(bytes(frame), pixels.data(), n);
        auto over = random_picture(static_cast<size_t>(c.src_w) * c.src_h * 4, rng, true);
        Geometry g{c.what, c.src_w, c.src_h, c.frame_w, c.frame_h, 0, 0, c.x, c.y, c.src_w, c.src_h};
        reference(over, pixels, g, 4, true);
        display_compose(nullptr, RK_MPI_MB_GetFD(frame), c.frame_w, c.frame_h, RK_FORMAT_BGRA_8888, over.data(), -1,
                        c.src_w, c.src_h, c.src_w, c.src_h, RK_FORMAT_BGRA_8888, c.x, c.y, 0, 1);
        EXPECT_EQ(memcmp(bytes(frame), pixels.data(), n), 0);
        RK_MPI_MB_ReleaseBuffer(frame);
    }

    // A logo that would cross the edge uncut is refused, and the frame stays as it was.
    MEDIA_BUFFER frame = image_buffer(1024, 700, 1024, 700, IMAGE_TYPE_ARGB8888);
    ASSERT_NE(frame, nullptr);
    memset(bytes(frame), 0x11, RK_MPI_MB_GetSize(frame));
    std::vector<uint8_t> logo(200 * 67 * 4, 0xff);
    display_compose(nullptr, RK_MPI_MB_GetFD(frame), 1024, 700, RK_FORMAT_BGRA_8888, logo.data(), -1, 200, 67, 200, 67,
                    RK_FORMAT_BGRA_8888, 20, 673, 0, 1);
    const uint8_t *p = bytes(frame);
    EXPECT_EQ(std::count(p, p + RK_MPI_MB_GetSize(frame), 0x11), static_cast<long>(RK_MPI_MB_GetSize(frame)));
    RK_MPI_MB_ReleaseBuffer(frame);
}

TEST(Raster, ChannelConversionsReadTheirInputInPlaceAndFillRecycledBuffers)
{
    // Each channel's output against libyuv run on a packed copy of the input, as the stand-in
    // did it before it read in place. Output buffers come back from the recycler holding an
    // older picture: what the channel does not write must still read as zero.
    struct Case {
        const char *what;
        IMAGE_TYPE_E in, out;
        int in_w, in_h, in_hor, in_ver;
        int out_x, out_y, out_w, out_h, out_hor, out_ver;
    } cases[] = {
        {"ARGB to NV12, same size", IMAGE_TYPE_ARGB8888, IMAGE_TYPE_NV12, 96, 54, 96, 54, 0, 0, 96, 54, 96, 54},
        {"ARGB to NV12, input pitch wider", IMAGE_TYPE_ARGB8888, IMAGE_TYPE_NV12, 96, 54, 104, 60, 0, 0, 96, 54, 96, 54},
        {"ARGB to NV12, output inside a larger picture", IMAGE_TYPE_ARGB8888, IMAGE_TYPE_NV12, 64, 32, 64, 32, 8, 4, 64,
         32, 80, 40},
        {"RGB888 scaled to ARGB", IMAGE_TYPE_RGB888, IMAGE_TYPE_ARGB8888, 64, 48, 64, 48, 0, 0, 144, 108, 144, 108},
        {"RGB888 scaled to ARGB, the blend stage's input", IMAGE_TYPE_RGB888, IMAGE_TYPE_ARGB8888, 640, 480, 640, 480,
         0, 0, 1440, 1080, 1440, 1080},
        {"RGB888 of odd size scaled into part of an ARGB picture", IMAGE_TYPE_RGB888, IMAGE_TYPE_ARGB8888, 33, 17, 40,
         20, 3, 5, 101, 61, 110, 70},
        {"ARGB scaled to UYVY", IMAGE_TYPE_ARGB8888, IMAGE_TYPE_UYVY422, 144, 108, 144, 108, 0, 0, 72, 58, 72, 58},
        {"NV16 to RGB888, the camera's frames", IMAGE_TYPE_NV16, IMAGE_TYPE_RGB888, 640, 480, 640, 480, 0, 0, 640, 480,
         640, 480},
        {"NV16 to RGB888, input pitch wider", IMAGE_TYPE_NV16, IMAGE_TYPE_RGB888, 98, 30, 112, 36, 0, 0, 98, 30, 98, 30},
    };
    std::mt19937 rng(12);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RGA_ATTR_S a{};
        a.stImgIn = chn_info(c.in, 0, 0, c.in_w, c.in_h, c.in_w, c.in_h);
        a.stImgOut = chn_info(c.out, c.out_x, c.out_y, c.out_w, c.out_h, c.out_hor, c.out_ver);
        a.bEnBufPool = RK_TRUE;
        a.u16BufPoolCnt = 3;
        ASSERT_EQ(RK_MPI_RGA_CreateChn(40, &a), 0);
        for (int round = 0; round < 3; round++) {
            MEDIA_BUFFER in = image_buffer(c.in_w, c.in_h, c.in_hor, c.in_ver, c.in);
            ASSERT_NE(in, nullptr);
            auto px = random_picture(RK_MPI_MB_GetSize(in), rng, false);
            memcpy(bytes(in), px.data(), px.size());

            // The reference: the input rectangle packed as ARGB, scaled, then written out.
            std::vector<uint8_t> argb(static_cast<size_t>(c.in_w) * c.in_h * 4);
            if (c.in == IMAGE_TYPE_RGB888) {
                libyuv::RGB24ToARGB(px.data(), c.in_hor * 3, argb.data(), c.in_w * 4, c.in_w, c.in_h);
            } else if (c.in == IMAGE_TYPE_NV16) {
                std::vector<uint8_t> u(static_cast<size_t>(c.in_w / 2) * c.in_h), v(u.size());
                libyuv::SplitUVPlane(px.data() + static_cast<size_t>(c.in_hor) * c.in_ver, c.in_hor, u.data(),
                                     c.in_w / 2, v.data(), c.in_w / 2, c.in_w / 2, c.in_h);
                libyuv::I422ToARGB(px.data(), c.in_hor, u.data(), c.in_w / 2, v.data(), c.in_w / 2, argb.data(),
                                   c.in_w * 4, c.in_w, c.in_h);
            } else {
                libyuv::ARGBCopy(px.data(), c.in_hor * 4, argb.data(), c.in_w * 4, c.in_w, c.in_h);
            }
            std::vector<uint8_t> scaled(static_cast<size_t>(c.out_w) * c.out_h * 4);
            libyuv::ARGBScale(argb.data(), c.in_w * 4, c.in_w, c.in_h, scaled.data(), c.out_w * 4, c.out_w, c.out_h,
                              libyuv::kFilterBilinear);
            const size_t pixels = static_cast<size_t>(c.out_hor) * c.out_ver;
            const size_t out_size = c.out == IMAGE_TYPE_NV12      ? pixels * 3 / 2
                                    : c.out == IMAGE_TYPE_UYVY422 ? pixels * 2
                                    : c.out == IMAGE_TYPE_RGB888  ? pixels * 3
                                                                  : pixels * 4;
            std::vector<uint8_t> want(out_size, 0);
            uint8_t *w = want.data();
            const int hor = c.out_hor, ver = c.out_ver;
            if (c.out == IMAGE_TYPE_NV12)
                libyuv::ARGBToNV12(scaled.data(), c.out_w * 4, w + c.out_y * hor + c.out_x, hor,
                                   w + hor * ver + (c.out_y / 2) * hor + c.out_x, hor, c.out_w, c.out_h);
            else if (c.out == IMAGE_TYPE_UYVY422)
                libyuv::ARGBToUYVY(scaled.data(), c.out_w * 4, w + (c.out_y * hor + c.out_x) * 2, hor * 2, c.out_w,
                                   c.out_h);
            else if (c.out == IMAGE_TYPE_RGB888)
                libyuv::ARGBToRGB24(scaled.data(), c.out_w * 4, w + (c.out_y * hor + c.out_x) * 3, hor * 3, c.out_w,
                                    c.out_h);
            else
                libyuv::ARGBCopy(scaled.data(), c.out_w * 4, w + (c.out_y * hor + c.out_x) * 4, hor * 4, c.out_w,
                                 c.out_h);

            // Released buffers of the output's size, all holding an old picture up to the end of
            // their last page, for the channel to get one of them back.
            const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            const size_t mapped = (out_size + page - 1) / page * page;
            std::vector<MEDIA_BUFFER> old;
            for (int i = 0; i < 9; i++) {
                old.push_back(image_buffer(c.out_hor, c.out_ver, c.out_hor, c.out_ver, c.out));
                ASSERT_NE(old.back(), nullptr);
                void *m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, RK_MPI_MB_GetFD(old.back()), 0);
                ASSERT_NE(m, MAP_FAILED);
                memset(m, 0xAB, mapped);
                munmap(m, mapped);
            }
            for (MEDIA_BUFFER mb : old)
                RK_MPI_MB_ReleaseBuffer(mb);

            ASSERT_EQ(RK_MPI_SYS_SendMediaBuffer(RK_ID_RGA, 40, in), 0);
            RK_MPI_MB_ReleaseBuffer(in);
            MEDIA_BUFFER out = RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, 40, 500);
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(RK_MPI_MB_GetSize(out), out_size);
            EXPECT_EQ(memcmp(bytes(out), want.data(), out_size), 0) << "round " << round;
            // Beyond the picture, to the end of its last page, the buffer reads as zero too.
            const auto *m = static_cast<const uint8_t *>(
                mmap(nullptr, mapped, PROT_READ, MAP_SHARED, RK_MPI_MB_GetFD(out), 0));
            ASSERT_NE(m, MAP_FAILED);
            EXPECT_EQ(std::count(m + out_size, m + mapped, 0), static_cast<long>(mapped - out_size));
            munmap(const_cast<uint8_t *>(m), mapped);
            RK_MPI_MB_ReleaseBuffer(out);
        }
        RK_MPI_RGA_DestroyChn(40);
    }
}

TEST(Raster, EnlargementsOfThreeBytePicturesMatchLibyuv)
{
    // The display's zoom (crop buffer back into the frame) and picture-in-picture sizes, odd
    // sizes, pitches wider than the picture, enlargement in one direction only, a reduction.
    struct Case {
        int sw, sh, src_pitch, dw, dh, dst_pitch;
    } cases[] = {
        {320, 240, 320, 640, 480, 640}, {160, 120, 160, 640, 480, 640}, {80, 60, 80, 640, 480, 640},
        {100, 75, 100, 200, 150, 200},  {52, 39, 52, 208, 156, 208},    {37, 11, 41, 101, 53, 107},
        {3, 2, 3, 640, 480, 643},       {17, 200, 17, 211, 201, 211},   {640, 3, 640, 641, 9, 700},
        {64, 64, 64, 64, 128, 64},      {200, 150, 200, 100, 75, 100},  {2, 2, 2, 5, 5, 5},
    };
    std::mt19937 rng(640);
    for (bool plain : {false, true})
    for (const Case &c : cases) {
        rkm::plain_scale_loops = plain;
        SCOPED_TRACE(std::string(plain ? "plain loops, " : "vector loops, ") + std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) + "x" +
                     std::to_string(c.dh));
        auto src = random_picture(static_cast<size_t>(c.src_pitch) * c.sh * 3, rng, false);
        auto dst = random_picture(static_cast<size_t>(c.dst_pitch) * c.dh * 3, rng, false);
        auto want = dst;
        ASSERT_EQ(libyuv::RGBScale(src.data(), c.src_pitch * 3, c.sw, c.sh, want.data(), c.dst_pitch * 3, c.dw, c.dh,
                                   libyuv::kFilterBilinear),
                  0);
        rga_buffer_t s = wrapbuffer_virtualaddr_t(src.data(), c.sw, c.sh, c.src_pitch, c.sh, RK_FORMAT_BGR_888);
        rga_buffer_t d = wrapbuffer_virtualaddr_t(dst.data(), c.dw, c.dh, c.dst_pitch, c.dh, RK_FORMAT_BGR_888);
        ASSERT_EQ(imresize_t(s, d, 0, 0, INTER_LINEAR, 1), IM_STATUS_SUCCESS);
        EXPECT_EQ(dst, want);
    }
    rkm::plain_scale_loops = false;
}

TEST(Raster, RandomEnlargementsMatchLibyuv)
{
    // Sizes libyuv's enlargement takes in every combination of short and long rows, with
    // filters ending anywhere within their eight-pixel steps.
    std::mt19937 rng(480);
    for (int i = 0; i < 120; i++) {
        // Every other picture through the plain loops.
        rkm::plain_scale_loops = i % 2 == 1;
        const int sw = 2 + static_cast<int>(rng() % 300), sh = 2 + static_cast<int>(rng() % 60);
        const int dw = sw + 1 + static_cast<int>(rng() % 500), dh = sh + 1 + static_cast<int>(rng() % 100);
        SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " to " + std::to_string(dw) + "x" +
                     std::to_string(dh));
        auto src = random_picture(static_cast<size_t>(sw) * sh * 3, rng, false);
        std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh * 3), want(dst.size());
        ASSERT_EQ(libyuv::RGBScale(src.data(), sw * 3, sw, sh, want.data(), dw * 3, dw, dh, libyuv::kFilterBilinear), 0);
        rga_buffer_t s = wrapbuffer_virtualaddr_t(src.data(), sw, sh, sw, sh, RK_FORMAT_BGR_888);
        rga_buffer_t d = wrapbuffer_virtualaddr_t(dst.data(), dw, dh, dw, dh, RK_FORMAT_BGR_888);
        ASSERT_EQ(imresize_t(s, d, 0, 0, INTER_LINEAR, 1), IM_STATUS_SUCCESS);
        ASSERT_EQ(dst, want) << (i % 2 ? "plain loops" : "vector loops");
    }
    rkm::plain_scale_loops = false;
}
