#include "vdcmd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "data_rw.h"
#include "zuvivedo.h"

namespace {

// Serialises every module command; it exists from load, so a framer called before the
// transport is selected still has a lock to take.
std::mutex vdcmd_mutex;
// Guarded by vdcmd_mutex.
vdcmd_transport transport{};
int transport_type = 0;

std::atomic<uint16_t> poll_count{2000};

constexpr uint32_t kShortPiece = 63;
constexpr uint32_t kStandardPiece = 256;
constexpr uint32_t kBlock = 64;
constexpr uint32_t kShortMax = 255;
constexpr uint32_t kLongReadMax = 248;
constexpr uint32_t kLongWriteMax = 255;

constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusWorking = 0x02;
constexpr uint8_t kStatusErrorBits = 0xFC;

struct TransportRow {
    int type;
    vdcmd_transport record;
};
constexpr TransportRow kTransports[] = {
    {VDCMD_TRANSPORT_USB,
     {i2c_usb_data_read, VDCMD_USB_READ_REQUEST, VDCMD_USB_TARGET, i2c_usb_data_write,
      VDCMD_USB_WRITE_REQUEST, VDCMD_USB_TARGET}},
    {VDCMD_TRANSPORT_I2C,
     {i2c_data_read, VDCMD_USB_READ_REQUEST, VDCMD_I2C_SLAVE, i2c_data_write, VDCMD_USB_WRITE_REQUEST,
      VDCMD_I2C_SLAVE}},
};

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint32_t get_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool transport_ready()
{
    return transport.read && transport.write;
}

// Polls the status register until the module is done; vdcmd_mutex is held.
int check_done()
{
    uint8_t status = 0xFF;
    uint32_t rounds = poll_count.load();
    if (rounds == 0)
        rounds = 65536;
    for (uint32_t i = 0; i < rounds; i++) {
        uint8_t value = 0;
        // A failed read keeps the previous value: a bridge that drops one read is not an error.
        if (transport.read(static_cast<uint8_t>(transport.read_request), transport.read_target,
                           VDCMD_REG_STATUS, 1, &value) == 0)
            status = value;
        if (transport_type == VDCMD_TRANSPORT_USB) {
            if (!(status & kStatusBusy)) {
                if (!(status & kStatusWorking))
                    return 0;
                if (status & kStatusErrorBits) {
                    ZUVIVEDO_ERROR("vdcmd status error:%d", status);
                    return -16;
                }
            }
        } else if (!(status & (kStatusBusy | kStatusWorking))) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ZUVIVEDO_ERROR("check done fail!");
    return -16;
}

// One register write; registers without the no-poll bit end with the status poll.
int reg_write(uint16_t reg, const uint8_t *data, uint32_t length)
{
    int ret = transport.write(static_cast<uint8_t>(transport.write_request), transport.write_target,
                              reg, length, data);
    if (ret != 0)
        return ret;
    return (reg & VDCMD_NO_POLL) ? 0 : check_done();
}

int reg_read(uint16_t reg, uint8_t *buffer, uint32_t length)
{
    return transport.read(static_cast<uint8_t>(transport.read_request), transport.read_target, reg,
                          length, buffer);
}

// Data behind a header at base: 64-byte blocks without a poll, then the last (at most 8)
// bytes at their own place with the poll that makes the module run the command.
int write_data_blocks(uint16_t base, const uint8_t *data, uint32_t length)
{
    uint32_t k = 0;
    uint32_t remaining = length;
    while (remaining > kBlock) {
        int ret = reg_write(static_cast<uint16_t>((base + k) | VDCMD_NO_POLL), data + k, kBlock);
        if (ret != 0)
            return ret;
        k += kBlock;
        remaining -= kBlock;
    }
    if (remaining > 8) {
        int ret = reg_write(static_cast<uint16_t>((base + k) | VDCMD_NO_POLL), data + k, remaining - 8);
        if (ret != 0)
            return ret;
        k += remaining - 8;
        remaining = 8;
    }
    return reg_write(static_cast<uint16_t>(base + k), data + k, remaining);
}

} // namespace

std::unique_lock<std::mutex> vdcmd_lock()
{
    return std::unique_lock<std::mutex>(vdcmd_mutex);
}

int vdcmd_transport_init(int type)
{
    auto row = std::find_if(std::begin(kTransports), std::end(kTransports),
                            [type](const TransportRow &r) { return r.type == type; });
    if (row == std::end(kTransports)) {
        ZUVIVEDO_ERROR("unknown transport type:%d", type);
        return -14;
    }
    std::lock_guard<std::mutex> lock(vdcmd_mutex);
    transport = row->record;
    transport_type = type;
    return 0;
}

int vdcmd_init(int type)
{
    return vdcmd_transport_init(type);
}

int vdcmd_init_usb()
{
    return vdcmd_transport_init(VDCMD_TRANSPORT_USB);
}

vdcmd_transport vdcmd_transport_get()
{
    std::lock_guard<std::mutex> lock(vdcmd_mutex);
    return transport;
}

int check_done_count_set(uint16_t count)
{
    poll_count = count;
    return 0;
}

int vdcmd_poll_count_set(uint16_t count)
{
    return check_done_count_set(count);
}

uint16_t vdcmd_poll_count_get()
{
    return poll_count.load();
}

int short_cmd_read(const uint8_t *header4, uint32_t length, uint8_t *buffer)
{
    if (!header4 || (length && !buffer) || length > kShortMax) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    std::lock_guard<std::mutex> lock(vdcmd_mutex);
    if (!transport_ready())
        return -13;
    for (uint32_t done = 0; done < length;) {
        uint32_t piece = std::min(length - done, kShortPiece);
        int ret = reg_write(VDCMD_REG_HEADER, header4, 4);
        if (ret != 0) {
            ZUVIVEDO_ERROR("short command read:send write cmd failed");
            return ret;
        }
        ret = reg_read(VDCMD_REG_SHORT_DATA, buffer + done, piece);
        if (ret != 0) {
            ZUVIVEDO_ERROR("short command read:read buffer failed!");
            return ret;
        }
        done += piece;
    }
    return 0;
}

int short_cmd_write(const uint8_t *header4, uint32_t length, const uint8_t *data)
{
    if (!header4 || length > kShortMax) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    std::lock_guard<std::mutex> lock(vdcmd_mutex);
    if (!transport_ready())
        return -13;
    if (!data || length == 0) {
        // The header and an empty data word, never bytes past the caller's header.
        uint8_t frame[8] = {};
        memcpy(frame, header4, 4);
        int ret = reg_write(VDCMD_REG_HEADER, frame, sizeof(frame));
        if (ret != 0)
            ZUVIVEDO_ERROR("short command write:send write cmd failed");
        return ret;
    }
    int ret = reg_write(VDCMD_REG_HEADER, header4, 4);
    if (ret != 0) {
        ZUVIVEDO_ERROR("short command write:send write cmd failed");
        return ret;
    }
    if (length <= 4) {
        ret = reg_write(VDCMD_REG_SHORT_DATA, data, length);
    } else {
        ret = reg_write(VDCMD_REG_SHORT_DATA | VDCMD_NO_POLL, data, length - 4);
        if (ret == 0)
            ret = reg_write(static_cast<uint16_t>(VDCMD_REG_HEADER + length), data + length - 4, 4);
    }
    if (ret != 0)
        ZUVIVEDO_ERROR("short command write:write buffer failed");
    return ret;
}

int standard_cmd_read(const uint8_t *header8, uint32_t length, uint8_t *buffer)
{
    if (!header8 || (length && !buffer)) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    std::lock_guard<std::mutex> lock(vdcmd_mutex);
    if (!transport_ready())
        return -13;
    uint8_t header[8];
    memcpy(header, header8, sizeof(header));
    uint32_t value = get_be32(header + 2);
    for (uint32_t done = 0; done < length;) {
        uint32_t piece = std::min(length - done, kStandardPiece);
        put_be32(header + 2, value);
        put_be16(header + 6, static_cast<uint16_t>(piece));
        int ret = reg_write(VDCMD_REG_HEADER, header, sizeof(header));
        if (ret != 0) {
            ZUVIVEDO_ERROR("standard command read:send write cmd failed");
            return ret;
        }
        ret = reg_read(VDCMD_REG_STD_DATA, buffer + done, piece);
        if (ret != 0) {
            ZUVIVEDO_ERROR("standard command read:read buffer failed!");
            return ret;
        }
        value += piece;
        done += piece;
    }
    return 0;
}

int standard_cmd_write(const uint8_t *header8, uint32_t length, const uint8_t *data)
{
    if (!header8) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    std::lock_guard<std::mutex> lock(vdcmd_mutex);
    if (!transport_ready())
        return -13;
    if (!data || length == 0) {
        int ret = reg_write(VDCMD_REG_HEADER, header8, 8);
        if (ret != 0)
            ZUVIVEDO_ERROR("standard command write:send write cmd failed");
        return ret;
    }
    uint8_t header[8];
    memcpy(header, header8, sizeof(header));
    uint32_t value = get_be32(header + 2);
    for (uint32_t done = 0; done < length;) {
        uint32_t piece = std::min(length - done, kStandardPiece);
        put_be32(header + 2, value);
        put_be16(header + 6, static_cast<uint16_t>(piece));
        int ret = reg_write(VDCMD_REG_HEADER | VDCMD_NO_POLL, header, sizeof(header));
        if (ret == 0)
            ret = write_data_blocks(VDCMD_REG_STD_DATA, data + done, piece);
        if (ret != 0) {
            ZUVIVEDO_ERROR("standard command write:send write cmd failed");
            return ret;
        }
        value += piece;
        done += piece;
    }
    return 0;
}

namespace {

void fill_long_header(uint8_t *header16, uint16_t p16, uint32_t p32a, uint32_t p32b, uint32_t length)
{
    put_be16(header16 + 2, p16);
    put_be32(header16 + 4, p32a);
    put_be32(header16 + 8, p32b);
    put_be32(header16 + 12, length);
}

} // namespace

int long_cmd_read(uint8_t *header16, uint16_t p16, uint32_t p32a, uint32_t p32b, uint32_t length,
                  uint8_t *buffer)
{
    if (!header16 || (length && !buffer)) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    if (length > kLongReadMax) {
        ZUVIVEDO_ERROR("data length out of the limitation");
        return -17;
    }
    fill_long_header(header16, p16, p32a, p32b, length);
    std::lock_guard<std::mutex> lock(vdcmd_mutex);
    if (!transport_ready())
        return -13;
    int ret = reg_write(VDCMD_REG_HEADER | VDCMD_NO_POLL, header16, 8);
    if (ret != 0) {
        ZUVIVEDO_ERROR("long command read:write buffer failed!");
        return ret;
    }
    ret = reg_write(VDCMD_REG_STD_DATA, header16 + 8, 8);
    if (ret != 0) {
        ZUVIVEDO_ERROR("long command read:send write cmd failed!");
        return ret;
    }
    if (length == 0)
        return 0;
    ret = reg_read(VDCMD_REG_LONG_DATA, buffer, length);
    if (ret != 0)
        ZUVIVEDO_ERROR("long command read:read buffer failed!");
    return ret;
}

int long_cmd_write(uint8_t *header16, uint16_t p16, uint32_t p32a, uint32_t p32b, uint32_t length,
                   const uint8_t *data)
{
    if (!header16 || (data && length == 0) || (!data && length != 0)) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    if (length > kLongWriteMax) {
        ZUVIVEDO_ERROR("data length out of the limitation");
        return -1;
    }
    fill_long_header(header16, p16, p32a, p32b, length);
    std::lock_guard<std::mutex> lock(vdcmd_mutex);
    if (!transport_ready())
        return -13;
    if (reg_write(VDCMD_REG_HEADER | VDCMD_NO_POLL, header16, 8) != 0) {
        ZUVIVEDO_ERROR("long command write failed!");
        return -15;
    }
    if (!data) {
        int ret = reg_write(VDCMD_REG_STD_DATA, header16 + 8, 8);
        if (ret != 0)
            ZUVIVEDO_ERROR("long command write failed!");
        return ret;
    }
    // The second half of the header carries the data length the module waits for.
    if (reg_write(VDCMD_REG_STD_DATA | VDCMD_NO_POLL, header16 + 8, 8) != 0) {
        ZUVIVEDO_ERROR("long command write failed!");
        return -15;
    }
    if (write_data_blocks(VDCMD_REG_LONG_DATA, data, length) != 0) {
        ZUVIVEDO_ERROR("standard command write:send write cmd failed");
        return -15;
    }
    return 0;
}
