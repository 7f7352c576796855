#include "ruzuzaradavu.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "sdk_log.h"
#include "sdk_simd.h"

static_assert(sizeof(agc_param) == 36, "AGC parameters travel as a 36-byte record");
static_assert(sizeof(dde_param) == 28, "DDE parameters travel as a 28-byte record");

namespace {

// Written only by mzprocess_log_level_set; the operations themselves keep no state.
sdk_log_sinks log_sinks = {sdk_log_silent_sink, sdk_log_silent_sink};

constexpr uint16_t kY14Max = 16383;

} // namespace

// Expanded in place, so each message names the operation and the line that reports it.
#define PROCESS_ERROR(fmt, ...) SDK_LOG_ERROR(log_sinks, "ruzuzaradavu", fmt, ##__VA_ARGS__)
#define PROCESS_DEBUG(fmt, ...) SDK_LOG_DEBUG(log_sinks, "ruzuzaradavu", fmt, ##__VA_ARGS__)

namespace {

struct frame_size {
    int w, h;
    size_t count() const { return static_cast<size_t>(w) * static_cast<size_t>(h); }
};

frame_size frame_size_of(uint32_t resolution)
{
    return {static_cast<int>(resolution & 0xffff), static_cast<int>(resolution >> 16)};
}

template <typename T>
std::unique_ptr<T[]> try_alloc(size_t n)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// A share of a pixel count, computed in single precision and truncated; shares that make no
// sense (negative, not a number) count as none rather than wrapping.
// A proportion as a share between 0 and 1 (not a number: none).
float share(float prop)
{
    return prop > 0.0f ? (prop < 1.0f ? prop : 1.0f) : 0.0f;
}

uint32_t share_of(float prop, int count)
{
    float v = prop * static_cast<float>(count);
    if (!(v > 0.0f))
        return 0;
    return v >= 4294967040.0f ? UINT32_MAX : static_cast<uint32_t>(v);
}

// ---- geometry ----

enum geometry_op { GEOMETRY_LEFT_90, GEOMETRY_RIGHT_90, GEOMETRY_180, GEOMETRY_MIRROR, GEOMETRY_FLIP };

struct pixel3 {
    uint8_t b[3];
};

// Square tiles keep both the strided reads and the writes of a quarter turn within cache.
constexpr int kTurnTile = 32;

// Three-byte pixels of a quarter turn move as four-byte words: the extra byte read is the next
// pixel's first, and the extra byte written is the next output pixel's first, which is written
// after it (output rows fill left to right, tiles of a row of tiles left to right). The word is
// not used where it would pass the end of a buffer or run into the next output row, which is
// written before: the last output column, and the last input pixel.
SDK_INLINE void move_pixel(const pixel3 *from, pixel3 *to, bool whole)
{
    if (whole) {
        uint32_t word;
        memcpy(&word, from, sizeof word);
        memcpy(to, &word, sizeof word);
    } else {
        *to = *from;
    }
}

// Three-byte pixels in larger tiles: a 64-pixel output row segment is three cache lines.
constexpr int kTurn3Tile = 64;

SDK_INLINE void turn3(geometry_op op, const pixel3 *__restrict in, int w, int h, pixel3 *__restrict out)
{
    for (int r0 = 0; r0 < w; r0 += kTurn3Tile)
        for (int c0 = 0; c0 < h; c0 += kTurn3Tile) {
            int r1 = std::min(r0 + kTurn3Tile, w), c1 = std::min(c0 + kTurn3Tile, h);
            int cw = std::min(c1, h - 1); // columns below cw take words
            if (op == GEOMETRY_LEFT_90) // out(r, c) = in(c, w-1-r); the last input pixel lands in column h-1
                for (int r = r0; r < r1; r++) {
                    pixel3 *o = out + static_cast<size_t>(r) * h;
                    const pixel3 *i = in + (w - 1 - r);
                    for (int c = c0; c < cw; c++)
                        move_pixel(i + static_cast<size_t>(c) * w, o + c, true);
                    for (int c = std::max(c0, cw); c < c1; c++)
                        move_pixel(i + static_cast<size_t>(c) * w, o + c, false);
                }
            else // out(r, c) = in(h-1-c, r); the last input pixel lands in column 0
                for (int c = c0; c < c1; c++) {
                    const pixel3 *i = in + static_cast<size_t>(h - 1 - c) * w;
                    bool whole = c != 0 && c != h - 1;
                    if (whole)
                        for (int r = r0; r < r1; r++)
                            move_pixel(i + r, out + static_cast<size_t>(r) * h + c, true);
                    else
                        for (int r = r0; r < r1; r++)
                            move_pixel(i + r, out + static_cast<size_t>(r) * h + c, false);
                }
        }
}

template <typename P>
SDK_INLINE void geometry_apply(geometry_op op, const P *__restrict in, int w, int h, P *__restrict out)
{
    size_t n = static_cast<size_t>(w) * h;
    switch (op) {
    case GEOMETRY_LEFT_90: // out(r, c) = in(c, w-1-r); out is h wide
    case GEOMETRY_RIGHT_90: // out(r, c) = in(h-1-c, r)
        if constexpr (sizeof(P) == 3) {
            turn3(op, in, w, h, out);
            break;
        }
        for (int r0 = 0; r0 < w; r0 += kTurnTile)
            for (int c0 = 0; c0 < h; c0 += kTurnTile) {
                int r1 = std::min(r0 + kTurnTile, w), c1 = std::min(c0 + kTurnTile, h);
                if (op == GEOMETRY_LEFT_90)
                    for (int r = r0; r < r1; r++) {
                        P *o = out + static_cast<size_t>(r) * h;
                        for (int c = c0; c < c1; c++)
                            o[c] = in[static_cast<size_t>(c) * w + (w - 1 - r)];
                    }
                else
                    for (int c = c0; c < c1; c++) {
                        const P *i = in + static_cast<size_t>(h - 1 - c) * w;
                        for (int r = r0; r < r1; r++)
                            out[static_cast<size_t>(r) * h + c] = i[r];
                    }
            }
        break;
    case GEOMETRY_180:
        for (size_t k = 0; k < n; k++)
            out[k] = in[n - 1 - k];
        break;
    case GEOMETRY_MIRROR:
        for (int r = 0; r < h; r++) {
            const P *i = in + static_cast<size_t>(r) * w;
            P *o = out + static_cast<size_t>(r) * w;
            for (int c = 0; c < w; c++)
                o[c] = i[w - 1 - c];
        }
        break;
    case GEOMETRY_FLIP:
        for (int r = 0; r < h; r++)
            memcpy(out + static_cast<size_t>(r) * w, in + static_cast<size_t>(h - 1 - r) * w, sizeof(P) * w);
        break;
    }
}

// Bytes per pixel of a format, 0 when unsupported.
int geometry_pixel_bytes(int format)
{
    switch (format) {
    case PIXEL_FORMAT_Y16:
        return 2;
    case PIXEL_FORMAT_RGB:
    case PIXEL_FORMAT_BGR:
        return 3;
    default:
        return 0;
    }
}

SDK_INLINE void geometry_body(geometry_op op, const void *in, frame_size s, int bytes, void *out)
{
    if (bytes == 2)
        geometry_apply(op, static_cast<const uint16_t *>(in), s.w, s.h, static_cast<uint16_t *>(out));
    else
        geometry_apply(op, static_cast<const pixel3 *>(in), s.w, s.h, static_cast<pixel3 *>(out));
}
SDK_DISPATCH(geometry_vec, (geometry_op op, const void *in, frame_size s, int bytes, void *out),
             (op, in, s, bytes, out), geometry_body)

#ifdef SDK_X86_SIMD
// 16 three-byte pixels in reverse order.
constexpr auto kReverse3 = plan_of<3, 3>([](int o, int p) {
    int b = 16 * o + p;
    return 3 * (15 - b / 3) + b % 3;
});

// out[k] = in[count - 1 - k] for count three-byte pixels.
SDK_AVX2 void reverse3_avx2(const pixel3 *in, size_t count, pixel3 *out)
{
    const auto *src = reinterpret_cast<const uint8_t *>(in);
    auto *dst = reinterpret_cast<uint8_t *>(out);
    size_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const uint8_t *s = src + 3 * (count - 16 - k);
        __m128i raw[3], turned[3];
#pragma GCC unroll 3
        for (int j = 0; j < 3; j++)
            raw[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16 * j));
        shuffle_apply(kReverse3, raw, turned);
#pragma GCC unroll 3
        for (int j = 0; j < 3; j++)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 3 * k + 16 * j), turned[j]);
    }
    for (; k < count; k++)
        out[k] = in[count - 1 - k];
}

// 8 x 8 16-bit values transposed: rows a[0..7] become columns.
SDK_AVX2 SDK_INLINE void transpose8x8(__m128i (&a)[8])
{
    __m128i t[8], u[8];
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
        t[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
        t[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
    }
#pragma GCC unroll 2
    for (int k = 0; k < 2; k++) {
        u[4 * k] = _mm_unpacklo_epi32(t[4 * k], t[4 * k + 2]);
        u[4 * k + 1] = _mm_unpackhi_epi32(t[4 * k], t[4 * k + 2]);
        u[4 * k + 2] = _mm_unpacklo_epi32(t[4 * k + 1], t[4 * k + 3]);
        u[4 * k + 3] = _mm_unpackhi_epi32(t[4 * k + 1], t[4 * k + 3]);
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
        a[2 * k] = _mm_unpacklo_epi64(u[k], u[k + 4]);
        a[2 * k + 1] = _mm_unpackhi_epi64(u[k], u[k + 4]);
    }
}

// Quarter turns of 16-bit values in 8 x 8 blocks; the strips the blocks leave go value by value.
SDK_AVX2 void turn16_avx2(geometry_op op, const uint16_t *in, int w, int h, uint16_t *out)
{
    const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    int hb = h / 8 * 8, wb = w / 8 * 8;
    // Columns in bands of 32: the band's 32 output rows fill line by line as the input rows pass
    // (more would share too few cache sets when the output row is a power of two long).
    for (int band = 0; band < wb; band += 32)
    for (int i0 = 0; i0 < hb; i0 += 8)
        for (int j0 = band; j0 < std::min(band + 32, wb); j0 += 8) {
            __m128i a[8];
#pragma GCC unroll 8
            for (int k = 0; k < 8; k++)
                a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + static_cast<size_t>(i0 + k) * w + j0));
            transpose8x8(a); // a[k]: column j0 + k, rows i0 .. i0 + 7
#pragma GCC unroll 8
            for (int k = 0; k < 8; k++) {
                if (op == GEOMETRY_LEFT_90) // out(w-1-j, i) = in(i, j)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + static_cast<size_t>(w - 1 - j0 - k) * h + i0), a[k]);
                else // out(j, h-1-i) = in(i, j)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + static_cast<size_t>(j0 + k) * h + (h - 8 - i0)),
                                     _mm_shuffle_epi8(a[k], reverse));
            }
        }
    auto put = [&](int i, int j) {
        uint16_t v = in[static_cast<size_t>(i) * w + j];
        if (op == GEOMETRY_LEFT_90)
            out[static_cast<size_t>(w - 1 - j) * h + i] = v;
        else
            out[static_cast<size_t>(j) * h + (h - 1 - i)] = v;
    };
    for (int i = 0; i < h; i++)
        for (int j = i < hb ? wb : 0; j < w; j++)
            put(i, j);
}
// 8 x 8 32-bit values transposed: rows a[0..7] become columns.
SDK_AVX2 SDK_INLINE void transpose8x8_32(__m256i (&a)[8])
{
    __m256i t[8], u[8];
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
        t[2 * k] = _mm256_unpacklo_epi32(a[2 * k], a[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_epi32(a[2 * k], a[2 * k + 1]);
    }
#pragma GCC unroll 2
    for (int k = 0; k < 2; k++) {
        u[4 * k] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
        u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
        a[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
        a[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
    }
}

// Quarter turns of three-byte pixels in 8 x 8 blocks, each pixel widened to 32 bits for the
// transposition; every load and store covers exactly the block's 24 bytes of a row. The strips
// the blocks leave go pixel by pixel.
SDK_AVX2 void turn3_avx2(geometry_op op, const pixel3 *in, int w, int h, pixel3 *out)
{
    const auto *src = reinterpret_cast<const uint8_t *>(in);
    auto *dst = reinterpret_cast<uint8_t *>(out);
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 5); // bytes 0..15 | 12..27
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                           5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const bool left = op == GEOMETRY_LEFT_90;
    // Narrowed in each lane (reversed for the right turn), then the lanes' 12 bytes joined.
    const __m256i narrow = left ? _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2,
                                                   4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)
                                : _mm256_setr_epi8(12, 13, 14, 8, 9, 10, 4, 5, 6, 0, 1, 2, -1, -1, -1, -1, 12, 13,
                                                   14, 8, 9, 10, 4, 5, 6, 0, 1, 2, -1, -1, -1, -1);
    const __m256i join = left ? _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7) : _mm256_setr_epi32(4, 5, 6, 0, 1, 2, 7, 7);
    int hb = h / 8 * 8, wb = w / 8 * 8;
    for (int band = 0; band < wb; band += 32)
        for (int i0 = 0; i0 < hb; i0 += 8)
            for (int j0 = band; j0 < std::min(band + 32, wb); j0 += 8) {
                __m256i a[8];
#pragma GCC unroll 8
                for (int k = 0; k < 8; k++) {
                    const uint8_t *p = src + 3 * (static_cast<size_t>(i0 + k) * w + j0);
                    __m256i raw = _mm256_inserti128_si256(
                        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 16)), 1);
                    a[k] = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(raw, spread), widen);
                }
                transpose8x8_32(a); // a[k]: column j0 + k, rows i0 .. i0 + 7
#pragma GCC unroll 8
                for (int k = 0; k < 8; k++) {
                    __m256i row = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(a[k], narrow), join);
                    size_t at = left ? static_cast<size_t>(w - 1 - j0 - k) * h + i0 // out(w-1-j, i) = in(i, j)
                                     : static_cast<size_t>(j0 + k) * h + (h - 8 - i0); // out(j, h-1-i) = in(i, j)
                    uint8_t *d = dst + 3 * at;
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm256_castsi256_si128(row));
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 16), _mm256_extracti128_si256(row, 1));
                }
            }
    for (int i = 0; i < h; i++)
        for (int j = i < hb ? wb : 0; j < w; j++) {
            size_t at = left ? static_cast<size_t>(w - 1 - j) * h + i : static_cast<size_t>(j) * h + (h - 1 - i);
            out[at] = in[static_cast<size_t>(i) * w + j];
        }
}

// The rows in reverse order, 256 bytes at a time loaded into eight registers before any is
// stored (a call to memcpy per row costs as much again as the copy of a 512-byte row, and
// loads between the stores of a row wait on them more often). A row's last 32 bytes are
// copied once more where its length is no multiple of 32 (in and out never overlap).
SDK_AVX2 SDK_INLINE void copy32(const uint8_t *s, uint8_t *d)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s)));
}

SDK_AVX2 void flip_avx2(const uint8_t *in, size_t row, int h, uint8_t *out)
{
    if (row < 32) {
        for (int r = 0; r < h; r++)
            memcpy(out + r * row, in + (h - 1 - r) * row, row);
        return;
    }
    for (int r = 0; r < h; r++) {
        const uint8_t *s = in + (h - 1 - r) * row;
        uint8_t *d = out + r * row;
        size_t k = 0;
        for (; k + 256 <= row; k += 256) {
            __m256i v[8];
#pragma GCC unroll 8
            for (int j = 0; j < 8; j++)
                v[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + k + 32 * j));
#pragma GCC unroll 8
            for (int j = 0; j < 8; j++)
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + k + 32 * j), v[j]);
        }
        for (; k + 32 <= row; k += 32)
            copy32(s + k, d + k);
        if (k < row)
            copy32(s + row - 32, d + row - 32);
    }
}
#endif

void geometry_run(geometry_op op, const void *in, frame_size s, int bytes, void *out)
{
#ifdef SDK_X86_SIMD
    if (op == GEOMETRY_FLIP && sdk_simd_avx2()) {
        flip_avx2(static_cast<const uint8_t *>(in), static_cast<size_t>(s.w) * bytes, s.h, static_cast<uint8_t *>(out));
        return;
    }
    if (bytes == 3 && (op == GEOMETRY_LEFT_90 || op == GEOMETRY_RIGHT_90) && sdk_simd_avx2()) {
        turn3_avx2(op, static_cast<const pixel3 *>(in), s.w, s.h, static_cast<pixel3 *>(out));
        return;
    }
    if (bytes == 2 && (op == GEOMETRY_LEFT_90 || op == GEOMETRY_RIGHT_90) && sdk_simd_avx2()) {
        turn16_avx2(op, static_cast<const uint16_t *>(in), s.w, s.h, static_cast<uint16_t *>(out));
        return;
    }
    if (bytes == 3 && (op == GEOMETRY_MIRROR || op == GEOMETRY_180) && sdk_simd_avx2()) {
        const auto *i = static_cast<const pixel3 *>(in);
        auto *o = static_cast<pixel3 *>(out);
        if (op == GEOMETRY_180)
            reverse3_avx2(i, s.count(), o);
        else
            for (int r = 0; r < s.h; r++)
                reverse3_avx2(i + static_cast<size_t>(r) * s.w, static_cast<size_t>(s.w), o + static_cast<size_t>(r) * s.w);
        return;
    }
#endif
    geometry_vec(op, in, s, bytes, out);
}

} // namespace

#define GEOMETRY_OPERATION(name, op)                                    \
    int name(const void *in, uint32_t resolution, int format, void *out) \
    {                                                                    \
        frame_size s = frame_size_of(resolution);                        \
        if (!in || !out || s.w == 0 || s.h == 0) {                       \
            PROCESS_ERROR("data is NULL");                               \
            return -1;                                                   \
        }                                                                \
        int bytes = geometry_pixel_bytes(format);                        \
        if (bytes == 0) {                                                \
            PROCESS_ERROR("input format not supported yet");             \
            return -2;                                                   \
        }                                                                \
        geometry_run(op, in, s, bytes, out);                             \
        return 0;                                                        \
    }

GEOMETRY_OPERATION(rotate_left_90, GEOMETRY_LEFT_90)
GEOMETRY_OPERATION(rotate_right_90, GEOMETRY_RIGHT_90)
GEOMETRY_OPERATION(rotate_180, GEOMETRY_180)
GEOMETRY_OPERATION(mirror, GEOMETRY_MIRROR)
GEOMETRY_OPERATION(flip, GEOMETRY_FLIP)

int mzprocess_log_level_set(int level)
{
    return sdk_log_set_level(log_sinks, level);
}

const char *mzprocess_version_get()
{
    return "ruzuzaradavu 0.8.2";
}

// ---- pseudo-colour ----

namespace {

struct yuv_entry {
    uint8_t y, u, v;
};
using palette = std::array<yuv_entry, 256>;

// The module's palettes are known by their entries 0, 128 and 255; the entries between run
// linearly through them, channel by channel, rounded to nearest (halves up).
struct palette_anchor {
    int mode;
    yuv_entry first, middle, last;
};
constexpr palette_anchor kPaletteAnchors[] = {
    {3, {0, 128, 128}, {112, 78, 213}, {254, 123, 129}},
    {4, {0, 128, 128}, {120, 79, 42}, {76, 85, 255}},
    {5, {60, 166, 180}, {173, 146, 5}, {71, 98, 242}},
    {6, {0, 128, 128}, {187, 22, 84}, {251, 127, 131}},
    {7, {1, 128, 128}, {169, 128, 128}, {78, 85, 255}},
    {8, {0, 128, 128}, {173, 68, 122}, {76, 85, 255}},
    {9, {0, 128, 128}, {193, 38, 84}, {255, 128, 128}},
    {10, {1, 132, 127}, {136, 195, 137}, {255, 128, 128}},
};

constexpr int kColorModes = 16;

constexpr uint8_t palette_ramp(int from, int to, int step, int steps)
{
    int num = from * steps + (to - from) * step; // never negative: both ends are bytes
    return static_cast<uint8_t>((2 * num + steps) / (2 * steps));
}

constexpr yuv_entry palette_between(yuv_entry a, yuv_entry b, int step, int steps)
{
    return {palette_ramp(a.y, b.y, step, steps), palette_ramp(a.u, b.u, step, steps),
            palette_ramp(a.v, b.v, step, steps)};
}

struct palette_set {
    std::array<palette, kColorModes> table;
    std::array<bool, kColorModes> present;
};

constexpr palette_set kPalettes = [] {
    palette_set s{};
    for (int i = 0; i < 256; i++) {
        s.table[1][i] = {static_cast<uint8_t>(i), 128, 128};
        s.table[11][i] = {static_cast<uint8_t>(255 - i), 128, 128};
    }
    s.present[1] = s.present[11] = true;
    for (const palette_anchor &a : kPaletteAnchors) {
        for (int i = 0; i <= 128; i++)
            s.table[a.mode][i] = palette_between(a.first, a.middle, i, 128);
        for (int i = 129; i < 256; i++)
            s.table[a.mode][i] = palette_between(a.middle, a.last, i - 128, 127);
        s.present[a.mode] = true;
    }
    return s;
}();

// Each entry as one word, Y in the low byte, then U, then V: a pixel pair takes two loads.
constexpr std::array<std::array<uint32_t, 256>, kColorModes> kPaletteWords = [] {
    std::array<std::array<uint32_t, 256>, kColorModes> w{};
    for (int m = 0; m < kColorModes; m++)
        for (int i = 0; i < 256; i++) {
            const yuv_entry &e = kPalettes.table[m][i];
            w[m][i] = static_cast<uint32_t>(e.y) | static_cast<uint32_t>(e.u) << 8 | static_cast<uint32_t>(e.v) << 16;
        }
    return w;
}();

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a pixel pair's YUYV bytes are stored as one word");

// A pair's YUYV word from its two entries: the first's Y, the means (rounded down) of their U
// and of their V, the second's Y. (a & b) + ((a ^ b) >> 1) is each byte's mean with no carry
// into the next one.
SDK_INLINE uint32_t yuyv_of(uint32_t a, uint32_t b)
{
    uint32_t mean = (a & b) + ((a ^ b) >> 1 & 0x7f7f7f7fu);
    return (a & 0xffu) | (mean & 0xff00u) | (b & 0xffu) << 16 | (mean & 0xff0000u) << 8;
}

void pseudocolor_plain(const uint16_t *__restrict in, int pairs, const uint32_t *__restrict words,
                       uint8_t *__restrict out)
{
    for (int k = 0; k < pairs; k++) {
        uint32_t v = yuyv_of(words[(in[2 * k] >> 6) & 255], words[(in[2 * k + 1] >> 6) & 255]);
        std::memcpy(out + 4 * static_cast<size_t>(k), &v, 4);
    }
}

#ifdef SDK_X86_SIMD
// Eight pairs at a time: each 32-bit lane holds a pair, the first pixel in its low half.
SDK_AVX2 void pseudocolor_avx2(const uint16_t *in, int pairs, const uint32_t *words, uint8_t *out)
{
    const __m256i ff = _mm256_set1_epi32(0xff), low7 = _mm256_set1_epi32(0x7f7f7f7f);
    const auto *table = reinterpret_cast<const int *>(words);
    int k = 0;
    for (; k + 8 <= pairs; k += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 2 * k));
        __m256i a = _mm256_i32gather_epi32(table, _mm256_and_si256(_mm256_srli_epi32(v, 6), ff), 4);
        __m256i b = _mm256_i32gather_epi32(table, _mm256_and_si256(_mm256_srli_epi32(v, 22), ff), 4);
        __m256i mean = _mm256_add_epi32(_mm256_and_si256(a, b),
                                        _mm256_and_si256(_mm256_srli_epi32(_mm256_xor_si256(a, b), 1), low7));
        __m256i y = _mm256_or_si256(_mm256_and_si256(a, ff), _mm256_slli_epi32(_mm256_and_si256(b, ff), 16));
        __m256i uv = _mm256_or_si256(_mm256_and_si256(mean, _mm256_set1_epi32(0xff00)),
                                     _mm256_slli_epi32(_mm256_and_si256(mean, _mm256_set1_epi32(0xff0000)), 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * static_cast<size_t>(k)), _mm256_or_si256(y, uv));
    }
    pseudocolor_plain(in + 2 * k, pairs - k, words, out + 4 * static_cast<size_t>(k));
}
#endif

} // namespace

int y14_map_to_yuyv_pseudocolor(const uint16_t *in, int count, int mode, uint8_t *out)
{
    if (!in || !out || count <= 0) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    if (mode < 0 || mode >= kColorModes || !kPalettes.present[mode]) {
        PROCESS_ERROR("color mode unsupported!");
        return -1;
    }
    const uint32_t *words = kPaletteWords[mode].data();
#ifdef SDK_X86_SIMD
    if (sdk_simd_avx2()) {
        pseudocolor_avx2(in, count / 2, words, out);
        return 0;
    }
#endif
    pseudocolor_plain(in, count / 2, words, out);
    return 0;
}

// ---- automatic gain control ----

int get_histogram(const uint16_t *in, int count, uint32_t *hist)
{
    if (!in || !hist || count < 0) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    memset(hist, 0, sizeof(uint32_t) * kY14Bins);
    // 16383 is the detector's saturation value: it takes no part in the equalisation.
    for (int i = 0; i < count; i++)
        if (in[i] < kY14Max)
            hist[in[i]]++;
    return 0;
}

int get_limit(const uint32_t *hist, int count, agc_param param, agc_limit *limit)
{
    if (!hist || !limit) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    if (count < 0) {
        PROCESS_ERROR("pixel count out of range");
        return -1;
    }
    // Nothing left out past all the pixels: the cuts are shares of the count.
    uint32_t bright_cut = share_of(share(param.upper_discard_prop), count);
    uint32_t dark_cut = share_of(share(param.lower_discard_prop), count);
    int64_t bright_edge = static_cast<int64_t>(count) - bright_cut;
    // 0 stands for "not found yet", as the module's own tools read it.
    uint16_t low = 0, high = 0;
    uint64_t sum = 0;
    for (int i = 0; i < kY14Bins; i++) {
        sum += hist[i];
        if (low == 0 && sum > dark_cut)
            low = static_cast<uint16_t>(i);
        if (high == 0 && static_cast<int64_t>(sum) > bright_edge) {
            high = i == 0 ? kY14Max : static_cast<uint16_t>(i - 1);
            break;
        }
    }
    limit->high = high;
    limit->low = low;
    return 0;
}

int get_un_limited_acc_histogram(const uint16_t *in, uint16_t *out)
{
    if (!in || !out) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    uint16_t sum = 0;
    for (int i = 0; i < kY14Bins; i++) {
        sum = static_cast<uint16_t>(sum + in[i]);
        out[i] = sum;
    }
    return 0;
}

int get_limited_acc_histogram(const uint32_t *hist, int count, agc_param param, agc_limit limit, uint32_t *acc)
{
    if (!hist || !acc) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    uint32_t upper = share_of(param.upper_clip_prop, count);
    uint32_t lower = share_of(param.lower_clip_prop, count);
    // Three stretches: nothing below low, the clipped running sum from low up to high, then
    // that sum held.
    uint32_t sum = 0;
    int low = std::min<int>(limit.low, kY14Bins), high = std::clamp<int>(limit.high, low, kY14Bins);
    std::fill(acc, acc + low, 0u);
    for (int i = low; i < high; i++) {
        uint32_t b = hist[i];
        sum += b > upper ? upper : b < lower ? lower : b;
        acc[i] = sum;
    }
    std::fill(acc + high, acc + kY14Bins, sum);
    return 0;
}

namespace {

struct map_scale {
    uint32_t range;
    int64_t base;
};

// num / den truncated. Below 2^53 both are exact doubles and the double quotient is at most one
// above the true one (it rounds up only onto the next whole number), which one step corrects;
// a division instruction costs several times as much.
inline uint64_t quotient(uint64_t num, uint32_t den)
{
    if (num >= (uint64_t{1} << 53))
        return num / den;
    auto q = static_cast<uint64_t>(static_cast<double>(num) / static_cast<double>(den));
    return q * den > num ? q - 1 : q;
}

// The proportions are shares of the Y14 scale (taken between 0 and 1), so range and base together
// never pass its top.
map_scale map_scale_of(agc_param param, agc_limit limit)
{
    int64_t range = (static_cast<int64_t>(limit.high) - limit.low + 1) * param.range_gain;
    float cap = share(param.max_range_prop) * static_cast<float>(kY14Max);
    if (static_cast<float>(range) > cap)
        range = static_cast<int64_t>(cap);
    if (range < 0)
        range = 0;
    float rest = static_cast<float>(kY14Max - range) * share(param.base_prop);
    auto base = std::clamp<int64_t>(static_cast<int64_t>(rest), 0, kY14Max - range);
    return {static_cast<uint32_t>(range), base};
}

} // namespace

// cppcheck-suppress passedByValue ; the SDK's C interface
int get_map(const uint32_t *acc, agc_param param, agc_limit limit, uint32_t *map)
{
    if (!acc || !map) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    uint32_t total = acc[kY14Bins - 1];
    if (total == 0)
        return 0;
    map_scale s = map_scale_of(param, limit);
    // An accumulation is never above its last bin; one handed in that is stops at the top.
    auto entry = [&](uint32_t a) {
        return static_cast<uint32_t>(
            s.base + static_cast<int64_t>(quotient(static_cast<uint64_t>(std::min(a, total)) * s.range, total)));
    };
    // Below the first bin and from the last on, the accumulation is 0 and the total: one value
    // each. Between, every entry.
    int i = 0;
    for (uint32_t zero = entry(0); i < kY14Bins && acc[i] == 0; i++)
        map[i] = zero;
    int end = kY14Bins;
    while (end > i && acc[end - 1] == total)
        end--;
    for (; i < end; i++)
        map[i] = entry(acc[i]);
    std::fill(map + end, map + kY14Bins, entry(total));
    return 0;
}

int check_stretch_param(stretch_param param)
{
    switch (param.enable) {
    case 0:
        PROCESS_DEBUG("stretch disabled");
        return -1;
    case 1:
        if (param.high < param.low) {
            PROCESS_DEBUG("error parameter:low>high");
            return -1;
        }
        return 0;
    default:
        PROCESS_ERROR("error parameter:stretch_param.enable");
        return -1;
    }
}

uint16_t stretch_frame(uint16_t value, stretch_param param)
{
    if (param.enable == 0)
        return value;
    if (param.enable != 1) {
        PROCESS_ERROR("error parameter:stretch_param.enable");
        return value;
    }
    if (param.high < param.low)
        return value;
    if (value <= param.low)
        return 0;
    if (value >= param.high)
        return kY14Max;
    return static_cast<uint16_t>(static_cast<uint32_t>(value - param.low) * kY14Max / (param.high - param.low));
}

namespace {

// Everything of the AGC but its last step: map[v] becomes the output value of input v (v up to
// 16383; Y16 values above take the last entry).
// The AGC's three tables of kY14Bins entries, kept per thread between calls: allocated and freed
// on every call they made the heap shrink and grow again each frame, a page fault per page.
struct agc_tables {
    std::unique_ptr<uint32_t[]> hist, acc, map;
};

agc_tables *agc_scratch()
{
    thread_local agc_tables t;
    for (auto *table : {&t.hist, &t.acc, &t.map})
        if (!*table)
            *table = try_alloc<uint32_t>(kY14Bins);
    return t.hist && t.acc && t.map ? &t : nullptr;
}

// Its messages name the public call that does this work.
#define AGC_ERROR(msg) log_sinks.error("ruzuzaradavu error [%s:%d/%s] " msg "\n", sdk_log_base_name(__FILE__), __LINE__, kAgcName)
constexpr const char *kAgcName = "y14_image_auto_gain_control";

int agc_transfer(const uint16_t *in, int count, agc_param param, uint32_t *map)
{
    agc_tables *tables = agc_scratch();
    if (!tables) {
        AGC_ERROR("alloc point set memory failed");
        return -3;
    }
    uint32_t *hist = tables->hist.get(), *acc = tables->acc.get();
    int rc = get_histogram(in, count, hist);
    if (rc != 0) {
        AGC_ERROR("get_histogram failed");
        return rc;
    }
    agc_limit limit{};
    rc = get_limit(hist, count, param, &limit);
    if (rc != 0) {
        AGC_ERROR("get_limit failed");
        return rc;
    }
    if (limit.high < limit.low) {
        AGC_ERROR("error source image");
        return -4;
    }
    rc = get_limited_acc_histogram(hist, count, param, limit, acc);
    if (rc == 0)
        rc = get_map(acc, param, limit, map);
    if (rc != 0) {
        AGC_ERROR("get_limited_acc_histogram failed");
        return rc;
    }
    if (acc[kY14Bins - 1] == 0) {
        // Nothing was accumulated (the limits meet): a flat picture at the base level rather
        // than whatever an unfilled map would hold.
        auto base = static_cast<uint32_t>(map_scale_of(param, limit).base);
        std::fill(map, map + kY14Bins, base);
    }

    // Y16 frames reach here too: every index into the map stops at its last entry.
    auto map_at = [&](int v) { return static_cast<uint16_t>(map[std::clamp(v, 0, static_cast<int>(kY14Max))]); };
    stretch_param sp = param.stretch;
    if (sp.low >= limit.high) {
        sp.low = map_at(limit.high - 1);
        sp.high = map_at(limit.high);
    } else if (sp.high <= limit.low) {
        sp.low = map_at(limit.low);
        sp.high = map_at(limit.low + 1);
    } else {
        sp.low = map_at(sp.low);
        sp.high = map_at(sp.high);
    }
    if (check_stretch_param(sp) != 0)
        sp.enable = 0;

    // The map becomes the whole pixel transfer, so each pixel is one look-up (a disabled stretch
    // leaves every value as it is).
    if (sp.enable != 0)
        for (int v = 0; v < kY14Bins; v++)
            map[v] = stretch_frame(static_cast<uint16_t>(map[v]), sp);
    return 0;
}
#undef AGC_ERROR

} // namespace

namespace {

// out[i] = map[in[i]] (values above the map's end take its last entry), four look-ups a step,
// each read before any is written (out may be in): at -O2 the compiler keeps the plain loop as
// one load and store after another.
void map_values(const uint16_t *in, size_t n, const uint32_t *map, uint16_t *out)
{
    auto at = [map](uint16_t v) { return static_cast<uint16_t>(map[std::min<uint16_t>(v, kY14Max)]); };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint16_t a = at(in[i]), b = at(in[i + 1]), c = at(in[i + 2]), d = at(in[i + 3]);
        out[i] = a;
        out[i + 1] = b;
        out[i + 2] = c;
        out[i + 3] = d;
    }
    for (; i < n; i++)
        out[i] = at(in[i]);
}

} // namespace

int y14_image_auto_gain_control(const uint16_t *in, int count, agc_param param, uint16_t *out)
{
    if (!in || !out || count < 0) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    if (param.stretch.high < param.stretch.low) {
        PROCESS_ERROR("lower_limit > upper_limit");
        return -1;
    }
    agc_tables *tables = agc_scratch();
    if (!tables) {
        PROCESS_ERROR("alloc point set memory failed");
        return -3;
    }
    const uint32_t *map = tables->map.get();
    int rc = agc_transfer(in, count, param, tables->map.get());
    if (rc != 0)
        return rc;
    map_values(in, static_cast<size_t>(count), map, out);
    return 0;
}

// ---- blur, detail and detail enhancement ----

namespace {

constexpr int kFixedKernel[3][3] = {{13, 36, 13}, {36, 60, 36}, {13, 36, 13}};

// The n x n neighbourhood of (row, column), outside positions taking the centre value.
void square_gather(const uint16_t *in, frame_size s, int row, int column, int n, uint16_t *out)
{
    uint16_t centre = in[static_cast<size_t>(row) * s.w + column];
    int half = n / 2;
    for (int i = 0; i < n; i++) {
        int r = row - half + i;
        for (int j = 0; j < n; j++) {
            int c = column - half + j;
            bool inside = r >= 0 && r < s.h && c >= 0 && c < s.w;
            out[i * n + j] = inside ? in[static_cast<size_t>(r) * s.w + c] : centre;
        }
    }
}

uint16_t blur_value(float sum)
{
    return sum >= 65535.0f ? 65535 : static_cast<uint16_t>(sum);
}

// The fixed kernel's products and sums are exact in single precision (multiples of 1/256
// below 2^16), so integer sums shifted by 8 give the same bits.
// One pixel where some of its neighbours lie outside: they take the centre's value.
SDK_INLINE uint16_t blur_fixed3_at(const uint16_t *in, frame_size s, int r, int c)
{
    uint32_t centre = in[static_cast<size_t>(r) * s.w + c], sum = 0;
    for (int i = -1; i <= 1; i++)
        for (int j = -1; j <= 1; j++) {
            bool inside = r + i >= 0 && r + i < s.h && c + j >= 0 && c + j < s.w;
            uint32_t v = inside ? in[static_cast<size_t>(r + i) * s.w + (c + j)] : centre;
            sum += v * static_cast<uint32_t>(kFixedKernel[i + 1][j + 1]);
        }
    return static_cast<uint16_t>(sum >> 8);
}

// The columns between the first and the last of a row b, with the rows a above and d below
// where they exist: a missing row's three neighbours take the centre's value, which adds their
// weights (13 + 36 + 13) to the centre's.
template <bool Up, bool Down>
SDK_INLINE void blur_fixed3_row(const uint16_t *__restrict a, const uint16_t *__restrict b,
                                const uint16_t *__restrict d, int c0, int w, uint16_t *__restrict o)
{
    constexpr uint32_t kCentre = 60 + (Up ? 0 : 62) + (Down ? 0 : 62);
    for (int c = c0; c < w - 1; c++) {
        uint32_t corner = 0, edge = static_cast<uint32_t>(b[c - 1]) + b[c + 1];
        if constexpr (Up) {
            corner += static_cast<uint32_t>(a[c - 1]) + a[c + 1];
            edge += a[c];
        }
        if constexpr (Down) {
            corner += static_cast<uint32_t>(d[c - 1]) + d[c + 1];
            edge += d[c];
        }
        o[c] = static_cast<uint16_t>((13 * corner + 36 * edge + kCentre * b[c]) >> 8);
    }
}

#ifdef SDK_X86_SIMD
// The inner columns of a row with both neighbour rows, sixteen at a time: each pixel's nine
// products summed in pairs by madd, which multiplies signed 16-bit values; the inputs are taken
// less 32768 (their top bit flipped), which takes 32768 * 256 off every sum.
SDK_AVX2 inline __m256i flipped16(const uint16_t *p)
{
    return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
                            _mm256_set1_epi16(static_cast<short>(0x8000)));
}

// Half 0 or 1 of sixteen pixels' sums: the pairs of their neighbours unpacked low or high.
template <int Half>
SDK_AVX2 inline __m256i pairs16(__m256i x, __m256i y)
{
    return Half ? _mm256_unpackhi_epi16(x, y) : _mm256_unpacklo_epi16(x, y);
}

template <int Half>
SDK_AVX2 inline __m256i blur_sums8(__m256i al, __m256i ar, __m256i dl, __m256i dr, __m256i ac, __m256i dc,
                                   __m256i bl, __m256i br, __m256i bc)
{
    const __m256i w13 = _mm256_set1_epi16(13), w36 = _mm256_set1_epi16(36), w60 = _mm256_set1_epi32(60);
    __m256i s1 = _mm256_add_epi32(_mm256_madd_epi16(pairs16<Half>(al, ar), w13),
                                  _mm256_madd_epi16(pairs16<Half>(dl, dr), w13));
    __m256i s2 = _mm256_add_epi32(_mm256_madd_epi16(pairs16<Half>(ac, dc), w36),
                                  _mm256_madd_epi16(pairs16<Half>(bl, br), w36));
    // The centre with a zero beside it: its product alone.
    __m256i s3 = _mm256_madd_epi16(pairs16<Half>(bc, _mm256_setzero_si256()), w60);
    __m256i sum = _mm256_add_epi32(_mm256_add_epi32(s1, s2), _mm256_add_epi32(s3, _mm256_set1_epi32(32768 * 256)));
    return _mm256_srli_epi32(sum, 8);
}

SDK_AVX2 inline int blur_fixed3_row_avx2(const uint16_t *a, const uint16_t *b, const uint16_t *d, int w, uint16_t *o)
{
    int c = 1;
    for (; c + 16 <= w - 1; c += 16) {
        __m256i al = flipped16(a + c - 1), ar = flipped16(a + c + 1), dl = flipped16(d + c - 1);
        __m256i dr = flipped16(d + c + 1), ac = flipped16(a + c), dc = flipped16(d + c);
        __m256i bl = flipped16(b + c - 1), br = flipped16(b + c + 1), bc = flipped16(b + c);
        __m256i lo = blur_sums8<0>(al, ar, dl, dr, ac, dc, bl, br, bc);
        __m256i hi = blur_sums8<1>(al, ar, dl, dr, ac, dc, bl, br, bc);
        // packus keeps each 128-bit half's order, as the unpacks did.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + c), _mm256_packus_epi32(lo, hi));
    }
    return c;
}
#endif

// Rows r0 .. r1 - 1 of the blur, the first of them at out.
template <bool Avx2>
SDK_INLINE void blur_fixed3_body(const uint16_t *in, frame_size s, int r0, int r1, uint16_t *out)
{
    for (int r = r0; r < r1; r++) {
        uint16_t *o = out + static_cast<size_t>(r - r0) * s.w;
        if (s.w < 3) {
            for (int c = 0; c < s.w; c++)
                o[c] = blur_fixed3_at(in, s, r, c);
            continue;
        }
        const uint16_t *b = in + static_cast<size_t>(r) * s.w;
        const uint16_t *a = r > 0 ? b - s.w : b, *d = r < s.h - 1 ? b + s.w : b;
        bool up = r > 0, down = r < s.h - 1;
        if (up && down) {
            int c0 = 1;
#ifdef SDK_X86_SIMD
            if constexpr (Avx2)
                c0 = blur_fixed3_row_avx2(a, b, d, s.w, o);
#endif
            blur_fixed3_row<true, true>(a, b, d, c0, s.w, o);
        } else if (up) {
            blur_fixed3_row<true, false>(a, b, d, 1, s.w, o);
        } else if (down) {
            blur_fixed3_row<false, true>(a, b, d, 1, s.w, o);
        } else {
            blur_fixed3_row<false, false>(a, b, d, 1, s.w, o);
        }
        o[0] = blur_fixed3_at(in, s, r, 0);
        o[s.w - 1] = blur_fixed3_at(in, s, r, s.w - 1);
    }
}
// As SDK_DISPATCH builds a body twice, but the AVX2 build also takes the explicit row loop.
void blur_fixed3_plain(const uint16_t *in, frame_size s, int r0, int r1, uint16_t *out)
{
    blur_fixed3_body<false>(in, s, r0, r1, out);
}
#ifdef SDK_X86_SIMD
SDK_AVX2 void blur_fixed3_avx2(const uint16_t *in, frame_size s, int r0, int r1, uint16_t *out)
{
    blur_fixed3_body<true>(in, s, r0, r1, out);
}
#endif
void blur_fixed3(const uint16_t *in, frame_size s, int r0, int r1, uint16_t *out)
{
#ifdef SDK_X86_SIMD
    if (sdk_simd_avx2())
        return blur_fixed3_avx2(in, s, r0, r1, out);
#endif
    blur_fixed3_plain(in, s, r0, r1, out);
}

// Input minus the fixed blur, a row at a time while the row's blur is still in the cache. The
// blur goes into the detail row first (a signed and an unsigned 16-bit type may share storage).
template <bool Avx2>
SDK_INLINE void detail_fixed3_body(const uint16_t *in, frame_size s, int16_t *detail)
{
    for (int r = 0; r < s.h; r++) {
        int16_t *d = detail + static_cast<size_t>(r) * s.w;
        auto *blurred = reinterpret_cast<uint16_t *>(d);
        blur_fixed3_body<Avx2>(in, s, r, r + 1, blurred);
        const uint16_t *row = in + static_cast<size_t>(r) * s.w;
        for (int c = 0; c < s.w; c++)
            d[c] = static_cast<int16_t>(row[c] - blurred[c]);
    }
}
void detail_fixed3_plain(const uint16_t *in, frame_size s, int16_t *detail)
{
    detail_fixed3_body<false>(in, s, detail);
}
#ifdef SDK_X86_SIMD
SDK_AVX2 void detail_fixed3_avx2(const uint16_t *in, frame_size s, int16_t *detail)
{
    detail_fixed3_body<true>(in, s, detail);
}
#endif
void detail_fixed3(const uint16_t *in, frame_size s, int16_t *detail)
{
#ifdef SDK_X86_SIMD
    if (sdk_simd_avx2())
        return detail_fixed3_avx2(in, s, detail);
#endif
    detail_fixed3_plain(in, s, detail);
}

// Any kernel: each pixel's sum runs over the kernel row by row in single precision, every
// product added in that order, a position outside the image taking the centre's value. Sums go
// eight to a vector, each in its own lane in the same order as alone, so every build gives the
// same bits: the columns whose window lies inside a row at a time, the columns nearer the sides
// than half the kernel down the column.
typedef float float8 __attribute__((vector_size(32)));

// Eight sums stored as blur_value stores one: the sums are never negative, so the clamp and the
// truncation.
template <typename V, typename Ints, typename Words>
struct blur_store {
    static constexpr int n = sizeof(V) / sizeof(float);
    typedef Words words;

    static SDK_INLINE void store(const V &sum, uint16_t *o)
    {
        const V limit = V{} + 65535.0f;
        const V top = sum < limit ? sum : limit;
        const Words w = __builtin_convertvector(__builtin_convertvector(top, Ints), Words);
        __builtin_memcpy(o, &w, sizeof w);
    }
};
typedef int32_t int8v __attribute__((vector_size(32)));
typedef uint16_t word8v __attribute__((vector_size(16)));
template <typename V>
struct blur_lanes;
template <>
struct blur_lanes<float8> : blur_store<float8, int8v, word8v> {
    // Eight floats from anywhere: the rows start at any float.
    typedef float any __attribute__((vector_size(32), aligned(4), may_alias));
    static SDK_INLINE const any &load(const float *p) { return *reinterpret_cast<const any *>(p); }
    // Term k of the sums of columns c ..: the product there, or the value there times kernel[k].
    template <bool Multiply>
    static SDK_INLINE void first(float8 &a, const float *const *taps, const float *kernel, int k, int c)
    {
        if constexpr (Multiply)
            a = load(taps[k] + c) * kernel[k];
        else
            a = load(taps[k] + c);
    }
    template <bool Multiply>
    static SDK_INLINE void add(float8 &a, const float *const *taps, const float *kernel, int k, int c)
    {
        if constexpr (Multiply)
            a += load(taps[k] + c) * kernel[k];
        else
            a += load(taps[k] + c);
    }
};

// The sums of taps_n terms, term k at taps[k] + c, for columns 0 .. cols - 1: the products
// themselves, or (Multiply) values times kernel[k]. Each sum starts from its first term, as
// 0 + x is x for these terms (none is -0). Taps, when not 0: the count known when compiled.
template <typename V, bool Multiply, int Taps = 0>
SDK_INLINE void blur_sum_taps(const float *const *taps, const float *kernel, int taps_n, int cols, uint16_t *o)
{
    using L = blur_lanes<V>;
    constexpr int kLanes = L::n;
    if constexpr (Taps != 0)
        taps_n = Taps;
    int c = 0;
    for (; c + 4 * kLanes <= cols; c += 4 * kLanes) {
        V a0, a1, a2, a3;
        L::template first<Multiply>(a0, taps, kernel, 0, c);
        L::template first<Multiply>(a1, taps, kernel, 0, c + kLanes);
        L::template first<Multiply>(a2, taps, kernel, 0, c + 2 * kLanes);
        L::template first<Multiply>(a3, taps, kernel, 0, c + 3 * kLanes);
#pragma GCC unroll 25
        for (int k = 1; k < taps_n; k++) {
            L::template add<Multiply>(a0, taps, kernel, k, c);
            L::template add<Multiply>(a1, taps, kernel, k, c + kLanes);
            L::template add<Multiply>(a2, taps, kernel, k, c + 2 * kLanes);
            L::template add<Multiply>(a3, taps, kernel, k, c + 3 * kLanes);
        }
        L::store(a0, o + c);
        L::store(a1, o + c + kLanes);
        L::store(a2, o + c + 2 * kLanes);
        L::store(a3, o + c + 3 * kLanes);
    }
    // The last few columns as one more vector ending at the last column, where there are that
    // many: the columns it shares with the one before get the same sums again.
    for (; c < cols && cols >= kLanes; c += kLanes) {
        c = std::min(c, cols - kLanes);
        V a;
        L::template first<Multiply>(a, taps, kernel, 0, c);
#pragma GCC unroll 25
        for (int k = 1; k < taps_n; k++)
            L::template add<Multiply>(a, taps, kernel, k, c);
        L::store(a, o + c);
    }
    for (; c < cols; c++) {
        float sum = 0.0f;
        for (int k = 0; k < taps_n; k++)
            sum += Multiply ? taps[k][c] * kernel[k] : taps[k][c];
        o[c] = blur_value(sum);
    }
}

// How a kernel is applied: its weights, and the distinct ones among them (a Gaussian's weights
// depend on the distance alone, so a 5 x 5 kernel has six).
struct blur_plan {
    int n;
    const float *kernel;
    const float *weights; // the distinct weights
    const int *which;     // kernel[k] == weights[which[k]], bit for bit
    int distinct;
    bool shared; // the products' strips fit: each product made once, used by every sum it is in
    float *columns; // room for 2 (n - 1) columns of the frame, or null: the sides one pixel at a time
};

// Inner columns a strip at a time: a strip's input rows multiplied by every distinct weight once,
// n rows of them in a ring (row y in slot y % n); the sums then only add. A product is the same
// float whichever sum it is in, so each sum keeps its bits.
constexpr int kBlurStrip = 256;

// A row of a strip's products, rounded up to whole cache lines so that every row starts on one.
constexpr size_t blur_span(int n)
{
    return (kBlurStrip + static_cast<size_t>(n) - 1 + 15) / 16 * 16;
}

template <typename V>
SDK_INLINE void blur_shared_inner(const uint16_t *in, frame_size s, const blur_plan &p, const float **taps,
                                  float *products, uint16_t *out)
{
    const int n = p.n, half = n / 2, first = half, last = s.w - n + half;
    const size_t w = static_cast<size_t>(s.w), span = blur_span(n);
    using L = blur_lanes<V>;
    auto slot_of = [&](int y) { return products + static_cast<size_t>(y % n) * p.distinct * span; };
    float *values = products + static_cast<size_t>(n) * p.distinct * span; // a row of the strip as floats
    for (int x0 = first; x0 <= last; x0 += kBlurStrip) {
        const int cols = std::min(kBlurStrip, last + 1 - x0), in_cols = cols + n - 1;
        int made = 0; // rows 0 .. made - 1 have been in the ring
        for (int r = 0; r < s.h; r++) {
            for (; made < s.h && made <= r - half + n - 1; made++) {
                const uint16_t *src = in + static_cast<size_t>(made) * w + (x0 - half);
                float *slot = slot_of(made);
                // The row as floats first, then a pass for each weight.
                int c = 0;
                for (; c + L::n <= in_cols; c += L::n) {
                    typename L::words u;
                    __builtin_memcpy(&u, src + c, sizeof u);
                    const V v = __builtin_convertvector(u, V);
                    __builtin_memcpy(values + c, &v, sizeof v);
                }
                for (; c < in_cols; c++)
                    values[c] = static_cast<float>(src[c]);
                for (int d = 0; d < p.distinct; d++) {
                    float *dst = slot + d * span;
                    const float weight = p.weights[d];
                    for (c = 0; c < in_cols; c++)
                        dst[c] = values[c] * weight;
                }
            }
            // taps[k] + c: the product of tap k for the strip's column c.
            for (int i = 0; i < n; i++) {
                int y = r - half + i;
                bool inside = y >= 0 && y < s.h;
                const float *slot = slot_of(inside ? y : r);
                const int *which = p.which + i * n;
                for (int j = 0; j < n; j++)
                    taps[i * n + j] = slot + which[j] * span + (inside ? j : half);
            }
            if (n == 5)
                blur_sum_taps<V, false, 25>(taps, nullptr, 25, cols, out + static_cast<size_t>(r) * w + x0);
            else
                blur_sum_taps<V, false>(taps, nullptr, n * n, cols, out + static_cast<size_t>(r) * w + x0);
        }
    }
}

// The same for kernels too large to keep their products: each input row turned into floats once,
// into a ring of n rows, and every sum multiplying as it goes.
template <typename V>
SDK_INLINE void blur_ring_inner(const uint16_t *in, frame_size s, const blur_plan &p, const float **taps, float *ring,
                                uint16_t *out)
{
    const int n = p.n, half = n / 2, first = half, last = s.w - n + half;
    const size_t w = static_cast<size_t>(s.w);
    auto ring_row = [&](int y) { return ring + static_cast<size_t>(y % n) * w; };
    int made = 0;
    for (int r = 0; r < s.h; r++) {
        for (; made < s.h && made <= r - half + n - 1; made++) {
            const uint16_t *src = in + static_cast<size_t>(made) * w;
            float *dst = ring_row(made);
            for (size_t c = 0; c < w; c++)
                dst[c] = static_cast<float>(src[c]);
        }
        for (int i = 0; i < n; i++) {
            int y = r - half + i;
            for (int j = 0; j < n; j++)
                taps[i * n + j] = y >= 0 && y < s.h ? ring_row(y) + j : ring_row(r) + half;
        }
        blur_sum_taps<V, true>(taps, p.kernel, n * n, last + 1 - first, out + static_cast<size_t>(r) * w + first);
    }
}

template <typename V>
SDK_INLINE void blur_kernel_body(const uint16_t *in, frame_size s, const blur_plan &p, const float **taps,
                                 float *buffer, uint16_t *out)
{
    const int n = p.n, half = n / 2, first = half, last = s.w - n + half;
    if (first <= last) {
        if (p.shared)
            blur_shared_inner<V>(in, s, p, taps, buffer, out);
        else
            blur_ring_inner<V>(in, s, p, taps, buffer, out);
    }
    // The sides: a position outside takes the centre's value, row or column. Where the window's
    // rows all lie inside, eight rows of a side column at a time, as the lanes of a vector (each
    // lane's sum in the kernel's order), from the side's first n - 1 columns turned on their side;
    // the other rows one pixel at a time.
    int vector_end = half; // rows half .. vector_end - 1 are done
    if (p.columns && first <= last) {
        using L = blur_lanes<float8>;
        const int kept = n - 1;
        const size_t h = static_cast<size_t>(s.h);
        float *left = p.columns, *right = p.columns + kept * h;
        for (int y = 0; y < s.h; y++) {
            const uint16_t *row = in + static_cast<size_t>(y) * s.w;
            for (int k = 0; k < kept; k++) {
                left[k * h + y] = row[k];
                right[k * h + y] = row[s.w - kept + k];
            }
        }
        int r0 = half;
        for (; r0 + 8 <= s.h - n + half + 1; r0 += 8)
            for (int q = 0; q < kept; q++) { // half columns on the left, n - 1 - half on the right
                const int x = q < half ? q : last + 1 + (q - half), base = q < half ? 0 : s.w - kept;
                const float *side = q < half ? left : right;
                const float8 centre = L::load(side + (x - base) * h + r0);
                float8 sum{};
                for (int i = 0; i < n; i++)
                    for (int j = 0; j < n; j++) {
                        const int col = x - half + j;
                        const float k = p.kernel[i * n + j];
                        if (col >= 0 && col < s.w)
                            sum += L::load(side + (col - base) * h + (r0 - half + i)) * k;
                        else
                            sum += centre * k;
                    }
                for (int lane = 0; lane < 8; lane++)
                    out[static_cast<size_t>(r0 + lane) * s.w + x] = blur_value(sum[lane]);
            }
        vector_end = r0;
    }
    for (int r = 0; r < s.h; r++) {
        if (r == half && vector_end > half)
            r = vector_end;
        if (r >= s.h)
            break;
        const uint16_t *centre = in + static_cast<size_t>(r) * s.w;
        for (int x = 0; x < s.w; x++) {
            if (x == first && first <= last)
                x = last + 1;
            if (x >= s.w)
                break;
            const float v = centre[x];
            float sum = 0.0f;
            for (int i = 0; i < n; i++) {
                int y = r - half + i;
                const uint16_t *row = y >= 0 && y < s.h ? in + static_cast<size_t>(y) * s.w : nullptr;
                for (int j = 0; j < n; j++) {
                    int col = x - half + j;
                    sum += (row && col >= 0 && col < s.w ? static_cast<float>(row[col]) : v) * p.kernel[i * n + j];
                }
            }
            out[static_cast<size_t>(r) * s.w + x] = blur_value(sum);
        }
    }
}

#ifdef SDK_X86_SIMD
SDK_AVX2 void blur_kernel_avx2(const uint16_t *in, frame_size s, const blur_plan &p, const float **taps, float *buffer,
                               uint16_t *out)
{
    blur_kernel_body<float8>(in, s, p, taps, buffer, out);
}
#endif
// Eight lanes plainly and for AVX2; the plain build splits them as its registers allow.
void blur_kernel(const uint16_t *in, frame_size s, const blur_plan &p, const float **taps, float *buffer,
                 uint16_t *out)
{
#ifdef SDK_X86_SIMD
    if (sdk_simd_avx2())
        return blur_kernel_avx2(in, s, p, taps, buffer, out);
#endif
    blur_kernel_body<float8>(in, s, p, taps, buffer, out);
}

SDK_INLINE void subtract_blur_body(const uint16_t *__restrict in, size_t n, int16_t *__restrict detail)
{
    const auto *blurred = reinterpret_cast<const uint16_t *>(detail);
    for (size_t i = 0; i < n; i++)
        detail[i] = static_cast<int16_t>(in[i] - blurred[i]);
}
SDK_DISPATCH(subtract_blur, (const uint16_t *in, size_t n, int16_t *detail), (in, n, detail), subtract_blur_body)

float dde_coefficient(int16_t detail, const dde_param &p)
{
    // Differences of thresholds anywhere in the int range need 64 bits; each is exact in a float
    // as long as it is below 2^24, as every useful one is.
    int64_t a = detail < 0 ? -detail : detail;
    int64_t t0 = p.t0, t1 = p.t1, t2 = p.t2, t3 = p.t3;
    if (a <= t0)
        return p.k0;
    if (a <= t1)
        return (p.k0 * static_cast<float>(t1 - a) + p.k1 * static_cast<float>(a - t0)) / static_cast<float>(t1 - t0);
    if (a <= t2)
        return p.k1;
    if (a <= t3)
        return (p.k1 * static_cast<float>(t3 - a) + p.k2 * static_cast<float>(a - t2)) / static_cast<float>(t3 - t2);
    return p.k2;
}

} // namespace

int get_gauss_kernel(float *kernel, int n, float sigma)
{
    if (!kernel || n <= 0 || sigma == 0.0f || !std::isfinite(sigma))
        return -1;
    if (n == 3) {
        for (int k = 0; k < 9; k++)
            kernel[k] = static_cast<float>(kFixedKernel[k / 3][k % 3]) / 256.0f;
        return 0;
    }
    int c = n / 2;
    double s2 = static_cast<double>(sigma) * sigma;
    float sum = 0.0f;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            int d2 = (j - c) * (j - c) + (i - c) * (i - c);
            kernel[i * n + j] = static_cast<float>(1.0 / (6.283 * s2) * std::exp(-d2 / (2.0 * s2)));
            sum += kernel[i * n + j];
        }
    if (!(sum >= std::numeric_limits<float>::min() && sum <= std::numeric_limits<float>::max())) {
        // A sigma so small or so large that the scale factor leaves the float range: the factor
        // cancels out in the division by the sum, so the weights come from the exponentials alone
        // (the centre's is 1, the sum never 0).
        double total = 0.0;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                int d2 = (j - c) * (j - c) + (i - c) * (i - c);
                total += std::exp(-d2 / (2.0 * s2));
            }
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                int d2 = (j - c) * (j - c) + (i - c) * (i - c);
                kernel[i * n + j] = static_cast<float>(std::exp(-d2 / (2.0 * s2)) / total);
            }
        return 0;
    }
    for (int k = 0; k < n * n; k++)
        kernel[k] /= sum;
    return 0;
}

int isp_pixel_square_array_get(const uint16_t *in, uint32_t resolution, int row, int column, int n, uint16_t *out)
{
    if (!in || !out) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    frame_size s = frame_size_of(resolution);
    if (row < 0 || row >= s.h || column < 0 || column >= s.w) {
        PROCESS_ERROR("pixel position out of the image");
        return -1;
    }
    if (n > 0)
        square_gather(in, s, row, column, n, out);
    return 0;
}

int gaussian_filter(const uint16_t *in, uint32_t resolution, int n, uint16_t *out, float sigma)
{
    if (!(sigma > 0.0f))
        return -1;
    if (!in || !out) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    frame_size s = frame_size_of(resolution);
    std::unique_ptr<float[]> kernel;
    if (n > 0) {
        kernel = try_alloc<float>(static_cast<size_t>(n) * n);
        if (!kernel) {
            PROCESS_ERROR("alloc kernel memory failed");
            return -3;
        }
    }
    int rc = get_gauss_kernel(kernel.get(), n, sigma);
    if (rc != 0) {
        PROCESS_ERROR("get gauss kernel failed");
        return rc;
    }
    if (n == 3) {
        blur_fixed3(in, s, 0, s.h, out);
        return 0;
    }
    const size_t taps_n = static_cast<size_t>(n) * n;
    // Small kernels only share their products and turn the side columns; the weights search is
    // quadratic in the taps.
    const bool small = n <= 15;
    auto taps = try_alloc<const float *>(taps_n);
    std::unique_ptr<float[]> weights;
    std::unique_ptr<int[]> which;
    if (small) {
        weights = try_alloc<float>(taps_n);
        which = try_alloc<int>(taps_n);
    }
    if (!taps || (small && (!weights || !which))) {
        PROCESS_ERROR("alloc pixel array memory failed");
        return -3;
    }
    blur_plan plan{n, kernel.get(), weights.get(), which.get(), 0, false, nullptr};
    for (size_t k = 0; small && k < taps_n; k++) {
        int d = 0;
        while (d < plan.distinct && weights[d] != kernel[k])
            d++;
        if (d == plan.distinct)
            weights[plan.distinct++] = kernel[k];
        which[k] = d;
    }
    // Products of more than a quarter of a megabyte would leave the caches: then each sum
    // multiplies.
    const size_t shared_floats = (static_cast<size_t>(n) * plan.distinct + 1) * blur_span(n);
    plan.shared = small && shared_floats <= 65536;
    const size_t floats = plan.shared ? shared_floats : static_cast<size_t>(n) * s.w;
    // 16 floats more, to start the rows on a cache line.
    auto buffer = try_alloc<float>(floats + 16);
    if (!buffer) {
        PROCESS_ERROR("alloc pixel array memory failed");
        return -3;
    }
    // Small kernels turn the frame's side columns on their side.
    std::unique_ptr<float[]> columns;
    if (small)
        columns = try_alloc<float>(2 * static_cast<size_t>(n - 1) * s.h);
    plan.columns = columns.get();
    void *rows = buffer.get();
    size_t room = (floats + 16) * sizeof(float);
    std::align(64, floats * sizeof(float), rows, room);
    blur_kernel(in, s, plan, taps.get(), static_cast<float *>(rows), out);
    return 0;
}

// cppcheck-suppress passedByValue ; the SDK's C interface
int dde_coefficient_calculate(int16_t detail, dde_param param, float *coefficient)
{
    if (!coefficient) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    *coefficient = dde_coefficient(detail, param);
    return 0;
}

int y14_image_extract_detail(const uint16_t *in, uint32_t resolution, int16_t *detail)
{
    if (!in || !detail) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    detail_fixed3(in, frame_size_of(resolution), detail);
    return 0;
}

namespace {

// The coefficient depends on |detail| alone and is k2 past the largest threshold: one table of
// the values up to it, computed by the same function, serves every pixel.
struct dde_table {
    std::unique_ptr<float[]> k;
    size_t entries = 0;
};

bool dde_table_make(const dde_param &param, dde_table *t)
{
    int64_t top = std::max({int64_t{param.t0}, int64_t{param.t1}, int64_t{param.t2}, int64_t{param.t3}});
    t->entries = static_cast<size_t>(std::clamp<int64_t>(top + 1, 0, 32769));
    t->k = try_alloc<float>(t->entries + 1);
    if (!t->k)
        return false;
    for (size_t a = 0; a < t->entries; a++)
        t->k[a] = dde_coefficient(static_cast<int16_t>(a), param);
    // Past every threshold (|detail| above the largest, and top + 1 <= 32769 then) it is k2.
    t->k[t->entries] = param.k2;
    return true;
}

SDK_INLINE void dde_rows_body(const uint16_t *__restrict base, const int16_t *__restrict detail, size_t n,
                              const float *__restrict k, uint32_t last, uint16_t *__restrict out)
{
    for (size_t i = 0; i < n; i++) {
        int d = detail[i];
        auto a = static_cast<uint32_t>(d < 0 ? -d : d);
        float v = static_cast<float>(base[i]) + static_cast<float>(d) * k[a < last ? a : last];
        // Clamping before the conversion is the same as truncating first: (-1, 0) truncates to
        // 0. Written as selects (not a number gives 0), so the loop has no branches.
        v = v > 0.0f ? v : 0.0f;
        v = v < static_cast<float>(kY14Max) ? v : static_cast<float>(kY14Max);
        out[i] = static_cast<uint16_t>(static_cast<int>(v));
    }
}
SDK_DISPATCH(dde_rows_run,
             (const uint16_t *base, const int16_t *detail, size_t n, const float *k, uint32_t last, uint16_t *out),
             (base, detail, n, k, last, out), dde_rows_body)

void dde_rows(const uint16_t *base, const int16_t *detail, size_t n, const dde_param &, const dde_table &t,
              uint16_t *out)
{
    dde_rows_run(base, detail, n, t.k.get(), static_cast<uint32_t>(t.entries), out);
}

} // namespace

int y14_image_digital_detail_enhance(const uint16_t *base, const int16_t *detail, uint32_t resolution,
                                     // cppcheck-suppress passedByValue ; the SDK's C interface
                                     dde_param param, uint16_t *out)
{
    if (!base || !detail || !out) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    dde_table table;
    if (!dde_table_make(param, &table)) {
        PROCESS_ERROR("alloc coefficient memory failed");
        return -3;
    }
    dde_rows(base, detail, frame_size_of(resolution).count(), param, table, out);
    return 0;
}

// ---- spatial noise reduction ----

namespace {

// Weights by distance class and absolute difference; 16 and above weigh 0.
constexpr uint8_t kSnrWeights[6][17] = {
    {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {7, 7, 6, 6, 5, 4, 4, 3, 3, 2, 1, 1, 0, 0, 0, 0, 0},
    {6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 0},
    {5, 5, 4, 4, 4, 3, 3, 2, 2, 2, 1, 1, 0, 0, 0, 0, 0},
    {4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0},
    {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0},
};

// Distance class of each window position, indexed [dy + 2][dx + 2].
constexpr uint8_t kSnrClass[5][5] = {
    {5, 4, 3, 4, 5},
    {4, 2, 1, 2, 4},
    {3, 1, 0, 1, 3},
    {4, 2, 1, 2, 4},
    {5, 4, 3, 4, 5},
};

// Weights and weighted differences by class and difference clamped to -16..16 (index + 16):
// past 15 both are 0, so the clamp loses nothing and the loop needs no branch.
struct snr_tables {
    int weight[6][33];
    int product[6][33];
};
constexpr snr_tables kSnr = [] {
    snr_tables t{};
    for (int cls = 0; cls < 6; cls++)
        for (int d = -16; d <= 16; d++) {
            int w = kSnrWeights[cls][d < 0 ? -d : d];
            t.weight[cls][d + 16] = w;
            t.product[cls][d + 16] = d * w;
        }
    return t;
}();

struct snr_sums {
    int weights = 0;
    int products = 0;
    void add(int c, int v, int cls)
    {
        int d = std::clamp(c - v, -16, 16) + 16;
        weights += kSnr.weight[cls][d];
        products += kSnr.product[cls][d];
    }
    uint16_t result(int c) const
    {
        int v = c - products / weights;
        return static_cast<uint16_t>(std::clamp(v, 0, 65535));
    }
};

uint16_t snr_pixel(const uint16_t *in, frame_size s, int column, int row)
{
    int c = in[static_cast<size_t>(row) * s.w + column];
    snr_sums sums;
    for (int dy = -2; dy <= 2; dy++) {
        int r = row + dy;
        if (r < 0 || r >= s.h)
            continue;
        for (int dx = -2; dx <= 2; dx++) {
            int x = column + dx;
            if (x < 0 || x >= s.w)
                continue;
            sums.add(c, in[static_cast<size_t>(r) * s.w + x], kSnrClass[dy + 2][dx + 2]);
        }
    }
    return sums.result(c);
}

#ifdef SDK_X86_SIMD
// 16 inner pixels from centre on (the whole 5x5 window of each inside the frame). Differences
// are clamped to 15, not 16: weights are 0 from 12 on, so sums stay those of snr_sums. They fit
// 16 bits (weights at most 25 x 12, products at most 25 x 11 x 7 in size). The quotient goes
// through single precision: both operands are exact there, and a quotient of at most 167 in
// size that is not whole lies at least 1/300 from the next whole number, far more than the
// division's rounding, so truncating it gives the integer quotient.
SDK_AVX2 void snr_row16_avx2(const uint16_t *centre, int stride, uint16_t *out)
{
    const __m256i limit = _mm256_set1_epi16(15);
    const __m256i index_high = _mm256_set1_epi16(static_cast<short>(0x8000)); // high bytes look up 0
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(centre));
    __m256i weights = _mm256_setzero_si256(), products = _mm256_setzero_si256();
#pragma GCC unroll 5
    for (int dy = -2; dy <= 2; dy++) {
        const uint16_t *p = centre + static_cast<ptrdiff_t>(dy) * stride;
#pragma GCC unroll 5
        for (int dx = -2; dx <= 2; dx++) {
            const uint8_t *row = kSnrWeights[kSnrClass[dy + 2][dx + 2]];
            __m256i table = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row)));
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + dx));
            __m256i above = _mm256_min_epu16(_mm256_subs_epu16(c, v), limit);
            __m256i below = _mm256_min_epu16(_mm256_subs_epu16(v, c), limit);
            __m256i w = _mm256_shuffle_epi8(table, _mm256_or_si256(_mm256_or_si256(above, below), index_high));
            weights = _mm256_add_epi16(weights, w);
            products = _mm256_add_epi16(products, _mm256_mullo_epi16(_mm256_sub_epi16(above, below), w));
        }
    }
    __m256i result[2];
#pragma GCC unroll 2
    for (int h = 0; h < 2; h++) {
        __m128i wh = h ? _mm256_extracti128_si256(weights, 1) : _mm256_castsi256_si128(weights);
        __m128i ph = h ? _mm256_extracti128_si256(products, 1) : _mm256_castsi256_si128(products);
        __m128i ch = h ? _mm256_extracti128_si256(c, 1) : _mm256_castsi256_si128(c);
        __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(ph)), _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(wh)));
        result[h] = _mm256_sub_epi32(_mm256_cvtepu16_epi32(ch), _mm256_cvttps_epi32(q));
    }
    // packus clamps to 0..65535 and interleaves the lanes' halves: put them back in order.
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(result[0], result[1]), 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), packed);
}
#endif

} // namespace

uint16_t snr_one_pixel_process(const uint16_t *in, uint32_t resolution, int column, int row)
{
    frame_size s = frame_size_of(resolution);
    if (!in || column < 0 || column >= s.w || row < 0 || row >= s.h)
        return 0;
    return snr_pixel(in, s, column, row);
}

int y14_image_spatial_noise_reduction(const uint16_t *in, uint32_t resolution, uint16_t *out)
{
    if (!in || !out) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    frame_size s = frame_size_of(resolution);
    for (int r = 0; r < s.h; r++) {
        uint16_t *o = out + static_cast<size_t>(r) * s.w;
        bool inner_row = r >= 2 && r + 2 < s.h;
        int c = 0;
#ifdef SDK_X86_SIMD
        if (inner_row && sdk_simd_avx2()) {
            for (; c < 2; c++)
                o[c] = snr_pixel(in, s, c, r);
            for (; c + 16 + 2 <= s.w; c += 16)
                snr_row16_avx2(in + static_cast<size_t>(r) * s.w + c, s.w, o + c);
        }
#endif
        for (; c < s.w; c++) {
            if (!inner_row || c < 2 || c + 2 >= s.w) {
                o[c] = snr_pixel(in, s, c, r);
                continue;
            }
            // Whole window inside: no position checks.
            const uint16_t *centre = in + static_cast<size_t>(r) * s.w + c;
            int v = *centre;
            snr_sums sums;
#pragma GCC unroll 5
            for (int dy = -2; dy <= 2; dy++) {
                const uint16_t *p = centre + static_cast<ptrdiff_t>(dy) * s.w;
#pragma GCC unroll 5
                for (int dx = -2; dx <= 2; dx++)
                    sums.add(v, p[dx], kSnrClass[dy + 2][dx + 2]);
            }
            o[c] = sums.result(v);
        }
    }
    return 0;
}

// ---- enhancement pipeline ----

// cppcheck-suppress passedByValue ; the SDK's C interface
int y14_image_enhance(const uint16_t *in, uint32_t resolution, agc_param agc, dde_param dde, uint16_t *out)
{
    if (!in || !out) {
        PROCESS_ERROR("data is NULL");
        return -1;
    }
    frame_size s = frame_size_of(resolution);
    // Detail extraction, AGC and detail enhancement as their own calls compute them, but a band
    // of rows at a time: no frame-sized buffers, and each band stays in the cache.
    constexpr int kBand = 16;
    size_t band_values = static_cast<size_t>(s.w) * kBand;
    agc_tables *tables = agc_scratch();
    auto detail = try_alloc<int16_t>(band_values + 1);
    auto gained = try_alloc<uint16_t>(band_values + 1);
    dde_table table;
    if (!tables || !detail || !gained || !dde_table_make(dde, &table)) {
        PROCESS_ERROR("alloc detail image memory failed");
        return -3;
    }
    uint32_t *map = tables->map.get();
    int rc = agc_transfer(in, static_cast<int>(s.count()), agc, map);
    if (rc != 0) {
        PROCESS_ERROR("y14 image auto gain control failed");
        return rc;
    }
    for (int r0 = 0; r0 < s.h; r0 += kBand) {
        int r1 = std::min(r0 + kBand, s.h);
        size_t first = static_cast<size_t>(r0) * s.w, n = static_cast<size_t>(r1 - r0) * s.w;
        const uint16_t *src = in + first;
        blur_fixed3(in, s, r0, r1, reinterpret_cast<uint16_t *>(detail.get())); // see the detail extraction
        subtract_blur(src, n, detail.get());
        map_values(src, n, map, gained.get());
        dde_rows(gained.get(), detail.get(), n, dde, table, out + first);
    }
    return 0;
}

// ---- frame statistics ----

namespace {

// Values counted in chunks small enough for 16-bit counters, so that the vector loops keep 16
// lanes (AVX2) or 8 (plain SSE2, NEON) per register instead of widening every value to 32 bits.
constexpr size_t kCountChunk = 32768;

// from: values at or above `from`; to: values at or below `to` (skipped when CountTo is false).
template <bool CountTo>
SDK_INLINE void count_levels_body(const uint16_t *__restrict in, size_t n, uint16_t from, uint16_t to, uint32_t *counts)
{
    uint32_t above = 0, below = 0;
    for (size_t i0 = 0; i0 < n; i0 += kCountChunk) {
        size_t m = std::min(kCountChunk, n - i0);
        const uint16_t *p = in + i0;
        uint16_t a = 0, b = 0;
        for (size_t i = 0; i < m; i++) {
            a = static_cast<uint16_t>(a + (p[i] >= from));
            if constexpr (CountTo)
                b = static_cast<uint16_t>(b + (p[i] <= to));
        }
        above += a;
        below += b;
    }
    counts[0] = above;
    counts[1] = below;
}
SDK_DISPATCH(count_from_to, (const uint16_t *in, size_t n, uint16_t from, uint16_t to, uint32_t *counts),
             (in, n, from, to, counts), count_levels_body<true>)
SDK_DISPATCH(count_from, (const uint16_t *in, size_t n, uint16_t from, uint16_t to, uint32_t *counts),
             (in, n, from, to, counts), count_levels_body<false>)

struct level_counts {
    uint32_t from, to;
};

// Values at or above `from` and values at or below `to`, for any thresholds (a negative `to`
// counts nothing, and neither does a `from` past the largest value).
level_counts count_levels(const uint16_t *in, size_t n, int64_t from, int64_t to)
{
    uint32_t counts[2] = {0, 0};
    auto from16 = static_cast<uint16_t>(std::clamp<int64_t>(from, 0, 65535));
    if (to >= 0)
        count_from_to(in, n, from16, static_cast<uint16_t>(std::min<int64_t>(to, 65535)), counts);
    else
        count_from(in, n, from16, 0, counts);
    return {from > 65535 ? 0 : counts[0], to >= 0 ? counts[1] : 0};
}

} // namespace

int gain_switch_detect(const uint16_t *in, uint32_t resolution, gain_switch_param param, uint8_t *result)
{
    if (!in || !result) {
        PROCESS_ERROR("param is NULL");
        return -1;
    }
    // Shares of the frame: 0 to 1 (not a number fails both comparisons).
    if (!(param.bright_prop >= 0.0f && param.bright_prop <= 1.0f) || !(param.dark_prop >= 0.0f && param.dark_prop <= 1.0f)) {
        PROCESS_ERROR("pixel_prop is out of range");
        return -1;
    }
    size_t n = frame_size_of(resolution).count();
    // Bright: at or above the bright threshold; dark: below it and at or below the dark one.
    level_counts c = count_levels(in, n, param.bright_threshold,
                                  std::min<int64_t>(param.dark_threshold, int64_t{param.bright_threshold} - 1));
    uint32_t bright = c.from, dark = c.to;
    float pixels = static_cast<float>(n);
    if (static_cast<float>(dark) > pixels * param.dark_prop)
        *result = 2;
    else if (static_cast<float>(bright) > pixels * param.bright_prop)
        *result = 1;
    else
        *result = 0;
    return 0;
}

int overexposure_detect(const uint16_t *in, uint32_t resolution, int threshold, uint8_t *result, float proportion)
{
    if (!in || !result) {
        PROCESS_ERROR("param is NULL");
        return -1;
    }
    if (!(proportion >= 0.0f && proportion <= 1.0f)) {
        PROCESS_ERROR("pixel_above_prop is out of range");
        return -1;
    }
    size_t n = frame_size_of(resolution).count();
    uint32_t above = count_levels(in, n, threshold, -1).from;
    *result = static_cast<float>(above) > static_cast<float>(n) * proportion ? 1 : 0;
    return 0;
}
