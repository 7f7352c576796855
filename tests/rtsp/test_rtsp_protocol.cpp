// The server over loopback: replies byte for byte, the state machine, tunnels, limits, reaping.
#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "rtsp/rtsp_media.h"
#include "rtsp/rtsp_serv.h"
#include "rtsp_test_util.h"
#include "support/test_keys.h"
#include "support/test_process.h"
#include "support/test_root.h"

namespace {
// The pattern checks the form only: day and month names are a capital with two small letters, so
// they are not compared with the clock. It exists because the value changes each second, which
// would spoil a comparison of whole replies.
const std::regex date_re(R"(Date: [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)");

// The reply with its Date value replaced by a fixed text, after checking its form.
std::string undated(const std::string &reply)
{
    // A failed match is recorded with EXPECT and not ASSERT, since gtest's ASSERT macros return
    // without a value and this function has to return a string. An unmatched reply comes back
    // unchanged, so the caller's comparison fails as well.
    std::smatch m;
    EXPECT_TRUE(std::regex_search(reply, m, date_re)) << reply;
    return std::regex_replace(reply, date_re, "Date: D GMT");
}

} // namespace

// The whole reply is compared as one string, so the order of the headers and of the methods in
// Public is fixed too: adding a method to the server means changing this text.
TEST(RtspProtocol, OptionsReplyByteForByte)
{
    test_server srv;
    ASSERT_TRUE(srv.ok);
    int fd = tcp_connect(srv.port);
    ASSERT_TRUE(send_text(fd, request("OPTIONS", srv.port, stream_path, 2)));
    EXPECT_EQ(undated(read_reply(fd)),
              "RTSP/1.0 200 OK\r\nCSeq: 2\r\nDate: D GMT\r\nPublic: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, "
              "GET_PARAMETER, SET_PARAMETER\r\n\r\n");
    close(fd);
}

TEST(RtspProtocol, DescribeBodyForTheStreamPath)
{
    test_server srv;
    ASSERT_TRUE(srv.ok);
    int fd = tcp_connect(srv.port);
    ASSERT_TRUE(send_text(fd, request("DESCRIBE", srv.port, stream_path, 3, "Accept: application/sdp\r\n")));
    std::string reply = read_reply(fd);
    // The split falls just after the blank line, so the head keeps its own ending and everything
    // past it counts as body. Content-Length is then checked against the bytes that really
    // arrived.
    size_t body_at = reply.find("\r\n\r\n") + 4;
    std::string body = reply.substr(body_at);
    std::string head = undated(reply.substr(0, body_at));
    EXPECT_EQ(head, "RTSP/1.0 200 OK\r\nCSeq: 3\r\nDate: D GMT\r\nContent-Type: application/sdp\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(body, m, std::regex(R"(^v=0\r\no=- (\d+) 1 IN IP4 127\.0\.0\.1\r\n)"))) << body;
    // The first number of the o= line is the time the description was made, in seconds since the
    // epoch. It can only be compared roughly, hence the five seconds allowed either way.
    EXPECT_NEAR(std::stol(m[1]), time(nullptr), 5);
    // The match begins at the start of the body, so its length is also the offset of the first
    // byte after the o= line. From there on the text is constant and compared exactly.
    EXPECT_EQ(body.substr(m.length(0)),
              "c=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\ns=H.264\r\nm=video 0 RTP/AVP 96\r\n"
              "a=rtpmap:96 H264/90000\r\na=framerate:30\r\na=control:track0\r\n"
              "a=fmtp:96 packetization-mode=1;profile-level-id=4DC028;"
              "sprop-parameter-sets=Z03AKI2NQDwBEvLCAAADAAIAAAMAeR4RCNQ=,aM48gA==\r\n");
    close(fd);
}

TEST(RtspProtocol, ErrorRepliesEndTheConnection)
{
    // One request as raw text and the full reply expected for it. Raw text is needed because
    // several rows are malformed in ways a request builder would not produce.
    struct row {
        std::string text;
        std::string reply; // empty: no reply at all
    };
    // The first four rows get an error status that repeats their CSeq; PLAY and PAUSE are refused
    // because no SETUP came before them on the connection. The other four, a wrong version, a
    // multicast query, an unreadable Frames value and a header of over 4100 bytes, expect silence
    // and a close.
    const row rows[] = {
        {"FETCH rtsp://127.0.0.1/stream/av1_0 RTSP/1.0\r\nCSeq: 7\r\n\r\n",
         "RTSP/1.0 551 Option not supported\r\nCSeq: 7\r\n\r\n"},
        {"PLAY rtsp://127.0.0.1/stream/av1_0 RTSP/1.0\r\nCSeq: 3\r\n\r\n",
         "RTSP/1.0 455 Method Not Valid in This State\r\nCSeq: 3\r\n\r\n"},
        {"PAUSE rtsp://127.0.0.1/stream/av1_0 RTSP/1.0\r\nCSeq: 4\r\n\r\n",
         "RTSP/1.0 455 Method Not Valid in This State\r\nCSeq: 4\r\n\r\n"},
        {"OPTIONS garbage-url RTSP/1.0\r\nCSeq: 5\r\n\r\n", "RTSP/1.0 404 Not Found\r\nCSeq: 5\r\n\r\n"},
        {"OPTIONS rtsp://127.0.0.1/stream/av1_0 RTSP/2.0\r\nCSeq: 6\r\n\r\n", ""},
        {"OPTIONS rtsp://127.0.0.1/stream/av1_0?a=1&transport=multicast RTSP/1.0\r\nCSeq: 8\r\n\r\n", ""},
        {"OPTIONS rtsp://127.0.0.1/stream/av1_0 RTSP/1.0\r\nCSeq: 9\r\nFrames: some\r\n\r\n", ""},
        {"OPTIONS rtsp://127.0.0.1/stream/av1_0 RTSP/1.0\r\nCSeq: 10\r\nX-Pad: " + std::string(4100, 'a') + "\r\n\r\n",
         ""},
    };
    test_server srv(100, 90); // a quick reaper: each ended connection is closed by it
    ASSERT_TRUE(srv.ok);
    for (const auto &r : rows) {
        int fd = tcp_connect(srv.port);
        ASSERT_TRUE(send_text(fd, r.text));
        if (!r.reply.empty()) {
            // No undated() here: these error replies carry no Date line, so they compare as they
            // are. The request is cut to 60 characters in the message to keep the padded row
            // readable.
            EXPECT_EQ(read_reply(fd), r.reply) << r.text.substr(0, 60);
        }
        // This is checked for rows with a reply and without one, since in both cases the
        // connection must end.
        EXPECT_TRUE(peer_closes(fd)) << r.text.substr(0, 60);
        close(fd);
    }
}

// Every number of a request's head is its whole value within its range: one cut from it ("5junk")
// or wrapped into an int (CSeq 4294967298 as 2) is refused with 400 Bad Request and the connection
// ends; a transport's number past its field (a port of 65536) declines that transport (461); each
// bound itself is taken.
TEST(RtspProtocol, HeaderNumbersAreTakenWholeOrRefusedWith400)
{
    // Here the reply is a prefix and not the whole text, because successful replies go on with a
    // Date line that differs from run to run.
    struct row {
        std::string method, path, head; // head: the request's header lines after the request line
        std::string reply;              // its first lines; "": no reply at all
        bool closes;
    };
    auto opt = [](const std::string &head, const std::string &reply, bool closes) {
        return row{"OPTIONS", stream_path, head, reply, closes};
    };
    // CSeq is fixed at 4, which is why the accepted rows expect "4\r\n" and the declined text can
    // hold the complete reply.
    auto setup = [](const std::string &track, const std::string &transport, const std::string &reply, bool closes) {
        return row{"SETUP", stream_path + "/" + track, "CSeq: 4\r\nTransport: " + transport + "\r\n", reply, closes};
    };
    // Both prefixes stop right before the number, and each row adds its own with the line end. The
    // line end matters: without it an expected 1 would also accept 12.
    const std::string ok = "RTSP/1.0 200 OK\r\nCSeq: ";
    // A CSeq that cannot be read is answered as 0, while a bad later header keeps the CSeq already
    // read. So "CSeq: 5junk" expects 0, but "CSeq: 7" followed by "Max-Interval: 3s" expects 7.
    const std::string bad = "RTSP/1.0 400 Bad Request\r\nCSeq: ";
    const std::string declined = "RTSP/1.0 461 Unsupported transport\r\nCSeq: 4\r\n\r\n";
    // Rows stand in pairs around a limit: 2147483647 is the largest 32-bit int and is taken,
    // 2147483648 is refused. 4294967298 is 2^32 + 2, which would pass as 2 if cut to 32 bits, and
    // 4294967296 would likewise pass as channel or port 0. 1e999 is beyond the range of a double.
    const row rows[] = {
        opt("CSeq: 0\r\n", ok + "0\r\n", false),
        opt("CSeq: 2147483647\r\n", ok + "2147483647\r\n", false),
        opt("CSeq:  12 \r\n", ok + "12\r\n", false),
        opt("CSeq: 2147483648\r\n", bad + "0\r\n", true),
        opt("CSeq: 4294967298\r\n", bad + "0\r\n", true),
        opt("CSeq: 99999999999\r\n", bad + "0\r\n", true),
        opt("CSeq: 5junk\r\n", bad + "0\r\n", true),
        opt("CSeq: -1\r\n", bad + "0\r\n", true),
        opt("CSeq: \r\n", bad + "0\r\n", true),
        opt("CSeq: 7\r\nMax-Interval: 2147483647\r\n", ok + "7\r\n", false),
        opt("CSeq: 7\r\nMax-Interval: 2147483648\r\n", bad + "7\r\n", true),
        opt("CSeq: 7\r\nMax-Interval: 3s\r\n", bad + "7\r\n", true),
        opt("CSeq: 8\r\nScale: -2.5\r\n", ok + "8\r\n", false),
        opt("CSeq: 8\r\nScale: 1e999\r\n", bad + "8\r\n", true),
        opt("CSeq: 8\r\nScale: 1.5x\r\n", bad + "8\r\n", true),
        opt("CSeq: 8\r\nScale: nan\r\n", bad + "8\r\n", true),
        opt("CSeq: 9\r\nFrames: intra/2147483647\r\n", ok + "9\r\n", false),
        opt("CSeq: 9\r\nFrames: intra/99999999999\r\n", bad + "9\r\n", true),
        // A transport whose number is not whole within its field is declined, and the client
        // may ask again with another.
        setup("track0", "RTP/AVP;unicast;client_port=65534-65535", ok + "4\r\n", false),
        setup("track0", "RTP/AVP;unicast;client_port=65536-65537", declined, false),
        setup("track0", "RTP/AVP;unicast;client_port=4294967296-4294967297", declined, false),
        setup("track0", "RTP/AVP;unicast;client_port=5000x", declined, false),
        setup("track1", "RTP/AVP/TCP;unicast;interleaved=254-255", ok + "4\r\n", false),
        setup("track1", "RTP/AVP/TCP;unicast;interleaved=256-257", declined, false),
        setup("track1", "RTP/AVP/TCP;unicast;interleaved=4294967296", declined, false),
        setup("track0", "RTP/AVP;unicast;client_port=5000-5001;ttl=256", declined, false),
    };
    test_server srv(100, 90); // a quick reaper: each ended connection is closed by it
    ASSERT_TRUE(srv.ok);
    for (const auto &r : rows) {
        // Puts the row's request into each failure message below, since all rows share the same
        // assertions.
        SCOPED_TRACE(r.method + " " + r.path + "\n" + r.head);
        int fd = tcp_connect(srv.port);
        ASSERT_GE(fd, 0);
        // The request is put together by hand because the row brings its own CSeq line, often a
        // malformed one. The last "\r\n" is the blank line that ends the head.
        ASSERT_TRUE(send_text(fd, r.method + " rtsp://127.0.0.1:" + std::to_string(srv.port) + r.path +
                                      " RTSP/1.0\r\n" + r.head + "\r\n"));
        if (!r.reply.empty()) {
            std::string got = read_reply(fd);
            // substr stops at the end of the string, so a reply that is too short or empty fails
            // the comparison and does not throw.
            EXPECT_EQ(got.substr(0, r.reply.size()), r.reply) << got;
        }
        if (r.closes) {
            EXPECT_TRUE(peer_closes(fd));
        } else {
            // Still served: the next request on the connection is answered.
            ASSERT_TRUE(send_text(fd, request("OPTIONS", srv.port, stream_path, 30)));
            // No row uses CSeq 30, so a late answer to the row's own request cannot be mistaken
            // for this one.
            EXPECT_NE(read_reply(fd).find("CSeq: 30\r\n"), std::string::npos);
        }
        close(fd);
    }
}

// The body is 26 bytes and looks like header lines. If the server skipped too few or too many of
// them, the OPTIONS request right behind would be misread.
TEST(RtspProtocol, UnknownHeaderIsIgnoredAndBodyIsReadByContentLength)
{
    test_server srv;
    ASSERT_TRUE(srv.ok);
    int fd = tcp_connect(srv.port);
    std::string body = "volume: 3\r\nX-Whatever: 1\r\n";
    std::string set = request("SET_PARAMETER", srv.port, stream_path, 2,
                              "X-Unknown: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
                      body;
    // Both requests in one write: the body must not be taken for the next request.
    ASSERT_TRUE(send_text(fd, set + request("OPTIONS", srv.port, stream_path, 3)));
    // No SETUP has been made on this connection, so the session id in the reply is 0.
    EXPECT_EQ(undated(read_reply(fd)), "RTSP/1.0 200 OK\r\nCSeq: 2\r\nDate: D GMT\r\nSession: 0\r\n\r\n");
    // The reply with CSeq 3 shows that reading went on exactly where the body ended.
    EXPECT_NE(read_reply(fd).find("CSeq: 3\r\n"), std::string::npos);
    close(fd);
}

// One session goes through UDP setup, five repeated setups and a change to TCP, all on one
// connection. Each reply is read before the next request is sent, so that replies and requests
// stay in step.
TEST(RtspProtocol, SetupOverUdpAndTcp)
{
    test_server srv;
    ASSERT_TRUE(srv.ok);
    int fd = tcp_connect(srv.port);
    ASSERT_TRUE(send_text(fd, request("DESCRIBE", srv.port, stream_path, 1)));
    ASSERT_NE(read_reply(fd), "");
    ASSERT_TRUE(send_text(fd, request("SETUP", srv.port, stream_path + "/track0", 2,
                                      "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n")));
    std::string r1 = read_reply(fd);
    std::smatch m;
    // The session id may have a minus sign, so the pattern allows one. The client's ports must
    // come back unchanged, followed by the pair the server chose.
    ASSERT_TRUE(std::regex_search(
        r1, m, std::regex(R"(Session: (-?\d+)\r\nTransport: RTP/AVP;unicast;client_port=5000-5001;server_port=(\d+)-(\d+)\r\n)")))
        << r1;
    int sp = std::stoi(m[2]);
    // RTP takes the even port and RTCP the odd one above it, for example 1800 and 1801.
    EXPECT_EQ(sp % 2, 0);
    EXPECT_GE(sp, 1800);
    EXPECT_EQ(std::stoi(m[3]), sp + 1);
    // Kept as text, sign included, because it is sent back exactly as received.
    std::string session = m[1];

    // A repeated SETUP keeps the session id and does not leave the old sockets open.
    int before = open_fds();
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(send_text(fd, request("SETUP", srv.port, stream_path + "/track0", 3 + i,
                                          "Transport: RTP/AVP;unicast;client_port=5000-5001\r\nSession: " + session +
                                              "\r\n")));
        EXPECT_NE(read_reply(fd).find("Session: " + session + "\r\n"), std::string::npos);
    }
    EXPECT_LE(open_fds(), before);

    // The same session now asks for TCP. The reply names the channels 0-1 in place of ports, so
    // the new transport has taken over from UDP.
    ASSERT_TRUE(send_text(fd, setup_tcp(srv.port, 9, 0, session)));
    EXPECT_NE(read_reply(fd).find("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), std::string::npos);
    close(fd);
}

// A declined transport is an answer and not the end: the client can offer another on the same
// socket, which the second SETUP proves by getting 200.
TEST(RtspProtocol, UnsupportedTransportGets461AndTheConnectionStays)
{
    test_server srv;
    ASSERT_TRUE(srv.ok);
    int fd = tcp_connect(srv.port);
    ASSERT_TRUE(send_text(fd, request("SETUP", srv.port, stream_path + "/track0", 4,
                                      "Transport: RTP/AVP;multicast;port=5000-5001\r\n")));
    EXPECT_EQ(read_reply(fd), "RTSP/1.0 461 Unsupported transport\r\nCSeq: 4\r\n\r\n");
    ASSERT_TRUE(send_text(fd, setup_tcp(srv.port, 5)));
    EXPECT_NE(read_reply(fd).find("RTSP/1.0 200 OK\r\nCSeq: 5\r\n"), std::string::npos);
    close(fd);
}

// Follows a session through play, pause, play and teardown, and checks at the end that both the
// session and its share of the encoder are given back.
TEST(RtspProtocol, SetupWithoutDescribeStreamsH264AndPlayAfterPausePlaysAgain)
{
    test_server srv;
    ASSERT_TRUE(srv.ok);
    int fd = streaming_client(srv.port);
    ASSERT_GE(fd, 0);
    auto pkts = read_interleaved(fd, 0, 30000, 5);
    ASSERT_EQ(pkts.size(), 5u);
    for (const auto &p : pkts) {
        // 12 bytes of RTP header without extensions, then the 6 bytes of the NAL unit.
        ASSERT_EQ(p.size(), 12u + 6u); // the test frame's one NAL unit, start code removed
        // 0x80 | 96 is 0xE0. The marker is set on every packet because each frame fits into one.
        // The cast is needed where char is signed: there the byte would read as -32 and never
        // equal 224.
        EXPECT_EQ(static_cast<unsigned char>(p[1]), 0x80 | 96); // marker, payload type 96
        // The first byte after the RTP header is the NAL unit's own header; its low five bits,
        // 0x65 & 0x1F = 5, mark an IDR slice.
        EXPECT_EQ(static_cast<unsigned char>(p[12]), 0x65);
    }
    ASSERT_TRUE(send_text(fd, request("PAUSE", srv.port, stream_path, 3)));
    EXPECT_NE(read_reply(fd).find("CSeq: 3"), std::string::npos);
    read_interleaved(fd, 0, 300); // what was on its way
    // Only this second read tests the pause. The one before it must come first, since packets sent
    // ahead of the PAUSE may still be in the socket.
    EXPECT_TRUE(read_interleaved(fd, 0, 300).empty());
    ASSERT_TRUE(send_text(fd, request("PLAY", srv.port, stream_path, 4)));
    EXPECT_NE(read_reply(fd).find("CSeq: 4"), std::string::npos);
    EXPECT_EQ(read_interleaved(fd, 0, 30000, 3).size(), 3u);
    EXPECT_EQ(test_stream_amount.load(), 1); // one encoder share for the session, however often it plays
    ASSERT_TRUE(send_text(fd, request("TEARDOWN", srv.port, stream_path, 5)));
    EXPECT_TRUE(peer_closes(fd));
    close(fd);
    // The server lets go of the session in its own time after the socket closes, so the counters
    // are polled and not read once.
    EXPECT_TRUE(wait_for(rtsp_serv.sessp_count, 0, 30000));
    EXPECT_TRUE(wait_for(test_stream_amount, 0, 30000));
}

// Fills all eight places with streaming clients, checks that the next is turned away, then frees
// them and checks that a new client is served.
TEST(RtspProtocol, NinthStreamingClientIsRefused)
{
    test_server srv(100, 90);
    ASSERT_TRUE(srv.ok);
    std::vector<int> clients;
    for (int i = 0; i < 8; i++) {
        int fd = streaming_client(srv.port);
        ASSERT_GE(fd, 0) << i;
        clients.push_back(fd);
    }
    // The ninth connection is made only after the server has counted all eight, so that the
    // refusal does not depend on timing.
    ASSERT_TRUE(wait_for(rtsp_serv.sessp_count, 8, 30000));
    int ninth = tcp_connect(srv.port);
    // The result is left unchecked on purpose: the server may close the connection before or while
    // the request is written.
    send_text(ninth, request("OPTIONS", srv.port, stream_path, 1));
    EXPECT_TRUE(peer_closes(ninth));
    close(ninth);
    EXPECT_NE(srv.log().find("Exceed the maximum number of sessions [max = 8] \n"), std::string::npos);

    // The clients leave without TEARDOWN, so the server has to notice the closed sockets itself.
    for (int fd : clients)
        close(fd);
    EXPECT_TRUE(wait_for(rtsp_serv.sessp_count, 0, 30000));
    EXPECT_TRUE(wait_for(test_stream_amount, 0, 30000)); // every started stream was stopped once
    // Shows that the freed places can be used again and the limit does not stick once reached.
    int again = tcp_connect(srv.port);
    ASSERT_TRUE(send_text(again, request("OPTIONS", srv.port, stream_path, 2)));
    EXPECT_NE(read_reply(again).find("RTSP/1.0 200 OK\r\nCSeq: 2\r\n"), std::string::npos);
    close(again);
}

TEST(RtspProtocol, VanishedClientDoesNotEndTheServer)
{
    test_server srv(100, 90);
    ASSERT_TRUE(srv.ok);
    int fd = streaming_client(srv.port);
    ASSERT_GE(fd, 0);
    // Packets must be flowing before the reset, so that the server is in the middle of sending
    // when the peer goes away.
    ASSERT_FALSE(read_interleaved(fd, 0, 30000, 3).empty());
    // Linger switched on with a time of zero makes close() drop unsent data and send RST in place
    // of the normal FIN.
    linger lg{1, 0}; // reset, as a client that lost its network
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    close(fd);
    EXPECT_TRUE(wait_for(rtsp_serv.sessp_count, 0, 30000));
    // The server runs inside the test process. An unhandled SIGPIPE from writing to the dead
    // socket would end the whole test run, so getting here already says something.
    int again = tcp_connect(srv.port);
    ASSERT_TRUE(send_text(again, request("OPTIONS", srv.port, stream_path, 2)));
    EXPECT_NE(read_reply(again).find("200 OK"), std::string::npos);
    close(again);
}

TEST(RtspProtocol, ReaperClosesIdleSessionsAndKeepsStreamingOnes)
{
    test_server srv(50, 20); // idle limit of about a second: a loaded machine may take longer than 300 ms to send SETUP
    ASSERT_TRUE(srv.ok);
    int streaming = streaming_client(srv.port);
    ASSERT_GE(streaming, 0);
    int idle = tcp_connect(srv.port);
    ASSERT_TRUE(send_text(idle, request("OPTIONS", srv.port, stream_path, 1)));
    // Reading the reply proves that the session was accepted and served, so the later close is for
    // idleness and not a refusal.
    ASSERT_NE(read_reply(idle), "");
    EXPECT_TRUE(peer_closes(idle, 30000));
    close(idle);
    // Interleaved writes count as traffic: the streaming session is still served.
    EXPECT_EQ(read_interleaved(streaming, 0, 30000, 21).size() > 20, true);
    close(streaming);
}

// RTSP over HTTP uses two connections: the client's requests go up the POST leg in Base64, and the
// replies come down the GET leg as plain text. The shared cookie tells the server that the two
// belong together.
TEST(RtspProtocol, TunnelPairsByCookieAndAnswersOnTheGetLeg)
{
    test_server srv;
    ASSERT_TRUE(srv.ok);
    int get = tcp_connect(srv.tunnel_port);
    ASSERT_TRUE(send_text(get, "GET /stream/av1_0 HTTP/1.1\r\nx-sessioncookie: abc123\r\n"
                               "Accept: application/x-rtsp-tunnelled\r\n\r\n"));
    std::string head = read_reply(get);
    EXPECT_EQ(undated(head), "HTTP/1.0 200 OK\r\nDate: D GMT\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
                             "Content-Type: application/x-Rtsp-tunnelled\r\n\r\n");
    int post = tcp_connect(srv.tunnel_port);
    // The first Base64 request rides in the same segment as the POST head.
    ASSERT_TRUE(send_text(post, "POST /stream/av1_0 HTTP/1.1\r\nx-sessioncookie: abc123\r\nContent-Length: 32767\r\n\r\n" +
                                    b64(request("OPTIONS", srv.port, stream_path, 11))));
    // The request went out on the POST connection but its reply is read from the GET one. The
    // declared 32767 bytes have not all been sent, so the server must answer requests as they come
    // in and not wait for the full body.
    EXPECT_NE(read_reply(get).find("RTSP/1.0 200 OK\r\nCSeq: 11\r\n"), std::string::npos);
    // Each request is encoded on its own, so any Base64 padding falls between two requests and
    // decoding has to carry on after it.
    ASSERT_TRUE(send_text(post, b64(request("OPTIONS", srv.port, stream_path, 12))));
    EXPECT_NE(read_reply(get).find("CSeq: 12\r\n"), std::string::npos);

    // The session is paired already: a second POST with the same cookie is turned away.
    int again = tcp_connect(srv.tunnel_port);
    ASSERT_TRUE(send_text(again, "POST /stream/av1_0 HTTP/1.1\r\nx-sessioncookie: abc123\r\n\r\n"));
    // Only the newcomer is closed; a pairing that already stands is not handed over to a second
    // POST.
    EXPECT_TRUE(peer_closes(again));
    close(again);
    close(post);
    close(get);
}

// Without a cookie the server has only the client's port numbers to go by: a POST from the port
// right after that of the GET is taken as its partner.
TEST(RtspProtocol, TunnelWithoutCookiePairsByNeighbouringPort)
{
    test_server srv;
    ASSERT_TRUE(srv.ok);
    int get = -1, post = -1;
    for (int attempt = 0; attempt < 20 && post < 0; attempt++) {
        // Clearing the lowest bit makes the port even, so 40001 becomes 40000 and the POST uses
        // 40001. Either port may be in use by the time it is bound, which is why up to 20 pairs
        // are tried.
        int base = free_port() & ~1;
        get = tcp_connect(srv.tunnel_port, base);
        if (get < 0)
            continue;
        ASSERT_TRUE(send_text(get, "GET /stream/av1_0 HTTP/1.0\r\n\r\n"));
        ASSERT_NE(read_reply(get), "");
        // A POST from an unrelated port does not pair.
        int stray = tcp_connect(srv.tunnel_port);
        ASSERT_TRUE(send_text(stray, "POST /stream/av1_0 HTTP/1.0\r\n\r\n"));
        EXPECT_TRUE(peer_closes(stray));
        close(stray);
        post = tcp_connect(srv.tunnel_port, base + 1);
        // A GET leg without its partner port is no use, so it is closed and the next round starts
        // with a new pair.
        if (post < 0)
            close(get);
    }
    // Fails here if no attempt found two neighbouring ports, before a bad descriptor is used
    // below.
    ASSERT_GE(post, 0);
    ASSERT_TRUE(send_text(post, "POST /stream/av1_0 HTTP/1.0\r\n\r\n" + b64(request("OPTIONS", srv.port, stream_path, 21))));
    EXPECT_NE(read_reply(get).find("CSeq: 21\r\n"), std::string::npos);
    close(post);
    close(get);
}

TEST(RtspProtocol, SlowTunnelClientDoesNotStallAccepts)
{
    test_server srv;
    ASSERT_TRUE(srv.ok);
    int slow = tcp_connect(srv.tunnel_port);
    ASSERT_TRUE(send_text(slow, "GE")); // and nothing more
    // Gives the server time to accept the slow client and start reading its unfinished head before
    // the others arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t0 = std::chrono::steady_clock::now();
    int fd = tcp_connect(srv.port);
    ASSERT_TRUE(send_text(fd, request("OPTIONS", srv.port, stream_path, 1)));
    EXPECT_NE(read_reply(fd, 10000), "");
    // The second probe uses the same tunnel port as the slow client, where a blocking read of its
    // head would hold up the next accept.
    int get = tcp_connect(srv.tunnel_port);
    ASSERT_TRUE(send_text(get, "GET /stream/av1_0 HTTP/1.0\r\nx-sessioncookie: q\r\n\r\n"));
    EXPECT_NE(read_reply(get, 10000), "");
    // Each read may take up to ten seconds by itself, but all the steps together have to stay
    // below that.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(10000)); // not held up by the slow one
    close(get);
    close(fd);
    close(slow);
}

TEST(RtspProtocol, PortInUseIsReportedAsFailure)
{
    int port = free_port();
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // Taking the port on all addresses makes the conflict certain whichever local address the
    // server binds.
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    // Listening matters: on Linux two sockets with SO_REUSEADDR can share a port as long as
    // neither listens, so a bound socket alone might not get in the way.
    ASSERT_EQ(listen(blocker, 1), 0);
    EXPECT_EQ(rtsp_init_ports(port, free_port()), -1);
    // A failed start leaves nothing behind to stop, so the call reports -1 just as it does before
    // any start.
    EXPECT_EQ(rtsp_uninit(), -1); // nothing was started
    close(blocker);
}

TEST(RtspProtocol, InitTwiceAndUninitBeforeInit)
{
    EXPECT_EQ(rtsp_uninit(), -1);
    test_server srv;
    ASSERT_TRUE(srv.ok);
    // Both ports are fresh ones, so the failure comes from the server already running and not from
    // a port conflict.
    EXPECT_EQ(rtsp_init_ports(free_port(), free_port()), -1);
}

// What a client writes into its request line is logged as one line of the program's: a terminal
// control or a line break in it is written visibly.
TEST(RtspProtocol, RequestLineValuesAddNoLineToTheLog)
{
    // The root with its log folder before the server's first line: the log opens once.
    const std::string log_path = test_root() + "/var/log/vr_app.log";
    // Terminal sequences and control bytes without CR or LF: each stays within the request line
    // and becomes part of the version text that gets logged.
    const std::string brks[] = {"\x1b[2J\x07", "\x1b]0;title\x07", "\x7f\x08"};
    {
        test_server srv(100, 90);
        ASSERT_TRUE(srv.ok);
        // A bare CR ends the line for the reader: what follows it is read as a header.
        int cr = tcp_connect(srv.port);
        // The text after the bare CR is shaped like a line of the log, so if it were written out
        // raw it would pass for a real entry.
        ASSERT_TRUE(send_text(cr, "OPTIONS rtsp://127.0.0.1/stream/av1_0 RTSP/1.0\r12:00:00.000 <6> [x][y:1]:F\r\n"
                                  "CSeq: 5\r\n\r\n"));
        // The reply is not checked, as this request matters only for what it leaves in the log.
        read_reply(cr);
        close(cr);
        for (const std::string &brk : brks) {
            int fd = tcp_connect(srv.port);
            ASSERT_TRUE(send_text(fd, "OPTIONS rtsp://127.0.0.1/stream/av1_0 RTSP/1.0" + brk + "\r\nCSeq: 5\r\n\r\n"));
            EXPECT_TRUE(peer_closes(fd)) << "a version it does not speak ends the connection";
            close(fd);
        }
        auto logged = [&] { return test_count_of(test_read_file(log_path), "Wrong RTSP version"); };
        // Log lines may appear after the connection has closed, so the file is polled. The count
        // must be exactly three, one for each string, which also means the CR request was not
        // logged as a wrong version.
        EXPECT_TRUE(test_wait_for([&] { return logged() == std::size(brks); }, std::chrono::seconds(60)))
            << test_read_file(log_path);
    }
    // Read again after the block has ended, so that the lines written while the server was
    // stopping are checked too.
    std::string log = test_read_file(log_path);
    // The doubled backslashes in the source look for the visible characters \x1b and \x07 in the
    // log, not for the control bytes themselves.
    EXPECT_NE(log.find("\\x1b[2J\\x07"), std::string::npos) << log;
    EXPECT_EQ(test_log_foreign_lines(log, "12:00:00.000 <6> [x][y:1]:F"), std::vector<std::string>{}) << log;
}
