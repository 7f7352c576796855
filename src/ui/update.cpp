// The update module. Files at the root of the removable storage are put in place by jobs in
// detached workers; each job's result word is its only hand-over to the main thread, which reads
// it when the job's popup ends. A popup that ends before its worker keeps the keys off and a
// running text up until the word is written, so a slow copy or transfer is never reported failed
// while it goes on. The system image and the application package first ask in the update dialog.
#include "ui/update.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "resource/resource_manager.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "tool/CDevUpdate.h"
#include "tool/m_ini.h"
#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"
#include "tool/m_system_files.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/settings_list_parts.h"
#include "ui/ui_builder.h"

std::atomic<int> update_image_result{0};

namespace {

// ---- files
constexpr const char *kImageSource = "/mnt/ums/update.img";
constexpr const char *kImageCopy = "/userdata/update.img";
constexpr const char *kOemCopy = "/userdata/oem.img";
constexpr const char *kLogoKernelSource = "/mnt/ums/logo.jpg";
constexpr const char *kLogoAppSource = "/mnt/ums/logo_app.jpg";
constexpr const char *kUbootLogo = "/oem/qox_res/logo/logo_uboot.bmp";
constexpr const char *kKoSource = "/mnt/ums/8723ds.ko";
constexpr const char *kKoTarget = "/vendor/lib/modules/8723ds.ko";
constexpr const char *kIconSource = "/mnt/ums/icon_laser_target.png";
constexpr const char *kIconTarget = "/oem/qox_res/ui_Q/icon_laser_target.png";
constexpr const char *kConfigSource = "/mnt/ums/config.ini";
constexpr const char *kConfigTarget = "/cfg/ini/config.ini";
constexpr const char *kFirmwareSource = "/mnt/ums/ir_fw.bin";
constexpr const char *kPaletteSource = "/mnt/ums/ir_lut.bin";
constexpr const char *kPackagePrefix = "vr_app";
// Beside the installed file until it is complete, then moved over it.
constexpr const char *kNewSuffix = ".new";

// ---- commands
constexpr const char *kClearUserdata = "rm /userdata/*";
constexpr const char *kUpdateEngineCmd =
    "updateEngine --image_url=/userdata/update.img --misc=update --savepath=/userdata/update.img";
constexpr const char *kOemWriteCmd = "dd if=/userdata/oem.img  of=/dev/block/by-name/oem";

// ---- texts (string ids) and fixed texts
constexpr int kStrOk = 50;
constexpr int kStrCancel = 51;
constexpr int kStrPackageBad = 85;
constexpr int kStrSoftwareUpdate = 86;
constexpr int kStrPackageAsk = 87;
constexpr int kStrUpdating = 88;
constexpr int kStrKeepPower = 89;
constexpr int kStrDone = 90;
constexpr int kStrImageTitle = 91;
constexpr int kStrImageAsk = 92;
constexpr int kStrUpdated = 93;
constexpr int kStrFailed = 94;
constexpr int kStrLogo = 95;
constexpr int kStrPalette = 96;
constexpr int kStrDisconnectUsb = 155;
constexpr int kStrOtherDevice = 185;
constexpr int kStrConfigRefused = 186;
constexpr int kStrDriverOtherMachine = 187;
constexpr int kStrInstalledVersion = 188;
constexpr int kStrNotNewer = 189;
constexpr int kStrOfferedVersion = 190;
constexpr int kStrFileDamaged = 191;
constexpr int kStrFileCut = 192;
constexpr const char *kKoText = "update:.ko-data";
constexpr const char *kIconText = "update:laser-icon";
constexpr const char *kConfigText = "update:config";
constexpr const char *kFirmwareText = "探测器固件更新......";
constexpr const char *kFirmwareOk = "探测器固件升级成功!";
constexpr const char *kFirmwareFailed = "探测器固件升级失败!";

// ---- popup times (ms, before the popups' stretch)
constexpr uint32_t kImagePopupMs = 25000;
constexpr uint32_t kShortPopupMs = 2000;
constexpr uint32_t kFirmwarePopupMs = 20000;
constexpr uint32_t kPalettePopupMs = 5000;
constexpr uint32_t kPackagePopupMs = 3000;
constexpr uint32_t kResultMs = 2000;
constexpr uint32_t kPackageResultMs = 1000;
constexpr uint32_t kFirmwareResultMs = 1000;
constexpr uint32_t kJobPollMs = 200;

// ---- dialog layout
constexpr uint32_t kDialogColor = 0x000000;
constexpr uint32_t kPanelColor = 0x020D10;
constexpr lv_opa_t kPanelOpa = 204;
constexpr lv_coord_t kPanelWExtra = 160;
constexpr lv_coord_t kPanelHLess = 28;
constexpr lv_coord_t kLabelY[] = {14, 70, 128, 186};
constexpr int kFontPx = 32;
constexpr lv_coord_t kBtnW = 254;
constexpr lv_coord_t kBtnH = 91;
constexpr lv_coord_t kBtnBorder = 8;
constexpr uint32_t kBtnColor = 0xFFFFFF;
constexpr uint32_t kBtnBorderColor = 0xC6CE4E;
constexpr uint32_t kOkTextColor = 0xC6CE4E;
constexpr uint32_t kCancelTextColor = 0x23242B;
constexpr lv_coord_t kBtnInsetX = 16;
constexpr lv_coord_t kBtnInsetY = -20;

// ---- state (main thread, except the result words)
// Set when the system-image dialog opens, cleared when it is cancelled.
int dialog_open_mark;
// Result words of the jobs: -1 running, 1 success, 0 failure (or not run).
std::atomic<int> logo_result{0};
std::atomic<int> ko_result{0};
std::atomic<int> icon_result{0};
std::atomic<int> config_result{0};
std::atomic<int> firmware_result{0};
std::atomic<int> palette_result{0};
// The last installing package check.
int package_result = -1;

char app_version[APP_VERSION_LEN + 1];
char app_model[APP_MODEL_LEN + 1];

struct dialog_ui {
    lv_obj_t *root = nullptr;
    lv_group_t *key_group = nullptr; // the root alone: the keypad's group while the dialog is open
    lv_group_t *btn_group = nullptr;
};
dialog_ui dlg;

// A finished job's result, shown on the main thread.
using job_report_fn = void (*)(int result);

struct job_wait {
    std::atomic<int> *result;
    job_report_fn report;
};

// 0 when the file is there and readable, -1 missing, -2 unreadable.
int source_check(const char *path)
{
    const std::string p = m_path(path);
    if (access(p.c_str(), F_OK) != 0) {
        M_LOGD("Source File '%s' not exist", path);
        return -1;
    }
    if (access(p.c_str(), R_OK) != 0) {
        M_LOGD("Source File '%s' UnReadable", path);
        return -2;
    }
    return 0;
}

// The result word goes to "running" before the worker exists, so no popup end can read an old one.
void job_start(std::atomic<int> &result, void *(*worker)(void *))
{
    result = -1;
    if (createThreadSimple(1, 1, 0, worker, nullptr) != 0) {
        M_LOGE("no worker for the update job");
        result = 0;
    }
}

// Why the last configuration from the card was refused; written by the worker before its result
// word, read on the main thread after it.
config_refusal config_refused;

bool config_acceptable(const char *path)
{
    return config_restore_check(path, &config_refused) == 0;
}

// Why the last driver from the card was refused (ko_refusal).
enum { KO_TAKEN = 0, KO_DAMAGED = 1, KO_OTHER_MACHINE = 2 };
std::atomic<int> ko_refusal{KO_TAKEN};

// A kernel module as the Wi-Fi driver must be: a relocatable ELF object for the device's processor
// (32-bit ARM, little-endian) whose section table lies within the file, carrying the kernel's
// version mark. An empty or cut file, a module built for another machine, or any other file would
// leave the device without Wi-Fi.
bool ko_acceptable(const char *path)
{
    const std::string text = m_path_read_text(m_path(path));
    const auto *b = reinterpret_cast<const unsigned char *>(text.data());
    auto u16 = [&](size_t at) { return static_cast<unsigned>(b[at] | b[at + 1] << 8); };
    auto u32 = [&](size_t at) { return static_cast<unsigned long long>(u16(at) | u16(at + 2) << 16); };
    const char *why = nullptr;
    int refusal = KO_DAMAGED;
    if (text.size() < WIFI_KO_MIN_BYTES)
        why = "too short to be a kernel module";
    else if (memcmp(text.data(), ELFMAG, SELFMAG) != 0)
        why = "not an ELF file";
    else if (b[EI_CLASS] != ELFCLASS32 || b[EI_DATA] != ELFDATA2LSB || u16(offsetof(Elf32_Ehdr, e_machine)) != EM_ARM) {
        why = "built for another machine than 32-bit little-endian ARM";
        refusal = KO_OTHER_MACHINE;
    } else if (u16(offsetof(Elf32_Ehdr, e_type)) != ET_REL)
        why = "not a relocatable object";
    else if (u16(offsetof(Elf32_Ehdr, e_shentsize)) != sizeof(Elf32_Shdr) || u16(offsetof(Elf32_Ehdr, e_shnum)) == 0 ||
             u32(offsetof(Elf32_Ehdr, e_shoff)) < sizeof(Elf32_Ehdr) ||
             u32(offsetof(Elf32_Ehdr, e_shoff)) + u16(offsetof(Elf32_Ehdr, e_shnum)) * sizeof(Elf32_Shdr) > text.size())
        why = "its section table does not lie within the file (cut short?)";
    else if (!memmem(text.data(), text.size(), "vermagic=", 9))
        why = "without the kernel's version mark";
    if (why) {
        M_LOGE("Wi-Fi driver %s refused: %s (%zu bytes)", path, why, text.size());
        ko_refusal = refusal;
        return false;
    }
    return true;
}

// The main screen loads the icon at every start: only a picture that decodes whole takes its place.
bool icon_acceptable(const char *path)
{
    return image_decodes(path, IMAGE_MAX_SIDE);
}

// The installed file is replaced only by a complete copy: the copy lands beside it and is moved
// over it, so a failed copy leaves the installed file (and the source) as they were. With a
// bound, a larger source is not copied (-2); with a check, a copy it refuses is not moved (-1, as
// any other failure).
constexpr int kTooLarge = -2;

int replace_file(const char *source, const char *target, long long max_bytes = -1,
                 bool (*check)(const char *path) = nullptr)
{
    const std::string tmp = std::string(target) + kNewSuffix;
    struct stat st;
    if (max_bytes >= 0 && (stat(m_path(source).c_str(), &st) != 0 || st.st_size > max_bytes)) {
        M_LOGE("%s refused: more than the %lld bytes it may hold", source, max_bytes);
        return kTooLarge;
    }
    if (settings_run_cmd("cp %s %s", source, tmp.c_str()) != 0) {
        M_LOGE("copy %s failed", source);
        settings_run_cmd("rm -f %s", tmp.c_str());
        return -1;
    }
    if (check && !check(tmp.c_str())) {
        M_LOGE("%s refused: %s stays as it was", source, target);
        settings_run_cmd("rm -f %s", tmp.c_str());
        return -1;
    }
    // On the storage before it takes the name, and the name on the storage after.
    settings_run_cmd("sync");
    if (settings_run_cmd("mv %s %s", tmp.c_str(), target) != 0) {
        M_LOGE("replace %s failed", target);
        settings_run_cmd("rm -f %s", tmp.c_str());
        return -1;
    }
    settings_run_cmd("sync");
    return 0;
}

void wait_tick(lv_timer_t *t)
{
    auto *w = static_cast<job_wait *>(t->user_data);
    int r = w->result->load();
    if (r < 0)
        return;
    job_report_fn report = w->report;
    delete w;
    lv_timer_del(t);
    full_screen_text_del();
    report(r);
}

// The end of a job's popup, its object already gone: the result now, or once the worker has it.
void job_popup_end(std::atomic<int> &result, job_report_fn report)
{
    int r = result.load();
    if (r >= 0) {
        report(r);
        return;
    }
    M_LOGI("update job still running");
    ui_keypad_enable(false);
    full_screen_text_show(string_res[kStrUpdating]);
    lv_timer_create(wait_tick, kJobPollMs, new job_wait{&result, report});
}

void progress_popup_del(lv_anim_t *a)
{
    lv_obj_del(static_cast<lv_obj_t *>(a->user_data));
}

void text_popup_del(lv_anim_t *a)
{
    lv_obj_del(static_cast<lv_obj_t *>(a->var));
}

// The two texts of the string table, apart (" ") or on two lines (" \n ").
void two_strings(char *out, size_t size, const char *between, int first, int second)
{
    snprintf(out, size, "%s%s%s", string_res[first], between, string_res[second]);
}

void show_failed()
{
    temp_text_display(string_res[kStrFailed], kResultMs, nullptr);
}

// "Update failed" and, on the line below, why (a text of the string table and what it names).
void show_failed_because(const char *why, const std::string &what = "")
{
    char text[320];
    snprintf(text, sizeof(text), "%s\n%s%s%s", string_res[kStrFailed], why, what.empty() ? "" : " ", what.c_str());
    temp_text_display(text, kResultMs, nullptr);
}

// A name read from a file from outside, as the screen may show it: letters, digits and "_:.-"
// only (anything else as "?"), at most 40 characters.
std::string shown_name(const std::string &name)
{
    std::string out;
    for (char c : name.substr(0, 40))
        out += isalnum(static_cast<unsigned char>(c)) || strchr("_:.-", c) ? c : '?';
    return out;
}

void show_updated_done()
{
    char text[256];
    two_strings(text, sizeof(text), " ", kStrUpdated, kStrDone);
    temp_text_display(text, kResultMs, nullptr);
}

// ---- application package
// Set when the program stops: a package worker ends at its next piece.
std::atomic<int> package_stop{0};
// The package workers running, so the stop can wait for them.
std::atomic<int> package_reading{0};
std::atomic<int> package_check_result{0};
std::atomic<int> package_install_result{0};
constexpr int kStopWaitSteps = 200;
constexpr useconds_t kStopWaitStepUs = 10000;

// The version and model go to buffers of the worker, copied on the main thread by the report.
char check_version[APP_VERSION_LEN + 1];
char check_model[APP_MODEL_LEN + 1];

// The package's path on the card, as the worker read it.
std::string read_package;

int package_read(int mode)
{
    package_reading++;
    int r = app_package_read(kPackagePrefix, check_version, check_model, mode, &package_stop, &read_package);
    package_reading--;
    return r;
}

void *package_check_thread(void *)
{
    package_check_result = package_read(0) == 0 ? 1 : 0;
    return nullptr;
}

// The installed package leaves the card, whatever its name: it is not offered again as new.
void *package_install_thread(void *)
{
    const bool installed = package_read(1) == 0;
    if (installed && file_remove(read_package.c_str()) != 0)
        M_LOGE("%s installed but not removed from the card", read_package.c_str());
    package_install_result = installed ? 1 : 0;
    return nullptr;
}

// ---- results

// A bad package is reported and the entry goes on to the system image, as after a missing one;
// a package of another device says so.
void report_package_check(int result)
{
    ui_keypad_enable(true);
    if (result != 1) {
        M_LOGI("no application package to offer");
        if (app_package_refusal() == APP_PACK_OTHER_MODEL) {
            char text[256];
            snprintf(text, sizeof(text), "%s\n%s", string_res[kStrPackageBad], string_res[kStrOtherDevice]);
            temp_text_display(text, kResultMs, nullptr);
        } else {
            temp_text_display(string_res[kStrPackageBad], kPackageResultMs, nullptr);
        }
        update_Firmware();
        return;
    }
    memcpy(app_version, check_version, sizeof(app_version));
    memcpy(app_model, check_model, sizeof(app_model));
    updateEngine_event(UPDATE_DIALOG_PACKAGE);
}

void report_package_install(int result)
{
    package_result = result == 1 ? 0 : -1;
    ui_keypad_enable(true);
    if (result != 1) {
        // A good package the device could not store is no bad package: the user is told why.
        if (int err = app_package_write_error()) {
            char text[256];
            snprintf(text, sizeof(text), "%s\n%s", string_res[kStrFailed],
                     err == ENOSPC ? "No space left on the device" : strerror(err));
            temp_text_display(text, kResultMs, nullptr);
            return;
        }
        temp_text_display(string_res[kStrPackageBad], kPackageResultMs, nullptr);
        return;
    }
    M_LOGI("===========Application update==============");
    temp_text_display(string_res[kStrUpdated], kPackageResultMs, app_pak_exit_cb);
}

void poweroff_after_toast(lv_anim_t *a)
{
    text_popup_del(a);
    ui_keypad_enable(true);
    shutdown_off();
}

// Set by the image job when the copy was refused because a computer took (or held) the card.
std::atomic<bool> image_card_taken{false};

void report_image(int result)
{
    if (result != 1) {
        if (image_card_taken)
            show_failed_because(string_res[kStrDisconnectUsb]);
        else
            show_failed();
        return;
    }
    M_LOGI("Upgrading......");
    temp_text_display(string_res[kStrUpdated], kResultMs, poweroff_after_toast);
}

void report_logo(int result)
{
    if (result != 1) {
        show_failed();
        return;
    }
    show_updated_done();
    file_remove_from_card(kLogoKernelSource);
    file_remove_from_card(kLogoAppSource);
}

void report_ko(int result)
{
    if (result != 1) {
        if (ko_refusal == KO_OTHER_MACHINE)
            show_failed_because(string_res[kStrDriverOtherMachine]);
        else if (ko_refusal == KO_DAMAGED)
            show_failed_because(string_res[kStrFileDamaged]);
        else
            show_failed();
        return;
    }
    file_remove_from_card(kKoSource);
    ui_keypad_enable(true);
}

void report_icon(int result)
{
    if (result != 1)
        show_failed();
    else
        ui_keypad_enable(true);
}

// The new configuration is read before the exit path saves it, so the stop keeps the new values.
void report_config(int result)
{
    if (result != 1) {
        switch (config_refused.kind) {
        case CONFIG_DAMAGED: show_failed_because(string_res[kStrFileDamaged]); break;
        case CONFIG_CUT: show_failed_because(string_res[kStrFileCut]); break;
        case CONFIG_BAD_KEY: show_failed_because(string_res[kStrConfigRefused], shown_name(config_refused.key)); break;
        default: show_failed(); break;
        }
        return;
    }
    loading_ini_res();
    prepare_app_exit();
    ui_process_exit(0);
}

void report_firmware(int result)
{
    if (result != 1) {
        open_VI_VO_Chn();
        set_stop_check_vi_data(1);
        temp_text_display(kFirmwareFailed, kFirmwareResultMs, nullptr);
        return;
    }
    temp_text_display(kFirmwareOk, kFirmwareResultMs, nullptr);
    shutdown_off();
}

void report_palette(int result)
{
    if (result != 1)
        show_failed();
    else
        show_updated_done();
}

// ---- popup ends

void logo_popup_ready(lv_anim_t *a)
{
    progress_popup_del(a);
    job_popup_end(logo_result, report_logo);
}

void ko_popup_ready(lv_anim_t *a)
{
    progress_popup_del(a);
    job_popup_end(ko_result, report_ko);
}

void icon_popup_ready(lv_anim_t *a)
{
    text_popup_del(a);
    job_popup_end(icon_result, report_icon);
}

void config_popup_ready(lv_anim_t *a)
{
    text_popup_del(a);
    job_popup_end(config_result, report_config);
}

void firmware_popup_ready(lv_anim_t *a)
{
    progress_popup_del(a);
    job_popup_end(firmware_result, report_firmware);
}

void palette_popup_ready(lv_anim_t *a)
{
    progress_popup_del(a);
    job_popup_end(palette_result, report_palette);
}

// ---- dialog

lv_obj_t *white_label(lv_obj_t *parent, lv_coord_t y, const char *text)
{
    lv_obj_t *l = ui_label_create(parent, ui_font_get(kFontPx), UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                  LV_ALIGN_TOP_MID, 0, y);
    lv_label_set_text(l, text ? text : "");
    return l;
}

// A line holding the package's own fields: one line across the panel, ending with dots when it
// does not fit, so a line break or a long field of theirs never covers the line below.
lv_obj_t *field_line(lv_obj_t *parent, lv_coord_t y, const char *text)
{
    lv_obj_t *line = white_label(parent, y, text);
    lv_obj_set_size(line, settings_disp_w() / 2 + kPanelWExtra - 2 * kBtnInsetX,
                    lv_font_get_line_height(ui_font_get(kFontPx)));
    lv_label_set_long_mode(line, LV_LABEL_LONG_DOT);
    return line;
}

void dialog_button(lv_obj_t *panel, lv_align_t align, lv_coord_t x, int text, uint32_t text_color,
                   lv_event_cb_t handler, int type)
{
    ui_answer_create(panel, kBtnW, kBtnH, kBtnColor, kBtnBorder, kBtnBorderColor, align, x, kBtnInsetY,
                     ui_font_get(kFontPx), string_res[text], text_color, handler,
                     reinterpret_cast<void *>(static_cast<intptr_t>(type)), dlg.btn_group);
}

// Every close gives the keys back to the information screen and deletes both groups.
void dialog_close()
{
    info_keys_return();
    ui_group_del(&dlg.btn_group);
    ui_group_del(&dlg.key_group);
    ui_obj_del_safe(&dlg.root);
}

void dialog_cancel()
{
    dialog_close();
    dialog_open_mark = 0;
}

void image_confirmed()
{
    char text[256];
    two_strings(text, sizeof(text), " \n ", kStrUpdating, kStrKeepPower);
    progress_popup_show(text, kImagePopupMs, updateEngine_anim_callback);
    job_start(update_image_result, m_update_thread);
}

// The package is installed by a worker while the popup runs; the popup's end waits for it.
void package_confirmed()
{
    package_result = -1;
    char text[256];
    two_strings(text, sizeof(text), " \n ", kStrUpdating, kStrKeepPower);
    progress_popup_show(text, kPackagePopupMs, app_update_anim_ready_cb);
    job_start(package_install_result, package_install_thread);
}

bool card_still_ours()
{
    return usb_card_not_held() == nullptr;
}

// Copies the storage's image to "/userdata" after clearing it; true when the copy is whole. The
// copy stops as soon as a computer takes the card, and a copy that is not used is removed: it
// would fill "/userdata".
bool image_to_userdata(const char *copy)
{
    image_card_taken = false;
    if (const char *why = usb_card_not_held()) {
        M_LOGE("%s not read: %s", kImageSource, why);
        image_card_taken = true;
        return false;
    }
    run_shell_cmd(kClearUserdata);
    const int copied = file_copy_while(kImageSource, copy, card_still_ours);
    // A computer that took the card during the copy may have changed what was read.
    if (copied == FILE_COPY_STOPPED || (copied == 0 && usb_storage_held())) {
        M_LOGE("%s not used: a computer took the card during the copy", kImageSource);
        image_card_taken = true;
    } else if (copied != 0) {
        M_LOGE("file_copy %s failed", kImageSource);
    } else {
        M_LOGI("file_copy successfully");
        return true;
    }
    if (copied == 0)
        file_remove(copy);
    return false;
}

} // namespace

// ---------------------------------------------------------------- start operations

int update_Firmware()
{
    if (dialog_open_mark)
        return -1;
    int r = source_check(kImageSource);
    if (r < 0)
        return r;
    dialog_open_mark = 1;
    updateEngine_event(UPDATE_DIALOG_IMAGE);
    return 0;
}

int update_Logo()
{
    if (logo_result != 0)
        return -1;
    int r = source_check(kLogoKernelSource);
    if (r < 0)
        return r;
    r = source_check(kLogoAppSource);
    if (r < 0)
        return r - 2;
    progress_popup_show(string_res[kStrLogo], kShortPopupMs, logo_popup_ready);
    job_start(logo_result, m_logo_update_thread);
    return 0;
}

int update_wifi_ko()
{
    if (ko_result != 0)
        return -1;
    int r = source_check(kKoSource);
    if (r < 0)
        return r;
    progress_popup_show(kKoText, kShortPopupMs, ko_popup_ready);
    job_start(ko_result, m_KO_update_thread);
    return 0;
}

int update_laser_icon()
{
    int r = source_check(kIconSource);
    if (r < 0)
        return r;
    temp_text_display(kIconText, kShortPopupMs, icon_popup_ready);
    job_start(icon_result, m_laser_icon_update_thread);
    return 0;
}

int update_config()
{
    int r = source_check(kConfigSource);
    if (r < 0)
        return r;
    temp_text_display(kConfigText, kShortPopupMs, config_popup_ready);
    job_start(config_result, m_config_update_thread);
    return 0;
}

int update_jl_firmware()
{
    if (firmware_result != 0)
        return -1;
    int r = source_check(kFirmwareSource);
    if (r < 0)
        return r;
    // The core's video stops while it takes the firmware: the pipeline must not take the silence
    // for a lost core and restart itself (and the output) in the middle of the transfer.
    set_stop_check_vi_data(0);
    close_VI_VO_Chn();
    progress_popup_show(kFirmwareText, kFirmwarePopupMs, firmware_popup_ready);
    job_start(firmware_result, m_jl_firmware_update_thread);
    return 0;
}

int update_lut()
{
    if (palette_result != 0)
        return -1;
    int r = source_check(kPaletteSource);
    if (r < 0)
        return r;
    progress_popup_show(string_res[kStrPalette], kPalettePopupMs, palette_popup_ready);
    job_start(palette_result, m_lut_update_thread);
    return 0;
}

// A package too large (or too small) to be one is refused before a byte of it is read; any other
// is checked by a worker, the keys off and the running text up until it ends.
int app_package_check()
{
    char path[512];
    long long size = app_package_find(kPackagePrefix, path, sizeof(path));
    if (!app_package_size_ok(size)) {
        if (size >= 0)
            M_LOGE("%s: %lld bytes, not a package", path, size);
        M_LOGI("no application package to offer");
        temp_text_display(string_res[kStrPackageBad], kPackageResultMs, nullptr);
        return -1;
    }
    job_start(package_check_result, package_check_thread);
    job_popup_end(package_check_result, report_package_check);
    return 0;
}

void update_jobs_stop()
{
    package_stop = 1;
    // A worker sees the word between two pieces of 1 MiB; it is given far more than that takes.
    for (int i = 0; i < kStopWaitSteps && package_reading.load() != 0; i++)
        usleep(kStopWaitStepUs);
    if (package_reading.load() != 0)
        M_LOGE("the package worker did not stop");
}

// ---------------------------------------------------------------- update dialog

void updateEngine_event(int type)
{
    if (dlg.root)
        return;
    dlg.btn_group = lv_group_create();
    dlg.key_group = settings_key_group_create();
    dlg.root = settings_solid_root(dlg.key_group, updateEngine_main_event_handler, kDialogColor);
    lv_obj_t *panel = ui_obj_create(dlg.root, settings_disp_w() / 2 + kPanelWExtra,
                                    settings_disp_h() / 2 - kPanelHLess, kPanelColor, kPanelOpa, 0, 0,
                                    LV_ALIGN_CENTER, 0, 0);
    if (type == UPDATE_DIALOG_PACKAGE) {
        char package[APP_MODEL_LEN + APP_VERSION_LEN + 8];
        snprintf(package, sizeof(package), "%s_V%s", app_model, app_version);
        white_label(panel, kLabelY[0], string_res[kStrSoftwareUpdate]);
        field_line(panel, kLabelY[1], package);
        white_label(panel, kLabelY[2], string_res[kStrPackageAsk]);
    } else if (type == UPDATE_DIALOG_PACKAGE_NOT_NEWER) {
        char line[160];
        white_label(panel, kLabelY[0], string_res[kStrNotNewer]);
        snprintf(line, sizeof(line), "%s: V%s", string_res[kStrInstalledVersion], APP_SOFTWARE_VERSION);
        field_line(panel, kLabelY[1], line);
        snprintf(line, sizeof(line), "%s: V%s", string_res[kStrOfferedVersion], app_version);
        field_line(panel, kLabelY[2], line);
        white_label(panel, kLabelY[3], string_res[kStrPackageAsk]);
    } else {
        white_label(panel, kLabelY[0], string_res[kStrImageTitle]);
        white_label(panel, kLabelY[1], string_res[kStrImageAsk]);
    }
    dialog_button(panel, LV_ALIGN_BOTTOM_LEFT, kBtnInsetX, kStrOk, kOkTextColor, updateEngine_yes_event_handler,
                  type);
    dialog_button(panel, LV_ALIGN_BOTTOM_RIGHT, -kBtnInsetX, kStrCancel, kCancelTextColor,
                  updateEngine_cancel_event_handler, type);
    M_LOGI("update dialog %d", type);
}

void updateEngine_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    M_LOGI("key %u", key);
    // The button group is gone with the dialog: the key ends here.
    if (key == EVDEV_KEY_MENU_LONG) {
        dialog_cancel();
        return;
    }
    m_key_to_focus(e, dlg.btn_group, 1);
}

void updateEngine_cancel_event_handler(lv_event_t *e)
{
    m_set_obj_state_border_text(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    dialog_cancel();
}

void updateEngine_yes_event_handler(lv_event_t *e)
{
    m_set_obj_state_border_text(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    int type = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
    // The system image's mark stays: it is not offered again in this run.
    dialog_close();
    if (type == UPDATE_DIALOG_PACKAGE && app_version_compare(app_version, APP_SOFTWARE_VERSION) <= 0) {
        // Not newer than the program installed: asked again, with both versions.
        M_LOGI("package version %s is not newer than %s: asked again", app_version, APP_SOFTWARE_VERSION);
        updateEngine_event(UPDATE_DIALOG_PACKAGE_NOT_NEWER);
    } else if (type == UPDATE_DIALOG_PACKAGE || type == UPDATE_DIALOG_PACKAGE_NOT_NEWER) {
        package_confirmed();
    } else {
        image_confirmed();
    }
}

// ---------------------------------------------------------------- jobs

void *m_update_thread(void *)
{
    update_image_result = -1;
    if (!image_to_userdata(kImageCopy)) {
        update_image_result = 0;
        return nullptr;
    }
    // The image counts as taken only when the update engine accepted it; a refused copy goes.
    int status = run_shell_cmd(kUpdateEngineCmd);
    if (status != 0) {
        M_LOGE("updateEngine failed: status %d", status);
        file_remove(kImageCopy);
    }
    update_image_result = status == 0 ? 1 : 0;
    return nullptr;
}

void *m_update_oem_thread(void *)
{
    update_image_result = -1;
    if (!image_to_userdata(kOemCopy)) {
        update_image_result = 0;
        return nullptr;
    }
    int status = run_shell_cmd(kOemWriteCmd);
    // The partition holds the image only once it reached the storage.
    if (status == 0)
        status = run_shell_cmd("sync");
    if (status != 0) {
        M_LOGE("dd failed: status %d", status);
        file_remove(kOemCopy);
        update_image_result = 0;
        return nullptr;
    }
    M_LOGI("update oem success");
    update_image_result = 1;
    return nullptr;
}

void *m_logo_update_thread(void *)
{
    logo_result = write_boot_logo(kUbootLogo, kLogoKernelSource, kLogoAppSource) == 1 ? 1 : 0;
    return nullptr;
}

void *m_KO_update_thread(void *)
{
    ko_refusal = KO_TAKEN;
    const int replaced = replace_file(kKoSource, kKoTarget, WIFI_KO_MAX_BYTES, ko_acceptable);
    if (replaced == kTooLarge)
        ko_refusal = KO_DAMAGED;
    ko_result = replaced == 0 ? 1 : 0;
    return nullptr;
}

void *m_laser_icon_update_thread(void *)
{
    if (replace_file(kIconSource, kIconTarget, IMAGE_FILE_MAX_BYTES, icon_acceptable) != 0) {
        icon_result = 0;
        return nullptr;
    }
    M_LOGI("update icon success");
    file_remove_from_card(kIconSource);
    icon_result = 1;
    return nullptr;
}

void *m_config_update_thread(void *)
{
    // The user's configuration gives way only to a copy that a start would take as it stands: a
    // refused file leaves it as it was (and the card's file where it is), and the popup's end
    // tells the user.
    config_refused = config_refusal{};
    const int replaced = replace_file(kConfigSource, kConfigTarget, INI_FILE_MAX_BYTES, config_acceptable);
    if (replaced != 0) {
        if (replaced == kTooLarge)
            config_refused.kind = CONFIG_DAMAGED;
        config_result = 0;
        return nullptr;
    }
    M_LOGI("update config success");
    file_remove_from_card(kConfigSource);
    config_result = 1;
    return nullptr;
}

void *m_jl_firmware_update_thread(void *)
{
    M_LOGI(" update ir_fw.bin!!!");
    // The core link reads the file by its path on this machine.
    if (jl_firmware_update(m_path(kFirmwareSource).c_str()) < 0) {
        M_LOGE("update jl_firmware failed");
        firmware_result = 0;
        return nullptr;
    }
    M_LOGI(" update jl_firmware success");
    file_remove_from_card(kFirmwareSource);
    run_shell_cmd("sync");
    firmware_result = 1;
    return nullptr;
}

void *m_lut_update_thread(void *)
{
    if (jl_pallet_update(m_path(kPaletteSource).c_str()) < 0) {
        M_LOGE("update jl_lut failed");
        palette_result = 0;
        return nullptr;
    }
    M_LOGI(" update jl_lut success");
    file_remove_from_card(kPaletteSource);
    run_shell_cmd("sync");
    palette_result = 1;
    return nullptr;
}

// ---------------------------------------------------------------- popup ends

void updateEngine_anim_callback(lv_anim_t *a)
{
    progress_popup_del(a);
    job_popup_end(update_image_result, report_image);
}

void app_update_anim_ready_cb(lv_anim_t *a)
{
    progress_popup_del(a);
    job_popup_end(package_install_result, report_package_install);
}
