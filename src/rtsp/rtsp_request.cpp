/*
 * Parses one RTSP request from the session's receive buffer, runs it against the session's state
 * and writes the reply. rtsp_parse_request is the way in: it fixes the CSeq, reads the request
 * line, stores each header's value in the session, and then calls rtsp_handle_method, which picks
 * an rtsp_cmd_ handler. Headers have to be read before the handler runs, because SETUP works from
 * the transport that the Transport header left in the track. Handlers see the state from before
 * the request; the new one is written after they succeed. The random seeds and the main stream
 * pattern are shared by all sessions, each behind a mutex.
 */
#include "rtsp/rtsp_request.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include "rtsp/rtsp_log.h"
#include "rtsp/rtsp_media.h"
#include "rtsp/rtsp_rtp.h"
#include "rtsp/rtsp_sdp.h"
#include "tool/m_clock.h"
#include "tool/m_number.h"

namespace {
struct reason_row {
    int code;
    const char *text;
};
// Searched from the top by rtsp_reason. A code that is not listed gives a null text, and
// rtsp_reply_error then sends the bare code with an empty reason.
constexpr reason_row reasons[] = {
    {100, "Continue"}, {200, "OK"}, {201, "Created"}, {250, "Low on Storage Space"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Moved Temporarily"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {400, "Bad Request"}, {401, "Unauthorized"},
    {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
    {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Time-out"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"}, {415, "Unsupported Media Type"}, {451, "Parameter Not Understood"},
    {452, "Conference Not Found"}, {453, "Not Enough Bandwidth"}, {454, "Session Not Found"},
    {455, "Method Not Valid in This State"}, {456, "Header Field Not Valid for Resource"}, {457, "Invalid Range"},
    {458, "Parameter Is Read-Only"}, {459, "Aggregate operation not allowed"},
    {460, "Only aggregate operation allowed"}, {461, "Unsupported transport"}, {462, "Destination unreachable"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Time-out"}, {505, "RTSP Version not supported"}, {551, "Option not supported"},
};

// The index of a name is stored as s->method and compared with the RTSP_METHOD_ constants, so the
// order here must follow their values. The search in parse_request_line runs to a fixed 8 and has
// to change together with this list.
constexpr const char *method_names[] = {"OPTIONS", "DESCRIBE", "SETUP", "TEARDOWN",
                                        "PLAY", "PAUSE", "GET_PARAMETER", "SET_PARAMETER"};
// The text of the Public header in the OPTIONS reply. It names the same methods as method_names
// and must be kept in step with it.
constexpr const char public_methods[] = "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER, SET_PARAMETER";

// A handler that answered with an error reply and keeps the connection and the state.
constexpr int answered_error = 1;

// Guards both session_seed and port_seed, which sessions on different threads read and advance.
std::mutex seed_lock;
unsigned long long session_seed = 0;
unsigned port_seed = 0;
// Guarded by pattern_lock. An empty pattern turns the main stream match off in parse_url_channel.
std::string main_stream_pattern = "/stream/av1_0";
std::mutex pattern_lock;

// The wall clock in microseconds; INT64_MIN (the no-value mark) when it cannot be read.
long long now_us()
{
    int64_t us;
    return m_clock_wall_us(&us) ? us : INT64_MIN;
}

// Copies the bytes from b up to but not including e into a new zero-terminated string. The caller
// owns it and releases it with free; null means that memory ran out. An empty range gives an empty
// string, not null.
char *dup_range(const char *b, const char *e)
{
    size_t n = static_cast<size_t>(e - b);
    char *p = static_cast<char *>(malloc(n + 1));
    if (p) {
        memcpy(p, b, n);
        p[n] = 0;
    }
    return p;
}

const char *skip_ws(const char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

// Builds the 200 reply for a method. The extra text is the SDP body for DESCRIBE and the Transport
// value for SETUP, and must not be null for these two; the other methods do not read it. PAUSE,
// GET_PARAMETER and SET_PARAMETER share the default form, which carries the session number.
int send_ok(rtsp_session *s, int kind, const char *extra)
{
    char date[64], buf[2048];
    rtsp_date(date, sizeof(date));
    int n = 0;
    switch (kind) {
    case RTSP_METHOD_OPTIONS:
        n = snprintf(buf, sizeof(buf), "RTSP/1.0 200 %s\r\nCSeq: %d\r\nDate: %s GMT\r\nPublic: %s\r\n\r\n", "OK",
                     s->cseq, date, public_methods);
        break;
    case RTSP_METHOD_DESCRIBE:
        n = snprintf(buf, sizeof(buf),
                     "RTSP/1.0 200 %s\r\nCSeq: %d\r\nDate: %s GMT\r\nContent-Type: application/sdp\r\n"
                     "Content-Length: %d\r\n\r\n%s",
                     "OK", s->cseq, date, static_cast<int>(strlen(extra)), extra);
        break;
    case RTSP_METHOD_SETUP:
        n = snprintf(buf, sizeof(buf), "RTSP/1.0 200 %s\r\nCSeq: %d\r\nDate: %s GMT\r\nSession: %lld\r\nTransport: %s\r\n\r\n",
                     "OK", s->cseq, date, static_cast<long long>(s->session_id), extra);
        break;
    case RTSP_METHOD_PLAY:
        n = snprintf(buf, sizeof(buf),
                     "RTSP/1.0 200 %s\r\nCSeq: %d\r\nDate: %s GMT\r\nRange: npt=0.000-\r\nSession: %lld\r\n\r\n", "OK",
                     s->cseq, date, static_cast<long long>(s->session_id));
        break;
    case RTSP_METHOD_TEARDOWN:
        n = snprintf(buf, sizeof(buf), "RTSP/1.0 200 %s\r\nCSeq: %d\r\nDate: %s GMT\r\n\r\n", "OK", s->cseq, date);
        break;
    default:
        n = snprintf(buf, sizeof(buf), "RTSP/1.0 200 %s\r\nCSeq: %d\r\nDate: %s GMT\r\nSession: %lld\r\n\r\n", "OK",
                     s->cseq, date, static_cast<long long>(s->session_id));
        break;
    }
    if (n < 0)
        return -1;
    // snprintf returns the length the whole text would have needed. The cut to 2047 keeps the send
    // from reading past the end of buf.
    if (n >= static_cast<int>(sizeof(buf)))
        n = sizeof(buf) - 1;
    return rtsp_send_reply(s, buf, n);
}

// A header's number: the whole value, within [lo, hi]. A value that is no such number makes the
// request a bad one (400), never a number cut from it or wrapped into the int.
constexpr int bad_number = -4;

// The CSeq of the message in the buffer, so that early error replies answer the right request;
// the fallback when the message has none that is a number.
int message_cseq(const char *msg, int fallback)
{
    for (const char *p = msg; p && *p;) {
        // The name is compared at the start of a line only, so "CSeq:" inside a URL or another
        // header's value does not match. The first such line decides, even when its number is
        // unusable.
        if (strncasecmp(p, "CSeq:", 5) == 0) {
            int cseq = fallback;
            size_t len = strcspn(p + 5, "\r\n");
            return m_whole_in(std::string_view(p + 5, len), 0, INT_MAX, &cseq) ? cseq : fallback;
        }
        p = strchr(p, '\n');
        if (p)
            p++;
    }
    return fallback;
}

// Reads exactly n digits. The pointer and *out change only on success, so a caller can try another
// form from the same place. The terminating zero is not a digit, which stops the loop at the end
// of the text. Callers ask for at most four digits, far from overflowing an int.
int read_digits(const char *&p, int n, int *out)
{
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (!isdigit(static_cast<unsigned char>(p[i])))
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    p += n;
    *out = v;
    return 0;
}

// Date "%Y-%m-%d" or "%Y%m%d"; the pointer moves past it.
bool parse_date(const char *&p, int *y, int *m, int *d)
{
    // Both forms are tried on a copy, so p stays put unless a whole date was read. "20240102"
    // fails the dashed form at its fifth character and is then read again as 2024, 01, 02. After a
    // failure y and m may hold leftovers and must not be used.
    const char *q = p;
    if (read_digits(q, 4, y) == 0 && *q == '-') {
        q++;
        if (read_digits(q, 2, m) == 0 && *q == '-') {
            q++;
            if (read_digits(q, 2, d) == 0) {
                p = q;
                return true;
            }
        }
    }
    q = p;
    if (read_digits(q, 4, y) == 0 && read_digits(q, 2, m) == 0 && read_digits(q, 2, d) == 0) {
        p = q;
        return true;
    }
    return false;
}

// Time "%H:%M:%S" or "%H%M%S", tried in that order as in parse_date; the pointer moves only past a
// complete time. Ranges are not checked here, so "99:99:99" is accepted and left for the caller to
// refuse.
bool parse_time(const char *&p, int *h, int *mi, int *se)
{
    const char *q = p;
    if (read_digits(q, 2, h) == 0 && *q == ':') {
        q++;
        if (read_digits(q, 2, mi) == 0 && *q == ':') {
            q++;
            if (read_digits(q, 2, se) == 0) {
                p = q;
                return true;
            }
        }
    }
    q = p;
    if (read_digits(q, 2, h) == 0 && read_digits(q, 2, mi) == 0 && read_digits(q, 2, se) == 0) {
        p = q;
        return true;
    }
    return false;
}

// A number, or two joined by "-", each within [0, hi], up to the parameter's end (";" or ","):
// a single number fills both; -1 for any other text.
int parse_pair(const char *p, int hi, int out[2])
{
    // For "5000-5001;ttl=1" the view ends before the semicolon and the dash is at 4, which gives
    // 5000 and 5001. For "7" there is no dash, the first substr takes the whole view, and both
    // results are 7.
    std::string_view value(p, strcspn(p, ";,"));
    size_t dash = value.find('-');
    int a, b;
    if (!m_digits_in(value.substr(0, dash), 0, hi, &a))
        return -1;
    b = a;
    if (dash != std::string_view::npos && !m_digits_in(value.substr(dash + 1), 0, hi, &b))
        return -1;
    // Written once both numbers have passed, so a refused pair leaves the caller's array as it
    // was.
    out[0] = a;
    out[1] = b;
    return 0;
}

// Copies up to the first character in stops or the end of the text, cut to fit with its
// terminating zero; size must be at least 1. The source pointer does not move, so callers step
// over the word themselves, by its full length even when the copy was cut.
void copy_word(char *out, size_t size, const char *p, const char *stops)
{
    size_t n = strcspn(p, stops);
    if (n >= size)
        n = size - 1;
    memcpy(out, p, n);
    out[n] = 0;
}

// Opens an IPv4 UDP socket on the given port of all interfaces. The caller owns the descriptor. It
// returns -1 when the port is taken, which setup_rtp_over_udp answers by trying another one.
int bind_udp(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Picks an even port from 1800 to 32766, so that the odd port after it can serve RTCP. The port is
// only a candidate: whether it is free shows when setup_rtp_over_udp binds it. Returns -1 if 100
// draws all fall below 1800.
int pick_rtp_port()
{
    std::lock_guard<std::mutex> lk(seed_lock);
    for (int i = 0; i < 100; i++) {
        int64_t us = 0;
        m_clock_wall_us(&us); // without a clock the loop count and the last seed still move it
        port_seed = static_cast<unsigned>(static_cast<uint64_t>(us) + i + port_seed);
        unsigned seed = port_seed;
        // The remainder is 0 to 32766 and the mask clears its lowest bit: 4321 becomes 4320, with
        // 4321 left for RTCP. rand_r changes the seed it is given, hence the copy; port_seed
        // itself moves by the clock and the loop count.
        int v = (rand_r(&seed) % 32767) & ~1;
        if (v >= 1800)
            return v;
    }
    return -1;
}

// RTP goes to the client's two ports: both must be ports a datagram can be sent to.
bool udp_ports_ok(const rtsp_transport &t)
{
    for (int p : t.client_port)
        if (p < 1 || p > 65535)
            return false;
    return true;
}

// A descriptor of -1 means no socket. Both are set back to -1 after closing, so a second call does
// not close a number that the system has since given to something else.
void close_track_sockets(rtsp_track &t)
{
    if (t.rtp_fd >= 0)
        close(t.rtp_fd);
    if (t.rtcp_fd >= 0)
        close(t.rtcp_fd);
    t.rtp_fd = t.rtcp_fd = -1;
}

// Gives rtsp_stream_thread the signature that pthread_create expects. The session is passed by
// pointer and must outlive the thread.
void *stream_thread_main(void *arg)
{
    rtsp_stream_thread(static_cast<rtsp_session *>(arg));
    return nullptr;
}

// Round-robin real-time scheduling where the system allows it, ordinary scheduling otherwise.
int start_stream_thread(rtsp_session *s)
{
    pthread_attr_t attr;
    rtsp_thread_attr(&attr);
    // Without explicit scheduling the new thread would inherit the creator's policy, and the
    // policy and priority set below would be ignored.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_RR);
    sched_param sp{};
    sp.sched_priority = 10;
    pthread_attr_setschedparam(&attr, &sp);
    int r = pthread_create(&s->stream_thread, &attr, stream_thread_main, s);
    pthread_attr_destroy(&attr);
    // These are the errors for a real-time policy that is not permitted or not supported. The
    // attributes are built afresh, because the first set still asks for SCHED_RR. Other errors,
    // such as a lack of resources, are not retried.
    if (r == EPERM || r == EINVAL || r == ENOTSUP) {
        rtsp_thread_attr(&attr);
        r = pthread_create(&s->stream_thread, &attr, stream_thread_main, s);
        pthread_attr_destroy(&attr);
    }
    if (r != 0)
        return -1;
    // Raised only after a successful create, so that the flag stands for a stream_thread handle
    // that holds a real thread.
    s->has_stream_thread = true;
    return 0;
}
} // namespace

const char *rtsp_reason(int code)
{
    for (const auto &r : reasons)
        if (r.code == code)
            return r.text;
    return nullptr;
}

// Writes the date without a zone; the reply formats in send_ok add "GMT" themselves. The text
// takes 25 characters and its terminating zero in the C locale.
void rtsp_date(char *out, int size)
{
    tm g;
    m_clock_now_fields(&g); // the epoch's date when the clock cannot be read
    strftime(out, static_cast<size_t>(size), "%a, %d %b %Y %H:%M:%S", &g);
}

// The lock is held for the whole write, so that a reply is not mixed with the bytes of another
// thread that takes send_lock for the same connection. Do not call it with send_lock already held.
int rtsp_send_reply(rtsp_session *s, const char *text, int len)
{
    RTSP_LOGD("SendBuf : %s\n", text);
    pthread_mutex_lock(&s->send_lock);
    int r = rtsp_write_all(s->out_fd, text, len);
    pthread_mutex_unlock(&s->send_lock);
    return r;
}

// Sends a reply of status line and CSeq only, and leaves the session's state alone. It uses
// s->cseq, which is why rtsp_parse_request looks up the CSeq before anything can fail. Handlers
// still have to return a value that tells their caller an error was sent.
int rtsp_reply_error(rtsp_session *s, int code)
{
    char buf[512];
    const char *reason = rtsp_reason(code);
    int n = snprintf(buf, sizeof(buf), "RTSP/1.0 %d %s\r\nCSeq: %d\r\n\r\n", code, reason ? reason : "", s->cseq);
    if (n < 0 || n >= static_cast<int>(sizeof(buf))) {
        RTSP_PRINT("Response message size is too long[%d]!", n);
        return -1;
    }
    return rtsp_send_reply(s, buf, n);
}

// Splits a URL into newly allocated parts; the caller releases the result with url_free. After the
// scheme, "u:p@h:554/a?x=1" gives username u, password p, host h, port "554", path "/a" and query
// "x=1". Parts that do not occur stay null, and the port stays text. Null is returned for a
// missing scheme, a missing "://" or an empty host.
UrlData *UrlParse(const char *url)
{
    if (!url)
        return nullptr;
    RTSP_LOGD("UrlData UrlParse url = %s\n", url);
    const char *p = url;
    const char *colon = strchr(p, ':');
    if (!colon || colon == p)
        return nullptr;
    for (const char *q = p; q < colon; q++)
        if (!isalnum(static_cast<unsigned char>(*q)) && *q != '+' && *q != '-' && *q != '.')
            return nullptr;
    if (strncmp(colon, "://", 3) != 0)
        return nullptr;
    // The zeroed fields let url_free be called from any of the exits below, however many parts
    // have been filled.
    auto *u = static_cast<UrlData *>(calloc(1, sizeof(UrlData)));
    if (!u)
        return nullptr;
    u->scheme = dup_range(p, colon);
    for (char *c = u->scheme; c && *c; c++)
        *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    p = colon + 3;

    const char *slash = strchr(p, '/');
    const char *at = strchr(p, '@');
    // An "@" after the first slash belongs to the path and must not be taken for the end of a user
    // name.
    if (at && (!slash || at < slash)) {
        const char *pc = static_cast<const char *>(memchr(p, ':', at - p));
        if (pc) {
            u->username = dup_range(p, pc);
            u->password = dup_range(pc + 1, at);
        } else {
            u->username = dup_range(p, at);
        }
        p = at + 1;
    }
    const char *host_end;
    // An IPv6 literal holds colons of its own, so its host ends at the bracket and not at the
    // first colon. The brackets stay part of the host.
    if (*p == '[') {
        host_end = strchr(p, ']');
        if (!host_end) {
            url_free(u);
            return nullptr;
        }
        host_end++;
    } else {
        host_end = p + strcspn(p, ":/");
    }
    if (host_end == p) {
        url_free(u);
        return nullptr;
    }
    u->host = dup_range(p, host_end);
    p = host_end;
    if (*p == ':') {
        const char *pe = p + 1 + strcspn(p + 1, "/");
        u->port = dup_range(p + 1, pe);
        p = pe;
    }
    if (*p == 0)
        return u;
    // Reached by text directly after a closing bracket that is neither a port nor a path, such as
    // "[::1]x". The other host form stops at a colon, a slash or the end of the text.
    if (*p != '/') {
        url_free(u);
        return nullptr;
    }
    const char *pe = p + strcspn(p, "?#");
    u->path = dup_range(p, pe);
    p = pe;
    if (*p == '?') {
        const char *qe = p + 1 + strcspn(p + 1, "#");
        u->query = dup_range(p + 1, qe);
        p = qe;
    }
    if (*p == '#')
        u->fragment = strdup(p + 1);
    RTSP_LOGD("purl->scheme = %s\n", u->scheme);
    RTSP_LOGD("purl->host = %s\n", u->host);
    RTSP_LOGD("purl->path = %s\n", u->path ? u->path : "");
    return u;
}

void url_free(UrlData *u)
{
    if (!u)
        return;
    // free accepts null, so parts that were never filled need no test.
    for (char *f : {u->scheme, u->host, u->port, u->path, u->query, u->fragment, u->username, u->password})
        free(f);
    free(u);
}

void rtsp_set_main_stream_pattern(const char *pattern)
{
    std::lock_guard<std::mutex> lk(pattern_lock);
    main_stream_pattern = pattern ? pattern : "";
}

// Chooses the channel and stream from the URL path by substring. The configured pattern is tried
// first and wins over "cam": with the default one, "/stream/av1_0/track1" gives stream type 0,
// while "/cam/track1" gives 1. A path that matches neither leaves both fields as they were.
void parse_url_channel(rtsp_session *s)
{
    const char *path = s->purl && s->purl->path ? s->purl->path : "";
    rtsp_plain_write("parse_url_channel:%s\n", path);
    std::lock_guard<std::mutex> lk(pattern_lock);
    if (!main_stream_pattern.empty() && strstr(path, main_stream_pattern.c_str())) {
        s->main_chn = 1;
        s->stream_type = 0;
    } else if (strstr(path, "cam")) {
        s->main_chn = 1;
        s->stream_type = 1;
    }
}

// Takes effect for main channel 1 with sub channel 0 or 1; any other pair leaves the stream type
// unchanged.
void rtsp_set_stream_type_by_sub(rtsp_session *s, int main_chn, int sub_chn)
{
    if (main_chn == 1 && (sub_chn == 0 || sub_chn == 1))
        s->stream_type = sub_chn;
}

// Checks the version, the method and, once per session, the URL. It returns -2 for an unknown
// method and -3 for a URL that does not parse, which rtsp_parse_request answers with 551 and 404.
// A result of -1 ends the request with no reply from there.
int parse_request_line(const char *line, rtsp_session *s)
{
    char method[64] = "", url[1024] = "", version[32] = "";
    // Each width is one less than its buffer, leaving room for the zero. Words missing from the
    // line stay empty from the initialisers, so a line without a version fails the comparison
    // below.
    sscanf(line, "%63s %1023s %31s", method, url, version);
    if (!s->url[0])
        snprintf(s->url, sizeof(s->url), "%s", url);
    if (strcmp(version, "RTSP/1.0") != 0) {
        RTSP_LOGE("Wrong RTSP version! [expect : %s  actal : %s]\n", "RTSP/1.0", version);
        return -1;
    }
    int id = -1;
    for (int i = 0; i < 8; i++)
        if (strcmp(method, method_names[i]) == 0)
            id = i;
    if (id < 0) {
        RTSP_PRINT("Wrong RTSP request, method '%s' not supported!\n", method);
        return -2;
    }
    s->method = static_cast<uint8_t>(id);
    // The first URL that parses is kept for the session. Later requests, such as a SETUP whose URL
    // adds a track, do not change the path or run parse_url_channel again.
    if (!s->purl) {
        s->purl = UrlParse(url);
        if (!s->purl) {
            RTSP_LOGE("sessp->url is null\n");
            return -3;
        }
        if (!s->purl->path) {
            // Cleared as well as freed, so that the next request parses its own URL and does not
            // use a released one.
            url_free(s->purl);
            s->purl = nullptr;
            RTSP_LOGE("sessp->url->path is null\n");
            return -1;
        }
        parse_url_channel(s);
        if (s->purl->query) {
            std::string q = s->purl->query;
            size_t pos = 0;
            // Goes through the query part by part. The <= is deliberate: after a trailing "&" pos
            // equals the size, where substr is still valid and gives an empty part.
            while (pos <= q.size()) {
                size_t amp = q.find('&', pos);
                std::string part = q.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
                if (part == "transport=multicast") {
                    RTSP_LOGE("sessp->url->query is null");
                    return -1;
                }
                if (amp == std::string::npos)
                    break;
                pos = amp + 1;
            }
        }
    }
    return 0;
}

// Returns the number after the first "track" in the text, 0 or 1, which callers use as an index
// into s->track. They pass the whole receive buffer, so the URL of the request line is searched
// before the headers.
int rtsp_get_media_type(const char *text)
{
    RTSP_LOGD("req:%s\n", text);
    const char *p = strstr(text, "track");
    if (!p) {
        RTSP_LOGE("no track in request\n");
        return -1;
    }
    p += 5;
    // Steps over one sign before counting digits, so that a signed number is read whole and then
    // judged by range: "track-1" gives the view "-1" and is refused, where "track1 RTSP/1.0" gives
    // "1".
    size_t len = strspn(p + (*p == '-' || *p == '+'), "0123456789");
    if (!len) {
        RTSP_LOGE("no track number\n");
        return -2;
    }
    // Read whole: "track4294967296" is no track 0.
    std::string_view number(p, len + (*p == '-' || *p == '+'));
    int n;
    if (!m_whole_in(number, 0, 1, &n)) {
        RTSP_LOGE("unknown track %.*s\n", static_cast<int>(number.size()), number.data());
        return -3;
    }
    return n;
}

// Reads the first transport of the header; those after a comma are not looked at. For
// "RTP/AVP/TCP;unicast;interleaved=0-1" the word is RTP, the profile AVP is skipped, TCP becomes
// the lower transport, "unicast" has no effect, and the channels become 0 and 1. Blank text
// returns 0 and leaves given unset, which SETUP declines.
int rtsp_parse_transport(rtsp_transport *t, const char *text)
{
    const char *p = skip_ws(text);
    if (!*p)
        return 0;
    t->given = 1;
    char word[16];
    copy_word(word, sizeof(word), p, "/;,");
    p += strcspn(p, "/;,");
    char lower[16] = "";
    if (strcasecmp(word, "rtp") == 0 || strcasecmp(word, "raw") == 0) {
        t->protocol = strcasecmp(word, "rtp") == 0 ? RTSP_PROTO_RTP : RTSP_PROTO_RAW;
        if (*p == '/') {
            p++;
            p += strcspn(p, "/;,"); // profile
            if (*p == '/') {
                p++;
                copy_word(lower, sizeof(lower), p, ";,");
                p += strcspn(p, ";,");
            }
        }
    } else if (strcasecmp(word, "x-pn-tng") == 0 || strcasecmp(word, "x-real-rdt") == 0) {
        t->protocol = RTSP_PROTO_RDT;
        if (*p == '/') {
            p++;
            copy_word(lower, sizeof(lower), p, "/;,");
            p += strcspn(p, "/;,");
        }
    } else {
        t->protocol = -1; // unknown: refused at SETUP
    }
    // A lower transport that is absent or not recognised counts as UDP, so plain "RTP/AVP" asks
    // for UDP.
    if (strcasecmp(lower, "TCP") == 0)
        t->lower_transport = RTSP_LT_TCP;
    else if (strcasecmp(lower, "SHMEM") == 0)
        t->lower_transport = RTSP_LT_SHMEM;
    else
        t->lower_transport = RTSP_LT_UDP;

    // Ports are 16-bit, interleaved channels and the time to live 8-bit; a number that is not
    // whole or does not fit makes the whole transport one that is declined (461), never one
    // served on a number cut or wrapped from it.
    int bad = 0;
    while (*p == ';') {
        p++;
        size_t nl = strcspn(p, "=;,");
        std::string name(p, nl);
        p += nl;
        // val is null for a parameter without "=". p itself stays on the "=", and the strcspn at
        // the end of the loop carries it over the value to the next separator.
        const char *val = *p == '=' ? p + 1 : nullptr;
        if (val) {
            if (name == "port")
                bad |= parse_pair(val, 65535, t->port);
            else if (name == "client_port")
                bad |= parse_pair(val, 65535, t->client_port);
            else if (name == "server_port")
                bad |= parse_pair(val, 65535, t->server_port);
            else if (name == "interleaved")
                bad |= parse_pair(val, 255, t->interleaved);
            else if (name == "ttl")
                bad |= m_whole_in(std::string_view(val, strcspn(val, ";,")), 0, 255, &t->ttl) ? 0 : -1;
            else if (name == "destination") {
                char host[256];
                copy_word(host, sizeof(host), val, ";,");
                addrinfo hints{}, *res = nullptr;
                hints.ai_family = AF_UNSPEC;
                hints.ai_flags = AI_NUMERICHOST; // never wait on a name service inside a request
                if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
                    // Address structures differ in size by family, so the copy is bounded by the
                    // smaller of the source and the field.
                    size_t n = res->ai_addrlen < sizeof(t->destination) ? res->ai_addrlen : sizeof(t->destination);
                    memcpy(&t->destination, res->ai_addr, n);
                    freeaddrinfo(res);
                }
            } else if (name == "source")
                copy_word(t->source, sizeof(t->source), val, ";,");
            else if (name == "mode") {
                char mode[32];
                copy_word(mode, sizeof(mode), val, ";, ");
                if (strcmp(mode, "DURividu") == 0 || strcmp(mode, "receive") == 0)
                    t->record = 1;
            } else if (name == "shm_name")
                copy_word(t->shm_name, sizeof(t->shm_name), val, ";, ");
            else if (name == "shm_size")
                bad |= m_whole_in(std::string_view(val, strcspn(val, ";, ")), 0, INT_MAX, &t->shm_size) ? 0 : -1;
        } else if (name == "multicast" && t->lower_transport == RTSP_LT_UDP) {
            // Multicast is noted here and turned down later: rtsp_cmd_setup accepts plain UDP and
            // TCP only. The word changes nothing when the lower transport is already another one.
            t->lower_transport = RTSP_LT_UDP_MCAST;
        }
        p += strcspn(p, ";,");
    }
    // rtsp_parse_line does not look at the return value, so the refusal has to travel in the
    // structure itself, where rtsp_cmd_setup finds the protocol and answers 461.
    if (bad)
        t->protocol = -1;
    return bad ? -1 : 0;
}

// Turns "now", a date with a time, or a time alone into microseconds since the epoch; INT64_MIN
// means that the text is no such time. "123045" has too few digits for a date, so it is taken as
// 12:30:45 of the current local day.
int64_t rtsp_parse_clock(const char *text)
{
    const char *p = skip_ws(text);
    if (strncasecmp(p, "now", 3) == 0 && (p[3] == 0 || p[3] == '-'))
        return now_us();
    int y, m, d;
    bool have_date = parse_date(p, &y, &m, &d);
    if (!have_date) {
        tm lt;
        if (!m_clock_now_fields(&lt, true))
            return INT64_MIN; // today cannot be told
        y = lt.tm_year + 1900;
        m = lt.tm_mon + 1;
        d = lt.tm_mday;
        p = skip_ws(text);
    } else if (*p == 'T' || *p == 't' || *p == ' ') {
        p++;
    }
    int h, mi, se;
    if (!parse_time(p, &h, &mi, &se))
        return INT64_MIN;
    // parse_date and parse_time check digits but not ranges, so this is where "99:99:99" is turned
    // down, before the fields are made into a time.
    if (y > 9999 || m < 1 || m > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59)
        return INT64_MIN;
    long usec = 0;
    if (*p == '.') {
        p++;
        int digits = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            // Digits past the sixth are read but dropped, which also keeps usec from overflowing.
            // ".1234567" gives 123456; ".5" gives 5, which the loop below multiplies by ten five
            // times, to 500000.
            if (digits < 6) {
                usec = usec * 10 + (*p - '0');
                digits++;
            }
            p++;
        }
        while (digits++ < 6)
            usec *= 10;
    }
    bool utc = false;
    if (*p && isalpha(static_cast<unsigned char>(*p))) {
        utc = true; // an ISO 8601 zone designator letter
        p++;
    }
    // The text must end here. rtsp_parse_line relies on this strictness when it tries ever longer
    // pieces of a range to find where the first time stops.
    if (*p)
        return INT64_MIN;
    tm tmv = m_clock_tm(y, m, d, h, mi, se);
    tmv.tm_isdst = -1;
    int64_t secs;
    if (!m_clock_seconds(&tmv, !utc, &secs))
        return INT64_MIN;
    return secs * 1000000 + usec;
}

// Stores one header in the session, matching its name without regard to case. Unknown headers
// return 0 and are ignored. Any negative result ends the request, but only bad_number makes
// rtsp_parse_request send a reply, the 400.
int rtsp_parse_line(const char *line, rtsp_session *s)
{
    auto is = [&](const char *name) { return strncasecmp(line, name, strlen(name)) == 0; };
    if (is("CSeq:")) {
        if (!m_whole_in(line + 5, 0, INT_MAX, &s->cseq))
            return bad_number;
        s->replay.cseq = s->cseq;
    } else if (is("Transport:")) {
        // The header does not say which track it is for, so the track is taken from the URL in the
        // receive buffer. A Transport header in a request that names no valid track therefore
        // fails.
        int track = rtsp_get_media_type(s->recv_buf);
        if (track < 0)
            return -2;
        rtsp_transport t{};
        rtsp_parse_transport(&t, line + 10); // one with a bad number is kept, to be declined
        s->track[track].transport = t;
    } else if (is("Accept:")) {
    } else if (is("Require:")) {
        if (strncmp(skip_ws(line + 8), "ZEVazez-replay", 14) == 0)
            s->replay.onvif_replay = 1;
    } else if (is("Scale:")) {
        // A play speed, backwards too; any real one lies far within a thousand times.
        if (!m_real_in(line + 6, -1000.0, 1000.0, &s->replay.scale))
            return bad_number;
    } else if (is("Max-Interval:")) {
        if (!m_whole_in(line + 13, 0, INT_MAX, &s->replay.max_interval))
            return bad_number;
        s->max_interval = s->replay.max_interval;
    } else if (is("Range:")) {
        const char *v = skip_ws(line + 6);
        if (strncasecmp(v, "clock=", 6) == 0) {
            v += 6;
            const char *dash = strchr(v, '-');
            // A date may carry dashes itself: the range dash is the one after the time.
            const char *sep = nullptr;
            // Each dash is tried as the end of the start time. In "2024-01-02T03:04:05Z-" the
            // pieces "2024" and "2024-01" are no times, while the text up to the third dash is, so
            // that one is the separator. In "20240102T030405Z-" the first dash already fits.
            for (const char *q = v; (q = strchr(q, '-')); q++) {
                std::string first(v, q);
                if (rtsp_parse_clock(first.c_str()) != INT64_MIN) {
                    sep = q;
                    break;
                }
            }
            if (!sep)
                sep = dash;
            std::string start = sep ? std::string(v, sep) : std::string(v);
            // rtsp_parse_clock counts in microseconds; the range is kept in milliseconds.
            s->replay.range_start = rtsp_parse_clock(start.c_str()) / 1000;
            s->replay.range_end = 0;
            // A range with nothing after its dash is open, and range_end keeps the 0 set above.
            if (sep && sep[1] && sep[1] != '\r' && sep[1] != '\n')
                s->replay.range_end = rtsp_parse_clock(sep + 1) / 1000;
        }
    } else if (is("Rate-Control:")) {
        const char *v = skip_ws(line + 13);
        if (strncmp(v, "yes", 3) == 0)
            s->replay.rate_control = 1;
        else if (strncmp(v, "no", 2) == 0)
            s->replay.rate_control = 0;
    } else if (is("Frames:")) {
        // "intra/4000" sets frames to 1 and the interval to 4000; plain "intra" leaves the
        // interval as it was. A value that starts with none of the three words ends the request
        // with -3.
        const char *v = skip_ws(line + 7);
        if (strncmp(v, "all", 3) == 0) {
            s->replay.frames = 0;
        } else if (strncmp(v, "intra", 5) == 0) {
            s->replay.frames = 1;
            if (v[5] == '/' && !m_whole_in(v + 6, 0, INT_MAX, &s->replay.frames_interval))
                return bad_number;
        } else if (strncmp(v, "predicted", 9) == 0) {
            s->replay.frames = 2;
        } else {
            return -3;
        }
    } else if (is("Immediate:")) {
        if (strncmp(skip_ws(line + 10), "yes", 3) == 0)
            s->replay.immediate = 1;
    }
    return 0;
}

// Handles the one request held in recv_buf, which must be zero-terminated. It returns 0 when the
// request was dealt with, including a SETUP answered by 461, and a negative number otherwise.
int rtsp_parse_request(rtsp_session *s)
{
    s->cseq = message_cseq(s->recv_buf, s->cseq);
    const char *p = s->recv_buf;
    char line[1024];
    size_t n = strcspn(p, "\n");
    // A line longer than 1023 bytes is cut in the copy only. p still moves by the full length n,
    // so the rest of a long line is not mistaken for a header of its own.
    size_t copy = n < sizeof(line) - 1 ? n : sizeof(line) - 1;
    memcpy(line, p, copy);
    line[copy] = 0;
    if (copy && line[copy - 1] == '\r')
        line[copy - 1] = 0;
    int r = parse_request_line(line, s);
    if (r == -2) {
        rtsp_reply_error(s, 551);
        return r;
    }
    if (r == -3) {
        rtsp_reply_error(s, 404);
        return r;
    }
    if (r < 0)
        return r;
    p += n;
    while (*p) {
        if (*p == '\n') {
            p++;
            continue;
        }
        n = strcspn(p, "\n");
        copy = n < sizeof(line) - 1 ? n : sizeof(line) - 1;
        memcpy(line, p, copy);
        line[copy] = 0;
        if (copy && line[copy - 1] == '\r')
            line[copy - 1] = 0;
        p += n;
        if (!line[0])
            continue;
        int lr = rtsp_parse_line(line, s);
        if (lr == bad_number)
            rtsp_reply_error(s, 400);
        if (lr < 0)
            return -5;
    }
    // Reached after all headers are stored, since the handlers read what they left in the session.
    // The handler's own failure code is folded into -6.
    return rtsp_handle_method(s) < 0 ? -6 : 0;
}

// Runs the method against the session state, 1 to 4. SETUP leads from 1 or 2 to 2, PLAY from 2 or
// 3 to 3, PAUSE from any state but 1 to 2, and TEARDOWN to 1; the other methods keep the state.
// PLAY in 1 or 4 and PAUSE in 1 are answered with 455.
int rtsp_handle_method(rtsp_session *s)
{
    int st = s->state;
    if (st < 1 || st > 4) {
        RTSP_PRINT("Unknown RTSP server state[%d]\n", st);
        return -2;
    }
    int r = 0;
    int next = st;
    switch (s->method) {
    case RTSP_METHOD_OPTIONS:
        if ((r = rtsp_cmd_options(s)) < 0) {
            RTSP_LOGE("Handle method [OPTIONS] failed!\n");
            return -3;
        }
        break;
    case RTSP_METHOD_DESCRIBE:
        if ((r = rtsp_cmd_describe(s)) < 0) {
            RTSP_LOGE("Handle method [DESCRIBE] failed!\n");
            return -4;
        }
        break;
    case RTSP_METHOD_SETUP:
        if ((r = rtsp_cmd_setup(s)) < 0) {
            RTSP_LOGE("Handle method [SETUP] failed!\n");
            return -5;
        }
        // A SETUP in state 3 or 4 still runs but keeps the state, so adding a track does not take
        // a playing session back to 2.
        if (st == 1 || st == 2)
            next = 2;
        break;
    case RTSP_METHOD_TEARDOWN:
        if ((r = rtsp_cmd_teardown(s)) < 0) {
            RTSP_LOGE("Handle method [TEARDOWN] failed!\n");
            return -6;
        }
        next = 1;
        break;
    case RTSP_METHOD_PLAY:
        if (st == 1 || st == 4) {
            rtsp_reply_error(s, 455);
            RTSP_LOGE("Method [PLAY] Not Valid in This State[%d].\n", st);
            return -7;
        }
        if ((r = rtsp_cmd_play(s)) < 0) {
            RTSP_LOGE("Handle method [PLAY] failed!\n");
            return -8;
        }
        next = 3;
        break;
    case RTSP_METHOD_PAUSE:
        if (st == 1) {
            rtsp_reply_error(s, 455);
            RTSP_LOGE("Method [PAUSE] Not Valid in This State[%d].\n", st);
            return -9;
        }
        if ((r = rtsp_cmd_pause(s)) < 0) {
            RTSP_PRINT("Handle method [PAUSE] failed!\n");
            return -10;
        }
        next = 2;
        break;
    case RTSP_METHOD_GET_PARAMETER:
        if ((r = rtsp_cmd_get_parameter(s)) < 0) {
            RTSP_LOGE("Handle method [GET_PARAMETER] failed!\n");
            return -1;
        }
        break;
    case RTSP_METHOD_SET_PARAMETER:
        if ((r = rtsp_cmd_set_parameter(s)) < 0) {
            RTSP_LOGE("Handle method [SET_PARAMETER] failed!\n");
            return -1;
        }
        break;
    default:
        RTSP_LOGE("unknown methid id %d\n", s->method);
        return -11;
    }
    // The state is written last: rtsp_cmd_play tells a new PLAY from a repeated one by the old
    // value. A SETUP declined with 461 leaves it unchanged, and the client can try again.
    if (r != answered_error)
        s->state = static_cast<uint8_t>(next);
    return 0;
}

int rtsp_cmd_options(rtsp_session *s) { return send_ok(s, RTSP_METHOD_OPTIONS, nullptr); }
int rtsp_cmd_get_parameter(rtsp_session *s) { return send_ok(s, RTSP_METHOD_GET_PARAMETER, nullptr); }
int rtsp_cmd_set_parameter(rtsp_session *s) { return send_ok(s, RTSP_METHOD_SET_PARAMETER, nullptr); }

// The description is built first, so that a failure sends no half-made reply. send_ok takes
// Content-Length from strlen, which makes the terminating zero in sdp essential.
int rtsp_cmd_describe(rtsp_session *s)
{
    char sdp[1024] = {0};
    int n = make_sdp_description(s, sdp, sizeof(sdp));
    if (n <= 0) {
        rtsp_plain_write("make sdp description failed : %d\n", n);
        return -1;
    }
    return send_ok(s, RTSP_METHOD_DESCRIBE, sdp);
}

int rtsp_cmd_teardown(rtsp_session *s)
{
    // The streaming slot is free before the client hears the reply, so that a client that
    // connects right after it is served.
    rtsp_release_stream(s);
    int r = send_ok(s, RTSP_METHOD_TEARDOWN, nullptr);
    // Set whether or not the reply could be sent, since the stream has been released by then.
    s->close_flag = 1;
    return r;
}

// Only raises the stop flag and does not wait for the stream to end. The wait is in rtsp_cmd_play,
// which joins the old thread before it starts a new one.
int rtsp_cmd_pause(rtsp_session *s)
{
    int r = send_ok(s, RTSP_METHOD_PAUSE, nullptr);
    s->stream_stop = 1;
    return r;
}

// Binds a pair of neighbouring ports for RTP and RTCP and connects them to the client's two ports.
// The track receives the descriptors at the very end; on failure what was opened is closed and the
// track is untouched. The caller closes the track's earlier sockets first, as they are overwritten
// here.
int setup_rtp_over_udp(rtsp_session *s, int track)
{
    int rtp = -1, rtcp = -1, port = -1;
    for (int i = 0; i < 100; i++) {
        port = pick_rtp_port();
        if (port < 0)
            return -1;
        rtp = bind_udp(port);
        rtcp = rtp >= 0 ? bind_udp(port + 1) : -1;
        if (rtp >= 0 && rtcp >= 0)
            break;
        // RTCP is tried only after RTP was bound, so a failed round has at most the RTP socket
        // open. It must be closed before the next port is tried, or each round would leak one.
        if (rtp >= 0)
            close(rtp);
        rtp = rtcp = -1;
    }
    if (rtp < 0)
        return -1;
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    rtsp_transport &t = s->track[track].transport;
    // The media goes to the address at the other end of the RTSP connection; a destination
    // parameter in the header is not used. The peer has to be IPv4, as bind_udp opens IPv4
    // sockets.
    bool ok = getpeername(s->out_fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0 && peer.sin_family == AF_INET;
    if (ok) {
        peer.sin_port = htons(static_cast<uint16_t>(t.client_port[0]));
        // Connecting a UDP socket fixes where its datagrams go and makes the system drop those
        // that come from any other address or port.
        ok = connect(rtp, reinterpret_cast<sockaddr *>(&peer), sizeof(peer)) == 0;
        peer.sin_port = htons(static_cast<uint16_t>(t.client_port[1]));
        ok = ok && connect(rtcp, reinterpret_cast<sockaddr *>(&peer), sizeof(peer)) == 0;
    }
    if (!ok) {
        close(rtp);
        close(rtcp);
        return -1;
    }
    // With O_NONBLOCK a full socket buffer makes a send fail at once and does not hold up the
    // calling thread.
    fcntl(rtp, F_SETFL, fcntl(rtp, F_GETFL, 0) | O_NONBLOCK);
    fcntl(rtcp, F_SETFL, fcntl(rtcp, F_GETFL, 0) | O_NONBLOCK);
    RTSP_LOGD("rtpport:%d\n", port);
    RTSP_LOGD("rtcpport:%d\n", port + 1);
    RTSP_LOGD("rtp_fd[%d]:%d\n", track, rtp);
    RTSP_LOGD("rtcp_fd[%d]:%d\n", track, rtcp);
    s->track[track].rtp_fd = rtp;
    s->track[track].rtcp_fd = rtcp;
    return 0;
}

// Prepares one track: checks its transport, gives the session a number, sets the RTP header for
// the codec, opens sockets for UDP, and replies. The transport was stored by the Transport header,
// from this request or an earlier one for the same track.
int rtsp_cmd_setup(rtsp_session *s)
{
    int track = rtsp_get_media_type(s->recv_buf);
    if (track < 0)
        return -1;
    rtsp_track &tr = s->track[track];
    const rtsp_transport &t = tr.transport;
    // Only RTP over unicast UDP or interleaved TCP is served; anything else is declined so
    // that the client can ask again with another transport.
    if (!t.given || t.protocol != RTSP_PROTO_RTP ||
        (t.lower_transport != RTSP_LT_UDP && t.lower_transport != RTSP_LT_TCP) ||
        (t.lower_transport == RTSP_LT_UDP && !udp_ports_ok(t))) {
        rtsp_reply_error(s, 461);
        return answered_error;
    }
    // The number is made once, so the SETUPs of both tracks answer with the same session. 0 stands
    // for none yet.
    if (s->session_id == 0) {
        std::lock_guard<std::mutex> lk(seed_lock);
        session_seed += static_cast<unsigned long long>(now_us() % 1000000);
        unsigned seed = static_cast<unsigned>(session_seed);
        uint64_t hi = static_cast<uint32_t>(rand_r(&seed));
        uint64_t lo = static_cast<uint32_t>(rand_r(&seed));
        // rand_r gives no negative value, so the top bit stays clear and the number prints as a
        // positive one with %lld.
        s->session_id = static_cast<int64_t>((hi << 32) | lo);
    }
    if (s->ndesc <= 0) {
        // The client skipped DESCRIBE: the media descriptors still decide the payload type.
        char scratch[1024];
        make_sdp_description(s, scratch, sizeof(scratch));
    }
    // The track index doubles as the media number of its descriptor. The first match sets the
    // header; when none matches, the header is left as it is.
    for (int i = 0; i < s->ndesc; i++) {
        if (s->desc[i].media == track) {
            if (rtp_header_init(tr.rtp_hdr, s->desc[i].codec) < 0)
                return -1;
            break;
        }
    }
    close_track_sockets(tr); // a repeated SETUP replaces the track's sockets
    char transport[256] = "";
    if (t.lower_transport == RTSP_LT_UDP) {
        if (setup_rtp_over_udp(s, track) < 0)
            return -1;
        sockaddr_in a{}, b{};
        socklen_t la = sizeof(a), lb = sizeof(b);
        // The server's ports are read back from the sockets, since setup_rtp_over_udp does not
        // return the pair it settled on. They come in network byte order, hence ntohs in the
        // reply.
        getsockname(tr.rtp_fd, reinterpret_cast<sockaddr *>(&a), &la);
        getsockname(tr.rtcp_fd, reinterpret_cast<sockaddr *>(&b), &lb);
        snprintf(transport, sizeof(transport), "RTP/AVP;unicast;client_port=%d-%d;server_port=%d-%d",
                 t.client_port[0], t.client_port[1], ntohs(a.sin_port), ntohs(b.sin_port));
    } else {
        snprintf(transport, sizeof(transport), "RTP/AVP/TCP;unicast;interleaved=%d-%d", t.interleaved[0],
                 t.interleaved[1]);
    }
    if (send_ok(s, RTSP_METHOD_SETUP, transport) < 0) {
        RTSP_LOGE("send replay failed: %s\n", strerror(errno));
        return -1;
    }
    // Marked only once the client has been sent the reply; a failed send leaves the flag as it
    // was.
    tr.setup = 1;
    return 0;
}

// Answers PLAY and starts the stream. In state 3 the stream is already running, so a repeated PLAY
// takes no slot, gets its 200 and starts no second thread.
int rtsp_cmd_play(rtsp_session *s)
{
    // The streaming slot is taken before the reply, so that of PLAYs that come at once only as
    // many are answered 200 as there are slots; the others hear 453 and end. A peer under its
    // share gets the slot of one over it.
    if (s->state != 3 && !rtsp_take_shared_slot(s)) {
        rtsp_plain_write("Exceed the maximum number of sessions [max = %d] \n", RTSP_MAX_STREAMS);
        rtsp_reply_error(s, 453);
        return -1;
    }
    if (send_ok(s, RTSP_METHOD_PLAY, nullptr) < 0) {
        RTSP_PRINT("send replay failed: %s\n", strerror(errno));
        return -1;
    }
    if (s->state == 3)
        return 0;
    int lt = s->track[0].transport.lower_transport;
    if (lt != RTSP_LT_UDP && lt != RTSP_LT_TCP && lt != RTSP_LT_SHMEM) {
        rtsp_plain_write("%s: unknown KQRtsp transport type: %d\n", __func__, lt);
        return -1;
    }
    // PLAY after PAUSE: the paused loop has ended (or is ending); wait for it, then go on.
    rtsp_join_stream_threads(s);
    // Cleared only after the join. Cleared earlier, the old loop could miss the request to stop
    // and run on, and the join would wait for it.
    s->stream_stop = 0;
    // Main channel 2 is started through rtsp_avi_start, any other through the stream thread.
    // parse_url_channel sets only channel 1, so the URL path does not lead to the first branch.
    if (s->main_chn == 2) {
        if (rtsp_avi_start(s, nullptr) < 0)
            return -1;
    } else if (start_stream_thread(s) < 0) {
        return -1;
    }
    return 0;
}
