// Message boxes driven through a keypad: the confirm box's buttons and answers, MENU held, the
// information box's closing keys, the progress box's values, and the groups a box leaves behind.
#include <algorithm>
#include <cstring>

#include "hal/evdev.h"
#include "toolkit_fixture.h"
#include "toolkit_standins.h"
#include "ui/common.h"
#include "ui/f_msgbox_widget.h"
#include "ui/ui_builder.h"

namespace {

// Opens message boxes over a screen that has a key group of its own, drives them with taps on a
// simulated keypad, and checks who receives the keys. A box takes the keypad over while it is open
// and must hand it back to the home group when it closes. The confirm box reports through
// answer_cb, which appends to a shared list, and the progress box through progress_values.
// Comparing the number of live groups with the count taken at the end of SetUp shows whether a box
// left any behind.
struct answer {
    int button;
    uint32_t key;
};
// Outlives a single test, so SetUp empties it.
std::vector<answer> answers;

// Passes the event to ui_obj_focus_state_cb first, then records keys only. The user data is the
// index of the button that got the key, 0 for the first.
void answer_cb(lv_event_t *e)
{
    ui_obj_focus_state_cb(e);
    if (lv_event_get_code(e) == LV_EVENT_KEY)
        answers.push_back({(int)(intptr_t)lv_event_get_user_data(e), lv_event_get_key(e)});
}

class MsgBox : public ToolkitTest {
protected:
    // Records what the home screen's one object receives. A key that gets past an open box shows
    // up here.
    key_recorder home_rec; // the screen the boxes give the keys back to
    lv_group_t *home = nullptr;
    test_picture first{254, 91, 0xffeeeeee}; // the device's button size
    test_picture second{254, 91, 0xff888888};
    size_t groups_before = 0;

    void SetUp() override
    {
        // The base has to run first, since the screen and the keypad used below come from it.
        ToolkitTest::SetUp();
        home = lv_group_create();
        lv_group_add_obj(home, home_rec.make(lv_scr_act(), 0));
        lv_indev_set_group(keys->indev, home);
        // Tells the boxes which input device to take over and which group gets it back on closing.
        f_msgbox_set_return(keys->indev, home);
        f_msgbox_btn_img_1 = &first.dsc;
        f_msgbox_btn_img_2 = &second.dsc;
        string_res.rows[50] = strdup("OK");
        string_res.rows[51] = strdup("Back");
        answers.clear();
        // Counted last, when the home group already exists, so that any increase comes from the
        // boxes.
        groups_before = standin_live_groups.size();
    }
    void TearDown() override
    {
        // These globals refer to the home group and to pictures that are members of this fixture,
        // so they are cleared before either goes away.
        f_msgbox_set_return(nullptr, nullptr);
        f_msgbox_btn_img_1 = f_msgbox_btn_img_2 = nullptr;
        free_string_res();
        ToolkitTest::TearDown();
        lv_group_del(home);
    }
    // Returns the image button with index i among the box's children, or null if there are fewer.
    // The type is tested first, so n counts buttons only: with a label and two buttons, i = 1
    // gives the third child.
    lv_obj_t *button(lv_obj_t *box, int i)
    {
        int n = 0;
        for (uint32_t c = 0; c < lv_obj_get_child_cnt(box); c++) {
            lv_obj_t *o = lv_obj_get_child(box, (int32_t)c);
            if (lv_obj_check_type(o, &lv_imgbtn_class) && n++ == i)
                return o;
        }
        return nullptr;
    }
    // The keys are back at the screen: a key reaches its object.
    bool keys_at_home()
    {
        // The probe is a real DOWN tap. It goes to an open box if that holds the keys, and
        // otherwise leaves one more entry in home_rec, which callers may have to clear.
        size_t before = home_rec.got.size();
        return keys->tap(LV_KEY_DOWN) && home_rec.got.size() == before + 1;
    }
};

TEST_F(MsgBox, ConfirmBoxMovesBetweenButtonsAndAnswersOnceOnMenu)
{
    lv_obj_t *box = f_msgbox_confirm_create("Calibrate?", 0xFFFFFF, answer_cb);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(standin_live_groups.size(), groups_before + 2);
    lv_obj_update_layout(box);
    EXPECT_EQ(lv_obj_get_width(box), (254 + 50) * 2);
    EXPECT_EQ(lv_obj_get_height(box), 91 * 3);
    lv_obj_t *b0 = button(box, 0), *b1 = button(box, 1);
    ASSERT_TRUE(b0 && b1);
    // How far each button's centre lies from the box's centre line: half a button plus a hundredth
    // of the screen width. The box is 608 wide, so its centre is at 304, and 127 is half a button.
    const lv_coord_t d = 254 / 2 + kW / 100;
    EXPECT_EQ(lv_obj_get_x(b0) + 127, 304 + d) << "first button right of the centre";
    EXPECT_EQ(lv_obj_get_x(b1) + 127, 304 - d);
    EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(b0, 0)), "Back");
    EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(b1, 0)), "OK");
    EXPECT_TRUE(lv_obj_has_state(b0, LV_STATE_PRESSED)) << "the first button starts focused";

    struct step {
        uint32_t key;
        int focused;
    };
    // With two buttons either arrow changes the focus, wrapping at the ends: LEFT from button 0
    // gives 1. The last step leaves button 1 focused, and the MENU answer below depends on that.
    for (step s : {step{LV_KEY_RIGHT, 1}, step{LV_KEY_LEFT, 0}, step{LV_KEY_LEFT, 1}, step{LV_KEY_RIGHT, 0},
                   step{LV_KEY_RIGHT, 1}}) {
        ASSERT_TRUE(keys->tap(s.key));
        EXPECT_EQ(lv_obj_has_state(b1, LV_STATE_PRESSED), s.focused == 1) << "after key " << s.key;
        EXPECT_EQ(lv_obj_has_state(b0, LV_STATE_PRESSED), s.focused == 0);
    }
    EXPECT_TRUE(answers.empty()) << "arrows move the focus, they are no answer";

    ASSERT_TRUE(keys->tap(EVDEV_KEY_MENU));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].button, 1);
    EXPECT_EQ(answers[0].key, (uint32_t)EVDEV_KEY_MENU);
    EXPECT_FALSE(in_tree(box)) << "the box is gone from the tree";
    EXPECT_EQ(lv_obj_get_child_cnt(lv_scr_act()), 1u);
    EXPECT_EQ(standin_live_groups.size(), groups_before) << "its groups went with it";
    // The MENU key that closed the box must not reach the screen as well.
    EXPECT_TRUE(home_rec.got.empty());
    // Extra time for the release and for timers, so that a late second answer would be noticed.
    run_ms(200);
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(MsgBox, ConfirmBoxAnswersWithTheFirstButtonsUserData)
{
    lv_obj_t *box = f_msgbox_confirm_create("Sure?", 0xFF0000, answer_cb);
    ASSERT_TRUE(keys->tap(EVDEV_KEY_POWER)); // passed on to the focused button, no answer of its own
    ASSERT_TRUE(keys->tap(EVDEV_KEY_MENU));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].button, 0);
    EXPECT_EQ(answers[0].key, (uint32_t)EVDEV_KEY_POWER);
    EXPECT_EQ(answers[1].button, 0);
    EXPECT_EQ(answers[1].key, (uint32_t)EVDEV_KEY_MENU);
    EXPECT_FALSE(in_tree(box));
}

TEST_F(MsgBox, MenuHeldClosesTheConfirmBoxUnansweredAndGivesTheKeysBack)
{
    lv_obj_t *box = f_msgbox_confirm_create("Sure?", 0xFFFFFF, answer_cb);
    EXPECT_FALSE(keys_at_home()) << "the box holds the keys";
    // The probe above sent a DOWN to the open box. Dropping whatever it recorded leaves the list
    // to the held MENU key.
    answers.clear();
    ASSERT_TRUE(keys->tap(EVDEV_KEY_MENU_LONG));
    EXPECT_FALSE(in_tree(box));
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(standin_live_groups.size(), groups_before);
    home_rec.got.clear();
    EXPECT_TRUE(keys_at_home());
}

TEST_F(MsgBox, InformationBoxClosesOnPowerAndMenuAndIgnoresArrows)
{
    // Both keys are tried on the same fixture, so the second round also shows that a box can be
    // opened again after one was closed.
    for (uint32_t closing : {(uint32_t)EVDEV_KEY_POWER, (uint32_t)EVDEV_KEY_MENU}) {
        SCOPED_TRACE(testing::Message() << "closing key " << closing);
        lv_obj_t *box = f_msgbox_info_create("Done", 0x00FF00);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(standin_live_groups.size(), groups_before + 1);
        lv_obj_update_layout(box);
        EXPECT_EQ(lv_obj_get_width(box), 254 + 260);
        EXPECT_EQ(lv_obj_get_height(box), (91 + 25) * 2);
        EXPECT_EQ(lv_obj_get_style_bg_opa(box, 0), LV_OPA_COVER) << "opaque: nothing under it shows through";
        lv_obj_t *ok = button(box, 0);
        ASSERT_NE(ok, nullptr);
        disp->render();
        save_shot(*disp, "info");
        lv_area_t ba, oa;
        lv_obj_get_coords(box, &ba);
        lv_obj_get_coords(ok, &oa);
        // The bottom edges may coincide, the other three sides must lie strictly inside.
        EXPECT_TRUE(oa.x1 > ba.x1 && oa.x2 < ba.x2 && oa.y1 > ba.y1 && oa.y2 <= ba.y2) << "the button inside the box";
        EXPECT_EQ(disp->at((oa.x1 + oa.x2) / 2, oa.y1 + 2), 0xFF888888u) << "the OK button shows the second picture";
        EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(ok, 0)), "OK");
        for (uint32_t k : {LV_KEY_LEFT, LV_KEY_RIGHT, LV_KEY_UP, LV_KEY_DOWN}) {
            ASSERT_TRUE(keys->tap(k));
            EXPECT_TRUE(in_tree(box)) << "key " << k;
        }
        EXPECT_TRUE(home_rec.got.empty()) << "the box holds the keys";
        ASSERT_TRUE(keys->tap(closing));
        EXPECT_FALSE(in_tree(box));
        EXPECT_EQ(standin_live_groups.size(), groups_before);
        EXPECT_TRUE(keys_at_home());
        // The probe left one DOWN in the record, which would break the empty check in the next
        // round.
        home_rec.got.clear();
    }
}

TEST_F(MsgBox, BoxDeletedWithItsLayerTakesItsGroupsAlong)
{
    f_msgbox_info_create("a", 0xFFFFFF);
    f_msgbox_confirm_create("b", 0xFFFFFF, answer_cb);
    EXPECT_EQ(standin_live_groups.size(), groups_before + 3);
    // Deletes both boxes without a key, so their three groups, one and two, can only be freed by
    // the deletion itself.
    lv_obj_clean(lv_layer_sys());
    EXPECT_EQ(standin_live_groups.size(), groups_before);
}

TEST_F(MsgBox, ProgressBoxCallsItsCallbackFrom0To100)
{
    progress_values.clear();
    progress_indev = keys->indev;
    f_msgbox_progress_create("Collecting", 1000, closing_progress_cb);
    // The box is found as the only child of the system layer, which is where the boxes are placed.
    ASSERT_EQ(lv_obj_get_child_cnt(lv_layer_sys()), 1u);
    lv_obj_t *box = lv_obj_get_child(lv_layer_sys(), 0);
    lv_obj_update_layout(box);
    EXPECT_EQ(lv_obj_get_width(box), kW);
    EXPECT_EQ(lv_obj_get_style_bg_opa(box, 0), 25);
    EXPECT_FALSE(keys->enabled()) << "the stored input device is disabled";
    // The box stays up longer than the 1000 ms it was given: it is still there after 1500 ms and
    // has to be gone by 1900 ms.
    run_ms(1500);
    EXPECT_TRUE(in_tree(box));
    run_ms(400);
    EXPECT_FALSE(in_tree(box));
    EXPECT_TRUE(keys->enabled());
    ASSERT_GT(progress_values.size(), 10u);
    // The first call may come a little into the run, so a start below 5 is enough. The end has to
    // be exactly 100, and values may repeat but not fall.
    EXPECT_GE(progress_values.front(), 0);
    EXPECT_LT(progress_values.front(), 5);
    EXPECT_EQ(progress_values.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress_values.begin(), progress_values.end()));
}

} // namespace

namespace {

TEST_F(MsgBox, ConfirmBoxDrawsItsButtonsWithTheFocusedOnePressed)
{
    // Removes the home object, so that the corner pixel checked at the end shows only the bare
    // screen.
    lv_obj_clean(lv_scr_act());
    lv_obj_t *box = f_msgbox_confirm_create("Start calibration?", 0xFFFFFF, answer_cb);
    ASSERT_TRUE(keys->tap(LV_KEY_RIGHT));
    disp->render();
    save_shot(*disp, "confirm");
    lv_obj_t *b0 = button(box, 0), *b1 = button(box, 1);
    lv_area_t a0, a1;
    lv_obj_get_coords(b0, &a0);
    lv_obj_get_coords(b1, &a1);
    // The focused (second) button shows the pressed picture, the other the released one.
    EXPECT_EQ(disp->at(a1.x1 + 2, a1.y1 + 2), 0xFF888888u);
    EXPECT_EQ(disp->at(a0.x1 + 2, a0.y1 + 2), 0xFFEEEEEEu);
    EXPECT_GT(a0.x1, a1.x2) << "the first button on the right";
    lv_area_t b;
    lv_obj_get_coords(box, &b);
    EXPECT_EQ(disp->at(b.x1 + 20, b.y1 + 10), 0xFF000000u) << "an opaque black box";
    // The buttons keep a margin inside the box.
    EXPECT_LE(std::max(a0.y2, a1.y2) + 10, b.y2) << "a margin under the buttons";
    EXPECT_EQ(disp->at(0, 0), 0u) << "the screen around it stays transparent";
}

// The factory screens are black: a black box shows no panel there unless its edge is drawn. Both
// the confirm and the information box carry a light line around them, outside their area, so
// their content keeps its place.
TEST_F(MsgBox, BoxesShowTheirEdgeOnABlackScreen)
{
    lv_obj_t *screen = lv_scr_act();
    lv_obj_set_style_bg_color(screen, lv_color_hex(0x000000), 0);
    lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
    // Both kinds of box go through the same checks, and each is deleted at the end of its pass so
    // that it is not drawn together with the next.
    for (int info : {0, 1}) {
        SCOPED_TRACE(info ? "information box" : "confirm box");
        lv_obj_t *box =
            info ? f_msgbox_info_create("Done", 0xFFFFFF) : f_msgbox_confirm_create("Sure?", 0xFFFFFF, answer_cb);
        ASSERT_NE(box, nullptr);
        lv_obj_update_layout(box);
        disp->render();
        lv_area_t b;
        lv_obj_get_coords(box, &b);
        const int mid_y = (b.y1 + b.y2) / 2, mid_x = (b.x1 + b.x2) / 2;
        // One pixel outside the left, right and bottom sides, where the line has to be if it takes
        // no room from the content. Four pixels out it must have ended.
        for (auto [x, y] : {std::pair{b.x1 - 1, mid_y}, std::pair{b.x2 + 1, mid_y}, std::pair{mid_x, b.y2 + 1}})
            EXPECT_EQ(disp->at(x, y), 0xFFD4DBE1u) << "edge at " << x << "," << y;
        EXPECT_EQ(disp->at(b.x1 - 4, mid_y), 0xFF000000u) << "the screen beyond the edge";
        lv_obj_del(box);
    }
}

} // namespace
