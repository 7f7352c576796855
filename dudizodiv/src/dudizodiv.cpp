#include "dudizodiv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "dudizodiv_log.h"
#include "sdk_simd.h"

sdk_log_sinks dudizodiv_log = {sdk_log_silent_sink, sdk_log_silent_sink};

namespace {

constexpr const char *banner = "dudizodiv 0.13.4 alpha";

struct frame_dims {
    int width;
    int height;
};

frame_dims unpack(uint32_t size)
{
    return {static_cast<int>(size & 0xFFFF), static_cast<int>(size >> 16)};
}

bool inside(frame_dims d, int64_t x, int64_t y)
{
    return x >= 0 && x < d.width && y >= 0 && y < d.height;
}

// Half size of a neighbourhood; n counts as a byte and must be odd so that the 2h + 1 values
// written are exactly the n (or n x n) the caller made room for.
int half_size(int n)
{
    const int nb = static_cast<uint8_t>(n);
    return nb % 2 == 1 ? nb / 2 : -1;
}

uint16_t at(const uint16_t *frame, frame_dims d, int x, int y)
{
    return frame[static_cast<size_t>(y) * d.width + x];
}

// Checks shared by the neighbourhood copies: the half size, or -1 after an error line.
int neighbourhood_half(const uint16_t *frame, const uint16_t *out, frame_dims d, int x, int y, int n)
{
    if (!frame || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (!inside(d, x, y)) {
        DZ_ERROR("the point is invalid");
        return -1;
    }
    // n is taken as a byte, but a count outside 1..255 would make a byte of another size (-1 is
    // 255): the caller's buffer holds n values or n x n, not that many.
    const int h = n >= 1 && n <= 255 ? half_size(n) : -1;
    if (h < 0)
        DZ_ERROR("num is invalid");
    return h;
}

void square_values(const uint16_t *frame, frame_dims d, int x, int y, int h, uint16_t *out)
{
    const uint16_t centre = at(frame, d, x, y);
    for (int r = y - h; r <= y + h; r++)
        for (int c = x - h; c <= x + h; c++)
            *out++ = inside(d, c, r) ? at(frame, d, c, r) : centre;
}

// The n pixels through (x, y) along a row (dx 1) or a column (dy 1).
int straight_values(const uint16_t *frame, uint32_t size, int x, int y, int n, int dx, int dy,
                    uint16_t *out)
{
    const frame_dims d = unpack(size);
    const int h = neighbourhood_half(frame, out, d, x, y, n);
    if (h < 0)
        return -1;
    const uint16_t centre = at(frame, d, x, y);
    for (int k = -h; k <= h; k++) {
        const int c = x + k * dx;
        const int r = y + k * dy;
        *out++ = inside(d, c, r) ? at(frame, d, c, r) : centre;
    }
    return 0;
}

// Sum kept wide: the result always fits 16 bits, the sum of many values need not fit 32.
uint16_t trimmed_mean(const uint16_t *values, int count)
{
    uint16_t lo = values[0];
    uint16_t hi = values[0];
    uint64_t sum = 0;
    for (int i = 0; i < count; i++) {
        lo = values[i] < lo ? values[i] : lo;
        hi = values[i] > hi ? values[i] : hi;
        sum += values[i];
    }
    const uint64_t kept = static_cast<uint64_t>(count) - 2;
    return static_cast<uint16_t>((sum - lo - hi + kept / 2) / kept);
}

float round_half_up(float v)
{
    const float f = std::floor(v);
    return v - f >= 0.5f ? f + 1.0f : f;
}

// Sum and extremes of a row of samples, gathered as the row is computed. A row is at most
// 65535 samples of at most 65535, so its sum fits 32 bits.
struct row_summary {
    uint32_t sum = 0;
    uint16_t lo = 65535, hi = 0;
};

// Running statistics of smoothed samples; among equal values the later sample wins.
class sample_stats {
public:
    void add(uint16_t v, int x, int y)
    {
        if (count_ == 0) {
            r_.max = r_.min = v;
            r_.max_x = r_.min_x = x;
            r_.max_y = r_.min_y = y;
        }
        if (v >= r_.max) {
            r_.max = v;
            r_.max_x = x;
            r_.max_y = y;
        }
        if (v <= r_.min) {
            r_.min = v;
            r_.min_x = x;
            r_.min_y = y;
        }
        total_ += v;
        count_++;
    }

    // The same as add for v[0 .. n-1] at (x0 + i, y): the sum and the extremes of the row first
    // (loops that vectorise), then, as add keeps the last position of an equal value, the last
    // position of the row's extreme when it reaches the one so far.
    // The same as add for v[0 .. n-1] at (x0 + i, y), given the row's sum and extremes: as add
    // keeps the last position of an equal value, the last position of the row's extreme when it
    // reaches the one so far.
    void add_row(const uint16_t *v, int n, int x0, int y, row_summary s)
    {
        if (n <= 0)
            return;
        if (count_ == 0)
            r_.max = 0, r_.min = 65535;
        if (s.hi >= r_.max)
            for (int i = n - 1; i >= 0; i--)
                if (v[i] == s.hi) {
                    r_.max = s.hi, r_.max_x = x0 + i, r_.max_y = y;
                    break;
                }
        if (s.lo <= r_.min)
            for (int i = n - 1; i >= 0; i--)
                if (v[i] == s.lo) {
                    r_.min = s.lo, r_.min_x = x0 + i, r_.min_y = y;
                    break;
                }
        total_ += s.sum;
        count_ += static_cast<uint64_t>(n);
    }

    void finish(temp_rect_result *out)
    {
        r_.avg = static_cast<uint16_t>((total_ + count_ / 2) / count_);
        *out = r_;
    }

private:
    temp_rect_result r_ = {};
    uint64_t total_ = 0;
    uint64_t count_ = 0;
};

bool line_in_frame(frame_dims d, int x1, int y1, int x2, int y2)
{
    return inside(d, x1, y1) && inside(d, x2, y2);
}

using neighb_fn = int (*)(const uint16_t *, uint32_t, int, int, int, uint16_t *);

// Horizontal and vertical lines: 5 neighbours along the line, from the smaller end.
int straight_line_stats(const uint16_t *frame, uint32_t size, temp_line line, bool horizontal,
                        temp_rect_result *out)
{
    const neighb_fn neighb = horizontal ? get_pixel_horz_neighb_array : get_pixel_vert_neighb_array;
    const int from = horizontal ? std::min(line.x1, line.x2) : std::min(line.y1, line.y2);
    const int to = horizontal ? std::max(line.x1, line.x2) : std::max(line.y1, line.y2);
    sample_stats stats;
    for (int p = from; p <= to; p++) {
        const int x = horizontal ? p : line.x1;
        const int y = horizontal ? line.y1 : p;
        uint16_t values[5];
        int ret = neighb(frame, size, x, y, 5, values);
        if (ret != 0) {
            if (horizontal)
                DZ_ERROR("get pixel horz neighb array error");
            else
                DZ_ERROR("get pixel vert neighb array error");
            return ret;
        }
        uint16_t v = 0;
        ret = get_array_average_value(values, 5, &v);
        if (ret != 0) {
            DZ_ERROR("get array average value error");
            return ret;
        }
        stats.add(v, x, y);
    }
    stats.finish(out);
    return 0;
}

float line_slope(int x1, int y1, int x2, int y2)
{
    return static_cast<float>(y1 - y2) / static_cast<float>(x1 - x2);
}

uint16_t line_point_count(int x1, int y1, int x2, int y2)
{
    const int nx = std::abs(x2 - x1) + 1;
    const int ny = std::abs(y2 - y1) + 1;
    return static_cast<uint16_t>(nx > ny ? nx : ny);
}

} // namespace

int mztemp_log_level_set(int level)
{
    return sdk_log_set_level(dudizodiv_log, level);
}

const char *mztemp_version_get(void)
{
    return banner;
}

int get_array_average_value(const uint16_t *values, int count, uint16_t *out)
{
    if (!values || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (count <= 2) {
        DZ_ERROR("num is invalid");
        return -1;
    }
    *out = trimmed_mean(values, count);
    return 0;
}

int get_pixel_square_array(const uint16_t *frame, uint32_t size, int x, int y, int n, uint16_t *out)
{
    const frame_dims d = unpack(size);
    const int h = neighbourhood_half(frame, out, d, x, y, n);
    if (h < 0)
        return -1;
    square_values(frame, d, x, y, h, out);
    return 0;
}

int get_pixel_horz_neighb_array(const uint16_t *frame, uint32_t size, int x, int y, int n,
                                uint16_t *out)
{
    return straight_values(frame, size, x, y, n, 1, 0, out);
}

int get_pixel_vert_neighb_array(const uint16_t *frame, uint32_t size, int x, int y, int n,
                                uint16_t *out)
{
    return straight_values(frame, size, x, y, n, 0, 1, out);
}

int get_pixel_slope_neighb_array(const uint16_t *frame, const line_point *points, int width, int index,
                                 int n, int count, uint16_t *out)
{
    if (!frame || !points || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (index < 0 || index >= count) {
        DZ_ERROR("the point is invalid");
        return -1;
    }
    const int h = half_size(n);
    if (h < 0) {
        DZ_ERROR("num is invalid");
        return -1;
    }
    // Only the width travels with a line's points, so rows are checked from below only.
    auto on_frame = [&](const line_point &p) { return p.x >= 0 && p.x < width && p.y >= 0; };
    auto value = [&](const line_point &p) { return frame[static_cast<size_t>(p.y) * width + p.x]; };
    for (int j = index - h; j <= index + h; j++) {
        if (j >= h && j < count - h && !on_frame(points[j])) {
            DZ_ERROR("the point is invalid");
            return -1;
        }
    }
    if (!on_frame(points[index])) {
        DZ_ERROR("the point is invalid");
        return -1;
    }
    const uint16_t centre = value(points[index]);
    for (int j = index - h; j <= index + h; j++)
        *out++ = (j >= h && j < count - h) ? value(points[j]) : centre;
    return 0;
}

int get_point_temp(const uint16_t *frame, uint32_t size, int x, int y, uint16_t *out)
{
    if (!frame || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (!inside(unpack(size), x, y)) {
        DZ_ERROR("the point is invalid");
        return -1;
    }
    uint16_t values[9];
    int ret = get_pixel_square_array(frame, size, x, y, 3, values);
    if (ret != 0) {
        DZ_ERROR("get pixel square array error");
        return ret;
    }
    ret = get_array_average_value(values, 9, out);
    if (ret != 0) {
        DZ_ERROR("get array average value error");
        return ret;
    }
    return 0;
}

int get_horz_line_temp(const uint16_t *frame, uint32_t size, temp_line line, temp_rect_result *out)
{
    if (!frame || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (line.x1 == line.x2 || line.y1 != line.y2) {
        DZ_ERROR("line parameter is invalid");
        return -1;
    }
    if (!line_in_frame(unpack(size), line.x1, line.y1, line.x2, line.y2)) {
        DZ_ERROR("line parameter is not valid");
        return -1;
    }
    return straight_line_stats(frame, size, line, true, out);
}

int get_vert_line_temp(const uint16_t *frame, uint32_t size, temp_line line, temp_rect_result *out)
{
    if (!frame || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (line.x1 != line.x2 || line.y1 == line.y2) {
        DZ_ERROR("line parameter is invalid");
        return -1;
    }
    if (!line_in_frame(unpack(size), line.x1, line.y1, line.x2, line.y2)) {
        DZ_ERROR("line parameter is not valid");
        return -1;
    }
    return straight_line_stats(frame, size, line, false, out);
}

int get_point_set(int x0, int y0, uint16_t count, line_point *out, float slope)
{
    if (!out) {
        DZ_ERROR("point set is NULL");
        return -1;
    }
    if (std::isnan(slope)) {
        DZ_ERROR("line parameter is invalid");
        return -1;
    }
    for (int i = 0; i < count; i++) {
        if (slope >= -1.0f && slope <= 1.0f) {
            out[i].x = x0 + i;
            out[i].y = static_cast<int32_t>(round_half_up(y0 + i * slope));
        } else {
            const int y = slope < -1.0f ? y0 - i : y0 + i;
            out[i].y = y;
            out[i].x = static_cast<int32_t>(round_half_up(x0 + (y - y0) / slope));
        }
    }
    return 0;
}

int get_slope_line_temp(const uint16_t *frame, uint32_t size, int x1, int y1, int x2, int y2,
                        temp_rect_result *out)
{
    if (!frame || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (x1 == x2 || y1 == y2) {
        DZ_ERROR("line parameter is invalid");
        return -1;
    }
    const frame_dims d = unpack(size);
    if (!line_in_frame(d, x1, y1, x2, y2)) {
        DZ_ERROR("line parameter is not valid");
        return -1;
    }
    const float k = line_slope(x1, y1, x2, y2);
    const int x0 = x1 < x2 ? x1 : x2;
    const int y0 = x1 < x2 ? y1 : y2;
    const uint16_t count = line_point_count(x1, y1, x2, y2);
    std::unique_ptr<line_point[]> points(new (std::nothrow) line_point[count]);
    if (!points) {
        DZ_ERROR("alloc point set memory failed");
        return -2;
    }
    int ret = get_point_set(x0, y0, count, points.get(), k);
    if (ret != 0) {
        DZ_ERROR("get point set failed");
        return ret;
    }
    sample_stats stats;
    for (int i = 0; i < count; i++) {
        uint16_t values[5];
        ret = get_pixel_slope_neighb_array(frame, points.get(), d.width, i, 5, count, values);
        if (ret != 0) {
            DZ_ERROR("get pixel slope neighb array error");
            return ret;
        }
        uint16_t v = 0;
        ret = get_array_average_value(values, 5, &v);
        if (ret != 0) {
            DZ_ERROR("get array average value error");
            return ret;
        }
        stats.add(v, points[i].x, points[i].y);
    }
    stats.finish(out);
    return 0;
}

int get_line_temp(const uint16_t *frame, uint32_t size, temp_line line, temp_rect_result *out)
{
    if (!frame || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (!line_in_frame(unpack(size), line.x1, line.y1, line.x2, line.y2)) {
        DZ_ERROR("line parameter is not valid");
        return -1;
    }
    if (line.x1 == line.x2 && line.y1 == line.y2) {
        DZ_ERROR("this is point temperture");
        return -1;
    }
    if (line.y1 == line.y2) {
        DZ_DEBUG("this is horizontal line temperture");
        return get_horz_line_temp(frame, size, line, out);
    }
    if (line.x1 == line.x2) {
        DZ_DEBUG("this is vertical line temperture");
        return get_vert_line_temp(frame, size, line, out);
    }
    DZ_DEBUG("this is slope line temperture");
    return get_slope_line_temp(frame, size, line.x1, line.y1, line.x2, line.y2, out);
}

namespace {

// The trimmed means of the 3 x 3 neighbourhoods of n pixels from column x0 of the middle row,
// every neighbourhood inside the frame: of nine values only their sum, smallest and largest
// count.
SDK_INLINE void smoothed_row_body(const uint16_t *__restrict up, const uint16_t *__restrict mid,
                                  const uint16_t *__restrict down, int x0, int n, uint16_t *__restrict out,
                                  row_summary &summary)
{
    uint32_t total = 0;
    uint16_t row_lo = summary.lo, row_hi = summary.hi;
    for (int i = 0; i < n; i++) {
        const int x = x0 + i;
        uint32_t sum = 0, lo = 65535, hi = 0;
        const uint16_t *rows[3] = {up, mid, down};
#pragma GCC unroll 3
        for (const uint16_t *r : rows)
#pragma GCC unroll 3
            for (int k = -1; k <= 1; k++) {
                uint32_t v = r[x + k];
                sum += v;
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
        auto v = static_cast<uint16_t>((sum - lo - hi + 3) / 7);
        out[i] = v;
        total += v;
        row_lo = v < row_lo ? v : row_lo;
        row_hi = v > row_hi ? v : row_hi;
    }
    summary.sum += total;
    summary.lo = row_lo;
    summary.hi = row_hi;
}
#ifdef SDK_X86_SIMD
// Eight pixels at a time in 32-bit lanes. The division by 7 goes through single precision: the
// dividend is below 2^19, so it and a whole quotient are exact, and a quotient that is not whole
// lies at least 1/7 from the next whole number, where the division's rounding moves it by less
// than 65536 x 2^-24; truncation then gives the integer quotient.
SDK_AVX2 void smoothed_row_avx2(const uint16_t *__restrict up, const uint16_t *__restrict mid,
                                const uint16_t *__restrict down, int x0, int n, uint16_t *__restrict out,
                                row_summary &summary)
{
    __m256i total = _mm256_setzero_si256(), row_lo = _mm256_set1_epi32(65535), row_hi = _mm256_setzero_si256();
    const __m256 seven = _mm256_set1_ps(7.0f);
    const __m256i three = _mm256_set1_epi32(3);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const int x = x0 + i;
        const uint16_t *rows[3] = {up, mid, down};
        __m256i sum = _mm256_setzero_si256(), lo = _mm256_set1_epi32(65535), hi = _mm256_setzero_si256();
#pragma GCC unroll 3
        for (const uint16_t *r : rows)
#pragma GCC unroll 3
            for (int k = -1; k <= 1; k++) {
                __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r + x + k)));
                sum = _mm256_add_epi32(sum, v);
                lo = _mm256_min_epu32(lo, v);
                hi = _mm256_max_epu32(hi, v);
            }
        __m256i kept = _mm256_add_epi32(_mm256_sub_epi32(sum, _mm256_add_epi32(lo, hi)), three);
        __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(kept), seven));
        total = _mm256_add_epi32(total, q);
        row_lo = _mm256_min_epu32(row_lo, q);
        row_hi = _mm256_max_epu32(row_hi, q);
        __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), packed);
    }
    alignas(32) uint32_t lanes[3][8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[0]), total);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[1]), row_lo);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[2]), row_hi);
    for (int k = 0; k < 8; k++) {
        summary.sum += lanes[0][k];
        summary.lo = std::min<uint16_t>(summary.lo, static_cast<uint16_t>(lanes[1][k]));
        summary.hi = std::max<uint16_t>(summary.hi, static_cast<uint16_t>(lanes[2][k]));
    }
    smoothed_row_body(up, mid, down, x0 + i, n - i, out + i, summary);
}
#endif

row_summary smoothed_row(const uint16_t *up, const uint16_t *mid, const uint16_t *down, int x0, int n, uint16_t *out)
{
    row_summary summary;
#ifdef SDK_X86_SIMD
    if (sdk_simd_avx2()) {
        smoothed_row_avx2(up, mid, down, x0, n, out, summary);
        return summary;
    }
#endif
    smoothed_row_body(up, mid, down, x0, n, out, summary);
    return summary;
}

} // namespace

int get_rect_temp(const uint16_t *frame, uint32_t size, temp_rect rect, temp_rect_result *out)
{
    if (!frame || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    const frame_dims d = unpack(size);
    // The rectangle may not reach the last column or row; an empty one has no mean.
    if (rect.x < 0 || rect.y < 0 || rect.w < 1 || rect.h < 1 ||
        static_cast<int64_t>(rect.x) + rect.w >= d.width ||
        static_cast<int64_t>(rect.y) + rect.h >= d.height) {
        DZ_ERROR("the rect is invalid");
        return -1;
    }
    auto row = std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[static_cast<size_t>(rect.w)]);
    if (!row) {
        DZ_ERROR("malloc failed");
        return -1;
    }
    sample_stats stats;
    uint16_t values[9];
    for (int y = rect.y; y < rect.y + rect.h; y++) {
        int x = rect.x;
        // The first row and column see outside the frame; every other pixel of the rectangle
        // has its whole neighbourhood inside, as the rectangle stops short of the last ones.
        for (; x < rect.x + rect.w && (x == 0 || y == 0); x++) {
            square_values(frame, d, x, y, 1, values);
            stats.add(trimmed_mean(values, 9), x, y);
        }
        if (x == rect.x + rect.w)
            continue;
        const uint16_t *up = frame + static_cast<size_t>(y - 1) * d.width;
        const int n = rect.x + rect.w - x;
        row_summary summary = smoothed_row(up, up + d.width, up + 2 * d.width, x, n, row.get());
        stats.add_row(row.get(), n, x, y, summary);
    }
    stats.finish(out);
    return 0;
}

int check_point_temp_alarm(int high, int low, uint16_t value)
{
    if (high < low)
        return 3;
    if (value > high)
        return 1;
    if (value < low)
        return 2;
    return 0;
}

int check_area_temp_alarm(int high, int low, temp_rect_result result)
{
    if (high < low)
        return 3;
    if (result.max > high || result.avg > high)
        return 1;
    if (result.min < low || result.avg < low)
        return 2;
    return 0;
}
