// The factory screen of the detector parameters: the core's mean output every 3600 ms, seven
// parameters stepped on the core at once (four biases, integration capacitor, integration time,
// frame rate), saving them, and the core's OOC initialisation, adjustment and saving as factory
// jobs. Main thread only; the OOC workers only send their command and write the job result.
#include <cstdint>
#include <cstdio>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "sensor/jl_uart.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/f_msgbox_widget.h"
#include "ui/factory_mode.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

void ir_parameter_adj_main_event_handler(lv_event_t *e);
void ir_parameter_item_event_handler(lv_event_t *e);
void ir_parameter_spinbox_step(lv_obj_t *spinbox, int op);
void ir_parameter_avg_timer_cb(lv_timer_t *timer);
void *m_ooc_init_thread(void *arg);
void *m_ooc_adj_thread(void *arg);
void *m_ooc_save_thread(void *arg);
void ooc_init_anim_exec_callback(void *bar, int32_t value);
void ooc_adj_anim_exec_callback(void *bar, int32_t value);
void ooc_save_anim_exec_callback(void *bar, int32_t value);

namespace {

constexpr int kParamNum = 7;
constexpr int kRowSaveBias = 7;
constexpr int kRowOocFirst = 8;
constexpr int kRowNum = 11;
// What the spinboxes can show; a value the core holds above it is not stepped.
constexpr int kSpinboxMax = 999;

constexpr uint32_t kMeanPeriodMs = 3600;
constexpr uint32_t kTitleColor = 0x00FF00;
constexpr uint32_t kButtonTextColor = 0x313131;
constexpr uint32_t kOkColor = 0x00FF00;
constexpr uint32_t kFailColor = 0xFF0000;
constexpr int kFontPx = 32;
constexpr lv_coord_t kTitleY = 10;
constexpr lv_coord_t kMeanY = 70;
constexpr lv_coord_t kListY = 130;
constexpr lv_coord_t kListHLess = 100;
constexpr lv_coord_t kRowGap = 10;
constexpr lv_coord_t kRowBoxW = 420;
constexpr lv_coord_t kRowBoxH = 100;
constexpr lv_coord_t kRowLabelX = 10;
constexpr const char *kRowPicN = "div/set_boxbg_420_96_n.png";
constexpr const char *kRowPicS = "div/set_boxbg_420_96_s.png";
constexpr const char *kBtnPicN = "set_btn_s_01.png";
constexpr const char *kBtnPicS = "set_btn_s_02.png";

constexpr const char *kParamLabels[kParamNum] = {"偏压1", "偏压2", "偏压3", "偏压4", "积分电容", "积分时间", "帧频"};
constexpr const char *kButtonLabels[kRowNum - kParamNum] = {"偏压保存", "ooc初始化", "ooc调节", "ooc保存"};

// Spinbox operations of ir_parameter_spinbox_step.
enum { STEP_UP = 1, STEP_DOWN = 2, CURSOR_LEFT = 3, CURSOR_RIGHT = 4 };

// The OOC rows' jobs, by row from kRowOocFirst.
struct ooc_job {
    void *(*worker)(void *);
    lv_anim_exec_xcb_t progress;
    const char *progress_text;
    uint32_t time_ms;
    const char *ok_text;
    const char *fail_text;
};
const ooc_job kOocJobs[] = {
    {m_ooc_init_thread, ooc_init_anim_exec_callback, "ooc初始化过程中请勿关机!", 2000, "ooc初始化成功",
     "ooc初始化失败"},
    {m_ooc_adj_thread, ooc_adj_anim_exec_callback, "ooc调节过程中请勿关机!", 45000, "ooc调节成功", "ooc调节失败"},
    {m_ooc_save_thread, ooc_save_anim_exec_callback, "ooc保存过程中请勿关机!", 10000, "ooc保存成功",
     "ooc保存失败"},
};

struct detector_screen {
    lv_obj_t *root = nullptr;
    lv_group_t *focus = nullptr;
    lv_group_t *input = nullptr;
    lv_obj_t *mean_label = nullptr;
    lv_timer_t *mean_timer = nullptr;
    lv_obj_t *spinboxes[kParamNum] = {};
};
detector_screen det;

// The values the core holds, as last read or set; kept when a read fails (0 at start).
uint16_t param_values[kParamNum];

int row_of(lv_event_t *e)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
}

void mean_show()
{
    uint16_t mean = 0;
    if (jl_get_avg_value(&mean) < 0)
        mean = 0;
    if (!det.mean_label)
        return;
    char text[32];
    snprintf(text, sizeof(text), "均值:%d", mean);
    lv_label_set_text(det.mean_label, text);
}

void mean_timer_pause(bool pause)
{
    if (!det.mean_timer)
        return;
    if (pause)
        lv_timer_pause(det.mean_timer);
    else
        lv_timer_resume(det.mean_timer);
}

// One step of a parameter row; a step the core refuses is taken back, so the spinbox shows the
// value the core still holds.
void param_step(int row, int op)
{
    lv_obj_t *sb = det.spinboxes[row];
    if (!sb)
        return;
    if (param_values[row] > kSpinboxMax) {
        // The spinbox cannot show it: a step from its clipped value would overwrite the core's.
        M_LOGE("parameter %d holds %d, above %d: not stepped", row, param_values[row], kSpinboxMax);
        return;
    }
    mean_timer_pause(true);
    ir_parameter_spinbox_step(sb, op);
    int value = static_cast<int>(lv_spinbox_get_value(sb));
    if (jl_set_bias_value(row, value) < 0) {
        M_LOGE("parameter %d: %d refused", row, value);
        lv_spinbox_set_value(sb, param_values[row]);
    } else {
        param_values[row] = static_cast<uint16_t>(value);
    }
    mean_timer_pause(false);
}

void bias_save()
{
    mean_timer_pause(true);
    if (jl_svae_bias_value() < 0)
        f_msgbox_info_create("偏压保存失败", kFailColor);
    else
        f_msgbox_info_create("偏压保存成功", kOkColor);
    mean_timer_pause(false);
}

void ooc_start(int job)
{
    const ooc_job &j = kOocJobs[job];
    mean_timer_pause(true);
    if (factory_job_start(j.worker, j.progress_text, j.time_ms, j.progress) < 0)
        mean_timer_pause(false);
}

void ooc_progress(int job, void *bar, int32_t value)
{
    if (factory_job_progress(bar, value, kOocJobs[job].ok_text, kOocJobs[job].fail_text) >= 0)
        mean_timer_pause(false);
}

void *ooc_run(int (*command)(), const char *name)
{
    int ok = command() >= 0;
    if (ok)
        M_LOGI("%s ", name);
    factory_job_finish(ok ? 1 : 0);
    return nullptr;
}

lv_obj_t *text_label(lv_obj_t *parent, uint32_t color, lv_align_t align, lv_coord_t x, lv_coord_t y,
                     const char *text)
{
    lv_obj_t *l = ui_label_create(parent, ui_font_get(kFontPx), color, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER, align, x, y);
    if (l)
        lv_label_set_text(l, text);
    return l;
}

void param_row(lv_obj_t *list, int row)
{
    lv_obj_t *box = ui_obj_create(list, kRowBoxW, kRowBoxH, 0x000000, LV_OPA_COVER, 0, 0, LV_ALIGN_DEFAULT, 0, 0);
    const lv_img_dsc_t *pic = settings_res(kRowPicN);
    lv_obj_t *btn = ui_imgbtn_create(box, LV_ALIGN_CENTER, 0, 0, pic, settings_res(kRowPicS),
                                     ir_parameter_item_event_handler,
                                     reinterpret_cast<void *>(static_cast<intptr_t>(row)), det.focus);
    text_label(btn, UI_COLOR_WHITE, LV_ALIGN_LEFT_MID, kRowLabelX, 0, kParamLabels[row]);
    lv_coord_t w = pic ? static_cast<lv_coord_t>(pic->header.w) : kRowBoxW;
    lv_coord_t h = pic ? static_cast<lv_coord_t>(pic->header.h) : kRowBoxH;
    // The spinbox and its arrows keep to the row's right half: over the whole row less 40 the left
    // arrow would cover the label.
    det.spinboxes[row] = ui_spinbox_create(btn, w / 2, h, ui_font_get(kFontPx), UI_COLOR_WHITE, param_values[row]);
}

void button_row(lv_obj_t *list, int row)
{
    lv_obj_t *btn = ui_imgbtn_create(list, LV_ALIGN_DEFAULT, 0, 0, settings_res(kBtnPicN), settings_res(kBtnPicS),
                                     ir_parameter_item_event_handler,
                                     reinterpret_cast<void *>(static_cast<intptr_t>(row)), det.focus);
    text_label(btn, kButtonTextColor, LV_ALIGN_CENTER, 0, 0, kButtonLabels[row - kParamNum]);
}

void screen_close()
{
    if (det.mean_timer)
        lv_timer_del(det.mean_timer);
    factory_restore_group();
    if (det.focus)
        lv_group_del(det.focus);
    if (det.root)
        lv_obj_del(det.root);
    // The keys went back to the factory menu before the screen's own group goes.
    if (det.input)
        lv_group_del(det.input);
    det = detector_screen{};
}

} // namespace

void ir_parameter_adj_event()
{
    if (det.root)
        return;
    M_LOGI("ir_parameter_adj_event");
    set_key_mode(1);
    // The spinboxes' arrows are the reticle rows' ones, loaded with the main screen.
    if (!ui_spinbox_arrow_right)
        ui_spinbox_arrow_right = main_view_pic_get(MV_PIC_SET_ICON_RIGHT);
    if (!ui_spinbox_arrow_left)
        ui_spinbox_arrow_left = main_view_pic_get(MV_PIC_SET_ICON_LEFT);
    det.focus = lv_group_create();
    det.input = lv_group_create();
    if (indev_keypad)
        lv_indev_set_group(indev_keypad, det.input);

    lv_disp_t *d = lv_disp_get_default();
    const lv_coord_t w = d ? lv_disp_get_hor_res(d) : 0, h = d ? lv_disp_get_ver_res(d) : 0;
    det.root = ui_obj_create(lv_scr_act(), w, h, 0x000000, LV_OPA_COVER, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_obj_add_event_cb(det.root, ir_parameter_adj_main_event_handler, LV_EVENT_KEY, det.focus);
    lv_group_add_obj(det.input, det.root);

    text_label(det.root, kTitleColor, LV_ALIGN_TOP_MID, 0, kTitleY, "探测器参数调整");
    det.mean_label = text_label(det.root, UI_COLOR_WHITE, LV_ALIGN_TOP_MID, 0, kMeanY, "");
    mean_show();
    det.mean_timer = lv_timer_create(ir_parameter_avg_timer_cb, kMeanPeriodMs, nullptr);

    lv_obj_t *list = ui_obj_create(det.root, w, h - kListHLess, 0x000000, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_MID, 0,
                                   kListY);
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN_WRAP);
    lv_obj_set_flex_align(list, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(list, kRowGap, 0);

    if (jl_close_shutter() < 0) {
        // Without a closed shutter the parameters mean nothing: title and mean only.
        M_LOGE("shutter not closed: no parameter rows");
        factory_job_result = 0;
    } else {
        uint16_t read[kParamNum];
        if (jl_get_bias_value(read) >= 0)
            for (int i = 0; i < kParamNum; i++)
                param_values[i] = read[i];
        for (int row = 0; row < kParamNum; row++)
            param_row(list, row);
        for (int row = kParamNum; row < kRowNum; row++)
            button_row(list, row);
    }
    f_msgbox_set_return(indev_keypad, det.input);
}

void ir_parameter_adj_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    M_LOGI("key %u", key);
    if (key == EVDEV_KEY_MENU_LONG) {
        jl_set_shutter_state(ini_int[INI_SHUTTER]);
        f_msgbox_set_return(indev_keypad, factory_input_group);
        set_key_mode(0);
        screen_close();
        M_LOGI("ir_parameter_adj closed");
        // The key closed the screen: its group is gone and the key goes nowhere else.
        return;
    }
    ui_group_key_nav(e, static_cast<lv_group_t *>(lv_event_get_user_data(e)), UI_NAV_VERTICAL);
}

void ir_parameter_item_event_handler(lv_event_t *e)
{
    ui_obj_focus_state_cb(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    int row = row_of(e);
    uint32_t key = lv_event_get_key(e);
    M_LOGI("row %d key %u", row, key);
    if (row < 0 || row >= kRowNum)
        return;
    if (row < kParamNum) {
        if (key == LV_KEY_LEFT)
            param_step(row, STEP_DOWN);
        else if (key == LV_KEY_RIGHT)
            param_step(row, STEP_UP);
        return;
    }
    if (key != EVDEV_KEY_MENU)
        return;
    if (row == kRowSaveBias)
        bias_save();
    else
        ooc_start(row - kRowOocFirst);
}

void ir_parameter_spinbox_step(lv_obj_t *spinbox, int op)
{
    if (!spinbox)
        return;
    switch (op) {
    case STEP_UP: lv_spinbox_increment(spinbox); break;
    case STEP_DOWN: lv_spinbox_decrement(spinbox); break;
    case CURSOR_LEFT: lv_spinbox_step_prev(spinbox); break;
    case CURSOR_RIGHT: lv_spinbox_step_next(spinbox); break;
    default: break;
    }
}

void ir_parameter_avg_timer_cb(lv_timer_t *)
{
    mean_show();
}

void *m_ooc_init_thread(void *)
{
    return ooc_run(jl_ooc_init, "m_ooc_init_thread");
}

void *m_ooc_adj_thread(void *)
{
    return ooc_run(jl_ooc_adj, "m_ooc_adj_thread");
}

void *m_ooc_save_thread(void *)
{
    return ooc_run(jl_ooc_save, "m_ooc_save_thread");
}

void ooc_init_anim_exec_callback(void *bar, int32_t value)
{
    ooc_progress(0, bar, value);
}

void ooc_adj_anim_exec_callback(void *bar, int32_t value)
{
    ooc_progress(1, bar, value);
}

void ooc_save_anim_exec_callback(void *bar, int32_t value)
{
    ooc_progress(2, bar, value);
}
