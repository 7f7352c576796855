// Main screen: the actions behind LEFT and RIGHT. A photo, the start and stop of a recording,
// one shutter correction with its icon, and the palette popup after a palette step. The results
// are shown as a toast, one at a time, in the lower right of the screen. All on the main thread;
// the photo and the start of a recording wait for their file from a timer, only the stop of a
// recording polls for its name (at most 20 polls).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "hal/evdev.h"
#include "sensor/ir_mode_api.h"
#include "sensor/jl_module.h"
#include "sensor/m_photo.h"
#include "sensor/m_recorder.h"
#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"
#include "tool/m_system_util.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/main_view_parts.h"
#include "ui/ui_builder.h"

namespace {

constexpr const char *kStorage = "/mnt/ums";
constexpr const char *kPhotoDir = "/mnt/ums/Photo";
constexpr const char *kVideoDir = "/mnt/ums/Video";
constexpr int kNamePolls = 20;
constexpr useconds_t kRecordPollUs = 20000;
// A photo's picture is looked for from a timer, so the screen and the keys go on meanwhile; on
// a busy machine it may take a good part of a second. Only an encoder that delivers nothing in
// this long is a failure.
constexpr uint32_t kPhotoPollMs = 10;
constexpr uint32_t kPhotoWaitMs = 5000;
// The same for the first file of a recording: the multiplexer names it once its first pictures
// are encoded, which on a busy machine may take well over the half second of old.
constexpr uint32_t kRecordPollMs = 20;
constexpr uint32_t kRecordWaitMs = 5000;

// Toast: picture box in the lower right, the text under it.
constexpr int kToastFromRight = 427;
constexpr int kToastFromBottom = 242;
constexpr int kToastPicSize = 95;
constexpr int kToastMs = 500;
constexpr int kToastTextExtraW = 460;
constexpr int kToastTextH = 60;
constexpr int kToastFontPx = 32;

// Palette popup: a wide strip above the picture centre, the name under it.
constexpr int kPaletteFromCentre = 228;
constexpr int kPaletteY = 90;
constexpr int kPaletteStripW = 460;
constexpr int kPaletteStripH = 18;
constexpr int kPaletteMs = 1000;
constexpr lv_opa_t kPaletteStripOpa = 204;

// Shutter icon: 76 x 76 left of the centre; the first picture for 1.2 s, the second for 0.5 s.
constexpr int kShutterSize = 76;
constexpr int kShutterFromCentre = 200;
constexpr int kShutterY = 120;
constexpr uint32_t kShutterFirstMs = 1200;
constexpr uint32_t kShutterSecondMs = 500;

constexpr int kLangRussian = 3;

// Action state: main thread only.
int photo_interval_flag = 0;
char photo_name[PHOTO_NAME_LEN];
// A file looked for from a timer: the timer while the wait is under way, when it began and how
// many times it has looked.
struct file_wait {
    lv_timer_t *timer;
    uint32_t start;
    int polls;
};
file_wait photo_wait{}; // a photo that reached the encoder waits for its picture
char record_name[RECORD_NAME_LEN];
file_wait record_wait{}; // a started recording waits for its first file
int auto_close_busy = 0;
lv_obj_t *auto_close_obj = nullptr;
int shutter_display_busy = 0;
lv_obj_t *shutter_icon_obj = nullptr;
lv_obj_t *shutter_icon_img = nullptr;
int palette_display_busy = 0;

// Toast pictures by type: photo taken, recording started, recording stopped, failure.
constexpr mv::res_id kToastPictures[] = {mv::R_TAKE_PHOTO_01, mv::R_TAKE_RECORD_01, mv::R_TAKE_RECORD_02,
                                         mv::R_TAKE_PHOTO_02};
constexpr int kToastFailure = 3;

// Palette popup rows by palette number; a name id below 0 means the fixed texts.
struct palette_row {
    mv::res_id picture;
    int name_id;
    int name_id_ru; // -1: the same as name_id
};
constexpr palette_row kPalettes[] = {
    {mv::R_LUT_WH, 98, -1},      {mv::R_LUT_BH, 99, -1},   {mv::R_LUT_FIRE, -1, 100},
    {mv::R_LUT_RAINBOW, 101, -1}, {mv::R_LUT_IRON, 102, -1}, {mv::R_LUT_COOL, 103, -1},
};
constexpr const char *kRedHot = "Red hot";
constexpr const char *kInfrared = "Infrared";
constexpr const char *kInfraredRu = "Инфракрасный";

const palette_row *palette_of(unsigned palette)
{
    return palette >= 1 && palette <= std::size(kPalettes) ? &kPalettes[palette - 1] : nullptr;
}

mv::res_id palette_picture(unsigned palette)
{
    const palette_row *row = palette_of(palette);
    return row ? row->picture : mv::R_LUT_FIRE;
}

const char *palette_name(unsigned palette)
{
    bool ru = ini_int[INI_LANG] == kLangRussian;
    const palette_row *row = palette_of(palette);
    if (!row)
        return ru ? kInfraredRu : kInfrared;
    if (ru && row->name_id_ru >= 0)
        return string_res[row->name_id_ru];
    return row->name_id >= 0 ? string_res[row->name_id] : kRedHot;
}

bool storage_mounted()
{
    if (read_proc_mounts(kStorage))
        return true;
    M_LOGI("usb connet pc ");
    return false;
}

// A photo or a recording starts on the card only while the device holds it. Refused: the failure
// toast, which says so when the card cannot be read and the user left it unformatted.
bool card_refused(const char *who, const char *what)
{
    const char *why = usb_card_not_held();
    if (!why)
        return false;
    M_LOGE("%s: %s: no %s", who, why, what);
    main_view_show_toast(kToastFailure, card_unreadable_text());
    return true;
}

void make_dir(const char *dir)
{
    if (access(m_path(dir).c_str(), F_OK) == 0)
        return;
    char cmd[96];
    snprintf(cmd, sizeof(cmd), "mkdir %s", dir);
    run_shell_cmd(cmd);
}

// Up to 20 polls of the recorder's file name after its stop; true when name holds it. A
// recording that failed has no name to wait for.
bool poll_record_name(char *name)
{
    for (int i = 0; i < kNamePolls && !m_recorder_get_fail_state(); i++) {
        memset(name, 0, RECORD_NAME_LEN);
        int r = m_recorder_get_FileName(name);
        M_LOGI("%d:temp_srt:%s", i, name);
        if (r == 0)
            return true;
        usleep(kRecordPollUs);
    }
    return false;
}

void failure_toast()
{
    main_view_show_toast(kToastFailure, "");
}

void wait_begin(file_wait &w, lv_timer_cb_t poll, uint32_t period_ms)
{
    w.start = lv_tick_get();
    w.polls = 0;
    w.timer = lv_timer_create(poll, period_ms, nullptr);
}

// Nothing when no wait is under way.
void wait_end(file_wait &w)
{
    if (!w.timer)
        return;
    lv_timer_del(w.timer);
    w.timer = nullptr;
}

lv_obj_t *flat_box(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, lv_opa_t opa)
{
    lv_obj_t *box = lv_obj_create(parent);
    lv_obj_set_size(box, w, h);
    lv_obj_set_style_bg_color(box, lv_color_hex(0), 0);
    lv_obj_set_style_border_color(box, lv_color_hex(0), 0);
    lv_obj_set_style_radius(box, 0, 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_pad_all(box, 0, 0);
    lv_obj_set_style_bg_opa(box, opa, 0);
    return box;
}

// An animation that only waits: the ready callback does the work.
void wait_anim(lv_obj_t *var, uint32_t delay_ms, uint32_t time_ms, int user_data, lv_anim_ready_cb_t ready)
{
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, var);
    lv_anim_set_delay(&a, delay_ms);
    lv_anim_set_time(&a, time_ms);
    a.user_data = reinterpret_cast<void *>(static_cast<intptr_t>(user_data));
    lv_anim_set_ready_cb(&a, ready);
    lv_anim_start(&a);
}

void shutter_icon_done_cb(lv_anim_t *)
{
    if (shutter_icon_obj)
        lv_obj_del(shutter_icon_obj);
    shutter_icon_obj = nullptr;
    shutter_icon_img = nullptr;
    shutter_display_busy = 0;
}

void shutter_icon_second_cb(lv_anim_t *)
{
    mv::img_set(shutter_icon_img, mv::R_SHUTTE_0);
    set_image_color_kind(shutter_icon_img, 4);
    wait_anim(shutter_icon_obj, 0, kShutterSecondMs, 0, shutter_icon_done_cb);
}

} // namespace

// ---------------------------------------------------------------- toast

void auto_close_cb(lv_anim_t *a)
{
    if (auto_close_obj)
        lv_obj_del(auto_close_obj);
    auto_close_obj = nullptr;
    M_LOGI("auto_close_img: auto_close_cb->user_data=%d", static_cast<int>(reinterpret_cast<intptr_t>(a->user_data)));
    photo_interval_flag = 0;
    auto_close_busy = 0;
}

void auto_close_img(const void *img, const char *text, uint8_t inner_opa, int16_t x, int16_t y, int16_t w, int16_t h,
                    int duration_ms, int user_data)
{
    if (auto_close_busy == 1) {
        M_LOGI("auto_close_img: =%d return", user_data);
        return;
    }
    if (!main_view_obj)
        return;
    M_LOGI("auto_close_img: = %d", user_data);
    auto_close_busy = 1;
    photo_interval_flag = 0;

    lv_disp_t *d = lv_disp_get_default();
    lv_coord_t box_w = y > lv_disp_get_hor_res(d) / 2 ? w + kToastTextExtraW : w;
    auto_close_obj = flat_box(main_view_obj, box_w, h + kToastTextH, LV_OPA_TRANSP);
    lv_obj_set_pos(auto_close_obj, x, y);

    lv_obj_t *inner = flat_box(auto_close_obj, w, h, inner_opa);
    lv_obj_align(inner, LV_ALIGN_TOP_LEFT, 0, 0);
    ui_img_create(inner, static_cast<const lv_img_dsc_t *>(img), LV_ALIGN_CENTER, 0, 0);

    lv_obj_t *label = lv_label_create(auto_close_obj);
    lv_obj_set_style_text_font(label, mv::font(kToastFontPx), 0);
    lv_obj_set_style_text_color(label, lv_color_hex(mv::kWhite), 0);
    mv::backed(label);
    lv_label_set_text(label, text ? text : "");
    lv_obj_align(label, LV_ALIGN_BOTTOM_LEFT, 0, 0);

    wait_anim(auto_close_obj, 0, static_cast<uint32_t>(duration_ms > 0 ? duration_ms : 0), user_data, auto_close_cb);
    M_LOGI("end");
}

void main_view_show_toast(int type, const char *text)
{
    if (type < 0 || type >= static_cast<int>(std::size(kToastPictures)))
        return;
    lv_disp_t *d = lv_disp_get_default();
    auto x = static_cast<int16_t>(lv_disp_get_hor_res(d) - kToastFromRight);
    auto y = static_cast<int16_t>(lv_disp_get_ver_res(d) - kToastFromBottom);
    auto_close_img(mv::res(kToastPictures[type]), text, 0, x, y, kToastPicSize, kToastPicSize, kToastMs, type);
}

// ---------------------------------------------------------------- photo and recording

namespace {

// Reports the photo under way once its picture is on the card (saved: 1), the card refused it
// or the encoder delivered nothing in time (failed: 0); until then it only counts (-1).
int photo_check()
{
    if (!photo_wait.timer)
        return -1;
    memset(photo_name, 0, sizeof(photo_name));
    bool taken = take_photo_file_name(photo_name) == 0;
    M_LOGI("temp_srt[%d]:%s", photo_wait.polls++, photo_name);
    bool refused = !taken && m_photo_get_fail_state();
    bool late = !taken && !refused && lv_tick_elaps(photo_wait.start) >= kPhotoWaitMs;
    if (!taken && !refused && !late)
        return -1;
    wait_end(photo_wait);
    if (refused)
        M_LOGE("the photo could not be written to the card");
    else if (late)
        M_LOGE("no picture from the encoder within %u ms", static_cast<unsigned>(kPhotoWaitMs));
    set_video_recorder_state(0);
    if (taken)
        main_view_show_toast(0, photo_name);
    else
        failure_toast();
    photo_interval_flag = 1;
    m_photo_input_pause();
    return taken ? 1 : 0;
}

void photo_wait_cb(lv_timer_t *) { photo_check(); }

} // namespace

int photo_event()
{
    M_LOGI("%s Clicked", __func__);
    if (!storage_mounted()) {
        main_view_show_toast(kToastFailure, card_unreadable_text());
        return 0;
    }
    if (card_refused(__func__, "photo"))
        return 0;
    if (get_sd_state() || mv::usb_state) {
        failure_toast();
        return 0;
    }
    if (recorder_state) {
        M_LOGE("%s:recorder_state %d", __func__, recorder_state);
        return 0;
    }
    if (photo_interval_flag || photo_wait.timer) {
        M_LOGE("The interval time is short:%d", 1);
        return 0;
    }
    make_dir(kPhotoDir);
    set_photo_file_path(kPhotoDir);
    if (m_photo_takePhoto() < 0) {
        failure_toast();
        return 0;
    }
    // Nothing else is taken until this one is reported: the wait under way refuses the next, and
    // its report sets the interval flag.
    wait_begin(photo_wait, photo_wait_cb, kPhotoPollMs);
    // The picture is usually written already. Under way counts as taken: its report follows.
    return photo_check() != 0 ? 1 : 0;
}

namespace {

// Reports the recording start under way once the recorder names its first file (started: 1),
// the recorder failed or named nothing in time (failed: 0, the recorder stopped); until then it
// only counts (-1). The recording counts as running meanwhile, so that every stop reaches it.
int record_check()
{
    if (!record_wait.timer)
        return -1;
    memset(record_name, 0, sizeof(record_name));
    bool named = false;
    bool failed = m_recorder_get_fail_state() != 0;
    if (!failed) {
        named = m_recorder_get_FileName(record_name) == 0;
        M_LOGI("%d:temp_srt:%s", record_wait.polls++, record_name);
        failed = m_recorder_get_fail_state() != 0;
    }
    bool late = !named && !failed && lv_tick_elaps(record_wait.start) >= kRecordWaitMs;
    if (!named && !failed && !late)
        return -1;
    wait_end(record_wait);
    if (named && !failed) {
        main_view_show_toast(1, record_name);
        restart_auto_poweroff_time(1); // no automatic power-off while recording
        return 1;
    }
    if (late)
        M_LOGE("no file from the recorder within %u ms", static_cast<unsigned>(kRecordWaitMs));
    failure_toast();
    // Nothing records: the frames go back to their own route.
    set_video_recorder_state(0);
    int r = m_recorder_stop();
    M_LOGE("%s:m_recorder_stop:ret %d", "recorder_event", r);
    recorder_state = 0;
    return 0;
}

void record_wait_cb(lv_timer_t *) { record_check(); }

// The stop of a running recording; 2 when it was saved, else 0 (failure toast).
int recorder_stop()
{
    char name[RECORD_NAME_LEN];
    wait_end(record_wait); // stopped before its first file was named: the stop reports it
    set_video_recorder_state(0);
    if (m_recorder_stop() < 0) {
        failure_toast(); // still recording: the next LEFT held tries again
        return 0;
    }
    // Saved only when the file ended whole on the card: a recording the card refused on the
    // way (full, failing, taken away) is a failure, whatever part of it was kept.
    bool named = poll_record_name(name) && !m_recorder_get_fail_state();
    if (named)
        main_view_show_toast(2, name);
    else
        failure_toast();
    recorder_state = 0;
    restart_auto_poweroff_time(0);
    run_shell_cmd("sync");
    return named ? 2 : 0;
}

} // namespace

int recorder_event()
{
    M_LOGI("%s recorder_state %d", __func__, recorder_state);
    // A recording the card refused stops whatever the mount says (a card taken away).
    if (recorder_state && m_recorder_get_fail_state())
        return recorder_stop();
    if (!storage_mounted()) {
        main_view_show_toast(kToastFailure, card_unreadable_text());
        return 0;
    }
    if (recorder_state)
        return recorder_stop();
    if (photo_wait.timer) { // the photo's picture takes the same frames
        M_LOGE("%s: a photo is under way", __func__);
        return 0;
    }
    if (get_sd_state()) {
        failure_toast();
        return 0;
    }
    // A computer holds the card (also when releasing it to the computer failed and it is still
    // mounted here): a recording would be cut at the next status tick, and both would write it.
    if (card_refused(__func__, "recording"))
        return 0;
    make_dir(kVideoDir);
    set_record_file_path(kVideoDir);
    if (m_recorder_start() < 0) {
        failure_toast();
        return 0;
    }
    set_video_recorder_state(2);
    // Running from here: a second LEFT held, standby, power-off, the USB link and a low card all
    // stop it, also before its first file is named; a photo is refused.
    recorder_state = 1;
    wait_begin(record_wait, record_wait_cb, kRecordPollMs);
    // The first file has usually begun already. Under way counts as started: its report follows.
    return record_check() != 0 ? 1 : 0;
}

int get_recorder_state()
{
    return recorder_state;
}

// ---------------------------------------------------------------- shutter and palette

void shutter_display()
{
    if (shutter_display_busy == 1 || !main_view_obj)
        return;
    shutter_display_busy = 1;
    lv_disp_t *d = lv_disp_get_default();
    shutter_icon_obj = flat_box(main_view_obj, kShutterSize, kShutterSize, LV_OPA_TRANSP);
    lv_obj_set_pos(shutter_icon_obj, lv_disp_get_hor_res(d) / 2 - kShutterFromCentre, kShutterY);
    lv_obj_t *inner = flat_box(shutter_icon_obj, kShutterSize, kShutterSize, LV_OPA_TRANSP);
    lv_obj_align(inner, LV_ALIGN_TOP_MID, 0, 0);
    // Recoloured white: on a dark backing of its own, seen over any scene.
    shutter_icon_img = mv::backed_img(inner, mv::R_SHUTTE_1, LV_ALIGN_CENTER, 0, 0);
    set_image_color_kind(shutter_icon_img, 4);
    wait_anim(shutter_icon_obj, kShutterFirstMs, 0, 0, shutter_icon_second_cb);

    M_LOGI("=============%d", ini_int[INI_SHUTTER]);
    set_auto_shutter_count(0);
    ir_set_shutter(0, 1);
}

void set_label_palette_name(unsigned palette)
{
    if (mv::ui.palette_name_label)
        lv_label_set_text(mv::ui.palette_name_label, palette_name(palette));
}

void palette_display(unsigned palette)
{
    if (palette_display_busy)
        return;
    palette_display_busy = 1;
    lv_disp_t *d = lv_disp_get_default();
    auto x = static_cast<int16_t>(lv_disp_get_hor_res(d) / 2 - kPaletteFromCentre);
    auto_close_img(mv::res(palette_picture(palette)), palette_name(palette), kPaletteStripOpa, x, kPaletteY,
                   kPaletteStripW, kPaletteStripH, kPaletteMs, static_cast<int>(palette));
    set_label_palette_name(palette);
    palette_display_busy = 0;
}
