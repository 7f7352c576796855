#include "tool/m_log.h"

#include <syslog.h>

void m_log_sink(int level, const char *line)
{
    syslog(level, "%s", m_log_line_text(line).c_str());
}
