// The pixel-format converters: worked values, refusals with their messages, the odd last
// pixel, the YUV-to-RGB results over every triple, and OpenCV where it computes the same.
#include <gtest/gtest.h>

#ifdef VR_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cstring>
#include <regex>

#include "doduravadu.h"
#include "sdk_image/sdk_image_test.h"

namespace {

class Doduravadu : public testing::Test {
protected:
    void SetUp() override { mzparse_log_level_set(1); }
    void TearDown() override { mzparse_log_level_set(2); }
};

// ---- log and banner ----

TEST(DoduravaduLog, SilentUntilTheSwitchRunsThenErrorsCarryFileLineAndConverter)
{
    // A fresh process: nothing prints before the switch has run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            uint8_t out[4];
            std::string text = printed([&] { y14_to_y8(nullptr, 1, out); });
            exit(text.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");

    EXPECT_EQ(mzparse_log_level_set(1), 1);
    uint8_t out[4];
    std::string text = printed([&] { EXPECT_EQ(y14_to_y8(nullptr, 1, out), -1); });
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(doduravadu error \[doduravadu\.cpp:[0-9]+/y14_to_y8\] data is NULL\n)")))
        << text;

    EXPECT_EQ(mzparse_log_level_set(2), 2);
    EXPECT_EQ(printed([&] { y14_to_y8(nullptr, 1, out); }), "");
    EXPECT_STREQ(mzparse_version_get(), "doduravadu 0.3.1");
}

// ---- refusals ----

// The buffers are a vector's (aligned for any pixel type); each converter takes them as its own type.
using converter = std::function<int(const void *in, int count, void *out)>;

struct converter_case {
    const char *name;
    converter run;
};

const converter_case kConverters[] = {
    {"y16_to_y14", [](const void *vi, int n, void *vo) { return y16_to_y14(static_cast<const uint16_t *>(vi), n, static_cast<uint16_t *>(vo)); }},
    {"y14_to_y8", [](const void *vi, int n, void *vo) { return y14_to_y8(static_cast<const uint16_t *>(vi), n, static_cast<uint8_t *>(vo)); }},
    {"y14_to_rgb", [](const void *vi, int n, void *vo) { return y14_to_rgb(static_cast<const uint16_t *>(vi), n, static_cast<uint8_t *>(vo)); }},
    {"y14_to_yuv444", [](const void *vi, int n, void *vo) { return y14_to_yuv444(static_cast<const uint16_t *>(vi), n, static_cast<uint8_t *>(vo)); }},
    {"yuv444_to_yuv422", [](const void *vi, int n, void *vo) { return yuv444_to_yuv422(static_cast<const uint8_t *>(vi), n, static_cast<uint8_t *>(vo)); }},
    {"yuv422_add_y", [](const void *vi, int n, void *vo) { return yuv422_add_y(static_cast<const uint8_t *>(vi), n, 10, static_cast<uint8_t *>(vo)); }},
    {"yuv422_to_rgb", [](const void *vi, int n, void *vo) { return yuv422_to_rgb(static_cast<const uint8_t *>(vi), n, static_cast<uint8_t *>(vo)); }},
    {"yuv444_to_rgb", [](const void *vi, int n, void *vo) { return yuv444_to_rgb(static_cast<const uint8_t *>(vi), n, static_cast<uint8_t *>(vo)); }},
    {"rgb_to_bgr", [](const void *vi, int n, void *vo) { return rgb_to_bgr(static_cast<const uint8_t *>(vi), n, static_cast<uint8_t *>(vo)); }},
};

TEST_F(Doduravadu, EveryConverterRefusesNullBuffersAndEmptyCountsWritingNothing)
{
    struct refusal {
        bool null_in, null_out;
        int count;
        const char *text;
    };
    const refusal kRefusals[] = {
        {true, false, 4, "data is NULL"},
        {false, true, 4, "data is NULL"},
        {false, false, 0, "pixel number is 0"},
        {false, false, -3, "pixel number is 0"},
    };
    std::vector<uint8_t> in(64, 0x5a);
    for (const auto &c : kConverters)
        for (const auto &r : kRefusals) {
            std::vector<uint8_t> out(64, 0xa5);
            int rc = 0;
            std::string text = printed([&] {
                rc = c.run(r.null_in ? nullptr : in.data(), r.count, r.null_out ? nullptr : out.data());
            });
            SCOPED_TRACE(std::string(c.name) + " count " + std::to_string(r.count));
            EXPECT_EQ(rc, -1);
            std::regex line(std::string(R"(doduravadu error \[doduravadu\.cpp:[0-9]+/)") + c.name + R"(\] )" + r.text + "\n");
            EXPECT_TRUE(std::regex_match(text, line)) << text;
            EXPECT_EQ(out, std::vector<uint8_t>(64, 0xa5));
        }
}

// ---- grey levels ----

TEST_F(Doduravadu, GreyLevelsAtTheWorkedValues)
{
    struct grey_case {
        uint16_t v;
        uint8_t g;
    };
    const grey_case kCases[] = {{0, 0},       {64, 0},      {65, 1},      {8191, 127}, {16382, 254},
                                {16383, 255}, {16384, 255}, {65535, 255}, {129, 2}};
    for (const auto &c : kCases) {
        uint16_t in[1] = {c.v};
        uint8_t y8[2] = {0, 0xee}, rgb[4] = {0, 0, 0, 0xee}, yuv[4] = {0, 0, 0, 0xee};
        ASSERT_EQ(y14_to_y8(in, 1, y8), 0);
        ASSERT_EQ(y14_to_rgb(in, 1, rgb), 0);
        ASSERT_EQ(y14_to_yuv444(in, 1, yuv), 0);
        SCOPED_TRACE(c.v);
        EXPECT_EQ(y8[0], c.g);
        EXPECT_EQ(y8[1], 0xee);
        EXPECT_EQ((std::vector<uint8_t>(rgb, rgb + 4)), (std::vector<uint8_t>{c.g, c.g, c.g, 0xee}));
        EXPECT_EQ((std::vector<uint8_t>(yuv, yuv + 4)), (std::vector<uint8_t>{c.g, 128, 128, 0xee}));
    }
}

// Every 16-bit value in one call, so the block loops see each of them: the grey level is
// min(v, 16383) x 255 / 16383, truncated.
TEST_F(Doduravadu, GreyLevelOfEverySixteenBitValue)
{
    std::vector<uint16_t> in(65536);
    for (int v = 0; v < 65536; v++)
        in[v] = static_cast<uint16_t>(v);
    std::vector<uint8_t> y8(65536), rgb(3 * 65536);
    ASSERT_EQ(y14_to_y8(in.data(), 65536, y8.data()), 0);
    ASSERT_EQ(y14_to_rgb(in.data(), 65536, rgb.data()), 0);
    for (int v = 0; v < 65536; v++) {
        auto want = static_cast<uint8_t>(std::min(v, 16383) * 255 / 16383);
        ASSERT_EQ(y8[v], want) << v;
        ASSERT_EQ(rgb[3 * v], want) << v;
        ASSERT_EQ(rgb[3 * v + 1], want) << v;
        ASSERT_EQ(rgb[3 * v + 2], want) << v;
    }
}

TEST_F(Doduravadu, Y16ToY14DropsTheTwoLowBits)
{
    std::vector<uint16_t> in = {0, 3, 4, 65535, 40001}, out(5);
    ASSERT_EQ(y16_to_y14(in.data(), 5, out.data()), 0);
    EXPECT_EQ(out, (std::vector<uint16_t>{0, 0, 1, 16383, 10000}));
}

#ifdef VR_HAVE_OPENCV
// OpenCV scales and rounds where the module truncates: never below, at most one above.
TEST_F(Doduravadu, GreyAndGreyRgbBesideOpenCvScaling)
{
    for (auto d : kFrameSizes) {
        int n = d.w * d.h;
        auto in = random_values<uint16_t>(n, 16383);
        std::vector<uint8_t> y8(n), rgb(3 * n);
        ASSERT_EQ(y14_to_y8(in.data(), n, y8.data()), 0);
        ASSERT_EQ(y14_to_rgb(in.data(), n, rgb.data()), 0);
        cv::Mat ref8, ref_rgb, our_rgb;
        mat_of(in, d.w, d.h, CV_16UC1).convertTo(ref8, CV_8U, 255.0 / 16383.0);
        cv::Mat diff = ref8 - mat_of(y8, d.w, d.h, CV_8UC1); // saturates at 0 where ours is above
        double hi;
        cv::minMaxLoc(diff, nullptr, &hi);
        EXPECT_LE(hi, 1.0);
        EXPECT_EQ(cv::countNonZero(mat_of(y8, d.w, d.h, CV_8UC1) > ref8), 0);
        // The grey RGB picture is OpenCV's GRAY2RGB of our grey, byte for byte.
        cv::cvtColor(mat_of(y8, d.w, d.h, CV_8UC1), ref_rgb, cv::COLOR_GRAY2RGB);
        EXPECT_EQ(0, std::memcmp(ref_rgb.data, rgb.data(), rgb.size())) << d.w << "x" << d.h;
    }
}
#endif

// ---- YUV 4:4:4 to 4:2:2 and brightening ----

TEST_F(Doduravadu, Yuv444To422AveragesChromaPerPairAndDropsAnOddLastPixel)
{
    // Three pixels: the third has no partner, so only four bytes are written.
    std::vector<uint8_t> in = {10, 1, 200, 20, 2, 255, 30, 99, 99};
    std::vector<uint8_t> out(8, 0xee);
    ASSERT_EQ(yuv444_to_yuv422(in.data(), 3, out.data()), 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 1, 20, 227, 0xee, 0xee, 0xee, 0xee}));
}

TEST_F(Doduravadu, AddYClampsEachLumaAndLeavesChromaOfTheOutputAlone)
{
    struct add_case {
        int16_t offset;
        uint8_t y0, y1, want0, want1;
    };
    const add_case kCases[] = {
        {-20, 10, 200, 0, 180}, {100, 200, 10, 255, 110}, {0, 0, 255, 0, 255},
        {-255, 255, 1, 0, 0},   {255, 1, 0, 255, 255},    {32700, 255, 0, 0, 255}, // 32955 wraps negative in 16 bits
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.offset);
        uint8_t in[4] = {c.y0, 77, c.y1, 88};
        uint8_t out[4] = {0xee, 0xee, 0xee, 0xee};
        ASSERT_EQ(yuv422_add_y(in, 2, c.offset, out), 0);
        EXPECT_EQ((std::vector<uint8_t>(out, out + 4)), (std::vector<uint8_t>{c.want0, 0xee, c.want1, 0xee}));
        // In place: the chroma keeps its value.
        ASSERT_EQ(yuv422_add_y(in, 2, c.offset, in), 0);
        EXPECT_EQ((std::vector<uint8_t>(in, in + 4)), (std::vector<uint8_t>{c.want0, 77, c.want1, 88}));
    }
}

TEST_F(Doduravadu, AddYWithAnOddCountTouchesOnlyWholePairs)
{
    // Count 3 covers six bytes: the buffer ends there, so reading a second pair would overrun.
    std::vector<uint8_t> in = {10, 128, 20, 128, 30, 128};
    std::vector<uint8_t> out(6, 0xee);
    ASSERT_EQ(yuv422_add_y(in.data(), 3, 5, out.data()), 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{15, 0xee, 25, 0xee, 0xee, 0xee}));
}

TEST_F(Doduravadu, AddYGivesTheBytesOfAPlainLoopAtEverySize)
{
    // Several pairs at a time: random bytes at even and odd counts and offsets that clamp at
    // both ends or wrap in 16 bits, into another buffer and in place.
    uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1103515245 + 12345, static_cast<uint8_t>(seed >> 24); };
    for (int count : {1, 2, 7, 8, 9, 16, 31, 33, 256})
        for (int16_t offset : {-300, -20, 0, 1, 77, 255, 32700, -32768}) {
            SCOPED_TRACE(testing::Message() << "count " << count << " offset " << offset);
            std::vector<uint8_t> in(static_cast<size_t>(count) * 2), out(in.size()), want(in.size());
            for (size_t i = 0; i < in.size(); i++) {
                in[i] = next();
                out[i] = want[i] = next();
            }
            for (int i = 0; i < count / 2 * 4; i += 2) {
                auto sum = static_cast<int16_t>(in[i] + offset);
                want[i] = sum > 255 ? 255 : sum <= 0 ? 0 : static_cast<uint8_t>(sum);
            }
            ASSERT_EQ(yuv422_add_y(in.data(), count, offset, out.data()), 0);
            EXPECT_EQ(out, want);
            // In place: the Y bytes as above, every other byte as it was.
            for (size_t i = 0; i < in.size(); i++)
                if (i % 2 == 1 || i >= static_cast<size_t>(count / 2 * 4))
                    want[i] = in[i];
            ASSERT_EQ(yuv422_add_y(in.data(), count, offset, in.data()), 0);
            EXPECT_EQ(in, want);
        }
}

// ---- YUV to RGB ----

uint8_t formula_clamp(double d)
{
    auto s = static_cast<int16_t>(static_cast<int>(d));
    return s <= 0 ? 0 : s >= 256 ? 255 : static_cast<uint8_t>(s);
}

void formula_rgb(int y, int u8, int v8, uint8_t *rgb)
{
    double u = u8 - 128.0, v = v8 - 128.0;
    rgb[0] = formula_clamp(y + 1.14 * v);
    rgb[1] = formula_clamp(y - 0.394 * u - 0.581 * v);
    rgb[2] = formula_clamp(y + 2.032 * u);
}

TEST_F(Doduravadu, Yuv444ToRgbEqualsTheDoubleFormulaForEveryTriple)
{
    std::vector<uint8_t> in(3 * 65536), out(3 * 65536), want(3 * 65536);
    long mismatches = 0;
    for (int y = 0; y < 256; y++) {
        for (int uv = 0; uv < 65536; uv++) {
            in[3 * uv] = static_cast<uint8_t>(y);
            in[3 * uv + 1] = static_cast<uint8_t>(uv >> 8);
            in[3 * uv + 2] = static_cast<uint8_t>(uv & 255);
            formula_rgb(y, uv >> 8, uv & 255, &want[3 * uv]);
        }
        ASSERT_EQ(yuv444_to_rgb(in.data(), 65536, out.data()), 0);
        if (out != want)
            for (size_t i = 0; i < out.size(); i++)
                if (out[i] != want[i] && mismatches++ < 10)
                    ADD_FAILURE() << "Y " << y << " U " << (i / 3 >> 8) << " V " << (i / 3 & 255) << " channel "
                                  << i % 3 << ": " << int(out[i]) << " want " << int(want[i]);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(Doduravadu, BlackAndWhiteFromYuyv)
{
    struct yuyv_case {
        uint8_t y0, u, y1, v;
        std::vector<uint8_t> rgb;
    };
    const yuyv_case kCases[] = {
        {0, 128, 255, 128, {0, 0, 0, 255, 255, 255}},
        {255, 128, 0, 128, {255, 255, 255, 0, 0, 0}},
        {100, 0, 100, 255, {244, 76, 0, 244, 76, 0}}, // R 100 + 144.78, G 100 + 50.432 - 73.787, B < 0
    };
    for (const auto &c : kCases) {
        uint8_t in[4] = {c.y0, c.u, c.y1, c.v}, out[6];
        ASSERT_EQ(yuv422_to_rgb(in, 2, out), 0);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 6), c.rgb);
    }
}

TEST_F(Doduravadu, Yuv422ToRgbEqualsYuv444WithSharedChromaAndStopsAtTheLastWholePair)
{
    for (auto d : kFrameSizes) {
        int n = d.w * d.h;
        // Exactly count x 2 bytes: a read past the last whole pair lands outside the buffer.
        auto yuyv = random_values<uint8_t>(2 * static_cast<size_t>(n), 255);
        std::vector<uint8_t> yuv444(3 * n), want(3 * n, 0xee), out(3 * n, 0xee);
        for (int p = 0; p < n / 2; p++)
            for (int k = 0; k < 2; k++) {
                yuv444[3 * (2 * p + k)] = yuyv[4 * p + 2 * k];
                yuv444[3 * (2 * p + k) + 1] = yuyv[4 * p + 1];
                yuv444[3 * (2 * p + k) + 2] = yuyv[4 * p + 3];
            }
        if (n / 2 > 0) {
            ASSERT_EQ(yuv444_to_rgb(yuv444.data(), n / 2 * 2, want.data()), 0);
        }
        ASSERT_EQ(yuv422_to_rgb(yuyv.data(), n, out.data()), 0);
        EXPECT_EQ(out, want) << d.w << "x" << d.h; // an odd last pixel stays 0xee
    }
}

#ifdef VR_HAVE_OPENCV
// OpenCV's YUV formula has G's U weight 0.395 and rounds: at most one above ours, never below.
TEST_F(Doduravadu, Yuv444ToRgbBesideOpenCv)
{
    for (auto d : kFrameSizes) {
        int n = d.w * d.h;
        auto in = random_values<uint8_t>(3 * static_cast<size_t>(n), 255);
        std::vector<uint8_t> out(3 * n);
        ASSERT_EQ(yuv444_to_rgb(in.data(), n, out.data()), 0);
        cv::Mat ref;
        cv::cvtColor(mat_of(in, d.w, d.h, CV_8UC3), ref, cv::COLOR_YUV2RGB);
        for (int i = 0; i < 3 * n; i++) {
            int delta = ref.data[i] - out[i];
            ASSERT_TRUE(delta == 0 || delta == 1) << "byte " << i << ": ours " << int(out[i]) << " OpenCV "
                                                  << int(ref.data[i]);
        }
    }
}
#endif

// ---- RGB to BGR and the frame split ----

#ifdef VR_HAVE_OPENCV
TEST_F(Doduravadu, RgbToBgrEqualsOpenCvAndWorksInPlace)
{
    for (auto d : kFrameSizes) {
        int n = d.w * d.h;
        auto in = random_values<uint8_t>(3 * static_cast<size_t>(n), 255);
        std::vector<uint8_t> out(3 * n);
        ASSERT_EQ(rgb_to_bgr(in.data(), n, out.data()), 0);
        cv::Mat ref;
        cv::cvtColor(mat_of(in, d.w, d.h, CV_8UC3), ref, cv::COLOR_RGB2BGR);
        EXPECT_EQ(0, std::memcmp(ref.data, out.data(), out.size())) << d.w << "x" << d.h;
        ASSERT_EQ(rgb_to_bgr(in.data(), n, in.data()), 0);
        EXPECT_EQ(in, out);
    }
}
#endif

TEST_F(Doduravadu, RawDataCutSplitsImageAndTemperatureBytes)
{
    std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> image(5, 0xee), temp(5, 0xee);
    ASSERT_EQ(raw_data_cut(in.data(), 3, 4, image.data(), temp.data()), 0);
    EXPECT_EQ(image, (std::vector<uint8_t>{1, 2, 3, 0xee, 0xee}));
    EXPECT_EQ(temp, (std::vector<uint8_t>{4, 5, 6, 7, 0xee}));

    struct refusal {
        bool null_in, null_image, null_temp;
        int image_len, temp_len;
        const char *text;
    };
    const refusal kRefusals[] = {
        {true, false, false, 3, 4, "data is NULL"},  {false, true, false, 3, 4, "data is NULL"},
        {false, false, true, 3, 4, "data is NULL"},  {false, false, false, -1, 4, "data length is negative"},
        {false, false, false, 3, -1, "data length is negative"},
    };
    for (const auto &r : kRefusals) {
        std::vector<uint8_t> im(5, 0xee), tp(5, 0xee);
        int rc = 0;
        std::string text = printed([&] {
            rc = raw_data_cut(r.null_in ? nullptr : in.data(), r.image_len, r.temp_len, r.null_image ? nullptr : im.data(),
                              r.null_temp ? nullptr : tp.data());
        });
        EXPECT_EQ(rc, -1);
        EXPECT_NE(text.find("/raw_data_cut] " + std::string(r.text) + "\n"), std::string::npos) << text;
        EXPECT_EQ(im, std::vector<uint8_t>(5, 0xee));
        EXPECT_EQ(tp, std::vector<uint8_t>(5, 0xee));
    }
}

} // namespace
