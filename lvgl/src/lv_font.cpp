// Fonts through FreeType's cache manager (faces, sizes, charmaps, small bitmaps),
// text measuring, line breaking and glyph drawing.
#include "lv_internal.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_SYNTHESIS_H

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <unordered_map>

namespace {

// Host faces: the built-in fonts use Roboto, and glyphs no face has (CJK) come from a CJK face.
const char *const kDefaultFaces[] = {
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
    "/usr/share/fonts/truetype/roboto/hinted/Roboto-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};
const char *const kCjkFaces[] = {
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};

// LVGL's symbols sit in a private-use range that the host faces lack; each is drawn with the
// Unicode sign of the same meaning from DejaVu Sans.
const char *const kSymbolFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
struct symbol_sign {
    uint32_t symbol;
    uint32_t sign;
};
constexpr symbol_sign kSymbolSigns[] = {
    {0xF001, 0x266A}, // audio
    {0xF008, 0x25A0}, // video
    {0xF00B, 0x2261}, // list
    {0xF00C, 0x2713}, // ok
    {0xF00D, 0x2715}, // close
    {0xF011, 0x25CB}, // power
    {0xF013, 0x2699}, // settings
    {0xF015, 0x2302}, // home
    {0xF019, 0x2B07}, // download
    {0xF021, 0x21BB}, // refresh
    {0xF03E, 0x25A3}, // image
    {0xF304, 0x270E}, // edit
    {0xF048, 0x25C0}, // prev
    {0xF04B, 0x25B6}, // play
    {0xF04C, 0x2016}, // pause
    {0xF04D, 0x25A0}, // stop
    {0xF051, 0x25B6}, // next
    {0xF053, 0x2190}, // left
    {0xF054, 0x2192}, // right
    {0xF067, 0x002B}, // plus
    {0xF068, 0x2212}, // minus
    {0xF071, 0x26A0}, // warning
    {0xF077, 0x2191}, // up
    {0xF078, 0x2193}, // down
    {0xF07B, 0x25A1}, // directory
    {0xF093, 0x2B06}, // upload
    {0xF11C, 0x2328}, // keyboard
    {0xF15B, 0x25AF}, // file
    {0xF1EB, 0x2637}, // wifi
    {0xF240, 0x25AE}, // battery full
    {0xF244, 0x25AF}, // battery empty
    {0xF2ED, 0x2717}, // trash
    {0xF55A, 0x232B}, // backspace
    {0xF8A2, 0x21B5}, // new line
};

struct face_rec {
    std::string path;
    const void *mem = nullptr;
    size_t mem_size = 0;
};

struct glyph {
    cairo_surface_t *mask = nullptr;
    // The mask's pixels, as drawing takes them glyph after glyph.
    const uint8_t *bits = nullptr;
    int w = 0, h = 0, stride = 0;
    int left = 0;
    int top = 0;
    int adv = 0;
    bool found = false;
};

struct font_impl {
    face_rec *face = nullptr;
    int size = 14;
    int style = 0;
    int line_height = 0;
    int base_line = 0;
    std::unordered_map<uint32_t, glyph> glyphs;
    // The ASCII glyphs found so far, by code point: most text is ASCII, looked up per glyph
    // drawn. The map's elements stay where they are when it grows.
    std::array<const glyph *, 128> ascii{};
};

FT_Library g_lib = nullptr;
FTC_Manager g_mgr = nullptr;
FTC_CMapCache g_cmap = nullptr;
FTC_SBitCache g_sbit = nullptr;
// Kept for the whole run (never destroyed at exit, so fonts stay valid for late users).
std::vector<std::unique_ptr<face_rec>> &g_faces = *new std::vector<std::unique_ptr<face_rec>>;
std::unordered_map<const lv_font_t *, font_impl *> &g_impls = *new std::unordered_map<const lv_font_t *, font_impl *>;
std::unordered_map<int, font_impl *> &g_cjk_by_size = *new std::unordered_map<int, font_impl *>;
std::unordered_map<int, font_impl *> &g_symbol_by_size = *new std::unordered_map<int, font_impl *>;
uint32_t g_fonts_gen = 0;

FT_Error face_requester(FTC_FaceID face_id, FT_Library lib, FT_Pointer, FT_Face *aface)
{
    auto *f = static_cast<face_rec *>(face_id);
    if (f->mem)
        return FT_New_Memory_Face(lib, static_cast<const FT_Byte *>(f->mem), (FT_Long)f->mem_size, 0, aface);
    int fd = lvi::open_regular(f->path.c_str());
    if (fd < 0)
        return FT_Err_Cannot_Open_Resource;
    // FreeType opens by name: it gets the checked descriptor's own, so that it reads the file
    // that was checked, not whatever was put at the path since.
    char opened[32];
    snprintf(opened, sizeof(opened), "/proc/self/fd/%d", fd);
    FT_Error err = FT_New_Face(lib, opened, 0, aface);
    close(fd);
    return err;
}

bool ensure_ft()
{
    if (g_mgr)
        return true;
    return lv_freetype_init(4, 8, 1024 * 1024);
}

face_rec *face_for(const char *path, const void *mem, size_t mem_size)
{
    for (auto &f : g_faces)
        if ((mem && f->mem == mem) || (!mem && path && f->path == path))
            return f.get();
    auto f = std::make_unique<face_rec>();
    if (path)
        f->path = path;
    f->mem = mem;
    f->mem_size = mem_size;
    g_faces.push_back(std::move(f));
    return g_faces.back().get();
}

FTC_ScalerRec scaler_of(const font_impl *fi)
{
    FTC_ScalerRec sc{};
    sc.face_id = fi->face;
    sc.width = 0;
    sc.height = (FT_UInt)fi->size;
    sc.pixel = 1;
    return sc;
}

font_impl *impl_create(face_rec *face, int size, int style)
{
    if (!ensure_ft())
        return nullptr;
    auto *fi = new font_impl;
    fi->face = face;
    fi->size = size > 0 ? size : 14;
    fi->style = style;
    FTC_ScalerRec sc = scaler_of(fi);
    FT_Size ftsize = nullptr;
    if (FTC_Manager_LookupSize(g_mgr, &sc, &ftsize) != 0 || !ftsize) {
        FTC_Manager_RemoveFaceID(g_mgr, face);
        delete fi;
        return nullptr;
    }
    fi->line_height = (int)(ftsize->metrics.height >> 6);
    fi->base_line = (int)(-(ftsize->metrics.descender >> 6));
    return fi;
}

font_impl *impl_from_paths(const char *const *paths, size_t n, int size)
{
    for (size_t i = 0; i < n; i++) {
        if (access(paths[i], R_OK) != 0)
            continue;
        font_impl *fi = impl_create(face_for(paths[i], nullptr, 0), size, 0);
        if (fi)
            return fi;
    }
    return nullptr;
}

font_impl *cjk_impl(int size)
{
    auto it = g_cjk_by_size.find(size);
    if (it != g_cjk_by_size.end())
        return it->second;
    font_impl *fi = impl_from_paths(kCjkFaces, sizeof(kCjkFaces) / sizeof(kCjkFaces[0]), size);
    g_cjk_by_size[size] = fi;
    return fi;
}

font_impl *symbol_impl(int size)
{
    auto it = g_symbol_by_size.find(size);
    if (it != g_symbol_by_size.end())
        return it->second;
    font_impl *fi = impl_from_paths(&kSymbolFace, 1, size);
    g_symbol_by_size[size] = fi;
    return fi;
}

font_impl *impl_of(const lv_font_t *font)
{
    auto it = g_impls.find(font);
    if (it != g_impls.end())
        return it->second;
    // A built-in font: its size sits in user_data-free dsc as an int.
    if (!font->dsc)
        return nullptr;
    int size = *static_cast<const int *>(font->dsc);
    font_impl *fi = impl_from_paths(kDefaultFaces, sizeof(kDefaultFaces) / sizeof(kDefaultFaces[0]), size);
    g_impls[font] = fi;
    return fi;
}

void impl_free(font_impl *fi)
{
    if (!fi)
        return;
    for (auto &kv : fi->glyphs)
        if (kv.second.mask)
            cairo_surface_destroy(kv.second.mask);
    delete fi;
}

cairo_surface_t *mask_from(const unsigned char *buf, int w, int h, int pitch)
{
    if (w <= 0 || h <= 0 || !buf)
        return nullptr;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    unsigned char *dst = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; y++)
        std::memcpy(dst + (size_t)y * stride, buf + (size_t)y * pitch, (size_t)w);
    cairo_surface_mark_dirty(s);
    return s;
}

void set_mask(glyph *g, cairo_surface_t *mask)
{
    g->mask = mask;
    if (mask) {
        g->bits = cairo_image_surface_get_data(mask);
        g->w = cairo_image_surface_get_width(mask);
        g->h = cairo_image_surface_get_height(mask);
        g->stride = cairo_image_surface_get_stride(mask);
    }
}

bool render_glyph(font_impl *fi, FT_UInt gindex, glyph *g)
{
    FTC_ScalerRec sc = scaler_of(fi);
    if (fi->style == FT_FONT_STYLE_NORMAL) {
        FTC_SBit sbit = nullptr;
        if (FTC_SBitCache_LookupScaler(g_sbit, &sc, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL, gindex, &sbit, nullptr) ==
                0 &&
            sbit && (sbit->buffer || sbit->width == 0) && sbit->format == FT_PIXEL_MODE_GRAY) {
            set_mask(g, mask_from(sbit->buffer, sbit->width, sbit->height, sbit->pitch));
            g->left = sbit->left;
            g->top = sbit->top;
            g->adv = sbit->xadvance;
            return true;
        }
    }
    // Large or styled glyphs: render through the face itself.
    FT_Size ftsize = nullptr;
    if (FTC_Manager_LookupSize(g_mgr, &sc, &ftsize) != 0 || !ftsize)
        return false;
    FT_Face face = ftsize->face;
    if (FT_Load_Glyph(face, gindex, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0)
        return false;
    if (fi->style & FT_FONT_STYLE_BOLD)
        FT_GlyphSlot_Embolden(face->glyph);
    if (fi->style & FT_FONT_STYLE_ITALIC)
        FT_GlyphSlot_Oblique(face->glyph);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_Bitmap &bm = face->glyph->bitmap;
    set_mask(g, mask_from(bm.buffer, (int)bm.width, (int)bm.rows, bm.pitch));
    g->left = face->glyph->bitmap_left;
    g->top = face->glyph->bitmap_top;
    g->adv = (int)(face->glyph->advance.x >> 6);
    return true;
}

const glyph *glyph_in(font_impl *fi, uint32_t cp)
{
    if (cp < fi->ascii.size() && fi->ascii[cp])
        // cppcheck-suppress CastIntegerToAddressAtReturn ; a table of pointers
        return fi->ascii[cp];
    auto it = fi->glyphs.find(cp);
    if (it == fi->glyphs.end()) {
        glyph g;
        FT_UInt gindex = FTC_CMapCache_Lookup(g_cmap, fi->face, -1, cp);
        if (gindex != 0)
            g.found = render_glyph(fi, gindex, &g);
        it = fi->glyphs.emplace(cp, g).first;
    }
    if (cp < fi->ascii.size())
        fi->ascii[cp] = &it->second;
    return &it->second;
}

const glyph *glyph_of(const lv_font_t *font, uint32_t cp, const font_impl **owner)
{
    for (const lv_font_t *f = font; f; f = f->fallback) {
        font_impl *fi = impl_of(f);
        if (!fi)
            continue;
        const glyph *g = glyph_in(fi, cp);
        if (g->found) {
            *owner = fi;
            return g;
        }
    }
    font_impl *base = impl_of(font);
    for (const symbol_sign &s : kSymbolSigns) {
        if (s.symbol != cp)
            continue;
        font_impl *sym = symbol_impl(base ? base->size : 14);
        const glyph *g = sym ? glyph_in(sym, s.sign) : nullptr;
        if (g && g->found) {
            *owner = sym;
            return g;
        }
    }
    font_impl *cjk = cjk_impl(base ? base->size : 14);
    if (cjk) {
        const glyph *g = glyph_in(cjk, cp);
        if (g->found) {
            *owner = cjk;
            return g;
        }
    }
    // A letter no face has is drawn as the replacement sign (or a question mark where no face
    // has that either), never left out unseen. Controls stay without a glyph.
    if (cp < 0x20 || cp == 0x7F || cp == '?')
        return nullptr;
    if (cp != 0xFFFD)
        if (const glyph *g = glyph_of(font, 0xFFFD, owner))
            return g;
    return glyph_of(font, '?', owner);
}

bool is_break_char(uint32_t cp)
{
    return cp == ' ' || cp == '-' || cp == ',' || cp == '.' || cp == '/' || cp == ':' || cp == ';';
}

bool is_cjk(uint32_t cp)
{
    return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFF00 && cp <= 0xFFEF);
}

} // namespace

/* Built-in fonts: Roboto at the named size; line height and base line as FreeType reports them. */
#define LV__BUILTIN_FONT(n)                                                                                      \
    static const int lv__font_size_##n = n;                                                                      \
    const lv_font_t lv_font_montserrat_##n = {                                                                   \
        nullptr, nullptr, (lv_coord_t)((n * 1172 + 999) / 1000), (lv_coord_t)((n * 264 + 999) / 1000), 0, -1, 1, \
        &lv__font_size_##n, nullptr, nullptr};
LV__BUILTIN_FONT(10)
LV__BUILTIN_FONT(12)
LV__BUILTIN_FONT(14)
LV__BUILTIN_FONT(16)
LV__BUILTIN_FONT(18)
LV__BUILTIN_FONT(20)
LV__BUILTIN_FONT(22)
LV__BUILTIN_FONT(24)
LV__BUILTIN_FONT(26)
LV__BUILTIN_FONT(28)
LV__BUILTIN_FONT(30)
LV__BUILTIN_FONT(32)
LV__BUILTIN_FONT(34)
LV__BUILTIN_FONT(36)
LV__BUILTIN_FONT(40)
LV__BUILTIN_FONT(48)
#undef LV__BUILTIN_FONT

bool lv_freetype_init(uint16_t max_faces, uint16_t max_sizes, uint32_t max_bytes)
{
    if (g_mgr)
        return true;
    if (FT_Init_FreeType(&g_lib) != 0)
        return false;
    if (FTC_Manager_New(g_lib, max_faces ? max_faces : 4, max_sizes ? max_sizes : 8, max_bytes ? max_bytes : 1 << 20,
                        face_requester, nullptr, &g_mgr) != 0) {
        FT_Done_FreeType(g_lib);
        g_lib = nullptr;
        return false;
    }
    if (FTC_CMapCache_New(g_mgr, &g_cmap) != 0 || FTC_SBitCache_New(g_mgr, &g_sbit) != 0) {
        FTC_Manager_Done(g_mgr);
        FT_Done_FreeType(g_lib);
        g_mgr = nullptr;
        g_lib = nullptr;
        return false;
    }
    return true;
}

void lv_freetype_destroy(void)
{
    if (!g_mgr)
        return;
    for (auto &kv : g_impls)
        impl_free(kv.second);
    g_impls.clear();
    for (auto &kv : g_cjk_by_size)
        impl_free(kv.second);
    g_cjk_by_size.clear();
    for (auto &kv : g_symbol_by_size)
        impl_free(kv.second);
    g_symbol_by_size.clear();
    FTC_Manager_Done(g_mgr);
    FT_Done_FreeType(g_lib);
    g_mgr = nullptr;
    g_lib = nullptr;
    g_cmap = nullptr;
    g_sbit = nullptr;
    g_faces.clear();
}

bool lv_ft_font_init(lv_ft_info_t *info)
{
    if (!info)
        return false;
    info->font = nullptr;
    if (!ensure_ft())
        return false;
    if (!info->mem && (!info->name || access(info->name, R_OK) != 0))
        return false;
    face_rec *face = face_for(info->name, info->mem, info->mem_size);
    font_impl *fi = impl_create(face, info->weight, info->style);
    if (!fi)
        return false;
    auto *font = new lv_font_t{};
    font->line_height = (lv_coord_t)fi->line_height;
    font->base_line = (lv_coord_t)fi->base_line;
    font->underline_position = -1;
    font->underline_thickness = 1;
    font->dsc = fi;
    g_impls[font] = fi;
    info->font = font;
    return true;
}

void lv_ft_font_destroy(lv_font_t *font)
{
    if (!font)
        return;
    auto it = g_impls.find(font);
    if (it == g_impls.end())
        return;
    g_fonts_gen++;
    // Styles still naming this font fall back to the default instead of a freed font.
    lvi::styles_replace_font(font, LV_FONT_DEFAULT);
    for (lv_obj_t *o : lvi::all_live_objects())
        lvi::invalidate_obj(o);
    impl_free(it->second);
    g_impls.erase(it);
    delete font;
}

lv_coord_t lv_font_get_line_height(const lv_font_t *font)
{
    font = lvi::font_or_default(font);
    font_impl *fi = impl_of(font);
    return fi ? (lv_coord_t)fi->line_height : font->line_height;
}

uint16_t lv_font_get_glyph_width(const lv_font_t *font, uint32_t letter, uint32_t letter_next)
{
    const font_impl *owner = nullptr;
    const glyph *g = glyph_of(lvi::font_or_default(font), letter, &owner);
    return g ? (uint16_t)g->adv : 0;
}

uint32_t lvi::fonts_generation()
{
    return g_fonts_gen;
}

const lv_font_t *lvi::font_or_default(const lv_font_t *font)
{
    return font ? font : LV_FONT_DEFAULT;
}

// One character, U+FFFD for what is no UTF-8: an overlong form, a surrogate, a value past
// U+10FFFF, a stray continuation byte or a cut sequence. A bad sequence is passed over up to the
// first byte that cannot belong to it, so the text after it reads as it was written.
uint32_t lvi::utf8_next(const char *txt, size_t len, size_t *i)
{
    auto c = (unsigned char)txt[(*i)++];
    if (c < 0x80)
        return c;
    uint32_t cp;
    int n;
    // The second byte's range: it is there that overlong forms, surrogates and values past
    // U+10FFFF show.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        cp = c & 0x1F;
        n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        cp = c & 0x0F;
        n = 2;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        cp = c & 0x07;
        n = 3;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0xFFFD;
    }
    for (int k = 0; k < n; k++) {
        auto b = *i < len ? (unsigned char)txt[*i] : 0;
        if (*i >= len || b < lo || b > hi)
            return 0xFFFD;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        (*i)++;
    }
    return cp;
}

int lvi::text_width(const lv_font_t *font, const char *txt, size_t len, int letter_space)
{
    font = font_or_default(font);
    int w = 0;
    size_t i = 0;
    int n = 0;
    while (i < len) {
        uint32_t cp = utf8_next(txt, len, &i);
        const font_impl *owner = nullptr;
        const glyph *g = glyph_of(font, cp, &owner);
        w += g ? g->adv : 0;
        n++;
    }
    if (n > 1)
        w += letter_space * (n - 1);
    return w;
}

void lvi::text_layout(const lv_font_t *font, const char *txt, int letter_space, int max_width, bool wrap,
                      std::vector<text_line> *lines)
{
    font = font_or_default(font);
    lines->clear();
    size_t len = txt ? std::strlen(txt) : 0;
    size_t start = 0;
    while (true) {
        size_t end = start;
        while (end < len && txt[end] != '\n' && txt[end] != '\r')
            end++;
        // One paragraph [start, end): break it greedily when wrapping.
        size_t p = start;
        do {
            if (!wrap || max_width <= 0) {
                lines->push_back({std::string(txt + p, end - p), text_width(font, txt + p, end - p, letter_space)});
                p = end; // NOLINT(clang-analyzer-deadcode.DeadStores): the paragraph done
                break;
            }
            int w = 0;
            size_t i = p, last_break = std::string::npos;
            size_t cut = end;
            int n = 0;
            while (i < end) {
                size_t ci = i;
                uint32_t cp = utf8_next(txt, end, &i);
                const font_impl *owner = nullptr;
                const glyph *g = glyph_of(font, cp, &owner);
                int adv = (g ? g->adv : 0) + (n ? letter_space : 0);
                if (w + adv > max_width && n > 0) {
                    if (cp == ' ') {
                        cut = ci;
                        last_break = ci; // NOLINT(clang-analyzer-deadcode.DeadStores): as the loop keeps it
                    } else
                        cut = last_break != std::string::npos ? last_break : ci;
                    break;
                }
                w += adv;
                n++;
                if (is_break_char(cp) || is_cjk(cp))
                    last_break = i;
            }
            if (i >= end && cut == end) {
                lines->push_back({std::string(txt + p, end - p), text_width(font, txt + p, end - p, letter_space)});
                p = end; // NOLINT(clang-analyzer-deadcode.DeadStores): the paragraph done
                break;
            }
            size_t line_end = cut;
            // Trailing spaces are not drawn at the end of a wrapped line.
            while (line_end > p && txt[line_end - 1] == ' ')
                line_end--;
            lines->push_back({std::string(txt + p, line_end - p), text_width(font, txt + p, line_end - p, letter_space)});
            p = cut;
            while (p < end && txt[p] == ' ')
                p++;
        } while (p < end);
        if (end >= len)
            break;
        start = end + 1;
        if (txt[end] == '\r' && start < len && txt[start] == '\n')
            start++;
    }
    if (lines->empty())
        lines->push_back({std::string(), 0});
}

void lvi::text_size(const lv_font_t *font, const char *txt, int letter_space, int line_space, int max_width,
                    bool wrap, lv_point_t *size)
{
    std::vector<text_line> lines;
    text_layout(font, txt, letter_space, max_width, wrap, &lines);
    int w = 0;
    for (auto &l : lines)
        w = std::max(w, l.width);
    int lh = lv_font_get_line_height(font);
    size->x = (lv_coord_t)w;
    size->y = (lv_coord_t)(lines.size() * lh + (lines.size() - 1) * line_space);
}

void lvi::draw_text_line(lv_draw_ctx *ctx, const lv_font_t *font, const char *txt, size_t len, int x, int y,
                         lv_color_t color, lv_opa_t opa, int letter_space)
{
    font = font_or_default(font);
    font_impl *fi = impl_of(font);
    if (!fi || opa == 0)
        return;
    int lh = fi->line_height;
    if (y > ctx->clip.y2 || y + lh < ctx->clip.y1)
        return;
    int baseline = y + lh - fi->base_line;
    // Glyphs land on whole pixels: blended here, a glyph costs a loop instead of a Cairo mask.
    direct_target t;
    bool direct = direct_target_of(ctx->cr, &t);
    uint32_t src = premul_color(color, opa);
    if (!direct)
        set_source(ctx->cr, color, opa);
    size_t i = 0;
    while (i < len) {
        uint32_t cp = utf8_next(txt, len, &i);
        // The font's own glyph first, as glyph_of looks: the fallbacks only for what it lacks.
        const glyph *g = glyph_in(fi, cp);
        if (!g->found) {
            const font_impl *owner = nullptr;
            g = glyph_of(font, cp, &owner);
        }
        if (!g)
            continue;
        if (x > ctx->clip.x2)
            break;
        if (g->mask && x + g->left + g->w >= ctx->clip.x1) {
            if (direct)
                direct_blend_mask(t, src, g->bits, g->stride, g->w, g->h, x + g->left, baseline - g->top);
            else
                cairo_mask_surface(ctx->cr, g->mask, x + g->left, baseline - g->top);
        }
        x += g->adv + letter_space;
    }
}
