// The player screen over the media library: a photo stepped with UP and DOWN, an instruction
// picture stepped with LEFT and RIGHT, or an MP4 video with its progress slider, elapsed and
// total time and a pause toggle on MENU. The video plays in a detached worker through the
// playback back end; a 500 ms timer on the main thread follows it and closes the player one tick
// after it ended.
#include "ui/player.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "hal/evdev.h"
#include "resource/resource_manager.h"
#include "sensor/jl_module.h"
#include "sensor/m_player_video.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_read_dir_fileName.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/media_lib.h"
#include "ui/ui_builder.h"

namespace {

// The trailing slash is needed: images_load joins directory and file name with no separator, while
// kPhotoDir below is joined through "%s/%s".
constexpr const char *kImageDir = "/oem/qox_res/ui_Q/";
constexpr const char *kImageFiles[] = {
    "index_bg.png",     "icon_return_01.png",   "icon_return_02.png", "img_icon_next.png",
    "img_icon_pre.png", "player_icon_play.png", "player_icon_pre.png", "player_icon_next.png",
};
constexpr int kImageCount = sizeof(kImageFiles) / sizeof(kImageFiles[0]);
// An index into kImageFiles, here "player_icon_play.png"; reordering that table means changing
// this number too.
constexpr int kImgPlay = 5;
// Steps through the photos load from here, whereas the first photo comes from the directory given
// to player_start.
constexpr const char *kPhotoDir = "/mnt/ums/Photo";

constexpr int kStrCannotShow = 171;
constexpr uint32_t kCannotShowMs = 2000;
constexpr uint32_t kPlayTimerMs = 500;
// How long a close waits for the playback worker: each stop request waits 200 ms itself.
constexpr int kStopRequests = 15;

constexpr int kTitleFontPx = 32;
constexpr int kTimeFontPx = 32;
constexpr lv_coord_t kNameX = 10, kPhotoNameY = 648, kVideoNameY = 638;
constexpr lv_coord_t kElapsedX = 12, kTotalX = 920, kTimeY = 682, kTotalGap = 16;
// The margin is both sides together: on a display 1280 wide the slider is 1040 wide and, being
// centred, starts at x 120.
constexpr lv_coord_t kSliderMargin = 240, kSliderH = 10, kSliderY = 700;
constexpr lv_coord_t kCaptionX = 10, kCaptionY = -100;
constexpr uint32_t kSliderKnobPressed = 0x00EAEB;
// The track is dark and opaque: the position must show over a white picture as over a black one.
constexpr lv_opa_t kSliderTrackOpa = LV_OPA_COVER;
// The negative padding makes the indicator reach 2 px beyond the track above and below, so the
// played part looks thicker than the rest.
constexpr lv_coord_t kKnobBorder = 6, kKnobPad = 6, kTrackPadVer = -2;
constexpr uint32_t kSliderTransitionMs = 300;

// Everything one opening makes; player_stop deletes all of it.
struct player_screen {
    lv_obj_t *main = nullptr;
    lv_obj_t *container = nullptr;
    lv_obj_t *picture = nullptr;
    lv_obj_t *name_label = nullptr;
    lv_obj_t *play_icon = nullptr;
    lv_obj_t *elapsed_label = nullptr;
    lv_obj_t *total_label = nullptr;
    lv_obj_t *slider = nullptr;
    lv_group_t *ctrl_group = nullptr;
    lv_group_t *key_group = nullptr;
    lv_img_dsc_t *images[kImageCount] = {};
    // The decoded picture that the image object draws from. LVGL keeps only the pointer, so it
    // must live until the object has another source or is deleted.
    lv_img_dsc_t *picture_dsc = nullptr;
    // Borrowed from the caller and never freed here. It stays set after player_stop, which still
    // reads the cursor through it at its end.
    dir_name_list *list = nullptr;
    int mode = 0;
    // Set once the library and the main view have been hidden for a video, so that player_stop
    // shows them again only in that case.
    bool video_shown = false;
};

player_screen ui;
// Length of the open video in seconds, as open_MP4File returned it; a negative value means the
// file could not be opened. It is the slider's upper end.
int total_sec = 0;
// Made for the first video and then only paused and resumed, so it outlives each opening.
lv_timer_t *play_timer = nullptr;
bool slider_style_ready = false;
lv_style_t slider_main, slider_indicator, slider_knob, slider_pressed;
lv_style_transition_dsc_t slider_transition;

// Shared with the playback worker and the back end's loop.
std::atomic<int> elapsed_sec{0};
// Set to 1 before the timer runs. The worker clears it at its end, and a 0 seen by
// player_play_timer closes the player.
std::atomic<int> playing{0};
// Guards both ends: player_start refuses while it is 1, and player_stop does nothing while it is
// 0.
std::atomic<int> started{0};
// Raised by the main thread before the worker exists and lowered by the worker as its last act;
// player_close polls it.
std::atomic<int> worker_running{0};

// Releases the current picture as well as the icons, so the LVGL objects drawing from them must be
// deleted first.
void images_free()
{
    for (lv_img_dsc_t *&img : ui.images)
        image_free(&img);
    image_free(&ui.picture_dsc);
}

// Frees the earlier set first, including ui.picture_dsc, so it has to run before the opening's
// picture is loaded. An icon that fails to load is logged and leaves a null slot; the opening goes
// on.
void images_load()
{
    images_free();
    char path[128];
    for (int i = 0; i < kImageCount; i++) {
        snprintf(path, sizeof(path), "%s%s", kImageDir, kImageFiles[i]);
        ui.images[i] = load_image_png(path);
        if (!ui.images[i])
            M_LOGE("cannot load %s", path);
    }
}

// The position lives in the list itself, in user[0], so a step made here is seen by whoever else
// holds the list. Without a list it reads as 0.
int cursor()
{
    return ui.list ? ui.list->user[0] : 0;
}

int file_count()
{
    return ui.list ? ui.list->count : 0;
}

// Gives an empty text instead of null for a missing list, an index outside 0 to count - 1 or an
// unset name, so the result can go straight into a "%s" format.
const char *file_name(int index)
{
    return ui.list && index >= 0 && index < ui.list->count && ui.list->name[index] ? ui.list->name[index] : "";
}

void cannot_show(const char *name)
{
    char text[512];
    snprintf(text, sizeof(text), "%s\n%s", string_res[kStrCannotShow], name);
    temp_text_display(text, kCannotShowMs, nullptr);
}

// Minutes are not carried into hours: 3725 seconds show as "62:05". A null label is skipped, which
// lets the caller pass labels that are not on the screen.
void time_text(lv_obj_t *label, int seconds)
{
    if (label)
        lv_label_set_text_fmt(label, "%02d:%02d", seconds / 60, seconds % 60);
}

lv_obj_t *text_label(lv_obj_t *parent, int font_px, lv_align_t align, lv_coord_t x, lv_coord_t y, const char *text)
{
    lv_obj_t *label = ui_label_create(parent, ui_font_get(font_px), UI_COLOR_WHITE, LV_TEXT_ALIGN_LEFT,
                                      LV_OPA_COVER, align, x, y);
    if (label)
        lv_label_set_text(label, text);
    // Over the photo or video, light or dark: on a dark backing of its own.
    ui_label_backing(label);
    return label;
}

// Makes a label that also receives keys. As the first object of ctrl_group it gets the focus
// automatically, so the keys that player_main_event_handler sends to that group arrive at this
// handler.
lv_obj_t *control_label(int font_px, lv_align_t align, lv_coord_t x, lv_coord_t y, const char *text,
                        lv_event_cb_t handler)
{
    lv_obj_t *label = text_label(ui.container, font_px, align, x, y, text);
    if (!label)
        return nullptr;
    // The index travels by value inside the user data pointer. It is the cursor at creation and is
    // not renewed by a step, so the handlers below call cursor() instead.
    ui_obj_add_key_focus_cb(label, handler, reinterpret_cast<void *>(static_cast<intptr_t>(cursor())));
    lv_group_add_obj(ui.ctrl_group, label);
    return label;
}

void slider_styles_init()
{
    // LVGL objects hold styles by address, hence the file-level variables filled just once:
    // lv_style_init on a style that has properties would lose their memory.
    if (slider_style_ready)
        return;
    // Static because the transition descriptor keeps only a pointer to this list;
    // LV_STYLE_PROP_INV marks its end.
    static const lv_style_prop_t props[] = {LV_STYLE_BG_COLOR, LV_STYLE_OUTLINE_COLOR, LV_STYLE_OUTLINE_WIDTH,
                                            LV_STYLE_PROP_INV};
    lv_style_transition_dsc_init(&slider_transition, props, lv_anim_path_linear, kSliderTransitionMs, 0, nullptr);
    lv_style_init(&slider_main);
    lv_style_set_bg_opa(&slider_main, kSliderTrackOpa);
    lv_style_set_bg_color(&slider_main, lv_color_hex(UI_COLOR_PANEL));
    lv_style_set_radius(&slider_main, LV_RADIUS_CIRCLE);
    lv_style_set_pad_ver(&slider_main, kTrackPadVer);
    lv_style_init(&slider_indicator);
    lv_style_set_bg_opa(&slider_indicator, LV_OPA_COVER);
    lv_style_set_bg_color(&slider_indicator, lv_color_hex(UI_COLOR_HIGHLIGHT));
    lv_style_set_radius(&slider_indicator, LV_RADIUS_CIRCLE);
    lv_style_set_transition(&slider_indicator, &slider_transition);
    lv_style_init(&slider_knob);
    lv_style_set_bg_opa(&slider_knob, LV_OPA_COVER);
    lv_style_set_bg_color(&slider_knob, lv_color_hex(UI_COLOR_WHITE));
    lv_style_set_border_color(&slider_knob, lv_color_hex(UI_COLOR_WHITE));
    lv_style_set_border_width(&slider_knob, kKnobBorder);
    lv_style_set_radius(&slider_knob, LV_RADIUS_CIRCLE);
    lv_style_set_pad_all(&slider_knob, kKnobPad);
    lv_style_set_transition(&slider_knob, &slider_transition);
    lv_style_init(&slider_pressed);
    lv_style_set_bg_color(&slider_pressed, lv_color_hex(kSliderKnobPressed));
    slider_style_ready = true;
}

lv_obj_t *slider_create(lv_obj_t *parent)
{
    slider_styles_init();
    lv_obj_t *slider = lv_slider_create(parent);
    if (!slider)
        return nullptr;
    // Drops the theme's styles, so the look comes from the styles added below alone.
    lv_obj_remove_style_all(slider);
    lv_obj_add_style(slider, &slider_main, LV_PART_MAIN);
    lv_obj_add_style(slider, &slider_indicator, LV_PART_INDICATOR);
    lv_obj_add_style(slider, &slider_pressed, LV_PART_INDICATOR | LV_STATE_PRESSED);
    lv_obj_add_style(slider, &slider_knob, LV_PART_KNOB);
    lv_obj_add_style(slider, &slider_pressed, LV_PART_KNOB | LV_STATE_PRESSED);
    lv_obj_set_size(slider, lv_disp_get_hor_res(lv_disp_get_default()) - kSliderMargin, kSliderH);
    lv_obj_align(slider, LV_ALIGN_TOP_MID, 0, kSliderY);
    return slider;
}

void show_progress()
{
    // One read serves both widgets, so slider and label show the same second even if the worker
    // ticks in between.
    int elapsed = elapsed_sec;
    if (ui.slider)
        lv_slider_set_value(ui.slider, elapsed, LV_ANIM_OFF);
    time_text(ui.elapsed_label, elapsed);
}

void player_play_timer(lv_timer_t *)
{
    // The worker has ended or could not be started. player_stop pauses this timer from inside its
    // own callback, which LVGL allows, and there is no worker left to wait for.
    if (!playing) {
        player_stop();
        return;
    }
    int elapsed = elapsed_sec;
    // Past the end the count returns to 0: with a total of 10, a count of 10 stays and 11 is
    // reset. The exchange succeeds only if the count is still the one just read, so a tick
    // arriving in between is not overwritten.
    if (elapsed > total_sec)
        elapsed_sec.compare_exchange_strong(elapsed, 0);
    show_progress();
}

void *player_worker(void *)
{
    // A pause left from the previous video would otherwise hold this one.
    m_player_set_pause(0);
    mp4_to_h264();
    // Cleared before worker_running, so once player_close sees the worker as ended, playing is
    // already 0.
    playing = 0;
    worker_running = 0;
    return nullptr;
}

// Shows a picture file in the picture object; false (nothing changed) when it cannot be loaded.
bool picture_show(const char *dir, const char *name)
{
    char path[512];
    snprintf(path, sizeof(path), "%s/%s", dir, name);
    lv_img_dsc_t *img = load_image_jpg(path);
    if (!img)
        return false;
    // The object is switched to the new picture before the old one is freed; the other way round
    // it would point at released memory.
    if (ui.picture)
        lv_img_set_src(ui.picture, img);
    image_free(&ui.picture_dsc);
    ui.picture_dsc = img;
    return true;
}

// The next cursor for a step key: -1 back, 1 forward, 0 the same file; clamped at both ends.
int step_cursor(int step)
{
    int next = cursor() + step;
    // With three files and the cursor at 2, a forward step gives 3 and is refused with -1; step 0
    // returns 2.
    if (next < 0 || next >= file_count())
        return -1;
    return next;
}

// A step of the photo or instruction view: loads the new file, or stops on a file that cannot
// be shown.
void picture_step(int step, const char *dir, lv_obj_t *label, bool label_shows_name)
{
    int next = step_cursor(step);
    if (next < 0)
        return; // at the first or the last file: nothing changes
    // Moved before the load, so if the file cannot be shown player_stop reports this file's
    // position to the library, not the previous one's.
    ui.list->user[0] = next;
    const char *name = file_name(next);
    if (!picture_show(dir, name)) {
        cannot_show(name);
        player_stop();
        return;
    }
    if (label)
        lv_label_set_text(label, label_shows_name ? name : "");
    M_LOGI("fileName:%s", name);
}

// The keypad feeds key_group, whose single member is ui.main; its handler takes out the close keys
// and forwards the rest to ctrl_group. The container is a sibling of ui.main, created later so
// that it lies on top, and must be deleted separately.
void screen_build()
{
    lv_disp_t *disp = lv_disp_get_default();
    lv_coord_t w = lv_disp_get_hor_res(disp), h = lv_disp_get_ver_res(disp);
    ui.ctrl_group = lv_group_create();
    ui.key_group = lv_group_create();
    ui_keypad_to(ui.key_group);
    ui.main = ui_obj_create(lv_scr_act(), w, h, 0x000000, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_add_event_cb(ui.main, player_main_event_handler, LV_EVENT_KEY, nullptr);
    lv_group_add_obj(ui.key_group, ui.main);
    ui.container = ui_obj_create(lv_scr_act(), w, h, 0x000000, LV_OPA_TRANSP, 0, 0, LV_ALIGN_CENTER, 0, 0);
}

void picture_view()
{
    ui.picture = lv_img_create(ui.container);
    lv_img_set_src(ui.picture, ui.picture_dsc);
    lv_obj_align(ui.picture, LV_ALIGN_CENTER, 0, 0);
}

void video_view(const char *path)
{
    // The video is on the plane beneath the interface: everything over it stays transparent.
    lv_obj_set_style_bg_opa(ui.main, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_color(ui.main, lv_color_hex(0x000000), 0);
    lv_obj_set_style_border_opa(ui.main, LV_OPA_TRANSP, 0);
    lv_obj_set_style_outline_opa(ui.main, LV_OPA_TRANSP, 0);
    media_lib_show(0);
    obj_show(main_view_obj, 0);
    ui.video_shown = true;

    ui.name_label = control_label(kTitleFontPx, LV_ALIGN_TOP_LEFT, kNameX, kVideoNameY, file_name(cursor()),
                                  video_event_handler);
    ui.play_icon = ui_img_create(ui.container, ui.images[kImgPlay], LV_ALIGN_CENTER, 0, 0);
    ui.elapsed_label = text_label(ui.container, kTimeFontPx, LV_ALIGN_TOP_LEFT, kElapsedX, kTimeY, "00:00");
    ui.total_label = text_label(ui.container, kTimeFontPx, LV_ALIGN_TOP_LEFT, kTotalX, kTimeY, "00:00");
    ui.slider = slider_create(ui.container);
    // The total's place lies on the slider's track on a wide display: it goes right of the track's
    // end instead, as the elapsed time lies left of its start, so neither hides the other.
    if (ui.total_label && ui.slider) {
        // LVGL computes positions lazily, so without this the slider's x and width could still be
        // old. On a display 1280 wide the total goes to 120 + 1040 + 16 = 1176.
        lv_obj_update_layout(ui.container);
        lv_obj_set_x(ui.total_label, lv_obj_get_x(ui.slider) + lv_obj_get_width(ui.slider) + kTotalGap);
    }
    if (play_video_init(path) == 0)
        return;
    // Raised before the thread is created: a worker that ended quickly would otherwise clear the
    // flag first and leave it at 1 for good.
    worker_running = 1;
    if (createThreadSimple(1, 1, 0, player_worker, nullptr) != 0) {
        M_LOGE("cannot start the playback worker");
        worker_running = 0;
        // The close is left to the timer, which play_video_init has already started. Calling
        // player_stop here would do nothing, since started is still 0 until player_start finishes.
        playing = 0;
    }
}

} // namespace

// Runs outside the main thread, so it only counts atomically and touches no LVGL object; the timer
// brings the number to the screen.
int player_play_tick()
{
    return ++elapsed_sec;
}

// Expects ui.main and, for the slider's range and the total label, total_sec to be set already.
int play_video_init(const char *path)
{
    M_LOGI(":player_path:%s", path);
    close_VI_VO_Chn();
    lv_obj_set_style_bg_color(ui.main, lv_color_hex(0x000000), 0);
    M_LOGI(":total_time:%ld", static_cast<long>(total_sec));
    if (ui.slider)
        lv_slider_set_range(ui.slider, 0, total_sec);
    // Must precede the timer's resume or creation, as a tick that finds playing at 0 closes the
    // player.
    playing = 1;
    elapsed_sec = 0;
    show_progress();
    if (play_timer)
        lv_timer_resume(play_timer);
    else
        play_timer = lv_timer_create(player_play_timer, kPlayTimerMs, nullptr);
    time_text(ui.elapsed_label, 0);
    time_text(ui.total_label, total_sec);
    return 1;
}

// Loads or opens the file before anything is built, so on a failure only the icons need freeing
// and the library stays on the screen. A null directory or list and an empty list are ignored
// silently.
void player_start(const char *directory, dir_name_list *list, int mode)
{
    if (started) {
        M_LOGE("player already open");
        return;
    }
    if (!directory || !list || list->count <= 0)
        return;
    ui.list = list;
    ui.mode = mode;
    images_load();
    const char *name = file_name(cursor());
    char path[512];
    snprintf(path, sizeof(path), "%s/%s", directory, name);

    if (mode == MEDIA_LIB_VIDEO) {
        M_LOGI("videoPath:%s", path);
        total_sec = open_MP4File(m_path(path).c_str());
        // Only a negative length is a failure; a video of 0 seconds is still opened.
        if (total_sec < 0) {
            M_LOGE(":open_MP4File :%s  error!!!", path);
            cannot_show(name);
            images_free();
            return;
        }
    } else {
        if (mode == MEDIA_LIB_PHOTO)
            M_LOGI("phtotPath:%s--%d--%s", path, cursor(), name);
        ui.picture_dsc = load_image_jpg(path);
        if (!ui.picture_dsc) {
            cannot_show(name);
            images_free();
            return;
        }
    }

    screen_build();
    switch (mode) {
    case MEDIA_LIB_PHOTO:
        picture_view();
        ui.name_label =
            control_label(kTitleFontPx, LV_ALIGN_TOP_LEFT, kNameX, kPhotoNameY, name, photo_event_handler);
        break;
    case MEDIA_LIB_VIDEO:
        video_view(path);
        break;
    // Every mode other than photo and video ends up here as an instruction picture, with an empty
    // caption label that exists to receive the keys.
    default:
        picture_view();
        ui.name_label = control_label(kTitleFontPx, LV_ALIGN_BOTTOM_LEFT, kCaptionX, kCaptionY, "",
                                      operating_event_handler);
        break;
    }
    // Set last; the timer cannot see the half-built state because it runs on this same thread.
    started = 1;
}

// Removes the screen but does not stop a running worker; that is the task of player_close, which
// calls this at its end.
void player_stop()
{
    M_LOGI("player_start_state:%d", started.load());
    if (!started)
        return;
    if (play_timer)
        lv_timer_pause(play_timer);
    playing = 0;
    // Objects go before the images they draw from and before the groups they belong to.
    ui_obj_del_safe(&ui.container);
    ui_obj_del_safe(&ui.main);
    // These were children of the container and died with it. Null pointers make show_progress,
    // time_text and picture_show skip them.
    ui.picture = ui.name_label = ui.play_icon = ui.elapsed_label = ui.total_label = ui.slider = nullptr;
    images_free();
    ui_group_del(&ui.ctrl_group);
    ui_group_del(&ui.key_group);
    if (ui.video_shown) {
        media_lib_show(1);
        obj_show(main_view_obj, 1);
        ui.video_shown = false;
    }
    // The keypad was attached to the group just deleted, so it has to be given a living one.
    ui_keypad_to(media_lib_key_group());
    started = 0;
    set_media_list_pos(cursor());
}

void player_close()
{
    // A stop asked before the worker's loop started would be overwritten by the loop's start:
    // it is asked again until the worker has ended.
    for (int i = 0; i < kStopRequests; i++) {
        // At least one request is sent, even for a picture, where the loop then ends at once.
        // Fifteen requests of 200 ms bound the wait to about 3 seconds, during which the main
        // thread is blocked.
        m_player_request_stop();
        if (!worker_running)
            break;
    }
    // The screen is removed even if the worker is still running.
    if (worker_running)
        M_LOGE("player_close: the playback worker did not end");
    player_stop();
}

void player_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    M_LOGI("key %u", key);
    if (m_close_key(key)) {
        M_LOGI("player close key %u", key);
        player_close();
        return; // the player's groups are gone
    }
    lv_group_send_data(ui.ctrl_group, key);
}

void video_event_handler(lv_event_t *e)
{
    // Runs for every event, ahead of the key filter, because the focus display depends on events
    // other than keys.
    obj_set_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    int pause = m_player_get_pause() ? 0 : 1;
    m_player_set_pause(pause);
    ui_obj_set_hidden(ui.play_icon, pause);
    M_LOGI(" Clicked,play");
    M_LOGI("curnumber:%d", cursor());
}

void photo_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    // Any other key gives step 0, which loads and shows the same photo again.
    int step = key == LV_KEY_UP ? -1 : key == LV_KEY_DOWN ? 1 : 0;
    picture_step(step, kPhotoDir, ui.name_label, true);
}

void operating_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    int step = key == LV_KEY_LEFT ? -1 : key == LV_KEY_RIGHT ? 1 : 0;
    // Unlike the photo view, other keys do not reload the picture.
    if (step == 0)
        return;
    // The directory follows the current language and is looked up at each step.
    picture_step(step, media_instructions_dir(ini_get_lang()), ui.name_label, false);
}
