// The Zevo-C camera sample's shared parts: the frame guards (also run by the program's own
// temperature thread), the stream record's buffers and semaphores, the console commands, the
// temperature helpers and the display and command threads. The SPI reader and the stream and
// temperature threads of the sample are in its program (zevoc/main.cpp).
#include "krm256/zevoc/camera.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "doduravadu.h"
#include "dudizodiv.h"
#include "falcon_cmd.h"
#include "ruzuzaradavu.h"
#include "sdk_log.h"
#include "tool/m_number.h"
#include "vdcmd.h"

std::atomic<int> zevoc_streaming{0};
std::atomic<int> zevoc_frame_count{0};
sem_t zevoc_sem_display_free, zevoc_sem_temp_free, zevoc_sem_display_done, zevoc_sem_temp_done;

namespace {

std::atomic<int> frame_rate{25};

// Raw thresholds (1/64 K) of the guards.
constexpr int kOverexposedHighGain = 26432;
constexpr int kOverexposedLowGain = 52672;
constexpr float kOverexposedShare = 0.02f;
constexpr float kHotShare = 0.05f;
constexpr int kHotThreshold = 25792;
constexpr float kColdShare = 0.95f;
constexpr int kColdThreshold = 24512;
constexpr int kGainSelect = 5;

std::mutex guard_lock;
int guard_shutter = 0; // 1: closed by the guard
int guard_calls = 0;

zevoc_temp_params temp_params;

constexpr uint32_t kNucTAddress = 0xDA000;
constexpr uint32_t kNucFactorAddress = 0xDE000;
constexpr int kNucFactorBytes = 48;
constexpr int kTauBytes = 7168;

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads a tau table file of the working directory; false after a message.
bool read_tau_file(const char *name, std::vector<uint16_t> &table)
{
    table.assign(kTauBytes / 2, 0);
    FILE *f = fopen(name, "rb");
    if (!f) {
        printf("%s not found\n", name);
        return false;
    }
    size_t got = fread(table.data(), 1, kTauBytes, f);
    fclose(f);
    if (got != kTauBytes) {
        printf("%s: %zu of %d bytes\n", name, got, kTauBytes);
        return false;
    }
    return true;
}

// The measured temperature (Celsius) from the module's NUC value at the centre.
bool centre_nuc_celsius(float *celsius)
{
    uint16_t nuc = 0;
    if (tpd_nuc_value_get(96u << 16 | 128u, &nuc) != 0) {
        printf("error\n");
        return false;
    }
    *celsius = nuc / 16.0f - 273.15f;
    return true;
}

void command_tau(const char *file, bool second_form)
{
    std::vector<uint16_t> table;
    if (!read_tau_file(file, table))
        return;
    float m = 0;
    if (!second_form) {
        if (zevoc_tau_correct_setup(table.data(), 0.8f, 27, 27, 5, 0.8f) != 0 || !centre_nuc_celsius(&m))
            return;
        float out = 0;
        if (zevoc_temp_from_nuc(&temp_params, &out, m + 273.15f) != 0)
            return;
        printf("org_temp=%f\n", m);
        printf("new_temp=%f\n", out - 273.15f);
        return;
    }
    if (!centre_nuc_celsius(&m))
        return;
    uint16_t tau1 = 0, tau2 = 0;
    float t1 = 0, t2 = 0;
    read_tau_with_target_temp_and_dist(table.data(), &tau1, m, 5);
    temp_correct(tau1, &t1, 1, 25.0f, m);
    read_tau_with_target_temp_and_dist(table.data(), &tau2, t1, 5);
    temp_correct(tau2, &t2, 1, 25.0f, m);
    printf("org_temp=%f\n", m);
    printf("new_temp=%f\n", t2);
}

void command_device_info()
{
    uint8_t info[26] = {};
    get_device_info(3, info);
    printf("get_ir_sensor_flag:");
    for (int i = 0; i < 8; i++)
        printf("0x%x ", info[i]);
    printf("\n");
}

void command_nuc()
{
    read_nuc_parameter(&temp_params);
    zevoc_read_tpd_params();
    printf("read_nuc_parameter\n");
    printf("nuc_table[0]=%d\n", temp_params.nuc_table[0]);
    printf("P0=%d\n", temp_params.p0);
    printf("P1=%d\n", temp_params.p1);
    printf("P2=%d\n", temp_params.p2);
    printf("EMS=%d\n", temp_params.ems);
    printf("TAU=%d\n", temp_params.tau);
    printf("TA=%d\n", temp_params.ta);
    printf("Tu=%d\n", temp_params.tu);
}

struct ConsoleCommand {
    int number;
    void (*run)();
    const char *name; // printed after the call; null: the action prints its own text
};

const ConsoleCommand kConsole[] = {
    {0, command_device_info, nullptr},
    {1, [] { shutter_ctl_set(1), shutter_trigger(0); }, "shutter"},
    {2, [] { shutter_ctl_set(0), shutter_open_set(0), shutter_trigger(0), shutter_ctl_set(1); }, "shutter background"},
    {3, [] { zoom_center_up(0, 4); }, "zoom_center_up"},
    {4, [] { zoom_center_down(0, 4); }, "zoom_center_down"},
    {6, [] {}, "tpd_show_point_temp"},
    {7, [] { tpd_hide_point_temp(0, 0); }, "tpd_hide_point_temp"},
    {8, [] {}, "tpd_show_rect_temp"},
    {9, [] { tpd_hide_rect_temp(0, 0); }, "tpd_hide_rect_temp"},
    {10, [] { y16_preview_start(0, 0); }, "y16_preview_start"},
    {11, [] { y16_preview_stop(0); }, "y16_preview_stop"},
    {12, [] { pseudo_color_set(0, 8); }, "pseudo_color_set"},
    {16, command_nuc, nullptr},
    {17, [] { command_tau("tau_H.bin", false); }, nullptr},
    {18, [] { command_tau("new_tau_H.bin", true); }, nullptr},
    {19, [] { set_prop_tpd_params(kGainSelect, 0); }, "set_prop_tpd_params to low"},
    {20, [] { set_prop_tpd_params(kGainSelect, 1); }, "set_prop_tpd_params to high"},
    {23, [] { dpc_auto_calibration(30); }, "dpc_auto_detect completed"},
    {24, [] { restore_default_cfg(5); }, "dpc_auto_detect completed"},
};

} // namespace

// ------------------------------------------------------------------ frame guards

int zevoc_frame_rate()
{
    return frame_rate;
}

void zevoc_frame_rate_set(int fps)
{
    if (fps > 0)
        frame_rate = fps;
}

void zevoc_gain_state_reset(zevoc_gain_state *state)
{
    *state = {};
    state->confirm_limit = 5 * frame_rate;
    state->settle_limit = 7 * frame_rate;
}

int zevoc_overexposure_guard(const uint16_t *frame, uint32_t resolution, int limit)
{
    std::lock_guard<std::mutex> g(guard_lock);
    if (++guard_calls % 10 != 0)
        return 0;
    int16_t gain = 1;
    if (get_prop_tpd_params(kGainSelect, &gain) != 0) {
        printf("error\n");
        return -1;
    }
    uint8_t over = 0;
    int threshold = gain == 0 ? kOverexposedLowGain : kOverexposedHighGain;
    if (overexposure_detect(frame, resolution, threshold, &over, kOverexposedShare) != 0) {
        printf("error\n");
        return -1;
    }
    if (over) {
        printf("OVEREXPOSURE, close shutter!!!\n");
        shutter_open_set(1);
        shutter_ctl_set(0);
        guard_shutter = 1;
    } else if (guard_calls > limit) {
        if (guard_shutter) {
            printf("open shutter!!!\n");
            shutter_ctl_set(1);
            shutter_open_set(0);
            guard_shutter = 0;
        }
        guard_calls = 0;
    }
    return 0;
}

int zevoc_overexposure_state()
{
    std::lock_guard<std::mutex> g(guard_lock);
    return guard_shutter;
}

void zevoc_overexposure_reset()
{
    std::lock_guard<std::mutex> g(guard_lock);
    guard_shutter = 0;
    guard_calls = 0;
}

int gain_switch_detect_function(const uint16_t *frame, uint32_t resolution, float high_prop, int high_threshold,
                                float low_prop, int low_threshold, int *flag)
{
    if (!frame || !flag) {
        sdk_log_print_sink("ruzuzaradavu error [%s:%d/%s] param is NULL\n", sdk_log_base_name(__FILE__), __LINE__,
                           __func__);
        return -1;
    }
    *flag = 0;
    if (high_prop > 1 || low_prop > 1) {
        sdk_log_print_sink("ruzuzaradavu error [%s:%d/%s] pixel_prop is out of range\n", sdk_log_base_name(__FILE__),
                           __LINE__, __func__);
        return -1;
    }
    const size_t pixels = static_cast<size_t>(resolution & 0xFFFF) * (resolution >> 16);
    size_t hot = 0, cold = 0;
    for (size_t i = 0; i < pixels; i++) {
        if (frame[i] >= kOverexposedLowGain) {
            // Beyond even the low gain's range: the shutter guard decides, not the gain.
            zevoc_overexposure_guard(frame, resolution, 5 * frame_rate);
            return 0;
        }
        hot += frame[i] >= high_threshold;
        cold += frame[i] <= low_threshold;
    }
    if (cold > pixels * low_prop)
        *flag = 2;
    else if (hot > pixels * high_prop)
        *flag = 1;
    return 0;
}

int zevoc_auto_gain_switch(zevoc_gain_state *state, const uint16_t *frame, uint32_t resolution)
{
    if (!state)
        return -1;
    if (state->switching) {
        // The module needs time at the new gain before its frames say anything.
        if (++state->settle_frames > state->settle_limit) {
            state->switching = 0;
            state->settle_frames = 0;
        }
        return 0;
    }
    int flag = 0;
    if (gain_switch_detect_function(frame, resolution, kHotShare, kHotThreshold, kColdShare, kColdThreshold, &flag) !=
        0) {
        printf("error\n");
        return -1;
    }
    if (flag == 1) {
        state->hot_frames++;
        state->cold_frames = 0;
    } else if (flag == 2) {
        state->cold_frames++;
        state->hot_frames = 0;
    } else {
        state->hot_frames = state->cold_frames = 0;
    }
    if (state->hot_frames <= state->confirm_limit && state->cold_frames <= state->confirm_limit)
        return 0;
    state->hot_frames = state->cold_frames = 0;
    int16_t gain = 0;
    if (get_prop_tpd_params(kGainSelect, &gain) != 0) {
        printf("error\n");
        return -1;
    }
    const int width = static_cast<int>(resolution & 0xFFFF), height = static_cast<int>(resolution >> 16);
    uint16_t centre = frame[(height / 2) * width + width / 2];
    printf("temp_frame[centre]:%d,%.1f,gain:%d,detect_flag:%d\n", centre, raw_to_celsius(centre), gain, flag);
    int ret = 0;
    if (flag == 1 && gain == 1) {
        printf("switch to low gain!\n");
        ret = set_prop_tpd_params(kGainSelect, 0);
        state->switching = 1;
    } else if (flag == 2 && gain == 0) {
        printf("switch to high gain!\n");
        ret = set_prop_tpd_params(kGainSelect, 1);
        state->switching = 1;
    }
    if (ret != 0)
        printf("error\n");
    return ret;
}

// ------------------------------------------------------------------ the sample's shared parts

float raw_to_celsius(uint16_t raw)
{
    return static_cast<float>(raw) / 64.0f - 273.15f;
}

zevoc_temp_params *zevoc_get_temp_params()
{
    return &temp_params;
}

int zevoc_run_frames()
{
    return 20 * frame_rate;
}

int zevoc_frame_buffers_alloc(zevoc_stream_record *rec)
{
    if (rec->frame || rec->image || rec->temp)
        return 0;
    size_t half = static_cast<size_t>(rec->width) * (rec->height / 2);
    const size_t frame_bytes = half * 2 * sizeof(uint16_t); // the raw frame: 16-bit pixels, taken as bytes
    rec->frame = static_cast<uint8_t *>(calloc(frame_bytes, 1));
    rec->image = static_cast<uint16_t *>(calloc(half, sizeof(uint16_t)));
    rec->temp = static_cast<uint16_t *>(calloc(half, sizeof(uint16_t)));
    if (!rec->frame || !rec->image || !rec->temp) {
        zevoc_frame_buffers_free(rec);
        return -1;
    }
    return 0;
}

void zevoc_frame_buffers_free(zevoc_stream_record *rec)
{
    free(rec->frame);
    free(rec->image);
    free(rec->temp);
    rec->frame = nullptr;
    rec->image = nullptr;
    rec->temp = nullptr;
}

int zevoc_sem_init()
{
    return sem_init(&zevoc_sem_display_free, 0, 1) | sem_init(&zevoc_sem_temp_free, 0, 1) |
           sem_init(&zevoc_sem_display_done, 0, 0) | sem_init(&zevoc_sem_temp_done, 0, 0);
}

void zevoc_sem_destroy()
{
    sem_destroy(&zevoc_sem_display_free);
    sem_destroy(&zevoc_sem_temp_free);
    sem_destroy(&zevoc_sem_display_done);
    sem_destroy(&zevoc_sem_temp_done);
}

int zevoc_i2c_stream_start(zevoc_stream_record *rec)
{
    preview_params p{0, 0, static_cast<uint16_t>(rec->width), static_cast<uint16_t>(rec->height),
                     static_cast<uint8_t>(rec->fps), 8};
    int ret = preview_start(&p);
    zevoc_frame_rate_set(rec->fps);
    if (ret != 0) {
        printf("I2C stream start:%d\n", ret);
        return ret;
    }
    zevoc_streaming = 1;
    return 0;
}

int zevoc_select_usb_transport()
{
    return vdcmd_init_usb();
}

void zevoc_command(int number)
{
    for (const ConsoleCommand &c : kConsole) {
        if (c.number != number)
            continue;
        c.run();
        if (c.name)
            printf("%s\n", c.name);
        fflush(stdout);
        return;
    }
}

int read_nuc_parameter(zevoc_temp_params *params)
{
    std::vector<uint8_t> raw(sizeof(params->nuc_table));
    if (device_status_get(kNucTAddress, static_cast<uint32_t>(raw.size()), raw.data()) != 0) {
        printf("get nuc-t table failed\n");
        return -1;
    }
    for (size_t i = 0; i < std::size(params->nuc_table); i++)
        params->nuc_table[i] = static_cast<uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
    uint8_t f[kNucFactorBytes] = {};
    if (device_status_get(kNucFactorAddress, sizeof(f), f) != 0) {
        printf("get nuc factor failed\n");
        return -1;
    }
    params->p0 = static_cast<int16_t>(f[6] << 8 | f[7]);
    params->p1 = static_cast<int32_t>(be32(f + 8));
    params->p2 = static_cast<int32_t>(be32(f + 12));
    return 0;
}

int zevoc_read_tpd_params()
{
    struct Read {
        int number;
        int32_t *into;
        const char *fail;
    };
    const Read reads[] = {{3, &temp_params.ems, "get EMS failed"},
                          {4, &temp_params.tau, "get TAU failed"},
                          {2, &temp_params.ta, "get TA failed"},
                          {1, &temp_params.tu, "get TU failed"}};
    for (const Read &r : reads) {
        int16_t v = 0;
        if (get_prop_tpd_params(r.number, &v) != 0) {
            printf("%s\n", r.fail);
            return -1;
        }
        *r.into = v;
    }
    env_param env{temp_params.ems, temp_params.tau, temp_params.ta, temp_params.tu};
    nuc_coef_param coef{temp_params.p0, temp_params.p1, temp_params.p2};
    int16_t gain = 1;
    get_prop_tpd_params(kGainSelect, &gain);
    if (calculate_KE_and_BE(&env, &coef, static_cast<uint8_t>(gain), &temp_params.org) != 0) {
        printf("calculate_KE_and_BE failed\n");
        return -1;
    }
    return 0;
}

void zevoc_point_temp(const uint16_t *frame, uint32_t resolution)
{
    uint16_t v = 0;
    if (get_point_temp(frame, resolution, 128, 96, &v) == 0)
        printf("point(%d,%d)temp:%f\n", 128, 96, raw_to_celsius(v));
}

void zevoc_line_temp(const uint16_t *frame, uint32_t resolution)
{
    temp_rect_result r{};
    if (get_line_temp(frame, resolution, temp_line{128, 191, 128, 0}, &r) == 0)
        printf("current line temp: max=%f, min=%f, avr=%f\n", raw_to_celsius(r.max), raw_to_celsius(r.min),
               raw_to_celsius(r.avg));
}

namespace {

int format_code(const zevoc_image_format *format)
{
    int code = format ? format->output_format : 0;
    return code >= 1 && code <= 4 ? code : 0;
}

void via_work(uint16_t *frame, uint32_t resolution, int (*op)(const void *, uint32_t, int, void *), int code)
{
    size_t n = static_cast<size_t>(resolution & 0xFFFF) * (resolution >> 16);
    std::vector<uint16_t> work(n);
    if (op(frame, resolution, code, work.data()) == 0)
        std::copy(work.begin(), work.end(), frame);
}

} // namespace

void zevoc_rotate_frame(zevoc_image_format *format, uint16_t *frame, int type, uint32_t resolution)
{
    using Op = int (*)(const void *, uint32_t, int, void *);
    constexpr Op kOps[] = {nullptr, rotate_left_90, rotate_right_90, rotate_180};
    if (type >= 1 && type <= 3)
        via_work(frame, resolution, kOps[type], format_code(format));
}

void zevoc_mirror_flip_frame(zevoc_image_format *format, uint16_t *frame, int type, uint32_t resolution)
{
    int code = format_code(format);
    if (type == 1) {
        via_work(frame, resolution, mirror, code);
    } else if (type == 2) {
        via_work(frame, resolution, flip, code);
    } else if (type == 3) {
        size_t n = static_cast<size_t>(resolution & 0xFFFF) * (resolution >> 16);
        std::vector<uint16_t> work(n);
        if (mirror(frame, resolution, code, work.data()) == 0)
            flip(work.data(), resolution, code, frame);
    }
}

void zevoc_test_callback(void *, int user)
{
    printf("test_func:%d\n", 0);
    printf("usr_param:%d\n", user);
}

void zevoc_print_correct_params(const zevoc_temp_params *p)
{
    printf("origin ems = %d \n", p->ems);
    printf("origin tau = %d \n", p->tau);
    printf("origin ta =  %d \n", p->ta);
    printf("origin tu =  %d \n", p->tu);
    printf("origin K_E =  %d \n", p->org.K_E);
    printf("origin B_E =  %d \n", p->org.B_E);
    printf("nuc param P0 =  %d \n", p->p0);
    printf("nuc param P1 =  %d \n", p->p1);
    printf("nuc param P2 =  %d \n", p->p2);
    printf("nuc param nuc_table[0] =  %d \n", p->nuc_table[0]);
    printf("new ems =  %d \n", p->env_new.EMS);
    printf("new tau  =  %d \n", p->env_new.TAU);
    printf("new ta  =  %d \n", p->env_new.TA);
    printf("new tu =  %d \n", p->env_new.TU);
    printf("new K_E =  %d \n", p->now.K_E);
    printf("new B_E =  %d \n", p->now.B_E);
}

int zevoc_tau_correct_setup(const uint16_t *table, float a1, float a2, float a3, float a4, float a5)
{
    uint16_t tau = 0;
    if (read_tau(table, &tau, a5, a2, a4) != 0) {
        printf("read tau failed\n");
        return -1;
    }
    temp_params.env_new = {static_cast<int32_t>(a1 * 16384), tau, static_cast<int32_t>((a2 + 273.15f) * 16),
                           static_cast<int32_t>((a3 + 273.15f) * 16)};
    nuc_coef_param coef{temp_params.p0, temp_params.p1, temp_params.p2};
    int16_t gain = 1;
    get_prop_tpd_params(kGainSelect, &gain);
    if (calculate_new_KE_and_BE(&temp_params.env_new, &coef, static_cast<uint8_t>(gain), &temp_params.now) != 0) {
        printf("calculate_KE_and_BE failed\n");
        return -1;
    }
    return 0;
}

int zevoc_temp_from_nuc(zevoc_temp_params *params, float *out, float kelvin)
{
    uint16_t nuc = 0, plain = 0, corrected = 0, t16 = 0;
    if (reverse_calc_NUC_with_nuc_t(params->nuc_table, &nuc, kelvin - 273.15f) != 0 ||
        reverse_calc_NUC_without_env_correct(&params->org, nuc, &plain) != 0 ||
        recalc_NUC_with_env_correct(&params->now, plain, &corrected) != 0 ||
        remap_temp(params->nuc_table, corrected, &t16) != 0) {
        printf("calculate_KE_and_BE failed\n");
        return -1;
    }
    *out = t16 / 16.0f;
    return 0;
}

int zevoc_reverse_nuc_frame(const uint16_t *frame, int count, uint16_t *out)
{
    nuc_coef_param coef{temp_params.p0, temp_params.p1, temp_params.p2};
    for (int i = 0; i < count; i++) {
        uint16_t v = static_cast<uint16_t>(frame[i] >> 4);
        if (reverse_calc_NUC_with_env_correct(&coef, &v, frame[i] / 16.0) != 0) {
            printf("reverse_calc_NUC_with_env_correct failed\n");
            return -1;
        }
        out[i] = v;
    }
    return 0;
}

// ------------------------------------------------------------------ display and command threads

namespace {

std::vector<uint8_t> conv_a, conv_b; // width x height x 3 each, the display thread's
float frame_max_c = 0, frame_min_c = 0;

} // namespace

int zevoc_convert_frame(zevoc_stream_record *rec, const uint8_t *in, int n, uint8_t *out, float)
{
    zevoc_image_format &f = rec->format;
    // The frame's bytes need not lie on 2-byte boundaries: the converters get an aligned copy.
    std::vector<uint16_t> y14_copy(static_cast<size_t>(n));
    memcpy(y14_copy.data(), in, static_cast<size_t>(n) * 2);
    const uint16_t *y14 = y14_copy.data();
    std::vector<uint8_t> work(static_cast<size_t>(n) * 3);
    auto palette_rgb = [&](uint8_t *dst) {
        y14_map_to_yuyv_pseudocolor(y14, n, 3, work.data());
        yuv422_to_rgb(work.data(), n, dst);
    };
    int len = 0;
    if (f.source_kind == 0) {
        switch (f.output_format) {
        case 0:
            memcpy(out, in, static_cast<size_t>(n) * 2);
            len = 2 * n;
            break;
        case 1:
            if (f.temp_flag) {
                y14_to_yuv444(y14, n, work.data());
                yuv444_to_yuv422(work.data(), n, out);
            } else {
                // The palette's own YUV 4:2:2: its RGB would be half as long again as the
                // length handed on, past the end of a buffer sized for this format.
                y14_map_to_yuyv_pseudocolor(y14, n, 3, out);
            }
            len = 2 * n;
            break;
        case 2:
            y14_to_yuv444(y14, n, work.data());
            memcpy(out, work.data(), static_cast<size_t>(n) * 3);
            len = 3 * n;
            break;
        case 3:
            if (f.temp_flag) {
                y14_to_rgb(y14, n, work.data());
                memcpy(out, work.data(), static_cast<size_t>(n) * 3);
            } else {
                std::vector<uint8_t> rgb(static_cast<size_t>(n) * 3);
                palette_rgb(rgb.data());
                memcpy(out, rgb.data(), rgb.size());
            }
            len = 3 * n;
            break;
        default: {
            std::vector<uint8_t> rgb(static_cast<size_t>(n) * 3);
            if (f.temp_flag)
                y14_to_rgb(y14, n, rgb.data());
            else
                palette_rgb(rgb.data());
            rgb_to_bgr(rgb.data(), n, out);
            len = 3 * n;
            break;
        }
        }
    } else if (f.source_kind == 2) {
        switch (f.output_format) {
        case 1:
            memcpy(out, in, static_cast<size_t>(n) * 2);
            len = 2 * n;
            break;
        case 3:
            yuv422_to_rgb(in, n, out);
            len = 3 * n;
            break;
        case 0:
        case 2:
            printf("convert error!\n");
            break;
        default:
            yuv422_to_rgb(in, n, work.data());
            rgb_to_bgr(work.data(), n, out);
            len = 3 * n;
            break;
        }
    }
    f.converted_len = len;
    return len;
}

int zevoc_convert_y16_frame(zevoc_stream_record *rec, const uint8_t *in, uint8_t *out)
{
    zevoc_image_format saved = rec->format;
    rec->format.source_kind = 2;
    int len = zevoc_convert_frame(rec, in, rec->width * rec->height, out, 0);
    saved.converted_len = len;
    rec->format = saved;
    return len;
}

void zevoc_display_frame(zevoc_stream_record *rec)
{
    uint16_t info[6] = {};
    if (tpd_frame_info_get(info) == 0) {
        frame_max_c = raw_to_celsius(info[0]);
        frame_min_c = raw_to_celsius(info[1]);
    }
    int n = rec->width * (rec->height / 2);
    zevoc_convert_frame(rec, reinterpret_cast<const uint8_t *>(rec->image), n, conv_a.data(), frame_min_c);
}

void *zevoc_display_thread(void *arg)
{
    auto *rec = static_cast<zevoc_stream_record *>(arg);
    size_t bytes = static_cast<size_t>(rec->width) * rec->height * 3;
    if (conv_a.empty())
        conv_a.assign(bytes, 0);
    if (conv_b.empty())
        conv_b.assign(bytes, 0);
    for (const char *name : {"image.yuv", "image1.yuv"})
        if (FILE *f = fopen(name, "w+"))
            fclose(f);
    while (zevoc_streaming && zevoc_frame_count < zevoc_run_frames()) {
        sem_wait(&zevoc_sem_display_free);
        if (!zevoc_streaming)
            break;
        zevoc_display_frame(rec);
        sem_post(&zevoc_sem_display_done);
    }
    conv_a.clear();
    conv_a.shrink_to_fit();
    conv_b.clear();
    conv_b.shrink_to_fit();
    printf("display thread exit!!\n");
    fflush(stdout);
    return nullptr;
}

void *zevoc_cmd_thread(void *)
{
    // Numbers separated by white space; a word that is not a number is skipped, and the end
    // of the input ends the thread.
    std::string pending;
    bool eof = false;
    while (zevoc_streaming && !eof) {
        pollfd p{0, POLLIN, 0};
        int r = poll(&p, 1, 200);
        if (r <= 0)
            continue;
        char buf[256];
        ssize_t n = read(0, buf, sizeof(buf));
        if (n <= 0)
            eof = true;
        else
            pending.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        while (true) {
            while (start < pending.size() && isspace(static_cast<unsigned char>(pending[start])))
                start++;
            size_t end = start;
            while (end < pending.size() && !isspace(static_cast<unsigned char>(pending[end])))
                end++;
            if (end == start || (end == pending.size() && !eof))
                break; // a word may still be arriving
            std::string word = pending.substr(start, end - start);
            start = end;
            // A command number whole, never one wrapped into an int.
            int v = 0;
            if (m_whole_in(word, INT_MIN, INT_MAX, &v) && zevoc_streaming)
                zevoc_command(v);
        }
        pending.erase(0, start);
    }
    printf("cmd thread exit!!\n");
    fflush(stdout);
    return nullptr;
}
