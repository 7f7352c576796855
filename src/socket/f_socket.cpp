// The phone-app control server: listener, client threads, frames and the commands they carry.
#include "socket/f_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sensor/jl_module.h"
#include "tool/m_log.h"
#include "tool/m_places.h"
#include "tool/m_rtc.h"
#include "tool/m_system.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"

namespace {

constexpr int kLogWarning = 4;
constexpr const char *kRtcDevice = "/dev/rtc0";
constexpr int kTimeTextLen = 15; // "YYYYMMDD?hhmmss"
constexpr int kMaxSetValueBytes = 24;
// How long a stop waits for the listener to leave accept.
constexpr auto kListenerStopWait = std::chrono::seconds(3);
// Pause after an accept that failed for want of descriptors or memory, so the loop does not spin.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// One phone and a spare or two is the device's use; every client costs a thread, so a bound keeps
// a crowd of connections from exhausting the device. With every place taken, one gives way to
// the next (see client_register).
constexpr size_t kMaxClients = 8;
// A reply must be taken by the client within this, however slowly it reads.
constexpr int kReplyTimeoutMs = 5000;
// Malformed frames of one connection are logged one by one up to this many; the rest are counted
// and summed up in one line at most every kBadFrameSummaryMs and when the connection ends.
constexpr int kBadFrameLogLines = 10;
constexpr int kBadFrameSummaryMs = 5000;
// Each client thread's stack: its frames live on the heap, so this is ample.
constexpr int kClientStack = 256 * 1024;
// A frame, once its first byte arrived, must be complete within this; a client that idles
// between frames may stay.
constexpr int kFrameTimeoutMs = 10000;
// A new connection must deliver its first whole frame within this, or it is closed: connections
// that never say anything cannot hold the client places.
constexpr int kFirstFrameTimeoutMs = 10000;
// A connection without a whole frame this long after it came is the first to give way to a
// newcomer, whatever its address.
constexpr int kQuietMs = 3000;
// How late a client may be on its beat (a phone's Wi-Fi and scheduler) and still keep it.
constexpr int kBeatSlackMs = 1000;
// A newcomer that finds every place taken waits this long for its first frame and a place; at
// most kWaitingMax wait at once. Only a newcomer whose frame parses takes anyone's place, so a
// party that opens connections and says nothing keeps no one out and pushes no one out.
constexpr int kWaitMs = 3000;
constexpr size_t kWaitingMax = 32;
// A waiting newcomer's first frame is looked for among this many bytes (a phone's first frame,
// a heart beat or a request, is a few dozen); how soon one whose frame has come, or begun, is
// looked at again.
constexpr size_t kWaitPeekBytes = 2048;
constexpr int kWaitRecheckMs = 20;

// recvMsg, or with first_by the first frame of a new connection, which must be whole by then:
// -3 when not even its first byte came in time.
int recv_frame(int fd, uint8_t **frame, const std::chrono::steady_clock::time_point *first_by);
// Whether bytes begin with a whole frame whose head, length and CRC are right.
bool frame_parses(const uint8_t *raw, size_t size);

// Start and stop are serialised, so a start never overlaps the stop that still waits for the
// old listener.
std::mutex control_lock;

// A client's place: its peer address, when it connected, when it last delivered a whole frame
// (or connected), its beat (the gap between its frames, zero until it has sent two),
// whether a whole frame has come from it yet, and whether it was told to give way to a newer
// client (its thread then ends and frees the place).
struct client_slot {
    std::string ip;
    std::chrono::steady_clock::time_point connected;
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::duration beat{};
    bool framed = false;
    bool leaving = false;
};

// The malformed frames of the connection this thread serves (see kBadFrameLogLines).
struct bad_frame_log {
    int seen = 0;
    int untold = 0; // seen but not logged yet
    std::chrono::steady_clock::time_point last_summary{};
};
thread_local bad_frame_log bad_frames;

void bad_frames_summary(const char *who)
{
    if (bad_frames.untold == 0)
        return;
    m_log_write(kLogWarning, __FILE__, __func__, __LINE__, "%s: %d more malformed frames, not logged one by one",
                who, bad_frames.untold);
    bad_frames.untold = 0;
    bad_frames.last_summary = std::chrono::steady_clock::now();
}

// True while a malformed frame may still be logged on its own; otherwise it is counted.
bool bad_frame_told()
{
    if (++bad_frames.seen <= kBadFrameLogLines)
        return true;
    bad_frames.untold++;
    if (std::chrono::steady_clock::now() - bad_frames.last_summary >= std::chrono::milliseconds(kBadFrameSummaryMs))
        bad_frames_summary("client");
    return false;
}

// The lock guards the listening socket, the client sockets and the listener's liveness, so a
// stop can wake every blocked receive and never shuts down a descriptor already closed and
// reused. Client threads are detached and may still run while the program exits: what they use
// is never destroyed.
struct server_state {
    std::mutex lock;
    std::condition_variable listener_done;
    int listen_fd = -1;
    bool listener_alive = false;
    std::map<int, client_slot> client_fds;
};
server_state &server = *new server_state;
std::mutex &server_lock = server.lock;
std::condition_variable &listener_done = server.listener_done;
int &socket_listen_fd = server.listen_fd;
bool &listener_alive = server.listener_alive;
std::map<int, client_slot> &client_fds = server.client_fds;
std::atomic<uint8_t> socket_run_flag{0};

// Analogue-output state pushed by the interface; lives for the whole run.
std::atomic<uint8_t> tcp_cvbs_state{0};

// Device-information texts up to "infrared_versionname", one per device type; the reply adds
// "dev_mac" and the closing brace. The first one is complete for the unsolicited report.
constexpr const char *kDevInfoQ01 =
    "{\"dev_type\":\"VR-Q01\",\"dev_resolution\":\"1024x768\",\"dev_versioncode\":\"123456789\","
    "\"dev_versionname\":\"V1.0.0.1\",\"infrared_type\":\"JL384\",\"infrared_versioncode\":\"123456789\","
    "\"infrared_versionname\":\"V1.0.0.1\"}";
constexpr const char *kDevInfoQM12 =
    "{\"dev_type\":\"VR-QM12\",\"dev_resolution\":\"1024x768\",\"dev_versioncode\":\"123456789\","
    "\"dev_versionname\":\"V1.0.0.1\",\"infrared_type\":\"JL384\",\"infrared_versioncode\":\"123456789\","
    "\"infrared_versionname\":\"V1.0.0.1\"";
constexpr const char *kDevInfoQ12 =
    "{\"dev_type\":\"VR-Q12\",\"dev_resolution\":\"1024x768\",\"dev_versioncode\":\"123456789\","
    "\"dev_versionname\":\"V1.0.0.1\",\"infrared_type\":\"JL384\",\"infrared_versioncode\":\"123456789\","
    "\"infrared_versionname\":\"V1.0.0.1\"";

constexpr std::array<uint16_t, 256> make_crc_table()
{
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; i++) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; b++)
            c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = make_crc_table();

struct free_deleter {
    void operator()(void *p) const { free(p); }
};
using heap_bytes = std::unique_ptr<uint8_t, free_deleter>;

uint32_t get_le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int reply(int fd, uint8_t cmd, uint8_t status, uint8_t *payload, int size)
{
    return tcp_send_reply(fd, cmd, status, payload, size, nullptr);
}

// The request comes back with status 0x33 and its own payload.
int refuse(int fd, uint8_t cmd, uint8_t *payload, int size)
{
    return reply(fd, cmd, TCP_STATUS_REFUSED, payload, size);
}

int refuse_size(int fd, uint8_t cmd, uint8_t *payload, int size)
{
    M_LOGI("recData_len failed:%d", size);
    return refuse(fd, cmd, payload, size);
}

void queue(int cmd, int ext1, int val, int ext2)
{
    socket_cmdFun(socket_cmd{cmd, static_cast<uint8_t>(ext1), static_cast<uint8_t>(val), static_cast<uint8_t>(ext2)});
}

int32_t laser_distance()
{
    return get_laser_range_int() * 100 + get_laser_range_dec() * 10;
}

// ----------------------------------------------------------------- listener and clients

// Accept errors that concern one connection or a passing shortage, not the listener; those of
// a shortage pause the loop so it does not spin.
struct accept_error_row {
    int err;
    bool pause;
};
constexpr accept_error_row kTransientAcceptErrors[] = {
    {EINTR, false},  {ECONNABORTED, false}, {EPROTO, false}, {EPERM, false}, {EAGAIN, false},
    {EMFILE, true},  {ENFILE, true},        {ENOBUFS, true}, {ENOMEM, true},
};

const accept_error_row *transient_accept_error(int err)
{
    for (const auto &row : kTransientAcceptErrors)
        if (row.err == err)
            return &row;
    return nullptr;
}

void listener_end(int fd)
{
    std::lock_guard<std::mutex> lock(server_lock);
    socket_listen_fd = -1;
    if (fd >= 0) {
        closeSocket(fd);
        M_LOGI("closeSocket");
    }
    listener_alive = false;
    listener_done.notify_all();
}

bool server_running()
{
    std::lock_guard<std::mutex> lock(server_lock);
    return socket_run_flag != 0;
}

// Whether a client keeps to its own beat: it has sent frames at a steady pace and its idle time
// is within twice the last gap between them and kBeatSlackMs.
bool on_its_beat(const client_slot &c, std::chrono::steady_clock::time_point now)
{
    return c.framed && c.beat.count() > 0 && now - c.since <= 2 * c.beat + std::chrono::milliseconds(kBeatSlackMs);
}

// On its beat, or with one frame sent and its second not due yet (kFirstFrameTimeoutMs): a
// newcomer has no beat of its own yet, and a newcomer from an address of its own takes no such
// client's place.
bool keeps_its_beat(const client_slot &c, std::chrono::steady_clock::time_point now)
{
    if (c.framed && c.beat.count() == 0)
        return now - c.since <= std::chrono::milliseconds(kFirstFrameTimeoutMs);
    return on_its_beat(c, now);
}

// A connection that has sent no whole frame in its first kQuietMs.
bool silent(const client_slot &c, std::chrono::steady_clock::time_point now)
{
    return !c.framed && now - c.connected >= std::chrono::milliseconds(kQuietMs);
}

int64_t ms_of(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A client's place as the places' rule sees it. Of one address's places the first to go: one
// without a whole frame yet (there longest), then one off its own beat (idle longest), then one
// with a single frame and its second not due yet (idle longest), then, every one on its beat, the
// one that came last. A newcomer from an address of its own, every address holding one, takes
// only a place off its beat.
place_holder place_of(const client_slot &c, std::chrono::steady_clock::time_point now)
{
    if (!c.framed)
        return {c.ip, silent(c, now) ? place_state::silent : place_state::fresh, ms_of(c.connected)};
    if (!keeps_its_beat(c, now))
        return {c.ip, place_state::lapsed, ms_of(c.since)};
    if (!on_its_beat(c, now))
        return {c.ip, place_state::heard, INT64_MIN / 2 + ms_of(c.since)};
    return {c.ip, place_state::heard, -ms_of(c.connected)};
}

enum class admission { taken, wait, refused, stopped };

// Registers a client socket, unless the server stopped meanwhile: a free place, or with every
// place taken the one the places' rule (tool/m_places.h) makes give way; asked says whether a
// frame that parses has come from it. A newcomer that has not asked waits for its first frame
// before it takes anyone's place. So however many connections, and from however many addresses,
// a party opens, a client that keeps its beat keeps its place unless its own address holds more
// than the newcomer's.
admission client_register(int fd, const char *ip, bool asked)
{
    std::lock_guard<std::mutex> lock(server_lock);
    if (!socket_run_flag)
        return admission::stopped;
    auto now = std::chrono::steady_clock::now();
    std::vector<place_holder> places;
    std::vector<int> fds;
    for (auto &[cfd, slot] : client_fds)
        if (!slot.leaving) {
            places.push_back(place_of(slot, now));
            fds.push_back(cfd);
        }
    place_choice c = places_choose(places, kMaxClients, ip, asked);
    if (c.verdict == place_verdict::wait)
        return admission::wait;
    if (c.verdict == place_verdict::refuse)
        return admission::refused; // it waits for a place freed (logged when its wait ends)
    if (c.verdict == place_verdict::take) {
        // Its thread sees the connection end, closes the socket and frees the place.
        client_slot &victim = client_fds[fds[c.index]];
        victim.leaving = true;
        shutdown(fds[c.index], SHUT_RDWR);
        m_log_write(kLogWarning, __FILE__, __func__, __LINE__,
                    "%zu clients connected already: one of %s, holding %zu, (%s) closed for %s", places.size(),
                    victim.ip.c_str(), c.held,
                    !victim.framed ? "no frame yet" : on_its_beat(victim, now) ? "after frames" : "off its beat", ip);
    }
    client_fds[fd] = client_slot{ip, now, now};
    return admission::taken;
}

// The client has sent a whole frame: its idle time starts again.
void client_framed(int fd)
{
    std::lock_guard<std::mutex> lock(server_lock);
    auto it = client_fds.find(fd);
    if (it != client_fds.end()) {
        auto now = std::chrono::steady_clock::now();
        // A frame sent between beats (a command) shortens the beat only a little at a time.
        auto gap = now - it->second.since, beat = it->second.beat;
        it->second.beat = it->second.framed ? std::max(gap, beat - beat / 4) : std::chrono::steady_clock::duration{};
        it->second.framed = true;
        it->second.since = now;
    }
}

void client_close(int fd)
{
    std::lock_guard<std::mutex> lock(server_lock);
    client_fds.erase(fd);
    closeSocket(fd);
}

// A client that has its place: its thread.
void client_start(int fd, const char *ip)
{
    auto *info = new tcp_client_info{};
    info->fd = fd;
    snprintf(info->ip, sizeof(info->ip), "%s", ip);
    if (createThreadSimple(1, 1, kClientStack, tcp_client, info) != 0) {
        M_LOGE("client thread for %s not started", info->ip);
        client_close(fd);
        delete info;
    }
}

// What a newcomer waiting for a place has sent so far, read without taking it off the socket
// (its thread reads it as any frame).
enum class first_frame { none, partial, whole, bad, closed };

first_frame peek_first_frame(int fd)
{
    uint8_t buf[kWaitPeekBytes];
    ssize_t n = places_peek(fd, buf, sizeof(buf));
    if (n <= 0)
        return n < 0 ? first_frame::closed : first_frame::none;
    if (buf[0] != TCP_PACK_HEAD)
        return first_frame::bad;
    uint64_t whole = n >= TCP_PACK_HEAD_LEN ? uint64_t{get_le32(&buf[1])} + 3 : sizeof(buf);
    if (whole > sizeof(buf))
        return first_frame::bad; // no first frame of a phone comes near it
    if (frame_parses(buf, static_cast<size_t>(n)))
        return first_frame::whole;
    if (static_cast<uint64_t>(n) >= whole)
        return first_frame::bad;
    pollfd p{fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return first_frame::closed; // the rest will never come
    return first_frame::partial;
}

// Newcomers that found every place taken: the listener's own.
places_waiting &waiting_clients = *new places_waiting(kWaitingMax);

void close_waiter(const place_waiter &w, const char *why)
{
    m_log_write(kLogWarning, __FILE__, __func__, __LINE__, "%s %s while every place was taken: connection closed",
                w.requester.c_str(), why);
    closeSocket(w.fd);
}

// A newcomer waits its turn: behind those that asked first, and while every place is taken.
void wait_for_place(int fd, const char *ip, bool asked)
{
    int64_t now = ms_of(std::chrono::steady_clock::now());
    int dropped = waiting_clients.add({fd, ip, now, asked, asked});
    if (dropped >= 0)
        closeSocket(dropped);
}

// A new connection: its place at once, or a wait for its first frame or for a place.
void client_arrives(int fd, const sockaddr_in &peer)
{
    char ip[16];
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof(ip));
    M_LOGD("link successful. ip:%s,port:%d,clientfd:%d", ip, ntohs(peer.sin_port), fd);
    bool asked = peek_first_frame(fd) == first_frame::whole;
    if (waiting_clients.asked_waiting()) {
        wait_for_place(fd, ip, asked);
        return;
    }
    switch (client_register(fd, ip, asked)) {
    case admission::taken:
        client_start(fd, ip);
        break;
    case admission::wait:
    case admission::refused:
        wait_for_place(fd, ip, asked);
        break;
    case admission::stopped:
        closeSocket(fd);
        break;
    }
}

// The waiting newcomers, the one waiting longest first: one whose first frame has come takes a
// place when the rule gives it one; one that hung up, sent what is no frame, or found no place
// within kWaitMs is closed. Returns how long the listener may wait before it looks again.
int serve_waiting()
{
    std::vector<place_waiter> list;
    list.swap(waiting_clients.list());
    const int64_t now = ms_of(std::chrono::steady_clock::now());
    int next_ms = kWaitMs;
    for (place_waiter &w : list) {
        first_frame f = w.asked ? first_frame::whole : peek_first_frame(w.fd);
        if (f == first_frame::closed) {
            closeSocket(w.fd);
            continue;
        }
        if (f == first_frame::bad) {
            close_waiter(w, "sent what is no frame");
            continue;
        }
        w.asked = f == first_frame::whole;
        w.begun = f != first_frame::none;
        admission a = w.asked ? client_register(w.fd, w.requester.c_str(), true) : admission::wait;
        if (a == admission::taken) {
            client_start(w.fd, w.requester.c_str());
        } else if (a == admission::stopped) {
            closeSocket(w.fd);
        } else if (now - w.since_ms >= kWaitMs && w.asked) {
            m_log_write(kLogWarning, __FILE__, __func__, __LINE__,
                        "%zu clients connected already, each keeping its beat: %s refused", kMaxClients,
                        w.requester.c_str());
            closeSocket(w.fd);
        } else if (now - w.since_ms >= kWaitMs) {
            close_waiter(w, "sent no frame");
        } else {
            // Whose frame is whole, or begun, is looked at again soon: its socket stays readable.
            next_ms = std::min<int>(next_ms, f == first_frame::none ? static_cast<int>(w.since_ms + kWaitMs - now)
                                                                     : kWaitRecheckMs);
            waiting_clients.list().push_back(std::move(w));
        }
    }
    return std::max(next_ms, 1);
}

// ----------------------------------------------------------------- commands

using handler_fn = int (*)(int fd, uint8_t *payload, int size);

struct command_row {
    uint8_t cmd;
    handler_fn handler; // null: accepted without a reply
};

constexpr command_row kCommands[] = {
    {'1', message_heart_beat}, {'2', set_devTime}, {'3', get_devParam}, {'4', set_devParam},
    {'5', set_devFun},         {'6', nullptr},     {'7', nullptr},      {'8', nullptr},
};

using getter_fn = int (*)(uint8_t *out);

struct getter_row {
    uint8_t id;
    getter_fn get;
};

constexpr getter_row kGetters[] = {
    {0, get_zoom}, {1, get_ir_image_mode}, {2, get_ir_palette}, {4, get_cvbs_state}, {6, get_laser_state},
    {8, get_ui_compose},
};

using setter_fn = int (*)(int id, const uint8_t *value);

struct setter_row {
    uint8_t id;
    setter_fn set;
};

int set_custom_scene_row(int id, const uint8_t *value)
{
    return set_scene_mode(id, &value[0], &value[1], &value[2]);
}

constexpr setter_row kSetters[] = {
    {0, set_zoom},        {1, set_ir_image_mode}, {2, set_ir_palette},
    {6, set_laser_start}, {7, set_custom_scene_row}, {8, set_ui_start},
};

// Zoom factors by the protocol's zoom number.
constexpr int kZoomFactors[] = {1, 2, 4, 8};
// The phone offers scene modes 0 to 6; the palettes it sets are those the settings table holds
// (the phone's p is palette p + 1).
constexpr uint8_t kMaxImageMode = 6;

int fun_shutter(int fd, uint8_t *payload, int size)
{
    set_shutter(1);
    uint8_t out[] = {0, 0};
    return reply(fd, '5', TCP_STATUS_DONE, out, sizeof(out));
}

int fun_range(int fd, uint8_t *payload, int size)
{
    // A measurement that cannot start (the battery too low, no range finder, the finder busy) is
    // answered as refused, with no distance.
    uint8_t out[6] = {2, 0, 0, 0, 0, 0};
    if (get_battery_voltage_now_wifi(1) < 0 || dis_start(1) != 0)
        return reply(fd, '5', TCP_STATUS_REFUSED, out, sizeof(out));
    put_le32(&out[2], static_cast<uint32_t>(laser_distance()));
    return reply(fd, '5', TCP_STATUS_DONE, out, sizeof(out));
}

struct function_row {
    uint8_t function, argument;
    handler_fn run;
};

constexpr function_row kFunctions[] = {
    {0, 0, fun_shutter},
    {2, 0, fun_range},
};

// Digits of the time text as a number; -1 when one is not a digit.
int text_number(const uint8_t *p, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

bool is_real_time(const uint8_t *t)
{
    int year = text_number(t, 4), month = text_number(t + 4, 2), day = text_number(t + 6, 2);
    int hour = text_number(t + 9, 2), minute = text_number(t + 11, 2), second = text_number(t + 13, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= days;
}

} // namespace

// ----------------------------------------------------------------- start and stop

int socket_main_init()
{
    std::lock_guard<std::mutex> control(control_lock);
    {
        std::lock_guard<std::mutex> lock(server_lock);
        if (socket_run_flag)
            return -1;
        socket_run_flag = 1;
        listener_alive = true;
    }
    int ret = createThreadSimple(1, 1, 0, socket_main_therad, nullptr);
    if (ret != 0) {
        std::lock_guard<std::mutex> lock(server_lock);
        listener_alive = false;
    }
    return ret;
}

int socket_main_uninit()
{
    std::lock_guard<std::mutex> control(control_lock);
    std::unique_lock<std::mutex> lock(server_lock);
    if (socket_run_flag != 1)
        return -1;
    socket_run_flag = 0;
    // Shutting the sockets down wakes the blocked accept and receives; each thread closes its own.
    if (socket_listen_fd >= 0)
        shutdown(socket_listen_fd, SHUT_RDWR);
    for (const auto &entry : client_fds)
        shutdown(entry.first, SHUT_RDWR);
    if (!listener_done.wait_for(lock, kListenerStopWait, [] { return !listener_alive; }))
        M_LOGE("listener did not stop");
    return 0;
}

void *socket_main_therad(void *)
{
    // As descriptor 0 the listening socket would never be closed, and port 8080 never freed.
    int fd = createSocket();
    if (fd >= 0)
        fd = socket_fd_off_zero(fd);
    if (fd < 0) {
        listener_end(-1);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(server_lock);
        socket_listen_fd = fd;
    }
    if (bindSocket(fd, TCP_SERVER_PORT) < 0 || setListen(fd) < 0) {
        listener_end(fd);
        return nullptr;
    }
    M_LOGD("wait for a new client...");
    // The flag is tested under the stop's lock after listen, so a stop either comes first and
    // ends the loop here, or shuts the listening socket down and ends the accept below. While no
    // newcomer waits, the listener sleeps in accept; while some do, it watches them and the
    // listening socket together, which then does not block.
    bool blocking = true;
    std::vector<pollfd> watched;
    while (server_running()) {
        if (!waiting_clients.empty()) {
            int wait_ms = serve_waiting();
            watched.assign({{fd, POLLIN, 0}});
            for (const place_waiter &w : waiting_clients.list())
                watched.push_back({w.fd, static_cast<short>(w.asked || w.begun ? POLLRDHUP : POLLIN | POLLRDHUP), 0});
            if (poll(watched.data(), watched.size(), std::min(wait_ms, 1000)) <= 0 || !(watched[0].revents & POLLIN))
                continue;
        }
        if (blocking != waiting_clients.empty()) {
            blocking = waiting_clients.empty();
            int fl = fcntl(fd, F_GETFL, 0);
            fcntl(fd, F_SETFL, blocking ? fl & ~O_NONBLOCK : fl | O_NONBLOCK);
        }
        sockaddr_in peer{};
        int cfd = acceptConn(fd, reinterpret_cast<sockaddr *>(&peer));
        if (cfd < 0) {
            const accept_error_row *transient = transient_accept_error(errno);
            if (!server_running() || !transient)
                break;
            if (transient->pause)
                std::this_thread::sleep_for(kAcceptRetryPause);
            continue;
        }
        cfd = socket_fd_off_zero(cfd); // 0 would mean "copy, don't send" to the writer
        if (cfd < 0)
            continue;
        client_arrives(cfd, peer);
    }
    for (const place_waiter &w : waiting_clients.list())
        closeSocket(w.fd);
    waiting_clients.list().clear();
    listener_end(fd);
    return nullptr;
}

void *tcp_client(void *arg)
{
    std::unique_ptr<tcp_client_info> owned(static_cast<tcp_client_info *>(arg));
    tcp_client_info info = *owned;
    owned.reset();
    // Counted from here, a moment after the accept: the limit only ever grows by that.
    auto first_frame_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstFrameTimeoutMs);
    bool framed = false;
    while (socket_run_flag) {
        uint8_t *raw = nullptr;
        int n = framed ? recvMsg(info.fd, &raw) : recv_frame(info.fd, &raw, &first_frame_by);
        heap_bytes frame(raw);
        if (n == -3) {
            m_log_write(kLogWarning, __FILE__, __func__, __LINE__, "%s sent no frame within %d ms, connection closed",
                        info.ip, kFirstFrameTimeoutMs);
            break;
        }
        // Only a frame that parses is heard: bytes that are no frame keep no place.
        if (n > 0 && frame_parses(frame.get(), static_cast<size_t>(n))) {
            framed = true;
            client_framed(info.fd);
        }
        if (n == -2) {
            m_log_write(kLogWarning, __FILE__, __func__, __LINE__, "%s client disconnect", info.ip);
            break;
        }
        if (n == -1) {
            if (bad_frames.seen <= kBadFrameLogLines)
                perror("read");
            continue;
        }
        recData_to_fun(info.fd, frame.get(), n);
    }
    bad_frames_summary(info.ip);
    client_close(info.fd);
    return nullptr;
}

// ----------------------------------------------------------------- frames

int recv_all(int fd, void *buffer, int n)
{
    if (n <= 0)
        return n;
    auto *p = static_cast<uint8_t *>(buffer);
    int got = 0;
    while (got < n) {
        ssize_t r = recv(fd, p + got, static_cast<size_t>(n - got), 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -2;
        got += static_cast<int>(r);
    }
    return n;
}

namespace {

// As recv_all, but -3 when the bytes have not all arrived by the deadline.
int recv_by(int fd, uint8_t *p, int n, std::chrono::steady_clock::time_point deadline)
{
    int got = 0;
    while (got < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -3;
        pollfd pfd{fd, POLLIN, 0};
        int r = poll(&pfd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -2;
        if (r == 0)
            continue; // the deadline test above ends it
        ssize_t k = recv(fd, p + got, static_cast<size_t>(n - got), MSG_DONTWAIT);
        if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (k <= 0)
            return -2;
        got += static_cast<int>(k);
    }
    return n;
}

// The rest of a frame did not come in time.
int frame_late()
{
    m_log_write(kLogWarning, __FILE__, __func__, __LINE__, "frame not completed within %d ms, connection closed",
                kFrameTimeoutMs);
    return -2;
}

} // namespace

int recvMsg(int fd, uint8_t **frame)
{
    return recv_frame(fd, frame, nullptr);
}

namespace {

int recv_frame(int fd, uint8_t **frame, const std::chrono::steady_clock::time_point *first_by)
{
    uint8_t head[TCP_PACK_HEAD_LEN];
    std::chrono::steady_clock::time_point deadline;
    if (first_by) {
        deadline = *first_by;
        int r = recv_by(fd, head, 1, deadline);
        if (r == -3)
            return -3; // not a byte yet
        if (r != 1)
            return -2;
    } else {
        // Between frames a client may idle; from a frame's first byte on, the rest is due in time.
        if (recv_all(fd, head, 1) != 1)
            return -2;
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameTimeoutMs);
    }
    int r = recv_by(fd, head + 1, TCP_PACK_HEAD_LEN - 1, deadline);
    if (r == -3)
        return frame_late();
    if (r != TCP_PACK_HEAD_LEN - 1)
        return -2;
    if (head[0] != TCP_PACK_HEAD) {
        if (bad_frame_told())
            M_LOGE("PACK_HEAD 0x%02x head error:0x%02x", TCP_PACK_HEAD, head[0]);
        return -1;
    }
    // The length is checked before anything is allocated: no real frame comes near the limit.
    uint32_t len = get_le32(&head[1]);
    if (len < 2)
        return -2;
    if (len > TCP_PACK_MAX_LEN) {
        M_LOGE("frame length %u above %u, connection closed", len, TCP_PACK_MAX_LEN);
        return -2;
    }
    heap_bytes buf(static_cast<uint8_t *>(malloc(len + 3)));
    if (!buf)
        return -2;
    memcpy(buf.get(), head, TCP_PACK_HEAD_LEN);
    int rest = static_cast<int>(len) - 2;
    r = recv_by(fd, buf.get() + TCP_PACK_HEAD_LEN, rest, deadline);
    if (r == -3)
        return frame_late();
    if (r != rest)
        return -2;
    *frame = buf.release();
    return static_cast<int>(len) + 3;
}

} // namespace

namespace {

bool frame_parses(const uint8_t *raw, size_t size)
{
    if (size < TCP_PACK_MIN_SIZE || raw[0] != TCP_PACK_HEAD)
        return false;
    uint32_t len = get_le32(&raw[1]);
    if (len < TCP_PACK_FIXED_LEN || size < static_cast<uint64_t>(len) + 3)
        return false;
    return crc16_xmodem(&raw[1], static_cast<int>(len)) == static_cast<uint16_t>(raw[len + 1] | raw[len + 2] << 8);
}

} // namespace

int recPack_to_data(const uint8_t *raw, int size, tcp_pack *out)
{
    uint32_t len = (raw && size >= TCP_PACK_HEAD_LEN) ? get_le32(&raw[1]) : 0;
    if (!raw || !out || size < TCP_PACK_MIN_SIZE || len < TCP_PACK_FIXED_LEN ||
        static_cast<uint64_t>(size) < static_cast<uint64_t>(len) + 3) {
        if (bad_frame_told())
            M_LOGD("in_data_len err,len:%d", size);
        return -1;
    }
    if (raw[0] != TCP_PACK_HEAD) {
        if (bad_frame_told())
            M_LOGE("out_pack->head err,head:0x%x", raw[0]);
        return -2;
    }
    uint16_t crc = static_cast<uint16_t>(raw[len + 1] | raw[len + 2] << 8);
    if (crc16_xmodem(&raw[1], static_cast<int>(len)) != crc) {
        if (bad_frame_told())
            M_LOGE("out_pack->crc err");
        return -3;
    }
    int payload_len = static_cast<int>(len) - TCP_PACK_FIXED_LEN;
    out->head = raw[0];
    out->length = len;
    out->cmd = raw[5];
    out->status = raw[6];
    memcpy(out->reserved, &raw[7], sizeof(out->reserved));
    out->crc = crc;
    out->payload = static_cast<uint8_t *>(malloc(static_cast<size_t>(std::max(payload_len, 1))));
    if (!out->payload)
        return -1;
    memcpy(out->payload, &raw[23], static_cast<size_t>(payload_len));
    return payload_len;
}

uint16_t crc16_xmodem(const uint8_t *bytes, int count)
{
    uint16_t crc = 0;
    for (int i = 0; i < count; i++)
        crc = static_cast<uint16_t>(crc << 8) ^ kCrcTable[((crc >> 8) ^ bytes[i]) & 0xFF];
    return crc;
}

int tcp_send_all(int fd, const void *bytes, int count)
{
    const auto *p = static_cast<const uint8_t *>(bytes);
    int sent = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    while (sent < count) {
        // A peer that has gone away must not raise SIGPIPE, whoever started the server.
        ssize_t r = send(fd, p + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A client that does not take its reply in time is not waited for any longer: its
            // connection ends (half a frame has gone out), which its reader then meets.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd pfd{fd, POLLOUT, 0};
            if (left.count() <= 0 || (poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)) {
                M_LOGE("reply not taken within %d ms, connection closed", kReplyTimeoutMs);
                shutdown(fd, SHUT_RDWR);
                return -1;
            }
            continue;
        }
        if (r <= 0)
            return -1;
        sent += static_cast<int>(r);
    }
    return count;
}

int tcp_send_reply(int fd, uint8_t cmd, uint8_t status, uint8_t *payload, int size, uint8_t *out)
{
    if (size < 0 || (size > 0 && !payload) || size > static_cast<int>(TCP_PACK_MAX_LEN))
        return -1;
    // The device-information replies format the id 3 as text in front of their JSON.
    if (size > 0 && payload[0] == 0x33)
        payload[0] = 0x03;
    int len = size + TCP_PACK_FIXED_LEN;
    std::vector<uint8_t> frame(static_cast<size_t>(len) + 3, 0);
    frame[0] = TCP_PACK_HEAD;
    put_le32(&frame[1], static_cast<uint32_t>(len));
    frame[5] = cmd;
    frame[6] = status;
    if (size > 0)
        memcpy(&frame[23], payload, static_cast<size_t>(size));
    uint16_t crc = crc16_xmodem(&frame[1], len);
    frame[len + 1] = static_cast<uint8_t>(crc);
    frame[len + 2] = static_cast<uint8_t>(crc >> 8);
    int total = len + 3;
    if (fd == 0) {
        if (!out)
            return -1;
        memcpy(out, frame.data(), frame.size());
        return total;
    }
    return tcp_send_all(fd, frame.data(), total) == total ? total : -1;
}

// ----------------------------------------------------------------- dispatch and commands

void recData_to_fun(int fd, const uint8_t *raw, int size)
{
    tcp_pack pack{};
    int n = recPack_to_data(raw, size, &pack);
    heap_bytes payload(pack.payload); // owned at once, whatever the frame held
    if (n < 0) {
        if (bad_frames.seen <= kBadFrameLogLines)
            M_LOGE("%s", "");
        return;
    }
    if (pack.cmd <= '0' || pack.cmd > '8') {
        reply(fd, pack.cmd, TCP_STATUS_UNKNOWN, nullptr, 0);
        return;
    }
    M_LOGD("recPack.cmd:0x%02X", pack.cmd);
    for (const auto &row : kCommands) {
        if (row.cmd != pack.cmd)
            continue;
        if (row.cmd == '2')
            M_LOGD("recPack.cmd:0x%02X  ========RTC_SYNC =======", pack.cmd);
        if (row.handler)
            row.handler(fd, payload.get(), n);
        break;
    }
}

int message_heart_beat(int fd, uint8_t *payload, int size)
{
    if (size != 1)
        return refuse_size(fd, '1', payload, size);
    int ret = reply(fd, '1', TCP_STATUS_DONE, payload, size);
    if (ret < 0)
        return ret;
    return tcp_send_cvbs_param(fd);
}

int set_devTime(int fd, uint8_t *payload, int size)
{
    if (size != kTimeTextLen)
        return refuse_size(fd, '2', payload, size);
    // A text that is no date would reach the clock as garbage: refused before anything moves.
    if (!is_real_time(payload)) {
        M_LOGI("set_devTime failed: not a date");
        return refuse(fd, '2', payload, size);
    }
    set_stop_check_vi_data(0); // the clock jump is not a stalled video input
    char text[32];
    const auto *t = payload;
    snprintf(text, sizeof(text), "%c%c%c%c-%c%c-%c%c %c%c:%c%c:%c%c", t[0], t[1], t[2], t[3], t[4], t[5], t[6],
             t[7], t[9], t[10], t[11], t[12], t[13], t[14]);
    int ret;
    if (WriteRTCTime(text) == 0) {
        char cmd[64];
        snprintf(cmd, sizeof(cmd), "hwclock -s -f %s", kRtcDevice);
        run_shell_cmd(cmd);
        M_LOGI("set_devTime successed ");
        ret = reply(fd, '2', TCP_STATUS_DONE, payload, size);
    } else {
        M_LOGI("set_devTime failed ");
        ret = refuse(fd, '2', payload, size);
    }
    set_stop_check_vi_data(1);
    return ret;
}

int get_devParam(int fd, uint8_t *payload, int size)
{
    if (size != 1)
        return refuse_size(fd, '3', payload, size);
    uint8_t id = payload[0];
    if (id == 3) {
        int ret = tcp_return_Devinfo(fd);
        return ret < 0 ? refuse(fd, '3', payload, size) : ret;
    }
    if (id == 5) {
        uint8_t out[5] = {5};
        put_le32(&out[1], static_cast<uint32_t>(laser_distance()));
        return reply(fd, '3', TCP_STATUS_DONE, out, sizeof(out));
    }
    if (id == 7) {
        uint8_t out[4] = {7};
        get_dev_param7(&out[1], &out[2], &out[3]);
        return reply(fd, '3', TCP_STATUS_DONE, out, sizeof(out));
    }
    for (const auto &row : kGetters) {
        if (row.id != id)
            continue;
        uint8_t out[2] = {id, 0};
        row.get(&out[1]);
        return reply(fd, '3', TCP_STATUS_DONE, out, sizeof(out));
    }
    return refuse(fd, '3', payload, size);
}

int set_devParam(int fd, uint8_t *payload, int size)
{
    if (size < 1)
        return refuse_size(fd, '4', payload, size);
    uint8_t id = payload[0];
    // Missing value bytes count as 0; bytes beyond the 24th are ignored.
    uint8_t value[kMaxSetValueBytes] = {};
    memcpy(value, &payload[1], static_cast<size_t>(std::min(size - 1, kMaxSetValueBytes)));
    int ret = -1;
    for (const auto &row : kSetters) {
        if (row.id == id) {
            ret = row.set(id, value);
            break;
        }
    }
    if (ret < 0)
        return refuse(fd, '4', payload, size);
    uint8_t out[] = {id};
    return reply(fd, '4', TCP_STATUS_DONE, out, sizeof(out));
}

int set_devFun(int fd, uint8_t *payload, int size)
{
    if (size < 2)
        return refuse_size(fd, '5', payload, size);
    int ret = -1;
    bool found = false;
    for (const auto &row : kFunctions) {
        if (row.function == payload[0] && row.argument == payload[1]) {
            ret = row.run(fd, payload, size);
            found = true;
            break;
        }
    }
    if (!found)
        ret = refuse(fd, '5', payload, size);
    M_LOGD("set_devFun successed ");
    return ret;
}

// ----------------------------------------------------------------- setters

int set_zoom(int id, const uint8_t *value)
{
    if (*value >= std::size(kZoomFactors)) {
        M_LOGI("error,rec:%d", *value);
        return -1;
    }
    queue(id, 0, kZoomFactors[*value], 0);
    return 0;
}

int set_ir_image_mode(int id, const uint8_t *value)
{
    if (*value > kMaxImageMode) {
        M_LOGI("error,rec:%d", *value);
        return -1;
    }
    // The phone offers more modes than the device has: the upper ones all mean the last.
    queue(id, 0, std::min<int>(*value + 1, ini_setting_range(INI_SCENE_MODE).max), 0);
    return 0;
}

int set_ir_palette(int id, const uint8_t *value)
{
    if (!ini_setting_ok(INI_PALETTE, *value + 1)) {
        M_LOGI("error,rec:%d", *value);
        return -1;
    }
    queue(id, 0, *value + 1, 0);
    return 0;
}

int set_laser_start(int id, const uint8_t *value)
{
    if (!laser_range_available()) {
        M_LOGI("laser start refused: no range finder");
        return -1;
    }
    queue(id, 0, *value, 0);
    return 0;
}

// The main loop applies a command later and cannot answer then: what it would refuse is refused
// here, so the phone never hears "done" for a value that is not taken.
int set_scene_mode(int id, const uint8_t *mode, const uint8_t *value, const uint8_t *noise)
{
    if (!wifi_custom_scene_valid(*mode, *value, *noise))
        return -1;
    queue(id, *mode, *value, *noise);
    return 0;
}

int set_ui_start(int id, const uint8_t *value)
{
    if (*value > 1) {
        M_LOGI("error,rec:%d", *value);
        return -1;
    }
    queue(id, 0, *value, 0);
    return 0;
}

int set_shutter(int argument)
{
    queue(9, 0, argument, 0);
    return 0;
}

// ----------------------------------------------------------------- getters

int get_zoom(uint8_t *out)
{
    int zoom = get_ini_intVal(INI_ZOOM);
    auto it = std::find(std::begin(kZoomFactors), std::end(kZoomFactors), zoom);
    *out = static_cast<uint8_t>(it != std::end(kZoomFactors) ? it - std::begin(kZoomFactors) : zoom);
    return 0;
}

int get_ir_image_mode(uint8_t *out)
{
    *out = static_cast<uint8_t>(get_ini_intVal(INI_SCENE_MODE) - 1);
    return 0;
}

int get_ir_palette(uint8_t *out)
{
    *out = static_cast<uint8_t>(get_ini_intVal(INI_PALETTE) - 1);
    return 0;
}

int get_cvbs_state(uint8_t *out)
{
    *out = get_cvbs_out_state() == 1 ? 1 : 0;
    return 0;
}

int get_laser_mode(uint8_t *out)
{
    return get_cvbs_state(out);
}

int get_laser_state(uint8_t *out)
{
    *out = static_cast<uint8_t>(get_laser_out_state());
    return 0;
}

int get_ui_compose(uint8_t *out)
{
    *out = static_cast<uint8_t>(get_video_ui_state());
    return 0;
}

int get_dev_param7(uint8_t *mode, uint8_t *value, uint8_t *noise)
{
    *mode = static_cast<uint8_t>(get_ini_intVal(INI_IMAGE_DDE_MODE));
    *value = static_cast<uint8_t>(get_ini_intVal(INI_IMAGE_DDE_VAL));
    *noise = static_cast<uint8_t>(get_ini_intVal(INI_IMAGE_DENOISING));
    return 0;
}

// ----------------------------------------------------------------- reports

int tcp_return_Devinfo(int fd)
{
    const char *base = get_is_laser_rang_module() ? kDevInfoQM12 : kDevInfoQ12;
    char mac[sizeof(m_wifi_ap_info.mac)];
    memcpy(mac, m_wifi_ap_info.mac, sizeof(mac));
    mac[sizeof(mac) - 1] = '\0';
    char text[512];
    int n = snprintf(text, sizeof(text), "3%s,\"dev_mac\":\"%s\"}", base, mac);
    if (n < 0 || n >= static_cast<int>(sizeof(text)))
        return -1;
    return reply(fd, '3', TCP_STATUS_DONE, reinterpret_cast<uint8_t *>(text), n);
}

int tcp_send_cvbs_param(int fd)
{
    uint8_t out[] = {4, tcp_cvbs_state.load()};
    return reply(fd, '3', TCP_STATUS_DONE, out, sizeof(out));
}

int tcp_sendCVBS_state(int state)
{
    tcp_cvbs_state = static_cast<uint8_t>(state);
    return 0;
}

int tcp_sendDev_info(int fd)
{
    char text[512];
    int n = snprintf(text, sizeof(text), "3%s", kDevInfoQ01);
    return reply(fd, 0x03, 0x1F, reinterpret_cast<uint8_t *>(text), n);
}
