// Pixel operations on loaded pictures: which pixels are marked, the alpha levels, and a mark that
// survives being faded out completely.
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

} // namespace
