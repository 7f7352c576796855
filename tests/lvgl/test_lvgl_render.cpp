// Pixels of small scenes, read back through a registered display driver.
#include "lv_host_tree.h"
#include "lvgl_test_display.h"
#include "support/test_temp.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The font must be installed at this path: two label tests assert that it loads, and the busy
// scene's stored hashes include its glyphs.
const char *kRoboto = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";

// The position is relative to the parent. Dropping all styles first removes the theme's border,
// radius and padding, so exactly w x h pixels take the colour, which the pixel-exact checks rely
// on. The box is opaque until the caller sets another opacity on the returned object.
lv_obj_t *plain_box(lv_obj_t *parent, int x, int y, int w, int h, uint32_t rgb)
{
    lv_obj_t *o = lv_obj_create(parent);
    lv_obj_remove_style_all(o);
    lv_obj_set_pos(o, (lv_coord_t)x, (lv_coord_t)y);
    lv_obj_set_size(o, (lv_coord_t)w, (lv_coord_t)h);
    lv_obj_set_style_bg_color(o, lv_color_hex(rgb), 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    return o;
}

// Shift 24 gives alpha, 16 red, 8 green and 0 blue: 0xFFC6CE4E at 16 is 0xC6, or 198.
int channel(uint32_t px, int shift)
{
    return (int)((px >> shift) & 0xff);
}

TEST(LvglRender, BoxIsExactlyItsColourInsideAndTransparentOutside)
{
    test_display d(160, 80);
    plain_box(lv_scr_act(), 10, 10, 100, 50, 0xC6CE4E);
    d.render();
    for (int y = 0; y < d.h; y++) {
        for (int x = 0; x < d.w; x++) {
            // A width of 100 from column 10 ends at 109, so 110 and 60 are already outside. Pixels
            // there must be zero in colour as well as in alpha.
            bool inside = x >= 10 && x < 110 && y >= 10 && y < 60;
            ASSERT_EQ(d.at(x, y), inside ? 0xFFC6CE4Eu : 0u) << "at " << x << "," << y;
        }
    }
}

TEST(LvglRender, TransparentScreenKeepsAlphaOnlyWhenTheDriverAsks)
{
    struct row {
        bool screen_transp;
        uint32_t outside;
        int alpha, red, green_blue; // inside the half-transparent red box
    };
    // LV_OPA_50 is 127 of 255. Over white, red stays 255 while green and blue keep 255 - 127 =
    // 128; on the transparent screen the colour stays pure red and the opacity moves into alpha.
    const row rows[] = {
        {true, 0x00000000u, 127, 255, 0},    // the plane below shows through the box
        {false, 0xFFFFFFFFu, 255, 255, 128}, // opaque white display background under it
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.screen_transp ? "screen_transp 1" : "screen_transp 0");
        test_display d(40, 30, 0, r.screen_transp);
        lv_obj_t *box = plain_box(lv_scr_act(), 10, 10, 10, 10, 0xFF0000);
        lv_obj_set_style_bg_opa(box, LV_OPA_50, 0);
        d.render();
        EXPECT_EQ(d.at(0, 0), r.outside);
        EXPECT_EQ(d.at(39, 29), r.outside);
        uint32_t px = d.at(15, 15);
        EXPECT_NEAR(channel(px, 24), r.alpha, 1);
        EXPECT_NEAR(channel(px, 16), r.red, 1);
        EXPECT_NEAR(channel(px, 8), r.green_blue, 1);
        EXPECT_NEAR(channel(px, 0), r.green_blue, 1);
    }
}

TEST(LvglRender, StraightAlphaComesBackExactlyFromEveryCoverage)
{
    // Every opacity of white and of a mid grey must come back as the colour itself.
    test_display d(256, 2);
    for (int a = 1; a < 256; a++) {
        // White survives at every opacity: premultiplied, each channel equals a, and a * 255 / a
        // is 255 again. This row can therefore be compared exactly.
        lv_obj_t *w = plain_box(lv_scr_act(), a, 0, 1, 1, 0xFFFFFF);
        lv_obj_set_style_bg_opa(w, (lv_opa_t)a, 0);
        // Grey loses precision at low opacity. At 3, 128 * 3 / 255 is about 1.5; stored as 1 or 2
        // it comes back as 85 or 170, within the tolerance of 255 / 3 + 1 = 86.
        lv_obj_t *g = plain_box(lv_scr_act(), a, 1, 1, 1, 0x808080);
        lv_obj_set_style_bg_opa(g, (lv_opa_t)a, 0);
    }
    d.render();
    // LVGL treats opacities up to LV_OPA_MIN as fully transparent, so those columns are not
    // checked.
    for (int a = LV_OPA_MIN + 1; a < 256; a++) {
        ASSERT_EQ(d.at(a, 0) & 0xFFFFFFu, 0xFFFFFFu) << "opacity " << a;
        ASSERT_EQ(channel(d.at(a, 0), 24), a);
        // Premultiplied storage rounds to 1/a of the colour's range.
        ASSERT_NEAR(channel(d.at(a, 1), 16), 0x80, 255 / a + 1) << "opacity " << a;
    }
}

// A picture of w x h pixels, bytes B G R A.
lv_img_dsc_t argb_image(const uint8_t *pixels, int w, int h)
{
    // The descriptor only points at pixels, so the array must live as long as any image that uses
    // it; callers keep both static or in one object. The braces zero the header's other fields.
    lv_img_dsc_t dsc{};
    dsc.header.cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
    dsc.header.w = (uint32_t)w;
    dsc.header.h = (uint32_t)h;
    dsc.data_size = (uint32_t)(w * h * 4);
    dsc.data = pixels;
    return dsc;
}

// x * y / 255 rounded to the nearest, as Cairo's 8-bit blending rounds.
int mul255(int x, int y)
{
    // Adding 127 before the division rounds to the nearest: 240 * 128 = 30720 is 120.47 times 255
    // and gives 120. A tie can't occur, since 255 is odd. A factor of 255 returns the other factor
    // unchanged.
    return (x * y + 127) / 255;
}

TEST(LvglRender, EveryPremultipliedValueComesBackAsItsExactStraightColour)
{
    // Column v, row a: colour channels v, 255 - v and 7v (mod 256) at alpha a. The image is
    // premultiplied by truncation; the plane gets the floor of c * 255 / a back.
    static uint8_t pixels[256 * 256 * 4];
    for (int a = 0; a < 256; a++) {
        for (int v = 0; v < 256; v++) {
            uint8_t *p = &pixels[((size_t)a * 256 + v) * 4];
            // The channels follow different patterns, so swapping two of them would show: v = 10
            // gives 10, 245 and 70.
            p[0] = (uint8_t)v;
            p[1] = (uint8_t)(255 - v);
            p[2] = (uint8_t)(v * 7);
            p[3] = (uint8_t)a;
        }
    }
    static lv_img_dsc_t dsc = argb_image(pixels, 256, 256);
    test_display d(256, 256);
    lv_obj_t *img = lv_img_create(lv_scr_act());
    lv_img_set_src(img, &dsc);
    d.render();
    // Truncates twice, into premultiplied storage and out again: v = 200 at alpha 100 is stored as
    // 20000 / 255 = 78 and returns as 78 * 255 / 100 = 198. It divides by a, so alpha 0 must be
    // handled before the call.
    auto straight = [](int v, int a) { return (v * a / 255) * 255 / a; };
    for (int a = 0; a < 256; a++) {
        for (int v = 0; v < 256; v++) {
            const uint8_t *p = &pixels[((size_t)a * 256 + v) * 4];
            uint32_t want = a == 0 ? 0u
                                   : (uint32_t)a << 24 | (uint32_t)straight(p[2], a) << 16 |
                                         (uint32_t)straight(p[1], a) << 8 | (uint32_t)straight(p[0], a);
            ASSERT_EQ(d.at(v, a), want) << "colour " << v << " alpha " << a;
        }
    }
}

TEST(LvglRender, WideTranslucentBoxIsTheColourOfAOnePixelBoxEverywhere)
{
    // Long runs of one pixel are converted once; each must match a lone pixel's conversion.
    test_display d(80, 256);
    for (int a = 1; a < 256; a++) {
        // Columns 64 to 69 stay empty between the run and the lone pixel, so the two can't merge
        // into one run.
        lv_obj_set_style_bg_opa(plain_box(lv_scr_act(), 0, a, 64, 1, 0x8040C1), (lv_opa_t)a, 0);
        lv_obj_set_style_bg_opa(plain_box(lv_scr_act(), 70, a, 1, 1, 0x8040C1), (lv_opa_t)a, 0);
    }
    d.render();
    for (int a = LV_OPA_MIN + 1; a < 256; a++) {
        // Pins the lone pixel's alpha first; otherwise two boxes that were both left undrawn would
        // compare equal.
        ASSERT_EQ(channel(d.at(70, a), 24), a);
        for (int x = 0; x < 64; x++)
            ASSERT_EQ(d.at(x, a), d.at(70, a)) << "opacity " << a << " at x " << x;
    }
}

TEST(LvglRender, TranslucentBoxBlendsItsMiddleRowsAsCairoBlendsItsCorners)
{
    // A rounded box: Cairo draws the rows of its corners, the straight rows between are blended
    // directly. Over one background, every whole pixel of either must come out the same.
    struct row {
        bool screen_transp;
        uint32_t bg;
        lv_opa_t bg_opa; // 0: nothing under the box but the screen
        uint32_t box;
        lv_opa_t box_opa;
    };
    const row rows[] = {
        {true, 0, 0, 0xC6CE4E, LV_OPA_70},
        {true, 0x2040A0, LV_OPA_COVER, 0xFF8000, 128},
        {true, 0x80FF10, 100, 0x203040, LV_OPA_70},
        {true, 0xFFFFFF, 30, 0x0000FF, 250},
        {false, 0, 0, 0x123456, 77},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "box " << std::hex << r.box << " over " << r.bg);
        test_display d(64, 40, 0, r.screen_transp);
        if (r.bg_opa)
            lv_obj_set_style_bg_opa(plain_box(lv_scr_act(), 0, 0, 64, 40, r.bg), r.bg_opa, 0);
        lv_obj_t *box = plain_box(lv_scr_act(), 3, 4, 45, 30, r.box); // 45: eight-pixel steps and a rest
        lv_obj_set_style_bg_opa(box, r.box_opa, 0);
        lv_obj_set_style_radius(box, 6, 0);
        d.render();
        // The box covers rows 4 to 33 and its radius is 6, so row 6 is among the corner rows at
        // the top and row 31 among those at the bottom. Column 25 is far from the curves, which
        // makes this a whole pixel. The loop then covers the straight rows, 10 to 27.
        uint32_t corner = d.at(25, 6);
        EXPECT_EQ(d.at(25, 31), corner);
        for (int y = 10; y < 28; y++)
            for (int x = 3; x < 48; x++)
                ASSERT_EQ(d.at(x, y), corner) << "at " << x << "," << y;
    }
}

// Only adds to the path, so the caller can add a second outline before filling. The arcs run
// clockwise from the top right; Cairo joins each to the next with a straight line, and closing the
// path draws the top edge. The radius is limited to half the shorter side, so 57 x 33 allows 16.5.
void cairo_rounded_rect(cairo_t *cr, double x, double y, double w, double h, double r)
{
    r = std::min(r, std::min(w, h) / 2);
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Without a new sub-path, Cairo would draw a line from the end of an earlier outline to the
    // first arc.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

TEST(LvglRender, RoundedBoxIsWhatCairoFillsForItsShape)
{
    // The box drawn by Cairo alone, the background and then the border ring over it, is the
    // reference for every pixel: corners, edges and the middle, over what lies beneath.
    struct row {
        int w, h, radius, border;
        uint32_t bg;
        lv_opa_t bg_opa;
        uint32_t border_color;
        lv_opa_t border_opa;
        uint32_t under;
        lv_opa_t under_opa; // 0: the transparent screen beneath
    };
    // The circle radius is limited to 55 for 120 x 110. One row has a border but no background,
    // and the last has a border of 6 over a radius of 3, which makes its inner edge square.
    const row rows[] = {
        {150, 90, 12, 3, 0x203040, LV_OPA_70, 0xC6CE4E, LV_OPA_COVER, 0, 0},
        {120, 110, LV_RADIUS_CIRCLE, 0, 0xFF8000, LV_OPA_COVER, 0, 0, 0x2040A0, 128},
        {101, 61, 30, 5, 0x10E0A0, 100, 0x7F3FC8, 200, 0xFFFFFF, LV_OPA_COVER},
        {57, 33, 20, 0, 0x123456, LV_OPA_COVER, 0, 0, 0x80FF10, 60}, // radius 16.5
        {90, 50, 8, 2, 0, 0, 0xFF0000, LV_OPA_COVER, 0x0000FF, LV_OPA_COVER},
        {80, 40, 3, 6, 0xABCDEF, LV_OPA_COVER, 0x102030, 128, 0, 0},
    };
    const int x0 = 13, y0 = 17, dw = 180, dh = 140;
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " radius " << r.radius << " border " << r.border);
        test_display d(dw, dh);
        if (r.under_opa)
            lv_obj_set_style_bg_opa(plain_box(lv_scr_act(), 0, 0, dw, dh, r.under), r.under_opa, 0);
        lv_obj_t *box = plain_box(lv_scr_act(), x0, y0, r.w, r.h, r.bg);
        lv_obj_set_style_bg_opa(box, r.bg_opa, 0);
        lv_obj_set_style_radius(box, (lv_coord_t)r.radius, 0);
        lv_obj_set_style_border_width(box, (lv_coord_t)r.border, 0);
        lv_obj_set_style_border_side(box, LV_BORDER_SIDE_FULL, 0);
        lv_obj_set_style_border_color(box, lv_color_hex(r.border_color), 0);
        lv_obj_set_style_border_opa(box, r.border_opa, 0);
        d.render();

        // Starts as transparent zeros, like the display. The Cairo surface draws straight into
        // this memory, so the vector must not be resized while the surface exists.
        std::vector<uint32_t> want((size_t)dw * dh, 0);
        cairo_surface_t *s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(want.data()),
                                                                 CAIRO_FORMAT_ARGB32, dw, dh, dw * 4);
        cairo_t *cr = cairo_create(s);
        auto source = [cr](uint32_t rgb, lv_opa_t opa) {
            cairo_set_source_rgba(cr, channel(rgb, 16) / 255.0, channel(rgb, 8) / 255.0, channel(rgb, 0) / 255.0,
                                  opa / 255.0);
        };
        if (r.under_opa) {
            source(r.under, r.under_opa);
            cairo_paint(cr);
        }
        double rad = std::min<double>(r.radius, std::min(r.w, r.h) / 2.0);
        if (r.bg_opa) {
            cairo_rounded_rect(cr, x0, y0, r.w, r.h, rad);
            source(r.bg, r.bg_opa);
            cairo_fill(cr);
        }
        if (r.border) {
            // Both outlines run the same way round, so the default winding rule would fill the
            // inside too; even-odd leaves just the ring. For the first row the inner outline is
            // 144 x 84 at (16, 20) with radius 9.
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_rounded_rect(cr, x0, y0, r.w, r.h, rad);
            cairo_rounded_rect(cr, x0 + r.border, y0 + r.border, r.w - 2 * r.border, r.h - 2 * r.border,
                               std::max(0.0, rad - r.border));
            source(r.border_color, r.border_opa);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        cairo_surface_destroy(s);

        for (int y = 0; y < dh; y++) {
            for (int x = 0; x < dw; x++) {
                uint32_t p = want[(size_t)y * dw + x];
                // Cairo's ARGB32 is premultiplied while the display returns straight colour, so
                // each channel is divided by alpha, rounding down: 100 at alpha 128 becomes 25500
                // / 128 = 199. Alpha 0 has no colour to recover and stays 0.
                int a = channel(p, 24);
                uint32_t straight = 0;
                if (a > 0) {
                    straight = (uint32_t)a << 24;
                    for (int shift : {16, 8, 0})
                        straight |= (uint32_t)(channel(p, shift) * 255 / a) << shift;
                }
                ASSERT_EQ(d.at(x, y), straight) << "at " << x << "," << y;
            }
        }
    }
}

TEST(LvglRender, OpaqueTextOverColouredRowsBlendsByItsCoverage)
{
    // The label alone on the transparent screen gives each pixel's coverage as its alpha; over
    // opaque stripes every channel must be text * coverage + stripe * (1 - coverage). A parent
    // cutting the label's left edge at each of eight columns moves where the glyph rows start,
    // so every pixel is blended once in each place of an eight-pixel step and in the rest.
    const uint32_t text = 0x3080F0;
    const uint32_t stripes[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x7F3FC8, 0x10E0A0};
    const int x0 = 7;
    test_display d(200, 60);
    std::vector<lv_obj_t *> under;
    // Twenty stripes of three rows take the seven colours in turn. They stay hidden until the
    // label has been drawn alone.
    for (int y = 0, i = 0; y < d.h; y += 3, i++) {
        under.push_back(plain_box(lv_scr_act(), 0, y, d.w, 3, stripes[i % 7]));
        lv_obj_add_flag(under.back(), LV_OBJ_FLAG_HIDDEN);
    }
    lv_obj_t *cut = lv_obj_create(lv_scr_act());
    lv_obj_remove_style_all(cut);
    lv_obj_clear_flag(cut, LV_OBJ_FLAG_SCROLLABLE);
    lv_ft_info_t info{};
    info.name = kRoboto;
    info.weight = 34;
    ASSERT_TRUE(lv_ft_font_init(&info));
    lv_obj_t *label = lv_label_create(cut);
    lv_obj_set_style_text_font(label, info.font, 0);
    lv_obj_set_style_text_color(label, lv_color_hex(text), 0);
    lv_label_set_text(label, "Wq&@%\xD0\x96"); // "Wq&@%Ж"
    // Moves the parent right and the label left by the same k, so the text stays at column 7 while
    // its first k columns are cut off: for k = 3 the parent is at 10 and the label at -3.
    // Invalidating the screen makes the render cover everything.
    auto cut_at = [&](int k) {
        lv_obj_set_pos(cut, (lv_coord_t)(x0 + k), 0);
        lv_obj_set_size(cut, (lv_coord_t)(d.w - x0 - k), (lv_coord_t)d.h);
        lv_obj_set_pos(label, (lv_coord_t)-k, 8);
        lv_obj_invalidate(lv_scr_act());
        d.render();
    };
    cut_at(0);
    std::vector<uint32_t> alone = d.frame;
    for (lv_obj_t *o : under)
        lv_obj_clear_flag(o, LV_OBJ_FLAG_HIDDEN);

    for (int k = 0; k < 8; k++) {
        cut_at(k);
        int partial = 0;
        for (int y = 0; y < d.h; y++) {
            uint32_t bg = stripes[(y / 3) % 7];
            for (int x = 0; x < d.w; x++) {
                // The uncut frame may have coverage left of the cut, but no text is drawn there
                // now, so the bare stripe is expected.
                int m = x < x0 + k ? 0 : channel(alone[(size_t)y * d.w + x], 24);
                partial += m > 0 && m < 255;
                // Opaque stripes make alpha full everywhere. Blue 0xF0 at coverage 128 over white,
                // for example, gives 120 + 127 = 247.
                uint32_t want = 0xFF000000u;
                for (int shift : {16, 8, 0})
                    want |= (uint32_t)std::min(255, mul255(channel(text, shift), m) +
                                                        mul255(channel(bg, shift), 255 - m))
                            << shift;
                ASSERT_EQ(d.at(x, y), want) << "cut " << k << " at " << x << "," << y << " coverage " << m;
            }
        }
        EXPECT_GT(partial, 100); // the glyphs' edges were blended, not only their solid middles
    }

    // The label still refers to the font, so it is deleted before the font is destroyed.
    lv_obj_del(label);
    lv_ft_font_destroy(info.font);
}

TEST(LvglRender, WhiteRobotoLabelPutsWhiteInkWhereItsTextIs)
{
    test_display d(240, 80);
    lv_ft_info_t info{};
    info.name = kRoboto;
    info.weight = 34;
    info.style = FT_FONT_STYLE_NORMAL;
    ASSERT_TRUE(lv_ft_font_init(&info));
    lv_obj_t *label = lv_label_create(lv_scr_act());
    lv_obj_set_style_text_font(label, info.font, 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_label_set_text(label, "Ab\xC2\xB0\xD0\xAF"); // "Ab°Я"
    lv_obj_set_pos(label, 20, 10);
    d.render();

    lv_area_t c;
    // Read after the render, once the label has been laid out. The corners are inclusive, hence
    // the + 1 in each size below.
    lv_obj_get_coords(label, &c);
    EXPECT_EQ(c.y2 - c.y1 + 1, lv_font_get_line_height(info.font));
    EXPECT_GT(c.x2 - c.x1, 50);
    // Ink in every quarter of the text (so "Я" at the end is drawn too), none outside the label.
    int quarters[4] = {};
    int width = c.x2 - c.x1 + 1;
    for (int y = 0; y < d.h; y++) {
        for (int x = 0; x < d.w; x++) {
            uint32_t px = d.at(x, y);
            bool inside = x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2;
            if (!inside) {
                ASSERT_EQ(px, 0u) << "ink outside the label at " << x << "," << y;
                continue;
            }
            // Only full white counts as ink. In a label 100 wide, an offset of 60 gives 240 / 100,
            // which is quarter 2.
            if (px == 0xFFFFFFFFu) {
                quarters[std::min(3, (x - c.x1) * 4 / width)]++;
            } else if (px != 0) {
                // Glyph edges: white, partly transparent.
                ASSERT_EQ(px & 0x00FFFFFFu, 0x00FFFFFFu) << "not white at " << x << "," << y;
            }
        }
    }
    for (int q = 0; q < 4; q++)
        EXPECT_GT(quarters[q], 10) << "quarter " << q;

    lv_obj_del(label);
    lv_ft_font_destroy(info.font);
}

TEST(LvglRender, ImageAtHalfOpacityBlendsOverARedBox)
{
    test_display d(40, 40);
    plain_box(lv_scr_act(), 0, 0, 40, 40, 0xFF0000);
    static uint8_t pixels[8 * 8 * 4];
    for (int i = 0; i < 8 * 8; i++) { // opaque blue, bytes B G R A
        pixels[i * 4 + 0] = 0xFF;
        pixels[i * 4 + 1] = 0;
        pixels[i * 4 + 2] = 0;
        pixels[i * 4 + 3] = 0xFF;
    }
    static lv_img_dsc_t dsc = argb_image(pixels, 8, 8);
    lv_obj_t *img = lv_img_create(lv_scr_act());
    lv_img_set_src(img, &dsc);
    lv_obj_set_pos(img, 10, 10);
    lv_obj_set_style_img_opa(img, 128, 0);
    d.render();

    // At opacity 128 the red keeps 255 - 128 = 127 and blue gains 128; alpha stays full because
    // the box beneath is opaque.
    uint32_t px = d.at(13, 13);
    EXPECT_EQ(channel(px, 24), 255);
    EXPECT_NEAR(channel(px, 16), 255 - 128, 2);
    EXPECT_NEAR(channel(px, 0), 128, 2);
    EXPECT_EQ(channel(px, 8), 0);
    // The picture covers 10 to 17 both ways, so 9 and 18 are the nearest pixels outside it.
    EXPECT_EQ(d.at(9, 9), 0xFFFF0000u);
    EXPECT_EQ(d.at(18, 18), 0xFFFF0000u);

    // An edit of the pixels in place shows after an invalidate of the image.
    for (int i = 0; i < 8 * 8; i++)
        pixels[i * 4 + 0] = 0, pixels[i * 4 + 1] = 0xFF; // green
    lv_obj_set_style_img_opa(img, LV_OPA_COVER, 0);
    lv_obj_invalidate(img);
    d.render();
    EXPECT_EQ(d.at(13, 13), 0xFF00FF00u);
}

TEST(LvglRender, HiddenObjectDrawsNothingAndHidingClearsIt)
{
    test_display d(60, 40);
    lv_obj_t *box = plain_box(lv_scr_act(), 5, 5, 20, 20, 0x123456);
    // On the display the child covers 7 to 11, so (6, 6) shows the box alone and (8, 8) the child.
    lv_obj_t *child = plain_box(box, 2, 2, 5, 5, 0xFFFFFF);
    lv_obj_add_flag(box, LV_OBJ_FLAG_HIDDEN);
    d.render();
    for (uint32_t px : d.frame)
        ASSERT_EQ(px, 0u);

    lv_obj_clear_flag(box, LV_OBJ_FLAG_HIDDEN);
    d.render();
    EXPECT_EQ(d.at(6, 6), 0xFF123456u);
    EXPECT_EQ(d.at(8, 8), 0xFFFFFFFFu);

    // Hiding must redraw the area from what lies beneath: here the box, and further down the empty
    // screen.
    lv_obj_add_flag(child, LV_OBJ_FLAG_HIDDEN);
    d.render();
    EXPECT_EQ(d.at(8, 8), 0xFF123456u);
    lv_obj_add_flag(box, LV_OBJ_FLAG_HIDDEN);
    d.render();
    for (uint32_t px : d.frame)
        ASSERT_EQ(px, 0u);
}

TEST(LvglRender, OnlyTheChangedAreaIsFlushedWithInclusiveCoordinates)
{
    test_display d(200, 100);
    lv_obj_t *a = plain_box(lv_scr_act(), 0, 0, 10, 10, 0x00FF00);
    plain_box(lv_scr_act(), 100, 50, 50, 30, 0x0000FF);
    // Flushes the new screen once, so that the renders below report only their own changes in
    // d.flushed.
    d.render();
    ASSERT_FALSE(d.flushed.empty());

    lv_obj_set_style_bg_color(a, lv_color_hex(0xFF00FF), 0);
    d.render();
    // One change gives one area, that of box a; the other box is not sent again. Ten pixels from 0
    // end at 9, as the corners are inclusive.
    ASSERT_EQ(d.flushed.size(), 1u);
    EXPECT_EQ(d.flushed[0].x1, 0);
    EXPECT_EQ(d.flushed[0].y1, 0);
    EXPECT_EQ(d.flushed[0].x2, 9);
    EXPECT_EQ(d.flushed[0].y2, 9);
    EXPECT_EQ(d.at(9, 9), 0xFFFF00FFu);

    d.render(); // nothing changed: nothing flushed
    EXPECT_TRUE(d.flushed.empty());

    // A move redraws where it was and where it is.
    lv_obj_set_pos(a, 20, 0);
    d.render();
    EXPECT_EQ(d.at(5, 5), 0u);
    EXPECT_EQ(d.at(25, 5), 0xFFFF00FFu);
}

TEST(LvglRender, SmallDrawBufferRendersInBands)
{
    test_display d(50, 50, 50 * 7);
    plain_box(lv_scr_act(), 0, 0, 50, 50, 0x808080);
    d.render();
    // The buffer holds seven full rows, and 50 rows need eight such bands, hence more than seven
    // flushes.
    EXPECT_GT(d.flushed.size(), 7u);
    for (const lv_area_t &a : d.flushed)
        EXPECT_LE((a.y2 - a.y1 + 1) * (a.x2 - a.x1 + 1), 50 * 7);
    for (uint32_t px : d.frame)
        ASSERT_EQ(px, 0xFF808080u);
}

TEST(LvglRender, SoftwareRotation180TurnsTheFlushedPicture)
{
    test_display d(40, 20);
    // Rotation is switched on after the display exists, so the screen is invalidated below to have
    // all of it flushed turned.
    d.drv.sw_rotate = 1;
    d.drv.rotated = LV_DISP_ROT_180;
    plain_box(lv_scr_act(), 0, 0, 4, 2, 0xABCDEF);
    lv_obj_invalidate(lv_scr_act());
    d.render();
    // A half turn takes (x, y) to (39 - x, 19 - y). The 4 x 2 box lands on columns 36 to 39 and
    // rows 18 and 19, so column 35 is just outside.
    EXPECT_EQ(d.at(39, 19), 0xFFABCDEFu);
    EXPECT_EQ(d.at(36, 18), 0xFFABCDEFu);
    EXPECT_EQ(d.at(0, 0), 0u);
    EXPECT_EQ(d.at(35, 19), 0u);
}

TEST(LvglRender, FlexColumnAndAlignPlaceChildren)
{
    test_display d(200, 200);
    lv_obj_t *col = lv_obj_create(lv_scr_act());
    lv_obj_remove_style_all(col);
    lv_obj_set_size(col, 100, 100);
    lv_obj_align(col, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    // The arguments place the children along the column, across it, and the track as a whole:
    // packed from the top, each centred.
    lv_obj_set_flex_align(col, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_row(col, 5, 0);
    lv_obj_t *a = plain_box(col, 0, 0, 20, 10, 0x111111);
    lv_obj_t *b = plain_box(col, 0, 0, 40, 10, 0x222222);
    // The layout works out the positions, so it must run before coordinates are read.
    lv_obj_update_layout(col);
    EXPECT_EQ(lv_obj_get_x(col), 50);
    EXPECT_EQ(lv_obj_get_y(col), 50);
    lv_area_t ca, cb;
    lv_obj_get_coords(a, &ca);
    lv_obj_get_coords(b, &cb);
    // Coordinates are absolute, and the centred column starts at 50. A child 20 wide is centred at
    // (100 - 20) / 2 = 40, one 40 wide at 30. The second child sits lower by the first's height
    // and the gap, 10 + 5 = 15.
    EXPECT_EQ(ca.x1, 50 + 40);
    EXPECT_EQ(ca.y1, 50);
    EXPECT_EQ(cb.x1, 50 + 30);
    EXPECT_EQ(cb.y1, 50 + 15);
    // One track fills the cross size, so centring the track moves nothing, wrapping or not.
    for (lv_flex_flow_t flow : {LV_FLEX_FLOW_COLUMN, LV_FLEX_FLOW_COLUMN_WRAP}) {
        lv_obj_set_flex_flow(col, flow);
        lv_obj_set_flex_align(col, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        lv_obj_update_layout(col);
        lv_obj_get_coords(a, &ca);
        lv_obj_get_coords(b, &cb);
        EXPECT_EQ(ca.x1, 50 + 40) << "flow " << flow;
        EXPECT_EQ(cb.x1, 50 + 30);
    }
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(col, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);

    lv_obj_t *c = plain_box(lv_scr_act(), 0, 0, 10, 10, 0x333333);
    lv_obj_align_to(c, col, LV_ALIGN_OUT_RIGHT_TOP, 3, 0);
    lv_obj_update_layout(c);
    lv_area_t cc;
    lv_obj_get_coords(c, &cc);
    // The column's last pixel is at 149, so its right side is 150 and the offset of 3 leads to
    // 153.
    EXPECT_EQ(cc.x1, 153);
    EXPECT_EQ(cc.y1, 50);
}

TEST(LvglRender, TreeDumpListsObjectsWithTextAndVisibility)
{
    test_display d(100, 100);
    lv_obj_t *l = lv_label_create(lv_scr_act());
    lv_label_set_text_fmt(l, "T=%d\xC2\xB0", 21);
    // This object is on the top layer, so the dump has to go beyond the active screen to list it.
    lv_obj_t *h = lv_obj_create(lv_layer_top());
    lv_obj_add_flag(h, LV_OBJ_FLAG_HIDDEN);
    std::string dir = test_temp_dir("lvgl_tree");
    ASSERT_FALSE(dir.empty());
    std::string file = dir + "/tree.txt";
    const char *path = file.c_str();
    ASSERT_EQ(lv_host_dump_tree(path), 0);
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    unlink(path);
    EXPECT_NE(s.find("screen x=0 y=0 w=100 h=100 shown"), std::string::npos) << s;
    EXPECT_NE(s.find("  label x=0 y=0"), std::string::npos) << s;
    EXPECT_NE(s.find("text=\"T=21\xC2\xB0\""), std::string::npos) << s;
    EXPECT_NE(s.find("layer_top"), std::string::npos) << s;
    EXPECT_NE(s.find("  obj x="), std::string::npos) << s;
    EXPECT_NE(s.find("hidden"), std::string::npos) << s;
    EXPECT_EQ(lv_host_dump_tree("/nonexistent-dir/x.txt"), -1);
}

TEST(LvglRender, BarIndicatorFollowsValueAndEmptyRangeIsSafe)
{
    test_display d(120, 20);
    lv_obj_t *bar = lv_bar_create(lv_scr_act());
    lv_obj_remove_style_all(bar);
    lv_obj_set_size(bar, 100, 10);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x00FF00), LV_PART_INDICATOR);
    lv_bar_set_range(bar, 0, 10);
    // Value and drawn width must both be at the target at once, although an animated change is
    // asked for: 3 of 10 over 100 pixels fills columns 0 to 29.
    lv_bar_set_value(bar, 3, LV_ANIM_ON);
    EXPECT_EQ(lv_bar_get_value(bar), 3);
    d.render();
    EXPECT_EQ(d.at(29, 5), 0xFF00FF00u);
    EXPECT_EQ(d.at(30, 5), 0u);
    lv_bar_set_value(bar, 99, LV_ANIM_OFF);
    EXPECT_EQ(lv_bar_get_value(bar), 10);
    // Equal ends leave no span to take a share of. The indicator must then vanish, and the
    // division by a zero span must be avoided.
    lv_bar_set_range(bar, 5, 5);
    lv_bar_set_value(bar, 5, LV_ANIM_OFF);
    d.render();
    EXPECT_EQ(d.at(50, 5), 0u);
}

// A busy interface as the device shows it: translucent rounded boxes with borders, images at
// full and half opacity (some at the screen's edges or inside a box that clips them, one
// recoloured, one tiled), and labels, on a transparent screen.
struct busy_scene {
    // The members are tied by address: dsc points into px, and the images on the screen point at
    // dsc. The object must not be copied or moved while they are drawn.
    std::vector<uint8_t> px = std::vector<uint8_t>(64 * 64 * 4);
    lv_img_dsc_t dsc{};
    lv_ft_info_t info{};

    // Needs an active screen, so a test_display must exist first. Positions assume 1440 x 1080.
    // Later siblings are drawn over earlier ones, so the order of creation is part of the expected
    // frame.
    busy_scene()
    {
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = (uint8_t)i;
            px[i + 1] = 0x80;
            px[i + 2] = 0xC0;
            // i is a multiple of 4 and 255 is not, so after 252 the values go on with 1, 5 and so
            // on. Alpha thus takes all values from 0 to 254, and no pixel is fully opaque.
            px[i + 3] = (uint8_t)(i % 255);
        }
        dsc = argb_image(px.data(), 64, 64);
        info.name = kRoboto;
        info.weight = 28;
        lv_ft_font_init(&info);

        lv_obj_t *scr = lv_scr_act();
        // Ten boxes in four columns. Box 8 has a fainter border, and box 9, at (370, 720), is
        // opaque with a larger radius.
        for (int i = 0; i < 10; i++) {
            lv_obj_t *b = lv_obj_create(scr);
            lv_obj_set_size(b, 300, 160);
            lv_obj_set_pos(b, (lv_coord_t)(20 + (i % 4) * 350), (lv_coord_t)(20 + (i / 4) * 350));
            lv_obj_set_style_bg_color(b, lv_color_hex(0x203040), 0);
            lv_obj_set_style_bg_opa(b, i == 9 ? LV_OPA_COVER : LV_OPA_70, 0);
            lv_obj_set_style_radius(b, (lv_coord_t)(i == 9 ? 30 : 12), 0);
            lv_obj_set_style_border_width(b, 3, 0);
            lv_obj_set_style_border_color(b, lv_color_hex(0xC6CE4E), 0);
            lv_obj_set_style_border_opa(b, i == 8 ? LV_OPA_40 : LV_OPA_COVER, 0);
        }
        for (int i = 0; i < 30; i++) {
            // Three rows of ten, 136 pixels apart; every fifth image, in columns 0 and 5, is half
            // transparent.
            lv_obj_t *img = image(scr, 40 + (i % 10) * 136, 600 + (i / 10) * 90);
            if (i % 5 == 0)
                lv_obj_set_style_img_opa(img, LV_OPA_50, 0);
        }
        for (int i = 0; i < 40; i++) {
            lv_obj_t *l = lv_label_create(scr);
            lv_obj_set_style_text_font(l, info.font, 0);
            lv_obj_set_style_text_color(l, lv_color_white(), 0);
            lv_label_set_text_fmt(l, "Label %d: 25.4\xC2\xB0 \xD0\x94\xD0\xB0\xD0\xBB\xD1\x8C", i);
            lv_obj_set_pos(l, (lv_coord_t)(30 + (i % 4) * 350), (lv_coord_t)(200 + (i / 4) * 38));
        }
        // Cut by the top left corner, and the next by the bottom right one, where 1400 + 64 passes
        // 1440 and 1050 + 64 passes 1080. The third is cut by the right edge only.
        image(scr, -20, -30);
        image(scr, 1400, 1050);
        lv_obj_set_style_img_opa(image(scr, 1410, 400), LV_OPA_80, 0);
        lv_obj_t *recoloured = image(scr, 700, 900);
        lv_obj_set_style_img_recolor(recoloured, lv_color_hex(0xFF0000), 0);
        lv_obj_set_style_img_recolor_opa(recoloured, LV_OPA_50, 0);
        lv_obj_t *tiled = image(scr, 800, 900);
        lv_obj_set_size(tiled, 150, 100);
        lv_obj_t *frame = lv_obj_create(scr);
        lv_obj_remove_style_all(frame);
        lv_obj_set_pos(frame, 1000, 950);
        lv_obj_set_size(frame, 100, 50);
        lv_obj_set_style_bg_opa(frame, LV_OPA_30, 0);
        // Sticks out of the 100 x 50 frame at the top left; the next image does so at the bottom
        // right, where 60 + 64 passes 100.
        image(frame, -10, -20);
        lv_obj_set_style_img_opa(image(frame, 60, 20), LV_OPA_60, 0);
    }

    ~busy_scene() { lv_ft_font_destroy(info.font); }

    lv_obj_t *image(lv_obj_t *parent, int x, int y)
    {
        lv_obj_t *img = lv_img_create(parent);
        lv_img_set_src(img, &dsc);
        lv_obj_set_pos(img, (lv_coord_t)x, (lv_coord_t)y);
        return img;
    }
};

uint64_t frame_hash(const std::vector<uint32_t> &frame)
{
    // Each byte is mixed in by an exclusive or and a multiplication, so order counts as well as
    // value; unsigned overflow simply wraps. Shifting takes the lowest byte first, whatever the
    // machine's byte order. Changing either constant would invalidate the stored hashes.
    uint64_t h = 1469598103934665603ull;
    for (uint32_t px : frame)
        for (int k = 0; k < 4; k++)
            h = (h ^ ((px >> (8 * k)) & 0xff)) * 1099511628211ull;
    return h;
}

// The frame of the busy scene, byte for byte as the renderer has drawn it since its pixels were
// checked against Cairo's: whole, in bands of a small draw buffer, and drawn again.
TEST(LvglRender, BusySceneIsTheSameFrameByteForByte)
{
    // The 32-bit ARM build's libraries draw the text and shapes a little differently: each
    // platform keeps its own bytes.
#if defined(__arm__)
    const uint64_t kFrame = 0x6ad410d1a329bcb7ull;
#else
    // Stands for the whole frame, so a visible change to busy_scene, its font or the drawing
    // alters it. The first check prints the new hash in hex on failure.
    const uint64_t kFrame = 0x91436297e5af03f3ull;
#endif
    // The second size is 100 full rows, so 1080 rows take eleven bands; seams between them must
    // not change a single byte.
    for (uint32_t buf_px : {0u, 1440u * 100}) {
        test_display d(1440, 1080, buf_px);
        busy_scene scene;
        d.render();
        EXPECT_EQ(frame_hash(d.frame), kFrame) << std::hex << frame_hash(d.frame) << " band " << std::dec << buf_px;
        // Fills the frame with a foreign value, so the second render has to deliver each pixel
        // again; one left unflushed would change the hash.
        std::fill(d.frame.begin(), d.frame.end(), 0x12345678u);
        lv_obj_invalidate(lv_scr_act());
        d.render();
        EXPECT_EQ(frame_hash(d.frame), kFrame) << "drawn again, band " << buf_px;
    }
}

} // namespace
