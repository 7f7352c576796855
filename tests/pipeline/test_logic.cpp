// The pipeline's geometry and colour rules: centre colour classes, zoom and picture-in-picture
// rectangles, placement, and the pseudo-colour palettes.
#include <gtest/gtest.h>

#include <vector>

#include "sensor/jl_module.h"
#include "sensor/m_palette.h"
#include "support/test_root.h"
#include "ui/f_div_widget.h"

namespace {

// A uniform 640 x 480 frame of one colour, bytes B, G, R.
std::vector<uint8_t> uniform_frame(uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> f(JL_FRAME_BYTES);
    for (size_t i = 0; i < f.size(); i += 3) {
        f[i] = b;
        f[i + 1] = g;
        f[i + 2] = r;
    }
    return f;
}

} // namespace

TEST(CenterColour, UniformFramesGiveTheirClass)
{
    struct Case {
        int r, g, b, cls;
    } cases[] = {
        {0, 255, 255, 0},   // cyan
        {59, 181, 181, 0},  // cyan at its limits
        {60, 200, 200, 7},  // red one over the cyan limit: none
        {59, 180, 200, 7},  // green not above 180
        {255, 255, 255, 1}, // white
        {181, 181, 181, 1},
        {180, 200, 200, 7},
        {0, 0, 0, 2},       // black
        {79, 79, 79, 2},
        {80, 79, 79, 7},
        {255, 0, 0, 3},     // red
        {0, 255, 0, 4},     // green
        {0, 0, 255, 5},     // blue
        {255, 160, 0, 6},   // orange
        {201, 121, 59, 6},  // orange at its limits
        {200, 121, 59, 7},  // red not above 200
        {201, 120, 59, 7},  // green not above 120
        {201, 121, 60, 7},  // blue above 59
        {255, 200, 0, 6},   // yellowish counts as orange
        {128, 128, 128, 7}, // grey
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> f = uniform_frame(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                                               static_cast<uint8_t>(c.b));
        uint8_t avg[3];
        EXPECT_EQ(center_color_sample(f.data(), 320, 240, avg), c.cls) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(avg[2], c.r);
        EXPECT_EQ(avg[1], c.g);
        EXPECT_EQ(avg[0], c.b);
    }
}

TEST(CenterColour, SamplesOnlyTheCrossInsideTheFrame)
{
    // Corner squares of the 6 x 6 block are not used: colour them and the class stays.
    std::vector<uint8_t> f = uniform_frame(255, 0, 0);
    for (int y = 238; y < 240; y++)
        for (int x = 318; x < 320; x++) {
            f[(y * 640 + x) * 3 + 2] = 0;
            f[(y * 640 + x) * 3 + 1] = 255;
        }
    uint8_t avg[3];
    EXPECT_EQ(center_color_sample(f.data(), 320, 240, avg), 3);
    // At the corner only the pixels inside count; a cross wholly outside averages 0 (black).
    EXPECT_EQ(center_color_sample(f.data(), 0, 0, avg), 3);
    EXPECT_EQ(center_color_sample(f.data(), -10, -10, avg), 2);
    EXPECT_EQ(avg[0] + avg[1] + avg[2], 0);
}

TEST(Zoom, CropRectanglesOfTheWorkedExamples)
{
    struct Case {
        const char *what;
        int zoom, wd, hd, vo_x, vo_y;
        vi_rect want;
        int cx, cy;
    } cases[] = {
        {"800x600 reticle 100,-40 zoom 4", 4, 800, 600, 100, -40, {320, 148, 160, 120}, 400, 208},
        {"centred zoom 1", 1, 800, 600, 0, 0, {0, 0, 640, 480}, 320, 240},
        {"centred zoom 2", 2, 800, 600, 0, 0, {160, 120, 320, 240}, 320, 240},
        {"centred zoom 4", 4, 1440, 1080, 0, 0, {240, 180, 160, 120}, 320, 240},
        {"centred zoom 8", 8, 1440, 1080, 0, 0, {280, 210, 80, 60}, 320, 240},
        // An offset beyond a quarter of the display is limited to it.
        {"limited offset", 2, 800, 600, 500, 400, {320, 240, 320, 240}, 480, 360},
        // A large negative offset is not limited; the rectangle is pulled back to 0.
        {"negative offset", 2, 800, 600, -400, -300, {0, 0, 320, 240}, 0, 0},
        // A computed x of 1 ends as 0, 2 stays 2.
        {"x of 1", 2, 640, 480, -159, 0, {0, 120, 320, 240}, 161, 240},
        {"x of 2", 2, 640, 480, -158, 0, {2, 120, 320, 240}, 162, 240},
        {"unknown zoom keeps size", 3, 800, 600, 0, 0, {240, 180, 160, 120}, 320, 240},
    };
    for (const Case &c : cases) {
        int cx = 0, cy = 0;
        vi_rect r = jl_zoom_rect(c.zoom, c.wd, c.hd, c.vo_x, c.vo_y, vi_rect{0, 0, 160, 120}, &cx, &cy);
        EXPECT_EQ(r.x, c.want.x) << c.what;
        EXPECT_EQ(r.y, c.want.y) << c.what;
        EXPECT_EQ(r.w, c.want.w) << c.what;
        EXPECT_EQ(r.h, c.want.h) << c.what;
        EXPECT_EQ(cx, c.cx) << c.what;
        EXPECT_EQ(cy, c.cy) << c.what;
    }
}

TEST(Zoom, SetVideoscaleCentresWithTheReticleAtTheCentre)
{
    test_root();
    ini_int_div[INI_DIV_X] = ini_int_div[INI_DIV_Y] = 0; // the reticle at the centre
    setVideoscale(2);
    vi_rect r = get_vi_rga_rect();
    EXPECT_EQ(r.x, 160);
    EXPECT_EQ(r.y, 120);
    EXPECT_EQ(r.w, 320);
    EXPECT_EQ(r.h, 240);
    EXPECT_EQ(get_video_scale(), 2);
    setVideoscale(8);
    EXPECT_EQ(get_vi_rga_rect().w, 80);
    EXPECT_EQ(get_pip_sw(), 0) << "no picture-in-picture beyond zoom 2";
    setVideoscale(5);
    EXPECT_EQ(get_vi_rga_rect().w, 80) << "unknown zoom keeps the size";
    setVideoscale_div(5);
    EXPECT_EQ(get_vi_rga_rect().w, 640) << "the reticle-editing variant falls back to zoom 1";
    EXPECT_EQ(get_video_scale(), 1);
    EXPECT_FALSE(get_videoscale_busy());
}

TEST(Pip, WindowRectanglesAndPlacement)
{
    test_root();
    // Without a display the frame's own size is taken: offsets are frame pixels.
    set_bad_pip_window(0);
    set_pip_rect(0, 0, 100, 75);
    set_pip_point(0, 0);
    EXPECT_EQ(get_pip_rect().x, 270);
    EXPECT_EQ(get_pip_rect().y, 203);
    set_pip_point(-33, 17);
    EXPECT_EQ(get_pip_rect().x, 237);
    EXPECT_EQ(get_pip_rect().y, 220);

    set_bad_pip_window(1);
    set_pip_rect(0, 0, 52, 39);
    set_pip_point(0, 0);
    EXPECT_EQ(get_pip_rect().x, 295);
    EXPECT_EQ(get_pip_rect().y, 222);

    struct Case {
        int px, py, x, y, position;
    } points[] = {
        {10, 10, 2, 2, 4},       // upper part: picture at the bottom centre
        {320, 400, 294, 381, 1}, // lower part: top centre
        {639, 0, 588, 2, 4},
        {320, 220, 294, 201, 1},
    };
    for (const Case &c : points) {
        set_bad_pip_point(c.px, c.py);
        EXPECT_EQ(get_pip_rect().x, c.x) << c.px << "," << c.py;
        EXPECT_EQ(get_pip_rect().y, c.y) << c.px << "," << c.py;
        EXPECT_EQ(get_pip_position(), c.position) << c.px << "," << c.py;
    }
    set_bad_pip_window(0);

    struct Place {
        int position, x, y;
    } places[] = {{0, 40, 40}, {1, 220, 0}, {2, 400, 40}, {3, 40, 290}, {4, 220, 290}, {5, 400, 290},
                  {7, 220, 40}, {-1, 220, 40}};
    for (const Place &p : places) {
        int x, y;
        pip_place(p.position, 200, 150, &x, &y);
        EXPECT_EQ(x, p.x) << p.position;
        EXPECT_EQ(y, p.y) << p.position;
    }
    EXPECT_EQ(set_pip_sw(-1), -1);
    EXPECT_EQ(set_pip_sw(1), 1);
}

TEST(Palette, AnchorEntries)
{
    struct Case {
        int palette, grey;
        uint8_t c[3];
    } cases[] = {
        {0, 0, {0, 0, 0}},       {0, 51, {255, 0, 0}},     {0, 102, {0, 128, 0}},   {0, 153, {0, 255, 255}},
        {0, 204, {0, 0, 255}},   {0, 255, {255, 255, 255}}, {0, 52, {250, 3, 0}},   {0, 1, {5, 0, 0}},
        {1, 0, {0, 0, 0}},       {1, 63, {255, 0, 0}},     {1, 127, {0, 0, 255}},   {1, 191, {0, 255, 255}},
        {1, 255, {255, 255, 255}},
        {2, 0, {2, 3, 1}},       {2, 1, {2, 3, 1}},        {2, 64, {127, 128, 1}},  {2, 96, {191, 64, 64}},
        {2, 128, {254, 1, 127}}, {2, 160, {127, 64, 191}}, {2, 192, {1, 127, 254}}, {2, 224, {127, 191, 254}},
        {2, 254, {246, 250, 254}}, {2, 255, {246, 250, 254}},
        {3, 0, {0, 0, 0}},       {3, 77, {77, 77, 77}},    {3, 255, {255, 255, 255}},
        {4, 0, {255, 255, 255}}, {4, 77, {178, 178, 178}}, {4, 255, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        const uint8_t *e = palette_entry(c.palette, c.grey);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e[0], c.c[0]) << c.palette << "/" << c.grey;
        EXPECT_EQ(e[1], c.c[1]) << c.palette << "/" << c.grey;
        EXPECT_EQ(e[2], c.c[2]) << c.palette << "/" << c.grey;
    }
}

TEST(Palette, SelectionAndLookup)
{
    test_root();
    const unsigned char grey[] = {0, 9, 77, 9, 255, 9};
    unsigned char out[9];
    ASSERT_EQ(setPallet(3), 0);
    palette_get_colors(grey, 3, out);
    EXPECT_EQ(std::vector<int>(out, out + 9), (std::vector<int>{0, 0, 0, 77, 77, 77, 255, 255, 255}));
    ASSERT_EQ(setPallet(4), 0);
    EXPECT_EQ(setPallet(5), -1);
    EXPECT_EQ(setPallet(-1), -1);
    palette_get_colors(grey, 3, out);
    EXPECT_EQ(std::vector<int>(out, out + 9), (std::vector<int>{255, 255, 255, 178, 178, 178, 0, 0, 0}))
        << "the earlier palette stays";
}
