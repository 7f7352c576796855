// The recording clock's cost per video frame: the usual frame, whose second is already drawn
// (one 3-byte-per-pixel copy into the frame), and the frame of a new second (the text rendered
// again, then copied). For scale, not a reference of the same work: a memcpy of the clock's bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "rkmedia_api.h"
#include "sensor/jl_module.h"
#include "support/test_temp.h"
#include "tool/m_sdl_tff.h"
#include "ui/common.h"
#include "ui/main_view.h"

namespace {

constexpr int kW = JL_FRAME_W;
constexpr int kH = JL_FRAME_H;

void setup()
{
    static bool ready = [] {
        // Removed when the benchmark ends, however it ends.
        std::string root = test_temp_dir("vr_bench_root");
        setenv("VR_ROOT", root.c_str(), 1);
        std::filesystem::create_directories(root + "/oem/qox_res/font");
        std::filesystem::copy_file("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
                                   root + "/oem/qox_res/font/Roboto-Regular.ttf",
                                   std::filesystem::copy_options::overwrite_existing);
        InitFont("/oem/qox_res/font/Roboto-Regular.ttf", 20);
        recorder_state = 1;
        return true;
    }();
    (void)ready;
}

MEDIA_BUFFER make_frame()
{
    MB_IMAGE_INFO_S info{kW, kH, kW, kH, IMAGE_TYPE_RGB888};
    MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 0);
    memset(RK_MPI_MB_GetPtr(mb), 0x40, static_cast<size_t>(kW) * kH * 3);
    return mb;
}

std::atomic<int64_t> now_sec{1000000};
int64_t fake_clock()
{
    return now_sec;
}

// A frame and a recording clock started at second 1000000 of the fake clock.
struct clock_frame {
    MEDIA_BUFFER frame;
    int fd;
    clock_frame()
    {
        setup();
        frame = make_frame();
        fd = RK_MPI_MB_GetFD(frame);
        rec_clock_set_time_hook(fake_clock);
        now_sec = 1000000;
        rec_openSec();
    }
    ~clock_frame()
    {
        rec_clock_set_time_hook(nullptr);
        rec_closeSec();
        RK_MPI_MB_ReleaseBuffer(frame);
    }
};

void BM_RecClockSecondUnchanged(benchmark::State &state)
{
    clock_frame c;
    now_sec = 1000001; // second 1 for the whole run (second 0 is drawn on every frame)
    rec_time_text_update(c.fd, kW, kH);
    for (auto _ : state)
        benchmark::DoNotOptimize(rec_time_text_update(c.fd, kW, kH));
}
BENCHMARK(BM_RecClockSecondUnchanged);

void BM_RecClockSecondChanged(benchmark::State &state)
{
    clock_frame c;
    for (auto _ : state) {
        now_sec++; // every frame a new second: the text is rendered again
        benchmark::DoNotOptimize(rec_time_text_update(c.fd, kW, kH));
    }
}
BENCHMARK(BM_RecClockSecondChanged);

void BM_MemcpyClockBytes(benchmark::State &state)
{
    std::vector<unsigned char> src(74 * 24 * 3, 0xFF), dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_MemcpyClockBytes);

} // namespace

BENCHMARK_MAIN();
