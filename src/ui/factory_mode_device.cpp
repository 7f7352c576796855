// The factory jobs' progress times on the device: as the jobs give them.
#include "ui/factory_mode.h"

uint32_t factory_job_time(uint32_t time_ms)
{
    return time_ms;
}
