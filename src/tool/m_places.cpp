#include "tool/m_places.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace {

bool goes_before(const place_holder &a, const place_holder &b)
{
    return a.state != b.state ? a.state < b.state : a.order < b.order;
}

struct requester_places {
    size_t held = 0;
    const place_holder *first = nullptr; // its place that goes first, of those that may go
    size_t first_index = 0;
};

} // namespace

place_choice places_choose(std::span<const place_holder> held, size_t capacity, std::string_view newcomer,
                           bool asked)
{
    if (held.size() < capacity)
        return {place_verdict::free};
    if (!asked)
        return {place_verdict::wait};
    std::map<std::string_view, requester_places> by;
    by[newcomer].held = 1;
    const place_holder *any = nullptr; // gone or silent, whatever its requester
    size_t any_index = 0;
    for (size_t i = 0; i < held.size(); i++) {
        const place_holder &p = held[i];
        requester_places &r = by[p.requester];
        r.held++;
        if (p.state == place_state::kept)
            continue;
        if (p.state <= place_state::silent && (!any || goes_before(p, *any))) {
            any = &p;
            any_index = i;
        }
        if (!r.first || goes_before(p, *r.first)) {
            r.first = &p;
            r.first_index = i;
        }
    }
    auto chosen = [&](size_t index) {
        std::string_view who = held[index].requester;
        return place_choice{place_verdict::take, index, by[who].held - (who == newcomer ? 1 : 0)};
    };
    if (any)
        return chosen(any_index);
    const requester_places &own = by[newcomer];
    const requester_places *most = nullptr;
    size_t most_held = 0;
    for (auto &[who, r] : by) {
        most_held = std::max(most_held, r.held);
        if (r.first && (!most || r.held > most->held || (r.held == most->held && goes_before(*r.first, *most->first))))
            most = &r;
    }
    if (most && most->held > own.held)
        return chosen(most->first_index);
    if (own.held > 1 && own.first)
        return chosen(own.first_index);
    // Every requester holds as many as the newcomer's: only a place whose holder stopped keeping
    // its pace goes, of a requester holding most.
    const place_holder *lapsed = nullptr;
    size_t lapsed_index = 0;
    for (size_t i = 0; i < held.size(); i++)
        if (held[i].state == place_state::lapsed && by[held[i].requester].held == most_held &&
            (!lapsed || held[i].order < lapsed->order)) {
            lapsed = &held[i];
            lapsed_index = i;
        }
    if (lapsed)
        return chosen(lapsed_index);
    return {place_verdict::refuse};
}

int places_waiting::add(place_waiter w)
{
    if (waiting_.size() < capacity_) {
        waiting_.push_back(std::move(w));
        return -1;
    }
    auto victim = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (!it->asked) {
            victim = it;
            break;
        }
    if (victim == waiting_.end()) {
        std::map<std::string_view, size_t> count;
        count[w.requester] = 1;
        for (const place_waiter &x : waiting_)
            count[x.requester]++;
        size_t most = 0;
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            size_t c = count[it->requester];
            if (victim == waiting_.end() || c > most || (c == most && it->since_ms >= victim->since_ms)) {
                most = c;
                victim = it;
            }
        }
        if (victim == waiting_.end() || most <= count[w.requester])
            return w.fd; // the newcomer's own requester waits with as many
    }
    int fd = victim->fd;
    waiting_.erase(victim);
    waiting_.push_back(std::move(w));
    return fd;
}

bool places_waiting::asked_waiting() const
{
    return std::any_of(waiting_.begin(), waiting_.end(), [](const place_waiter &w) { return w.asked; });
}

ssize_t places_peek(int fd, void *buf, size_t size)
{
    ssize_t n = recv(fd, buf, size, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    return n == 0 ? -1 : n;
}
