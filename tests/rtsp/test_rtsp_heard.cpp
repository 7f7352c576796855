// What counts as hearing from a client: a whole request line, a request that does something, a
// report on the session's own stream; not bytes that keep a connection busy.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtsp/rtsp_rtp.h"
#include "rtsp/rtsp_serv.h"
#include "rtsp_test_util.h"

namespace {

constexpr uint32_t kSsrc = 0x70C2F09A;

std::string be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One RTCP packet: its header (version 2, count, type, length in words less one) and body.
std::string rtcp(int type, int count, const std::string &body)
{
    size_t words = (4 + body.size()) / 4 - 1;
    std::string h = {static_cast<char>(0x80 | count), static_cast<char>(type), static_cast<char>(words >> 8),
                     static_cast<char>(words)};
    return h + body;
}

// A report block about a stream (24 bytes).
std::string block(uint32_t ssrc) { return be32(ssrc) + std::string(20, '\1'); }

const std::string kReceiver = be32(0x5EED0001);
const std::string kSenderInfo = kReceiver + std::string(20, '\2');

struct report_row {
    const char *name;
    std::string bytes;
    bool about;
};

TEST(RtspHeard, OnlyAReportOnTheStreamCountsAsOne)
{
    const std::string rr = rtcp(201, 1, kReceiver + block(kSsrc));
    const std::vector<report_row> rows = {
        {"a receiver report on the stream", rr, true},
        {"a sender report with a block on the stream", rtcp(200, 1, kSenderInfo + block(kSsrc)), true},
        {"its block second of two", rtcp(201, 2, kReceiver + block(0x1234) + block(kSsrc)), true},
        {"a compound packet: a sender report, then the receiver report",
         rtcp(200, 0, kSenderInfo) + rr + rtcp(202, 0, ""), true},
        {"an empty receiver report", rtcp(201, 0, kReceiver), false},
        {"a report on another stream", rtcp(201, 1, kReceiver + block(0x1234)), false},
        {"a goodbye naming the stream", rtcp(203, 1, be32(kSsrc)), false},
        {"a count of blocks longer than the packet", rtcp(201, 2, kReceiver + block(kSsrc)), false},
        {"cut short", rr.substr(0, rr.size() - 1), false},
        {"its length past the datagram", rr + rtcp(201, 1, kReceiver + block(kSsrc)).substr(0, 12), false},
        {"version 1", std::string(1, '\x41') + rr.substr(1), false},
        {"an empty interleaved frame's payload", "", false},
        {"bytes that are no RTCP", "OPTIONS * RTSP/1.0\r\n\r\n", false},
    };
    for (const report_row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rtcp_reports_on(reinterpret_cast<const uint8_t *>(row.bytes.data()), static_cast<int>(row.bytes.size()),
                                  kSsrc),
                  row.about);
    }
}

TEST(RtspHeard, AWholeRequestLineIsARequest)
{
    struct row {
        const char *line;
        bool request;
    };
    const row rows[] = {
        {"OPTIONS rtsp://127.0.0.1:8554/stream/av1_0 RTSP/1.0", true},
        {"DESCRIBE rtsp://127.0.0.1:8554/stream/av1_0 RTSP/1.0\r", true},
        {"GET_PARAMETER * RTSP/1.0", true},
        {"GET /stream/av1_0 HTTP/1.0", true},
        {"POST /stream/av1_0 HTTP/1.1\r", true},
        {"OPTIONS rtsp://x RTSP/2.0", false},
        {"OPTIONS rtsp://x", false},
        {"OPTIONS  rtsp://x RTSP/1.0", false},
        {"options rtsp://x RTSP/1.0", false},
        {"OPTIONS rtsp://x RTSP/1.0 extra", false},
        {"$", false},
        {"", false},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA x RTSP/1.0", false},
        {"T3BUSU9OUyBydHNwOi8veCBSVFNQLzEuMA==", false},
    };
    for (const row &r : rows)
        EXPECT_EQ(rtsp_request_line(r.line, static_cast<int>(strlen(r.line))), r.request) << r.line;
}

// True when the server has closed the connection (or closes it within wait_ms).
bool closed(int fd, int wait_ms)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        if (poll(&p, 1, wait_ms) <= 0)
            return false;
        char buf[4096];
        ssize_t r = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (r <= 0)
            return true; // an interleaved reply read meanwhile is no close
    }
}

// Every place taken: pretenders that asked once and then only keep their connection busy (an
// empty interleaved frame, OPTIONS again and again, both as often as they like) were heard at
// their first request; players that asked for the description after them were heard later. A
// newcomer takes the place of the pretender heard longest ago, never a player's.
TEST(RtspHeard, BytesAndRepeatedOptionsKeepNoPlace)
{
    test_server srv(60000, 90);
    ASSERT_TRUE(srv.ok);
    const int half = RTSP_MAX_CONNS / 2;
    std::vector<int> pretenders, players;
    int cseq = 1;
    for (int i = 0; i < half; i++) {
        int fd = tcp_connect(srv.port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_text(fd, request("OPTIONS", srv.port, stream_path, cseq++)));
        ASSERT_NE(read_reply(fd).find("200 OK"), std::string::npos) << i;
        pretenders.push_back(fd);
    }
    for (int i = 0; i < half; i++) {
        int fd = tcp_connect(srv.port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_text(fd, request("DESCRIBE", srv.port, stream_path, cseq++, "Accept: application/sdp\r\n")));
        ASSERT_NE(read_reply(fd).find("200 OK"), std::string::npos) << i;
        players.push_back(fd);
    }
    // Every pretender now keeps busy: the even ones with an empty interleaved frame, the odd ones
    // with OPTIONS, each answered before the newcomer comes.
    for (int round = 0; round < 2; round++)
        for (int i = 0; i < half; i++) {
            if (i % 2 == 0) {
                ASSERT_TRUE(send_text(pretenders[i], std::string("$\0\0\0", 4)));
            } else {
                ASSERT_TRUE(send_text(pretenders[i], request("OPTIONS", srv.port, stream_path, cseq++)));
                ASSERT_NE(read_reply(pretenders[i]).find("200 OK"), std::string::npos) << i;
            }
        }
    // The last empty frames are read once an OPTIONS behind them is answered.
    ASSERT_TRUE(send_text(pretenders[half - 2], request("OPTIONS", srv.port, stream_path, cseq++)));
    ASSERT_NE(read_reply(pretenders[half - 2]).find("200 OK"), std::string::npos);
    std::vector<int> newcomers; // kept open: a place hung up would go to the next newcomer
    for (int n = 0; n < 2; n++) {
        int newcomer = tcp_connect(srv.port);
        ASSERT_GE(newcomer, 0);
        newcomers.push_back(newcomer);
        ASSERT_TRUE(send_text(newcomer, request("OPTIONS", srv.port, stream_path, cseq++)));
        EXPECT_NE(read_reply(newcomer).find("200 OK"), std::string::npos) << "newcomer " << n << " served";
        EXPECT_TRUE(closed(pretenders[n], 10000)) << "the pretender heard longest ago gave way: " << n;
    }
    for (int i = 2; i < half; i++)
        EXPECT_FALSE(closed(pretenders[i], 0)) << i;
    for (size_t i = 0; i < players.size(); i++)
        EXPECT_FALSE(closed(players[i], 0)) << "player " << i << " keeps its place";
    for (const std::vector<int> *fds : {&pretenders, &players, &newcomers})
        for (int fd : *fds)
            close(fd);
}

} // namespace
