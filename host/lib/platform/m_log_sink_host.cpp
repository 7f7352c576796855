// Host back end of the system log: lines go to $VR_ROOT/var/log/vr_app.log.
#include "tool/m_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "platform/host_root.h"
#include "tool/m_path.h"
#include "tool/m_clock.h"

namespace {
std::mutex log_lock;
int log_fd = -1;
bool log_tried = false;
}

void m_log_sink(int level, const char *line)
{
    std::lock_guard<std::mutex> lk(log_lock);
    if (!log_tried) {
        log_tried = true;
        // Never the host's own /var/log, nor a place a link in the root leads to; a FIFO, a
        // directory or a second name planted there is refused (this cannot log through itself).
        const std::string path = m_path("/var/log/vr_app.log");
        log_fd = host_root_open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0644);
        int err = log_fd < 0 ? errno : m_path_check_file(log_fd, O_WRONLY | O_APPEND);
        if (err != 0) {
            if (log_fd >= 0)
                close(log_fd);
            log_fd = -1;
            fprintf(stderr, "log: refused %s: %s\n", path.c_str(),
                    err == EMLINK ? "it has more than one link" : strerror(err));
        } else {
            fcntl(log_fd, F_SETFL, fcntl(log_fd, F_GETFL) & ~O_NONBLOCK);
        }
    }
    if (log_fd < 0)
        return;
    int64_t us = 0;
    m_clock_wall_us(&us); // the epoch's time of day when the clock cannot be read
    // Seconds rounded down, so a clock before 1970 reads 23:59:59.250, not 00:00:00.-750.
    int64_t sec = us / 1000000;
    int64_t sub = us % 1000000;
    if (sub < 0) {
        sec--;
        sub += 1000000;
    }
    tm t;
    m_clock_fields(sec, &t, true);
    char stamp[48];
    snprintf(stamp, sizeof(stamp), "%02d:%02d:%02d.%03ld <%d> ", t.tm_hour, t.tm_min, t.tm_sec,
             static_cast<long>(sub / 1000), level);
    std::string out = stamp;
    out += m_log_line_text(line);
    out += '\n';
    ssize_t w = write(log_fd, out.data(), out.size());
    (void)w;
}
