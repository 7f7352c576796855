// Main screen: the stop sequence that ends every run of the device.
#include "ui/main_view.h"

#include "sensor/jl_module.h"
#include "sensor/m_cvbs.h"
#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_seeya_brightness.h"
#include "tool/m_spi_brightness.h"
#include "tool/m_system.h"
#include "tool/m_thread.h"
#include "ui/common.h"

namespace {

void *stop_power_thread(void *)
{
    run_shell_cmd("./oem/stop_power.sh");
    return nullptr;
}

} // namespace

int recorder_state = 0;

void main_view_timer_pause()
{
    // The main screen's 500 ms timer does not exist until the main screen is built.
}

int all_module_stop()
{
    // Every step runs whatever the previous one returned: the device powers off regardless.
    if (recorder_state)
        recorder_event(); // it toggles: called with nothing running it would start a recording
    if (get_cvbs_media_state())
        cvbs_media_uninit();
    ini_file_save("/cfg/ini/config.ini");
    createThreadSimple(1, 1, 0, stop_power_thread, nullptr);
    M_LOGI("%s: rmmod /system/lib/modules/8723ds.ko", __func__);
    run_shell_cmd("rmmod /system/lib/modules/8723ds.ko");
    usb_power_monitor_stop();
    main_view_timer_pause();
    run_shell_cmd("/etc/init.d/S50usbdevice stop");
    jl_module_stop();
    m_seeya_brightness_off();
    set_IMU_state(0);
    m_spi_unit();
    M_LOGI("%s:poweroff", __func__);
    run_shell_cmd("poweroff");
    return 0;
}
