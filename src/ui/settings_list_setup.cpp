// The general setup popup of the settings menu (six settings without a carousel entry of their
// own, and the way into the hidden settings pad) and the custom-scene editor beside the scene
// entry. Main thread only, so the state below has no lock.
#include <cstdio>
#include <cstring>

#include "hal/evdev.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "sensor/m_recorder.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/settings_list_hid.h"
#include "ui/ui_builder.h"

namespace {

constexpr const char *kConfigPath = "/cfg/ini/config.ini";

// ---------------------------------------------------------------- setup popup layout
constexpr uint32_t kPopupColor = 0x020D10;
constexpr lv_opa_t kPanelOpa = 204;
constexpr lv_coord_t kPanelInset = 20;
constexpr lv_coord_t kTitleWLess = 80;
constexpr lv_coord_t kTitleH = 71;
constexpr uint32_t kBoxColor = 0x47647A;
constexpr uint32_t kTextColor = UI_COLOR_OPTION_TEXT;
constexpr int kTitleString = 105;
constexpr int kTitleFontPx = 32;
constexpr int kItemFontPx = 28;

constexpr lv_coord_t kItemW = 384;
constexpr lv_coord_t kItemH = 199;
constexpr lv_coord_t kCaptionW = 355;
constexpr lv_coord_t kCaptionH = 50;
constexpr lv_coord_t kInset = 14;
constexpr lv_coord_t kCheckFirstY = -78;
constexpr lv_coord_t kCheckSecondY = -21;
constexpr lv_coord_t kMarkBox = 34;
constexpr lv_coord_t kRollerW = 355;
constexpr lv_coord_t kRollerH = 120;
constexpr uint32_t kRollerBorder = 0x444444;
constexpr uint32_t kRollerSelected = UI_COLOR_LIGHT_GREY;

// The tenth MENU press in a row on the picture-in-picture item opens the hidden pad.
constexpr int kPadPresses = 10;
constexpr int kPipItem = 4;

constexpr size_t kRollerTextCap = 256;
constexpr int kMaxRows = 6;

// A roller row: a string id, or the literal when the id is -1.
struct row_text {
    int str;
    const char *text;
};

struct setup_item {
    int ini_id;
    int caption;
    int checks[2];            // check-box texts (value 0, value 1); rows == 0
    int rows;                 // roller rows; 0 for a check-box item
    row_text row[kMaxRows];
    lv_coord_t x, y;
    void (*apply)(int value); // null: nothing at once
};

void apply_pip(int value)
{
    set_pip_position(value);
    set_pip_div_direction(static_cast<unsigned>(value));
}
void apply_video_time(int value)
{
    m_recorder_set_video_time(static_cast<unsigned>(value));
}

// By item index; the last one only with a laser range finder.
constexpr setup_item kItems[] = {
    {INI_POWER_FUN, 106, {107, 108}, 0, {}, -213, 85, set_freeze_mode_enable},
    {INI_VIDEO_UI, 109, {111, 110}, 0, {}, 213, 85, set_ui_compose_state},
    {INI_AUTO_POWEROFF_TIME, 112, {}, 5, {{113, nullptr}, {-1, "5"}, {-1, "10"}, {-1, "20"}, {-1, "30"}}, -213, 312,
     set_image_auto_poweroff_icon},
    {INI_VIDEO_TIME, 114, {}, 4, {{-1, "5"}, {-1, "10"}, {-1, "20"}, {-1, "30"}}, 213, 312, apply_video_time},
    {INI_PIP_DIRECTION, 115, {}, 6, {{119, nullptr}, {120, nullptr}, {116, nullptr}, {118, nullptr}, {121, nullptr},
                                      {117, nullptr}},
     -213, 539, apply_pip},
    {INI_LASER_UNITS_TYPE, 178, {179, 180}, 0, {}, 213, 539, nullptr},
};
constexpr int kItemCount = sizeof(kItems) / sizeof(kItems[0]);
constexpr int kLaserItem = kItemCount - 1;

struct setup_ui {
    lv_obj_t *root = nullptr;
    lv_group_t *group = nullptr;      // the popup root: closes, or moves the focus over the items
    lv_group_t *item_group = nullptr; // the items
    lv_obj_t *checks[kItemCount][2] = {};
    lv_obj_t *marks[kItemCount][2] = {};
    lv_obj_t *rollers[kItemCount] = {};
};
setup_ui setup;
int setup_enter_count;

// ---------------------------------------------------------------- custom-scene editor layout
constexpr lv_coord_t kEditorX = 223;
constexpr lv_coord_t kEditorW = 288;
constexpr lv_coord_t kEditorH = 96;
constexpr lv_coord_t kCaptionBoxX = 260;
constexpr lv_coord_t kCaptionBoxYBelow = 70;
constexpr lv_coord_t kCaptionBoxW = 427;
constexpr lv_coord_t kCaptionBoxH = 96;
constexpr lv_coord_t kEditorBtnStep = 96;
constexpr lv_coord_t kEditorBtnSize = 91;
constexpr lv_coord_t kSwitchBox = 68;
constexpr lv_coord_t kArrowInset = 3;
constexpr int kEditorFontPx = 32;
constexpr int kEditorCaption = 22; // + button
constexpr int kEditorButtons = 3;

// By button: the setting; each wraps within its range of the settings table (from 0).
struct scene_value {
    int ini_id;
};
constexpr scene_value kSceneValues[kEditorButtons] = {
    {INI_IMAGE_DDE_MODE},
    {INI_IMAGE_DDE_VAL},
    {INI_IMAGE_DENOISING},
};

struct editor_ui {
    lv_obj_t *container = nullptr;
    lv_obj_t *caption_box = nullptr;
    lv_obj_t *caption = nullptr;
    lv_obj_t *values[kEditorButtons] = {}; // labels of buttons 1 and 2
    lv_obj_t *switch_box = nullptr;        // the ON/OFF pair of button 0
    lv_group_t *group = nullptr;           // the container
    lv_group_t *btn_group = nullptr;
    lv_group_t *back = nullptr; // the sub box's group
};
editor_ui editor;
int scene_custom_ready;

int item_of(lv_event_t *e)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
}

const char *row_of(const row_text &r)
{
    return r.str >= 0 ? string_res[r.str] : r.text;
}

// Length of at most `max` bytes of text that ends on a character boundary.
size_t utf8_cut(const char *text, size_t max)
{
    size_t n = strnlen(text, max + 1);
    if (n <= max)
        return n;
    n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        n--;
    return n;
}

// The roller's newline-separated options within the buffer: each row gets an equal share, so a
// long translated row is cut rather than pushing the later rows out.
void roller_text_build(char *buf, size_t cap, const setup_item &item)
{
    size_t share = (cap - 1 - static_cast<size_t>(item.rows - 1)) / static_cast<size_t>(item.rows);
    size_t used = 0;
    for (int i = 0; i < item.rows; i++) {
        const char *text = row_of(item.row[i]);
        if (!text)
            text = "";
        if (i > 0)
            buf[used++] = '\n';
        size_t n = utf8_cut(text, share);
        memcpy(buf + used, text, n);
        used += n;
    }
    buf[used] = '\0';
}

// A stored value outside the options counts as the first one.
int stored_value(const setup_item &item)
{
    int v = ini_int[item.ini_id];
    int count = item.rows ? item.rows : 2;
    return v >= 0 && v < count ? v : 0;
}

void checks_show(int index, int value)
{
    ui_radio_pair_set(setup.checks[index][0], setup.checks[index][1], value != 0);
    obj_show(setup.marks[index][0], value == 0);
    obj_show(setup.marks[index][1], value != 0);
}

void item_store(int index, int value)
{
    const setup_item &item = kItems[index];
    ini_int[item.ini_id] = value;
    write_ini_res_int(item.ini_id);
    if (item.rows)
        lv_roller_set_selected(setup.rollers[index], static_cast<uint16_t>(value), LV_ANIM_OFF);
    else
        checks_show(index, value);
    if (item.apply)
        item.apply(value);
    M_LOGI("%s = %d", ini_key[item.ini_id], value);
}

void setup_close()
{
    sub_win_close(&setup.group, &setup.root);
    ui_group_del(&setup.item_group);
    setup = {};
    setup_enter_count = 0;
}

void setup_root_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("key %u", lv_event_get_key(e));
    m_key_close_or_focus(e, setup_close, setup.item_group, 1);
}

void check_item_build(lv_obj_t *btn, int index)
{
    const setup_item &item = kItems[index];
    const lv_coord_t ys[2] = {kCheckFirstY, kCheckSecondY};
    for (int i = 0; i < 2; i++) {
        lv_obj_t *box = lv_checkbox_create(btn);
        lv_checkbox_set_text(box, string_res[item.checks[i]]);
        lv_obj_set_style_text_font(box, ui_font_get(kItemFontPx), 0);
        lv_obj_set_style_text_color(box, lv_color_hex(kTextColor), 0);
        lv_obj_set_style_bg_color(box, lv_color_hex(kBoxColor), LV_PART_INDICATOR);
        lv_obj_align(box, LV_ALIGN_BOTTOM_LEFT, kInset, ys[i]);
        lv_obj_t *mark_box = ui_obj_create(box, kMarkBox, kMarkBox, kBoxColor, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_LEFT,
                                           0, 0);
        setup.checks[index][i] = box;
        setup.marks[index][i] = ui_img_create(mark_box, settings_res("icon_check_ok.png"), LV_ALIGN_CENTER, 0, 0);
    }
    checks_show(index, stored_value(item));
}

void roller_item_build(lv_obj_t *btn, int index)
{
    const setup_item &item = kItems[index];
    char options[kRollerTextCap];
    roller_text_build(options, sizeof(options), item);
    lv_obj_t *roller = ui_roller_create(btn, options, kRollerW, kRollerH, kBoxColor, ui_font_get(kItemFontPx),
                                        kTextColor, LV_ALIGN_BOTTOM_LEFT, kInset, -kInset,
                                        static_cast<uint16_t>(stored_value(item)));
    if (!roller)
        return;
    lv_obj_set_style_border_color(roller, lv_color_hex(kRollerBorder), 0);
    lv_obj_set_style_bg_color(roller, lv_color_hex(kRollerSelected), LV_PART_SELECTED);
    lv_obj_set_style_bg_opa(roller, LV_OPA_COVER, LV_PART_SELECTED);
    // The light selected row takes dark text to stay readable.
    lv_obj_set_style_text_color(roller, lv_color_hex(UI_COLOR_DARK_TEXT), LV_PART_SELECTED);
    setup.rollers[index] = roller;
}

// ---------------------------------------------------------------- custom-scene editor

int scene_level_to_core(int button, int value)
{
    switch (button) {
    case 1: return custom_scene_dde_level(value);
    case 2: return custom_scene_denoise_level(value);
    default: return value;
    }
}

void scene_value_send(int button, int value)
{
    static int (*const kSend[kEditorButtons])(int) = {jl_set_imageDDE_mode, jl_set_imageDDE, jl_set_imageDenoise};
    kSend[button](scene_level_to_core(button, value));
}

void scene_value_draw(int button)
{
    int value = ini_int[kSceneValues[button].ini_id];
    if (button == 0)
        settings_switch_draw(editor.switch_box, value);
    else if (editor.values[button])
        lv_label_set_text_fmt(editor.values[button], "%d", value);
    if (editor.caption)
        lv_label_set_text(editor.caption, string_res[kEditorCaption + button]);
}

void scene_editor_close()
{
    ui_keypad_to(editor.back);
    if (settings_win.sub_boxbg_obj && settings_res("set_boxbg_02.png"))
        lv_img_set_src(settings_win.sub_boxbg_obj, settings_res("set_boxbg_02.png"));
    ui_group_del(&editor.btn_group);
    ui_group_del(&editor.group);
    ui_obj_del_safe(&editor.container);
    ui_obj_del_safe(&editor.caption_box);
    ui_obj_set_hidden(settings_win.sub_sub_obj, 1);
    editor = {};
    scene_custom_ready = 0;
    ini_file_save(kConfigPath);
}

} // namespace

// ---------------------------------------------------------------- setup popup

void setup_event_handler(lv_event_t *e)
{
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_FOCUSED || code == LV_EVENT_DEFOCUSED) {
        ui_obj_focus_state_cb(e);
        return;
    }
    if (code != LV_EVENT_KEY)
        return;
    int index = item_of(e);
    if (index < 0 || index >= kItemCount)
        return;
    const setup_item &item = kItems[index];
    uint32_t key = lv_event_get_key(e);
    int value = stored_value(item);
    switch (key) {
    case LV_KEY_UP:
    case LV_KEY_DOWN:
        if (!item.rows)
            value = value == 0 ? 1 : 0;
        else if (key == LV_KEY_UP)
            value = value == 0 ? item.rows - 1 : value - 1;
        else
            value = value + 1 >= item.rows ? 0 : value + 1;
        item_store(index, value);
        break;
    case EVDEV_KEY_MENU:
    case EVDEV_KEY_POWER:
        if (index != kPipItem) {
            setup_enter_count = 0;
            M_LOGI("setup_enter_count 0");
            break;
        }
        ++setup_enter_count;
        M_LOGI("setup_enter_count %d", setup_enter_count);
        if (setup_enter_count >= kPadPresses) {
            setup_enter_count = 0;
            hidSettings_set_return_group(setup.group);
            lv_hidSettings_keyboard("", "");
            set_view_state_flag(1);
        }
        break;
    default:
        return;
    }
    ini_file_save(kConfigPath);
}

void setup_event()
{
    M_LOGI("setup_event");
    if (setup.root)
        return;
    setup.item_group = lv_group_create();
    setup.group = lv_group_create();
    ui_keypad_to(setup.group);

    lv_coord_t w = lv_disp_get_hor_res(nullptr);
    lv_coord_t h = lv_disp_get_ver_res(nullptr);
    setup.root = ui_obj_create(lv_layer_top(), w, h, kPopupColor, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_add_event_cb(setup.root, setup_root_event_handler, LV_EVENT_KEY, setup.item_group);
    lv_group_add_obj(setup.group, setup.root);
    lv_obj_t *panel = ui_obj_create(setup.root, w - kPanelInset, h - kPanelInset, kPopupColor, kPanelOpa, 0, 0,
                                    LV_ALIGN_CENTER, 0, 0);
    lv_obj_t *title_bar = ui_obj_create(panel, w - kTitleWLess, kTitleH, kBoxColor, LV_OPA_COVER, 0, 0,
                                        LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t *title = ui_label_create(title_bar, ui_font_get(kTitleFontPx), kTextColor, LV_TEXT_ALIGN_CENTER,
                                      LV_OPA_COVER, LV_ALIGN_CENTER, 0, 0);
    lv_label_set_text(title, string_res[kTitleString]);

    int count = get_is_laser_rang_module() ? kItemCount : kLaserItem;
    for (int i = 0; i < count; i++) {
        const setup_item &item = kItems[i];
        lv_obj_t *cell = ui_obj_create(panel, kItemW, kItemH, kPopupColor, LV_OPA_TRANSP, 0, 0, LV_ALIGN_TOP_MID,
                                       item.x, item.y);
        lv_obj_t *btn = ui_imgbtn_create(cell, LV_ALIGN_CENTER, 0, 0, settings_res("set_boxbg_540_280_n.png"),
                                         settings_res("set_boxbg_540_280_s.png"), setup_event_handler,
                                         reinterpret_cast<void *>(static_cast<intptr_t>(i)), setup.item_group);
        lv_obj_set_size(btn, kItemW, kItemH);
        lv_obj_t *caption_box = ui_obj_create(btn, kCaptionW, kCaptionH, kBoxColor, LV_OPA_COVER, 0, 0,
                                              LV_ALIGN_TOP_LEFT, kInset, kInset);
        lv_obj_t *caption = ui_label_create(caption_box, ui_font_get(kItemFontPx), kTextColor, LV_TEXT_ALIGN_LEFT,
                                            LV_OPA_COVER, LV_ALIGN_LEFT_MID, 0, 0);
        lv_label_set_text(caption, string_res[item.caption]);
        if (item.rows)
            roller_item_build(btn, i);
        else
            check_item_build(btn, i);
    }
    setup_enter_count = 0;
}

// ---------------------------------------------------------------- custom-scene editor

void scene_mode_custom_event_handler(lv_event_t *e)
{
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_FOCUSED || code == LV_EVENT_DEFOCUSED)
        ui_obj_focus_state_cb(e);
    if (!scene_custom_ready) {
        M_LOGI("unint");
        return;
    }
    int button = item_of(e);
    if (button < 0 || button >= kEditorButtons)
        return;
    const scene_value &sv = kSceneValues[button];
    if (code == LV_EVENT_KEY) {
        uint32_t key = lv_event_get_key(e);
        if (key == LV_KEY_UP || key == LV_KEY_DOWN) {
            int v = ini_int[sv.ini_id];
            const int max = ini_setting_range(sv.ini_id).max;
            if (key == LV_KEY_UP)
                v = v + 1 > max || v < 0 ? 0 : v + 1;
            else
                v = v - 1 < 0 || v > max ? max : v - 1;
            ini_int[sv.ini_id] = v;
            scene_value_send(button, v);
        }
    }
    scene_value_draw(button);
    write_ini_res_int(sv.ini_id);
}

void scene_mode_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("key %u", lv_event_get_key(e));
    m_key_close_or_focus(e, scene_editor_close, editor.btn_group, 1);
}

void scene_mode_custom_env(lv_obj_t *sub_box)
{
    if (!get_settings_init_state() || !sub_box || editor.container)
        return;
    M_LOGI("scene_mode_custom_env");
    lv_obj_t *parent = lv_obj_get_parent(sub_box);
    lv_coord_t y = lv_obj_get_y(sub_box);
    editor.back = settings_sub_group();
    editor.group = lv_group_create();
    editor.btn_group = lv_group_create();
    ui_keypad_to(editor.group);

    // The editor lies where the scene's name stands beside the sub box: the name goes while the
    // editor is open (a cut-off first letter of it would show), and its caption names the value.
    ui_obj_set_hidden(settings_win.sub_sub_obj, 0);
    editor.container = ui_obj_create(parent, kEditorW, kEditorH, kPopupColor, kPanelOpa, 0, 0, LV_ALIGN_TOP_LEFT,
                                     kEditorX, y);
    lv_obj_add_event_cb(editor.container, scene_mode_main_event_handler, LV_EVENT_KEY, editor.btn_group);
    lv_group_add_obj(editor.group, editor.container);

    editor.caption_box = ui_obj_create(parent, kCaptionBoxW, kCaptionBoxH, kPopupColor, LV_OPA_TRANSP, 0, 0,
                                       LV_ALIGN_TOP_LEFT, kCaptionBoxX, y + kCaptionBoxYBelow);
    const lv_font_t *font = ui_font_get(kEditorFontPx);
    editor.caption = ui_label_create(editor.caption_box, font, UI_COLOR_WHITE, LV_TEXT_ALIGN_LEFT, LV_OPA_COVER,
                                     LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_set_style_bg_color(editor.caption, lv_color_hex(kPopupColor), 0);
    lv_obj_set_style_bg_opa(editor.caption, LV_OPA_COVER, 0);
    lv_label_set_text(editor.caption, string_res[kEditorCaption]);

    for (int b = 0; b < kEditorButtons; b++) {
        lv_obj_t *btn = ui_imgbtn_create(editor.container, LV_ALIGN_LEFT_MID, static_cast<lv_coord_t>(b * kEditorBtnStep),
                                         0, settings_res("set_boxbg_01.png"), settings_res("set_boxbg_02.png"),
                                         scene_mode_custom_event_handler,
                                         reinterpret_cast<void *>(static_cast<intptr_t>(b)), editor.btn_group);
        lv_obj_set_size(btn, kEditorBtnSize, kEditorBtnSize);
        if (b == 0) {
            editor.switch_box = ui_obj_create(btn, kSwitchBox, kSwitchBox, kPopupColor, LV_OPA_COVER, 0, 0,
                                              LV_ALIGN_CENTER, 0, 0);
        } else {
            ui_img_create(btn, settings_res("set_icon_up.png"), LV_ALIGN_TOP_MID, 0, kArrowInset);
            ui_img_create(btn, settings_res("set_icon_down.png"), LV_ALIGN_BOTTOM_MID, 0, -kArrowInset);
            editor.values[b] = ui_label_create(btn, font, UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                               LV_ALIGN_CENTER, 0, 0);
        }
        scene_value_draw(b);
    }
    lv_label_set_text(editor.caption, string_res[kEditorCaption]);
    scene_custom_ready = 1;
}
