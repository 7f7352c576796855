// The temperature library's log sinks, shared by its two source files.
#pragma once

#include "sdk_log.h"

extern sdk_log_sinks dudizodiv_log;

#define DZ_ERROR(fmt, ...) SDK_LOG_ERROR(dudizodiv_log, "dudizodiv", fmt, ##__VA_ARGS__)
#define DZ_DEBUG(fmt, ...) SDK_LOG_DEBUG(dudizodiv_log, "dudizodiv", fmt, ##__VA_ARGS__)
