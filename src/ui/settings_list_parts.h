// What the settings source files share and nothing else needs.
#pragma once

// The LVGL main thread is the one that started the settings (init_setting_parameter); before
// that every caller counts as the main thread.
void settings_mark_ui_thread();
bool settings_on_ui_thread();
