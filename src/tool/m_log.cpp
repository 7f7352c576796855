#include "tool/m_log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tool/m_utf8.h"

std::string m_log_line_text(const char *line)
{
    const unsigned char *s = (const unsigned char *)(line ? line : "");
    size_t n = strlen((const char *)s);
    while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r'))
        n--;
    std::string out;
    out.reserve(n);
    char esc[8];
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
            i++;
            continue;
        }
        if (c < 0x80) {
            const char *named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
            if (!named)
                snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += named ? named : esc;
            i++;
            continue;
        }
        // A whole UTF-8 character stays as it is; a byte that starts none is written as its value.
        uint32_t cp = 0;
        size_t len = (size_t)m_utf8_char(s + i, &cp);
        if (!len) {
            snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
            i++;
        } else if (cp < 0xA0 || cp == 0x2028 || cp == 0x2029) {
            snprintf(esc, sizeof(esc), "\\u%04x", (unsigned)cp);
            out += esc;
            i += len;
        } else {
            out.append((const char *)s + i, len);
            i += len;
        }
    }
    return out;
}

// printf-like: the format it passes on is its caller's, checked there.
__attribute__((format(printf, 5, 0))) void m_log_vwrite(int level, const char *file, const char *func, int line,
                                                        const char *fmt, va_list ap)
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
