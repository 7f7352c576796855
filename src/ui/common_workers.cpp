// Worker threads of the user interface: slow or system-changing jobs off the main thread.
#include "tool/m_log.h"
#include "tool/m_system.h"
#include "ui/common.h"

void *m_usb_thread(void *)
{
    run_shell_cmd("/oem/usb/usb_ums.sh");
    M_LOGI("Enable usb mode");
    return nullptr;
}
