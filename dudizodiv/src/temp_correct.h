// Temperature correction: environment factors and NUC conversion, transmittance tables and
// distance correction, the module's KT/BT stage and multi-point recalibration of a NUC-T table.
// Functions return 0 or a negative code (-1 bad argument, -2 out of memory, -3 table file)
// after an error line on the library's sinks (see dudizodiv.h for the level switch).
#pragma once

#include <cstdint>

#include "dudizodiv.h"

// A NUC-T table: entry i is the temperature (1/16 K) whose NUC value is 2i.
constexpr int NUC_TABLE_SIZE = 8192;
constexpr int NUC_MAX = 16383;

// Module units: EMS, TAU in 1/128, TA, TU in K. Fine units: EMS, TAU in 1/16384, TA, TU in 1/16 K.
struct env_param {
    int32_t EMS;
    int32_t TAU;
    int32_t TA;
    int32_t TU;
};

// NUC(T) = P0 + (P2 T^2 + P1 T + 2^19) / 2^20, T in kelvin.
struct nuc_coef_param {
    int32_t P0;
    int32_t P1;
    int32_t P2;
};

// NUC_corrected = (NUC * K_E >> 14) - B_E.
struct env_factor {
    int32_t K_E;
    int32_t B_E;
};

// Maps a sensor reading to a row of the module's KT/BT arrays.
struct ktbt_param {
    int16_t k0;
    int16_t d;
    uint16_t c;
};

// Gain modes; any other value skips the TA/TU range checks.
constexpr uint8_t GAIN_LOW = 0;
constexpr uint8_t GAIN_HIGH = 1;

int calculate_KE_and_BE(const env_param *env, const nuc_coef_param *coef, uint8_t gain_mode,
                        env_factor *out);
int calculate_new_KE_and_BE(const env_param *env, const nuc_coef_param *coef, uint8_t gain_mode,
                            env_factor *out);
int calculate_org_KE_and_BE_with_nuc_t(const env_param *env, const uint16_t *nuc_table,
                                       uint8_t gain_mode, env_factor *out);
int calculate_new_KE_and_BE_with_nuc_t(const env_param *env, const uint16_t *nuc_table,
                                       uint8_t gain_mode, env_factor *out);

int reverse_calc_NUC_with_env_correct(const nuc_coef_param *coef, uint16_t *nuc, double kelvin);
int reverse_calc_NUC_without_env_correct(const env_factor *factor, uint16_t nuc, uint16_t *out);
// NUC_corrected of a reading, within 0 .. NUC_MAX.
int recalc_NUC_with_env_correct(const env_factor *factor, uint16_t nuc, uint16_t *out);
// Temperature (1/16 K) of a NUC value.
int remap_temp(const uint16_t *nuc_table, uint16_t nuc, uint16_t *out);
// NUC value of a temperature (°C) by the nearest table entry.
int reverse_calc_NUC_with_nuc_t(const uint16_t *nuc_table, uint16_t *nuc, float celsius);
int calculate_nuc_with_nuc_factor(const nuc_coef_param *coef, uint16_t *nuc, float celsius);
int generate_high_gain_nuc_t(const nuc_coef_param *coef, uint16_t *nuc_table);
int generate_low_gain_nuc_t(const nuc_coef_param *coef, uint16_t *nuc_table);

// Radiometric correction of a measured temperature (°C); tau in 1/16384.
int temp_correct(uint16_t tau, float *out, float ems, float ta, float measured);
int reverse_temp_correct(uint16_t tau, float *out, float ems, float ta, float object);

// Two linear stages in 1/2^10: kb1 and kb2 are (K, B) pairs.
int env_temp_calculate(const int32_t *kb1, const int32_t *kb2, uint16_t reading, double *out);
int single_point_recalibrate_KB(const int32_t *kb, int reading, int32_t *new_kb, double target);
int double_point_recalibrate_KB(const int32_t *kb, int reading1, int reading2, double target1,
                                double target2, int32_t *new_kb);
int calculate_Kn_and_Bn(const ktbt_param *kt_info, uint16_t t0, uint16_t t1, int32_t n0, int32_t n1,
                        int32_t *kn_bn);
// range: search start and end; out: first and last index whose value differs from the one before.
int find_start_and_end_addr(const uint16_t *values, const uint16_t *range, int count, uint16_t *out);
// Trimmed mean of the 5 x 5 neighbourhood of (x, y).
int get_NUC_value(const uint16_t *frame, uint32_t size, int x, int y, uint16_t *out);
// (a - b) / (c - d) in 1/16384, within 0 .. 16384.
uint16_t calc_ratio_q14(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

// Transmittance tables (values are transmittance x 16384).

// Air-transmittance table: 4 humidity bands x 14 air-temperature rows x 64 distances.
constexpr int TAU_DIST_COUNT = 64;
constexpr int TAU_LONG_DIST_COUNT = 88;
constexpr int TAU_AIR_ROWS = 14;
constexpr int TAU_BAND_SIZE = TAU_AIR_ROWS * TAU_DIST_COUNT;
constexpr int TAU_TABLE_SIZE = 4 * TAU_BAND_SIZE;
// Correction tables may start with a header of this size, marked by bytes 4 to 7 all 0xFF.
constexpr int CORRECT_HEADER_BYTES = 256;

struct env_correct_param {
    float dist; // m
    float ems;  // 0 .. 1
    float hum;  // 0 .. 1
    float ta;   // air, °C
    float tu;   // reflected, °C
    ktbt_param ktbt;
    int16_t sensor_temp; // the module's own temperature reading, picks the KT/BT row
};

double distance_calculate(int i);
double new_distance_calculate(int i);
int dist_list_init(void);
int new_dist_list_init(void);

int get_dist_write_index(uint16_t *out, float dist);
int get_dist_read_index(uint16_t *out, float dist);
int get_temp_write_index(uint16_t *out, float ta);
int get_temp_read_index(uint16_t *out, float ta);
int get_hum_index(uint16_t *out, float hum);

int tau_data_read(const char *file_name, uint16_t index, uint16_t *tau_value);
int tau_data_write(const char *file_name, uint16_t index, uint16_t tau_value);

int write_tau(uint16_t *table, uint16_t value, float hum, float ta, float dist);
int read_tau(const uint16_t *table, uint16_t *out, float hum, float ta, float dist);

int get_target_temp_read_index(uint16_t *out, double kelvin);
int get_target_temp_write_index(uint16_t *out, double kelvin);
int read_tau_with_target_temp_and_dist(const uint16_t *correct_table, uint16_t *out, float target,
                                       float dist);
int write_tau_with_target_temp_and_dist(uint16_t *correct_table, uint16_t value, float target,
                                        float dist);

int get_compatible_target_temp_read_index(const double *list, int count, uint16_t *out, double kelvin);
int get_compatible_dist_read_index(const double *list, int count, uint16_t *out, double dist);
int read_compatible_tau_with_target_temp_and_dist(const uint16_t *correct_table, uint16_t *out,
                                                  float target, float dist);

int get_compatible_target_temp_read_index_of_ems_table(uint16_t *out, double kelvin);
int get_compatible_ems_read_index_of_ems_table(uint16_t *out, float ems);
int read_compatible_ems_with_target_temp_and_org_ems(const uint16_t *correct_table, float *out,
                                                     float target, float ems);

int calculate_vapor_pressure(float *out, float hum, float ta);
int calculate_coef(float *out, float kelvin);
int recalc_tau(uint16_t tau, uint32_t vapor_pressure, uint16_t *out, float dist, float coef);
int enhance_distance_temp_correct(const env_correct_param *param, const uint16_t *correct_table,
                                  float *out, float measured);

// The grid the emissivity correction reads (row: target temperature, column: input emissivity).
constexpr int EMS_TABLE_ROWS = 86;
constexpr int EMS_TABLE_COLS = 20;
double ems_table_value(int row, int col);

// KT/BT stage and recalibration.

// The module's KT/BT stage for one sensor reading: KT gains in 1/16384, BT offsets in NUC units.
constexpr int KTBT_ROWS = 1201;
struct ktbt_record {
    ktbt_param param;
    const uint16_t *kt;
    const int16_t *bt;
    uint16_t sensor_temp;
};

// Module arrays, then the transmittance table (air table for modes 0-3, correction table 4-6).
struct multi_point_calib_array {
    const uint16_t *kt;
    const int16_t *bt;
    const uint16_t *nuc_table;
    const uint16_t *tau_table;
};

struct user_ktbt_array {
    const uint16_t *kt;
    const int16_t *bt;
};

struct calib_point {
    uint16_t output_nuc;  // what the device measured
    uint16_t setting_nuc; // what it should have measured
};

struct linear_interp_param {
    const float *arr_x; // ascending
    const float *arr_y;
    int size;
};

int ktbt_correct_process(const ktbt_record *record, uint16_t nuc, uint16_t *out);
int reverse_ktbt_correct(const ktbt_param *param, const uint16_t *kt, const int16_t *bt,
                         const uint16_t *unused_table, uint16_t sensor_temp, uint16_t nuc,
                         uint16_t *new_nuc);
int calc_env_factor_with_dist_and_env_temp(const env_correct_param *param, const uint16_t *tau_table,
                                           const uint16_t *nuc_table, env_factor *out);
// temps: output then setting temperature (°C); out: their NUC values.
int multi_point_calc_user_defined_nuc(const env_correct_param *param, int mode,
                                      const multi_point_calib_array *arrays,
                                      const user_ktbt_array *user, const float *temps, uint16_t *out);
int LinearInterp(const linear_interp_param *set, float *out, float x);
int hotmode_check(const uint16_t *nuc_table);
int hotmode_reverse(const uint16_t *in, int count, uint16_t *out);
int calib_point_sort(calib_point *points, int count);
int multi_point_calc_new_nuc_table(const uint16_t *nuc_table, const calib_point *points, int count,
                                   uint16_t *new_table);
int multi_point_calc_one_point_correct(const uint16_t *nuc_table, const calib_point *points,
                                       int count, uint16_t *new_table);
