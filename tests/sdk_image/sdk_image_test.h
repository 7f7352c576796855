// Helpers of the SDK image tests: seeded random frames, OpenCV views of our buffers, and the
// text a call prints through the libraries' log sinks.
#pragma once

#include <gtest/gtest.h>

#ifdef VR_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

struct frame_dims {
    int w, h;
};

// The sizes every comparison runs at: the module's frame and odd ones that catch edge loops
// (rows shorter than a vector, and rows of a few vectors and a part of one).
inline const frame_dims kFrameSizes[] = {{256, 192}, {3, 2}, {255, 191}, {1, 1}, {7, 1}, {1, 5}, {45, 3}};

template <typename T>
std::vector<T> random_values(size_t n, uint32_t max, uint32_t seed = 12345)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> dist(0, max);
    std::vector<T> v(n);
    for (auto &x : v)
        x = static_cast<T>(dist(rng));
    return v;
}

// What the call printed on standard output (the sinks print there).
inline std::string printed(const std::function<void()> &call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

#ifdef VR_HAVE_OPENCV
template <typename T>
cv::Mat mat_of(std::vector<T> &v, int w, int h, int type)
{
    return cv::Mat(h, w, type, v.data());
}
#endif

// Largest absolute difference of two equally sized buffers.
template <typename A, typename B>
int max_abs_diff(const std::vector<A> &a, const std::vector<B> &b)
{
    int m = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        m = std::max(m, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
    return m;
}
