/*
 * A screen written in C against the public LVGL v8.3 interface only: every widget and call the
 * system's screens use, in a keypad group. It builds unchanged against the device's LVGL; here it
 * runs on the host library and reports what LVGL v8.3 would show.
 */
#include "lvgl_api_program.h"

#include "lvgl.h"

#include <stdio.h>
#include <string.h>

/* Runs a widget screen through simulated time and key input, checking widget state after each
   step. The key variables act as a fake keypad: tap() sets them, run() advances the clock and
   LVGL's timers, and LVGL then calls read_keys() to pick them up and sends the key to the group's
   focused object. Event callbacks leave counts and text in the other statics for later checks.
   Those counts are not cleared between calls, so the exact-count checks assume the first call in a
   process. Sections build on each other through one shared group and screen, so their order
   matters. */
static uint32_t s_key;
static bool s_pressed;
static int s_ready;
static int s_cancel;
static int s_changed;
static char s_ready_text[32];

static void read_keys(lv_indev_drv_t *drv, lv_indev_data_t *data)
{
    (void)drv;
    data->key = s_key;
    data->state = s_pressed ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED;
}

/* Time is simulated in 5 ms steps, so run(40) makes 8 passes and a value that is not a multiple of
   5 rounds up. The tick advances before the handler so that timers see the new time in the same
   pass. */
static void run(uint32_t ms)
{
    uint32_t t;
    for (t = 0; t < ms; t += 5) {
        lv_tick_inc(5);
        lv_timer_handler();
    }
}

/* Each phase must outlast LVGL's keypad read period (30 ms by default), or a press or release
   could go unnoticed. It must also stay well below the long-press time, so that one tap gives one
   key step. */
static void tap(uint32_t key)
{
    s_key = key;
    s_pressed = true;
    run(40);
    s_pressed = false;
    run(40);
}

/* Registered for all events, so it filters by code. The text is copied at the moment of READY
   because later edits would change the text area's own buffer. */
static void on_ta_event(lv_event_t *e)
{
    lv_obj_t *ta = lv_event_get_target(e);
    if (lv_event_get_code(e) == LV_EVENT_READY) {
        s_ready++;
        snprintf(s_ready_text, sizeof(s_ready_text), "%s", lv_textarea_get_text(ta));
    } else if (lv_event_get_code(e) == LV_EVENT_CANCEL) {
        s_cancel++;
    }
}

static void on_changed(lv_event_t *e)
{
    (void)e;
    s_changed++;
}

static void on_arc_changed(lv_event_t *e)
{
    lv_obj_t *label = lv_event_get_user_data(e);
    lv_label_set_text_fmt(label, "%d", lv_arc_get_angle_start(lv_event_get_target(e)));
}

/* Expects failed, report and report_size in the calling scope. Only the first failure is written
   to the report; later ones just raise the count, and the run continues. */
#define CHECK(cond)                                                                                   \
    do {                                                                                              \
        if (!(cond)) {                                                                                \
            if (failed == 0)                                                                          \
                snprintf(report, report_size, "line %d: %s", __LINE__, #cond);                        \
            failed++;                                                                                 \
        }                                                                                             \
    } while (0)

int lvgl_api_program_run(char *report, size_t report_size)
{
    /* LVGL keeps pointers to the buffer, drivers, style and transition after they are handed over,
       so they are static rather than on the stack. The buffer holds 40 rows, one eighth of the
       320-row screen. */
    static lv_color_t buf[480 * 40];
    static lv_disp_draw_buf_t draw_buf;
    static lv_disp_drv_t disp_drv;
    static lv_indev_drv_t indev_drv;
    static lv_style_t style_pressed;
    /* The zero ends the property list. */
    static const lv_style_prop_t trans_props[] = {LV_STYLE_BG_COLOR, 0};
    static lv_style_transition_dsc_t trans;
    int failed = 0;
    char str[32];

    report[0] = '\0';
    lv_init();
    /* The size is counted in pixels, not bytes, hence the division. NULL means there is no second
       buffer. */
    lv_disp_draw_buf_init(&draw_buf, buf, NULL, sizeof(buf) / sizeof(buf[0]));
    lv_disp_drv_init(&disp_drv);
    disp_drv.hor_res = 480;
    disp_drv.ver_res = 320;
    disp_drv.draw_buf = &draw_buf;
    disp_drv.screen_transp = 1;
    disp_drv.flush_cb = NULL;
    lv_disp_t *disp = lv_disp_drv_register(&disp_drv);
    lv_indev_drv_init(&indev_drv);
    indev_drv.type = LV_INDEV_TYPE_KEYPAD;
    indev_drv.read_cb = read_keys;
    lv_indev_t *keypad = lv_indev_drv_register(&indev_drv);
    lv_group_t *g = lv_group_create();
    lv_indev_set_group(keypad, g);
    lv_obj_t *scr = lv_disp_get_scr_act(disp);

    /* Switch and checkbox: the arrows check and clear them. */
    lv_obj_t *sw = lv_switch_create(scr);
    lv_obj_set_style_bg_color(sw, lv_palette_main(LV_PALETTE_GREEN), LV_PART_INDICATOR | LV_STATE_CHECKED);
    lv_obj_set_style_bg_color(sw, lv_color_white(), LV_PART_KNOB);
    lv_obj_t *cb = lv_checkbox_create(scr);
    lv_checkbox_set_text(cb, "Auto");
    CHECK(strcmp(lv_checkbox_get_text(cb), "Auto") == 0);
    lv_checkbox_set_text_static(cb, "Manual");
    CHECK(strcmp(lv_checkbox_get_text(cb), "Manual") == 0);
    /* The first object added to an empty group receives focus, so the switch takes the next key
       without an explicit focus call. */
    lv_group_add_obj(g, sw);
    lv_group_add_obj(g, cb);
    tap(LV_KEY_RIGHT);
    CHECK(lv_obj_has_state(sw, LV_STATE_CHECKED));
    tap(LV_KEY_NEXT);
    tap(LV_KEY_UP);
    CHECK(lv_obj_has_state(cb, LV_STATE_CHECKED));
    tap(LV_KEY_DOWN);
    CHECK(!lv_obj_has_state(cb, LV_STATE_CHECKED));

    /* Roller, infinite, with a styled band. */
    lv_obj_t *roller = lv_roller_create(scr);
    lv_roller_set_options(roller, "off\n5\n10\n20\n30", LV_ROLLER_MODE_INFINITE);
    lv_obj_set_style_text_line_space(roller, 10, 0);
    lv_obj_set_style_text_font(roller, &lv_font_montserrat_34, 0);
    lv_obj_set_style_bg_color(roller, lv_color_hex(0xD4DBE1), LV_PART_SELECTED);
    lv_obj_set_style_text_color(roller, lv_color_hex(0x000000), LV_PART_SELECTED);
    /* The height is computed from the current font and line spacing, so this comes after both are
       set. */
    lv_roller_set_visible_row_count(roller, 3);
    lv_roller_set_selected(roller, 4, LV_ANIM_OFF);
    lv_roller_set_selected(roller, 3, LV_ANIM_ON);
    CHECK(lv_roller_get_option_cnt(roller) == 5);
    lv_obj_add_event_cb(roller, on_changed, LV_EVENT_VALUE_CHANGED, NULL);
    lv_group_add_obj(g, roller);
    lv_group_focus_obj(roller);
    /* Starting from index 3 ("20"), the first tap gives 4 ("30") and the second wraps round to 0
       ("off"). */
    tap(LV_KEY_DOWN);
    tap(LV_KEY_DOWN);
    CHECK(lv_roller_get_selected(roller) == 0);
    lv_roller_get_selected_str(roller, str, sizeof(str));
    CHECK(strcmp(str, "off") == 0);
    tap(LV_KEY_ENTER);
    CHECK(s_changed == 1);

    /* Slider with a transition on its knob. */
    lv_style_transition_dsc_init(&trans, trans_props, lv_anim_path_ease_out, 200, 0, NULL);
    lv_style_init(&style_pressed);
    lv_style_set_bg_color(&style_pressed, lv_palette_main(LV_PALETTE_RED));
    lv_style_set_transition(&style_pressed, &trans);
    lv_obj_t *slider = lv_slider_create(scr);
    /* The style applies only while the slider is focused, so the focus call below starts the
       colour transition. */
    lv_obj_add_style(slider, &style_pressed, LV_PART_KNOB | LV_STATE_FOCUSED);
    lv_slider_set_range(slider, 0, 10);
    lv_slider_set_value(slider, 5, LV_ANIM_OFF);
    lv_group_add_obj(g, slider);
    lv_group_focus_obj(slider);
    tap(LV_KEY_RIGHT);
    CHECK(lv_slider_get_value(slider) == 6);
    CHECK(lv_slider_get_min_value(slider) == 0 && lv_slider_get_max_value(slider) == 10);

    /* Drop-down, closed, and an arc whose handler writes its start angle. */
    lv_obj_t *dd = lv_dropdown_create(scr);
    lv_dropdown_set_options(dd, "PAL\nNTSC");
    lv_obj_set_style_bg_color(dd, lv_color_hex(0xFF0000), LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(dd, lv_color_hex(0x00FF00), LV_PART_SELECTED);
    CHECK(lv_dropdown_get_selected(dd) == 0);
    lv_obj_t *arc = lv_arc_create(scr);
    lv_obj_t *arc_label = lv_label_create(scr);
    lv_arc_set_bg_angles(arc, 0, 270);
    lv_arc_set_angles(arc, 90, 180);
    /* Setting the value recomputes the indicator from the background arc: 50 in the default 0 to
       100 range maps to 135 of 270 degrees, and the start returns from 90 to 0. */
    lv_arc_set_value(arc, 50);
    lv_obj_add_event_cb(arc, on_arc_changed, LV_EVENT_VALUE_CHANGED, arc_label);
    /* Setting a value from code does not raise this event, so it is sent by hand to run the
       handler. */
    lv_event_send(arc, LV_EVENT_VALUE_CHANGED, NULL);
    CHECK(strcmp(lv_label_get_text(arc_label), "0") == 0);
    CHECK(lv_arc_get_angle_start(arc) == 0);

    /* Text area and number keyboard: type 4, 2 and OK. */
    lv_obj_t *ta = lv_textarea_create(scr);
    lv_textarea_set_one_line(ta, true);
    lv_textarea_set_text(ta, "1");
    lv_textarea_add_text(ta, "23");
    lv_textarea_add_char(ta, '4');
    /* Deletes the character before the cursor, so "1234" becomes "123" with the cursor at 3. */
    lv_textarea_del_char(ta);
    CHECK(strcmp(lv_textarea_get_text(ta), "123") == 0);
    CHECK(lv_textarea_get_cursor_pos(ta) == 3);
    lv_textarea_set_text(ta, "");
    lv_obj_add_event_cb(ta, on_ta_event, LV_EVENT_ALL, NULL);
    lv_obj_t *kb = lv_keyboard_create(scr);
    lv_keyboard_set_textarea(kb, ta);
    lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_NUMBER);
    lv_group_add_obj(g, kb);
    lv_group_focus_obj(kb);
    /* Arrow navigation uses the buttons' positions, which must be laid out before the key is sent. */
    lv_obj_update_layout(kb);
    CHECK(lv_btnmatrix_get_selected_btn(kb) == 0);
    tap(LV_KEY_DOWN); /* 4 */
    CHECK(strcmp(lv_btnmatrix_get_btn_text(kb, lv_btnmatrix_get_selected_btn(kb)), "4") == 0);
    /* The keyboard's own handler responds to this event by applying the selected button to the
       text area. Button ids skip the row breaks, so "4", first in the second row, has id 4. */
    lv_event_send(kb, LV_EVENT_VALUE_CHANGED, NULL);
    lv_btnmatrix_set_selected_btn(kb, 1); /* 2 */
    lv_event_send(kb, LV_EVENT_VALUE_CHANGED, NULL);
    lv_btnmatrix_set_selected_btn(kb, 7); /* OK */
    CHECK(strcmp(lv_btnmatrix_get_btn_text(kb, 7), LV_SYMBOL_OK) == 0);
    lv_event_send(kb, LV_EVENT_VALUE_CHANGED, NULL);
    CHECK(s_ready == 1 && strcmp(s_ready_text, "42") == 0);
    lv_btnmatrix_set_selected_btn(kb, 3); /* the keyboard key */
    lv_event_send(kb, LV_EVENT_VALUE_CHANGED, NULL);
    CHECK(s_cancel == 1);
    lv_obj_add_flag(kb, LV_OBJ_FLAG_HIDDEN);

    /* A list longer than its box: focus scrolls each button into view. */
    lv_obj_t *list = lv_list_create(scr);
    lv_obj_set_size(list, 200, 80);
    lv_obj_align(list, LV_ALIGN_TOP_RIGHT, 0, 0);
    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_OFF);
    lv_list_add_text(list, "Media");
    lv_obj_t *first = lv_list_add_btn(list, LV_SYMBOL_IMAGE, "photo_1.jpg");
    lv_obj_t *btn = first;
    int i;
    for (i = 2; i <= 8; i++) {
        char name[24]; /* room for any int the format could print */
        snprintf(name, sizeof(name), "video_%d.mp4", i);
        /* Odd numbers get an icon, even ones none. The label copies the text, so name can be
           reused on each pass, and btn ends as the last button, video_8. */
        btn = lv_list_add_btn(list, i % 2 ? LV_SYMBOL_VIDEO : NULL, name);
    }
    CHECK(strcmp(lv_list_get_btn_text(list, first), "photo_1.jpg") == 0);
    CHECK(lv_obj_has_flag(btn, LV_OBJ_FLAG_SCROLL_ON_FOCUS));
    lv_group_add_obj(g, first);
    lv_group_add_obj(g, btn);
    lv_group_focus_obj(btn);
    /* Scrolling on focus is animated, so time must pass before the positions are read. */
    run(600);
    CHECK(lv_obj_get_scroll_y(list) > 0);
    CHECK(lv_obj_get_scroll_top(list) == lv_obj_get_scroll_y(list));
    CHECK(lv_obj_get_scroll_bottom(list) == 0);
    lv_area_t a, l;
    lv_obj_get_coords(btn, &a);
    lv_obj_get_coords(list, &l);
    CHECK(a.y1 >= l.y1 && a.y2 <= l.y2);
    /* Back to the first button: its top meets the list's top, the text row above stays out. */
    lv_group_focus_obj(first);
    run(600);
    CHECK(lv_obj_get_scroll_y(list) == lv_obj_get_y(first));
    /* Screen coordinates move with scrolling, so the button's are read again; the list itself has
       not moved, so l still holds. */
    lv_obj_get_coords(first, &a);
    CHECK(a.y1 == l.y1);
    lv_obj_scroll_to_y(list, 0, LV_ANIM_OFF);
    /* A negative distance moves the content up, which raises the scroll position from 0 to 20. */
    lv_obj_scroll_by(list, 0, -20, LV_ANIM_OFF);
    CHECK(lv_obj_get_scroll_y(list) == 20);
    lv_obj_scroll_to_y(list, 0, LV_ANIM_OFF);
    lv_obj_scroll_to_x(list, 0, LV_ANIM_OFF);
    CHECK(lv_obj_get_scroll_x(list) == 0);
    lv_obj_scroll_to_view(btn, LV_ANIM_OFF);
    CHECK(lv_obj_get_scroll_bottom(list) == 0);

    lv_refr_now(NULL);
    lv_group_del(g);
    lv_indev_delete(keypad);
    /* Removing the display deletes its screens and widgets. The style is reset only afterwards
       because the slider refers to it until then. */
    lv_disp_remove(disp);
    lv_style_reset(&style_pressed);
    return failed;
}
