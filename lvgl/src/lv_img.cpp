// Image sources (descriptors and PNG files), their decoded cache, the image and image-button widgets.
#include "lv_host_tree.h"
#include "lv_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

namespace {

struct cache_entry {
    cairo_surface_t *surf = nullptr;
    int w = 0;
    int h = 0;
    bool alpha_only = false;
    bool decoded = false;
    int refs = 0;
};

// Keyed by descriptor address or by file path: the decoded picture lives while an object shows it.
// Never destroyed: a process that ends from a screen (exit) still shows its pictures then.
std::unordered_map<const void *, cache_entry> &g_dsc_cache = *new std::unordered_map<const void *, cache_entry>;
std::map<std::string, cache_entry> &g_file_cache = *new std::map<std::string, cache_entry>;

std::string file_path(const void *src)
{
    const char *p = static_cast<const char *>(src);
    // LVGL file names may carry a drive letter ("S:/...").
    if (std::isalpha((unsigned char)p[0]) && p[1] == ':')
        p += 2;
    return p;
}

void entry_drop_surface(cache_entry &e)
{
    if (e.surf)
        cairo_surface_destroy(e.surf);
    e.surf = nullptr;
    e.decoded = false;
}

cache_entry *entry_for(const void *src, bool create)
{
    switch (lv_img_src_get_type(src)) {
    case LV_IMG_SRC_VARIABLE: {
        auto it = g_dsc_cache.find(src);
        if (it != g_dsc_cache.end())
            return &it->second;
        return create ? &g_dsc_cache[src] : nullptr;
    }
    case LV_IMG_SRC_FILE: {
        std::string k = file_path(src);
        auto it = g_file_cache.find(k);
        if (it != g_file_cache.end())
            return &it->second;
        return create ? &g_file_cache[k] : nullptr;
    }
    default:
        return nullptr;
    }
}

void decode_dsc(const lv_img_dsc_t *dsc, cache_entry &e)
{
    int w = dsc->header.w, h = dsc->header.h;
    e.w = w;
    e.h = h;
    if (w <= 0 || h <= 0 || !dsc->data)
        return;
    uint32_t cf = dsc->header.cf;
    size_t px = (size_t)w * h;
    if (cf == LV_IMG_CF_ALPHA_8BIT) {
        if (dsc->data_size != 0 && dsc->data_size < px)
            return;
        e.surf = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
        unsigned char *d = cairo_image_surface_get_data(e.surf);
        int stride = cairo_image_surface_get_stride(e.surf);
        for (int y = 0; y < h; y++)
            std::memcpy(d + (size_t)y * stride, dsc->data + (size_t)y * w, (size_t)w);
        cairo_surface_mark_dirty(e.surf);
        e.alpha_only = true;
        return;
    }
    if (cf != LV_IMG_CF_TRUE_COLOR && cf != LV_IMG_CF_TRUE_COLOR_ALPHA && cf != LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED)
        return; // other formats are not used by this system
    // A descriptor that says how long it is must hold the whole picture.
    if (dsc->data_size != 0 && dsc->data_size < px * 4)
        return;
    e.surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    uint32_t *d = lvi::argb_words(e.surf);
    if (!d) {
        cairo_surface_destroy(e.surf);
        e.surf = nullptr;
        return;
    }
    int stride = cairo_image_surface_get_stride(e.surf) / 4;
    const uint8_t *s = dsc->data;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++, s += 4) {
            uint32_t b = s[0], g = s[1], r = s[2], a = s[3];
            if (cf == LV_IMG_CF_TRUE_COLOR)
                a = 255;
            else if (cf == LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED)
                a = (r == 0 && g == 0xff && b == 0) ? 0 : 255;
            if (a != 255) {
                r = r * a / 255;
                g = g * a / 255;
                b = b * a / 255;
            }
            d[(size_t)y * stride + x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(e.surf);
}

cairo_status_t read_fd(void *closure, unsigned char *data, unsigned int length)
{
    int fd = *static_cast<int *>(closure);
    while (length > 0) {
        ssize_t n = read(fd, data, length);
        if (n <= 0)
            return CAIRO_STATUS_READ_ERROR;
        data += n;
        length -= static_cast<unsigned int>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

void decode_file(const std::string &path, cache_entry &e)
{
    int fd = lvi::open_regular(path.c_str());
    if (fd < 0)
        return;
    cairo_surface_t *s = cairo_image_surface_create_from_png_stream(read_fd, &fd);
    close(fd);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return;
    }
    e.surf = s;
    e.w = cairo_image_surface_get_width(s);
    e.h = cairo_image_surface_get_height(s);
}

cache_entry *decoded(const void *src)
{
    cache_entry *e = entry_for(src, true);
    if (!e)
        return nullptr;
    if (!e->decoded) {
        e->decoded = true;
        if (lv_img_src_get_type(src) == LV_IMG_SRC_VARIABLE)
            decode_dsc(static_cast<const lv_img_dsc_t *>(src), *e);
        else
            decode_file(file_path(src), *e);
    }
    return e;
}

struct transform {
    uint16_t zoom = LV_IMG_ZOOM_NONE;
    int16_t angle = 0;
    lv_point_t pivot{0, 0};
    lv_coord_t ofs_x = 0;
    lv_coord_t ofs_y = 0;
};

void paint_image(const void *src, const lv_obj_t *obj, lv_part_t part, const lv_area_t *area, lv_draw_ctx *ctx,
                 lv_opa_t opa, bool tile, const transform *tf)
{
    cache_entry *e = decoded(src);
    if (!e || !e->surf || opa <= LV_OPA_MIN)
        return;
    cairo_t *cr = ctx->cr;
    lv_color_t rc = lvi::style_get(obj, part, LV_STYLE_IMG_RECOLOR).color;
    lv_opa_t ropa = (lv_opa_t)lvi::style_get(obj, part, LV_STYLE_IMG_RECOLOR_OPA).num;
    bool transformed = tf && (tf->zoom != LV_IMG_ZOOM_NONE || tf->angle != 0);
    // An image as it is, in its place: blended here rather than through a pattern.
    lvi::direct_target t;
    if (!transformed && !tile && !e->alpha_only && ropa <= LV_OPA_MIN &&
        cairo_image_surface_get_format(e->surf) == CAIRO_FORMAT_ARGB32 && lvi::direct_target_of(cr, &t)) {
        cairo_surface_flush(e->surf);
        if (const uint32_t *px = lvi::argb_words(e->surf)) {
            int ox = tf ? tf->ofs_x : 0, oy = tf ? tf->ofs_y : 0;
            lvi::direct_blend_image(t, px, cairo_image_surface_get_stride(e->surf) / 4, cairo_image_surface_get_width(e->surf),
                                    cairo_image_surface_get_height(e->surf), area->x1 + ox,
                                    area->y1 + oy, opa >= LV_OPA_MAX ? (lv_opa_t)LV_OPA_COVER : opa);
            return;
        }
    }
    cairo_save(cr);
    cairo_pattern_t *pat = cairo_pattern_create_for_surface(e->surf);
    cairo_matrix_t m;
    if (transformed) {
        // Pattern matrices map user space to image space: the inverse of placing the image.
        cairo_matrix_init_identity(&m);
        cairo_matrix_translate(&m, area->x1 + tf->pivot.x, area->y1 + tf->pivot.y);
        cairo_matrix_rotate(&m, tf->angle * M_PI / 1800.0);
        double z = tf->zoom > 0 ? tf->zoom / 256.0 : 1.0 / 256;
        cairo_matrix_scale(&m, z, z);
        cairo_matrix_translate(&m, -tf->pivot.x, -tf->pivot.y);
        cairo_matrix_invert(&m);
        cairo_pattern_set_filter(pat, CAIRO_FILTER_BILINEAR);
    } else {
        int ox = tf ? tf->ofs_x : 0, oy = tf ? tf->ofs_y : 0;
        cairo_matrix_init_translate(&m, -(area->x1 + ox), -(area->y1 + oy));
        if (tile) {
            cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
            cairo_rectangle(cr, area->x1, area->y1, area->x2 - area->x1 + 1, area->y2 - area->y1 + 1);
            cairo_clip(cr);
        }
        cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
    }
    cairo_pattern_set_matrix(pat, &m);
    if (e->alpha_only) {
        lvi::set_source(cr, rc, opa);
        cairo_mask(cr, pat);
    } else if (ropa > LV_OPA_MIN) {
        cairo_push_group(cr);
        cairo_set_source(cr, pat);
        cairo_paint(cr);
        lvi::set_source(cr, rc, ropa);
        cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
        cairo_paint(cr);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, opa / 255.0);
    } else {
        cairo_set_source(cr, pat);
        if (opa >= LV_OPA_MAX)
            cairo_paint(cr);
        else
            cairo_paint_with_alpha(cr, opa / 255.0);
    }
    cairo_pattern_destroy(pat);
    cairo_restore(cr);
}

/* ------------------------------------------------------------------ image widget */

struct img_data : lv_widget_data {
    const void *src = nullptr; // the descriptor, or path.c_str()
    std::string path;
    transform tf;
    bool pivot_set = false;
    ~img_data() override
    {
        if (src)
            lvi::img_src_unref(src);
    }
};

img_data *img_of(const lv_obj_t *obj)
{
    return obj && obj->cls == &lv_img_class ? static_cast<img_data *>(obj->ext.get()) : nullptr;
}

// A symbol source is a text drawn in the image's font and text colour.
bool is_symbol(const void *src)
{
    return src && lv_img_src_get_type(src) == LV_IMG_SRC_SYMBOL;
}

void img_self_size(lv_obj_t *obj, lv_point_t *size)
{
    img_data *d = img_of(obj);
    int w = 0, h = 0;
    if (d && is_symbol(d->src)) {
        lvi::text_style t = lvi::text_style_of(obj, LV_PART_MAIN);
        lvi::text_size(t.font, static_cast<const char *>(d->src), t.letter_space, t.line_space, 0, false, size);
        return;
    }
    if (d && d->src)
        lvi::img_get_size(d->src, &w, &h);
    size->x = (lv_coord_t)w;
    size->y = (lv_coord_t)h;
}

lv_point_t img_pivot(const img_data *d)
{
    if (d->pivot_set)
        return d->tf.pivot;
    int w = 0, h = 0;
    if (d->src)
        lvi::img_get_size(d->src, &w, &h);
    return lv_point_t{(lv_coord_t)(w / 2), (lv_coord_t)(h / 2)};
}

void img_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    img_data *d = img_of(obj);
    if (!d || !d->src)
        return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    if (is_symbol(d->src)) {
        lvi::text_style t = lvi::text_style_of(obj, LV_PART_MAIN);
        auto *txt = static_cast<const char *>(d->src);
        lvi::draw_text_line(ctx, t.font, txt, strlen(txt), content.x1, content.y1, t.color,
                            lvi::opa_mul(ctx->opa, t.opa), t.letter_space);
        return;
    }
    int iw = 0, ih = 0;
    lvi::img_get_size(d->src, &iw, &ih);
    transform tf = d->tf;
    tf.pivot = img_pivot(d);
    bool tile = iw > 0 && ih > 0 && (lv_area_get_width(&content) > iw || lv_area_get_height(&content) > ih ||
                                     tf.ofs_x != 0 || tf.ofs_y != 0);
    lv_opa_t opa = (lv_opa_t)(ctx->opa * lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_IMG_OPA).num / 255);
    if (!tile) {
        content.x2 = (lv_coord_t)(content.x1 + iw - 1);
        content.y2 = (lv_coord_t)(content.y1 + ih - 1);
    }
    paint_image(d->src, obj, LV_PART_MAIN, &content, ctx, opa, tile, &tf);
}

void img_ext_area(const lv_obj_t *obj, lv_area_t *area)
{
    img_data *d = img_of(obj);
    if (!d || !d->src || (d->tf.zoom == LV_IMG_ZOOM_NONE && d->tf.angle == 0))
        return;
    int w = 0, h = 0;
    lvi::img_get_size(d->src, &w, &h);
    lv_point_t pv = img_pivot(d);
    double a = d->tf.angle * M_PI / 1800.0, z = d->tf.zoom / 256.0;
    double xs[4] = {0, (double)w, (double)w, 0}, ys[4] = {0, 0, (double)h, (double)h};
    double minx = 1e9, miny = 1e9, maxx = -1e9, maxy = -1e9;
    for (int i = 0; i < 4; i++) {
        double dx = (xs[i] - pv.x) * z, dy = (ys[i] - pv.y) * z;
        double x = obj->coords.x1 + pv.x + dx * std::cos(a) - dy * std::sin(a);
        double y = obj->coords.y1 + pv.y + dx * std::sin(a) + dy * std::cos(a);
        minx = std::min(minx, x);
        miny = std::min(miny, y);
        maxx = std::max(maxx, x);
        maxy = std::max(maxy, y);
    }
    area->x1 = (lv_coord_t)std::min<double>(area->x1, std::floor(minx) - 1);
    area->y1 = (lv_coord_t)std::min<double>(area->y1, std::floor(miny) - 1);
    area->x2 = (lv_coord_t)std::max<double>(area->x2, std::ceil(maxx) + 1);
    area->y2 = (lv_coord_t)std::max<double>(area->y2, std::ceil(maxy) + 1);
}

std::string img_describe(const lv_obj_t *obj)
{
    img_data *d = img_of(obj);
    std::string out = d && d->src ? lvi::img_src_describe(d->src) : std::string("src=none");
    // How the picture is drawn, where not as its file holds it: a check finds its own pixels by it.
    const lv_opa_t ropa = (lv_opa_t)lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_IMG_RECOLOR_OPA).num;
    const lv_opa_t opa = (lv_opa_t)lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_IMG_OPA).num;
    char buf[64];
    if (ropa > LV_OPA_MIN) {
        snprintf(buf, sizeof(buf), " recolor=%06X@%d",
                 lv_color_to32(lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_IMG_RECOLOR).color) & 0xFFFFFFu, ropa);
        out += buf;
    }
    if (opa < LV_OPA_MAX) {
        snprintf(buf, sizeof(buf), " img_opa=%d", opa);
        out += buf;
    }
    if (d && (d->tf.zoom != LV_IMG_ZOOM_NONE || d->tf.angle != 0))
        out += " transformed";
    return out;
}

/* ------------------------------------------------------------------ image button */

struct imgbtn_data : lv_widget_data {
    const void *src[_LV_IMGBTN_STATE_NUM][3] = {};
    std::string path[_LV_IMGBTN_STATE_NUM][3];
    ~imgbtn_data() override
    {
        for (auto &row : src)
            for (const void *s : row)
                if (s)
                    lvi::img_src_unref(s);
    }
};

imgbtn_data *imgbtn_of(const lv_obj_t *obj)
{
    return obj && obj->cls == &lv_imgbtn_class ? static_cast<imgbtn_data *>(obj->ext.get()) : nullptr;
}

lv_imgbtn_state_t imgbtn_state(const lv_obj_t *obj)
{
    lv_state_t s = obj->state;
    if (s & LV_STATE_DISABLED)
        return (s & LV_STATE_CHECKED) ? LV_IMGBTN_STATE_CHECKED_DISABLED : LV_IMGBTN_STATE_DISABLED;
    if (s & LV_STATE_CHECKED)
        return (s & LV_STATE_PRESSED) ? LV_IMGBTN_STATE_CHECKED_PRESSED : LV_IMGBTN_STATE_CHECKED_RELEASED;
    return (s & LV_STATE_PRESSED) ? LV_IMGBTN_STATE_PRESSED : LV_IMGBTN_STATE_RELEASED;
}

// The sources of the current state, or the released ones when the state has none.
const void *const *imgbtn_srcs(const lv_obj_t *obj)
{
    imgbtn_data *d = imgbtn_of(obj);
    lv_imgbtn_state_t st = imgbtn_state(obj);
    if (d->src[st][0] || d->src[st][1] || d->src[st][2])
        return d->src[st];
    return d->src[LV_IMGBTN_STATE_RELEASED];
}

void imgbtn_self_size(lv_obj_t *obj, lv_point_t *size)
{
    const void *const *s = imgbtn_srcs(obj);
    int tw = 0, th = 0;
    for (int i = 0; i < 3; i++) {
        int w = 0, h = 0;
        if (s[i] && lvi::img_get_size(s[i], &w, &h)) {
            tw += w;
            th = std::max(th, h);
        }
    }
    size->x = (lv_coord_t)tw;
    size->y = (lv_coord_t)th;
}

void imgbtn_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    const void *const *s = imgbtn_srcs(obj);
    lv_opa_t opa = (lv_opa_t)(ctx->opa * lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_IMG_OPA).num / 255);
    lv_area_t a = obj->coords;
    int lw = 0, lh = 0, rw = 0, rh = 0, mw = 0, mh = 0;
    if (s[0] && lvi::img_get_size(s[0], &lw, &lh)) {
        lv_area_t la{a.x1, a.y1, (lv_coord_t)(a.x1 + lw - 1), (lv_coord_t)(a.y1 + lh - 1)};
        paint_image(s[0], obj, LV_PART_MAIN, &la, ctx, opa, false, nullptr);
    }
    if (s[2] && lvi::img_get_size(s[2], &rw, &rh)) {
        lv_area_t ra{(lv_coord_t)(a.x2 - rw + 1), a.y1, a.x2, (lv_coord_t)(a.y1 + rh - 1)};
        paint_image(s[2], obj, LV_PART_MAIN, &ra, ctx, opa, false, nullptr);
    }
    if (s[1] && lvi::img_get_size(s[1], &mw, &mh)) {
        lv_area_t ma{(lv_coord_t)(a.x1 + lw), a.y1, (lv_coord_t)(a.x2 - rw), (lv_coord_t)(a.y1 + mh - 1)};
        // Tiled across the middle and clipped to it: a picture wider than the button stays
        // inside it, where its redraws reach.
        if (ma.x2 >= ma.x1)
            paint_image(s[1], obj, LV_PART_MAIN, &ma, ctx, opa, true, nullptr);
    }
}

std::string imgbtn_describe(const lv_obj_t *obj)
{
    const void *const *s = imgbtn_srcs(obj);
    return s[1] ? lvi::img_src_describe(s[1]) : (s[0] ? lvi::img_src_describe(s[0]) : std::string("src=none"));
}

const void *keep_src(const void *src, std::string *store)
{
    if (!src)
        return nullptr;
    if (lv_img_src_get_type(src) == LV_IMG_SRC_FILE || lv_img_src_get_type(src) == LV_IMG_SRC_SYMBOL) {
        *store = static_cast<const char *>(src);
        return store->c_str();
    }
    return src;
}

} // namespace

const lv_obj_class_t lv_img_class = {
    "img", &lv_obj_class, LV_SIZE_CONTENT, LV_SIZE_CONTENT, false, false, nullptr, img_draw, img_self_size,
    img_describe, img_ext_area,
};

const lv_obj_class_t lv_imgbtn_class = {
    "imgbtn", &lv_obj_class, LV_SIZE_CONTENT, LV_SIZE_CONTENT, false, true, nullptr, imgbtn_draw, imgbtn_self_size,
    imgbtn_describe, nullptr,
};

/* ------------------------------------------------------------------ cache API */

lv_img_src_t lv_img_src_get_type(const void *src)
{
    if (!src)
        return LV_IMG_SRC_UNKNOWN;
    auto b = *static_cast<const uint8_t *>(src);
    if (b >= 0x20 && b <= 0x7F)
        return LV_IMG_SRC_FILE;
    if (b >= 0x80)
        return LV_IMG_SRC_SYMBOL;
    return LV_IMG_SRC_VARIABLE;
}

void lv_img_cache_invalidate_src(const void *src)
{
    if (!src) {
        for (auto &kv : g_dsc_cache)
            entry_drop_surface(kv.second);
        for (auto &kv : g_file_cache)
            entry_drop_surface(kv.second);
        return;
    }
    lvi::img_src_stale(src);
}

bool lvi::img_get(const void *src, img_info *info)
{
    cache_entry *e = decoded(src);
    if (!e || !e->surf)
        return false;
    info->w = e->w;
    info->h = e->h;
    info->surface = e->surf;
    info->alpha_only = e->alpha_only;
    return true;
}

bool lvi::img_get_size(const void *src, int *w, int *h)
{
    if (lv_img_src_get_type(src) == LV_IMG_SRC_VARIABLE) {
        auto *d = static_cast<const lv_img_dsc_t *>(src);
        *w = d->header.w;
        *h = d->header.h;
        return true;
    }
    cache_entry *e = decoded(src);
    if (!e || !e->surf)
        return false;
    *w = e->w;
    *h = e->h;
    return true;
}

void lvi::img_src_ref(const void *src)
{
    if (cache_entry *e = entry_for(src, true))
        e->refs++;
}

void lvi::img_src_unref(const void *src)
{
    cache_entry *e = entry_for(src, false);
    if (!e || --e->refs > 0)
        return;
    entry_drop_surface(*e);
    if (lv_img_src_get_type(src) == LV_IMG_SRC_VARIABLE)
        g_dsc_cache.erase(src);
    else
        g_file_cache.erase(file_path(src));
}

void lvi::img_src_stale(const void *src)
{
    if (lv_img_src_get_type(src) != LV_IMG_SRC_VARIABLE)
        return; // files are read again only when a new path is set
    if (cache_entry *e = entry_for(src, false))
        entry_drop_surface(*e);
}

void lvi::draw_img_src(const void *src, const lv_obj_t *obj, lv_part_t part, const lv_area_t *area,
                       lv_draw_ctx *ctx, lv_opa_t opa, bool tile)
{
    paint_image(src, obj, part, area, ctx, opa, tile, nullptr);
}

std::string lvi::img_src_describe(const void *src)
{
    switch (lv_img_src_get_type(src)) {
    case LV_IMG_SRC_FILE:
        return "src=\"" + std::string(static_cast<const char *>(src)) + "\"";
    case LV_IMG_SRC_VARIABLE: {
        auto *d = static_cast<const lv_img_dsc_t *>(src);
        std::string name = lv_host_tree_src_name(src);
        if (!name.empty())
            return "src=\"" + name + "\"";
        char buf[64];
        snprintf(buf, sizeof(buf), "src=dsc:%ux%u/cf%u", (unsigned)d->header.w, (unsigned)d->header.h,
                 (unsigned)d->header.cf);
        return buf;
    }
    case LV_IMG_SRC_SYMBOL:
        return "src=symbol";
    default:
        return "src=none";
    }
}

/* ------------------------------------------------------------------ image API */

lv_obj_t *lv_img_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_img_class, parent);
    o->ext = std::make_unique<img_data>();
    lv_obj_add_flag(o, LV_OBJ_FLAG_ADV_HITTEST);
    lvi::obj_created(o);
    return o;
}

void lv_img_set_src(lv_obj_t *obj, const void *src)
{
    img_data *d = img_of(obj);
    if (!d)
        return;
    lvi::invalidate_obj(obj);
    const void *old = d->src;
    std::string old_path = d->path;
    d->src = keep_src(src, &d->path);
    if (d->src) {
        lvi::img_src_ref(d->src);
        // Setting the same descriptor again is how a changed picture is shown.
        lvi::img_src_stale(d->src);
    }
    if (old) {
        const void *old_key = lv_img_src_get_type(old) == LV_IMG_SRC_VARIABLE ? old : old_path.c_str();
        lvi::img_src_unref(old_key);
    }
    lvi::mark_layout_dirty(obj);
}

const void *lv_img_get_src(lv_obj_t *obj)
{
    img_data *d = img_of(obj);
    return d ? d->src : nullptr;
}

void lv_img_set_offset_x(lv_obj_t *obj, lv_coord_t x)
{
    if (img_data *d = img_of(obj)) {
        d->tf.ofs_x = x;
        lvi::invalidate_obj(obj);
    }
}

void lv_img_set_offset_y(lv_obj_t *obj, lv_coord_t y)
{
    if (img_data *d = img_of(obj)) {
        d->tf.ofs_y = y;
        lvi::invalidate_obj(obj);
    }
}

void lv_img_set_angle(lv_obj_t *obj, int16_t angle)
{
    img_data *d = img_of(obj);
    if (!d)
        return;
    angle = (int16_t)(angle % 3600);
    if (angle < 0)
        angle = (int16_t)(angle + 3600);
    lvi::invalidate_obj(obj);
    d->tf.angle = angle;
    lvi::mark_layout_dirty(obj);
}

void lv_img_set_pivot(lv_obj_t *obj, lv_coord_t x, lv_coord_t y)
{
    img_data *d = img_of(obj);
    if (!d)
        return;
    lvi::invalidate_obj(obj);
    d->tf.pivot = lv_point_t{x, y};
    d->pivot_set = true;
    lvi::mark_layout_dirty(obj);
}

void lv_img_set_zoom(lv_obj_t *obj, uint16_t zoom)
{
    img_data *d = img_of(obj);
    if (!d)
        return;
    lvi::invalidate_obj(obj);
    d->tf.zoom = zoom == 0 ? 1 : zoom;
    lvi::mark_layout_dirty(obj);
}

void lv_img_set_antialias(lv_obj_t *obj, bool antialias)
{
}

uint16_t lv_img_get_angle(lv_obj_t *obj)
{
    img_data *d = img_of(obj);
    return d ? (uint16_t)d->tf.angle : 0;
}

uint16_t lv_img_get_zoom(lv_obj_t *obj)
{
    img_data *d = img_of(obj);
    return d ? d->tf.zoom : LV_IMG_ZOOM_NONE;
}

void lv_img_get_pivot(lv_obj_t *obj, lv_point_t *pivot)
{
    img_data *d = img_of(obj);
    if (d && pivot)
        *pivot = img_pivot(d);
}

/* ------------------------------------------------------------------ image button API */

lv_obj_t *lv_imgbtn_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_imgbtn_class, parent);
    o->ext = std::make_unique<imgbtn_data>();
    lvi::obj_created(o);
    return o;
}

void lv_imgbtn_set_src(lv_obj_t *obj, lv_imgbtn_state_t state, const void *src_left, const void *src_mid,
                       const void *src_right)
{
    imgbtn_data *d = imgbtn_of(obj);
    if (!d || state < 0 || state >= _LV_IMGBTN_STATE_NUM)
        return;
    const void *srcs[3] = {src_left, src_mid, src_right};
    for (int i = 0; i < 3; i++) {
        const void *old = d->src[state][i];
        std::string old_path = d->path[state][i];
        d->src[state][i] = keep_src(srcs[i], &d->path[state][i]);
        if (d->src[state][i]) {
            lvi::img_src_ref(d->src[state][i]);
            lvi::img_src_stale(d->src[state][i]);
        }
        if (old)
            lvi::img_src_unref(lv_img_src_get_type(old) == LV_IMG_SRC_VARIABLE ? old : old_path.c_str());
    }
    lvi::invalidate_obj(obj);
    lvi::mark_layout_dirty(obj);
}

void lv_imgbtn_set_state(lv_obj_t *obj, lv_imgbtn_state_t state)
{
    if (!imgbtn_of(obj))
        return;
    lv_state_t s = 0;
    switch (state) {
    case LV_IMGBTN_STATE_PRESSED: s = LV_STATE_PRESSED; break;
    case LV_IMGBTN_STATE_DISABLED: s = LV_STATE_DISABLED; break;
    case LV_IMGBTN_STATE_CHECKED_RELEASED: s = LV_STATE_CHECKED; break;
    case LV_IMGBTN_STATE_CHECKED_PRESSED: s = LV_STATE_CHECKED | LV_STATE_PRESSED; break;
    case LV_IMGBTN_STATE_CHECKED_DISABLED: s = LV_STATE_CHECKED | LV_STATE_DISABLED; break;
    default: break;
    }
    lv_obj_clear_state(obj, (lv_state_t)((LV_STATE_PRESSED | LV_STATE_DISABLED | LV_STATE_CHECKED) & ~s));
    lv_obj_add_state(obj, s);
}

const void *lv_imgbtn_get_src_middle(lv_obj_t *obj, lv_imgbtn_state_t state)
{
    imgbtn_data *d = imgbtn_of(obj);
    if (!d || state < 0 || state >= _LV_IMGBTN_STATE_NUM)
        return nullptr;
    return d->src[state][1];
}

int lvi::open_regular(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "lvgl: refused %s: it is not a regular file\n", path);
        close(fd);
        return -1;
    }
    return fd;
}
