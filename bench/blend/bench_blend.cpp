// The blend stage's work on one 1440 x 1080 frame: the interface OR-ed over the frame through
// the blitter, then the encoder channel's conversion to NV12; beside the same work in its
// plainest form as the reference (a loop OR-ing the interface into the frame a 64-bit word at a time, then libyuv's
// ARGB-to-NV12), whose NV12 picture must be ours byte for byte, and memcpy of the bytes moved
// once. Then the analogue output's channel: the composed frame scaled to PAL's 720 x 576 and
// turned into UYVY, beside libyuv doing the same. Processor time is the whole process's: the
// channels' own threads count.
// Compare in one run: --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <libyuv.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rkmedia_api.h"
#include "sensor/jl_module.h"
#include "support/test_temp.h"

namespace {

constexpr int W = 1440, H = 1080;
constexpr int kFmtBGRA8888 = 0x300;
constexpr int kEncChn = 2;

void setup_root()
{
    static std::string root = [] {
        // Removed when the benchmark ends, however it ends.
        std::string d = test_temp_dir("vr_bench_root");
        setenv("VR_ROOT", d.c_str(), 1);
        return d;
    }();
}

// A video frame of gradients and an interface with a few opaque boxes on transparent black.
void fill(uint8_t *frame, std::vector<uint8_t> &ui)
{
    ui.assign(static_cast<size_t>(W) * H * 4, 0);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint8_t *p = frame + (static_cast<size_t>(y) * W + x) * 4;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x + y);
            p[3] = 255;
            if ((x / 120 + y / 90) % 5 == 0)
                memset(&ui[(static_cast<size_t>(y) * W + x) * 4], 0xff, 4);
        }
}

MEDIA_BUFFER make_frame(std::vector<uint8_t> &ui)
{
    MB_IMAGE_INFO_S info{W, H, W, H, IMAGE_TYPE_ARGB8888};
    MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 1);
    fill(static_cast<uint8_t *>(RK_MPI_MB_GetPtr(mb)), ui);
    return mb;
}

// The channel the program makes from the composed 1440 x 1080 ARGB frame to a w x h picture of
// type out; false (the benchmark skipped) when it cannot be made.
bool create_channel(benchmark::State &state, int chn, IMAGE_TYPE_E out, int w, int h, uint16_t pool, const char *what)
{
    RGA_ATTR_S attr{};
    attr.stImgIn = RGA_INFO_S{IMAGE_TYPE_ARGB8888, 0, 0, W, H, W, H};
    attr.stImgOut = RGA_INFO_S{out, 0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(w),
                               static_cast<uint32_t>(h)};
    attr.bEnBufPool = RK_TRUE;
    attr.u16BufPoolCnt = pool;
    if (RK_MPI_RGA_CreateChn(chn, &attr) == 0)
        return true;
    const std::string why = std::string("cannot create ") + what;
    state.SkipWithError(why.c_str());
    return false;
}

// The frame sent through the channel once more after timing: its picture must be want, so that
// neither side computes nothing unnoticed.
void check_output(benchmark::State &state, int chn, MEDIA_BUFFER frame, int timeout_ms, const std::vector<uint8_t> &want,
                  const char *differs)
{
    RK_MPI_SYS_SendMediaBuffer(RK_ID_RGA, chn, frame);
    MEDIA_BUFFER out = RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, chn, timeout_ms);
    if (!out || RK_MPI_MB_GetSize(out) < want.size() || memcmp(RK_MPI_MB_GetPtr(out), want.data(), want.size()) != 0)
        state.SkipWithError(differs);
    if (out)
        RK_MPI_MB_ReleaseBuffer(out);
}

// The same work plainly: the interface OR-ed into the frame eight bytes at a time, every word,
// then the frame converted to NV12 by libyuv.
void plain_or_and_nv12(const std::vector<uint8_t> &ui, std::vector<uint8_t> &frame, std::vector<uint8_t> &nv12)
{
    for (size_t i = 0; i < frame.size(); i += 8) {
        uint64_t a, b;
        memcpy(&a, &frame[i], 8);
        memcpy(&b, &ui[i], 8);
        a |= b;
        memcpy(&frame[i], &a, 8);
    }
    libyuv::ARGBToNV12(frame.data(), W * 4, nv12.data(), W, nv12.data() + static_cast<size_t>(W) * H, W, W, H);
}

const std::vector<uint8_t> &reference_picture()
{
    static const std::vector<uint8_t> picture = [] {
        std::vector<uint8_t> ui, frame(static_cast<size_t>(W) * H * 4), nv12(static_cast<size_t>(W) * H * 3 / 2);
        fill(frame.data(), ui);
        plain_or_and_nv12(ui, frame, nv12);
        return nv12;
    }();
    return picture;
}

void BM_BlendStage_OrAndNv12(benchmark::State &state)
{
    setup_root();
    std::vector<uint8_t> ui;
    MEDIA_BUFFER frame = make_frame(ui);
    if (!create_channel(state, kEncChn, IMAGE_TYPE_NV12, W, H, 6, "the encoder channel"))
        return;
    for (auto _ : state) {
        display_compose(nullptr, RK_MPI_MB_GetFD(frame), W, H, kFmtBGRA8888, ui.data(), -1, W, H, W, H, kFmtBGRA8888,
                        0, 0, 0, 1);
        RK_MPI_SYS_SendMediaBuffer(RK_ID_RGA, kEncChn, frame);
        MEDIA_BUFFER nv12 = RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, kEncChn, 0);
        benchmark::DoNotOptimize(nv12);
        if (nv12)
            RK_MPI_MB_ReleaseBuffer(nv12);
    }
    display_compose(nullptr, RK_MPI_MB_GetFD(frame), W, H, kFmtBGRA8888, ui.data(), -1, W, H, W, H, kFmtBGRA8888, 0,
                    0, 0, 1);
    check_output(state, kEncChn, frame, 0, reference_picture(), "the NV12 picture differs from the reference's");
    RK_MPI_RGA_DestroyChn(kEncChn);
    RK_MPI_MB_ReleaseBuffer(frame);
}
BENCHMARK(BM_BlendStage_OrAndNv12)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Reference_PlainOrAndNv12(benchmark::State &state)
{
    std::vector<uint8_t> ui, frame(static_cast<size_t>(W) * H * 4);
    fill(frame.data(), ui);
    std::vector<uint8_t> nv12(static_cast<size_t>(W) * H * 3 / 2);
    for (auto _ : state) {
        plain_or_and_nv12(ui, frame, nv12);
        benchmark::DoNotOptimize(nv12.data());
        benchmark::ClobberMemory();
    }
    if (nv12 != reference_picture())
        state.SkipWithError("the NV12 picture differs from the plain loop's");
}
BENCHMARK(BM_Reference_PlainOrAndNv12)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The analogue output's channel on one composed frame: 1440 x 1080 ARGB in, 720 x 576 UYVY out.
constexpr int kCvbsChn = 6, kPalW = 720, kPalH = 576;

void plain_scale_to_uyvy(const uint8_t *argb, std::vector<uint8_t> &scaled, std::vector<uint8_t> &uyvy)
{
    libyuv::ARGBScale(argb, W * 4, W, H, scaled.data(), kPalW * 4, kPalW, kPalH, libyuv::kFilterBilinear);
    libyuv::ARGBToUYVY(scaled.data(), kPalW * 4, uyvy.data(), kPalW * 2, kPalW, kPalH);
}

void BM_CvbsStage_ScaleToUyvy(benchmark::State &state)
{
    setup_root();
    std::vector<uint8_t> ui;
    MEDIA_BUFFER frame = make_frame(ui);
    if (!create_channel(state, kCvbsChn, IMAGE_TYPE_UYVY422, kPalW, kPalH, 3, "the analogue output's channel"))
        return;
    for (auto _ : state) {
        RK_MPI_SYS_SendMediaBuffer(RK_ID_RGA, kCvbsChn, frame);
        MEDIA_BUFFER out = RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, kCvbsChn, -1);
        benchmark::DoNotOptimize(out);
        if (out)
            RK_MPI_MB_ReleaseBuffer(out);
    }
    std::vector<uint8_t> scaled(static_cast<size_t>(kPalW) * kPalH * 4), want(static_cast<size_t>(kPalW) * kPalH * 2);
    plain_scale_to_uyvy(static_cast<const uint8_t *>(RK_MPI_MB_GetPtr(frame)), scaled, want);
    check_output(state, kCvbsChn, frame, -1, want, "the UYVY picture differs from libyuv's");
    RK_MPI_RGA_DestroyChn(kCvbsChn);
    RK_MPI_MB_ReleaseBuffer(frame);
}
BENCHMARK(BM_CvbsStage_ScaleToUyvy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Reference_LibyuvScaleToUyvy(benchmark::State &state)
{
    std::vector<uint8_t> ui, frame(static_cast<size_t>(W) * H * 4);
    fill(frame.data(), ui);
    std::vector<uint8_t> scaled(static_cast<size_t>(kPalW) * kPalH * 4), uyvy(static_cast<size_t>(kPalW) * kPalH * 2);
    for (auto _ : state) {
        plain_scale_to_uyvy(frame.data(), scaled, uyvy);
        benchmark::DoNotOptimize(uyvy.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Reference_LibyuvScaleToUyvy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The floor that memory sets: the stage's three streams (the interface in, the frame in and out,
// the NV12 picture out) each moved once, as memcpy: the interface over a frame-sized buffer,
// then an NV12 picture's worth of the frame.
void BM_Reference_MemcpyOnce(benchmark::State &state)
{
    std::vector<uint8_t> ui(static_cast<size_t>(W) * H * 4, 1), frame(ui.size(), 2);
    std::vector<uint8_t> nv12(static_cast<size_t>(W) * H * 3 / 2);
    for (auto _ : state) {
        memcpy(frame.data(), ui.data(), frame.size());
        memcpy(nv12.data(), frame.data(), nv12.size());
        benchmark::DoNotOptimize(nv12.data());
        benchmark::ClobberMemory();
    }
    const auto moved = static_cast<int64_t>(frame.size() + nv12.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * moved);
}
BENCHMARK(BM_Reference_MemcpyOnce)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
