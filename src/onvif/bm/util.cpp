// Local address, default gateway, netmask arithmetic, TCP connect with a time-out, base64 and
// the word scanner the HTTP parser stands on.
#include "onvif/bm/util.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "tool/m_path.h"
#include "tool/m_clock.h"
#include "tool/m_utf8.h"

namespace {

// The NUL in the middle is a separator of its own, so a scan for the end of a word also stops at
// the end of the string. Slash, dot and dash are not in the set, which keeps a path or "HTTP/1.1"
// in one word.
constexpr char kSeparators[] = " \t\r\n,:{}()\0'\"?<>=;";
// The table has to be walked by this count, since strlen would stop at the embedded NUL after ten
// characters. The literal's own closing NUL is left out. Change the count together with the table.
constexpr int kSeparatorCount = 18;
constexpr const char *kFallbackGateway = "192.168.31.1";
constexpr int kIfConfBytes = 8192;

// Each of the three results has its own buffer, so a gateway, the fallback gateway and a mask can
// be held at the same time. A second call of the same function overwrites the text its first call
// returned.
char g_gateway[32];
char g_gateway_fallback[32];
char g_mask[32];

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its six-bit value: 'A' gives 0, 'a' 26, '0' 52. The padding sign, line
// breaks and whatever else is outside the alphabet give -1, which base64_decode takes as "skip
// this one".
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

// Owns a socket for the interface queries.
struct SockGuard {
    int fd;
    explicit SockGuard(int f) : fd(f) {}
    // Runs on every return path, so the interface functions can leave at any point without closing
    // the socket themselves. A failed socket() leaves fd negative, and then there is nothing to
    // close.
    ~SockGuard()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The interface list; count entries.
int read_ifconf(int fd, struct ifreq *reqs, int max)
{
    // ifc_len works in both directions: the call reads it as the size of the buffer in bytes and
    // leaves in it the bytes filled, so the division gives the number of records. A failed query
    // looks like an empty list.
    struct ifconf ifc;
    ifc.ifc_len = max * (int)sizeof(struct ifreq);
    ifc.ifc_req = reqs;
    if (ioctl(fd, SIOCGIFCONF, &ifc) < 0)
        return 0;
    return ifc.ifc_len / (int)sizeof(struct ifreq);
}

} // namespace

// The count includes the loopback interface: it is the index range for get_if_ip, not the number
// of usable addresses.
int get_if_nums()
{
    SockGuard s(socket(AF_INET, SOCK_DGRAM, 0));
    if (s.fd < 0)
        return 0;
    struct ifreq reqs[kIfConfBytes / sizeof(struct ifreq)];
    return read_ifconf(s.fd, reqs, (int)(sizeof(reqs) / sizeof(reqs[0])));
}

in_addr sockaddr_ipv4(const struct sockaddr &a)
{
    struct sockaddr_in in;
    // Keeps the copy below from reading past the end of a, should a platform have an IPv4 form
    // larger than the generic one.
    static_assert(sizeof(in) <= sizeof(a));
    memcpy(&in, &a, sizeof(in));
    return in.sin_addr;
}

// The address is in network byte order; 0 stands for a bad index, a loopback interface or a failed
// query. The list is read anew on each call, so an index means the same interface only while the
// list does not change.
uint32_t get_if_ip(int index)
{
    SockGuard s(socket(AF_INET, SOCK_DGRAM, 0));
    if (s.fd < 0)
        return 0;
    struct ifreq reqs[kIfConfBytes / sizeof(struct ifreq)];
    int n = read_ifconf(s.fd, reqs, (int)(sizeof(reqs) / sizeof(reqs[0])));
    if (index < 0 || index >= n)
        return 0;
    // The flags query writes its answer into the union that also holds the address. Asking through
    // a copy keeps reqs[index].ifr_addr intact for the return below.
    struct ifreq fr = reqs[index];
    if (ioctl(s.fd, SIOCGIFFLAGS, &fr) == 0 && (fr.ifr_flags & IFF_LOOPBACK))
        return 0;
    return sockaddr_ipv4(reqs[index].ifr_addr).s_addr;
}

// Takes the first interface in the kernel's order that is up and not loopback. Unlike get_if_ip,
// it passes over an interface whose flags cannot be read.
uint32_t get_default_if_ip()
{
    SockGuard s(socket(AF_INET, SOCK_DGRAM, 0));
    if (s.fd < 0)
        return 0;
    struct ifreq reqs[kIfConfBytes / sizeof(struct ifreq)];
    int n = read_ifconf(s.fd, reqs, (int)(sizeof(reqs) / sizeof(reqs[0])));
    for (int i = 0; i < n; i++) {
        struct ifreq fr = reqs[i];
        if (ioctl(s.fd, SIOCGIFFLAGS, &fr) != 0)
            continue;
        if ((fr.ifr_flags & IFF_UP) && !(fr.ifr_flags & IFF_LOOPBACK))
            return sockaddr_ipv4(reqs[i].ifr_addr).s_addr;
    }
    return 0;
}

// Tries the stricter choice first. The second pass does not ask whether an interface is up, so one
// that has an address but is down can still supply it. 0 means neither pass found an address.
uint32_t net_get_local_ip()
{
    uint32_t ip = get_default_if_ip();
    if (ip)
        return ip;
    int n = get_if_nums();
    for (int i = 0; i < n; i++) {
        ip = get_if_ip(i);
        if (ip)
            return ip;
    }
    return 0;
}

// Fills six bytes at mac from the first non-loopback interface that reports a hardware address,
// whether it is up or not. Returns 0 on success and -1 otherwise, with mac left untouched.
int get_default_if_mac(uint8_t *mac)
{
    SockGuard s(socket(AF_INET, SOCK_DGRAM, 0));
    if (s.fd < 0 || !mac)
        return -1;
    struct ifreq reqs[kIfConfBytes / sizeof(struct ifreq)];
    int n = read_ifconf(s.fd, reqs, (int)(sizeof(reqs) / sizeof(reqs[0])));
    for (int i = 0; i < n; i++) {
        struct ifreq fr = reqs[i];
        if (ioctl(s.fd, SIOCGIFFLAGS, &fr) != 0 || (fr.ifr_flags & IFF_LOOPBACK))
            continue;
        fr = reqs[i];
        if (ioctl(s.fd, SIOCGIFHWADDR, &fr) != 0)
            continue;
        memcpy(mac, fr.ifr_hwaddr.sa_data, 6);
        return 0;
    }
    return -1;
}

// Scans the routing table for the row whose destination is all zeros, the default route. The
// column titles also read as three words but fail that comparison. Returns nullptr when the table
// cannot be opened or holds no such row.
const char *get_default_gateway()
{
    FILE *fp = m_path_fopen(m_path("/proc/net/route"), "r");
    if (!fp)
        return nullptr;
    char line[100];
    const char *result = nullptr;
    while (fgets(line, sizeof(line), fp)) {
        char ifname[64], dest[64], gw[64];
        if (sscanf(line, "%63s %63s %63s", ifname, dest, gw) != 3)
            continue;
        if (strcmp(dest, "00000000") != 0)
            continue;
        char *end = nullptr;
        // On a little-endian machine the text 0101A8C0 becomes the number 0x0101A8C0, whose bytes
        // in memory are C0 A8 01 01, that is 192.168.1.1. Swapping bytes here would turn the
        // address around.
        unsigned long v = strtoul(gw, &end, 16);
        if (end == gw)
            continue;
        struct in_addr a;
        a.s_addr = (uint32_t)v; // the kernel prints the address in memory order
        snprintf(g_gateway, sizeof(g_gateway), "%s", inet_ntoa(a));
        result = g_gateway;
        break;
    }
    fclose(fp);
    return result;
}

const char *get_default_gateway_fallback()
{
    snprintf(g_gateway_fallback, sizeof(g_gateway_fallback), "%s", kFallbackGateway);
    return g_gateway_fallback;
}

const char *get_mask_by_prefix_len(int len)
{
    if (len < 0)
        len = 0;
    if (len > 32)
        len = 32;
    // Length 0 needs its own case because shifting a 32-bit value by 32 is undefined. Length 20
    // shifts by 12 and gives 0xFFFFF000, printed as 255.255.240.0.
    uint32_t m = len == 0 ? 0 : 0xFFFFFFFFu << (32 - len);
    snprintf(g_mask, sizeof(g_mask), "%u.%u.%u.%u", (m >> 24) & 0xFF, (m >> 16) & 0xFF, (m >> 8) & 0xFF, m & 0xFF);
    return g_mask;
}

int get_prefix_len_by_mask(const char *mask)
{
    if (!mask)
        return 0;
    uint32_t m = ntohl(inet_addr(mask));
    int n = 0;
    for (int bit = 31; bit >= 0 && (m & (1u << bit)); bit--)
        n++;
    return n;
}

// A dotted address is converted directly and never reaches the resolver; a name may block in
// gethostbyname. The result is in network byte order, with 0 for a null or unresolved host.
uint32_t get_address_by_name(const char *host)
{
    if (!host)
        return 0;
    if (is_ip_address(host))
        return inet_addr(host);
    struct hostent *h = gethostbyname(host);
    if (!h || !h->h_addr_list[0])
        return 0;
    uint32_t a;
    memcpy(&a, h->h_addr_list[0], sizeof(a));
    return a;
}

// rip is expected in network byte order, as get_address_by_name returns it, and port in host
// order. The caller owns the descriptor returned; on failure it is closed here and -1 comes back.
int tcp_connect_timeout(uint32_t rip, int port, int timeout_ms)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        printf("tcp_connect_timeout socket failed\n");
        return -1;
    }
    // On Linux the send time-out also limits connect(), so no non-blocking socket or poll is
    // needed. 1500 ms is split into 1 s and 500000 us. The option stays set, so later sends on
    // this socket are limited by it too.
    struct timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    printf("tcp_cfd:%d\n", fd);
    struct sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = rip;
    addr.sin_port = htons((uint16_t)port);
    if (connect(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Returns 1 or 0, not a length. Too small a target is refused before anything is written; an empty
// source gives an empty string.
int base64_encode(const uint8_t *source, uint32_t sourcelen, char *target, uint32_t targetlen)
{
    if (!target || (!source && sourcelen))
        return 0;
    // Four characters for each started group of three bytes, plus the NUL: 5 bytes need 4 * 2 + 1
    // = 9. The sum is done in 64 bits so that a very large sourcelen cannot wrap to a small need.
    uint64_t need = 4ull * ((sourcelen + 2ull) / 3) + 1;
    if (targetlen < need)
        return 0;
    uint32_t o = 0;
    for (uint32_t i = 0; i < sourcelen; i += 3) {
        uint32_t rest = sourcelen - i;
        uint32_t v = (uint32_t)source[i] << 16;
        if (rest > 1)
            v |= (uint32_t)source[i + 1] << 8;
        if (rest > 2)
            v |= source[i + 2];
        target[o++] = kB64[(v >> 18) & 63];
        target[o++] = kB64[(v >> 12) & 63];
        // A short last group is padded: the two bytes "Ma" give v = 0x4D6100 and the text "TWE=",
        // a single byte gives two signs of padding.
        target[o++] = rest > 1 ? kB64[(v >> 6) & 63] : '=';
        target[o++] = rest > 2 ? kB64[v & 63] : '=';
    }
    target[o] = '\0';
    return 1;
}

// Returns the number of bytes written, or -1 when target is too small, in which case the bytes
// that did fit are already there. No NUL is added.
int base64_decode(const char *source, uint8_t *target, uint32_t targetlen)
{
    if (!source || !target)
        return -1;
    uint32_t acc = 0, bits = 0, out = 0;
    for (const char *p = source; *p; p++) {
        int v = b64_value(*p);
        if (v < 0)
            continue;
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        // At most one byte is ready per character, and fewer than eight bits stay behind. For
        // "TWE=", T and W make 12 bits, of which 'M' goes out and 4 stay; E makes them 10, 'a'
        // goes out and 2 are left over.
        if (bits >= 8) {
            bits -= 8;
            if (out >= targetlen)
                return -1;
            target[out++] = (uint8_t)(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    return (int)out;
}

int base64_decode_in_place(char *str)
{
    if (!str)
        return 0;
    // Source and target may be the same memory because four characters give three bytes at most:
    // the write position stays behind the character being read.
    int n = base64_decode(str, (uint8_t *)str, (uint32_t)strlen(str));
    if (n < 0)
        n = 0;
    str[n] = '\0';
    return n;
}

int is_ip_address(const char *address)
{
    if (!address)
        return 0;
    size_t len = strlen(address);
    if (len == 0 || len > 15)
        return 0;
    const char *p = address;
    for (int group = 0; group < 4; group++) {
        int digits = 0, value = 0;
        while (isdigit((unsigned char)*p)) {
            value = value * 10 + (*p - '0');
            digits++;
            p++;
        }
        if (digits < 1 || digits > 3 || value > 255)
            return 0;
        if (group < 3) {
            if (*p != '.')
                return 0;
            p++;
        }
    }
    return *p == '\0';
}

// Plain digits only: a sign or a decimal point makes it 0. An empty string has no offending
// character and gives 1.
int is_number(const char *str)
{
    if (!str)
        return 0;
    for (; *str; str++)
        if (!isdigit((unsigned char)*str))
            return 0;
    return 1;
}

int is_char_digit(char c) { return c >= '0' && c <= '9'; }

int is_char_separator(char c)
{
    for (int i = 0; i < kSeparatorCount; i++)
        if (kSeparators[i] == c)
            return 1;
    return 0;
}

int is_char_url(char c) { return isalpha((unsigned char)c) || c == '#' || c == '/' || c == '@'; }

int get_line_word(const char *line, int cur_word_offset, int line_max_len, char *word_buf, int buf_len,
                  int *next_word_offset, int w_t)
{
    // Offsets and line_max_len are all counted from the start of line, so a caller walks a line by
    // passing *next_word_offset back in. With WORD_TYPE_STRING, "Host: x" yields "Host", then ":",
    // then "x".
    int i = cur_word_offset;
    if (buf_len > 0)
        word_buf[0] = '\0';
    while (i < line_max_len && (line[i] == ' ' || line[i] == '\t'))
        i++;
    *next_word_offset = i;
    if (i >= line_max_len || line[i] == '\0')
        return 0;
    int start = i;
    while (i < line_max_len && !is_char_separator(line[i]))
        i++;
    int wlen = i - start;
    // A word that does not fit leaves the buffer empty and the next offset at the start of that
    // word. The test also catches a buf_len of 0 before anything is copied.
    if (wlen >= buf_len)
        return 1;
    if (w_t == WORD_TYPE_STRING && wlen == 0) {
        if (buf_len >= 2) {
            word_buf[0] = line[start];
            word_buf[1] = '\0';
        }
        i = start + 1;
    } else {
        bool digits_only = true;
        for (int k = start; k < start + wlen; k++)
            if (!is_char_digit(line[k]))
                digits_only = false;
        // In number mode a word with any other character comes back empty, yet the offset still
        // moves past it.
        if (w_t == WORD_TYPE_NUM && !digits_only) {
            word_buf[0] = '\0';
        } else {
            memcpy(word_buf, line + start, (size_t)wlen);
            word_buf[wlen] = '\0';
        }
    }
    *next_word_offset = i;
    return i < line_max_len && line[i] != '\0';
}

// Only CR followed by LF ends a line; a lone CR or LF is part of it. For "a\r\nb" from offset 0,
// *len is 1, *next_offset is 3 and the result is 1 as text follows. An empty line gives *len 0.
int get_line_len(const char *buf, int cur_offset, int max_len, int *len, int *next_offset)
{
    int i = cur_offset;
    while (i < max_len && buf[i] != '\0' && !(buf[i] == '\r' && i + 1 < max_len && buf[i + 1] == '\n'))
        i++;
    *len = i - cur_offset;
    if (i < max_len && buf[i] == '\r')
        i += 2;
    *next_offset = i;
    return i < max_len && buf[i] != '\0';
}

void lowercase(char *str)
{
    for (; str && *str; str++)
        *str = (char)tolower((unsigned char)*str);
}

void uppercase(char *str)
{
    for (; str && *str; str++)
        *str = (char)toupper((unsigned char)*str);
}

// Widens at most 64 characters to two bytes each, low byte first: "ab" becomes 61 00 62 00 and
// returns 4. The calloc supplies the high bytes and a two-byte terminator. The caller frees *out,
// which is also set for an empty string although that returns 0.
int str_to_wide(char **out, const char *str)
{
    if (!out || !str)
        return 0;
    size_t n = strnlen(str, 64);
    char *w = (char *)calloc(n * 2 + 2, 1);
    if (!w)
        return 0;
    for (size_t i = 0; i < n; i++)
        w[2 * i] = str[i];
    *out = w;
    return (int)(n * 2);
}

char *hex_encode_xor(const uint8_t *data, int len, int key)
{
    if (!data || len < 0)
        return nullptr;
    char *out = (char *)malloc((size_t)len * 2 + 1);
    if (!out)
        return nullptr;
    // Each byte is combined with the low eight bits of 7 - key: with key 2 the mask is 5, so 0x10
    // is written as "15". Every snprintf also writes a NUL, which the next pair overwrites.
    for (int i = 0; i < len; i++)
        snprintf(out + 2 * i, 3, "%02X", (uint8_t)(data[i] ^ (uint8_t)(7 - key)));
    out[2 * len] = '\0';
    return out;
}

// Undoes hex_encode_xor when given the same key: "15" with key 2 gives 0x10 again. Odd length or a
// non-hex character yields nullptr. The caller frees the result, which has no closing NUL, so the
// length from out_len matters.
uint8_t *hex_decode_xor(const char *text, int key, int *out_len)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text);
    if (n % 2)
        return nullptr;
    uint8_t *out = (uint8_t *)malloc(n / 2 + 1);
    if (!out)
        return nullptr;
    for (size_t i = 0; i < n; i += 2) {
        if (!isxdigit((unsigned char)text[i]) || !isxdigit((unsigned char)text[i + 1])) {
            free(out);
            return nullptr;
        }
        char pair[3] = {text[i], text[i + 1], 0};
        out[i / 2] = (uint8_t)(strtoul(pair, nullptr, 16) ^ (uint8_t)(7 - key));
    }
    if (out_len)
        *out_len = (int)(n / 2);
    return out;
}

// *offset must stand on the opening quote. For "abc" in quotes at offset 0 the result is 3 and the
// offset becomes 5, past both quotes. There is no escape for a quote inside, and on failure the
// offset does not move.
int asn_dq_string_get(char *out, int out_len, const char *text, int *offset)
{
    if (!out || !text || !offset)
        return -1;
    const char *p = text + *offset;
    if (*p != '"')
        return -1;
    const char *end = strchr(p + 1, '"');
    if (!end)
        return -1;
    int len = (int)(end - p - 1);
    if (len >= out_len) {
        printf("asn_dq_string_get::string len %d > max len\r\n", len);
        return -1;
    }
    memcpy(out, p + 1, (size_t)len);
    out[len] = '\0';
    *offset += len + 2;
    return len;
}

namespace {

// XML 1.0's Char: tab, LF, CR, and every code point from the space up but the surrogates and
// U+FFFE and U+FFFF.
bool xml_char(uint32_t cp)
{
    if (cp < 0x20)
        return cp == '\t' || cp == '\n' || cp == '\r';
    return cp != 0xFFFE && cp != 0xFFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

} // namespace

int xml_escape(char *dst, size_t cap, const char *src)
{
    if (!cap)
        return -1;
    size_t o = 0;
    const unsigned char *s = (const unsigned char *)(src ? src : "");
    while (*s) {
        uint32_t cp = 0;
        int len = m_utf8_char(s, &cp);
        const char *rep;
        size_t n;
        // A broken sequence leaves no usable code point, so it is switched on as U+FFFD, which has
        // no case and falls to the default.
        switch (len ? cp : 0xFFFD) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': rep = "&quot;"; break;
        case '\'': rep = "&apos;"; break;
        // A reader folds these blanks to spaces in an attribute, and a CR into the line end in
        // text: as references they come back as they were.
        case '\t': rep = "&#9;"; break;
        case '\n': rep = "&#10;"; break;
        case '\r': rep = "&#13;"; break;
        default: rep = nullptr;
        }
        if (rep) {
            n = strlen(rep);
        } else if (!len || !xml_char(cp)) {
            // Control characters are dropped; any other byte or character XML 1.0 does not
            // allow (broken UTF-8, U+FFFE, U+FFFF) becomes the replacement character.
            if (len && cp < 0x20) {
                s += len;
                continue;
            }
            rep = "\xEF\xBF\xBD";
            n = 3;
        } else {
            rep = (const char *)s;
            n = (size_t)len;
        }
        // Using >= keeps one byte for the NUL: "&" needs a cap of 6 for its five-character entity.
        // On overflow dst still ends cleanly after the last whole character or entity.
        if (o + n >= cap) {
            dst[o] = '\0';
            return -1;
        }
        memcpy(dst + o, rep, n);
        o += n;
        // After a broken sequence only one byte is skipped, so a valid character right behind it
        // is still picked up.
        s += len ? len : 1;
    }
    dst[o] = '\0';
    return (int)o;
}

namespace {

struct xml_entity {
    const char *name;
    char c;
};
// The names carry their semicolon but no "&", because matching starts after it. "&lt" without the
// semicolon therefore stays plain text.
constexpr xml_entity kXmlEntities[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};

// A character reference after "&#": its code point and length through ";", or 0 when there is none.
int char_ref(const char *s, const char *end, uint32_t *cp)
{
    const char *p = s;
    int base = 10;
    if (p < end && (*p == 'x' || *p == 'X')) {
        base = 16;
        p++;
    }
    uint32_t v = 0;
    int digits = 0;
    for (; p < end && *p != ';'; p++, digits++) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            return 0;
        v = v * (uint32_t)base + (uint32_t)d;
        // Checked after each digit, so v is small enough that the next multiplication cannot wrap,
        // however many digits follow.
        if (v > 0x10FFFF)
            return 0;
    }
    // Control characters XML cannot carry (NUL would even cut the value) and surrogates are no
    // characters: such a reference stays as written.
    if (p >= end || !digits || !xml_char(v))
        return 0;
    *cp = v;
    // The count covers an "x" and the semicolon: "x41;" sets the code point to 65 and returns 4.
    return (int)(p + 1 - s);
}

// Writes one to four bytes without a NUL and returns how many; U+20AC becomes E2 82 AC. The code
// point must already be checked, as char_ref does.
int utf8_put(char *o, uint32_t cp)
{
    if (cp < 0x80) {
        o[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        o[0] = (char)(0xC0 | (cp >> 6));
        o[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        o[0] = (char)(0xE0 | (cp >> 12));
        o[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        o[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    o[0] = (char)(0xF0 | (cp >> 18));
    o[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    o[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    o[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace

// One pass, with w never ahead of r. Decoded output is not looked at again, so "&amp;lt;" becomes
// "&lt;" and not "<".
int xml_unescape_in_place(char *s, int len)
{
    const char *end = s + len;
    const char *r = s;
    char *w = s;
    while (r < end) {
        if (*r != '&') {
            *w++ = *r++;
            continue;
        }
        const char *a = r + 1;
        bool done = false;
        if (a < end && *a == '#') {
            uint32_t cp;
            if (int n = char_ref(a + 1, end, &cp)) {
                // "&#" plus the reference is never shorter than the UTF-8 it stands for.
                w += utf8_put(w, cp);
                r = a + 1 + n;
                done = true;
            }
        } else {
            for (const xml_entity &e : kXmlEntities) {
                size_t n = strlen(e.name);
                if ((size_t)(end - a) >= n && memcmp(a, e.name, n) == 0) {
                    *w++ = e.c;
                    r = a + n;
                    done = true;
                    break;
                }
            }
        }
        if (!done)
            *w++ = *r++;
    }
    // The NUL is written only when the text shrank. At full length it would land on s[len], which
    // may not belong to the caller.
    if (w < end)
        *w = '\0';
    return (int)(w - s);
}

void utf8_copy(char *dst, size_t cap, const char *src)
{
    if (!cap)
        return;
    size_t n = src ? strlen(src) : 0;
    if (n >= cap) {
        n = cap - 1;
        // The last character kept must be whole: find its lead byte and drop it when its
        // sequence runs past the cut.
        size_t k = n;
        while (k > 0 && n - k < 4 && ((unsigned char)src[k - 1] & 0xC0) == 0x80)
            k--;
        if (k > 0 && (unsigned char)src[k - 1] >= 0xC0) {
            unsigned char lead = (unsigned char)src[k - 1];
            // With cap 5, "ab" and the three-byte U+20AC are first cut to four bytes. The lead
            // byte at index 2 needs three but has two before the cut, so n drops to 2 and "ab" is
            // kept.
            size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (n - (k - 1) < need)
                n = k - 1;
        }
    }
    if (n)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

int is_http_url(const char *url)
{
    if (!url || strncasecmp(url, "http://", 7) != 0)
        return 0;
    const char *p = url + 7;
    const char *host = p;
    while (isalnum((unsigned char)*p) || *p == '.' || *p == '-')
        p++;
    size_t hl = (size_t)(p - host);
    if (hl == 0 || hl >= 32)
        return 0;
    if (*p == ':') {
        p++;
        long port = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; p++, digits++) {
            port = port * 10 + (*p - '0');
            if (port > 65535)
                return 0;
        }
        if (!digits || port < 1)
            return 0;
    }
    // Whatever follows host and port must be a slash or the end, which turns away user names
    // before an "@", bracketed IPv6 hosts and a query without a path.
    if (*p && *p != '/')
        return 0;
    const char *path = p;
    for (; *p; p++)
        if ((unsigned char)*p <= 0x20 || (unsigned char)*p >= 0x7f)
            return 0;
    return (size_t)(p - path) < 256;
}

// The strict counterpart of xml_escape: it refuses text that xml_escape would repair. s must not
// be null; an empty string passes.
int xml_text_ok(const char *s)
{
    const unsigned char *p = (const unsigned char *)s;
    while (*p) {
        uint32_t cp = 0;
        int n = m_utf8_char(p, &cp);
        if (!n || !xml_char(cp))
            return 0;
        p += n;
    }
    return 1;
}
