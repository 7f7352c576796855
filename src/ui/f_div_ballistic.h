// Ballistic drop fit over the calibration marks of the current reticle configuration, and the
// aiming-spot row for a distance. UI thread only.
#pragma once

constexpr int BC_MARK_COUNT = 11;
// Distance of mark k (k = 1..11) is bc_mark_distance_m[k - 1].
extern const int bc_mark_distance_m[BC_MARK_COUNT];

// Indexes (mark - 1) of the marks in use, increasing, and how many of them are valid.
extern int index_ff[BC_MARK_COUNT];
extern int Number_of_coefficients;
// The fitted drop curve: drop(d) = c0 + c1 d + c2 d^2 + c3 d^3, d in metres, drop in cm.
extern double ballistic_coefficients[4];

// Rebuilds index_ff from the mark mask INI_PITCH_VAL.
void init_Index_judgment();
// Least squares over the marks in index_ff; stores the curve, INI_BC_A..INI_BC_D and saves the
// fixed file. n marks give a polynomial of degree min(n - 1, 3); none gives zeros.
void fit_polynomial_4();
// The same over all eleven marks (the argument is not used).
void fit_polynomial(double x);
void ballistic_init();

// Aiming-spot row for d metres; stores INI_BC_DROP and saves the fixed file.
double get_aim_spot_y(double d);
double ballistic_drop(double d);
double ballistic_drop_neg(double d);

// Exact cubic through four points: a 4 x 5 augmented matrix (x^3, x^2, x, 1 | y).
void print_matrix_4x5(const double m[4][5]);
void gauss_eliminate_4x5(double m[4][5]);
// Solves the reduced matrix; out[0] is the cubic term. A zero pivot gives 0 for its unknown.
void back_substitute_4(const double m[4][5], double out[4]);
// The cubic through the drops of marks 6, 8, 10, 11, respectively 1..4.
void cubic_through_far_marks(double out[4]);
void cubic_through_near_marks(double out[4]);

// Double to int, truncated toward zero, clamped to the int range; NaN gives 0.
int bc_double_to_int(double v);
