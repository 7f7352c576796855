#include "sdk_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void sdk_log_print_sink(const char *fmt, ...)
{
    char buf[200] = {};
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    printf("%s", buf);
    fflush(stdout);
}

void sdk_log_silent_sink(const char *, ...) {}

int sdk_log_set_level(sdk_log_sinks &sinks, int level)
{
    sinks.debug = level == 0 ? sdk_log_print_sink : sdk_log_silent_sink;
    sinks.error = (level == 0 || level == 1) ? sdk_log_print_sink : sdk_log_silent_sink;
    return level;
}

const char *sdk_log_base_name(const char *path)
{
    const char *slash = path ? strrchr(path, '/') : nullptr;
    return slash ? slash + 1 : (path ? path : "");
}
