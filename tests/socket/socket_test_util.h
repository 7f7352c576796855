// Frames as a phone app builds and reads them, written from the wire layout with a bitwise CRC of
// its own, and a socket pair standing for one client connection.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

inline uint16_t ref_crc(const uint8_t *p, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; b++)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

inline bytes text_bytes(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

struct FrameOpts {
    uint8_t status = 0;
    std::optional<uint32_t> length; // another L than 22 + payload size
    bool crc_over_head = false;
};

inline bytes make_frame(uint8_t cmd, const bytes &payload, FrameOpts o = {})
{
    uint32_t len = o.length.value_or(static_cast<uint32_t>(22 + payload.size()));
    bytes f = {0xFB, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len >> 16),
               static_cast<uint8_t>(len >> 24), cmd, o.status};
    f.resize(23, 0);
    f.insert(f.end(), payload.begin(), payload.end());
    uint16_t crc = o.crc_over_head ? ref_crc(f.data(), f.size()) : ref_crc(f.data() + 1, f.size() - 1);
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    return f;
}

struct Frame {
    uint8_t cmd = 0, status = 0;
    bytes payload;
    bool operator==(const Frame &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Frame &f)
{
    os << "{cmd 0x" << std::hex << int(f.cmd) << " status 0x" << int(f.status) << " [";
    for (uint8_t b : f.payload)
        os << " " << int(b);
    return os << " ]" << std::dec << "}";
}

// Splits a byte stream into reply frames; a malformed frame (bad head, length, reserved bytes or
// CRC) ends the list with a frame of status 0xEE.
inline std::vector<Frame> parse_frames(const bytes &in)
{
    std::vector<Frame> out;
    size_t at = 0;
    while (at < in.size()) {
        auto bad = [&] { out.push_back(Frame{0xEE, 0xEE, {}}); return out; };
        if (in.size() - at < 25 || in[at] != 0xFB)
            return bad();
        uint32_t len = in[at + 1] | in[at + 2] << 8 | in[at + 3] << 16 | static_cast<uint32_t>(in[at + 4]) << 24;
        if (len < 22 || in.size() - at < len + 3ull)
            return bad();
        uint16_t crc = static_cast<uint16_t>(in[at + len + 1] | in[at + len + 2] << 8);
        if (crc != ref_crc(&in[at + 1], len))
            return bad();
        for (size_t i = 7; i < 23; i++)
            if (in[at + i] != 0)
                return bad();
        out.push_back(Frame{in[at + 5], in[at + 6], bytes(in.begin() + at + 23, in.begin() + at + len + 1)});
        at += len + 3;
    }
    return out;
}

// Both ends of one stream connection; the server side is handed to the code under test.
struct SocketPair {
    int server = -1, client = -1;
    SocketPair()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            server = sv[0];
            client = sv[1];
        }
    }
    ~SocketPair()
    {
        if (server >= 0)
            close(server);
        if (client >= 0)
            close(client);
    }
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;

    // What the client side has received so far (without waiting).
    bytes drain_client()
    {
        bytes out;
        uint8_t buf[4096];
        for (;;) {
            ssize_t r = recv(client, buf, sizeof(buf), MSG_DONTWAIT);
            if (r <= 0)
                break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
};
