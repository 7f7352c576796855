// Control frames: the CRC, the check of a received frame, the reply writer and the reader.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "socket/f_socket.h"
#include "socket_test_util.h"

namespace {

// Holds what the frame check hands back and releases the payload with free. The pack starts
// zeroed, so a case in which no payload is stored frees null, which does nothing.
struct PackOwner {
    tcp_pack pack{};
    ~PackOwner() { free(pack.payload); }
};

} // namespace

TEST(SocketFrame, CrcIsXmodem)
{
    // An empty text leaves the CRC at its start value 0, so a length of 0 is valid input.
    struct Case {
        std::string text;
        uint16_t crc;
    };
    const Case cases[] = {
        {"", 0x0000},
        {"123456789", 0x31C3}, // the catalogued check value of CRC-16/XMODEM
        {"A", 0x58E5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(crc16_xmodem(reinterpret_cast<const uint8_t *>(c.text.data()), static_cast<int>(c.text.size())), c.crc)
            << c.text;
}

TEST(SocketFrame, CheckOfAReceivedFrame)
{
    bytes good = make_frame('4', {2, 8}, {.status = 0x11});
    bytes bad_head = good;
    // The CRC starts at the byte after the head, so it still matches here and only the head check
    // can refuse this frame.
    bad_head[0] = 0xFA;
    bytes bad_crc = good;
    bad_crc.back() ^= 0x01;
    // L = 21 in 25 bytes: the size would allow it, but the payload size would be negative.
    bytes short_len = make_frame('1', {}, {.length = 21});
    short_len.push_back(0);
    struct Case {
        const char *name;
        bytes raw;
        int size; // -1: the whole of raw
        // On success this is the payload size, so 0 is a good frame too; -1 means a size or length
        // that does not fit, -2 a wrong head, -3 a wrong CRC.
        int want;
    };
    const Case cases[] = {
        {"good", good, -1, 2},
        {"empty payload", make_frame('1', {}), -1, 0},
        {"fewer bytes than L + 3", good, static_cast<int>(good.size()) - 1, -1},
        {"fewer than 25 bytes", bytes(24, 0xFB), -1, -1},
        {"L below 22", short_len, -1, -1},
        {"head not 0xFB", bad_head, -1, -2},
        {"CRC over the head byte as well", make_frame('1', {0x55}, {.crc_over_head = true}), -1, -3},
        {"CRC damaged", bad_crc, -1, -3},
    };
    for (const auto &c : cases) {
        PackOwner p;
        // Only the stated size shrinks, the buffer stays whole: 26 is passed for the 27-byte good
        // frame, whose L is 24.
        int size = c.size < 0 ? static_cast<int>(c.raw.size()) : c.size;
        EXPECT_EQ(recPack_to_data(c.raw.data(), size, &p.pack), c.want) << c.name;
    }

    PackOwner p;
    ASSERT_EQ(recPack_to_data(good.data(), static_cast<int>(good.size()), &p.pack), 2);
    EXPECT_EQ(p.pack.cmd, '4');
    EXPECT_EQ(p.pack.status, 0x11);
    EXPECT_EQ(p.pack.length, 24u);
    EXPECT_EQ(bytes(p.pack.payload, p.pack.payload + 2), (bytes{2, 8}));
}

// A payload holding every byte value (the head byte among them) is taken whole by the reader and
// the check, and the frame behind it too.
TEST(SocketFrame, EveryByteValueOfAPayloadComesThrough)
{
    bytes all;
    for (int v = 0; v < 256; v++)
        all.push_back(static_cast<uint8_t>(v));
    // With 256 payload bytes L is 278 (0x0116), so the second length byte counts as well.
    const bytes frame = make_frame('4', all);
    PackOwner p;
    ASSERT_EQ(recPack_to_data(frame.data(), static_cast<int>(frame.size()), &p.pack), 256);
    EXPECT_EQ(bytes(p.pack.payload, p.pack.payload + 256), all);

    SocketPair pair;
    bytes stream = frame;
    const bytes next = make_frame('1', {0x55});
    stream.insert(stream.end(), next.begin(), next.end());
    // Both frames, 281 and 26 bytes, are queued before the first read; the reader must stop
    // exactly at the end of the first or the second comes out wrong.
    ASSERT_EQ(send(pair.client, stream.data(), stream.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stream.size()));
    for (const bytes &want : {frame, next}) {
        uint8_t *got = nullptr;
        int n = recvMsg(pair.server, &got);
        ASSERT_EQ(n, static_cast<int>(want.size()));
        EXPECT_EQ(bytes(got, got + n), want);
        free(got);
    }
}

TEST(SocketFrame, ReplyWriterFramesAndCopiesWithoutASocket)
{
    struct Case {
        bytes payload;
        // The expected frame is built from these bytes, so its CRC has to cover the changed first
        // byte.
        bytes sent; // payload as framed
    };
    const Case cases[] = {
        {{}, {}},
        {{0x55}, {0x55}},
        {{0x33, '{', '}'}, {0x03, '{', '}'}}, // the leading text digit 3 becomes the id byte 3
        {{0x03, 0x33}, {0x03, 0x33}},
    };
    for (const auto &c : cases) {
        bytes payload = c.payload;
        // The 0xAA fill makes a byte the writer leaves out show up in the comparison, the reserved
        // zeros included.
        bytes out(payload.size() + 25, 0xAA);
        int n = tcp_send_reply(0, '3', 0x00, payload.data(), static_cast<int>(payload.size()), out.data());
        EXPECT_EQ(n, static_cast<int>(c.payload.size()) + 25);
        EXPECT_EQ(out, make_frame('3', c.sent));
        EXPECT_EQ(payload, c.sent) << "the caller's first byte is changed in place";
    }
}

TEST(SocketFrame, ReplyToAVanishedPeerFailsWithoutSigpipe)
{
    // At its default SIGPIPE would end this process: the writer must not raise it.
    auto old = signal(SIGPIPE, SIG_DFL);
    SocketPair p;
    close(p.client);
    // Keeps the destructor from closing the same descriptor number a second time.
    p.client = -1;
    uint8_t hb[] = {0x55};
    EXPECT_EQ(tcp_send_reply(p.server, '1', 0, hb, 1, nullptr), -1);
    EXPECT_EQ(tcp_send_all(p.server, hb, 1), -1);
    signal(SIGPIPE, old);
}

TEST(SocketFrame, ReaderTakesWholeFramesAndClosesOnBadLengths)
{
    auto join = [](std::initializer_list<bytes> parts) {
        bytes all;
        for (const auto &b : parts)
            all.insert(all.end(), b.begin(), b.end());
        return all;
    };
    // Gives L exactly TCP_PACK_MAX_LEN, the largest the reader accepts.
    bytes big(TCP_PACK_MAX_LEN - 22, 0x5A);
    struct Case {
        const char *name;
        bytes stream; // then the writer closes
        // A positive result is the frame size L + 3, -1 means five bytes were dropped and reading
        // may go on, -2 ends the connection. The stray byte makes 27 bytes: five drops use up 25,
        // and the 2 left cannot fill another five.
        std::vector<int> results;
    };
    const Case cases[] = {
        {"one frame, then closed", make_frame('1', {0x55}), {26, -2}},
        {"stray byte: five bytes dropped, the rest misread", join({{0x00}, make_frame('1', {0x55})}), {-1, -1, -1, -1, -1, -2}},
        {"L = 0", make_frame('1', {}, {.length = 0}), {-2}},
        {"L = 1", make_frame('1', {}, {.length = 1}), {-2}},
        {"L = 2: five bytes, kept", bytes{0xFB, 2, 0, 0, 0}, {5, -2}},
        {"L = 0xFFFFFFFF", make_frame('1', {}, {.length = 0xFFFFFFFFu}), {-2}},
        {"L above the limit", make_frame('1', {}, {.length = TCP_PACK_MAX_LEN + 1}), {-2}},
        {"L at the limit", make_frame('1', big), {static_cast<int>(TCP_PACK_MAX_LEN) + 3, -2}},
        {"closed inside a frame", bytes{0xFB, 30, 0, 0, 0, '1', 0}, {-2}},
    };
    for (const auto &c : cases) {
        SocketPair p;
        // Writes from its own thread because the largest frame may not fit the socket buffer, and
        // a send would then block with nobody reading.
        std::thread writer([&] {
            size_t at = 0;
            while (at < c.stream.size()) {
                ssize_t w = send(p.client, c.stream.data() + at, c.stream.size() - at, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                at += static_cast<size_t>(w);
            }
            // Ends the stream without closing the descriptor; without it the last read would wait
            // for more bytes.
            shutdown(p.client, SHUT_WR);
        });
        std::vector<int> got;
        for (size_t i = 0; i < c.results.size(); i++) {
            uint8_t *frame = nullptr;
            int n = recvMsg(p.server, &frame);
            got.push_back(n);
            if (n > 0) {
                EXPECT_NE(frame, nullptr);
                EXPECT_EQ(frame[0], 0xFB);
            }
            // Each returned frame belongs to the caller; after -1 or -2 the pointer may still be
            // null, which free accepts.
            free(frame);
            if (n == -2)
                break;
        }
        // The thread uses p and c by reference and must be joined before they go out of scope.
        writer.join();
        EXPECT_EQ(got, c.results) << c.name;
    }
}
