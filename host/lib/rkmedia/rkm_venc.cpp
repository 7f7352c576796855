// Video encoder channels: H.264 through libavcodec's libx264, JPEG through TurboJPEG. Pictures
// handed to an H.264 channel are queued and coded on the channel's own thread, which also runs the
// output callback; destroying the channel joins that thread. A JPEG channel codes a picture on the
// thread that hands it in and runs the callback there; destroying it waits for that picture.
#include <libyuv.h>
#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_rkmedia.h"
#include "rkm_internal.h"
#include "rkmedia_venc.h"
#include "tool/m_picture_pool.h"

using namespace rkm;

namespace {

// Pictures waiting for the coder; a coder that falls behind drops the oldest, as a busy
// hardware encoder refuses new input.
constexpr size_t kInputDepth = 3;

class VencChannel;
// The channel whose output callback runs on this thread (host_venc_set_demand names it so).
thread_local VencChannel *emitting = nullptr;

// An H.264 coder of a closed channel, kept for the next channel of the same attributes: opening
// libx264 takes a dozen picture-sized blocks from the heap, and a recording or a stream session
// each opens one. The next picture it codes is an IDR picture, with the stream's headers.
struct ParkedCoder {
    std::string key;
    AVCodecContext *ctx;
    AVFrame *frame;
    AVPacket *pkt;
    int64_t next_pts;
};
constexpr size_t kParkedMax = 2;
std::mutex parked_lock;
// Lives as long as the process: channels may be closed while it exits.
auto &parked = *new std::vector<ParkedCoder>;

// The media buffer behind a picture libavcodec holds, released with its last reference.
void release_picture(void *opaque, uint8_t *)
{
    mb_unref(static_cast<Buffer *>(opaque));
}

const char *profile_name(RK_U32 profile)
{
    switch (profile) {
    case 66:
        return "baseline";
    case 77:
        return "main";
    default:
        return "high";
    }
}

class VencChannel : public Channel {
public:
    VencChannel(const MPP_CHN_S &id, const VENC_CHN_ATTR_S &attr) : Channel(id), attr_(attr) {}
    // A channel still open when the program ends is stopped here, so its worker is joined.
    ~VencChannel() override
    {
        VencChannel::stop();
        close_codec();
    }

    // Prepares the coder; false when the attributes cannot be coded.
    bool open()
    {
        const VENC_ATTR_S &a = attr_.stVencAttr;
        if (a.imageType != IMAGE_TYPE_NV12 || a.u32PicWidth == 0 || a.u32PicHeight == 0 || a.u32PicWidth % 2 ||
            a.u32PicHeight % 2 || a.u32PicWidth > 8192 || a.u32PicHeight > 8192)
            return false;
        if (a.enType == RK_CODEC_TYPE_JPEG || a.enType == RK_CODEC_TYPE_MJPEG) {
            tj_ = tjInitCompress();
            if (!tj_)
                return false;
        } else if (a.enType == RK_CODEC_TYPE_H264) {
            if (!open_h264())
                return false;
        } else {
            return false;
        }
        // A JPEG coder codes on the thread that hands it the picture (below): it has no worker.
        if (!tj_)
            worker_ = std::thread([this] { run(); });
        return true;
    }

    int input(Buffer *in) override
    {
        if (closed())
            return RK_ERR_SYS_NOTREADY;
        int left = recv_left_.load();
        for (;;) {
            if (left == 0)
                return RK_ERR_SYS_NOT_PERM;
            if (left < 0 || recv_left_.compare_exchange_weak(left, left - 1))
                break;
        }
        if (tj_)
            return code_now(in);
        mb_ref(in);
        Buffer *dropped = nullptr;
        {
            std::unique_lock<std::mutex> g(q_lock_);
            if (queue_.size() >= kInputDepth && lossless_mode())
                q_idle_.wait_for(g, kLosslessWait, [this] { return quit_ || queue_.size() < kInputDepth; });
            if (quit_) {
                mb_unref(in);
                return RK_ERR_SYS_NOTREADY;
            }
            if (queue_.size() >= kInputDepth) {
                dropped = queue_.front();
                queue_.pop_front();
            }
            queue_.push_back(in);
        }
        q_ready_.notify_one();
        if (dropped)
            mb_unref(dropped);
        return RK_ERR_SYS_OK;
    }

    void stop() override
    {
        {
            std::lock_guard<std::mutex> g(q_lock_);
            quit_ = true;
        }
        q_ready_.notify_all();
        std::lock_guard<std::mutex> coding(code_lock_); // a picture being coded now is finished first
        if (worker_.joinable())
            worker_.join();
        std::lock_guard<std::mutex> g(q_lock_);
        for (Buffer *mb : queue_)
            mb_unref(mb);
        queue_.clear();
    }

    // Waits until every picture handed in has been coded; tests feed with this back-pressure so
    // that a loaded machine cannot make the coder fall behind and drop.
    bool wait_idle(int timeout_ms)
    {
        std::unique_lock<std::mutex> g(q_lock_);
        return q_idle_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                [this] { return quit_ || (queue_.empty() && !coding_); });
    }

    long coded()
    {
        std::lock_guard<std::mutex> g(q_lock_);
        return coded_;
    }

    void set_demand(bool (*wanted)()) { demand_ = wanted; }
    void set_recv(int n) { recv_left_ = n; }
    void set_quality(int q) { quality_ = q < 1 ? 1 : (q > 100 ? 100 : q); }
    bool request_idr()
    {
        if (!ctx_)
            return false;
        idr_wanted_ = true;
        return true;
    }

private:
    // A photo is coded at once, on the caller's thread, as the hardware coder has it out within
    // a frame: no hand-over to a thread a busy machine may not run for a while, and the output
    // callback has the picture before input returns.
    int code_now(Buffer *in)
    {
        std::lock_guard<std::mutex> coding(code_lock_);
        {
            std::lock_guard<std::mutex> g(q_lock_);
            if (quit_)
                return RK_ERR_SYS_NOTREADY;
            coding_ = true;
        }
        code_jpeg(in);
        {
            std::lock_guard<std::mutex> g(q_lock_);
            coding_ = false;
            coded_++;
        }
        q_idle_.notify_all();
        return RK_ERR_SYS_OK;
    }

    // The rate the coder is set for: the one asked for, but no more than the video input sends.
    void coded_rate(int *num, int *den) const
    {
        const VENC_H264_RC_S &rc =
            attr_.stRcAttr.enRcMode == VENC_RC_MODE_H264CBR ? attr_.stRcAttr.stH264Cbr : attr_.stRcAttr.stH264Vbr;
        *num = rc.fr32DstFrameRateNum ? static_cast<int>(rc.fr32DstFrameRateNum) : 25;
        *den = rc.fr32DstFrameRateDen ? static_cast<int>(rc.fr32DstFrameRateDen) : 1;
        const int sent = vi_frames_per_second();
        if (*num > sent * *den) {
            *num = sent;
            *den = 1;
        }
    }

    // What makes two H.264 channels' coders the same: the rate they are set for among it (the
    // rate is in the parameter sets every picture group repeats), so that a coder kept from a
    // 50-a-second input is not taken up again for a 25-a-second one.
    std::string coder_key() const
    {
        const VENC_ATTR_S &a = attr_.stVencAttr;
        const VENC_H264_RC_S &rc =
            attr_.stRcAttr.enRcMode == VENC_RC_MODE_H264CBR ? attr_.stRcAttr.stH264Cbr : attr_.stRcAttr.stH264Vbr;
        int num, den;
        coded_rate(&num, &den);
        char key[160];
        snprintf(key, sizeof(key), "%u %u %u %d %u %u %u %d %d", a.u32PicWidth, a.u32PicHeight, a.u32Profile,
                 static_cast<int>(attr_.stRcAttr.enRcMode), rc.u32Gop, rc.u32BitRate, rc.u32MaxBitRate, num, den);
        return key;
    }

    bool open_h264()
    {
        {
            std::lock_guard<std::mutex> g(parked_lock);
            key_ = coder_key();
            for (auto it = parked.begin(); it != parked.end(); ++it) {
                if (it->key == key_) {
                    ctx_ = it->ctx;
                    frame_ = it->frame;
                    pkt_ = it->pkt;
                    next_pts_ = it->next_pts;
                    parked.erase(it);
                    idr_wanted_ = true;
                    return true;
                }
            }
        }
        const VENC_ATTR_S &a = attr_.stVencAttr;
        const VENC_H264_RC_S &rc =
            attr_.stRcAttr.enRcMode == VENC_RC_MODE_H264CBR ? attr_.stRcAttr.stH264Cbr : attr_.stRcAttr.stH264Vbr;
        const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            return false;
        ctx_ = avcodec_alloc_context3(codec);
        if (!ctx_)
            return false;
        int num, den;
        coded_rate(&num, &den);
        ctx_->width = static_cast<int>(a.u32PicWidth);
        ctx_->height = static_cast<int>(a.u32PicHeight);
        ctx_->pix_fmt = AV_PIX_FMT_NV12;
        ctx_->time_base = AVRational{den, num};
        ctx_->framerate = AVRational{num, den};
        ctx_->gop_size = rc.u32Gop ? static_cast<int>(rc.u32Gop) : num;
        ctx_->keyint_min = ctx_->gop_size;
        ctx_->max_b_frames = 0;
        if (attr_.stRcAttr.enRcMode == VENC_RC_MODE_H264CBR && rc.u32BitRate) {
            ctx_->bit_rate = rc.u32BitRate;
            ctx_->rc_max_rate = rc.u32BitRate;
            ctx_->rc_buffer_size = static_cast<int>(rc.u32BitRate);
        } else if (rc.u32MaxBitRate) {
            // Variable rate: constant quality under the ceiling.
            av_opt_set(ctx_->priv_data, "crf", "23", 0);
            ctx_->rc_max_rate = rc.u32MaxBitRate;
            ctx_->rc_buffer_size = static_cast<int>(rc.u32MaxBitRate);
        }
        av_opt_set(ctx_->priv_data, "preset", "superfast", 0);
        av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
        av_opt_set(ctx_->priv_data, "profile", profile_name(a.u32Profile), 0);
        // A key picture asked for on request is an IDR picture, where a new viewer can start.
        av_opt_set(ctx_->priv_data, "forced-idr", "1", 0);
        // A fixed picture-group length: IDR pictures only where the GOP says.
        av_opt_set(ctx_->priv_data, "x264-params", "scenecut=0:8x8dct=1:repeat-headers=1:annexb=1", 0);
        if (avcodec_open2(ctx_, codec, nullptr) < 0) {
            avcodec_free_context(&ctx_);
            return false;
        }
        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        return frame_ && pkt_;
    }

    void close_codec()
    {
        if (ctx_ && frame_ && pkt_) {
            std::lock_guard<std::mutex> g(parked_lock);
            // One kept coder per set of attributes: two channels of one kind that overlapped
            // leave one, so what stays kept does not depend on how their closes fell.
            bool kind_kept = std::any_of(parked.begin(), parked.end(),
                                         [&](const ParkedCoder &p) { return p.key == key_; });
            if (!kind_kept && parked.size() < kParkedMax) {
                parked.push_back({key_, ctx_, frame_, pkt_, next_pts_});
                ctx_ = nullptr;
                frame_ = nullptr;
                pkt_ = nullptr;
            }
        }
        if (ctx_)
            avcodec_free_context(&ctx_);
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        if (tj_) {
            tjDestroy(tj_);
            tj_ = nullptr;
        }
    }

    // The picture a buffer holds: its own description, else the channel's strides.
    bool nv12_of(const Buffer *in, const uint8_t **y, const uint8_t **uv, int *stride)
    {
        const VENC_ATTR_S &a = attr_.stVencAttr;
        int ws = static_cast<int>(a.u32VirWidth ? a.u32VirWidth : a.u32PicWidth);
        int hs = static_cast<int>(a.u32VirHeight ? a.u32VirHeight : a.u32PicHeight);
        if (in->is_image) {
            if (in->image.enImgType != IMAGE_TYPE_NV12)
                return false;
            ws = static_cast<int>(in->image.u32HorStride);
            hs = static_cast<int>(in->image.u32VerStride);
        }
        if (ws < static_cast<int>(a.u32PicWidth) || hs < static_cast<int>(a.u32PicHeight) ||
            in->size < pix_bytes(Pix::nv12, ws, hs))
            return false;
        *y = in->ptr;
        *uv = in->ptr + static_cast<size_t>(ws) * hs;
        *stride = ws;
        return true;
    }

    // The coded picture carries the capture time and the frame number of the picture it codes.
    void emit(const uint8_t *data, size_t size, const Buffer *in)
    {
        Buffer *out = mb_alloc(size);
        if (!out)
            return;
        memcpy(out->ptr, data, size);
        out->size = size;
        out->timestamp = in->timestamp;
        out->seq = in->seq;
        emitting = this;
        output(out);
        emitting = nullptr;
    }

    // A coded picture handed on. Its parameter sets give the rate as the most pictures a second,
    // not as a fixed rate (which x264 states for a coder without delay): the coder skips a
    // picture when it falls behind, and each picture carries its own capture time.
    void emit_h264(const uint8_t *data, size_t size, const Buffer *in)
    {
        const std::vector<Nal> nals = split_nals(data, size);
        if (std::none_of(nals.begin(), nals.end(), [](const Nal &n) { return n.type == 7; })) {
            emit(data, size, in);
            return;
        }
        std::vector<uint8_t> unit(data, nals.empty() ? data + size : nals.front().start);
        for (const Nal &n : nals) {
            const size_t code = n.start[2] == 1 ? 3 : 4;
            unit.insert(unit.end(), n.start, n.start + code);
            std::vector<uint8_t> nal(n.start + code, n.start + n.size);
            if (n.type == 7)
                sps_clear_fixed_frame_rate(&nal);
            unit.insert(unit.end(), nal.begin(), nal.end());
        }
        emit(unit.data(), unit.size(), in);
    }

    // False when the picture was left uncoded.
    bool code_h264(Buffer *in)
    {
        const uint8_t *y, *uv;
        int stride;
        if (!nv12_of(in, &y, &uv, &stride)) {
            fprintf(stderr, "venc[%d]: picture does not match the channel\n", id().s32ChnId);
            return false;
        }
        frame_->format = AV_PIX_FMT_NV12;
        frame_->width = ctx_->width;
        frame_->height = ctx_->height;
        frame_->data[0] = const_cast<uint8_t *>(y);
        frame_->data[1] = const_cast<uint8_t *>(uv);
        frame_->linesize[0] = stride;
        frame_->linesize[1] = stride;
        // Nobody takes the pictures: none is coded. The first one wanted again is an IDR
        // picture, so the new taker can start from it at once.
        bool (*wanted)() = demand_.load();
        if (wanted && !wanted()) {
            resting_ = true;
            return false;
        }
        frame_->pts = next_pts_++;
        bool idr = idr_wanted_.exchange(false) || resting_;
        resting_ = false;
        frame_->pict_type = idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        // The picture handed over by reference: libavcodec would otherwise copy it into a new
        // picture-sized block of its own, frame after frame.
        frame_->buf[0] = av_buffer_create(in->ptr, in->size, release_picture, in, AV_BUFFER_FLAG_READONLY);
        if (frame_->buf[0])
            mb_ref(in);
        int sent = avcodec_send_frame(ctx_, frame_);
        av_buffer_unref(&frame_->buf[0]);
        if (sent < 0)
            return true;
        stamp_stage(HOST_STAGE_VENC, id().s32ChnId, in->seq, in->timestamp);
        while (avcodec_receive_packet(ctx_, pkt_) == 0) {
            emit_h264(pkt_->data, static_cast<size_t>(pkt_->size), in);
            av_packet_unref(pkt_);
        }
        return true;
    }

    void code_jpeg(Buffer *in)
    {
        const VENC_ATTR_S &a = attr_.stVencAttr;
        const uint8_t *y, *uv;
        int stride;
        if (!nv12_of(in, &y, &uv, &stride)) {
            fprintf(stderr, "venc[%d]: picture does not match the channel\n", id().s32ChnId);
            return;
        }
        // Through RGB: the picture's video-range YUV becomes the full-range YUV a JPEG holds.
        int w = static_cast<int>(a.u32PicWidth), h = static_cast<int>(a.u32PicHeight);
        uint8_t *argb = argb_.at_least(static_cast<size_t>(w) * h * 4);
        if (!argb)
            return;
        libyuv::NV12ToARGB(y, stride, uv, stride, argb, w * 4, w, h);

        const VENC_ATTR_JPEG_S &z = a.stAttrJpege;
        int ow = w, oh = h;
        if (z.bZoomEnable && z.u32ZoomWidth && z.u32ZoomHeight && (z.u32ZoomWidth != a.u32PicWidth ||
                                                                   z.u32ZoomHeight != a.u32PicHeight)) {
            ow = static_cast<int>(z.u32ZoomWidth);
            oh = static_cast<int>(z.u32ZoomHeight);
            uint8_t *scaled = scaled_.at_least(static_cast<size_t>(ow) * oh * 4);
            if (!scaled)
                return;
            libyuv::ARGBScale(argb, w * 4, w, h, scaled, ow * 4, ow, oh, libyuv::kFilterBilinear);
            argb = scaled;
        }
        // Into a buffer of the largest size a JPEG of the picture can have, so that the coder
        // does not grow one of its own from the heap picture by picture.
        unsigned long size = tjBufSize(ow, oh, TJSAMP_420);
        unsigned char *jpeg = size == static_cast<unsigned long>(-1) ? nullptr : jpeg_.at_least(size);
        if (jpeg && tjCompress2(tj_, argb, ow, ow * 4, oh, TJPF_BGRX, &jpeg, &size, TJSAMP_420, quality_.load(),
                                TJFLAG_NOREALLOC) == 0) {
            stamp_stage(HOST_STAGE_VENC, id().s32ChnId, in->seq, in->timestamp);
            emit(jpeg, size, in);
        } else {
            fprintf(stderr, "venc[%d]: %s\n", id().s32ChnId, tjGetErrorStr2(tj_));
        }
    }

    void run()
    {
        for (;;) {
            Buffer *in;
            {
                std::unique_lock<std::mutex> g(q_lock_);
                q_ready_.wait(g, [this] { return quit_ || !queue_.empty(); });
                if (quit_)
                    return;
                in = queue_.front();
                queue_.pop_front();
                coding_ = true;
            }
            q_idle_.notify_all(); // room for a waiting producer
            bool coded = true;
            if (tj_)
                code_jpeg(in);
            else
                coded = code_h264(in);
            mb_unref(in);
            {
                std::lock_guard<std::mutex> g(q_lock_);
                coding_ = false;
                if (coded)
                    coded_++;
            }
            q_idle_.notify_all();
        }
    }

    VENC_CHN_ATTR_S attr_;
    std::atomic<int> recv_left_{-1};
    std::atomic<int> quality_{70};
    std::atomic<bool> idr_wanted_{false};
    std::atomic<bool (*)()> demand_{nullptr}; // whether somebody takes the output; null: always
    bool resting_ = false;                     // pictures were left uncoded (coder thread only)
    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *pkt_ = nullptr;
    int64_t next_pts_ = 0;
    std::string key_; // the coder's kind, as coder_key() gave it when it was opened
    tjhandle tj_ = nullptr;
    // The JPEG coder's RGB picture, its scaled copy and the coded picture, kept between pictures.
    PictureBuf argb_, scaled_, jpeg_;
    std::mutex code_lock_;      // held while a JPEG coder codes a picture

    std::mutex q_lock_;
    std::condition_variable q_ready_;
    std::deque<Buffer *> queue_;
    std::condition_variable q_idle_; // the coder took a picture or finished one
    bool coding_ = false;
    long coded_ = 0; // pictures coded since the channel was made
    bool quit_ = false;
    std::thread worker_;
};

std::shared_ptr<VencChannel> venc_get(VENC_CHN chn)
{
    return std::dynamic_pointer_cast<VencChannel>(chn_get(RK_ID_VENC, chn));
}

} // namespace

extern "C" {

RK_S32 RK_MPI_VENC_CreateChn(VENC_CHN chn, VENC_CHN_ATTR_S *attr)
{
    if (!attr)
        return RK_ERR_SYS_NULL_PTR;
    if (chn < 0 || chn >= 16)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    if (chn_get(RK_ID_VENC, chn))
        return RK_ERR_SYS_EXIST;
    auto c = std::make_shared<VencChannel>(MPP_CHN_S{RK_ID_VENC, chn, chn}, *attr);
    if (!c->open()) {
        c->stop();
        return RK_ERR_SYS_ILLEGAL_PARAM;
    }
    int r = chn_add(c);
    if (r != RK_ERR_SYS_OK)
        c->stop();
    return r;
}

RK_S32 RK_MPI_VENC_DestroyChn(VENC_CHN chn)
{
    ChannelPtr c = chn_get(RK_ID_VENC, chn);
    if (!c)
        return RK_ERR_SYS_UNEXIST;
    return chn_remove(RK_ID_VENC, c->id().s32DevId, chn);
}

RK_S32 RK_MPI_VENC_StartRecvFrame(VENC_CHN chn, const VENC_RECV_PIC_PARAM_S *param)
{
    if (!param)
        return RK_ERR_SYS_NULL_PTR;
    auto c = venc_get(chn);
    if (!c)
        return RK_ERR_SYS_UNEXIST;
    c->set_recv(param->s32RecvPicNum < 0 ? -1 : param->s32RecvPicNum);
    return RK_ERR_SYS_OK;
}

RK_S32 RK_MPI_VENC_SetJpegParam(VENC_CHN chn, const VENC_JPEG_PARAM_S *param)
{
    if (!param)
        return RK_ERR_SYS_NULL_PTR;
    auto c = venc_get(chn);
    if (!c)
        return RK_ERR_SYS_UNEXIST;
    if (param->u32Qfactor < 1 || param->u32Qfactor > 99)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    c->set_quality(static_cast<int>(param->u32Qfactor));
    return RK_ERR_SYS_OK;
}

RK_S32 RK_MPI_VENC_RequestIDR(VENC_CHN chn, RK_BOOL)
{
    auto c = venc_get(chn);
    if (!c)
        return RK_ERR_SYS_UNEXIST;
    return c->request_idr() ? RK_ERR_SYS_OK : RK_ERR_SYS_NOT_SUPPORT;
}

} // extern "C"

bool host_venc_wait_idle(int chn, int timeout_ms)
{
    auto c = venc_get(chn);
    return c && c->wait_idle(timeout_ms);
}

long host_venc_frames(int chn)
{
    auto c = venc_get(chn);
    return c ? c->coded() : -1;
}

void host_venc_set_demand(bool (*wanted)())
{
    if (emitting)
        emitting->set_demand(wanted);
}
