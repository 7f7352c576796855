// Widget builders: the flat, square, keypad-driven look every screen is made of, and the key
// navigation handler of the message boxes and factory screens.
#include "ui/ui_builder.h"

#include <algorithm>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "tool/m_log.h"
#include "ui/common.h"

// Creates LVGL widgets with size, colours and placement already set, moves key focus between them,
// and runs timed progress displays. The larger builders rest on the smaller ones: an answer is a
// frame plus a label, and the progress screen chains an overlay, a label, a bar and an animation.
// Widgets that take keys get their callback first and join a group afterwards, and
// ui_obj_focus_state_cb shows focus through LV_STATE_PRESSED, for which image buttons and answers
// carry a second look. The two arrow pointers are shared state, read once while a spinbox is
// built, so they must be filled before that.
const lv_img_dsc_t *ui_spinbox_arrow_right = nullptr;
const lv_img_dsc_t *ui_spinbox_arrow_left = nullptr;

namespace {

// Face of an answer in LV_STATE_PRESSED, the state that stands for focus here.
constexpr uint32_t kAnswerFocusedFace = 0x23242B;
constexpr lv_coord_t kSpinboxWidth = 75;
constexpr lv_coord_t kSpinboxHeightLess = 20;
constexpr lv_coord_t kSpinboxBoxX = -10;
constexpr lv_coord_t kSpinboxPadTop = 6;
constexpr lv_opa_t kSpinboxBgOpa = 49;
// Tied to kSpinboxDigits: three digits can show nothing above 999, so change both together.
constexpr int32_t kSpinboxMax = 999;
constexpr uint8_t kSpinboxDigits = 3;

constexpr lv_coord_t kProgressScreenBarW = 600;
constexpr lv_coord_t kProgressScreenBarH = 40;
constexpr lv_coord_t kProgressScreenLabelY = -40;
constexpr lv_coord_t kProgressScreenBarY = 20;

// A missing picture counts as 0 x 0, so the builders can size a widget from it without a check of
// their own.
void img_size(const lv_img_dsc_t *img, lv_coord_t *w, lv_coord_t *h)
{
    *w = img ? (lv_coord_t)img->header.w : 0;
    *h = img ? (lv_coord_t)img->header.h : 0;
}

// What ui_group_key_nav does with a key in each mode.
enum nav_action { NAV_NONE, NAV_SEND, NAV_SEND_ZERO, NAV_NEXT, NAV_PREV };

// One key with its action per navigation mode. The array is indexed by ui_nav_mode, so its order
// and length must follow that enum; a new mode needs a new column in each row and a wider check in
// ui_group_key_nav.
struct nav_row {
    uint32_t key;
    nav_action mode[5];
};

// Columns run from UI_NAV_VERTICAL to UI_NAV_HORIZONTAL_ONLY. For example LV_KEY_LEFT in mode 3
// (UI_NAV_VERTICAL_ONLY) reads the fourth entry, NAV_SEND_ZERO, while in mode 1 it reads NAV_PREV.
constexpr nav_row kNavTable[] = {
    {LV_KEY_UP, {NAV_PREV, NAV_SEND, NAV_SEND, NAV_PREV, NAV_SEND_ZERO}},
    {LV_KEY_DOWN, {NAV_NEXT, NAV_SEND, NAV_SEND, NAV_NEXT, NAV_SEND_ZERO}},
    {LV_KEY_RIGHT, {NAV_SEND, NAV_NEXT, NAV_SEND, NAV_SEND_ZERO, NAV_NEXT}},
    {LV_KEY_LEFT, {NAV_SEND, NAV_PREV, NAV_SEND, NAV_SEND_ZERO, NAV_PREV}},
};

// Keys that reach the focused object whatever the mode is.
bool nav_passes_on(uint32_t key)
{
    // The long-press test is a range, so it also takes in whatever codes lie between the two ends
    // and needs EVDEV_KEY_POWER_LONG to be the lower one.
    return key == EVDEV_KEY_POWER || key == EVDEV_KEY_MENU ||
           (key >= EVDEV_KEY_POWER_LONG && key <= EVDEV_KEY_MENU_LONG);
}

// Default step of ui_progress_anim_start; the void pointer is there to match LVGL's animation
// callback type.
void progress_bar_value_cb(void *bar, int32_t v)
{
    // The calling animation already supplies the small steps, so the bar must not start an
    // animation of its own for each value.
    lv_bar_set_value(static_cast<lv_obj_t *>(bar), v, LV_ANIM_OFF);
}

} // namespace

// Base of the plain boxes: the overlay, the popup panel and the spinbox's holder are made with it.
// Border and outline share the background's colour and opacity, so no edge of another colour
// shows, and LV_OPA_TRANSP gives a pure layout box.
lv_obj_t *ui_obj_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, uint32_t color, lv_opa_t opa, lv_coord_t pad,
                        lv_coord_t radius, lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *obj = lv_obj_create(parent);
    if (!obj)
        return nullptr;
    lv_color_t c = lv_color_hex(color);
    lv_obj_set_size(obj, w, h);
    // Selector 0 means the main part in its default state; a style set for another state, such as
    // PRESSED, still overrides it there.
    lv_obj_set_style_bg_color(obj, c, 0);
    lv_obj_set_style_border_color(obj, c, 0);
    lv_obj_set_style_outline_color(obj, c, 0);
    lv_obj_set_style_bg_opa(obj, opa, 0);
    lv_obj_set_style_border_opa(obj, opa, 0);
    lv_obj_set_style_outline_opa(obj, opa, 0);
    lv_obj_set_style_radius(obj, radius, 0);
    lv_obj_set_style_pad_all(obj, pad, 0);
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(obj, align, x, y);
    return obj;
}

lv_obj_t *ui_label_create(lv_obj_t *parent, const lv_font_t *font, uint32_t color, lv_text_align_t text_align,
                          lv_opa_t text_opa, lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    // LVGL takes a null parent as a request for a new screen, so without this check a stray screen
    // would be made.
    if (!parent)
        return nullptr;
    lv_obj_t *label = lv_label_create(parent);
    if (!label)
        return nullptr;
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_hex(color), 0);
    lv_obj_set_style_text_opa(label, text_opa, 0);
    lv_obj_set_style_text_align(label, text_align, 0);
    lv_obj_set_style_pad_all(label, 0, 0);
    lv_obj_clear_flag(label, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(label, align, x, y);
    return label;
}

lv_obj_t *ui_imgbtn_create(lv_obj_t *parent, lv_align_t align, lv_coord_t x, lv_coord_t y,
                           const lv_img_dsc_t *released, const lv_img_dsc_t *pressed, lv_event_cb_t cb,
                           void *user_data, lv_group_t *group)
{
    lv_obj_t *btn = lv_imgbtn_create(parent);
    if (!btn)
        return nullptr;
    lv_coord_t w, h;
    // The size comes from the released picture alone, so the pressed one should have the same
    // dimensions to fit the button.
    img_size(released, &w, &h);
    lv_obj_set_size(btn, w, h);
    lv_obj_align(btn, align, x, y);
    // Just the middle source is used. LVGL repeats it across the button's width, and as that width
    // equals the picture's, it is drawn once.
    lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_RELEASED, nullptr, released, nullptr);
    lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_PRESSED, nullptr, pressed, nullptr);
    // Must come before the button joins the group: LVGL focuses the first object added to an empty
    // group at once, and the callback would miss that FOCUSED event.
    ui_obj_add_key_focus_cb(btn, cb, user_data);
    if (group)
        lv_group_add_obj(group, btn);
    return btn;
}

// Base of ui_answer_create. It joins no group itself, which leaves the caller room to add children
// before focus events begin.
lv_obj_t *ui_frame_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, uint32_t bg_color, lv_coord_t border_w,
                          uint32_t border_color, lv_align_t align, lv_coord_t x, lv_coord_t y, lv_event_cb_t cb,
                          void *user_data)
{
    lv_obj_t *frame = lv_obj_create(parent);
    if (!frame)
        return nullptr;
    lv_obj_set_size(frame, w, h);
    lv_obj_set_style_pad_all(frame, 0, 0);
    lv_obj_set_style_radius(frame, 0, 0);
    lv_obj_clear_flag(frame, LV_OBJ_FLAG_SCROLLABLE);
    // Width and colour are set now although the border is transparent, so a focus callback has to
    // change nothing but the opacity to show it.
    lv_obj_set_style_border_width(frame, border_w, 0);
    lv_obj_set_style_border_color(frame, lv_color_hex(border_color), 0);
    lv_obj_set_style_border_opa(frame, LV_OPA_TRANSP, 0);
    lv_obj_set_style_bg_color(frame, lv_color_hex(bg_color), 0);
    // No theme gives objects a background, and a frame is there to show its colour.
    lv_obj_set_style_bg_opa(frame, LV_OPA_COVER, 0);
    lv_obj_align(frame, align, x, y);
    ui_obj_add_key_focus_cb(frame, cb, user_data);
    return frame;
}

// Adds a caption and a focused face to ui_frame_create. If the label cannot be made, the answer is
// still returned and works without its text.
lv_obj_t *ui_answer_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, uint32_t bg_color, lv_coord_t border_w,
                           uint32_t border_color, lv_align_t align, lv_coord_t x, lv_coord_t y,
                           const lv_font_t *font, const char *text, uint32_t text_color, lv_event_cb_t cb,
                           void *user_data, lv_group_t *group)
{
    lv_obj_t *btn = ui_frame_create(parent, w, h, bg_color, border_w, border_color, align, x, y, cb, user_data);
    if (!btn)
        return nullptr;
    // The focused answer's caption takes the highlight colour, which cannot be read on a light
    // face: the focused face turns dark, so the frame and the caption both stand out on it.
    lv_obj_set_style_bg_color(btn, lv_color_hex(kAnswerFocusedFace), LV_STATE_PRESSED);
    lv_obj_t *label = ui_label_create(btn, font, text_color, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER, LV_ALIGN_CENTER, 0, 0);
    if (label)
        lv_label_set_text(label, text ? text : "");
    // Joining comes last because it may focus the answer right away, and the focus callback then
    // finds the caption and the styles in place.
    if (group)
        lv_group_add_obj(group, btn);
    return btn;
}

// Joins the objects' screen areas into one rectangle, widens it by the margin and builds a panel
// there. Null entries are skipped; with none left, or without a parent, nothing is built and null
// is returned.
lv_obj_t *ui_popup_panel(lv_obj_t *parent, std::initializer_list<lv_obj_t *> over)
{
    // The margin keeps the glyphs off the panel's edge.
    constexpr lv_coord_t kMargin = 24, kRadius = 6;
    if (!parent)
        return nullptr;
    // LVGL computes positions lazily, so without this the coordinates of freshly made objects
    // could be stale or zero.
    lv_obj_update_layout(parent);
    lv_area_t all{};
    bool any = false;
    for (lv_obj_t *obj : over) {
        if (!obj)
            continue;
        lv_area_t a;
        lv_obj_get_coords(obj, &a);
        // The first object seeds the rectangle. Starting from the zeroed area instead would
        // stretch the panel to the screen's top left corner.
        if (!any) {
            all = a;
            any = true;
            continue;
        }
        all.x1 = std::min(all.x1, a.x1);
        all.y1 = std::min(all.y1, a.y1);
        all.x2 = std::max(all.x2, a.x2);
        all.y2 = std::max(all.y2, a.y2);
    }
    if (!any)
        return nullptr;
    lv_area_t p;
    lv_obj_get_coords(parent, &p);
    // LVGL areas include both end pixels, hence the + 1. Objects spanning x 100 to 199 are 100
    // wide, giving a panel 100 + 48 = 148 wide; with the parent at x 0 it starts at 100 - 24 = 76.
    // Coordinates are absolute, so the parent's corner is subtracted.
    lv_obj_t *panel = ui_obj_create(parent, all.x2 - all.x1 + 1 + 2 * kMargin, all.y2 - all.y1 + 1 + 2 * kMargin,
                                    UI_COLOR_PANEL, LV_OPA_COVER, 0, kRadius, LV_ALIGN_TOP_LEFT,
                                    all.x1 - p.x1 - kMargin, all.y1 - p.y1 - kMargin);
    // A new child is drawn over its older siblings; moved to the first place, the panel lies
    // beneath the objects it was built for.
    if (panel)
        lv_obj_move_background(panel);
    return panel;
}

void ui_label_backing(lv_obj_t *label)
{
    constexpr uint32_t kBackingColor = 0x020D10;
    constexpr lv_opa_t kBackingOpa = LV_OPA_80;
    constexpr lv_coord_t kPadX = 8, kPadY = 2;
    if (!label)
        return;
    lv_obj_set_style_bg_color(label, lv_color_hex(kBackingColor), 0);
    lv_obj_set_style_bg_opa(label, kBackingOpa, 0);
    // The padding enlarges a label sized by its content, and it counts towards the width that
    // ui_label_wrap_within measures.
    lv_obj_set_style_pad_hor(label, kPadX, 0);
    lv_obj_set_style_pad_ver(label, kPadY, 0);
}

// Call it after the text, font and padding are set, since it measures once and does not follow
// later changes. With max_w 400, a label 520 wide becomes a wrapped box of 400, and one 300 wide
// is left alone.
void ui_label_wrap_within(lv_obj_t *label, lv_coord_t max_w)
{
    if (!label || max_w <= 0)
        return;
    // Brings the width up to date with the text before it is read.
    lv_obj_update_layout(label);
    if (lv_obj_get_width(label) <= max_w)
        return;
    lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
    lv_obj_set_width(label, max_w);
}

lv_obj_t *ui_switch_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, uint32_t off_color, uint32_t on_color)
{
    lv_obj_t *sw = lv_switch_create(parent);
    if (!sw)
        return nullptr;
    lv_obj_set_size(sw, w, h);
    // Each row pairs a part, with a state where one matters, with its colour. The indicator's row
    // applies while CHECKED, so off_color on the main part is what shows when the switch is off.
    const struct {
        lv_style_selector_t part;
        uint32_t color;
    } looks[] = {{LV_PART_MAIN, off_color}, {LV_PART_INDICATOR | LV_STATE_CHECKED, on_color}, {LV_PART_KNOB, 0xFFFFFF}};
    for (const auto &l : looks) {
        lv_obj_set_style_bg_color(sw, lv_color_hex(l.color), l.part);
        lv_obj_set_style_bg_opa(sw, LV_OPA_COVER, l.part);
        lv_obj_set_style_radius(sw, LV_RADIUS_CIRCLE, l.part);
    }
    lv_obj_clear_state(sw, LV_STATE_CHECKED);
    return sw;
}

// Without a picture the object is still made, 0 x 0 and with no source, so callers get a usable
// pointer.
lv_obj_t *ui_img_create(lv_obj_t *parent, const lv_img_dsc_t *img, lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *obj = lv_img_create(parent);
    if (!obj)
        return nullptr;
    if (img)
        lv_img_set_src(obj, img);
    lv_coord_t w, h;
    img_size(img, &w, &h);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(obj, align, x, y);
    return obj;
}

// Returns the inner spinbox, while the arrows are its siblings in the holding box. To move, hide
// or delete the whole control, act on the spinbox's parent.
lv_obj_t *ui_spinbox_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, const lv_font_t *font, uint32_t color,
                            int32_t value)
{
    lv_obj_t *box = ui_obj_create(parent, w, h, 0x000000, LV_OPA_TRANSP, 0, 0, LV_ALIGN_RIGHT_MID, kSpinboxBoxX, 0);
    if (!box)
        return nullptr;
    lv_obj_t *sb = lv_spinbox_create(box);
    if (!sb) {
        // Removes the empty box, so a failure leaves nothing on the parent.
        lv_obj_del(box);
        return nullptr;
    }
    // h must exceed 20 to leave any height: a box 60 high gives a spinbox of 40.
    lv_obj_set_size(sb, kSpinboxWidth, (lv_coord_t)(h - kSpinboxHeightLess));
    lv_obj_center(sb);
    lv_spinbox_set_range(sb, 0, kSpinboxMax);
    // Separator position 0 means no decimal point, so the value is shown as a whole number.
    lv_spinbox_set_digit_format(sb, kSpinboxDigits, 0);
    lv_spinbox_set_step(sb, 1);
    lv_spinbox_set_cursor_pos(sb, 0);
    lv_spinbox_set_rollover(sb, false);
    lv_obj_set_style_radius(sb, 0, 0);
    lv_obj_set_style_pad_all(sb, 0, 0);
    // Has to follow the pad_all call, which would otherwise set the top padding back to 0.
    lv_obj_set_style_pad_top(sb, kSpinboxPadTop, 0);
    lv_obj_set_style_bg_color(sb, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(sb, kSpinboxBgOpa, 0);
    lv_obj_set_style_outline_width(sb, 0, 0);
    lv_obj_set_style_border_width(sb, 0, 0);
    lv_obj_set_style_text_font(sb, font, 0);
    lv_obj_set_style_text_color(sb, lv_color_hex(color), 0);
    lv_obj_set_style_text_align(sb, LV_TEXT_ALIGN_CENTER, LV_PART_CURSOR);
    lv_obj_set_style_align(sb, LV_ALIGN_CENTER, LV_PART_CURSOR);
    lv_obj_set_style_bg_opa(sb, LV_OPA_TRANSP, LV_PART_CURSOR);
    // Set after the range because LVGL clamps the value to it: 1200 would become 999.
    lv_spinbox_set_value(sb, value);
    lv_obj_t *right = ui_img_create(box, ui_spinbox_arrow_right, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_img_set_angle(right, 0);
    lv_obj_t *left = ui_img_create(box, ui_spinbox_arrow_left, LV_ALIGN_LEFT_MID, 0, 0);
    lv_img_set_angle(left, 0);
    return sb;
}

void ui_obj_set_hidden(lv_obj_t *obj, int show)
{
    if (!obj)
        return;
    if (show)
        lv_obj_clear_flag(obj, LV_OBJ_FLAG_HIDDEN);
    else
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// Deleting an object deletes its children too, yet just this one pointer is cleared. Copies held
// elsewhere, and pointers to the children, are stale afterwards. The pointer still holds the
// object while its delete events run.
void ui_obj_del_safe(lv_obj_t **obj)
{
    if (!obj || !*obj)
        return;
    M_LOGI("del_obj_user ok");
    lv_obj_del(*obj);
    *obj = nullptr;
}

// Registers the same callback three times, once per event code, so it must tell them apart by
// lv_event_get_code. A second call on the same object adds a second set, and the callback would
// then run twice per event.
void ui_obj_add_key_focus_cb(lv_obj_t *obj, lv_event_cb_t cb, void *user_data)
{
    if (!cb)
        return;
    lv_obj_add_event_cb(obj, cb, LV_EVENT_KEY, user_data);
    lv_obj_add_event_cb(obj, cb, LV_EVENT_FOCUSED, user_data);
    lv_obj_add_event_cb(obj, cb, LV_EVENT_DEFOCUSED, user_data);
}

// An input device serves one group at a time, so pointing it at a popup's group takes the keys
// from the screen below until this is called again with that screen's group.
void ui_keypad_to(lv_group_t *group)
{
    if (indev_keypad && group)
        lv_indev_set_group(indev_keypad, group);
}

void ui_keypad_enable(bool on)
{
    if (indev_keypad)
        lv_indev_enable(indev_keypad, on);
}

// The objects in the group live on; they just leave it. If the keypad was pointed at this group,
// call ui_keypad_to with another one, or its keys reach nobody.
void ui_group_del(lv_group_t **group)
{
    if (group && *group) {
        lv_group_del(*group);
        *group = nullptr;
    }
}

// Acts on the event's target. PRESSED then selects the pressed picture of an image button or the
// dark face of an answer. Other events are ignored, so it can share a handler with KEY.
void ui_obj_focus_state_cb(lv_event_t *e)
{
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_FOCUSED)
        lv_obj_add_state(lv_event_get_target(e), LV_STATE_PRESSED);
    else if (code == LV_EVENT_DEFOCUSED)
        lv_obj_clear_state(lv_event_get_target(e), LV_STATE_PRESSED);
}

// Keys from nav_passes_on go first, then the mode picks an action from kNavTable. A key found in
// neither has no effect in any mode, UI_NAV_PASS included.
void ui_group_key_nav(lv_event_t *e, lv_group_t *group, int mode)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    // Tested before the mode check, so these keys get through even with a mode outside the enum.
    if (nav_passes_on(key)) {
        lv_group_send_data(group, key);
        return;
    }
    // The mode indexes a five-entry array below; this keeps other values from reading past it.
    if (mode < UI_NAV_VERTICAL || mode > UI_NAV_HORIZONTAL_ONLY)
        return;
    for (const nav_row &r : kNavTable) {
        if (r.key != key)
            continue;
        switch (r.mode[mode]) {
        case NAV_SEND:
            lv_group_send_data(group, key);
            break;
        case NAV_SEND_ZERO:
            // The focused object still gets a KEY event, but with no direction in it.
            lv_group_send_data(group, 0);
            break;
        case NAV_NEXT:
            lv_group_focus_next(group);
            break;
        case NAV_PREV:
            lv_group_focus_prev(group);
            break;
        case NAV_NONE:
            break;
        }
        return;
    }
}

lv_obj_t *ui_line_create(lv_obj_t *parent, lv_coord_t width, uint32_t color, bool rounded, lv_opa_t opa,
                         const lv_point_t *points, uint16_t count, lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *line = lv_line_create(parent);
    if (!line)
        return nullptr;
    lv_obj_set_style_line_width(line, width, 0);
    lv_obj_set_style_line_color(line, lv_color_hex(color), 0);
    lv_obj_set_style_line_rounded(line, rounded, 0);
    lv_obj_set_style_line_opa(line, opa, 0);
    lv_obj_set_style_pad_all(line, 0, 0);
    lv_obj_clear_flag(line, LV_OBJ_FLAG_SCROLLABLE);
    lv_line_set_points(line, points, count);
    lv_obj_align(line, align, x, y);
    return line;
}

// The pair is filled even on failure: if the first box fails both fields are null, if the second
// fails the first box stays and second is null. Check both before use.
void ui_checkbox_pair_create(ui_checkbox_pair *pair, lv_obj_t *parent, const char *first_text,
                             const char *second_text, const lv_font_t *font, uint32_t color, lv_align_t align,
                             lv_coord_t x, lv_coord_t y, lv_coord_t spacing)
{
    if (!pair)
        return;
    const char *texts[2] = {first_text ? first_text : "", second_text ? second_text : ""};
    lv_obj_t *boxes[2] = {};
    for (int i = 0; i < 2; i++) {
        boxes[i] = lv_checkbox_create(parent);
        if (!boxes[i])
            break;
        // The static variant keeps the pointer and copies nothing, so the texts must live as long
        // as the checkboxes.
        lv_checkbox_set_text_static(boxes[i], texts[i]);
        lv_obj_set_style_text_font(boxes[i], font, 0);
        lv_obj_set_style_text_color(boxes[i], lv_color_hex(color), 0);
        // With y 10 and spacing 50 the boxes are placed at 10 and 60.
        lv_obj_align(boxes[i], align, x, (lv_coord_t)(y + i * spacing));
    }
    pair->first = boxes[0];
    pair->second = boxes[1];
}

// Works from the flag alone, whatever was checked before, so repeating a call is harmless. If
// either object is missing, neither is changed.
void ui_radio_pair_set(lv_obj_t *first, lv_obj_t *second, int flag)
{
    if (!first || !second)
        return;
    lv_obj_t *on = flag ? second : first;
    lv_obj_t *off = flag ? first : second;
    lv_obj_add_state(on, LV_STATE_CHECKED);
    lv_obj_clear_state(off, LV_STATE_CHECKED);
}

lv_obj_t *ui_roller_create(lv_obj_t *parent, const char *options, lv_coord_t w, lv_coord_t h, uint32_t color,
                           const lv_font_t *font, uint32_t text_color, lv_align_t align, lv_coord_t x, lv_coord_t y,
                           uint16_t selected)
{
    constexpr lv_coord_t kLineSpace = 10;
    lv_obj_t *roller = lv_roller_create(parent);
    if (!roller)
        return nullptr;
    // LVGL copies the options, so the caller's string may be temporary. They must be set before
    // the selection, which is an index into them.
    lv_roller_set_options(roller, options ? options : "", LV_ROLLER_MODE_INFINITE);
    lv_obj_set_size(roller, w, h);
    lv_obj_set_style_bg_color(roller, lv_color_hex(color), 0);
    lv_obj_set_style_border_color(roller, lv_color_hex(color), 0);
    lv_obj_set_style_text_line_space(roller, kLineSpace, 0);
    lv_obj_set_style_radius(roller, 0, 0);
    lv_obj_set_style_text_font(roller, font, 0);
    lv_obj_set_style_text_color(roller, lv_color_hex(text_color), 0);
    lv_obj_align(roller, align, x, y);
    lv_roller_set_selected(roller, selected, LV_ANIM_OFF);
    return roller;
}

lv_obj_t *ui_dropdown_create(lv_obj_t *parent, const char *options, lv_coord_t w, lv_coord_t h, int, int, int,
                             lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *dd = lv_dropdown_create(parent);
    if (!dd)
        return nullptr;
    lv_dropdown_set_options(dd, options ? options : "");
    lv_obj_set_size(dd, w, h);
    lv_obj_set_style_text_color(dd, lv_color_hex(0x0000FF), 0);
    lv_obj_set_style_bg_color(dd, lv_color_hex(0xFF0000), LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(dd, lv_color_hex(0x00FF00), LV_PART_SELECTED);
    lv_obj_set_style_text_align(dd, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_align(dd, align, x, y);
    return dd;
}

// The progress callback owns the ending: it has to delete the screen and enable the input device
// again. With a null callback the default step just fills the bar, and the display would stay up
// with input off.
lv_obj_t *ui_progress_screen_create(lv_obj_t *parent, lv_indev_t *indev, const lv_font_t *font, uint32_t text_color,
                                    const char *text, uint32_t bar_color, uint32_t duration_ms,
                                    lv_anim_exec_xcb_t progress)
{
    lv_obj_t *screen = ui_overlay_create(parent, LV_OPA_COVER);
    if (!screen)
        return nullptr;
    lv_obj_t *label = ui_label_create(screen, font, text_color, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER, LV_ALIGN_CENTER,
                                      0, kProgressScreenLabelY);
    lv_label_set_text(label, text ? text : "");
    lv_obj_t *bar = ui_progress_bar_create(screen, kProgressScreenBarW, kProgressScreenBarH, LV_ALIGN_CENTER, 0,
                                           kProgressScreenBarY, bar_color);
    if (!bar) {
        // Nothing would ever close it, and the keys must stay with the screen underneath.
        lv_obj_del(screen);
        return nullptr;
    }
    // Done once the bar exists, so the failure path above returns with the input device untouched.
    lv_indev_enable(indev, false);
    // The step callback receives just the bar and the value; the screen travels as the animation's
    // user data and is also the bar's parent.
    ui_progress_anim_start(bar, ui_popup_time(duration_ms), progress, screen, nullptr);
    return screen;
}

// Stretches 1000 ms to 1800 ms; fractions are dropped, so 1 ms stays 1. The product is taken in 64
// bits because 18 times a value above about 238 million would overflow 32 bits.
uint32_t ui_popup_time(uint32_t ms)
{
    return (uint32_t)((uint64_t)ms * 18 / 10);
}

lv_obj_t *ui_overlay_create(lv_obj_t *parent, lv_opa_t opa)
{
    // The null display means LVGL's default one, whose resolution gives the size.
    return ui_obj_create(parent, lv_disp_get_hor_res(nullptr), lv_disp_get_ver_res(nullptr), 0x000000, opa, 0, 0,
                         LV_ALIGN_CENTER, 0, 0);
}

lv_obj_t *ui_progress_bar_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x,
                                 lv_coord_t y, uint32_t color)
{
    constexpr lv_coord_t kBorder = 2, kPad = 6, kRadius = 4, kIndicatorRadius = 2;
    lv_obj_t *bar = lv_bar_create(parent);
    if (!bar)
        return nullptr;
    lv_color_t c = lv_color_hex(color);
    // Clears the theme's styles, and must come before the local ones below because it would remove
    // those as well. The track then has no background, so the parent shows through the unfilled
    // part.
    lv_obj_remove_style_all(bar);
    lv_obj_set_style_border_color(bar, c, LV_PART_MAIN);
    lv_obj_set_style_border_width(bar, kBorder, LV_PART_MAIN);
    // Holds the filling off the outline, leaving a gap around it.
    lv_obj_set_style_pad_all(bar, kPad, LV_PART_MAIN);
    lv_obj_set_style_radius(bar, kRadius, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, c, LV_PART_INDICATOR);
    lv_obj_set_style_radius(bar, kIndicatorRadius, LV_PART_INDICATOR);
    lv_obj_set_size(bar, w, h);
    lv_obj_align(bar, align, x, y);
    // Matches the 0 to 100 that ui_progress_anim_start runs through; change both together.
    lv_bar_set_range(bar, 0, 100);
    return bar;
}

lv_obj_t *ui_storage_bar_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x,
                                lv_coord_t y, int32_t used, int32_t total)
{
    constexpr uint32_t kUsed = 0x47647A;
    lv_obj_t *bar = lv_bar_create(parent);
    if (!bar)
        return nullptr;
    lv_obj_set_size(bar, w, h);
    lv_obj_align(bar, align, x, y);
    lv_obj_set_style_bg_color(bar, lv_color_hex(UI_COLOR_LIGHT_GREY), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(bar, lv_color_hex(kUsed), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    // The range goes first because LVGL clamps the value to it. A used of 300 with a total of 1200
    // fills a quarter of the bar.
    lv_bar_set_range(bar, 0, total);
    lv_bar_set_value(bar, used, LV_ANIM_OFF);
    return bar;
}

lv_obj_t *ui_spinner_create(lv_obj_t *parent, uint32_t turn_ms, uint32_t arc_deg, lv_coord_t size)
{
    constexpr uint32_t kTrack = 0x47647A;
    lv_obj_t *spinner = lv_spinner_create(parent, turn_ms, arc_deg);
    if (!spinner)
        return nullptr;
    // An eighth of the size, but at least 4 so small spinners stay visible: size 80 gives 10, size
    // 24 would give 3 and gets 4.
    const lv_coord_t width = static_cast<lv_coord_t>(size / 8 > 4 ? size / 8 : 4);
    lv_obj_set_style_arc_color(spinner, lv_color_hex(kTrack), LV_PART_MAIN);
    lv_obj_set_style_arc_width(spinner, width, LV_PART_MAIN);
    lv_obj_set_style_arc_color(spinner, lv_color_hex(UI_COLOR_HIGHLIGHT), LV_PART_INDICATOR);
    lv_obj_set_style_arc_width(spinner, width, LV_PART_INDICATOR);
    // Its arcs lie on a dark disc of its own, a width inside its edge: they stand out the same over
    // whatever lies behind the spinner.
    lv_obj_set_style_bg_color(spinner, lv_color_hex(UI_COLOR_PANEL), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(spinner, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_radius(spinner, LV_RADIUS_CIRCLE, LV_PART_MAIN);
    lv_obj_set_style_pad_all(spinner, width, LV_PART_MAIN);
    lv_obj_set_size(spinner, size, size);
    lv_obj_center(spinner);
    return spinner;
}

// A given exec replaces the default step, so it has to set the bar's value itself. Starting again
// on the same bar with the same exec replaces the running animation, and deleting the bar ends it.
void ui_progress_anim_start(lv_obj_t *bar, uint32_t time_ms, lv_anim_exec_xcb_t exec, void *user_data,
                            lv_anim_ready_cb_t ready)
{
    // May live on the stack, since lv_anim_start keeps its own copy.
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, bar);
    lv_anim_set_exec_cb(&a, exec ? exec : progress_bar_value_cb);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_time(&a, time_ms);
    lv_anim_set_user_data(&a, user_data);
    lv_anim_set_repeat_count(&a, 1);
    if (ready)
        lv_anim_set_ready_cb(&a, ready);
    lv_anim_start(&a);
}
