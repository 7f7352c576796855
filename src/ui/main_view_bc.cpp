// Main screen: the ballistic custom-distance screen that RIGHT opens while the ballistic mode is
// on, the conversion of a drop into display rows, and the drop formulas kept beside them.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "tool/m_ini.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/f_div_ballistic.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/main_view_parts.h"
#include "ui/main_view_sensors.h"
#include "ui/ui_builder.h"

namespace {

// Lets the user set a custom shooting distance and shows at once what it does to the drop, the
// angle in mrad and the aiming spot. The distance lives in ini_fixed_int, less 500 m, and the row
// callback, the labels and several of the conversions below read it from there. Opening the screen
// builds the rows and gives the keypad to a group of its own; a key goes from the screen object to
// the button group, and a row's callback changes the value and refreshes everything. Closing gives
// the keypad back, deletes the objects and writes the value to the ini file.
constexpr const char *kFixedFactory = "/oem/qox_res/ini/config_ranging_fixed.ini";
constexpr int kCustomBase = 500; // the stored value is the distance less 500 m
constexpr double kRowCmAt10m = 138.24;
constexpr int kRowX = 22;
constexpr uint32_t kRowColor = 0x2A2A2A;
constexpr lv_opa_t kRowOpa = 204;
constexpr int kRadius = 10;
constexpr int kTitleFont = 34;
constexpr int kStepFont = 32;
constexpr int kArrowInset = 10;
constexpr int kTextMax = 64;

// One step button. The lowest value is the step less 500, so a step down needs a distance of at
// least one step: for 100 m, -400 means 100 m, which may still go down to 0 m, while 99 m stays.
struct step_row {
    int y;
    int step;
    int lowest; // the stored value must be at least this to step down (never below 0 m)
    const char *text;
};
// The rows are 96 pixels high (their pictures): one below the other with a gap, so that none
// covers the focused row's frame.
constexpr int kFirstRowY = 100, kRowPitch = 106;
// Top edge of row n: row 0 is at 100, row 1 at 206 and row 6 at 736.
constexpr int row_y(int n)
{
    return kFirstRowY + n * kRowPitch;
}
// The texts stand clear of the rows' edges.
constexpr int kTextInset = 16;
// By the row button's user value 1..3.
constexpr step_row kStepRows[] = {
    {row_y(1), 100, -400, "-    100    +"},
    {row_y(2), 10, -490, "-     10     +"},
    {row_y(3), 1, -499, "-      1      +"},
};
constexpr int kDistanceRowY = row_y(0);
constexpr int kDropTitleY = row_y(4);
constexpr int kDropRowY = row_y(5);
constexpr int kAngleRowY = row_y(6);

struct lang_text {
    const char *en;
    const char *ru;
};
constexpr lang_text kDistanceTitle = {"Distance", "Дистанция"};
constexpr lang_text kDropTitle = {"Bullet Drop", "Падение пули"};

// The screen; main thread only.
struct bc_screen {
    lv_obj_t *obj = nullptr;
    // Holds the three step buttons; the keypad is not attached to it, so keys reach it through the
    // screen object's handler.
    lv_group_t *button_group = nullptr;
    // Holds just the screen object, so the keypad's keys arrive there first and the closing keys
    // can be caught.
    lv_group_t *key_group = nullptr;
    lv_obj_t *dis_label = nullptr;
    lv_obj_t *drop_label = nullptr;
    lv_obj_t *angle_label = nullptr;
};
bc_screen bc;
// 1 from opening until the close has stored the value; a second opening in between does nothing.
int bc_custom_dis_state = 0;

bool russian()
{
    return ini_int[INI_LANG] == 3;
}

const char *text_of(const lang_text &t)
{
    return russian() ? t.ru : t.en;
}

int custom_distance()
{
    return ini_fixed_int[INI_BC_DIS_CUSTOM] + kCustomBase;
}

lv_obj_t *label(lv_obj_t *parent, int px, lv_align_t align, lv_coord_t x)
{
    return ui_label_create(parent, mv::font(px), mv::kWhite, LV_TEXT_ALIGN_AUTO, LV_OPA_COVER, align, x, 0);
}

lv_obj_t *row_box(int y)
{
    const lv_img_dsc_t *bg = mv::res(mv::R_SET_BOXBG_N);
    // Without the picture the box falls back to 420 by 96, which keeps the row spacing valid.
    lv_coord_t w = bg ? bg->header.w : 420, h = bg ? bg->header.h : 96;
    lv_obj_t *box = lv_obj_create(bc.obj);
    box_create_align(box, kRowColor, w, h, LV_ALIGN_TOP_LEFT, kRowX, y);
    lv_obj_set_style_bg_opa(box, kRowOpa, 0);
    return box;
}

void write_distance_label()
{
    if (bc.dis_label)
        lv_label_set_text_fmt(bc.dis_label, russian() ? "%dм" : "%dm", custom_distance());
}

// Recomputes what depends on the distance: the reticle's text line, the drop, the angle and the
// spot's height. The label checks let it run while the screen is only partly built.
void bc_custom_refresh()
{
    int d = custom_distance();
    char text[kTextMax];
    snprintf(text, sizeof(text), russian() ? "%c%d-%dм--%dм" : "%c%d-%dm--%dm",
             static_cast<char>(ini_int[INI_DIV_GROUP_CFG_NUM] & 0xff), ini_int_div_group[INI_DIV_CFG_NUM],
             div_ini_get(INI_DISTANCE), d);
    set_div_line_label_text(text);
    double y = get_aim_spot_y(d);
    double drop = ballistic_drop_neg(d) + 0.0; // no "-0.00" for a curve without drop
    if (bc.drop_label)
        lv_label_set_text_fmt(bc.drop_label, russian() ? "%0.2f см" : "%0.2f cm", drop);
    if (bc.angle_label) {
        // Under 10 m there are no whole tens of metres to divide by.
        if (d / 10 > 0)
            lv_label_set_text_fmt(bc.angle_label, "%0.2f mrad", drop / (d / 10));
        else
            lv_label_set_text(bc.angle_label, "-- mrad");
    }
    set_aim_spot_y(bc_double_to_int(y));
}

// Handles the events of a step button. LEFT is bounded by the row's lowest value, and the refresh
// runs for whatever event arrives, not only for keys.
void bc_row_event_cb(lv_event_t *e)
{
    ui_obj_focus_state_cb(e);
    if (lv_event_get_code(e) == LV_EVENT_KEY) {
        // User values start at 1, so a null user data gives -1 and changes nothing.
        auto index = reinterpret_cast<intptr_t>(lv_event_get_user_data(e)) - 1;
        if (index >= 0 && index < static_cast<intptr_t>(std::size(kStepRows))) {
            const step_row &r = kStepRows[index];
            int &v = ini_fixed_int[INI_BC_DIS_CUSTOM];
            uint32_t key = lv_event_get_key(e);
            if (key == LV_KEY_LEFT && v >= r.lowest)
                v -= r.step;
            else if (key == LV_KEY_RIGHT)
                v += r.step;
        }
    }
    write_distance_label();
    bc_custom_refresh();
}

void bc_custom_close()
{
    // The keypad moves back before its group is deleted; otherwise it would be left without a live
    // group and the main screen would get no keys.
    if (indev_keypad && main_view_group)
        lv_indev_set_group(indev_keypad, main_view_group);
    if (bc.button_group)
        lv_group_del(bc.button_group);
    if (bc.key_group)
        lv_group_del(bc.key_group);
    if (bc.obj)
        lv_obj_del(bc.obj); // its rows and the three value labels with it
    // Clears the pointers to the deleted objects, so that a later refresh skips the labels.
    bc = bc_screen{};
    // The buttons change the value in memory; this puts it into the ini data, which the next call
    // saves to the file.
    write_ini_res_int_FIX(INI_BC_DIS_CUSTOM);
    ini_file_save_FIX(kFixedFactory);
    bc_custom_dis_state = 0;
    M_LOGI("custom distance %d m stored", custom_distance());
}

void bc_custom_key_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    M_LOGD("%s:key %u", __func__, key);
    if (key == EVDEV_KEY_MENU_LONG || key == EVDEV_KEY_POWER) {
        bc_custom_close();
        // The groups are gone by now, so the key must not be passed on.
        return;
    }
    m_key_to_focus(e, bc.button_group, 0);
}

void step_row_create(const step_row &r, int user_value)
{
    lv_obj_t *btn = ui_imgbtn_create(bc.obj, LV_ALIGN_TOP_LEFT, kRowX, r.y, mv::res(mv::R_SET_BOXBG_N),
                                     mv::res(mv::R_SET_BOXBG_S), bc_row_event_cb,
                                     reinterpret_cast<void *>(static_cast<intptr_t>(user_value)), bc.button_group);
    lv_obj_set_style_bg_opa(btn, kRowOpa, 0);
    lv_obj_t *text = label(btn, kStepFont, LV_ALIGN_CENTER, 0);
    lv_label_set_text(text, r.text);
    mv::img(btn, mv::R_SET_ICON_LEFT, LV_ALIGN_LEFT_MID, kArrowInset, 0);
    mv::img(btn, mv::R_SET_ICON_RIGHT, LV_ALIGN_RIGHT_MID, -kArrowInset, 0);
}

// Centimetres covered by one display row at the custom distance. At 500 m on 480 rows: 500 *
// 138.24 / 10 / 480 = 14.4. It is 0 without a display or at 0 m.
double custom_k()
{
    lv_disp_t *d = lv_disp_get_default();
    int rows = d ? lv_disp_get_ver_res(d) : 0;
    return rows > 0 ? custom_distance() * kRowCmAt10m / 10 / rows : 0;
}

// Whole tens of metres of the custom distance (integer division, as the angle uses it).
int custom_tens()
{
    return custom_distance() / 10;
}

// Gives 0 for a zero divisor, which happens when the distance is under 10 m or custom_k() has no
// display.
double safe_div(double a, double b)
{
    return b != 0 ? a / b : 0;
}

} // namespace

void bc_custom_dis()
{
    if (bc_custom_dis_state)
        return;
    bc_custom_dis_state = 1;
    // Comes before the first refresh, which asks for the drop and the spot's height.
    ballistic_init();
    // Both groups must exist before the rows are created, since each button joins button_group as
    // it is made.
    bc.button_group = lv_group_create();
    bc.key_group = lv_group_create();
    if (indev_keypad)
        lv_indev_set_group(indev_keypad, bc.key_group);

    lv_disp_t *disp = lv_disp_get_default();
    bc.obj = lv_obj_create(lv_scr_act());
    box_create_align(bc.obj, 0x000000, lv_disp_get_hor_res(disp), lv_disp_get_ver_res(disp), LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_style_radius(bc.obj, kRadius, 0);
    // Transparent, so the main screen and its moving aiming spot stay visible between the rows.
    lv_obj_set_style_bg_opa(bc.obj, LV_OPA_TRANSP, 0);
    lv_obj_add_event_cb(bc.obj, bc_custom_key_handler, LV_EVENT_KEY, nullptr);
    lv_group_add_obj(bc.key_group, bc.obj);

    lv_obj_t *box = row_box(kDistanceRowY);
    lv_label_set_text(label(box, kTitleFont, LV_ALIGN_LEFT_MID, kTextInset), text_of(kDistanceTitle));
    bc.dis_label = label(box, kTitleFont, LV_ALIGN_RIGHT_MID, -kTextInset);
    write_distance_label();

    for (size_t i = 0; i < std::size(kStepRows); i++)
        step_row_create(kStepRows[i], static_cast<int>(i) + 1);

    box = row_box(kDropTitleY);
    lv_label_set_text(label(box, kTitleFont, LV_ALIGN_CENTER, 0), text_of(kDropTitle));
    bc.drop_label = label(row_box(kDropRowY), kTitleFont, LV_ALIGN_RIGHT_MID, -kTextInset);
    bc.angle_label = label(row_box(kAngleRowY), kTitleFont, LV_ALIGN_RIGHT_MID, -kTextInset);
    // Runs last, when all the value labels exist, so that they open with figures for the stored
    // distance.
    bc_custom_refresh();
}

int get_bc_custom_dis_state()
{
    return bc_custom_dis_state;
}

// Turns centimetres into display rows for a given distance instead of the stored one: with base
// 500 and 480 rows a row is 14.4 cm, so 144 gives 10.
double scale_by_display_rows(double a, double base)
{
    lv_disp_t *d = lv_disp_get_default();
    int rows = d ? lv_disp_get_ver_res(d) : 0;
    return safe_div(a, kRowCmAt10m * base / 10 / rows);
}

double bc_drop_rows_to_cm(double x)
{
    return x * custom_k();
}

// Rows to mrad: at 500 m on 480 rows one row is 14.4 / 50 = 0.288 mrad.
double bc_drop_rows_to_mrad_cm(double x)
{
    return safe_div(x * custom_k(), custom_tens());
}

// The inverse of bc_drop_rows_to_mrad_cm: it takes mrad and gives rows, so 0.288 at 500 m on 480
// rows gives 1.
double bc_drop_cm_to_rows_per_ten(double x)
{
    return safe_div(custom_tens() * x, custom_k());
}

double bc_drop_mrad_to_cm(double x)
{
    return x * custom_tens();
}

double bc_drop_cm_to_rows(double x)
{
    return safe_div(x, custom_k());
}

double bc_drop_cm_to_mrad(double x)
{
    return safe_div(x, custom_tens());
}

// Divides a by b * 0.00016, so b = 500 gives a / 0.08; it does not use the custom distance.
double bc_drop_ratio(double a, double b)
{
    return safe_div(a, 6144 * b / 38400000);
}

// Drop at a distance for a drag force proportional to speed, positive below the starting height.
// Input outside the accepted ranges, or a distance the bullet cannot reach, prints a message and
// returns -1.
double bc_drop_air_resistance(double mass, double speed, double drag, double angle_deg, double distance)
{
    constexpr double g = 9.81;
    if (mass < 0.006 || mass > 0.08 || speed < 200 || speed > 1000 || drag < 0.02 || drag > 0.3) {
        printf(" The initial data is incorrect!\n");
        return -1;
    }
    double a = angle_deg * M_PI / 180;
    double vx = speed * cos(a), vy = speed * sin(a);
    // Horizontal: x(t) = (m vx / k)(1 - e^(-k t / m)), so t needs the logarithm of this.
    double arg = 1 - drag * distance / (mass * vx);
    // Written as a negation so that a NaN is refused too, before the logarithm.
    if (!(arg > 0)) {
        printf(" The initial data is incorrect!\n");
        return -1;
    }
    double t = -mass / drag * log(arg);
    double y = mass / drag * (vy + mass * g / drag) * (1 - exp(-drag * t / mass)) - mass * g / drag * t;
    return -y;
}
