// Inner workings of the media stand-in, shared by its modules (VI, RGA, VO, and the encoder,
// multiplexer and decoder stages that plug in the same way). Not for the system's code.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "rkmedia_api.h"

namespace rkm {

// The video input's rates, the device's: the serial-link core sends 50 frames a second, the
// 256 x 192 module (its raw input) 25.
constexpr int kViFramesPerSecond = 50;
constexpr int kViRawFramesPerSecond = 25;
// The rate of the video input enabled last (kViFramesPerSecond before any). An encoder set for
// more makes its stream at this rate, so that the stream's timing, and what describes it, is
// what is sent.
int vi_frames_per_second();

// ---------------------------------------------------------------- media buffers

struct Buffer {
    uint32_t magic = 0;
    std::atomic<int> refs{1};
    int fd = -1; // memfd, so that the RGA library and other processes can address it
    uint8_t *ptr = nullptr;
    size_t capacity = 0;
    size_t size = 0;
    uint64_t timestamp = 0;
    // The video input's number of the frame this picture was made from (counted from 1), carried
    // through the channels that transform it; 0 for a picture of other origin.
    uint64_t seq = 0;
    bool is_image = false;
    MB_IMAGE_INFO_S image{};
    MOD_ID_E mod = RK_ID_UNKNOW;
    int chn = -1;
};

// A new buffer with one reference; null when memory runs out. Its contents are cleared unless
// the caller is about to write all of its size (clear false), in which case a recycled buffer
// keeps its old bytes there and only what lies beyond the size is cleared.
Buffer *mb_alloc(size_t size, bool clear = true);
Buffer *mb_alloc_image(const MB_IMAGE_INFO_S &info, bool clear = true);
void mb_ref(Buffer *mb);
void mb_unref(Buffer *mb);
// The buffer behind a handle, or null for a handle that is not a live buffer.
Buffer *mb_cast(MEDIA_BUFFER mb);
// The memory of a live media buffer by its descriptor.
bool mb_lookup_fd(int fd, uint8_t **ptr, size_t *size);
// Bytes of an image of this type and strides; 0 for an unknown type or a bad size.
size_t image_bytes(IMAGE_TYPE_E type, uint32_t hor_stride, uint32_t ver_stride);
uint64_t now_us();
// Records that a picture of the video input's frame seq, with the capture time it carries,
// passed a stage (see host_rkmedia.h); nothing while recording is off.
void stamp_stage(int stage, int chn, uint64_t seq, uint64_t capture_us);

// ---------------------------------------------------------------- pictures

// raw8: bytes passed through as they are; copied, never converted or scaled.
enum class Pix { unknown, nv12, nv16, yuyv, uyvy, bgr888, rgb888, bgra8888, rgba8888, raw8 };

Pix pix_from_image(IMAGE_TYPE_E type);
Pix pix_from_rga(int format);
size_t pix_bytes(Pix pix, int wstride, int hstride);

struct Picture {
    uint8_t *data = nullptr;
    size_t size = 0; // bytes reachable at data
    Pix pix = Pix::unknown;
    int width = 0;
    int height = 0;
    int wstride = 0;
    int hstride = 0;
};

struct Rect {
    int x, y, w, h;
};

enum class Op { copy, bitwise_or };

// True when the picture's strides and size hold its pixels and rect lies inside it (with
// the alignment its chroma needs).
bool picture_ok(const Picture &p);
bool rect_ok(const Picture &p, const Rect &r);
// Copies sr of src into dr of dst, converting, rotating (HAL transform code) and scaling.
// 0, or -1 with nothing written when a picture or rectangle is not valid.
int blit(const Picture &src, Rect sr, const Picture &dst, Rect dr, int transform, Op op, bool smooth);
// The enlargement's plain row loops even where the processor has vector ones, so that tests
// check both give the same bytes.
extern std::atomic<bool> plain_scale_loops;

// Bilinear enlargement of a three-byte picture into another three-byte picture, or an ARGB one
// (to_argb), which must not overlap it, with the bytes libyuv's RGBScale (or RGB24ToARGB and
// ARGBScale) gives; false, with nothing written, for what it does not cover (reductions and
// libyuv's special cases).
bool rgb24_scale_up(const uint8_t *src, int src_stride, int sw, int sh, uint8_t *dst, int dst_stride, int dw, int dh,
                    bool to_argb);

// ---------------------------------------------------------------- channels

class Channel {
public:
    explicit Channel(const MPP_CHN_S &id) : id_(id) {}
    virtual ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    const MPP_CHN_S &id() const { return id_; }
    // A buffer handed to the channel's input; used or copied before the call returns.
    virtual int input(Buffer *mb) { return RK_ERR_SYS_NOT_SUPPORT; }
    // A buffer a bound producer hands over: the producer no longer writes it, so the channel may
    // keep a reference instead of a copy. By default the same as input.
    virtual int take(Buffer *mb) { return input(mb); }
    // Called once when the channel is destroyed, before it leaves the registry; ends its threads.
    virtual void stop() {}

    // Hands an output buffer (one reference, taken over) to the bound sinks, the output
    // callback and the pull queue.
    void output(Buffer *mb);
    Buffer *pull(int timeout_ms);
    void set_out_cb(OutCbFunc cb);
    void set_event_cb(RK_EVENT_HANDLE handle, EventCbFunc cb);
    void event(EVENT_S *ev);
    // Wakes every waiting puller with nothing and drops what is queued.
    void close();
    bool closed();

private:
    MPP_CHN_S id_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::condition_variable room_; // a puller took a buffer (lossless mode waits on it)
    std::deque<Buffer *> queue_;
    bool pulled_ = false;          // somebody pulls this channel's output
    bool closed_ = false;
    OutCbFunc out_cb_ = nullptr;
    RK_EVENT_HANDLE event_handle_ = nullptr;
    EventCbFunc event_cb_ = nullptr;
};

using ChannelPtr = std::shared_ptr<Channel>;

// Lossless mode (host_rkmedia_set_lossless): a full queue that somebody pulls makes its producer
// wait for room, up to this long, instead of dropping the oldest buffer.
bool lossless_mode();
constexpr auto kLosslessWait = std::chrono::seconds(10);

// RK_ERR_SYS_EXIST when a channel of that module, device and channel id exists.
int chn_add(const ChannelPtr &chn);
ChannelPtr chn_get(MOD_ID_E mod, int dev, int chn);
// By module and channel id, whatever the device (the buffer functions address channels so).
ChannelPtr chn_get(MOD_ID_E mod, int chn);
// By a caller's channel record (see chn_bind for how loosely the device id is taken).
ChannelPtr chn_find(const MPP_CHN_S &c);
// Stops, closes and drops a channel; RK_ERR_SYS_BUSY while it is bound, UNEXIST when missing.
int chn_remove(MOD_ID_E mod, int dev, int chn);
// Records are matched exactly, or, outside the video input, by module and channel id alone.
int chn_bind(const MPP_CHN_S &src, const MPP_CHN_S &dst);
int chn_unbind(const MPP_CHN_S &src, const MPP_CHN_S &dst);

// ---------------------------------------------------------------- H.264

// NAL units of an Annex-B access unit: type and the unit with its start code.
struct Nal {
    int type;
    const uint8_t *start; // at the start code
    size_t size;
};
std::vector<Nal> split_nals(const uint8_t *d, size_t n);
// Clears fixed_frame_rate_flag in a sequence parameter set (the NAL unit from its header byte
// on, without start code): its timing then gives the most pictures a second, not a rate every
// picture keeps. False (nothing changed) when the set states no timing or cannot be read.
bool sps_clear_fixed_frame_rate(std::vector<uint8_t> *nal);

} // namespace rkm
