#include "tool/m_rtc.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/m_number.h"
#include "tool/m_path.h"

namespace {

constexpr const char *kRtcDevice = "/dev/rtc0";
constexpr int kFallbackYear = 2022;

int real_ioctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

std::atomic<m_rtc_ioctl_fn> rtc_ioctl{real_ioctl};

// Owns the clock's descriptor for one operation.
class RtcFd {
public:
    explicit RtcFd(int flags) : fd_(m_path_open_device(m_path(kRtcDevice), flags))
    {
        if (fd_ < 0)
            perror(kRtcDevice);
    }
    ~RtcFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    RtcFd(const RtcFd &) = delete;
    RtcFd &operator=(const RtcFd &) = delete;
    bool ok() const { return fd_ >= 0; }
    int request(unsigned long req, void *arg) const { return rtc_ioctl.load()(fd_, req, arg); }

private:
    int fd_;
};

bool parse_time(const char *text, struct rtc_time *tm)
{
    // "Y-M-D h:m:s" (a line break after it aside), each field whole and within its range before
    // anything is computed from it.
    int y, mo, d, h, mi, s;
    const char *p = text;
    if (!p || !m_digits_at(p, 0, 1, 9999, &y) || *p++ != '-' || !m_digits_at(p, 0, 1, 12, &mo) || *p++ != '-' ||
        !m_digits_at(p, 0, 1, 31, &d) || *p++ != ' ' || !m_digits_at(p, 0, 0, 23, &h) || *p++ != ':' ||
        !m_digits_at(p, 0, 0, 59, &mi) || *p++ != ':' || !m_digits_at(p, 0, 0, 59, &s) ||
        p[strspn(p, " \t\r\n")] != '\0')
        return false;
    memset(tm, 0, sizeof(*tm));
    tm->tm_year = y - 1900;
    tm->tm_mon = mo - 1;
    tm->tm_mday = d;
    tm->tm_hour = h;
    tm->tm_min = mi;
    tm->tm_sec = s;
    return true;
}

int read_once(struct rtc_time *out)
{
    RtcFd rtc(O_RDONLY);
    if (!rtc.ok())
        return -1;
    if (rtc.request(RTC_RD_TIME, out) < 0) {
        perror("RTC_RD_TIME ioctl");
        return -1;
    }
    return 0;
}

} // namespace

int ReadRTCTime(struct rtc_time *out)
{
    if (!out)
        return -1;
    RtcFd rtc(O_RDONLY);
    if (!rtc.ok())
        return -1;
    if (rtc.request(RTC_RD_TIME, out) == 0)
        return 0;
    perror("RTC_RD_TIME ioctl");
    // A clock that lost its time (empty backup cell) starts again from a fixed date.
    char text[64];
    snprintf(text, sizeof(text), "%d-%d-%d %02d:%02d:%02d", kFallbackYear, 1, 1, 0, 0, 0);
    WriteRTCTime(text);
    if (read_once(out) == 0)
        return 0;
    parse_time(text, out);
    return -1;
}

int WriteRTCTime(const char *text)
{
    struct rtc_time tm;
    if (!parse_time(text, &tm)) {
        fprintf(stderr, "WriteRTCTime: bad time text \"%s\"\n", text ? text : "");
        return -1;
    }
    RtcFd rtc(O_RDWR);
    if (!rtc.ok())
        return -1;
    fprintf(stderr, "WriteRTCTime(char *dt) %d-%d-%d %d:%d:%d\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
            tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (rtc.request(RTC_SET_TIME, &tm) < 0) {
        perror("RTC_SET_TIME ioctl");
        return -1;
    }
    return 0;
}

int WriteRTCAlarmTime(const char *text)
{
    struct rtc_time tm;
    if (!parse_time(text, &tm)) {
        fprintf(stderr, "WriteRTCAlarmTime: bad time text \"%s\"\n", text ? text : "");
        return -1;
    }
    RtcFd rtc(O_RDWR);
    if (!rtc.ok())
        return -1;
    if (rtc.request(RTC_ALM_SET, &tm) < 0) {
        if (errno == ENOTTY)
            fprintf(stderr, "...Alarm IRQs not supported.\n");
        perror("RTC_ALM_SET ioctl");
        return -1;
    }
    if (rtc.request(RTC_ALM_READ, &tm) < 0) {
        perror("RTC_ALM_READ ioctl");
        return -1;
    }
    fprintf(stderr, "Alarm time now set to %02d:%02d:%02d.\n", tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (rtc.request(RTC_AIE_ON, nullptr) < 0) {
        perror("RTC_AIE_ON ioctl");
        return -1;
    }
    return 0;
}

int ReadRTCAlarmTime()
{
    RtcFd rtc(O_RDONLY);
    if (!rtc.ok())
        return -1;
    struct rtc_time tm;
    memset(&tm, 0, sizeof(tm));
    if (rtc.request(RTC_ALM_READ, &tm) < 0) {
        perror("RTC_ALM_READ ioctl faild");
        return -1;
    }
    fprintf(stderr, "Alarm time: %02d:%02d:%02d\n", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return 0;
}

int RTCAlarmIrqOff()
{
    RtcFd rtc(O_RDONLY);
    if (!rtc.ok())
        return -1;
    if (rtc.request(RTC_AIE_OFF, nullptr) < 0) {
        perror("ioctl RTC_AIE_OFF faild!!!");
        return -1;
    }
    return 0;
}

void m_rtc_set_ioctl_hook(m_rtc_ioctl_fn fn)
{
    rtc_ioctl = fn ? fn : real_ioctl;
}
