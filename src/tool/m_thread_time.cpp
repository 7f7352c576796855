#include "tool/m_thread_time.h"

#include <cstdint>
#include <sys/time.h>

int get_time_sec()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int>(tv.tv_sec);
}

int get_elapsed_sec(int start)
{
    return get_time_sec() - start;
}

int get_time_ms()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    // Computed unsigned so that the wrap is defined; callers only ever subtract.
    uint32_t ms = static_cast<uint32_t>(tv.tv_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
    return static_cast<int>(ms);
}

int get_elapsed_ms(int start)
{
    return static_cast<int>(static_cast<uint32_t>(get_time_ms()) - static_cast<uint32_t>(start));
}
