// The RTSP server's own log sink.
#pragma once

#include <cstdio>

// Syslog-style lines ("[file][func:line]:") go to the system log; print lines
// ("[file, func, line] ") go to standard output. Either may be copied elsewhere.
enum { RTSP_LOG_ERR = 3, RTSP_LOG_WARN = 4, RTSP_LOG_INFO = 6, RTSP_LOG_DEBUG = 7 };

void rtsp_log_write(int level, const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void rtsp_print_write(const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Plain text, no position prefix (byte dumps, ring places, the AVI source's tables): off the
// console; the system log takes it at debug level, the copies always.
void rtsp_plain_write(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Copies every line to this file (appended), or stops copying with null. 0 or -1.
int rtsp_log_set_file(const char *path);
// Non-zero: every line also goes to standard error.
void rtsp_log_set_stderr(int on);
// Non-zero: print lines stay quiet on standard output (they still reach the copies).
void rtsp_log_set_quiet(int on);
// Zero: syslog-style lines stay out of the system log (they still reach the copies); for a
// program run without a device root, which has no system log.
void rtsp_log_set_system(int on);
// Lowest level that is written (default: debug lines are left out).
void rtsp_log_set_level(int level);

#define RTSP_LOGE(fmt, ...) rtsp_log_write(RTSP_LOG_ERR, __FILE__, __func__, __LINE__, fmt, ##__VA_ARGS__)
#define RTSP_LOGW(fmt, ...) rtsp_log_write(RTSP_LOG_WARN, __FILE__, __func__, __LINE__, fmt, ##__VA_ARGS__)
#define RTSP_LOGI(fmt, ...) rtsp_log_write(RTSP_LOG_INFO, __FILE__, __func__, __LINE__, fmt, ##__VA_ARGS__)
#define RTSP_LOGD(fmt, ...) rtsp_log_write(RTSP_LOG_DEBUG, __FILE__, __func__, __LINE__, fmt, ##__VA_ARGS__)
#define RTSP_PRINT(fmt, ...) rtsp_print_write(__FILE__, __func__, __LINE__, fmt, ##__VA_ARGS__)
