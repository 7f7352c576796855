#include "hal/evdev.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <shared_mutex>

#include "tool/m_log.h"
#include "tool/m_path.h"

namespace {

constexpr const char *kNavDevice = "/dev/input/by-path/platform-adc-keys-event";
constexpr const char *kPowerDevice = "/dev/input/by-path/platform-gpio-keys-event";

constexpr uint32_t kLongPressTickMs = 100;
constexpr int kLongPressTicks = 15;       // long press at the 16th tick: 1.6 s
constexpr int kLongDownMainViewTicks = 60; // DOWN on the main screen: 6.1 s
constexpr int kPowerLongTicks = 16;
constexpr uint32_t kPoweroffRestartMs = 500;

struct KeyCodes {
    int linux_code;
    int short_code;
    int long_code;
};

constexpr KeyCodes kKeyTable[] = {
    {KEY_UP, EVDEV_KEY_UP, EVDEV_KEY_UP_LONG},
    {KEY_DOWN, EVDEV_KEY_DOWN, EVDEV_KEY_DOWN_LONG},
    {KEY_LEFT, EVDEV_KEY_LEFT, EVDEV_KEY_LEFT_LONG},
    {KEY_RIGHT, EVDEV_KEY_RIGHT, EVDEV_KEY_RIGHT_LONG},
    {KEY_MENU, EVDEV_KEY_MENU, EVDEV_KEY_MENU_LONG},
    {KEY_POWER, EVDEV_KEY_POWER, EVDEV_KEY_POWER_LONG},
    {KEY_HOME, EVDEV_KEY_HOME, 0},
};

// A key device; a FIFO standing in for it also keeps a write end, so that without a writer it
// reads as empty rather than at end of file.
struct KeyDevice {
    int fd = -1;
    int keep_fd = -1;

    bool open_path(const char *device_path)
    {
        std::string path = m_path(device_path);
        fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
            keep_fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return true;
    }

    void close_all()
    {
        if (fd >= 0)
            close(fd);
        if (keep_fd >= 0)
            close(keep_fd);
        fd = keep_fd = -1;
    }

    // One whole event; false at the first short or failed read.
    bool read_event(input_event *ev) const
    {
        return fd >= 0 && read(fd, ev, sizeof(*ev)) == static_cast<ssize_t>(sizeof(*ev));
    }
};

struct KeyState {
    int out_key = 0;
    lv_indev_state_t out_state = LV_INDEV_STATE_RELEASED;
    int ticks = 0;
    bool long_pending = false;
    bool release_pending = false;
    bool swallow = false;
};

KeyDevice nav_dev, power_dev;
int evdev_rotation = 0;

// Navigation keys (main thread).
KeyState nav;
int last_code = 0;
int held_code = 0;
lv_timer_t *key_long_press_tick = nullptr;

// Set when the last read reported a press that lasts one read (a short or long press): the next
// read reports the release, whatever came meanwhile. A press reported right after another would
// reach LVGL as one held key, and the second be lost.
bool pulse_reported = false;

bool release_after_pulse(lv_indev_data_t *data)
{
    if (!pulse_reported)
        return false;
    pulse_reported = false;
    data->key = 0;
    data->state = LV_INDEV_STATE_RELEASED;
    return true;
}

// Presses and releases of continuous keys, one reported per read. A loaded main loop reads
// seldom: a tap read at once must still reach LVGL as down and then up, and a key pressed right
// after the release of another must be reported released in between, or LVGL sees one held key.
struct KeyChange {
    int key;
    lv_indev_state_t state;
};
std::deque<KeyChange> continuous_changes;
constexpr size_t kMaxContinuousChanges = 16;

// Power device (main thread).
KeyState power;
int m_key_code = 0;
lv_timer_t *power_long_press_tick = nullptr;

// Settings that screens change, some from worker threads.
std::atomic<int> m_continua_mode{0};
std::shared_mutex key_mode_lock; // guards continua_key
int continua_key = KEY_MENU;
std::atomic<uint8_t> key_input_view{0};
std::atomic<int> cur_view{0};
std::atomic<int> double_click_state{0};

// Automatic power-off.
std::atomic<int> time_sec{0};
std::atomic<int> auto_poweroff_state{-1};
std::atomic<bool> auto_poweroff_touched{true};
std::atomic<bool> restart_timer_requested{false};
bool auto_poweroff_armed = true;
int64_t start_sec = 0;
int64_t last_elapsed = 0;
lv_timer_t *autopower_timer = nullptr;

// Idle time is measured on the monotonic clock: setting the date must not power the device off.
int64_t now_sec()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

void restart_period(lv_timer_t *t)
{
    lv_timer_resume(t);
    lv_timer_reset(t);
}

void key_long_press_tick_cb(lv_timer_t *t)
{
    nav.ticks++;
    int limit = held_code == KEY_DOWN && key_input_view ? kLongDownMainViewTicks : kLongPressTicks;
    if (nav.ticks > limit) {
        nav.ticks = 0;
        nav.long_pending = true;
        lv_timer_pause(t);
    }
}

void power_long_press_tick_cb(lv_timer_t *t)
{
    power.ticks++;
    if (power.ticks >= kPowerLongTicks) {
        power.ticks = 0;
        power.long_pending = true;
        lv_timer_pause(t);
    }
}

void autoPower_time_handler(lv_timer_t *t)
{
    printf("%s flag:%d\n", __func__, auto_poweroff_state.load());
    auto_poweroff_state = 0;
    lv_timer_pause(t);
}

lv_timer_t *paused_timer(lv_timer_cb_t cb, uint32_t period)
{
    lv_timer_t *t = lv_timer_create(cb, period, nullptr);
    lv_timer_pause(t);
    return t;
}

void reset_reader_state()
{
    nav = KeyState{};
    power = KeyState{};
    pulse_reported = false;
    continuous_changes.clear();
    last_code = held_code = m_key_code = 0;
}

void read_power_events()
{
    input_event ev;
    while (power_dev.read_event(&ev)) {
        if (ev.type != EV_KEY)
            continue;
        bool pressed = ev.value != 0;
        m_key_code = ev.code;
        printf("m_key_power_evdev_read :m_continua_mode %d m_key_code:%d ,temp_key_state:%d\n", m_continua_mode.load(),
               m_key_code, pressed);
        if (ev.value == 2)
            continue; // auto-repeat of a held key is not a new press
        if (pressed) {
            power.ticks = 0;
            restart_period(power_long_press_tick);
        } else if (power.swallow) {
            power.swallow = false;
        } else {
            power.release_pending = true;
            power.ticks = 0;
            lv_timer_pause(power_long_press_tick);
        }
    }
}

void run_countdown(bool activity)
{
    if (restart_timer_requested.exchange(false)) {
        if (!autopower_timer)
            autopower_timer = lv_timer_create(autoPower_time_handler, kPoweroffRestartMs, nullptr);
        restart_period(autopower_timer);
    }
    if (time_sec == 0)
        return;
    int64_t now = now_sec();
    if (activity || auto_poweroff_touched.exchange(false))
        start_sec = now;
    int state = auto_poweroff_state;
    if (state > 0)
        return;
    if (state == 0) {
        start_sec = now;
        auto_poweroff_state = -1;
        printf("======start_sec %d %d=======\n", static_cast<int>(start_sec), static_cast<int>(now));
    }
    int64_t idle = now - start_sec;
    if (idle == last_elapsed)
        return;
    last_elapsed = idle;
    if (idle >= time_sec && auto_poweroff_armed) {
        auto_poweroff_armed = false;
        M_LOGE("======auto_shutdown_off========");
        shutdown_off_force();
    }
}

} // namespace

int evdev_short_code(int linux_code)
{
    for (const auto &k : kKeyTable)
        if (k.linux_code == linux_code)
            return k.short_code;
    return 0;
}

int evdev_long_code(int linux_code)
{
    for (const auto &k : kKeyTable)
        if (k.linux_code == linux_code)
            return k.long_code;
    return 0;
}

void evdev_init(int rotation)
{
    evdev_rotation = rotation;
    nav_dev.close_all();
    power_dev.close_all();
    // Each device on its own: a missing navigation device still leaves the power key working.
    if (!nav_dev.open_path(kNavDevice))
        perror("unable open evdev interface:");
    else
        fcntl(nav_dev.fd, F_SETFL, O_NONBLOCK | O_ASYNC);
    if (!power_dev.open_path(kPowerDevice))
        perror("unable open evdev_power interface:");
    reset_reader_state();
}

int evdev_key_read(lv_indev_drv_t *, lv_indev_data_t *data)
{
    int ckey;
    {
        std::shared_lock<std::shared_mutex> g(key_mode_lock);
        ckey = continua_key;
    }
    if (!key_long_press_tick)
        key_long_press_tick = paused_timer(key_long_press_tick_cb, kLongPressTickMs);
    if (release_after_pulse(data))
        return 0;

    int result = 0;
    input_event ev;
    while (nav_dev.read_event(&ev)) {
        if (ev.type != EV_KEY)
            continue;
        result = 1;
        bool pressed = ev.value != 0;
        last_code = held_code = ev.code;
        bool continuous = m_continua_mode >= 1 && ev.code != ckey;
        if (continuous && ev.value != 2 && continuous_changes.size() < kMaxContinuousChanges)
            continuous_changes.push_back(
                {evdev_short_code(ev.code), pressed ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED});
        if (pressed) {
            if (continuous) {
                // reported from continuous_changes
            } else if (ev.value != 2) { // auto-repeat of a held key is not a new press
                nav.ticks = 0;
                restart_period(key_long_press_tick);
            }
        } else {
            div_idle_count_reset();
            settings_idle_count_reset();
            if (continuous) {
                // The release of a long press made before continuous mode began: nothing left to swallow.
                nav.swallow = false;
            } else if (nav.swallow) {
                nav.swallow = false;
            } else {
                nav.release_pending = true;
                nav.ticks = 0;
                lv_timer_pause(key_long_press_tick);
            }
        }
    }

    if (!continuous_changes.empty()) {
        nav.out_key = continuous_changes.front().key;
        nav.out_state = continuous_changes.front().state;
        continuous_changes.pop_front();
    } else if (m_continua_mode >= 1 && last_code != ckey) {
        // reported as it stands: a held key stays down on every poll, so LVGL's repeat applies
    } else if (nav.long_pending) {
        nav.out_key = evdev_long_code(last_code);
        nav.out_state = LV_INDEV_STATE_PRESSED;
        nav.long_pending = false;
        nav.swallow = true;
        pulse_reported = true;
    } else if (nav.release_pending) {
        nav.out_key = evdev_short_code(last_code);
        nav.out_state = LV_INDEV_STATE_PRESSED;
        nav.release_pending = false;
        nav.swallow = false;
        pulse_reported = true;
    } else {
        nav.out_key = 0;
        nav.out_state = LV_INDEV_STATE_RELEASED;
    }
    data->key = static_cast<uint32_t>(nav.out_key);
    data->state = nav.out_state;
    if (pulse_reported) {
        // A pulse lasts one read: a screen that turns continuous mode on at this key must not
        // see it held from then on.
        nav.out_key = 0;
        nav.out_state = LV_INDEV_STATE_RELEASED;
    }
    return result;
}

void m_key_power_evdev_read(lv_indev_drv_t *drv, lv_indev_data_t *data)
{
    if (!power_long_press_tick)
        power_long_press_tick = paused_timer(power_long_press_tick_cb, kLongPressTickMs);
    if (release_after_pulse(data)) {
        run_countdown(false);
        return;
    }
    read_power_events();

    if (power.long_pending) {
        power.out_key = m_key_code == KEY_POWER ? EVDEV_KEY_POWER_LONG : 0;
        power.out_state = LV_INDEV_STATE_PRESSED;
        power.long_pending = false;
        power.swallow = true;
        pulse_reported = true;
    } else if (power.release_pending) {
        power.out_key = evdev_short_code(m_key_code == KEY_HOME || m_key_code == KEY_POWER ? m_key_code : 0);
        power.out_state = LV_INDEV_STATE_PRESSED;
        power.release_pending = false;
        pulse_reported = true;
    } else {
        power.out_key = 0;
        power.out_state = LV_INDEV_STATE_RELEASED;
    }
    data->key = static_cast<uint32_t>(power.out_key);
    data->state = power.out_state;

    bool activity;
    if (power.out_state == LV_INDEV_STATE_RELEASED)
        activity = evdev_key_read(drv, data) != 0;
    else
        activity = true;
    run_countdown(activity);
}

void set_key_mode(int mode)
{
    m_continua_mode = mode;
    M_LOGD("%s:m_continua_mode %d", __func__, mode);
}

void set_continua_key(int linux_code)
{
    std::unique_lock<std::shared_mutex> g(key_mode_lock);
    continua_key = linux_code;
}

void set_key_input_view(uint8_t value)
{
    key_input_view = value;
}

int set_auto_poweroff_time(int seconds)
{
    time_sec = seconds;
    printf("%s time_sec:%d\n", __func__, seconds);
    return 0;
}

int restart_auto_poweroff_time(int flag)
{
    // The timer is an LVGL object: the next key poll on the main thread starts it.
    if (flag == 10)
        restart_timer_requested = true;
    auto_poweroff_state = flag;
    printf("%s flag:%d\n", __func__, flag);
    return 0;
}

int auto_poweroff_touch(int value)
{
    auto_poweroff_touched = true;
    return value;
}

void set_cur_view(int view)
{
    M_LOGD("%s:view %d", __func__, view);
    cur_view = view;
}

void set_key_double_click_state(int state)
{
    M_LOGD("%s:state %d", __func__, state);
    double_click_state = state;
}
