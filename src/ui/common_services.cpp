// Small system services of the user interface: the recording clock drawn into the video, the
// storage-space test and the storage screen, the uptime, the date and serial-number imports from
// the removable storage, and the actions behind the codes of the hidden settings pad.
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "sensor/jl_module.h"
#include "tool/m_ini.h"
#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_rtc.h"
#include "tool/m_sdl_tff.h"
#include "tool/m_system.h"
#include "tool/m_system_files.h"
#include "tool/m_system_util.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"
#include "tool/m_clock.h"
#include "tool/m_number.h"

namespace {

// ---- recording clock
// Written by the recorder on the main thread, read by the pull thread every frame.
std::atomic<int64_t> start_sec{0};
std::atomic<int> recDispTime{0};
std::atomic<int64_t (*)()> clock_hook{nullptr};
// The bitmap and the second it shows: the pull thread only.
constexpr int kClockBitmapW = 256;
constexpr int kClockBitmapH = 64;
constexpr int kClockFromRight = 80;
constexpr int kClockY = 75;
constexpr int kRgb888 = 0x700;
int64_t last_drawn_sec = 0;
unsigned char clock_pixels[kClockBitmapW * kClockBitmapH * 3];
rgb_bitmap clock_bitmap{0, 0, clock_pixels};

int64_t now_sec()
{
    int64_t (*hook)() = clock_hook.load();
    return hook ? hook() : m_clock_wall_sec_held();
}

// ---- storage
constexpr const char *kStorage = "/mnt/ums";
constexpr double kLowStorageMb = 100;
constexpr int kStoreTitleId = 44;
constexpr int kStoreUsedId = 45;
constexpr int kStoreFontPx = 48;
constexpr int kStoreTitleY = 30;
constexpr int kStoreTextY = -30;
constexpr int kStoreBarW = 540;
constexpr int kStoreBarH = 20;
constexpr int kStoreBarY = 30;
constexpr lv_opa_t kStorePanelOpa = 204;

// The storage screen: main thread only.
lv_obj_t *store_obj = nullptr;
lv_group_t *store_group = nullptr;
lv_group_t *store_key_group = nullptr;

int uptime_sec = 0;

// ---- imports
constexpr const char *kDateFile = "currentDateTime.dat";
constexpr const char *kSerialFile = "/mnt/ums/deviceSN.dat";
constexpr const char *kSerialKept = "/cfg/ini/deviceSN.dat";
constexpr int kImportMax = 64;
constexpr int kSerialMax = 16;

// Reads the serial-number file into the configuration store; copy: also keep a copy of it and
// take it off the storage.
int serial_number_from(const char *path, bool copy)
{
    if (access(m_path(path).c_str(), F_OK) != 0) {
        if (!copy)
            M_LOGD("%s missing", path);
        return -1;
    }
    char text[kImportMax + 1];
    int len = read_text_file(path, text, kImportMax);
    if (len <= 0) {
        M_LOGE("Not serialNumber file:%s", path);
        return -1;
    }
    // A file written with a line end still names one serial number.
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r'))
        text[--len] = '\0';
    if (len > kSerialMax) {
        M_LOGE(" serialNumber retLen:%d > 16!!!", len);
        return -1;
    }
    // The text becomes a configuration value and part of a folder name on the card: only what a
    // serial number is made of is taken, and the file is left where it is.
    if (strlen(text) != static_cast<size_t>(len) || !serial_number_ok(text)) {
        M_LOGE("serialNumber in %s refused: not printable text or a path", path);
        return -1;
    }
    if (copy) {
        if (file_copy(path, kSerialKept) != 0) {
            M_LOGE("file_copy error file:%s", path);
            file_replace_by_commands("/mnt/ums/deviceSN.dat", kSerialKept);
        }
        file_remove_from_card(path);
    }
    memcpy(serial_number, text, static_cast<size_t>(len)); // len <= 16 < sizeof(serial_number)
    serial_number[len] = '\0';
    write_ini_res_str(ini_key[INI_SERIAL_NUMBER], serial_number);
    return 0;
}

// ---- hidden pad
constexpr uint32_t kPadToastMs = 4000;
constexpr const char *kPadCopyToast = "=========cp log-> usb=========";
constexpr const char *kPadNoCardToast = "=========no card: log not copied=========";
constexpr const char *kConfigFile = "/cfg/ini/config.ini";
std::atomic<void (*)(int)> exit_hook{nullptr};

void end_process()
{
    prepare_app_exit();
    ui_process_exit(0);
}

void pad_adb()
{
    createThreadSimple(1, 1, 0, m_adb_thread, nullptr);
}

void pad_record_list()
{
    set_recoder_video_open_list_onoff(1);
}

void pad_logo()
{
    createThreadSimple(1, 1, 0, m_logo_bak_update_thread, nullptr);
}

void pad_dde()
{
    ini_int[INI_IR_DDE_SWITCH] = 1;
    write_ini_res_int(INI_IR_DDE_SWITCH);
    ini_file_save(kConfigFile);
    end_process();
}

// The logs go to the card only while it is mounted here and no computer holds it: otherwise the
// copy would fill the folder under the mount point, or write a card the computer is writing.
void pad_copy_log(const char *cmd)
{
    if (const char *why = usb_card_not_held()) {
        M_LOGE("logs not copied: %s", why);
        temp_text_display(kPadNoCardToast, kPadToastMs, nullptr);
        return;
    }
    temp_text_display(kPadCopyToast, kPadToastMs, nullptr);
    int status = run_shell_cmd(cmd);
    run_shell_cmd("sync");
    if (status != 0)
        M_LOGE("%s failed: status %d", cmd, status);
}

void pad_copy_oem_log()
{
    pad_copy_log("cp -rf /oem/log /mnt/ums/");
}

void pad_log_to_txt()
{
    pad_log_conf_take("/oem/qox_res/conf/hslog_wr_txt.conf");
    end_process();
}

void pad_copy_user_log()
{
    pad_copy_log("cp -rf /userdata/log /mnt/ums/");
}

void pad_log_off()
{
    pad_log_conf_take("/oem/qox_res/conf/hslog_test_bak.conf");
    end_process();
}

void pad_factory()
{
    factory_mode_start("工厂模式");
}

void pad_bad_pixels()
{
    run_shell_cmd("rm /cfg/ini/bad_save.ini");
    usleep(100000);
    loading_bad_data_res();
}

void pad_low_gain()
{
    factory_low_gain_confirm();
}

struct pad_action {
    int code;
    const char *toast; // null: none
    void (*run)();     // null: recognised, nothing to do
};

constexpr pad_action kPadActions[] = {
    {9271, "=========adb_mode=========", pad_adb},
    {7513, "=========全屏录像=========", pad_record_list},
    {4930, "=========恢复默认logo=========", pad_logo},
    {2674, "=========MINI256 dde=========", pad_dde},
    {1387, nullptr, pad_copy_oem_log}, // its own toast
    {6140, nullptr, pad_log_to_txt},
    {9045, nullptr, pad_copy_user_log},
    {3849, "========Close LOG->TXT==========", pad_log_off},
    {8142, nullptr, pad_factory},
    {3419, nullptr, pad_bad_pixels},
    {3806, nullptr, pad_low_gain},
    {4729, nullptr, nullptr},
    {2071, nullptr, nullptr},
};

} // namespace

int pad_log_conf_take(const char *conf)
{
    // The log tool reads its settings at every start: they give way only to the whole copy.
    return file_replace_by_commands(conf, "/oem/qox_res/conf/hslog_test.conf");
}

// ---------------------------------------------------------------- recording clock

int rec_openSec()
{
    start_sec = now_sec();
    recDispTime = 1;
    return 0;
}

int rec_closeSec()
{
    start_sec = 0;
    recDispTime = 0;
    return 0;
}

void rec_clock_set_time_hook(int64_t (*now)())
{
    clock_hook = now;
}

int rec_time_text_update(int fd, int width, int height)
{
    if (recDispTime != 1 || !get_recorder_state())
        return -1;
    int64_t elapsed = now_sec() - start_sec.load();
    if (elapsed != last_drawn_sec || elapsed == 0) {
        last_drawn_sec = elapsed;
        char text[32];
        snprintf(text, sizeof(text), "%02d:%02d:%02d", static_cast<int>(elapsed / 3600),
                 static_cast<int>(elapsed / 60 % 60), static_cast<int>(elapsed % 60));
        if (RenderUTF8Text(text, 1, 1, 1, 0, &clock_bitmap, sizeof(clock_pixels)) != 0) {
            printf("DrawText fila\n");
            return -1;
        }
        auto_poweroff_touch(1); // a running recording keeps the device on
    }
    if (clock_bitmap.width <= 0 || clock_bitmap.height <= 0)
        return -1;
    display_compose(nullptr, fd, width, height, kRgb888, clock_pixels, -1, clock_bitmap.width, clock_bitmap.height,
                    clock_bitmap.width, clock_bitmap.height, kRgb888, width - kClockFromRight, kClockY, 0, 0);
    return 0;
}

// ---------------------------------------------------------------- storage

int storage_space_low(const char *path)
{
    double total = disk_total_mb(path);
    double used = disk_used_mb(path);
    return total < used + kLowStorageMb ? 1 : 0;
}

void store_state_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    if (key == EVDEV_KEY_MENU_LONG || key == EVDEV_KEY_POWER) {
        sub_win_close(&store_key_group, &store_obj);
        if (!store_obj && store_group) {
            lv_group_del(store_group);
            store_group = nullptr;
        }
        return;
    }
    m_key_to_focus(e, store_key_group, 0);
}

void store_event()
{
    if (store_obj)
        return;
    double total = 0, used = 0;
    if (read_proc_mounts(kStorage)) {
        total = disk_total_mb(kStorage);
        used = disk_used_mb(kStorage);
    }
    lv_disp_t *d = lv_disp_get_default();
    lv_coord_t w = lv_disp_get_hor_res(d);
    lv_coord_t h = lv_disp_get_ver_res(d);
    store_group = lv_group_create();
    store_key_group = lv_group_create();
    if (indev_keypad)
        lv_indev_set_group(indev_keypad, store_key_group);

    store_obj = lv_obj_create(lv_scr_act());
    box_create_at(store_obj, 0x000000, w, h, 0, 0);
    lv_obj_set_style_bg_opa(store_obj, LV_OPA_COVER, 0);
    lv_obj_add_event_cb(store_obj, store_state_main_event_handler, LV_EVENT_KEY, nullptr);
    lv_group_add_obj(store_key_group, store_obj);

    lv_obj_t *panel = lv_obj_create(store_obj);
    box_create_align(panel, UI_COLOR_PANEL, w / 2, h / 2, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_style_bg_opa(panel, kStorePanelOpa, 0);
    lv_group_add_obj(store_group, panel);

    lv_obj_t *title = lv_label_create(panel);
    label_init_style(title, LV_OPA_TRANSP, UI_COLOR_CYAN, 0, ui_font_get(kStoreFontPx), LV_ALIGN_TOP_MID, 0,
                     kStoreTitleY);
    lv_label_set_text(title, string_res[kStoreTitleId]);
    lv_obj_t *size = lv_label_create(panel);
    label_init_style(size, LV_OPA_TRANSP, UI_COLOR_CYAN, 0, ui_font_get(kStoreFontPx), LV_ALIGN_CENTER, 0, kStoreTextY);
    lv_label_set_text_fmt(size, "%s%.1fMB/%.1fMB", string_res[kStoreUsedId], used, total);

    // As the information screen's storage bar.
    ui_storage_bar_create(panel, kStoreBarW, kStoreBarH, LV_ALIGN_CENTER, 0, kStoreBarY, static_cast<int32_t>(used),
                          static_cast<int32_t>(total));
}

// ---------------------------------------------------------------- uptime and whole files

int get_proc_uptime()
{
    char text[64] = {};
    if (read_text_file("/proc/uptime", text, sizeof(text) - 1) <= 0) {
        uptime_sec = 0;
        M_LOGE("uptime value get fail is [%d]", uptime_sec);
        return uptime_sec;
    }
    // "seconds.hundredths idle": the whole seconds, read whole.
    if (!m_whole_in(std::string_view(text, strspn(text, "0123456789")), 0, INT_MAX, &uptime_sec))
        uptime_sec = 0;
    return uptime_sec;
}

char *read_whole_file(const char *path, size_t *len)
{
    FILE *f = path ? m_path_fopen(m_path(path), "rb") : nullptr;
    if (!f) {
        printf("Failed to open file\n");
        return nullptr;
    }
    off_t size = -1;
    if (fseeko(f, 0, SEEK_END) == 0)
        size = ftello(f);
    if (size < 0 || static_cast<uint64_t>(size) >= SIZE_MAX || fseeko(f, 0, SEEK_SET) != 0) {
        fclose(f);
        printf("Failed to read file\n");
        return nullptr;
    }
    auto *buf = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
    if (!buf) {
        fclose(f);
        printf("Failed to allocate memory\n");
        return nullptr;
    }
    size_t n = fread(buf, 1, static_cast<size_t>(size), f);
    fclose(f);
    if (n != static_cast<size_t>(size)) {
        free(buf);
        printf("Failed to read file\n");
        return nullptr;
    }
    buf[n] = '\0';
    if (len)
        *len = n;
    return buf;
}

// ---------------------------------------------------------------- imports from the storage

int sync_udisk_time()
{
    char path[96];
    snprintf(path, sizeof(path), "%s/%s", kStorage, kDateFile);
    if (access(m_path(path).c_str(), F_OK) != 0) {
        M_LOGI("Source File '%s' not exist", path);
        return -1;
    }
    char text[kImportMax + 1];
    int len = read_text_file(path, text, kImportMax);
    if (len <= 0) {
        M_LOGE("Not currentDateTime file:%s", path);
        return -1;
    }
    // Taken once, also when its text is refused.
    file_remove_from_card(path);
    if (WriteRTCTime(text) != 0) {
        M_LOGE("set_devTime failed ");
        return -1;
    }
    char cmd[64];
    snprintf(cmd, sizeof(cmd), "hwclock -s -f %s", "/dev/rtc0");
    run_shell_cmd(cmd);
    return 0;
}

int sync_serial_number()
{
    return serial_number_from(kSerialFile, true);
}

int commp_serial_number()
{
    return serial_number_from(kSerialKept, false);
}

// ---------------------------------------------------------------- hidden pad

void ui_set_process_exit_hook(void (*hook)(int status))
{
    exit_hook = hook;
}

void ui_process_exit(int status)
{
    M_LOGI("exit %d", status);
    if (void (*hook)(int) = exit_hook.load()) {
        hook(status);
        return;
    }
    exit(status);
}

void shadow_hiding_function(int code)
{
    M_LOGI("type:%d", code);
    for (const auto &row : kPadActions) {
        if (row.code != code)
            continue;
        if (row.toast)
            temp_text_display(row.toast, kPadToastMs, nullptr);
        if (row.run)
            row.run();
        return;
    }
}
