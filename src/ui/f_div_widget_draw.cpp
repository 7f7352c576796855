// Reticle drawing control: colour and position setters with their limits, row scales and
// drop/pixel conversions, the ballistic rows, the key-driven control of the reticle screens,
// the save dialog, the return to the settings menu and the power-off reset.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "sensor/jl_module.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/f_div_ballistic.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/ui_builder.h"

// Provided by the settings menu: its input group (null while it is closed) and its three
// panels under the reticle screen.
lv_group_t *settings_carousel_group();
void settings_menu_panels_show(int show);
// Provided by the main screen: switches the core's hot-spot display in a worker.
void hotspot_sw_async(int value);

// Widgets of the reticle settings screen. The helpers below test screen_open and the single
// pointer before touching a widget, so the setters can also run while the screen is closed.
div_screen_widgets div_screen;
// Initialised by position: a field added to or moved inside div_edit_state needs the matching
// change here. The edit zoom has to start at 1, because zoom arithmetic multiplies and halves it.
div_edit_state div_edit = {0, 1, 1, {}, {}, 0, 0, 0, 0, 0.0, 0, 0, 0};

namespace {

constexpr const char *kConfigPath = "/cfg/ini/config.ini";
constexpr const char *kFixFactoryPath = "/oem/qox_res/ini/config_ranging_fixed.ini";
constexpr uint32_t kGrey = 0xC6CE4E;
constexpr uint32_t kDialogBg = 0x020D10;
constexpr uint32_t kAnswerFace = 0xD4DBE1; // the light grey of the toolkit
constexpr lv_coord_t kAnswerBorder = 4;
constexpr int kFocalMm = 25;
constexpr int kToastMs = 1000;
constexpr int kMoveModeOffUs = 500 * 1000;
constexpr int kLangRussian = 3;

// The open yes/no box and its two groups.
struct yes_no_box {
    // Null while no dialog is open; yes_no_dialog_close and yes_no_dialog_obj rely on that.
    lv_obj_t *box;
    // Holds the box alone and receives the keypad, so keys reach dialog_key_forward first.
    lv_group_t *box_group;
    // Holds the two answers. The keypad is not attached to it; dialog_key_forward moves its focus.
    lv_group_t *btn_group;
};
// There is one dialog at a time, so its state is a single object that the box's delete event
// resets.
yes_no_box dialog;

// Last pair logged by div_calc_pixel_by_Sy.
double logged_distance = -1;
// With both values at -1 the first call with a positive distance differs by more than 0.1 and is
// logged.
double logged_sy = -1;

bool russian()
{
    return div_text_russian();
}

int letter()
{
    return div_group_letter();
}

bool screen_open()
{
    return div_screen.screen_open != 0;
}

// Gives 0 without a display; callers that divide by the result must test it first.
int disp_rows()
{
    lv_disp_t *d = lv_disp_get_default();
    return d ? lv_disp_get_ver_res(d) : 0;
}

void label_text_int(lv_obj_t *label, int v)
{
    if (screen_open() && label)
        lv_label_set_text_fmt(label, "%d", v);
}

// Symmetric limit: with lim 100, 130 becomes 100 and -130 becomes -100. lim must not be negative.
int clamp(int v, int lim)
{
    return v > lim ? lim : v < -lim ? -lim : v;
}

// Cycles v in lo..hi: up adds one, down takes one, wrapping at the ends.
int cycle(int v, int lo, int hi, int up)
{
    // A value from the file outside the range re-enters at its end (and never overflows).
    if (v < lo || v > hi)
        return up ? lo : hi;
    // v is inside lo..hi here, so one step can leave the range by one at most. With 1..10, 10
    // going up gives 11 and wraps to 1, and 1 going down gives 0 and wraps to 10.
    v += up ? 1 : -1;
    return v > hi ? lo : v < lo ? hi : v;
}

int mark_slot(int k, int offset)
{
    return bc_mark_slot(k, offset);
}

// Slot offset of a unit's value inside a mark, or -1 for a unit without one.
int unit_offset(int unit)
{
    switch (unit) {
    case BC_UNIT_PX: return BC_MARK_PX;
    case BC_UNIT_CM: return BC_MARK_CM;
    case BC_UNIT_MRAD: return BC_MARK_MRAD;
    default: return -1;
    }
}

// k is a mark number from 1 and is not checked here. N/A and unknown units have no slot and read
// as 0. The result is in thousandths of the unit.
int mark_value_in_unit(int k, int unit)
{
    int off = unit_offset(unit);
    return off < 0 ? 0 : ini_int_div[mark_slot(k, off)];
}

void set_highlight(lv_obj_t *obj, bool on)
{
    if (!screen_open() || !obj)
        return;
    lv_obj_set_style_bg_opa(obj, on ? LV_OPA_COVER : LV_OPA_TRANSP, 0);
    lv_obj_set_style_text_color(obj, lv_color_hex(on ? kGrey : 0xFFFFFF), 0);
}

// The main screen's zoom label is set as well, even when the settings screen is closed.
void show_zoom_labels(int zoom)
{
    for (lv_obj_t *label : {div_screen.zoom_label, div_screen.bc_zoom_label})
        if (screen_open() && label)
            lv_label_set_text_fmt(label, "%dx", zoom);
    set_div_line_zoom_label(zoom);
}

// The colour arrives with an alpha byte on top; the mask leaves the 24 bits that lv_color_hex
// takes.
void set_swatch(lv_obj_t *swatch, uint32_t argb)
{
    if (!screen_open() || !swatch)
        return;
    lv_obj_set_style_bg_color(swatch, lv_color_hex(argb & 0xFFFFFF), 0);
    lv_obj_set_style_border_color(swatch, lv_color_hex(argb & 0xFFFFFF), 0);
}

// Any field other than DIV_FIELD_DISTANCE selects the mass field.
lv_obj_t *field_obj(int field)
{
    return field == DIV_FIELD_DISTANCE ? div_screen.distance_field : div_screen.mass_field;
}

void toast_position_reset()
{
    temp_text_display(string_res[84], kToastMs, nullptr);
}

// The order matters. bc_show_distance sets the row scale for the current mark, then
// bc_unit_by_mark brings the unit in line with the mark's enable bit. bc_show_unit writes that bit
// from the unit, so running it earlier would enable or disable the new mark by the unit of the
// previous one. bc_show_value comes last because it reads the settled unit and na_flag.
void refresh_bc_rows()
{
    bc_show_distance();
    bc_unit_by_mark();
    bc_show_unit();
    bc_show_value();
}

void set_rows_checked(bool on)
{
    if (!screen_open())
        return;
    for (lv_obj_t *row : {div_screen.x_row, div_screen.y_row}) {
        if (!row)
            continue;
        if (on)
            lv_obj_add_state(row, LV_STATE_CHECKED);
        else
            lv_obj_clear_state(row, LV_STATE_CHECKED);
    }
}

} // namespace

// The low byte of the setting is used as a character: it is printed with %c and names the group
// when records are read or written.
int div_group_letter()
{
    return ini_int[INI_DIV_GROUP_CFG_NUM] & 0xff;
}

bool div_text_russian()
{
    return ini_int[INI_LANG] == kLangRussian;
}

// Marks are numbered from 1 and each takes INI_BC_MARK_VALUES consecutive slots: mark 1 starts at
// INI_BC_MARK_FIRST, mark 2 one record later. k is not checked, so callers must pass
// 1..BC_MARK_COUNT.
int bc_mark_slot(int k, int offset)
{
    return INI_BC_MARK_FIRST + INI_BC_MARK_VALUES * (k - 1) + offset;
}

// ---------------------------------------------------------------- colour and position

int div_pos_x_max()
{
    return DIV_POS_X_MAX;
}

int div_pos_y_max()
{
    return DIV_POS_Y_MAX;
}

// Passes the kind to the main screen's reticle and paints the computed ARGB colour on the swatch.
// The setting itself is not stored here; the caller has already changed it.
int set_div_color(int kind)
{
    uint32_t c = div_color_of_kind(kind);
    M_LOGI("%s val %d temp_clor 0x%x", "set_div_color", kind, c);
    set_div_line_color_auto(static_cast<unsigned>(kind));
    set_swatch(div_screen.color_swatch, c);
    return 0;
}

int set_div_dynamic_color(int kind)
{
    uint32_t c = div_color_of_kind(kind);
    M_LOGI("%s val %d temp_clor 0x%x", "set_div_dynamic_color", kind, c);
    set_div_line_color_kind(static_cast<unsigned>(kind));
    set_swatch(div_screen.dynamic_color_swatch, c);
    return 0;
}

namespace {

// Clamps, moves with the main screen's setter and shows the value (y upwards) on the screen.
int place(int v, int lim, int (*move)(int), lv_obj_t *label, int shown_sign)
{
    // Limiting comes first so that the moved reticle, the label and the returned value agree. The
    // sign affects the label alone: a y of -40 is shown as 40 but passed on and returned as -40.
    v = clamp(v, lim);
    move(v);
    label_text_int(label, shown_sign * v);
    return v;
}

} // namespace

// The placement setters and the set_div_pos pair share limits, labels and signs; they differ in
// the main-screen function that does the move.
int set_div_placement_x(int x)
{
    return place(x, DIV_POS_X_MAX, set_div_line_placement_pos_x, div_screen.x_label, 1);
}

int set_div_placement_y(int y)
{
    return place(y, DIV_POS_Y_MAX, set_div_line_placement_pos_y, div_screen.y_label, -1);
}

int set_div_pos_x(int x)
{
    return place(x, DIV_POS_X_MAX, set_div_line_pos_x, div_screen.x_label, 1);
}

int set_div_pos_y(int y)
{
    return place(y, DIV_POS_Y_MAX, set_div_line_pos_y, div_screen.y_label, -1);
}

// Alpha is forced to opaque and each channel is cut to its low byte, so callers may pass values
// with higher bits still set.
uint32_t argb_from_rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return 0xFF000000u | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

// The unmasked shifts are fine because argb_from_rgb keeps one byte of each, and a top byte in c
// is dropped: 0x12345678 becomes 0xFF345678.
uint32_t color_from_hex(uint32_t c)
{
    return argb_from_rgb(c >> 16, c >> 8, c);
}

lv_obj_t *active_screen()
{
    return lv_disp_get_scr_act(lv_disp_get_default());
}

// ---------------------------------------------------------------- scale and conversion

namespace {

double row_scale(double d, double units_per_row_at_10m)
{
    // The result is also kept in div_edit.row_scale, which the ballistic conversions read, so the
    // last of the three row_scale functions called decides the unit in force there. The ballistic
    // rows expect centimetres. Without a display the scale is 0, and the code that divides by it
    // has to test for that.
    const int V = disp_rows();
    div_edit.row_scale = V > 0 ? units_per_row_at_10m * d / 10 / V : 0;
    return div_edit.row_scale;
}

} // namespace

// 3456 / 25 is 138.24 cm over the display height at 10 m, growing linearly with distance. At 100 m
// on 768 rows a row covers 1382.4 / 768 = 1.8 cm.
double row_scale_cm(double d)
{
    return row_scale(d, 3456.0 / kFocalMm);
}

double row_scale_yard(double d)
{
    return row_scale(d, 5760.0 / kFocalMm * 0.0109);
}

double row_scale_ft(double d)
{
    return row_scale(d, 5760.0 / kFocalMm * 0.0328);
}

int div_calc_pixel_by_Sy(double distance, double Sy)
{
    // Written as a negated comparison so that a NaN distance is rejected together with zero and
    // negative ones before the division.
    if (!(distance > 0))
        return 0;
    const int V = disp_rows();
    double sensor_mm = Sy * 1000 * 50 / (distance * 1000);
    double sensor_rows = sensor_mm * 1000 / 12;
    int pos = bc_double_to_int(V * sensor_rows / 512);
    // Logs when the distance or Sy has moved noticeably since the last logged pair, which keeps
    // repeated calls with the same input out of the log.
    if (fabs(distance - logged_distance) > 0.1 || fabs(Sy - logged_sy) > 0.01) {
        M_LOGI("[AIM]Distance: %.1fm Sy: %.2f sensor_size %fmm sensor_pos_Y %d pos_Y: %d", distance, Sy, sensor_mm,
               bc_double_to_int(sensor_rows), pos);
        logged_distance = distance;
        logged_sy = Sy;
    }
    return pos;
}

double div_calc_Sy_by_pixel(double distance)
{
    const int V = disp_rows();
    // Converts the stored display row to one of 512 sensor rows; without a display the result is 0
    // instead of a division by zero.
    double sensor_row = V > 0 ? ini_int_div[INI_DIV_Y] * 512.0 / V : 0;
    double sy = sensor_row * 12 * distance / 35000;
    M_LOGI("[AIM]pos_Y: %d sensor_pos_Y: %.2f Distance: %.1fm Sy: %.2fm", ini_int_div[INI_DIV_Y], sensor_row, distance,
           sy);
    return sy;
}

int bc_current_mark()
{
    // Taken by reference so that a corrected index is written back and later direct readers of
    // INI_BC_DIS see 1 too. The correction is made in memory; nothing is saved to the file here.
    int &k = ini_fixed_int[INI_BC_DIS];
    // A stored index past the marks would reach past the record and divide by a zero distance.
    if (k < 1 || k > BC_MARK_COUNT)
        k = 1;
    return k;
}

// Mark numbers start at 1 and the table at 0; bc_current_mark guarantees an index inside the
// table.
int bc_distance_m()
{
    return bc_mark_distance_m[bc_current_mark() - 1];
}

namespace {

void set_bc_mark(int offset, double v)
{
    // Writes one unit's slot of the current mark and leaves the other two alone, so a caller that
    // wants the three to agree must set them all.
    ini_int_div[mark_slot(bc_current_mark(), offset)] = bc_double_to_int(v * 1000);
}

} // namespace

void set_bc_mark_cm(double v)
{
    set_bc_mark(BC_MARK_CM, v);
}

void set_bc_mark_mrad(double v)
{
    set_bc_mark(BC_MARK_MRAD, v);
}

void set_bc_mark_px(double v)
{
    set_bc_mark(BC_MARK_PX, v);
}

// More than a getter: the pixel, centimetre and milliradian slots of mark k are copied over those
// of the current mark before the value is returned. Asking for the current mark itself changes
// nothing. An out-of-range k returns 0 and copies nothing.
int bc_mark_value(int k)
{
    if (k < 1 || k > BC_MARK_COUNT)
        return 0;
    const int cur = bc_current_mark();
    for (int off : {BC_MARK_PX, BC_MARK_CM, BC_MARK_MRAD})
        ini_int_div[mark_slot(cur, off)] = ini_int_div[mark_slot(k, off)];
    return mark_value_in_unit(k, ini_int_div[INI_BC_Y_UNIT]);
}

// Finds the nearest enabled mark below k and, through bc_mark_value, copies its values into the
// current mark. Mark j is enabled by bit j - 1 of INI_PITCH_VAL: with k = 4 and the low bits 011,
// mark 3 is skipped and mark 2 is used. no_lower_mark tells the caller whether the search failed.
int prev_enabled_mark_value(int k)
{
    const int unit = ini_int_div[INI_BC_Y_UNIT];
    // Nothing lies below mark 1, so its own value is returned with no_lower_mark set. With the
    // unit at N/A the unit number itself comes back, not a mark value.
    if (k <= 1) {
        div_edit.no_lower_mark = 1;
        return unit > BC_UNIT_MRAD ? unit : mark_value_in_unit(1, unit);
    }
    // A k past the end starts the search at the last mark and keeps the shift inside the marks'
    // bits.
    if (k > BC_MARK_COUNT)
        k = BC_MARK_COUNT + 1;
    for (int j = k - 1; j >= 1; j--) {
        if (ini_int_div[INI_PITCH_VAL] & (1 << (j - 1))) {
            div_edit.no_lower_mark = 0;
            return bc_mark_value(j);
        }
    }
    // No lower mark is enabled: the current mark's slots stay as they were and 0 is returned.
    div_edit.no_lower_mark = 1;
    return 0;
}

// ---------------------------------------------------------------- labels and widgets

void set_type_label(int v)
{
    label_text_int(div_screen.type_label, v);
}

void set_dynamic_type_label(int v)
{
    label_text_int(div_screen.dynamic_type_label, v);
}

void set_transparency_label(int v)
{
    label_text_int(div_screen.transparency_label, v);
}

// Changes the widget alone; INI_DISTANCE is written by edit_number_field.
void set_distance_field(int v)
{
    if (screen_open() && div_screen.distance_field)
        lv_spinbox_set_value(div_screen.distance_field, v);
}

void set_mass_field(int v)
{
    if (screen_open() && div_screen.mass_field)
        lv_spinbox_set_value(div_screen.mass_field, v);
}

void edit_number_field(int field, int op)
{
    lv_obj_t *f = field_obj(field);
    if (!screen_open() || !f)
        return;
    switch (op) {
    case 0:
        // Editing starts from the lowest digit in steps of 1. Operations 3 and 4 later move the
        // step, and 1 and 2 change the value by the step then in force.
        lv_spinbox_set_step(f, 1);
        lv_spinbox_set_cursor_pos(f, 0);
        break;
    case 1: lv_spinbox_increment(f); break;
    case 2: lv_spinbox_decrement(f); break;
    case 3: lv_spinbox_step_next(f); break;
    case 4: lv_spinbox_step_prev(f); break;
    default: break;
    }
    // The setting is read back from the spinbox after the operation, so it takes on the limits the
    // widget applied. The main-screen label contains the distance and is therefore rebuilt
    // afterwards.
    ini_int_div[field == DIV_FIELD_DISTANCE ? INI_DISTANCE : INI_WARHEAD_MASS] = lv_spinbox_get_value(f);
    set_div_group_text();
}

void refresh_cfg_number_label()
{
    // Configuration 0 means OFF. The widget pointers are taken as null while the screen is closed,
    // but the main screen's label and reticle state are updated either way.
    const int cfg = ini_int_div_group[INI_DIV_CFG_NUM];
    lv_obj_t *label = screen_open() ? div_screen.cfg_number_label : nullptr;
    lv_obj_t *xy = screen_open() ? div_screen.xy_row : nullptr;
    lv_obj_t *list = screen_open() ? div_screen.list : nullptr;
    if (cfg) {
        if (label) {
            lv_label_set_text_fmt(label, "%d", cfg);
            lv_obj_set_style_text_color(label, lv_color_hex(0xFFFFFF), 0);
        }
        ui_obj_set_hidden(xy, 1);
        ui_obj_set_hidden(screen_open() ? div_screen.off_label : nullptr, 0);
        set_div_group_text();
        set_div_hid_state(1);
        // The list can be used with a configuration selected; the OFF branch disables it, as there
        // is no configuration to edit.
        if (list)
            lv_obj_clear_state(list, LV_STATE_DISABLED);
    } else {
        if (label) {
            lv_label_set_text(label, "OFF");
            lv_obj_set_style_text_color(label, lv_color_hex(kGrey), 0);
        }
        ui_obj_set_hidden(xy, 0);
        ui_obj_set_hidden(screen_open() ? div_screen.off_label : nullptr, 1);
        set_div_line_label_text("");
        set_div_hid_state(0);
        if (list)
            lv_obj_add_state(list, LV_STATE_DISABLED);
    }
}

void set_div_line_list_settings_pos(int x)
{
    M_LOGI("ini_int_div[INI_DIV_X] %d", x);
    if (!screen_open() || !div_screen.list)
        return;
    // A reticle x below -160 puts the list on the right: -160 still gives the left place, -161 the
    // right one. The list has to be placed before the rows under it, because lv_obj_align_to uses
    // the base object's position at the moment of the call and does not follow it later.
    if (x >= -160)
        lv_obj_align(div_screen.list, LV_ALIGN_TOP_LEFT, 18, 15);
    else
        lv_obj_align(div_screen.list, LV_ALIGN_TOP_RIGHT, 0, 96);
    // One of the two lists is shown at a time, each in the same place under the title.
    for (lv_obj_t *row : div_screen.list_next)
        if (row)
            lv_obj_align_to(row, div_screen.list, LV_ALIGN_OUT_BOTTOM_MID, 0, 50);
}

void div_edit_compose()
{
    // Slot i holds the movement made at zoom 2^i, in display pixels at that zoom, so it counts for
    // 1 / 2^i of a pixel at 1x. With mem_x of 10, 6, 0, 9 the sum is 10 + 3 + 0 + 1 = 14; each
    // division drops its own fraction before the addition.
    int x = div_edit.mem_x[0], y = div_edit.mem_y[0];
    for (int i = 1; i < 4; i++) {
        x += div_edit.mem_x[i] / (1 << i);
        y += div_edit.mem_y[i] / (1 << i);
    }
    ini_int_div[INI_DIV_X] = x;
    ini_int_div[INI_DIV_Y] = y;
}

namespace {

void dialog_groups_del(lv_event_t *)
{
    // The box is going: its groups go with it, so a closed dialog leaves nothing behind.
    if (dialog.box_group)
        lv_group_del(dialog.box_group);
    if (dialog.btn_group)
        lv_group_del(dialog.btn_group);
    // Clearing the pointers here covers every way the box can be deleted, including deletion of
    // its parent screen, and keeps a later close from deleting it twice. lv_group_del also
    // detaches the group from input devices, so after a close the keypad needs a new group.
    dialog = {};
}

} // namespace

void yes_no_dialog(const char *message, lv_event_cb_t handler)
{
    // An earlier dialog must go before the new pointers are stored, since its delete event frees
    // the groups recorded in the shared state and then clears that state.
    yes_no_dialog_close();
    lv_disp_t *d = lv_disp_get_default();
    const lv_coord_t W = d ? lv_disp_get_hor_res(d) : 0, H = d ? lv_disp_get_ver_res(d) : 0;
    // Sized from the display: 1024 x 768 gives a box of 612 x 316.
    const lv_coord_t bw = W / 2 + 100, bh = H / 3 + 60;
    lv_obj_t *box = lv_obj_create(active_screen());
    if (!box)
        return;
    box_create_align(box, kDialogBg, bw, bh, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    dialog.box = box;
    dialog.box_group = lv_group_create();
    dialog.btn_group = lv_group_create();
    // Hooked on once both groups exist, so from here on deleting the box releases them. If the box
    // could not be created, the function has already returned without making any group.
    lv_obj_add_event_cb(box, dialog_groups_del, LV_EVENT_DELETE, nullptr);
    lv_obj_add_event_cb(box, dialog_key_forward, LV_EVENT_KEY, nullptr);

    lv_obj_t *title = ui_label_create(box, ui_font_get(36), 0xFFFFFF, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                      LV_ALIGN_TOP_MID, 0, 30);
    if (title)
        lv_label_set_text(title, message ? message : "");
    // Buttons are a quarter of the box wide and centred a fifth of it to either side: a box of 612
    // gives widths of 153 at offsets of -122 and 122, which leaves a gap of 91 between them.
    const lv_coord_t btn_w = bw / 4, btn_h = 60, off = bw / 5;
    const struct {
        int string_id;
        intptr_t data;
        lv_coord_t x;
    } buttons[] = {{50, 1, static_cast<lv_coord_t>(-off)}, {51, 0, off}};
    // The number in data becomes the handler's user data: 1 for the left answer, 0 for the right
    // one. The handlers compare it with 1 to recognise yes.
    for (const auto &b : buttons) {
        // The focus styling turns the caption dark, and highlighted on focus: a light face that
        // turns dark on focus reads with both, and tells the focused answer by its face too.
        lv_obj_t *btn = ui_answer_create(box, btn_w, btn_h, kAnswerFace, kAnswerBorder, UI_COLOR_HIGHLIGHT,
                                         LV_ALIGN_BOTTOM_MID, b.x, -30, ui_font_get(32), string_res[b.string_id],
                                         UI_COLOR_DARK_TEXT, handler, reinterpret_cast<void *>(b.data),
                                         dialog.btn_group);
        if (!btn)
            continue;
        lv_obj_add_event_cb(btn, m_set_obj_state_border_text, LV_EVENT_FOCUSED, nullptr);
        lv_obj_add_event_cb(btn, m_set_obj_state_border_text, LV_EVENT_DEFOCUSED, nullptr);
    }
    // The first answer took the focus as it joined the group, before its look was hooked on:
    // it shows focused from the start.
    if (lv_obj_t *first = lv_group_get_focused(dialog.btn_group))
        lv_event_send(first, LV_EVENT_FOCUSED, nullptr);
    // The keypad is given the group with the box and not the one with the buttons, so a key
    // arrives at the box and dialog_key_forward passes it on.
    lv_group_add_obj(dialog.box_group, box);
    if (indev_keypad)
        lv_indev_set_group(indev_keypad, dialog.box_group);
}

// lv_obj_del sends the delete event before it returns, so the shared state is already empty
// afterwards and a second call does nothing.
void yes_no_dialog_close()
{
    if (dialog.box)
        lv_obj_del(dialog.box); // its delete event frees the groups
}

lv_obj_t *yes_no_dialog_obj()
{
    return dialog.box;
}

void dialog_key_forward(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    // Copied before the navigation below, which may lead to an answer handler that closes the
    // dialog; the code after it relies on this copy and not on the dialog's state.
    const uint32_t key = lv_event_get_key(e);
    lv_group_t *buttons = dialog.btn_group;
    if (buttons)
        ui_group_key_nav(e, buttons, UI_NAV_HORIZONTAL);
    if (key == EVDEV_KEY_POWER && indev_keypad && div_screen.group)
        lv_indev_set_group(indev_keypad, div_screen.group);
}

void div_idle_count_reset()
{
    if (screen_open())
        div_edit.idle_count = 0;
}

// ---------------------------------------------------------------- main-screen reticle label

void div_group_text_format(char *out, size_t size)
{
    // An empty buffer is left untouched; otherwise the result is terminated, because snprintf cuts
    // a text that does not fit. Configuration 0 gives an empty string.
    if (!out || !size)
        return;
    const int cfg = ini_int_div_group[INI_DIV_CFG_NUM];
    if (cfg == 0) {
        out[0] = '\0';
        return;
    }
    // Letter A, configuration 2 and a distance of 100 give A2-100m. The Cyrillic unit letter takes
    // two bytes in UTF-8, which counts towards size.
    snprintf(out, size, russian() ? "%c%d-%dм" : "%c%d-%dm", letter(), cfg, ini_int_div[INI_DISTANCE]);
}

void set_div_group_text()
{
    // Room for one letter, two integers of up to 11 characters, the dash, a two-byte unit and the
    // terminator, 27 bytes in all.
    char text[48];
    div_group_text_format(text, sizeof(text));
    set_div_line_label_text(text);
}

namespace {

void apply_head()
{
    set_img_alpha_level(ini_int_div[INI_TRANSPARENCY]);
    set_div_line_type(ini_int_div[INI_DIV_TYPE]);
    set_div_line_pos_x(ini_int_div[INI_DIV_X]);
    set_div_line_pos_y(ini_int_div[INI_DIV_Y]);
}

} // namespace

void apply_div_group_cfg()
{
    apply_head();
    set_pip_point(ini_int_div[INI_DIV_X], ini_int_div[INI_DIV_Y]);
    if (ini_int_div_group[INI_DIV_CFG_NUM] == 0)
        set_div_line_label_text("");
    else
        set_div_group_text();
}

// Does the work of apply_div_group_cfg and also sets the type and colour of the aiming mark. A
// stored OFF does not survive the start: poweroff_div_reset switches to configuration 1 and saves
// it.
void apply_div_startup_cfg()
{
    apply_head();
    set_aim_spot_image_obj_type(ini_int_div[INI_DIV_DYNAMIC_TYPE]);
    set_div_dynamic_color(ini_int_div[INI_DIV_DYNAMIC_COLOR]);
    set_pip_point(ini_int_div[INI_DIV_X], ini_int_div[INI_DIV_Y]);
    if (ini_int_div_group[INI_DIV_CFG_NUM] == 0)
        poweroff_div_reset();
    else
        set_div_group_text();
}

// ---------------------------------------------------------------- ballistic rows

const char *bc_unit_name(int unit)
{
    // Indexed by the unit number, so the rows must stay in the order of the BC_UNIT constants; the
    // second column is Russian.
    static constexpr const char *kNames[][2] = {
        {"pix", "пикс"}, {"cm", "см"}, {"mrad", "mrad"}, {"N/A", "N/A"}};
    if (unit < 0 || unit >= static_cast<int>(std::size(kNames)))
        unit = BC_UNIT_NA;
    return kNames[unit][russian() ? 1 : 0];
}

void bc_show_distance()
{
    const int k = bc_current_mark();
    const int d = bc_mark_distance_m[k - 1];
    if (screen_open() && div_screen.bc_distance_label)
        lv_label_set_text_fmt(div_screen.bc_distance_label, russian() ? "%dм" : "%dm", d);
    // Needed even when the label is not drawn: pixel, centimetre and milliradian conversions use
    // the scale computed here, and it must match the current mark's distance.
    row_scale_cm(d);
}

// Besides drawing the label it writes the mark's enable bit from the unit: N/A clears it, a real
// unit sets it. Mark 3 uses bit 2, mask 4. Callers that have just changed the mark must run
// bc_unit_by_mark first.
void bc_show_unit()
{
    const int k = bc_current_mark();
    int unit = ini_int_div[INI_BC_Y_UNIT];
    // An out-of-range unit is treated as N/A for the label and the bit, but the stored setting is
    // not corrected.
    if (unit < BC_UNIT_PX || unit > BC_UNIT_NA)
        unit = BC_UNIT_NA;
    if (screen_open() && div_screen.bc_unit_label)
        lv_label_set_text(div_screen.bc_unit_label, bc_unit_name(unit));
    if (unit == BC_UNIT_NA) {
        ini_int_div[INI_PITCH_VAL] &= ~(1 << (k - 1));
        div_edit.na_flag = 1;
    } else {
        ini_int_div[INI_PITCH_VAL] |= 1 << (k - 1);
    }
}

// The reverse direction of bc_show_unit: here the mark's bit decides the unit. A disabled mark
// forces N/A, and the next enabled mark gets back the unit that was in use before.
void bc_unit_by_mark()
{
    const int k = bc_current_mark();
    int &unit = ini_int_div[INI_BC_Y_UNIT];
    if (!(ini_int_div[INI_PITCH_VAL] & (1 << (k - 1)))) {
        // N/A itself is not remembered, so stepping over several disabled marks in a row keeps the
        // last real unit.
        if (unit != BC_UNIT_NA)
            div_edit.na_unit = unit;
        unit = BC_UNIT_NA;
    } else if (unit == BC_UNIT_NA) {
        unit = div_edit.na_unit;
    }
}

void bc_show_value()
{
    const int k = bc_current_mark();
    const int unit = ini_int_div[INI_BC_Y_UNIT];
    lv_obj_t *label = screen_open() ? div_screen.bc_value_label : nullptr;
    if (div_edit.na_flag && unit == BC_UNIT_NA) {
        if (label)
            lv_label_set_text(label, "n/a");
        ini_fixed_int[INI_BC_Y_NOW] = 0;
        // A disabled mark puts the spot on the reticle: at the centre from 2x up, where the
        // reticle is drawn in the centre, and at its stored position with y negated below that.
        if (get_video_scale() >= 2)
            set_aim_spot_pos(0, 0);
        else
            set_aim_spot_pos(ini_int_div[INI_DIV_X], -ini_int_div[INI_DIV_Y]);
        return;
    }
    const int v = mark_value_in_unit(k, unit);
    if (label)
        lv_label_set_text_fmt(label, "%.3f", v / 1000.0);
    // The stored slot itself: a round trip through v / 1000.0 can come back one unit short.
    ini_fixed_int[INI_BC_Y_NOW] = v;
}

void bc_apply_pending()
{
    // Acts when a mark was N/A and a real unit has been chosen since.
    if (!div_edit.na_flag || ini_int_div[INI_BC_Y_UNIT] == BC_UNIT_NA)
        return;
    // The mark takes over the values of the nearest enabled mark below it, because the search
    // copies them into the current mark's slots. Clearing na_flag at the end keeps this from
    // happening again over values edited later.
    ini_fixed_int[INI_BC_Y_NOW] = prev_enabled_mark_value(bc_current_mark());
    bc_place_aim_spot();
    div_edit.na_flag = 0;
}

// Loads the pixel slot whatever unit is selected, so the unit should be pixels when the value is
// used.
void bc_load_y_now()
{
    ini_fixed_int[INI_BC_Y_NOW] = ini_int_div[mark_slot(bc_current_mark(), BC_MARK_PX)];
}

void bc_place_aim_spot()
{
    const int m = div_edit.edit_zoom;
    const double s = div_edit.row_scale;
    const double N = ini_fixed_int[INI_BC_Y_NOW];
    const int x = ini_int_div[INI_DIV_X], y = ini_int_div[INI_DIV_Y];
    double rows;
    // Turns the value, kept x 1000, into display rows at the edit zoom m. At s = 0.5 cm per row
    // and 1x, 5 cm is 5000 / 1000 / 0.5 = 10 rows. 2 mrad at 100 m is 2000 / 10000 * 100 = 20 cm,
    // so 40 rows. A zero scale gives 0 rows, and N/A leaves the spot where it is.
    switch (ini_int_div[INI_BC_Y_UNIT]) {
    case BC_UNIT_CM: rows = s != 0 ? N * m / 1000 / s : 0; break;
    case BC_UNIT_MRAD: rows = s != 0 ? N * m / 10000 * bc_distance_m() / s : 0; break;
    case BC_UNIT_PX: rows = N * m / 1000; break;
    default: return;
    }
    if (ini_int_div[INI_BC_Y_UNIT] == BC_UNIT_PX) {
        // At 1x the offset is counted from the reticle's stored position. From 2x up the reticle
        // is drawn at the centre, so the rows alone are the position.
        if (m < 2)
            set_aim_spot_pos(x, bc_double_to_int(rows - y));
        else
            set_aim_spot_pos(0, bc_double_to_int(rows));
    } else if (m < 2) {
        set_aim_spot_pos(x, bc_double_to_int(-y + rows));
    } else {
        set_aim_spot_pos(0, bc_double_to_int(rows));
    }
}

// ---------------------------------------------------------------- key-driven control

namespace {

void ctrl_cfg_roller(int up)
{
    int &cfg = ini_int_div_group[INI_DIV_CFG_NUM];
    // With unsaved changes the number stays as it is and the question comes first; OFF has no
    // record to save and is left without asking.
    if (div_edit.unsaved && cfg) {
        char msg[256];
        snprintf(msg, sizeof(msg), "%s:%c%d\n%s", string_res[159], letter(), cfg, string_res[164]);
        yes_no_dialog(msg, div_cfg_yes_no_event_handler);
    } else {
        div_edit.switched = 1;
        cfg = cycle(cfg, 0, DIV_CFG_MAX, up);
        M_LOGI("roller_div_cfg:%d", cfg);
        refresh_cfg_number_label();
        // The new configuration starts at 1x. Its data is loaded next, and the position, picture
        // and transparency calls after that read the loaded values.
        div_edit.edit_zoom = 1;
        update_div_data(letter(), cfg);
        set_div_line_list_settings_pos(ini_int_div[INI_DIV_X]);
        set_pip_point(ini_int_div[INI_DIV_X], ini_int_div[INI_DIV_Y]);
        setVideoscale_div(1);
        set_img_alpha_level(ini_int_div[INI_TRANSPARENCY]);
        show_zoom_labels(1);
    }
    // Both branches return to mark 1, and the rows are refreshed after the index is set so that
    // scale, unit and value belong to that mark.
    ini_fixed_int[INI_BC_DIS] = 1;
    write_ini_res_int_FIX(INI_BC_DIS);
    ini_file_save_FIX(kFixFactoryPath);
    refresh_bc_rows();
    bc_place_aim_spot();
    // Cleared after the question too, so a further press changes the configuration without asking
    // again.
    div_edit.unsaved = 0;
    M_LOGI("roller_div_cfg:%d =======div_cfg_save:%d======", cfg, div_edit.unsaved);
}

void ctrl_move_mode()
{
    if (div_edit.move_mode) {
        set_div_line_p_freeze_state(0);
        set_rows_checked(false);
        // Blocks the calling thread for half a second after the freeze is lifted; move_mode still
        // reads 1 during that time.
        usleep(kMoveModeOffUs);
        div_edit.move_mode = 0;
    } else {
        set_div_line_p_freeze_state(1);
        set_rows_checked(true);
        div_edit.move_mode = 1;
    }
}

// Gives i for a zoom of 2^i, the slot number in mem_x and mem_y. Any zoom other than 2, 4 or 8
// maps to slot 0.
int zoom_index(int zoom)
{
    return zoom == 2 ? 1 : zoom == 4 ? 2 : zoom == 8 ? 3 : 0;
}

// Steps through 1, 2, 4, 8 and round again in either direction. The movements made so far are
// folded into one 1x position before the memory of the old zoom is cleared.
void ctrl_edit_zoom(int up)
{
    int &z = div_edit.edit_zoom;
    if (up)
        z = z * 2 > 8 ? 1 : z * 2;
    else
        z = z / 2 < 1 ? 8 : z / 2;
    // Must run before the slots change below, or the movement made at the previous zoom would be
    // lost.
    div_edit_compose();
    const int X = ini_int_div[INI_DIV_X], Y = ini_int_div[INI_DIV_Y];
    set_pip_point(X, Y);
    setVideoscale_div(z);
    set_img_alpha_level(ini_int_div[INI_TRANSPARENCY]);
    show_zoom_labels(z);
    const double N = ini_fixed_int[INI_BC_Y_NOW];
    // Slot 0 takes the whole position, so the slot of the zoom just left must be cleared or it
    // would be counted twice. From 2x with 10 and 6 the total is 13: slot 0 becomes 13, slot 1
    // becomes 0, and composing again still gives 13.
    div_edit.mem_x[0] = X;
    div_edit.mem_y[0] = Y;
    if (z == 1) {
        for (int i = 1; i < 4; i++)
            div_edit.mem_x[i] = div_edit.mem_y[i] = 0;
        set_div_pos_x(X);
        set_div_pos_y(Y);
        set_aim_spot_pos(X, bc_double_to_int(N * z / 1000 - Y));
    } else {
        // Neighbours of 4x are 2x and 8x, and 4x is the neighbour of both, so clearing these slots
        // covers the zoom just left in either direction.
        if (z == 4) {
            div_edit.mem_x[1] = div_edit.mem_y[1] = 0;
            div_edit.mem_x[3] = div_edit.mem_y[3] = 0;
        } else {
            div_edit.mem_x[2] = div_edit.mem_y[2] = 0;
        }
        // From 2x up the reticle is drawn at the centre; its real position was handed to
        // set_pip_point and is kept in the slots.
        set_div_pos_x(0);
        set_div_pos_y(0);
        set_aim_spot_pos(0, bc_double_to_int(N * z / 1000));
        M_LOGI("zoom_1_x:%d,zoom_1_y:%d,", div_edit.mem_x[0], div_edit.mem_y[0]);
    }
    // The spot was placed above with the value taken as pixels. After the rows are refreshed it is
    // placed again by the selected unit.
    refresh_bc_rows();
    bc_place_aim_spot();
    ballistic_init();
}

void ctrl_replace()
{
    M_LOGI("div_line_reset");
    // At 1x the stored position is used; at a higher zoom, just the movement made at that zoom,
    // since the reticle is drawn relative to the centre there.
    const int i = zoom_index(div_edit.edit_zoom);
    if (i == 0) {
        set_div_pos_x(ini_int_div[INI_DIV_X]);
        set_div_pos_y(ini_int_div[INI_DIV_Y]);
    } else {
        set_div_pos_x(div_edit.mem_x[i]);
        set_div_pos_y(div_edit.mem_y[i]);
    }
}

// At 1x the whole position is cleared. At a higher zoom only the movement made at that zoom is
// undone.
void ctrl_reset_centre()
{
    const int i = zoom_index(div_edit.edit_zoom);
    if (i == 0) {
        for (int j = 0; j < 4; j++)
            div_edit.mem_x[j] = div_edit.mem_y[j] = 0;
        ini_int_div[INI_DIV_X] = ini_int_div[INI_DIV_Y] = 0;
    } else {
        // The total is taken while this zoom's slot is still filled, then its share is subtracted.
        // At 2x with slots 10 and 6 the total is 13, slot 0 becomes 13 - 3 = 10 and slot 1 becomes
        // 0.
        div_edit_compose();
        const int m = 1 << i;
        div_edit.mem_x[0] = ini_int_div[INI_DIV_X] - div_edit.mem_x[i] / m;
        div_edit.mem_y[0] = ini_int_div[INI_DIV_Y] - div_edit.mem_y[i] / m;
        div_edit.mem_x[i] = div_edit.mem_y[i] = 0;
        M_LOGI("zoom_1_x:%d,zoom_1_y:%d,", div_edit.mem_x[0], div_edit.mem_y[0]);
    }
    set_div_pos_x(0);
    set_div_pos_y(0);
    // Composed a second time so that the stored position reflects the cleared slot before it is
    // passed on below.
    div_edit_compose();
    set_pip_point(ini_int_div[INI_DIV_X], ini_int_div[INI_DIV_Y]);
    setVideoscale_div(div_edit.edit_zoom);
    set_div_line_list_settings_pos(ini_int_div[INI_DIV_X]);
    toast_position_reset();
}

void ctrl_unit(int up)
{
    int &unit = ini_int_div[INI_BC_Y_UNIT];
    // Both ways into N/A, up from milliradians and down from pixels, are confirmed first. The unit
    // stays unchanged until div_switch_N_A_yes_no_event_handler gets a yes.
    if ((up && unit == BC_UNIT_MRAD) || (!up && unit == BC_UNIT_PX)) {
        yes_no_dialog(russian() ? "Выбор: N/A?" : "Choice: N/A?", div_switch_N_A_yes_no_event_handler);
        return;
    }
    // Leaving N/A needs no question: up wraps to pixels, down gives milliradians.
    unit = up ? (unit + 1 > BC_UNIT_NA ? BC_UNIT_PX : unit + 1) : unit - 1;
    if (unit < BC_UNIT_PX)
        unit = BC_UNIT_NA;
    // The unit the user chose decides the mark's bit: a key that leaves N/A enables the mark
    // (the mark's bit must not pull the unit back to N/A first), and the value row shows the
    // mark's own value in it, with the aiming spot there.
    bc_show_distance();
    bc_show_unit();
    // With the flag left set, bc_apply_pending would replace the mark's own values with those of a
    // lower mark.
    if (unit != BC_UNIT_NA)
        div_edit.na_flag = 0;
    bc_show_value();
    if (unit != BC_UNIT_NA)
        bc_place_aim_spot();
}

// Codes whose change must be saved or thrown away when the list is left, and codes that end
// the editing of a row.
constexpr int kUnsavedCodes[] = {1, 2, 3, 4, 9, 12, 13, 16, 17, 20, 22};
// 4, 7, 18 and 20 are missing because their branches draw the row from edit_mode and so need it
// kept.
constexpr int kEndEditCodes[] = {0, 1, 2, 3, 5, 6, 12, 13, 14, 15, 16, 17};

bool listed(const int *codes, size_t n, int code)
{
    for (size_t i = 0; i < n; i++)
        if (codes[i] == code)
            return true;
    return false;
}

} // namespace

// One key press on a row: code selects the row and up the direction. The row's own work runs first
// and the unsaved and edit_mode flags are settled after the switch.
void div_line_type_ctrl(int code, int up)
{
    M_LOGI("val %d in_key %d", code, up);
    int *v = ini_int_div;
    switch (code) {
    case 0:
        ctrl_cfg_roller(up);
        break;
    case 1:
        v[INI_DIV_TYPE] = cycle(v[INI_DIV_TYPE], 1, 10, up);
        set_img_alpha_level(v[INI_TRANSPARENCY]);
        set_div_line_type(v[INI_DIV_TYPE]);
        set_type_label(v[INI_DIV_TYPE]);
        M_LOGI("div_type_text_obj:%d", v[INI_DIV_TYPE]);
        break;
    case 2:
        v[INI_DIV_COLOR] = cycle(v[INI_DIV_COLOR], 0, 6, up);
        set_img_alpha_level(v[INI_TRANSPARENCY]);
        set_div_color(v[INI_DIV_COLOR]);
        M_LOGI("set_div_color:%d", v[INI_DIV_COLOR]);
        break;
    case 3:
        v[INI_TRANSPARENCY] = cycle(v[INI_TRANSPARENCY], 0, 9, up);
        set_img_alpha_level(v[INI_TRANSPARENCY]);
        set_transparency_label(v[INI_TRANSPARENCY]);
        set_div_color(v[INI_DIV_COLOR]);
        break;
    case 4:
    case 20: {
        const int field = code == 4 ? DIV_FIELD_DISTANCE : DIV_FIELD_MASS;
        lv_obj_t *f = screen_open() ? field_obj(field) : nullptr;
        // While editing, the field is drawn with a solid background. On leaving, operation 0 puts
        // the step back to 1 and stores the field's value in the settings.
        if (div_edit.edit_mode) {
            if (f)
                lv_obj_set_style_bg_opa(f, LV_OPA_COVER, 0);
        } else {
            edit_number_field(field, 0);
            if (f)
                lv_obj_set_style_bg_opa(f, LV_OPA_TRANSP, 0);
        }
        break;
    }
    case 5:
    case 14:
        ctrl_move_mode();
        break;
    case 6:
    case 15:
        ctrl_edit_zoom(up);
        break;
    case 7:
        set_highlight(div_screen.x_label, div_edit.edit_mode);
        set_highlight(div_screen.y_label, div_edit.edit_mode);
        break;
    case 18:
        set_highlight(div_screen.selected_row, div_edit.edit_mode);
        break;
    case 8:
        ctrl_replace();
        break;
    case 9:
        ctrl_reset_centre();
        break;
    case 12:
        v[INI_DIV_DYNAMIC_TYPE] = cycle(v[INI_DIV_DYNAMIC_TYPE], 1, 5, up);
        set_aim_spot_image_obj_type(v[INI_DIV_DYNAMIC_TYPE]);
        set_dynamic_type_label(v[INI_DIV_DYNAMIC_TYPE]);
        break;
    case 13:
        v[INI_DIV_DYNAMIC_COLOR] = cycle(v[INI_DIV_DYNAMIC_COLOR], 0, 6, up);
        set_div_dynamic_color(v[INI_DIV_DYNAMIC_COLOR]);
        break;
    case 16:
        // Starts from bc_current_mark and not the raw setting, so a stored index outside the marks
        // is first corrected to 1.
        ini_fixed_int[INI_BC_DIS] = cycle(bc_current_mark(), 1, BC_MARK_COUNT, up);
        write_ini_res_int_FIX(INI_BC_DIS);
        refresh_bc_rows();
        break;
    case 17:
        ctrl_unit(up);
        break;
    case 22:
        M_LOGI("div_line_reset");
        set_div_pos_x(0);
        set_div_pos_y(0);
        toast_position_reset();
        break;
    default:
        // An unknown code returns before the flags below are touched.
        return;
    }
    // Code 0 is not in the list: changing the configuration clears the flag in ctrl_cfg_roller.
    if (listed(kUnsavedCodes, std::size(kUnsavedCodes), code))
        div_edit.unsaved = 1;
    if (listed(kEndEditCodes, std::size(kEndEditCodes), code))
        div_edit.edit_mode = 0;
}

void div_cfg_yes_no_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    // The answer is taken from the event before the dialog that raised it is closed.
    const int yes = reinterpret_cast<intptr_t>(lv_event_get_user_data(e)) == 1;
    if (yes) {
        set_div_line_sub_hid_state(0);
        set_aim_spot_hid_state(0);
        ballistic_init();
        yes_no_dialog_close();
        // The records are written to the settings in memory first; the file saves that follow put
        // them on disk.
        write_ini_div_group(letter());
        write_ini_div(letter(), ini_int_div_group[INI_DIV_CFG_NUM]);
        ini_file_save(kConfigPath);
        ini_file_save_FIX(kFixFactoryPath);
    } else {
        yes_no_dialog_close();
        // Throws the edits away: the settings are loaded from the file again, and the
        // configuration number is read after that, so the record shown is the one the file
        // selects.
        loading_ini_res();
        update_div_data(letter(), ini_int_div_group[INI_DIV_CFG_NUM]);
    }
    // Closing the dialog deleted its groups, so the keypad needs a new one: the reticle screen's
    // if it is still open, otherwise the one back_menu_main chooses.
    if (screen_open()) {
        if (indev_keypad && div_screen.group)
            lv_indev_set_group(indev_keypad, div_screen.group);
    } else {
        back_menu_main();
    }
}

void back_menu_main()
{
    set_div_line_sub_hid_state(0);
    set_laser_rang_box_hid_state(0);
    set_key_mode(0);
    set_div_group_text();
    M_LOGI("back_menu_main");
    // Without the menu the keys go back to the main screen rather than to no group at all.
    lv_group_t *menu = settings_carousel_group();
    lv_group_t *back = menu ? menu : main_view_group;
    if (back && indev_keypad)
        lv_indev_set_group(indev_keypad, back);
    settings_menu_panels_show(1);
    // The menu's zoom replaces the one used while editing. It must be restored before the picture,
    // label and scale calls below, which read INI_ZOOM.
    ini_int[INI_ZOOM] = div_edit.menu_zoom;
    apply_div_group_cfg();
    // The picture-in-picture state is put back only for zoom settings up to 3.
    if (ini_int[INI_ZOOM] <= 3) {
        set_pip_sw(ini_int[INI_PIP]);
        set_image_pip_icon(ini_int[INI_PIP]);
    }
    set_img_alpha_level(ini_int_div[INI_TRANSPARENCY]);
    set_div_line_zoom_label(ini_int[INI_ZOOM]);
    setVideoscale(ini_int[INI_ZOOM]);
    hotspot_sw_async(ini_int[INI_HOSTPOT]);
    set_div_line_p_freeze_state(0);
    div_aim_spot_by_switch();
}

void poweroff_div_reset()
{
    int &cfg = ini_int_div_group[INI_DIV_CFG_NUM];
    // Does nothing unless the configuration is OFF, so a selected configuration is neither
    // reloaded nor saved.
    if (cfg != 0)
        return;
    M_LOGI("ini_int_div_group[INI_DIV_CFG_NUM]:%d", cfg);
    cfg = 1;
    M_LOGI("ini_int_div_group[INI_DIV_CFG_NUM]:%d", cfg);
    // Record 1 is loaded before it is written back below; writing first would store the OFF
    // state's data over it.
    update_div_data(letter(), 1);
    div_edit.edit_zoom = 1;
    set_pip_point(ini_int_div[INI_DIV_X], ini_int_div[INI_DIV_Y]);
    set_img_alpha_level(ini_int_div[INI_TRANSPARENCY]);
    setVideoscale(1);
    set_div_line_zoom_label(1);
    // Both the selected number and the record are written before the save, so the next start finds
    // configuration 1 and not OFF.
    write_ini_div_group(letter());
    write_ini_div(letter(), cfg);
    ini_file_save(kConfigPath);
}
