// Event service: subscriptions, the one-second timer and the time texts.
#include <stdio.h>
#include <time.h>

#include "onvif/onvif/onvif.h"

// The subscription pool and the timer come with the event service; until then start and stop
// have nothing to build.
void onvif_event_init() {}
void onvif_event_deinit() {}
void onvif_timer_init() {}
void onvif_timer_deinit() {}

void onvif_format_time_str(char *buf, int size, long t, int offset)
{
    time_t v = (time_t)(t + offset);
    struct tm g;
    gmtime_r(&v, &g);
    snprintf(buf, (size_t)size, "%04d-%02d-%02dT%02d:%02d:%02dZ", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday,
             g.tm_hour, g.tm_min, g.tm_sec);
}

void onvif_get_time_str(char *buf, int size, int offset) { onvif_format_time_str(buf, size, (long)time(nullptr), offset); }

void onvif_get_tz(char *buf, int size)
{
    time_t now = time(nullptr);
    struct tm local, utc;
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    int diff = local.tm_hour - utc.tm_hour;
    if (diff > 12)
        diff -= 24;
    else if (diff < -12)
        diff += 24;
    snprintf(buf, (size_t)size, "PST%dPDT", diff);
}
