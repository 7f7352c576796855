// The DRM layer over the host's KMS device, and the host screen that composes its planes.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "display/drm_display.h"
#include "drm/host_screen.h"
#include "support/test_root.h"

using namespace std::chrono_literals;

namespace {

struct Pixel {
    uint8_t b, g, r;
    bool operator==(const Pixel &o) const { return b == o.b && g == o.g && r == o.r; }
};

std::ostream &operator<<(std::ostream &os, const Pixel &p)
{
    return os << "(b" << int(p.b) << " g" << int(p.g) << " r" << int(p.r) << ")";
}

constexpr Pixel kBlack{0, 0, 0}, kRed{0, 0, 255}, kBlue{255, 0, 0};

Pixel screen_at(int x, int y)
{
    std::vector<uint8_t> pic;
    int w = 0, h = 0;
    host_screen_snapshot(&pic, &w, &h);
    const uint8_t *p = pic.data() + (static_cast<size_t>(y) * w + x) * 4;
    return {p[0], p[1], p[2]};
}

void fill(drm_bo *bo, int x0, int y0, int w, int h, uint32_t argb)
{
    for (int y = y0; y < y0 + h; y++) {
        uint8_t *row = static_cast<uint8_t *>(bo->map) + static_cast<size_t>(y) * bo->pitch;
        for (int x = x0; x < x0 + w; x++)
            memcpy(row + static_cast<size_t>(x) * 4, &argb, 4);
    }
}

// A red video frame in the live frame's layout (B, G, R).
std::vector<uint8_t> red_frame(int w, int h)
{
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < f.size(); i += 3)
        f[i + 2] = 255;
    return f;
}

struct DrmHost : ::testing::Test {
    void SetUp() override
    {
        test_root();
        unsetenv("MINIGUI_DRM_FB_MODE");
        host_screen_clear_video();
    }
    void TearDown() override
    {
        drm_deinit();
        unsetenv("MINIGUI_DRM_FB_MODE");
        host_screen_clear_video();
    }
};

} // namespace

TEST_F(DrmHost, OpensTheOneDisplayAndHandsOutBuffersFromOne)
{
    ASSERT_EQ(drm_init(32), 0);
    ASSERT_NE(g_drm_dev, nullptr);
    int w = 0, h = 0, bpp = 0;
    drm_get_screen_size(&w, &h);
    drm_get_bpp(&bpp);
    EXPECT_EQ(w, 1440);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(bpp, 32);
    EXPECT_GE(g_drm_dev->buffers[0]->pitch, 1440u * 4);
    const int expected[] = {1, 2, 0, 1};
    for (int index : expected)
        EXPECT_EQ(drm_next_bo(), g_drm_dev->buffers[index]);
    EXPECT_EQ(drm_get_cur_map(), g_drm_dev->buffers[1]->map);
    drm_bo copy{};
    EXPECT_EQ(drm_get_cur_bo(&copy, &w, &h), 0);
    EXPECT_EQ(copy.fb_id, g_drm_dev->buffers[1]->fb_id);

    EXPECT_EQ(drm_deinit(), 0);
    EXPECT_EQ(g_drm_dev, nullptr);
    EXPECT_EQ(drm_next_bo(), nullptr);
    EXPECT_EQ(drm_get_cur_map(), nullptr);
    setdrmdisp(nullptr); // closed: nothing happens
}

TEST_F(DrmHost, InterfacePlaneOverVideoPlaneTransparentWhereNothingIsDrawn)
{
    ASSERT_EQ(drm_init(32), 0);
    auto frame = red_frame(64, 48);
    ASSERT_EQ(host_screen_set_video(frame.data(), 64, 48, 64 * 3, HOST_SCREEN_BGR888, 0, 0, 1440, 1080), 0);
    drm_bo *bo = drm_next_bo();
    fill(bo, 0, 0, 1440, 1080, 0x00000000);   // nothing drawn: transparent
    fill(bo, 100, 100, 50, 50, 0xff0000ff);   // opaque blue
    fill(bo, 300, 300, 10, 10, 0x800000ff);   // half-transparent blue
    long before = host_screen_shown_frames();
    setdrmdisp(bo);
    EXPECT_EQ(host_screen_shown_frames(), before + 1);

    EXPECT_EQ(screen_at(0, 0), kRed);
    EXPECT_EQ(screen_at(1439, 1079), kRed);
    EXPECT_EQ(screen_at(120, 120), kBlue);
    Pixel half = screen_at(305, 305);
    EXPECT_NEAR(half.b, 128, 2);
    EXPECT_NEAR(half.r, 127, 2);

    // Without video the plane under the interface is black.
    host_screen_clear_video();
    EXPECT_EQ(screen_at(0, 0), kBlack);
    EXPECT_EQ(screen_at(120, 120), kBlue);
}

TEST_F(DrmHost, VideoFrameIsScaledIntoItsRectangle)
{
    ASSERT_EQ(drm_init(32), 0);
    drm_bo *bo = drm_next_bo();
    fill(bo, 0, 0, 1440, 1080, 0);
    setdrmdisp(bo);
    // NV12: a white top half and a black bottom half, shown in the right half of the screen.
    const int w = 8, h = 4;
    std::vector<uint8_t> nv12(w * h * 3 / 2, 128);
    for (int i = 0; i < w * h; i++)
        nv12[i] = i < w * h / 2 ? 235 : 16;
    ASSERT_EQ(host_screen_set_video(nv12.data(), w, h, w, HOST_SCREEN_NV12, 720, 0, 720, 1080), 0);
    EXPECT_EQ(screen_at(100, 100), kBlack);                // outside the rectangle
    EXPECT_EQ(screen_at(800, 100), (Pixel{255, 255, 255})); // top half white
    EXPECT_EQ(screen_at(800, 1000), kBlack);                // bottom half black
}

TEST_F(DrmHost, BadVideoFramesAreRefusedAndChangeNothing)
{
    auto frame = red_frame(64, 48);
    ASSERT_EQ(host_screen_set_video(frame.data(), 64, 48, 64 * 3, HOST_SCREEN_BGR888, 0, 0, 1440, 1080), 0);
    struct Case {
        const char *name;
        const uint8_t *data;
        int w, h, stride, format, dw, dh;
    };
    const std::vector<Case> cases = {
        {"no data", nullptr, 64, 48, 192, HOST_SCREEN_BGR888, 10, 10},
        {"stride shorter than a row", frame.data(), 64, 48, 100, HOST_SCREEN_BGR888, 10, 10},
        {"unknown format", frame.data(), 64, 48, 256, 7, 10, 10},
        {"empty destination", frame.data(), 64, 48, 192, HOST_SCREEN_BGR888, 0, 10},
        {"odd NV12 size", frame.data(), 63, 48, 64, HOST_SCREEN_NV12, 10, 10},
        {"zero size", frame.data(), 0, 48, 192, HOST_SCREEN_BGR888, 10, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host_screen_set_video(c.data, c.w, c.h, c.stride, c.format, 0, 0, c.dw, c.dh), -1);
    }
    EXPECT_EQ(screen_at(700, 500), kRed);
}

TEST_F(DrmHost, SmallerFramebufferModeShowsOnlyThatRectangle)
{
    setenv("MINIGUI_DRM_FB_MODE", "640x480", 1);
    ASSERT_EQ(drm_init(32), 0);
    int w = 0, h = 0;
    drm_get_screen_size(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(g_drm_dev->mode_width, 1440); // the buffers keep the mode's size
    drm_bo *bo = drm_next_bo();
    fill(bo, 0, 0, 1440, 1080, 0xff0000ff);
    setdrmdisp(bo);
    EXPECT_EQ(screen_at(639, 479), kBlue);
    EXPECT_EQ(screen_at(640, 100), kBlack);
    EXPECT_EQ(screen_at(100, 480), kBlack);
}

TEST_F(DrmHost, TheInterfacePlaneIsRaisedToTheTop)
{
    // The video plane stays under the interface even when its frame arrives last.
    ASSERT_EQ(drm_init(32), 0);
    drm_bo *bo = drm_next_bo();
    fill(bo, 0, 0, 1440, 1080, 0xff0000ff);
    setdrmdisp(bo);
    auto frame = red_frame(4, 4);
    host_screen_set_video(frame.data(), 4, 4, 12, HOST_SCREEN_BGR888, 0, 0, 1440, 1080);
    EXPECT_EQ(screen_at(10, 10), kBlue);
}

TEST_F(DrmHost, BrightnessWaitsForTheNextShownFrame)
{
    static int applied = -1;
    drm_set_brightness_setter([](int level) { applied = level; });
    ASSERT_EQ(drm_init(32), 0);
    set_lcd_brightness(7);
    EXPECT_EQ(applied, -1);
    setdrmdisp(drm_next_bo());
    EXPECT_EQ(applied, 7);
    applied = -1;
    setdrmdisp(drm_next_bo()); // taken once
    EXPECT_EQ(applied, -1);
    drm_set_brightness_setter(nullptr);
}

// The composed screen reaches sim/screen.png within a second, replaced whole.
TEST_F(DrmHost, ScreenPictureIsWrittenAsPng)
{
    ASSERT_EQ(drm_init(32), 0);
    drm_bo *bo = drm_next_bo();
    fill(bo, 0, 0, 1440, 1080, 0);
    fill(bo, 10, 20, 30, 40, 0xff00ff00);
    setdrmdisp(bo);
    std::string path = test_root() + "/sim/screen.png";
    // The picture above is the newest: wait until the file shows it.
    bool seen = false;
    for (int i = 0; i < 600 && !seen; i++) { // up to a minute on a busy machine
        std::this_thread::sleep_for(100ms);
        png_image img;
        memset(&img, 0, sizeof(img));
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&img, path.c_str()))
            continue;
        img.format = PNG_FORMAT_BGRA;
        std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
        ASSERT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr));
        ASSERT_EQ(img.width, 1440u);
        ASSERT_EQ(img.height, 1080u);
        const uint8_t *p = px.data() + (static_cast<size_t>(30) * 1440 + 20) * 4;
        seen = p[0] == 0 && p[1] == 255 && p[2] == 0;
    }
    EXPECT_TRUE(seen);
    EXPECT_FALSE(std::filesystem::exists(test_root() + "/sim/.screen.png.tmp"));
}
