#include "rtsp/rtsp_serv.h"
#include "rtsp/rtsp_serv_internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtsp/rtsp_list.h"
#include "rtsp/rtsp_log.h"
#include "rtsp/rtsp_media.h"
#include "rtsp/rtsp_request.h"
#include "rtsp/rtsp_rtp.h"
#include "tool/m_clock.h"
#include "tool/m_number.h"
#include "tool/m_places.h"

rtsp_server_rec rtsp_serv;

using namespace rtsp_internal;

namespace {
std::atomic<int> reaper_tick_ms{1000};
std::atomic<int> reaper_idle_limit{RTSP_IDLE_LIMIT};

constexpr int io_wait_ms = 5000;
// How soon a waiting newcomer whose request has come (or begun) is looked at again: its socket
// stays readable, so the listener looks on a timer.
constexpr int PENDING_RECHECK_MS = 20;
thread_local int64_t read_deadline_ms = 0;

// Tunnel connections whose HTTP request is still being read, with the time each was accepted and
// its peer address; guarded by the session-list mutex. They hold places like sessions do.
struct handshake_place {
    int64_t since;
    char peer[64];
    bool joins; // a POST leg joining its GET leg's place: no place of its own
};
std::map<int, handshake_place> &handshake_fds = *new std::map<int, handshake_place>;

// Wakes the reaper before its tick: a connection ended, or the server stops.
std::mutex reaper_lock;
std::condition_variable reaper_cv;
bool reaper_kicked = false;

void reaper_wake()
{
    {
        std::lock_guard<std::mutex> g(reaper_lock);
        reaper_kicked = true;
    }
    reaper_cv.notify_all();
}

// Sleeps until the deadline or until woken; true when the deadline has come (a tick).
bool reaper_sleep_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> g(reaper_lock);
    reaper_cv.wait_until(g, deadline, [] { return reaper_kicked || rtsp_serv.reaper_stop.load() != 0; });
    reaper_kicked = false;
    return std::chrono::steady_clock::now() >= deadline;
}

int64_t now_ms()
{
    return m_clock_mono_ms();
}

int wait_fd(int fd, short events, int timeout_ms)
{
    if (read_deadline_ms) {
        int64_t left = read_deadline_ms - now_ms();
        if (left <= 0)
            return 0;
        if (left < timeout_ms)
            timeout_ms = static_cast<int>(left);
    }
    for (;;) {
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && (p.revents & POLLNVAL))
            return -1;
        return r;
    }
}

int b64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Feeds one Base64 character; a whole quad appends its bytes to out. -1 for broken text.
int b64_push(rtsp_reader *rx, char ch, char *out, int *nout)
{
    if (ch == '\r' || ch == '\n' || ch == ' ' || ch == '\t')
        return 0;
    if (ch != '=' && b64_value(ch) < 0)
        return -1;
    rx->quad[rx->nq++] = ch;
    if (rx->nq < 4)
        return 0;
    rx->nq = 0;
    int v[4], pad = 0;
    for (int i = 0; i < 4; i++) {
        if (rx->quad[i] == '=') {
            v[i] = 0;
            pad++;
        } else {
            if (pad)
                return -1; // data after padding inside one quad
            v[i] = b64_value(rx->quad[i]);
        }
    }
    if (pad > 2)
        return -1;
    uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    const char bytes[3] = {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8), static_cast<char>(bits)};
    for (int i = 0; i < 3 - pad; i++)
        out[(*nout)++] = bytes[i];
    return 0;
}

// Decodes the Base64 text received so far while data has room for a quad's bytes.
void b64_decode_pending(rtsp_reader *rx)
{
    int used = 0;
    while (used < rx->raw_len && !rx->failed && rx->len + 3 <= static_cast<int>(sizeof(rx->data))) {
        if (b64_push(rx, rx->raw[used++], rx->data, &rx->len) < 0)
            rx->failed = true;
    }
    memmove(rx->raw, rx->raw + used, static_cast<size_t>(rx->raw_len - used));
    rx->raw_len -= used;
}

// Waits for the connection (5 s, or what is left of a deadline) and takes what has arrived.
// 0 when something or nothing came (try again), -1 on time-out, error or a closed peer.
int reader_fill(rtsp_reader *rx, int fd)
{
    char *dst = rx->b64 ? rx->raw + rx->raw_len : rx->data + rx->len;
    int room = rx->b64 ? static_cast<int>(sizeof(rx->raw)) - rx->raw_len : static_cast<int>(sizeof(rx->data)) - rx->len;
    if (room <= 0 || wait_fd(fd, POLLIN, io_wait_ms) <= 0)
        return -1;
    ssize_t n = recv(fd, dst, static_cast<size_t>(room), 0);
    if (n == 0)
        return -1;
    if (n < 0)
        return (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    if (rx->b64)
        rx->raw_len += static_cast<int>(n);
    else
        rx->len += static_cast<int>(n);
    return 0;
}

void reader_consume(rtsp_reader *rx, int n)
{
    memmove(rx->data, rx->data + n, static_cast<size_t>(rx->len - n));
    rx->len -= n;
}

// Line ends between messages (some clients send them to keep the connection alive) are no
// message of their own.
void skip_blank_lines(rtsp_reader *rx)
{
    if (rx->b64)
        b64_decode_pending(rx);
    int n = 0;
    while (n < rx->len && (rx->data[n] == '\r' || rx->data[n] == '\n'))
        n++;
    if (n)
        reader_consume(rx, n);
}

constexpr const char *message_heads[] = {"OPTIONS", "DESCRIBE", "SETUP", "TEARDOWN", "PLAY", "PAUSE",
                                         "GET_PARAMETER", "SET_PARAMETER", "PUT", "GET", "POST"};

// Base64 never holds a space, so a request line with a method unknown here is still text
// (and gets its 551 reply) rather than a tunnel body that fails to decode.
bool is_request_text(const char *buf, int n)
{
    for (const char *m : message_heads) {
        int l = static_cast<int>(strlen(m));
        if (n >= l && strncasecmp(buf, m, l) == 0)
            return true;
    }
    return memchr(buf, ' ', n) != nullptr;
}

// Length of the message head up to and including its empty line ("\n\n" or "\r\n\r\n"),
// 0 while the head is not complete.
int head_length(const char *buf, int n)
{
    for (int i = 1; i < n; i++) {
        if (buf[i] != '\n')
            continue;
        if (buf[i - 1] == '\n' || (i >= 3 && buf[i - 1] == '\r' && buf[i - 2] == '\n' && buf[i - 3] == '\r'))
            return i + 1;
    }
    return 0;
}

int content_length(const char *buf, int n)
{
    const char *p = buf;
    const char *end = buf + n;
    while (p < end) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', end - p));
        if (!eol)
            break;
        if (eol - p > 15 && strncasecmp(p, "Content-Length:", 15) == 0) {
            // The length whole: "5junk" or a number past an int frames no message.
            int v;
            if (!m_whole_in(std::string_view(p + 15, static_cast<size_t>(eol - p - 15)), 0, INT_MAX, &v))
                return -1;
            return v > 1 << 20 ? 1 << 20 : v;
        }
        p = eol + 1;
    }
    return 0;
}

// One message from the front of the reader into buf: its length, 0 while more must come, -1
// when it cannot become a message within limit.
int take_message(rtsp_reader *rx, char *buf, int limit)
{
    for (;;) {
        skip_blank_lines(rx);
        if (rx->failed)
            return -1;
        const char *d = rx->data;
        int n = rx->len;
        if (n == 0)
            return 0;
        if (d[0] == '$') {
            if (n < 4)
                return 0;
            int len = (static_cast<uint8_t>(d[2]) << 8) | static_cast<uint8_t>(d[3]);
            if (limit - 4 < len)
                return -1;
            if (n < 4 + len)
                return 0;
            memcpy(buf, d, static_cast<size_t>(4 + len));
            reader_consume(rx, 4 + len);
            return 4 + len;
        }
        int head = head_length(d, n < limit ? n : limit);
        int probe = head ? head : n;
        if (probe < 15 && !head)
            return n >= limit ? -1 : 0;
        if (!is_request_text(d, probe < 15 ? probe : 15)) {
            // Not a request: the Base64 text of a tunnel. What came so far is decoded and the
            // connection's further bytes with it.
            if (rx->plain_only || rx->b64)
                return -1;
            rx->b64 = true;
            memcpy(rx->raw, rx->data, static_cast<size_t>(n));
            rx->raw_len = n;
            rx->len = 0;
            continue;
        }
        if (!head)
            return n >= limit ? -1 : 0;
        // The POST leg of a tunnel announces a huge length for its whole Base64 stream; only
        // RTSP messages carry a body of their own.
        int body = rx->plain_only ? 0 : content_length(d, head);
        if (body < 0 || head + body > limit)
            return -1;
        if (n < head + body)
            return 0;
        memcpy(buf, d, static_cast<size_t>(head + body));
        reader_consume(rx, head + body);
        return head + body;
    }
}

int create_listen_socket(int port, const char *addr_text)
{
    if (addr_text) {
        in_addr a;
        if (inet_pton(AF_INET, addr_text, &a) != 1)
            return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) < 0 || listen(fd, RTSP_LISTEN_BACKLOG) < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

void set_nonblock(int fd)
{
    int fl = fcntl(fd, F_GETFL, 0);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

void peer_of(int fd, char *addr, size_t size, int *port)
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    addr[0] = 0;
    *port = 0;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0 && sa.sin_family == AF_INET) {
        inet_ntop(AF_INET, &sa.sin_addr, addr, static_cast<socklen_t>(size));
        *port = ntohs(sa.sin_port);
    }
}

void session_free(rtsp_session *s)
{
    pthread_mutex_destroy(&s->send_lock);
    frame_list_free(&s->frameHead);
    pthread_mutex_destroy(&s->ring_lock);
    url_free(s->purl);
    delete s;
}

void sleep_ms(int ms);

// True when the peer of a connection has closed it or it failed (data waiting says nothing).
bool peer_gone(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// What a client has sent and its connection's thread has not read yet, looked at without taking
// it: a whole request line ("METHOD target RTSP/1.0", or HTTP/1.x for a tunnel leg) is a real
// request; anything else, an interleaved frame or bytes that are no request, is not.
enum class first_request { none, partial, whole, other, closed };

first_request peek_request(int fd)
{
    char buf[RTSP_RECV_SIZE];
    ssize_t n = places_peek(fd, buf, sizeof(buf));
    if (n <= 0)
        return n < 0 ? first_request::closed : first_request::none;
    int at = 0;
    while (at < n && (buf[at] == '\r' || buf[at] == '\n'))
        at++; // line ends between requests are no request of their own
    const char *line = buf + at;
    const char *eol = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(n - at)));
    if (!eol)
        return n < static_cast<ssize_t>(sizeof(buf)) && !peer_gone(fd) ? first_request::partial : first_request::other;
    return rtsp_request_line(line, static_cast<int>(eol - line)) ? first_request::whole : first_request::other;
}

bool request_waiting(int fd) { return fd >= 0 && peek_request(fd) == first_request::whole; }

// Streaming sessions whose client has gone (closed, reset) or whose thread is ending: their
// connection threads are about to give their slots back. (A streaming client sends receiver
// reports, so unread data alone says nothing.)
int slots_being_freed()
{
    int n = 0;
    pthread_mutex_lock(&rtsp_serv.list_lock);
    for (rtsp_node *node = rtsp_list_first(rtsp_serv.sessions); node;
         node = rtsp_list_next(rtsp_serv.sessions, node)) {
        auto *s = static_cast<rtsp_session *>(node->data);
        if (!s->stream_started)
            continue;
        if (s->close_flag.load() || peer_gone(s->in_fd))
            n++;
    }
    pthread_mutex_unlock(&rtsp_serv.list_lock);
    return n;
}

// True when a streaming slot is free, or one will be as soon as a client that has ended its
// session (TEARDOWN, or its connection closed) is dealt with: a new client that comes right
// after the last one left is served, whichever way that one left.
bool slot_free_soon()
{
    if (rtsp_serv.sessp_count.load() < RTSP_MAX_STREAMS)
        return true;
    if (slots_being_freed() == 0)
        return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end && !rtsp_serv.listen_stop.load()) {
        if (rtsp_serv.sessp_count.load() < RTSP_MAX_STREAMS)
            return true;
        sleep_ms(2);
    }
    return false;
}

// A session that gives way: its sockets shut down, which ends its reads at once; the reaper
// closes it.
void give_way(rtsp_session *s)
{
    s->close_flag = 1;
    if (s->in_fd >= 0)
        shutdown(s->in_fd, SHUT_RDWR);
    if (s->out_fd >= 0)
        shutdown(s->out_fd, SHUT_RDWR);
    reaper_wake();
}

// A candidate to give way: the lower its rank the sooner it goes, then the earlier its time.
// Rank 0: its client has hung up already (under a flood of short-lived connections a live one must
// not go before the dead ones the reaper has not come to yet). Rank 1: it has said nothing within
// RTSP_QUIET_MS of its accept (a connection without a request, a tunnel request still being read,
// a tunnel GET leg whose POST leg has not come), the oldest first. These two go first whatever
// their addresses. Rank 2: the one heard from longest ago, a connection still in its first quiet
// time counted as heard at its accept. A tunnel is one client: its requests come on its POST leg
// and count for the pair, so the GET leg, which never sends once open, makes it no idler; and a GET
// leg in its first quiet time counts as heard now, its client busy opening the POST leg (else its
// own address's askers, heard since, would cut it before a slow client's POST came). A client
// whose request line waits unread has asked: on a busy machine its thread may not have run yet
// while silent connections keep coming in behind it. The ranks are the places' rule's states
// (place_of): gone, silent, heard.
struct give_way_candidate {
    int rank = 3;
    int64_t since = 0;
    rtsp_session *session = nullptr;
    int handshake_fd = -1;
    bool better_than(const give_way_candidate &o) const { return rank != o.rank ? rank < o.rank : since < o.since; }
};

give_way_candidate candidate_of(rtsp_session *s, int64_t now)
{
    give_way_candidate c;
    c.session = s;
    if (peer_gone(s->in_fd) || peer_gone(s->out_fd)) {
        c.rank = 0;
        c.since = s->last_rx_ms.load();
    } else if (!s->spoke.load() && !request_waiting(s->in_fd) && now - s->accepted_ms.load() >= RTSP_QUIET_MS) {
        c.rank = 1;
        c.since = s->accepted_ms.load();
    } else if (s->kind == RTSP_CONN_TUNNEL && s->in_fd == -1) {
        c.rank = 2; // a GET leg waiting for its POST leg
        c.since = now;
    } else {
        c.rank = 2;
        c.since = s->last_rx_ms.load();
    }
    return c;
}

enum class room { made, refused, wait };

place_holder place_of(const give_way_candidate &c, const char *peer)
{
    static constexpr place_state kStates[] = {place_state::gone, place_state::silent, place_state::heard};
    return {peer, kStates[c.rank], c.since};
}

// Under the list mutex: makes a place for one more connection, from the peer address newcomer,
// by the places' rule (tool/m_places.h). With every place taken, a connection whose client hung
// up goes, else one that said nothing in its first RTSP_QUIET_MS, whatever their addresses, so
// silent connections from many addresses keep no client out. Else the places are shared per peer
// address: the peer holding most (the newcomer counted with its new connection) gives way, its
// connection heard from longest ago; when no peer holds more than the newcomer's own address, its
// own connection heard from longest ago goes: two clients behind one address (a router) share
// that address's places, and the one that keeps asking keeps its own. Only a newcomer that has
// made a real request takes anyone's place, a hung-up one's too (room::wait until it has): a
// program that reconnects whatever is closed cuts no faster than it asks. A streaming session
// holds its place and never gives way to a connection. The chosen connection is shut down, which
// ends its reads at once; the reaper closes it.
room make_room_locked(const char *newcomer, bool newcomer_asked)
{
    const int64_t now = now_ms();
    std::vector<place_holder> places;
    std::vector<give_way_candidate> candidates;
    for (auto &[fd, hs] : handshake_fds) {
        if (hs.joins)
            continue;
        give_way_candidate c;
        c.rank = peer_gone(fd) ? 0 : now - hs.since >= RTSP_QUIET_MS ? 1 : 2;
        c.since = hs.since;
        c.handshake_fd = fd;
        candidates.push_back(c);
        places.push_back(place_of(c, hs.peer));
    }
    for (rtsp_node *node = rtsp_list_first(rtsp_serv.sessions); node;
         node = rtsp_list_next(rtsp_serv.sessions, node)) {
        auto *s = static_cast<rtsp_session *>(node->data);
        if (s->close_flag.load())
            continue;
        give_way_candidate c = candidate_of(s, now);
        candidates.push_back(c);
        places.push_back(s->stream_started ? place_holder{s->peer_addr, place_state::kept, 0}
                                           : place_of(c, s->peer_addr));
    }
    place_choice choice = places_choose(places, RTSP_MAX_CONNS, newcomer, newcomer_asked);
    switch (choice.verdict) {
    case place_verdict::free:
        return room::made;
    case place_verdict::wait:
        return room::wait;
    case place_verdict::refuse:
        RTSP_LOGD("%zu connections held: [%s], holding as many as any, waits for a place\n", places.size(), newcomer);
        return room::refused;
    case place_verdict::take:
        break;
    }
    const give_way_candidate &victim = candidates[choice.index];
    RTSP_LOGD("%zu connections held: one of [%s], holding %zu, gives way to [%s]\n", places.size(),
              std::string(places[choice.index].requester).c_str(), choice.held, newcomer);
    if (victim.handshake_fd >= 0) {
        shutdown(victim.handshake_fd, SHUT_RDWR); // its thread sees the end and closes it
        handshake_fds.erase(victim.handshake_fd);
    } else {
        give_way(victim.session);
    }
    return room::made;
}

// Sessions that gave way or ended and wait for the reaper: they still hold their descriptors.
int closing_sessions()
{
    int n = 0;
    pthread_mutex_lock(&rtsp_serv.list_lock);
    for (rtsp_node *node = rtsp_list_first(rtsp_serv.sessions); node;
         node = rtsp_list_next(rtsp_serv.sessions, node))
        n += static_cast<rtsp_session *>(node->data)->close_flag.load() != 0;
    pthread_mutex_unlock(&rtsp_serv.list_lock);
    return n;
}

// A flood of connections must not outrun the reaper: while as many are closing as the server
// holds, the next accept waits for it (a little while at most).
void let_reaper_catch_up()
{
    for (int waited = 0; waited < 1000 && closing_sessions() > RTSP_MAX_CONNS; waited += 2) {
        reaper_wake();
        sleep_ms(2);
    }
}

room make_room(const char *newcomer, bool newcomer_asked)
{
    pthread_mutex_lock(&rtsp_serv.list_lock);
    room r = make_room_locked(newcomer, newcomer_asked);
    pthread_mutex_unlock(&rtsp_serv.list_lock);
    return r;
}

// Newcomers that found every place taken: each waits for its real request and then for a place
// (RTSP_PENDING_MS at most), and a place freed goes to the one that asked first. The listener's
// own.
enum { PENDING_PLAIN = 0, PENDING_TUNNEL = 1 };
places_waiting &pending_conns = *new places_waiting(RTSP_MAX_CONNS);

void pend(int fd, int kind, const char *peer, bool asked)
{
    place_waiter w{fd, peer, now_ms(), asked, asked};
    w.kind = kind;
    int dropped = pending_conns.add(std::move(w));
    if (dropped >= 0)
        close(dropped);
}

// -2 when the process or the system is out of descriptors or memory (the listener then rests),
// else -1.
int accept_failed()
{
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED)
        return -1;
    RTSP_PRINT("Accept connection error: %s\n", strerror(e));
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM ? -2 : -1;
}

int rtsp_new_connection(int fd);

int rtsp_accept_plain()
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    int fd = accept4(rtsp_serv.rtsp_fd, reinterpret_cast<sockaddr *>(&sa), &len, SOCK_CLOEXEC);
    if (fd < 0)
        return accept_failed();
    char peer[64];
    inet_ntop(AF_INET, &sa.sin_addr, peer, sizeof(peer));
    // A peer under its share is let in: its PLAY makes one streaming more than its share give way.
    if (!slot_free_soon() && !rtsp_share_give_way(peer, false)) {
        rtsp_plain_write("Exceed the maximum number of sessions [max = %d] \n", RTSP_MAX_STREAMS);
        close(fd);
        return 0;
    }
    set_nonblock(fd);
    bool asked = request_waiting(fd);
    // Behind those that asked first and wait, a newcomer waits too.
    if (pending_conns.asked_waiting()) {
        pend(fd, PENDING_PLAIN, peer, asked);
        return 0;
    }
    if (make_room(peer, asked) == room::made)
        return rtsp_new_connection(fd);
    pend(fd, PENDING_PLAIN, peer, asked);
    return 0;
}

// A plain connection that has its place: its session and thread.
int rtsp_new_connection(int fd)
{
    rtsp_session *s = rtsp_session_new(RTSP_CONN_PLAIN);
    if (!s) {
        rtsp_plain_write("rtsp_new_connection create sessp error \n");
        close(fd);
        return -1;
    }
    s->in_fd = s->out_fd = fd;
    peer_of(fd, s->peer_addr, sizeof(s->peer_addr), &s->peer_port);
    s->cb = &rtsp_serv.cb;
    pthread_attr_t attr;
    rtsp_thread_attr(&attr);
    int r = pthread_create(&s->conn_thread, &attr, rtsp_thread, s);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        close(fd);
        session_free(s);
        return -1;
    }
    s->has_conn_thread = true;
    // Said before the session is listed: once listed, the reaper may free it at any moment.
    RTSP_PRINT("Accept new RTSP client from [%s:%d]\n", s->peer_addr, s->peer_port);
    pthread_mutex_lock(&rtsp_serv.list_lock);
    rtsp_list_append(rtsp_serv.sessions, s);
    pthread_mutex_unlock(&rtsp_serv.list_lock);
    return 0;
}

} // namespace

namespace rtsp_internal {

// The value of the x-sessioncookie header that names the two legs of one tunnel.
void session_cookie(const char *msg, char *out, size_t size)
{
    out[0] = 0;
    for (const char *p = msg; p && *p;) {
        if (strncasecmp(p, "x-sessioncookie:", 16) == 0) {
            p += 16;
            while (*p == ' ' || *p == '\t')
                p++;
            size_t n = strcspn(p, "\r\n \t");
            if (n >= size)
                n = size - 1;
            memcpy(out, p, n);
            out[n] = 0;
            return;
        }
        p = strchr(p, '\n');
        if (p)
            p++;
    }
}

int tunnel_get(int fd, const char *msg)
{
    rtsp_session *s = rtsp_session_new(RTSP_CONN_TUNNEL);
    if (!s)
        return -1;
    s->out_fd = fd;
    s->cb = &rtsp_serv.cb;
    peer_of(fd, s->peer_addr, sizeof(s->peer_addr), &s->peer_port);
    session_cookie(msg, s->cookie, sizeof(s->cookie));

    char date[64], reply[256];
    tm g;
    m_clock_now_fields(&g); // the epoch's date when the clock cannot be read
    strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S", &g);
    int n = snprintf(reply, sizeof(reply),
                     "HTTP/1.0 200 OK\r\nDate: %s GMT\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
                     "Content-Type: application/x-Rtsp-tunnelled\r\n\r\n",
                     date);
    // Listed before the reply goes out: the client sends its POST as soon as it has the
    // reply, and that POST must find this leg. Replies of the paired leg wait on the send
    // lock until this one is written.
    // The reaper leaves the leg alone until its thread is done with it (a client that hangs up at
    // once must not have it freed under the reply).
    s->handshaking = true;
    pthread_mutex_lock(&s->send_lock);
    pthread_mutex_lock(&rtsp_serv.list_lock);
    rtsp_list_append(rtsp_serv.sessions, s);
    pthread_mutex_unlock(&rtsp_serv.list_lock);
    int r = rtsp_write_all(fd, reply, n);
    pthread_mutex_unlock(&s->send_lock);
    if (r != 0)
        s->close_flag = 1; // the reaper closes the connection with the session
    s->handshaking = false; // the last this thread touches of the leg
    return r != 0 ? 1 : 0;
}

// The bytes that came behind the POST request (the start of its Base64 text) go to the
// paired session's reader.
int tunnel_post(int fd, const char *msg, const rtsp_reader &rest)
{
    char addr[64], cookie[128];
    int port;
    peer_of(fd, addr, sizeof(addr), &port);
    session_cookie(msg, cookie, sizeof(cookie));

    int ret = -1;
    pthread_mutex_lock(&rtsp_serv.list_lock);
    rtsp_session *pair = nullptr;
    // The cookie names the GET leg; clients that send none are paired by the
    // neighbouring-port rule (GET port + 1 == POST port) as older peers expect.
    for (int pass = 0; pass < 2 && !pair; pass++) {
        for (rtsp_node *n = rtsp_list_first(rtsp_serv.sessions); n; n = rtsp_list_next(rtsp_serv.sessions, n)) {
            auto *s = static_cast<rtsp_session *>(n->data);
            if (s->kind != RTSP_CONN_TUNNEL || s->in_fd != -1 || s->close_flag.load())
                continue; // already paired or on its way out
            if (pass == 0) {
                if (cookie[0] && strcmp(cookie, s->cookie) == 0) {
                    pair = s;
                    break;
                }
            } else if ((!cookie[0] || !s->cookie[0])) {
                char gaddr[64];
                int gport;
                peer_of(s->out_fd, gaddr, sizeof(gaddr), &gport);
                if (strcmp(gaddr, addr) == 0 && gport + 1 == port) {
                    pair = s;
                    break;
                }
            }
        }
    }
    if (pair) {
        pair->in_fd = fd;
        pair->rx.b64 = true;
        memcpy(pair->rx.raw, rest.data, static_cast<size_t>(rest.len));
        pair->rx.raw_len = rest.len;
        pair->idle = 0;
        pair->last_rx_ms = now_ms();
        pair->accepted_ms = pair->last_rx_ms.load();
        pthread_attr_t attr;
        rtsp_thread_attr(&attr);
        int r = pthread_create(&pair->conn_thread, &attr, rtsp_thread, pair);
        pthread_attr_destroy(&attr);
        if (r == 0) {
            pair->has_conn_thread = true;
            ret = 0;
        } else {
            pair->in_fd = -1;
            pair->rx = rtsp_reader{};
        }
    }
    pthread_mutex_unlock(&rtsp_serv.list_lock);
    return ret;
}

void *http_handshake_thread(void *arg)
{
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    static thread_local char msg[RTSP_TUNNEL_LIMIT + 1];
    auto rx = std::make_unique<rtsp_reader>();
    rx->plain_only = true;
    read_deadline_ms = now_ms() + RTSP_REQUEST_MS;
    int n = rtsp_read_message(rx.get(), fd, msg, RTSP_TUNNEL_LIMIT);
    read_deadline_ms = 0;
    // No longer a place of its own: from here the fd is a session's, or closed below.
    pthread_mutex_lock(&rtsp_serv.list_lock);
    handshake_fds.erase(fd);
    pthread_mutex_unlock(&rtsp_serv.list_lock);
    int r = -1;
    if (n > 0 && !rtsp_serv.listen_stop.load()) {
        msg[n] = 0;
        if (strncmp(msg, "GET", 3) == 0)
            r = tunnel_get(fd, msg);
        else if (strncmp(msg, "POST", 4) == 0)
            r = tunnel_post(fd, msg, *rx);
    }
    if (r == 0) {
        char addr[64];
        int port;
        peer_of(fd, addr, sizeof(addr), &port);
        RTSP_PRINT("Accept new HTTP client from [%s:%d]\n", addr, port);
    } else if (r < 0) {
        close(fd);
    }
    rtsp_serv.handshakes--;
    return nullptr;
}

} // namespace rtsp_internal

namespace {

// The tunnel's HTTP request is read on a thread of its own so that a slow client
// never holds up the accepts of others.
// A tunnel connection that has its place (taken under the list mutex, released here): its
// HTTP request is read on a thread of its own.
int start_handshake_locked(int fd, const char *peer, bool joins)
{
    handshake_place place{now_ms(), "", joins};
    snprintf(place.peer, sizeof(place.peer), "%s", peer);
    rtsp_serv.handshakes++;
    handshake_fds[fd] = place;
    pthread_mutex_unlock(&rtsp_serv.list_lock);
    pthread_attr_t attr;
    rtsp_thread_attr(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int r = pthread_create(&t, &attr, http_handshake_thread, reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
    pthread_attr_destroy(&attr);
    if (r != 0) {
        pthread_mutex_lock(&rtsp_serv.list_lock);
        handshake_fds.erase(fd);
        pthread_mutex_unlock(&rtsp_serv.list_lock);
        rtsp_serv.handshakes--;
        close(fd);
        return -1;
    }
    return 0;
}

// Under the list mutex: whether a POST leg from peer joins a GET leg of its own address that waits
// for it. A tunnel's two legs are one requester with one place: its second leg takes none of its
// own, so it never races others for a place its GET leg already holds.
bool joins_get_leg_locked(int fd, const char *peer)
{
    char head[5];
    if (recv(fd, head, sizeof(head), MSG_PEEK | MSG_DONTWAIT) != sizeof(head) || memcmp(head, "POST ", 5) != 0)
        return false;
    int legs = 0;
    for (rtsp_node *n = rtsp_list_first(rtsp_serv.sessions); n; n = rtsp_list_next(rtsp_serv.sessions, n)) {
        auto *s = static_cast<rtsp_session *>(n->data);
        legs += s->kind == RTSP_CONN_TUNNEL && s->in_fd == -1 && !s->close_flag.load() && strcmp(s->peer_addr, peer) == 0;
    }
    for (auto &[hfd, hs] : handshake_fds)
        legs -= hs.joins && strcmp(hs.peer, peer) == 0;
    return legs > 0;
}

// A tunnel leg asks for its place: true when it has it (its request is read on a thread of its
// own) or it failed and was closed; false when it must wait. may_take: false while newcomers that
// asked first wait, when only a POST leg joining its GET leg gets in.
bool place_tunnel(int fd, const char *peer, bool asked, bool may_take)
{
    pthread_mutex_lock(&rtsp_serv.list_lock);
    bool joins = asked && joins_get_leg_locked(fd, peer);
    if (joins || (may_take && make_room_locked(peer, asked) == room::made)) {
        start_handshake_locked(fd, peer, joins);
        return true;
    }
    pthread_mutex_unlock(&rtsp_serv.list_lock);
    return false;
}

// The tunnel's HTTP request is read on a thread of its own so that a slow client
// never holds up the accepts of others.
int http_new_connection()
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    int fd = accept4(rtsp_serv.tunnel_fd, reinterpret_cast<sockaddr *>(&sa), &len, SOCK_CLOEXEC);
    if (fd < 0)
        return accept_failed();
    char peer[64];
    inet_ntop(AF_INET, &sa.sin_addr, peer, sizeof(peer));
    set_nonblock(fd);
    bool asked = request_waiting(fd);
    if (!place_tunnel(fd, peer, asked, !pending_conns.asked_waiting()))
        pend(fd, PENDING_TUNNEL, peer, asked);
    return 0;
}

// The waiting newcomers, the one waiting longest first: one whose request line has come takes a
// place when the rule gives it one (a place that said nothing, or whose client hung up, may go to
// it now); one that hung up, sent what is no request, or found no place in its time is closed.
// Returns the milliseconds until one must be looked at again (at most 1000).
int serve_pending()
{
    std::vector<place_waiter> waiting;
    waiting.swap(pending_conns.list());
    const int64_t now = now_ms();
    int next_ms = 1000;
    for (place_waiter &p : waiting) {
        first_request f = p.asked ? first_request::whole : peek_request(p.fd);
        if (f == first_request::closed || f == first_request::other) {
            if (f == first_request::other)
                RTSP_LOGD("[%s] sent no request while every place was taken: closed\n", p.requester.c_str());
            close(p.fd);
            continue;
        }
        p.asked = f == first_request::whole;
        p.begun = f != first_request::none;
        if (p.asked && p.kind == PENDING_TUNNEL && place_tunnel(p.fd, p.requester.c_str(), true, true))
            continue;
        if (p.asked && p.kind == PENDING_PLAIN && make_room(p.requester.c_str(), true) == room::made) {
            rtsp_new_connection(p.fd);
            continue;
        }
        if (now - p.since_ms >= RTSP_PENDING_MS) {
            RTSP_LOGD("[%s] %s while every place was taken: closed\n", p.requester.c_str(),
                      p.asked ? "found no place" : "said nothing");
            close(p.fd);
            continue;
        }
        // One whose request has come, or begun, stays readable: it is looked at again on a timer.
        next_ms = static_cast<int>(std::min<int64_t>(
            next_ms, p.begun ? PENDING_RECHECK_MS : p.since_ms + RTSP_PENDING_MS - now + 1));
        pending_conns.list().push_back(std::move(p));
    }
    return next_ms;
}

void *rtsp_listen_thread(void *)
{
    std::vector<pollfd> p;
    int wait_ms = 1000;
    while (!rtsp_serv.listen_stop.load()) {
        p.assign({{rtsp_serv.rtsp_fd, POLLIN, 0}, {rtsp_serv.tunnel_fd, POLLIN, 0}});
        for (const place_waiter &c : pending_conns.list())
            p.push_back({c.fd, static_cast<short>(c.begun ? POLLRDHUP : POLLIN | POLLRDHUP), 0});
        int r = poll(p.data(), p.size(), wait_ms);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The waiting go first: a place freed is theirs before a later newcomer's.
        wait_ms = pending_conns.empty() ? 1000 : serve_pending();
        if (r == 0)
            continue;
        bool out_of_descriptors = false;
        if (p[0].revents & POLLIN) {
            let_reaper_catch_up();
            out_of_descriptors = rtsp_accept_plain() == -2;
        }
        if (p[1].revents & POLLIN) {
            let_reaper_catch_up();
            out_of_descriptors = http_new_connection() == -2 || out_of_descriptors;
        }
        // The pending connection stays readable: polling again at once would only spin.
        if (out_of_descriptors)
            sleep_ms(RTSP_ACCEPT_REST_MS);
        if (!pending_conns.empty())
            wait_ms = std::min(wait_ms, static_cast<int>(PENDING_RECHECK_MS));
    }
    for (const place_waiter &c : pending_conns.list())
        close(c.fd);
    pending_conns.list().clear();
    return nullptr;
}

void sleep_ms(int ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

void *rtsp_reaper_thread(void *)
{
    rtsp_list *dead = rtsp_list_create();
    // Idle time is counted in whole ticks; a wake-up between them only reaps ended sessions.
    auto next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(reaper_tick_ms.load());
    bool ticked = false;
    while (!rtsp_serv.reaper_stop.load()) {
        int limit = reaper_idle_limit.load();
        pthread_mutex_lock(&rtsp_serv.list_lock);
        for (rtsp_node *n = rtsp_list_first(rtsp_serv.sessions); n;) {
            rtsp_node *next = rtsp_list_next(rtsp_serv.sessions, n);
            auto *s = static_cast<rtsp_session *>(n->data);
            if (s->handshaking.load()) {
                n = next;
                continue;
            }
            bool drop = s->close_flag.load() != 0;
            // A GET leg that no POST leg came for, or whose client has gone, holds a descriptor
            // and a place for nothing.
            if (!drop && s->kind == RTSP_CONN_TUNNEL && s->in_fd == -1)
                drop = now_ms() - s->last_rx_ms.load() > RTSP_SILENT_MS || peer_gone(s->out_fd);
            if (!drop && ticked)
                drop = ++s->idle > limit;
            if (drop) {
                rtsp_list_unlink(rtsp_serv.sessions, s);
                rtsp_list_append(dead, s);
            }
            n = next;
        }
        pthread_mutex_unlock(&rtsp_serv.list_lock);
        while (rtsp_node *n = rtsp_list_first(dead)) {
            auto *s = static_cast<rtsp_session *>(n->data);
            rtsp_list_unlink(dead, s);
            rtsp_closeRtspSession(s);
        }
        ticked = reaper_sleep_until(next_tick);
        if (ticked)
            next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(reaper_tick_ms.load());
    }
    rtsp_list_free(dead);
    return nullptr;
}
} // namespace

void rtsp_set_reaper_timing(int tick_ms, int idle_limit)
{
    reaper_tick_ms = tick_ms > 0 ? tick_ms : 1000;
    reaper_idle_limit = idle_limit > 0 ? idle_limit : RTSP_IDLE_LIMIT;
}

int rtsp_write_all(int fd, const void *data, int len)
{
    const char *p = static_cast<const char *>(data);
    // The whole of it is due within the reply time, however slowly the peer takes it.
    int64_t end = now_ms() + RTSP_REPLY_MS;
    while (len > 0) {
        int64_t left = end - now_ms();
        if (left <= 0 || wait_fd(fd, POLLOUT, static_cast<int>(left)) <= 0)
            return -1;
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return -1;
        }
        p += n;
        len -= static_cast<int>(n);
    }
    return 0;
}

int rtsp_read_message(rtsp_reader *rx, int fd, char *buf, int limit)
{
    for (;;) {
        int n = take_message(rx, buf, limit);
        if (n != 0)
            return n;
        if (reader_fill(rx, fd) < 0)
            return -1;
    }
}

bool rtsp_reader_pending(rtsp_reader *rx)
{
    skip_blank_lines(rx);
    return rx->len > 0 || rx->failed;
}

int av_base64_decode(uint8_t *out, const char *in, int out_size)
{
    int n = 0;
    uint32_t bits = 0;
    int nbits = 0;
    for (const char *p = in; *p && *p != '='; p++) {
        int v = b64_value(*p);
        if (v < 0)
            return -1;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            if (n < out_size)
                out[n++] = static_cast<uint8_t>(bits >> nbits);
        }
    }
    return n;
}

void rtsp_thread_attr(pthread_attr_t *attr)
{
    pthread_attr_init(attr);
    pthread_attr_setstacksize(attr, RTSP_THREAD_STACK);
}

// Slots given up for players whose PLAY made a stream give way: each is that player's while it
// comes for it, not a later player's (a party replacing its own streams would take it first).
static std::atomic<int> slots_promised{0};

// A streaming slot, a promised one among them when the session holds a promise.
static bool take_slot(rtsp_session *s, bool promised)
{
    if (s->stream_started)
        return true;
    int c = rtsp_serv.sessp_count.load();
    do {
        if (c + (promised ? 0 : slots_promised.load()) >= RTSP_MAX_STREAMS)
            return false;
    } while (!rtsp_serv.sessp_count.compare_exchange_weak(c, c + 1));
    s->stream_started = true;
    s->played = true;
    return true;
}

bool rtsp_take_stream_slot(rtsp_session *s)
{
    return take_slot(s, false);
}

// Since when a stream counts as unread (0: it is read). Over TCP its socket tells (note_reading);
// over UDP the device cannot tell, and a stream whose player has sent no request and no report on
// it for RTSP_UNHEARD_MS counts as unread from RTSP_UNREAD_MS before then.
static int64_t unread_since(const rtsp_session *s, int64_t now)
{
    if (s->track[0].transport.lower_transport != RTSP_LT_UDP)
        return s->unread_since_ms.load();
    int64_t heard = s->last_rx_ms.load();
    return now - heard >= RTSP_UNHEARD_MS ? heard + RTSP_UNHEARD_MS - RTSP_UNREAD_MS : 0;
}

bool rtsp_request_line(const char *line, int len)
{
    if (len > 0 && line[len - 1] == '\r')
        len--;
    int at = 0;
    while (at < len && ((line[at] >= 'A' && line[at] <= 'Z') || line[at] == '_'))
        at++;
    if (at == 0 || at > 16 || at >= len || line[at] != ' ')
        return false;
    int target = ++at;
    while (at < len && line[at] > ' ' && line[at] < 0x7F)
        at++;
    if (at == target || at >= len || line[at] != ' ')
        return false;
    const char *version = line + at + 1;
    int vlen = len - at - 1;
    return (vlen == 8 && memcmp(version, "RTSP/1.0", 8) == 0) ||
           (vlen == 8 && (memcmp(version, "HTTP/1.0", 8) == 0 || memcmp(version, "HTTP/1.1", 8) == 0));
}

bool rtsp_share_give_way(const char *asker, bool take)
{
    struct holder {
        const char *addr;
        int streams;
        rtsp_session *idlest;
    };
    holder held[RTSP_MAX_STREAMS + 1];
    int peers = 0;
    auto find = [&](const char *addr) {
        for (int i = 0; i < peers; i++)
            if (strcmp(held[i].addr, addr) == 0)
                return &held[i];
        return static_cast<holder *>(nullptr);
    };
    pthread_mutex_lock(&rtsp_serv.list_lock);
    const int64_t now = now_ms();
    rtsp_session *unread = nullptr; // the stream unread longest, past RTSP_UNREAD_MS
    for (rtsp_node *node = rtsp_list_first(rtsp_serv.sessions); node;
         node = rtsp_list_next(rtsp_serv.sessions, node)) {
        auto *s = static_cast<rtsp_session *>(node->data);
        if (!s->stream_started || s->close_flag.load())
            continue;
        int64_t since = unread_since(s, now);
        if (since && now - since >= RTSP_UNREAD_MS && (!unread || since < unread_since(unread, now)))
            unread = s;
        holder *h = find(s->peer_addr);
        if (!h) {
            if (peers == RTSP_MAX_STREAMS)
                continue;
            h = &held[peers++];
            *h = {s->peer_addr, 0, s};
        }
        h->streams++;
        if (s->last_rx_ms.load() < h->idlest->last_rx_ms.load())
            h->idlest = s;
    }
    holder *own = find(asker);
    int share = std::max(1, RTSP_MAX_STREAMS / (peers + (own ? 0 : 1)));
    holder *most = nullptr;
    for (int i = 0; i < peers; i++)
        // cppcheck-suppress uninitvar ; set below peers
        if (!most || held[i].streams > most->streams)
            most = &held[i];
    bool gives = unread || (most && most->streams > share && (own ? own->streams : 0) < share);
    if (gives && take && unread) {
        RTSP_PRINT("[%s] has read nothing of its stream from port %d for %lld ms: it gives way to [%s]\n",
                   unread->peer_addr, unread->peer_port, static_cast<long long>(now - unread_since(unread, now)),
                   asker);
        give_way(unread);
    } else if (gives && take) {
        rtsp_session *v = most->idlest;
        RTSP_PRINT("[%s] streams %d of %d: its session from port %d gives way to [%s]\n", v->peer_addr, most->streams,
                   RTSP_MAX_STREAMS, v->peer_port, asker);
        give_way(v);
    }
    pthread_mutex_unlock(&rtsp_serv.list_lock);
    return gives;
}

bool rtsp_take_shared_slot(rtsp_session *s)
{
    if (rtsp_take_stream_slot(s))
        return true;
    if (!rtsp_share_give_way(s->peer_addr))
        return false;
    // The slot given up is this session's: no later PLAY takes it while it comes for it. When none
    // has come within a second (the one giving way is slow to end), the peer over its share (or
    // an unread stream) gives up another.
    slots_promised++;
    bool taken = false;
    auto asked = std::chrono::steady_clock::now();
    auto end = asked + std::chrono::seconds(3);
    for (auto now = asked; now < end && !rtsp_serv.listen_stop.load(); now = std::chrono::steady_clock::now()) {
        if ((taken = take_slot(s, true)))
            break;
        if (now - asked >= std::chrono::seconds(1)) {
            if (!rtsp_share_give_way(s->peer_addr))
                break;
            asked = now;
        }
        sleep_ms(2);
    }
    slots_promised--;
    return taken;
}

rtsp_session *rtsp_session_new(int kind)
{
    // cppcheck-suppress legacyUninitvar ; value-initialised
    auto *s = new (std::nothrow) rtsp_session{};
    if (!s) {
        RTSP_LOGE("rtsp_session_new malloc error");
        return nullptr;
    }
    s->kind = kind;
    s->in_fd = s->out_fd = -1;
    s->max_payload = RTSP_MAX_PAYLOAD;
    for (auto &t : s->track)
        t.rtp_fd = t.rtcp_fd = -1;
    s->state = 1;
    s->avi_offset_base = -1;
    s->last_rx_ms = now_ms();
    s->accepted_ms = s->last_rx_ms.load();
    pthread_mutex_init(&s->send_lock, nullptr);
    pthread_mutex_init(&s->ring_lock, nullptr);
    frame_list_init(&s->frameHead, &s->ring_lock);
    return s;
}

// The client was heard from: its idle time and its place's rank start again.
static void heard_now(rtsp_session *s)
{
    s->last_rx_ms = now_ms();
    s->idle = 0;
}

// Whether an interleaved frame is a report on one of the session's own streams: sent on the RTCP
// channel of a track set up, about that track's SSRC.
static bool interleaved_report(const rtsp_session *s, const char *frame, int len)
{
    for (int t = 0; t < 2; t++) {
        const rtsp_transport &tr = s->track[t].transport;
        if (s->track[t].setup && tr.lower_transport == RTSP_LT_TCP &&
            static_cast<uint8_t>(frame[1]) == tr.interleaved[1] &&
            rtcp_reports_on(reinterpret_cast<const uint8_t *>(frame) + 4, len - 4, rtp_track_ssrc(s, t)))
            return true;
    }
    return false;
}

// Whether a request just handled counts as hearing from the client: its first request, and any
// that sets up, plays, pauses or ends a stream; a keep-alive (OPTIONS, GET_PARAMETER,
// SET_PARAMETER) only once a stream is set up, so that asking for nothing now and then holds no
// place.
static bool request_heard(const rtsp_session *s, bool first)
{
    bool keep_alive = s->method == RTSP_METHOD_OPTIONS || s->method == RTSP_METHOD_GET_PARAMETER ||
                      s->method == RTSP_METHOD_SET_PARAMETER;
    return first || !keep_alive || s->track[0].setup || s->track[1].setup;
}

// Reads one message from the session's input and handles it; -1 ends the connection.
static int handle_message(rtsp_session *s)
{
    // However slowly it trickles in, the whole request is due within its time.
    read_deadline_ms = now_ms() + RTSP_REQUEST_MS;
    int len = rtsp_read_message(&s->rx, s->in_fd, s->recv_buf, RTSP_RECV_SIZE - 1);
    read_deadline_ms = 0;
    if (len < 0) {
        RTSP_PRINT("Read RTSP message error[KQRtsp socket = %d]\n", s->in_fd);
        return -1;
    }
    s->recv_buf[len] = 0;
    if (s->recv_buf[0] == '$') {
        // Interleaved data from the client: dropped; a report on its stream is hearing from it.
        if (interleaved_report(s, s->recv_buf, len))
            heard_now(s);
        return 0;
    }
    if (rtsp_parse_request(s) < 0)
        return -1;
    if (request_heard(s, !s->spoke.load()))
        heard_now(s);
    s->spoke = true;
    return 0;
}

void *rtsp_thread(void *arg)
{
    auto *s = static_cast<rtsp_session *>(arg);
    s->cb = &rtsp_serv.cb;
    while (!s->close_flag.load()) {
        // Pipelined requests wait in the reader, not in the socket: serve them first.
        if (rtsp_reader_pending(&s->rx)) {
            if (handle_message(s) < 0)
                break;
            continue;
        }
        // A connection that has not played says something now and then, or goes: a SETUP alone
        // holds its place and its transport sockets for nothing.
        if (!s->played && now_ms() - s->last_rx_ms.load() > RTSP_SILENT_MS) {
            RTSP_PRINT("No request from [%s:%d] for %d ms, connection closed\n", s->peer_addr, s->peer_port,
                       RTSP_SILENT_MS);
            break;
        }
        // The tunnel's GET leg carries no requests; its end ends the session.
        if (s->kind == RTSP_CONN_TUNNEL && peer_gone(s->out_fd))
            break;
        pollfd p[3];
        int np = 0;
        p[np++] = {s->in_fd, POLLIN, 0};
        int track_of[3] = {-1, -1, -1};
        for (int t = 0; t < 2; t++)
            if (s->track[t].rtcp_fd != -1) {
                track_of[np] = t;
                p[np++] = {s->track[t].rtcp_fd, POLLIN, 0};
            }
        int r = poll(p, np, 1000);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (r == 0)
            continue;
        bool end = false;
        for (int i = np - 1; i >= 0 && !end; i--) {
            if (!p[i].revents)
                continue;
            if (i > 0) {
                // Datagrams to the RTCP port: a report on the track's own stream is hearing from
                // the player; anything else is dropped and counts for nothing.
                uint8_t report[1500];
                bool heard = false;
                ssize_t n;
                while ((n = recv(p[i].fd, report, sizeof(report), MSG_DONTWAIT)) >= 0)
                    heard = heard || rtcp_reports_on(report, static_cast<int>(n), rtp_track_ssrc(s, track_of[i]));
                if (heard)
                    heard_now(s);
                continue;
            }
            if (handle_message(s) < 0)
                end = true;
        }
        if (end)
            break;
    }
    s->close_flag = 1;
    // The slot is free for the next client now, not when the reaper comes by.
    rtsp_release_stream(s);
    reaper_wake();
    return nullptr;
}

void rtsp_join_stream_threads(rtsp_session *s)
{
    s->stream_stop = 1;
    if (s->has_stream_thread)
        pthread_join(s->stream_thread, nullptr), s->has_stream_thread = false;
    for (int i = 0; i < 2; i++)
        if (s->has_avi_thread[i])
            pthread_join(s->avi_thread[i], nullptr), s->has_avi_thread[i] = false;
}

void rtsp_release_stream(rtsp_session *s)
{
    rtsp_join_stream_threads(s);
    // Only a session whose stream really started holds a share of the count and the encoder.
    if (!s->stream_started)
        return;
    // The slot is given back before the session stops counting as one that is giving its slot
    // back (slots_being_freed), so that no one sees the slot neither free nor being freed.
    int c = rtsp_serv.sessp_count.load();
    while (c > 0 && !rtsp_serv.sessp_count.compare_exchange_weak(c, c - 1)) {
    }
    s->stream_started = false;
    int left = rtsp_serv.sessp_count.load();
    rtsp_plain_write("rtsp_serv.sessp_count = %d\n", left);
    if (!s->encoder_started)
        return;
    s->encoder_started = false;
    if (s->cb && s->cb->stop_stream)
        s->cb->stop_stream(s->stream_type);
    if (s->cb && s->cb->close && left == 0)
        s->cb->close(s->main_chn);
}

int rtsp_closeRtspSession(rtsp_session *s)
{
    if (!s)
        return -1;
    RTSP_LOGD("close session %p", static_cast<void *>(s));
    s->close_flag = 1;
    s->stream_stop = 1;
    // The connection thread first: a PLAY it is still handling joins and starts the stream
    // threads, so their handles are settled only once it has ended.
    if (s->has_conn_thread)
        pthread_join(s->conn_thread, nullptr), s->has_conn_thread = false;
    rtsp_join_stream_threads(s);

    rtsp_release_stream(s);
    rtsp_avi_close(s);

    if (s->kind == RTSP_CONN_PLAIN) {
        if (s->in_fd >= 0)
            close(s->in_fd);
    } else {
        if (s->in_fd >= 0)
            close(s->in_fd);
        if (s->out_fd >= 0)
            close(s->out_fd);
    }
    s->in_fd = s->out_fd = -1;
    for (auto &t : s->track) {
        if (t.rtp_fd >= 0)
            close(t.rtp_fd);
        if (t.rtcp_fd >= 0)
            close(t.rtcp_fd);
        t.rtp_fd = t.rtcp_fd = -1;
    }
    session_free(s);
    RTSP_LOGD("rtsp_closeRtspSession close \n");
    return 0;
}

int parse_request_http(const char *text, rtsp_session *s)
{
    char method[64] = "", target[1024] = "", version[32] = "";
    if (sscanf(text, "%63s %1023s %31s", method, target, version) < 1)
        return -1;
    if (strcmp(method, "GET") == 0) {
        static const char reply[] = "HTTP/1.0 200 OK\r\nDate: Thu, 19 Aug 1982 18:30:00 GMT\r\nCache-Control: "
                                    "no-cache\r\nPragma: no-cache\r\nContent-Type: "
                                    "application/x-KQRtsp-tunnelled\r\n\r\n";
        rtsp_write_all(s->out_fd, reply, sizeof(reply) - 1);
        return 0;
    }
    if (strcmp(method, "POST") == 0)
        return 0;
    RTSP_PRINT("Wrong HTTP version! [expect : %s  actal : %s]\n", "HTTP/1.0", version);
    return -1;
}

int rtsp_serv_init()
{
    if (!rtsp_serv.sessions)
        rtsp_serv.sessions = rtsp_list_create();
    rtsp_serv.reaper_stop = 0;
    rtsp_serv.rtsp_fd = rtsp_serv.tunnel_fd = -1;
    rtsp_serv.rtsp_port = 554;
    rtsp_serv.tunnel_port = 8089;
    return 0;
}

int rtsp_startRtspServ()
{
    rtsp_serv.rtsp_fd = create_listen_socket(rtsp_serv.rtsp_port, nullptr);
    if (rtsp_serv.rtsp_fd < 0) {
        RTSP_LOGE("create KQRtsp listen socket fail: %s", strerror(errno));
        return -1;
    }
    rtsp_serv.tunnel_fd = create_listen_socket(rtsp_serv.tunnel_port, nullptr);
    if (rtsp_serv.tunnel_fd < 0) {
        RTSP_LOGE("create http listen socket fail: %s", strerror(errno));
        goto cleanup;
    }
    if (int r = pthread_create(&rtsp_serv.reaper_thread, nullptr, rtsp_reaper_thread, nullptr); r != 0) {
        RTSP_PRINT("Create rtsp_reaper_thread error: %s\n", strerror(r));
        goto cleanup;
    }
    rtsp_serv.reaper_running = true;
    if (int r = pthread_create(&rtsp_serv.listen_thread, nullptr, rtsp_listen_thread, nullptr); r != 0) {
        RTSP_PRINT("Create rtsp_listen_thread error: %s\n", strerror(r));
        goto cleanup;
    }
    rtsp_serv.listen_running = true;
    if (rtsp_serv.cb.open && rtsp_serv.cb.open(0) == -1) {
        rtsp_plain_write("please run ZUVerir process first  ");
        return -2;
    }
    return 0;

cleanup:
    if (rtsp_serv.rtsp_fd >= 0)
        close(rtsp_serv.rtsp_fd);
    if (rtsp_serv.tunnel_fd >= 0)
        close(rtsp_serv.tunnel_fd);
    rtsp_serv.rtsp_fd = rtsp_serv.tunnel_fd = -1;
    if (rtsp_serv.reaper_running) {
        rtsp_serv.reaper_stop = 1;
        pthread_join(rtsp_serv.reaper_thread, nullptr);
        rtsp_serv.reaper_running = false;
        rtsp_serv.reaper_stop = 0;
    }
    return -1;
}

int rtsp_register_callbacks(const rtsp_callbacks *cb, int rtsp_port, int tunnel_port)
{
    if (cb)
        rtsp_serv.cb = *cb;
    if (rtsp_port)
        rtsp_serv.rtsp_port = rtsp_port;
    if (tunnel_port)
        rtsp_serv.tunnel_port = static_cast<uint16_t>(tunnel_port);
    rtsp_serv.listen_stop = 0;
    return rtsp_startRtspServ();
}

void rtsp_serv_stop()
{
    rtsp_serv.listen_stop = 1;
    rtsp_serv.reaper_stop = 1;
    reaper_wake();
    if (rtsp_serv.listen_running)
        pthread_join(rtsp_serv.listen_thread, nullptr), rtsp_serv.listen_running = false;
    if (rtsp_serv.reaper_running)
        pthread_join(rtsp_serv.reaper_thread, nullptr), rtsp_serv.reaper_running = false;
    while (rtsp_serv.handshakes.load() > 0)
        sleep_ms(10);
    if (rtsp_serv.rtsp_fd >= 0)
        close(rtsp_serv.rtsp_fd);
    if (rtsp_serv.tunnel_fd >= 0)
        close(rtsp_serv.tunnel_fd);
    rtsp_serv.rtsp_fd = rtsp_serv.tunnel_fd = -1;
    // Sessions still open are closed here: their threads would otherwise outlive the server.
    if (rtsp_serv.sessions) {
        for (;;) {
            pthread_mutex_lock(&rtsp_serv.list_lock);
            rtsp_node *n = rtsp_list_first(rtsp_serv.sessions);
            rtsp_session *s = n ? static_cast<rtsp_session *>(n->data) : nullptr;
            if (s)
                rtsp_list_unlink(rtsp_serv.sessions, s);
            pthread_mutex_unlock(&rtsp_serv.list_lock);
            if (!s)
                break;
            rtsp_closeRtspSession(s);
        }
    }
    rtsp_serv.listen_stop = 0;
    rtsp_serv.reaper_stop = 0;
}
