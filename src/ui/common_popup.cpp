// Popups of the screens: toasts, the hint title and its timer, the full-screen text, progress
// popups and the loading spinner, and the handlers of a yes/close box. They take the keys away
// by disabling indev_keypad until their animation ends. Their text and bars lie on an opaque
// panel: the dimmed screen around them shows, but no text of it under theirs.
#include <atomic>
#include <cstring>

#include "hal/evdev.h"
#include "tool/m_log.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

namespace {

constexpr lv_opa_t kOverlayOpa = 153;
constexpr int kToastFont = 34;
constexpr int kTitleFont = 40;
constexpr int kFullTextFont = 48;
constexpr lv_coord_t kTitleBoxH = 120;
constexpr uint32_t kToastTimeMs = 1; // the toast's animation only waits out its delay
constexpr lv_coord_t kProgressBarW = 600;
constexpr lv_coord_t kProgressBarH = 40;
constexpr lv_coord_t kProgressLabelY = -68;
constexpr lv_coord_t kProgressBarY = 20;
constexpr uint32_t kSpinnerTurnMs = 1000;
constexpr uint32_t kSpinnerArcDeg = 60;
constexpr lv_coord_t kSpinnerSize = 100;
constexpr uint32_t kSpinnerUnitMs = 1800;
constexpr int kSpinnerTypeCvbs = 1;
constexpr uint32_t kTitleTimerMs = 500;
constexpr int kTitleHide = 100;

// String ids of the yes/close box: progress text, success, failure.
constexpr int kStrBoxWorking = 46;
constexpr int kStrBoxDone = 48;
constexpr int kStrBoxFailed = 49;
constexpr uint32_t kBoxWorkingMs = 3000;
constexpr uint32_t kBoxDoneMs = 3000;
constexpr uint32_t kBoxFailedMs = 1000;

// One role's popup object. It empties itself when its object is deleted, by whoever, so it never
// holds a dangling object; a new popup of the role deletes the one it replaces.
class popup_slot {
public:
    lv_obj_t *get() const { return obj_; }
    void replace(lv_obj_t *obj)
    {
        if (obj_ && obj_ != obj)
            lv_obj_del(obj_); // the delete hook empties the slot
        obj_ = obj;
        if (obj)
            lv_obj_add_event_cb(obj, deleted_cb, LV_EVENT_DELETE, this);
    }
    void del() { replace(nullptr); }

private:
    static void deleted_cb(lv_event_t *e)
    {
        auto *slot = static_cast<popup_slot *>(lv_event_get_user_data(e));
        if (slot->obj_ == lv_event_get_target(e))
            slot->obj_ = nullptr;
    }
    lv_obj_t *obj_ = nullptr;
};

// Main thread only, as every LVGL call.
popup_slot toast_slot;    // temp_text_display, temp_text_display_pos, test_title_display
popup_slot progress_slot; // progress_popup_show, progress_popup_show_at
popup_slot spinner_slot;
popup_slot hint_box_slot;
popup_slot hint_label_slot;
popup_slot full_text_slot;
int toast_shown_flag = 0;

lv_timer_t *title_timer = nullptr;
int title_type = -1;

struct title_text {
    int type;
    const char *text;
};
constexpr title_text kTitleTexts[] = {
    {0, "锅盖标定开始！"},      {1, "锅盖标定成功！"},    {2, "锅盖标定失败！"},
    {20, "采集K 20°C"},         {80, "采集K 80°C"},       {200, "采集K 20°C 失败!"},
    {201, "采集K 20°C OK!"},    {800, "采集K 80°C 失败!"}, {801, "采集K 80°C OK!"},
};

// The result of the yes/close box's job, written by its worker.
std::atomic<int> box_result{0};

lv_coord_t hor_res()
{
    return lv_disp_get_hor_res(nullptr);
}

lv_obj_t *text_label(lv_obj_t *parent, int font_px, uint32_t color, const char *text, lv_coord_t y)
{
    lv_obj_t *label =
        ui_label_create(parent, ui_font_get(font_px), color, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER, LV_ALIGN_CENTER, 0, y);
    if (label)
        lv_label_set_text(label, text ? text : "");
    return label;
}

// The toast's own end: its overlay goes and the keys come back.
void popup_close_cb(lv_anim_t *a)
{
    lv_obj_del(static_cast<lv_obj_t *>(a->var));
    ui_keypad_enable(true);
}

// The shared end of the toast roles: the slot takes the box, the keys go until the animation,
// which only waits out the stretched duration, ends.
void toast_start(lv_obj_t *box, const char *text, uint32_t duration_ms, lv_anim_ready_cb_t ready)
{
    int len = text ? (int)strlen(text) : 0;
    M_LOGI("text len %d, width %d", len, len * kToastFont / 2);
    toast_slot.replace(box);
    ui_keypad_enable(false);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, box);
    lv_anim_set_time(&a, kToastTimeMs);
    lv_anim_set_delay(&a, ui_popup_time(duration_ms));
    lv_anim_set_ready_cb(&a, ready ? ready : popup_close_cb);
    lv_anim_start(&a);
}

// A progress popup's own end when its caller gave none.
void progress_close_cb(lv_anim_t *a)
{
    lv_obj_del(static_cast<lv_obj_t *>(a->user_data));
    ui_keypad_enable(true);
}

void progress_start(lv_obj_t *overlay, lv_obj_t *bar, uint32_t duration_ms, lv_anim_ready_cb_t ready)
{
    progress_slot.replace(overlay);
    ui_keypad_enable(false);
    ui_progress_anim_start(bar, ui_popup_time(duration_ms), nullptr, overlay, ready ? ready : progress_close_cb);
}

void spinner_close_cb(lv_anim_t *a)
{
    auto *spinner = static_cast<lv_obj_t *>(a->var);
    lv_obj_t *overlay = lv_obj_get_parent(spinner);
    lv_obj_del(overlay ? overlay : spinner);
    ui_keypad_enable(true);
}

void title_timer_cb(lv_timer_t *timer)
{
    if (title_type == kTitleHide) {
        ui_obj_set_hidden(hint_box_slot.get(), 0);
    } else {
        for (const title_text &t : kTitleTexts)
            if (t.type == title_type)
                hint_title_display_text(t.text);
    }
    title_type = -1;
    lv_timer_pause(timer);
}

void *box_job_thread(void *)
{
    box_result = 1;
    return nullptr;
}

void box_job_ready_cb(lv_anim_t *a)
{
    lv_obj_del(static_cast<lv_obj_t *>(a->user_data)); // the bar goes with its overlay
    ui_keypad_enable(true);
    if (box_result < 0)
        temp_text_display(string_res[kStrBoxFailed], kBoxFailedMs, nullptr);
    else
        temp_text_display(string_res[kStrBoxDone], kBoxDoneMs, nullptr);
    update_udisk_cap_disp();
}

void box_close()
{
    if (!m_box_obj)
        return;
    if (m_box_group)
        lv_group_del(m_box_group);
    m_box_group = nullptr;
    lv_obj_del(m_box_obj);
    m_box_obj = nullptr;
}

} // namespace

lv_obj_t *m_box_obj = nullptr;
lv_group_t *m_box_group = nullptr;

lv_obj_t *ui_popup_parent()
{
    lv_obj_t *sys = lv_layer_sys();
    return sys ? sys : lv_scr_act();
}

void temp_text_display(const char *text, uint32_t duration_ms, lv_anim_ready_cb_t ready)
{
    lv_obj_t *box = ui_overlay_create(ui_popup_parent(), kOverlayOpa);
    ui_popup_panel(box, {text_label(box, kToastFont, UI_COLOR_WHITE, text, 0)});
    toast_start(box, text, duration_ms, ready);
}

void temp_text_display_pos(const char *text, lv_coord_t x, lv_coord_t y, uint32_t duration_ms,
                           lv_anim_ready_cb_t ready)
{
    lv_obj_t *box = ui_overlay_create(ui_popup_parent(), LV_OPA_TRANSP);
    lv_obj_align(box, LV_ALIGN_CENTER, x, y);
    ui_popup_panel(box, {text_label(box, kToastFont, UI_COLOR_WHITE, text, 0)});
    toast_start(box, text, duration_ms, ready);
}

void test_title_display(const char *text, uint32_t duration_ms, lv_anim_ready_cb_t ready)
{
    lv_obj_t *box = ui_obj_create(ui_popup_parent(), (lv_coord_t)(hor_res() / 2), kTitleBoxH, 0x000000, kOverlayOpa, 0, 0,
                                  LV_ALIGN_TOP_MID, 0, 0);
    ui_popup_panel(box, {text_label(box, kTitleFont, UI_COLOR_WHITE, text, 0)});
    toast_start(box, text, duration_ms, ready);
}

void temp_text_display_del()
{
    if (!toast_slot.get() || !toast_shown_flag)
        return;
    toast_slot.del();
    toast_shown_flag = 0;
    ui_keypad_enable(true);
}

void temp_text_display_set_shown(int flag)
{
    toast_shown_flag = flag;
}

void hint_title_display()
{
    hint_title_display_stop();
    lv_obj_t *box = ui_obj_create(ui_popup_parent(), (lv_coord_t)(hor_res() / 2), kTitleBoxH, 0x000000, kOverlayOpa, 0, 0,
                                  LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t *label = text_label(box, kTitleFont, UI_COLOR_WHITE, "", 0);
    hint_box_slot.replace(box);
    hint_label_slot.replace(label);
    ui_obj_set_hidden(box, 0);
}

void hint_title_display_text(const char *text)
{
    if (!hint_label_slot.get())
        return;
    ui_obj_set_hidden(hint_box_slot.get(), 1);
    lv_label_set_text(hint_label_slot.get(), text ? text : "");
}

void hint_title_display_stop()
{
    hint_label_slot.del();
    hint_box_slot.del();
}

void lv_title_display_fun_timer_init()
{
    if (title_timer)
        return;
    title_type = -1;
    title_timer = lv_timer_create(title_timer_cb, kTitleTimerMs, nullptr);
    if (title_timer)
        lv_timer_pause(title_timer);
}

void set_tilte_display_txt(int type)
{
    title_type = type;
    if (title_timer)
        lv_timer_resume(title_timer);
}

void full_screen_text_show(const char *text)
{
    lv_obj_t *box = ui_overlay_create(ui_popup_parent(), kOverlayOpa);
    ui_popup_panel(box, {text_label(box, kFullTextFont, UI_COLOR_CYAN, text, 0)});
    full_text_slot.replace(box);
}

void full_screen_text_del()
{
    full_text_slot.del();
}

void progress_popup_show(const char *text, uint32_t duration_ms, lv_anim_ready_cb_t ready)
{
    lv_obj_t *overlay = ui_overlay_create(ui_popup_parent(), kOverlayOpa);
    lv_obj_t *label = text_label(overlay, kToastFont, UI_COLOR_WHITE, text, kProgressLabelY);
    lv_obj_t *bar =
        ui_progress_bar_create(overlay, kProgressBarW, kProgressBarH, LV_ALIGN_CENTER, 0, kProgressBarY, UI_COLOR_WHITE);
    if (!bar) {
        M_LOGE("no progress bar");
        lv_obj_del(overlay);
        return;
    }
    ui_popup_panel(overlay, {label, bar});
    progress_start(overlay, bar, duration_ms, ready);
}

void progress_popup_show_at(lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x, lv_coord_t y,
                            uint32_t duration_ms, lv_anim_ready_cb_t ready)
{
    lv_obj_t *overlay = ui_overlay_create(ui_popup_parent(), LV_OPA_TRANSP);
    lv_obj_t *bar = ui_progress_bar_create(overlay, w, h, align, x, y, UI_COLOR_WHITE);
    if (!bar) {
        M_LOGE("no progress bar");
        lv_obj_del(overlay);
        return;
    }
    progress_start(overlay, bar, duration_ms, ready);
}

void m_load_spinner(int type, int seconds)
{
    M_LOGI("type %d, delay_s %d", type, seconds);
    lv_obj_t *overlay = ui_overlay_create(ui_popup_parent(), kOverlayOpa);
    lv_obj_t *spinner = ui_spinner_create(overlay, kSpinnerTurnMs, kSpinnerArcDeg, kSpinnerSize);
    spinner_slot.replace(overlay);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, spinner);
    lv_anim_set_time(&a, seconds > 0 ? (uint32_t)seconds * kSpinnerUnitMs : 0);
    lv_anim_set_ready_cb(&a, type == kSpinnerTypeCvbs ? m_cvbs_sw_load_spinner_ready_cb : spinner_close_cb);
    lv_anim_start(&a);
    ui_keypad_enable(false);
}

void m_box_yes_event_handler(lv_event_t *e)
{
    m_set_obj_state_border_text(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    box_close();
    box_result = 0;
    createThreadSimple(1, 1, 0, box_job_thread, nullptr);
    progress_popup_show(string_res[kStrBoxWorking], kBoxWorkingMs, box_job_ready_cb);
}

void m_box_close_event_handler(lv_event_t *e)
{
    m_set_obj_state_border_text(e);
    if (lv_event_get_code(e) == LV_EVENT_KEY && lv_event_get_key(e) == EVDEV_KEY_MENU)
        box_close();
}

void m_box_main_event_handler(lv_event_t *e)
{
    m_key_close_or_focus(e, box_close, m_box_group, 1);
}
