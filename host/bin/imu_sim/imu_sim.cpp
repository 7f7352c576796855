// imu_sim: a simulated inertial sensor behind IIO device 1.
//
// While $VR_ROOT/sys/bus/iio/devices/iio:device1/buffer/enable and in_accel_enable both read 1
// it writes accelerometer records to the buffer device $VR_ROOT/dev/iio:device1 (a FIFO that
// vr_mkroot makes) at in_accel_rate records a second. A record is 24 bytes, little-endian:
//   u16 type 1, u16 0, s32 x, s32 y, s32 z (raw), s64 timestamp in nanoseconds
// The raw unit is full scale / 32768 g, the full scale read from in_accel_scale (2 g when it
// reads 0 or less, as the program takes it). The device is held still at a pitch and a roll:
// y = sin(pitch), x = -sin(roll), z the rest of 1 g, so that the program's first angle (asin of
// the normalised y) is the pitch and its second (-asin of the normalised x) the roll.
//
// Run with --help for the options.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "sim_common.h"

namespace {

using sim::log_file;
using sim::log_line;
using sim::quit;

// Plays the sensor from a single-threaded polling loop in main. parse_args fills cfg, the shared
// settings that the path and file helpers read later, and main takes its fallback attitude from
// there. About every 100 ms the loop rereads the attribute and attitude files; in between, raw_of
// turns the current attitude into counts, record packs them and main writes the packet to the
// FIFO. The FIFO is opened only once streaming is on, and again after its reader has left. Signals
// just set quit, which ends the loop.
constexpr int kRecordLen = 24;
constexpr int kDefaultFullScale = 2;
constexpr int kRawSpan = 32768;
constexpr long kCheckMs = 100; // how often the attributes and the attitude file are read
constexpr double kPi = 3.14159265358979323846;

// Written only by parse_args, before the loop starts. When raw is set, accel counts and pitch and
// roll (degrees) are ignored.
struct config {
    std::string root;
    std::string log_path, attitude_file;
    double pitch = 0, roll = 0;
    bool raw = false;
    int32_t accel[3] = {0, 0, 0};
};

// One pose in either form; raw tells which members apply. main compares all the members to notice
// a change.
struct attitude {
    bool raw = false;
    double pitch = 0, roll = 0;
    int32_t accel[3] = {0, 0, 0};
};

config cfg;

std::string attr(const char *name)
{
    return cfg.root + "/sys/bus/iio/devices/iio:device1/" + name;
}

// The integer in a small file, or fallback.
int read_int(const std::string &path, int fallback)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return fallback;
    int v = 0;
    // An empty or non-numeric file yields 0 or EOF here and so the fallback; text after the
    // number, such as the newline, is ignored.
    int got = fscanf(f, "%d", &v);
    fclose(f);
    return got == 1 ? v : fallback;
}

bool parse_double(const char *text, double lo, double hi, double *out)
{
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    double v = strtod(text, &end);
    // The finite test is needed for "nan", which compares false with both limits and would slip
    // through.
    if (end == text || *end || errno || !std::isfinite(v) || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

bool parse_accel(const char *text, int32_t out[3])
{
    long v[3];
    char tail = 0;
    // The trailing %c catches leftovers: "1,2,3" converts 3 items, "1,2,3x" or "1,2,3 " converts 4
    // and is refused.
    if (sscanf(text, "%ld,%ld,%ld%c", &v[0], &v[1], &v[2], &tail) != 3)
        return false;
    for (int i = 0; i < 3; i++) {
        if (v[i] < INT32_MIN || v[i] > INT32_MAX)
            return false;
        // Values are stored as they are checked, so out may be partly written when a later one is
        // out of range.
        out[i] = static_cast<int32_t>(v[i]);
    }
    return true;
}

// The attitude file: "PITCH ROLL" in degrees, or "accel X,Y,Z" raw; false when it holds neither.
bool read_attitude_file(attitude *a)
{
    FILE *f = fopen(cfg.attitude_file.c_str(), "r");
    if (!f)
        return false;
    char line[128] = {};
    bool ok = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    if (!ok)
        return false;
    // The line end must go first, since parse_accel refuses any character after the third number.
    line[strcspn(line, "\r\n")] = '\0';
    if (strncmp(line, "accel ", 6) == 0) {
        // Parsed into a local, so that a bad line leaves the caller's attitude as it was.
        attitude n;
        n.raw = true;
        if (!parse_accel(line + 6, n.accel))
            return false;
        *a = n;
        return true;
    }
    double p = 0, r = 0;
    char tail = 0;
    // The blank before %c skips trailing spaces: "10 5 " is accepted, while "10 5 x" converts 3
    // items and is refused.
    if (sscanf(line, "%lf %lf %c", &p, &r, &tail) != 2 || fabs(p) > 90 || fabs(r) > 90)
        return false;
    *a = attitude{};
    a->pitch = p;
    a->roll = r;
    return true;
}

// With pitch 30, roll 0 and full scale 2, per_g is 16384, so y = 0.5 g gives 8192 and z = 0.866 g
// gives 14189. Raw values are passed through and do not follow the full scale.
void raw_of(const attitude &a, int full_scale, int32_t out[3])
{
    if (a.raw) {
        memcpy(out, a.accel, sizeof(a.accel));
        return;
    }
    double per_g = static_cast<double>(kRawSpan) / full_scale;
    double y = sin(a.pitch * kPi / 180);
    double x = -sin(a.roll * kPi / 180);
    double rest = 1 - x * x - y * y;
    // Two steep angles leave nothing for z: at 60 and 60 degrees x² + y² is 1.5 and rest is -0.5,
    // whose square root would be NaN.
    double z = rest > 0 ? sqrt(rest) : 0;
    out[0] = static_cast<int32_t>(lround(x * per_g));
    out[1] = static_cast<int32_t>(lround(y * per_g));
    out[2] = static_cast<int32_t>(lround(z * per_g));
}

// Shifting rather than copying memory gives little-endian bytes whatever the host's order.
void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void record(const int32_t raw[3], uint8_t out[kRecordLen])
{
    // Clears the type's high byte and the second 16-bit field, which nothing below writes.
    memset(out, 0, kRecordLen);
    out[0] = 1; // accelerometer
    for (int i = 0; i < 3; i++)
        put32(out + 4 + 4 * i, static_cast<uint32_t>(raw[i]));
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
    // Low half first, then the high half, which together form one little-endian 64-bit value at
    // offset 16.
    put32(out + 16, static_cast<uint32_t>(ns));
    put32(out + 20, static_cast<uint32_t>(ns >> 32));
}

// The monotonic clock keeps the loop's deadlines valid when the wall clock is set.
long now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void usage(FILE *out)
{
    fprintf(out,
            "usage: imu_sim [options]\n"
            "Simulates the inertial sensor: accelerometer records into the FIFO $VR_ROOT/dev/iio:device1\n"
            "at in_accel_rate a second while buffer/enable and in_accel_enable of\n"
            "$VR_ROOT/sys/bus/iio/devices/iio:device1 read 1.\n"
            "\n"
            "  --root DIR           device root (default $VR_ROOT)\n"
            "  --pitch DEG          pitch, -90..90 (default 0): y = sin(pitch)\n"
            "  --roll DEG           roll, -90..90 (default 0): x = -sin(roll)\n"
            "  --accel X,Y,Z        raw accelerometer values instead of an attitude\n"
            "  --attitude-file FILE read the attitude from FILE, again every 100 ms: one line\n"
            "                       \"PITCH ROLL\" in degrees or \"accel X,Y,Z\" raw (the options\n"
            "                       stand while it is missing or holds neither)\n"
            "  --log FILE           event log (default $VR_ROOT/sim/imu_sim.log)\n"
            "  --help               this text\n"
            "\n"
            "Prints \"ready\" on standard output once it runs; SIGTERM or SIGINT ends it.\n");
}

bool parse_args(int argc, char **argv)
{
    // The values are what getopt_long returns for each option; they stay clear of '?' (63), its
    // error result, which lands in default.
    enum { o_root = 1, o_pitch, o_roll, o_accel, o_afile, o_log, o_help };
    static const option opts[] = {
        {"root", required_argument, nullptr, o_root}, {"pitch", required_argument, nullptr, o_pitch},
        {"roll", required_argument, nullptr, o_roll}, {"accel", required_argument, nullptr, o_accel},
        {"attitude-file", required_argument, nullptr, o_afile}, {"log", required_argument, nullptr, o_log},
        {"help", no_argument, nullptr, o_help}, {nullptr, 0, nullptr, 0}};
    const char *env_root = getenv("VR_ROOT");
    // Set before the options are read, so that --root overrides the environment.
    cfg.root = env_root ? env_root : "";
    int c;
    while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
        switch (c) {
        case o_root: cfg.root = optarg; break;
        case o_pitch:
            if (!parse_double(optarg, -90, 90, &cfg.pitch)) {
                fprintf(stderr, "imu_sim: bad --pitch %s (-90 to 90 degrees)\n", optarg);
                return false;
            }
            break;
        case o_roll:
            if (!parse_double(optarg, -90, 90, &cfg.roll)) {
                fprintf(stderr, "imu_sim: bad --roll %s (-90 to 90 degrees)\n", optarg);
                return false;
            }
            break;
        case o_accel:
            if (!parse_accel(optarg, cfg.accel)) {
                fprintf(stderr, "imu_sim: bad --accel %s (X,Y,Z raw integers)\n", optarg);
                return false;
            }
            // Once set, the raw values win over --pitch and --roll in whatever order the options
            // came.
            cfg.raw = true;
            break;
        case o_afile: cfg.attitude_file = optarg; break;
        case o_log: cfg.log_path = optarg; break;
        // Exits before the root is checked, so help works without a device root.
        case o_help: usage(stdout); exit(0);
        default: usage(stderr); return false;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "imu_sim: unexpected argument %s\n", argv[optind]);
        usage(stderr);
        return false;
    }
    // Has to precede the default log path, which is built from the root after check_root has
    // stripped its trailing slashes.
    if (!sim::check_root(cfg.root))
        return false;
    if (cfg.log_path.empty())
        cfg.log_path = cfg.root + "/sim/imu_sim.log";
    return true;
}

void describe(const attitude &a, char *out, size_t size)
{
    if (a.raw)
        snprintf(out, size, "accel %d,%d,%d", a.accel[0], a.accel[1], a.accel[2]);
    else
        snprintf(out, size, "pitch %.2f roll %.2f", a.pitch, a.roll);
}

} // namespace

int main(int argc, char **argv)
{
    sim::prog = "imu_sim";
    if (!parse_args(argc, argv))
        return 2;
    // If this fails, log_file stays null, log_line does nothing and the simulator runs without a
    // log.
    log_file = fopen(cfg.log_path.c_str(), "a");

    // Also ignores SIGPIPE; otherwise writing to a FIFO whose reader has closed would kill the
    // process instead of returning EPIPE.
    sim::catch_signals();

    attitude given;
    given.raw = cfg.raw;
    given.pitch = cfg.pitch;
    given.roll = cfg.roll;
    memcpy(given.accel, cfg.accel, sizeof(cfg.accel));
    attitude now = given;
    char text[96];
    describe(now, text, sizeof(text));
    log_line("started: root %s, %s%s%s", cfg.root.c_str(), text, cfg.attitude_file.empty() ? "" : ", attitude file ",
         cfg.attitude_file.c_str());
    printf("ready\n");
    // Standard output is block-buffered on a pipe, so a waiting parent would not see "ready"
    // without the flush.
    fflush(stdout);

    const std::string dev = cfg.root + "/dev/iio:device1";
    int fd = -1;
    bool streaming = false;
    int rate = 0, full_scale = kDefaultFullScale;
    // Zero makes the first pass read the attributes at once.
    long next_check = 0, next_record = 0;
    unsigned long written = 0, dropped = 0;
    while (!quit) {
        long t = now_ms();
        if (t >= next_check) {
            next_check = t + kCheckMs;
            bool on = read_int(attr("buffer/enable"), 0) == 1 && read_int(attr("in_accel_enable"), 0) == 1;
            rate = read_int(attr("in_accel_rate"), 0);
            int fs = read_int(attr("in_accel_scale"), 0);
            full_scale = fs > 0 ? fs : kDefaultFullScale;
            // Streaming therefore implies a rate above 0, which the division by rate below relies
            // on. A missing attribute reads as 0 and keeps the stream off.
            on = on && rate > 0;
            if (on != streaming) {
                streaming = on;
                if (on)
                    log_line("streaming at %d Hz, full scale %d g", rate, full_scale);
                else
                    log_line("paused (buffer or accelerometer off); %lu records written, %lu dropped", written, dropped);
                // Restarts the schedule from now, so the time spent paused is not made up with a
                // burst.
                next_record = t;
            }
            // Starts from the options at each check, so they come back when the file disappears or
            // turns unreadable.
            attitude a = given;
            if (!cfg.attitude_file.empty())
                read_attitude_file(&a);
            if (a.raw != now.raw || a.pitch != now.pitch || a.roll != now.roll ||
                memcmp(a.accel, now.accel, sizeof(a.accel)) != 0) {
                now = a;
                describe(now, text, sizeof(text));
                log_line("attitude now %s", text);
            }
        }
        // While no reader exists the loop sleeps until next_check, so the open is retried about
        // every 100 ms.
        if (streaming && fd < 0) {
            // Opening without a reader fails (ENXIO): the program has not opened the buffer yet.
            fd = open(dev.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                log_line("buffer device open");
        }
        if (streaming && fd >= 0 && t >= next_record) {
            int32_t raw[3];
            raw_of(now, full_scale, raw);
            uint8_t rec[kRecordLen];
            record(raw, rec);
            // A record is smaller than PIPE_BUF, so a non-blocking write takes all 24 bytes or
            // none and the reader's framing holds.
            ssize_t n = write(fd, rec, sizeof(rec));
            if (n == kRecordLen) {
                written++;
            } else if (n < 0 && errno == EPIPE) {
                log_line("reader gone; %lu records written", written);
                close(fd);
                // Lets a later pass open the FIFO again for the next reader.
                fd = -1;
            } else {
                dropped++; // a full pipe: nobody reads, as a sensor's FIFO overruns
            }
            // Advances from the planned time, not from t, so small delays are caught up. Whole
            // milliseconds: 100 Hz gives 10, 60 Hz gives 16, and rates above 1000 are held to 1.
            next_record += 1000 / rate > 0 ? 1000 / rate : 1;
            // More than a second behind, the backlog is given up instead of being sent in one
            // burst.
            if (next_record < t - 1000)
                next_record = t;
        }
        // Sleeps to the nearer deadline, and so at most about 100 ms before quit is looked at
        // again.
        long wake = next_check;
        if (streaming && fd >= 0 && next_record < wake)
            wake = next_record;
        // The clock is read afresh because the work above took time; an overdue deadline skips the
        // sleep.
        long sleep_ms = wake - now_ms();
        if (sleep_ms > 0)
            usleep(static_cast<useconds_t>(sleep_ms) * 1000);
    }
    if (fd >= 0)
        close(fd);
    log_line("stopping; %lu records written, %lu dropped", written, dropped);
    return 0;
}
