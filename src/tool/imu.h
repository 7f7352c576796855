// Inertial sensor (accelerometer and gyroscope) through Linux IIO device 1: set-up, sample
// records, the attitude filter that turns the acceleration into two tilt angles, and the
// accelerometer self-test. Results: 0 on success, -1 or a negative errno on failure.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens and configures the sensor; on failure nothing it opened stays open.
int imu_init();
// Switches accelerometer, gyroscope and buffer off and closes the buffer device, once no reader
// is inside imu_read_attitude; the result of the close (-1 when nothing was open).
int imu_uninit();
// Waits for sample data (returning early, with the last angles, once imu_uninit runs), runs one
// filter step and writes the angles in degrees: first the pitch, second the roll. Blocks: never
// call it from the LVGL thread.
int imu_read_attitude(float *first, float *second);
// Reads the calibration biases and, when they pass, makes the offsets target - bias; the
// offsets go to the outputs either way. 0 passed, -1 failed (also for an unreadable bias).
int imu_self_test(int *x, int *y, int *z);
// Offsets added to every raw accelerometer sample from now on; 0.
int set_accel_st_calibbias(int x, int y, int z);
// The buffer set-up: buffer off, timestamps on, length 32768, buffer on, open the device.
int setup_iio();
// Reads one sample like imu_read_attitude; a shake (y or z above 15 m/s2) runs a shutter
// correction and starts a counter that clears itself above 1000 calls. Returns the counter.
int imu_shake_check();
// The gyroscope's y rate kept by the shake check (first call and every tenth after).
float imu_shake_gyro_y();

// Attributes of the device directory: "%d\n" written, one decimal integer read.
int iio_write_attr(const char *name, int value);
int iio_read_attr(const char *name, int *value);
enum imu_sensor_type { IMU_SENSOR_ACCEL = 0, IMU_SENSOR_GYRO = 1 };
int iio_sensor_enable(int type, int on);
int iio_sensor_set_rate(int type, int rate);
int iio_sensor_set_scale(int type, int scale);
int iio_sensor_get_scale(int type, int *scale);
// The mounting matrix, row-major; -1 for an unknown type.
int iio_sensor_get_matrix(int type, int m[9]);

// The pieces of a reading, for the shake check and for tests.
struct imu_attitude {
    float q0 = 1, q1 = 0, q2 = 0, q3 = 0; // unit quaternion
    float ix = 0, iy = 0, iz = 0;         // integral terms
};
// One filter step: angular rate in rad/s, acceleration in g; the two angles in degrees. A zero
// or non-finite acceleration leaves the state alone and returns false.
bool imu_filter_step(imu_attitude *s, float gx, float gy, float gz, float ax, float ay, float az, float *first,
                     float *second);

// What one batch of records held: the last acceleration (m/s2) and angular rate (rad/s), each
// after offsets, mounting matrix and scale.
struct imu_records {
    bool has_accel = false;
    float accel[3] = {};
    bool has_gyro = false;
    float gyro[3] = {};
    int markers = 0;
};
// Parses the records at the start of buf; the bytes used. A record cut at the end is left
// unused for the next read.
size_t imu_parse_records(const uint8_t *buf, size_t len, imu_records *out);

constexpr size_t IMU_SAMPLE_BUFFER = 2048;
constexpr double IMU_GRAVITY = 9.80665;
