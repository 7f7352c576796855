// Ballistic list of the reticle settings screen: the value row's editing in pixels, centimetres
// and milliradians, the units derived from the edited one, and the answer to the N/A question.
// Mark values are kept x 1000; K is the row scale (centimetres per display row at the mark's
// distance) that bc_show_distance computed.
#include <cmath>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"

namespace {

// The value row keeps the aiming mark within this many display rows of the reticle centre.
constexpr int kBoundRows = 192;
constexpr int kTenth = 100;   // 0.100 of a centimetre or milliradian
constexpr int kEighth = 125;  // an eighth of a display row
constexpr int kPixStep = 1000; // one display row at 1x; an n-th of it at view zoom n

// v x 1000 as an integer, truncated toward zero; the margin keeps 4.35 from landing on 4349.
int milli(double v)
{
    return bc_double_to_int(v * 1000 + std::copysign(1e-6, v));
}

// Down (toward zero) to a multiple of m.
int multiple_of(int v, int m)
{
    return v - v % m;
}

int &slot(int offset)
{
    return ini_int_div[bc_mark_slot(bc_current_mark(), offset)];
}

void show_value(double v)
{
    if (div_screen.screen_open && div_screen.bc_value_label)
        lv_label_set_text_fmt(div_screen.bc_value_label, "%.3f", v);
}

double row_scale()
{
    return div_edit.row_scale;
}

// Centimetres of a milliradian at the current distance (D / 10 for D metres).
int cm_per_mrad()
{
    return bc_distance_m() / 10;
}

// Pixel and centimetre slots from the milliradian slot.
void derive_from_mrad()
{
    const double K = row_scale();
    const long long cm = static_cast<long long>(slot(BC_MARK_MRAD)) * cm_per_mrad();
    slot(BC_MARK_PX) = K > 0 ? multiple_of(bc_double_to_int(cm / K), kEighth) : 0;
    slot(BC_MARK_CM) = multiple_of(bc_double_to_int(static_cast<double>(cm)), kTenth);
}

} // namespace

void bc_set_pix(double value)
{
    const double K = row_scale();
    const int P = milli(value);
    const int per_mrad = cm_per_mrad();
    slot(BC_MARK_PX) = P;
    slot(BC_MARK_CM) = multiple_of(bc_double_to_int(P * K), kTenth);
    slot(BC_MARK_MRAD) = per_mrad > 0 ? multiple_of(bc_double_to_int(P * K / per_mrad), kTenth) : 0;
    show_value(value);
}

void bc_set_cm(double value)
{
    const double K = row_scale();
    const int M = milli(value);
    const int per_mrad = cm_per_mrad();
    slot(BC_MARK_CM) = M;
    slot(BC_MARK_PX) = K > 0 ? multiple_of(bc_double_to_int(M / K), kEighth) : 0;
    slot(BC_MARK_MRAD) = per_mrad > 0 ? multiple_of(M / per_mrad, kTenth) : 0;
    show_value(value);
}

void set_bc_y_now_to_mrad(double value)
{
    show_value(value);
    M_LOGI("%s Clicked", __func__);
    slot(BC_MARK_MRAD) = milli(value);
}

void bc_check_previous_mark()
{
    const int k = bc_current_mark();
    if (k < 2 || (ini_int_div[INI_PITCH_VAL] & (1 << (k - 2))))
        return;
    if (div_screen.screen_open && div_screen.bc_value_label)
        lv_label_set_text(div_screen.bc_value_label, "n/a");
    div_edit.na_flag = 1;
}

void bc_value_step(int up)
{
    const int unit = ini_int_div[INI_BC_Y_UNIT];
    if (unit != BC_UNIT_PX && unit != BC_UNIT_CM && unit != BC_UNIT_MRAD)
        return;
    int &V = ini_fixed_int[INI_BC_Y_NOW];
    const int sign = up ? 1 : -1;
    const double K = row_scale();
    const int D = bc_distance_m();
    // The bound of the unit and where the value stands against it, both in the unit x 1000.
    double bound, at;
    switch (unit) {
    case BC_UNIT_PX:
        bound = kBoundRows * 1000.0;
        at = V;
        break;
    case BC_UNIT_CM:
        bound = kBoundRows * K * 1000;
        at = V;
        break;
    default:
        bound = D > 0 ? kBoundRows * K * 10000 / D : 0;
        at = static_cast<double>(V);
        break;
    }
    if (sign * at >= bound) {
        // At the bound (or one step past it) the next press in that direction lands on it.
        V = sign * bc_double_to_int(bound);
    } else {
        div_edit.unsaved = 1;
        const int n = div_edit.edit_zoom > 0 ? div_edit.edit_zoom : 1;
        switch (unit) {
        case BC_UNIT_PX:
            V += sign * (kPixStep / n);
            bc_set_pix(V / 1000.0);
            break;
        case BC_UNIT_CM:
            V += sign * kTenth;
            bc_set_cm(V / 1000.0);
            break;
        default:
            V += sign * kTenth;
            set_bc_y_now_to_mrad(V / 1000.0);
            derive_from_mrad();
            break;
        }
    }
    M_LOGI("=========div_y_bc_text_obj %.3f", V / 1000.0);
    bc_place_aim_spot();
}

void div_switch_N_A_yes_no_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    const int yes = reinterpret_cast<intptr_t>(lv_event_get_user_data(e)) == 1;
    div_edit.na_answer = yes;
    if (yes) {
        ini_int_div[INI_BC_Y_UNIT] = BC_UNIT_NA;
        bc_show_unit();
        bc_show_value();
    }
    yes_no_dialog_close();
    M_LOGI("N/A answer %d", yes);
    if (indev_keypad && div_screen.group)
        lv_indev_set_group(indev_keypad, div_screen.group);
}
