// The image-processing operations: geometry, histogram, blur and counts against OpenCV;
// pseudo-colour, AGC, detail enhancement and noise reduction on small hand-built frames.
#include <gtest/gtest.h>

#ifdef VR_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>

#include "ruzuzaradavu.h"
#include "sdk_image/sdk_image_test.h"

namespace {

class Ruzuzaradavu : public testing::Test {
protected:
    void SetUp() override { mzprocess_log_level_set(1); }
    void TearDown() override { mzprocess_log_level_set(2); }
};

bool logged(const std::string &text, const std::string &function, const std::string &message, const char *kind = "error")
{
    std::regex line(std::string("ruzuzaradavu ") + kind + R"( \[ruzuzaradavu\.cpp:[0-9]+/)" + function + R"(\] )" +
                    message + "\n");
    return std::regex_match(text, line);
}

// ---- log and banner ----

TEST(RuzuzaradavuLog, SilentUntilTheSwitchRunsThenLevelsChooseErrorsAndDebug)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            uint16_t out[4];
            std::string text = printed([&] { rotate_left_90(nullptr, resolution_make(2, 2), 0, out); });
            exit(text.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");

    uint16_t out[4];
    EXPECT_EQ(mzprocess_log_level_set(1), 1);
    std::string text = printed([&] { EXPECT_EQ(rotate_left_90(nullptr, resolution_make(2, 2), 0, out), -1); });
    EXPECT_TRUE(logged(text, "rotate_left_90", "data is NULL")) << text;
    EXPECT_EQ(printed([] { check_stretch_param({0, 0, 0}); }), ""); // debug is off at level 1

    EXPECT_EQ(mzprocess_log_level_set(0), 0);
    text = printed([] { EXPECT_EQ(check_stretch_param({0, 0, 0}), -1); });
    EXPECT_TRUE(logged(text, "check_stretch_param", "stretch disabled", "debug")) << text;

    EXPECT_EQ(mzprocess_log_level_set(7), 7);
    EXPECT_EQ(printed([&] { rotate_left_90(nullptr, resolution_make(2, 2), 0, out); }), "");
    EXPECT_STREQ(mzprocess_version_get(), "ruzuzaradavu 0.8.2");
}

// ---- geometry ----

using geometry_fn = int (*)(const void *, uint32_t, int, void *);

// OpenCV's operation of the same effect, where the build has OpenCV.
#ifdef VR_HAVE_OPENCV
#define CV_REFERENCE(...) , [](const cv::Mat &i, cv::Mat &o) { __VA_ARGS__; }
#else
#define CV_REFERENCE(...)
#endif

struct geometry_case {
    const char *name;
    geometry_fn run;
    bool turns; // output is h wide and w high
#ifdef VR_HAVE_OPENCV
    std::function<void(const cv::Mat &, cv::Mat &)> reference;
#endif
};

const geometry_case kGeometry[] = {
    {"rotate_left_90", rotate_left_90, true CV_REFERENCE(cv::rotate(i, o, cv::ROTATE_90_COUNTERCLOCKWISE))},
    {"rotate_right_90", rotate_right_90, true CV_REFERENCE(cv::rotate(i, o, cv::ROTATE_90_CLOCKWISE))},
    {"rotate_180", rotate_180, false CV_REFERENCE(cv::rotate(i, o, cv::ROTATE_180))},
    {"mirror", mirror, false CV_REFERENCE(cv::flip(i, o, 1))},
    {"flip", flip, false CV_REFERENCE(cv::flip(i, o, 0))},
};

#ifdef VR_HAVE_OPENCV
TEST_F(Ruzuzaradavu, GeometryEqualsOpenCvForSixteenBitAndThreeBytePixels)
{
    struct format_case {
        int format, bytes, cv_type;
    };
    const format_case kFormats[] = {{PIXEL_FORMAT_Y16, 2, CV_16UC1}, {PIXEL_FORMAT_RGB, 3, CV_8UC3}, {PIXEL_FORMAT_BGR, 3, CV_8UC3}};
    for (const auto &g : kGeometry)
        for (const auto &f : kFormats)
            for (auto d : kFrameSizes) {
                size_t bytes = static_cast<size_t>(d.w) * d.h * f.bytes;
                auto in = random_values<uint8_t>(bytes, 255);
                std::vector<uint8_t> out(bytes);
                ASSERT_EQ(g.run(in.data(), resolution_make(d.w, d.h), f.format, out.data()), 0);
                cv::Mat ref;
                g.reference(cv::Mat(d.h, d.w, f.cv_type, in.data()), ref);
                ASSERT_EQ(ref.cols, g.turns ? d.h : d.w);
                EXPECT_EQ(0, std::memcmp(ref.data, out.data(), bytes))
                    << g.name << " format " << f.format << " " << d.w << "x" << d.h;
            }
}
#endif

TEST_F(Ruzuzaradavu, TurnsUndoEachOtherAndHalfTurnIsMirrorThenFlip)
{
    std::vector<uint16_t> in = {1, 2, 3, 4, 5, 6}, left(6), back(6), half(6), m(6), mf(6);
    uint32_t res = resolution_make(3, 2);
    ASSERT_EQ(rotate_left_90(in.data(), res, 0, left.data()), 0);
    EXPECT_EQ(left, (std::vector<uint16_t>{3, 6, 2, 5, 1, 4})); // 2 wide, 3 high
    ASSERT_EQ(rotate_right_90(left.data(), resolution_make(2, 3), 0, back.data()), 0);
    EXPECT_EQ(back, in);
    ASSERT_EQ(rotate_180(in.data(), res, 0, half.data()), 0);
    ASSERT_EQ(mirror(in.data(), res, 0, m.data()), 0);
    ASSERT_EQ(flip(m.data(), res, 0, mf.data()), 0);
    EXPECT_EQ(half, mf);
}

TEST_F(Ruzuzaradavu, GeometryRefusesBadInputWritingNothing)
{
    struct refusal {
        bool null_in, null_out;
        int w, h, format, code;
        const char *text;
    };
    const refusal kRefusals[] = {
        {true, false, 2, 2, 0, -1, "data is NULL"},  {false, true, 2, 2, 0, -1, "data is NULL"},
        {false, false, 0, 2, 0, -1, "data is NULL"}, {false, false, 2, 0, 0, -1, "data is NULL"},
        {false, false, 2, 2, 1, -2, "input format not supported yet"},
        {false, false, 2, 2, 2, -2, "input format not supported yet"},
        {false, false, 2, 2, 5, -2, "input format not supported yet"},
    };
    std::vector<uint8_t> in(16, 1);
    for (const auto &g : kGeometry)
        for (const auto &r : kRefusals) {
            std::vector<uint8_t> out(16, 0xee);
            int rc = 0;
            std::string text = printed([&] {
                rc = g.run(r.null_in ? nullptr : in.data(), resolution_make(r.w, r.h), r.format,
                           r.null_out ? nullptr : out.data());
            });
            EXPECT_EQ(rc, r.code) << g.name;
            EXPECT_TRUE(logged(text, g.name, r.text)) << text;
            EXPECT_EQ(out, std::vector<uint8_t>(16, 0xee));
        }
}

// ---- pseudo-colour ----

// The four bytes a pair of values maps to.
std::vector<uint8_t> pseudo_pair(int mode, uint16_t a, uint16_t b)
{
    uint16_t in[2] = {a, b};
    std::vector<uint8_t> out(4, 0xee);
    EXPECT_EQ(y14_map_to_yuyv_pseudocolor(in, 2, mode, out.data()), 0) << mode;
    return out;
}

uint16_t at_index(int i) { return static_cast<uint16_t>(i << 6); }

TEST_F(Ruzuzaradavu, PseudoColourGreyRampsAndTheGivenEntries)
{
    EXPECT_EQ(pseudo_pair(1, 64, 16383), (std::vector<uint8_t>{1, 128, 255, 128}));
    for (int i : {0, 1, 77, 128, 200, 255}) {
        EXPECT_EQ(pseudo_pair(1, at_index(i), at_index(i)), (std::vector<uint8_t>{uint8_t(i), 128, uint8_t(i), 128}));
        EXPECT_EQ(pseudo_pair(11, at_index(i), at_index(i)),
                  (std::vector<uint8_t>{uint8_t(255 - i), 128, uint8_t(255 - i), 128}));
    }
    // The index is bits 6 to 13: bits above them do not change it.
    EXPECT_EQ(pseudo_pair(1, 65535, 16384 + 64), (std::vector<uint8_t>{255, 128, 1, 128}));

    struct entry {
        int mode, index;
        uint8_t y, u, v;
    };
    const entry kEntries[] = {
        {3, 0, 0, 128, 128},    {3, 128, 112, 78, 213}, {3, 255, 254, 123, 129}, {4, 0, 0, 128, 128},
        {4, 128, 120, 79, 42},  {4, 255, 76, 85, 255},  {5, 0, 60, 166, 180},    {5, 128, 173, 146, 5},
        {5, 255, 71, 98, 242},  {6, 0, 0, 128, 128},    {6, 128, 187, 22, 84},   {6, 255, 251, 127, 131},
        {7, 0, 1, 128, 128},    {7, 128, 169, 128, 128}, {7, 255, 78, 85, 255},  {8, 0, 0, 128, 128},
        {8, 128, 173, 68, 122}, {8, 255, 76, 85, 255},  {9, 0, 0, 128, 128},     {9, 128, 193, 38, 84},
        {9, 255, 255, 128, 128}, {10, 0, 1, 132, 127},  {10, 128, 136, 195, 137}, {10, 255, 255, 128, 128},
        // Between the given entries the tables run linearly, rounded to nearest (halves up).
        {3, 64, 56, 103, 171},  {3, 192, 184, 101, 171},
    };
    for (const auto &e : kEntries)
        EXPECT_EQ(pseudo_pair(e.mode, at_index(e.index), at_index(e.index)), (std::vector<uint8_t>{e.y, e.u, e.y, e.v}))
            << "mode " << e.mode << " entry " << e.index;
}

TEST_F(Ruzuzaradavu, PseudoColourSharesThePairsChromaMeanAndLeavesAnOddLastPixel)
{
    // Mode 3: entry 0 (0,128,128) beside entry 128 (112,78,213): U (128+78)/2, V (128+213)/2 rounded down.
    EXPECT_EQ(pseudo_pair(3, at_index(0), at_index(128)), (std::vector<uint8_t>{0, 103, 112, 170}));
    uint16_t in[3] = {at_index(10), at_index(20), at_index(30)};
    std::vector<uint8_t> out(6, 0xee);
    ASSERT_EQ(y14_map_to_yuyv_pseudocolor(in, 3, 1, out.data()), 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 128, 20, 128, 0xee, 0xee}));
}

TEST_F(Ruzuzaradavu, PseudoColourRefusesModesWithoutATable)
{
    uint16_t in[2] = {1, 2};
    for (int mode : {-1, 0, 2, 12, 13, 14, 15, 16, 255}) {
        std::vector<uint8_t> out(4, 0xee);
        int rc = 0;
        std::string text = printed([&] { rc = y14_map_to_yuyv_pseudocolor(in, 2, mode, out.data()); });
        EXPECT_EQ(rc, -1) << mode;
        EXPECT_TRUE(logged(text, "y14_map_to_yuyv_pseudocolor", "color mode unsupported!")) << text;
        EXPECT_EQ(out, std::vector<uint8_t>(4, 0xee));
    }
    std::string text = printed([&] { EXPECT_EQ(y14_map_to_yuyv_pseudocolor(nullptr, 2, 1, nullptr), -1); });
    EXPECT_TRUE(logged(text, "y14_map_to_yuyv_pseudocolor", "data is NULL")) << text;
}

#ifdef VR_HAVE_OPENCV
// OpenCV's LUT over the palette index gives the Y bytes of a random frame.
TEST_F(Ruzuzaradavu, PseudoColourLumaEqualsOpenCvLut)
{
    for (int mode : {1, 3, 5, 10, 11}) {
        cv::Mat table(1, 256, CV_8U);
        for (int i = 0; i < 256; i++)
            table.at<uint8_t>(i) = pseudo_pair(mode, at_index(i), at_index(i))[0];
        int n = 256 * 192;
        auto in = random_values<uint16_t>(n, 16383, 77);
        std::vector<uint8_t> out(2 * n), index(n);
        ASSERT_EQ(y14_map_to_yuyv_pseudocolor(in.data(), n, mode, out.data()), 0);
        for (int i = 0; i < n; i++)
            index[i] = static_cast<uint8_t>(in[i] >> 6);
        cv::Mat luma;
        cv::LUT(mat_of(index, 256, 192, CV_8U), table, luma);
        for (int i = 0; i < n; i++)
            ASSERT_EQ(out[2 * i], luma.data[i]) << "mode " << mode << " pixel " << i;
    }
}
#endif

// ---- histogram and AGC ----

#ifdef VR_HAVE_OPENCV
TEST_F(Ruzuzaradavu, HistogramEqualsOpenCvAndLeavesOutTheSaturationValue)
{
    for (auto d : kFrameSizes) {
        int n = d.w * d.h;
        auto in = random_values<uint16_t>(n, 16390); // a few at and above 16383
        in[0] = 16383;
        std::vector<uint32_t> hist(kY14Bins, 0xdeadbeef);
        ASSERT_EQ(get_histogram(in.data(), n, hist.data()), 0);
        cv::Mat ref;
        int channels = 0, bins = 16383;
        float range[] = {0, 16383};
        const float *ranges[] = {range};
        cv::Mat src = mat_of(in, d.w, d.h, CV_16UC1);
        cv::calcHist(&src, 1, &channels, cv::Mat(), ref, 1, &bins, ranges);
        for (int i = 0; i < 16383; i++)
            ASSERT_EQ(hist[i], static_cast<uint32_t>(ref.at<float>(i))) << "bin " << i;
        EXPECT_EQ(hist[16383], 0u);
    }
}
#endif

TEST_F(Ruzuzaradavu, UnlimitedAccumulationWrapsAtSixteenBits)
{
    std::vector<uint16_t> in(kY14Bins, 0), out(kY14Bins);
    in[0] = 30000, in[1] = 30000, in[2] = 10000;
    ASSERT_EQ(get_un_limited_acc_histogram(in.data(), out.data()), 0);
    EXPECT_EQ(out[0], 30000);
    EXPECT_EQ(out[1], 60000);
    EXPECT_EQ(out[2], 4464);
    EXPECT_EQ(out[16383], 4464);
}

// Ten pixels at four levels; every step's result worked out by hand below.
const std::vector<uint16_t> kFewValues = {100, 100, 200, 200, 200, 300, 300, 300, 300, 400};

agc_param few_value_param()
{
    agc_param p{};
    p.upper_discard_prop = 0.1f; // bright cut 1: the limit lies below the first bin past 9 pixels
    p.lower_discard_prop = 0.1f; // dark cut 1
    p.upper_clip_prop = 0.3f;    // a bin counts at most 3
    p.lower_clip_prop = 0.1f;    // and at least 1
    p.range_gain = 10;           // (399 - 100 + 1) x 10 = 3000
    p.max_range_prop = 0.5f;     // 8191.5: no cap
    p.base_prop = 0.5f;          // (16383 - 3000) x 0.5 = 6691
    return p;
}

TEST_F(Ruzuzaradavu, AgcStepsOnAFewValueFrame)
{
    agc_param p = few_value_param();
    std::vector<uint32_t> hist(kY14Bins), acc(kY14Bins), map(kY14Bins);
    ASSERT_EQ(get_histogram(kFewValues.data(), 10, hist.data()), 0);
    agc_limit limit{};
    ASSERT_EQ(get_limit(hist.data(), 10, p, &limit), 0);
    EXPECT_EQ(limit.low, 100);
    EXPECT_EQ(limit.high, 399);

    ASSERT_EQ(get_limited_acc_histogram(hist.data(), 10, p, limit, acc.data()), 0);
    struct acc_case {
        int bin;
        uint32_t sum;
    };
    // 100: 2; 101-199: 1 each (lower clip); 200: 3; 300: 4 clipped to 3; the rest 1 each.
    const acc_case kAcc[] = {{0, 0}, {99, 0}, {100, 2}, {150, 52}, {199, 101}, {200, 104}, {299, 203},
                             {300, 206}, {350, 256}, {398, 304}, {399, 304}, {16383, 304}};
    for (const auto &c : kAcc)
        EXPECT_EQ(acc[c.bin], c.sum) << "bin " << c.bin;

    ASSERT_EQ(get_map(acc.data(), p, limit, map.data()), 0);
    // base 6691 + acc x 3000 / 304
    const acc_case kMap[] = {{0, 6691}, {100, 6710}, {150, 7204}, {200, 7717}, {300, 8723}, {350, 9217}, {400, 9691}, {16383, 9691}};
    for (const auto &c : kMap)
        EXPECT_EQ(map[c.bin], c.sum) << "bin " << c.bin;

    std::vector<uint16_t> out(10);
    ASSERT_EQ(y14_image_auto_gain_control(kFewValues.data(), 10, p, out.data()), 0);
    EXPECT_EQ(out, (std::vector<uint16_t>{6710, 6710, 7717, 7717, 7717, 8723, 8723, 8723, 8723, 9691}));
}

TEST_F(Ruzuzaradavu, AgcStretchesBetweenTheMappedStretchValues)
{
    struct stretch_case {
        const char *what;
        stretch_param stretch;
        std::vector<uint16_t> out;
    };
    const stretch_case kCases[] = {
        // 150 and 350 map to 7204 and 9217: (v - 7204) x 16383 / 2013.
        {"inside the limits", {1, 150, 350}, {0, 0, 4175, 4175, 4175, 12362, 12362, 12362, 12362, 16383}},
        // At or above the high limit: 398 and 399, mapped to 9691 both: all below is 0.
        {"above the limits", {1, 500, 600}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Y16 stretch values: 65535 looks up the map's last entry, 9691.
        {"a Y16 high value", {1, 50, 65535}, {103, 103, 5602, 5602, 5602, 11096, 11096, 11096, 11096, 16383}},
        // An invalid enable switches the stretch off for the call.
        {"enable 2", {2, 150, 350}, {6710, 6710, 7717, 7717, 7717, 8723, 8723, 8723, 8723, 9691}},
    };
    for (const auto &c : kCases) {
        agc_param p = few_value_param();
        p.stretch = c.stretch;
        std::vector<uint16_t> out(10);
        ASSERT_EQ(y14_image_auto_gain_control(kFewValues.data(), 10, p, out.data()), 0) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
    }
}

TEST_F(Ruzuzaradavu, AgcRefusals)
{
    std::vector<uint16_t> flat(64, 5000), out(64, 0xeeee);
    agc_param p = few_value_param();
    int rc = 0;
    std::string text = printed([&] { rc = y14_image_auto_gain_control(flat.data(), 64, p, out.data()); });
    EXPECT_EQ(rc, -4);
    EXPECT_TRUE(logged(text, "y14_image_auto_gain_control", "error source image")) << text;
    EXPECT_EQ(out, std::vector<uint16_t>(64, 0xeeee));

    p.stretch = {1, 300, 200};
    text = printed([&] { rc = y14_image_auto_gain_control(kFewValues.data(), 10, p, out.data()); });
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(logged(text, "y14_image_auto_gain_control", "lower_limit > upper_limit")) << text;

    text = printed([&] { rc = y14_image_auto_gain_control(nullptr, 10, few_value_param(), out.data()); });
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(logged(text, "y14_image_auto_gain_control", "data is NULL")) << text;
}

TEST_F(Ruzuzaradavu, AgcWithNothingAccumulatedGivesTheBaseLevel)
{
    // Every pixel saturated: nothing is counted, the limits meet at 0 and the map stays empty.
    std::vector<uint16_t> saturated(32, 16383), out(32, 0xeeee);
    agc_param p = few_value_param();
    p.upper_discard_prop = p.lower_discard_prop = 0.0f;
    std::vector<uint32_t> acc(kY14Bins, 0), map(kY14Bins, 0xdeadbeef);
    ASSERT_EQ(get_map(acc.data(), p, agc_limit{0, 0}, map.data()), 0);
    EXPECT_EQ(map, std::vector<uint32_t>(kY14Bins, 0xdeadbeef)); // not written
    ASSERT_EQ(y14_image_auto_gain_control(saturated.data(), 32, p, out.data()), 0);
    EXPECT_EQ(out, std::vector<uint16_t>(32, 8186)); // range 1 x 10, base (16383 - 10) / 2
}

TEST_F(Ruzuzaradavu, AgcOfY16ValuesStaysInsideItsMap)
{
    // Values above 16383 take the map's last entry, as 16383 itself does. Saturated pixels are
    // not counted, so the bright cut grows to 4 of 13 to keep the limits of the ten others.
    std::vector<uint16_t> in = kFewValues;
    in.insert(in.end(), {16383, 40000, 65535});
    agc_param p = few_value_param();
    p.upper_discard_prop = 0.35f;
    std::vector<uint16_t> out(in.size());
    ASSERT_EQ(y14_image_auto_gain_control(in.data(), static_cast<int>(in.size()), p, out.data()), 0);
    EXPECT_EQ(out, (std::vector<uint16_t>{6710, 6710, 7717, 7717, 7717, 8723, 8723, 8723, 8723, 9691, 9691, 9691, 9691}));
}

TEST_F(Ruzuzaradavu, AgcKeepsTheOrderOfValues)
{
    agc_param p{0.01f, 0.01f, 0.02f, 0.0001f, 4, 0.8f, 0.1f, {0, 0, 0}};
    int n = 256 * 192;
    auto in = random_values<uint16_t>(n, 12000, 3);
    std::vector<uint16_t> out(n);
    ASSERT_EQ(y14_image_auto_gain_control(in.data(), n, p, out.data()), 0);
    std::vector<std::pair<uint16_t, uint16_t>> pairs(n);
    for (int i = 0; i < n; i++)
        pairs[i] = {in[i], out[i]};
    std::sort(pairs.begin(), pairs.end());
    for (int i = 1; i < n; i++)
        ASSERT_LE(pairs[i - 1].second, pairs[i].second) << pairs[i - 1].first << " and " << pairs[i].first;
    EXPECT_GT(pairs.back().second - pairs.front().second, 10000); // a full frame gets most of the scale
}

TEST_F(Ruzuzaradavu, StretchOfOneValue)
{
    struct stretch_case {
        stretch_param p;
        uint16_t value, want;
        int check;
        const char *message;
    };
    const stretch_case kCases[] = {
        {{1, 100, 100}, 100, 0, 0, nullptr},
        {{1, 100, 100}, 101, 16383, 0, nullptr},
        {{1, 100, 100}, 99, 0, 0, nullptr},
        {{1, 100, 200}, 150, 8191, 0, nullptr},
        {{1, 200, 100}, 150, 150, -1, "debug [ruzuzaradavu.cpp:"},
        {{0, 100, 200}, 150, 150, -1, "debug [ruzuzaradavu.cpp:"},
        {{2, 100, 200}, 150, 150, -1, "error [ruzuzaradavu.cpp:"},
    };
    mzprocess_log_level_set(0);
    for (const auto &c : kCases) {
        EXPECT_EQ(stretch_frame(c.value, c.p), c.want);
        std::string text = printed([&] { EXPECT_EQ(check_stretch_param(c.p), c.check); });
        if (c.message)
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        else
            EXPECT_EQ(text, "");
    }
    EXPECT_TRUE(logged(printed([] { check_stretch_param({2, 0, 0}); }), "check_stretch_param",
                       R"(error parameter:stretch_param\.enable)"));
    EXPECT_TRUE(logged(printed([] { check_stretch_param({1, 2, 1}); }), "check_stretch_param", "error parameter:low>high",
                       "debug"));
}

// ---- blur, detail and detail enhancement ----

TEST_F(Ruzuzaradavu, BlurKernels)
{
    float k3[9];
    ASSERT_EQ(get_gauss_kernel(k3, 3, 0.7f), 0);
    const int kFixed[9] = {13, 36, 13, 36, 60, 36, 13, 36, 13};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(k3[i], kFixed[i] / 256.0f);

#ifdef VR_HAVE_OPENCV
    // From sigma: the normalised Gaussian, as OpenCV builds it.
    for (float sigma : {0.8f, 1.0f, 2.5f}) {
        float k5[25];
        ASSERT_EQ(get_gauss_kernel(k5, 5, sigma), 0);
        cv::Mat g = cv::getGaussianKernel(5, sigma, CV_64F);
        for (int i = 0; i < 25; i++)
            EXPECT_NEAR(k5[i], g.at<double>(i / 5) * g.at<double>(i % 5), 1e-6) << sigma;
    }
#endif

    float k[25];
    EXPECT_EQ(get_gauss_kernel(k, 5, 0.0f), -1);
    EXPECT_EQ(get_gauss_kernel(k, 0, 1.0f), -1);
    EXPECT_EQ(get_gauss_kernel(nullptr, 5, 1.0f), -1);
    uint16_t in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    EXPECT_EQ(printed([&] { EXPECT_EQ(gaussian_filter(in, resolution_make(2, 2), 3, out, 0.0f), -1); }), "");
    EXPECT_EQ(printed([&] { EXPECT_EQ(gaussian_filter(in, resolution_make(2, 2), 3, out, -1.0f), -1); }), "");
    EXPECT_TRUE(logged(printed([&] { gaussian_filter(in, resolution_make(2, 2), 0, out, 1.0f); }), "gaussian_filter",
                       "get gauss kernel failed"));
    EXPECT_TRUE(logged(printed([&] { gaussian_filter(nullptr, resolution_make(2, 2), 3, out, 1.0f); }), "gaussian_filter",
                       "data is NULL"));
    EXPECT_EQ((std::vector<uint16_t>(out, out + 4)), (std::vector<uint16_t>{9, 9, 9, 9}));
}

#ifdef VR_HAVE_OPENCV
// The fixed kernel's sums are exact in single precision, so OpenCV's filter2D truncates to
// the same values inside the frame.
TEST_F(Ruzuzaradavu, FixedBlurEqualsOpenCvFilterInside)
{
    cv::Mat kernel = (cv::Mat_<float>(3, 3) << 13, 36, 13, 36, 60, 36, 13, 36, 13) / 256.0f;
    for (auto d : kFrameSizes) {
        int n = d.w * d.h;
        auto in = random_values<uint16_t>(n, 65535, 9);
        std::vector<uint16_t> out(n);
        ASSERT_EQ(gaussian_filter(in.data(), resolution_make(d.w, d.h), 3, out.data(), 1.0f), 0);
        cv::Mat ref;
        cv::filter2D(mat_of(in, d.w, d.h, CV_16UC1), ref, CV_32F, kernel);
        for (int r = 1; r + 1 < d.h; r++)
            for (int c = 1; c + 1 < d.w; c++)
                ASSERT_EQ(out[r * d.w + c], static_cast<uint16_t>(ref.at<float>(r, c))) << r << "," << c;
    }
}
#endif

TEST_F(Ruzuzaradavu, BlurBordersTakeTheCentreValueForOutsidePositions)
{
    std::vector<uint16_t> in = {100, 200, 300, 400, 500, 600, 700, 800, 900}, out(9);
    ASSERT_EQ(gaussian_filter(in.data(), resolution_make(3, 3), 3, out.data(), 1.0f), 0);
    struct border_case {
        int index;
        uint16_t want;
    };
    // Corner 0: 62 x 100 above, 36x100 + 60x100 + 36x200, 13x100 + 36x400 + 13x500 = 45200 / 256.
    // Edge 1: 62 x 200 above, 36x100 + 60x200 + 36x300, 13x400 + 36x500 + 13x600 = 69800 / 256.
    const border_case kCases[] = {{0, 176}, {1, 272}, {4, 500}, {8, 823}};
    for (const auto &c : kCases)
        EXPECT_EQ(out[c.index], c.want) << c.index;

    // Larger kernels: a flat frame stays flat everywhere, borders included.
    std::vector<uint16_t> flat(35, 1234), blurred(35);
    for (int n : {1, 5, 7, 9}) {
        ASSERT_EQ(gaussian_filter(flat.data(), resolution_make(7, 5), n, blurred.data(), 1.5f), 0);
        for (uint16_t v : blurred)
            EXPECT_NEAR(v, 1234, 1) << n;
    }
}

#ifdef VR_HAVE_OPENCV
// Other kernel sizes sum in another order than OpenCV: at most one apart after truncation.
TEST_F(Ruzuzaradavu, SigmaBlurBesideOpenCvFilterInside)
{
    for (auto d : kFrameSizes) {
        int n = d.w * d.h;
        auto in = random_values<uint16_t>(n, 16383, 11);
        std::vector<uint16_t> out(n);
        float k[25];
        ASSERT_EQ(get_gauss_kernel(k, 5, 1.2f), 0);
        ASSERT_EQ(gaussian_filter(in.data(), resolution_make(d.w, d.h), 5, out.data(), 1.2f), 0);
        cv::Mat ref;
        cv::filter2D(mat_of(in, d.w, d.h, CV_16UC1), ref, CV_32F, cv::Mat(5, 5, CV_32F, k));
        for (int r = 2; r + 2 < d.h; r++)
            for (int c = 2; c + 2 < d.w; c++)
                ASSERT_NEAR(out[r * d.w + c], std::floor(ref.at<float>(r, c)), 1) << r << "," << c;
    }
}
#endif

TEST_F(Ruzuzaradavu, NeighbourhoodArrays)
{
    std::vector<uint16_t> in = {100, 200, 300, 400, 500, 600, 700, 800, 900};
    uint32_t res = resolution_make(3, 3);
    std::vector<uint16_t> out(25, 0xeeee);
    ASSERT_EQ(isp_pixel_square_array_get(in.data(), res, 0, 0, 3, out.data()), 0);
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + 9),
              (std::vector<uint16_t>{100, 100, 100, 100, 100, 200, 100, 400, 500}));
    ASSERT_EQ(isp_pixel_square_array_get(in.data(), res, 1, 2, 5, out.data()), 0);
    EXPECT_EQ(out, (std::vector<uint16_t>{600, 600, 600, 600, 600, //
                                          100, 200, 300, 600, 600, //
                                          400, 500, 600, 600, 600, //
                                          700, 800, 900, 600, 600, //
                                          600, 600, 600, 600, 600}));
    for (const std::pair<int, int> &at : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 3}, {100000, 5}}) {
        std::vector<uint16_t> untouched(9, 0xeeee);
        int rc = 0;
        std::string text =
            printed([&] { rc = isp_pixel_square_array_get(in.data(), res, at.first, at.second, 3, untouched.data()); });
        EXPECT_EQ(rc, -1);
        EXPECT_NE(text.find("/isp_pixel_square_array_get] "), std::string::npos) << text;
        EXPECT_EQ(untouched, std::vector<uint16_t>(9, 0xeeee));
    }
    EXPECT_TRUE(logged(printed([&] { isp_pixel_square_array_get(nullptr, res, 0, 0, 3, out.data()); }),
                       "isp_pixel_square_array_get", "data is NULL"));
}

TEST_F(Ruzuzaradavu, DetailIsInputMinusTheFixedBlur)
{
    int w = 255, h = 191, n = w * h;
    auto in = random_values<uint16_t>(n, 16383, 5);
    std::vector<uint16_t> blurred(n);
    std::vector<int16_t> detail(n);
    ASSERT_EQ(gaussian_filter(in.data(), resolution_make(w, h), 3, blurred.data(), 1.0f), 0);
    ASSERT_EQ(y14_image_extract_detail(in.data(), resolution_make(w, h), detail.data()), 0);
    for (int i = 0; i < n; i++)
        ASSERT_EQ(detail[i], static_cast<int16_t>(in[i] - blurred[i])) << i;
    std::string text = printed([&] { EXPECT_EQ(y14_image_extract_detail(nullptr, resolution_make(w, h), detail.data()), -1); });
    EXPECT_NE(text.find("/y14_image_extract_detail] "), std::string::npos) << text;
}

TEST_F(Ruzuzaradavu, DdeCoefficientAtItsThresholds)
{
    const dde_param p{1.0f, 2.0f, 0.5f, 10, 20, 30, 40};
    struct coefficient_case {
        int16_t detail;
        float want;
    };
    const coefficient_case kCases[] = {
        {0, 1.0f},   {10, 1.0f},  {15, 1.5f},   {-15, 1.5f}, {20, 2.0f},     {-20, 2.0f},
        {25, 2.0f},  {30, 2.0f},  {35, 1.25f},  {40, 0.5f},  {41, 0.5f},     {-32768, 0.5f},
    };
    for (const auto &c : kCases) {
        float k = -99.0f;
        ASSERT_EQ(dde_coefficient_calculate(c.detail, p, &k), 0);
        EXPECT_EQ(k, c.want) << c.detail; // exact: at t1 the blend gives k1 itself
    }
    // At t1 with a gain that has no short binary form.
    float k = 0.0f;
    ASSERT_EQ(dde_coefficient_calculate(20, dde_param{1.0f, 0.1f, 0.5f, 10, 20, 30, 40}, &k), 0);
    EXPECT_EQ(k, 0.1f);
    // Equal thresholds: no blend between them, no division by zero.
    ASSERT_EQ(dde_coefficient_calculate(10, dde_param{1.0f, 2.0f, 3.0f, 10, 10, 20, 20}, &k), 0);
    EXPECT_EQ(k, 1.0f);
    ASSERT_EQ(dde_coefficient_calculate(20, dde_param{1.0f, 2.0f, 3.0f, 10, 10, 20, 20}, &k), 0);
    EXPECT_EQ(k, 2.0f);
    EXPECT_TRUE(logged(printed([&] { EXPECT_EQ(dde_coefficient_calculate(1, p, nullptr), -1); }),
                       "dde_coefficient_calculate", "data is NULL"));
}

TEST_F(Ruzuzaradavu, DetailEnhancementTruncatesAndClamps)
{
    const dde_param p{1.5f, 1.5f, 1.5f, 100, 200, 300, 400};
    struct enhance_case {
        uint16_t base;
        int16_t detail;
        uint16_t want;
    };
    const enhance_case kCases[] = {
        {100, 3, 104},     {100, -3, 95},  {16000, 1000, 16383}, {10, -100, 0},
        {0, 0, 0},         {16383, 0, 16383}, {5, -3, 0},        {1, -1, 0}, // -0.5 truncates to 0
    };
    std::vector<uint16_t> base, out(std::size(kCases), 0xeeee);
    std::vector<int16_t> detail;
    for (const auto &c : kCases) {
        base.push_back(c.base);
        detail.push_back(c.detail);
    }
    ASSERT_EQ(y14_image_digital_detail_enhance(base.data(), detail.data(), resolution_make(std::size(kCases), 1), p,
                                               out.data()),
              0);
    for (size_t i = 0; i < std::size(kCases); i++)
        EXPECT_EQ(out[i], kCases[i].want) << kCases[i].base << " + " << kCases[i].detail;
    EXPECT_TRUE(logged(printed([&] { y14_image_digital_detail_enhance(nullptr, detail.data(), resolution_make(1, 1), p, out.data()); }),
                       "y14_image_digital_detail_enhance", "data is NULL"));
}

TEST_F(Ruzuzaradavu, EnhancementIsDetailThenAgcThenDde)
{
    int w = 64, h = 48, n = w * h;
    auto in = random_values<uint16_t>(n, 9000, 21);
    agc_param agc{0.01f, 0.01f, 0.05f, 0.0f, 3, 0.9f, 0.2f, {0, 0, 0}};
    dde_param dde{2.0f, 1.5f, 1.0f, 20, 100, 400, 800};
    std::vector<uint16_t> gained(n), want(n), out(n);
    std::vector<int16_t> detail(n);
    uint32_t res = resolution_make(w, h);
    ASSERT_EQ(y14_image_extract_detail(in.data(), res, detail.data()), 0);
    ASSERT_EQ(y14_image_auto_gain_control(in.data(), n, agc, gained.data()), 0);
    ASSERT_EQ(y14_image_digital_detail_enhance(gained.data(), detail.data(), res, dde, want.data()), 0);
    ASSERT_EQ(y14_image_enhance(in.data(), res, agc, dde, out.data()), 0);
    EXPECT_EQ(out, want);

    // A failing stage names itself after its own message.
    std::vector<uint16_t> flat(n, 4000);
    int rc = 0;
    std::string text = printed([&] { rc = y14_image_enhance(flat.data(), res, agc, dde, out.data()); });
    EXPECT_EQ(rc, -4);
    EXPECT_NE(text.find("/y14_image_auto_gain_control] error source image\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/y14_image_enhance] y14 image auto gain control failed\n"), std::string::npos) << text;
    EXPECT_TRUE(logged(printed([&] { y14_image_enhance(nullptr, res, agc, dde, out.data()); }), "y14_image_enhance",
                       "data is NULL"));
}

// ---- noise reduction ----

TEST_F(Ruzuzaradavu, NoiseReductionOfOnePixel)
{
    // 5 x 5 at 100; three neighbours of the corner 8 higher.
    std::vector<uint16_t> in(25, 100);
    in[1] = 108;  // (0, 1): one step straight, weight 3
    in[5] = 108;  // (1, 0): weight 3
    in[6] = 108;  // (1, 1): diagonal, weight 2
    uint32_t res = resolution_make(5, 5);
    // Corner: 9 positions inside, weights 12+3+5+3+2+4+5+4+3 = 41, products -64: 100 + 64 / 41.
    EXPECT_EQ(snr_one_pixel_process(in.data(), res, 0, 0), 101);
    // Far from the bump: a flat neighbourhood returns the centre.
    EXPECT_EQ(snr_one_pixel_process(in.data(), res, 4, 4), 100);
    std::vector<uint16_t> flat(25, 777);
    for (int r = 0; r < 5; r++)
        for (int c = 0; c < 5; c++)
            EXPECT_EQ(snr_one_pixel_process(flat.data(), res, c, r), 777);
    // Differences of 16 and more weigh nothing: an outlier keeps its value.
    std::vector<uint16_t> spike(25, 100);
    spike[12] = 5000;
    EXPECT_EQ(snr_one_pixel_process(spike.data(), res, 2, 2), 5000);
    // Positions outside the image read nothing.
    for (auto [col, row] : {std::pair{-1, 0}, {0, -1}, {5, 0}, {0, 5}, {-100000, 3}})
        EXPECT_EQ(snr_one_pixel_process(in.data(), res, col, row), 0);
    EXPECT_EQ(snr_one_pixel_process(nullptr, res, 0, 0), 0);
}

TEST_F(Ruzuzaradavu, NoiseReductionOfAFrameIsThePixelRuleEverywhere)
{
    for (auto d : kFrameSizes) {
        int n = d.w * d.h;
        auto in = random_values<uint16_t>(n, 40, 8); // small differences, so the weights matter
        std::vector<uint16_t> out(n);
        uint32_t res = resolution_make(d.w, d.h);
        ASSERT_EQ(y14_image_spatial_noise_reduction(in.data(), res, out.data()), 0);
        for (int r = 0; r < d.h; r++)
            for (int c = 0; c < d.w; c++)
                ASSERT_EQ(out[r * d.w + c], snr_one_pixel_process(in.data(), res, c, r)) << c << "," << r;
    }
    uint16_t out[1];
    EXPECT_TRUE(logged(printed([&] { y14_image_spatial_noise_reduction(nullptr, resolution_make(1, 1), out); }),
                       "y14_image_spatial_noise_reduction", "data is NULL"));
}

// Patches at the ends of the 16-bit range and in between, with small noise: results next to 0
// and 65535, differences too large to weigh at the patches' edges and sums of many weights.
TEST_F(Ruzuzaradavu, NoiseReductionNearTheEndsOfTheRangeIsThePixelRule)
{
    const int kLevels[] = {0, 6, 65535, 65529, 30000, 30020};
    for (auto d : {frame_dims{256, 192}, frame_dims{41, 9}}) {
        int n = d.w * d.h;
        auto noise = random_values<uint16_t>(n, 12, 9);
        std::vector<uint16_t> in(n), out(n);
        for (int r = 0; r < d.h; r++)
            for (int c = 0; c < d.w; c++) {
                int level = kLevels[(r / 3 + c / 7) % 6], k = r * d.w + c;
                in[k] = static_cast<uint16_t>(level >= 32768 ? level - noise[k] : level + noise[k]);
            }
        uint32_t res = resolution_make(d.w, d.h);
        ASSERT_EQ(y14_image_spatial_noise_reduction(in.data(), res, out.data()), 0);
        for (int r = 0; r < d.h; r++)
            for (int c = 0; c < d.w; c++)
                ASSERT_EQ(out[r * d.w + c], snr_one_pixel_process(in.data(), res, c, r)) << c << "," << r;
    }
}

// ---- frame statistics ----

#ifdef VR_HAVE_OPENCV
// The counts behind each result are OpenCV's countNonZero; proportions half a pixel either
// side of them decide the result.
TEST_F(Ruzuzaradavu, GainSwitchAndOverexposureCountLikeOpenCv)
{
    int w = 256, h = 192, n = w * h;
    auto in = random_values<uint16_t>(n, 16383, 31);
    cv::Mat m = mat_of(in, w, h, CV_16UC1);
    uint32_t res = resolution_make(w, h);
    struct thresholds {
        int bright, dark;
    };
    for (auto t : {thresholds{12000, 3000}, thresholds{16000, 100}, thresholds{5000, 9000}}) {
        int bright = cv::countNonZero(m >= t.bright);
        int dark = cv::countNonZero((m < t.bright) & (m <= t.dark));
        auto below = [n](int count) { return (count - 0.5f) / n; };
        auto above = [n](int count) { return (count + 0.5f) / n; };
        struct gain_case {
            float bright_prop, dark_prop;
            uint8_t want;
        };
        const gain_case kCases[] = {
            {above(bright), above(dark), 0},
            {below(bright), above(dark), 1},
            {above(bright), below(dark), 2},
            {below(bright), below(dark), 2}, // dark wins
        };
        for (const auto &c : kCases) {
            uint8_t result = 0xee;
            ASSERT_EQ(gain_switch_detect(in.data(), res, {c.bright_prop, t.bright, c.dark_prop, t.dark}, &result), 0);
            EXPECT_EQ(result, c.want) << t.bright << "/" << t.dark;
        }
        uint8_t result = 0xee;
        ASSERT_EQ(overexposure_detect(in.data(), res, t.bright, &result, below(bright)), 0);
        EXPECT_EQ(result, 1);
        ASSERT_EQ(overexposure_detect(in.data(), res, t.bright, &result, above(bright)), 0);
        EXPECT_EQ(result, 0);
    }
}
#endif

// The counts against the formulas written out, on full 16-bit values, with thresholds outside
// 0..65535 and a frame of more pixels than a 16-bit counter holds; proportions half a pixel
// either side of each count decide the result.
TEST_F(Ruzuzaradavu, GainSwitchAndOverexposureCountEveryThresholdAsTheFormulas)
{
    int w = 301, h = 251, n = w * h; // 75551 pixels, an odd count
    auto in = random_values<uint16_t>(n, 65535, 77);
    in[0] = 0;
    in[1] = 65535;
    uint32_t res = resolution_make(w, h);
    auto below = [n](int count) { return (count - 0.5f) / n; };
    auto above = [n](int count) { return (count + 0.5f) / n; };
    const int kThresholds[] = {INT32_MIN, -1, 0, 1, 3000, 9000, 40000, 65534, 65535, 65536, INT32_MAX};
    for (int bright_t : kThresholds)
        for (int dark_t : kThresholds) {
            int bright = 0, dark = 0;
            for (uint16_t v : in) {
                bright += v >= bright_t;
                dark += v < bright_t && v <= dark_t;
            }
            // Shares 0 and 1 cannot sit half a pixel beyond the count: those sides are skipped.
            struct gain_case {
                bool valid;
                float bright_prop, dark_prop;
                uint8_t want;
            };
            const gain_case kCases[] = {
                {bright < n && dark < n, above(bright), above(dark), 0},
                {bright > 0 && dark < n, below(bright), above(dark), 1},
                {bright < n && dark > 0, above(bright), below(dark), 2},
                {bright > 0 && dark > 0, below(bright), below(dark), 2},
            };
            for (const auto &c : kCases) {
                if (!c.valid)
                    continue;
                uint8_t result = 0xee;
                ASSERT_EQ(gain_switch_detect(in.data(), res, {c.bright_prop, bright_t, c.dark_prop, dark_t}, &result), 0);
                EXPECT_EQ(result, c.want) << bright_t << "/" << dark_t;
            }
            uint8_t result = 0xee;
            if (bright > 0) {
                ASSERT_EQ(overexposure_detect(in.data(), res, bright_t, &result, below(bright)), 0);
                EXPECT_EQ(result, 1) << bright_t;
            }
            if (bright < n) {
                ASSERT_EQ(overexposure_detect(in.data(), res, bright_t, &result, above(bright)), 0);
                EXPECT_EQ(result, 0) << bright_t;
            }
        }
}

TEST_F(Ruzuzaradavu, StatisticsRefuseOutOfRangeProportionsWithoutAResult)
{
    std::vector<uint16_t> in(16, 100);
    uint32_t res = resolution_make(4, 4);
    struct refusal {
        const char *what;
        std::function<int(uint8_t *)> run;
        const char *function, *text;
    };
    const refusal kRefusals[] = {
        {"bright 1.5", [&](uint8_t *r) { return gain_switch_detect(in.data(), res, {1.5f, 50, 0.5f, 10}, r); },
         "gain_switch_detect", "pixel_prop is out of range"},
        {"dark 1.5", [&](uint8_t *r) { return gain_switch_detect(in.data(), res, {0.5f, 50, 1.5f, 10}, r); },
         "gain_switch_detect", "pixel_prop is out of range"},
        {"null input", [&](uint8_t *r) { return gain_switch_detect(nullptr, res, {0.5f, 50, 0.5f, 10}, r); },
         "gain_switch_detect", "param is NULL"},
        {"null result", [&](uint8_t *) { return gain_switch_detect(in.data(), res, {0.5f, 50, 0.5f, 10}, nullptr); },
         "gain_switch_detect", "param is NULL"},
        {"above 1.5", [&](uint8_t *r) { return overexposure_detect(in.data(), res, 50, r, 1.5f); },
         "overexposure_detect", "pixel_above_prop is out of range"},
        {"overexposure null", [&](uint8_t *r) { return overexposure_detect(nullptr, res, 50, r, 0.5f); },
         "overexposure_detect", "param is NULL"},
    };
    for (const auto &r : kRefusals) {
        uint8_t result = 0xee;
        int rc = 0;
        std::string text = printed([&] { rc = r.run(&result); });
        EXPECT_EQ(rc, -1) << r.what;
        EXPECT_TRUE(logged(text, r.function, r.text)) << r.what << ": " << text;
        EXPECT_EQ(result, 0xee) << r.what;
    }
}

// ---- hostile parameters ----

// Values no caller should pass but any may: no arithmetic fault (the test build stops at the
// first), no weight that is not a number, and every Y14 output on the scale.
TEST_F(Ruzuzaradavu, HostileParametersAreRefusedOrKeptOnTheScale)
{
    constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    const float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();

    // DDE thresholds anywhere in the int range: the coefficient stays between the gains.
    const dde_param kThresholds[] = {
        {1.0f, 2.0f, 0.5f, kMin, kMax, kMax, kMax}, {1.0f, 2.0f, 0.5f, kMin, kMin, kMin, kMax},
        {1.0f, 2.0f, 0.5f, kMax, kMin, kMax, kMin}, {1.0f, 2.0f, 0.5f, kMin, kMin, kMin, kMin},
        {1.0f, 2.0f, 0.5f, -5, kMax, kMin, kMax},   {1.0f, 2.0f, 0.5f, kMin, 0, 0, kMax},
    };
    int w = 32, h = 24, n = w * h;
    auto frame = random_values<uint16_t>(n, 16383, 5);
    const agc_param agc{0.01f, 0.01f, 0.05f, 0.0f, 3, 0.9f, 0.2f, {0, 0, 0}};
    for (const auto &p : kThresholds) {
        for (int16_t d : {0, 1, -1, 100, 32767, -32768}) {
            float k = kNaN;
            ASSERT_EQ(dde_coefficient_calculate(d, p, &k), 0);
            EXPECT_TRUE(k >= 0.5f && k <= 2.0f) << d << " with t0 " << p.t0 << " t1 " << p.t1 << ": " << k;
        }
        std::vector<uint16_t> out(n, 0xeeee);
        ASSERT_EQ(y14_image_enhance(frame.data(), resolution_make(w, h), agc, p, out.data()), 0);
        EXPECT_LE(*std::max_element(out.begin(), out.end()), 16383) << "t0 " << p.t0 << " t1 " << p.t1;
    }

    // Sigmas that are no numbers are refused; one that leaves the float range when squared gives
    // the limit kernel: all the weight in the centre, or spread evenly.
    struct sigma_case {
        float sigma;
        int rc;
        float centre; // of a 5 by 5 kernel
    };
    const sigma_case kSigmas[] = {
        {kNaN, -1, 0.0f}, {kInf, -1, 0.0f}, {-kInf, -1, 0.0f}, {1e-30f, 0, 1.0f}, {-1e-30f, 0, 1.0f},
        {1e-20f, 0, 1.0f}, {1e30f, 0, 1.0f / 25}, {1e20f, 0, 1.0f / 25},
    };
    for (const auto &c : kSigmas) {
        std::vector<float> kernel(25, -1.0f);
        std::string text = printed([&] { EXPECT_EQ(get_gauss_kernel(kernel.data(), 5, c.sigma), c.rc) << c.sigma; });
        EXPECT_EQ(text, "") << c.sigma;
        if (c.rc != 0) {
            EXPECT_EQ(kernel, std::vector<float>(25, -1.0f)) << c.sigma;
            continue;
        }
        float sum = 0.0f;
        for (float v : kernel) {
            EXPECT_TRUE(std::isfinite(v) && v >= 0.0f) << c.sigma << ": " << v;
            sum += v;
        }
        EXPECT_NEAR(sum, 1.0f, 1e-5f) << c.sigma;
        EXPECT_NEAR(kernel[12], c.centre, 1e-6f) << c.sigma;
    }
    std::vector<uint16_t> blurred(n);
    EXPECT_EQ(gaussian_filter(frame.data(), resolution_make(w, h), 5, blurred.data(), kNaN), -1);

    // A pixel count below 0 is refused and leaves the limits as they were; proportions out of
    // their range are taken as the nearest share.
    std::vector<uint32_t> hist(16384, 0);
    for (int i = 0; i < 100; i++)
        hist[1000 + i * 10] = 1;
    for (int count : {-1, kMin}) {
        agc_limit limit{0xeeee, 0xdddd};
        int rc = 0;
        std::string text = printed([&] { rc = get_limit(hist.data(), count, agc, &limit); });
        EXPECT_EQ(rc, -1) << count;
        EXPECT_TRUE(logged(text, "get_limit", "pixel count out of range")) << text;
        EXPECT_EQ(limit.high, 0xeeee);
        EXPECT_EQ(limit.low, 0xdddd);
    }
    for (float prop : {kNaN, 1e30f, -1e30f, kInf, 2.0f}) {
        agc_param p = agc;
        p.upper_discard_prop = p.lower_discard_prop = prop;
        agc_limit limit{};
        ASSERT_EQ(get_limit(hist.data(), 100, p, &limit), 0) << prop;
        EXPECT_LE(limit.high, 16383) << prop;
        EXPECT_LE(limit.low, 16383) << prop;
    }

    // Maps from proportions and gains far outside their ranges, for a real accumulation and for
    // one that falls back: every entry on the scale.
    std::vector<uint32_t> acc(16384);
    for (int i = 0; i < 16384; i++)
        acc[i] = static_cast<uint32_t>(std::min(i, 9000)) * 3;
    std::vector<uint32_t> jagged = acc;
    jagged[500] = 0xffffffffu;
    struct map_case {
        float max_range, base;
        int32_t gain;
        agc_limit limit;
    };
    const map_case kMaps[] = {
        {1e30f, 0.5f, 3, {12000, 2000}},    {kNaN, 0.5f, 3, {12000, 2000}},  {0.9f, 1e30f, 3, {12000, 2000}},
        {0.9f, kNaN, 3, {12000, 2000}},     {0.9f, -1e30f, 3, {12000, 2000}}, {kInf, kInf, kMax, {16383, 0}},
        {-kInf, -kInf, kMin, {16383, 0}},   {1e30f, 1e30f, kMax, {0, 16383}}, {1e30f, 1e30f, kMin, {0, 16383}},
        {2.0f, 2.0f, 2, {16383, 0}},
    };
    for (const auto &c : kMaps) {
        agc_param p = agc;
        p.max_range_prop = c.max_range;
        p.base_prop = c.base;
        p.range_gain = c.gain;
        for (const auto *a : {&acc, &jagged}) {
            std::vector<uint32_t> map(16384, 0xeeeeeeeeu);
            ASSERT_EQ(get_map(a->data(), p, c.limit, map.data()), 0);
            EXPECT_LE(*std::max_element(map.begin(), map.end()), 16383u)
                << "range " << c.max_range << " base " << c.base << " gain " << c.gain;
        }
        std::vector<uint16_t> out(n, 0xeeee);
        ASSERT_EQ(y14_image_enhance(frame.data(), resolution_make(w, h), p, kThresholds[0], out.data()), 0);
        EXPECT_LE(*std::max_element(out.begin(), out.end()), 16383);
    }
}

// The blur, the detail and the pseudo-colour keep the bytes they gave when their outputs were
// checked above: a hash of each output on seeded random frames (14-bit values and the full
// 16-bit range) at the sizes of the comparisons and the 640 x 512 frame, every colour mode.
uint64_t bytes_hash(const void *p, size_t n, uint64_t h = 1469598103934665603ull)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

TEST_F(Ruzuzaradavu, BlurDetailAndPseudoColourGiveTheSameBytesAsBefore)
{
    uint64_t blur = 1469598103934665603ull, detail = blur, colour = blur;
    std::vector<frame_dims> sizes(std::begin(kFrameSizes), std::end(kFrameSizes));
    sizes.push_back({640, 512});
    uint32_t seed = 7;
    for (const frame_dims &d : sizes) {
        for (uint32_t max : {16383u, 65535u}) {
            size_t n = static_cast<size_t>(d.w) * d.h;
            auto in = random_values<uint16_t>(n, max, seed++);
            uint32_t res = resolution_make(d.w, d.h);
            std::vector<uint16_t> out(n);
            ASSERT_EQ(gaussian_filter(in.data(), res, 3, out.data(), 1.0f), 0);
            blur = bytes_hash(out.data(), n * 2, blur);
            std::vector<int16_t> det(n);
            ASSERT_EQ(y14_image_extract_detail(in.data(), res, det.data()), 0);
            detail = bytes_hash(det.data(), n * 2, detail);
            for (int mode = 0; mode < 16; mode++) {
                std::vector<uint8_t> yuyv(2 * n + 4, 0xA5);
                if (y14_map_to_yuyv_pseudocolor(in.data(), static_cast<int>(n), mode, yuyv.data()) == 0)
                    colour = bytes_hash(yuyv.data(), yuyv.size(), colour);
            }
        }
    }
    EXPECT_EQ(blur, 0x46502791299cfe35u) << std::hex << blur;
    EXPECT_EQ(detail, 0x09c6af838147557au) << std::hex << detail;
    EXPECT_EQ(colour, 0x1f7e9f7cf167cc87u) << std::hex << colour;
}

// The kernels other than the fixed one sum their products in single precision in one order:
// every size and sigma keeps the bytes it gave before, the borders included.
TEST_F(Ruzuzaradavu, SigmaBlurGivesTheSameBytesAsBefore)
{
    uint64_t blur = 1469598103934665603ull;
    std::vector<frame_dims> sizes(std::begin(kFrameSizes), std::end(kFrameSizes));
    sizes.insert(sizes.end(), {{640, 512}, {9, 9}, {12, 4}, {37, 6}});
    struct kernel_case {
        int n;
        float sigma;
    };
    const kernel_case kKernels[] = {{1, 1.0f}, {2, 0.8f}, {4, 1.0f}, {5, 1.0f}, {5, 1.2f}, {5, 30.0f}, {7, 1.5f}};
    uint32_t seed = 17;
    for (const frame_dims &d : sizes)
        for (uint32_t max : {16383u, 65535u}) {
            size_t n = static_cast<size_t>(d.w) * d.h;
            auto in = random_values<uint16_t>(n, max, seed++);
            for (const kernel_case &k : kKernels) {
                std::vector<uint16_t> out(n);
                ASSERT_EQ(gaussian_filter(in.data(), resolution_make(d.w, d.h), k.n, out.data(), k.sigma), 0);
                blur = bytes_hash(out.data(), n * 2, blur);
            }
        }
    EXPECT_EQ(blur, 0xf6eb9d327e19b157u) << std::hex << blur;
}

} // namespace
