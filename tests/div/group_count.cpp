// Counts the live LVGL input groups (lv_group_create and lv_group_del are wrapped).
#include <algorithm>
#include <vector>

#include "lvgl.h"

std::vector<lv_group_t *> live_groups;

extern "C" {
lv_group_t *__real_lv_group_create(void);
void __real_lv_group_del(lv_group_t *group);

lv_group_t *__wrap_lv_group_create(void)
{
    lv_group_t *g = __real_lv_group_create();
    live_groups.push_back(g);
    return g;
}

void __wrap_lv_group_del(lv_group_t *group)
{
    std::erase(live_groups, group);
    __real_lv_group_del(group);
}
}
