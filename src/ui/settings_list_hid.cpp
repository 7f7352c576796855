// The hidden settings pad: a number keyboard driven by the five keys (the arrows move the
// selection, MENU presses the selected key, the keyboard's OK submits, power leaves) whose
// number selects a service action. And the HID settings screen: three switches of optional
// device functions and a confirm that stores them and restarts the program. Main thread only.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "hal/evdev.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/settings_list_hid.h"
#include "ui/ui_builder.h"

namespace {

constexpr const char *kConfigPath = "/cfg/ini/config.ini";
constexpr uint32_t kBgColor = 0x020D10;

// Pad layout.
constexpr lv_coord_t kPadInset = 28;
constexpr lv_coord_t kPadTextWLess = 114;
constexpr lv_coord_t kPadTextH = 35;
constexpr lv_coord_t kPadPanelHMore = 71;
constexpr lv_coord_t kPadMargin = 14;
constexpr lv_coord_t kPadTextBorder = 2;
constexpr uint32_t kPadField = 0xD4DBE1;
constexpr uint32_t kPadKeyFocus = 0x47647A;

// HID screen layout.
constexpr lv_coord_t kHidMore = 71;
constexpr lv_opa_t kHidOpa = 204;
constexpr lv_coord_t kHidRowH = 100;
constexpr lv_coord_t kHidRowX = 71;
constexpr lv_coord_t kHidCheckX = 96;
constexpr lv_coord_t kHidBtnX = 142;
constexpr lv_coord_t kHidBtnY = -7;
constexpr uint32_t kHidBtnText = 0x313131;
constexpr int kHidFontPx = 32;
constexpr int kStrConfirm = 50;
constexpr int kStrCancel = 51;

struct pad_ui {
    lv_obj_t *root = nullptr; // set while the pad is open
    lv_obj_t *text = nullptr;
    lv_obj_t *keyboard = nullptr;
    lv_group_t *root_group = nullptr;
    lv_group_t *pad_group = nullptr;
};
pad_ui pad;

struct hid_ui {
    lv_obj_t *root = nullptr;
    lv_group_t *root_group = nullptr;
    lv_group_t *group = nullptr;
};
hid_ui hid;

lv_group_t *return_group;
// The group keys_back last gave the keys to, for the screens the pad's codes open.
lv_group_t *last_back_group;

// A switch row: its text names it in the key handler too.
struct hid_row {
    const char *text;
    int ini_id;
    const char *icon;
    const char *log_name;
    bool stores;
};
// "SCOPE_MODE" shows its setting but stores nothing, as the device has always done.
constexpr hid_row kHidRows[] = {
    {"IMU", INI_IMU_MODE_SWITCH, "set_icon_imu.png", "IMU", true},
    {"DIV_LINE", INI_DIV_MODE_SWITCH, "set_icon_div_line.png", "DIV", true},
    {"SCOPE_MODE", INI_SCOPE_MODE_SWITCH, "set_icon_simple_mode.png", "SAMPLE", false},
};
constexpr lv_coord_t kHidRowY[] = {0, 107, 206};

void keys_back()
{
    lv_group_t *back = return_group ? return_group
                                    : settings_win.carousel_group ? settings_win.carousel_group : main_view_group;
    ui_keypad_to(back);
    last_back_group = back;
    return_group = nullptr;
}

void pad_close()
{
    keys_back();
    ui_group_del(&pad.pad_group);
    ui_group_del(&pad.root_group);
    ui_obj_del_safe(&pad.root);
    pad = {};
}

void hid_close()
{
    keys_back();
    ui_group_del(&hid.group);
    ui_group_del(&hid.root_group);
    ui_obj_del_safe(&hid.root);
    hid = {};
}

lv_obj_t *screen_root(lv_event_cb_t cb, lv_group_t *user_group, lv_group_t **root_group)
{
    *root_group = lv_group_create();
    ui_keypad_to(*root_group);
    lv_obj_t *root = ui_obj_create(lv_layer_top(), lv_disp_get_hor_res(nullptr), lv_disp_get_ver_res(nullptr),
                                   kBgColor, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_add_event_cb(root, cb, LV_EVENT_KEY, user_group);
    lv_group_add_obj(*root_group, root);
    return root;
}

} // namespace

// ---------------------------------------------------------------- pad

void hidSettings_set_return_group(lv_group_t *group)
{
    return_group = group;
}

lv_group_t *hidSettings_keys_back_group()
{
    return last_back_group;
}

int hidSettings_keyboard_is_open()
{
    return pad.root ? 1 : 0;
}

bool hidSettings_code_of(const char *text, int *code)
{
    *code = 0;
    if (!text)
        return true;
    errno = 0;
    long v = strtol(text, nullptr, 10);
    // A number outside int would wrap onto another code.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *code = static_cast<int>(v);
    return true;
}

void lv_hidSettings_keyboard(const char *title, const char *text)
{
    if (pad.root) {
        M_LOGE("pad already open");
        return;
    }
    pad.pad_group = lv_group_create();
    M_LOGI("lv_hidSettings_keyboard");
    pad.root = screen_root(hidSettings_keyboard_main_event_handler, pad.pad_group, &pad.root_group);
    lv_obj_add_event_cb(pad.root, hidSettings_keyboard_main_event_handler, LV_EVENT_READY, pad.pad_group);

    lv_coord_t w = lv_disp_get_hor_res(nullptr);
    lv_coord_t h = lv_disp_get_ver_res(nullptr);
    lv_obj_t *panel = ui_obj_create(pad.root, w - kPadInset, h / 4 + kPadPanelHMore, UI_COLOR_WHITE, LV_OPA_COVER, 0,
                                    0, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t *label = ui_label_create(panel, &lv_font_montserrat_32, 0x000000, LV_TEXT_ALIGN_LEFT, LV_OPA_COVER,
                                      LV_ALIGN_TOP_LEFT, kPadMargin, kPadMargin);
    lv_label_set_text(label, title ? title : "");
    lv_obj_set_style_bg_opa(label, LV_OPA_TRANSP, 0);

    pad.text = lv_textarea_create(panel);
    lv_textarea_set_one_line(pad.text, true);
    lv_obj_set_size(pad.text, w - kPadTextWLess, kPadTextH);
    lv_obj_set_style_text_font(pad.text, &lv_font_montserrat_32, 0);
    lv_obj_align(pad.text, LV_ALIGN_TOP_LEFT, kPadInset, kPadMargin);
    lv_textarea_set_text(pad.text, text ? text : "");
    lv_obj_set_style_border_width(pad.text, kPadTextBorder, 0);
    lv_obj_set_style_border_color(pad.text, lv_color_hex(kPadKeyFocus), 0);
    lv_obj_add_event_cb(pad.text, hidSettings_keyboard_event_cb, LV_EVENT_READY, nullptr);

    pad.keyboard = lv_keyboard_create(pad.root);
    lv_obj_set_size(pad.keyboard, w - kPadInset, h / 2);
    lv_obj_align(pad.keyboard, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_set_style_text_font(pad.keyboard, &lv_font_montserrat_32, 0);
    lv_obj_set_style_text_color(pad.keyboard, lv_color_black(), 0);
    // Light keys on a grey field; the selected key in the settings colour.
    lv_obj_set_style_bg_color(pad.keyboard, lv_color_hex(kPadField), 0);
    lv_obj_set_style_bg_opa(pad.keyboard, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(pad.keyboard, lv_color_white(), LV_PART_ITEMS);
    lv_obj_set_style_bg_opa(pad.keyboard, LV_OPA_COVER, LV_PART_ITEMS);
    lv_obj_set_style_bg_color(pad.keyboard, lv_color_hex(kPadKeyFocus), LV_PART_ITEMS | LV_STATE_FOCUSED);
    lv_obj_set_style_text_color(pad.keyboard, lv_color_white(), LV_PART_ITEMS | LV_STATE_FOCUSED);
    lv_keyboard_set_textarea(pad.keyboard, pad.text);
    lv_keyboard_set_mode(pad.keyboard, LV_KEYBOARD_MODE_NUMBER);
    lv_group_add_obj(pad.pad_group, pad.keyboard);
}

void hidSettings_keyboard_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("Clicked");
    uint32_t key = lv_event_get_key(e);
    M_LOGI("key %u", key);
    if (key == EVDEV_KEY_POWER) {
        M_LOGI("m_key:%u", key);
        pad_close();
        return;
    }
    m_set_key_to_keyboard(e, static_cast<lv_group_t *>(lv_event_get_user_data(e)));
}

void m_set_key_to_keyboard(lv_event_t *e, lv_group_t *group)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY || !group)
        return;
    uint32_t key = lv_event_get_key(e);
    switch (key) {
    case LV_KEY_UP:
    case LV_KEY_DOWN:
    case LV_KEY_RIGHT:
    case LV_KEY_LEFT: lv_group_send_data(group, key); break;
    case EVDEV_KEY_MENU:
        if (lv_obj_t *kb = lv_group_get_focused(group))
            lv_event_send(kb, LV_EVENT_VALUE_CHANGED, nullptr);
        break;
    default: break;
    }
}

void hidSettings_keyboard_event_cb(lv_event_t *e)
{
    lv_event_code_t code = lv_event_get_code(e);
    M_LOGI("code:%d", static_cast<int>(code));
    if (code != LV_EVENT_READY || !pad.root)
        return;
    const char *typed = lv_textarea_get_text(pad.text);
    M_LOGI("code:%d val:%s", static_cast<int>(code), typed ? typed : "");
    int number = 0;
    bool valid = hidSettings_code_of(typed, &number);
    pad_close();
    if (!valid) {
        M_LOGI("no code: the number is out of range");
        return;
    }
    M_LOGD("%s:password:%d", __func__, number);
    shadow_hiding_function(number);
}

// ---------------------------------------------------------------- HID settings screen

void hid_checkbox_show()
{
    M_LOGI("hid_checkbox_show");
    if (hid.root)
        return;
    hid.group = lv_group_create();
    hid.root = screen_root(hid_checkbox_mainn_event_handler, hid.group, &hid.root_group);
    lv_coord_t w = lv_disp_get_hor_res(nullptr);
    lv_coord_t h = lv_disp_get_ver_res(nullptr);
    lv_obj_t *box = ui_obj_create(hid.root, w / 2 + kHidMore, h / 2 + kHidMore, kBgColor, kHidOpa, 0, 0,
                                  LV_ALIGN_CENTER, 0, 0);
    const lv_font_t *font = ui_font_get(kHidFontPx);
    for (size_t i = 0; i < sizeof(kHidRows) / sizeof(kHidRows[0]); i++) {
        const hid_row &r = kHidRows[i];
        lv_obj_t *row = ui_obj_create(box, w / 2, kHidRowH, kBgColor, kHidOpa, 0, 0, LV_ALIGN_TOP_LEFT, kHidRowX,
                                      kHidRowY[i]);
        ui_img_create(row, settings_res(r.icon), LV_ALIGN_LEFT_MID, 0, 0);
        lv_obj_t *check = lv_checkbox_create(row);
        lv_checkbox_set_text_static(check, r.text);
        lv_obj_set_style_text_font(check, font, 0);
        lv_obj_set_style_text_color(check, lv_color_white(), 0);
        lv_obj_align(check, LV_ALIGN_LEFT_MID, kHidCheckX, 0);
        if (ini_int[r.ini_id] != 0)
            lv_obj_add_state(check, LV_STATE_CHECKED);
        lv_obj_add_event_cb(check, hid_checkbox_event_handler, LV_EVENT_KEY, check);
        lv_group_add_obj(hid.group, check);
    }
    struct choice {
        lv_coord_t x;
        intptr_t confirm;
        int text;
    };
    for (const choice &c : {choice{-kHidBtnX, 1, kStrConfirm}, choice{kHidBtnX, 0, kStrCancel}}) {
        lv_obj_t *btn = ui_imgbtn_create(box, LV_ALIGN_BOTTOM_MID, c.x, kHidBtnY, settings_res("set_btn_s_01.png"),
                                         settings_res("set_btn_s_02.png"), hid_yes_no_event_handler,
                                         reinterpret_cast<void *>(c.confirm), hid.group);
        lv_obj_t *label = ui_label_create(btn, font, kHidBtnText, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                          LV_ALIGN_CENTER, 0, 0);
        lv_label_set_text(label, string_res[c.text]);
    }
}

void hid_checkbox_mainn_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("Clicked");
    uint32_t key = lv_event_get_key(e);
    if (m_close_key(key)) {
        M_LOGI("m_key:%u", key);
        hid_close();
        return;
    }
    m_key_to_focus(e, static_cast<lv_group_t *>(lv_event_get_user_data(e)), 0);
}

void hid_checkbox_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    auto *check = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    bool on = !lv_obj_has_state(check, LV_STATE_CHECKED);
    if (on)
        lv_obj_add_state(check, LV_STATE_CHECKED);
    else
        lv_obj_clear_state(check, LV_STATE_CHECKED);
    const char *text = lv_checkbox_get_text(check);
    for (const hid_row &r : kHidRows) {
        if (strcmp(text, r.text) != 0)
            continue;
        if (r.stores) {
            ini_int[r.ini_id] = on ? 1 : 0;
            write_ini_res_int(r.ini_id);
        }
        M_LOGI("%s:%s=%s", r.log_name, on ? "ON" : "OFF", text);
    }
    ini_file_save(kConfigPath);
}

void hid_yes_no_event_handler(lv_event_t *e)
{
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    intptr_t confirm = reinterpret_cast<intptr_t>(lv_event_get_user_data(e));
    M_LOGI("hid choice %d", static_cast<int>(confirm));
    hid_close();
    if (!confirm)
        return;
    write_ini_res_int(INI_IMU_MODE_SWITCH);
    ini_file_save(kConfigPath);
    prepare_app_exit();
    ui_process_exit(0);
}
