// Widget operations: the focus look, the key-to-focus translators, recolouring by kind, the x
// move, and styles that stay each object's own.
#include "hal/evdev.h"
#include "toolkit_fixture.h"
#include "toolkit_standins.h"
#include "ui/common.h"
#include "ui/ui_builder.h"

namespace {

// Drives the widget helpers on real LVGL objects and checks the styles, states, focus and received
// keys that result. The empty class only gives these tests their own suite name on top of the
// shared fixture, which builds a new display and keypad for each test. Table-driven tests make new
// objects for each row, so one row's styles or focus cannot leak into the next. The key
// translators get their group and flags through file-level variables, which must be set before an
// event is sent. Positions are read after a forced layout, and animations advance when the test
// steps the clock.
class Widgets : public ToolkitTest {};

// Returns the raw colour word, which depends on LVGL's colour depth, so expected values must also
// go through lv_color_hex or another LVGL colour and not be compared as plain 0xRRGGBB numbers.
uint32_t text_color(lv_obj_t *o)
{
    return lv_obj_get_style_text_color(o, LV_PART_MAIN).full;
}

TEST_F(Widgets, FocusCallbacksSetStateBorderAndChildTexts)
{
    const uint32_t hl = lv_color_hex(UI_COLOR_HIGHLIGHT).full;
    const uint32_t dark = lv_color_hex(UI_COLOR_DARK_TEXT).full;
    const uint32_t white = lv_color_hex(UI_COLOR_WHITE).full;
    // A marker colour that differs from the three palette colours: a child still holding it was
    // not recoloured by the handler.
    const uint32_t untouched = lv_color_hex(0x123456).full;
    // One row per handler. The "on" colours are expected after FOCUSED and the "off" ones after
    // DEFOCUSED; a handler that leaves texts alone has the marker colour in all four.
    struct look_case {
        const char *name;
        lv_event_cb_t cb;
        bool border;
        uint32_t first_on, first_off; // text of the first child
        uint32_t more_on, more_off;   // second child's first child and third child
    };
    const look_case cases[] = {
        {"obj_set_focus_state_cb", obj_set_focus_state_cb, false, untouched, untouched, untouched, untouched},
        {"ui_obj_focus_state_cb", ui_obj_focus_state_cb, false, untouched, untouched, untouched, untouched},
        {"m_set_obj_state_bg", m_set_obj_state_bg, false, untouched, untouched, untouched, untouched},
        {"m_set_obj_state_border", m_set_obj_state_border, true, untouched, untouched, untouched, untouched},
        {"m_set_obj_state_border_text", m_set_obj_state_border_text, true, hl, dark, untouched, untouched},
        {"m_set_obj_state_border_text_white", m_set_obj_state_border_text_white, true, hl, white, hl, white},
    };
    for (const look_case &c : cases) {
        SCOPED_TRACE(c.name);
        lv_obj_t *t = lv_obj_create(lv_scr_act());
        // 77 is neither 0 nor 255, the two values the border handlers write, so a handler that
        // leaves the border alone can be told from one that sets it.
        lv_obj_set_style_border_opa(t, 77, 0);
        // One child more than the handlers recolour: the fourth must keep the marker colour.
        lv_obj_t *kids[4];
        for (lv_obj_t *&k : kids) {
            k = lv_label_create(t);
            lv_obj_set_style_text_color(k, lv_color_hex(0x123456), 0);
        }
        // The second child is not checked itself; its own first child is the one the white variant
        // recolours.
        lv_obj_t *grandchild = lv_label_create(kids[1]);
        lv_obj_set_style_text_color(grandchild, lv_color_hex(0x123456), 0);
        // Registered for all events, so the handler itself has to pick out the focus changes from
        // keys and whatever else LVGL sends the object, such as its deletion.
        lv_obj_add_event_cb(t, c.cb, LV_EVENT_ALL, nullptr);

        uint32_t key = LV_KEY_UP; // key handlers call these first: a key changes nothing
        lv_event_send(t, LV_EVENT_KEY, &key);
        EXPECT_FALSE(lv_obj_has_state(t, LV_STATE_PRESSED));
        EXPECT_EQ(lv_obj_get_style_border_opa(t, 0), 77);

        // Sent straight to the object, so no group or real focus is needed; the handler has run by
        // the time the call returns.
        lv_event_send(t, LV_EVENT_FOCUSED, nullptr);
        EXPECT_TRUE(lv_obj_has_state(t, LV_STATE_PRESSED));
        EXPECT_EQ(lv_obj_get_style_border_opa(t, 0), c.border ? 255 : 77);
        EXPECT_EQ(text_color(kids[0]), c.first_on);
        EXPECT_EQ(text_color(grandchild), c.more_on);
        EXPECT_EQ(text_color(kids[2]), c.more_on);
        EXPECT_EQ(text_color(kids[3]), untouched);

        lv_event_send(t, LV_EVENT_DEFOCUSED, nullptr);
        EXPECT_FALSE(lv_obj_has_state(t, LV_STATE_PRESSED));
        // Losing focus writes opacity 0 and does not bring back the earlier 77.
        EXPECT_EQ(lv_obj_get_style_border_opa(t, 0), c.border ? 0 : 77);
        EXPECT_EQ(text_color(kids[0]), c.first_off);
        EXPECT_EQ(text_color(grandchild), c.more_off);
        EXPECT_EQ(text_color(kids[2]), c.more_off);
        lv_obj_del(t);
    }
    // Without children the text variants only switch the look.
    lv_obj_t *bare = lv_obj_create(lv_scr_act());
    // The white variant looks furthest down the tree, so it is the one to try on an object that
    // has no children to look up.
    lv_obj_add_event_cb(bare, m_set_obj_state_border_text_white, LV_EVENT_ALL, nullptr);
    lv_event_send(bare, LV_EVENT_FOCUSED, nullptr);
    EXPECT_TRUE(lv_obj_has_state(bare, LV_STATE_PRESSED));
}

// An LVGL event callback is a plain function pointer and cannot capture the row's values, so the
// test leaves them here for the two wrappers below.
lv_group_t *rig_group;
int flag_a, flag_b;
void to_focus_cb(lv_event_t *e)
{
    m_key_to_focus(e, rig_group, flag_a);
}
// In this variant DOWN goes to the previous object and RIGHT to the next, unless the first flag is
// set, when both are passed on. LEFT also goes to the next object, but it is the second flag that
// turns this into passing on.
void to_focus_q_cb(lv_event_t *e)
{
    m_key_to_focus_Q(e, rig_group, flag_a, flag_b);
}

// A row's expectations start from focus on object 1 of 0 to 2: focused 0 means one step back, 2
// one step forward, and 1 that focus stayed.
struct translate_case {
    lv_event_cb_t cb;
    int a, b;
    uint32_t key;
    int focused;
    // Wider than a key code, so that -1 cannot be mistaken for a 32-bit key.
    int64_t sent; // -1: nothing sent
};

TEST_F(Widgets, KeyToFocusTranslatorsInEachMode)
{
    constexpr int64_t none = -1;
    const translate_case cases[] = {
        // m_key_to_focus, not clicked: UP/DOWN move, sideways keys go on
        {to_focus_cb, 0, 0, LV_KEY_UP, 0, none},
        {to_focus_cb, 0, 0, LV_KEY_DOWN, 2, none},
        {to_focus_cb, 0, 0, LV_KEY_RIGHT, 1, LV_KEY_RIGHT},
        {to_focus_cb, 0, 0, LV_KEY_LEFT, 1, LV_KEY_LEFT},
        // clicked: RIGHT/LEFT move, UP/DOWN go on
        {to_focus_cb, 1, 0, LV_KEY_UP, 1, LV_KEY_UP},
        {to_focus_cb, 1, 0, LV_KEY_DOWN, 1, LV_KEY_DOWN},
        {to_focus_cb, 1, 0, LV_KEY_RIGHT, 2, none},
        {to_focus_cb, 1, 0, LV_KEY_LEFT, 0, none},
        // always passed on
        {to_focus_cb, 0, 0, LV_KEY_ENTER, 1, LV_KEY_ENTER},
        {to_focus_cb, 1, 0, EVDEV_KEY_POWER, 1, EVDEV_KEY_POWER},
        {to_focus_cb, 0, 0, EVDEV_KEY_MENU, 1, EVDEV_KEY_MENU},
        {to_focus_cb, 1, 0, EVDEV_KEY_POWER_LONG, 1, EVDEV_KEY_POWER_LONG},
        {to_focus_cb, 0, 0, EVDEV_KEY_UP_LONG, 1, EVDEV_KEY_UP_LONG},
        {to_focus_cb, 0, 0, EVDEV_KEY_MENU_LONG, 1, EVDEV_KEY_MENU_LONG},
        // held DOWN, LEFT and RIGHT are dropped
        {to_focus_cb, 0, 0, EVDEV_KEY_DOWN_LONG, 1, none},
        {to_focus_cb, 1, 0, EVDEV_KEY_LEFT_LONG, 1, none},
        {to_focus_cb, 0, 0, EVDEV_KEY_RIGHT_LONG, 1, none},
        {to_focus_cb, 0, 0, EVDEV_KEY_HOME, 1, none},
        // m_key_to_focus_Q(up-down type, enter type)
        {to_focus_q_cb, 0, 0, LV_KEY_UP, 1, LV_KEY_UP},
        {to_focus_q_cb, 0, 0, LV_KEY_ENTER, 1, LV_KEY_ENTER},
        {to_focus_q_cb, 0, 0, LV_KEY_DOWN, 0, none},
        {to_focus_q_cb, 0, 0, LV_KEY_RIGHT, 2, none},
        {to_focus_q_cb, 1, 0, LV_KEY_DOWN, 1, LV_KEY_DOWN},
        {to_focus_q_cb, 1, 0, LV_KEY_RIGHT, 1, LV_KEY_RIGHT},
        {to_focus_q_cb, 0, 0, LV_KEY_LEFT, 2, none},
        {to_focus_q_cb, 0, 1, LV_KEY_LEFT, 1, LV_KEY_LEFT},
        {to_focus_q_cb, 0, 0, EVDEV_KEY_MENU_LONG, 1, EVDEV_KEY_MENU_LONG},
        {to_focus_q_cb, 0, 0, EVDEV_KEY_DOWN_LONG, 1, none},
    };
    for (const translate_case &c : cases) {
        // A new rig per row puts focus back on the middle object and empties the record of
        // received keys.
        focus_rig rig;
        rig_group = rig.group;
        flag_a = c.a;
        flag_b = c.b;
        lv_obj_add_event_cb(rig.source, c.cb, LV_EVENT_ALL, nullptr);
        // Nothing is checked right here: a move or a key caused by this event would show in the
        // expectations after the real key.
        lv_event_send(rig.source, LV_EVENT_FOCUSED, nullptr); // not a key: nothing happens
        uint32_t k = c.key;
        lv_event_send(rig.source, LV_EVENT_KEY, &k);
        SCOPED_TRACE(testing::Message() << (c.cb == to_focus_cb ? "m_key_to_focus " : "m_key_to_focus_Q ") << c.a
                                        << "," << c.b << " key " << c.key);
        EXPECT_EQ(rig.focused(), c.focused);
        if (c.sent == none) {
            EXPECT_TRUE(rig.rec.got.empty());
        } else {
            // Stops the test here when the count is wrong, because the next line reads the first
            // entry.
            ASSERT_EQ(rig.rec.got.size(), 1u);
            // Index 1 is the object that had focus: a key that is passed on goes to it, not to the
            // source that received the event.
            EXPECT_EQ(rig.rec.got[0], std::make_pair(1, (uint32_t)c.sent));
        }
    }
}

TEST_F(Widgets, GroupFocusMoveStepsBothWays)
{
    struct move_case {
        int n;
        int focused;
    };
    // Focus starts on 1 in a ring of three. A step of 2 gives 1 + 2 = 3, which wraps to 0; a step
    // of -4 gives 1 - 4 = -3, which is a full turn back and also ends on 0.
    for (move_case c : {move_case{0, 1}, move_case{1, 2}, move_case{2, 0}, move_case{-1, 0}, move_case{-4, 0}}) {
        focus_rig rig;
        m_group_focus_move(rig.group, c.n);
        EXPECT_EQ(rig.focused(), c.focused) << "n " << c.n;
    }
    m_group_focus_move(nullptr, 3); // no group: nothing
}

TEST_F(Widgets, ImageColourKinds)
{
    struct kind_case {
        int kind;
        uint32_t color;
    };
    // Kinds 1, 2, 4 and 5 have colours of their own; 0, 3 and 6 share one with the out-of-range
    // -1.
    const kind_case cases[] = {{0, 0xC6CE4E}, {1, 0xD4DBE1}, {2, 0x23242B}, {3, 0xC6CE4E},
                               {4, 0xFFFFFF}, {5, 0xFF0000}, {6, 0xC6CE4E}, {-1, 0xC6CE4E}};
    for (const kind_case &c : cases) {
        lv_obj_t *img = lv_img_create(lv_scr_act());
        set_image_color_kind(img, c.kind);
        EXPECT_EQ(lv_obj_get_style_img_recolor(img, 0).full, lv_color_hex(c.color).full) << "kind " << c.kind;
        EXPECT_EQ(lv_obj_get_style_img_recolor_opa(img, 0), 255);
        lv_obj_del(img);
    }
    // Null objects must be ignored; getting past these two calls is the whole check.
    set_image_color_kind(nullptr, 2);
    set_lvgl_image_color(nullptr, 0xFFFFFF);
}

lv_coord_t x_now(lv_obj_t *o)
{
    // lv_obj_set_x only stores a style value, and lv_obj_get_x reads the laid-out position, so
    // without this update the old position would be returned.
    lv_obj_update_layout(o);
    return lv_obj_get_x(o);
}

TEST_F(Widgets, MoveXTakesOneMillisecondPerPixelAndNoMoveEndsAtOnce)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act());
    lv_obj_set_x(o, 100);
    anim_move_x(o, 100, 100);
    EXPECT_EQ(x_now(o), 100);
    EXPECT_EQ(lv_anim_count_running(), 0) << "nothing left running";

    // 200 pixels take 200 ms. After 100 ms the object must be strictly between the ends, which
    // holds for a linear or an eased path; the further 160 ms bring the total to 260, past the end
    // with some slack.
    anim_move_x(o, 100, 300);
    run_ms(100);
    lv_coord_t mid = x_now(o);
    EXPECT_GT(mid, 100);
    EXPECT_LT(mid, 300);
    run_ms(160);
    EXPECT_EQ(x_now(o), 300);
    EXPECT_EQ(lv_anim_count_running(), 0);

    // Backwards is a difference below zero: it lands at once, and stops a move under way.
    anim_move_x(o, 300, 400);
    // The difference is 20 - 250 = -230. The move before it would have needed 100 ms to reach 400,
    // so if it were still alive the 200 ms below would pull the object away from 20.
    anim_move_x(o, 250, 20);
    EXPECT_EQ(x_now(o), 20);
    run_ms(200);
    EXPECT_EQ(x_now(o), 20);
}

TEST_F(Widgets, BoxStylersSizeAndColourTheObject)
{
    lv_obj_t *a = lv_obj_create(lv_scr_act());
    // Padding is set beforehand on both boxes because the two stylers differ: box_create_at clears
    // it and turns scrolling off, while box_style_align keeps both as they were.
    lv_obj_set_style_pad_all(a, 9, 0);
    box_create_at(a, 0x020D10, 50, 40, 12, 34);
    lv_obj_update_layout(a);
    EXPECT_EQ(lv_obj_get_x(a), 12);
    EXPECT_EQ(lv_obj_get_y(a), 34);
    EXPECT_EQ(lv_obj_get_width(a), 50);
    EXPECT_EQ(lv_obj_get_style_pad_top(a, 0), 0);
    EXPECT_EQ(lv_obj_get_style_border_width(a, 0), 0);
    EXPECT_EQ(lv_obj_get_style_bg_color(a, 0).full, lv_color_hex(0x020D10).full);
    EXPECT_FALSE(lv_obj_has_flag(a, LV_OBJ_FLAG_SCROLLABLE));

    lv_obj_t *b = lv_obj_create(lv_scr_act());
    lv_obj_set_style_pad_all(b, 9, 0);
    box_style_align(b, 0xFF0000, 60, 20, LV_ALIGN_CENTER, 0, 0);
    EXPECT_EQ(lv_obj_get_style_pad_top(b, 0), 9) << "padding left alone";
    EXPECT_TRUE(lv_obj_has_flag(b, LV_OBJ_FLAG_SCROLLABLE));
    lv_obj_update_layout(b);
    // Centred on the 640 pixel wide screen: (640 - 60) / 2 = 290.
    EXPECT_EQ(lv_obj_get_x(b), (kW - 60) / 2);

    lv_obj_t *f = lv_obj_create(lv_scr_act());
    frame_style_align(f, 0x000000, 4, 0xC6CE4E, 100, 50, LV_ALIGN_TOP_MID, 0, 10);
    EXPECT_EQ(lv_obj_get_style_border_width(f, 0), 4);
    // The frame has its width from the start but is fully transparent; a focus handler such as
    // m_set_obj_state_border later shows it by raising the opacity to 255.
    EXPECT_EQ(lv_obj_get_style_border_opa(f, 0), 0);

    lv_obj_t *l = lv_label_create(lv_scr_act());
    // Some text has to be there first, to show that the styler empties the label.
    lv_label_set_text(l, "old");
    label_init_style(l, 100, 0x00E3E3, 0, LV_FONT_DEFAULT, LV_ALIGN_CENTER, 0, 0);
    EXPECT_STREQ(lv_label_get_text(l), "");
    EXPECT_EQ(lv_obj_get_style_bg_opa(l, 0), 100);
    EXPECT_EQ(text_color(l), lv_color_hex(0x00E3E3).full);
    l = lv_label_create(lv_scr_act());
    label_init_style_pos(l, 50, 0xFFFFFF, 0, LV_FONT_DEFAULT, 0, 7, 8);
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_x(l), 7);
    EXPECT_EQ(lv_obj_get_y(l), 8);
    EXPECT_EQ(lv_obj_get_style_bg_color(l, 0).full, lv_color_black().full);

    obj_show(l, 0);
    EXPECT_TRUE(lv_obj_has_flag(l, LV_OBJ_FLAG_HIDDEN));
    obj_show(l, 1);
    EXPECT_FALSE(lv_obj_has_flag(l, LV_OBJ_FLAG_HIDDEN));
    obj_show(nullptr, 1);
}

TEST_F(Widgets, LabelStylesStayTheirOwnObjects)
{
    lv_obj_t *first = lv_label_create(lv_scr_act());
    lv_obj_t *second = lv_label_create(lv_scr_act());
    label_add_main_style(first, 0x111111, 0x222222, LV_FONT_DEFAULT);
    label_add_selected_style(first, 0x333333, 0x444444, LV_FONT_DEFAULT);
    // The second label is styled only after the first is complete: if the helpers kept one shared
    // style, these colours would now appear on the first label too.
    label_add_main_style(second, 0xAAAAAA, 0xBBBBBB, LV_FONT_DEFAULT);
    label_add_selected_style(second, 0xCCCCCC, 0xDDDDDD, LV_FONT_DEFAULT);
    EXPECT_EQ(lv_obj_get_style_bg_color(first, LV_PART_MAIN).full, lv_color_hex(0x111111).full)
        << "a later call restyled an earlier object";
    EXPECT_EQ(lv_obj_get_style_text_color(first, LV_PART_MAIN).full, lv_color_hex(0x222222).full);
    EXPECT_EQ(lv_obj_get_style_text_color(first, LV_PART_SELECTED).full, lv_color_hex(0x444444).full);
    EXPECT_EQ(lv_obj_get_style_text_color(second, LV_PART_MAIN).full, lv_color_hex(0xBBBBBB).full);
    EXPECT_EQ(lv_obj_get_style_text_align(first, LV_PART_MAIN), LV_TEXT_ALIGN_CENTER);

    // The selector ties the dim style to the pressed state, so the text keeps its main colour
    // until the state is added below.
    label_add_dim_style(second, LV_PART_MAIN | LV_STATE_PRESSED);
    EXPECT_EQ(lv_obj_get_style_text_color(second, LV_PART_MAIN).full, lv_color_hex(0xBBBBBB).full);
    lv_obj_add_state(second, LV_STATE_PRESSED);
    EXPECT_EQ(lv_obj_get_style_text_color(second, LV_PART_MAIN).full, lv_color_black().full);
    EXPECT_EQ(lv_obj_get_style_text_color(first, LV_PART_MAIN).full, lv_color_hex(0x222222).full);

    // Deleting one object leaves the other's look whole (no style reset under it).
    lv_obj_del(second);
    // Styling a new label after the deletion gives the helper a chance to reuse the deleted
    // label's style storage; the first label's colour must not change with it.
    label_add_main_style(lv_label_create(lv_scr_act()), 0x555555, 0x666666, LV_FONT_DEFAULT);
    EXPECT_EQ(lv_obj_get_style_bg_color(first, LV_PART_MAIN).full, lv_color_hex(0x111111).full);
}

TEST_F(Widgets, CompositeBuildersMakeTheirPanels)
{
    lv_obj_t *panel = option_panel_create(lv_scr_act(), 300, 140, LV_ALIGN_CENTER, 0, 0);
    // The checks below go down into the panel's children, so a null panel has to end the test
    // here.
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(lv_obj_get_style_bg_color(panel, 0).full, lv_color_hex(UI_COLOR_PANEL).full);
    EXPECT_EQ(lv_obj_get_style_bg_opa(panel, 0), 255);
    lv_obj_t *btn = lv_obj_get_child(panel, 0);
    ASSERT_TRUE(lv_obj_check_type(btn, &lv_imgbtn_class));
    lv_obj_update_layout(panel);
    EXPECT_EQ(lv_obj_get_width(btn), 300);
    lv_obj_t *inner = lv_obj_get_child(btn, 0);
    EXPECT_EQ(lv_obj_get_height(inner), 100);
    lv_obj_t *label = lv_obj_get_child(inner, 0);
    EXPECT_STREQ(lv_label_get_text(label), "");
    EXPECT_EQ(text_color(label), lv_color_hex(UI_COLOR_OPTION_TEXT).full);

    // An opaque mid-grey picture, so the white expected below can only come from the recolour
    // style and not from the picture's own pixels.
    test_picture icon(40, 30, 0xff808080);
    lv_obj_t *box = icon_text_box_create("Wi-Fi", lv_scr_act(), &icon.dsc, 240, 60, 10, 10);
    ASSERT_NE(box, nullptr);
    lv_obj_update_layout(box);
    lv_obj_t *icon_cell = lv_obj_get_child(box, 0);
    lv_obj_t *text_cell = lv_obj_get_child(box, 1);
    EXPECT_EQ(lv_obj_get_width(icon_cell), 40);
    // The two cells share out the box's full width: 40 + 200 = 240.
    EXPECT_EQ(lv_obj_get_width(text_cell), 200);
    EXPECT_EQ(lv_obj_get_style_img_recolor(lv_obj_get_child(icon_cell, 0), 0).full, lv_color_white().full);
    EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(text_cell, 0)), "Wi-Fi");
}

} // namespace
