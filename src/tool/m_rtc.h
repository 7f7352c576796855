// The real-time clock "/dev/rtc0". Text form of a time: "%d-%d-%d %d:%d:%d" (year, month 1-12,
// day, hour, minute, second).
#pragma once

#include <linux/rtc.h>

// Reads the clock. A clock that cannot be read is set to 2022-1-1 00:00:00 and read again;
// when even that fails, out holds that fallback time and -1 is returned.
int ReadRTCTime(struct rtc_time *out);
// Sets the clock from the text form; 0 or -1.
int WriteRTCTime(const char *text);
// Sets the alarm, reads it back and enables its interrupt; 0 or -1.
int WriteRTCAlarmTime(const char *text);
// Reads and prints the alarm; 0 or -1.
int ReadRTCAlarmTime();
// Disables the alarm interrupt; 0 or -1.
int RTCAlarmIrqOff();

// For tests: every clock request goes through fn (nullptr restores ioctl).
using m_rtc_ioctl_fn = int (*)(int fd, unsigned long request, void *arg);
void m_rtc_set_ioctl_hook(m_rtc_ioctl_fn fn);
