// WS-Discovery: one thread serves the multicast socket; every Probe within its sender's answer
// rate gets a ProbeMatch sent to the prober and to the group.
#include "onvif/onvif/onvif_probe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ifaddrs.h>
#include <poll.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "onvif/OnvifModule.h"
#include "onvif/bm/hxml.h"
#include "onvif/bm/sys_inc.h"
#include "onvif/bm/util.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_pkt.h"
#include "tool/m_clock.h"
#include "tool/m_log.h"

namespace {

constexpr int kPort = 3702;
constexpr const char *kGroup = "239.255.255.250";
constexpr int kBufSize = 10240;
constexpr int kXAddrField = 256;
// The XAddrs key: the stream address is XORed with it, then rotated right by three bits.
constexpr unsigned char kXAddrKey = 0x5A;
// The maker namespace of the ProbeMatch Types.
constexpr const char *kMakerNs = "http://www.quillmarten.com/vr/kq";

std::atomic<bool> g_probe_run{false};
// Raised before the discovery thread starts and lowered by it as its last step: the stop waits on
// this, not on the thread's handle, which the starter may not have stored yet when a thread ends.
std::atomic<bool> g_probe_alive{false};

unsigned char ror3(unsigned char c) { return (unsigned char)((c >> 3) | (c << 5)); }
unsigned char rol3(unsigned char c) { return (unsigned char)((c << 3) | (c >> 5)); }

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

const char *node_text(xml_node *parent, const char *name)
{
    xml_node *n = xml_node_soap_get(parent, name);
    return n && n->data ? n->data : nullptr;
}

// What one sender (or all together) may still draw, refilled with the time since it was last seen:
// answers and quiet datagrams in milliseconds of their intervals, answer bytes in bytes.
struct probe_credit {
    uint32_t addr;
    uint32_t seen_ms;
    uint32_t answer_ms;
    uint32_t quiet_ms;
    uint32_t bytes;
    bool used;
};

// A sender's place in the line for the total's reserve: whether it has been answered, when it was
// last answered, or first heard asking when never; when its last Probe came, and whether one has
// been left unanswered since.
struct line_place {
    uint32_t addr;
    uint32_t line_ms;
    uint32_t probe_ms;
    bool waits;
    bool used;
    bool answered;
};

// A Probe held back for a moment, the reserve short of an answer while its sender was first in
// line: the sender, the port it came from, when it came and its MessageID.
struct held_probe {
    uint32_t addr;
    uint16_t port;
    uint32_t since_ms;
    char msg_id[128];
    bool used;
};

constexpr uint32_t kSourceAnswerCap = PROBE_SOURCE_BURST * PROBE_SOURCE_INTERVAL_MS;
constexpr uint32_t kSourceQuietCap = PROBE_QUIET_BURST * PROBE_QUIET_INTERVAL_MS;
constexpr uint32_t kTotalAnswerCap = PROBE_TOTAL_BURST * PROBE_TOTAL_INTERVAL_MS;
constexpr uint32_t kTotalQuietCap = PROBE_TOTAL_QUIET_BURST * PROBE_TOTAL_QUIET_INTERVAL_MS;
// More than any ProbeMatch takes (about 2.3 kB with the longest MessageID and XAddrs): the answer
// bytes a sender must have left to be answered.
constexpr uint32_t kLargestMatch = 3072;
constexpr const char *kProbeAction = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";

probe_credit g_sources[PROBE_SOURCES];
line_place g_line[PROBE_LINE];
held_probe g_held[PROBE_DEFERRED];
probe_credit g_total;
probe_credit g_group; // the group is a destination too: its copies have a byte budget of their own

uint32_t topped(uint32_t have, uint64_t gain, uint32_t cap)
{
    return gain >= cap || have + gain >= cap ? cap : have + (uint32_t)gain;
}

// Answer bytes at once and a second: of one destination, and of all together.
struct byte_budget {
    uint32_t burst, per_s;
};
constexpr byte_budget kDestinationBytes{PROBE_REPLY_BYTES_BURST, PROBE_REPLY_BYTES_PER_S};
constexpr byte_budget kTotalBytes{PROBE_TOTAL_REPLY_BYTES_BURST, PROBE_TOTAL_REPLY_BYTES_PER_S};

void refill(probe_credit &c, uint32_t now, uint32_t answer_cap, uint32_t quiet_cap, const byte_budget &b)
{
    uint32_t gain = now - c.seen_ms;
    c.answer_ms = topped(c.answer_ms, gain, answer_cap);
    c.quiet_ms = topped(c.quiet_ms, gain, quiet_cap);
    c.bytes = topped(c.bytes, (uint64_t)gain * b.per_s / 1000, b.burst);
    c.seen_ms = now;
}

// The answer bytes an entry would have now.
uint32_t bytes_now(const probe_credit &c, uint32_t now)
{
    return topped(c.bytes, (uint64_t)(now - c.seen_ms) * PROBE_REPLY_BYTES_PER_S / 1000, PROBE_REPLY_BYTES_BURST);
}

// The sender's entry, refilled to now. A new sender takes the entry with the most answer bytes
// left (forgetting a sender whose budget is whole loses nothing, while one that was just answered
// stays remembered however many others come, so that senders taking turns cannot give it its
// budget back); of those, the one heard longest ago.
probe_credit &source_credit(uint32_t addr, uint32_t now)
{
    probe_credit *evict = &g_sources[0];
    for (probe_credit &c : g_sources) {
        if (c.used && c.addr == addr) {
            refill(c, now, kSourceAnswerCap, kSourceQuietCap, kDestinationBytes);
            return c;
        }
        if (!evict->used)
            continue;
        uint32_t have = bytes_now(c, now), best = bytes_now(*evict, now);
        if (!c.used || have > best || (have == best && (int32_t)(c.seen_ms - evict->seen_ms) < 0))
            evict = &c;
    }
    *evict = {addr, now, kSourceAnswerCap, kSourceQuietCap, PROBE_REPLY_BYTES_BURST, true};
    return *evict;
}

// Whether a sender waits for an answer: a Probe of its is unanswered, and it asked lately (one
// that stopped asking waits for nothing any more).
bool waiting(const line_place &l, uint32_t now)
{
    return l.used && l.waits && now - l.probe_ms < PROBE_WAIT_LAPSE_MS;
}

// Whether a comes before b in the line: one waiting for its first answer before one answered
// already, then the earlier place.
bool before_in_line(const line_place &a, const line_place &b)
{
    return a.answered != b.answered ? !a.answered : (int32_t)(a.line_ms - b.line_ms) < 0;
}

// The sender's place in the line. A new sender takes the place of one that waits for nothing, the
// one latest in the line; every place waiting, of the one latest in the line. So however many
// senders come and go, up to PROBE_LINE of them, each keeps its place from its first Probe on.
line_place &line_of(uint32_t addr, uint32_t now)
{
    line_place *evict = &g_line[0];
    for (line_place &l : g_line) {
        if (l.used && l.addr == addr)
            return l;
        if (!evict->used)
            continue;
        bool lw = waiting(l, now), ew = waiting(*evict, now);
        if (!l.used || (lw != ew ? !lw : before_in_line(*evict, l)))
            evict = &l;
    }
    *evict = {addr, now, now, false, true, false};
    return *evict;
}

// The waiting senders ahead of one in the line.
uint32_t ahead_in_line(const line_place &l, uint32_t now)
{
    uint32_t before = 0;
    for (const line_place &o : g_line)
        before += waiting(o, now) && before_in_line(o, l);
    return before;
}

// Whether a waiting sender is among the first in the line, as many as the answers the total's
// bytes still hold: the reserve (the total's last quarter) goes to them in the line's order, so
// senders from however many addresses, each answered in its turn, are not answered before an
// honest prober whose turn has come.
bool waits_longest(const line_place &l, const probe_credit &total, uint32_t now)
{
    return waiting(l, now) && ahead_in_line(l, now) < std::max<uint32_t>(1, total.bytes / kLargestMatch);
}

probe_credit &total_credit(uint32_t now)
{
    if (!g_total.used)
        g_total = {0, now, kTotalAnswerCap, kTotalQuietCap, PROBE_TOTAL_REPLY_BYTES_BURST, true};
    refill(g_total, now, kTotalAnswerCap, kTotalQuietCap, kTotalBytes);
    return g_total;
}

// Whether a copy of len bytes may go to the group now; spends it when it may.
bool group_copy_allowed(uint32_t len)
{
    uint32_t now = (uint32_t)m_clock_mono_ms();
    if (!g_group.used)
        g_group = {0, now, 0, 0, PROBE_REPLY_BYTES_BURST, true};
    refill(g_group, now, 0, 0, kDestinationBytes);
    if (g_group.bytes < len)
        return false;
    g_group.bytes -= len;
    return true;
}

bool may_answer(const probe_credit &src, const probe_credit &total)
{
    return src.answer_ms >= PROBE_SOURCE_INTERVAL_MS && total.answer_ms >= PROBE_TOTAL_INTERVAL_MS;
}

bool may_stay_quiet(const probe_credit &src, const probe_credit &total)
{
    return src.quiet_ms >= PROBE_QUIET_INTERVAL_MS && total.quiet_ms >= PROBE_TOTAL_QUIET_INTERVAL_MS;
}

void spend(uint32_t &credit, uint32_t cost) { credit = credit > cost ? credit - cost : 0; }

// The text of an element, without the blanks around it.
bool text_is(xml_node *n, const char *want)
{
    if (!n || !n->data)
        return false;
    const char *t = n->data;
    while (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n')
        t++;
    size_t len = strlen(t);
    while (len > 0 && (t[len - 1] == ' ' || t[len - 1] == '\t' || t[len - 1] == '\r' || t[len - 1] == '\n'))
        len--;
    return len == strlen(want) && strncmp(t, want, len) == 0;
}

// The MessageID of a datagram that is a whole SOAP Probe, into msg_id; false for anything else.
bool probe_of(xml_node *root, char *msg_id, size_t cap)
{
    if (!root || !root->name || soap_strcmp(root->name, "Envelope") != 0)
        return false;
    xml_node *header = xml_node_soap_get(root, "Header");
    xml_node *body = xml_node_soap_get(root, "Body");
    if (!header || !body || !xml_node_soap_get(body, "Probe"))
        return false;
    if (!text_is(xml_node_soap_get(header, "Action"), kProbeAction))
        return false;
    const char *id = node_text(header, "MessageID");
    if (!id || !id[0] || strlen(id) >= cap)
        return false;
    snprintf(msg_id, cap, "%s", id);
    return true;
}

// Whether an address lies on a network of one of the device's own interfaces (or is "this host",
// 0.0.0.0, the source of a Probe sent on the device itself before it has an address): only there
// can a prober be, so only there are answers sent. The interfaces are read again at most once a
// second (discovery thread only), so that a flood costs no more than that.
bool on_own_network(uint32_t addr, uint32_t now)
{
    if (addr == htonl(INADDR_ANY))
        return true;
    struct own_net {
        uint32_t addr, mask;
    };
    static std::vector<own_net> nets;
    static uint32_t read_ms;
    static bool read_once;
    if (!read_once || now - read_ms >= 1000) {
        read_once = true;
        read_ms = now;
        nets.clear();
        struct ifaddrs *list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (struct ifaddrs *i = list; i; i = i->ifa_next) {
                if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
                    continue;
                struct sockaddr_in own, mask;
                memcpy(&own, i->ifa_addr, sizeof(own));
                memcpy(&mask, i->ifa_netmask, sizeof(mask));
                nets.push_back({own.sin_addr.s_addr, mask.sin_addr.s_addr});
            }
            freeifaddrs(list);
        }
    }
    for (const own_net &n : nets)
        if (((n.addr ^ addr) & n.mask) == 0)
            return true;
    return false;
}

// The total's bytes a sender's answer must leave: its last quarter is kept for the senders first in
// line, as many as it holds answers.
uint32_t total_floor(const line_place &line, const probe_credit &total, uint32_t now)
{
    return kLargestMatch + (waits_longest(line, total, now) ? 0 : PROBE_TOTAL_REPLY_BYTES_BURST / 4);
}

// Whether a sender may be answered now: its own credit and the total's bytes, the reserve for
// those first in line.
bool may_answer_now(const probe_credit &src, const line_place &line, const probe_credit &total, uint32_t now)
{
    return may_answer(src, total) && src.bytes >= kLargestMatch && total.bytes >= total_floor(line, total, now);
}

// Sends the ProbeMatch and spends the sender's and the total's credit; the sender goes to the end
// of the line. True when it went out.
bool answer(int fd, probe_credit &src, line_place &line, probe_credit &total, const char *msg_id, uint16_t port,
            uint32_t now)
{
    int sent = onvif_probe_rly(msg_id, fd, src.addr, port);
    if (sent <= 0)
        return false;
    line.waits = false;
    line.answered = true;
    line.line_ms = now;
    for (held_probe &h : g_held)
        h.used = h.used && h.addr != src.addr;
    spend(src.answer_ms, PROBE_SOURCE_INTERVAL_MS);
    spend(total.answer_ms, PROBE_TOTAL_INTERVAL_MS);
    spend(src.bytes, (uint32_t)sent);
    spend(total.bytes, (uint32_t)sent);
    return true;
}

// Holds a Probe of a sender first in line back (one a sender; none when every hold is taken).
void hold(uint32_t addr, uint16_t port, const char *msg_id, uint32_t now)
{
    held_probe *free_one = nullptr;
    for (held_probe &h : g_held) {
        if (h.used && h.addr == addr)
            free_one = &h;
        else if (!h.used && !free_one)
            free_one = &h;
    }
    if (!free_one)
        return;
    *free_one = {addr, port, now, "", true};
    snprintf(free_one->msg_id, sizeof(free_one->msg_id), "%s", msg_id);
}

// The Probes held back, first in line first, while the total's bytes allow; those held longer than
// PROBE_DEFER_MS are dropped (the prober asks again). True while one is still held.
bool serve_deferred(int fd)
{
    uint32_t now = (uint32_t)m_clock_mono_ms();
    probe_credit &total = total_credit(now);
    for (;;) {
        held_probe *first = nullptr;
        line_place *first_line = nullptr;
        for (held_probe &h : g_held) {
            if (!h.used)
                continue;
            line_place &l = line_of(h.addr, now);
            if (now - h.since_ms > PROBE_DEFER_MS || !waiting(l, now)) {
                h.used = false;
                continue;
            }
            if (!first || before_in_line(l, *first_line)) {
                first = &h;
                first_line = &l;
            }
        }
        if (!first)
            return false;
        probe_credit &src = source_credit(first->addr, now);
        if (!may_answer_now(src, *first_line, total, now) ||
            !answer(fd, src, *first_line, total, first->msg_id, first->port, now))
            return true; // the first in line waits for the bytes, and those behind it with it
    }
}

// One datagram: a Probe sent to the group from a network of the device's, within its sender's
// answer credit and the answer bytes of the sender and of all together, is answered; any other
// datagram to the group is charged to the sender's quiet credit, never to its answers. A datagram
// sent to the device's own address is no discovery: it draws nothing.
void handle_datagram(int fd, char *buf, int n, const struct sockaddr_in &from, bool to_group)
{
    if (!to_group)
        return;
    // The device's own group copies come back to it: nothing to answer, and no sender's credit.
    if (from.sin_port == htons(kPort) && from.sin_addr.s_addr == inet_addr(g_onvif_runtime.local_ip))
        return;
    // What cannot be a Probe is not worth parsing.
    if (!memmem(buf, (size_t)n, "Probe", 5) || !memmem(buf, (size_t)n, "MessageID", 9))
        return;
    uint32_t now = (uint32_t)m_clock_mono_ms();
    probe_credit &src = source_credit(from.sin_addr.s_addr, now);
    probe_credit &total = total_credit(now);
    bool named = memmem(buf, (size_t)n, kProbeAction, strlen(kProbeAction)) != nullptr;
    bool ours = on_own_network(from.sin_addr.s_addr, now);
    // A Probe from a sender that may be answered here puts it in the line, waiting.
    line_place no_place{};
    line_place &line = named && ours ? line_of(from.sin_addr.s_addr, now) : no_place;
    if (named && ours) {
        line.waits = true;
        line.probe_ms = now;
    }
    // Past its quiet credit, a sender's datagram is parsed only when it names the Probe action: a
    // flood of junk in a prober's name costs little, and the prober's own Probes still count.
    // The last quarter of the total's bytes is kept for the senders first in line (total_floor):
    // however many senders draw all their own budgets allow, and from however many addresses, a
    // prober whose turn has come finds the reserve there, at once or within PROBE_DEFER_MS.
    bool answerable = ours && may_answer_now(src, line, total, now);
    // First in line but the reserve short of an answer: held back a moment, answered in its turn.
    bool deferrable = named && ours && !answerable && may_answer(src, total) && src.bytes >= kLargestMatch &&
                      waiting(line, now) && ahead_in_line(line, now) < PROBE_DEFERRED;
    if (!(named && (answerable || deferrable)) && !may_stay_quiet(src, total))
        return;
    xml_node *root = xxx_hxml_parse(buf, n);
    if (!root)
        printf("hxml parse err!!!\n");
    char msg_id[128] = "";
    bool answered = false;
    if ((answerable || deferrable) && probe_of(root, msg_id, sizeof(msg_id))) {
        if (answerable) {
            answered = answer(fd, src, line, total, msg_id, ntohs(from.sin_port), now);
        } else {
            hold(src.addr, ntohs(from.sin_port), msg_id, now);
            answered = true; // a Probe, not junk: no quiet credit spent
        }
    }
    if (!answered) {
        spend(src.quiet_ms, PROBE_QUIET_INTERVAL_MS);
        spend(total.quiet_ms, PROBE_TOTAL_QUIET_INTERVAL_MS);
    }
    xml_node_del(root);
}

void *onvif_discovery_thread(void *)
{
    while (g_probe_run)
        onvif_probe_net_rx(g_onvif_runtime.discovery_fd);
    g_probe_alive = false;
    return nullptr;
}

} // namespace

int onvif_xaddr_scramble(const char *text, char *out, int capacity)
{
    size_t n = strlen(text);
    if (2 * n >= (size_t)capacity)
        return -1;
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; i++) {
        unsigned char c = ror3((unsigned char)text[i] ^ kXAddrKey);
        out[2 * i] = kHex[c >> 4];
        out[2 * i + 1] = kHex[c & 15];
    }
    return 0;
}

int onvif_xaddr_unscramble(const char *hex, char *out, int capacity)
{
    size_t n = strlen(hex);
    if (n % 2 || n / 2 >= (size_t)capacity)
        return -1;
    for (size_t i = 0; i < n / 2; i++) {
        int h = hex_value(hex[2 * i]), l = hex_value(hex[2 * i + 1]);
        if (h < 0 || l < 0)
            return -1;
        out[i] = (char)(rol3((unsigned char)(h << 4 | l)) ^ kXAddrKey);
    }
    out[n / 2] = '\0';
    return 0;
}

int onvif_scope_match(const char *list)
{
    if (!list)
        return -1;
    char buf[1024];
    snprintf(buf, sizeof(buf), "%s", list);
    char *save = nullptr;
    for (char *t = strtok_r(buf, " ", &save); t; t = strtok_r(nullptr, " ", &save))
        for (const onvif_scope &s : g_onvif_cfg.scopes)
            if (s.scope[0] && strcmp(s.scope, t) == 0)
                return 0;
    return -1;
}

char *onvif_rtsp_url_default()
{
    char *url = (char *)malloc(128);
    if (!url)
        return nullptr;
    snprintf(url, 128, "rtsp://%s:8554/stream/av1_0", onvif_get_local_ip());
    printf("rtspUrl:%s\n", url);
    return url;
}

int onvif_udp_init()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("socket SOCK_DGRAM error!\n");
        return -1;
    }
    int on = 1;
    // Set before the bind, so a restart binds again at once.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        printf("setsockopt SO_REUSEADDR error!\n");
    struct sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(kPort);
    if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        printf("Bind udp socket fail,error = %s\r\n", strerror(errno));
        close(fd);
        return -1;
    }
    int size = 65535;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0)
        printf("setsockopt SO_SNDBUF error!\n");
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0)
        printf("setsockopt SO_RCVBUF error!\n");
    // Each datagram tells where it was sent, so that only those to the group are answered.
    if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) {
        printf("setsockopt IP_PKTINFO error!%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    struct ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = inet_addr(kGroup);
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
        printf("setsockopt IP_ADD_MEMBERSHIP error!%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

void onvif_probe_init()
{
    int fd = onvif_udp_init();
    if (fd < 0) {
        printf("onvif_probe_init fd failed\n");
        g_onvif_runtime.discovery_fd = -1;
        return;
    }
    g_onvif_runtime.discovery_fd = fd;
    g_onvif_runtime.sys_timer_run |= ONVIF_RUN_DISCOVERY;
    g_probe_run = true;
    g_probe_alive = true;
    g_onvif_runtime.discovery_id = sys_os_create_thread(onvif_discovery_thread, nullptr);
    if (!g_onvif_runtime.discovery_id) {
        g_probe_run = false;
        g_probe_alive = false;
        g_onvif_runtime.sys_timer_run &= ~ONVIF_RUN_DISCOVERY;
        close(fd);
        g_onvif_runtime.discovery_fd = -1;
        M_LOGE("discovery thread not started, discovery off");
    }
}

void onvif_probe_deinit()
{
    g_probe_run = false;
    g_onvif_runtime.sys_timer_run &= ~ONVIF_RUN_DISCOVERY;
    while (g_probe_alive.load())
        usleep(1000);
    g_onvif_runtime.discovery_id = 0;
    if (g_onvif_runtime.discovery_fd >= 0)
        close(g_onvif_runtime.discovery_fd);
    g_onvif_runtime.discovery_fd = -1;
}

int onvif_probe_net_rx(int fd)
{
    if (fd < 0)
        return -1;
    bool held = serve_deferred(fd);
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, held ? PROBE_DEFER_POLL_MS : 100);
    if (r == 0 || (r < 0 && errno == EINTR))
        return 0;
    if (r < 0) {
        printf("onvif_probe_net_rx::select err[%s]\r\n", strerror(errno));
        return -1;
    }
    // Room for a whole datagram and the terminator the reader may lean on.
    static char buf[kBufSize + 1];
    // Everything waiting is read, so a flood cannot keep a real prober's datagram queued behind it.
    for (int i = 0; i < PROBE_DRAIN_MAX; i++) {
        struct sockaddr_in from{};
        struct iovec iov = {buf, kBufSize};
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct in_pktinfo))];
        struct msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof(from);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            if (errno == EINTR)
                continue;
            printf("onvif_probe_net_rx::recvfrom err[%s]\r\n", strerror(errno));
            return -1;
        }
        buf[n] = '\0';
        // Where it was sent: the group, or the device's own address.
        bool to_group = false;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                struct in_pktinfo info;
                memcpy(&info, CMSG_DATA(c), sizeof(info));
                to_group = info.ipi_addr.s_addr == inet_addr(kGroup);
            }
        handle_datagram(fd, buf, (int)n, from, to_group);
    }
    return 0;
}

int onvif_probe_rly(const char *msg_id, int fd, uint32_t rip, uint16_t rport)
{
    if (g_onvif_cfg.network.DiscoveryMode == 1)
        return -1;
    char url[512];
    int port = onvif_get_rtsp_port();
    if (port > 0)
        snprintf(url, sizeof(url), "rtsp://%s:%d%s", g_onvif_runtime.local_ip, port, onvif_get_rtsp_path());
    else
        snprintf(url, sizeof(url), "rtsp://%s/stream/av1_0", g_onvif_runtime.local_ip);
    char xaddr[kXAddrField];
    memset(xaddr, 0, sizeof(xaddr));
    onvif_xaddr_scramble(url, xaddr, sizeof(xaddr));
    printf("rtspUrl:%s\nrtspUrl_enc:%s\n", url, xaddr);

    // The prober's MessageID comes back as RelatesTo: a value of the peer's, escaped like any other
    // (the writer escapes every value). One that is no XML text (broken UTF-8, control characters)
    // cannot be, and gets no answer.
    if (!xml_text_ok(msg_id ? msg_id : ""))
        return -1;
    char *p = (char *)malloc(kBufSize);
    if (!p)
        return -1;
    onvif_writer w(p, kBufSize);
    w.put(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> \n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
        "xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
        "xmlns:chan=\"http://schemas.microsoft.com/ws/2005/02/duplex\" xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\" "
        "xmlns:xmime=\"http://www.w3.org/2005/05/xmlmime\" xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:wsrfbf=\"http://docs.oasis-open.org/wsrf/bf-2\" "
        "xmlns:wstop=\"http://docs.oasis-open.org/wsn/t-1\" xmlns:wsrfr=\"http://docs.oasis-open.org/wsrf/r-2\" "
        "xmlns:tdn=\"http://www.onvif.org/ver10/network/wsdl\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
        "xmlns:kq=\"%s\" xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
        "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"> \n"
        "<SOAP-ENV:Header> \n"
        "<wsa:MessageID>uuid:%s</wsa:MessageID> \n"
        "<wsa:RelatesTo>%s</wsa:RelatesTo> \n"
        "<wsa:To SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"
        "</wsa:To> \n"
        "<wsa:Action SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches"
        "</wsa:Action> \n"
        "</SOAP-ENV:Header> \n"
        "<SOAP-ENV:Body> \n"
        "<wsdd:ProbeMatches> \n"
        "<wsdd:ProbeMatch> \n"
        "<wsa:EndpointReference> \n"
        "<wsa:Address>urn:uuid:%s</wsa:Address> \n"
        "<wsa:PortType>ttl</wsa:PortType> \n"
        "</wsa:EndpointReference> \n"
        "<wsdd:Types>kq:IrDevice</wsdd:Types> \n"
        "<wsdd:Scopes>onvif://www.onvif.org/type/NetworkVideoTransmitter\n"
        "onvif://www.onvif.org/name/Corvane\n"
        "onvif://www.onvif.org/location/Country/China</wsdd:Scopes> \n"
        "<wsdd:XAddrs>%s</wsdd:XAddrs> \n"
        "<wsdd:MetadataVersion>1</wsdd:MetadataVersion> \n"
        "</wsdd:ProbeMatch> \n"
        "</wsdd:ProbeMatches> \n"
        "</SOAP-ENV:Body> \n"
        "</SOAP-ENV:Envelope>",
        kMakerNs, onvif_uuid_create(), msg_id, g_onvif_cfg.EndpointReference, xaddr);
    int len = w.finish();
    if (len < 0) {
        free(p);
        return -1;
    }
    struct sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = rip;
    to.sin_port = htons(rport);
    ssize_t s1 = sendto(fd, p, (size_t)len, 0, (struct sockaddr *)&to, sizeof(to));
    if (s1 != len)
        M_LOGI("onvif_probe_rly::rlen = %d,slen = %d,ip=0x%08x\r\n", (int)s1, len, rip);
    // The group copy only within the group's byte budget: the prober has its answer already.
    ssize_t s2 = s1;
    if (group_copy_allowed((uint32_t)len)) {
        to.sin_addr.s_addr = inet_addr(kGroup);
        to.sin_port = htons(kPort);
        s2 = sendto(fd, p, (size_t)len, 0, (struct sockaddr *)&to, sizeof(to));
        if (s2 != len)
            M_LOGI("onvif_hello::rlen = %d, slen = %d\r\n", (int)s2, len);
    }
    free(p);
    return (int)s2;
}

int onvif_hello(int fd)
{
    char *p = (char *)malloc(kBufSize);
    if (!p)
        return -1;
    char scopes[4096] = "";
    size_t off = 0;
    for (const onvif_scope &s : g_onvif_cfg.scopes) {
        if (!s.scope[0])
            continue;
        if (off + 1 >= sizeof(scopes))
            break;
        if (off)
            scopes[off++] = ' ';
        int n = xml_escape(scopes + off, sizeof(scopes) - off, s.scope);
        if (n < 0) {
            scopes[off ? off - 1 : 0] = '\0';
            break;
        }
        off += (size_t)n;
    }
    onvif_writer w(p, kBufSize);
    w.put(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:enc=\"http://www.w3.org/2003/05/soap-encoding\" xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
        "xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
        "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
        "<SOAP-ENV:Header><wsa:MessageID>uuid:%s</wsa:MessageID>"
        "<wsa:RelatesTo>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:RelatesTo>"
        "<wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
        "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello</wsa:Action></SOAP-ENV:Header>"
        "<SOAP-ENV:Body><wsdd:Hello><wsa:EndpointReference><wsa:Address>urn:uuid:%s</wsa:Address>"
        "</wsa:EndpointReference><wsdd:Types>dn:NetworkVideoTransmitter tds:Device</wsdd:Types>"
        "<wsdd:Scopes>",
        onvif_uuid_create(), g_onvif_cfg.EndpointReference);
    // The scopes were escaped one by one above, and the address is the device's own: both as they are.
    w.text(scopes);
    w.text("</wsdd:Scopes><wsdd:XAddrs>http://");
    w.text(g_onvif_runtime.local_ip);
    w.put(":%d/onvif/device_service</wsdd:XAddrs>"
          "<wsdd:MetadataVersion>1</wsdd:MetadataVersion></wsdd:Hello></SOAP-ENV:Body></SOAP-ENV:Envelope>",
          g_onvif_runtime.local_port);
    int len = w.finish();
    if (len < 0) {
        free(p);
        return -1;
    }
    M_LOGD("onvif hello : \n %s\n", p);
    struct sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(kGroup);
    to.sin_port = htons(kPort);
    ssize_t s = sendto(fd, p, (size_t)len, 0, (struct sockaddr *)&to, sizeof(to));
    if (s != len)
        printf("onvif_hello::rlen = %d, slen = %d\r\n", (int)s, len);
    free(p);
    return (int)s;
}
