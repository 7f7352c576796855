// The Wi-Fi screens and the network switch. Every handler runs on the LVGL main thread except
// set_wifi_function and the scan, which run in detached workers: the switch hands its interface
// changes back through lv_async_call, the scan its list through scan_lock.
#include "ui/wifi_list.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "hal/evdev.h"
#include "resource/resource_manager.h"
#include "sensor/jl_module.h"
#include "sensor/m_rtsp.h"
#include "tool/m_ini.h"
#include "tool/m_log.h"
#include "tool/m_system.h"
#include "tool/m_system_files.h"
#include "tool/m_system_quote.h"
#include "tool/m_thread.h"
#include "tool/m_wpa_cli.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

namespace {

enum wifi_mode { WIFI_OFF = 0, WIFI_STATION = 1, WIFI_ACCESS_POINT = 2 };
// User values of the access-point screen's focusable objects.
enum ap_item { AP_SWITCH = 0, AP_SSID = 3, AP_PSK = 4 };
// User values of the station screen's buttons.
enum sta_item { STA_SWITCH = 0, STA_SCAN = 1, STA_CONNECT = 2 };

constexpr const char *kConfigPath = "/cfg/ini/config.ini";
constexpr const char *kImageDir = "/oem/qox_res/ui_Q/";
constexpr const char *kApAddress = "192.168.230.1";
constexpr const char *kStopCmd = "/oem/wifi/wifi_stop.sh wlan0";
constexpr const char *kFallbackSsid = "sta";
constexpr const char *kFallbackPsk = "40718263";
constexpr const char *kConnectingText = "连接中....,请稍等";
// The device builds its command lines in a buffer of this size; a line that does not fit is not
// run at all, as a cut one would hand the script other values.
constexpr size_t kCmdSize = 256;
constexpr size_t kApSsidMax = 16;
// What 802.11 carries: a name from an edited configuration beyond it is never handed to the script.
constexpr size_t kApSsidBytesMax = 32;
constexpr size_t kApPskMin = 8;
constexpr size_t kApPskMax = 16;
constexpr size_t kStaPskMin = 8;
constexpr size_t kStaFallbackPskMax = 7;

constexpr uint32_t kPollMs = 500;
constexpr int kPollMax = 60;
constexpr uint32_t kToastMs = 2000;
constexpr uint32_t kScanWaitMs = 3000;
constexpr int kSpinnerSwitchS = 2;
constexpr int kSpinnerLowBatteryS = 4;

// String ids.
enum {
    STR_STA_TITLE = 56,
    STR_AP_TITLE = 57,
    STR_SSID = 58,
    STR_PSK = 59,
    STR_SSID_BTN = 60,
    STR_PSK_BTN = 61,
    STR_SCAN_BTN = 62,
    STR_CONNECT_BTN = 63,
    STR_STATUS = 64,
    STR_ONLINE = 65,
    STR_OFFLINE = 66,
    STR_PSK_OF = 67,
    STR_NOT_STATION = 68,
    STR_SSID_EMPTY = 146,
    STR_PSK_LENGTH = 147,
    STR_SSID_LONG = 148,
    STR_WIFI_ON = 182,
    STR_FAILED = 133,
};

// Colours (24-bit RGB) and layout.
constexpr uint32_t kBg = 0x020D10;
constexpr uint32_t kTitleBar = 0x333333;
constexpr uint32_t kText = 0xDDDDDD;
constexpr uint32_t kStaText = 0x00E3E3;
constexpr uint32_t kLit = 0x47647A;
constexpr uint32_t kLitText = 0xC6CE4E;
constexpr uint32_t kLitFace = 0x2C3F4C; // the highlight blue, darker
constexpr lv_coord_t kLitFrame = 3;
constexpr uint32_t kBtnText = 0x000000;
constexpr uint32_t kStaBtnText = 0x313131;
constexpr lv_opa_t kPanelOpa = 204;
constexpr int kFontPx = 32;
constexpr lv_coord_t kBtnTextMargin = 10;
constexpr int kEntryFontPx = 34;
constexpr int kKeyFrame = 4; // the selected key's frame

constexpr lv_coord_t kApPanelWLess = 160;
constexpr lv_coord_t kApPanelHMore = 160;
constexpr lv_coord_t kApTitleWLess = 280;
constexpr lv_coord_t kApTitleH = 100;
constexpr lv_coord_t kApLabelX = 40;
constexpr lv_coord_t kApSsidY = 120;
constexpr lv_coord_t kApPskY = 200;
constexpr lv_coord_t kApMacY = 280;
constexpr lv_coord_t kSwitchW = 254;
constexpr lv_coord_t kSwitchH = 91;
constexpr lv_coord_t kSwitchBorder = 8;
constexpr lv_coord_t kSwitchY = -20;
constexpr lv_coord_t kSwitchHalfW = 119;
constexpr lv_coord_t kSwitchHalfH = 75;
constexpr lv_coord_t kApBtnY = -18;
constexpr lv_coord_t kApSsidBtnX = -10;

constexpr lv_coord_t kStaInnerLess = 10;
constexpr lv_coord_t kStaTitleWLess = 20;
constexpr lv_coord_t kStaTitleH = 60;
constexpr lv_coord_t kStaLabelX = 14;
constexpr lv_coord_t kStaSsidY = 85;
constexpr lv_coord_t kStaPskY = 142;
constexpr lv_coord_t kStaIpY = 200;
constexpr lv_coord_t kStaStatusX = -85;
constexpr lv_coord_t kStaBtnDX = 270;
constexpr lv_coord_t kStaBtnY = 256;
constexpr lv_coord_t kStaScanBtnY = 255;
constexpr lv_coord_t kScanSpinner = 100;
constexpr uint32_t kScanSpinnerTurnMs = 1000;
constexpr uint32_t kScanSpinnerArcDeg = 60;
constexpr lv_coord_t kListOverlayWLess = 120;
constexpr lv_coord_t kListWLess = 160;
constexpr lv_coord_t kListHLess = 40;
constexpr lv_coord_t kBarLess = 60;

constexpr lv_coord_t kEntryBoxWLess = 28;
constexpr lv_coord_t kEntryBoxHMore = 70;
constexpr lv_coord_t kEntryTitleGap = 10;
constexpr lv_coord_t kEntryTitleY = 20;
constexpr lv_coord_t kEntryFieldWLess = 70;
constexpr lv_coord_t kEntryFieldH = 35;
constexpr lv_coord_t kEntryFieldXLess = 14;
constexpr lv_coord_t kEntryFieldY = 14;

// Button pictures by state.
enum { BTN_DISABLED, BTN_RELEASED, BTN_PRESSED, BTN_IMAGES };
constexpr const char *kBtnFiles[BTN_IMAGES] = {"set_btn_w_00.png", "set_btn_w_01.png", "set_btn_w_02.png"};
constexpr const char *kSwitchOnFile = "set_icon_sw_on_2.png";
constexpr const char *kSwitchOffFile = "set_icon_sw_off_2.png";

struct ap_screen_t {
    lv_obj_t *root = nullptr;
    lv_group_t *focus = nullptr;
    lv_group_t *input = nullptr;
    lv_obj_t *sw_frame = nullptr;
    lv_obj_t *btn_ssid = nullptr;
    lv_obj_t *btn_psk = nullptr;
    lv_obj_t *ssid_label = nullptr;
    lv_obj_t *psk_label = nullptr;
};

struct sta_screen_t {
    lv_obj_t *root = nullptr;
    lv_group_t *focus = nullptr;
    lv_group_t *input = nullptr;
    lv_obj_t *ssid_label = nullptr;
    lv_obj_t *psk_label = nullptr;
    lv_obj_t *ip_label = nullptr;
    lv_obj_t *status_label = nullptr;
    lv_obj_t *switch_img = nullptr;
    lv_obj_t *scan_overlay = nullptr;
    lv_group_t *scan_group = nullptr; // holds the keys while the scan runs
    lv_obj_t *list_overlay = nullptr;
    lv_group_t *list_focus = nullptr;
    lv_group_t *list_input = nullptr;
};

struct entry_dialog_t {
    lv_obj_t *overlay = nullptr;
    lv_obj_t *keyboard = nullptr;
    lv_group_t *kb_group = nullptr;
    lv_group_t *input = nullptr;
    int kind = 0;
};

// Screens: main thread only.
ap_screen_t ap;
sta_screen_t sta;
entry_dialog_t entry;
lv_img_dsc_t *btn_images[BTN_IMAGES];

// The station poll: main thread only.
lv_timer_t *poll_timer;
int poll_count;
char ip_text[64];

// One switch at a time; the poll takes it too while it starts the services, so a switch and the
// poll never start and stop the services across each other.
std::mutex switch_lock;

// The names and pass phrases: the main thread writes them, the switch worker reads them.
std::mutex info_lock;

// The last scan: a worker publishes it, the main thread reads it. A scan started later makes
// an earlier one's list stale, so each scan carries its number.
std::mutex scan_lock;
wifi_scan_list *scan_list;
unsigned scan_seq;
bool scan_done;

const lv_font_t *font()
{
    return ui_font_get(kFontPx);
}

bool russian()
{
    return ini_int[INI_LANG] == 3;
}

lv_coord_t disp_w()
{
    return lv_disp_get_hor_res(nullptr);
}

lv_coord_t disp_h()
{
    return lv_disp_get_ver_res(nullptr);
}

void toast(const char *text)
{
    temp_text_display(text, kToastMs, nullptr);
}

void label_pair(lv_obj_t *label, int caption, const char *value)
{
    if (label)
        lv_label_set_text_fmt(label, "%s:   %s", string_res[caption], value);
}

// A name or pass phrase of the records.
struct info_text {
    char text[128];
};

info_text info_copy(const char *field)
{
    std::lock_guard<std::mutex> g(info_lock);
    info_text t;
    snprintf(t.text, sizeof(t.text), "%s", field);
    return t;
}

void info_store(char *field, size_t size, const char *value)
{
    std::lock_guard<std::mutex> g(info_lock);
    snprintf(field, size, "%s", value);
}

// 0 with the dotted address of "wlan0" in ip (64 bytes), -1 without one.
int wlan_address(char *ip)
{
    memset(ip, 0, 64);
    return get_wlan_ip(ip);
}

// An address of another network: the access point's own address is none (compared whole, as
// 192.168.230.10 is a station's address like any other).
bool station_address(const char *ip)
{
    return strcmp(ip, kApAddress) != 0;
}

// ---------------------------------------------------------------- commands

// Runs a line built in the command buffer; false, and nothing run, when it did not fit. With
// checked, false also when the script ran and failed (its exit status not 0). The log names the
// line by its script alone: its arguments carry the pass phrase.
bool cmd_run(const char *line, int length, bool checked = false)
{
    if (length < 0 || static_cast<size_t>(length) >= kCmdSize) {
        M_LOGE("command of %d bytes does not fit %zu, not run", length, kCmdSize);
        return false;
    }
    const int script = static_cast<int>(strcspn(line, " "));
    M_LOGD("%.*s", script, line);
    int status = run_shell_cmd(line);
    if (checked && status != 0) {
        M_LOGE("command failed (status %d): %.*s", status, script, line);
        return false;
    }
    return true;
}

// False when the access point did not start: a name 802.11 cannot carry, a line that does not fit,
// or a script that failed.
bool ap_start_cmd(const char *ssid, const char *psk)
{
    if (strlen(ssid) > kApSsidBytesMax) {
        M_LOGE("access-point name of %zu bytes, over %zu: not started", strlen(ssid), kApSsidBytesMax);
        return false;
    }
    char s[kCmdSize], p[kCmdSize];
    if (shell_dquote_body(ssid, s, sizeof(s)) < 0 || shell_dquote_body(psk, p, sizeof(p)) < 0) {
        M_LOGE("access-point name or pass phrase holds control characters, not started");
        return false;
    }
    char cmd[kCmdSize];
    int n = !psk[0] ? snprintf(cmd, sizeof(cmd), "/oem/wifi/wifi_ap_no_psk.sh wlan0 \"%s\" \"%s\" \"%s\"", s,
                               kFallbackPsk, kApAddress)
                    : snprintf(cmd, sizeof(cmd), "/oem/wifi/wifi_ap.sh wlan0 \"%s\" \"%s\" \"%s\"", s, p, kApAddress);
    return cmd_run(cmd, n, true);
}

bool sta_start_cmd(const char *ssid, const char *psk)
{
    char s[kCmdSize], p[kCmdSize];
    if (shell_word(ssid, s, sizeof(s)) < 0 || shell_word(psk, p, sizeof(p)) < 0) {
        M_LOGE("station name or pass phrase holds control characters, not started");
        return false;
    }
    char cmd[kCmdSize];
    int n = snprintf(cmd, sizeof(cmd), "/oem/wifi/wifi_sta.sh %s %s", s, p);
    return cmd_run(cmd, n);
}

void stop_cmd_run()
{
    run_shell_cmd(kStopCmd);
    M_LOGD("%s", kStopCmd);
}

// ---------------------------------------------------------------- station poll

void poll_end()
{
    if (poll_timer)
        lv_timer_del(poll_timer);
    poll_timer = nullptr;
    poll_count = 0;
}

void sta_labels_show(const char *ip, bool online)
{
    if (!sta.ip_label || !sta.status_label)
        return;
    lv_label_set_text_fmt(sta.ip_label, "IP:   %s", ip);
    lv_label_set_text_fmt(sta.status_label, "%s:   %s", string_res[STR_STATUS], string_res[online ? STR_ONLINE : STR_OFFLINE]);
}

void sta_info_labels()
{
    label_pair(sta.ssid_label, STR_SSID, info_copy(m_wifi_sta_info.ssid).text);
    label_pair(sta.psk_label, STR_PSK, info_copy(m_wifi_sta_info.psk).text);
}

void sta_switch_image(bool on)
{
    if (sta.switch_img)
        if (const lv_img_dsc_t *img = settings_res(on ? kSwitchOnFile : kSwitchOffFile))
            lv_img_set_src(sta.switch_img, img);
}

// ---------------------------------------------------------------- the switch's interface changes

enum ui_change { UI_WIFI_OFF, UI_STATION_STARTED, UI_STATION_ONLINE, UI_ACCESS_POINT_ON, UI_START_FAILED };

void ui_change_apply(void *arg)
{
    switch (static_cast<int>(reinterpret_cast<intptr_t>(arg))) {
    case UI_WIFI_OFF:
        wifi_ap_entry_lock(0);
        set_wifi_icon(0);
        sta_labels_show("", false);
        sta_switch_image(false);
        if (poll_timer)
            M_LOGI("station poll ended: Wi-Fi off");
        poll_end();
        break;
    case UI_STATION_STARTED:
        sta_switch_image(true);
        sta_info_labels();
        sta_labels_show("", false);
        set_wifi_icon(1);
        if (!poll_timer)
            poll_timer = lv_timer_create(settings_timer_handler, kPollMs, nullptr);
        wifi_ap_entry_lock(1);
        break;
    case UI_STATION_ONLINE:
        sta_switch_image(true);
        set_wifi_icon(1);
        wifi_ap_entry_lock(1);
        break;
    case UI_ACCESS_POINT_ON:
        set_wifi_icon(2);
        wifi_ap_entry_lock(1);
        break;
    case UI_START_FAILED:
        // Nothing was started: both switches show off, and the user is told.
        wifi_switch_draw(0);
        sta_switch_image(false);
        wifi_ap_entry_lock(0);
        set_wifi_icon(0);
        toast(string_res[STR_FAILED]);
        break;
    default:
        break;
    }
}

void ui_change_post(ui_change change)
{
    lv_async_call(ui_change_apply, reinterpret_cast<void *>(static_cast<intptr_t>(change)));
}

// The services start only while the mode asked for them is still the one set: a switch to off
// made meanwhile waits for switch_lock and must not find them started after it.
void services_start_for(int mode)
{
    if (ini_int[INI_WIFI] == mode)
        rtsp_onvif_start();
    else
        M_LOGI("mode changed to %d meanwhile: services not started", ini_int[INI_WIFI]);
}

void wifi_off()
{
    ui_change_post(UI_WIFI_OFF);
    rtsp_onvif_stop();
    stop_cmd_run();
}

// A start whose command could not be run leaves the Wi-Fi off, unless a later switch set another
// mode meanwhile.
void start_failed(int mode)
{
    if (ini_int[INI_WIFI] == mode)
        ini_int[INI_WIFI] = WIFI_OFF;
    ui_change_post(UI_START_FAILED);
}

// False when the station's command could not be run.
bool wifi_station_start()
{
    char ip[64];
    if (wlan_address(ip) == 0 && station_address(ip)) {
        ui_change_post(UI_STATION_ONLINE);
        services_start_for(WIFI_STATION);
        return true;
    }
    info_text ssid, psk;
    {
        std::lock_guard<std::mutex> g(info_lock);
        if (strlen(m_wifi_sta_info.psk) <= kStaFallbackPskMax) {
            snprintf(m_wifi_sta_info.ssid, sizeof(m_wifi_sta_info.ssid), "%s", kFallbackSsid);
            snprintf(m_wifi_sta_info.psk, sizeof(m_wifi_sta_info.psk), "%s", kFallbackPsk);
        }
        snprintf(ssid.text, sizeof(ssid.text), "%s", m_wifi_sta_info.ssid);
        snprintf(psk.text, sizeof(psk.text), "%s", m_wifi_sta_info.psk);
    }
    stop_cmd_run();
    if (!sta_start_cmd(ssid.text, psk.text)) {
        start_failed(WIFI_STATION);
        return false;
    }
    M_LOGI("wifi-sta_start");
    ui_change_post(UI_STATION_STARTED);
    return true;
}

// False when the access point did not start: no services, no route.
bool wifi_access_point_start()
{
    stop_cmd_run();
    if (!ap_start_cmd(info_copy(m_wifi_ap_info.ssid).text, info_copy(m_wifi_ap_info.psk).text)) {
        start_failed(WIFI_ACCESS_POINT);
        return false;
    }
    M_LOGI("wifi-AP_start");
    ui_change_post(UI_ACCESS_POINT_ON);
    services_start_for(WIFI_ACCESS_POINT);
    return true;
}

void switch_start()
{
    if (createThreadSimple(1, 1, 0, wifi_switch_thread, nullptr) != 0)
        M_LOGE("wifi_switch_thread not started");
}

// ---------------------------------------------------------------- screens' building blocks

lv_obj_t *text_button(lv_obj_t *parent, lv_align_t align, lv_coord_t x, lv_coord_t y, int item, int text,
                      uint32_t text_color, lv_event_cb_t cb, lv_group_t *group)
{
    lv_obj_t *btn = ui_imgbtn_create(parent, align, x, y, btn_images[BTN_RELEASED], btn_images[BTN_PRESSED], cb,
                                     reinterpret_cast<void *>(static_cast<intptr_t>(item)), group);
    if (!btn)
        return nullptr;
    lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_DISABLED, nullptr, btn_images[BTN_DISABLED], nullptr);
    if (text >= 0) {
        lv_obj_t *label = ui_label_create(btn, font(), text_color, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER, LV_ALIGN_CENTER,
                                          0, 0);
        lv_label_set_text(label, string_res[text]);
        // A caption longer than the button (Russian) takes two lines rather than run past it.
        lv_obj_update_layout(btn);
        ui_label_wrap_within(label, lv_obj_get_width(btn) - 2 * kBtnTextMargin);
    }
    return btn;
}

void title_bar(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, lv_opa_t opa, int text)
{
    lv_obj_t *bar = ui_obj_create(parent, w, h, kTitleBar, opa, 0, 0, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t *title = ui_label_create(bar, font(), kText, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER, LV_ALIGN_CENTER, 0, 0);
    if (title)
        lv_label_set_text(title, string_res[text]);
}

int item_of(lv_event_t *e)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
}

// Frees the button pictures once no Wi-Fi screen shows them.
void images_release_unused()
{
    if (!ap.root && !sta.root)
        wifi_btn_images_free();
}

// ---------------------------------------------------------------- access-point screen

void ap_labels_update()
{
    label_pair(ap.ssid_label, STR_SSID, info_copy(m_wifi_ap_info.ssid).text);
    label_pair(ap.psk_label, STR_PSK, info_copy(m_wifi_ap_info.psk).text);
}

// Closes the access-point or the station screen: the menu's panels show again and take the keys,
// the screen's groups and tree go, and its record is cleared.
template <typename Screen> void screen_close(Screen &screen)
{
    lv_group_t *input = screen.input;
    screen.input = nullptr;
    settings_menu_panels_show(1);
    sub_win_close(&screen.focus, &screen.root);
    ui_group_del(&input);
    screen = Screen{};
    images_release_unused();
}

void ap_close()
{
    screen_close(ap);
}

void ap_switch_toggle()
{
    int mode = ini_int[INI_WIFI];
    if (get_battery_voltage_now(1) < 0) {
        // Too little charge to switch the access point on; one that is on goes off.
        if (mode == WIFI_ACCESS_POINT) {
            ini_int[INI_WIFI] = WIFI_OFF;
            wifi_switch_draw(0);
            m_load_spinner(0, kSpinnerLowBatteryS);
            switch_start();
        }
        return;
    }
    int next = mode == WIFI_ACCESS_POINT ? WIFI_OFF : WIFI_ACCESS_POINT;
    ini_int[INI_WIFI] = next;
    switch_start();
    m_load_spinner(0, kSpinnerSwitchS);
    wifi_switch_draw(next != WIFI_OFF);
}

// ---------------------------------------------------------------- text-entry dialog

// Where the keys go when the dialog closes: the screen that opened it, if it is still there.
lv_group_t *entry_return_group()
{
    lv_group_t *screen = entry.kind == WIFI_ENTRY_STA_PSK ? (sta.list_input ? sta.list_input : sta.input) : ap.input;
    if (screen)
        return screen;
    if (settings_carousel_group())
        return settings_carousel_group();
    return main_view_group;
}

void entry_close()
{
    if (!entry.overlay)
        return;
    ui_keypad_to(entry_return_group());
    lv_obj_t *overlay = entry.overlay;
    ui_group_del(&entry.input);
    ui_group_del(&entry.kb_group);
    entry = entry_dialog_t{};
    lv_obj_del(overlay);
}

// Writes a setting the entry dialog took; when the store refuses it (a text the settings file
// cannot hold) the user is told, and the caller keeps showing what is stored.
bool stored(const char *key, const char *text)
{
    if (write_ini_res_str(key, text) == 0)
        return true;
    toast(string_res[STR_FAILED]);
    return false;
}

void entry_ap_ssid(const char *text)
{
    if (strcmp(text, info_copy(m_wifi_ap_info.ssid).text) == 0)
        return;
    if (!text[0]) {
        toast(string_res[STR_SSID_EMPTY]);
        return;
    }
    if (strlen(text) > kApSsidMax) {
        toast(string_res[STR_SSID_LONG]);
        return;
    }
    if (!stored("INI_WIFI_AP_SSID", text))
        return;
    info_store(m_wifi_ap_info.ssid, sizeof(m_wifi_ap_info.ssid), text);
    ap_labels_update();
}

void entry_ap_psk(const char *text)
{
    if (strcmp(text, info_copy(m_wifi_ap_info.psk).text) == 0)
        return;
    size_t n = strlen(text);
    if (n != 0 && (n < kApPskMin || n > kApPskMax)) {
        toast(string_res[STR_PSK_LENGTH]);
        return;
    }
    if (!stored("INI_WIFI_AP_PSK", text))
        return;
    info_store(m_wifi_ap_info.psk, sizeof(m_wifi_ap_info.psk), text);
    ap_labels_update();
}

// The name of the network chosen in the scan list; false when there is none.
bool scan_name(int index, char *name, size_t size)
{
    std::lock_guard<std::mutex> g(scan_lock);
    if (!scan_list)
        return false;
    if (index < 0)
        index = scan_list->selected;
    if (index < 0 || index >= scan_list->count)
        return false;
    scan_list->selected = index;
    snprintf(name, size, "%s", scan_list->ssid[index]);
    return true;
}

void entry_sta_psk(const char *text)
{
    M_LOGI("sta_password: %zu characters", strlen(text)); // a pass phrase never reaches the log
    char name[WPA_SSID_LEN];
    if (scan_name(-1, name, sizeof(name)))
        info_store(m_wifi_sta_info.ssid, sizeof(m_wifi_sta_info.ssid), name);
    label_pair(sta.ssid_label, STR_SSID, info_copy(m_wifi_sta_info.ssid).text);
    if (strlen(text) < kStaPskMin)
        return;
    if (!stored("INI_WIFI_STA_PSK", text))
        return;
    info_store(m_wifi_sta_info.psk, sizeof(m_wifi_sta_info.psk), text);
    label_pair(sta.psk_label, STR_PSK, text);
    write_ini_res_str("INI_WIFI_STA_SSID", info_copy(m_wifi_sta_info.ssid).text);
}

// ---------------------------------------------------------------- station screen

void sta_list_close()
{
    ui_keypad_to(sta.input);
    ui_group_del(&sta.list_input);
    ui_group_del(&sta.list_focus);
    if (sta.list_overlay) {
        lv_obj_del(sta.list_overlay);
        sta.list_overlay = nullptr;
    }
}

void sta_close()
{
    // The poll and the switch no longer write to the labels.
    sta.ip_label = nullptr;
    sta.status_label = nullptr;
    ui_group_del(&sta.scan_group);
    ui_group_del(&sta.list_input);
    ui_group_del(&sta.list_focus);
    screen_close(sta);
}

void scan_start()
{
    unsigned seq;
    {
        std::lock_guard<std::mutex> g(scan_lock);
        free(scan_list);
        scan_list = nullptr;
        scan_done = false;
        seq = ++scan_seq;
    }
    if (createThreadSimple(1, 1, 0, wifi_scan_thread, reinterpret_cast<void *>(static_cast<uintptr_t>(seq))) != 0)
        M_LOGE("wifi_scan_thread not started");
    M_LOGI("%s Clicked", __func__);
    sta.scan_overlay = ui_obj_create(sta.root, disp_w(), disp_h(), kBg, kPanelOpa, 0, 0, LV_ALIGN_CENTER, 0, 0);
    // The keys go to the overlay, which ignores them: with no group at all the keypad would
    // miss the release of this key and take the next press for the same one held.
    sta.scan_group = lv_group_create();
    lv_group_add_obj(sta.scan_group, sta.scan_overlay);
    ui_keypad_to(sta.scan_group);
    ui_spinner_create(sta.scan_overlay, kScanSpinnerTurnMs, kScanSpinnerArcDeg, kScanSpinner);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, sta.scan_overlay);
    lv_anim_set_time(&a, kScanWaitMs);
    lv_anim_set_ready_cb(&a, wifi_anim_ready_cb);
    lv_anim_start(&a);
}

// The networks of a scan, copied out under the lock.
struct scan_names {
    int count;
    char ssid[WPA_SCAN_MAX][WPA_SSID_LEN];
};

void sta_list_open(const scan_names &names)
{
    sta.list_focus = lv_group_create();
    sta.list_input = lv_group_create();
    ui_keypad_to(sta.list_input);
    const lv_coord_t half = (disp_h() - kBarLess) / 2;
    sta.list_overlay = ui_obj_create(sta.root, disp_w() - kListOverlayWLess, half, kBg, kPanelOpa, 0, 0,
                                     LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_group_add_obj(sta.list_input, sta.list_overlay);
    lv_obj_add_event_cb(sta.list_overlay, wifi_list_main_event_handler, LV_EVENT_KEY, nullptr);
    lv_obj_t *list = lv_list_create(sta.list_overlay);
    lv_obj_set_size(list, disp_w() - kListWLess, half - kListHLess);
    lv_obj_center(list);
    lv_obj_set_style_text_font(list, font(), 0);
    for (int i = 0; i < names.count; i++) {
        M_LOGI("ssid:%s", names.ssid[i]);
        lv_obj_t *btn = lv_list_add_btn(list, nullptr, names.ssid[i]);
        lv_group_add_obj(sta.list_focus, btn);
        ui_obj_add_key_focus_cb(btn, wifi_list_event_handler, reinterpret_cast<void *>(static_cast<intptr_t>(i)));
    }
}

} // namespace

// ---------------------------------------------------------------- the switch

int set_wifi_function()
{
    std::lock_guard<std::mutex> g(switch_lock);
    // The mode at the time of the run: a later switch's worker may have got here first, and
    // both must leave the mode last set.
    int mode = ini_int[INI_WIFI];
    M_LOGD("%s: ini_int[INI_WIFI] %d", __func__, mode);
    switch (mode) {
    case WIFI_OFF:
        wifi_off();
        break;
    case WIFI_STATION:
        if (!wifi_station_start())
            return -1; // nothing started, nothing stored
        break;
    case WIFI_ACCESS_POINT:
        if (!wifi_access_point_start())
            return -1;
        break;
    default:
        break;
    }
    write_ini_res_int(INI_WIFI);
    return ini_file_save(kConfigPath);
}

void *wifi_switch_thread(void *)
{
    set_wifi_function();
    return nullptr;
}

void settings_timer_handler(lv_timer_t *)
{
    poll_count++;
    if (poll_count > kPollMax) {
        poll_end();
        M_LOGI("lv_timer_out");
        return;
    }
    if (ini_int[INI_WIFI] != WIFI_STATION) {
        poll_end();
        M_LOGI("station poll ended: no longer a station");
        return;
    }
    if (wlan_address(ip_text) != 0 || !station_address(ip_text))
        return;
    // A switch running now decides about the services itself: poll again next time.
    std::unique_lock<std::mutex> g(switch_lock, std::try_to_lock);
    if (!g.owns_lock())
        return;
    sta_labels_show(ip_text, true);
    rtsp_onvif_start();
    poll_end();
    M_LOGI("lv_timer_del");
}

void *wifi_scan_thread(void *arg)
{
    unsigned seq = static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
    wifi_scan_list *list = wpa_cli_scan_results();
    std::lock_guard<std::mutex> g(scan_lock);
    if (seq != scan_seq) {
        free(list);
        return nullptr;
    }
    free(scan_list);
    scan_list = list;
    scan_done = true;
    return nullptr;
}

// ---------------------------------------------------------------- pictures and switch

void wifi_btn_images_free()
{
    for (lv_img_dsc_t *&img : btn_images)
        image_free(&img);
}

void wifi_btn_images_load()
{
    wifi_btn_images_free();
    char path[128];
    for (int i = 0; i < BTN_IMAGES; i++) {
        snprintf(path, sizeof(path), "%s%s", kImageDir, kBtnFiles[i]);
        btn_images[i] = load_image_png(path);
        if (!btn_images[i])
            M_LOGE("load %s failed", path);
    }
}

void wifi_switch_draw(int on)
{
    if (!ap.sw_frame)
        return;
    lv_obj_clean(ap.sw_frame);
    struct half {
        lv_coord_t x;
        const char *text;
        const char *text_ru;
        bool lit;
    };
    const half halves[] = {{0, "ON", "ВКЛ", on != 0}, {kSwitchHalfW, "OFF", "ВЫКЛ", on == 0}};
    for (const half &h : halves) {
        // The lit half's face is a darker shade of the highlight blue, so its yellow-green text
        // reads on it, and it is framed: the state shows by more than a colour.
        lv_obj_t *box = ui_obj_create(ap.sw_frame, kSwitchHalfW, kSwitchHalfH, h.lit ? kLitFace : 0x000000,
                                      LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_LEFT, h.x, 0);
        if (box && h.lit) {
            lv_obj_set_style_border_width(box, kLitFrame, 0);
            lv_obj_set_style_border_color(box, lv_color_hex(UI_COLOR_WHITE), 0);
            lv_obj_set_style_border_opa(box, LV_OPA_COVER, 0);
        }
        lv_obj_t *label = ui_label_create(box, font(), h.lit ? kLitText : UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER,
                                          LV_OPA_COVER, LV_ALIGN_CENTER, 0, 0);
        if (label)
            lv_label_set_text(label, russian() ? h.text_ru : h.text);
    }
}

void wifi_ap_entry_lock(int locked)
{
    if (!ap.root)
        return;
    for (lv_obj_t *btn : {ap.btn_ssid, ap.btn_psk})
        ui_obj_set_disabled(btn, locked != 0);
}

// ---------------------------------------------------------------- access-point screen

void wifi_ap_set_event()
{
    if (ap.root)
        return;
    set_center_color_pause(1);
    M_LOGI("%s Clicked %d", __func__, ini_int[INI_WIFI]);
    // The menu lies on the top layer: it steps aside while the screen covers it.
    settings_menu_panels_show(0);
    wifi_btn_images_load();
    ap.focus = lv_group_create();
    ap.input = lv_group_create();
    ui_keypad_to(ap.input);

    const lv_coord_t w = disp_w(), h = disp_h();
    ap.root = ui_obj_create(lv_scr_act(), w, h, kBg, LV_OPA_COVER, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_group_add_obj(ap.input, ap.root);
    lv_obj_add_event_cb(ap.root, wifi_ap_main_event_handler, LV_EVENT_KEY, nullptr);
    lv_obj_t *panel = ui_obj_create(ap.root, w - kApPanelWLess, h / 2 + kApPanelHMore, kBg, kPanelOpa, 0, 0,
                                    LV_ALIGN_CENTER, 0, 0);
    title_bar(panel, w - kApTitleWLess, kApTitleH, kPanelOpa, STR_AP_TITLE);

    ap.ssid_label = ui_label_create(panel, font(), kText, LV_TEXT_ALIGN_LEFT, LV_OPA_COVER, LV_ALIGN_TOP_LEFT,
                                    kApLabelX, kApSsidY);
    ap.psk_label = ui_label_create(panel, font(), kText, LV_TEXT_ALIGN_LEFT, LV_OPA_COVER, LV_ALIGN_TOP_LEFT,
                                   kApLabelX, kApPskY);
    ap_labels_update();
    char mac[32] = {};
    get_wlan_mac(mac, sizeof(mac));
    info_store(m_wifi_ap_info.mac, sizeof(m_wifi_ap_info.mac), mac);
    lv_obj_t *mac_label = ui_label_create(panel, font(), kText, LV_TEXT_ALIGN_LEFT, LV_OPA_COVER, LV_ALIGN_TOP_LEFT,
                                          kApLabelX, kApMacY);
    if (mac_label)
        lv_label_set_text_fmt(mac_label, "MAC:    %s", mac);

    ap.sw_frame = ui_frame_create(panel, kSwitchW, kSwitchH, kLit, kSwitchBorder, kLitText, LV_ALIGN_BOTTOM_LEFT, 0,
                                  kSwitchY, wifi_ap_set_event_handler,
                                  reinterpret_cast<void *>(static_cast<intptr_t>(AP_SWITCH)));
    lv_group_add_obj(ap.focus, ap.sw_frame);
    wifi_switch_draw(ini_int[INI_WIFI] == WIFI_ACCESS_POINT);
    ap.btn_ssid = text_button(panel, LV_ALIGN_BOTTOM_MID, kApSsidBtnX, kApBtnY, AP_SSID, STR_SSID_BTN, kBtnText,
                              wifi_ap_set_event_handler, ap.focus);
    ap.btn_psk = text_button(panel, LV_ALIGN_BOTTOM_RIGHT, 0, kApBtnY, AP_PSK, STR_PSK_BTN, kBtnText,
                             wifi_ap_set_event_handler, ap.focus);
    if (ini_int[INI_WIFI] != WIFI_OFF)
        wifi_ap_entry_lock(1);
}

void wifi_ap_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    M_LOGI("key %u", key);
    if (m_close_key(key)) {
        ap_close();
        set_center_color_pause(0);
        return;
    }
    if (ini_int[INI_WIFI] != WIFI_OFF && (key == LV_KEY_LEFT || key == LV_KEY_RIGHT))
        toast(string_res[STR_WIFI_ON]);
    m_key_to_focus(e, ap.focus, 1);
}

void wifi_ap_set_event_handler(lv_event_t *e)
{
    m_set_obj_state_border_text(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("%s Clicked", __func__);
    if (lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    switch (item_of(e)) {
    case AP_SSID:
        wifi_text_entry_create(string_res[STR_SSID], info_copy(m_wifi_ap_info.ssid).text, WIFI_ENTRY_AP_SSID);
        break;
    case AP_PSK:
        wifi_text_entry_create(string_res[STR_PSK], info_copy(m_wifi_ap_info.psk).text, WIFI_ENTRY_AP_PSK);
        break;
    case AP_SWITCH:
        ap_switch_toggle();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- text-entry dialog

void wifi_text_entry_create(const char *title, const char *text, int kind)
{
    if (entry.overlay)
        return;
    entry.kind = kind;
    entry.kb_group = lv_group_create();
    entry.input = lv_group_create();
    ui_keypad_to(entry.input);

    const lv_coord_t w = disp_w(), h = disp_h();
    // Opaque: the screen under the keyboard does not show through it, so only the entry reads.
    entry.overlay = ui_obj_create(lv_scr_act(), w, h, kBg, LV_OPA_COVER, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_group_add_obj(entry.input, entry.overlay);
    lv_obj_add_event_cb(entry.overlay, wifi_keyboard_event_cb, LV_EVENT_ALL, nullptr);

    const lv_coord_t box_w = w - kEntryBoxWLess;
    lv_obj_t *box = ui_obj_create(entry.overlay, box_w, h / 4 + kEntryBoxHMore, UI_COLOR_WHITE, LV_OPA_COVER, 0, 0,
                                  LV_ALIGN_CENTER, 0, 0);
    // The title's right edge stands just left of the box's centre, the text field right of it.
    lv_obj_t *title_label = ui_label_create(box, ui_font_get(kEntryFontPx), 0x000000, LV_TEXT_ALIGN_RIGHT,
                                            LV_OPA_COVER, LV_ALIGN_TOP_RIGHT, -(box_w / 2 + kEntryTitleGap),
                                            kEntryTitleY);
    if (title_label)
        lv_label_set_text(title_label, title ? title : "");
    lv_obj_t *field = lv_textarea_create(box);
    lv_obj_set_size(field, w / 2 - kEntryFieldWLess, kEntryFieldH);
    lv_obj_set_pos(field, w / 2 - kEntryFieldXLess, kEntryFieldY);
    lv_obj_set_style_text_font(field, &lv_font_montserrat_34, 0);
    lv_textarea_set_one_line(field, true);
    lv_textarea_set_text(field, text ? text : "");
    lv_obj_add_event_cb(field, ta_event_cb, LV_EVENT_READY, reinterpret_cast<void *>(static_cast<intptr_t>(kind)));

    entry.keyboard = lv_keyboard_create(entry.overlay);
    lv_obj_set_size(entry.keyboard, box_w, h / 2);
    lv_obj_align(entry.keyboard, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_set_style_text_font(entry.keyboard, &lv_font_montserrat_34, 0);
    lv_obj_set_style_text_color(entry.keyboard, lv_color_hex(0x000000), 0);
    // Light keys on the white box's colour. The selected one is told by more than its colour:
    // dark, with its caption and a frame in the highlight, as the focused answers of the
    // questions are.
    lv_obj_set_style_bg_color(entry.keyboard, lv_color_hex(UI_COLOR_WHITE), 0);
    lv_obj_set_style_bg_opa(entry.keyboard, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(entry.keyboard, lv_color_hex(UI_COLOR_LIGHT_GREY), LV_PART_ITEMS);
    lv_obj_set_style_bg_opa(entry.keyboard, LV_OPA_COVER, LV_PART_ITEMS);
    lv_obj_set_style_text_color(entry.keyboard, lv_color_hex(0x000000), LV_PART_ITEMS);
    const lv_style_selector_t focused = LV_PART_ITEMS | LV_STATE_FOCUSED;
    lv_obj_set_style_bg_color(entry.keyboard, lv_color_hex(UI_COLOR_PANEL), focused);
    lv_obj_set_style_text_color(entry.keyboard, lv_color_hex(UI_COLOR_HIGHLIGHT), focused);
    lv_obj_set_style_border_color(entry.keyboard, lv_color_hex(UI_COLOR_HIGHLIGHT), focused);
    lv_obj_set_style_border_width(entry.keyboard, kKeyFrame, focused);
    lv_keyboard_set_textarea(entry.keyboard, field);
    lv_group_add_obj(entry.kb_group, entry.keyboard);
    lv_group_focus_obj(entry.keyboard);
}

void m_key_to_keyboard(lv_event_t *e, lv_group_t *group)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    M_LOGI("%s m_key %u Clicked", __func__, key);
    M_LOGI("key %u", key);
    switch (key) {
    case LV_KEY_UP:
    case LV_KEY_DOWN:
    case LV_KEY_RIGHT:
    case LV_KEY_LEFT:
        lv_group_send_data(group, key);
        break;
    case EVDEV_KEY_MENU:
        if (entry.keyboard)
            lv_event_send(entry.keyboard, LV_EVENT_VALUE_CHANGED, nullptr);
        break;
    case EVDEV_KEY_POWER_LONG:
    case EVDEV_KEY_MENU_LONG:
        M_LOGI("m_key:%u  ini_int[INI_WIFI] %d", key, ini_int[INI_WIFI]);
        entry_close();
        break;
    default:
        break;
    }
}

void wifi_keyboard_event_cb(lv_event_t *e)
{
    m_key_to_keyboard(e, entry.kb_group);
}

void ta_event_cb(lv_event_t *e)
{
    lv_event_code_t code = lv_event_get_code(e);
    if (code != LV_EVENT_READY)
        return;
    int kind = item_of(e);
    M_LOGI("code:%d", code);
    M_LOGI("code:%d val:%d", code, kind);
    const char *typed = lv_textarea_get_text(lv_event_get_target(e));
    const char *text = typed ? typed : "";
    switch (kind) {
    case WIFI_ENTRY_AP_SSID:
        entry_ap_ssid(text);
        break;
    case WIFI_ENTRY_AP_PSK:
        entry_ap_psk(text);
        break;
    case WIFI_ENTRY_STA_PSK:
        entry_sta_psk(text);
        break;
    default:
        break;
    }
    entry_close();
}

int wifi_text_check(const char *text)
{
    if (!text)
        return 0;
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (c == ' ')
            return -1;
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain)
            return -2;
    }
    return 0;
}

// ---------------------------------------------------------------- station screen

void wifi_sta_set_event()
{
    if (sta.root)
        return;
    M_LOGI("%s Clicked", __func__);
    settings_menu_panels_show(0);
    wifi_btn_images_load();
    sta.focus = lv_group_create();
    sta.input = lv_group_create();
    ui_keypad_to(sta.input);

    const lv_coord_t w = disp_w(), h = disp_h();
    sta.root = ui_obj_create(lv_scr_act(), w, h, kBg, LV_OPA_COVER, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_group_add_obj(sta.input, sta.root);
    lv_obj_add_event_cb(sta.root, wifi_sta_main_event_handler, LV_EVENT_KEY, nullptr);
    ui_obj_create(sta.root, w - kStaInnerLess, h - kStaInnerLess, kBg, kPanelOpa, 0, 0, LV_ALIGN_CENTER, 0, 0);
    title_bar(sta.root, w - kStaTitleWLess, kStaTitleH, LV_OPA_COVER, STR_STA_TITLE);

    auto label_at = [&](lv_align_t align, lv_coord_t x, lv_coord_t y) {
        return ui_label_create(sta.root, font(), kStaText, LV_TEXT_ALIGN_LEFT, LV_OPA_COVER, align, x, y);
    };
    sta.ssid_label = label_at(LV_ALIGN_TOP_LEFT, kStaLabelX, kStaSsidY);
    sta.psk_label = label_at(LV_ALIGN_TOP_LEFT, kStaLabelX, kStaPskY);
    sta.ip_label = label_at(LV_ALIGN_TOP_LEFT, kStaLabelX, kStaIpY);
    sta.status_label = label_at(LV_ALIGN_TOP_RIGHT, kStaStatusX, kStaPskY);
    sta_info_labels();
    bool online = wlan_address(ip_text) == 0;
    sta_labels_show(ip_text, online);

    lv_obj_t *sw = text_button(sta.root, LV_ALIGN_TOP_MID, -kStaBtnDX, kStaBtnY, STA_SWITCH, -1, kStaBtnText,
                               wifi_sta_set_event_handler, sta.focus);
    if (sw) {
        sta.switch_img = ui_img_create(sw, nullptr, LV_ALIGN_CENTER, 0, 0);
        sta_switch_image(ini_int[INI_WIFI] == WIFI_STATION);
    }
    text_button(sta.root, LV_ALIGN_TOP_MID, 0, kStaScanBtnY, STA_SCAN, STR_SCAN_BTN, kStaBtnText,
                wifi_sta_set_event_handler, sta.focus);
    text_button(sta.root, LV_ALIGN_TOP_MID, kStaBtnDX, kStaBtnY, STA_CONNECT, STR_CONNECT_BTN, kStaBtnText,
                wifi_sta_set_event_handler, sta.focus);
}

void wifi_sta_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("key %u", lv_event_get_key(e));
    m_key_close_or_focus(e, sta_close, sta.focus, 1);
}

void wifi_sta_set_event_handler(lv_event_t *e)
{
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    int item = item_of(e);
    M_LOGI("%s val %d Clicked", __func__, item);
    if (lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    int mode = ini_int[INI_WIFI];
    M_LOGI("%s ini_int[INI_WIFI] %d Clicked", __func__, mode);
    if (item == STA_SWITCH) {
        ini_int[INI_WIFI] = mode == WIFI_STATION ? WIFI_OFF : WIFI_STATION;
        switch_start();
        return;
    }
    if (mode != WIFI_STATION) {
        toast(string_res[STR_NOT_STATION]);
        return;
    }
    if (item == STA_SCAN) {
        scan_start();
    } else if (item == STA_CONNECT) {
        switch_start();
        char ip[64];
        if (wlan_address(ip) != 0 || !station_address(ip))
            toast(kConnectingText);
    }
}

void wifi_anim_ready_cb(lv_anim_t *a)
{
    static scan_names names; // 4 KiB: not on the main thread's stack
    names.count = 0;
    {
        std::lock_guard<std::mutex> g(scan_lock);
        if (scan_done && scan_list)
            for (int i = 0; i < scan_list->count && i < WPA_SCAN_MAX; i++)
                snprintf(names.ssid[names.count++], WPA_SSID_LEN, "%s", scan_list->ssid[i]);
    }
    if (names.count == 0) {
        // Not finished, or nothing found: the station screen takes the keys again.
        M_LOGI("scan: no network list");
        ui_keypad_to(sta.input);
    } else {
        sta_list_open(names);
    }
    auto *overlay = static_cast<lv_obj_t *>(a->var);
    if (overlay == sta.scan_overlay)
        sta.scan_overlay = nullptr;
    ui_group_del(&sta.scan_group);
    lv_obj_del(overlay);
}

void wifi_list_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("key %u", lv_event_get_key(e));
    m_key_close_or_focus(e, sta_list_close, sta.list_focus, 0);
}

void wifi_list_event_handler(lv_event_t *e)
{
    int index = item_of(e);
    char name[WPA_SSID_LEN] = {};
    bool listed = scan_name(index, name, sizeof(name));
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("%s Clicked:%d", __func__, index);
    if (lv_event_get_key(e) != EVDEV_KEY_MENU || !listed)
        return;
    info_store(m_wifi_sta_info.ssid, sizeof(m_wifi_sta_info.ssid), name);
    char title[192];
    snprintf(title, sizeof(title), "%s:%s", name, string_res[STR_PSK_OF]);
    wifi_text_entry_create(title, "", WIFI_ENTRY_STA_PSK);
}
