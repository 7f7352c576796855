// What the tests on the real main screen share: the display in memory, the keypad the tests
// drive, and the search for a shown label or picture. The environment (ircore_sim, the root and
// the main screen) is set up once per process.
#pragma once

#include <memory>
#include <string>

#include "lvgl.h"
#include "ui_toolkit/toolkit_fixture.h"

extern std::unique_ptr<test_display> g_disp;
extern std::unique_ptr<test_keypad> g_keys;

// A shown object under root: a label with the text, or an image showing the file.
lv_obj_t *find_shown(lv_obj_t *root, const std::string &what);
