// The interface pictures vr_mkroot draws, read back from the pixels: every icon's caption lies
// inside its icon, and the message-box buttons carry their dark labels legibly in both faces, the
// focused face far apart from the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_png.h"
#include "support/test_process.h"
#include "support/test_temp.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kUi = "/oem/qox_res/ui_Q/";

const std::string &root()
{
    static const std::string r = [] {
        std::string dir = test_temp_dir("vr_pictures") + "/root";
        EXPECT_EQ(test_sh(test_bin("vr_mkroot") + " " + dir + " >/dev/null"), 0);
        return dir;
    }();
    return r;
}

TestPicture picture(const std::string &name)
{
    TestPicture p;
    EXPECT_TRUE(test_read_png(root() + kUi + name, &p)) << name;
    return p;
}

const uint8_t *px(const TestPicture &p, int x, int y)
{
    return &p.rgba[(static_cast<size_t>(y) * p.w + x) * 4];
}

// The contrast ratio of two colours by their sRGB relative luminance, 1 to 21.
double contrast(const uint8_t *a, const uint8_t *b)
{
    auto lum = [](const uint8_t *c) {
        double l[3];
        for (int i = 0; i < 3; i++) {
            double v = c[i] / 255.0;
            l[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
    };
    double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

} // namespace

// The caption is the lowest 16 rows of a 64 x 64 icon: ink in them, none in the outer columns.
TEST(RootPictures, EveryIconCaptionLiesInsideItsIcon)
{
    int icons = 0;
    for (const auto &e : fs::directory_iterator(root() + kUi)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("set_icon_", 0) != 0 && name.rfind("icon_check", 0) != 0)
            continue;
        TestPicture p = picture(name);
        if (p.w != 64 || p.h != 64)
            continue;
        icons++;
        int ink = 0, outside = 0;
        for (int y = p.h - 16; y < p.h; y++)
            for (int x = 0; x < p.w; x++) {
                if (px(p, x, y)[3] < 128)
                    continue;
                ink++;
                if (x < 2 || x >= p.w - 2)
                    outside++;
            }
        EXPECT_GT(ink, 20) << name << ": no caption";
        EXPECT_EQ(outside, 0) << name << ": the caption reaches the icon's edge";
    }
    // The carousel's entries, the scene icons and the small ones.
    EXPECT_GE(icons, 30);
}

// The plain and focused faces of the message boxes' buttons, also those of the bad-pixel chooser,
// the factory menus and the information screen with its questions: each caption colour the
// screens put on them is legible on both (4.5:1), the two faces differ plainly, and the focused
// one carries a frame that shows without its colour (3:1 against the face inside it).
TEST(RootPictures, MessageBoxButtonsShowTheirLabelsAndTheFocus)
{
    TestPicture plain = picture("set_btn_s_01.png"), focused = picture("set_btn_s_02.png");
    ASSERT_EQ(plain.w, focused.w);
    ASSERT_EQ(plain.h, focused.h);
    struct label {
        const char *what;
        uint32_t rgb;
    };
    const label labels[] = {{"message box answer, factory and information screen caption", 0x313131},
                            {"bad-pixel choice", 0x23242B}};
    for (const label &l : labels) {
        const uint8_t text[3] = {uint8_t(l.rgb >> 16), uint8_t(l.rgb >> 8), uint8_t(l.rgb)};
        EXPECT_GE(contrast(text, px(plain, plain.w / 2, plain.h / 2)), 4.5) << l.what << " on the plain face";
        EXPECT_GE(contrast(text, px(focused, focused.w / 2, focused.h / 2)), 4.5) << l.what << " on the focused face";
    }
    // Across the middle row from the left edge: the focused face's frame, then its face.
    double frame = 1;
    for (int x = 0; x < 16; x++)
        frame = std::max(frame, contrast(px(focused, x, focused.h / 2), px(focused, focused.w / 2, focused.h / 2)));
    EXPECT_GE(frame, 3.0) << "a frame on the focused face";
    // Pixel by pixel, most of the button changes with the focus.
    size_t differ = 0;
    for (size_t i = 0; i + 3 < plain.rgba.size(); i += 4) {
        int d = std::abs(plain.rgba[i] - focused.rgba[i]) + std::abs(plain.rgba[i + 1] - focused.rgba[i + 1]) +
                std::abs(plain.rgba[i + 2] - focused.rgba[i + 2]);
        if (d > 90)
            differ++;
    }
    EXPECT_GT(differ, plain.rgba.size() / 4 / 2) << "pixels that tell the focus";
}

// The tilt and roll rulers: every numeral whole, so the end numerals (90) lie inside the picture
// with a clear margin, and they are there at all. The numerals lie in a band beside the ticks.
TEST(RootPictures, TheRulersEndNumeralsLieInsideTheirPictures)
{
    struct ruler {
        const char *name;
        bool across; // numbered along the width (the tilt ruler) or along the height (the roll one)
    };
    for (ruler r : {ruler{"imu_up.png", true}, ruler{"imu_right.png", false}}) {
        TestPicture p = picture(r.name);
        ASSERT_GT(p.w, 0) << r.name;
        const int length = r.across ? p.w : p.h;
        // The numerals' band: the first 22 rows (columns) of the 48, clear of the ticks.
        auto ink = [&](int along, int band) {
            return px(p, r.across ? along : band, r.across ? band : along)[3] >= 128;
        };
        for (int end : {0, 1}) {
            int edge_ink = 0, near_ink = 0;
            for (int band = 0; band < 22; band++)
                for (int k = 0; k < 40; k++) {
                    int along = end ? length - 1 - k : k;
                    if (!ink(along, band))
                        continue;
                    near_ink++;
                    if (k < 2)
                        edge_ink++;
                }
            EXPECT_GT(near_ink, 20) << r.name << (end ? " far" : " near") << " end: no numeral";
            EXPECT_EQ(edge_ink, 0) << r.name << (end ? " far" : " near") << " end: the numeral is cut";
        }
    }
}
