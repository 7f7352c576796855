// Start-up settings and the core's identity: what the core answered at start-up, the sequence
// that applies every stored setting once the main screen stands, and the small state words the
// main screen and the phone-app server share.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <system_error>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sensor/ir_mode_api.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "sensor/m_recorder.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_log.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/settings_list_parts.h"
#include "ui/ui_builder.h"

ir_core_info current_info;

namespace {

// ---- core identity (written once at start-up on the main thread, read afterwards)
uint16_t detector_pixel;
uint16_t detector_type;
char material[16] = "VOx";
std::atomic<int> jl_new_mode{0};
std::atomic<uint16_t> jl_chip_mode{0};
char lens_focal[64];

constexpr const char *kGenerationText[] = {"old_jl_mode", "new_jl_mode", "new_jl_mode and new"};
constexpr const char *kMaterialVox = "VOx";
constexpr const char *kMaterialAsi = "α-Si";
constexpr int kMakerK11 = 2;
constexpr uint8_t kHwByteOffsetModel0 = 60;

// ---- state words: the phone-app server's threads read them while the main thread writes
std::atomic<int> cvbs_out_state{0};
std::atomic<int> laser_out_state{0};
std::atomic<int> video_ui_state{0};
std::atomic<int> laser_range_int{0};
std::atomic<int> laser_range_dec{0};
std::atomic<int> smart_aim_state{0};
std::atomic<int> real_distance{0};
int real_distance_logged = -1;
uint32_t settings_color[3];

// ---- start-up
std::atomic<std::thread::id> ui_thread{};
std::atomic<int> init_busy{0};
// The start-up worker: owned here and joined by settings_init_stop, so that it never runs on
// while the process exits and frees what it uses. worker_lock guards the thread and the flag.
std::mutex worker_lock;
std::condition_variable worker_wake;
std::thread worker;
bool worker_stop = false;

constexpr useconds_t kStepUs = 100000;
constexpr useconds_t kZoomStepUs = 50000;
constexpr useconds_t kCoverSettleUs = 250000;
constexpr useconds_t kImageBrightnessUs = 500000;
constexpr useconds_t kImageContrastUs = 1500000;
constexpr useconds_t kCoverOpenUs = 300000;
constexpr int kShutterCover = 3;
constexpr int kShutterAuto = 2;

// Byte i of a core answer, held in answer order in the 4-byte word the link fills.
uint8_t answer_byte(uint32_t word, int i)
{
    return static_cast<uint8_t>(word >> (24 - 8 * i));
}

// The last byte of an answer of n bytes; a longer answer is cut to the buffer.
uint8_t last_answer_byte(uint32_t word, int n)
{
    return answer_byte(word, std::min(n, 4) - 1);
}

int generation_of(int model, uint16_t chip, uint8_t sw, int width, int current)
{
    bool chip_7609 = chip == JL_CHIP_7609;
    switch (model) {
    case 0: return width == 384 ? (sw > 4 ? 1 : 0) : current;
    case 1:
    case 2: return sw <= 15 ? 0 : sw > 28 ? 2 : 1;
    case 3:
    case 4: return chip_7609 && sw <= 5 ? 0 : chip_7609 && sw > 20 ? 2 : 1;
    default: return current;
    }
}

uint8_t hw_byte_of(int model, uint16_t chip, uint8_t hw)
{
    if (model == 0)
        return static_cast<uint8_t>(hw + kHwByteOffsetModel0);
    if (chip == JL_CHIP_7609 && hw == 2)
        return 159;
    if (chip == JL_CHIP_7609 && hw == 1)
        return static_cast<uint8_t>(hw - 112);
    return 95;
}

void set_material(const char *text)
{
    snprintf(current_info.material, sizeof(current_info.material), "%s", text);
    snprintf(material, sizeof(material), "%s", text);
}

void keypad_on_main(void *on)
{
    ui_keypad_enable(on != nullptr);
    M_LOGI("keys %s", on ? "on" : "off");
    if (on)
        init_busy = 0;
}

// Waits the step's time; false when the worker is told to stop meanwhile.
bool worker_pause(useconds_t us)
{
    std::unique_lock<std::mutex> g(worker_lock);
    return !worker_wake.wait_for(g, std::chrono::microseconds(us), [] { return worker_stop; });
}

void *init_setting_thread(void *)
{
    set_ir_function(SETLIST_IMAGE_BRIGHTNESS, SET_REAPPLY, 0);
    if (!worker_pause(kImageBrightnessUs))
        return nullptr;
    set_ir_function(SETLIST_IMAGE_CONTRAST, SET_REAPPLY, 0);
    if (!worker_pause(kImageContrastUs))
        return nullptr;
    // No key may reach a core that is still being set up. lv_async_call is the one LVGL call a
    // worker makes: the main thread runs what it queues.
    lv_async_call(keypad_on_main, nullptr);
    if (!worker_pause(kStepUs))
        return nullptr;
    ir_update_hotspot_region();
    if (ini_int[INI_SHUTTER] != kShutterCover) {
        jl_cover_ctl(1);
        if (!worker_pause(kCoverOpenUs))
            return nullptr;
    }
    if (ini_int[INI_SHUTTER] == kShutterAuto) {
        set_auto_shutter_count(0);
        ir_set_shutter(0, 1);
    }
    if (!worker_pause(kStepUs))
        return nullptr;
    lv_async_call(keypad_on_main, reinterpret_cast<void *>(1));
    return nullptr;
}

void log_device_facts()
{
    M_LOGD("current_info.irModel:%s,w:%d,h:%d", current_info.irModel, current_info.width, current_info.height);
    int gen = std::clamp(current_info.new_mode, 0, 2);
    M_LOGD("MODE:%s", kGenerationText[gen]);
    M_LOGD("DETECTOR_PIXEL:%d", detector_pixel);
    M_LOGD("DETECTOR_TYPE:%d", detector_type);
    M_LOGD("SCREEN_SIZE:%s", "0.39(OLED)");
    char pixels[32];
    lv_disp_t *disp = lv_disp_get_default();
    snprintf(pixels, sizeof(pixels), "%dx%d", disp ? lv_disp_get_hor_res(disp) : 0, disp ? lv_disp_get_ver_res(disp) : 0);
    M_LOGD("SCREEN_PIXELS:%s", pixels);
    M_LOGD("BAT_CAPACITY:%s", "2000mAh(typ)");
    M_LOGD("HW_VERSION:%s", "1.0.0");
    M_LOGD("FW_VERSION:%s", "1.0.0");
    M_LOGD("APP_VERSION:%s", "2.0.8");
}

} // namespace

void settings_mark_ui_thread()
{
    ui_thread = std::this_thread::get_id();
}

bool settings_on_ui_thread()
{
    std::thread::id t = ui_thread;
    return t == std::thread::id{} || t == std::this_thread::get_id();
}

// ---------------------------------------------------------------- core identity

void set_irMode_info_jl(int model, int width, int height)
{
    current_info.devides_model = model;
    memset(current_info.irModel, 0, sizeof(current_info.irModel));
    snprintf(current_info.irModel, sizeof(current_info.irModel), "%s", "OVIS");
    snprintf(material, sizeof(material), "%s", kMaterialVox);
    current_info.width = static_cast<uint16_t>(width);
    current_info.height = static_cast<uint16_t>(height);
    detector_pixel = current_info.width;
    detector_type = current_info.height;
    M_LOGI("DETECTOR_PIXEL:%d DETECTOR_TYPE:%d", detector_pixel, detector_type);

    uint32_t answer = 0;
    int n = jl_get_sw_version(&answer);
    if (n > 0)
        current_info.irSw_version = last_answer_byte(answer, n);
    M_LOGI("current_info.irSw_version:%02x", current_info.irSw_version);
    answer = 0;
    n = jl_get_hw_version(&answer);
    if (n > 0)
        current_info.irHw_version = last_answer_byte(answer, n);
    M_LOGI("current_info.irHw_version:%x", current_info.irHw_version);
    answer = 0;
    n = jl_get_manufacturers(&answer);
    if (n > 0)
        current_info.ir_manufacturers = answer_byte(answer, 1);
    M_LOGI("current_info.ir_manufacturers:%x", current_info.ir_manufacturers);

    if (current_info.ir_manufacturers == kMakerK11 && current_info.width == 384 && current_info.height == 288)
        snprintf(current_info.irModel, sizeof(current_info.irModel), "%s", "VR-K11");

    int chip = jl_checkConnect();
    if (chip >= 0)
        jl_chip_mode = static_cast<uint16_t>(chip);
    M_LOGI("jl_chip_mode:%x", jl_chip_mode.load());

    current_info.irHw_version = hw_byte_of(model, jl_chip_mode, current_info.irHw_version);
    current_info.new_mode =
        generation_of(model, jl_chip_mode, current_info.irSw_version, current_info.width, current_info.new_mode);
    set_material(model == 0 ? kMaterialAsi : kMaterialVox);
    jl_new_mode = current_info.new_mode;
    M_LOGI("core generation %d: %s", current_info.new_mode, kGenerationText[std::clamp(current_info.new_mode, 0, 2)]);
}

int get_jl_new_mode()
{
    return jl_new_mode;
}

int get_jl_chip_mode()
{
    return jl_chip_mode;
}

uint16_t get_detector_pixel()
{
    return detector_pixel;
}

uint16_t get_detector_type()
{
    return detector_type;
}

const char *get_detector_material()
{
    return material;
}

void current_info_reset(uint16_t width, uint16_t height)
{
    detector_pixel = width;
    detector_type = height;
    snprintf(current_info.irModel, sizeof(current_info.irModel), "%s", "null");
    set_material(kMaterialVox);
    current_info.devides_model = 0;
}

void current_info_reset_640()
{
    current_info.width = 640;
    current_info.height = 480;
}

void set_lens_focal_text()
{
    snprintf(lens_focal, sizeof(lens_focal), "%s", "25mm");
}

const char *get_lens_focal_text()
{
    return lens_focal;
}

// ---------------------------------------------------------------- start-up

void init_setting_parameter()
{
    settings_mark_ui_thread();
    if (ini_int[INI_DIV_MODE_SWITCH])
        apply_div_startup_cfg();
    set_ir_function(SETLIST_BRIGHTNESS, SET_REAPPLY, 0);
    usleep(kStepUs);
    set_ir_function(SETLIST_PIP, SET_REAPPLY, 0);
    usleep(kStepUs);
    ir_set_palette(ini_int[INI_PALETTE]);
    usleep(kStepUs);
    set_image_hotspot_icon(ini_int[INI_HOSTPOT]);
    jl_set_HotSpot(static_cast<uint8_t>(ini_int[INI_HOSTPOT]));
    usleep(kStepUs);
    set_sub_sub_dde_mode(ini_int[INI_SCENE_MODE]);
    settings_value_name_show(SETLIST_SCENE, ini_int[INI_SCENE_MODE]);
    set_image_scene_icon(ini_int[INI_SCENE_MODE]);
    set_ir_function(SETLIST_ZOOM, SET_REAPPLY, 0);
    usleep(kZoomStepUs);

    if (ini_int[INI_SHUTTER] == kShutterCover) {
        set_cover_auto_state(1);
        jl_cover_ctl(0);
        usleep(kCoverSettleUs);
        jl_set_shutter_state(0);
    } else {
        set_cover_auto_state(0);
        jl_cover_ctl(0);
        jl_set_shutter_state(0);
        usleep(kCoverSettleUs);
        set_auto_shutter_count(0);
    }
    settings_value_name_show(SETLIST_SHUTTER, ini_int[INI_SHUTTER]);
    set_image_shutter_text_icon(ini_int[INI_SHUTTER]);

    set_freeze_mode_enable(ini_int[INI_POWER_FUN]);
    set_ui_compose_state(ini_int[INI_VIDEO_UI]);
    set_image_auto_poweroff_icon(ini_int[INI_AUTO_POWEROFF_TIME]);
    m_recorder_set_video_time(static_cast<unsigned>(ini_int[INI_VIDEO_TIME]));
    set_pip_position(ini_int[INI_PIP_DIRECTION]);
    set_pip_div_direction(static_cast<unsigned>(ini_int[INI_PIP_DIRECTION]));

    log_device_facts();
    // A worker of an earlier start-up has ended before the next one begins.
    settings_init_stop();
    init_busy = 1;
    std::lock_guard<std::mutex> g(worker_lock);
    worker_stop = false;
    try {
        worker = std::thread([] { init_setting_thread(nullptr); });
    } catch (const std::system_error &e) {
        M_LOGE("start-up settings worker: %s", e.what());
        init_busy = 0;
    }
}

void settings_init_stop()
{
    std::thread done;
    {
        std::lock_guard<std::mutex> g(worker_lock);
        worker_stop = true;
        done.swap(worker);
    }
    worker_wake.notify_all();
    if (done.joinable())
        done.join();
}

int get_init_setting_busy()
{
    return init_busy;
}

// ---------------------------------------------------------------- state words

int get_cvbs_out_state()
{
    return cvbs_out_state;
}

void set_cvbs_out_state(int state)
{
    cvbs_out_state = state;
    M_LOGD("g_cvbs_out_state %d", state);
}

int get_laser_out_state()
{
    return laser_out_state;
}

void set_laser_out_state(int state)
{
    laser_out_state = state;
    M_LOGD("laser out state %d", state);
}

int get_video_ui_state()
{
    video_ui_state = ini_int[INI_VIDEO_UI];
    return video_ui_state;
}

void set_laser_range_int(int whole)
{
    laser_range_int = whole;
}

void set_laser_range_dec(int tenths)
{
    laser_range_dec = tenths;
}

int get_laser_range_int()
{
    return laser_range_int;
}

int get_laser_range_dec()
{
    return laser_range_dec;
}

void set_smart_aim_state(int state)
{
    smart_aim_state = state;
    M_LOGD("g_smart_aim_state %d", state);
}

int get_smart_aim_state()
{
    return smart_aim_state;
}

void set_real_distance(int tenths)
{
    real_distance = tenths;
    if (tenths == real_distance_logged)
        return;
    M_LOGI("Laser rang: %d.%dm", tenths / 10, tenths % 10);
    set_div_group_text();
    real_distance_logged = tenths;
}

int get_real_distance()
{
    return real_distance;
}

void set_settings_color_0(uint32_t c)
{
    settings_color[0] = c;
}

void set_settings_color_1(uint32_t c)
{
    settings_color[1] = c;
}

void set_settings_color_2(uint32_t c)
{
    settings_color[2] = c;
}

uint32_t get_settings_color_0()
{
    return settings_color[0];
}

uint32_t get_settings_color_1()
{
    return settings_color[1];
}

uint32_t get_settings_color_2()
{
    return settings_color[2];
}

uint32_t *get_settings_color_triple()
{
    return settings_color;
}
