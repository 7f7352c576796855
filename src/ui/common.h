// Configuration store, string table, fonts and the remote-command mailbox of the module common.
#pragma once

#include <cstdint>

#include "lvgl.h"
#include "tool/m_ini.h"

// Setting ids: slots of ini_int and, by the same index, key names in ini_key (section "setting").
enum ini_setting_id {
    INI_PALETTE,
    INI_ZOOM,
    INI_BRIGHTNESS,
    INI_IMAGE_BRIGHTNESS,
    INI_IMAGE_CONTRAST,
    INI_SCENE_MODE,
    INI_SHUTTER,
    INI_HOSTPOT,
    INI_PIP,
    INI_LASER_RANGING,
    INI_IMU,
    INI_SMART_PATH_SWITCH,
    INI_DIV_GROUP_CFG_NUM,
    INI_WIFI,
    INI_LANG,
    INI_IMAGE_DDE_MODE,
    INI_IMAGE_DDE_VAL,
    INI_IMAGE_DENOISING,
    INI_POWER_FUN,
    INI_VIDEO_UI,
    INI_SIMPLE_VIEW,
    INI_AUTO_POWEROFF_TIME,
    INI_VIDEO_TIME,
    INI_PIP_DIRECTION,
    INI_DATE_FORMAT,
    INI_TIME_FORMAT,
    INI_IMU_MODE_SWITCH,
    INI_DIV_MODE_SWITCH,
    INI_SCOPE_MODE_SWITCH,
    INI_RANGING_MODE_SWITCH,
    INI_SCOPE_MODE_OPEN,
    INI_INSTRUCTIONS_SWITCH,
    INI_IR_DDE_SWITCH,
    INI_IR_SCENE_SWITCH,
    INI_IR_SHUTTER_SWITCH,
    INI_IR_HOSTPOT_SWITCH,
    INI_FOCAL_SIZE,
    INI_NEW_DEVICES,
    INI_LCD_CT,
    INI_LASER_UNITS_TYPE,
    INI_RANGING_X_OFFSET,
    INI_RANGING_Y_OFFSET,
    INI_IMU_X_OFFSET,
    INI_IMU_Y_OFFSET,
    INI_IMU_Z_OFFSET,
    // Text settings: their slots hold their own id, the texts live in the records below.
    INI_WIFI_AP_SSID,
    INI_WIFI_AP_PSK,
    INI_WIFI_STA_SSID,
    INI_WIFI_STA_PSK,
    INI_SERIAL_NUMBER,
    INI_SETTING_NUM
};
constexpr int INI_INT_SETTING_NUM = INI_WIFI_AP_SSID; // ids 0..44 are integers

// Fixed ranging and ballistic values (section "settings" of config_ranging_fixed.ini).
enum ini_fixed_id {
    INI_RANGING_X_FIXED,
    INI_RANGING_Y_FIXED,
    INI_BC_SW,
    INI_BC_DIS,
    INI_BC_DROP,
    INI_BC_Y_NOW,
    INI_BC_A,
    INI_BC_B,
    INI_BC_C,
    INI_BC_D,
    INI_BC_DIS_CUSTOM,
    INI_FIXED_NUM
};

extern int ini_int[INI_SETTING_NUM];
extern const char *const ini_key[INI_SETTING_NUM];
extern int ini_fixed_int[INI_FIXED_NUM];
extern const char *const ini_fix_key[INI_FIXED_NUM];

struct wifi_ap_info_t {
    char ssid[128];
    char psk[128];
    char mac[32];
};
struct wifi_sta_info_t {
    char ssid[128];
    char psk[128];
};
extern wifi_ap_info_t m_wifi_ap_info;
extern wifi_sta_info_t m_wifi_sta_info;
extern char serial_number[64];

extern int ui_lang;
extern int g_lang_bak;

// The interface texts of the current language, row = string id. A row the file did not reach
// reads as "", so string_res[id] can always go straight to a label.
constexpr int STRING_RES_ROWS = 195;
class string_table {
public:
    const char *operator[](int id) const;
    // The stored row, or null when absent.
    const char *row(int id) const;
    char *rows[STRING_RES_ROWS] = {};
};
extern string_table string_res;

// Fonts by pixel size 12, 16, 20, 24, 28, 32, 34, 36, 40, 44, 48 (the loaded file) and 56 (Roboto).
constexpr int UI_FONT_NUM = 12;
extern lv_ft_info_t ui_font[UI_FONT_NUM];
// The font of that pixel size, or LVGL's default when it could not be created.
const lv_font_t *ui_font_get(int px);

int loading_ini_res();
int loading_fixed_ini_res();
int write_ini_res_int(int id);
int write_ini_res_str(const char *key, const char *text);
int write_ini_res_int_FIX(int id);
int get_ini_intVal(int id);
int ini_set_int(int id, int value);
int ini_get_lang();
const char *get_serial_number();
int loading_string_res();
void free_string_res();
int loading_font(const char *path);
int loading_font_sw(int cjk);
int loading_logo_res();
void wifi_name_update();
int ini_file_line_num(const char *path);

// Serial number from the device's own file "/cfg/ini/deviceSN.dat"; 0 or -1.
int commp_serial_number();

// Remote-command mailbox: one slot handed from the control server's threads to the main thread.
struct socket_cmd {
    int32_t cmd; // -1: empty
    uint8_t ext1;
    uint8_t val; // 255: empty
    uint8_t ext2;
};
void socket_cmd_timer_init();
void socket_cmdFun(socket_cmd command);

// Worker threads of the user interface.
void *m_usb_thread(void *arg);

// The recording clock of the main screen.
int rec_openSec();
int rec_closeSec();
