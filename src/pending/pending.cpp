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
void settings_start() { PENDING(); }
void settings_stop() {}
void factory_mode_start(const char *) { PENDING(); }
void factory_low_gain_confirm() { PENDING(); }
void settings_set_icon_color(int) {}
void *m_update_thread(void *) { PENDING(); return nullptr; }
void updateEngine_anim_callback(lv_anim_t *) { PENDING(); }

// Used by the playback back end: the player screen's position counter.
int player_play_tick() { return 0; }

// Used by the reticle control: the settings menu's three panels.
void settings_menu_panels_show(int) {}
