// On the device the poweroff itself ends the program.
#include "main/app_main.h"

void app_end_at_poweroff() {}
