// The full-frame rectangle the module path measures every frame (256 x 192, each pixel the
// trimmed mean of its 3 x 3 neighbourhood), beside OpenCV's 3 x 3 median, minimum and maximum
// and mean of the same 16-bit frame as the reference; a table of both times and their ratio
// closes the output. Per-pixel temperature correction and the NUC path beside plain C.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../bench_ratio.h"
#include "dudizodiv.h"
#include "temp_correct.h"

#ifdef VR_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int width = 256;
constexpr int height = 192;

std::vector<uint16_t> make_frame()
{
    std::vector<uint16_t> f(width * height);
    uint32_t seed = 12345;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            seed = seed * 1103515245 + 12345;
            // Kelvin x 64 around 20 °C with a warm spot and pixel noise.
            const int warm = (x - 128) * (x - 128) + (y - 96) * (y - 96) < 400 ? 1500 : 0;
            f[y * width + x] = static_cast<uint16_t>(18750 + warm + (seed >> 24) % 64);
        }
    return f;
}

void BM_get_rect_temp(benchmark::State &state)
{
    const std::vector<uint16_t> f = make_frame();
    temp_rect_result r{};
    for (auto _ : state) {
        get_rect_temp(f.data(), temp_frame_size(width, height), {0, 0, width - 1, height - 1}, &r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_get_rect_temp)->Name("get_rect_temp/sdk/256x192")->Unit(benchmark::kMicrosecond);

#ifdef VR_HAVE_OPENCV
void BM_opencv_median3(benchmark::State &state)
{
    std::vector<uint16_t> f = make_frame();
    const cv::Mat src(height, width, CV_16UC1, f.data());
    cv::Mat dst;
    double lo = 0, hi = 0;
    cv::Point at_lo, at_hi;
    for (auto _ : state) {
        cv::medianBlur(src, dst, 3);
        cv::minMaxLoc(dst, &lo, &hi, &at_lo, &at_hi);
        cv::Scalar avg = cv::mean(dst);
        benchmark::DoNotOptimize(avg);
        benchmark::DoNotOptimize(hi);
    }
}
BENCHMARK(BM_opencv_median3)->Name("get_rect_temp/opencv/256x192")->Unit(benchmark::kMicrosecond);
#endif


// temp_correct on every pixel of a frame, beside plain C written from the same formula: the
// object's temperature from the measured one, emissivity, transmittance and ambient temperature.
std::vector<float> make_measured()
{
    std::vector<float> m(width * height);
    std::vector<uint16_t> f = make_frame();
    for (size_t i = 0; i < m.size(); i++)
        m[i] = static_cast<float>(f[i] / 64.0 - 273.15);
    return m;
}

constexpr uint16_t bench_tau = 15000;
constexpr float bench_ems = 0.95f, bench_ta = 21.5f;

void BM_temp_correct(benchmark::State &state)
{
    const std::vector<float> m = make_measured();
    std::vector<float> out(m.size());
    for (auto _ : state) {
        for (size_t i = 0; i < m.size(); i++)
            temp_correct(bench_tau, &out[i], bench_ems, bench_ta, m[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_temp_correct)->Name("temp_correct/sdk/256x192")->Unit(benchmark::kMicrosecond);

float plain_temp_correct(uint16_t tau, float ems, float ta, float measured)
{
    const double g = static_cast<double>(ems) * tau / 16384;
    const float tm = static_cast<float>(measured + 273.15);
    double r = std::pow(static_cast<double>(tm), 4) - (1 - g) * std::pow(ta + 273.15, 4);
    if (r < 0)
        r = 0;
    const float gf = ems * static_cast<float>(tau) / 16384.0f;
    return static_cast<float>(std::sqrt(std::sqrt(r / gf)) - 273.15);
}

void BM_temp_correct_plain(benchmark::State &state)
{
    const std::vector<float> m = make_measured();
    std::vector<float> out(m.size());
    // The parameters arrive at run time, as in the program, not as constants to fold.
    uint16_t tau = bench_tau;
    float ems = bench_ems, ta = bench_ta;
    benchmark::DoNotOptimize(tau);
    benchmark::DoNotOptimize(ems);
    benchmark::DoNotOptimize(ta);
    for (size_t i = 0; i < m.size(); i++) {
        float sdk = 0;
        temp_correct(bench_tau, &sdk, bench_ems, bench_ta, m[i]);
        if (sdk != plain_temp_correct(bench_tau, bench_ems, bench_ta, m[i])) {
            state.SkipWithError("plain C and the library differ");
            return;
        }
    }
    for (auto _ : state) {
        for (size_t i = 0; i < m.size(); i++)
            out[i] = plain_temp_correct(tau, ems, ta, m[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_temp_correct_plain)->Name("temp_correct/plain/256x192")->Unit(benchmark::kMicrosecond);

// The same plain C with the parameters as constants: the compiler folds the ambient
// temperature's fourth power away, which the program, given them at run time, cannot.
void BM_temp_correct_plain_constant(benchmark::State &state)
{
    const std::vector<float> m = make_measured();
    std::vector<float> out(m.size());
    for (auto _ : state) {
        for (size_t i = 0; i < m.size(); i++)
            out[i] = plain_temp_correct(bench_tau, bench_ems, bench_ta, m[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_temp_correct_plain_constant)->Name("temp_correct/plain_constant/256x192")->Unit(benchmark::kMicrosecond);

// The NUC path on every pixel: the reading corrected for the environment, then the temperature
// looked up in the NUC table; beside plain C of the same integer formula and lookup.
std::vector<uint16_t> make_nucs()
{
    std::vector<uint16_t> n(width * height);
    uint32_t seed = 777;
    for (auto &v : n) {
        seed = seed * 1103515245 + 12345;
        v = static_cast<uint16_t>(6000 + (seed >> 20) % 4000);
    }
    return n;
}

std::vector<uint16_t> make_nuc_table()
{
    std::vector<uint16_t> t(NUC_TABLE_SIZE);
    for (int i = 0; i < NUC_TABLE_SIZE; i++)
        t[i] = static_cast<uint16_t>(4000 + i * 3);
    return t;
}

constexpr env_factor bench_factor{17000, 300};

void BM_nuc_path(benchmark::State &state)
{
    const std::vector<uint16_t> nucs = make_nucs(), table = make_nuc_table();
    std::vector<uint16_t> out(nucs.size());
    for (auto _ : state) {
        for (size_t i = 0; i < nucs.size(); i++) {
            uint16_t n = 0;
            recalc_NUC_with_env_correct(&bench_factor, nucs[i], &n);
            remap_temp(table.data(), n, &out[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_nuc_path)->Name("nuc_env_remap/sdk/256x192")->Unit(benchmark::kMicrosecond);

uint16_t plain_nuc_path(const uint16_t *table, uint16_t nuc)
{
    int64_t v = ((static_cast<int64_t>(nuc) * bench_factor.K_E) >> 14) - bench_factor.B_E;
    v = std::clamp<int64_t>(v, 0, NUC_MAX);
    return table[v / 2];
}

void BM_nuc_path_plain(benchmark::State &state)
{
    const std::vector<uint16_t> nucs = make_nucs(), table = make_nuc_table();
    std::vector<uint16_t> out(nucs.size());
    for (size_t i = 0; i < nucs.size(); i++) {
        uint16_t n = 0, t = 0;
        recalc_NUC_with_env_correct(&bench_factor, nucs[i], &n);
        remap_temp(table.data(), n, &t);
        if (t != plain_nuc_path(table.data(), nucs[i])) {
            state.SkipWithError("plain C and the library differ");
            return;
        }
    }
    for (auto _ : state) {
        for (size_t i = 0; i < nucs.size(); i++)
            out[i] = plain_nuc_path(table.data(), nucs[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_nuc_path_plain)->Name("nuc_env_remap/plain/256x192")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
#ifdef VR_HAVE_OPENCV
    cv::setNumThreads(1);
#endif
    benchmark::Initialize(&argc, argv);
    ratio_reporter report("sdk", std::vector<std::string>{"opencv", "plain"});
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
