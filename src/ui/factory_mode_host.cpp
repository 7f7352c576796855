// The factory jobs' progress times on the host: VR_PROGRESS_DIVISOR=N shortens them N times, so
// that tests need not wait out a calibration's minutes.
#include <cstdlib>

#include "ui/factory_mode.h"

uint32_t factory_job_time(uint32_t time_ms)
{
    const char *text = getenv("VR_PROGRESS_DIVISOR");
    long divisor = text ? strtol(text, nullptr, 10) : 1;
    return divisor > 1 ? static_cast<uint32_t>(time_ms / divisor) : time_ms;
}
