// Popups with the LVGL clock stepped by the test: how long they stay, that the keys are away
// meanwhile and back afterwards, that a new popup replaces the one of its role, and what a
// failed bar leaves behind.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "toolkit_fixture.h"
#include "toolkit_standins.h"
#include "ui/common.h"
#include "ui/f_msgbox_widget.h"
#include "ui/ui_builder.h"

namespace {

class Popups : public ToolkitTest {
protected:
    key_recorder under; // an object of the screen underneath, in the keypad's group
    lv_group_t *screen_group = nullptr;
    lv_obj_t *screen_obj = nullptr;

    void SetUp() override
    {
        ToolkitTest::SetUp();
        // A focused object in the keypad's group takes the keys, so a key that gets past a popup
        // ends up in under.got, where a test can see it.
        screen_group = lv_group_create();
        screen_obj = under.make(lv_scr_act(), 0);
        lv_group_add_obj(screen_group, screen_obj);
        lv_indev_set_group(indev_keypad, screen_group);
        standin_bar_fails = false;
        standin_cvbs_ready_calls.clear();
    }
    // The bar switch is global, so it is reset here too: a test that stops at a failed ASSERT
    // would otherwise leave bars failing for the next one. The group is deleted last, so it still
    // exists while the base class tears down.
    void TearDown() override
    {
        standin_bar_fails = false;
        ToolkitTest::TearDown();
        lv_group_del(screen_group);
    }
    // The popups: everything on the system layer, above the screen.
    int popups() { return (int)lv_obj_get_child_cnt(lv_layer_sys()); }
    // Index 0 is the oldest child of the layer. A replacement shows up at index 0 only because the
    // popup before it was deleted; LVGL returns null when the layer is empty.
    lv_obj_t *popup(int i = 0) { return lv_obj_get_child(lv_layer_sys(), i); }
};

// Gives null when the tree holds no label, which the bare-bar test uses to show that no text was
// built.
lv_obj_t *label_in(lv_obj_t *obj)
{
    return find_class(obj, &lv_label_class);
}

lv_obj_t *bar_in(lv_obj_t *obj)
{
    return find_class(obj, &lv_bar_class);
}

TEST_F(Popups, ToastStays1800MsForOneSecondWithTheKeysAway)
{
    temp_text_display("Saved", 1000, nullptr);
    ASSERT_EQ(popups(), 1);
    lv_obj_t *toast = popup();
    EXPECT_STREQ(lv_label_get_text(label_in(toast)), "Saved");
    lv_obj_update_layout(toast);
    EXPECT_EQ(lv_obj_get_width(toast), kW);
    EXPECT_EQ(lv_obj_get_height(toast), kH);
    EXPECT_EQ(lv_obj_get_style_bg_opa(toast, 0), 153);

    // The time totals in this test count 120 ms for the enabled() check itself, so the next wait
    // of 1600 ms ends at 1720 ms, 80 ms before the toast does.
    EXPECT_FALSE(keys->enabled());          // 120 ms
    keys->queue.push_back(LV_KEY_DOWN);     // pressed while the toast shows
    run_ms(1600);                           // 1720 ms
    EXPECT_TRUE(in_tree(toast));
    EXPECT_TRUE(under.got.empty()) << "no key reaches the screen underneath";
    run_ms(150);                            // 1870 ms
    EXPECT_FALSE(in_tree(toast));
    EXPECT_EQ(popups(), 0);
    EXPECT_TRUE(keys->enabled());
    // The DOWN queued during the toast may still be waiting, so it is dropped before the UP is
    // tapped. The last recorded key is compared below, so anything recorded earlier does not
    // matter.
    keys->queue.clear();
    EXPECT_TRUE(keys->tap(LV_KEY_UP));
    ASSERT_FALSE(under.got.empty());
    EXPECT_EQ(under.got.back().second, (uint32_t)LV_KEY_UP) << "keys reach the screen again";
}

// Filled by both callbacks below and not emptied by the fixture, so a test that counts entries
// clears it first.
std::vector<std::pair<void *, void *>> ready_calls; // (var, user data)
void record_ready(lv_anim_t *a)
{
    ready_calls.emplace_back(a->var, a->user_data);
}
// Serves both kinds of popup. A toast animates its overlay, so var is the object to delete; a
// progress popup animates its bar and passes the overlay as user data, which then wins. A callback
// supplied by the caller has to close the popup and switch the keypad back on itself, as done
// here. The animation is recorded first and not read after the deletion.
void ready_that_closes(lv_anim_t *a)
{
    record_ready(a);
    lv_obj_del(static_cast<lv_obj_t *>(a->user_data ? a->user_data : a->var));
    lv_indev_enable(indev_keypad, true);
}

TEST_F(Popups, ToastWithItsOwnReadyCallbackHandsItTheOverlay)
{
    ready_calls.clear();
    temp_text_display("x", 100, ready_that_closes);
    lv_obj_t *toast = popup();
    // A time of 100 becomes 180 ms, so the callback has run well before this wait ends, and
    // exactly one record shows it is not repeated.
    run_ms(300);
    ASSERT_EQ(ready_calls.size(), 1u);
    EXPECT_EQ(ready_calls[0].first, toast);
    EXPECT_FALSE(in_tree(toast));
    EXPECT_TRUE(keys->enabled());
}

TEST_F(Popups, PositionedAndTitleToastsTimeAsTheToast)
{
    temp_text_display_pos("here", 40, -30, 500, nullptr);
    lv_obj_t *pos = popup();
    lv_obj_update_layout(pos);
    EXPECT_EQ(lv_obj_get_x(pos), 40);
    EXPECT_EQ(lv_obj_get_y(pos), -30);
    EXPECT_EQ(lv_obj_get_style_bg_opa(pos, 0), 0);
    EXPECT_EQ(lv_obj_get_style_border_opa(pos, 0), 0);
    // 500 x 1.8 is 900 ms: the toast is still there at 850 and gone at 950.
    run_ms(850);
    EXPECT_TRUE(in_tree(pos));
    run_ms(100);
    EXPECT_FALSE(in_tree(pos));

    test_title_display("title", 500, nullptr);
    lv_obj_t *title = popup();
    lv_obj_update_layout(title);
    EXPECT_EQ(lv_obj_get_width(title), kW / 2);
    EXPECT_EQ(lv_obj_get_height(title), 120);
    EXPECT_EQ(lv_obj_get_y(title), 0);
    EXPECT_FALSE(keys->enabled());
    // The enabled() check above has already used 120 ms, so this ends at 970 ms, past the 900 ms
    // of the title, although the same wait was too short for the positioned toast.
    run_ms(850);
    EXPECT_FALSE(in_tree(title));
    EXPECT_TRUE(keys->enabled());
}

TEST_F(Popups, SpinnerLastsSecondsTimes1800Ms)
{
    m_load_spinner(0, 2);
    ASSERT_EQ(popups(), 1);
    lv_obj_t *overlay = popup();
    lv_obj_t *spinner = lv_obj_get_child(overlay, 0);
    ASSERT_TRUE(lv_obj_check_type(spinner, &lv_spinner_class));
    lv_obj_update_layout(spinner);
    EXPECT_EQ(lv_obj_get_width(spinner), 100);
    EXPECT_FALSE(keys->enabled());
    // With the 120 ms of the enabled() check this reaches 3520 ms of the 3600; the next 200 ms
    // cross the end.
    run_ms(3400);
    EXPECT_TRUE(in_tree(overlay));
    run_ms(200);
    EXPECT_FALSE(in_tree(overlay)) << "gone after 3600 ms";
    EXPECT_TRUE(keys->enabled());
    EXPECT_TRUE(standin_cvbs_ready_calls.empty());
}

TEST_F(Popups, SpinnerOfTheAnalogueOutputEndsWithItsSwitch)
{
    standin_cvbs_ready_calls.clear();
    m_load_spinner(1, 1);
    lv_obj_t *spinner = lv_obj_get_child(popup(), 0);
    run_ms(1900);
    ASSERT_EQ(standin_cvbs_ready_calls.size(), 1u);
    // Only the address is compared: the spinner went with its overlay and must not be read any
    // more.
    EXPECT_EQ(standin_cvbs_ready_calls[0].var, spinner);
    EXPECT_EQ(popups(), 0);
}

TEST_F(Popups, ProgressPopupFillsItsBarOver5400MsAndHandsOverItsOverlay)
{
    ready_calls.clear();
    progress_popup_show("Updating", 3000, ready_that_closes);
    ASSERT_EQ(popups(), 1);
    lv_obj_t *overlay = popup();
    lv_obj_t *bar = bar_in(overlay);
    ASSERT_NE(bar, nullptr);
    lv_obj_update_layout(bar);
    EXPECT_EQ(lv_obj_get_width(bar), 600);
    EXPECT_EQ(lv_obj_get_height(bar), 40);
    EXPECT_EQ(lv_bar_get_max_value(bar), 100);
    EXPECT_EQ(lv_obj_get_style_border_width(bar, LV_PART_MAIN), 2);
    EXPECT_EQ(lv_obj_get_style_bg_opa(bar, LV_PART_INDICATOR), 255);
    EXPECT_STREQ(lv_label_get_text(label_in(overlay)), "Updating");
    EXPECT_FALSE(keys->enabled());
    run_ms(2580); // 2700 ms
    // 2700 of 5400 ms is half the range of 0 to 100; the tolerance of 3 allows for the clock
    // advancing in steps.
    EXPECT_NEAR(lv_bar_get_value(bar), 50, 3);
    // 5300 of 5400 ms is about 98 percent, so the bar must not be full and the callback must not
    // have run. The next wait ends at 5450 ms.
    run_ms(2600); // 5300 ms
    EXPECT_LT(lv_bar_get_value(bar), 100);
    EXPECT_TRUE(ready_calls.empty());
    run_ms(150);
    ASSERT_EQ(ready_calls.size(), 1u);
    EXPECT_EQ(ready_calls[0].first, bar);
    EXPECT_EQ(ready_calls[0].second, overlay);
    EXPECT_EQ(popups(), 0);
    EXPECT_TRUE(keys->enabled());
}

TEST_F(Popups, ProgressPopupAtAPlaceIsABareBar)
{
    progress_popup_show_at(300, 20, LV_ALIGN_BOTTOM_MID, 0, -50, 1000, nullptr);
    lv_obj_t *overlay = popup();
    EXPECT_EQ(lv_obj_get_style_bg_opa(overlay, 0), 0);
    EXPECT_EQ(label_in(overlay), nullptr);
    lv_obj_t *bar = bar_in(overlay);
    lv_obj_update_layout(bar);
    EXPECT_EQ(lv_obj_get_width(bar), 300);
    // The bar is 20 high, aligned to the bottom and raised by 50, so its top edge lies 70 pixels
    // above the lower edge of the screen.
    EXPECT_EQ(lv_obj_get_y(bar), kH - 20 - 50);
    run_ms(1900); // without a callback of its own it closes itself
    EXPECT_EQ(popups(), 0);
    EXPECT_TRUE(keys->enabled());
}

// Each role, shown twice in a row: the second replaces the first, which never comes back.
TEST_F(Popups, ANewPopupReplacesTheOneOfItsRole)
{
    // The show functions take different arguments, so each is wrapped in a lambda without
    // captures, which converts to a plain function pointer.
    struct role {
        const char *name;
        void (*show)();
    };
    const role roles[] = {
        {"toast", [] { temp_text_display("t", 1000, nullptr); }},
        {"positioned toast", [] { temp_text_display_pos("t", 0, 0, 1000, nullptr); }},
        {"title toast", [] { test_title_display("t", 1000, nullptr); }},
        {"full-screen text", [] { full_screen_text_show("t"); }},
        {"progress", [] { progress_popup_show("t", 1000, nullptr); }},
        {"spinner", [] { m_load_spinner(0, 1); }},
    };
    for (const role &r : roles) {
        SCOPED_TRACE(r.name);
        r.show();
        lv_obj_t *first = popup();
        // The second popup starts at 500 ms, while the first would run until 1800. The wait of
        // 1500 below reaches 2000 ms: past the first one's end, yet only 1500 ms into the second
        // one's 1800. A leftover animation of the first would therefore show up as the second
        // closing early.
        run_ms(500);
        r.show();
        lv_obj_t *second = popup();
        EXPECT_FALSE(in_tree(first)) << "the earlier object is deleted";
        EXPECT_EQ(popups(), 1);
        run_ms(1500); // past the first one's end: nothing of it runs
        EXPECT_TRUE(in_tree(second)) << "the second one runs its own time";
        EXPECT_EQ(popups(), 1);
        run_ms(1000);
        // Called for each role in the loop; for the timed ones, which have ended by now, it finds
        // nothing to delete.
        full_screen_text_del(); // the one role without a time of its own
        EXPECT_EQ(popups(), 0);
        EXPECT_TRUE(keys->enabled());
    }
    // The toast roles share one place: a title toast replaces a toast.
    temp_text_display("a", 1000, nullptr);
    lv_obj_t *toast = popup();
    test_title_display("b", 1000, nullptr);
    EXPECT_FALSE(in_tree(toast));
    EXPECT_EQ(popups(), 1);
}

TEST_F(Popups, APopupDeletedByItsScreenLeavesNothingDangling)
{
    temp_text_display("a", 1000, nullptr);
    m_load_spinner(0, 1);
    progress_popup_show("p", 1000, nullptr);
    full_screen_text_show("f");
    hint_title_display();
    // This bypasses the toolkit's own delete functions, so any pointer a role keeps to its popup
    // has to be dropped when LVGL deletes the object. Otherwise the next show would delete or
    // write to freed memory.
    lv_obj_clean(lv_layer_sys()); // the popups go, deleted by someone else
    // Each role builds afresh without touching what was deleted (the sanitizer watches).
    temp_text_display("b", 100, nullptr);
    m_load_spinner(0, 0);
    progress_popup_show("q", 100, nullptr);
    full_screen_text_show("g");
    full_screen_text_del();
    hint_title_display_text("nothing to show it in"); // the hint label went with the screen
    hint_title_display_stop();
    run_ms(400);
    EXPECT_EQ(popups(), 0);
    lv_indev_enable(indev_keypad, true);
}

TEST_F(Popups, FailedBarLeavesNothingAndTheKeysWithTheScreen)
{
    // The whole object tree is counted, not just the system layer, because the screen and message
    // box variants below need not put their objects there.
    int before = tree_size();
    standin_bar_fails = true;
    ready_calls.clear();
    progress_popup_show("t", 1000, record_ready);
    progress_popup_show_at(100, 10, LV_ALIGN_CENTER, 0, 0, 1000, record_ready);
    EXPECT_EQ(tree_size(), before);
    EXPECT_TRUE(keys->enabled());

    // A second keypad shows that these two calls leave the device they were given enabled,
    // separately from the fixture's keypad.
    test_keypad other;
    lv_obj_t *screen = ui_progress_screen_create(lv_scr_act(), other.indev, LV_FONT_DEFAULT, 0xFFFFFF, "t", 0x00FF00,
                                                 1000, nullptr);
    EXPECT_EQ(screen, nullptr);
    EXPECT_TRUE(other.enabled());

    f_msgbox_set_return(other.indev, nullptr);
    f_msgbox_progress_create("t", 1000, nullptr);
    EXPECT_TRUE(other.enabled());
    EXPECT_EQ(tree_size(), before);
    // Longer than the 1800 ms the popups would have taken, so an animation left running after the
    // failure would have called record_ready by now.
    run_ms(2000);
    EXPECT_TRUE(ready_calls.empty());
    // The message box code was given the device of a keypad local to this test, so it is cleared
    // before that keypad goes out of scope.
    f_msgbox_set_return(nullptr, nullptr);

    // A failure leaves a popup that was already running alone.
    standin_bar_fails = false;
    progress_popup_show("first", 1000, ready_that_closes);
    lv_obj_t *first = popup();
    standin_bar_fails = true;
    // The failed call must not take down the running popup, although both have the same role. The
    // single callback counted below belongs to the first one.
    progress_popup_show("second", 1000, ready_that_closes);
    EXPECT_TRUE(in_tree(first));
    run_ms(1900);
    EXPECT_EQ(ready_calls.size(), 1u);
    EXPECT_TRUE(keys->enabled());
}

TEST_F(Popups, ProgressScreenIsOpaqueWithItsBarColour)
{
    progress_values.clear();
    progress_indev = keys->indev;
    lv_obj_t *screen = ui_progress_screen_create(lv_scr_act(), keys->indev, LV_FONT_DEFAULT, 0xFFFFFF, "Wait",
                                                 0x00FF00, 500, closing_progress_cb);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(lv_obj_get_style_bg_opa(screen, 0), 255);
    lv_obj_t *bar = bar_in(screen);
    // Both sides are compared in LVGL's own colour format, so the check holds even where
    // converting from 24-bit RGB loses precision.
    EXPECT_EQ(lv_obj_get_style_border_color(bar, LV_PART_MAIN).full, lv_color_hex(0x00FF00).full);
    EXPECT_EQ(lv_obj_get_style_bg_color(bar, LV_PART_INDICATOR).full, lv_color_hex(0x00FF00).full);
    EXPECT_FALSE(keys->enabled());
    run_ms(1000);
    EXPECT_FALSE(in_tree(screen));
    ASSERT_FALSE(progress_values.empty());
    EXPECT_EQ(progress_values.back(), 100);
    EXPECT_TRUE(keys->enabled());
}

TEST_F(Popups, ToastDeleteActsOnlyWhenFlaggedShown)
{
    temp_text_display("a", 1000, nullptr);
    lv_obj_t *toast = popup();
    // Does nothing, although a toast is up: deletion depends on the shown flag, not on whether the
    // object exists.
    temp_text_display_del();
    EXPECT_TRUE(in_tree(toast)) << "nothing flagged it shown";
    temp_text_display_set_shown(1);
    temp_text_display_del();
    EXPECT_FALSE(in_tree(toast));
    EXPECT_TRUE(keys->enabled());
    temp_text_display_del(); // nothing left: nothing happens
    // The flag outlives the toast and the fixture does not reset it, so it is put back for later
    // tests.
    temp_text_display_set_shown(0);
}

TEST_F(Popups, TitleTimerShowsTheTextOfATypeAndHidesFor100)
{
    hint_title_display();
    lv_title_display_fun_timer_init();
    lv_title_display_fun_timer_init(); // once only
    ASSERT_EQ(popups(), 1);
    lv_obj_t *box = popup();
    lv_obj_t *label = label_in(box);
    EXPECT_TRUE(lv_obj_has_flag(box, LV_OBJ_FLAG_HIDDEN)) << "built hidden";
    struct title_case {
        int type;
        const char *text; // null: hidden
    };
    // The order matters. Type 20 must bring the box back after 100 has hidden it, and 7, which has
    // no text of its own, must leave the text of 20 standing. In 801 the leading 80 is the
    // temperature and the final 1 adds the OK.
    const title_case cases[] = {
        {1, "锅盖标定成功！"}, {100, nullptr}, {20, "采集K 20°C"}, {7, "采集K 20°C"}, {801, "采集K 80°C OK!"},
        {100, nullptr},        {0, "锅盖标定开始！"},
    };
    for (const title_case &c : cases) {
        set_tilte_display_txt(c.type);
        run_ms(600); // within one period of the timer
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        if (c.text) {
            EXPECT_FALSE(lv_obj_has_flag(box, LV_OBJ_FLAG_HIDDEN));
            EXPECT_STREQ(lv_label_get_text(label), c.text);
        } else {
            EXPECT_TRUE(lv_obj_has_flag(box, LV_OBJ_FLAG_HIDDEN));
        }
    }
    hint_title_display_stop();
    EXPECT_EQ(popups(), 0);
    // The timer outlives the box, so it still picks up the new type and has to cope with there
    // being no label to write to.
    set_tilte_display_txt(2); // no hint box: the timer shows nothing
    run_ms(600);
    EXPECT_EQ(popups(), 0);
}

TEST_F(Popups, FullScreenTextShowsAndGoes)
{
    full_screen_text_show("Calibrating");
    lv_obj_t *box = popup();
    lv_obj_t *label = label_in(box);
    EXPECT_STREQ(lv_label_get_text(label), "Calibrating");
    EXPECT_EQ(lv_obj_get_style_text_color(label, 0).full, lv_color_hex(0x00E3E3).full);
    EXPECT_TRUE(keys->enabled()) << "it leaves the keys alone";
    full_screen_text_del();
    EXPECT_FALSE(in_tree(box));
    // A second delete with nothing showing must be harmless.
    full_screen_text_del();
}

// The yes/close box of a screen: MENU on yes closes the box, runs the job behind a progress
// popup and reports the result.
TEST_F(Popups, YesCloseBoxRunsItsJobAndReports)
{
    standin_udisk_refreshes = 0;
    // The handlers work on these two globals, so the test builds the box into them. The handlers
    // delete both and set them to null, which is why the test does not free them.
    m_box_group = lv_group_create();
    m_box_obj = ui_obj_create(lv_scr_act(), 300, 200, 0, 255, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_obj_t *yes = ui_frame_create(m_box_obj, 100, 40, 0, 2, 0xFFFFFF, LV_ALIGN_LEFT_MID, 0, 0,
                                    m_box_yes_event_handler, nullptr);
    lv_obj_t *no = ui_frame_create(m_box_obj, 100, 40, 0, 2, 0xFFFFFF, LV_ALIGN_RIGHT_MID, 0, 0,
                                   m_box_close_event_handler, nullptr);
    lv_obj_add_event_cb(m_box_obj, m_box_main_event_handler, LV_EVENT_KEY, nullptr);
    // LVGL focuses the first object added to a group, so yes has the focus before any key is sent;
    // the border check below relies on this.
    lv_group_add_obj(m_box_group, yes);
    lv_group_add_obj(m_box_group, no);
    EXPECT_EQ(lv_obj_get_style_border_opa(yes, 0), 255) << "focus look";
    // Keys at the box go through m_key_to_focus with clicked = 1.
    uint32_t right = LV_KEY_RIGHT;
    lv_event_send(m_box_obj, LV_EVENT_KEY, &right);
    EXPECT_EQ(lv_group_get_focused(m_box_group), no);
    // There are two buttons, so a second RIGHT wraps round from close to yes.
    lv_event_send(m_box_obj, LV_EVENT_KEY, &right);
    EXPECT_EQ(lv_group_get_focused(m_box_group), yes);

    uint32_t menu = 139;
    // The box is deleted while handling this event, so neither yes nor no may be used afterwards.
    lv_event_send(yes, LV_EVENT_KEY, &menu);
    EXPECT_EQ(m_box_obj, nullptr);
    EXPECT_EQ(m_box_group, nullptr);
    ASSERT_EQ(popups(), 1);
    EXPECT_NE(bar_in(popup()), nullptr);
    // By now the progress popup has ended and the toast has taken its place. Both are single
    // children of the layer, so the missing bar is what tells them apart.
    run_ms(5500);
    ASSERT_EQ(popups(), 1) << "the result toast";
    EXPECT_EQ(bar_in(popup()), nullptr);
    EXPECT_EQ(standin_udisk_refreshes, 1);
    run_ms(5500);
    EXPECT_EQ(popups(), 0);
    EXPECT_TRUE(keys->enabled());

    // POWER at the box, or MENU on close, closes it without a job.
    for (lv_event_cb_t how : {m_box_main_event_handler, m_box_close_event_handler}) {
        // The box is rebuilt on each pass because the handler destroys it. The handler sits on the
        // box itself, so no buttons are needed, and each handler gets the key it closes on.
        m_box_group = lv_group_create();
        m_box_obj = ui_obj_create(lv_scr_act(), 300, 200, 0, 255, 0, 0, LV_ALIGN_CENTER, 0, 0);
        uint32_t key = how == m_box_main_event_handler ? 116u : 139u;
        lv_obj_t *target = m_box_obj;
        lv_obj_add_event_cb(target, how, LV_EVENT_KEY, nullptr);
        lv_event_send(target, LV_EVENT_KEY, &key);
        EXPECT_EQ(m_box_obj, nullptr);
        EXPECT_EQ(popups(), 0);
    }
}

TEST_F(Popups, ToastOverTheTransparentScreenIsDimBlackWithWhiteText)
{
    // Anything drawn underneath would mix into the pixels. LVGL takes a deleted object out of its
    // group, so TearDown can still delete the group.
    lv_obj_del(screen_obj); // nothing but the toast on the screen
    temp_text_display("TOAST 12345", 1000, nullptr);
    disp->render();
    save_shot(*disp, "toast");
    // Opacity 153 is 0x99, which becomes the alpha of the rendered pixel when nothing lies below.
    // The four corners show that the overlay covers the whole screen.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{kW - 1, 0}, std::pair{0, kH - 1}, std::pair{kW - 1, kH - 1}})
        EXPECT_EQ(disp->at(x, y), 0x99000000u) << "black at opacity 153 at " << x << "," << y;
    // Only fully opaque white counts, so the blended edges of the letters are left out; the low
    // threshold avoids depending on the exact shapes of the font.
    int white = 0;
    for (int y = kH / 2 - 20; y < kH / 2 + 20; y++)
        for (int x = kW / 2 - 60; x < kW / 2 + 60; x++)
            if (disp->at(x, y) == 0xFFFFFFFFu)
                white++;
    EXPECT_GT(white, 20) << "white text pixels at the centre";
    EXPECT_EQ(disp->at(kW / 2, kH / 2 - 60), 0x99000000u) << "and only dim black around the text";
}

} // namespace

namespace {

TEST_F(Popups, ProgressBarIsDrawnHalfFullAtHalfTime)
{
    lv_obj_del(screen_obj);
    progress_popup_show("Updating 50%", 1000, nullptr);
    // 1000 becomes 1800 ms, so 900 ms is half time.
    run_ms(900);
    disp->render();
    save_shot(*disp, "progress");
    lv_obj_t *bar = bar_in(lv_layer_sys());
    ASSERT_NE(bar, nullptr);
    lv_area_t a;
    lv_obj_get_coords(bar, &a);
    const int y = (a.y1 + a.y2) / 2;
    // Border 2 and padding 6: the indicator starts 8 pixels in and ends near the middle.
    EXPECT_EQ(disp->at(a.x1, y), 0xFFFFFFFFu) << "white border";
    // For a bar 600 wide the inside measures 600 - 2 x 8 = 584 pixels, and half of that, 292, ends
    // about 300 pixels from the left edge, at the middle. The probes at 20 before and 40 after the
    // middle leave room for the value being slightly off.
    EXPECT_EQ(disp->at(a.x1 + 10, y), 0xFFFFFFFFu) << "indicator";
    EXPECT_EQ(disp->at((a.x1 + a.x2) / 2 - 20, y), 0xFFFFFFFFu);
    EXPECT_EQ(disp->at((a.x1 + a.x2) / 2 + 40, y), 0xFF020D10u) << "the rest of the bar shows the opaque panel";
    EXPECT_EQ(disp->at(a.x2, y), 0xFFFFFFFFu);
}

} // namespace
