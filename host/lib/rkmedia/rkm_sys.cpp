// Channels, binding, buffer hand-over and log levels.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "rkm_internal.h"

namespace rkm {
namespace {

// Frames a channel keeps for a puller; older ones are dropped, as a capture queue does.
constexpr size_t kQueueDepth = 2;

// Read by output() here and by the H.264 encoder's input: when set, a full queue makes the
// producer wait up to kLosslessWait for room before it drops a buffer.
std::atomic<bool> lossless{false};

using Key = std::tuple<int, int, int>;

Key key_of(const MPP_CHN_S &c)
{
    return {static_cast<int>(c.enModId), c.s32DevId, c.s32ChnId};
}

// The registry lives for the whole run (never destroyed): the program ends its pipeline threads
// before it exits, and a thread that still asks for a channel then finds it, not freed memory.
std::mutex registry_lock;
std::map<Key, ChannelPtr> &channels = *new std::map<Key, ChannelPtr>;
// Source and sink as registry keys, not pointers, so a bind keeps no channel alive. Both ends stay
// registered, since chn_bind() resolves them and chn_remove() refuses a bound channel.
std::vector<std::pair<Key, Key>> &binds = *new std::vector<std::pair<Key, Key>>;

// The registered key a record names: exact, or by module and channel id alone (only the video
// input numbers its devices; elsewhere callers are loose about the device id). Lock held.
bool resolve(const MPP_CHN_S &c, Key *out)
{
    Key k = key_of(c);
    if (channels.count(k)) {
        *out = k;
        return true;
    }
    if (c.enModId == RK_ID_VI)
        return false;
    // The map is ordered by module, device, channel, so the lowest device id wins: with devices 0
    // and 3 both holding channel 1, a request for device 7, channel 1 gives device 0.
    for (const auto &entry : channels) {
        if (std::get<0>(entry.first) == static_cast<int>(c.enModId) && std::get<2>(entry.first) == c.s32ChnId) {
            *out = entry.first;
            return true;
        }
    }
    return false;
}

// The sinks are copied out as shared pointers, so output() calls them without the registry lock: a
// sink may look up channels itself, and one removed meanwhile stays alive until the call is done.
std::vector<ChannelPtr> sinks_of(const MPP_CHN_S &src)
{
    std::vector<ChannelPtr> out;
    std::lock_guard<std::mutex> g(registry_lock);
    Key k = key_of(src);
    for (const auto &b : binds) {
        if (b.first != k)
            continue;
        auto it = channels.find(b.second);
        if (it != channels.end())
            out.push_back(it->second);
    }
    return out;
}

} // namespace

bool lossless_mode()
{
    return lossless.load();
}

Channel::~Channel()
{
    for (Buffer *mb : queue_)
        mb_unref(mb);
}

// Takes over the caller's reference to mb, which ends up in the queue or is released here. Bound
// sinks get the buffer first, then the callback, then pullers.
void Channel::output(Buffer *mb)
{
    mb->mod = id_.enModId;
    mb->chn = id_.s32ChnId;
    for (const ChannelPtr &sink : sinks_of(id_))
        sink->take(mb);

    // The callback is copied under the lock and run outside it, so it may call back into this
    // channel. One replaced at that moment can still run once more.
    OutCbFunc cb;
    {
        std::lock_guard<std::mutex> g(lock_);
        cb = out_cb_;
    }
    if (cb) {
        // This reference is the callback's to release; the one output() holds is still needed for
        // the queue.
        mb_ref(mb);
        cb(mb);
    }

    Buffer *dropped = nullptr;
    {
        std::unique_lock<std::mutex> g(lock_);
        // Waits only once somebody has pulled: a channel used just through binds or a callback
        // never empties its queue and would stall on every buffer after the second. When the wait
        // times out, the oldest buffer is dropped after all.
        if (queue_.size() >= kQueueDepth && pulled_ && lossless_mode())
            room_.wait_for(g, kLosslessWait, [this] { return closed_ || queue_.size() < kQueueDepth; });
        // close() may have emptied the queue during the wait; a buffer queued now would sit there
        // until the destructor.
        if (closed_) {
            mb_unref(mb);
            return;
        }
        // With A and B queued and C arriving, A is dropped and B, C remain.
        if (queue_.size() >= kQueueDepth) {
            dropped = queue_.front();
            queue_.pop_front();
        }
        queue_.push_back(mb);
    }
    ready_.notify_one();
    if (dropped)
        mb_unref(dropped);
}

// Hands the queue's reference to the caller. A negative timeout waits without limit, zero only
// looks; null means the time ran out or the channel was closed.
Buffer *Channel::pull(int timeout_ms)
{
    std::unique_lock<std::mutex> g(lock_);
    pulled_ = true;
    auto has = [this] { return closed_ || !queue_.empty(); };
    if (timeout_ms < 0)
        ready_.wait(g, has);
    else
        ready_.wait_for(g, std::chrono::milliseconds(timeout_ms), has);
    if (closed_ || queue_.empty())
        return nullptr;
    Buffer *mb = queue_.front();
    queue_.pop_front();
    room_.notify_all();
    return mb;
}

void Channel::set_out_cb(OutCbFunc cb)
{
    std::lock_guard<std::mutex> g(lock_);
    out_cb_ = cb;
}

// Handle and callback change under one lock, so event() cannot pair a new callback with an old
// handle.
void Channel::set_event_cb(RK_EVENT_HANDLE handle, EventCbFunc cb)
{
    std::lock_guard<std::mutex> g(lock_);
    event_handle_ = handle;
    event_cb_ = cb;
}

void Channel::event(EVENT_S *ev)
{
    EventCbFunc cb;
    RK_EVENT_HANDLE h;
    {
        std::lock_guard<std::mutex> g(lock_);
        cb = event_cb_;
        h = event_handle_;
    }
    if (cb)
        cb(h, ev);
}

// Setting the flag and taking the queue in one locked step leaves no gap: a buffer queued earlier
// is released here, and a later output() sees closed_ and releases its own.
void Channel::close()
{
    std::deque<Buffer *> left;
    {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = true;
        left.swap(queue_);
    }
    ready_.notify_all();
    room_.notify_all();
    for (Buffer *mb : left)
        mb_unref(mb);
}

bool Channel::closed()
{
    std::lock_guard<std::mutex> g(lock_);
    return closed_;
}

int chn_add(const ChannelPtr &chn)
{
    std::lock_guard<std::mutex> g(registry_lock);
    Key k = key_of(chn->id());
    if (channels.count(k))
        return RK_ERR_SYS_EXIST;
    channels[k] = chn;
    return RK_ERR_SYS_OK;
}

ChannelPtr chn_get(MOD_ID_E mod, int dev, int chn)
{
    std::lock_guard<std::mutex> g(registry_lock);
    auto it = channels.find(Key{static_cast<int>(mod), dev, chn});
    return it == channels.end() ? nullptr : it->second;
}

// Ignores the device id for video inputs too, unlike resolve(); the lowest device with that
// channel number is returned.
ChannelPtr chn_get(MOD_ID_E mod, int chn)
{
    std::lock_guard<std::mutex> g(registry_lock);
    for (const auto &[k, c] : channels) {
        if (std::get<0>(k) == static_cast<int>(mod) && std::get<2>(k) == chn)
            return c;
    }
    return nullptr;
}

ChannelPtr chn_find(const MPP_CHN_S &c)
{
    std::lock_guard<std::mutex> g(registry_lock);
    Key k;
    if (!resolve(c, &k))
        return nullptr;
    // resolve() gave a key that exists, so this lookup cannot insert an empty entry.
    return channels[k];
}

// A channel bound as source or sink must be unbound first. An H.264 encoder's stop() joins its
// worker, so this must not be called from that encoder's output callback.
int chn_remove(MOD_ID_E mod, int dev, int chn)
{
    ChannelPtr c;
    {
        std::lock_guard<std::mutex> g(registry_lock);
        Key k{static_cast<int>(mod), dev, chn};
        auto it = channels.find(k);
        if (it == channels.end())
            return RK_ERR_SYS_UNEXIST;
        for (const auto &b : binds) {
            if (b.first == k || b.second == k)
                return RK_ERR_SYS_BUSY;
        }
        // Taken out of the registry first, so no new caller finds it, then stopped without the
        // lock: a worker finishing a picture needs registry_lock in sinks_of(), and joining it
        // with the lock held would deadlock.
        c = it->second;
        channels.erase(it);
    }
    // Threads end before pullers are woken, so nothing is queued after the close.
    c->stop();
    c->close();
    return RK_ERR_SYS_OK;
}

int chn_bind(const MPP_CHN_S &src, const MPP_CHN_S &dst)
{
    std::lock_guard<std::mutex> g(registry_lock);
    Key s, d;
    if (!resolve(src, &s) || !resolve(dst, &d))
        return RK_ERR_SYS_UNEXIST;
    // Compared after resolving, so two records with different device ids that name one channel are
    // also refused; such a channel would feed itself.
    if (s == d)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    // A pair stored twice would deliver each buffer twice to the sink. Other sinks for the same
    // source are fine.
    if (std::find(binds.begin(), binds.end(), std::make_pair(s, d)) != binds.end())
        return RK_ERR_SYS_EXIST;
    binds.emplace_back(s, d);
    return RK_ERR_SYS_OK;
}

int chn_unbind(const MPP_CHN_S &src, const MPP_CHN_S &dst)
{
    std::lock_guard<std::mutex> g(registry_lock);
    Key s, d;
    if (!resolve(src, &s) || !resolve(dst, &d))
        return RK_ERR_SYS_UNEXIST;
    // The stored keys are resolved ones, so the device id may be as loose here as it was when
    // binding.
    auto it = std::find(binds.begin(), binds.end(), std::make_pair(s, d));
    if (it == binds.end())
        return RK_ERR_SYS_UNEXIST;
    binds.erase(it);
    return RK_ERR_SYS_OK;
}

} // namespace rkm

using namespace rkm;

namespace {

struct ModName {
    MOD_ID_E id;
    const char *name;
};

constexpr ModName kModNames[] = {
    {RK_ID_VB, "VB"},   {RK_ID_SYS, "SYS"}, {RK_ID_VDEC, "VDEC"}, {RK_ID_VENC, "VENC"},
    {RK_ID_VO, "VO"},   {RK_ID_VI, "VI"},   {RK_ID_RGA, "RGA"},   {RK_ID_MUXER, "MUXER"},
};

std::mutex log_lock;
// Indexed by module id and zero at the start; guarded by log_lock.
int log_levels[RK_ID_BUTT];


const char *mod_name(MOD_ID_E id)
{
    for (const auto &m : kModNames) {
        if (m.id == id)
            return m.name;
    }
    return "UNKNOW";
}

} // namespace

extern "C" {

RK_S32 RK_MPI_SYS_Init(void)
{
    // The host's encoders are libav's: their lines (the settings at an encoder's start, a block of
    // figures at its end) are the host's noise, not the device's; warnings and errors still show.
    av_log_set_level(AV_LOG_WARNING);
    return RK_ERR_SYS_OK;
}

RK_S32 RK_MPI_SYS_Bind(const MPP_CHN_S *src, const MPP_CHN_S *dst)
{
    if (!src || !dst)
        return RK_ERR_SYS_NULL_PTR;
    return chn_bind(*src, *dst);
}

RK_S32 RK_MPI_SYS_UnBind(const MPP_CHN_S *src, const MPP_CHN_S *dst)
{
    if (!src || !dst)
        return RK_ERR_SYS_NULL_PTR;
    return chn_unbind(*src, *dst);
}

// A missing channel and an expired wait both give null. The shared pointer keeps the channel alive
// while pull() waits, even if another thread removes it.
MEDIA_BUFFER RK_MPI_SYS_GetMediaBuffer(MOD_ID_E mod, RK_S32 chn, RK_S32 timeout_ms)
{
    ChannelPtr c = chn_get(mod, chn);
    if (!c)
        return nullptr;
    return c->pull(timeout_ms);
}

// Takes and drops no reference: a channel that keeps the buffer after input() returns adds its
// own, as the H.264 encoder does.
RK_S32 RK_MPI_SYS_SendMediaBuffer(MOD_ID_E mod, RK_S32 chn, MEDIA_BUFFER handle)
{
    Buffer *mb = mb_cast(handle);
    if (!mb)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    ChannelPtr c = chn_get(mod, chn);
    if (!c)
        return RK_ERR_SYS_UNEXIST;
    return c->input(mb);
}

// A null callback switches the output callback off, as output() tests it before calling.
RK_S32 RK_MPI_SYS_RegisterOutCb(const MPP_CHN_S *chn, OutCbFunc cb)
{
    if (!chn)
        return RK_ERR_SYS_NULL_PTR;
    ChannelPtr c = chn_find(*chn);
    if (!c)
        return RK_ERR_SYS_UNEXIST;
    c->set_out_cb(cb);
    return RK_ERR_SYS_OK;
}

RK_S32 RK_MPI_SYS_RegisterEventCb(const MPP_CHN_S *chn, RK_EVENT_HANDLE handle, EventCbFunc cb)
{
    if (!chn)
        return RK_ERR_SYS_NULL_PTR;
    ChannelPtr c = chn_find(*chn);
    if (!c)
        return RK_ERR_SYS_UNEXIST;
    c->set_event_cb(handle, cb);
    return RK_ERR_SYS_OK;
}

RK_S32 RK_MPI_LOG_SetLevelConf(LOG_LEVEL_CONF_S *conf)
{
    if (!conf)
        return RK_ERR_SYS_NULL_PTR;
    std::lock_guard<std::mutex> g(log_lock);
    // The module id is ignored for "all", even out of range. The bound keeps the comparison inside
    // a name field without a terminator, and "allx" does not match.
    if (strncmp(conf->cModName, "all", sizeof(conf->cModName)) == 0) {
        for (int &l : log_levels)
            l = conf->s32Level;
        return RK_ERR_SYS_OK;
    }
    // Keeps the index inside log_levels, which has RK_ID_BUTT entries.
    if (conf->enModId < 0 || conf->enModId >= RK_ID_BUTT)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    log_levels[conf->enModId] = conf->s32Level;
    return RK_ERR_SYS_OK;
}

// The module id is the input; the level and the name are filled in, the name cut to fit its field.
RK_S32 RK_MPI_LOG_GetLevelConf(LOG_LEVEL_CONF_S *conf)
{
    if (!conf)
        return RK_ERR_SYS_NULL_PTR;
    if (conf->enModId < 0 || conf->enModId >= RK_ID_BUTT)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> g(log_lock);
    conf->s32Level = log_levels[conf->enModId];
    snprintf(conf->cModName, sizeof(conf->cModName), "%s", mod_name(conf->enModId));
    return RK_ERR_SYS_OK;
}

} // extern "C"

void host_rkmedia_set_lossless(bool on)
{
    // Takes effect at the next full queue; a producer already waiting finishes its wait.
    rkm::lossless = on;
}
