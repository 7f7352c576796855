// The video pipeline: VI0 captures the core's 640 x 480 video, RGA0 converts it to RGB888 and
// loopPull_voThread works on each frame (centre colour, freezes, zoom, picture-in-picture, the
// hand-over to the blend stage) before VO0 shows it on its display plane.
#include "sensor/jl_module.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "lvgl.h"
#include "rga/im2d.h"
#include "rga/rga.h"
#include "sensor/ir_mode_api.h"
#include "sensor/jl_uart.h"
#include "sensor/m_rtsp.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_sdl_tff.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"

namespace {

// YUYV422 takes two bytes a pixel, so this is 640 * 480 * 2 = 614400 bytes; sendImageBuffer uses
// it as one of its upper bounds.
constexpr int kYuyvFrameBytes = JL_FRAME_W * JL_FRAME_H * 2;
constexpr int kPullTimeoutMs = 500;
// Counted in rounds of 1 ms, so a pull thread waits about one second for pipeline_ready before it
// gives up.
constexpr int kReadyWaitLimit = 1000;
// How long a stop waits for the pull thread to leave (its pull times out after 500 ms).
constexpr auto kPullExitWait = std::chrono::seconds(3);
// Indexes for div_ini_get: the saved horizontal and vertical offsets from the display centre, in
// display pixels.
constexpr int kDivX = 7, kDivY = 8;

// --- pipeline state
std::mutex pipeline_lock; // one start or stop at a time
// Keeps the pull loops going. It must be 1 before a pull thread is created, each failing path of
// the start puts it back to 0, and the stops clear it before they wait for the threads.
std::atomic<int> mIsRuning{0};
std::atomic<int> pipeline_ready{0};
// Tells the pull thread that it may pull and display frames. Whoever destroys the display channel
// while the pipeline runs has to clear it first.
std::atomic<int> vo_state{0};
// While this is 0, an empty pull is simply tried again; otherwise it leads to a restart of the
// pipeline.
std::atomic<int> g_check_vi_data{1};
// A single token for the restart: the pull thread swaps it from 1 to 0 to win the right to launch
// one, and the restart thread puts it back when it has finished.
std::atomic<int> restart_allowed{1};
std::atomic<int> reset_jl_flag_num{0};
// The core link is opened by the first start and again by the first start after a full stop
// (which closes it), so that the analogue-output switch leaves the core usable.
bool uart_need_open = true;
// Counts full stops, so that a restart asked for before one does not start the pipeline again.
std::atomic<unsigned> stop_epoch{0};
// Kept after the start because open_VI_VO_Chn creates the display channel again from these same
// values.
VO_CHN_ATTR_S vo_chn_attr;
media_chn vi_chn{RK_ID_VI, 0, 0};
media_chn rga_chn{RK_ID_RGA, 0, 0};
media_chn vo_chn{RK_ID_VO, 0, 0};

// Pull threads alive; the stops wait for none before they take the channels down.
std::mutex pull_lock;
std::condition_variable pull_done;
// Raised by the start before it creates the thread, not by the thread itself, so a stop that
// follows at once already sees it.
int pull_threads = 0;

// The locks live for the whole process: a stop never destroys a lock a thread may hold.
std::shared_mutex view_lock;  // vi_rga_rect
std::shared_mutex pip_lock;   // pip_sw, pip_rect, bad_pip_mode, pip_src_info, pip_dst_info
std::shared_mutex route_lock; // downstream_chn, cvbs_vi_state, video_recorder_state
std::shared_mutex ycopy_lock; // y_copy

// The part of the frame that is shown, in frame pixels; zoom_frame enlarges it to the full frame.
// The full width means no zoom.
vi_rect vi_rga_rect{0, 0, JL_FRAME_W, JL_FRAME_H};

// --- picture-in-picture
int pip_sw = 0;
// The window that is cut out, in frame pixels. Its size has to match pip_src_info, or pip_frame
// draws no inset.
vi_rect pip_rect{0, 0, 100, 75};
int bad_pip_mode = 0;
MB_IMAGE_INFO_S pip_src_info{100, 75, 100, 75, IMAGE_TYPE_RGB888};
MB_IMAGE_INFO_S pip_dst_info{200, 150, 200, 150, IMAGE_TYPE_RGB888};
// Top left corner that centres the source window: for 100 x 75 it is 320 - 50 = 270 and 240 - 37 =
// 203, as 75 / 2 is cut to 37.
std::atomic<int> pip_origin_x{270}, pip_origin_y{203};
std::atomic<int> pip_position{0};
std::atomic<int> pip_center_flag{0};

// --- freeze
std::atomic<int> p_freeze_state{0};
// This freeze acts before zoom and picture-in-picture, p_freeze_state after them; see
// jl_frame_process.
std::atomic<int> div_line_p_freeze_state{0};
std::array<uint8_t, JL_FRAME_BYTES> freeze_hold_buffer;
// Held flags of the two freezes; only the pull thread touches them.
bool div_freeze_held = false;
bool p_freeze_held = false;

// --- centre colour
std::atomic<bool> center_color_sw{false};
std::atomic<int> center_color_pause{0};
std::atomic<int> center_color{0};
std::atomic<int> center_x{JL_FRAME_W / 2}, center_y{JL_FRAME_H / 2};

// --- route to the blend stage
media_chn downstream_chn{RK_ID_RGA, 1, 1};
int cvbs_vi_state = 0;
int video_recorder_state = 0;
int recorder_YUV_state = 0;

// --- zoom
std::atomic<int> video_scale{1};
std::atomic<bool> videoscale_busy{false};

// --- diagnostics
std::atomic<int> g_get_yuv_state{0};
bool yuv_unbound = false;
// One byte a pixel, the size of the brightness plane that comes first in an NV16 frame.
std::array<uint8_t, JL_FRAME_W * JL_FRAME_H> y_copy;

struct ZoomRow {
    int zoom, w, h;
};
// Each size is 640 x 480 divided by the zoom, so the 4:3 shape is kept and one factor serves both
// directions when the crop is enlarged.
constexpr ZoomRow kZoomTable[] = {{1, 640, 480}, {2, 320, 240}, {4, 160, 120}, {8, 80, 60}};

// Callers divide by both results, so neither may come back as zero.
void display_size(int *wd, int *hd)
{
    lv_disp_t *d = lv_disp_get_default();
    *wd = d ? lv_disp_get_hor_res(d) : 0;
    *hd = d ? lv_disp_get_ver_res(d) : 0;
    // Without a registered display the frame is taken at its own size.
    if (*wd <= 0 || *hd <= 0) {
        *wd = JL_FRAME_W;
        *hd = JL_FRAME_H;
    }
}

// Notified under the lock: a waiter that sees the count reach 0 may end the process, and the
// condition variable must not be in use by this thread while it is destroyed.
void pull_thread_exit()
{
    std::lock_guard<std::mutex> g(pull_lock);
    pull_threads--;
    pull_done.notify_all();
}

// Waits until no pull thread runs; the flags that end them are already cleared.
void wait_pull_threads()
{
    // Called with pipeline_lock held, so a pull thread must not need that lock on its way out; a
    // restart therefore has to run on a thread of its own. After three seconds the wait is given
    // up with a log line, and the caller goes on to take the channels down.
    std::unique_lock<std::mutex> g(pull_lock);
    if (!pull_done.wait_for(g, kPullExitWait, [] { return pull_threads == 0; }))
        M_LOGE("pull thread still running");
}

// The media layer calls this layout RGB888, the RGA library BGR_888: blue is the first byte in
// memory, as center_color_sample also reads it.
rga_buffer_t wrap_frame(MEDIA_BUFFER mb, int w, int h)
{
    return wrapbuffer_fd_t(RK_MPI_MB_GetFD(mb), w, h, w, h, RK_FORMAT_BGR_888);
}

// The strides equal the width and height, so the rows have no padding. The result can be null, and
// the caller has to release it.
MEDIA_BUFFER create_rgb_buffer(int w, int h)
{
    MB_IMAGE_INFO_S info{static_cast<RK_U32>(w), static_cast<RK_U32>(h), static_cast<RK_U32>(w),
                         static_cast<RK_U32>(h), IMAGE_TYPE_RGB888};
    return RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 1);
}

bool rect_in_frame(const vi_rect &r)
{
    // A rectangle may touch the far edge: with a width of 100, x = 540 ends at 640 and passes,
    // while x = 541 does not.
    return r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= JL_FRAME_W && r.y + r.h <= JL_FRAME_H;
}

// Freeze: the first frame after the switch is held and shown until the switch goes off.
void apply_freeze(int on, bool &held, MEDIA_BUFFER frame)
{
    // Dropping the flag here makes the next switch-on take a fresh frame instead of showing the
    // old picture again.
    if (!on) {
        held = false;
        return;
    }
    if (held) {
        // Writes the held picture over the live frame in place, so the later steps and the display
        // work on the same buffer as usual. The source is given by address, so the descriptor of
        // -1 is not used.
        display_compose(nullptr, RK_MPI_MB_GetFD(frame), JL_FRAME_W, JL_FRAME_H, RK_FORMAT_BGR_888,
                        freeze_hold_buffer.data(), -1, JL_FRAME_W, JL_FRAME_H, JL_FRAME_W, JL_FRAME_H,
                        RK_FORMAT_BGR_888, 0, 0, 0, 0);
        return;
    }
    // Cleared only where a short frame leaves it: the copy overwrites the rest.
    size_t n = std::min(RK_MPI_MB_GetSize(frame), freeze_hold_buffer.size());
    // The frame being captured needs no writing back, as it already shows the picture that is now
    // held.
    memcpy(freeze_hold_buffer.data(), RK_MPI_MB_GetPtr(frame), n);
    std::fill(freeze_hold_buffer.begin() + static_cast<long>(n), freeze_hold_buffer.end(), 0);
    held = true;
}

void zoom_frame(MEDIA_BUFFER frame, const vi_rect &r)
{
    if (r.w >= JL_FRAME_W)
        return;
    if (!rect_in_frame(r)) {
        M_LOGE("crop rectangle %d,%d %dx%d outside the frame", r.x, r.y, r.w, r.h);
        return;
    }
    MEDIA_BUFFER crop = create_rgb_buffer(r.w, r.h);
    if (!crop) {
        // This frame goes unzoomed; the next one tries again.
        M_LOGE("ERROR: RK_MPI_MB_CreateImageBuffer get null buffer!");
        return;
    }
    rga_buffer_t src = wrap_frame(frame, JL_FRAME_W, JL_FRAME_H);
    rga_buffer_t tmp = wrapbuffer_fd_t(RK_MPI_MB_GetFD(crop), r.w, r.h, r.w, r.h, RK_FORMAT_BGR_888);
    // The crop needs a buffer of its own because the enlarged picture is written back over the
    // frame it came from. The last argument asks for a synchronous call, so each step is finished
    // before its result is read or its buffer released.
    imcrop_t(src, tmp, im_rect{r.x, r.y, r.w, r.h}, 1);
    // A 160 x 120 crop gives 640 / 160 = 4.0, which also brings 120 rows to 480.
    double f = static_cast<double>(JL_FRAME_W) / r.w;
    imresize_t(tmp, src, f, f, INTER_LINEAR, 1);
    RK_MPI_MB_ReleaseBuffer(crop);
}

void pip_frame(MEDIA_BUFFER frame)
{
    int on;
    vi_rect r;
    MB_IMAGE_INFO_S si, di;
    int magnifier;
    {
        // All settings are copied in one go, so that size, position and mode belong together, and
        // the slow image work then runs without the lock.
        std::shared_lock<std::shared_mutex> g(pip_lock);
        on = pip_sw;
        r = pip_rect;
        si = pip_src_info;
        di = pip_dst_info;
        magnifier = bad_pip_mode;
    }
    if (!on)
        return;
    // A window outside the frame, or one that does not match the source buffer, skips this frame.
    if (!rect_in_frame(r) || r.w != static_cast<int>(si.u32Width) || r.h != static_cast<int>(si.u32Height))
        return;
    MEDIA_BUFFER src_mb = RK_MPI_MB_CreateImageBuffer(&si, RK_TRUE, 1);
    MEDIA_BUFFER dst_mb = RK_MPI_MB_CreateImageBuffer(&di, RK_TRUE, 1);
    // Either of the two may have failed alone, so the one that exists is released before the frame
    // is left without an inset.
    if (!src_mb || !dst_mb) {
        M_LOGE("ERROR: RK_MPI_MB_CreateImageBuffer get null buffer!");
        if (src_mb)
            RK_MPI_MB_ReleaseBuffer(src_mb);
        if (dst_mb)
            RK_MPI_MB_ReleaseBuffer(dst_mb);
        return;
    }
    const int dw = static_cast<int>(di.u32Width), dh = static_cast<int>(di.u32Height);
    rga_buffer_t whole = wrap_frame(frame, JL_FRAME_W, JL_FRAME_H);
    rga_buffer_t src = wrapbuffer_fd_t(RK_MPI_MB_GetFD(src_mb), r.w, r.h, r.w, r.h, RK_FORMAT_BGR_888);
    rga_buffer_t dst = wrapbuffer_fd_t(RK_MPI_MB_GetFD(dst_mb), dw, dh, dw, dh, RK_FORMAT_BGR_888);
    // Cut after zoom_frame has run, so the window shows part of the zoomed picture, and before the
    // inset is drawn, so the inset cannot appear inside itself.
    imcrop_t(whole, src, im_rect{r.x, r.y, r.w, r.h}, 1);
    // The normal window grows from 100 to 200 pixels, a factor of 2; the magnifier from 52 to 208,
    // which is the fixed 4.0. The two buffer sizes and this factor have to be changed together.
    double f = magnifier ? 4.0 : static_cast<double>(dw) / r.w;
    imresize_t(src, dst, f, f, INTER_LINEAR, 1);
    int x, y;
    pip_place(pip_position, dw, dh, &x, &y);
    display_compose(nullptr, RK_MPI_MB_GetFD(frame), JL_FRAME_W, JL_FRAME_H, RK_FORMAT_BGR_888, nullptr,
                    RK_MPI_MB_GetFD(dst_mb), dw, dh, dw, dh, RK_FORMAT_BGR_888, x, y, 0, 0);
    RK_MPI_MB_ReleaseBuffer(src_mb);
    RK_MPI_MB_ReleaseBuffer(dst_mb);
}

void update_center_color(MEDIA_BUFFER frame)
{
    // While switched off or paused, the last class stays in center_color and get_center_color goes
    // on returning it.
    if (!center_color_sw || center_color_pause != 0)
        return;
    if (RK_MPI_MB_GetSize(frame) < static_cast<size_t>(JL_FRAME_BYTES))
        return;
    uint8_t avg[3];
    center_color = center_color_sample(static_cast<const uint8_t *>(RK_MPI_MB_GetPtr(frame)), center_x, center_y, avg);
}

void *restart_thread_body(void *arg);
int start_locked();

} // namespace

// ------------------------------------------------------------------ set-up and stop

int jl_module_start()
{
    // The lock is taken here and not in start_locked, because the restart thread calls that
    // function with the lock already held and std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> g(pipeline_lock);
    return start_locked();
}

namespace {

// The start, pipeline_lock held. A start that fails takes down what it made, so that the next
// start finds the channels free.
int start_locked()
{
    if (uart_need_open) {
        jl_uart_init();
        uart_need_open = false;
    }
    // Set before the pull thread exists, as its loop would end at once on 0.
    mIsRuning = 1;
    {
        std::unique_lock<std::shared_mutex> v(view_lock);
        vi_rga_rect = {0, 0, JL_FRAME_W, JL_FRAME_H};
    }
    // The channel records never change: a restart leaves them alone, as the module's stream
    // thread reads them while it runs.

    int ret = RK_MPI_SYS_Init();
    M_LOGD("RK_MPI_SYS_Init: %d", ret);

    VI_CHN_ATTR_S vi_attr;
    memset(&vi_attr, 0, sizeof(vi_attr));
    vi_attr.pcVideoNode = "/dev/video0";
    vi_attr.u32Width = JL_FRAME_W;
    vi_attr.u32Height = JL_FRAME_H;
    vi_attr.enPixFmt = IMAGE_TYPE_NV16;
    vi_attr.u32BufCnt = 3;
    vi_attr.enBufType = VI_CHN_BUF_TYPE_MMAP;
    vi_attr.enWorkMode = VI_WORK_MODE_NORMAL;
    // The results are or-ed together, so a failure of either call ends in the one error path
    // below.
    ret = RK_MPI_VI_SetChnAttr(vi_chn.s32DevId, vi_chn.s32ChnId, &vi_attr);
    ret |= RK_MPI_VI_EnableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
    if (ret) {
        M_LOGE("Create vi falied[%d] error! ret=%d", vi_chn.s32ChnId, ret);
        RK_MPI_VI_DisableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
        mIsRuning = 0;
        return -1;
    }

    RGA_ATTR_S rga_attr;
    memset(&rga_attr, 0, sizeof(rga_attr));
    // Input and output have the same size, so this channel converts the pixel format and does not
    // scale.
    rga_attr.stImgIn = {IMAGE_TYPE_NV16, 0, 0, JL_FRAME_W, JL_FRAME_H, JL_FRAME_W, JL_FRAME_H};
    rga_attr.stImgOut = {IMAGE_TYPE_RGB888, 0, 0, JL_FRAME_W, JL_FRAME_H, JL_FRAME_W, JL_FRAME_H};
    rga_attr.u16Rotaion = 0;
    rga_attr.bEnBufPool = RK_TRUE;
    rga_attr.u16BufPoolCnt = 3;
    rga_attr.enFlip = RGA_FLIP_NULL;
    if (RK_MPI_RGA_CreateChn(rga_chn.s32ChnId, &rga_attr)) {
        M_LOGE("Create rga falied! r");
        RK_MPI_VI_DisableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
        mIsRuning = 0;
        return -1;
    }

    // From here captured frames reach the converter without any thread of this program moving
    // them; the pull thread picks them up at the converter's output.
    ret = RK_MPI_SYS_Bind(&vi_chn, &rga_chn);
    if (ret) {
        printf("Bind vi[0] to rga[0] failed! ret=%d\n", ret);
        // Takes down what exists so far, last made first, so that the next start finds the
        // channels free.
        RK_MPI_RGA_DestroyChn(rga_chn.s32ChnId);
        RK_MPI_VI_DisableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
        mIsRuning = 0;
        return -1;
    }

    int wd, hd;
    display_size(&wd, &hd);
    memset(&vo_chn_attr, 0, sizeof(vo_chn_attr));
    vo_chn_attr.pcDevNode = "/dev/dri/card0";
    vo_chn_attr.emPlaneType = VO_PLANE_OVERLAY;
    vo_chn_attr.enImgType = IMAGE_TYPE_RGB888;
    vo_chn_attr.u16Zpos = 1;
    // The source is the whole frame and the target the whole display, so the display plane does
    // the scaling and the image steps can keep working at 640 x 480.
    vo_chn_attr.stImgRect = {0, 0, JL_FRAME_W, JL_FRAME_H};
    vo_chn_attr.stDispRect = {0, 0, static_cast<RK_U32>(wd), static_cast<RK_U32>(hd)};
    ret = RK_MPI_VO_CreateChn(vo_chn.s32ChnId, &vo_chn_attr);
    if (ret) {
        printf("Create vo[%d] failed! ret=%d\n", vo_chn.s32ChnId, ret);
        RK_MPI_SYS_UnBind(&vi_chn, &rga_chn);
        RK_MPI_RGA_DestroyChn(rga_chn.s32ChnId);
        RK_MPI_VI_DisableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
        mIsRuning = 0;
        return -1;
    }

    {
        std::lock_guard<std::mutex> p(pull_lock);
        pull_threads++;
    }
    if (createThreadSimple(1, 1, 0, loopPull_voThread, nullptr) != 0) {
        // No thread will run to lower the count, so it is lowered here; otherwise the next stop
        // would wait its full three seconds for nothing.
        pull_thread_exit();
        M_LOGE("pull thread not started");
    }
    // Raised after the display channel has been created; a pull thread that is already running
    // polls for it before its first pull.
    pipeline_ready = 1;
    vo_state = 1;

    LOG_LEVEL_CONF_S conf;
    memset(&conf, 0, sizeof(conf));
    conf.enModId = RK_ID_VI;
    conf.s32Level = 0;
    snprintf(conf.cModName, sizeof(conf.cModName), "%s", "all");
    RK_MPI_LOG_SetLevelConf(&conf);
    RK_MPI_LOG_GetLevelConf(&conf);
    M_LOGD("VI log level %d (%s)", conf.s32Level, conf.cModName);
    M_LOGD("VO log level %d (%s)", conf.s32Level, conf.cModName);
    M_LOGD("VENC log level %d (%s)", conf.s32Level, conf.cModName);
    return 0;
}

} // namespace

int jl_module_stop()
{
    std::lock_guard<std::mutex> g(pipeline_lock);
    M_LOGI("mIsRuning %d", mIsRuning.load());
    // Counted and the link closed even while stopped: a restart between its stop and its start
    // must not bring the pipeline back after this full stop.
    stop_epoch++;
    if (!uart_need_open) {
        jl_uart_deinit();
        uart_need_open = true;
    }
    if (!mIsRuning)
        return 0;
    // The order matters: the flags end the pull loop, the wait lets it leave, and then the
    // channels are unbound and destroyed. The other way round, a thread could still be pulling
    // from or sending to a channel that is gone.
    mIsRuning = 0;
    pipeline_ready = 0;
    wait_pull_threads();
    if (RK_MPI_SYS_UnBind(&vi_chn, &rga_chn))
        M_LOGE("RK_MPI_SYS_UnBind falied");
    // close_VI_VO_Chn may already have destroyed the display channel, so it is destroyed here just
    // when it is still in use.
    if (vo_state) {
        vo_state = 0;
        if (RK_MPI_VO_DestroyChn(vo_chn.s32ChnId))
            M_LOGE("RK_MPI_DestroyChn false:%d", vo_chn.s32ChnId);
    }
    int ret = RK_MPI_RGA_DestroyChn(rga_chn.s32ChnId);
    ret |= RK_MPI_VI_DisableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
    if (ret) {
        M_LOGE("RK_MPI_DestroyChn false:%d", ret);
        return -1;
    }
    M_LOGI("sensor exit!");
    return 0;
}

int jl_module_stop_2()
{
    // Unlike the full stop, this leaves the core link open and stop_epoch unchanged, so the
    // restart that calls it does not cancel itself. A step that fails is logged and the next one
    // still runs.
    std::lock_guard<std::mutex> g(pipeline_lock);
    if (!mIsRuning)
        return 0;
    mIsRuning = 0;
    pipeline_ready = 0;
    wait_pull_threads();
    int ret = RK_MPI_SYS_UnBind(&vi_chn, &rga_chn);
    if (ret)
        M_LOGE("RK_MPI_SYS_UnBind falied");
    ret = RK_MPI_VO_DestroyChn(vo_chn.s32ChnId);
    if (ret)
        M_LOGE("RK_MPI_DestroyChn stVoChn false:%d", ret);
    ret = RK_MPI_RGA_DestroyChn(rga_chn.s32ChnId);
    if (ret)
        M_LOGE("RK_MPI_DestroyChn stRgaChn false:%d", ret);
    ret = RK_MPI_VI_DisableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
    if (ret)
        M_LOGE("RK_MPI_DestroyChn stViChnfalse:%d", ret);
    M_LOGI("sensor exit!");
    return 0;
}

int close_VI_VO_Chn()
{
    if (!vo_state)
        return -1;
    // Cleared before the channel goes, then 50 ms are given to a pull thread that has already
    // tested the flag and may be in the middle of a send. Capture and conversion stay set up.
    vo_state = 0;
    usleep(50000);
    int ret = RK_MPI_VO_DestroyChn(vo_chn.s32ChnId);
    if (ret) {
        M_LOGE("RK_MPI_DestroyChn false:%d", ret);
        return -1;
    }
    M_LOGI("vo_state %d", vo_state.load());
    return 0;
}

int open_VI_VO_Chn()
{
    if (vo_state)
        return -1;
    int ret = RK_MPI_VO_CreateChn(vo_chn.s32ChnId, &vo_chn_attr);
    if (ret) {
        printf("Create vo[1] failed! ret=%d\n", ret);
        return -1;
    }
    // The new channel gets 200 ms before vo_state lets the pull thread send to it.
    usleep(200000);
    vo_state = 1;
    M_LOGI("vo_state %d", vo_state.load());
    return 0;
}

namespace {

void *restart_thread_body(void *arg)
{
    // The epoch travels inside the pointer argument itself, so there is nothing to allocate or
    // free.
    unsigned epoch = static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
    // The start sets the picture back to the whole frame; the user's zoom, which the status bar
    // still shows, must outlive a restart the stopped frames caused.
    vi_rect zoom;
    {
        std::shared_lock<std::shared_mutex> v(view_lock);
        zoom = vi_rga_rect;
    }
    jl_module_stop_2();
    {
        // A full stop since the frames stopped (power-off, analogue output) keeps the pipeline
        // down; checked under the lock, so that no full stop comes between check and start.
        std::lock_guard<std::mutex> g(pipeline_lock);
        // If the epoch was 3 when the frames stopped and a full stop has made it 4, nothing is
        // started. The zoom goes back after a successful start, since start_locked has just reset
        // the rectangle.
        if (epoch == stop_epoch && start_locked() == 0) {
            std::unique_lock<std::shared_mutex> v(view_lock);
            vi_rga_rect = zoom;
        }
    }
    // Given back whether or not the start succeeded or was even tried; without this, no later
    // empty pull could launch a restart.
    restart_allowed = 1;
    return nullptr;
}

} // namespace

void *restart_jl_module_start_Thread(void *)
{
    // Runs the restart in the calling thread. The epoch is read at the moment of the call, so full
    // stops before it do not count against it, but one that comes during the restart does.
    return restart_thread_body(reinterpret_cast<void *>(static_cast<uintptr_t>(stop_epoch.load())));
}

void set_stop_check_vi_data(int on)
{
    // Despite the name, a nonzero value switches the check on, and 0 makes the pull thread put up
    // with empty pulls.
    g_check_vi_data = on;
    M_LOGI("g_check_vi_data %d", on);
}

int get_reset_jl_flag_num()
{
    // Counts the restart threads launched by the pull thread since the program began; a start or
    // stop does not reset it.
    return reset_jl_flag_num;
}

// A negative size is turned into 0 before the conversion to size_t, where -1 would become a huge
// number.
void sendImageBuffer(const void *data, int size)
{
    MB_IMAGE_INFO_S info{JL_FRAME_W, JL_FRAME_H, JL_FRAME_W, JL_FRAME_H, IMAGE_TYPE_YUYV422};
    MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_FALSE, 1);
    if (!mb) {
        M_LOGE("sendImageBuffer ERROR: no space left!");
        return;
    }
    // Never more than the buffer holds, whatever the caller says.
    size_t n = std::min({static_cast<size_t>(std::max(size, 0)), RK_MPI_MB_GetSize(mb),
                         static_cast<size_t>(kYuyvFrameBytes)});
    if (data)
        memcpy(RK_MPI_MB_GetPtr(mb), data, n);
    RK_MPI_SYS_SendMediaBuffer(rga_chn.enModId, rga_chn.s32ChnId, mb);
    RK_MPI_MB_ReleaseBuffer(mb);
}

media_chn get_vi_chn()
{
    return vi_chn;
}

media_chn get_vo_chn()
{
    return vo_chn;
}

int get_vi_yuv_data()
{
    vo_state = 0;
    usleep(100000);
    int expected = 0;
    // One dump at a time: a caller that finds another one running gets -1.
    if (!g_get_yuv_state.compare_exchange_strong(expected, 1))
        return -1;
    // With the bind removed, the captured frames can be pulled from the capture channel by hand.
    if (!yuv_unbound) {
        if (RK_MPI_SYS_UnBind(&vi_chn, &rga_chn)) {
            M_LOGE("RK_MPI_SYS_UnBind stViChn_to_stRgaChn falied");
            g_get_yuv_state = 0;
            return -1;
        }
        yuv_unbound = true;
    }
    // The dump goes to the card only while the device holds it.
    const char *why = usb_card_not_held();
    if (why)
        M_LOGE("/mnt/ums/ir256.raw not written: %s", why);
    FILE *f = why ? nullptr : m_path_fopen_write(m_path("/mnt/ums/ir256.raw"), "wb");
    // Rounds 0 to 9 are pulled and dropped; rounds 10 to 30 are written, which makes 21 raw
    // frames. The frames are pulled and released even when there is no file.
    for (int i = 0; i < 31; i++) {
        MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(vi_chn.enModId, vi_chn.s32ChnId, -1);
        if (!mb) {
            M_LOGE("ERROR: RK_MPI_SYS_GetMediaBuffer get null buffer!");
            break;
        }
        if (i >= 10 && f)
            fwrite(RK_MPI_MB_GetPtr(mb), 1, RK_MPI_MB_GetSize(mb), f);
        RK_MPI_MB_ReleaseBuffer(mb);
    }
    if (f)
        fclose(f);
    g_get_yuv_state = 0;
    return 0;
}

void *loopPull_recorderThread(void *)
{
    MEDIA_BUFFER mb = create_rgb_buffer(JL_FRAME_W, JL_FRAME_H);
    if (!mb) {
        M_LOGE("ERROR: g_recorder_ir_video_mb no space left!");
        return nullptr;
    }
    while (mIsRuning) {
        media_chn to;
        int on;
        {
            // Flag and channel are read afresh in each round, so a change takes effect within
            // about 40 ms. The lock is dropped before the send, so a setter does not have to wait
            // for it.
            std::shared_lock<std::shared_mutex> g(route_lock);
            to = downstream_chn;
            on = video_recorder_state;
        }
        if (on)
            RK_MPI_SYS_SendMediaBuffer(to.enModId, to.s32ChnId, mb);
        usleep(40000);
    }
    RK_MPI_MB_ReleaseBuffer(mb);
    return nullptr;
}

void *loopPull_get_y_Thread(void *)
{
    while (mIsRuning) {
        MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(vi_chn.enModId, vi_chn.s32ChnId, -1);
        if (!mb)
            break;
        {
            std::unique_lock<std::shared_mutex> g(ycopy_lock);
            // An NV16 frame starts with its brightness plane, so the first 640 * 480 = 307200
            // bytes are exactly that plane and the colour part is left out.
            memcpy(y_copy.data(), RK_MPI_MB_GetPtr(mb), std::min(RK_MPI_MB_GetSize(mb), y_copy.size()));
        }
        RK_MPI_MB_ReleaseBuffer(mb);
        usleep(30000);
    }
    return nullptr;
}

int get_vi_y_data(uint8_t *out, int size)
{
    // Returns the number of bytes copied, at most 307200, and 0 for a null pointer or a size that
    // is not positive. Until a first frame has been copied, the data is all zeros.
    if (!out || size <= 0)
        return 0;
    std::shared_lock<std::shared_mutex> g(ycopy_lock);
    size_t n = std::min(static_cast<size_t>(size), y_copy.size());
    memcpy(out, y_copy.data(), n);
    return static_cast<int>(n);
}

// ------------------------------------------------------------------ display pull thread

void *loopPull_voThread(void *)
{
    {
        std::unique_lock<std::shared_mutex> g(pip_lock);
        // Brings the window's size back in line with the source buffer and recomputes the centred
        // origin from it; the window's current position is not changed.
        pip_rect.w = static_cast<int>(pip_src_info.u32Width);
        pip_rect.h = static_cast<int>(pip_src_info.u32Height);
        pip_origin_x = JL_FRAME_W / 2 - pip_rect.w / 2;
        pip_origin_y = JL_FRAME_H / 2 - pip_rect.h / 2;
    }
    // The recording-time font is the same for every pull thread: loaded by the first one.
    static std::once_flag font_once;
    std::call_once(font_once, [] { InitFont("/oem/qox_res/font/Roboto-Regular.ttf", 20); });
    // If a freeze is still switched on when a new thread starts, it holds the first new frame
    // rather than a picture from before the restart.
    div_freeze_held = false;
    p_freeze_held = false;

    // Not reset between passes, so the limit applies to the thread's whole life and not to each
    // wait.
    int waits = 0;
    while (mIsRuning) {
        bool ended = false;
        while (!pipeline_ready) {
            usleep(1000);
            if (!mIsRuning) {
                ended = true;
                break;
            }
            if (waits >= kReadyWaitLimit) {
                M_LOGI("pause[%d],Timeout exit", waits / 10);
                ended = true;
                break;
            }
            waits++;
        }
        if (ended)
            break;
        // Nothing is pulled while the display is closed, so the blend stage gets no frames from
        // this thread either.
        if (!vo_state) {
            usleep(40000);
            continue;
        }
        // The time limit lets the loop notice a cleared mIsRuning even when no frames arrive; it
        // must stay well below kPullExitWait.
        MEDIA_BUFFER frame = RK_MPI_SYS_GetMediaBuffer(rga_chn.enModId, rga_chn.s32ChnId, kPullTimeoutMs);
        if (!frame) {
            if (!mIsRuning)
                break; // stopped while waiting
            M_LOGE("ERROR: RK_MPI_SYS_GetMediaBuffer get null buffer!");
            if (!g_check_vi_data) {
                M_LOGI("g_check_vi_data %d", g_check_vi_data.load());
                continue;
            }
            int expected = 1;
            // Several empty pulls may come close together, but just the one that takes the token
            // launches a restart. The epoch is read now, so that a full stop from this point on
            // cancels the start.
            if (restart_allowed.compare_exchange_strong(expected, 0)) {
                if (createThreadSimple(1, 1, 0, restart_thread_body,
                                       reinterpret_cast<void *>(static_cast<uintptr_t>(stop_epoch.load()))) != 0) {
                    M_LOGE("restart thread not started");
                    restart_allowed = 1;
                    continue; // this thread goes on pulling; the next empty pull tries again
                }
                usleep(50000);
                int n = ++reset_jl_flag_num;
                if (n > 10)
                    M_LOGE("restart_jl_module_start_Thread reset_jl_flag_num:%d", n);
            }
            usleep(50000);
            // The thread leaves even when another one holds the token: the restart waits for the
            // old pull thread to go and then creates a new one.
            break;
        }
        jl_frame_process(frame);

        media_chn to;
        int routed;
        {
            std::shared_lock<std::shared_mutex> g(route_lock);
            // Any one of the three users is enough to pass the frame on; for the stream, a stop
            // state of 0 counts as running. Flags and channel are read under one lock so that they
            // match.
            routed = cvbs_vi_state || video_recorder_state || get_rtsp_stop_state() == 0;
            to = downstream_chn;
        }
        if (routed)
            RK_MPI_SYS_SendMediaBuffer(to.enModId, to.s32ChnId, frame);
        rec_time_text_update(RK_MPI_MB_GetFD(frame), JL_FRAME_W, JL_FRAME_H);
        // Tested a second time because close_VI_VO_Chn may have cleared it while the frame was
        // being processed.
        if (vo_state)
            RK_MPI_SYS_SendMediaBuffer(vo_chn.enModId, vo_chn.s32ChnId, frame);
        RK_MPI_MB_ReleaseBuffer(frame);
    }
    // Has to be the last step: once the count is down, a stop may destroy the channels, so nothing
    // after this may use them.
    pull_thread_exit();
    return nullptr;
}

void jl_frame_process(MEDIA_BUFFER frame)
{
    // A frame shorter than a full picture is left untouched, since the steps below address it as
    // 640 x 480 with three bytes a pixel.
    if (!frame || RK_MPI_MB_GetSize(frame) < static_cast<size_t>(JL_FRAME_BYTES))
        return;
    // The order decides what the user sees. The colour is read from the untouched live picture, so
    // it keeps changing during a freeze. The first freeze comes before the zoom, so zoom and inset
    // still respond on a held picture, while the second holds the finished picture with both in
    // it.
    update_center_color(frame);
    apply_freeze(div_line_p_freeze_state, div_freeze_held, frame);
    vi_rect r;
    {
        std::shared_lock<std::shared_mutex> g(view_lock);
        r = vi_rga_rect;
    }
    zoom_frame(frame, r);
    pip_frame(frame);
    apply_freeze(p_freeze_state, p_freeze_held, frame);
}

void display_compose(void *dst_addr, int dst_fd, int dst_width, int dst_height, int dst_format, void *src_addr,
                     int src_fd, int src_width, int src_height, int put_width, int put_height, int src_format, int x,
                     int y, int rotation, int blend)
{
    // Without blending, the picture is pulled back inside the destination: 200 pixels wide at x =
    // 500 in a 640 frame moves to 440. The limit uses the source size, which apply_freeze and
    // pip_frame also pass as the put size.
    if (blend == 0) {
        x = std::max(x, 0);
        y = std::max(y, 0);
        if (x + src_width > dst_width)
            x = dst_width - src_width;
        if (y + src_height > dst_height)
            y = dst_height - src_height;
    }
    rga_info_t src, dst;
    memset(&src, 0, sizeof(src));
    memset(&dst, 0, sizeof(dst));
    // Source and destination can each be given by address or by descriptor; an address wins if
    // both are set.
    if (src_addr)
        src.virAddr = src_addr;
    else
        src.fd = src_fd;
    src.mmuFlag = 1;
    rga_set_rect(&src.rect, 0, 0, src_width, src_height, src_width, src_height, src_format);
    if (dst_addr)
        dst.virAddr = dst_addr;
    else
        dst.fd = dst_fd;
    dst.mmuFlag = 1;
    // The destination rectangle is the spot to be filled, while its width and height strides
    // describe the whole destination picture.
    rga_set_rect(&dst.rect, x, y, put_width, put_height, dst_width, dst_height, dst_format);
    switch (rotation) {
    case 90:
        src.rotation = HAL_TRANSFORM_ROT_90;
        break;
    case 180:
        src.rotation = HAL_TRANSFORM_ROT_180;
        break;
    case 270:
        src.rotation = HAL_TRANSFORM_ROT_270;
        break;
    default:
        break;
    }
    // A positive blend combines source and destination bit by bit with OR. A negative one gets
    // neither this nor the position limit above.
    if (blend > 0)
        src.rop_code = RGA_ROP_SRC_OR_DST;
    if (c_RkRgaBlit(&src, &dst, nullptr) != 0)
        printf("%s: rga fail\n", "display_compose");
}

void set_video_recorder_state(int state)
{
    // The channel is looked up again with each change and stored under the same lock as the flag,
    // so the pull thread cannot pair a new flag with an old channel.
    std::unique_lock<std::shared_mutex> g(route_lock);
    downstream_chn = get_blend_rga_chn();
    video_recorder_state = state;
    M_LOGI("video_recorder_state %d", state);
}

void set_cvbs_vi_state(int state)
{
    std::unique_lock<std::shared_mutex> g(route_lock);
    downstream_chn = get_blend_rga_chn();
    cvbs_vi_state = state;
    M_LOGI("cvbs_vi_state %d", state);
}

void set_recorder_YUV_state(int state)
{
    std::unique_lock<std::shared_mutex> g(route_lock);
    recorder_YUV_state = state;
    M_LOGI("recorder_YUV_state %d", state);
}

void set_p_freeze_state(int on)
{
    p_freeze_state = on;
    M_LOGI("p_freeze_state %d", on);
}

void set_div_line_p_freeze_state(int on)
{
    div_line_p_freeze_state = on;
    M_LOGI("div_line_p_freeze_state %d", on);
}

int get_center_color()
{
    return center_color;
}

bool get_center_color_sw()
{
    return center_color_sw;
}

void toggle_center_color_sw()
{
    center_color_sw = !center_color_sw;
}

void set_center_color_pause(int pause)
{
    center_color_pause = pause;
}

int center_color_class(int r, int g, int b)
{
    struct Rule {
        int cls;
        bool (*holds)(int r, int g, int b);
    };
    // Tested in order; the last rule that holds gives the class.
    static constexpr Rule kRules[] = {
        {0, [](int r, int g, int b) { return r <= 59 && g > 180 && b > 180; }},
        {1, [](int r, int g, int b) { return r > 180 && g > 180 && b > 180; }},
        {2, [](int r, int g, int b) { return r <= 79 && g <= 79 && b <= 79; }},
        {3, [](int r, int g, int b) { return r > 180 && g <= 79 && b <= 79; }},
        {4, [](int r, int g, int b) { return g > 180 && r <= 79 && b <= 79; }},
        {5, [](int r, int g, int b) { return b > 180 && r <= 79 && g <= 79; }},
        {6, [](int r, int g, int b) { return b <= 59 && r > 200 && g > 120; }},
    };
    // Class 7 remains when no rule holds, as for a mid grey of 128, 128, 128. As the limits stand,
    // no colour meets two rules; the order begins to matter once a changed limit makes them
    // overlap.
    int cls = 7;
    for (const Rule &rule : kRules) {
        if (rule.holds(r, g, b))
            cls = rule.cls;
    }
    return cls;
}

int center_color_sample(const uint8_t *frame, int cx, int cy, uint8_t avg[3])
{
    // The centre 2 x 2 square and the squares above, below, left and right of it.
    static constexpr int kSquares[5][2] = {{0, 0}, {0, -2}, {0, 2}, {-2, 0}, {2, 0}};
    unsigned sum[3] = {0, 0, 0}, count = 0;
    for (const auto &sq : kSquares) {
        for (int dy = 0; dy < 2; dy++) {
            for (int dx = 0; dx < 2; dx++) {
                int x = cx + sq[0] + dx, y = cy + sq[1] + dy;
                // Pixels outside the frame are neither added nor counted, so an edge does not
                // darken the average: at centre 0, 0 the squares above and to the left drop out
                // and 12 of the 20 pixels remain.
                if (x < 0 || y < 0 || x >= JL_FRAME_W || y >= JL_FRAME_H)
                    continue;
                const uint8_t *p = frame + y * JL_FRAME_W * 3 + x * 3;
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
                count++;
            }
        }
    }
    // With a centre so far outside that no pixel counts, the average is 0, 0, 0, which comes out
    // as class 2.
    for (int k = 0; k < 3; k++)
        avg[k] = static_cast<uint8_t>(count ? sum[k] / count : 0);
    // The bytes lie in the order blue, green, red, so they are handed over in reverse.
    return center_color_class(avg[2], avg[1], avg[0]);
}

void pip_place(int position, int w, int h, int *x, int *y)
{
    struct Place {
        int x, y;
    };
    // Places 0 to 2 run along the top and 3 to 5 along the bottom, from left to right. For a 200 x
    // 150 inset, place 4 is 320 - 100 = 220 and 440 - 150 = 290.
    const Place places[] = {
        {40, 40}, {320 - w / 2, 0}, {600 - w, 40}, {40, 440 - h}, {320 - w / 2, 440 - h}, {600 - w, 440 - h},
    };
    // A position outside 0 to 5 falls back to the top middle, 40 rows down, so the table is never
    // read past its end.
    Place p = position >= 0 && position <= 5 ? places[position] : Place{320 - w / 2, 40};
    *x = p.x;
    *y = p.y;
}

// ------------------------------------------------------------------ zoom and picture-in-picture

vi_rect jl_zoom_rect(int zoom, int wd, int hd, int vo_x, int vo_y, vi_rect keep, int *cx, int *cy)
{
    // Offsets come in display pixels and the rectangle goes out in frame pixels. On a 1280 x 720
    // display, zoom 4 with offsets 100 and 0 gives a centre of 740 * 640 / 1280 = 370 and 360 *
    // 480 / 720 = 240, so the 160 x 120 rectangle starts at 290, 180.
    if (vo_x >= wd / 4)
        vo_x = wd / 4;
    if (vo_y >= hd / 4)
        vo_y = hd / 4;
    *cx = (wd / 2 + vo_x) * JL_FRAME_W / wd;
    *cy = (hd / 2 + vo_y) * JL_FRAME_H / hd;
    // A zoom that is not in the table keeps the size of the present rectangle; just its position
    // is worked out anew.
    int w = keep.w, h = keep.h;
    for (const ZoomRow &row : kZoomTable) {
        if (row.zoom == zoom) {
            w = row.w;
            h = row.h;
        }
    }
    int x, y;
    if (vo_x == 0 && vo_y == 0) {
        x = (JL_FRAME_W - w) / 2;
        y = (JL_FRAME_H - h) / 2;
    } else {
        x = *cx - w / 2;
        y = *cy - h / 2;
    }
    // Keeps the rectangle inside the frame, as zoom_frame refuses one that sticks out. At zoom 1
    // with the centre moved to 480, x = 480 - 320 = 160 would end at 800 and goes back to 0.
    if (x + w > JL_FRAME_W)
        x = JL_FRAME_W - w;
    else if (x < 0)
        x = 0;
    if (y + h > JL_FRAME_H)
        y = JL_FRAME_H - h;
    else if (y < 0)
        y = 0;
    if (y <= 1)
        y = 0;
    if (x <= 1)
        x = 0;
    return {x, y, w, h};
}

namespace {

int set_videoscale(int emValue, bool div_variant)
{
    // Stays up until scale, window, rectangle and the values derived from them have all been
    // changed, so others can tell that they may not match yet.
    videoscale_busy = true;
    int wd, hd;
    display_size(&wd, &hd);
    int vo_x = div_ini_get(kDivX), vo_y = div_ini_get(kDivY);
    // In the plain variant the IMU view switches the saved offsets off; the div variant uses them
    // regardless.
    if (!div_variant && get_imu_view_flag())
        vo_x = vo_y = 0;
    bool known = false;
    for (const ZoomRow &row : kZoomTable)
        known = known || row.zoom == emValue;
    // For a value of 3, which is not in the table, the div variant falls back to zoom 1, while the
    // plain one passes 3 on and so keeps the present size.
    const int zoom = div_variant && !known ? 1 : emValue;

    vi_rect keep{0, 0, JL_FRAME_W, JL_FRAME_H};
    {
        std::shared_lock<std::shared_mutex> g(view_lock);
        keep = vi_rga_rect;
    }
    int cx, cy;
    vi_rect r = jl_zoom_rect(zoom, wd, hd, vo_x, vo_y, keep, &cx, &cy);
    // This is the point in the unzoomed frame, which fits because update_center_color samples
    // before zoom_frame runs.
    center_x = cx;
    center_y = cy;
    // The limited offsets, as the rectangle used them.
    const int lx = std::min(vo_x, wd / 4), ly = std::min(vo_y, hd / 4);

    if (div_variant) {
        set_pip_sw(0);
        set_image_pip_icon(0);
    } else if (emValue <= 2) {
        // Up to zoom 2 the user's saved inset setting comes back; above that, the inset is
        // switched off without touching the saved value.
        set_pip_sw(ini_int[INI_PIP]);
        set_image_pip_icon(ini_int[INI_PIP]);
    } else {
        set_pip_sw(0);
        set_image_pip_icon(0);
    }

    int src_w, src_h;
    {
        // Copied out in a block of its own because set_pip_rect takes the same lock exclusively,
        // which must not happen while this thread still holds it.
        std::shared_lock<std::shared_mutex> g(pip_lock);
        src_w = static_cast<int>(pip_src_info.u32Width);
        src_h = static_cast<int>(pip_src_info.u32Height);
    }
    if (zoom == 1) {
        video_scale = 1;
        if (!div_variant || known) {
            // At zoom 1 the picture itself cannot move, so the inset window carries the offset,
            // converted to frame pixels: 100 on a 1280 wide display is 50, which moves x from 270
            // to 320.
            float px = static_cast<float>(pip_origin_x) + static_cast<float>(lx) / (static_cast<float>(wd) / 640.0f);
            float py = static_cast<float>(pip_origin_y) + static_cast<float>(ly) / (static_cast<float>(hd) / 480.0f);
            set_pip_rect(static_cast<int>(px), static_cast<int>(py), src_w, src_h);
        }
        set_laser_rang_rect_box_x(ini_fixed_int[INI_RANGING_X_FIXED]);
        set_laser_rang_rect_box_y(ini_fixed_int[INI_RANGING_Y_FIXED]);
    } else if (known) {
        video_scale = zoom;
        // The zoomed rectangle already contains the offset, so the window stays at its centred
        // origin.
        set_pip_rect(pip_origin_x, pip_origin_y, src_w, src_h);
        // The box grows with the zoom and the offset is taken off at the same scale: a fixed value
        // of 10 with offset 4 at zoom 2 gives 20 - 8 = 12.
        set_laser_rang_rect_box_x(ini_fixed_int[INI_RANGING_X_FIXED] * zoom - lx * zoom);
        set_laser_rang_rect_box_y(ini_fixed_int[INI_RANGING_Y_FIXED] * zoom - ly * zoom);
        set_pip_point_xy(0, 0);
    }
    {
        // The rectangle is replaced as a whole under the lock, so the pull thread sees either the
        // old zoom or the new one.
        std::unique_lock<std::shared_mutex> g(view_lock);
        vi_rga_rect = r;
    }
    set_jl_hotspot_region(r.x, r.y, r.w, r.h, emValue);
    if (ini_fixed_int[INI_BC_SW]) {
        // The drop grows with the zoom, so 5 becomes 20 at zoom 4. At zoom 1 the vertical offset
        // is added instead: 5 with an offset of 3 gives 8.
        int d = ini_fixed_int[INI_BC_DROP];
        if (emValue > 1)
            d *= emValue;
        else
            d += div_ini_get(kDivY);
        set_aim_spot_y(d);
    }
    videoscale_busy = false;
    return 0;
}

} // namespace

int setVideoscale(int emValue)
{
    return set_videoscale(emValue, false);
}

int setVideoscale_div(int emValue)
{
    return set_videoscale(emValue, true);
}

int get_video_scale()
{
    return video_scale;
}

bool get_videoscale_busy()
{
    return videoscale_busy;
}

vi_rect get_vi_rga_rect()
{
    std::shared_lock<std::shared_mutex> g(view_lock);
    return vi_rga_rect;
}

void get_center_point(int *x, int *y)
{
    *x = center_x;
    *y = center_y;
}

void set_vo_center_point(int x, int y)
{
    int wd, hd;
    display_size(&wd, &hd);
    // Moves the colour sampling point and not the crop, and the next zoom change overwrites it.
    // There is no limit to the frame; pixels outside it are skipped when sampling.
    center_x = (wd / 2 + x) * JL_FRAME_W / wd;
    center_y = (hd / 2 + y) * JL_FRAME_H / hd;
}

int set_pip_sw(int on)
{
    // A negative value is refused and the switch keeps its state; otherwise the new value is
    // returned.
    if (on < 0) {
        M_LOGE("set_pip_sw is error [%d]", on);
        return -1;
    }
    std::unique_lock<std::shared_mutex> g(pip_lock);
    pip_sw = on;
    return on;
}

int get_pip_sw()
{
    std::shared_lock<std::shared_mutex> g(pip_lock);
    return pip_sw;
}

void set_pip_rect(int x, int y, int w, int h)
{
    {
        // Nothing is checked at this point: a window outside the frame, or of another size than
        // the source buffer, is stored and pip_frame then draws no inset.
        std::unique_lock<std::shared_mutex> g(pip_lock);
        pip_rect = {x, y, w, h};
    }
    M_LOGI("pip_rect x:%d y:%d w:%d h:%d", x, y, w, h);
}

vi_rect get_pip_rect()
{
    std::shared_lock<std::shared_mutex> g(pip_lock);
    return pip_rect;
}

namespace {

void pip_offsets(int dx, int dy, int *x, int *y)
{
    // Turns display pixels into frame pixels around the centred origin: dx = 10 on a 1280 wide
    // display adds 5, so 270 becomes 275. Fractions are cut off.
    int wd, hd;
    display_size(&wd, &hd);
    *x = static_cast<int>(pip_origin_x + (640.0 / wd) * dx);
    *y = static_cast<int>(pip_origin_y + (480.0 / hd) * dy);
}

} // namespace

void set_pip_point(int dx, int dy)
{
    int x, y;
    pip_offsets(dx, dy, &x, &y);
    // Just the corner changes; width and height must keep matching the source buffer.
    std::unique_lock<std::shared_mutex> g(pip_lock);
    pip_rect.x = x;
    pip_rect.y = y;
}

void set_pip_point_bc(int dx, int dy)
{
    set_pip_point(dx, dy);
}

void set_pip_point_xy(int dx, int dy)
{
    int x, y;
    pip_offsets(dx, dy, &x, &y);
    vi_rect r = get_pip_rect();
    M_LOGI("pip point %d,%d; pip_rect x:%d y:%d w:%d h:%d", x, y, r.x, r.y, r.w, r.h);
}

void set_pip_center_mode(int mode)
{
    // A nonzero mode puts the window back on its centred origin; 0 applies the saved offsets
    // again.
    if (mode)
        set_pip_point(0, 0);
    else
        set_pip_point(div_ini_get(kDivX), div_ini_get(kDivY));
}

void set_pip_center_flag(int flag)
{
    pip_center_flag = flag;
}

pip_picture get_pip_picture()
{
    pip_picture p{};
    {
        std::shared_lock<std::shared_mutex> g(pip_lock);
        p.on = pip_sw;
        p.src = pip_rect;
        p.w = static_cast<int>(pip_dst_info.u32Width);
        p.h = static_cast<int>(pip_dst_info.u32Height);
    }
    pip_place(pip_position, p.w, p.h, &p.x, &p.y);
    // As the composition puts it: a place past an edge is pulled back inside.
    p.x = std::clamp(p.x, 0, std::max(0, JL_FRAME_W - p.w));
    // The inner maximum keeps the upper limit from falling below 0, which std::clamp does not
    // allow, should the inset ever be larger than the frame.
    p.y = std::clamp(p.y, 0, std::max(0, JL_FRAME_H - p.h));
    return p;
}

int set_pip_position(int pos)
{
    // Takes any value; pip_place maps those outside 0 to 5 to its fallback place.
    pip_position = pos;
    return 0;
}

int get_pip_position()
{
    return pip_position;
}

void set_bad_pip_window(int mode)
{
    // Switches buffer sizes, factor and origin together under the lock. pip_rect keeps its old
    // size, so the inset stays away until set_pip_rect, for instance through a zoom change, brings
    // the matching one.
    std::unique_lock<std::shared_mutex> g(pip_lock);
    bad_pip_mode = mode;
    if (mode) {
        pip_src_info = {52, 39, 52, 39, IMAGE_TYPE_RGB888};
        pip_dst_info = {208, 156, 208, 156, IMAGE_TYPE_RGB888};
        pip_origin_x = 320 - 52 / 2 + 1;
        pip_origin_y = 241 - 39 / 2;
    } else {
        pip_src_info = {100, 75, 100, 75, IMAGE_TYPE_RGB888};
        pip_dst_info = {200, 150, 200, 150, IMAGE_TYPE_RGB888};
        pip_origin_x = 320 - 100 / 2;
        pip_origin_y = 240 - 75 / 2;
    }
}

int set_bad_pip_point(int x_point, int y_point)
{
    vi_rect r;
    {
        std::unique_lock<std::shared_mutex> g(pip_lock);
        M_LOGI("bad pip point %d,%d", x_point, y_point);
        // The point is the middle of the window, so half the size is taken off. With a 52 x 39
        // window, the point 10, 300 gives x = -16, which is raised to 2, and y = 281.
        int x = x_point - pip_rect.w / 2, y = y_point - pip_rect.h / 2;
        if (x <= 1)
            x = 2;
        if (x + pip_rect.w > JL_FRAME_W)
            x = JL_FRAME_W - pip_rect.w;
        if (y <= 1)
            y = 2;
        if (y + pip_rect.h > JL_FRAME_H)
            y = JL_FRAME_H - pip_rect.h;
        pip_rect.x = x;
        pip_rect.y = y;
        r = pip_rect;
    }
    // Puts the inset on the side away from the window: a window starting in rows 0 to 200 sends it
    // to the bottom middle, a lower one to the top middle.
    set_pip_position(r.y >= 0 && r.y <= 200 ? 4 : 1);
    M_LOGI("pip_rect x:%d y:%d w:%d h:%d", r.x, r.y, r.w, r.h);
    return 0;
}
