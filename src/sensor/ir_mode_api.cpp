// Image settings of the infrared core. Command results are not checked here: a setting the
// core did not take stays unapplied, as on a device without a core.
#include "sensor/ir_mode_api.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "tool/m_log.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"

namespace {

// The core's sensor grid, to which frame coordinates are scaled.
constexpr int kSensorW = 384, kSensorH = 288;
// Pauses the core needs between the commands of one setting.
constexpr useconds_t kSceneGapUs = 50000;
constexpr useconds_t kZoneGapUs = 30000;
constexpr useconds_t kShutterGapUs = 200000;
constexpr useconds_t kShutterReadUs = 500000;
constexpr useconds_t kShutterKeyUs = 20000;
constexpr int kShutterModeCover = 3;

struct SceneRow {
    int dde_mode, dde, denoise;
};
// Scene modes 1..3; 4 (custom) comes from the settings.
constexpr SceneRow kScenes[] = {{0, 6, 9}, {0, 10, 2}, {1, 10, 2}};

std::atomic<int> cover_auto{1};

uint8_t byte_of(int v)
{
    return static_cast<uint8_t>(v);
}

} // namespace

int set_sub_sub_dde_mode(int type)
{
    SceneRow row;
    if (type >= 1 && type <= 3) {
        row = kScenes[type - 1];
    } else if (type == 4) {
        const int val = ini_int[INI_IMAGE_DDE_VAL], dn = ini_int[INI_IMAGE_DENOISING];
        row.dde_mode = ini_int[INI_IMAGE_DDE_MODE];
        row.dde = val == 0 ? 1 : val == 3 ? 10 : 3 * val;
        row.denoise = dn == 0 ? 1 : 3 * dn;
    } else {
        return 0;
    }
    jl_set_imageDDE_mode(byte_of(row.dde_mode));
    usleep(kSceneGapUs);
    jl_set_imageDDE(byte_of(row.dde));
    usleep(kSceneGapUs);
    jl_set_imageDenoise(byte_of(row.denoise));
    usleep(kSceneGapUs);
    if (type == 1)
        M_LOGD("jl_chip_mode_7605:0x%x", get_jl_chip_mode());
    return 0;
}

int ir_set_scene_mode(int mode)
{
    return set_sub_sub_dde_mode(mode);
}

int ir_set_palette(int palette)
{
    return jl_set_Pallet(byte_of(palette));
}

int ir_set_brightness(int brightness)
{
    return jl_set_imageBrightness(byte_of(brightness));
}

int ir_set_contrast(int contrast)
{
    return jl_set_imageContrast(byte_of(contrast));
}

int set_jl_zone_hotspot(int x, int y, int w, int h)
{
    const uint16_t x1 = static_cast<uint16_t>(x * kSensorW / JL_FRAME_W);
    const uint16_t y1 = static_cast<uint16_t>(y * kSensorH / JL_FRAME_H);
    const uint16_t x2 = static_cast<uint16_t>(x1 + w * kSensorW / JL_FRAME_W);
    const uint16_t y2 = static_cast<uint16_t>(y1 + h * kSensorH / JL_FRAME_H);
    M_LOGI("frame zone x:%d y:%d w:%d h:%d -> sensor zone %u,%u,%u,%u", x, y, w, h, x1, y1, x2, y2);
    usleep(kZoneGapUs);
    return jl_set_zone_HotSpot(x1, y1, x2, y2);
}

int set_jl_hotspot_region(int x, int y, int w, int h, int zoom)
{
    jl_set_HotSpot_Zoom(zoom == 2 || zoom == 4 || zoom == 8 ? 2 : 1);
    return set_jl_zone_hotspot(x, y, w, h);
}

int ir_update_hotspot_region()
{
    if (!ini_int[INI_HOSTPOT])
        return 0;
    vi_rect r = get_vi_rga_rect();
    return set_jl_hotspot_region(r.x, r.y, r.w, r.h, ini_int[INI_ZOOM]);
}

void ir_sync_cover_state()
{
    if (ini_int[INI_SHUTTER] == kShutterModeCover && cover_auto == 0) {
        cover_auto = 1;
        jl_cover_ctl(0);
    } else if (ini_int[INI_SHUTTER] != kShutterModeCover && cover_auto == 1) {
        cover_auto = 0;
        jl_cover_ctl(1);
    }
}

void set_cover_auto_state(int on)
{
    cover_auto = on;
}

int get_cover_auto_state()
{
    return cover_auto;
}

void *ir_set_shutter_thread(void *arg)
{
    int mode = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    int state = get_shutter_state();
    usleep(kShutterReadUs);
    if (state < 0) {
        M_LOGI("======get_shutter_state:%d", state);
        return nullptr;
    }
    M_LOGI("shutter state %d, core generation %d", state, get_jl_new_mode());
    if (mode == kShutterModeCover)
        mode = 0;
    jl_set_shutter_state(0);
    if (mode != 0) {
        usleep(kShutterGapUs);
        jl_set_shutter_state(1);
        set_auto_shutter_count(0);
    }
    M_LOGI("m_shutter_thread:%d", mode);
    return nullptr;
}

int ir_set_shutter(int in_thread, int mode)
{
    if (in_thread) {
        ir_sync_cover_state();
        return createThreadSimple(1, 1, 0, ir_set_shutter_thread,
                                  reinterpret_cast<void *>(static_cast<intptr_t>(mode)));
    }
    if (ini_int[INI_SHUTTER] == kShutterModeCover) {
        jl_set_shutter_state(4);
        usleep(kShutterGapUs);
    } else {
        usleep(kShutterKeyUs);
        jl_set_shutter_state(1);
    }
    return 0;
}
