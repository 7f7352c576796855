// Input groups: focus order, wrap, editing and key hand-over to the focused object.
#include "lv_internal.h"

#include <algorithm>

struct _lv_group_t {
    std::vector<lv_obj_t *> objs;
    lv_obj_t *focused = nullptr;
    bool wrap = true;
    bool editing = false;
    bool frozen = false;
    // As in LVGL v8.3, losing the focused member hands the focus to the one before it.
    lv_group_refocus_policy_t policy = LV_GROUP_REFOCUS_POLICY_PREV;
    lv_group_focus_cb_t focus_cb = nullptr;
    void *user_data = nullptr;
};

namespace {

lv_group_t *g_default = nullptr;
std::vector<lv_group_t *> g_groups;

bool focusable(const lv_obj_t *o)
{
    if (lv_obj_get_state(o) & LV_STATE_DISABLED)
        return false;
    for (const lv_obj_t *p = o; p; p = lv_obj_get_parent(p))
        if (lv_obj_has_flag(p, LV_OBJ_FLAG_HIDDEN))
            return false;
    return true;
}

// Moves the focus one step forward or back, skipping hidden and disabled objects.
void focus_step(lv_group_t *g, bool forward)
{
    if (g->frozen || g->objs.empty())
        return;
    int n = (int)g->objs.size();
    auto it = std::find(g->objs.begin(), g->objs.end(), g->focused);
    int cur = it == g->objs.end() ? -1 : (int)(it - g->objs.begin());
    int idx = cur;
    for (int step = 0; step < n; step++) {
        if (idx < 0) {
            idx = forward ? 0 : n - 1;
        } else {
            idx += forward ? 1 : -1;
            if (idx >= n || idx < 0) {
                if (!g->wrap && cur >= 0)
                    return; // stays on the last (first) object
                idx = forward ? 0 : n - 1;
            }
        }
        if (idx == cur)
            return;
        if (focusable(g->objs[idx]))
            break;
        if (step == n - 1)
            return;
    }
    if (idx < 0 || idx == cur)
        return;
    lv_obj_t *next = g->objs[idx];
    lv_obj_t *old = g->focused;
    if (old) {
        if (lv_event_send(old, LV_EVENT_DEFOCUSED, nullptr) != LV_RES_OK)
            return;
        lv_obj_invalidate(old);
    }
    // The callbacks may have changed the group.
    if (std::find(g->objs.begin(), g->objs.end(), next) == g->objs.end())
        return;
    g->focused = next;
    if (lv_event_send(next, LV_EVENT_FOCUSED, nullptr) != LV_RES_OK)
        return;
    if (g->focus_cb)
        g->focus_cb(g);
}

void refocus(lv_group_t *g)
{
    bool wrap = g->wrap;
    g->wrap = true;
    focus_step(g, g->policy == LV_GROUP_REFOCUS_POLICY_NEXT);
    g->wrap = wrap;
}

} // namespace

lv_group_t *lv_group_create(void)
{
    auto *g = new _lv_group_t;
    g_groups.push_back(g);
    return g;
}

void lv_group_del(lv_group_t *group)
{
    if (!group)
        return;
    if (group->focused)
        lv_event_send(group->focused, LV_EVENT_DEFOCUSED, nullptr);
    for (lv_obj_t *o : group->objs)
        if (lv_obj_is_valid(o))
            o->group = nullptr;
    for (lv_indev_t *i = lv_indev_get_next(nullptr); i; i = lv_indev_get_next(i))
        lvi::indev_group_deleted(i, group);
    if (g_default == group)
        g_default = nullptr;
    g_groups.erase(std::remove(g_groups.begin(), g_groups.end(), group), g_groups.end());
    delete group;
}

void lv_group_set_default(lv_group_t *group)
{
    g_default = group;
}

lv_group_t *lv_group_get_default(void)
{
    return g_default;
}

void lv_group_add_obj(lv_group_t *group, lv_obj_t *obj)
{
    if (!group || !obj)
        return;
    if (obj->group == group)
        return;
    if (obj->group)
        lv_group_remove_obj(obj);
    obj->group = group;
    group->objs.push_back(obj);
    // The first member takes the focus.
    if (group->objs.size() == 1 || !group->focused) {
        bool wrap = group->wrap;
        group->wrap = true;
        focus_step(group, true);
        group->wrap = wrap;
    }
}

void lv_group_swap_obj(lv_obj_t *obj1, lv_obj_t *obj2)
{
    if (!obj1 || !obj2 || !obj1->group || obj1->group != obj2->group)
        return;
    auto &v = obj1->group->objs;
    auto a = std::find(v.begin(), v.end(), obj1), b = std::find(v.begin(), v.end(), obj2);
    if (a != v.end() && b != v.end())
        std::iter_swap(a, b);
}

void lv_group_remove_obj(lv_obj_t *obj)
{
    lv_group_t *g = obj ? obj->group : nullptr;
    if (!g)
        return;
    if (g->focused == obj) {
        g->frozen = false;
        if (g->objs.size() == 1) {
            lv_event_send(obj, LV_EVENT_DEFOCUSED, nullptr);
        } else {
            refocus(g);
        }
        if (g->focused == obj)
            g->focused = nullptr;
    }
    g->objs.erase(std::remove(g->objs.begin(), g->objs.end(), obj), g->objs.end());
    obj->group = nullptr;
}

void lv_group_remove_all_objs(lv_group_t *group)
{
    if (!group)
        return;
    if (group->focused) {
        lv_event_send(group->focused, LV_EVENT_DEFOCUSED, nullptr);
        group->focused = nullptr;
    }
    for (lv_obj_t *o : group->objs)
        if (lv_obj_is_valid(o))
            o->group = nullptr;
    group->objs.clear();
}

void lv_group_focus_obj(lv_obj_t *obj)
{
    lv_group_t *g = obj ? obj->group : nullptr;
    if (!g || g->frozen || g->focused == obj)
        return;
    lv_group_set_editing(g, false);
    lv_obj_t *old = g->focused;
    if (old && lv_event_send(old, LV_EVENT_DEFOCUSED, nullptr) != LV_RES_OK)
        return;
    if (!lv_obj_is_valid(obj) || obj->group != g)
        return;
    g->focused = obj;
    if (lv_event_send(obj, LV_EVENT_FOCUSED, nullptr) != LV_RES_OK)
        return;
    if (g->focus_cb)
        g->focus_cb(g);
}

void lv_group_focus_next(lv_group_t *group)
{
    if (group)
        focus_step(group, true);
}

void lv_group_focus_prev(lv_group_t *group)
{
    if (group)
        focus_step(group, false);
}

void lv_group_focus_freeze(lv_group_t *group, bool en)
{
    if (group)
        group->frozen = en;
}

lv_res_t lv_group_send_data(lv_group_t *group, uint32_t c)
{
    lv_obj_t *act = lv_group_get_focused(group);
    if (!act)
        return LV_RES_OK;
    return lv_event_send(act, LV_EVENT_KEY, &c);
}

void lv_group_set_focus_cb(lv_group_t *group, lv_group_focus_cb_t focus_cb)
{
    if (group)
        group->focus_cb = focus_cb;
}

void lv_group_set_refocus_policy(lv_group_t *group, lv_group_refocus_policy_t policy)
{
    if (group)
        group->policy = policy;
}

void lv_group_set_editing(lv_group_t *group, bool edit)
{
    if (!group || group->editing == edit)
        return;
    group->editing = edit;
    lv_obj_t *f = group->focused;
    if (f) {
        if (lv_event_send(f, LV_EVENT_FOCUSED, nullptr) != LV_RES_OK)
            return;
        lv_obj_invalidate(f);
    }
}

void lv_group_set_wrap(lv_group_t *group, bool en)
{
    if (group)
        group->wrap = en;
}

lv_obj_t *lv_group_get_focused(const lv_group_t *group)
{
    return group ? group->focused : nullptr;
}

bool lv_group_get_editing(const lv_group_t *group)
{
    return group && group->editing;
}

bool lv_group_get_wrap(lv_group_t *group)
{
    return group && group->wrap;
}

uint32_t lv_group_get_obj_count(lv_group_t *group)
{
    return group ? (uint32_t)group->objs.size() : 0;
}

void lv_group_set_user_data(lv_group_t *group, void *user_data)
{
    if (group)
        group->user_data = user_data;
}

void *lv_group_get_user_data(lv_group_t *group)
{
    return group ? group->user_data : nullptr;
}

void lvi::group_obj_deleted(lv_obj_t *obj)
{
    lv_group_remove_obj(obj);
}
