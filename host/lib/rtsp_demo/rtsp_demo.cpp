// The platform's RTSP streaming functions over the project's own RTSP server: the pushed
// access units wait in a short queue from which the server's stream loop of every client
// reads them in order. A client starts at a fresh IDR picture: when the queue holds none,
// rtsp_do_event tells the pushing side to have one coded.
//
// Host settings: VR_RTSP_PORT replaces the port the caller asks for, VR_RTSP_TUNNEL_PORT the
// port of the RTSP-over-HTTP tunnel (8089).
#include "rtsp_demo.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "rkmedia/host_rkmedia.h"
#include "rtsp/rtsp_log.h"
#include "rtsp/rtsp_media.h"
#include "rtsp/rtsp_request.h"
#include "rtsp/rtsp_serv.h"
#include "tool/m_clock.h"

struct rtsp_demo_server {
    int port;
};

struct rtsp_demo_session {
    std::string path;
    int codec = RTSP_CODEC_ID_NONE;
};

namespace {

constexpr int kDefaultTunnelPort = 8089;
// Enough for one picture group at the stream's rate and some slack for a slow reader.
constexpr size_t kQueueFrames = 120;
constexpr size_t kQueueBytes = 16u << 20;
// A starting client takes an IDR picture with at most this many pictures after it; an older
// one would put the client that far behind the live picture for good.
constexpr int kFreshFollowers = 2;

struct Frame {
    int seq;
    bool key;
    uint64_t ts;
    std::vector<uint8_t> data;
};

// Guards everything below; the server's stream loops and the pushing thread meet here.
std::mutex demo_lock;
rtsp_demo_server *demo = nullptr;
rtsp_demo_session *session = nullptr;
std::deque<Frame> frames;
size_t frame_bytes = 0;
int next_seq = 0;
// A starting client waits for an IDR picture (want_idr) and rtsp_do_event has passed the
// request on (idr_asked); both end when an IDR picture is pushed.
bool want_idr = false;
bool idr_asked = false;

int env_port(const char *name, int fallback)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return fallback;
    char *end = nullptr;
    long p = strtol(v, &end, 10);
    return (*end == 0 && p > 0 && p < 65536) ? static_cast<int>(p) : fallback;
}

bool is_key(const uint8_t *d, int n)
{
    for (int i = 0; i + 3 < n; i++) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            int type = d[i + 3] & 0x1f;
            if (type == 5 || type == 7)
                return true;
            i += 2;
        }
    }
    return false;
}

// The frame a reader that saw last_no gets next: the following one while it keeps up; on
// its first read a fresh IDR picture (none yet: it asks for one and waits); fallen out of the
// queue, the newest IDR picture. Lock held.
const Frame *next_for(int last_no)
{
    if (last_no >= 0 && !frames.empty() && last_no >= frames.front().seq && last_no < frames.back().seq)
        return &frames[static_cast<size_t>(last_no - frames.front().seq + 1)];
    if (last_no >= 0 && !frames.empty() && last_no == frames.back().seq)
        return nullptr;
    int followers = 0;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it, ++followers) {
        if (!it->key)
            continue;
        if (last_no >= 0 || followers <= kFreshFollowers)
            return &*it;
        break;
    }
    if (last_no < 0 && !idr_asked)
        want_idr = true;
    return nullptr;
}

int read_frame(stream_frame_req *req)
{
    if (!req || (req->stream_type != 0 && req->stream_type != 1))
        return -1;
    std::lock_guard<std::mutex> g(demo_lock);
    const Frame *f = session ? next_for(req->last_no) : nullptr;
    if (!f) {
        req->len = 0;
        return 0;
    }
    req->last_no = f->seq;
    req->ts_us = f->ts;
    if (static_cast<int>(f->data.size()) > req->len) {
        RTSP_LOGE("frame of %zu bytes does not fit %d\n", f->data.size(), req->len);
        req->len = 0;
        return 0;
    }
    memcpy(req->buf, f->data.data(), f->data.size());
    req->len = static_cast<int>(f->data.size());
    return req->len;
}

int stream_start(int) { return 0; }
int stream_stop(int) { return 0; }

const rtsp_callbacks demo_table = {
    stream_start, stream_stop, rtsp_describe, rtsp_open, rtsp_close, nullptr,
    rtsp_pause,   rtsp_start,  0,             read_frame, nullptr,    nullptr,
};

void drop_frames()
{
    frames.clear();
    frame_bytes = 0;
    want_idr = idr_asked = false;
}

// Whether a client streams or is about to: the encoder that pushes codes nothing otherwise.
// Pictures queued for nobody are dropped: a client that starts later gets a fresh one.
bool stream_wanted()
{
    std::lock_guard<std::mutex> g(demo_lock);
    bool wanted = rtsp_serv.sessp_count.load() > 0 || want_idr || idr_asked;
    if (!wanted && !frames.empty())
        drop_frames();
    return wanted;
}

} // namespace

extern "C" {

rtsp_demo_handle create_rtsp_demo(int port)
{
    std::lock_guard<std::mutex> g(demo_lock);
    if (demo)
        return nullptr;
    port = env_port("VR_RTSP_PORT", port);
    int tunnel = env_port("VR_RTSP_TUNNEL_PORT", kDefaultTunnelPort);
    rtsp_serv_init();
    if (rtsp_register_callbacks(&demo_table, port, tunnel) != 0) {
        rtsp_serv_stop();
        return nullptr;
    }
    demo = new rtsp_demo_server{port};
    return demo;
}

rtsp_session_handle rtsp_new_session(rtsp_demo_handle d, const char *path)
{
    std::lock_guard<std::mutex> g(demo_lock);
    if (!d || d != demo || session || !path || path[0] != '/')
        return nullptr;
    rtsp_set_main_stream_pattern(path);
    session = new rtsp_demo_session{path};
    drop_frames();
    return session;
}

int rtsp_set_video(rtsp_session_handle s, int codec_id, const uint8_t *, int)
{
    std::lock_guard<std::mutex> g(demo_lock);
    if (!s || s != session || codec_id != RTSP_CODEC_ID_VIDEO_H264)
        return -1;
    s->codec = codec_id;
    return 0;
}

int rtsp_tx_video(rtsp_session_handle s, const uint8_t *frame, int len, uint64_t ts)
{
    if (!frame || len <= 0 || len > RTSP_FRAME_BUF)
        return -1;
    bool key = is_key(frame, len);
    host_venc_set_demand(stream_wanted); // from the encoder's output callback: it codes on demand
    std::lock_guard<std::mutex> g(demo_lock);
    if (!s || s != session)
        return -1;
    frames.push_back(Frame{next_seq++, key, ts, std::vector<uint8_t>(frame, frame + len)});
    frame_bytes += static_cast<size_t>(len);
    if (key)
        want_idr = idr_asked = false;
    if (next_seq < 0) { // after 2^31 frames: start the numbering again, readers resync at an IDR
        next_seq = 0;
        drop_frames();
    }
    while (frames.size() > kQueueFrames || frame_bytes > kQueueBytes) {
        frame_bytes -= frames.front().data.size();
        frames.pop_front();
    }
    return 0;
}

int rtsp_sync_video_ts(rtsp_session_handle s, uint64_t, uint64_t)
{
    std::lock_guard<std::mutex> g(demo_lock);
    return s && s == session ? 0 : -1;
}

int rtsp_do_event(rtsp_demo_handle d)
{
    // The server's own threads serve the clients; what is left is a starting client's wish.
    std::lock_guard<std::mutex> g(demo_lock);
    if (!d || d != demo)
        return -1;
    if (!want_idr)
        return 0;
    want_idr = false;
    idr_asked = true;
    return 1;
}

uint64_t rtsp_get_reltime(void)
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

uint64_t rtsp_get_ntptime(void)
{
    constexpr uint64_t kNtpOffset = 2208988800ull; // seconds from 1900 to 1970
    int64_t us = 0;
    m_clock_wall_us(&us); // the NTP epoch itself when the clock cannot be read
    return static_cast<uint64_t>(us) + kNtpOffset * 1000000;
}

void rtsp_del_session(rtsp_session_handle s)
{
    std::lock_guard<std::mutex> g(demo_lock);
    if (!s || s != session)
        return;
    delete session;
    session = nullptr;
    drop_frames();
}

void rtsp_del_demo(rtsp_demo_handle d)
{
    {
        std::lock_guard<std::mutex> g(demo_lock);
        if (!d || d != demo)
            return;
    }
    // The stream loops take demo_lock in read_frame: stop them without holding it.
    rtsp_serv_stop();
    std::lock_guard<std::mutex> g(demo_lock);
    delete demo;
    demo = nullptr;
}

} // extern "C"
