// Main screen: the 500 ms status tick and the status bar; clock, storage and recording icon;
// USB link and media partition; charger, battery grades and the low-battery countdown; and the
// display watchdog that writes the micro-display's set-up again when the controller lost it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "sensor/ir_mode_api.h"
#include "sensor/jl_module.h"
#include "sensor/m_photo.h"
#include "sensor/m_recorder.h"
#include "tool/m_gpio_ctrl.h"
#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_seeya_brightness.h"
#include "tool/m_system.h"
#include "tool/m_system_util.h"
#include "ui/common.h"
#include "ui/common_sys.h"
#include "ui/f_div_widget.h"
#include "ui/f_msgbox_widget.h"
#include "ui/main_view.h"
#include "ui/main_view_parts.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"
#include "tool/m_clock.h"
#include "tool/m_number.h"

// Neighbour services of the status refresh (the actions, the settings and the media screens).
int storage_space_low(const char *path);
int sync_udisk_time();
int sync_serial_number();
int media_lib_is_init();
int media_lib_close();
void player_close();

namespace {

constexpr const char *kStorage = "/mnt/ums";
constexpr const char *kMediaPartition = "/dev/block/by-name/media";
constexpr const char *kVideoDir = "/mnt/ums/Video";
constexpr const char *kPhotoDir = "/mnt/ums/Photo";
constexpr const char *kBatteryFile = "/sys/class/power_supply/rk-bat/voltage_now";
constexpr int kStatusBoxBaseW = 192;
constexpr int kStatusBoxStep = 50;
constexpr int kStatusBoxH = 50;
constexpr int kAutoShutterTicks = 314; // 316 counted ticks (158 s) from one correction to the next
constexpr int kLowBatteryMv = 3200;
constexpr int kLowBatteryTicks = 20;
constexpr int kChargeSettleTicks = 12;
constexpr int kMountFailuresBeforeFormat = 10;
constexpr uint32_t kLowBatteryCountdownMs = 18000;

// Status refresh state: main thread only.
int last_center_color = 100; // no class: the first tick always colours the reticle
int auto_shutter_count = 0;
int usb_contState = 0;
int umount_failed_told = 0;
int ums_mounted = 0;
int ums_mount_fail_count = 0;
int sd_state = 0;
int sd_icon_state = -1;
int mon_Temp = 0;
int time_label_drawn = 0;
int record_blink = 0;
int bat_grade = 4;
int bat_grade_now = 4;
int charging_shown = 0;
int charge_settle_count = 0;
int charge_full_pending = 1;
int low_bat_state = 0;
int low_bat_count = 0;
int display_watchdog_done = 0;
lv_obj_t *low_bat_label = nullptr;

// The card: nothing erases it without the user's yes. A card that will not mount is checked and
// repaired once per run of failures; past the count of failures the user is asked, with the
// question saying what formatting erases.
constexpr int kStrCardErases = 47; // "All photos and videos will be erased"
constexpr int kStrCardQuestion = 193;
constexpr int kStrCardUnreadable = 194;
struct card_state {
    bool check_pending = false; // the last run did not end through its stop path
    bool repaired = false;      // this run of failed mounts had its check
    bool asked = false;         // this run of failed mounts had its question (or found no partition)
    bool unreadable = false;    // past the count and not formatted: photos and recordings refused
    lv_obj_t *question = nullptr;
};
card_state card;

constexpr mv::res_id kGradePictures[] = {mv::R_BAT_0, mv::R_BAT_1, mv::R_BAT_2, mv::R_BAT_3, mv::R_BAT_4};

struct grade_step {
    int min_mv;
    int grade;
};
// Highest first: the first row whose minimum the reading reaches gives the grade.
constexpr grade_step kGrades[] = {{3800, 4}, {3600, 3}, {3400, 2}, {3300, 1}, {2800, 0}};
constexpr int kMinValidMv = 2800;
constexpr int kMaxValidMv = 4350;

int read_display_reg(int address)
{
    int fd = m_path_open_device(m_path("/dev/i2c-1"), O_RDWR);
    if (fd < 0) {
        M_LOGE("i2c_test_init failed");
        return 255;
    }
    uint8_t value = 0;
    int rc = i2c_read_8bit(fd, address, 0x94, &value);
    close(fd);
    if (rc != 0) {
        M_LOGE("i2c_test_failed");
        return 255;
    }
    M_LOGI("Read value: 0x%02X\n", value);
    return value;
}

int battery_mv_or_fail(int show, bool popup_allowed, uint32_t popup_ms)
{
    char text[65] = {};
    int n = shell_cat(kBatteryFile, text, 64);
    if (n <= 0) {
        M_LOGE("batCapacity value get fail is [%d]", n);
        return -1;
    }
    int uv = 0;
    if (!m_whole_in(text, 0, INT_MAX, &uv)) {
        M_LOGE("batCapacity value is no number: %s", text);
        return -1;
    }
    int mv = uv / 1000;
    M_LOGI("%s [%d]", __func__, mv);
    if (mv > 3399)
        return mv;
    if (show && popup_allowed)
        temp_text_display(string_res[181], popup_ms, nullptr);
    return -1;
}

void low_bat_anim_cb(void *var, int32_t v)
{
    auto *label = static_cast<lv_obj_t *>(var);
    M_LOGI("cur:%d low_bat_state:%d", v, low_bat_state);
    if (!mv::ui.low_bat_obj)
        return;
    if (v > 8 || !low_bat_state) {
        lv_anim_del(label, low_bat_anim_cb);
        ui_obj_del_safe(&mv::ui.low_bat_obj); // the label goes with its panel
        low_bat_label = nullptr;
        if (v > 8 && low_bat_state)
            shutdown_off();
        return;
    }
    lv_label_set_text_fmt(label, "%s\n%d", string_res[97], 9 - v);
}

} // namespace

int mv::usb_state = 0;
int mv::display_i2c_kind = 1;

// ---------------------------------------------------------------- rules

int main_view_bat_grade(int mv)
{
    if (mv < kMinValidMv || mv > kMaxValidMv)
        return -1;
    for (const auto &g : kGrades)
        if (mv >= g.min_mv)
            return g.grade;
    return 0;
}

void main_view_clock_text(const struct tm *t, int time_format, int date_format, char *out, size_t size)
{
    int year = t->tm_year + 1900, mon = t->tm_mon + 1, day = t->tm_mday;
    // The three date orders: year/month/day, day/month/year, month/day/year.
    int a = date_format == 0 ? year : date_format == 1 ? day : mon;
    int b = date_format == 0 ? mon : date_format == 1 ? mon : day;
    int c = date_format == 0 ? day : year;
    if (time_format) {
        int hour = t->tm_hour;
        const char *half = hour > 11 ? "PM" : "AM";
        if (hour > 12)
            hour -= 12;
        else if (hour == 0)
            hour = 12;
        char half_text[8], hour_text[32];
        snprintf(half_text, sizeof(half_text), "%s ", half);
        snprintf(hour_text, sizeof(hour_text), "%s %02d", half_text, hour);
        if (date_format == 0)
            snprintf(out, size, "%4d/%02d/%02d \n%s : %02d", a, b, c, hour_text, t->tm_min);
        else
            snprintf(out, size, "%02d/%02d/%4d \n%s : %02d", a, b, c, hour_text, t->tm_min);
    } else if (date_format == 0) {
        snprintf(out, size, "%4d/%02d/%02d %02d : %02d", a, b, c, t->tm_hour, t->tm_min);
    } else {
        snprintf(out, size, "%02d/%02d/%4d %02d : %02d", a, b, c, t->tm_hour, t->tm_min);
    }
}

bool auto_shutter_step(int *count)
{
    if (*count > kAutoShutterTicks) {
        *count = 0;
        return true;
    }
    (*count)++;
    return false;
}

// ---------------------------------------------------------------- the tick

void main_view_time_handler(lv_timer_t *)
{
    if (ini_int[INI_SHUTTER] == 2 && !standby_state && !mv::auto_shutter_pause) {
        if (auto_shutter_step(&auto_shutter_count))
            ir_set_shutter(0, ini_int[INI_SHUTTER]);
    }
    int c = get_center_color();
    if (c != last_center_color) {
        last_center_color = c;
        set_div_line_color_auto(static_cast<unsigned>(div_ini_get(INI_DIV_COLOR)));
        M_LOGI("Pixel at : =%d", c);
    }
    main_view_status_update();
    update_battery_status();
}

void set_auto_shutter_count(int n)
{
    auto_shutter_count = n;
}

int get_auto_shutter_count()
{
    return auto_shutter_count;
}

// ---------------------------------------------------------------- status bar setters

void set_wifi_icon(int wifi_state)
{
    if (wifi_state < 0)
        M_LOGE("set_wifi_state: [%d]", wifi_state);
    ui_obj_set_hidden(mv::ui.wifi_img, wifi_state != 0);
}

void set_scene_mode_icon(int type)
{
    mv::res_id pic = type == 2 ? mv::R_SCENE_CITY
                   : type == 3 ? mv::R_SCENE_JUNGLE
                   : type == 4 ? mv::R_SCENE_CUSTOM
                               : mv::R_SCENE_STANDARD;
    mv::img_set(mv::ui.scene_img, pic);
}

void set_image_scene_icon(int mode)
{
    set_scene_mode_icon(mode);
}

void set_icon_state_bg(int usb, int sd)
{
    int w = kStatusBoxBaseW + (usb ? kStatusBoxStep : 0) + (sd ? kStatusBoxStep : 0);
    if (mv::ui.icon_state_bg)
        lv_obj_set_size(mv::ui.icon_state_bg, w, kStatusBoxH);
    mv::img_set(mv::ui.usb_state_img, usb ? mv::R_USB : mv::R_SD_NOR);
    mv::img_set(mv::ui.sd_state_img, sd ? mv::R_SD : mv::R_SD_NOR);
    M_LOGI("bg_width %d usb_state %d sd_state %d", w, usb, sd);
}

void set_image_shutter_text_icon(int type)
{
    if (!mv::ui.shutter_label)
        return;
    if (type == 0) {
        mv::img_set(mv::ui.shutter_img, mv::R_SHUTTER_OFF);
        lv_label_set_text(mv::ui.shutter_label, "");
        return;
    }
    mv::img_set(mv::ui.shutter_img, mv::R_SHUTTER_ON);
    bool ru = ini_int[INI_LANG] == 3;
    const char *text = type == 1 ? (ru ? "П" : "M") : type == 2 ? "A" : type == 3 ? (ru ? "P" : "S") : nullptr;
    if (text)
        lv_label_set_text(mv::ui.shutter_label, text);
}

void div_line_label_follow_language(bool russian)
{
    if (!mv::ui.div_line_label)
        return;
    static constexpr char kLatin[] = "m", kCyrillic[] = "\u043c";
    const char *from = russian ? kLatin : kCyrillic, *to = russian ? kCyrillic : kLatin;
    const size_t from_n = strlen(from), to_n = strlen(to);
    const char *text = lv_label_get_text(mv::ui.div_line_label);
    char out[128];
    size_t n = 0;
    bool changed = false;
    for (const char *p = text; p && *p;) {
        const bool sign = strncmp(p, from, from_n) == 0;
        const char *piece = sign ? to : p;
        const size_t piece_n = sign ? to_n : 1;
        if (n + piece_n >= sizeof(out))
            return; // longer than any of its texts: left as it is
        memcpy(out + n, piece, piece_n);
        n += piece_n;
        p += sign ? from_n : 1;
        changed = changed || sign;
    }
    out[n] = '\0';
    if (changed)
        lv_label_set_text(mv::ui.div_line_label, out);
}

void set_image_auto_poweroff_icon(int type)
{
    static constexpr int kMinutes[] = {0, 5, 10, 20, 30};
    int minutes = type >= 1 && type <= 4 ? kMinutes[type] : 0;
    set_auto_poweroff_time(minutes * 60);
    if (!mv::ui.auto_poweroff_label)
        return;
    if (minutes) {
        ui_obj_set_hidden(mv::ui.auto_poweroff_box, 1);
        mv::img_set(mv::ui.auto_poweroff_img, mv::R_APO_ON);
        lv_label_set_text_fmt(mv::ui.auto_poweroff_label, "%d", minutes);
    } else {
        ui_obj_set_hidden(mv::ui.auto_poweroff_box, 0);
        mv::img_set(mv::ui.auto_poweroff_img, mv::R_APO_OFF);
        lv_label_set_text(mv::ui.auto_poweroff_label, "");
    }
}

void set_time_label_hid_state(int show)
{
    if (show && mv::osd_hidden)
        return;
    ui_obj_set_hidden(mv::ui.time_label, show);
}

void pause_hostpot_timer()
{
    ui_obj_set_hidden(mv::ui.hotspot_img, 0);
}

// The value labels below exist only on layouts the live screen does not build.
namespace {
void value_text(lv_obj_t *label, int value)
{
    if (label)
        lv_label_set_text_fmt(label, "%d", value);
}
} // namespace

void set_label_palette_val(int value)
{
    value_text(mv::ui.palette_val_label, value);
}

void set_label_brightness_val(int value)
{
    value_text(mv::ui.brightness_val_label, value);
}

void set_label_image_brightness_val(int value)
{
    value_text(mv::ui.image_brightness_val_label, value);
}

void set_label_image_contrast_val(int value)
{
    value_text(mv::ui.image_contrast_val_label, value);
}

// No layout builds the labels of these two.
void set_label_value_7(int) {}
void set_label_value_8(int) {}

void set_image_hotspot_icon(int on)
{
    mv::img_set(mv::ui.hotspot_icon_img, on ? mv::R_HOSTPOT_ON : mv::R_HOSTPOT_OFF);
}

// No layout builds its icon.
void set_image_dde_mode_icon(int) {}

void set_main_view_img_recolor(lv_obj_t *img, uint32_t color)
{
    set_lvgl_image_color(img, color);
}

void set_main_view_label_color(lv_obj_t *label, uint32_t color)
{
    if (label)
        lv_obj_set_style_text_color(label, lv_color_hex(color), 0);
}

// ---------------------------------------------------------------- clock, storage, recording icon

// The clock label, redrawn once a minute; it keeps its last time while the clock cannot be read.
static void status_clock_update()
{
    static bool failure_logged = false;
    struct tm t;
    if (!m_clock_now_fields(&t)) {
        if (!failure_logged)
            M_LOGE("the clock cannot be read: the main screen keeps its last time");
        failure_logged = true;
        return;
    }
    failure_logged = false;
    char text[64];
    main_view_clock_text(&t, ini_int[INI_TIME_FORMAT], ini_int[INI_DATE_FORMAT], text, sizeof(text));
    if (t.tm_min != mon_Temp || !time_label_drawn) {
        mon_Temp = t.tm_min;
        if (mv::ui.time_label)
            lv_label_set_text(mv::ui.time_label, text);
        time_label_drawn = 1;
    }
}

void main_view_status_update()
{
    status_clock_update();

    if (storage_space_low(kStorage)) {
        sd_state = 1;
        if (sd_icon_state != 0) {
            set_icon_state_bg(mv::usb_state, 1);
            sd_icon_state = 0;
        }
        if (recorder_state)
            recorder_event();
    } else {
        sd_state = 0;
        if (sd_icon_state != 1) {
            set_icon_state_bg(mv::usb_state, 0);
            sd_icon_state = 1;
        }
    }

    // A card that refused the recording (full, failing, taken away) ends it at this tick, as the
    // user's stop would; the stop shows the failure.
    if (recorder_state && m_recorder_get_fail_state()) {
        M_LOGE("the recording failed: stopped");
        recorder_event();
    }

    if (recorder_state) {
        mv::img_set(mv::ui.record_img, record_blink == 0 ? mv::R_RECORD : mv::R_RECORD_NOR);
        record_blink = !record_blink;
    } else {
        mv::img_set(mv::ui.record_img, mv::R_RECORD_NOR);
    }
}

int get_sd_state()
{
    return sd_state;
}

int set_mon_Temp()
{
    M_LOGI("%s: mon_Temp %d", __func__, mon_Temp);
    mon_Temp = 0;
    return 0;
}

int set_time_label_refresh()
{
    time_label_drawn = 0;
    return 0;
}

// ---------------------------------------------------------------- USB link and media partition

namespace {

bool card_present()
{
    return access(m_path(kMediaPartition).c_str(), F_OK) == 0;
}

// The check of an unmounted card: after an unclean stop before anything reads it, and once for
// a card that will not mount. A card something mounted already is released first: the check
// must not run under a mount.
void card_check()
{
    if (read_proc_mounts(kStorage)) {
        umount_partition(kStorage);
        if (read_proc_mounts(kStorage)) {
            M_LOGE("%s not checked: it cannot be released", kMediaPartition);
            return;
        }
    }
    partition_repair_vfat(kMediaPartition);
}

bool card_mount()
{
    if (card.check_pending && card_present()) {
        card.check_pending = false;
        M_LOGI("the last run did not end through its stop: %s checked before anything reads it", kMediaPartition);
        card_check();
        card.repaired = true;
    }
    partition_mount_vfat(kMediaPartition, kStorage);
    if (read_proc_mounts(kStorage))
        return true;
    if (card.repaired || !card_present())
        return false;
    card.repaired = true;
    M_LOGE("%s does not mount: checked and mounted again", kMediaPartition);
    card_check();
    partition_mount_vfat(kMediaPartition, kStorage);
    return read_proc_mounts(kStorage);
}

void card_question_close()
{
    if (card.question)
        lv_obj_del(card.question); // its delete callback clears the reference
}

// A new run of mounts: the card came back, or a computer took it.
void card_streak_end()
{
    ums_mount_fail_count = 0;
    card.repaired = false;
    card.asked = false;
    card.unreadable = false;
    card_question_close();
}

void card_format()
{
    // Asked while the card would not mount here: a computer that took it since, or a card that
    // mounted meanwhile, is not formatted.
    if (usb_get_link_state() == 2 || read_proc_mounts(kStorage) || !card_present()) {
        M_LOGE("%s not formatted: the card changed while the question was open", kMediaPartition);
        return;
    }
    partition_format_to_vfat(kMediaPartition);
    M_LOGI("format %s success", kMediaPartition);
    card.unreadable = false;
    ums_mount_fail_count = 0;
}

void card_question_answer(lv_event_t *e)
{
    ui_obj_focus_state_cb(e); // the focused button shows pressed: the user sees which answer MENU gives
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    if (reinterpret_cast<intptr_t>(lv_event_get_user_data(e)) == 1) {
        M_LOGI("%s: the user asked for the format", kMediaPartition);
        card_format();
    } else {
        M_LOGI("%s not formatted: the user said no", kMediaPartition);
    }
}

void card_question_deleted(lv_event_t *)
{
    card.question = nullptr;
    if (indev_keypad && main_view_group)
        lv_indev_set_group(indev_keypad, main_view_group);
    if (card.unreadable)
        M_LOGI("%s left as it is: photos and recordings are refused until it can be read", kMediaPartition);
}

// Asked on the main screen only, where the keys are free: a screen open over it keeps its keys
// and the question waits for the next tick.
void card_question_ask()
{
    if (card.asked)
        return;
    if (!card_present()) {
        card.asked = true;
        M_LOGE("%s missing: not formatted", kMediaPartition);
        return;
    }
    card.unreadable = true;
    if (!indev_keypad || !main_view_group || lv_indev_get_group(indev_keypad) != main_view_group)
        return;
    card.asked = true;
    M_LOGE("%s cannot be read: the user is asked before it is formatted", kMediaPartition);
    f_msgbox_set_return(indev_keypad, main_view_group);
    const std::string text = std::string(string_res[kStrCardUnreadable]) + "\n" + string_res[kStrCardErases] + "\n" +
                             string_res[kStrCardQuestion];
    card.question = f_msgbox_confirm_create(text.c_str(), UI_COLOR_WHITE, card_question_answer);
    if (card.question)
        lv_obj_add_event_cb(card.question, card_question_deleted, LV_EVENT_DELETE, nullptr);
}

} // namespace

void card_check_request()
{
    card.check_pending = true;
}

int card_unreadable()
{
    return card.unreadable ? 1 : 0;
}

const char *card_unreadable_text()
{
    return card.unreadable ? string_res[kStrCardUnreadable] : "";
}

int usb_state_check()
{
    int link = usb_get_link_state();
    if (link == 2)
        card_streak_end();
    if (link == 2 && ums_mounted == 1) {
        if (recorder_state)
            recorder_event();
        run_shell_cmd("sync");
        if (media_lib_is_init()) {
            player_close();
            open_VI_VO_Chn();
            media_lib_close();
        }
        m_log_write(4, __FILE__, __func__, __LINE__, "++++++++++++++++++");
        ums_mounted = read_proc_mounts(kStorage);
        if (ums_mounted) {
            int status = umount_partition(kStorage);
            // Known at once: a cable pulled before the next tick must find the partition released,
            // or it would never be mounted again.
            ums_mounted = read_proc_mounts(kStorage);
            // Tried again at every tick; told once. Nothing starts writing the card meanwhile.
            if (ums_mounted && !umount_failed_told)
                M_LOGE("umount %s failed (status %d): the card stays mounted while the computer holds it",
                       kStorage, status);
            umount_failed_told = ums_mounted;
        }
        if (!ums_mounted)
            update_udisk_cap_disp();
    } else if (link != 2 && ums_mounted == 0) {
        ums_mounted = card_mount() ? 1 : 0;
        M_LOGI("------------------");
        if (ums_mounted) {
            card_streak_end();
            // Before anything lists or reads the card: what cut replacements and cut photos and
            // recordings left.
            card_leftovers_remove();
            m_recorder_clean_cut_files(kVideoDir);
            m_photo_clean_cut_files(kPhotoDir);
            sync_udisk_time();
            sync_serial_number();
            update_udisk_cap_disp();
        } else if (++ums_mount_fail_count > kMountFailuresBeforeFormat) {
            // Counted on: a question the main screen could not show yet is asked at a later tick.
            card_question_ask();
        }
    }
    return link;
}

// ---------------------------------------------------------------- battery, charger, display watchdog

void update_battery_status()
{
    int link = usb_state_check();
    if (link == 2 && usb_contState == 0) {
        usb_contState = 1;
        mv::usb_state = 1;
        set_icon_state_bg(1, 1);
        M_LOGI("usb_contState:%d", usb_contState);
    } else if (link != 2 && usb_contState == 1) {
        usb_contState = 0;
        mv::usb_state = 0;
        set_icon_state_bg(0, sd_state);
        M_LOGI("usb_contState:%d", usb_contState);
    }

    int chg = charger_get_state();
    int v = battery_get_voltage() / 1000;
    int full = sysfs_gpio_get_value(52);
    if (full < 0)
        full = 0;

    if (full) {
        display_watchdog_done = 0;
    } else if (!standby_state && !display_watchdog_done) {
        int reg = mv::display_i2c_kind == 1 ? get_i2c_tarquen() : get_i2c_tarquen1();
        if (reg != 0xDA) {
            configure_i2c_device();
            set_display_brightness(ini_int[INI_BRIGHTNESS]);
            display_watchdog_done = 1;
        }
    }

    if (!chg)
        full = 0;
    if (chg && !full) {
        mv::img_set(mv::ui.battery_img, mv::R_BAT_CHARGE);
        charging_shown = 1;
        bat_grade_now = 4;
        bat_grade = 10;
        low_bat_count = 0;
        low_bat_state = 0;
        charge_settle_count = 0;
        temp_text_display_del();
        charge_full_pending = 1;
        return;
    }
    if (chg && full) {
        if (charge_full_pending) {
            charge_full_pending = 0;
            mv::img_set(mv::ui.battery_img, mv::R_BAT_4);
        }
        return;
    }
    int grade = main_view_bat_grade(v);
    if (grade < 0)
        return;
    if (charging_shown) {
        if (++charge_settle_count < kChargeSettleTicks) {
            mv::img_set(mv::ui.battery_img, mv::R_BAT_LOADING);
        } else {
            charge_settle_count = 0;
            charging_shown = 0;
        }
        return;
    }
    bat_grade_now = grade;
    if (grade != bat_grade) {
        bat_grade = grade;
        mv::img_set(mv::ui.battery_img, kGradePictures[grade]);
        M_LOGI("bat_grade:%d", grade);
    }
    if (v < kLowBatteryMv && !low_bat_state && ++low_bat_count > kLowBatteryTicks) {
        low_bat_count = 0;
        low_bat_state = 1;
        low_battery_warning_show();
    }
}

int get_battery_voltage_now(int show)
{
    return battery_mv_or_fail(show, true, 1000);
}

int get_battery_voltage_now_wifi(int show)
{
    return battery_mv_or_fail(show, low_bat_state == 0, 100);
}

int get_i2c_tarquen()
{
    return read_display_reg(0x54);
}

int get_i2c_tarquen1()
{
    return read_display_reg(0x55);
}

int get_low_bat_state()
{
    return low_bat_state;
}

int get_bat_grade()
{
    return bat_grade_now;
}

int get_usb_state()
{
    M_LOGI("usb_state %d", mv::usb_state);
    return mv::usb_state;
}

void low_battery_warning_show()
{
    lv_disp_t *d = lv_disp_get_default();
    if (!d || mv::ui.low_bat_obj)
        return;
    mv::ui.low_bat_obj = ui_obj_create(lv_scr_act(), lv_disp_get_hor_res(d) - 100, lv_disp_get_ver_res(d) / 4,
                                       0x000000, LV_OPA_COVER, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_style_border_width(mv::ui.low_bat_obj, 0, 0);
    lv_obj_set_style_outline_width(mv::ui.low_bat_obj, 0, 0);
    low_bat_label = ui_label_create(mv::ui.low_bat_obj, mv::font(34), mv::kWhite, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                    LV_ALIGN_CENTER, 0, 0);
    lv_label_set_text(low_bat_label, "text");
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, low_bat_label);
    lv_anim_set_values(&a, 0, 10);
    lv_anim_set_time(&a, kLowBatteryCountdownMs);
    lv_anim_set_user_data(&a, mv::ui.low_bat_obj);
    lv_anim_set_exec_cb(&a, low_bat_anim_cb);
    lv_anim_start(&a);
}

void mv::status_reset()
{
    last_center_color = 100;
    sd_icon_state = -1;
    time_label_drawn = 0;
    bat_grade = 4;
    charge_full_pending = 1;
    low_bat_label = nullptr;
}
