// Button matrix and the keyboard built on it.
#include "lv_internal.h"

#include <cstring>

namespace {

using lvi::data_of;

// State shared by the button matrix and the keyboard, held in the object's ext. texts, row_of and
// ctrl run in parallel, one entry per button, so a button id indexes all three; set_map rebuilds
// them together. The strings belong to the caller and are only pointed to, so they must outlive
// their use here.
struct btnmatrix_data : lv_widget_data {
    // The array as the caller passed it, kept so that lv_btnmatrix_get_map can return the same
    // pointer. Drawing and navigation work from texts and row_of instead.
    const char **map = nullptr;
    std::vector<const char *> texts;    // the buttons' texts, rows flattened
    std::vector<int> row_of;            // row of each button
    std::vector<lv_btnmatrix_ctrl_t> ctrl;
    int rows = 0;
    // Index into texts, or LV_BTNMATRIX_BTN_NONE. Code that changes the number of buttons must
    // bring it back into range, because drawing, key handling and btnm_describe index with it.
    uint16_t sel = LV_BTNMATRIX_BTN_NONE;
    // keyboard
    lv_obj_t *ta = nullptr;
    lv_keyboard_mode_t mode = LV_KEYBOARD_MODE_TEXT_LOWER;
};

// Returns null for a null object or one of another class, which is how the public functions ignore
// wrong arguments. The class must match exactly, since the static_cast relies on both create
// functions having put a btnmatrix_data into ext.
btnmatrix_data *btnm_of(const lv_obj_t *obj)
{
    if (!obj || (obj->cls != &lv_btnmatrix_class && obj->cls != &lv_keyboard_class))
        return nullptr;
    return static_cast<btnmatrix_data *>(obj->ext.get());
}

bool btn_skipped(const btnmatrix_data *d, size_t i)
{
    return d->ctrl[i] & (LV_BTNMATRIX_CTRL_HIDDEN | LV_BTNMATRIX_CTRL_DISABLED);
}

int btn_width_units(const btnmatrix_data *d, size_t i)
{
    // The low three bits hold the relative width, 1 to 7. Zero counts as 1, so the zeroed controls
    // left by set_map give equal buttons.
    int w = d->ctrl[i] & 7;
    return w ? w : 1;
}

// The buttons' areas from the object's present content area, as drawn.
std::vector<lv_area_t> btn_areas(const lv_obj_t *obj, const btnmatrix_data *d)
{
    std::vector<lv_area_t> out(d->texts.size());
    // The result still has one entry per button. With no rows there are no buttons either, and the
    // division by rows below is avoided.
    if (d->texts.empty() || d->rows == 0)
        return out;
    lv_area_t c;
    lv_obj_get_content_coords(obj, &c);
    int gap_r = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_PAD_ROW).num;
    int gap_c = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_PAD_COLUMN).num;
    int ch = lv_area_get_height(&c), cw = lv_area_get_width(&c);
    // Rounded down, so a few pixels may stay free at the bottom: height 102, three rows and a gap
    // of 5 give (102 - 10) / 3 = 30, which leaves 2 pixels.
    int row_h = (ch - (d->rows - 1) * gap_r) / d->rows;
    size_t i = 0;
    for (int r = 0; r < d->rows; r++) {
        size_t first = i;
        int units = 0;
        // Relies on row_of never decreasing, as set_map builds it. An empty row takes no buttons
        // here but still uses up its share of the height.
        while (i < d->texts.size() && d->row_of[i] == r)
            units += btn_width_units(d, i++);
        int n = (int)(i - first);
        int free_w = cw - (n - 1) * gap_c;
        int x = c.x1, used = 0;
        for (size_t k = first; k < i; k++) {
            used += btn_width_units(d, k);
            // The right edge comes from the running sum of units, not from adding rounded widths,
            // so rounding errors don't pile up and the last button ends at the content edge. With
            // width 100, no gap and three equal buttons the ends are 33, 66 and 100, giving 0..32,
            // 33..65 and 66..99. The product is 64-bit to avoid overflow.
            int x_end = c.x1 + (int)((int64_t)free_w * used / std::max(units, 1)) + (int)(k - first) * gap_c;
            int y1 = c.y1 + r * (row_h + gap_r);
            out[k] = lv_area_t{(lv_coord_t)x, (lv_coord_t)y1, (lv_coord_t)(x_end - 1), (lv_coord_t)(y1 + row_h - 1)};
            x = x_end + gap_c;
        }
    }
    return out;
}

// Style lookups depend on the object's state, so the state is swapped for each button's own while
// its box and text style are resolved, then put back. Whole-object flags such as pressed are
// removed first; otherwise every button would show them.
void btnm_draw(lv_obj_t *obj, lv_draw_ctx *ctx)
{
    btnmatrix_data *d = btnm_of(obj);
    std::vector<lv_area_t> areas = btn_areas(obj, d);
    lv_state_t own = obj->state;
    for (size_t i = 0; i < d->texts.size(); i++) {
        if (d->ctrl[i] & LV_BTNMATRIX_CTRL_HIDDEN)
            continue;
        // Each button is drawn as the ITEMS part in its own state.
        lv_state_t st = own & ~(LV_STATE_FOCUSED | LV_STATE_FOCUS_KEY | LV_STATE_CHECKED | LV_STATE_PRESSED);
        // Only the selected button shows focus, and only while the object itself has it.
        if (i == d->sel && (own & LV_STATE_FOCUSED))
            st |= own & (LV_STATE_FOCUSED | LV_STATE_FOCUS_KEY | LV_STATE_EDITED);
        if (d->ctrl[i] & LV_BTNMATRIX_CTRL_CHECKED)
            st |= LV_STATE_CHECKED;
        if (d->ctrl[i] & LV_BTNMATRIX_CTRL_DISABLED)
            st |= LV_STATE_DISABLED;
        obj->state = st;
        lvi::draw_rect_part(obj, LV_PART_ITEMS, &areas[i], ctx, ctx->opa);
        lvi::text_style t = lvi::text_style_of(obj, LV_PART_ITEMS);
        // Must be restored before the next button or the return, or the object would keep one
        // button's state. The text style has already been read by now.
        obj->state = own;
        const char *txt = d->texts[i];
        int tw = lvi::text_width(t.font, txt, strlen(txt), t.letter_space);
        int lh = lv_font_get_line_height(t.font);
        const lv_area_t &a = areas[i];
        lvi::draw_text_line(ctx, t.font, txt, strlen(txt), a.x1 + (lv_area_get_width(&a) - tw) / 2,
                            a.y1 + (lv_area_get_height(&a) - lh) / 2, t.color, lvi::opa_mul(ctx->opa, t.opa),
                            t.letter_space);
    }
}

// Picks the lowest id that is neither hidden nor disabled, or none if there is no such button.
void select_first(btnmatrix_data *d)
{
    uint16_t b = 0;
    while (b < d->texts.size() && btn_skipped(d, b))
        b++;
    d->sel = b < d->texts.size() ? b : LV_BTNMATRIX_BTN_NONE;
}

// One step left or right through every enabled button, wrapping at the ends.
void step_sel(btnmatrix_data *d, int dir)
{
    int n = (int)d->texts.size();
    if (n == 0)
        return;
    // With no selection the start lies one step before the wanted end: going right from n - 1
    // lands on 0, going left from 0 lands on n - 1.
    int start = d->sel == LV_BTNMATRIX_BTN_NONE ? (dir > 0 ? n - 1 : 0) : d->sel;
    int i = start;
    // Makes at most n steps, the last of which returns to the start, so a single usable button
    // stays selected. Adding n keeps the remainder from going negative: with n = 5, going left
    // from 0 gives (0 - 1 + 5) % 5 = 4.
    for (int k = 0; k < n; k++) {
        i = (i + dir + n) % n;
        if (!btn_skipped(d, (size_t)i)) {
            d->sel = (uint16_t)i;
            return;
        }
    }
    d->sel = LV_BTNMATRIX_BTN_NONE;
}

// Up or down to the button whose row lies above or below and that spans the present centre.
void vertical_sel(const lv_obj_t *obj, btnmatrix_data *d, int dir)
{
    if (d->sel == LV_BTNMATRIX_BTN_NONE) {
        select_first(d);
        return;
    }
    // Computed afresh from the present size and style, so navigation follows what is drawn.
    std::vector<lv_area_t> a = btn_areas(obj, d);
    int gap_c = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_PAD_COLUMN).num;
    const lv_area_t &cur = a[d->sel];
    int centre = cur.x1 + lv_area_get_width(&cur) / 2;
    int n = (int)d->texts.size();
    // Scans outward in id order, so the nearest row is tried first. If its matching button is
    // hidden or disabled, the scan goes on to rows further away; if nothing fits, the selection
    // stays.
    for (int i = d->sel + dir; i >= 0 && i < n; i += dir) {
        bool other_row = dir > 0 ? a[i].y1 > cur.y1 : a[i].y1 < cur.y1;
        // The gap between two buttons is counted to one side only, so a centre that falls into it
        // still finds a button: the left neighbour when moving down, the right one when moving up.
        bool spans = dir > 0 ? centre >= a[i].x1 && centre <= a[i].x2 + gap_c
                             : centre >= a[i].x1 - gap_c && centre <= a[i].x2;
        if (other_row && spans && !btn_skipped(d, (size_t)i)) {
            d->sel = (uint16_t)i;
            return;
        }
    }
}

void btnm_event(lv_event_t *e)
{
    lv_obj_t *obj = lv_event_get_current_target(e);
    // Handles only events sent to this object itself, not those that bubbled up from a child.
    if (obj != lv_event_get_target(e))
        return;
    btnmatrix_data *d = btnm_of(obj);
    switch (lv_event_get_code(e)) {
    case LV_EVENT_FOCUSED:
        // A keypad selects the first usable button when none is selected.
        if (d->sel == LV_BTNMATRIX_BTN_NONE) {
            lv_indev_t *indev = lv_indev_get_act();
            if (!indev)
                indev = lv_indev_get_next(nullptr);
            if (lv_indev_get_type(indev) == LV_INDEV_TYPE_KEYPAD)
                select_first(d);
        }
        lvi::invalidate_obj(obj);
        break;
    case LV_EVENT_DEFOCUSED:
        // Forgetting the selection here means the next focus starts afresh: a keypad gets the
        // first usable button again.
        d->sel = LV_BTNMATRIX_BTN_NONE;
        lvi::invalidate_obj(obj);
        break;
    case LV_EVENT_KEY: {
        uint32_t c = lvi::key_low_byte(e);
        if (c == LV_KEY_RIGHT)
            step_sel(d, 1);
        else if (c == LV_KEY_LEFT)
            step_sel(d, -1);
        else if (c == LV_KEY_DOWN)
            vertical_sel(obj, d, 1);
        else if (c == LV_KEY_UP)
            vertical_sel(obj, d, -1);
        lvi::invalidate_obj(obj);
        break;
    }
    case LV_EVENT_RELEASED:
        // lv_btnmatrix_set_selected_btn accepts hidden and disabled buttons, so usability is
        // checked again before reporting a press.
        if (d->sel != LV_BTNMATRIX_BTN_NONE && !btn_skipped(d, d->sel)) {
            uint32_t id = d->sel;
            // The parameter points to a local copy of the id, so a handler may read it only during
            // the call. On a keyboard this event is also what runs lv_keyboard_def_event_cb.
            lv_event_send(obj, LV_EVENT_VALUE_CHANGED, &id);
        }
        break;
    default:
        break;
    }
}

std::string btnm_describe(const lv_obj_t *obj)
{
    btnmatrix_data *d = btnm_of(obj);
    std::string s = "buttons=" + std::to_string(d->texts.size());
    if (d->sel != LV_BTNMATRIX_BTN_NONE)
        s += " selected=" + lvi::quoted(d->texts[d->sel]);
    // The captions' colour on the keys that are not selected (the selected one is drawn focused).
    auto *o = const_cast<lv_obj_t *>(obj);
    const lv_state_t own = o->state;
    // The const object's state is changed only for the colour lookup and restored straight after,
    // the same swap that btnm_draw uses.
    o->state = own & ~(LV_STATE_FOCUSED | LV_STATE_FOCUS_KEY | LV_STATE_EDITED | LV_STATE_PRESSED);
    s += lvi::text_color_describe(obj, LV_PART_ITEMS);
    o->state = own;
    return s;
}

// Flattens the map into buttons and rows. {"a", "b", "\n", "c", ""} gives texts a, b, c, row_of 0,
// 0, 1 and two rows. An empty string or a null pointer ends the map; a null map leaves no buttons.
void set_map(lv_obj_t *obj, btnmatrix_data *d, const char **map)
{
    d->map = map;
    d->texts.clear();
    d->row_of.clear();
    d->rows = 0;
    if (map) {
        d->rows = 1;
        for (size_t i = 0; map[i] && map[i][0] != '\0'; i++) {
            if (strcmp(map[i], "\n") == 0) {
                d->rows++;
                continue;
            }
            d->texts.push_back(map[i]);
            d->row_of.push_back(d->rows - 1);
        }
    }
    // All widths and flags are reset, so a control map has to be set after the button map, not
    // before.
    d->ctrl.assign(d->texts.size(), 0);
    // The selection survives by index, not by text, as long as that index still exists.
    if (d->sel != LV_BTNMATRIX_BTN_NONE && d->sel >= d->texts.size())
        d->sel = LV_BTNMATRIX_BTN_NONE;
    lvi::invalidate_obj(obj);
}

/* ------------------------------------------------------------------ keyboard maps */

constexpr lv_btnmatrix_ctrl_t kCtrlFlags = LV_BTNMATRIX_CTRL_NO_REPEAT | LV_BTNMATRIX_CTRL_CLICK_TRIG;

// The captions double as commands: lv_keyboard_def_event_cb compares them as strings, so changing
// one here without the other turns the key into plain text input.
const char *kMapLower[] = {"1#", "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", LV_SYMBOL_BACKSPACE, "\n",
                           "ABC", "a", "s", "d", "f", "g", "h", "j", "k", "l", LV_SYMBOL_NEW_LINE, "\n",
                           "_", "-", "z", "x", "c", "v", "b", "n", "m", ".", ",", ":", "\n",
                           LV_SYMBOL_KEYBOARD, LV_SYMBOL_LEFT, " ", LV_SYMBOL_RIGHT, LV_SYMBOL_OK, ""};
// Must keep the same layout as kMapLower, because kCtrlText serves both. "ABC" and "abc" share
// index 12, so after a switch the selection rests on the key that switches back.
const char *kMapUpper[] = {"1#", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", LV_SYMBOL_BACKSPACE, "\n",
                           "abc", "A", "S", "D", "F", "G", "H", "J", "K", "L", LV_SYMBOL_NEW_LINE, "\n",
                           "_", "-", "Z", "X", "C", "V", "B", "N", "M", ".", ",", ":", "\n",
                           LV_SYMBOL_KEYBOARD, LV_SYMBOL_LEFT, " ", LV_SYMBOL_RIGHT, LV_SYMBOL_OK, ""};
const char *kMapSpecial[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", LV_SYMBOL_BACKSPACE, "\n",
                             "abc", "+", "&", "/", "*", "=", "%", "!", "?", "#", "<", ">", "\n",
                             "\\", "@", "$", "(", ")", "{", "}", "[", "]", ";", "\"", "'", "\n",
                             LV_SYMBOL_KEYBOARD, LV_SYMBOL_LEFT, " ", LV_SYMBOL_RIGHT, LV_SYMBOL_OK, ""};
// Has no "abc", "ABC" or "1#" key, so the default handler never leaves this mode; that takes a
// call to lv_keyboard_set_mode.
const char *kMapNumber[] = {"1", "2", "3", LV_SYMBOL_KEYBOARD, "\n",
                            "4", "5", "6", LV_SYMBOL_OK, "\n",
                            "7", "8", "9", LV_SYMBOL_BACKSPACE, "\n",
                            "+/-", "0", ".", LV_SYMBOL_LEFT, LV_SYMBOL_RIGHT, ""};

// Widths and flags per button, in the order of the maps above.
const lv_btnmatrix_ctrl_t kCtrlText[] = {
    kCtrlFlags | 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, kCtrlFlags | 7,
    kCtrlFlags | 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, kCtrlFlags | 7,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    kCtrlFlags | 2, kCtrlFlags | 2, 6, kCtrlFlags | 2, kCtrlFlags | 2};
// One entry per button, with none for the "\n" strings. Widths count within their own row: the
// bottom row adds up to 2 + 2 + 6 + 2 + 2 = 14 units, so the space key gets 6/14 of the free
// width.
const lv_btnmatrix_ctrl_t kCtrlSpecial[] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, kCtrlFlags | 2,
    kCtrlFlags | 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    kCtrlFlags | 2, kCtrlFlags | 2, 6, kCtrlFlags | 2, kCtrlFlags | 2};
const lv_btnmatrix_ctrl_t kCtrlNumber[] = {
    1, 1, 1, kCtrlFlags | 2,
    1, 1, 1, kCtrlFlags | 2,
    1, 1, 1, kCtrlFlags | 2,
    1, 1, 1, 1, 1};

struct keyboard_mode_row {
    lv_keyboard_mode_t mode;
    const char **map;
    const lv_btnmatrix_ctrl_t *ctrl;
};
const keyboard_mode_row kModes[] = {
    {LV_KEYBOARD_MODE_TEXT_LOWER, kMapLower, kCtrlText},
    {LV_KEYBOARD_MODE_TEXT_UPPER, kMapUpper, kCtrlText},
    {LV_KEYBOARD_MODE_SPECIAL, kMapSpecial, kCtrlSpecial},
    {LV_KEYBOARD_MODE_NUMBER, kMapNumber, kCtrlNumber},
};

// Loads the map first and the controls second, since set_map clears the controls. A mode that has
// no row in kModes leaves the present buttons as they are.
void keyboard_apply_mode(lv_obj_t *kb, btnmatrix_data *d)
{
    for (const keyboard_mode_row &m : kModes) {
        if (m.mode != d->mode)
            continue;
        uint16_t sel = d->sel;
        set_map(kb, d, m.map);
        lv_btnmatrix_set_ctrl_map(kb, m.ctrl);
        // Keeps the selected index where the new map has it. The number map has 17 buttons, so
        // index 20 from a text map becomes no selection.
        d->sel = sel < d->texts.size() ? sel : LV_BTNMATRIX_BTN_NONE;
    }
}

} // namespace

const lv_obj_class_t lv_btnmatrix_class = {
    "btnmatrix", &lv_obj_class, LV_DPI_DEF * 2, LV_DPI_DEF, true, true, btnm_event, btnm_draw, nullptr,
    btnm_describe, nullptr,
};
const lv_obj_class_t lv_keyboard_class = {
    "keyboard", &lv_btnmatrix_class, LV_PCT(100), LV_PCT(50), true, true, btnm_event, btnm_draw, nullptr,
    btnm_describe, nullptr,
};

lv_obj_t *lv_btnmatrix_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_btnmatrix_class, parent);
    // ext must be filled before btnm_of is used on the new object, because set_map writes through
    // the pointer it returns.
    o->ext = std::make_unique<btnmatrix_data>();
    // Static because the object keeps pointing to this array after the function returns.
    static const char *def_map[] = {"Btn1", "Btn2", "Btn3", "\n", "Btn4", "Btn5", ""};
    set_map(o, btnm_of(o), def_map);
    lvi::obj_created(o);
    return o;
}

void lv_btnmatrix_set_map(lv_obj_t *obj, const char *map[])
{
    if (btnmatrix_data *d = btnm_of(obj))
        set_map(obj, d, map);
}

void lv_btnmatrix_set_ctrl_map(lv_obj_t *obj, const lv_btnmatrix_ctrl_t ctrl_map[])
{
    btnmatrix_data *d = btnm_of(obj);
    if (!d || !ctrl_map)
        return;
    // Reads one entry for each present button, so the array must be at least that long; "\n"
    // entries of the map are not counted. Old widths and flags are replaced entirely.
    for (size_t i = 0; i < d->ctrl.size(); i++)
        d->ctrl[i] = ctrl_map[i];
    lvi::invalidate_obj(obj);
}

void lv_btnmatrix_set_selected_btn(lv_obj_t *obj, uint16_t btn_id)
{
    btnmatrix_data *d = btnm_of(obj);
    if (!d)
        return;
    // An id out of range clears the selection instead of being ignored.
    d->sel = btn_id < d->texts.size() ? btn_id : LV_BTNMATRIX_BTN_NONE;
    lvi::invalidate_obj(obj);
}

void lv_btnmatrix_set_btn_ctrl(lv_obj_t *obj, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl)
{
    btnmatrix_data *d = btnm_of(obj);
    if (d && btn_id < d->ctrl.size()) {
        // Bits are added to the existing ones, width included: width 5 combined with 2 gives 7. To
        // set a new width, clear the low three bits first.
        d->ctrl[btn_id] |= ctrl;
        lvi::invalidate_obj(obj);
    }
}

void lv_btnmatrix_clear_btn_ctrl(lv_obj_t *obj, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl)
{
    btnmatrix_data *d = btnm_of(obj);
    if (d && btn_id < d->ctrl.size()) {
        d->ctrl[btn_id] &= (lv_btnmatrix_ctrl_t)~ctrl;
        lvi::invalidate_obj(obj);
    }
}

const char **lv_btnmatrix_get_map(const lv_obj_t *obj)
{
    btnmatrix_data *d = btnm_of(obj);
    return d ? d->map : nullptr;
}

uint16_t lv_btnmatrix_get_selected_btn(const lv_obj_t *obj)
{
    btnmatrix_data *d = btnm_of(obj);
    return d ? d->sel : (uint16_t)LV_BTNMATRIX_BTN_NONE;
}

const char *lv_btnmatrix_get_btn_text(const lv_obj_t *obj, uint16_t btn_id)
{
    btnmatrix_data *d = btnm_of(obj);
    return d && btn_id < d->texts.size() ? d->texts[btn_id] : nullptr;
}

bool lv_btnmatrix_has_btn_ctrl(lv_obj_t *obj, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl)
{
    btnmatrix_data *d = btnm_of(obj);
    // True only if all the bits in ctrl are set, not just some of them.
    return d && btn_id < d->ctrl.size() && (d->ctrl[btn_id] & ctrl) == ctrl;
}

/* ------------------------------------------------------------------ keyboard */

lv_obj_t *lv_keyboard_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_keyboard_class, parent);
    o->ext = std::make_unique<btnmatrix_data>();
    // Keeps a tap on the keys from moving the focus to the keyboard.
    lv_obj_clear_flag(o, LV_OBJ_FLAG_CLICK_FOCUSABLE);
    lv_obj_align(o, LV_ALIGN_BOTTOM_MID, 0, 0);
    // Called directly, because lv_keyboard_set_mode returns early when the mode is unchanged, and
    // a new keyboard already holds the lower-case mode without having any buttons.
    keyboard_apply_mode(o, btnm_of(o));
    lv_obj_add_event_cb(o, lv_keyboard_def_event_cb, LV_EVENT_VALUE_CHANGED, nullptr);
    lvi::obj_created(o);
    return o;
}

void lv_keyboard_set_textarea(lv_obj_t *kb, lv_obj_t *ta)
{
    btnmatrix_data *d = btnm_of(kb);
    // Only the pointer is stored. lv_keyboard_get_textarea checks that the object still exists
    // each time it is asked.
    if (d && kb->cls == &lv_keyboard_class)
        d->ta = ta;
}

void lv_keyboard_set_mode(lv_obj_t *kb, lv_keyboard_mode_t mode)
{
    btnmatrix_data *d = btnm_of(kb);
    // Setting the present mode again does nothing, so controls changed on single buttons are kept;
    // a real change reloads them from the tables.
    if (!d || kb->cls != &lv_keyboard_class || d->mode == mode)
        return;
    d->mode = mode;
    keyboard_apply_mode(kb, d);
}

lv_obj_t *lv_keyboard_get_textarea(const lv_obj_t *kb)
{
    btnmatrix_data *d = btnm_of(kb);
    return d && lv_obj_is_valid(d->ta) ? d->ta : nullptr;
}

lv_keyboard_mode_t lv_keyboard_get_mode(const lv_obj_t *kb)
{
    btnmatrix_data *d = btnm_of(kb);
    return d ? d->mode : (lv_keyboard_mode_t)LV_KEYBOARD_MODE_TEXT_LOWER;
}

// Turns the selected button's text into an action: mode keys first, then close and OK, then
// editing. The first two groups come before the check for a text area, so they work without one.
void lv_keyboard_def_event_cb(lv_event_t *e)
{
    lv_obj_t *kb = lv_event_get_target(e);
    btnmatrix_data *d = btnm_of(kb);
    if (!d || kb->cls != &lv_keyboard_class)
        return;
    uint16_t id = d->sel;
    // Null when nothing is selected, which ends the handler here.
    const char *txt = lv_btnmatrix_get_btn_text(kb, id);
    if (!txt)
        return;
    struct mode_key {
        const char *text;
        lv_keyboard_mode_t mode;
    };
    for (const mode_key &m : {mode_key{"abc", LV_KEYBOARD_MODE_TEXT_LOWER}, mode_key{"ABC", LV_KEYBOARD_MODE_TEXT_UPPER},
                              mode_key{"1#", LV_KEYBOARD_MODE_SPECIAL}}) {
        if (strcmp(txt, m.text) == 0) {
            lv_keyboard_set_mode(kb, m.mode);
            return;
        }
    }
    lv_obj_t *ta = lv_keyboard_get_textarea(kb);
    bool close = strcmp(txt, LV_SYMBOL_CLOSE) == 0 || strcmp(txt, LV_SYMBOL_KEYBOARD) == 0;
    if (close || strcmp(txt, LV_SYMBOL_OK) == 0) {
        // The keyboard first, then its text area; either may be deleted by its handler.
        lv_event_code_t code = close ? LV_EVENT_CANCEL : LV_EVENT_READY;
        // A result other than LV_RES_OK means the keyboard may be gone, so nothing more is
        // touched.
        if (lv_event_send(kb, code, nullptr) != LV_RES_OK)
            return;
        if (ta)
            lv_event_send(ta, code, nullptr);
        return;
    }
    if (!ta)
        return;
    if (strcmp(txt, "Enter") == 0 || strcmp(txt, LV_SYMBOL_NEW_LINE) == 0) {
        lv_textarea_add_char(ta, '\n');
        // In a one-line text area the new-line key also confirms the input.
        if (lv_textarea_get_one_line(ta))
            lv_event_send(ta, LV_EVENT_READY, nullptr);
    } else if (strcmp(txt, LV_SYMBOL_LEFT) == 0) {
        lv_textarea_cursor_left(ta);
    } else if (strcmp(txt, LV_SYMBOL_RIGHT) == 0) {
        lv_textarea_cursor_right(ta);
    } else if (strcmp(txt, LV_SYMBOL_BACKSPACE) == 0) {
        lv_textarea_del_char(ta);
    } else if (strcmp(txt, "+/-") == 0) {
        // Toggles the sign at the front, keeping the cursor on the same digit.
        uint32_t cur = lv_textarea_get_cursor_pos(ta);
        // Read before the text changes. An empty text gives '\0' and takes the last branch, which
        // inserts a minus.
        char first = lv_textarea_get_text(ta)[0];
        lv_textarea_set_cursor_pos(ta, 0);
        if (first == '-') {
            lv_textarea_del_char_forward(ta);
            lv_textarea_add_char(ta, '+');
        } else if (first == '+') {
            lv_textarea_del_char_forward(ta);
            lv_textarea_add_char(ta, '-');
        } else {
            lv_textarea_add_char(ta, '-');
            // Only an inserted sign shifts the digits: "12" with the cursor at 2 becomes "-12"
            // with it at 3. Swapping "-" for "+" keeps the length, so the position stays.
            cur++;
        }
        lv_textarea_set_cursor_pos(ta, (int32_t)cur);
    } else {
        // Every other caption is inserted whole, so a custom map may hold keys that type several
        // characters.
        lv_textarea_add_text(ta, txt);
    }
}
