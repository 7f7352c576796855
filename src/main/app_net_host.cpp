// Host start of the network services: VR_NET_SERVICES=1 does what switching Wi-Fi on does.
#include <cstdlib>
#include <cstring>

#include "main/app_main.h"
#include "sensor/m_rtsp.h"
#include "tool/m_log.h"

void app_net_services_autostart()
{
    const char *on = getenv("VR_NET_SERVICES");
    if (!on || strcmp(on, "1") != 0)
        return;
    M_LOGI("network services started at start-up (VR_NET_SERVICES)");
    rtsp_onvif_start();
}
