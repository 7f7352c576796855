// The server's bounds under peers that race, stay silent, trickle or leave tunnel legs behind:
// what it holds stays bounded and a real client is served all along.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rtsp/rtsp_serv.h"
#include "rtsp_test_util.h"
#include "support/test_process.h"

namespace {
using clock_type = std::chrono::steady_clock;

// True when the server has closed the connection already (or closes it within wait_ms).
bool closed_by_server(int fd, int wait_ms = 0)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0)
        return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0 || (p.revents & (POLLHUP | POLLERR));
}

// Milliseconds a new client waits for its OPTIONS to be answered; -1 when it is not.
long options_round_trip(int port, int cseq)
{
    auto t0 = clock_type::now();
    int fd = tcp_connect(port);
    if (fd < 0)
        return -1;
    bool ok = send_text(fd, request("OPTIONS", port, stream_path, cseq)) &&
              read_reply(fd, 20000).find("RTSP/1.0 200 OK") != std::string::npos;
    close(fd);
    return ok ? std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count() : -1;
}

// The reaper of the deadline tests: its idle limit far from every deadline below.
constexpr int kTickMs = 100, kIdleTicks = 300;

// How late past its deadline a connection may be closed: half the gap to the nearest other
// deadline of the server, so that a deadline taken for another shows outside its window.
int deadline_slack_ms(int ms)
{
    const int deadlines[] = {RTSP_REQUEST_MS, RTSP_SILENT_MS, RTSP_REPLY_MS, kTickMs * kIdleTicks};
    int gap = ms;
    for (int other : deadlines)
        if (other != ms)
            gap = std::min(gap, std::abs(other - ms));
    return gap / 2;
}

// A tunnel GET leg opened with its cookie and answered 200; -1 when any step fails.
int tunnel_get_leg(int port, const std::string &cookie)
{
    int fd = tcp_connect(port);
    if (fd >= 0 && (!send_text(fd, "GET /stream/av1_0 HTTP/1.0\r\nx-sessioncookie: " + cookie + "\r\n\r\n") ||
                    read_reply(fd, 20000).find("HTTP/1.0 200 OK") == std::string::npos)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Waits, up to 20 s, for the process to hold no more than the given number of descriptors: the
// server gives a closed connection's back once it has read its end.
void wait_fds_down_to(int most)
{
    const auto t0 = clock_type::now();
    while (open_fds() > most && clock_type::now() - t0 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Interleaved packets keep coming to a playing client.
bool still_streaming(int fd)
{
    read_interleaved(fd, 0, 200); // what queued up meanwhile
    return read_interleaved(fd, 0, 20000, 3).size() == 3;
}
} // namespace

// Nine clients set up and send PLAY at the same moment: the streaming slots are taken as the
// PLAYs are handled, so exactly eight are answered 200 and the ninth hears 453 and is closed.
TEST(RtspBounds, NinePlaysAtOnceAreAnsweredWithExactlyEightStreams)
{
    test_server srv(100, 90);
    ASSERT_TRUE(srv.ok);
    std::vector<int> fds;
    for (int i = 0; i < RTSP_MAX_STREAMS + 1; i++) {
        int fd = tcp_connect(srv.port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_text(fd, setup_tcp(srv.port, 1)));
        ASSERT_NE(read_reply(fd).find("200 OK"), std::string::npos) << i;
        fds.push_back(fd);
    }
    for (int fd : fds)
        ASSERT_TRUE(send_text(fd, request("PLAY", srv.port, stream_path, 2)));
    int ok = 0, refused = 0;
    for (int fd : fds) {
        std::string r = read_reply(fd);
        if (r.rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0) == 0)
            ok++;
        else if (r.rfind("RTSP/1.0 453 Not Enough Bandwidth\r\nCSeq: 2\r\n", 0) == 0 && peer_closes(fd))
            refused++;
        else
            ADD_FAILURE() << r;
    }
    EXPECT_EQ(ok, RTSP_MAX_STREAMS);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(rtsp_serv.sessp_count.load(), RTSP_MAX_STREAMS);
    for (int fd : fds)
        close(fd);
    EXPECT_TRUE(wait_for(rtsp_serv.sessp_count, 0, 30000));
    EXPECT_TRUE(wait_for(test_stream_amount, 0, 30000)); // every stream started was stopped once
}

// Silent connections far beyond the bound: the server keeps at most its bound of them, those
// idle longest giving way, and closes the rest once they have been silent too long. A playing
// client keeps playing and a new client is served within two seconds throughout (longer under
// the thread checker, never as long as the silence limit).
TEST(RtspBounds, SilentConnectionsBeyondTheBoundGiveWayAndAreClosed)
{
    test_server srv(100, 90);
    ASSERT_TRUE(srv.ok);
    int player = streaming_client(srv.port);
    ASSERT_GE(player, 0);
    const int fds_before = open_fds();
    std::vector<int> silent;
    long worst_ms = 0;
    for (int i = 0; i < 3 * RTSP_MAX_CONNS; i++) {
        int fd = tcp_connect(srv.port);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
        if (i % RTSP_MAX_CONNS == RTSP_MAX_CONNS - 1) {
            long ms = options_round_trip(srv.port, i);
            ASSERT_GE(ms, 0) << "not served after " << i + 1 << " silent connections";
            worst_ms = std::max(worst_ms, ms);
        }
    }
    // Two seconds, stretched under the thread checker but always well inside the silence limit:
    // a newcomer that waited for a silent connection's limit to free a place would miss it.
    const long served_bound_ms = std::min<long>(test_scaled(std::chrono::milliseconds(2000)).count(), RTSP_SILENT_MS / 2);
    EXPECT_LT(worst_ms, served_bound_ms);
    // Ours are 3 x the bound; the server's own side of them stays within the bound.
    auto server_side = [&] {
        int closed = 0;
        for (int fd : silent)
            closed += closed_by_server(fd);
        return static_cast<int>(silent.size()) - closed;
    };
    auto t0 = clock_type::now();
    while (server_side() > RTSP_MAX_CONNS && clock_type::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(server_side(), RTSP_MAX_CONNS);
    // The server's own descriptors: the bound's connections plus a few it has yet to close (the
    // round trips' connections, ended by their clients, close once the server reads their end).
    const int fd_bound = static_cast<int>(silent.size()) + RTSP_MAX_CONNS + 4;
    t0 = clock_type::now();
    while (open_fds() - fds_before > fd_bound && clock_type::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(open_fds() - fds_before, fd_bound);
    EXPECT_TRUE(still_streaming(player));

    // The rest are closed once silent for their limit.
    for (int fd : silent)
        EXPECT_TRUE(closed_by_server(fd, RTSP_SILENT_MS + 20000));
    EXPECT_TRUE(still_streaming(player));
    for (int fd : silent)
        close(fd);
    close(player);
    EXPECT_TRUE(wait_for(rtsp_serv.sessp_count, 0, 30000));
}

// A request that trickles in one byte at a time is closed once its time is up, however long
// each byte is in coming.
TEST(RtspBounds, ATricklingRequestIsClosedWhenItsTimeIsUp)
{
    test_server srv(kTickMs, kIdleTicks);
    ASSERT_TRUE(srv.ok);
    const std::string text = request("OPTIONS", srv.port, stream_path, 1) + std::string(3000, 'x');
    for (int tunnel = 0; tunnel < 2; tunnel++) {
        SCOPED_TRACE(tunnel ? "tunnel request" : "RTSP request");
        int fd = tcp_connect(tunnel ? srv.tunnel_port : srv.port);
        ASSERT_GE(fd, 0);
        std::string head = tunnel ? "GET /stream/av1_0 HTTP/1.0\r\nX-Long: " + std::string(3000, 'x') : text;
        auto t0 = clock_type::now();
        bool closed = false;
        for (size_t i = 0; i < head.size() && !closed; i++) {
            send(fd, &head[i], 1, MSG_NOSIGNAL);
            closed = closed_by_server(fd, 250);
        }
        auto took = clock_type::now() - t0;
        EXPECT_TRUE(closed);
        EXPECT_GE(took, std::chrono::milliseconds(RTSP_REQUEST_MS - 500));
        EXPECT_LT(took, std::chrono::milliseconds(RTSP_REQUEST_MS + deadline_slack_ms(RTSP_REQUEST_MS)));
        close(fd);
    }
    EXPECT_GE(options_round_trip(srv.port, 2), 0);
}

// Connections that go silent, each closed within its window of the silence limit: one that never
// spoke, one after its one request, and a tunnel GET leg that no POST leg came for. They wait
// side by side.
TEST(RtspBounds, SilentConnectionsAreClosedAtTheSilenceLimit)
{
    test_server srv(kTickMs, kIdleTicks);
    ASSERT_TRUE(srv.ok);
    struct silent {
        const char *what;
        int fd;
        clock_type::time_point since;
        bool closed = false;
        clock_type::duration took{};
    };
    std::vector<silent> rows;
    int mute = tcp_connect(srv.port);
    ASSERT_GE(mute, 0);
    rows.push_back({"never spoke", mute, clock_type::now()});
    int asked = tcp_connect(srv.port);
    ASSERT_GE(asked, 0);
    ASSERT_TRUE(send_text(asked, request("OPTIONS", srv.port, stream_path, 1)));
    ASSERT_NE(read_reply(asked).find("RTSP/1.0 200 OK"), std::string::npos);
    rows.push_back({"after one request", asked, clock_type::now()});
    int get = tunnel_get_leg(srv.tunnel_port, "lonely");
    ASSERT_GE(get, 0);
    rows.push_back({"tunnel GET leg alone", get, clock_type::now()});

    const auto limit = std::chrono::milliseconds(RTSP_SILENT_MS + deadline_slack_ms(RTSP_SILENT_MS));
    auto t0 = clock_type::now();
    for (bool open = true; open && clock_type::now() - t0 < limit + std::chrono::seconds(5);) {
        open = false;
        for (silent &r : rows) {
            if (!r.closed && closed_by_server(r.fd, 20)) {
                r.closed = true;
                r.took = clock_type::now() - r.since;
            }
            open = open || !r.closed;
        }
    }
    for (const silent &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(r.closed);
        EXPECT_GE(r.took, std::chrono::milliseconds(RTSP_SILENT_MS - 500));
        EXPECT_LT(r.took, limit);
        close(r.fd);
    }
    EXPECT_GE(options_round_trip(srv.port, 2), 0);
}

// Tunnel GET legs opened and closed again, and legs left without their POST leg: each gives
// its descriptor back within seconds, and the tunnel still pairs and answers.
TEST(RtspBounds, TunnelGetLegsGiveTheirDescriptorsBack)
{
    test_server srv(100, 90);
    ASSERT_TRUE(srv.ok);
    const int fds_before = open_fds();
    auto get_leg = [&](int i) { return tunnel_get_leg(srv.tunnel_port, "c" + std::to_string(i)); };
    for (int i = 0; i < 300; i++) {
        int fd = get_leg(i);
        ASSERT_GE(fd, 0) << i;
        close(fd);
    }
    wait_fds_down_to(fds_before + 2);
    EXPECT_LE(open_fds(), fds_before + 2);

    int lonely = get_leg(1000);
    ASSERT_GE(lonely, 0);
    EXPECT_TRUE(closed_by_server(lonely, RTSP_SILENT_MS + 20000)) << "a GET leg without its POST leg";
    close(lonely);

    int get = get_leg(2000);
    ASSERT_GE(get, 0);
    int post = tcp_connect(srv.tunnel_port);
    ASSERT_TRUE(send_text(post, "POST /stream/av1_0 HTTP/1.0\r\nx-sessioncookie: c2000\r\n\r\n" +
                                    b64(request("OPTIONS", srv.port, stream_path, 7))));
    EXPECT_NE(read_reply(get).find("RTSP/1.0 200 OK\r\nCSeq: 7\r\n"), std::string::npos);
    close(post);
    close(get);
}

// Thirty clients set up a stream over UDP and never play: each holds a place and its transport
// sockets only until it has been silent for RTSP_SILENT_MS, then the server closes it and gives
// its descriptors back. A player that paused keeps the longer idle limit and plays again.
TEST(RtspBounds, ConnectionsThatSetUpButNeverPlayAreClosedAtTheSilentLimit)
{
    test_server srv; // the reaper's idle limit of 90 s
    ASSERT_GT(90 * 1000, RTSP_SILENT_MS + 30000);
    ASSERT_TRUE(srv.ok);
    int paused = streaming_client(srv.port);
    ASSERT_GE(paused, 0);
    ASSERT_TRUE(send_text(paused, request("PAUSE", srv.port, stream_path, 3)));
    ASSERT_NE(read_reply(paused).find("CSeq: 3"), std::string::npos);
    read_interleaved(paused, 0, 300); // what was on its way
    const int fds_before = open_fds();
    std::vector<int> idle;
    auto t0 = clock_type::now();
    for (int i = 0; i < 30; i++) {
        int fd = tcp_connect(srv.port);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
        std::string ports = std::to_string(6000 + 2 * i) + "-" + std::to_string(6001 + 2 * i);
        ASSERT_TRUE(send_text(fd, request("SETUP", srv.port, stream_path + "/track0", 1,
                                          "Transport: RTP/AVP;unicast;client_port=" + ports + "\r\n")));
        ASSERT_NE(read_reply(fd).find("RTSP/1.0 200 OK"), std::string::npos) << i;
    }
    auto set_up = clock_type::now() - t0;
    // Ours, and on the server's side each connection and its two transport sockets.
    EXPECT_GE(open_fds() - fds_before, 30 * 4);
    for (int fd : idle)
        EXPECT_TRUE(closed_by_server(fd, RTSP_SILENT_MS + 20000));
    auto took = clock_type::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(RTSP_SILENT_MS) - set_up) << "closed for their silence, not before";
    for (int fd : idle)
        close(fd);
    wait_fds_down_to(fds_before + 2);
    EXPECT_LE(open_fds(), fds_before + 2);

    EXPECT_FALSE(closed_by_server(paused)) << "a paused player stays";
    ASSERT_TRUE(send_text(paused, request("PLAY", srv.port, stream_path, 4)));
    EXPECT_NE(read_reply(paused).find("CSeq: 4"), std::string::npos);
    EXPECT_EQ(read_interleaved(paused, 0, 30000, 3).size(), 3u);
    close(paused);
    EXPECT_TRUE(wait_for(rtsp_serv.sessp_count, 0, 30000));
}

// Out of descriptors, the listener rests between its tries instead of polling the waiting
// connection again at once; once descriptors are free again, that connection is served.
TEST(RtspBounds, OutOfDescriptorsTheListenerRests)
{
    test_server srv;
    ASSERT_TRUE(srv.ok);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for one client and its server side, and one more client the server cannot accept:
    // every other descriptor below the limit taken.
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(open_fds() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> filler;
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = dup(fd))
        filler.push_back(fd);
    for (int i = 0; i < 3 && !filler.empty(); i++) {
        close(filler.back());
        filler.pop_back();
    }
    int first = tcp_connect(srv.port);
    int second = -1;
    for (int i = 0; i < 200 && second < 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        second = tcp_connect(srv.port); // fails until the server has taken the first
    }
    auto cpu_ms = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000L + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long cpu0 = cpu_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    long spent = cpu_ms() - cpu0;
    for (int fd : filler)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_LT(spent, 300) << "CPU time of this process in one second while the listener is out of descriptors";
    ASSERT_TRUE(send_text(second, request("OPTIONS", srv.port, stream_path, 1)));
    EXPECT_NE(read_reply(second, 20000).find("RTSP/1.0 200 OK"), std::string::npos);
    close(second);
    close(first);
}

// With every place taken, connections whose clients have hung up give way before a client the
// server has not heard yet: on a busy machine a new client's request may wait unread while a
// flood of short-lived tunnel legs comes and goes faster than the reaper's round.
TEST(RtspBounds, ConnectionsWhoseClientsHungUpGiveWayBeforeAQuietOne)
{
    test_server srv(60000, 90); // no reaper round during the test: only the places decide
    ASSERT_TRUE(srv.ok);
    int quiet = tcp_connect(srv.port);
    ASSERT_GE(quiet, 0);
    // The listener takes connections in order: once a later one is answered, the quiet one holds
    // a place.
    int later = tcp_connect(srv.port);
    ASSERT_GE(later, 0);
    ASSERT_TRUE(send_text(later, request("OPTIONS", srv.port, stream_path, 1)));
    ASSERT_NE(read_reply(later).find("RTSP/1.0 200 OK\r\nCSeq: 1\r\n"), std::string::npos);
    for (int i = 0; i < 3 * RTSP_MAX_CONNS; i++) {
        int fd = tunnel_get_leg(srv.tunnel_port, "hung" + std::to_string(i));
        ASSERT_GE(fd, 0) << i;
        close(fd);
    }
    EXPECT_FALSE(closed_by_server(quiet));
    ASSERT_TRUE(send_text(quiet, request("OPTIONS", srv.port, stream_path, 2)));
    EXPECT_NE(read_reply(quiet).find("RTSP/1.0 200 OK\r\nCSeq: 2\r\n"), std::string::npos);
    close(quiet);
    close(later);
}
