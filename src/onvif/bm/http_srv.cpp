// The HTTP server: one receive thread multiplexes the listen socket and every connection with
// select, frames one request per connection, routes it by content type and closes it.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "onvif/bm/http.h"
#include "onvif/onvif/soap.h"
#include "tool/m_clock.h"

namespace {

// Idle clients are timed on the monotonic clock: a step of the wall clock (a new date, or a
// clock that cannot be read) must not close every client at once.
uint32_t idle_clock_ms()
{
    return (uint32_t)m_clock_mono_ms();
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

void close_cln(http_cln *cln)
{
    if (cln->cfd > 0)
        close(cln->cfd);
    cln->cfd = 0;
}

void reset_rx(http_cln *cln)
{
    free(cln->dyn_recv_buf);
    cln->dyn_recv_buf = nullptr;
    cln->rcv_dlen = cln->hdr_len = cln->ctt_len = 0;
    cln->p_rbuf = cln->rcv_buf;
    cln->mlen = kStaticCap;
}

// Takes a message for the framed header and parses start line and headers; null on failure.
http_msg *parse_header(http_cln *cln, bool large)
{
    int total = cln->hdr_len + cln->ctt_len;
    http_msg *msg = (!large || total + 1 <= NET_BUF_SIZE) ? get_msg_buf() : get_msg_large_buf(total + 1);
    if (!msg) {
        log_print("http_tcp_rx::get_msg_buf ret null!!!\r\n");
        return nullptr;
    }
    memcpy(msg->msg_buf, cln->p_rbuf, (size_t)cln->hdr_len);
    msg->msg_buf[cln->hdr_len] = '\0';
    int r = http_msg_parse_part1(msg->msg_buf, cln->hdr_len, msg);
    if (r != cln->hdr_len) {
        log_print("http_tcp_rx::http_msg_parse_part1=%d, sip_pkt_len=%d!!!\r\n", r, cln->hdr_len);
        free_http_msg(msg);
        return nullptr;
    }
    return msg;
}

} // namespace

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
    srv->sfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    int cfd = accept4(srv->sfd, (struct sockaddr *)&addr, &alen, SOCK_CLOEXEC);
    if (cfd < 0) {
        perror("http_tcp_listen_rx::accept");
        return -1;
    }
    // select cannot watch a descriptor beyond its set.
    if (cfd >= FD_SETSIZE) {
        close(cfd);
        return -1;
    }
    http_cln *cln = (http_cln *)ppstack_fl_pop(srv->cln_fl);
    if (!cln) {
        printf("http_get_idle_cln::ret null!!!\r\n");
        close(cfd);
        return -1;
    }
    memset(cln, 0, sizeof(*cln));
    cln->guid = srv->guid++;
    cln->cfd = cfd;
    cln->rip = addr.sin_addr.s_addr;
    cln->rport = ntohs(addr.sin_port);
    cln->accept_ms = idle_clock_ms();
    pps_ctx_ul_add(srv->cln_ul, cln);
    printf("http user over tcp from[0x%08x,%u]\r\n", cln->rip, cln->rport);
    return 0;
}

int http_tcp_rx(http_cln *cln)
{
    if (!cln->p_rbuf)
        reset_rx(cln);
    int room = cln->mlen - cln->rcv_dlen;
    int rlen = room > 0 ? (int)recv(cln->cfd, cln->p_rbuf + cln->rcv_dlen, (size_t)room, 0) : 0;
    if (rlen < 1) {
        if (rlen < 0 && errno == EINTR)
            return 1;
        log_print("http_tcp_rx::recv return = %d, dlen[%d], mlen[%d]\r\n", rlen, cln->rcv_dlen, cln->mlen);
        close_cln(cln);
        return 0;
    }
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
    }

    int total = cln->hdr_len + cln->ctt_len; // both bounded: no overflow
    if (total > cln->mlen) {
        char *dyn = (char *)malloc((size_t)total + 1);
        if (!dyn) {
            free_http_msg(msg);
            return 0;
        }
        memcpy(dyn, cln->p_rbuf, (size_t)cln->rcv_dlen);
        dyn[cln->rcv_dlen] = '\0';
        if (cln->dyn_recv_buf) {
            log_print("http_tcp_rx::dyn_recv_buf=%p, mlen=%d!!!\r\n", (void *)cln->dyn_recv_buf, cln->mlen);
            free(cln->dyn_recv_buf);
        }
        cln->dyn_recv_buf = dyn;
        cln->p_rbuf = dyn;
        cln->mlen = total;
        free_http_msg(msg);
        return 1;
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
        memcpy(msg->msg_buf + cln->hdr_len, cln->p_rbuf + cln->hdr_len, (size_t)cln->ctt_len);
        msg->msg_buf[total] = '\0';
        int r = http_msg_parse_part2(msg->msg_buf + cln->hdr_len, cln->ctt_len, msg);
        if (r != cln->ctt_len)
            log_print("http_tcp_rx::http_msg_parse_part2=%d, sdp_pkt_len=%d!!!\r\n", r, cln->ctt_len);
        if (msg->ctt_type >= CTT_SDP && msg->ctt_type <= CTT_XML)
            log_print("%s\r\n\r\n", msg->msg_buf + cln->hdr_len);
    }
    http_dispatch_request(cln, msg);
    free_http_msg(msg);
    reset_rx(cln);
    return 1;
}

void http_dispatch_request(http_cln *cln, http_msg *msg)
{
    const char *url = msg->request_url ? msg->request_url : "";
    switch (msg->ctt_type) {
    case CTT_XML:
        soap_process_request(cln, msg);
        break;
    case CTT_BIN:
        if (strstr(url, "FirmwareUpgrade"))
            soap_firmware_upload_rly(cln, msg);
        break;
    case CTT_NULL:
        if (strstr(url, "snapshot"))
            soap_snapshot_rly(cln, msg);
        break;
    default:
        break;
    }
    close_cln(cln);
}

void *http_rx_thread(void *argv)
{
    http_srv *srv = (http_srv *)argv;
    while (flag_load(srv->r_flag) == 1) {
        fd_set rset;
        FD_ZERO(&rset);
        FD_SET(srv->sfd, &rset);
        int max_fd = srv->sfd;
        uint32_t now = idle_clock_ms();

        for (void *u = pps_lookup_start(srv->cln_ul); u;) {
            http_cln *cln = (http_cln *)u;
            if (cln->cfd > 0 && now - cln->accept_ms > HTTP_IDLE_MS)
                close_cln(cln);
            if (cln->cfd <= 0) {
                u = pps_ctx_ul_del_unlock(srv->cln_ul, u);
                http_cln_free(srv, cln);
                continue;
            }
            FD_SET(cln->cfd, &rset);
            if (cln->cfd > max_fd)
                max_fd = cln->cfd;
            u = pps_lookup_next(srv->cln_ul, u);
        }
        pps_lookup_end(srv->cln_ul);

        struct timeval tv = {0, 100 * 1000};
        int sret = select(max_fd + 1, &rset, nullptr, nullptr, &tv);
        if (sret == 0)
            continue;
        if (sret < 0) {
            if (errno == EINTR)
                continue;
            printf("http_rx_thread::select err[%s], max fd[%d], sret[%d]!!!\r\n", sys_os_get_socket_error(), max_fd,
                   sret);
            break;
        }
        if (FD_ISSET(srv->sfd, &rset))
            http_tcp_listen_rx(srv);

        for (void *u = pps_lookup_start(srv->cln_ul); u;) {
            http_cln *cln = (http_cln *)u;
            if (cln->cfd > 0 && FD_ISSET(cln->cfd, &rset)) {
                if (http_tcp_rx(cln) == 0) {
                    u = pps_ctx_ul_del_unlock(srv->cln_ul, u);
                    http_cln_free(srv, cln);
                    continue;
                }
            } else if (cln->cfd <= 0) {
                u = pps_ctx_ul_del_unlock(srv->cln_ul, u);
                http_cln_free(srv, cln);
                continue;
            }
            u = pps_lookup_next(srv->cln_ul, u);
        }
        pps_lookup_end(srv->cln_ul);
    }
    printf("http_rx_thread exit.\r\n");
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
