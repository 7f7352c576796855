// Drawing of the object tree with Cairo: backgrounds, borders, outlines, then the widgets.
#include "lv_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#ifdef LV_X86_SIMD
// GCC 12 takes the undefined source operand inside the 512-bit intrinsics for a value used
// uninitialised (a false warning, gone in later releases; "maybe" at -O2, certain at -Os).
// Clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#endif

namespace {

// A box's rounded edge shape: its size, radius and border width (0: the background).
struct edge_key {
    int w, h, bw;
    double r;
    bool operator==(const edge_key &) const = default;
};

struct edge_coverage {
    edge_key key;
    int rows;
    std::vector<uint8_t> top, bottom; // key.w x rows each
};

// Shapes seen lately, least recently used first; a screen has few box shapes.
constexpr size_t kEdgeBytes = 2 * 1024 * 1024;
std::vector<std::unique_ptr<edge_coverage>> g_edges;
size_t g_edge_bytes = 0;

lv_opa_t mul(lv_opa_t a, int32_t b)
{
    return (lv_opa_t)((a * LV_CLAMP(0, b, 255) + 127) / 255);
}

void ring_path(cairo_t *cr, const lv_area_t &a, double r, double w)
{
    double x = a.x1, y = a.y1, aw = a.x2 - a.x1 + 1, ah = a.y2 - a.y1 + 1;
    lvi::rounded_rect_path(cr, x, y, aw, ah, r);
    lvi::rounded_rect_path(cr, x + w, y + w, aw - 2 * w, ah - 2 * w, std::max(0.0, r - w));
}

} // namespace

void lvi::set_source(cairo_t *cr, lv_color_t c, lv_opa_t opa)
{
    cairo_set_source_rgba(cr, c.ch.red / 255.0, c.ch.green / 255.0, c.ch.blue / 255.0, opa / 255.0);
}

bool lvi::direct_target_of(cairo_t *cr, direct_target *t)
{
    cairo_surface_t *s = cairo_get_group_target(cr);
    if (s != cairo_get_target(cr) || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER ||
        cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32)
        return false;
    double dx = 0, dy = 0;
    cairo_surface_get_device_offset(s, &dx, &dy);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    double ox = m.x0 + dx, oy = m.y0 + dy;
    if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || ox != std::floor(ox) || oy != std::floor(oy) ||
        std::fabs(ox) > 1e6 || std::fabs(oy) > 1e6)
        return false;
    cairo_rectangle_list_t *rl = cairo_copy_clip_rectangle_list(cr);
    bool ok = rl->status == CAIRO_STATUS_SUCCESS && rl->num_rectangles <= 1;
    lv_area_t clip{0, 0, -1, -1};
    if (ok && rl->num_rectangles == 1) {
        const cairo_rectangle_t &r = rl->rectangles[0];
        ok = r.x == std::floor(r.x) && r.y == std::floor(r.y) && r.width == std::floor(r.width) &&
             r.height == std::floor(r.height);
        clip = lv_area_t{(lv_coord_t)r.x, (lv_coord_t)r.y, (lv_coord_t)(r.x + r.width - 1),
                         (lv_coord_t)(r.y + r.height - 1)};
    }
    cairo_rectangle_list_destroy(rl);
    if (!ok)
        return false;
    t->px = argb_words(s);
    t->stride = cairo_image_surface_get_stride(s) / 4;
    t->ox = (int)ox;
    t->oy = (int)oy;
    lv_area_t surf{(lv_coord_t)-t->ox, (lv_coord_t)-t->oy,
                   (lv_coord_t)(cairo_image_surface_get_width(s) - 1 - t->ox),
                   (lv_coord_t)(cairo_image_surface_get_height(s) - 1 - t->oy)};
    if (!t->px || !intersect(clip, surf, &t->clip))
        t->clip = lv_area_t{0, 0, -1, -1};
    return true;
}

uint32_t lvi::premul_color(lv_color_t c, lv_opa_t opa)
{
    // As Cairo keeps a colour: 16 bits a channel, premultiplied in doubles, then the top 8 bits.
    double a = opa / 255.0;
    auto ch = [a](double v) { return (uint32_t)(uint16_t)(v * a * 65535.0 + 0.5) >> 8; };
    uint32_t al = (uint32_t)(uint16_t)(a * 65535.0 + 0.5) >> 8;
    return al << 24 | ch(c.ch.red / 255.0) << 16 | ch(c.ch.green / 255.0) << 8 | ch(c.ch.blue / 255.0);
}

namespace {

// x * a / 255 rounded, on the red-blue or alpha-green pairs of a pixel at once. A bias of
// 0x7f per pair rounds a half down, as Cairo's own span blending does.
inline uint32_t mul_pairs(uint32_t x, uint32_t a, uint32_t bias = 0x00800080u)
{
    uint32_t t = (x & 0x00ff00ffu) * a + bias;
    return ((t + ((t >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
}

inline uint32_t mul_px(uint32_t p, uint32_t a)
{
    return mul_pairs(p, a) | mul_pairs(p >> 8, a) << 8;
}

// Per-channel sum clamped at 255.
inline uint32_t add_pairs(uint32_t x, uint32_t y)
{
    uint32_t t = (x & 0x00ff00ffu) + (y & 0x00ff00ffu);
    t |= 0x01000100u - ((t >> 8) & 0x00ff00ffu);
    return t & 0x00ff00ffu;
}

inline uint32_t over_px(uint32_t s, uint32_t d)
{
    uint32_t dm = mul_px(d, 255 - (s >> 24));
    return add_pairs(s, dm) | add_pairs(s >> 8, dm >> 8) << 8;
}

// Where Cairo fills a path with an opaque colour, a pixel of partial coverage m becomes
// colour * m + pixel * (255 - m).
inline uint32_t lerp_px(uint32_t s, uint32_t m, uint32_t d)
{
    const uint32_t b = 0x007f007fu;
    return add_pairs(mul_pairs(s, m, b), mul_pairs(d, 255 - m, b)) |
           add_pairs(mul_pairs(s >> 8, m, b), mul_pairs(d >> 8, 255 - m, b)) << 8;
}

// A row of a solid colour through coverage m, OVER as Cairo blends it. Full coverage gives the
// colour itself and none leaves the pixel, so one formula serves every mask value.
void mask_row_plain(uint32_t *d, const uint8_t *m, int n, uint32_t src)
{
    bool opaque = (src >> 24) == 0xff;
    for (int i = 0; i < n; i++) {
        if (m[i] == 0xff)
            d[i] = opaque ? src : over_px(src, d[i]);
        else if (m[i])
            d[i] = over_px(mul_px(src, m[i]), d[i]);
    }
}

void fill_row_plain(uint32_t *d, int n, uint32_t src)
{
    for (int i = 0; i < n; i++)
        d[i] = over_px(src, d[i]);
}

// A row of premultiplied image pixels OVER the target, each first weighted by opa (255: as
// they are), as Cairo paints an image with an alpha.
void image_row_plain(uint32_t *d, const uint32_t *s, int n, uint32_t opa)
{
    for (int i = 0; i < n; i++)
        if (s[i])
            d[i] = over_px(opa == 255 ? s[i] : mul_px(s[i], opa), d[i]);
}

#ifdef LV_X86_SIMD
// Eight pixels at a time with each channel in a 16-bit lane, the same rounding as mul_pairs:
// (t + (t >> 8)) >> 8 of t = x * a + 128 stays below 2^16.
LV_AVX2 inline __m256i mul_div255(__m256i x, __m256i a, short bias = 0x80)
{
    __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, a), _mm256_set1_epi16(bias));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

// Each pixel's alpha in all four of its lanes.
LV_AVX2 inline __m256i alpha_lanes(__m256i x)
{
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, 0xFF), 0xFF);
}

// OVER of sources already widened as the low and high halves of unpacked bytes; packus clamps
// the sums at 255 as add_pairs does.
LV_AVX2 inline __m256i over8(__m256i s_lo, __m256i s_hi, __m256i d)
{
    const __m256i zero = _mm256_setzero_si256(), ff = _mm256_set1_epi16(0xff);
    __m256i d_lo = mul_div255(_mm256_unpacklo_epi8(d, zero), _mm256_sub_epi16(ff, alpha_lanes(s_lo)));
    __m256i d_hi = mul_div255(_mm256_unpackhi_epi8(d, zero), _mm256_sub_epi16(ff, alpha_lanes(s_hi)));
    return _mm256_packus_epi16(_mm256_add_epi16(s_lo, d_lo), _mm256_add_epi16(s_hi, d_hi));
}

// Coverage i in the four lanes of pixel i, in the order unpacklo (c_lo) and unpackhi (c_hi)
// put pixels.
LV_AVX2 inline void cover_lanes(uint64_t cover, __m256i *c_lo, __m256i *c_hi)
{
    __m256i c = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128((long long)cover));
    c = _mm256_or_si256(c, _mm256_slli_epi32(c, 16));
    *c_lo = _mm256_unpacklo_epi32(c, c);
    *c_hi = _mm256_unpackhi_epi32(c, c);
}

// The colour weighted by the coverage and blended over eight pixels.
LV_AVX2 inline __m256i mask8(__m256i s, uint64_t cover, __m256i d)
{
    __m256i c_lo, c_hi;
    cover_lanes(cover, &c_lo, &c_hi);
    __m256i lo = mul_div255(s, c_lo), hi = mul_div255(s, c_hi);
    // Over nothing the weighted colour is the result.
    return _mm256_testz_si256(d, d) ? _mm256_packus_epi16(lo, hi) : over8(lo, hi, d);
}

// Blocks of eight pixels with any coverage through block(cover, pixels); returns the count of
// pixels done.
template <typename Block>
LV_AVX2 inline int cover_blocks(uint32_t *d, const uint8_t *m, int n, const Block &block)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t cover;
        std::memcpy(&cover, m + i, 8);
        if (!cover)
            continue;
        auto *p = reinterpret_cast<__m256i *>(d + i);
        _mm256_storeu_si256(p, block(cover, _mm256_loadu_si256(p)));
    }
    return i;
}

struct mask_block {
    __m256i s;
    LV_AVX2 __m256i operator()(uint64_t cover, __m256i d) const { return mask8(s, cover, d); }
};

LV_AVX2 void mask_row_avx2(uint32_t *d, const uint8_t *m, int n, uint32_t src)
{
    const __m256i s = _mm256_unpacklo_epi8(_mm256_set1_epi32((int)src), _mm256_setzero_si256());
    int i = cover_blocks(d, m, n, mask_block{s});
    // A glyph row's last few pixels take the same step, the lanes past the row neither read
    // nor written.
    if (i < n) {
        uint64_t cover = 0;
        for (int k = 0; k < n - i; k++)
            cover |= (uint64_t)m[i + k] << (8 * k);
        if (!cover)
            return;
        auto *p = reinterpret_cast<int *>(d + i);
        __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_maskstore_epi32(p, lanes, mask8(s, cover, _mm256_maskload_epi32(p, lanes)));
    }
}

// lerp_px on eight pixels: each pixel's coverage in its four lanes, the colour and the pixels
// weighted with Cairo's rounding (a half down), then summed (packus clamps as add_pairs does).
LV_AVX2 inline __m256i lerp8(__m256i s, uint64_t cover, __m256i d)
{
    const __m256i zero = _mm256_setzero_si256(), ff = _mm256_set1_epi16(0xff);
    __m256i c_lo, c_hi;
    cover_lanes(cover, &c_lo, &c_hi);
    __m256i lo = _mm256_add_epi16(mul_div255(s, c_lo, 0x7f),
                                  mul_div255(_mm256_unpacklo_epi8(d, zero), _mm256_sub_epi16(ff, c_lo), 0x7f));
    __m256i hi = _mm256_add_epi16(mul_div255(s, c_hi, 0x7f),
                                  mul_div255(_mm256_unpackhi_epi8(d, zero), _mm256_sub_epi16(ff, c_hi), 0x7f));
    return _mm256_packus_epi16(lo, hi);
}

// coverage_row of an opaque colour: lerp_px leaves a pixel of no coverage as it is and makes
// one of full coverage the colour, so every pixel of a block can take it.
struct lerp_block {
    __m256i s, solid;
    LV_AVX2 __m256i operator()(uint64_t cover, __m256i d) const
    {
        return cover == ~uint64_t{0} ? solid : lerp8(s, cover, d);
    }
};

LV_AVX2 void lerp_row_avx2(uint32_t *d, const uint8_t *m, int n, uint32_t src)
{
    const __m256i s = _mm256_unpacklo_epi8(_mm256_set1_epi32((int)src), _mm256_setzero_si256());
    int i = cover_blocks(d, m, n, lerp_block{s, _mm256_set1_epi32((int)src)});
    for (; i < n; i++)
        if (m[i])
            d[i] = lerp_px(src, m[i], d[i]);
}

LV_AVX2 void image_row_avx2(uint32_t *d, const uint32_t *s, int n, uint32_t opa)
{
    const __m256i zero = _mm256_setzero_si256(), a = _mm256_set1_epi16((short)opa);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        if (_mm256_testz_si256(q, q))
            continue;
        __m256i lo = _mm256_unpacklo_epi8(q, zero), hi = _mm256_unpackhi_epi8(q, zero);
        if (opa != 255) {
            lo = mul_div255(lo, a);
            hi = mul_div255(hi, a);
        }
        auto *p = reinterpret_cast<__m256i *>(d + i);
        __m256i under = _mm256_loadu_si256(p);
        // Over nothing the weighted pixels are the result.
        _mm256_storeu_si256(p, _mm256_testz_si256(under, under) ? _mm256_packus_epi16(lo, hi) : over8(lo, hi, under));
    }
    image_row_plain(d + i, s + i, n - i, opa);
}

LV_AVX2 void fill_row_avx2(uint32_t *d, int n, uint32_t src)
{
    const __m256i s = _mm256_unpacklo_epi8(_mm256_set1_epi32((int)src), _mm256_setzero_si256());
    int i = 0;
    const __m256i solid = _mm256_set1_epi32((int)src);
    for (; i + 8 <= n; i += 8) {
        auto *p = reinterpret_cast<__m256i *>(d + i);
        __m256i q = _mm256_loadu_si256(p);
        // Over nothing (a cleared screen) the colour is itself.
        _mm256_storeu_si256(p, _mm256_testz_si256(q, q) ? solid : over8(s, s, q));
    }
    fill_row_plain(d + i, n - i, src);
}

// mul_div255 and over8 on sixteen pixels.
LV_AVX512 inline __m512i mul_div255_16(__m512i x, __m512i a)
{
    __m512i t = _mm512_add_epi16(_mm512_mullo_epi16(x, a), _mm512_set1_epi16(0x80));
    return _mm512_srli_epi16(_mm512_add_epi16(t, _mm512_srli_epi16(t, 8)), 8);
}

// Each pixel's alpha in all four of its 16-bit lanes.
LV_AVX512 inline __m512i alpha16(__m512i x) { return _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(x, 0xFF), 0xFF); }

LV_AVX512 inline __m512i over16(__m512i s_lo, __m512i s_hi, __m512i d)
{
    const __m512i zero = _mm512_setzero_si512(), ff = _mm512_set1_epi16(0xff);
    __m512i d_lo = mul_div255_16(_mm512_unpacklo_epi8(d, zero), _mm512_sub_epi16(ff, alpha16(s_lo)));
    __m512i d_hi = mul_div255_16(_mm512_unpackhi_epi8(d, zero), _mm512_sub_epi16(ff, alpha16(s_hi)));
    return _mm512_packus_epi16(_mm512_add_epi16(s_lo, d_lo), _mm512_add_epi16(s_hi, d_hi));
}

// mask8 on sixteen pixels, the coverage in the lanes as cover_lanes puts it.
LV_AVX512 inline __m512i mask16(__m512i s, __m128i cover, __m512i d)
{
    __m512i c = _mm512_cvtepu8_epi32(cover);
    c = _mm512_or_si512(c, _mm512_slli_epi32(c, 16));
    __m512i lo = mul_div255_16(s, _mm512_unpacklo_epi32(c, c)), hi = mul_div255_16(s, _mm512_unpackhi_epi32(c, c));
    return _mm512_test_epi32_mask(d, d) ? over16(lo, hi, d) : _mm512_packus_epi16(lo, hi);
}

// The first min(left, 16) of sixteen lanes.
inline __mmask16 lanes16(int left)
{
    return left >= 16 ? (__mmask16)0xFFFF : (__mmask16)((1u << left) - 1);
}

// fill_row_avx2 and image_row_avx2 on sixteen pixels, the last ones through a lane mask.
LV_AVX512 void fill_row_avx512(uint32_t *d, int n, uint32_t src)
{
    const __m512i s = _mm512_unpacklo_epi8(_mm512_set1_epi32((int)src), _mm512_setzero_si512());
    const __m512i solid = _mm512_set1_epi32((int)src);
    for (int i = 0; i < n; i += 16) {
        __mmask16 lanes = lanes16(n - i);
        __m512i q = _mm512_maskz_loadu_epi32(lanes, d + i);
        _mm512_mask_storeu_epi32(d + i, lanes, _mm512_test_epi32_mask(q, q) ? over16(s, s, q) : solid);
    }
}

LV_AVX512 void image_row_avx512(uint32_t *d, const uint32_t *s, int n, uint32_t opa)
{
    const __m512i zero = _mm512_setzero_si512(), a = _mm512_set1_epi16((short)opa);
    for (int i = 0; i < n; i += 16) {
        __mmask16 lanes = lanes16(n - i);
        __m512i q = _mm512_maskz_loadu_epi32(lanes, s + i);
        if (!_mm512_test_epi32_mask(q, q))
            continue;
        __m512i lo = _mm512_unpacklo_epi8(q, zero), hi = _mm512_unpackhi_epi8(q, zero);
        if (opa != 255) {
            lo = mul_div255_16(lo, a);
            hi = mul_div255_16(hi, a);
        }
        __m512i under = _mm512_maskz_loadu_epi32(lanes, d + i);
        bool bare = !_mm512_test_epi32_mask(under, under);
        _mm512_mask_storeu_epi32(d + i, lanes, bare ? _mm512_packus_epi16(lo, hi) : over16(lo, hi, under));
    }
}

// A glyph row is mostly one vector: its last pixels go through a lane mask, not a loop.
LV_AVX512 void mask_row_avx512(uint32_t *d, const uint8_t *m, int n, uint32_t src)
{
    const __m512i s = _mm512_unpacklo_epi8(_mm512_set1_epi32((int)src), _mm512_setzero_si512());
    for (int i = 0; i < n; i += 16) {
        __mmask16 lanes = lanes16(n - i);
        __m128i cover = _mm_maskz_loadu_epi8(lanes, m + i);
        if (_mm_test_all_zeros(cover, cover))
            continue;
        __m512i under = _mm512_maskz_loadu_epi32(lanes, d + i);
        _mm512_mask_storeu_epi32(d + i, lanes, mask16(s, cover, under));
    }
}
#endif

using mask_row_fn = void (*)(uint32_t *d, const uint8_t *m, int n, uint32_t src);

// The loop for this processor, found once a glyph: a glyph is a few short rows.
mask_row_fn mask_row_for_cpu()
{
#ifdef LV_X86_SIMD
    if (lvi::cpu_has_avx512())
        return mask_row_avx512;
    if (lvi::cpu_has_avx2())
        return mask_row_avx2;
#endif
    return mask_row_plain;
}

void image_row(uint32_t *d, const uint32_t *s, int n, uint32_t opa)
{
#ifdef LV_X86_SIMD
    if (lvi::cpu_has_avx512())
        return image_row_avx512(d, s, n, opa);
    if (lvi::cpu_has_avx2())
        return image_row_avx2(d, s, n, opa);
#endif
    image_row_plain(d, s, n, opa);
}

// One colour into n pixels, four at a time in a vector store (a loop the compiler leaves scalar
// at -O2).
void solid_row(uint32_t *d, int n, uint32_t v)
{
    typedef uint32_t v4 __attribute__((vector_size(16)));
    const v4 q = {v, v, v, v};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        std::memcpy(d + i, &q, sizeof q);
    for (; i < n; i++)
        d[i] = v;
}

void fill_row(uint32_t *d, int n, uint32_t src)
{
    if ((src >> 24) == 0xff) {
        solid_row(d, n, src);
        return;
    }
#ifdef LV_X86_SIMD
    if (lvi::cpu_has_avx512())
        return fill_row_avx512(d, n, src);
    if (lvi::cpu_has_avx2())
        return fill_row_avx2(d, n, src);
#endif
    fill_row_plain(d, n, src);
}

} // namespace

namespace {

// Calls row(pixels, mask, n) for the rows of a w x h mask at (x, y) inside the target's clip.
template <typename Row>
void blend_rows(const lvi::direct_target &t, const uint8_t *mask, int stride, int w, int h, int x, int y, Row &&row)
{
    lv_area_t a{(lv_coord_t)x, (lv_coord_t)y, (lv_coord_t)(x + w - 1), (lv_coord_t)(y + h - 1)}, c;
    if (!lvi::intersect(a, t.clip, &c))
        return;
    for (int yy = c.y1; yy <= c.y2; yy++)
        row(t.px + (size_t)(yy + t.oy) * t.stride + (c.x1 + t.ox), mask + (size_t)(yy - y) * stride + (c.x1 - x),
            c.x2 - c.x1 + 1);
}

// A path's coverage as Cairo fills it: runs of none and of all, as the straight edge between
// two corners gives, are skipped or filled.
void coverage_row(uint32_t *d, const uint8_t *m, int n, uint32_t src)
{
    bool opaque = (src >> 24) == 0xff;
#ifdef LV_X86_SIMD
    // A translucent colour blends as through any mask; see lerp_row_avx2 for an opaque one.
    if (lvi::cpu_has_avx2())
        return opaque ? lerp_row_avx2(d, m, n, src) : mask_row_for_cpu()(d, m, n, src);
#endif
    for (int i = 0; i < n;) {
        if (m[i] == 0 || m[i] == 0xff) {
            int j = i + 1;
            while (j < n && m[j] == m[i])
                j++;
            if (m[i])
                fill_row(d + i, j - i, src);
            i = j;
            continue;
        }
        d[i] = opaque ? lerp_px(src, m[i], d[i]) : over_px(mul_px(src, m[i]), d[i]);
        i++;
    }
}

// A solid colour over the whole pixels of a rectangle (absolute, inclusive).
void direct_fill(const lvi::direct_target &t, uint32_t src, lv_area_t a)
{
    lv_area_t c;
    if (src == 0 || !lvi::intersect(a, t.clip, &c))
        return;
    for (int y = c.y1; y <= c.y2; y++)
        fill_row(t.px + (size_t)(y + t.oy) * t.stride + (c.x1 + t.ox), c.x2 - c.x1 + 1, src);
}

// Cairo's coverage of `rows` rows at the top or the bottom of a w x h shape at (0, 0), filled
// under a clip of just those rows, as the screen's own fill would be: moved by whole pixels,
// the coverage stays the same. Empty when Cairo cannot make the surface.
std::vector<uint8_t> edge_rows(const edge_key &k, int rows, bool bottom)
{
    std::vector<uint8_t> out;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_A8, k.w, rows);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_t *cr = cairo_create(s);
        cairo_rectangle(cr, 0, 0, k.w, rows);
        cairo_clip(cr);
        int top = bottom ? rows - k.h : 0;
        if (k.bw > 0) {
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            ring_path(cr, lv_area_t{0, (lv_coord_t)top, (lv_coord_t)(k.w - 1), (lv_coord_t)(top + k.h - 1)}, k.r, k.bw);
        } else {
            lvi::rounded_rect_path(cr, 0, top, k.w, k.h, k.r);
        }
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        const uint8_t *p = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        out.resize((size_t)k.w * rows);
        for (int y = 0; y < rows; y++)
            std::memcpy(&out[(size_t)y * k.w], p + (size_t)y * stride, (size_t)k.w);
    }
    cairo_surface_destroy(s);
    return out;
}

// The rows above and below a box's band; null when they cannot be had.
const edge_coverage *edge_coverage_of(const edge_key &k, int rows)
{
    for (auto it = g_edges.begin(); it != g_edges.end(); ++it) {
        if ((*it)->key == k && (*it)->rows == rows) {
            std::rotate(it, it + 1, g_edges.end()); // most recently used last
            return g_edges.back().get();
        }
    }
    auto e = std::make_unique<edge_coverage>(edge_coverage{k, rows, edge_rows(k, rows, false), edge_rows(k, rows, true)});
    if (e->top.empty() || e->bottom.empty())
        return nullptr;
    g_edge_bytes += e->top.size() + e->bottom.size();
    g_edges.push_back(std::move(e));
    while (g_edge_bytes > kEdgeBytes && g_edges.size() > 1) {
        g_edge_bytes -= g_edges.front()->top.size() + g_edges.front()->bottom.size();
        g_edges.erase(g_edges.begin());
    }
    return g_edges.back().get();
}

} // namespace

void lvi::direct_blend_mask(const direct_target &t, uint32_t src, const uint8_t *mask, int stride, int w, int h, int x,
                            int y)
{
    if (src == 0)
        return;
    mask_row_fn row = mask_row_for_cpu();
    blend_rows(t, mask, stride, w, h, x, y, [src, row](uint32_t *d, const uint8_t *m, int n) { row(d, m, n, src); });
}

void lvi::direct_blend_image(const direct_target &t, const uint32_t *src, int stride, int w, int h, int x, int y,
                              lv_opa_t opa)
{
    lv_area_t a{(lv_coord_t)x, (lv_coord_t)y, (lv_coord_t)(x + w - 1), (lv_coord_t)(y + h - 1)}, c;
    if (!intersect(a, t.clip, &c))
        return;
    for (int yy = c.y1; yy <= c.y2; yy++)
        image_row(t.px + (size_t)(yy + t.oy) * t.stride + (c.x1 + t.ox), src + (size_t)(yy - y) * stride + (c.x1 - x),
                  c.x2 - c.x1 + 1, opa);
}

void lvi::rounded_rect_path(cairo_t *cr, double x, double y, double w, double h, double r)
{
    if (w <= 0 || h <= 0)
        return;
    r = std::min(r, std::min(w, h) / 2);
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void lvi::rect_dsc_of(const lv_obj_t *obj, lv_part_t part, lv_opa_t opa, rect_dsc *d)
{
    auto get = [&](lv_style_prop_t p) { return style_get(obj, part, p); };
    d->radius = get(LV_STYLE_RADIUS).num;
    d->shadow_w = get(LV_STYLE_SHADOW_WIDTH).num;
    d->shadow_opa = mul(opa, get(LV_STYLE_SHADOW_OPA).num);
    if (d->shadow_w > 0 && d->shadow_opa > LV_OPA_MIN) {
        d->shadow_spread = get(LV_STYLE_SHADOW_SPREAD).num;
        d->shadow_ofs_x = get(LV_STYLE_SHADOW_OFS_X).num;
        d->shadow_ofs_y = get(LV_STYLE_SHADOW_OFS_Y).num;
        d->shadow_color = get(LV_STYLE_SHADOW_COLOR).color;
    }
    d->bg_opa = mul(opa, get(LV_STYLE_BG_OPA).num);
    d->grad_dir = (lv_grad_dir_t)get(LV_STYLE_BG_GRAD_DIR).num;
    if (d->bg_opa > LV_OPA_MIN) {
        d->bg_color = get(LV_STYLE_BG_COLOR).color;
        d->grad_color = get(LV_STYLE_BG_GRAD_COLOR).color;
        d->main_stop = get(LV_STYLE_BG_MAIN_STOP).num;
        d->grad_stop = get(LV_STYLE_BG_GRAD_STOP).num;
    }
    d->bg_img = part == LV_PART_MAIN ? get(LV_STYLE_BG_IMG_SRC).ptr : nullptr;
    if (d->bg_img) {
        d->bg_img_opa = mul(opa, get(LV_STYLE_BG_IMG_OPA).num);
        d->bg_img_tiled = get(LV_STYLE_BG_IMG_TILED).num != 0;
    }
    d->border_w = get(LV_STYLE_BORDER_WIDTH).num;
    d->border_opa = mul(opa, get(LV_STYLE_BORDER_OPA).num);
    d->border_side = get(LV_STYLE_BORDER_SIDE).num;
    if (d->border_w > 0 && d->border_opa > LV_OPA_MIN)
        d->border_color = get(LV_STYLE_BORDER_COLOR).color;
    d->outline_w = get(LV_STYLE_OUTLINE_WIDTH).num;
    d->outline_opa = mul(opa, get(LV_STYLE_OUTLINE_OPA).num);
    if (d->outline_w > 0 && d->outline_opa > LV_OPA_MIN) {
        d->outline_pad = get(LV_STYLE_OUTLINE_PAD).num;
        d->outline_color = get(LV_STYLE_OUTLINE_COLOR).color;
    }
}

bool lvi::rect_dsc::paints() const
{
    return (shadow_w > 0 && shadow_opa > LV_OPA_MIN) || bg_opa > LV_OPA_MIN || bg_img ||
           (border_w > 0 && border_opa > LV_OPA_MIN) || (outline_w > 0 && outline_opa > LV_OPA_MIN);
}

void lvi::draw_rect_part(lv_obj_t *obj, lv_part_t part, const lv_area_t *area, lv_draw_ctx *ctx, lv_opa_t opa)
{
    rect_dsc d;
    rect_dsc_of(obj, part, opa, &d);
    if (d.paints())
        draw_rect(d, obj, part, area, ctx);
}

void lvi::draw_rect(const rect_dsc &dsc, const lv_obj_t *obj, lv_part_t part, const lv_area_t *area, lv_draw_ctx *ctx)
{
    cairo_t *cr = ctx->cr;
    double w = area->x2 - area->x1 + 1, h = area->y2 - area->y1 + 1;
    if (w <= 0 || h <= 0)
        return;
    double r = std::min<double>(dsc.radius, std::min(w, h) / 2);
    if (r < 0)
        r = 0;

    int32_t sw = dsc.shadow_w;
    lv_opa_t sh_opa = dsc.shadow_opa;
    if (sw > 0 && sh_opa > LV_OPA_MIN) {
        // A soft shadow: a few widening rings of falling opacity.
        int32_t spread = dsc.shadow_spread;
        double ox = dsc.shadow_ofs_x, oy = dsc.shadow_ofs_y;
        int steps = std::max(1, std::min(sw / 2, 8));
        for (int i = steps; i >= 1; i--) {
            double grow = spread + (double)sw / 2 * i / steps;
            set_source(cr, dsc.shadow_color, (lv_opa_t)(sh_opa / (steps + 1)));
            rounded_rect_path(cr, area->x1 + ox - grow, area->y1 + oy - grow, w + 2 * grow, h + 2 * grow, r + grow);
            cairo_fill(cr);
        }
    }

    lv_opa_t bg_opa = dsc.bg_opa;
    lv_grad_dir_t dir = dsc.grad_dir;
    bool grad = dir == LV_GRAD_DIR_VER || dir == LV_GRAD_DIR_HOR;
    int32_t bw = dsc.border_w;
    lv_opa_t b_opa = dsc.border_opa;
    int32_t side = dsc.border_side;
    bool border = bw > 0 && b_opa > LV_OPA_MIN;
    bool full_ring = (side & LV_BORDER_SIDE_FULL) == LV_BORDER_SIDE_FULL;

    // Between the corners a box's sides (and a full border's inner sides) are straight, so
    // Cairo covers whole pixels there: those rows are blended here. The rows of the corners take
    // Cairo's coverage of the shape, made once per shape; Cairo fills them itself when it
    // cannot be had.
    direct_target t{};
    int c = (int)std::ceil(std::max(r, border ? (double)bw : 0.0));
    lv_area_t band{area->x1, (lv_coord_t)(area->y1 + c), area->x2, (lv_coord_t)(area->y2 - c)};
    bool direct = !(bg_opa > LV_OPA_MIN && grad) && !(border && (!full_ring || 2 * bw >= w || 2 * bw >= h)) &&
                  band.y1 <= band.y2 && (bg_opa > LV_OPA_MIN || border) && direct_target_of(cr, &t);
    auto corners = [&](auto &&draw) {
        if (!direct) {
            draw();
            return;
        }
        lv_area_t top{area->x1, area->y1, area->x2, (lv_coord_t)(band.y1 - 1)};
        lv_area_t bottom{area->x1, (lv_coord_t)(band.y2 + 1), area->x2, area->y2};
        // One clip rectangle at a time: Cairo blends under a clip of two differently.
        for (const lv_area_t &part_area : {top, bottom}) {
            lv_area_t on;
            if (!intersect(part_area, t.clip, &on))
                continue;
            cairo_save(cr);
            cairo_rectangle(cr, on.x1, on.y1, on.x2 - on.x1 + 1, on.y2 - on.y1 + 1);
            cairo_clip(cr);
            draw();
            cairo_restore(cr);
        }
    };
    auto edges = [&](uint32_t src, int32_t ring_w, auto &&draw) {
        const edge_coverage *e = nullptr;
        if (direct && c > 0)
            e = edge_coverage_of(edge_key{(int)w, (int)h, ring_w, r}, c);
        if (!e) {
            corners(draw);
            return;
        }
        auto row = [src](uint32_t *d, const uint8_t *m, int n) { coverage_row(d, m, n, src); };
        blend_rows(t, e->top.data(), (int)w, (int)w, c, area->x1, area->y1, row);
        blend_rows(t, e->bottom.data(), (int)w, (int)w, c, area->x1, band.y2 + 1, row);
    };

    if (bg_opa > LV_OPA_MIN) {
        if (grad) {
            rounded_rect_path(cr, area->x1, area->y1, w, h, r);
            lv_color_t c1 = dsc.bg_color, c2 = dsc.grad_color;
            double s1 = dsc.main_stop / 255.0, s2 = dsc.grad_stop / 255.0;
            cairo_pattern_t *p = dir == LV_GRAD_DIR_VER
                                     ? cairo_pattern_create_linear(0, area->y1, 0, area->y1 + h)
                                     : cairo_pattern_create_linear(area->x1, 0, area->x1 + w, 0);
            cairo_pattern_add_color_stop_rgba(p, s1, c1.ch.red / 255.0, c1.ch.green / 255.0, c1.ch.blue / 255.0,
                                              bg_opa / 255.0);
            cairo_pattern_add_color_stop_rgba(p, s2, c2.ch.red / 255.0, c2.ch.green / 255.0, c2.ch.blue / 255.0,
                                              bg_opa / 255.0);
            cairo_set_source(cr, p);
            cairo_fill(cr);
            cairo_pattern_destroy(p);
        } else {
            lv_color_t bc = dsc.bg_color;
            uint32_t src = premul_color(bc, bg_opa);
            if (direct)
                direct_fill(t, src, band);
            edges(src, 0, [&] {
                rounded_rect_path(cr, area->x1, area->y1, w, h, r);
                set_source(cr, bc, bg_opa);
                cairo_fill(cr);
            });
        }
    }

    const void *bg_img = dsc.bg_img;
    if (bg_img && part == LV_PART_MAIN) {
        lv_opa_t io = dsc.bg_img_opa;
        int iw = 0, ih = 0;
        if (img_get_size(bg_img, &iw, &ih) && io > LV_OPA_MIN) {
            lv_area_t ia = *area;
            if (!dsc.bg_img_tiled) {
                ia.x1 = (lv_coord_t)(area->x1 + (w - iw) / 2);
                ia.y1 = (lv_coord_t)(area->y1 + (h - ih) / 2);
                ia.x2 = (lv_coord_t)(ia.x1 + iw - 1);
                ia.y2 = (lv_coord_t)(ia.y1 + ih - 1);
            }
            draw_img_src(bg_img, obj, part, &ia, ctx, io, dsc.bg_img_tiled);
        }
    }

    if (border) {
        lv_color_t bc = dsc.border_color;
        if (full_ring) {
            uint32_t src = premul_color(bc, b_opa);
            if (direct) {
                direct_fill(t, src, lv_area_t{band.x1, band.y1, (lv_coord_t)(band.x1 + bw - 1), band.y2});
                direct_fill(t, src, lv_area_t{(lv_coord_t)(band.x2 - bw + 1), band.y1, band.x2, band.y2});
            }
            edges(src, bw, [&] {
                set_source(cr, bc, b_opa);
                cairo_save(cr);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                ring_path(cr, *area, r, bw);
                cairo_fill(cr);
                cairo_restore(cr);
            });
        } else {
            set_source(cr, bc, b_opa);
            if (side & LV_BORDER_SIDE_TOP)
                cairo_rectangle(cr, area->x1, area->y1, w, bw);
            if (side & LV_BORDER_SIDE_BOTTOM)
                cairo_rectangle(cr, area->x1, area->y2 + 1 - bw, w, bw);
            if (side & LV_BORDER_SIDE_LEFT)
                cairo_rectangle(cr, area->x1, area->y1, bw, h);
            if (side & LV_BORDER_SIDE_RIGHT)
                cairo_rectangle(cr, area->x2 + 1 - bw, area->y1, bw, h);
            cairo_fill(cr);
        }
    }

    int32_t ow = dsc.outline_w;
    lv_opa_t o_opa = dsc.outline_opa;
    if (ow > 0 && o_opa > LV_OPA_MIN) {
        int32_t pad = dsc.outline_pad;
        lv_area_t outer{(lv_coord_t)(area->x1 - pad - ow), (lv_coord_t)(area->y1 - pad - ow),
                        (lv_coord_t)(area->x2 + pad + ow), (lv_coord_t)(area->y2 + pad + ow)};
        set_source(cr, dsc.outline_color, o_opa);
        cairo_save(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        ring_path(cr, outer, r > 0 ? r + pad + ow : 0, ow);
        cairo_fill(cr);
        cairo_restore(cr);
    }
}

namespace {

void add_items(lv_obj_t *obj, lv_opa_t parent_opa, const lv_area_t &band, std::vector<lvi::draw_item> *out)
{
    if (obj->flags & LV_OBJ_FLAG_HIDDEN)
        return;
    lv_opa_t opa = mul(parent_opa, lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_OPA).num);
    if (opa <= LV_OPA_MIN)
        return;
    size_t at = out->size();
    out->emplace_back();
    lvi::draw_item &it = out->back();
    it.obj = obj;
    it.opa = opa;
    lvi::obj_ext_area(obj, &it.ext);
    // Outside the band an object draws nothing: its styles are not needed.
    lv_area_t on;
    if (lvi::intersect(it.ext, band, &on)) {
        lvi::rect_dsc_of(obj, LV_PART_MAIN, opa, &it.main);
        it.main_paints = it.main.paints();
    }
    for (lv_obj_t *c : obj->children)
        add_items(c, opa, band, out);
    // The scrollbar lies over the children.
    if (!obj->children.empty() && (obj->flags & LV_OBJ_FLAG_SCROLLABLE)) {
        lvi::draw_item &me = (*out)[at];
        me.bars = (uint8_t)lvi::scrollbar_areas(obj, me.bar);
        if (me.bars)
            lvi::rect_dsc_of(obj, LV_PART_SCROLLBAR, opa, &me.bar_dsc);
    }
    (*out)[at].end = (uint32_t)out->size();
}

// The area a rectangle of the description may touch: its own, its outline and its shadow.
lv_area_t rect_reach(const lvi::rect_dsc &d, const lv_area_t &a)
{
    int32_t ext = 0;
    if (d.outline_w > 0)
        ext = std::max(ext, d.outline_w + d.outline_pad);
    if (d.shadow_w > 0)
        ext = std::max(ext, d.shadow_w / 2 + d.shadow_spread + std::max(LV_ABS(d.shadow_ofs_x), LV_ABS(d.shadow_ofs_y)));
    return lv_area_t{(lv_coord_t)(a.x1 - ext), (lv_coord_t)(a.y1 - ext), (lv_coord_t)(a.x2 + ext),
                     (lv_coord_t)(a.y2 + ext)};
}

void draw_range(const std::vector<lvi::draw_item> &items, size_t i, size_t end, lv_draw_ctx *ctx,
                std::vector<lv_area_t> *drawn)
{
    while (i < end) {
        const lvi::draw_item &it = items[i];
        lv_obj_t *obj = it.obj;
        lv_area_t on;
        if ((it.main_paints || obj->cls->draw_cb) && lvi::intersect(it.ext, ctx->clip, &on)) {
            lv_opa_t saved = ctx->opa;
            ctx->opa = it.opa;
            if (it.main_paints)
                lvi::draw_rect(it.main, obj, LV_PART_MAIN, &obj->coords, ctx);
            if (obj->cls->draw_cb)
                obj->cls->draw_cb(obj, ctx);
            ctx->opa = saved;
            drawn->push_back(on);
        }
        size_t next = it.end;
        if (obj->children.empty()) {
            i = next;
            continue;
        }
        lv_area_t child_clip = ctx->clip;
        bool overflow = obj->flags & LV_OBJ_FLAG_OVERFLOW_VISIBLE;
        if (!overflow && !lvi::intersect(ctx->clip, obj->coords, &child_clip)) {
            i = next;
            continue;
        }
        lv_area_t saved_clip = ctx->clip;
        bool narrowed = child_clip.x1 != saved_clip.x1 || child_clip.y1 != saved_clip.y1 ||
                        child_clip.x2 != saved_clip.x2 || child_clip.y2 != saved_clip.y2;
        if (narrowed) {
            cairo_save(ctx->cr);
            cairo_rectangle(ctx->cr, child_clip.x1, child_clip.y1, child_clip.x2 - child_clip.x1 + 1,
                            child_clip.y2 - child_clip.y1 + 1);
            cairo_clip(ctx->cr);
            ctx->clip = child_clip;
        }
        draw_range(items, i + 1, next, ctx, drawn);
        if (narrowed) {
            ctx->clip = saved_clip;
            cairo_restore(ctx->cr);
        }
        if (it.bars && it.bar_dsc.paints()) {
            lv_opa_t saved = ctx->opa;
            ctx->opa = it.opa;
            for (int k = 0; k < it.bars; k++) {
                lvi::draw_rect(it.bar_dsc, obj, LV_PART_SCROLLBAR, &it.bar[k], ctx);
                if (lvi::intersect(rect_reach(it.bar_dsc, it.bar[k]), ctx->clip, &on))
                    drawn->push_back(on);
            }
            ctx->opa = saved;
        }
        i = next;
    }
}

} // namespace

void lvi::draw_list(lv_obj_t *layer, const lv_area_t &band, std::vector<draw_item> *items)
{
    if (layer)
        add_items(layer, LV_OPA_COVER, band, items);
}

void lvi::draw_items(const std::vector<draw_item> &items, lv_draw_ctx *ctx, std::vector<lv_area_t> *drawn)
{
    draw_range(items, 0, items.size(), ctx, drawn);
}
