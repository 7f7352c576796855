// Text area: a text with a cursor that keys and a keyboard edit.
#include "lv_internal.h"

#include <cstring>

namespace {

// The text is UTF-8 and the cursor counts characters, so byte_of must turn it into a byte offset
// before the string is touched. The cursor stays within 0 and the character count. A max_len of 0
// and an empty accepted list both mean no limit.
struct textarea_data : lv_widget_data {
    std::string text;
    std::string placeholder;
    std::string accepted;
    uint32_t cursor = 0; // in characters
    uint32_t max_len = 0;
    bool one_line = false;
};

textarea_data *ta_of(const lv_obj_t *obj)
{
    return lvi::data_of<textarea_data>(obj, &lv_textarea_class);
}

// Byte offset of character index pos.
size_t byte_of(const std::string &s, uint32_t pos)
{
    // Walks whole UTF-8 sequences and stops at the end of the string, so a position past the last
    // character gives s.size(). In "aéb" position 2 is byte 3, since é takes two bytes.
    size_t i = 0;
    for (uint32_t k = 0; k < pos && i < s.size(); k++)
        lvi::utf8_next(s.c_str(), s.size(), &i);
    return i;
}

uint32_t char_count(const std::string &s)
{
    uint32_t n = 0;
    for (size_t i = 0; i < s.size(); n++)
        lvi::utf8_next(s.c_str(), s.size(), &i);
    return n;
}

// Redraws and also asks for a new layout, because edited text may change the content size that
// ta_self_size reports. Pure cursor moves don't need this.
void changed(lv_obj_t *obj)
{
    lvi::invalidate_obj(obj);
    lvi::mark_layout_dirty(obj);
}

// Decides whether one more character may enter the text. Line breaks are refused in one-line mode,
// then the limit is checked in characters rather than bytes, then the accepted list, where a match
// on one entry is enough.
bool accepted(const textarea_data *d, uint32_t c)
{
    if (d->one_line && (c == '\n' || c == '\r'))
        return false;
    if (d->max_len && char_count(d->text) >= d->max_len)
        return false;
    if (d->accepted.empty())
        return true;
    size_t i = 0;
    while (i < d->accepted.size())
        if (lvi::utf8_next(d->accepted.c_str(), d->accepted.size(), &i) == c)
            return true;
    return false;
}

void ta_self_size(lv_obj_t *obj, lv_point_t *size)
{
    lvi::text_style t = lvi::text_style_of(obj, LV_PART_MAIN);
    lvi::text_size(t.font, ta_of(obj)->text.c_str(), t.letter_space, t.line_space, 0, false, size);
    // An empty text still gets the height of one line, so a content-sized field does not collapse.
    size->y = (lv_coord_t)std::max<int>(size->y, lv_font_get_line_height(t.font));
}

void ta_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    textarea_data *d = ta_of(obj);
    lvi::text_style t = lvi::text_style_of(obj, LV_PART_MAIN);
    lv_area_t c;
    lv_obj_get_content_coords(obj, &c);
    int lh = lv_font_get_line_height(t.font);
    cairo_save(ctx->cr);
    cairo_rectangle(ctx->cr, obj->coords.x1, obj->coords.y1, lv_area_get_width(&obj->coords),
                    lv_area_get_height(&obj->coords));
    cairo_clip(ctx->cr);
    bool empty = d->text.empty();
    // The placeholder replaces an empty text for drawing, with the colour and opacity of its own
    // part. The font and spacing still come from the main part.
    const std::string &shown = empty ? d->placeholder : d->text;
    lvi::text_style ts = empty ? lvi::text_style_of(obj, LV_PART_TEXTAREA_PLACEHOLDER) : t;
    std::vector<lvi::text_line> lines;
    lvi::text_layout(t.font, shown.c_str(), t.letter_space, lv_area_get_width(&c), !d->one_line, &lines);
    int y = c.y1;
    for (auto &l : lines) {
        lvi::draw_text_line(ctx, t.font, l.text.c_str(), l.text.size(), c.x1, y, ts.color,
                            lvi::opa_mul(ctx->opa, ts.opa), t.letter_space);
        y += lh + t.line_space;
    }
    // The cursor: the CURSOR part over the character at its place (one-line texts).
    size_t cb = byte_of(d->text, d->cursor);
    int cx = c.x1 + lvi::text_width(t.font, d->text.c_str(), cb, t.letter_space);
    // The cursor is as wide as the character it stands on: utf8_next moves next past that
    // character and next - cb is its byte length. At the end of the text, or with the placeholder
    // showing, the width of a space is used.
    size_t next = cb;
    int cw = cb < d->text.size()
                 ? (lvi::utf8_next(d->text.c_str(), d->text.size(), &next), lvi::text_width(t.font, d->text.c_str() + cb, next - cb, 0))
                 : lvi::text_width(t.font, " ", 1, 0);
    lv_area_t ca{(lv_coord_t)cx, (lv_coord_t)c.y1, (lv_coord_t)(cx + cw - 1), (lv_coord_t)(c.y1 + lh - 1)};
    lvi::draw_rect_part(obj, LV_PART_CURSOR, &ca, ctx, ctx->opa);
    cairo_restore(ctx->cr);
}

// Keys become calls to the public functions, so typed input obeys the same rules as calls from
// code. Events that bubble up from another object are ignored. Enter sends READY in one-line mode,
// and otherwise falls through to add_char as a line break.
void ta_event(lv_event_t *e)
{
    lv_obj_t *obj = lv_event_get_current_target(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || obj != lv_event_get_target(e))
        return;
    uint32_t c = lv_event_get_key(e); // the whole code: it may be a character
    if (c == LV_KEY_RIGHT)
        lv_textarea_cursor_right(obj);
    else if (c == LV_KEY_LEFT)
        lv_textarea_cursor_left(obj);
    else if (c == LV_KEY_UP || c == LV_KEY_DOWN)
        ; // one line of text here: nothing above or below
    else if (c == LV_KEY_BACKSPACE)
        lv_textarea_del_char(obj);
    else if (c == LV_KEY_DEL)
        lv_textarea_del_char_forward(obj);
    else if (c == LV_KEY_HOME)
        lv_textarea_set_cursor_pos(obj, 0);
    else if (c == LV_KEY_END)
        lv_textarea_set_cursor_pos(obj, LV_TEXTAREA_CURSOR_LAST);
    else if (c == LV_KEY_ENTER && lv_textarea_get_one_line(obj))
        lv_event_send(obj, LV_EVENT_READY, nullptr);
    else
        lv_textarea_add_char(obj, c);
}

std::string ta_describe(const lv_obj_t *obj)
{
    textarea_data *d = ta_of(obj);
    return "text=" + lvi::quoted(d->text.c_str()) + " cursor=" + std::to_string(d->cursor) +
           lvi::text_color_describe(obj, LV_PART_MAIN);
}

} // namespace

const lv_obj_class_t lv_textarea_class = {
    "textarea", &lv_obj_class, LV_DPI_DEF * 2, LV_DPI_DEF, true, true, ta_event, ta_draw, ta_self_size,
    ta_describe, nullptr,
};

lv_obj_t *lv_textarea_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_textarea_class, parent);
    // The data must be in place before obj_created, since the draw and size callbacks use it
    // without a null check.
    o->ext = std::make_unique<textarea_data>();
    lvi::obj_created(o);
    return o;
}

// Encodes one code point as UTF-8 and inserts it at the cursor. A zero code or a refused character
// changes nothing and sends no event.
void lv_textarea_add_char(lv_obj_t *obj, uint32_t c)
{
    textarea_data *d = ta_of(obj);
    if (!d || c == 0 || !accepted(d, c))
        return;
    // Four bytes for the longest sequence plus a terminator, because insert reads buf as a C
    // string. For example 0x20AC takes the three-byte branch and becomes E2 82 AC.
    char buf[5] = {};
    if (c < 0x80) {
        buf[0] = (char)c;
    } else if (c < 0x800) {
        buf[0] = (char)(0xC0 | (c >> 6));
        buf[1] = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        buf[0] = (char)(0xE0 | (c >> 12));
        buf[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[2] = (char)(0x80 | (c & 0x3F));
    } else {
        buf[0] = (char)(0xF0 | (c >> 18));
        buf[1] = (char)(0x80 | ((c >> 12) & 0x3F));
        buf[2] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[3] = (char)(0x80 | (c & 0x3F));
    }
    d->text.insert(byte_of(d->text, d->cursor), buf);
    d->cursor++;
    changed(obj);
    // The event goes last: a handler may edit or delete the object, and nothing here uses it
    // afterwards.
    lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

// Adds the characters one by one, so each accepted one sends its own VALUE_CHANGED and refused
// ones are skipped while the rest still go in.
void lv_textarea_add_text(lv_obj_t *obj, const char *txt)
{
    if (!ta_of(obj) || !txt)
        return;
    // Copied first, as txt may point into the text being edited. Validity is checked before each
    // character because a VALUE_CHANGED handler may delete the object.
    std::string copy = txt;
    size_t i = 0;
    while (i < copy.size() && lv_obj_is_valid(obj))
        lv_textarea_add_char(obj, lvi::utf8_next(copy.c_str(), copy.size(), &i));
}

void lv_textarea_del_char(lv_obj_t *obj)
{
    textarea_data *d = ta_of(obj);
    if (!d || d->cursor == 0)
        return;
    // Both offsets are taken before erasing, so the whole sequence goes. With "aé" and cursor 2,
    // bytes 1 to 3 are removed.
    size_t from = byte_of(d->text, d->cursor - 1), to = byte_of(d->text, d->cursor);
    d->text.erase(from, to - from);
    d->cursor--;
    changed(obj);
    lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

void lv_textarea_del_char_forward(lv_obj_t *obj)
{
    textarea_data *d = ta_of(obj);
    if (!d || d->cursor >= char_count(d->text))
        return;
    // Steps over the next character and deletes backwards, which leaves the cursor where it was.
    // The check above matters: at the end the move would be clamped and the character before the
    // cursor would go instead.
    lv_textarea_set_cursor_pos(obj, (int32_t)d->cursor + 1);
    lv_textarea_del_char(obj);
}

// The new text passes through add_text, so the filters and the maximum length apply to it and the
// cursor ends after the last accepted character. Null leaves the text as it is.
void lv_textarea_set_text(lv_obj_t *obj, const char *txt)
{
    textarea_data *d = ta_of(obj);
    if (!d || !txt)
        return;
    d->text.clear();
    d->cursor = 0;
    lv_textarea_add_text(obj, txt);
    // An empty txt adds no character, so the cleared text is redrawn from here and no
    // VALUE_CHANGED is sent.
    changed(obj);
}

void lv_textarea_set_placeholder_text(lv_obj_t *obj, const char *txt)
{
    if (textarea_data *d = ta_of(obj)) {
        d->placeholder = txt ? txt : "";
        changed(obj);
    }
}

// Negative positions count from the end: with 5 characters, -1 gives 5 and -2 gives 4. Anything
// out of range is clamped to the text.
void lv_textarea_set_cursor_pos(lv_obj_t *obj, int32_t pos)
{
    textarea_data *d = ta_of(obj);
    if (!d)
        return;
    int32_t n = (int32_t)char_count(d->text);
    if (pos < 0)
        pos = n + pos + 1;
    d->cursor = (uint32_t)LV_CLAMP(0, pos, n);
    lvi::invalidate_obj(obj);
}

void lv_textarea_set_one_line(lv_obj_t *obj, bool en)
{
    textarea_data *d = ta_of(obj);
    if (!d)
        return;
    d->one_line = en;
    // One line is as tall as its text.
    lv_obj_set_height(obj, en ? LV_SIZE_CONTENT : LV_DPI_DEF);
    changed(obj);
}

// Limits later input; a text that is already longer is not cut.
void lv_textarea_set_max_length(lv_obj_t *obj, uint32_t num)
{
    if (textarea_data *d = ta_of(obj))
        d->max_len = num;
}

void lv_textarea_set_accepted_chars(lv_obj_t *obj, const char *list)
{
    if (textarea_data *d = ta_of(obj))
        d->accepted = list ? list : "";
}

// The pointer leads into the widget's own buffer, so copy the text if it must outlast the next
// edit.
const char *lv_textarea_get_text(const lv_obj_t *obj)
{
    textarea_data *d = ta_of(obj);
    return d ? d->text.c_str() : "";
}

uint32_t lv_textarea_get_cursor_pos(const lv_obj_t *obj)
{
    textarea_data *d = ta_of(obj);
    return d ? d->cursor : 0;
}

bool lv_textarea_get_one_line(const lv_obj_t *obj)
{
    textarea_data *d = ta_of(obj);
    return d && d->one_line;
}

void lv_textarea_cursor_right(lv_obj_t *obj)
{
    if (textarea_data *d = ta_of(obj))
        lv_textarea_set_cursor_pos(obj, (int32_t)d->cursor + 1);
}

void lv_textarea_cursor_left(lv_obj_t *obj)
{
    // The check for 0 is needed because set_cursor_pos would read -1 as the end of the text.
    // Moving right needs no such check, as the clamp stops it.
    if (textarea_data *d = ta_of(obj))
        if (d->cursor > 0)
            lv_textarea_set_cursor_pos(obj, (int32_t)d->cursor - 1);
}
