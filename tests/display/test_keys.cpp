// Key input through the key devices (FIFOs under the root), with the clock of the keys' stamps
// and LVGL's clock stepped by the test: short presses at release, long presses while held,
// swallowed releases, continuous mode.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>

#include "hal/evdev.h"
#include "support/test_keys.h"
#include "support/test_root.h"
#include "tool/m_clock.h"

namespace {

// The process's wall clock, moved by the test as a date set moves the device's: every reader of
// CLOCK_REALTIME in this program sees it shifted; the monotonic clock keeps its pace.
std::atomic<int64_t> wall_shift_s{0};

} // namespace

// Where the C library's clock_gettime is the kernel's call of that name (64-bit targets; a 32-bit
// one with a 64-bit time_t reaches another), this one takes its place in the whole program.
#if __SIZEOF_LONG__ == 8
constexpr bool kWallClockMoves = true;
extern "C" int clock_gettime(clockid_t id, timespec *ts) noexcept
{
    int r = static_cast<int>(syscall(SYS_clock_gettime, id, ts));
    if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
        ts->tv_sec += wall_shift_s.load();
    return r;
}
#else
constexpr bool kWallClockMoves = false;
#endif

namespace {

const char *const kNav = "/dev/input/by-path/platform-adc-keys-event";
const char *const kPower = "/dev/input/by-path/platform-gpio-keys-event";

// One scripted step: a key event, a pause of the LVGL clock, or a poll with its expected report.
struct Step {
    enum Op { Press, Release, Tap, Value, Wait, Pause, Expect } op;
    const char *device = nullptr;
    int code = 0;
    int ms = 0;
    uint32_t key = 0;
    lv_indev_state_t state = LV_INDEV_STATE_RELEASED;
    bool held = false; // a continuous key, down until its release
    int value = 0;     // of a raw event
};

Step press(const char *dev, int code) { return {Step::Press, dev, code}; }
Step release(const char *dev, int code) { return {Step::Release, dev, code}; }
Step send_value(const char *dev, int code, int value)
{
    return {Step::Value, dev, code, 0, 0, LV_INDEV_STATE_RELEASED, false, value};
}
// Time that passes while the main loop is held up (or between two events of a burst): the keys'
// stamps move on, LVGL's clock does not.
Step pause_ms(int ms) { return {Step::Pause, nullptr, 0, ms}; }
// Time that passes with the main loop running: both clocks move on.
Step wait_ms(int ms) { return {Step::Wait, nullptr, 0, ms}; }
Step pressed(uint32_t key) { return {Step::Expect, nullptr, 0, 0, key, LV_INDEV_STATE_PRESSED}; }
Step held(uint32_t key) { return {Step::Expect, nullptr, 0, 0, key, LV_INDEV_STATE_PRESSED, true}; }
Step released(uint32_t key = 0) { return {Step::Expect, nullptr, 0, 0, key, LV_INDEV_STATE_RELEASED}; }

// A tap as one write, press and release together, as a burst of the device reaches the reader.
Step tap(const char *dev, int code) { return {Step::Tap, dev, code}; }

// The keys' clock: the key events' clock when the suite began, moved on only by the test's steps,
// so that a loaded machine's delays between two steps add nothing to a hold.
int64_t stepped_us = 0;

int64_t stepped_clock()
{
    static const int64_t start = [] {
        timeval now = test_key_clock_now();
        return int64_t{now.tv_sec} * 1000000 + now.tv_usec;
    }();
    return start + stepped_us;
}

timeval stepped_now()
{
    int64_t us = stepped_clock();
    return {static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

// Each event comes from a writer that closes again, as a test or the window would; stamped with
// the keys' clock, as the kernel stamps them.
void send(const char *device, int code, std::initializer_list<int> values)
{
    timeval at = stepped_now();
    test_key_events(test_root() + device, code, values, &at);
}

struct Keys : ::testing::Test {
    static void SetUpTestSuite()
    {
        for (const char *d : {kNav, kPower}) {
            std::string p = test_root() + d;
            std::filesystem::create_directories(std::filesystem::path(p).parent_path());
            unlink(p.c_str());
            ASSERT_EQ(mkfifo(p.c_str(), 0666), 0);
        }
        lv_init();
        evdev_init(0);
        evdev_set_stamp_clock(stepped_clock);
    }

    void run(const std::vector<Step> &steps)
    {
        for (size_t i = 0; i < steps.size(); i++) {
            const Step &s = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (s.op) {
            case Step::Press:
                send(s.device, s.code, {1});
                break;
            case Step::Release:
                send(s.device, s.code, {0});
                break;
            case Step::Value:
                send(s.device, s.code, {s.value});
                break;
            case Step::Tap:
                send(s.device, s.code, {1, 0});
                break;
            case Step::Pause:
                stepped_us += int64_t{s.ms} * 1000;
                break;
            case Step::Wait:
                for (int t = 0; t < s.ms; t += 100) {
                    stepped_us += 100000;
                    lv_tick_inc(100);
                    lv_timer_handler();
                }
                break;
            case Step::Expect: {
                lv_indev_data_t data{};
                m_key_power_evdev_read(nullptr, &data);
                EXPECT_EQ(data.key, s.key);
                EXPECT_EQ(data.state, s.state);
                // A press that lasts one read asks LVGL for its release in the same round.
                EXPECT_EQ(data.continue_reading, s.state == LV_INDEV_STATE_PRESSED && !s.held);
                break;
            }
            }
        }
    }
};

} // namespace

TEST_F(Keys, ShortAndLongPresses)
{
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"UP tap: 17 at the release, then released",
         {press(kNav, KEY_UP), released(), wait_ms(500), released(), release(kNav, KEY_UP), pressed(17), released()}},
        {"UP held past 1.6 s: 501 while held, nothing at the release",
         {press(kNav, KEY_UP), released(), wait_ms(1500), released(), wait_ms(100), pressed(501), released(),
          release(kNav, KEY_UP), released(), released()}},
        {"RIGHT, LEFT and MENU have their own codes",
         {press(kNav, KEY_RIGHT), release(kNav, KEY_RIGHT), pressed(19), released(), press(kNav, KEY_LEFT),
          released(), wait_ms(1600), pressed(503), release(kNav, KEY_LEFT), released(), press(kNav, KEY_MENU),
          release(kNav, KEY_MENU), pressed(139), released()}},
        {"POWER tap: 116", {press(kPower, KEY_POWER), released(), release(kPower, KEY_POWER), pressed(116), released()}},
        {"POWER held: 500, release swallowed",
         {press(kPower, KEY_POWER), released(), wait_ms(1500), released(), wait_ms(100), pressed(500), released(),
          release(kPower, KEY_POWER), released()}},
        {"HOME: 2", {press(kPower, KEY_HOME), release(kPower, KEY_HOME), pressed(2), released()}},
        {"a tap that comes while the last is reported waits for its release",
         {press(kNav, KEY_RIGHT), release(kNav, KEY_RIGHT), pressed(19), press(kNav, KEY_LEFT), release(kNav, KEY_LEFT),
          released(), pressed(20), press(kPower, KEY_POWER), release(kPower, KEY_POWER), released(), pressed(116),
          press(kNav, KEY_UP), release(kNav, KEY_UP), released(), pressed(17), released()}},
        {"a key the device does not know reports 0",
         {press(kNav, KEY_A), release(kNav, KEY_A), pressed(0), released()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run(c.steps);
    }
}

// A main loop held up while a key is down: the key's own stamps, not the reads, tell a hold
// from a press, and its release, read late, adds nothing more.
TEST_F(Keys, HoldsAreMeasuredByTheKeysStampsWhenTheReadsComeLate)
{
    struct Case {
        const char *name;
        std::vector<Step> steps;
        uint8_t main_view = 0; // the main screen holds the keys
    };
    const std::vector<Case> cases = {
        {"POWER held 2.2 s, 1.5 s of it stalled, released before the next read: 500",
         {press(kPower, KEY_POWER), released(), wait_ms(700), pause_ms(1500), release(kPower, KEY_POWER), pressed(500),
          released(), released()}},
        {"LEFT held 2.2 s, 1.5 s of it stalled, released before the next read: 503",
         {press(kNav, KEY_LEFT), released(), wait_ms(700), pause_ms(1500), release(kNav, KEY_LEFT), pressed(503),
          released(), released()}},
        {"LEFT still held after a stall past 1.6 s: 503 at the first read",
         {press(kNav, KEY_LEFT), pause_ms(1700), pressed(503), released(), wait_ms(500), release(kNav, KEY_LEFT),
          released(), released()}},
        {"POWER held 1.5 s, all of it stalled: a press",
         {press(kPower, KEY_POWER), pause_ms(1500), release(kPower, KEY_POWER), pressed(116), released()}},
        {"DOWN on the main screen held 5 s, stalled: a press; 6.2 s: 502",
         {press(kNav, KEY_DOWN), pause_ms(5000), release(kNav, KEY_DOWN), pressed(18), released(),
          press(kNav, KEY_DOWN), pause_ms(6200), release(kNav, KEY_DOWN), pressed(502), released(), released()},
         1},
        // The stall after the release: the hold ends at the release's stamp, not at the read.
        {"LEFT down read, up 0.3 s later, read 2 s after that: a press",
         {press(kNav, KEY_LEFT), released(), pause_ms(300), release(kNav, KEY_LEFT), pause_ms(2000), pressed(20),
          released(), released()}},
        {"LEFT down and up 0.3 s apart, both read 2 s later: a press",
         {press(kNav, KEY_LEFT), pause_ms(300), release(kNav, KEY_LEFT), pause_ms(2000), pressed(20), released(),
          released()}},
        {"POWER down read, up 0.3 s later, read 2 s after that: a press",
         {press(kPower, KEY_POWER), released(), pause_ms(300), release(kPower, KEY_POWER), pause_ms(2000),
          pressed(116), released(), released()}},
        {"HOME down read, up 0.3 s later, read 2 s after that: a press",
         {press(kPower, KEY_HOME), released(), pause_ms(300), release(kPower, KEY_HOME), pause_ms(2000), pressed(2),
          released(), released()}},
        {"DOWN on the main screen down read, up 0.3 s later, read 7 s after that: a press",
         {press(kNav, KEY_DOWN), released(), pause_ms(300), release(kNav, KEY_DOWN), pause_ms(7000), pressed(18),
          released(), released()},
         1},
        {"MENU tapped, read 0.3 s late: one press",
         {tap(kNav, KEY_MENU), pause_ms(300), pressed(139), released(), released(), wait_ms(2000), released()}},
        {"UP held 2 s, read 2 s after its release: one long press",
         {press(kNav, KEY_UP), released(), pause_ms(2000), release(kNav, KEY_UP), pause_ms(2000), pressed(501),
          released(), released()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_key_input_view(c.main_view);
        run(c.steps);
    }
    set_key_input_view(0);
}

TEST_F(Keys, DownOnTheMainScreenNeedsSixPointOneSeconds)
{
    set_key_input_view(1);
    run({press(kNav, KEY_DOWN), released(), wait_ms(3000), released(), release(kNav, KEY_DOWN), pressed(18), released(),
         press(kNav, KEY_DOWN), released(), wait_ms(6000), released(), wait_ms(100), pressed(502), release(kNav, KEY_DOWN),
         released(), released()});
    set_key_input_view(0);
    run({press(kNav, KEY_DOWN), released(), wait_ms(1600), pressed(502), release(kNav, KEY_DOWN), released()});
}

TEST_F(Keys, ContinuousModeFollowsTheDeviceButPassesMenuThrough)
{
    set_key_mode(1);
    run({press(kNav, KEY_LEFT), held(20), wait_ms(2000), held(20), held(20), release(kNav, KEY_LEFT),
         released(20), released()});
    // A tap read at once, press and release together, is down for one read, then up.
    run({press(kNav, KEY_RIGHT), release(kNav, KEY_RIGHT), held(19), released(19), released()});
    // A key pressed while the last one's release is unread: that key is up for a read in between.
    run({press(kNav, KEY_UP), held(17), release(kNav, KEY_UP), press(kNav, KEY_DOWN), release(kNav, KEY_DOWN),
         released(17), held(18), released(18), released()});
    // MENU keeps its short and long press.
    run({press(kNav, KEY_MENU), released(), release(kNav, KEY_MENU), pressed(139), released(), press(kNav, KEY_MENU),
         released(), wait_ms(1600), pressed(505), released(), release(kNav, KEY_MENU), released()});
    set_key_mode(0);
    run({press(kNav, KEY_LEFT), released(), release(kNav, KEY_LEFT), pressed(20), released()});
}

TEST_F(Keys, KeysReportedBeforeContinuousModeBeganAreNotHeldOrSwallowedAfterIt)
{
    // A screen turns continuous mode on at its first key: that key was a tap and stays one.
    set_key_mode(0);
    run({press(kNav, KEY_DOWN), release(kNav, KEY_DOWN), pressed(18)});
    set_key_mode(1);
    run({released(), wait_ms(2000), released(), released()});
    run({press(kNav, KEY_RIGHT), held(19), release(kNav, KEY_RIGHT), released(19)});
    set_key_mode(0);

    // A long press that turns continuous mode on is released under it: the next MENU tap counts.
    run({press(kNav, KEY_LEFT), released(), wait_ms(1600), pressed(503)});
    set_key_mode(1);
    run({released(), release(kNav, KEY_LEFT), released(), press(kNav, KEY_MENU), released(), release(kNav, KEY_MENU),
         pressed(139), released()});
    set_key_mode(0);
}

// The reader starts (and starts again) knowing no key as down: a key the user still holds
// then sends only auto-repeats and its release, and neither is a press made now, short or long.
TEST_F(Keys, KeyHeldWhenTheReaderStartsReportsNoPress)
{
    struct Case {
        const char *name;
        const char *device;
        int code;
        bool pressed_before_restart; // else down since before the first start
    };
    const Case cases[] = {
        {"UP, down before the start", kNav, KEY_UP, false},
        {"MENU, pressed and the reader restarted", kNav, KEY_MENU, true},
        {"POWER, pressed and the reader restarted", kPower, KEY_POWER, true},
        {"HOME, down before the start", kPower, KEY_HOME, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pressed_before_restart)
            run({press(c.device, c.code), released()});
        evdev_init(0);
        run({send_value(c.device, c.code, 2), send_value(c.device, c.code, 2), released(), wait_ms(1700), released(),
             send_value(c.device, c.code, 2), release(c.device, c.code), released(), released()});
        // The next press of the same key is its own.
        run({tap(c.device, c.code), pressed(static_cast<uint32_t>(evdev_short_code(c.code))), released()});
    }
}

// Events that queue up between two reads, as a loaded main loop sees them: every press comes
// once, as itself, in order, one per read with a release between.
TEST_F(Keys, BurstsReadLateComeOnceEachInOrder)
{
    struct Case {
        const char *name;
        int mode;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"two taps of one key", 0, {tap(kNav, KEY_MENU), tap(kNav, KEY_MENU), pressed(139), released(), pressed(139),
                                     released(), released()}},
        {"MENU then RIGHT: each as itself", 0,
         {tap(kNav, KEY_MENU), tap(kNav, KEY_RIGHT), pressed(139), released(), pressed(19), released(), released()}},
        {"a press read after the last key's release", 0,
         {press(kNav, KEY_UP), release(kNav, KEY_UP), press(kNav, KEY_DOWN), pressed(17), released(), released(),
          release(kNav, KEY_DOWN), pressed(18), released()}},
        {"a long press between taps", 0,
         {tap(kNav, KEY_UP), press(kNav, KEY_RIGHT), pressed(17), released(), wait_ms(1600), release(kNav, KEY_RIGHT),
          tap(kNav, KEY_LEFT), pressed(504), released(), pressed(20), released(), released()}},
        {"a long press whose release is read with the next tap", 0,
         {press(kNav, KEY_LEFT), released(), wait_ms(1600), release(kNav, KEY_LEFT), tap(kNav, KEY_UP), pressed(503),
          released(), pressed(17), released(), released()}},
        {"the power key and the navigation keys, in the order pressed", 0,
         {tap(kPower, KEY_POWER), pause_ms(2), tap(kNav, KEY_UP), pause_ms(2), tap(kPower, KEY_HOME), pressed(116),
          released(), pressed(17), released(), pressed(2), released(), released()}},
        {"auto-repeat and a second press of a key that is down add nothing", 0,
         {press(kNav, KEY_UP), press(kNav, KEY_UP), send_value(kNav, KEY_UP, 2), release(kNav, KEY_UP), pressed(17),
          released(), released()}},
        {"continuous taps: down and up, one change a read", 1,
         {tap(kNav, KEY_RIGHT), tap(kNav, KEY_RIGHT), tap(kNav, KEY_MENU), tap(kNav, KEY_LEFT), held(19), released(19),
          held(19), released(19), pressed(139), released(), held(20), released(20), released()}},
        {"the power key waits for a continuous key that is down", 1,
         {press(kNav, KEY_UP), held(17), tap(kPower, KEY_POWER), held(17), release(kNav, KEY_UP), released(17),
          pressed(116), released()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_key_mode(c.mode);
        run(c.steps);
    }
    set_key_mode(0);
}

TEST_F(Keys, FortyMixedTapsReadTogetherComeInOrder)
{
    const int codes[] = {KEY_UP, KEY_MENU, KEY_RIGHT, KEY_DOWN, KEY_LEFT, KEY_MENU, KEY_RIGHT, KEY_UP};
    std::vector<Step> steps;
    for (int i = 0; i < 40; i++)
        steps.push_back(tap(kNav, codes[i % 8]));
    for (int i = 0; i < 40; i++) {
        steps.push_back(pressed(static_cast<uint32_t>(evdev_short_code(codes[i % 8]))));
        steps.push_back(released());
    }
    steps.push_back(released());
    run(steps);
}

TEST_F(Keys, ContinuousKeyDownWhenTheModeEndsIsReleased)
{
    set_key_mode(1);
    run({press(kNav, KEY_LEFT), held(20), held(20)});
    set_key_mode(0);
    run({released(), release(kNav, KEY_LEFT), released(20), tap(kNav, KEY_UP), pressed(17), released(), released()});
}

// The reader on its own clock, as the program runs it: key events stamped on the clock the devices
// are told to use (the monotonic one), with the date set forward or back an hour between a key's
// press and its release (as the date screen, ONVIF or the phone app set it): a 0.1 s press is a
// short press, read as such while the key is down and at its release.
TEST_F(Keys, DateSetWhileAKeyIsDownAddsNothingToItsHold)
{
    evdev_set_stamp_clock(nullptr);
    const std::string nav_path = test_root() + kNav;
    const struct {
        const char *name;
        int64_t shift_s;
    } cases[] = {{"date left alone", 0}, {"date set an hour forward", 3600}, {"date set an hour back", -3600}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shift_s != 0 && !kWallClockMoves)
            continue;
        // A poll that reports a long press of a key pressed less than 1.6 s before is the fault; a
        // machine so loaded that 1.6 s passed between the press and the poll tries again.
        bool checked = false;
        for (int attempt = 0; attempt < 5 && !checked; attempt++) {
            wall_shift_s = 0;
            timeval down = test_key_clock_now();
            test_key_events(nav_path, KEY_LEFT, {1}, &down);
            lv_indev_data_t data{};
            m_key_power_evdev_read(nullptr, &data);
            const uint32_t while_down = data.key;
            int64_t wall_before = 0, wall_after = 0;
            ASSERT_TRUE(m_clock_wall_sec(&wall_before));
            wall_shift_s = c.shift_s;
            ASSERT_TRUE(m_clock_wall_sec(&wall_after));
            EXPECT_NEAR(static_cast<double>(wall_after - wall_before), static_cast<double>(c.shift_s), 2)
                << "the program's date moved";
            m_key_power_evdev_read(nullptr, &data);
            const uint32_t after_the_date = data.key;
            timeval polled = test_key_clock_now();
            int64_t since_us = (int64_t{polled.tv_sec} - down.tv_sec) * 1000000 + (polled.tv_usec - down.tv_usec);
            timeval up = down;
            up.tv_usec += 100000;
            if (up.tv_usec >= 1000000) {
                up.tv_sec++;
                up.tv_usec -= 1000000;
            }
            test_key_events(nav_path, KEY_LEFT, {0}, &up);
            std::vector<uint32_t> keys;
            for (int i = 0; i < 4; i++) {
                lv_indev_data_t d{};
                m_key_power_evdev_read(nullptr, &d);
                if (d.state == LV_INDEV_STATE_PRESSED)
                    keys.push_back(d.key);
            }
            if (since_us >= 1500000)
                continue;
            EXPECT_EQ(while_down, 0u) << "a key down for " << since_us << " us was read as held";
            EXPECT_EQ(after_the_date, 0u) << "the date set made a hold of a key down for " << since_us << " us";
            EXPECT_EQ(keys, std::vector<uint32_t>{20}) << "one short LEFT";
            checked = true;
        }
        EXPECT_TRUE(checked);
    }
    wall_shift_s = 0;
    evdev_set_stamp_clock(stepped_clock);
}
