#include "tool/m_thread_time.h"

#include <cstdint>
#include <sys/time.h>

namespace {

// The wall clock; false when it cannot be read (the callers then count from 0, never from
// whatever the stack held).
bool wall_now(timeval *tv)
{
    if (gettimeofday(tv, nullptr) == 0)
        return true;
    *tv = timeval{};
    return false;
}

} // namespace

// In 32 bits as the interface gives it: after 2038 the seconds wrap, and only differences (taken
// unsigned, so that the wrap is defined) mean anything.
int get_time_sec()
{
    timeval tv;
    wall_now(&tv);
    return static_cast<int>(static_cast<uint32_t>(tv.tv_sec));
}

int get_elapsed_sec(int start)
{
    return static_cast<int>(static_cast<uint32_t>(get_time_sec()) - static_cast<uint32_t>(start));
}

int get_time_ms()
{
    timeval tv;
    wall_now(&tv);
    // Computed unsigned so that the wrap is defined; callers only ever subtract.
    uint32_t ms = static_cast<uint32_t>(tv.tv_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
    return static_cast<int>(ms);
}

int get_elapsed_ms(int start)
{
    return static_cast<int>(static_cast<uint32_t>(get_time_ms()) - static_cast<uint32_t>(start));
}
