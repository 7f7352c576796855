// Event service: the subscription pool, the one-second timer, the simulated motion Notify,
// message-content filters, consumer addresses and the time texts.
#include "onvif/onvif/onvif_event.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "onvif/bm/http_client.h"
#include "onvif/bm/sys_inc.h"
#include "onvif/bm/util.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_enum.h"
#include "onvif/onvif/onvif_pkt.h"
#include "tool/m_clock.h"
#include "tool/m_number.h"

namespace {

// The wall clock for subscription times; the last time read when the clock cannot be read, so
// that a failed read neither expires every subscription nor keeps one forever.
time_t event_now()
{
    static std::atomic<int64_t> last{0};
    int64_t sec;
    if (m_clock_wall_sec(&sec))
        last = sec;
    return (time_t)last.load();
}

constexpr const char *kConcreteSet = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
constexpr const char *kMotionTopic = "tns1:RuleEngine/CellMotionDetector/Motion";
constexpr const char *kNotifyAction = "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify";
constexpr int kBracketDepth = 32;

// The tick counter lives with the program; the run flag and the thread id with each start.
unsigned int g_ticks;
std::atomic<bool> g_timer_run{false};
// Raised before the timer thread starts and lowered by it as its last step (see the discovery
// thread's flag of the same kind).
std::atomic<bool> g_timer_alive{false};
// Wakes the timer early at a stop, so a stop never waits out the rest of a second.
SYS_SEM g_timer_wake;

void copy(char *dst, size_t cap, const char *src) { utf8_copy(dst, cap, src); }

pps_ctx *pool() { return g_onvif_runtime.eua_fl; }
pps_ctx *used() { return g_onvif_runtime.eua_ul; }

// The lock of the slots' contents: the pool's own lock is taken inside its operations, which
// run while this one is held.
SYS_SEM g_eua_lock;

void lock_pool() { sys_os_mutex_enter(g_eua_lock); }

void unlock_pool() { sys_os_mutex_leave(g_eua_lock); }

// Callers hold the pool lock.
onvif_event_subscription *slot_at(unsigned int index)
{
    if (!pool() || index >= (unsigned int)MAX_NUM_EUA)
        return nullptr;
    onvif_event_subscription *s = (onvif_event_subscription *)pps_get_node_by_index(pool(), index);
    return s && (s->flags & EUA_F_ACTIVE) ? s : nullptr;
}

onvif_event_subscription *find_locked(const char *addr)
{
    if (!addr || !pool())
        return nullptr;
    for (unsigned int i = 0; i < (unsigned int)MAX_NUM_EUA; i++) {
        onvif_event_subscription *s = slot_at(i);
        if (s && strcmp(s->reference_addr, addr) == 0)
            return s;
    }
    return nullptr;
}

// The path of an address ("http://host:port/path", or a path alone): what a pull point's requests
// are sent to.
const char *path_of(const char *addr)
{
    const char *host = strstr(addr, "://");
    if (!host)
        return addr;
    const char *path = strchr(host + 3, '/');
    return path ? path : "";
}

onvif_event_subscription *find_by_path_locked(const char *target)
{
    const char *path = target ? path_of(target) : "";
    if (!path[0])
        return nullptr;
    for (unsigned int i = 0; i < (unsigned int)MAX_NUM_EUA; i++) {
        onvif_event_subscription *s = slot_at(i);
        if (s && strcmp(path_of(s->reference_addr), path) == 0)
            return s;
    }
    return nullptr;
}

bool owned_by(const onvif_event_subscription *s, uint32_t requester, const char *user)
{
    return s && s->requester == requester && strcmp(s->user, user ? user : "") == 0;
}

// Marks a subscription its owner has used (pulled or renewed).
void mark_used_locked(onvif_event_subscription *s)
{
    s->renew_time = event_now();
    s->used_ms = m_clock_mono_ms();
    s->flags |= EUA_F_USED;
}

void release_locked(onvif_event_subscription *s)
{
    if (!pps_safe_node(pool(), s))
        return;
    pps_ctx_ul_del(used(), s);
    memset(s, 0, sizeof(*s));
    ppstack_fl_push_tail(pool(), s);
}

bool filters_tokenize(const EVENT_FILTER &f)
{
    for (const auto &expr : f.MessageContent) {
        if (!expr[0])
            continue;
        static thread_local char tokens[MAX_FILTER_TOKENS][128];
        int n = 0;
        if (onvif_filter_tokenize(expr, tokens, MAX_FILTER_TOKENS, &n) != 0)
            return false;
    }
    return true;
}

// Which of two subscriptions goes first: one never pulled or renewed before one that was, then the
// one made longest ago among the unused, the one idle longest among the used. So a client that
// subscribes at each start and never comes back loses its own forgotten ones, not the one another
// client behind the same address keeps renewing.
bool goes_before(const onvif_event_subscription *a, const onvif_event_subscription *b)
{
    bool a_used = a->flags & EUA_F_USED, b_used = b->flags & EUA_F_USED;
    if (a_used != b_used)
        return !a_used;
    return a_used ? a->used_ms < b->used_ms : a->made_ms < b->made_ms;
}

// What a requester holds: its subscriptions and its push subscriptions, each with the one that
// goes first (goes_before); callers hold the pool lock.
struct own_holding {
    int count = 0, push_count = 0;
    onvif_event_subscription *first = nullptr, *first_push = nullptr;
};

own_holding own_holding_locked(uint32_t requester, const char *user)
{
    own_holding h;
    for (unsigned int i = 0; i < (unsigned int)MAX_NUM_EUA; i++) {
        onvif_event_subscription *s = slot_at(i);
        if (!owned_by(s, requester, user))
            continue;
        h.count++;
        if (!h.first || goes_before(s, h.first))
            h.first = s;
        if (s->pullpoint)
            continue;
        h.push_count++;
        if (!h.first_push || goes_before(s, h.first_push))
            h.first_push = s;
    }
    return h;
}

// With the pool full: the subscription that gives way to a newcomer from the requester. Of the
// requester holding most (the newcomer itself when none holds more than it), the one that goes
// first; ties between requesters go to the one whose candidate goes first.
onvif_event_subscription *share_victim_locked(uint32_t newcomer, const char *user)
{
    const onvif_event_subscription *who[MAX_NUM_EUA]; // one subscription of each requester
    int count[MAX_NUM_EUA];
    onvif_event_subscription *first[MAX_NUM_EUA];
    int n = 0;
    for (unsigned int i = 0; i < (unsigned int)MAX_NUM_EUA; i++) {
        onvif_event_subscription *s = slot_at(i);
        if (!s)
            continue;
        int k = 0;
        // cppcheck-suppress uninitvar ; set below n
        while (k < n && !owned_by(s, who[k]->requester, who[k]->user))
            k++;
        if (k == n) {
            who[n] = s;
            count[n] = 0;
            first[n++] = s;
        }
        count[k]++;
        if (goes_before(s, first[k]))
            first[k] = s;
    }
    int most = -1, own = 0;
    for (int k = 0; k < n; k++) {
        if (owned_by(who[k], newcomer, user))
            own = count[k];
        if (most < 0 || count[k] > count[most] || (count[k] == count[most] && goes_before(first[k], first[most])))
            most = k;
    }
    if (most < 0)
        return nullptr;
    for (int k = 0; k < n; k++)
        if (owned_by(who[k], newcomer, user) && own >= count[most])
            return first[k];
    return first[most];
}

void give_way_locked(onvif_event_subscription *s, const char *why)
{
    log_print("event: subscription %s gives way (%s)\r\n", s->reference_addr, why);
    release_locked(s);
}

// A free slot for the requester, made by a give-way where needed; null when none may go.
onvif_event_subscription *take_slot_locked(uint32_t requester, const char *user, bool push)
{
    own_holding own = own_holding_locked(requester, user);
    if (push && own.push_count >= EVENT_MAX_PUSH_PER_REQUESTER)
        give_way_locked(own.first_push, "push subscriptions of one requester");
    else if (own.count >= EVENT_MAX_PER_REQUESTER)
        give_way_locked(own.first, "subscriptions of one requester");
    onvif_event_subscription *s = onvif_alloc_subscription();
    if (s)
        return s;
    onvif_event_subscription *victim = share_victim_locked(requester, user);
    if (!victim)
        return nullptr;
    give_way_locked(victim, "pool full, the requester holding most");
    return onvif_alloc_subscription();
}

// Random hex digits for an address; from the kernel's generator, else (never seen) from the
// clock mixed with a counter, still unlike any other address given out.
void reference_key(char *out)
{
    unsigned char raw[EVENT_REFERENCE_KEY_DIGITS / 2];
    if (getrandom(raw, sizeof(raw), 0) != (ssize_t)sizeof(raw)) {
        static uint64_t counter;
        uint64_t x = (uint64_t)m_clock_mono_ms() * 0x9E3779B97F4A7C15ull + ++counter * 0xBF58476D1CE4E5B9ull;
        memcpy(raw, &x, sizeof(raw));
    }
    for (size_t i = 0; i < sizeof(raw); i++)
        snprintf(out + 2 * i, 3, "%02x", raw[i]);
}

// Takes a slot and fills it: a push subscription has a consumer to send to, a pull point none. The
// life asked is capped, so that no request holds a slot for longer than the device grants. The slot
// is whole before it shows as active: the timer never sees a push subscription without its target.
int new_subscription(uint8_t flags, const EVENT_FILTER &filter, uint32_t requester, const char *user, int term,
                     const char *consumer, onvif_event_subscription **out)
{
    if ((flags & EUA_F_FILTER) && !filters_tokenize(filter))
        return -71;
    bool push = consumer != nullptr;
    lock_pool();
    onvif_event_subscription *s = take_slot_locked(requester, user, push);
    if (!s) {
        unlock_pool();
        return -32;
    }
    char key[EVENT_REFERENCE_KEY_DIGITS + 1];
    reference_key(key);
    snprintf(s->reference_addr, sizeof(s->reference_addr), "http://%s:%d/event_service/%u/%s", g_onvif_runtime.local_ip,
             g_onvif_runtime.local_port, (unsigned int)onvif_get_subscription_index(s), key);
    s->create_time = s->renew_time = event_now();
    s->made_ms = s->used_ms = m_clock_mono_ms();
    s->requester = requester;
    copy(s->user, sizeof(s->user), user ? user : "");
    if (flags & 2)
        s->init_term_time = term < 0 ? 0 : term > EVENT_MAX_TERMINATION_S ? EVENT_MAX_TERMINATION_S : term;
    s->pullpoint = push ? 0 : 1;
    if (push) {
        copy(s->consumer_addr, sizeof(s->consumer_addr), consumer);
        onvif_parse_url_list(s->consumer_addr, s->host, s->path, &s->port);
    } else {
        s->pullpoint_time = s->create_time;
    }
    if (flags & EUA_F_FILTER)
        s->filter = filter;
    s->flags = (uint8_t)(EUA_F_ACTIVE | (flags & EUA_F_FILTER));
    unlock_pool();
    *out = s;
    return 0;
}

bool item_list_has_name(const onvif_item_list &l, const char *name, bool element)
{
    if (element) {
        for (int i = 0; i < l.element_count && i < MAX_ITEMS; i++)
            if (strcmp(l.element[i].Name, name) == 0)
                return true;
        return false;
    }
    for (int i = 0; i < l.simple_count && i < MAX_ITEMS; i++)
        if (strcmp(l.simple[i].Name, name) == 0)
            return true;
    return false;
}

bool item_list_has_value(const onvif_item_list &l, const char *value)
{
    for (int i = 0; i < l.simple_count && i < MAX_ITEMS; i++)
        if (strcmp(l.simple[i].Value, value) == 0)
            return true;
    return false;
}

// One test at tokens[*pos]; advances past what it read. Missing tokens make it fail.
bool run_test(const onvif_notify_message *m, char tokens[][128], int count, int *pos)
{
    auto next = [&](const char **out) {
        if (*pos >= count)
            return false;
        *out = tokens[(*pos)++];
        return true;
    };
    const char *ns, *kind, *attr, *name;
    if (!next(&ns) || !next(&kind))
        return false;
    bool element = strcasecmp(kind, "elementitem") == 0;
    if (!element && strcasecmp(kind, "simpleitem") != 0)
        return false;
    if (!next(&attr) || strcasecmp(attr, "@name") != 0 || !next(&name))
        return false;
    int combine = 0; // 0 name only, 1 and, 2 or
    const char *value = nullptr;
    if (*pos < count && (strcasecmp(tokens[*pos], "and") == 0 || strcasecmp(tokens[*pos], "or") == 0)) {
        combine = strcasecmp(tokens[*pos], "and") == 0 ? 1 : 2;
        (*pos)++;
        const char *vattr;
        if (!next(&vattr) || strcasecmp(vattr, "@value") != 0 || !next(&value))
            return false;
    }
    const onvif_item_list *lists[3] = {(m->flags & MSG_F_SOURCE) ? &m->Source : nullptr,
                                       (m->flags & MSG_F_KEY) ? &m->Key : nullptr,
                                       (m->flags & MSG_F_DATA) ? &m->Data : nullptr};
    bool has_name = false, has_value = false;
    for (const onvif_item_list *l : lists) {
        if (!l)
            continue;
        has_name = has_name || item_list_has_name(*l, name, element);
        if (value)
            has_value = has_value || item_list_has_value(*l, value);
    }
    if (element || combine == 0)
        return has_name;
    return combine == 1 ? (has_name && has_value) : (has_name || has_value);
}

void simulated_motion(onvif_notify_message *m, const char *consumer, const char *reference)
{
    memset(m, 0, sizeof(*m));
    copy(m->ConsumerAddress, sizeof(m->ConsumerAddress), consumer);
    copy(m->SubscriptionReference, sizeof(m->SubscriptionReference), reference);
    copy(m->ProducterReference, sizeof(m->ProducterReference), g_onvif_cfg.event_xaddr);
    copy(m->Dialect, sizeof(m->Dialect), kConcreteSet);
    copy(m->Topic, sizeof(m->Topic), kMotionTopic);
    m->PropertyOperation = PropertyOperation_Changed;
    m->UtcTime = event_now();
    m->flags = MSG_F_PROPOP | MSG_F_SOURCE | MSG_F_DATA;
    m->Source.simple_count = 1;
    copy(m->Source.simple[0].Name, sizeof(m->Source.simple[0].Name), "VideoSourceConfigurationToken");
    copy(m->Source.simple[0].Value, sizeof(m->Source.simple[0].Value), "11");
    m->Data.simple_count = 1;
    copy(m->Data.simple[0].Name, sizeof(m->Data.simple[0].Name), "IsMotion");
    copy(m->Data.simple[0].Value, sizeof(m->Data.simple[0].Value), "true");
}

bool tick_due(unsigned int tick)
{
    int interval = g_onvif_cfg.simulate_interval;
    if (interval == 0)
        return false;
    if (interval == -1)
        return true;
    return interval > 0 && tick % (unsigned int)interval == 0;
}

// One Notify under way to its consumer, on a connection of its own (timer thread only): the slot
// and address of its subscription, the request not yet taken, and the start of the answer.
struct notify_post {
    int fd = -1;
    unsigned int slot = 0;
    char reference[256] = "";
    char consumer[256] = "";
    std::string out;
    size_t sent = 0;
    bool connected = false;
    char answer[16] = "";
    size_t answer_len = 0;
    int64_t deadline_ms = 0;
};

std::vector<notify_post> g_posts;

// A success status line: "HTTP/1.x 2xx".
bool success_status(const char *head, size_t len)
{
    return len >= 12 && memcmp(head, "HTTP/1.", 7) == 0 && head[8] == ' ' && head[9] == '2' &&
           isdigit((unsigned char)head[10]) && isdigit((unsigned char)head[11]);
}

// Counts the outcome against the subscription, when it is still the one the Notify was for.
void notify_done(notify_post &p, bool answered)
{
    if (p.fd >= 0)
        close(p.fd);
    p.fd = -1;
    lock_pool();
    onvif_event_subscription *s = slot_at(p.slot);
    if (s && strcmp(s->reference_addr, p.reference) == 0) {
        s->flags &= (uint8_t)~EUA_F_NOTIFYING;
        s->notify_failures = answered ? 0 : s->notify_failures + 1;
        if (s->notify_failures >= EVENT_NOTIFY_FAILURES) {
            log_print("event: consumer %s left %d Notifies unanswered, subscription %s ended\r\n", p.consumer,
                      s->notify_failures, p.reference);
            release_locked(s);
        }
    }
    unlock_pool();
}

// Starts a Notify to a consumer: a connection that does not wait. False when it ended at once.
bool notify_start(notify_post &p, const char *host, int port, const char *path, const char *body, int len)
{
    http_req req{};
    req.port = port;
    copy(req.host, sizeof(req.host), host);
    copy(req.url, sizeof(req.url), path);
    req.action = kNotifyAction;
    char text[HTTP_SOAP_BUF];
    int n = http_soap_post_text(&req, body, len, text, sizeof(text));
    struct sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    if (n <= 0 || port <= 0 || port > 65535 || inet_pton(AF_INET, host, &to.sin_addr) != 1)
        return false;
    p.out.assign(text, (size_t)n);
    p.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (p.fd < 0)
        return false;
    if (connect(p.fd, (struct sockaddr *)&to, sizeof(to)) != 0 && errno != EINPROGRESS)
        return false;
    p.deadline_ms = m_clock_mono_ms() + EVENT_NOTIFY_CONNECT_MS;
    return true;
}

// One step of a Notify whose socket is ready: 1 while it goes on, 0 unanswered, 2 answered.
int notify_step(notify_post &p)
{
    if (!p.connected) {
        int err = 0;
        socklen_t elen = sizeof(err);
        if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0 || err != 0)
            return 0;
        p.connected = true;
        p.deadline_ms = m_clock_mono_ms() + EVENT_NOTIFY_ANSWER_MS;
    }
    if (p.sent < p.out.size()) {
        ssize_t n = send(p.fd, p.out.data() + p.sent, p.out.size() - p.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 1 : 0;
        p.sent += (size_t)n;
        return 1;
    }
    ssize_t n = recv(p.fd, p.answer + p.answer_len, 12 - p.answer_len, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 1 : 0;
    p.answer_len += (size_t)n;
    if (n > 0 && p.answer_len < 12)
        return 1;
    return success_status(p.answer, p.answer_len) ? 2 : 0;
}

// Moves every Notify under way on, waiting up to wait_ms for one of them; each ends at its own
// deadline, so none waits for another.
void notify_progress(int wait_ms)
{
    std::vector<struct pollfd> fds(g_posts.size());
    int64_t now = m_clock_mono_ms();
    for (size_t i = 0; i < g_posts.size(); i++) {
        const notify_post &p = g_posts[i];
        fds[i] = {p.fd, (short)(!p.connected || p.sent < p.out.size() ? POLLOUT : POLLIN), 0};
        if (p.deadline_ms - now < wait_ms)
            wait_ms = (int)(p.deadline_ms > now ? p.deadline_ms - now : 0);
    }
    poll(fds.data(), fds.size(), wait_ms);
    now = m_clock_mono_ms();
    std::vector<notify_post> going;
    for (size_t i = 0; i < g_posts.size(); i++) {
        notify_post &p = g_posts[i];
        int state = fds[i].revents ? notify_step(p) : 1;
        if (state == 1 && now >= p.deadline_ms)
            state = 0;
        if (state == 1)
            going.push_back(std::move(p));
        else
            notify_done(p, state == 2);
    }
    g_posts.swap(going);
}

// At a stop: every Notify under way is dropped, counted neither way.
void notify_abandon()
{
    lock_pool();
    for (notify_post &p : g_posts) {
        close(p.fd);
        onvif_event_subscription *s = slot_at(p.slot);
        if (s && strcmp(s->reference_addr, p.reference) == 0)
            s->flags &= (uint8_t)~EUA_F_NOTIFYING;
    }
    unlock_pool();
    g_posts.clear();
}

// Ticks once a second on the monotonic clock; between ticks it moves the Notifies under way on.
void *onvif_timer_task(void *)
{
    int64_t next = m_clock_mono_ms() + 1000;
    while (g_timer_run) {
        int64_t now = m_clock_mono_ms();
        if (now >= next) {
            onvif_timer_tick();
            next = now - next >= 1000 ? now + 1000 : next + 1000;
            continue;
        }
        int wait = (int)(next - now);
        if (g_posts.empty())
            sys_os_sig_wait_timeout(g_timer_wake, wait);
        else
            notify_progress(wait < 100 ? wait : 100); // a stop is seen within a tenth of a second
    }
    notify_abandon();
    log_print("onvif timer task exit\r\n");
    g_timer_alive = false;
    return nullptr;
}

void free_message_list()
{
    if (!g_onvif_runtime.msg_list)
        return;
    for (LINKED_NODE *n = g_onvif_runtime.msg_list->p_first_node; n; n = n->p_next) {
        onvif_free_notify_message((onvif_notify_message *)n->p_data);
        n->p_data = nullptr;
    }
    h_list_free(g_onvif_runtime.msg_list);
    g_onvif_runtime.msg_list = nullptr;
}

} // namespace

// ---------------------------------------------------------------- pool

void onvif_event_init()
{
    // A start after a stop begins with an empty pool and no queued messages.
    onvif_event_deinit();
    if (!g_eua_lock)
        g_eua_lock = sys_os_create_mutex(); // lives with the program
    g_onvif_runtime.eua_fl = pps_ctx_fl_init(MAX_NUM_EUA, sizeof(onvif_event_subscription), true);
    g_onvif_runtime.eua_ul = g_onvif_runtime.eua_fl ? pps_ctx_ul_init(g_onvif_runtime.eua_fl, true) : nullptr;
    g_onvif_runtime.msg_list = h_list_create(true);
    g_onvif_runtime.msg_mutex = sys_os_create_mutex();
}

void onvif_event_deinit()
{
    pps_ul_free(g_onvif_runtime.eua_ul);
    pps_fl_free(g_onvif_runtime.eua_fl);
    g_onvif_runtime.eua_ul = nullptr;
    g_onvif_runtime.eua_fl = nullptr;
    free_message_list();
    sys_os_free_sem(g_onvif_runtime.msg_mutex);
    g_onvif_runtime.msg_mutex = nullptr;
}

onvif_event_subscription *onvif_alloc_subscription()
{
    if (!pool())
        return nullptr;
    onvif_event_subscription *s = (onvif_event_subscription *)ppstack_fl_pop(pool());
    if (!s)
        return nullptr;
    memset(s, 0, sizeof(*s));
    pps_ctx_ul_add(used(), s);
    return s;
}

void onvif_free_subscription(onvif_event_subscription *s)
{
    if (!s || !pool())
        return;
    lock_pool();
    release_locked(s);
    unlock_pool();
}

int onvif_get_subscription_index(onvif_event_subscription *s) { return pool() ? pps_get_index(pool(), s) : -1; }

onvif_event_subscription *onvif_get_subscription_by_index(unsigned int index)
{
    lock_pool();
    onvif_event_subscription *s = slot_at(index);
    unlock_pool();
    return s;
}

onvif_event_subscription *onvif_find_subscription_by_addr(const char *addr)
{
    lock_pool();
    onvif_event_subscription *s = find_locked(addr);
    unlock_pool();
    return s;
}

void onvif_free_notify_message(onvif_notify_message *m)
{
    while (m) {
        onvif_notify_message *next = m->next;
        delete m;
        m = next;
    }
}

void onvif_lock_messages() { sys_os_mutex_enter(g_onvif_runtime.msg_mutex); }
void onvif_unlock_messages() { sys_os_mutex_leave(g_onvif_runtime.msg_mutex); }

void onvif_put_notify_message(onvif_notify_message *m)
{
    if (!g_onvif_runtime.msg_list) {
        onvif_free_notify_message(m);
        return;
    }
    onvif_lock_messages();
    if (h_list_get_number_of_nodes(g_onvif_runtime.msg_list) >= (unsigned int)MAX_EVENT_MESSAGES) {
        LINKED_NODE *first = g_onvif_runtime.msg_list->p_first_node;
        onvif_notify_message *old = first ? (onvif_notify_message *)first->p_data : nullptr;
        h_list_remove_from_front(g_onvif_runtime.msg_list);
        onvif_free_notify_message(old);
    }
    h_list_add_at_back(g_onvif_runtime.msg_list, m);
    onvif_unlock_messages();
}

// ---------------------------------------------------------------- operations

int onvif_Subscribe(Subscribe_REQ *req, onvif_event_subscription **out)
{
    onvif_event_subscription *s = nullptr;
    int r = new_subscription(req->flags, req->Filter, req->requester, req->user, req->InitialTerminationTime,
                             req->ConsumerReference, &s);
    if (r)
        return r;
    *out = s;
    return 0;
}

int onvif_CreatePullPointSubscription(CreatePullPointSubscription_REQ *req, onvif_event_subscription **out)
{
    onvif_event_subscription *s = nullptr;
    int r = new_subscription(req->flags, req->Filter, req->requester, req->user, req->InitialTerminationTime, nullptr,
                             &s);
    if (r)
        return r;
    *out = s;
    return 0;
}

int onvif_Renew(Renew_REQ *req, uint32_t requester, const char *user)
{
    lock_pool();
    onvif_event_subscription *s = find_locked(req->ProducterReference);
    bool own = owned_by(s, requester, user);
    if (own)
        mark_used_locked(s);
    unlock_pool();
    return own ? 0 : -32;
}

int onvif_Unsubscribe(const char *addr, uint32_t requester, const char *user)
{
    lock_pool();
    onvif_event_subscription *s = find_locked(addr);
    bool own = owned_by(s, requester, user);
    if (own)
        release_locked(s);
    unlock_pool();
    return own ? 0 : -32;
}

int onvif_PullMessages(PullMessages_REQ *req, const char *path, uint32_t requester, const char *user)
{
    lock_pool();
    onvif_event_subscription *s = find_by_path_locked(path);
    bool own = owned_by(s, requester, user);
    if (own) {
        mark_used_locked(s);
        req->index = (unsigned int)onvif_get_subscription_index(s);
    }
    unlock_pool();
    return own ? 0 : -32;
}

// ---------------------------------------------------------------- filters

int onvif_topic_match(const char *expr, const char *topic)
{
    if (!expr || !topic)
        return 0;
    size_t n = strlen(expr);
    if (n > 0 && expr[n - 1] == '*')
        return strncmp(expr, topic, n - 1) == 0;
    return strcmp(expr, topic) == 0;
}

int onvif_filter_tokenize(const char *expr, char tokens[][128], int max, int *count)
{
    *count = 0;
    char cur[128];
    int len = 0;
    char stack[kBracketDepth];
    int depth = 0;
    auto emit = [&](const char *t, int n) {
        if (*count >= max)
            return false;
        memcpy(tokens[*count], t, (size_t)n);
        tokens[*count][n] = '\0';
        (*count)++;
        return true;
    };
    auto end_token = [&]() {
        bool ok = true;
        if (len > 0)
            ok = emit(cur, len);
        len = 0;
        return ok;
    };
    for (const char *p = expr; *p; p++) {
        char c = *p;
        if (c == ' ') {
            if (!end_token())
                return -71;
        } else if (c == '"') {
            len = 0; // a partial token before the quote is dropped
            const char *q = strchr(p + 1, '"');
            if (!q || q == p + 1 || q - p - 1 > 127)
                return -71;
            if (!emit(p + 1, (int)(q - p - 1)))
                return -71;
            p = q;
        } else if (c == '(' || c == '[') {
            if (!end_token() || depth >= kBracketDepth)
                return -71;
            stack[depth++] = c;
        } else if (c == ')') {
            if (!end_token() || depth == 0 || stack[depth - 1] != '(')
                return -71;
            depth--;
            if (!emit(")", 1))
                return -71;
        } else if (c == ']') {
            if (depth == 0 || stack[depth - 1] != '[')
                return -71;
            depth--;
            if (!end_token())
                return -71;
        } else if (c == '/') {
            continue;
        } else if (c == ':') {
            if (!end_token())
                return -71;
        } else if (c == '=') {
            if (len == 0)
                return -71;
            if (!end_token())
                return -71;
        } else {
            if (len >= 127)
                return -71;
            cur[len++] = c;
        }
    }
    if (!end_token() || depth != 0)
        return -71;
    return 0;
}

int onvif_filter_eval(const onvif_notify_message *m, char tokens[][128], int count)
{
    bool result = false, negate = false;
    int mode = 0; // 0 replace, 1 and, 2 or
    int pos = 0;
    while (pos < count) {
        const char *t = tokens[pos++];
        if (strcasecmp(t, "not") == 0) {
            negate = !negate;
        } else if (strcasecmp(t, "and") == 0) {
            mode = 1;
        } else if (strcasecmp(t, "or") == 0) {
            mode = 2;
        } else if (strcasecmp(t, "boolean") == 0) {
            bool v = run_test(m, tokens, count, &pos);
            if (negate)
                v = !v;
            result = mode == 1 ? (result && v) : mode == 2 ? (result || v) : v;
            negate = false;
            mode = 0;
        }
    }
    return result ? 1 : 0;
}

int onvif_event_filter_match(const onvif_notify_message *m, const onvif_event_subscription *s)
{
    if (!(s->flags & EUA_F_FILTER))
        return 1;
    static thread_local char tokens[MAX_FILTER_TOKENS][128];
    for (int i = 0; i < MAX_EVENT_EXPR; i++) {
        if (s->filter.TopicExpression[i][0] && onvif_topic_match(s->filter.TopicExpression[i], m->Topic))
            return 1;
        if (s->filter.MessageContent[i][0]) {
            int n = 0;
            if (onvif_filter_tokenize(s->filter.MessageContent[i], tokens, MAX_FILTER_TOKENS, &n) == 0 &&
                onvif_filter_eval(m, tokens, n))
                return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- timer

unsigned int onvif_timer_ticks() { return g_ticks; }

int onvif_subscription_term(const onvif_event_subscription *s)
{
    return g_onvif_cfg.renew_interval > s->init_term_time ? g_onvif_cfg.renew_interval : s->init_term_time;
}

void onvif_timer_tick()
{
    unsigned int tick = ++g_ticks;
    time_t now = event_now();
    bool simulate = (g_onvif_cfg.flags & ONVIF_FLAG_SIMULATE) && tick_due(tick);
    // Notifies start where the last tick's bound left off, so that every subscriber gets its turn.
    static unsigned int next_notify;
    unsigned int start = next_notify % (unsigned int)MAX_NUM_EUA;
    int started = 0;
    for (unsigned int k = 0; k < (unsigned int)MAX_NUM_EUA; k++) {
        unsigned int i = (start + k) % (unsigned int)MAX_NUM_EUA;
        char host[32], path[256];
        int port = 0;
        notify_post p;
        lock_pool();
        onvif_event_subscription *s = slot_at(i);
        bool post = false;
        if (s) {
            int64_t t = onvif_subscription_term(s);
            if ((int64_t)(now - s->renew_time) > t + t / 2) {
                release_locked(s);
            } else if (simulate && !s->pullpoint && s->host[0] && !(s->flags & EUA_F_NOTIFYING) &&
                       started < EVENT_NOTIFIES_PER_TICK) {
                // The target is copied under the lock; the post runs without it.
                copy(host, sizeof(host), s->host);
                copy(path, sizeof(path), s->path);
                copy(p.consumer, sizeof(p.consumer), s->consumer_addr);
                copy(p.reference, sizeof(p.reference), s->reference_addr);
                port = s->port;
                p.slot = i;
                s->flags |= EUA_F_NOTIFYING;
                post = true;
                started++;
                next_notify = i + 1;
            }
        }
        unlock_pool();
        if (!post)
            continue;
        char body[HTTP_SOAP_BUF];
        int len = -1;
        if (onvif_notify_message *m = new (std::nothrow) onvif_notify_message) {
            simulated_motion(m, p.consumer, p.reference);
            len = build_Notify_xml(body, sizeof(body), m);
            onvif_free_notify_message(m);
        }
        if (len > 0 && notify_start(p, host, port, path, body, len))
            g_posts.push_back(std::move(p));
        else
            notify_done(p, false);
    }
}

void onvif_timer_init()
{
    if (!g_timer_wake)
        g_timer_wake = sys_os_create_sig();
    while (g_timer_wake && sem_trywait(g_timer_wake) == 0) {
    }
    g_onvif_runtime.sys_timer_run |= ONVIF_RUN_TIMER;
    g_timer_run = true;
    g_timer_alive = true;
    g_onvif_runtime.timer_id = sys_os_create_thread(onvif_timer_task, nullptr);
    if (!g_onvif_runtime.timer_id) {
        g_timer_run = false;
        g_timer_alive = false;
        g_onvif_runtime.sys_timer_run &= ~ONVIF_RUN_TIMER;
        log_print("onvif_timer_init::pthread_create pp_timer_task\r\n");
        return;
    }
    log_print("create onvif timer thread sucessful\r\n");
}

void onvif_timer_deinit()
{
    g_timer_run = false;
    g_onvif_runtime.sys_timer_run &= ~ONVIF_RUN_TIMER;
    sys_os_sig_sign(g_timer_wake);
    while (g_timer_alive.load())
        usleep(1000);
    g_onvif_runtime.timer_id = 0;
}

// ---------------------------------------------------------------- addresses and times

void onvif_parse_url(const char *url, char *host, char *path, int *port)
{
    *port = 80;
    host[0] = path[0] = '\0';
    if (!url || strlen(url) <= 7)
        return;
    const char *p = url + 7;
    size_t hl = strcspn(p, ":/");
    // An address whose parts do not fit its fields leaves no target.
    if (hl >= 32)
        return;
    const char *after = p + hl;
    int parsed_port = 80;
    if (*after == ':') {
        size_t pl = strcspn(after + 1, "/");
        if (!m_whole_in(std::string_view(after + 1, pl), 1, 65535, &parsed_port))
            return;
        after += 1 + pl;
    }
    if (strlen(after) >= 256)
        return;
    memcpy(host, p, hl);
    host[hl] = '\0';
    snprintf(path, 256, "%s", after);
    *port = parsed_port;
}

void onvif_parse_url_list(const char *list, char *host, char *path, int *port)
{
    char buf[256];
    snprintf(buf, sizeof(buf), "%s", list ? list : "");
    char *start = buf;
    for (;;) {
        char *sp = strchr(start, ' ');
        if (!sp) {
            onvif_parse_url(start, host, path, port);
            return;
        }
        *sp = '\0';
        onvif_parse_url(start, host, path, port);
        if (is_ip_address(host))
            return;
        start = sp + 1;
    }
}

void onvif_format_time_str(char *buf, int size, time_t t, int offset)
{
    struct tm g;
    m_clock_fields((int64_t)t + offset, &g); // the epoch's fields for a time beyond the calendar
    snprintf(buf, (size_t)size, "%04d-%02d-%02dT%02d:%02d:%02dZ", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday,
             g.tm_hour, g.tm_min, g.tm_sec);
}

void onvif_get_time_str(char *buf, int size, int offset) { onvif_format_time_str(buf, size, event_now(), offset); }

void onvif_get_tz(char *buf, int size)
{
    int64_t now;
    struct tm local, utc;
    if (!m_clock_wall_sec(&now) || !m_clock_fields(now, &local, true) || !m_clock_fields(now, &utc)) {
        snprintf(buf, (size_t)size, "PST%dPDT", 0); // no clock: no offset from UTC can be told
        return;
    }
    int diff = local.tm_hour - utc.tm_hour;
    if (diff > 12)
        diff -= 24;
    else if (diff < -12)
        diff += 24;
    snprintf(buf, (size_t)size, "PST%dPDT", diff);
}

time_t onvif_local_to_utc_time(struct tm *t)
{
    struct tm a = *t;
    int64_t t1, t2;
    if (!m_clock_seconds(&a, true, &t1))
        return -1;
    struct tm g;
    if (!m_clock_fields(t1, &g))
        return -1;
    g.tm_isdst = 0;
    if (!m_clock_seconds(&g, true, &t2))
        return -1;
    return (time_t)(2 * t1 - t2);
}
