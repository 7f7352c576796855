// Drop-down list, closed: the selected option (or a fixed text) and the arrow symbol.
#include "lv_internal.h"

#include <cstring>

namespace {

using lvi::data_of;

// Keeps a drop-down's state and paints it as one line of text with a symbol at the right end. The
// setters store into the state attached to the object and then ask for a redraw and a new layout;
// drawing and describing later read that same state. The option list is one newline-separated
// string, either owned here or borrowed from the caller, and the borrowed one wins while it is
// set. The selection is an index into whichever list is current.
struct dropdown_data : lv_widget_data {
    std::string options = "Option 1\nOption 2\nOption 3";
    const char *static_options = nullptr;
    const char *text = nullptr; // not copied, as in LVGL
    const void *symbol = LV_SYMBOL_DOWN;
    uint16_t sel = 0;
    const char *get() const { return static_options ? static_options : options.c_str(); }
};

// The public setters and getters test this result for null, then do nothing or return a neutral
// value.
dropdown_data *dropdown_of(const lv_obj_t *obj)
{
    return data_of<dropdown_data>(obj, &lv_dropdown_class);
}

// A fixed text hides the selected option but leaves the index as it was.
std::string shown_text(const dropdown_data *d)
{
    return d->text ? std::string(d->text) : lvi::option_at(d->get(), d->sel);
}

// The width is reported as 0 whatever the options say, so a long option does not widen the widget;
// the height is one line of the main font.
void dropdown_self_size(lv_obj_t *obj, lv_point_t *size)
{
    lvi::text_style t = lvi::text_style_of(obj, LV_PART_MAIN);
    size->x = 0;
    size->y = (lv_coord_t)lv_font_get_line_height(t.font);
}

void dropdown_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    dropdown_data *d = dropdown_of(obj);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    int ch = lv_area_get_height(&content);
    cairo_save(ctx->cr);
    cairo_rectangle(ctx->cr, obj->coords.x1, obj->coords.y1, lv_area_get_width(&obj->coords),
                    lv_area_get_height(&obj->coords));
    // Clips to the whole widget, padding included, so long text cannot spill over its neighbours;
    // the restore at the end lifts the clip.
    cairo_clip(ctx->cr);
    // The symbol at the right end, in the indicator's text style.
    int sym_w = 0;
    if (d->symbol && lv_img_src_get_type(d->symbol) == LV_IMG_SRC_SYMBOL) {
        auto *sym = static_cast<const char *>(d->symbol);
        lvi::text_style ts = lvi::text_style_of(obj, LV_PART_INDICATOR);
        sym_w = lvi::text_width(ts.font, sym, strlen(sym), ts.letter_space);
        int sh = lv_font_get_line_height(ts.font);
        // x2 is inclusive, hence the + 1: with x2 = 99 and a symbol 10 wide, it starts at 90 and
        // ends on 99. A height of 40 and a line of 16 put its top 12 below the content's.
        lvi::draw_text_line(ctx, ts.font, sym, strlen(sym), content.x2 + 1 - sym_w, content.y1 + (ch - sh) / 2,
                            ts.color, lvi::opa_mul(ctx->opa, ts.opa), ts.letter_space);
    } else if (d->symbol) {
        int iw = 0, ih = 0;
        // An image whose size cannot be read is left out, and the text is still drawn.
        if (lvi::img_get_size(d->symbol, &iw, &ih)) {
            lv_area_t ia{(lv_coord_t)(content.x2 + 1 - iw), (lv_coord_t)(content.y1 + (ch - ih) / 2), content.x2,
                         (lv_coord_t)(content.y1 + (ch - ih) / 2 + ih - 1)};
            lvi::draw_img_src(d->symbol, obj, LV_PART_INDICATOR, &ia, ctx, ctx->opa, false);
            sym_w = iw; // NOLINT(clang-analyzer-deadcode.DeadStores): kept beside the text symbol's
        }
    }
    lvi::text_style t = lvi::text_style_of(obj, LV_PART_MAIN);
    std::string txt = shown_text(d);
    int tw = lvi::text_width(t.font, txt.c_str(), txt.size(), t.letter_space);
    int lh = lv_font_get_line_height(t.font);
    lvi::draw_text_line(ctx, t.font, txt.c_str(), txt.size(), lvi::line_x(content, tw, t.align),
                        content.y1 + (ch - lh) / 2, t.color, lvi::opa_mul(ctx->opa, t.opa), t.letter_space);
    cairo_restore(ctx->cr);
}

std::string dropdown_describe(const lv_obj_t *obj)
{
    dropdown_data *d = dropdown_of(obj);
    char buf[40];
    // Two five-digit numbers make 33 characters plus the terminator, which fits the buffer.
    snprintf(buf, sizeof(buf), " index=%u options=%u closed", (unsigned)d->sel, (unsigned)lvi::option_count(d->get()));
    return "text=" + lvi::quoted(shown_text(d).c_str()) + buf + lvi::text_color_describe(obj, LV_PART_MAIN);
}

void dropdown_changed(lv_obj_t *obj)
{
    lvi::invalidate_obj(obj);
    lvi::mark_layout_dirty(obj);
}

} // namespace

// The initialisers are positional, so their order must follow the fields of lv_obj_class_t.
const lv_obj_class_t lv_dropdown_class = {
    "dropdown", &lv_obj_class, (LV_DPI_DEF * 5) / 4, LV_SIZE_CONTENT, true, true, nullptr, dropdown_draw,
    dropdown_self_size, dropdown_describe, nullptr,
};

lv_obj_t *lv_dropdown_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_dropdown_class, parent);
    o->ext = std::make_unique<dropdown_data>();
    lv_obj_clear_flag(o, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(o, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lvi::obj_created(o);
    return o;
}

void lv_dropdown_set_text(lv_obj_t *obj, const char *txt)
{
    if (dropdown_data *d = dropdown_of(obj)) {
        d->text = txt;
        dropdown_changed(obj);
    }
}

void lv_dropdown_set_options(lv_obj_t *obj, const char *options)
{
    dropdown_data *d = dropdown_of(obj);
    if (!d || !options)
        return;
    // The argument may be the pointer lv_dropdown_get_options returned, so it is copied before the
    // old string is given up.
    std::string copy = options;
    d->options.swap(copy);
    // get() prefers the static pointer, which would otherwise hide the new copy.
    d->static_options = nullptr;
    d->sel = 0;
    dropdown_changed(obj);
}

void lv_dropdown_set_options_static(lv_obj_t *obj, const char *options)
{
    dropdown_data *d = dropdown_of(obj);
    if (!d || !options)
        return;
    // Only the pointer is kept: the caller's string must outlive its use here.
    d->static_options = options;
    d->options.clear();
    d->sel = 0;
    dropdown_changed(obj);
}

void lv_dropdown_set_selected(lv_obj_t *obj, uint16_t sel_opt)
{
    dropdown_data *d = dropdown_of(obj);
    if (!d)
        return;
    uint16_t n = lvi::option_count(d->get());
    // Clamps to the last option: with 3 options, 7 becomes 2. An empty list gives 0, as n - 1
    // would wrap to 65535.
    d->sel = sel_opt < n ? sel_opt : (uint16_t)(n ? n - 1 : 0);
    dropdown_changed(obj);
}

void lv_dropdown_set_symbol(lv_obj_t *obj, const void *symbol)
{
    if (dropdown_data *d = dropdown_of(obj)) {
        d->symbol = symbol;
        dropdown_changed(obj);
    }
}

const char *lv_dropdown_get_text(lv_obj_t *obj)
{
    dropdown_data *d = dropdown_of(obj);
    // Null also means that no fixed text is set; the selected option is not returned in its place.
    return d ? d->text : nullptr;
}

const char *lv_dropdown_get_options(const lv_obj_t *obj)
{
    dropdown_data *d = dropdown_of(obj);
    return d ? d->get() : "";
}

uint16_t lv_dropdown_get_selected(const lv_obj_t *obj)
{
    dropdown_data *d = dropdown_of(obj);
    return d ? d->sel : 0;
}

uint16_t lv_dropdown_get_option_cnt(const lv_obj_t *obj)
{
    dropdown_data *d = dropdown_of(obj);
    return d ? lvi::option_count(d->get()) : 0;
}

void lv_dropdown_get_selected_str(const lv_obj_t *obj, char *buf, uint32_t buf_size)
{
    dropdown_data *d = dropdown_of(obj);
    if (!d) {
        if (buf && buf_size)
            buf[0] = '\0';
        return;
    }
    // Copies the selected option even while a fixed text is shown.
    lvi::option_copy(d->get(), d->sel, buf, buf_size);
}

bool lv_dropdown_is_open(lv_obj_t *obj)
{
    return false; // the list is never opened here
}
