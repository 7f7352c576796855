// Configuration store: the settings of the main and fixed configuration files, the string
// table of the current language, the interface fonts and the default logo.
#include "ui/common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"
#include "tool/m_system_files.h"
#include "ui/f_div_widget.h"
#include "ui/settings_list.h"

namespace {

constexpr const char *kIniDir = "/cfg/ini";
constexpr const char *kConfigPath = "/cfg/ini/config.ini";
constexpr const char *kConfigFactoryPath = "/oem/qox_res/ini/config.ini";
constexpr const char *kFixUserPath = "/cfg/ini/config_ranging_fixed.ini";
constexpr const char *kFixFactoryPath = "/oem/qox_res/ini/config_ranging_fixed.ini";
constexpr const char *kStringPath = "/oem/qox_res/string/string.txt";
constexpr const char *kLatinFont = "/oem/qox_res/font/Roboto-Regular.ttf";
constexpr const char *kCjkFont = "/oem/qox_res/font/AlibabaPuHuiTi-Regular.ttf";
constexpr const char *kLogoUser = "/cfg/logo_app.jpg";
constexpr const char *kLogoFactory = "/oem/qox_res/logo/logo_app.jpg";
constexpr const char *kApDefaultName = "OVIS";
constexpr const char *kApDefaultPsk = "40718263";

constexpr int kFontSizes[UI_FONT_NUM] = {12, 16, 20, 24, 28, 32, 34, 36, 40, 44, 48, 56};
char font_paths[UI_FONT_NUM][128];
bool freetype_ready = false;
// Fonts stay alive once made: labels may still point at a font after a switch.
std::map<std::pair<std::string, int>, lv_font_t *> font_cache;

bool first_ini_load = true;

struct IntRange {
    int min, max;
};

// The settings table's ranges: the values the settings' writers store (the menu, the general
// setup, the custom-scene editor, the phone app), which the users index tables with or compute
// from; a stored value outside takes the default (a damaged or hand-edited file must not crash
// or confuse the device).
// Settings whose users give no narrower range keep to 0..65535, far from any overflow.
constexpr IntRange kAny{0, 65535};
constexpr IntRange kSwitch{0, 1};
constexpr IntRange kIniRange[INI_INT_SETTING_NUM] = {
    {1, 9},           // INI_PALETTE: the menu steps through 1..7, the phone app sets 1..9
    {1, 8},           // INI_ZOOM: 1, 2, 4, 8
    {1, 10},          // INI_BRIGHTNESS
    {1, 10},          // INI_IMAGE_BRIGHTNESS
    {1, 10},          // INI_IMAGE_CONTRAST
    {1, 4},           // INI_SCENE_MODE
    {0, 3},           // INI_SHUTTER
    kSwitch,          // INI_HOSTPOT
    kSwitch,          // INI_PIP
    {0, 2},           // INI_LASER_RANGING
    kSwitch,          // INI_IMU
    kAny,             // INI_SMART_PATH_SWITCH
    {'A', 'F'},       // INI_DIV_GROUP_CFG_NUM: the reticle group's letter
    kAny,             // INI_WIFI (forced off at start)
    {0, 15},          // INI_LANG: a column of the string table
    {0, 1},           // INI_IMAGE_DDE_MODE: the custom scene's switch
    {0, 3},           // INI_IMAGE_DDE_VAL: its detail level
    {0, 5},           // INI_IMAGE_DENOISING: its denoise level
    kSwitch,          // INI_POWER_FUN: the general setup's check box
    {0, 1},           // INI_VIDEO_UI: off or on
    kAny,             // INI_SIMPLE_VIEW
    {0, 4},           // INI_AUTO_POWEROFF_TIME: the general setup's five choices
    {0, 3},           // INI_VIDEO_TIME: its four lengths
    {0, 5},           // INI_PIP_DIRECTION: its six places
    kAny,             // INI_DATE_FORMAT
    kAny,             // INI_TIME_FORMAT
    kSwitch,          // INI_IMU_MODE_SWITCH
    kSwitch,          // INI_DIV_MODE_SWITCH
    kSwitch,          // INI_SCOPE_MODE_SWITCH
    kAny,             // INI_RANGING_MODE_SWITCH
    kAny,             // INI_SCOPE_MODE_OPEN
    kAny,             // INI_INSTRUCTIONS_SWITCH
    kAny,             // INI_IR_DDE_SWITCH
    kAny,             // INI_IR_SCENE_SWITCH
    kAny,             // INI_IR_SHUTTER_SWITCH
    kAny,             // INI_IR_HOSTPOT_SWITCH
    kAny,             // INI_FOCAL_SIZE
    kAny,             // INI_NEW_DEVICES
    kAny,             // INI_LCD_CT
    kSwitch,          // INI_LASER_UNITS_TYPE: metres or feet
    {-4096, 4096},    // INI_RANGING_X_OFFSET: screen pixels
    {-4096, 4096},    // INI_RANGING_Y_OFFSET
    {-32768, 32767},  // INI_IMU_X_OFFSET: raw 16-bit sensor units
    {-32768, 32767},  // INI_IMU_Y_OFFSET
    {-32768, 32767},  // INI_IMU_Z_OFFSET
};

constexpr IntRange kFixedRange[INI_FIXED_NUM] = {
    {-4096, 4096},            // INI_RANGING_X_FIXED: screen pixels
    {-4096, 4096},            // INI_RANGING_Y_FIXED
    kSwitch,                  // INI_BC_SW
    {0, 11},                  // INI_BC_DIS: mark 1 to 11 (0 is taken as 1)
    {-1000000, 1000000},      // INI_BC_DROP
    {-4096, 4096},            // INI_BC_Y_NOW: screen pixels
    {-100000000, 100000000},  // INI_BC_A .. INI_BC_D: fit coefficients
    {-100000000, 100000000},
    {-100000000, 100000000},
    {-100000000, 100000000},
    {-500, 100000},           // INI_BC_DIS_CUSTOM: the distance less 500 m
};

// A configuration file bigger than this is no configuration: refused unread.
constexpr long kStringFileMax = 4L << 20;

bool in_range(int v, IntRange r)
{
    return v >= r.min && v <= r.max;
}

bool path_exists(const char *device_path)
{
    return access(m_path(device_path).c_str(), F_OK) == 0;
}

int default_of(int id)
{
    switch (id) {
    case INI_IMU_MODE_SWITCH:
    case INI_DIV_MODE_SWITCH:
    case INI_SCOPE_MODE_SWITCH:
        return 0;
    case INI_DIV_GROUP_CFG_NUM:
        return 'A';
    default:
        return 1;
    }
}

// A setting's value as the log shows it: the Wi-Fi pass phrases stay out of the log.
const char *logged_value(const char *key, const char *text)
{
    if (strcmp(key, ini_key[INI_WIFI_AP_PSK]) == 0 || strcmp(key, ini_key[INI_WIFI_STA_PSK]) == 0)
        return "***";
    return text ? text : "";
}

// Loads one text setting into buf (size bytes, cut to fit); a missing key takes the default,
// which is written back into the configuration.
void load_text_setting(int id, char *buf, size_t size, const char *def)
{
    memset(buf, 0, size);
    const char *v = ini_file_read_str(ini_key[id]);
    if (v) {
        snprintf(buf, size, "%s", v);
    } else {
        snprintf(buf, size, "%s", def);
        ini_file_write_str(ini_key[id], def);
    }
    M_LOGI("config %s:[%s]", ini_key[id], logged_value(ini_key[id], buf));
}

const char *text_setting(int id)
{
    switch (id) {
    case INI_WIFI_AP_SSID:
        return m_wifi_ap_info.ssid;
    case INI_WIFI_AP_PSK:
        return m_wifi_ap_info.psk;
    case INI_WIFI_STA_SSID:
        return m_wifi_sta_info.ssid;
    case INI_WIFI_STA_PSK:
        return m_wifi_sta_info.psk;
    case INI_SERIAL_NUMBER:
        return serial_number;
    default:
        return nullptr;
    }
}

// Set when a loaded value was out of range: the file keeps what it holds until a setting is
// saved, instead of being rewritten behind the user's back by the load itself.
bool fixed_kept_as_stored = false;

int read_fixed(int id, int (*reader)(const char *), int (*writer)(const char *, int))
{
    int v = reader(ini_fix_key[id]);
    if (v == INI_INT_MISSING) {
        v = 0;
        writer(ini_fix_key[id], 0);
    } else if (!in_range(v, kFixedRange[id])) {
        M_LOGE("ini_fixed_int %s:[%d] out of range %d..%d: 0 taken", ini_fix_key[id], v, kFixedRange[id].min,
               kFixedRange[id].max);
        v = 0;
        writer(ini_fix_key[id], 0);
        fixed_kept_as_stored = true;
    }
    ini_fixed_int[id] = v;
    M_LOGI("ini_fixed_int[%d] %s:[%d]", id, ini_fix_key[id], v);
    return v;
}

// Keeps a damaged ini file beside its place as "<name>.bad" (replacing an older one), with a
// log line saying why; 0, or -1 when it could not be moved.
int keep_aside(const char *path, const char *why, const char *then)
{
    std::string bad = std::string(path) + ".bad";
    M_LOGE("%s is damaged (%s): kept as %s, %s", path, why, bad.c_str(), then);
    return file_move(path, bad.c_str());
}

// A copy of the fixed ranging file counts when it reads as an ini file and holds the ranging
// frame's first key (every save writes it first); its dictionary is then loaded.
bool fixed_copy_whole(const char *path)
{
    if (!path_exists(path) || ini_file_load_FIX(path) != 0)
        return false;
    return ini_file_read_int_FIX(ini_fix_key[INI_RANGING_X_FIXED]) != INI_INT_MISSING;
}

long long file_bytes(const char *path)
{
    struct stat st;
    return stat(m_path(path).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

int run_shell_cmd_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int run_shell_cmd_fmt(const char *fmt, ...)
{
    char cmd[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(cmd, sizeof(cmd), fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd))
        return -1;
    return run_shell_cmd(cmd);
}

// Loads the main configuration. A file the ini library cannot read, one too large to be ours,
// or one without its "setting" section, is kept beside it as config.ini.bad and the factory
// copy takes its place.
int load_main_config()
{
    int loaded = ini_file_load(kConfigPath);
    if (loaded == 0 && ini_file_has_section("setting"))
        return 0;
    const char *why =
        loaded == INI_LOAD_TOO_LARGE ? "larger than an ini file may be" : "unreadable or without its setting section";
    if (keep_aside(kConfigPath, why, "factory settings taken") != 0 ||
        file_copy(kConfigFactoryPath, kConfigPath) != 0) {
        M_LOGE("%s cannot be replaced by the factory copy", kConfigPath);
        return -1;
    }
    run_shell_cmd("sync");
    if (ini_file_load(kConfigPath) != 0 || !ini_file_has_section("setting")) {
        M_LOGE("factory configuration %s is damaged too", kConfigFactoryPath);
        return -1;
    }
    return 0;
}

void ensure_ini_dir(bool sync)
{
    struct stat st;
    if (stat(m_path(kIniDir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        M_LOGI("Directory not found");
        char cmd[64];
        snprintf(cmd, sizeof(cmd), "mkdir %s", kIniDir);
        run_shell_cmd(cmd);
        if (sync)
            run_shell_cmd("sync");
    }
}

// The languages the string table holds: the columns of its first row less the id column. The
// file is read from where it stands and left there.
int string_file_languages(FILE *f)
{
    const long at = ftell(f);
    int tabs = 0;
    for (int c; (c = fgetc(f)) != EOF && c != '\n';)
        tabs += c == '\t';
    fseek(f, at, SEEK_SET);
    return tabs;
}

} // namespace

int ini_int[INI_SETTING_NUM] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33,
                                34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49};

const char *const ini_key[INI_SETTING_NUM] = {
    "INI_PALETTE", "INI_ZOOM", "INI_BRIGHTNESS", "INI_IMAGE_BRIGHTNESS", "INI_IMAGE_CONTRAST", "INI_SCENE_MODE",
    "INI_SHUTTER", "INI_HOSTPOT", "INI_PIP", "INI_LASER_RANGING", "INI_IMU", "INI_SMART_PATH_SWITCH",
    "INI_DIV_GROUP_CFG_NUM", "INI_WIFI", "INI_LANG", "INI_IMAGE_DDE_MODE", "INI_IMAGE_DDE_VAL",
    "INI_IMAGE_DENOISING", "INI_POWER_FUN", "INI_VIDEO_UI", "INI_SIMPLE_VIEW", "INI_AUTO_POWEROFF_TIME",
    "INI_VIDEO_TIME", "INI_PIP_DIRECTION", "INI_DATE_FORMAT", "INI_TIME_FORMAT", "INI_IMU_MODE_SWITCH",
    "INI_DIV_MODE_SWITCH", "INI_SCOPE_MODE_SWITCH", "INI_RANGING_MODE_SWITCH", "INI_SCOPE_MODE_OPEN",
    "INI_INSTRUCTIONS_SWITCH", "INI_IR_DDE_SWITCH", "INI_IR_SCENE_SWITCH", "INI_IR_SHUTTER_SWITCH",
    "INI_IR_HOSTPOT_SWITCH", "INI_FOCAL_SIZE", "INI_NEW_DEVICES", "INI_LCD_CT", "INI_LASER_UNITS_TYPE",
    "INI_RANGING_X_OFFSET", "INI_RANGING_Y_OFFSET", "INI_IMU_X_OFFSET", "INI_IMU_Y_OFFSET", "INI_IMU_Z_OFFSET",
    "INI_WIFI_AP_SSID", "INI_WIFI_AP_PSK", "INI_WIFI_STA_SSID", "INI_WIFI_STA_PSK", "INI_SERIAL_NUMBER",
};

int ini_fixed_int[INI_FIXED_NUM] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

const char *const ini_fix_key[INI_FIXED_NUM] = {
    "INI_RANGING_X_FIXED", "INI_RANGING_Y_FIXED", "INI_BC_SW", "INI_BC_DIS", "INI_BC_DROP", "INI_BC_Y_NOW",
    "INI_BC_A", "INI_BC_B", "INI_BC_C", "INI_BC_D", "INI_BC_DIS_CUSTOM",
};

wifi_ap_info_t m_wifi_ap_info;
wifi_sta_info_t m_wifi_sta_info;
char serial_number[64];
int ui_lang;
int g_lang_bak;
string_table string_res;
lv_ft_info_t ui_font[UI_FONT_NUM];

const char *string_table::operator[](int id) const
{
    const char *r = row(id);
    return r ? r : "";
}

const char *string_table::row(int id) const
{
    if (id < 0 || id >= STRING_RES_ROWS)
        return nullptr;
    return rows[id];
}

const lv_font_t *ui_font_get(int px)
{
    for (int i = 0; i < UI_FONT_NUM; i++)
        if (kFontSizes[i] == px && ui_font[i].font)
            return ui_font[i].font;
    return LV_FONT_DEFAULT;
}

int ini_file_line_num(const char *path)
{
    FILE *f = path ? m_path_fopen(m_path(path), "r") : nullptr;
    if (!f)
        return -1;
    int lines = 1;
    char buf[64 * 1024];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
        for (const char *p = buf, *end = buf + n; (p = static_cast<const char *>(memchr(p, '\n', end - p))); p++)
            lines++;
    fclose(f);
    return lines;
}

int loading_ini_res()
{
    ensure_ini_dir(true);
    if (!path_exists(kConfigPath)) {
        file_copy(kConfigFactoryPath, kConfigPath);
        run_shell_cmd("sync");
    }
    M_LOGI("%s lines:%d, %s lines:%d", kConfigPath, ini_file_line_num(kConfigPath), kConfigFactoryPath,
           ini_file_line_num(kConfigFactoryPath));
    if (load_main_config() != 0)
        return -1;

    // A reload (reticle changes thrown away, configuration update) keeps the running Wi-Fi state.
    int running_wifi = ini_int[INI_WIFI];
    bool kept_as_stored = false;
    for (int id = 0; id < INI_INT_SETTING_NUM; id++) {
        int v = ini_file_read_int(ini_key[id]);
        if (v == INI_INT_MISSING) {
            v = default_of(id);
        } else if (!in_range(v, kIniRange[id])) {
            M_LOGE("config %s:[%d] out of range %d..%d: default %d taken", ini_key[id], v, kIniRange[id].min,
                   kIniRange[id].max, default_of(id));
            v = default_of(id);
            kept_as_stored = true;
        }
        ini_int[id] = v;
        M_LOGI("config %s:[%d]", ini_key[id], v);
        ini_file_write_int(ini_key[id], v);
    }
    ui_lang = ini_int[INI_LANG];
    time_ini[TIME_FORMAT] = ini_int[INI_TIME_FORMAT];

    load_text_setting(INI_WIFI_AP_SSID, m_wifi_ap_info.ssid, sizeof(m_wifi_ap_info.ssid), kApDefaultName);
    wifi_name_update();
    load_text_setting(INI_WIFI_AP_PSK, m_wifi_ap_info.psk, sizeof(m_wifi_ap_info.psk), kApDefaultPsk);
    load_text_setting(INI_WIFI_STA_SSID, m_wifi_sta_info.ssid, sizeof(m_wifi_sta_info.ssid), "");
    load_text_setting(INI_WIFI_STA_PSK, m_wifi_sta_info.psk, sizeof(m_wifi_sta_info.psk), "");
    if (commp_serial_number() < 0) {
        load_text_setting(INI_SERIAL_NUMBER, serial_number, sizeof(serial_number), "");
        if (serial_number[0] && !serial_number_ok(serial_number)) {
            M_LOGE("config INI_SERIAL_NUMBER refused: not printable text or a path");
            serial_number[0] = '\0';
        }
    }

    // Wi-Fi is off at every start and the reticle switch is on, whatever the file says.
    ini_int[INI_WIFI] = first_ini_load ? 0 : running_wifi;
    ini_int[INI_DIV_MODE_SWITCH] = 1;
    first_ini_load = false;

    load_div_group(ini_int[INI_DIV_GROUP_CFG_NUM] & 0xff);
    if (kept_as_stored)
        M_LOGI("%s keeps its stored values until a setting is saved", kConfigPath);
    else
        ini_file_save(kConfigPath);
    return 0;
}

setting_range ini_setting_range(int id)
{
    if (id < 0 || id >= INI_INT_SETTING_NUM)
        return {0, -1};
    return {kIniRange[id].min, kIniRange[id].max};
}

bool ini_setting_ok(int id, int value)
{
    return id >= 0 && id < INI_INT_SETTING_NUM && in_range(value, kIniRange[id]);
}

namespace {
int config_check(const char *path, bool whole, config_refusal *refusal);
} // namespace

int config_file_check(const char *path)
{
    return config_check(path, false, nullptr);
}

int config_restore_check(const char *path, config_refusal *why)
{
    return config_check(path, true, why);
}

namespace {

// Whether the file's last byte is a line end: a copy that ended mid-line is cut short, whatever
// its last value still reads as.
bool ends_with_line_end(const char *path)
{
    const std::string text = m_path_read_text(m_path(path));
    return !text.empty() && text.back() == '\n';
}

// The first reticle value of the file being checked that is not of its kind ("section:key"):
// every value a whole decimal number, a group's configuration number one of 0 .. DIV_CFG_MAX.
std::string first_bad_reticle_value()
{
    std::string bad = ini_check_first_not_whole("div_");
    if (!bad.empty())
        return bad;
    for (int letter = 'a'; letter <= 'z'; letter++) {
        const std::string section = std::string("div_group_") + static_cast<char>(letter);
        int v = 0;
        if (ini_check_read_int(section.c_str(), "ini_div_cfg_num", &v) == 0 && (v < 0 || v > DIV_CFG_MAX))
            return section + ":ini_div_cfg_num";
    }
    return "";
}

// "setting:<key>" as the ini file holds it (names in lower case).
std::string setting_key_as_stored(int id)
{
    std::string key = std::string("setting:") + ini_key[id];
    for (char &c : key)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return key;
}

int config_check(const char *path, bool whole, config_refusal *refusal)
{
    const char *why = nullptr;
    char detail[160] = "";
    config_refusal r;
    r.kind = CONFIG_DAMAGED;
    int loaded = ini_check_load(path);
    if (loaded == INI_LOAD_TOO_LARGE) {
        why = "larger than an ini file may be";
    } else if (whole && !ends_with_line_end(path)) {
        why = "its last line does not end: the file is cut short";
        r.kind = CONFIG_CUT;
    } else if (loaded != 0) {
        why = "not readable as an ini file";
    } else if (!ini_check_has_section("setting")) {
        why = "without its setting section";
    }
    for (int id = 0; !why && id < INI_INT_SETTING_NUM; id++) {
        int v = 0;
        int got = ini_check_read_int("setting", ini_key[id], &v);
        if (got < 0) {
            snprintf(detail, sizeof(detail), "%s is not a whole decimal number", ini_key[id]);
            why = detail;
        } else if (got == 0 && !in_range(v, kIniRange[id])) {
            snprintf(detail, sizeof(detail), "%s %d is out of range %d..%d", ini_key[id], v, kIniRange[id].min,
                     kIniRange[id].max);
            why = detail;
        }
        if (why) {
            r.kind = CONFIG_BAD_KEY;
            r.key = setting_key_as_stored(id);
        }
    }
    if (!why) {
        const char *sn = ini_check_read_str("setting", ini_key[INI_SERIAL_NUMBER]);
        if (sn && sn[0] && !serial_number_ok(sn)) {
            why = "INI_SERIAL_NUMBER is not printable text";
            r.kind = CONFIG_BAD_KEY;
            r.key = setting_key_as_stored(INI_SERIAL_NUMBER);
        }
    }
    // A file that takes the place of the user's must hold every key the device stores: one cut
    // short, or holding some settings only, would give every key it lacks a value of its own.
    if (!why && whole) {
        std::string missing = ini_check_first_missing(ini_key, INI_SETTING_NUM, kConfigPath);
        if (!missing.empty()) {
            snprintf(detail, sizeof(detail), "%s is missing", missing.c_str());
            why = detail;
            r.kind = CONFIG_BAD_KEY;
            r.key = missing;
        }
    }
    if (!why && whole) {
        std::string bad = first_bad_reticle_value();
        if (!bad.empty()) {
            snprintf(detail, sizeof(detail), "%s is not a value a reticle configuration holds", bad.c_str());
            why = detail;
            r.kind = CONFIG_BAD_KEY;
            r.key = bad;
        }
    }
    ini_check_free();
    if (why) {
        M_LOGE("configuration %s refused: %s", path, why);
        if (refusal)
            *refusal = r;
        return -1;
    }
    if (refusal)
        *refusal = config_refusal{};
    return 0;
}

} // namespace

void wifi_name_update()
{
    char mac[32] = {};
    if (get_wlan_mac_tail(mac, sizeof(mac)) < 0)
        mac[0] = '\0';
    // The tail only names the access point; the full MAC text is stored by the access-point
    // settings screen, and the phone app reads it from there.
    if (strcmp(m_wifi_ap_info.ssid, kApDefaultName) == 0 && mac[0])
        snprintf(m_wifi_ap_info.ssid, sizeof(m_wifi_ap_info.ssid), "%s_%s", kApDefaultName, mac);
    M_LOGI("ap ssid:%s", m_wifi_ap_info.ssid);
}

namespace {

// Every file of the device's own that the program replaces (written beside it, renamed over it).
const char *const kReplacedFiles[] = {
    "/cfg/ini/config.ini",
    "/cfg/ini/config_ranging_fixed.ini",
    "/oem/qox_res/ini/config_ranging_fixed.ini",
    "/cfg/ini/bad_save.ini",
    "/cfg/ini/deviceSN.dat",
    "/cfg/logo_app.jpg",
    "/oem/qox_res/ui_Q/icon_laser_target.png",
    "/vendor/lib/modules/8723ds.ko",
    "/oem/app.pak",
    "/oem/dovo256_raw/guogaiModel.raw",
    "/oem/dovo256_raw/ita.state",
    "/oem/guogai/quguogaiResult.raw",
    "/oem/qox_res/conf/hslog_test.conf",
    // The system image's copies: a cut copy of a gigabyte would fill "/userdata".
    "/userdata/update.img",
    "/userdata/oem.img",
};

} // namespace

int stored_files_leftovers_remove()
{
    int removed = 0;
    for (const char *path : kReplacedFiles)
        removed += file_replace_leftovers_remove(path);
    removed += file_replace_leftovers_remove(m_path_workdir_file("KFB.raw").c_str());
    return removed;
}

namespace {

constexpr const char *kRunMark = "/cfg/vr_app.running";

} // namespace

int app_run_mark_start()
{
    const std::string mark = m_path(kRunMark);
    struct stat st;
    const bool left = lstat(mark.c_str(), &st) == 0;
    if (left)
        M_LOGE("%s is there: the last run did not end through its stop path", kRunMark);
    // Its name must be on the storage before the card is written: a cut after that finds it.
    int fd = m_path_open_write(mark, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        close(fd);
    else
        M_LOGE("cannot make %s: %s", kRunMark, strerror(errno));
    m_path_sync_dir(m_path("/cfg"));
    return left ? 1 : 0;
}

void app_run_mark_stop()
{
    // Whatever the run wrote reaches the storage before the mark says it ended cleanly.
    run_shell_cmd("sync");
    if (unlink(m_path(kRunMark).c_str()) == 0)
        m_path_sync_dir(m_path("/cfg"));
}

int card_leftovers_remove()
{
    int removed = 0;
    // Configuration backups on the card: one folder each, named by the device.
    std::vector<std::string> names;
    if (m_path_dir_names(m_path("/mnt/ums"), &names))
        for (const auto &name : names)
            if (m_path_name_ok(name) && name != "Photo" && name != "Video") {
                struct stat st;
                const std::string folder = "/mnt/ums/" + name;
                const std::string backup = folder + "/config.ini";
                if (stat(m_path(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    !file_leftover_takes_emptied_place(backup + FILE_NEW_SUFFIX, backup))
                    removed += file_replace_leftovers_remove(backup.c_str());
            }
    return removed;
}

int loading_fixed_ini_res()
{
    fixed_kept_as_stored = false;
    ensure_ini_dir(false);
    // A copy too large to be ours is kept aside; the missing copy is then made as at a first start.
    for (const char *path : {kFixFactoryPath, kFixUserPath})
        if (path_exists(path) && ini_file_load_FIX(path) == INI_LOAD_TOO_LARGE)
            keep_aside(path, "larger than an ini file may be", "made again");
    // A copy counts only when whole: one emptied or cut short holds none of the user's values,
    // and reading it would save zeros over both copies.
    bool factory_whole = fixed_copy_whole(kFixFactoryPath);
    const bool user_whole = fixed_copy_whole(kFixUserPath);
    if (!factory_whole && !user_whole) {
        for (const char *path : {kFixFactoryPath, kFixUserPath})
            if (file_bytes(path) > 0)
                keep_aside(path, "without its ranging frame", "made again");
        // Made as at a first start, from the ranging offsets of the main settings, beside its
        // place and renamed over it.
        int status = run_shell_cmd_fmt("printf \"[settings]\\nini_ranging_x_fixed           = %d\\n"
                                       "ini_ranging_y_fixed           = %d\\n\" > %s" FILE_NEW_SUFFIX,
                                       ini_int[INI_RANGING_X_OFFSET], ini_int[INI_RANGING_Y_OFFSET], kFixFactoryPath);
        if (status == -1) {
            perror("system");
            return 1;
        }
        run_shell_cmd("sync");
        run_shell_cmd_fmt("mv %s" FILE_NEW_SUFFIX " %s", kFixFactoryPath, kFixFactoryPath);
        run_shell_cmd("sync");
        factory_whole = fixed_copy_whole(kFixFactoryPath);
    }
    // The user copy holds the ranging frame the user calibrated, the factory copy the ballistic
    // data; each is taken from the other copy when its own is not whole. After this both files
    // are equal again.
    const char *ranging_from = user_whole ? kFixUserPath : kFixFactoryPath;
    const char *rest_from = factory_whole ? kFixFactoryPath : kFixUserPath;
    if (!user_whole && factory_whole && path_exists(kFixUserPath))
        M_LOGE("%s is without its ranging frame: the factory copy's taken", kFixUserPath);
    if (!factory_whole && user_whole)
        M_LOGE("%s is without its ranging frame: the user copy's taken", kFixFactoryPath);
    ini_file_load_FIX(ranging_from);
    read_fixed(INI_RANGING_X_FIXED, ini_file_read_int_FIX, ini_file_write_int_FIX);
    read_fixed(INI_RANGING_Y_FIXED, ini_file_read_int_FIX, ini_file_write_int_FIX);
    ini_file_load_FIX(rest_from);
    write_ini_res_int_FIX(INI_RANGING_X_FIXED);
    write_ini_res_int_FIX(INI_RANGING_Y_FIXED);
    for (int id = INI_BC_SW; id < INI_FIXED_NUM; id++)
        read_fixed(id, ini_file_read_int_FIX, ini_file_write_int_FIX);
    M_LOGI("ini_fixed_int complete");
    if (fixed_kept_as_stored && factory_whole && user_whole)
        M_LOGI("%s keeps its stored values until a setting is saved", kFixUserPath);
    else
        ini_file_save_FIX(kFixFactoryPath);
    return 0;
}

int write_ini_res_int(int id)
{
    if (id < 0 || id >= INI_SETTING_NUM)
        return -1;
    // A text setting's slot only holds its id: its text is what belongs in the file.
    if (const char *text = text_setting(id))
        return write_ini_res_str(ini_key[id], text);
    int ret = ini_file_write_int(ini_key[id], ini_int[id]);
    if (ret != 0)
        M_LOGE("ini_file_write failed :%s", ini_key[id]);
    else
        M_LOGI("ini_file_write key:%s[%d]", ini_key[id], ini_int[id]);
    return ret;
}

int write_ini_res_str(const char *key, const char *text)
{
    if (!key)
        return 0;
    int ret = ini_file_write_str(key, text ? text : "");
    if (ret != 0)
        M_LOGE("ini_file_write failed :%s", key);
    else
        M_LOGI("ini_file_write key:%s[%s]", key, logged_value(key, text));
    return ret;
}

int write_ini_res_int_FIX(int id)
{
    if (id < 0 || id >= INI_FIXED_NUM)
        return -1;
    int ret = ini_file_write_int_FIX(ini_fix_key[id], ini_fixed_int[id]);
    if (ret != 0)
        M_LOGE("ini_file_write failed :%s", ini_fix_key[id]);
    else
        M_LOGI("ini_file_write key:%s[%d]", ini_fix_key[id], ini_fixed_int[id]);
    return ret;
}

int get_ini_intVal(int id)
{
    if (id < 0 || id >= INI_SETTING_NUM)
        return 0;
    return ini_int[id];
}

int ini_set_int(int id, int value)
{
    if (id >= 0 && id < INI_SETTING_NUM)
        ini_int[id] = value;
    return value;
}

int ini_get_lang()
{
    return ini_int[INI_LANG];
}

const char *get_serial_number()
{
    return serial_number;
}

void free_string_res()
{
    for (auto &r : string_res.rows) {
        free(r);
        r = nullptr;
    }
}

int loading_string_res()
{
    FILE *f = m_path_fopen(m_path(kStringPath), "rb");
    if (!f) {
        M_LOGE("open file %s", kStringPath);
        return -1;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size > kStringFileMax) {
        M_LOGE("string table %s refused: larger than %ld bytes", kStringPath, kStringFileMax);
        fclose(f);
        return -1;
    }
    // Skip the byte-order mark only when the file has one.
    unsigned char bom[3];
    size_t got = fread(bom, 1, 3, f);
    if (!(got == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF))
        rewind(f);
    ui_lang = ini_int[INI_LANG];
    if (!in_range(ui_lang, kIniRange[INI_LANG])) {
        M_LOGE("language %d out of range: the strings of language 0 are loaded", ui_lang);
        ui_lang = 0;
    }
    // A language the table holds no column for is a damaged setting, as one out of range is: its
    // labels would all be blank.
    const int languages = string_file_languages(f);
    if (languages > 0 && ui_lang >= languages) {
        const int taken = default_of(INI_LANG) < languages ? default_of(INI_LANG) : 0;
        M_LOGE("language %d has no column in the string table (%d languages): language %d taken", ui_lang, languages,
               taken);
        ini_int[INI_LANG] = ui_lang = taken;
    }
    const int column = ui_lang + 1;

    std::string text;
    for (int row = 0; row < STRING_RES_ROWS; row++) {
        int c = fgetc(f);
        if (c == EOF)
            break; // this and the following rows keep their state
        text.clear();
        for (int col = 0; c != EOF && c != '\n'; c = fgetc(f)) {
            if (c == '\t')
                col++;
            else if (col == column)
                text.push_back(static_cast<char>(c));
        }
        size_t size = std::max<size_t>(48, text.size() + 1);
        char *buf = static_cast<char *>(calloc(size, 1));
        if (!buf)
            break;
        memcpy(buf, text.data(), text.size()); // NOLINT(bugprone-not-null-terminated-result): calloc'd one longer
        free(string_res.rows[row]);
        string_res.rows[row] = buf;
    }
    fclose(f);
    return 0;
}

int loading_font(const char *path)
{
    if (!path)
        return -1;
    if (!freetype_ready)
        freetype_ready = lv_freetype_init(64, 1, 0);
    M_LOGI("font:%s", path);
    for (int i = 0; i < UI_FONT_NUM; i++) {
        const char *file = kFontSizes[i] == 56 ? kLatinFont : path;
        snprintf(font_paths[i], sizeof(font_paths[i]), "%s", m_path(file).c_str());
        lv_ft_info_t &info = ui_font[i];
        info.name = font_paths[i];
        info.weight = static_cast<uint16_t>(kFontSizes[i]);
        info.style = FT_FONT_STYLE_NORMAL;
        info.mem = nullptr;
        info.mem_size = 0;
        auto key = std::make_pair(std::string(font_paths[i]), kFontSizes[i]);
        auto it = font_cache.find(key);
        if (it != font_cache.end()) {
            info.font = it->second;
            continue;
        }
        info.font = nullptr;
        if (lv_ft_font_init(&info) && info.font)
            font_cache[key] = info.font;
    }
    return 0;
}

int loading_font_sw(int cjk)
{
    if (cjk) {
        loading_font(kCjkFont);
        g_lang_bak = ini_int[INI_LANG];
        ini_int[INI_LANG] = 0; // the factory menu's texts are in language 0
    } else {
        loading_font(kLatinFont);
        ini_int[INI_LANG] = g_lang_bak;
    }
    M_LOGI("g_lang_bak %d", g_lang_bak);
    free_string_res();
    return loading_string_res();
}

int loading_logo_res()
{
    if (path_exists(kLogoUser))
        return 0;
    M_LOGI("copy %s to %s", kLogoFactory, kLogoUser);
    return file_copy(kLogoFactory, kLogoUser);
}
