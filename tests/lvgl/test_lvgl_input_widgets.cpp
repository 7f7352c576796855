// Switch, checkbox, slider, button matrix, keyboard and text area through a keypad and a group.
#include "lvgl_test_display.h"
#include "lvgl_test_keypad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int g_value_changed;
void count_value_changed(lv_event_t *)
{
    g_value_changed++;
}

TEST(LvglCheckable, KeysSetAndClearCheckedByTheirLowByte)
{
    struct row {
        uint32_t key;
        bool checked_after; // starting unchecked for odd rows is not needed: the table runs in order
    };
    const row rows[] = {
        {LV_KEY_RIGHT, true}, {LV_KEY_LEFT, false}, {LV_KEY_UP, true},   {139, true},
        {505, true},          {LV_KEY_DOWN, false}, {501, false},        {504, false},
    };
    for (auto create : {lv_switch_create, lv_checkbox_create}) {
        test_display d(100, 100);
        keypad kp;
        lv_obj_t *o = create(lv_scr_act());
        lv_group_add_obj(kp.group, o);
        EXPECT_TRUE(lv_obj_has_flag(o, LV_OBJ_FLAG_SCROLL_ON_FOCUS));
        g_value_changed = 0;
        lv_obj_add_event_cb(o, count_value_changed, LV_EVENT_VALUE_CHANGED, nullptr);
        int sent = 0;
        for (const row &r : rows) {
            kp.tap(r.key);
            sent++;
            EXPECT_EQ(lv_obj_has_state(o, LV_STATE_CHECKED), r.checked_after) << "key " << r.key;
        }
        EXPECT_EQ(g_value_changed, sent); // every key but ENTER reports, as LVGL does
    }
}

TEST(LvglSlider, KeysStepByOneWithinTheRange)
{
    test_display d(200, 50);
    keypad kp;
    lv_obj_t *s = lv_slider_create(lv_scr_act());
    lv_group_add_obj(kp.group, s);
    lv_slider_set_range(s, 0, 2);
    lv_slider_set_value(s, 1, LV_ANIM_OFF);
    struct row {
        uint32_t key;
        int32_t value;
    };
    const row rows[] = {{LV_KEY_RIGHT, 2}, {LV_KEY_UP, 2}, {139, 2},        {LV_KEY_LEFT, 1},
                        {LV_KEY_DOWN, 0},  {LV_KEY_DOWN, 0}, {502, 0},      {LV_KEY_UP, 1}};
    for (const row &r : rows) {
        kp.tap(r.key);
        EXPECT_EQ(lv_slider_get_value(s), r.value) << "key " << r.key;
    }
}

TEST(LvglBtnmatrix, KeypadFocusSelectsFirstAndArrowsMoveByPosition)
{
    test_display d(300, 200);
    keypad kp;
    lv_obj_t *other = lv_btn_create(lv_scr_act());
    lv_group_add_obj(kp.group, other);
    lv_obj_t *kb = lv_keyboard_create(lv_scr_act());
    lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_NUMBER);
    lv_obj_set_size(kb, 300, 200);
    lv_group_add_obj(kp.group, kb);
    lv_obj_update_layout(kb);
    EXPECT_EQ(lv_btnmatrix_get_selected_btn(kb), LV_BTNMATRIX_BTN_NONE);
    lv_group_focus_obj(kb);
    ASSERT_EQ(lv_btnmatrix_get_selected_btn(kb), 0);
    // Number pad: 1 2 3 KB / 4 5 6 OK / 7 8 9 BS / +/- 0 . < >
    struct row {
        uint32_t key;
        const char *selected;
    };
    const row rows[] = {
        {LV_KEY_LEFT, LV_SYMBOL_RIGHT}, // wraps to the last button
        {LV_KEY_RIGHT, "1"},           {LV_KEY_UP, "1"},       // stops at the top
        {LV_KEY_DOWN, "4"},            {LV_KEY_DOWN, "7"},     {LV_KEY_DOWN, "+/-"},
        {LV_KEY_DOWN, "+/-"},          {LV_KEY_RIGHT, "0"},    {LV_KEY_UP, "8"},
        {LV_KEY_RIGHT, "9"},           {LV_KEY_RIGHT, LV_SYMBOL_BACKSPACE},
        {LV_KEY_UP, LV_SYMBOL_OK},     {139, LV_SYMBOL_OK},    {503, LV_SYMBOL_OK},
    };
    for (const row &r : rows) {
        kp.tap(r.key);
        const char *sel = lv_btnmatrix_get_btn_text(kb, lv_btnmatrix_get_selected_btn(kb));
        ASSERT_NE(sel, nullptr);
        EXPECT_STREQ(sel, r.selected) << "key " << r.key;
    }
}

std::vector<std::string> g_ready_texts;
void note_ready(lv_event_t *e)
{
    g_ready_texts.push_back(lv_textarea_get_text(lv_event_get_target(e)));
}

// The screen's MENU press: VALUE_CHANGED to the keyboard presses the selected key.
void press_selected(lv_obj_t *kb)
{
    lv_event_send(kb, LV_EVENT_VALUE_CHANGED, nullptr);
}

TEST(LvglKeyboard, NumberPadTypesIntoAOneLineTextAreaAndOkGivesReadyOnce)
{
    test_display d(1440, 1080);
    keypad kp;
    lv_obj_t *ta = lv_textarea_create(lv_scr_act());
    lv_textarea_set_one_line(ta, true);
    lv_obj_add_event_cb(ta, note_ready, LV_EVENT_READY, nullptr);
    lv_obj_t *kb = lv_keyboard_create(lv_scr_act());
    lv_obj_set_size(kb, 1440 - 28, 1080 / 2);
    lv_keyboard_set_textarea(kb, ta);
    lv_keyboard_set_mode(kb, 3);
    lv_group_add_obj(kp.group, kb);
    lv_obj_update_layout(kb);
    g_ready_texts.clear();
    struct step {
        uint32_t key; // 0: press the selected key
        const char *text;
    };
    // From "1": type 8, 1, 4, then a 5 and remove it, then 2: "8142".
    const step steps[] = {
        {LV_KEY_DOWN, ""}, {LV_KEY_DOWN, ""},  {LV_KEY_RIGHT, ""}, {0, "8"},  // 8
        {LV_KEY_UP, ""},   {LV_KEY_UP, ""},    {LV_KEY_LEFT, ""},  {0, "81"}, // 1
        {LV_KEY_DOWN, ""}, {0, "814"},                                        // 4
        {LV_KEY_RIGHT, ""}, {0, "8145"},                                      // 5
        {LV_KEY_DOWN, ""}, {LV_KEY_RIGHT, ""}, {LV_KEY_RIGHT, ""}, {0, "814"}, // backspace
        {LV_KEY_UP, ""},   {LV_KEY_UP, ""},    {LV_KEY_LEFT, ""},  {LV_KEY_LEFT, ""}, {0, "8142"}, // 2
    };
    for (const step &s : steps) {
        if (s.key) {
            kp.tap(s.key);
        } else {
            press_selected(kb);
            EXPECT_STREQ(lv_textarea_get_text(ta), s.text);
        }
    }
    EXPECT_TRUE(g_ready_texts.empty());
    kp.tap(LV_KEY_RIGHT); // 3
    kp.tap(LV_KEY_RIGHT); // the keyboard key
    kp.tap(LV_KEY_DOWN);  // OK
    ASSERT_STREQ(lv_btnmatrix_get_btn_text(kb, lv_btnmatrix_get_selected_btn(kb)), LV_SYMBOL_OK);
    press_selected(kb);
    ASSERT_EQ(g_ready_texts.size(), 1u);
    EXPECT_EQ(g_ready_texts[0], "8142");

    // ENTER on a focused one-line text area is READY too, and adds nothing.
    lv_group_add_obj(kp.group, ta);
    lv_group_focus_obj(ta);
    kp.tap(LV_KEY_ENTER);
    ASSERT_EQ(g_ready_texts.size(), 2u);
    EXPECT_EQ(g_ready_texts[1], "8142");
}

TEST(LvglKeyboard, DeletedInItsOwnCallbacksLeavesNothingBehind)
{
    struct row {
        lv_event_code_t code;
        uint32_t key;
    };
    for (const row &r : {row{LV_EVENT_KEY, LV_KEY_RIGHT}, row{LV_EVENT_VALUE_CHANGED, 0}, row{LV_EVENT_READY, 0}}) {
        test_display d(400, 300);
        keypad kp;
        lv_obj_t *ta = lv_textarea_create(lv_scr_act());
        lv_obj_t *kb = lv_keyboard_create(lv_scr_act());
        lv_keyboard_set_textarea(kb, ta);
        lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_NUMBER);
        lv_group_add_obj(kp.group, kb);
        lv_obj_add_event_cb(kb, del_target, r.code, nullptr);
        if (r.code == LV_EVENT_READY)
            lv_btnmatrix_set_selected_btn(kb, 7); // OK
        if (r.key)
            kp.tap(r.key);
        else
            press_selected(kb);
        EXPECT_FALSE(lv_obj_is_valid(kb));
        EXPECT_EQ(lv_group_get_focused(kp.group), nullptr);
        kp.tap(LV_KEY_DOWN);
        lv_refr_now(nullptr);
    }
}

TEST(LvglRenderWidgets, SwitchKnobSideCheckboxTickSliderIndicator)
{
    test_display d(200, 120);
    lv_obj_t *sw = lv_switch_create(lv_scr_act());
    lv_obj_set_pos(sw, 10, 10);
    lv_obj_set_size(sw, 60, 30);
    lv_obj_set_style_bg_opa(sw, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(sw, lv_color_hex(0x00FF00), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(sw, LV_OPA_COVER, LV_PART_KNOB);
    lv_obj_set_style_bg_color(sw, lv_color_hex(0xFFFFFF), LV_PART_KNOB);
    lv_obj_t *sl = lv_slider_create(lv_scr_act());
    lv_obj_set_pos(sl, 10, 80);
    lv_obj_set_size(sl, 100, 10);
    lv_obj_set_style_bg_opa(sl, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(sl, lv_color_hex(0x0000FF), LV_PART_INDICATOR);
    lv_slider_set_value(sl, 40, LV_ANIM_OFF);
    lv_obj_t *cb = lv_checkbox_create(lv_scr_act());
    lv_obj_set_pos(cb, 100, 10);
    lv_obj_set_style_text_color(cb, lv_color_white(), LV_PART_INDICATOR);
    d.render();
    EXPECT_EQ(d.at(20, 25), 0xFFFFFFFFu);  // knob on the left
    EXPECT_EQ(d.at(60, 25), 0u);           // off: no indicator
    EXPECT_EQ(d.at(30, 85), 0xFF0000FFu);  // slider indicator up to 40 %
    EXPECT_EQ(d.at(70, 85), 0u);
    auto ink_in = [&](int x1, int y1, int x2, int y2) {
        int n = 0;
        for (int y = y1; y <= y2; y++)
            for (int x = x1; x <= x2; x++)
                n += (d.at(x, y) >> 24) > 128;
        return n;
    };
    int box = lv_font_get_line_height(LV_FONT_DEFAULT);
    EXPECT_EQ(ink_in(100, 10, 100 + box - 1, 10 + box - 1), 0); // no tick yet
    lv_obj_add_state(sw, LV_STATE_CHECKED);
    lv_obj_add_state(cb, LV_STATE_CHECKED);
    d.render();
    EXPECT_EQ(d.at(60, 25), 0xFFFFFFFFu);  // knob on the right
    EXPECT_EQ(d.at(20, 25), 0xFF00FF00u);  // indicator colour
    EXPECT_GT(ink_in(100, 10, 100 + box - 1, 10 + box - 1), 5); // the tick
}

TEST(LvglRenderWidgets, NumberPadPictureWithLegibleSymbols)
{
    test_display d(1440, 1080);
    lv_obj_t *scr = lv_scr_act();
    lv_obj_set_style_bg_color(scr, lv_color_hex(0x020D10), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_t *kb = lv_keyboard_create(scr);
    lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_NUMBER);
    lv_obj_set_size(kb, 1440 - 28, 1080 / 2);
    lv_obj_set_style_text_font(kb, &lv_font_montserrat_34, 0);
    lv_obj_set_style_pad_all(kb, 8, 0);
    lv_obj_set_style_pad_gap(kb, 8, 0);
    lv_obj_set_style_bg_opa(kb, LV_OPA_COVER, LV_PART_ITEMS);
    lv_obj_set_style_bg_color(kb, lv_color_white(), LV_PART_ITEMS);
    lv_obj_set_style_text_color(kb, lv_color_black(), LV_PART_ITEMS);
    lv_obj_set_style_bg_color(kb, lv_color_hex(0xC6CE4E), LV_PART_ITEMS | LV_STATE_FOCUS_KEY);
    lv_btnmatrix_set_selected_btn(kb, 7);
    d.render();
    // Every symbol the pad shows has a glyph: keyboard, OK, backspace, left, right.
    for (uint32_t cp : {0xF11Cu, 0xF00Cu, 0xF55Au, 0xF053u, 0xF054u})
        EXPECT_GT(lv_font_get_glyph_width(&lv_font_montserrat_34, cp, 0), 10) << std::hex << cp;
    // The selected OK key is highlighted.
    EXPECT_NE(d.at(1440 - 100, 1080 / 2 + 200), 0u);
    FILE *f = fopen("lvgl_number_pad.ppm", "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "P6\n%d %d\n255\n", d.w, d.h);
    for (uint32_t px : d.frame) {
        unsigned char rgb[3] = {(unsigned char)(px >> 16), (unsigned char)(px >> 8), (unsigned char)px};
        fwrite(rgb, 1, 3, f);
    }
    fclose(f);
}

} // namespace

namespace {

TEST(LvglStyleTransition, PressedStyleFadesInAndOutOverItsTime)
{
    test_display d(200, 100);
    static const lv_style_prop_t props[] = {LV_STYLE_BG_COLOR, LV_STYLE_WIDTH, 0};
    lv_style_transition_dsc_t tr;
    lv_style_transition_dsc_init(&tr, props, lv_anim_path_linear, 100, 0, nullptr);
    lv_style_t pressed;
    lv_style_init(&pressed);
    lv_style_set_bg_color(&pressed, lv_color_hex(0xFF0000));
    lv_style_set_transition(&pressed, &tr);
    lv_obj_t *s = lv_slider_create(lv_scr_act());
    lv_obj_set_style_bg_color(s, lv_color_hex(0x0000FF), LV_PART_KNOB);
    lv_obj_add_style(s, &pressed, LV_PART_KNOB | LV_STATE_PRESSED);
    auto knob_red = [&] { return lv_obj_get_style_bg_color(s, LV_PART_KNOB).ch.red; };
    EXPECT_EQ(lv_obj_get_style_transition(s, LV_PART_KNOB), nullptr);
    lv_obj_add_state(s, LV_STATE_PRESSED);
    // Pressing fades to red over 100 ms (seen at the animation timer's steps); releasing, with no
    // transition in the default state, jumps back.
    EXPECT_LT(knob_red(), 30);
    lvgl_run_ms(50);
    EXPECT_GT(knob_red(), 30);
    EXPECT_LT(knob_red(), 230);
    lvgl_run_ms(200);
    EXPECT_EQ(knob_red(), 255);
    lv_obj_clear_state(s, LV_STATE_PRESSED);
    EXPECT_EQ(knob_red(), 0);
    // An object deleted in the middle of a transition leaves nothing running behind.
    lv_obj_add_state(s, LV_STATE_PRESSED);
    lvgl_run_ms(30);
    lv_obj_del(s);
    lvgl_run_ms(200);
    lv_style_reset(&pressed);
}

} // namespace

namespace {

// A toolkit's shared style is reset and set again on every use; a reset style holds nothing (leak
// checker), reads as empty and takes new properties.
TEST(LvglStyle, ResetEmptiesTheStyleWithoutHoldingMemory)
{
    test_display d(50, 50);
    lv_obj_t *o = lv_obj_create(lv_scr_act());
    lv_style_t st;
    for (uint32_t colour : {0xFF0000u, 0x00FF00u, 0x0000FFu}) {
        lv_style_reset(&st);
        EXPECT_TRUE(lv_style_is_empty(&st));
        lv_style_init(&st);
        lv_style_set_bg_color(&st, lv_color_hex(colour));
        lv_obj_add_style(o, &st, 0);
        EXPECT_EQ(lv_obj_get_style_bg_color(o, 0).full, lv_color_hex(colour).full);
        lv_obj_remove_style(o, &st, 0);
    }
    lv_style_reset(&st);
    lv_obj_add_style(o, &st, 0); // an empty style gives the defaults
    EXPECT_EQ(lv_obj_get_style_bg_color(o, 0).full, lv_color_white().full);
    lv_obj_del(o);
}

} // namespace
