// Message boxes: information, confirm and progress boxes. Each box owns the groups it makes and
// deletes them when it goes, however it is closed.
#include "ui/f_msgbox_widget.h"

#include <algorithm>
#include <initializer_list>

#include "hal/evdev.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/ui_builder.h"

const lv_img_dsc_t *f_msgbox_btn_img_1 = nullptr;
const lv_img_dsc_t *f_msgbox_btn_img_2 = nullptr;

namespace {

// Opaque: the question and its buttons read alone, whatever screen lies under the box.
constexpr lv_opa_t kBoxOpa = LV_OPA_COVER;
// What a box keeps between its edge and its text or buttons; a box grows to keep it.
constexpr lv_coord_t kBoxMargin = 10;
// The boxes' edge: the factory screens are black, and a black box on them shows no panel behind
// its question and buttons without one.
constexpr uint32_t kBoxEdgeColor = 0xD4DBE1;
constexpr lv_coord_t kBoxEdgeW = 2;
constexpr lv_opa_t kProgressBoxOpa = 25;
constexpr uint32_t kButtonTextColor = 0x313131;
constexpr int kStrOk = 50;
constexpr int kStrFirst = 51;

constexpr lv_coord_t kInfoExtraW = 260;
constexpr lv_coord_t kInfoExtraH = 25;
constexpr lv_coord_t kInfoGap = 20;
constexpr lv_coord_t kInfoButtonY = 80;
constexpr int kInfoFont = 34;

constexpr lv_coord_t kConfirmExtraW = 50;
constexpr lv_coord_t kConfirmRadius = 6;
constexpr lv_coord_t kConfirmLabelY = -80;
constexpr lv_coord_t kConfirmButtonY = 80;
constexpr int kConfirmFont = 48;

constexpr lv_coord_t kProgressLabelY = -25;
constexpr lv_coord_t kProgressBarW = 600;
constexpr lv_coord_t kProgressBarH = 35;
constexpr lv_coord_t kProgressBarY = 40;
constexpr int kProgressFont = 48;

// Main thread only.
lv_indev_t *return_indev = nullptr;
lv_group_t *return_group = nullptr;

// The groups a box made, deleted with it.
struct box_groups {
    lv_group_t *first;
    lv_group_t *second;
};

void box_deleted_cb(lv_event_t *e)
{
    auto *g = static_cast<box_groups *>(lv_event_get_user_data(e));
    if (g->first)
        lv_group_del(g->first);
    if (g->second)
        lv_group_del(g->second);
    delete g;
}

void own_groups(lv_obj_t *box, lv_group_t *first, lv_group_t *second)
{
    lv_obj_add_event_cb(box, box_deleted_cb, LV_EVENT_DELETE, new box_groups{first, second});
}

void box_edge(lv_obj_t *box)
{
    // An outline, drawn outside the box: the box's content and its children's places stay.
    lv_obj_set_style_outline_width(box, kBoxEdgeW, 0);
    lv_obj_set_style_outline_pad(box, 0, 0);
    lv_obj_set_style_outline_color(box, lv_color_hex(kBoxEdgeColor), 0);
    lv_obj_set_style_outline_opa(box, LV_OPA_COVER, 0);
}

// Grows the box, about its centre, until the objects (placed relative to its centre) lie within
// it with the margin: a long question or a tall pair of buttons is never cut or touches the edge.
void box_fit(lv_obj_t *box, std::initializer_list<lv_obj_t *> content)
{
    lv_obj_update_layout(box);
    lv_area_t b;
    lv_obj_get_coords(box, &b);
    const lv_coord_t cx = (b.x1 + b.x2) / 2, cy = (b.y1 + b.y2) / 2;
    lv_coord_t w = lv_area_get_width(&b), h = lv_area_get_height(&b);
    for (lv_obj_t *obj : content) {
        if (!obj)
            continue;
        lv_area_t a;
        lv_obj_get_coords(obj, &a);
        w = std::max<lv_coord_t>(w, 2 * (std::max(cx - a.x1, a.x2 - cx) + kBoxMargin));
        h = std::max<lv_coord_t>(h, 2 * (std::max(cy - a.y1, a.y2 - cy) + kBoxMargin));
    }
    lv_obj_set_size(box, w, h);
}

void keys_back()
{
    if (return_indev)
        lv_indev_set_group(return_indev, return_group);
}

void button_size(lv_coord_t *w, lv_coord_t *h)
{
    *w = f_msgbox_btn_img_1 ? (lv_coord_t)f_msgbox_btn_img_1->header.w : 0;
    *h = f_msgbox_btn_img_1 ? (lv_coord_t)f_msgbox_btn_img_1->header.h : 0;
}

void button_label(lv_obj_t *btn, int font_px, int str_id)
{
    lv_obj_t *label = ui_label_create(btn, ui_font_get(font_px), kButtonTextColor, LV_TEXT_ALIGN_CENTER,
                                      LV_OPA_COVER, LV_ALIGN_CENTER, 0, 0);
    if (label)
        lv_label_set_text(label, string_res[str_id]);
}

void f_msgBox_title_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    if (key != EVDEV_KEY_POWER && key != EVDEV_KEY_MENU)
        return;
    keys_back();
    lv_obj_del(lv_obj_get_parent(lv_event_get_target(e)));
}

// Every key reaches the box first: MENU held closes it unanswered, the rest is navigation over
// the buttons or goes to the focused button.
void f_msgbox_main_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    if (lv_event_get_key(e) == EVDEV_KEY_MENU_LONG) {
        keys_back();
        lv_obj_del(lv_event_get_target(e));
        return;
    }
    ui_group_key_nav(e, static_cast<lv_group_t *>(lv_event_get_user_data(e)), UI_NAV_HORIZONTAL);
}

// After the answer callback: MENU closes the box.
void f_msgbox_sub_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) == LV_EVENT_KEY && lv_event_get_key(e) == EVDEV_KEY_MENU)
        lv_obj_del(static_cast<lv_obj_t *>(lv_event_get_user_data(e)));
}

} // namespace

void f_msgbox_set_return(lv_indev_t *indev, lv_group_t *group)
{
    return_indev = indev;
    return_group = group;
}

lv_obj_t *f_msgbox_info_create(const char *text, uint32_t color)
{
    lv_coord_t w, h;
    button_size(&w, &h);
    lv_obj_t *box = ui_obj_create(ui_popup_parent(), (lv_coord_t)(w + kInfoExtraW), (lv_coord_t)((h + kInfoExtraH) * 2),
                                  0x000000, kBoxOpa, 0, 0, LV_ALIGN_CENTER, 0, 0);
    box_edge(box);
    lv_group_t *group = lv_group_create();
    own_groups(box, group, nullptr);
    if (return_indev)
        lv_indev_set_group(return_indev, group);
    lv_obj_set_flex_flow(box, LV_FLEX_FLOW_COLUMN_WRAP);
    lv_obj_set_flex_align(box, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(box, kInfoGap, 0);
    lv_obj_set_style_pad_top(box, kInfoGap, 0);
    lv_obj_t *label = ui_label_create(box, ui_font_get(kInfoFont), color, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                      LV_ALIGN_CENTER, 0, 0);
    lv_label_set_text(label, text ? text : "");
    lv_obj_t *btn = ui_imgbtn_create(box, LV_ALIGN_CENTER, 0, kInfoButtonY, f_msgbox_btn_img_2, f_msgbox_btn_img_1,
                                     f_msgBox_title_handler, nullptr, group);
    button_label(btn, kInfoFont, kStrOk);
    // The column holds the text and the button one below the other: a text of several lines
    // makes it taller (it would wrap the button into a second column out of the box), a wide one
    // wider.
    lv_obj_update_layout(box);
    const lv_coord_t need_h = kInfoGap + lv_obj_get_height(label) + kInfoGap + lv_obj_get_height(btn) + kBoxMargin;
    const lv_coord_t need_w = std::max(lv_obj_get_width(label), lv_obj_get_width(btn)) + 2 * kBoxMargin;
    lv_obj_set_size(box, std::max(lv_obj_get_width(box), need_w), std::max(lv_obj_get_height(box), need_h));
    return box;
}

lv_obj_t *f_msgbox_confirm_create(const char *text, uint32_t color, lv_event_cb_t answer)
{
    lv_coord_t w, h;
    button_size(&w, &h);
    lv_group_t *buttons = lv_group_create();
    lv_group_t *keys = lv_group_create();
    if (return_indev)
        lv_indev_set_group(return_indev, keys);
    lv_obj_t *box = ui_obj_create(ui_popup_parent(), (lv_coord_t)((w + kConfirmExtraW) * 2), (lv_coord_t)(h * 3), 0x000000,
                                  kBoxOpa, 0, 0, LV_ALIGN_CENTER, 0, 0);
    own_groups(box, buttons, keys);
    lv_obj_set_style_radius(box, kConfirmRadius, 0);
    box_edge(box);
    lv_obj_add_event_cb(box, f_msgbox_main_handler, LV_EVENT_KEY, buttons);
    lv_group_add_obj(keys, box);
    lv_obj_t *label = ui_label_create(box, ui_font_get(kConfirmFont), color, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                      LV_ALIGN_CENTER, 0, kConfirmLabelY);
    lv_label_set_text(label, text ? text : "");
    const lv_coord_t d = (lv_coord_t)(w / 2 + lv_disp_get_hor_res(nullptr) / 100);
    struct button_place {
        lv_coord_t x;
        int str_id;
    };
    const button_place places[] = {{d, kStrFirst}, {(lv_coord_t)-d, kStrOk}};
    lv_obj_t *btns[2] = {};
    for (intptr_t i = 0; i < 2; i++) {
        lv_obj_t *btn = ui_imgbtn_create(box, LV_ALIGN_CENTER, places[i].x, kConfirmButtonY, f_msgbox_btn_img_1,
                                         f_msgbox_btn_img_2, answer, reinterpret_cast<void *>(i), buttons);
        lv_obj_add_event_cb(btn, f_msgbox_sub_handler, LV_EVENT_KEY, box);
        button_label(btn, kConfirmFont, places[i].str_id);
        btns[i] = btn;
    }
    box_fit(box, {label, btns[0], btns[1]});
    return box;
}

void f_msgbox_progress_create(const char *text, uint32_t duration_ms, lv_anim_exec_xcb_t progress)
{
    lv_obj_t *box = ui_overlay_create(ui_popup_parent(), kProgressBoxOpa);
    lv_obj_t *label = ui_label_create(box, ui_font_get(kProgressFont), UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER,
                                      LV_OPA_COVER, LV_ALIGN_CENTER, 0, kProgressLabelY);
    lv_label_set_text(label, text ? text : "");
    lv_obj_t *bar = ui_progress_bar_create(box, kProgressBarW, kProgressBarH, LV_ALIGN_CENTER, 0, kProgressBarY,
                                           UI_COLOR_WHITE);
    if (!bar) {
        // Nothing would ever close the box: leave the keys where they are.
        M_LOGE("no progress bar");
        lv_obj_del(box);
        return;
    }
    ui_popup_panel(box, {label, bar});
    if (return_indev)
        lv_indev_enable(return_indev, false);
    ui_progress_anim_start(bar, ui_popup_time(duration_ms), progress, box, nullptr);
}
