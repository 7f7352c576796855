// The live stream: blend stage -> stream RGA (1024 x 768 NV12) -> H.264 encoder -> the
// platform's RTSP streaming session; and the start and stop of all network services.
#include "sensor/m_rtsp.h"

#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

#include <atomic>
#include <unistd.h>

#include "lvgl.h"
#include "onvif/OnvifModule.h"
#include "rkmedia_venc.h"
#include "rtsp/rtsp_media.h"
#include "rtsp_demo.h"
#include "sensor/jl_module.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "socket/f_socket.h"
#include "tool/m_log.h"
#include "tool/m_system.h"
#include "ui/common.h"

namespace {

constexpr int kRtspPort = 8554;
// The ONVIF service is given this port and path, and the RTSP server is opened on the same two, so
// the address it announces and the stream that is served stay in step.
constexpr const char *kRtspPath = "/stream/av1_0";
constexpr const char *kRouteCmd = "route add -net 239.255.255.250 netmask 255.255.255.255 wlan0";
constexpr int kStreamW = 1024, kStreamH = 768;

const media_chn stream_venc_chn{RK_ID_VENC, 5, 5};

struct stream_state_t {
    // 0 only once the whole chain is bound. It lets rtsp_feed_frame send, bars a second
    // rtsp_venc_init and lets rtsp_venc_uninit run. It is atomic because it is read without a
    // lock.
    std::atomic<int> rtsp_stopped{1};
    int services_started = 0;
    // The handles are used by the encoder's callback thread: taken and dropped under handle_lock,
    // so a session is never deleted while a frame is being handed to it.
    std::mutex handle_lock;
    rtsp_demo_handle rtsp_server = nullptr;
    rtsp_session_handle rtsp_session = nullptr;
    // The stream RGA channel record; replaced whole by set_rtsp_rga_chn.
    std::mutex chn_lock;
    media_chn rga_chn{RK_ID_RGA, 4, 4};
};

stream_state_t stream;

// Holds one frame, the latest: rtsp_slot_store overwrites it and readers copy it out under the
// lock. A reader compares seq with the last number it saw; frames stored between two reads are
// lost to it. streamAmount counts the started readers and is used outside the lock.
struct stream_frame_slot_t {
    std::mutex lock;
    std::vector<uint8_t> frame;
    int seq = 0;
    std::atomic<int> streamAmount{0};
};

stream_frame_slot_t stream_frame_slot;

media_chn current_rga_chn()
{
    // Gives back a copy, so the lock is not held during the platform calls made with the record.
    std::lock_guard<std::mutex> g(stream.chn_lock);
    return stream.rga_chn;
}

// Ends the streaming session and its server.
void drop_session()
{
    // Waits for a frame being sent. Both handles are cleared under the same lock, so a later
    // output callback finds them null and just releases its buffer.
    std::lock_guard<std::mutex> g(stream.handle_lock);
    rtsp_del_session(stream.rtsp_session);
    rtsp_del_demo(stream.rtsp_server);
    stream.rtsp_session = nullptr;
    stream.rtsp_server = nullptr;
}

// Takes down what a failed stream start made (the stream RGA channel, the encoder when made,
// the session), so that the next start makes them anew; -1.
int venc_init_failed(const media_chn &rga, bool rga_made, bool venc_made)
{
    // Takes things down in the reverse of the order they were made. rtsp_stopped is still 1 on
    // this path, so the next rtsp_venc_init is not turned away.
    if (venc_made)
        RK_MPI_VENC_DestroyChn(stream_venc_chn.s32ChnId);
    if (rga_made)
        RK_MPI_RGA_DestroyChn(rga.s32ChnId);
    drop_session();
    return -1;
}

void mailbox_timer_init_on_main(void *)
{
    socket_cmd_timer_init();
}

// Types 0 and 1 are both accepted but choose nothing: they share the one frame slot and the one
// reader count.
bool type_ok(int type)
{
    if (type == 0 || type == 1)
        return true;
    M_LOGE("stVideoStreamType is error");
    return false;
}

} // namespace

int rtsp_onvif_start()
{
    if (stream.services_started) {
        M_LOGI("%s: %d", __func__, stream.services_started);
        return 0;
    }
    // The Wi-Fi switch starts the services from its worker; LVGL timers are made on the main
    // thread only. A command that arrives before the timer exists waits in the mailbox.
    lv_async_call(mailbox_timer_init_on_main, nullptr);
    // Without this, writing to a connection the peer has closed would end the whole process; now
    // the write fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    socket_main_init();
    onvif_set_rtsp_info(kRtspPort, kRtspPath);
    run_shell_cmd(kRouteCmd);
    M_LOGI("%s", kRouteCmd);
    m_onvif_init();
    rtsp_venc_init();
    stream.services_started = 1;
    return 0;
}

int rtsp_onvif_stop()
{
    rtsp_venc_uninit();
    m_onvif_uninit();
    socket_main_uninit();
    stream.services_started = 0;
    M_LOGI("%s: %d", __func__, 0);
    return 0;
}

// Builds the chain from source to sink: blend stage, session, RGA, encoder, output callback,
// binding. Returns -1 when the stream already runs, or after a failed step, once that step's
// forerunners from the session onwards are taken down.
int rtsp_venc_init()
{
    M_LOGI("%s: rtsp_stop_state %d", __func__, stream.rtsp_stopped.load());
    if (stream.rtsp_stopped == 0)
        return -1;
    m_ui_vi_blend_init();
    m_ui_vi_blend_start();

    {
        std::lock_guard<std::mutex> g(stream.handle_lock);
        stream.rtsp_server = create_rtsp_demo(kRtspPort);
        stream.rtsp_session = stream.rtsp_server ? rtsp_new_session(stream.rtsp_server, kRtspPath) : nullptr;
        if (!stream.rtsp_session)
            M_LOGE("rtsp streaming session not available");
        rtsp_set_video(stream.rtsp_session, RTSP_CODEC_ID_VIDEO_H264, nullptr, 0);
        rtsp_sync_video_ts(stream.rtsp_session, rtsp_get_reltime(), rtsp_get_ntptime());
    }

    const int w = lv_disp_get_hor_res(nullptr), h = lv_disp_get_ver_res(nullptr);
    {
        std::lock_guard<std::mutex> g(stream.chn_lock);
        // Undoes an earlier set_rtsp_rga_chn. The copy taken next names the channel for creation,
        // binding and clean-up alike, even if the record is replaced meanwhile.
        stream.rga_chn = media_chn{RK_ID_RGA, 4, 4};
    }
    media_chn rga = current_rga_chn();
    RGA_ATTR_S attr{};
    // The whole screen is scaled to the full output without bars, so the proportions change unless
    // the screen is 4:3: 1280 x 720 would shrink to 0.8 of its width and grow to about 1.07 of its
    // height.
    attr.stImgIn = RGA_INFO_S{IMAGE_TYPE_ARGB8888, 0, 0, static_cast<RK_U32>(w), static_cast<RK_U32>(h),
                              static_cast<RK_U32>(w), static_cast<RK_U32>(h)};
    attr.stImgOut = RGA_INFO_S{IMAGE_TYPE_NV12, 0, 0, kStreamW, kStreamH, kStreamW, kStreamH};
    attr.u16Rotaion = 0;
    attr.bEnBufPool = RK_TRUE;
    attr.u16BufPoolCnt = 9;
    attr.enFlip = RGA_FLIP_NULL;
    if (RK_MPI_RGA_CreateChn(rga.s32ChnId, &attr) != 0) {
        M_LOGE("Create rga falied! r");
        return venc_init_failed(rga, false, false);
    }

    VENC_CHN_ATTR_S venc{};
    venc.stVencAttr.enType = RK_CODEC_TYPE_H264;
    venc.stVencAttr.imageType = IMAGE_TYPE_NV12;
    venc.stVencAttr.u32VirWidth = kStreamW;
    venc.stVencAttr.u32VirHeight = kStreamH;
    venc.stVencAttr.u32PicWidth = kStreamW;
    venc.stVencAttr.u32PicHeight = kStreamH;
    venc.stVencAttr.u32Profile = 100;
    venc.stRcAttr.enRcMode = VENC_RC_MODE_H264VBR;
    // At 50 frames a second this is one IDR picture a second, the longest a new viewer would wait
    // if the output callback did not request one.
    venc.stRcAttr.stH264Vbr.u32Gop = 50;
    venc.stRcAttr.stH264Vbr.u32SrcFrameRateNum = 50;
    venc.stRcAttr.stH264Vbr.u32SrcFrameRateDen = 1;
    venc.stRcAttr.stH264Vbr.fr32DstFrameRateNum = 50;
    venc.stRcAttr.stH264Vbr.fr32DstFrameRateDen = 1;
    venc.stRcAttr.stH264Vbr.u32MaxBitRate = 2097152;
    int r = RK_MPI_VENC_CreateChn(stream_venc_chn.s32ChnId, &venc);
    if (r != 0) {
        M_LOGE("ERROR: create  VENC[%d] error! ret=%d", stream_venc_chn.s32ChnId, r);
        return venc_init_failed(rga, true, false);
    }
    // Registered before the binding, so that the first encoded packet already has a taker.
    r = RK_MPI_SYS_RegisterOutCb(&stream_venc_chn, rtsp_venc_out_cb);
    if (r != 0) {
        M_LOGE("ERROR: register output callback for VENC[%d] error! ret=%d", stream_venc_chn.s32ChnId, r);
        return venc_init_failed(rga, true, true);
    }
    usleep(10 * 1000);
    r = RK_MPI_SYS_Bind(&rga, &stream_venc_chn);
    if (r != 0) {
        M_LOGE("ERROR: UnBind RGA[%d] and VENC[%d] error! ret=%d", rga.s32ChnId, stream_venc_chn.s32ChnId, r);
        return venc_init_failed(rga, true, true);
    }
    // Set last: from here on rtsp_feed_frame sends frames, and each channel they pass through
    // exists.
    stream.rtsp_stopped = 0;
    set_cvbs_vi_state(1);
    M_LOGI("rtsp_init ok");
    return 0;
}

void rtsp_venc_out_cb(MEDIA_BUFFER mb)
{
    {
        std::lock_guard<std::mutex> g(stream.handle_lock);
        if (stream.rtsp_server && stream.rtsp_session) {
            rtsp_tx_video(stream.rtsp_session, static_cast<const uint8_t *>(RK_MPI_MB_GetPtr(mb)),
                          static_cast<int>(RK_MPI_MB_GetSize(mb)), RK_MPI_MB_GetTimestamp(mb));
            // A viewer that starts to play gets an IDR picture now, not at the end of the GOP.
            if (rtsp_do_event(stream.rtsp_server) > 0)
                RK_MPI_VENC_RequestIDR(stream_venc_chn.s32ChnId, RK_FALSE);
        }
    }
    // Done on both paths, with or without a session; a buffer kept back would be missing from the
    // encoder's supply.
    RK_MPI_MB_ReleaseBuffer(mb);
}

int rtsp_venc_uninit()
{
    if (stream.rtsp_stopped != 0)
        return -1;
    // Comes first, so that new calls of rtsp_feed_frame stop sending before the channels are
    // destroyed.
    stream.rtsp_stopped = 1;
    media_chn rga = current_rga_chn();
    int r = RK_MPI_SYS_UnBind(&rga, &stream_venc_chn);
    if (r != 0) {
        M_LOGE("ERROR: UnBind VI[0] and VENC[0] error! ret=%d", r);
        return -1;
    }
    // Destroying the encoder waits for a running output callback.
    r = RK_MPI_VENC_DestroyChn(stream_venc_chn.s32ChnId);
    if (r != 0) {
        M_LOGE("ERROR: Destroy VENC[0] error! ret=%d", r);
        return -1;
    }
    r = RK_MPI_RGA_DestroyChn(rga.s32ChnId);
    if (r != 0) {
        M_LOGE("ERROR: Destroy VENC[0] error! ret=%d", r);
        return -1;
    }
    M_LOGI("rtsp_uinit ok");
    // Must follow the encoder's destruction and not enclose it: that call waits for a running
    // callback, which may itself be waiting for handle_lock, so holding the lock there would
    // deadlock.
    drop_session();
    return 0;
}

// Does not release mb, whether it is sent or not; the reference stays with the caller.
void rtsp_feed_frame(MEDIA_BUFFER mb)
{
    if (stream.rtsp_stopped != 0)
        return;
    media_chn c = current_rga_chn();
    RK_MPI_SYS_SendMediaBuffer(c.enModId, c.s32ChnId, mb);
}

int get_rtsp_stop_state()
{
    return stream.rtsp_stopped;
}

// Changes the flag alone; no channel or session is made or ended. After a 1, rtsp_venc_uninit
// returns -1 at once; after a 0, rtsp_venc_init does.
void set_rtsp_stop_state(int v)
{
    stream.rtsp_stopped = v;
    M_LOGI(":%d", v);
}

// Redirects the frames rtsp_feed_frame sends next, but creates and binds nothing. It lasts until
// rtsp_venc_init sets up the stream again.
void set_rtsp_rga_chn(int module, int device, int channel)
{
    {
        std::lock_guard<std::mutex> g(stream.chn_lock);
        stream.rga_chn = media_chn{static_cast<MOD_ID_E>(module), device, channel};
    }
    M_LOGI(":%d %d %d", module, device, channel);
}

void rtsp_startStream(int type)
{
    if (!type_ok(type))
        return;
    {
        std::lock_guard<std::mutex> g(stream_frame_slot.lock);
        // A reader that begins with last_no 0 thus waits for the next stored frame and is not
        // given one left from before.
        stream_frame_slot.seq = 0;
    }
    int n = ++stream_frame_slot.streamAmount;
    M_LOGI("streamAmount:%d", n);
}

void rtsp_stopStream(int type)
{
    if (!type_ok(type))
        return;
    int c = stream_frame_slot.streamAmount.load();
    // Lowers the count but never below 0. With a count of 1 and two stops at once, one swaps 1 for
    // 0; the other's exchange fails, reloads c as 0 and leaves the loop.
    while (c > 0 && !stream_frame_slot.streamAmount.compare_exchange_weak(c, c - 1)) {
    }
    M_LOGI("streamAmount:%d", stream_frame_slot.streamAmount.load());
}

// Returns -1 for a bad request, -3 when no stream is started, otherwise 0, where len tells whether
// a frame was copied. On entry len is the buffer's capacity and on return the frame's size or 0,
// so the caller must set it again before each call.
int rtsp_readFrame(stream_frame_req *req)
{
    if (!req || !type_ok(req->stream_type))
        return -1;
    if (stream_frame_slot.streamAmount.load() == 0) {
        req->len = 0;
        return -3;
    }
    std::lock_guard<std::mutex> g(stream_frame_slot.lock);
    if (req->last_no == stream_frame_slot.seq || stream_frame_slot.frame.empty()) {
        req->len = 0;
        return 0;
    }
    // Noted before the size check, so a frame that does not fit is not tried again: with room for
    // 4096 bytes and a frame of 5000, this call gives len 0, and so do the next ones until another
    // frame is stored.
    req->last_no = stream_frame_slot.seq;
    // The request's buffer holds req->len bytes: a larger frame is skipped, never overrun.
    if (!req->buf || static_cast<int>(stream_frame_slot.frame.size()) > req->len) {
        M_LOGE("frame of %zu bytes does not fit %d", stream_frame_slot.frame.size(), req->len);
        req->len = 0;
        return 0;
    }
    memcpy(req->buf, stream_frame_slot.frame.data(), stream_frame_slot.frame.size());
    req->len = static_cast<int>(stream_frame_slot.frame.size());
    return 0;
}

int rtsp_slot_store(const void *data, int len)
{
    if (!data || len <= 0)
        return -1;
    std::lock_guard<std::mutex> g(stream_frame_slot.lock);
    const auto *p = static_cast<const uint8_t *>(data);
    // Copies the bytes, so the caller may reuse its memory as soon as this returns.
    stream_frame_slot.frame.assign(p, p + len);
    // 0 means "nothing yet" to a reader that just started.
    if (++stream_frame_slot.seq <= 0)
        stream_frame_slot.seq = 1;
    return 0;
}
