// The aiming sensors' device files: the laser range finder's enable line (GPIO 0, an output at
// 0) and the inertial sensor as IIO device 1, its attributes plain files (identity mounting
// matrices, self-test biases that pass with zero offsets) and its buffer device a FIFO that
// imu_sim writes.
#include "mkroot.h"

namespace {

struct SensorFile {
    const char *path;
    const char *content;
};

constexpr const char *kIio = "/sys/bus/iio/devices/iio:device1/";

constexpr SensorFile kLaserFiles[] = {
    {"/sys/class/gpio/gpio0/direction", "out\n"},
    {"/sys/class/gpio/gpio0/value", "0\n"},
};

constexpr SensorFile kIioFiles[] = {
    {"name", "imu6x\n"},
    {"info_accel_matrix", "1,0,0,0,1,0,0,0,1\n"},
    {"info_anglvel_matrix", "1,0,0,0,1,0,0,0,1\n"},
    {"buffer/enable", "0\n"},
    {"buffer/length", "0\n"},
    {"scan_elements/in_timestamp_en", "0\n"},
    {"in_accel_enable", "0\n"},
    {"in_anglvel_enable", "0\n"},
    {"in_accel_rate", "50\n"},
    {"in_anglvel_rate", "50\n"},
    {"in_accel_scale", "2\n"},
    {"in_anglvel_scale", "2000\n"},
    {"misc_batchmode_timeout", "0\n"},
    {"in_high_res_mode", "0\n"},
    {"misc_self_test", "1\n"},
    {"in_accel_x_st_calibbias", "0\n"},
    {"in_accel_y_st_calibbias", "16384\n"},
    {"in_accel_z_st_calibbias", "0\n"},
};

void mkroot_sensors(const MkrootCtx &ctx)
{
    for (const auto &f : kLaserFiles)
        mk_file(ctx, f.path, f.content);
    for (const auto &f : kIioFiles)
        mk_file(ctx, std::string(kIio) + f.path, f.content);
    mk_fifo(ctx, "/dev/iio:device1");
}

} // namespace

MKROOT_STEP(11, mkroot_sensors);
