#include "doduravadu.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "sdk_log.h"

namespace {

// Written only by mzparse_log_level_set; the converters themselves keep no state.
sdk_log_sinks log_sinks = {sdk_log_silent_sink, sdk_log_silent_sink};

} // namespace

// Expanded inside each converter, so the message names the converter and its line.
#define PARSE_ERROR(fmt, ...) SDK_LOG_ERROR(log_sinks, "doduravadu", fmt, ##__VA_ARGS__)
#define PARSE_CHECK(in, count, out)          \
    do {                                     \
        if (!(in) || !(out)) {               \
            PARSE_ERROR("data is NULL");     \
            return -1;                       \
        }                                    \
        if ((count) <= 0) {                  \
            PARSE_ERROR("pixel number is 0"); \
            return -1;                       \
        }                                    \
    } while (0)

namespace {

// v x 255 / 16383 as one 16 x 16-bit multiply and a shift (the same quotient for every Y14
// value, checked at compile time), which vectorises where a division does not.
constexpr uint8_t grey_of_y14(uint32_t c) { return static_cast<uint8_t>((c * 16321u) >> 20); }

constexpr bool grey_of_y14_exact()
{
    for (uint32_t c = 0; c <= 16383; c++)
        if (grey_of_y14(c) != c * 255 / 16383)
            return false;
    return true;
}
static_assert(grey_of_y14_exact());

constexpr uint8_t grey_level(uint16_t v)
{
    return grey_of_y14(v < 16383 ? v : 16383);
}

// YUV to RGB in double precision, truncated, taken as 16-bit and clamped: the results the
// module's other tools compare against, so every path below must give these bits.
constexpr uint8_t yuv_clamp(double d)
{
    auto s = static_cast<int16_t>(static_cast<int>(d));
    return s <= 0 ? 0 : s >= 256 ? 255 : static_cast<uint8_t>(s);
}
constexpr uint8_t yuv_red(int y, int v) { return yuv_clamp(y + 1.14 * (v - 128.0)); }
constexpr uint8_t yuv_green(int y, int u, int v) { return yuv_clamp(y - 0.394 * (u - 128.0) - 0.581 * (v - 128.0)); }
constexpr uint8_t yuv_blue(int y, int u) { return yuv_clamp(y + 2.032 * (u - 128.0)); }

constexpr uint8_t clamp_byte(int x) { return static_cast<uint8_t>(std::min(std::max(x, 0), 255)); }

// Fast path: a channel is clamp(Y + offset), the offset depending only on U and/or V. The
// double result lies within 1e-12 of the exact rational Y + num / den, so truncation agrees
// with the integer floor whenever num / den is not a whole number. When it is, the double may
// land just below it for some Y: those offsets are checked against the formula for every Y,
// and where they differ the table holds kInexact and the pixel takes the double formula.
constexpr int16_t kInexact = INT16_MIN;

constexpr int floor_div(int num, int den) { return num / den - (num % den != 0 && (num < 0) != (den < 0)); }

template <typename Formula>
constexpr int16_t channel_offset(int num, int den, Formula formula)
{
    int off = floor_div(num, den);
    if (num % den == 0)
        for (int y = 0; y < 256; y++)
            if (formula(y) != clamp_byte(y + off))
                return kInexact;
    return static_cast<int16_t>(off);
}

constexpr std::array<int16_t, 256> kRedOffset = [] {
    std::array<int16_t, 256> t{};
    for (int v = 0; v < 256; v++)
        t[v] = channel_offset(114 * (v - 128), 100, [v](int y) { return yuv_red(y, v); });
    return t;
}();

constexpr std::array<int16_t, 256> kBlueOffset = [] {
    std::array<int16_t, 256> t{};
    for (int u = 0; u < 256; u++)
        t[u] = channel_offset(2032 * (u - 128), 1000, [u](int y) { return yuv_blue(y, u); });
    return t;
}();

// Green splits into per-U and per-V parts: 394u = 1000 qu + ru and 581v = 1000 qv + rv with
// remainders 0..999, so floor(-(394u + 581v) / 1000) = -(qu + qv) - ceil((ru + rv) / 1000).
// Small tables stay in the first-level cache, where one 64K-entry table of offsets does not.
struct green_part {
    int16_t quot, rem;
};

template <int Coefficient>
constexpr std::array<green_part, 256> green_parts()
{
    std::array<green_part, 256> t{};
    for (int x = 0; x < 256; x++) {
        int n = Coefficient * (x - 128);
        int q = floor_div(n, 1000);
        t[x] = {static_cast<int16_t>(q), static_cast<int16_t>(n - 1000 * q)};
    }
    return t;
}
constexpr std::array<green_part, 256> kGreenU = green_parts<394>();
constexpr std::array<green_part, 256> kGreenV = green_parts<581>();

constexpr int green_offset(int u, int v)
{
    int s = kGreenU[u].rem + kGreenV[v].rem;
    return -(kGreenU[u].quot + kGreenV[v].quot) - (s > 0) - (s > 1000);
}

// One bit per U << 8 | V: the pairs whose double result differs from Y + green_offset for
// some Y. Only pairs with a whole-number (394u + 581v) / 1000 can differ (see above).
constexpr std::array<uint64_t, 1024> kGreenInexact = [] {
    std::array<uint64_t, 1024> t{};
    for (int u = 0; u < 256; u++)
        for (int v = 0; v < 256; v++) {
            if ((394 * (u - 128) + 581 * (v - 128)) % 1000 != 0)
                continue;
            for (int y = 0; y < 256; y++)
                if (yuv_green(y, u, v) != clamp_byte(y + green_offset(u, v))) {
                    t[(u << 8 | v) >> 6] |= uint64_t{1} << (v & 63);
                    break;
                }
        }
    return t;
}();

inline void yuv_to_rgb_pixel(int y, int u, int v, uint8_t *rgb)
{
    int r = kRedOffset[v], b = kBlueOffset[u];
    int uv = u << 8 | v;
    rgb[0] = r != kInexact ? clamp_byte(y + r) : yuv_red(y, v);
    rgb[1] = !(kGreenInexact[uv >> 6] >> (uv & 63) & 1) ? clamp_byte(y + green_offset(u, v)) : yuv_green(y, u, v);
    rgb[2] = b != kInexact ? clamp_byte(y + b) : yuv_blue(y, u);
}

} // namespace

int mzparse_log_level_set(int level)
{
    return sdk_log_set_level(log_sinks, level);
}

const char *mzparse_version_get()
{
    return "doduravadu 0.3.1";
}

int y16_to_y14(const uint16_t *in, int count, uint16_t *out)
{
    PARSE_CHECK(in, count, out);
    for (int i = 0; i < count; i++)
        out[i] = static_cast<uint16_t>(in[i] >> 2);
    return 0;
}

int y14_to_y8(const uint16_t *in, int count, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    for (int i = 0; i < count; i++)
        out[i] = grey_level(in[i]);
    return 0;
}

int y14_to_rgb(const uint16_t *in, int count, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    for (int i = 0; i < count; i++) {
        uint8_t g = grey_level(in[i]);
        out[3 * i] = g;
        out[3 * i + 1] = g;
        out[3 * i + 2] = g;
    }
    return 0;
}

int y14_to_yuv444(const uint16_t *in, int count, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    for (int i = 0; i < count; i++) {
        out[3 * i] = grey_level(in[i]);
        out[3 * i + 1] = 128;
        out[3 * i + 2] = 128;
    }
    return 0;
}

int yuv444_to_yuv422(const uint8_t *in, int count, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    for (int p = 0; p < count / 2; p++) {
        const uint8_t *s = in + 6 * p;
        uint8_t *d = out + 4 * p;
        d[0] = s[0];
        d[1] = static_cast<uint8_t>((s[1] + s[4]) / 2);
        d[2] = s[3];
        d[3] = static_cast<uint8_t>((s[2] + s[5]) / 2);
    }
    return 0;
}

int yuv422_add_y(const uint8_t *in, int count, int16_t offset, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    // Whole pairs only: an odd count's last pixel has no bytes of its own to brighten.
    for (int p = 0; p < count / 2; p++)
        for (int k : {0, 2}) {
            int i = 4 * p + k;
            auto sum = static_cast<int16_t>(in[i] + offset);
            out[i] = sum > 255 ? 255 : sum <= 0 ? 0 : static_cast<uint8_t>(sum);
        }
    return 0;
}

int yuv422_to_rgb(const uint8_t *in, int count, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    // Whole pairs only: with an odd count the last pair's U, Y1 and V lie past the input.
    for (int p = 0; p < count / 2; p++) {
        const uint8_t *s = in + 4 * p;
        yuv_to_rgb_pixel(s[0], s[1], s[3], out + 6 * p);
        yuv_to_rgb_pixel(s[2], s[1], s[3], out + 6 * p + 3);
    }
    return 0;
}

int yuv444_to_rgb(const uint8_t *in, int count, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    for (int i = 0; i < count; i++)
        yuv_to_rgb_pixel(in[3 * i], in[3 * i + 1], in[3 * i + 2], out + 3 * i);
    return 0;
}

int rgb_to_bgr(const uint8_t *in, int count, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    for (int i = 0; i < count; i++) {
        uint8_t r = in[3 * i], g = in[3 * i + 1], b = in[3 * i + 2];
        out[3 * i] = b;
        out[3 * i + 1] = g;
        out[3 * i + 2] = r;
    }
    return 0;
}

int raw_data_cut(const uint8_t *in, int image_len, int temp_len, uint8_t *image, uint8_t *temp)
{
    if (!in || !image || !temp) {
        PARSE_ERROR("data is NULL");
        return -1;
    }
    if (image_len < 0 || temp_len < 0) {
        PARSE_ERROR("data length is negative");
        return -1;
    }
    memcpy(image, in, static_cast<size_t>(image_len));
    memcpy(temp, in + image_len, static_cast<size_t>(temp_len));
    return 0;
}
