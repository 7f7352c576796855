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

// Used by the video pipeline (jl_module, ir_mode_api): the reticle store, the main screen,
// the blend stage, the stream encoder and the core identity of the settings.
int get_jl_new_mode() { return 0; }
int get_jl_chip_mode() { return 0; }
// No range module until the range finder is built.
// Used by the video pipeline (jl_module, ir_mode_api): the main screen, the blend stage, the
// stream encoder and the core identity of the settings.
int time_ini[TIME_INI_NUM];
int wifi_set_Zoom(int) { PENDING(); return 1; }
int wifi_set_scene_mode(int) { PENDING(); return 1; }
int wifi_set_palette(int) { PENDING(); return 1; }
void wifi_set_custom_scene(int, int, int) { PENDING(); }
int get_cvbs_out_state() { return 0; }
int get_laser_out_state() { return 0; }
int get_video_ui_state() { return 0; }
int get_laser_range_int() { return 0; }
int get_laser_range_dec() { return 0; }
int settings_idle_count_reset() { return 0; }
void update_udisk_cap_disp() {}
// Used by the main screen: the laser range finder, the ballistic and tilt displays and the
// reticle store (sensors), and the settings, update and media screens.

// Used by the main screen: the photo, recording, shutter and palette actions, the storage test
// and the storage imports (actions), and the settings, update and media screens.
int media_lib_is_init() { return 0; }
int media_lib_close() { return 0; }
void player_close() {}
void settings_start() { PENDING(); }
void settings_stop() {}
int prepare_app_exit() { PENDING(); return 0; }
void factory_mode_start(const char *) { PENDING(); }
void factory_low_gain_confirm() { PENDING(); }
void sub_win_close(lv_group_t **, lv_obj_t **) { PENDING(); }
int get_settings_init_state() { return 0; }
// Of the start-up settings only the first step runs yet: the reticle configuration goes onto
// the main screen.
void init_setting_parameter()
{
    PENDING();
    if (ini_int[INI_DIV_MODE_SWITCH])
        apply_div_startup_cfg();
    // The one setting photos and recordings need: whether they carry the interface.
    set_ui_compose_state(ini_int[INI_VIDEO_UI]);
}
void set_lens_focal_text() {}
void set_irMode_info_jl(int, int, int) {}
void settings_set_icon_color(int) {}
void *m_update_thread(void *) { PENDING(); return nullptr; }
void updateEngine_anim_callback(lv_anim_t *) { PENDING(); }

// Used by the laser range display: the last reading and the output state the settings keep for
// the control server.
void set_laser_range_int(int) {}
void set_laser_range_dec(int) {}
void set_laser_out_state(int) {}

// Used by the playback back end: the player screen's position counter.
int player_play_tick() { return 0; }

// Used by the recorder: the recording clock.

// Used by the reticle control: the settings menu's input group and its three panels, the
// main screen's hot-spot switch and the ballistic screen's N/A question.
lv_group_t *settings_carousel_group() { return nullptr; }
void settings_menu_panels_show(int) {}
void div_switch_N_A_yes_no_event_handler(lv_event_t *) { PENDING(); }
// Used by the network-service start and the analogue-output switch: the phone-app control
// server.
