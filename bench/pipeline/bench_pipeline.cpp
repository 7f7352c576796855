// The display pull thread's work on one 640 x 480 frame (centre colour, zoom crop and scale,
// picture-in-picture), beside libyuv's plain scale of the same frame as the reference, and a
// memcpy of one frame. Compare in one run:
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true; the closing table gives
// the frame work over the scale.
#include <benchmark/benchmark.h>

#include <libyuv.h>
#include <libyuv/scale_rgb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../bench_ratio.h"
#include "rkmedia_api.h"
#include "sensor/jl_module.h"
#include "support/test_temp.h"

namespace {

MEDIA_BUFFER make_frame()
{
    MB_IMAGE_INFO_S info{JL_FRAME_W, JL_FRAME_H, JL_FRAME_W, JL_FRAME_H, IMAGE_TYPE_RGB888};
    MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 1);
    auto *p = static_cast<uint8_t *>(RK_MPI_MB_GetPtr(mb));
    for (int y = 0; y < JL_FRAME_H; y++)
        for (int x = 0; x < JL_FRAME_W; x++) {
            uint8_t *px = p + (y * JL_FRAME_W + x) * 3;
            px[0] = static_cast<uint8_t>(x);
            px[1] = static_cast<uint8_t>(y);
            px[2] = static_cast<uint8_t>(x + y);
        }
    return mb;
}

void setup_root()
{
    static std::string root = [] {
        // Removed when the benchmark ends, however it ends.
        std::string d = test_temp_dir("vr_bench_root");
        setenv("VR_ROOT", d.c_str(), 1);
        return d;
    }();
}

void BM_PullFrameWork_Zoom2Pip(benchmark::State &state)
{
    setup_root();
    static bool ready = [] {
        if (!get_center_color_sw())
            toggle_center_color_sw();
        setVideoscale(2);
        set_pip_sw(1);
        set_pip_rect(270, 203, 100, 75);
        return true;
    }();
    (void)ready;
    MEDIA_BUFFER frame = make_frame();
    for (auto _ : state) {
        jl_frame_process(frame);
        benchmark::DoNotOptimize(get_center_color());
    }
    RK_MPI_MB_ReleaseBuffer(frame);
}
BENCHMARK(BM_PullFrameWork_Zoom2Pip)->Name("zoom2_pip/pull/640x480")->Unit(benchmark::kMicrosecond);

void BM_LibyuvPlainScale_Zoom2(benchmark::State &state)
{
    std::vector<uint8_t> src(JL_FRAME_BYTES), dst(JL_FRAME_BYTES);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = static_cast<uint8_t>(i * 7);
    // The centre 320 x 240 of the frame enlarged to 640 x 480, bilinear: the zoom's own scale.
    const uint8_t *centre = src.data() + (120 * JL_FRAME_W + 160) * 3;
    for (auto _ : state) {
        libyuv::RGBScale(centre, JL_FRAME_W * 3, 320, 240, dst.data(), JL_FRAME_W * 3, JL_FRAME_W, JL_FRAME_H,
                         libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_LibyuvPlainScale_Zoom2)->Name("zoom2_pip/libyuv/640x480")->Unit(benchmark::kMicrosecond);

// The floor that memory sets: the thread writes the whole frame once (and reads a part of it),
// so a memcpy of one frame.
void BM_MemcpyOneFrame(benchmark::State &state)
{
    std::vector<uint8_t> src(JL_FRAME_BYTES, 1), dst(JL_FRAME_BYTES);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * JL_FRAME_BYTES);
}
BENCHMARK(BM_MemcpyOneFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter report("pull", "libyuv");
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
