// The update module: new software and data from the root of the removable storage ("/mnt/ums/")
// put in place, each kind by a start operation on the main thread that checks its file and starts
// one job in a detached worker, with a popup that shows the job's result when it ends.
#pragma once

#include <atomic>
#include <cstddef>

#include "lvgl.h"

// The Wi-Fi driver taken from the card: 64 bytes (an ELF header) to 16 MiB (a driver module is a
// few MiB), a relocatable ELF object for the device's 32-bit little-endian ARM whose section table
// lies within the file, with the kernel's version mark ("vermagic=").
constexpr size_t WIFI_KO_MIN_BYTES = 64;
constexpr long long WIFI_KO_MAX_BYTES = 16ll << 20;

// ---------------------------------------------------------------- start operations
// Main thread. Each returns 0 when its job or dialog was started, else a negative value: -1 when
// its file is missing (or the job already ran, or runs), -2 when it cannot be read; the logo's
// second file gives -3 and -4.
int update_Firmware();
int update_Logo();
int update_lut();
int update_jl_firmware();
int update_config();
int update_laser_icon();
int update_wifi_ko();
// Checks the application package; -1 (string 85 shown) when there is none or its size cannot be
// a package's, 0 when a worker checks it: the dialog that offers it opens when it is good, and a
// bad one shows string 85 and goes on to the system image (update_Firmware).
int app_package_check();
// The program stops: a package worker still reading ends at its next piece and leaves the
// installed package as it was. Waits up to two seconds for it.
void update_jobs_stop();

// ---------------------------------------------------------------- update dialog
// Type 0 offers the system image, 1 the application package checked last; 2 asks again for a
// package not newer than the program installed, showing both versions.
enum { UPDATE_DIALOG_IMAGE = 0, UPDATE_DIALOG_PACKAGE = 1, UPDATE_DIALOG_PACKAGE_NOT_NEWER = 2 };
void updateEngine_event(int type);
void updateEngine_main_event_handler(lv_event_t *e);
void updateEngine_yes_event_handler(lv_event_t *e);
void updateEngine_cancel_event_handler(lv_event_t *e);

// ---------------------------------------------------------------- jobs
// Worker bodies (createThreadSimple, argument unused). Each writes its result word once, at its
// end: -1 while it runs, 1 success, 0 failure.
void *m_update_thread(void *arg);
void *m_update_oem_thread(void *arg);
void *m_logo_update_thread(void *arg);
void *m_KO_update_thread(void *arg);
void *m_laser_icon_update_thread(void *arg);
void *m_config_update_thread(void *arg);
void *m_jl_firmware_update_thread(void *arg);
void *m_lut_update_thread(void *arg);
// The system image's result word (also written by m_update_oem_thread).
extern std::atomic<int> update_image_result;

// Ready callbacks of the popups (main thread).
void updateEngine_anim_callback(lv_anim_t *a);
void app_update_anim_ready_cb(lv_anim_t *a);
// The end of a job that replaces the program: removes "/mnt/ums/vr_app.pak", deletes the popup
// (the animation's var), enables the keys, prepares the exit and ends the process with 0.
void app_pak_exit_cb(lv_anim_t *a);
