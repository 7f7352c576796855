// The USB link, gadget and battery monitor, on the files vr_mkroot lays out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"
#include "tool/m_io_poll.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kCable = "/sys/devices/platform/ff4c0000.usb2-phy/extcon/extcon0/cable.0/state";
const std::string kGadget = "/sys/class/android_usb/android0/state";
const std::string kBattery = "/sys/class/power_supply/rk-bat/voltage_now";

void set(const std::string &device_path, const std::string &text)
{
    test_write_file(test_root() + device_path, text);
}

// Waits until the monitor reports what the files say (a pass is 200 ms).
bool settles_to(int link, int voltage)
{
    return test_wait_for([&] { return usb_get_link_state() == link && battery_get_voltage() == voltage; }, 60s, 20ms);
}

// Only the files of the system services matter here, whatever other areas add to a root.
void make_root()
{
    test_mkroot(test_root());
    ASSERT_TRUE(fs::exists(test_root() + kBattery));
}

} // namespace

TEST(UsbMonitor, FreshRootIsABatteryWithoutCableOrCharger)
{
    make_root();
    EXPECT_EQ(charger_get_state(), 0);
    ASSERT_EQ(usb_power_monitor_start(), 0);
    EXPECT_TRUE(settles_to(0, 3900000));
    EXPECT_EQ(usb_get_configured(), 0);
    EXPECT_EQ(usb_power_monitor_stop(), 0);
}

TEST(UsbMonitor, LinkStateFollowsCableAndGadget)
{
    make_root();
    struct Case {
        const char *cable;
        const char *gadget;
        int link;
    };
    const Case cases[] = {
        {"0\n", "DISCONNECTED\n", 0},
        {"1\n", "DISCONNECTED\n", 1},
        {"1\n", "CONFIGURED\n", 2},
        {"1\n", "CONNECTED\n", 1},
    };
    ASSERT_EQ(usb_power_monitor_start(), 0);
    int mv = 3500;
    for (const Case &c : cases) {
        set(kCable, c.cable);
        set(kGadget, c.gadget);
        set(kBattery, std::to_string(mv * 1000) + "\n");
        EXPECT_TRUE(settles_to(c.link, mv * 1000)) << c.cable << c.gadget;
        mv += 100;
    }
    usb_power_monitor_stop();
}

TEST(UsbMonitor, StopReturnsOnlyAfterTheThreadHasEnded)
{
    make_root();
    ASSERT_EQ(usb_power_monitor_start(), 0);
    ASSERT_TRUE(settles_to(0, 3900000));
    auto t0 = std::chrono::steady_clock::now();
    usb_power_monitor_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s); // the thread is woken and ends
    set(kCable, "1\n");
    set(kBattery, "4100000\n");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(usb_get_link_state(), 0);
    EXPECT_EQ(battery_get_voltage(), 3900000);

    // It starts again after a stop.
    ASSERT_EQ(usb_power_monitor_start(), 0);
    EXPECT_TRUE(settles_to(1, 4100000));
    usb_power_monitor_stop();
    EXPECT_EQ(usb_power_monitor_stop(), 0);
}

TEST(UsbMonitor, MissingBatteryFileEndsTheMonitor)
{
    make_root();
    fs::remove(test_root() + kBattery);
    // Whatever the getters said before (0 in a fresh process) they keep saying.
    int link = usb_get_link_state();
    int voltage = battery_get_voltage();
    set(kCable, link == 0 ? "1\n" : "0\n");
    ASSERT_EQ(usb_power_monitor_start(), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(usb_get_link_state(), link);
    EXPECT_EQ(battery_get_voltage(), voltage);
    auto t0 = std::chrono::steady_clock::now();
    usb_power_monitor_stop(); // the thread has already ended
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST(UsbMonitor, ChargerInput)
{
    make_root();
    test_write_file(test_root() + "/sys/class/gpio/gpio18/value", "1\n");
    EXPECT_EQ(charger_get_state(), 1);
    fs::remove_all(test_root() + "/sys/class/gpio/gpio18");
    EXPECT_EQ(charger_get_state(), 0); // unreadable is not "charger connected"
}
