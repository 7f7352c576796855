// Analogue and USB video output. The blend stage hands every composed frame to
// cvbs_feed_frame, which passes every second one to an RGA channel (720 x 576 UYVY, PAL's
// 25 frames a second from the 50 of the pipeline); loopPull_cvbsThread pulls the converted
// frames and sends each as one bulk transfer to the MS9123 adapter.
#include "sensor/m_cvbs.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "lvgl.h"
#include "ms91xx_transfer.h"
#include "rkmedia_api.h"
#include "sensor/jl_module.h"
#include "sensor/m_recorder.h"
#include "sensor/m_rtsp.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_gpio_ctrl.h"
#include "tool/m_log.h"
#include "tool/m_thread.h"

namespace {

constexpr int kPresenceGpio = 3;
constexpr int kEnableGpio = 16;

constexpr uint16_t kUsbVendorId = 0x345F;
constexpr uint16_t kUsbProductId = 0x9132;
constexpr int kUsbInterface = 0;
constexpr int kBulkEndpoint = 4;
constexpr int kBulkTimeoutMs = 300;
constexpr int kMemColorSpace = 2;
constexpr int kVideoInColorSpace = 2;
constexpr int kVideoOutMode = 17;
constexpr int kVideoOutOutput = 1;
constexpr int kFrameRegister = 0xF202;
constexpr int kOpenTries = 3;

constexpr int kFrameCountWrap = 65530;
constexpr int kEmptyPullLimit = 100;
// Bounds every wait of the pull thread, so that it sees a stop even if nothing wakes it.
constexpr int kPullTimeoutMs = 500;
constexpr int kThreadEndWaitMs = 1000;

const media_chn cvbs_rga_chn{RK_ID_RGA, 6, 6};

// --- analogue chain (cvbs_state)
std::atomic<int> cvbs_running{0};
std::atomic<int> cvbs_frame_count{0};
std::atomic<int> cvbs_null_count{0}; // over the process's life
std::atomic<int> cvbs_threads{0};    // pull threads that have not yet left

// --- USB adapter: set up and torn down by init/uninit, used by the pull thread in between
libusb_device **usb_list = nullptr;
libusb_device_handle *usb_handle = nullptr;
bool adapter_opened = false;
bool usb_context_up = false;
int trigger_toggle = 0;
int video_width = CVBS_WIDTH;
int video_height = CVBS_HEIGHT;

// The adapter library and libusb set up by ms9123_init, released in reverse order.
void usb_release()
{
    if (usb_list) {
        libusb_free_device_list(usb_list, 1);
        usb_list = nullptr;
    }
    if (usb_handle) {
        libusb_close(usb_handle);
        usb_handle = nullptr;
    }
    adapter_opened = false;
    if (usb_context_up) {
        libusb_exit(nullptr);
        usb_context_up = false;
    }
}

// The blend stage goes only when no other consumer still uses it.
void blend_release_if_unused()
{
    if (m_recorder_get_stop_state() != 0 && get_rtsp_stop_state() != 0)
        m_ui_vi_blend_uninit();
}

bool wait_pull_thread_end()
{
    for (int waited = 0; cvbs_threads.load() > 0; waited += 5) {
        if (waited >= kThreadEndWaitMs)
            return false;
        usleep(5000);
    }
    return true;
}

uint8_t clamp_byte(double v)
{
    if (v < 0)
        return 0;
    if (v > 255)
        return 255;
    return static_cast<uint8_t>(std::lround(v));
}

} // namespace

int cvbs_media_init()
{
    M_LOGI("cvbs_rkmedia_start %d", cvbs_running.load());
    if (cvbs_running) {
        // The settings switch toggles: a second init switches the output off.
        cvbs_media_uninit();
        return -1;
    }
    int ret = ms9123_init();
    if (ret < 0) {
        M_LOGE("ms9123_init ret %d", ret);
        return -1;
    }
    m_ui_vi_blend_init();
    m_ui_vi_blend_start();

    int w = lv_disp_get_hor_res(nullptr);
    int h = lv_disp_get_ver_res(nullptr);
    RGA_ATTR_S attr{};
    attr.stImgIn = {IMAGE_TYPE_ARGB8888, 0, 0, static_cast<RK_U32>(w), static_cast<RK_U32>(h),
                    static_cast<RK_U32>(w), static_cast<RK_U32>(h)};
    attr.stImgOut = {IMAGE_TYPE_UYVY422, 0, 0, CVBS_WIDTH, CVBS_HEIGHT, CVBS_WIDTH, CVBS_HEIGHT};
    attr.u16Rotaion = 0;
    attr.bEnBufPool = RK_TRUE;
    attr.u16BufPoolCnt = 3;
    attr.enFlip = RGA_FLIP_NULL;
    ret = RK_MPI_RGA_CreateChn(cvbs_rga_chn.s32ChnId, &attr);
    if (ret) {
        M_LOGE("Create rga falied! r");
        // Nothing of a failed start stays on: the adapter is closed and powered down.
        ms9123_uninit();
        blend_release_if_unused();
        return -1;
    }

    usleep(100 * 1000);
    cvbs_running = 1;
    cvbs_threads++;
    if (createThreadSimple(1, 1, 0, loopPull_cvbsThread, nullptr) != 0) {
        cvbs_threads--;
        cvbs_running = 0;
        M_LOGE("loopPull_cvbsThread not started");
        RK_MPI_RGA_DestroyChn(cvbs_rga_chn.s32ChnId);
        ms9123_uninit();
        blend_release_if_unused();
        return -1;
    }
    set_cvbs_vi_state(1);
    M_LOGI("cvbs_init ok %d %d", CVBS_WIDTH, CVBS_HEIGHT);
    return 0;
}

int cvbs_media_uninit()
{
    if (!cvbs_running)
        return -1;
    cvbs_running = 0;
    usleep(100 * 1000);
    int ret = RK_MPI_RGA_DestroyChn(cvbs_rga_chn.s32ChnId);
    if (ret) {
        M_LOGE("ERROR: Destroy VENC[0] error! ret=%d", ret);
        return -1;
    }
    // The adapter is closed only once the pull thread can no longer be sending to it.
    if (!wait_pull_thread_end())
        M_LOGE("loopPull_cvbsThread still running");
    ms9123_uninit();
    if (get_rtsp_stop_state() != 0)
        set_cvbs_vi_state(0); // the stream uses the same route
    blend_release_if_unused();
    M_LOGI("cvbs_venc_uninit complete");
    return 0;
}

int get_cvbs_media_state()
{
    return cvbs_running;
}

void cvbs_feed_frame(MEDIA_BUFFER mb)
{
    if (!cvbs_running)
        return;
    int count = ++cvbs_frame_count;
    if (count % 2 == 0)
        RK_MPI_SYS_SendMediaBuffer(cvbs_rga_chn.enModId, cvbs_rga_chn.s32ChnId, mb);
    if (count > kFrameCountWrap)
        cvbs_frame_count = 0;
}

void *loopPull_cvbsThread(void *)
{
    using clock = std::chrono::steady_clock;
    while (cvbs_running) {
        auto start = clock::now();
        MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(cvbs_rga_chn.enModId, cvbs_rga_chn.s32ChnId, kPullTimeoutMs);
        size_t size = mb ? RK_MPI_MB_GetSize(mb) : 0;
        if (mb && size > 0) {
            ms9123_send_frame(RK_MPI_MB_GetPtr(mb), static_cast<int>(size));
            RK_MPI_MB_ReleaseBuffer(mb);
            continue;
        }
        if (mb)
            RK_MPI_MB_ReleaseBuffer(mb);
        // A pull that only waited out its time-out found no frame yet; it is not an empty one.
        if (!mb && clock::now() - start >= std::chrono::milliseconds(kPullTimeoutMs))
            continue;
        M_LOGE("loopPull_cvbsThread  src_mb  %zu===", size);
        usleep(20 * 1000);
        if (++cvbs_null_count > kEmptyPullLimit) {
            M_LOGE("loopPull_cvbsThread data_null_num > 100 break!!!");
            break;
        }
    }
    cvbs_threads--;
    return nullptr;
}

int cvbs_engpio_init()
{
    cvbs_engpio_check_init();
    get_cvbs_dev_state();
    sysfs_gpio_request(kEnableGpio, 0);
    int ret = sysfs_gpio_set_value(kEnableGpio, 0);
    M_LOGD("--------------cvbs_engpio_init:%d---------------:", kEnableGpio);
    return ret;
}

int cvbs_engpio_check_init()
{
    int ret = sysfs_gpio_export(kPresenceGpio);
    M_LOGD("--------------cvbs_engpio_check_init:%d  ret %d---------------:", kPresenceGpio, ret);
    return ret;
}

int get_cvbs_dev_state()
{
    int ret = sysfs_gpio_get_value(kPresenceGpio);
    M_LOGD("--------------get_cvbs_dev_state ret:%d---------------:", ret);
    return ret;
}

int cvbs_engpio_ctl(int val)
{
    int ret = sysfs_gpio_set_value(kEnableGpio, val);
    printf("--------------cvbs_engpio_ctl val:%d---------------:\n", val);
    return ret;
}

int ms9123_open_device()
{
    for (int i = 0; i < kOpenTries; i++) {
        usb_handle = libusb_open_device_with_vid_pid(nullptr, kUsbVendorId, kUsbProductId);
        if (!usb_handle)
            usb_handle = libusb_open_device_with_vid_pid(nullptr, kUsbVendorId, kUsbProductId);
        if (usb_handle) {
            printf("Device Opened\n");
            adapter_opened = true;
        } else {
            perror("Cannot open device");
        }
        usleep(100 * 1000);
        if (usb_handle)
            return 0;
    }
    return -1;
}

int ms9123_init()
{
    int r = libusb_init(nullptr);
    if (r < 0) {
        printf("libusb_init r = %d\n", r);
        return r;
    }
    usb_context_up = true;
    ssize_t cnt = libusb_get_device_list(nullptr, &usb_list);
    if (cnt < 0) {
        printf("libusb_get_device_list cnt = %zd\n", cnt);
        usb_list = nullptr;
        usb_release();
        return static_cast<int>(cnt);
    }
    r = ms9123_open_device();
    if (r < 0) {
        printf("not ms9123 = %d\n", r);
        usb_release();
        return -1;
    }
    video_width = CVBS_WIDTH;
    video_height = CVBS_HEIGHT;
    // The adapter's answers are not checked: it reports nothing useful back.
    ms91xx_claimInterface(usb_handle, kUsbInterface);
    ms91xx_set_start_trans(usb_handle, 0);
    ms91xx_set_power_on(usb_handle, 1);
    usleep(50 * 1000);
    ms9123_set_video_mode();
    ms91xx_set_video_on(usb_handle, 1);
    printf("ms9123_init complete\n");
    return 0;
}

void ms9123_set_video_mode()
{
    ms91xx_set_transfer_mode_frame(usb_handle);
    printf("mVieonInMEMColorSpace = %d\n", kMemColorSpace);
    printf("mVideoInColorSpace = %d\n", kVideoInColorSpace);
    ms91xx_set_video_in(usb_handle, (video_width + 3) / 4 * 4, video_height,
                        (kMemColorSpace << 4) | kVideoInColorSpace, 0);
    ms91xx_set_video_out(usb_handle, kVideoOutMode, kVideoOutOutput, video_width, video_height);
    printf("width = %d\n", video_width);
    ms91xx_set_start_trans(usb_handle, 1);
}

int ms9123_send_frame(const void *data, int size)
{
    ms91xx_usbBulkTransfer(usb_handle, kBulkEndpoint, data, size, kBulkTimeoutMs);
    trigger_toggle ^= 1;
    ms91xx_frame_trigger_switch(usb_handle, trigger_toggle);
    ms91xx_xdata_write(usb_handle, kFrameRegister, 1);
    return 0;
}

int ms9123_uninit()
{
    if (usb_handle) {
        ms91xx_set_video_on(usb_handle, 0);
        usleep(50 * 1000);
        ms91xx_set_power_on(usb_handle, 0);
        ms91xx_releaseInterface(usb_handle, kUsbInterface);
    }
    usb_release();
    trigger_toggle = 0;
    printf("ms9123_uninit complete\n");
    usleep(500 * 1000);
    cvbs_engpio_ctl(0);
    return 0;
}

void rgb24_to_uyvy(int width, int height, const unsigned char *src, unsigned char *dst)
{
    long pixels = static_cast<long>(width) * height;
    for (long i = 0; i < pixels; i++) {
        double b = src[i * 3], g = src[i * 3 + 1], r = src[i * 3 + 2];
        double chroma = (i % 2 == 0) ? -0.148 * r - 0.291 * g + 0.439 * b + 128
                                     : 0.439 * r - 0.368 * g - 0.071 * b + 128;
        dst[i * 2] = clamp_byte(chroma);
        dst[i * 2 + 1] = clamp_byte(0.257 * r + 0.504 * g + 0.098 * b + 16);
    }
}
