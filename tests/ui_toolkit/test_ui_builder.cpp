// Builders: sizes from the pictures, the invisible frame border, no label without a parent, the
// spinbox's range, and the common key navigation in its five layouts.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "hal/evdev.h"
#include "toolkit_fixture.h"
#include "toolkit_standins.h"
#include "ui/common.h"
#include "ui/ui_builder.h"

namespace {

// Builds widgets through the UI helper functions on LVGL's active screen, then reads back their
// size, position, styles, state and group, and for the switch and the dialog answers the rendered
// pixels as well. Events are either sent straight to a widget or go through a focus_rig, whose
// source object hands its keys to ui_group_key_nav. The callbacks report through, or take their
// settings from, variables at namespace level, so a test has to set those before it sends the
// event. Sizes and positions are read after a layout update, and pixels after a render, because
// LVGL does both lazily.
class Builders : public ToolkitTest {};

// LVGL only marks an object dirty when its size changes. Without the forced layout the getter
// would return the coordinates from the last layout pass.
lv_coord_t w_of(lv_obj_t *o)
{
    lv_obj_update_layout(o);
    return lv_obj_get_width(o);
}
lv_coord_t h_of(lv_obj_t *o)
{
    lv_obj_update_layout(o);
    return lv_obj_get_height(o);
}

TEST_F(Builders, ImagesAndImageButtonsTakeTheSizeOfTheirPicture)
{
    // The size wanted from both widgets, which is also the size of the released picture.
    struct size_case {
        int w, h;
    };
    for (size_case c : {size_case{30, 20}, size_case{254, 91}, size_case{1, 1}, size_case{2047, 7}}) {
        // The pressed picture is 5 x 5, a size no case uses, so a button that took its size from
        // the wrong picture fails in each pass.
        test_picture released(c.w, c.h, 0xffffffff), pressed(5, 5, 0xff000000);
        lv_obj_t *img = ui_img_create(lv_scr_act(), &released.dsc, LV_ALIGN_CENTER, 0, 0);
        lv_obj_t *btn = ui_imgbtn_create(lv_scr_act(), LV_ALIGN_CENTER, 0, 0, &released.dsc, &pressed.dsc, nullptr,
                                         nullptr, nullptr);
        EXPECT_EQ(w_of(img), c.w);
        EXPECT_EQ(h_of(img), c.h);
        EXPECT_EQ(w_of(btn), c.w) << "the released picture sets the button's size";
        EXPECT_EQ(h_of(btn), c.h);
        EXPECT_EQ(lv_imgbtn_get_src_middle(btn, LV_IMGBTN_STATE_RELEASED), &released.dsc);
        EXPECT_EQ(lv_imgbtn_get_src_middle(btn, LV_IMGBTN_STATE_PRESSED), &pressed.dsc);
        // Both widgets point at pictures that end with this pass of the loop, so they have to be
        // deleted before the closing brace.
        lv_obj_del(img);
        lv_obj_del(btn);
    }
    // A picture that did not load leaves an empty object, not a crash.
    lv_obj_t *img = ui_img_create(lv_scr_act(), nullptr, LV_ALIGN_CENTER, 0, 0);
    // With null for both pictures there is no size to take over, so the width has to come out as
    // 0.
    lv_obj_t *btn = ui_imgbtn_create(lv_scr_act(), LV_ALIGN_CENTER, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(w_of(img), 0);
    EXPECT_EQ(w_of(btn), 0);
}

// Sums of user data, not call counts: slot 0 for keys, 1 for focus gained, 2 for focus lost.
// Widgets with different user data can be told apart in one sum.
int cb_calls[3];
// Adds the widget's user data to the slot of the event. Other event codes match no branch and
// leave the sums alone.
void count_cb(lv_event_t *e)
{
    int code = lv_event_get_code(e);
    if (code == LV_EVENT_KEY)
        cb_calls[0] += (int)(intptr_t)lv_event_get_user_data(e);
    if (code == LV_EVENT_FOCUSED)
        cb_calls[1] += (int)(intptr_t)lv_event_get_user_data(e);
    if (code == LV_EVENT_DEFOCUSED)
        cb_calls[2] += (int)(intptr_t)lv_event_get_user_data(e);
}

TEST_F(Builders, FrameAndImageButtonGetKeyAndFocusEventsWithTheirUserData)
{
    // The frame gets 7 as its user data and the button below gets 100, so a sum of 107 can only
    // mean one event from each.
    lv_obj_t *frame =
        ui_frame_create(lv_scr_act(), 120, 60, 0x020D10, 3, 0xC6CE4E, LV_ALIGN_TOP_LEFT, 10, 20, count_cb, (void *)7);
    EXPECT_EQ(lv_obj_get_style_border_opa(frame, LV_PART_MAIN), LV_OPA_TRANSP) << "invisible until focused";
    EXPECT_EQ(lv_obj_get_style_border_width(frame, LV_PART_MAIN), 3);
    EXPECT_EQ(lv_obj_get_style_border_color(frame, LV_PART_MAIN).full, lv_color_hex(0xC6CE4E).full);
    EXPECT_EQ(lv_obj_get_style_bg_color(frame, LV_PART_MAIN).full, lv_color_hex(0x020D10).full);
    EXPECT_EQ(lv_obj_get_style_pad_left(frame, LV_PART_MAIN), 0);
    EXPECT_EQ(lv_obj_get_style_radius(frame, LV_PART_MAIN), 0);
    EXPECT_FALSE(lv_obj_has_flag(frame, LV_OBJ_FLAG_SCROLLABLE));
    lv_obj_update_layout(frame);
    EXPECT_EQ(lv_obj_get_x(frame), 10);
    EXPECT_EQ(lv_obj_get_y(frame), 20);
    EXPECT_EQ(lv_obj_get_width(frame), 120);

    test_picture pic(10, 10);
    // The button joins on creation and the frame is added after it. LVGL focuses the first object
    // of an empty group, so the button holds the focus when the counting starts.
    lv_group_t *g = lv_group_create();
    lv_obj_t *btn = ui_imgbtn_create(lv_scr_act(), LV_ALIGN_CENTER, 0, 0, &pic.dsc, &pic.dsc, count_cb, (void *)100, g);
    EXPECT_EQ(lv_obj_get_group(btn), g) << "joins the group it is given";
    lv_group_add_obj(g, frame);
    // Joining a group can already send focus events, so the sums start from zero here, after both
    // widgets are members.
    cb_calls[0] = cb_calls[1] = cb_calls[2] = 0;
    lv_group_focus_next(g); // button -> frame
    // A key event carries a pointer to the key, not the key itself. lv_event_send runs the
    // callbacks before it returns, so a local variable lives long enough.
    uint32_t key = LV_KEY_UP;
    lv_event_send(frame, LV_EVENT_KEY, &key);
    lv_event_send(btn, LV_EVENT_KEY, &key);
    // 7 from the frame plus 100 from the button. The focus sums stay apart: the frame gained the
    // focus (7) and the button lost it (100).
    EXPECT_EQ(cb_calls[0], 107);
    EXPECT_EQ(cb_calls[1], 7);
    EXPECT_EQ(cb_calls[2], 100);
    // Deleting a group sends a last defocus event to its focused object, so this has to come after
    // the sums are checked.
    lv_group_del(g);
}

TEST_F(Builders, PlainObjectTakesOneColourAndOpacityForBackgroundBorderAndOutline)
{
    // After the 200 x 100 size come the colour, opacity 153, padding 7 and radius 5, then the
    // alignment with its offsets 4 and -6.
    lv_obj_t *o = ui_obj_create(lv_scr_act(), 200, 100, 0x00E3E3, 153, 7, 5, LV_ALIGN_BOTTOM_LEFT, 4, -6);
    lv_color_t c = lv_color_hex(0x00E3E3);
    EXPECT_EQ(lv_obj_get_style_bg_color(o, 0).full, c.full);
    EXPECT_EQ(lv_obj_get_style_border_color(o, 0).full, c.full);
    EXPECT_EQ(lv_obj_get_style_outline_color(o, 0).full, c.full);
    EXPECT_EQ(lv_obj_get_style_bg_opa(o, 0), 153);
    EXPECT_EQ(lv_obj_get_style_border_opa(o, 0), 153);
    EXPECT_EQ(lv_obj_get_style_outline_opa(o, 0), 153);
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 5);
    for (lv_coord_t pad : {lv_obj_get_style_pad_top(o, 0), lv_obj_get_style_pad_bottom(o, 0),
                           lv_obj_get_style_pad_left(o, 0), lv_obj_get_style_pad_right(o, 0)})
        EXPECT_EQ(pad, 7);
    EXPECT_FALSE(lv_obj_has_flag(o, LV_OBJ_FLAG_SCROLLABLE));
    lv_obj_update_layout(o);
    EXPECT_EQ(lv_obj_get_x(o), 4);
    // The object is aligned by its bottom edge, so the negative offset lifts it: its top is the
    // screen height less its own 100 less 6.
    EXPECT_EQ(lv_obj_get_y(o), kH - 100 - 6);
}

// The switch styles every part itself: without a theme an unstyled one draws nothing at all.
TEST_F(Builders, SwitchShowsItsTrackAndKnobInBothStates)
{
    // At 90 x 40 in the top left corner a round knob is 40 wide. Its centre is at x = 20 when off
    // and x = 70 when on, which are the two points sampled below.
    lv_obj_t *sw = ui_switch_create(lv_scr_act(), 90, 40, 0x444444, 0xC6CE4E);
    ASSERT_TRUE(sw);
    lv_obj_align(sw, LV_ALIGN_TOP_LEFT, 0, 0);
    EXPECT_FALSE(lv_obj_has_state(sw, LV_STATE_CHECKED));
    struct state_case {
        bool checked;
        uint32_t left, right; // the middle of the knob's end and of the other end
    };
    // The off case has to come first: the loop adds the checked state to the same switch and never
    // takes it away. Off shows the white knob on the left and the grey track on the right, on
    // shows the filled colour on the left and the knob on the right.
    for (state_case c : {state_case{false, 0xFFFFFFFF, 0xFF444444}, state_case{true, 0xFFC6CE4E, 0xFFFFFFFF}}) {
        if (c.checked)
            lv_obj_add_state(sw, LV_STATE_CHECKED);
        disp->render();
        EXPECT_EQ(disp->at(20, 20), c.left) << "checked " << c.checked;
        EXPECT_EQ(disp->at(70, 20), c.right) << "checked " << c.checked;
    }
}

TEST_F(Builders, LabelWithoutParentBuildsNothing)
{
    // A null parent must not fall back to another place: neither the tree nor the top layer may
    // gain an object.
    int before = tree_size();
    EXPECT_EQ(ui_label_create(nullptr, LV_FONT_DEFAULT, 0xFFFFFF, LV_TEXT_ALIGN_CENTER, 255, LV_ALIGN_CENTER, 0, 0),
              nullptr);
    EXPECT_EQ(tree_size(), before);
    EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), 0u);

    lv_obj_t *l =
        ui_label_create(lv_scr_act(), LV_FONT_DEFAULT, 0x23242B, LV_TEXT_ALIGN_RIGHT, 128, LV_ALIGN_CENTER, 0, 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(lv_obj_get_style_text_color(l, 0).full, lv_color_hex(0x23242B).full);
    EXPECT_EQ(lv_obj_get_style_text_opa(l, 0), 128);
    EXPECT_EQ(lv_obj_get_style_text_align(l, 0), LV_TEXT_ALIGN_RIGHT);
}

TEST_F(Builders, SpinboxStaysWithinZeroTo999WithoutRollingOver)
{
    test_picture right(12, 20), left(12, 20);
    // The builder takes its arrow pictures from these two globals. They point at locals of this
    // test and are cleared at its end, so that a later spinbox does not use pictures that are
    // gone.
    ui_spinbox_arrow_right = &right.dsc;
    ui_spinbox_arrow_left = &left.dsc;
    lv_obj_t *parent = lv_obj_create(lv_scr_act());
    lv_obj_set_size(parent, 300, 80);
    struct spin_case {
        // The value handed to the builder, which may lie outside the range.
        int32_t start;
        // The key sent after creation, or 0 for none, so that only the clamping of the start value
        // is tested.
        uint32_t key;
        int32_t want;
    };
    // Start values are clamped (1500 becomes 999, -7 becomes 0). A step at a limit stays there:
    // 999 with UP is still 999, where rolling over would give 0.
    const spin_case cases[] = {
        {500, 0, 500},      {1500, 0, 999},         {-7, 0, 0},           {999, LV_KEY_UP, 999},
        {0, LV_KEY_DOWN, 0}, {998, LV_KEY_UP, 999}, {1, LV_KEY_DOWN, 0},
    };
    for (const spin_case &c : cases) {
        lv_obj_t *sb = ui_spinbox_create(parent, 200, 60, LV_FONT_DEFAULT, 0xFFFFFF, c.start);
        ASSERT_NE(sb, nullptr);
        if (c.key)
            lv_event_send(sb, LV_EVENT_KEY, (void *)&c.key);
        EXPECT_EQ(lv_spinbox_get_value(sb), c.want) << "from " << c.start << " key " << c.key;
        EXPECT_FALSE(lv_spinbox_get_rollover(sb));
        // The builder returns the spinbox itself, but puts it in a box of its own together with
        // the arrows. The width of 200 belongs to that box, while the spinbox inside measures 75 x
        // 40.
        lv_obj_t *box = lv_obj_get_parent(sb);
        EXPECT_EQ(lv_obj_get_parent(box), parent);
        EXPECT_EQ(lv_obj_get_child_cnt(box), 3u) << "spinbox and two arrows";
        EXPECT_EQ(w_of(sb), 75);
        EXPECT_EQ(h_of(sb), 40);
        EXPECT_EQ(w_of(box), 200);
        // The box owns the spinbox and both arrows, so deleting it clears the whole set before the
        // next case.
        lv_obj_del(box);
    }
    ui_spinbox_arrow_right = ui_spinbox_arrow_left = nullptr;
}

TEST_F(Builders, HiddenFlagDeleteSafeAndRadioPair)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act());
    // The second argument works the other way round from the function's name: 0 hides the object
    // and a value other than 0 shows it.
    ui_obj_set_hidden(o, 0);
    EXPECT_TRUE(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN));
    ui_obj_set_hidden(o, 5);
    EXPECT_FALSE(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN));
    ui_obj_set_hidden(nullptr, 1); // ignored

    lv_obj_t *a = lv_obj_create(lv_scr_act()), *b = lv_obj_create(lv_scr_act());
    // The number picks the checked one: 0 for the first object, 1 for the second. The second call
    // shows that the earlier choice is also unchecked.
    ui_radio_pair_set(a, b, 1);
    EXPECT_FALSE(lv_obj_has_state(a, LV_STATE_CHECKED));
    EXPECT_TRUE(lv_obj_has_state(b, LV_STATE_CHECKED));
    ui_radio_pair_set(a, b, 0);
    EXPECT_TRUE(lv_obj_has_state(a, LV_STATE_CHECKED));
    EXPECT_FALSE(lv_obj_has_state(b, LV_STATE_CHECKED));

    // The function clears the pointer it is given, so a copy is passed and o keeps the old
    // address. lv_obj_is_valid only looks that address up in the tree and does not read the
    // deleted object.
    lv_obj_t *held = o;
    ui_obj_del_safe(&held);
    EXPECT_EQ(held, nullptr);
    EXPECT_FALSE(lv_obj_is_valid(o));
    ui_obj_del_safe(&held); // empty: nothing happens
    ui_obj_del_safe(nullptr);
}

TEST_F(Builders, CheckboxPairStacksTwoCheckboxesForTheRadioSwitch)
{
    ui_checkbox_pair pair{};
    // The last three numbers are x, y and the distance from the top of one checkbox to the top of
    // the next, so the second one lands at y = 30 + 50 = 80.
    ui_checkbox_pair_create(&pair, lv_scr_act(), "On", "Off", LV_FONT_DEFAULT, 0xDDDDDD, LV_ALIGN_TOP_LEFT, 20, 30, 50);
    ASSERT_TRUE(pair.first && pair.second);
    EXPECT_STREQ(lv_checkbox_get_text(pair.first), "On");
    EXPECT_STREQ(lv_checkbox_get_text(pair.second), "Off");
    EXPECT_EQ(lv_obj_get_style_text_color(pair.second, 0).full, lv_color_hex(0xDDDDDD).full);
    lv_obj_update_layout(pair.second);
    EXPECT_EQ(lv_obj_get_x(pair.first), 20);
    EXPECT_EQ(lv_obj_get_y(pair.first), 30);
    EXPECT_EQ(lv_obj_get_y(pair.second), 80);
    ui_radio_pair_set(pair.first, pair.second, 1);
    EXPECT_TRUE(lv_obj_has_state(pair.second, LV_STATE_CHECKED));
    EXPECT_FALSE(lv_obj_has_state(pair.first, LV_STATE_CHECKED));
}

// Expected outcome of one key: the focused index afterwards, and the key the focused object got
// (-1: none).
struct nav_case {
    int mode;
    uint32_t key;
    int focused;
    // Wider than a key, so that -1 for "nothing received" differs from every 32-bit key, including
    // key 0, which some layouts really deliver.
    int64_t sent;
};

// The layout and group for nav_cb. They are read when the key arrives, so they must be set before
// rig.key().
int nav_mode;
lv_group_t *nav_group;
void nav_cb(lv_event_t *e)
{
    ui_group_key_nav(e, nav_group, nav_mode);
}

TEST_F(Builders, GroupKeyNavMovesOrForwardsByLayout)
{
    constexpr int64_t none = -1;
    // The rig starts with the middle one of its three objects focused, index 1. Index 0 afterwards
    // means the focus moved back, 2 that it moved on, 1 that it stayed. A key that moves the focus
    // is not delivered as well, so those rows expect none.
    const nav_case cases[] = {
        // vertical list
        {0, LV_KEY_UP, 0, none}, {0, LV_KEY_DOWN, 2, none}, {0, LV_KEY_RIGHT, 1, LV_KEY_RIGHT},
        {0, LV_KEY_LEFT, 1, LV_KEY_LEFT},
        // horizontal row
        {1, LV_KEY_UP, 1, LV_KEY_UP}, {1, LV_KEY_DOWN, 1, LV_KEY_DOWN}, {1, LV_KEY_RIGHT, 2, none},
        {1, LV_KEY_LEFT, 0, none},
        // pass-through
        {2, LV_KEY_UP, 1, LV_KEY_UP}, {2, LV_KEY_DOWN, 1, LV_KEY_DOWN}, {2, LV_KEY_RIGHT, 1, LV_KEY_RIGHT},
        {2, LV_KEY_LEFT, 1, LV_KEY_LEFT},
        // vertical, sideways keys dead: they arrive as key 0
        {3, LV_KEY_UP, 0, none}, {3, LV_KEY_DOWN, 2, none}, {3, LV_KEY_RIGHT, 1, 0}, {3, LV_KEY_LEFT, 1, 0},
        // horizontal, vertical keys dead
        {4, LV_KEY_UP, 1, 0}, {4, LV_KEY_DOWN, 1, 0}, {4, LV_KEY_RIGHT, 2, none}, {4, LV_KEY_LEFT, 0, none},
        // unknown layout: arrows do nothing, the rest still goes on
        {9, LV_KEY_UP, 1, none}, {9, LV_KEY_RIGHT, 1, none}, {-1, LV_KEY_LEFT, 1, none},
        {9, EVDEV_KEY_MENU, 1, EVDEV_KEY_MENU},
        // keys every layout passes on, held ones included
        {0, EVDEV_KEY_POWER, 1, EVDEV_KEY_POWER}, {1, EVDEV_KEY_MENU, 1, EVDEV_KEY_MENU},
        {2, EVDEV_KEY_POWER_LONG, 1, EVDEV_KEY_POWER_LONG}, {3, EVDEV_KEY_UP_LONG, 1, EVDEV_KEY_UP_LONG},
        {4, EVDEV_KEY_DOWN_LONG, 1, EVDEV_KEY_DOWN_LONG}, {0, EVDEV_KEY_LEFT_LONG, 1, EVDEV_KEY_LEFT_LONG},
        {1, EVDEV_KEY_RIGHT_LONG, 1, EVDEV_KEY_RIGHT_LONG}, {0, EVDEV_KEY_MENU_LONG, 1, EVDEV_KEY_MENU_LONG},
        // keys the table does not list are dropped
        {0, LV_KEY_ENTER, 1, none}, {2, EVDEV_KEY_HOME, 1, none}, {1, 42, 1, none},
    };
    for (const nav_case &c : cases) {
        // A fresh rig for each case puts the focus back on index 1 and empties the record, so the
        // cases do not depend on their order.
        focus_rig rig;
        nav_mode = c.mode;
        nav_group = rig.group;
        lv_obj_add_event_cb(rig.source, nav_cb, LV_EVENT_KEY, nullptr);
        rig.key(c.key);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " key " << c.key);
        EXPECT_EQ(rig.focused(), c.focused);
        if (c.sent == none) {
            EXPECT_TRUE(rig.rec.got.empty());
        } else {
            // Exactly one delivery, and the size has to be asserted before got[0] is read. For
            // example, mode 3 with RIGHT must record the pair (1, 0): object 1 received key 0.
            ASSERT_EQ(rig.rec.got.size(), 1u);
            EXPECT_EQ(rig.rec.got[0], std::make_pair(1, (uint32_t)c.sent)) << "the object focused before the key";
        }
    }
}

TEST_F(Builders, GroupKeyNavWrapsAsItsGroupDoes)
{
    focus_rig rig;
    nav_group = rig.group;
    nav_mode = 1;
    lv_obj_add_event_cb(rig.source, nav_cb, LV_EVENT_KEY, nullptr);
    // From index 1 the first RIGHT goes to 2, the last object, and the second wraps round to 0.
    rig.key(LV_KEY_RIGHT);
    rig.key(LV_KEY_RIGHT);
    EXPECT_EQ(rig.focused(), 0) << "groups wrap by default";
    lv_group_set_wrap(rig.group, false);
    // With wrapping off the first object is the end of the row, so LEFT has to leave the focus at
    // 0.
    rig.key(LV_KEY_LEFT);
    EXPECT_EQ(rig.focused(), 0);
}

} // namespace

namespace {

TEST_F(Builders, RollerDropDownAndListTakeTheirLook)
{
    lv_obj_t *roller = ui_roller_create(lv_scr_act(), "5\n10\n20\n30", 120, 150, 0x020D10, LV_FONT_DEFAULT, 0xDDDDDD,
                                        LV_ALIGN_CENTER, 0, 0, 2);
    ASSERT_NE(roller, nullptr);
    // An infinite roller repeats its rows, so the index is taken modulo the four options. Index 2
    // is the third one, "20".
    EXPECT_EQ(lv_roller_get_selected(roller) % 4, 2);
    char sel[8];
    lv_roller_get_selected_str(roller, sel, sizeof(sel));
    EXPECT_STREQ(sel, "20");
    uint32_t down = LV_KEY_DOWN;
    // The first DOWN goes from "20" to "30", the last row, and the second passes the end and
    // arrives at "5".
    lv_event_send(roller, LV_EVENT_KEY, &down);
    lv_event_send(roller, LV_EVENT_KEY, &down);
    lv_roller_get_selected_str(roller, sel, sizeof(sel));
    EXPECT_STREQ(sel, "5") << "infinite: past the last row comes the first";
    EXPECT_EQ(lv_obj_get_style_text_line_space(roller, 0), 10);
    EXPECT_EQ(lv_obj_get_style_radius(roller, 0), 0);
    EXPECT_EQ(lv_obj_get_style_border_color(roller, 0).full, lv_color_hex(0x020D10).full);

    lv_obj_t *dd = ui_dropdown_create(lv_scr_act(), "a\nb", 100, 40, 1, 2, 3, LV_ALIGN_TOP_LEFT, 5, 6);
    ASSERT_NE(dd, nullptr);
    EXPECT_EQ(lv_dropdown_get_option_cnt(dd), 2);
    EXPECT_EQ(lv_obj_get_style_text_color(dd, 0).full, lv_color_hex(0x0000FF).full);
    EXPECT_EQ(lv_obj_get_style_bg_color(dd, LV_PART_SCROLLBAR).full, lv_color_hex(0xFF0000).full);
    EXPECT_EQ(lv_obj_get_style_bg_color(dd, LV_PART_SELECTED).full, lv_color_hex(0x00FF00).full);
    lv_obj_update_layout(dd);
    EXPECT_EQ(lv_obj_get_x(dd), 5);

    lv_obj_t *list = list_create_styled(0, lv_scr_act(), 0x020D10, 0xFFFFFF, 200, 300, LV_ALIGN_RIGHT_MID, -4, 0);
    ASSERT_NE(list, nullptr);
    lv_obj_update_layout(list);
    EXPECT_EQ(lv_obj_get_width(list), 200);
    // Aligned to the right edge, so the offset of -4 leaves a gap of 4 pixels: x is the screen
    // width less 200 less 4.
    EXPECT_EQ(lv_obj_get_x(list), kW - 200 - 4);
    EXPECT_EQ(lv_obj_get_style_border_width(list, 0), 0);
    EXPECT_EQ(lv_obj_get_style_bg_color(list, 0).full, lv_color_hex(0x020D10).full);
    EXPECT_EQ(lv_obj_get_style_text_color(list, 0).full, lv_color_hex(0xFFFFFF).full);
}

// The contrast ratio of two colours (0xRRGGBB, alpha ignored) by their sRGB relative luminance.
double contrast_ratio(uint32_t a, uint32_t b)
{
    auto lum = [](uint32_t c) {
        double l[3];
        for (int i = 0; i < 3; i++) {
            // Shifts by 16, 8 and 0 bring red, green and blue down to the low byte in turn. The
            // mask drops the higher bits, and with them the alpha.
            double v = (c >> (16 - 8 * i) & 0xFF) / 255.0;
            // The sRGB curve has two pieces: a straight line near black and a power curve above
            // it. The weights below apply only to these linear values.
            l[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
    };
    double x = lum(a), y = lum(b);
    // The lighter colour goes on top, so the order of the arguments does not matter and the result
    // is never below 1. White on black gives 1.05 / 0.05 = 21.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

} // namespace

// A dialog's two answers in the colours the dialogs give them (white, a yellow-green frame, a
// yellow-green and a dark label): only the focused one shows its frame, on a dark face, so the
// pixels tell which answer is focused, and the frame follows the focus. The caption, highlighted
// when focused and dark when not, stands out from the face behind it at 4.5:1 at least.
TEST_F(Builders, OnlyTheFocusedAnswerIsFramed)
{
    lv_group_t *g = lv_group_create();
    // This answer covers x = 20 to 273 and the other starts at 320, so they do not overlap and can
    // be sampled apart.
    lv_obj_t *yes = ui_answer_create(lv_scr_act(), 254, 91, 0xFFFFFF, 8, 0xC6CE4E, LV_ALIGN_TOP_LEFT, 20, 40,
                                     ui_font_get(32), "OK", 0xC6CE4E, m_set_obj_state_border_text, nullptr, g);
    lv_obj_t *no = ui_answer_create(lv_scr_act(), 254, 91, 0xFFFFFF, 8, 0xC6CE4E, LV_ALIGN_TOP_LEFT, 320, 40,
                                    ui_font_get(32), "Cancel", 0x23242B, m_set_obj_state_border_text, nullptr, g);
    ASSERT_TRUE(yes && no);
    EXPECT_EQ(lv_obj_get_group(no), g);
    // The frame's band and the button's middle row clear of the label, in the answer's own corner.
    auto frame_px = [&](lv_obj_t *b) {
        lv_area_t a;
        lv_obj_get_coords(b, &a);
        // Three pixels in from the left lies within the 8-pixel frame, halfway down the side and
        // so away from the corners.
        return disp->at(a.x1 + 3, (a.y1 + a.y2) / 2);
    };
    // Counts the positions at which the two answers differ, comparing pixels at the same offset
    // from each one's top left corner. An 8-pixel frame alone covers 254 x 91 - 238 x 75 = 5264
    // pixels, which is why the limit below is 5000.
    auto differing = [&] {
        lv_area_t a, b;
        lv_obj_get_coords(yes, &a);
        lv_obj_get_coords(no, &b);
        int n = 0;
        for (int y = 0; y < 91; y++)
            for (int x = 0; x < 254; x++)
                n += disp->at(a.x1 + x, a.y1 + y) != disp->at(b.x1 + x, b.y1 + y);
        return n;
    };
    const uint32_t frame = 0xFFC6CE4E, face = 0xFFFFFFFF, focused_face = 0xFF23242B;
    // The face inside the frame, on the middle row, and the caption's colour.
    auto face_px = [&](lv_obj_t *b) {
        lv_area_t a;
        lv_obj_get_coords(b, &a);
        // Twelve pixels in is past the 8-pixel frame but still left of the caption, so this reads
        // the plain face.
        return disp->at(a.x1 + 12, (a.y1 + a.y2) / 2);
    };
    // The label is the answer's first child. Its raw colour value can go to contrast_ratio as it
    // is, because at 32-bit depth it is laid out as 0xAARRGGBB.
    auto caption = [](lv_obj_t *b) { return lv_obj_get_style_text_color(lv_obj_get_child(b, 0), 0).full; };
    struct focus_case {
        lv_obj_t *focused, *other;
    };
    // The second pass moves the focus on the same two widgets, so it also shows that the first one
    // loses its frame and dark face again.
    for (focus_case c : {focus_case{yes, no}, focus_case{no, yes}}) {
        lv_group_focus_obj(c.focused);
        disp->render();
        SCOPED_TRACE(c.focused == yes ? "OK focused" : "Cancel focused");
        EXPECT_EQ(frame_px(c.focused), frame);
        EXPECT_EQ(frame_px(c.other), face) << "the other answer has no frame";
        EXPECT_EQ(face_px(c.focused), focused_face);
        EXPECT_EQ(face_px(c.other), face);
        EXPECT_GE(contrast_ratio(caption(c.focused), face_px(c.focused)), 4.5);
        EXPECT_GE(contrast_ratio(caption(c.other), face_px(c.other)), 4.5);
        // Beyond the labels: the whole 8-pixel frame, more than 2 x 8 x (254 + 91) - its corners.
        EXPECT_GT(differing(), 5000);
    }
    lv_group_del(g);
}
