// Worker threads of the user interface: slow or system-changing jobs off the main thread (USB
// gadget modes, the boot-logo restore, the key pause after a screen closes, the analogue output,
// the core's hot-spot tracking, the small infrared module). None touches LVGL: what the main
// thread must do is handed over with lv_async_call or picked up by an animation's callback.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "falcon_cmd.h"
#include "hal/evdev.h"
#include "krm256/TinySensor.h"
#include "krm256/m_ir256_vdcmd.h"
#include "resource/resource_manager.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "sensor/m_cvbs.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"
#include "tool/m_system_files.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

// The phone-app server (built with it).
int tcp_sendCVBS_state(int state);

namespace {

constexpr useconds_t kKeyPauseStepUs = 100000;
constexpr int kKeyPauseSteps = 6;
constexpr useconds_t kHotspotSettleUs = 500000;
constexpr unsigned kDvpSettleS = 2;
constexpr unsigned kDvpRestartS = 3;
constexpr int kCvbsSpinnerType = 1;
constexpr int kCvbsSpinnerUnits = 7;
constexpr int32_t kSpinnerDone = 100;

// The boot-logo restore: the boot loader's picture, padded to whole 512-byte blocks, followed by
// the kernel's picture, written to the logo partition.
constexpr const char *kUbootLogo = "/oem/qox_res/uboot_logo/logo.bmp";
constexpr const char *kUbootLogoTmp = "/tmp/logo.bmp";
constexpr const char *kKernelLogo = "/oem/qox_res/kernel_logo/logo_kernel_1024x768.jpg";
constexpr const char *kKernelLogoTmp = "/tmp/logo_kernel.bmp";
constexpr const char *kAppLogo = "/oem/qox_res/logo/logo_app_1024x768.jpg";
constexpr const char *kUserLogo = "/cfg/logo_app.jpg";
// The start-up logo is a screen-sized JPEG; its copy lives on the small settings partition.
constexpr long long kAppLogoMaxBytes = 8LL << 20;
constexpr const char *kLogoImageCmd =
    "cat /tmp/logo.bmp > /tmp/logo.img && truncate -s %512 /tmp/logo.img && cat /tmp/logo_kernel.bmp >>/tmp/logo.img";
constexpr const char *kLogoWriteCmd = "dd if=/tmp/logo.img  of=/dev/block/by-name/logo";

// 1 while set_vi_to_cvbs_out runs.
std::atomic<int> cvbs_switch_busy{0};

int arg_int(void *arg)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(arg));
}

void *int_arg(int v)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(v));
}

void keypad_off_on_main(void *)
{
    ui_keypad_enable(false);
}

void continuous_keys_on_main(void *)
{
    set_key_mode(1);
    ui_keypad_enable(true);
}

// The end of an analogue-output switch, shared by the spinner's callbacks; module: also set the
// small module's picture and the zoom again after the output went off.
void cvbs_switch_done(lv_obj_t *spinner, bool module)
{
    if (spinner) {
        lv_obj_t *overlay = lv_obj_get_parent(spinner);
        lv_obj_del(overlay ? overlay : spinner);
    }
    if (get_cvbs_out_state()) {
        settings_stop();
    } else {
        if (module) {
            ir256_imageBrightness(ini_int[INI_IMAGE_BRIGHTNESS]);
            ir256_imageContrast(ini_int[INI_IMAGE_CONTRAST]);
            setVideoscale(1);
            setVideoscale(ini_int[INI_ZOOM]);
        }
        tcp_sendCVBS_state(0);
        set_main_view_bg_opa(0);
        cvbs_text_close_display();
    }
    ui_keypad_enable(true);
}

} // namespace

// ---------------------------------------------------------------- USB gadget modes

void *m_usb_thread(void *)
{
    run_shell_cmd("/oem/usb/usb_ums.sh");
    M_LOGI("Enable usb mode");
    return nullptr;
}

void *m_adb_thread(void *)
{
    M_LOGI("=========adb_mode=========");
    run_shell_cmd("/oem/usb/usb_adb.sh &");
    M_LOGI("=========adb_mode end!=========");
    return nullptr;
}

// ---------------------------------------------------------------- boot logo

namespace {

// The start-up logo is shown from the interface thread at every start: only a picture that
// decodes within the interface's bounds takes the user's place.
bool app_logo_acceptable(const char *path)
{
    struct stat st;
    if (stat(m_path(path).c_str(), &st) != 0 || st.st_size > kAppLogoMaxBytes) {
        M_LOGE("%s refused: not there or more than %lld bytes", path, kAppLogoMaxBytes);
        return false;
    }
    return image_decodes(path, IMAGE_MAX_SIDE);
}

} // namespace

int write_boot_logo(const char *uboot_bmp, const char *kernel_jpg, const char *app_jpg)
{
    if (file_copy(uboot_bmp, kUbootLogoTmp) != 0) {
        M_LOGE("file_copy %s error! ", uboot_bmp);
        return 0;
    }
    if (jpg_to_bmp_Flip(kernel_jpg, kKernelLogoTmp) < 0) {
        M_LOGE("jpg_to_bmp_Flip /tmp/logo_kernel.bmp error!");
        return 0;
    }
    // Both pictures are known good before the boot partition is written.
    if (!app_logo_acceptable(app_jpg)) {
        M_LOGE("file_copy %s error!", app_jpg);
        return 0;
    }
    // Handed over as it stands: "%512" is truncate's round-up, not a format. The partition holds
    // the logo only once it reached the storage.
    if (run_shell_cmd(kLogoImageCmd) != 0 || run_shell_cmd(kLogoWriteCmd) != 0 || run_shell_cmd("sync") != 0) {
        M_LOGE("update logo failed");
        return 0;
    }
    if (file_install_checked(app_jpg, kUserLogo, kAppLogoMaxBytes, app_logo_acceptable) != 0) {
        M_LOGE("file_copy %s error!", app_jpg);
        return 0;
    }
    M_LOGE("update logo success");
    return 1;
}

void *m_logo_bak_update_thread(void *)
{
    write_boot_logo(kUbootLogo, kKernelLogo, kAppLogo);
    return nullptr;
}

// ---------------------------------------------------------------- key pause

void *m_set_dis_continua_key_thread(void *)
{
    // LVGL belongs to the main thread: the keypad steps go there, in this order.
    lv_async_call(keypad_off_on_main, nullptr);
    for (int i = 0; i < kKeyPauseSteps; i++)
        usleep(kKeyPauseStepUs);
    lv_async_call(continuous_keys_on_main, nullptr);
    return nullptr;
}

// ---------------------------------------------------------------- analogue output

void *m_cvbs_sw_thread(void *arg)
{
    if (arg_int(arg))
        cvbs_media_init();
    else
        cvbs_media_uninit();
    return nullptr;
}

void m_cvbs_sw_load_spinner_ready_cb(lv_anim_t *a)
{
    cvbs_switch_done(static_cast<lv_obj_t *>(a->var), true);
}

void cvbs_anim_exec_callback(void *spinner, int32_t value)
{
    if (value >= kSpinnerDone)
        cvbs_switch_done(static_cast<lv_obj_t *>(spinner), false);
}

int set_vi_to_cvbs_out(int on)
{
    int idle = 0;
    if (!cvbs_switch_busy.compare_exchange_strong(idle, 1))
        return 0;
    m_load_spinner(kCvbsSpinnerType, kCvbsSpinnerUnits);
    if (on) {
        pause_hostpot_timer();
        tcp_sendCVBS_state(1);
        cvbs_text_display("=====CVBS=====");
        set_main_view_bg_opa(1);
        jl_module_stop();
        jl_set_outputCVBS(0);
    } else {
        jl_module_start();
    }
    cvbs_switch_busy = 0;
    return 1;
}

void *sw_cvbs_dvp_thread(void *arg)
{
    int on = arg_int(arg);
    sleep(kDvpSettleS);
    ir256_set_cvbs_out(on);
    if (!on) {
        sleep(kDvpSettleS);
        jl_module_start();
        sleep(kDvpRestartS);
        ir256_i2c_send(4);
    } else {
        sleep(kDvpSettleS);
    }
    ir256_i2c_send(2);
    return nullptr;
}

// ---------------------------------------------------------------- hot spot

void *m_hotspot_sw_thread(void *arg)
{
    int value = arg_int(arg);
    jl_set_HotSpot(value);
    usleep(kHotspotSettleUs);
    // The tracking window follows the zoom: set it again once the core tracks.
    if (value != 0)
        setVideoscale(ini_int[INI_ZOOM]);
    return nullptr;
}

int set_hotspot_state(int use_flag, int current, int given)
{
    int value = use_flag ? !current : given;
    set_image_hotspot_icon(value);
    createThreadSimple(1, 1, 0, m_hotspot_sw_thread, int_arg(value));
    return value;
}

void hotspot_sw_async(int value)
{
    createThreadSimple(1, 1, 0, m_hotspot_sw_thread, int_arg(value));
}

// ---------------------------------------------------------------- small infrared module

void *m_mini256_init_thread(void *)
{
    M_LOGI("start!");
    init_mini_256();
    close_app_logo(0);
    M_LOGI("end!");
    return nullptr;
}

void *m_mini256_preview_stop_thread(void *)
{
    M_LOGI("preview_stop(0)");
    int r = preview_stop(0);
    M_LOGI("preview_stop(0) ret %d", r);
    return nullptr;
}

void *m_idle_thread(void *)
{
    return nullptr;
}
