// Settings window services: what the settings menu and every screen opened from it share — the
// image set, the carousel's layout, the references to the menu's title and sub box, the open
// state, and the operations that close a sub window or the sub box, set the title, draw the
// ON/OFF pair, run the shutter spinner and prepare the process for its end. Main thread only.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "hal/evdev.h"
#include "resource/resource_manager.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "sensor/m_cvbs.h"
#include "tool/m_log.h"
#include "tool/m_system.h"
#include "tool/m_watchdog.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

settings_layout settings_lay;
settings_win_refs settings_win;
lv_group_t *data_calibration_group;
lv_group_t *data_calibration_focus_group;
lv_obj_t *data_calibration_obj;

namespace {

constexpr const char *kResDir = "/oem/qox_res/ui_Q/";
constexpr const char *kBoxNormal = "set_boxbg_01.png";
constexpr int kLogWarning = 4;

// Carousel layout: 92-pixel buttons in a column of seven.
constexpr settings_layout kLayout = {6, 2, 92, 92, 106, 7 * 92 + 8, 14, 64};

// ON/OFF pair: two 68 x 34 boxes, ON above OFF; the box of the current state is lit.
constexpr lv_coord_t kSwitchW = 68;
constexpr lv_coord_t kSwitchH = 34;
constexpr uint32_t kSwitchOffColor = 0xFF000000;
constexpr int kSwitchFontPx = 24;
constexpr lv_coord_t kSwitchLitFrame = 2;

// Shutter spinner: a dimmed layer over everything while the core changes its shutter mode.
constexpr lv_opa_t kSpinnerLayerOpa = 127;
constexpr lv_coord_t kSpinnerSize = 80;
constexpr uint32_t kSpinnerTurnMs = 1000;
constexpr uint32_t kSpinnerArcDeg = 60;
constexpr uint32_t kShutterSpinnerMs = 900;

struct entry {
    const char *icon;
    int title; // string id; -1: a built-in title
};

// By list id.
constexpr entry kEntries[SETLIST_NUM] = {
    {"Zeroing profile.png", 11},
    {"set_icon_div_line.png", 12},
    {"set_icon_image_dde_mode.png", 5},
    {"set_icon_brightness.png", 2},
    {"set_icon_image_brightness.png", 3},
    {"set_icon_image_contrast.png", 4},
    {"set_icon_shutter.png", 6},
    {"set_icon_set.png", 18},
    {"set_icon_info.png", 20},
    {"set_icon_time.png", 16},
    {"set_icon_lang.png", 13},
    {"set_icon_photo.png", 14},
    {"set_icon_video.png", 15},
    {"set_icon_bad_pixel.png", 17},
    {"set_icon_hostpot.png", 7},
    {"set_icon_pip.png", 8},
    {"set_icon_palette.png", 0},
    {"set_icon_cvbs.png", -1},
    {"set_icon_wifi_ap.png", 56},
    {"set_icon_smart_path.png", -1},
    {"LRF.png", 9},
    {"set_icon_zoom.png", 1},
    {"set_icon_imu.png", 10},
    {"set_icon_image_dde_val.png", 23},
    {"set_icon_image_dde_mode.png", 25},
    {"set_icon_shutter.png", 26},
    {"set_icon_video_time.png", 27},
    {"set_icon_simple_mode.png", 21},
    {"set_icon_instructions.png", 19},
};

// Scenes 1 to 4.
constexpr const char *kSceneIcons[] = {"set_icon_scene_standard.png", "set_icon_scene_city.png",
                                       "set_icon_scene_jungle.png", "set_icon_scene_custom.png"};

// The pictures of the other settings screens.
constexpr const char *kScreenPictures[] = {
    "icon_check_ok.png", "icon_bad_line.png", "icon_bad_pip_line.png", "set_icon_imu.png",
    "set_icon_div_line.png", "set_icon_simple_mode.png", "set_icon_reste.png", "set_boxbg_01.png",
    "set_boxbg_02.png", "set_boxbg_03.png", "set_boxbg_04.png", "set_boxbg_round.png", "set_icon_up.png",
    "set_icon_down.png", "set_icon_sw_on.png", "set_icon_sw_off.png", "set_icon_next.png",
    "set_icon_lang_01.png", "set_icon_store_01.png", "set_icon_format_01.png", "set_btn_l_01.png",
    "set_btn_l_02.png", "set_btn_s_00.png", "set_btn_s_01.png", "set_btn_s_02.png", "set_icon_sw_on_2.png",
    "set_icon_sw_off_2.png", "set_icon_hour12.png", "set_icon_hour24.png", "set_icon_p_freeze.png",
    "set_icon_display_off.png", "set_boxbg_540_360_n.png", "set_boxbg_540_360_s.png",
    "set_boxbg_540_280_n.png", "set_boxbg_540_280_s.png", "set_boxbg_470_120_n.png",
    "set_boxbg_470_120_s.png", "set_icon_quit.png", "set_boxbg_298_50_n.png", "set_boxbg_298_50_s.png",
    "set_boxbg_420_96_aim_n.png", "set_boxbg_420_96_aim_s.png", "div/set_boxbg_312_120_n.png",
    "div/set_boxbg_312_120_s.png", "div/set_boxbg_300_96_n.png", "div/set_boxbg_300_96_s.png",
    "div/set_boxbg_420_96_n.png", "div/set_boxbg_420_96_s.png", "div/set_icon_left.png",
    "div/set_icon_right.png",
    // Rows of the advanced settings and cells of the date and time screen.
    "set_boxbg_960_72_n.png", "set_boxbg_960_72_s.png", "set_boxbg_134_134_n.png", "set_boxbg_134_134_s.png",
};

// One slot per file: entries share some icons with each other and with the screens.
constexpr size_t kMaxFiles = std::size(kEntries) + std::size(kSceneIcons) + std::size(kScreenPictures);
struct image_set {
    const char *files[kMaxFiles] = {};
    lv_img_dsc_t *images[kMaxFiles] = {};
    size_t count = 0;

    image_set()
    {
        for (const auto &e : kEntries)
            add(e.icon);
        for (const char *f : kSceneIcons)
            add(f);
        for (const char *f : kScreenPictures)
            add(f);
    }
    void add(const char *file)
    {
        if (slot(file) < 0)
            files[count++] = file;
    }
    int slot(const char *file) const
    {
        for (size_t i = 0; i < count; i++)
            if (strcmp(files[i], file) == 0)
                return static_cast<int>(i);
        return -1;
    }
};
image_set res_set;

uint8_t settings_init_state;
int settings_sub_id_state = -1;

void obj_del_clear(lv_obj_t **obj)
{
    if (*obj) {
        lv_obj_del(*obj);
        *obj = nullptr;
    }
}

void switch_box(lv_obj_t *parent, lv_coord_t y, const char *text, bool lit)
{
    lv_obj_t *box = lv_obj_create(parent);
    box_create_at(box, lit ? SETTINGS_SWITCH_ON_COLOR & 0xFFFFFF : kSwitchOffColor & 0xFFFFFF, kSwitchW, kSwitchH, 0,
                  y);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    // The state shows by more than the face's colour: the lit half is framed.
    if (lit) {
        lv_obj_set_style_border_width(box, kSwitchLitFrame, 0);
        lv_obj_set_style_border_color(box, lv_color_hex(UI_COLOR_WHITE), 0);
        lv_obj_set_style_border_opa(box, LV_OPA_COVER, 0);
    }
    lv_obj_t *label = lv_label_create(box);
    lv_obj_set_style_text_font(label, ui_font_get(kSwitchFontPx), 0);
    lv_obj_set_style_text_color(label, lv_color_hex(UI_COLOR_WHITE), 0);
    lv_label_set_text(label, text);
    lv_obj_center(label);
}

void shutter_spinner_ready_cb(lv_anim_t *a)
{
    lv_obj_del(static_cast<lv_obj_t *>(a->var));
    ui_keypad_enable(true);
}

} // namespace

// ---------------------------------------------------------------- layout and state

void settings_layout_set()
{
    settings_lay = kLayout;
}

int get_settings_init_state()
{
    return settings_init_state;
}

void set_settings_init_state(int open)
{
    settings_init_state = open ? 1 : 0;
}

int get_settings_sub_id_state()
{
    return settings_sub_id_state;
}

void set_settings_sub_id_state(int list_id)
{
    settings_sub_id_state = list_id;
}

lv_group_t *settings_carousel_group()
{
    return settings_win.carousel_group;
}

// ---------------------------------------------------------------- image set

int settings_res_load()
{
    settings_res_free();
    int missing = 0;
    char path[256];
    for (size_t i = 0; i < res_set.count; i++) {
        snprintf(path, sizeof(path), "%s%s", kResDir, res_set.files[i]);
        res_set.images[i] = load_image_png(path);
        if (!res_set.images[i]) {
            M_LOGE("load %s failed", path);
            missing++;
        }
    }
    return missing;
}

void settings_res_free()
{
    for (size_t i = 0; i < res_set.count; i++)
        image_free(&res_set.images[i]);
}

const lv_img_dsc_t *settings_res(const char *file)
{
    int i = file ? res_set.slot(file) : -1;
    return i < 0 ? nullptr : res_set.images[i];
}

const lv_img_dsc_t *settings_list_icon(int list_id)
{
    return list_id >= 0 && list_id < SETLIST_NUM ? settings_res(kEntries[list_id].icon) : nullptr;
}

const lv_img_dsc_t *settings_scene_icon(int scene)
{
    return scene >= 1 && scene <= 4 ? settings_res(kSceneIcons[scene - 1]) : nullptr;
}

int settings_res_loaded_count()
{
    int n = 0;
    for (size_t i = 0; i < res_set.count; i++)
        n += res_set.images[i] != nullptr;
    return n;
}

// ---------------------------------------------------------------- sub box and sub windows

int settings_sub_stop()
{
    if (settings_win.setting_sub_obj) {
        obj_del_clear(&settings_win.sub_boxbg_obj);
        obj_del_clear(&settings_win.sub_sub_obj);
        obj_del_clear(&settings_win.setting_sub_obj);
        // Their children went with them.
        settings_win.sub_switch_obj = nullptr;
        settings_win.sub_value_label = nullptr;
        settings_win.sub_sub_label = nullptr;
    }
    settings_sub_id_state = -1;
    return 0;
}

int set_sub_boxbg_close()
{
    if (settings_init_state != 1) {
        m_log_write(kLogWarning, __FILE__, __func__, __LINE__, "settings_init_state not init %d", settings_init_state);
        return 0;
    }
    if (settings_win.sub_boxbg_obj && settings_res(kBoxNormal))
        lv_img_set_src(settings_win.sub_boxbg_obj, settings_res(kBoxNormal));
    M_LOGI("set_sub_boxbg_close -> settings_sub_stop");
    return settings_sub_stop();
}

void sub_win_close(lv_group_t **group, lv_obj_t **root)
{
    M_LOGI("sub_win_close");
    if (!root || !*root)
        return;
    // Without the menu the keys go back to the main screen rather than to no group at all.
    lv_group_t *back = settings_win.carousel_group ? settings_win.carousel_group : main_view_group;
    ui_keypad_to(back);
    ui_group_del(group);
    lv_obj_del(*root);
    *root = nullptr;
    set_sub_boxbg_close();
}

// ---------------------------------------------------------------- title, scene icon, pair

const char *settings_title_text(int list_id)
{
    if (list_id == SETLIST_CVBS)
        return "CVBS";
    if (list_id == SETLIST_ADVANCED)
        return ini_int[INI_LANG] == 3 ? "Доп. настройки" : "Advanced settings";
    if (list_id < 0 || list_id >= SETLIST_NUM)
        return "";
    return string_res[kEntries[list_id].title];
}

void set_menu_top_obj_text(int list_id)
{
    if (settings_win.settings_menu_title)
        lv_label_set_text(settings_win.settings_menu_title, settings_title_text(list_id));
}

void setlist_scene_mode_image(int scene)
{
    if (!settings_win.list_scene_obj || !settings_init_state || scene < 1 || scene > 4)
        return;
    if (const lv_img_dsc_t *icon = settings_scene_icon(scene))
        lv_img_set_src(settings_win.list_scene_obj, icon);
}

void settings_switch_draw(lv_obj_t *container, int state)
{
    if (!container)
        return;
    bool ru = ini_int[INI_LANG] == 3;
    lv_obj_clean(container);
    switch_box(container, 0, ru ? "ВКЛ" : "ON", state != 0);
    switch_box(container, kSwitchH, ru ? "ВЫК" : "OFF", state == 0);
}

void shutter_spinne_delay()
{
    lv_obj_t *layer = lv_obj_create(lv_layer_top());
    box_create_at(layer, 0x000000, lv_disp_get_hor_res(nullptr), lv_disp_get_ver_res(nullptr), 0, 0);
    lv_obj_set_style_bg_opa(layer, kSpinnerLayerOpa, 0);
    ui_spinner_create(layer, kSpinnerTurnMs, kSpinnerArcDeg, kSpinnerSize);
    ui_keypad_enable(false);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, layer);
    lv_anim_set_time(&a, kShutterSpinnerMs);
    lv_anim_set_ready_cb(&a, shutter_spinner_ready_cb);
    lv_anim_start(&a);
}

// ---------------------------------------------------------------- data-calibration window

namespace {

void data_calibration_close()
{
    sub_win_close(&data_calibration_group, &data_calibration_obj);
    ui_group_del(&data_calibration_focus_group);
}

} // namespace

void data_calibration_win_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("key %u", lv_event_get_key(e));
    m_key_close_or_focus(e, data_calibration_close, data_calibration_focus_group, 0);
}

void data_calibration_return(lv_group_t **group, lv_obj_t **root)
{
    ui_keypad_to(data_calibration_group);
    ui_group_del(group);
    if (root)
        obj_del_clear(root);
}

// ---------------------------------------------------------------- process end

int prepare_app_exit()
{
    M_LOGI("prepare_app_exit");
    // The start-up worker is joined before the process ends: a std::thread still joinable when
    // exit() destroys it ends the process with an abort instead of the status asked for.
    settings_init_stop();
    if (get_recorder_state())
        recorder_event();
    if (get_cvbs_media_state())
        cvbs_media_uninit();
    main_view_timer_pause();
    run_shell_cmd("/etc/init.d/S50usbdevice stop");
    jl_module_stop();
    jl_set_shutter_state(0);
    app_run_mark_stop();
    return watchdog_close();
}
