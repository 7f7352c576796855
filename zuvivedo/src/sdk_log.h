// Log sinks of the infrared module SDK. Each of the SDK's libraries (zuvivedo, dudizodiv,
// ruzuzaradavu, doduravadu) owns one sdk_log_sinks record and its own level switch; both
// sinks are silent until that switch runs.
#pragma once

using sdk_log_sink = void (*)(const char *fmt, ...);

struct sdk_log_sinks {
    sdk_log_sink debug;
    sdk_log_sink error;
};

// Formats into a zeroed 200-byte buffer (199 characters kept), prints it and flushes stdout.
void sdk_log_print_sink(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void sdk_log_silent_sink(const char *fmt, ...);

// 0: errors and debug print; 1: errors only; any other value: both silent. Returns level.
int sdk_log_set_level(sdk_log_sinks &sinks, int level);

// Base name of a source path, as the messages show it.
const char *sdk_log_base_name(const char *path);

// "<lib> error [file:line/function] text\n" through a library's sinks.
#define SDK_LOG_ERROR(sinks, lib, fmt, ...)                                                   \
    (sinks).error(lib " error [%s:%d/%s] " fmt "\n", sdk_log_base_name(__FILE__), __LINE__, \
                  __func__, ##__VA_ARGS__)
#define SDK_LOG_DEBUG(sinks, lib, fmt, ...)                                                   \
    (sinks).debug(lib " debug [%s:%d/%s] " fmt "\n", sdk_log_base_name(__FILE__), __LINE__, \
                  __func__, ##__VA_ARGS__)
