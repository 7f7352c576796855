// ir256_sim: the 256x192 infrared module on its I2C bus and its SPI video port.
//
// It wraps the in-process module model (host/lib/vdmodule) and serves the bus link: the
// module at 0x3C of "/dev/i2c-3" on $VR_ROOT/sim/bus/i2c-3 and its video port "/dev/spidev1.0"
// on $VR_ROOT/sim/bus/spidev1.0 (see host/lib/platform/host_bus.h).
//
// I2C: multi-byte register writes and the status register 0x0200 are the module's command
// window (the model runs the commands). Besides it the module takes raw command arrays, one
// byte per register (0x9D00-0x9D07 and 0x1D00-0x1D0F, starting at 0x9D00 or 0x1D00): the
// array is carried out when the host reads back (the status register 0x0002, or the statistics
// at 0x1D10), and 0x0002 answers 0 for done, 1 for refused.
//
// SPI (4,096-byte transfers): a transfer starting 0xAA waits for the next frame at the
// preview rate and gives a 512-byte header, then the image half; 0x55 continues; 0xCC gives
// the same frame's temperature half. Image half: 256x192 YUYV of a moving scene in the
// module's palette with its brightness and contrast, flat while the shutter acts; raw 14-bit
// values while the 16-bit preview is on. Temperature half: 1/64 K per pixel, turned by 180
// degrees as the module sends it.
//
// Statistics queries (whole frame, rectangle, NUC value) answer from the temperature scene;
// points are in the 640x480 coordinates of the display pipeline.
//
// Log $VR_ROOT/sim/ir256.log: seconds since start, then one line per I2C message
// ("w 3c 1d 00 ..", "r 3c .."), per command carried out ("cmd 0xC214 p16=6 p1=0 p2=0"), per
// refusal and per SPI half read to its end ("spi 0xAA frame 12: 25 transfers").
#include <getopt.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_bus.h"
#include "ruzuzaradavu.h"
#include "vdmodule/vdmodule.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 256, kH = 192;
constexpr size_t kHalfBytes = kW * kH * 2;
constexpr size_t kHeaderBytes = 512;
constexpr uint16_t kRawStatus = 0x0002;
constexpr uint16_t kSdkStatus = 0x0200;
constexpr uint16_t kStatsData = 0x1D10;
constexpr uint8_t kStatusBusy = 0x01;
// A background update shows a flat picture for this long.
constexpr auto kShutterFlat = std::chrono::milliseconds(300);

struct Hot {
    bool on = false;
    int x = 0, y = 0, size = 8;
    double celsius = 0;
};

struct Options {
    std::string root;
    std::string flash_path;
    uint8_t version[4] = {0x01, 0x0A, 0x06, 0x00}; // as the module sends them
    double ambient = 20.0;
    Hot hot;
    std::map<uint16_t, int> refusals; // command word: runs still to refuse
};

Options opt;
Clock::time_point t0 = Clock::now();

std::mutex log_lock;
FILE *log_file = nullptr;

void sim_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void sim_log(const char *fmt, ...)
{
    std::lock_guard<std::mutex> g(log_lock);
    if (!log_file)
        return;
    fprintf(log_file, "%10.3f ", std::chrono::duration<double>(Clock::now() - t0).count());
    va_list ap;
    va_start(ap, fmt);
    vfprintf(log_file, fmt, ap);
    va_end(ap);
    fputc('\n', log_file);
    fflush(log_file);
}

std::string hex(const uint8_t *p, size_t n, size_t limit = 24)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n && i < limit; i++) {
        snprintf(b, sizeof(b), "%s%02x", i ? " " : "", p[i]);
        s += b;
    }
    if (n > limit)
        s += " ..";
    return s;
}

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void put_be16(std::vector<uint8_t> &out, int v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// ------------------------------------------------------------------ the scene

uint16_t kelvin64(double celsius)
{
    return static_cast<uint16_t>(std::clamp(std::lround((celsius + 273.15) * 64.0), 0L, 65535L));
}

bool in_hot(int x, int y)
{
    const Hot &h = opt.hot;
    return h.on && x >= h.x && x < h.x + h.size && y >= h.y && y < h.y + h.size;
}

// Temperature at a picture point (1/64 K).
uint16_t temp_at(int x, int y)
{
    return in_hot(x, y) ? kelvin64(opt.hot.celsius) : kelvin64(opt.ambient);
}

// Grey level 0..1 of the moving scene: a warm blob circling over a ramp, the hot square white.
double scene_at(int x, int y, double t)
{
    if (in_hot(x, y))
        return 1.0;
    double cx = 128 + 80 * std::cos(t * 0.8), cy = 96 + 50 * std::sin(t * 0.8);
    double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    return std::clamp(0.15 + 0.35 * y / kH + 0.45 * std::exp(-d2 / 900.0), 0.0, 1.0);
}

struct Stats {
    uint16_t max = 0, min = 0xFFFF;
    uint32_t sum = 0, count = 0;
    int max_x = 0, max_y = 0, min_x = 0, min_y = 0;
};

Stats stats_of(int x1, int y1, int x2, int y2)
{
    Stats s;
    x1 = std::clamp(x1, 0, kW - 1), x2 = std::clamp(x2, 0, kW - 1);
    y1 = std::clamp(y1, 0, kH - 1), y2 = std::clamp(y2, 0, kH - 1);
    for (int y = std::min(y1, y2); y <= std::max(y1, y2); y++)
        for (int x = std::min(x1, x2); x <= std::max(x1, x2); x++) {
            uint16_t v = temp_at(x, y);
            if (v > s.max)
                s.max = v, s.max_x = x, s.max_y = y;
            if (v < s.min)
                s.min = v, s.min_x = x, s.min_y = y;
            s.sum += v;
            s.count++;
        }
    return s;
}

// Sensor to display coordinates (640x480 from 256x192) and back.
int to_display(int v)
{
    return v * 5 / 2;
}
int to_sensor(int v)
{
    return v * 2 / 5;
}

// Replies of the statistics queries, big-endian 16-bit values; empty for other words.
std::vector<uint8_t> stats_reply(uint16_t word, const uint8_t *header16)
{
    std::vector<uint8_t> out;
    // Points travel x then y, each 16 bits.
    auto px = [&](int at) { return be16(header16 + at); };
    if (word == 0x8311) {
        Stats s = stats_of(0, 0, kW - 1, kH - 1);
        for (int v : {int(s.max), int(s.min), to_display(s.min_x), to_display(s.min_y), to_display(s.max_x),
                      to_display(s.max_y)})
            put_be16(out, v);
    } else if (word == 0x8C11) {
        Stats s = stats_of(to_sensor(px(4)), to_sensor(px(6)), to_sensor(px(8)), to_sensor(px(10)));
        for (int v : {int(s.max), int(s.min), int(s.count ? s.sum / s.count : 0), to_display(s.min_x),
                      to_display(s.min_y), to_display(s.max_x), to_display(s.max_y)})
            put_be16(out, v);
    } else if (word == 0x8611) {
        int x = std::clamp<int>(px(4), 0, kW - 1), y = std::clamp<int>(px(6), 0, kH - 1);
        put_be16(out, temp_at(x, y) / 4); // 1/16 K
    }
    return out;
}

// ------------------------------------------------------------------ the I2C side

std::mutex bus_lock; // one I2C request at a time; guards everything below
std::array<uint8_t, 0x200> shadow{}; // what the host wrote into the window
uint8_t status_override = 0;          // busy while a refused command "runs"
bool raw_mode = false, raw_done = false, raw_header_used = false;
std::array<uint8_t, 16> raw_window{};
std::array<uint8_t, 8> raw_header{};
uint8_t raw_status = 0;
std::atomic<bool> flash_dirty{false};
std::atomic<bool> y16_on{false};
std::atomic<int64_t> flat_until_ms{0};

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

void log_command(const vdmodule_command &c)
{
    bool is_long = (c.word & 0xFF) >= 0x10 && (c.word & 0xFF) <= 0x14;
    std::string data = c.data.empty() ? "" : " data=" + hex(c.data.data(), c.data.size());
    if (is_long)
        sim_log("cmd 0x%04X p16=%u p1=%u p2=%u len=%u%s", c.word, c.p16, c.p1, c.p2, c.length, data.c_str());
    else
        sim_log("cmd 0x%04X arg=0x%08X len=%u%s", c.word, c.arg, c.length, data.c_str());
}

// What the module's commands change beyond the model: the picture's modes and the flash file.
void note_command(const vdmodule_command &c)
{
    switch (c.word) {
    case 0x010A:
        y16_on = true;
        break;
    case 0x020A:
        y16_on = false;
        break;
    case 0xC10D:
        flat_until_ms = now_ms() + kShutterFlat.count();
        break;
    case 0xC201:
    case 0x0801:
        flash_dirty = true;
        break;
    default:
        break;
    }
}

// A register write into the model; true when a command ran and was refused.
bool model_write(uint16_t reg, const uint8_t *data, size_t length)
{
    uint16_t place = reg & 0x7FFF;
    if (place >= 0x1D00 && place + length <= 0x1D00 + shadow.size())
        std::copy_n(data, length, shadow.begin() + (place - 0x1D00));
    status_override = 0;
    uint16_t word = static_cast<uint16_t>(shadow[0] | shadow[1] << 8);
    bool pushed = false;
    if (!(reg & 0x8000)) {
        std::vector<uint8_t> reply = stats_reply(word, shadow.data());
        if (!reply.empty()) {
            vdmodule_with([&](vdmodule_state &m) { m.replies.push_back(reply); });
            pushed = true;
        }
    }
    vdmodule_reg_write(reg, data, length);
    std::vector<vdmodule_command> ran = vdmodule_commands();
    vdmodule_journal_clear();
    if (pushed && ran.empty())
        vdmodule_with([](vdmodule_state &m) { m.replies.clear(); });
    bool refused = false;
    for (const vdmodule_command &c : ran) {
        log_command(c);
        note_command(c);
        auto it = opt.refusals.find(c.word);
        if (it != opt.refusals.end() && it->second > 0) {
            it->second--;
            refused = true;
            sim_log("refuse 0x%04X", c.word);
        }
    }
    if (refused)
        status_override = kStatusBusy;
    return refused;
}

bool raw_register(uint16_t reg)
{
    return (reg >= 0x9D00 && reg < 0x9D08) || (reg >= 0x1D00 && reg < 0x1D10);
}

void raw_write(uint16_t reg, uint8_t v)
{
    if (!raw_mode) {
        raw_mode = true;
        raw_done = false;
        raw_header_used = false;
        raw_window.fill(0);
        raw_header.fill(0);
    }
    if (reg >= 0x9D00 && reg < 0x9D08) {
        raw_header[reg - 0x9D00] = v;
        raw_header_used = true;
    } else if (reg >= 0x1D00 && reg < 0x1D00 + raw_window.size()) {
        raw_window[reg - 0x1D00] = v;
    }
}

// The array as one command of the window: a header at 0x9D00 with its second half at 0x1D08,
// or the command buffer alone.
void raw_carry_out()
{
    if (raw_done)
        return;
    raw_done = true;
    bool refused;
    if (raw_header_used) {
        model_write(0x9D00, raw_header.data(), raw_header.size());
        refused = model_write(0x1D08, raw_window.data() + 8, 8);
    } else {
        refused = model_write(0x1D00, raw_window.data(), 8);
    }
    status_override = 0;
    raw_status = refused ? 1 : 0;
}

// One I2C message pair or single write; the result for the whole request (count or -errno).
int i2c_request(std::vector<host_bus_i2c_msg> &msgs, const std::vector<uint8_t> &writes, std::vector<uint8_t> &reads)
{
    std::lock_guard<std::mutex> g(bus_lock);
    size_t at = 0;
    std::vector<std::vector<uint8_t>> wbufs;
    for (const auto &m : msgs) {
        if (m.flags & 1) { // I2C_M_RD
            wbufs.emplace_back();
            continue;
        }
        if (at + m.len > writes.size())
            return -EINVAL;
        wbufs.emplace_back(writes.begin() + static_cast<long>(at), writes.begin() + static_cast<long>(at + m.len));
        at += m.len;
    }
    for (size_t i = 0; i < msgs.size(); i++)
        if (!(msgs[i].flags & 1))
            sim_log("w %02x %s", msgs[i].addr, hex(wbufs[i].data(), wbufs[i].size()).c_str());
    if (msgs.empty() || msgs[0].addr != VDMODULE_SLAVE || (msgs[0].flags & 1) || wbufs[0].size() < 2)
        return -ENXIO;
    const std::vector<uint8_t> &w = wbufs[0];
    uint16_t reg = be16(w.data());
    if (msgs.size() == 1) {
        size_t n = w.size() - 2;
        if (n == 1 && raw_register(reg) && (raw_mode || reg == 0x1D00 || reg == 0x9D00)) {
            raw_write(reg, w[2]);
        } else {
            raw_mode = false;
            model_write(reg, w.data() + 2, n);
        }
        return 1;
    }
    if (msgs.size() != 2 || !(msgs[1].flags & 1) || msgs[1].addr != VDMODULE_SLAVE || w.size() != 2)
        return -EINVAL;
    std::vector<uint8_t> answer(msgs[1].len, 0);
    if (raw_mode && (reg == kRawStatus || reg == kStatsData))
        raw_carry_out();
    if (reg == kRawStatus) {
        answer.assign(msgs[1].len, 0);
        if (!answer.empty())
            answer[0] = raw_status;
        raw_mode = false;
    } else if (reg == kSdkStatus && status_override) {
        answer[0] = status_override;
    } else if (vdmodule_reg_read(reg, answer.data(), answer.size()) != 0) {
        return -EREMOTEIO;
    }
    vdmodule_journal_clear();
    sim_log("r %02x %s", msgs[1].addr, hex(answer.data(), answer.size()).c_str());
    reads.insert(reads.end(), answer.begin(), answer.end());
    return 2;
}

// ------------------------------------------------------------------ the SPI side

struct SpiPort {
    std::mutex lock;
    uint32_t mode = 0, bits = 8, speed = 500000;
    Clock::time_point next_frame = Clock::now();
    uint32_t frame = 0;
    double frame_t = 0;
    std::vector<uint8_t> half; // header and the half being read
    size_t pos = 0;
    uint8_t kind = 0;
    int transfers = 0;
    bool logged = true;
} spi;

int preview_fps()
{
    int fps = 25;
    vdmodule_with([&](vdmodule_state &m) {
        if (m.streaming && m.preview.size() >= 7 && m.preview[6] > 0)
            fps = m.preview[6];
    });
    return fps;
}

void property(int group, int index, int fallback, int &out)
{
    vdmodule_with([&](vdmodule_state &m) {
        auto it = m.props.find({group, index});
        out = it == m.props.end() ? fallback : it->second;
    });
}

void header_into(std::vector<uint8_t> &buf, uint8_t kind)
{
    buf.assign(kHeaderBytes, 0);
    memcpy(buf.data(), "ZVC1", 4);
    memcpy(buf.data() + 4, &spi.frame, sizeof(spi.frame));
    buf[8] = kind;
}

void image_half()
{
    header_into(spi.half, 0xAA);
    std::vector<uint16_t> y14(kW * kH);
    bool flat = now_ms() < flat_until_ms.load();
    int shutter_closed = 0;
    vdmodule_with([&](vdmodule_state &m) { shutter_closed = m.shutter_position; });
    flat = flat || shutter_closed == 1;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            y14[y * kW + x] = static_cast<uint16_t>(flat ? 8192 : std::lround(scene_at(x, y, spi.frame_t) * 16383));
    size_t at = spi.half.size();
    spi.half.resize(at + kHalfBytes);
    if (y16_on) {
        memcpy(spi.half.data() + at, y14.data(), kHalfBytes);
        return;
    }
    int brightness, contrast, palette = 1;
    property(3, 3, 128, brightness);
    property(3, 4, 128, contrast);
    vdmodule_with([&](vdmodule_state &m) { palette = m.palette[0] ? m.palette[0] : 1; });
    for (uint16_t &v : y14) {
        double m = (v - 8192.0) * contrast / 128.0 + 8192.0 + (brightness - 128) * 48.0;
        v = static_cast<uint16_t>(std::clamp(std::lround(m), 0L, 16383L));
    }
    if (y14_map_to_yuyv_pseudocolor(y14.data(), kW * kH, palette, spi.half.data() + at) != 0)
        y14_map_to_yuyv_pseudocolor(y14.data(), kW * kH, 1, spi.half.data() + at);
}

void temp_half()
{
    header_into(spi.half, 0xCC);
    size_t at = spi.half.size();
    spi.half.resize(at + kHalfBytes);
    // Copied in value by value: the header need not leave the values on 2-byte boundaries.
    uint8_t *out = spi.half.data() + at;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint16_t v = temp_at(x, y);
            memcpy(out + 2 * ((kH - 1 - y) * kW + (kW - 1 - x)), &v, 2);
        }
}

// One transfer: tx in, rx out (both len bytes).
void spi_transfer(const uint8_t *tx, uint8_t *rx, size_t len)
{
    uint8_t first = len ? tx[0] : 0;
    if (first == 0xAA) {
        auto period = std::chrono::microseconds(1000000 / preview_fps());
        auto now = Clock::now();
        if (spi.next_frame > now)
            std::this_thread::sleep_until(spi.next_frame);
        spi.next_frame = std::max(spi.next_frame + period, now);
        spi.frame++;
        spi.frame_t = std::chrono::duration<double>(Clock::now() - t0).count();
        image_half();
    } else if (first == 0xCC) {
        temp_half();
    } else if (first != 0x55) {
        spi.half.clear();
    }
    if (first == 0xAA || first == 0xCC) {
        spi.pos = 0;
        spi.kind = first;
        spi.transfers = 0;
        spi.logged = false;
    }
    spi.transfers++;
    size_t n = spi.pos < spi.half.size() ? std::min(len, spi.half.size() - spi.pos) : 0;
    if (n)
        memcpy(rx, spi.half.data() + spi.pos, n);
    std::fill(rx + n, rx + len, 0);
    spi.pos += len;
    if (!spi.logged && spi.pos >= spi.half.size() && !spi.half.empty()) {
        spi.logged = true;
        sim_log("spi 0x%02X frame %u: %d transfers", spi.kind, spi.frame, spi.transfers);
    }
}

int spi_request(int32_t op, const std::vector<uint8_t> &payload, std::vector<uint8_t> &reply)
{
    std::lock_guard<std::mutex> g(spi.lock);
    uint32_t value = 0;
    if (payload.size() >= 4)
        memcpy(&value, payload.data(), 4);
    auto answer = [&](uint32_t v) {
        reply.resize(4);
        memcpy(reply.data(), &v, 4);
        return 0;
    };
    switch (op) {
    case HOST_SPI_SET_MODE:
        spi.mode = value & 0xFF;
        return 0;
    case HOST_SPI_GET_MODE:
        return answer(spi.mode);
    case HOST_SPI_SET_BITS:
        spi.bits = value & 0xFF;
        return 0;
    case HOST_SPI_GET_BITS:
        return answer(spi.bits);
    case HOST_SPI_SET_SPEED:
        spi.speed = value;
        return 0;
    case HOST_SPI_GET_SPEED:
        return answer(spi.speed);
    case HOST_SPI_MESSAGE:
        break;
    default:
        return -ENOTTY;
    }
    size_t table = 0, total = 0;
    std::vector<host_bus_spi_xfer> xfers;
    while (table + sizeof(host_bus_spi_xfer) <= payload.size()) {
        host_bus_spi_xfer x;
        memcpy(&x, payload.data() + table, sizeof(x));
        table += sizeof(x);
        xfers.push_back(x);
        total += x.len;
        if (table + total == payload.size())
            break;
    }
    if (xfers.empty() || table + total != payload.size())
        return -EINVAL;
    reply.resize(total);
    size_t at = 0;
    for (const auto &x : xfers) {
        spi_transfer(payload.data() + table + at, reply.data() + at, x.len);
        at += x.len;
    }
    return static_cast<int>(total);
}

// ------------------------------------------------------------------ serving

std::atomic<bool> quit{false};

void serve_one(int c, uint32_t kind)
{
    host_bus_head head{};
    if (!host_bus_recv_all(c, &head, sizeof(head)) || head.magic != HOST_BUS_MAGIC || head.kind != kind ||
        head.length > HOST_BUS_MAX_PAYLOAD)
        return;
    std::vector<uint8_t> payload(head.length), reply;
    if (head.length && !host_bus_recv_all(c, payload.data(), payload.size()))
        return;
    int result;
    if (kind == HOST_BUS_I2C) {
        size_t count = head.arg > 0 ? static_cast<size_t>(head.arg) : 0;
        if (count * sizeof(host_bus_i2c_msg) > payload.size()) {
            result = -EINVAL;
        } else {
            std::vector<host_bus_i2c_msg> msgs(count);
            memcpy(msgs.data(), payload.data(), count * sizeof(host_bus_i2c_msg));
            std::vector<uint8_t> writes(payload.begin() + static_cast<long>(count * sizeof(host_bus_i2c_msg)), payload.end());
            result = i2c_request(msgs, writes, reply);
        }
    } else {
        result = spi_request(head.arg, payload, reply);
    }
    host_bus_head back{HOST_BUS_MAGIC, kind, result, static_cast<uint32_t>(reply.size())};
    if (host_bus_send_all(c, &back, sizeof(back)) && !reply.empty())
        host_bus_send_all(c, reply.data(), reply.size());
}

int listen_at(const std::string &path)
{
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) {
        fprintf(stderr, "ir256_sim: socket path too long: %s\n", path.c_str());
        return -1;
    }
    unlink(path.c_str());
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(s, 64) != 0) {
        perror("ir256_sim: listen");
        if (s >= 0)
            close(s);
        return -1;
    }
    return s;
}

void serve(int s, uint32_t kind)
{
    while (!quit) {
        int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR)
                continue;
            return; // the socket was shut down
        }
        serve_one(c, kind);
        close(c);
    }
}

// ------------------------------------------------------------------ flash file

void flash_load()
{
    if (opt.flash_path.empty())
        return;
    std::ifstream in(opt.flash_path, std::ios::binary);
    if (!in)
        return;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vdmodule_with([&](vdmodule_state &m) {
        std::copy_n(bytes.begin(), std::min(bytes.size(), m.flash.size()), m.flash.begin());
    });
}

void flash_save()
{
    if (opt.flash_path.empty() || !flash_dirty.exchange(false))
        return;
    std::vector<uint8_t> bytes;
    vdmodule_with([&](vdmodule_state &m) { bytes = m.flash; });
    std::string tmp = opt.flash_path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    rename(tmp.c_str(), opt.flash_path.c_str());
}

// ------------------------------------------------------------------ options

void usage(FILE *to)
{
    fprintf(to,
            "usage: ir256_sim [options]\n"
            "  --root DIR          device root (default $VR_ROOT)\n"
            "  --flash FILE        keep the module's 1 MiB flash in FILE (loaded at start)\n"
            "  --version W.X.Y.Z   firmware version as the program logs it (default 0.6.10.1)\n"
            "  --ambient C         scene temperature in degrees Celsius (default 20)\n"
            "  --hot X,Y,C[,S]     a hot square of S x S pixels (default 8) at X,Y of the picture\n"
            "  --refuse WORD:N     refuse the first N runs of a module command (e.g. 0xC10D:2):\n"
            "                      the window's status stays busy, a raw array's status reads 1\n"
            "  --help              this text\n");
}

bool parse(int argc, char **argv)
{
    const char *env_root = getenv("VR_ROOT");
    opt.root = env_root ? env_root : "";
    static const option longs[] = {{"root", required_argument, nullptr, 'r'},
                                   {"flash", required_argument, nullptr, 'f'},
                                   {"version", required_argument, nullptr, 'v'},
                                   {"ambient", required_argument, nullptr, 'a'},
                                   {"hot", required_argument, nullptr, 'H'},
                                   {"refuse", required_argument, nullptr, 'x'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", longs, nullptr)) != -1) {
        switch (c) {
        case 'r':
            opt.root = optarg;
            break;
        case 'f':
            opt.flash_path = optarg;
            break;
        case 'v': {
            unsigned a, b, cc, d;
            if (sscanf(optarg, "%u.%u.%u.%u", &a, &b, &cc, &d) != 4 || a > 255 || b > 255 || cc > 255 || d > 255) {
                fprintf(stderr, "ir256_sim: bad --version %s\n", optarg);
                return false;
            }
            // Logged 4th byte first.
            opt.version[0] = static_cast<uint8_t>(d), opt.version[1] = static_cast<uint8_t>(cc);
            opt.version[2] = static_cast<uint8_t>(b), opt.version[3] = static_cast<uint8_t>(a);
            break;
        }
        case 'a':
            opt.ambient = atof(optarg);
            break;
        case 'H': {
            Hot h;
            int n = sscanf(optarg, "%d,%d,%lf,%d", &h.x, &h.y, &h.celsius, &h.size);
            if (n < 3 || h.size < 8 || h.x < 0 || h.y < 0 || h.x + h.size > kW || h.y + h.size > kH) {
                fprintf(stderr, "ir256_sim: bad --hot %s (X,Y,C[,S], S >= 8, inside 256x192)\n", optarg);
                return false;
            }
            h.on = true;
            opt.hot = h;
            break;
        }
        case 'x': {
            unsigned word;
            int count;
            if (sscanf(optarg, "%x:%d", &word, &count) != 2 || word > 0xFFFF || count < 0) {
                fprintf(stderr, "ir256_sim: bad --refuse %s\n", optarg);
                return false;
            }
            opt.refusals[static_cast<uint16_t>(word)] = count;
            break;
        }
        case 'h':
            usage(stdout);
            exit(0);
        default:
            usage(stderr);
            return false;
        }
    }
    if (opt.root.empty() || opt.root == "/") {
        fprintf(stderr, "ir256_sim: no device root (VR_ROOT or --root)\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (!parse(argc, argv))
        return 2;
    std::string bus = opt.root + "/sim/bus";
    std::error_code ec;
    std::filesystem::create_directories(bus, ec);
    log_file = fopen((opt.root + "/sim/ir256.log").c_str(), "a");
    if (!log_file) {
        perror("ir256_sim: log");
        return 2;
    }

    vdmodule_reset();
    vdmodule_with([](vdmodule_state &m) {
        m.device_info[4].assign(opt.version, opt.version + 4);
        // The module's own image defaults: mid brightness and contrast, moderate filters.
        for (auto [index, value] : {std::pair{0, 1}, {1, 1}, {2, 2}, {3, 128}, {4, 128}, {5, 4}})
            m.props[{3, index}] = value;
    });
    flash_load();

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    int i2c = listen_at(bus + "/i2c-3");
    int spidev = listen_at(bus + "/spidev1.0");
    if (i2c < 0 || spidev < 0)
        return 2;
    sim_log("ir256_sim ready: fw V%d.%d.%d.%d, ambient %.1f C", opt.version[3], opt.version[2], opt.version[1],
            opt.version[0], opt.ambient);
    std::thread i2c_thread(serve, i2c, HOST_BUS_I2C);
    std::thread spi_thread(serve, spidev, HOST_BUS_SPI);

    // The flash file follows the module's flash within a fifth of a second.
    timespec tick{0, 200 * 1000 * 1000};
    while (true) {
        int sig = sigtimedwait(&set, nullptr, &tick);
        flash_save();
        if (sig == SIGINT || sig == SIGTERM)
            break;
    }
    quit = true;
    // A connection wakes each accept so the serving threads see the flag.
    for (const char *node : {"/i2c-3", "/spidev1.0"}) {
        sockaddr_un addr{};
        std::string path = bus + node;
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s >= 0) {
            connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
            close(s);
        }
        unlink(path.c_str());
    }
    i2c_thread.join();
    spi_thread.join();
    close(i2c);
    close(spidev);
    flash_dirty = true;
    flash_save();
    sim_log("ir256_sim stopped");
    fclose(log_file);
    return 0;
}
