#include "temp_correct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "dudizodiv_log.h"

namespace {

// ---- shared arithmetic ------------------------------------------------------------------------

int64_t clamp64(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// A wide result brought into an unsigned range; NaN counts as the low end.
double clamp_real(double v, double lo, double hi)
{
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

uint16_t to_u16(double v)
{
    return static_cast<uint16_t>(clamp_real(v, 0.0, 65535.0));
}

// A transmittance: 16384 is the whole of it.
uint16_t to_tau(double v)
{
    return static_cast<uint16_t>(clamp_real(v, 0.0, 16384.0));
}

bool all_finite(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

int32_t to_i32(double v)
{
    return static_cast<int32_t>(clamp_real(v, INT32_MIN, INT32_MAX));
}

// ---- environment factors --------------------------------------------------------------------

struct unit_limits {
    int32_t ems_max;
    int32_t t_min;
    int32_t t_high_max;
    int32_t t_low_max;
    const char *ems_text;
    const char *tau_text;
    const char *high_text;
    const char *low_text;
};

constexpr unit_limits module_units = {128, 230, 430, 873, "EMS is invalid", "TAU is invalid",
                                      "Ta or Tu is invalid in high gain mode",
                                      "Ta or Tu is invalid in low gain mode"};
constexpr unit_limits fine_units = {16384, 3680, 6880, 13968, "new EMS is invalid", "new TAU is invalid",
                                    "new Ta or Tu is invalid in high gain mode",
                                    "new Ta or Tu is invalid in low gain mode"};

bool env_in_range(const env_param &env, const unit_limits &u, uint8_t gain_mode)
{
    if (env.EMS < 1 || env.EMS > u.ems_max) {
        DZ_ERROR("%s", u.ems_text);
        return false;
    }
    if (env.TAU < 1 || env.TAU > u.ems_max) {
        DZ_ERROR("%s", u.tau_text);
        return false;
    }
    auto within = [&](int32_t max) {
        return env.TA >= u.t_min && env.TA <= max && env.TU >= u.t_min && env.TU <= max;
    };
    if (gain_mode == GAIN_HIGH && !within(u.t_high_max)) {
        DZ_ERROR("%s", u.high_text);
        return false;
    }
    if (gain_mode == GAIN_LOW && !within(u.t_low_max)) {
        DZ_ERROR("%s", u.low_text);
        return false;
    }
    return true;
}

// Emissivity and transmittance weights in 1/16384: a for the reflected, b for the air term.
struct env_weights {
    int64_t a;
    int64_t b;
};

env_weights module_weights(const env_param &env)
{
    const int32_t a = (128 - env.EMS) * 16384 / env.EMS;
    const int32_t b = (128 - env.TAU) * 2097152 / (env.TAU * env.EMS);
    return {a, b};
}

env_weights fine_weights(int64_t ems, int64_t tau)
{
    const int32_t a = static_cast<int32_t>((16384 - ems) * 16384 / ems);
    const int64_t b = ((16384 - tau) << 28) / (tau * ems);
    return {a, b};
}

int32_t offset_of(env_weights w, int64_t nuc_air, int64_t nuc_reflected)
{
    return static_cast<int32_t>((w.a * nuc_reflected + w.b * nuc_air + 8192) >> 14);
}

int64_t nuc_curve_kelvin(const nuc_coef_param &c, int64_t t)
{
    const int64_t v = c.P0 + ((static_cast<int64_t>(c.P2) * t * t + static_cast<int64_t>(c.P1) * t +
                               (int64_t{1} << 19)) >> 20);
    return clamp64(v, 0, NUC_MAX);
}

int64_t nuc_curve_sixteenth(const nuc_coef_param &c, int64_t t16)
{
    const int64_t v = c.P0 + ((((static_cast<int64_t>(c.P2) * t16 * t16) >> 8) +
                               ((static_cast<int64_t>(c.P1) * t16) >> 4) + (int64_t{1} << 19)) >> 20);
    return clamp64(v, 0, NUC_MAX);
}

// NUC values of the air and reflected temperatures by the table; false after an error line.
bool table_nucs(const uint16_t *nuc_table, float ta_celsius, float tu_celsius, uint16_t cap,
                int64_t *nuc_air, int64_t *nuc_reflected)
{
    uint16_t na = 0;
    uint16_t nu = 0;
    if (reverse_calc_NUC_with_nuc_t(nuc_table, &na, ta_celsius) != 0 ||
        reverse_calc_NUC_with_nuc_t(nuc_table, &nu, tu_celsius) != 0)
        return false;
    *nuc_air = std::min(na, cap);
    *nuc_reflected = std::min(nu, cap);
    return true;
}

// ---- NUC-T generation ---------------------------------------------------------------------------

struct nuc_t_range {
    int64_t t_low;  // K
    int64_t t_high; // K
    uint16_t value_low;
    uint16_t value_high;
    int64_t i_from; // loop over temperatures in 1/2^scale K
    int64_t i_to;
    int square_shift;
    int linear_shift;
    int value_shift; // entry = i << value_shift >> 2, as 1/16 K
};

constexpr nuc_t_range high_gain_range = {253, 423, 4048, 6768, 16192, 27072, 33, 27, 0};
constexpr nuc_t_range low_gain_range = {273, 823, 4368, 13168, 2184, 6584, 27, 24, 3};

int64_t curve_index(const nuc_coef_param &c, int64_t t)
{
    return (c.P0 >> 1) + ((static_cast<int64_t>(c.P2) * t * t + static_cast<int64_t>(c.P1) * t) >> 21);
}

void generate_nuc_t(const nuc_coef_param &c, const nuc_t_range &r, uint16_t *table)
{
    // Every entry is written, also those a falling curve never reaches.
    std::fill(table, table + NUC_TABLE_SIZE, r.value_low);
    const int64_t end = curve_index(c, r.t_high);
    const int64_t h = c.P0 >> 1;
    int64_t previous = 0;
    for (int64_t i = r.i_from; i <= r.i_to; i++) {
        const int64_t idx = h + ((static_cast<int64_t>(c.P2) * i * i) >> r.square_shift) +
                            ((static_cast<int64_t>(c.P1) * i) >> r.linear_shift);
        if (idx == previous)
            continue;
        const uint16_t value = static_cast<uint16_t>((i << r.value_shift) >> 2);
        const int64_t first = idx - previous < 2 ? idx : previous + 1;
        for (int64_t j = std::max<int64_t>(first, 0); j <= std::min<int64_t>(idx, NUC_TABLE_SIZE - 1); j++)
            table[j] = value;
        previous = idx;
    }
    for (int64_t j = std::max<int64_t>(end, 0); j < NUC_TABLE_SIZE; j++)
        table[j] = r.value_high;
}

// pow(t, 4) of a single-precision value, the bits the library's pow gives, mostly without
// calling it. t² is exact in double precision (twice 24 bits), so (t²)² rounded once is the
// correctly rounded fourth power; its rounding error comes out exactly as Dekker's product
// (exact with the contraction off, as this library builds). pow is within 0.54 units in the
// last place of the exact value (glibc's documented bound): where the exact value lies within
// 0.44 units of the rounded square, every other double is 0.56 units away or more, so pow
// returns the same. Nearer the midpoint (about one value in nine), and next to a power of two
// where the spacing changes, pow itself.
double pow4(float t)
{
    const double s = static_cast<double>(t) * t;
    const double p = s * s;
    const double split = s * 134217729.0; // 2^27 + 1: s as hi + lo of 26 and 27 bits
    const double hi = split - (split - s), lo = s - hi;
    const double err = (((hi * hi - p) + hi * lo) + lo * hi) + lo * lo;
    uint64_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    const uint64_t mantissa = bits & 0xFFFFFFFFFFFFFull, exponent = bits & 0x7FF0000000000000ull;
    if (exponent != 0 && exponent != 0x7FF0000000000000ull && mantissa != 0 && mantissa != 0xFFFFFFFFFFFFFull) {
        double scale; // the spacing of doubles at p: 2^(exponent - 52)
        const uint64_t scale_bits = exponent - (52ull << 52);
        std::memcpy(&scale, &scale_bits, sizeof scale);
        if (std::fabs(err) <= 0.44 * scale)
            return p;
    }
    return std::pow(static_cast<double>(t), 4);
}

// Fourth root as two square roots, as the module computes it.
double fourth_root(double v)
{
    return std::sqrt(std::sqrt(v));
}

// ---- grid lists -----------------------------------------------------------------------------------

constexpr double dist_formula(int i)
{
    if (i >= 1 && i <= 20)
        return 0.05 * i + 0.2;
    if (i >= 21 && i <= 28)
        return 0.1 * i - 0.8;
    if (i >= 29 && i <= 38)
        return 0.2 * i - 3.6;
    if (i >= 39 && i <= 46)
        return 0.5 * i - 15;
    if (i >= 47 && i <= 51)
        return i - 38.0;
    if (i >= 52 && i <= 59)
        return 2.0 * (i - 45);
    if (i >= 60 && i <= 64)
        return 5.0 * i - 270;
    return 0;
}

constexpr double long_dist_formula(int i)
{
    struct segment {
        int from, to;
        double k, c;
    };
    constexpr segment segments[] = {
        {1, 19, 0.05, 0.2},   {20, 27, 0.1, -0.8},  {28, 37, 0.2, -3.6},  {38, 45, 0.5, -15},
        {46, 51, 1, -38},     {52, 59, 2, -90},     {60, 63, 5, -270},    {64, 68, 10, -590},
        {69, 78, 20, -1280},  {79, 82, 50, -3650},  {83, 88, 100, -7800},
    };
    for (const segment &s : segments)
        if (i >= s.from && i <= s.to)
            return s.k * i + s.c;
    return 0;
}

template <size_t N>
constexpr std::array<double, N> list_of(double (*formula)(int))
{
    std::array<double, N> list{};
    for (size_t i = 0; i < N; i++)
        list[i] = formula(static_cast<int>(i) + 1);
    return list;
}

template <size_t N>
constexpr std::array<double, N> steps(double first, double step)
{
    std::array<double, N> list{};
    for (size_t i = 0; i < N; i++)
        list[i] = first + step * static_cast<double>(i);
    return list;
}

constexpr std::array<double, 45> target_list_c()
{
    std::array<double, 45> list{};
    for (size_t i = 0; i < 24; i++)
        list[i] = 248.15 + 25.0 * static_cast<double>(i);
    for (size_t i = 24; i < 45; i++)
        list[i] = 873.15 + 50.0 * static_cast<double>(i - 24);
    return list;
}

// Refilled by the init functions with the same values; never otherwise written.
std::array<double, TAU_DIST_COUNT> dist_list = list_of<TAU_DIST_COUNT>(dist_formula);
std::array<double, TAU_LONG_DIST_COUNT> long_dist_list = list_of<TAU_LONG_DIST_COUNT>(long_dist_formula);

constexpr std::array<double, TAU_AIR_ROWS> air_temp_list = [] {
    std::array<double, TAU_AIR_ROWS> list{};
    for (int i = 0; i < 13; i++)
        list[i] = -5.0 + 5.0 * i;
    list[13] = 55.0;
    return list;
}();

constexpr auto target_list_a = steps<56>(248.15, 25);
constexpr auto target_list_b = steps<42>(248.15, 25);
constexpr auto target_list_c_v = target_list_c();

constexpr auto ems_temp_list = steps<EMS_TABLE_ROWS>(223.15, 10);

// Input emissivities 0.99 down to 0.80, in hundredths.
constexpr int ems_column_hundredths(int col)
{
    return 99 - col;
}

// The project's own correction grid, built through three rows: 223.15 K, 273.15 K (identity)
// and 1073.15 K; the rows between are linear, every value rounded to two decimals.
constexpr int ems_row0[EMS_TABLE_COLS] = {99, 98, 97, 96, 94, 93, 92, 91, 90, 89,
                                          88, 86, 85, 84, 83, 81, 80, 79, 77, 75};

constexpr int lerp_hundredths(int a, int b, int k, int n)
{
    const int num = a * n + (b - a) * k;
    return (2 * num + n) / (2 * n); // half up; num is never negative here
}

struct ems_grid {
    int v[EMS_TABLE_ROWS][EMS_TABLE_COLS];
};

constexpr ems_grid make_ems_grid()
{
    ems_grid g{};
    for (int c = 0; c < EMS_TABLE_COLS; c++) {
        const int row5 = ems_column_hundredths(c);
        const int row85 = lerp_hundredths(98, 61, c, EMS_TABLE_COLS - 1);
        for (int r = 0; r < EMS_TABLE_ROWS; r++) {
            if (r <= 5)
                g.v[r][c] = lerp_hundredths(ems_row0[c], row5, r, 5);
            else
                g.v[r][c] = lerp_hundredths(row5, row85, r - 5, 80);
        }
    }
    return g;
}

constexpr ems_grid ems_hundredths = make_ems_grid();
static_assert(ems_hundredths.v[85][0] == 98 && ems_hundredths.v[85][19] == 61);
static_assert(ems_hundredths.v[5][4] == 95 && ems_hundredths.v[0][19] == 75);

// Floor index in an ascending list: the last entry that value passes (0.001 tolerance), at least 0.
int floor_index(const double *list, int count, double value)
{
    int n = 0;
    for (int i = 0; i < count; i++)
        if (value > list[i] - 0.001)
            n++;
    return n > 0 ? n - 1 : 0;
}

// Index in a grid that takes values off its ends: the first or last entry, with -1 or 1 saying
// which end was passed; otherwise the floor index and 0.
int grid_read_index(const double *list, int count, double value, uint16_t *out)
{
    if (value < list[0]) {
        *out = 0;
        return -1;
    }
    if (value >= list[count - 1]) {
        *out = static_cast<uint16_t>(count - 1);
        return 1;
    }
    *out = static_cast<uint16_t>(floor_index(list, count, value));
    return 0;
}

// Index of the entry within 0.001 of value, or -1.
int exact_index(const double *list, int count, double value)
{
    for (int i = 0; i < count; i++)
        if (std::fabs(value - list[i]) < 0.001)
            return i;
    return -1;
}

// One transmittance read between two grid rows and two grid columns.
struct tau_cell {
    const uint16_t *body;
    int stride; // entries per row
    int row;
    int col;
    double t, t0, t1; // value and row bounds
    double d, d0, d1; // value and column bounds
};

double bilinear(const tau_cell &c)
{
    const uint16_t *e = c.body + static_cast<size_t>(c.row) * c.stride + c.col;
    const double area = std::fabs(c.t1 - c.t0) * std::fabs(c.d1 - c.d0);
    return e[0] * (c.t1 - c.t) * (c.d1 - c.d) / area + e[1] * (c.t1 - c.t) * (c.d - c.d0) / area +
           e[c.stride] * (c.t - c.t0) * (c.d1 - c.d) / area + e[c.stride + 1] * (c.t - c.t0) * (c.d - c.d0) / area;
}

double along_distance(const tau_cell &c)
{
    const uint16_t *e = c.body + static_cast<size_t>(c.row) * c.stride + c.col;
    const double span = c.d1 - c.d0;
    return e[0] * (c.d1 - c.d) / span + e[1] * (c.d - c.d0) / span;
}

// A correction table's header: version and where its rows start.
struct correct_layout {
    uint16_t version;
    const uint16_t *body;
};

correct_layout layout_of(const uint16_t *table)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(table);
    if (bytes[4] == 0xFF && bytes[5] == 0xFF && bytes[6] == 0xFF && bytes[7] == 0xFF) {
        uint16_t version = 0;
        memcpy(&version, bytes + 2, sizeof(version));
        return {version, table + CORRECT_HEADER_BYTES / 2};
    }
    return {0, table};
}

struct correct_grid {
    const double *temps;
    int rows;
    const double *dists;
    int cols;
};

correct_grid grid_of(uint16_t version)
{
    if (version <= 63)
        return {target_list_a.data(), 56, dist_list.data(), TAU_DIST_COUNT};
    if (version <= 256)
        return {target_list_b.data(), 42, long_dist_list.data(), TAU_LONG_DIST_COUNT};
    return {target_list_c_v.data(), 45, long_dist_list.data(), TAU_LONG_DIST_COUNT};
}

// ---- files ------------------------------------------------------------------------------------------

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Seeks to entry index, refusing entries past the end of the file.
bool seek_entry(FILE *f, uint16_t index)
{
    if (fseek(f, 0, SEEK_END) != 0)
        return false;
    const long size = ftell(f);
    const long offset = 2L * index;
    return size >= offset + 2 && fseek(f, offset, SEEK_SET) == 0;
}

// ---- KT/BT --------------------------------------------------------------------------------------

int ktbt_row(const ktbt_param &p, uint16_t sensor)
{
    const int64_t r = clamp64(((static_cast<int64_t>(sensor) * p.k0 + 8192) >> 14) + p.d, 0, 4095);
    return static_cast<int>(clamp64(r - p.c - 1, 0, KTBT_ROWS - 1));
}

uint16_t complement(uint16_t v)
{
    return static_cast<uint16_t>(v > 16384 ? 0 : 16384 - v);
}

// A table that falls with temperature is worked on reversed, with its points complemented.
void to_rising(uint16_t *table, calib_point *points, int count)
{
    std::reverse(table, table + NUC_TABLE_SIZE);
    for (int i = 0; i < count; i++) {
        points[i].output_nuc = complement(points[i].output_nuc);
        points[i].setting_nuc = complement(points[i].setting_nuc);
    }
}

} // namespace

// ---- environment factors and NUC conversion -------------------------------------------------------

int calculate_KE_and_BE(const env_param *env, const nuc_coef_param *coef, uint8_t gain_mode,
                        env_factor *out)
{
    if (!env || !coef || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (!env_in_range(*env, module_units, gain_mode))
        return -1;
    const env_weights w = module_weights(*env);
    out->K_E = 268419072 / (env->TAU * env->EMS);
    out->B_E = offset_of(w, nuc_curve_kelvin(*coef, env->TA), nuc_curve_kelvin(*coef, env->TU));
    return 0;
}

int calculate_new_KE_and_BE(const env_param *env, const nuc_coef_param *coef, uint8_t gain_mode,
                            env_factor *out)
{
    if (!env || !coef || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (!env_in_range(*env, fine_units, gain_mode))
        return -1;
    const env_weights w = fine_weights(env->EMS, env->TAU);
    out->K_E = static_cast<int32_t>((int64_t{1} << 42) / (static_cast<int64_t>(env->TAU) * env->EMS));
    out->B_E = offset_of(w, nuc_curve_sixteenth(*coef, env->TA), nuc_curve_sixteenth(*coef, env->TU));
    return 0;
}

int calculate_org_KE_and_BE_with_nuc_t(const env_param *env, const uint16_t *nuc_table,
                                       uint8_t gain_mode, env_factor *out)
{
    if (!env || !nuc_table || !out) {
        DZ_ERROR(" env_param or nuc_table or env_factor is invalid");
        return -1;
    }
    if (!env_in_range(*env, module_units, gain_mode))
        return -1;
    int64_t na = 0;
    int64_t nu = 0;
    if (!table_nucs(nuc_table, static_cast<float>(env->TA - 273.15), static_cast<float>(env->TU - 273.15),
                    16384, &na, &nu)) {
        DZ_ERROR("reverse calculate NUC value failed");
        return -1;
    }
    out->K_E = (1 << 28) / (env->EMS * env->TAU);
    out->B_E = offset_of(module_weights(*env), na, nu);
    return 0;
}

int calculate_new_KE_and_BE_with_nuc_t(const env_param *env, const uint16_t *nuc_table,
                                       uint8_t gain_mode, env_factor *out)
{
    if (!env || !nuc_table || !out) {
        DZ_ERROR(" env_param or nuc_table or env_factor is invalid");
        return -1;
    }
    if (!env_in_range(*env, fine_units, gain_mode))
        return -1;
    int64_t na = 0;
    int64_t nu = 0;
    if (!table_nucs(nuc_table, static_cast<float>((env->TA >> 4) - 273.15),
                    static_cast<float>((env->TU >> 4) - 273.15), 16384, &na, &nu)) {
        DZ_ERROR("reverse calculate NUC value failed");
        return -1;
    }
    out->K_E = static_cast<int32_t>((int64_t{1} << 42) / (static_cast<int64_t>(env->EMS) * env->TAU));
    out->B_E = offset_of(fine_weights(env->EMS, env->TAU), na, nu);
    return 0;
}

int reverse_calc_NUC_with_env_correct(const nuc_coef_param *coef, uint16_t *nuc, double kelvin)
{
    if (!coef || !nuc) {
        DZ_ERROR("nuc_factor is NULL");
        return -1;
    }
    if (!std::isfinite(kelvin)) {
        DZ_ERROR("temperature is invalid");
        return -1;
    }
    const double v = (coef->P2 * kelvin * kelvin + coef->P1 * kelvin + 524288.0) / 1048576.0 + coef->P0;
    *nuc = static_cast<uint16_t>(clamp_real(v, 0, NUC_MAX));
    return 0;
}

int reverse_calc_NUC_without_env_correct(const env_factor *factor, uint16_t nuc, uint16_t *out)
{
    if (!factor || !out) {
        DZ_ERROR("env_factor is NULL");
        return -1;
    }
    if (factor->K_E == 0) {
        DZ_ERROR("K_E is invalid");
        return -1;
    }
    const int64_t v = ((static_cast<int64_t>(nuc) + factor->B_E) * 16384) / factor->K_E;
    *out = static_cast<uint16_t>(clamp64(v, 0, NUC_MAX));
    return 0;
}

int recalc_NUC_with_env_correct(const env_factor *factor, uint16_t nuc, uint16_t *out)
{
    if (!factor || !out) {
        DZ_ERROR("env_factor is NULL");
        return -1;
    }
    const int64_t v = ((static_cast<int64_t>(nuc) * factor->K_E) >> 14) - factor->B_E;
    *out = static_cast<uint16_t>(v < 0 ? 0 : (v > NUC_MAX ? NUC_MAX : v));
    return 0;
}

int remap_temp(const uint16_t *nuc_table, uint16_t nuc, uint16_t *out)
{
    if (!nuc_table || !out) {
        DZ_ERROR("nuc_table is NULL");
        return -1;
    }
    *out = nuc_table[(nuc < NUC_MAX ? nuc : NUC_MAX) / 2];
    return 0;
}

int reverse_calc_NUC_with_nuc_t(const uint16_t *nuc_table, uint16_t *nuc, float celsius)
{
    if (!nuc_table || !nuc) {
        DZ_ERROR("data is invalid");
        return -1;
    }
    float t = (celsius + 273.15f) * 16;
    const uint16_t first = nuc_table[0];
    const uint16_t last = nuc_table[NUC_TABLE_SIZE - 1];
    const uint16_t hi = std::max(first, last);
    const uint16_t lo = std::min(first, last);
    if (t > hi)
        t = hi - 1;
    else if (t < lo)
        t = lo + 1;
    DZ_DEBUG("NUC_MAX=%d,NUC_MIN=%d", hi, lo);
    DZ_DEBUG("nuc_table[0]=%d", first);
    DZ_DEBUG("target_temp=%f", t);
    for (int i = 0; i < NUC_TABLE_SIZE; i++) {
        const float here = nuc_table[i];
        int found = -1;
        if (static_cast<int>(t - here) == 0) {
            found = 2 * i;
        } else if (i < NUC_TABLE_SIZE - 1) {
            const float next = nuc_table[i + 1];
            if ((here < t && t < next) || (next < t && t < here))
                found = std::fabs(t - here) < std::fabs(next - t) ? 2 * i : 2 * (i + 1);
        }
        if (found >= 0) {
            *nuc = static_cast<uint16_t>(found);
            DZ_DEBUG("i=%d,nuc_value=%d", i, found);
            return 0;
        }
    }
    *nuc = 0;
    DZ_ERROR("reverse calculate failed");
    return -1;
}

int calculate_nuc_with_nuc_factor(const nuc_coef_param *coef, uint16_t *nuc, float celsius)
{
    if (!coef || !nuc || !std::isfinite(celsius)) {
        DZ_ERROR("data is invalid");
        return -1;
    }
    const float t = celsius + 273.15f;
    const double v = (coef->P2 * t * t + coef->P1 * t) / 1048576.0 + coef->P0;
    *nuc = static_cast<uint16_t>(clamp_real(v, 0, NUC_MAX)); // a NUC value has 14 bits
    return 0;
}

int generate_high_gain_nuc_t(const nuc_coef_param *coef, uint16_t *nuc_table)
{
    if (!coef || !nuc_table) {
        DZ_ERROR("data is invalid");
        return -1;
    }
    generate_nuc_t(*coef, high_gain_range, nuc_table);
    return 0;
}

int generate_low_gain_nuc_t(const nuc_coef_param *coef, uint16_t *nuc_table)
{
    if (!coef || !nuc_table) {
        DZ_ERROR("data is invalid");
        return -1;
    }
    generate_nuc_t(*coef, low_gain_range, nuc_table);
    return 0;
}

int temp_correct(uint16_t tau, float *out, float ems, float ta, float measured)
{
    if (!out || !(ems >= 0.001f) || tau == 0 || !std::isfinite(ta) || !std::isfinite(measured) ||
        !std::isfinite(ems)) {
        DZ_ERROR("ems=%f\n", ems);
        DZ_ERROR("tau=%d\n", tau);
        DZ_ERROR("data is invalid");
        return -1;
    }
    const double g = static_cast<double>(ems) * tau / 16384;
    const float tm = static_cast<float>(measured + 273.15);
    // A frame is corrected pixel by pixel at one ambient temperature: its fourth power is kept
    // per thread for the next call (the same pow result, so the same bytes).
    thread_local float last_ta = NAN;
    thread_local double last_ta4 = 0;
    if (!(ta == last_ta)) {
        last_ta4 = std::pow(ta + 273.15, 4);
        last_ta = ta;
    }
    double r = pow4(tm) - (1 - g) * last_ta4;
    if (r < 0)
        r = 0;
    const float gf = ems * static_cast<float>(tau) / 16384.0f;
    *out = static_cast<float>(fourth_root(r / gf) - 273.15);
    return 0;
}

int reverse_temp_correct(uint16_t tau, float *out, float ems, float ta, float object)
{
    if (!out || !(ems >= 0.001f) || tau == 0 || !all_finite({ems, ta, object})) {
        DZ_ERROR("data is invalid");
        return -1;
    }
    const double g = static_cast<double>(ems) * tau / 16384;
    const double r = g * std::pow(object + 273.15, 4) + (1 - g) * std::pow(ta + 273.15, 4);
    *out = static_cast<float>(fourth_root(r) - 273.15);
    return 0;
}

int env_temp_calculate(const int32_t *kb1, const int32_t *kb2, uint16_t reading, double *out)
{
    if (!kb1 || !kb2 || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    *out = ((static_cast<double>(reading) * kb1[0] + kb1[1]) * kb2[0] / 1024.0 + kb2[1]) / 1024.0;
    return 0;
}

int single_point_recalibrate_KB(const int32_t *kb, int reading, int32_t *new_kb, double target)
{
    if (!kb || !new_kb) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    new_kb[0] = 1024;
    new_kb[1] = to_i32(target * 1024 - (static_cast<double>(reading) * kb[0] + kb[1]));
    return 0;
}

int double_point_recalibrate_KB(const int32_t *kb, int reading1, int reading2, double target1,
                                double target2, int32_t *new_kb)
{
    if (!kb || !new_kb) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (reading1 == reading2 || kb[0] == 0) {
        DZ_ERROR("readings are equal or K is 0");
        return -1;
    }
    const double k = (target1 - target2) * 1048576 /
                     (static_cast<double>(kb[0]) * (static_cast<double>(reading1) - reading2));
    const int32_t k_new = to_i32(k);
    new_kb[0] = k_new;
    new_kb[1] = to_i32(target1 * 1024 - k_new * (static_cast<double>(kb[0]) * reading1 + kb[1]) / 1024);
    return 0;
}

int calculate_Kn_and_Bn(const ktbt_param *kt_info, uint16_t t0, uint16_t t1, int32_t n0, int32_t n1,
                        int32_t *kn_bn)
{
    if (!kt_info || !kn_bn) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (t0 == t1 || kt_info->k0 == 0) {
        DZ_ERROR("kt_info is invalid");
        return -1;
    }
    const int64_t s1 = ((static_cast<int64_t>(t1) + 1 + kt_info->c - kt_info->d) * 16384) / kt_info->k0;
    const int64_t kn = ((static_cast<int64_t>(n0) - n1) * kt_info->k0 / (static_cast<int64_t>(t1) - t0)) >> 4;
    kn_bn[0] = static_cast<int32_t>(kn);
    kn_bn[1] = static_cast<int32_t>(static_cast<int64_t>(n0) * 1024 - kn * s1);
    return 0;
}

int find_start_and_end_addr(const uint16_t *values, const uint16_t *range, int count, uint16_t *out)
{
    if (!values || !range || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (range[0] >= count || range[1] >= count) {
        DZ_ERROR("start or end addr is invalid");
        return -1;
    }
    for (int i = range[0] + 1; i < count; i++) {
        if (values[i] != values[i - 1]) {
            out[0] = static_cast<uint16_t>(i);
            break;
        }
    }
    for (int i = range[1]; i > 0; i--) {
        if (values[i] != values[i - 1]) {
            out[1] = static_cast<uint16_t>(i);
            break;
        }
    }
    return 0;
}

int get_NUC_value(const uint16_t *frame, uint32_t size, int x, int y, uint16_t *out)
{
    if (!frame || !out) {
        DZ_ERROR("src is NULL");
        return -1;
    }
    uint16_t values[25];
    int ret = get_pixel_square_array(frame, size, x, y, 5, values);
    if (ret != 0)
        return ret;
    return get_array_average_value(values, 25, out);
}

uint16_t calc_ratio_q14(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    if (c == d)
        return 16384;
    const double r = (static_cast<double>(a) - b) / (static_cast<double>(c) - d) * 16384;
    return static_cast<uint16_t>(clamp_real(r, 0, 16384));
}

// ---- transmittance tables ---------------------------------------------------------------------------

double distance_calculate(int i)
{
    if (i < 1 || i > TAU_DIST_COUNT) {
        DZ_ERROR("x is invalid");
        return 0;
    }
    return dist_formula(i);
}

double new_distance_calculate(int i)
{
    if (i < 1 || i > TAU_LONG_DIST_COUNT) {
        DZ_ERROR("x is invalid");
        return 0;
    }
    return long_dist_formula(i);
}

int dist_list_init(void)
{
    for (int i = 0; i < TAU_DIST_COUNT; i++)
        dist_list[i] = distance_calculate(i + 1);
    return 0;
}

int new_dist_list_init(void)
{
    for (int i = 0; i < TAU_LONG_DIST_COUNT; i++)
        long_dist_list[i] = new_distance_calculate(i + 1);
    return 0;
}

int get_dist_write_index(uint16_t *out, float dist)
{
    if (!out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    const int i = dist > 0.249f && dist < 50.001f ? exact_index(dist_list.data(), TAU_DIST_COUNT, dist) : -1;
    if (i < 0) {
        DZ_ERROR("d is invalid");
        return -1;
    }
    *out = static_cast<uint16_t>(i);
    return 0;
}

int get_dist_read_index(uint16_t *out, float dist)
{
    if (!out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (!(dist >= 0.25f && dist < 50.0f)) {
        DZ_ERROR("dist is invalid");
        return -1;
    }
    // The reader interpolates towards the next column, so the last column is never a start.
    const int i = floor_index(dist_list.data(), TAU_DIST_COUNT, dist);
    *out = static_cast<uint16_t>(std::min(i, TAU_DIST_COUNT - 2));
    return 0;
}

int get_temp_write_index(uint16_t *out, float ta)
{
    if (!out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    const int i = ta >= -5.0f && ta <= 55.0f ? exact_index(air_temp_list.data(), 13, ta) : -1;
    if (i < 0) {
        DZ_ERROR("temp is invalid");
        return -1;
    }
    *out = static_cast<uint16_t>(i);
    return 0;
}

int get_temp_read_index(uint16_t *out, float ta)
{
    if (!out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (std::isnan(ta)) {
        DZ_ERROR("ta is invalid");
        return -1;
    }
    if (std::fabs(ta - 55.0) < 0.001)
        *out = 13;
    else if (ta < -5.0f)
        *out = 0;
    else if (ta > 55.0f)
        *out = 12;
    else
        *out = static_cast<uint16_t>(floor_index(air_temp_list.data(), 13, ta));
    return 0;
}

int get_hum_index(uint16_t *out, float hum)
{
    if (!out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (!(hum >= 0.0f && hum <= 1.0f)) {
        DZ_ERROR("humidity is invalid");
        return -1;
    }
    *out = hum < 0.3f ? 0 : hum < 0.5f ? 1 : hum < 0.7f ? 2 : 3;
    return 0;
}

int tau_data_read(const char *file_name, uint16_t index, uint16_t *tau_value)
{
    if (!file_name || !tau_value) {
        DZ_ERROR("file_name or tau_value is NULL");
        return -1;
    }
    file_ptr f(fopen(file_name, "rb"));
    if (!f) {
        DZ_ERROR("file open fail");
        return -3;
    }
    if (fseek(f.get(), 2L * index, SEEK_SET) != 0) {
        DZ_ERROR("file seek fail");
        return -3;
    }
    uint16_t v = 0;
    if (fread(&v, sizeof(v), 1, f.get()) != 1) {
        DZ_ERROR("file read fail");
        return -3;
    }
    *tau_value = v;
    return 0;
}

int tau_data_write(const char *file_name, uint16_t index, uint16_t tau_value)
{
    if (!file_name) {
        DZ_ERROR("file_name or tau_value is NULL");
        return -1;
    }
    file_ptr f(fopen(file_name, "rb+"));
    if (!f) {
        DZ_ERROR("file open fail");
        return -3;
    }
    // A table file has a fixed size: an entry past its end would grow it with a hole.
    if (!seek_entry(f.get(), index)) {
        DZ_ERROR("file seek fail");
        return -3;
    }
    if (fwrite(&tau_value, sizeof(tau_value), 1, f.get()) != 1 || fflush(f.get()) != 0) {
        DZ_ERROR("file write fail");
        return -3;
    }
    if (fclose(f.release()) != 0) {
        DZ_ERROR("file write fail");
        return -3;
    }
    return 0;
}

int write_tau(uint16_t *table, uint16_t value, float hum, float ta, float dist)
{
    if (!table) {
        DZ_ERROR("correct table is NULL");
        return -1;
    }
    uint16_t band = 0;
    uint16_t row = 0;
    uint16_t col = 0;
    int ret = get_hum_index(&band, hum);
    if (ret == 0)
        ret = get_temp_write_index(&row, ta);
    if (ret == 0)
        ret = get_dist_write_index(&col, dist);
    if (ret != 0)
        return ret;
    table[band * TAU_BAND_SIZE + row * TAU_DIST_COUNT + col] = value;
    return 0;
}

int read_tau(const uint16_t *table, uint16_t *out, float hum, float ta, float dist)
{
    if (!table || !out) {
        DZ_ERROR("correct table is NULL");
        return -1;
    }
    uint16_t band = 0;
    uint16_t row = 0;
    uint16_t col = 0;
    int ret = get_hum_index(&band, hum);
    if (ret == 0)
        ret = get_temp_read_index(&row, ta);
    if (ret == 0)
        ret = get_dist_read_index(&col, dist);
    if (ret != 0)
        return ret;
    const tau_cell cell = {table + band * TAU_BAND_SIZE,
                           TAU_DIST_COUNT,
                           row,
                           col,
                           ta,
                           air_temp_list[row],
                           row + 1 < TAU_AIR_ROWS ? air_temp_list[row + 1] : air_temp_list[row],
                           dist,
                           dist_list[col],
                           dist_list[col + 1]};
    const double tau = row >= 1 && row <= 11 ? bilinear(cell) : along_distance(cell);
    *out = to_tau(tau);
    return 0;
}

int get_target_temp_read_index(uint16_t *out, double kelvin)
{
    if (!out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    *out = static_cast<uint16_t>(floor_index(target_list_a.data(), 56, kelvin));
    return 0;
}

int get_target_temp_write_index(uint16_t *out, double kelvin)
{
    if (!out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    const int i = kelvin > 248.149 && kelvin < 1623.151 ? exact_index(target_list_a.data(), 56, kelvin) : -1;
    if (i < 0) {
        DZ_ERROR("target tempperature is invalid");
        return -1;
    }
    *out = static_cast<uint16_t>(i);
    return 0;
}

int read_tau_with_target_temp_and_dist(const uint16_t *correct_table, uint16_t *out, float target,
                                       float dist)
{
    if (!correct_table || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    const correct_layout layout = layout_of(correct_table);
    const double t = target + 273.15;
    uint16_t row = 0;
    uint16_t col = 0;
    int ret = get_target_temp_read_index(&row, t);
    if (ret == 0)
        ret = get_dist_read_index(&col, dist);
    if (ret != 0)
        return ret;
    const tau_cell cell = {layout.body,
                           TAU_DIST_COUNT,
                           row,
                           col,
                           t,
                           target_list_a[row],
                           row + 1 < 56 ? target_list_a[row + 1] : target_list_a[row],
                           dist,
                           dist_list[col],
                           dist_list[col + 1]};
    if (row >= 1 && row <= 54)
        *out = to_u16(bilinear(cell) + 0.5);
    else
        *out = to_u16(along_distance(cell));
    return 0;
}

int write_tau_with_target_temp_and_dist(uint16_t *correct_table, uint16_t value, float target,
                                        float dist)
{
    if (!correct_table) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    uint16_t row = 0;
    uint16_t col = 0;
    int ret = get_target_temp_write_index(&row, target + 273.15);
    if (ret == 0)
        ret = get_dist_write_index(&col, dist);
    if (ret != 0)
        return ret;
    // The rows start behind the header, as the reader takes them.
    const size_t body = layout_of(correct_table).body - correct_table;
    correct_table[body + row * TAU_DIST_COUNT + col] = value;
    return 0;
}

int get_compatible_target_temp_read_index(const double *list, int count, uint16_t *out, double kelvin)
{
    if (!list || !out || count < 1) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    const int side = grid_read_index(list, count, kelvin, out);
    if (side < 0)
        DZ_DEBUG("target_temp is too low");
    else if (side > 0)
        DZ_DEBUG("target_temp is too high");
    return 0;
}

int get_compatible_dist_read_index(const double *list, int count, uint16_t *out, double dist)
{
    if (!list || !out || count < 1) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    const int side = grid_read_index(list, count, dist, out);
    if (side < 0)
        DZ_DEBUG("dist is too short");
    else if (side > 0)
        DZ_DEBUG("dist is too long");
    return 0;
}

int read_compatible_tau_with_target_temp_and_dist(const uint16_t *correct_table, uint16_t *out,
                                                  float target, float dist)
{
    if (!correct_table || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    const correct_layout layout = layout_of(correct_table);
    const correct_grid grid = grid_of(layout.version);
    const double t = target + 273.15;
    uint16_t row = 0;
    uint16_t col = 0;
    int ret = get_compatible_target_temp_read_index(grid.temps, grid.rows, &row, t);
    if (ret == 0)
        ret = get_compatible_dist_read_index(grid.dists, grid.cols, &col, dist);
    if (ret != 0)
        return ret;
    DZ_DEBUG("target_temp index=%d", row);
    DZ_DEBUG("dist index=%d", col);
    if (row < grid.rows - 1) {
        // Beyond the last distance the last segment carries on: the next column must exist.
        const int c = std::min<int>(col, grid.cols - 2);
        const tau_cell cell = {layout.body, grid.cols, row, c, t, grid.temps[row], grid.temps[row + 1],
                               dist, grid.dists[c], grid.dists[c + 1]};
        *out = to_u16(bilinear(cell) + 0.5);
    } else if (col < grid.cols - 1) {
        const tau_cell cell = {layout.body, grid.cols, row, col, t, grid.temps[row], grid.temps[row],
                               dist, grid.dists[col], grid.dists[col + 1]};
        *out = to_u16(along_distance(cell));
    } else {
        *out = layout.body[static_cast<size_t>(row) * grid.cols + col];
    }
    return 0;
}

int get_compatible_target_temp_read_index_of_ems_table(uint16_t *out, double kelvin)
{
    if (!out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (kelvin < ems_temp_list[0]) {
        DZ_DEBUG("target_temp is too low");
        *out = 0;
        return 0;
    }
    if (kelvin >= ems_temp_list[EMS_TABLE_ROWS - 1]) {
        DZ_DEBUG("target_temp is too high");
        *out = EMS_TABLE_ROWS - 1;
        return 0;
    }
    int i = 1;
    while (i < EMS_TABLE_ROWS - 1 && !(kelvin <= ems_temp_list[i] - 0.001))
        i++;
    DZ_DEBUG("target_temp_list_of_ems_table[%d] = %lf\n", i, ems_temp_list[i]);
    DZ_DEBUG("target_temp_list_of_ems_table[%d] = %lf\n", i - 1, ems_temp_list[i - 1]);
    const double delta = ems_temp_list[i] - kelvin;
    DZ_DEBUG("delta = %lf\n", delta);
    // The nearer entry; a target exactly between two goes up.
    *out = static_cast<uint16_t>(delta - 5 > 1e-5 ? i - 1 : i);
    return 0;
}

int get_compatible_ems_read_index_of_ems_table(uint16_t *out, float ems)
{
    if (!out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (!(ems >= 0.80f && ems <= 0.99f)) {
        DZ_DEBUG("origin ems is out of range");
        return -1;
    }
    // Columns run from 0.99 down to 0.80; scan from the low end upwards.
    int c = 0;
    for (int col = EMS_TABLE_COLS - 1; col >= 0; col--) {
        if (ems <= ems_column_hundredths(col) / 100.0 - 0.001) {
            c = col;
            break;
        }
    }
    const double entry = ems_column_hundredths(c) / 100.0;
    DZ_DEBUG("org_ems_list_of_ems_table[%d] = %lf\n", c, entry);
    const double delta = entry - ems;
    DZ_DEBUG("delta = %lf\n", delta);
    *out = static_cast<uint16_t>(delta - 0.005 > 1e-5 ? c + 1 : c);
    return 0;
}

double ems_table_value(int row, int col)
{
    if (row < 0 || row >= EMS_TABLE_ROWS || col < 0 || col >= EMS_TABLE_COLS)
        return 0;
    return ems_hundredths.v[row][col] / 100.0;
}

int read_compatible_ems_with_target_temp_and_org_ems(const uint16_t *correct_table, float *out,
                                                     float target, float ems)
{
    if (!correct_table || !out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (!all_finite({target, ems})) {
        DZ_ERROR("target or ems is invalid");
        return -1;
    }
    const double t = target + 273.15;
    DZ_DEBUG("org_ems = %f", ems);
    DZ_DEBUG("target_temp = %f", t);
    if (layout_of(correct_table).version < 257) {
        *out = ems;
        return 0;
    }
    if (ems < 0.80f || ems > 0.99f) {
        *out = ems;
        DZ_DEBUG("corrected ems = %f", *out);
        return 0;
    }
    uint16_t row = 0;
    uint16_t col = 0;
    int ret = get_compatible_target_temp_read_index_of_ems_table(&row, t);
    if (ret != 0)
        return ret;
    DZ_DEBUG("target_temp index = %d", row);
    ret = get_compatible_ems_read_index_of_ems_table(&col, ems);
    if (ret != 0)
        return ret;
    DZ_DEBUG("org_ems index = %d", col);
    DZ_DEBUG("ems table index = %d", row * EMS_TABLE_COLS + col);
    *out = static_cast<float>(ems_table_value(row, col));
    DZ_DEBUG("corrected ems = %f", *out);
    return 0;
}

int calculate_vapor_pressure(float *out, float hum, float ta)
{
    if (!out) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    if (!(hum >= 0.0f && hum <= 1.0f)) {
        DZ_ERROR("x is invalid");
        return -1;
    }
    const double p = 611.2 * hum * std::exp(17.67 * ta / (ta + 243.5));
    *out = static_cast<float>(clamp_real(p, 800, 3000));
    return 0;
}

int calculate_coef(float *out, float kelvin)
{
    if (!out) {
        DZ_ERROR("coef is invalid");
        return -1;
    }
    double k = 0;
    if (kelvin >= 273.15 && kelvin < 410.15)
        k = (std::pow(410.15 / kelvin, 4) - 1) * 0.01 - 0.04;
    else if (kelvin >= 410.15 && kelvin < 1273.15)
        k = (std::pow(kelvin / 410.15, 4) - 1) * -0.003 - 0.04;
    *out = static_cast<float>(k);
    return 0;
}

int recalc_tau(uint16_t tau, uint32_t vapor_pressure, uint16_t *out, float dist, float coef)
{
    if (!out) {
        DZ_ERROR("new_tau is invalid");
        return -1;
    }
    if (!all_finite({dist, coef})) {
        DZ_ERROR("dist or coef is invalid");
        return -1;
    }
    const double f = dist < 1.0f ? 1.0 : dist;
    const double factor = std::pow(vapor_pressure / 1425.0, std::log(f) * 1.4427 * coef);
    DZ_DEBUG("coef=%f", factor);
    *out = to_tau(tau * factor);
    return 0;
}

int enhance_distance_temp_correct(const env_correct_param *param, const uint16_t *correct_table,
                                  float *out, float measured)
{
    if (!param || !correct_table || !out) {
        DZ_ERROR("env_correct_param or correct_table or new_temp is invalid");
        return -1;
    }
    if (!(param->ems >= 0.0f && param->ems <= 1.0f)) {
        DZ_ERROR("ems is out of range");
        return -1;
    }
    if (!(param->hum >= 0.0f && param->hum <= 1.0f)) {
        DZ_ERROR("hum is out of range");
        return -1;
    }
    DZ_DEBUG("tu does not affect the correction result");
    float ems = 0;
    int ret = read_compatible_ems_with_target_temp_and_org_ems(correct_table, &ems, measured, param->ems);
    if (ret != 0) {
        DZ_ERROR("read_compatible_ems_with_target_temp_and_org_ems failed");
        return ret;
    }
    DZ_DEBUG("corrected ems = %f", ems);
    uint16_t tau1 = 0;
    ret = read_compatible_tau_with_target_temp_and_dist(correct_table, &tau1, measured, param->dist);
    if (ret != 0) {
        DZ_ERROR("read_compatible_tau_with_target_temp_and_dist first failed");
        return ret;
    }
    DZ_DEBUG("first read  tau=%d", tau1);
    float t1 = 0;
    ret = temp_correct(tau1, &t1, ems, param->ta, measured);
    if (ret != 0) {
        DZ_ERROR("temp_correct failed");
        return ret;
    }
    DZ_DEBUG("first correct temp=%f", t1);
    uint16_t tau2 = 0;
    ret = read_compatible_tau_with_target_temp_and_dist(correct_table, &tau2, t1, param->dist);
    if (ret != 0) {
        DZ_ERROR("read_compatible_tau_with_target_temp_and_dist second failed");
        return ret;
    }
    DZ_DEBUG("second read  tau=%d", tau2);
    float pressure = 0;
    ret = calculate_vapor_pressure(&pressure, param->hum, param->ta);
    if (ret != 0) {
        DZ_ERROR("calculate_vapor_pressure failed");
        return ret;
    }
    DZ_DEBUG("calculate vapor pressure=%f", pressure);
    float coef = 0;
    calculate_coef(&coef, static_cast<float>(t1 + 273.15));
    DZ_DEBUG("calculate  coef=%f", coef);
    uint16_t tau3 = 0;
    ret = recalc_tau(tau2, static_cast<uint32_t>(pressure), &tau3, param->dist, coef);
    if (ret != 0) {
        DZ_ERROR("recalc tau failed");
        return ret;
    }
    DZ_DEBUG("calculate  tau3=%d", tau3);
    float result = 0;
    ret = temp_correct(tau3, &result, ems, param->ta, measured);
    if (ret != 0) {
        DZ_ERROR("second temp correct failed");
        return ret;
    }
    DZ_DEBUG("second correct temp=%f", result);
    *out = result;
    return 0;
}

// ---- KT/BT stage and recalibration --------------------------------------------------------------

int ktbt_correct_process(const ktbt_record *record, uint16_t nuc, uint16_t *out)
{
    if (!record || !out) {
        DZ_ERROR("data is null");
        return -1;
    }
    if (!record->kt || !record->bt) {
        DZ_ERROR("kt_array or bt_array is NULL");
        return -1;
    }
    const int row = ktbt_row(record->param, record->sensor_temp);
    const int64_t v = ((static_cast<int64_t>(nuc) * record->kt[row] + 8192) >> 14) + record->bt[row];
    *out = static_cast<uint16_t>(clamp64(v, 0, NUC_MAX));
    return 0;
}

int reverse_ktbt_correct(const ktbt_param *param, const uint16_t *kt, const int16_t *bt,
                         const uint16_t *unused_table, uint16_t sensor_temp, uint16_t nuc,
                         uint16_t *new_nuc)
{
    if (!param || !new_nuc) {
        DZ_ERROR("ktbt_param or new_nuc is NULL");
        return -1;
    }
    if (!kt || !bt) {
        DZ_ERROR("kt_array or bt_array is NULL");
        return -1;
    }
    const int row = ktbt_row(*param, sensor_temp);
    if (kt[row] == 0) {
        DZ_ERROR("kt of row %d is 0", row);
        return -1;
    }
    const int64_t v = ((static_cast<int64_t>(nuc) - bt[row]) * 16384 - 8192) / kt[row];
    *new_nuc = static_cast<uint16_t>(clamp64(v, 0, NUC_MAX));
    return 0;
}

int calc_env_factor_with_dist_and_env_temp(const env_correct_param *param, const uint16_t *tau_table,
                                           const uint16_t *nuc_table, env_factor *out)
{
    if (!param || !tau_table || !nuc_table || !out) {
        DZ_ERROR("input param is invalid");
        return -1;
    }
    if (!(param->ems > 0.0f && param->ems <= 1.0f)) {
        DZ_ERROR("new EMS is invalid");
        return -1;
    }
    const uint16_t qe = static_cast<uint16_t>(param->ems * 16384);
    DZ_DEBUG("quant_ems=%d", qe);
    if (qe == 0) {
        DZ_ERROR("new EMS is invalid");
        return -1;
    }
    uint16_t tau = 0;
    int ret = read_tau(tau_table, &tau, param->hum, param->ta, param->dist);
    if (ret != 0) {
        DZ_ERROR("read_tau failed");
        return ret;
    }
    if (tau == 0) {
        DZ_ERROR("new TAU is invalid");
        return -1;
    }
    uint16_t na = 0;
    uint16_t nu = 0;
    ret = reverse_calc_NUC_with_nuc_t(nuc_table, &na, param->ta);
    if (ret == 0)
        ret = reverse_calc_NUC_with_nuc_t(nuc_table, &nu, param->tu);
    if (ret != 0) {
        DZ_ERROR("reverse_calc_NUC_with_nuc_t failed");
        return ret;
    }
    const env_weights w = fine_weights(qe, tau);
    out->K_E = static_cast<int32_t>((int64_t{1} << 42) / (static_cast<int64_t>(tau) * qe));
    out->B_E = offset_of(w, std::min<int64_t>(na, NUC_MAX), std::min<int64_t>(nu, NUC_MAX));
    return 0;
}

int multi_point_calc_user_defined_nuc(const env_correct_param *param, int mode,
                                      const multi_point_calib_array *arrays,
                                      const user_ktbt_array *user, const float *temps, uint16_t *out)
{
    if (!param || !arrays || !user || !temps || !out) {
        DZ_ERROR("input param is invalid");
        return -1;
    }
    if (!arrays->kt || !arrays->bt || !arrays->nuc_table || !arrays->tau_table || !user->kt || !user->bt) {
        DZ_ERROR("multi_point_calib_array is invalid");
        return -1;
    }
    const uint16_t sensor = static_cast<uint16_t>(param->sensor_temp);
    int ret = reverse_calc_NUC_with_nuc_t(arrays->nuc_table, &out[0], temps[0]);
    if (ret != 0) {
        DZ_ERROR("reverse calc output_temp nuc failed");
        return ret;
    }
    ret = reverse_ktbt_correct(&param->ktbt, arrays->kt, arrays->bt, nullptr, sensor, out[0], &out[0]);
    if (ret != 0)
        return ret;
    const ktbt_record user_stage = {param->ktbt, user->kt, user->bt, sensor};
    ret = ktbt_correct_process(&user_stage, out[0], &out[0]);
    if (ret != 0)
        return ret;
    const bool corrected_table = mode >= 4 && mode <= 6;
    const bool air_table = mode >= 0 && mode <= 3;
    float setting = temps[1];
    if (corrected_table) {
        uint16_t tau = 0;
        ret = read_tau_with_target_temp_and_dist(arrays->tau_table, &tau, setting, param->dist);
        if (ret != 0) {
            DZ_ERROR("read_tau_with_target_temp_and_dist failed");
            return ret;
        }
        ret = reverse_temp_correct(tau, &setting, param->ems, param->ta, setting);
        if (ret != 0)
            return ret;
    }
    ret = reverse_calc_NUC_with_nuc_t(arrays->nuc_table, &out[1], setting);
    if (ret != 0) {
        DZ_ERROR("reverse calc setting_temp nuc failed");
        return ret;
    }
    if (air_table) {
        env_factor env = {};
        ret = calc_env_factor_with_dist_and_env_temp(param, arrays->tau_table, arrays->nuc_table, &env);
        if (ret != 0) {
            DZ_ERROR("calc_env_factor_with_dist_and_env_temp failed");
            return ret;
        }
        ret = reverse_calc_NUC_without_env_correct(&env, out[1], &out[1]);
        if (ret != 0) {
            DZ_ERROR("reverse_calc_NUC_without_env_correct failed");
            return ret;
        }
    }
    return 0;
}

int LinearInterp(const linear_interp_param *set, float *out, float x)
{
    if (!set || !out) {
        DZ_ERROR("input param is invalid");
        return -1;
    }
    if (!set->arr_x || !set->arr_y) {
        DZ_ERROR("arr_x or arr_y is invalid");
        return -1;
    }
    const int n = set->size;
    if (n < 2) {
        DZ_ERROR("size is invalid");
        return -1;
    }
    const float *ax = set->arr_x;
    const float *ay = set->arr_y;
    int lo = 0;
    int hi = n - 1;
    int m = 0;
    while (lo <= hi) {
        m = lo + (hi - lo) / 2;
        if (x == ax[m])
            break;
        if (x < ax[m])
            hi = m - 1;
        else
            lo = m + 1;
    }
    int s = m;
    if (m == n - 1)
        s = n - 2;
    else if (x < ax[m])
        s = m > 0 ? m - 1 : 0;
    if (ax[s + 1] == ax[s]) {
        DZ_ERROR("arr_x[%d] equals its neighbour", s);
        return -1;
    }
    *out = ay[s] + (ay[s + 1] - ay[s]) * (x - ax[s]) / (ax[s + 1] - ax[s]);
    return 0;
}

int hotmode_check(const uint16_t *nuc_table)
{
    if (!nuc_table)
        return 0;
    for (int i = 1; i < NUC_TABLE_SIZE; i++)
        if (nuc_table[i] != nuc_table[0])
            return nuc_table[i] < nuc_table[0] ? 1 : 0;
    return 0;
}

int hotmode_reverse(const uint16_t *in, int count, uint16_t *out)
{
    if (!in || !out || count < 0) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[count > 0 ? count : 1]);
    if (!copy) {
        DZ_ERROR("alloc memory failed");
        return -2;
    }
    std::copy(in, in + count, copy.get());
    std::reverse_copy(copy.get(), copy.get() + count, out);
    return 0;
}

int calib_point_sort(calib_point *points, int count)
{
    if (!points) {
        DZ_ERROR("data is NULL");
        return -1;
    }
    auto bubble = [&](uint16_t calib_point::*field) {
        for (bool swapped = true; swapped;) {
            swapped = false;
            for (int i = 0; i + 1 < count; i++) {
                if (points[i].*field > points[i + 1].*field) {
                    std::swap(points[i].*field, points[i + 1].*field);
                    swapped = true;
                }
            }
        }
    };
    bubble(&calib_point::output_nuc);
    bubble(&calib_point::setting_nuc);
    return 0;
}

int multi_point_calc_new_nuc_table(const uint16_t *nuc_table, const calib_point *points, int count,
                                   uint16_t *new_table)
{
    if (!nuc_table || !points || !new_table || count < 2) {
        DZ_ERROR("input param is invalid");
        return -1;
    }
    // The caller's points and table stay as they are; the work happens on copies.
    std::unique_ptr<calib_point[]> pts(new (std::nothrow) calib_point[count]);
    std::unique_ptr<float[]> k(new (std::nothrow) float[count - 1]);
    std::unique_ptr<float[]> b(new (std::nothrow) float[count - 1]);
    std::unique_ptr<uint16_t[]> work(new (std::nothrow) uint16_t[NUC_TABLE_SIZE]);
    std::unique_ptr<float[]> map(new (std::nothrow) float[NUC_TABLE_SIZE]);
    std::unique_ptr<float[]> old(new (std::nothrow) float[NUC_TABLE_SIZE]);
    if (!pts || !k || !b || !work || !map || !old) {
        DZ_ERROR("alloc memory failed");
        return -2;
    }
    std::copy(points, points + count, pts.get());
    std::copy(nuc_table, nuc_table + NUC_TABLE_SIZE, work.get());
    const bool hot = hotmode_check(nuc_table) == 1;
    if (hot)
        to_rising(work.get(), pts.get(), count);
    const auto [lo_it, hi_it] = std::minmax_element(work.get(), work.get() + NUC_TABLE_SIZE);
    const uint16_t lo = *lo_it;
    const uint16_t hi = *hi_it;
    DZ_DEBUG("max value=%d,min value=%d", hi, lo);
    calib_point_sort(pts.get(), count);
    for (int i = 0; i < count; i++)
        DZ_DEBUG("setting_nuc=%d,output_nuc=%d", pts[i].setting_nuc, pts[i].output_nuc);
    for (int i = 0; i + 1 < count; i++) {
        if (pts[i].setting_nuc == pts[i + 1].setting_nuc) {
            DZ_ERROR("two points have one setting value %d", pts[i].setting_nuc);
            return -1;
        }
        k[i] = static_cast<float>(pts[i + 1].output_nuc - pts[i].output_nuc) /
               static_cast<float>(pts[i + 1].setting_nuc - pts[i].setting_nuc);
        b[i] = (pts[i].output_nuc - k[i] * pts[i].setting_nuc) / 2;
        DZ_DEBUG("k=%f,b=%f", k[i], b[i]);
    }
    int seg = 0;
    for (int j = 0; j < NUC_TABLE_SIZE; j++) {
        while (seg < count - 2 && j >= pts[seg + 1].setting_nuc / 2)
            seg++;
        map[j] = k[seg] * j + b[seg];
        old[j] = work[j];
    }
    k.reset();
    b.reset();
    const linear_interp_param set = {map.get(), old.get(), NUC_TABLE_SIZE};
    std::unique_ptr<uint16_t[]> rebuilt(new (std::nothrow) uint16_t[NUC_TABLE_SIZE]);
    if (!rebuilt) {
        DZ_ERROR("alloc memory failed");
        return -2;
    }
    for (int j = 0; j < NUC_TABLE_SIZE; j++) {
        float v = 0;
        const int ret = LinearInterp(&set, &v, static_cast<float>(j));
        if (ret != 0)
            return ret;
        rebuilt[j] = static_cast<uint16_t>(clamp_real(v, lo, hi));
    }
    if (hot)
        std::reverse(rebuilt.get(), rebuilt.get() + NUC_TABLE_SIZE);
    std::copy(rebuilt.get(), rebuilt.get() + NUC_TABLE_SIZE, new_table);
    return 0;
}

int multi_point_calc_one_point_correct(const uint16_t *nuc_table, const calib_point *points,
                                       int count, uint16_t *new_table)
{
    if (!nuc_table || !points || !new_table) {
        DZ_ERROR("input param is invalid");
        return -1;
    }
    if (count != 3) {
        DZ_ERROR("temp num is in valid.");
        return -1;
    }
    calib_point pts[3] = {points[0], points[1], points[2]};
    std::unique_ptr<uint16_t[]> work(new (std::nothrow) uint16_t[NUC_TABLE_SIZE]);
    std::unique_ptr<uint16_t[]> full(new (std::nothrow) uint16_t[NUC_TABLE_SIZE]);
    if (!work || !full) {
        DZ_ERROR("alloc memory failed");
        return -2;
    }
    std::copy(nuc_table, nuc_table + NUC_TABLE_SIZE, work.get());
    const bool hot = hotmode_check(nuc_table) == 1;
    if (hot)
        to_rising(work.get(), pts, 3);
    const int s0 = pts[0].setting_nuc;
    const int s1 = pts[1].setting_nuc;
    const int s2 = pts[2].setting_nuc;
    if (!(s0 < s1)) {
        DZ_ERROR("the sencond temperature point must greater than the first temperature point.%d %d", s0, s1);
        return -1;
    }
    int from = 0;
    int to = s0 / 2;
    if (s0 < s2 && s2 < s1) {
        from = s0 / 2;
        to = s1 / 2;
    } else if (s2 > s1) {
        from = s1 / 2;
        to = NUC_TABLE_SIZE;
    }
    to = std::min(to, NUC_TABLE_SIZE);
    const int ret = multi_point_calc_new_nuc_table(work.get(), pts, 3, full.get());
    if (ret != 0) {
        DZ_ERROR("multi_point_calc_new_nuc_table failed");
        return ret;
    }
    std::copy(full.get() + from, full.get() + to, work.get() + from);
    if (hot)
        std::reverse(work.get(), work.get() + NUC_TABLE_SIZE);
    std::copy(work.get(), work.get() + NUC_TABLE_SIZE, new_table);
    return 0;
}
