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

#define PENDING() M_LOGD("not available yet")

// Used by the main screen: the settings and update screens.
void factory_mode_start(const char *) { PENDING(); }
void factory_low_gain_confirm() { PENDING(); }
