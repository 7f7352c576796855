// Shared internals of the LVGL subset; nothing outside lvgl/src includes this.
#pragma once

#include "lvgl.h"

#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

struct lv_draw_ctx;

// Per-widget data; each widget derives its own.
struct lv_widget_data {
    virtual ~lv_widget_data() = default;
};

struct _lv_obj_class_t {
    const char *name;
    const lv_obj_class_t *base;
    lv_coord_t width_def;
    lv_coord_t height_def;
    bool group_def;
    bool clickable;
    // Class handler, runs before the user callbacks of every event.
    void (*event_cb)(lv_event_t *e);
    // Draws the widget's own parts (after the base background).
    void (*draw_cb)(lv_obj_t *obj, lv_draw_ctx *ctx);
    // Content size for LV_SIZE_CONTENT, without padding.
    void (*self_size_cb)(lv_obj_t *obj, lv_point_t *size);
    // Text or source for the tree dump.
    std::string (*describe_cb)(const lv_obj_t *obj);
    // Area drawn outside the object (e.g. a rotated image).
    void (*ext_area_cb)(const lv_obj_t *obj, lv_area_t *area);
};

struct lv_style_entry {
    lv_style_t *style;
    lv_style_selector_t selector;
    bool local;
};

struct _lv_event_dsc_t {
    lv_event_cb_t cb;
    lv_event_code_t filter;
    void *user_data;
};

struct _lv_obj_t {
    const lv_obj_class_t *cls = nullptr;
    lv_obj_t *parent = nullptr;
    std::vector<lv_obj_t *> children;
    lv_area_t coords{0, 0, -1, -1};
    uint32_t flags = 0;
    lv_state_t state = 0;
    void *user_data = nullptr;
    std::vector<lv_style_entry> styles;
    std::vector<std::unique_ptr<_lv_event_dsc_t>> events;
    lv_group_t *group = nullptr;
    lv_disp_t *disp = nullptr; // screens only
    bool deleting = false;
    bool layout_inv = false;           // screens only: a layout update is due
    bool ext_valid = false;
    lv_area_t drawn_ext{0, 0, -1, -1}; // area invalidated when it moves
    int32_t lw = 0, lh = 0;            // size found by the layout pass
    lv_point_t scroll{0, 0};           // how far the content is scrolled: right and down
    lv_scrollbar_mode_t scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    lv_dir_t scroll_dir = LV_DIR_ALL;
    bool readjust_scroll = false;       // a child went: the next layout takes back unneeded scroll
    std::unique_ptr<lv_widget_data> ext;
};

struct _lv_event_t {
    lv_obj_t *target;
    lv_obj_t *current_target;
    lv_event_code_t code;
    void *user_data;
    void *param;
    _lv_event_t *prev;
    bool deleted;
    bool stop_processing;
    bool stop_bubbling;
};

struct _lv_disp_t {
    lv_disp_drv_t *driver = nullptr;
    lv_obj_t *act_scr = nullptr;
    lv_obj_t *top_layer = nullptr;
    lv_obj_t *sys_layer = nullptr;
    std::vector<lv_obj_t *> screens;
    std::vector<lv_area_t> inv_areas;
    lv_timer_t *refr_timer = nullptr;
    uint32_t last_activity = 0;
    bool rendering = false;
};

// Drawing context of one band of the screen.
struct lv_draw_ctx {
    cairo_t *cr;
    lv_area_t clip; // absolute, inclusive
    lv_opa_t opa;   // opacity of the object being drawn (its own and its parents')
};

namespace lvi {

// Opens a picture or font file for reading without blocking; -1, with a line on standard error,
// when it is not a regular file (a FIFO there would hang the interface for good).
int open_regular(const char *path);

// The image under a Cairo context where whole-pixel blits can bypass Cairo: no group, no
// scale or fractional shift, OVER, and a clip that is one whole-pixel rectangle.
struct direct_target {
    uint32_t *px;     // premultiplied ARGB32
    int stride;       // in pixels
    int ox, oy;       // device position of absolute (0, 0)
    lv_area_t clip;   // absolute, inclusive
};

// The common part of two areas; false when they do not meet.
inline bool intersect(const lv_area_t &a, const lv_area_t &b, lv_area_t *out)
{
    out->x1 = a.x1 > b.x1 ? a.x1 : b.x1;
    out->y1 = a.y1 > b.y1 ? a.y1 : b.y1;
    out->x2 = a.x2 < b.x2 ? a.x2 : b.x2;
    out->y2 = a.y2 < b.y2 ? a.y2 : b.y2;
    return out->x1 <= out->x2 && out->y1 <= out->y2;
}

// The pixels of a Cairo ARGB32 image as words. Cairo keeps its image data and rows on 4-byte
// boundaries; data that is not (or none) gives nullptr, and the caller leaves the image to Cairo.
inline uint32_t *argb_words(cairo_surface_t *s)
{
    void *p = cairo_image_surface_get_data(s);
    return reinterpret_cast<uintptr_t>(p) % alignof(uint32_t) == 0 ? static_cast<uint32_t *>(p) : nullptr;
}

// AVX2 paths for the pixel loops of a full redraw, chosen at run time; the plain loops give the
// same pixels bit for bit.
#if defined(__x86_64__) && defined(__GNUC__)
#define LV_X86_SIMD 1
#define LV_AVX2 __attribute__((target("avx2")))
// VR_LVGL_NO_SIMD=1 keeps to the plain loops, the ones the device runs, so the tests cover them.
inline bool cpu_has_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2") && !std::getenv("VR_LVGL_NO_SIMD");
    return yes;
}
// 512-bit paths of the busiest loops where the processor has them; VR_LVGL_NO_AVX512=1 keeps to
// the AVX2 ones, so the tests cover those too.
#define LV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
inline bool cpu_has_avx512()
{
    static const bool yes = cpu_has_avx2() && __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                            !std::getenv("VR_LVGL_NO_AVX512");
    return yes;
}
#endif

// False (and Cairo must draw) when the context is not that simple; true with an empty clip
// (x1 > x2) when nothing can be drawn.
bool direct_target_of(cairo_t *cr, direct_target *t);
// A solid colour through an 8-bit coverage mask at (x, y), blended as Cairo's OVER does it.
void direct_blend_mask(const direct_target &t, uint32_t premul_src, const uint8_t *mask, int stride, int w, int h,
                       int x, int y);
// A premultiplied ARGB32 image (stride in pixels) at (x, y), each pixel weighted by opa (255:
// none), blended as Cairo paints it.
void direct_blend_image(const direct_target &t, const uint32_t *src, int stride, int w, int h, int x, int y,
                        lv_opa_t opa);
// The premultiplied pixel Cairo makes of a source colour with an opacity.
uint32_t premul_color(lv_color_t c, lv_opa_t opa);

// objects
lv_obj_t *obj_create(const lv_obj_class_t *cls, lv_obj_t *parent);
void obj_created(lv_obj_t *obj); // call at the end of a widget's create: joins the default group
void invalidate_area_abs(lv_disp_t *disp, const lv_area_t *area);
void invalidate_obj(const lv_obj_t *obj); // internal: marks the area only
// The screen of obj (every screen when obj is null) lays out again at the next layout update.
void mark_layout_dirty(const lv_obj_t *obj);
// Lays out scr when it is marked; geometry getters read what the last update found.
void update_layout(lv_obj_t *scr);
bool obj_visible_on_screen(const lv_obj_t *obj);
void obj_ext_area(const lv_obj_t *obj, lv_area_t *out);
const lv_obj_class_t *obj_class(const lv_obj_t *obj);
bool class_is(const lv_obj_t *obj, const lv_obj_class_t *cls);
lv_opa_t obj_opa_recursive(const lv_obj_t *obj);
std::vector<lv_obj_t *> all_live_objects();

// scrolling
// Moves the children (every descendant when deep) by (dx, dy) with what they last drew.
void move_children_by(lv_obj_t *obj, int32_t dx, int32_t dy, bool deep);
// After a layout: a scrolled object whose content shrank scrolls back so that no space shows below it.
void scroll_readjust(lv_obj_t *obj);
// The scroll-on-focus and keypad scrolling of every object, from its base event handler.
void scroll_on_focus(lv_obj_t *obj);
void scroll_key(lv_obj_t *obj, uint32_t key);
// The scrollbars an object shows now (0, 1 or 2 of them), into bars.
int scrollbar_areas(lv_obj_t *obj, lv_area_t bars[2]);

// options of a roller or a drop-down: "\n" between them
uint16_t option_count(const char *options);
// Copies option i into buf (buf_size 0: no limit, as LVGL's getters take it).
void option_copy(const char *options, uint32_t i, char *buf, uint32_t buf_size);
std::string option_at(const char *options, uint32_t i);

// labels of other classes (list texts)
lv_obj_t *label_create(const lv_obj_class_t *cls, lv_obj_t *parent);

// styles
lv_style_value_t style_get(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop);
void styles_replace_font(const lv_font_t *old_font, const lv_font_t *new_font);
// Starts the transitions the new state's styles ask for (call before the state changes).
void style_transitions_start(lv_obj_t *obj, lv_state_t old_state, lv_state_t new_state);
void style_transitions_drop(const lv_obj_t *obj);

// events
void event_frames_mark_deleted(const lv_obj_t *obj);

// groups and input
void group_obj_deleted(lv_obj_t *obj);
void indev_obj_deleted(lv_obj_t *obj);
lv_indev_t *indev_active();
void indev_group_deleted(lv_indev_t *indev, lv_group_t *group);

// display
lv_disp_t *disp_of(const lv_obj_t *obj);
void disp_screen_deleted(lv_obj_t *scr);
void disp_register_screen(lv_obj_t *scr);
void refresh_disp(lv_disp_t *disp);

// drawing
// A part's box styles, read once: what draw_rect draws for any area.
struct rect_dsc {
    int32_t radius = 0;
    int32_t shadow_w = 0, shadow_spread = 0, shadow_ofs_x = 0, shadow_ofs_y = 0;
    lv_opa_t shadow_opa = 0;
    lv_color_t shadow_color{};
    lv_opa_t bg_opa = 0;
    lv_grad_dir_t grad_dir = LV_GRAD_DIR_NONE;
    lv_color_t bg_color{}, grad_color{};
    int32_t main_stop = 0, grad_stop = 0;
    const void *bg_img = nullptr;
    lv_opa_t bg_img_opa = 0;
    bool bg_img_tiled = false;
    int32_t border_w = 0, border_side = 0;
    lv_opa_t border_opa = 0;
    lv_color_t border_color{};
    int32_t outline_w = 0, outline_pad = 0;
    lv_opa_t outline_opa = 0;
    lv_color_t outline_color{};
    bool paints() const; // false when it draws nothing at all
};
void rect_dsc_of(const lv_obj_t *obj, lv_part_t part, lv_opa_t opa, rect_dsc *out);
void draw_rect(const rect_dsc &dsc, const lv_obj_t *obj, lv_part_t part, const lv_area_t *area, lv_draw_ctx *ctx);
void draw_rect_part(lv_obj_t *obj, lv_part_t part, const lv_area_t *area, lv_draw_ctx *ctx, lv_opa_t opa);

// What one band of a refresh draws of a layer, found once for all its slices: the visible
// objects in drawing order (parents before children) with their opacity, the area they draw in
// and the box styles of those that meet the band.
struct draw_item {
    lv_obj_t *obj = nullptr;
    lv_area_t ext{};
    lv_opa_t opa = 0;
    bool main_paints = false;
    rect_dsc main;
    uint8_t bars = 0; // scrollbars shown
    lv_area_t bar[2]{};
    rect_dsc bar_dsc;
    uint32_t end = 0; // index past the object's descendants
};
void draw_list(lv_obj_t *layer, const lv_area_t &band, std::vector<draw_item> *items);
// Draws the items inside ctx->clip; adds to drawn each area (inside the clip) something was
// drawn in.
void draw_items(const std::vector<draw_item> &items, lv_draw_ctx *ctx, std::vector<lv_area_t> *drawn);
void set_source(cairo_t *cr, lv_color_t c, lv_opa_t opa);
void rounded_rect_path(cairo_t *cr, double x, double y, double w, double h, double r);

// images
struct img_info {
    int w = 0;
    int h = 0;
    cairo_surface_t *surface = nullptr; // premultiplied ARGB32 or A8, owned by the cache
    bool alpha_only = false;
};
bool img_get(const void *src, img_info *info);
bool img_get_size(const void *src, int *w, int *h);
void img_src_ref(const void *src);
void img_src_unref(const void *src);
void img_src_stale(const void *src);
void draw_img_src(const void *src, const lv_obj_t *obj, lv_part_t part, const lv_area_t *area, lv_draw_ctx *ctx,
                  lv_opa_t opa, bool tile);
std::string img_src_describe(const void *src);

// text
struct text_line {
    std::string text;
    int width;
};
const lv_font_t *font_or_default(const lv_font_t *font);
// Changes whenever a font goes, so measures taken with it are not reused.
uint32_t fonts_generation();
int text_width(const lv_font_t *font, const char *txt, size_t len, int letter_space);
void text_layout(const lv_font_t *font, const char *txt, int letter_space, int max_width, bool wrap,
                 std::vector<text_line> *lines);
void text_size(const lv_font_t *font, const char *txt, int letter_space, int line_space, int max_width, bool wrap,
               lv_point_t *size);
void draw_text_line(lv_draw_ctx *ctx, const lv_font_t *font, const char *txt, size_t len, int x, int y,
                    lv_color_t color, lv_opa_t opa, int letter_space);
uint32_t utf8_next(const char *txt, size_t len, size_t *i);

void styles_free_local(lv_obj_t *obj);

// widget helpers
template <typename T> T *data_of(const lv_obj_t *obj, const lv_obj_class_t *cls)
{
    return obj && obj->cls == cls ? static_cast<T *>(obj->ext.get()) : nullptr;
}
inline lv_opa_t opa_mul(lv_opa_t a, int32_t b)
{
    return (lv_opa_t)((a * (b < 0 ? 0 : b > 255 ? 255 : b) + 127) / 255);
}
struct text_style {
    const lv_font_t *font;
    int letter_space;
    int line_space;
    lv_color_t color;
    lv_opa_t opa;
    lv_text_align_t align;
};
text_style text_style_of(const lv_obj_t *obj, lv_part_t part);
// " text_color=RRGGBB": the colour a widget other than a label draws its text in (the part
// given, in the object's present state), for checks of the host build's object list.
std::string text_color_describe(const lv_obj_t *obj, lv_part_t part);
std::string quoted(const char *s);
inline int line_x(const lv_area_t &content, int line_w, lv_text_align_t align)
{
    int cw = content.x2 - content.x1 + 1;
    if (align == LV_TEXT_ALIGN_CENTER)
        return content.x1 + (cw - line_w) / 2;
    if (align == LV_TEXT_ALIGN_RIGHT)
        return content.x2 + 1 - line_w;
    return content.x1;
}
// Keys as LVGL's widgets read them: the low byte of the code.
inline uint32_t key_low_byte(const lv_event_t *e)
{
    return e->param ? *static_cast<const uint8_t *>(e->param) : 0;
}

// core
void timers_deinit();
void anims_deinit();
void async_run_pending();
bool anim_exists(const lv_anim_t *a);

} // namespace lvi
