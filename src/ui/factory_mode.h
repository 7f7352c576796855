// The factory menu and its two sub-screens (detector parameters, ranging frame box): service
// screens for production and repair, reached from the hidden settings pad.
#pragma once

#include <atomic>

#include "lvgl.h"

// ---------------------------------------------------------------- shared by the factory screens

// The keypad's group while the factory menu is shown; nullptr while the menu is closed.
extern lv_group_t *factory_input_group;
// Result of the factory job that runs or ran last: -1 running, 1 success, 0 failure.
extern std::atomic<int> factory_job_result;

// Gives the factory input group back to the keypad; nothing while the menu is closed.
void factory_restore_group();

// One factory job at a time. Starts the detached worker with factory_job_result at -1 and opens
// the progress box whose bar calls progress; returns 0 when started, -1 while the worker of an
// earlier job still runs: then nothing starts and progress is called once with a null bar and
// 100, on which factory_job_progress shows fail_text.
int factory_job_start(void *(*worker)(void *), const char *progress_text, uint32_t time_ms,
                      lv_anim_exec_xcb_t progress);
// Writes the job's result once, at the end of its worker.
void factory_job_finish(int result);
// The body of every job's progress callback: sets the bar, and once the result is known or the
// bar ran out closes the box and shows ok_text (green) or fail_text (red); a null text shows
// nothing (the caller shows its own). Returns the result shown (1 or 0), or -1 while the job
// still runs.
int factory_job_progress(void *bar, int32_t value, const char *ok_text, const char *fail_text);
// A calibration's progress time (a factory job's bar, the automatic bad-pixel scan's message):
// the value itself on the device; on the host divided by VR_PROGRESS_DIVISOR when that is set.
uint32_t calibration_time(uint32_t time_ms);

// The menu itself (factory_mode_start, factory_low_gain_confirm) is declared with the settings
// screens that open it, in settings_list.h.

// ---------------------------------------------------------------- detector parameter screen

void ir_parameter_adj_event();

// ---------------------------------------------------------------- ranging frame box

// The factory form (returns to the factory menu) and the calibration form (returns to the
// data-calibration screen).
void rect_box_adj_event();
void rect_box_adj_event_new();
void rect_box_adj_open_new();
