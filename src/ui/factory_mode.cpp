// The factory menu: service entries behind the hidden pad's code. Every entry asks first, then
// opens a sub-screen or runs a job of the core, the inertial sensor or the boot logo in a worker
// while a progress box polls the job's result word. The texts are the factory's Chinese literals,
// drawn in the CJK font while the menu is open.
#include "ui/factory_mode.h"

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "sensor/ir_mode_api.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "tool/imu.h"
#include "tool/m_ini.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"
#include "tool/m_system_files.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/f_msgbox_widget.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/settings_list_hid.h"
#include "ui/ui_builder.h"

lv_group_t *factory_input_group = nullptr;
std::atomic<int> factory_job_result{0};

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kButtonText = 0x313131;

constexpr lv_coord_t kTitleY = 40;
constexpr lv_coord_t kListY = 100;
constexpr lv_coord_t kListHLess = 120;
constexpr lv_coord_t kRowGap = 4;
constexpr int kTitleFont = 48;
constexpr int kButtonFont = 34;

// A bar past this value has run out: the job counts as failed.
constexpr int32_t kJobTimeout = 98;

constexpr const char *kConfigPath = "/cfg/ini/config.ini";
constexpr const char *kFirmwareFile = "/mnt/ums/ir_fw.bin";
constexpr const char *kLutFile = "/mnt/ums/ir_lut.bin";
constexpr const char *kLogoUboot = "/oem/qox_res/logo/logo_uboot.bmp";
constexpr const char *kLogoKernel = "/mnt/ums/logo.jpg";
constexpr const char *kLogoApp = "/mnt/ums/logo_app.jpg";

// ---------------------------------------------------------------- state (main thread unless noted)

struct factory_ui {
    lv_obj_t *root = nullptr;
    lv_obj_t *list = nullptr;
    lv_obj_t *lcd_label = nullptr;
    lv_group_t *focus_group = nullptr;
};
factory_ui menu;

// Where the keys go back to when the menu closes, or when the low-temperature gain calibration
// opened from the pad ends: the group the pad handed the keys to (the settings menu's).
lv_group_t *back_group = nullptr;

// The worker of the last job still runs (written by the worker at its end).
std::atomic<bool> worker_busy{false};
// The progress callback of the open progress box; null while none is open.
lv_anim_exec_xcb_t box_progress = nullptr;
// The firmware job closed the video output and nobody has reopened it yet.
bool fw_video_closed = false;
// The offsets of the last inertial self-test, stored by the main thread once the job succeeds.
std::atomic<int> imu_offset[3];

// The settings screens lie on the top layer, above the active screen that the menu and its
// boxes are drawn on: what of them showed steps aside while a factory screen is up.
std::vector<lv_obj_t *> stepped_aside;
// Message boxes of this module still open, so that the calibration opened from the pad alone
// knows when its last box went.
int boxes_open = 0;
// The calibration opened from the pad alone switched to the CJK font for its boxes.
bool alone_font = false;

// How a progress step ended.
enum class job_end { running, worker_result, timed_out, refused };

// ---------------------------------------------------------------- keys

void keys_to(lv_group_t *group)
{
    if (indev_keypad && group)
        lv_indev_set_group(indev_keypad, group);
}

// The factory group while the menu is open, else the group the pad gave the keys to.
void keys_home()
{
    if (factory_input_group)
        factory_restore_group();
    else
        keys_to(back_group);
}

void group_del(lv_group_t **group)
{
    if (*group) {
        lv_group_del(*group);
        *group = nullptr;
    }
}

void show_list(int show)
{
    ui_obj_set_hidden(menu.list, show);
}

// ---------------------------------------------------------------- top layer and boxes

void top_layer_step_aside()
{
    if (!stepped_aside.empty())
        return;
    lv_obj_t *top = lv_layer_top();
    uint32_t n = lv_obj_get_child_cnt(top);
    for (uint32_t i = 0; i < n; i++) {
        lv_obj_t *child = lv_obj_get_child(top, static_cast<int32_t>(i));
        if (child && !lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN))
            stepped_aside.push_back(child);
    }
    for (lv_obj_t *child : stepped_aside)
        lv_obj_add_flag(child, LV_OBJ_FLAG_HIDDEN);
}

void top_layer_back()
{
    for (lv_obj_t *child : stepped_aside)
        if (lv_obj_is_valid(child))
            lv_obj_clear_flag(child, LV_OBJ_FLAG_HIDDEN);
    stepped_aside.clear();
}

// Without the menu (the calibration opened from the pad) the settings come back once the last
// box has gone and no job runs.
void box_deleted_cb(lv_event_t *)
{
    boxes_open--;
    if (menu.root || boxes_open > 0 || box_progress)
        return;
    top_layer_back();
    if (alone_font) {
        alone_font = false;
        loading_font_sw(0);
    }
}

lv_obj_t *track(lv_obj_t *box)
{
    if (box) {
        boxes_open++;
        lv_obj_add_event_cb(box, box_deleted_cb, LV_EVENT_DELETE, nullptr);
    }
    return box;
}

void info_box(const char *text, uint32_t color)
{
    track(f_msgbox_info_create(text, color));
}

void confirm_box(const char *text, uint32_t color, lv_event_cb_t answer)
{
    track(f_msgbox_confirm_create(text, color, answer));
}

// ---------------------------------------------------------------- jobs

job_end job_progress(void *bar, int32_t value, const char *ok_text, const char *fail_text, int *shown)
{
    *shown = 0;
    if (!bar) {
        if (fail_text)
            info_box(fail_text, kRed);
        return job_end::refused;
    }
    auto *obj = static_cast<lv_obj_t *>(bar);
    lv_bar_set_value(obj, value, LV_ANIM_OFF);
    M_LOGD("cur:%d", value);
    // Read once: the worker may write it at any moment.
    int result = factory_job_result.load();
    if (result < 0 && value <= kJobTimeout) {
        *shown = -1;
        return job_end::running;
    }
    if (indev_keypad)
        lv_indev_enable(indev_keypad, true);
    box_progress = nullptr;
    lv_obj_del(lv_obj_get_parent(obj));
    job_end end = job_end::worker_result;
    if (result < 0) {
        // The worker may still answer; its late result reaches no box.
        M_LOGE("job ran out before its worker ended");
        end = job_end::timed_out;
        result = 0;
    }
    *shown = result == 1 ? 1 : 0;
    if (*shown == 1) {
        if (ok_text)
            info_box(ok_text, kGreen);
    } else if (fail_text) {
        info_box(fail_text, kRed);
    }
    return end;
}

void shutter(int value)
{
    ir_set_shutter(1, value);
}

// Every step of a job, in order; the first negative result fails the job.
bool steps_ok(std::initializer_list<int (*)()> steps)
{
    for (auto step : steps)
        if (step() < 0)
            return false;
    return true;
}

int shutter_state_1()
{
    return jl_set_shutter_state(1);
}
int cover_off()
{
    return jl_cover_ctl(0);
}
int cover_on()
{
    return jl_cover_ctl(1);
}

// ---------------------------------------------------------------- workers

void *m_low_gain_thread(void *)
{
    factory_job_result = -1;
    bool ok = steps_ok({cover_off, jl_close_shutter, jl_low_gain_calib});
    if (ok)
        M_LOGI("m_low_gain_thread ");
    factory_job_finish(ok ? 1 : 0);
    return nullptr;
}

int sleep_2s()
{
    sleep(2);
    return 0;
}

void *m_high_gain_thread(void *)
{
    factory_job_result = -1;
    bool ok = steps_ok({jl_high_gain_calib, jl_save_gain, shutter_state_1, sleep_2s, jl_save_Parameter});
    if (ok)
        M_LOGI("m_high_gain_thread ");
    factory_job_finish(ok ? 1 : 0);
    return nullptr;
}

void *m_G_O_gain_thread(void *)
{
    factory_job_result = -1;
    bool ok = jl_cover_ctl(0) >= 0;
    if (ok) {
        // Unchecked: the calibration decides, the shutter state only prepares it.
        jl_set_shutter_state(0);
        set_auto_shutter_count(0);
        sleep(1);
        ok = steps_ok({jl_cover_get_state, jl_cover_calib, cover_on, shutter_state_1});
    }
    if (ok) {
        sleep(1);
        ok = jl_cover_save() >= 0;
    }
    if (ok)
        M_LOGI("m_G_O_gain_thread ");
    factory_job_finish(ok ? 1 : 0);
    return nullptr;
}

void *m_reset_save_parameter_thread(void *)
{
    factory_job_result = -1;
    bool ok = jl_reset_Parameter() >= 0;
    if (ok) {
        sleep(1);
        ok = jl_save_Parameter() >= 0;
    }
    if (ok)
        M_LOGI("m_reset_save_parameter_thread ");
    factory_job_finish(ok ? 1 : 0);
    return nullptr;
}

void *imu_self_test_thread(void *)
{
    factory_job_result = -1;
    int x = 0, y = 0, z = 0;
    int r = imu_self_test(&x, &y, &z);
    M_LOGI("x_offset=%d, y_offset=%d, z_offset=%d", x, y, z);
    // The settings belong to the main thread: the progress callback stores them.
    imu_offset[0] = x;
    imu_offset[1] = y;
    imu_offset[2] = z;
    factory_job_finish(r == 0 ? 1 : 0);
    return nullptr;
}

void update_jl_firmware_anim_callback(void *bar, int32_t value);

// The firmware worker has ended: when its box ran out before, the video output is still closed
// and nothing else would open it again.
void fw_worker_ended(void *)
{
    if (!fw_video_closed || box_progress == update_jl_firmware_anim_callback)
        return; // nothing closed, or the box still waits and reopens it after its message
    fw_video_closed = false;
    M_LOGI("video output reopened after the firmware job ran out");
    open_VI_VO_Chn();
}

void *m_jl_firmware_update_thread(void *)
{
    factory_job_result = -1;
    // The link opens the file as given: the device path as this machine reaches it.
    int r = jl_firmware_update(m_path(kFirmwareFile).c_str());
    if (r < 0) {
        M_LOGE("update jl_firmware failed");
    } else {
        m_log_write(4, __FILE__, __func__, __LINE__, " update jl_firmware success");
        file_remove_from_card(kFirmwareFile);
        run_shell_cmd("sync");
    }
    factory_job_finish(r < 0 ? 0 : 1);
    lv_async_call(fw_worker_ended, nullptr);
    return nullptr;
}

void *m_lut_update_thread(void *)
{
    factory_job_result = -1;
    int r = jl_pallet_update(m_path(kLutFile).c_str());
    if (r < 0) {
        M_LOGE("update jl_lut failed");
    } else {
        m_log_write(4, __FILE__, __func__, __LINE__, " update jl_lut success");
        file_remove_from_card(kLutFile);
        run_shell_cmd("sync");
    }
    factory_job_finish(r < 0 ? 0 : 1);
    return nullptr;
}

void *m_logo_update_thread(void *)
{
    factory_job_result = -1;
    int ok = write_boot_logo(kLogoUboot, kLogoKernel, kLogoApp);
    if (ok == 1) {
        m_log_write(4, __FILE__, __func__, __LINE__, "update logo success");
        file_remove_from_card(kLogoKernel);
        file_remove_from_card(kLogoApp);
        run_shell_cmd("sync");
    }
    factory_job_finish(ok == 1 ? 1 : 0);
    return nullptr;
}

// ---------------------------------------------------------------- progress callbacks

void factory_high_gain_handler(lv_event_t *e);

void gain_low_anim_exec_callback(void *bar, int32_t value)
{
    if (factory_job_progress(bar, value, nullptr, "低温增益标定失败") == 1)
        confirm_box("低温增益标定成功!!!\n是否进行高温增益标定", kGreen, factory_high_gain_handler);
}

void gain_high_anim_exec_callback(void *bar, int32_t value)
{
    factory_job_progress(bar, value, "高温增益标定成功", "高温增益标定失败");
}

void G_O_anim_exec_callback(void *bar, int32_t value)
{
    factory_job_progress(bar, value, "锅盖标定成功", "锅盖标定失败");
}

void m_reset_save_parameter_anim_exec_callback(void *bar, int32_t value)
{
    factory_job_progress(bar, value, "恢复/参数成功", "恢复/参数失败");
}

void imu_cb_anim_exec_callback(void *bar, int32_t value)
{
    int shown = 0;
    if (job_progress(bar, value, nullptr, "IMU校准失败", &shown) != job_end::worker_result || shown != 1)
        return;
    constexpr int ids[3] = {INI_IMU_X_OFFSET, INI_IMU_Y_OFFSET, INI_IMU_Z_OFFSET};
    for (int i = 0; i < 3; i++) {
        ini_int[ids[i]] = imu_offset[i].load();
        write_ini_res_int(ids[i]);
    }
    ini_file_save(kConfigPath);
    info_box("IMU校准成功", kGreen);
}

void update_jl_firmware_anim_callback(void *bar, int32_t value)
{
    int shown = 0;
    job_end end = job_progress(bar, value, "红外固件升级成功!", "红外固件升级失败!", &shown);
    if (end == job_end::worker_result && fw_video_closed) {
        fw_video_closed = false;
        open_VI_VO_Chn();
    }
}

void update_lut_anim_callback(void *bar, int32_t value)
{
    factory_job_progress(bar, value, "红外伪彩升级成功!", "红外伪彩升级失败!");
}

void update_Logo_anim_callback(void *bar, int32_t value)
{
    factory_job_progress(bar, value, "开机logo升级成功!", "开机logo升级失败!");
}

// ---------------------------------------------------------------- answers

// MENU on a confirmation's button: the keys go home first, as the box deletes itself and its
// groups right after; true for yes.
bool answer_yes(lv_event_t *e, bool *answered)
{
    ui_obj_focus_state_cb(e);
    *answered = lv_event_get_code(e) == LV_EVENT_KEY && lv_event_get_key(e) == EVDEV_KEY_MENU;
    if (!*answered)
        return false;
    keys_home();
    return reinterpret_cast<intptr_t>(lv_event_get_user_data(e)) == 1;
}

bool yes(lv_event_t *e)
{
    bool answered = false;
    return answer_yes(e, &answered);
}


void factory_logo_confirm_handler(lv_event_t *e);
void factory_lut_confirm_handler(lv_event_t *e);
void factory_fw_confirm_handler(lv_event_t *e);
void factory_detector_confirm_handler(lv_event_t *e);
void factory_low_gain_handler(lv_event_t *e);
void factory_pot_cover_handler(lv_event_t *e);
void factory_reset_save_parameter_yes_no_event_handler(lv_event_t *e);
void factory_imu_handler(lv_event_t *e);
void factory_rect_box_confirm_handler(lv_event_t *e);

// ---------------------------------------------------------------- update starters

// A starter's result when its job was refused (its failure message is shown): no missing file.
constexpr int kRefused = -3;

int started(int job_start)
{
    return job_start < 0 ? kRefused : 0;
}

bool job_busy()
{
    return worker_busy.load() || box_progress;
}

bool readable(const char *device_path)
{
    return access(m_path(device_path).c_str(), R_OK) == 0;
}

int factory_update_jl_firmware()
{
    if (!readable(kFirmwareFile)) {
        M_LOGE("Source File '%s' not exist", kFirmwareFile);
        return -1;
    }
    // A refused job must not leave the picture black.
    if (!job_busy() && close_VI_VO_Chn() == 0)
        fw_video_closed = true;
    return started(factory_job_start(m_jl_firmware_update_thread, "红外固件升级过程中请勿关机!", 20000,
                                     update_jl_firmware_anim_callback));
}

int factory_update_lut()
{
    if (!readable(kLutFile)) {
        M_LOGE("Source File '%s' not exist", kLutFile);
        return -1;
    }
    return started(factory_job_start(m_lut_update_thread, "红外伪彩升级过程中请勿关机!", 5000, update_lut_anim_callback));
}

int factory_update_Logo()
{
    if (!readable(kLogoKernel)) {
        M_LOGE("Source File '%s' not exist", kLogoKernel);
        return -1;
    }
    if (!readable(kLogoApp)) {
        M_LOGE("Source File '%s' not exist", kLogoApp);
        return -2;
    }
    return started(
        factory_job_start(m_logo_update_thread, "开机logo升级过程中请勿关机!", 2000, update_Logo_anim_callback));
}

// ---------------------------------------------------------------- answer handlers

void factory_logo_confirm_handler(lv_event_t *e)
{
    if (!yes(e))
        return;
    int r = factory_update_Logo();
    if (r == -1 || r == -2)
        info_box("未检测到logo升级文件!", kRed);
}

void factory_lut_confirm_handler(lv_event_t *e)
{
    if (yes(e) && factory_update_lut() == -1)
        info_box("未检测到红外伪彩升级文件", kRed);
}

void factory_fw_confirm_handler(lv_event_t *e)
{
    if (yes(e) && factory_update_jl_firmware() == -1)
        info_box("未检测到红外固件升级文件", kRed);
}

void factory_detector_confirm_handler(lv_event_t *e)
{
    if (yes(e))
        ir_parameter_adj_event();
}

void factory_low_gain_handler(lv_event_t *e)
{
    if (!yes(e))
        return;
    show_list(0);
    factory_job_start(m_low_gain_thread, "低温增益标定过程中请勿关机!", 30000, gain_low_anim_exec_callback);
}

void factory_high_gain_handler(lv_event_t *e)
{
    if (yes(e))
        factory_job_start(m_high_gain_thread, "高温增益标定过程中请勿关机!", 360000, gain_high_anim_exec_callback);
}

void factory_pot_cover_handler(lv_event_t *e)
{
    if (!yes(e))
        return;
    if (!job_busy()) {
        setVideoscale(1);
        show_list(0);
    }
    factory_job_start(m_G_O_gain_thread, "锅盖标定过程中请勿关机!", 90000, G_O_anim_exec_callback);
}

void factory_reset_save_parameter_yes_no_event_handler(lv_event_t *e)
{
    bool answered = false;
    bool y = answer_yes(e, &answered);
    if (!answered)
        return;
    M_LOGI("type %d", y ? 1 : 0);
    if (y)
        factory_job_start(m_reset_save_parameter_thread, "恢复设置/保存参数!", 60000,
                          m_reset_save_parameter_anim_exec_callback);
}

void factory_imu_handler(lv_event_t *e)
{
    if (yes(e))
        factory_job_start(imu_self_test_thread, "IMU校准过程中请勿关机!", 10000, imu_cb_anim_exec_callback);
}

void factory_rect_box_confirm_handler(lv_event_t *e)
{
    if (yes(e))
        rect_box_adj_event();
}

// ---------------------------------------------------------------- entries

constexpr int kEntryRectBox = 8;
constexpr int kEntryLcd = 9;

struct factory_entry {
    int value;
    const char *label; // null: the LCD colour temperature's label
    const char *confirm;
    lv_event_cb_t answer;
};

constexpr factory_entry kEntries[] = {
    {0, "开机logo升级", "是否进行开机logo升级", factory_logo_confirm_handler},
    {1, "红外伪彩升级", "是否进行红外伪彩升级", factory_lut_confirm_handler},
    {2, "红外固件升级", "是否进行红外固件升级", factory_fw_confirm_handler},
    {3, "探测器参数调整", "是否进行探测器参数调整", factory_detector_confirm_handler},
    {4, "增益标定", "是否进行低温增益标定", factory_low_gain_handler},
    {5, "锅盖标定", "是否进行锅盖标定", factory_pot_cover_handler},
    {6, "恢复/保存参数", "是否进行恢复/重置模组参数", factory_reset_save_parameter_yes_no_event_handler},
    {7, "IMU校准", "是否进行IMU校准", factory_imu_handler},
    {kEntryRectBox, "测距框标定", "是否进行测距框标定", factory_rect_box_confirm_handler},
    {kEntryLcd, nullptr, nullptr, nullptr},
};

constexpr const char *kLcdLabels[] = {"LCD自然色温", "LCD暖色温", "LCD冷色温"};

const char *lcd_label_text()
{
    int ct = ini_int[INI_LCD_CT];
    return ct >= 0 && ct < 3 ? kLcdLabels[ct] : kLcdLabels[0];
}

const factory_entry *entry_of(int value)
{
    for (const factory_entry &entry : kEntries)
        if (entry.value == value)
            return &entry;
    return nullptr;
}

void factory_close()
{
    keys_to(back_group);
    group_del(&menu.focus_group);
    ui_obj_del_safe(&menu.root);
    group_del(&factory_input_group);
    menu = {};
    top_layer_back();
    // Later boxes must not hand the keys to the group just deleted.
    f_msgbox_set_return(indev_keypad, back_group);
    loading_font_sw(0);
    shutter(ini_int[INI_SHUTTER]);
    M_LOGI("factory menu closed");
}

} // namespace

// ---------------------------------------------------------------- menu

void m_factory_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    M_LOGI("key %u", key);
    if (key == EVDEV_KEY_MENU_LONG) {
        // The key that closed the menu goes nowhere else: its group is gone.
        factory_close();
        return;
    }
    if (key == LV_KEY_LEFT)
        show_list(0);
    else if (key == LV_KEY_RIGHT)
        show_list(1);
    ui_group_key_nav(e, static_cast<lv_group_t *>(lv_event_get_user_data(e)), UI_NAV_VERTICAL);
}

void factory_entry_event_handler(lv_event_t *e)
{
    ui_obj_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    const factory_entry *entry = entry_of(static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e))));
    if (!entry)
        return;
    M_LOGI("factory entry %d", entry->value);
    if (entry->value == kEntryLcd)
        info_box("无LCD色温调整功能", kRed);
    else
        confirm_box(entry->confirm, kWhite, entry->answer);
}

void factory_mode_start(const char *title)
{
    if (menu.root) {
        M_LOGE("factory menu already open");
        return;
    }
    back_group = hidSettings_keys_back_group();
    top_layer_step_aside();
    loading_font_sw(1);
    factory_input_group = lv_group_create();
    keys_to(factory_input_group);
    menu.focus_group = lv_group_create();

    lv_coord_t w = lv_disp_get_hor_res(nullptr);
    lv_coord_t h = lv_disp_get_ver_res(nullptr);
    menu.root = ui_obj_create(lv_scr_act(), w, h, 0x000000, LV_OPA_COVER, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_obj_add_event_cb(menu.root, m_factory_main_event_handler, LV_EVENT_KEY, menu.focus_group);
    lv_group_add_obj(factory_input_group, menu.root);
    lv_obj_t *label = ui_label_create(menu.root, ui_font_get(kTitleFont), kWhite, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                      LV_ALIGN_TOP_MID, 0, kTitleY);
    lv_label_set_text(label, title ? title : "");

    menu.list = ui_obj_create(menu.root, w, (lv_coord_t)(h - kListHLess), 0x000000, LV_OPA_COVER, 0, 0,
                              LV_ALIGN_TOP_MID, 0, kListY);
    lv_obj_set_flex_flow(menu.list, LV_FLEX_FLOW_COLUMN_WRAP);
    lv_obj_set_flex_align(menu.list, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(menu.list, kRowGap, 0);

    bool laser = get_is_laser_rang_module() != 0;
    for (const factory_entry &entry : kEntries) {
        if (entry.value == kEntryRectBox && !laser)
            continue;
        lv_obj_t *btn = ui_imgbtn_create(menu.list, LV_ALIGN_CENTER, 0, 0, settings_res("set_btn_s_01.png"),
                                         settings_res("set_btn_s_02.png"), factory_entry_event_handler,
                                         reinterpret_cast<void *>(static_cast<intptr_t>(entry.value)),
                                         menu.focus_group);
        lv_obj_t *text = ui_label_create(btn, ui_font_get(kButtonFont), kButtonText, LV_TEXT_ALIGN_CENTER,
                                         LV_OPA_COVER, LV_ALIGN_CENTER, 0, 0);
        lv_label_set_text(text, entry.label ? entry.label : lcd_label_text());
        if (entry.value == kEntryLcd)
            menu.lcd_label = text;
    }
    f_msgbox_set_return(indev_keypad, factory_input_group);
    show_list(1);
    M_LOGI("factory menu open");
}

void factory_low_gain_confirm()
{
    if (!menu.root) {
        // Opened from the pad alone: the boxes give the keys back to the group the pad gave them to.
        back_group = hidSettings_keys_back_group();
        f_msgbox_set_return(indev_keypad, back_group);
        top_layer_step_aside();
        // Its texts are the factory's Chinese ones, legible only in the CJK font.
        if (!alone_font) {
            alone_font = true;
            loading_font_sw(1);
        }
    }
    confirm_box("是否进行低温增益标定", kWhite, factory_low_gain_handler);
}

// ---------------------------------------------------------------- shared state

void factory_restore_group()
{
    if (factory_input_group && indev_keypad)
        lv_indev_set_group(indev_keypad, factory_input_group);
}

int factory_job_start(void *(*worker)(void *), const char *progress_text, uint32_t time_ms,
                      lv_anim_exec_xcb_t progress)
{
    if (job_busy()) {
        M_LOGE("job refused: the worker of an earlier job still runs");
        if (progress)
            progress(nullptr, 100);
        return -1;
    }
    factory_job_result = -1;
    worker_busy = true;
    if (createThreadSimple(1, 1, 0, worker, nullptr) != 0) {
        M_LOGE("job worker not started");
        factory_job_finish(0);
    }
    box_progress = progress;
    f_msgbox_progress_create(progress_text, calibration_time(time_ms), progress);
    return 0;
}

void factory_job_finish(int result)
{
    // The result first: a job may start as soon as the worker counts as ended.
    factory_job_result = result == 1 ? 1 : 0;
    worker_busy = false;
    M_LOGI("factory job ended: %d", result == 1 ? 1 : 0);
}

int factory_job_progress(void *bar, int32_t value, const char *ok_text, const char *fail_text)
{
    int shown = 0;
    job_progress(bar, value, ok_text, fail_text, &shown);
    return shown;
}
