// Calibration screens of the settings menu: the advanced settings (focal length, tilt display and
// ballistic switches, configuration backup to the removable storage) and the IMU self-calibration
// dialog. Main thread only; the self-test runs in a worker that hands its offsets back through
// atomics, and the main thread stores them.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "sensor/jl_module.h"
#include "tool/imu.h"
#include "tool/m_ini.h"
#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system_files.h"
#include "tool/m_system.h"
#include "tool/m_system_quote.h"
#include "tool/m_system_util.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/f_msgbox_widget.h"
#include "ui/factory_mode.h"
#include "ui/main_view.h"
#include "ui/main_view_sensors.h"
#include "ui/settings_list.h"
#include "ui/settings_list_parts.h"
#include "ui/ui_builder.h"

namespace {

constexpr const char *kConfigPath = "/cfg/ini/config.ini";
constexpr const char *kFixedPath = "/oem/qox_res/ini/config_ranging_fixed.ini";
constexpr const char *kStorage = "/mnt/ums";

// ---- advanced settings
constexpr uint32_t kPanelColor = 0x23242B;
constexpr lv_opa_t kPanelOpa = 127; // the rows' pictures, faint but for the focused one
// The panel itself is dark enough over a white scene that the focused row's yellow-green frame
// stands out from it at 3:1.
constexpr lv_opa_t kPanelFaceOpa = 204;
constexpr lv_coord_t kPanelWLess = 430;
constexpr lv_coord_t kPanelHLess = 150;
constexpr lv_coord_t kPanelX = -85;
constexpr lv_coord_t kPanelRadius = 10;
constexpr lv_coord_t kTitleY = 16;
constexpr int kFontPx = 32;
constexpr lv_coord_t kRowX = 22;
constexpr lv_coord_t kRowY[] = {70, 150, 230, 310, 390};
constexpr lv_coord_t kRowLabelX = 10;
constexpr lv_coord_t kValueW = 200;
constexpr lv_coord_t kSwitchW = 90;
constexpr lv_coord_t kSwitchH = 40;
constexpr lv_coord_t kRightInset = 16;
constexpr uint32_t kSwitchOnColor = 0xC6CE4E;
constexpr uint32_t kSwitchOffColor = 0x444444;
constexpr const char *kRowPicN = "set_boxbg_960_72_n.png";
constexpr const char *kRowPicS = "set_boxbg_960_72_s.png";
constexpr uint32_t kBackupToastMs = 2000;
// The main screen's failure toast, as for a photo the card refused.
constexpr int kBackupFailedToast = 3;
// A command line to the shell: what does not fit is not run.
constexpr size_t kCmdSize = 256;

// The ranging-frame row only where a laser range finder is fitted.
enum adv_row { ROW_FOCAL, ROW_IMU, ROW_BALLISTIC, ROW_BACKUP, ROW_RANGING, ROW_NUM };

struct row_text {
    const char *en;
    const char *ru;
};
constexpr row_text kRowTexts[ROW_NUM] = {
    {"Focal distance", "Объектив"},
    {"IMU display", "Акселерометр"},
    {"Ballistic calculation", "Бал. калькулятор"},
    {"Configuration Backup", "Бэкап конфигурации"},
    {"Ranging frame", "Рамка дальномера"},
};

} // namespace

const char *data_calibration_ranging_title()
{
    return settings_russian() ? kRowTexts[ROW_RANGING].ru : kRowTexts[ROW_RANGING].en;
}

int config_backup_to_card(const std::string &folder)
{
    // The serial number and the lens text come from files a user can write: quoted, shell
    // characters in them only name the folder ...
    char name[kCmdSize];
    char dir[kCmdSize];
    // ... and the folder they name stays on the card, whatever they hold.
    if (!m_path_name_ok(folder)) {
        M_LOGE("backup folder name refused: not one name on the card");
        return -1;
    }
    int n = snprintf(name, sizeof(name), "%s/%s", kStorage, folder.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof(name) || shell_word(name, dir, sizeof(dir)) < 0) {
        M_LOGE("backup folder name too long");
        return -1;
    }
    char file[kCmdSize];
    n = snprintf(name, sizeof(name), "%s/%s/config.ini", kStorage, folder.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof(name) || shell_word(name, file, sizeof(file)) < 0) {
        M_LOGE("backup file name too long");
        return -1;
    }
    // The folder may be there from an earlier backup (mkdir then fails, and that is no failure);
    // the backup is done only when the copy reached the card. Nothing is made under the backup's
    // name before the whole copy takes it: the first backup too is written beside and renamed.
    settings_run_cmd("mkdir %s", dir);
    // An earlier backup on the card gives way only to the whole new copy.
    int copied = file_replace_by_commands("/cfg/ini/config.ini", name);
    if (copied != 0) {
        M_LOGE("configuration backup failed: copy status %d", copied);
        return -1;
    }
    return 0;
}

namespace {

struct advanced_ui {
    lv_obj_t *rows[ROW_NUM] = {};
    lv_obj_t *switches[ROW_NUM] = {}; // rows 1 and 2
    lv_obj_t *focal_label = nullptr;
};
advanced_ui adv;

// ---- IMU self-calibration dialog
constexpr uint32_t kDialogColor = 0x020D10;
constexpr lv_opa_t kDialogOpa = 204;
constexpr lv_coord_t kDialogWExtra = 160;
constexpr lv_coord_t kDialogHLess = 100;
constexpr lv_coord_t kDialogTitleY = 42;
constexpr lv_coord_t kBtnInsetX = 16;
constexpr lv_coord_t kBtnInsetY = -20;
constexpr uint32_t kImuProgressMs = 10000;
constexpr uint32_t kImuResultMs = 3000;
constexpr int32_t kProgressTimeout = 98;
constexpr const char *kImuRunning = "IMU校准过程中请勿关机!";
constexpr const char *kImuPassed = "IMU校准成功";
constexpr const char *kImuFailed = "IMU校准失败";

struct imu_dialog_ui {
    lv_obj_t *root = nullptr;
    lv_group_t *key_group = nullptr;
    lv_group_t *btn_group = nullptr;
};
imu_dialog_ui imu_dlg;

// The worker's result (-1 running, 0 failed, 1 passed) and its offsets, taken by the main thread.
std::atomic<int> imu_calib_state{0};
std::atomic<int> imu_calib_offset[3];
// The progress box has reported; later steps of its animation do nothing.
bool imu_reported;

bool switch_on(int row)
{
    return adv.switches[row] && lv_obj_has_state(adv.switches[row], LV_STATE_CHECKED);
}

void switch_set(int row, bool on)
{
    if (!adv.switches[row])
        return;
    if (on)
        lv_obj_add_state(adv.switches[row], LV_STATE_CHECKED);
    else
        lv_obj_clear_state(adv.switches[row], LV_STATE_CHECKED);
}

lv_obj_t *switch_create(lv_obj_t *parent, bool on)
{
    lv_obj_t *sw = ui_switch_create(parent, kSwitchW, kSwitchH, kSwitchOffColor, kSwitchOnColor);
    if (!sw)
        return nullptr;
    lv_obj_align(sw, LV_ALIGN_RIGHT_MID, -kRightInset, 0);
    if (on)
        lv_obj_add_state(sw, LV_STATE_CHECKED);
    return sw;
}

void imu_switch(bool on)
{
    switch_set(ROW_IMU, on);
    if (on)
        imu_view_create();
    else
        imu_event_close();
    ini_int[INI_IMU] = on ? 1 : 0;
    write_ini_res_int(INI_IMU);
    ini_file_save(kConfigPath);
}

void ballistic_switch(bool on)
{
    switch_set(ROW_BALLISTIC, on);
    set_aim_spot_hid_state(on ? 1 : 0);
    ini_fixed_int[INI_BC_SW] = on ? 1 : 0;
    set_div_line_placement_mode(on ? 1 : 0);
    if (on)
        set_aim_spot_y_temp(get_video_scale() > 1 ? 0 : ini_int_div[INI_DIV_Y]);
    else
        set_div_group_text();
    write_ini_res_int_FIX(INI_BC_SW);
    ini_file_save_FIX(kFixedPath);
}

void config_backup()
{
    if (const char *why = usb_card_not_held()) {
        M_LOGI("usb connet pc");
        M_LOGE("configuration backup refused: %s", why);
        main_view_show_toast(3, "");
        return;
    }
    if (config_backup_to_card(std::string(get_serial_number()) + "_" + get_lens_focal_text()) != 0) {
        main_view_show_toast(kBackupFailedToast, "");
        return;
    }
    temp_text_display(settings_russian() ? "Выполнено" : "Backup complete", kBackupToastMs, nullptr);
}

// The rows went with the root: so do their references.
void advanced_root_deleted(lv_event_t *)
{
    adv = advanced_ui{};
}

void imu_dialog_close()
{
    sub_win_close(&imu_dlg.key_group, &imu_dlg.root);
    ui_group_del(&imu_dlg.btn_group);
    settings_menu_panels_show(1);
}

void imu_report(bool passed)
{
    imu_reported = true;
    ui_keypad_enable(true);
    if (passed) {
        constexpr int ids[3] = {INI_IMU_X_OFFSET, INI_IMU_Y_OFFSET, INI_IMU_Z_OFFSET};
        for (int i = 0; i < 3; i++) {
            ini_int[ids[i]] = imu_calib_offset[i];
            write_ini_res_int(ids[i]);
        }
        ini_file_save(kConfigPath);
        M_LOGI("x_offset=%d, y_offset=%d, z_offset=%d", ini_int[INI_IMU_X_OFFSET], ini_int[INI_IMU_Y_OFFSET],
               ini_int[INI_IMU_Z_OFFSET]);
    }
}

} // namespace

// ---------------------------------------------------------------- advanced settings

void data_calibration_event()
{
    if (data_calibration_obj)
        return;
    M_LOGI("data_calibration_event");
    settings_sub_stop();
    data_calibration_group = settings_key_group_create();
    data_calibration_focus_group = lv_group_create();
    bool ru = settings_russian();

    lv_obj_t *panel = ui_obj_create(lv_layer_top(), settings_disp_w() - kPanelWLess, settings_disp_h() - kPanelHLess,
                                    kPanelColor, kPanelFaceOpa, 0, kPanelRadius, LV_ALIGN_CENTER, kPanelX, 0);
    lv_obj_add_event_cb(panel, data_calibration_win_event_handler, LV_EVENT_KEY, nullptr);
    lv_obj_add_event_cb(panel, advanced_root_deleted, LV_EVENT_DELETE, nullptr);
    lv_group_add_obj(data_calibration_group, panel);
    data_calibration_obj = panel;

    const lv_font_t *font = ui_font_get(kFontPx);
    lv_obj_t *title = ui_label_create(panel, font, UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                      LV_ALIGN_TOP_MID, 0, kTitleY);
    lv_label_set_text(title, ru ? "Дополнительные настройки" : "Advanced settings");
    // The panel is half see-through over the live picture: the title has a backing of its own.
    ui_label_backing(title);

    for (int r = 0; r < ROW_NUM; r++) {
        if (r == ROW_RANGING && !get_is_laser_rang_module())
            continue;
        // The focal row only shows its value: it stays out of the focus group.
        lv_group_t *g = r == ROW_FOCAL ? nullptr : data_calibration_focus_group;
        lv_obj_t *row = ui_imgbtn_create(panel, LV_ALIGN_TOP_LEFT, kRowX, kRowY[r], settings_res(kRowPicN),
                                         settings_res(kRowPicS),
                                         data_calibration_event_handler,
                                         reinterpret_cast<void *>(static_cast<intptr_t>(r)), g);
        lv_obj_set_style_img_opa(row, kPanelOpa, 0);
        // The focused row is drawn whole: its frame stands out from the faint rows by more than
        // its colour.
        lv_obj_set_style_img_opa(row, LV_OPA_COVER, LV_STATE_PRESSED);
        adv.rows[r] = row;
        lv_obj_t *label = ui_label_create(row, font, UI_COLOR_WHITE, LV_TEXT_ALIGN_LEFT, LV_OPA_COVER,
                                          LV_ALIGN_LEFT_MID, kRowLabelX, 0);
        lv_label_set_text(label, ru ? kRowTexts[r].ru : kRowTexts[r].en);
    }
    lv_obj_t *value = ui_obj_create(adv.rows[ROW_FOCAL], kValueW, kSwitchH, kPanelColor, LV_OPA_TRANSP, 0, 0,
                                    LV_ALIGN_RIGHT_MID, -kRightInset, 0);
    adv.focal_label = ui_label_create(value, font, UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                      LV_ALIGN_CENTER, 0, 0);
    lv_label_set_text(adv.focal_label, ru ? "25мм" : "25mm");
    adv.switches[ROW_IMU] = switch_create(adv.rows[ROW_IMU], ini_int[INI_IMU] == 1);
    adv.switches[ROW_BALLISTIC] = switch_create(adv.rows[ROW_BALLISTIC], ini_fixed_int[INI_BC_SW] == 1);
}

void data_calibration_event_handler(lv_event_t *e)
{
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    int row = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
    uint32_t key = lv_event_get_key(e);
    M_LOGI("row %d key %u", row, key);
    if (key == EVDEV_KEY_MENU && row == ROW_BACKUP) {
        config_backup();
        return;
    }
    if (key == EVDEV_KEY_MENU && row == ROW_RANGING) {
        rect_box_adj_open_new();
        return;
    }
    if (key != LV_KEY_RIGHT && key != LV_KEY_LEFT)
        return;
    bool on = key == LV_KEY_RIGHT;
    // A switch already in the asked position changes nothing and writes nothing.
    if ((row != ROW_IMU && row != ROW_BALLISTIC) || switch_on(row) == on)
        return;
    if (row == ROW_IMU)
        imu_switch(on);
    else
        ballistic_switch(on);
}

void set_focal_distance_label()
{
    static constexpr const char *kFocal[] = {"35mm", "50mm", "25mm"};
    int size = ini_int[INI_FOCAL_SIZE];
    if (adv.focal_label && size >= 0 && size < 3)
        lv_label_set_text(adv.focal_label, kFocal[size]);
}

// ---------------------------------------------------------------- IMU self-calibration dialog

void imu_calibration_dialog_event()
{
    if (imu_dlg.root)
        return;
    settings_menu_panels_show(0);
    imu_dlg.key_group = settings_key_group_create();
    imu_dlg.btn_group = lv_group_create();
    imu_dlg.root = settings_clear_root(imu_dlg.key_group, imu_calibration_main_event_handler);
    lv_obj_t *box = ui_obj_create(imu_dlg.root, settings_disp_w() / 2 + kDialogWExtra,
                                  settings_disp_h() / 2 - kDialogHLess, kDialogColor, kDialogOpa, 0, 0,
                                  LV_ALIGN_CENTER, 0, 0);
    lv_obj_t *title = ui_label_create(box, ui_font_get(kFontPx), UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER,
                                      LV_OPA_COVER, LV_ALIGN_TOP_MID, 0, kDialogTitleY);
    lv_label_set_text(title, string_res[130]);
    settings_dialog_button(box, LV_ALIGN_BOTTOM_LEFT, kBtnInsetX, kBtnInsetY, string_res[50],
                           imu_calibration_yes_event_handler, imu_dlg.btn_group);
    settings_dialog_button(box, LV_ALIGN_BOTTOM_RIGHT, -kBtnInsetX, kBtnInsetY, string_res[51],
                           imu_calibration_close_event_handler, imu_dlg.btn_group);
}

void imu_calibration_yes_event_handler(lv_event_t *e)
{
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    imu_calib_state = -1;
    imu_reported = false;
    if (createThreadSimple(1, 1, 0, imu_self_calibration_test_thread, nullptr) != 0)
        imu_calib_state = 0;
    imu_dialog_close();
    f_msgbox_progress_create(kImuRunning, kImuProgressMs, imu_calibration_cb_anim_exec_callback);
}

void imu_calibration_close_event_handler(lv_event_t *e)
{
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) == LV_EVENT_KEY && lv_event_get_key(e) == EVDEV_KEY_MENU)
        imu_dialog_close();
}

void imu_calibration_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("key %u", lv_event_get_key(e));
    if (m_close_key(lv_event_get_key(e)))
        imu_dialog_close();
    else
        m_key_to_focus(e, imu_dlg.btn_group, 1);
}

void *imu_self_calibration_test_thread(void *)
{
    imu_calib_state = -1;
    int x = 0, y = 0, z = 0;
    if (imu_self_test(&x, &y, &z) < 0) {
        imu_calib_state = 0;
        return nullptr;
    }
    imu_calib_offset[0] = x;
    imu_calib_offset[1] = y;
    imu_calib_offset[2] = z;
    imu_calib_state = 1;
    return nullptr;
}

void imu_calibration_cb_anim_exec_callback(void *bar, int32_t value)
{
    auto *obj = static_cast<lv_obj_t *>(bar);
    if (imu_reported)
        return;
    lv_bar_set_value(obj, value, LV_ANIM_OFF);
    int state = imu_calib_state;
    if (value <= kProgressTimeout && state < 0)
        return;
    lv_obj_t *box = lv_obj_get_parent(obj);
    if (value > kProgressTimeout && state < 0) {
        imu_report(false);
        lv_obj_del(box);
        f_msgbox_info_create(kImuFailed, UI_COLOR_RED);
        return;
    }
    imu_report(state == 1);
    lv_obj_del(box);
    temp_text_display(state == 1 ? kImuPassed : kImuFailed, kImuResultMs, nullptr);
}

// ---------------------------------------------------------------- utilities

void anim_delay_call(uint32_t ms, lv_anim_ready_cb_t ready)
{
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_time(&a, ms * 18 / 10);
    lv_anim_set_ready_cb(&a, ready);
    lv_anim_start(&a);
}

void bad_panel_rows_align(lv_obj_t *root, lv_obj_t *const rows[4], int side)
{
    static constexpr lv_coord_t kY[] = {80, 160, 240, 320};
    struct side_row {
        lv_align_t align;
        lv_coord_t x;
    };
    static constexpr side_row kSides[] = {{LV_ALIGN_OUT_TOP_LEFT, 20}, {LV_ALIGN_OUT_TOP_RIGHT, -20}};
    if (!root || !rows || side < 0 || side > 1)
        return;
    for (int i = 0; i < 4; i++)
        if (rows[i])
            lv_obj_align_to(rows[i], root, kSides[side].align, kSides[side].x, kY[i]);
}
