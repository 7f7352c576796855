// The frame loop on fixture raw frames: zoom, picture-in-picture, freeze, routing, the library's
// busy frames, and one picture per raw frame.
#include <atomic>
#include <mutex>

#include "dovo256/dovo256_fixture.h"
#include "rga/rga.h"
#include "sensor/m_uiBuff_to_viBuff.h"

using namespace dovo_test;

static ::testing::Environment *const root_cleanup = ::testing::AddGlobalTestEnvironment(new RootCleanup);

namespace {

int bright_run_in_row(const Grey &g, int y)
{
    int n = 0;
    for (int x = 0; x < W; x++)
        n += at(g, x, y) >= 128;
    return n;
}

int bright_run_in_column(const Grey &g, int x)
{
    int n = 0;
    for (int y = 0; y < H; y++)
        n += at(g, x, y) >= 128;
    return n;
}

std::mutex requests_lock;
std::vector<unsigned long> shutter_requests;

int record_request(int, unsigned long request)
{
    std::lock_guard<std::mutex> g(requests_lock);
    shutter_requests.push_back(request);
    return 0;
}

std::atomic<int> rga0_out{0}, blend_out{0};

void count_rga0(MEDIA_BUFFER mb)
{
    rga0_out++;
    RK_MPI_MB_ReleaseBuffer(mb);
}

void count_blend(MEDIA_BUFFER mb)
{
    blend_out++;
    RK_MPI_MB_ReleaseBuffer(mb);
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

} // namespace

TEST_F(Backend, ZoomCodesEnlargeTheCentreOfThePicture)
{
    warm_up();
    Grey pic = flat(kDark);
    fill(pic, 112, 84, 32, 24, kBright); // centred block
    struct Case {
        int code, stored;
        double scale;
    };
    const Case cases[] = {{1, 1, 1.0},          {3, 1, 1.0},         {2, 2, 256.0 / 224}, {4, 4, 256.0 / 192},
                          {8, 8, 256.0 / 160}, {16, 16, 256.0 / 128}, {0, 1, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        dovo256_set_zoom(c.code);
        EXPECT_EQ(dovo256_get_zoom(), c.stored);
        ASSERT_EQ(process(raw_of(pic)), 0);
        Grey g = shown();
        ASSERT_FALSE(g.empty());
        EXPECT_NEAR(bright_run_in_row(g, 96), 32 * c.scale, 2.5);
        EXPECT_NEAR(bright_run_in_column(g, 128), 24 * c.scale, 2.5);
        // Still centred: as much dark on either side.
        EXPECT_GE(at(g, 128, 96), 200);
        EXPECT_LE(at(g, static_cast<int>(128 - 16 * c.scale) - 3, 96), 40);
        EXPECT_LE(at(g, static_cast<int>(128 + 16 * c.scale) + 2, 96), 40);
    }
}

TEST_F(Backend, PictureInPictureShowsTheRegionTwiceAsLargeAtEachCorner)
{
    warm_up();
    Grey pic = flat(kDark);
    fill(pic, 112, 116, 8, 6, kBright); // a mark at the top left of the region
    struct Case {
        int corner, x, y; // where the 64 x 48 picture goes
    };
    const Case cases[] = {{0, 138, 38}, {1, 138, 106}, {2, 54, 106}, {3, 54, 38}};
    ASSERT_EQ(dovo256_set_pip_sw(1), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.corner);
        dovo256_set_pip_corner(c.corner);
        ASSERT_EQ(process(raw_of(pic)), 0);
        Grey g = shown();
        EXPECT_GE(at(g, c.x + 2, c.y + 2), 200);   // the mark, 16 x 12 now
        EXPECT_GE(at(g, c.x + 13, c.y + 9), 200);
        EXPECT_LE(at(g, c.x + 20, c.y + 15), 40); // beside it, the region's dark rest
        EXPECT_LE(at(g, c.x + 60, c.y + 44), 40);
        for (const Case &o : cases) {
            if (o.corner != c.corner) {
                EXPECT_LE(at(g, o.x + 8, o.y + 6), 40) << "corner " << o.corner;
            }
        }
    }

    // Moves go in quarter steps, region and place together.
    dovo256_set_pip_corner(1);
    dovo256_move_pip(40, 20); // region (122, 121), offset (10, 5)
    Grey moved = flat(kDark);
    fill(moved, 122, 121, 8, 6, kBright);
    ASSERT_EQ(process(raw_of(moved)), 0);
    Grey g = shown();
    EXPECT_GE(at(g, 148 + 2, 111 + 2), 200);
    EXPECT_GE(at(g, 148 + 13, 111 + 9), 200);
    EXPECT_LE(at(g, 138 + 2, 106 + 2), 40);

    ASSERT_EQ(dovo256_set_pip_sw(0), 0);
    EXPECT_EQ(dovo256_set_pip_sw(-1), -1);
    ASSERT_EQ(process(raw_of(moved)), 0);
    EXPECT_LE(at(shown(), 148 + 2, 111 + 2), 40);
}

TEST_F(Backend, PictureInPictureLeavingThePictureIsSkippedForThatFrame)
{
    warm_up();
    // Bright, with a dark region where the picture-in-picture is taken from.
    struct Case {
        const char *what;
        int corner;
        void (*move)();
        int crop_x, crop_y; // the region after the move
        int probe_x, probe_y; // where a picture held inside the frame would have been drawn
    };
    const Case cases[] = {
        {"region and place off the left edge", 0, [] { dovo256_move_pip(-600, 0); }, 0, 116, 30, 60},
        {"held move below the bottom at corner 1", 1, [] { dovo256_move_pip_clamped(0, -8); }, 112, 108, 170, 168},
    };
    ASSERT_EQ(dovo256_set_pip_sw(1), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dovo256_move_pip(0, 0);
        dovo256_set_pip_corner(c.corner);
        c.move();
        Grey pic = flat(kBright);
        fill(pic, c.crop_x, c.crop_y, 32, 24, kDark);
        ASSERT_EQ(process(raw_of(pic)), 0); // the frame itself is shown
        EXPECT_GE(at(shown(), c.probe_x, c.probe_y), 200);
    }
}

TEST_F(Backend, FreezeHoldsThePictureWhileFramesChange)
{
    warm_up();
    Grey a = flat(kDark), b = flat(kDark);
    fill(a, 16, 16, 32, 32, kBright);
    fill(b, 200, 140, 32, 32, kBright);
    auto shows_a = [] {
        Grey g = shown();
        return at(g, 32, 32) >= 200 && at(g, 216, 156) <= 40;
    };
    auto shows_b = [] {
        Grey g = shown();
        return at(g, 32, 32) <= 40 && at(g, 216, 156) >= 200;
    };
    ASSERT_EQ(process(raw_of(a)), 0);
    EXPECT_TRUE(shows_a());

    dovo256_set_freeze(1);
    ASSERT_EQ(process(raw_of(a)), 0); // the first frozen frame is kept
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(process(raw_of(b)), 0);
        EXPECT_TRUE(shows_a()) << i;
    }

    dovo256_set_freeze(0);
    ASSERT_EQ(process(raw_of(b)), 0);
    EXPECT_TRUE(shows_b());

    // A new freeze keeps the picture of its own first frame, not the one kept before.
    dovo256_set_freeze(1);
    ASSERT_EQ(process(raw_of(b)), 0);
    ASSERT_EQ(process(raw_of(a)), 0);
    EXPECT_TRUE(shows_b());
}

TEST_F(Backend, ModeWordRoutesToTheBlendChannelAndTheRgbPath)
{
    warm_up();
    // A stand-in for the blend stage's input channel, counting what reaches it.
    const MPP_CHN_S blend = get_blend_rga_chn();
    RGA_ATTR_S attr;
    memset(&attr, 0, sizeof(attr));
    attr.stImgIn = {IMAGE_TYPE_YUYV422, 0, 0, W, H, W, H};
    attr.stImgOut = {IMAGE_TYPE_RGB888, 0, 0, W, H, W, H};
    ASSERT_EQ(RK_MPI_RGA_CreateChn(blend.s32ChnId, &attr), 0);
    ASSERT_EQ(RK_MPI_SYS_RegisterOutCb(&blend, count_blend), 0);
    const MPP_CHN_S rga0{RK_ID_RGA, 0, 0};
    ASSERT_EQ(RK_MPI_SYS_RegisterOutCb(&rga0, count_rga0), 0);

    Grey pic = flat(kDark);
    fill(pic, 100, 80, 56, 32, kBright);
    struct Case {
        int mode, to_blend, through_rga0;
    };
    const Case cases[] = {{0, 0, 1}, {1, 1, 1}, {2, 1, 0}, {3, 1, 1}, {0, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        dovo256_set_ui_mode(c.mode);
        rga0_out = 0;
        blend_out = 0;
        ASSERT_EQ(process(raw_of(pic)), 0); // shown on the display either way
        // A channel hands a picture to its sinks (the display) before its callback sees it.
        test_wait_for([&] { return blend_out >= c.to_blend && rga0_out >= c.through_rga0; }, 10s);
        EXPECT_EQ(blend_out, c.to_blend);
        EXPECT_EQ(rga0_out, c.through_rga0);
        Grey g = shown();
        EXPECT_GE(at(g, 128, 96), 200);
        EXPECT_LE(at(g, 20, 20), 40);
    }
    RK_MPI_SYS_RegisterOutCb(&rga0, nullptr);
    RK_MPI_RGA_DestroyChn(blend.s32ChnId);
}

TEST_F(Backend, NucAndShutterFramesPrintTheirStateAndShowNothing)
{
    dovo256_set_shutter_ioctl(record_request);
    testing::internal::CaptureStdout();
    const std::vector<uint16_t> raw = raw_const(9000);
    const long shown_before = host_vo_frame_count(0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(process(raw), ITA_NUC_BUSY);
    EXPECT_EQ(process(raw), 0);
    EXPECT_EQ(host_vo_frame_count(0), shown_before + 1); // the three busy frames showed nothing

    for (int frame = 5; frame < 250; frame++)
        ASSERT_EQ(process(raw), 0) << frame;
    const long shown_at_shutter = host_vo_frame_count(0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(process(raw), ITA_SHUTTER_BUSY);
    EXPECT_EQ(process(raw), 0);
    EXPECT_EQ(host_vo_frame_count(0), shown_at_shutter + 1);

    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "nuc ing\n"), 3u);
    EXPECT_EQ(count(out, "shutter ing\n"), 3u);
    {
        std::lock_guard<std::mutex> g(requests_lock);
        EXPECT_EQ(shutter_requests, (std::vector<unsigned long>{0, 1})); // closed, then opened
    }
    const auto j = journal();
    EXPECT_EQ(count_prefix(j, "cb 2 0 1 -> 0"), 1u);
    EXPECT_EQ(count_prefix(j, "cb 2 0 0 -> 0"), 1u);
    // The library's debug dump once, on the frame at loop 30; its base control every 10 loops.
    EXPECT_EQ(count_prefix(j, "ITA_Debugger 3 none -> 0"), 1u);
    EXPECT_EQ(count_prefix(j, "ITA_BaseControl 16 0 -> 0"), 25u);
}

TEST_F(Backend, EachRawFrameIsProcessedOnce)
{
    warm_up();
    const size_t before = count_prefix(journal(), "ITA_ISP ");
    for (int i = 0; i < 5; i++) {
        dovo256_set_request0(7);
        ASSERT_EQ(process(raw_const(static_cast<uint16_t>(2000 + i * 1000))), 0);
        EXPECT_EQ(dovo256_get_request0(), 0); // cleared by the processed frame
    }
    dovo256_exit();
    ASSERT_TRUE(dovo256_wait_stopped(10000));
    EXPECT_EQ(count_prefix(journal(), "ITA_ISP "), before + 5);
}

TEST_F(Backend, AShortRawBufferIsNoFrame)
{
    warm_up();
    const size_t before = count_prefix(journal(), "ITA_ISP ");
    for (size_t bytes : {size_t{2}, size_t{256 * 192}, size_t{512 * 192 - 2}}) { // the picture is 512 x 192 bytes
        MEDIA_BUFFER mb = RK_MPI_MB_CreateBuffer(bytes, RK_FALSE, 0);
        ASSERT_NE(mb, nullptr);
        memset(RK_MPI_MB_GetPtr(mb), 0x55, bytes);
        dovo256_vi_frame_cb(mb);
    }
    ASSERT_EQ(process(raw_const(3000)), 0);
    dovo256_exit();
    ASSERT_TRUE(dovo256_wait_stopped(10000));
    EXPECT_EQ(count_prefix(journal(), "ITA_ISP "), before + 1); // the whole frame alone
}

TEST_F(Backend, DisplayOutputTakenDownAndBroughtBack)
{
    warm_up();
    EXPECT_EQ(dovo256_vo_off(), 0);
    EXPECT_EQ(dovo256_vo_off(), -1);
    const size_t isp = count_prefix(journal(), "ITA_ISP ");
    const long shown_before = host_vo_frame_count(0);
    Grey pic = flat(kDark);
    fill(pic, 0, 0, 64, 48, kBright);
    feed(raw_of(pic)); // waits while the output is down
    EXPECT_EQ(dovo256_vo_on(), 0);
    EXPECT_EQ(dovo256_vo_on(), -1);
    ASSERT_TRUE(test_wait_for([&] { return host_vo_frame_count(0) > shown_before; }, 10s));
    EXPECT_EQ(count_prefix(journal(), "ITA_ISP "), isp + 1);
    EXPECT_GE(at(shown(), 10, 10), 200);

    MPP_CHN_S vi{}, vo{};
    dovo256_get_vi_chn(&vi);
    dovo256_get_vo_chn(&vo);
    EXPECT_EQ(vi.enModId, RK_ID_VI);
    EXPECT_EQ(vo.enModId, RK_ID_VO);
}

TEST_F(Backend, FrameSendersFeedTheDisplayChannel)
{
    warm_up();
    std::vector<uint8_t> yuyv(static_cast<size_t>(W) * H * 2);
    for (size_t i = 0; i < yuyv.size(); i += 2) {
        yuyv[i] = kBright;
        yuyv[i + 1] = 128;
    }
    // The RGA channel in front of the display works beside the sender: the frame comes soon after.
    long before = host_vo_frame_count(0);
    EXPECT_EQ(dovo256_send_frame(yuyv.data(), static_cast<int>(yuyv.size())), 0);
    EXPECT_TRUE(test_wait_for([&] { return host_vo_frame_count(0) >= before + 1; }, 10s));
    EXPECT_EQ(host_vo_frame_count(0), before + 1);
    EXPECT_GE(at(shown(), 128, 96), 200);

    // Two bytes a sample: a shorter frame is refused rather than read past its end.
    before = host_vo_frame_count(0);
    EXPECT_EQ(dovo256_send_palette_frame(yuyv.data(), 1000), -1);
    EXPECT_EQ(dovo256_send_palette_frame(nullptr, 0), -1);
    EXPECT_EQ(host_vo_frame_count(0), before);
    EXPECT_EQ(dovo256_send_palette_frame(yuyv.data(), static_cast<int>(yuyv.size())), 0);
    EXPECT_TRUE(test_wait_for([&] { return host_vo_frame_count(0) >= before + 1; }, 10s));
    EXPECT_EQ(host_vo_frame_count(0), before + 1);
}
