/*
 * A background thread samples the USB cable state, the USB gadget state and the battery voltage
 * from sysfs, and the getters return its last samples without touching those files. Start and stop
 * share two flags and a condition variable with the thread, so that at most one runs and stop
 * returns only after it has finished its work. The card queries combine the sampled link state
 * with the mount table; the charger is read straight from its GPIO at each call.
 */
#include "tool/m_io_poll.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tool/m_gpio_ctrl.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system_util.h"
#include "tool/m_thread.h"
#include "tool/m_number.h"

namespace {

constexpr const char *kGadgetState = "/sys/class/android_usb/android0/state";
constexpr const char *kCableState = "/sys/devices/platform/ff4c0000.usb2-phy/extcon/extcon0/cable.0/state";
constexpr const char *kBatteryVoltage = "/sys/class/power_supply/rk-bat/voltage_now";
constexpr const char *kChargerStatus = "/sys/class/power_supply/charger/status";
constexpr int kChargerGpio = 18;
constexpr int kReadWaitMs = 1000;
// The pause between passes; the time the reads take comes on top.
constexpr auto kPassPeriod = std::chrono::milliseconds(200);

// Monitor state: the three values are guarded by monitor_lock; the thread's life by life_lock.
std::mutex monitor_lock;
int usb_cable = 0;
int usb_configured = 0;
int battery_voltage = 0;

std::mutex life_lock;
std::condition_variable life_cv;
bool run_flag = false;
bool thread_alive = false;

// Owns one descriptor of a polled file.
class PolledFile {
public:
    explicit PolledFile(const char *device_path)
        : fd_(open(m_path(device_path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~PolledFile()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // A copy would close the same descriptor a second time.
    PolledFile(const PolledFile &) = delete;
    PolledFile &operator=(const PolledFile &) = delete;
    int fd() const { return fd_; }

    // The file's text from its start (at most 128 bytes), "" when nothing came in time.
    void read_text(char (&buf)[129]) const
    {
        // Emptied first, so every early return leaves "", which the callers turn into 0.
        buf[0] = '\0';
        if (fd_ < 0 || poll_wait(fd_, kReadWaitMs) != 0)
            return;
        // The descriptor stays open between passes: without the rewind, the next read would go on
        // from where the last one ended.
        if (lseek(fd_, 0, SEEK_SET) < 0)
            return;
        ssize_t n = read(fd_, buf, 128);
        // An error (-1) or an empty read ends the text at 0; a full read of 128 bytes puts the
        // terminator in the last of the 129.
        buf[n > 0 ? n : 0] = '\0';
    }

private:
    int fd_;
};

void *usb_power_monitor_thread(void *)
{
    {
        PolledFile gadget(kGadgetState);
        PolledFile cable(kCableState);
        PolledFile battery(kBatteryVoltage);
        PolledFile charger(kChargerStatus); // kept open with the others, not read
        // A gadget file that did not open is tolerated: its text reads as "" and usb_configured
        // stays 0.
        if (cable.fd() < 0 || battery.fd() < 0) {
            fprintf(stderr, "open file: %s\n", strerror(errno));
        } else {
            std::unique_lock<std::mutex> life(life_lock);
            while (run_flag) {
                // Released during the reads, which can each wait up to kReadWaitMs, so that a stop
                // can clear run_flag meanwhile.
                life.unlock();
                char text[129];
                {
                    // Held for the whole pass, so a getter never sees values of two passes mixed,
                    // but may wait while the files are polled.
                    std::lock_guard<std::mutex> lk(monitor_lock);
                    cable.read_text(text);
                    int v = 0;
                    usb_cable = m_whole_in(text, INT_MIN, INT_MAX, &v) ? v : 0;
                    gadget.read_text(text);
                    usb_configured = strstr(text, "CONFIGURED") ? 1 : 0;
                    battery.read_text(text);
                    battery_voltage = m_whole_in(text, INT_MIN, INT_MAX, &v) ? v : 0;
                }
                life.lock();
                // A stop ends the pause early; the lock is held again when the loop tests
                // run_flag.
                life_cv.wait_for(life, kPassPeriod, [] { return !run_flag; });
            }
        }
    }
    // The descriptors are closed and the loop's lock is released by now; taking this mutex while
    // still holding it would deadlock.
    std::lock_guard<std::mutex> life(life_lock);
    thread_alive = false;
    life_cv.notify_all();
    return nullptr;
}

} // namespace

int poll_wait(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN | POLLPRI, 0};
    int ret = poll(&p, 1, timeout_ms);
    if (ret < 0) {
        printf("poll failed!\n");
        return -1;
    }
    // An error or hang-up with no input flag counts as a failure too, though poll returned 1.
    if (ret == 0 || !(p.revents & (POLLIN | POLLPRI))) {
        printf("ret:%d,poll timeout :%d,fd:%d\n", ret, timeout_ms, fd);
        return -1;
    }
    return 0;
}

int usb_power_monitor_start()
{
    std::lock_guard<std::mutex> life(life_lock);
    if (thread_alive)
        return 0;
    run_flag = true;
    // Set before the thread exists, so that a second start or a stop arriving before it first runs
    // already counts it.
    thread_alive = true;
    if (createThreadSimple(1, 1, 0, usb_power_monitor_thread, nullptr) != 0) {
        run_flag = false;
        // Left set, it would make the next stop wait forever.
        thread_alive = false;
        M_LOGE("usb power monitor not started");
        return -1;
    }
    return 0;
}

int usb_power_monitor_stop()
{
    // The thread is detached; waiting for its last word keeps the state it uses alive until
    // it is gone, and the next start begins from a clean slate.
    std::unique_lock<std::mutex> life(life_lock);
    run_flag = false;
    life_cv.notify_all();
    life_cv.wait(life, [] { return !thread_alive; });
    return 0;
}

int usb_get_link_state()
{
    std::lock_guard<std::mutex> lk(monitor_lock);
    // Cable 1 and configured 1 give 2; a cable on a plain charger, never configured, gives 1.
    return usb_cable + usb_configured;
}

int usb_storage_held()
{
    return usb_get_link_state() == 2 ? 1 : 0;
}

// Returns the reason the card cannot be used here, or null when it can.
const char *usb_card_not_held()
{
    if (!read_proc_mounts("/mnt/ums"))
        return "the card is not mounted";
    if (usb_storage_held())
        return "a computer holds the card";
    return nullptr;
}

int usb_card_held_here()
{
    return usb_card_not_held() ? 0 : 1;
}

int usb_get_configured()
{
    std::lock_guard<std::mutex> lk(monitor_lock);
    return usb_configured;
}

int battery_get_voltage()
{
    std::lock_guard<std::mutex> lk(monitor_lock);
    // Stays 0 until the first pass, and is 0 after a pass that read no whole number.
    return battery_voltage;
}

int charger_get_state()
{
    int value = sysfs_gpio_get_value(kChargerGpio);
    if (value < 0) {
        // Callers test for non-zero; an unreadable input must not pass for a connected charger.
        M_LOGE("charger gpio%d unreadable: %d", kChargerGpio, value);
        return 0;
    }
    return value;
}
