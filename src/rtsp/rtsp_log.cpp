/*
 * Formats each line into a stack buffer and hands it to emit, which writes it to the system log or
 * standard output and then to the copies switched on. The switches are atomics read without a
 * lock, while log_lock guards the copy file, so changing that file cannot close it in the middle
 * of a write.
 */
#include "rtsp/rtsp_log.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "tool/m_log.h"

namespace {
std::mutex log_lock;
FILE *log_copy = nullptr;
std::atomic<int> log_stderr{0};
std::atomic<int> log_quiet{0};
std::atomic<int> log_system{1};
std::atomic<int> log_level{RTSP_LOG_INFO};

const char *base_name(const char *file)
{
    const char *b = strrchr(file, '/');
    return b ? b + 1 : file;
}

// Finished lines go to their home sink (the system log takes the levels asked for) and to the
// copies that are switched on.
void emit(int level, bool syslog_style, const char *text)
{
    if (syslog_style) {
        if (log_system.load() && level <= log_level.load())
            m_log_sink(level, text);
    } else if (!log_quiet.load()) {
        fputs(text, stdout), fflush(stdout);
    }
    // Held for the standard error copy too, so that a line and its added newline stay together.
    std::lock_guard<std::mutex> lk(log_lock);
    if (log_copy) {
        fputs(text, log_copy);
        // The empty test comes first because strlen(text) - 1 would otherwise index outside the
        // string.
        if (!*text || text[strlen(text) - 1] != '\n')
            fputc('\n', log_copy);
        fflush(log_copy);
    }
    if (log_stderr.load()) {
        fputs(text, stderr);
        if (!*text || text[strlen(text) - 1] != '\n')
            fputc('\n', stderr);
    }
}

__attribute__((format(printf, 4, 0))) void vformat(int level, bool syslog_style, const char *prefix, const char *fmt,
                                                   va_list ap)
{
    char text[2048];
    int n = snprintf(text, sizeof(text), "%s", prefix);
    if (n < 0)
        return;
    // snprintf returns the length it wanted, not what fitted, so this check keeps the remaining
    // size from wrapping round. Text past 2047 characters is cut.
    if (static_cast<size_t>(n) < sizeof(text))
        vsnprintf(text + n, sizeof(text) - n, fmt, ap);
    emit(level, syslog_style, text);
}
} // namespace

void rtsp_log_write(int level, const char *file, const char *func, int line, const char *fmt, ...)
{
    // Higher numbers are less severe: at the default of 6, a debug line (7) returns here before
    // any formatting and reaches no copy.
    if (level > log_level.load())
        return;
    char prefix[256];
    snprintf(prefix, sizeof(prefix), "[%s][%s:%d]:", base_name(file), func, line);
    va_list ap;
    va_start(ap, fmt);
    vformat(level, true, prefix, fmt, ap);
    va_end(ap);
}

void rtsp_print_write(const char *file, const char *func, int line, const char *fmt, ...)
{
    char prefix[256];
    snprintf(prefix, sizeof(prefix), "[%s, %s, %d] ", base_name(file), func, line);
    va_list ap;
    va_start(ap, fmt);
    vformat(RTSP_LOG_INFO, false, prefix, fmt, ap);
    va_end(ap);
}

void rtsp_plain_write(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vformat(RTSP_LOG_DEBUG, true, "", fmt, ap);
    va_end(ap);
}

// The old copy is closed before the new one opens, so a failed open leaves copying off.
int rtsp_log_set_file(const char *path)
{
    std::lock_guard<std::mutex> lk(log_lock);
    if (log_copy)
        fclose(log_copy);
    log_copy = nullptr;
    if (!path)
        return 0;
    // A copy the host tools and tests ask for by a path of this machine, not of the device root.
    log_copy = fopen(path, "a");
    return log_copy ? 0 : -1;
}

void rtsp_log_set_stderr(int on) { log_stderr = on; }
void rtsp_log_set_quiet(int on) { log_quiet = on; }
void rtsp_log_set_system(int on) { log_system = on; }
void rtsp_log_set_level(int level) { log_level = level; }
