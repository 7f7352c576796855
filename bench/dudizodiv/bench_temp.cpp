// The full-frame rectangle the module path measures every frame (256 x 192, each pixel the
// trimmed mean of its 3 x 3 neighbourhood), beside OpenCV's 3 x 3 median, minimum and maximum
// and mean of the same 16-bit frame as the reference; a table of both times and their ratio
// closes the output. Per-pixel temperature correction and the NUC path beside plain C.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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
    // The median frame against plain C's inside the border: a reference that computed nothing
    // fails.
    for (int y = 1; y + 1 < height; y++)
        for (int x = 1; x + 1 < width; x++) {
            uint16_t v[9];
            for (int k = 0; k < 9; k++)
                v[k] = f[(y + k / 3 - 1) * width + x + k % 3 - 1];
            std::nth_element(v, v + 4, v + 9);
            if (dst.at<uint16_t>(y, x) != v[4]) {
                state.SkipWithError("OpenCV's median frame differs from plain C's");
                return;
            }
        }
}
BENCHMARK(BM_opencv_median3)->Name("get_rect_temp/opencv/256x192")->Unit(benchmark::kMicrosecond);
#endif


// temp_correct on every pixel of a frame, beside plain C written from the same formula: the
// object's temperature from the measured one, emissivity, transmittance and ambient temperature.
// Each benchmark's frame is checked after timing.
std::vector<float> make_measured()
{
    std::vector<float> m(width * height);
    std::vector<uint16_t> f = make_frame();
    for (size_t i = 0; i < m.size(); i++)
        m[i] = static_cast<float>(f[i] / 64.0 - 273.15);
    return m;
}

// The parameters arrive at run time, as in the program, not as constants the compiler could
// fold: read through volatile objects.
volatile uint16_t bench_tau = 15000;
volatile float bench_ems = 0.95f, bench_ta = 21.5f;

struct correct_params {
    uint16_t tau;
    float ems, ta;
};

correct_params runtime_params()
{
    return {bench_tau, bench_ems, bench_ta};
}

// The library's result for every pixel of the frame, computed once before timing.
std::vector<float> library_frame(const std::vector<float> &m, correct_params p)
{
    std::vector<float> out(m.size());
    for (size_t i = 0; i < m.size(); i++)
        temp_correct(p.tau, &out[i], p.ems, p.ta, m[i]);
    return out;
}

// A frame that differs from the library's fails the benchmark (a reference whose inputs were
// lost computes something else).
bool same_frame(benchmark::State &state, const std::vector<float> &got, const std::vector<float> &want)
{
    if (memcmp(got.data(), want.data(), want.size() * sizeof(float)) == 0)
        return true;
    state.SkipWithError("the frame differs from the library's");
    return false;
}

void BM_temp_correct(benchmark::State &state)
{
    const std::vector<float> m = make_measured();
    const correct_params p = runtime_params();
    std::vector<float> out(m.size());
    for (auto _ : state) {
        for (size_t i = 0; i < m.size(); i++)
            temp_correct(p.tau, &out[i], p.ems, p.ta, m[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Against the same formula computed apart from the parameters read anew, so that a library
    // result of nothing fails too.
    const correct_params q = runtime_params();
    std::vector<float> want(m.size());
    for (size_t i = 0; i < m.size(); i++) {
        const double g = static_cast<double>(q.ems) * q.tau / 16384;
        const float tm = static_cast<float>(m[i] + 273.15);
        double r = std::pow(static_cast<double>(tm), 4) - (1 - g) * std::pow(q.ta + 273.15, 4);
        const float gf = q.ems * static_cast<float>(q.tau) / 16384.0f;
        want[i] = static_cast<float>(std::sqrt(std::sqrt((r < 0 ? 0 : r) / gf)) - 273.15);
    }
    same_frame(state, out, want);
}
BENCHMARK(BM_temp_correct)->Name("temp_correct/sdk/256x192")->Unit(benchmark::kMicrosecond);

// Plain C of the same formula and the same work per frame: the factors and the ambient
// temperature's fourth power once per frame, then per pixel the measured temperature's fourth
// power (pow), the difference, the division and two square roots.
void plain_temp_correct_frame(correct_params p, const float *measured, size_t n, float *out)
{
    const double g = static_cast<double>(p.ems) * p.tau / 16384;
    const double ambient = (1 - g) * std::pow(p.ta + 273.15, 4);
    const float gf = p.ems * static_cast<float>(p.tau) / 16384.0f;
    for (size_t i = 0; i < n; i++) {
        const float tm = static_cast<float>(measured[i] + 273.15);
        double r = std::pow(static_cast<double>(tm), 4) - ambient;
        if (r < 0)
            r = 0;
        out[i] = static_cast<float>(std::sqrt(std::sqrt(r / gf)) - 273.15);
    }
}

void BM_temp_correct_plain(benchmark::State &state)
{
    const std::vector<float> m = make_measured();
    const correct_params p = runtime_params();
    // From the parameters read anew: a reference that lost its own copy of them fails.
    const std::vector<float> want = library_frame(m, runtime_params());
    std::vector<float> out(m.size());
    for (auto _ : state) {
        plain_temp_correct_frame(p, m.data(), m.size(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    same_frame(state, out, want);
}
BENCHMARK(BM_temp_correct_plain)->Name("temp_correct/plain/256x192")->Unit(benchmark::kMicrosecond);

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

// The library's result for every pixel, computed once before timing.
std::vector<uint16_t> library_nuc_frame(const std::vector<uint16_t> &nucs, const std::vector<uint16_t> &table)
{
    std::vector<uint16_t> out(nucs.size());
    for (size_t i = 0; i < nucs.size(); i++) {
        uint16_t n = 0;
        recalc_NUC_with_env_correct(&bench_factor, nucs[i], &n);
        remap_temp(table.data(), n, &out[i]);
    }
    return out;
}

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

// The factors come at run time, as the library gets them.
uint16_t plain_nuc_path(const uint16_t *table, env_factor f, uint16_t nuc)
{
    int64_t v = ((static_cast<int64_t>(nuc) * f.K_E) >> 14) - f.B_E;
    v = std::clamp<int64_t>(v, 0, NUC_MAX);
    return table[v / 2];
}

void BM_nuc_path_plain(benchmark::State &state)
{
    const std::vector<uint16_t> nucs = make_nucs(), table = make_nuc_table();
    const std::vector<uint16_t> want = library_nuc_frame(nucs, table);
    volatile int32_t k = bench_factor.K_E, b = bench_factor.B_E;
    const env_factor f{k, b};
    std::vector<uint16_t> out(nucs.size());
    for (auto _ : state) {
        for (size_t i = 0; i < nucs.size(); i++)
            out[i] = plain_nuc_path(table.data(), f, nucs[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != want)
        state.SkipWithError("the frame differs from the library's");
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
