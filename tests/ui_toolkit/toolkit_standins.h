// Controls and records of the stand-ins the toolkit tests link.
#pragma once

#include <vector>

#include "display/lv_port.h"
#include "lvgl.h"

extern int standin_laser_module;     // get_is_laser_rang_module answers this
extern int standin_udisk_refreshes;  // calls of update_udisk_cap_disp
// Calls of the analogue-output switch's spinner end (it closes the spinner as the real one does).
extern std::vector<lv_anim_t> standin_cvbs_ready_calls;
extern bool standin_bar_fails;       // lv_bar_create answers null while set
// Groups made and not yet deleted (by the test or the code under test).
extern std::vector<lv_group_t *> standin_live_groups;
