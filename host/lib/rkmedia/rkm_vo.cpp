// Video output: each frame goes to the host screen's video plane, scaled into the display
// rectangle. Frames are counted, and the last one kept, for tests.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "drm/host_screen.h"
#include "host_rkmedia.h"
#include "rkm_internal.h"
#include "tool/m_picture_pool.h"

using namespace rkm;

namespace {

struct VoRecord {
    long frames = 0;
    // The last B, G, R frame shown, kept referenced as a display keeps the buffer it scans out,
    // and read only when asked for: no copy per frame.
    Buffer *last = nullptr;
    Rect rect{0, 0, 0, 0};
    int wstride = 0;
};

std::mutex vo_lock;
std::map<int, VoRecord> vo_records;

// The one place the video output meets the screen.
int vo_hand_over(const uint8_t *data, int width, int height, int stride, int format, const RECT_S &disp)
{
    return host_screen_set_video(data, width, height, stride, format, disp.s32X, disp.s32Y,
                                 static_cast<int>(disp.u32Width), static_cast<int>(disp.u32Height));
}

// The host window put up a picture with a new video frame: the frame's last stage.
void window_shown(uint64_t seq, uint64_t capture_us)
{
    stamp_stage(HOST_STAGE_WINDOW, 0, seq, capture_us);
}

class VoChannel : public Channel {
public:
    VoChannel(const MPP_CHN_S &id, const VO_CHN_ATTR_S &attr) : Channel(id), attr_(attr) { attr_.pcDevNode = nullptr; }

    int input(Buffer *mb) override
    {
        std::lock_guard<std::mutex> g(show_lock_);
        if (closed())
            return RK_ERR_SYS_NOTREADY;
        IMAGE_TYPE_E type = mb->is_image ? mb->image.enImgType : attr_.enImgType;
        int wstride = static_cast<int>(mb->is_image ? mb->image.u32HorStride : attr_.stImgRect.u32Width);
        int hstride = static_cast<int>(mb->is_image ? mb->image.u32VerStride : attr_.stImgRect.u32Height);
        Picture pic{mb->ptr, mb->size, pix_from_image(type), wstride, hstride, wstride, hstride};
        Rect r{attr_.stImgRect.s32X, attr_.stImgRect.s32Y, static_cast<int>(attr_.stImgRect.u32Width),
               static_cast<int>(attr_.stImgRect.u32Height)};
        if (!picture_ok(pic) || !rect_ok(pic, r))
            return RK_ERR_SYS_ILLEGAL_PARAM;

        int ret = -1;
        if (pic.pix == Pix::bgr888) {
            ret = vo_hand_over(mb->ptr + (static_cast<size_t>(r.y) * wstride + r.x) * 3, r.w, r.h, wstride * 3,
                               HOST_SCREEN_BGR888, attr_.stDispRect);
        } else if (pic.pix == Pix::bgra8888) {
            ret = vo_hand_over(mb->ptr + (static_cast<size_t>(r.y) * wstride + r.x) * 4, r.w, r.h, wstride * 4,
                               HOST_SCREEN_BGRA8888, attr_.stDispRect);
        } else if (pic.pix == Pix::nv16 && r.y == 0 && r.h == hstride) {
            // The camera's 4:2:2 frames go over as they are: the screen turns one into B, G, R
            // only when it composes a picture, not for every frame.
            ret = vo_hand_over(mb->ptr + r.x, r.w, r.h, wstride, HOST_SCREEN_NV16, attr_.stDispRect);
        } else {
            // Anything else is shown through a B, G, R copy,
            // into a copy kept from frame to frame (under show_lock_).
            uint8_t *bgr = bgr_.at_least(static_cast<size_t>(r.w) * r.h * 3);
            Picture out{bgr, bgr_.size(), Pix::bgr888, r.w, r.h, r.w, r.h};
            if (bgr && blit(pic, r, out, Rect{0, 0, r.w, r.h}, 0, Op::copy, true) == 0)
                ret = vo_hand_over(bgr, r.w, r.h, r.w * 3, HOST_SCREEN_BGR888, attr_.stDispRect);
        }
        if (ret != 0)
            return RK_ERR_SYS_ILLEGAL_PARAM;
        host_screen_name_video(mb->seq, mb->timestamp);
        stamp_stage(HOST_STAGE_VO, id().s32ChnId, mb->seq, mb->timestamp);

        Buffer *dropped = nullptr;
        {
            std::lock_guard<std::mutex> rg(vo_lock);
            VoRecord &rec = vo_records[id().s32ChnId];
            rec.frames++;
            if (pic.pix == Pix::bgr888) {
                mb_ref(mb);
                dropped = rec.last;
                rec.last = mb;
                rec.rect = r;
                rec.wstride = wstride;
            }
        }
        if (dropped)
            mb_unref(dropped);
        return RK_ERR_SYS_OK;
    }

    void stop() override
    {
        std::lock_guard<std::mutex> g(show_lock_);
        host_screen_clear_video();
    }

private:
    VO_CHN_ATTR_S attr_;
    std::mutex show_lock_; // a frame being shown finishes before the plane is cleared
    PictureBuf bgr_;
};

} // namespace

extern "C" {

RK_S32 RK_MPI_VO_CreateChn(VO_CHN chn, const VO_CHN_ATTR_S *attr)
{
    if (!attr)
        return RK_ERR_SYS_NULL_PTR;
    if (pix_from_image(attr->enImgType) == Pix::unknown || attr->stImgRect.u32Width == 0 ||
        attr->stImgRect.u32Height == 0 || attr->stDispRect.u32Width == 0 || attr->stDispRect.u32Height == 0)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    host_screen_set_window_hook(window_shown);
    return chn_add(std::make_shared<VoChannel>(MPP_CHN_S{RK_ID_VO, 0, chn}, *attr));
}

RK_S32 RK_MPI_VO_DestroyChn(VO_CHN chn)
{
    return chn_remove(RK_ID_VO, 0, chn);
}

} // extern "C"

long host_vo_frame_count(int chn)
{
    std::lock_guard<std::mutex> g(vo_lock);
    auto it = vo_records.find(chn);
    return it == vo_records.end() ? 0 : it->second.frames;
}

bool host_vo_last_frame(int chn, std::vector<uint8_t> *bgr, int *width, int *height)
{
    std::lock_guard<std::mutex> g(vo_lock);
    auto it = vo_records.find(chn);
    if (it == vo_records.end() || !it->second.last)
        return false;
    const VoRecord &rec = it->second;
    const Rect &r = rec.rect;
    bgr->resize(static_cast<size_t>(r.w) * r.h * 3);
    for (int row = 0; row < r.h; row++)
        memcpy(bgr->data() + static_cast<size_t>(row) * r.w * 3,
               rec.last->ptr + (static_cast<size_t>(r.y + row) * rec.wstride + r.x) * 3, static_cast<size_t>(r.w) * 3);
    *width = r.w;
    *height = r.h;
    return true;
}
