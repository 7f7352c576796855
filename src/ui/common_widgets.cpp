// Widget operations of the screens: panel and label stylers, the focus look, the key-to-focus
// translators, image recolouring and the pixel operations on loaded pictures.
//
// Every style set here is the object's own (local) style: one call never restyles another
// object, and nothing is reset under an object that still shows it.
#include <bit>
#include <cstring>
#include <vector>

#include "hal/evdev.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/ui_builder.h"

namespace {

// A pixel belongs to the picture's mark when its alpha is above this in the picture as loaded.
constexpr uint8_t kMarkAlpha = 16;
// set_img_alpha_level's steps: 255 - level x 25.5.
constexpr int kAlphaLevelMax = 10;

// Main thread only, as every LVGL call.
uint8_t fill_alpha = 255;

// A picture whose mark was filled with an alpha that hides it from the next collection keeps
// its mark here until a fill makes it visible again.
struct faded_mark {
    const lv_img_dsc_t *img;
    const uint8_t *data;
    uint32_t w, h;
    std::vector<img_px_pos> points;
};
std::vector<faded_mark> faded_marks;

bool true_color_alpha(const lv_img_dsc_t *img)
{
    return img && img->data && img->header.cf == LV_IMG_CF_TRUE_COLOR_ALPHA &&
           img->data_size >= (uint32_t)img->header.w * img->header.h * 4;
}

faded_mark *faded_mark_of(const lv_img_dsc_t *img)
{
    for (auto &m : faded_marks)
        if (m.img == img && m.data == img->data && m.w == img->header.w && m.h == img->header.h)
            return &m;
    return nullptr;
}

void faded_mark_drop(const lv_img_dsc_t *img)
{
    std::erase_if(faded_marks, [img](const faded_mark &m) { return m.img == img; });
}

void put_px(uint8_t *q, lv_color_t c, bool set_alpha)
{
    q[0] = c.ch.blue;
    q[1] = c.ch.green;
    q[2] = c.ch.red;
    if (set_alpha)
        q[3] = fill_alpha;
}

// Four pixels as A R G B words: the loops below are written with the compiler's vector types, so
// that every build (and the 32-bit ARM one, with or without NEON) runs them four at a time.
typedef uint32_t px4 __attribute__((vector_size(16)));
constexpr size_t kPx4 = 4;

px4 px4_load(const uint8_t *p)
{
    px4 v;
    memcpy(&v, p, sizeof v);
    return v;
}

typedef int32_t spx4 __attribute__((vector_size(16)));

// All ones in the lanes whose pixel is marked. The alpha, shifted down, is below 256: a signed
// comparison, which the processors have, gives the unsigned one's answer.
px4 px4_marked(px4 v)
{
    return (px4)((spx4)(v >> 24) > (int32_t)kMarkAlpha);
}

// Whether any pixel is marked now: a branch-free reduction over blocks, stopping at the first
// block with a marked pixel (a reticle's mark starts within its first rows).
bool shows_mark(const lv_img_dsc_t *img)
{
    constexpr size_t kBlock = 64;
    const uint8_t *px = img->data;
    const size_t count = (size_t)img->header.w * img->header.h;
    size_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        px4 any = {};
        for (size_t k = 0; k < kBlock; k += kPx4)
            any |= px4_marked(px4_load(px + (i + k) * 4));
        if ((any[0] | any[1] | any[2] | any[3]) != 0)
            return true;
    }
    uint32_t any = 0;
    for (; i < count; i++)
        any |= (uint32_t)(px[i * 4 + 3] > kMarkAlpha);
    return any != 0;
}

// Marked pixels given the colour and (SetAlpha) the alpha, or their own alpha kept: eight pixels
// a step, no branch per pixel.
template <bool SetAlpha>
void fill_marked(uint8_t *px, size_t count, uint32_t rgb, uint32_t alpha)
{
    const px4 rgb4 = {rgb, rgb, rgb, rgb};
    const px4 alpha4 = {alpha, alpha, alpha, alpha};
    auto fill4 = [&](px4 v) {
        const px4 marked = px4_marked(v);
        const px4 filled = rgb4 | (SetAlpha ? alpha4 : (v & 0xFF000000u));
        return (v & ~marked) | (filled & marked);
    };
    size_t i = 0;
    for (; i + 2 * kPx4 <= count; i += 2 * kPx4) {
        const px4 a = fill4(px4_load(px + i * 4)), b = fill4(px4_load(px + (i + kPx4) * 4));
        memcpy(px + i * 4, &a, sizeof a);
        memcpy(px + (i + kPx4) * 4, &b, sizeof b);
    }
    for (; i < count; i++) {
        uint32_t v;
        memcpy(&v, px + i * 4, 4);
        const uint32_t marked = 0u - (uint32_t)((v >> 24) > kMarkAlpha);
        const uint32_t filled = rgb | (SetAlpha ? alpha : (v & 0xFF000000u));
        v = (v & ~marked) | (filled & marked);
        memcpy(px + i * 4, &v, 4);
    }
}

// The walk over the picture fills the marked pixels without a branch per pixel: reticle marks
// are thin lines, which a per-pixel branch mispredicts. When a fill hides the mark (alpha at or
// below the threshold) the pixels no longer tell it, so its positions are kept and stand in
// while the picture shows nothing; a picture with visible pixels is one loaded or filled since.
void fill_mark(lv_obj_t *obj, lv_img_dsc_t *img, uint32_t color, bool set_alpha)
{
    static_assert(std::endian::native == std::endian::little, "pixels are read as A R G B words");
    if (!true_color_alpha(img))
        return;
    const lv_color_t c = lv_color_hex(color);
    auto *px = const_cast<uint8_t *>(img->data);
    if (!shows_mark(img)) {
        const faded_mark *m = faded_mark_of(img);
        if (!m)
            return;
        const size_t stride = (size_t)img->header.w * 4;
        for (const img_px_pos &p : m->points)
            put_px(px + p.y * stride + (size_t)p.x * 4, c, set_alpha);
        if (set_alpha && fill_alpha > kMarkAlpha)
            faded_mark_drop(img); // visible again: the pixels tell the mark
        if (obj)
            lv_obj_invalidate(obj);
        return;
    }
    faded_mark_drop(img);
    if (set_alpha && fill_alpha <= kMarkAlpha) {
        std::vector<img_px_pos> kept((size_t)img->header.w * img->header.h);
        kept.resize((size_t)img_opaque_px_collect(img, kept.data()));
        faded_marks.push_back({img, img->data, img->header.w, img->header.h, std::move(kept)});
    }
    const uint32_t rgb = c.full & 0x00FFFFFFu;
    const uint32_t alpha = (uint32_t)fill_alpha << 24;
    const size_t count = (size_t)img->header.w * img->header.h;
    if (set_alpha)
        fill_marked<true>(px, count, rgb, alpha);
    else
        fill_marked<false>(px, count, rgb, alpha);
    if (obj)
        lv_obj_invalidate(obj);
}

void box_common(lv_obj_t *obj, uint32_t color, lv_coord_t w, lv_coord_t h, bool reset_pad)
{
    lv_obj_set_size(obj, w, h);
    if (reset_pad) {
        lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_set_style_pad_all(obj, 0, 0);
    }
    lv_obj_set_style_radius(obj, 0, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_style_bg_color(obj, lv_color_hex(color), 0);
    // No theme gives objects a background, and these panels are there to show their colour.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
}

// The text colour of a focus callback's children: first child, and for the white variant the
// second child's first child and the third child too.
void color_child_text(lv_obj_t *target, lv_color_t c, bool white_variant)
{
    uint32_t n = lv_obj_get_child_cnt(target);
    if (n > 0)
        lv_obj_set_style_text_color(lv_obj_get_child(target, 0), c, 0);
    if (!white_variant)
        return;
    if (n > 1) {
        lv_obj_t *second = lv_obj_get_child(target, 1);
        if (lv_obj_get_child_cnt(second) > 0)
            lv_obj_set_style_text_color(lv_obj_get_child(second, 0), c, 0);
    }
    if (n > 3)
        lv_obj_set_style_text_color(lv_obj_get_child(target, 2), c, 0);
}

// 0: not a focus event; 1 focused; -1 defocused.
int focus_change(lv_event_t *e)
{
    switch (lv_event_get_code(e)) {
    case LV_EVENT_FOCUSED:
        return 1;
    case LV_EVENT_DEFOCUSED:
        return -1;
    default:
        return 0;
    }
}

void focus_look(lv_event_t *e, bool border, int text) // text: 0 none, 1 dark, 2 white
{
    int f = focus_change(e);
    if (f == 0)
        return;
    lv_obj_t *target = lv_event_get_target(e);
    if (f > 0)
        lv_obj_add_state(target, LV_STATE_PRESSED);
    else
        lv_obj_clear_state(target, LV_STATE_PRESSED);
    if (border)
        lv_obj_set_style_border_opa(target, f > 0 ? LV_OPA_COVER : LV_OPA_TRANSP, 0);
    if (text) {
        uint32_t off = text == 2 ? UI_COLOR_WHITE : UI_COLOR_DARK_TEXT;
        color_child_text(target, lv_color_hex(f > 0 ? UI_COLOR_HIGHLIGHT : off), text == 2);
    }
}

// What a key-to-focus translator does with one key.
enum key_action { KEY_IGNORE, KEY_SEND, KEY_NEXT, KEY_PREV };

void key_apply(lv_group_t *group, uint32_t key, key_action act)
{
    switch (act) {
    case KEY_SEND:
        lv_group_send_data(group, key);
        break;
    case KEY_NEXT:
        lv_group_focus_next(group);
        break;
    case KEY_PREV:
        lv_group_focus_prev(group);
        break;
    case KEY_IGNORE:
        break;
    }
}

struct key_row {
    uint32_t key;
    key_action not_clicked;
    key_action clicked;
};

constexpr key_row kKeyToFocus[] = {
    {LV_KEY_UP, KEY_PREV, KEY_SEND},
    {LV_KEY_DOWN, KEY_NEXT, KEY_SEND},
    {LV_KEY_RIGHT, KEY_SEND, KEY_NEXT},
    {LV_KEY_LEFT, KEY_SEND, KEY_PREV},
    {LV_KEY_ENTER, KEY_SEND, KEY_SEND},
    {EVDEV_KEY_POWER, KEY_SEND, KEY_SEND},
    {EVDEV_KEY_MENU, KEY_SEND, KEY_SEND},
    {EVDEV_KEY_POWER_LONG, KEY_SEND, KEY_SEND},
    {EVDEV_KEY_UP_LONG, KEY_SEND, KEY_SEND},
    {EVDEV_KEY_MENU_LONG, KEY_SEND, KEY_SEND},
};

void move_x_cb(void *obj, int32_t x)
{
    lv_obj_set_x(static_cast<lv_obj_t *>(obj), (lv_coord_t)x);
}

void label_look(lv_obj_t *obj, uint32_t bg_color, uint32_t text_color, const lv_font_t *font, lv_part_t part)
{
    lv_obj_set_style_bg_color(obj, lv_color_hex(bg_color), part);
    lv_obj_set_style_border_width(obj, 0, part);
    lv_obj_set_style_radius(obj, 0, part);
    lv_obj_set_style_pad_all(obj, 0, part);
    lv_obj_set_style_text_font(obj, font, part);
    lv_obj_set_style_text_color(obj, lv_color_hex(text_color), part);
    lv_obj_set_style_text_align(obj, LV_TEXT_ALIGN_CENTER, part);
}

} // namespace

void box_create_at(lv_obj_t *obj, uint32_t color, lv_coord_t w, lv_coord_t h, lv_coord_t x, lv_coord_t y)
{
    if (!obj)
        return;
    box_common(obj, color, w, h, true);
    lv_obj_set_pos(obj, x, y);
}

void box_create_align(lv_obj_t *obj, uint32_t color, lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x,
                      lv_coord_t y)
{
    if (!obj)
        return;
    box_common(obj, color, w, h, true);
    lv_obj_align(obj, align, x, y);
}

void box_style_align(lv_obj_t *obj, uint32_t color, lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x,
                     lv_coord_t y)
{
    if (!obj)
        return;
    box_common(obj, color, w, h, false);
    lv_obj_align(obj, align, x, y);
}

void frame_style_align(lv_obj_t *obj, uint32_t color, lv_coord_t border_w, uint32_t border_color, lv_coord_t w,
                       lv_coord_t h, lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    if (!obj)
        return;
    box_create_align(obj, color, w, h, align, x, y);
    lv_obj_set_style_border_width(obj, border_w, 0);
    lv_obj_set_style_border_color(obj, lv_color_hex(border_color), 0);
    lv_obj_set_style_border_opa(obj, LV_OPA_TRANSP, 0);
}

lv_obj_t *list_create_styled(int, lv_obj_t *parent, uint32_t color, uint32_t text_color, lv_coord_t w, lv_coord_t h,
                             lv_align_t align, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *list = lv_list_create(parent);
    if (!list)
        return nullptr;
    lv_obj_set_size(list, w, h);
    lv_obj_set_style_radius(list, 0, 0);
    lv_obj_set_style_border_width(list, 0, 0);
    lv_obj_set_style_border_color(list, lv_color_hex(color), 0);
    lv_obj_set_style_bg_color(list, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(list, LV_OPA_COVER, 0);
    lv_obj_set_style_text_color(list, lv_color_hex(text_color), 0);
    lv_obj_align(list, align, x, y);
    return list;
}

void label_init_style(lv_obj_t *label, lv_opa_t bg_opa, uint32_t color, int, const lv_font_t *font, lv_align_t align,
                      lv_coord_t x, lv_coord_t y)
{
    if (!label)
        return;
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_hex(color), 0);
    lv_label_set_text(label, "");
    lv_obj_align(label, align, x, y);
    lv_obj_set_style_bg_opa(label, bg_opa, 0);
}

void label_init_style_pos(lv_obj_t *label, lv_opa_t bg_opa, uint32_t color, int, const lv_font_t *font, int,
                          lv_coord_t x, lv_coord_t y)
{
    if (!label)
        return;
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_hex(color), 0);
    lv_obj_set_style_bg_color(label, lv_color_black(), 0);
    lv_label_set_text(label, "");
    lv_obj_set_pos(label, x, y);
    lv_obj_set_style_bg_opa(label, bg_opa, 0);
}

void obj_show(lv_obj_t *obj, int show)
{
    ui_obj_set_hidden(obj, show);
}

void obj_set_focus_state_cb(lv_event_t *e)
{
    focus_look(e, false, 0);
}

void m_set_obj_state_bg(lv_event_t *e)
{
    focus_look(e, false, 0);
}

void m_set_obj_state_border(lv_event_t *e)
{
    focus_look(e, true, 0);
}

void ui_obj_set_disabled(lv_obj_t *obj, bool disabled)
{
    if (!obj)
        return;
    if (disabled) {
        lv_obj_add_state(obj, LV_STATE_DISABLED);
        lv_obj_set_style_text_color(obj, lv_color_hex(UI_COLOR_DISABLED_TEXT), LV_STATE_DISABLED);
    } else {
        lv_obj_clear_state(obj, LV_STATE_DISABLED);
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++)
        ui_obj_set_disabled(lv_obj_get_child(obj, static_cast<int32_t>(i)), disabled);
}

void m_set_obj_state_border_text(lv_event_t *e)
{
    focus_look(e, true, 1);
}

void m_set_obj_state_border_text_white(lv_event_t *e)
{
    focus_look(e, true, 2);
}

void m_key_to_focus(lv_event_t *e, lv_group_t *group, int clicked)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    for (const key_row &r : kKeyToFocus)
        if (r.key == key) {
            key_apply(group, key, clicked ? r.clicked : r.not_clicked);
            return;
        }
}

bool m_close_key(uint32_t key)
{
    return key == EVDEV_KEY_MENU_LONG || key == EVDEV_KEY_POWER;
}

void m_key_close_or_focus(lv_event_t *e, void (*close)(), lv_group_t *group, int clicked)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    if (m_close_key(lv_event_get_key(e)))
        close();
    else
        m_key_to_focus(e, group, clicked);
}

void m_key_to_focus_Q(lv_event_t *e, lv_group_t *group, int updown_type, int enter_type)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    key_action act = KEY_IGNORE;
    switch (key) {
    case LV_KEY_UP:
    case LV_KEY_ENTER:
    case EVDEV_KEY_POWER:
    case EVDEV_KEY_MENU:
    case EVDEV_KEY_POWER_LONG:
    case EVDEV_KEY_UP_LONG:
    case EVDEV_KEY_MENU_LONG:
        act = KEY_SEND;
        break;
    case LV_KEY_DOWN:
        act = updown_type ? KEY_SEND : KEY_PREV;
        break;
    case LV_KEY_RIGHT:
        act = updown_type ? KEY_SEND : KEY_NEXT;
        break;
    case LV_KEY_LEFT:
        act = enter_type ? KEY_SEND : KEY_NEXT;
        break;
    default:
        break;
    }
    key_apply(group, key, act);
}

void m_group_focus_move(lv_group_t *group, int n)
{
    if (!group)
        return;
    for (; n > 0; n--)
        lv_group_focus_next(group);
    for (; n < 0; n++)
        lv_group_focus_prev(group);
}

void set_lvgl_image_color(lv_obj_t *img, uint32_t color)
{
    if (!img)
        return;
    lv_obj_set_style_img_recolor(img, lv_color_hex(color), 0);
    lv_obj_set_style_img_recolor_opa(img, LV_OPA_COVER, 0);
}

void set_image_color_kind(lv_obj_t *img, int kind)
{
    struct kind_color {
        int kind;
        uint32_t color;
    };
    static constexpr kind_color kColors[] = {
        {1, UI_COLOR_LIGHT_GREY}, {2, UI_COLOR_DARK_TEXT}, {4, UI_COLOR_WHITE}, {5, UI_COLOR_RED}};
    uint32_t color = UI_COLOR_HIGHLIGHT;
    for (const kind_color &k : kColors)
        if (k.kind == kind)
            color = k.color;
    set_lvgl_image_color(img, color);
}

void anim_move_x(lv_obj_t *obj, lv_coord_t from, lv_coord_t to)
{
    if (!obj)
        return;
    int32_t time = (int32_t)to - from; // one pixel per millisecond
    if (time <= 0) {
        lv_anim_del(obj, move_x_cb);
        lv_obj_set_x(obj, to);
        return;
    }
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, move_x_cb);
    lv_anim_set_values(&a, from, to);
    lv_anim_set_time(&a, (uint32_t)time);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_start(&a);
}

void label_add_main_style(lv_obj_t *obj, uint32_t bg_color, uint32_t text_color, const lv_font_t *font)
{
    if (obj)
        label_look(obj, bg_color, text_color, font, LV_PART_MAIN);
}

void label_add_selected_style(lv_obj_t *obj, uint32_t bg_color, uint32_t text_color, const lv_font_t *font)
{
    if (obj)
        label_look(obj, bg_color, text_color, font, LV_PART_SELECTED);
}

void label_add_dim_style(lv_obj_t *obj, lv_style_selector_t selector)
{
    if (!obj)
        return;
    lv_obj_set_style_text_color(obj, lv_color_black(), selector);
    lv_obj_set_style_bg_color(obj, lv_color_black(), selector);
    lv_obj_set_style_text_font(obj, ui_font_get(32), selector);
    lv_obj_set_style_radius(obj, 0, selector);
    lv_obj_set_style_border_width(obj, 0, selector);
}

void set_img_alpha_level(int level)
{
    if (level < 0)
        level = 0;
    if (level > kAlphaLevelMax)
        level = kAlphaLevelMax;
    fill_alpha = (uint8_t)(255.0 - level * 25.5);
}

int img_opaque_px_collect(const lv_img_dsc_t *img, img_px_pos *points)
{
    if (!true_color_alpha(img) || !points)
        return 0;
    const uint8_t *px = img->data;
    int n = 0;
    for (uint32_t y = 0; y < img->header.h; y++)
        for (uint32_t x = 0; x < img->header.w; x++, px += 4)
            if (px[3] > kMarkAlpha)
                points[n++] = {(uint16_t)x, (uint16_t)y};
    return n;
}

void img_fill_px_alpha(lv_obj_t *obj, lv_img_dsc_t *img, uint32_t color)
{
    fill_mark(obj, img, color, true);
}

void img_fill_px(lv_obj_t *obj, lv_img_dsc_t *img, uint32_t color)
{
    fill_mark(obj, img, color, false);
}

void set_img_px_color(lv_obj_t *obj, lv_img_dsc_t *img)
{
    img_fill_px(obj, img, UI_COLOR_RED);
}

void get_img_px_color(lv_obj_t *, lv_img_dsc_t *img)
{
    if (!true_color_alpha(img))
        return;
    const uint8_t *px = img->data;
    for (uint32_t y = 0; y < img->header.h; y++)
        for (uint32_t x = 0; x < img->header.w; x++, px += 4)
            if (px[1] == 0xE3)
                M_LOGD("px x:%u y:%u color:0x%02x%02x%02x alpha:%u", x, y, px[2], px[1], px[0], px[3]);
}

lv_obj_t *option_panel_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, lv_align_t align, lv_coord_t x,
                              lv_coord_t y)
{
    constexpr lv_coord_t kInset = 20;
    lv_obj_t *panel = ui_obj_create(parent, w, h, UI_COLOR_PANEL, LV_OPA_COVER, 0, 0, align, x, y);
    if (!panel)
        return nullptr;
    lv_obj_t *btn = lv_imgbtn_create(panel);
    lv_obj_set_size(btn, w, h);
    lv_obj_center(btn);
    lv_obj_t *inner = ui_obj_create(btn, w, (lv_coord_t)(h - 2 * kInset), UI_COLOR_PANEL, LV_OPA_COVER, 0, 0,
                                    LV_ALIGN_TOP_LEFT, kInset, kInset);
    lv_obj_t *label =
        ui_label_create(inner, ui_font_get(20), UI_COLOR_OPTION_TEXT, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                        LV_ALIGN_CENTER, 0, 0);
    lv_label_set_text(label, "");
    return panel;
}

lv_obj_t *icon_text_box_create(const char *text, lv_obj_t *parent, const lv_img_dsc_t *icon, lv_coord_t w,
                               lv_coord_t h, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *panel = ui_obj_create(parent, w, h, 0x000000, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_LEFT, x, y);
    if (!panel)
        return nullptr;
    lv_coord_t icon_w = icon ? (lv_coord_t)icon->header.w : 0;
    lv_obj_t *icon_cell = ui_obj_create(panel, icon_w, h, 0x000000, LV_OPA_COVER, 0, 0, LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_t *img = ui_img_create(icon_cell, icon, LV_ALIGN_CENTER, 0, 0);
    set_lvgl_image_color(img, UI_COLOR_WHITE);
    lv_obj_t *text_cell = ui_obj_create(panel, (lv_coord_t)(w - icon_w), h, 0x000000, LV_OPA_COVER, 0, 0,
                                        LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_t *label = ui_label_create(text_cell, ui_font_get(40), UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER,
                                      LV_OPA_COVER, LV_ALIGN_CENTER, 0, 0);
    lv_label_set_text(label, text ? text : "");
    return panel;
}
