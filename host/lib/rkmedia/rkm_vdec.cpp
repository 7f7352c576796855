// Video decoder: H.264 (Annex-B) decoded with libavcodec; every picture goes out as an NV12
// buffer of the coded size to the bound sinks (the display output in playback).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "rkm_internal.h"
#include "rkmedia_vdec.h"

using namespace rkm;

namespace {

class VdecChannel : public Channel {
public:
    VdecChannel(const MPP_CHN_S &id, AVCodecContext *ctx) : Channel(id), ctx_(ctx) {}

    ~VdecChannel() override { release(); }

    int input(Buffer *mb) override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!ctx_ || closed())
            return RK_ERR_SYS_NOTREADY;
        if (mb->size == 0) {
            // End of the stream: the pictures held back for reordering come out, and the
            // decoder is ready for a new stream.
            if (avcodec_send_packet(ctx_, nullptr) == 0)
                drain(mb->timestamp);
            avcodec_flush_buffers(ctx_);
            return RK_ERR_SYS_OK;
        }
        // The decoder reads a little past the data, so it gets a padded copy.
        packet_data_.assign(mb->ptr, mb->ptr + mb->size);
        packet_data_.resize(mb->size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        AVPacket *pkt = av_packet_alloc();
        if (!pkt)
            return RK_ERR_SYS_NOMEM;
        pkt->data = packet_data_.data();
        pkt->size = static_cast<int>(mb->size);
        int ret = avcodec_send_packet(ctx_, pkt);
        av_packet_free(&pkt);
        if (ret < 0 && ret != AVERROR(EAGAIN))
            return RK_ERR_SYS_ILLEGAL_PARAM; // a broken packet: the stream goes on with the next
        drain(mb->timestamp);
        return RK_ERR_SYS_OK;
    }

    void stop() override
    {
        std::lock_guard<std::mutex> g(lock_);
        release();
    }

private:
    void drain(uint64_t timestamp)
    {
        AVFrame *frame = av_frame_alloc();
        if (!frame)
            return;
        while (avcodec_receive_frame(ctx_, frame) == 0) {
            Buffer *out = to_nv12(frame);
            av_frame_unref(frame);
            if (!out)
                continue;
            out->timestamp = timestamp;
            output(out);
        }
        av_frame_free(&frame);
    }

    Buffer *to_nv12(const AVFrame *f)
    {
        int w = f->width & ~1;
        int h = f->height & ~1;
        if (w <= 0 || h <= 0)
            return nullptr;
        MB_IMAGE_INFO_S info{static_cast<RK_U32>(w), static_cast<RK_U32>(h), static_cast<RK_U32>(w),
                             static_cast<RK_U32>(h), IMAGE_TYPE_NV12};
        Buffer *out = mb_alloc_image(info, false); // the conversion below fills both planes
        if (!out)
            return nullptr;
        sws_ = sws_getCachedContext(sws_, f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h,
                                    AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
        if (!sws_) {
            mb_unref(out);
            return nullptr;
        }
        uint8_t *planes[4] = {out->ptr, out->ptr + static_cast<size_t>(w) * h, nullptr, nullptr};
        int strides[4] = {w, w, 0, 0};
        if (sws_scale(sws_, f->data, f->linesize, 0, f->height, planes, strides) != h)
            memset(out->ptr, 0, out->size); // a failed conversion shows black, never an older picture
        return out;
    }

    void release()
    {
        if (sws_) {
            sws_freeContext(sws_);
            sws_ = nullptr;
        }
        if (ctx_)
            avcodec_free_context(&ctx_);
    }

    std::mutex lock_;
    AVCodecContext *ctx_;
    SwsContext *sws_ = nullptr;
    std::vector<uint8_t> packet_data_;
};

AVCodecID codec_of(CODEC_TYPE_E type)
{
    switch (type) {
    case RK_CODEC_TYPE_H264:
        return AV_CODEC_ID_H264;
    case RK_CODEC_TYPE_H265:
        return AV_CODEC_ID_HEVC;
    case RK_CODEC_TYPE_JPEG:
    case RK_CODEC_TYPE_MJPEG:
        return AV_CODEC_ID_MJPEG;
    default:
        return AV_CODEC_ID_NONE;
    }
}

} // namespace

extern "C" {

RK_S32 RK_MPI_VDEC_CreateChn(VDEC_CHN chn, const VDEC_CHN_ATTR_S *attr)
{
    if (!attr)
        return RK_ERR_SYS_NULL_PTR;
    AVCodecID id = codec_of(attr->enCodecType);
    const AVCodec *codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec)
        return RK_ERR_SYS_NOT_SUPPORT;
    if (chn_get(RK_ID_VDEC, 0, chn))
        return RK_ERR_SYS_EXIST;
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx)
        return RK_ERR_SYS_NOMEM;
    // A hardware decoder hands each picture out as soon as it is decoded; frame threads
    // would hold several back.
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return RK_ERR_SYS_NOT_SUPPORT;
    }
    auto c = std::make_shared<VdecChannel>(MPP_CHN_S{RK_ID_VDEC, 0, chn}, ctx);
    return chn_add(c);
}

RK_S32 RK_MPI_VDEC_DestroyChn(VDEC_CHN chn)
{
    return chn_remove(RK_ID_VDEC, 0, chn);
}

} // extern "C"
