// Reticle configuration store and drawing control: the current configuration, the group record,
// the colour and position setters, the ballistic rows and the key-driven control of the reticle
// screens. UI thread only; the video pipeline reads single slots through div_ini_get.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lvgl.h"

// Slots of the reticle configuration ini_int_div (78 values, one per key of ini_div_key).
enum ini_div_id {
    INI_DIV_TYPE,
    INI_DIV_COLOR,
    INI_DISTANCE,
    INI_WARHEAD_MASS,
    INI_INIT_SPEED,
    INI_PITCH_VAL,
    INI_BC_Y_UNIT,
    INI_DIV_X,
    INI_DIV_Y,
    INI_TRANSPARENCY,
    INI_DIV_DYNAMIC_TYPE,
    INI_DIV_DYNAMIC_COLOR,
    // Then six values for each of the eleven ballistic marks: position in rows, drop in cm,
    // metre, yard and foot values, and the drop in milliradians (all x 1000).
    INI_BC_MARK_FIRST,
    INI_DIV_NUM = INI_BC_MARK_FIRST + 6 * 11
};
constexpr int INI_BC_MARK_VALUES = 6;
constexpr int INI_BC_MARKS = 11;
// Offsets inside a mark.
enum { BC_MARK_PX, BC_MARK_CM, BC_MARK_M, BC_MARK_YARD, BC_MARK_FT, BC_MARK_MRAD };
// Units of INI_BC_Y_UNIT.
enum { BC_UNIT_PX, BC_UNIT_CM, BC_UNIT_MRAD, BC_UNIT_NA };

// The group record: the current configuration of the group (0: none; the only stored value),
// the letter of the group loaded and the configuration the group switch is trying.
enum ini_div_group_id { INI_DIV_CFG_NUM, INI_DIV_CUR_GROUP, INI_DIV_CUR_GROUP_ID, INI_DIV_GROUP_NUM };
constexpr int DIV_CFG_MAX = 5;

extern int ini_int_div[INI_DIV_NUM];
extern int ini_int_div_group[INI_DIV_GROUP_NUM];
// Ini key of each slot of ini_int_div.
extern const char *const ini_div_key[INI_DIV_NUM];

// ---------------------------------------------------------------- store
// "letter" is the group letter ('A' = 65; only its low byte counts), n a configuration 0..5.
// Nothing here saves the file unless it says so.
int read_ini_div_group(int letter);
int write_ini_div_group(int letter);
// Loads the group record and the current configuration of reticle group `letter`.
void load_div_group(int letter);
// All 78 slots; a missing key takes its default, which is also written to the dictionary.
int read_ini_div(int letter, int n);
// The mark slots only, missing ones as 0.
int read_ini_div_bc(int letter, int n);
// 0 and the record replaced when configuration n is stored complete; -1 and the record untouched
// otherwise.
int read_ini_div_state(int letter, int n);
int write_ini_div(int letter, int n);
// One value of the current reticle configuration (0 for an index outside the record).
int div_ini_get(int index);
int div_ini_set(int index, int value);
// Loads configuration n and applies it to the main screen and the video.
int update_div_data(int letter, int n);
int apply_div_group(int letter);
// Aiming spot and placement marker as the ballistic switch INI_BC_SW says.
void div_aim_spot_by_switch();
// Steps the reticle to the next stored configuration of the group and saves; the letter, or 0.
int set_div_line_group_sw(unsigned group);

// The group letter in use (low byte of INI_DIV_GROUP_CFG_NUM).
int div_group_letter();
// Whether the fixed texts of the reticle screens are shown in Russian.
bool div_text_russian();

// ---------------------------------------------------------------- drawing control
// The reticle screens' widgets; the screen that builds them fills this while it is open and
// clears it (screen_open 0) before deleting them. Every pointer may be null.
struct div_screen_widgets {
    int screen_open;
    lv_group_t *group; // the reticle screen's input group
    lv_obj_t *type_label;
    lv_obj_t *dynamic_type_label;
    lv_obj_t *transparency_label;
    lv_obj_t *x_label;
    lv_obj_t *y_label;
    lv_obj_t *xy_row; // holds the X and Y rows
    lv_obj_t *x_row;
    lv_obj_t *y_row;
    lv_obj_t *color_swatch;
    lv_obj_t *dynamic_color_swatch;
    lv_obj_t *distance_field; // spinboxes
    lv_obj_t *mass_field;
    lv_obj_t *cfg_number_label;
    lv_obj_t *list;         // the title container, placed by set_div_line_list_settings_pos
    lv_obj_t *list_next[2]; // the two lists aligned under it
    lv_obj_t *off_label;    // "OFF" in the title container, shown while no configuration is current
    lv_obj_t *zoom_label;
    lv_obj_t *bc_zoom_label;
    lv_obj_t *selected_row;
    lv_obj_t *bc_distance_label;
    lv_obj_t *bc_unit_label;
    lv_obj_t *bc_value_label;
};
extern div_screen_widgets div_screen;

// Editing state shared with the reticle and ballistic screens.
struct div_edit_state {
    int idle_count;
    int edit_zoom; // 1, 2, 4 or 8
    int menu_zoom; // INI_ZOOM at menu entry, restored on leaving
    // Position memory: [0] the zoom-1 position, [1..3] the adjustments made at zoom 2, 4, 8.
    int mem_x[4];
    int mem_y[4];
    int unsaved;
    int switched;
    int edit_mode;
    int move_mode;
    double row_scale;
    int na_flag;
    int na_unit; // the last unit other than N/A
    int no_lower_mark;
    int na_answer; // 1 after the last N/A question was answered yes, 0 after no
};
extern div_edit_state div_edit;

constexpr int DIV_POS_X_MAX = 256;
constexpr int DIV_POS_Y_MAX = 192;
int div_pos_x_max();
int div_pos_y_max();

int set_div_color(int kind);
int set_div_dynamic_color(int kind);
// Clamp, move and (screen open) show; the clamped value.
int set_div_placement_x(int x);
int set_div_placement_y(int y);
int set_div_pos_x(int x);
int set_div_pos_y(int y);
uint32_t argb_from_rgb(uint32_t r, uint32_t g, uint32_t b);
uint32_t color_from_hex(uint32_t c);
lv_obj_t *active_screen();

// Units covered by one display row at d metres; also kept as div_edit.row_scale.
double row_scale_cm(double d);
double row_scale_yard(double d);
double row_scale_ft(double d);
int div_calc_pixel_by_Sy(double distance, double Sy);
double div_calc_Sy_by_pixel(double distance);
// The current ballistic mark 1..11 (INI_BC_DIS; any other stored value is taken as 1).
int bc_current_mark();
int bc_distance_m();
void set_bc_mark_cm(double v);
void set_bc_mark_mrad(double v);
void set_bc_mark_px(double v);
int bc_mark_value(int k);
// Slot of ini_int_div holding a value (BC_MARK_PX ...) of mark k = 1..11.
int bc_mark_slot(int k, int offset);
int prev_enabled_mark_value(int k);

void set_type_label(int v);
void set_dynamic_type_label(int v);
void set_transparency_label(int v);
void set_distance_field(int v);
void set_mass_field(int v);
enum { DIV_FIELD_DISTANCE, DIV_FIELD_MASS };
// op 0 reset step and cursor, 1 up, 2 down, 3 next digit, 4 previous digit.
void edit_number_field(int field, int op);
void refresh_cfg_number_label();
void set_div_line_list_settings_pos(int x);
// Composes INI_DIV_X / INI_DIV_Y from the position memory.
void div_edit_compose();

// Modal yes/no box; the handler gets KEY events of the two buttons (user data 1 yes, 0 no).
void yes_no_dialog(const char *message, lv_event_cb_t handler);
// Deletes the open yes/no box with its groups.
void yes_no_dialog_close();
lv_obj_t *yes_no_dialog_obj();
void dialog_key_forward(lv_event_t *e);
void div_idle_count_reset();

// The reticle label of the main screen: "A1-100m" for group A, configuration 1, distance 100.
void set_div_group_text();
void div_group_text_format(char *out, size_t size);
void apply_div_group_cfg();
void apply_div_startup_cfg();

void bc_show_distance();
void bc_show_unit();
void bc_show_value();
void bc_apply_pending();
void bc_load_y_now();
void bc_unit_by_mark();
// Unit label text of a unit in the current language.
const char *bc_unit_name(int unit);
// Places the aiming spot for the current unit at the edit zoom.
void bc_place_aim_spot();

void div_line_type_ctrl(int code, int up);
void div_cfg_yes_no_event_handler(lv_event_t *e);
void back_menu_main();
void poweroff_div_reset();

// ---------------------------------------------------------------- reticle settings screen
// The editor of the current configuration over the live picture: the reticle list (rows 0..10)
// and the ballistic list (rows 11..18). Opened from the settings menu; held MENU or the power key
// closes it, asking first when something changed.
void div_line_set_event_new();
// The compact form: rows 0..7 only, no ballistic list.
void div_line_set_event();
// Key callback of every row (user data: the row id) and of the screen's root (user data: the
// row group).
void div_line_set_event_handler(lv_event_t *e);
void div_line_set_main_event_handler(lv_event_t *e);
// The focused row while the screen is open, else -1.
int div_line_set_focused_row();

// ---------------------------------------------------------------- ballistic list
// The two buttons of the N/A question (user data 1 yes, 0 no); MENU answers.
void div_switch_N_A_yes_no_event_handler(lv_event_t *e);
// Shows a milliradian value in the value row and stores it into the current mark.
void set_bc_y_now_to_mrad(double value);
// Store a value of the current mark in pixels or centimetres and derive the two other units.
void bc_set_pix(double value);
void bc_set_cm(double value);
// The value row shows "n/a" when the mark before the current one is disabled.
void bc_check_previous_mark();
// One UP (up 1) or DOWN press on the value row while it is edited.
void bc_value_step(int up);

// The drop fit lives beside the store.
#include "ui/f_div_ballistic.h"
