// HTTP messages, their pools and the HTTP server of the ONVIF stack.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "onvif/bm/ppstack.h"

enum { HTTP_MT_NULL = 0, HTTP_MT_GET, HTTP_MT_HEAD, HTTP_MT_MPOST, HTTP_MT_MSEARCH, HTTP_MT_NOTIFY, HTTP_MT_POST,
       HTTP_MT_SUBSCRIBE, HTTP_MT_UNSUBSCRIBE };

enum { CTT_NULL = 0, CTT_SDP, CTT_TXT, CTT_HTM, CTT_XML, CTT_BIN };

constexpr int NET_BUF_SIZE = 2048;
constexpr int NET_BUF_NUM = 32;
constexpr int HDRV_BUF_NUM = 128;
// What one request may cost. A body longer than its bound is refused with 413 before any of it
// is read: a firmware image may have up to HTTP_MAX_UPLOAD bytes, any other body HTTP_MAX_BODY
// (many times the largest request a real client sends, a few KiB).
constexpr int HTTP_MAX_BODY = 128 * 1024;
constexpr int HTTP_MAX_UPLOAD = 32 * 1024 * 1024;
// Larger announced lengths are read as this one: refused all the same, and no sum overflows.
constexpr long HTTP_LENGTH_CEILING = 1L << 30;

struct hdrv_buf {
    char header[32];
    char *value_string;
};

struct http_msg {
    int msg_type; // -1 not parsed, 0 request, 1 response
    uint32_t msg_sub_type; // method code or status code
    char first_line[32];
    char *request_url;
    pps_ctx hdr_ctx;
    pps_ctx ctt_ctx;
    int hdr_len;
    int ctt_len;
    int ctt_type;
    char *msg_buf;
};

struct http_digest_auth {
    char auth_name[64];
    char auth_realm[128];
    char auth_nonce[64];
    char auth_uri[256];
    char auth_response[36];
    char auth_qop[32];
    char auth_cnonce[128];
    char auth_ncstr[12];
    uint32_t auth_nc;
};

int sys_buf_init();
void sys_buf_deinit();
char *net_buf_get();
void net_buf_free(char *buf);
hdrv_buf *hdrv_buf_get();
void hdrv_buf_free(hdrv_buf *buf);
int http_msg_buf_init(int num);
void http_msg_buf_deinit();
http_msg *get_msg_buf();
http_msg *get_msg_large_buf(int size);
void free_http_msg(http_msg *msg);
// Free units in the header-line pool, for checks that nothing leaks.
uint32_t hdrv_buf_free_count();

int http_msg_parse_part1(char *p_buf, int buf_len, http_msg *msg);
int http_msg_parse_part2(char *p_buf, int buf_len, http_msg *msg);
int sip_msg_parse(char *buf, int len, http_msg *msg);
hdrv_buf *http_find_header(http_msg *msg, const char *name);
const char *http_get_header_value(http_msg *msg, const char *name);
hdrv_buf *http_find_body_line(http_msg *msg, const char *name);
char *get_http_ctt(http_msg *msg);
int add_tx_msg_line(http_msg *msg, const char *name, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int http_parse_digest_auth(http_msg *msg, http_digest_auth *auth);
int http_get_auth_param(const char *text, int len, const char *name, char *dst, int cap);
// Splits one CR LF line in place; its length with the CR LF, or -1.
int http_get_line(char *buf, int len, int *more);

struct http_cln {
    int cfd;
    uint32_t rip;
    uint32_t rport;
    uint32_t guid;
    char rcv_buf[NET_BUF_SIZE];
    char *dyn_recv_buf;
    int rcv_dlen;
    int hdr_len;
    int ctt_len;
    char *p_rbuf;
    int mlen;
    // The reply the peer has not taken yet (sent without blocking, the rest as the peer reads).
    char *tx_buf;
    int tx_len;
    int tx_off;
    int replying; // 1 once the request is answered: the connection only sends, then closes
    int discard; // 1 after a refused body: once the reply is out, what still comes is read and dropped
    int waiting; // 1 while a large body waits for its turn (HTTP_LARGE_BODIES)
    uint32_t due_ms; // monotonic time by which the request, or the reply, must be through
    // Start of the present phase (the accept, or the reply) and the bytes moved in it since: how
    // far along the connection is (see give_way).
    uint32_t since_ms;
    uint32_t moved;
    struct http_srv *srv;
};

struct http_srv {
    // Both through std::atomic_ref: r_flag keeps the receive thread running; rx_alive is raised
    // before the thread starts and lowered by it as its last step, and the stop waits on it.
    int r_flag;
    int rx_alive;
    int sfd;
    uint16_t sport;
    uint32_t saddr;
    uint32_t guid;
    pps_ctx *cln_fl;
    pps_ctx *cln_ul;
    pthread_t rx_tid;
    http_cln *large_owner; // the connection holding the one large body, or null
};

// Time limits of one connection, each independent of every other connection. A request (header
// and body) must be through within HTTP_REQUEST_MS of the accept; a body above HTTP_MAX_BODY
// gets one second more per HTTP_MIN_BODY_RATE bytes. The reply must be taken within
// HTTP_REPLY_MS. A connection past its time is closed. HTTP_MIN_BODY_RATE also ranks connections
// when all units are taken: a connection counts as busy only while it moves that much a second.
constexpr uint32_t HTTP_REQUEST_MS = 5000;
constexpr uint32_t HTTP_REPLY_MS = 5000;
constexpr int HTTP_MIN_BODY_RATE = 512 * 1024;
// Bodies above HTTP_MAX_BODY held in memory at a time; the next waits, unread, for its turn. The
// credentials of a firmware upload are checked from its header, before any of its body is read.
// While another waits, a body that has come slower than HTTP_MIN_BODY_RATE since it took its
// place (with HTTP_BODY_RATE_GRACE_MS of slack) gives the place up and its connection is closed.
constexpr int HTTP_LARGE_BODIES = 1;
constexpr uint32_t HTTP_BODY_RATE_GRACE_MS = 2000;
// The system's send buffer of a connection: what a reader that does not read can hold of the
// system's memory, and the part of a reply that leaves the server before the peer takes it.
constexpr int HTTP_SEND_BUFFER = 32 * 1024;
// Connections accepted in one pass of the receive thread; more wait in the listen queue.
constexpr int HTTP_ACCEPTS_PER_PASS = 32;

int http_srv_init(http_srv *srv, uint32_t saddr, uint16_t sport, int cln_num);
void http_srv_deinit(http_srv *srv);
int http_srv_net_init(http_srv *srv);
void *http_rx_thread(void *argv);
int http_tcp_listen_rx(http_srv *srv);
int http_tcp_rx(http_cln *cln);
void http_cln_free(http_srv *srv, http_cln *cln);
http_cln *http_cln_find(http_srv *srv, uint32_t rip, uint16_t rport);
int http_cln_index(http_srv *srv, http_cln *cln);
http_cln *http_cln_by_index(http_srv *srv, unsigned long index);
// Sends a reply on the connection without blocking; what the peer does not take at once is kept
// and sent as it reads, within HTTP_REPLY_MS. The length queued, or -1.
int http_cln_send(http_cln *cln, const char *buf, int len);
int is_http_msg(const char *msg_buf);
int http_find_header_end(const char *buf);
