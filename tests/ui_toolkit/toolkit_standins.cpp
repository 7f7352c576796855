// Stand-ins of the services the toolkit calls in its neighbours, and the wrapped LVGL calls.
#include "toolkit_standins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/test_root.h"

#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"

int standin_laser_module = 0;
int standin_udisk_refreshes = 0;
std::vector<lv_anim_t> standin_cvbs_ready_calls;
bool standin_bar_fails = false;
std::vector<lv_group_t *> standin_live_groups;

// The display port's keypad device: the tests set their own.
lv_indev_t *indev_keypad = nullptr;

int time_ini[TIME_INI_NUM];
void load_div_group(int) {}
int commp_serial_number() { return -1; }
int get_is_laser_rang_module() { return standin_laser_module; }
void update_udisk_cap_disp() { standin_udisk_refreshes++; }

void m_cvbs_sw_load_spinner_ready_cb(lv_anim_t *a)
{
    standin_cvbs_ready_calls.push_back(*a);
    lv_obj_del(lv_obj_get_parent(static_cast<lv_obj_t *>(a->var)));
    lv_indev_enable(indev_keypad, true);
}

extern "C" {
lv_obj_t *__real_lv_bar_create(lv_obj_t *parent);
lv_group_t *__real_lv_group_create(void);
void __real_lv_group_del(lv_group_t *group);

lv_obj_t *__wrap_lv_bar_create(lv_obj_t *parent)
{
    return standin_bar_fails ? nullptr : __real_lv_bar_create(parent);
}

lv_group_t *__wrap_lv_group_create(void)
{
    lv_group_t *g = __real_lv_group_create();
    standin_live_groups.push_back(g);
    return g;
}

void __wrap_lv_group_del(lv_group_t *group)
{
    std::erase(standin_live_groups, group);
    __real_lv_group_del(group);
}
}

namespace {

// Every test of the program shares one device root, removed when the program ends.
class root_environment : public ::testing::Environment {
public:
    void SetUp() override { test_root(); }
    void TearDown() override { std::filesystem::remove_all(test_root()); }
};
const auto *root_env = ::testing::AddGlobalTestEnvironment(new root_environment);

} // namespace
