// The HTTP server: one receive thread multiplexes the listen socket and every connection with
// poll, frames one request per connection, routes it by content type, sends the reply without
// blocking and closes the connection. Every connection has its own time limits, and when all
// units are taken a connection of the peer holding most, the one idle longest, gives way to a
// newcomer.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "onvif/bm/http.h"
#include "onvif/onvif/soap.h"
#include "tool/m_clock.h"
#include "tool/m_log.h"

namespace {

// Time limits run on the monotonic clock: a step of the wall clock (a new date, or a clock that
// cannot be read) must not close every client at once.
uint32_t now_ms()
{
    return (uint32_t)m_clock_mono_ms();
}

bool passed(uint32_t now, uint32_t due)
{
    return (int32_t)(now - due) > 0;
}

bool older(uint32_t a, uint32_t b)
{
    return (int32_t)(a - b) < 0;
}

int flag_load(int &flag)
{
    return std::atomic_ref<int>(flag).load();
}

void flag_store(int &flag, int value)
{
    std::atomic_ref<int>(flag).store(value);
}

constexpr int kStaticCap = NET_BUF_SIZE - 1;
constexpr int kMinFrame = 15; // fewer bytes cannot tell a method from anything else
constexpr const char *kStartWords[] = {"GET", "HEAD", "M-POST", "M-SEARCH", "NOTIFY", "POST", "SUBSCRIBE",
                                       "UNSUBSCRIBE", "HTTP/1.1", "HTTP/1.0"};
// Poll wait: bounds how late a stop, a closed client or a passed time limit is noticed.
constexpr int kPollMs = 100;
// Reads of a refused body dropped in one pass, so others get their turn.
constexpr int kDiscardReads = 32;
// After accept fails for want of descriptors, the listen socket rests this long.
constexpr uint32_t kAcceptRestMs = 100;

void release_large(http_cln *cln)
{
    if (cln->srv && cln->srv->large_owner == cln)
        cln->srv->large_owner = nullptr;
    cln->waiting = 0;
}

void close_cln(http_cln *cln)
{
    if (cln->cfd > 0)
        close(cln->cfd);
    cln->cfd = 0;
    free(cln->tx_buf);
    cln->tx_buf = nullptr;
    cln->tx_len = cln->tx_off = 0;
    release_large(cln);
}

void reset_rx(http_cln *cln)
{
    free(cln->dyn_recv_buf);
    cln->dyn_recv_buf = nullptr;
    cln->rcv_dlen = cln->hdr_len = cln->ctt_len = 0;
    cln->p_rbuf = cln->rcv_buf;
    cln->mlen = kStaticCap;
    release_large(cln);
}

// A firmware image posted to the upload address: the one request with a large body.
bool is_firmware_upload(const http_msg *msg)
{
    return msg->ctt_type == CTT_BIN && msg->request_url && strstr(msg->request_url, "FirmwareUpgrade");
}

// The largest body the request's route takes.
int body_bound(const http_msg *msg)
{
    return is_firmware_upload(msg) ? HTTP_MAX_UPLOAD : HTTP_MAX_BODY;
}

// Takes a message for the framed header and parses start line and headers; null on failure. A
// complete request held in a dynamic buffer hands that buffer over to the message.
http_msg *parse_header(http_cln *cln, bool complete)
{
    int total = cln->hdr_len + cln->ctt_len;
    http_msg *msg;
    if (!complete || total + 1 <= NET_BUF_SIZE) {
        msg = get_msg_buf();
    } else if (cln->dyn_recv_buf && (msg = get_msg_large_buf(1)) != nullptr) {
        free(msg->msg_buf);
        msg->msg_buf = cln->dyn_recv_buf;
        cln->dyn_recv_buf = nullptr;
    } else {
        msg = get_msg_large_buf(total + 1);
    }
    if (!msg) {
        log_print("http_tcp_rx::get_msg_buf ret null!!!\r\n");
        return nullptr;
    }
    // In a handed-over buffer the body follows the header: its first byte is put back after.
    bool shared = msg->msg_buf == cln->p_rbuf;
    if (!shared)
        memcpy(msg->msg_buf, cln->p_rbuf, (size_t)cln->hdr_len);
    char after = msg->msg_buf[cln->hdr_len];
    msg->msg_buf[cln->hdr_len] = '\0';
    int r = http_msg_parse_part1(msg->msg_buf, cln->hdr_len, msg);
    if (shared)
        msg->msg_buf[cln->hdr_len] = after;
    if (r != cln->hdr_len) {
        log_print("http_tcp_rx::http_msg_parse_part1=%d, sip_pkt_len=%d!!!\r\n", r, cln->hdr_len);
        if (msg->msg_buf == cln->p_rbuf)
            cln->p_rbuf = nullptr; // goes with the message
        free_http_msg(msg);
        return nullptr;
    }
    return msg;
}

// Gives the request a buffer for its whole length. 1 when it has one, 0 while a large body
// waits for its turn, -1 when there is no memory.
int grow_rx(http_cln *cln)
{
    if (cln->ctt_len > HTTP_MAX_BODY && cln->srv) {
        if (cln->srv->large_owner && cln->srv->large_owner != cln) {
            cln->waiting = 1;
            return 0;
        }
        if (cln->srv->large_owner != cln) {
            // Its pace counts from here: the wait was not its own doing.
            cln->since_ms = now_ms();
            cln->moved = 0;
        }
        cln->srv->large_owner = cln;
    }
    cln->waiting = 0;
    int total = cln->hdr_len + cln->ctt_len;
    char *dyn = (char *)malloc((size_t)total + 1);
    if (!dyn)
        return -1;
    memcpy(dyn, cln->p_rbuf, (size_t)cln->rcv_dlen);
    dyn[cln->rcv_dlen] = '\0';
    if (cln->dyn_recv_buf) {
        log_print("http_tcp_rx::dyn_recv_buf=%p, mlen=%d!!!\r\n", (void *)cln->dyn_recv_buf, cln->mlen);
        free(cln->dyn_recv_buf);
    }
    cln->dyn_recv_buf = dyn;
    cln->p_rbuf = dyn;
    cln->mlen = total;
    return 1;
}

bool tx_pending(const http_cln *cln)
{
    return cln->tx_off < cln->tx_len;
}

// After the handler: a reply not yet taken keeps the connection open for sending alone; after a
// refused body, also for reading and dropping the rest of it (see serve_reply).
void finish_request(http_cln *cln)
{
    if (cln->cfd > 0 && (tx_pending(cln) || cln->discard)) {
        cln->replying = 1;
        cln->since_ms = now_ms();
        cln->moved = 0;
        cln->due_ms = cln->since_ms + HTTP_REPLY_MS;
        if (!tx_pending(cln))
            shutdown(cln->cfd, SHUT_WR);
        return;
    }
    close_cln(cln);
}

// Sends what the peer can take now. 1 while more is to go; 0 when done or the peer is gone.
int flush_tx(http_cln *cln)
{
    while (cln->tx_off < cln->tx_len) {
        ssize_t n = send(cln->cfd, cln->tx_buf + cln->tx_off, (size_t)(cln->tx_len - cln->tx_off),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            cln->tx_off += (int)n;
            cln->moved += (uint32_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : 0;
    }
    return 0;
}

// A connection that is answered: sends the rest of the reply; then, after a refused body, reads
// and drops what the peer still sends until it closes, so that the refusal reaches it instead of
// a reset. 1 while there is more to do; 0 when done or the peer is gone.
int serve_reply(http_cln *cln)
{
    if (tx_pending(cln)) {
        if (flush_tx(cln) == 1)
            return 1;
        if (tx_pending(cln) || !cln->discard)
            return 0;
        shutdown(cln->cfd, SHUT_WR);
        return 1;
    }
    char scrap[NET_BUF_SIZE];
    for (int i = 0; i < kDiscardReads; i++) {
        ssize_t n = recv(cln->cfd, scrap, sizeof(scrap), MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : 0;
    }
    return 1;
}

// How far a connection has come, as a time: the start of its phase plus one second for every
// HTTP_MIN_BODY_RATE bytes it has sent or taken since. A peer that trickles bytes counts as idle
// as one that sends none.
uint32_t progress_ms(const http_cln *c)
{
    return c->since_ms + (uint32_t)((uint64_t)c->moved * 1000 / HTTP_MIN_BODY_RATE);
}

// Frees a unit for a newcomer from newcomer_rip: one already closed, else, of the peer address
// holding most units (the newcomer counted with its own), the connection idle longest, the one
// least far along. So a peer that opens many connections gives way before a client of another.
void give_way(http_srv *srv, uint32_t newcomer_rip)
{
    std::vector<http_cln *> held;
    http_cln *victim = nullptr;
    for (void *u = pps_lookup_start(srv->cln_ul); u; u = pps_lookup_next(srv->cln_ul, u)) {
        http_cln *c = (http_cln *)u;
        if (c->cfd <= 0) {
            victim = c;
            break;
        }
        held.push_back(c);
    }
    if (!victim) {
        auto units = [&](uint32_t rip) {
            return (int)std::count_if(held.begin(), held.end(), [&](const http_cln *c) { return c->rip == rip; }) +
                   (rip == newcomer_rip ? 1 : 0);
        };
        int most = units(newcomer_rip);
        for (const http_cln *c : held)
            most = std::max(most, units(c->rip));
        for (http_cln *c : held)
            if (units(c->rip) == most && (!victim || older(progress_ms(c), progress_ms(victim))))
                victim = c;
    }
    if (victim) {
        if (victim->cfd > 0)
            log_print("http_srv::all units taken, connection from[0x%08x,%u] idle longest gives way\r\n",
                      victim->rip, victim->rport);
        pps_ctx_ul_del_unlock(srv->cln_ul, victim);
        http_cln_free(srv, victim);
    }
    pps_lookup_end(srv->cln_ul);
}

// While another large body waits for the place, the one holding it must come at least at
// HTTP_MIN_BODY_RATE: a slower one is closed and the place goes to the next.
void slow_body_gives_way(http_srv *srv, uint32_t now)
{
    http_cln *owner = srv->large_owner;
    if (!owner || owner->replying || owner->cfd <= 0 || !passed(now, progress_ms(owner) + HTTP_BODY_RATE_GRACE_MS))
        return;
    bool waits = false;
    for (void *u = pps_lookup_start(srv->cln_ul); u && !waits; u = pps_lookup_next(srv->cln_ul, u))
        waits = ((http_cln *)u)->waiting && ((http_cln *)u)->cfd > 0;
    pps_lookup_end(srv->cln_ul);
    if (!waits)
        return;
    log_print("http_srv::large body from[0x%08x,%u] slower than %d bytes/s gives way\r\n", owner->rip, owner->rport,
              HTTP_MIN_BODY_RATE);
    close_cln(owner);
}

} // namespace

int http_cln_send(http_cln *cln, const char *buf, int len)
{
    if (!cln || cln->cfd <= 0 || len < 0 || (len > 0 && !buf))
        return -1;
    int off = 0;
    if (cln->tx_off >= cln->tx_len) {
        while (off < len) {
            ssize_t n = send(cln->cfd, buf + off, (size_t)(len - off), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                off += (int)n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            return -1;
        }
        if (off == len)
            return len;
    }
    int pending = cln->tx_len - cln->tx_off;
    char *keep = (char *)malloc((size_t)pending + (size_t)(len - off));
    if (!keep)
        return -1;
    if (pending > 0)
        memcpy(keep, cln->tx_buf + cln->tx_off, (size_t)pending);
    memcpy(keep + pending, buf + off, (size_t)(len - off));
    free(cln->tx_buf);
    cln->tx_buf = keep;
    cln->tx_len = pending + len - off;
    cln->tx_off = 0;
    return len;
}

int is_http_msg(const char *msg_buf)
{
    if (!msg_buf)
        return 0;
    for (const char *w : kStartWords)
        if (strncmp(msg_buf, w, strlen(w)) == 0)
            return 1;
    return 0;
}

int http_find_header_end(const char *buf)
{
    const char *p = buf ? strstr(buf, "\r\n\r\n") : nullptr;
    return p ? (int)(p - buf) + 4 : 0;
}

int http_srv_net_init(http_srv *srv)
{
    srv->sfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (srv->sfd < 0) {
        log_print("http_srv_net_init::socket err[%s]!!!\r\n", sys_os_get_socket_error());
        srv->sfd = -1;
        return -1;
    }
    int on = 1;
    setsockopt(srv->sfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = srv->saddr;
    addr.sin_port = htons(srv->sport);
    if (bind(srv->sfd, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        log_print("http_srv_net_init::bind tcp socket fail,err[%s]!!!\n", sys_os_get_socket_error());
        close(srv->sfd);
        srv->sfd = -1;
        return -1;
    }
    if (listen(srv->sfd, 10) != 0) {
        log_print("rpc_srv_net_init::listen tcp socket fail,err[%s]!!!\r\n", sys_os_get_socket_error());
        close(srv->sfd);
        srv->sfd = -1;
        return -1;
    }
    return 0;
}

int http_srv_init(http_srv *srv, uint32_t saddr, uint16_t sport, int cln_num)
{
    memset(srv, 0, sizeof(*srv));
    srv->sfd = -1;
    srv->saddr = saddr;
    srv->sport = sport;
    srv->cln_fl = pps_ctx_fl_init((unsigned long)cln_num, sizeof(http_cln), true);
    if (!srv->cln_fl)
        return -1;
    srv->cln_ul = pps_ctx_ul_init(srv->cln_fl, true);
    if (!srv->cln_ul)
        return -1;
    if (http_srv_net_init(srv) < 0)
        return -1;
    flag_store(srv->r_flag, 1);
    flag_store(srv->rx_alive, 1);
    srv->rx_tid = sys_os_create_thread(http_rx_thread, srv);
    if (!srv->rx_tid) {
        flag_store(srv->r_flag, 0);
        flag_store(srv->rx_alive, 0);
        log_print("http_srv_init::receive thread not started, http service off\r\n");
        return -1;
    }
    return 0;
}

void http_srv_deinit(http_srv *srv)
{
    flag_store(srv->r_flag, 0);
    while (flag_load(srv->rx_alive))
        usleep(1000);
    srv->rx_tid = 0;
    // Connections still open would otherwise keep their sockets and buffers past the stop.
    if (srv->cln_ul) {
        for (void *u = pps_lookup_start(srv->cln_ul); u;) {
            http_cln *cln = (http_cln *)u;
            u = pps_ctx_ul_del_unlock(srv->cln_ul, u);
            http_cln_free(srv, cln);
        }
        pps_lookup_end(srv->cln_ul);
    }
    pps_ul_free(srv->cln_ul);
    pps_fl_free(srv->cln_fl);
    srv->cln_ul = srv->cln_fl = nullptr;
    if (srv->sfd >= 0)
        close(srv->sfd);
    srv->sfd = -1;
}

void http_cln_free(http_srv *srv, http_cln *cln)
{
    if (!cln)
        return;
    free(cln->dyn_recv_buf);
    cln->dyn_recv_buf = nullptr;
    close_cln(cln);
    ppstack_fl_push_tail(srv->cln_fl, cln);
}

int http_tcp_listen_rx(http_srv *srv)
{
    struct sockaddr_in addr{};
    socklen_t alen = sizeof(addr);
    int cfd = accept4(srv->sfd, (struct sockaddr *)&addr, &alen, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (cfd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            perror("http_tcp_listen_rx::accept");
        return -1;
    }
    http_cln *cln = (http_cln *)ppstack_fl_pop(srv->cln_fl);
    if (!cln) {
        give_way(srv, addr.sin_addr.s_addr);
        cln = (http_cln *)ppstack_fl_pop(srv->cln_fl);
    }
    if (!cln) {
        printf("http_get_idle_cln::ret null!!!\r\n");
        close(cfd);
        return -1;
    }
    int sndbuf = HTTP_SEND_BUFFER;
    setsockopt(cfd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
    memset(cln, 0, sizeof(*cln));
    cln->guid = srv->guid++;
    cln->cfd = cfd;
    cln->rip = addr.sin_addr.s_addr;
    cln->rport = ntohs(addr.sin_port);
    cln->srv = srv;
    cln->since_ms = now_ms();
    cln->due_ms = cln->since_ms + HTTP_REQUEST_MS;
    pps_ctx_ul_add(srv->cln_ul, cln);
    M_LOGD("http user over tcp from[0x%08x,%u]\n", cln->rip, cln->rport);
    return 0;
}

// Reached only from http_tcp_rx, with a request whose header passed the checks there.
static void http_dispatch_request(http_cln *cln, http_msg *msg);

int http_tcp_rx(http_cln *cln)
{
    if (!cln->p_rbuf)
        reset_rx(cln);
    // A framed request whose body waited for its turn gets its buffer first.
    if (cln->hdr_len > 0 && cln->hdr_len + cln->ctt_len > cln->mlen) {
        int g = grow_rx(cln);
        if (g <= 0)
            return g == 0 ? 1 : 0;
    }
    int room = cln->mlen - cln->rcv_dlen;
    int rlen = room > 0 ? (int)recv(cln->cfd, cln->p_rbuf + cln->rcv_dlen, (size_t)room, 0) : 0;
    if (rlen < 1) {
        if (rlen < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            return 1;
        log_print("http_tcp_rx::recv return = %d, dlen[%d], mlen[%d]\r\n", rlen, cln->rcv_dlen, cln->mlen);
        close_cln(cln);
        return 0;
    }
    cln->moved += (uint32_t)rlen;
    cln->rcv_dlen += rlen;
    cln->p_rbuf[cln->rcv_dlen] = '\0';
    if (cln->rcv_dlen <= kMinFrame)
        return 1;
    if (!is_http_msg(cln->p_rbuf))
        return 0;

    http_msg *msg = nullptr;
    if (cln->hdr_len == 0) {
        int hl = http_find_header_end(cln->p_rbuf);
        if (hl == 0)
            return 1;
        cln->hdr_len = hl;
        msg = parse_header(cln, false);
        if (!msg)
            return 0;
        cln->ctt_len = msg->ctt_len;
        // Refused before any of it is read, so an oversized body never costs memory.
        if (cln->ctt_len > body_bound(msg)) {
            log_print("http_tcp_rx::content length %d over %d, refused\r\n", cln->ctt_len, body_bound(msg));
            soap_http_err_rly(cln, msg, 413, "Request Entity Too Large", nullptr, 0);
            cln->discard = 1;
            free_http_msg(msg);
            finish_request(cln);
            return 1;
        }
        // An upload shows its rights before its body is taken: an anonymous one never holds the
        // place of large bodies.
        if (is_firmware_upload(msg) && !soap_firmware_upload_access(cln, msg)) {
            cln->discard = 1;
            free_http_msg(msg);
            finish_request(cln);
            return 1;
        }
        if (cln->ctt_len > HTTP_MAX_BODY)
            cln->due_ms += (uint32_t)((int64_t)cln->ctt_len * 1000 / HTTP_MIN_BODY_RATE);
    }

    int total = cln->hdr_len + cln->ctt_len; // both bounded: no overflow
    if (total > cln->mlen) {
        free_http_msg(msg);
        return grow_rx(cln) < 0 ? 0 : 1;
    }
    if (cln->rcv_dlen < total) {
        free_http_msg(msg);
        return 1;
    }
    if (!msg) {
        msg = parse_header(cln, true);
        if (!msg)
            return 0;
    }
    if (cln->ctt_len > 0) {
        if (msg->msg_buf != cln->p_rbuf)
            memcpy(msg->msg_buf + cln->hdr_len, cln->p_rbuf + cln->hdr_len, (size_t)cln->ctt_len);
        msg->msg_buf[total] = '\0';
        int r = http_msg_parse_part2(msg->msg_buf + cln->hdr_len, cln->ctt_len, msg);
        if (r != cln->ctt_len)
            log_print("http_tcp_rx::http_msg_parse_part2=%d, sdp_pkt_len=%d!!!\r\n", r, cln->ctt_len);
        // A body may carry passwords: its length is all the log gets.
        if (msg->ctt_type >= CTT_SDP && msg->ctt_type <= CTT_XML)
            log_print("http_tcp_rx::body of %d bytes\r\n", cln->ctt_len);
    }
    http_dispatch_request(cln, msg);
    free_http_msg(msg);
    reset_rx(cln);
    return 1;
}

static void http_dispatch_request(http_cln *cln, http_msg *msg)
{
    const char *url = msg->request_url ? msg->request_url : "";
    switch (msg->ctt_type) {
    case CTT_XML:
        soap_process_request(cln, msg);
        break;
    case CTT_BIN:
        if (is_firmware_upload(msg))
            soap_firmware_upload_rly(cln, msg);
        break;
    case CTT_NULL:
        if (strstr(url, "snapshot"))
            soap_snapshot_rly(cln, msg);
        break;
    default:
        break;
    }
    finish_request(cln);
}

void *http_rx_thread(void *argv)
{
    http_srv *srv = (http_srv *)argv;
    std::vector<struct pollfd> fds;
    std::vector<http_cln *> cls;
    uint32_t accept_rest_until = now_ms();
    bool resting = false;
    while (flag_load(srv->r_flag) == 1) {
        uint32_t now = now_ms();
        if (resting && passed(now, accept_rest_until))
            resting = false;
        fds.clear();
        cls.clear();
        fds.push_back({srv->sfd, (short)(resting ? 0 : POLLIN), 0});

        slow_body_gives_way(srv, now);
        for (void *u = pps_lookup_start(srv->cln_ul); u;) {
            http_cln *cln = (http_cln *)u;
            if (cln->cfd > 0 && passed(now, cln->due_ms)) {
                log_print("http_rx_thread::connection from[0x%08x,%u] out of time while %s, closed\r\n", cln->rip,
                          cln->rport, cln->replying ? "replying" : "receiving");
                // A reply not taken in time is dropped, not left to the system to deliver.
                if (cln->replying) {
                    struct linger drop = {1, 0};
                    setsockopt(cln->cfd, SOL_SOCKET, SO_LINGER, &drop, sizeof(drop));
                }
                close_cln(cln);
            }
            if (cln->cfd <= 0) {
                u = pps_ctx_ul_del_unlock(srv->cln_ul, u);
                http_cln_free(srv, cln);
                continue;
            }
            // A large body waiting for its turn is not read until the turn is free.
            if (!(cln->waiting && srv->large_owner)) {
                fds.push_back({cln->cfd, (short)(cln->replying && tx_pending(cln) ? POLLOUT : POLLIN), 0});
                cls.push_back(cln);
            }
            u = pps_lookup_next(srv->cln_ul, u);
        }
        pps_lookup_end(srv->cln_ul);

        int sret = poll(fds.data(), (nfds_t)fds.size(), kPollMs);
        if (sret == 0)
            continue;
        if (sret < 0) {
            if (errno == EINTR)
                continue;
            printf("http_rx_thread::poll err[%s], fds[%zu], sret[%d]!!!\r\n", sys_os_get_socket_error(), fds.size(),
                   sret);
            break;
        }
        // Clients first: a request already here is served before newcomers may take its unit.
        for (size_t i = 0; i < cls.size(); i++) {
            http_cln *cln = cls[i];
            short rev = fds[i + 1].revents;
            if (!rev || cln->cfd <= 0)
                continue;
            int keep = cln->replying ? serve_reply(cln) : http_tcp_rx(cln);
            if (keep == 0)
                close_cln(cln); // freed on the next pass
        }
        if (fds[0].revents & POLLIN) {
            for (int i = 0; i < HTTP_ACCEPTS_PER_PASS; i++) {
                if (http_tcp_listen_rx(srv) == 0)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    resting = true;
                    accept_rest_until = now_ms() + kAcceptRestMs;
                }
                break;
            }
        }
    }
    M_LOGD("http_rx_thread exit.");
    flag_store(srv->rx_alive, 0);
    return nullptr;
}

http_cln *http_cln_find(http_srv *srv, uint32_t rip, uint16_t rport)
{
    http_cln *found = nullptr;
    for (void *u = pps_lookup_start(srv->cln_ul); u; u = pps_lookup_next(srv->cln_ul, u)) {
        http_cln *c = (http_cln *)u;
        if (c->rip == rip && c->rport == rport) {
            found = c;
            break;
        }
    }
    pps_lookup_end(srv->cln_ul);
    return found;
}

int http_cln_index(http_srv *srv, http_cln *cln) { return pps_get_index(srv->cln_fl, cln); }

http_cln *http_cln_by_index(http_srv *srv, unsigned long index)
{
    return (http_cln *)pps_get_node_by_index(srv->cln_fl, index);
}
