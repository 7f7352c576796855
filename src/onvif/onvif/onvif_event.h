// Event service: subscriptions (push and pull point), the one-second timer that expires them and
// pushes the simulated motion notification, message-content filters and the time texts.
#pragma once

#include <stdint.h>
#include <time.h>

#include "onvif/onvif/soap_parser.h"

constexpr int MAX_NUM_EUA = 200;
constexpr int MAX_EVENT_MESSAGES = 20;
constexpr int MAX_ITEMS = 8;

// What one requester may hold of the pool. A requester is the peer address and, with sign-in on,
// the user signed in: users behind one address (a router, a phone's hotspot) each hold their own,
// while with sign-in off everyone behind one address is one requester. The longest life a client
// may ask (a longer one is granted this, and the reply says so), subscriptions of all kinds and
// push subscriptions. A requester at its bound gets a place by one of its own giving way: the one
// made longest ago of those never pulled or renewed, else the one idle longest (least recently
// pulled or renewed). With the pool full, a newcomer's place
// comes from the requester holding most (the newcomer itself when it holds as many): its oldest
// never pulled or renewed, else its idlest; so however many requesters fill the pool, one holding
// less always gets a place.
constexpr int EVENT_MAX_TERMINATION_S = 3600;
constexpr int EVENT_MAX_PER_REQUESTER = 16;
constexpr int EVENT_MAX_PUSH_PER_REQUESTER = 4;
// Notifies started in one tick, all subscriptions together: as many as the pool holds, so that
// every push subscriber gets its Notify each due tick. Then the deliveries in a row a consumer may
// leave unanswered before its subscription ends. Each Notify goes out on a connection of its own
// that does not wait, beside the others: a consumer has EVENT_NOTIFY_CONNECT_MS to take the
// connection and EVENT_NOTIFY_ANSWER_MS more to answer with a success status (2xx); anything else
// counts as unanswered. A subscription whose last Notify is still under way gets none that tick,
// so one consumer's silence delays no other's Notifies.
constexpr int EVENT_NOTIFIES_PER_TICK = MAX_NUM_EUA;
constexpr int EVENT_NOTIFY_FAILURES = 3;
constexpr int EVENT_NOTIFY_CONNECT_MS = 1000;
constexpr int EVENT_NOTIFY_ANSWER_MS = 2000;
// Random hex digits that end each subscription's address, so that no address is told from another.
constexpr int EVENT_REFERENCE_KEY_DIGITS = 16;

enum {
    EUA_F_FILTER = 0x01,
    EUA_F_ACTIVE = 0x02,
    EUA_F_USED = 0x04, // pulled or renewed
    EUA_F_NOTIFYING = 0x08, // a Notify to its consumer is under way
};

struct onvif_event_subscription {
    uint8_t flags;
    int pullpoint;
    time_t pullpoint_time; // the delivery mark of a pull point
    char consumer_addr[256];
    char host[32];
    char path[256];
    int port;
    char reference_addr[256];
    int init_term_time;
    time_t create_time;
    time_t renew_time;
    EVENT_FILTER filter;
    // The requester that made it: the peer IPv4 address (network order) and, with sign-in on, the
    // user signed in ("" while sign-in is off). Shares and bounds are counted per requester.
    uint32_t requester;
    char user[64];
    int64_t made_ms; // monotonic times of its making and of its last pull or renewal (its making at first)
    int64_t used_ms;
    int notify_failures; // Notifies in a row the consumer left unanswered
};

struct onvif_simple_item {
    char Name[32];
    char Value[100];
};

struct onvif_element_item {
    char Name[32];
};

struct onvif_item_list {
    int simple_count;
    onvif_simple_item simple[MAX_ITEMS];
    int element_count;
    onvif_element_item element[MAX_ITEMS];
};

enum { MSG_F_PROPOP = 0x01, MSG_F_SOURCE = 0x02, MSG_F_KEY = 0x04, MSG_F_DATA = 0x08 };

// One notification; a queued event is a chain of them.
struct onvif_notify_message {
    onvif_notify_message *next;
    char ConsumerAddress[256];
    char SubscriptionReference[256];
    char ProducterReference[256];
    char Dialect[128];
    char Topic[128];
    int PropertyOperation;
    time_t UtcTime;
    uint32_t flags;
    onvif_item_list Source, Key, Data;
};

onvif_event_subscription *onvif_alloc_subscription();
void onvif_free_subscription(onvif_event_subscription *s);
int onvif_get_subscription_index(onvif_event_subscription *s);
// The active subscription at an index, or null (indexes beyond the pool included).
onvif_event_subscription *onvif_get_subscription_by_index(unsigned int index);
onvif_event_subscription *onvif_find_subscription_by_addr(const char *addr);
void onvif_free_notify_message(onvif_notify_message *m);
// Appends a queued event (a message chain) to the list of at most 20, dropping the oldest.
void onvif_put_notify_message(onvif_notify_message *m);
// The lock of the queued events, taken before the list's own.
void onvif_lock_messages();
void onvif_unlock_messages();

int onvif_Subscribe(Subscribe_REQ *req, onvif_event_subscription **out);
int onvif_CreatePullPointSubscription(CreatePullPointSubscription_REQ *req, onvif_event_subscription **out);
// Renew, Unsubscribe and PullMessages act only on a subscription of the requester (peer address
// and user) that made it; for any other, as for none, -32. A pull point is named by the path of its
// address (the request's target).
int onvif_Renew(Renew_REQ *req, uint32_t requester, const char *user);
int onvif_Unsubscribe(const char *addr, uint32_t requester, const char *user);
int onvif_PullMessages(PullMessages_REQ *req, const char *path, uint32_t requester, const char *user);
int onvif_event_filter_match(const onvif_notify_message *m, const onvif_event_subscription *s);
// The life granted to a subscription, in seconds: the longer of the configured renew interval and
// what the client asked (capped at EVENT_MAX_TERMINATION_S).
int onvif_subscription_term(const onvif_event_subscription *s);

// Message-content filters: the tokens of an expression (0 or -71), and a test of a message.
constexpr int MAX_FILTER_TOKENS = 100;
int onvif_filter_tokenize(const char *expr, char tokens[][128], int max, int *count);
int onvif_filter_eval(const onvif_notify_message *m, char tokens[][128], int count);
int onvif_topic_match(const char *expr, const char *topic);

void onvif_timer_tick();
unsigned int onvif_timer_ticks();
void onvif_parse_url(const char *url, char *host, char *path, int *port);
void onvif_parse_url_list(const char *list, char *host, char *path, int *port);
time_t onvif_local_to_utc_time(struct tm *t);
