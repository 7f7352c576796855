// The platform's RTSP streaming functions over the project's own RTSP server: the pushed
// access units wait in a short queue from which the server's stream loop of every client
// reads them in order. A client starts at a fresh IDR picture: when the queue holds none,
// rtsp_do_event tells the pushing side to have one coded.
//
// The description a client receives carries the parameter sets and the picture rate of the
// stream that is pushed (taken from its IDR pictures), as the platform's library announces its
// own encoder's: a player starts decoding with them.
//
// Host settings: VR_RTSP_PORT replaces the port the caller asks for, VR_RTSP_TUNNEL_PORT the
// port of the RTSP-over-HTTP tunnel (8089).
#include "rtsp_demo.h"

#include <sys/time.h>

#include <chrono>
#include <condition_variable>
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
#include "rtsp/rtsp_nal.h"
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

// A client that asks for the description before the first IDR picture was pushed waits this
// long for it (the encoder codes one as soon as somebody wants the stream).
constexpr auto kParamSetWait = std::chrono::seconds(5);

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
// The stream's parameter sets, from the last IDR picture that carried them; kept while the
// session lasts (the pictures queued for nobody are dropped, the encoder stays the same).
std::vector<uint8_t> stream_sps, stream_pps;
std::condition_variable sets_known;

int env_port(const char *name, int fallback)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return fallback;
    char *end = nullptr;
    long p = strtol(v, &end, 10);
    return (*end == 0 && p > 0 && p < 65536) ? static_cast<int>(p) : fallback;
}

// The parameter sets an access unit carries, the last of each kind; they point into the unit.
struct unit_sets {
    const uint8_t *sps = nullptr, *pps = nullptr;
    int sps_len = 0, pps_len = 0;
};

// One walk over an access unit: whether a reader can start at it, and its parameter sets.
bool scan_unit(const uint8_t *d, int n, unit_sets &sets)
{
    bool key = false;
    rtsp_each_nal(d, n, [&](const uint8_t *nal, int len) {
        int type = len > 0 ? nal[0] & 0x1f : 0;
        key = key || type == 5 || type == 7;
        if ((type != 7 && type != 8) || len > RTSP_PARAM_SET_MAX || (type == 7 && len < 4))
            return;
        (type == 7 ? sets.sps : sets.pps) = nal;
        (type == 7 ? sets.sps_len : sets.pps_len) = len;
    });
    return key;
}

// Reads the bits of a parameter set's payload, emulation prevention bytes left out.
struct bit_reader {
    std::vector<uint8_t> rbsp;
    size_t pos = 0;
    bool over = false;

    bit_reader(const uint8_t *nal, int len)
    {
        int zeros = 0;
        for (int i = 1; i < len; i++) { // the NAL header is not part of the payload
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            rbsp.push_back(nal[i]);
        }
    }
    uint32_t bit()
    {
        if (pos >= rbsp.size() * 8) {
            over = true;
            return 0;
        }
        uint32_t b = (rbsp[pos / 8] >> (7 - pos % 8)) & 1;
        pos++;
        return b;
    }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        while (n-- > 0)
            v = (v << 1) | bit();
        return v;
    }
    uint32_t ue()
    {
        int zeros = 0;
        while (!over && bit() == 0)
            if (++zeros > 31) {
                over = true;
                return 0;
            }
        return zeros ? ((1u << zeros) - 1) + bits(zeros) : 0;
    }
    int32_t se()
    {
        uint32_t v = ue();
        return (v & 1) ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
    }
};

void skip_scaling_list(bit_reader &r, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size && !r.over; j++) {
        if (next != 0)
            next = (last + r.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// The picture rate a sequence parameter set states in its timing information; 0 when it
// states none.
double sps_frame_rate(const std::vector<uint8_t> &sps)
{
    bit_reader r(sps.data(), static_cast<int>(sps.size()));
    uint32_t profile = r.bits(8);
    r.bits(16); // constraint flags, level
    r.ue();     // set id
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
        profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
        profile == 135) {
        uint32_t chroma = r.ue();
        if (chroma == 3)
            r.bit();
        r.ue(); // luma and chroma bit depths
        r.ue();
        r.bit();
        if (r.bit()) { // scaling matrices
            for (int i = 0; i < (chroma != 3 ? 8 : 12) && !r.over; i++)
                if (r.bit())
                    skip_scaling_list(r, i < 6 ? 16 : 64);
        }
    }
    r.ue(); // log2 of the largest frame number
    uint32_t poc_type = r.ue();
    if (poc_type == 0) {
        r.ue();
    } else if (poc_type == 1) {
        r.bit();
        r.se();
        r.se();
        uint32_t cycle = r.ue();
        for (uint32_t i = 0; i < cycle && !r.over; i++)
            r.se();
    }
    r.ue();  // reference frames
    r.bit(); // gaps allowed
    r.ue();  // width and height in macroblocks
    r.ue();
    if (!r.bit()) // frames only
        r.bit();
    r.bit(); // direct 8x8 inference
    if (r.bit()) { // cropping
        for (int i = 0; i < 4; i++)
            r.ue();
    }
    if (!r.bit() || r.over) // no VUI
        return 0;
    if (r.bit() && r.bits(8) == 255) // aspect ratio: extended
        r.bits(32);
    if (r.bit()) // overscan
        r.bit();
    if (r.bit()) { // video signal type
        r.bits(4);
        if (r.bit())
            r.bits(24);
    }
    if (r.bit()) { // chroma location
        r.ue();
        r.ue();
    }
    if (!r.bit()) // timing information
        return 0;
    uint32_t units = r.bits(32), scale = r.bits(32);
    if (r.over || units == 0 || scale == 0)
        return 0;
    return static_cast<double>(scale) / (2.0 * units);
}

// Keeps the parameter sets an access unit carries. Lock held.
void note_param_sets(const unit_sets &sets)
{
    if (sets.sps)
        stream_sps.assign(sets.sps, sets.sps + sets.sps_len);
    if (sets.pps)
        stream_pps.assign(sets.pps, sets.pps + sets.pps_len);
    if ((sets.sps || sets.pps) && !stream_sps.empty() && !stream_pps.empty())
        sets_known.notify_all();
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

// The media descriptors with the stream's own parameter sets and rate; none (the description
// fails) when the stream does not show them in time.
int describe(media_desc *desc, int max, int main_chn, int sub_chn)
{
    int n = rtsp_describe(desc, max, main_chn, sub_chn);
    std::unique_lock<std::mutex> g(demo_lock);
    for (int i = 0; i < n; i++) {
        media_desc &d = desc[i];
        if (d.media != 0 || d.codec != RTSP_CODEC_H264)
            continue;
        if (stream_sps.empty() || stream_pps.empty()) {
            if (!idr_asked)
                want_idr = true;
            sets_known.wait_for(g, kParamSetWait, [] { return !session || (!stream_sps.empty() && !stream_pps.empty()); });
        }
        if (stream_sps.empty() || stream_pps.empty()) {
            RTSP_LOGE("the stream has shown no parameter sets\n");
            return 0;
        }
        d.sps_len = static_cast<int>(stream_sps.size());
        memcpy(d.sps, stream_sps.data(), stream_sps.size());
        d.pps_len = static_cast<int>(stream_pps.size());
        memcpy(d.pps, stream_pps.data(), stream_pps.size());
        d.frame_rate = sps_frame_rate(stream_sps);
    }
    return n;
}

const rtsp_callbacks demo_table = {
    stream_start, stream_stop, describe,    rtsp_open,  rtsp_close, nullptr,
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
    stream_sps.clear();
    stream_pps.clear();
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
    unit_sets sets;
    bool key = scan_unit(frame, len, sets);
    host_venc_set_demand(stream_wanted); // from the encoder's output callback: it codes on demand
    std::lock_guard<std::mutex> g(demo_lock);
    if (!s || s != session)
        return -1;
    frames.push_back(Frame{next_seq++, key, ts, std::vector<uint8_t>(frame, frame + len)});
    frame_bytes += static_cast<size_t>(len);
    if (key) {
        want_idr = idr_asked = false;
        note_param_sets(sets);
    }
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
    stream_sps.clear();
    stream_pps.clear();
    sets_known.notify_all();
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
