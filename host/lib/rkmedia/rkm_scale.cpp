// Bilinear enlargement of three-byte pictures, a row at a time, with exactly the result of
// libyuv's RGBScale (or, for an ARGB result, of RGB24ToARGB then ARGBScale). RGBScale converts
// the whole source to ARGB, enlarges that into a whole ARGB result and converts it back; for the
// display's zoom these passes over memory cost more than the scaling itself. Here each source
// row is converted and filtered once and each result row is blended and converted back while it
// is still in the cache, by libyuv's own row functions (the column filter in a faster form of
// the same arithmetic) and the same fixed-point walk, so every byte comes out the same.
#include <libyuv.h>
#include <libyuv/cpu_id.h>
#include <libyuv/row.h>
#include <libyuv/scale_row.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <vector>

#include "rkm_internal.h"

namespace rkm {

std::atomic<bool> plain_scale_loops{false};

namespace {

#if defined(__x86_64__)
// libyuv's column filter, pixel by pixel: each channel of the result is
// (a * (127 - f) + b * f) >> 7 of the two source pixels at x >> 16 and the next one, f being
// the 7 bits below the integer part of x.
void filter_cols_tail(uint8_t *dst, const uint8_t *src, int dst_width, int x, int dx)
{
    for (int j = 0; j < dst_width; j++, x += dx) {
        const int xi = x >> 16, f = (x >> 9) & 0x7f;
        for (int c = 0; c < 4; c++)
            dst[j * 4 + c] = static_cast<uint8_t>((src[xi * 4 + c] * (0x7f ^ f) + src[xi * 4 + 4 + c] * f) >> 7);
    }
}

// The same filter eight pixels at a time: the two source pixels gathered, their bytes paired
// and weighted as libyuv's SSSE3 filter weights them, so the bytes come out the same, at twice
// its speed.
__attribute__((target("avx2"))) void filter_cols_avx2(uint8_t *dst, const uint8_t *src, int dst_width, int x, int dx)
{
    const int *s = reinterpret_cast<const int *>(src);
    const __m256i m7f = _mm256_set1_epi32(0x7f);
    const __m256i step8 = _mm256_set1_epi32(dx * 8);
    // Each pixel's weight pair (127 - f, f), repeated for its four channels.
    const __m256i pairs_lo = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0, 1, 0, 1, 4,
                                              5, 4, 5, 4, 5, 4, 5);
    const __m256i pairs_hi = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8, 9, 8, 9,
                                              8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
    __m256i xv = _mm256_add_epi32(_mm256_set1_epi32(x),
                                  _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(dx)));
    // An enlargement steps less than a pixel at a time, so eight results read from nine source
    // pixels in a row: two loads and a permutation instead of two gathers. The loads reach up to
    // eight pixels past the first, within the slack behind the converted row.
    const bool short_steps = x >= 0 && dx > 0 && dx <= 0x10000 && !plain_scale_loops;
    int j = 0;
    for (; j + 8 <= dst_width; j += 8) {
        const __m256i xi = _mm256_srai_epi32(xv, 16);
        const __m256i f = _mm256_and_si256(_mm256_srai_epi32(xv, 9), m7f);
        __m256i a, b;
        if (short_steps) {
            const int x0 = (x + j * dx) >> 16;
            const __m256i idx = _mm256_sub_epi32(xi, _mm256_set1_epi32(x0));
            a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + x0)), idx);
            b = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + x0 + 1)), idx);
        } else {
            a = _mm256_i32gather_epi32(s, xi, 4);
            b = _mm256_i32gather_epi32(s + 1, xi, 4);
        }
        const __m256i w = _mm256_or_si256(_mm256_xor_si256(f, m7f), _mm256_slli_epi32(f, 8));
        const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), _mm256_shuffle_epi8(w, pairs_lo));
        const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), _mm256_shuffle_epi8(w, pairs_hi));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + j * 4),
                            _mm256_packus_epi16(_mm256_srli_epi16(lo, 7), _mm256_srli_epi16(hi, 7)));
        xv = _mm256_add_epi32(xv, step8);
    }
    filter_cols_tail(dst + j * 4, src, dst_width - j, x + j * dx, dx);
}
#endif

using ToArgbRow = void (*)(const uint8_t *, uint8_t *, int);
using FilterColsRow = void (*)(uint8_t *, const uint8_t *, int, int, int);
using InterpolateRowFn = void (*)(uint8_t *, const uint8_t *, ptrdiff_t, int, int);
using FromArgbRow = void (*)(const uint8_t *, uint8_t *, int);

struct RowFunctions {
    ToArgbRow to_argb;
    FilterColsRow filter_cols;
    InterpolateRowFn interpolate;
    FromArgbRow from_argb;
};

// The row functions libyuv itself would take for these widths on this processor, but for the
// column filter where the processor has AVX2.
RowFunctions row_functions(int src_width, int dst_width)
{
    using namespace libyuv;
    RowFunctions f{RGB24ToARGBRow_C, ScaleARGBFilterCols_C, InterpolateRow_C, ARGBToRGB24Row_C};
#if defined(__x86_64__)
    // Elsewhere (32-bit ARM) the plain rows.
    if (TestCpuFlag(kCpuHasSSSE3)) {
        f.to_argb = src_width % 16 == 0 ? RGB24ToARGBRow_SSSE3 : RGB24ToARGBRow_Any_SSSE3;
        f.filter_cols = ScaleARGBFilterCols_SSSE3;
        f.interpolate = dst_width % 4 == 0 ? InterpolateRow_SSSE3 : InterpolateRow_Any_SSSE3;
        f.from_argb = dst_width % 16 == 0 ? ARGBToRGB24Row_SSSE3 : ARGBToRGB24Row_Any_SSSE3;
    }
    if (plain_scale_loops)
        return RowFunctions{RGB24ToARGBRow_C, filter_cols_tail, InterpolateRow_C, ARGBToRGB24Row_C};
    if (TestCpuFlag(kCpuHasAVX2)) {
        f.filter_cols = filter_cols_avx2;
        f.interpolate = dst_width % 8 == 0 ? InterpolateRow_AVX2 : InterpolateRow_Any_AVX2;
        f.from_argb = dst_width % 32 == 0 ? ARGBToRGB24Row_AVX2 : ARGBToRGB24Row_Any_AVX2;
    }
#endif
    return f;
}

} // namespace

bool rgb24_scale_up(const uint8_t *src, int src_stride, int sw, int sh, uint8_t *dst, int dst_stride, int dw, int dh,
                    bool to_argb)
{
    using namespace libyuv;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || sw >= 32768)
        return false;
    if (ScaleFilterReduce(sw, sh, dw, dh, kFilterBilinear) != kFilterBilinear)
        return false;
    int x = 0, y = 0, dx = 0, dy = 0;
    ScaleSlope(sw, sh, dw, dh, kFilterBilinear, &x, &y, &dx, &dy);
    // Only libyuv's general enlargement; whole steps and unscaled columns take other paths there.
    if (((dx | dy) & 0xffff) == 0 || (dx == 0x10000 && (x & 0xffff) == 0) || dy >= 65536)
        return false;

    const RowFunctions fn = row_functions(sw, dw);
    const int row_size = (dw * 4 + 31) & ~31;
    // The filter may read a pixel past the row's end, as it would in libyuv's whole-picture copy.
    thread_local std::vector<uint8_t> work;
    work.resize(static_cast<size_t>(sw) * 4 + 64 + static_cast<size_t>(row_size) * 3);
    uint8_t *argb_row = work.data();
    uint8_t *filtered = argb_row + static_cast<size_t>(sw) * 4 + 64;
    uint8_t *blended = filtered + static_cast<size_t>(row_size) * 2;

    auto filter_row = [&](uint8_t *out, int row) {
        fn.to_argb(src + static_cast<ptrdiff_t>(row) * src_stride, argb_row, sw);
        fn.filter_cols(out, argb_row, dw, x, dx);
    };

    const int max_y = (sh - 1) << 16;
    if (y > max_y)
        y = max_y;
    int yi = y >> 16;
    int next = yi; // the source row the next filtering reads
    uint8_t *rowptr = filtered;
    ptrdiff_t rowstride = row_size;
    int lasty = yi;
    filter_row(rowptr, next);
    if (sh > 1)
        next++;
    filter_row(rowptr + rowstride, next);
    if (sh > 2)
        next++;
    for (int j = 0; j < dh; j++) {
        yi = y >> 16;
        if (yi != lasty) {
            if (y > max_y) {
                y = max_y;
                yi = y >> 16;
                next = yi;
            }
            if (yi != lasty) {
                filter_row(rowptr, next);
                rowptr += rowstride;
                rowstride = -rowstride;
                lasty = yi;
                if (y + 65536 < max_y)
                    next++;
            }
        }
        uint8_t *out = dst + static_cast<ptrdiff_t>(j) * dst_stride;
        fn.interpolate(to_argb ? out : blended, rowptr, rowstride, dw * 4, (y >> 8) & 255);
        if (!to_argb)
            fn.from_argb(blended, out, dw);
        y += dy;
    }
    return true;
}

} // namespace rkm
