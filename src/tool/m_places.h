// Who takes a place when every place a service keeps for its peers is taken: one rule that the
// phone-app server, the stream server's connection places and its waiting newcomers all call.
//
// - A newcomer takes a place held by another only once it has made a real request of the service
//   (a frame that parses, a whole request line): until then it waits (places_waiting below).
// - A place whose client hung up goes first, then one that made no real request within its first
//   quiet time, the oldest first, whatever their requesters.
// - Else the places are shared per requester (a peer address): of the requester holding most, the
//   newcomer counted with its own, the place that goes first among its own gives way when it holds
//   more than the newcomer's requester; else one of the newcomer's own requester, when it holds
//   others (clients behind one address share its places); else, every requester holding one, only
//   a place whose holder stopped keeping its own pace goes, and otherwise the newcomer is refused.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// How a place's holder stands, from the first to give way to the last.
enum class place_state : uint8_t {
    gone,   // its client hung up: it holds the place for no one
    silent, // no real request within its first quiet time
    fresh,  // no real request yet, still within its first quiet time
    lapsed, // it made real requests, then stopped keeping its own pace
    heard,  // it keeps making real requests
    kept,   // it never gives way to a newcomer (a stream being played)
};

struct place_holder {
    std::string_view requester;
    place_state state;
    // Of places in one state, the lowest goes first: among gone and silent ones whatever their
    // requesters, among the others within one requester.
    int64_t order;
};

enum class place_verdict {
    free,   // a place is free: taken without anyone giving way
    take,   // the place at index gives way to the newcomer
    wait,   // every place is taken and the newcomer has made no real request yet
    refuse, // every requester holds as many, and each keeps its pace
};

struct place_choice {
    place_verdict verdict;
    size_t index = 0; // the place that gives way (take)
    size_t held = 0;  // places its requester holds, the newcomer not counted
};

// The rule above, over the places held now (every entry counts as taken).
place_choice places_choose(std::span<const place_holder> held, size_t capacity, std::string_view newcomer,
                           bool asked);

// Newcomers that found every place taken and wait, each for its first real request or for a
// place, for a bounded time and in a bounded number. A freed place goes to the waiting newcomer
// that asked first, before any later one: a party reconnecting as fast as it can queues behind.
// The caller owns the descriptors; the room only says which to close.
struct place_waiter {
    int fd;
    std::string requester;
    int64_t since_ms; // when it began to wait
    bool asked;       // its real request has come
    bool begun;       // bytes of it have come (its socket stays readable: looked at on a timer)
    int kind = 0;     // the caller's own tag (a plain connection or a tunnel leg)
};

// What a waiting newcomer has sent so far, read without taking it off its socket (its thread
// reads it later as any request): the bytes there (0 while none), or -1 when the peer hung up or
// the socket failed.
ssize_t places_peek(int fd, void *buf, size_t size);

class places_waiting {
public:
    explicit places_waiting(size_t capacity) : capacity_(capacity) {}
    // Adds a newcomer. When the room is full one goes, whose descriptor is returned (-1: none):
    // one that has not asked (waiting longest), else the latest of the requester waiting with most
    // when it waits with more than the newcomer's; else the newcomer itself.
    int add(place_waiter w);
    std::vector<place_waiter> &list() { return waiting_; }
    bool empty() const { return waiting_.empty(); }
    // Whether one that has asked waits: a free place is its, not a later newcomer's.
    bool asked_waiting() const;

private:
    size_t capacity_;
    std::vector<place_waiter> waiting_;
};
