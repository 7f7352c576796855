// Test fixtures for the infrared-core link: a temporary device root, pseudo-terminals,
// a scripted core answering on $VR_ROOT/dev/ttyS1, and the simulator as a child process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

using bytes = std::vector<uint8_t>;

inline double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The temporary VR_ROOT of this test process; set before anything maps a device path.
const std::string &test_root();

// Test-side frame helpers, written from the protocol: sum of all bytes but 6 and 7.
uint16_t test_sum16(const bytes &f);
// A request or reply frame with its sum: 68 cls count flag 00 00 sum payload.
bytes test_frame(uint8_t cls, uint8_t count, uint8_t flag, const bytes &payload);
bytes test_frame(uint8_t cls, uint8_t flag, const bytes &payload);
std::string to_hex(const bytes &b);

struct pty_pair {
    int master = -1;
    std::string slave_name;
    pty_pair();
    ~pty_pair();
    pty_pair(const pty_pair &) = delete;
    pty_pair &operator=(const pty_pair &) = delete;
};

// A core whose answers a test scripts. Each request frame is recorded with its arrival time;
// the answer function returns the blobs to write back, each in one write (none: silence).
class scripted_core {
public:
    using answer_fn = std::function<std::vector<bytes>(const bytes &request)>;

    scripted_core();
    ~scripted_core();

    void set_answer(answer_fn fn);
    // Waits (up to 30 s) until the core has read what the program sent.
    void settle();
    // Requests received so far (once the core has read what was sent), and the moments the program sent its frames (ms since the core
    // started): pauses are checked on these, which a busy machine cannot bunch up the way it can
    // the arrivals.
    std::vector<bytes> requests();
    std::vector<double> times();
    // Every byte received, in order.
    bytes raw();
    void clear();
    // Waits until at least n requests arrived (or the time-out passed).
    bool wait_requests(size_t n, int timeout_ms = 60000);

    // Answers the connection check (chip 0x7609) and the size query (640 x 512); echoes the rest.
    static std::vector<bytes> defaults(const bytes &request);

private:
    void run();
    pty_pair pty_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    answer_fn answer_;
    std::vector<bytes> requests_;
    bytes raw_;
    size_t consumed_ = 0; // bytes taken into requests
    bool stop_ = false;
    std::chrono::steady_clock::time_point start_;
};

// Runs build/bin/ircore_sim with the test root and extra arguments; waits for its link.
class sim_process {
public:
    explicit sim_process(const std::vector<std::string> &args = {});
    ~sim_process();
    bool ready() const { return ready_; }
    std::vector<std::string> frame_lines() const;
    std::string state_file() const;

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const bytes &data);
