// Remote-command mailbox: what each command runs, replacement within one period, and no
// command lost while the main loop runs and a control-server thread keeps storing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lvgl.h"
#include "support/test_root.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/settings_list.h"

// Recording stand-ins of the setting functions the mailbox calls.
namespace {
std::mutex calls_lock;
std::vector<std::string> calls;
std::function<void(int)> on_zoom;

void record(const std::string &s)
{
    std::lock_guard<std::mutex> lock(calls_lock);
    calls.push_back(s);
}
} // namespace

int time_ini[TIME_INI_NUM];
void load_div_group(int) {}
int commp_serial_number() { return -1; }
int wifi_set_Zoom(int v)
{
    record("zoom " + std::to_string(v));
    if (on_zoom)
        on_zoom(v);
    return 1;
}
int wifi_set_scene_mode(int v) { record("scene " + std::to_string(v)); return 1; }
int wifi_set_palette(int v) { record("palette " + std::to_string(v)); return 1; }
int wifi_set_custom_scene(int a, int b, int c)
{
    record("custom " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    return 1;
}
int dis_start(int v) { record("dis_start " + std::to_string(v)); return 0; }
int set_ui_compose_state(int v) { record("compose " + std::to_string(v)); return 0; }
int jl_set_shutter_state(int v) { record("shutter " + std::to_string(v)); return 0; }

namespace {

std::vector<std::string> take_calls()
{
    std::lock_guard<std::mutex> lock(calls_lock);
    return std::exchange(calls, {});
}

// One timer period of LVGL time, in main-loop passes.
void run_period()
{
    for (int i = 0; i < 6; i++) {
        lv_tick_inc(100);
        lv_timer_handler();
    }
}

socket_cmd cmd(int c, int val, int ext1 = 255, int ext2 = 255)
{
    return socket_cmd{c, static_cast<uint8_t>(ext1), static_cast<uint8_t>(val), static_cast<uint8_t>(ext2)};
}

} // namespace

class Mailbox : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test_root();
        lv_init();
        socket_cmd_timer_init();
        socket_cmd_timer_init(); // a second call changes nothing
    }
    void SetUp() override
    {
        on_zoom = nullptr;
        run_period();
        take_calls();
    }
};

TEST_F(Mailbox, EachCommandRunsItsAction)
{
    ini_dict_new();
    struct Case {
        socket_cmd c;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {cmd(0, 4), {"zoom 4"}},
        {cmd(1, 2), {"scene 2"}},
        {cmd(2, 5), {"palette 5"}},
        {cmd(6, 1), {"dis_start 1"}},
        {cmd(7, 3, 2, 1), {"custom 2 3 1"}},
        {cmd(8, 1), {"compose 1"}},
        {cmd(9, 4), {"shutter 4"}},
        {cmd(5, 1), {}},
        {cmd(-1, 1), {}},
    };
    for (const auto &c : cases) {
        socket_cmdFun(c.c);
        run_period();
        EXPECT_EQ(take_calls(), c.want) << "cmd " << c.c.cmd;
        run_period(); // the slot was emptied: nothing runs twice
        EXPECT_TRUE(take_calls().empty()) << "cmd " << c.c.cmd;
    }
    EXPECT_EQ(ini_int[INI_VIDEO_UI], 1);
    EXPECT_EQ(ini_file_read_int("INI_VIDEO_UI"), 1);
}

TEST_F(Mailbox, NewerCommandReplacesOneNotYetTaken)
{
    socket_cmdFun(cmd(0, 2));
    socket_cmdFun(cmd(2, 3));
    run_period();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"palette 3"});
}

TEST_F(Mailbox, CommandStoredWhileTheCallbackRunsIsRunNext)
{
    constexpr int kCommands = 400;
    std::atomic<int> ran{0};
    std::atomic<int> stored{0};
    std::atomic<bool> stop{false};
    auto wait_for = [&](auto done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!done() && !stop) {
            if (std::chrono::steady_clock::now() > until)
                stop = true; // a command was lost
            std::this_thread::yield();
        }
    };
    // Each zoom action holds the callback until the producer has stored the next command.
    on_zoom = [&](int) {
        int k = ++ran;
        if (k < kCommands)
            wait_for([&] { return stored.load() > k; });
    };
    std::thread producer([&] {
        for (int i = 0; i < kCommands && !stop; i++) {
            socket_cmdFun(cmd(0, i % 256));
            stored = i + 1;
            wait_for([&] { return ran.load() > i; });
        }
    });
    while (ran < kCommands && !stop) {
        lv_tick_inc(50);
        lv_timer_handler();
    }
    stop = true;
    producer.join();
    EXPECT_EQ(ran.load(), kCommands);
    auto got = take_calls();
    ASSERT_EQ(got.size(), static_cast<size_t>(kCommands));
    for (int i = 0; i < kCommands; i++)
        ASSERT_EQ(got[static_cast<size_t>(i)], "zoom " + std::to_string(i % 256));
}

TEST_F(Mailbox, BusyProducerAlwaysEndsWithItsLastCommand)
{
    for (int round = 0; round < 50; round++) {
        std::atomic<bool> done{false};
        std::thread producer([&] {
            for (int i = 0; i <= 200; i++)
                socket_cmdFun(cmd(2, i % 256));
            done = true;
        });
        std::vector<std::string> got;
        while (!done) {
            lv_tick_inc(250);
            lv_timer_handler();
        }
        producer.join();
        run_period();
        got = take_calls();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), "palette 200");
        for (size_t i = 1; i < got.size(); i++)
            EXPECT_NE(got[i], got[i - 1]) << "a command ran twice";
    }
}

// Run by the ThreadSanitizer build only (scripts/tsan.sh), which expects its race report: with
// the store's lock skipped, a producer thread and the main loop's callback race on the slot.
TEST_F(Mailbox, DISABLED_StoreWithoutItsLockIsReportedAsARace)
{
    mailbox_test_skip_lock(true);
    std::atomic<bool> stop{false};
    // Relaxed on both sides: the count must not order the stores before the callback's reads.
    std::atomic<int> stored{0};
    std::thread producer([&] {
        for (int i = 0; !stop; i++) {
            socket_cmdFun(cmd(2, i % 256));
            stored.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // The callback takes the slot while the producer keeps storing into it, however late the
    // producer gets a core on a loaded machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; (i < 40 || stored.load(std::memory_order_relaxed) < 1000) &&
                    std::chrono::steady_clock::now() < deadline;
         i++) {
        lv_tick_inc(250);
        lv_timer_handler();
    }
    stop = true;
    producer.join();
    mailbox_test_skip_lock(false);
    run_period();
    take_calls();
}
