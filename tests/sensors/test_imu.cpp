// The inertial sensor: the attitude filter, the record parser, the set-up and shut-down of the
// IIO device, reading through its buffer FIFO, and the self-test bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstring>

#include "sensor_fixture.h"
#include "tool/imu.h"
#include "ui/main_view.h"
#include "ui/main_view_sensors.h"

using namespace std::chrono_literals;

namespace {

constexpr float kFactor2g = 2.0f / 32768 * 9.806650161743164f;
const std::string kIio = "/sys/bus/iio/devices/iio:device1/";

bytes accel_record(int32_t x, int32_t y, int32_t z, uint16_t type = 1)
{
    bytes r(24, 0);
    r[0] = static_cast<uint8_t>(type);
    r[1] = static_cast<uint8_t>(type >> 8);
    int32_t v[3] = {x, y, z};
    for (int i = 0; i < 3; i++)
        for (int b = 0; b < 4; b++)
            r[4 + 4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(v[i]) >> (8 * b));
    r[16] = 0x40; // a timestamp
    return r;
}

bytes marker_record(uint16_t type, int32_t what)
{
    bytes r(8, 0);
    r[0] = static_cast<uint8_t>(type);
    for (int b = 0; b < 4; b++)
        r[4 + b] = static_cast<uint8_t>(static_cast<uint32_t>(what) >> (8 * b));
    return r;
}

// Raw accelerometer values of a device held at a pitch and a roll (2 g full scale).
void attitude_raw(double pitch, double roll, int32_t out[3])
{
    double y = sin(pitch * M_PI / 180), x = -sin(roll * M_PI / 180);
    double z = sqrt(std::max(0.0, 1 - x * x - y * y));
    out[0] = static_cast<int32_t>(lround(x * 16384));
    out[1] = static_cast<int32_t>(lround(y * 16384));
    out[2] = static_cast<int32_t>(lround(z * 16384));
}

size_t count_lines_with(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (const auto &line : test_lines(text))
        n += line.find(what) != std::string::npos ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------- filter

TEST(ImuFilter, LevelFromTheStartGivesZeroAndKeepsTheQuaternion)
{
    imu_attitude s;
    float first = 9, second = 9;
    for (int i = 0; i < 50; i++)
        ASSERT_TRUE(imu_filter_step(&s, 0, 0, 0, 0, 0, 1, &first, &second));
    EXPECT_EQ(first, 0.0f);
    EXPECT_EQ(second, 0.0f);
    EXPECT_EQ(s.q0, 1.0f);
    EXPECT_EQ(s.q1, 0.0f);
    EXPECT_EQ(s.q2, 0.0f);
    EXPECT_EQ(s.q3, 0.0f);
}

TEST(ImuFilter, ConvergesOnTheAttitudeOfAConstantAcceleration)
{
    struct row {
        double pitch, roll;
    };
    const row rows[] = {{2.35, 0}, {-0.4, 0}, {0, 0}, {30, -10}, {-45, 20}, {0, 60}, {90, 0}, {-90, 0}, {0, -90}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "pitch " << r.pitch << " roll " << r.roll);
        float ax = static_cast<float>(-sin(r.roll * M_PI / 180)), ay = static_cast<float>(sin(r.pitch * M_PI / 180));
        float az = sqrtf(std::max(0.0f, 1 - ax * ax - ay * ay));
        imu_attitude s;
        float first = 0, second = 0;
        for (int i = 0; i < 3000; i++)
            ASSERT_TRUE(imu_filter_step(&s, 0, 0, 0, ax, ay, az, &first, &second));
        ASSERT_TRUE(std::isfinite(first) && std::isfinite(second));
        EXPECT_NEAR(first, asin(ay) * 180 / M_PI, 0.1); // single precision near 90 degrees
        EXPECT_NEAR(second, -asin(ax) * 180 / M_PI, 0.1);
        // Once there, the attitude stays: gravity and estimate agree.
        imu_attitude held = s;
        float f2, s2;
        imu_filter_step(&s, 0, 0, 0, ax, ay, az, &f2, &s2);
        EXPECT_NEAR(s.q0, held.q0, 1e-4);
        EXPECT_NEAR(s.q1, held.q1, 1e-4);
        EXPECT_NEAR(s.q2, held.q2, 1e-4);
    }
}

TEST(ImuFilter, AtNinetyDegreesTheAnglesStayFinite)
{
    // A unit quaternion at pitch 90, its single-precision product at the edge of asin.
    imu_attitude s;
    s.q0 = 0.707106292f;
    s.q1 = 0.707107365f;
    float first = 0, second = 0;
    ASSERT_TRUE(imu_filter_step(&s, 0, 0, 0, 0, 1, 0, &first, &second));
    EXPECT_TRUE(std::isfinite(first));
    EXPECT_NEAR(first, 90, 0.1);
    EXPECT_TRUE(std::isfinite(second));
}

TEST(ImuFilter, NoAccelerationLeavesTheStateAlone)
{
    struct row {
        float ax, ay, az;
    };
    const row rows[] = {{0, 0, 0}, {NAN, 0, 1}, {INFINITY, 0, 0}};
    for (const auto &r : rows) {
        imu_attitude s;
        float first = 0, second = 0;
        for (int i = 0; i < 100; i++)
            imu_filter_step(&s, 0, 0, 0, 0, 0.5f, 0.8f, &first, &second);
        imu_attitude before = s;
        float f = 123, g = 456;
        EXPECT_FALSE(imu_filter_step(&s, 0, 0, 0, r.ax, r.ay, r.az, &f, &g));
        EXPECT_EQ(memcmp(&s, &before, sizeof(s)), 0);
        EXPECT_EQ(f, 123);
        EXPECT_EQ(g, 456);
    }
}

// ---------------------------------------------------------------- records

TEST(ImuRecords, ParsedByTheirTypeWithCutRecordsLeftForTheNextRead)
{
    set_accel_st_calibbias(0, 0, 0);
    struct row {
        const char *what;
        bytes data;
        size_t used;
        bool accel;
        int32_t raw[3];
        bool gyro;
        int markers;
    };
    bytes two = accel_record(1, 2, 3);
    bytes second = accel_record(100, -200, 16384);
    two.insert(two.end(), second.begin(), second.end());
    bytes cut = accel_record(5, 6, 7);
    cut.resize(10);
    bytes with_markers = marker_record(18, 7);
    bytes empty_marker = marker_record(17, 3);
    with_markers.insert(with_markers.end(), empty_marker.begin(), empty_marker.end());
    bytes last = accel_record(0, 0, 16384);
    with_markers.insert(with_markers.end(), last.begin(), last.end());
    bytes junk = {0x33, 0x44, 0x55};
    bytes after = accel_record(9, 9, 9);
    junk.insert(junk.end(), after.begin(), after.end());
    bytes gyro = accel_record(10, 20, 30, 2);
    bytes accel_then_cut = accel_record(1, 1, 1);
    accel_then_cut.insert(accel_then_cut.end(), cut.begin(), cut.end());
    const row rows[] = {
        {"one accelerometer record", accel_record(16384, 0, 0), 24, true, {16384, 0, 0}, false, 0},
        {"the last of two counts", two, 48, true, {100, -200, 16384}, false, 0},
        {"a cut record stays", cut, 0, false, {}, false, 0},
        {"a whole record, then a cut one", accel_then_cut, 24, true, {1, 1, 1}, false, 0},
        {"markers are skipped", with_markers, 40, true, {0, 0, 16384}, false, 2},
        {"unknown bytes one at a time", junk, 27, true, {9, 9, 9}, false, 0},
        {"gyroscope", gyro, 24, false, {}, true, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        imu_records rec;
        EXPECT_EQ(imu_parse_records(r.data.data(), r.data.size(), &rec), r.used);
        EXPECT_EQ(rec.has_accel, r.accel);
        EXPECT_EQ(rec.has_gyro, r.gyro);
        EXPECT_EQ(rec.markers, r.markers);
        if (r.accel) {
            for (int i = 0; i < 3; i++)
                EXPECT_FLOAT_EQ(rec.accel[i], r.raw[i] * kFactor2g);
        }
    }
}

TEST(ImuRecords, OffsetsAreAddedToEveryRawSample)
{
    set_accel_st_calibbias(10, -20, 30);
    bytes r = accel_record(100, 200, 300);
    imu_records rec;
    ASSERT_EQ(imu_parse_records(r.data(), r.size(), &rec), 24u);
    EXPECT_FLOAT_EQ(rec.accel[0], 110 * kFactor2g);
    EXPECT_FLOAT_EQ(rec.accel[1], 180 * kFactor2g);
    EXPECT_FLOAT_EQ(rec.accel[2], 330 * kFactor2g);
    set_accel_st_calibbias(0, 0, 0);
}

// ---------------------------------------------------------------- the device

// The log file is opened once, at the first line. The cases before the device's log too: the root
// is made before any case runs, so that the log opens inside it and the device's lines reach it.
class RootBeforeTheFirstCase : public ::testing::Environment {
public:
    void SetUp() override { sensor_root(); }
};
[[maybe_unused]] const auto *const root_first = ::testing::AddGlobalTestEnvironment(new RootBeforeTheFirstCase);

class ImuDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::pair<const char *, const char *> files[] = {
            {"name", "imu6x\n"},
            {"info_accel_matrix", "1,0,0,0,1,0,0,0,1\n"},
            {"info_anglvel_matrix", "1,0,0,0,1,0,0,0,1\n"},
            {"buffer/enable", "0\n"},
            {"buffer/length", "0\n"},
            {"scan_elements/in_timestamp_en", "0\n"},
            {"in_accel_enable", "0\n"},
            {"in_anglvel_enable", "0\n"},
            {"in_accel_rate", "50\n"},
            {"in_accel_scale", "2\n"},
            {"misc_batchmode_timeout", "0\n"},
            {"misc_self_test", "1\n"},
            {"in_accel_x_st_calibbias", "0\n"},
            {"in_accel_y_st_calibbias", "16384\n"},
            {"in_accel_z_st_calibbias", "0\n"},
        };
        for (const auto &f : files)
            test_write_file(sensor_root() + kIio + f.first, f.second);
        std::filesystem::create_directories(sensor_root() + "/dev");
        std::string fifo = sensor_root() + "/dev/iio:device1";
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        set_accel_st_calibbias(0, 0, 0);
    }
    void TearDown() override
    {
        imu_uninit();
        if (writer_ >= 0)
            close(writer_);
    }
    std::string attr(const std::string &name) const
    {
        std::string v = test_read_file(sensor_root() + kIio + name);
        while (!v.empty() && v.back() == '\n')
            v.pop_back();
        return v;
    }
    void write_fifo(const bytes &b)
    {
        if (writer_ < 0)
            writer_ = open((sensor_root() + "/dev/iio:device1").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer_, 0);
        ASSERT_EQ(write(writer_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    static int open_fds()
    {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
            n += e.exists() ? 1 : 0;
        return n;
    }

    int writer_ = -1;
};

TEST_F(ImuDevice, InitConfiguresTheAccelerometerAndUninitSwitchesAllOff)
{
    ASSERT_EQ(imu_init(), 0);
    const std::pair<const char *, const char *> on[] = {
        {"buffer/enable", "1"}, {"buffer/length", "32768"}, {"scan_elements/in_timestamp_en", "1"},
        {"in_accel_enable", "1"}, {"in_anglvel_enable", "0"}, {"in_accel_rate", "100"},
        {"misc_batchmode_timeout", "0"}, {"in_accel_scale", "0"},
    };
    for (const auto &a : on)
        EXPECT_EQ(attr(a.first), a.second) << a.first;
    EXPECT_EQ(imu_uninit(), 0);
    for (const char *name : {"buffer/enable", "in_accel_enable", "in_anglvel_enable"})
        EXPECT_EQ(attr(name), "0") << name;
    EXPECT_EQ(imu_uninit(), -1); // nothing left to close
}

TEST_F(ImuDevice, AFailedInitClosesWhatItOpened)
{
    struct row {
        const char *missing;
        bool as_dir; // a directory in its place cannot be opened for writing
    };
    const row rows[] = {
        {"name", false},
        {"info_accel_matrix", false},
        {"misc_batchmode_timeout", true}, // a step after the buffer device is open
    };
    int before = open_fds();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.missing);
        std::string path = sensor_root() + kIio + r.missing;
        std::string keep = test_read_file(path);
        std::filesystem::remove(path);
        if (r.as_dir)
            std::filesystem::create_directories(path);
        EXPECT_LT(imu_init(), 0);
        EXPECT_EQ(open_fds(), before);
        std::filesystem::remove_all(path);
        test_write_file(path, keep);
    }
    EXPECT_EQ(imu_init(), 0);
}

TEST_F(ImuDevice, RecordsThroughTheFifoTurnIntoAngles)
{
    ASSERT_EQ(imu_init(), 0);
    int32_t raw[3];
    attitude_raw(20, -5, raw);
    bytes rec = accel_record(raw[0], raw[1], raw[2]);
    float first = 0, second = 0;
    for (int i = 0; i < 400; i++) {
        write_fifo(rec);
        ASSERT_EQ(imu_read_attitude(&first, &second), 0);
    }
    EXPECT_NEAR(first, 20, 0.3);
    EXPECT_NEAR(second, -5, 0.3);

    // Half a record gives no acceleration: the angles stand; the rest completes it.
    attitude_raw(-10, 0, raw);
    rec = accel_record(raw[0], raw[1], raw[2]);
    write_fifo(bytes(rec.begin(), rec.begin() + 10));
    float f = 0, s = 0;
    ASSERT_EQ(imu_read_attitude(&f, &s), 0);
    EXPECT_EQ(f, first);
    EXPECT_EQ(s, second);
    write_fifo(bytes(rec.begin() + 10, rec.end()));
    ASSERT_EQ(imu_read_attitude(&f, &s), 0);
    EXPECT_LT(f, first);
}

TEST_F(ImuDevice, AZeroFullScaleReadBackStillGivesAcceleration)
{
    // The host's attribute files read back the 0 written: index 0 means 2 g.
    ASSERT_EQ(imu_init(), 0);
    EXPECT_EQ(attr("in_accel_scale"), "0");
    int32_t raw[3];
    attitude_raw(45, 0, raw);
    float first = 0, second = 0;
    for (int i = 0; i < 200; i++) {
        write_fifo(accel_record(raw[0], raw[1], raw[2]));
        imu_read_attitude(&first, &second);
    }
    EXPECT_GT(first, 40);
}

TEST_F(ImuDevice, AWaitingReaderLeavesWhenTheSensorGoesOffAndDoesNotSpin)
{
    ASSERT_EQ(imu_init(), 0);
    std::atomic<bool> returned{false};
    timespec cpu0;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    std::thread reader([&] {
        float f, s;
        imu_read_attitude(&f, &s);
        returned = true;
    });
    // Without a writer the FIFO has no data: the reader waits, it does not spin.
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(returned.load());
    timespec cpu1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    double cpu_s = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    EXPECT_LT(cpu_s, 0.3);
    EXPECT_EQ(imu_uninit(), 0);
    EXPECT_TRUE(test_wait_for([&] { return returned.load(); }, 10s));
    reader.join();
    EXPECT_EQ(attr("buffer/enable"), "0");
}

TEST_F(ImuDevice, TheSwitchStartsOneSamplerWhoseAveragesFollowTheSensor)
{
    std::atomic<bool> feeding{true};
    int32_t raw[3];
    attitude_raw(12.5, -4.5, raw);
    bytes rec = accel_record(raw[0], raw[1], raw[2]);
    // The sampler closes the FIFO when switched off while the feeder may still be writing: that
    // write must fail, not end the test.
    struct IgnorePipe {
        void (*before)(int) = signal(SIGPIPE, SIG_IGN);
        ~IgnorePipe() { signal(SIGPIPE, before); }
    } ignore_pipe;
    std::thread feeder([&] {
        int fd = -1;
        while (feeding) {
            if (fd < 0)
                fd = open((sensor_root() + "/dev/iio:device1").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0 && write(fd, rec.data(), rec.size()) < 0) {
                // a full pipe: the sampler is behind, as a sensor FIFO overruns
            }
            std::this_thread::sleep_for(5ms);
        }
        if (fd >= 0)
            close(fd);
    });
    // The log holds the lines of the cases before: only this case's are counted.
    const std::string log = sensor_root() + "/var/log/vr_app.log";
    const size_t log_from = test_read_file(log).size();
    set_IMU_state(1);
    set_IMU_state(1); // already on: nothing more starts
    EXPECT_EQ(count_lines_with(test_read_file(log).substr(log_from), "imu_init success"), 1u);
    float pitch = 0, roll = 0;
    EXPECT_TRUE(test_wait_for(
        [&] {
            imu_get_angles(&pitch, &roll);
            return std::fabs(pitch - 12.5f) < 0.2f && std::fabs(roll + 4.5f) < 0.2f;
        },
        20s))
        << pitch << " " << roll;
    set_IMU_state(0);
    for (const char *name : {"buffer/enable", "in_accel_enable", "in_anglvel_enable"})
        EXPECT_EQ(attr(name), "0") << name;
    feeding = false;
    feeder.join();
}

TEST_F(ImuDevice, SelfTestBounds)
{
    struct row {
        const char *what;
        const char *bx, *by, *bz; // null: the file is missing
        int result;
        int ox, oy, oz;
    };
    const row rows[] = {
        {"at the limit", "2730", "0", "-2730", 0, -2730, 16384, 2730},
        {"x one past", "2731", "16384", "0", -1, 11, 22, 33},
        {"y at minus target and limit", "0", "-19114", "0", 0, 0, 16384 + 19114, 0},
        {"y one past", "0", "19115", "0", -1, 11, 22, 33},
        {"z one past below", "0", "16000", "-2731", -1, 11, 22, 33},
        {"unreadable bias", "5", nullptr, "5", -1, 11, 22, 33},
        {"a small bias", "12", "16300", "-40", 0, -12, 84, 40},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        set_accel_st_calibbias(11, 22, 33);
        const char *values[3] = {r.bx, r.by, r.bz};
        const char *names[3] = {"in_accel_x_st_calibbias", "in_accel_y_st_calibbias", "in_accel_z_st_calibbias"};
        for (int i = 0; i < 3; i++) {
            if (values[i])
                test_write_file(sensor_root() + kIio + names[i], std::string(values[i]) + "\n");
            else
                std::filesystem::remove(sensor_root() + kIio + names[i]);
        }
        int x = 0, y = 0, z = 0;
        EXPECT_EQ(imu_self_test(&x, &y, &z), r.result);
        EXPECT_EQ(x, r.ox);
        EXPECT_EQ(y, r.oy);
        EXPECT_EQ(z, r.oz);
    }
}

TEST_F(ImuDevice, AttributesOfAnUnknownSensorType)
{
    ASSERT_EQ(imu_init(), 0);
    int m[9] = {};
    EXPECT_EQ(iio_sensor_get_matrix(7, m), -1);
    EXPECT_EQ(iio_sensor_enable(7, 1), 0);
    EXPECT_EQ(iio_sensor_get_matrix(IMU_SENSOR_GYRO, m), 0);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[4], 1);
    EXPECT_EQ(iio_write_attr("no_such_dir/x", 1), -ENOENT);
    int v = 0;
    EXPECT_EQ(iio_read_attr("name", &v), -1); // not a number
}

} // namespace
