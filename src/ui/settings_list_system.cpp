// System screens of the settings menu: the language dialog, and the information screen with its
// storage gauge and its three maintenance actions (application update, reset to the factory
// configuration, formatting of the media partition). Main thread only, except the format worker,
// which writes its result word and the shown flag.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "tool/CDevUpdate.h"
#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_system.h"
#include "tool/m_system_files.h"
#include "tool/m_system_util.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/common_sys.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/settings_list_parts.h"
#include "ui/ui_builder.h"

namespace {

constexpr const char *kConfigPath = "/cfg/ini/config.ini";
constexpr const char *kFactoryConfig = "/oem/qox_res/ini/config.ini";
constexpr const char *kStorage = "/mnt/ums";
constexpr const char *kMediaDevice = "/dev/block/by-name/media";
constexpr const char *kUsbState = "/sys/class/android_usb/android0/state";
constexpr int kFontPx = 32;
constexpr int kUsbStateMax = 64;

// ---- language dialog
constexpr uint32_t kLangBoxColor = 0x23242B;
constexpr lv_coord_t kLangBoxHLess = 200;
constexpr lv_coord_t kLangTitleY = 20;
constexpr lv_coord_t kLangBtnW = 380;
constexpr lv_coord_t kLangBtnH = 91;
constexpr lv_coord_t kLangBtnBorder = 3;
constexpr lv_coord_t kLangBtnStep = 100;
constexpr uint32_t kLangBtnBorderColor = 0xC6CE4E;
constexpr int kLangRussian = 3;
constexpr int kLangEnglish = 2;
constexpr int kLangListId = 10;

struct lang_ui {
    lv_obj_t *root = nullptr;
    lv_group_t *key_group = nullptr;
    lv_group_t *btn_group = nullptr;
};
lang_ui lang;

// ---- information screen
constexpr uint32_t kInfoColor = 0x000000;
constexpr lv_opa_t kInfoPanelOpa = 204;
constexpr lv_coord_t kInfoPanelLess = 60;
constexpr lv_coord_t kInfoTitleWLess = 85;
constexpr lv_coord_t kInfoTitleH = 71;
constexpr uint32_t kInfoTitleColor = 0x47647A;
constexpr uint32_t kInfoTitleGrey = 0x333333;
constexpr uint32_t kInfoTextLight = 0xDDDDDD;
constexpr uint32_t kInfoValueCyan = 0x00E3E3;
constexpr lv_coord_t kInfoRowX = 14;
constexpr lv_coord_t kInfoColumn2X = 640;
constexpr lv_coord_t kOutlineH = 171;
constexpr lv_coord_t kOutlineWideW = 660;
constexpr lv_coord_t kOutlineW = 469;
constexpr lv_coord_t kOutlineLineW = 3;
constexpr uint32_t kOutlineColor = 0xD4DBE1;
constexpr lv_coord_t kBarW = 384;
constexpr lv_coord_t kBarH = 14;
constexpr lv_coord_t kInfoBtnY = -34;
constexpr lv_coord_t kInfoBtnX[] = {-284, 0, 284};
constexpr int kUpdatePresses = 4;
constexpr int kBatteryMinMv = 3399;

// Where the two layouts put the storage section.
struct storage_layout {
    lv_coord_t outline_y, label_y, text_y, bar_y;
};
constexpr storage_layout kStorageQ = {380, 414, 450, 508};
constexpr storage_layout kStorageFull = {370, 384, 440, 498};

struct info_ui {
    lv_obj_t *root = nullptr;
    lv_group_t *key_group = nullptr;
    lv_group_t *btn_group = nullptr;
    lv_point_t outline[5] = {};
};
info_ui info;
std::atomic<int> info_shown{0};
int info_update_count;

// ---- reset and format dialogs
constexpr uint32_t kDialogColor = 0x020D10;
constexpr lv_opa_t kDialogOpa = 204;
constexpr lv_coord_t kResetBoxWExtra = 160;
constexpr lv_coord_t kFormatBoxWExtra = 85;
constexpr lv_coord_t kFormatBoxHLess = 56;
constexpr lv_coord_t kBtnInsetX = 16;
constexpr lv_coord_t kBtnInsetY = -20;
constexpr uint32_t kResetPopupMs = 1000;
constexpr uint32_t kResetResultMs = 800;
constexpr uint32_t kFormatPopupMs = 3000;
constexpr uint32_t kFormatResultMs = 1000;
constexpr uint32_t kFormatPollMs = 200;
constexpr uint32_t kUsbRefusedMs = 1000;

struct dialog_ui {
    lv_obj_t *root = nullptr;
    lv_group_t *key_group = nullptr;
    lv_group_t *btn_group = nullptr;
};
dialog_ui reset_dlg;
dialog_ui format_dlg;
int reset_result;
// -1 while the format worker runs, then 1 succeeded or 0 failed.
std::atomic<int> format_result{0};
lv_timer_t *format_wait_timer;

// ---- hot-spot restart
constexpr int kHotspotPasses = 10;
constexpr useconds_t kHotspotPassUs = 350 * 1000;
constexpr useconds_t kHotspotZoomUs = 500 * 1000;
std::atomic<int> hotspot_restart_running{0};

lv_obj_t *white_label(lv_obj_t *parent, lv_align_t align, lv_coord_t x, lv_coord_t y, const char *text,
                      uint32_t color = UI_COLOR_WHITE)
{
    lv_obj_t *l = ui_label_create(parent, ui_font_get(kFontPx), color, LV_TEXT_ALIGN_LEFT, LV_OPA_COVER, align, x, y);
    lv_label_set_text(l, text ? text : "");
    return l;
}

// ---------------------------------------------------------------- language

void lang_close()
{
    sub_win_close(&lang.key_group, &lang.root);
    ui_group_del(&lang.btn_group);
}

// ---------------------------------------------------------------- information

bool info_exists()
{
    return info.root != nullptr;
}

void info_delete()
{
    lv_obj_t *root = info.root;
    ui_group_del(&info.key_group);
    ui_group_del(&info.btn_group);
    info.root = nullptr;
    if (root)
        lv_obj_del(root);
}

void storage_section(lv_obj_t *panel, const storage_layout &lay, lv_coord_t outline_w)
{
    const lv_point_t pts[5] = {{0, 0}, {outline_w, 0}, {outline_w, kOutlineH}, {0, kOutlineH}, {0, 0}};
    memcpy(info.outline, pts, sizeof(pts));
    ui_line_create(panel, kOutlineLineW, kOutlineColor, true, LV_OPA_COVER, info.outline, 5, LV_ALIGN_TOP_MID, 0,
                   lay.outline_y);
    lv_obj_t *label = white_label(panel, LV_ALIGN_TOP_MID, 0, lay.label_y, string_res[44]);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    float used = 0, total = 0;
    storage_capacity(&used, &total);
    char text[128];
    snprintf(text, sizeof(text), "%s %.1fMB/%.1fMB", string_res[45], static_cast<double>(used),
             static_cast<double>(total));
    white_label(panel, LV_ALIGN_TOP_MID, 0, lay.text_y, text);
    ui_storage_bar_create(panel, kBarW, kBarH, LV_ALIGN_TOP_MID, 0, lay.bar_y, static_cast<int32_t>(used),
                          static_cast<int32_t>(total));
}

// The frame both layouts share: root, panel, title bar, buttons. The panel, for the rows.
lv_obj_t *info_frame(uint32_t title_color)
{
    set_mini256_hostpost(0);
    info.key_group = settings_key_group_create();
    info.btn_group = lv_group_create();
    info.root = settings_solid_root(info.key_group, info_main_event_handler, kInfoColor);
    lv_coord_t w = settings_disp_w(), h = settings_disp_h();
    lv_obj_t *panel = ui_obj_create(info.root, w - kInfoPanelLess, h - kInfoPanelLess, kInfoColor, kInfoPanelOpa, 0,
                                    0, LV_ALIGN_CENTER, 0, 0);
    lv_obj_t *bar = ui_obj_create(panel, w - kInfoTitleWLess, kInfoTitleH, title_color, LV_OPA_COVER, 0, 0,
                                  LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t *title = white_label(bar, LV_ALIGN_CENTER, 0, 0, string_res[20]);
    lv_obj_set_style_text_align(title, LV_TEXT_ALIGN_CENTER, 0);
    struct button {
        int text;
        lv_event_cb_t cb;
    };
    static constexpr button kButtons[] = {
        {86, app_update_event_handler}, {80, reset_event_handler}, {46, format_event_handler}};
    for (int i = 0; i < 3; i++)
        settings_dialog_button(info.root, LV_ALIGN_BOTTOM_MID, kInfoBtnX[i], kInfoBtnY, string_res[kButtons[i].text],
                               kButtons[i].cb, info.btn_group);
    return panel;
}

void dialog_close(dialog_ui *d)
{
    // Back to the information screen, not to the menu.
    ui_keypad_to(info.key_group);
    ui_group_del(&d->key_group);
    ui_group_del(&d->btn_group);
    ui_obj_del_safe(&d->root);
}

void dialog_cancel(dialog_ui *d)
{
    dialog_close(d);
    info_shown = 1;
}

// A confirm dialog over the information screen: two labels and OK / Cancel.
void dialog_open(dialog_ui *d, lv_event_cb_t root_cb, lv_coord_t w, lv_coord_t h, const int texts[2],
                 const lv_coord_t text_y[2], lv_event_cb_t yes, lv_event_cb_t close)
{
    d->key_group = settings_key_group_create();
    d->btn_group = lv_group_create();
    d->root = settings_solid_root(d->key_group, root_cb, kDialogColor);
    lv_obj_t *box = ui_obj_create(d->root, w, h, kDialogColor, kDialogOpa, 0, 0, LV_ALIGN_CENTER, 0, 0);
    for (int i = 0; i < 2; i++) {
        lv_obj_t *l = white_label(box, LV_ALIGN_TOP_MID, 0, text_y[i], string_res[texts[i]]);
        lv_obj_set_style_text_align(l, LV_TEXT_ALIGN_CENTER, 0);
    }
    settings_dialog_button(box, LV_ALIGN_BOTTOM_LEFT, kBtnInsetX, kBtnInsetY, string_res[50], yes, d->btn_group);
    settings_dialog_button(box, LV_ALIGN_BOTTOM_RIGHT, -kBtnInsetX, kBtnInsetY, string_res[51], close, d->btn_group);
}

void dialog_root_keys(lv_event_t *e, dialog_ui *d)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("key %u", lv_event_get_key(e));
    if (m_close_key(lv_event_get_key(e)))
        dialog_cancel(d);
    else
        m_key_to_focus(e, d->btn_group, 1);
}

bool menu_key(lv_event_t *e)
{
    obj_set_focus_state_cb(e);
    return lv_event_get_code(e) == LV_EVENT_KEY && lv_event_get_key(e) == EVDEV_KEY_MENU;
}

// The first finder that starts its job ends the search.
// Every update reads its file from the card: none starts while a computer holds it.
bool update_refused_while_held()
{
    if (!usb_storage_held())
        return false;
    M_LOGE("update refused: a computer holds the card");
    temp_text_display(string_res[155], kUsbRefusedMs, nullptr);
    return true;
}

bool first_started(int (*const finders[])(), size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (finders[i]() >= 0)
            return true;
    return false;
}

// ---- reset

void reset_popup_ready(lv_anim_t *a)
{
    lv_obj_del(static_cast<lv_obj_t *>(a->user_data));
    ui_keypad_enable(true);
    if (reset_result < 0)
        temp_text_display("Reset parameters failed!", kResetResultMs, nullptr);
    else
        temp_text_display(string_res[82], kResetResultMs, app_pak_exit_cb);
}

// ---- format

void *format_thread(void *)
{
    format_result = format_fun() >= 0 ? 1 : 0;
    info_shown = 1;
    return nullptr;
}

void format_report()
{
    ui_keypad_enable(true);
    update_udisk_cap_disp();
    temp_text_display(string_res[format_result == 1 ? 48 : 49], kFormatResultMs, nullptr);
}

// A format that outlasts its popup keeps a running text up until the worker has its result.
void format_wait_tick(lv_timer_t *t)
{
    if (format_result < 0)
        return;
    lv_timer_del(t);
    format_wait_timer = nullptr;
    full_screen_text_del();
    format_report();
}

void format_popup_ready(lv_anim_t *a)
{
    lv_obj_del(static_cast<lv_obj_t *>(a->user_data));
    if (format_result >= 0) {
        format_report();
        return;
    }
    M_LOGI("format still running");
    full_screen_text_show(string_res[46]);
    if (!format_wait_timer)
        format_wait_timer = lv_timer_create(format_wait_tick, kFormatPollMs, nullptr);
}

} // namespace

// ---------------------------------------------------------------- language

void lang_event(int count)
{
    if (lang.root)
        return;
    lang.key_group = settings_key_group_create();
    lang.btn_group = lv_group_create();
    lang.root = settings_clear_root(lang.key_group, lang_dialog_main_event_handler);
    lv_obj_t *box = ui_obj_create(lang.root, settings_disp_w() / 2, settings_disp_h() - kLangBoxHLess, kLangBoxColor,
                                  LV_OPA_COVER, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_obj_t *title = white_label(box, LV_ALIGN_TOP_MID, 0, kLangTitleY, string_res[37]);
    lv_obj_set_style_text_align(title, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_t *rows[2] = {};
    for (int r = 0; r < count; r++) {
        lv_obj_t *btn = ui_frame_create(box, kLangBtnW, kLangBtnH, kLangBoxColor, kLangBtnBorder, kLangBtnBorderColor,
                                        LV_ALIGN_TOP_MID, 0, static_cast<lv_coord_t>(kLangBtnStep * (r + 1)),
                                        lang_sel_event_handler, reinterpret_cast<void *>(static_cast<intptr_t>(r)));
        lv_obj_t *label = white_label(btn, LV_ALIGN_CENTER, 0, 0, string_res[r == 0 ? 42 : 40]);
        lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
        lv_group_add_obj(lang.btn_group, btn);
        if (r < 2)
            rows[r] = btn;
    }
    lv_obj_t *first = ini_int[INI_LANG] == kLangRussian ? rows[0] : rows[1];
    if (first)
        lv_group_focus_obj(first);
}

void lang_sel_event_handler(lv_event_t *e)
{
    m_set_obj_state_border(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    int row = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
    lang_close();
    ini_int[INI_LANG] = row == 0 ? kLangRussian : kLangEnglish;
    M_LOGI("language %d", ini_int[INI_LANG]);
    write_ini_res_int(INI_LANG);
    free_string_res();
    loading_string_res();
    ini_file_save(kConfigPath);
    set_menu_top_obj_text(kLangListId);
    set_label_palette_name(static_cast<unsigned>(ini_int[INI_PALETTE]));
    set_image_shutter_text_icon(ini_int[INI_SHUTTER]);
    div_line_label_follow_language(ini_int[INI_LANG] == kLangRussian);
}

void lang_dialog_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("key %u", lv_event_get_key(e));
    m_key_close_or_focus(e, lang_close, lang.btn_group, 0);
}

// ---------------------------------------------------------------- information

void storage_capacity(float *used, float *total)
{
    float u = 0, t = 0;
    if (read_proc_mounts(kStorage) == 1) {
        t = disk_total_mb(kStorage);
        u = disk_used_mb(kStorage);
    }
    if (used)
        *used = u;
    if (total)
        *total = t;
}

void info_event_Q()
{
    if (info_exists())
        return;
    info_shown = 0;
    lv_obj_t *panel = info_frame(kInfoTitleColor);
    struct row {
        int label;
        const char *value;
    };
    const row rows[] = {{28, APP_DEVICE_MODEL}, {34, "1.0.0"}, {35, APP_SOFTWARE_VERSION}, {36, "2.0.8"}, {143, get_serial_number()}};
    static constexpr lv_coord_t kRowY[] = {85, 142, 199, 256, 313};
    char text[160];
    for (size_t i = 0; i < std::size(rows); i++) {
        snprintf(text, sizeof(text), "%s:%s", string_res[rows[i].label], rows[i].value);
        white_label(panel, LV_ALIGN_TOP_LEFT, kInfoRowX, kRowY[i], text);
    }
    storage_section(panel, kStorageQ, ini_int[INI_LANG] == 3 ? kOutlineWideW : kOutlineW);
    info_shown = 1;
}

void info_event()
{
    if (info_exists())
        return;
    info_shown = 0;
    lv_obj_t *panel = info_frame(kInfoTitleGrey);
    char text[10][160];
    snprintf(text[0], sizeof(text[0]), "%s:%s", string_res[28], current_info.irModel);
    snprintf(text[1], sizeof(text[1]), "%s:%dx%d", string_res[29], current_info.width, current_info.height);
    snprintf(text[2], sizeof(text[2]), "%s:%s", string_res[30], get_detector_material());
    snprintf(text[3], sizeof(text[3]), "%s:%s", string_res[31], "0.39(OLED)");
    snprintf(text[4], sizeof(text[4]), "%s:%dx%d", string_res[32], settings_disp_w(), settings_disp_h());
    snprintf(text[5], sizeof(text[5]), "%s:%s", string_res[33], "2000mAh(typ)");
    snprintf(text[6], sizeof(text[6]), "%s:V%s", string_res[34], "1.0.0");
    snprintf(text[7], sizeof(text[7]), "%s:V%s", string_res[35], APP_SOFTWARE_VERSION);
    snprintf(text[8], sizeof(text[8]), "%s:V%s", string_res[36], "2.0.8");
    static constexpr lv_coord_t kRowY[] = {85, 142, 199, 256, 313};
    for (int i = 0; i < 9; i++) {
        lv_coord_t x = i < 5 ? kInfoRowX : kInfoColumn2X;
        white_label(panel, LV_ALIGN_TOP_LEFT, x, kRowY[i % 5], text[i], i < 5 ? kInfoTextLight : kInfoValueCyan);
    }
    int l = ini_int[INI_LANG];
    storage_section(panel, kStorageFull, l == 3 || l == 4 ? kOutlineWideW : kOutlineW);
    info_shown = 1;
}

void info_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("key %u", lv_event_get_key(e));
    uint32_t key = lv_event_get_key(e);
    if (m_close_key(key)) {
        sub_win_close(&info.key_group, &info.root);
        ui_group_del(&info.btn_group);
        info_shown = 0;
        set_mini256_hostpost(1);
        return;
    }
    if (key == EVDEV_KEY_RIGHT_LONG) {
        if (++info_update_count < kUpdatePresses)
            return;
        if (update_refused_while_held())
            return;
        static int (*const kFinders[])() = {update_Firmware, update_Logo, update_lut, update_jl_firmware};
        if (!first_started(kFinders, std::size(kFinders)))
            info_update_count = 0;
        return;
    }
    info_update_count = 0;
    m_key_to_focus(e, info.btn_group, 1);
}

void info_keys_return()
{
    ui_keypad_to(info.key_group);
}

void app_update_event_handler(lv_event_t *e)
{
    if (!menu_key(e))
        return;
    if (get_battery_voltage_now(1) <= kBatteryMinMv && !charger_get_state())
        return;
    if (update_refused_while_held())
        return;
    static int (*const kFinders[])() = {update_Logo,    update_config,     update_laser_icon,
                                        update_wifi_ko, app_package_check, update_Firmware};
    first_started(kFinders, std::size(kFinders));
}

void update_udisk_cap_disp()
{
    M_LOGI("info_shown %d", info_shown.load());
    if (info_shown != 1 || !info_exists())
        return;
    info_delete();
    info_event_Q();
}

// ---------------------------------------------------------------- reset

void reset_event_handler(lv_event_t *e)
{
    if (!menu_key(e))
        return;
    // The reset ends by removing the package from the card: not while a computer holds it.
    if (usb_storage_held()) {
        M_LOGE("reset refused: a computer holds the card");
        temp_text_display(string_res[155], kUsbRefusedMs, nullptr);
        return;
    }
    info_shown = 0;
    reset_event();
}

void reset_event()
{
    if (reset_dlg.root)
        return;
    static constexpr int kTexts[2] = {80, 81};
    static constexpr lv_coord_t kTextY[2] = {21, 100};
    dialog_open(&reset_dlg, reset_dialog_main_event_handler, settings_disp_w() / 2 + kResetBoxWExtra,
                settings_disp_h() / 2, kTexts, kTextY, reset_yes_event_handler, reset_close_event_handler);
}

void reset_yes_event_handler(lv_event_t *e)
{
    if (!menu_key(e))
        return;
    dialog_close(&reset_dlg);
    reset_apply();
    info_shown = 1;
}

int factory_config_copy()
{
    return file_copy(kFactoryConfig, kConfigPath);
}

void reset_apply()
{
    reset_result = -1;
    reset_result = factory_config_copy();
    M_LOGI("reset_result %d", reset_result);
    progress_popup_show(string_res[80], kResetPopupMs, reset_popup_ready);
}

void reset_close_event_handler(lv_event_t *e)
{
    if (menu_key(e))
        dialog_cancel(&reset_dlg);
}

void reset_dialog_main_event_handler(lv_event_t *e)
{
    dialog_root_keys(e, &reset_dlg);
}

// ---------------------------------------------------------------- format

void format_event_handler(lv_event_t *e)
{
    if (!menu_key(e))
        return;
    if (get_usb_state()) {
        temp_text_display(string_res[155], kUsbRefusedMs, nullptr);
        return;
    }
    info_shown = 0;
    format_event();
}

void format_event()
{
    if (format_dlg.root)
        return;
    static constexpr int kTexts[2] = {46, 47};
    static constexpr lv_coord_t kTextY[2] = {14, 71};
    dialog_open(&format_dlg, format_dialog_main_event_handler, settings_disp_w() / 2 + kFormatBoxWExtra,
                settings_disp_h() / 2 - kFormatBoxHLess, kTexts, kTextY, format_yes_event_handler,
                format_close_event_handler);
}

void format_yes_event_handler(lv_event_t *e)
{
    if (!menu_key(e))
        return;
    dialog_close(&format_dlg);
    if (format_wait_timer)
        return; // the last format has not ended
    format_result = -1;
    if (createThreadSimple(1, 1, 0, format_thread, nullptr) != 0) {
        M_LOGE("format worker not started");
        format_result = 0;
        info_shown = 1;
    }
    progress_popup_show(string_res[46], kFormatPopupMs, format_popup_ready);
}

void format_close_event_handler(lv_event_t *e)
{
    if (menu_key(e))
        dialog_cancel(&format_dlg);
}

void format_dialog_main_event_handler(lv_event_t *e)
{
    dialog_root_keys(e, &format_dlg);
}

int format_fun()
{
    char state[kUsbStateMax + 1] = {};
    // The text is not terminated by the read: the last byte of the buffer stays NUL.
    int n = shell_cat(kUsbState, state, kUsbStateMax);
    if (n < 0)
        M_LOGE("imitate_shellSyetem fail :%d", n);
    if (!strstr(state, "DISCONNECTED")) {
        M_LOGE("Formatting failed  currently connected PC :%d", n);
        return -1;
    }
    settings_run_cmd("umount %s", kStorage);
    partition_format_to_vfat(kMediaDevice);
    partition_mount_vfat(kMediaDevice, kStorage);
    return 0;
}

// ---------------------------------------------------------------- hot-spot restart

void *m_restar_hostpot_thread(void *)
{
    hotspot_restart_running = 1;
    for (int i = 0; i < kHotspotPasses; i++) {
        usleep(kHotspotPassUs);
        M_LOGI("i %d,g_bad_page_state %d", i, g_bad_page_state.load());
        if (i == kHotspotPasses - 1) {
            jl_set_HotSpot(ini_int[INI_HOSTPOT]);
            usleep(kHotspotZoomUs);
            setVideoscale(ini_int[INI_ZOOM]);
        }
        if (g_bad_page_state)
            break;
    }
    hotspot_restart_running = 0;
    return nullptr;
}
