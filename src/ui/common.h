// The module common: configuration store, string table, fonts, the remote-command mailbox, the
// widget operations, popups and pixel operations of the screens, and the settings-list ids.
#pragma once

#include <cstdint>
#include <cstring>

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
// The settings table's range of an integer setting (ids 0 .. INI_INT_SETTING_NUM - 1): the values
// it may hold. Every writer keeps to it (the menu, the phone app, a restore), and the start takes
// every value in it and refuses any other (the default is then taken).
struct setting_range {
    int min, max;
};
setting_range ini_setting_range(int id);
bool ini_setting_ok(int id, int value);
// Whether the ini file at path (a device path) may replace the main configuration: it loads as
// a start loads it, holds the "setting" section, and every setting it stores is a whole decimal
// number within the setting's range (a serial number printable text). 0, or -1 with the reason
// logged. Keys the program does not know are no reason: they stay in the file.
int config_file_check(const char *path);
// config_file_check, and the file is whole: its last line ends with a line end (the program's own
// files always do; a copy cut mid-line does not), it holds every key the device stores (every
// setting of the settings table, every key of every section of the stored configuration: the
// reticle configurations and groups, Wi-Fi), and every value of the reticle sections is a whole
// decimal number (a group's configuration number 0 .. DIV_CFG_MAX). 0 or -1 (logged); why, when
// given, says why it was refused: the kind and the key ("section:key", as the file holds it).
enum { CONFIG_TAKEN = 0, CONFIG_DAMAGED, CONFIG_CUT, CONFIG_BAD_KEY };
struct config_refusal {
    int kind = CONFIG_TAKEN;
    std::string key;
};
int config_restore_check(const char *path, config_refusal *why = nullptr);
// Removes what a replacement cut by a power loss left beside the device's files; run at start
// before any of them is read. The count.
int stored_files_leftovers_remove();
// The same beside the configuration backups on the card, run at each mount after the card's check
// (never before: a copy a cut rename left can hold the backup's clusters). A copy whose backup
// the check emptied takes its place. The count removed.
int card_leftovers_remove();
// The mark of a running program ("/cfg/vr_app.running"), made at start and removed at the end of
// the stop path: app_run_mark_start() returns 1 when the mark was there, the last run having ended
// some other way (a power cut, a crash), else 0.
int app_run_mark_start();
void app_run_mark_stop();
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
// True for text that may be a serial number, which goes into the configuration and a folder
// name: printable ASCII without what would make it a path ('/', '\\', "..") or what no form of
// an ini value keeps whole (both quote marks).
inline bool serial_number_ok(const char *s)
{
    if (!s[0] || strstr(s, ".."))
        return false;
    for (const char *c = s; *c; c++)
        if (*c < 0x20 || *c > 0x7e || strchr("/\\\"'", *c))
            return false;
    return true;
}

// Remote-command mailbox: one slot handed from the control server's threads to the main thread.
struct socket_cmd {
    int32_t cmd; // -1: empty
    uint8_t ext1;
    uint8_t val; // 255: empty
    uint8_t ext2;
};
void socket_cmd_timer_init();
void socket_cmdFun(socket_cmd command);
// For the thread checker's own test only: stores without the lock (a deliberate race).
void mailbox_test_skip_lock(bool skip);

// ---------------------------------------------------------------- worker threads
// Thread bodies for createThreadSimple (detached); each runs once and ends.
void *m_usb_thread(void *arg);
void *m_adb_thread(void *arg);
// Writes the boot logos: the boot loader's BMP padded with zeros to whole 512-byte blocks and the
// kernel's picture (the JPEG flipped into a BMP) into the logo partition, and the JPEG the
// interface shows at start-up to "/cfg/logo_app.jpg". 1 when every step succeeded, else 0.
int write_boot_logo(const char *uboot_bmp, const char *kernel_jpg, const char *app_jpg);
// Restores the factory boot logo into the logo partition and the user's start-up logo.
void *m_logo_bak_update_thread(void *arg);
// Keeps a key still held when a screen closes from acting on the screen underneath: the keypad
// is off for 600 ms, then continuous keys and the keypad are on again.
void *m_set_dis_continua_key_thread(void *arg);
// arg: non-zero switches the analogue output on, 0 off.
void *m_cvbs_sw_thread(void *arg);
// arg: the hot-spot value (0 off).
void *m_hotspot_sw_thread(void *arg);
void *m_mini256_init_thread(void *arg);
void *m_mini256_preview_stop_thread(void *arg);
void *m_idle_thread(void *arg);
// arg: non-zero on, 0 off.
void *sw_cvbs_dvp_thread(void *arg);
// The new value: !current when use_flag is set, else given; shows it and switches the core.
int set_hotspot_state(int use_flag, int current, int given);
void hotspot_sw_async(int value);
// Switches the picture between the display and the analogue output; 0 while a switch runs.
int set_vi_to_cvbs_out(int on);
void cvbs_anim_exec_callback(void *spinner, int32_t value);

// ---------------------------------------------------------------- system services
// The recording clock drawn into the video while a recording runs.
int rec_openSec();
int rec_closeSec();
// For tests: the clock's source of whole seconds (null: the system clock).
void rec_clock_set_time_hook(int64_t (*now)());
// 1 when the file system of path has less than 100 MiB free, else 0.
int storage_space_low(const char *path);
// The storage screen: used and total size of the removable storage.
void store_event();
void store_state_main_event_handler(lv_event_t *e);
// Whole seconds since boot, 0 when unknown.
int get_proc_uptime();
// The whole file, NUL-terminated, in a buffer the caller frees; its length through len.
char *read_whole_file(const char *path, size_t *len);
// Imports the date ("currentDateTime.dat") and the serial number ("deviceSN.dat") from the
// removable storage; 0 or -1.
int sync_udisk_time();
// The hidden pad's log switches: the log tool's settings file replaced by conf; 0 or -1.
int pad_log_conf_take(const char *conf);
int sync_serial_number();
// Runs the action of a code typed on the hidden settings pad.
void shadow_hiding_function(int code);
// Ends the process; tests catch the status through the hook (null: exit for real).
void ui_process_exit(int status);
void ui_set_process_exit_hook(void (*hook)(int status));

// ---------------------------------------------------------------- bad-pixel list
// "/cfg/ini/bad_save.ini": loads the list (created when missing) and hands every pixel to the
// small module; 0 or -1.
int loading_bad_data_res();
int get_ini_bad_num();
int get_ini_bad_info(int n);
// Appends a pixel and saves the list.
int set_ini_bad_info(int x, int y);

// ---------------------------------------------------------------- widget operations
// All of these run on the LVGL main thread. Colours are 24-bit RGB (0xC6CE4E).

constexpr uint32_t UI_COLOR_HIGHLIGHT = 0xC6CE4E; // text and recolour of the focused element
constexpr uint32_t UI_COLOR_DARK_TEXT = 0x23242B;
constexpr uint32_t UI_COLOR_LIGHT_GREY = 0xD4DBE1;
constexpr uint32_t UI_COLOR_WHITE = 0xFFFFFF;
constexpr uint32_t UI_COLOR_RED = 0xFF0000;
constexpr uint32_t UI_COLOR_CYAN = 0x00E3E3;
constexpr uint32_t UI_COLOR_PANEL = 0x020D10;
constexpr uint32_t UI_COLOR_OPTION_TEXT = 0xDDDDDD;
constexpr uint32_t UI_COLOR_DISABLED_TEXT = 0x7A7D84; // the caption of a disabled control

// Disables (or enables) a control with every part of it: its caption and icons take the disabled
// state too, and a caption then shows in UI_COLOR_DISABLED_TEXT whatever its focus colour.
void ui_obj_set_disabled(lv_obj_t *obj, bool disabled);

// Styles an existing object as a flat panel of that colour: size, no scrolling, padding 0,
// radius 0, border 0; then placed at (x, y), respectively aligned.
void box_create_at(lv_obj_t *obj, uint32_t color, lv_coord_t w, lv_coord_t h, lv_coord_t x, lv_coord_t y);
void box_create_align(lv_obj_t *obj, uint32_t color, lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x,
                      lv_coord_t y);
// As box_create_align, padding and scrolling left alone.
void box_style_align(lv_obj_t *obj, uint32_t color, lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x,
                     lv_coord_t y);
// As box_create_align with a border that stays invisible until a focus callback shows it.
void frame_style_align(lv_obj_t *obj, uint32_t color, lv_coord_t border_w, uint32_t border_color, lv_coord_t w,
                       lv_coord_t h, lv_align_t align, lv_coord_t x, lv_coord_t y);
// A flat list; the first value is not used.
lv_obj_t *list_create_styled(int unused, lv_obj_t *parent, uint32_t color, uint32_t text_color, lv_coord_t w,
                             lv_coord_t h, lv_align_t align, lv_coord_t x, lv_coord_t y);
// Font, text colour, empty text, alignment and background opacity of a label.
void label_init_style(lv_obj_t *label, lv_opa_t bg_opa, uint32_t color, int unused, const lv_font_t *font,
                      lv_align_t align, lv_coord_t x, lv_coord_t y);
// The same on a black background, placed at (x, y).
void label_init_style_pos(lv_obj_t *label, lv_opa_t bg_opa, uint32_t color, int unused, const lv_font_t *font,
                          int unused2, lv_coord_t x, lv_coord_t y);
// show non-zero shows the object, 0 hides it; a missing object is ignored.
void obj_show(lv_obj_t *obj, int show);

// Focus callbacks: FOCUSED gives the target the focused look (state PRESSED), DEFOCUSED takes it.
void obj_set_focus_state_cb(lv_event_t *e);
void m_set_obj_state_bg(lv_event_t *e);
// Also shows the border while focused.
void m_set_obj_state_border(lv_event_t *e);
// Also colours the first child's text: highlight when focused, dark when not.
void m_set_obj_state_border_text(lv_event_t *e);
// As the former with white unfocused texts, also on the second child's first child and the
// third child.
void m_set_obj_state_border_text_white(lv_event_t *e);

// Key-to-focus translators for KEY events: move the group's focus or pass the key on to the
// focused object. clicked: the focused element is being edited, so LEFT and RIGHT move instead.
void m_key_to_focus(lv_event_t *e, lv_group_t *group, int clicked);
void m_key_to_focus_Q(lv_event_t *e, lv_group_t *group, int updown_type, int enter_type);
// Moves the focus n objects forward (n > 0) or back (n < 0).
void m_group_focus_move(lv_group_t *group, int n);
// True for a long MENU press or the power key: the keys that close a screen or dialog.
bool m_close_key(uint32_t key);
// The body of a screen's or dialog's KEY handler: a close key calls close, any other key goes to
// m_key_to_focus over the group. The handler logs the key itself, so that the log names it.
void m_key_close_or_focus(lv_event_t *e, void (*close)(), lv_group_t *group, int clicked);

void set_lvgl_image_color(lv_obj_t *img, uint32_t color);
// 1 light grey, 2 dark, 4 white, 5 red, any other kind the highlight.
void set_image_color_kind(lv_obj_t *img, int kind);
// Moves the object's x from one place to another at one pixel per millisecond (ease-out); a
// move of 0 or fewer pixels lands at once.
void anim_move_x(lv_obj_t *obj, lv_coord_t from, lv_coord_t to);
// The object's own label look on its main part, respectively its SELECTED part.
void label_add_main_style(lv_obj_t *obj, uint32_t bg_color, uint32_t text_color, const lv_font_t *font);
void label_add_selected_style(lv_obj_t *obj, uint32_t bg_color, uint32_t text_color, const lv_font_t *font);
// Black text on black in the 32-pixel font, on the parts and states of the selector.
void label_add_dim_style(lv_obj_t *obj, lv_style_selector_t selector);

// Pixel operations on true-colour-with-alpha pictures (bytes B, G, R, A). A pixel is marked
// when its alpha is above 16 in the picture as loaded.
struct img_px_pos {
    uint16_t x;
    uint16_t y;
};
// Alpha of the filled pixels: 255 - level x 25.5, level clamped to 0..10.
void set_img_alpha_level(int level);
// Appends the position of every pixel whose alpha is above 16 (row by row) to points, which holds
// width x height entries; the count.
int img_opaque_px_collect(const lv_img_dsc_t *img, img_px_pos *points);
// The marked pixels take the colour and the alpha of set_img_alpha_level; the object showing the
// picture is redrawn.
void img_fill_px_alpha(lv_obj_t *obj, lv_img_dsc_t *img, uint32_t color);
// The marked pixels take the colour, keeping their alpha.
void img_fill_px(lv_obj_t *obj, lv_img_dsc_t *img, uint32_t color);
// Logs the pixels whose green is 0xE3.
void get_img_px_color(lv_obj_t *obj, lv_img_dsc_t *img);
// img_fill_px in red.
void set_img_px_color(lv_obj_t *obj, lv_img_dsc_t *img);

// A near-black panel holding a full-size image button with an inner panel and an empty label.
lv_obj_t *option_panel_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x,
                              lv_coord_t y);
// A black panel: the icon, recoloured white, in a cell of its width, and the text beside it.
lv_obj_t *icon_text_box_create(const char *text, lv_obj_t *parent, const lv_img_dsc_t *icon, lv_coord_t w,
                               lv_coord_t h, lv_coord_t x, lv_coord_t y);

// ---------------------------------------------------------------- popups
// Timed popups take the keys away by disabling indev_keypad until they end. Every duration in
// milliseconds is stretched by 18/10. A new popup of a role replaces the one shown.

// The parent of every popup, toast and message box: the system layer, drawn above the active
// screen and above the screens that lie on the top layer, so a popup is seen whatever is up.
lv_obj_t *ui_popup_parent();

// Toast: the text on a dimmed full screen. Without a ready callback it closes itself; a caller's
// callback gets the animation (var: the overlay) and must delete it and enable the keypad.
void temp_text_display(const char *text, uint32_t duration_ms, lv_anim_ready_cb_t ready);
// The toast's text alone, offset (x, y) from the centre.
void temp_text_display_pos(const char *text, lv_coord_t x, lv_coord_t y, uint32_t duration_ms,
                           lv_anim_ready_cb_t ready);
// The toast as a title box at the top.
void test_title_display(const char *text, uint32_t duration_ms, lv_anim_ready_cb_t ready);
// Deletes the toast and enables the keypad, when one is shown and flagged with
// temp_text_display_set_shown.
void temp_text_display_del();
void temp_text_display_set_shown(int flag);

// The hint title: a hidden box at the top that hint_title_display_text shows with a text.
void hint_title_display();
void hint_title_display_text(const char *text);
void hint_title_display_stop();
// The title display timer: shows the text of a title type in the hint title box (100 hides it).
void lv_title_display_fun_timer_init();
void set_tilte_display_txt(int type);

void full_screen_text_show(const char *text);
void full_screen_text_del();

// Progress popup: a bar filled from 0 to 100 over the (stretched) duration; the ready callback
// gets the animation (var: the bar, user data: the overlay), deletes the overlay and enables
// the keypad. Without a callback the popup closes itself.
void progress_popup_show(const char *text, uint32_t duration_ms, lv_anim_ready_cb_t ready);
void progress_popup_show_at(lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x, lv_coord_t y,
                            uint32_t duration_ms, lv_anim_ready_cb_t ready);
// Spinner for seconds x 1.8 s; type 1 ends with the analogue-output switch, others just close.
void m_load_spinner(int type, int seconds);
// The end of the analogue-output switch's spinner.
void m_cvbs_sw_load_spinner_ready_cb(lv_anim_t *a);

// The yes/close box the m_box_* handlers serve, set by the screen that builds it.
extern lv_obj_t *m_box_obj;
extern lv_group_t *m_box_group;
void m_box_yes_event_handler(lv_event_t *e);
void m_box_close_event_handler(lv_event_t *e);
void m_box_main_event_handler(lv_event_t *e);

// ---------------------------------------------------------------- settings-list ids
// Rows of the settings menu (list ids 0..28) and the settings they store.
enum settings_row_kind_t { SETTINGS_ROW_VALUE = 0, SETTINGS_ROW_SWITCH = 1, SETTINGS_ROW_SCREEN = 2 };
int get_setlistId_to_funcId(int list_id);
// The setting id the row stores, or -1.
int get_setlistId_to_iniId(int list_id);
int settings_row_kind(int list_id);
// 21 rows with a laser range finder, else 20.
int get_settings_list_max();
