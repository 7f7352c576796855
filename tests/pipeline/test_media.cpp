// The host media stand-in: buffers, channels and binding, RGA blits and channels, VI and VO.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "drm/host_screen.h"
#include "rga/im2d.h"
#include "rga/rga.h"
#include "rkmedia/host_rkmedia.h"
#include "rkmedia_api.h"
#include "support/test_root.h"

using namespace std::chrono_literals;

namespace {

// Width and height are passed twice, first as the visible size and then as the strides, so rows
// have no padding and a buffer's byte count follows from w, h and the type alone.
MB_IMAGE_INFO_S image(int w, int h, IMAGE_TYPE_E t)
{
    return MB_IMAGE_INFO_S{static_cast<RK_U32>(w), static_cast<RK_U32>(h), static_cast<RK_U32>(w),
                           static_cast<RK_U32>(h), t};
}

// Input and output cover the same w x h area from the origin with equal strides, so a channel made
// from this neither crops nor scales; only the pixel format can change between in and out.
RGA_ATTR_S rga_attr(IMAGE_TYPE_E in, IMAGE_TYPE_E out, int w, int h)
{
    RGA_ATTR_S a{};
    a.stImgIn = {in, 0, 0, static_cast<RK_U32>(w), static_cast<RK_U32>(h), static_cast<RK_U32>(w),
                 static_cast<RK_U32>(h)};
    a.stImgOut = {out, 0, 0, static_cast<RK_U32>(w), static_cast<RK_U32>(h), static_cast<RK_U32>(w),
                  static_cast<RK_U32>(h)};
    a.bEnBufPool = RK_TRUE;
    a.u16BufPoolCnt = 3;
    return a;
}

// Writes whole pixels up to the buffer's current size. Testing i + 2 against the size keeps the
// last write in bounds when the size is not a multiple of 3, and an empty buffer is left alone.
void fill_bgr(MEDIA_BUFFER mb, uint8_t b, uint8_t g, uint8_t r)
{
    auto *p = static_cast<uint8_t *>(RK_MPI_MB_GetPtr(mb));
    for (size_t i = 0; i + 2 < RK_MPI_MB_GetSize(mb); i += 3) {
        p[i] = b;
        p[i + 1] = g;
        p[i + 2] = r;
    }
}

} // namespace

TEST(MediaBuffer, CarriesAMappableDescriptorSizeAndTimestamp)
{
    MB_IMAGE_INFO_S info = image(640, 480, IMAGE_TYPE_RGB888);
    MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 1);
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(RK_MPI_MB_GetSize(mb), 640u * 480 * 3);
    int fd = RK_MPI_MB_GetFD(mb);
    ASSERT_GE(fd, 0);
    // The descriptor reaches the same memory as the pointer.
    static_cast<uint8_t *>(RK_MPI_MB_GetPtr(mb))[1000] = 0x5A;
    // MAP_SHARED makes the mapping show the buffer's own memory. One 4096-byte page from offset 0
    // is enough, since the marked byte is at 1000.
    void *m = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(m, MAP_FAILED);
    EXPECT_EQ(static_cast<uint8_t *>(m)[1000], 0x5A);
    munmap(m, 4096);
    EXPECT_GT(RK_MPI_MB_GetTimestamp(mb), 0u);
    EXPECT_EQ(RK_MPI_MB_SetTimestamp(mb, 1234), 0);
    EXPECT_EQ(RK_MPI_MB_GetTimestamp(mb), 1234u);
    MB_IMAGE_INFO_S back{};
    EXPECT_EQ(RK_MPI_MB_GetImageInfo(mb, &back), 0);
    EXPECT_EQ(back.enImgType, IMAGE_TYPE_RGB888);
    // The buffer was created for 640 * 480 * 3 = 921600 bytes and this asks for 1228800, so the
    // call has to report an error.
    EXPECT_NE(RK_MPI_MB_SetSize(mb, 640 * 480 * 4), 0) << "size beyond the capacity";
    EXPECT_EQ(RK_MPI_MB_ReleaseBuffer(mb), 0);
}

TEST(MediaBuffer, ImageSizesFollowTheirType)
{
    // Expected sizes follow the bytes per pixel: 1.5 for NV12, 2 for the 4:2:2 types, 3 for RGB888
    // and 4 for ARGB8888. At 640 x 480 that is 460800, 614400, 921600 and 1228800.
    struct Case {
        IMAGE_TYPE_E type;
        size_t bytes;
    } cases[] = {
        {IMAGE_TYPE_NV12, 640 * 480 * 3 / 2}, {IMAGE_TYPE_NV16, 640 * 480 * 2},  {IMAGE_TYPE_YUYV422, 640 * 480 * 2},
        {IMAGE_TYPE_UYVY422, 640 * 480 * 2},  {IMAGE_TYPE_RGB888, 640 * 480 * 3}, {IMAGE_TYPE_ARGB8888, 640 * 480 * 4},
    };
    for (const Case &c : cases) {
        MB_IMAGE_INFO_S info = image(640, 480, c.type);
        MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 1);
        ASSERT_NE(mb, nullptr) << c.type;
        EXPECT_EQ(RK_MPI_MB_GetSize(mb), c.bytes) << c.type;
        RK_MPI_MB_ReleaseBuffer(mb);
    }
    // 99 stands for no known image type, so no size can be worked out and creation must give a
    // null buffer; there is then nothing to release.
    MB_IMAGE_INFO_S bad = image(640, 480, static_cast<IMAGE_TYPE_E>(99));
    EXPECT_EQ(RK_MPI_MB_CreateImageBuffer(&bad, RK_TRUE, 1), nullptr);
}

TEST(Channels, OneSourceFeedsSeveralSinksAndCanStillBePulled)
{
    RGA_ATTR_S a = rga_attr(IMAGE_TYPE_RGB888, IMAGE_TYPE_RGB888, 64, 48);
    ASSERT_EQ(RK_MPI_RGA_CreateChn(10, &a), 0);
    ASSERT_EQ(RK_MPI_RGA_CreateChn(11, &a), 0);
    ASSERT_EQ(RK_MPI_RGA_CreateChn(12, &a), 0);
    // Each entry names module, device and channel. Channel 10 is the source of both binds, so one
    // frame sent to it has to reach 11 and 12 as well.
    MPP_CHN_S src{RK_ID_RGA, 10, 10}, s1{RK_ID_RGA, 11, 11}, s2{RK_ID_RGA, 12, 12};
    ASSERT_EQ(RK_MPI_SYS_Bind(&src, &s1), 0);
    ASSERT_EQ(RK_MPI_SYS_Bind(&src, &s2), 0);
    EXPECT_NE(RK_MPI_SYS_Bind(&src, &s1), 0) << "bound twice";

    MB_IMAGE_INFO_S info = image(64, 48, IMAGE_TYPE_RGB888);
    MEDIA_BUFFER in = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 1);
    fill_bgr(in, 10, 20, 30);
    ASSERT_EQ(RK_MPI_SYS_SendMediaBuffer(RK_ID_RGA, 10, in), 0);
    // The sender keeps its buffer and may change it at once: the channel has used it.
    fill_bgr(in, 0, 0, 0);
    RK_MPI_MB_ReleaseBuffer(in);

    // Channel 10 is pulled too, which shows that binding sinks does not take away the source's own
    // output. All three channels keep the format and size, so the bytes 10, 20, 30 arrive
    // unchanged, and not the zeros written after the send.
    for (int chn : {10, 11, 12}) {
        MEDIA_BUFFER out = RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, chn, 500);
        ASSERT_NE(out, nullptr) << chn;
        auto *p = static_cast<uint8_t *>(RK_MPI_MB_GetPtr(out));
        EXPECT_EQ(p[0], 10);
        EXPECT_EQ(p[1], 20);
        EXPECT_EQ(p[2], 30);
        EXPECT_EQ(RK_MPI_MB_GetModeID(out), RK_ID_RGA);
        RK_MPI_MB_ReleaseBuffer(out);
    }
    // A channel that takes part in a bind refuses to be destroyed. Both binds must be undone
    // first, after which the loop below can destroy all three; a second unbind of the same pair is
    // an error.
    EXPECT_EQ(RK_MPI_RGA_DestroyChn(11), RK_ERR_SYS_BUSY) << "still bound";
    EXPECT_EQ(RK_MPI_SYS_UnBind(&src, &s1), 0);
    EXPECT_EQ(RK_MPI_SYS_UnBind(&src, &s2), 0);
    EXPECT_NE(RK_MPI_SYS_UnBind(&src, &s2), 0);
    for (int chn : {10, 11, 12})
        EXPECT_EQ(RK_MPI_RGA_DestroyChn(chn), 0);
}

TEST(Channels, GetMediaBufferTimesOutAndWakesOnDestroy)
{
    RGA_ATTR_S a = rga_attr(IMAGE_TYPE_RGB888, IMAGE_TYPE_RGB888, 64, 48);
    ASSERT_EQ(RK_MPI_RGA_CreateChn(20, &a), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, 20, 100), nullptr);
    // The wait asked for is 100 ms; accepting 90 leaves a little room for timer granularity while
    // still catching a call that returns at once.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 90ms);

    // Starts as a non-null dummy so that the null seen after the join must have been written by
    // the waiting thread.
    MEDIA_BUFFER got = reinterpret_cast<MEDIA_BUFFER>(1);
    // A timeout of -1 waits without limit, so only a frame or the destruction of the channel can
    // end this call. No frame is ever sent to channel 20.
    std::thread waiter([&] { got = RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, 20, -1); });
    std::this_thread::sleep_for(100ms);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RK_MPI_RGA_DestroyChn(20), 0);
    // The join must come before got is read, because the other thread writes it without a lock.
    waiter.join();
    EXPECT_EQ(got, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "woken by the destroy, not left waiting";
    EXPECT_EQ(RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, 20, 0), nullptr) << "unknown channel";
}

TEST(Rga, ChannelConvertsYuvToBlueGreenRed)
{
    // NV16 of pure red (BT.601 limited: Y 81, U 90, V 240) comes out as B, G, R close to 0, 0, 255.
    RGA_ATTR_S a = rga_attr(IMAGE_TYPE_NV16, IMAGE_TYPE_RGB888, 64, 48);
    ASSERT_EQ(RK_MPI_RGA_CreateChn(30, &a), 0);
    MB_IMAGE_INFO_S info = image(64, 48, IMAGE_TYPE_NV16);
    MEDIA_BUFFER in = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 1);
    auto *p = static_cast<uint8_t *>(RK_MPI_MB_GetPtr(in));
    // NV16 holds a full-size Y plane followed by an equally large plane of interleaved U and V.
    // Here Y fills bytes 0 to 3071 and the loop fills 3072 to 6143, U at even offsets and V at odd
    // ones.
    memset(p, 81, 64 * 48);
    for (int i = 0; i < 64 * 48; i += 2) {
        p[64 * 48 + i] = 90;
        p[64 * 48 + i + 1] = 240;
    }
    ASSERT_EQ(RK_MPI_SYS_SendMediaBuffer(RK_ID_RGA, 30, in), 0);
    RK_MPI_MB_ReleaseBuffer(in);
    MEDIA_BUFFER out = RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, 30, 500);
    ASSERT_NE(out, nullptr);
    auto *q = static_cast<uint8_t *>(RK_MPI_MB_GetPtr(out));
    // The limits allow for rounding in the colour conversion, and they also fix the byte order:
    // red must be in the third byte, not the first.
    EXPECT_LT(q[0], 20);
    EXPECT_LT(q[1], 20);
    EXPECT_GT(q[2], 235);
    RK_MPI_MB_ReleaseBuffer(out);
    RK_MPI_RGA_DestroyChn(30);
}

TEST(Rga, BlitsOutsideTheirBuffersFailWithoutWriting)
{
    MB_IMAGE_INFO_S info = image(100, 100, IMAGE_TYPE_RGB888);
    MEDIA_BUFFER src = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 1);
    MEDIA_BUFFER dst = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 1);
    fill_bgr(src, 200, 200, 200);
    rga_buffer_t s = wrapbuffer_fd_t(RK_MPI_MB_GetFD(src), 100, 100, 100, 100, RK_FORMAT_BGR_888);
    rga_buffer_t d = wrapbuffer_fd_t(RK_MPI_MB_GetFD(dst), 100, 100, 100, 100, RK_FORMAT_BGR_888);
    // A wrap larger than the buffer behind the descriptor.
    rga_buffer_t big = wrapbuffer_fd_t(RK_MPI_MB_GetFD(dst), 200, 200, 200, 200, RK_FORMAT_BGR_888);
    // A crop is accepted only if it is not empty and lies wholly inside the 100 x 100 source.
    // "right edge" fails because 60 + 50 = 110 passes the width, and "bottom edge" fails the same
    // way in height.
    struct Case {
        const char *what;
        im_rect rect;
        bool ok;
    } crops[] = {
        {"inside", {10, 10, 50, 50}, true},
        {"right edge", {60, 0, 50, 50}, false},
        {"bottom edge", {0, 60, 50, 50}, false},
        {"negative", {-1, 0, 50, 50}, false},
        {"empty", {0, 0, 0, 10}, false},
    };
    for (const Case &c : crops) {
        // Cleared before each case, otherwise the 200 left by the successful first crop would look
        // like a write by a later, rejected one.
        fill_bgr(dst, 0, 0, 0);
        IM_STATUS st = imcrop_t(s, d, c.rect, 1);
        EXPECT_EQ(st == IM_STATUS_SUCCESS, c.ok) << c.what;
        auto *q = static_cast<uint8_t *>(RK_MPI_MB_GetPtr(dst));
        EXPECT_EQ(q[0] == 200, c.ok) << c.what;
    }
    // The wrap claims 200 x 200 x 3 = 120000 bytes, but the descriptor's buffer has only 30000, so
    // the claimed size alone must not be believed.
    EXPECT_NE(imresize_t(s, big, 2.0, 2.0, INTER_LINEAR, 1), IM_STATUS_SUCCESS) << "larger than the buffer";
    EXPECT_NE(imresize_t(s, d, 2.0, 2.0, INTER_LINEAR, 1), IM_STATUS_SUCCESS) << "200x200 into 100x100";

    rga_info_t a{}, b{};
    a.fd = RK_MPI_MB_GetFD(src);
    b.fd = RK_MPI_MB_GetFD(dst);
    rga_set_rect(&a.rect, 0, 0, 100, 100, 100, 100, RK_FORMAT_BGR_888);
    // The target starts at 50 and is 100 wide and high, so it would end at 150 in a 100 x 100
    // buffer. The next attempt shrinks it to 50 x 50, which ends exactly at 100 and is accepted,
    // with the source scaled to half.
    rga_set_rect(&b.rect, 50, 50, 100, 100, 100, 100, RK_FORMAT_BGR_888);
    EXPECT_NE(c_RkRgaBlit(&a, &b, nullptr), 0);
    rga_set_rect(&b.rect, 50, 50, 50, 50, 100, 100, RK_FORMAT_BGR_888);
    EXPECT_EQ(c_RkRgaBlit(&a, &b, nullptr), 0);
    RK_MPI_MB_ReleaseBuffer(src);
    RK_MPI_MB_ReleaseBuffer(dst);
}

TEST(Rga, RotatesAndOrsOnTheWay)
{
    // A 4 x 2 BGRA picture with one red pixel at the top left; rotated by 90 degrees (clockwise)
    // into 2 x 4, it lands at the top right.
    std::vector<uint8_t> src(4 * 2 * 4, 0), dst(2 * 4 * 4, 0);
    // In BGRA order byte 2 is red and byte 3 is alpha, so these two writes make the first pixel
    // opaque red.
    src[2] = 255;
    src[3] = 255;
    rga_info_t a{}, b{};
    a.virAddr = src.data();
    b.virAddr = dst.data();
    a.rotation = HAL_TRANSFORM_ROT_90;
    rga_set_rect(&a.rect, 0, 0, 4, 2, 4, 2, RK_FORMAT_BGRA_8888);
    rga_set_rect(&b.rect, 0, 0, 2, 4, 2, 4, RK_FORMAT_BGRA_8888);
    ASSERT_EQ(c_RkRgaBlit(&a, &b, nullptr), 0);
    // The target is 2 pixels wide, so its top right pixel starts at byte 4 and its red is byte 6.
    // A turn the other way would put the pixel at the bottom left, with red at byte 26.
    EXPECT_EQ(dst[1 * 4 + 2], 255);
    EXPECT_EQ(dst[0 * 4 + 2], 0);

    // OR: blue over red gives magenta.
    std::vector<uint8_t> blue(4, 0), red(4, 0);
    blue[0] = 255;
    red[2] = 255;
    rga_info_t c{}, d{};
    c.virAddr = blue.data();
    d.virAddr = red.data();
    // The operation is set on the source, and the target is both operand and result. With a plain
    // copy red[2] would become 0; OR keeps it at 255 and adds the blue.
    c.rop_code = RGA_ROP_SRC_OR_DST;
    rga_set_rect(&c.rect, 0, 0, 1, 1, 1, 1, RK_FORMAT_BGRA_8888);
    rga_set_rect(&d.rect, 0, 0, 1, 1, 1, 1, RK_FORMAT_BGRA_8888);
    ASSERT_EQ(c_RkRgaBlit(&c, &d, nullptr), 0);
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[2], 255);
}

TEST(VideoInOut, FramesFlowFromViThroughRgaToVoAndPause)
{
    test_root();
    VI_CHN_ATTR_S vi{};
    vi.pcVideoNode = "/dev/video0";
    vi.u32Width = 640;
    vi.u32Height = 480;
    vi.enPixFmt = IMAGE_TYPE_NV16;
    vi.u32BufCnt = 3;
    ASSERT_EQ(RK_MPI_VI_SetChnAttr(0, 0, &vi), 0);
    ASSERT_EQ(RK_MPI_VI_EnableChn(0, 0), 0);
    RGA_ATTR_S a = rga_attr(IMAGE_TYPE_NV16, IMAGE_TYPE_RGB888, 640, 480);
    ASSERT_EQ(RK_MPI_RGA_CreateChn(0, &a), 0);
    MPP_CHN_S vchn{RK_ID_VI, 0, 0}, rchn{RK_ID_RGA, 0, 0};
    // From here VI frames reach the RGA channel without any send call. The channel's input type
    // and size match what VI was set up to deliver.
    ASSERT_EQ(RK_MPI_SYS_Bind(&vchn, &rchn), 0);
    VO_CHN_ATTR_S vo{};
    vo.enImgType = IMAGE_TYPE_RGB888;
    vo.stImgRect = {0, 0, 640, 480};
    vo.stDispRect = {0, 0, 320, 240};
    ASSERT_EQ(RK_MPI_VO_CreateChn(0, &vo), 0);

    // VO is not bound, so each converted frame is pulled and sent on by hand. The frame is
    // released after the send, and three sends must count as three shown frames.
    for (int i = 0; i < 3; i++) {
        MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, 0, 1000);
        ASSERT_NE(mb, nullptr);
        EXPECT_EQ(RK_MPI_MB_GetSize(mb), 640u * 480 * 3);
        EXPECT_EQ(RK_MPI_SYS_SendMediaBuffer(RK_ID_VO, 0, mb), 0);
        RK_MPI_MB_ReleaseBuffer(mb);
    }
    EXPECT_EQ(host_vo_frame_count(0), 3);
    std::vector<uint8_t> last;
    int w = 0, h = 0;
    // The frame kept for VO has the size of the image sent, 640 x 480, not that of the 320 x 240
    // display rectangle.
    ASSERT_TRUE(host_vo_last_frame(0, &last, &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // The screen's video plane shows the picture scaled into the display rectangle.
    std::vector<uint8_t> screen;
    int sw = 0, sh = 0;
    host_screen_snapshot(&screen, &sw, &sh);
    ASSERT_GE(sw, 320);
    // Looks at every eighth pixel of the display rectangle, in both directions, and stops at the
    // first whose second byte is above 40; one such pixel is enough to tell the picture from a
    // black plane.
    bool any = false;
    for (int y = 0; y < 240 && !any; y += 8)
        for (int x = 0; x < 320 && !any; x += 8)
            any = screen[(static_cast<size_t>(y) * sw + x) * 4 + 1] > 40;
    EXPECT_TRUE(any) << "video plane shows nothing";

    host_vi_set_paused(true);
    // A frame the input was making when it paused may still come: wait until none has for a while.
    long made = host_vi_frame_count();
    // Any change in the frame count sets quiet back to 0, so the loop ends only after three checks
    // in a row, 100 ms apart, without a new frame.
    for (int quiet = 0; quiet < 3;) {
        std::this_thread::sleep_for(100ms);
        long now = host_vi_frame_count();
        quiet = now == made ? quiet + 1 : 0;
        made = now;
    }
    // Frames converted before the pause may still be queued. They are drained without waiting, or
    // the next check would receive an old frame and take it for a new one.
    while (MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, 0, 0))
        RK_MPI_MB_ReleaseBuffer(mb);
    EXPECT_EQ(RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, 0, 300), nullptr);
    host_vi_set_paused(false);
    MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, 0, 1000);
    EXPECT_NE(mb, nullptr);
    if (mb)
        RK_MPI_MB_ReleaseBuffer(mb);

    // Teardown has an order: VI refuses to be disabled while bound, so the unbind comes first, and
    // the same call succeeds at the end.
    EXPECT_EQ(RK_MPI_VI_DisableChn(0, 0), RK_ERR_SYS_BUSY) << "bound";
    EXPECT_EQ(RK_MPI_SYS_UnBind(&vchn, &rchn), 0);
    EXPECT_EQ(RK_MPI_VO_DestroyChn(0), 0);
    EXPECT_EQ(RK_MPI_RGA_DestroyChn(0), 0);
    EXPECT_EQ(RK_MPI_VI_DisableChn(0, 0), 0);
    EXPECT_NE(RK_MPI_VO_DestroyChn(0), 0) << "already gone";
}

// VR_CORE_FPS slows the input to the rate asked for: its frames, stamped with the moments they
// were due, lie a tenth of a second apart at 10 (a fiftieth at the device's 50). Four steps span
// at least three and a half tenths whatever the machine's load (a late frame only widens them).
TEST(VideoInOut, CoreRateAskedForSpacesTheFrames)
{
    // Setting the variable in a constructor and removing it in the destructor also covers the
    // early return of a failed ASSERT, so the slow rate does not carry over into later tests. The
    // object is created before the channel is enabled so that the input starts with the rate in
    // place.
    struct rate_asked {
        rate_asked() { setenv("VR_CORE_FPS", "10", 1); }
        ~rate_asked() { unsetenv("VR_CORE_FPS"); }
    } rate;
    test_root();
    VI_CHN_ATTR_S vi{};
    vi.pcVideoNode = "/dev/video0";
    vi.u32Width = 640;
    vi.u32Height = 480;
    vi.enPixFmt = IMAGE_TYPE_NV16;
    vi.u32BufCnt = 3;
    ASSERT_EQ(RK_MPI_VI_SetChnAttr(0, 0, &vi), 0);
    ASSERT_EQ(RK_MPI_VI_EnableChn(0, 0), 0);
    RGA_ATTR_S a = rga_attr(IMAGE_TYPE_NV16, IMAGE_TYPE_RGB888, 640, 480);
    ASSERT_EQ(RK_MPI_RGA_CreateChn(0, &a), 0);
    MPP_CHN_S vchn{RK_ID_VI, 0, 0}, rchn{RK_ID_RGA, 0, 0};
    ASSERT_EQ(RK_MPI_SYS_Bind(&vchn, &rchn), 0);
    std::vector<RK_U64> stamps;
    // Five stamps give the four steps that are measured. The 30-second timeout is only a limit for
    // a heavily loaded machine.
    while (stamps.size() < 5) {
        MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, 0, 30000);
        ASSERT_NE(mb, nullptr);
        stamps.push_back(RK_MPI_MB_GetTimestamp(mb));
        RK_MPI_MB_ReleaseBuffer(mb);
    }
    // Four steps at 10 frames a second come to 400000 microseconds, while at 50 they would be only
    // 80000, so the limit of 350000 clearly separates the two rates.
    EXPECT_GE(stamps.back() - stamps.front(), 350000u) << "4 frame periods in microseconds";
    EXPECT_EQ(RK_MPI_SYS_UnBind(&vchn, &rchn), 0);
    EXPECT_EQ(RK_MPI_RGA_DestroyChn(0), 0);
    EXPECT_EQ(RK_MPI_VI_DisableChn(0, 0), 0);
}
