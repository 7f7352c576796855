// Displays, screens, the refresh of invalid areas and the keypad input devices.
#include "lv_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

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

// Once the list holds this many, invalidate_area_abs replaces it with the whole display. This also
// bounds the pairwise search in join_areas.
constexpr size_t kMaxInvAreas = 32;
// Rows drawn in one pass: about what a core's second-level cache holds.
constexpr size_t kSliceBytes = 256 * 1024;

// Kept in order of registration: lv_disp_remove makes the front one the new default. The displays
// are created in lv_disp_drv_register and freed in lv_disp_remove.
std::vector<lv_disp_t *> g_disps;
// Stands in wherever a display call is given null, and is the display that disp_register_screen
// attaches a new screen to.
lv_disp_t *g_default_disp = nullptr;

// Corners are inclusive and follow the rotation: a 320 by 240 driver without rotation gives 0, 0
// to 319, 239.
lv_area_t disp_area(lv_disp_t *d)
{
    return lv_area_t{0, 0, (lv_coord_t)(lv_disp_get_hor_res(d) - 1), (lv_coord_t)(lv_disp_get_ver_res(d) - 1)};
}

bool contains(const lv_area_t &outer, const lv_area_t &in)
{
    return in.x1 >= outer.x1 && in.y1 >= outer.y1 && in.x2 <= outer.x2 && in.y2 <= outer.y2;
}

// The smallest area that holds both, including what lies between them and belongs to neither;
// join_areas weighs that extra.
lv_area_t join(const lv_area_t &a, const lv_area_t &b)
{
    return lv_area_t{std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

// Joins areas while the joined area is not larger than the two apart.
void join_areas(std::vector<lv_area_t> &v)
{
    // Each merge starts the search again from the first pair, because the grown area may now join
    // one that was passed over before, and the erase has shifted the indexes.
    bool changed = true;
    while (changed) {
        changed = false;
        for (size_t i = 0; i < v.size() && !changed; i++) {
            for (size_t j = i + 1; j < v.size(); j++) {
                lv_area_t u = join(v[i], v[j]);
                // Two 10 by 10 areas side by side join, as 200 pixels are no more than 100 + 100.
                // With one free column between them the joined area has 210 pixels and they stay
                // apart. An area inside another is always absorbed.
                if (lv_area_get_size(&u) <= lv_area_get_size(&v[i]) + lv_area_get_size(&v[j])) {
                    v[i] = u;
                    v.erase(v.begin() + j);
                    changed = true;
                    break;
                }
            }
        }
    }
}

// 2^16 * 255 / a rounded up: (c * k) >> 16 is exactly c * 255 / a for every c <= a, as the
// error stays below c / 2^16 < 1 / 255, the smallest fraction a division by a leaves; c * k
// fits 32 bits. Alpha 255 gives 2^16 (no change) and alpha 0 gives 0 (its colour is 0 anyway).
constexpr std::array<uint32_t, 256> kUnpremul = [] {
    std::array<uint32_t, 256> t{};
    // Starts at 1 so that entry 0 keeps its zero and nothing is divided by zero. For a = 128 the
    // entry is 130560, and a channel of 64 becomes (64 * 130560) >> 16 = 127, the floor of 127.5.
    for (uint32_t a = 1; a < 256; a++)
        t[a] = ((255u << 16) + a - 1) / a;
    return t;
}();

// (a + 1) & 0xFE is 0 for alpha 0 and 255 alone: such pixels need no work.
uint32_t partial_alpha(uint32_t p)
{
    return ((p >> 24) + 1) & 0xFE;
}

uint32_t unpremultiply1(uint32_t p)
{
    uint32_t k = kUnpremul[p >> 24];
    // The limit matters only for a channel above its alpha, where the quotient passes 255 and
    // would spill into the neighbouring channel. With alpha 1 and a channel of 2 it would be 510.
    uint32_t r = std::min((((p >> 16) & 0xff) * k) >> 16, 255u);
    uint32_t g = std::min((((p >> 8) & 0xff) * k) >> 16, 255u);
    uint32_t b = std::min(((p & 0xff) * k) >> 16, 255u);
    return (p & 0xff000000u) | (r << 16) | (g << 8) | b;
}

// The vector versions rely on this value: a block is two 256-bit vectors (at i and i + 8) or one
// 512-bit vector. It cannot change without changing their loads and stores.
constexpr size_t kBlock = 16;

// Cairo keeps premultiplied pixels; the plane takes straight alpha. Most of a frame is empty
// or opaque: blocks of 16 pixels without a translucent one are left as they are.
void unpremultiply_plain(uint32_t *px, size_t n)
{
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        // Collects the test of the whole block by OR, so there is one branch a block instead of
        // one a pixel.
        uint32_t any = 0;
        for (size_t k = 0; k < kBlock; k++)
            any |= partial_alpha(px[i + k]);
        if (!any)
            continue;
        // Converting the whole block is harmless to its opaque pixels, since their factor is
        // exactly 2^16 and gives each channel back.
        for (size_t k = 0; k < kBlock; k++)
            px[i + k] = unpremultiply1(px[i + k]);
    }
    // Fewer than 16 pixels are left, so they are converted without looking for translucent ones
    // first.
    for (; i < n; i++)
        px[i] = unpremultiply1(px[i]);
}

#ifdef LV_X86_SIMD
// c * 255 / a by a float multiply: 255 / a is rounded once and the product once more, together
// under 1/10000 off for any channel up to 255; a quotient that is not whole lies at least 1/255
// below the next whole number, so adding 1/512 and truncating gives the exact floor, as the
// table does. Above 255 (never from Cairo) both clamp: the packs saturate.
LV_AVX2 inline __m256i channel_avx2(__m256i q, __m256i pick, __m256 k)
{
    // The shuffle both picks one channel and widens it to 32 bits: pick names a source byte for
    // the low byte of each lane and clears the other three.
    __m256 c = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(q, pick));
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, k), _mm256_set1_ps(1.0f / 512)));
}

LV_AVX2 inline __m256i unpremultiply8(__m256i q)
{
    // Alpha 0 takes k = 0, as in the table, rather than a division by zero.
    __m256i a = _mm256_srli_epi32(q, 24);
    __m256 k = _mm256_div_ps(_mm256_set1_ps(255.0f), _mm256_cvtepi32_ps(_mm256_max_epi32(a, _mm256_set1_epi32(1))));
    k = _mm256_and_ps(k, _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, _mm256_setzero_si256())));
    // Byte i of each pixel alone in its 32-bit lane (-1 gives a zero byte).
    const __m256i pick0 = _mm256_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1, 0, -1, -1, -1,
                                           4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1);
    // The added constant has a 1 in the low byte of each lane only, so index 0 becomes 1, 4
    // becomes 5 and so on, while the -1 bytes stay -1 and go on giving zeros.
    const __m256i pick1 = _mm256_add_epi8(pick0, _mm256_set1_epi32(1));
    const __m256i pick2 = _mm256_add_epi8(pick0, _mm256_set1_epi32(2));
    __m256i b = channel_avx2(q, pick0, k), g = channel_avx2(q, pick1, k), r = channel_avx2(q, pick2, k);
    // Per 128-bit half: b0..b3 g0..g3 r0..r3 a0..a3 as bytes, then each pixel's four together.
    __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(b, g), _mm256_packus_epi32(r, a));
    // The first pixel takes bytes 0, 4, 8 and 12, which are b0, g0, r0 and a0. The packs and this
    // shuffle all work inside 128-bit halves, so the eight pixels keep their places.
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                           13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm256_shuffle_epi8(bytes, order);
}

// True when a pixel of the eight has an alpha other than 0 and 255.
LV_AVX2 inline __m256i partial8(__m256i q)
{
    return _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(q, 24), _mm256_set1_epi32(1)), _mm256_set1_epi32(0xFE));
}

// The same eight pixels at a time; a full-screen redraw spends most of its time here otherwise.
// Translucent boxes leave long runs of one pixel: a block of one value takes the last result.
LV_AVX2 void unpremultiply_avx2(uint32_t *px, size_t n)
{
    // The last translucent pixel value that filled a block, and its result. Zero means no run yet:
    // a translucent pixel has a non-zero alpha, so it can never be 0 itself.
    uint32_t run_in = 0, run_out = 0;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        __m256i q0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(px + i));
        __m256i q1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(px + i + 8));
        // Inside a run the block is the run's pixel again.
        __m256i in = _mm256_set1_epi32((int)run_in);
        __m256i same = _mm256_or_si256(_mm256_xor_si256(q0, in), _mm256_xor_si256(q1, in));
        // Without the run_in test a block of empty pixels would match the starting value 0 and be
        // written back for nothing.
        if (run_in && _mm256_testz_si256(same, same)) {
            __m256i out = _mm256_set1_epi32((int)run_out);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(px + i), out);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(px + i + 8), out);
            continue;
        }
        // A block that needs no work leaves run_in and run_out alone, so a run can go on after an
        // opaque or empty stretch.
        __m256i any = _mm256_or_si256(partial8(q0), partial8(q1));
        if (_mm256_testz_si256(any, any))
            continue;
        __m256i first = _mm256_set1_epi32((int)px[i]);
        __m256i other = _mm256_or_si256(_mm256_xor_si256(q0, first), _mm256_xor_si256(q1, first));
        if (_mm256_testz_si256(other, other)) {
            if (px[i] != run_in) {
                run_in = px[i];
                // The scalar table and the vector path give the same floor, so a pixel comes out
                // the same whether or not it lies in a run.
                run_out = unpremultiply1(run_in);
            }
            __m256i out = _mm256_set1_epi32((int)run_out);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(px + i), out);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(px + i + 8), out);
            continue;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(px + i), unpremultiply8(q0));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(px + i + 8), unpremultiply8(q1));
    }
    // The last few pixels eight at a time too, the lanes past the end neither read nor written.
    for (; i < n; i += 8) {
        // Lane k is on when k < n - i: with 3 pixels left only lanes 0, 1 and 2 are. With 11 left
        // the first pass has all eight on and the second has three.
        __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32((int)(n - i)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        auto *p = reinterpret_cast<int *>(px + i);
        // Lanes that are off load as 0, which has alpha 0 and so does not count as translucent in
        // the test below.
        __m256i q = _mm256_maskload_epi32(p, lanes);
        __m256i any = partial8(q);
        if (!_mm256_testz_si256(any, any))
            _mm256_maskstore_epi32(p, lanes, unpremultiply8(q));
    }
}

// The same sixteen pixels at a time where the processor has 512-bit vectors: one block a vector.
// Here the compiler may fuse the multiply and the add: one rounding fewer, the same floor.
LV_AVX512 inline __m512i channel16(__m512i q, __m512 k, int shift)
{
    const __m512i ff = _mm512_set1_epi32(0xff);
    __m512 c = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(q, shift), ff));
    __m512i v = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(c, k), _mm512_set1_ps(1.0f / 512)));
    // The limit has to come before the shift: a value above 255 would otherwise run into the next
    // channel when the four are combined.
    return _mm512_slli_epi32(_mm512_min_epu32(v, ff), shift);
}

LV_AVX512 inline __m512i unpremultiply16(__m512i q)
{
    __m512i a = _mm512_srli_epi32(q, 24);
    // Lanes of alpha 0 are masked out of the division and get k = 0, so their colour becomes 0 as
    // with the table.
    __m512 k = _mm512_maskz_div_ps(_mm512_test_epi32_mask(a, a), _mm512_set1_ps(255.0f), _mm512_cvtepi32_ps(a));
    // a << 24 | r | g | b
    return _mm512_ternarylogic_epi32(_mm512_or_si512(_mm512_slli_epi32(a, 24), channel16(q, k, 16)),
                                     channel16(q, k, 8), channel16(q, k, 0), 0xFE);
}

// Pixels of an alpha other than 0 and 255.
LV_AVX512 inline __mmask16 partial16(__m512i q)
{
    __m512i a1 = _mm512_add_epi32(_mm512_srli_epi32(q, 24), _mm512_set1_epi32(1));
    return _mm512_test_epi32_mask(a1, _mm512_set1_epi32(0xFE));
}

LV_AVX512 void unpremultiply_avx512(uint32_t *px, size_t n)
{
    uint32_t run_in = 0, run_out = 0;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        __m512i q = _mm512_loadu_si512(px + i);
        // Same run rule as in the AVX2 version, but the compare yields a bit mask: 0 means none of
        // the sixteen pixels differs from the run.
        if (run_in && _mm512_cmpneq_epi32_mask(q, _mm512_set1_epi32((int)run_in)) == 0) {
            _mm512_storeu_si512(px + i, _mm512_set1_epi32((int)run_out));
            continue;
        }
        if (!partial16(q))
            continue;
        uint32_t first = px[i];
        if (_mm512_cmpneq_epi32_mask(q, _mm512_set1_epi32((int)first)) == 0) {
            if (first != run_in) {
                run_in = first;
                run_out = unpremultiply1(run_in);
            }
            _mm512_storeu_si512(px + i, _mm512_set1_epi32((int)run_out));
            continue;
        }
        _mm512_storeu_si512(px + i, unpremultiply16(q));
    }
    if (i < n) {
        // Between 1 and 15 pixels are left, so the shift stays in range. Five left give (1 << 5) -
        // 1 = 31, the low five lanes; the masked load and store touch no memory beyond them.
        __mmask16 lanes = (__mmask16)((1u << (n - i)) - 1);
        __m512i q = _mm512_maskz_loadu_epi32(lanes, px + i);
        if (partial16(q))
            _mm512_mask_storeu_epi32(px + i, lanes, unpremultiply16(q));
    }
}

void unpremultiply(uint32_t *px, size_t n)
{
    // The widest vectors the processor has are taken first. The three versions must go on giving
    // identical pixels, or the picture would depend on the machine.
    if (lvi::cpu_has_avx512())
        unpremultiply_avx512(px, n);
    else if (lvi::cpu_has_avx2())
        unpremultiply_avx2(px, n);
    else
        unpremultiply_plain(px, n);
}
#else
void unpremultiply(uint32_t *px, size_t n)
{
    unpremultiply_plain(px, n);
}
#endif

// Only what was drawn can hold translucent pixels: each row's runs covered by the drawn areas
// (absolute) are converted, the rest is left as cleared.
void unpremultiply_drawn(uint32_t *px, int w, const lv_area_t &slice, std::vector<lv_area_t> &drawn)
{
    // Ordered by left edge, the spans of a row can be merged in one pass from left to right. The
    // caller's list is reordered by this.
    std::sort(drawn.begin(), drawn.end(), [](const lv_area_t &a, const lv_area_t &b) { return a.x1 < b.x1; });
    for (int y = slice.y1; y <= slice.y2; y++) {
        // Column 0 of the row is slice.x1 on the display. The spans are not clipped here, so the
        // drawn areas must stay within the slice's columns.
        uint32_t *row = px + (size_t)(y - slice.y1) * w;
        // hi below lo marks an empty run. An area that begins at column 0 takes the else branch,
        // and lo is then already right.
        int lo = 0, hi = -1;
        for (const lv_area_t &a : drawn) {
            if (y < a.y1 || y > a.y2)
                continue;
            // Spans that overlap or touch are merged so that no pixel is converted twice, which
            // would brighten it: at alpha 128 a channel of 64 becomes 127, and a second time 253.
            // Spans 10..19 and 20..29 become one run 10..29; a span starting at 40 first converts
            // that run and then begins its own.
            if (a.x1 > hi + 1) {
                if (hi >= lo)
                    unpremultiply(row + (lo - slice.x1), (size_t)(hi - lo + 1));
                lo = a.x1;
                hi = a.x2;
            } else {
                hi = std::max<int>(hi, a.x2);
            }
        }
        // The last run of the row has no later span to trigger its conversion, so it is done here.
        if (hi >= lo)
            unpremultiply(row + (lo - slice.x1), (size_t)(hi - lo + 1));
    }
}

void rotate_band(lv_disp_drv_t *drv, uint32_t *buf, lv_area_t *area, std::vector<uint32_t> &tmp)
{
    int w = lv_area_get_width(area), h = lv_area_get_height(area);
    int hor = drv->hor_res, ver = drv->ver_res;
    if (drv->rotated == LV_DISP_ROT_180) {
        // Reversing all pixels reverses the order of the rows and of the pixels in each row at
        // once, which is a half turn. Width and height stay, so no copy is needed.
        std::reverse(buf, buf + (size_t)w * h);
        *area = lv_area_t{(lv_coord_t)(hor - 1 - area->x2), (lv_coord_t)(ver - 1 - area->y2),
                          (lv_coord_t)(hor - 1 - area->x1), (lv_coord_t)(ver - 1 - area->y1)};
        return;
    }
    // A quarter turn writes to places whose pixels have not been read yet, so it reads from a
    // copy. tmp belongs to the caller and keeps its memory for the next band.
    tmp.assign(buf, buf + (size_t)w * h);
    // The flushed band is h wide and w high after a quarter turn.
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int nx, ny;
            if (drv->rotated == LV_DISP_ROT_90) {
                nx = h - 1 - y;
                ny = x;
            } else {
                nx = y;
                ny = w - 1 - x;
            }
            // The row length of the target is h, not w. In a band 4 wide and 2 high, the pixel at
            // x = 3, y = 0 turned by 90 goes to nx = 1, ny = 3, which is index 3 * 2 + 1 = 7.
            buf[(size_t)ny * h + nx] = tmp[(size_t)y * w + x];
        }
    }
    if (drv->rotated == LV_DISP_ROT_90)
        *area = lv_area_t{(lv_coord_t)(ver - 1 - area->y2), area->x1, (lv_coord_t)(ver - 1 - area->y1), area->x2};
    else
        *area = lv_area_t{area->y1, (lv_coord_t)(hor - 1 - area->x2), area->y2, (lv_coord_t)(hor - 1 - area->x1)};
}

// Draws one band into the active buffer slice by slice, hands it to flush_cb and switches buffers.
// The band must fit the draw buffer, which refresh_disp sees to by the way it cuts the areas; last
// tells the driver that the refresh ends with this band.
void render_band(lv_disp_t *d, const lv_area_t &band, bool last)
{
    lv_disp_drv_t *drv = d->driver;
    lv_disp_draw_buf_t *db = drv->draw_buf;
    // The previous band is still being sent until lv_disp_flush_ready clears the flag. With a
    // single buffer, drawing earlier would overwrite pixels the driver is still reading.
    while (db->flushing) {
        if (drv->wait_cb)
            drv->wait_cb(drv);
        else
            std::this_thread::yield();
    }
    int w = lv_area_get_width(&band), h = lv_area_get_height(&band);
    auto *buf = static_cast<uint32_t *>(db->buf_act);
    // A transparent screen starts from nothing, so the plane below shows through; otherwise
    // the display's opaque white background lies under everything.
    bool transp = LV_COLOR_SCREEN_TRANSP && drv->screen_transp;
    // What the band shows is found once; each slice then draws what lies in it.
    thread_local std::vector<lvi::draw_item> items;
    // Kept between bands, like the item list, to reuse their memory; each is cleared before it is
    // filled again.
    thread_local std::vector<lv_area_t> drawn;
    items.clear();
    for (lv_obj_t *layer : {d->act_scr, d->top_layer, d->sys_layer})
        lvi::draw_list(layer, band, &items);
    // Clear, draw and convert a slice at a time, so each pass finds its pixels in the cache.
    int slice_rows = std::max(1, (int)(kSliceBytes / ((size_t)w * 4)));
    // At a width of 320 a slice has 262144 / 1280 = 204 rows, so a band of 240 rows is drawn as
    // 204 and then 36. A very wide band still gets one row a slice.
    for (int y0 = 0; y0 < h; y0 += slice_rows) {
        int rows = std::min(slice_rows, h - y0);
        uint32_t *px = buf + (size_t)y0 * w;
        size_t n = (size_t)w * rows;
        if (transp)
            std::memset(px, 0, n * 4);
        else
            std::memset(px, 0xFF, n * 4); // opaque white: every byte 0xFF
        // Cairo draws straight into the draw buffer, with no copy afterwards. The rows are packed,
        // w * 4 bytes each, as the flush and unpremultiply_drawn expect.
        cairo_surface_t *surf = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(px),
                                                                    CAIRO_FORMAT_ARGB32, w, rows, w * 4);
        cairo_t *cr = cairo_create(surf);
        // Objects are drawn in display coordinates; the shift puts the top left corner of the
        // slice at pixel 0, 0 of the surface.
        cairo_translate(cr, -band.x1, -(band.y1 + y0));
        lv_area_t slice{band.x1, (lv_coord_t)(band.y1 + y0), band.x2, (lv_coord_t)(band.y1 + y0 + rows - 1)};
        lv_draw_ctx ctx{cr, slice, LV_OPA_COVER};
        drawn.clear();
        lvi::draw_items(items, &ctx, &drawn);
        // Cairo must be finished with the pixels before they are read and changed directly below,
        // hence the flush before the conversion.
        cairo_destroy(cr);
        cairo_surface_flush(surf);
        cairo_surface_destroy(surf);
        // Needed only for translucent results: at alpha 255 premultiplied and straight colours are
        // the same.
        if (transp)
            unpremultiply_drawn(px, w, slice, drawn);
    }

    lv_area_t area = band;
    if (drv->sw_rotate && drv->rotated != LV_DISP_ROT_NONE) {
        static std::vector<uint32_t> tmp;
        rotate_band(drv, buf, &area, tmp);
    }
    // All flags are set before the callback, since a driver may call lv_disp_flush_ready from
    // inside it. Set afterwards, flushing would stay 1 and the next band would wait for ever.
    db->flushing = 1;
    db->flushing_last = last ? 1 : 0;
    db->last_area = last ? 1 : 0;
    db->last_part = 1;
    // With no callback nobody would report the end of the flush, so the flag is cleared at once.
    if (drv->flush_cb)
        drv->flush_cb(drv, &area, reinterpret_cast<lv_color_t *>(buf));
    else
        db->flushing = 0;
    // With two buffers the next band goes into the one that was not just handed to the driver.
    // With one buffer buf_act stays as it is.
    if (db->buf1 && db->buf2)
        db->buf_act = db->buf_act == db->buf1 ? db->buf2 : db->buf1;
}

void refr_timer_cb(lv_timer_t *t)
{
    lvi::refresh_disp(static_cast<lv_disp_t *>(t->user_data));
}

} // namespace

// Settles the layout, takes over the list of invalid areas, joins them, cuts each into bands that
// fit the draw buffer and renders these in turn. It runs from the display's timer and from
// lv_refr_now.
void lvi::refresh_disp(lv_disp_t *d)
{
    // The rendering flag turns away a nested call, for instance from a driver callback that asks
    // for a refresh while a band is being drawn. A display without a draw buffer keeps its areas
    // until it has one.
    if (!d || d->rendering || !d->driver || !d->driver->draw_buf)
        return;
    // The layout of what is shown settles before drawing, as LVGL's refresh timer does it.
    for (lv_obj_t *layer : {d->act_scr, d->top_layer, d->sys_layer})
        update_layout(layer);
    // Any invalid area grows to the whole display here, but with nothing invalid there is still
    // nothing to draw.
    if (d->driver->full_refresh && !d->inv_areas.empty()) {
        d->inv_areas.clear();
        d->inv_areas.push_back(disp_area(d));
    }
    if (d->inv_areas.empty())
        return;
    d->rendering = true;
    std::vector<lv_area_t> areas;
    // The swap empties the display's list before drawing starts, so what is invalidated during
    // rendering is kept for the next refresh and does not disturb this loop.
    areas.swap(d->inv_areas);
    join_areas(areas);
    lv_disp_draw_buf_t *db = d->driver->draw_buf;
    if (!db->buf_act)
        db->buf_act = db->buf1;
    uint32_t px = 0;
    for (size_t i = 0; i < areas.size(); i++) {
        const lv_area_t &a = areas[i];
        int w = lv_area_get_width(&a);
        // A buffer of 3200 pixels and an area 320 wide give 10 rows a band, so an area 25 rows
        // high is drawn in bands of 10, 10 and 5.
        int rows = std::max<int>(1, (int)(db->size / (uint32_t)w));
        if ((uint32_t)w > db->size)
            continue; // a row that does not fit the draw buffer cannot be drawn
        for (int y = a.y1; y <= a.y2; y += rows) {
            lv_area_t band{a.x1, (lv_coord_t)y, a.x2, (lv_coord_t)std::min<int>(a.y2, y + rows - 1)};
            // True only for the bottom band of the last area; render_band passes it on for
            // lv_disp_flush_is_last.
            bool last = i + 1 == areas.size() && band.y2 == a.y2;
            render_band(d, band, last);
            px += lv_area_get_size(&band);
        }
    }
    // Cleared before monitor_cb, so a refresh requested from that callback is not turned away. The
    // callback gets the number of pixels drawn; its time argument is always 0.
    d->rendering = false;
    if (d->driver->monitor_cb)
        d->driver->monitor_cb(d->driver, 0, px);
}

// Adds an area in display coordinates to those the next refresh draws. Nothing is drawn here.
// Stored areas are clipped and never empty, so the division by their width in refresh_disp has a
// divisor of at least 1.
void lvi::invalidate_area_abs(lv_disp_t *d, const lv_area_t *area)
{
    if (!d || !d->driver)
        return;
    lv_area_t a;
    if (!lvi::intersect(*area, disp_area(d), &a))
        return;
    // An area already covered adds nothing. The opposite case, an older area inside the new one,
    // is left for join_areas.
    for (const lv_area_t &o : d->inv_areas)
        if (contains(o, a))
            return;
    // With 32 areas stored, one more that none of them covers makes the whole display the only
    // entry, so no change is lost.
    if (d->inv_areas.size() >= kMaxInvAreas) {
        d->inv_areas.clear();
        a = disp_area(d);
    }
    d->inv_areas.push_back(a);
}

// The display is recorded on the screen only, so any object asks through its screen. The result is
// null for a screen registered while there was no default display.
lv_disp_t *lvi::disp_of(const lv_obj_t *obj)
{
    const lv_obj_t *scr = lv_obj_get_screen(obj);
    return scr ? scr->disp : nullptr;
}

// The link is made once, to whatever display is the default at that moment; lv_disp_drv_register
// changes the default for a moment to steer it.
void lvi::disp_register_screen(lv_obj_t *scr)
{
    lv_disp_t *d = g_default_disp;
    scr->disp = d;
    if (d)
        d->screens.push_back(scr);
}

// Removes every reference the display holds to the screen, so that neither a refresh nor
// lv_disp_remove meets a deleted object.
void lvi::disp_screen_deleted(lv_obj_t *scr)
{
    lv_disp_t *d = scr->disp;
    if (!d)
        return;
    d->screens.erase(std::remove(d->screens.begin(), d->screens.end(), scr), d->screens.end());
    if (d->act_scr == scr)
        d->act_scr = nullptr;
    if (d->top_layer == scr)
        d->top_layer = nullptr;
    if (d->sys_layer == scr)
        d->sys_layer = nullptr;
}

/* ------------------------------------------------------------------ display API */

void lv_disp_draw_buf_init(lv_disp_draw_buf_t *draw_buf, void *buf1, void *buf2, uint32_t size_in_px_cnt)
{
    std::memset(draw_buf, 0, sizeof(*draw_buf));
    draw_buf->buf1 = buf1;
    draw_buf->buf2 = buf2;
    draw_buf->buf_act = buf1;
    // Counted in pixels, not bytes, and each buffer must hold four bytes for each. A byte count
    // here would make the bands four times too large for the memory. buf2 may be null, and then
    // buf1 is used for every band.
    draw_buf->size = size_in_px_cnt;
}

// Wipes the whole structure, callbacks and draw buffer included, so it has to come before the
// caller's own settings.
void lv_disp_drv_init(lv_disp_drv_t *driver)
{
    std::memset(driver, 0, sizeof(*driver));
    driver->hor_res = 320;
    driver->ver_res = 240;
    driver->physical_hor_res = -1;
    driver->physical_ver_res = -1;
    driver->antialiasing = 1;
    driver->dpi = LV_DPI_DEF;
    driver->color_chroma_key = LV_COLOR_CHROMA_KEY;
}

// The driver is kept by pointer, not copied, and must live as long as the display uses it. The
// first display registered becomes the default; later ones do not displace it.
lv_disp_t *lv_disp_drv_register(lv_disp_drv_t *driver)
{
    if (!lv_is_initialized())
        lv_init();
    auto *d = new _lv_disp_t;
    d->driver = driver;
    g_disps.push_back(d);
    lv_disp_t *prev_default = g_default_disp;
    // Made the default while its three screens are created, because a new screen attaches to the
    // default display. Otherwise a second display's screens would belong to the first.
    g_default_disp = d;
    d->act_scr = lv_obj_create(nullptr);
    d->top_layer = lv_obj_create(nullptr);
    d->sys_layer = lv_obj_create(nullptr);
    // The two layers are reached by their own pointers and taken out of the list of ordinary
    // screens; lv_disp_remove has to add them again for that reason.
    for (lv_obj_t *layer : {d->top_layer, d->sys_layer}) {
        lv_obj_clear_flag(layer, LV_OBJ_FLAG_CLICKABLE);
        d->screens.erase(std::remove(d->screens.begin(), d->screens.end(), layer), d->screens.end());
    }
    if (prev_default)
        g_default_disp = prev_default;
    d->refr_timer = lv_timer_create(refr_timer_cb, LV_DISP_DEF_REFR_PERIOD, d);
    d->last_activity = lv_tick_get();
    lvi::mark_layout_dirty(nullptr);
    // The one-element array only provides an address for the pointer argument and lives until the
    // call returns. The whole area is marked so that the first refresh draws everything.
    lvi::invalidate_area_abs(d, std::array<lv_area_t, 1>{disp_area(d)}.data());
    return d;
}

// Resolution or rotation may differ with the new driver, so the layout is marked for recalculation
// and the whole display for redrawing. The pointer may be the one already in use, as in
// lv_disp_set_rotation.
void lv_disp_drv_update(lv_disp_t *disp, lv_disp_drv_t *new_drv)
{
    if (!disp)
        return;
    disp->driver = new_drv;
    lvi::mark_layout_dirty(nullptr);
    lv_area_t a = disp_area(disp);
    lvi::invalidate_area_abs(disp, &a);
}

void lv_disp_remove(lv_disp_t *disp)
{
    if (!disp)
        return;
    // A copy, since deleting a screen takes it out of disp->screens through disp_screen_deleted
    // and would upset a loop over the original.
    std::vector<lv_obj_t *> scrs = disp->screens;
    for (lv_obj_t *s : {disp->top_layer, disp->sys_layer})
        if (s)
            scrs.push_back(s);
    for (lv_obj_t *s : scrs)
        lv_obj_del(s);
    // The timer holds a pointer to the display, so it has to go before the display is freed.
    lv_timer_del(disp->refr_timer);
    g_disps.erase(std::remove(g_disps.begin(), g_disps.end(), disp), g_disps.end());
    if (g_default_disp == disp)
        g_default_disp = g_disps.empty() ? nullptr : g_disps.front();
    delete disp;
}

void lv_disp_set_default(lv_disp_t *disp)
{
    g_default_disp = disp;
}

lv_disp_t *lv_disp_get_default(void)
{
    return g_default_disp;
}

lv_disp_drv_t *lv_disp_get_drv(lv_disp_t *disp)
{
    if (!disp)
        disp = g_default_disp;
    return disp ? disp->driver : nullptr;
}

// The width as the content sees it: a quarter turn swaps the two, so a 320 by 240 driver rotated
// by 90 reports 240. With no display the result is 0.
lv_coord_t lv_disp_get_hor_res(lv_disp_t *disp)
{
    if (!disp)
        disp = g_default_disp;
    if (!disp || !disp->driver)
        return 0;
    lv_disp_drv_t *d = disp->driver;
    return (d->rotated == LV_DISP_ROT_NONE || d->rotated == LV_DISP_ROT_180) ? d->hor_res : d->ver_res;
}

lv_coord_t lv_disp_get_ver_res(lv_disp_t *disp)
{
    if (!disp)
        disp = g_default_disp;
    if (!disp || !disp->driver)
        return 0;
    lv_disp_drv_t *d = disp->driver;
    return (d->rotated == LV_DISP_ROT_NONE || d->rotated == LV_DISP_ROT_180) ? d->ver_res : d->hor_res;
}

void lv_disp_set_rotation(lv_disp_t *disp, lv_disp_rot_t rotation)
{
    if (!disp)
        disp = g_default_disp;
    if (!disp)
        return;
    disp->driver->rotated = rotation;
    lv_disp_drv_update(disp, disp->driver);
}

lv_disp_rot_t lv_disp_get_rotation(lv_disp_t *disp)
{
    if (!disp)
        disp = g_default_disp;
    return disp ? (lv_disp_rot_t)disp->driver->rotated : LV_DISP_ROT_NONE;
}

// The driver calls this when it has finished with the buffer; until then render_band waits before
// the next band.
void lv_disp_flush_ready(lv_disp_drv_t *disp_drv)
{
    disp_drv->draw_buf->flushing = 0;
    disp_drv->draw_buf->flushing_last = 0;
}

// The answer is lost once lv_disp_flush_ready has run, as that clears the flag, so a driver has to
// ask before it.
bool lv_disp_flush_is_last(lv_disp_drv_t *disp_drv)
{
    return disp_drv->draw_buf->flushing_last;
}

// Counts from the last lv_disp_trig_activity, or from registration. Pressed input counts for the
// default display, whichever display the device was registered for.
uint32_t lv_disp_get_inactive_time(const lv_disp_t *disp)
{
    if (!disp)
        disp = g_default_disp;
    return disp ? lv_tick_elaps(disp->last_activity) : 0;
}

void lv_disp_trig_activity(lv_disp_t *disp)
{
    if (!disp)
        disp = g_default_disp;
    if (disp)
        disp->last_activity = lv_tick_get();
}

lv_obj_t *lv_disp_get_scr_act(lv_disp_t *disp)
{
    if (!disp)
        disp = g_default_disp;
    return disp ? disp->act_scr : nullptr;
}

lv_obj_t *lv_disp_get_layer_top(lv_disp_t *disp)
{
    if (!disp)
        disp = g_default_disp;
    return disp ? disp->top_layer : nullptr;
}

lv_obj_t *lv_disp_get_layer_sys(lv_disp_t *disp)
{
    if (!disp)
        disp = g_default_disp;
    return disp ? disp->sys_layer : nullptr;
}

// Makes a screen active on its own display. The start events go out while the old screen is still
// the active one, the closing events after the change. Loading the active screen again sends no
// events and redraws nothing.
void lv_disp_load_scr(lv_obj_t *scr)
{
    lv_disp_t *d = lvi::disp_of(scr);
    if (!d || d->act_scr == scr)
        return;
    lv_obj_t *old = d->act_scr;
    if (old)
        lv_event_send(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_event_send(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    d->act_scr = scr;
    // A handler of the earlier events may have deleted the old screen, so the pointer is checked
    // before it is used again.
    if (old && lv_obj_is_valid(old))
        lv_event_send(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
    if (lv_obj_is_valid(scr))
        lv_event_send(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    lvi::mark_layout_dirty(nullptr);
    lv_area_t a = disp_area(d);
    lvi::invalidate_area_abs(d, &a);
}

lv_obj_t *lv_scr_act(void)
{
    return lv_disp_get_scr_act(nullptr);
}

lv_obj_t *lv_layer_top(void)
{
    return lv_disp_get_layer_top(nullptr);
}

lv_obj_t *lv_layer_sys(void)
{
    return lv_disp_get_layer_sys(nullptr);
}

void lv_scr_load(lv_obj_t *scr)
{
    lv_disp_load_scr(scr);
}

void lv_refr_now(lv_disp_t *disp)
{
    if (disp) {
        lvi::refresh_disp(disp);
        return;
    }
    // Loops over a copy, because a callback run by the refresh may register a display and so move
    // the storage of g_disps.
    for (lv_disp_t *d : std::vector<lv_disp_t *>(g_disps))
        lvi::refresh_disp(d);
}

/* ------------------------------------------------------------------ keypad input */

struct _lv_indev_t {
    // Not owned: it is the caller's structure, read on every round for its callback, type and
    // times, and must outlive the device.
    lv_indev_drv_t *driver;
    // Keys go to the focused object of this group; without a group keypad_proc drops them.
    lv_group_t *group;
    bool disabled;
    // A request only, carried out by reset_check or at the next read. Clearing the state at once
    // could pull it from under a keypad_proc still at work further up the call chain.
    bool reset_query;
    // State and key of the previous read; comparing them with the new ones tells a press, a hold
    // and a release apart.
    lv_indev_state_t last_state;
    uint32_t last_key;
    // Tick of the press, from which the long press is measured; the field below holds the tick
    // from which the next repeat is measured.
    uint32_t pr_timestamp;
    uint32_t longpr_rep_timestamp;
    bool long_pr_sent;
    // The object of the current round, kept so that indev_obj_deleted can tell which devices its
    // deletion concerns.
    lv_obj_t *obj_act;
};

namespace {

// Also the test of whether a device still exists: the read loop looks its pointer up here after
// the callbacks have run.
std::vector<lv_indev_t *> g_indevs;
lv_indev_t *g_indev_act = nullptr;

// Leaves last_state and last_key as they are, so a key still held down is not taken for a new
// press.
void indev_reset(lv_indev_t *i)
{
    i->pr_timestamp = 0;
    i->longpr_rep_timestamp = 0;
    i->long_pr_sent = false;
    i->reset_query = false;
    i->obj_act = nullptr;
}

// A callback deleted the object or asked for a reset: stop this round.
bool reset_check(lv_indev_t *i)
{
    if (i->reset_query) {
        indev_reset(i);
        return true;
    }
    return false;
}

// Turns one read into key and object events by comparing it with the read before: released to
// pressed is a press, pressed twice a hold, pressed to released a release. Handlers may delete the
// object or ask for a reset, so both are checked before act is used again.
void keypad_proc(lv_indev_t *i, lv_indev_data_t *data)
{
    lv_group_t *g = i->group;
    if (!g)
        return;
    lv_obj_t *act = lv_group_get_focused(g);
    if (!act)
        return;
    i->obj_act = act;
    // On a disabled object NEXT and PREV still move the focus, as it could not be left otherwise;
    // other keys, holds and releases do nothing.
    bool dis = lv_obj_has_state(act, LV_STATE_DISABLED);
    uint32_t prev_key = i->last_key;
    i->last_key = data->key;
    lv_indev_state_t prev_state = i->last_state;
    i->last_state = data->state;

    if (data->state == LV_INDEV_STATE_PRESSED && prev_state == LV_INDEV_STATE_RELEASED) {
        i->pr_timestamp = lv_tick_get();
        if (data->key == LV_KEY_NEXT) {
            // Editing mode ends before the focus moves on, here and in the repeats below.
            lv_group_set_editing(g, false);
            lv_group_focus_next(g);
        } else if (data->key == LV_KEY_PREV) {
            lv_group_set_editing(g, false);
            lv_group_focus_prev(g);
        } else if (!dis) {
            if (data->key == LV_KEY_ENTER) {
                // ENTER reaches the object twice, as a key through the group and then as a pressed
                // event.
                lv_group_send_data(g, LV_KEY_ENTER);
                if (reset_check(i) || !lv_obj_is_valid(act))
                    return;
                lv_event_send(act, LV_EVENT_PRESSED, nullptr);
            } else if (data->key == LV_KEY_ESC) {
                lv_group_send_data(g, LV_KEY_ESC);
                if (reset_check(i) || !lv_obj_is_valid(act))
                    return;
                lv_event_send(act, LV_EVENT_CANCEL, nullptr);
            } else {
                lv_group_send_data(g, data->key);
            }
        }
        reset_check(i);
    } else if (!dis && data->state == LV_INDEV_STATE_PRESSED && prev_state == LV_INDEV_STATE_PRESSED) {
        if (data->key == LV_KEY_ENTER) {
            lv_event_send(act, LV_EVENT_PRESSING, nullptr);
            if (reset_check(i) || !lv_obj_is_valid(act))
                return;
        }
        // The comparison is strict: with long_press_time at 400 and a press at tick 1000, a read
        // at 1400 is still a short press and one at 1401 a long one. long_pr_sent makes this
        // happen once a press, after which the repeat branch takes over.
        if (!i->long_pr_sent && lv_tick_elaps(i->pr_timestamp) > i->driver->long_press_time) {
            i->long_pr_sent = true;
            if (data->key == LV_KEY_ENTER) {
                i->longpr_rep_timestamp = lv_tick_get();
                lv_event_send(act, LV_EVENT_LONG_PRESSED, nullptr);
                reset_check(i);
            }
        } else if (i->long_pr_sent && lv_tick_elaps(i->longpr_rep_timestamp) > i->driver->long_press_repeat_time) {
            // Renewed before the events, so the time the handlers take counts towards the next
            // repeat.
            i->longpr_rep_timestamp = lv_tick_get();
            if (data->key == LV_KEY_ENTER) {
                lv_event_send(act, LV_EVENT_LONG_PRESSED_REPEAT, nullptr);
            } else if (data->key == LV_KEY_NEXT) {
                lv_group_set_editing(g, false);
                lv_group_focus_next(g);
            } else if (data->key == LV_KEY_PREV) {
                lv_group_set_editing(g, false);
                lv_group_focus_prev(g);
            } else {
                lv_group_send_data(g, data->key);
            }
            reset_check(i);
        }
    } else if (!dis && data->state == LV_INDEV_STATE_RELEASED && prev_state == LV_INDEV_STATE_PRESSED) {
        // A release may be reported with another key or none, so it is handled as the release of
        // the key seen in the read before.
        data->key = prev_key;
        if (data->key == LV_KEY_ENTER) {
            bool long_sent = i->long_pr_sent;
            // RELEASED comes first, then SHORT_CLICKED unless a long press was sent, then CLICKED
            // in both cases. A handler that deletes the object or asks for a reset ends the chain,
            // since the later events would go to an object that is gone.
            if (lv_event_send(act, LV_EVENT_RELEASED, nullptr) == LV_RES_OK && !reset_check(i)) {
                if (!long_sent && lv_event_send(act, LV_EVENT_SHORT_CLICKED, nullptr) != LV_RES_OK) {
                    reset_check(i);
                } else if (!reset_check(i)) {
                    lv_event_send(act, LV_EVENT_CLICKED, nullptr);
                }
            }
        }
        i->pr_timestamp = 0;
        i->long_pr_sent = false;
        reset_check(i);
    }
}

} // namespace

// Timer callback of one device: reads until the driver has nothing more and passes each keypad
// read to keypad_proc. It is also the only place where the active device is set.
void lv_indev_read_timer_cb(lv_timer_t *timer)
{
    auto *i = static_cast<lv_indev_t *>(timer->user_data);
    if (!i || i->disabled)
        return;
    // A reset asked for between two reads is done first, so the old press does not affect the new
    // data.
    if (i->reset_query)
        indev_reset(i);
    // Saved and restored so that a read started from within a handler of another device leaves the
    // outer one active again.
    lv_indev_t *prev_act = g_indev_act;
    g_indev_act = i;
    // A driver that sets continue_reading every time cannot hold the loop for ever; after 64 reads
    // the rest waits for the next timer run.
    for (int guard = 0; guard < 64; guard++) {
        lv_indev_data_t data{};
        // Preset so that a driver which reports only a state, such as a release, keeps the key of
        // the read before.
        if (i->driver->type == LV_INDEV_TYPE_KEYPAD)
            data.key = i->last_key;
        if (i->driver->read_cb)
            i->driver->read_cb(i->driver, &data);
        // A device disabled by a callback of this round still has what it read handled: the
        // release that follows a press in the same round must reach the key state.
        if (data.state == LV_INDEV_STATE_PRESSED)
            lv_disp_trig_activity(nullptr);
        if (i->driver->type == LV_INDEV_TYPE_KEYPAD)
            keypad_proc(i, &data);
        // The device may have been deleted by a callback.
        if (std::find(g_indevs.begin(), g_indevs.end(), i) == g_indevs.end())
            break;
        if (!data.continue_reading)
            break;
    }
    g_indev_act = prev_act;
}

// The type starts as none and has to be set by the caller: without it keys are not processed and
// lv_indev_set_group has no effect.
void lv_indev_drv_init(lv_indev_drv_t *driver)
{
    std::memset(driver, 0, sizeof(*driver));
    driver->type = LV_INDEV_TYPE_NONE;
    driver->scroll_limit = 10;
    driver->scroll_throw = 10;
    driver->gesture_min_velocity = 3;
    driver->gesture_limit = 50;
    driver->long_press_time = LV_INDEV_DEF_LONG_PRESS_TIME;
    driver->long_press_repeat_time = LV_INDEV_DEF_LONG_PRESS_REP_TIME;
}

// Keeps the driver by pointer and stores the new timer in it, so one driver structure serves one
// device at a time.
lv_indev_t *lv_indev_drv_register(lv_indev_drv_t *driver)
{
    if (!driver)
        return nullptr;
    if (!lv_is_initialized())
        lv_init();
    if (!driver->disp)
        driver->disp = lv_disp_get_default();
    auto *i = new _lv_indev_t{};
    i->driver = driver;
    // Starting as released makes a key that is already down at the first read count as a press.
    i->last_state = LV_INDEV_STATE_RELEASED;
    g_indevs.push_back(i);
    driver->read_timer = lv_timer_create(lv_indev_read_timer_cb, LV_INDEV_DEF_READ_PERIOD, i);
    return i;
}

// The timer goes first, since it holds the device pointer. This may run inside the device's own
// read callback: the read loop then finds the device gone from g_indevs and stops before touching
// it.
void lv_indev_delete(lv_indev_t *indev)
{
    if (!indev)
        return;
    lv_timer_del(indev->driver->read_timer);
    indev->driver->read_timer = nullptr;
    g_indevs.erase(std::remove(g_indevs.begin(), g_indevs.end(), indev), g_indevs.end());
    if (g_indev_act == indev)
        g_indev_act = nullptr;
    delete indev;
}

// Walks the devices in order of registration: null gives the first, and the last one or an unknown
// device gives null.
lv_indev_t *lv_indev_get_next(lv_indev_t *indev)
{
    if (!indev)
        return g_indevs.empty() ? nullptr : g_indevs.front();
    auto it = std::find(g_indevs.begin(), g_indevs.end(), indev);
    if (it == g_indevs.end() || it + 1 == g_indevs.end())
        return nullptr;
    return *(it + 1);
}

lv_indev_t *lv_indev_get_act(void)
{
    return g_indev_act;
}

lv_indev_t *lvi::indev_active()
{
    return g_indev_act;
}

lv_indev_type_t lv_indev_get_type(const lv_indev_t *indev)
{
    return indev ? indev->driver->type : LV_INDEV_TYPE_NONE;
}

// Other device types ignore the call and keep the group they had. The type is read now, so the
// driver must have it set before.
void lv_indev_set_group(lv_indev_t *indev, lv_group_t *group)
{
    if (indev && indev->driver->type == LV_INDEV_TYPE_KEYPAD)
        indev->group = group;
    else if (indev && indev->driver->type == LV_INDEV_TYPE_ENCODER)
        indev->group = group;
}

lv_group_t *lv_indev_get_group(const lv_indev_t *indev)
{
    return indev ? indev->group : nullptr;
}

// Null switches every device. The key state is left alone, so disabling does not act as a release
// or a reset.
void lv_indev_enable(lv_indev_t *indev, bool en)
{
    if (indev) {
        indev->disabled = !en;
        return;
    }
    for (lv_indev_t *i : g_indevs)
        i->disabled = !en;
}

// A null indev means every device and a null obj any object; otherwise only devices whose current
// object is obj are marked. The reset itself follows later, in reset_check or at the next read.
void lv_indev_reset(lv_indev_t *indev, lv_obj_t *obj)
{
    for (lv_indev_t *i : g_indevs) {
        if (indev && i != indev)
            continue;
        if (obj == nullptr || i->obj_act == obj)
            i->reset_query = true;
    }
}

uint32_t lv_indev_get_key(const lv_indev_t *indev)
{
    return indev ? indev->last_key : 0;
}

// Compares addresses only and never reads the object. The mark makes a keypad_proc under way stop
// at its next check.
void lvi::indev_obj_deleted(lv_obj_t *obj)
{
    for (lv_indev_t *i : g_indevs)
        if (i->obj_act == obj)
            i->reset_query = true;
}

// Clears the pointer only if it still names this group, so a different group set in the meantime
// stays.
void lvi::indev_group_deleted(lv_indev_t *indev, lv_group_t *group)
{
    if (indev->group == group)
        indev->group = nullptr;
}
