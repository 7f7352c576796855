// The bus link between the program's I2C and SPI requests and a bus simulator. A simulator
// serves a node by listening on the Unix stream socket $VR_ROOT/sim/bus/<node>; a request on a
// descriptor opened on $VR_ROOT/dev/<node> then goes there, one connection per request:
//   request: host_bus_head, then its payload; reply: host_bus_head (arg = result), payload.
// I2C (kind 1, arg = message count): per message addr, flags, len (host_bus_i2c_msg), then the
//   bytes of the write messages in order; the reply carries the bytes of the read messages.
// SPI (kind 2, arg = operation): the set operations carry a u32 value, the get operations get
//   one back; a message (count in the head's length / sizeof(host_bus_spi_xfer) of its table)
//   carries its transfer table and then every transfer's transmit bytes (zeros without a
//   buffer); the reply carries every transfer's received bytes.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

constexpr uint32_t HOST_BUS_MAGIC = 0x53554256; // "VBUS"
constexpr uint32_t HOST_BUS_I2C = 1;
constexpr uint32_t HOST_BUS_SPI = 2;
// Payloads never exceed this; a peer that announces more is dropped.
constexpr uint32_t HOST_BUS_MAX_PAYLOAD = 1u << 20;

enum host_bus_spi_op : uint32_t {
    HOST_SPI_SET_MODE = 1,
    HOST_SPI_GET_MODE,
    HOST_SPI_SET_BITS,
    HOST_SPI_GET_BITS,
    HOST_SPI_SET_SPEED,
    HOST_SPI_GET_SPEED,
    HOST_SPI_MESSAGE,
};

struct host_bus_head {
    uint32_t magic;
    uint32_t kind;
    int32_t arg;
    uint32_t length; // payload bytes after the head
};

struct host_bus_i2c_msg {
    uint16_t addr;
    uint16_t flags;
    uint16_t len;
    uint16_t pad;
};

struct host_bus_spi_xfer {
    uint32_t len;
    uint32_t speed_hz;
    uint16_t delay_usecs;
    uint8_t bits_per_word;
    uint8_t pad;
};

inline bool host_bus_send_all(int fd, const void *data, size_t n)
{
    const auto *p = static_cast<const uint8_t *>(data);
    while (n) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

inline bool host_bus_recv_all(int fd, void *data, size_t n)
{
    auto *p = static_cast<uint8_t *>(data);
    while (n) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}
