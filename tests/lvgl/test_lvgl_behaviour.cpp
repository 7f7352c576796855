// Objects, events, groups, keypad input, timers and animations; run under AddressSanitizer.
#include "lvgl_test_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Advances the LVGL clock in 5 ms passes, as the main loop does.
void run_ms(uint32_t ms)
{
    for (uint32_t t = 0; t < ms; t += 5) {
        lv_tick_inc(5);
        lv_timer_handler();
    }
}

struct keypad {
    uint32_t key = 0;
    bool pressed = false;
    lv_indev_drv_t drv;
    lv_indev_t *indev;
    keypad()
    {
        lv_indev_drv_init(&drv);
        drv.type = LV_INDEV_TYPE_KEYPAD;
        drv.read_cb = read;
        drv.user_data = this;
        indev = lv_indev_drv_register(&drv);
    }
    ~keypad() { lv_indev_delete(indev); }
    static void read(lv_indev_drv_t *d, lv_indev_data_t *data)
    {
        auto *k = static_cast<keypad *>(d->user_data);
        data->key = k->key;
        data->state = k->pressed ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED;
    }
    void tap(uint32_t k)
    {
        key = k;
        pressed = true;
        run_ms(40);
        pressed = false;
        run_ms(40);
    }
};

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
    run_ms(300);
    EXPECT_EQ(log.seen.size(), 1u); // once on press
    run_ms(400); // past 400 ms: repeated every 100 ms
    size_t held = log.seen.size();
    EXPECT_GE(held, 3u);
    EXPECT_LE(held, 5u);
    kp.pressed = false;
    run_ms(200);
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
    run_ms(150);
    EXPECT_EQ(g_ready_calls, 0);
    run_ms(200);
    EXPECT_EQ(g_ready_calls, 1);
    EXPECT_GE(g_ready_tick - start, 201u);
    EXPECT_LE(g_ready_tick - start, 260u);
    run_ms(100);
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

    run_ms(300);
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
    run_ms(100);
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
    run_ms(60);
    EXPECT_GT(seen, 10 + 40); // ease-out is past the middle early
    run_ms(100);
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
    run_ms(500);
    EXPECT_EQ(g_timer_runs, 1);
    lv_timer_resume(t);
    run_ms(60);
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
    run_ms(200);
    EXPECT_EQ(g_timer_runs, 1);
    EXPECT_FALSE(lv_obj_is_valid(o));

    g_timer_runs = 0;
    lv_timer_t *t = lv_timer_create(pause_self, 10, nullptr);
    lv_timer_set_cb(t, [](lv_timer_t *) { g_timer_runs++; });
    lv_timer_set_repeat_count(t, 3);
    run_ms(200);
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
    EXPECT_EQ(lv_obj_get_width(p), 50);
    EXPECT_EQ(lv_obj_get_height(p), 30);
    EXPECT_STREQ(lv_label_get_text(c2), "Text");
    lv_obj_clean(p);
    EXPECT_EQ(lv_obj_get_child_cnt(p), 0u);
    EXPECT_FALSE(lv_obj_is_valid(c1));
    EXPECT_TRUE(lv_obj_is_valid(p));
}

} // namespace
