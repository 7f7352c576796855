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
#include "ui/factory_mode.h"
#include "ui/settings_list.h"
#include "ui/main_view.h"

#define PENDING() M_LOGD("not available yet")

// Used by the main screen: the settings and update screens.
void *m_update_thread(void *) { PENDING(); return nullptr; }

void updateEngine_anim_callback(lv_anim_t *) { PENDING(); }

// Used by the information screen: the update jobs' finders, each reporting that it found nothing.
int update_Firmware() { PENDING(); return -1; }
int update_Logo() { PENDING(); return -1; }
int update_lut() { PENDING(); return -1; }
int update_jl_firmware() { PENDING(); return -1; }
int update_config() { PENDING(); return -1; }
int update_laser_icon() { PENDING(); return -1; }
int update_wifi_ko() { PENDING(); return -1; }
int app_package_check() { PENDING(); return -1; }
