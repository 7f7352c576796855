// Reading the clocks with their failures handled. A clock call that fails leaves its result
// unwritten (on a 32-bit target built with a 32-bit time_t, every wall-clock call fails with
// EOVERFLOW after 2038-01-19), and a broken-down time that cannot be converted comes back NULL
// or -1: none of these may turn into a garbage time.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstring>

// The wall clock in microseconds since the epoch; false when it cannot be read.
inline bool m_clock_wall_us(int64_t *us)
{
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return false;
    *us = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    return true;
}

// The wall clock in whole seconds since the epoch; false when it cannot be read.
inline bool m_clock_wall_sec(int64_t *sec)
{
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return false;
    *sec = static_cast<int64_t>(ts.tv_sec);
    return true;
}

// The wall clock in whole seconds for times that are only subtracted (elapsed-time displays):
// the last time read when the clock cannot be read, so that a failed read is no jump.
inline int64_t m_clock_wall_sec_held()
{
    static std::atomic<int64_t> last{0};
    int64_t sec;
    if (m_clock_wall_sec(&sec))
        last = sec;
    return last.load();
}

// The monotonic clock in milliseconds; 0 when it cannot be read (it can fail only on a broken
// C library: intervals then read as nothing elapsed rather than as a garbage length).
inline int64_t m_clock_mono_ms()
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The monotonic clock in microseconds (the clock key events are stamped on); 0 when it cannot
// be read.
inline int64_t m_clock_mono_us()
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The epoch's fields, the stand-in where a time cannot be broken down.
inline void m_clock_epoch_fields(tm *out)
{
    memset(out, 0, sizeof(*out));
    out->tm_year = 70;
    out->tm_mday = 1;
    out->tm_wday = 4;
}

// sec broken down as UTC (local time with local set); false, with the epoch's fields, when it
// cannot be (a year beyond what tm holds).
inline bool m_clock_fields(int64_t sec, tm *out, bool local = false)
{
    time_t t = static_cast<time_t>(sec);
    if (static_cast<int64_t>(t) == sec && (local ? localtime_r(&t, out) : gmtime_r(&t, out)))
        return true;
    m_clock_epoch_fields(out);
    return false;
}

// Now broken down as UTC (local time with local set); false, with the epoch's fields, when the
// clock cannot be read or its time broken down.
inline bool m_clock_now_fields(tm *out, bool local = false)
{
    int64_t sec;
    if (m_clock_wall_sec(&sec))
        return m_clock_fields(sec, out, local);
    m_clock_epoch_fields(out);
    return false;
}

// The broken-down fields of a date and time as written (the year in full, the month from 1), for
// m_clock_seconds; the caller has checked each field's range.
inline tm m_clock_tm(int year, int month, int day, int hour, int minute, int second)
{
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Broken-down fields to seconds since the epoch, as UTC (timegm) or local time (mktime); false
// when they cannot be converted. -1 is a valid result (one second before the epoch): failure is
// told by the weekday, which both calls set only on success.
inline bool m_clock_seconds(tm *fields, bool local, int64_t *sec)
{
    fields->tm_wday = -1;
    time_t t = local ? mktime(fields) : timegm(fields);
    if (t == static_cast<time_t>(-1) && fields->tm_wday == -1)
        return false;
    *sec = static_cast<int64_t>(t);
    return true;
}
