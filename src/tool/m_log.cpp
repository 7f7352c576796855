#include "tool/m_log.h"

#include <cstdio>
#include <cstring>

void m_log_vwrite(int level, const char *file, const char *func, int line, const char *fmt, va_list ap)
{
    const char *base = strrchr(file, '/');
    base = base ? base + 1 : file;

    char text[1024];
    int n = snprintf(text, sizeof(text), "[%s][%s:%d]:", base, func, line);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof(text))
        vsnprintf(text + n, sizeof(text) - n, fmt, ap);
    m_log_sink(level, text);
}

void m_log_write(int level, const char *file, const char *func, int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    m_log_vwrite(level, file, func, line, fmt, ap);
    va_end(ap);
}
