// The calibrations' progress times on the device: as the callers give them.
#include "ui/factory_mode.h"

uint32_t calibration_time(uint32_t time_ms)
{
    return time_ms;
}
