// What the loaders' source files reach beyond the parsers: the hidden pad's actions (screens,
// workers and the exit path) and the small module's bad-pixel hand-over. No input of the fuzz
// targets leads to the pad's actions, so reaching one is a fault of the target.
#include <cstdlib>

#include "krm256/TinySensor.h"
#include "tool/m_io_poll.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"

void factory_low_gain_confirm() { abort(); }
void factory_mode_start(const char *) { abort(); }
void *m_adb_thread(void *) { abort(); }
void *m_logo_bak_update_thread(void *) { abort(); }
int prepare_app_exit() { abort(); }
void set_recoder_video_open_list_onoff(int) { abort(); }
void temp_text_display(const char *, uint32_t, lv_anim_ready_cb_t) { abort(); }
int usb_storage_held() { abort(); }
// The card is the target's own: an import from it removes its file there, as at a mount.
const char *usb_card_not_held() { return nullptr; }

// The module takes every pixel of the list; its own checks are the module's.
int ir256_set_dpc_bad_point(int, int) { return 0; }
