// Reticle settings screen: the editor of the current reticle configuration over the live picture.
// Its reticle list (rows 0..10) sets the stored configuration, type, colour, transparency,
// distance and position of the reticle at the view zooms 1x to 8x; its ballistic list (rows
// 11..18) sets the eleven ballistic marks. One key handler serves every row; the values change
// through div_line_type_ctrl, the position and the distance here.
#include <cstdio>
#include <iterator>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "sensor/jl_module.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

// Provided by the settings menu: its three panels under the reticle screen.
void settings_menu_panels_show(int show);

namespace {

constexpr const char *kConfigPath = "/cfg/ini/config.ini";

enum row_id {
    ROW_CFG,
    ROW_TYPE,
    ROW_COLOR,
    ROW_TRANSPARENCY,
    ROW_DISTANCE,
    ROW_FREEZE,
    ROW_ZOOM,
    ROW_XY,
    ROW_MOVE,
    ROW_RESET,
    ROW_BALLISTIC,
    ROW_BC_BACK,
    ROW_BC_TYPE,
    ROW_BC_COLOR,
    ROW_BC_FREEZE,
    ROW_BC_ZOOM,
    ROW_BC_DISTANCE,
    ROW_BC_UNIT,
    ROW_BC_VALUE,
    ROW_NUM
};
constexpr int kCompactRows = ROW_XY + 1;

// What a row shows on its right.
enum row_value { VAL_NONE, VAL_LABEL, VAL_SWATCH, VAL_SPINBOX, VAL_SWITCH, VAL_XY, VAL_BOX };

struct row_def {
    int string_id; // -1: the fixed texts
    const char *en;
    const char *ru;
    row_value value;
};

constexpr row_def kRows[ROW_NUM] = {
    {158, nullptr, nullptr, VAL_LABEL},
    {160, nullptr, nullptr, VAL_LABEL},
    {161, nullptr, nullptr, VAL_SWATCH},
    {-1, "Transparency", "Прозрачность", VAL_LABEL},
    {162, nullptr, nullptr, VAL_SPINBOX},
    {163, nullptr, nullptr, VAL_SWITCH},
    {1, nullptr, nullptr, VAL_LABEL},
    {-1, "Y", "Y", VAL_XY},
    {-1, "Move the reticle", "Применить XY", VAL_NONE},
    {-1, "Reset to 0; 0", "Сброс на 0; 0", VAL_NONE},
    {-1, "Ballistic settings", "Калибровка БК", VAL_NONE},
    {-1, "Back", "Назад", VAL_NONE},
    {-1, "BC Reticle", "Тип сетки БК", VAL_LABEL},
    {-1, "BC Color", "Цвет сетки БК", VAL_SWATCH},
    {163, nullptr, nullptr, VAL_SWITCH},
    {1, nullptr, nullptr, VAL_LABEL},
    {-1, "Distance", "Дистанция", VAL_LABEL},
    {-1, "Unit", "Единица", VAL_LABEL},
    {-1, "Y", "Y", VAL_BOX},
};

// Layout (pixels).
constexpr lv_coord_t kDefaultRowW = 420; // when the row picture is missing
constexpr lv_coord_t kDefaultRowH = 96;
constexpr lv_coord_t kValueNarrower = 60;
constexpr lv_coord_t kValueInset = -10;
constexpr lv_coord_t kTitleX = 12;
constexpr lv_coord_t kRowGap = 5;
constexpr lv_coord_t kSwatch = 45;
constexpr lv_coord_t kSpinboxBoxW = 180; // the spin box between its two arrows
constexpr lv_coord_t kSwitchW = 90;
constexpr lv_coord_t kSwitchH = 40;
constexpr lv_coord_t kXYBoxW = 120;
constexpr lv_coord_t kXYBoxH = 55;
constexpr lv_coord_t kXCaptionX = 150;
constexpr lv_coord_t kValueBoxW = 150;
constexpr lv_coord_t kValueBoxH = 55;
constexpr lv_opa_t kValueRowOpa = 204;
constexpr uint32_t kXYBoxColor = 0x47647A;
// A shade darker than the bright blue 0x0081E6, so that the white value on it reads at 4.5:1.
constexpr uint32_t kValueBoxColor = 0x0070C8;
constexpr uint32_t kSwitchOff = 0x444444;
constexpr uint32_t kEditBg = 0x23242B; // behind a value while it is edited
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr int kRowFont = 32;
constexpr int kTitleFont = 36;
// Room the reticle list leaves under itself and above the title at its lower placement.
constexpr lv_coord_t kListTopWorst = 96 + 50;
constexpr lv_coord_t kListMargin = 15;

// The screen: its objects and its three input groups, all null while it is closed.
struct div_set_screen {
    lv_obj_t *root;
    lv_group_t *screen_group; // holds the root
    lv_group_t *row_group;    // rows 0..18 in id order
    lv_group_t *dialog_group;
    lv_obj_t *title_box;
    lv_obj_t *reticle_list;
    lv_obj_t *bc_list;
    lv_obj_t *rows[ROW_NUM];
    int bc_shown;
};
div_set_screen scr;

bool russian()
{
    return div_text_russian();
}

const char *row_title(int id)
{
    const row_def &r = kRows[id];
    if (r.string_id >= 0)
        return string_res[r.string_id];
    return russian() ? r.ru : r.en;
}

lv_obj_t *text_label(lv_obj_t *parent, int font, lv_align_t align, lv_coord_t x, const char *text)
{
    lv_obj_t *l = ui_label_create(parent, ui_font_get(font), kWhite, LV_TEXT_ALIGN_LEFT, LV_OPA_COVER, align, x, 0);
    if (l)
        lv_label_set_text(l, text);
    return l;
}

lv_obj_t *colour_box(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, uint32_t color, lv_align_t align, lv_coord_t x)
{
    return ui_obj_create(parent, w, h, color, LV_OPA_COVER, 0, 0, align, x, 0);
}

// A value label whose background shows while the value is edited.
lv_obj_t *edit_label(lv_obj_t *parent, uint32_t bg)
{
    lv_obj_t *l = text_label(parent, kRowFont, LV_ALIGN_CENTER, 0, "0");
    if (l) {
        lv_obj_set_style_bg_color(l, lv_color_hex(bg), 0);
        lv_obj_set_style_bg_opa(l, LV_OPA_TRANSP, 0);
    }
    return l;
}

lv_obj_t *arrow(lv_obj_t *parent, main_view_pic pic, lv_align_t align, bool turned)
{
    lv_obj_t *img = ui_img_create(parent, main_view_pic_get(pic), align, 0, 0);
    if (img && turned)
        lv_img_set_angle(img, 900);
    return img;
}

// Row 7: "Y" with its box (minus INI_DIV_Y), then "X" with its box (INI_DIV_X).
void build_xy(lv_obj_t *area, bool arrows)
{
    lv_obj_t *ybox = colour_box(area, kXYBoxW, kXYBoxH, kXYBoxColor, LV_ALIGN_LEFT_MID, 0);
    text_label(area, kRowFont, LV_ALIGN_LEFT_MID, kXCaptionX, "X");
    lv_obj_t *xbox = colour_box(area, kXYBoxW, kXYBoxH, kXYBoxColor, LV_ALIGN_RIGHT_MID, 0);
    div_screen.y_label = edit_label(ybox, kEditBg);
    div_screen.x_label = edit_label(xbox, kEditBg);
    if (!arrows)
        return;
    for (lv_obj_t *box : {ybox, xbox}) {
        const bool turned = box == ybox;
        arrow(box, MV_PIC_SET_ICON_LEFT, LV_ALIGN_LEFT_MID, turned);
        arrow(box, MV_PIC_SET_ICON_RIGHT, LV_ALIGN_RIGHT_MID, turned);
    }
}

// The value widget of a row on its value area; the object the screen state keeps for it.
lv_obj_t *build_value(int id, lv_obj_t *area, lv_coord_t w, lv_coord_t h, bool compact)
{
    switch (kRows[id].value) {
    case VAL_LABEL: {
        const char *first = id == ROW_ZOOM || id == ROW_BC_ZOOM ? "1x" : "0";
        return text_label(area, kRowFont, LV_ALIGN_RIGHT_MID, 0, first);
    }
    case VAL_SWATCH:
        return colour_box(area, kSwatch, kSwatch, kWhite, LV_ALIGN_RIGHT_MID, 0);
    case VAL_SPINBOX:
        return ui_spinbox_create(area, kSpinboxBoxW < w ? kSpinboxBoxW : w, h, ui_font_get(kRowFont), kWhite,
                                 ini_int_div[INI_DISTANCE]);
    case VAL_SWITCH: {
        lv_obj_t *sw = ui_switch_create(area, kSwitchW, kSwitchH, kSwitchOff, kXYBoxColor);
        if (sw)
            lv_obj_align(sw, LV_ALIGN_RIGHT_MID, 0, 0);
        return sw;
    }
    case VAL_XY:
        build_xy(area, compact);
        return nullptr;
    case VAL_BOX: {
        lv_obj_set_style_bg_opa(area, kValueRowOpa, 0);
        lv_obj_t *box = colour_box(area, kValueBoxW, kValueBoxH, kValueBoxColor, LV_ALIGN_RIGHT_MID, 0);
        return edit_label(box, kValueBoxColor);
    }
    case VAL_NONE:
        break;
    }
    return nullptr;
}

// Where each row's value widget goes in the screen state.
void keep_value(int id, lv_obj_t *value)
{
    static constexpr struct {
        int row;
        lv_obj_t *div_screen_widgets::*field;
    } kKeep[] = {
        {ROW_CFG, &div_screen_widgets::cfg_number_label},
        {ROW_TYPE, &div_screen_widgets::type_label},
        {ROW_COLOR, &div_screen_widgets::color_swatch},
        {ROW_TRANSPARENCY, &div_screen_widgets::transparency_label},
        {ROW_DISTANCE, &div_screen_widgets::distance_field},
        // The move-mode switches of both lists turn on and off together.
        {ROW_FREEZE, &div_screen_widgets::x_row},
        {ROW_BC_FREEZE, &div_screen_widgets::y_row},
        {ROW_ZOOM, &div_screen_widgets::zoom_label},
        {ROW_BC_TYPE, &div_screen_widgets::dynamic_type_label},
        {ROW_BC_COLOR, &div_screen_widgets::dynamic_color_swatch},
        {ROW_BC_ZOOM, &div_screen_widgets::bc_zoom_label},
        {ROW_BC_DISTANCE, &div_screen_widgets::bc_distance_label},
        {ROW_BC_UNIT, &div_screen_widgets::bc_unit_label},
        {ROW_BC_VALUE, &div_screen_widgets::bc_value_label},
    };
    for (const auto &k : kKeep)
        if (k.row == id)
            div_screen.*k.field = value;
    if (id == ROW_BC_VALUE)
        div_screen.selected_row = value;
}

lv_obj_t *build_row(int id, lv_obj_t *parent, lv_coord_t bw, lv_coord_t bh, bool compact)
{
    lv_obj_t *row = ui_imgbtn_create(parent, LV_ALIGN_TOP_LEFT, 0, 0, main_view_pic_get(MV_PIC_SET_BOXBG_N),
                                     main_view_pic_get(MV_PIC_SET_BOXBG_S), div_line_set_event_handler,
                                     reinterpret_cast<void *>(static_cast<intptr_t>(id)), scr.row_group);
    if (!row)
        return nullptr;
    lv_obj_set_size(row, bw, bh);
    lv_obj_add_flag(row, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    // First child the title, second the value area with its widget first: the focus look
    // colours both texts.
    text_label(row, kRowFont, LV_ALIGN_LEFT_MID, kTitleX, row_title(id));
    if (kRows[id].value == VAL_NONE)
        return row;
    const bool full = id == ROW_BC_DISTANCE || id == ROW_BC_UNIT;
    const lv_coord_t w = full ? bw : bw - kValueNarrower;
    lv_obj_t *area = ui_obj_create(row, w, bh, 0x000000, LV_OPA_TRANSP, 0, 0, LV_ALIGN_RIGHT_MID, kValueInset, 0);
    keep_value(id, build_value(id, area, w, bh, compact));
    return row;
}

lv_obj_t *column(lv_obj_t *parent, lv_coord_t w)
{
    lv_obj_t *c = ui_obj_create(parent, w, LV_SIZE_CONTENT, 0x000000, LV_OPA_TRANSP, 0, 0, LV_ALIGN_TOP_LEFT, 0, 0);
    if (c) {
        lv_obj_set_flex_flow(c, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_style_pad_row(c, kRowGap, 0);
    }
    return c;
}

void focus_row(int id)
{
    if (id >= 0 && id < ROW_NUM && scr.rows[id])
        lv_group_focus_obj(scr.rows[id]);
}

// Builds the screen; compact: rows 0..7 only, without the ballistic list.
void build(bool compact)
{
    if (scr.root)
        return;
    M_LOGI("%s Clicked", compact ? "div_line_set_event" : "div_line_set_event_new");
    set_div_line_sub_hid_state(0);
    if (!compact) {
        set_aim_spot_hid_state(0);
        if (ini_fixed_int[INI_BC_SW])
            set_div_line_placement_mode(0);
    }
    set_div_line_sub_hid_state(1);

    div_edit.switched = 0;
    ini_file_save(kConfigPath);
    load_div_group(div_group_letter());

    div_edit.mem_x[0] = ini_int_div[INI_DIV_X];
    div_edit.mem_y[0] = ini_int_div[INI_DIV_Y];
    for (int i = 1; i < 4; i++)
        div_edit.mem_x[i] = div_edit.mem_y[i] = 0;
    settings_menu_panels_show(0);

    const lv_img_dsc_t *bg = main_view_pic_get(MV_PIC_SET_BOXBG_N);
    const lv_coord_t bw = bg ? static_cast<lv_coord_t>(bg->header.w) : kDefaultRowW;
    const lv_coord_t bh = bg ? static_cast<lv_coord_t>(bg->header.h) : kDefaultRowH;
    M_LOGI("%s boxbg_w %d boxbg_h %d", __func__, bw, bh);
    if (!ui_spinbox_arrow_right)
        ui_spinbox_arrow_right = main_view_pic_get(MV_PIC_SET_ICON_RIGHT);
    if (!ui_spinbox_arrow_left)
        ui_spinbox_arrow_left = main_view_pic_get(MV_PIC_SET_ICON_LEFT);

    scr = {};
    div_screen = {};
    scr.screen_group = lv_group_create();
    scr.row_group = lv_group_create();
    scr.dialog_group = lv_group_create();
    lv_disp_t *d = lv_disp_get_default();
    const lv_coord_t W = d ? lv_disp_get_hor_res(d) : 0, H = d ? lv_disp_get_ver_res(d) : 0;
    scr.root = ui_obj_create(active_screen(), W, H, 0x000000, LV_OPA_TRANSP, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_obj_add_event_cb(scr.root, div_line_set_main_event_handler, LV_EVENT_KEY, scr.row_group);
    lv_group_add_obj(scr.screen_group, scr.root);
    if (indev_keypad)
        lv_indev_set_group(indev_keypad, scr.screen_group);

    scr.title_box = column(scr.root, bw);
    // Over the live picture: the title has a dark backing, as the main screen's status has.
    ui_label_backing(text_label(scr.title_box, kTitleFont, LV_ALIGN_TOP_LEFT, 0, string_res[83]));
    scr.reticle_list = column(scr.root, bw);
    const int last = compact ? kCompactRows : ROW_NUM;
    if (compact) {
        scr.rows[ROW_CFG] = build_row(ROW_CFG, scr.title_box, bw, bh, true);
    } else {
        // Not focusable: the profile title, and "OFF" while no configuration is current.
        lv_obj_t *head = ui_img_create(scr.title_box, bg, LV_ALIGN_TOP_LEFT, 0, 0);
        if (head) {
            lv_obj_set_size(head, bw, bh);
            text_label(head, kRowFont, LV_ALIGN_LEFT_MID, kTitleX, string_res[158]);
            div_screen.off_label = text_label(head, kRowFont, LV_ALIGN_RIGHT_MID, kValueInset, "OFF");
            ui_obj_set_hidden(div_screen.off_label, 0);
        }
        scr.bc_list = column(scr.root, bw);
        ui_obj_set_hidden(scr.bc_list, 0);
    }
    for (int id = compact ? ROW_TYPE : ROW_CFG; id < last; id++)
        scr.rows[id] = build_row(id, id < ROW_BC_BACK ? scr.reticle_list : scr.bc_list, bw, bh, compact);

    // The lists can be taller than the room under the title: they scroll to the focused row.
    lv_obj_update_layout(scr.title_box);
    const lv_coord_t room = H - kListTopWorst - lv_obj_get_height(scr.title_box) - kListMargin;
    for (lv_obj_t *list : {scr.reticle_list, scr.bc_list}) {
        if (!list)
            continue;
        lv_obj_update_layout(list);
        if (lv_obj_get_height(list) > room)
            lv_obj_set_height(list, room);
        lv_obj_add_flag(list, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_set_scroll_dir(list, LV_DIR_VER);
        lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_OFF);
    }

    div_screen.group = scr.screen_group;
    div_screen.list = scr.title_box;
    div_screen.list_next[0] = scr.reticle_list;
    div_screen.list_next[1] = scr.bc_list;
    div_screen.xy_row = scr.reticle_list;
    div_screen.screen_open = 1;

    int *v = ini_int_div;
    if (!compact && v[INI_DIV_DYNAMIC_TYPE] == 0)
        v[INI_DIV_DYNAMIC_TYPE] = 1;
    set_type_label(v[INI_DIV_TYPE]);
    set_div_color(v[INI_DIV_COLOR]);
    set_img_alpha_level(v[INI_TRANSPARENCY]);
    set_transparency_label(v[INI_TRANSPARENCY]);
    set_distance_field(v[INI_DISTANCE]);
    set_div_placement_x(v[INI_DIV_X]);
    set_div_placement_y(v[INI_DIV_Y]);
    if (!compact) {
        set_dynamic_type_label(v[INI_DIV_DYNAMIC_TYPE]);
        set_div_dynamic_color(v[INI_DIV_DYNAMIC_COLOR]);
        bc_unit_by_mark();
        bc_show_distance();
        bc_show_unit();
        bc_show_value();
    }

    div_edit.menu_zoom = ini_int[INI_ZOOM];
    div_edit.edit_zoom = 1;
    set_div_line_zoom_label(1);
    setVideoscale(1);
    set_pip_sw(0);
    set_image_pip_icon(0);
    hotspot_sw_async(0);
    set_p_freeze_state(0);
    set_div_line_p_freeze_state(0);

    refresh_cfg_number_label();
    div_edit.unsaved = 0;
    div_edit.edit_mode = 0;
    set_div_line_list_settings_pos(v[INI_DIV_X]);
    focus_row(ROW_CFG);
}

// Deletes the tree and the three groups; the keys go back to the menu.
void close_screen()
{
    // An N/A question left open goes with the screen, its groups with it.
    yes_no_dialog_close();
    div_screen = {};
    lv_group_del(scr.row_group);
    lv_group_del(scr.dialog_group);
    sub_win_close(&scr.screen_group, &scr.root);
    scr = {};
}

// ---------------------------------------------------------------- ballistic list

void bc_list_open()
{
    scr.bc_shown = 1;
    set_aim_spot_hid_state(1);
    set_aim_spot_image_obj_type(ini_int_div[INI_DIV_DYNAMIC_TYPE]);
    set_div_pos_x(ini_int_div[INI_DIV_X]);
    set_div_pos_y(ini_int_div[INI_DIV_Y]);
    bc_place_aim_spot();
    ui_obj_set_hidden(scr.bc_list, 1);
    ui_obj_set_hidden(scr.reticle_list, 0);
    ui_obj_set_hidden(scr.title_box, 0);
    set_div_line_sub_hid_state(0);
    focus_row(ROW_BC_BACK);
}

void bc_list_back()
{
    scr.bc_shown = 0;
    set_aim_spot_hid_state(0);
    set_aim_spot_image_obj_type(ini_int_div[INI_DIV_DYNAMIC_TYPE]);
    set_div_line_sub_hid_state(1);
    ui_obj_set_hidden(scr.title_box, 1);
    ui_obj_set_hidden(scr.reticle_list, 1);
    ui_obj_set_hidden(scr.bc_list, 0);
    focus_row(ROW_BALLISTIC);
}

// ---------------------------------------------------------------- position editing

int zoom_index(int zoom)
{
    return zoom == 2 ? 1 : zoom == 4 ? 2 : zoom == 8 ? 3 : 0;
}

// One axis of the reticle position as the editor moves it.
struct axis {
    int *mem; // [0] the 1x position, [1..3] the offsets made at 2x, 4x, 8x
    int lim;
    int ini;
    int (*get)();
    int (*place)(int);
    int (*placement)(int);
    lv_obj_t *div_screen_widgets::*label;
    const char *name;
};
const axis kX = {div_edit.mem_x, DIV_POS_X_MAX, INI_DIV_X, get_div_line_x, set_div_placement_x,
                 set_div_line_placement_pos_x, &div_screen_widgets::x_label, "x"};
const axis kY = {div_edit.mem_y, DIV_POS_Y_MAX, INI_DIV_Y, get_div_line_y, set_div_placement_y,
                 set_div_line_placement_pos_y, &div_screen_widgets::y_label, "y"};

// The composite of the 1x position and the offsets of the zooms other than zoom index skip.
int composite(const axis &a, int skip)
{
    int c = a.mem[0];
    for (int i = 1; i < 4; i++)
        if (i != skip)
            c += a.mem[i] / (1 << i);
    return c;
}

// MENU on row 7: the offsets of the other zooms go into the 1x position, the current zoom's
// offset takes the current placement.
void fold_offsets()
{
    const int z = zoom_index(div_edit.edit_zoom);
    for (const axis *a : {&kX, &kY}) {
        if (z == 0) {
            a->mem[0] = a->get();
            for (int i = 1; i < 4; i++)
                a->mem[i] = 0;
            continue;
        }
        for (int i = 1; i < 4; i++) {
            if (i == z)
                continue;
            a->mem[0] += a->mem[i] / (1 << i);
            a->mem[i] = 0;
        }
        a->mem[z] = a->get();
    }
    M_LOGI("zoom_1_x:%d,zoom_1_y:%d,", div_edit.mem_x[0], div_edit.mem_y[0]);
}

// A refused press puts the placement back on the zoomed view's centre when the current zoom's
// own offset lies in this band (rows: 2x, 4x, 8x).
struct refused_band {
    uint32_t key;
    int lo[3];
    int hi[3];
};
constexpr refused_band kRefused[] = {
    {LV_KEY_LEFT, {1, 1, 1}, {1, 3, 7}},
    {LV_KEY_RIGHT, {-1, -3, -7}, {-1, 0, 0}},
    {LV_KEY_UP, {1, 0, 0}, {1, 3, 7}},
    {LV_KEY_DOWN, {-1, -3, -7}, {-1, 0, 0}},
};

void position_refused(const axis &a, uint32_t key)
{
    const int z = zoom_index(div_edit.edit_zoom);
    if (z == 0)
        return;
    for (const refused_band &b : kRefused) {
        if (b.key != key || a.mem[z] < b.lo[z - 1] || a.mem[z] > b.hi[z - 1])
            continue;
        lv_obj_t *label = div_screen.*a.label;
        if (div_screen.screen_open && label)
            lv_label_set_text(label, "0");
        a.placement(0);
    }
}

void position_step(uint32_t key)
{
    const bool horizontal = key == LV_KEY_LEFT || key == LV_KEY_RIGHT;
    const axis &a = horizontal ? kX : kY;
    const axis &other = horizontal ? kY : kX;
    const bool forward = key == LV_KEY_RIGHT || key == LV_KEY_DOWN;
    const int now = composite(a, 0);
    if (forward ? now >= a.lim : now < -(a.lim - 1)) {
        position_refused(a, key);
        return;
    }
    div_edit.unsaved = 1;
    div_edit.idle_count++;
    // Held without a release the reticle speeds up.
    const int step = div_edit.idle_count > 9 ? 10 : 1;
    int v = a.get() + (forward ? step : -step);
    v = v > a.lim ? a.lim : v < -a.lim ? -a.lim : v;
    const int z = zoom_index(div_edit.edit_zoom);
    if (z == 0) {
        a.mem[0] = v;
        ini_int_div[a.ini] = v;
        other.mem[0] = other.get();
    } else {
        const int n = 1 << z;
        const int S = composite(a, z);
        const int lo = n * (-a.lim - S), hi = n * (a.lim - S);
        if (!forward && v < lo) {
            M_LOGI("src_num_%s:%d,temp:%d,", a.name, S, lo);
            v = lo;
        } else if (forward && v > hi) {
            v = hi;
        }
        a.mem[z] = v;
        other.mem[z] = other.get();
        ini_int_div[a.ini] = S + v / n;
    }
    a.place(v);
    set_pip_point(ini_int_div[INI_DIV_X], ini_int_div[INI_DIV_Y]);
    if (horizontal) {
        M_LOGI("INI_DIV_X:%d,temp_num_y:%d", ini_int_div[INI_DIV_X], v);
        set_div_line_list_settings_pos(v);
    } else {
        M_LOGI("INI_DIV_Y:%d,temp:%d,temp_num_y:%d", ini_int_div[INI_DIV_Y], v, step);
    }
}

// ---------------------------------------------------------------- key handling

void toggle_edit(int row)
{
    div_edit.edit_mode = !div_edit.edit_mode;
    div_line_type_ctrl(row, div_edit.edit_mode);
}

// The row to focus for UP on the first row of a list and DOWN on its last.
struct focus_jump {
    uint32_t key;
    int from;
    int to;
};
constexpr focus_jump kJumps[] = {
    {LV_KEY_UP, ROW_CFG, ROW_BALLISTIC},
    {LV_KEY_UP, ROW_BC_BACK, ROW_BC_VALUE},
    {LV_KEY_DOWN, ROW_BALLISTIC, ROW_CFG},
    {LV_KEY_DOWN, ROW_BC_VALUE, ROW_BC_BACK},
};

void browse_focus(int row, uint32_t key)
{
    for (const focus_jump &j : kJumps) {
        // The groups skip hidden rows, so the jump focuses its row rather than counting steps.
        if (j.key == key && j.from == row && scr.rows[j.to]) {
            focus_row(j.to);
            return;
        }
    }
    if (key == LV_KEY_UP)
        lv_group_focus_prev(scr.row_group);
    else
        lv_group_focus_next(scr.row_group);
}

void dispatch_menu(int row)
{
    switch (row) {
    case ROW_XY:
        fold_offsets();
        toggle_edit(row);
        break;
    case ROW_DISTANCE:
    case ROW_BC_VALUE:
        toggle_edit(row);
        break;
    case ROW_MOVE:
    case ROW_RESET:
        div_line_type_ctrl(row, 1);
        break;
    case ROW_BALLISTIC:
        bc_list_open();
        break;
    case ROW_BC_BACK:
        bc_list_back();
        break;
    default:
        break;
    }
}

void dispatch(int row, uint32_t key)
{
    const bool editing = div_edit.edit_mode != 0;
    switch (key) {
    case LV_KEY_UP:
    case LV_KEY_DOWN:
        if (!editing)
            browse_focus(row, key);
        break;
    case LV_KEY_RIGHT:
    case LV_KEY_LEFT:
        if (row == ROW_DISTANCE) {
            if (!editing)
                M_LOGI(key == LV_KEY_RIGHT ? "LV_KEY_RIGHT DIV_DISTANCE =  val %d" : "LV_KEY_LEFT DIV_DISTANCE =  val %d",
                       row);
        } else if (row != ROW_XY || editing) {
            if (row == ROW_XY)
                M_LOGI("position edit %d", key);
            div_line_type_ctrl(row, key == LV_KEY_RIGHT);
        }
        break;
    case EVDEV_KEY_MENU:
        dispatch_menu(row);
        break;
    default:
        break;
    }
}

// The edit step of a key on the edited row.
void edit_step(int row, uint32_t key)
{
    if (key == LV_KEY_LEFT)
        div_edit.unsaved = 1;
    switch (row) {
    case ROW_DISTANCE: {
        static constexpr struct {
            uint32_t key;
            int op;
            bool changes;
        } kSpin[] = {{LV_KEY_UP, 1, true}, {LV_KEY_DOWN, 2, true}, {LV_KEY_RIGHT, 3, false}, {LV_KEY_LEFT, 4, true}};
        for (const auto &s : kSpin) {
            if (s.key != key)
                continue;
            if (s.changes)
                div_edit.unsaved = 1;
            edit_number_field(DIV_FIELD_DISTANCE, s.op);
        }
        break;
    }
    case ROW_XY:
        if (key == LV_KEY_UP || key == LV_KEY_DOWN || key == LV_KEY_LEFT || key == LV_KEY_RIGHT)
            position_step(key);
        break;
    case ROW_BC_VALUE:
        if (key == LV_KEY_UP || key == LV_KEY_DOWN)
            bc_value_step(key == LV_KEY_UP);
        break;
    default:
        break;
    }
}

} // namespace

void div_line_set_event_new()
{
    build(false);
}

void div_line_set_event()
{
    build(true);
}

int div_line_set_focused_row()
{
    if (!scr.row_group)
        return -1;
    lv_obj_t *f = lv_group_get_focused(scr.row_group);
    for (int id = 0; id < ROW_NUM; id++)
        if (f && scr.rows[id] == f)
            return id;
    return -1;
}

void div_line_set_event_handler(lv_event_t *e)
{
    const lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_FOCUSED || code == LV_EVENT_DEFOCUSED) {
        m_set_obj_state_border_text_white(e);
        return;
    }
    if (code != LV_EVENT_KEY)
        return;
    const int row = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
    const uint32_t key = lv_event_get_key(e);
    M_LOGI("m_key %d  val %d", key, row);
    dispatch(row, key);
    if (div_edit.edit_mode)
        edit_step(row, key);
    M_LOGI("=========div_cfg_save %d div_list_check %d=========", div_edit.unsaved, div_edit.edit_mode);
}

void div_line_set_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    const uint32_t key = lv_event_get_key(e);
    M_LOGI("m_key %d", key);
    if (key == EVDEV_KEY_MENU_LONG || key == EVDEV_KEY_POWER) {
        set_key_mode(0);
        close_screen();
        M_LOGI("div_cfg_save %d", div_edit.unsaved);
        const int cfg = ini_int_div_group[INI_DIV_CFG_NUM];
        if (div_edit.unsaved || div_edit.switched) {
            char msg[256];
            snprintf(msg, sizeof(msg), "%s:%c%d\n%s", string_res[159], div_group_letter(), cfg, string_res[164]);
            yes_no_dialog(msg, div_cfg_yes_no_event_handler);
            if (div_edit.unsaved) {
                div_edit_compose();
                set_div_pos_x(ini_int_div[INI_DIV_X]);
                set_div_pos_y(ini_int_div[INI_DIV_Y]);
            }
        } else {
            back_menu_main();
            ini_file_save(kConfigPath);
        }
        set_div_line_sub_hid_state(0);
        return;
    }
    auto *rows = static_cast<lv_group_t *>(lv_event_get_user_data(e));
    if (ini_int_div_group[INI_DIV_CFG_NUM] == 0 && key != EVDEV_KEY_MENU && key != LV_KEY_RIGHT &&
        key != LV_KEY_LEFT)
        return;
    // Held arrows repeat while the screen is open, which is what speeds up the position steps.
    set_key_mode(1);
    ui_group_key_nav(e, rows, UI_NAV_PASS);
}
