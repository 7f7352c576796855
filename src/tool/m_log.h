// System log: every line is "[file][function:line]:" followed by the message.
#pragma once

#include <cstdarg>
#include <string>

enum { M_LOG_ERR = 3, M_LOG_INFO = 6, M_LOG_DEBUG = 7 };

void m_log_write(int level, const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void m_log_vwrite(int level, const char *file, const char *func, int line, const char *fmt, va_list ap);

// Where a finished line goes: syslog on the device, the root's log file on the host.
void m_log_sink(int level, const char *line);
// A finished line as the sinks write it: one line whatever values it carries. Its own line end
// goes; every other control character and byte that is no UTF-8 is written visibly ("\n", "\r",
// "\t", "\x1b"), as are the C1 controls and the line and paragraph separators ("\u0085").
std::string m_log_line_text(const char *line);

#define M_LOGE(...) m_log_write(M_LOG_ERR, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define M_LOGI(...) m_log_write(M_LOG_INFO, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define M_LOGD(...) m_log_write(M_LOG_DEBUG, __FILE__, __func__, __LINE__, __VA_ARGS__)
