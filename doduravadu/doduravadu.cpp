#include "doduravadu.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>


#include "sdk_log.h"
#include "sdk_simd.h"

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


// The same channels in integer arithmetic a vector unit does well: each offset is a floor
// division done as a multiply and a shift, exact over its whole range (checked below). Red's
// two inexact V values give one less for the darkest Y values, also checked below; the pixels
// whose green the table sends to the double formula are told by U and V (the division's
// whole-number case, never at U = V = 128) and redone one by one.
constexpr int kRedExactV0 = 178, kRedExactV1 = 228; // below Y 8 and 15
constexpr int kRedExactY0 = 8, kRedExactY1 = 15;

constexpr int red_offset(int v) { return ((v - 128) * 18678 + 32) >> 14; }
constexpr int blue_offset(int u) { return 2 * (u - 128) + (((u - 128) * 524 + 40) >> 14); }

// The same two offsets in 16-bit lanes: the high half of a 16 x 16-bit product, checked below.
constexpr int high_half(int a, int b) { return (a * b) >> 16; }
constexpr int red_offset16(int c) { return c + high_half(8 * c + 1, 1147); } // c = V - 128
constexpr int blue_offset16(int a) { return 2 * a + high_half(8 * a + 1, 262); } // a = U - 128

struct green_split {
    int offset;
    bool whole; // the division has no remainder
};

// floor(t / 1000) for t = -(394 (u - 128) + 581 (v - 128)): t + 125000 lies in 0..249800, and
// floor(x / 1000) = floor(floor(x / 8) / 125), the last a multiply and shift for x / 8 < 31226.
constexpr green_split green_division(int u, int v)
{
    int t = -(394 * (u - 128) + 581 * (v - 128)) + 125000;
    int q = ((t >> 3) * 33555) >> 22;
    return {q - 125, t - 1000 * q == 0};
}

constexpr bool integer_offsets_exact()
{
    for (int x = 0; x < 256; x++) {
        if (red_offset(x) != floor_div(114 * (x - 128), 100) || blue_offset(x) != floor_div(2032 * (x - 128), 1000))
            return false;
        if (red_offset16(x - 128) != red_offset(x) || blue_offset16(x - 128) != blue_offset(x))
            return false;
        if ((kRedOffset[x] == kInexact) != (x == kRedExactV0 || x == kRedExactV1) || kBlueOffset[x] == kInexact)
            return false;
    }
    for (int v : {kRedExactV0, kRedExactV1})
        for (int y = 0; y < 256; y++) {
            int below = (v == kRedExactV0 && y < kRedExactY0) || (v == kRedExactV1 && y < kRedExactY1);
            if (yuv_red(y, v) != clamp_byte(y + red_offset(v) - below))
                return false;
        }
    for (int u = 0; u < 256; u++)
        for (int v = 0; v < 256; v++) {
            green_split g = green_division(u, v);
            if (g.offset != green_offset(u, v))
                return false;
            bool inexact = kGreenInexact[(u << 8 | v) >> 6] >> (v & 63) & 1;
            if (inexact && !g.whole)
                return false;
        }
    return true;
}
static_assert(integer_offsets_exact());

constexpr uint8_t clamp_sum(int y, int offset)
{
    int x = y + offset;
    x = x < 0 ? 0 : x;
    return static_cast<uint8_t>(x > 255 ? 255 : x);
}

// One pixel in integers; true when it must be redone by yuv_to_rgb_pixel.
SDK_INLINE unsigned yuv_to_rgb_integer(int y, int u, int v, uint8_t *__restrict rgb)
{
    green_split g = green_division(u, v);
    int below = ((v == kRedExactV0) & (y < kRedExactY0)) | ((v == kRedExactV1) & (y < kRedExactY1));
    rgb[0] = clamp_sum(y, red_offset(v) - below);
    rgb[1] = clamp_sum(y, g.offset);
    rgb[2] = clamp_sum(y, blue_offset(u));
    return static_cast<unsigned>(g.whole & ((u != 128) | (v != 128)));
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

namespace {

// The pixel loops, each built plainly and for AVX2 (see sdk_simd.h).
SDK_INLINE void y16_to_y14_body(const uint16_t *__restrict in, int count, uint16_t *__restrict out)
{
    for (int i = 0; i < count; i++)
        out[i] = static_cast<uint16_t>(in[i] >> 2);
}
SDK_DISPATCH(y16_to_y14_run, (const uint16_t *in, int count, uint16_t *out), (in, count, out), y16_to_y14_body)

SDK_INLINE void y14_to_y8_body(const uint16_t *__restrict in, int count, uint8_t *__restrict out)
{
    for (int i = 0; i < count; i++)
        out[i] = grey_level(in[i]);
}
#ifdef SDK_X86_SIMD
// 32 values at a time: min(v, 16383) x 16321 >> 20 as the high half of a 16-bit product,
// shifted by 4 (the product of two 16-bit values needs no more).
SDK_AVX2 void y14_to_y8_avx2(const uint16_t *__restrict in, int count, uint8_t *__restrict out)
{
    const __m256i top = _mm256_set1_epi16(16383), factor = _mm256_set1_epi16(16321);
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i g[2];
#pragma GCC unroll 2
        for (int k = 0; k < 2; k++) {
            __m256i v = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i + 16 * k)), top);
            g[k] = _mm256_srli_epi16(_mm256_mulhi_epu16(v, factor), 4);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(g[0], g[1]), 0xd8));
    }
    y14_to_y8_body(in + i, count - i, out + i);
}
#endif

void y14_to_y8_run(const uint16_t *in, int count, uint8_t *out)
{
#ifdef SDK_X86_SIMD
    if (sdk_simd_avx2()) {
        y14_to_y8_avx2(in, count, out);
        return;
    }
#endif
    y14_to_y8_body(in, count, out);
}

SDK_INLINE void y14_to_rgb_body(const uint16_t *__restrict in, int count, uint8_t *__restrict out)
{
    for (int i = 0; i < count; i++) {
        uint8_t g = grey_level(in[i]);
        out[3 * i] = g;
        out[3 * i + 1] = g;
        out[3 * i + 2] = g;
    }
}

} // namespace

int y16_to_y14(const uint16_t *in, int count, uint16_t *out)
{
    PARSE_CHECK(in, count, out);
    y16_to_y14_run(in, count, out);
    return 0;
}

int y14_to_y8(const uint16_t *in, int count, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    y14_to_y8_run(in, count, out);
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
    int p = 0;
    // Four pairs at a time as 16-bit words, the Y byte low: the sum wraps in 16 bits as the
    // per-byte loop's does, is clamped to 0..255, and goes back under the output's own chroma
    // bytes. Each output word depends only on the input word in its place, so the output may
    // be the input itself; a partly overlapping pair of buffers takes the per-byte loop.
    typedef uint16_t word8 __attribute__((vector_size(16)));
    typedef int16_t sword8 __attribute__((vector_size(16)));
    const size_t bytes = static_cast<size_t>(count / 2) * 4;
    if (out == in || out + bytes <= in || in + bytes <= out) {
        const word8 add = static_cast<uint16_t>(offset) + word8{};
        const sword8 lowest = {}, highest = 255 + sword8{};
        for (; p + 4 <= count / 2; p += 4) {
            word8 v, o;
            memcpy(&v, in + 4 * p, sizeof v);
            memcpy(&o, out + 4 * p, sizeof o);
            sword8 sum = (sword8)((v & 0xFF) + add);
            sum = sum < lowest ? lowest : sum;
            sum = sum > highest ? highest : sum;
            o = (o & 0xFF00) | (word8)sum;
            memcpy(out + 4 * p, &o, sizeof o);
        }
    }
    for (; p < count / 2; p++)
        for (int k : {0, 2}) {
            int i = 4 * p + k;
            auto sum = static_cast<int16_t>(in[i] + offset);
            out[i] = sum > 255 ? 255 : sum <= 0 ? 0 : static_cast<uint8_t>(sum);
        }
    return 0;
}

namespace {

// Blocks of 16 pixels in integers; a block with a pixel the integers do not settle is redone
// pixel by pixel.
constexpr int kRgbBlock = 16;

SDK_INLINE void yuv444_to_rgb_body(const uint8_t *__restrict in, int count, uint8_t *__restrict out)
{
    int i = 0;
    for (; i + kRgbBlock <= count; i += kRgbBlock) {
        const uint8_t *s = in + 3 * i;
        uint8_t *d = out + 3 * i;
        unsigned redo = 0;
        for (int k = 0; k < kRgbBlock; k++)
            redo |= yuv_to_rgb_integer(s[3 * k], s[3 * k + 1], s[3 * k + 2], d + 3 * k);
        if (redo)
            for (int k = 0; k < kRgbBlock; k++)
                yuv_to_rgb_pixel(s[3 * k], s[3 * k + 1], s[3 * k + 2], d + 3 * k);
    }
    for (; i < count; i++)
        yuv_to_rgb_pixel(in[3 * i], in[3 * i + 1], in[3 * i + 2], out + 3 * i);
}

SDK_INLINE void yuv422_to_rgb_body(const uint8_t *__restrict in, int pairs, uint8_t *__restrict out)
{
    int p = 0;
    for (; p + kRgbBlock / 2 <= pairs; p += kRgbBlock / 2) {
        const uint8_t *s = in + 4 * p;
        uint8_t *d = out + 6 * p;
        unsigned redo = 0;
        for (int k = 0; k < kRgbBlock / 2; k++) {
            redo |= yuv_to_rgb_integer(s[4 * k], s[4 * k + 1], s[4 * k + 3], d + 6 * k);
            redo |= yuv_to_rgb_integer(s[4 * k + 2], s[4 * k + 1], s[4 * k + 3], d + 6 * k + 3);
        }
        if (redo)
            for (int k = 0; k < kRgbBlock / 2; k++) {
                yuv_to_rgb_pixel(s[4 * k], s[4 * k + 1], s[4 * k + 3], d + 6 * k);
                yuv_to_rgb_pixel(s[4 * k + 2], s[4 * k + 1], s[4 * k + 3], d + 6 * k + 3);
            }
    }
    for (; p < pairs; p++) {
        const uint8_t *s = in + 4 * p;
        yuv_to_rgb_pixel(s[0], s[1], s[3], out + 6 * p);
        yuv_to_rgb_pixel(s[2], s[1], s[3], out + 6 * p + 3);
    }
}

// No restrict: in may equal out, and each pixel is read whole before it is written.
SDK_INLINE void rgb_to_bgr_body(const uint8_t *in, int count, uint8_t *out)
{
    for (int i = 0; i < count; i++) {
        uint8_t r = in[3 * i], g = in[3 * i + 1], b = in[3 * i + 2];
        out[3 * i] = b;
        out[3 * i + 1] = g;
        out[3 * i + 2] = r;
    }
}


#ifdef SDK_X86_SIMD
// YUV to RGB in blocks of 16 pixels, each 256-bit register holding pixels 0..7 in its low lane
// and 8..15 in its high lane, one 16-bit word per pixel, so that every shuffle and pack stays
// within a lane. In-lane byte masks: entry b of a lane takes byte mask[b] of the same lane
// (-128: zero), the same masks for both lanes.
struct lane_mask {
    int8_t b[32];
};
template <typename Source>
constexpr lane_mask lane_mask_of(Source src)
{
    lane_mask m{};
    for (int b = 0; b < 16; b++) {
        int from = src(b);
        m.b[b] = m.b[b + 16] = static_cast<int8_t>(from < 0 ? -128 : from);
    }
    return m;
}
SDK_AVX2 SDK_INLINE __m256i shuffle_lanes(__m256i v, const lane_mask &m)
{
    return _mm256_shuffle_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m.b)));
}

// Three-byte pixels: a block's 48 bytes as two 32-byte loads, A its bytes 0..31 and B its bytes
// 16..47, so that lane L of A holds bytes 16L..16L+15 and lane L of B the 16 after them; lane L
// works on pixels 8L..8L+7, whose word of channel ch comes from byte 3p + ch of the block.
template <int Channel, bool FromA>
constexpr lane_mask kSplit3 = [] {
    lane_mask m{};
    for (int lane = 0; lane < 2; lane++)
        for (int b = 0; b < 16; b++) {
            int src = 3 * (8 * lane + b / 2) + Channel, first = 16 * lane + (FromA ? 0 : 16);
            bool here = b % 2 == 0 && src >= first && src < first + 16;
            m.b[16 * lane + b] = static_cast<int8_t>(here ? src - first : -128);
        }
    return m;
}();
// YUYV: a lane is 4 pairs, 16 bytes; pixel p has Y at byte 2p and its pair's U and V.
template <int Channel>
constexpr lane_mask kSplitYuyv = lane_mask_of([](int b) {
    int p = b / 2;
    return b % 2 == 1 ? -1 : Channel == 0 ? 2 * p : 4 * (p / 2) + (Channel == 1 ? 1 : 3);
});
// Back to three-byte pixels from R and G (bytes 0..7 and 8..15 of a lane) and B (bytes 0..7):
// Part 0 gives a lane's output bytes 0..15, part 1 its bytes 16..23.
template <bool FromRg, int Part>
constexpr lane_mask kJoin3 = lane_mask_of([](int b) {
    int out = 16 * Part + b;
    if (out >= 24)
        return -1;
    int p = out / 3, ch = out % 3;
    if ((ch == 2) == FromRg)
        return -1;
    return ch == 0 ? p : ch == 1 ? 8 + p : p;
});

// R and G (bytes 0..7 and 8..15 of each lane) and B (bytes 0..7) of 16 pixels as
// yuv_to_rgb_integer gives them, from words of Y, U and V; bit 2k set when pixel k must be
// redone by yuv_to_rgb_pixel.
SDK_AVX2 SDK_INLINE unsigned yuv_to_rgb16(__m256i y, __m256i u, __m256i v, __m256i &rg, __m256i &bb)
{
    const __m256i bias = _mm256_set1_epi16(128);
    __m256i a = _mm256_sub_epi16(u, bias);
    __m256i c = _mm256_sub_epi16(v, bias);
    __m256i zero = _mm256_setzero_si256();
    __m256i one = _mm256_set1_epi16(1);
    // Products of pairs of 16-bit words summed in 32 bits, low and high halves of each lane.
    __m256i ac[2] = {_mm256_unpacklo_epi16(a, c), _mm256_unpackhi_epi16(a, c)};
    const __m256i green_k = _mm256_set1_epi32(static_cast<int32_t>((-394 & 0xffff) | static_cast<uint32_t>(-581) << 16));
    const __m256i green_bias = _mm256_set1_epi32(125000);
    __m256i green_t8[2];
#pragma GCC unroll 2
    for (int h = 0; h < 2; h++)
        green_t8[h] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(ac[h], green_k), green_bias), 3);
    // Red and blue as red_offset16 and blue_offset16; red one less at the two inexact V values
    // for the darkest Y (no clamp comes near there).
    // The Y below which red is one less: kRedExactY0 or kRedExactY1 at those V values, else 0.
    __m256i red_low_y = _mm256_or_si256(
        _mm256_and_si256(_mm256_cmpeq_epi16(v, _mm256_set1_epi16(kRedExactV0)), _mm256_set1_epi16(kRedExactY0)),
        _mm256_and_si256(_mm256_cmpeq_epi16(v, _mm256_set1_epi16(kRedExactV1)), _mm256_set1_epi16(kRedExactY1)));
    __m256i below = _mm256_cmpgt_epi16(red_low_y, y);
    __m256i red16 = _mm256_add_epi16(c, _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_slli_epi16(c, 3), one),
                                                           _mm256_set1_epi16(1147)));
    // Green in 16-bit words: t / 8 < 31226, q = (t / 8) x 33555 >> 22; whole when t / 8 = 125 q
    // and t is a multiple of 8, t = -(394 a + 581 c) + 125000 = -(2 a + 5 c) modulo 8.
    __m256i t8 = _mm256_packs_epi32(green_t8[0], green_t8[1]);
    __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(t8, _mm256_set1_epi16(static_cast<short>(33555))), 6);
    __m256i low = _mm256_and_si256(_mm256_add_epi16(_mm256_add_epi16(a, a), _mm256_mullo_epi16(c, _mm256_set1_epi16(5))),
                                   _mm256_set1_epi16(7));
    __m256i whole16 = _mm256_and_si256(_mm256_cmpeq_epi16(t8, _mm256_mullo_epi16(q, _mm256_set1_epi16(125))),
                                       _mm256_cmpeq_epi16(low, zero));
    __m256i green16 = _mm256_sub_epi16(q, _mm256_set1_epi16(125));
    __m256i blue16 = _mm256_add_epi16(
        _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_slli_epi16(a, 3), one), _mm256_set1_epi16(262)), _mm256_add_epi16(a, a));
    rg = _mm256_packus_epi16(_mm256_add_epi16(_mm256_add_epi16(y, red16), below), _mm256_add_epi16(y, green16));
    bb = _mm256_packus_epi16(_mm256_add_epi16(y, blue16), zero);
    __m256i grey = _mm256_cmpeq_epi16(_mm256_or_si256(a, c), zero);
    __m256i green_redo = _mm256_andnot_si256(grey, whole16);
    // Both bytes of a pixel's word are set alike: keep the lower bit, pixel k at bit 2k.
    return static_cast<unsigned>(_mm256_movemask_epi8(green_redo)) & 0x55555555u;
}

// The 48 output bytes of a block: each lane's 24 bytes.
SDK_AVX2 SDK_INLINE void store_rgb16(__m256i rg, __m256i bb, uint8_t *d)
{
    __m256i first = _mm256_or_si256(shuffle_lanes(rg, kJoin3<true, 0>), shuffle_lanes(bb, kJoin3<false, 0>));
    __m256i rest = _mm256_or_si256(shuffle_lanes(rg, kJoin3<true, 1>), shuffle_lanes(bb, kJoin3<false, 1>));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 16), _mm256_castsi256_si128(rest));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 24), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 40), _mm256_extracti128_si256(rest, 1));
}


// The blocks with pixels to redo are listed as the vector loop passes, and redone after each
// stretch of blocks: a call inside the loop would cost the constants it keeps in registers
// (the call may change every vector register), reloaded for every block.
constexpr int kRedoStretch = 256;

struct redo_list {
    unsigned bits[kRedoStretch];
    int block[kRedoStretch];
    int count = 0;
    SDK_INLINE void note(unsigned redo, int b)
    {
        bits[count] = redo;
        block[count] = b;
        count += redo != 0;
    }
};

SDK_AVX2 void yuv444_to_rgb_avx2(const uint8_t *in, int count, uint8_t *out)
{
    int blocks = count / 16;
    for (int b0 = 0; b0 < blocks; b0 += kRedoStretch) {
        redo_list redo;
        for (int b = b0; b < std::min(blocks, b0 + kRedoStretch); b++) {
            const uint8_t *s = in + 48 * static_cast<size_t>(b);
            __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
            __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 16));
            __m256i y = _mm256_or_si256(shuffle_lanes(x, kSplit3<0, true>), shuffle_lanes(z, kSplit3<0, false>));
            __m256i u = _mm256_or_si256(shuffle_lanes(x, kSplit3<1, true>), shuffle_lanes(z, kSplit3<1, false>));
            __m256i v = _mm256_or_si256(shuffle_lanes(x, kSplit3<2, true>), shuffle_lanes(z, kSplit3<2, false>));
            __m256i rg, bb;
            redo.note(yuv_to_rgb16(y, u, v, rg, bb), b);
            store_rgb16(rg, bb, out + 48 * static_cast<size_t>(b));
        }
        for (int e = 0; e < redo.count; e++) {
            const uint8_t *s = in + 48 * static_cast<size_t>(redo.block[e]);
            uint8_t *d = out + 48 * static_cast<size_t>(redo.block[e]);
            for (unsigned r = redo.bits[e]; r != 0; r &= r - 1) {
                int k = __builtin_ctz(r) / 2;
                yuv_to_rgb_pixel(s[3 * k], s[3 * k + 1], s[3 * k + 2], d + 3 * k);
            }
        }
    }
    for (int i = 16 * blocks; i < count; i++)
        yuv_to_rgb_pixel(in[3 * i], in[3 * i + 1], in[3 * i + 2], out + 3 * i);
}

SDK_AVX2 void yuv422_to_rgb_avx2(const uint8_t *in, int pairs, uint8_t *out)
{
    int blocks = pairs / 8;
    for (int b0 = 0; b0 < blocks; b0 += kRedoStretch) {
        redo_list redo;
        for (int b = b0; b < std::min(blocks, b0 + kRedoStretch); b++) {
            __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * static_cast<size_t>(b)));
            __m256i rg, bb;
            redo.note(yuv_to_rgb16(shuffle_lanes(raw, kSplitYuyv<0>), shuffle_lanes(raw, kSplitYuyv<1>),
                                   shuffle_lanes(raw, kSplitYuyv<2>), rg, bb),
                      b);
            store_rgb16(rg, bb, out + 48 * static_cast<size_t>(b));
        }
        for (int e = 0; e < redo.count; e++) {
            const uint8_t *s = in + 32 * static_cast<size_t>(redo.block[e]);
            uint8_t *d = out + 48 * static_cast<size_t>(redo.block[e]);
            for (unsigned r = redo.bits[e]; r != 0; r &= r - 1) {
                int k = __builtin_ctz(r) / 2; // pixel k of the block: pair k / 2
                yuv_to_rgb_pixel(s[4 * (k / 2) + 2 * (k % 2)], s[4 * (k / 2) + 1], s[4 * (k / 2) + 3], d + 3 * k);
            }
        }
    }
    for (int p = 8 * blocks; p < pairs; p++) {
        const uint8_t *s = in + 4 * p;
        yuv_to_rgb_pixel(s[0], s[1], s[3], out + 6 * p);
        yuv_to_rgb_pixel(s[2], s[1], s[3], out + 6 * p + 3);
    }
}

// Each of 16 grey bytes three times.
constexpr auto kTriple = plan_of<3, 1>([](int o, int p) { return (16 * o + p) / 3; });
// Red and blue of 16 pixels exchanged.
constexpr auto kSwapRb = plan_of<3, 3>([](int o, int p) {
    int j = 16 * o + p;
    return j - j % 3 + (2 - j % 3);
});

// Each block is loaded whole before it is stored, so in may equal out.
SDK_AVX2 void rgb_to_bgr_avx2(const uint8_t *in, int count, uint8_t *out)
{
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i raw[3], swapped[3];
#pragma GCC unroll 3
        for (int k = 0; k < 3; k++)
            raw[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 3 * i + 16 * k));
        shuffle_apply(kSwapRb, raw, swapped);
#pragma GCC unroll 3
        for (int k = 0; k < 3; k++)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * i + 16 * k), swapped[k]);
    }
    rgb_to_bgr_body(in + 3 * i, count - i, out + 3 * i);
}

SDK_AVX2 void y14_to_rgb_avx2(const uint16_t *in, int count, uint8_t *out)
{
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        // min(v, 16383) x 16321 >> 20 as the high half of a 16-bit product, shifted by 4.
        __m256i v = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i)),
                                     _mm256_set1_epi16(16383));
        __m256i g = _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(16321)), 4);
        __m128i grey[1] = {_mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(g, g), 0x08))};
        __m128i rgb[3];
        shuffle_apply(kTriple, grey, rgb);
#pragma GCC unroll 3
        for (int k = 0; k < 3; k++)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * i + 16 * k), rgb[k]);
    }
    y14_to_rgb_body(in + i, count - i, out + 3 * i);
}
#endif

} // namespace

int y14_to_rgb(const uint16_t *in, int count, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    SDK_CHOOSE(y14_to_rgb, in, count, out);
    return 0;
}

int yuv422_to_rgb(const uint8_t *in, int count, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    // Whole pairs only: with an odd count the last pair's U, Y1 and V lie past the input.
    SDK_CHOOSE(yuv422_to_rgb, in, count / 2, out);
    return 0;
}

int yuv444_to_rgb(const uint8_t *in, int count, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    SDK_CHOOSE(yuv444_to_rgb, in, count, out);
    return 0;
}

int rgb_to_bgr(const uint8_t *in, int count, uint8_t *out)
{
    PARSE_CHECK(in, count, out);
    SDK_CHOOSE(rgb_to_bgr, in, count, out);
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
