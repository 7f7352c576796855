// Button, label, bar, line, spinner and spinbox.
#include "lv_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

namespace {

using lvi::data_of;
using lvi::quoted;
using lvi::text_style;
using lvi::text_style_of;

lv_opa_t mul(lv_opa_t a, int32_t b)
{
    return lvi::opa_mul(a, b);
}

using lvi::line_x;

/* ------------------------------------------------------------------ label */

struct label_data : lv_widget_data {
    std::string text;
    // When set, this wins over text. It is the caller's buffer and is not copied, so it must live
    // as long as the label shows it.
    const char *static_text = nullptr;
    lv_label_long_mode_t mode = LV_LABEL_LONG_WRAP;
    bool recolor = false;
    // The last measure: a layout pass measures every label, most of them unchanged.
    struct {
        // The fields below are the inputs of the measurement, except for the text itself. Code
        // that changes the text must therefore clear this flag, which label_changed does.
        bool valid = false;
        const lv_font_t *font;
        int letter_space, line_space, max_w;
        bool wrap;
        uint32_t fonts_gen;
        lv_point_t size;
    } measured;
    const char *get() const { return static_text ? static_text : text.c_str(); }
};

// The exact class pointer is compared before the cast. Both classes must keep a label_data in ext,
// which label_create sets up for either of them.
label_data *label_of(const lv_obj_t *obj)
{
    // A list's text rows are labels too.
    if (obj && obj->cls == &lv_list_text_class)
        return static_cast<label_data *>(obj->ext.get());
    return data_of<label_data>(obj, &lv_label_class);
}

// Tells whether lines break at the content width. The scroll modes keep long lines whole, and a
// label whose width follows its content has no width to break at.
bool label_wraps(const lv_obj_t *obj, const label_data *d)
{
    if (d->mode == LV_LABEL_LONG_SCROLL || d->mode == LV_LABEL_LONG_SCROLL_CIRCULAR)
        return false;
    return lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_WIDTH).num != LV_SIZE_CONTENT;
}

// Width left for text after the side padding and the border on both sides. With a width of 100,
// paddings of 5 and a border of 2 it is 86. A width of LV_COORD_MAX or more is not taken as a real
// limit and gives 0.
int content_w_of(const lv_obj_t *obj)
{
    int32_t pad = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_PAD_LEFT).num +
                  lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_PAD_RIGHT).num +
                  2 * lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_BORDER_WIDTH).num;
    return obj->lw >= LV_COORD_MAX ? 0 : obj->lw - pad;
}

// Returns the cached size when font, spacing, wrapping and font generation are the same as last
// time, and measures again otherwise.
void label_self_size(lv_obj_t *obj, lv_point_t *size)
{
    label_data *d = label_of(obj);
    text_style t = text_style_of(obj, LV_PART_MAIN);
    bool wrap = label_wraps(obj, d) && obj->lw < LV_COORD_MAX;
    int max_w = content_w_of(obj);
    auto &m = d->measured;
    // max_w counts only while wrapping, so resizing a label that does not wrap keeps the cached
    // size. The font generation catches a change behind the same font pointer.
    if (!(m.valid && m.font == t.font && m.letter_space == t.letter_space && m.line_space == t.line_space &&
          m.wrap == wrap && (!wrap || m.max_w == max_w) && m.fonts_gen == lvi::fonts_generation())) {
        lvi::text_size(t.font, d->get(), t.letter_space, t.line_space, max_w, wrap, &m.size);
        m = {true, t.font, t.letter_space, t.line_space, max_w, wrap, lvi::fonts_generation(), m.size};
    }
    *size = m.size;
}

// Lays the text out again at the final content width, shortens it in dot mode, then draws line by
// line, clipped to the label's box.
void label_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    label_data *d = label_of(obj);
    text_style t = text_style_of(obj, LV_PART_MAIN);
    lv_opa_t opa = mul(ctx->opa, t.opa);
    if (opa <= LV_OPA_MIN)
        return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    int cw = content.x2 - content.x1 + 1, ch = content.y2 - content.y1 + 1;
    std::vector<lvi::text_line> lines;
    lvi::text_layout(t.font, d->get(), t.letter_space, cw, label_wraps(obj, d), &lines);
    int lh = lv_font_get_line_height(t.font);
    if (d->mode == LV_LABEL_LONG_DOT && !lines.empty()) {
        // Keep the lines that fit and end the last one with dots.
        size_t fit = (size_t)std::max(1, (ch + t.line_space) / std::max(1, lh + t.line_space));
        // A single line can be wider than the box even though the line count fits, for example
        // when the label does not wrap.
        bool too_wide = lines.size() == 1 && lines[0].width > cw;
        if (fit < lines.size() || too_wide) {
            lines.resize(std::min(fit, lines.size()));
            std::string &last = lines.back().text;
            int dots_w = lvi::text_width(t.font, "...", 3, t.letter_space);
            // Drops characters from the end until the rest and the dots fit. In a box narrower
            // than the dots, the line ends up as the dots alone.
            while (!last.empty() && lvi::text_width(t.font, last.c_str(), last.size(), t.letter_space) + dots_w > cw) {
                size_t cut = last.size() - 1;
                // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping back over them
                // to the lead byte removes the whole character and leaves no broken sequence.
                while (cut > 0 && ((unsigned char)last[cut] & 0xC0) == 0x80)
                    cut--;
                last.resize(cut);
            }
            last += "...";
            // The width must match the shortened text, because line_x aligns the line by it.
            lines.back().width = lvi::text_width(t.font, last.c_str(), last.size(), t.letter_space);
        }
    }
    cairo_save(ctx->cr);
    cairo_rectangle(ctx->cr, obj->coords.x1, obj->coords.y1, lv_area_get_width(&obj->coords),
                    lv_area_get_height(&obj->coords));
    cairo_clip(ctx->cr);
    int y = content.y1;
    for (auto &l : lines) {
        // Lines run downwards, so once one starts below the clip area the rest need no drawing.
        if (y > ctx->clip.y2)
            break;
        lvi::draw_text_line(ctx, t.font, l.text.c_str(), l.text.size(), line_x(content, l.width, t.align), y, t.color,
                            opa, t.letter_space);
        y += lh + t.line_space;
    }
    cairo_restore(ctx->cr);
}

// The text, then how it is drawn: its colour and opacity, and the size of the laid-out text
// (widest line, lines' height), which a check compares with the label's box.
std::string label_describe(const lv_obj_t *obj)
{
    label_data *d = label_of(obj);
    text_style t = text_style_of(obj, LV_PART_MAIN);
    lv_point_t size; // measured once for the layout and kept
    // The cast is needed because measuring may refill the cache inside the label's data.
    label_self_size(const_cast<lv_obj_t *>(obj), &size);
    const int w = size.x, h = size.y;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    const int x = line_x(content, w, t.align) - obj->coords.x1, y = content.y1 - obj->coords.y1;
    char buf[120];
    snprintf(buf, sizeof(buf), " color=%06X opa=%d text_x=%d text_y=%d text_w=%d text_h=%d",
             lv_color_to32(t.color) & 0xFFFFFFu, t.opa, x, y, w, h);
    return "text=" + quoted(d->get()) + buf;
}

// Call this after each change to the text or the long mode: it drops the cached size before asking
// for a redraw and a new layout. Without it label_self_size would go on returning the old size.
void label_changed(lv_obj_t *obj)
{
    if (label_data *d = label_of(obj))
        d->measured.valid = false;
    lvi::invalidate_obj(obj);
    lvi::mark_layout_dirty(obj);
}

/* ------------------------------------------------------------------ bar */

struct bar_data : lv_widget_data {
    int32_t min = 0;
    int32_t max = 100;
    int32_t value = 0;
    int32_t start = 0;
    lv_bar_mode_t mode = LV_BAR_MODE_NORMAL;
};

bar_data *bar_of(const lv_obj_t *obj)
{
    return data_of<bar_data>(obj, &lv_bar_class);
}

// Fills the part of the padded box between an origin and the value. The bar runs from left to
// right when it is at least as wide as high, and from bottom to top otherwise.
void bar_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    bar_data *d = bar_of(obj);
    auto pad = [&](lv_style_prop_t p) { return lvi::style_get(obj, LV_PART_MAIN, p).num; };
    lv_area_t a = obj->coords;
    a.x1 = (lv_coord_t)(a.x1 + pad(LV_STYLE_PAD_LEFT));
    a.x2 = (lv_coord_t)(a.x2 - pad(LV_STYLE_PAD_RIGHT));
    a.y1 = (lv_coord_t)(a.y1 + pad(LV_STYLE_PAD_TOP));
    a.y2 = (lv_coord_t)(a.y2 - pad(LV_STYLE_PAD_BOTTOM));
    // Taken in 64 bits, as the distance between two int32_t limits can exceed 32 bits. The
    // products below stay in 64 bits for the same reason.
    int64_t range = (int64_t)d->max - d->min;
    if (range <= 0 || a.x2 < a.x1 || a.y2 < a.y1)
        return; // an empty range shows no indicator
    // The origin is start in range mode, zero in symmetrical mode if the range reaches below zero,
    // and min otherwise. Sorting origin and value next lets the fill run either way.
    int64_t from = d->mode == LV_BAR_MODE_RANGE ? d->start : (d->mode == LV_BAR_MODE_SYMMETRICAL && d->min < 0 ? 0 : d->min);
    int64_t v0 = std::min<int64_t>(from, d->value), v1 = std::max<int64_t>(from, d->value);
    bool hor = lv_area_get_width(&obj->coords) >= lv_area_get_height(&obj->coords);
    int64_t len = hor ? lv_area_get_width(&a) : lv_area_get_height(&a);
    // Scales values to pixel offsets. For -50..50 in symmetrical mode with value -20 and 100
    // pixels, v0 is -20 and v1 is 0, which gives offsets 30 and 50.
    int64_t p0 = (v0 - d->min) * len / range, p1 = (v1 - d->min) * len / range;
    if (p1 <= p0)
        return;
    lv_area_t ind = a;
    if (hor) {
        ind.x1 = (lv_coord_t)(a.x1 + p0);
        // Area ends are inclusive, hence the -1: offsets 30 and 50 fill pixels 30 to 49, which is
        // 20 pixels.
        ind.x2 = (lv_coord_t)(a.x1 + p1 - 1);
    } else {
        // Vertical offsets are measured up from the bottom edge, so the larger offset gives the
        // upper edge y1.
        ind.y2 = (lv_coord_t)(a.y2 - p0);
        ind.y1 = (lv_coord_t)(a.y2 - p1 + 1);
    }
    lvi::draw_rect_part(obj, LV_PART_INDICATOR, &ind, ctx, ctx->opa);
}

std::string bar_describe(const lv_obj_t *obj)
{
    bar_data *d = bar_of(obj);
    char buf[80];
    snprintf(buf, sizeof(buf), "value=%d range=%d..%d", (int)d->value, (int)d->min, (int)d->max);
    return buf;
}

/* ------------------------------------------------------------------ line */

struct line_data : lv_widget_data {
    const lv_point_t *pts = nullptr;
    uint16_t n = 0;
    bool y_invert = false;
};

line_data *line_of(const lv_obj_t *obj)
{
    return data_of<line_data>(obj, &lv_line_class);
}

// The box reaches from the origin to the largest x and y, plus the line width. Negative
// coordinates do not enlarge it, and without points the size is just the line width.
void line_self_size(lv_obj_t *obj, lv_point_t *size)
{
    line_data *d = line_of(obj);
    int32_t w = 0, h = 0;
    for (uint16_t i = 0; i < d->n; i++) {
        w = std::max<int32_t>(w, d->pts[i].x);
        h = std::max<int32_t>(h, d->pts[i].y);
    }
    int32_t lw = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_LINE_WIDTH).num;
    size->x = (lv_coord_t)(w + lw);
    size->y = (lv_coord_t)(h + lw);
}

// Strokes reach half their width beyond the points. The area grows by that half and one more pixel
// on each side: a width of 5 gives 3.
void line_ext_area(const lv_obj_t *obj, lv_area_t *area)
{
    int32_t lw = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_LINE_WIDTH).num;
    int32_t e = lw / 2 + 1;
    area->x1 = (lv_coord_t)(area->x1 - e);
    area->y1 = (lv_coord_t)(area->y1 - e);
    area->x2 = (lv_coord_t)(area->x2 + e);
    area->y2 = (lv_coord_t)(area->y2 + e);
}

void line_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    line_data *d = line_of(obj);
    if (!d->pts || d->n < 2)
        return;
    int32_t lw = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_LINE_WIDTH).num;
    lv_opa_t opa = mul(ctx->opa, lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_LINE_OPA).num);
    if (lw <= 0 || opa <= LV_OPA_MIN)
        return;
    lv_color_t color = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_LINE_COLOR).color;
    bool rounded = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_LINE_ROUNDED).num != 0;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    // Inverted points are measured up from this height, so y = 0 lies at content.y1 + h and larger
    // values move up.
    int32_t h = lv_area_get_height(&obj->coords);
    cairo_t *cr = ctx->cr;
    // Draw opaque into a group and blend once, so joints are not blended twice.
    cairo_push_group(cr);
    lvi::set_source(cr, color, LV_OPA_COVER);
    cairo_set_line_width(cr, lw);
    cairo_set_line_cap(cr, rounded ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, rounded ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    for (uint16_t i = 0; i + 1 < d->n; i++) {
        double x0 = content.x1 + d->pts[i].x, x1 = content.x1 + d->pts[i + 1].x;
        double y0 = content.y1 + (d->y_invert ? h - d->pts[i].y : d->pts[i].y);
        double y1 = content.y1 + (d->y_invert ? h - d->pts[i + 1].y : d->pts[i + 1].y);
        // Horizontal and vertical segments without rounding are filled as rectangles, which avoids
        // blurred edges from antialiasing. The rest are stroked.
        if (!rounded && (y0 == y1 || x0 == x1)) {
            // Straight lines cover whole pixels, as the reticle needs sharp edges.
            double half = lw / 2;
            if (y0 == y1)
                cairo_rectangle(cr, std::min(x0, x1), y0 - std::floor(half), std::fabs(x1 - x0) + 1, lw);
            else
                cairo_rectangle(cr, x0 - std::floor(half), std::min(y0, y1), lw, std::fabs(y1 - y0) + 1);
            cairo_fill(cr);
            continue;
        }
        // Cairo coordinates fall on pixel corners, so adding 0.5 puts the stroke through the pixel
        // centres.
        cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
        cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
        cairo_stroke(cr);
    }
    cairo_pop_group_to_source(cr);
    // The line's opacity is applied here to the finished group; the segments themselves were drawn
    // with full cover.
    cairo_paint_with_alpha(cr, opa / 255.0);
}

std::string line_describe(const lv_obj_t *obj)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "points=%u", (unsigned)line_of(obj)->n);
    return buf;
}

/* ------------------------------------------------------------------ spinner */

struct spinner_data : lv_widget_data {
    uint32_t time = 1000;
    uint32_t arc_length = 60;
    int32_t angle = 0; // 0.1 degrees
};

spinner_data *spinner_of(const lv_obj_t *obj)
{
    return data_of<spinner_data>(obj, &lv_spinner_class);
}

// Animation callback, called with the spinner as var and an angle from 0 to 3600. It stores the
// angle and asks for a redraw; spinner_draw does the rest.
void spinner_anim_exec(void *var, int32_t v)
{
    auto *obj = static_cast<lv_obj_t *>(var);
    if (spinner_data *d = spinner_of(obj)) {
        d->angle = v;
        lvi::invalidate_obj(obj);
    }
}

// spinner_width: a spinner without a styled arc width still shows (the arc widget draws nothing then).
void stroke_arc(lv_obj_t *obj, lv_part_t part, lv_draw_ctx *ctx, double cx, double cy, double r, double a0,
                double a1, bool spinner_width = true)
{
    // The width decides between three cases: a styled width is used as it is, a missing one ends
    // the call for arcs, and for spinners it falls back to a fifth of the radius, such as 10 for a
    // radius of 50.
    int32_t w = lvi::style_get(obj, part, LV_STYLE_ARC_WIDTH).num;
    if (w <= 0 && !spinner_width)
        return;
    if (w <= 0)
        w = std::max<int32_t>(1, (int32_t)(r / 5)); // no theme here: give the arc a visible width
    lv_opa_t opa = mul(ctx->opa, lvi::style_get(obj, part, LV_STYLE_ARC_OPA).num);
    if (opa <= LV_OPA_MIN)
        return;
    cairo_t *cr = ctx->cr;
    lvi::set_source(cr, lvi::style_get(obj, part, LV_STYLE_ARC_COLOR).color, opa);
    cairo_set_line_width(cr, w);
    cairo_set_line_cap(cr, lvi::style_get(obj, part, LV_STYLE_ARC_ROUNDED).num ? CAIRO_LINE_CAP_ROUND
                                                                                : CAIRO_LINE_CAP_BUTT);
    // Clears any leftover path, since cairo_arc would otherwise join the current point to the
    // start of the arc with a straight line.
    cairo_new_path(cr);
    // Cairo centres the stroke on the path. Pulling the path in by half the width puts the outer
    // edge at r, and the max keeps the radius from going negative when the stroke is wider than
    // that.
    cairo_arc(cr, cx, cy, std::max(0.0, r - w / 2.0), a0, a1);
    cairo_stroke(cr);
}

void spinner_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    spinner_data *d = spinner_of(obj);
    lv_area_t c;
    lv_obj_get_content_coords(obj, &c);
    // x2 and y2 are inclusive, so the + 1 finds the true middle: a box from 0 to 99 has its centre
    // at 50.0.
    double cx = (c.x1 + c.x2 + 1) / 2.0, cy = (c.y1 + c.y2 + 1) / 2.0;
    double r = std::min(lv_area_get_width(&c), lv_area_get_height(&c)) / 2.0;
    if (r <= 0)
        return;
    stroke_arc(obj, LV_PART_MAIN, ctx, cx, cy, r, 0, 2 * M_PI);
    // Turns tenths of a degree into radians. Cairo's zero points right, so 90 degrees are taken
    // off to start at the top: angle 0 is the top and angle 900 the right.
    double a0 = (d->angle / 10.0 - 90) * M_PI / 180.0;
    stroke_arc(obj, LV_PART_INDICATOR, ctx, cx, cy, r, a0, a0 + d->arc_length * M_PI / 180.0);
}

/* ------------------------------------------------------------------ arc */

constexpr int16_t kArcValueUnset = INT16_MIN;

// Angles are in degrees. With the defaults the background sweeps 270 degrees from 135 through 360
// to 45. Start and end belong to the indicator; once a value is set, arc_value_update works them
// out from it.
struct arc_data : lv_widget_data {
    uint16_t rotation = 0;
    uint16_t bg_start = 135;
    uint16_t bg_end = 45;
    uint16_t start = 135;
    uint16_t end = 270;
    int16_t value = kArcValueUnset; // until set, the angles alone decide the indicator
    int16_t min = 0;
    int16_t max = 100;
};

arc_data *arc_of(const lv_obj_t *obj)
{
    return data_of<arc_data>(obj, &lv_arc_class);
}

// Takes off one turn at most, so 405 becomes 45. 360 is kept, which lets 0 to 360 stand for a full
// circle instead of an empty arc.
uint16_t wrap_angle(uint16_t a)
{
    return a > 360 ? (uint16_t)(a - 360) : a;
}

// The indicator runs from the background's start to the value's share of the background's sweep.
void arc_value_update(lv_obj_t *obj, arc_data *d)
{
    if (d->value == kArcValueUnset)
        return;
    // A background that passes 360 gets its end raised by a turn to make the sweep positive: 135
    // to 45 is treated as 135 to 405.
    int32_t bg_end = d->bg_end < d->bg_start ? d->bg_end + 360 : d->bg_end;
    int32_t angle = d->bg_start;
    // Value 50 in 0..100 over the default background gives 135 + 50 * 270 / 100 = 270. Value 100
    // gives 405, which is wrapped to 45. An empty range leaves the indicator at the start and
    // avoids a division by zero.
    if (d->max > d->min)
        angle = d->bg_start + (d->value - d->min) * (bg_end - d->bg_start) / (d->max - d->min);
    d->start = wrap_angle(d->bg_start);
    d->end = wrap_angle((uint16_t)angle);
    lvi::invalidate_obj(obj);
}

void arc_stroke(lv_obj_t *obj, lv_part_t part, lv_draw_ctx *ctx, double cx, double cy, double r, uint16_t rot,
                uint16_t a0, uint16_t a1)
{
    // Equal angles mean an empty arc, as with a value at its minimum. An end below the start is
    // taken as passing 360 and gets one more turn below.
    if (a0 == a1)
        return;
    double s = (a0 + rot) * M_PI / 180.0;
    double e = ((a1 < a0 ? a1 + 360 : a1) + rot) * M_PI / 180.0;
    // The false turns off the fallback width, so an arc part without a styled width stays hidden.
    stroke_arc(obj, part, ctx, cx, cy, r, s, e, false);
}

// Draws the background, then the indicator, then the knob, so that each lies over the one before.
// The indicator is still drawn when the background has no width.
void arc_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    arc_data *d = arc_of(obj);
    lv_area_t c;
    lv_obj_get_content_coords(obj, &c);
    double cx = (c.x1 + c.x2 + 1) / 2.0, cy = (c.y1 + c.y2 + 1) / 2.0;
    double r = std::min(lv_area_get_width(&c), lv_area_get_height(&c)) / 2.0;
    if (r <= 0)
        return;
    arc_stroke(obj, LV_PART_MAIN, ctx, cx, cy, r, d->rotation, d->bg_start, d->bg_end);
    // The indicator's padding moves it inside the background arc.
    int32_t pad = 0;
    for (lv_style_prop_t p : {LV_STYLE_PAD_LEFT, LV_STYLE_PAD_RIGHT, LV_STYLE_PAD_TOP, LV_STYLE_PAD_BOTTOM})
        pad = std::max(pad, lvi::style_get(obj, LV_PART_INDICATOR, p).num);
    // The largest of the four paddings shrinks the radius evenly, which keeps the indicator
    // concentric with the background.
    double ir = r - pad;
    if (ir <= 0)
        return;
    arc_stroke(obj, LV_PART_INDICATOR, ctx, cx, cy, ir, d->rotation, d->start, d->end);
    // The knob sits on the indicator's end, as wide as the indicator plus its own padding.
    int32_t w = lvi::style_get(obj, LV_PART_INDICATOR, LV_STYLE_ARC_WIDTH).num;
    int32_t kpad = lvi::style_get(obj, LV_PART_KNOB, LV_STYLE_PAD_TOP).num;
    int32_t ks = w + 2 * kpad;
    if (ks <= 0)
        return;
    // The knob's centre lies in the middle of the indicator's stroke, hence half the width off the
    // radius. Screen y grows downwards, so adding the sine goes clockwise, as cairo's arcs do.
    double a = (d->end + d->rotation) * M_PI / 180.0, kr = ir - w / 2.0;
    int32_t kx = (int32_t)std::lround(cx + kr * std::cos(a)), ky = (int32_t)std::lround(cy + kr * std::sin(a));
    // The far edges are worked out from the near ones to keep the knob exactly ks pixels wide for
    // odd sizes too: 15 gives kx - 7 to kx + 7.
    lv_area_t knob{(lv_coord_t)(kx - ks / 2), (lv_coord_t)(ky - ks / 2), (lv_coord_t)(kx - ks / 2 + ks - 1),
                   (lv_coord_t)(ky - ks / 2 + ks - 1)};
    lvi::draw_rect_part(obj, LV_PART_KNOB, &knob, ctx, ctx->opa);
}

// Right and up raise the value by one, left and down lower it. lv_arc_set_value clamps the result
// and sends no event itself.
void arc_event(lv_event_t *e)
{
    lv_obj_t *obj = lv_event_get_current_target(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || obj != lv_event_get_target(e))
        return;
    arc_data *d = arc_of(obj);
    uint32_t c = lvi::key_low_byte(e);
    int16_t old = d->value;
    if (c == LV_KEY_RIGHT || c == LV_KEY_UP)
        lv_arc_set_value(obj, (int16_t)(lv_arc_get_value(obj) + 1));
    else if (c == LV_KEY_LEFT || c == LV_KEY_DOWN)
        lv_arc_set_value(obj, (int16_t)(lv_arc_get_value(obj) - 1));
    // Compares the stored values, so a key pressed at the end of the range sends no VALUE_CHANGED.
    if (d->value != old)
        lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

std::string arc_describe(const lv_obj_t *obj)
{
    arc_data *d = arc_of(obj);
    char buf[96];
    snprintf(buf, sizeof(buf), "value=%d range=%d..%d angles=%u..%u bg=%u..%u", (int)d->value, (int)d->min,
             (int)d->max, (unsigned)d->start, (unsigned)d->end, (unsigned)d->bg_start, (unsigned)d->bg_end);
    return buf;
}

/* ------------------------------------------------------------------ spinbox */

constexpr int kSpinboxMaxDigits = 10;

// The text and the cursor are derived from the other fields by spinbox_update, so a setter that
// changes the value, range, step or digit format must call it. The step is also what selects the
// digit under the cursor, and cursor is that digit's index in text.
struct spinbox_data : lv_widget_data {
    int32_t value = 0;
    int32_t min = -99999;
    int32_t max = 99999;
    int32_t step = 1;
    uint8_t digits = 5;
    uint8_t dec_pos = 0;
    bool rollover = false;
    std::string text;
    int cursor = 0;
};

spinbox_data *spinbox_of(const lv_obj_t *obj)
{
    return data_of<spinbox_data>(obj, &lv_spinbox_class);
}

// Rebuilds the text as sign, padded digits and decimal point, then finds the cursor from the step.
// With 5 digits, dec_pos 2 and a negative min, value 1234 becomes "+01.234".
void spinbox_update(lv_obj_t *obj)
{
    spinbox_data *d = spinbox_of(obj);
    std::string buf;
    int shift_left = 0;
    // The sign takes a place when the range allows negative values. Without it the digits start at
    // index 0, and shift_left moves the cursor back by one.
    if (d->min < 0)
        buf += d->value >= 0 ? '+' : '-';
    else
        shift_left = 1;
    char digits[kSpinboxMaxDigits + 8];
    // Widened to 64 bits before taking the absolute value, since the magnitude of INT32_MIN does
    // not fit in 32 bits.
    snprintf(digits, sizeof(digits), "%lld", (long long)LV_ABS((int64_t)d->value));
    std::string ds = digits;
    if ((int)ds.size() < d->digits)
        ds.insert(0, d->digits - ds.size(), '0');
    // dec_pos is the number of digits before the point; 0 means no point, so all the digits count
    // as whole ones.
    int int_digits = d->dec_pos == 0 ? d->digits : d->dec_pos;
    int i = 0;
    for (; i < int_digits && i < (int)ds.size(); i++)
        buf += ds[i];
    if (d->dec_pos != 0) {
        buf += '.';
        for (; i < d->digits && i < (int)ds.size(); i++)
            buf += ds[i];
    }
    d->text = buf;
    int32_t step = d->step;
    // Starts at the last digit and moves one place left for each factor of ten in the step. With 5
    // digits, a sign and no point, step 1 gives index 5 and step 100 gives index 3.
    int cur = d->digits;
    while (step >= 10) {
        step /= 10;
        cur--;
    }
    // Digits after the point sit one index further right. In "+01.234" step 1 starts at 5 and
    // moves to 6, the final 4.
    if (cur > int_digits)
        cur++; // skip the decimal point
    cur -= shift_left;
    d->cursor = cur;
    lvi::invalidate_obj(obj);
    lvi::mark_layout_dirty(obj);
}

// Measures the prepared text without wrapping, so text must be up to date before the layout runs.
void spinbox_self_size(lv_obj_t *obj, lv_point_t *size)
{
    spinbox_data *d = spinbox_of(obj);
    text_style t = text_style_of(obj, LV_PART_MAIN);
    lvi::text_size(t.font, d->text.c_str(), t.letter_space, t.line_space, 0, false, size);
}

void spinbox_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    spinbox_data *d = spinbox_of(obj);
    text_style t = text_style_of(obj, LV_PART_MAIN);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    int tw = lvi::text_width(t.font, d->text.c_str(), d->text.size(), t.letter_space);
    int x = line_x(content, tw, t.align);
    int lh = lv_font_get_line_height(t.font);
    // Centres the line vertically; if the content is lower than a line, the text starts at its
    // top.
    int y = content.y1 + std::max(0, (lv_area_get_height(&content) - lh) / 2);
    // Text holds just a sign, digits and a point, so an index is both a byte and a character. An
    // index outside the text draws no cursor.
    if (d->cursor >= 0 && d->cursor < (int)d->text.size()) {
        // The spacing between the previous character and the cursor's one is added by hand when a
        // character comes before it.
        int cx = x + lvi::text_width(t.font, d->text.c_str(), (size_t)d->cursor, t.letter_space) +
                 (d->cursor > 0 ? t.letter_space : 0);
        int cw = lvi::text_width(t.font, d->text.c_str() + d->cursor, 1, t.letter_space);
        lv_area_t ca{(lv_coord_t)cx, (lv_coord_t)y, (lv_coord_t)(cx + cw - 1), (lv_coord_t)(y + lh - 1)};
        // Drawn before the text, so the digit stays visible on top of the cursor's background.
        lvi::draw_rect_part(obj, LV_PART_CURSOR, &ca, ctx, ctx->opa);
    }
    lvi::draw_text_line(ctx, t.font, d->text.c_str(), d->text.size(), x, y, t.color, mul(ctx->opa, t.opa),
                        t.letter_space);
}

void spinbox_event(lv_event_t *e)
{
    lv_obj_t *obj = lv_event_get_current_target(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || obj != lv_event_get_target(e))
        return;
    uint32_t c = lv_event_get_key(e);
    // An encoder's left and right change the value, while on other devices they move between
    // digits and up and down change the value.
    bool encoder = lv_indev_get_type(lv_indev_get_act()) == LV_INDEV_TYPE_ENCODER;
    if (c == LV_KEY_RIGHT)
        encoder ? lv_spinbox_increment(obj) : lv_spinbox_step_next(obj);
    else if (c == LV_KEY_LEFT)
        encoder ? lv_spinbox_decrement(obj) : lv_spinbox_step_prev(obj);
    else if (c == LV_KEY_UP)
        lv_spinbox_increment(obj);
    else if (c == LV_KEY_DOWN)
        lv_spinbox_decrement(obj);
}

std::string spinbox_describe(const lv_obj_t *obj)
{
    return "text=" + quoted(spinbox_of(obj)->text.c_str()) + lvi::text_color_describe(obj, LV_PART_MAIN);
}

} // namespace

std::string lvi::text_color_describe(const lv_obj_t *obj, lv_part_t part)
{
    // The mask drops the top byte of the 32-bit colour and leaves six hex digits.
    char buf[32];
    snprintf(buf, sizeof(buf), " text_color=%06X", lv_color_to32(text_style_of(obj, part).color) & 0xFFFFFFu);
    return buf;
}

// Gathers the text properties of one part into a plain struct, so callers measure and draw with
// the same font and spacing.
lvi::text_style lvi::text_style_of(const lv_obj_t *obj, lv_part_t part)
{
    text_style t;
    t.font = font_or_default(static_cast<const lv_font_t *>(style_get(obj, part, LV_STYLE_TEXT_FONT).ptr));
    t.letter_space = style_get(obj, part, LV_STYLE_TEXT_LETTER_SPACE).num;
    t.line_space = style_get(obj, part, LV_STYLE_TEXT_LINE_SPACE).num;
    t.color = style_get(obj, part, LV_STYLE_TEXT_COLOR).color;
    t.opa = (lv_opa_t)style_get(obj, part, LV_STYLE_TEXT_OPA).num;
    t.align = (lv_text_align_t)style_get(obj, part, LV_STYLE_TEXT_ALIGN).num;
    return t;
}

// Puts the text in double quotes and escapes quotes, backslashes and line breaks, which keeps a
// description on one line. A null pointer gives an empty pair of quotes.
std::string lvi::quoted(const char *s)
{
    std::string r = "\"";
    for (; s && *s; s++) {
        if (*s == '\n')
            r += "\\n";
        else if (*s == '"' || *s == '\\')
            r += std::string("\\") + *s;
        else
            r += *s;
    }
    return r + "\"";
}

const lv_obj_class_t lv_btn_class = {
    "btn", &lv_obj_class, LV_SIZE_CONTENT, LV_SIZE_CONTENT, true, true, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const lv_obj_class_t lv_label_class = {
    "label", &lv_obj_class, LV_SIZE_CONTENT, LV_SIZE_CONTENT, false, false, nullptr, label_draw, label_self_size,
    label_describe, nullptr,
};
// Shares the label's draw, size and describe callbacks, which works because label_of also accepts
// this class. By default a row takes the full width of its parent.
const lv_obj_class_t lv_list_text_class = {
    "list_text", &lv_label_class, LV_PCT(100), LV_SIZE_CONTENT, false, false, nullptr, label_draw, label_self_size,
    label_describe, nullptr,
};
const lv_obj_class_t lv_bar_class = {
    "bar", &lv_obj_class, LV_DPI_DEF * 2, LV_DPI_DEF / 10, false, false, nullptr, bar_draw, nullptr, bar_describe,
    nullptr,
};
// The one class here that supplies an extra-area callback, since strokes can reach past the box.
const lv_obj_class_t lv_line_class = {
    "line", &lv_obj_class, LV_SIZE_CONTENT, LV_SIZE_CONTENT, false, false, nullptr, line_draw, line_self_size,
    line_describe, line_ext_area,
};
const lv_obj_class_t lv_spinner_class = {
    "spinner", &lv_obj_class, LV_DPI_DEF, LV_DPI_DEF, false, false, nullptr, spinner_draw, nullptr, nullptr, nullptr,
};
const lv_obj_class_t lv_arc_class = {
    "arc", &lv_obj_class, LV_DPI_DEF, LV_DPI_DEF, true, true, arc_event, arc_draw, nullptr, arc_describe, nullptr,
};
const lv_obj_class_t lv_spinbox_class = {
    "spinbox", &lv_obj_class, LV_DPI_DEF, LV_SIZE_CONTENT, true, true, spinbox_event, spinbox_draw,
    spinbox_self_size, spinbox_describe, nullptr,
};

// A button has no data of its own, so ext is left alone. The flags are set before obj_created
// finishes the object.
lv_obj_t *lv_btn_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_btn_class, parent);
    lv_obj_clear_flag(o, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(o, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lvi::obj_created(o);
    return o;
}

/* ------------------------------------------------------------------ label API */

lv_obj_t *lvi::label_create(const lv_obj_class_t *cls, lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(cls, parent);
    auto d = std::make_unique<label_data>();
    // A new label shows this text until a setter replaces it.
    d->text = "Text";
    o->ext = std::move(d);
    lvi::obj_created(o);
    return o;
}

lv_obj_t *lv_label_create(lv_obj_t *parent)
{
    return lvi::label_create(&lv_label_class, parent);
}

// Makes the label own a copy of the text and drops a static one. Null keeps the current text but
// still measures and draws again, which serves a caller that has changed its static buffer in
// place.
void lv_label_set_text(lv_obj_t *obj, const char *text)
{
    label_data *d = label_of(obj);
    if (!d)
        return;
    if (text) {
        std::string copy = text; // text may point into the label's own buffer
        d->text.swap(copy);
        d->static_text = nullptr;
    }
    label_changed(obj);
}

// Formats into a new string and swaps it in at the end, so the arguments may point to the label's
// current text.
void lv_label_set_text_fmt(lv_obj_t *obj, const char *fmt, ...)
{
    label_data *d = label_of(obj);
    if (!d || !fmt)
        return;
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The list is read twice, first to get the length and then to write. A va_list can't be reused
    // after vsnprintf has consumed it, hence the copy.
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s;
    if (n > 0) {
        // vsnprintf also writes a terminator, so there is room for one more byte, which the second
        // resize cuts off. An empty result or a formatting error leaves the text empty.
        s.resize((size_t)n + 1);
        vsnprintf(s.data(), s.size(), fmt, ap2);
        s.resize((size_t)n);
    }
    va_end(ap2);
    d->text.swap(s);
    d->static_text = nullptr;
    label_changed(obj);
}

// Keeps the pointer without copying. The buffer must stay valid while it is shown, and after
// changing its content the caller has to call a setter again, as the cached size knows nothing of
// the change.
void lv_label_set_text_static(lv_obj_t *obj, const char *text)
{
    label_data *d = label_of(obj);
    if (!d)
        return;
    if (text) {
        d->static_text = text;
        d->text.clear();
    }
    label_changed(obj);
}

void lv_label_set_long_mode(lv_obj_t *obj, lv_label_long_mode_t long_mode)
{
    if (label_data *d = label_of(obj)) {
        d->mode = long_mode;
        label_changed(obj);
    }
}

void lv_label_set_recolor(lv_obj_t *obj, bool en)
{
    if (label_data *d = label_of(obj))
        d->recolor = en;
}

// Points at the static buffer or into the label's own string, so it may be stale after the next
// change of text. Null if the object is not a label.
char *lv_label_get_text(const lv_obj_t *obj)
{
    label_data *d = label_of(obj);
    return d ? const_cast<char *>(d->get()) : nullptr;
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t *obj)
{
    label_data *d = label_of(obj);
    return d ? d->mode : (lv_label_long_mode_t)LV_LABEL_LONG_WRAP;
}

// Works on a copy and swaps it in, so txt may be part of the label's own text. A static text
// becomes an owned one, and the caller's buffer is left untouched.
void lv_label_ins_text(lv_obj_t *obj, uint32_t pos, const char *txt)
{
    label_data *d = label_of(obj);
    if (!d || !txt)
        return;
    std::string s = d->get();
    // pos counts characters, not bytes
    size_t byte = 0, i = 0;
    // A position past the end stops at the end, so the new text is appended.
    for (uint32_t k = 0; k < pos && i < s.size(); k++)
        lvi::utf8_next(s.c_str(), s.size(), &i);
    byte = pos == LV_LABEL_POS_LAST ? s.size() : i;
    s.insert(byte, txt);
    d->text.swap(s);
    d->static_text = nullptr;
    label_changed(obj);
}

// Removes cnt characters from character pos. Both walks stop at the end, so a count that is too
// large cuts to the end and a position past it removes nothing. A static text becomes an owned
// copy here as well.
void lv_label_cut_text(lv_obj_t *obj, uint32_t pos, uint32_t cnt)
{
    label_data *d = label_of(obj);
    if (!d)
        return;
    std::string s = d->get();
    size_t i = 0;
    for (uint32_t k = 0; k < pos && i < s.size(); k++)
        lvi::utf8_next(s.c_str(), s.size(), &i);
    size_t j = i;
    for (uint32_t k = 0; k < cnt && j < s.size(); k++)
        lvi::utf8_next(s.c_str(), s.size(), &j);
    s.erase(i, j - i);
    d->text.swap(s);
    d->static_text = nullptr;
    label_changed(obj);
}

/* ------------------------------------------------------------------ bar API */

lv_obj_t *lv_bar_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_bar_class, parent);
    o->ext = std::make_unique<bar_data>();
    lv_obj_clear_flag(o, LV_OBJ_FLAG_SCROLLABLE);
    lvi::obj_created(o);
    return o;
}

// Clamps to the range and returns early if nothing changes. The value is applied at once whatever
// anim says.
void lv_bar_set_value(lv_obj_t *obj, int32_t value, lv_anim_enable_t anim)
{
    bar_data *d = bar_of(obj);
    if (!d)
        return;
    value = LV_CLAMP(d->min, value, std::max(d->min, d->max));
    if (value == d->value)
        return;
    d->value = value;
    lvi::invalidate_obj(obj);
}

// Works in range mode alone and does nothing in the others. The start can't pass the current
// value, so set the value first when both move up.
void lv_bar_set_start_value(lv_obj_t *obj, int32_t start_value, lv_anim_enable_t anim)
{
    bar_data *d = bar_of(obj);
    if (!d || d->mode != LV_BAR_MODE_RANGE)
        return;
    d->start = LV_CLAMP(d->min, start_value, d->value);
    lvi::invalidate_obj(obj);
}

void lv_bar_set_range(lv_obj_t *obj, int32_t min, int32_t max)
{
    bar_data *d = bar_of(obj);
    if (!d)
        return;
    // Swapped limits are put in order, so min stays at or below max for the clamps and for
    // drawing.
    if (max < min)
        std::swap(min, max);
    d->min = min;
    d->max = max;
    if (d->mode != LV_BAR_MODE_RANGE)
        d->start = min;
    // The value must be clamped before start, since start is limited by the new value. Going from
    // 0..100 with value 80 and start 60 to 0..50 gives 50 for both in range mode.
    d->value = LV_CLAMP(min, d->value, max);
    d->start = LV_CLAMP(min, d->start, d->value);
    lvi::invalidate_obj(obj);
}

void lv_bar_set_mode(lv_obj_t *obj, lv_bar_mode_t mode)
{
    bar_data *d = bar_of(obj);
    if (!d)
        return;
    d->mode = mode;
    // Leaving range mode resets start to min, so an old start does not return when range mode is
    // set again.
    if (mode != LV_BAR_MODE_RANGE)
        d->start = d->min;
    lvi::invalidate_obj(obj);
}

int32_t lv_bar_get_value(const lv_obj_t *obj)
{
    bar_data *d = bar_of(obj);
    return d ? d->value : 0;
}

int32_t lv_bar_get_start_value(const lv_obj_t *obj)
{
    bar_data *d = bar_of(obj);
    return d ? d->start : 0;
}

int32_t lv_bar_get_min_value(const lv_obj_t *obj)
{
    bar_data *d = bar_of(obj);
    return d ? d->min : 0;
}

int32_t lv_bar_get_max_value(const lv_obj_t *obj)
{
    bar_data *d = bar_of(obj);
    return d ? d->max : 0;
}

/* ------------------------------------------------------------------ line API */

lv_obj_t *lv_line_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_line_class, parent);
    o->ext = std::make_unique<line_data>();
    lvi::obj_created(o);
    return o;
}

// The array is not copied, so it must outlive the line or be replaced by another call. Null clears
// the line whatever point_num says.
void lv_line_set_points(lv_obj_t *obj, const lv_point_t points[], uint16_t point_num)
{
    line_data *d = line_of(obj);
    if (!d)
        return;
    // Marks the area of the old points for redraw before they are replaced and the layout changes
    // the size.
    lvi::invalidate_obj(obj);
    d->pts = points;
    d->n = points ? point_num : 0;
    lvi::mark_layout_dirty(obj);
}

void lv_line_set_y_invert(lv_obj_t *obj, bool en)
{
    if (line_data *d = line_of(obj)) {
        d->y_invert = en;
        lvi::invalidate_obj(obj);
    }
}

bool lv_line_get_y_invert(const lv_obj_t *obj)
{
    line_data *d = line_of(obj);
    return d && d->y_invert;
}

/* ------------------------------------------------------------------ spinner API */

lv_obj_t *lv_spinner_create(lv_obj_t *parent, uint32_t time, uint32_t arc_length)
{
    lv_obj_t *o = lvi::obj_create(&lv_spinner_class, parent);
    auto d = std::make_unique<spinner_data>();
    // A time of 0 would leave no duration for a turn, so it becomes one second, here and in the
    // animation.
    d->time = time ? time : 1000;
    d->arc_length = arc_length;
    // The data must be in ext before the animation starts, because spinner_anim_exec finds the
    // angle through it.
    o->ext = std::move(d);
    lv_obj_clear_flag(o, LV_OBJ_FLAG_CLICKABLE);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, o);
    lv_anim_set_exec_cb(&a, spinner_anim_exec);
    // One turn in tenths of a degree. 0 and 3600 are the same position, so the endless repeat
    // shows no jump, and the linear path keeps the speed even.
    lv_anim_set_values(&a, 0, 3600);
    lv_anim_set_time(&a, time ? time : 1000);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_path_cb(&a, lv_anim_path_linear);
    lv_anim_start(&a);
    lvi::obj_created(o);
    return o;
}

/* ------------------------------------------------------------------ arc API */

lv_obj_t *lv_arc_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_arc_class, parent);
    o->ext = std::make_unique<arc_data>();
    lv_obj_clear_flag(o, LV_OBJ_FLAG_SCROLL_CHAIN);
    lvi::obj_created(o);
    return o;
}

// Sets the indicator directly and leaves the value alone. If a value has been set, the next change
// of value, range or background angles works out both indicator angles again. This holds for the
// end angle too.
void lv_arc_set_start_angle(lv_obj_t *obj, uint16_t start)
{
    if (arc_data *d = arc_of(obj)) {
        d->start = wrap_angle(start);
        lvi::invalidate_obj(obj);
    }
}

void lv_arc_set_end_angle(lv_obj_t *obj, uint16_t end)
{
    if (arc_data *d = arc_of(obj)) {
        d->end = wrap_angle(end);
        lvi::invalidate_obj(obj);
    }
}

void lv_arc_set_angles(lv_obj_t *obj, uint16_t start, uint16_t end)
{
    lv_arc_set_start_angle(obj, start);
    lv_arc_set_end_angle(obj, end);
}

// Moving the background also moves the indicator once a value is set, as its angles are a share of
// the background's sweep.
void lv_arc_set_bg_start_angle(lv_obj_t *obj, uint16_t start)
{
    if (arc_data *d = arc_of(obj)) {
        d->bg_start = wrap_angle(start);
        lvi::invalidate_obj(obj);
        arc_value_update(obj, d);
    }
}

void lv_arc_set_bg_end_angle(lv_obj_t *obj, uint16_t end)
{
    if (arc_data *d = arc_of(obj)) {
        d->bg_end = wrap_angle(end);
        lvi::invalidate_obj(obj);
        arc_value_update(obj, d);
    }
}

void lv_arc_set_bg_angles(lv_obj_t *obj, uint16_t start, uint16_t end)
{
    // Sets both ends before updating, so the indicator is worked out once, from the final sweep.
    if (arc_data *d = arc_of(obj)) {
        d->bg_start = wrap_angle(start);
        d->bg_end = wrap_angle(end);
        lvi::invalidate_obj(obj);
        arc_value_update(obj, d);
    }
}

// Added to the angles when drawing, so the stored angles and the getters stay the same.
void lv_arc_set_rotation(lv_obj_t *obj, uint16_t rotation)
{
    if (arc_data *d = arc_of(obj)) {
        d->rotation = rotation;
        lvi::invalidate_obj(obj);
    }
}

// Clamps the value and moves the indicator to match. It sends no VALUE_CHANGED; arc_event does
// that for keys.
void lv_arc_set_value(lv_obj_t *obj, int16_t value)
{
    arc_data *d = arc_of(obj);
    if (!d || d->value == value)
        return;
    d->value = LV_CLAMP(d->min, value, d->max);
    arc_value_update(obj, d);
}

void lv_arc_set_range(lv_obj_t *obj, int16_t min, int16_t max)
{
    arc_data *d = arc_of(obj);
    if (!d || (d->min == min && d->max == max))
        return;
    d->min = min;
    d->max = max;
    // An unset value stays unset; clamping it would turn it into min and make the value override
    // angles set by hand.
    if (d->value != kArcValueUnset)
        d->value = LV_CLAMP(min, d->value, max);
    arc_value_update(obj, d);
}

uint16_t lv_arc_get_angle_start(lv_obj_t *obj)
{
    arc_data *d = arc_of(obj);
    return d ? d->start : 0;
}

uint16_t lv_arc_get_angle_end(lv_obj_t *obj)
{
    arc_data *d = arc_of(obj);
    return d ? d->end : 0;
}

uint16_t lv_arc_get_bg_angle_start(lv_obj_t *obj)
{
    arc_data *d = arc_of(obj);
    return d ? d->bg_start : 0;
}

uint16_t lv_arc_get_bg_angle_end(lv_obj_t *obj)
{
    arc_data *d = arc_of(obj);
    return d ? d->bg_end : 0;
}

// Until a value is set this returns the kArcValueUnset marker, not a number within the range.
int16_t lv_arc_get_value(const lv_obj_t *obj)
{
    arc_data *d = arc_of(obj);
    return d ? d->value : 0;
}

int16_t lv_arc_get_min_value(const lv_obj_t *obj)
{
    arc_data *d = arc_of(obj);
    return d ? d->min : 0;
}

int16_t lv_arc_get_max_value(const lv_obj_t *obj)
{
    arc_data *d = arc_of(obj);
    return d ? d->max : 0;
}

/* ------------------------------------------------------------------ spinbox API */

lv_obj_t *lv_spinbox_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_spinbox_class, parent);
    o->ext = std::make_unique<spinbox_data>();
    // Builds the first text from the defaults, "+00000", so the box has something to measure when
    // obj_created runs.
    spinbox_update(o);
    lvi::obj_created(o);
    return o;
}

void lv_spinbox_set_value(lv_obj_t *obj, int32_t i)
{
    spinbox_data *d = spinbox_of(obj);
    if (!d)
        return;
    d->value = LV_CLAMP(d->min, i, d->max);
    spinbox_update(obj);
}

// Takes effect in increment and decrement alone, so the text needs no update.
void lv_spinbox_set_rollover(lv_obj_t *obj, bool b)
{
    if (spinbox_data *d = spinbox_of(obj))
        d->rollover = b;
}

// At most ten digits, enough for the magnitude of an int32_t. A separator at or past the last
// digit would have nothing after it, so it is dropped.
void lv_spinbox_set_digit_format(lv_obj_t *obj, uint8_t digit_count, uint8_t separator_position)
{
    spinbox_data *d = spinbox_of(obj);
    if (!d)
        return;
    if (digit_count > kSpinboxMaxDigits)
        digit_count = kSpinboxMaxDigits;
    if (separator_position >= digit_count)
        separator_position = 0;
    d->digits = digit_count;
    d->dec_pos = separator_position;
    spinbox_update(obj);
}

void lv_spinbox_set_step(lv_obj_t *obj, uint32_t step)
{
    spinbox_data *d = spinbox_of(obj);
    if (!d)
        return;
    // A step of 0 would never change the value and becomes 1; larger steps are held to what the
    // signed field can store.
    d->step = step == 0 ? 1 : (int32_t)std::min<uint32_t>(step, INT32_MAX);
    spinbox_update(obj);
}

void lv_spinbox_set_range(lv_obj_t *obj, int32_t range_min, int32_t range_max)
{
    spinbox_data *d = spinbox_of(obj);
    if (!d)
        return;
    if (range_max < range_min)
        std::swap(range_min, range_max);
    d->min = range_min;
    d->max = range_max;
    // The new range may exclude the current value, and its sign decides whether the text starts
    // with a sign, so the value is clamped and the text rebuilt.
    d->value = LV_CLAMP(range_min, d->value, range_max);
    spinbox_update(obj);
}

// Selects a digit by its place from the right, by setting the step to 10 to the power of pos: pos
// 2 gives step 100. A place beyond the larger magnitude of the two limits leaves the step
// unchanged.
void lv_spinbox_set_cursor_pos(lv_obj_t *obj, uint8_t pos)
{
    spinbox_data *d = spinbox_of(obj);
    if (!d)
        return;
    int64_t limit = std::max<int64_t>(d->max, LV_ABS((int64_t)d->min));
    int64_t step = 1;
    // The loop stops once the step passes the limit, so a large pos can't overflow it.
    for (int i = 0; i < pos && step <= limit; i++)
        step *= 10;
    if (pos == 0)
        d->step = 1;
    else if (step <= limit)
        d->step = (int32_t)step;
    spinbox_update(obj);
}

bool lv_spinbox_get_rollover(lv_obj_t *obj)
{
    spinbox_data *d = spinbox_of(obj);
    return d && d->rollover;
}

int32_t lv_spinbox_get_value(lv_obj_t *obj)
{
    spinbox_data *d = spinbox_of(obj);
    return d ? d->value : 0;
}

int32_t lv_spinbox_get_step(lv_obj_t *obj)
{
    spinbox_data *d = spinbox_of(obj);
    return d ? d->step : 0;
}

// Moves the cursor one digit to the right by dividing the step by ten. At step 1 it stays there.
void lv_spinbox_step_next(lv_obj_t *obj)
{
    spinbox_data *d = spinbox_of(obj);
    if (!d)
        return;
    int32_t s = d->step / 10;
    d->step = s > 0 ? s : 1;
    spinbox_update(obj);
}

void lv_spinbox_step_prev(lv_obj_t *obj)
{
    spinbox_data *d = spinbox_of(obj);
    if (!d)
        return;
    int64_t limit = std::max<int64_t>(d->max, LV_ABS((int64_t)d->min));
    int64_t s = (int64_t)d->step * 10;
    // With a largest magnitude of 99999 the step can reach 10000, and a further call leaves it
    // there. The product is taken in 64 bits so it can't overflow before the check.
    if (s <= limit)
        d->step = (int32_t)s;
    spinbox_update(obj);
}

// Adds one step, stops at max or rolls over, then updates the text before sending VALUE_CHANGED,
// so a handler sees both in agreement.
void lv_spinbox_increment(lv_obj_t *obj)
{
    spinbox_data *d = spinbox_of(obj);
    if (!d)
        return;
    int32_t old = d->value;
    int64_t v = (int64_t)d->value + d->step;
    if (v <= d->max) {
        // Crossing zero from below lands on the mirrored value, as the digits suggest.
        if (v > 0 && d->value < 0)
            v = (int64_t)-d->value + d->step;
        d->value = (int32_t)std::min<int64_t>(v, d->max);
    } else {
        // Rollover needs the value to be exactly at max. With max 99 and step 10, 95 first goes to
        // 99 and the next increment goes to min.
        d->value = (d->rollover && d->value == d->max) ? d->min : d->max;
    }
    spinbox_update(obj);
    if (d->value != old)
        lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

// The mirror of lv_spinbox_increment: it stops at min, and with rollover a value already at min
// goes to max.
void lv_spinbox_decrement(lv_obj_t *obj)
{
    spinbox_data *d = spinbox_of(obj);
    if (!d)
        return;
    int32_t old = d->value;
    int64_t v = (int64_t)d->value - d->step;
    if (v >= d->min) {
        // Crossing zero from above flips the sign before the step is taken, so 3 with step 10 goes
        // to -13 rather than -7 and the last digit stays 3.
        if (v < 0 && d->value > 0)
            v = (int64_t)-d->value - d->step;
        d->value = (int32_t)std::max<int64_t>(v, d->min);
    } else {
        d->value = (d->rollover && d->value == d->min) ? d->max : d->min;
    }
    spinbox_update(obj);
    // No event is sent when the value is held at a limit and does not change.
    if (d->value != old)
        lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}
