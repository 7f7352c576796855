// Roller: one of "\n"-separated options, the selected one in the band in the middle.
#include "lv_internal.h"

#include <algorithm>
#include <cstring>

namespace {

using lvi::data_of;

// An infinite roller repeats its options this many times and keeps the selection on the middle copy.
constexpr uint16_t kInfPages = LV_ROLLER_INF_PAGES;

struct roller_data : lv_widget_data {
    std::string options;
    lv_roller_mode_t mode = LV_ROLLER_MODE_NORMAL;
    uint16_t cnt = 0;     // every option, the copies of an infinite roller included
    uint16_t sel = 0;     // index into all of them
    uint16_t sel_ori = 0; // the selection a keypad's ENTER last confirmed
    int32_t slide = 0;    // how far the options still lie from where the selection puts them
};

roller_data *roller_of(const lv_obj_t *obj)
{
    return data_of<roller_data>(obj, &lv_roller_class);
}

uint16_t real_count(const roller_data *d)
{
    return d->mode == LV_ROLLER_MODE_INFINITE ? (uint16_t)(d->cnt / kInfPages) : d->cnt;
}

int32_t row_height(const lv_obj_t *obj)
{
    lvi::text_style t = lvi::text_style_of(obj, LV_PART_MAIN);
    return lv_font_get_line_height(t.font) + t.line_space;
}

// Where the options' top lies when the selected option is in the middle.
int32_t text_y_for(const lv_obj_t *obj, const roller_data *d)
{
    lvi::text_style t = lvi::text_style_of(obj, LV_PART_MAIN);
    int32_t font_h = lv_font_get_line_height(t.font);
    int32_t h = lv_obj_get_content_height(obj);
    return h / 2 - font_h / 2 - (int32_t)d->sel * (font_h + t.line_space);
}

// Moves an infinite roller's selection back onto the middle copy, where it can turn either way.
void inf_normalize(lv_obj_t *obj, roller_data *d)
{
    uint16_t real = real_count(d);
    if (d->mode != LV_ROLLER_MODE_INFINITE || real == 0)
        return;
    d->sel = (uint16_t)(d->sel % real + (kInfPages / 2) * real);
    d->sel_ori = (uint16_t)(d->sel_ori % real + (kInfPages / 2) * real);
    lvi::invalidate_obj(obj);
}

void slide_exec(void *var, int32_t v)
{
    auto *obj = static_cast<lv_obj_t *>(var);
    if (roller_data *d = roller_of(obj)) {
        d->slide = v;
        lvi::invalidate_obj(obj);
    }
}

void slide_ready(lv_anim_t *a)
{
    auto *obj = static_cast<lv_obj_t *>(a->var);
    if (roller_data *d = roller_of(obj))
        inf_normalize(obj, d);
}

// Selects option sel; the options slide there for the style's anim_time when asked.
void select(lv_obj_t *obj, roller_data *d, uint16_t sel, lv_anim_enable_t anim)
{
    int32_t rh = row_height(obj);
    // Where the options are drawn now, against where the new selection rests them.
    int32_t from = d->slide + ((int32_t)sel - d->sel) * rh;
    d->sel = sel;
    lvi::invalidate_obj(obj);
    uint32_t time = (uint32_t)lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_ANIM_TIME).num;
    if (anim == LV_ANIM_OFF || time == 0 || from == 0) {
        lv_anim_del(obj, slide_exec);
        d->slide = 0;
        inf_normalize(obj, d);
        return;
    }
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, slide_exec);
    lv_anim_set_values(&a, from, 0);
    lv_anim_set_time(&a, time);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_set_ready_cb(&a, slide_ready);
    lv_anim_start(&a);
}

lv_area_t band_of(const lv_obj_t *obj)
{
    int32_t rh = row_height(obj);
    lv_area_t b = obj->coords;
    b.y1 = (lv_coord_t)(obj->coords.y1 + (lv_area_get_height(&obj->coords) - rh) / 2);
    b.y2 = (lv_coord_t)(b.y1 + rh - 1);
    return b;
}

// Draws the option lines that fall in clip with the text style of part.
void draw_options(lv_obj_t *obj, const roller_data *d, lv_part_t part, const lv_area_t &clip, lv_draw_ctx *ctx)
{
    lv_area_t vis;
    if (!lvi::intersect(clip, ctx->clip, &vis))
        return;
    lvi::text_style t = lvi::text_style_of(obj, part);
    lvi::text_style main = lvi::text_style_of(obj, LV_PART_MAIN);
    lv_opa_t opa = lvi::opa_mul(ctx->opa, t.opa);
    if (opa <= LV_OPA_MIN)
        return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    int32_t rh = lv_font_get_line_height(main.font) + main.line_space;
    if (rh <= 0)
        return;
    cairo_save(ctx->cr);
    cairo_rectangle(ctx->cr, vis.x1, vis.y1, lv_area_get_width(&vis), lv_area_get_height(&vis));
    cairo_clip(ctx->cr);
    int32_t top = content.y1 + text_y_for(obj, d) + d->slide;
    // Only the rows that can reach the visible area: an infinite roller has hundreds.
    int32_t first = std::max<int32_t>(0, (vis.y1 - top) / rh - 1);
    int32_t last = std::min<int32_t>(d->cnt - 1, (vis.y2 - top) / rh + 1);
    const char *p = d->options.c_str();
    for (int32_t i = 0; i < first && *p; i++) {
        const char *nl = strchr(p, '\n');
        p = nl ? nl + 1 : p + strlen(p);
    }
    for (int32_t i = first; i <= last; i++) {
        const char *nl = strchr(p, '\n');
        size_t len = nl ? (size_t)(nl - p) : strlen(p);
        int w = lvi::text_width(t.font, p, len, t.letter_space);
        // A different font in the band stays centred on the row.
        int y = top + i * rh + (lv_font_get_line_height(main.font) - lv_font_get_line_height(t.font)) / 2;
        lvi::draw_text_line(ctx, t.font, p, len, lvi::line_x(content, w, main.align), y, t.color, opa,
                            t.letter_space);
        if (!nl)
            break;
        p = nl + 1;
    }
    cairo_restore(ctx->cr);
}

void roller_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    roller_data *d = roller_of(obj);
    lv_area_t band = band_of(obj);
    lvi::draw_rect_part(obj, LV_PART_SELECTED, &band, ctx, ctx->opa);
    // The rows outside the band in the main text style, the row in it in the selected one.
    lv_area_t above = obj->coords, below = obj->coords;
    above.y2 = (lv_coord_t)(band.y1 - 1);
    below.y1 = (lv_coord_t)(band.y2 + 1);
    draw_options(obj, d, LV_PART_MAIN, above, ctx);
    draw_options(obj, d, LV_PART_MAIN, below, ctx);
    draw_options(obj, d, LV_PART_SELECTED, band, ctx);
}

void roller_self_size(lv_obj_t *obj, lv_point_t *size)
{
    roller_data *d = roller_of(obj);
    lvi::text_style t = lvi::text_style_of(obj, LV_PART_MAIN);
    lv_point_t ts;
    lvi::text_size(t.font, d->options.c_str(), t.letter_space, t.line_space, 0, false, &ts);
    size->x = ts.x;
    size->y = (lv_coord_t)row_height(obj);
}

void roller_event(lv_event_t *e)
{
    lv_obj_t *obj = lv_event_get_current_target(e);
    if (obj != lv_event_get_target(e))
        return;
    roller_data *d = roller_of(obj);
    switch (lv_event_get_code(e)) {
    case LV_EVENT_KEY: {
        // Arrows move the selection; only ENTER confirms it (VALUE_CHANGED on release).
        uint32_t c = lvi::key_low_byte(e);
        uint16_t ori = d->sel_ori;
        if ((c == LV_KEY_DOWN || c == LV_KEY_RIGHT) && d->sel + 1 < d->cnt)
            lv_roller_set_selected(obj, (uint16_t)(d->sel + 1), LV_ANIM_ON);
        else if ((c == LV_KEY_UP || c == LV_KEY_LEFT) && d->sel > 0)
            lv_roller_set_selected(obj, (uint16_t)(d->sel - 1), LV_ANIM_ON);
        d->sel_ori = ori;
        break;
    }
    case LV_EVENT_FOCUSED:
        d->sel_ori = d->sel;
        break;
    case LV_EVENT_DEFOCUSED:
        // Leaving without ENTER takes the arrows' selection back.
        if (d->sel != d->sel_ori)
            select(obj, d, d->sel_ori, LV_ANIM_ON);
        break;
    case LV_EVENT_RELEASED: {
        d->sel_ori = d->sel;
        // As LVGL, the parameter counts the copies of an infinite roller too; get_selected does not.
        uint32_t id = d->sel;
        lv_event_send(obj, LV_EVENT_VALUE_CHANGED, &id);
        break;
    }
    default:
        break;
    }
}

std::string roller_describe(const lv_obj_t *obj)
{
    roller_data *d = roller_of(obj);
    char buf[32];
    snprintf(buf, sizeof(buf), " index=%u options=%u", (unsigned)lv_roller_get_selected(obj),
             (unsigned)real_count(d));
    return "selected=" + lvi::quoted(lvi::option_at(d->options.c_str(), d->sel).c_str()) + buf +
           lvi::text_color_describe(obj, LV_PART_MAIN);
}

} // namespace

const lv_obj_class_t lv_roller_class = {
    "roller", &lv_obj_class, LV_SIZE_CONTENT, LV_DPI_DEF, true, true, roller_event, roller_draw,
    roller_self_size, roller_describe, nullptr,
};

uint16_t lvi::option_count(const char *options)
{
    if (!options)
        return 0;
    uint16_t n = 1;
    for (const char *p = options; *p; p++)
        n += *p == '\n';
    return n;
}

void lvi::option_copy(const char *options, uint32_t i, char *buf, uint32_t buf_size)
{
    if (!buf)
        return;
    std::string opt = option_at(options, i);
    size_t n = opt.size();
    if (buf_size && n >= buf_size)
        n = buf_size - 1; // cut to what the caller's buffer holds
    memcpy(buf, opt.data(), n);
    buf[n] = '\0';
}

std::string lvi::option_at(const char *options, uint32_t i)
{
    if (!options)
        return std::string();
    const char *p = options;
    for (uint32_t k = 0; k < i && *p; k++) {
        const char *nl = strchr(p, '\n');
        p = nl ? nl + 1 : p + strlen(p);
    }
    const char *nl = strchr(p, '\n');
    return std::string(p, nl ? (size_t)(nl - p) : strlen(p));
}

lv_obj_t *lv_roller_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_roller_class, parent);
    o->ext = std::make_unique<roller_data>();
    lv_obj_clear_flag(o, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_CHAIN_VER);
    lv_roller_set_options(o, "Option 1\nOption 2\nOption 3\nOption 4\nOption 5", LV_ROLLER_MODE_NORMAL);
    lvi::obj_created(o);
    return o;
}

void lv_roller_set_options(lv_obj_t *obj, const char *options, lv_roller_mode_t mode)
{
    roller_data *d = roller_of(obj);
    if (!d || !options)
        return;
    std::string opts = options; // options may point into the roller's own text
    uint16_t n = lvi::option_count(opts.c_str());
    d->mode = mode;
    uint16_t sel = 0;
    if (mode == LV_ROLLER_MODE_INFINITE) {
        std::string all;
        for (uint16_t page = 0; page < kInfPages; page++)
            all += (page ? "\n" : "") + opts;
        d->options.swap(all);
        d->cnt = (uint16_t)(n * kInfPages);
        sel = (uint16_t)((kInfPages / 2) * n);
    } else {
        d->options.swap(opts);
        d->cnt = n;
    }
    d->sel = d->sel_ori = sel;
    d->slide = 0;
    lv_anim_del(obj, slide_exec);
    lvi::mark_layout_dirty(obj);
    lvi::invalidate_obj(obj);
}

void lv_roller_set_selected(lv_obj_t *obj, uint16_t sel_opt, lv_anim_enable_t anim)
{
    roller_data *d = roller_of(obj);
    if (!d || d->cnt == 0)
        return;
    int32_t target = sel_opt;
    uint16_t real = real_count(d);
    if (d->mode == LV_ROLLER_MODE_INFINITE && real > 0 && sel_opt < real) {
        // An index of the real options lands on the present copy, the short way round.
        int32_t page = d->sel / real;
        int32_t act = d->sel - page * real;
        if (LV_ABS(act - target) > real / 2)
            target += act > target ? real : -real;
        target += real * page;
    }
    target = std::clamp<int32_t>(target, 0, d->cnt - 1);
    d->sel_ori = (uint16_t)target;
    select(obj, d, (uint16_t)target, anim);
}

void lv_roller_set_visible_row_count(lv_obj_t *obj, uint8_t row_cnt)
{
    if (!roller_of(obj))
        return;
    int32_t bw = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_BORDER_WIDTH).num;
    lv_obj_set_height(obj, (lv_coord_t)(row_height(obj) * row_cnt + 2 * bw));
}

uint16_t lv_roller_get_selected(const lv_obj_t *obj)
{
    roller_data *d = roller_of(obj);
    if (!d)
        return 0;
    uint16_t real = real_count(d);
    return d->mode == LV_ROLLER_MODE_INFINITE && real ? (uint16_t)(d->sel % real) : d->sel;
}

void lv_roller_get_selected_str(const lv_obj_t *obj, char *buf, uint32_t buf_size)
{
    roller_data *d = roller_of(obj);
    if (!d) {
        if (buf && buf_size)
            buf[0] = '\0';
        return;
    }
    lvi::option_copy(d->options.c_str(), d->sel, buf, buf_size);
}

const char *lv_roller_get_options(const lv_obj_t *obj)
{
    roller_data *d = roller_of(obj);
    return d ? d->options.c_str() : "";
}

uint16_t lv_roller_get_option_cnt(const lv_obj_t *obj)
{
    roller_data *d = roller_of(obj);
    return d ? real_count(d) : 0;
}
