#include "hal/evdev.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_clock.h"

namespace {

constexpr const char *kNavDevice = "/dev/input/by-path/platform-adc-keys-event";
constexpr const char *kPowerDevice = "/dev/input/by-path/platform-gpio-keys-event";

// How long a key is held before it is a long press, measured by the devices' own time stamps
// (down to up, or down to now while it is held): a main loop that comes late changes when a
// hold is reported, never whether it is one. The stamps are on the monotonic clock, which no
// one sets: a date set between a key's press and release adds nothing to its hold.
constexpr int64_t kLongPressUs = 1600000;
constexpr int64_t kLongDownMainViewUs = 6100000; // DOWN while the main screen holds the keys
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
        if (fstat(fd, &st) != 0)
            return true;
        if (S_ISFIFO(st.st_mode)) {
            // Its writers stamp their records on the monotonic clock, as the device is told to below.
            keep_fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        } else if (S_ISCHR(st.st_mode)) {
            // The kernel stamps key events on the wall clock unless the reader asks otherwise.
            int clock_id = CLOCK_MONOTONIC;
            if (ioctl(fd, EVIOCSCLOCKID, &clock_id) != 0)
                M_LOGE("key device %s: no monotonic time stamps: %s", device_path, strerror(errno));
        }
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

// How a key that is down went down: the mode in force at its press decides how its release is
// reported, whatever a screen switched meanwhile.
enum class Down : uint8_t { Up, Normal, Continuous, Dropped };

// One change to report to LVGL, one per read: a pulse is a press that lasts one read (a short or
// long press); a continuous key is reported down and up as the device saw it.
struct KeyChange {
    int key;
    lv_indev_state_t state;
    bool pulse;
    int64_t at_us; // when the key event happened, by the device's stamp: orders the two devices
};

// A key device's reader: presses and releases become changes, queued in the order they came, so
// that however close the events and however seldom the main loop reads, every press is reported
// once, as itself.
struct KeyReader {
    std::deque<KeyChange> changes;
    std::array<Down, KEY_CNT> down{};
    int held_code = 0;    // the key whose hold is measured (the last one pressed), 0 when none
    int64_t held_since_us = 0; // its press, by the device's stamp
    int swallow_code = 0; // the key whose release belongs to a reported long press
};

// Enough for bursts far beyond what a hand presses; a press beyond it is dropped with its release.
constexpr size_t kMaxChanges = 128;

KeyDevice nav_dev, power_dev;
int evdev_rotation = 0;

// Navigation keys (main thread).
KeyReader nav;

// Power device (main thread).
KeyReader power;
int m_key_code = 0;

// What the last read reported: a pulse is followed by a released read; a continuous key stays
// down on every read until its release, so that LVGL's own key repeat applies.
bool pulse_reported = false;
int held_out_key = 0;
bool held_out = false;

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
    return m_clock_mono_ms() / 1000;
}

void restart_period(lv_timer_t *t)
{
    lv_timer_resume(t);
    lv_timer_reset(t);
}

void autoPower_time_handler(lv_timer_t *t)
{
    printf("%s flag:%d\n", __func__, auto_poweroff_state.load());
    auto_poweroff_state = 0;
    lv_timer_pause(t);
}

void reset_reader_state()
{
    nav = KeyReader{};
    power = KeyReader{};
    pulse_reported = held_out = false;
    held_out_key = m_key_code = 0;
}

int64_t stamp_us(int64_t sec, int64_t usec)
{
    return sec * 1000000 + usec;
}

// Now on the clock of the devices' own stamps (the monotonic clock); 0 when it cannot be read,
// which makes no hold long.
int64_t (*stamp_clock)() = m_clock_mono_us;

void queue_change(KeyReader &r, int key, lv_indev_state_t state, bool pulse, int64_t at_us)
{
    r.changes.push_back({key, state, pulse, at_us});
}

// The hold each device's key needs to be a long press.
int64_t nav_long_us(int code)
{
    return code == KEY_DOWN && key_input_view ? kLongDownMainViewUs : kLongPressUs;
}

int64_t power_long_us(int)
{
    return kLongPressUs;
}

// The held key, when it had been down its long-press time by at_us (the stamp of the next event,
// or now): its long press is queued, stamped when the hold became long, and its release will be
// swallowed.
void queue_long_press(KeyReader &r, int64_t (*long_us)(int), int64_t at_us)
{
    if (r.held_code == 0 || r.swallow_code == r.held_code)
        return;
    int64_t long_at = r.held_since_us + long_us(r.held_code);
    if (at_us < long_at)
        return;
    r.swallow_code = r.held_code;
    if (r.changes.size() < kMaxChanges)
        queue_change(r, evdev_long_code(r.held_code), LV_INDEV_STATE_PRESSED, true, long_at);
}

// The press and release of a key that is not continuous: the hold of the last key pressed is
// measured, and a release not swallowed is a short press.
void normal_event(KeyReader &r, int code, bool pressed, int short_code, int64_t at_us)
{
    if (pressed) {
        r.held_code = code;
        r.held_since_us = at_us;
        if (r.swallow_code == code)
            r.swallow_code = 0;
        return;
    }
    if (code == r.held_code)
        r.held_code = 0;
    if (r.swallow_code == code)
        r.swallow_code = 0;
    else
        queue_change(r, short_code, LV_INDEV_STATE_PRESSED, true, at_us);
}

// Files one key event of the device; false when it is not a key press or release. A hold that
// became long before the event is queued first.
bool key_event(KeyReader &r, const input_event &ev, bool continuous_mode, int64_t (*long_us)(int), int short_code,
               int64_t read_us)
{
    if (ev.type != EV_KEY || ev.code >= KEY_CNT || ev.value == 2) // 2: auto-repeat of a held key
        return false;
    bool pressed = ev.value != 0;
    Down &down = r.down[ev.code];
    if (pressed) {
        if (down != Down::Up)
            return true; // a second press without a release between: the key is still down
        // A press needs room for its release too.
        if (r.changes.size() + 2 > kMaxChanges) {
            down = Down::Dropped;
            fprintf(stderr, "key %d dropped: %zu key changes unread\n", ev.code, r.changes.size());
            return true;
        }
        down = continuous_mode ? Down::Continuous : Down::Normal;
    }
    Down was = pressed ? down : std::exchange(down, Down::Up);
    // An event without a stamp happened when it was read.
    int64_t at_us = stamp_us(static_cast<int64_t>(ev.input_event_sec), static_cast<int64_t>(ev.input_event_usec));
    if (at_us == 0)
        at_us = read_us;
    queue_long_press(r, long_us, at_us);
    if (was == Down::Continuous)
        queue_change(r, short_code, pressed ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED, false, at_us);
    else if (was == Down::Normal)
        normal_event(r, ev.code, pressed, short_code, at_us);
    return true;
}

void read_power_events()
{
    const int64_t read_us = stamp_clock();
    input_event ev;
    while (power_dev.read_event(&ev)) {
        if (ev.type != EV_KEY)
            continue;
        bool pressed = ev.value != 0;
        m_key_code = ev.code;
        printf("m_key_power_evdev_read :m_continua_mode %d m_key_code:%d ,temp_key_state:%d\n", m_continua_mode.load(),
               m_key_code, pressed);
        int short_code = ev.code == KEY_HOME || ev.code == KEY_POWER ? evdev_short_code(ev.code) : 0;
        key_event(power, ev, false, power_long_us, short_code, read_us);
    }
    queue_long_press(power, power_long_us, read_us);
}

// 1 when at least one navigation key event was read.
int read_nav_events()
{
    int ckey;
    {
        std::shared_lock<std::shared_mutex> g(key_mode_lock);
        ckey = continua_key;
    }
    const int64_t read_us = stamp_clock();
    int result = 0;
    input_event ev;
    while (nav_dev.read_event(&ev)) {
        if (ev.type != EV_KEY)
            continue;
        result = 1;
        bool continuous = m_continua_mode >= 1 && ev.code != ckey;
        if (key_event(nav, ev, continuous, nav_long_us, evdev_short_code(ev.code), read_us) && ev.value == 0) {
            div_idle_count_reset();
            settings_idle_count_reset();
        }
    }
    queue_long_press(nav, nav_long_us, read_us);
    return result;
}

void report(lv_indev_data_t *data, int key, lv_indev_state_t state)
{
    data->key = static_cast<uint32_t>(key);
    data->state = state;
}

// The release that ends a pulse; true when one was due.
bool report_pulse_release(lv_indev_data_t *data)
{
    if (!pulse_reported)
        return false;
    pulse_reported = false;
    report(data, 0, LV_INDEV_STATE_RELEASED);
    return true;
}

// A pulse is down for one read and up at the next, which LVGL asks for in the same round: a key
// is then handled once per round, whatever is queued behind it.
void report_pulse(lv_indev_data_t *data, int key)
{
    report(data, key, LV_INDEV_STATE_PRESSED);
    pulse_reported = true;
    data->continue_reading = true;
}

// The next navigation change, or the state as it stands.
void report_nav(lv_indev_data_t *data)
{
    if (report_pulse_release(data))
        return;
    if (!nav.changes.empty()) {
        KeyChange c = nav.changes.front();
        if (c.pulse && held_out) {
            // A continuous key reported down must be up before another key goes down.
            held_out = false;
            report(data, 0, LV_INDEV_STATE_RELEASED);
            return;
        }
        nav.changes.pop_front();
        if (c.pulse) {
            report_pulse(data, c.key);
        } else {
            held_out = c.state == LV_INDEV_STATE_PRESSED;
            held_out_key = c.key;
            report(data, c.key, c.state);
        }
        return;
    }
    if (held_out && m_continua_mode >= 1) {
        report(data, held_out_key, LV_INDEV_STATE_PRESSED);
        return;
    }
    // Continuous mode ended while a key of it was down: the screen that follows must not see it held.
    held_out = false;
    report(data, 0, LV_INDEV_STATE_RELEASED);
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
    int result = read_nav_events();
    report_nav(data);
    return result;
}

void m_key_power_evdev_read(lv_indev_drv_t *, lv_indev_data_t *data)
{
    // Both devices are read on every poll, so that the keys of the two devices are reported in the order they were pressed.
    read_power_events();
    bool activity = read_nav_events() != 0;
    if (report_pulse_release(data)) {
        // the release of the last pulse
    } else if (!power.changes.empty() && !held_out &&
               (nav.changes.empty() || power.changes.front().at_us <= nav.changes.front().at_us)) {
        KeyChange c = power.changes.front();
        power.changes.pop_front();
        report_pulse(data, c.key);
        activity = true;
    } else {
        report_nav(data);
    }
    run_countdown(activity);
}

void evdev_set_stamp_clock(int64_t (*now_us)())
{
    stamp_clock = now_us ? now_us : m_clock_mono_us;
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
