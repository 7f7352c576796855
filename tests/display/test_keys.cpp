// Key input through the key devices (FIFOs under the root), with the LVGL clock stepped by the
// test: short presses at release, long presses while held, swallowed releases, continuous mode.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "hal/evdev.h"
#include "support/test_keys.h"
#include "support/test_root.h"

namespace {

const char *const kNav = "/dev/input/by-path/platform-adc-keys-event";
const char *const kPower = "/dev/input/by-path/platform-gpio-keys-event";

// One scripted step: a key event, a pause of the LVGL clock, or a poll with its expected report.
struct Step {
    enum Op { Press, Release, Wait, Expect } op;
    const char *device = nullptr;
    int code = 0;
    int ms = 0;
    uint32_t key = 0;
    lv_indev_state_t state = LV_INDEV_STATE_RELEASED;
};

Step press(const char *dev, int code) { return {Step::Press, dev, code}; }
Step release(const char *dev, int code) { return {Step::Release, dev, code}; }
Step wait_ms(int ms) { return {Step::Wait, nullptr, 0, ms}; }
Step pressed(uint32_t key) { return {Step::Expect, nullptr, 0, 0, key, LV_INDEV_STATE_PRESSED}; }
Step released(uint32_t key = 0) { return {Step::Expect, nullptr, 0, 0, key, LV_INDEV_STATE_RELEASED}; }

// Each event comes from a writer that closes again, as a test or the window would.
void send(const char *device, int code, int value)
{
    test_key_events(test_root() + device, code, {value});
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
    }

    void run(const std::vector<Step> &steps)
    {
        for (size_t i = 0; i < steps.size(); i++) {
            const Step &s = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (s.op) {
            case Step::Press:
                send(s.device, s.code, 1);
                break;
            case Step::Release:
                send(s.device, s.code, 0);
                break;
            case Step::Wait:
                for (int t = 0; t < s.ms; t += 100) {
                    lv_tick_inc(100);
                    lv_timer_handler();
                }
                break;
            case Step::Expect: {
                lv_indev_data_t data{};
                m_key_power_evdev_read(nullptr, &data);
                EXPECT_EQ(data.key, s.key);
                EXPECT_EQ(data.state, s.state);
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
    run({press(kNav, KEY_LEFT), pressed(20), wait_ms(2000), pressed(20), pressed(20), release(kNav, KEY_LEFT),
         released(20)});
    // A tap read at once, press and release together, is down for one read, then up.
    run({press(kNav, KEY_RIGHT), release(kNav, KEY_RIGHT), pressed(19), released(19), released(19)});
    // A key pressed while the last one's release is unread: that key is up for a read in between.
    run({press(kNav, KEY_UP), pressed(17), release(kNav, KEY_UP), press(kNav, KEY_DOWN), release(kNav, KEY_DOWN),
         released(17), pressed(18), released(18), released(18)});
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
    run({press(kNav, KEY_RIGHT), pressed(19), release(kNav, KEY_RIGHT), released(19)});
    set_key_mode(0);

    // A long press that turns continuous mode on is released under it: the next MENU tap counts.
    run({press(kNav, KEY_LEFT), released(), wait_ms(1600), pressed(503)});
    set_key_mode(1);
    run({released(), release(kNav, KEY_LEFT), released(20), press(kNav, KEY_MENU), released(), release(kNav, KEY_MENU),
         pressed(139), released()});
    set_key_mode(0);
}
