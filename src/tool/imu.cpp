// Inertial sensor through Linux IIO: the attributes of device 1, its buffer device with the
// sample records, the attitude filter and the accelerometer self-test.
#include "tool/imu.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "sensor/jl_uart.h"
#include "tool/m_log.h"
#include "tool/m_number.h"
#include "tool/m_path.h"

namespace {

// Both the sysfs directory and the /dev node are built from this index, so attributes and samples
// come from the same sensor.
constexpr unsigned long kDevice = 1;
constexpr size_t kPathMax = 1024;
constexpr float kPi = 3.14159265358979f;
constexpr float kDegPerRad = 57.2957763671875f;
// The half step of the integration: 0.5 times the single-precision 0.1, in double.
constexpr double kHalfStep = 0.5 * static_cast<double>(0.1f);
// The attitude error is scaled by kKi on entering the integral and by kIntegralGain when the
// integral is applied. A steady error of 1 therefore adds 0.1 * 0.001 = 0.0001 to the rate
// correction with every step; the error itself is added with a gain of 1.
constexpr float kKi = 0.1f;
constexpr float kIntegralGain = 0.001f;
// Index 0 of the accelerometer's full-scale table: what a scale that reads back unusable means.
constexpr int kAccelDefaultFullScale = 2;
// The gyroscope stays off and its scale is never read; this only sizes a record that arrives.
constexpr int kGyroFullScale = 2000;
// Raw counts from zero to full scale. At 2 g, a raw 16384 gives 16384 * 2 / 32768 = 1 g, or about
// 9.81 m/s2.
constexpr int kRawSpan = 32768;
// The longest a reader sleeps before it looks at reading again. It has to stay well below
// kReaderLeaveWait, or imu_uninit gives up waiting for a reader that is merely asleep.
constexpr int kPollSliceMs = 100;
constexpr auto kReaderLeaveWait = std::chrono::seconds(2);

// What the raw axes should show at rest during the self-test: gravity along y, where 16384 counts
// are 1 g at a 2 g full scale.
constexpr int kSelfTestTarget[3] = {0, 16384, 0};
// Allowed size of a bias on top of the size of its target: 2730 counts for x and z, 16384 + 2730 =
// 19114 for y.
constexpr int kSelfTestLimit = 2730;
constexpr const char *kBiasAttr[3] = {"in_accel_x_st_calibbias", "in_accel_y_st_calibbias",
                                      "in_accel_z_st_calibbias"};

// About 1.5 g, so gravity alone on a resting device stays below it on either axis checked.
constexpr float kShakeLimit = 15.0f; // m/s2
constexpr int kShakeCountMax = 1000;
constexpr int kShakeGyroEvery = 10;
constexpr useconds_t kShutterWaitUs = 200 * 1000;

// The first two bytes of a record, low byte first. A sample carries its three axes as 32-bit
// values at bytes 4, 8 and 12; a marker carries one such value at byte 4.
enum record_type : uint16_t { REC_ACCEL = 1, REC_GYRO = 2, REC_EMPTY_MARKER = 17, REC_MARKER = 18 };
constexpr size_t kSampleRecordLen = 24;
constexpr size_t kMarkerRecordLen = 8;

struct sensor_attrs {
    const char *enable;
    const char *rate;
    const char *scale;
    const char *matrix;
};
// Indexed directly by the sensor type, so the rows must keep the order of IMU_SENSOR_ACCEL and
// IMU_SENSOR_GYRO.
constexpr sensor_attrs kSensorAttrs[] = {
    {"in_accel_enable", "in_accel_rate", "in_accel_scale", "info_accel_matrix"},
    {"in_anglvel_enable", "in_anglvel_rate", "in_anglvel_scale", "info_anglvel_matrix"},
};

// Paths and device configuration: written by imu_init before the sampling thread starts.
char sysfs_dir[kPathMax];
char dev_path[kPathMax];
// Row by row, as matrix_apply reads them; identity until the device's own matrices have been read.
int accel_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
int gyro_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
std::atomic<float> accel_factor{static_cast<float>(kAccelDefaultFullScale) / kRawSpan * 9.806650161743164f};
std::atomic<float> gyro_factor{static_cast<float>(kGyroFullScale) / kRawSpan * kPi / 180};

// The calibration and the stored settings write these from other threads.
std::atomic<int> x_st_offset{0};
std::atomic<int> y_st_offset{0};
std::atomic<int> z_st_offset{0};

// The buffer device and, when it is a FIFO, a write end of our own: without a writer a FIFO
// reads as ended and poll would return at once, over and over.
std::atomic<int> buffer_fd{-1};
std::atomic<int> buffer_keep_fd{-1};
// The gate for readers: true only between a successful imu_init and the next imu_uninit.
std::atomic<bool> reading{false};
// Threads now inside imu_read_attitude or imu_shake_check, counted by reader_scope.
std::atomic<int> readers{0};
std::mutex reader_mutex;
std::condition_variable reader_left;

// Samples and attitude: the reader's, guarded for the shake check.
std::mutex sample_lock;
// Starts with the sample_kept bytes of a record the previous read cut short; new data is appended
// behind them.
uint8_t sample_buf[IMU_SAMPLE_BUFFER];
size_t sample_kept = 0;
imu_attitude attitude;
// The angles of the last good filter step in imu_read_attitude, in degrees, handed out again when
// a read brings no acceleration.
float last_first = 0;
float last_second = 0;
unsigned long accel_count = 0;
unsigned long gyro_count = 0;
timespec batch_start{};
timespec init_time{};

std::atomic<int> shake_flag{0};
std::atomic<int> shake_count{0};
// Counts the shake checks that got data, to pick the ones that refresh shake_gyro_y.
std::atomic<unsigned> shake_calls{0};
std::atomic<float> shake_gyro_y{0};

// Put together byte by byte, so a record may start at an odd address and the host's byte order
// does not matter.
int16_t le16(const uint8_t *p)
{
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

// The shifts are done unsigned because the top byte may set bit 31; FF FF FF FF comes out as -1.
int32_t le32(const uint8_t *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// The attribute directory and the buffer device of the sensor; 0, or -1 when a path does not fit.
int format_paths()
{
    int n = snprintf(sysfs_dir, sizeof(sysfs_dir), "%s", m_path("/sys/bus/iio/devices/iio:device" + std::to_string(kDevice)).c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof(sysfs_dir)) {
        M_LOGE("error %d cannot set iio sysfs path", n);
        // An empty directory marks the paths as not set, which is what imu_self_test looks at
        // before it builds them itself.
        sysfs_dir[0] = '\0';
        return -1;
    }
    n = snprintf(dev_path, sizeof(dev_path), "%s", m_path("/dev/iio:device" + std::to_string(kDevice)).c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof(dev_path)) {
        M_LOGE("error %d cannot set iio dev path", n);
        dev_path[0] = '\0';
        return -1;
    }
    return 0;
}

// Joins the attribute to the sensor's directory; out must hold kPathMax bytes. False when the
// result would be cut, so a shortened path is never opened.
bool attr_path(const char *name, char *out)
{
    int n = snprintf(out, kPathMax, "%s/%s", sysfs_dir, name);
    return n >= 0 && static_cast<size_t>(n) < kPathMax;
}

// Reads the first line of an attribute without its line end, cut to size - 1 characters. Gives 0,
// the negative errno when the file does not open, or -1 when the path is too long or nothing can
// be read.
int read_text_attr(const char *name, char *out, size_t size)
{
    char path[kPathMax];
    if (!attr_path(name, path))
        return -1;
    FILE *f = m_path_fopen(m_path(path), "r");
    if (!f) {
        // Saved before logging, which may change errno.
        int err = errno;
        M_LOGE("Failed to open %s", path);
        return -err;
    }
    bool ok = fgets(out, static_cast<int>(size), f) != nullptr;
    fclose(f);
    if (!ok)
        return -1;
    out[strcspn(out, "\r\n")] = '\0';
    return 0;
}

bool valid_type(int type)
{
    if (type == IMU_SENSOR_ACCEL || type == IMU_SENSOR_GYRO)
        return true;
    M_LOGE("invalid sensor type");
    return false;
}

// Multiplies the row-ordered matrix by v and scales the result. out must not be v: each row reads
// all of v after earlier rows have already been written.
void matrix_apply(const int m[9], const float v[3], float factor, float out[3])
{
    for (int r = 0; r < 3; r++)
        out[r] = (m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2]) * factor;
}

// NaN fails both comparisons and passes through unchanged.
float clamp_unit(float v)
{
    return v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
}

// The exchange hands the descriptor to one caller only, so a repeated call finds -1 and closes
// nothing twice.
void close_keep_end()
{
    int keep = buffer_keep_fd.exchange(-1);
    if (keep >= 0)
        close(keep);
}

// Opens the buffer device without blocking; a FIFO also gets a write end of our own.
int open_buffer()
{
    int fd = open(dev_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        // Must follow the read open: a non-blocking write open of a FIFO fails while nobody has it
        // open for reading.
        int keep = open(dev_path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (keep >= 0)
            buffer_keep_fd = keep;
    }
    buffer_fd = fd;
    return 0;
}

// Reads what the buffer device holds and parses it; false when nothing could be read.
bool read_records(imu_records *rec)
{
    // Callers hold sample_lock, since the buffer, the kept bytes and the counters are shared by
    // both readers.
    int fd = buffer_fd.load();
    if (fd < 0)
        return false;
    ssize_t n = read(fd, sample_buf + sample_kept, IMU_SAMPLE_BUFFER - sample_kept);
    if (n < 0) {
        // EAGAIN is no error here: the other reader may have taken the data between poll and this
        // read.
        if (errno != EAGAIN)
            M_LOGE("failed to read iio buffer");
        return false;
    }
    if (n == 0) {
        M_LOGD("no data in buffer");
        return false;
    }
    size_t have = sample_kept + static_cast<size_t>(n);
    // Only whole records are consumed. Of 50 bytes holding two samples and the first 2 bytes of a
    // third, 48 are used; the last 2 move to the front and the next read completes them. What is
    // kept is always shorter than one 24-byte sample.
    size_t used = imu_parse_records(sample_buf, have, rec);
    sample_kept = have - used;
    if (sample_kept)
        memmove(sample_buf, sample_buf + used, sample_kept);
    // Counts reads that brought an acceleration, not the records in them.
    if (rec->has_accel)
        accel_count++;
    if (rec->has_gyro)
        gyro_count++;
    if (clock_gettime(CLOCK_MONOTONIC, &batch_start) != 0)
        batch_start = timespec{};
    return true;
}

// Leaves the reader count when the reader returns, so imu_uninit knows when it may close.
struct reader_scope {
    reader_scope() { readers++; }
    ~reader_scope()
    {
        // The count drops under the mutex so that imu_uninit cannot test it, miss the notification
        // and then sleep on.
        std::lock_guard<std::mutex> lock(reader_mutex);
        readers--;
        reader_left.notify_all();
    }
};

// Waits up to the poll slice for data; true when there is some to read.
bool wait_for_data()
{
    int fd = buffer_fd.load();
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN | POLLPRI, 0};
    // A timeout or a signal gives false, and the caller decides whether to wait again; after a
    // timeout the slice has already been slept.
    int r = poll(&p, 1, kPollSliceMs);
    if (r > 0 && (p.revents & (POLLIN | POLLPRI)))
        return true;
    if (r > 0 || (r < 0 && errno != EINTR))
        usleep(kPollSliceMs * 1000); // an error or hang-up without data must not spin
    return false;
}

} // namespace

// Writes the value as a decimal line. Gives 0, -1 when the path is too long, or a negative errno
// from opening, writing or closing.
int iio_write_attr(const char *name, int value)
{
    char path[kPathMax];
    if (!attr_path(name, path))
        return -1;
    FILE *f = m_path_fopen(m_path(path), "w");
    if (!f) {
        int err = errno;
        M_LOGE("Failed to open %s", path);
        return -err;
    }
    M_LOGD("sysfs: %d -> %s", value, path);
    int wrote = fprintf(f, "%d\n", value);
    // Taken before fclose, which could replace the reason of a failed fprintf.
    int err = errno;
    // stdio buffers the text, so the driver usually sees it, and refuses it, only at fclose. Its
    // result therefore counts as part of the write, while the error of an earlier failed fprintf
    // is kept.
    if (fclose(f) != 0 && wrote >= 0) {
        err = errno;
        wrote = -1;
    }
    if (wrote < 0) {
        M_LOGE("Failed to write to %s", path);
        return err ? -err : -EIO;
    }
    return 0;
}

// Reads an attribute that must be one whole number in int range. On failure *value keeps what it
// had.
int iio_read_attr(const char *name, int *value)
{
    char text[32];
    int ret = read_text_attr(name, text, sizeof(text));
    if (ret < 0)
        return ret;
    int v = 0;
    if (!m_whole_in(text, INT_MIN, INT_MAX, &v)) {
        M_LOGE("Failed to read %s: %s", name, text);
        return -1;
    }
    *value = v;
    M_LOGD("sysfs: %d <- %s", v, name);
    return 0;
}

// An invalid type is logged and gives 0 without touching the device, here as in the rate and scale
// calls; iio_sensor_get_matrix gives -1 instead.
int iio_sensor_enable(int type, int on)
{
    return valid_type(type) ? iio_write_attr(kSensorAttrs[type].enable, on) : 0;
}

int iio_sensor_set_rate(int type, int rate)
{
    return valid_type(type) ? iio_write_attr(kSensorAttrs[type].rate, rate) : 0;
}

int iio_sensor_set_scale(int type, int scale)
{
    return valid_type(type) ? iio_write_attr(kSensorAttrs[type].scale, scale) : 0;
}

// With an invalid type the result is 0 and *scale is not written, so callers should set it
// beforehand, as imu_init_steps does.
int iio_sensor_get_scale(int type, int *scale)
{
    return valid_type(type) ? iio_read_attr(kSensorAttrs[type].scale, scale) : 0;
}

// Fills m only after all nine numbers have been read, so a malformed attribute leaves the previous
// matrix whole.
int iio_sensor_get_matrix(int type, int m[9])
{
    if (!valid_type(type))
        return -1;
    char text[256];
    int ret = read_text_attr(kSensorAttrs[type].matrix, text, sizeof(text));
    if (ret < 0)
        return ret;
    // Nine whole numbers joined by commas.
    int v[9];
    const char *p = text;
    for (int i = 0; i < 9; i++) {
        size_t len = strcspn(p, ",");
        // Each of the first eight numbers must be followed by a comma. This also keeps p inside
        // the text: with only eight numbers, the eighth ends at the terminator and the call fails
        // before stepping past it.
        if (!m_whole_in(std::string_view(p, len), INT_MIN, INT_MAX, &v[i]) || (i < 8 && p[len] != ','))
            return -1;
        p += len + (i < 8);
    }
    // Anything behind the ninth number, such as a comma and a tenth, refuses the whole attribute.
    if (*p)
        return -1;
    memcpy(m, v, sizeof(v));
    M_LOGI("%d,%d,%d,%d,%d,%d,%d,%d,%d", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    return 0;
}

// The order matters: IIO refuses changes to the scan elements and the buffer length while the
// buffer runs, so it is switched off first and on last. The device is opened once the buffer is
// enabled. Gives 0 or the first negative result.
int setup_iio()
{
    int ret;
    if ((ret = iio_write_attr("buffer/enable", 0)) < 0 || (ret = iio_write_attr("scan_elements/in_timestamp_en", 1)) < 0 ||
        (ret = iio_write_attr("buffer/length", 32768)) < 0 || (ret = iio_write_attr("buffer/enable", 1)) < 0)
        return ret;
    M_LOGI("%s: open %s", __func__, dev_path);
    ret = open_buffer();
    if (ret < 0)
        M_LOGE("failed to open %s", dev_path);
    return ret;
}

namespace {

// The steps of imu_init after the paths; the caller closes what a failure leaves open.
int imu_init_steps()
{
    int ret;
    M_LOGI(">Start");
    char chip[128];
    // Reading the name first shows that the device is there before any setting is changed.
    if ((ret = read_text_attr("name", chip, sizeof(chip))) < 0) {
        M_LOGE("Failed to read chip name");
        return ret;
    }
    M_LOGI("chip : %s", chip);

    M_LOGI(">Get accel orientation");
    if ((ret = iio_sensor_get_matrix(IMU_SENSOR_ACCEL, accel_matrix)) < 0) {
        M_LOGE("failed to get accel orientation");
        return ret;
    }
    M_LOGI(">Get gyro orientation");
    if ((ret = iio_sensor_get_matrix(IMU_SENSOR_GYRO, gyro_matrix)) < 0) {
        M_LOGE("failed to get gyro orientation");
        return ret;
    }

    M_LOGI(">Set up IIO");
    if ((ret = setup_iio()) < 0) {
        M_LOGE("failed to set up iio");
        return ret;
    }

    M_LOGI(">Disable accel");
    if ((ret = iio_sensor_enable(IMU_SENSOR_ACCEL, 0)) < 0) {
        M_LOGE("failed to enable accel");
        return ret;
    }
    M_LOGI(">Disable gyro");
    if ((ret = iio_sensor_enable(IMU_SENSOR_GYRO, 0)) < 0) {
        M_LOGE("failed to enable gyro");
        return ret;
    }

    M_LOGI(">Set batch timeout");
    if ((ret = iio_write_attr("misc_batchmode_timeout", 0)) < 0)
        return ret;

    M_LOGI(">Disable FIFO High resolution mode");
    iio_write_attr("in_high_res_mode", 0); // not every chip has it

    M_LOGI(">Set accel FSR");
    // The write takes an index into the full-scale table, while the value read back below is used
    // as the range in g.
    if ((ret = iio_sensor_set_scale(IMU_SENSOR_ACCEL, 0)) < 0)
        return ret;
    M_LOGI(">Get accel FSR");
    int full_scale = 0;
    if ((ret = iio_sensor_get_scale(IMU_SENSOR_ACCEL, &full_scale)) < 0)
        return ret;
    if (full_scale <= 0) {
        // A zero scale would turn every sample into no acceleration at all.
        M_LOGE("accel full scale reads %d: taking %d g", full_scale, kAccelDefaultFullScale);
        full_scale = kAccelDefaultFullScale;
    }

    M_LOGI(">Set accel rate");
    if ((ret = iio_sensor_set_rate(IMU_SENSOR_ACCEL, 100)) < 0)
        return ret;
    M_LOGI(">Enable accel");
    // Enabled only after scale and rate are set, so samples arrive with the settings that the
    // conversion factor assumes. The gyroscope stays disabled.
    if ((ret = iio_sensor_enable(IMU_SENSOR_ACCEL, 1)) < 0) {
        M_LOGE("failed to enable accel");
        return ret;
    }

    if (clock_gettime(CLOCK_MONOTONIC, &init_time) != 0)
        init_time = timespec{};
    {
        std::lock_guard<std::mutex> lock(sample_lock);
        accel_count = 0;
        gyro_count = 0;
        batch_start = init_time;
    }
    // From raw counts to m/s2: a range of 4 g gives 4 / 32768 * 9.80665, about 0.0012 per count.
    // Set before imu_init lets readers in.
    accel_factor = static_cast<float>(full_scale) / kRawSpan * 9.806650161743164f;
    gyro_factor = static_cast<float>(kGyroFullScale) / kRawSpan * kPi / 180;
    return 0;
}

} // namespace

// Gives 0, or a negative value with the buffer device closed again and reading still false, so a
// failed call can simply be repeated.
int imu_init()
{
    // A second init while on would leak the open buffer device: close it first.
    if (buffer_fd.load() >= 0)
        imu_uninit();
    int ret = format_paths();
    if (ret < 0)
        return ret;
    ret = imu_init_steps();
    if (ret < 0) {
        int fd = buffer_fd.exchange(-1);
        if (fd >= 0)
            close(fd);
        close_keep_end();
        return ret;
    }
    // Comes last: from here on readers use the paths, matrices and factors set above.
    reading = true;
    M_LOGI("imu_init success");
    return 0;
}

// Stops the readers, then the sensors and the buffer, then closes the device. Attribute failures
// are only logged so that the shutdown runs to its end; the result is that of close, or -1 when
// nothing was open.
int imu_uninit()
{
    // Must come before the wait: a reader in imu_read_attitude loops until it sees this, and new
    // ones turn back at once.
    reading = false;
    {
        // The reader leaves within one poll slice; only then may its descriptor close.
        std::unique_lock<std::mutex> lock(reader_mutex);
        if (!reader_left.wait_for(lock, kReaderLeaveWait, [] { return readers.load() == 0; }))
            M_LOGE("sensor reader still inside after %lld s", static_cast<long long>(kReaderLeaveWait.count()));
    }
    // Taking the descriptor out makes a second call stop here instead of closing the same number
    // again.
    int fd = buffer_fd.exchange(-1);
    if (fd < 0)
        return -1;
    M_LOGI("Disable accel");
    if (iio_sensor_enable(IMU_SENSOR_ACCEL, 0) < 0)
        M_LOGE("failed to enable accel");
    M_LOGI("Disable gyro");
    if (iio_sensor_enable(IMU_SENSOR_GYRO, 0) < 0)
        M_LOGE("failed to enable gyro");
    M_LOGI("Disable buffer");
    if (iio_write_attr("buffer/enable", 0) < 0)
        M_LOGE("failed to disable buffer");
    int ret = close(fd);
    close_keep_end();
    M_LOGI("imu_uninit success");
    return ret;
}

bool imu_filter_step(imu_attitude *s, float gx, float gy, float gz, float ax, float ay, float az, float *first,
                     float *second)
{
    double n = sqrt(ax * ax + ay * ay + az * az);
    // Written as a negation so that NaN is refused along with zero; without a length there is no
    // direction to normalize.
    if (!(n > 0) || !std::isfinite(n))
        return false;
    ax = static_cast<float>(ax / n);
    ay = static_cast<float>(ay / n);
    az = static_cast<float>(az / n);

    float &q0 = s->q0, &q1 = s->q1, &q2 = s->q2, &q3 = s->q3;
    // The direction of gravity that the present attitude predicts, in sensor axes; (0, 0, 1) for q
    // = (1, 0, 0, 0).
    float vx = 2 * (q1 * q3 - q0 * q2);
    float vy = 2 * (q0 * q1 + q2 * q3);
    float vz = q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3;

    // The cross product of measured and predicted direction: its axis is the one to turn about,
    // and it is zero when the two agree.
    float ex = ay * vz - az * vy;
    float ey = az * vx - ax * vz;
    float ez = ax * vy - ay * vx;

    s->ix += kKi * ex;
    s->iy += kKi * ey;
    s->iz += kKi * ez;
    gx += ex + kIntegralGain * s->ix;
    gy += ey + kIntegralGain * s->iy;
    gz += ez + kIntegralGain * s->iz;

    q0 = static_cast<float>(q0 + (-q1 * gx - q2 * gy - q3 * gz) * kHalfStep);
    q1 = static_cast<float>(q1 + (q0 * gx + q2 * gz - q3 * gy) * kHalfStep);
    q2 = static_cast<float>(q2 + (q0 * gy - q1 * gz + q3 * gx) * kHalfStep);
    q3 = static_cast<float>(q3 + (q0 * gz + q1 * gy - q2 * gx) * kHalfStep);

    // Integration changes the length of the quaternion, and the angle formulas need length 1. If
    // the length is unusable, the whole state starts over, integral included, so that one bad
    // value does not spoil all later steps.
    double norm = sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
    if (!(norm > 0) || !std::isfinite(norm)) {
        *s = imu_attitude{};
        return false;
    }
    q0 = static_cast<float>(q0 / norm);
    q1 = static_cast<float>(q1 / norm);
    q2 = static_cast<float>(q2 / norm);
    q3 = static_cast<float>(q3 / norm);

    // Rounding can take these a hair past 1; asin would then give NaN for the rest of the run.
    *first = static_cast<float>(asin(clamp_unit(2 * (q0 * q1 + q2 * q3))) * kDegPerRad);
    *second = static_cast<float>(asin(clamp_unit(2 * (q0 * q2 - q1 * q3))) * kDegPerRad);
    return true;
}

// Decodes the whole records in buf and gives the number of bytes consumed; the caller keeps the
// rest for the next call. A later sample of the same kind overwrites an earlier one, so out holds
// the newest. Its flags are only set here, never cleared, so the caller passes a fresh one.
size_t imu_parse_records(const uint8_t *buf, size_t len, imu_records *out)
{
    size_t at = 0;
    while (at + 2 <= len) {
        uint16_t type = static_cast<uint16_t>(le16(buf + at));
        if (type == REC_ACCEL || type == REC_GYRO) {
            // The record continues in the next read: stop before it, so that it is parsed again
            // once complete.
            if (len - at < kSampleRecordLen)
                break;
            float raw[3] = {static_cast<float>(le32(buf + at + 4)), static_cast<float>(le32(buf + at + 8)),
                            static_cast<float>(le32(buf + at + 12))};
            if (type == REC_ACCEL) {
                // Offsets are in raw units and come before the mounting matrix.
                int32_t r[3] = {le32(buf + at + 4), le32(buf + at + 8), le32(buf + at + 12)};
                // Added in 64 bits, because a raw value near the 32-bit limit plus an offset could
                // overflow an int.
                raw[0] = static_cast<float>(static_cast<int64_t>(r[0]) + x_st_offset.load());
                raw[1] = static_cast<float>(static_cast<int64_t>(r[1]) + y_st_offset.load());
                raw[2] = static_cast<float>(static_cast<int64_t>(r[2]) + z_st_offset.load());
                matrix_apply(accel_matrix, raw, accel_factor.load(), out->accel);
                out->has_accel = true;
            } else {
                matrix_apply(gyro_matrix, raw, gyro_factor.load(), out->gyro);
                out->has_gyro = true;
            }
            at += kSampleRecordLen;
        } else if (type == REC_EMPTY_MARKER || type == REC_MARKER) {
            if (len - at < kMarkerRecordLen)
                break;
            int32_t what = le32(buf + at + 4);
            if (type == REC_MARKER)
                M_LOGI("HAL:MARKER DETECTED what:%d", what);
            else
                M_LOGI("HAL:EMPTY MARKER DETECTED what:%d", what);
            out->markers++;
            at += kMarkerRecordLen;
        } else {
            // An unknown type moves on by a single byte to find the next record. With FF 01 00,
            // the type at byte 0 reads 0x01FF and is skipped; at byte 1 it reads 1, an
            // acceleration.
            at += 1;
        }
    }
    return at;
}

// Waits until data arrives or imu_uninit ends the reading, then gives the newest angles, or the
// previous ones when the data brought no usable acceleration. The result is 0 in either case.
int imu_read_attitude(float *first, float *second)
{
    // Counted before reading is tested: either imu_uninit sees this reader and waits for it, or
    // the reader sees reading false and leaves.
    reader_scope scope;
    for (;;) {
        if (!reading.load()) {
            std::lock_guard<std::mutex> lock(sample_lock);
            *first = last_first;
            *second = last_second;
            return 0;
        }
        if (wait_for_data())
            break;
    }
    // Taken only after the wait, so a reader waiting for data does not hold up the other one.
    std::lock_guard<std::mutex> lock(sample_lock);
    imu_records rec;
    float f = last_first, s = last_second;
    if (read_records(&rec) && rec.has_accel) {
        float g[3] = {rec.has_gyro ? rec.gyro[0] : 0.0f, rec.has_gyro ? rec.gyro[1] : 0.0f,
                      rec.has_gyro ? rec.gyro[2] : 0.0f};
        float a[3] = {static_cast<float>(rec.accel[0] / IMU_GRAVITY), static_cast<float>(rec.accel[1] / IMU_GRAVITY),
                      static_cast<float>(rec.accel[2] / IMU_GRAVITY)};
        if (imu_filter_step(&attitude, g[0], g[1], g[2], a[0], a[1], a[2], &f, &s)) {
            last_first = f;
            last_second = s;
        }
    }
    // Without an acceleration there is no direction to correct towards: the last angles stand.
    *first = last_first;
    *second = last_second;
    return 0;
}

// The parser loads the offsets for each acceleration record, so new ones apply from the next
// sample parsed, without a new imu_init.
int set_accel_st_calibbias(int x, int y, int z)
{
    x_st_offset = x;
    y_st_offset = y;
    z_st_offset = z;
    M_LOGI("set_accel_st_calibbias :x_st_offset:%d,y_st_offset:%d,z_st_offset:%d", x, y, z);
    return 0;
}

// Judges the three calibration biases and, when all are within limits, turns them into the offsets
// the parser adds. A failure leaves the offsets as they were. Either way x, y and z receive the
// offsets now in force, unless the paths cannot be built.
int imu_self_test(int *x, int *y, int *z)
{
    M_LOGI("++++++++++++++++imu_self_test++++++++++++++");
    // Lets the test run before imu_init has set the paths.
    if (!sysfs_dir[0] && format_paths() < 0)
        return -1;
    int unused = 0;
    // Neither the value nor a failure of this read counts; the verdict rests on the biases alone.
    iio_read_attr("misc_self_test", &unused);
    int bias[3] = {};
    bool pass = true;
    for (int i = 0; i < 3; i++) {
        // A bias that cannot be read cannot be trusted to pass.
        if (iio_read_attr(kBiasAttr[i], &bias[i]) < 0)
            pass = false;
        else if (std::abs(static_cast<long>(bias[i])) > kSelfTestLimit + std::abs(kSelfTestTarget[i]))
            pass = false;
    }
    if (pass) {
        // The offset moves the bias onto its target: a y bias of 16000 gives 16384 - 16000 = 384,
        // an x bias of 50 gives -50.
        x_st_offset = kSelfTestTarget[0] - bias[0];
        y_st_offset = kSelfTestTarget[1] - bias[1];
        z_st_offset = kSelfTestTarget[2] - bias[2];
        M_LOGI("++++++++++++++++imu_self_test success++++++++++++++");
    } else {
        M_LOGE("------------imu_self_test fail------------");
    }
    *x = x_st_offset;
    *y = y_st_offset;
    *z = z_st_offset;
    M_LOGI("accel_x_st_offset:%d,accel_y_st_offset:%d,accel_z_st_offset:%d", *x, *y, *z);
    return pass ? 0 : -1;
}

// Waits at most one poll slice, looks for a strong jolt, and feeds the same sample to the attitude
// filter. Returns 0 while no shake is being counted, otherwise the calls with data since the last
// shake, that one included.
int imu_shake_check()
{
    reader_scope scope;
    if (!reading.load() || !wait_for_data())
        return shake_count;
    imu_records rec;
    bool shaken = false;
    {
        std::lock_guard<std::mutex> lock(sample_lock);
        if (!read_records(&rec))
            return shake_count;
        // Refreshed on the first call with data and on every tenth after it; 0 when that read held
        // no gyroscope sample.
        if (shake_calls++ % kShakeGyroEvery == 0)
            shake_gyro_y = rec.has_gyro ? rec.gyro[1] : 0.0f;
        shaken = rec.has_accel && (std::fabs(rec.accel[1]) > kShakeLimit || std::fabs(rec.accel[2]) > kShakeLimit);
    }
    // Runs outside sample_lock: the two waits take 400 ms together, during which imu_read_attitude
    // can go on.
    if (shaken) {
        shake_flag = 1;
        shake_count = 0;
        jl_set_shutter_state(0);
        usleep(kShutterWaitUs);
        jl_shutter_ctl(0);
        usleep(kShutterWaitUs);
    }
    if (shake_flag) {
        // The call that finds the shake returns 1. The count climbs to 1000, and the next call
        // with data ends the period and returns 0; a new shake restarts it.
        if (++shake_count > kShakeCountMax) {
            shake_flag = 0;
            shake_count = 0;
        }
    }
    // Records read here are gone for imu_read_attitude, so the filter must take its step here to
    // keep the shared attitude current. The angles themselves are dropped.
    if (rec.has_accel) {
        std::lock_guard<std::mutex> lock(sample_lock);
        float f, s;
        imu_filter_step(&attitude, rec.has_gyro ? rec.gyro[0] : 0.0f, rec.has_gyro ? rec.gyro[1] : 0.0f,
                        rec.has_gyro ? rec.gyro[2] : 0.0f, static_cast<float>(rec.accel[0] / IMU_GRAVITY),
                        static_cast<float>(rec.accel[1] / IMU_GRAVITY), static_cast<float>(rec.accel[2] / IMU_GRAVITY),
                        &f, &s);
    }
    return shake_count;
}

// In rad/s, as of the last refresh in imu_shake_check, so it may be several samples old.
float imu_shake_gyro_y()
{
    return shake_gyro_y;
}
