// Widget builders of the screens and the common key navigation handler. Colours are 24-bit RGB
// (0xC6CE4E); every builder runs on the LVGL main thread and the objects belong to the caller's
// screen.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "lvgl.h"

// Plain object: background, border and outline all of that colour and opacity, the radius, the
// same padding on all sides, no scrolling, aligned to the parent.
lv_obj_t *ui_obj_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, uint32_t color, lv_opa_t opa, lv_coord_t pad,
                        lv_coord_t radius, lv_align_t align, lv_coord_t x, lv_coord_t y);
// Label without text; null (and nothing built) for a missing parent.
lv_obj_t *ui_label_create(lv_obj_t *parent, const lv_font_t *font, uint32_t color, lv_text_align_t text_align,
                          lv_opa_t text_opa, lv_align_t align, lv_coord_t x, lv_coord_t y);
// Image button of the released picture's size, showing the pressed picture in state PRESSED;
// cb gets KEY, FOCUSED and DEFOCUSED with user_data; joins the group when one is given.
lv_obj_t *ui_imgbtn_create(lv_obj_t *parent, lv_align_t align, lv_coord_t x, lv_coord_t y,
                           const lv_img_dsc_t *released, const lv_img_dsc_t *pressed, lv_event_cb_t cb,
                           void *user_data, lv_group_t *group);
// Focusable panel whose border stays invisible until a focus callback shows it; cb gets KEY,
// FOCUSED and DEFOCUSED with user_data. The caller adds it to a group.
lv_obj_t *ui_frame_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, uint32_t bg_color, lv_coord_t border_w,
                          uint32_t border_color, lv_align_t align, lv_coord_t x, lv_coord_t y, lv_event_cb_t cb,
                          void *user_data);
// A dialog's answer: a frame as above holding its centred label, joined to the group. Only the
// focused answer shows the border, drawn and taken away by the handler's focus styling
// (m_set_obj_state_border_text), on a dark face that its highlighted caption can be read on, so
// the focused answer stands apart from the others by its frame and its face.
lv_obj_t *ui_answer_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, uint32_t bg_color, lv_coord_t border_w,
                           uint32_t border_color, lv_align_t align, lv_coord_t x, lv_coord_t y,
                           const lv_font_t *font, const char *text, uint32_t text_color, lv_event_cb_t cb,
                           void *user_data, lv_group_t *group);
// An opaque panel in the popup's parent, beneath the objects given (the popup's text, its bar),
// covering them with a margin, so that nothing of the screen below shows through or between
// them. Call it once they have their text and place; returns the panel.
lv_obj_t *ui_popup_panel(lv_obj_t *parent, std::initializer_list<lv_obj_t *> over);
// A dark backing of the label's own, a few pixels around its text, for text that lies over the
// live picture: it reads over a white scene as over a black one.
void ui_label_backing(lv_obj_t *label);
// Keeps a label within max_w: a text wider than that wraps onto more lines in a box max_w wide
// (nothing of it is cut or shortened); a narrower one stays as it is.
void ui_label_wrap_within(lv_obj_t *label, lv_coord_t max_w);
// Unchecked w x h switch: a pill in off_color, the indicator in on_color while CHECKED, a white
// round knob. Every part carries its own look, so it shows without a theme.
lv_obj_t *ui_switch_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, uint32_t off_color, uint32_t on_color);
// Image object of the picture's size (empty for a missing picture).
lv_obj_t *ui_img_create(lv_obj_t *parent, const lv_img_dsc_t *img, lv_align_t align, lv_coord_t x, lv_coord_t y);
// Three-digit spinbox (0..999, no roll-over) with arrow pictures, in a transparent w x h box at
// the parent's right; returns the spinbox.
lv_obj_t *ui_spinbox_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, const lv_font_t *font, uint32_t color,
                            int32_t value);
// The spinbox arrows ("div/set_icon_right.png", "div/set_icon_left.png"), filled by the screen
// that loads its image set.
extern const lv_img_dsc_t *ui_spinbox_arrow_right;
extern const lv_img_dsc_t *ui_spinbox_arrow_left;

// show non-zero shows the object, 0 hides it; a missing object is ignored.
void ui_obj_set_hidden(lv_obj_t *obj, int show);
// Deletes the object the pointer holds and clears the pointer.
void ui_obj_del_safe(lv_obj_t **obj);
// cb gets KEY, FOCUSED and DEFOCUSED of the object with user_data; nothing for a null cb.
void ui_obj_add_key_focus_cb(lv_obj_t *obj, lv_event_cb_t cb, void *user_data);
// Points the keypad input device at the group; nothing for a null group or without the device.
void ui_keypad_to(lv_group_t *group);
// The keypad input device on or off; nothing without the device.
void ui_keypad_enable(bool on);
// Deletes the group the pointer holds and clears the pointer.
void ui_group_del(lv_group_t **group);
// FOCUSED gives the target state PRESSED (the focused look), DEFOCUSED takes it.
void ui_obj_focus_state_cb(lv_event_t *e);

// Key navigation of a KEY event over the group, by screen layout.
enum ui_nav_mode {
    UI_NAV_VERTICAL = 0,      // UP/DOWN move the focus
    UI_NAV_HORIZONTAL = 1,    // LEFT/RIGHT move the focus
    UI_NAV_PASS = 2,          // every key goes to the focused object
    UI_NAV_VERTICAL_ONLY = 3, // LEFT/RIGHT reach the focused object as key 0
    UI_NAV_HORIZONTAL_ONLY = 4,
};
void ui_group_key_nav(lv_event_t *e, lv_group_t *group, int mode);

// Line through the points, which must outlive it.
lv_obj_t *ui_line_create(lv_obj_t *parent, lv_coord_t width, uint32_t color, bool rounded, lv_opa_t opa,
                         const lv_point_t *points, uint16_t count, lv_align_t align, lv_coord_t x, lv_coord_t y);
// Two checkboxes with static texts, the second the spacing below the first.
struct ui_checkbox_pair {
    lv_obj_t *first;
    lv_obj_t *second;
};
void ui_checkbox_pair_create(ui_checkbox_pair *pair, lv_obj_t *parent, const char *first_text,
                             const char *second_text, const lv_font_t *font, uint32_t color, lv_align_t align,
                             lv_coord_t x, lv_coord_t y, lv_coord_t spacing);
// CHECKED goes to the second object when flag is set, else to the first; the other loses it.
void ui_radio_pair_set(lv_obj_t *first, lv_obj_t *second, int flag);

// Roller in infinite mode with the row selected (no animation).
lv_obj_t *ui_roller_create(lv_obj_t *parent, const char *options, lv_coord_t w, lv_coord_t h, uint32_t color,
                           const lv_font_t *font, uint32_t text_color, lv_align_t align, lv_coord_t x, lv_coord_t y,
                           uint16_t selected);
// Drop-down list with blue text, a red scrollbar and a green selected row; the three values
// after the size are not used.
lv_obj_t *ui_dropdown_create(lv_obj_t *parent, const char *options, lv_coord_t w, lv_coord_t h, int unused1,
                             int unused2, int unused3, lv_align_t align, lv_coord_t x, lv_coord_t y);

// Opaque full-screen progress display: the text over a bar in bar_color filled over the
// duration (stretched by 18/10) while the input device is disabled; progress gets (bar, 0..100)
// and closes the display. Null, with nothing left behind, when the bar cannot be made.
lv_obj_t *ui_progress_screen_create(lv_obj_t *parent, lv_indev_t *indev, const lv_font_t *font, uint32_t text_color,
                                    const char *text, uint32_t bar_color, uint32_t duration_ms,
                                    lv_anim_exec_xcb_t progress);

// Building blocks the popups and progress displays share.
// Popup times: the milliseconds callers give are stretched by 18/10.
uint32_t ui_popup_time(uint32_t ms);
// Black object of the display's size on the parent, centred, radius and padding 0, no scrolling.
lv_obj_t *ui_overlay_create(lv_obj_t *parent, lv_opa_t opa);
// Progress bar 0..100 with the progress look (border and indicator in that colour); null when
// LVGL cannot make it.
lv_obj_t *ui_progress_bar_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x,
                                 lv_coord_t y, uint32_t color);
// Bar of the storage in use: the used part dark on a light-grey track, both opaque, filled to
// used of total (whole megabytes).
lv_obj_t *ui_storage_bar_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x,
                                lv_coord_t y, int32_t used, int32_t total);
// Spinner of the given size, centred on the parent: a highlight arc turning over a grey-blue
// track, each seen at 3:1 or more against the dark overlays it lies on.
lv_obj_t *ui_spinner_create(lv_obj_t *parent, uint32_t turn_ms, uint32_t arc_deg, lv_coord_t size);
// Animates the bar from 0 to 100 over time_ms, once.
void ui_progress_anim_start(lv_obj_t *bar, uint32_t time_ms, lv_anim_exec_xcb_t exec, void *user_data,
                            lv_anim_ready_cb_t ready);
