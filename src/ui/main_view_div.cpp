// Main screen: the reticle picture, its copy in the picture-in-picture window, the aiming spot
// and the placement marker; which picture a type and zoom shows, and the reticle colour rule.
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <shared_mutex>

#include "resource/resource_manager.h"
#include "sensor/jl_module.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/main_view_parts.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

namespace {

constexpr const char *kDivLineBase = "/oem/qox_res/ui_Q/div/icon_div_line";
constexpr const char *kAimBase = "/oem/qox_res/ui_Q/div/index_icon_aim";
// The box's size until it is first placed over the magnified picture.
constexpr int kPipDivW = 320;
constexpr int kPipDivH = 240;
constexpr uint16_t kPipZoom = 512; // the window shows the reticle at twice its size
// The window's box is only a frame: the pull thread composes the magnified picture into the video
// under it, and the recording, the stream and the analogue output lay the interface over that
// picture so that black lets it through. An opaque box would hide on the screen what they show.
// The frame lies just around the picture, and the picture's marks follow what it shows.
constexpr int kPipFrameWidth = 2;
// How often the main screen checks that the window still matches the picture: zoom changes,
// the analogue output's and the bad-pixel screens' workers move the picture off the main thread.
constexpr uint32_t kPipFollowMs = 100;

// Reticle state; main thread only, except the lock, which guards the main reticle's moves.
std::shared_mutex div_line_lock;
int div_line_x = 0;
int div_line_y = 0;
int aim_spot_x = 0;
int aim_spot_y = 0;
int div_line_bc_mode = 0;
lv_img_dsc_t *div_line_slot[2] = {};
int div_line_curNum = 0;
lv_img_dsc_t *aim_spot_pic = nullptr;
// Where the aiming spot shows, from the display's centre.
int spot_shown_x = 0;
int spot_shown_y = 0;
lv_timer_t *pip_follow_timer = nullptr;
pip_div_layout pip_shown{};
bool pip_placed = false;

struct color_rule {
    int test_class;
    int hit_kind;  // colour kind when the centre class equals test_class
    int miss_kind; // otherwise
};
// By INI_DIV_COLOR 0..6. Kinds: 1 white, 2 black, 3 red, 4 green, 5 blue, 6 orange, 7 cyan.
constexpr color_rule kColorRules[] = {
    {0, 3, 7}, {1, 2, 1}, {2, 1, 2}, {3, 7, 3}, {4, 5, 4}, {5, 4, 5}, {6, 7, 6},
};

int disp_w()
{
    lv_disp_t *d = lv_disp_get_default();
    return d ? lv_disp_get_hor_res(d) : 0;
}

int disp_h()
{
    lv_disp_t *d = lv_disp_get_default();
    return d ? lv_disp_get_ver_res(d) : 0;
}

const lv_img_dsc_t *img_dsc_of(lv_obj_t *obj)
{
    if (!obj)
        return nullptr;
    const void *src = lv_img_get_src(obj);
    return lv_img_src_get_type(src) == LV_IMG_SRC_VARIABLE ? static_cast<const lv_img_dsc_t *>(src) : nullptr;
}

// Loads a picture into a slot and shows it in the objects. The slot's old picture may still be
// on show, so it is freed only after the objects have the new one.
void replace_picture(lv_img_dsc_t **slot, const char *path, std::initializer_list<lv_obj_t *> objs)
{
    lv_img_dsc_t *fresh = nullptr;
    load_div_png(&fresh, path);
    if (!fresh)
        return;
    for (lv_obj_t *o : objs)
        if (o)
            lv_img_set_src(o, fresh);
    if (*slot)
        lv_img_cache_invalidate_src(*slot);
    image_free(slot);
    *slot = fresh;
}

// Shows the picture of a type and zoom number in one reticle object; false when the file is
// missing (the object keeps its picture).
bool show_type_zoom(lv_obj_t *obj, int type, int zoom)
{
    char path[128];
    div_line_png_path(type, zoom, path, sizeof(path));
    if (access(m_path(path).c_str(), F_OK) != 0) {
        M_LOGE("not file:%s", path);
        return false;
    }
    M_LOGI("div_line_png:%s  div_line_curNum:%d", path, div_line_curNum);
    replace_picture(&div_line_slot[div_line_curNum], path, {obj});
    div_line_curNum ^= 1;
    return true;
}

void align_aim_spot(int x, int y)
{
    spot_shown_x = x;
    spot_shown_y = y;
    if (mv::ui.aim_spot_img)
        lv_obj_align(mv::ui.aim_spot_img, LV_ALIGN_CENTER, x, y);
}

void pip_follow_cb(lv_timer_t *)
{
    pip_div_follow();
}

} // namespace

void div_line_png_path(int type, int zoom, char *out, size_t size)
{
    if (type == 6 || type == 9)
        snprintf(out, size, "%s_%d_%s_%d.png", kDivLineBase, type, "384_25", zoom);
    else
        snprintf(out, size, "%s_%d_%d.png", kDivLineBase, type, zoom);
}

uint32_t div_color_of_kind(int kind)
{
    switch (kind) {
    case 1: return 0xffffffff;
    case 2: return 0xff000000;
    case 3: return 0xffff0000;
    case 4: return 0xff00ff00;
    case 5: return 0xff0000ff;
    case 6: return 0xffffa500;
    default: return 0xff00e3e3;
    }
}

uint32_t div_line_color_rule(int kind, int div_color, int center_class, bool detection_on)
{
    if (!detection_on || div_color < 0 || div_color >= static_cast<int>(std::size(kColorRules)))
        return div_color_of_kind(kind);
    const color_rule &r = kColorRules[div_color];
    return div_color_of_kind(center_class == r.test_class ? r.hit_kind : r.miss_kind);
}

pip_div_layout pip_div_layout_of(const pip_picture &pic, int W, int H, int border, int reticle_dx, int reticle_dy,
                                 int spot_dx, int spot_dy)
{
    const double sx = W / static_cast<double>(JL_FRAME_W), sy = H / static_cast<double>(JL_FRAME_H);
    // The picture's edges on the display, its partly covered pixels included.
    const long left = std::lround(std::floor(pic.x * sx)), top = std::lround(std::floor(pic.y * sy));
    const long right = std::lround(std::ceil((pic.x + pic.w) * sx));
    const long bottom = std::lround(std::ceil((pic.y + pic.h) * sy));
    pip_div_layout l{};
    l.x = static_cast<int>(left - border);
    l.y = static_cast<int>(top - border);
    l.w = static_cast<int>(right - left + 2 * border);
    l.h = static_cast<int>(bottom - top + 2 * border);
    // The pull thread enlarges its source window by one factor on both axes.
    const double f = pic.src.w > 0 ? static_cast<double>(pic.w) / pic.src.w : 0;
    const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    // A point dx, dy display pixels from the display's centre: in the frame, in the magnified
    // picture, then on the display again, from the box's centre.
    auto magnified = [&](int dx, int dy, int *ox, int *oy) {
        const double fx = (W / 2.0 + dx) / sx, fy = (H / 2.0 + dy) / sy;
        *ox = static_cast<int>(std::lround((pic.x + (fx - pic.src.x) * f) * sx - cx));
        *oy = static_cast<int>(std::lround((pic.y + (fy - pic.src.y) * f) * sy - cy));
    };
    magnified(reticle_dx, reticle_dy, &l.reticle_x, &l.reticle_y);
    magnified(spot_dx, spot_dy, &l.spot_x, &l.spot_y);
    return l;
}

void pip_div_follow()
{
    lv_obj_t *box = mv::ui.pip_div_obj;
    if (!box)
        return;
    const pip_div_layout l = pip_div_layout_of(get_pip_picture(), disp_w(), disp_h(), kPipFrameWidth, div_line_x,
                                               div_line_y, spot_shown_x, spot_shown_y);
    if (pip_placed && l == pip_shown)
        return;
    lv_obj_set_size(box, static_cast<lv_coord_t>(l.w), static_cast<lv_coord_t>(l.h));
    lv_obj_align(box, LV_ALIGN_TOP_LEFT, static_cast<lv_coord_t>(l.x), static_cast<lv_coord_t>(l.y));
    if (mv::ui.pip_div_img)
        lv_obj_align(mv::ui.pip_div_img, LV_ALIGN_CENTER, static_cast<lv_coord_t>(l.reticle_x),
                     static_cast<lv_coord_t>(l.reticle_y));
    if (mv::ui.pip_aim_img)
        lv_obj_align(mv::ui.pip_aim_img, LV_ALIGN_CENTER, static_cast<lv_coord_t>(l.spot_x),
                     static_cast<lv_coord_t>(l.spot_y));
    pip_shown = l;
    pip_placed = true;
}

void load_div_png(lv_img_dsc_t **slot, const char *png_name)
{
    if (!slot)
        return;
    // The picture may still be on show; its decoded copy must not outlive it.
    if (*slot)
        lv_img_cache_invalidate_src(*slot);
    image_free(slot);
    if (!png_name) {
        M_LOGE("pngName:%s", "(null)");
        return;
    }
    *slot = load_image_png(png_name);
}

void set_div_line()
{
    mv::objects &u = mv::ui;
    u.div_line_img = mv::img(main_view_obj, static_cast<mv::res_id>(mv::R_DIV_LINE_0), LV_ALIGN_CENTER, div_line_x,
                             div_line_y);
    u.div_placement_img = mv::img(main_view_obj, mv::R_DIV_PLACEMENT, LV_ALIGN_CENTER, div_line_x, div_line_y);
    lv_obj_add_flag(u.div_placement_img, LV_OBJ_FLAG_HIDDEN);
    u.pip_div_obj = ui_obj_create(main_view_obj, kPipDivW, kPipDivH, 0x000000, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_MID,
                                  0, static_cast<lv_coord_t>(disp_w() / 640 * 40));
    lv_obj_set_style_bg_opa(u.pip_div_obj, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(u.pip_div_obj, kPipFrameWidth, 0);
    u.pip_div_img = mv::img(u.pip_div_obj, static_cast<mv::res_id>(mv::R_DIV_LINE_0), LV_ALIGN_CENTER, 0, 0);
    u.pip_aim_img = mv::img(u.pip_div_obj, mv::R_AIM_1, LV_ALIGN_CENTER, 0, 0);
    lv_img_set_zoom(u.pip_aim_img, kPipZoom);
    pip_placed = false;
    pip_div_follow();
    if (!pip_follow_timer)
        pip_follow_timer = lv_timer_create(pip_follow_cb, kPipFollowMs, nullptr);
    u.div_line_label = mv::dark_label(main_view_obj, LV_ALIGN_TOP_RIGHT, -20, 62);
    if (!(ini_int[INI_DIV_MODE_SWITCH] && ini_int_div_group[INI_DIV_CFG_NUM])) {
        M_LOGI("INI_DIV_MODE_SWITCH %d INI_DIV_CFG_NUM %d", ini_int[INI_DIV_MODE_SWITCH],
               ini_int_div_group[INI_DIV_CFG_NUM]);
        lv_obj_add_flag(u.div_line_img, LV_OBJ_FLAG_HIDDEN);
        lv_obj_add_flag(u.pip_div_obj, LV_OBJ_FLAG_HIDDEN);
    }
}

void set_div_line_type_zoom(int type, int zoom)
{
    if (show_type_zoom(mv::ui.div_line_img, type, zoom))
        set_div_line_color_auto(div_ini_get(INI_DIV_COLOR));
}

void set_div_line_type_zoom_pip(int type, int zoom2)
{
    if (!show_type_zoom(mv::ui.pip_div_img, type, zoom2 / 2))
        return;
    if (mv::ui.pip_div_img)
        lv_img_set_zoom(mv::ui.pip_div_img, kPipZoom);
    if (mv::ui.pip_aim_img)
        lv_img_set_zoom(mv::ui.pip_aim_img, kPipZoom);
    set_div_line_color_auto(div_ini_get(INI_DIV_COLOR));
}

void set_div_line_type(int type)
{
    set_div_line_type_zoom(type, ini_int[INI_ZOOM]);
    set_div_line_type_zoom_pip(type, ini_int[INI_ZOOM] * 2);
}

void set_div_line_zoom(int line_zoom)
{
    {
        std::unique_lock<std::shared_mutex> g(div_line_lock);
        set_div_line_type_zoom(div_ini_get(INI_DIV_TYPE), line_zoom);
    }
    set_div_line_type_zoom_pip(div_ini_get(INI_DIV_TYPE), line_zoom * 2);
}

void set_div_line_zoom_label(int line_zoom)
{
    if (mv::ui.zoom_label)
        lv_label_set_text_fmt(mv::ui.zoom_label, "%dx", line_zoom);
    if (line_zoom < 2) {
        set_div_line_pos_x(div_ini_get(INI_DIV_X));
        set_div_line_pos_y(div_ini_get(INI_DIV_Y));
    } else {
        set_div_line_pos_x(0);
        set_div_line_pos_y(0);
    }
    set_div_line_zoom(line_zoom);
}

namespace {

// Moves the reticle (and its placement mark) to (x, y) from the centre, and the window's copy with it.
void move_div_line(int x, int y)
{
    {
        std::unique_lock<std::shared_mutex> g(div_line_lock);
        div_line_x = x;
        div_line_y = y;
        if (mv::ui.div_line_img)
            lv_obj_align(mv::ui.div_line_img, LV_ALIGN_CENTER, x, y);
        if (mv::ui.div_placement_img)
            lv_obj_align(mv::ui.div_placement_img, LV_ALIGN_CENTER, x, y);
    }
    pip_div_follow();
}

} // namespace

int set_div_line_pos_x(int x)
{
    move_div_line(x, div_line_y);
    return x;
}

int set_div_line_pos_y(int y)
{
    move_div_line(div_line_x, y);
    return y;
}

int set_div_line_placement_pos_x(int x)
{
    div_line_x = x;
    if (mv::ui.div_placement_img)
        lv_obj_align(mv::ui.div_placement_img, LV_ALIGN_CENTER, div_line_x, div_line_y);
    M_LOGI("div_line_x:%d", x);
    return x;
}

int set_div_line_placement_pos_y(int y)
{
    div_line_y = y;
    if (mv::ui.div_placement_img)
        lv_obj_align(mv::ui.div_placement_img, LV_ALIGN_CENTER, div_line_x, div_line_y);
    M_LOGI("div_line_y:%d", y);
    return y;
}

int get_div_line_x()
{
    return div_line_x;
}

int get_div_line_y()
{
    return div_line_y;
}

void set_div_line_sub_hid_state(int show)
{
    ui_obj_set_hidden(mv::ui.div_placement_img, show);
}

void set_div_hid_state(int state)
{
    ui_obj_set_hidden(mv::ui.div_line_img, state);
    if (ini_int[INI_PIP])
        ui_obj_set_hidden(mv::ui.pip_div_obj, state);
}

void set_div_line_label_text(const char *text)
{
    if (mv::ui.div_line_label)
        lv_label_set_text(mv::ui.div_line_label, text ? text : "");
}

void set_pip_div_direction(unsigned num)
{
    // The pipeline has the place (set_pip_position); the box goes where the picture now is.
    (void)num;
    pip_div_follow();
}

void set_image_pip_icon(int on)
{
    if (!mv::ui.pip_div_obj)
        return;
    if (ini_int[INI_DIV_MODE_SWITCH] && div_ini_get(INI_DIV_TYPE) && on) {
        if (ini_int_div_group[INI_DIV_CFG_NUM]) {
            pip_div_follow();
            lv_obj_clear_flag(mv::ui.pip_div_obj, LV_OBJ_FLAG_HIDDEN);
        }
        return;
    }
    lv_obj_add_flag(mv::ui.pip_div_obj, LV_OBJ_FLAG_HIDDEN);
}

void set_div_line_placement_mode(int on)
{
    div_line_bc_mode = on;
    if (!on) {
        set_pip_point(div_ini_get(INI_DIV_X), div_ini_get(INI_DIV_Y));
        // The reticle's copy where the reticle's point shows in the re-centred picture.
        pip_div_follow();
        ui_obj_set_hidden(mv::ui.pip_aim_img, 0);
    } else {
        ui_obj_set_hidden(mv::ui.pip_aim_img, 1);
    }
}

int get_div_line_bc_mode()
{
    return div_line_bc_mode;
}

void set_aim_spot_image_obj_type(int type)
{
    char path[128];
    snprintf(path, sizeof(path), "%s_%d.png", kAimBase, type);
    if (access(m_path(path).c_str(), F_OK) != 0) {
        M_LOGE("not file:%s", path);
        return;
    }
    replace_picture(&aim_spot_pic, path, {mv::ui.aim_spot_img, mv::ui.pip_aim_img, mv::ui.div_placement_img});
    set_div_line_color_kind(div_ini_get(INI_DIV_DYNAMIC_COLOR));
}

void set_aim_spot_pos(int x, int y)
{
    if (!mv::ui.aim_spot_img)
        return;
    align_aim_spot(x, -y);
    pip_div_follow();
}

void set_aim_spot_hid_state(int show)
{
    ui_obj_set_hidden(mv::ui.aim_spot_img, show);
}

void set_aim_spot_y_temp(int y)
{
    int s = get_video_scale();
    aim_spot_x = s < 2 ? div_ini_get(INI_DIV_X) : 0;
    align_aim_spot(aim_spot_x, y);
    set_pip_point_bc(aim_spot_x, y);
    // The window now shows the picture around the spot: the reticle's copy moves to where the
    // reticle's point shows in it (about twice the reticle's distance from the spot).
    pip_div_follow();
}

void set_aim_spot_y(int pos_y)
{
    M_LOGI("pos_y :%d/n", pos_y);
    aim_spot_y = pos_y;
    set_aim_spot_y_temp(pos_y);
}

int mv::aim_spot_y_get()
{
    return aim_spot_y;
}

void aim_spot_img_create()
{
    if (get_video_scale() < 2) {
        aim_spot_x = div_ini_get(INI_DIV_X);
        aim_spot_y = div_ini_get(INI_DIV_Y);
    } else {
        aim_spot_x = 0;
        aim_spot_y = 0;
    }
    mv::ui.aim_spot_img = mv::img(main_view_obj, mv::R_AIM_1, LV_ALIGN_CENTER, aim_spot_x, aim_spot_y);
    spot_shown_x = aim_spot_x;
    spot_shown_y = aim_spot_y;
    if (ini_fixed_int[INI_BC_SW] == 0 || ini_int[INI_SMART_PATH_SWITCH] == 0)
        lv_obj_add_flag(mv::ui.aim_spot_img, LV_OBJ_FLAG_HIDDEN);
}

void set_div_line_color_kind(unsigned kind)
{
    lv_obj_t *spot = mv::ui.aim_spot_img;
    const lv_img_dsc_t *pic = img_dsc_of(spot);
    if (pic)
        img_fill_px(spot, const_cast<lv_img_dsc_t *>(pic), div_color_of_kind(static_cast<int>(kind)) & 0xFFFFFF);
}

void set_div_line_color_auto(unsigned kind)
{
    uint32_t color = div_line_color_rule(static_cast<int>(kind), div_ini_get(INI_DIV_COLOR), get_center_color(),
                                         get_center_color_sw()) &
                     0xFFFFFF;
    for (lv_obj_t *o : {mv::ui.div_line_img, mv::ui.pip_div_img}) {
        const lv_img_dsc_t *pic = img_dsc_of(o);
        if (pic)
            img_fill_px_alpha(o, const_cast<lv_img_dsc_t *>(pic), color);
    }
    if (mv::div_color_preview_flag == 1)
        settings_set_icon_color(static_cast<int>(color));
}

void set_div_line_img_color(int colour)
{
    const lv_img_dsc_t *pic = img_dsc_of(mv::ui.div_line_img);
    if (pic)
        img_fill_px_alpha(mv::ui.div_line_img, const_cast<lv_img_dsc_t *>(pic), static_cast<uint32_t>(colour) & 0xFFFFFF);
}

void set_pip_div_align(int flag)
{
    if (mv::ui.pip_div_obj)
        lv_obj_align(mv::ui.pip_div_obj, flag ? LV_ALIGN_CENTER : LV_ALIGN_TOP_MID, 0, 0);
}

void set_aim_spot_x_scaled(int x)
{
    set_aim_spot_x(x * get_video_scale());
}

void set_aim_spot_x(int x)
{
    aim_spot_x = x;
    if (mv::ui.aim_spot_img)
        align_aim_spot(aim_spot_x, aim_spot_y);
}

namespace {

// Offset of the picture-in-picture window from the centre for the direction setting.
void pip_div_offset(int *x, int *y)
{
    int W = disp_w(), H = disp_h();
    int ox = static_cast<int>(W / 640.0 * 160) / 2 + static_cast<int>(W / 640.0 * 10);
    int oy = 120 + static_cast<int>(H / 480.0 * 10);
    switch (ini_int[INI_PIP_DIRECTION]) {
    case 1: *x = ox; *y = oy; break;
    case 2: *x = -ox; *y = oy; break;
    case 3: *x = -ox; *y = -oy; break;
    default: *x = ox; *y = -oy; break;
    }
}

} // namespace

void set_pip_div_pos_x(int x)
{
    int ox = 0, oy = 0;
    pip_div_offset(&ox, &oy);
    if (mv::ui.pip_div_obj)
        lv_obj_align(mv::ui.pip_div_obj, LV_ALIGN_CENTER, ox + x, oy + div_line_y);
}

void set_pip_div_pos_y(int y)
{
    int ox = 0, oy = 0;
    pip_div_offset(&ox, &oy);
    if (mv::ui.pip_div_obj)
        lv_obj_align(mv::ui.pip_div_obj, LV_ALIGN_CENTER, ox + div_line_x, oy + y);
}

void mv::div_reset()
{
    image_free(&div_line_slot[0]);
    image_free(&div_line_slot[1]);
    image_free(&aim_spot_pic);
    div_line_curNum = 0;
    div_line_x = div_line_y = 0;
    spot_shown_x = spot_shown_y = 0;
    if (pip_follow_timer) {
        lv_timer_del(pip_follow_timer);
        pip_follow_timer = nullptr;
    }
    pip_placed = false;
}
