// The full-frame rectangle the module path measures every frame (256 x 192, each pixel the
// trimmed mean of its 3 x 3 neighbourhood), beside OpenCV's 3 x 3 median, minimum and maximum
// and mean of the same 16-bit frame as the reference; a table of both times and their ratio
// closes the output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "../bench_ratio.h"
#include "dudizodiv.h"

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

} // namespace

int main(int argc, char **argv)
{
#ifdef VR_HAVE_OPENCV
    cv::setNumThreads(1);
#endif
    benchmark::Initialize(&argc, argv);
    ratio_reporter report("sdk", "opencv");
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
