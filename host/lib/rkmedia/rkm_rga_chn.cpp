// RGA channels: every input buffer is cropped, converted, scaled and rotated into a new
// buffer of the output attributes, which goes to the channel's output, on the channel's own
// worker.
#include <cstdio>
#include <cstring>
#include <thread>

#include "rga/rga.h"
#include "host_rkmedia.h"
#include "rkm_internal.h"

using namespace rkm;

namespace {

int transform_of(const RGA_ATTR_S &a)
{
    switch (a.u16Rotaion) {
    case 90:
        return HAL_TRANSFORM_ROT_90;
    case 180:
        return HAL_TRANSFORM_ROT_180;
    case 270:
        return HAL_TRANSFORM_ROT_270;
    default:
        break;
    }
    if (a.enFlip == RGA_FLIP_H)
        return HAL_TRANSFORM_FLIP_H;
    if (a.enFlip == RGA_FLIP_V)
        return HAL_TRANSFORM_FLIP_V;
    if (a.enFlip == RGA_FLIP_HV)
        return HAL_TRANSFORM_ROT_180;
    return 0;
}

// The RGA is hardware beside the processor: a channel takes a picture and returns at once, and
// its own worker converts and scales it while the sender goes on. A picture sent to the channel
// is read as it stands when sent (the sender may change its buffer at once): one that the
// channel makes no larger (a reduction, a conversion to fewer bytes: the blend stage's outputs
// for the encoders, the stream and the analogue output) is converted there and then, since
// copying it for the worker would cost as much as the conversion itself; a larger one (an
// enlargement: the live frame into the blend stage) is copied and left to the worker, so that
// the sender (the display pull thread) does not wait for it. One a bound producer hands over is
// no longer written by the producer, and is referenced.
class RgaChannel : public Channel {
public:
    RgaChannel(const MPP_CHN_S &id, const RGA_ATTR_S &attr) : Channel(id), attr_(attr)
    {
        worker_ = std::thread([this] { run(); });
    }

    ~RgaChannel() override { RgaChannel::stop(); }

    int input(Buffer *in) override
    {
        if (closed())
            return RK_ERR_SYS_NOTREADY;
        if (!readable(in))
            return RK_ERR_SYS_ILLEGAL_PARAM;
        if (out_bytes_ <= in->size) {
            std::lock_guard<std::mutex> g(convert_lock_);
            convert(in);
            return RK_ERR_SYS_OK;
        }
        Buffer *copy = mb_alloc(in->size, false);
        if (!copy)
            return RK_ERR_SYS_NOMEM;
        memcpy(copy->ptr, in->ptr, in->size);
        copy->timestamp = in->timestamp;
        copy->seq = in->seq;
        copy->is_image = in->is_image;
        copy->image = in->image;
        return queue(copy);
    }

    int take(Buffer *in) override
    {
        if (closed())
            return RK_ERR_SYS_NOTREADY;
        if (!readable(in))
            return RK_ERR_SYS_ILLEGAL_PARAM;
        mb_ref(in);
        return queue(in);
    }

    void stop() override
    {
        std::deque<Buffer *> left;
        {
            std::lock_guard<std::mutex> g(work_lock_);
            quit_ = true;
            left.swap(work_);
        }
        work_ready_.notify_all();
        work_room_.notify_all();
        if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
            worker_.join();
        for (Buffer *mb : left)
            mb_unref(mb);
    }

private:
    // Pictures waiting for the worker; older ones are dropped when it falls behind, as the
    // channel's output queue drops them.
    static constexpr size_t kWorkDepth = 2;

    // Takes over one reference.
    int queue(Buffer *mb)
    {
        Buffer *dropped = nullptr;
        {
            std::unique_lock<std::mutex> g(work_lock_);
            if (work_.size() >= kWorkDepth && lossless_mode())
                work_room_.wait_for(g, kLosslessWait, [this] { return quit_ || work_.size() < kWorkDepth; });
            if (quit_) {
                g.unlock();
                mb_unref(mb);
                return RK_ERR_SYS_NOTREADY;
            }
            if (work_.size() >= kWorkDepth) {
                dropped = work_.front();
                work_.pop_front();
            }
            work_.push_back(mb);
        }
        work_ready_.notify_one();
        if (dropped)
            mb_unref(dropped);
        return RK_ERR_SYS_OK;
    }

    void run()
    {
        while (true) {
            Buffer *in;
            {
                std::unique_lock<std::mutex> g(work_lock_);
                work_ready_.wait(g, [this] { return quit_ || !work_.empty(); });
                if (quit_)
                    return;
                in = work_.front();
                work_.pop_front();
            }
            work_room_.notify_all();
            {
                std::lock_guard<std::mutex> g(convert_lock_);
                convert(in);
            }
            mb_unref(in);
        }
    }

    // The picture in a buffer and the part of it the channel reads.
    Picture source(Buffer *in, Rect *sr) const
    {
        const RGA_INFO_S &ai = attr_.stImgIn;
        // A buffer that describes itself is read as what it is; a plain one as the input attributes say.
        Picture src;
        src.data = in->ptr;
        src.size = in->size;
        if (in->is_image) {
            src.pix = pix_from_image(in->image.enImgType);
            src.width = static_cast<int>(in->image.u32Width);
            src.height = static_cast<int>(in->image.u32Height);
            src.wstride = static_cast<int>(in->image.u32HorStride);
            src.hstride = static_cast<int>(in->image.u32VerStride);
        } else {
            src.pix = pix_from_image(ai.imgType);
            src.width = src.wstride = static_cast<int>(ai.u32HorStride);
            src.height = src.hstride = static_cast<int>(ai.u32VirStride);
        }
        *sr = Rect{static_cast<int>(ai.u32X), static_cast<int>(ai.u32Y), static_cast<int>(ai.u32Width),
                   static_cast<int>(ai.u32Height)};
        return src;
    }

    // A picture the channel cannot read is refused when it is given, as the hardware's call does.
    bool readable(Buffer *in) const
    {
        Rect sr;
        const Picture src = source(in, &sr);
        return picture_ok(src) && rect_ok(src, sr);
    }

    void convert(Buffer *in)
    {
        const RGA_INFO_S &ao = attr_.stImgOut;
        Rect sr;
        const Picture src = source(in, &sr);
        Rect dr{static_cast<int>(ao.u32X), static_cast<int>(ao.u32Y), static_cast<int>(ao.u32Width),
                static_cast<int>(ao.u32Height)};
        // An output that the blit fills to its strides need not be cleared first.
        const bool filled = dr.x == 0 && dr.y == 0 && ao.u32Width == ao.u32HorStride && ao.u32Height == ao.u32VirStride;
        MB_IMAGE_INFO_S info{ao.u32HorStride, ao.u32VirStride, ao.u32HorStride, ao.u32VirStride, ao.imgType};
        Buffer *out = mb_alloc_image(info, !filled);
        if (!out) {
            fprintf(stderr, "rga[%d]: no memory for a picture\n", id().s32ChnId);
            return;
        }
        Picture dst{out->ptr, out->capacity, pix_from_image(ao.imgType), static_cast<int>(ao.u32HorStride),
                    static_cast<int>(ao.u32VirStride), static_cast<int>(ao.u32HorStride),
                    static_cast<int>(ao.u32VirStride)};
        if (blit(src, sr, dst, dr, transform_of(attr_), Op::copy, true) != 0) {
            mb_unref(out);
            return;
        }
        out->image.u32Width = ao.u32Width;
        out->image.u32Height = ao.u32Height;
        out->timestamp = in->timestamp;
        out->seq = in->seq;
        stamp_stage(HOST_STAGE_RGA, id().s32ChnId, out->seq, out->timestamp);
        output(out);
    }

    RGA_ATTR_S attr_;
    // Bytes of one output picture.
    const size_t out_bytes_ = image_bytes(attr_.stImgOut.imgType, attr_.stImgOut.u32HorStride, attr_.stImgOut.u32VirStride);
    std::mutex convert_lock_; // one picture at a time, in the order they came
    std::mutex work_lock_;
    std::condition_variable work_ready_;
    std::condition_variable work_room_;
    std::deque<Buffer *> work_;
    bool quit_ = false;
    std::thread worker_;
};

bool info_ok(const RGA_INFO_S &i)
{
    return pix_from_image(i.imgType) != Pix::unknown && i.u32Width > 0 && i.u32Height > 0 &&
           i.u32X + i.u32Width <= i.u32HorStride && i.u32Y + i.u32Height <= i.u32VirStride &&
           i.u32HorStride <= 8192 && i.u32VirStride <= 8192;
}

} // namespace

extern "C" {

RK_S32 RK_MPI_RGA_CreateChn(RGA_CHN chn, const RGA_ATTR_S *attr)
{
    if (!attr)
        return RK_ERR_SYS_NULL_PTR;
    if (!info_ok(attr->stImgIn) || !info_ok(attr->stImgOut))
        return RK_ERR_SYS_ILLEGAL_PARAM;
    MPP_CHN_S id{RK_ID_RGA, 0, chn};
    // RGA channels have no device of their own; the channel id names them.
    if (chn_get(RK_ID_RGA, chn))
        return RK_ERR_SYS_EXIST;
    id.s32DevId = chn;
    return chn_add(std::make_shared<RgaChannel>(id, *attr));
}

RK_S32 RK_MPI_RGA_DestroyChn(RGA_CHN chn)
{
    ChannelPtr c = chn_get(RK_ID_RGA, chn);
    if (!c)
        return RK_ERR_SYS_UNEXIST;
    return chn_remove(RK_ID_RGA, c->id().s32DevId, chn);
}

} // extern "C"
