// Roller, drop-down, arc and list: their options and values, their keys in a keypad group, their pixels.
#include "lvgl_test_display.h"
#include "lvgl_test_keypad.h"

#include "lv_host_tree.h"
#include "support/test_temp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// State shared by the roller key cases. It outlives each case, so a case must clear it before
// attaching note_changed, or events of the case before would be counted too.
std::vector<uint32_t> g_changed; // the index each VALUE_CHANGED carried
// An event without a parameter is recorded as 0xFFFFFFFF, so it still counts as an event but can't
// pass for a real index.
void note_changed(lv_event_t *e)
{
    auto *id = static_cast<uint32_t *>(lv_event_get_param(e));
    g_changed.push_back(id ? *id : 0xFFFFFFFFu);
}

// Passes the buffer's size, so an option of 32 bytes or more is cut rather than written past the
// end.
std::string selected_str(const lv_obj_t *roller)
{
    char buf[32];
    lv_roller_get_selected_str(roller, buf, sizeof(buf));
    return buf;
}

// The tree line of the first object whose line contains what.
std::string tree_line(const char *what)
{
    static const std::string dir = test_temp_dir("lvgl_tree");
    std::string path_s = dir + "/tree.XXXXXX";
    char *path = path_s.data();
    // mkstemp replaces the six X in place, which is why path points into path_s itself. It also
    // creates the file, so the name is taken at once; the descriptor isn't needed, as the dump
    // gets the path.
    int fd = mkstemp(path);
    // A failed temporary file and a missing line both give an empty string, in which the callers'
    // find fails.
    if (fd < 0)
        return "";
    close(fd);
    lv_host_dump_tree(path);
    std::ifstream in(path);
    std::string line, found;
    while (std::getline(in, line))
        if (found.empty() && line.find(what) != std::string::npos)
            found = line;
    unlink(path);
    return found;
}

// Runs one key script on a fresh roller in both modes, with and without a slide. After each key
// the index and text must already be the new ones, even while a 150 ms slide still has to run.
TEST(LvglRoller, KeysMoveTheSelectionAndEnterConfirmsIt)
{
    struct row {
        uint32_t key;
        uint16_t normal;   // selection of the NORMAL roller after the key
        uint16_t infinite; // of the INFINITE one
    };
    // Five options; MENU (139) and the held codes (500-505) change nothing.
    const row rows[] = {
        {LV_KEY_UP, 0, 4},    {LV_KEY_LEFT, 0, 3},  {LV_KEY_DOWN, 1, 4}, {LV_KEY_RIGHT, 2, 0},
        {LV_KEY_DOWN, 3, 1},  {LV_KEY_DOWN, 4, 2},  {LV_KEY_DOWN, 4, 3}, {LV_KEY_RIGHT, 4, 4},
        {139, 4, 4},          {502, 4, 4},          {505, 4, 4},         {LV_KEY_DOWN, 4, 0},
        {LV_KEY_UP, 3, 4},    {501, 3, 4},
    };
    for (lv_roller_mode_t mode : {LV_ROLLER_MODE_NORMAL, LV_ROLLER_MODE_INFINITE}) {
        for (uint32_t anim_time : {0u, 150u}) {
            test_display d(200, 200);
            keypad kp;
            lv_obj_t *r = lv_roller_create(lv_scr_act());
            lv_roller_set_options(r, "a\nb\nc\nd\ne", mode);
            lv_obj_set_style_anim_time(r, anim_time, 0);
            lv_group_add_obj(kp.group, r);
            g_changed.clear();
            lv_obj_add_event_cb(r, note_changed, LV_EVENT_VALUE_CHANGED, nullptr);
            for (const row &rw : rows) {
                kp.tap(rw.key);
                uint16_t want = mode == LV_ROLLER_MODE_NORMAL ? rw.normal : rw.infinite;
                EXPECT_EQ(lv_roller_get_selected(r), want) << "mode " << (int)mode << " key " << rw.key;
                EXPECT_EQ(selected_str(r), std::string(1, (char)('a' + want)));
            }
            EXPECT_EQ(lv_roller_get_option_cnt(r), 5);
            EXPECT_TRUE(g_changed.empty()); // arrows alone report nothing
            kp.tap(LV_KEY_ENTER);
            uint16_t last = mode == LV_ROLLER_MODE_NORMAL ? 3 : 4;
            // Stops the test on a wrong count, since g_changed[0] is read next. An infinite index
            // of 14, for example, stands for option 14 % 5 = 4.
            ASSERT_EQ(g_changed.size(), 1u);
            // An infinite roller's index counts its copies of the options, as in LVGL.
            EXPECT_EQ(mode == LV_ROLLER_MODE_NORMAL ? g_changed[0] : g_changed[0] % 5, last);
            lvgl_run_ms(400); // any slide ends where the selection is
            EXPECT_EQ(lv_roller_get_selected(r), last);
        }
    }
}

// The arrows move a selection that only Enter confirms. Two downs show 2, but leaving falls back
// to the confirmed 0; one down and Enter confirm 1, and leaving keeps it.
TEST(LvglRoller, LeavingWithoutEnterTakesTheArrowsBack)
{
    test_display d(200, 200);
    keypad kp;
    lv_obj_t *r = lv_roller_create(lv_scr_act());
    lv_obj_t *other = lv_btn_create(lv_scr_act());
    // LVGL focuses the first object added to a group, so the taps below reach the roller without a
    // focus call.
    lv_group_add_obj(kp.group, r);
    lv_group_add_obj(kp.group, other);
    kp.tap(LV_KEY_DOWN);
    kp.tap(LV_KEY_DOWN);
    EXPECT_EQ(lv_roller_get_selected(r), 2);
    lv_group_focus_obj(other);
    EXPECT_EQ(lv_roller_get_selected(r), 0);
    lv_group_focus_obj(r);
    kp.tap(LV_KEY_DOWN);
    kp.tap(LV_KEY_ENTER);
    lv_group_focus_obj(other);
    EXPECT_EQ(lv_roller_get_selected(r), 1);
}

TEST(LvglRoller, OptionsSelectionAndRows)
{
    test_display d(300, 300);
    lv_obj_t *r = lv_roller_create(lv_scr_act());
    EXPECT_EQ(lv_roller_get_option_cnt(r), 5); // LVGL's default options
    EXPECT_EQ(selected_str(r), "Option 1");
    struct row {
        lv_roller_mode_t mode;
        uint16_t set;
        lv_anim_enable_t anim;
        uint16_t selected;
        const char *text;
    };
    // Each row sets the options anew in its own mode. An index past the end stops at the last
    // option: 9 with four options selects 3.
    const row rows[] = {
        {LV_ROLLER_MODE_NORMAL, 2, LV_ANIM_OFF, 2, "30"},  {LV_ROLLER_MODE_NORMAL, 9, LV_ANIM_OFF, 3, "off"},
        {LV_ROLLER_MODE_NORMAL, 1, LV_ANIM_ON, 1, "20"},   {LV_ROLLER_MODE_INFINITE, 3, LV_ANIM_OFF, 3, "off"},
        {LV_ROLLER_MODE_INFINITE, 0, LV_ANIM_ON, 0, "10"}, {LV_ROLLER_MODE_INFINITE, 2, LV_ANIM_ON, 2, "30"},
    };
    lv_obj_set_style_anim_time(r, 100, 0);
    for (const row &rw : rows) {
        lv_roller_set_options(r, "10\n20\n30\noff", rw.mode);
        lv_roller_set_selected(r, rw.set, rw.anim);
        // Checked at once and again after 200 ms, twice the animation time: an animated change
        // must report its target from the start and still hold it when the slide is over.
        EXPECT_EQ(lv_roller_get_selected(r), rw.selected);
        EXPECT_EQ(selected_str(r), rw.text);
        EXPECT_EQ(lv_roller_get_option_cnt(r), 4);
        lvgl_run_ms(200);
        EXPECT_EQ(lv_roller_get_selected(r), rw.selected);
    }
    // A small buffer gets what fits; a size of 0 means no limit, as in LVGL.
    char small[3] = {'x', 'x', 'x'};
    lv_roller_get_selected_str(r, small, sizeof(small));
    EXPECT_STREQ(small, "30");
    // New options put the selection back on the first one, so the three bytes now hold two
    // characters of it and the terminator.
    lv_roller_set_options(r, "long option\nb", LV_ROLLER_MODE_NORMAL);
    lv_roller_get_selected_str(r, small, sizeof(small));
    EXPECT_STREQ(small, "lo");
    char big[32];
    lv_roller_get_selected_str(r, big, 0);
    EXPECT_STREQ(big, "long option");

    // Visible rows: (line height + line space) per row and the borders.
    lv_obj_set_style_text_line_space(r, 10, 0);
    lv_obj_set_style_border_width(r, 2, 0);
    lv_roller_set_visible_row_count(r, 3);
    // LVGL lays out lazily, so the new height can be read only after this call. The 4 in the
    // expected height is the 2-pixel border at top and bottom.
    lv_obj_update_layout(r);
    EXPECT_EQ(lv_obj_get_height(r), (lv_font_get_line_height(LV_FONT_DEFAULT) + 10) * 3 + 4);
    lv_roller_set_selected(r, 1, LV_ANIM_OFF);
    EXPECT_NE(tree_line("roller").find("selected=\"b\" index=1 options=2"), std::string::npos) << tree_line("roller");
}

// Counts the pixels of colour c (alpha included) in the rectangle.
int count_px(const test_display &d, int x1, int y1, int x2, int y2, uint32_t c)
{
    // Both corners belong to the rectangle. Only exact matches count, so the blended pixels at
    // glyph edges are left out.
    int n = 0;
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            n += d.at(x, y) == c;
    return n;
}

// Both parts get their own background and text colours, so a pixel tells which part drew it. As
// the selection moves through the rows, the long option's ink shows where the selected text is:
// black inside the band, white outside.
TEST(LvglRoller, SelectedBandShowsTheSelectedRowInItsColours)
{
    test_display d(200, 160);
    lv_obj_t *r = lv_roller_create(lv_scr_act());
    lv_obj_set_pos(r, 0, 0);
    lv_obj_set_width(r, 200);
    lv_obj_set_style_bg_opa(r, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(r, lv_color_hex(0x0000FF), 0);
    lv_obj_set_style_text_color(r, lv_color_hex(0xFFFFFF), 0);
    lv_obj_set_style_text_line_space(r, 10, 0);
    lv_obj_set_style_bg_opa(r, LV_OPA_COVER, LV_PART_SELECTED);
    lv_obj_set_style_bg_color(r, lv_color_hex(0xFF0000), LV_PART_SELECTED);
    lv_obj_set_style_text_color(r, lv_color_hex(0x000000), LV_PART_SELECTED);
    // A short and a long option: the long one fills the band much further to the right.
    lv_roller_set_options(r, "I\nIIIIIIIIIIIIIIIIIIII\nI", LV_ROLLER_MODE_NORMAL);
    lv_roller_set_visible_row_count(r, 3);
    lv_obj_update_layout(r);
    int rh = lv_font_get_line_height(LV_FONT_DEFAULT) + 10;
    // The band is one row high and centred. With a height of 78 and rows of 26, for instance, it
    // covers 26 to 51 inclusive.
    int band_y1 = (lv_obj_get_height(r) - rh) / 2, band_y2 = band_y1 + rh - 1;
    const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu, black = 0xFF000000u, white = 0xFFFFFFFFu;
    struct row {
        uint16_t sel;
        bool long_in_band;
    };
    for (const row &rw : {row{0, false}, row{1, true}, row{2, false}}) {
        lv_roller_set_selected(r, rw.sel, LV_ANIM_OFF);
        d.render();
        // The band is the SELECTED background, the rows around it the main one.
        EXPECT_EQ(d.at(195, band_y1 + 1), red);
        // Column 195 lies beyond the end of the long option, so the bare background is seen there
        // whichever row is selected.
        EXPECT_EQ(d.at(195, band_y2 - 1), red);
        EXPECT_EQ(d.at(195, band_y1 - 2), blue);
        EXPECT_EQ(d.at(195, band_y2 + 2), blue);
        // The band's text is black, white text stays out of it.
        EXPECT_EQ(count_px(d, 0, band_y1, 199, band_y2, white), 0);
        int black_far = count_px(d, 40, band_y1, 199, band_y2, black);
        EXPECT_EQ(black_far > 0, rw.long_in_band) << "selected " << rw.sel;
        // The long row shows white above or below the band unless it is selected.
        int white_far = count_px(d, 40, 0, 199, lv_obj_get_height(r) - 1, white);
        EXPECT_EQ(white_far > 0, !rw.long_in_band) << "selected " << rw.sel;
    }
}

TEST(LvglDropdown, ClosedShowsTheSelectedOptionAndItsSymbol)
{
    test_display d(300, 100);
    lv_obj_t *dd = lv_dropdown_create(lv_scr_act());
    EXPECT_EQ(lv_dropdown_get_option_cnt(dd), 3);
    lv_dropdown_set_options(dd, "red\ngreen\nblue");
    lv_dropdown_set_selected(dd, 1);
    EXPECT_EQ(lv_dropdown_get_selected(dd), 1);
    char buf[16];
    lv_dropdown_get_selected_str(dd, buf, sizeof(buf));
    EXPECT_STREQ(buf, "green");
    lv_dropdown_set_selected(dd, 7); // past the end: the last
    EXPECT_EQ(lv_dropdown_get_selected(dd), 2);
    EXPECT_FALSE(lv_dropdown_is_open(dd));
    // The SCROLLBAR and SELECTED parts take styles, for the list the device opens.
    lv_obj_set_style_bg_color(dd, lv_color_hex(0xFF0000), LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(dd, lv_color_hex(0x00FF00), LV_PART_SELECTED);
    EXPECT_EQ(lv_obj_get_style_bg_color(dd, LV_PART_SELECTED).full, lv_color_hex(0x00FF00).full);
    lv_obj_set_style_text_color(dd, lv_color_hex(0x0000FF), 0);
    lv_obj_set_pos(dd, 10, 10);
    lv_obj_set_width(dd, 200);
    d.render();
    EXPECT_NE(tree_line("dropdown").find("text=\"blue\" index=2 options=3 closed"), std::string::npos);
    // Text ink on the left, the arrow at the right end.
    int h = lv_obj_get_height(dd);
    // Only fully covered text pixels equal opaque blue; the blended glyph edges have other values,
    // so one match is enough.
    EXPECT_GT(count_px(d, 10, 10, 60, 10 + h - 1, 0xFF0000FFu), 0);
    int arrow = 0;
    // The box spans columns 10 to 209, and this looks at its last 30. Pixels more than half opaque
    // count, whatever their colour.
    for (int y = 10; y < 10 + h; y++)
        for (int x = 180; x < 210; x++)
            arrow += (d.at(x, y) >> 24) > 128;
    EXPECT_GT(arrow, 5);
}

TEST(LvglArc, ValueSetsTheIndicatorWithinTheBackgroundAngles)
{
    test_display d(200, 200);
    lv_obj_t *arc = lv_arc_create(lv_scr_act());
    EXPECT_EQ(lv_arc_get_bg_angle_start(arc), 135);
    EXPECT_EQ(lv_arc_get_bg_angle_end(arc), 45);
    struct row {
        uint16_t bg_start, bg_end;
        int16_t min, max, value;
        uint16_t start, end;
    };
    // The value's share of the range is applied to the background sweep, which may cross 0
    // degrees. From 135 to 45 is 270 degrees, so 50 of 100 ends at 135 + 135 = 270 and 100 at 405,
    // which is 45. From 270 to 90 is 180 degrees, so 1 of 4 gives 270 + 45 = 315.
    const row rows[] = {
        {135, 45, 0, 100, 0, 135, 135},  {135, 45, 0, 100, 50, 135, 270}, {135, 45, 0, 100, 100, 135, 45},
        {135, 45, 0, 100, 150, 135, 45}, {0, 180, 0, 10, 5, 0, 90},        {0, 180, -10, 10, -20, 0, 0},
        {270, 90, 0, 4, 1, 270, 315},
    };
    for (const row &r : rows) {
        // The range goes in before the value, which is clamped to it: -20 in the range -10 to 10
        // reads back as -10.
        lv_arc_set_bg_angles(arc, r.bg_start, r.bg_end);
        lv_arc_set_range(arc, r.min, r.max);
        lv_arc_set_value(arc, r.value);
        EXPECT_EQ(lv_arc_get_value(arc), LV_CLAMP(r.min, r.value, r.max));
        EXPECT_EQ(lv_arc_get_angle_start(arc), r.start) << r.value;
        EXPECT_EQ(lv_arc_get_angle_end(arc), r.end) << r.value;
    }
    lv_arc_set_angles(arc, 10, 380); // past 360 wraps
    EXPECT_EQ(lv_arc_get_angle_start(arc), 10);
    EXPECT_EQ(lv_arc_get_angle_end(arc), 20);
    EXPECT_EQ(lv_arc_get_min_value(arc), 0);
    EXPECT_EQ(lv_arc_get_max_value(arc), 4);
}

TEST(LvglArc, DrawsTheBackgroundAndIndicatorArcs)
{
    test_display d(200, 200);
    lv_obj_t *arc = lv_arc_create(lv_scr_act());
    lv_obj_set_pos(arc, 0, 0);
    lv_obj_set_size(arc, 200, 200);
    lv_obj_set_style_arc_width(arc, 10, 0);
    lv_obj_set_style_arc_color(arc, lv_color_hex(0x0000FF), 0);
    lv_obj_set_style_arc_width(arc, 10, LV_PART_INDICATOR);
    lv_obj_set_style_arc_color(arc, lv_color_hex(0xFF0000), LV_PART_INDICATOR);
    lv_arc_set_bg_angles(arc, 0, 180); // the lower half
    lv_arc_set_value(arc, 50);         // to the bottom
    d.render();
    // The ring lies 90 to 100 pixels from the centre. This point is 95 to the right and 5 down,
    // about 3 degrees along; its mirror on the left is at 177 degrees, past the indicator's end at
    // 90.
    EXPECT_EQ(d.at(195, 105), 0xFFFF0000u); // right end: indicator
    EXPECT_EQ(d.at(5, 105), 0xFF0000FFu);   // left end: background only
    EXPECT_EQ(d.at(100, 5), 0u);            // the upper half is empty
    EXPECT_EQ(d.at(100, 100), 0u);          // and so is the middle
}

TEST(LvglList, ButtonsAndTextsInAColumn)
{
    test_display d(300, 400);
    lv_group_t *g = lv_group_create();
    // The default group is global to LVGL and buttons join it on creation, so it is set before the
    // list is filled and unset again before the group is deleted.
    lv_group_set_default(g);
    lv_obj_t *list = lv_list_create(lv_scr_act());
    lv_obj_set_size(list, 200, 300);
    lv_obj_t *t = lv_list_add_text(list, "Files");
    lv_obj_t *b1 = lv_list_add_btn(list, LV_SYMBOL_FILE, "first.mp4");
    lv_obj_t *b2 = lv_list_add_btn(list, nullptr, "second.jpg");
    // The three buttons are icon with text, text alone and icon alone. One without a label must
    // read back as an empty string, not null.
    lv_obj_t *b3 = lv_list_add_btn(list, LV_SYMBOL_OK, nullptr);
    lv_obj_update_layout(list);
    EXPECT_TRUE(lv_obj_check_type(list, &lv_list_class));
    EXPECT_TRUE(lv_obj_has_class(b1, &lv_btn_class));
    EXPECT_STREQ(lv_label_get_text(t), "Files");
    EXPECT_STREQ(lv_list_get_btn_text(list, b1), "first.mp4");
    EXPECT_STREQ(lv_list_get_btn_text(list, b2), "second.jpg");
    EXPECT_STREQ(lv_list_get_btn_text(list, b3), "");
    EXPECT_EQ(lv_obj_get_child_cnt(b1), 2u);
    EXPECT_EQ(lv_obj_get_child_cnt(b2), 1u);
    // Buttons focus and scroll into view, and join the default group as LVGL's do.
    for (lv_obj_t *b : {b1, b2, b3}) {
        EXPECT_TRUE(lv_obj_has_flag(b, LV_OBJ_FLAG_SCROLL_ON_FOCUS));
        EXPECT_FALSE(lv_obj_has_flag(b, LV_OBJ_FLAG_SCROLLABLE));
        EXPECT_EQ(lv_obj_get_group(b), g);
    }
    EXPECT_EQ(lv_obj_get_group(t), nullptr);
    // One below the other, as wide as the list's content.
    EXPECT_GE(lv_obj_get_y(b1), lv_obj_get_y(t) + lv_obj_get_height(t));
    EXPECT_GE(lv_obj_get_y(b2), lv_obj_get_y(b1) + lv_obj_get_height(b1));
    EXPECT_EQ(lv_obj_get_width(b2), lv_obj_get_content_width(list));
    // The symbol icon has a size and the text takes the rest of the row.
    lv_obj_t *icon = lv_obj_get_child(b1, 0), *label = lv_obj_get_child(b1, 1);
    EXPECT_GT(lv_obj_get_width(icon), 5);
    EXPECT_GE(lv_obj_get_x(label), lv_obj_get_width(icon));
    lv_group_set_default(nullptr);
    lv_group_del(g);
}

// Each row names the event whose callback deletes the target and the key that raises it, so the
// deletion happens while that key is still being handled. Another key, 500 ms of timers and a
// refresh must then run without using the deleted object.
TEST(LvglOptionWidgets, FocusedRollerOrListButtonDeletedInItsOwnCallback)
{
    struct row {
        bool roller;
        lv_event_code_t code;
        uint32_t key;
    };
    const row rows[] = {
        {true, LV_EVENT_KEY, LV_KEY_DOWN},         {true, LV_EVENT_VALUE_CHANGED, LV_KEY_ENTER},
        {true, LV_EVENT_RELEASED, LV_KEY_ENTER},    {true, LV_EVENT_DEFOCUSED, LV_KEY_NEXT},
        {false, LV_EVENT_KEY, LV_KEY_DOWN},        {false, LV_EVENT_CLICKED, LV_KEY_ENTER},
        {false, LV_EVENT_FOCUSED, LV_KEY_NEXT},    {false, LV_EVENT_DEFOCUSED, LV_KEY_NEXT},
    };
    for (const row &r : rows) {
        test_display d(300, 200);
        keypad kp;
        lv_obj_t *target;
        if (r.roller) {
            target = lv_roller_create(lv_scr_act());
            lv_obj_set_style_anim_time(target, 100, 0); // a slide is running when it goes
            lv_group_add_obj(kp.group, target);
            lv_group_add_obj(kp.group, lv_btn_create(lv_scr_act()));
        } else {
            lv_obj_t *list = lv_list_create(lv_scr_act());
            lv_obj_set_size(list, 200, 100);
            for (int i = 0; i < 8; i++)
                lv_group_add_obj(kp.group, lv_list_add_btn(list, LV_SYMBOL_FILE, "item"));
            // The last one: focusing it starts the list's scroll animation.
            target = lv_obj_get_child(list, -1);
            // For FOCUSED the start is the button before the target, so that NEXT moves onto it;
            // the other codes need the target focused already.
            if (r.code != LV_EVENT_FOCUSED)
                lv_group_focus_obj(target);
            else
                lv_group_focus_obj(lv_obj_get_child(list, -2));
        }
        // Attached after the focus is set up, so the preparing focus calls can't raise the event
        // before the tap.
        lv_obj_add_event_cb(target, del_target, r.code, nullptr);
        kp.tap(r.key);
        kp.tap(LV_KEY_DOWN);
        lvgl_run_ms(500);
        // lv_obj_is_valid looks for the pointer among the existing objects without reading through
        // it, so it may be asked about a deleted one.
        EXPECT_FALSE(lv_obj_is_valid(target)) << "event " << r.code;
        lv_refr_now(nullptr);
    }
}

} // namespace

#include "lvgl_api_program.h"

namespace {

TEST(LvglApiProgram, CScreenOnThePublicInterfaceBuildsAndBehavesAsV83)
{
    // Zero is the passing result; with any other, the text in this buffer becomes the failure
    // message.
    char report[160];
    EXPECT_EQ(lvgl_api_program_run(report, sizeof(report)), 0) << report;
}

} // namespace
