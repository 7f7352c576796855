// The date and time screen of the settings menu: six cells (year, month, day, hour, minute, 12- or
// 24-hour clock) that UP and DOWN edit with wrap-around, and the date-format roller. Leaving sets
// the system clock and both real-time clocks and stores the two formats. Main thread only.
#include <linux/rtc.h>

#include <cstdio>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "sensor/jl_module.h"
#include "tool/m_log.h"
#include "tool/m_rtc.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/settings_list_parts.h"
#include "ui/ui_builder.h"

// Runs one edit session on a working copy of the clock. set_time_event reads the RTC into
// time_ini, builds the screen and points time_obj at the widgets. Key presses then reach
// time_set_event_handler, which changes time_ini first and redraws the affected widgets from it.
// Nothing reaches a clock or the configuration until set_time_param_save, which finishes through
// time_close; time_close_event_handler goes straight to time_close and so drops the edits. A
// non-null tui.root marks the screen as open, and deleting that root resets the state for the next
// opening.
int time_ini[TIME_INI_NUM];

namespace {

constexpr const char *kConfigPath = "/cfg/ini/config.ini";
constexpr int kFontPx = 32;
constexpr int kValueFontPx = 48;

constexpr uint32_t kPanelColor = 0x23242B;
constexpr lv_opa_t kPanelOpa = 204;
constexpr lv_coord_t kPanelWExtra = 120;
constexpr lv_coord_t kPanelH = 720;
constexpr lv_coord_t kTitleY = 8;
constexpr lv_coord_t kCellW = 134;
constexpr lv_coord_t kCellH = 190;
constexpr lv_coord_t kCellStepX = 200;
constexpr lv_coord_t kCellRow0Y = 64;
constexpr lv_coord_t kCellRow1Y = 270;
constexpr uint32_t kCellColor = 0x000000;
constexpr uint32_t kCellBoxColor = 0x47647A;
constexpr lv_coord_t kArrowInset = 6;
// The string table is read by position: 69 is the title, 70 to 75 are the cell captions in field
// order, 76 labels the roller and 77 to 79 are its rows.
constexpr int kFirstCaption = 70;
constexpr const char *kCellPicN = "set_boxbg_134_134_n.png";
constexpr const char *kCellPicS = "set_boxbg_134_134_s.png";

constexpr lv_coord_t kFormatLabelX = 2;
constexpr lv_coord_t kFormatLabelY = -135;
constexpr lv_coord_t kFormatCellW = 334;
constexpr lv_coord_t kFormatCellH = 85;
constexpr lv_coord_t kFormatCellX = -2;
constexpr lv_coord_t kFormatCellY = -114;
constexpr lv_coord_t kRollerW = 312;
constexpr lv_coord_t kRollerH = 64;
constexpr lv_coord_t kFocusBorder = 3;
constexpr uint32_t kRollerBorder = 0x444444;
constexpr uint32_t kRollerText = 0xDDDDDD;
constexpr int kDateFormats = 3;
constexpr int kRollerTextSize = 192;

constexpr int kYearMin = 2000;
constexpr int kYearMax = 2037;
// Continues the numbering of the time_ini fields, so the roller's button shares time_obj and the
// handler's user data with the cells. It has no entry in time_ini, so the handler must branch off
// before indexing that array.
constexpr int kFieldRoller = 6;
constexpr int kFields = 7;

// The root is created with key_group, while focus_group holds the editable buttons;
// time_main_event_handler passes the keys it does not use itself on to focus_group.
struct time_ui {
    lv_obj_t *root = nullptr;
    lv_group_t *key_group = nullptr;
    lv_group_t *focus_group = nullptr;
    lv_obj_t *roller = nullptr;
};
time_ui tui;
// The six value widgets and the roller's button.
lv_obj_t *time_obj[kFields];
// Working copy of the date format, copied to ini_int only on saving, so closing without saving
// leaves the stored choice alone.
int date_format_sel;

int month_days(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Keeps the table index within 0 to 11.
    if (month < 1 || month > 12)
        return 31;
    // Divisibility by 4 is enough between kYearMin and kYearMax, because 2000 is itself a leap
    // year and 2100 lies outside.
    return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

// Steps past one end land exactly on the other: an hour of 23 + 1 gives 0, and 0 - 1 gives 23. The
// excess is not carried over, which suits steps of one.
int wrap(int v, int lo, int hi)
{
    return v > hi ? lo : v < lo ? hi : v;
}

void time_widgets_del()
{
    for (auto &o : time_obj)
        o = nullptr; // they go with the root
}

// Runs whenever the root is deleted, by time_close or otherwise. Without it tui.root would dangle
// and set_time_event would refuse to open the screen again.
void time_root_deleted(lv_event_t *)
{
    time_widgets_del();
    tui = time_ui{};
}

void time_close()
{
    time_widgets_del();
    set_key_mode(0);
    // The root's deletion forgets the groups: the focus group goes first.
    ui_group_del(&tui.focus_group);
    sub_win_close(&tui.key_group, &tui.root);
}

// For label fields only: the TIME_FORMAT slot holds an image and goes through format_image_set.
// LVGL copies the text, so callers may pass a local or static buffer.
void value_set(int field, const char *text)
{
    if (time_obj[field])
        lv_label_set_text(time_obj[field], text);
}

void value_set_int(int field, int v)
{
    char text[16];
    snprintf(text, sizeof(text), "%d", v);
    value_set(field, text);
}

// Only 1 means the 12-hour clock, the same test as in hour_label_text, so the icon and the hour
// text agree for any stored value. The result is null if the picture did not load.
const lv_img_dsc_t *format_image()
{
    return settings_res(time_ini[TIME_FORMAT] == 1 ? "set_icon_hour12.png" : "set_icon_hour24.png");
}

void format_image_set()
{
    const lv_img_dsc_t *img = format_image();
    if (!time_obj[TIME_FORMAT] || !img)
        return;
    lv_img_set_src(time_obj[TIME_FORMAT], img);
    // The object takes the size of the new picture and is centred again, since the two icons need
    // not have the same dimensions.
    lv_obj_set_size(time_obj[TIME_FORMAT], img->header.w, img->header.h);
    lv_obj_center(time_obj[TIME_FORMAT]);
}

// One cell: caption, the focusable button with arrows and the value (or the clock mark).
void cell_create(lv_obj_t *panel, int field)
{
    // Fields 0 to 2 fill the upper row and 3 to 5 the lower one: field 4 gets x = 200 * 4 - 600 =
    // 200, under field 1.
    lv_coord_t x = field < 3 ? kCellStepX * field : kCellStepX * field - 3 * kCellStepX;
    lv_coord_t y = field < 3 ? kCellRow0Y : kCellRow1Y;
    lv_obj_t *cell = ui_obj_create(panel, kCellW, kCellH, kCellColor, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_LEFT, x, y);
    lv_obj_t *caption = ui_label_create(cell, ui_font_get(kFontPx), UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER,
                                        LV_OPA_COVER, LV_ALIGN_TOP_MID, 0, 0);
    lv_label_set_text(caption, string_res[kFirstCaption + field]);
    lv_obj_t *box = ui_obj_create(cell, kCellW, kCellW, kCellBoxColor, LV_OPA_COVER, 0, 0, LV_ALIGN_BOTTOM_MID, 0, 0);
    // The field number itself travels in the user-data pointer, so there is nothing to allocate or
    // free. The focus group must already exist here.
    lv_obj_t *btn = ui_imgbtn_create(box, LV_ALIGN_CENTER, 0, 0, settings_res(kCellPicN), settings_res(kCellPicS),
                                     time_set_event_handler,
                                     reinterpret_cast<void *>(static_cast<intptr_t>(field)), tui.focus_group);
    lv_obj_set_size(btn, kCellW, kCellW);
    lv_obj_center(btn);
    if (field == TIME_FORMAT) {
        time_obj[field] = ui_img_create(btn, format_image(), LV_ALIGN_CENTER, 0, 0);
        return;
    }
    ui_img_create(btn, settings_res("set_icon_up.png"), LV_ALIGN_TOP_MID, 0, kArrowInset);
    ui_img_create(btn, settings_res("set_icon_down.png"), LV_ALIGN_BOTTOM_MID, 0, -kArrowInset);
    time_obj[field] = ui_label_create(btn, ui_font_get(kValueFontPx), UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER,
                                      LV_OPA_COVER, LV_ALIGN_CENTER, 0, 0);
    if (field == TIME_HOUR)
        value_set(field, hour_label_text(time_ini[TIME_FORMAT], time_ini[TIME_HOUR]));
    else
        value_set_int(field, time_ini[field]);
}

void roller_cell_create(lv_obj_t *panel)
{
    lv_obj_t *label = ui_label_create(panel, ui_font_get(kFontPx), UI_COLOR_WHITE, LV_TEXT_ALIGN_LEFT, LV_OPA_COVER,
                                      LV_ALIGN_BOTTOM_LEFT, kFormatLabelX, kFormatLabelY);
    lv_label_set_text(label, string_res[76]);
    lv_obj_t *btn = ui_frame_create(panel, kFormatCellW, kFormatCellH, kPanelColor, kFocusBorder, UI_COLOR_HIGHLIGHT,
                                    LV_ALIGN_BOTTOM_RIGHT, kFormatCellX, kFormatCellY, time_set_event_handler,
                                    reinterpret_cast<void *>(static_cast<intptr_t>(kFieldRoller)));
    // ui_frame_create is not given a group, unlike the cells' buttons, so this button is added by
    // hand.
    lv_group_add_obj(tui.focus_group, btn);
    time_obj[kFieldRoller] = btn;
    // Three rows from the string table, each cut to what the buffer holds.
    char options[kRollerTextSize] = "";
    for (int i = 0; i < kDateFormats; i++) {
        // The separator goes between rows only; a trailing newline would give the roller an extra
        // empty row.
        if (i > 0)
            settings_text_append(options, sizeof(options), "\n");
        settings_text_append(options, sizeof(options), string_res[77 + i]);
    }
    // A stored value outside 0 to 2 selects the first format, so the roller is not given a row it
    // lacks.
    date_format_sel = ini_int[INI_DATE_FORMAT] >= 0 && ini_int[INI_DATE_FORMAT] < kDateFormats
                          ? ini_int[INI_DATE_FORMAT]
                          : 0;
    tui.roller = ui_roller_create(btn, options, kRollerW, kRollerH, kPanelColor, ui_font_get(kFontPx), kRollerText,
                                  LV_ALIGN_CENTER, 0, 0, static_cast<uint16_t>(date_format_sel));
    lv_obj_set_style_border_color(tui.roller, lv_color_hex(kRollerBorder), 0);
    lv_obj_set_style_bg_color(tui.roller, lv_color_hex(kPanelColor), LV_PART_SELECTED);
}

} // namespace

// The result lives in one static buffer that the next call overwrites, so use or copy it at once.
// With format 1, hour 0 gives "AM 12", 12 gives "PM 12" and 15 gives "PM 3"; any other format
// gives plain "15". An hour outside 0 to 23 is shown as 0.
const char *hour_label_text(int format, int hour)
{
    static char text[16];
    if (hour < 0 || hour > 23)
        hour = 0;
    if (format != 1)
        snprintf(text, sizeof(text), "%d", hour);
    else if (hour < 12)
        snprintf(text, sizeof(text), "AM %d", hour == 0 ? 12 : hour);
    else
        snprintf(text, sizeof(text), "PM %d", hour == 12 ? 12 : hour - 12);
    return text;
}

void set_time_event()
{
    if (tui.root)
        return;
    // Held off while the screen is open; both ways out, saving and closing, switch it on again.
    set_stop_check_vi_data(0);
    rtc_time t{};
    ReadRTCTime(&t);
    // rtc_time counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    time_ini[TIME_YEAR] = t.tm_year + 1900;
    time_ini[TIME_MONTH] = t.tm_mon + 1;
    time_ini[TIME_DAY] = t.tm_mday;
    time_ini[TIME_HOUR] = t.tm_hour;
    time_ini[TIME_MINUTE] = t.tm_min;
    M_LOGI("ReadRTCTime()%d-%d-%d %02d:%02d", time_ini[TIME_YEAR], time_ini[TIME_MONTH], time_ini[TIME_DAY],
           time_ini[TIME_HOUR], time_ini[TIME_MINUTE]);
    time_ini[TIME_MONTH] = time_ini[TIME_MONTH] > 12 ? 1 : time_ini[TIME_MONTH] < 1 ? 12 : time_ini[TIME_MONTH];
    // The clock format comes from the configuration, not the RTC. It must be set before the cells
    // are built, because the hour text and the icon depend on it.
    time_ini[TIME_FORMAT] = ini_int[INI_TIME_FORMAT];

    tui.key_group = settings_key_group_create();
    tui.focus_group = lv_group_create();
    tui.root = settings_clear_root(tui.key_group, time_main_event_handler);
    lv_obj_add_event_cb(tui.root, time_root_deleted, LV_EVENT_DELETE, nullptr);
    lv_obj_t *panel = ui_obj_create(tui.root, settings_disp_w() / 2 + kPanelWExtra, kPanelH, kPanelColor, kPanelOpa, 0,
                                    0, LV_ALIGN_CENTER, 0, 0);
    lv_obj_t *title = ui_label_create(panel, ui_font_get(kFontPx), UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                      LV_ALIGN_TOP_MID, 0, kTitleY);
    lv_label_set_text(title, string_res[69]);
    for (int f = 0; f < TIME_INI_NUM; f++)
        cell_create(panel, f);
    roller_cell_create(panel);
    createThreadSimple(1, 1, 0, m_set_dis_continua_key_thread, nullptr);
}

void time_set_event_handler(lv_event_t *e)
{
    // Runs for every event, ahead of the key filter, so that focus changes are handled too.
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    if (key != LV_KEY_UP && key != LV_KEY_DOWN)
        return;
    int c = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
    int step = key == LV_KEY_UP ? 1 : -1;
    if (c == kFieldRoller) {
        // Both keys walk the three formats forward.
        date_format_sel = (date_format_sel + 1) % kDateFormats;
        if (tui.roller)
            lv_roller_set_selected(tui.roller, static_cast<uint16_t>(date_format_sel), LV_ANIM_OFF);
        return;
    }
    if (c < 0 || c > TIME_FORMAT)
        return;
    int *v = time_ini;
    switch (c) {
    case TIME_YEAR: v[c] = wrap(v[c] + step, kYearMin, kYearMax); break;
    case TIME_MONTH: v[c] = wrap(v[c] + step, 1, 12); break;
    // The limit follows the year and month being edited: in February 2024, UP from 29 gives 1 and
    // DOWN from 1 gives 29.
    case TIME_DAY: v[c] = wrap(v[c] + step, 1, month_days(v[TIME_YEAR], v[TIME_MONTH])); break;
    case TIME_HOUR: v[c] = wrap(v[c] + step, 0, 23); break;
    case TIME_MINUTE: v[c] = wrap(v[c] + step, 0, 59); break;
    case TIME_FORMAT: v[c] = v[c] == 1 ? 0 : 1; break;
    default: break;
    }
    // c is 0 to TIME_FORMAT here; the modulo says so to GCC 12, which at -O2 otherwise takes the
    // look-up for one past the array (a false -Warray-bounds).
    lv_obj_t *field = time_obj[static_cast<size_t>(c) % kFields];
    if (!field) {
        M_LOGE("time_obj[%d] not Init", c);
        return;
    }
    if (c == TIME_FORMAT) {
        format_image_set();
    } else {
        value_set_int(c, v[c]);
        // A change of month or year can leave the day too high: 31 January moved to February 2023
        // becomes 28. The lower day stays when the month moves on to March.
        if (c != TIME_DAY && v[TIME_DAY] > month_days(v[TIME_YEAR], v[TIME_MONTH])) {
            v[TIME_DAY] = month_days(v[TIME_YEAR], v[TIME_MONTH]);
            value_set_int(TIME_DAY, v[TIME_DAY]);
        }
    }
    // Runs after every cell edit. It replaces the bare number value_set_int has just written for
    // the hour, and redraws the hour when the clock format was toggled.
    value_set(TIME_HOUR, hour_label_text(v[TIME_FORMAT], v[TIME_HOUR]));
}

void time_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("key %u", lv_event_get_key(e));
    // Leaving with a close key saves the edits; it does not cancel them.
    if (m_close_key(lv_event_get_key(e))) {
        set_key_mode(0);
        set_time_param_save();
    } else {
        m_key_to_focus(e, tui.focus_group, 1);
    }
}

void time_yes_event_handler(lv_event_t *e)
{
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    M_LOGI("Clicked time_ini[TIME_FORMAT] %d time_ini[HOUR] %d", time_ini[TIME_FORMAT], time_ini[TIME_HOUR]);
    set_time_param_save();
}

// Leaves without saving. The edited values stay in time_ini until set_time_event reloads them at
// the next opening.
void time_close_event_handler(lv_event_t *e)
{
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    time_close();
    // The clock did not change: the video's no-data watchdog may run again.
    set_stop_check_vi_data(1);
}

void set_time_param_save()
{
    // time_close clears the root, so a second call for the same session does nothing.
    if (!tui.root)
        return;
    int *v = time_ini;
    ini_int[INI_TIME_FORMAT] = v[TIME_FORMAT];
    write_ini_res_int(INI_TIME_FORMAT);
    restart_auto_poweroff_time(10);
    if (v[TIME_HOUR] > 23)
        v[TIME_HOUR] = 0;
    // The system clock has to be set first, because each hwclock -w copies it into a real-time
    // clock; the other way round the old time would be written. Seconds start at 0.
    settings_run_cmd("date -s \"%d-%d-%d %d:%d:%d\"", v[TIME_YEAR], v[TIME_MONTH], v[TIME_DAY], v[TIME_HOUR],
                     v[TIME_MINUTE], 0);
    settings_run_cmd("hwclock -w");
    settings_run_cmd("hwclock -w -f /dev/rtc1");
    char text[64];
    snprintf(text, sizeof(text), "%d-%d-%d %02d:%02d:%02d", v[TIME_YEAR], v[TIME_MONTH], v[TIME_DAY], v[TIME_HOUR],
             v[TIME_MINUTE], 0);
    M_LOGI("%s", text);
    WriteRTCTime(text);
    // Reads the time back from rtc0, so the system clock ends up following the hardware clock
    // after WriteRTCTime.
    settings_run_cmd("hwclock -s -f %s", "/dev/rtc0");
    ini_int[INI_DATE_FORMAT] = date_format_sel;
    write_ini_res_int(INI_DATE_FORMAT);
    // Comes after both format entries are updated, so one save covers the two.
    ini_file_save(kConfigPath);
    time_close();
    set_mon_Temp();
    set_time_label_refresh();
    // Switched on last, once the clock changes above are done.
    set_stop_check_vi_data(1);
}
