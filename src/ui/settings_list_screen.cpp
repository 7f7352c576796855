// The frame every settings screen is built in: its input groups, its full-screen root on the
// settings layer, its dialog buttons. Main thread only.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hal/evdev.h"
#include "tool/m_log.h"
#include "tool/m_system.h"
#include "ui/common.h"
#include "ui/settings_list.h"
#include "ui/settings_list_parts.h"
#include "ui/ui_builder.h"

namespace {

constexpr lv_coord_t kBtnW = 254;
constexpr lv_coord_t kBtnH = 91;
constexpr int kBtnFontPx = 32;
// Dark, as on every other button of these light pictures (the message boxes, the factory menu).
constexpr uint32_t kBtnTextColor = 0x313131;
constexpr size_t kCmdSize = 256;

lv_obj_t *root_create(lv_group_t *key_group, lv_event_cb_t handler, uint32_t color, lv_opa_t opa)
{
    lv_obj_t *root = ui_obj_create(lv_layer_top(), settings_disp_w(), settings_disp_h(), color, opa, 0, 0,
                                   LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_set_style_border_width(root, 0, 0);
    lv_obj_add_event_cb(root, handler, LV_EVENT_KEY, nullptr);
    if (key_group)
        lv_group_add_obj(key_group, root);
    return root;
}

} // namespace

lv_group_t *settings_key_group_create()
{
    lv_group_t *g = lv_group_create();
    ui_keypad_to(g);
    return g;
}

lv_obj_t *settings_clear_root(lv_group_t *key_group, lv_event_cb_t handler)
{
    return root_create(key_group, handler, 0x000000, LV_OPA_TRANSP);
}

lv_obj_t *settings_solid_root(lv_group_t *key_group, lv_event_cb_t handler, uint32_t color)
{
    return root_create(key_group, handler, color, LV_OPA_COVER);
}

lv_obj_t *settings_dialog_button(lv_obj_t *parent, lv_align_t align, lv_coord_t x, lv_coord_t y, const char *text,
                                 lv_event_cb_t handler, lv_group_t *group)
{
    const lv_img_dsc_t *released = settings_res("set_btn_s_01.png");
    lv_obj_t *btn =
        ui_imgbtn_create(parent, align, x, y, released, settings_res("set_btn_s_02.png"), handler, nullptr, group);
    if (!btn)
        return nullptr;
    // A wider picture widens the button, so that its frame shows whole.
    lv_coord_t w = released ? std::max<lv_coord_t>(kBtnW, static_cast<lv_coord_t>(released->header.w)) : kBtnW;
    lv_obj_set_size(btn, w, kBtnH);
    lv_obj_align(btn, align, x, y);
    lv_obj_t *label = ui_label_create(btn, ui_font_get(kBtnFontPx), kBtnTextColor, LV_TEXT_ALIGN_CENTER,
                                      LV_OPA_COVER, LV_ALIGN_CENTER, 0, 0);
    lv_label_set_text(label, text ? text : "");
    return btn;
}

lv_coord_t settings_disp_w()
{
    return lv_disp_get_hor_res(lv_disp_get_default());
}

lv_coord_t settings_disp_h()
{
    return lv_disp_get_ver_res(lv_disp_get_default());
}

bool settings_russian()
{
    return ini_int[INI_LANG] == 3;
}

void settings_text_append(char *buf, size_t size, const char *text)
{
    if (!buf || size == 0 || !text)
        return;
    size_t used = strnlen(buf, size - 1);
    size_t n = strlen(text);
    if (n > size - 1 - used) {
        n = size - 1 - used;
        // Cut at a character boundary, not inside a multi-byte character.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            n--;
    }
    memcpy(buf + used, text, n);
    buf[used + n] = '\0';
}

int settings_run_cmd(const char *fmt, ...)
{
    char cmd[kCmdSize];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(cmd, sizeof(cmd), fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
        M_LOGE("command too long, not run: %s", fmt);
        return -1;
    }
    return run_shell_cmd(cmd);
}
