// The live-stream path of the server: RTP timestamps from capture times, a fresh IDR picture
// for a new viewer, streaming slots given back at once, and the buffered request reader.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rtsp/rtsp_log.h"
#include "rtsp/rtsp_serv.h"
#include "rtsp_demo.h"
#include "rtsp_test_util.h"
#include "support/test_hex.h"

namespace {

uint32_t rtp_ts(const std::string &p)
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(p[4])) << 24) | (static_cast<uint8_t>(p[5]) << 16) |
           (static_cast<uint8_t>(p[6]) << 8) | static_cast<uint8_t>(p[7]);
}

// One received access unit: its timestamps (one per packet) and its NAL units.
struct access_unit {
    std::vector<uint32_t> ts;
    std::vector<std::string> nals;
    bool has(uint8_t type) const
    {
        for (const auto &n : nals)
            if (!n.empty() && (n[0] & 0x1F) == type)
                return true;
        return false;
    }
};

// Reads packets until `want` whole access units (ended by the marker bit) have come.
std::vector<access_unit> read_access_units(int fd, size_t want, int timeout_ms = 10000)
{
    std::vector<access_unit> out;
    access_unit cur;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < want && std::chrono::steady_clock::now() < end) {
        for (const auto &p : read_interleaved(fd, 0, 2000, 1)) {
            if (p.size() < 13)
                continue;
            cur.ts.push_back(rtp_ts(p));
            uint8_t t = p[12] & 0x1F;
            if (t == 28 && p.size() >= 14) {
                if (p[13] & 0x80)
                    cur.nals.emplace_back(1, static_cast<char>((p[12] & 0xE0) | (p[13] & 0x1F)));
                if (!cur.nals.empty())
                    cur.nals.back() += p.substr(14);
            } else {
                cur.nals.push_back(p.substr(12));
            }
            if (static_cast<uint8_t>(p[1]) & 0x80) {
                out.push_back(cur);
                cur = access_unit{};
            }
        }
    }
    return out;
}

std::string nal(uint8_t header, uint32_t index, size_t size)
{
    std::string n(size, '\x5a');
    n[0] = static_cast<char>(header);
    for (int i = 0; i < 4; i++)
        n[1 + i] = static_cast<char>(index >> (24 - 8 * i));
    return std::string("\0\0\0\1", 4) + n;
}

uint32_t index_of(const std::string &n)
{
    uint32_t v = 0;
    for (int i = 1; i <= 4; i++)
        v = (v << 8) | static_cast<uint8_t>(n[i]);
    return v;
}

// The live stream's pushing side: one access unit every few milliseconds with the capture
// time of a camera at `fps`; a large IDR picture first and whenever a starting client waits
// for one, small P pictures otherwise, each carrying its index.
struct live_source {
    int port = 0;
    rtsp_demo_handle demo = nullptr;
    rtsp_session_handle session = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    std::atomic<int> idr_requests{0};
    std::thread pusher;

    // stamp_jitter: some pictures carry the stamp of the one before, some one a few
    // milliseconds earlier, as a source whose stamps are not clean would give.
    // sets: the parameter sets (with their start codes) each IDR picture carries; made up
    // when empty.
    explicit live_source(double fps, bool stamp_jitter = false, const std::string &sets = "")
    {
        rtsp_log_set_quiet(1);
        unsetenv("VR_RTSP_PORT");
        for (int attempt = 0; attempt < 5 && !session; attempt++) {
            port = free_port();
            setenv("VR_RTSP_TUNNEL_PORT", std::to_string(free_port()).c_str(), 1);
            demo = create_rtsp_demo(port);
            session = demo ? rtsp_new_session(demo, stream_path.c_str()) : nullptr;
        }
        if (!session)
            return;
        rtsp_set_video(session, RTSP_CODEC_ID_VIDEO_H264, nullptr, 0);
        pusher = std::thread([this, fps, stamp_jitter, sets] {
            const uint64_t base = 7000000123ull; // any start: only the steps count
            bool idr = true;
            for (uint32_t i = 0; !stop.load(); i++) {
                std::string head = sets.empty() ? nal(0x67, i, 12) + nal(0x68, i, 4) : sets;
                std::string au = idr ? head + nal(0x65, i, 4000) : nal(0x41, i, 300);
                uint64_t ts = base + static_cast<uint64_t>(i * 1e6 / fps + 0.5);
                if (stamp_jitter && i % 7 == 3)
                    ts = base + static_cast<uint64_t>((i - 1) * 1e6 / fps + 0.5);
                if (stamp_jitter && i % 11 == 5)
                    ts -= static_cast<uint64_t>(2.5e6 / fps);
                rtsp_tx_video(session, reinterpret_cast<const uint8_t *>(au.data()), static_cast<int>(au.size()), ts);
                pushed++;
                idr = rtsp_do_event(demo) > 0;
                if (idr)
                    idr_requests++;
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
        });
    }
    ~live_source()
    {
        stop = true;
        if (pusher.joinable())
            pusher.join();
        rtsp_del_session(session);
        rtsp_del_demo(demo);
        unsetenv("VR_RTSP_TUNNEL_PORT");
    }
};

// A request of exactly n bytes: OPTIONS with a padding header.
std::string options_of_size(int port, int cseq, size_t n)
{
    std::string head = request("OPTIONS", port, stream_path, cseq, "X-Pad: ");
    head.resize(head.size() - 2); // the empty line comes after the padding
    size_t pad = n - head.size() - 4;
    return head + std::string(pad, 'p') + "\r\n\r\n";
}

// Sends ten OPTIONS requests (CSeq first..first+9) in one segment.
std::string ten_requests(int port, int first)
{
    std::string all;
    for (int i = 0; i < 10; i++)
        all += request("OPTIONS", port, stream_path, first + i);
    return all;
}

// Reads ten replies from fd and checks that they answer CSeq first..first+9 in order.
void expect_ten_replies(int fd, int first)
{
    for (int i = 0; i < 10; i++) {
        std::string r = read_reply(fd);
        EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(first + i) + "\r\n", 0), 0u) << i << ": " << r;
    }
}
// Eight clients, each streaming: every slot of the server taken.
void fill_the_slots(int port, std::vector<int> &clients)
{
    for (int i = 0; i < 8; i++) {
        int fd = streaming_client(port);
        ASSERT_GE(fd, 0) << i;
        ASSERT_EQ(read_interleaved(fd, 0, 3000, 1).size(), 1u) << "client " << i << " does not stream";
        clients.push_back(fd);
    }
}

} // namespace

TEST(RtspLive, RtpTimestampsStepByTheCaptureRate)
{
    struct row {
        double fps;
        double step; // 90000 / fps
    };
    const row rows[] = {{25, 3600}, {30, 3000}, {50, 1800}, {24, 3750}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.fps);
        live_source src(r.fps);
        ASSERT_NE(src.session, nullptr);
        int fd = streaming_client(src.port);
        ASSERT_GE(fd, 0);
        auto aus = read_access_units(fd, 12);
        close(fd);
        ASSERT_EQ(aus.size(), 12u);
        EXPECT_TRUE(aus[0].has(5) && aus[0].has(7)) << "the client starts at an IDR picture with its SPS";
        for (size_t i = 0; i < aus.size(); i++) {
            for (uint32_t t : aus[i].ts)
                EXPECT_EQ(t, aus[i].ts[0]) << "packets of access unit " << i << " differ";
            if (i == 0)
                continue;
            double step = static_cast<double>(static_cast<uint32_t>(aus[i].ts[0] - aus[i - 1].ts[0]));
            EXPECT_NEAR(step, r.step, 1.0) << "between access units " << i - 1 << " and " << i;
        }
    }
}

// The timestamps a client sees rise strictly from picture to picture while other clients come
// and go (each start asks for an IDR picture), and when the source's stamps repeat or go back.
TEST(RtspLive, TimestampsAClientSeesStrictlyRiseWhileOthersComeAndGo)
{
    live_source src(50, true);
    ASSERT_NE(src.session, nullptr);
    std::atomic<bool> done{false};
    std::thread others([&] {
        while (!done.load()) {
            int fd = streaming_client(src.port);
            if (fd >= 0) {
                read_interleaved(fd, 0, 2000, 1);
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    int fd = streaming_client(src.port);
    ASSERT_GE(fd, 0);
    auto aus = read_access_units(fd, 150, 60000);
    close(fd);
    done = true;
    others.join();
    ASSERT_EQ(aus.size(), 150u);
    for (size_t i = 1; i < aus.size(); i++)
        EXPECT_GT(static_cast<int32_t>(aus[i].ts[0] - aus[i - 1].ts[0]), 0) << "access unit " << i;
}

TEST(RtspLive, RtpTimestampsOfTwoSessionsStartAtDifferentOffsets)
{
    live_source src(25);
    ASSERT_NE(src.session, nullptr);
    int a = streaming_client(src.port);
    ASSERT_GE(a, 0);
    auto first = read_access_units(a, 1);
    int b = streaming_client(src.port);
    ASSERT_GE(b, 0);
    auto second = read_access_units(b, 1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // Both start near the same capture time; equal timestamps would mean no random offset.
    EXPECT_NE(first[0].ts[0], second[0].ts[0]);
    close(a);
    close(b);
}

TEST(RtspLive, NewViewerStartsAtAFreshIdrPictureItAskedFor)
{
    live_source src(25);
    ASSERT_NE(src.session, nullptr);
    // Wait until the only IDR picture in the queue (the first) is many pictures old.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (src.pushed.load() < 20 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int before_play = src.pushed.load();
    ASSERT_GE(before_play, 20);
    int fd = streaming_client(src.port);
    ASSERT_GE(fd, 0);
    auto aus = read_access_units(fd, 3);
    close(fd);
    ASSERT_EQ(aus.size(), 3u);
    ASSERT_TRUE(aus[0].has(7) && aus[0].has(8) && aus[0].has(5)) << "first picture is not an IDR with SPS and PPS";
    // Only the viewer's request makes IDR pictures after the first.
    EXPECT_GE(index_of(aus[0].nals.back()), static_cast<uint32_t>(before_play))
        << "the viewer was given the old IDR picture";
    EXPECT_GE(src.idr_requests.load(), 1);
    // The pictures after it follow in order.
    EXPECT_EQ(index_of(aus[1].nals[0]), index_of(aus[0].nals.back()) + 1);
    EXPECT_EQ(index_of(aus[2].nals[0]), index_of(aus[0].nals.back()) + 2);
}

TEST(RtspLive, SlotsOfEndedSessionsAreFreeAtOnce)
{
    enum class end_by { teardown, close };
    for (end_by how : {end_by::teardown, end_by::close}) {
        SCOPED_TRACE(how == end_by::teardown ? "TEARDOWN" : "close");
        // The reaper would come by only after a minute: nothing here may wait for it.
        test_server srv(60000, 90);
        ASSERT_TRUE(srv.ok);
        std::vector<int> clients;
        ASSERT_NO_FATAL_FAILURE(fill_the_slots(srv.port, clients));
        ASSERT_EQ(rtsp_serv.sessp_count.load(), 8);
        int refused = tcp_connect(srv.port);
        EXPECT_TRUE(peer_closes(refused));
        close(refused);

        for (int fd : clients) {
            if (how == end_by::teardown) {
                ASSERT_TRUE(send_text(fd, request("TEARDOWN", srv.port, stream_path, 3)));
                // Replies wait behind the packets already on their way: read_reply skips them.
                EXPECT_NE(read_reply(fd).find("RTSP/1.0 200 OK\r\nCSeq: 3\r\n"), std::string::npos);
            }
            close(fd);
        }
        int ninth = -1;
        if (how == end_by::teardown) {
            ninth = streaming_client(srv.port);
        } else {
            // A closed connection is seen by the server only when it reads it: wait for that.
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (ninth < 0 && std::chrono::steady_clock::now() < end) {
                ninth = streaming_client(srv.port);
                if (ninth < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ASSERT_GE(ninth, 0);
        EXPECT_EQ(read_interleaved(ninth, 0, 3000, 1).size(), 1u);
        close(ninth);
    }
}

// Eight clients send TEARDOWN and close at once, without reading the reply: a ninth that comes
// right after is served, every time (the slots are free once the connections are gone, even
// before the server has read the requests and the closes).
TEST(RtspLive, NinthClientRightAfterEightThatLeftWithoutReadingIsServed)
{
    test_server srv(60000, 90);
    ASSERT_TRUE(srv.ok);
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<int> clients;
        ASSERT_NO_FATAL_FAILURE(fill_the_slots(srv.port, clients));
        for (int fd : clients) {
            ASSERT_TRUE(send_text(fd, request("TEARDOWN", srv.port, stream_path, 3)));
            close(fd);
        }
        int ninth = streaming_client(srv.port);
        ASSERT_GE(ninth, 0) << "the ninth client was refused";
        EXPECT_EQ(read_interleaved(ninth, 0, 3000, 1).size(), 1u);
        close(ninth);
    }
}

TEST(RtspLive, ReaderTakesRequestsHoweverTheyAreCut)
{
    test_server srv;
    ASSERT_TRUE(srv.ok);

    // One byte per segment.
    int fd = tcp_connect(srv.port);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    for (char c : request("OPTIONS", srv.port, stream_path, 41)) {
        ASSERT_EQ(send(fd, &c, 1, MSG_NOSIGNAL), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(read_reply(fd).rfind("RTSP/1.0 200 OK\r\nCSeq: 41\r\n", 0), 0u);

    // Ten requests in one segment, then ten more with a SET_PARAMETER body among them.
    ASSERT_TRUE(send_text(fd, ten_requests(srv.port, 50)));
    expect_ten_replies(fd, 50);
    std::string mixed = request("SET_PARAMETER", srv.port, stream_path, 60, "Content-Length: 12\r\n") + "volume: 10\r\n";
    mixed += ten_requests(srv.port, 61);
    ASSERT_TRUE(send_text(fd, mixed));
    EXPECT_NE(read_reply(fd).find("CSeq: 60\r\n"), std::string::npos);
    expect_ten_replies(fd, 61);
    // Line ends sent between requests to keep the connection alive are skipped.
    ASSERT_TRUE(send_text(fd, "\r\n" + request("OPTIONS", srv.port, stream_path, 80) + "\r\n\r\n" +
                                  request("OPTIONS", srv.port, stream_path, 81)));
    EXPECT_EQ(read_reply(fd).rfind("RTSP/1.0 200 OK\r\nCSeq: 80\r\n", 0), 0u);
    EXPECT_EQ(read_reply(fd).rfind("RTSP/1.0 200 OK\r\nCSeq: 81\r\n", 0), 0u);
    close(fd);

    // Ten Base64 requests in the POST segment of a tunnel, answered on its GET leg.
    int get = tcp_connect(srv.tunnel_port);
    ASSERT_TRUE(send_text(get, "GET /stream/av1_0 HTTP/1.0\r\nx-sessioncookie: ten\r\n\r\n"));
    ASSERT_NE(read_reply(get), "");
    int post = tcp_connect(srv.tunnel_port);
    ASSERT_TRUE(send_text(post, "POST /stream/av1_0 HTTP/1.0\r\nx-sessioncookie: ten\r\nContent-Length: 32767\r\n\r\n" +
                                    b64(ten_requests(srv.port, 70))));
    expect_ten_replies(get, 70);
    close(post);
    close(get);
}

TEST(RtspLive, ReaderKeepsTheMessageLimit)
{
    struct row {
        size_t size;
        bool answered;
    };
    const row rows[] = {{4095, true}, {4096, false}};
    test_server srv;
    ASSERT_TRUE(srv.ok);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.size);
        int fd = tcp_connect(srv.port);
        std::string req = options_of_size(srv.port, 5, r.size);
        ASSERT_EQ(req.size(), r.size);
        ASSERT_TRUE(send_text(fd, req + request("OPTIONS", srv.port, stream_path, 6)));
        if (r.answered) {
            EXPECT_NE(read_reply(fd).find("CSeq: 5\r\n"), std::string::npos);
            EXPECT_NE(read_reply(fd).find("CSeq: 6\r\n"), std::string::npos);
        } else {
            EXPECT_TRUE(peer_closes(fd));
        }
        close(fd);
    }
}

TEST(RtspLive, ClientPortsOutsideTheirRangeGet461)
{
    struct row {
        const char *ports;
        bool ok;
    };
    const row rows[] = {
        {"client_port=5000-5001", true},        {"client_port=0-1", false},
        {"client_port=1-2", true},              {"client_port=65534-65535", true}, // the bounds
        {"client_port=65535-65536", false},     {"client_port=70000-70001", false},
        {"client_port=-5-4", false},            {"client_port=4294972296-4294972297", false},
        {"", false},
    };
    test_server srv;
    ASSERT_TRUE(srv.ok);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.ports);
        int fd = tcp_connect(srv.port);
        std::string transport = std::string("Transport: RTP/AVP;unicast") + (*r.ports ? ";" : "") + r.ports + "\r\n";
        ASSERT_TRUE(send_text(fd, request("SETUP", srv.port, stream_path + "/track0", 9, transport)));
        std::string reply = read_reply(fd);
        if (r.ok)
            EXPECT_NE(reply.find(std::string(r.ports) + ";server_port="), std::string::npos) << reply;
        else
            EXPECT_EQ(reply, "RTSP/1.0 461 Unsupported transport\r\nCSeq: 9\r\n\r\n");
        close(fd);
    }
}

namespace {
std::string b64_of_hex(const std::string &hex) { return b64(test_from_hex(hex)); }

std::string upper(std::string t)
{
    for (char &c : t)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return t;
}
} // namespace

// The description carries the parameter sets of the pictures pushed and the rate their
// sequence parameter set states (an encoder's own sets: emulation prevention bytes, timing of
// whole and fractional rates, three- and four-byte start codes).
TEST(RtspLive, DescriptionTellsTheSetsAndRateOfThePushedStream)
{
    struct row {
        const char *name;
        std::string sps, pps;
        bool short_codes;
        const char *rate_line;
    };
    const row rows[] = {
        {"High, 1024x768 at 50", "67640020acb4020030d0800000030080000032478c1950", "68ee06f2c0", false,
         "a=framerate:50\r\n"},
        {"High, 320x240 at 25", "6764000dacd94141fb011000000300100000030320f1429960", "68ebe3cb22c0", true,
         "a=framerate:25\r\n"},
        {"High at 30000/1001", "6764000dacd94141fb011000003e90000ea600f1429960", "68ebe3cb3002c0", false,
         "a=framerate:29.97\r\n"},
        {"Main at 15", "674d400ceca0a0fd8088000003000800000300f078a14cb0", "68ebe3cb20", true,
         "a=framerate:15\r\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string code = r.short_codes ? std::string("\0\0\1", 3) : std::string("\0\0\0\1", 4);
        live_source src(25, false, code + test_from_hex(r.sps) + code + test_from_hex(r.pps));
        ASSERT_NE(src.session, nullptr);
        int fd = tcp_connect(src.port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_text(fd, request("DESCRIBE", src.port, stream_path, 1, "Accept: application/sdp\r\n")));
        std::string reply = read_reply(fd);
        close(fd);
        EXPECT_NE(reply.find(std::string("a=rtpmap:96 H264/90000\r\n") + r.rate_line + "a=control:track0\r\n"
                             "a=fmtp:96 packetization-mode=1;profile-level-id=" + upper(r.sps.substr(2, 6)) +
                             ";sprop-parameter-sets=" + b64_of_hex(r.sps) + "," + b64_of_hex(r.pps) + "\r\n"),
                  std::string::npos)
            << reply;
    }
}
