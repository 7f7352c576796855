// The settings menu: a column of image buttons over the live picture, one per list id, with a
// title line; ENTER slides a sub box out beside the focused entry, where UP and DOWN change the
// setting at once. Closing the menu saves the configuration. Also the bad-pixel calibration
// choice and the page marks and header icons the settings screens share. Main thread only, so
// the state below has no lock; the IMU self-calibration worker hands its result over in atomics.
#include <atomic>
#include <cstdio>

#include "hal/evdev.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "sensor/m_recorder.h"
#include "tool/imu.h"
#include "tool/m_ini.h"
#include "tool/m_log.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/settings_list_parts.h"
#include "ui/ui_builder.h"

// At 1, the menu's closing key runs bad_save() and puts this back to 0.
std::atomic<int> bad_pixel_state{0};
// Put back to 0 when the bad-pixel choice opens, whatever an earlier run left here.
std::atomic<int> g_bad_page_state{0};
lv_obj_t *bad_pixel_obj;
// Takes the keypad while the choice is open. Its member is the full-screen bad_pixel_obj; the two
// buttons are kept apart in bad_pixel_btn_group.
lv_group_t *bad_pixel_group;
lv_group_t *bad_pixel_btn_group;

namespace {

constexpr const char *kConfigPath = "/cfg/ini/config.ini";
constexpr uint32_t kMenuColor = 0x23242B;
// 204 of 255 is 80 percent opaque, so the live picture stays visible behind the column.
constexpr lv_opa_t kMenuOpa = 204;
constexpr int kMenuFontPx = 32;

// Column, title and pages.
constexpr lv_coord_t kTitleX = 24;
constexpr lv_coord_t kTitleY = 20;
constexpr lv_coord_t kPageX = -8;
constexpr int kPages = 4;
// Button i stands in row i % 7 of page i / 7, pages counted from 0: button 9 is in the third row
// of page 1.
constexpr int kPerPage = 7;

// Sub box: it slides out from under the column to its right.
constexpr lv_coord_t kSubSize = 96;
constexpr lv_coord_t kSubX = 117;
constexpr lv_coord_t kSubSlideFromX = 20;
// button_y() counts from the top of a page inside the column, while the sub box stands on the
// root; these 62 pixels lead from one to the other.
constexpr lv_coord_t kSubYFromButton = 64 - 2;
constexpr lv_coord_t kSwitchBox = 68;
constexpr lv_coord_t kArrowInset = 3;
// The value name stands beside the sub box, wider for the longer languages.
constexpr lv_coord_t kNameW = 214;
// Taken for INI_LANG 2 to 4, which are the English, Russian and German rows of kBadChoiceTexts.
constexpr lv_coord_t kNameWLong = 370;
constexpr lv_coord_t kNameLabelX = 4;

// The IMU self-calibration starts after this many RIGHT presses in one sub box.
constexpr int kImuCalibPresses = 10;
constexpr uint32_t kImuCalibMsgMs = 3500;
constexpr uint32_t kImuCalibResultMs = 1000;
constexpr uint32_t kImuCalibPollMs = 100;

// Bad-pixel calibration choice.
constexpr uint32_t kBadPanelColor = 0x020D10;
// The panel follows the display size: at 1280 by 720 it is 640 + 80 + 32 = 752 wide and 360 - 200
// + 32 = 192 high.
constexpr lv_coord_t kBadPanelWExtra = 80;
constexpr lv_coord_t kBadPanelHLess = 200;
constexpr lv_coord_t kBadBtnX = 5;
// The panel reaches this far past its buttons on every side, so that they lie inside it.
constexpr lv_coord_t kBadPanelMargin = 16;

struct bad_choice_text {
    const char *manual;
    const char *automatic;
};
// By INI_LANG.
constexpr bad_choice_text kBadChoiceTexts[] = {
    {"手动", "自动"}, {"手動", "自動"}, {"Manual", "Auto"}, {"Ручной", "Авторежим"}, {"Manuell", "Automatisch"},
};

// State of the one open menu. A non-null root means open: settings_start() then refuses to run,
// and settings_stop() does nothing without it. Column, pages and buttons are descendants of the
// root, so deleting the root deletes them and their pointers need only be cleared.
struct menu_ui {
    lv_obj_t *root = nullptr;
    lv_obj_t *column = nullptr;
    lv_obj_t *pages[kPages] = {};
    lv_obj_t *buttons[SETLIST_NUM] = {};
    // Button index to list id; one slot per list id, so never more buttons than that.
    int btn_list_id[SETLIST_NUM] = {};
    // 0 while the menu is closed, which makes list_id_of() answer -1 whatever the index.
    int btn_count = 0;
    lv_group_t *btn_group = nullptr; // the buttons; the column's keys move its focus
    lv_group_t *sub_group = nullptr; // the open sub box
    // Borrowed pointers that may outlive their objects; settings_set_icon_color() tests them
    // before use.
    lv_obj_t *header_icons[2] = {};
    // RIGHT presses since the box opened or since the last UP, DOWN or MENU in it; sub_box_close()
    // reads the count.
    int imu_presses = 0;
};
menu_ui menu;

// The IMU self-calibration: the worker writes the result, the main thread stores it.
std::atomic<int> imu_calib_state{0}; // -1 running, 1 passed, 0 failed
// The worker stores these before imu_calib_state, so once the main thread sees the state leave -1
// the offsets are complete.
std::atomic<int> imu_calib_offset[3];
// Set when the progress message ends and null again once the result is reported.
lv_timer_t *imu_calib_timer;

lv_coord_t button_y(int index)
{
    // The page does not enter the result: indexes 2 and 9 both give 2 * btn_h + btn_y, each on its
    // own page.
    return static_cast<lv_coord_t>((index % kPerPage) * settings_lay.btn_h + settings_lay.btn_y);
}

int list_id_of(int index)
{
    // -1 stands for no entry; it covers an index outside the buttons as well as a closed menu.
    return index >= 0 && index < menu.btn_count ? menu.btn_list_id[index] : -1;
}

// ---------------------------------------------------------------- IMU self-calibration

void *imu_self_test_thread(void *)
{
    int x = 0, y = 0, z = 0;
    int r = imu_self_test(&x, &y, &z);
    // The offsets are stored after a failed test too, but imu_calib_report() reads them only after
    // a passed one.
    imu_calib_offset[0] = x;
    imu_calib_offset[1] = y;
    imu_calib_offset[2] = z;
    // This store must stay last: it tells the main thread that the run is over and the offsets may
    // be read.
    imu_calib_state = r == 0 ? 1 : 0;
    return nullptr;
}

// Runs on the main thread, from the poll timer and once directly from imu_calib_msg_ready(). While
// the worker is busy it returns and leaves the timer for the next try; otherwise it reports once
// and ends the polling.
void imu_calib_report(lv_timer_t *t)
{
    if (imu_calib_state < 0)
        return;
    lv_timer_del(t);
    // Cleared along with the deletion, since imu_calib_msg_ready() creates a timer for the next
    // run only when this is null.
    imu_calib_timer = nullptr;
    bool passed = imu_calib_state == 1;
    // A failed test skips this block, so the offsets of an earlier calibration stay in force and
    // the file is not written.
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
    // Done for both outcomes, so a failed test leaves the keypad enabled just as a passed one
    // does.
    ui_keypad_enable(true);
    temp_text_display(passed ? "====IMU 校准成功====\nIMU Calibration succeeded"
                             : "====IMU 校准失败====\nIMU Calibration failed",
                      kImuCalibResultMs, nullptr);
}

// The message has run its time; the result follows as soon as the worker has one.
void imu_calib_msg_ready(lv_anim_t *a)
{
    // The animated object is the message itself; it is deleted here, before the result message can
    // be put up.
    lv_obj_del(static_cast<lv_obj_t *>(a->var));
    if (!imu_calib_timer)
        imu_calib_timer = lv_timer_create(imu_calib_report, kImuCalibPollMs, nullptr);
    // Asking at once saves a wait of up to 100 ms when the worker finished during the message. In
    // that case the timer just created is deleted again by this call.
    imu_calib_report(imu_calib_timer);
}

void imu_self_calibration_start()
{
    if (imu_calib_state < 0 && imu_calib_timer)
        return; // one at a time
    M_LOGI("IMU self-calibration");
    // Must come before the thread starts: set afterwards, it could overwrite the result of a
    // worker that had already finished.
    imu_calib_state = -1;
    // The result waits for this message even if the worker is quicker, because polling begins in
    // imu_calib_msg_ready().
    temp_text_display("====IMU 校准中====\nIMU calibration in progress", kImuCalibMsgMs, imu_calib_msg_ready);
    // Without a thread nobody would end the -1 state, so it is set to failed here and reported
    // through the usual path when the message ends.
    if (createThreadSimple(1, 1, 0, imu_self_test_thread, nullptr) != 0)
        imu_calib_state = 0;
}

// ---------------------------------------------------------------- sub box

void sub_box_close()
{
    // The keypad goes back to the column's group before the sub group is deleted below, so that it
    // is not left on a group that no longer exists.
    ui_keypad_to(menu.btn_group ? settings_win.carousel_group : nullptr);
    // Decided before the count is cleared on the next line. Ten RIGHT presses and then POWER start
    // the calibration if the IMU is on; nine do not, nor do ten with an UP among the last of them.
    bool calibrate = menu.imu_presses >= kImuCalibPresses && ini_int[INI_IMU] != 0;
    menu.imu_presses = 0;
    set_sub_boxbg_close();
    ui_group_del(&menu.sub_group);
    // Comes last, when the box and its group are already dealt with.
    if (calibrate)
        imu_self_calibration_start();
}

// UP and DOWN step a value or toggle a switch; the reticle group letter runs the other way.
void sub_box_step(int list_id, uint32_t key)
{
    // Rows that open a screen have no value to step.
    if (settings_row_kind(list_id) == SETTINGS_ROW_SCREEN)
        return;
    bool up = key == LV_KEY_UP;
    // For the reticle group UP gives SET_DOWN and DOWN gives SET_UP; other rows take the key as it
    // is.
    int state = list_id == SETLIST_DIV_GROUP ? (up ? SET_DOWN : SET_UP) : (up ? SET_UP : SET_DOWN);
    // While the core runs its automatic shutter a palette change would land mid-correction.
    if (list_id == SETLIST_PALETTE && ini_int[INI_SHUTTER] == 2) {
        // Ticks 11 to 304 let the change through; 10 and 305 are both refused, and the key press
        // is dropped, not kept for later.
        int ticks = get_auto_shutter_count();
        if (ticks <= 10 || ticks > 304) {
            M_LOGI("palette refused: shutter tick %d", ticks);
            return;
        }
    }
    set_ir_function(list_id, state, 0);
}

// Handles the keys while a sub box holds the keypad. UP and DOWN act at once, and a long MENU or
// POWER gives the keypad back to the column through sub_box_close().
void sub_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    // The event data is the list id itself, cast to a pointer by setting_sub_start(), not the
    // address of anything.
    int list_id = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
    uint32_t key = lv_event_get_key(e);
    M_LOGI("key %u", key);
    switch (key) {
    case LV_KEY_UP:
    case LV_KEY_DOWN:
        // Any step breaks the run of RIGHT presses, so normal use of the box does not lead to a
        // calibration.
        menu.imu_presses = 0;
        sub_box_step(list_id, key);
        break;
    case EVDEV_KEY_MENU:
        menu.imu_presses = 0;
        // Scene mode 4 is the one with a further screen; in other scene modes MENU does no more
        // than clear the count.
        if (list_id == SETLIST_SCENE && ini_int[INI_SCENE_MODE] == 4)
            set_subSetting_next(SETLIST_SCENE);
        break;
    // Only counted here; whether a calibration follows is settled when the box closes.
    case LV_KEY_RIGHT: menu.imu_presses++; break;
    case EVDEV_KEY_MENU_LONG:
    case EVDEV_KEY_POWER: sub_box_close(); break;
    default: break;
    }
}

// Draws the arrows and the value, then for four rows also a box with the value's name. btn_y is
// the button's position from button_y(), needed to put that name level with the sub box.
void value_box_fill(lv_obj_t *sub, int list_id, int value, lv_coord_t btn_y)
{
    ui_img_create(sub, settings_res("set_icon_up.png"), LV_ALIGN_TOP_MID, 0, kArrowInset);
    ui_img_create(sub, settings_res("set_icon_down.png"), LV_ALIGN_BOTTOM_MID, 0, -kArrowInset);
    const lv_font_t *font = ui_font_get(kMenuFontPx);
    lv_obj_t *label = ui_label_create(sub, font, UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER, LV_ALIGN_CENTER,
                                      0, 0);
    // The group value is a character code: 65 is shown as "A", where other rows would show the
    // number.
    if (list_id == SETLIST_DIV_GROUP)
        lv_label_set_text_fmt(label, "%c", value);
    else
        lv_label_set_text_fmt(label, "%d", value);
    settings_win.sub_value_label = label;
    // Other rows show just the number or letter, so they stop before the name box.
    if (list_id != SETLIST_SCENE && list_id != SETLIST_SHUTTER && list_id != SETLIST_PALETTE &&
        list_id != SETLIST_LASER)
        return;
    int lang = ini_int[INI_LANG];
    lv_coord_t w = lang >= 2 && lang <= 4 ? kNameWLong : kNameW;
    // Beside the sub box, on the menu's root: the sub box clips what lies outside it.
    lv_obj_t *side = ui_obj_create(menu.root, w, kSubSize, kMenuColor, LV_OPA_TRANSP, 0, 0, LV_ALIGN_TOP_LEFT,
                                   kSubX + kSubSize, btn_y + kSubYFromButton);
    lv_obj_t *name = ui_label_create(side, font, UI_COLOR_WHITE, LV_TEXT_ALIGN_LEFT, LV_OPA_COVER,
                                     LV_ALIGN_LEFT_MID, kNameLabelX, 0);
    lv_obj_set_style_bg_color(name, lv_color_hex(kMenuColor), 0);
    lv_obj_set_style_bg_opa(name, kMenuOpa, 0);
    lv_label_set_text(name, "");
    // settings_value_name_show() gets the list id and the value but no widget, so the box and
    // label are stored before it is called.
    settings_win.sub_sub_obj = side;
    settings_win.sub_sub_label = name;
    settings_value_name_show(list_id, value);
}

} // namespace

// Replaces whatever sub box is open by one for the given button. It leaves the keypad where it is,
// so that a box can follow the focus; setting_event_handler() moves the keypad itself when the
// user enters the box. With the menu closed or the index out of range nothing changes.
void setting_sub_start(lv_obj_t *button, int index)
{
    (void)button;
    int list_id = list_id_of(index);
    if (list_id < 0 || !menu.root)
        return;
    // The old box and its group go before new ones are made, because the pointers to them are
    // about to be overwritten.
    settings_sub_stop();
    ui_group_del(&menu.sub_group);
    menu.imu_presses = 0;
    menu.sub_group = lv_group_create();
    lv_coord_t y = button_y(index);
    lv_obj_t *sub = ui_obj_create(menu.root, kSubSize, kSubSize, kMenuColor, kMenuOpa, 0, 0, LV_ALIGN_TOP_LEFT, kSubX,
                                  y + kSubYFromButton);
    lv_obj_add_event_cb(sub, sub_main_event_handler, LV_EVENT_KEY,
                        reinterpret_cast<void *>(static_cast<intptr_t>(list_id)));
    lv_group_add_obj(menu.sub_group, sub);
    settings_win.setting_sub_obj = sub;
    settings_win.sub_boxbg_obj = ui_img_create(sub, settings_res("set_boxbg_01.png"), LV_ALIGN_CENTER, 0, 0);

    int ini_id = get_setlistId_to_iniId(list_id);
    // Rows without a configuration entry have a negative id, which must not be used as an index;
    // they start from 0.
    int value = ini_id >= 0 ? ini_int[ini_id] : 0;
    switch (settings_row_kind(list_id)) {
    // The video output row shows the state reported by get_cvbs_out_state() in place of the
    // configured value.
    case SETTINGS_ROW_SWITCH:
        if (list_id == SETLIST_CVBS)
            value = get_cvbs_out_state();
        settings_win.sub_switch_obj =
            ui_obj_create(sub, kSwitchBox, kSwitchBox, kMenuColor, LV_OPA_COVER, 0, 0, LV_ALIGN_CENTER, 0, 0);
        settings_switch_draw(settings_win.sub_switch_obj, value);
        break;
    case SETTINGS_ROW_SCREEN:
        ui_img_create(sub, settings_res("set_icon_next.png"), LV_ALIGN_CENTER, 0, 0);
        break;
    default:
        value_box_fill(sub, list_id, value, y);
        break;
    }
    set_settings_sub_id_state(list_id);
}

// Opens the screen that belongs to a list id, or does nothing for ids without one. Some entries
// depend on the present state, so a caller cannot count on a screen having opened.
void set_subSetting_next(int list_id)
{
    M_LOGI("set_subSetting_next %d", list_id);
    switch (list_id) {
    case 1:
        if (ini_int[INI_DIV_MODE_SWITCH])
            div_line_set_event_new();
        break;
    case SETLIST_SCENE:
        // The custom environment is built on the sub box, so it needs an open menu and an existing
        // box besides scene mode 4.
        if (ini_int[INI_SCENE_MODE] == 4 && get_settings_init_state() && settings_win.setting_sub_obj) {
            if (settings_win.sub_boxbg_obj && settings_res("set_boxbg_01.png"))
                lv_img_set_src(settings_win.sub_boxbg_obj, settings_res("set_boxbg_01.png"));
            scene_mode_custom_env(settings_win.setting_sub_obj);
        }
        break;
    case 7: setup_event(); break;
    case 8: info_event_Q(); break;
    // The time cannot be set during a recording; a message is shown instead.
    case 9:
        if (get_recorder_state())
            main_view_show_toast(3, settings_russian() ? "На видео." : "recording !");
        else
            set_time_event();
        break;
    case 10: lang_event(2); break;
    // Id 11 opens preview 0. Id 12 opens preview 1, and only once the recorder reports stop state
    // 1; otherwise the press has no effect.
    case 11:
    case 12:
        if (get_usb_state())
            main_view_show_toast(3, "");
        else if (list_id == 11)
            media_lib_preview(0);
        else if (m_recorder_get_stop_state() == 1)
            media_lib_preview(1);
        break;
    case 13: bad_pixel_calibration_event_old(); break;
    case 18: wifi_ap_set_event(); break;
    case SETLIST_ADVANCED: data_calibration_event(); break;
    case 28: media_lib_preview(4); break;
    default: break;
    }
}

namespace {

// Shared by the buttons, with the button index as event data. Focus events change the look and
// bring up the right page and title; MENU opens the sub box, the screen, or both.
void setting_event_handler(lv_event_t *e)
{
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t *btn = lv_event_get_target(e);
    int index = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
    int list_id = list_id_of(index);
    // The pressed state is borrowed to mark the focused button, which makes it show its second
    // image.
    if (code == LV_EVENT_FOCUSED)
        lv_obj_add_state(btn, LV_STATE_PRESSED);
    else if (code == LV_EVENT_DEFOCUSED)
        lv_obj_clear_state(btn, LV_STATE_PRESSED);
    if (code == LV_EVENT_KEY) {
        uint32_t key = lv_event_get_key(e);
        if (key == LV_KEY_LEFT)
            return;
        if (key == EVDEV_KEY_MENU) {
            // These two rows get no sub box of their own, so the background pointer is cleared.
            if (list_id == 11 || list_id == 12) {
                settings_win.sub_boxbg_obj = nullptr;
            } else {
                setting_sub_start(btn, index);
                // setting_sub_start() may have returned without making a box, so the slide and the
                // keypad change depend on it.
                if (settings_win.setting_sub_obj) {
                    anim_move_x(settings_win.setting_sub_obj, kSubSlideFromX, kSubX);
                    // From here the keys go to sub_main_event_handler() until sub_box_close()
                    // hands them back.
                    ui_keypad_to(menu.sub_group);
                    if (settings_win.sub_boxbg_obj && settings_res("set_boxbg_02.png")) {
                        lv_img_set_src(settings_win.sub_boxbg_obj, settings_res("set_boxbg_02.png"));
                        set_image_color_kind(settings_win.sub_boxbg_obj, 0);
                    }
                }
            }
            if (settings_row_kind(list_id) == SETTINGS_ROW_SCREEN)
                set_subSetting_next(list_id);
        }
    }
    // A screen opened above may have closed the menu.
    if (get_settings_init_state() && menu.root) {
        // On a focus change the old button gets its DEFOCUSED event first and the new one FOCUSED
        // after it, so the new button's page and title are the ones that remain.
        settings_page_indicator(list_id);
        set_menu_top_obj_text(list_id);
    }
}

// The column is the sole member of the keypad's group, so menu keys arrive here first. Closing
// keys and UP and DOWN are dealt with on the spot; the rest are passed to the focused button.
void setting_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    M_LOGI("key %u", key);
    if (m_close_key(key)) {
        ini_file_save(kConfigPath);
        if (bad_pixel_state == 1) {
            bad_save();
            bad_pixel_state = 0;
        }
        // This deletes the column whose event is being handled, so the handler returns without
        // touching the menu again.
        settings_stop();
        return;
    }
    // The group would skip the buttons of the hidden pages, so the focus goes to the next
    // button itself; the other keys reach the focused button.
    if ((key == LV_KEY_UP || key == LV_KEY_DOWN) && menu.btn_count > 0) {
        // The user data holds the button index set in settings_start(); with nothing focused,
        // counting starts from button 0.
        lv_obj_t *focused = lv_group_get_focused(menu.btn_group);
        int i = focused ? static_cast<int>(reinterpret_cast<intptr_t>(lv_obj_get_user_data(focused))) : 0;
        // Adding count - 1 steps back without going negative. With 20 buttons, UP from 0 gives 19
        // and DOWN from 19 gives 20 % 20 = 0.
        i = (i + (key == LV_KEY_UP ? menu.btn_count - 1 : 1)) % menu.btn_count;
        // The focus event raised here makes setting_event_handler() show the page the button is
        // on.
        lv_group_focus_obj(menu.buttons[i]);
        return;
    }
    m_key_to_focus(e, menu.btn_group, 0);
}

} // namespace

void settings_start()
{
    // A second start would overwrite the pointers to the open menu, and settings_stop() could no
    // longer delete it.
    if (menu.root) {
        M_LOGE("settings menu already open");
        return;
    }
    M_LOGI("settings_start");
    set_key_mode(0);
    set_key_input_view(0);
    set_settings_color_0(0xFFFFFFFF);
    set_settings_color_1(0xFFFFFFFF);
    set_settings_color_2(0xFF000000 | kMenuColor);
    // Layout and images come before the widgets, which take their sizes and pictures from them
    // below.
    settings_layout_set();
    settings_res_load();

    menu.btn_group = lv_group_create();
    // Two groups are needed: this one receives the keys for the column, while btn_group just keeps
    // track of which button has the focus.
    settings_win.carousel_group = lv_group_create();
    ui_keypad_to(settings_win.carousel_group);

    lv_disp_t *disp = lv_disp_get_default();
    menu.root = ui_obj_create(lv_layer_top(), lv_disp_get_hor_res(disp), lv_disp_get_ver_res(disp), kMenuColor,
                              LV_OPA_TRANSP, 0, 0, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_set_style_border_width(menu.root, 0, 0);
    menu.column = ui_obj_create(menu.root, settings_lay.col_w, settings_lay.col_h, kMenuColor, kMenuOpa, 0, 0,
                                LV_ALIGN_TOP_LEFT, settings_lay.col_x, settings_lay.col_y);
    lv_obj_add_event_cb(menu.column, setting_main_event_handler, LV_EVENT_KEY, nullptr);
    lv_group_add_obj(settings_win.carousel_group, menu.column);

    lv_obj_t *title = ui_label_create(menu.root, ui_font_get(kMenuFontPx), UI_COLOR_WHITE, LV_TEXT_ALIGN_LEFT,
                                      LV_OPA_COVER, LV_ALIGN_TOP_LEFT, kTitleX, kTitleY);
    lv_obj_set_style_bg_color(title, lv_color_hex(kMenuColor), 0);
    lv_obj_set_style_bg_opa(title, kMenuOpa, 0);
    lv_label_set_text(title, "str_num");
    settings_win.settings_menu_title = title;

    // The pages lie on top of one another at the same place; paging means showing one and hiding
    // the others.
    for (auto &page : menu.pages) {
        page = lv_img_create(menu.column);
        lv_obj_set_size(page, settings_lay.col_w, settings_lay.col_h);
        lv_obj_align(page, LV_ALIGN_TOP_LEFT, kPageX, 0);
        lv_obj_clear_flag(page, LV_OBJ_FLAG_SCROLLABLE);
    }

    int count = get_settings_list_max();
    // The button arrays have SETLIST_NUM slots, so a longer list is cut off and logged.
    if (count > SETLIST_NUM) {
        M_LOGE("settings list of %d rows: %d shown", count, SETLIST_NUM);
        count = SETLIST_NUM;
    }
    menu.btn_count = count;
    for (int i = 0; i < count; i++) {
        menu.btn_list_id[i] = i;
        lv_obj_t *page = menu.pages[i / kPerPage < kPages ? i / kPerPage : kPages - 1];
        lv_obj_t *btn = ui_imgbtn_create(page, LV_ALIGN_TOP_MID, static_cast<lv_coord_t>(settings_lay.btn_x),
                                         button_y(i), settings_res("set_boxbg_01.png"),
                                         settings_res("set_boxbg_02.png"), setting_event_handler,
                                         reinterpret_cast<void *>(static_cast<intptr_t>(i)), menu.btn_group);
        lv_obj_set_size(btn, settings_lay.btn_w, settings_lay.btn_h);
        // The index is stored twice: as event data for the button's own handler, and here for the
        // column's handler, which sees only the focused object.
        lv_obj_set_user_data(btn, reinterpret_cast<void *>(static_cast<intptr_t>(i)));
        menu.buttons[i] = btn;
        if (i == SETLIST_SCENE)
            settings_win.list_scene_obj = ui_img_create(btn, settings_list_icon(i), LV_ALIGN_CENTER, 0, 0);
        else
            ui_img_create(btn, settings_list_icon(menu.btn_list_id[i]), LV_ALIGN_CENTER, 0, 0);
    }

    // Page 0 stays visible, matching the first button, which has the focus.
    for (int p = 1; p < kPages; p++)
        obj_show(menu.pages[p], 0);
    set_time_label_hid_state(0);
    // From now on setting_event_handler() updates page and title; during the build its last check
    // kept it from doing so.
    set_settings_init_state(1);
    setlist_scene_mode_image(ini_int[INI_SCENE_MODE]);
    // The group focused its first button before the menu counted as open: show its title now.
    set_menu_top_obj_text(list_id_of(0));
}

void settings_stop()
{
    if (!menu.root)
        return;
    M_LOGI("settings_stop");
    // Cleared first, because deleting the buttons moves the focus and raises events; with the
    // state at 0 the handler no longer refreshes the page or title.
    set_settings_init_state(0);
    settings_sub_stop();
    ui_group_del(&menu.sub_group);
    // The icon is a descendant of the root, so it has to go first; after the root's deletion this
    // pointer would name a dead object.
    ui_obj_del_safe(&settings_win.list_scene_obj);
    ui_obj_del_safe(&menu.root);
    // The title went with the root. Its pointer is cleared because settings_menu_panels_show() and
    // the bad-pixel choice still pass it on.
    settings_win.settings_menu_title = nullptr;
    menu.column = nullptr;
    for (auto &p : menu.pages)
        p = nullptr;
    for (auto &b : menu.buttons)
        b = nullptr;
    menu.btn_count = 0;
    // The keypad moves to the main view before the menu's groups are deleted.
    ui_keypad_to(main_view_group);
    ui_group_del(&menu.btn_group);
    ui_group_del(&settings_win.carousel_group);
    // The images are released after the widgets that draw them are gone.
    settings_res_free();
    set_time_label_hid_state(1);
    set_key_input_view(1);
}

lv_group_t *settings_sub_group()
{
    // The menu keeps ownership: the group is deleted when the box closes, is replaced, or the menu
    // stops, so callers should ask again and not store it.
    return menu.sub_group;
}

void settings_menu_panels_show(int show)
{
    // Just the visibility changes; focus, groups and an open sub box are kept, so the menu returns
    // as it was left.
    obj_show(menu.root, show);
    obj_show(settings_win.settings_menu_title, show);
    obj_show(settings_win.setting_sub_obj, show);
}

void settings_page_indicator(int list_id)
{
    int rows = get_settings_list_max();
    // Up to 14 rows give 2 pages, 15 to 21 give 3, and 22 or more give 4. With 20 rows, list id 16
    // is on page 16 / 7 = 2.
    int marks = rows > 21 ? 4 : rows >= 15 ? 3 : 2;
    int page = list_id / kPerPage;
    // Keeps an id beyond the last page on that page. An id of -1 divides to 0 and shows the first
    // page.
    if (page >= marks)
        page = marks - 1;
    for (int p = 0; p < kPages; p++)
        obj_show(menu.pages[p], p == page);
}

void settings_header_icons_set(lv_obj_t *first, lv_obj_t *second)
{
    menu.header_icons[0] = first;
    menu.header_icons[1] = second;
}

void settings_set_icon_color(int colour)
{
    for (lv_obj_t *icon : menu.header_icons) {
        // An icon's screen may have been closed since it was registered, so null and deleted
        // objects are skipped.
        if (!icon || !lv_obj_is_valid(icon))
            continue;
        // The cast holds only for icons whose source is an image descriptor in memory; a file path
        // or symbol must not be registered here.
        auto *src = static_cast<const lv_img_dsc_t *>(lv_img_get_src(icon));
        if (src)
            img_fill_px_alpha(icon, const_cast<lv_img_dsc_t *>(src), static_cast<uint32_t>(colour));
    }
}

void bad_pixel_calibration_event_old()
{
    // The menu is hidden, not closed, so its widgets and groups live on behind the choice.
    obj_show(menu.root, 0);
    obj_show(settings_win.settings_menu_title, 0);
    obj_show(settings_win.setting_sub_obj, 0);
    main_view_status_show(0);

    bad_pixel_group = lv_group_create();
    bad_pixel_btn_group = lv_group_create();
    ui_keypad_to(bad_pixel_group);
    lv_disp_t *disp = lv_disp_get_default();
    lv_coord_t w = lv_disp_get_hor_res(disp);
    lv_coord_t h = lv_disp_get_ver_res(disp);
    bad_pixel_obj = ui_obj_create(lv_layer_top(), w, h, 0x000000, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_add_event_cb(bad_pixel_obj, bad_pixel_main_event_handler, LV_EVENT_KEY, nullptr);
    lv_group_add_obj(bad_pixel_group, bad_pixel_obj);

    // The buttons stand where they always did; the panel grows about its centre to hold them.
    lv_obj_t *panel = ui_obj_create(bad_pixel_obj, w / 2 + kBadPanelWExtra + 2 * kBadPanelMargin,
                                    h / 2 - kBadPanelHLess + 2 * kBadPanelMargin, kBadPanelColor, kMenuOpa, 0, 0,
                                    LV_ALIGN_CENTER, 0, 0);
    int lang = ini_int[INI_LANG];
    // A language outside 0 to 4 falls back to the English texts: 7 selects row 2.
    const bad_choice_text &t = kBadChoiceTexts[lang >= 0 && lang < 5 ? lang : 2];
    struct choice {
        lv_align_t align;
        lv_coord_t x;
        lv_event_cb_t cb;
        const char *text;
    };
    // The manual button runs the close handler and the automatic one the yes handler.
    const choice choices[] = {{LV_ALIGN_BOTTOM_LEFT, kBadBtnX, bad_pixel_close_event_handler, t.manual},
                              {LV_ALIGN_BOTTOM_RIGHT, -kBadBtnX, bad_pixel_yes_event_handler, t.automatic}};
    for (const choice &c : choices) {
        // The margin is added away from the panel's edge: 5 becomes 21 on the left and -5 becomes
        // -21 on the right. The panel is 16 wider on each side, so the buttons keep their place on
        // the screen.
        lv_coord_t x = c.x + (c.x < 0 ? -kBadPanelMargin : kBadPanelMargin);
        lv_obj_t *btn = ui_imgbtn_create(panel, c.align, x, -kBadPanelMargin, settings_res("set_btn_s_01.png"),
                                         settings_res("set_btn_s_02.png"), c.cb, nullptr, bad_pixel_btn_group);
        lv_obj_t *label = ui_label_create(btn, ui_font_get(kMenuFontPx), get_settings_color_2() & 0xFFFFFF,
                                          LV_TEXT_ALIGN_CENTER, LV_OPA_COVER, LV_ALIGN_CENTER, 0, 0);
        lv_label_set_text(label, c.text);
    }

    set_key_mode(0);
    jl_set_HotSpot(0);
    setVideoscale(1);
    set_pip_sw(0);
    g_bad_page_state = 0;
}
