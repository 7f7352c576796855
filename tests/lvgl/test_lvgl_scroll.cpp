// Scrolling: positions, limits, coordinates, drawing and clipping, focus and keys in a keypad group.
#include "lvgl_test_display.h"
#include "lvgl_test_keypad.h"

#include "lv_host_tree.h"
#include "support/test_temp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs LVGL until obj's scroll animation has ended; the deadline is far beyond the longest one (400 ms).
bool settle(lv_obj_t *obj)
{
    for (int t = 0; t < 5000 && lv_obj_is_scrolling(obj); t += 5)
        lvgl_run_ms(5);
    lvgl_run_ms(5);
    return !lv_obj_is_scrolling(obj);
}

// A column of n touching rows of 40 px in a 200 x 100 box at (20, 30) with 10 px of padding.
struct column {
    lv_obj_t *box;
    std::vector<lv_obj_t *> rows;
    column(lv_obj_t *parent, int n)
    {
        box = lv_obj_create(parent);
        lv_obj_set_pos(box, 20, 30);
        lv_obj_set_size(box, 200, 100);
        lv_obj_set_style_pad_all(box, 10, 0);
        lv_obj_set_flex_flow(box, LV_FLEX_FLOW_COLUMN);
        for (int i = 0; i < n; i++) {
            lv_obj_t *r = lv_obj_create(box);
            lv_obj_set_size(r, LV_PCT(100), 40);
            rows.push_back(r);
        }
        lv_obj_update_layout(box);
    }
};

TEST(LvglScroll, PositionsLimitsAndCoordinates)
{
    test_display d(300, 300);
    column c(lv_scr_act(), 5); // content 200 px in an 80 px content area: 120 px to scroll
    EXPECT_EQ(lv_obj_get_scroll_y(c.box), 0);
    EXPECT_EQ(lv_obj_get_scroll_top(c.box), 0);
    EXPECT_EQ(lv_obj_get_scroll_bottom(c.box), 120);
    struct row {
        const char *what;
        int arg;
        int scroll_y; // after the step
    };
    const row rows[] = {
        {"to_y", 50, 50},    {"to_y", 500, 120}, {"to_y", -5, 0},   {"by", -30, 30},
        {"by", -200, 230},   {"to_y", 120, 120}, {"by", 100, 20},   {"to", 70, 70},
    };
    for (const row &r : rows) {
        std::string w = r.what;
        if (w == "to_y")
            lv_obj_scroll_to_y(c.box, (lv_coord_t)r.arg, LV_ANIM_OFF);
        else if (w == "by")
            lv_obj_scroll_by(c.box, 0, (lv_coord_t)r.arg, LV_ANIM_OFF); // scroll_by moves the content
        else
            lv_obj_scroll_to(c.box, 0, (lv_coord_t)r.arg, LV_ANIM_OFF);
        SCOPED_TRACE(w + " " + std::to_string(r.arg));
        EXPECT_EQ(lv_obj_get_scroll_y(c.box), r.scroll_y);
        EXPECT_EQ(lv_obj_get_scroll_top(c.box), r.scroll_y);
        EXPECT_EQ(lv_obj_get_scroll_bottom(c.box), 120 - r.scroll_y);
        // The rows move at once, without a layout pass; their positions in the parent stay.
        lv_area_t a;
        lv_obj_get_coords(c.rows[2], &a);
        EXPECT_EQ(a.y1, 30 + 10 + 80 - r.scroll_y);
        EXPECT_EQ(lv_obj_get_y(c.rows[2]), 80);
        // A layout pass keeps the scroll.
        lv_obj_set_width(c.rows[0], 100);
        lv_obj_update_layout(c.box);
        lv_obj_get_coords(c.rows[2], &a);
        EXPECT_EQ(a.y1, 30 + 10 + 80 - r.scroll_y);
    }
    // Nothing to scroll sideways: x stays 0.
    lv_obj_scroll_to_x(c.box, 40, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_x(c.box), 0);
    EXPECT_EQ(lv_obj_get_scroll_left(c.box), 0);
    EXPECT_EQ(lv_obj_get_scroll_right(c.box), 0); // the rows fill the width

    // Content that shrinks takes back the scroll it no longer needs.
    lv_obj_scroll_to_y(c.box, 120, LV_ANIM_OFF);
    lv_obj_del(c.rows[4]);
    lv_obj_del(c.rows[3]);
    lv_obj_update_layout(c.box);
    EXPECT_EQ(lv_obj_get_scroll_y(c.box), 40);
    EXPECT_EQ(lv_obj_get_scroll_bottom(c.box), 0);
}

TEST(LvglScroll, AnimatedScrollEndsOnItsTarget)
{
    test_display d(300, 300);
    column c(lv_scr_act(), 5);
    lv_obj_scroll_to_y(c.box, 100, LV_ANIM_ON);
    EXPECT_TRUE(lv_obj_is_scrolling(c.box));
    lvgl_run_ms(60);
    int mid = lv_obj_get_scroll_y(c.box);
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 100);
    ASSERT_TRUE(settle(c.box));
    EXPECT_EQ(lv_obj_get_scroll_y(c.box), 100);
    // A jump ends a running animation where it jumps to.
    lv_obj_scroll_to_y(c.box, 0, LV_ANIM_ON);
    lvgl_run_ms(30);
    lv_obj_scroll_to_y(c.box, 60, LV_ANIM_OFF);
    EXPECT_FALSE(lv_obj_is_scrolling(c.box));
    lvgl_run_ms(500);
    EXPECT_EQ(lv_obj_get_scroll_y(c.box), 60);
}

// Coordinates of the tree line that holds what.
struct tree_box {
    int x = -1, y = -1, w = -1, h = -1;
    std::string line;
};
std::vector<tree_box> tree_lines(const char *what)
{
    static const std::string dir = test_temp_dir("lvgl_tree");
    std::string path_s = dir + "/tree.XXXXXX";
    char *path = path_s.data();
    int fd = mkstemp(path);
    std::vector<tree_box> out;
    if (fd < 0)
        return out;
    close(fd);
    lv_host_dump_tree(path);
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(what) == std::string::npos)
            continue;
        tree_box b;
        b.line = line;
        sscanf(line.c_str() + line.find(" x="), " x=%d y=%d w=%d h=%d", &b.x, &b.y, &b.w, &b.h);
        out.push_back(b);
    }
    unlink(path);
    return out;
}

TEST(LvglScroll, FocusBringsAListButtonFullyIntoViewAndTheFirstBackToTheTop)
{
    test_display d(400, 400);
    keypad kp;
    lv_obj_t *list = lv_list_create(lv_scr_act());
    lv_obj_set_pos(list, 50, 40);
    lv_obj_set_size(list, 200, 150);
    lv_obj_set_style_pad_all(list, 5, 0);
    lv_obj_set_style_pad_row(list, 5, 0);
    lv_obj_set_style_bg_opa(list, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(list, lv_color_hex(0x0000FF), 0);
    std::vector<lv_obj_t *> btns;
    for (int i = 0; i < 10; i++) {
        lv_obj_t *b = lv_list_add_btn(list, nullptr, "item");
        lv_obj_set_height(b, 40);
        lv_obj_set_style_bg_opa(b, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(b, lv_color_hex(0x00FF00), 0);
        lv_obj_set_style_bg_color(b, lv_color_hex(0xFF0000), LV_STATE_FOCUSED);
        lv_group_add_obj(kp.group, b);
        btns.push_back(b);
    }
    lvgl_run_ms(50);
    ASSERT_EQ(lv_group_get_focused(kp.group), btns[0]);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
    // Rows of 45 px from y 45 (list top 40 + padding 5): three whole rows fit 140 px of content.
    struct row {
        int presses; // NEXT presses from the present focus
        int focused;
        int scroll_y;
    };
    const row rows[] = {
        {2, 2, 0},       // still in view: no scroll
        {1, 3, 35},      // row 3 ends at 45 + 3 * 45 + 39 = 219; the view at 189 - 5 = 184
        {4, 7, 215},     // each step below brings the row's bottom to the view's bottom
        {2, 9, 305},     // the last row: the end of the content
        {1, 0, 0},       // wrapping to the first scrolls back to 0
    };
    for (const row &r : rows) {
        for (int i = 0; i < r.presses; i++)
            kp.tap(LV_KEY_NEXT);
        ASSERT_TRUE(settle(list));
        ASSERT_EQ(lv_group_get_focused(kp.group), btns[r.focused]);
        EXPECT_EQ(lv_obj_get_scroll_y(list), r.scroll_y) << "focus " << r.focused;
        // The focused row lies fully inside the list's content area, in the tree as in the getters.
        lv_area_t a;
        lv_obj_get_coords(btns[r.focused], &a);
        EXPECT_GE(a.y1, 45);
        EXPECT_LE(a.y2, 184);
        std::vector<tree_box> lines = tree_lines("list_btn");
        ASSERT_EQ(lines.size(), 10u);
        EXPECT_EQ(lines[r.focused].y, a.y1);
        EXPECT_GE(lines[r.focused].y, 45);
        EXPECT_LE(lines[r.focused].y + lines[r.focused].h, 185);
        std::vector<tree_box> list_line = tree_lines("list ");
        ASSERT_EQ(list_line.size(), 1u);
        if (r.scroll_y)
            EXPECT_NE(list_line[0].line.find("scroll=0," + std::to_string(r.scroll_y)), std::string::npos);
        else
            EXPECT_EQ(list_line[0].line.find("scroll="), std::string::npos);
        // Pixels: the focused row is red inside the list; nothing of the rows spills past it.
        d.render();
        EXPECT_EQ(d.at(150, (a.y1 + a.y2) / 2), 0xFFFF0000u);
        for (int y : {0, 39, 190, 399})
            EXPECT_EQ(d.at(150, y), 0u) << "y " << y;
        EXPECT_EQ(d.at(52, 42), 0xFF0000FFu); // the list's padding
    }
}

TEST(LvglScroll, FocusedScrollableObjectScrollsAQuarterOfItsHeight)
{
    test_display d(300, 300);
    keypad kp;
    column c(lv_scr_act(), 5); // 100 px high: a quarter is 25; 120 px to scroll
    lv_group_add_obj(kp.group, c.box);
    struct row {
        uint32_t key;
        int scroll_y;
    };
    const row rows[] = {
        {LV_KEY_DOWN, 25}, {LV_KEY_DOWN, 50},  {LV_KEY_RIGHT, 75}, {139, 75},  {502, 75},
        {LV_KEY_DOWN, 100}, {LV_KEY_DOWN, 120}, {LV_KEY_DOWN, 120}, {LV_KEY_UP, 95}, {LV_KEY_LEFT, 70},
        {501, 70},
    };
    for (const row &r : rows) {
        kp.tap(r.key);
        ASSERT_TRUE(settle(c.box));
        EXPECT_EQ(lv_obj_get_scroll_y(c.box), r.scroll_y) << "key " << r.key;
    }
    // Not scrollable, or not with the arrows: the keys leave it alone.
    for (lv_obj_flag_t f : {LV_OBJ_FLAG_SCROLLABLE, LV_OBJ_FLAG_SCROLL_WITH_ARROW}) {
        lv_obj_add_flag(c.box, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_WITH_ARROW);
        lv_obj_clear_flag(c.box, f);
        kp.tap(LV_KEY_DOWN);
        ASSERT_TRUE(settle(c.box));
        EXPECT_EQ(lv_obj_get_scroll_y(c.box), 70);
    }
}

// Keys scroll at once, without an animation: a quick UP after DOWN lands exactly where it started, and a
// further UP stays at the top.
TEST(LvglScroll, ArrowScrollOfAFocusedObjectTakesEffectAtOnce)
{
    test_display d(300, 300);
    keypad kp;
    column c(lv_scr_act(), 5);
    lv_group_add_obj(kp.group, c.box);
    const std::pair<uint32_t, int> rows[] = {{LV_KEY_DOWN, 25}, {LV_KEY_UP, 0}, {LV_KEY_UP, 0},
                                             {LV_KEY_DOWN, 25}, {LV_KEY_DOWN, 50}, {LV_KEY_UP, 25}};
    for (const auto &[key, y] : rows) {
        kp.tap(key);
        EXPECT_FALSE(lv_obj_is_scrolling(c.box)) << "key " << key;
        EXPECT_EQ(lv_obj_get_scroll_y(c.box), y) << "key " << key;
    }
    // The rows moved with the content.
    lv_area_t a;
    lv_obj_get_coords(c.rows[0], &a);
    EXPECT_EQ(a.y1, 30 + 10 - 25);
}

TEST(LvglScroll, ScrolledContentIsDrawnMovedAndClippedWithItsScrollbar)
{
    struct row {
        lv_scrollbar_mode_t mode;
        int scroll_y;
        bool bar;
    };
    const row rows[] = {
        {LV_SCROLLBAR_MODE_AUTO, 0, true}, {LV_SCROLLBAR_MODE_AUTO, 60, true}, {LV_SCROLLBAR_MODE_OFF, 60, false},
        {LV_SCROLLBAR_MODE_ON, 120, true},
    };
    for (const row &r : rows) {
        test_display d(300, 300);
        column c(lv_scr_act(), 5);
        lv_obj_set_style_bg_opa(c.box, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(c.box, lv_color_hex(0x0000FF), 0);
        const uint32_t colours[] = {0xFF0000, 0x00FF00, 0xFFFF00, 0x00FFFF, 0xFF00FF};
        for (size_t i = 0; i < c.rows.size(); i++) {
            lv_obj_set_style_bg_opa(c.rows[i], LV_OPA_COVER, 0);
            lv_obj_set_style_bg_color(c.rows[i], lv_color_hex(colours[i]), 0);
        }
        lv_obj_set_style_width(c.box, 6, LV_PART_SCROLLBAR);
        lv_obj_set_style_pad_right(c.box, 2, LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_opa(c.box, LV_OPA_COVER, LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_color(c.box, lv_color_hex(0x000000), LV_PART_SCROLLBAR);
        lv_obj_set_scrollbar_mode(c.box, r.mode);
        lv_obj_set_scroll_dir(c.box, LV_DIR_VER); // no horizontal bar, also when always shown
        d.render();
        lv_obj_scroll_to_y(c.box, (lv_coord_t)r.scroll_y, LV_ANIM_OFF);
        d.render(); // only what the scroll invalidated is drawn again
        SCOPED_TRACE("mode " + std::to_string(r.mode) + " scroll " + std::to_string(r.scroll_y));
        // The rows start at the content top (box top 30, padding 10) less the scroll; children are
        // clipped to the box, padding included, as in LVGL.
        for (int y = 30; y < 130; y += 3) {
            int content_y = y - 40 + r.scroll_y;
            uint32_t want = content_y < 0 || content_y >= 200 ? 0x0000FF : colours[content_y / 40];
            EXPECT_EQ(d.at(100, y), 0xFF000000u | want) << "y " << y;
        }
        EXPECT_EQ(d.at(100, 29), 0u);
        EXPECT_EQ(d.at(100, 130), 0u);
        // The bar: 6 px wide, 2 px in from the right edge (x 212..217).
        int bar = 0;
        for (int y = 30; y < 130; y++)
            bar += d.at(215, y) == 0xFF000000u;
        EXPECT_EQ(bar > 0, r.bar);
        if (r.bar) {
            // Its length shows the visible share, its place the position.
            EXPECT_LT(bar, 60);
            int first = 30;
            while (first < 130 && d.at(215, first) != 0xFF000000u)
                first++;
            if (r.scroll_y == 0) {
                EXPECT_LE(first, 31);
            } else if (r.scroll_y == 120) {
                EXPECT_GE(first + bar, 128);
            }
        }
        EXPECT_NE(d.at(211, 80), 0xFF000000u);
    }
}

TEST(LvglScroll, ScrollToViewBringsAnObjectIntoViewOfEveryScrollableParent)
{
    test_display d(400, 400);
    lv_obj_t *outer = lv_obj_create(lv_scr_act());
    lv_obj_set_size(outer, 300, 200);
    lv_obj_t *inner = lv_obj_create(outer);
    lv_obj_set_pos(inner, 0, 300); // below the outer's view
    lv_obj_set_size(inner, 200, 100);
    lv_obj_t *target = lv_obj_create(inner);
    lv_obj_set_pos(target, 0, 250); // below the inner's view
    lv_obj_set_size(target, 50, 50);
    // The immediate form scrolls the inner parent only; lazily placed objects are laid out first.
    lv_obj_scroll_to_view(target, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(inner), 200);
    EXPECT_EQ(lv_obj_get_scroll_y(outer), 0);
    lv_obj_scroll_to_y(inner, 0, LV_ANIM_OFF);
    for (lv_anim_enable_t anim : {LV_ANIM_OFF, LV_ANIM_ON}) {
        lv_obj_scroll_to_y(inner, 0, LV_ANIM_OFF);
        lv_obj_scroll_to_y(outer, 0, LV_ANIM_OFF);
        lv_obj_scroll_to_view_recursive(target, anim);
        ASSERT_TRUE(settle(inner));
        ASSERT_TRUE(settle(outer));
        EXPECT_EQ(lv_obj_get_scroll_y(inner), 200);
        EXPECT_EQ(lv_obj_get_scroll_y(outer), 200);
        lv_area_t t, o;
        lv_obj_get_coords(target, &t);
        lv_obj_get_coords(outer, &o);
        EXPECT_GE(t.y1, o.y1);
        EXPECT_LE(t.y2, o.y2);
    }
    // A parent that does not scroll vertically is left alone.
    lv_obj_scroll_to_y(inner, 0, LV_ANIM_OFF);
    lv_obj_set_scroll_dir(inner, LV_DIR_HOR);
    lv_obj_scroll_to_view(target, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(inner), 0);
}

} // namespace
