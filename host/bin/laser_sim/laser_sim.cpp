// laser_sim: a simulated laser range finder on a pseudo-terminal.
//
// It opens a pseudo-terminal, links its slave at $VR_ROOT/dev/ttyS2 and reads the module's
// 8-byte commands (55 AA <command> FF FF FF FF <8-bit sum of bytes 2..6>). Every received frame
// goes as a line of upper-case hex bytes to $VR_ROOT/sim/laser_frames.log. It answers
//   0x88 (single measurement) with  55 AA 88 <status> 00 00 <distance hi> <distance lo> <sum>
//   0x89 (continuous) with such a reply (command byte 89) every --period ms until 0x8E (stop),
// the distance in tenths of a metre, big-endian, the sum the 8-bit sum of bytes 0..7. Like the
// real module it only answers while powered: while $VR_ROOT/sys/class/gpio/gpio0/value reads 1.
//
// Run with --help for the options.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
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
#include <vector>

#include "sim_common.h"

namespace {

using sim::log_file;
using sim::log_line;
using sim::make_dirs;
using sim::quit;

using bytes = std::vector<uint8_t>;

// take_frames waits for this many bytes from a header on before it hands a command over, so
// take_command may read up to index 7 unchecked.
constexpr int kFrameLen = 8;
constexpr int kReplyLen = 9;
// Upper bound parse_args sets on --length; the lower one is 1, so a reply is never empty.
constexpr int kMaxLength = 255;

// The options of this run. parse_args fills it before anything else starts; from then on it is
// only read.
struct config {
    std::string root;
    std::string device = "/dev/ttyS2";
    // An empty log path is replaced by its default under the root once the options are parsed; an
    // empty distance_file means the fixed distance is used.
    std::string log_path, frame_log_path, distance_file;
    int distance = 1000; // tenths of a metre
    int status = 1;
    int period_ms = 500;
    int length = kReplyLen;
    bool bad_sum = false;
    bool silent = false;
    bool gpio = true;
};

config cfg;
sim::pty_link port;
// main gives up if this cannot be opened, so the functions that write frames use it without a null
// check.
FILE *frame_log = nullptr;

std::string hex(const uint8_t *b, size_t n)
{
    std::string s;
    // Exactly enough for a space, two digits and the terminator.
    char h[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(h, sizeof(h), i ? " %02X" : "%02X", b[i]);
        s += h;
    }
    return s;
}

// The sum modulo 256. A single measurement command gives 88 + 4 * FF = 1156, which leaves 84 hex;
// the default reply 55 AA 88 01 00 00 03 E8 adds up to 627, which leaves 73 hex.
uint8_t sum8(const uint8_t *b, size_t n)
{
    unsigned s = 0;
    for (size_t i = 0; i < n; i++)
        s += b[i];
    return static_cast<uint8_t>(s);
}

// A distance in metres ("123.4") as tenths; false for anything else.
bool parse_metres(const char *text, int *tenths)
{
    char *end = nullptr;
    errno = 0;
    double m = strtod(text, &end);
    // A distance file usually ends in a newline, so white space after the number is skipped before
    // the check that nothing else follows.
    while (end && (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t'))
        end++;
    // strtod also accepts "inf" and "nan", hence the isfinite test. The limit 6553.5 m is 65535
    // tenths, the largest value the two distance bytes can carry. The product is rounded, not cut,
    // because a decimal such as 123.4 has no exact binary form.
    if (end == text || !end || *end || errno || !std::isfinite(m) || m < 0 || m > 6553.5)
        return false;
    *tenths = static_cast<int>(std::lround(m * 10));
    return true;
}

// The distance of this reply: the file's, read anew each time, else --distance.
int current_distance()
{
    if (cfg.distance_file.empty())
        return cfg.distance;
    // One byte is kept back from fread, so the terminator at buf[n] fits even when the file is
    // longer.
    char buf[64] = {};
    FILE *f = fopen(cfg.distance_file.c_str(), "r");
    // A missing file does not stop the simulation: the reply still goes out with the fixed
    // distance, and the log tells why.
    if (!f) {
        log_line("distance file %s unreadable, using %d", cfg.distance_file.c_str(), cfg.distance);
        return cfg.distance;
    }
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = '\0';
    int tenths = 0;
    if (!parse_metres(buf, &tenths)) {
        log_line("distance file holds no distance, using %d", cfg.distance);
        return cfg.distance;
    }
    return tenths;
}

// Opens the value file for each answer, so a change of the enable line counts from the next reply
// on. A missing file counts as switched off.
bool powered()
{
    if (!cfg.gpio)
        return true;
    char buf[8] = {};
    FILE *f = fopen((cfg.root + "/sys/class/gpio/gpio0/value").c_str(), "r");
    if (!f)
        return false;
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = '\0';
    // atoi stops at the newline, so "1\n" is on; an empty file gives 0 and is off.
    return atoi(buf) == 1;
}

// The reply to a command, cut or stretched to --length bytes: a longer reply gets zero bytes
// before the distance, so its last three bytes stay distance and sum.
bytes make_reply(uint8_t cmd)
{
    // Between 0 and 65535, since parse_metres bounds both sources and the default is 1000; the two
    // shifts below therefore lose nothing.
    int d = current_distance();
    bytes r = {0x55, 0xAA, cmd, static_cast<uint8_t>(cfg.status), 0x00, 0x00};
    // Leaves room for the three closing bytes: length 9 adds no zeros to the six bytes above,
    // length 12 adds three.
    while (static_cast<int>(r.size()) + 3 < cfg.length)
        r.push_back(0x00);
    // High byte first: 1000 tenths is 03E8 hex and goes out as 03 E8.
    r.push_back(static_cast<uint8_t>(d >> 8));
    r.push_back(static_cast<uint8_t>(d & 0xFF));
    // Taken over all bytes so far, so the check byte of a stretched reply covers the added zeros
    // too.
    r.push_back(sum8(r.data(), r.size()));
    // Adding one modulo 256 always gives a different byte, so the sum is wrong whatever the reply
    // holds.
    if (cfg.bad_sum)
        r.back() = static_cast<uint8_t>(r.back() + 1);
    // Comes last so that a short reply is the true beginning of a full one: length 5 ends within
    // the fixed bytes, without distance or sum.
    if (static_cast<int>(r.size()) > cfg.length)
        r.resize(static_cast<size_t>(cfg.length));
    return r;
}

// Sends one reply unless an option or the enable line forbids it. take_command uses it for the
// immediate reply, the loop in main for the repeated ones; the caller does not learn whether
// anything was sent.
void answer(uint8_t cmd)
{
    if (cfg.silent) {
        log_line("silent: no answer to %02X", cmd);
        return;
    }
    if (!powered()) {
        log_line("not powered (gpio0 not 1): no answer to %02X", cmd);
        return;
    }
    bytes r = make_reply(cmd);
    // The result is only logged; n is -1 when the write fails, and the simulator carries on.
    ssize_t n = write(port.master_fd, r.data(), r.size());
    log_line("send %s (%zd of %zu bytes)", hex(r.data(), r.size()).c_str(), n, r.size());
}

// Set by 0x89 and cleared by 0x8E. next_reply has a meaning only while this is true.
bool continuous = false;
timespec next_reply{};

// Adds the part below a second to the nanoseconds and carries into the seconds before the modulo
// removes the excess. 10.7 s plus 1500 ms: 1200000000 ns, so 10 + 1 + 1 = 12 s and 200000000 ns.
void add_ms(timespec *t, int ms)
{
    t->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    t->tv_sec += ms / 1000 + t->tv_nsec / 1000000000L;
    t->tv_nsec %= 1000000000L;
}

// Negative once t has passed. The nanosecond difference may be negative by itself: from 10.9 s to
// 11.1 s is 1000 - 800 = 200. A remainder below one millisecond becomes 0, which main treats as
// due.
long ms_until(const timespec &t)
{
    timespec now;
    // The same clock that sets next_reply; changes of the wall clock do not disturb the interval.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (t.tv_sec - now.tv_sec) * 1000 + (t.tv_nsec - now.tv_nsec) / 1000000;
}

// Handles one frame of kFrameLen bytes. The frame is logged before its sum is checked, so the
// frame log also shows the frames that are ignored.
void take_command(const uint8_t *f)
{
    fprintf(frame_log, "%s\n", hex(f, kFrameLen).c_str());
    fflush(frame_log);
    // Covers the command and the four bytes after it, five in all; the 55 AA header is left out,
    // unlike in the replies, whose sum includes it.
    if (f[kFrameLen - 1] != sum8(f + 2, kFrameLen - 3)) {
        log_line("recv %s: bad sum, ignored", hex(f, kFrameLen).c_str());
        return;
    }
    switch (f[2]) {
    case 0x88:
        log_line("recv single measurement");
        answer(0x88);
        break;
    case 0x89:
        log_line("recv continuous measurement, every %d ms", cfg.period_ms);
        // Set even if the answer below is withheld: the loop keeps trying at each interval, so
        // replies begin once the module is powered.
        continuous = true;
        answer(0x89);
        // The interval counts from the first reply. A repeated 0x89 is answered at once and starts
        // the interval anew.
        clock_gettime(CLOCK_MONOTONIC, &next_reply);
        add_ms(&next_reply, cfg.period_ms);
        break;
    case 0x8E:
        log_line("recv stop");
        continuous = false;
        break;
    default:
        log_line("recv unknown command %02X", f[2]);
        break;
    }
}

// Takes the frames out of the received bytes; bytes before a 55 AA header are logged and
// dropped. Returns the bytes used.
size_t take_frames(bytes &in)
{
    size_t at = 0;
    while (at < in.size()) {
        // A lone 55 at the end of the input is not dropped, as the AA may come with the next read.
        if (in[at] != 0x55 || (at + 1 < in.size() && in[at + 1] != 0xAA)) {
            // Starts one byte further on, so a 55 that begins no header is dropped too and the
            // loop always advances. For 01 02 55 AA it stops at index 2 and drops two bytes.
            size_t skip = at + 1;
            while (skip < in.size() && in[skip] != 0x55)
                skip++;
            fprintf(frame_log, "%s\n", hex(&in[at], skip - at).c_str());
            fflush(frame_log);
            log_line("recv %zu bytes without a header, dropped", skip - at);
            at = skip;
            continue;
        }
        // The rest of the frame has yet to arrive; the caller keeps these bytes for the next call.
        if (in.size() - at < kFrameLen)
            break;
        take_command(&in[at]);
        // A frame with a bad sum is used up whole as well; no header is looked for inside it.
        at += kFrameLen;
    }
    return at;
}

void usage(FILE *out)
{
    fprintf(out,
            "usage: laser_sim [options]\n"
            "Simulates the laser range finder on a pseudo-terminal linked at $VR_ROOT/dev/ttyS2.\n"
            "\n"
            "  --root DIR           device root (default $VR_ROOT)\n"
            "  --device PATH        device path under the root (default /dev/ttyS2)\n"
            "  --distance M         distance in metres, one decimal (default 100.0)\n"
            "  --distance-file FILE read the distance in metres from FILE for every reply\n"
            "                       (--distance when it is missing or holds no distance)\n"
            "  --status N           status byte of the replies (default 1; 0 marks a failed\n"
            "                       measurement)\n"
            "  --bad-sum            replies carry a wrong check byte\n"
            "  --length N           replies of N bytes (default 9): fewer cut the reply short,\n"
            "                       more put zero bytes before the distance (at most 255)\n"
            "  --period MS          interval of the continuous replies (default 500)\n"
            "  --silent             log the frames but never answer\n"
            "  --no-gpio            answer whatever the enable line gpio0 reads\n"
            "  --frame-log FILE     received frames as hex lines (default\n"
            "                       $VR_ROOT/sim/laser_frames.log)\n"
            "  --log FILE           event log (default $VR_ROOT/sim/laser_sim.log)\n"
            "  --help               this text\n"
            "\n"
            "Answers only while $VR_ROOT/sys/class/gpio/gpio0/value reads 1 (unless --no-gpio).\n"
            "Prints \"ready <slave>\" on standard output once the link is in place; SIGTERM or\n"
            "SIGINT removes the link and ends it.\n");
}

// Base 0 lets numbers be written in hex or octal: "0x10" is 16 and "010" is 8. Text after the
// number, overflow or a value outside lo to hi gives false and leaves *out as it was.
bool parse_int(const char *text, int lo, int hi, int *out)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 0);
    if (end == text || *end || errno || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_args(int argc, char **argv)
{
    // Starts at 1 because the closing entry of the table has 0; the values stay below '?', which
    // getopt_long returns for an unknown option.
    enum { o_root = 1, o_device, o_distance, o_dfile, o_status, o_bad_sum, o_length, o_period, o_silent,
           o_no_gpio, o_flog, o_log, o_help };
    static const option opts[] = {
        {"root", required_argument, nullptr, o_root}, {"device", required_argument, nullptr, o_device},
        {"distance", required_argument, nullptr, o_distance},
        {"distance-file", required_argument, nullptr, o_dfile},
        {"status", required_argument, nullptr, o_status}, {"bad-sum", no_argument, nullptr, o_bad_sum},
        {"length", required_argument, nullptr, o_length}, {"period", required_argument, nullptr, o_period},
        {"silent", no_argument, nullptr, o_silent}, {"no-gpio", no_argument, nullptr, o_no_gpio},
        {"frame-log", required_argument, nullptr, o_flog}, {"log", required_argument, nullptr, o_log},
        {"help", no_argument, nullptr, o_help}, {nullptr, 0, nullptr, 0}};
    // Read before the options so that --root overrides it.
    const char *env_root = getenv("VR_ROOT");
    cfg.root = env_root ? env_root : "";
    int c;
    while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
        switch (c) {
        case o_root: cfg.root = optarg; break;
        case o_device: cfg.device = optarg; break;
        case o_distance:
            if (!parse_metres(optarg, &cfg.distance)) {
                fprintf(stderr, "laser_sim: bad --distance %s (metres, 0 to 6553.5)\n", optarg);
                return false;
            }
            break;
        case o_dfile: cfg.distance_file = optarg; break;
        case o_status:
            if (!parse_int(optarg, 0, 255, &cfg.status)) {
                fprintf(stderr, "laser_sim: bad --status %s (0 to 255)\n", optarg);
                return false;
            }
            break;
        case o_bad_sum: cfg.bad_sum = true; break;
        case o_length:
            if (!parse_int(optarg, 1, kMaxLength, &cfg.length)) {
                fprintf(stderr, "laser_sim: bad --length %s (1 to %d)\n", optarg, kMaxLength);
                return false;
            }
            break;
        case o_period:
            if (!parse_int(optarg, 10, 60000, &cfg.period_ms)) {
                fprintf(stderr, "laser_sim: bad --period %s (10 to 60000 ms)\n", optarg);
                return false;
            }
            break;
        case o_silent: cfg.silent = true; break;
        case o_no_gpio: cfg.gpio = false; break;
        case o_flog: cfg.frame_log_path = optarg; break;
        case o_log: cfg.log_path = optarg; break;
        // Leaves before the root is checked, so the help can be read without one.
        case o_help: usage(stdout); exit(0);
        default: usage(stderr); return false;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "laser_sim: unexpected argument %s\n", argv[optind]);
        usage(stderr);
        return false;
    }
    // Has to wait for all options, since --root may come last, and must precede the default log
    // paths, which are built from the root.
    if (!sim::check_root(cfg.root))
        return false;
    if (cfg.log_path.empty())
        cfg.log_path = cfg.root + "/sim/laser_sim.log";
    if (cfg.frame_log_path.empty())
        cfg.frame_log_path = cfg.root + "/sim/laser_frames.log";
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    sim::prog = "laser_sim";
    // Exit status 2 stands for bad options or root, 1 for a failure to set up the files or the
    // terminal.
    if (!parse_args(argc, argv))
        return 2;
    make_dirs(cfg.log_path);
    make_dirs(cfg.frame_log_path);
    // The event log grows over several runs; the frame log is emptied, so it holds the frames of
    // this run alone.
    log_file = fopen(cfg.log_path.c_str(), "a");
    frame_log = fopen(cfg.frame_log_path.c_str(), "w");
    if (!frame_log) {
        fprintf(stderr, "laser_sim: cannot write %s\n", cfg.frame_log_path.c_str());
        return 1;
    }

    // Done before the link is made, so that a signal ends the loop and reaches remove_link instead
    // of killing the process with the link left behind.
    sim::catch_signals();

    if (!sim::open_pty(port, cfg.root + cfg.device))
        return 1;
    log_line("started: %s -> %s, distance %d.%d m, status %d, length %d%s%s%s", port.link_path.c_str(), port.slave_name.c_str(),
         cfg.distance / 10, cfg.distance % 10, cfg.status, cfg.length, cfg.bad_sum ? ", bad sum" : "",
         cfg.silent ? ", silent" : "", cfg.gpio ? "" : ", no gpio");
    printf("ready %s\n", port.slave_name.c_str());
    // Output to a pipe is buffered, so without the flush a program waiting for the ready line
    // would not see it.
    fflush(stdout);

    // Bytes received but not yet used. A frame may be split over reads, say three bytes and then
    // five.
    bytes pending;
    while (!quit) {
        // The longest sleep, so quit is looked at twice a second even if no signal interrupts
        // poll.
        int wait = 500;
        if (continuous) {
            long left = ms_until(next_reply);
            // An overdue reply gives 0, as a negative timeout would make poll wait without limit.
            wait = left < 0 ? 0 : static_cast<int>(left < 500 ? left : 500);
        }
        pollfd p{port.master_fd, POLLIN, 0};
        int r = poll(&p, 1, wait);
        // An interrupted poll is no failure: the read is skipped and the loop condition then sees
        // quit.
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && (p.revents & POLLIN)) {
            uint8_t buf[1024];
            ssize_t n = read(port.master_fd, buf, sizeof(buf));
            if (n > 0)
                pending.insert(pending.end(), buf, buf + n);
            size_t used = take_frames(pending);
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
        }
        // Checked after the commands, so a stop that has just been read cancels a reply already
        // due.
        if (continuous && ms_until(next_reply) <= 0) {
            answer(0x89);
            // Counts from the time the reply was due, not from now, so small delays do not add up;
            // after a long stall the missed replies follow one another at once.
            add_ms(&next_reply, cfg.period_ms);
        }
    }
    log_line("stopping");
    sim::remove_link(port);
    return 0;
}
