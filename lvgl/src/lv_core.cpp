// Tick, timers, async calls, animations and the small value helpers.
#include "lv_internal.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

std::atomic<uint32_t> g_tick{0};
bool g_inited = false;

// Timers are owned here, the newest first as LVGL keeps them; a timer deleted while the
// handler runs is only marked and freed when the handler is done, so a callback may delete
// its own timer or the next one.
struct timer_rec {
    lv_timer_t pub;
    bool dead;
};
std::vector<timer_rec *> g_timers;
int g_timer_depth = 0;
bool g_timers_enabled = true;
bool g_timer_list_changed = false;
uint8_t g_idle = 100;

std::mutex g_async_mutex;
struct async_rec {
    lv_async_cb_t cb;
    void *user_data;
};
// Kept for the whole run (never destroyed): lv_async_call is safe from any thread under its own
// lock, and a call that comes while the process exits must not find the list freed.
std::vector<async_rec> &g_async = *new std::vector<async_rec>;

// Animations, with the same deferred freeing as timers.
struct anim_rec {
    lv_anim_t a;
    bool dead;
    bool custom; // exec_cb is a lv_anim_custom_exec_cb_t
    uint32_t round;
};
std::vector<anim_rec *> g_anims;
int g_anim_depth = 0;
lv_timer_t *g_anim_timer = nullptr;
uint32_t g_anim_last_run = 0;
uint32_t g_anim_round = 0;

// Runs the timer when it is due; true when it ran.
bool timer_exec(timer_rec *r)
{
    lv_timer_t *t = &r->pub;
    if (__atomic_load_n(&t->paused, __ATOMIC_RELAXED))
        return false;
    if (lv_tick_elaps(t->last_run) < t->period)
        return false;
    int32_t original = t->repeat_count;
    if (t->repeat_count > 0)
        t->repeat_count--;
    t->last_run = lv_tick_get();
    if (t->timer_cb && original != 0)
        t->timer_cb(t);
    if (!r->dead && t->repeat_count == 0) {
        r->dead = true;
        g_timer_list_changed = true;
    }
    return true;
}

void sweep_timers()
{
    if (g_timer_depth > 0)
        return;
    auto it = std::remove_if(g_timers.begin(), g_timers.end(), [](timer_rec *r) {
        if (!r->dead)
            return false;
        delete r;
        return true;
    });
    g_timers.erase(it, g_timers.end());
}

anim_rec *anim_rec_of(const lv_anim_t *a)
{
    for (anim_rec *r : g_anims)
        if (&r->a == a && !r->dead)
            return r;
    return nullptr;
}

void anim_remove(anim_rec *r)
{
    if (r->dead)
        return;
    r->dead = true;
    if (r->a.deleted_cb)
        r->a.deleted_cb(&r->a);
}

void sweep_anims()
{
    if (g_anim_depth > 0)
        return;
    auto it = std::remove_if(g_anims.begin(), g_anims.end(), [](anim_rec *r) {
        if (!r->dead)
            return false;
        delete r;
        return true;
    });
    g_anims.erase(it, g_anims.end());
}

void anim_exec(anim_rec *r, int32_t v)
{
    if (r->custom && r->a.exec_cb)
        reinterpret_cast<lv_anim_custom_exec_cb_t>(r->a.exec_cb)(&r->a, v);
    else if (r->a.exec_cb)
        r->a.exec_cb(r->a.var, v);
}

void anim_ready(anim_rec *r)
{
    lv_anim_t *a = &r->a;
    if (a->playback_now == 0 && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE)
        a->repeat_cnt--;
    if (a->repeat_cnt == 0 && (a->playback_time == 0 || a->playback_now == 1)) {
        // Mark it gone first: the ready callback may delete the animated object.
        r->dead = true;
        if (a->ready_cb)
            a->ready_cb(a);
        if (a->deleted_cb)
            a->deleted_cb(a);
        return;
    }
    a->act_time = -(int32_t)a->repeat_delay;
    if (a->playback_time != 0) {
        if (a->playback_now == 0)
            a->act_time = -(int32_t)a->playback_delay;
        a->playback_now = a->playback_now ? 0 : 1;
        std::swap(a->start_value, a->end_value);
        uint32_t t = a->playback_time;
        a->playback_time = (uint32_t)a->time;
        a->time = (int32_t)t;
    }
}

void anim_timer_cb(lv_timer_t *)
{
    uint32_t elaps = lv_tick_elaps(g_anim_last_run);
    g_anim_last_run = lv_tick_get();
    g_anim_round++;
    g_anim_depth++;
    for (size_t i = 0; i < g_anims.size(); i++) {
        anim_rec *r = g_anims[i];
        if (r->dead || r->round == g_anim_round)
            continue;
        r->round = g_anim_round;
        lv_anim_t *a = &r->a;
        int32_t new_act = a->act_time + (int32_t)elaps;
        if (a->act_time <= 0 && new_act >= 0 && !a->start_cb_called) {
            a->start_cb_called = 1;
            // The getter gives an offset to both ends, taken when the run really starts
            // unless it was taken at the start call already.
            if (!a->early_apply && a->get_value_cb) {
                int32_t ofs = a->get_value_cb(a);
                a->start_value += ofs;
                a->end_value += ofs;
            }
            if (a->start_cb)
                a->start_cb(a);
            if (r->dead)
                continue;
        }
        a->act_time = new_act;
        if (a->act_time < 0)
            continue;
        if (a->act_time > a->time)
            a->act_time = a->time;
        int32_t v = a->path_cb ? a->path_cb(a) : lv_anim_path_linear(a);
        if (v != a->current_value) {
            a->current_value = v;
            anim_exec(r, v);
            if (r->dead)
                continue;
        }
        if (a->act_time >= a->time)
            anim_ready(r);
    }
    g_anim_depth--;
    sweep_anims();
    if (g_anims.empty())
        lv_timer_pause(g_anim_timer);
}

} // namespace

/* ------------------------------------------------------------------ core */

void lv_init(void)
{
    if (g_inited)
        return;
    g_inited = true;
    g_anim_timer = lv_timer_create(anim_timer_cb, LV_DISP_DEF_REFR_PERIOD, nullptr);
    lv_timer_pause(g_anim_timer);
}

void lv_deinit(void)
{
    lvi::anims_deinit();
    lvi::timers_deinit();
    g_inited = false;
}

bool lv_is_initialized(void)
{
    return g_inited;
}

void lv_tick_inc(uint32_t tick_period)
{
    g_tick.fetch_add(tick_period, std::memory_order_relaxed);
}

uint32_t lv_tick_get(void)
{
    return g_tick.load(std::memory_order_relaxed);
}

uint32_t lv_tick_elaps(uint32_t prev_tick)
{
    return lv_tick_get() - prev_tick;
}

/* ------------------------------------------------------------------ timers */

lv_timer_t *lv_timer_create_basic(void)
{
    return lv_timer_create(nullptr, 500, nullptr);
}

lv_timer_t *lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void *user_data)
{
    auto *r = new timer_rec{};
    r->pub.period = period;
    r->pub.timer_cb = timer_xcb;
    r->pub.user_data = user_data;
    r->pub.repeat_count = -1;
    r->pub.paused = 0;
    r->pub.last_run = lv_tick_get();
    g_timers.insert(g_timers.begin(), r);
    g_timer_list_changed = true;
    return &r->pub;
}

void lv_timer_del(lv_timer_t *timer)
{
    if (!timer)
        return;
    for (timer_rec *r : g_timers) {
        if (&r->pub == timer && !r->dead) {
            r->dead = true;
            g_timer_list_changed = true;
            sweep_timers();
            return;
        }
    }
}

// Pause and resume are the timer calls another thread may make (a mailbox that a network
// thread fills wakes its timer), so the flag is stored and read as an atomic byte.
void lv_timer_pause(lv_timer_t *timer)
{
    if (timer)
        __atomic_store_n(&timer->paused, 1, __ATOMIC_RELAXED);
}

void lv_timer_resume(lv_timer_t *timer)
{
    if (timer)
        __atomic_store_n(&timer->paused, 0, __ATOMIC_RELAXED);
}

void lv_timer_set_cb(lv_timer_t *timer, lv_timer_cb_t timer_cb)
{
    if (timer)
        timer->timer_cb = timer_cb;
}

void lv_timer_set_period(lv_timer_t *timer, uint32_t period)
{
    if (timer)
        timer->period = period;
}

void lv_timer_ready(lv_timer_t *timer)
{
    if (timer)
        timer->last_run = lv_tick_get() - timer->period - 1;
}

void lv_timer_set_repeat_count(lv_timer_t *timer, int32_t repeat_count)
{
    if (timer)
        timer->repeat_count = repeat_count;
}

void lv_timer_reset(lv_timer_t *timer)
{
    if (timer)
        timer->last_run = lv_tick_get();
}

void lv_timer_enable(bool en)
{
    g_timers_enabled = en;
}

uint8_t lv_timer_get_idle(void)
{
    return g_idle;
}

lv_timer_t *lv_timer_get_next(lv_timer_t *timer)
{
    bool found = timer == nullptr;
    for (timer_rec *r : g_timers) {
        if (r->dead)
            continue;
        if (found)
            return &r->pub;
        if (&r->pub == timer)
            found = true;
    }
    return nullptr;
}

uint32_t lv_timer_handler(void)
{
    if (!g_timers_enabled || g_timer_depth > 0)
        return 1;
    lvi::async_run_pending();
    g_timer_depth++;
    // Walk from the newest timer; when a callback creates or deletes a timer the walk starts
    // again from the head, where the timers that already ran are no longer due.
    bool again = true;
    while (again) {
        again = false;
        g_timer_list_changed = false;
        for (size_t i = 0; i < g_timers.size(); i++) {
            timer_rec *r = g_timers[i];
            if (r->dead || !timer_exec(r))
                continue;
            if (g_timer_list_changed) {
                again = true;
                break;
            }
        }
    }
    g_timer_depth--;
    sweep_timers();

    uint32_t next = UINT32_MAX;
    for (timer_rec *r : g_timers) {
        if (r->dead || __atomic_load_n(&r->pub.paused, __ATOMIC_RELAXED))
            continue;
        uint32_t el = lv_tick_elaps(r->pub.last_run);
        uint32_t rem = el >= r->pub.period ? 0 : r->pub.period - el;
        next = std::min(next, rem);
    }
    return next == UINT32_MAX ? 500 : next;
}

void lvi::timers_deinit()
{
    for (timer_rec *r : g_timers)
        delete r;
    g_timers.clear();
    g_anim_timer = nullptr;
}

/* ------------------------------------------------------------------ async */

lv_res_t lv_async_call(lv_async_cb_t async_xcb, void *user_data)
{
    if (!async_xcb)
        return LV_RES_INV;
    std::lock_guard<std::mutex> lock(g_async_mutex);
    g_async.push_back({async_xcb, user_data});
    return LV_RES_OK;
}

lv_res_t lv_async_call_cancel(lv_async_cb_t async_xcb, void *user_data)
{
    std::lock_guard<std::mutex> lock(g_async_mutex);
    auto it = std::remove_if(g_async.begin(), g_async.end(), [&](const async_rec &r) {
        return r.cb == async_xcb && r.user_data == user_data;
    });
    lv_res_t res = it != g_async.end() ? LV_RES_OK : LV_RES_INV;
    g_async.erase(it, g_async.end());
    return res;
}

void lvi::async_run_pending()
{
    // Take one call at a time so a call may cancel or queue others.
    for (;;) {
        async_rec r;
        {
            std::lock_guard<std::mutex> lock(g_async_mutex);
            if (g_async.empty())
                return;
            r = g_async.front();
            g_async.erase(g_async.begin());
        }
        r.cb(r.user_data);
    }
}

/* ------------------------------------------------------------------ animations */

void lv_anim_init(lv_anim_t *a)
{
    *a = lv_anim_t{};
    a->time = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

void lv_anim_set_var(lv_anim_t *a, void *var) { a->var = var; }
void lv_anim_set_exec_cb(lv_anim_t *a, lv_anim_exec_xcb_t exec_cb) { a->exec_cb = exec_cb; }
void lv_anim_set_time(lv_anim_t *a, uint32_t duration) { a->time = (int32_t)duration; }
void lv_anim_set_delay(lv_anim_t *a, uint32_t delay) { a->act_time = -(int32_t)delay; }
void lv_anim_set_values(lv_anim_t *a, int32_t start, int32_t end)
{
    a->start_value = start;
    a->current_value = start;
    a->end_value = end;
}
void lv_anim_set_custom_exec_cb(lv_anim_t *a, lv_anim_custom_exec_cb_t exec_cb)
{
    a->var = a;
    a->exec_cb = reinterpret_cast<lv_anim_exec_xcb_t>(exec_cb);
}
void lv_anim_set_path_cb(lv_anim_t *a, lv_anim_path_cb_t path_cb) { a->path_cb = path_cb; }
void lv_anim_set_start_cb(lv_anim_t *a, lv_anim_start_cb_t start_cb) { a->start_cb = start_cb; }
void lv_anim_set_get_value_cb(lv_anim_t *a, lv_anim_get_value_cb_t get_value_cb) { a->get_value_cb = get_value_cb; }
void lv_anim_set_ready_cb(lv_anim_t *a, lv_anim_ready_cb_t ready_cb) { a->ready_cb = ready_cb; }
void lv_anim_set_deleted_cb(lv_anim_t *a, lv_anim_deleted_cb_t deleted_cb) { a->deleted_cb = deleted_cb; }
void lv_anim_set_playback_time(lv_anim_t *a, uint32_t time) { a->playback_time = time; }
void lv_anim_set_playback_delay(lv_anim_t *a, uint32_t delay) { a->playback_delay = delay; }
void lv_anim_set_repeat_count(lv_anim_t *a, uint16_t cnt) { a->repeat_cnt = cnt; }
void lv_anim_set_repeat_delay(lv_anim_t *a, uint32_t delay) { a->repeat_delay = delay; }
void lv_anim_set_early_apply(lv_anim_t *a, bool en) { a->early_apply = en; }
void lv_anim_set_user_data(lv_anim_t *a, void *user_data) { a->user_data = user_data; }
void *lv_anim_get_user_data(lv_anim_t *a) { return a->user_data; }
int32_t lv_anim_get_delay(lv_anim_t *a) { return -a->act_time; }

lv_anim_t *lv_anim_start(const lv_anim_t *a)
{
    if (!g_inited)
        lv_init();
    if (a->exec_cb != nullptr && a->var != a)
        lv_anim_del(a->var, a->exec_cb);

    if (g_anims.empty() || std::all_of(g_anims.begin(), g_anims.end(), [](anim_rec *r) { return r->dead; }))
        g_anim_last_run = lv_tick_get();
    lv_timer_resume(g_anim_timer);

    auto *r = new anim_rec{};
    r->a = *a;
    r->custom = a->var == a && a->exec_cb != nullptr;
    if (r->custom)
        r->a.var = &r->a;
    r->a.current_value = INT32_MIN; // forces the first exec
    r->round = g_anim_round; // does not run in the round it was started from
    g_anims.push_back(r);

    if (r->a.early_apply) {
        // The callbacks may delete the animation or its object: keep the record until we are done.
        g_anim_depth++;
        if (r->a.get_value_cb) {
            int32_t ofs = r->a.get_value_cb(&r->a);
            r->a.start_value += ofs;
            r->a.end_value += ofs;
        }
        if (!r->dead && r->a.exec_cb && r->a.var) {
            r->a.current_value = r->a.start_value;
            anim_exec(r, r->a.start_value);
        }
        g_anim_depth--;
        bool dead = r->dead;
        sweep_anims();
        if (dead)
            return nullptr;
    }
    return &r->a;
}

uint32_t lv_anim_get_playtime(lv_anim_t *a)
{
    if (a->repeat_cnt == LV_ANIM_REPEAT_INFINITE)
        return LV_ANIM_PLAYTIME_INFINITE;
    uint32_t one = (uint32_t)a->time + a->playback_delay + a->playback_time;
    return (uint32_t)(-a->act_time > 0 ? -a->act_time : 0) + one * a->repeat_cnt +
           a->repeat_delay * (a->repeat_cnt ? a->repeat_cnt - 1 : 0);
}

bool lv_anim_del(void *var, lv_anim_exec_xcb_t exec_cb)
{
    bool del = false;
    for (size_t i = 0; i < g_anims.size(); i++) {
        anim_rec *r = g_anims[i];
        if (r->dead)
            continue;
        if (r->a.var == var && (exec_cb == nullptr || r->a.exec_cb == exec_cb)) {
            anim_remove(r);
            del = true;
        }
    }
    sweep_anims();
    return del;
}

void lv_anim_del_all(void)
{
    for (size_t i = 0; i < g_anims.size(); i++)
        anim_remove(g_anims[i]);
    sweep_anims();
}

lv_anim_t *lv_anim_get(void *var, lv_anim_exec_xcb_t exec_cb)
{
    for (anim_rec *r : g_anims)
        if (!r->dead && r->a.var == var && (exec_cb == nullptr || r->a.exec_cb == exec_cb))
            return &r->a;
    return nullptr;
}

uint16_t lv_anim_count_running(void)
{
    uint16_t n = 0;
    for (anim_rec *r : g_anims)
        n += r->dead ? 0 : 1;
    return n;
}

uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end)
{
    uint32_t d = (uint32_t)LV_ABS(start - end);
    uint32_t time = speed ? (d * 1000) / speed : 0;
    return time == 0 ? 1 : time;
}

void lv_anim_refr_now(void)
{
    anim_timer_cb(nullptr);
}

bool lvi::anim_exists(const lv_anim_t *a)
{
    return anim_rec_of(a) != nullptr;
}

void lvi::anims_deinit()
{
    for (anim_rec *r : g_anims)
        delete r;
    g_anims.clear();
}

static int32_t anim_progress(const lv_anim_t *a)
{
    // 0..1024 of the run time
    if (a->time <= 0)
        return 1024;
    return (int32_t)(((int64_t)a->act_time * 1024) / a->time);
}

static int32_t anim_map(const lv_anim_t *a, int32_t step)
{
    int64_t v = (int64_t)step * (a->end_value - a->start_value);
    v >>= 10;
    return (int32_t)(v + a->start_value);
}

// Cubic bezier through (0,0), (x1,y1), (x2,y2), (1,1) in 1/1024 units, solved for x = t.
static int32_t bezier3(int32_t t, int32_t u0, int32_t u1, int32_t u2, int32_t u3)
{
    double x = t / 1024.0;
    double a = u0 / 1024.0, b = u1 / 1024.0, c = u2 / 1024.0, d = u3 / 1024.0;
    double r = (1 - x) * (1 - x) * (1 - x) * a + 3 * (1 - x) * (1 - x) * x * b + 3 * (1 - x) * x * x * c + x * x * x * d;
    return (int32_t)(r * 1024);
}

int32_t lv_anim_path_linear(const lv_anim_t *a)
{
    return anim_map(a, LV_CLAMP(0, anim_progress(a), 1024));
}

int32_t lv_anim_path_ease_in(const lv_anim_t *a)
{
    int32_t t = LV_CLAMP(0, anim_progress(a), 1024);
    return anim_map(a, bezier3(t, 0, 50, 100, 1024));
}

int32_t lv_anim_path_ease_out(const lv_anim_t *a)
{
    int32_t t = LV_CLAMP(0, anim_progress(a), 1024);
    return anim_map(a, bezier3(t, 0, 900, 950, 1024));
}

int32_t lv_anim_path_ease_in_out(const lv_anim_t *a)
{
    int32_t t = LV_CLAMP(0, anim_progress(a), 1024);
    return anim_map(a, bezier3(t, 0, 50, 952, 1024));
}

int32_t lv_anim_path_overshoot(const lv_anim_t *a)
{
    int32_t t = LV_CLAMP(0, anim_progress(a), 1024);
    return anim_map(a, bezier3(t, 0, 1000, 1300, 1024));
}

int32_t lv_anim_path_bounce(const lv_anim_t *a)
{
    return lv_anim_path_ease_out(a);
}

int32_t lv_anim_path_step(const lv_anim_t *a)
{
    return a->act_time >= a->time ? a->end_value : a->start_value;
}

/* ------------------------------------------------------------------ values */

void lv_area_set(lv_area_t *area, lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2)
{
    area->x1 = x1;
    area->y1 = y1;
    area->x2 = x2;
    area->y2 = y2;
}

lv_coord_t lv_area_get_width(const lv_area_t *area)
{
    return (lv_coord_t)(area->x2 - area->x1 + 1);
}

lv_coord_t lv_area_get_height(const lv_area_t *area)
{
    return (lv_coord_t)(area->y2 - area->y1 + 1);
}

uint32_t lv_area_get_size(const lv_area_t *area)
{
    return (uint32_t)(area->x2 - area->x1 + 1) * (uint32_t)(area->y2 - area->y1 + 1);
}

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b)
{
    lv_color_t c;
    c.ch.red = r;
    c.ch.green = g;
    c.ch.blue = b;
    c.ch.alpha = 0xff;
    return c;
}

lv_color_t lv_color_hex(uint32_t c)
{
    return lv_color_make((uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c);
}

lv_color_t lv_color_hex3(uint32_t c)
{
    return lv_color_make((uint8_t)(((c >> 4) & 0xF0) | ((c >> 8) & 0xF)), (uint8_t)((c & 0xF0) | ((c & 0xF0) >> 4)),
                         (uint8_t)((c & 0xF) | ((c & 0xF) << 4)));
}

lv_color_t lv_color_white(void)
{
    return lv_color_make(0xff, 0xff, 0xff);
}

lv_color_t lv_color_black(void)
{
    return lv_color_make(0, 0, 0);
}

uint32_t lv_color_to32(lv_color_t color)
{
    return color.full;
}

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix)
{
    lv_color_t r;
    r.ch.red = (uint8_t)((c1.ch.red * mix + c2.ch.red * (255 - mix) + 127) / 255);
    r.ch.green = (uint8_t)((c1.ch.green * mix + c2.ch.green * (255 - mix) + 127) / 255);
    r.ch.blue = (uint8_t)((c1.ch.blue * mix + c2.ch.blue * (255 - mix) + 127) / 255);
    r.ch.alpha = 0xff;
    return r;
}

lv_color_t lv_palette_main(lv_palette_t p)
{
    static const uint32_t colors[] = {0xF44336, 0xE91E63, 0x9C27B0, 0x673AB7, 0x3F51B5, 0x2196F3, 0x03A9F4,
                                      0x00BCD4, 0x009688, 0x4CAF50, 0x8BC34A, 0xCDDC39, 0xFFEB3B, 0xFFC107,
                                      0xFF9800, 0xFF5722, 0x795548, 0x607D8B, 0x9E9E9E};
    if ((unsigned)p >= sizeof(colors) / sizeof(colors[0]))
        return lv_color_black();
    return lv_color_hex(colors[p]);
}
