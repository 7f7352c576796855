// Stage stamps: the moment each picture of a video-input frame passed a stage, on the monotonic
// clock, recorded only while asked for (tests and the pipeline benchmark follow frames by them).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <mutex>
#include <vector>

#include "host_rkmedia.h"
#include "platform/host_root.h"
#include "tool/m_picture_pool.h"
#include "rkm_internal.h"

namespace {

// Enough for minutes of every stage at 50 frames a second; later stamps are not kept.
constexpr size_t kStampsMax = 2000000;

std::atomic<bool> recording{false};
std::mutex stamps_lock;
auto &stamps = *new std::vector<HostStageStamp>;

// With VR_PIPELINE_STAMPS=1 the program records from its start, and a thread of its own appends
// the stamps to $VR_ROOT/sim/pipeline-stamps.txt twice a second, one line each: stage, channel,
// frame, moment (µs), thread, the thread's processor time (µs), the picture's capture time (µs);
// then a line "# fresh" with the
// media buffers mapped and the picture blocks taken afresh so far, and the moment.
void write_stamps_forever()
{
    const int fd = host_root_open(std::string(host_root()) + "/sim/pipeline-stamps.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                  0644);
    if (fd < 0)
        return;
    std::string text;
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        text.clear();
        char line[128];
        for (const HostStageStamp &s : host_stamps_take()) {
            const int n = snprintf(line, sizeof(line), "%d %d %llu %llu %d %llu %llu\n", s.stage, s.chn,
                                   static_cast<unsigned long long>(s.seq), static_cast<unsigned long long>(s.at_us),
                                   s.tid, static_cast<unsigned long long>(s.cpu_us),
                                   static_cast<unsigned long long>(s.capture_us));
            text.append(line, static_cast<size_t>(n));
        }
        // Then the media buffers mapped and the picture blocks taken afresh so far.
        const int n = snprintf(line, sizeof(line), "# fresh %ld %ld %llu\n", host_mb_fresh_count(),
                               picture_pool_fresh_blocks(), static_cast<unsigned long long>(rkm::now_us()));
        text.append(line, static_cast<size_t>(n));
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
}

const bool stamps_from_start = [] {
    const char *want = getenv("VR_PIPELINE_STAMPS");
    if (!want || strcmp(want, "1") != 0 || !*host_root())
        return false;
    recording = true;
    std::thread(write_stamps_forever).detach();
    return true;
}();

} // namespace

void rkm::stamp_stage(int stage, int chn, uint64_t seq, uint64_t capture_us)
{
    if (!recording.load(std::memory_order_relaxed) || seq == 0)
        return;
    const uint64_t at = now_us();
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const uint64_t cpu_us = static_cast<uint64_t>(cpu.tv_sec) * 1000000u + static_cast<uint64_t>(cpu.tv_nsec) / 1000u;
    const int tid = static_cast<int>(gettid());
    std::lock_guard<std::mutex> g(stamps_lock);
    if (stamps.size() < kStampsMax)
        stamps.push_back({stage, chn, seq, capture_us, at, tid, cpu_us});
}

void host_stamps_record(bool on)
{
    std::lock_guard<std::mutex> g(stamps_lock);
    recording = on;
    if (on)
        stamps.reserve(4096);
}

std::vector<HostStageStamp> host_stamps_take()
{
    std::lock_guard<std::mutex> g(stamps_lock);
    std::vector<HostStageStamp> out;
    out.swap(stamps);
    return out;
}

void host_stamp_stage(int stage, int chn, uint64_t seq, uint64_t capture_us)
{
    rkm::stamp_stage(stage, chn, seq, capture_us);
}
