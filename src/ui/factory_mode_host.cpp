// The calibrations' progress times on the host (the factory jobs' bars and the automatic
// bad-pixel scan's message): VR_PROGRESS_DIVISOR=N shortens them N times, so that tests need not
// wait out a calibration's minutes.
#include <cstdlib>

#include "ui/factory_mode.h"

uint32_t calibration_time(uint32_t time_ms)
{
    const char *text = getenv("VR_PROGRESS_DIVISOR");
    long divisor = text ? strtol(text, nullptr, 10) : 1;
    return divisor > 1 ? static_cast<uint32_t>(time_ms / divisor) : time_ms;
}
