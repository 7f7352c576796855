// The ranging frame-box screen: moves the main screen's ranging frame pixel by pixel and stores
// its offset in the fixed ranging configuration when the power key leaves. Two forms: the
// factory form returns to the factory menu, the calibration form to the data-calibration screen.
// Main thread only.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <utility>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "tool/m_ini.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/f_msgbox_widget.h"
#include "ui/factory_mode.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

void rect_box_adj_main_event_handler(lv_event_t *e);
void rect_box_adj_main_event_new_handler(lv_event_t *e);
void rect_box_adj_key_event_cb(lv_event_t *e);

namespace {

constexpr const char *kFixedPath = "/oem/qox_res/ini/config_ranging_fixed.ini";
constexpr int kFontPx = 32;
constexpr lv_coord_t kTitleY = 10;
constexpr lv_coord_t kMarkerSize = 68;
constexpr uint32_t kOutlineColor = 0xD4DBE1;
constexpr lv_coord_t kOutlineWidth = 3;
// The sensor's picture as the frame sees it.
constexpr lv_point_t kOutline[] = {{0, 0}, {256, 0}, {256, 192}, {0, 192}, {0, 0}};
constexpr lv_coord_t kButtonX = 22;
constexpr lv_coord_t kButtonY = 460;
constexpr const char *kRowPicN = "div/set_boxbg_420_96_n.png";
constexpr const char *kRowPicS = "div/set_boxbg_420_96_s.png";
constexpr const char *kArrowLeft = "div/set_icon_left.png";
constexpr const char *kArrowRight = "div/set_icon_right.png";
constexpr int16_t kArrowTurn = 900;
constexpr lv_coord_t kCaptionYX = 20;
constexpr lv_coord_t kCaptionXX = 220;
constexpr lv_coord_t kValueBoxW = 150;
constexpr lv_coord_t kValueBoxH = 60;
constexpr lv_coord_t kValueBoxYX = 50;
constexpr lv_coord_t kValueBoxXX = 250;

enum form { FORM_FACTORY, FORM_CALIBRATION };

struct frame_box_screen {
    lv_obj_t *root = nullptr;
    lv_group_t *focus = nullptr;
    lv_group_t *input = nullptr;
    lv_obj_t *marker = nullptr;
    lv_obj_t *x_label = nullptr;
    lv_obj_t *y_label = nullptr;
    form kind = FORM_FACTORY;
};
frame_box_screen box;

// The control button's keys: the frame's step on each axis.
struct move {
    uint32_t key;
    int dx, dy;
};
constexpr move kMoves[] = {{LV_KEY_UP, 0, -1}, {LV_KEY_DOWN, 0, 1}, {LV_KEY_RIGHT, 1, 0}, {LV_KEY_LEFT, -1, 0}};

int &offset_x()
{
    return ini_fixed_int[INI_RANGING_X_FIXED];
}

int &offset_y()
{
    return ini_fixed_int[INI_RANGING_Y_FIXED];
}

void label_int(lv_obj_t *label, int value)
{
    if (!label)
        return;
    char text[16];
    snprintf(text, sizeof(text), "%d", value);
    lv_label_set_text(label, text);
}

lv_obj_t *text_label(lv_obj_t *parent, lv_align_t align, lv_coord_t x, lv_coord_t y, const char *text)
{
    lv_obj_t *l = ui_label_create(parent, ui_font_get(kFontPx), UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                  align, x, y);
    if (l)
        lv_label_set_text(l, text);
    return l;
}

// A value box between two arrows; turned arrows point up and down. Returns the value label.
lv_obj_t *value_box(lv_obj_t *parent, lv_coord_t x, bool turned)
{
    lv_obj_t *b = ui_obj_create(parent, kValueBoxW, kValueBoxH, 0x000000, LV_OPA_TRANSP, 0, 0, LV_ALIGN_LEFT_MID, x,
                                0);
    for (const auto &[pic, align] :
         {std::pair{kArrowLeft, LV_ALIGN_LEFT_MID}, std::pair{kArrowRight, LV_ALIGN_RIGHT_MID}}) {
        const lv_img_dsc_t *img = settings_res(pic);
        lv_obj_t *arrow = ui_img_create(b, img, align, 0, 0);
        if (arrow && turned && img) {
            lv_img_set_angle(arrow, kArrowTurn);
            // Turned, the arrow is as wide as the picture is high: moved in by the difference,
            // so the value box does not cut its points off.
            const lv_coord_t in = static_cast<lv_coord_t>((static_cast<int>(img->header.h) - img->header.w) / 2);
            if (in > 0)
                lv_obj_align(arrow, align, align == LV_ALIGN_LEFT_MID ? in : -in, 0);
        }
    }
    return text_label(b, LV_ALIGN_CENTER, 0, 0, "0");
}

void marker_place()
{
    if (box.marker)
        lv_obj_align(box.marker, LV_ALIGN_CENTER, static_cast<lv_coord_t>(offset_x()),
                     static_cast<lv_coord_t>(offset_y()));
}

void screen_open(form kind, lv_event_cb_t handler)
{
    if (box.root)
        return;
    box.kind = kind;
    set_key_mode(1);
    box.focus = lv_group_create();
    box.input = lv_group_create();
    if (indev_keypad)
        lv_indev_set_group(indev_keypad, box.input);

    lv_disp_t *d = lv_disp_get_default();
    const lv_coord_t w = d ? lv_disp_get_hor_res(d) : 0, h = d ? lv_disp_get_ver_res(d) : 0;
    // The data-calibration screen lies on the top layer with the settings menu: the calibration
    // form covers it there.
    lv_obj_t *parent = kind == FORM_CALIBRATION ? lv_layer_top() : lv_scr_act();
    box.root = ui_obj_create(parent, w, h, 0x000000, LV_OPA_COVER, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_obj_add_event_cb(box.root, handler, LV_EVENT_KEY, box.focus);
    lv_group_add_obj(box.input, box.root);

    if (kind == FORM_FACTORY)
        ui_line_create(box.root, kOutlineWidth, kOutlineColor, true, LV_OPA_COVER, kOutline,
                       static_cast<uint16_t>(std::size(kOutline)), LV_ALIGN_CENTER, 0, 0);

    box.marker = ui_obj_create(box.root, kMarkerSize, kMarkerSize, 0x000000, LV_OPA_TRANSP, 0, 0, LV_ALIGN_CENTER, 0,
                               0);
    ui_img_create(box.marker, main_view_pic_get(MV_PIC_LASER_TARGET), LV_ALIGN_CENTER, 0, 0);
    marker_place();
    M_LOGI("%s: ini_int[INI_RANGING_X_OFFSET] %d ini_int[INI_RANGING_Y_OFFSET] %d", __func__, offset_x(),
           offset_y());

    // The factory menu reads in Chinese; the advanced settings' form is titled as the row that
    // opened it, in the user's language.
    const bool chinese = kind == FORM_FACTORY || ini_int[INI_LANG] == 0;
    text_label(box.root, LV_ALIGN_TOP_MID, 0, kTitleY, chinese ? "测距框调整" : data_calibration_ranging_title());

    lv_obj_t *btn = ui_imgbtn_create(box.root, LV_ALIGN_TOP_LEFT, kButtonX, kButtonY, settings_res(kRowPicN),
                                     settings_res(kRowPicS), rect_box_adj_key_event_cb, nullptr, box.focus);
    text_label(btn, LV_ALIGN_LEFT_MID, kCaptionYX, 0, "Y");
    box.y_label = value_box(btn, kValueBoxYX, true);
    text_label(btn, LV_ALIGN_LEFT_MID, kCaptionXX, 0, "X");
    box.x_label = value_box(btn, kValueBoxXX, false);
    label_int(box.y_label, -offset_y());
    label_int(box.x_label, offset_x());
}

// The power key: the offsets go to the fixed configuration and the screen goes.
void screen_close()
{
    if (box.kind == FORM_FACTORY)
        f_msgbox_set_return(indev_keypad, factory_input_group);
    set_key_mode(0);
    write_ini_res_int_FIX(INI_RANGING_X_FIXED);
    write_ini_res_int_FIX(INI_RANGING_Y_FIXED);
    ini_file_save_FIX(kFixedPath);
    if (box.kind == FORM_CALIBRATION) {
        // The keys go back to the data-calibration screen; the screen's group and root go.
        data_calibration_return(&box.input, &box.root);
    } else {
        factory_restore_group();
        if (box.root)
            lv_obj_del(box.root);
        if (box.input)
            lv_group_del(box.input);
    }
    if (box.focus)
        lv_group_del(box.focus);
    M_LOGI("rect box closed: x %d y %d", offset_x(), offset_y());
    box = frame_box_screen{};
}

} // namespace

void rect_box_adj_event()
{
    M_LOGI("rect_box_adj_event");
    screen_open(FORM_FACTORY, rect_box_adj_main_event_handler);
}

void rect_box_adj_event_new()
{
    M_LOGI("rect_box_adj_event_new");
    screen_open(FORM_CALIBRATION, rect_box_adj_main_event_new_handler);
}

void rect_box_adj_open_new()
{
    rect_box_adj_event_new();
}

void rect_box_adj_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    M_LOGI("key %u", key);
    if (key == EVDEV_KEY_POWER) {
        screen_close();
        // The key closed the screen: its group is gone and the key goes nowhere else.
        return;
    }
    ui_group_key_nav(e, static_cast<lv_group_t *>(lv_event_get_user_data(e)), UI_NAV_PASS);
}

// The two forms differ in what the screen remembers of its opening, not in their keys.
void rect_box_adj_main_event_new_handler(lv_event_t *e)
{
    rect_box_adj_main_event_handler(e);
}

void rect_box_adj_key_event_cb(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    for (const move &m : kMoves) {
        if (m.key != key)
            continue;
        if (m.dy) {
            offset_y() += m.dy;
            label_int(box.y_label, -offset_y());
            set_laser_rang_rect_box_y(offset_y());
        } else {
            offset_x() += m.dx;
            label_int(box.x_label, offset_x());
            set_laser_rang_rect_box_x(offset_x());
        }
        marker_place();
        M_LOGI("rect box x %d y %d", offset_x(), offset_y());
        return;
    }
}
