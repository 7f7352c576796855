// The 20-minute offset cycle of the micro-display controllers.
#include <gtest/gtest.h>

#include <cstdio>

#include "main/app_main.h"
#include "support/test_root.h"

namespace {

// Builds the eight command lines a writing tick must log, in order: all four registers of 0x54,
// then the same four values for 0x55.
std::vector<std::string> expected_tick(int value_c2, int value_c3, int value_c4, int value_c5)
{
    const int values[] = {value_c2, value_c3, value_c4, value_c5};
    const char *regs[] = {"0xC2", "0xC3", "0xC4", "0xC5"};
    std::vector<std::string> lines;
    for (const char *dev : {"0x54", "0x55"}) {
        for (int r = 0; r < 4; r++) {
            char line[64];
            // Two upper-case hex digits, as the comparison is on exact text: 7 gives 0x07 and 13
            // gives 0x0D.
            snprintf(line, sizeof(line), "i2cset -f -y 1 %s %s 0x%02X", dev, regs[r], values[r]);
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace

TEST(OffsetCycle, TenTicksFollowThePhasePattern)
{
    test_root();
    struct Tick {
        bool writes;
        int c2, c3, c4, c5;
    };
    // Phase 1 signs: 10-a, 10+a, 10-a, 10-a; a = 3, 6, 9, 10, rest, 7, 4, 1, 0; then phase 2.
    const Tick ticks[] = {
        {true, 7, 13, 7, 7}, {true, 4, 16, 4, 4}, {true, 1, 19, 1, 1}, {true, 0, 20, 0, 0},
        {false, 0, 0, 0, 0}, {true, 3, 17, 3, 3}, {true, 6, 14, 6, 6}, {true, 9, 11, 9, 9},
        {true, 10, 10, 10, 10},
        {true, 13, 7, 13, 7}, // phase 2 starts: 10+a, 10-a, 10+a, 10-a with a = 3
    };
    // timer_sim gets no tick number, so the position in the cycle carries over between calls; the
    // rows only match in this order, starting from the cycle's first tick.
    for (size_t i = 0; i < std::size(ticks); i++) {
        SCOPED_TRACE("tick " + std::to_string(i + 1));
        // Without this, the rest tick would find the fourth tick's commands and fail.
        test_clear_shell_log();
        timer_sim(nullptr);
        const Tick &t = ticks[i];
        auto log = test_shell_log();
        // The rest row's zeros are never compared, unlike the fourth tick's, where 10-10 is
        // written as 0x00.
        if (!t.writes)
            EXPECT_TRUE(log.empty());
        else
            EXPECT_EQ(log, expected_tick(t.c2, t.c3, t.c4, t.c5));
    }
}
