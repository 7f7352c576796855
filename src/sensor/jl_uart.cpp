// Serial link to the infrared core: the 0x68 frame, its two exchanges, the command set,
// the firmware and table transfers, and the gk and bp framings of other core types.
#include "sensor/jl_uart.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_thread.h"

// Expands where it is used, so __func__ and __LINE__ name the caller in the log.
#define JL_LOGW(...) m_log_write(4, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

// connected and bc_step are atomic because commands read them before taking link_lock. The
// descriptor and the sensor size are plain fields, and are changed only while link_lock is held.
struct jl_uart_state_t {
    // -1 means that no port is open; drop_stale_input and the closing code test for it.
    int uart_fd = -1;
    // 1 from program start; set only by jl_uart_init and jl_uart_deinit.
    std::atomic<int> connected{1};
    // Read by get_pixels during jl_uart_init; guarded by link_lock.
    uint16_t sensor_width = 0;
    uint16_t sensor_height = 0;
    // Brightness and contrast are sent as the user level times this step.
    std::atomic<int> bc_step{6};
};

jl_uart_state_t jl_uart_state;

// The core answers whatever it was asked last, with no sequence number: whoever holds this
// lock owns the line from the request to its reply (or to the end of a whole transfer).
// Recursive because transfers and compound commands run exchanges while holding it.
std::recursive_mutex link_lock;
using link_guard = std::lock_guard<std::recursive_mutex>;

// Bytes 6 and 7 of this header hold the sum, so a frame shorter than 8 bytes can be neither filled
// nor checked.
constexpr int JL_HEADER = 8;
// A chunk's length travels in the one count byte of its frame, so this value must stay at 255 or
// below.
constexpr unsigned JL_CHUNK = 128;
constexpr unsigned JL_TABLE_FRAME = JL_HEADER + JL_CHUNK;

// Blocks the calling thread. The transfers and gk_send_start_frames call it with link_lock held,
// so every other exchange waits as well.
void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Bytes still waiting from an earlier exchange (a reply that came after its time-out)
// can never be the answer to the request about to be sent.
void drop_stale_input()
{
    // Only the receive side is flushed; bytes still being sent are left alone. Call it with
    // link_lock held, or it can throw away the reply another thread is waiting for.
    if (jl_uart_state.uart_fd >= 0)
        tcflush(jl_uart_state.uart_fd, TCIFLUSH);
}

// Room for the 8 header bytes and at most 24 payload bytes. make_frame does not test the length,
// so a new command must keep to that; the longest built here is register_write with 12 payload
// bytes, 20 in all.
struct jl_frame {
    // Zeroed so that the reserved bytes 4 and 5 go out as 0, and so do payload bytes that a count
    // byte announces beyond the given list.
    unsigned char b[32] = {};
    int len = 0;
};

// A request: start byte, class, count, flag, two reserved bytes, sum (filled on sending), payload.
jl_frame make_frame(uint8_t cls, uint8_t count, uint8_t flag, std::initializer_list<uint8_t> payload)
{
    jl_frame f;
    f.b[0] = 0x68;
    f.b[1] = cls;
    f.b[2] = count;
    f.b[3] = flag;
    f.len = JL_HEADER;
    for (uint8_t v : payload)
        f.b[f.len++] = v;
    return f;
}

// Takes the count byte from the payload: three bytes give count 3 and an 11-byte frame, an empty
// list gives count 0 and the bare header. The overload with an explicit count is for frames whose
// count byte differs from the payload length.
jl_frame make_frame(uint8_t cls, uint8_t flag, std::initializer_list<uint8_t> payload)
{
    return make_frame(cls, static_cast<uint8_t>(payload.size()), flag, payload);
}

// The address goes out low byte first in payload bytes 4 to 7: 0xD0000088 becomes 88 00 00 D0. The
// leading 1 and the flag 1 mark a read; register_write has 0 in both places.
jl_frame register_read(uint32_t addr)
{
    return make_frame(0x00, 0x01, {0x01, 0x00, 0x00, 0x00, static_cast<uint8_t>(addr), static_cast<uint8_t>(addr >> 8),
                                   static_cast<uint8_t>(addr >> 16), static_cast<uint8_t>(addr >> 24)});
}

// Address and data both go low byte first, the address in frame bytes 12 to 15 and the data in 16
// to 19.
jl_frame register_write(uint32_t addr, uint32_t data)
{
    return make_frame(0x00, 0x00,
                      {0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(addr), static_cast<uint8_t>(addr >> 8),
                       static_cast<uint8_t>(addr >> 16), static_cast<uint8_t>(addr >> 24), static_cast<uint8_t>(data),
                       static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data >> 16), static_cast<uint8_t>(data >> 24)});
}

// Only the first len bytes of buf are meaningful, since the array is not initialised. tail(4) on a
// 12-byte reply points at byte 8; on an 11-byte reply it is null, because the last four bytes
// would reach into the header.
struct jl_reply {
    unsigned char buf[JL_REPLY_MAX];
    int len = 0;
    // The last k bytes, when the reply's payload holds them; values are read from the end.
    const unsigned char *tail(int k) const { return len >= JL_HEADER + k ? buf + len - k : nullptr; }
};

// Register addresses for register_read and register_write. The first two are read; the two zone
// registers are written, each with a low bound in its lower 16 bits and a high bound in its upper
// 16 bits.
constexpr uint32_t REG_AVG = 0xD0000088;
constexpr uint32_t REG_HOTSPOT = 0xD00000D4;
constexpr uint32_t REG_ZONE_X = 0xD00000C8;
constexpr uint32_t REG_ZONE_Y = 0xD00000CC;

// Chooses only how loudly a failed command is logged; the code returned to the caller is the same
// at every level.
enum class fail_level { error, info, debug };

void log_fail(const char *fn, int line, fail_level level)
{
    switch (level) {
    case fail_level::error: m_log_write(M_LOG_ERR, __FILE__, fn, line, "failed"); break;
    case fail_level::info: m_log_write(M_LOG_INFO, __FILE__, fn, line, "set func_ failed "); break;
    case fail_level::debug: m_log_write(M_LOG_DEBUG, __FILE__, fn, line, "failed"); break;
    }
}

// Common path of every command: connection test, name, exchange, failure log.
int command(const char *fn, jl_frame f, int mode, jl_reply &r, fail_level level = fail_level::error)
{
    // Tested before the lock is taken, so a command on a dead link returns at once. The -2 lets
    // callers tell this from -1, a failed exchange.
    if (!jl_uart_state.connected)
        return -2;
    m_log_write(M_LOG_INFO, __FILE__, fn, __LINE__, "%s", fn);
    // get_func_package writes the sum into the frame, which is why f is passed by value: the
    // caller's frame stays as it was built.
    r.len = get_func_package(f.b, f.len, r.buf, sizeof(r.buf), mode);
    if (r.len < 0) {
        log_fail(fn, __LINE__, level);
        return -1;
    }
    return 0;
}

// A reply with a correct sum but without the bytes the command reads is no answer.
int short_reply(const char *fn, const jl_reply &r)
{
    // Gives the same -1 as a failed exchange; only the log tells the two apart.
    m_log_write(M_LOG_ERR, __FILE__, fn, __LINE__, "failed: reply of %d bytes too short", r.len);
    return -1;
}

// A command whose reply only confirms it: 0, or the command's failure code.
int confirm(const char *fn, const jl_frame &f, int mode, const char *ok_log, fail_level level = fail_level::error)
{
    // The reply's payload is not looked at: any reply with a correct sum counts as confirmation.
    // Commands that depend on a state byte go through expect_state3 instead.
    jl_reply r;
    int ret = command(fn, f, mode, r, level);
    if (ret < 0)
        return ret;
    if (ok_log)
        m_log_write(M_LOG_INFO, __FILE__, fn, __LINE__, "%s", ok_log);
    return 0;
}

// Takes the last four reply bytes, high byte first: 01 02 03 04 gives 0x01020304. Success is 4,
// the number of bytes read, and not 0, so callers must test for a negative result.
int read_be32(const char *fn, const jl_frame &f, uint32_t *out, const char *what)
{
    jl_reply r;
    int ret = command(fn, f, 0, r);
    if (ret < 0)
        return ret;
    const unsigned char *t = r.tail(4);
    if (!t)
        return short_reply(fn, r);
    if (out)
        *out = static_cast<uint32_t>(t[0]) << 24 | static_cast<uint32_t>(t[1]) << 16 |
               static_cast<uint32_t>(t[2]) << 8 | t[3];
    // The log shows the bytes from last to first, so 0x01020304 appears as 04030201.
    m_log_write(M_LOG_INFO, __FILE__, fn, __LINE__, "%s:%02x%02x%02x%02x", what, t[3], t[2], t[1], t[0]);
    return 4;
}

// Takes the last two reply bytes, low byte first: 34 12 gives 0x1234. out may be null, and it is
// left untouched on failure.
int read_le16(const char *fn, const jl_frame &f, int mode, uint16_t *out)
{
    jl_reply r;
    int ret = command(fn, f, mode, r);
    if (ret < 0)
        return ret;
    const unsigned char *t = r.tail(2);
    if (!t)
        return short_reply(fn, r);
    if (out)
        *out = static_cast<uint16_t>(t[0] | t[1] << 8);
    return 0;
}

// Commands whose reply must carry the state byte 3 at byte 8.
int expect_state3(const char *fn, const jl_frame &f, int mode)
{
    jl_reply r;
    int ret = command(fn, f, mode, r);
    if (ret < 0)
        return ret;
    // The length is tested first because a bare 8-byte header is a valid reply but leaves buf[8]
    // unset.
    if (r.len <= 8 || r.buf[8] != 3)
        return -1;
    return 0;
}

} // namespace

// ---------------------------------------------------------------- frame and exchanges

uint16_t jl_frame_sum16(const unsigned char *frame, unsigned len)
{
    // Bytes 6 and 7 are skipped because they hold the sum itself, so the same function serves for
    // filling and for checking. The sum wraps at 65536. For the jl_checkConnect frame it is 0x68 +
    // 0x01 + 0x00 + 0x01 = 0x6A, sent as 6A 00.
    uint16_t sum = 0;
    for (unsigned i = 0; i < len; i++)
        if (i != 6 && i != 7)
            sum = static_cast<uint16_t>(sum + frame[i]);
    return sum;
}

uint16_t jl_fill_checksum(const unsigned char *src, unsigned len, unsigned char *dst)
{
    // dst may equal or overlap src: an equal pointer skips the copy, and memmove copes with an
    // overlap.
    if (dst != src)
        memmove(dst, src, len);
    uint16_t sum = jl_frame_sum16(dst, len);
    // A shorter frame has no place for the sum; it is still returned, but nothing is written.
    if (len >= JL_HEADER) {
        dst[6] = static_cast<unsigned char>(sum & 0xFF);
        dst[7] = static_cast<unsigned char>(sum >> 8);
    }
    return sum;
}

// Receives one reply and checks it as a whole before copying, so the caller's buffer is untouched
// on failure. It takes no lock itself: call it with link_lock held, straight after the request, as
// get_func_package does.
int get_recvData(unsigned char *reply, int reply_size, int mode)
{
    // Zeroed because the log line below prints bytes 6 and 7 even when fewer bytes arrived.
    unsigned char buf[JL_REPLY_MAX] = {};
    int n = uart_Recv(jl_uart_state.uart_fd, buf, sizeof(buf), mode);
    if (n <= 0) {
        M_LOGE("failed");
        return -1;
    }
    M_LOGD("rcv_num=%d", n);
    uint16_t sum = jl_frame_sum16(buf, n);
    M_LOGI("rcv_num=0x%x,0x%x,0x%x,0x%x,0x%x", n, sum & 0xFF, sum >> 8, buf[6], buf[7]);
    if (n >= JL_HEADER && buf[6] == (sum & 0xFF) && buf[7] == (sum >> 8)) {
        // The reply is cut to the caller's buffer and the copied length is returned: 20 bytes
        // received into room for 12 gives 12. A negative size counts as 0.
        int copy = std::min(n, std::max(reply_size, 0));
        if (reply && copy > 0)
            memcpy(reply, buf, copy);
        return copy;
    }
    M_LOGE("failed");
    for (int i = 0; i < n; i++)
        M_LOGD("rec[%d]: 0x%02x", i, buf[i]);
    return -1;
}

// The same test as get_recvData for callers that need no reply bytes; the result is the number of
// bytes received.
int rev_checkSum(int mode)
{
    unsigned char buf[256] = {};
    int n = uart_Recv(jl_uart_state.uart_fd, buf, sizeof(buf), mode);
    // A count of 0 passes here but fails the header length test below, so silence is still
    // reported as -1.
    if (n < 0) {
        M_LOGE("failed");
        return -1;
    }
    uint16_t sum = jl_frame_sum16(buf, n);
    if (n >= JL_HEADER && buf[6] == (sum & 0xFF) && buf[7] == (sum >> 8))
        return n;
    M_LOGE("failed");
    for (int i = 0; i < n; i++)
        printf("[%d]=0x%02x\n", i, buf[i]);
    return -1;
}

// Sends a request and returns the length of its checked reply. The frame is changed in place,
// because the sum is written into it. With mode 0 or 1 a failed attempt is repeated, up to three
// sends in all; with a higher mode the first failure is final.
int get_func_package(unsigned char *frame, int len, unsigned char *reply, int reply_size, int mode)
{
    if (!frame || len < JL_HEADER)
        return -1;
    link_guard lock(link_lock);
    jl_fill_checksum(frame, len, frame);
    for (int i = 0; i < 3; i++) {
        // Flushed before every attempt and not just the first, since the reply to an attempt that
        // timed out may arrive late and would be taken for the answer to the next one.
        drop_stale_input();
        if (uart_Send(jl_uart_state.uart_fd, frame, len) < 0) {
            M_LOGE("send failed:%d", i);
            if (mode > 1)
                return -1;
            continue;
        }
        int n = get_recvData(reply, reply_size, mode);
        if (n >= 0)
            return n;
        M_LOGE("rec failed:%d", i);
        // A six-minute wait is not worth repeating.
        if (mode > 1)
            return -1;
    }
    return -1;
}

// For frames that only need acknowledging: at most two attempts whatever the mode, and 0 on
// success instead of a length.
int set_func_package(unsigned char *frame, int len, int mode)
{
    if (!frame || len < JL_HEADER)
        return -1;
    link_guard lock(link_lock);
    jl_fill_checksum(frame, len, frame);
    for (int i = 0; i < 2; i++) {
        drop_stale_input();
        // A send of 0 bytes also counts as failed here, while get_func_package goes on to wait for
        // a reply in that case.
        if (uart_Send(jl_uart_state.uart_fd, frame, len) <= 0) {
            M_LOGE("send failed:%d", i);
            continue;
        }
        if (rev_checkSum(mode) >= 0)
            return 0;
        M_LOGE("rec failed:%d", i);
    }
    return -1;
}

int jl_uart_init()
{
    // Held to the end, so no other thread can use the port between its opening and the reading of
    // the sensor size.
    link_guard lock(link_lock);
    // A repeated initialisation closes the earlier descriptor first, or it would leak.
    if (jl_uart_state.uart_fd >= 0) {
        uart_Close(jl_uart_state.uart_fd);
        jl_uart_state.uart_fd = -1;
    }
    // The size is what this start-up reads, nothing older.
    jl_uart_state.sensor_width = 0;
    jl_uart_state.sensor_height = 0;
    std::string path = m_path("/dev/ttyS1");
    jl_uart_state.uart_fd = uart_Init(path.c_str(), 115200, 0, 8, 1, 'N');
    if (jl_uart_state.uart_fd < 0) {
        M_LOGD("%s:failed: %s", "jl_uart_init", path.c_str());
        jl_uart_state.connected = 0;
        return -1;
    }

    // Must come before jl_checkConnect, since command refuses everything with -2 while this is 0,
    // as it is after a failed start or jl_uart_deinit.
    jl_uart_state.connected = 1;
    int ret = -1;
    for (int i = 0; i < 5; i++) {
        // Each call already makes up to three attempts, so a silent core is asked up to 15 times
        // before the link is given up.
        ret = jl_checkConnect();
        if (ret >= 0)
            break;
        M_LOGD("%s:failed[%d]: %d", "jl_uart_init", i, ret);
    }
    if (ret < 0) {
        // Nothing will use the port again: every later command reports -2.
        jl_uart_state.connected = 0;
        uart_Close(jl_uart_state.uart_fd);
        jl_uart_state.uart_fd = -1;
    }
    M_LOGI("jl_uart_Init success: %d", ret);
    // The result does not alter what is returned. If the connection test failed, connected is 0,
    // get_pixels returns -2 and both sizes stay 0; the zone and zoom commands then refuse any
    // non-zero coordinate they compare with the size.
    get_pixels(&jl_uart_state.sensor_width, &jl_uart_state.sensor_height);
    // On success this is the word read by jl_checkConnect, for instance 0x7609, and not 0.
    return ret;
}

void jl_uart_deinit()
{
    link_guard lock(link_lock);
    // A second call does nothing. Before the first jl_uart_init connected is already 1 with no
    // port open, hence the separate test of the descriptor.
    if (jl_uart_state.connected) {
        if (jl_uart_state.uart_fd >= 0)
            uart_Close(jl_uart_state.uart_fd);
        jl_uart_state.uart_fd = -1;
        jl_uart_state.connected = 0;
    }
}

// The lock keeps width and height from the same start-up. Either pointer may be null, and both
// values are 0 until the size has been read.
void jl_get_sensor_size(uint16_t *width, uint16_t *height)
{
    link_guard lock(link_lock);
    if (width)
        *width = jl_uart_state.sensor_width;
    if (height)
        *height = jl_uart_state.sensor_height;
}

// ---------------------------------------------------------------- identity and status

int jl_checkConnect()
{
    jl_reply r;
    int ret = command(__func__, make_frame(0x01, 0x01, {}), 0, r);
    if (ret < 0)
        return ret;
    const unsigned char *t = r.tail(2);
    if (!t)
        return short_reply(__func__, r);
    M_LOGI("jl_checkConnect success :0x%02x,0x%02x", t[1], t[0]);
    // Low byte first: reply bytes 09 76 give 0x7609. The word has at most 16 bits, so it can never
    // be mistaken for a negative failure code.
    int word = t[0] | t[1] << 8;
    if (word == 0x7609)
        jl_uart_state.bc_step = 6;
    M_LOGI("Brightness_Contrast_step %d", jl_uart_state.bc_step.load());
    return word;
}

int jl_get_sw_version(uint32_t *ver)
{
    return read_be32(__func__, make_frame(0x10, 0x01, {0x01, 0x00}), ver, "sw_ver");
}

int jl_get_hw_version(uint32_t *ver)
{
    return read_be32(__func__, make_frame(0x10, 0x01, {0x01, 0x01}), ver, "hw_ver");
}

int jl_get_manufacturers(uint32_t *id)
{
    // Sends the same request as get_ir_mode; here the last four reply bytes form one number, there
    // the last two are compared one by one.
    return read_be32(__func__, make_frame(0x20, 0x01, {0x01, 0x00}), id, "hw_ver");
}

int get_ir_mode()
{
    jl_reply r;
    int ret = command(__func__, make_frame(0x20, 0x01, {0x01, 0x00}), 0, r);
    if (ret < 0)
        return ret;
    const unsigned char *t = r.tail(2);
    if (!t)
        return short_reply(__func__, r);
    // The pair 1,1 gives mode 1; 4,0 and 4,1 give mode 2. Any other pair leaves 0, so 0 also
    // stands for an unrecognised answer.
    int mode = 0;
    if (t[0] == 1 && t[1] == 1)
        mode = 1;
    else if (t[0] == 4 && (t[1] == 0 || t[1] == 1))
        mode = 2;
    M_LOGI("success:%d", mode);
    return mode;
}

// Asks the core each time and leaves the stored sensor size alone; jl_uart_init stores it by
// passing pointers to those fields. The last four bytes are width then height, low byte first: 80
// 02 00 02 is 640 x 512.
int get_pixels(uint16_t *width, uint16_t *height)
{
    jl_reply r;
    int ret = command(__func__, make_frame(0x20, 0x01, {0x01, 0x01}), 0, r);
    if (ret < 0)
        return ret;
    const unsigned char *t = r.tail(4);
    if (!t)
        return short_reply(__func__, r);
    if (width)
        *width = static_cast<uint16_t>(t[0] | t[1] << 8);
    if (height)
        *height = static_cast<uint16_t>(t[2] | t[3] << 8);
    return 0;
}

int jl_get_bad_pixel_num()
{
    // The core expects this frame as it is: count byte 10 over seven payload bytes.
    uint16_t count = 0;
    int ret = read_le16(__func__, make_frame(0x06, 0x0A, 0x00, {0x01, 0x0C, 0x05, 0x00, 0x08, 0x00, 0x00}), 0, &count);
    if (ret < 0)
        return ret;
    M_LOGI("success:%d", count);
    // 0 means that the core reports no bad pixels; only a negative result is a failure.
    return count;
}

int get_shutter_state()
{
    jl_reply r;
    int ret = command(__func__, make_frame(0x24, 0x01, {0x03, 0x02, 0x00}), 0, r);
    if (ret < 0)
        return ret;
    const unsigned char *t = r.tail(1);
    if (!t)
        return short_reply(__func__, r);
    // The state itself is not returned: a last byte of 0 gives -1, the same as a failed exchange,
    // and any other value gives 0.
    if (t[0] == 0) {
        JL_LOGW("get_shutter_state: %d", t[0]);
        return -1;
    }
    M_LOGI("get_shutter_state: %d", t[0]);
    return 0;
}

int jl_cover_get_state()
{
    return confirm(__func__, make_frame(0x4A, 0x00, {0xFF}), 0, nullptr);
}

namespace {

// The average and the vd value are the same register of the core.
int read_avg(const char *fn, uint16_t *val)
{
    // Read into a local first, so the caller's variable changes only on success and may be null.
    // fn carries the public function's name into the log.
    uint16_t v = 0;
    int ret = read_le16(fn, register_read(REG_AVG), 0, &v);
    if (ret < 0)
        return ret;
    if (val)
        *val = v;
    m_log_write(M_LOG_INFO, __FILE__, fn, __LINE__, "jl_avg_val:%d", v);
    return 0;
}

} // namespace

int jl_get_avg_value(uint16_t *val)
{
    return read_avg(__func__, val);
}

int jl_get_vd_value(uint16_t *val)
{
    return read_avg(__func__, val);
}

int jl_get_HotSpot_Point(int w, int h, int mirror, int *x, int *y)
{
    jl_reply r;
    int ret = command(__func__, register_read(REG_HOTSPOT), 1, r);
    if (ret < 0)
        return ret;
    const unsigned char *t = r.tail(4);
    if (!t)
        return short_reply(__func__, r);
    // The top byte is cast before the shift because, as an int, a value of 0x80 or more would be
    // shifted into the sign bit.
    uint32_t v = t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24;
    // Bits 0-9 are x, bits 10-19 are y less 20 rows.
    int px = static_cast<int>(v & 0x3FF);
    int py = static_cast<int>((v >> 10) & 0x3FF) + 20;
    // Mirroring flips both axes, after the 20 rows have been added. For 640 x 512 and v = 0x1900A,
    // x is 10 and y is 100 + 20 = 120; mirrored, they become 630 and 392.
    if (mirror) {
        px = w - px;
        py = h - py;
    }
    if (x)
        *x = px;
    if (y)
        *y = py;
    M_LOGI("success x:%d,y:%d", px, py);
    return 0;
}

int jl_get_bias_value(uint16_t val[7])
{
    jl_reply r;
    int ret = command(__func__, make_frame(0x25, 0x01, {0x01, 0x00, 0x00, 0x00}), 0, r);
    if (ret < 0)
        return ret;
    // Seven 16-bit values, low byte first, from the end of the reply, so it must have at least 22
    // bytes. With a null val they are only logged.
    const unsigned char *t = r.tail(14);
    if (!t)
        return short_reply(__func__, r);
    for (int i = 0; i < 7; i++) {
        uint16_t v = static_cast<uint16_t>(t[2 * i] | t[2 * i + 1] << 8);
        if (val)
            val[i] = v;
        M_LOGI("sensor_pata[%d]:%d,val_l:%d,val_h:%d", i, v, t[2 * i], t[2 * i + 1]);
    }
    return 0;
}

int get_bad_list()
{
    jl_reply r;
    int ret = command(__func__, make_frame(0x27, 0x01, {0x01}), 1, r);
    if (ret < 0)
        return ret;
    // The count byte of the reply's header. No length test is needed here, since a reply shorter
    // than the header has already been rejected.
    return r.buf[2];
}

// ---------------------------------------------------------------- image settings

int jl_set_Pallet(int n)
{
    // The core's palette 3 is never used: numbers 1-3 map to 0-2, the rest pass unchanged.
    int m = n - 1;
    // 3 gives m = 2 and is sent as 2; 4 gives m = 3, fails the test and is sent as 4, so the core
    // never receives 3.
    uint8_t v = static_cast<uint8_t>(m <= 2 ? m : n);
    M_LOGI("palletNum:%d", v);
    int ret = confirm(__func__, make_frame(0x11, 0x01, {0x02, 0x01, v}), 1, nullptr);
    // Success returns the caller's number and not the one sent to the core.
    return ret < 0 ? ret : n;
}

namespace {

// Brightness and contrast share the scaling and its range: the core takes 6..255.
int set_scaled_level(const char *fn, uint8_t item, int level)
{
    // Comes before the range check, so a dead link gives -2 even for a level that would be
    // refused.
    if (!jl_uart_state.connected)
        return -2;
    // Only the low byte of level counts. With a step of 6, levels 1 to 42 pass (42 gives 252),
    // while 0 gives 0 and 43 gives 258, both refused below.
    int product = (level & 0xFF) * jl_uart_state.bc_step;
    if (item == 0x00)
        m_log_write(M_LOG_INFO, __FILE__, fn, __LINE__, "iunpunt val :%d", product);
    else
        m_log_write(M_LOG_INFO, __FILE__, fn, __LINE__, "send tempNum %d", product);
    if (product < 6 || product > 255) {
        m_log_write(M_LOG_ERR, __FILE__, fn, __LINE__, "failed  %d", product);
        return -1;
    }
    int ret = confirm(fn, make_frame(0x24, 0x01, {0x02, item, static_cast<uint8_t>(product), 0x00}), 0, nullptr,
                      fail_level::info);
    return ret < 0 ? ret : level;
}

// v is the byte the core gets; result is what the caller wants back on success, normally its own
// unscaled level.
int set_image_item(const char *fn, uint8_t item, uint8_t v, int result)
{
    int ret = confirm(fn, make_frame(0x24, 0x01, {0x02, item, v, 0x00}), 0, nullptr, fail_level::info);
    return ret < 0 ? ret : result;
}

} // namespace

int jl_set_imageBrightness(int level)
{
    return set_scaled_level(__func__, 0x00, level);
}

int jl_set_imageContrast(int level)
{
    return set_scaled_level(__func__, 0x01, level);
}

int jl_set_imageDDE(int level)
{
    if (!jl_uart_state.connected)
        return -2;
    // Sent as twice the level in one byte, so 127 (sent as 254) is the highest level that fits.
    uint8_t v = static_cast<uint8_t>(level * 2);
    M_LOGI("imageDDE_mode_val:%d", v);
    return set_image_item(__func__, 0x03, v, level);
}

int jl_set_imageDDE_mode(int mode)
{
    if (!jl_uart_state.connected)
        return -2;
    // Mode 0 is sent as 3, mode 1 as 1, and every other mode as 0.
    uint8_t v = mode == 0 ? 3 : mode == 1 ? 1 : 0;
    M_LOGI("imageDDE_mode:%d  tempNum %d", mode, v);
    return set_image_item(__func__, 0x04, v, mode);
}

int jl_set_imageDenoise(int level)
{
    if (!jl_uart_state.connected)
        return -2;
    // Levels 0 to 15 pass. The test and the sent byte both use only the low 8 bits of level.
    if ((level & 0xFF) >= 16) {
        M_LOGE("failed");
        return -1;
    }
    return set_image_item(__func__, 0x05, static_cast<uint8_t>(level), level);
}

int jl_set_imageVertical(int v)
{
    if (!jl_uart_state.connected)
        return -2;
    if (v != 0 && v != 1) {
        M_LOGE("failed");
        return -1;
    }
    return set_image_item(__func__, 0x07, static_cast<uint8_t>(v), v);
}

int jl_set_HotSpot(int on)
{
    int ret = confirm(__func__, make_frame(0x10, 0x01, {0x02, 0x01, static_cast<uint8_t>(on)}), 0, nullptr);
    if (ret < 0)
        return ret;
    M_LOGI("jl_set_HotSpot %d success", on);
    // Returns the value set, so 0 after switching off is a success.
    return on;
}

int jl_set_HotSpot_Zoom(int value)
{
    M_LOGI("num 0x%x", value);
    // The core expects this frame as it is: count byte 3 over two payload bytes.
    return confirm(__func__, make_frame(0x24, 0x03, 0x01, {0x0D, static_cast<uint8_t>(value)}), 1, nullptr);
}

int jl_set_zoom(int value)
{
    int ret = confirm(__func__, make_frame(0x24, 0x01, {0x04, 0x01, static_cast<uint8_t>(value)}), 0, nullptr);
    if (ret == 0)
        M_LOGI("set jl_set_zoom %d ok", value);
    return ret;
}

int jl_set_frame_static(int on)
{
    int ret = confirm(__func__, make_frame(0x24, 0x01, {0x0A, static_cast<uint8_t>(on)}), 0, nullptr);
    if (ret == 0)
        M_LOGI("jl_set_frame_static: %d", on);
    return ret;
}

int jl_set_zone_HotSpot(int x1, int y1, int x2, int y2)
{
    if (!jl_uart_state.connected)
        return -2;
    // Guards the sensor size read below and keeps the two register writes together, so no other
    // exchange comes between them.
    link_guard lock(link_lock);
    // Compared as 16-bit unsigned values, so a negative bound becomes large and is refused: -1
    // counts as 65535. A bound equal to the sensor size passes. Only x2 and y2 are tested.
    if (static_cast<uint16_t>(x2) > jl_uart_state.sensor_width ||
        static_cast<uint16_t>(y2) > jl_uart_state.sensor_height) {
        JL_LOGW("input err:x1:%d,y1:%d,x2:%d,y2:%d", x1, y1, x2, y2);
        return -3;
    }
    // The core keeps a 16-pixel margin inside the zone.
    auto pair = [](int lo, int hi) {
        return static_cast<uint32_t>(static_cast<uint16_t>(lo + 16)) |
               static_cast<uint32_t>(static_cast<uint16_t>(hi - 16)) << 16;
    };
    // For x1 = 100 and x2 = 300 the pair is 116 and 284, packed as 0x011C0074.
    jl_frame fx = register_write(REG_ZONE_X, pair(x1, x2));
    if (set_func_package(fx.b, fx.len, 0) < 0) {
        M_LOGE("failed");
        return -1;
    }
    jl_frame fy = register_write(REG_ZONE_Y, pair(y1, y2));
    // By now the x register has been written, so a failure here leaves the core with the new x
    // range and the old y range.
    if (set_func_package(fy.b, fy.len, 0) < 0) {
        M_LOGE("failed");
        return -1;
    }
    M_LOGI("jl_set_zone_HotSpoty success");
    return 0;
}

// ---------------------------------------------------------------- video output format

namespace {

// All output formats share this frame and differ in the last payload byte. The count byte is a
// parameter because one format needs 3 instead of 4.
int set_output(const char *fn, uint8_t v, uint8_t count, const char *ok_log, fail_level level)
{
    return confirm(fn, make_frame(0x24, count, 0x01, {0x09, 0x01, 0x00, v}), 0, ok_log, level);
}

} // namespace

int jl_set_outputFormat(int f)
{
    return set_output(__func__, static_cast<uint8_t>(f), 0x04, nullptr, fail_level::error);
}

// For the same f this sends the same frame as jl_set_outputFormat and jl_set_outputYUV; only the
// logging differs.
int jl_set_outputCVBS(int f)
{
    return set_output(__func__, static_cast<uint8_t>(f), 0x04, "==========jl_set_outputCVBS=========== ",
                      fail_level::debug);
}

int jl_set_outputYUV(int f)
{
    return set_output(__func__, static_cast<uint8_t>(f), 0x04, "==========jl_set_outputYUV=========== ",
                      fail_level::debug);
}

int jl_set_out_format_bt601()
{
    return set_output(__func__, 0x06, 0x04, "set out_format_bt601 ok", fail_level::error);
}

int jl_set_out_format_bt656()
{
    // The core expects this frame as it is: count byte 3 over four payload bytes.
    return set_output(__func__, 0x08, 0x03, "set out_format_bt656 ok", fail_level::error);
}

int jl_set_out_format_yuv()
{
    return set_output(__func__, 0x09, 0x04, "set out_format_yuv ok", fail_level::error);
}

int jl_set_out_format_bt656_g()
{
    return set_output(__func__, 0x00, 0x04, "set out_format_bt656_g ok", fail_level::error);
}

// ---------------------------------------------------------------- shutter

int jl_set_shutter_state(int state)
{
    // The callers' five states and the byte pairs the core takes for them.
    static constexpr uint8_t pairs[5][2] = {{0x03, 0x04}, {0x02, 0x01}, {0x02, 0x03}, {0x01, 0x00}, {0x02, 0x02}};
    // A state outside 0 to 4 is not refused: the pair 0, 0 is sent for it. State 2, for example,
    // sends 02 03.
    uint8_t a = 0, b = 0;
    if (state >= 0 && state < 5) {
        a = pairs[state][0];
        b = pairs[state][1];
    }
    int ret = confirm(__func__, make_frame(0x24, 0x01, {0x03, a, b}), 0, nullptr);
    if (ret == 0)
        M_LOGI("jl_set_shutter_state: %d", state);
    return ret;
}

int jl_set_shutter_time()
{
    return confirm(__func__, make_frame(0x24, 0x01, {0x03, 0x04, 0x03}), 0, nullptr);
}

int jl_close_shutter()
{
    return confirm(__func__, make_frame(0x24, 0x01, {0x03, 0x06, 0x00}), 0, "jl_close_shutter success");
}

int jl_shutter_ctl(int v)
{
    return confirm(__func__, make_frame(0x30, 0x01, {static_cast<uint8_t>(v)}), 0, "jl_ooc_change success");
}

// ---------------------------------------------------------------- parameters, calibration, lens cover

int jl_reset_Parameter()
{
    return confirm(__func__, make_frame(0x45, 0x01, {0x00}), 0, "jl_reset_Parameter ok");
}

// The same frame as jl_cover_save, received with mode 1 instead of 0.
int jl_save_Parameter()
{
    return confirm(__func__, make_frame(0x45, 0x01, {0x01}), 1, "jl_save_Parameter ok");
}

int jl_cover_save()
{
    return confirm(__func__, make_frame(0x45, 0x01, {0x01}), 0, "jl_cover_save success");
}

// Only the low byte of v is sent. A v of 0xFF produces the frame of jl_cover_get_state, and 3 that
// of jl_cover_calib, which waits with mode 2.
int jl_cover_ctl(int v)
{
    int ret = confirm(__func__, make_frame(0x4A, 0x00, {static_cast<uint8_t>(v)}), 0, nullptr);
    if (ret == 0)
        M_LOGI("jl_cover_ctl success:%d", v);
    return ret;
}

int jl_cover_calib()
{
    return confirm(__func__, make_frame(0x4A, 0x00, {0x03}), 2, "jl_low_agc success");
}

int jl_low_gain_calib()
{
    return confirm(__func__, make_frame(0x55, 0x01, {0x00}), 1, "jl_low_agc success");
}

// Mode 2 means a single attempt: the calibration is not started again when no reply comes.
// jl_low_gain_calib uses mode 1 and may be sent up to three times.
int jl_high_gain_calib()
{
    return confirm(__func__, make_frame(0x55, 0x01, {0x01}), 2, "jl_high_agc success");
}

int jl_save_gain()
{
    return confirm(__func__, make_frame(0x55, 0x01, {0x02}), 1, "jl_save_agc success");
}

// The three ooc commands have the layout of jl_set_bias_value with index 7: this one carries value
// 0, jl_ooc_adj 5 and jl_ooc_save 0x0203. Calling jl_set_bias_value with index 7 therefore sends
// the same kind of frame.
int jl_ooc_init()
{
    return confirm(__func__, make_frame(0x25, 0x01, {0x00, 0x07, 0x00, 0x00}), 0, "jl_ooc_init success");
}

int jl_ooc_adj()
{
    return confirm(__func__, make_frame(0x25, 0x01, {0x00, 0x07, 0x05, 0x00}), 1, "jl_ooc_change success");
}

int jl_ooc_save()
{
    return confirm(__func__, make_frame(0x25, 0x01, {0x00, 0x07, 0x03, 0x02}), 1, "jl_ooc_change success");
}

// index and value are not range-checked; index is cut to 8 bits and value to 16, low byte first,
// so 0x0203 goes out as 03 02.
int jl_set_bias_value(int index, int value)
{
    int ret = confirm(__func__,
                      make_frame(0x25, 0x01,
                                 {0x00, static_cast<uint8_t>(index), static_cast<uint8_t>(value),
                                  static_cast<uint8_t>(value >> 8)}),
                      0, nullptr);
    if (ret == 0)
        M_LOGI("jl_set_bias_value success:%d", value);
    return ret;
}

int jl_svae_bias_value()
{
    return confirm(__func__, make_frame(0x25, 0x01, {0x01, 0x01, 0x00, 0x00}), 0, "jl_svae_bias_value success");
}

// ---------------------------------------------------------------- bad pixels

int set_bad_calibration_mode()
{
    return confirm(__func__, make_frame(0x56, 0x01, {0x05}), 0, nullptr);
}

// Sends exactly the frame of set_bad_calibration_mode.
int close_bad_menu()
{
    return confirm(__func__, make_frame(0x56, 0x01, {0x05}), 0, nullptr);
}

namespace {

// The core's marking cursor: up, down, left, right, confirm.
int bad_cursor(const char *fn, uint8_t k)
{
    // k is the step code 0 to 4 in the order named above. The wrappers below pass their own
    // __func__, so the log shows which of them was called.
    return confirm(fn, make_frame(0x36, 0x01, {0x00, k}), 0, nullptr);
}

} // namespace

int bad_up() { return bad_cursor(__func__, 0); }
int bad_down() { return bad_cursor(__func__, 1); }
int bad_left() { return bad_cursor(__func__, 2); }
int bad_right() { return bad_cursor(__func__, 3); }
int bad_ok() { return bad_cursor(__func__, 4); }

int jl_manual_bad_pixel_calibration(int x, int y)
{
    int16_t sx = static_cast<int16_t>(x);
    int16_t sy = static_cast<int16_t>(y);
    // Both limits are inclusive: 640 and 512 themselves pass. The test is made on the 16-bit
    // values that go into the frame, low byte first, so x = 300 is sent as 2C 01.
    if (sx < 0 || sy < 0 || sx > 640 || sy > 512) {
        M_LOGE("input err x:%d , y:%d ", sx, sy);
        return -1;
    }
    return confirm(__func__,
                   make_frame(0x36, 0x01,
                              {0x01, static_cast<uint8_t>(sx), static_cast<uint8_t>(sx >> 8), static_cast<uint8_t>(sy),
                               static_cast<uint8_t>(sy >> 8)}),
                   0, nullptr);
}

int jl_store_bad_pixel()
{
    // The same frame as bad_save, but this one waits with mode 1 and also demands state byte 3,
    // while bad_save accepts any reply with a correct sum.
    return expect_state3(__func__, make_frame(0x27, 0x01, {0x03}), 1);
}

int bad_save()
{
    return confirm(__func__, make_frame(0x27, 0x01, {0x03}), 0, nullptr);
}

int bad_clean()
{
    return confirm(__func__, make_frame(0x27, 0x01, {0x04}), 1, nullptr);
}

int jl_auto_scan_bad_pixel()
{
    // Mode 2 allows one attempt only, so a scan that gets no reply is not started a second time.
    return expect_state3(__func__, make_frame(0x55, 0x01, {0x03, 0x20}), 2);
}

int jl_auto_bad_pixel_calibration()
{
    link_guard lock(link_lock);
    // Scan, count, store, in this order; the first failure stops the chain, so nothing is stored
    // after a failed scan. A count of 0 is not a failure and still leads to the store. The
    // recursive lock keeps other exchanges out between the steps.
    if (jl_auto_scan_bad_pixel() < 0 || jl_get_bad_pixel_num() < 0 || jl_store_bad_pixel() < 0) {
        M_LOGE("failed");
        return -1;
    }
    M_LOGI("success");
    return 0;
}

// ---------------------------------------------------------------- transfers

namespace {

// Lets file_ptr close the file on every return path of the transfers.
struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Size of the file, or -1 when it cannot be opened.
long file_size(const char *path)
{
    file_ptr f(m_path_fopen(m_path(path), "rb"));
    if (!f)
        return -1;
    if (fseek(f.get(), 0, SEEK_END) != 0)
        return -1;
    return ftell(f.get());
}

// The 20-byte start frame announcing a transfer of `size` bytes; no reply is expected.
int send_start_frame(const unsigned char head[4], const unsigned char kind[4], uint32_t size,
                     const unsigned char tail[4])
{
    // Layout: head in bytes 0 to 3, sum in 6 and 7, kind in 8 to 11, size in 12 to 15 low byte
    // first, tail in 16 to 19. A size of 0x00012345 goes out as 45 23 01 00. The sum is filled
    // last because it covers all the other fields.
    unsigned char f[20] = {};
    memcpy(f, head, 4);
    memcpy(f + 8, kind, 4);
    for (int i = 0; i < 4; i++)
        f[12 + i] = static_cast<unsigned char>(size >> (8 * i));
    memcpy(f + 16, tail, 4);
    jl_fill_checksum(f, sizeof(f), f);
    drop_stale_input();
    if (uart_Send(jl_uart_state.uart_fd, f, sizeof(f)) < 0) {
        M_LOGE("failed");
        return -1;
    }
    return 0;
}

// Sends the file in acknowledged chunks of at most 128 bytes, adding each chunk frame's sum,
// taken as a signed 16-bit value, to *total. print_every: 1 prints each chunk, 100 every 100th.
int send_chunks(const char *path, uint8_t cls, uint8_t flag, uint32_t *total, int print_every)
{
    // The file is opened anew after its size was announced, so it must not change in between, or
    // the core gets a different number of bytes than it was told.
    file_ptr f(m_path_fopen(m_path(path), "rb"));
    if (!f) {
        M_LOGE(" open %s failed ", path);
        return -1;
    }
    for (int chunk = 0;; chunk++) {
        unsigned char data[JL_CHUNK] = {};
        // A 300-byte file gives chunks of 128, 128 and 44 bytes, then 0. Zero means either the end
        // or a read error, which is why ferror is asked before the loop ends.
        size_t n = fread(data, 1, sizeof(data), f.get());
        if (n == 0) {
            if (ferror(f.get())) {
                M_LOGE("failed");
                return -1;
            }
            break;
        }
        if (print_every && chunk % print_every == 0)
            printf("readNum:%d,curNum:%zu\n", chunk, n);
        // Sized to the data actually read, so a last chunk of 44 bytes travels as a 52-byte frame
        // without padding.
        std::vector<unsigned char> frame(JL_HEADER + n);
        frame[0] = 0x68;
        frame[1] = cls;
        frame[2] = static_cast<unsigned char>(n);
        frame[3] = flag;
        memcpy(frame.data() + JL_HEADER, data, n);
        sleep_ms(2);
        // The sum covers the header as well as the data. The sign matters: 128 bytes of 0xFF in a
        // firmware chunk sum to 32640 + 242 = 32882, which as a signed 16-bit value is -32654, so
        // the total goes down by that much, modulo 2^32.
        if (total)
            *total += static_cast<uint32_t>(static_cast<int32_t>(
                static_cast<int16_t>(jl_frame_sum16(frame.data(), static_cast<unsigned>(frame.size())))));
        // A chunk is sent at most twice. If neither attempt is acknowledged the whole transfer
        // ends, and there is no resuming in the middle.
        if (set_func_package(frame.data(), static_cast<int>(frame.size()), 1) < 0) {
            M_LOGE("failed");
            return -1;
        }
    }
    return 0;
}

// Sizes the file (1 to max_bytes) and announces it with a start frame; the file's size, or -1. The core then needs
// 200 ms before the first chunk (a firmware update erases its flash in that time).
long start_upload(const char *fn, const char *path, const unsigned char head[4], const unsigned char kind[4],
                  const unsigned char tail[4], long max_bytes)
{
    long size = path ? file_size(path) : -1;
    if (size < 0) {
        m_log_write(M_LOG_ERR, __FILE__, fn, __LINE__, " open %s failed ", path ? path : "(null)");
        return -1;
    }
    // Refused before anything is sent, so an empty or oversized file does not make the core start
    // a transfer.
    if (size == 0 || size > max_bytes) {
        m_log_write(M_LOG_ERR, __FILE__, fn, __LINE__, "%s refused: %ld bytes, it may hold 1 to %ld", path, size,
                    max_bytes);
        return -1;
    }
    m_log_write(M_LOG_INFO, __FILE__, fn, __LINE__, "d0:%x,d1:%x,d2:%x,d3:%x", static_cast<unsigned>(size & 0xFF),
                static_cast<unsigned>((size >> 8) & 0xFF), static_cast<unsigned>((size >> 16) & 0xFF),
                static_cast<unsigned>((size >> 24) & 0xFF));
    if (send_start_frame(head, kind, static_cast<uint32_t>(size), tail) < 0)
        return -1;
    sleep_ms(200);
    m_log_write(M_LOG_INFO, __FILE__, fn, __LINE__, "\npath=%s,size=%ld", path, size);
    return size;
}

// Bytes on the line for a table of n bytes: frames of 8 header bytes and at most 128 data bytes.
long table_line_bytes(long n)
{
    // 300 bytes take two full frames and one of 44 + 8, so 2 * 136 + 52 = 324. A table of 656384
    // bytes is exactly 5128 chunks and takes 697408 bytes on the line.
    long bytes = (n / JL_CHUNK) * JL_TABLE_FRAME;
    if (n % JL_CHUNK)
        bytes += n % JL_CHUNK + JL_HEADER;
    return bytes;
}

int download_table(const char *fn, const char *path, unsigned char *request, int request_len, long expected,
                   bool print_stdout)
{
    // Both table requests come without a sum; it is filled here, just before sending. The caller
    // must hold link_lock until the last byte is in.
    jl_fill_checksum(request, request_len, request);
    drop_stale_input();
    if (uart_Send(jl_uart_state.uart_fd, request, request_len) < 0) {
        m_log_write(M_LOG_ERR, __FILE__, fn, __LINE__, "failed");
        return -1;
    }
    file_ptr out(m_path_fopen_write(m_path(path), "wb+"));
    if (!out) {
        m_log_write(M_LOG_ERR, __FILE__, fn, __LINE__, " open %s failed ", path);
        return -1;
    }
    m_log_write(M_LOG_INFO, __FILE__, fn, __LINE__, "path=%s,size=%ld", path, expected);
    long count = 0;
    for (int reads = 0; count < expected; reads++) {
        unsigned char buf[JL_TABLE_FRAME];
        // Never take more than the table: bytes after it belong to whatever follows.
        int want = static_cast<int>(std::min<long>(sizeof(buf), expected - count));
        // May deliver fewer bytes than asked for; count advances by what really came, so the loop
        // does not depend on frame boundaries.
        int n = uart_Recv(jl_uart_state.uart_fd, buf, want, 0);
        if (n <= 0) {
            m_log_write(M_LOG_ERR, __FILE__, fn, __LINE__, "failed");
            return -1;
        }
        // The bytes are stored as they arrive, frame headers included, and the chunk sums are not
        // checked here. The finished file therefore has the line length from table_line_bytes and
        // not the bare table size.
        if (fwrite(buf, 1, n, out.get()) != static_cast<size_t>(n)) {
            m_log_write(M_LOG_ERR, __FILE__, fn, __LINE__, "failed");
            return -1;
        }
        count += n;
        // True when the byte total is a multiple of 100, which with full 136-byte reads happens
        // every 25 reads, at 3400, 6800 and so on.
        if (count % 100 == 0) {
            if (print_stdout)
                printf("cur[%d],sum=%ld,rec=%d\n", reads, count, n);
            else
                m_log_write(M_LOG_INFO, __FILE__, fn, __LINE__, "cur[%d],sum=%ld,rec=%d", reads, count, n);
        }
    }
    // release hands the file over so that file_ptr does not close it again. The result is tested
    // because buffered data may only be written, and fail to be written, at this point.
    if (fclose(out.release()) != 0) {
        m_log_write(M_LOG_ERR, __FILE__, fn, __LINE__, "failed");
        return -1;
    }
    m_log_write(M_LOG_INFO, __FILE__, fn, __LINE__, "get_G_data success");
    return 0;
}

} // namespace

int jl_firmware_update(const char *path)
{
    if (!jl_uart_state.connected)
        return -2;
    // Held from the start frame to the final reply, since a foreign request between two chunks
    // would break up the transfer.
    link_guard lock(link_lock);
    static constexpr unsigned char head[4] = {0x68, 0x09, 0x0C, 0x01};
    static constexpr unsigned char kind[4] = {0x04, 0x00, 0x00, 0x00};
    static constexpr unsigned char tail[4] = {0xD2, 0xC0, 0x00, 0x00};
    if (start_upload(__func__, path, head, kind, tail, JL_FIRMWARE_MAX_BYTES) < 0)
        return -1;

    uint32_t total = 0;
    if (send_chunks(path, 0x09, 0x01, &total, 0) < 0)
        return -1;
    sleep_ms(200);
    M_LOGI("d0:%x,d1:%x,d2:%x,d3:%x", total & 0xFF, (total >> 8) & 0xFF, (total >> 16) & 0xFF, total >> 24);

    // Closes the transfer with the sum of all chunk frames, low byte first in bytes 8 to 11;
    // get_func_package fills bytes 6 and 7.
    unsigned char end[12] = {0x68, 0x09, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00,
                             static_cast<unsigned char>(total), static_cast<unsigned char>(total >> 8),
                             static_cast<unsigned char>(total >> 16), static_cast<unsigned char>(total >> 24)};
    unsigned char reply[JL_REPLY_MAX];
    int n = get_func_package(end, sizeof(end), reply, sizeof(reply), 1);
    if (n < 0)
        return -1;
    // Byte 9 is read below, so at least 10 bytes are needed.
    if (n <= 9) {
        M_LOGE("failed: reply of %d bytes too short", n);
        return -1;
    }
    M_LOGI("recv_buf[9]:%x", reply[9]);
    // The core's verdict on the update: 0 is success and anything else is reported as -1, even
    // though every chunk was acknowledged.
    if (reply[9] != 0) {
        M_LOGI("failed :%x", reply[9]);
        return -1;
    }
    M_LOGI("success");
    return 0;
}

int jl_pallet_update(const char *path)
{
    if (!jl_uart_state.connected)
        return -2;
    link_guard lock(link_lock);
    static constexpr unsigned char head[4] = {0x68, 0x06, 0x0C, 0x01};
    static constexpr unsigned char kind[4] = {0x02, 0x02, 0x05, 0x00};
    static constexpr unsigned char tail[4] = {0x00, 0x00, 0x00, 0x00};
    if (start_upload(__func__, path, head, kind, tail, JL_PALETTE_MAX_BYTES) < 0)
        return -1;
    // No closing frame and no total here: the update counts as done once every chunk has been
    // acknowledged.
    if (send_chunks(path, 0x06, 0x01, nullptr, 1) < 0)
        return -1;
    M_LOGI("success");
    return 0;
}

int jl_OP_update(const char *path)
{
    if (!jl_uart_state.connected)
        return -2;
    link_guard lock(link_lock);
    long size = path ? file_size(path) : -1;
    // This function has its own codes: -3 for a file that cannot be read and -4 for one of the
    // wrong size, next to -2 for no link and -1 for a failed exchange.
    if (size < 0) {
        M_LOGE(" open %s failed ", path ? path : "(null)");
        return -3;
    }
    uint16_t w = 0, h = 0;
    if (get_pixels(&w, &h) < 0)
        return -1;
    // Two bytes per pixel, with the size asked from the core just now: 640 x 512 needs exactly
    // 655360 bytes.
    long op_size = static_cast<long>(w) * h * 2;
    if (size != op_size)
        return -4;
    M_LOGI("op_size=%ld,size=%ld,d0:%x,d1:%x,d2:%x,d3:%x", op_size, size, static_cast<unsigned>(size & 0xFF),
           static_cast<unsigned>((size >> 8) & 0xFF), static_cast<unsigned>((size >> 16) & 0xFF),
           static_cast<unsigned>((size >> 24) & 0xFF));
    static constexpr unsigned char head[4] = {0x68, 0x06, 0x0C, 0x00};
    static constexpr unsigned char kind[4] = {0x02, 0x00, 0x32, 0x00};
    static constexpr unsigned char tail[4] = {0x00, 0x00, 0x00, 0x00};
    if (send_start_frame(head, kind, static_cast<uint32_t>(size), tail) < 0)
        return -1;
    // A longer pause than the 200 ms of start_upload, which is not used here because this file
    // must match one exact size instead of a maximum.
    sleep_ms(2000);
    if (send_chunks(path, 0x06, 0x00, nullptr, 100) < 0)
        return -1;
    M_LOGI("success");
    return 0;
}

int get_G_data(const char *path)
{
    if (!jl_uart_state.connected)
        return -2;
    link_guard lock(link_lock);
    uint16_t w = 0, h = 0;
    // A null path is caught before the core is asked anything.
    if (!path || get_pixels(&w, &h) < 0) {
        M_LOGE("failed");
        return -1;
    }
    // Two bytes per pixel plus 512 further 16-bit values: 640 x 512 gives 656384, sent in the
    // request as 00 04 0A 00. The request names the bare table size, while download_table is told
    // the longer line length.
    uint32_t n = (static_cast<uint32_t>(w) * h + 512) * 2;
    unsigned char req[20] = {0x68, 0x06, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x09, 0x00,
                             static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                             static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24),
                             0x00, 0x00, 0x00, 0x00};
    return download_table(__func__, path, req, sizeof(req), table_line_bytes(n), false);
}

int get_O_data(const char *path)
{
    if (!jl_uart_state.connected)
        return -2;
    link_guard lock(link_lock);
    uint16_t w = 0, h = 0;
    // A size of 0 is refused here, as it would make the expected length 0 and the download would
    // succeed with an empty file.
    if (!path || get_pixels(&w, &h) < 0 || w == 0 || h == 0) {
        M_LOGE("failed");
        return -1;
    }
    uint32_t n = static_cast<uint32_t>(w) * h * 2;
    // The request carries this flag, 0 for a width of 640 and 1 for any other, in place of the
    // byte count that get_G_data sends.
    unsigned char t = w == 640 ? 0 : 1;
    unsigned char req[16] = {0x68, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x01, 0x01, 0x00, 0x00, t, 0x00, 0x00, 0x00};
    return download_table(__func__, path, req, sizeof(req), table_line_bytes(n), true);
}

// ---------------------------------------------------------------- gk frame

namespace {

// The count byte holds the payload length plus 1 and a frame adds 5 bytes, so the largest frame
// has count 251 and 255 bytes.
constexpr unsigned GK_MAX_PAYLOAD = 250;
constexpr int GK_REPLY_CUT = 32;

// A reply with 3 in byte 5 and 0 in byte 6 is a refusal. The length test keeps leftover zero bytes
// of a short reply from being judged.
bool gk_refused(const unsigned char *buf, int n)
{
    return n > 6 && buf[5] == 3 && buf[6] == 0;
}

} // namespace

unsigned char jl_frame_sum8(const unsigned char *payload, unsigned n)
{
    // The constant byte 2 of every gk frame seeds the sum.
    unsigned char sum = 0x36;
    for (unsigned i = 0; i < n; i++)
        sum = static_cast<unsigned char>(sum + payload[i]);
    return sum;
}

// Builds 0xF0, count, 0x36, payload, sum, 0xFF; out must have room for n + 5 bytes. Nine payload
// bytes give count 0x0A, the sum in byte 12 and 0xFF in byte 13. With n = 0 the payload pointer is
// not touched.
unsigned char gk_build_frame(const unsigned char *payload, unsigned n, unsigned char *out)
{
    out[0] = 0xF0;
    out[1] = static_cast<unsigned char>(n + 1);
    out[2] = 0x36;
    if (n)
        memcpy(out + 3, payload, n);
    unsigned char sum = jl_frame_sum8(payload, n);
    out[n + 3] = sum;
    out[n + 4] = 0xFF;
    return sum;
}

int gk_set_func_package(const unsigned char *payload, unsigned n, int mode)
{
    if (n > GK_MAX_PAYLOAD)
        return -1;
    unsigned char frame[GK_MAX_PAYLOAD + 5];
    gk_build_frame(payload, n, frame);
    for (unsigned i = 0; i < n + 5; i++)
        printf("0x%x    ", frame[i]);
    printf("\n");
    link_guard lock(link_lock);
    for (int i = 0; i < 3; i++) {
        // Returns as soon as the bytes are sent, without waiting for an answer, so 0 says nothing
        // about whether the core accepted them. An answer that does arrive is flushed by the next
        // exchange that calls drop_stale_input.
        if (uart_Send(jl_uart_state.uart_fd, frame, n + 5) > 0)
            return 0;
        M_LOGE("send failed:%d", i);
    }
    return -1;
}

// Unlike get_recvData it checks no sum, only for a refusal, which gives -3 and leaves the caller's
// buffer unchanged.
int gk_get_recvData(unsigned char *reply, int reply_size, int mode)
{
    unsigned char buf[JL_REPLY_MAX] = {};
    int n = uart_Recv(jl_uart_state.uart_fd, buf, sizeof(buf), mode);
    if (n <= 0) {
        M_LOGE("failed");
        return -1;
    }
    if (gk_refused(buf, n)) {
        M_LOGE("rcv_buf[5] 0x%x rcv_buf[6] 0x%x", buf[5], buf[6]);
        return -3;
    }
    // At most 32 bytes are passed on, so a caller with a 32-byte buffer gets all there is to have.
    if (n >= GK_REPLY_CUT) {
        M_LOGE(" ret %d recvData > 32!!!! ", n);
        n = GK_REPLY_CUT;
    }
    int copy = std::min(n, std::max(reply_size, 0));
    if (reply && copy > 0)
        memcpy(reply, buf, copy);
    return copy;
}

int gk_rev_checkSum(int mode)
{
    unsigned char buf[256] = {};
    int n = uart_Recv(jl_uart_state.uart_fd, buf, sizeof(buf), mode);
    // Receiving nothing is not a failure here and returns 0, whereas gk_get_recvData gives -1 for
    // it.
    if (n < 0) {
        M_LOGE("failed");
        return -1;
    }
    if (gk_refused(buf, n)) {
        M_LOGE("rcv_buf[5] 0x%x rcv_buf[6] 0x%x", buf[5], buf[6]);
        for (int i = 0; i < n; i++)
            printf("0x%x\t", buf[i]);
        printf("\n");
        return -3;
    }
    return n;
}

int gk_get_func_package(const unsigned char *payload, unsigned n, unsigned char *reply, int reply_size, int mode)
{
    if (n > GK_MAX_PAYLOAD)
        return -1;
    unsigned char frame[GK_MAX_PAYLOAD + 5];
    gk_build_frame(payload, n, frame);
    link_guard lock(link_lock);
    for (int i = 0; i < 3; i++) {
        drop_stale_input();
        if (uart_Send(jl_uart_state.uart_fd, frame, n + 5) < 0) {
            M_LOGE("send failed:%d", i);
            continue;
        }
        // A refusal is treated like a missing reply: the request is sent again, and after three
        // attempts the caller sees -1 and not -3.
        int r = gk_get_recvData(reply, reply_size, mode);
        if (r >= 0)
            return r;
        M_LOGE("rec failed:%d", i);
    }
    return -1;
}

int gk_set_image_Zoom(int x, int y, int zoom, int pip)
{
    if (!jl_uart_state.connected)
        return -2;
    link_guard lock(link_lock);
    uint16_t ux = static_cast<uint16_t>(x);
    uint16_t uy = static_cast<uint16_t>(y);
    // Negative coordinates wrap to large 16-bit values and are refused. While the sensor size is
    // still 0, only the point 0,0 passes.
    if (ux > jl_uart_state.sensor_width || uy > jl_uart_state.sensor_height) {
        JL_LOGW("input err:x:%d,y:%d zoom %d pip %d", x, y, zoom, pip);
        return -3;
    }
    // Coordinates go high byte first here, the opposite of the 0x68 frames: x = 320 is sent as 01
    // 40.
    const unsigned char payload[9] = {0x70, 0x12, 0x00, static_cast<unsigned char>(ux >> 8), static_cast<unsigned char>(ux),
                                      static_cast<unsigned char>(uy >> 8), static_cast<unsigned char>(uy),
                                      static_cast<unsigned char>(zoom), static_cast<unsigned char>(pip)};
    if (gk_set_func_package(payload, sizeof(payload), 0) < 0) {
        M_LOGE("failed");
        return -1;
    }
    M_LOGI("gk_set_image_Zoom success");
    return 0;
}

int gk_send_start_frames()
{
    // Complete gk frames with their sums already in place: 0x0B is ten payload bytes plus 1, and
    // 0x36 plus the payload adds up to 809, whose low byte is 0x29. Changing a payload byte means
    // changing the sum too.
    static constexpr unsigned char first[15] = {0xF0, 0x0B, 0x36, 0xFE, 0x00, 0x00, 0x00, 0xF0,
                                                0xFE, 0x00, 0x00, 0x00, 0x07, 0x29, 0xFF};
    static constexpr unsigned char second[15] = {0xF0, 0x0B, 0x36, 0xFE, 0x00, 0x00, 0x00, 0xF0,
                                                 0x36, 0x00, 0x00, 0x00, 0x01, 0x5B, 0xFF};
    link_guard lock(link_lock);
    // The result of this send is not used; the function returns that of the second frame, sent
    // half a second later under the same lock.
    uart_Send(jl_uart_state.uart_fd, first, sizeof(first));
    sleep_ms(500);
    return uart_Send(jl_uart_state.uart_fd, second, sizeof(second));
}

namespace {

// A TI640 command: a whole 0x68 frame carried as the payload of a gk frame.
int ti640_command(const char *fn, jl_frame inner, int mode, unsigned char *reply = nullptr, int *reply_len = nullptr)
{
    if (!jl_uart_state.connected)
        return -2;
    // The inner frame needs its own sum, since gk_get_func_package adds only the outer one. Three
    // payload bytes make an 11-byte inner frame and 16 bytes on the line.
    jl_fill_checksum(inner.b, inner.len, inner.b);
    unsigned char buf[GK_REPLY_CUT] = {};
    int n = gk_get_func_package(inner.b, inner.len, buf, sizeof(buf), mode);
    if (n < 0) {
        m_log_write(M_LOG_ERR, __FILE__, fn, __LINE__, "failed");
        return -1;
    }
    for (int i = 0; i < n; i++)
        m_log_write(M_LOG_INFO, __FILE__, fn, __LINE__, "rec[%d]:%02x", i, buf[i]);
    // The caller's buffer must hold GK_REPLY_CUT bytes, the most that n can be.
    if (reply)
        memcpy(reply, buf, n);
    if (reply_len)
        *reply_len = n;
    return 0;
}

} // namespace

int jl_stick_TI640()
{
    return ti640_command(__func__, make_frame(0x24, 0x01, {0x03, 0x02, 0x01}), 0);
}

int jl_colse_auto_TI640()
{
    return ti640_command(__func__, make_frame(0x24, 0x01, {0x03, 0x03, 0x04}), 0);
}

int jl_open_auto_TI640()
{
    return ti640_command(__func__, make_frame(0x24, 0x01, {0x03, 0x02, 0x03}), 0);
}

int jl_get_guogai_TI640()
{
    // Keeps reading the two values and writing them back as one step, with no other exchange
    // between them.
    link_guard lock(link_lock);
    unsigned char reply[GK_REPLY_CUT];
    int n = 0;
    int ret = ti640_command(__func__, make_frame(0x4A, 0x00, {0x03}), 1, reply, &n);
    if (ret < 0)
        return ret;
    // Bytes 12 and 13 of the reply are handed on to jl_set_guogai_TI640, so 14 bytes are the least
    // that will do.
    if (n < 14) {
        M_LOGE("failed: reply of %d bytes too short", n);
        return -1;
    }
    return jl_set_guogai_TI640(reply[12], reply[13]) < 0 ? -1 : 0;
}

int jl_save_guogai_TI640()
{
    return ti640_command(__func__, make_frame(0x45, 0x01, {0x01}), 0);
}

int jl_set_guogai_TI640(int a, int b)
{
    return ti640_command(__func__,
                         make_frame(0x4A, 0x00, {0x02, static_cast<uint8_t>(a), static_cast<uint8_t>(b), 0x00, 0x00}), 1);
}

int jl_close_shutter_Ti640()
{
    // The same inner bytes as jl_colse_auto_TI640, but sent as a plain 0x68 frame without the gk
    // wrapping.
    return confirm(__func__, make_frame(0x24, 0x01, {0x03, 0x03, 0x04}), 0, "jl_close_shutter success");
}

// ---------------------------------------------------------------- bp frame

namespace {

// Starts from 0 and keeps the low 8 bits, unlike jl_frame_sum8, which starts from 0x36.
unsigned char sum8(const unsigned char *data, unsigned len)
{
    unsigned char s = 0;
    for (unsigned i = 0; i < len; i++)
        s = static_cast<unsigned char>(s + data[i]);
    return s;
}

} // namespace

int update_checkSum_bp(const unsigned char *data, unsigned len)
{
    int s = sum8(data, len);
    M_LOGD("=====check_sum:%d ", s);
    return s;
}

int sned_checkSum_bp(const unsigned char *frame, unsigned len)
{
    if (len < 5)
        return -1;
    // Outgoing layout: payload length in bytes 3 and 4, low byte first, payload from byte 5, sum
    // right behind it. With len = 10 a payload of 4 passes and its sum belongs in byte 9; a
    // payload of 5 is refused because no byte is left for the sum.
    unsigned L = frame[3] | frame[4] << 8;
    if (5 + L >= len)
        return -1;
    int s = sum8(frame + 5, L);
    M_LOGD("=====check_sum:%x ", s);
    return s;
}

int rec_checkSum_bp(const unsigned char *reply, unsigned len)
{
    if (len < 6)
        return -1;
    // A reply has the state byte 3 in front of its length, so everything sits one byte further
    // than in a request: length in 4 and 5, payload from 6, sum at 6 + L.
    unsigned L = reply[4] | reply[5] << 8;
    if (6 + L >= len)
        return -1;
    int s = sum8(reply + 6, L);
    M_LOGD("=====check_sum:%d ", s);
    return s;
}

int fill_checkSum_bp(unsigned char *frame, unsigned len)
{
    int s = sned_checkSum_bp(frame, len);
    // Only a negative value is an error, since 0 is a possible sum.
    if (s < 0)
        return -1;
    unsigned L = frame[3] | frame[4] << 8;
    frame[5 + L] = static_cast<unsigned char>(s);
    return s;
}

// Reads the core's answer to a frame just sent: it must start with '#' and have 'Y' in byte 3. No
// sum is checked. It takes no lock, so call it with link_lock held, as set_func_package_bp does.
int is_send_success_bp()
{
    unsigned char buf[256] = {};
    int n = uart_Recv(jl_uart_state.uart_fd, buf, sizeof(buf), 0);
    M_LOGI("uart_RecvNum:%d", n);
    if (n < 4 || n > 256) {
        M_LOGE("failed");
        return -1;
    }
    if (buf[0] != '#') {
        M_LOGE("Opt failed");
        return -1;
    }
    if (buf[3] != 'Y') {
        M_LOGE("failed");
        return -1;
    }
    return n;
}

// Writes the sum into the caller's frame and makes one attempt only, unlike the repeated sends of
// the 0x68 exchanges. len must include the byte for the sum.
int set_func_package_bp(unsigned char *frame, unsigned len)
{
    if (!frame || fill_checkSum_bp(frame, len) < 0) {
        M_LOGE("failed");
        return -1;
    }
    link_guard lock(link_lock);
    drop_stale_input();
    if (uart_Send(jl_uart_state.uart_fd, frame, static_cast<int>(len)) <= 0 || is_send_success_bp() < 0) {
        M_LOGE("failed");
        return -1;
    }
    return 0;
}

int get_recvData_bp(unsigned char *reply, int reply_size, int mode)
{
    unsigned char buf[JL_REPLY_MAX] = {};
    int n = uart_Recv(jl_uart_state.uart_fd, buf, sizeof(buf), mode);
    if (n <= 0) {
        M_LOGE("failed");
        return -1;
    }
    // Either mark is enough: a leading '#' or the closing text END.
    bool head = buf[0] == '#' || (n >= 3 && memcmp(buf + n - 3, "END", 3) == 0);
    if (!head) {
        M_LOGE("head end failed");
        return -1;
    }
    if (n < 4 || buf[3] != 'Y') {
        M_LOGE("rev_state failed:%c", n >= 4 ? buf[3] : '?');
        return -1;
    }
    // Must run before the comparison below: a non-negative result proves that 6 + L lies inside
    // the received bytes, so buf[6 + L] can be read.
    int s = rec_checkSum_bp(buf, n);
    if (s < 0) {
        M_LOGE("failed: reply of %d bytes too short", n);
        return -1;
    }
    int L = buf[4] | buf[5] << 8;
    if (buf[6 + L] != s) {
        M_LOGE("check_sum failed ");
        return -1;
    }
    // A payload too big for the caller is refused and not cut, unlike in get_recvData, so a
    // returned length always means the complete payload.
    if (L > reply_size) {
        M_LOGE("failed: payload of %d bytes exceeds %d", L, reply_size);
        return -1;
    }
    if (reply && L > 0)
        memcpy(reply, buf + 6, L);
    return L;
}

int get_func_package_bp(unsigned char *frame, unsigned len, unsigned char *reply, int reply_size, int mode)
{
    if (!frame || fill_checkSum_bp(frame, len) < 0) {
        M_LOGE("failed");
        return -1;
    }
    link_guard lock(link_lock);
    drop_stale_input();
    if (uart_Send(jl_uart_state.uart_fd, frame, static_cast<int>(len)) <= 0) {
        M_LOGE("failed");
        return -1;
    }
    // One attempt only. The result is the payload length without header and sum, and 0 is a valid
    // answer with no payload.
    int L = get_recvData_bp(reply, reply_size, mode);
    if (L < 0)
        M_LOGE("failed");
    return L;
}
