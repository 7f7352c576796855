// The 256x192 module's image settings, shutter and hot-spot marker, and its measurement
// settings, calibrations, correction tables, firmware update and defective pixels.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "falcon_cmd.h"
#include "krm256/TinySensor.h"
#include "krm256/zevoc/camera.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"
#include "ui/common.h"
#include "vdcmd.h"

// The main screen's hot-spot marker, placed from 640x480 coordinates.
void set_hotspot_img_pos(int x, int y);

int zevoc_auto_gain = 0;
int ir256_last_error = 0;

namespace {

// Image parameter numbers of the module.
enum : int { kTnr = 0, kSnr = 1, kDde = 2, kBrightness = 3, kContrast = 4, kAgc = 5, kMirrorFlip = 9, kFlyer = 10 };
// Measurement parameter numbers.
enum : int { kDistance = 0, kEmissivity = 3, kGainSelect = 5 };
// Slots of the image-parameter cache.
enum : int {
    kSlotPalette, kSlotEmissivity, kSlotGain, kSlotBrightness, kSlotContrast, kSlotAgc,
    kSlotDde, kSlotSnr, kSlotTnr, kSlotFusion, kSlotOsd,
};

int ir256_image_params[IR256_PARAM_COUNT] = {};
uint16_t hot_rect[4] = {0, 0, 640, 480};
int high_gain = 0;
int two_point_state = 0;

constexpr int kPaletteCodes[] = {1, 11, 15, 5, 4, 18}; // palettes 1..6
constexpr int kBrightnessTable[] = {0, 16, 32, 64, 96, 128, 144, 160, 176, 192, 240};
constexpr int kContrastTable[] = {69, 80, 87, 101, 114, 128, 144, 160, 176, 192, 240};
constexpr int kMidValue = 128;

bool not_started(const char *fn)
{
    if (mini256_started)
        return false;
    M_LOGE("ir256:%s:  mini256_start [%d]", fn, mini256_started.load());
    return true;
}

int table_value(const int (&table)[11], int setting)
{
    return setting >= 0 && setting <= 10 ? table[setting] : kMidValue;
}

// One image parameter written and cached: the value, or -1.
int set_cached(const char *fn, const char *name, int number, int slot, int value)
{
    if (not_started(fn))
        return -1;
    if (set_prop_image_params(number, value) != 0) {
        M_LOGE("ir256:SET %s failed [%d]", name, value);
        return -1;
    }
    ir256_image_params[slot] = value;
    return value;
}

int set_level(const char *fn, const char *name, int number, int slot, int module_value)
{
    if (not_started(fn))
        return -1;
    if (set_prop_image_params(number, module_value) != 0) {
        M_LOGE("ir256:SET %s failed [%d]", name, module_value);
        return -1;
    }
    ir256_image_params[slot] = module_value;
    M_LOGI("ir256:SET %s successful [%d]", name, module_value);
    return module_value;
}

// A calibration step tried until the module takes it; the last result.
int try_step(const char *what, int tries, const std::function<int()> &step)
{
    int ret = -1;
    for (int i = 0; i < tries; i++) {
        ret = step();
        M_LOGI("ir256:%s try %d ret %d", what, i, ret);
        if (ret == 0)
            break;
    }
    return ret;
}

void logged_once(const char *what, int ret)
{
    if (ret == 0)
        M_LOGI("ir256:%s success", what);
    else
        M_LOGE("ir256:%s fail %d", what, ret);
}

uint16_t to_kelvin(int celsius)
{
    return static_cast<uint16_t>(celsius + 273.15);
}

struct TableFile {
    const char *name;
    size_t bytes;
    int (*set)(const uint16_t *);
    int (*get)(uint16_t *);
    bool check_exists;
};

constexpr TableFile kKt{"kt", TPD_KT_BT_SIZE, set_tpd_kt_array, get_tpd_kt_array, true};
constexpr TableFile kBt{"bt", TPD_KT_BT_SIZE, set_tpd_bt_array, get_tpd_bt_array, false};
constexpr TableFile kNucT{"nuc-t", TPD_NUC_T_SIZE, set_tpd_nuc_t_array, get_tpd_nuc_t_array, false};

int upload_table(const TableFile &t, const char *path)
{
    if (!path)
        return -1;
    std::string p = m_path(path);
    if (t.check_exists && access(p.c_str(), F_OK) != 0) {
        M_LOGE("ir256: File '%s' not exist", path);
        return -1;
    }
    FILE *f = m_path_fopen(p, "rb");
    if (!f) {
        M_LOGE("ir256:open file %s  error!", path);
        return -1;
    }
    std::vector<uint16_t> table(t.bytes / 2, 0), back(t.bytes / 2, 0);
    size_t got = fread(table.data(), 1, t.bytes, f);
    fclose(f);
    // A short file would send the rest of the table as zeros into the module's flash.
    if (got != t.bytes) {
        M_LOGE("ir256:%s table %s has %zu of %zu bytes", t.name, path, got, t.bytes);
        return -1;
    }
    int ret = t.set(table.data());
    M_LOGI("ir256:set %s ret %d first %u last %u", t.name, ret, table.front(), table.back());
    if (ret != 0)
        return -1;
    ret = t.get(back.data());
    M_LOGI("ir256:get %s ret %d first %u last %u", t.name, ret, back.front(), back.back());
    return 0;
}

int dpc_change(const char *fn, const char *op, int (*change)(uint32_t), int x, int y)
{
    M_LOGI("ir256:%s: position.x %d position.y %d ", fn, x, y);
    uint32_t point = static_cast<uint32_t>(y) << 16 | (static_cast<uint32_t>(x) & 0xFFFF);
    int ret = change(point);
    if (ret < 0) {
        M_LOGE("ir256:%s: %s position.x %d position.y %d  error ret = %d ", fn, op, x, y, ret);
        return -1;
    }
    M_LOGI("ir256:%s: %s ret = %d ", fn, op, ret);
    ret = config_save(5);
    if (ret < 0) {
        M_LOGE("ir256:%s: spi_config_save  error ret = %d ", fn, ret);
        return -1;
    }
    return 0;
}

} // namespace

// ------------------------------------------------------------------ image settings

int ir256_set_Pallet(int palette)
{
    if (not_started(__func__))
        return -1;
    int ret = 0;
    if (palette >= 1 && palette <= 6)
        ret = pseudo_color_set(0, kPaletteCodes[palette - 1]);
    M_LOGI("ir256:ir256_set_Pallet :%d ret %d", palette, ret);
    return ret;
}

int ir256_setPallet(int index)
{
    ir256_image_params[kSlotPalette] = index;
    M_LOGI("ir256:SET pallet Success Success is %d", index);
    return index;
}

int ir256_imageBrightness(int setting)
{
    return set_level(__func__, "Brightness", kBrightness, kSlotBrightness, table_value(kBrightnessTable, setting));
}

int ir256_imageContrast(int setting)
{
    return set_level(__func__, "Contrast", kContrast, kSlotContrast, table_value(kContrastTable, setting));
}

int ir256_set_imageAgc(int value)
{
    return set_cached(__func__, "AGC", kAgc, kSlotAgc, value);
}

int ir256_set_imageDde(int value)
{
    return set_cached(__func__, "DDE", kDde, kSlotDde, value);
}

int ir256_set_imageSnr(int value)
{
    return set_cached(__func__, "SNR", kSnr, kSlotSnr, value);
}

int ir256_set_imageTnr(int value)
{
    return set_cached(__func__, "TNR", kTnr, kSlotTnr, value);
}

int ir256_get_imageAgc()
{
    return ir256_image_params[kSlotAgc];
}

int ir256_get_imageDde()
{
    return ir256_image_params[kSlotDde];
}

int ir256_get_imageSnr()
{
    return ir256_image_params[kSlotSnr];
}

int ir256_get_imageTnr()
{
    return ir256_image_params[kSlotTnr];
}

int ir256_set_imageDDE_mode(int mode)
{
    struct Row {
        int mode, dde, agc, tnr, snr;
    };
    constexpr Row kRows[] = {{2, 2, 2, 3, 3}, {3, 3, 3, 2, 2}};
    constexpr Row kOther{0, 2, 4, 4, 4};
    if (mode == 4) {
        // Custom: the user's detail value and noise level; AGC follows the detail mode.
        struct Noise {
            int tnr, snr;
        };
        constexpr Noise kNoise[] = {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}, {3, 3}};
        ir256_set_imageDde(get_ini_intVal(INI_IMAGE_DDE_VAL));
        int level = get_ini_intVal(INI_IMAGE_DENOISING);
        if (level >= 0 && level < static_cast<int>(std::size(kNoise))) {
            ir256_set_imageTnr(kNoise[level].tnr);
            ir256_set_imageSnr(kNoise[level].snr);
        }
        int dde_mode = get_ini_intVal(INI_IMAGE_DDE_MODE);
        if (dde_mode == 0 || dde_mode == 1)
            ir256_set_imageAgc(dde_mode == 0 ? 2 : 4);
        return 1;
    }
    Row r = kOther;
    for (const Row &row : kRows)
        if (row.mode == mode)
            r = row;
    ir256_set_imageDde(r.dde);
    ir256_set_imageAgc(r.agc);
    ir256_set_imageTnr(r.tnr);
    ir256_set_imageSnr(r.snr);
    return 1;
}

int ir256_set_imageFlyerMode(int mode)
{
    if (not_started(__func__))
        return -1;
    int ret = set_prop_image_params(kFlyer, mode);
    if (ret != 0) {
        M_LOGE("ir256:SET set_prop_image_params failed [%d]", ret);
        return -1;
    }
    return mode;
}

int setMirror_flip(int value)
{
    if (set_prop_image_params(kMirrorFlip, value) != 0) {
        M_LOGE("ir256:setMirror_flip failed [%d]", value);
        return -1;
    }
    M_LOGI("ir256:setMirror_flip successful [%d]", value);
    return value;
}

void get_ZevocParms()
{
    if (not_started(__func__))
        return;
    struct Read {
        int number, slot;
        const char *name;
    };
    constexpr Read kReads[] = {{kBrightness, kSlotBrightness, "brightness"}, {kContrast, kSlotContrast, "contrast"},
                               {kAgc, kSlotAgc, "agc"},                      {kDde, kSlotDde, "dde"},
                               {kSnr, kSlotSnr, "snr"},                      {kTnr, kSlotTnr, "tnr"}};
    for (const Read &r : kReads) {
        int16_t v = 0;
        int ret = get_prop_image_params(r.number, &v);
        if (ret == 0)
            ir256_image_params[r.slot] = static_cast<uint16_t>(v);
        M_LOGI("ir256:get %s %d ret %d", r.name, ir256_image_params[r.slot], ret);
    }
}

int getImage_param(const int *fusion_and_osd)
{
    int16_t v = 0;
    if (zevoc_auto_gain)
        ir256_image_params[kSlotGain] = 2;
    else if (get_prop_tpd_params(kGainSelect, &v) == 0)
        ir256_image_params[kSlotGain] = v;
    if (get_prop_tpd_params(kEmissivity, &v) == 0)
        ir256_image_params[kSlotEmissivity] = v;
    get_ZevocParms();
    if (fusion_and_osd) {
        ir256_image_params[kSlotFusion] = fusion_and_osd[0];
        ir256_image_params[kSlotOsd] = fusion_and_osd[1];
    }
    return 1;
}

void ir256_params_get(int *dst)
{
    if (dst)
        memcpy(dst, ir256_image_params, sizeof(ir256_image_params));
}

// ------------------------------------------------------------------ shutter

int ir_256setShutter(int value)
{
    if (not_started(__func__))
        return -1;
    if (get_ini_intVal(INI_SHUTTER) == 3) {
        ir256_shutter_ctrl_status(3);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shutter_trigger(0);
    }
    M_LOGI("ir256:SET Shutter successful [%d]", value);
    return value;
}

int ir256_shutter_ctrl_status(int mode)
{
    int ret = 0;
    int enabled = get_shutter_enable_status();
    if (mode >= 0 && mode <= 2 && enabled == 0) {
        ret = shutter_ctl_set(1);
        M_LOGI("ir256:%s: shutter_sta_set(SHUTTER_CTL_EN) ret %d", __func__, ret);
    }
    if (mode != 2) {
        ret = set_prop_auto_shutter_params(0, 0);
        M_LOGI("ir256:%s:set_prop_auto_shutter_params  0 %s", __func__, ret == 0 ? "success" : "fail");
    } else {
        ret = set_prop_auto_shutter_params(0, 1);
        M_LOGI("ir256:%s:set_prop_auto_shutter_params  1 %s", __func__, ret == 0 ? "success" : "fail");
        ret = set_prop_auto_shutter_params(2, 70);
        M_LOGI("ir256:%s:set_prop_auto_shutter_params  2 %s", __func__, ret == 0 ? "success" : "fail");
    }
    if (mode == 3) {
        ret = shutter_ctl_set(0);
        M_LOGI("ir256:%s: shutter_sta_set(SHUTTER_CTL_DIS) ret %d", __func__, ret);
        ret = shutter_open_set(0);
        M_LOGI("ir256:%s: shutter_pos_set(OPEN) ret %d", __func__, ret);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ret = shutter_trigger(0);
        M_LOGI("ir256:%s: shutter_trigger ret %d", __func__, ret);
        ret = shutter_ctl_set(1);
        M_LOGI("ir256:%s: shutter_sta_set(SHUTTER_CTL_EN) ret %d", __func__, ret);
        printf("shutter background\n");
    }
    if (mode >= 0 && mode <= 2)
        return ir_256setShutter(1);
    return ret;
}

void ir256_shutter_ctrl(int on)
{
    int ret = set_prop_auto_shutter_params(0, on);
    if (ret == 0)
        M_LOGI("ir256:SHUTTER_PROP_SWITCH %d success", on);
    else
        M_LOGE("ir256:SHUTTER_PROP_SWITCH %d fail", on);
}

int get_shutter_enable_status()
{
    uint8_t enable = 0, other = 0;
    int ret = shutter_status_get(&enable, &other);
    M_LOGI("ir256:shutter status ret %d enable %d other %d", ret, enable, other);
    return enable;
}

void ir256_restore_default_cfg(int selector)
{
    if (selector != 4 && selector != 5)
        return;
    if (selector == 5)
        M_LOGI("ir256:DEF_CFG_DEAD_PIXEL");
    int ret = restore_default_cfg(selector);
    M_LOGI("ir256:restore_default_cfg %d ret %d", selector, ret);
}

void ir256_save_conf()
{
    int ret = config_save(0);
    if (ret != 0)
        M_LOGE("ir256:spi_config_save fail ret %d", ret);
    else
        M_LOGI("ir256:spi_config_save  success ");
}

// ------------------------------------------------------------------ hot-spot marker

void set_host_pot_rect(int x, int y, int width, int height)
{
    uint16_t x1 = static_cast<uint16_t>(x), y1 = static_cast<uint16_t>(y);
    uint16_t x2 = static_cast<uint16_t>(x + width), y2 = static_cast<uint16_t>(y + height);
    // The pipeline's frame is 640x480: a start off it falls back to the edge, an end is cut.
    hot_rect[0] = x1 > 640 ? 0 : x1;
    hot_rect[1] = y1 > 480 ? 0 : y1;
    hot_rect[2] = x2 > 640 ? 640 : x2;
    hot_rect[3] = y2 > 480 ? 480 : y2;
}

void get_host_pot_rect(uint16_t out[4])
{
    memcpy(out, hot_rect, sizeof(hot_rect));
}

int mini256_refresh_temp()
{
    if (!mini256_started)
        return -1;
    int x, y, ret;
    if (get_ini_intVal(INI_ZOOM) == 1) {
        uint16_t v[6] = {};
        ret = tpd_frame_info_get(v);
        x = v[4], y = v[5];
    } else {
        uint16_t v[7] = {};
        uint32_t p1 = static_cast<uint32_t>(hot_rect[1]) << 16 | hot_rect[0];
        uint32_t p2 = static_cast<uint32_t>(hot_rect[3]) << 16 | hot_rect[2];
        ret = tpd_rect_info_get(p1, p2, v);
        x = v[5], y = v[6];
    }
    if (ret != 0)
        return ret;
    set_hotspot_img_pos(x, y);
    return 0;
}

// ------------------------------------------------------------------ measurement settings

int setTempRange(int selection)
{
    if (selection == 2) {
        zevoc_auto_gain = 1;
        return 0;
    }
    zevoc_auto_gain = 0;
    set_prop_tpd_params(kGainSelect, selection);
    int16_t back = -1;
    if (get_prop_tpd_params(kGainSelect, &back) != 0)
        back = -1;
    if (back != selection) {
        M_LOGE("ir256:SET GainSel is failed GainSel=%d,GetValue=%d", selection, back);
        ir256_last_error = -1;
        return -1;
    }
    if (back == 0) {
        high_gain = 1;
    } else {
        high_gain = 0;
        zevoc_gain_state *g = ir256_gain_state();
        g->hot_frames = 0;
        g->cold_frames = 0;
    }
    M_LOGI("ir256:SET GainSel Success is %d", back);
    return back;
}

int setEmissivity(int value)
{
    if (set_prop_tpd_params(kEmissivity, value) != 0)
        vdcmd_poll_count_set(500);
    int16_t back = -1;
    if (get_prop_tpd_params(kEmissivity, &back) != 0 || back != value) {
        ir256_last_error = -1;
        return -1;
    }
    return value;
}

int setDistance(int distance)
{
    // Widened: distance x 128 overflows an int for distances past 16,777,215; such a value is
    // refused here, a smaller one by the module's range check.
    const long long wide = static_cast<long long>(distance) * 128 / 100;
    if (wide < INT_MIN || wide > INT_MAX) {
        M_LOGE("ir256:SET Distance is failed");
        return -1;
    }
    const int value = static_cast<int>(wide);
    if (set_prop_tpd_params(kDistance, value) != 0) {
        M_LOGE("ir256:SET Distance is failed");
        return -1;
    }
    return value;
}

// ------------------------------------------------------------------ calibrations

int setOnecalibration(int celsius)
{
    uint16_t kelvin = to_kelvin(celsius);
    zevoc_auto_gain = 0;
    try_step("restore_default_cfg(2)", 10, [] { return restore_default_cfg(2); });
    try_step("auto shutter off", 10, [] { return set_prop_auto_shutter_params(0, 0); });
    try_step("shutter_trigger(0)", 10, [] { return shutter_trigger(0); });
    try_step("tpd_ktbt_recal_1point", 10, [kelvin] { return tpd_ktbt_recal_1point(kelvin); });
    try_step("auto shutter on", 10, [] { return set_prop_auto_shutter_params(0, 1); });
    M_LOGI("ir256:SET Onecalibration Successful is temperature: %d", kelvin);
    zevoc_auto_gain = 1;
    return kelvin;
}

int setTwocalibration(int celsius)
{
    uint16_t kelvin = to_kelvin(celsius);
    if (two_point_state == 0) {
        try_step("restore_default_cfg(2)", 10, [] { return restore_default_cfg(2); });
        try_step("auto shutter off", 10, [] { return set_prop_auto_shutter_params(0, 0); });
        shutter_trigger(0);
        if (try_step("tpd_ktbt_recal_2point low", 10, [kelvin] { return tpd_ktbt_recal_2point(0, kelvin); }) != 0)
            M_LOGE("ir256:SET Twocalibration is low is failed");
        two_point_state = 1;
        M_LOGI("ir256:SET Twocalibration is low successful");
        return ir256_last_error;
    }
    if (two_point_state == 1) {
        shutter_trigger(0);
        try_step("tpd_ktbt_recal_2point high", 5, [kelvin] { return tpd_ktbt_recal_2point(1, kelvin); });
        if (try_step("auto shutter on", 10, [] { return set_prop_auto_shutter_params(0, 1); }) != 0)
            M_LOGE("ir256:SET Twocalibration is high is failed");
        two_point_state = 0;
        M_LOGI("ir256:SET Twocalibration is high successful");
        M_LOGI("ir256:SET Twocalibration is complete");
        return kelvin;
    }
    two_point_state = 0;
    return kelvin;
}

int ir256_setPotcover(int celsius)
{
    logged_once("auto shutter off", set_prop_auto_shutter_params(0, 0));
    logged_once("shutter_trigger", shutter_trigger(0));
    logged_once("RMCOVER_DIS", rmcover_sts_switch(0));
    int calc = rmcover_auto_calc(1);
    logged_once("rmcover_auto_calc", calc);
    logged_once("RMCOVER_EN", rmcover_sts_switch(1));
    logged_once("auto shutter on", set_prop_auto_shutter_params(0, 1));
    M_LOGI("ir256:SET Potcover is completed temperature: %d", celsius);
    return calc != 0 ? -1 : 0;
}

// ------------------------------------------------------------------ tables and firmware

int ir256_set_new_kt(const char *path)
{
    return upload_table(kKt, path);
}

int ir256_set_new_bt(const char *path)
{
    return upload_table(kBt, path);
}

int ir256_set_new_nuc(const char *path)
{
    return upload_table(kNucT, path);
}

int ir256_load_nuc_from_storage(int flag)
{
    if (!flag)
        return 0;
    if (ir256_set_new_nuc("/mnt/ums/NUC-T.bin") != 0)
        return -3;
    run_shell_cmd("touch /cfg/kt_bt_nuc");
    return 0;
}

int ir256_update_fw(const char *path)
{
    M_LOGI("ir256:-----------ZEVOC_UPDATE_FW-------------");
    std::vector<uint8_t> image(UPDATE_FW_SIZE, 0);
    FILE *f = path ? m_path_fopen(m_path(path), "rb") : nullptr;
    if (!f) {
        M_LOGE("open file %s  error!", path ? path : "");
        return -1;
    }
    size_t got = fread(image.data(), 1, image.size(), f);
    fclose(f);
    // An empty image would erase the module's firmware and leave zeros in its place.
    if (got == 0) {
        M_LOGE("ir256:firmware file %s is empty", path);
        return -1;
    }
    int ret = update_fw(image.data(), UPDATE_FW_SIZE);
    printf("firmware updated\n");
    M_LOGI("ir256:update_fw ret %d", ret);
    return ret == 0 ? 1 : -1;
}

// ------------------------------------------------------------------ defective pixels

int ir256_set_dpc_bad_point(int x, int y)
{
    return dpc_change(__func__, "dpc_add_point", dpc_point_add, x, y);
}

int ir256_remove_dpc_bad_point(int x, int y)
{
    return dpc_change(__func__, "dpc_remove_point", dpc_point_remove, x, y);
}

int ir256_set_dpc_auto_calibration()
{
    M_LOGI("ir256:ir256_set_dpc_auto_calibration  30s");
    int ret = dpc_auto_calibration(30);
    if (ret != 0) {
        M_LOGE("ir256:dpc_auto_calibration failed %d", ret);
        return -1;
    }
    return 0;
}

int ir256_error_take(int *out)
{
    int e = ir256_last_error;
    ir256_last_error = 0;
    if (out)
        *out = e;
    return e;
}
