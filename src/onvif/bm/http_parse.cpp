// HTTP message parsing in place, the message, network-buffer and header-line pools, and the
// Digest credentials of an Authorization header.
#include <algorithm>
#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "onvif/bm/http.h"
#include "onvif/bm/util.h"
#include "tool/m_number.h"

namespace {

// Turns received HTTP text into message structures without copying it, and lends out the units
// those structures are built from. A message is taken from its pool and given a buffer. The start
// line and header lines are cut in place, and each line becomes a pooled unit whose value points
// into that buffer; the body is hung on a second list in the same way. Values therefore live
// exactly as long as the message, and freeing it returns lines, buffer and message together. The
// line pool must exist before a message is taken. Outgoing lines and Digest credentials build on
// the same structures.
struct method_row {
    int code;
    const char *name;
};

constexpr method_row kMethods[] = {
    {HTTP_MT_GET, "GET"},       {HTTP_MT_HEAD, "HEAD"},           {HTTP_MT_MPOST, "M-POST"},
    {HTTP_MT_MSEARCH, "M-SEARCH"}, {HTTP_MT_NOTIFY, "NOTIFY"},    {HTTP_MT_POST, "POST"},
    {HTTP_MT_SUBSCRIBE, "SUBSCRIBE"}, {HTTP_MT_UNSUBSCRIBE, "UNSUBSCRIBE"},
};

struct ctt_row {
    int code;
    const char *name;
};

// Matched as a whole word, ignoring case. A type that is not listed, such as image/jpeg, leaves
// the message at CTT_NULL.
constexpr ctt_row kContentTypes[] = {
    {CTT_SDP, "application/sdp"},       {CTT_TXT, "text/plain"}, {CTT_HTM, "text/html"},
    {CTT_XML, "application/soap+xml"}, {CTT_BIN, "application/octet-stream"},
};

// The pools live from sys_buf_init / http_msg_buf_init to their deinit; each has its own lock.
pps_ctx *g_net_buf_fl;
// Serves the header list and the body list of every message, so all messages in flight share its
// HDRV_BUF_NUM units.
pps_ctx *g_hdrv_buf_fl;
pps_ctx *g_http_msg_fl;

// Bytes at the start of a message buffer that add_tx_msg_line may fill. It must stay below
// NET_BUF_SIZE, the size of a pooled buffer.
constexpr int kTxLineArea = 1600;

// Relies on the order of the enum: CTT_SDP to CTT_XML are adjacent, with CTT_NULL below and
// CTT_BIN above them. A new type placed between them would count as text.
bool is_text_type(int t) { return t >= CTT_SDP && t <= CTT_XML; }

// Content-Length: decimal digits only; -1 otherwise. Lengths past the ceiling read as the ceiling.
long parse_content_length(const char *v)
{
    while (*v == ' ' || *v == '\t')
        v++;
    // An empty or signed value stops here, so "-5" gives -1 and is not read as a number.
    if (!isdigit((unsigned char)*v))
        return -1;
    long n = 0;
    // Checked before the step: a long is 32 bits on the device, and ten times the ceiling is not.
    for (; isdigit((unsigned char)*v); v++)
        n = n > (HTTP_LENGTH_CEILING - 9) / 10 ? HTTP_LENGTH_CEILING : std::min(n * 10 + (*v - '0'), HTTP_LENGTH_CEILING);
    while (*v == ' ' || *v == '\t')
        v++;
    // Only blanks may follow the digits: "12 " gives 12, while "12 3" and "12,12" give -1.
    return *v ? -1 : n;
}

// Empties a list by taking its first unit until none is left. Starting afresh each round means no
// link of a unit already given back is ever followed.
void release_lines(pps_ctx *ul)
{
    for (;;) {
        void *u = pps_lookup_start(ul);
        pps_lookup_end(ul);
        if (!u)
            break;
        pps_ctx_ul_del(ul, u);
        hdrv_buf_free((hdrv_buf *)u);
    }
}

// Gives a message with two empty line lists and no buffer; the caller must attach one. Until lines
// are added, a plain push back to the pool is enough to undo this.
http_msg *take_msg()
{
    http_msg *msg = (http_msg *)ppstack_fl_pop(g_http_msg_fl);
    if (!msg)
        return nullptr;
    memset(msg, 0, sizeof(*msg));
    msg->msg_type = -1;
    pps_ctx_ul_init_nm(g_hdrv_buf_fl, &msg->hdr_ctx);
    pps_ctx_ul_init_nm(g_hdrv_buf_fl, &msg->ctt_ctx);
    return msg;
}

// Splits "Name: value" and adds it to the header list. For "Host: cam" the name is 4 characters
// long and the value pointer is set to offset 6. The line must already be terminated and must
// outlive the unit, as the value is not copied.
int line_parse(char *line, http_msg *msg)
{
    int i = 0;
    while (line[i] && !is_char_separator(line[i]))
        i++;
    int name_len = i;
    // The colon must directly end the name; a line without one, or with nothing before it, fails
    // the whole message.
    if (name_len == 0 || line[i] != ':') {
        log_print("http_line_parse::format error!!!\r\n");
        return -1;
    }
    i++;
    while (line[i] == ' ' || line[i] == '\t')
        i++;
    hdrv_buf *h = hdrv_buf_get();
    if (!h) {
        log_print("http_line_parse::get_hdrv_buf return NULL!!!\r\n");
        return -1;
    }
    // A name keeps at most 31 characters, so a search for a longer one finds nothing.
    int keep = name_len < (int)sizeof(h->header) ? name_len : (int)sizeof(h->header) - 1;
    memcpy(h->header, line, (size_t)keep);
    h->header[keep] = '\0';
    h->value_string = line + i;
    pps_ctx_ul_add(&msg->hdr_ctx, h);
    return 0;
}

} // namespace

int sys_buf_init()
{
    g_net_buf_fl = pps_ctx_fl_init(NET_BUF_NUM, NET_BUF_SIZE, true);
    if (!g_net_buf_fl) {
        log_print("sys_buf_init::net_buf_fl_init failed!!!\r\n");
        return 0;
    }
    log_print("net_buf_fl_init::num = %lu\r\n", (unsigned long)NET_BUF_NUM);
    g_hdrv_buf_fl = pps_ctx_fl_init(HDRV_BUF_NUM, sizeof(hdrv_buf), true);
    if (!g_hdrv_buf_fl) {
        log_print("sys_buf_init::hdrv_buf_fl_init failed!!!\r\n");
        // The first pool is given back, so a failed start leaves neither pool behind.
        pps_fl_free(g_net_buf_fl);
        g_net_buf_fl = nullptr;
        return 0;
    }
    log_print("hdrv_buf_fl_init::num = %lu\r\n", (unsigned long)HDRV_BUF_NUM);
    return 1;
}

// Call this only once all messages are freed: with the pool pointer null, net_buf_free would hand
// a pool buffer to free().
void sys_buf_deinit()
{
    pps_fl_free(g_net_buf_fl);
    pps_fl_free(g_hdrv_buf_fl);
    g_net_buf_fl = g_hdrv_buf_fl = nullptr;
}

char *net_buf_get() { return (char *)ppstack_fl_pop(g_net_buf_fl); }

void net_buf_free(char *buf)
{
    if (!buf)
        return;
    // Membership in the pool decides how the buffer is released. Anything else came from malloc,
    // through get_msg_large_buf or as a receive buffer the server handed over to the message.
    if (g_net_buf_fl && pps_safe_node(g_net_buf_fl, buf))
        ppstack_fl_push_tail(g_net_buf_fl, buf);
    else
        free(buf);
}

hdrv_buf *hdrv_buf_get() { return (hdrv_buf *)ppstack_fl_pop(g_hdrv_buf_fl); }

void hdrv_buf_free(hdrv_buf *buf)
{
    if (!buf)
        return;
    // The value is only a pointer into a message buffer, so it is cleared here and not freed.
    buf->header[0] = '\0';
    buf->value_string = nullptr;
    ppstack_push(g_hdrv_buf_fl, buf);
}

uint32_t hdrv_buf_free_count() { return pps_fl_count(g_hdrv_buf_fl); }

int http_msg_buf_init(int num)
{
    g_http_msg_fl = pps_ctx_fl_init((unsigned long)num, sizeof(http_msg), true);
    return g_http_msg_fl ? 1 : 0;
}

void http_msg_buf_deinit()
{
    pps_fl_free(g_http_msg_fl);
    g_http_msg_fl = nullptr;
}

http_msg *get_msg_buf()
{
    http_msg *msg = take_msg();
    if (!msg) {
        log_print("get_msg_buf pop null!!!\r\n");
        return nullptr;
    }
    msg->msg_buf = net_buf_get();
    if (!msg->msg_buf) {
        // The lists are still empty, so the message can go straight back without free_http_msg.
        ppstack_push(g_http_msg_fl, msg);
        return nullptr;
    }
    return msg;
}

// For messages that outgrow a pooled buffer. The size must include room for the terminator: the
// server asks for header plus body plus 1. It also asks for a single byte when it is about to swap
// in its own receive buffer.
http_msg *get_msg_large_buf(int size)
{
    if (size <= 0)
        return nullptr;
    http_msg *msg = take_msg();
    if (!msg) {
        log_print("get_msg_large_buf pop null!!!\r\n");
        return nullptr;
    }
    msg->msg_buf = (char *)malloc((size_t)size);
    if (!msg->msg_buf) {
        ppstack_push(g_http_msg_fl, msg);
        return nullptr;
    }
    return msg;
}

void free_http_msg(http_msg *msg)
{
    if (!msg)
        return;
    release_lines(&msg->hdr_ctx);
    release_lines(&msg->ctt_ctx);
    net_buf_free(msg->msg_buf);
    msg->msg_buf = nullptr;
    // Pushed last, because once it is in the pool another caller may take the message and reset
    // it.
    ppstack_push(g_http_msg_fl, msg);
}

// The returned length is the distance to the next line. "Host: a" with its CR LF returns 9, and an
// empty line returns 2. The flag behind more is written only on success, and tells whether another
// non-zero byte follows within len.
int http_get_line(char *buf, int len, int *more)
{
    int i = 0;
    for (;;) {
        while (i + 1 < len && !(buf[i] == '\r' && buf[i + 1] == '\n'))
            i++;
        if (i + 1 >= len)
            return -1;
        // A header value continued after a trailing comma runs on into the next line.
        if (i > 0 && buf[i - 1] == ',') {
            // Blanks replace the CR LF so both parts read as one value. "A: x," followed by "B: y"
            // becomes a single line of 13 bytes, its final CR LF included.
            buf[i] = buf[i + 1] = ' ';
            i += 2;
            continue;
        }
        break;
    }
    buf[i] = buf[i + 1] = '\0';
    int line_len = i + 2;
    if (more)
        *more = line_len < len && buf[line_len] != '\0';
    return line_len;
}

// Parses the start line and headers, and returns the offset of the body. "GET / HTTP/1.1" with the
// header "Host: a" gives 16 + 9 + 2 = 27. The server compares this with the header length it
// framed itself. After -1 some lines may already be on the list, so the caller must still release
// the message with free_http_msg.
int http_msg_parse_part1(char *p_buf, int buf_len, http_msg *msg)
{
    if (!p_buf || !msg || buf_len <= 0)
        return -1;
    msg->msg_type = -1;
    int more = 0;
    int line_len = http_get_line(p_buf, buf_len, &more);
    if (line_len < 0)
        return -1;

    char word[32];
    int next = 0;
    get_line_word(p_buf, 0, line_len, word, 31, &next, WORD_TYPE_STRING);
    int wlen = (int)strlen(word);
    if (wlen < 1 || wlen > 30)
        return -1;
    snprintf(msg->first_line, sizeof(msg->first_line), "%s", word);
    while (p_buf[next] == ' ')
        next++;
    // Not cut at the next blank: the pointer runs to the end of the start line, so for a request
    // the protocol version is still behind the address.
    msg->request_url = p_buf + next;
    if (strcasecmp(word, "HTTP/1.1") == 0 || strcasecmp(word, "HTTP/1.0") == 0) {
        char code[16];
        int n2 = 0;
        get_line_word(p_buf, next, line_len, code, sizeof(code), &n2, WORD_TYPE_NUM);
        int status = 0;
        if (!m_whole_in(code, 100, 999, &status))
            return -1;
        msg->msg_sub_type = (uint32_t)status;
        msg->msg_type = 1;
    } else {
        // An unknown method is no error here; the message stays a request with HTTP_MT_NULL.
        msg->msg_sub_type = HTTP_MT_NULL;
        for (const auto &m : kMethods)
            if (strcasecmp(word, m.name) == 0)
                msg->msg_sub_type = (uint32_t)m.code;
        msg->msg_type = 0;
    }

    int off = line_len;
    while (off < buf_len && p_buf[off] != '\0') {
        int l = http_get_line(p_buf + off, buf_len - off, &more);
        if (l < 0) {
            log_print("http_line_parse::get sip line error!!!\r\n");
            return -1;
        }
        // Only the CR LF itself was found, so the headers end here. Its two bytes count as header,
        // which puts off on the first body byte.
        if (l == 2) { // the empty line
            off += 2;
            break;
        }
        if (line_parse(p_buf + off, msg) < 0)
            return -1;
        off += l;
    }
    // Leaves out the start line: in the 27-byte example above it is 11.
    msg->hdr_len = off - line_len;

    for (void *u = pps_lookup_start(&msg->hdr_ctx); u; u = pps_lookup_next(&msg->hdr_ctx, u)) {
        hdrv_buf *h = (hdrv_buf *)u;
        if (strcasecmp(h->header, "Content-Length") == 0) {
            long n = parse_content_length(h->value_string);
            if (n < 0) {
                // The lookup must be ended on this early way out too, as on the normal one below.
                pps_lookup_end(&msg->hdr_ctx);
                log_print("http_msg_parse_part1::bad Content-Length[%s]!!!\r\n", h->value_string);
                return -1;
            }
            // The cast loses nothing, since the parsed length never exceeds HTTP_LENGTH_CEILING,
            // which is 2 to the power of 30.
            msg->ctt_len = (int)n;
        } else if (strcasecmp(h->header, "Content-Type") == 0) {
            char type[64];
            int n2 = 0;
            get_line_word(h->value_string, 0, (int)strlen(h->value_string), type, sizeof(type), &n2, WORD_TYPE_STRING);
            msg->ctt_type = CTT_NULL;
            for (const auto &c : kContentTypes)
                if (strcasecmp(type, c.name) == 0)
                    msg->ctt_type = c.code;
        }
    }
    pps_lookup_end(&msg->hdr_ctx);
    return line_len + msg->hdr_len;
}

// Hangs the body on the message as one nameless unit that points at p_buf. The unit is added
// before the text check, so the body can be reached even when the returned length is short.
int http_msg_parse_part2(char *p_buf, int buf_len, http_msg *msg)
{
    hdrv_buf *h = hdrv_buf_get();
    if (!h) {
        log_print("sip_msg_parse::get_hdrv_buf return NULL!!!\r\n");
        return -1;
    }
    h->header[0] = '\0';
    h->value_string = p_buf;
    pps_ctx_ul_add(&msg->ctt_ctx, h);
    if (is_text_type(msg->ctt_type)) {
        // A text body should hold no zero byte. If one of 100 bytes has a zero at offset 40, the
        // result is 40, and the caller sees the mismatch by comparing. Binary bodies skip this, as
        // zero bytes are ordinary there.
        int slen = (int)strnlen(p_buf, (size_t)buf_len);
        if (slen != buf_len) {
            log_print("http_msg_parse_part2::text xml strlen[%d] != ctx len[%d]!!!\r\n", slen, buf_len);
            return slen;
        }
    }
    return buf_len;
}

// Parses a message that lies whole in one buffer, and returns header plus body length. A body is
// attached only when its type is known and its length is above zero.
int sip_msg_parse(char *buf, int len, http_msg *msg)
{
    int hl = http_msg_parse_part1(buf, len, msg);
    if (hl < 0)
        return -1;
    if (msg->ctt_type != CTT_NULL && msg->ctt_len > 0) {
        // With a header of 200 bytes and a body of 50, len must be at least 250; a body still
        // incomplete is refused, not waited for.
        if (hl + msg->ctt_len > len)
            return -1;
        if (http_msg_parse_part2(buf + hl, msg->ctt_len, msg) < 0)
            return -1;
    }
    return hl + msg->ctt_len;
}

// Returns the first match in list order, ignoring case. The unit still belongs to the message and
// must not be freed or kept beyond it.
hdrv_buf *http_find_header(http_msg *msg, const char *name)
{
    if (!msg || !name)
        return nullptr;
    hdrv_buf *found = nullptr;
    for (void *u = pps_lookup_start(&msg->hdr_ctx); u; u = pps_lookup_next(&msg->hdr_ctx, u)) {
        if (strcasecmp(((hdrv_buf *)u)->header, name) == 0) {
            found = (hdrv_buf *)u;
            break;
        }
    }
    pps_lookup_end(&msg->hdr_ctx);
    return found;
}

// Null means the header is absent; a header present without a value gives an empty string.
const char *http_get_header_value(http_msg *msg, const char *name)
{
    hdrv_buf *h = http_find_header(msg, name);
    return h ? h->value_string : nullptr;
}

// The unit added by http_msg_parse_part2 has an empty name, so a search for a real name passes
// over it.
hdrv_buf *http_find_body_line(http_msg *msg, const char *name)
{
    if (!msg || !name)
        return nullptr;
    hdrv_buf *found = nullptr;
    for (void *u = pps_lookup_start(&msg->ctt_ctx); u; u = pps_lookup_next(&msg->ctt_ctx, u)) {
        if (strcasecmp(((hdrv_buf *)u)->header, name) == 0) {
            found = (hdrv_buf *)u;
            break;
        }
    }
    pps_lookup_end(&msg->ctt_ctx);
    return found;
}

// Takes the first unit of the body list, which for a parsed message is the whole body. Null when
// no body was attached.
char *get_http_ctt(http_msg *msg)
{
    if (!msg)
        return nullptr;
    void *u = pps_lookup_start(&msg->ctt_ctx);
    pps_lookup_end(&msg->ctt_ctx);
    return u ? ((hdrv_buf *)u)->value_string : nullptr;
}

// Formats a value into the message buffer and lists it under the given name. Here hdr_len is the
// write position in that buffer, not a parsed length. The buffer must hold at least kTxLineArea
// bytes, as one from get_msg_buf does.
int add_tx_msg_line(http_msg *msg, const char *name, const char *fmt, ...)
{
    if (!msg || !msg->msg_buf || !name || !fmt)
        return -1;
    hdrv_buf *h = hdrv_buf_get();
    if (!h) {
        log_print("add_tx_msg_line::get_hdrv_buf return NULL!!!\r\n");
        return -1;
    }
    int room = kTxLineArea - msg->hdr_len;
    va_list ap;
    va_start(ap, fmt);
    int n = room > 0 ? vsnprintf(msg->msg_buf + msg->hdr_len, (size_t)room, fmt, ap) : -1;
    va_end(ap);
    // A result equal to room is already cut, because the terminator needs a byte: room 10 takes 9
    // characters. The line is dropped whole and hdr_len stays, so the next call writes over the
    // remains.
    if (n < 0 || n >= room) {
        log_print("add_tx_msg_line::vsnprintf return %d !!!\r\n", n);
        hdrv_buf_free(h);
        return -1;
    }
    snprintf(h->header, sizeof(h->header), "%s", name);
    h->value_string = msg->msg_buf + msg->hdr_len;
    // The terminator is counted, so values stay separate strings: "close" written at 0 moves the
    // position to 6.
    msg->hdr_len += n + 1;
    pps_ctx_ul_add(&msg->hdr_ctx, h);
    return 0;
}

// Walks the name=value pairs until the name is found; returns 1 if so, 0 if not. The value is
// stored without its quotes, and one longer than cap - 1 is cut to fit while the result stays 1.
int http_get_auth_param(const char *text, int len, const char *name, char *dst, int cap)
{
    int i = 0;
    while (i < len && text[i]) {
        while (i < len && (text[i] == ' ' || text[i] == '\t' || text[i] == ',' || text[i] == ';'))
            i++;
        if (i >= len || !text[i])
            return 0;
        int ws = i;
        while (i < len && text[i] && !is_char_separator(text[i]))
            i++;
        // Without this step a separator where a name should start would keep the loop at the same
        // place forever.
        if (i == ws) { // a stray separator
            i++;
            continue;
        }
        // The lengths must agree as well, so "nonce" does not match inside "cnonce". Unlike header
        // names, case counts here.
        bool match = (size_t)(i - ws) == strlen(name) && strncmp(text + ws, name, (size_t)(i - ws)) == 0;
        while (i < len && (text[i] == ' ' || text[i] == '\t'))
            i++;
        const char *val = text + i;
        // Stays 0 for a name with no equals sign, which then counts as found with an empty value.
        int vlen = 0;
        if (i < len && text[i] == '=') {
            i++;
            while (i < len && (text[i] == ' ' || text[i] == '\t'))
                i++;
            if (i < len && text[i] == '"') {
                // Searching for the closing quote keeps commas and semicolons inside the value:
                // "a,b" in quotes is one value. Without a closing quote the rest cannot be split,
                // and the search ends.
                const char *q = (const char *)memchr(text + i + 1, '"', (size_t)(len - i - 1));
                if (!q)
                    return 0;
                val = text + i + 1;
                vlen = (int)(q - val);
                i = (int)(q - text) + 1;
            } else {
                val = text + i;
                while (i < len && text[i] && text[i] != ';' && text[i] != ',')
                    i++;
                vlen = (int)(text + i - val);
                while (vlen > 0 && (val[vlen - 1] == ' ' || val[vlen - 1] == '\t'))
                    vlen--;
            }
        }
        if (match) {
            // With no room at all, the presence of the name is still reported and dst is not
            // touched.
            if (cap <= 0)
                return 1;
            int n = vlen < cap - 1 ? vlen : cap - 1;
            memcpy(dst, val, (size_t)n);
            dst[n] = '\0';
            return 1;
        }
    }
    return 0;
}

// Fills auth from the Authorization header and returns 1 when the scheme is Digest and the five
// basic fields are present. It only extracts; comparing the response is up to the caller. After 0
// the structure may be untouched or partly filled, and must not be used.
int http_parse_digest_auth(http_msg *msg, http_digest_auth *auth)
{
    const char *v = http_get_header_value(msg, "Authorization");
    if (!v || !auth)
        return 0;
    memset(auth, 0, sizeof(*auth));
    char scheme[32];
    int next = 0;
    int len = (int)strlen(v);
    get_line_word(v, 0, len, scheme, sizeof(scheme), &next, WORD_TYPE_STRING);
    if (strcasecmp(scheme, "digest") != 0)
        return 0;
    const char *p = v + next;
    int plen = len - next;
    if (!http_get_auth_param(p, plen, "username", auth->auth_name, sizeof(auth->auth_name)) ||
        !http_get_auth_param(p, plen, "realm", auth->auth_realm, sizeof(auth->auth_realm)) ||
        !http_get_auth_param(p, plen, "nonce", auth->auth_nonce, sizeof(auth->auth_nonce)) ||
        !http_get_auth_param(p, plen, "uri", auth->auth_uri, sizeof(auth->auth_uri)) ||
        !http_get_auth_param(p, plen, "response", auth->auth_response, sizeof(auth->auth_response)))
        return 0;
    // Credentials without qop are accepted, and have no client nonce or counter to go with them.
    if (!http_get_auth_param(p, plen, "qop", auth->auth_qop, sizeof(auth->auth_qop))) {
        auth->auth_qop[0] = auth->auth_cnonce[0] = auth->auth_ncstr[0] = '\0';
        auth->auth_nc = 0;
        return 1;
    }
    http_get_auth_param(p, plen, "cnonce", auth->auth_cnonce, sizeof(auth->auth_cnonce));
    http_get_auth_param(p, plen, "nc", auth->auth_ncstr, sizeof(auth->auth_ncstr));
    char *end = nullptr;
    // strtoul reports an overflow only through errno and never clears it, so an older error would
    // otherwise spoil a good counter.
    errno = 0;
    unsigned long nc = strtoul(auth->auth_ncstr, &end, 16);
    // The whole text must be hexadecimal: "0000000a" gives 10, while "1g" gives 0, as does a
    // missing counter.
    auth->auth_nc = (end && *end == '\0' && errno == 0) ? (uint32_t)nc : 0;
    return 1;
}
