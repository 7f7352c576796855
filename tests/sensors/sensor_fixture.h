// Fixtures of the aiming-sensor tests: the process's device root (removed at exit), byte
// helpers, and a scripted laser module answering on $VR_ROOT/dev/ttyS2.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_process.h"
#include "support/test_root.h"

using bytes = std::vector<uint8_t>;

inline void sensor_root_remove()
{
    std::error_code ec;
    std::filesystem::remove_all(test_root(), ec);
}

// The process's root, removed when the process ends.
inline const std::string &sensor_root()
{
    static const bool once = [] {
        test_root();
        atexit(sensor_root_remove);
        return true;
    }();
    (void)once;
    return test_root();
}

inline std::string to_hex(const bytes &b)
{
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); i++) {
        snprintf(t, sizeof(t), i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

inline uint8_t sum8(const bytes &b, size_t n)
{
    unsigned s = 0;
    for (size_t i = 0; i < n && i < b.size(); i++)
        s += b[i];
    return static_cast<uint8_t>(s);
}

// A module reply: 55 AA cmd status, then zeros, the distance at n-3, n-2 and the sum at n-1.
inline bytes laser_reply(uint8_t cmd, uint8_t status, int tenths, size_t n = 9)
{
    bytes r(n, 0);
    r[0] = 0x55;
    r[1] = 0xAA;
    r[2] = cmd;
    r[3] = status;
    r[n - 3] = static_cast<uint8_t>(tenths >> 8);
    r[n - 2] = static_cast<uint8_t>(tenths);
    r[n - 1] = sum8(r, n - 1);
    return r;
}

// The module side of the port: every 8-byte command is recorded and answered by the script.
class scripted_laser {
public:
    struct answer {
        bytes reply; // empty: silence
        std::chrono::milliseconds delay{0};
    };
    using script = std::function<answer(const bytes &command, int index)>;

    explicit scripted_laser(script fn) : script_(std::move(fn))
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            abort();
        char name[128];
        if (ptsname_r(master_, name, sizeof(name)) != 0)
            abort();
        // A raw slave kept open from the start: nothing is echoed before the link opens it.
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t;
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        std::string link = sensor_root() + "/dev/ttyS2";
        std::filesystem::create_directories(sensor_root() + "/dev");
        unlink(link.c_str());
        if (symlink(name, link.c_str()) != 0)
            abort();
        thread_ = std::thread([this] { run(); });
    }
    ~scripted_laser()
    {
        stop_ = true;
        thread_.join();
        unlink((sensor_root() + "/dev/ttyS2").c_str());
        close(slave_);
        close(master_);
    }

    std::vector<bytes> commands()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    // Replies written so far.
    int written()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    bool wait_written(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, timeout, [&] { return written_ >= n; });
    }

private:
    void run()
    {
        bytes in;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            uint8_t buf[256];
            ssize_t n = read(master_, buf, sizeof(buf));
            if (n <= 0)
                continue;
            in.insert(in.end(), buf, buf + n);
            while (in.size() >= 8) {
                bytes cmd(in.begin(), in.begin() + 8);
                in.erase(in.begin(), in.begin() + 8);
                int index;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    commands_.push_back(cmd);
                    index = static_cast<int>(commands_.size()) - 1;
                }
                answer a = script_(cmd, index);
                if (a.reply.empty())
                    continue;
                std::this_thread::sleep_for(a.delay);
                if (write(master_, a.reply.data(), a.reply.size()) != static_cast<ssize_t>(a.reply.size()))
                    abort();
                std::lock_guard<std::mutex> lock(mutex_);
                written_++;
                cond_.notify_all();
            }
        }
    }

    script script_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<bytes> commands_;
    int written_ = 0;
    std::thread thread_;
};

// The laser's enable line as vr_mkroot lays it out.
inline void laser_gpio_files()
{
    test_write_file(sensor_root() + "/sys/class/gpio/export", "");
    test_write_file(sensor_root() + "/sys/class/gpio/gpio0/direction", "out\n");
    test_write_file(sensor_root() + "/sys/class/gpio/gpio0/value", "0\n");
}

inline std::string laser_gpio_value()
{
    std::string v = test_read_file(sensor_root() + "/sys/class/gpio/gpio0/value");
    while (!v.empty() && (v.back() == '\n' || v.back() == ' '))
        v.pop_back();
    return v;
}
