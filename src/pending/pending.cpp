// Services that are not built yet. Each is a no-op that reports success, so that start-up and
// the stop path run in their final order; each one goes away when its module is written.
#include <cstring>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "socket/f_socket.h"
#include "sensor/jl_module.h"
#include "sensor/m_cvbs.h"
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
int get_imu_view_flag() { return 0; }
void set_laser_rang_rect_box_x(int) {}
void set_laser_rang_rect_box_y(int) {}
int rec_time_text_update(int, int, int) { return -1; }
int get_jl_new_mode() { return 0; }
int get_jl_chip_mode() { return 0; }
int recorder_event() { PENDING(); return 0; }
int set_IMU_state(int) { PENDING(); return 0; }
int dis_start(int) { PENDING(); return 0; }
// No range module until the range finder is built.
int get_is_laser_rang_module() { return 0; }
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
void load_div_group(int) { PENDING(); }
int commp_serial_number() { PENDING(); return -1; }
void div_idle_count_reset() {}
int settings_idle_count_reset() { return 0; }
void update_udisk_cap_disp() {}
// Until the analogue-output switch is written its spinner just closes.
void m_cvbs_sw_load_spinner_ready_cb(lv_anim_t *a)
{
    lv_obj_t *spinner = static_cast<lv_obj_t *>(a->var);
    lv_obj_del(lv_obj_get_parent(spinner) ? lv_obj_get_parent(spinner) : spinner);
    if (indev_keypad)
        lv_indev_enable(indev_keypad, true);
}

// Used by the main screen: the laser range finder, the ballistic and tilt displays and the
// reticle store (sensors), the photo, recording, shutter and palette actions, the storage test
// and the storage imports (actions), and the settings, update and media screens.
void laser_rang_ctrl(int) { PENDING(); }
void set_laser_rang_box_hid_state(int) {}
int get_laser_rang_display_time() { return 0; }
void bc_custom_dis() { PENDING(); }
int check_laser_rang_module() { PENDING(); return 0; }
void open_laser_rang(int) {}
void imu_view_create() { PENDING(); }
int set_div_line_group_sw(unsigned) { PENDING(); return 0; }
void ballistic_init() {}
int photo_event() { PENDING(); return 0; }
void main_view_show_toast(int, const char *) { PENDING(); }
void shutter_display() { PENDING(); }
void palette_display(unsigned) {}
void set_label_palette_name(unsigned) {}
int storage_space_low(const char *) { return 0; }
int sync_udisk_time() { return 0; }
int sync_serial_number() { return 0; }
int media_lib_is_init() { return 0; }
int media_lib_close() { return 0; }
void player_close() {}
void settings_start() { PENDING(); }
void settings_stop() {}
int get_settings_init_state() { return 0; }
void init_setting_parameter() { PENDING(); }
void set_lens_focal_text() {}
void set_irMode_info_jl(int, int, int) {}
void settings_set_icon_color(int) {}
void *m_update_thread(void *) { PENDING(); return nullptr; }
void updateEngine_anim_callback(lv_anim_t *) { PENDING(); }

// Used by the playback back end: the player screen's position counter.
int player_play_tick() { return 0; }

// Used by the recorder: the recording clock.
int rec_openSec() { return 0; }
int rec_closeSec() { return 0; }

