// Objects, events, groups, keypad input, timers and animations; run under AddressSanitizer.
#include "lvgl_test_display.h"
#include "lvgl_test_keypad.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct event_log {
    std::vector<std::pair<int, uint32_t>> seen; // (tag, code or key)
};

void log_cb(lv_event_t *e)
{
    auto *log = static_cast<event_log *>(lv_obj_get_user_data(lv_event_get_current_target(e)));
    int tag = (int)(intptr_t)lv_event_get_user_data(e);
    uint32_t v = lv_event_get_code(e) == LV_EVENT_KEY ? lv_event_get_key(e) : (uint32_t)lv_event_get_code(e);
    log->seen.emplace_back(tag, v);
}

TEST(LvglEvents, CallbacksRunInOrderWithFiltersUserDataAndAnyKeyValue)
{
    event_log log; // outlives the objects that log into it
    test_display d(50, 50);
    lv_obj_t *o = lv_obj_create(lv_scr_act());
    lv_obj_set_user_data(o, &log);
    lv_obj_add_event_cb(o, log_cb, LV_EVENT_KEY, (void *)1);
    lv_obj_add_event_cb(o, log_cb, LV_EVENT_ALL, (void *)2);
    lv_obj_add_event_cb(o, log_cb, LV_EVENT_VALUE_CHANGED, (void *)3);
    for (uint32_t key : {116u, 139u, 500u, 505u}) {
        uint32_t k = key;
        lv_event_send(o, LV_EVENT_KEY, &k);
    }
    lv_event_send(o, LV_EVENT_VALUE_CHANGED, nullptr);
    std::vector<std::pair<int, uint32_t>> want = {{1, 116}, {2, 116}, {1, 139}, {2, 139}, {1, 500}, {2, 500},
                                                  {1, 505}, {2, 505}, {2, 28},  {3, 28}};
    EXPECT_EQ(log.seen, want);
    EXPECT_EQ(LV_EVENT_KEY, 13);
    EXPECT_EQ(LV_EVENT_FOCUSED, 14);
    EXPECT_EQ(LV_EVENT_DEFOCUSED, 15);
    EXPECT_EQ(LV_EVENT_VALUE_CHANGED, 28);
    EXPECT_EQ(LV_EVENT_READY, 31);
    EXPECT_EQ(LV_STATE_PRESSED, 0x20);
    EXPECT_EQ(LV_PART_INDICATOR, 0x20000u);
}

void del_self_cb(lv_event_t *e)
{
    lv_obj_del(lv_event_get_target(e));
}

void must_not_run_cb(lv_event_t *)
{
    ADD_FAILURE() << "callback ran on a deleted object";
}

TEST(LvglGroups, ObjectDeletedInItsOwnKeyCallbackLeavesTheGroupSafely)
{
    test_display d(100, 100);
    keypad kp;
    lv_group_t *g = lv_group_create();
    lv_indev_set_group(kp.indev, g);
    lv_obj_t *a = lv_btn_create(lv_scr_act());
    lv_obj_t *b = lv_btn_create(lv_scr_act());
    lv_group_add_obj(g, a);
    lv_group_add_obj(g, b);
    lv_obj_t *child = lv_obj_create(a);
    lv_obj_add_event_cb(a, del_self_cb, LV_EVENT_KEY, nullptr);
    lv_obj_add_event_cb(a, must_not_run_cb, LV_EVENT_KEY, nullptr);
    ASSERT_EQ(lv_group_get_focused(g), a);
    kp.tap(LV_KEY_RIGHT);
    EXPECT_FALSE(lv_obj_is_valid(a));
    EXPECT_FALSE(lv_obj_is_valid(child));
    EXPECT_EQ(lv_group_get_focused(g), b);
    EXPECT_EQ(lv_group_get_obj_count(g), 1u);
    kp.tap(LV_KEY_ENTER); // the next key reaches the next object
    EXPECT_TRUE(lv_obj_is_valid(b));
    lv_group_del(g);
}

void del_on_click_cb(lv_event_t *e)
{
    lv_obj_del(lv_event_get_target(e));
}

// A list that deletes the entry it was clicked on: the focus goes to the entry before it (to the last one when the
// first was deleted), and the group holds one member less.
TEST(LvglGroups, ButtonDeletedInItsClickCallbackHandsTheFocusToThePreviousOne)
{
    test_display d(100, 100);
    keypad kp;
    lv_obj_t *b[4];
    for (lv_obj_t *&o : b) {
        o = lv_btn_create(lv_scr_act());
        lv_obj_add_event_cb(o, del_on_click_cb, LV_EVENT_CLICKED, nullptr);
        lv_group_add_obj(kp.group, o);
    }
    ASSERT_EQ(lv_group_get_focused(kp.group), b[0]);
    lv_group_focus_obj(b[2]);
    kp.tap(LV_KEY_ENTER);
    EXPECT_FALSE(lv_obj_is_valid(b[2]));
    EXPECT_EQ(lv_group_get_focused(kp.group), b[1]);
    EXPECT_TRUE(lv_obj_has_state(b[1], LV_STATE_FOCUSED));
    EXPECT_EQ(lv_group_get_obj_count(kp.group), 3u);
    kp.tap(LV_KEY_ENTER); // b[1] goes too; b[0] is before it
    EXPECT_FALSE(lv_obj_is_valid(b[1]));
    EXPECT_EQ(lv_group_get_focused(kp.group), b[0]);
    EXPECT_EQ(lv_group_get_obj_count(kp.group), 2u);
    kp.tap(LV_KEY_ENTER); // the first wraps round to the last
    EXPECT_EQ(lv_group_get_focused(kp.group), b[3]);
    EXPECT_EQ(lv_group_get_obj_count(kp.group), 1u);
    kp.tap(LV_KEY_ENTER); // the only member: nothing is focused
    EXPECT_EQ(lv_group_get_focused(kp.group), nullptr);
    EXPECT_EQ(lv_group_get_obj_count(kp.group), 0u);
    // The next policy still moves forward.
    lv_obj_t *n[3];
    for (lv_obj_t *&o : n) {
        o = lv_btn_create(lv_scr_act());
        lv_obj_add_event_cb(o, del_on_click_cb, LV_EVENT_CLICKED, nullptr);
        lv_group_add_obj(kp.group, o);
    }
    EXPECT_EQ(lv_group_get_focused(kp.group), n[0]);
    lv_group_set_refocus_policy(kp.group, LV_GROUP_REFOCUS_POLICY_NEXT);
    lv_group_focus_obj(n[1]);
    kp.tap(LV_KEY_ENTER);
    EXPECT_EQ(lv_group_get_focused(kp.group), n[2]);
}

TEST(LvglGroups, FocusOrderWrapAndFirstMemberFocusedWithEvent)
{
    event_log log; // outlives the objects that log into it
    test_display d(100, 100);
    lv_group_t *g = lv_group_create();
    lv_obj_t *o[3];
    for (int i = 0; i < 3; i++) {
        o[i] = lv_obj_create(lv_scr_act());
        lv_obj_set_user_data(o[i], &log);
        lv_obj_add_event_cb(o[i], log_cb, LV_EVENT_FOCUSED, (void *)(intptr_t)i);
        lv_group_add_obj(g, o[i]);
    }
    ASSERT_EQ(log.seen.size(), 1u); // only the first member took the focus
    EXPECT_EQ(log.seen[0], std::make_pair(0, (uint32_t)LV_EVENT_FOCUSED));
    EXPECT_TRUE(lv_obj_has_state(o[0], LV_STATE_FOCUSED));

    struct step {
        bool next;
        bool wrap;
        int expect;
    };
    const step steps[] = {{true, true, 1}, {true, true, 2}, {true, true, 0}, {false, true, 2},
                          {true, false, 2}, {false, false, 1}, {false, false, 0}, {false, false, 0}};
    for (const step &s : steps) {
        lv_group_set_wrap(g, s.wrap);
        s.next ? lv_group_focus_next(g) : lv_group_focus_prev(g);
        EXPECT_EQ(lv_group_get_focused(g), o[s.expect]);
    }
    EXPECT_FALSE(lv_obj_has_state(o[2], LV_STATE_FOCUSED));

    lv_obj_add_flag(o[1], LV_OBJ_FLAG_HIDDEN); // hidden objects are skipped
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), o[2]);
    lv_group_focus_obj(o[0]);
    EXPECT_EQ(lv_group_get_focused(g), o[0]);
    lv_obj_del(o[0]);
    EXPECT_EQ(lv_group_get_focused(g), o[2]);
    lv_group_del(g);
    EXPECT_EQ(lv_obj_get_group(o[2]), nullptr);
}

TEST(LvglGroups, DefaultGroupTakesButtonsAndSpinboxes)
{
    test_display d(100, 100);
    lv_group_t *g = lv_group_create();
    lv_group_set_default(g);
    lv_obj_t *btn = lv_btn_create(lv_scr_act());
    lv_obj_t *sb = lv_spinbox_create(lv_scr_act());
    lv_label_create(lv_scr_act());
    EXPECT_EQ(lv_group_get_obj_count(g), 2u);
    EXPECT_EQ(lv_obj_get_group(btn), g);
    EXPECT_EQ(lv_obj_get_group(sb), g);
    lv_group_del(g);
    EXPECT_EQ(lv_group_get_default(), nullptr);
}

TEST(LvglInput, KeySentOnPressThenRepeatedAfterLongPress)
{
    event_log log; // outlives the objects that log into it
    test_display d(100, 100);
    keypad kp;
    lv_group_t *g = lv_group_create();
    lv_indev_set_group(kp.indev, g);
    lv_obj_t *o = lv_obj_create(lv_scr_act());
    lv_obj_set_user_data(o, &log);
    lv_obj_add_event_cb(o, log_cb, LV_EVENT_KEY, nullptr);
    lv_group_add_obj(g, o);

    kp.key = 504;
    kp.pressed = true;
    lvgl_run_ms(300);
    EXPECT_EQ(log.seen.size(), 1u); // once on press
    lvgl_run_ms(400); // past 400 ms: repeated every 100 ms
    size_t held = log.seen.size();
    EXPECT_GE(held, 3u);
    EXPECT_LE(held, 5u);
    kp.pressed = false;
    lvgl_run_ms(200);
    EXPECT_EQ(log.seen.size(), held);
    for (auto &s : log.seen)
        EXPECT_EQ(s.second, 504u);

    lv_indev_enable(kp.indev, false);
    kp.tap(19);
    EXPECT_EQ(log.seen.size(), held);
    lv_indev_enable(kp.indev, true);
    kp.tap(19);
    EXPECT_EQ(log.seen.back().second, 19u);
    lv_group_del(g);
}

namespace {

// A device that reports each queued key down for one read and asks for its release in the same
// round, as the key reader does.
struct pulse_pad {
    std::vector<uint32_t> queue;
    bool release_due = false;
    static void read(lv_indev_drv_t *d, lv_indev_data_t *data)
    {
        auto *p = static_cast<pulse_pad *>(d->user_data);
        if (p->release_due) {
            p->release_due = false;
            data->state = LV_INDEV_STATE_RELEASED;
        } else if (!p->queue.empty()) {
            data->key = p->queue.front();
            p->queue.erase(p->queue.begin());
            data->state = LV_INDEV_STATE_PRESSED;
            p->release_due = true;
            data->continue_reading = true;
        } else {
            data->state = LV_INDEV_STATE_RELEASED;
        }
    }
};

void disable_on_key(lv_event_t *e)
{
    auto *log = static_cast<event_log *>(lv_event_get_user_data(e));
    log->seen.push_back({lv_event_get_code(e), lv_event_get_key(e)});
    if (lv_event_get_key(e) == 139)
        lv_indev_enable(lv_indev_get_act(), false);
}

} // namespace

// A key whose handler disables the device (a job that holds the keys) still has its release
// handled in the same round: the first key after the device is enabled again is a new press.
TEST(LvglInput, ReleaseReadInTheRoundOfAPressThatDisabledTheDeviceIsHandled)
{
    event_log log;
    test_display d(100, 100);
    pulse_pad pad;
    lv_indev_drv_t drv;
    lv_indev_drv_init(&drv);
    drv.type = LV_INDEV_TYPE_KEYPAD;
    drv.read_cb = pulse_pad::read;
    drv.user_data = &pad;
    lv_indev_t *indev = lv_indev_drv_register(&drv);
    lv_group_t *g = lv_group_create();
    lv_indev_set_group(indev, g);
    lv_obj_t *o = lv_obj_create(lv_scr_act());
    lv_obj_add_event_cb(o, disable_on_key, LV_EVENT_KEY, &log);
    lv_group_add_obj(g, o);

    pad.queue = {139};
    lvgl_run_ms(100);
    ASSERT_EQ(log.seen.size(), 1u);
    lv_indev_enable(indev, true);
    pad.queue = {19};
    lvgl_run_ms(100);
    ASSERT_EQ(log.seen.size(), 2u);
    EXPECT_EQ(log.seen.back().second, 19u);
    lv_group_del(g);
    lv_indev_delete(indev);
}

TEST(LvglInput, SpinboxHandlesItsOwnKeysWithoutRollOver)
{
    test_display d(100, 100);
    lv_obj_t *sb = lv_spinbox_create(lv_scr_act());
    lv_spinbox_set_range(sb, 0, 120);
    lv_spinbox_set_digit_format(sb, 3, 0);
    lv_spinbox_set_value(sb, 118);
    struct row {
        uint32_t key;
        int32_t value;
        int32_t step;
    };
    const row rows[] = {
        {LV_KEY_UP, 119, 1},   {LV_KEY_UP, 120, 1},    {LV_KEY_UP, 120, 1}, // stays at the top
        {LV_KEY_LEFT, 120, 10}, {LV_KEY_DOWN, 110, 10}, {LV_KEY_LEFT, 110, 100},
        {LV_KEY_LEFT, 110, 100}, {LV_KEY_DOWN, 10, 100}, {LV_KEY_DOWN, 0, 100},
        {LV_KEY_RIGHT, 0, 10},  {LV_KEY_RIGHT, 0, 1},   {LV_KEY_RIGHT, 0, 1},
    };
    for (const row &r : rows) {
        uint32_t k = r.key;
        lv_event_send(sb, LV_EVENT_KEY, &k);
        EXPECT_EQ(lv_spinbox_get_value(sb), r.value) << "key " << r.key;
        EXPECT_EQ(lv_spinbox_get_step(sb), r.step) << "key " << r.key;
    }
}

int g_ready_calls;
uint32_t g_ready_tick;

void count_ready(lv_anim_t *)
{
    g_ready_calls++;
    g_ready_tick = lv_tick_get();
}

TEST(LvglAnim, OneMillisecondAnimationWithoutExecCallsReadyAfterItsDelay)
{
    test_display d(10, 10);
    g_ready_calls = 0;
    uint32_t start = lv_tick_get();
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &a);
    lv_anim_set_exec_cb(&a, nullptr);
    lv_anim_set_time(&a, 1);
    lv_anim_set_delay(&a, 200);
    lv_anim_set_ready_cb(&a, count_ready);
    ASSERT_NE(lv_anim_start(&a), nullptr);
    lvgl_run_ms(150);
    EXPECT_EQ(g_ready_calls, 0);
    lvgl_run_ms(200);
    EXPECT_EQ(g_ready_calls, 1);
    EXPECT_GE(g_ready_tick - start, 201u);
    EXPECT_LE(g_ready_tick - start, 260u);
    lvgl_run_ms(100);
    EXPECT_EQ(g_ready_calls, 1);
}

void del_var_exec(void *var, int32_t v)
{
    if (v > 50)
        lv_obj_del(static_cast<lv_obj_t *>(var));
}

void del_var_ready(lv_anim_t *a)
{
    lv_obj_del(static_cast<lv_obj_t *>(a->var));
    g_ready_calls++;
}

TEST(LvglAnim, ObjectDeletedInItsOwnAnimationExecAndReady)
{
    test_display d(100, 100);
    g_ready_calls = 0;
    lv_obj_t *a_obj = lv_obj_create(lv_scr_act());
    lv_obj_t *b_obj = lv_obj_create(lv_scr_act());
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, a_obj);
    lv_anim_set_exec_cb(&a, del_var_exec);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_time(&a, 100);
    lv_anim_set_ready_cb(&a, count_ready); // must not run: the animation died with its object
    lv_anim_start(&a);

    lv_anim_t b;
    lv_anim_init(&b);
    lv_anim_set_var(&b, b_obj);
    lv_anim_set_exec_cb(&b, nullptr);
    lv_anim_set_time(&b, 0);
    lv_anim_set_ready_cb(&b, del_var_ready);
    lv_anim_start(&b);

    lvgl_run_ms(300);
    EXPECT_FALSE(lv_obj_is_valid(a_obj));
    EXPECT_FALSE(lv_obj_is_valid(b_obj));
    EXPECT_EQ(g_ready_calls, 1);
    EXPECT_EQ(lv_anim_count_running(), 0u);
}

int g_exec_calls;
void count_exec(void *, int32_t)
{
    g_exec_calls++;
}

TEST(LvglAnim, DeletingAnObjectStopsItsAnimationsAndRestartReplaces)
{
    test_display d(100, 100);
    lv_obj_t *o = lv_obj_create(lv_scr_act());
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, o);
    lv_anim_set_exec_cb(&a, count_exec);
    lv_anim_set_time(&a, 1000);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
    lv_anim_start(&a); // same var and exec: replaces
    EXPECT_EQ(lv_anim_count_running(), 1u);
    lv_obj_del(o);
    EXPECT_EQ(lv_anim_count_running(), 0u);
    g_exec_calls = 0;
    lvgl_run_ms(100);
    EXPECT_EQ(g_exec_calls, 0);
}

void custom_exec(lv_anim_t *a, int32_t v)
{
    *static_cast<int32_t *>(a->user_data) = v;
}

TEST(LvglAnim, CustomExecGetsTheAnimationAndEaseOutEnds)
{
    test_display d(10, 10);
    int32_t seen = -1;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_custom_exec_cb(&a, custom_exec);
    lv_anim_set_user_data(&a, &seen);
    lv_anim_set_values(&a, 10, 90);
    lv_anim_set_time(&a, 100);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_start(&a);
    EXPECT_EQ(seen, 10);
    lvgl_run_ms(60);
    EXPECT_GT(seen, 10 + 40); // ease-out is past the middle early
    lvgl_run_ms(100);
    EXPECT_EQ(seen, 90);
}

int g_timer_runs;

void pause_self(lv_timer_t *t)
{
    g_timer_runs++;
    lv_timer_pause(t);
}

void del_obj_and_self(lv_timer_t *t)
{
    g_timer_runs++;
    lv_obj_del(static_cast<lv_obj_t *>(t->user_data));
    lv_timer_del(t);
}

TEST(LvglTimer, PausingItselfRunsOnceAndResumeRunsAgain)
{
    test_display d(10, 10);
    g_timer_runs = 0;
    lv_timer_t *t = lv_timer_create(pause_self, 50, nullptr);
    lvgl_run_ms(500);
    EXPECT_EQ(g_timer_runs, 1);
    lv_timer_resume(t);
    lvgl_run_ms(60);
    EXPECT_EQ(g_timer_runs, 2);
    lv_timer_reset(t);
    lv_timer_ready(t);
    lv_timer_resume(t);
    lv_timer_handler();
    EXPECT_EQ(g_timer_runs, 3);
    lv_timer_del(t);
}

TEST(LvglTimer, TimerDeletesItsObjectAndItselfAndRepeatCountEnds)
{
    test_display d(10, 10);
    g_timer_runs = 0;
    lv_obj_t *o = lv_obj_create(lv_scr_act());
    lv_timer_create(del_obj_and_self, 20, o);
    lvgl_run_ms(200);
    EXPECT_EQ(g_timer_runs, 1);
    EXPECT_FALSE(lv_obj_is_valid(o));

    g_timer_runs = 0;
    lv_timer_t *t = lv_timer_create(pause_self, 10, nullptr);
    lv_timer_set_cb(t, [](lv_timer_t *) { g_timer_runs++; });
    lv_timer_set_repeat_count(t, 3);
    lvgl_run_ms(200);
    EXPECT_EQ(g_timer_runs, 3);
}

void async_add(void *p)
{
    ++*static_cast<int *>(p);
}

TEST(LvglAsync, CallsFromOtherThreadsRunOnTheLvglThread)
{
    test_display d(10, 10);
    int count = 0;
    std::vector<std::thread> th;
    for (int i = 0; i < 4; i++)
        th.emplace_back([&] {
            for (int k = 0; k < 25; k++)
                lv_async_call(async_add, &count);
        });
    for (auto &t : th)
        t.join();
    EXPECT_EQ(count, 0);
    lv_timer_handler();
    EXPECT_EQ(count, 100);

    lv_obj_t *o = lv_obj_create(lv_scr_act());
    lv_obj_del_async(o);
    lv_obj_del(o); // deleted before the queued delete runs
    lv_timer_handler();
}

TEST(LvglObj, TreeAccessSizesAndCleanIsRecursive)
{
    test_display d(100, 100);
    lv_obj_t *p = lv_obj_create(lv_scr_act());
    lv_obj_t *c1 = lv_obj_create(p);
    lv_obj_t *c2 = lv_label_create(p);
    lv_obj_create(c1);
    EXPECT_EQ(lv_obj_get_child_cnt(p), 2u);
    EXPECT_EQ(lv_obj_get_child(p, 0), c1);
    EXPECT_EQ(lv_obj_get_child(p, -1), c2);
    EXPECT_EQ(lv_obj_get_child(p, 2), nullptr);
    EXPECT_EQ(lv_obj_get_parent(c1), p);
    EXPECT_EQ(lv_obj_get_screen(c1), lv_scr_act());
    lv_obj_set_size(p, LV_PCT(50), 30);
    lv_obj_update_layout(p);
    EXPECT_EQ(lv_obj_get_width(p), 50);
    EXPECT_EQ(lv_obj_get_height(p), 30);
    EXPECT_STREQ(lv_label_get_text(c2), "Text");
    lv_obj_clean(p);
    EXPECT_EQ(lv_obj_get_child_cnt(p), 0u);
    EXPECT_FALSE(lv_obj_is_valid(c1));
    EXPECT_TRUE(lv_obj_is_valid(p));
}

} // namespace

namespace {

// What the callbacks of one start-up case saw; the case's callbacks delete things.
struct start_case_log {
    int exec = 0;
    int ready = 0;
};
start_case_log g_start_log;

void exec_del_obj(void *var, int32_t)
{
    g_start_log.exec++;
    lv_obj_del(static_cast<lv_obj_t *>(var));
}

void exec_del_anim(void *var, int32_t)
{
    g_start_log.exec++;
    lv_anim_del(var, exec_del_anim);
}

void exec_del_all(void *, int32_t)
{
    g_start_log.exec++;
    lv_anim_del_all();
}

void ready_del_obj(lv_anim_t *a)
{
    g_start_log.ready++;
    lv_obj_del(static_cast<lv_obj_t *>(a->var));
}

void ready_del_anim(lv_anim_t *a)
{
    g_start_log.ready++;
    lv_anim_del(a->var, nullptr);
}

void ready_count(lv_anim_t *)
{
    g_start_log.ready++;
}

TEST(LvglAnim, CallbackThatDeletesItsObjectOrAnimationStopsIt)
{
    struct row {
        const char *what;
        lv_anim_exec_xcb_t exec;
        lv_anim_ready_cb_t ready;
        uint32_t time;
        bool start_returns_anim;
        int exec_calls;
        int ready_calls;
        bool obj_survives;
    };
    const row rows[] = {
        {"exec at start deletes the object", exec_del_obj, ready_count, 100, false, 1, 0, false},
        {"exec at start deletes the animation", exec_del_anim, ready_count, 100, false, 1, 0, true},
        {"exec at start deletes every animation", exec_del_all, ready_count, 100, false, 1, 0, true},
        {"ready of a 0 ms animation deletes the object", nullptr, ready_del_obj, 0, true, 0, 1, false},
        {"ready of a 0 ms animation deletes the animation", nullptr, ready_del_anim, 0, true, 0, 1, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        test_display d(20, 20);
        g_start_log = {};
        lv_obj_t *o = lv_obj_create(lv_scr_act());
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, o);
        lv_anim_set_exec_cb(&a, r.exec);
        lv_anim_set_values(&a, 0, 100);
        lv_anim_set_time(&a, r.time);
        lv_anim_set_ready_cb(&a, r.ready);
        lv_anim_t *started = lv_anim_start(&a);
        EXPECT_EQ(started != nullptr, r.start_returns_anim);
        lvgl_run_ms(300);
        EXPECT_EQ(g_start_log.exec, r.exec_calls);
        EXPECT_EQ(g_start_log.ready, r.ready_calls);
        EXPECT_EQ(lv_obj_is_valid(o), r.obj_survives);
        EXPECT_EQ(lv_anim_count_running(), 0u);
    }
}

std::vector<int32_t> g_values;

void record_value(void *, int32_t v)
{
    g_values.push_back(v);
}

int32_t getter_100(lv_anim_t *)
{
    return 100;
}

TEST(LvglAnim, GetterValueIsAddedToBothEnds)
{
    struct row {
        bool early_apply;
        uint32_t delay;
    };
    for (const row &r : {row{true, 0}, row{false, 50}}) {
        SCOPED_TRACE(r.early_apply ? "applied at start" : "applied after the delay");
        test_display d(10, 10);
        g_values.clear();
        int var = 0;
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, &var);
        lv_anim_set_exec_cb(&a, record_value);
        lv_anim_set_values(&a, 10, 20);
        lv_anim_set_time(&a, 100);
        lv_anim_set_delay(&a, r.delay);
        lv_anim_set_early_apply(&a, r.early_apply);
        lv_anim_set_get_value_cb(&a, getter_100);
        lv_anim_start(&a);
        lvgl_run_ms(400);
        ASSERT_FALSE(g_values.empty());
        // Applied at start the first value is the start itself; after a delay, the first step's.
        EXPECT_NEAR(g_values.front(), 110, r.early_apply ? 0 : 1) << "first value";
        EXPECT_EQ(g_values.back(), 120);
        for (int32_t v : g_values) {
            EXPECT_GE(v, 110);
            EXPECT_LE(v, 120);
        }
    }
}

std::vector<char> g_timer_order;
lv_timer_t *g_timers_abc[3];
lv_timer_t *g_created_timer;

void timer_note(lv_timer_t *t)
{
    g_timer_order.push_back(*static_cast<const char *>(t->user_data));
}

void timer_del_next(lv_timer_t *t)
{
    timer_note(t);
    lv_timer_del(g_timers_abc[1]); // B: due right after C in this pass
    g_timers_abc[1] = nullptr;
}

void timer_create_one(lv_timer_t *t)
{
    timer_note(t);
    if (!g_created_timer) {
        static const char d = 'D';
        g_created_timer = lv_timer_create(timer_note, 20, const_cast<char *>(&d));
    }
}

TEST(LvglTimer, TimersDueTogetherRunNewestFirst)
{
    static const char names[3] = {'A', 'B', 'C'};
    struct row {
        const char *what;
        lv_timer_cb_t c_cb; // what C does
        std::vector<char> first_pass;
        std::vector<char> second_pass;
    };
    const row rows[] = {
        {"plain", timer_note, {'C', 'B', 'A'}, {'C', 'B', 'A'}},
        {"C deletes B", timer_del_next, {'C', 'A'}, {'C', 'A'}},
        {"C creates D", timer_create_one, {'C', 'B', 'A'}, {'D', 'C', 'B', 'A'}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        test_display d(10, 10);
        g_created_timer = nullptr;
        for (int i = 0; i < 3; i++)
            g_timers_abc[i] = lv_timer_create(i == 2 ? r.c_cb : timer_note, 20, const_cast<char *>(&names[i]));
        g_timer_order.clear();
        lv_tick_inc(20);
        lv_timer_handler();
        EXPECT_EQ(g_timer_order, r.first_pass);
        g_timer_order.clear();
        lv_tick_inc(20);
        lv_timer_handler();
        EXPECT_EQ(g_timer_order, r.second_pass);
        for (lv_timer_t *t : g_timers_abc)
            lv_timer_del(t);
        lv_timer_del(g_created_timer);
    }
}

struct geometry {
    int x, y, w, h;
};

geometry geometry_of(const lv_obj_t *o)
{
    lv_area_t c;
    lv_obj_get_coords(o, &c);
    EXPECT_EQ(lv_obj_get_width(o), c.x2 - c.x1 + 1);
    EXPECT_EQ(lv_obj_get_height(o), c.y2 - c.y1 + 1);
    return {lv_obj_get_x(o), lv_obj_get_y(o), lv_obj_get_width(o), lv_obj_get_height(o)};
}

bool operator==(const geometry &a, const geometry &b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

std::ostream &operator<<(std::ostream &os, const geometry &g)
{
    return os << g.x << "," << g.y << " " << g.w << "x" << g.h;
}

TEST(LvglLayout, ChangesAreSeenOnlyAfterTheLayoutIsRefreshed)
{
    struct row {
        const char *what;
        void (*change)(lv_obj_t *box, lv_obj_t *parent);
        geometry after; // relative to the parent's content
        int screen_x, screen_y;
    };
    const row rows[] = {
        {"size", [](lv_obj_t *b, lv_obj_t *) { lv_obj_set_size(b, 30, 12); }, {10, 5, 30, 12}, 10, 5},
        {"position", [](lv_obj_t *b, lv_obj_t *) { lv_obj_set_pos(b, 40, 50); }, {40, 50, 20, 10}, 40, 50},
        {"alignment", [](lv_obj_t *b, lv_obj_t *) { lv_obj_align(b, LV_ALIGN_BOTTOM_RIGHT, 0, 0); },
         {80, 90, 20, 10}, 80, 90},
        {"parent padding", [](lv_obj_t *, lv_obj_t *p) { lv_obj_set_style_pad_all(p, 4, 0); }, {10, 5, 20, 10},
         14, 9},
        {"flex of the parent",
         [](lv_obj_t *, lv_obj_t *p) {
             lv_obj_set_flex_flow(p, LV_FLEX_FLOW_ROW);
             lv_obj_set_flex_align(p, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
         },
         {80, 0, 20, 10}, 80, 0},
    };
    const char *refreshes[] = {"lv_obj_update_layout", "lv_refr_now", "the refresh timer"};
    for (const row &r : rows) {
        for (int how = 0; how < 3; how++) {
            SCOPED_TRACE(std::string(r.what) + ", refreshed by " + refreshes[how]);
            test_display d(200, 200);
            lv_obj_t *parent = lv_obj_create(lv_scr_act());
            lv_obj_remove_style_all(parent);
            lv_obj_set_size(parent, 100, 100);
            lv_obj_t *box = lv_obj_create(parent);
            lv_obj_remove_style_all(box);
            lv_obj_set_size(box, 20, 10);
            lv_obj_set_pos(box, 10, 5);
            EXPECT_EQ(geometry_of(box), (geometry{0, 0, 0, 0})) << "a new object is empty";
            lv_obj_update_layout(box);
            ASSERT_EQ(geometry_of(box), (geometry{10, 5, 20, 10}));
            lv_area_t before;
            lv_obj_get_coords(box, &before);

            r.change(box, parent);
            lv_area_t seen;
            lv_obj_get_coords(box, &seen);
            EXPECT_TRUE(seen.x1 == before.x1 && seen.y1 == before.y1 && seen.x2 == before.x2 && seen.y2 == before.y2)
                << "seen before the layout ran";
            EXPECT_EQ(lv_obj_get_width(box), 20);
            EXPECT_EQ(lv_obj_get_height(box), 10);
            if (how == 0)
                lv_obj_update_layout(box);
            else if (how == 1)
                lv_refr_now(nullptr);
            else
                lvgl_run_ms(40);
            EXPECT_EQ(geometry_of(box), r.after);
            lv_area_t c;
            lv_obj_get_coords(box, &c);
            EXPECT_EQ(c.x1, r.screen_x);
            EXPECT_EQ(c.y1, r.screen_y);
        }
    }
}

TEST(LvglLayout, UpdateLaysOutOnlyTheScreenOfTheObject)
{
    test_display d(100, 100);
    lv_obj_t *other = lv_obj_create(nullptr); // a screen not loaded
    lv_obj_t *on_other = lv_obj_create(other);
    lv_obj_set_size(on_other, 30, 30);
    lv_obj_t *shown = lv_obj_create(lv_scr_act());
    lv_obj_set_size(shown, 40, 40);
    lv_obj_update_layout(shown);
    EXPECT_EQ(lv_obj_get_width(shown), 40);
    EXPECT_EQ(lv_obj_get_width(on_other), 0);
    lvgl_run_ms(40); // the refresh lays out what is shown only
    EXPECT_EQ(lv_obj_get_width(on_other), 0);
    lv_obj_update_layout(on_other);
    EXPECT_EQ(lv_obj_get_width(on_other), 30);
    lv_obj_del(other);
}

} // namespace
