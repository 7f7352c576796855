// RGA channels: every input buffer is cropped, converted, scaled and rotated into a new
// buffer of the output attributes, which goes to the channel's output.
#include <cstring>

#include "rga/rga.h"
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

class RgaChannel : public Channel {
public:
    RgaChannel(const MPP_CHN_S &id, const RGA_ATTR_S &attr) : Channel(id), attr_(attr) {}

    int input(Buffer *in) override
    {
        if (closed())
            return RK_ERR_SYS_NOTREADY;
        const RGA_INFO_S &ai = attr_.stImgIn;
        const RGA_INFO_S &ao = attr_.stImgOut;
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
        Rect sr{static_cast<int>(ai.u32X), static_cast<int>(ai.u32Y), static_cast<int>(ai.u32Width),
                static_cast<int>(ai.u32Height)};
        Rect dr{static_cast<int>(ao.u32X), static_cast<int>(ao.u32Y), static_cast<int>(ao.u32Width),
                static_cast<int>(ao.u32Height)};
        // An output that the blit fills to its strides need not be cleared first.
        const bool filled = dr.x == 0 && dr.y == 0 && ao.u32Width == ao.u32HorStride && ao.u32Height == ao.u32VirStride;
        MB_IMAGE_INFO_S info{ao.u32HorStride, ao.u32VirStride, ao.u32HorStride, ao.u32VirStride, ao.imgType};
        Buffer *out = mb_alloc_image(info, !filled);
        if (!out)
            return RK_ERR_SYS_NOMEM;
        Picture dst{out->ptr, out->capacity, pix_from_image(ao.imgType), static_cast<int>(ao.u32HorStride),
                    static_cast<int>(ao.u32VirStride), static_cast<int>(ao.u32HorStride),
                    static_cast<int>(ao.u32VirStride)};
        if (blit(src, sr, dst, dr, transform_of(attr_), Op::copy, true) != 0) {
            mb_unref(out);
            return RK_ERR_SYS_ILLEGAL_PARAM;
        }
        out->image.u32Width = ao.u32Width;
        out->image.u32Height = ao.u32Height;
        out->timestamp = in->timestamp;
        output(out);
        return RK_ERR_SYS_OK;
    }

private:
    RGA_ATTR_S attr_;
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
