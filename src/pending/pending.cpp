// Services that are not built yet. Each is a no-op that reports success, so that start-up and
// the stop path run in their final order; each one goes away when its module is written.
#include <cstring>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "socket/f_socket.h"
#include "sensor/jl_module.h"
#include "sensor/m_cvbs.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_gpio_ctrl.h"
#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_rtc.h"
#include "tool/m_seeya_brightness.h"
#include "tool/m_spi_brightness.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/settings_list.h"
#include "ui/main_view.h"
#include "ui/player.h"

#define PENDING() M_LOGD("not available yet")

// Used by the key input and the configuration loader: the settings screens' idle count and the
// date-and-time record.
int time_ini[TIME_INI_NUM];
int settings_idle_count_reset() { return 0; }
void update_udisk_cap_disp() {}
// Used by the main screen: the settings, update and media screens.
int media_lib_is_init() { return 0; }
int media_lib_close() { return 0; }
void player_close() {}
void factory_mode_start(const char *) { PENDING(); }
void factory_low_gain_confirm() { PENDING(); }
void *m_update_thread(void *) { PENDING(); return nullptr; }
void updateEngine_anim_callback(lv_anim_t *) { PENDING(); }

// Used by the playback back end: the player screen's position counter.
int player_play_tick() { return 0; }

// Used by the reticle control: the ballistic screen's N/A question.
void div_switch_N_A_yes_no_event_handler(lv_event_t *) { PENDING(); }

// Used by the settings menu: the screens its entries open and the bad-pixel chooser's buttons.
void div_line_set_event_new() { PENDING(); }
void scene_mode_custom_env(lv_obj_t *) { PENDING(); }
void setup_event() { PENDING(); }
void info_event_Q() { PENDING(); }
void set_time_event() { PENDING(); }
void lang_event(int) { PENDING(); }
void media_lib_preview(int) { PENDING(); }
void data_calibration_event() { PENDING(); }
void bad_pixel_main_event_handler(lv_event_t *) { PENDING(); }
void bad_pixel_close_event_handler(lv_event_t *) { PENDING(); }
void bad_pixel_yes_event_handler(lv_event_t *) { PENDING(); }
