// ircore_sim for pipeline tests: started on the test's root, its received frames read back
// through a FIFO with the time each arrived.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_process.h"
#include "support/test_root.h"

#include "tool/m_thread.h"

struct SimFrame {
    std::string hex; // "68 24 04 01 ..."
    std::chrono::steady_clock::time_point at;
};

// The frames the program wrote to its serial ports, with the moment each left: pauses are
// checked on these, which a loaded machine cannot bunch up the way it can the peer's reads.
inline std::mutex sent_frames_lock;
inline std::vector<SimFrame> sent_frames;

inline void record_sent_frame(int, const void *data, int len)
{
    auto now = std::chrono::steady_clock::now();
    std::string h;
    char b[4];
    for (int i = 0; i < len; i++) {
        snprintf(b, sizeof(b), i ? " %02X" : "%02X", static_cast<const uint8_t *>(data)[i]);
        h += b;
    }
    std::lock_guard<std::mutex> g(sent_frames_lock);
    sent_frames.push_back({h, now});
}

class SimCore {
public:
    bool start()
    {
        const std::string &root = test_root();
        fifo_ = root + "/sim/frames.fifo";
        std::filesystem::remove(fifo_);
        if (mkfifo(fifo_.c_str(), 0600) != 0)
            return false;
        read_fd_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        // A writer of our own keeps the FIFO open between the simulator's writes.
        keep_fd_ = open(fifo_.c_str(), O_WRONLY);
        reader_ = std::thread([this] { read_loop(); });
        uart_set_send_observer(record_sent_frame);
        if (!proc_.start({test_bin("ircore_sim"), "--frame-log", fifo_}, {"VR_ROOT=" + root}, root + "/sim/sim.out"))
            return false;
        return test_wait_for(
            [&] {
                struct stat st;
                return stat((root + "/dev/ttyS1").c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            },
            std::chrono::seconds(30));
    }

    ~SimCore()
    {
        uart_set_send_observer(nullptr);
        if (proc_.pid > 0) {
            kill(proc_.pid, SIGTERM);
            proc_.wait_for(std::chrono::seconds(3));
        }
        quit_ = true;
        if (reader_.joinable())
            reader_.join();
        if (read_fd_ >= 0)
            close(read_fd_);
        if (keep_fd_ >= 0)
            close(keep_fd_);
    }

    std::vector<SimFrame> frames()
    {
        std::lock_guard<std::mutex> g(lock_);
        return frames_;
    }

    void clear()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            frames_.clear();
        }
        std::lock_guard<std::mutex> g(sent_frames_lock);
        sent_frames.clear();
    }

    // What the program sent since the last clear.
    static std::vector<SimFrame> sent()
    {
        std::lock_guard<std::mutex> g(sent_frames_lock);
        return sent_frames;
    }

private:
    void read_loop()
    {
        std::string line;
        while (!quit_) {
            pollfd p{read_fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(read_fd_, buf, sizeof(buf));
            auto now = std::chrono::steady_clock::now();
            for (ssize_t i = 0; i < n; i++) {
                if (buf[i] != '\n') {
                    line += buf[i];
                    continue;
                }
                std::lock_guard<std::mutex> g(lock_);
                frames_.push_back({line, now});
                line.clear();
            }
        }
    }

    TestProcess proc_;
    std::string fifo_;
    int read_fd_ = -1, keep_fd_ = -1;
    std::thread reader_;
    std::atomic<bool> quit_{false};
    std::mutex lock_;
    std::vector<SimFrame> frames_;
};
