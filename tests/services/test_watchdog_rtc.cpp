// The watchdog feed and its magic close; the real-time clock and its fallback date.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "support/test_process.h"
#include "support/test_root.h"
#include "tool/m_rtc.h"
#include "tool/m_watchdog.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Watchdog, FeedsUntilCloseThenDisarms)
{
    std::string dev = test_root() + "/dev/watchdog";
    test_write_file(dev, "");
    test_clear_shell_log();
    watchdog_set_feed_period_ms(300);
    ASSERT_EQ(watchdog_open(), 0);
    ASSERT_TRUE(test_wait_for([&] { return fs::file_size(dev) >= 3; }, 60s));
    EXPECT_GE(watchdog_close(), 0);
    EXPECT_EQ(test_read_file(dev), std::string("\0\0\0V", 4));
    auto log = test_shell_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "/oem/wifi/wifi_stop.sh wlan0"), 1);

    // Nothing follows the magic close, and a second close has nothing to close.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(test_read_file(dev), std::string("\0\0\0V", 4));
    EXPECT_EQ(watchdog_close(), -1);
}

TEST(Watchdog, MissingDeviceIsNotCreated)
{
    std::string dev = test_root() + "/dev/watchdog";
    fs::remove(dev);
    EXPECT_EQ(watchdog_open(), -1);
    EXPECT_FALSE(fs::exists(dev));
    EXPECT_EQ(watchdog_close(), -1);
}

namespace {

// A clock chip whose time is lost until it is set.
struct FakeRtc {
    bool has_time = false;
    rtc_time time{};
    int sets = 0;
} fake;

int fake_rtc_ioctl(int, unsigned long request, void *arg)
{
    if (request == RTC_RD_TIME) {
        if (!fake.has_time) {
            errno = EINVAL;
            return -1;
        }
        memcpy(arg, &fake.time, sizeof(rtc_time));
        return 0;
    }
    if (request == RTC_SET_TIME) {
        memcpy(&fake.time, arg, sizeof(rtc_time));
        fake.has_time = true;
        fake.sets++;
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

void expect_time(const rtc_time &t, int year, int mon, int mday, int hour, int min, int sec)
{
    EXPECT_EQ(t.tm_year + 1900, year);
    EXPECT_EQ(t.tm_mon + 1, mon);
    EXPECT_EQ(t.tm_mday, mday);
    EXPECT_EQ(t.tm_hour, hour);
    EXPECT_EQ(t.tm_min, min);
    EXPECT_EQ(t.tm_sec, sec);
}

} // namespace

TEST(Rtc, UnreadableClockFallsBackTo2022AndLeavesTheHostClock)
{
    test_write_file(test_root() + "/dev/rtc0", ""); // a plain file: every clock request fails
    time_t before = time(nullptr);
    rtc_time t;
    memset(&t, 0x5a, sizeof(t));
    EXPECT_EQ(ReadRTCTime(&t), -1);
    expect_time(t, 2022, 1, 1, 0, 0, 0);
    EXPECT_LE(std::abs(static_cast<long>(time(nullptr) - before)), 2L);
    EXPECT_EQ(test_read_file(test_root() + "/dev/rtc0"), "");
}

TEST(Rtc, LostTimeIsSetTo2022AndReadBack)
{
    test_write_file(test_root() + "/dev/rtc0", "");
    m_rtc_set_ioctl_hook(fake_rtc_ioctl);
    rtc_time t{};
    EXPECT_EQ(ReadRTCTime(&t), 0);
    EXPECT_EQ(fake.sets, 1);
    expect_time(t, 2022, 1, 1, 0, 0, 0);

    EXPECT_EQ(WriteRTCTime("2024-2-29 23:59:58"), 0);
    EXPECT_EQ(ReadRTCTime(&t), 0);
    expect_time(t, 2024, 2, 29, 23, 59, 58);
    EXPECT_EQ(fake.sets, 2);

    EXPECT_EQ(WriteRTCTime("yesterday"), -1);
    EXPECT_EQ(fake.sets, 2);
    m_rtc_set_ioctl_hook(nullptr);
}

// A clock text from the card or the phone is set only when every field is whole and within its
// range: one past a bound, or a number no int holds, sets nothing.
TEST(Rtc, ClockTextFieldsAreWholeWithinTheirRanges)
{
    test_write_file(test_root() + "/dev/rtc0", "");
    m_rtc_set_ioctl_hook(fake_rtc_ioctl);
    const struct {
        const char *text;
        int result;
    } cases[] = {
        {"2024-12-31 23:59:59", 0}, {"1-1-1 0:0:0", 0},          {"9999-1-1 00:00:00\r\n", 0},
        {"10000-1-1 0:0:0", -1},    {"0-1-1 0:0:0", -1},          {"99999999999-1-1 0:0:0", -1},
        {"2024-13-1 0:0:0", -1},    {"2024-0-1 0:0:0", -1},       {"2024-1-32 0:0:0", -1},
        {"2024-1-1 24:0:0", -1},    {"2024-1-1 0:60:0", -1},      {"2024-1-1 0:0:60", -1},
        {"-2147483648-1-1 0:0:0", -1}, {"2024-1-1 0:0:0x", -1},   {"2024-1-1 0:0", -1},
    };
    for (const auto &c : cases) {
        int before = fake.sets;
        EXPECT_EQ(WriteRTCTime(c.text), c.result) << c.text;
        EXPECT_EQ(fake.sets, before + (c.result == 0 ? 1 : 0)) << c.text;
    }
    m_rtc_set_ioctl_hook(nullptr);
}

TEST(Rtc, AlarmFailuresAreReturnedNotFatal)
{
    test_write_file(test_root() + "/dev/rtc0", "");
    EXPECT_EQ(WriteRTCAlarmTime("2022-1-1 06:30:00"), -1);
    EXPECT_EQ(ReadRTCAlarmTime(), -1);
    EXPECT_EQ(RTCAlarmIrqOff(), -1);
    fs::remove(test_root() + "/dev/rtc0");
    rtc_time t{};
    EXPECT_EQ(ReadRTCTime(&t), -1);
    EXPECT_EQ(RTCAlarmIrqOff(), -1);
    EXPECT_FALSE(fs::exists(test_root() + "/dev/rtc0"));
}
