// The blend stage between the display pull thread and the consumers of the composed picture.
#include "sensor/m_uiBuff_to_viBuff.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "display/lv_port.h"
#include "lvgl.h"
#include "resource/resource_manager.h"
#include "sensor/m_cvbs.h"
#include "sensor/m_photo.h"
#include "sensor/m_recorder.h"
#include "sensor/m_rtsp.h"
#include "tool/m_log.h"
#include "tool/m_picture_pool.h"
#include "tool/m_thread.h"

namespace {

// Pixel formats of the blits (the RGA library's codes): frames and the interface copy are
// B, G, R, A in memory, as is the logo that the image loader returns.
constexpr int kFmtBGRA8888 = 0x300;

constexpr const char *kLogoPath = "/oem/qox_res/ui_Q/Dravo_Logo.png";
constexpr int kLogoX = 20, kLogoY = 673;
// Empty pulls in a row after which the thread gives up (the 101st ends it).
constexpr int kEmptyLimit = 100;

struct blend_state_t {
    std::atomic<bool> initialised{false};
    std::atomic<int> running{0};
    std::atomic<int> compose_on{0};
    ui_frame_desc ui_copy{nullptr, 0, 0};
    PictureBuf ui_copy_buf; // ui_copy's pixels
    int width = 0, height = 0; // of the channels and the copy, fixed at init
    std::atomic<lv_img_dsc_t *> logo{nullptr};
    std::atomic<int> pull_timeout_ms{500};
    std::atomic<int> empty_sleep_ms{40};
};

blend_state_t blend_state;

// Guards thread_inside: set from the start until the thread has left its loop, so that
// uninit never frees what the thread still uses and a restart never runs two threads.
std::mutex thread_lock;
std::condition_variable thread_done;
bool thread_inside = false;

const media_chn blend_in_chn{RK_ID_RGA, 1, 1};
const media_chn blend_enc_chn{RK_ID_RGA, 2, 2};

void wait_thread_gone()
{
    std::unique_lock<std::mutex> g(thread_lock);
    thread_done.wait(g, [] { return !thread_inside; });
}

RGA_INFO_S rga_chn_info(IMAGE_TYPE_E type, int w, int h)
{
    return RGA_INFO_S{type, 0, 0, static_cast<RK_U32>(w), static_cast<RK_U32>(h), static_cast<RK_U32>(w),
                      static_cast<RK_U32>(h)};
}

// Lays the interface copy over a W x H ARGB8888 buffer.
void compose_ui(MEDIA_BUFFER mb, ui_frame_desc *copy, int w, int h)
{
    disp_frame_copy(copy);
    if (copy->last_count == 0)
        return; // the interface has not shown a frame yet: nothing to lay over
    display_compose(nullptr, RK_MPI_MB_GetFD(mb), w, h, kFmtBGRA8888, copy->data, -1, w, h, w, h,
                    kFmtBGRA8888, 0, 0, 0, 1);
}

// The logo cut to what lies inside the frame, made again when the logo or the frame changes.
// Used by the blend thread only.
struct logo_clip_t {
    const lv_img_dsc_t *source = nullptr;
    int frame_w = 0, frame_h = 0;
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
};
logo_clip_t logo_clip;

void compose_logo(MEDIA_BUFFER mb, int w, int h)
{
    const lv_img_dsc_t *logo = blend_state.logo;
    if (!logo || !logo->data)
        return;
    logo_clip_t &c = logo_clip;
    if (c.source != logo || c.frame_w != w || c.frame_h != h) {
        const int lw = logo->header.w, lh = logo->header.h;
        c.source = logo;
        c.frame_w = w;
        c.frame_h = h;
        c.w = std::max(0, std::min(lw, w - kLogoX));
        c.h = std::max(0, std::min(lh, h - kLogoY));
        c.pixels.resize(static_cast<size_t>(c.w) * c.h * 4);
        for (int y = 0; y < c.h; y++)
            memcpy(&c.pixels[static_cast<size_t>(y) * c.w * 4], logo->data + static_cast<size_t>(y) * lw * 4,
                   static_cast<size_t>(c.w) * 4);
    }
    if (c.w <= 0 || c.h <= 0)
        return;
    display_compose(nullptr, RK_MPI_MB_GetFD(mb), w, h, kFmtBGRA8888, c.pixels.data(), -1, c.w, c.h, c.w, c.h,
                    kFmtBGRA8888, kLogoX, kLogoY, 0, 1);
}

void blend_one(MEDIA_BUFFER mb)
{
    const int w = blend_state.width, h = blend_state.height;
    if (blend_state.compose_on)
        compose_ui(mb, &blend_state.ui_copy, w, h);
    cvbs_feed_frame(mb);
    rtsp_feed_frame(mb);
    compose_logo(mb, w, h);
    // Photo and recorder share the encoder channel: one buffer goes in once, or the recording
    // would get every frame twice while a photo is taken.
    if (!photo_feed_frame(mb))
        recorder_feed_frame(mb);
}

} // namespace

int m_ui_vi_blend_init()
{
    if (blend_state.initialised)
        return -1;
    int w = lv_disp_get_hor_res(nullptr), h = lv_disp_get_ver_res(nullptr);
    if (w <= 0 || h <= 0) {
        M_LOGE("no interface resolution");
        return -1;
    }
    blend_state.ui_copy.data = blend_state.ui_copy_buf.fit(static_cast<size_t>(w) * h * 4);
    if (!blend_state.ui_copy.data) {
        M_LOGE("no memory for the interface copy");
        return -1;
    }
    blend_state.ui_copy.size = w * h * 4;
    blend_state.ui_copy.last_count = 0;
    blend_state.width = w;
    blend_state.height = h;

    RGA_ATTR_S in{};
    in.stImgIn = rga_chn_info(IMAGE_TYPE_RGB888, 640, 480);
    in.stImgOut = rga_chn_info(IMAGE_TYPE_ARGB8888, w, h);
    in.u16Rotaion = 0;
    in.bEnBufPool = RK_TRUE;
    in.u16BufPoolCnt = 9;
    in.enFlip = RGA_FLIP_NULL;
    if (RK_MPI_RGA_CreateChn(blend_in_chn.s32ChnId, &in) != 0) {
        M_LOGE("Create rga falied! r");
        return -1;
    }
    RGA_ATTR_S enc{};
    enc.stImgIn = rga_chn_info(IMAGE_TYPE_ARGB8888, w, h);
    enc.stImgOut = rga_chn_info(IMAGE_TYPE_NV12, w, h);
    enc.u16Rotaion = 0;
    enc.bEnBufPool = RK_TRUE;
    enc.u16BufPoolCnt = 6;
    enc.enFlip = RGA_FLIP_NULL;
    if (RK_MPI_RGA_CreateChn(blend_enc_chn.s32ChnId, &enc) != 0) {
        M_LOGE("Create rga falied! r");
        // Nothing of a failed init stays: the next init creates both channels again.
        RK_MPI_RGA_DestroyChn(blend_in_chn.s32ChnId);
        return -1;
    }
    blend_state.initialised = true;
    return 0;
}

int m_ui_vi_blend_start()
{
    if (!blend_state.initialised || blend_state.running)
        return -1;
    // A thread told to stop may still be in its last pull; one thread pulls at a time.
    wait_thread_gone();
    {
        std::lock_guard<std::mutex> g(thread_lock);
        thread_inside = true;
    }
    blend_state.running = 1;
    if (createThreadSimple(1, 1, 0, loopPull_blend, nullptr) != 0) {
        M_LOGE("cannot start loopPull_blend");
        blend_state.running = 0;
        std::lock_guard<std::mutex> g(thread_lock);
        thread_inside = false;
        thread_done.notify_all();
        return -1;
    }
    return 0;
}

int m_ui_vi_blend_stop()
{
    if (!blend_state.running)
        return -1;
    blend_state.running = 0;
    return 0;
}

int m_ui_vi_blend_uninit()
{
    if (!blend_state.initialised)
        return -1;
    m_ui_vi_blend_stop();
    usleep(50 * 1000);
    wait_thread_gone();
    int r = RK_MPI_RGA_DestroyChn(blend_enc_chn.s32ChnId);
    if (r != 0) {
        M_LOGE("ERROR: Destroy VENC[0] error! ret=%d", r);
        return -1;
    }
    r = RK_MPI_RGA_DestroyChn(blend_in_chn.s32ChnId);
    if (r != 0) {
        M_LOGE("ERROR: Destroy VENC[0] error! ret=%d", r);
        return -1;
    }
    blend_state.initialised = false;
    blend_state.ui_copy_buf.reset();
    blend_state.ui_copy.data = nullptr;
    return 0;
}

void set_ui_compose_state(int on)
{
    blend_state.compose_on = on;
}

media_chn get_blend_rga_chn()
{
    return blend_in_chn;
}

media_chn get_blend_enc_chn()
{
    return blend_enc_chn;
}

void m_ui_vi_blend_set_timing(int pull_timeout_ms, int empty_sleep_ms)
{
    blend_state.pull_timeout_ms = pull_timeout_ms;
    blend_state.empty_sleep_ms = empty_sleep_ms;
}

void *loopPull_blend(void *)
{
    int empty = 0;
    while (blend_state.running) {
        MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(RK_ID_RGA, blend_in_chn.s32ChnId, blend_state.pull_timeout_ms);
        size_t size = mb ? RK_MPI_MB_GetSize(mb) : 0;
        if (!mb || size == 0) {
            if (mb)
                RK_MPI_MB_ReleaseBuffer(mb);
            M_LOGD("loopPull_blend  stRga_viChn  %zu===", size);
            usleep(static_cast<useconds_t>(blend_state.empty_sleep_ms) * 1000);
            // Only a run of empty pulls means the source is gone; a good frame starts the count anew.
            if (++empty > kEmptyLimit) {
                M_LOGE("loopPull_blend  stRga_viChn  %zu=== break!!!", size);
                // The stage is no longer running, so the next consumer can start it again.
                blend_state.running = 0;
                break;
            }
            continue;
        }
        empty = 0;
        blend_one(mb);
        RK_MPI_MB_ReleaseBuffer(mb);
    }
    M_LOGI("%s:end !!!!", __func__);
    std::lock_guard<std::mutex> g(thread_lock);
    thread_inside = false;
    thread_done.notify_all();
    return nullptr;
}

void stRga_viChn_cb(MEDIA_BUFFER mb)
{
    if (!mb)
        return;
    if (blend_state.compose_on && blend_state.initialised)
        compose_ui(mb, &blend_state.ui_copy, blend_state.width, blend_state.height);
    RK_MPI_SYS_SendMediaBuffer(RK_ID_RGA, blend_enc_chn.s32ChnId, mb);
    RK_MPI_MB_ReleaseBuffer(mb);
}

int p_freeze_host_post()
{
    int w = lv_disp_get_hor_res(nullptr), h = lv_disp_get_ver_res(nullptr);
    if (w <= 0 || h <= 0)
        return -1;
    MB_IMAGE_INFO_S info{static_cast<RK_U32>(w), static_cast<RK_U32>(h), static_cast<RK_U32>(w),
                         static_cast<RK_U32>(h), IMAGE_TYPE_ARGB8888};
    MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 1);
    if (!mb) {
        M_LOGE("ERROR: RK_MPI_MB_CreateImageBuffer get null buffer!");
        return -1;
    }
    // Hardware buffers come from a pool and may hold an old picture: start from black.
    memset(RK_MPI_MB_GetPtr(mb), 0, RK_MPI_MB_GetSize(mb));
    PictureBuf copy_buf(static_cast<size_t>(w) * h * 4);
    ui_frame_desc copy{copy_buf.data(), w * h * 4, 0};
    int r = -1;
    if (copy.data) {
        compose_ui(mb, &copy, w, h);
        r = p_freeze_save_jpeg(mb) == 0 ? 1 : -1;
    } else {
        M_LOGE("no memory for the interface copy");
    }
    RK_MPI_MB_ReleaseBuffer(mb);
    return r;
}

void load_logo_image()
{
    if (blend_state.logo)
        return;
    lv_img_dsc_t *logo = load_image_png(kLogoPath);
    blend_state.logo = logo;
    if (!logo)
        M_LOGE("cannot load %s", kLogoPath);
}

void rgb24_to_rgba32(const uint8_t *src, int width, int height, uint8_t *dst)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; i++) {
        memcpy(dst + i * 4, src + i * 3, 3);
        dst[i * 4 + 3] = 127;
    }
}
