// Pixel operations on loaded pictures: which pixels are marked, the alpha levels, and a mark that
// survives being faded out completely.
#include <random>

#include "toolkit_fixture.h"
#include "ui/common.h"

namespace {

class Pixels : public ToolkitTest {
protected:
    void TearDown() override
    {
        set_img_alpha_level(0);
        ToolkitTest::TearDown();
    }
};

// 4 x 3 picture: marked pixels at alpha 17, 200 and 255; the rest 0, 10 or 16.
test_picture reticle()
{
    test_picture p(4, 3, 0x00000000);
    p.set(1, 0, 0x11FFFFFF);
    p.set(3, 1, 0xC8123456);
    p.set(0, 2, 0xFF00FF00);
    p.set(2, 2, 0x10ABCDEF);
    p.set(2, 0, 0x0A777777);
    return p;
}

TEST_F(Pixels, CollectFindsPixelsAboveAlpha16RowByRow)
{
    test_picture p = reticle();
    std::vector<img_px_pos> pts(12);
    ASSERT_EQ(img_opaque_px_collect(&p.dsc, pts.data()), 3);
    EXPECT_EQ(pts[0].x, 1);
    EXPECT_EQ(pts[0].y, 0);
    EXPECT_EQ(pts[1].x, 3);
    EXPECT_EQ(pts[1].y, 1);
    EXPECT_EQ(pts[2].x, 0);
    EXPECT_EQ(pts[2].y, 2);
    EXPECT_EQ(img_opaque_px_collect(nullptr, pts.data()), 0);
}

TEST_F(Pixels, AlphaLevelsGiveTheFilledAlpha)
{
    struct level_case {
        int level;
        uint8_t alpha;
    };
    // 255 - level x 25.5, truncated; levels outside 0..10 are clamped.
    const level_case cases[] = {{0, 255}, {1, 229}, {5, 127}, {9, 25}, {10, 0}, {-3, 255}, {14, 0}};
    for (const level_case &c : cases) {
        test_picture p = reticle();
        set_img_alpha_level(c.level);
        img_fill_px_alpha(nullptr, &p.dsc, 0xFF0000);
        SCOPED_TRACE(testing::Message() << "level " << c.level);
        EXPECT_EQ(p.get(1, 0), (uint32_t)c.alpha << 24 | 0xFF0000);
        EXPECT_EQ(p.get(3, 1), (uint32_t)c.alpha << 24 | 0xFF0000);
        EXPECT_EQ(p.get(0, 2), (uint32_t)c.alpha << 24 | 0xFF0000);
        // The unmarked pixels are left as they were.
        EXPECT_EQ(p.get(2, 2), 0x10ABCDEFu);
        EXPECT_EQ(p.get(2, 0), 0x0A777777u);
        EXPECT_EQ(p.get(0, 0), 0u);
    }
}

TEST_F(Pixels, FillWithoutAlphaKeepsEachPixelsAlpha)
{
    test_picture p = reticle();
    img_fill_px(nullptr, &p.dsc, 0x00E3E3);
    EXPECT_EQ(p.get(1, 0), 0x1100E3E3u);
    EXPECT_EQ(p.get(3, 1), 0xC800E3E3u);
    set_img_px_color(nullptr, &p.dsc);
    EXPECT_EQ(p.get(0, 2), 0xFFFF0000u);
    EXPECT_EQ(p.get(2, 2), 0x10ABCDEFu);
}

TEST_F(Pixels, MarkComesBackAfterFullTransparency)
{
    test_picture p = reticle();
    lv_obj_t *img = lv_img_create(lv_scr_act());
    lv_img_set_src(img, &p.dsc);
    set_img_alpha_level(10);
    img_fill_px_alpha(img, &p.dsc, 0xFFFFFF);
    EXPECT_EQ(p.get(3, 1), 0x00FFFFFFu) << "level 10 hides the mark";
    // A recolour while hidden keeps the mark hidden and known.
    img_fill_px_alpha(img, &p.dsc, 0x00FF00);
    img_fill_px(img, &p.dsc, 0x0000FF);
    set_img_alpha_level(2);
    img_fill_px_alpha(img, &p.dsc, 0xC6CE4E);
    for (auto [x, y] : {std::pair{1, 0}, std::pair{3, 1}, std::pair{0, 2}})
        EXPECT_EQ(p.get(x, y), 0xCCC6CE4Eu) << x << "," << y;
    EXPECT_EQ(p.get(2, 2), 0x10ABCDEFu) << "the faint pixel never joins the mark";
    EXPECT_EQ(p.get(0, 0), 0u);
    // And once visible the pixels tell the mark again.
    set_img_alpha_level(0);
    img_fill_px_alpha(img, &p.dsc, 0x000000);
    EXPECT_EQ(p.get(1, 0), 0xFF000000u);
    lv_obj_del(img); // before its picture goes
}

TEST_F(Pixels, AFreshPictureIsNotPaintedWithAnotherPicturesMark)
{
    // Two pictures: one faded out, the other loaded fully visible with a different mark.
    test_picture a = reticle();
    set_img_alpha_level(10);
    img_fill_px_alpha(nullptr, &a.dsc, 0xFFFFFF);
    test_picture b(4, 3, 0x00000000);
    b.set(2, 1, 0xFF0000FF);
    set_img_alpha_level(0);
    img_fill_px_alpha(nullptr, &b.dsc, 0xFF0000);
    EXPECT_EQ(b.get(2, 1), 0xFFFF0000u);
    EXPECT_EQ(b.get(1, 0), 0u);
    EXPECT_EQ(b.get(3, 1), 0u);
}

// The fills walk the picture four pixels at a time: every size, odd widths and a mark only in
// the last pixels included, gives the pixels a plain per-pixel loop gives.
TEST_F(Pixels, FillsMatchAPlainLoopOnRandomPictures)
{
    struct size_case {
        int w, h;
        double marked; // share of marked pixels; 0: one marked pixel, the last
    };
    const size_case sizes[] = {{1, 1, 0}, {3, 5, 0.3}, {7, 3, 0.1}, {65, 1, 0}, {17, 9, 0.05},
                               {64, 64, 0}, {65, 33, 0.02}, {129, 7, 0.5}};
    std::mt19937 rng(3);
    for (const size_case &c : sizes)
        for (int level : {0, 4})
            for (bool set_alpha : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " level " << level << " alpha " << set_alpha);
                test_picture p(c.w, c.h);
                std::bernoulli_distribution mark(c.marked);
                for (int y = 0; y < c.h; y++)
                    for (int x = 0; x < c.w; x++) {
                        // Alphas 0 to 16 are not marked, 17 to 255 are.
                        uint32_t rgb = rng() & 0xFFFFFF, a = rng() % 17;
                        if (mark(rng) || (c.marked == 0 && x == c.w - 1 && y == c.h - 1))
                            a = 17 + rng() % 239;
                        p.set(x, y, a << 24 | rgb);
                    }
                const uint32_t colour = rng() & 0xFFFFFF;
                const uint32_t filled_alpha = 255 - (uint32_t)(level * 25.5);
                std::vector<uint32_t> want((size_t)c.w * c.h);
                for (int i = 0; i < c.w * c.h; i++) {
                    uint32_t v = p.get(i % c.w, i / c.w);
                    if ((v >> 24) > 16)
                        v = colour | (set_alpha ? filled_alpha << 24 : v & 0xFF000000u);
                    want[i] = v;
                }
                set_img_alpha_level(level);
                if (set_alpha)
                    img_fill_px_alpha(nullptr, &p.dsc, colour);
                else
                    img_fill_px(nullptr, &p.dsc, colour);
                for (int i = 0; i < c.w * c.h; i++)
                    ASSERT_EQ(p.get(i % c.w, i / c.w), want[i]) << "pixel " << i;
            }
}

} // namespace
