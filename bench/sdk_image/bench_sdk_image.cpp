// Each pixel-format and image-processing operation of the module SDK beside the OpenCV call
// that computes the same or the nearest thing, on the module's 256 x 192 frame and on a
// 640 x 512 one, OpenCV on one thread. Where OpenCV does the same work its result is checked
// against ours after timing. Names read "<operation>/<who>/<width>x<height>"; a table
// of the two times and their ratio closes the output.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../bench_ratio.h"
#include "doduravadu.h"
#include "ruzuzaradavu.h"

namespace {

// Inputs and preallocated outputs of one frame size.
struct frame_set {
    int w, h, n;
    uint32_t res;
    std::vector<uint16_t> y14, out16;
    std::vector<uint8_t> yuyv, yuv444, rgb, out8;
    std::vector<int16_t> detail;
    cv::Mat m14, myuyv, m444, mrgb, mf32, out_a, out_b, clahe_out;
    cv::Ptr<cv::CLAHE> clahe;
    int cv_bright = 0, cv_dark = 0; // the detections' counts as OpenCV found them
    std::vector<uint32_t> hist = std::vector<uint32_t>(kY14Bins);

    frame_set(int width, int height) : w(width), h(height), n(width * height), res(resolution_make(width, height))
    {
        std::mt19937 rng(2024);
        // A smooth scene with noise, as the detector gives: not a uniform random spread.
        y14.resize(n);
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++) {
                int v = 4000 + 3000 * (r + c) / (w + h) + static_cast<int>(rng() % 200);
                if ((r / 32 + c / 32) % 7 == 0)
                    v += 6000; // warm patches
                y14[r * w + c] = static_cast<uint16_t>(v);
            }
        out16.resize(n);
        detail.resize(n);
        yuyv.resize(2 * static_cast<size_t>(n));
        yuv444.resize(3 * static_cast<size_t>(n));
        rgb.resize(3 * static_cast<size_t>(n));
        out8.resize(3 * static_cast<size_t>(n));
        for (auto &b : yuyv)
            b = static_cast<uint8_t>(rng());
        for (auto &b : yuv444)
            b = static_cast<uint8_t>(rng());
        for (auto &b : rgb)
            b = static_cast<uint8_t>(rng());
        m14 = cv::Mat(h, w, CV_16UC1, y14.data());
        myuyv = cv::Mat(h, w, CV_8UC2, yuyv.data());
        m444 = cv::Mat(h, w, CV_8UC3, yuv444.data());
        mrgb = cv::Mat(h, w, CV_8UC3, rgb.data());
        m14.convertTo(mf32, CV_32F);
        clahe = cv::createCLAHE(2.0, cv::Size(1, 1));
    }
};

frame_set &frames(int w, int h)
{
    static std::map<std::pair<int, int>, std::unique_ptr<frame_set>> sets;
    auto &s = sets[{w, h}];
    if (!s)
        s = std::make_unique<frame_set>(w, h);
    return *s;
}

const agc_param kAgc{0.005f, 0.005f, 0.02f, 0.0f, 4, 0.9f, 0.05f, {0, 0, 0}};
const dde_param kDde{2.0f, 1.5f, 1.0f, 20, 100, 400, 800};

// Palette entry i of a colour mode, read through the SDK's own mapping of a pair of equal pixels.
void palette_entry(int mode, int i, uint8_t *y, uint8_t *u, uint8_t *v)
{
    const uint16_t pair[2] = {static_cast<uint16_t>(i << 6), static_cast<uint16_t>(i << 6)};
    uint8_t yuyv[4];
    y14_map_to_yuyv_pseudocolor(pair, 2, mode, yuyv);
    *y = yuyv[0];
    *u = yuyv[1];
    *v = yuyv[3];
}

using step = std::function<void(frame_set &)>;

// After timing, both run once more and a check compares OpenCV's result with ours (or with
// the same computation in plain C): a reference that computed nothing fails the benchmark. It
// returns what differs, or an empty text.
using check = std::function<std::string(frame_set &)>;

struct bench_pair {
    const char *operation;
    step ours;
    step opencv; // empty where OpenCV has no counterpart
    check same = {}; // empty where OpenCV does other work: a figure for scale, no ratio
};

// Ours (a buffer of `channels` values a pixel) against OpenCV's matrix, each value within
// `tolerance` (OpenCV rounds where some of ours truncate), at every pixel at least `border` pixels
// from the sides. Nearer the sides OpenCV's filters repeat the side pixel where ours takes the
// centre's value for the positions outside: the same work, another value.
template <typename T>
std::string within(const T *ours, const cv::Mat &ref, int channels, int tolerance, int border = 0)
{
    if (!ref.isContinuous() || ref.dims != 2 || ref.elemSize1() != sizeof(T) || ref.channels() != channels)
        return "OpenCV's result has another layout";
    const T *r = ref.ptr<T>();
    const size_t row = static_cast<size_t>(ref.cols) * static_cast<size_t>(channels);
    const size_t skip = static_cast<size_t>(border) * static_cast<size_t>(channels);
    int worst = 0;
    for (int y = border; y < ref.rows - border; y++)
        for (size_t i = y * row + skip; i + skip < (y + 1) * row; i++)
            worst = std::max(worst, std::abs(static_cast<int>(ours[i]) - static_cast<int>(r[i])));
    return worst <= tolerance ? ""
                              : std::string("OpenCV's result differs from ours ") + (border > 0 ? "inside " : "") +
                                    "by " + std::to_string(worst);
}

// OpenCV reads 4:2:2 YUV as video range (BT.601, Y from 16, below taken as 16), where ours reads
// full range: its result is checked against that formula in plain C.
std::vector<uint8_t> video_range_rgb(const std::vector<uint8_t> &yuyv)
{
    std::vector<uint8_t> rgb(yuyv.size() / 2 * 3);
    auto clamp8 = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (size_t p = 0; p < yuyv.size() / 4; p++) {
        const uint8_t *s = &yuyv[4 * p];
        const double u = s[1] - 128.0, v = s[3] - 128.0;
        for (int k = 0; k < 2; k++) {
            const double y = 1.164 * std::max(s[2 * k] - 16, 0); // no level below black
            uint8_t *d = &rgb[6 * p + 3 * k];
            d[0] = clamp8(y + 1.596 * v);
            d[1] = clamp8(y - 0.813 * v - 0.391 * u);
            d[2] = clamp8(y + 2.018 * u);
        }
    }
    return rgb;
}

// The pixels at or above `from` and at or below `to`, plainly.
std::pair<int, int> plain_counts(const frame_set &f, int from, int to)
{
    int above = 0, below = 0;
    for (uint16_t v : f.y14) {
        above += v >= from;
        below += v <= to;
    }
    return {above, below};
}

// The fixed 3 x 3 kernel by OpenCV's filter2D (the kernel is not separable): its weights are
// multiples of 1/256 and its sums exact in single precision, so with delta -0.5 + 1/512 OpenCV's
// rounding gives our truncation.
void blur_fixed3_opencv(const cv::Mat &in, cv::Mat &out)
{
    static const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 13, 36, 13, 36, 60, 36, 13, 36, 13) / 256.0f;
    cv::filter2D(in, out, CV_16U, kernel, cv::Point(-1, -1), -0.5 + 1.0 / 512, cv::BORDER_REPLICATE);
}

// The 5-tap row whose outer product is our 5 x 5 kernel at sigma 1 (the same Gaussian weights,
// normalised; ours rounds each of the 25 to a float, so the sums differ in the last bits).
cv::Mat gauss5_row()
{
    cv::Mat row(5, 1, CV_32F);
    double sum = 0;
    for (int i = 0; i < 5; i++)
        sum += std::exp(-(i - 2) * (i - 2) / 2.0);
    for (int i = 0; i < 5; i++)
        row.at<float>(i) = static_cast<float>(std::exp(-(i - 2) * (i - 2) / 2.0) / sum);
    return row;
}

const bench_pair kPairs[] = {
    {"y16_to_y14", [](frame_set &f) { y16_to_y14(f.y14.data(), f.n, f.out16.data()); },
     [](frame_set &f) { f.m14.convertTo(f.out_a, CV_16U, 0.25); },
     [](frame_set &f) { return within(f.out16.data(), f.out_a, 1, 1); }},
    {"y14_to_y8", [](frame_set &f) { y14_to_y8(f.y14.data(), f.n, f.out8.data()); },
     [](frame_set &f) { f.m14.convertTo(f.out_a, CV_8U, 255.0 / 16383.0); },
     [](frame_set &f) { return within(f.out8.data(), f.out_a, 1, 1); }},
    {"y14_to_rgb", [](frame_set &f) { y14_to_rgb(f.y14.data(), f.n, f.out8.data()); },
     [](frame_set &f) {
         f.m14.convertTo(f.out_a, CV_8U, 255.0 / 16383.0);
         cv::cvtColor(f.out_a, f.out_b, cv::COLOR_GRAY2RGB);
     },
     [](frame_set &f) { return within(f.out8.data(), f.out_b, 3, 1); }},
    {"y14_to_yuv444", [](frame_set &f) { y14_to_yuv444(f.y14.data(), f.n, f.out8.data()); }, {}},
    {"yuv444_to_yuv422", [](frame_set &f) { yuv444_to_yuv422(f.yuv444.data(), f.n, f.out8.data()); }, {}},
    {"yuv422_add_y", [](frame_set &f) { yuv422_add_y(f.yuyv.data(), f.n, 20, f.out8.data()); }, {}},
    {"yuv422_to_rgb", [](frame_set &f) { yuv422_to_rgb(f.yuyv.data(), f.n, f.out8.data()); },
     [](frame_set &f) { cv::cvtColor(f.myuyv, f.out_a, cv::COLOR_YUV2RGB_YUY2); },
     [](frame_set &f) { return within(video_range_rgb(f.yuyv).data(), f.out_a, 3, 2); }},
    {"yuv444_to_rgb", [](frame_set &f) { yuv444_to_rgb(f.yuv444.data(), f.n, f.out8.data()); },
     [](frame_set &f) { cv::cvtColor(f.m444, f.out_a, cv::COLOR_YUV2RGB); },
     [](frame_set &f) { return within(f.out8.data(), f.out_a, 3, 3); }},
    {"rgb_to_bgr", [](frame_set &f) { rgb_to_bgr(f.rgb.data(), f.n, f.out8.data()); },
     [](frame_set &f) { cv::cvtColor(f.mrgb, f.out_a, cv::COLOR_RGB2BGR); },
     [](frame_set &f) { return within(f.out8.data(), f.out_a, 3, 0); }},
    {"rotate_left_90", [](frame_set &f) { rotate_left_90(f.y14.data(), f.res, PIXEL_FORMAT_Y16, f.out16.data()); },
     [](frame_set &f) { cv::rotate(f.m14, f.out_a, cv::ROTATE_90_COUNTERCLOCKWISE); },
     [](frame_set &f) { return within(f.out16.data(), f.out_a, 1, 0); }},
    {"rotate_right_90", [](frame_set &f) { rotate_right_90(f.y14.data(), f.res, PIXEL_FORMAT_Y16, f.out16.data()); },
     [](frame_set &f) { cv::rotate(f.m14, f.out_a, cv::ROTATE_90_CLOCKWISE); },
     [](frame_set &f) { return within(f.out16.data(), f.out_a, 1, 0); }},
    {"rotate_180", [](frame_set &f) { rotate_180(f.y14.data(), f.res, PIXEL_FORMAT_Y16, f.out16.data()); },
     [](frame_set &f) { cv::rotate(f.m14, f.out_a, cv::ROTATE_180); },
     [](frame_set &f) { return within(f.out16.data(), f.out_a, 1, 0); }},
    {"mirror", [](frame_set &f) { mirror(f.y14.data(), f.res, PIXEL_FORMAT_Y16, f.out16.data()); },
     [](frame_set &f) { cv::flip(f.m14, f.out_a, 1); },
     [](frame_set &f) { return within(f.out16.data(), f.out_a, 1, 0); }},
    {"flip", [](frame_set &f) { flip(f.y14.data(), f.res, PIXEL_FORMAT_Y16, f.out16.data()); },
     [](frame_set &f) { cv::flip(f.m14, f.out_a, 0); },
     [](frame_set &f) { return within(f.out16.data(), f.out_a, 1, 0); }},
    {"rotate_left_90_rgb", [](frame_set &f) { rotate_left_90(f.rgb.data(), f.res, PIXEL_FORMAT_RGB, f.out8.data()); },
     [](frame_set &f) { cv::rotate(f.mrgb, f.out_a, cv::ROTATE_90_COUNTERCLOCKWISE); },
     [](frame_set &f) { return within(f.out8.data(), f.out_a, 3, 0); }},
    {"mirror_rgb", [](frame_set &f) { mirror(f.rgb.data(), f.res, PIXEL_FORMAT_RGB, f.out8.data()); },
     [](frame_set &f) { cv::flip(f.mrgb, f.out_a, 1); },
     [](frame_set &f) { return within(f.out8.data(), f.out_a, 3, 0); }},
    {"pseudocolor", [](frame_set &f) { y14_map_to_yuyv_pseudocolor(f.y14.data(), f.n, 3, f.out8.data()); },
     [](frame_set &f) {
         // The palette index (value >> 6) by one conversion, then each pixel pair through a
         // two-channel table of 16-bit words: its Y and one chroma byte, 4 bytes a pair as YUYV.
         static const cv::Mat table = [] {
             cv::Mat t(1, 256, CV_16UC2);
             for (int i = 0; i < 256; i++) {
                 uint8_t y, u, v;
                 palette_entry(3, i, &y, &u, &v);
                 t.at<cv::Vec2w>(i) = cv::Vec2w(static_cast<uint16_t>(y | u << 8), static_cast<uint16_t>(y | v << 8));
             }
             return t;
         }();
         f.m14.convertTo(f.out_a, CV_8U, 1.0 / 64.0, -0.5 + 1.0 / 128.0);
         f.out_b.create(f.h, f.w / 2, CV_16UC2);
         cv::LUT(f.out_a.reshape(2), table, f.out_b);
     }},
    {"get_histogram",
     [](frame_set &f) { get_histogram(f.y14.data(), f.n, f.hist.data()); },
     [](frame_set &f) {
         int channels = 0, bins = 16383;
         float range[] = {0, 16383};
         const float *ranges[] = {range};
         cv::calcHist(&f.m14, 1, &channels, cv::Mat(), f.out_a, 1, &bins, ranges);
     },
     [](frame_set &f) -> std::string {
         // The frame's values stay below 16383, the one level OpenCV's range leaves out.
         for (int i = 0; i < 16383; i++)
             if (f.out_a.at<float>(i) != static_cast<float>(f.hist[i]))
                 return "OpenCV's count of level " + std::to_string(i) + " differs from ours";
         return "";
     }},
    {"auto_gain_control", [](frame_set &f) { y14_image_auto_gain_control(f.y14.data(), f.n, kAgc, f.out16.data()); },
     [](frame_set &f) { f.clahe->apply(f.m14, f.clahe_out); }},
    {"gaussian_filter_3", [](frame_set &f) { gaussian_filter(f.y14.data(), f.res, 3, f.out16.data(), 1.0f); },
     [](frame_set &f) { blur_fixed3_opencv(f.m14, f.out_a); },
     [](frame_set &f) { return within(f.out16.data(), f.out_a, 1, 0, 1); }},
    {"gaussian_filter_5", [](frame_set &f) { gaussian_filter(f.y14.data(), f.res, 5, f.out16.data(), 1.0f); },
     [](frame_set &f) {
         static const cv::Mat kernel = gauss5_row();
         // delta -0.5: OpenCV rounds where ours truncates.
         cv::sepFilter2D(f.m14, f.out_a, CV_16U, kernel, kernel, cv::Point(-1, -1), -0.5, cv::BORDER_REPLICATE);
     },
     [](frame_set &f) { return within(f.out16.data(), f.out_a, 1, 1, 2); }},
    {"extract_detail", [](frame_set &f) { y14_image_extract_detail(f.y14.data(), f.res, f.detail.data()); },
     [](frame_set &f) {
         blur_fixed3_opencv(f.m14, f.out_a);
         cv::subtract(f.m14, f.out_a, f.out_b, cv::noArray(), CV_16S);
     },
     [](frame_set &f) { return within(f.detail.data(), f.out_b, 1, 0, 1); }},
    {"image_enhance", [](frame_set &f) { y14_image_enhance(f.y14.data(), f.res, kAgc, kDde, f.out16.data()); },
     [](frame_set &f) {
         cv::GaussianBlur(f.m14, f.out_a, cv::Size(3, 3), 0.0);
         cv::addWeighted(f.m14, 2.5, f.out_a, -1.5, 0.0, f.out_b);
     }},
    {"noise_reduction", [](frame_set &f) { y14_image_spatial_noise_reduction(f.y14.data(), f.res, f.out16.data()); },
     [](frame_set &f) { cv::bilateralFilter(f.mf32, f.out_a, 5, 16.0, 2.0); }},
    {"gain_switch_detect",
     [](frame_set &f) {
         uint8_t result;
         gain_switch_detect(f.y14.data(), f.res, {0.1f, 9000, 0.1f, 3000}, &result);
         benchmark::DoNotOptimize(result);
     },
     [](frame_set &f) {
         f.cv_bright = cv::countNonZero(f.m14 >= 9000);
         f.cv_dark = cv::countNonZero(f.m14 <= 3000);
     },
     [](frame_set &f) -> std::string {
         return plain_counts(f, 9000, 3000) == std::pair{f.cv_bright, f.cv_dark} ? "" : "OpenCV's counts differ";
     }},
    {"overexposure_detect",
     [](frame_set &f) {
         uint8_t result;
         overexposure_detect(f.y14.data(), f.res, 9000, &result, 0.1f);
         benchmark::DoNotOptimize(result);
     },
     [](frame_set &f) { f.cv_bright = cv::countNonZero(f.m14 >= 9000); },
     [](frame_set &f) -> std::string {
         return plain_counts(f, 9000, -1).first == f.cv_bright ? "" : "OpenCV's count differs";
     }},
};

// A reference must compute what ours does: after one call of each, its result is compared with
// ours, so a reference that computes nothing, or on other input, fails the run.
struct result_check {
    const char *operation;
    std::function<const char *(frame_set &)> check; // nullptr when they agree, else what differs
};

const result_check kChecks[] = {
    {"pseudocolor",
     [](frame_set &f) -> const char * {
         y14_map_to_yuyv_pseudocolor(f.y14.data(), f.n, 3, f.out8.data());
         if (f.out_b.total() * f.out_b.elemSize() != 2 * static_cast<size_t>(f.n))
             return "the reference's result has another size";
         // The same Y bytes; each chroma byte is one pixel's rather than the pair's mean.
         const uint8_t *ref = f.out_b.ptr<uint8_t>();
         for (int i = 0; i < 2 * f.n; i++) {
             int d = std::abs(static_cast<int>(ref[i]) - f.out8[i]);
             if (i % 2 == 0 ? d != 0 : d > 16)
                 return "the reference's YUYV bytes differ from ours";
         }
         return nullptr;
     }},
};

void run(benchmark::State &state, const bench_pair &p, bool opencv, int w, int h)
{
    frame_set &f = frames(w, h);
    const step &s = opencv ? p.opencv : p.ours;
    for (auto _ : state) {
        s(f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * f.n);
    if (p.same) {
        p.ours(f);
        p.opencv(f);
        std::string differs = p.same(f);
        if (!differs.empty())
            state.SkipWithError(differs.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    cv::setNumThreads(1);
    for (auto [w, h] : {std::pair{256, 192}, std::pair{640, 512}}) {
        frame_set &f = frames(w, h);
        if (y14_image_enhance(f.y14.data(), f.res, kAgc, kDde, f.out16.data()) != 0) {
            fprintf(stderr, "the enhancement refuses the %dx%d frame: its figures would time the refusal\n", w, h);
            return 1;
        }
    }
    for (auto [w, h] : {std::pair{256, 192}, std::pair{640, 512}}) {
        frame_set &f = frames(w, h);
        for (const result_check &c : kChecks) {
            for (const bench_pair &p : kPairs)
                if (std::string(p.operation) == c.operation)
                    p.opencv(f);
            if (const char *why = c.check(f)) {
                fprintf(stderr, "%s at %dx%d: %s\n", c.operation, w, h, why);
                return 1;
            }
        }
    }
    for (auto [w, h] : {std::pair{256, 192}, std::pair{640, 512}}) {
        std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (const bench_pair &p : kPairs) {
            benchmark::RegisterBenchmark((std::string(p.operation) + "/sdk/" + size).c_str(),
                                         [&p, w = w, h = h](benchmark::State &st) { run(st, p, false, w, h); })
                ->Unit(benchmark::kMicrosecond);
            if (p.opencv)
                benchmark::RegisterBenchmark((std::string(p.operation) + "/opencv/" + size).c_str(),
                                             [&p, w = w, h = h](benchmark::State &st) { run(st, p, true, w, h); })
                    ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    ratio_reporter report("sdk", "opencv");
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
