// The laser range finder link against a scripted module on a pseudo-terminal: the command
// frames, the checks of the replies, the enable line and one exchange at a time.
#include <gtest/gtest.h>

#include "sensor_fixture.h"
#include "tool/m_laser_rang.h"
#include "tool/m_thread.h"

using namespace std::chrono_literals;

namespace {

class LaserLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        sensor_root();
        laser_gpio_files();
        // The 3 s reply wait shrinks to 300 ms: silence costs less, a reply still has time.
        uart_set_wait_divisor(10);
    }
    void TearDown() override
    {
        laser_rang_close();
        uart_set_wait_divisor(1);
    }
};

TEST(LaserFrames, CommandFramesCarryTheSumOfBytesTwoToSix)
{
    struct row {
        uint8_t cmd;
        const char *frame;
    };
    const row rows[] = {
        {LASER_CMD_SINGLE, "55 AA 88 FF FF FF FF 84"},
        {LASER_CMD_CONTINUOUS, "55 AA 89 FF FF FF FF 85"},
        {LASER_CMD_STOP, "55 AA 8E FF FF FF FF 8A"},
    };
    for (const auto &r : rows) {
        uint8_t f[LASER_FRAME_LEN];
        laser_cmd_frame(r.cmd, f);
        EXPECT_EQ(to_hex(bytes(f, f + LASER_FRAME_LEN)), r.frame);
    }
}

TEST(LaserFrames, SumsAreEightBit)
{
    const uint8_t data[] = {0xFF, 0xFF, 0x02};
    EXPECT_EQ(checkSum(data, 3), 0x00);
    EXPECT_EQ(checkSum(data, 2), 0xFE);
    EXPECT_EQ(checkSum(data, 0), 0);
    uint8_t src[5] = {0x55, 0xAA, 0x10, 0x20, 0x00};
    uint8_t dst[5] = {};
    EXPECT_EQ(laser_frame_seal(src, 5, dst), 0x30);
    EXPECT_EQ(to_hex(bytes(dst, dst + 5)), "55 AA 10 20 30");
}

TEST_F(LaserLink, SingleMeasurementRepliesAsTheModuleGivesThem)
{
    struct row {
        const char *what;
        bytes reply; // empty: no answer
        int result;
        int distance; // -1: left as it was
    };
    bytes bad_sum = laser_reply(0x88, 1, 1000);
    bad_sum.back()++;
    bytes cut = laser_reply(0x88, 1, 1000);
    cut.resize(5);
    bytes too_long = laser_reply(0x88, 1, 1000, 80);
    const row rows[] = {
        {"100.0 m", laser_reply(0x88, 1, 1000), 0, 1000},
        {"0.5 m", laser_reply(0x88, 1, 5), 0, 5},
        {"status 0 with a right sum", laser_reply(0x88, 0, 1000), LASER_BAD_REPLY, -1},
        {"wrong check byte", bad_sum, LASER_BAD_REPLY, -1},
        {"cut before the distance", cut, LASER_BAD_REPLY, -1},
        {"longer frame, distance before the sum", laser_reply(0x88, 1, 4321, 14), 0, 4321},
        {"longer than the reply buffer", too_long, LASER_BAD_REPLY, -1},
        {"no answer", {}, LASER_NO_REPLY, -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        scripted_laser module([&](const bytes &, int) { return scripted_laser::answer{r.reply}; });
        ASSERT_EQ(laser_rang_init(), 0);
        int distance = -1;
        EXPECT_EQ(one_gauge(&distance), r.result);
        EXPECT_EQ(distance, r.distance);
        ASSERT_EQ(module.commands().size(), 1u);
        EXPECT_EQ(to_hex(module.commands()[0]), "55 AA 88 FF FF FF FF 84");
        laser_rang_close();
    }
}

TEST_F(LaserLink, ConnectionCheckTestsTheSumButNotTheStatus)
{
    struct row {
        const char *what;
        bytes reply;
        int result;
    };
    bytes bad_sum = laser_reply(0x88, 1, 1000);
    bad_sum.back() ^= 0x40;
    bytes cut = laser_reply(0x88, 1, 1000);
    cut.resize(4);
    const row rows[] = {
        {"status 1", laser_reply(0x88, 1, 1000), 0},
        {"status 0", laser_reply(0x88, 0, 0), 0},
        {"wrong check byte", bad_sum, LASER_BAD_REPLY},
        {"cut", cut, LASER_BAD_REPLY},
        {"no answer", {}, LASER_NO_REPLY},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        scripted_laser module([&](const bytes &, int) { return scripted_laser::answer{r.reply}; });
        ASSERT_EQ(laser_rang_init(), 0);
        EXPECT_EQ(rang_checkConnect(), r.result);
        laser_rang_close();
    }
}

TEST_F(LaserLink, ContinuousMeasurementAndStopSendTheirFrames)
{
    scripted_laser module([](const bytes &cmd, int i) {
        if (cmd[2] == 0x8E)
            return scripted_laser::answer{};
        return scripted_laser::answer{laser_reply(cmd[2], 1, 700 + i)};
    });
    ASSERT_EQ(laser_rang_init(), 0);
    int d = -1;
    EXPECT_EQ(continuous_gauge_once(&d), 0);
    EXPECT_EQ(d, 700);
    EXPECT_EQ(send_continuous_gauge(), 0);
    EXPECT_EQ(rec_continuous_val(&d), 0);
    EXPECT_EQ(d, 701);
    EXPECT_EQ(stop_continuous_gauge(), 0);
    ASSERT_TRUE(test_wait_for([&] { return module.commands().size() == 3; }, 10s));
    auto c = module.commands();
    EXPECT_EQ(to_hex(c[0]), "55 AA 89 FF FF FF FF 85");
    EXPECT_EQ(to_hex(c[1]), "55 AA 89 FF FF FF FF 85");
    EXPECT_EQ(to_hex(c[2]), "55 AA 8E FF FF FF FF 8A");
    // After the stop nothing comes.
    EXPECT_EQ(rec_continuous_val(&d), LASER_NO_REPLY);
    EXPECT_EQ(d, 701);
}

TEST_F(LaserLink, WithoutAnOpenPortEveryCommandFailsToSend)
{
    laser_rang_close();
    int d = 7;
    EXPECT_EQ(one_gauge(&d), LASER_SEND_FAILED);
    EXPECT_EQ(rang_checkConnect(), LASER_SEND_FAILED);
    EXPECT_EQ(send_continuous_gauge(), LASER_SEND_FAILED);
    EXPECT_EQ(stop_continuous_gauge(), LASER_SEND_FAILED);
    EXPECT_EQ(d, 7);
}

TEST_F(LaserLink, APortThatCannotOpenFailsAndALaterInitTriesAgain)
{
    unlink((sensor_root() + "/dev/ttyS2").c_str());
    EXPECT_EQ(laser_rang_init(), -1);
    scripted_laser module([](const bytes &, int) { return scripted_laser::answer{laser_reply(0x88, 1, 250)}; });
    ASSERT_EQ(laser_rang_init(), 0);
    int d = 0;
    EXPECT_EQ(one_gauge(&d), 0);
    EXPECT_EQ(d, 250);
}

TEST_F(LaserLink, InitSwitchesTheModuleOffAndTheEnableLineFollows)
{
    test_write_file(sensor_root() + "/sys/class/gpio/gpio0/value", "1\n");
    scripted_laser module([](const bytes &, int) { return scripted_laser::answer{}; });
    ASSERT_EQ(laser_rang_init(), 0);
    EXPECT_EQ(laser_gpio_value(), "0");
    rang_engpio_ctl(1);
    EXPECT_EQ(laser_gpio_value(), "1");
    rang_engpio_ctl(0);
    EXPECT_EQ(laser_gpio_value(), "0");

    // The start-up check holds the line: the display switching off meanwhile leaves it on.
    struct step {
        void (*set)(int);
        int val;
        const char *line;
    };
    const step steps[] = {
        {rang_engpio_check, 1, "1"}, {rang_engpio_ctl, 0, "1"}, {rang_engpio_check, 0, "0"},
        {rang_engpio_ctl, 1, "1"},   {rang_engpio_check, 1, "1"}, {rang_engpio_check, 0, "1"},
        {rang_engpio_ctl, 0, "0"},
    };
    int n = 0;
    for (const auto &st : steps) {
        st.set(st.val);
        EXPECT_EQ(laser_gpio_value(), st.line) << "step " << n++;
    }
}

TEST_F(LaserLink, AReplyThatCameTooLateIsNotTakenForTheNextOne)
{
    // The first answer comes after the wait has given up; the second command's answer must win.
    scripted_laser module([](const bytes &, int i) {
        if (i == 0)
            return scripted_laser::answer{laser_reply(0x88, 1, 111), 900ms};
        return scripted_laser::answer{laser_reply(0x88, 1, 222)};
    });
    ASSERT_EQ(laser_rang_init(), 0);
    int d = 0;
    EXPECT_EQ(one_gauge(&d), LASER_NO_REPLY);
    ASSERT_TRUE(module.wait_written(1));
    EXPECT_EQ(one_gauge(&d), 0);
    EXPECT_EQ(d, 222);
}

TEST_F(LaserLink, ExchangesFromTwoThreadsDoNotMix)
{
    uart_set_wait_divisor(1);
    scripted_laser module([](const bytes &, int i) { return scripted_laser::answer{laser_reply(0x88, 1, 1000 + i)}; });
    ASSERT_EQ(laser_rang_init(), 0);
    std::atomic<int> failures{0};
    auto measure = [&] {
        for (int k = 0; k < 25; k++) {
            int d = 0;
            if (one_gauge(&d) != 0 || d < 1000)
                failures++;
        }
    };
    std::thread a(measure), b(measure);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(module.commands().size(), 50u);
}

} // namespace
