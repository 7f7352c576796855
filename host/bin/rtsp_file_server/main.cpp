// Serves an H.264 elementary stream file in a loop, at its frame rate, through the RTSP
// server's read-frame path, standing in for the live-stream encoder.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "rtsp/rtsp_log.h"
#include "rtsp/rtsp_media.h"

namespace {
// The frame slot: the newest frame and its number, as the stream encoder keeps it.
struct frame_slot {
    // Guards the frame, its number, its time and the taken flag, which belong together.
    // streamAmount is atomic and is read without it.
    std::mutex lock;
    // Points into frames and owns nothing, so that list must neither change nor go away while the
    // producer or a reader runs.
    const std::vector<uint8_t> *frame = nullptr;
    // A reader compares this with the last number it got to tell whether the frame is new to it.
    int seq = 0;
    uint64_t ts_us = 0; // when the frame was due: its capture time, as the encoder stamps it
    bool taken = false; // a stream loop read the current frame
    std::atomic<int> streamAmount{0};
} slot;

// Every frame reaches a playing client: the next frame waits until the current one was read
// (tests count frames, and a starved stream loop must not make the count vary).
bool every_frame = false;

// Filled by load_clip before the server and the producer start and left unchanged after that, so
// its elements can be read without a lock.
std::vector<std::vector<uint8_t>> frames;
// Zero or less means no rate was chosen; load_clip then sets one, so it is positive when the
// producer divides by it.
double fps = 0;
std::atomic<bool> producer_stop{false};

void usage(FILE *out)
{
    fprintf(out,
            "usage: rtsp_file_server [options] CLIP.h264 [PORT [TUNNEL_PORT]]\n"
            "Serves CLIP (H.264 Annex B) in a loop at rtsp://HOST:PORT/stream/av1_0 (default port 8554)\n"
            "and through RTSP-over-HTTP on TUNNEL_PORT (default 8089).\n"
            "  --fps N      frame rate (default: the clip's own, else 25)\n"
            "  --every-frame  hold each frame until a playing client has read it (one client)\n"
            "  --log FILE   copy the server's log lines to FILE\n"
            "  -v           copy the server's log lines to standard error\n"
            "  -q           keep the server's print lines off standard output\n"
            "  -d           debug lines too (each SETUP request's text among them)\n"
            "  --help       this text\n"
            "With VR_ROOT set, its log lines also go to the root's var/log/vr_app.log; without, only\n"
            "to the copies asked for.\n");
}

// Splits the clip into frames with the demuxer and copies each into memory, so serving never
// touches the file. Returns -1 with a message if nothing usable was found.
int load_clip(const char *path)
{
    AVFormatContext *fmt = nullptr;
    // Names the raw H.264 demuxer rather than leaving the format to be guessed from the content.
    const AVInputFormat *h264 = av_find_input_format("h264");
    if (avformat_open_input(&fmt, path, h264, nullptr) < 0) {
        fprintf(stderr, "rtsp_file_server: cannot open %s\n", path);
        return -1;
    }
    if (avformat_find_stream_info(fmt, nullptr) < 0 || fmt->nb_streams < 1) {
        avformat_close_input(&fmt);
        fprintf(stderr, "rtsp_file_server: %s is not an H.264 stream\n", path);
        return -1;
    }
    AVStream *st = fmt->streams[0];
    // Takes the average rate, else the stream's base rate, else 25. A rate above 240 is taken as a
    // bad estimate and becomes 25 as well; a rate given with --fps is not limited here.
    if (fps <= 0) {
        AVRational r = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
        fps = (r.num > 0 && r.den > 0) ? av_q2d(r) : 25.0;
        if (fps <= 0 || fps > 240)
            fps = 25.0;
    }
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // Empty packets and those larger than RTSP_FRAME_BUF are left out of the loop.
        if (pkt->size > 0 && pkt->size <= RTSP_FRAME_BUF)
            frames.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    if (frames.empty()) {
        fprintf(stderr, "rtsp_file_server: %s holds no frames\n", path);
        return -1;
    }
    return 0;
}

// Carries in a loop because a period can exceed a second: at 0.5 frames per second ns is
// 2000000000, which carries at least twice.
void add_ns(timespec *t, long ns)
{
    t->tv_nsec += ns;
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        t->tv_sec++;
    }
}

uint64_t to_us(const timespec &t) { return static_cast<uint64_t>(t.tv_sec) * 1000000 + static_cast<uint64_t>(t.tv_nsec) / 1000; }

// The thread that puts the frames into the slot. next tells when to wake, stamp what time the
// frame bears; they part once a frame is held, as stamp still advances by exactly one period.
void *producer(void *)
{
    timespec next, stamp;
    clock_gettime(CLOCK_MONOTONIC, &next);
    stamp = next;
    // At 25 frames per second this is 40000000 ns.
    const long period_ns = static_cast<long>(1e9 / fps);
    // Starts over after the last frame. load_clip refuses a clip without frames, so the modulo
    // never divides by zero.
    for (size_t i = 0; !producer_stop.load(); i = (i + 1) % frames.size()) {
        {
            // All four fields change under one lock, so a reader cannot pair the new frame with
            // the old number or time.
            std::lock_guard<std::mutex> lk(slot.lock);
            slot.frame = &frames[i];
            slot.seq++;
            slot.taken = false;
            slot.ts_us = to_us(stamp);
        }
        add_ns(&next, period_ns);
        add_ns(&stamp, period_ns);
        // Sleeps until a fixed time rather than for a duration, so the time spent on publishing
        // does not slow the rate.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        // A held frame keeps its place on the clip's timeline; the wall-clock schedule
        // starts again from when it was read.
        bool held = false;
        // With no stream started there is nobody to wait for, and the frames pass at their normal
        // rate. A stop or the last client leaving also ends the wait.
        while (every_frame && !producer_stop.load() && slot.streamAmount.load() > 0) {
            {
                std::lock_guard<std::mutex> lk(slot.lock);
                if (slot.taken)
                    break;
            }
            held = true;
            // Sleeps with the lock released, or the reader could not take the frame being waited
            // for.
            timespec ts{0, 1000000L};
            nanosleep(&ts, nullptr);
        }
        // Without this the sleeps would return at once until the old schedule was caught up, and
        // the frames would come in a burst.
        if (held)
            clock_gettime(CLOCK_MONOTONIC, &next);
    }
    return nullptr;
}
} // namespace

// Both stream types share the one slot. With the number back at 0, a reader whose last_no is 0
// gets nothing until the producer publishes its next frame, which is number 1.
void rtsp_startStream(int type)
{
    if (type != 0 && type != 1) {
        RTSP_LOGE("stVideoStreamType is error\n");
        return;
    }
    {
        std::lock_guard<std::mutex> lk(slot.lock);
        slot.seq = 0;
    }
    slot.streamAmount++;
    RTSP_LOGD("streamAmount:%d\n", slot.streamAmount.load());
}

void rtsp_stopStream(int type)
{
    if (type != 0 && type != 1) {
        RTSP_LOGE("stVideoStreamType is error\n");
        return;
    }
    // Lowers the count but never below zero, so a stop without a start does no harm. A failed
    // exchange loads the current count into c, and the test is made again.
    int c = slot.streamAmount.load();
    while (c > 0 && !slot.streamAmount.compare_exchange_weak(c, c - 1)) {
    }
    RTSP_LOGD("streamAmount:%d\n", slot.streamAmount.load());
}

// On entry req->len is the room in req->buf, on return the bytes copied. The result is -1 for a
// wrong type, -3 when no stream is started, and 0 otherwise; 0 with a length of 0 means there is
// no frame to take now.
int rtsp_readFrame(stream_frame_req *req)
{
    if (req->stream_type != 0 && req->stream_type != 1) {
        RTSP_LOGE("stVideoStreamType is error");
        return -1;
    }
    if (slot.streamAmount.load() == 0) {
        req->len = 0;
        return -3;
    }
    // Held until the copy is done, so number, time and data all belong to the same frame.
    std::lock_guard<std::mutex> lk(slot.lock);
    if (!slot.frame || req->last_no == slot.seq || static_cast<int>(slot.frame->size()) > req->len) {
        req->len = 0;
        return 0;
    }
    req->last_no = slot.seq;
    req->ts_us = slot.ts_us;
    // Releases a producer that is holding this frame for --every-frame.
    slot.taken = true;
    req->len = static_cast<int>(slot.frame->size());
    memcpy(req->buf, slot.frame->data(), slot.frame->size());
    return 0;
}

int main(int argc, char **argv)
{
    std::vector<const char *> pos;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--fps" && i + 1 < argc) {
            fps = atof(argv[++i]);
        } else if (a == "--every-frame") {
            every_frame = true;
        } else if (a == "--log" && i + 1 < argc) {
            if (rtsp_log_set_file(argv[++i]) < 0) {
                fprintf(stderr, "rtsp_file_server: cannot write %s\n", argv[i]);
                return 2;
            }
        } else if (a == "-v") {
            rtsp_log_set_stderr(1);
        } else if (a == "-q") {
            rtsp_log_set_quiet(1);
        } else if (a == "-d") {
            rtsp_log_set_level(RTSP_LOG_DEBUG);
        } else if (!a.empty() && a[0] == '-') {
            usage(stderr);
            return 2;
        } else {
            pos.push_back(argv[i]);
        }
    }
    const char *root = getenv("VR_ROOT");
    // An unset and an empty VR_ROOT are treated alike.
    if (!root || !*root)
        rtsp_log_set_system(0);
    if (pos.empty() || pos.size() > 3) {
        usage(stderr);
        return 2;
    }
    // atoi gives 0 for text that is no number, which the range check below refuses.
    int port = pos.size() > 1 ? atoi(pos[1]) : 8554;
    int tport = pos.size() > 2 ? atoi(pos[2]) : 8089;
    if (port <= 0 || port > 65535 || tport <= 0 || tport > 65535) {
        fprintf(stderr, "rtsp_file_server: bad port\n");
        return 2;
    }
    // Comes before the parameter sets and the producer, as both need the frames and the final
    // rate.
    if (load_clip(pos[0]) < 0)
        return 1;
    // The description gives the clip's own parameter sets and rate: a player decodes with them.
    for (const auto &f : frames) {
        const uint8_t *sps, *pps;
        int sps_len, pps_len;
        // The first frame that yields both sets decides and ends the search. If none does, the
        // description is not touched.
        if (rtsp_find_param_sets(f.data(), static_cast<int>(f.size()), &sps, &sps_len, &pps, &pps_len)) {
            if (rtsp_set_stream_params(sps, sps_len, pps, pps_len, fps) < 0)
                fprintf(stderr, "rtsp_file_server: the clip's parameter sets do not fit the description\n");
            break;
        }
    }

    // Blocked before any thread is made: new threads inherit the mask, so the signal stays pending
    // for sigwait below instead of ending the process.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that hangs up then causes a write error, not the end of the server.
    signal(SIGPIPE, SIG_IGN);

    if (rtsp_init_ports(port, tport) < 0) {
        fprintf(stderr, "rtsp_file_server: cannot listen on %d/%d\n", port, tport);
        return 1;
    }
    // Joined before the frames it hands out are freed at exit.
    pthread_t prod;
    if (pthread_create(&prod, nullptr, producer, nullptr) != 0) {
        fprintf(stderr, "rtsp_file_server: cannot start the frame source\n");
        // The server is already listening at this point, so it has to be shut down before leaving.
        rtsp_uninit();
        return 1;
    }
    fprintf(stderr, "rtsp_file_server: rtsp://127.0.0.1:%d/stream/av1_0 (tunnel %d), %zu frames at %.3f fps\n", port,
            tport, frames.size(), fps);
    int sig = 0;
    sigwait(&set, &sig);
    // The server goes first, while the producer still runs and the frames exist. The flag then
    // ends the producer's loop as well as a wait for a held frame, so the join lasts no longer
    // than the sleep in progress.
    rtsp_uninit();
    producer_stop = true;
    pthread_join(prod, nullptr);
    return 0;
}
