// Ballistic drop fit: a least-squares polynomial through the enabled calibration marks, stored
// as scaled integers in the fixed ranging file, and the aiming-spot row it gives at a distance.
#include "ui/f_div_ballistic.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "sensor/jl_module.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"

// Turns the drops stored for the calibration marks into a curve of up to third degree, and that
// curve into a screen row. init_Index_judgment unpacks the mark mask into index_ff, fit_marks
// solves the normal equations over those marks, and the result lands in ballistic_coefficients
// and, scaled, in ini_fixed_int. get_aim_spot_y evaluates the curve, so the marks must be loaded
// and ballistic_init run first. The 4 x 5 matrix functions are a separate exact fit that leaves
// this shared state alone.
const int bc_mark_distance_m[BC_MARK_COUNT] = {30, 60, 80, 100, 150, 200, 250, 300, 400, 500, 600};

int index_ff[BC_MARK_COUNT];
int Number_of_coefficients;
double ballistic_coefficients[4];

namespace {

constexpr const char *kFixFactoryPath = "/oem/qox_res/ini/config_ranging_fixed.ini";
// Centimetres one display row covers at 10 m, times the display's rows.
constexpr double kRowCmAt10m = 138.24;
// Metres are divided by this inside the solver: the normal equations of raw metres reach
// 600^6 and lose every digit of the small coefficients.
constexpr double kDistScale = 100.0;

double mark_drop_cm(int index)
{
    // Slot values are thousandths, and offset 1 in a mark is its centimetre value: index 2 reads
    // slot 12 + 6 * 2 + 1 = 25, where 1500 means 1.5 cm.
    return div_ini_get(INI_BC_MARK_FIRST + INI_BC_MARK_VALUES * index + 1) / 1000.0;
}

int display_rows()
{
    lv_disp_t *d = lv_disp_get_default();
    return d ? lv_disp_get_ver_res(d) : 0;
}

// Solves the n x n system in place with the row swaps of the device: a row whose entry in
// the pivot column is greater moves up. A zero or non-finite pivot leaves its unknown at 0.
void solve(double M[4][4], double R[4], int n, double c[4])
{
    for (int p = 0; p < n; p++) {
        for (int k = p + 1; k < n; k++) {
            if (M[k][p] > M[p][p]) {
                for (int m = p; m < n; m++)
                    std::swap(M[p][m], M[k][m]);
                std::swap(R[p], R[k]);
            }
        }
        if (M[p][p] == 0 || !std::isfinite(M[p][p]))
            continue;
        for (int l = p + 1; l < n; l++) {
            double f = M[l][p] / M[p][p];
            for (int m = p; m < n; m++)
                M[l][m] -= M[p][m] * f;
            R[l] -= R[p] * f;
        }
    }
    for (int p = n - 1; p >= 0; p--) {
        double v = M[p][p] == 0 || !std::isfinite(M[p][p]) ? 0 : R[p] / M[p][p];
        c[p] = std::isfinite(v) ? v : 0;
        // Once c[p] is known its share leaves every row above, so R[q] holds just its own term
        // when row q comes up.
        for (int q = 0; q < p; q++)
            R[q] -= M[q][p] * c[p];
    }
}

void store_coefficients()
{
    const double *c = ballistic_coefficients;
    // Higher powers have smaller coefficients, so they get larger factors to survive truncation:
    // c[2] = 0.00123456 is stored as 1234.
    ini_fixed_int[INI_BC_A] = bc_double_to_int(c[3] * 1e9);
    ini_fixed_int[INI_BC_B] = bc_double_to_int(c[2] * 1e6);
    ini_fixed_int[INI_BC_C] = bc_double_to_int(c[1] * 1e4);
    ini_fixed_int[INI_BC_D] = bc_double_to_int(c[0] * 1e3);
    M_LOGI("******A:%d,B:%d,C:%d,D:%d*****", ini_fixed_int[INI_BC_A], ini_fixed_int[INI_BC_B],
           ini_fixed_int[INI_BC_C], ini_fixed_int[INI_BC_D]);
    for (int id : {INI_BC_A, INI_BC_B, INI_BC_C, INI_BC_D})
        write_ini_res_int_FIX(id);
    ini_file_save_FIX(kFixFactoryPath);
}

// Least squares over the listed mark indexes.
void fit_marks(const int *indexes, int count)
{
    // Fewer than four marks lower the degree, as n points cannot fix more than n unknowns. With no
    // marks the loops do nothing and the curve becomes zero.
    const int n = count < 4 ? count : 4; // unknowns: degree + 1
    double M[4][4] = {}, R[4] = {};
    for (int k = 0; k < count; k++) {
        int i = indexes[k];
        double x = bc_mark_distance_m[i], y = mark_drop_cm(i);
        M_LOGI("***%d***data[%d].x:%.3lf,data[%d].y:%.3lf*****", k, k, x, k, y);
        double xs = x / kDistScale;
        for (int r = 0; r < n; r++) {
            // Marks at 100 and 200 m with drops 10 and 40 give xs = 1 and 2, M = {2, 3; 3, 5} and
            // R = {50, 90}, which solve turns into c = {-20, 30}.
            for (int col = 0; col < n; col++)
                M[r][col] += pow(xs, r + col);
            R[r] += pow(xs, r) * y;
        }
    }
    double c[4] = {};
    solve(M, R, n, c);
    // Dividing by 100^p turns a coefficient of xs^p into one of metres: the 30 above becomes 0.3
    // cm per metre. Terms from n up are cleared so that no earlier fit shows through.
    for (int p = 0; p < 4; p++)
        ballistic_coefficients[p] = p < n ? c[p] / pow(kDistScale, p) : 0;
    store_coefficients();
    M_LOGI("predicted drop at 50 m: %.3f cm", ballistic_drop(50));
}

} // namespace

int bc_double_to_int(double v)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it, as it
    // is for values outside the int range.
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

void init_Index_judgment()
{
    const int mask = div_ini_get(INI_PITCH_VAL);
    Number_of_coefficients = 0;
    for (int i = 0; i < BC_MARK_COUNT; i++) {
        // Clearing and filling can share one loop because the fill position is never past i. Mask
        // 21 (bits 0, 2 and 4) leaves 0, 2, 4 and a count of 3.
        index_ff[i] = 0;
        if (mask & (1 << i)) {
            M_LOGI("index_ff[%d]:%d", Number_of_coefficients, i);
            index_ff[Number_of_coefficients++] = i;
        }
    }
    M_LOGI("Number_of_coefficients:%d", Number_of_coefficients);
}

void fit_polynomial_4()
{
    fit_marks(index_ff, Number_of_coefficients);
}

void fit_polynomial(double)
{
    int all[BC_MARK_COUNT];
    for (int i = 0; i < BC_MARK_COUNT; i++)
        all[i] = i;
    fit_marks(all, BC_MARK_COUNT);
}

void ballistic_init()
{
    init_Index_judgment();
    fit_polynomial_4();
}

double ballistic_drop(double d)
{
    const double *c = ballistic_coefficients;
    return c[3] * d * d * d + c[2] * d * d + c[1] * d + c[0];
}

double ballistic_drop_neg(double d)
{
    return -ballistic_drop(d);
}

double get_aim_spot_y(double d)
{
    const int div_y = div_ini_get(INI_DIV_Y);
    const int V = display_rows();
    // No distance (or no display) has no drop: the spot sits on the reticle.
    if (!(d > 0) || !std::isfinite(d) || V <= 0) {
        ini_fixed_int[INI_BC_DROP] = 0;
        write_ini_res_int_FIX(INI_BC_DROP);
        ini_file_save_FIX(kFixFactoryPath);
        M_LOGI(" now_y:%.3lf ", static_cast<double>(div_y));
        return div_y;
    }
    // The divisor is centimetres per row at d: with 768 rows and d = 100 it is 138.24 * 10 / 768 =
    // 1.8, so a 36 cm drop is 20 rows.
    double rows = ballistic_drop(d) / (kRowCmAt10m * d / 10 / V);
    double offset = -rows;
    ini_fixed_int[INI_BC_DROP] = bc_double_to_int(offset);
    write_ini_res_int_FIX(INI_BC_DROP);
    ini_file_save_FIX(kFixFactoryPath);
    const int zoom = get_video_scale();
    // Above zoom 1 the reticle row is left out and the offset grows with the zoom: -20 gives -80
    // at zoom 4, but -15 at zoom 1 with div_y 5. The stored drop stays unzoomed.
    double y = zoom > 1 ? offset * zoom : div_y + offset;
    double now_y = bc_double_to_int(y);
    M_LOGI(" now_y:%.3lf ", now_y);
    return now_y;
}

void print_matrix_4x5(const double m[4][5])
{
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 5; c++)
            printf("%.2e\t", m[r][c]);
        printf("\n");
    }
}

void gauss_eliminate_4x5(double m[4][5])
{
    for (int p = 0; p < 4; p++) {
        // The pivot is chosen by magnitude, unlike in solve, so a large negative entry also moves
        // up.
        int best = p;
        for (int k = p + 1; k < 4; k++)
            if (fabs(m[k][p]) > fabs(m[best][p]))
                best = k;
        if (best != p)
            for (int c = 0; c < 5; c++)
                std::swap(m[p][c], m[best][c]);
        if (m[p][p] == 0 || !std::isfinite(m[p][p]))
            continue;
        for (int l = p + 1; l < 4; l++) {
            double f = m[l][p] / m[p][p];
            for (int c = p; c < 5; c++)
                m[l][c] -= m[p][c] * f;
        }
    }
}

void back_substitute_4(const double m[4][5], double out[4])
{
    for (int p = 3; p >= 0; p--) {
        double s = m[p][4];
        for (int c = p + 1; c < 4; c++)
            s -= m[p][c] * out[c];
        double v = m[p][p] == 0 || !std::isfinite(m[p][p]) ? 0 : s / m[p][p];
        out[p] = std::isfinite(v) ? v : 0;
    }
}

namespace {

void cubic_through(const int marks[4], double out[4], bool print_points)
{
    double m[4][5];
    for (int r = 0; r < 4; r++) {
        // Marks count from 1 and the table from 0. The mask is not consulted, so a disabled mark
        // enters with its stored drop.
        double x = bc_mark_distance_m[marks[r] - 1];
        m[r][0] = x * x * x;
        m[r][1] = x * x;
        m[r][2] = x;
        m[r][3] = 1;
        m[r][4] = mark_drop_cm(marks[r] - 1);
    }
    gauss_eliminate_4x5(m);
    back_substitute_4(m, out);
    if (!print_points)
        return;
    for (int r = 0; r < 4; r++) {
        double x = bc_mark_distance_m[marks[r] - 1];
        double fit = out[0] * x * x * x + out[1] * x * x + out[2] * x + out[3];
        printf("\nx=%.0f, y=%.2f, 拟合值=%.6f", x, mark_drop_cm(marks[r] - 1), fit);
    }
}

} // namespace

void cubic_through_far_marks(double out[4])
{
    // These are 200, 300, 500 and 600 m.
    static constexpr int marks[4] = {6, 8, 10, 11};
    cubic_through(marks, out, false);
}

void cubic_through_near_marks(double out[4])
{
    static constexpr int marks[4] = {1, 2, 3, 4};
    cubic_through(marks, out, true);
}
