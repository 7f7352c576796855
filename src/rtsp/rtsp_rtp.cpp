#include "rtsp/rtsp_rtp.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "rtsp/rtsp_log.h"
#include "tool/m_clock.h"
#include "tool/m_picture_pool.h"

namespace {
struct codec_row {
    int codec;
    int payload_type;
};
constexpr codec_row payload_types[] = {
    {RTSP_CODEC_H264, 96}, {RTSP_CODEC_PCMA, 8}, {RTSP_CODEC_PCMU, 0}, {RTSP_CODEC_JPEG, 26}};

std::once_flag ts_once;
int64_t ts_base_ms = 0;

// The monotonic clock: a step of the wall clock must not jump the media timeline.
int64_t clock_ms()
{
    return m_clock_mono_ms();
}

uint16_t get_seq(const uint8_t *hdr) { return static_cast<uint16_t>((hdr[2] << 8) | hdr[3]); }
void put_seq(uint8_t *hdr, uint16_t seq)
{
    hdr[2] = static_cast<uint8_t>(seq >> 8);
    hdr[3] = static_cast<uint8_t>(seq);
}
uint32_t get32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
void put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Copies the template into a packet with this sequence number, timestamp and marker.
void make_header(uint8_t *pkt, const uint8_t *tmpl, uint16_t seq, uint32_t ts, bool marker)
{
    memcpy(pkt, tmpl, 12);
    pkt[1] = static_cast<uint8_t>((tmpl[1] & 0x7F) | (marker ? 0x80 : 0));
    put_seq(pkt, seq);
    put32(pkt + 4, ts);
}

int emit(rtsp_session *s, const uint8_t *pkt, int len, int track, int via_sink)
{
    if (via_sink && s->cb && s->cb->packet_sink) {
        s->cb->packet_sink(pkt, len);
        return 0;
    }
    if (rtp_send_packet(s, pkt, len, track) < 0) {
        RTSP_LOGE("send failed at line %d\n", __LINE__);
        return -1;
    }
    return 0;
}

bool stopping(const rtsp_session *s) { return s->stream_stop.load() || s->close_flag.load(); }

// A video frame's timestamp: its capture time at 90 kHz when the source gave one, else the
// time of sending, on the random base the track's template received at SETUP.
uint32_t video_timestamp(const rtsp_session *s)
{
    uint64_t ticks = s->frame_ts_us ? s->frame_ts_us * 9 / 100 : rtp_timestamp(0);
    return get32(s->track[0].rtp_hdr + 4) + static_cast<uint32_t>(ticks);
}

// Position of the next 00 00 01 at or after i, or len.
int next_start_code(const uint8_t *d, int i, int len)
{
    for (; i + 2 < len; i++)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            return i;
    return len;
}

// True when the access unit holds an IDR slice: decoding can start there.
bool h264_key_frame(const uint8_t *d, int len)
{
    if (len > 0 && d[0] != 0 && (d[0] & 0x1F) == 5)
        return true; // a NAL unit handed without a start code
    for (int i = next_start_code(d, 0, len); i + 3 < len; i = next_start_code(d, i + 3, len))
        if ((d[i + 3] & 0x1F) == 5)
            return true;
    return false;
}

// Whether frames came between the last one the loop took and this one. The source counts
// from 1 again when another client starts its stream, which is no loss by itself.
bool frames_missed(int last_no, int no)
{
    if (last_no < 0)
        return false;
    return no > last_no + 1 || (no <= last_no && no != 1);
}

struct jpeg_info {
    int width = 0, height = 0, type = -1, dri = 0;
    const uint8_t *q[2] = {nullptr, nullptr};
    const uint8_t *scan = nullptr;
    int scan_len = 0;
};

// Reads what RFC 2435 needs from a baseline JFIF picture: size, sampling, tables, scan data.
int jpeg_parse(const uint8_t *d, int len, jpeg_info *ji)
{
    if (len < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return -1;
    int i = 2;
    while (i + 4 <= len) {
        if (d[i] != 0xFF)
            return -1;
        uint8_t m = d[i + 1];
        if (m == 0xFF) {
            i++;
            continue;
        }
        int seglen = (d[i + 2] << 8) | d[i + 3];
        if (seglen < 2 || i + 2 + seglen > len)
            return -1;
        const uint8_t *seg = d + i + 4;
        int sl = seglen - 2;
        if (m == 0xDB) {
            for (int k = 0; k + 65 <= sl; k += 65) {
                if (seg[k] >> 4)
                    return -1; // 16-bit tables cannot be carried
                int tq = seg[k] & 0x0F;
                if (tq < 2)
                    ji->q[tq] = seg + k + 1;
            }
        } else if (m == 0xC0) {
            if (sl < 15 || seg[5] != 3)
                return -1;
            ji->height = (seg[1] << 8) | seg[2];
            ji->width = (seg[3] << 8) | seg[4];
            if (seg[7] == 0x21)
                ji->type = 0;
            else if (seg[7] == 0x22)
                ji->type = 1;
            else
                return -1;
            if (seg[10] != 0x11 || seg[13] != 0x11)
                return -1;
        } else if (m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            return -1; // progressive, lossless and arithmetic pictures are not RTP/JPEG
        } else if (m == 0xDD && sl >= 2) {
            ji->dri = (seg[0] << 8) | seg[1];
        } else if (m == 0xDA) {
            ji->scan = d + i + 2 + seglen;
            ji->scan_len = len - (i + 2 + seglen);
            if (ji->scan_len >= 2 && ji->scan[ji->scan_len - 2] == 0xFF && ji->scan[ji->scan_len - 1] == 0xD9)
                ji->scan_len -= 2;
            return (ji->type >= 0 && ji->q[0]) ? 0 : -1;
        }
        i += 2 + seglen;
    }
    return -1;
}
} // namespace

int rtp_header_init(uint8_t hdr[12], int codec)
{
    int pt = -1;
    for (const auto &r : payload_types)
        if (r.codec == codec)
            pt = r.payload_type;
    if (pt < 0)
        return -1;
    static std::mutex rnd_lock;
    static std::mt19937 rnd{std::random_device{}()};
    std::lock_guard<std::mutex> lk(rnd_lock);
    hdr[0] = 0x80; // version 2, no padding, extension or CSRC
    hdr[1] = static_cast<uint8_t>(pt);
    put_seq(hdr, static_cast<uint16_t>(rnd()));
    put32(hdr + 4, static_cast<uint32_t>(rnd()));
    put32(hdr + 8, static_cast<uint32_t>(rnd()));
    return 0;
}

uint32_t rtp_timestamp(int audio)
{
    std::call_once(ts_once, [] { ts_base_ms = clock_ms(); });
    int64_t elapsed = clock_ms() - ts_base_ms;
    // Wraps at 2^32 as the RTP timestamp does, so a receiver sees no jump at the wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(elapsed) * (audio ? 8 : 90));
}

bool rtcp_reports_on(const uint8_t *p, int len, uint32_t ssrc)
{
    constexpr int kSenderReport = 200, kReceiverReport = 201, kBlock = 24;
    bool about = false;
    for (int at = 0; at + 4 <= len;) {
        const uint8_t *h = p + at;
        int size = ((h[2] << 8 | h[3]) + 1) * 4;
        if (h[0] >> 6 != 2 || size > len - at)
            return false; // not RTCP, or cut short: none of it counts
        int type = h[1], blocks = h[0] & 0x1F;
        int first = type == kSenderReport ? 28 : type == kReceiverReport ? 8 : size;
        if (first + blocks * kBlock > size && first < size)
            return false;
        for (int b = 0; first < size && b < blocks; b++)
            about = about || get32(h + first + b * kBlock) == ssrc;
        at += size;
    }
    return about;
}

uint32_t rtp_track_ssrc(const rtsp_session *s, int track)
{
    return get32(s->track[track].rtp_hdr + 8);
}

int rtp_send_packet(rtsp_session *s, const uint8_t *packet, int len, int track)
{
    switch (s->track[track].transport.lower_transport) {
    case RTSP_LT_UDP:
    case RTSP_LT_UDP_MCAST:
        return udp_send_rtp(s, packet, len, track);
    case RTSP_LT_TCP: {
        pthread_mutex_lock(&s->send_lock);
        int r = tcp_send_rtp(s, packet, len, track);
        pthread_mutex_unlock(&s->send_lock);
        return r;
    }
    default:
        RTSP_PRINT("unknown lower transport type %d\n", s->track[track].transport.lower_transport);
        return -1;
    }
}

int udp_send_rtp(rtsp_session *s, const uint8_t *packet, int len, int track)
{
    int fd = s->track[track].rtp_fd;
    while (!stopping(s)) {
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, 5000);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            RTSP_LOGE("send rtp error\n");
            return -1;
        }
        ssize_t n = send(fd, packet, len, MSG_NOSIGNAL);
        if (n == len)
            return 0;
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0 && errno == ECONNREFUSED)
            return 0; // the receiver's port was briefly closed; UDP may lose a packet
        RTSP_LOGE("send fail");
        return -1;
    }
    return 0;
}

// Whether the player takes what its stream's socket carries: the bytes its side has acknowledged
// (those written less those still queued). While they do not grow and bytes wait, the time they
// stopped is kept (unread_since_ms); a kernel's send buffer of megabytes would otherwise hide a
// player that reads nothing for minutes. Over each window of RTSP_UNREAD_MS the player must take
// its share of what the stream offers (RTSP_READ_SHARE), or the stream counts as unread from the
// window's start: acknowledging a trickle now and then holds no stream.
void note_reading(rtsp_session *s)
{
    int queued = 0;
    if (ioctl(s->out_fd, TIOCOUTQ, &queued) != 0)
        return;
    uint64_t taken = s->stream_bytes - std::min<uint64_t>(s->stream_bytes, static_cast<uint64_t>(queued));
    const int64_t now = m_clock_mono_ms();
    bool moved = taken > s->stream_taken || queued == 0;
    s->stream_taken = std::max(taken, s->stream_taken);
    if (!s->read_window_ms) {
        s->read_window_ms = s->read_moved_ms = now;
        s->read_window_taken = s->stream_taken;
    }
    if (moved)
        s->read_moved_ms = now;
    if (now - s->read_window_ms >= RTSP_UNREAD_MS) {
        uint64_t share = static_cast<uint64_t>(s->offered_bps.load()) *
                         static_cast<uint64_t>(now - s->read_window_ms) / 1000 / RTSP_READ_SHARE;
        bool keeps_up = queued == 0 || s->stream_taken - s->read_window_taken >= share;
        if (keeps_up)
            s->read_slow_since_ms = 0;
        else if (!s->read_slow_since_ms)
            s->read_slow_since_ms = s->read_window_ms;
        s->read_window_ms = now;
        s->read_window_taken = s->stream_taken;
    }
    s->unread_since_ms = s->read_slow_since_ms ? s->read_slow_since_ms : moved ? 0 : s->read_moved_ms;
}

int tcp_send_rtp(rtsp_session *s, const uint8_t *packet, int len, int track)
{
    uint8_t buf[4 + 12 + RTSP_MAX_PAYLOAD + 16];
    if (len > static_cast<int>(sizeof(buf)) - 4)
        return -1;
    buf[0] = '$';
    buf[1] = static_cast<uint8_t>(s->track[track].transport.interleaved[0]);
    buf[2] = static_cast<uint8_t>(len >> 8);
    buf[3] = static_cast<uint8_t>(len);
    memcpy(buf + 4, packet, len);
    if (stopping(s))
        return 0;
    note_reading(s);
    if (rtsp_write_all(s->out_fd, buf, len + 4) < 0)
        return -1;
    s->stream_bytes += static_cast<uint64_t>(len + 4);
    s->idle = 0;
    return 0;
}

int nal_send(rtsp_session *s, const uint8_t *data, int len, int via_sink)
{
    uint8_t pkt[12 + RTSP_MAX_PAYLOAD];
    uint8_t *tmpl = s->track[0].rtp_hdr;
    uint16_t seq = get_seq(tmpl);
    uint32_t ts = video_timestamp(s);
    int maxp = s->max_payload > 0 && s->max_payload <= RTSP_MAX_PAYLOAD ? s->max_payload : RTSP_MAX_PAYLOAD;
    int ret = 0;

    int pos = next_start_code(data, 0, len);
    int begin = pos < len ? pos + 3 : 0;
    if (pos > 0 && pos < len) {
        // Bytes before the first start code are zero padding of a 4-byte code, or a NAL
        // unit handed without a start code.
        bool zeros = true;
        for (int i = 0; i < pos; i++)
            zeros = zeros && data[i] == 0;
        if (!zeros)
            begin = 0;
    }
    while (begin < len && ret == 0 && !stopping(s)) {
        int sc = next_start_code(data, begin, len);
        int end = sc;
        while (end > begin && data[end - 1] == 0)
            end--; // trailing zero bytes and the first byte of a 4-byte start code
        int next = sc < len ? sc + 3 : len;
        const uint8_t *nal = data + begin;
        int n = end - begin;
        bool last_nal = next >= len;
        begin = next;
        if (n <= 0)
            continue;
        if (n <= maxp) {
            make_header(pkt, tmpl, seq++, ts, last_nal);
            memcpy(pkt + 12, nal, n);
            ret = emit(s, pkt, 12 + n, 0, via_sink);
            continue;
        }
        uint8_t fu_ind = static_cast<uint8_t>((nal[0] & 0xE0) | 28);
        uint8_t type = nal[0] & 0x1F;
        const uint8_t *p = nal + 1;
        int rem = n - 1;
        bool first = true;
        while (rem > 0 && ret == 0) {
            int chunk = rem < maxp - 2 ? rem : maxp - 2;
            bool end_frag = chunk == rem;
            make_header(pkt, tmpl, seq++, ts, last_nal && end_frag);
            pkt[12] = fu_ind;
            pkt[13] = static_cast<uint8_t>(type | (first ? 0x80 : 0) | (end_frag ? 0x40 : 0));
            memcpy(pkt + 14, p, chunk);
            ret = emit(s, pkt, 14 + chunk, 0, via_sink);
            p += chunk;
            rem -= chunk;
            first = false;
        }
    }
    put_seq(tmpl, seq);
    return ret;
}

int jpeg_get_qtables(rtsp_session *s, const uint8_t *data, int len)
{
    jpeg_info ji;
    if (jpeg_parse(data, len, &ji) < 0 || !ji.q[0])
        return -1;
    memcpy(s->qtable[0], ji.q[0], 64);
    // A picture with one table uses it for both luma and chroma.
    memcpy(s->qtable[1], ji.q[1] ? ji.q[1] : ji.q[0], 64);
    return 0;
}

int rtp_send_jpeg(rtsp_session *s, const uint8_t *data, int len)
{
    jpeg_info ji;
    if (jpeg_parse(data, len, &ji) < 0 || ji.width > 2040 || ji.height > 2040 || ji.width <= 0 || ji.height <= 0)
        return -1;
    uint8_t pkt[12 + RTSP_MAX_PAYLOAD];
    uint8_t *tmpl = s->track[0].rtp_hdr;
    uint16_t seq = get_seq(tmpl);
    uint32_t ts = video_timestamp(s);
    int offset = 0;
    int ret = 0;
    while (offset < ji.scan_len && ret == 0) {
        uint8_t *h = pkt + 12;
        h[0] = 0;
        h[1] = static_cast<uint8_t>(offset >> 16);
        h[2] = static_cast<uint8_t>(offset >> 8);
        h[3] = static_cast<uint8_t>(offset);
        h[4] = static_cast<uint8_t>(ji.type | (ji.dri ? 64 : 0));
        h[5] = 255; // tables travel in-band
        h[6] = static_cast<uint8_t>((ji.width + 7) / 8);
        h[7] = static_cast<uint8_t>((ji.height + 7) / 8);
        int hl = 8;
        if (ji.dri) {
            h[8] = static_cast<uint8_t>(ji.dri >> 8);
            h[9] = static_cast<uint8_t>(ji.dri);
            h[10] = 0xFF; // F=1, L=1, count 0x3FFF: the whole scan
            h[11] = 0xFF;
            hl += 4;
        }
        if (offset == 0) {
            h[hl] = 0;
            h[hl + 1] = 0;
            h[hl + 2] = 0;
            h[hl + 3] = 128;
            memcpy(h + hl + 4, s->qtable[0], 64);
            memcpy(h + hl + 68, s->qtable[1], 64);
            hl += 132;
        }
        int room = RTSP_MAX_PAYLOAD - hl;
        int chunk = ji.scan_len - offset < room ? ji.scan_len - offset : room;
        bool last = offset + chunk >= ji.scan_len;
        make_header(pkt, tmpl, seq++, ts, last);
        memcpy(h + hl, ji.scan + offset, chunk);
        ret = rtp_send_packet(s, pkt, 12 + hl + chunk, 0);
        offset += chunk;
    }
    put_seq(tmpl, seq);
    return ret;
}

int rtp_send_g711(rtsp_session *s, const uint8_t *data, int len, int via_sink)
{
    if (len > RTSP_MAX_PAYLOAD) {
        RTSP_PRINT("Audio frame size[%d] is too large!\n", len);
        return -1;
    }
    uint8_t pkt[12 + RTSP_MAX_PAYLOAD];
    uint8_t *tmpl = s->track[1].rtp_hdr;
    make_header(pkt, tmpl, get_seq(tmpl), rtp_timestamp(1), true);
    memcpy(pkt + 12, data, len);
    if (emit(s, pkt, 12 + len, 1, via_sink) < 0)
        return -1;
    put_seq(tmpl, static_cast<uint16_t>(get_seq(tmpl) + 1));
    return 0;
}

int send_stream_h264(rtsp_session *s, const uint8_t *data, int len)
{
    if (s->track[0].transport.lower_transport == RTSP_LT_UDP && s->track[0].rtp_fd <= 0) {
        RTSP_LOGD("no rtp socket for track 0\n");
        return -1;
    }
    s->video_frames++;
    int r = nal_send(s, data, len, 0);
    if (r < 0) {
        RTSP_LOGE("nal_send error:%d\n", r);
        return -2;
    }
    return 0;
}

int send_stream_mjpeg(rtsp_session *s, const uint8_t *data, int len)
{
    jpeg_get_qtables(s, data, len);
    if (s->track[0].transport.lower_transport == RTSP_LT_UDP && s->track[0].rtp_fd <= 0)
        return -1;
    s->video_frames++;
    if (rtp_send_jpeg(s, data, len) < 0) {
        RTSP_LOGE("nal_send error\n");
        return -2;
    }
    return 0;
}

int send_stream_audio(rtsp_session *s, const uint8_t *data, int len)
{
    if (s->track[1].transport.lower_transport == RTSP_LT_UDP && s->track[1].rtp_fd <= 0)
        return -1;
    if (rtp_send_g711(s, data, len, 0) < 0) {
        RTSP_LOGE("rtp_send_audio error\n");
        return -2;
    }
    return 0;
}

// A client's decoding times must rise from picture to picture, or it stalls or drops what it
// sees. A source stamp that repeats or goes back (a picture stamped like the one before, a
// stamp taken on another clock) is moved to one 90 kHz tick after the last picture sent.
static uint64_t rising_ts(rtsp_session *s, uint64_t ts_us, int frame_no)
{
    constexpr uint64_t kTickUs = 12; // just over 1 / 90 kHz
    if (ts_us == 0)
        return 0;
    if (s->last_ts_us && ts_us < s->last_ts_us + kTickUs) {
        RTSP_LOGD("frame %d stamped %llu us, not after the last one sent (%llu us): sent a tick later\n", frame_no,
                  static_cast<unsigned long long>(ts_us), static_cast<unsigned long long>(s->last_ts_us));
        ts_us = s->last_ts_us + kTickUs;
    }
    s->last_ts_us = ts_us;
    return ts_us;
}

int rtsp_send_stream(rtsp_session *s)
{
    if (!s->cb || !s->cb->read_frame) {
        RTSP_LOGE("Can not get steam\n");
        return 0;
    }
    // Each session's frame buffer comes from the picture pool, not anew from the heap.
    PictureBuf frame_buf;
    char *buf = reinterpret_cast<char *>(frame_buf.at_least(RTSP_FRAME_BUF));
    if (!buf)
        return 0;
    stream_frame_req req{buf, RTSP_FRAME_BUF, -1, s->stream_type, 0};
    // A picture whose reference never reached the client decodes to garbage, and so does
    // everything after it up to the next key frame: a client starts at a key frame, and
    // after a frame it missed (the loop was late, or a send failed) it starts over at one.
    bool need_key = true;
    int last_no = -1;
    // What the stream offers its player: every picture's bytes, those it missed while it was
    // behind counted at the mean size of the pictures it saw (RTSP_READ_SHARE). Not at the size
    // of the picture it gets next: after a miss that is often a key frame, many times the mean, and
    // a player reading its share on a busy device would count as unread.
    const int64_t started_ms = m_clock_mono_ms();
    uint64_t offered = 0, seen_bytes = 0, seen_frames = 0;
    while (!stopping(s)) {
        req.len = RTSP_FRAME_BUF;
        req.ts_us = 0;
        s->cb->read_frame(&req);
        if (req.len > 0 && req.len <= RTSP_FRAME_BUF && (req.stream_type == 0 || req.stream_type == 1)) {
            int passed = last_no >= 0 && req.last_no > last_no ? std::min(req.last_no - last_no, 250) : 1;
            seen_bytes += static_cast<uint64_t>(req.len);
            seen_frames++;
            offered += static_cast<uint64_t>(req.len) + seen_bytes / seen_frames * static_cast<uint64_t>(passed - 1);
            if (int64_t span = m_clock_mono_ms() - started_ms; span >= 1000)
                s->offered_bps = static_cast<int64_t>(offered * 1000 / static_cast<uint64_t>(span));
            if (frames_missed(last_no, req.last_no) && !need_key) {
                RTSP_LOGD("frames %d to %d missed, waiting for a key frame\n", last_no + 1, req.last_no - 1);
                need_key = true;
            }
            last_no = req.last_no;
            const auto *au = reinterpret_cast<const uint8_t *>(buf);
            if (need_key && h264_key_frame(au, req.len))
                need_key = false;
            if (!need_key) {
                s->frame_ts_us = rising_ts(s, req.ts_us, req.last_no);
                if (send_stream_h264(s, au, req.len) < 0)
                    need_key = true;
            } else {
                s->frames_skipped++;
            }
        }
        timespec ts{0, 10 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    RTSP_LOGI("stream ended: %llu frames sent, %llu skipped\n", static_cast<unsigned long long>(s->video_frames),
              static_cast<unsigned long long>(s->frames_skipped));
    return 0;
}

void rtsp_stream_thread(rtsp_session *s)
{
    // The encoder share is taken once per session; a PLAY after PAUSE keeps it.
    if (!s->encoder_started) {
        s->encoder_started = true;
        if (s->cb && s->cb->start_stream && s->cb->start_stream(s->sub_chn) != 0)
            rtsp_plain_write("Encode get stream error");
    }
    RTSP_LOGD("sessp->main_chn:%d\n", s->main_chn);
    if (s->track[0].transport.lower_transport != RTSP_LT_SHMEM)
        rtsp_send_stream(s);
    s->stream_stop = 1;
}

void frame_list_init(frame_ring *ring, pthread_mutex_t *lock)
{
    ring->size = RTSP_RING_SIZE;
    ring->readPos = ring->wirtePos = 1;
    ring->lock = lock;
    ring->nodes = static_cast<frame_node *>(calloc(RTSP_RING_SIZE, sizeof(frame_node)));
    if (!ring->nodes)
        return;
    for (int i = 0; i < RTSP_RING_SIZE; i++) {
        ring->nodes[i].type = -1;
        ring->nodes[i].next = &ring->nodes[(i + 1) % RTSP_RING_SIZE];
    }
}

int frame_list_write(frame_ring *ring, const char *data, int len, int type)
{
    if (!data || len <= 0 || !ring->nodes)
        return -1;
    char *copy = static_cast<char *>(malloc(len));
    if (!copy)
        return -1;
    memcpy(copy, data, len);
    pthread_mutex_lock(ring->lock);
    frame_node *n = &ring->nodes[ring->wirtePos - 1];
    rtsp_plain_write("sessp->frameHead.wirtePos  = %d len = %d\n", ring->wirtePos, len);
    free(n->data);
    n->data = copy;
    n->type = type;
    n->frameLen = len;
    ring->wirtePos = ring->wirtePos % ring->size + 1;
    if (ring->readPos == ring->wirtePos)
        ring->readPos = ring->readPos % ring->size + 1; // full: the oldest frame goes
    pthread_mutex_unlock(ring->lock);
    return 0;
}

int frame_list_read(frame_ring *ring, char *out, int capacity, int *type, int *key)
{
    if (!ring->nodes)
        return -1;
    pthread_mutex_lock(ring->lock);
    int ret = -1;
    if (ring->readPos != ring->wirtePos) {
        frame_node *n = &ring->nodes[ring->readPos - 1];
        if (!n->data) {
            rtsp_plain_write("frame_list_read data is null [%d]\n", ring->readPos);
        } else {
            rtsp_plain_write("sessp->frameHead.readPos = %d  q->frameLen = %d\n", ring->readPos, n->frameLen);
            if (n->frameLen < capacity) {
                memcpy(out, n->data, n->frameLen);
                ret = n->frameLen;
                if (type)
                    *type = n->type;
                if (key)
                    *key = (n->type == 0 && n->frameLen > 4 && static_cast<uint8_t>(n->data[4]) == 0x67) ? 1 : 0;
            }
            free(n->data);
            n->data = nullptr;
            n->frameLen = 0;
            ring->readPos = ring->readPos % ring->size + 1;
        }
    }
    pthread_mutex_unlock(ring->lock);
    return ret;
}

void frame_list_free(frame_ring *ring)
{
    if (!ring->nodes)
        return;
    rtsp_plain_write("frame_list_free start ");
    for (int i = 0; i < ring->size; i++) {
        rtsp_plain_write("p->frameLen = %d\n", ring->nodes[i].frameLen);
        free(ring->nodes[i].data);
    }
    free(ring->nodes);
    ring->nodes = nullptr;
    rtsp_plain_write("frame_list_free end ");
}

static int register_entry(rtp_dispense_entry *entry, int id, rtp_dispense_list *reg)
{
    if (!entry || !reg || !entry->id)
        return -1;
    *entry->id = id;
    entry->next = nullptr;
    pthread_mutex_lock(&reg->lock);
    rtp_dispense_entry **pp = &reg->head;
    while (*pp)
        pp = &(*pp)->next;
    *pp = entry;
    pthread_mutex_unlock(&reg->lock);
    return 0;
}

int rtp_register_vedio_dispense_list(rtp_dispense_entry *entry, int id, rtp_dispense_list *reg)
{
    rtsp_plain_write("rtp_register_vedio_dispense_list start ");
    int r = register_entry(entry, id, reg);
    rtsp_plain_write("rtp_register_vedio_dispense_list end ");
    return r;
}

int rtp_register_audio_dispense_list(rtp_dispense_entry *entry, int id, rtp_dispense_list *reg)
{
    rtsp_plain_write("rtp_register_audio_dispense_list start ");
    int r = register_entry(entry, id, reg);
    rtsp_plain_write("rtp_register_audio_dispense_list end ");
    return r;
}

int rtp_delete_vedio_dispense_list(rtp_dispense_list *reg, int id)
{
    if (!reg)
        return -1;
    rtsp_plain_write("rtp_delete_vedio_dispense_list start ");
    pthread_mutex_lock(&reg->lock);
    int ret = -2;
    if (reg->head) {
        ret = -1;
        for (rtp_dispense_entry **pp = &reg->head; *pp; pp = &(*pp)->next) {
            if (*(*pp)->id == id) {
                bool first = pp == &reg->head;
                *pp = (*pp)->next;
                rtsp_plain_write(first ? "free 1 rtp_delete_vedio_dispense_list end "
                                       : "free 2 rtp_delete_vedio_dispense_list end ");
                ret = 0;
                break;
            }
        }
    }
    pthread_mutex_unlock(&reg->lock);
    return ret;
}

static int dispense(rtp_dispense_list *reg, const char *data, int len, int type)
{
    if (!reg || !data)
        return -1;
    pthread_mutex_lock(&reg->lock);
    int ret = reg->head ? 0 : -2;
    for (rtp_dispense_entry *e = reg->head; e; e = e->next)
        if (e->ring)
            frame_list_write(e->ring, data, len, type);
    pthread_mutex_unlock(&reg->lock);
    return ret;
}

int rtp_dispense_video(rtp_dispense_list *reg, const char *data, int len) { return dispense(reg, data, len, 0); }
int rtp_dispense_audio(rtp_dispense_list *reg, const char *data, int len) { return dispense(reg, data, len, 1); }
