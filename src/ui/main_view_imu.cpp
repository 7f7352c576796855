// Main screen: the inertial sensor's switch and sampling thread, the tilt and roll display with
// its 200 ms timer, and the tilt compensation of the ballistic aiming spot.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sensor/jl_module.h"
#include "tool/imu.h"
#include "tool/m_log.h"
#include "tool/m_thread.h"
#include "tool/trajectory.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/main_view_parts.h"
#include "ui/main_view_sensors.h"
#include "ui/ui_builder.h"

namespace {

constexpr int kSamples = 10;
constexpr useconds_t kPassPauseUs = 50 * 1000;
constexpr uint32_t kViewPeriodMs = 200;
constexpr int kBoxSize = 240;
constexpr int kLabelFont = 32;
constexpr lv_opa_t kRulerBackingOpa = LV_OPA_80;
constexpr int kLabelInset = 80;
constexpr int kPxPerDegree = 10;
constexpr int kMarkedKind = 5; // red: off level by a whole degree or more
constexpr int kLevelKind = 0;  // the highlight colour
constexpr float kRadPerDegree = 0.0174532925f;

// The sampling thread's results, handed to the display under imu_lock. The lock lives for the
// whole run: a thread that is still finishing may take it after the sensor was switched off.
std::mutex imu_lock;
float imu_pitch = 0;
float imu_roll = 0;
// imu_run switches the sampler; the generation tells a thread of an earlier switch-on to end.
std::atomic<int> imu_run{0};
std::atomic<unsigned> imu_generation{0};

// Display objects; main thread only.
struct imu_display {
    lv_obj_t *roll_box = nullptr;
    lv_obj_t *roll_scale = nullptr;
    lv_obj_t *roll_marker = nullptr;
    lv_obj_t *roll_label = nullptr;
    lv_obj_t *pitch_box = nullptr;
    lv_obj_t *pitch_scale = nullptr;
    lv_obj_t *pitch_marker = nullptr;
    lv_obj_t *pitch_label = nullptr;
    lv_timer_t *timer = nullptr;
};
imu_display iv;
int imu_view_flag = 0;
int pitch10 = 0;
int roll10 = 0;

bool sampler_current(unsigned generation)
{
    return imu_run.load() && imu_generation.load() == generation;
}

void *imu_sample_thread(void *arg)
{
    const auto generation = static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
    float pitch[kSamples], roll[kSamples];
    while (sampler_current(generation)) {
        for (int i = 0; i < kSamples; i++) {
            if (!sampler_current(generation))
                return nullptr;
            imu_read_attitude(&pitch[i], &roll[i]);
        }
        {
            std::lock_guard<std::mutex> lock(imu_lock);
            trimmed_mean(pitch, kSamples, &imu_pitch);
            trimmed_mean(roll, kSamples, &imu_roll);
        }
        usleep(kPassPauseUs);
    }
    return nullptr;
}

// An image of the main screen's pictures, without padding or scrolling. The rulers' white marks
// and numerals lie over the live picture: a dark backing of their own keeps them seen over a
// white scene, while the scene still shows through it a little.
lv_obj_t *view_img(lv_obj_t *parent, mv::res_id pic, lv_align_t align)
{
    lv_obj_t *img = mv::img(parent, pic, align, 0, 0);
    lv_obj_set_style_pad_all(img, 0, 0);
    lv_obj_clear_flag(img, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_bg_color(img, lv_color_hex(mv::kPanelColor), 0);
    lv_obj_set_style_bg_opa(img, kRulerBackingOpa, 0);
    return img;
}

lv_obj_t *view_box(lv_align_t align)
{
    lv_obj_t *box = lv_obj_create(main_view_status_obj);
    box_create_align(box, 0x000000, kBoxSize, kBoxSize, align, 0, 0);
    lv_obj_set_style_border_color(box, lv_color_hex(0x000000), 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_TRANSP, 0);
    return box;
}

lv_obj_t *view_label(lv_obj_t *parent, lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *label =
        ui_label_create(parent, mv::font(kLabelFont), mv::kWhite, LV_TEXT_ALIGN_AUTO, LV_OPA_COVER, align, x, y);
    if (mv::backed(label))
        lv_label_set_text(label, "0°");
    return label;
}

// Whole degrees and the marker colour of an angle in tenths.
int whole_degrees(int tenths)
{
    return tenths / 10;
}

void show_angle(int tenths, lv_obj_t *marker, lv_obj_t *label)
{
    if (marker)
        set_image_color_kind(marker, whole_degrees(tenths) ? kMarkedKind : kLevelKind);
    if (label) {
        char text[16];
        imu_angle_text(tenths, text, sizeof(text));
        lv_label_set_text(label, text);
    }
}

// The ballistic aiming spot drops less when the sight points up or down: its offset from the
// reticle shrinks with the cosine of the pitch.
void tilt_compensate(int p10)
{
    if (!get_div_line_bc_mode())
        return;
    float e = static_cast<float>(whole_degrees(p10)) + static_cast<float>(p10 % 10) / 10.0f;
    if (e > 90 || e < -90)
        e = 90;
    float a = e * kRadPerDegree;
    int aim_y = mv::aim_spot_y_get();
    int div_y = div_ini_get(INI_DIV_Y);
    double y = get_video_scale() < 2 ? (aim_y - div_y) * cos(a) + div_y : aim_y * cos(a);
    set_aim_spot_y_temp(static_cast<int>(y));
}

void imu_view_timer_cb(lv_timer_t *)
{
    {
        std::lock_guard<std::mutex> lock(imu_lock);
        pitch10 = static_cast<int>(imu_pitch * 10);
        roll10 = static_cast<int>(imu_roll * 10);
    }
    if (iv.pitch_scale)
        lv_obj_align(iv.pitch_scale, LV_ALIGN_RIGHT_MID, 0, whole_degrees(pitch10) * kPxPerDegree);
    show_angle(pitch10, iv.pitch_marker, iv.pitch_label);
    tilt_compensate(pitch10);
    if (iv.roll_scale)
        lv_obj_align(iv.roll_scale, LV_ALIGN_BOTTOM_MID, whole_degrees(roll10) * kPxPerDegree, 0);
    show_angle(roll10, iv.roll_marker, iv.roll_label);
}

// A box that the main screen deletes takes its objects with it: forget them.
void forget_view(lv_event_t *e)
{
    lv_obj_t *box = lv_event_get_target(e);
    if (box == iv.roll_box) {
        iv.roll_box = iv.roll_scale = iv.roll_marker = iv.roll_label = nullptr;
    } else if (box == iv.pitch_box) {
        iv.pitch_box = iv.pitch_scale = iv.pitch_marker = iv.pitch_label = nullptr;
    }
    if (!iv.roll_box && !iv.pitch_box && iv.timer) {
        lv_timer_del(iv.timer);
        iv.timer = nullptr;
    }
}

} // namespace

void imu_angle_text(int tenths, char *out, size_t size)
{
    int d = whole_degrees(tenths);
    int t = std::abs(tenths) % 10;
    if (t) {
        // Between -1 and 0 degrees the whole part is 0 and would lose the sign.
        const char *sign = d > 0 ? "+" : (d == 0 && tenths < 0) ? "-" : "";
        snprintf(out, size, "%s%d.%d°", sign, d, t);
    } else {
        snprintf(out, size, d > 0 ? "+%d°" : "%d°", d);
    }
}

void imu_get_angles(float *pitch, float *roll)
{
    std::lock_guard<std::mutex> lock(imu_lock);
    *pitch = imu_pitch;
    *roll = imu_roll;
}

int set_IMU_state(int on)
{
    M_LOGI("IMU_switch:%d", on);
    if (on) {
        if (imu_run.exchange(1))
            return 0; // already on: one sampler is enough
        imu_init();
        set_accel_st_calibbias(ini_int[INI_IMU_X_OFFSET], ini_int[INI_IMU_Y_OFFSET], ini_int[INI_IMU_Z_OFFSET]);
        unsigned generation = ++imu_generation;
        createThreadSimple(1, 1, 0, imu_sample_thread, reinterpret_cast<void *>(static_cast<uintptr_t>(generation)));
        return 0;
    }
    imu_run = 0;
    imu_uninit();
    return 0;
}

int get_imu_view_flag()
{
    return imu_view_flag;
}

void imu_view_create()
{
    if (!main_view_status_obj || iv.roll_box || iv.pitch_box)
        return;
    iv.roll_box = view_box(LV_ALIGN_BOTTOM_MID);
    lv_obj_add_event_cb(iv.roll_box, forget_view, LV_EVENT_DELETE, nullptr);
    iv.roll_scale = view_img(iv.roll_box, mv::R_IMU_UP, LV_ALIGN_BOTTOM_MID);
    iv.roll_marker = view_img(iv.roll_box, mv::R_IMU_UP_HE, LV_ALIGN_BOTTOM_MID);
    iv.roll_label = view_label(iv.roll_box, LV_ALIGN_BOTTOM_MID, 0, -kLabelInset);

    iv.pitch_box = view_box(LV_ALIGN_RIGHT_MID);
    lv_obj_add_event_cb(iv.pitch_box, forget_view, LV_EVENT_DELETE, nullptr);
    iv.pitch_scale = view_img(iv.pitch_box, mv::R_IMU_RIGHT, LV_ALIGN_RIGHT_MID);
    iv.pitch_marker = view_img(iv.pitch_box, mv::R_IMU_HE, LV_ALIGN_RIGHT_MID);
    iv.pitch_label = view_label(iv.pitch_box, LV_ALIGN_RIGHT_MID, -kLabelInset, 0);

    iv.timer = lv_timer_create(imu_view_timer_cb, kViewPeriodMs, nullptr);
}

void imu_event_close()
{
    if (iv.timer) {
        lv_timer_del(iv.timer);
        iv.timer = nullptr;
    }
    lv_obj_t *roll = iv.roll_box, *pitch = iv.pitch_box;
    if (roll)
        lv_obj_del(roll);
    if (pitch)
        lv_obj_del(pitch);
    iv = imu_display{};
    M_LOGI("imu_event_close");
}

void imu_view_toggle()
{
    int on = !imu_view_flag;
    imu_view_flag = 0;
    if (on) {
        set_div_line_pos_x(0);
        set_div_line_pos_y(0);
        imu_view_create();
    } else {
        set_div_line_pos_x(div_ini_get(INI_DIV_X));
        set_div_line_pos_y(div_ini_get(INI_DIV_Y));
        imu_event_close();
    }
    imu_view_flag = on;
    set_pip_center_flag(on);
    set_pip_center_mode(on);
}
