// ircore_sim: a simulated infrared core on a pseudo-terminal.
//
// It opens a pseudo-terminal, links its slave at $VR_ROOT/dev/ttyS1 and answers the core's
// 0x68 frames (start 0x68, class, count, flag, 00 00, 16-bit sum of every other byte, payload):
// connection check, versions and maker, sensor size, shutter state, register reads, image
// settings, calibrations, bad pixels, firmware/palette/OP uploads (each chunk acknowledged,
// silence after a start frame, a status reply to the firmware end frame) and G/O table
// downloads. Commands whose reply carries no value are answered by echoing their payload.
//
// The settings it was given are kept for the video in a state file, by default
// $VR_ROOT/sim/ircore.state, rewritten (atomically) after every change as key=value lines:
//   palette=N        core palette index last sent (0,1,2,4,...)
//   brightness=N     raw brightness byte (user level x 6)
//   contrast=N       raw contrast byte (user level x 6)
//   dde=N            detail enhancement byte; dde_mode=N its mode byte
//   denoise=N        denoise level 0..15
//   vertical=N       vertical flip 0/1
//   shutter=open|closed      whether the shutter covers the sensor
//   shutter_auto=0|1         automatic shutter correction
//   shutter_corrections=N    count of shutter corrections done (each one a brief flat frame)
//   freeze=0|1       core output frozen
//   hotspot=0|1      hot-spot tracking; hotspot_zoom=N
//   zoom=N           core zoom byte; output_format=N; cover=N (lens-cover byte)
//   zone=x1,y1,x2,y2 hot-spot search zone as the core keeps it
//   width=W height=H sensor size
//   scene=NAME       field (the thermal scene), white or black (every pixel so, whatever the
//                    palette: a worst case for what is drawn over the picture)
//   target=X,Y       with --target: a black 8 x 8 square centred on frame point X,Y of the
//                    white scene (a mark to aim at)
//   seq=N            incremented on every rewrite
//
// Run with --help for the options.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim_common.h"

namespace {

using sim::log_file;
using sim::log_line;
using sim::make_dirs;
using sim::quit;

using bytes = std::vector<uint8_t>;

// One --refuse rule, matched by is_refused(). The fields are ints so that -1 stays outside the
// byte range: "24:03" becomes cls 0x24, sub 3 and hits only shutter commands, while "24" leaves
// sub at -1 and hits the whole class.
struct refusal {
    int cls;
    int sub; // first payload byte, -1 for any
};

// Filled by parse_args() before the terminal is opened. Once the loop in main() runs, only scene
// changes, when SIGUSR1 swaps it.
struct config {
    std::string root;
    std::string device = "/dev/ttyS1";
    std::string log_path, frame_log_path, state_path;
    uint16_t width = 640, height = 512;
    uint16_t chip = 0x7609;
    uint8_t maker[2] = {0x00, 0x01};
    uint8_t mode[2] = {0x04, 0x01};
    uint32_t sw_version = 0x01000203;
    uint32_t hw_version = 0x02000100;
    // Two bytes, low byte first, in the answer to the bad-pixel count query.
    uint16_t bad_count = 12;
    // Successive mean reads answer these in turn; the last one stays.
    std::vector<uint16_t> avg_values = {8192};
    // A frame is refused as soon as one of these rules matches it.
    std::vector<refusal> refused;
    // Tested in reply(), after a command has been carried out, so settings still change and the
    // state file is still rewritten.
    bool silent = false;
    std::string scene = "field"; // what the video shows: the field, or all white or all black
    // A negative target_x means no target, and save_state() then leaves the target line out.
    int target_x = -1, target_y = -1; // a black square on the white scene, centred here
};

// What the commands have set so far, mostly the raw payload bytes. The handlers change it and then
// call save_state(), which is how the video learns of it. The zone is ordered x1, y1, x2, y2.
struct settings {
    int palette = 0, brightness = 30, contrast = 30, dde = 0, dde_mode = 3, denoise = 0, vertical = 0;
    bool shutter_closed = false;
    int shutter_auto = 1, shutter_corrections = 0;
    int freeze = 0, hotspot = 0, hotspot_zoom = 0, zoom = 0, output_format = 0, cover = 0;
    int zone[4] = {0, 0, 0, 0};
    unsigned seq = 0;
};

// Palette and OP uploads share class 0x06 and end by byte count; firmware uses class 0x09 and ends
// with a frame of its own.
enum class transfer_kind { none, firmware, palette, op };

// Progress of the one upload that can run at a time. size is what the start frame announced,
// received counts payload bytes, and total adds up the chunks' frame sums for comparison with the
// figure in the firmware end frame.
struct transfer {
    transfer_kind kind = transfer_kind::none;
    uint32_t size = 0, received = 0, total = 0;
};

config cfg;
// SIGUSR1: a white scene turns black, a black one white.
volatile sig_atomic_t swap_scene = 0;
sim::pty_link port;
settings st;
transfer xfer;
// Register contents by address. A register that was never written reads as zero, because looking
// it up with [] creates a zero entry.
std::map<uint32_t, uint32_t> regs;
// The seven detector parameters in the order of --bias. Class 0x25 reads them all at once and
// writes them one at a time by index.
uint16_t bias[7] = {1200, 1300, 1400, 1500, 3, 120, 50};
// Stays null if the file cannot be opened; log_frame() checks for that and the simulator runs on
// without it.
FILE *frame_log = nullptr;

// Reads of this address are answered from cfg.avg_values and bypass regs, so writing to it does
// not alter what is read back.
constexpr uint32_t REG_AVG = 0xD0000088;
// Packed position of the hot spot, set once by main() from the sensor size.
constexpr uint32_t REG_HOTSPOT = 0xD00000D4;
// Holds x1 in the low 16 bits and x2 in the high 16; REG_ZONE_Y does the same for y1 and y2.
constexpr uint32_t REG_ZONE_X = 0xD00000C8;
constexpr uint32_t REG_ZONE_Y = 0xD00000CC;

std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    // Room for a space, two digits and the terminating null.
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// Sum of a whole frame modulo 65536. Bytes 6 and 7 hold the sum itself and are left out, so the
// same function serves for filling in a new frame and for checking a received one.
uint16_t sum16(const uint8_t *f, size_t n)
{
    uint16_t s = 0;
    for (size_t i = 0; i < n; i++)
        if (i != 6 && i != 7)
            s = static_cast<uint16_t>(s + f[i]);
    return s;
}

// True if the n bytes at f form a frame with a matching sum, stored low byte first. The length
// test comes first because anything shorter than the 8-byte header has no sum field to read.
bool sum_ok(const uint8_t *f, size_t n)
{
    if (n < 8)
        return false;
    uint16_t s = sum16(f, n);
    return f[6] == (s & 0xFF) && f[7] == (s >> 8);
}

// ------------------------------------------------------------------ output

bool write_all(const uint8_t *p, size_t n)
{
    // A write may take only part of the data, so off tracks what has gone out and the loop
    // continues from there.
    size_t off = 0;
    while (off < n) {
        ssize_t w = write(port.master_fd, p + off, n - off);
        if (w > 0) {
            off += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The reader is slow: wait a little for room, but never hang on a vanished reader.
        pollfd p1{port.master_fd, POLLOUT, 0};
        // The five seconds apply to each wait, not to the whole buffer, so a reader that keeps
        // draining slowly can still receive a long table.
        if (poll(&p1, 1, 5000) <= 0 || quit)
            return false;
    }
    return true;
}

// Builds a frame with its count and sum filled in. The count is one byte, so it matches the
// payload only up to 255 bytes. For example, class 0x01, flag 0x01 and payload 09 76 give 68 01 02
// 01 00 00 EB 00 09 76, since 68+01+02+01+09+76 is EB in hex.
bytes make_frame(uint8_t cls, uint8_t flag, const bytes &payload)
{
    // Sized once and filled: GCC 12 at -O2 takes the insert after an 8-byte list for a write
    // past it (a false -Warray-bounds).
    bytes f(8 + payload.size(), 0);
    f[0] = 0x68;
    f[1] = cls;
    f[2] = static_cast<uint8_t>(payload.size());
    f[3] = flag;
    std::copy(payload.begin(), payload.end(), f.begin() + 8);
    // Taken last, once the header and payload are in place, because it covers both.
    uint16_t s = sum16(f.data(), f.size());
    f[6] = static_cast<uint8_t>(s & 0xFF);
    f[7] = static_cast<uint8_t>(s >> 8);
    return f;
}

// Sends one answer with flag 0x01, where table frames carry 0x00. A failed write is logged and
// otherwise ignored, so callers need not handle it.
void reply(uint8_t cls, const bytes &payload)
{
    if (cfg.silent)
        return;
    bytes f = make_frame(cls, 0x01, payload);
    log_line("reply %s", hex(f.data(), f.size()).c_str());
    if (!write_all(f.data(), f.size()))
        log_line("reply not written");
}

// Writes the complete state to a temporary file beside the real one and renames it into place. A
// reader thus finds either the old contents or the new ones, never half a file. Call it after each
// change to st or to cfg.scene that the video should see.
void save_state()
{
    if (cfg.state_path.empty())
        return;
    // Counted before the file is opened, so a rewrite that fails still uses up a number and
    // readers may see a gap.
    st.seq++;
    std::string tmp = cfg.state_path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) {
        log_line("cannot write %s: %s", tmp.c_str(), strerror(errno));
        return;
    }
    fprintf(f, "palette=%d\nbrightness=%d\ncontrast=%d\ndde=%d\ndde_mode=%d\ndenoise=%d\nvertical=%d\n", st.palette,
            st.brightness, st.contrast, st.dde, st.dde_mode, st.denoise, st.vertical);
    fprintf(f, "shutter=%s\nshutter_auto=%d\nshutter_corrections=%d\nfreeze=%d\n",
            st.shutter_closed ? "closed" : "open", st.shutter_auto, st.shutter_corrections, st.freeze);
    fprintf(f, "hotspot=%d\nhotspot_zoom=%d\nzoom=%d\noutput_format=%d\ncover=%d\n", st.hotspot, st.hotspot_zoom,
            st.zoom, st.output_format, st.cover);
    fprintf(f, "zone=%d,%d,%d,%d\nwidth=%u\nheight=%u\nscene=%s\nseq=%u\n", st.zone[0], st.zone[1], st.zone[2],
            st.zone[3], cfg.width, cfg.height, cfg.scene.c_str(), st.seq);
    if (cfg.target_x >= 0)
        fprintf(f, "target=%d,%d\n", cfg.target_x, cfg.target_y);
    // Closing flushes the buffered text, so it has to come before the rename makes the file
    // visible.
    fclose(f);
    if (rename(tmp.c_str(), cfg.state_path.c_str()) != 0)
        log_line("cannot replace %s: %s", cfg.state_path.c_str(), strerror(errno));
}

// Tells whether a rule matches the class and, where the rule names one, the first payload byte. An
// empty payload matches only rules without a byte. What a refusal leads to is left to the
// command's own handler.
bool is_refused(uint8_t cls, const bytes &payload)
{
    for (const refusal &r : cfg.refused)
        if (r.cls == cls && (r.sub < 0 || (!payload.empty() && payload[0] == r.sub)))
            return true;
    return false;
}

// A table sent as the core sends it: frames of 8 header bytes and at most 128 data bytes.
void send_table(uint8_t cls, uint32_t n)
{
    log_line("table class %02X: %u bytes", cls, n);
    uint32_t sent = 0;
    // Testing quit here lets a stop signal end a long table early: 640 x 512 pixels of two bytes
    // are 655360 bytes, or 5120 frames.
    while (sent < n && !quit) {
        // A table of 300 bytes goes out as 128, 128 and 44.
        uint32_t len = std::min<uint32_t>(128, n - sent);
        bytes data(len);
        // The filler depends on the offset in the whole table, not in the frame, so a receiver can
        // detect lost or reordered frames. The second frame starts at offset 128 with 128 * 7 =
        // 896, which is 0x80 in the low byte.
        for (uint32_t i = 0; i < len; i++)
            data[i] = static_cast<uint8_t>((sent + i) * 7);
        bytes f = make_frame(cls, 0x00, data);
        if (!write_all(f.data(), f.size())) {
            log_line("table aborted after %u bytes", sent);
            return;
        }
        sent += len;
    }
}

// ------------------------------------------------------------------ commands

void on_register(const bytes &p)
{
    if (p.size() < 8) {
        log_line("short register frame");
        return;
    }
    // Operation and address arrive low byte first. The top byte is cast before shifting because a
    // plain int would be shifted into its sign bit.
    uint32_t op = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    uint32_t addr = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
    if (op == 1) {
        if (addr == REG_AVG) {
            // The mean output value answers in the reply's last two bytes.
            static size_t avg_reads = 0;
            // With --mean 8000,8100 successive reads give 8000, 8100, 8100 and so on. Taking
            // size() - 1 relies on the list never being empty, which the default and the minimum
            // of one value in parse_args() ensure.
            uint16_t avg = cfg.avg_values[std::min(avg_reads++, cfg.avg_values.size() - 1)];
            log_line("mean %u", avg);
            reply(0x00, {0x00, 0x00, static_cast<uint8_t>(avg), static_cast<uint8_t>(avg >> 8)});
            return;
        }
        uint32_t v = regs[addr];
        reply(0x00, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 24)});
        return;
    }
    // Any operation other than 1 is handled as a write and needs four more bytes for the value.
    if (p.size() < 12) {
        log_line("short register write");
        return;
    }
    uint32_t v = p[8] | p[9] << 8 | p[10] << 16 | static_cast<uint32_t>(p[11]) << 24;
    regs[addr] = v;
    // The two zone registers are mirrored into st.zone for the video. A value of 0x01400010
    // written to REG_ZONE_X sets x1 to 16 and x2 to 320, at indexes 0 and 2; REG_ZONE_Y fills
    // indexes 1 and 3.
    if (addr == REG_ZONE_X || addr == REG_ZONE_Y) {
        int i = addr == REG_ZONE_X ? 0 : 1;
        st.zone[i] = static_cast<int>(v & 0xFFFF);
        st.zone[i + 2] = static_cast<int>(v >> 16);
        save_state();
    }
    reply(0x00, p);
}

// Handles class 0x24 payloads starting with 0x03. It receives the refusal as a flag instead of
// being skipped, because a refused state query still gets an answer while other refused shutter
// commands get none.
void on_shutter(const bytes &p, bool refused)
{
    // Missing bytes count as zero, so the two-byte payload 03 02 is also taken as a state query.
    uint8_t a = p.size() > 1 ? p[1] : 0, b = p.size() > 2 ? p[2] : 0;
    if (a == 0x02 && b == 0x00) { // state query
        // State 2 is closed and 1 is open; 0 reports the failure. The query changes nothing, so
        // the state file is left alone.
        if (!refused)
            reply(0x24, {0x03, 0x02, static_cast<uint8_t>(st.shutter_closed ? 2 : 1)});
        else
            reply(0x24, {0x03, 0x02, 0x00});
        return;
    }
    if (refused)
        return;
    // Pairs that match no branch change no setting but are still echoed.
    if (a == 0x06) {
        st.shutter_closed = true;
    } else if (a == 0x02 && (b == 0x01 || b == 0x02)) {
        // A correction ends with the shutter open, and the closed phase is never stored. The
        // counter is what tells a reader of the state file that one took place.
        st.shutter_closed = false;
        st.shutter_corrections++;
    } else if (a == 0x03 && b == 0x04) {
        st.shutter_auto = 0;
    } else if (a == 0x02 && b == 0x03) {
        st.shutter_auto = 1;
    } else if (a == 0x01) {
        st.shutter_closed = false;
    }
    save_state();
    reply(0x24, p);
}

void on_image(const bytes &p, bool refused)
{
    if (p.empty())
        return;
    // Passed on before the refusal test below, since on_shutter() has to answer a refused state
    // query itself.
    if (p[0] == 0x03) {
        on_shutter(p, refused);
        return;
    }
    if (refused)
        return;
    switch (p[0]) {
    case 0x02: // image item
        // A payload too short to hold a value leaves the setting as it was, yet is still echoed at
        // the end, as are unknown items.
        if (p.size() >= 3) {
            int v = p[2];
            switch (p[1]) {
            case 0x00: st.brightness = v; break;
            case 0x01: st.contrast = v; break;
            case 0x03: st.dde = v; break;
            case 0x04: st.dde_mode = v; break;
            case 0x05: st.denoise = v; break;
            case 0x07: st.vertical = v; break;
            default: break;
            }
        }
        break;
    case 0x04:
        if (p.size() >= 3)
            st.zoom = p[2];
        break;
    case 0x09:
        if (p.size() >= 4)
            st.output_format = p[3];
        break;
    // Any nonzero byte is stored as 1, so the state file holds 0 or 1.
    case 0x0A:
        if (p.size() >= 2)
            st.freeze = p[1] ? 1 : 0;
        break;
    case 0x0D:
        if (p.size() >= 2)
            st.hotspot_zoom = p[1];
        break;
    default:
        break;
    }
    save_state();
    reply(0x24, p);
}

// Begins an upload. The caller must have checked that the frame is 20 bytes long, as the announced
// size is read from bytes 12 to 15, low byte first. From then on on_frame() sends matching frames
// to on_chunk() until that many bytes have come in.
void on_start_frame(const bytes &f, transfer_kind kind)
{
    xfer.kind = kind;
    xfer.size = f[12] | f[13] << 8 | f[14] << 16 | static_cast<uint32_t>(f[15]) << 24;
    xfer.received = 0;
    xfer.total = 0;
    // The core prepares its flash in silence; the sender waits before the first chunk.
    log_line("transfer start: %u bytes", xfer.size);
}

// Counts one chunk and acknowledges it under its own class with a single zero byte.
void on_chunk(const bytes &f)
{
    size_t n = f.size() - 8;
    xfer.received += static_cast<uint32_t>(n);
    // The 16-bit sum is sign-extended before it is added, and the sender has to do the same for
    // the totals to agree. A frame sum of 0x1234 adds 0x1234, but 0x9000 adds 0xFFFF9000. The
    // total wraps at 32 bits.
    xfer.total += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(sum16(f.data(), f.size()))));
    reply(f[1], {0x00});
    // Palette and OP uploads have no end frame, so the byte count finishes them. A firmware upload
    // stays open until on_firmware_end() has compared the totals.
    if (xfer.kind != transfer_kind::firmware && xfer.received >= xfer.size) {
        log_line("table upload complete: %u bytes", xfer.received);
        xfer.kind = transfer_kind::none;
    }
}

// Closes a firmware upload and reports status 0 for success, 1 for a refusal and 2 when the total
// or the byte count disagrees. A refusal takes precedence over a mismatch.
void on_firmware_end(const bytes &p, bool refused)
{
    // An end frame too short to carry a total counts as a total of zero.
    uint32_t total = p.size() >= 4 ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24) : 0;
    uint8_t status = 0;
    if (refused)
        status = 1;
    else if (total != xfer.total || xfer.received != xfer.size)
        status = 2;
    log_line("firmware end: %u of %u bytes, total %08X (expected %08X), status %u", xfer.received, xfer.size, total,
         xfer.total, status);
    // Cleared whatever the status, so another attempt has to begin with a new start frame.
    xfer.kind = transfer_kind::none;
    reply(0x09, {0x04, status});
}

// Carries out one complete frame. take_frame() has already checked the sum and the 8-byte minimum,
// so the header can be read without further tests; payload lengths are checked in the individual
// cases.
void on_frame(const bytes &f)
{
    uint8_t cls = f[1], count = f[2], flag = f[3];
    bytes p(f.begin() + 8, f.end());
    // Worked out once, but applied in each case, because some refused commands answer with a
    // failure code and others stay silent.
    bool refused = is_refused(cls, p);
    if (refused)
        log_line("refusing class %02X", cls);

    // Chunks of a running upload come before any command reading of the same class.
    if (xfer.kind != transfer_kind::none && xfer.received < xfer.size) {
        // Chunks are accepted even when their class is refused. For firmware the refusal then
        // shows in the status of the end frame.
        uint8_t want = xfer.kind == transfer_kind::firmware ? 0x09 : 0x06;
        if (cls == want && f.size() > 8 && count == f.size() - 8) {
            on_chunk(f);
            return;
        }
    }

    switch (cls) {
    case 0x01:
        if (!refused)
            reply(0x01, {static_cast<uint8_t>(cfg.chip), static_cast<uint8_t>(cfg.chip >> 8)});
        return;
    case 0x10:
        if (p.size() >= 2 && p[0] == 0x01) {
            // Sent high byte first, unlike the other numbers here: 0x01000203 goes out as 01 00 02
            // 03.
            uint32_t v = p[1] == 0x00 ? cfg.sw_version : cfg.hw_version;
            if (!refused)
                reply(0x10, {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                             static_cast<uint8_t>(v)});
            return;
        }
        if (p.size() >= 3 && p[0] == 0x02 && !refused) {
            st.hotspot = p[2] ? 1 : 0;
            save_state();
            reply(0x10, p);
        }
        return;
    case 0x11:
        if (p.size() >= 3 && !refused) {
            st.palette = p[2];
            save_state();
            reply(0x11, p);
        }
        return;
    case 0x20:
        if (refused || p.size() < 2)
            return;
        // A zero second byte asks for the identity; anything else asks for the sensor size, low
        // bytes first, so 640 x 512 is answered as 80 02 00 02.
        if (p[1] == 0x00)
            reply(0x20, {cfg.maker[0], cfg.maker[1], cfg.mode[0], cfg.mode[1]});
        else
            reply(0x20, {static_cast<uint8_t>(cfg.width), static_cast<uint8_t>(cfg.width >> 8),
                         static_cast<uint8_t>(cfg.height), static_cast<uint8_t>(cfg.height >> 8)});
        return;
    case 0x24:
        on_image(p, refused);
        return;
    case 0x00:
        if (!refused)
            on_register(p);
        return;
    case 0x06:
        // The length test guarantees 12 payload bytes, which the reads below and in
        // on_start_frame() depend on. The flag byte alone tells a palette upload from an OP one.
        if (f.size() == 20 && count == 0x0C && p[0] == 0x02) {
            on_start_frame(f, flag ? transfer_kind::palette : transfer_kind::op);
            return;
        }
        if (f.size() == 20 && count == 0x0C && p[0] == 0x01 && p[2] == 0x09) {
            // The request itself states how many bytes to send, in payload bytes 4 to 7.
            uint32_t n = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
            if (!refused)
                send_table(0x06, n);
            return;
        }
        if (p.size() >= 2 && p[0] == 0x01 && p[1] == 0x0C) { // bad-pixel count
            if (!refused)
                reply(0x06, {static_cast<uint8_t>(cfg.bad_count), static_cast<uint8_t>(cfg.bad_count >> 8)});
            return;
        }
        log_line("unknown class 06 frame");
        return;
    case 0x08:
        // The length follows from the sensor size, at two bytes per pixel.
        if (p.size() >= 5 && p[0] == 0x01 && p[1] == 0x01 && !refused)
            send_table(0x08, static_cast<uint32_t>(cfg.width) * cfg.height * 2);
        return;
    case 0x09:
        if (f.size() == 20 && count == 0x0C && p[0] == 0x04) {
            on_start_frame(f, transfer_kind::firmware);
            return;
        }
        // Reached once the announced bytes are in, because until then a frame of this class whose
        // count fits is taken as a chunk above.
        if (count == 0x04 && xfer.kind == transfer_kind::firmware) {
            on_firmware_end(p, refused);
            return;
        }
        log_line("firmware frame outside a transfer");
        return;
    case 0x25:
        if (refused)
            return;
        // All seven parameters go out as 14 bytes, low byte first; 1200 is sent as B0 04.
        if (p.size() >= 4 && p[0] == 0x01 && p[1] == 0x00) {
            bytes v;
            for (uint16_t b : bias) {
                v.push_back(static_cast<uint8_t>(b));
                v.push_back(static_cast<uint8_t>(b >> 8));
            }
            reply(0x25, v);
            return;
        }
        // The index test keeps the write inside bias. A payload that fails it is echoed without
        // changing anything.
        if (p.size() >= 4 && p[0] == 0x00 && p[1] < 7) {
            bias[p[1]] = static_cast<uint16_t>(p[2] | p[3] << 8);
            log_line("bias %u = %u", p[1], bias[p[1]]);
        }
        reply(0x25, p);
        return;
    case 0x27:
        // This form reports a result, 0x03 for done and 0x00 for refused. Other payloads of the
        // class are echoed, or left unanswered when refused.
        if (p.size() >= 1 && p[0] == 0x03) {
            reply(0x27, {static_cast<uint8_t>(refused ? 0x00 : 0x03)});
            return;
        }
        if (!refused)
            reply(0x27, p);
        return;
    case 0x55:
        // Answers like the 0x03 form of class 0x27, with a second byte that is the same in both
        // outcomes.
        if (p.size() >= 1 && p[0] == 0x03) {
            reply(0x55, {static_cast<uint8_t>(refused ? 0x00 : 0x03), 0x20});
            return;
        }
        if (!refused)
            reply(0x55, p);
        return;
    case 0x4A:
        if (refused)
            return;
        // 0xFF asks for the stored byte and 0x03 is merely echoed, so neither may overwrite
        // st.cover.
        if (p.size() == 1 && p[0] != 0xFF && p[0] != 0x03) {
            st.cover = p[0];
            save_state();
        }
        if (p.size() == 1 && p[0] == 0xFF) {
            reply(0x4A, {static_cast<uint8_t>(st.cover)});
            return;
        }
        reply(0x4A, p);
        return;
    // Nothing is kept for these classes; the echo is the whole effect.
    case 0x30: case 0x36: case 0x45: case 0x56:
        if (!refused)
            reply(cls, p);
        return;
    default:
        log_line("unknown class %02X", cls);
        return;
    }
}

// ------------------------------------------------------------------ framing

void log_frame(const uint8_t *p, size_t n, const char *note)
{
    std::string h = hex(p, n);
    // The frame log holds bare hex, one frame per line, and is flushed at once so that another
    // process can follow it while the simulator runs. The note goes to the event log only.
    if (frame_log) {
        fprintf(frame_log, "%s\n", h.c_str());
        fflush(frame_log);
    }
    log_line("%s %s", note, h.c_str());
}

// Splits what arrived into frames. The program writes one frame per write, but a few of
// its frames carry a count byte that does not match their length, so the sum decides.
// Returns the number of bytes consumed; 0 when more bytes are needed.
size_t take_frame(const bytes &buf, bool stale)
{
    // The caller must not pass an empty buffer, as the first byte is read unconditionally. stale
    // means no bytes have arrived for a while, so waiting for the rest is no longer worthwhile.
    size_t n = buf.size();
    const uint8_t *b = buf.data();
    if (b[0] == 0x68) {
        if (n < 8)
            return stale ? n : 0;
        size_t want = 8 + b[2];
        // The length given by the count byte is tried first, which also separates frames that
        // arrived back to back.
        if (n >= want && sum_ok(b, want)) {
            bytes f(b, b + want);
            log_frame(b, want, "recv");
            on_frame(f);
            return want;
        }
        // Next the whole buffer is tried as one frame, which catches a frame whose count byte is
        // wrong.
        if (sum_ok(b, n)) {
            bytes f(b, b + n);
            log_frame(b, n, "recv");
            on_frame(f);
            return n;
        }
        // The count promises more than has arrived, so the rest may still be on its way.
        if (n < want && !stale)
            return 0;
        // Looks for a frame with a wrong count that is followed by other bytes. The shortest
        // length with a matching sum wins.
        for (size_t l = 8; l < n; l++)
            if (sum_ok(b, l)) {
                bytes f(b, b + l);
                log_frame(b, l, "recv");
                on_frame(f);
                return l;
            }
        if (!stale)
            return 0;
        // No length fits and nothing more has come, so the whole buffer is dropped; otherwise
        // these bytes would block the frames after them.
        log_frame(b, n, "bad frame");
        return n;
    }
    if (b[0] == 0xF0) {
        // For these frames the second byte plus 4 is the full length. Zero marks that this byte
        // has not arrived yet. They are logged and consumed without an answer.
        size_t want = n >= 2 ? static_cast<size_t>(b[1]) + 4 : 0;
        if (want && n >= want) {
            log_frame(b, want, "recv gk");
            return want;
        }
        if (!stale)
            return 0;
        log_frame(b, n, "recv gk (short)");
        return n;
    }
    // Skips to the next byte that could start a frame. Starting at 1 means at least one byte is
    // consumed, so the caller's loop moves on.
    size_t l = 1;
    while (l < n && b[l] != 0x68 && b[l] != 0xF0)
        l++;
    log_frame(b, l, "recv unframed");
    return l;
}

// ------------------------------------------------------------------ set-up

void usage(FILE *out)
{
    // The defaults in this text are typed by hand and have to be changed together with those in
    // config and bias.
    fprintf(out,
            "usage: ircore_sim [options]\n"
            "Simulates the infrared core on a pseudo-terminal linked at $VR_ROOT/dev/ttyS1.\n"
            "\n"
            "  --root DIR          device root (default $VR_ROOT)\n"
            "  --device PATH       device path under the root (default /dev/ttyS1)\n"
            "  --size WxH          sensor size (default 640x512)\n"
            "  --chip WORD         connection-check chip word (default 0x7609)\n"
            "  --maker B0,B1       the two maker bytes of the identity reply (default 0x00,0x01)\n"
            "  --mode A,B          the two core-mode bytes ending the identity reply (default 4,1)\n"
            "  --sw-version HEX    software version word (default 0x01000203)\n"
            "  --hw-version HEX    hardware version word (default 0x02000100)\n"
            "  --bad-count N       bad pixels reported after a scan (default 12)\n"
            "  --bias V1,...,V7    the seven detector parameters the core holds (bias 1-4, integration\n"
            "                      capacitor, integration time, frame rate; default\n"
            "                      1200,1300,1400,1500,3,120,50)\n"
            "  --mean V1[,V2...]   mean output value: successive reads answer V1, V2, ... and then the\n"
            "                      last one (default 8192)\n"
            "  --refuse CLASS[:B]  refuse commands of this class (hex), optionally only those whose\n"
            "                      first payload byte is B: a command with a status answers failure\n"
            "                      (firmware end 1, bad-pixel scan/store 0, shutter state 0), any\n"
            "                      other stays unanswered. May be repeated.\n"
            "  --silent            read and log frames but never answer\n"
            "  --frame-log FILE    received frames as hex lines (default $VR_ROOT/sim/ircore_frames.log)\n"
            "  --log FILE          event log (default $VR_ROOT/sim/ircore_sim.log)\n"
            "  --state FILE        settings for the video (default $VR_ROOT/sim/ircore.state);\n"
            "                      key=value lines: palette brightness contrast dde dde_mode denoise\n"
            "                      vertical shutter(open|closed) shutter_auto shutter_corrections\n"
            "                      freeze hotspot hotspot_zoom zoom output_format cover zone width\n"
            "                      height scene seq target\n"
            "  --scene NAME        what the video shows: field (default, the thermal scene), white or\n"
            "                      black (every pixel, whatever the palette); SIGUSR1 swaps white\n"
            "                      and black\n"
            "  --target X,Y        the white scene with a black 8 x 8 square centred on frame point\n"
            "                      X,Y (0..639, 0..479): a mark to aim at\n"
            "  --help              this text\n"
            "\n"
            "Prints \"ready <slave>\" on standard output once the link is in place; SIGTERM or\n"
            "SIGINT removes the link and ends it.\n");
}

// Reads two byte values separated by a comma. Base 0 accepts decimal and 0x notation alike. out is
// written only once both values have passed, so a failure leaves the defaults in place.
bool parse_pair(const char *s, uint8_t out[2])
{
    char *end = nullptr;
    unsigned long a = strtoul(s, &end, 0);
    if (!end || *end != ',')
        return false;
    unsigned long b = strtoul(end + 1, &end, 0);
    if (*end || a > 255 || b > 255)
        return false;
    out[0] = static_cast<uint8_t>(a);
    out[1] = static_cast<uint8_t>(b);
    return true;
}

// Comma-separated 16-bit values, count of them between min_n and max_n.
bool parse_u16_list(const char *s, std::vector<uint16_t> &out, size_t min_n, size_t max_n)
{
    out.clear();
    const char *p = s;
    for (;;) {
        char *end = nullptr;
        // strtoul reports overflow through errno but does not reset it on success, so an old value
        // would look like an error.
        errno = 0;
        unsigned long v = strtoul(p, &end, 0);
        // end == p catches an empty item, as in "1,,2" or after a trailing comma. The size test
        // fires when a further value follows the last one allowed.
        if (end == p || errno || v > 65535 || out.size() == max_n)
            return false;
        out.push_back(static_cast<uint16_t>(v));
        if (*end == '\0')
            break;
        if (*end != ',')
            return false;
        p = end + 1;
    }
    return out.size() >= min_n;
}

// Fills cfg and bias from the environment and the options, in the order given. Returns false after
// a bad option or an unusable root, which main() turns into exit code 2.
bool parse_args(int argc, char **argv)
{
    // Numbered from 1 and kept small so that no value equals the '?' that getopt_long returns for
    // an unknown option, which must reach the default case.
    enum { o_root = 1, o_device, o_size, o_chip, o_maker, o_mode, o_sw, o_hw, o_bad, o_refuse, o_silent, o_flog,
           o_log, o_state, o_help, o_bias, o_mean, o_scene, o_target };
    static const option opts[] = {
        {"root", required_argument, nullptr, o_root}, {"device", required_argument, nullptr, o_device},
        {"size", required_argument, nullptr, o_size}, {"chip", required_argument, nullptr, o_chip},
        {"maker", required_argument, nullptr, o_maker}, {"mode", required_argument, nullptr, o_mode},
        {"sw-version", required_argument, nullptr, o_sw}, {"hw-version", required_argument, nullptr, o_hw},
        {"bad-count", required_argument, nullptr, o_bad}, {"refuse", required_argument, nullptr, o_refuse},
        {"silent", no_argument, nullptr, o_silent}, {"frame-log", required_argument, nullptr, o_flog},
        {"log", required_argument, nullptr, o_log}, {"state", required_argument, nullptr, o_state},
        {"help", no_argument, nullptr, o_help}, {"bias", required_argument, nullptr, o_bias},
        {"mean", required_argument, nullptr, o_mean}, {"scene", required_argument, nullptr, o_scene},
        {"target", required_argument, nullptr, o_target}, {nullptr, 0, nullptr, 0}};
    // Read before the options, so --root takes precedence over the environment.
    const char *env_root = getenv("VR_ROOT");
    cfg.root = env_root ? env_root : "";
    int c;
    while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
        char *end = nullptr;
        switch (c) {
        case o_root: cfg.root = optarg; break;
        case o_device: cfg.device = optarg; break;
        case o_size: {
            unsigned w = 0, h = 0;
            // Both dimensions must fit in 16 bits, as the size reply sends two bytes for each.
            if (sscanf(optarg, "%ux%u", &w, &h) != 2 || !w || !h || w > 65535 || h > 65535) {
                fprintf(stderr, "ircore_sim: bad --size %s (WxH)\n", optarg);
                return false;
            }
            cfg.width = static_cast<uint16_t>(w);
            cfg.height = static_cast<uint16_t>(h);
            break;
        }
        case o_chip: cfg.chip = static_cast<uint16_t>(strtoul(optarg, &end, 0)); break;
        case o_maker:
            if (!parse_pair(optarg, cfg.maker)) {
                fprintf(stderr, "ircore_sim: bad --maker %s (B0,B1)\n", optarg);
                return false;
            }
            break;
        case o_mode:
            if (!parse_pair(optarg, cfg.mode)) {
                fprintf(stderr, "ircore_sim: bad --mode %s (A,B)\n", optarg);
                return false;
            }
            break;
        case o_sw: cfg.sw_version = static_cast<uint32_t>(strtoul(optarg, &end, 16)); break;
        case o_hw: cfg.hw_version = static_cast<uint32_t>(strtoul(optarg, &end, 16)); break;
        case o_bad: cfg.bad_count = static_cast<uint16_t>(strtoul(optarg, &end, 0)); break;
        case o_refuse: {
            // Starts as a rule for the whole class; a colon and a second hex number narrow it to
            // one first byte.
            refusal r{static_cast<int>(strtoul(optarg, &end, 16)), -1};
            if (end && *end == ':')
                r.sub = static_cast<int>(strtoul(end + 1, &end, 16));
            if (!end || *end || r.cls > 255 || r.sub > 255) {
                fprintf(stderr, "ircore_sim: bad --refuse %s (CLASS[:BYTE] in hex)\n", optarg);
                return false;
            }
            cfg.refused.push_back(r);
            break;
        }
        case o_bias: {
            std::vector<uint16_t> v;
            if (!parse_u16_list(optarg, v, 7, 7)) {
                fprintf(stderr, "ircore_sim: bad --bias %s (seven values 0..65535)\n", optarg);
                return false;
            }
            std::copy(v.begin(), v.end(), bias);
            break;
        }
        case o_mean:
            if (!parse_u16_list(optarg, cfg.avg_values, 1, 64)) {
                fprintf(stderr, "ircore_sim: bad --mean %s (values 0..65535)\n", optarg);
                return false;
            }
            break;
        case o_scene:
            cfg.scene = optarg;
            if (cfg.scene != "field" && cfg.scene != "white" && cfg.scene != "black") {
                fprintf(stderr, "ircore_sim: bad --scene %s (field, white or black)\n", optarg);
                return false;
            }
            break;
        case o_target: {
            char *end = nullptr;
            // y starts at -1 so that an argument without the second number fails the range test.
            long x = strtol(optarg, &end, 10), y = -1;
            if (end && *end == ',')
                y = strtol(end + 1, &end, 10);
            if (!end || *end || x < 0 || x > 639 || y < 0 || y > 479) {
                fprintf(stderr, "ircore_sim: bad --target %s (X,Y of the 640 x 480 frame)\n", optarg);
                return false;
            }
            cfg.target_x = static_cast<int>(x);
            cfg.target_y = static_cast<int>(y);
            // The black square needs a white background, so the scene is switched along with it.
            cfg.scene = "white";
            break;
        }
        case o_silent: cfg.silent = true; break;
        case o_flog: cfg.frame_log_path = optarg; break;
        case o_log: cfg.log_path = optarg; break;
        case o_state: cfg.state_path = optarg; break;
        // Exits here, before the root is checked, so the help is available without one.
        case o_help: usage(stdout); exit(0);
        default: usage(stderr); return false;
        }
    }
    if (!sim::check_root(cfg.root))
        return false;
    // Default paths are built only after the options are read, because they depend on the final
    // root.
    if (cfg.log_path.empty())
        cfg.log_path = cfg.root + "/sim/ircore_sim.log";
    if (cfg.frame_log_path.empty())
        cfg.frame_log_path = cfg.root + "/sim/ircore_frames.log";
    if (cfg.state_path.empty())
        cfg.state_path = cfg.root + "/sim/ircore.state";
    return true;
}

} // namespace

// Sets everything up, announces the terminal and serves frames until a stop signal. Returns 2 for
// bad arguments and 1 if the terminal cannot be opened.
int main(int argc, char **argv)
{
    sim::prog = "ircore_sim";
    if (!parse_args(argc, argv))
        return 2;
    make_dirs(cfg.log_path);
    make_dirs(cfg.frame_log_path);
    make_dirs(cfg.state_path);
    // The event log grows over several runs, while the frame log starts empty each time.
    log_file = fopen(cfg.log_path.c_str(), "a");
    frame_log = fopen(cfg.frame_log_path.c_str(), "w");

    sim::catch_signals();
    // The handler only sets a flag. The swap writes files, which a signal handler must not do, so
    // the loop below performs it.
    signal(SIGUSR1, [](int) { swap_scene = 1; });

    // The hot spot sits at the sensor's centre: bits 0-9 x, bits 10-19 y less 20.
    uint32_t hx = cfg.width / 2u, hy = cfg.height / 2u;
    // For 640 x 512 this is x 320 and y 256 - 20 = 236, packed as 0x3B140. On a sensor less than
    // 40 lines high y becomes 0, as the unsigned subtraction would wrap otherwise.
    regs[REG_HOTSPOT] = (hx & 0x3FF) | (((hy >= 20 ? hy - 20 : 0) & 0x3FF) << 10);
    // The search zone starts as the whole sensor, which is known only now that the options are
    // read.
    st.zone[2] = cfg.width;
    st.zone[3] = cfg.height;

    if (!sim::open_pty(port, cfg.root + cfg.device))
        return 1;
    // Written before the ready line, so whoever waits for that line can read the state straight
    // away.
    save_state();
    log_line("started: %s -> %s, sensor %ux%u, chip %04X%s", port.link_path.c_str(), port.slave_name.c_str(), cfg.width,
         cfg.height, cfg.chip, cfg.silent ? ", silent" : "");
    printf("ready %s\n", port.slave_name.c_str());
    // Standard output is buffered when it is a pipe, and the waiting process would not see the
    // line without this.
    fflush(stdout);

    bytes pending;
    timespec last_rx{};
    while (!quit) {
        pollfd p{port.master_fd, POLLIN, 0};
        // With nothing pending, half a second limits how long a stop request can go unnoticed.
        // With a partial frame waiting, 20 ms lets the staleness test below act soon after its
        // limit.
        int r = poll(&p, 1, pending.empty() ? 500 : 20);
        if (r < 0 && errno != EINTR)
            break;
        if (swap_scene) {
            swap_scene = 0;
            // The signal has no effect on the field scene.
            if (cfg.scene != "field") {
                cfg.scene = cfg.scene == "white" ? "black" : "white";
                log_line("scene %s", cfg.scene.c_str());
                save_state();
            }
        }
        if (r > 0 && (p.revents & POLLIN)) {
            uint8_t buf[4096];
            ssize_t n = read(port.master_fd, buf, sizeof(buf));
            if (n > 0) {
                // One read may bring part of a frame or several at once, so bytes are collected
                // here and take_frame() finds the boundaries.
                pending.insert(pending.end(), buf, buf + n);
                clock_gettime(CLOCK_MONOTONIC, &last_rx);
            }
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still add up: from 1.990 s to 2.050 s is 1000 -
        // 940 = 60 ms.
        long idle_ms = (now.tv_sec - last_rx.tv_sec) * 1000 + (now.tv_nsec - last_rx.tv_nsec) / 1000000;
        // A pause of 50 ms is taken as the end of a write, after which take_frame() stops waiting
        // for missing bytes.
        bool stale = idle_ms >= 50;
        // Repeats until the buffer is empty or take_frame() returns 0, in which case the remainder
        // is kept for the next read.
        while (!pending.empty()) {
            size_t used = take_frame(pending, stale);
            if (!used)
                break;
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
        }
    }
    log_line("stopping");
    sim::remove_link(port);
    return 0;
}
