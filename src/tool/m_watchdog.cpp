#include "tool/m_watchdog.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"

namespace {

constexpr int kDefaultFeedMs = 3000; // below every watchdog time-out the drivers default to

std::mutex wd_lock;
std::condition_variable wd_cv;
int wd_fd = -1;
bool wd_run = false;
bool wd_thread_started = false;
pthread_t wd_thread;
int feed_period_ms = kDefaultFeedMs;

void *watchdog_thread(void *)
{
    std::unique_lock<std::mutex> lk(wd_lock);
    while (wd_run) {
        const char feed = 0;
        if (write(wd_fd, &feed, 1) != 1)
            break;
        wd_cv.wait_for(lk, std::chrono::milliseconds(feed_period_ms), [] { return !wd_run; });
    }
    M_LOGI("======= watchdog thread end =======");
    return nullptr;
}

} // namespace

int watchdog_open()
{
    std::lock_guard<std::mutex> lk(wd_lock);
    if (wd_fd >= 0)
        return -1;
    int fd = m_path_open_device(m_path("/dev/watchdog"), O_WRONLY);
    if (fd < 0) {
        M_LOGE("watchdog error :%d", errno);
        return -1;
    }
    M_LOGI("======= watchdog open =======");
    wd_fd = fd;
    wd_run = true;
    int ret = pthread_create(&wd_thread, nullptr, watchdog_thread, nullptr);
    wd_thread_started = ret == 0;
    if (ret != 0) {
        M_LOGE("watchdog thread: %d", ret);
        wd_run = false;
    }
    return ret;
}

int watchdog_close()
{
    std::unique_lock<std::mutex> lk(wd_lock);
    if (wd_fd < 0)
        return -1;
    lk.unlock();
    run_shell_cmd("/oem/wifi/wifi_stop.sh wlan0");
    lk.lock();
    wd_run = false;
    wd_cv.notify_all();
    bool join = wd_thread_started;
    wd_thread_started = false;
    lk.unlock();
    // The thread must be gone before the descriptor is: a late feed after the magic close
    // would re-arm the watchdog, or land on whatever file reuses the number.
    if (join)
        pthread_join(wd_thread, nullptr);
    lk.lock();
    ssize_t w = write(wd_fd, "V", 1);
    int c = close(wd_fd);
    wd_fd = -1;
    M_LOGI("======= watchdog colse =======");
    return static_cast<int>(w) | c;
}

void watchdog_set_feed_period_ms(int ms)
{
    std::lock_guard<std::mutex> lk(wd_lock);
    feed_period_ms = ms > 0 ? ms : kDefaultFeedMs;
}
