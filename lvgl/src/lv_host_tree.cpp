// The object tree as text, for checks of the host build beside the screen picture.
#include "lv_host_tree.h"
#include "lv_internal.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace {

std::mutex names_lock;
std::unordered_map<const void *, std::string> &src_names()
{
    static std::unordered_map<const void *, std::string> names;
    return names;
}

void dump(FILE *f, const lv_obj_t *obj, int depth, bool parent_hidden, const char *root_name)
{
    bool hidden = parent_hidden || (obj->flags & LV_OBJ_FLAG_HIDDEN);
    const lv_area_t &c = obj->coords;
    std::string extra = obj->cls->describe_cb ? obj->cls->describe_cb(obj) : std::string();
    // A face that is drawn, so that a check can tell what lies behind a text.
    const int bg_opa = lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_BG_OPA).num;
    if (bg_opa > 0) {
        char buf[48];
        snprintf(buf, sizeof(buf), "%sbg=%06X@%d", extra.empty() ? "" : " ",
                 lv_color_to32(lvi::style_get(obj, LV_PART_MAIN, LV_STYLE_BG_COLOR).color) & 0xFFFFFFu, bg_opa);
        extra += buf;
    }
    // A disabled control, which a check of contrast leaves out.
    if (obj->state & LV_STATE_DISABLED)
        extra += extra.empty() ? "disabled" : " disabled";
    // The object of a group that has the focus, which a check compares with its siblings.
    if (obj->state & LV_STATE_FOCUSED)
        extra += extra.empty() ? "focused" : " focused";
    if (obj->scroll.x || obj->scroll.y) {
        char buf[48];
        snprintf(buf, sizeof(buf), "%sscroll=%d,%d", extra.empty() ? "" : " ", obj->scroll.x, obj->scroll.y);
        extra += buf;
    }
    fprintf(f, "%*s%s x=%d y=%d w=%d h=%d %s%s%s\n", depth * 2, "", root_name ? root_name : obj->cls->name, c.x1,
            c.y1, c.x2 - c.x1 + 1, c.y2 - c.y1 + 1, hidden ? "hidden" : "shown", extra.empty() ? "" : " ",
            extra.c_str());
    for (const lv_obj_t *ch : obj->children)
        dump(f, ch, depth + 1, hidden, nullptr);
}

} // namespace

void lv_host_tree_name_src(const void *src, const char *name)
{
    if (!src)
        return;
    std::lock_guard<std::mutex> g(names_lock);
    if (name)
        src_names()[src] = name;
    else
        src_names().erase(src);
}

std::string lv_host_tree_src_name(const void *src)
{
    std::lock_guard<std::mutex> g(names_lock);
    auto it = src_names().find(src);
    return it == src_names().end() ? std::string() : it->second;
}

int lv_host_dump_tree(const char *path)
{
    if (!path)
        return -1;
    FILE *f = fopen(path, "w");
    if (!f)
        return -1;
    int rc = lv_host_dump_tree_to(f);
    if (fclose(f) != 0)
        rc = -1;
    return rc;
}

int lv_host_dump_tree_to(FILE *f)
{
    // Laid out first, as a refresh would: a label's new text shows with its new size.
    for (lv_obj_t *layer : {lv_scr_act(), lv_layer_top(), lv_layer_sys()})
        lv_obj_update_layout(layer);
    if (lv_obj_t *scr = lv_scr_act())
        dump(f, scr, 0, false, "screen");
    if (lv_obj_t *top = lv_layer_top())
        dump(f, top, 0, false, "layer_top");
    if (lv_obj_t *sys = lv_layer_sys())
        dump(f, sys, 0, false, "layer_sys");
    return ferror(f) ? -1 : 0;
}
