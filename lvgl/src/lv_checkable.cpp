// Switch, checkbox and slider: the value widgets a keypad changes in place.
#include "lv_internal.h"

#include <algorithm>
#include <cstring>

namespace {

using lvi::data_of;

// Draws part of obj in the given state without touching the object's own state.
void draw_part_as(lv_obj_t *obj, lv_part_t part, const lv_area_t &a, lv_draw_ctx *ctx)
{
    lvi::draw_rect_part(obj, part, &a, ctx, ctx->opa);
}

/* ------------------------------------------------------------------ switch */

void switch_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    const lv_area_t &c = obj->coords;
    int h = lv_area_get_height(&c);
    bool on = obj->state & LV_STATE_CHECKED;
    if (on)
        draw_part_as(obj, LV_PART_INDICATOR, c, ctx);
    lv_area_t knob = c;
    if (on)
        knob.x1 = (lv_coord_t)(c.x2 - h + 1);
    else
        knob.x2 = (lv_coord_t)(c.x1 + h - 1);
    draw_part_as(obj, LV_PART_KNOB, knob, ctx);
}

std::string checked_describe(const lv_obj_t *obj)
{
    return (obj->state & LV_STATE_CHECKED) ? "checked" : "unchecked";
}

/* ------------------------------------------------------------------ checkbox */

struct checkbox_data : lv_widget_data {
    std::string text = "Check box";
    const char *static_text = nullptr;
    const char *get() const { return static_text ? static_text : text.c_str(); }
};

checkbox_data *checkbox_of(const lv_obj_t *obj)
{
    return data_of<checkbox_data>(obj, &lv_checkbox_class);
}

int checkbox_box_size(const lv_obj_t *obj)
{
    return lv_font_get_line_height(lvi::text_style_of(obj, LV_PART_MAIN).font);
}

void checkbox_self_size(lv_obj_t *obj, lv_point_t *size)
{
    lvi::text_style t = lvi::text_style_of(obj, LV_PART_MAIN);
    lv_point_t ts;
    lvi::text_size(t.font, checkbox_of(obj)->get(), t.letter_space, t.line_space, 0, false, &ts);
    int box = checkbox_box_size(obj);
    int gap = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_PAD_COLUMN).num;
    size->x = (lv_coord_t)(box + gap + ts.x);
    size->y = (lv_coord_t)std::max<int>(box, ts.y);
}

void checkbox_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    int box = checkbox_box_size(obj);
    lv_area_t b{content.x1, content.y1, (lv_coord_t)(content.x1 + box - 1), (lv_coord_t)(content.y1 + box - 1)};
    draw_part_as(obj, LV_PART_INDICATOR, b, ctx);
    lvi::text_style ti = lvi::text_style_of(obj, LV_PART_INDICATOR);
    if (obj->state & LV_STATE_CHECKED) {
        // The tick: the OK symbol in the box, in the indicator's text colour.
        const char *tick = LV_SYMBOL_OK;
        int tw = lvi::text_width(ti.font, tick, strlen(tick), 0);
        lvi::draw_text_line(ctx, ti.font, tick, strlen(tick), b.x1 + (box - tw) / 2, b.y1, ti.color,
                            lvi::opa_mul(ctx->opa, ti.opa), 0);
    }
    lvi::text_style t = lvi::text_style_of(obj, LV_PART_MAIN);
    int gap = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_PAD_COLUMN).num;
    const char *txt = checkbox_of(obj)->get();
    std::vector<lvi::text_line> lines;
    lvi::text_layout(t.font, txt, t.letter_space, 0, false, &lines);
    int y = content.y1;
    for (auto &l : lines) {
        lvi::draw_text_line(ctx, t.font, l.text.c_str(), l.text.size(), b.x2 + 1 + gap, y, t.color,
                            lvi::opa_mul(ctx->opa, t.opa), t.letter_space);
        y += lv_font_get_line_height(t.font) + t.line_space;
    }
}

std::string checkbox_describe(const lv_obj_t *obj)
{
    return "text=" + lvi::quoted(checkbox_of(obj)->get()) + " " + checked_describe(obj) +
           lvi::text_color_describe(obj, LV_PART_MAIN);
}

void checkbox_changed(lv_obj_t *obj)
{
    lvi::invalidate_obj(obj);
    lvi::mark_layout_dirty(obj);
}

/* ------------------------------------------------------------------ slider */

struct slider_data : lv_widget_data {
    int32_t min = 0;
    int32_t max = 100;
    int32_t value = 0;
};

slider_data *slider_of(const lv_obj_t *obj)
{
    return data_of<slider_data>(obj, &lv_slider_class);
}

void slider_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    slider_data *d = slider_of(obj);
    lv_area_t a;
    lv_obj_get_content_coords(obj, &a);
    int64_t range = (int64_t)d->max - d->min;
    if (range <= 0 || a.x2 < a.x1 || a.y2 < a.y1)
        return;
    bool hor = lv_area_get_width(&obj->coords) >= lv_area_get_height(&obj->coords);
    int64_t len = hor ? lv_area_get_width(&a) : lv_area_get_height(&a);
    int64_t p = (d->value - d->min) * len / range;
    lv_area_t ind = a;
    if (hor)
        ind.x2 = (lv_coord_t)(a.x1 + p - 1);
    else
        ind.y1 = (lv_coord_t)(a.y2 - p + 1);
    if (p > 0)
        draw_part_as(obj, LV_PART_INDICATOR, ind, ctx);
    // The knob is as thick as the slider, centred on the end of the indicator.
    int thick = hor ? lv_area_get_height(&obj->coords) : lv_area_get_width(&obj->coords);
    lv_area_t knob = obj->coords;
    if (hor) {
        knob.x1 = (lv_coord_t)(a.x1 + p - thick / 2);
        knob.x2 = (lv_coord_t)(knob.x1 + thick - 1);
    } else {
        knob.y1 = (lv_coord_t)(a.y2 - p - thick / 2);
        knob.y2 = (lv_coord_t)(knob.y1 + thick - 1);
    }
    draw_part_as(obj, LV_PART_KNOB, knob, ctx);
}

void slider_ext_area(const lv_obj_t *obj, lv_area_t *area)
{
    // The knob reaches half its size past both ends.
    int thick = std::min(lv_area_get_height(&obj->coords), lv_area_get_width(&obj->coords));
    area->x1 = (lv_coord_t)(area->x1 - thick / 2 - 1);
    area->x2 = (lv_coord_t)(area->x2 + thick / 2 + 1);
    area->y1 = (lv_coord_t)(area->y1 - thick / 2 - 1);
    area->y2 = (lv_coord_t)(area->y2 + thick / 2 + 1);
}

void slider_event(lv_event_t *e)
{
    lv_obj_t *obj = lv_event_get_current_target(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || obj != lv_event_get_target(e))
        return;
    uint32_t c = lvi::key_low_byte(e);
    int step = (c == LV_KEY_RIGHT || c == LV_KEY_UP) ? 1 : (c == LV_KEY_LEFT || c == LV_KEY_DOWN) ? -1 : 0;
    if (step == 0)
        return;
    lv_slider_set_value(obj, lv_slider_get_value(obj) + step, LV_ANIM_ON);
    lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

std::string slider_describe(const lv_obj_t *obj)
{
    slider_data *d = slider_of(obj);
    char buf[80];
    snprintf(buf, sizeof(buf), "value=%d range=%d..%d", (int)d->value, (int)d->min, (int)d->max);
    return buf;
}

} // namespace

const lv_obj_class_t lv_switch_class = {
    "switch", &lv_obj_class, (LV_DPI_DEF * 4) / 10, (LV_DPI_DEF * 4) / 17, true, true, nullptr, switch_draw,
    nullptr, checked_describe, nullptr,
};
const lv_obj_class_t lv_checkbox_class = {
    "checkbox", &lv_obj_class, LV_SIZE_CONTENT, LV_SIZE_CONTENT, true, true, nullptr, checkbox_draw,
    checkbox_self_size, checkbox_describe, nullptr,
};
const lv_obj_class_t lv_slider_class = {
    "slider", &lv_obj_class, LV_DPI_DEF * 2, LV_DPI_DEF / 10, true, true, slider_event, slider_draw, nullptr,
    slider_describe, slider_ext_area,
};

lv_obj_t *lv_switch_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_switch_class, parent);
    lv_obj_clear_flag(o, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(o, LV_OBJ_FLAG_CHECKABLE | LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lvi::obj_created(o);
    return o;
}

lv_obj_t *lv_checkbox_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_checkbox_class, parent);
    o->ext = std::make_unique<checkbox_data>();
    lv_obj_clear_flag(o, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(o, LV_OBJ_FLAG_CHECKABLE | LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lvi::obj_created(o);
    return o;
}

void lv_checkbox_set_text(lv_obj_t *obj, const char *txt)
{
    checkbox_data *d = checkbox_of(obj);
    if (!d)
        return;
    std::string copy = txt ? txt : "";
    d->text.swap(copy);
    d->static_text = nullptr;
    checkbox_changed(obj);
}

void lv_checkbox_set_text_static(lv_obj_t *obj, const char *txt)
{
    checkbox_data *d = checkbox_of(obj);
    if (!d)
        return;
    d->static_text = txt ? txt : "";
    d->text.clear();
    checkbox_changed(obj);
}

const char *lv_checkbox_get_text(const lv_obj_t *obj)
{
    checkbox_data *d = checkbox_of(obj);
    return d ? d->get() : "";
}

lv_obj_t *lv_slider_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_slider_class, parent);
    o->ext = std::make_unique<slider_data>();
    lv_obj_clear_flag(o, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_CHAIN);
    lv_obj_add_flag(o, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lvi::obj_created(o);
    return o;
}

void lv_slider_set_value(lv_obj_t *obj, int32_t value, lv_anim_enable_t)
{
    slider_data *d = slider_of(obj);
    if (!d)
        return;
    value = LV_CLAMP(d->min, value, d->max);
    if (value == d->value)
        return;
    d->value = value;
    lvi::invalidate_obj(obj);
}

void lv_slider_set_range(lv_obj_t *obj, int32_t min, int32_t max)
{
    slider_data *d = slider_of(obj);
    if (!d)
        return;
    if (max < min)
        std::swap(min, max);
    d->min = min;
    d->max = max;
    d->value = LV_CLAMP(min, d->value, max);
    lvi::invalidate_obj(obj);
}

int32_t lv_slider_get_value(const lv_obj_t *obj)
{
    slider_data *d = slider_of(obj);
    return d ? d->value : 0;
}

int32_t lv_slider_get_min_value(const lv_obj_t *obj)
{
    slider_data *d = slider_of(obj);
    return d ? d->min : 0;
}

int32_t lv_slider_get_max_value(const lv_obj_t *obj)
{
    slider_data *d = slider_of(obj);
    return d ? d->max : 0;
}
