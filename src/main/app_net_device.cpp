// On the device the network services start only with Wi-Fi.
#include "main/app_main.h"

void app_net_services_autostart() {}
