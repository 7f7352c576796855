// Measuring points, lines and rectangles on a temperature frame; the library's log and banner.
#include <climits>
#include <regex>

#include "dz_fixture.h"

namespace {

uint16_t pattern(int x, int y)
{
    return static_cast<uint16_t>(1000 + (x * 37 + y * 101) % 500);
}

bool same_stats(const temp_rect_result &a, const temp_rect_result &b)
{
    return a.max == b.max && a.min == b.min && a.avg == b.avg && a.max_x == b.max_x &&
           a.max_y == b.max_y && a.min_x == b.min_x && a.min_y == b.min_y;
}

TEST(TempLog, BannerAndLevels)
{
    EXPECT_STREQ(mztemp_version_get(), "dudizodiv 0.13.4 alpha");

    frame f(8, 8, pattern);
    struct level_case {
        int level;
        bool debug;
        bool error;
    };
    for (const level_case &c : {level_case{0, true, true}, level_case{1, false, true},
                                level_case{2, false, false}, level_case{-1, false, false}}) {
        SCOPED_TRACE(c.level);
        log_capture cap(c.level);
        temp_rect_result r{};
        EXPECT_EQ(get_line_temp(f.data(), f.size(), {1, 2, 6, 2}, &r), 0);
        EXPECT_EQ(get_line_temp(f.data(), f.size(), {5, 5, 5, 5}, &r), -1);
        const std::string log = cap.take();
        EXPECT_EQ(has_line(log, "debug", "dudizodiv.cpp", "this is horizontal line temperture"), c.debug);
        EXPECT_EQ(has_error(log, "dudizodiv.cpp", "this is point temperture"), c.error);
        EXPECT_EQ(log.empty(), !c.debug && !c.error);
    }

    // The whole line, function name and line number included.
    log_capture cap(1);
    uint16_t v = 0;
    EXPECT_EQ(get_point_temp(f.data(), f.size(), 8, 0, &v), -1);
    EXPECT_TRUE(std::regex_match(cap.take(),
                                 std::regex(R"(dudizodiv error \[dudizodiv\.cpp:\d+/get_point_temp\] the point is invalid\n)")));
}

TEST(TempMeasure, TrimmedMean)
{
    struct mean_case {
        std::vector<uint16_t> values;
        int ret;
        uint16_t mean;
    };
    const mean_case cases[] = {
        {{1, 2, 3, 100, 0}, 0, 2},
        {{7, 7, 7}, 0, 7},
        {{0, 1, 2, 100}, 0, 2}, // 1.5 rounds up
        {{0, 1, 1, 100}, 0, 1},
        {{5, 9}, -1, 0},
        {{}, -1, 0},
    };
    for (const mean_case &c : cases) {
        uint16_t out = 0;
        EXPECT_EQ(get_array_average_value(c.values.data(), static_cast<int>(c.values.size()), &out), c.ret);
        EXPECT_EQ(out, c.mean);
    }
    // A sum past 32 bits still gives the mean.
    std::vector<uint16_t> big(70000, 65535);
    uint16_t out = 0;
    EXPECT_EQ(get_array_average_value(big.data(), static_cast<int>(big.size()), &out), 0);
    EXPECT_EQ(out, 65535);

    log_capture cap(1);
    EXPECT_EQ(get_array_average_value(big.data(), 2, &out), -1);
    EXPECT_EQ(get_array_average_value(nullptr, 5, &out), -1);
    const std::string log = cap.take();
    EXPECT_TRUE(has_error(log, "dudizodiv.cpp", "num is invalid"));
    EXPECT_TRUE(has_error(log, "dudizodiv.cpp", "data is NULL"));
}

TEST(TempMeasure, PointAtCornerTakesCentreForOutsideNeighbours)
{
    frame f(4, 3, [](int, int) { return uint16_t{9000}; });
    f.at(0, 0) = 10;
    f.at(1, 0) = 20;
    f.at(0, 1) = 30;
    f.at(1, 1) = 40;
    // Six times 10, then 20, 30, 40: without one 10 and the 40, (50 + 50 + 3) / 7.
    uint16_t v = 0;
    EXPECT_EQ(get_point_temp(f.data(), f.size(), 0, 0, &v), 0);
    EXPECT_EQ(v, 14);

    // One hot pixel cannot decide a point.
    frame g(5, 5, [](int, int) { return uint16_t{500}; });
    g.at(2, 2) = 60000;
    EXPECT_EQ(get_point_temp(g.data(), g.size(), 2, 2, &v), 0);
    EXPECT_EQ(v, 500);

    log_capture cap(1);
    for (auto [x, y] : {std::pair{4, 0}, std::pair{0, 3}, std::pair{-1, 1}}) {
        v = 77;
        EXPECT_EQ(get_point_temp(f.data(), f.size(), x, y, &v), -1);
        EXPECT_EQ(v, 77);
    }
    EXPECT_EQ(get_point_temp(nullptr, f.size(), 0, 0, &v), -1);
    const std::string log = cap.take();
    EXPECT_TRUE(has_error(log, "dudizodiv.cpp", "the point is invalid"));
    EXPECT_TRUE(has_error(log, "dudizodiv.cpp", "data is NULL"));
}

TEST(TempMeasure, LineDispatch)
{
    frame f(16, 12, pattern);
    struct dispatch_case {
        temp_line line;
        int ret;
        const char *kind;
        const char *text;
    };
    const dispatch_case cases[] = {
        {{5, 5, 5, 5}, -1, "error", "this is point temperture"},
        {{0, 3, 16, 3}, -1, "error", "line parameter is not valid"},
        {{0, -1, 4, 2}, -1, "error", "line parameter is not valid"},
        {{3, 0, 3, 12}, -1, "error", "line parameter is not valid"},
        {{2, 4, 9, 4}, 0, "debug", "this is horizontal line temperture"},
        {{6, 11, 6, 0}, 0, "debug", "this is vertical line temperture"},
        {{0, 0, 3, 9}, 0, "debug", "this is slope line temperture"},
    };
    for (const dispatch_case &c : cases) {
        SCOPED_TRACE(c.text);
        log_capture cap(0);
        temp_rect_result r{};
        EXPECT_EQ(get_line_temp(f.data(), f.size(), c.line, &r), c.ret);
        EXPECT_TRUE(has_line(cap.take(), c.kind, "dudizodiv.cpp", c.text));
    }
}

TEST(TempMeasure, EqualLineKeepsLastSample)
{
    frame f(12, 6, [](int, int) { return uint16_t{700}; });
    temp_rect_result r{};
    ASSERT_EQ(get_line_temp(f.data(), f.size(), {2, 3, 9, 3}, &r), 0);
    EXPECT_EQ(r.max, 700);
    EXPECT_EQ(r.min, 700);
    EXPECT_EQ(r.avg, 700);
    EXPECT_EQ(std::pair(r.max_x, r.max_y), std::pair(9, 3));
    EXPECT_EQ(std::pair(r.min_x, r.min_y), std::pair(9, 3));
    ASSERT_EQ(get_line_temp(f.data(), f.size(), {4, 5, 4, 0}, &r), 0);
    EXPECT_EQ(std::pair(r.max_x, r.max_y), std::pair(4, 5));
}

TEST(TempMeasure, LinesGivenEitherWayAgree)
{
    frame f(40, 30, pattern);
    const temp_line lines[] = {{3, 7, 31, 7}, {12, 2, 12, 27}, {0, 0, 3, 9}, {5, 20, 35, 4}, {2, 1, 30, 29}};
    for (const temp_line &l : lines) {
        temp_rect_result forward{};
        temp_rect_result backward{};
        ASSERT_EQ(get_line_temp(f.data(), f.size(), l, &forward), 0);
        ASSERT_EQ(get_line_temp(f.data(), f.size(), {l.x2, l.y2, l.x1, l.y1}, &backward), 0);
        EXPECT_TRUE(same_stats(forward, backward)) << l.x1 << "," << l.y1 << " " << l.x2 << "," << l.y2;
    }
}

TEST(TempMeasure, SlopedLinePoints)
{
    struct points_case {
        int x0, y0;
        float k;
        std::vector<line_point> want;
    };
    const points_case cases[] = {
        // (0, 0)-(3, 9): ten points, x = round(y / 3)
        {0, 0, 3.0f, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}, {2, 7}, {3, 8}, {3, 9}}},
        // (0, 9)-(3, 0): rows run downwards
        {0, 9, -3.0f, {{0, 9}, {0, 8}, {1, 7}, {1, 6}, {1, 5}, {2, 4}, {2, 3}, {2, 2}, {3, 1}, {3, 0}}},
        // shallow lines round half up, also when falling
        {0, 0, 0.5f, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {0, 2, -0.5f, {{0, 2}, {1, 2}, {2, 1}, {3, 1}, {4, 0}}},
    };
    for (const points_case &c : cases) {
        std::vector<line_point> got(c.want.size());
        ASSERT_EQ(get_point_set(c.x0, c.y0, static_cast<uint16_t>(got.size()), got.data(), c.k), 0);
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(std::pair(got[i].x, got[i].y), std::pair(c.want[i].x, c.want[i].y)) << "k " << c.k << " i " << i;
    }

    // Near the ends the neighbours along the line take the centre value: a rising ramp gives
    // its end values as minimum and maximum, at the end points.
    frame f(4, 10, [](int, int y) { return static_cast<uint16_t>(1000 + 10 * y); });
    temp_rect_result r{};
    ASSERT_EQ(get_slope_line_temp(f.data(), f.size(), 0, 0, 3, 9, &r), 0);
    EXPECT_EQ(r.min, 1000);
    EXPECT_EQ(std::pair(r.min_x, r.min_y), std::pair(0, 0));
    EXPECT_EQ(r.max, 1090);
    EXPECT_EQ(std::pair(r.max_x, r.max_y), std::pair(3, 9));

    log_capture cap(1);
    EXPECT_EQ(get_slope_line_temp(f.data(), f.size(), 1, 1, 1, 5, &r), -1);
    EXPECT_EQ(get_point_set(0, 0, 3, nullptr, 1.0f), -1);
    const std::string log = cap.take();
    EXPECT_TRUE(has_error(log, "dudizodiv.cpp", "line parameter is invalid"));
    EXPECT_TRUE(has_error(log, "dudizodiv.cpp", "point set is NULL"));
}

TEST(TempMeasure, RectanglesAcceptedAndRefused)
{
    frame f(256, 192, pattern);
    struct rect_case {
        temp_rect rect;
        int ret;
    };
    const rect_case cases[] = {
        {{0, 0, 255, 191}, 0},   {{0, 0, 256, 192}, -1},  {{0, 0, 255, 192}, -1}, {{128, 96, 127, 95}, 0},
        {{50, 50, 20, 20}, 0},   {{254, 190, 1, 1}, 0},   {{255, 0, 1, 1}, -1},   {{-1, 0, 10, 10}, -1},
        {{0, -1, 10, 10}, -1},   {{0, 0, 0, 5}, -1},      {{0, 0, 5, 0}, -1},     {{INT_MAX, 0, 1, 1}, -1},
        {{0, 0, INT_MAX, 1}, -1},
    };
    for (const rect_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.x << "," << c.rect.y << " " << c.rect.w << "x" << c.rect.h);
        log_capture cap(1);
        temp_rect_result r{};
        EXPECT_EQ(get_rect_temp(f.data(), f.size(), c.rect, &r), c.ret);
        EXPECT_EQ(has_error(cap.take(), "dudizodiv.cpp", "the rect is invalid"), c.ret != 0);
    }
}

TEST(TempMeasure, RectangleStatistics)
{
    // Two hot neighbours survive the 3 x 3 trimmed mean in the six pixels that see both:
    // (6 x 1000 + 5000 + 7 / 2) / 7 = 1571; the later of equal values keeps the position.
    frame f(256, 192, [](int, int) { return uint16_t{1000}; });
    f.at(100, 80) = 5000;
    f.at(101, 80) = 5000;
    temp_rect_result r{};
    ASSERT_EQ(get_rect_temp(f.data(), f.size(), {90, 70, 20, 20}, &r), 0);
    EXPECT_EQ(r.max, 1571);
    EXPECT_EQ(std::pair(r.max_x, r.max_y), std::pair(101, 81));
    EXPECT_EQ(r.min, 1000);
    EXPECT_EQ(std::pair(r.min_x, r.min_y), std::pair(109, 89));
    EXPECT_EQ(r.avg, (394 * 1000 + 6 * 1571 + 200) / 400);

    // A single hot pixel does not.
    f.at(101, 80) = 1000;
    ASSERT_EQ(get_rect_temp(f.data(), f.size(), {0, 0, 255, 191}, &r), 0);
    EXPECT_EQ(r.max, 1000);
    EXPECT_EQ(r.avg, 1000);
}

TEST(TempMeasure, RectangleAgreesWithItsPoints)
{
    // Every pixel of a rectangle counts as the point measurement of that pixel, edges included.
    uint32_t seed = 7;
    frame f(37, 23, [&](int, int) {
        seed = seed * 1103515245 + 12345;
        return static_cast<uint16_t>(seed >> 16);
    });
    for (const temp_rect &rect : {temp_rect{0, 0, 36, 22}, temp_rect{5, 3, 20, 11}, temp_rect{0, 7, 4, 15}}) {
        temp_rect_result want{};
        uint64_t total = 0;
        bool first = true;
        for (int y = rect.y; y < rect.y + rect.h; y++) {
            for (int x = rect.x; x < rect.x + rect.w; x++) {
                uint16_t v = 0;
                ASSERT_EQ(get_point_temp(f.data(), f.size(), x, y, &v), 0);
                if (first || v >= want.max)
                    want.max = v, want.max_x = x, want.max_y = y;
                if (first || v <= want.min)
                    want.min = v, want.min_x = x, want.min_y = y;
                first = false;
                total += v;
            }
        }
        const uint64_t n = static_cast<uint64_t>(rect.w) * rect.h;
        want.avg = static_cast<uint16_t>((total + n / 2) / n);
        temp_rect_result got{};
        ASSERT_EQ(get_rect_temp(f.data(), f.size(), rect, &got), 0);
        EXPECT_TRUE(same_stats(got, want)) << rect.x << "," << rect.y << " " << rect.w << "x" << rect.h;
    }
    for (int y = 0; y + 1 < f.height; y++) {
        for (int x = 0; x + 1 < f.width; x++) {
            uint16_t v = 0;
            temp_rect_result one{};
            ASSERT_EQ(get_point_temp(f.data(), f.size(), x, y, &v), 0);
            ASSERT_EQ(get_rect_temp(f.data(), f.size(), {x, y, 1, 1}, &one), 0);
            ASSERT_EQ(one.avg, v) << x << "," << y;
        }
    }
}

TEST(TempMeasure, NeighbourhoodsStayOnTheFrame)
{
    frame f(6, 5, pattern);
    uint16_t out[25] = {};
    log_capture cap(1);
    EXPECT_EQ(get_pixel_square_array(f.data(), f.size(), 6, 0, 3, out), -1);
    EXPECT_EQ(get_pixel_horz_neighb_array(f.data(), f.size(), 0, 5, 5, out), -1);
    EXPECT_EQ(get_pixel_vert_neighb_array(f.data(), f.size(), -1, 2, 5, out), -1);
    EXPECT_EQ(get_pixel_square_array(f.data(), f.size(), 2, 2, 4, out), -1); // even: no centre
    temp_rect_result r{};
    EXPECT_EQ(get_horz_line_temp(f.data(), f.size(), {0, 1, 6, 1}, &r), -1);
    EXPECT_EQ(get_vert_line_temp(f.data(), f.size(), {2, 0, 2, 5}, &r), -1);
    EXPECT_EQ(get_slope_line_temp(f.data(), f.size(), 0, 0, 6, 4, &r), -1);
    const line_point pts[5] = {{0, 0}, {1, 1}, {9, 2}, {3, 3}, {4, 4}};
    EXPECT_EQ(get_pixel_slope_neighb_array(f.data(), pts, 6, 5, 3, 5, out), -1);
    EXPECT_EQ(get_pixel_slope_neighb_array(f.data(), pts, 6, 1, 3, 5, out), -1);
    const std::string log = cap.take();
    EXPECT_TRUE(has_error(log, "dudizodiv.cpp", "the point is invalid"));
    EXPECT_TRUE(has_error(log, "dudizodiv.cpp", "line parameter is not valid"));
    EXPECT_TRUE(has_error(log, "dudizodiv.cpp", "num is invalid"));

    // Off-frame neighbours take the centre value.
    ASSERT_EQ(get_pixel_horz_neighb_array(f.data(), f.size(), 0, 2, 5, out), 0);
    const uint16_t c = f.at(0, 2);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 5), (std::vector<uint16_t>{c, c, c, f.at(1, 2), f.at(2, 2)}));
    ASSERT_EQ(get_pixel_square_array(f.data(), f.size(), 5, 4, 3, out), 0);
    const uint16_t e = f.at(5, 4);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 9),
              (std::vector<uint16_t>{f.at(4, 3), f.at(5, 3), e, f.at(4, 4), e, e, e, e, e}));
}

TEST(TempMeasure, AlarmClassifiers)
{
    struct point_case {
        int high, low;
        uint16_t v;
        int want;
    };
    for (const point_case &c : {point_case{100, 200, 150, 3}, point_case{200, 100, 201, 1},
                                point_case{200, 100, 99, 2}, point_case{200, 100, 200, 0},
                                point_case{200, 100, 100, 0}})
        EXPECT_EQ(check_point_temp_alarm(c.high, c.low, c.v), c.want) << c.high << " " << c.low << " " << c.v;

    struct area_case {
        int high, low;
        uint16_t max, min, avg;
        int want;
    };
    for (const area_case &c : {area_case{100, 200, 150, 150, 150, 3}, area_case{200, 100, 201, 150, 150, 1},
                               area_case{200, 100, 150, 150, 201, 1}, area_case{200, 100, 150, 99, 150, 2},
                               area_case{200, 100, 150, 150, 99, 2}, area_case{200, 100, 250, 50, 150, 1},
                               area_case{200, 100, 200, 100, 150, 0}}) {
        temp_rect_result r{};
        r.max = c.max;
        r.min = c.min;
        r.avg = c.avg;
        EXPECT_EQ(check_area_temp_alarm(c.high, c.low, r), c.want) << c.max << " " << c.min << " " << c.avg;
    }
}

} // namespace
