/* Moves the wall clock of the program it is preloaded into by VR_CLOCK_SHIFT seconds, so that a
 * test can run the 32-bit ARM build at a date past 2038 without touching the machine's clock.
 * Only the real-time clock moves; the monotonic clocks and timers keep their pace.
 *
 * On a 32-bit target the program reaches the clock through the 64-bit entry points of the C
 * library (__clock_gettime64, __gettimeofday64, __time64); libraries built with a 32-bit time
 * call the old ones, and those report EOVERFLOW for a time past 2038 as the C library does. */
/* The C library's time.h is left out: this file defines the 32-bit entry points with their own
 * layouts, which the header would rename or declare otherwise. */
#undef _TIME_BITS
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

typedef int clockid_t;
enum { kClockRealtime = 0, kClockRealtimeCoarse = 5 };

struct ts64 {
    int64_t sec;
    int32_t nsec;
    int32_t pad;
};

struct tv64 {
    int64_t sec;
    int64_t usec;
};

static int64_t shift(void)
{
    static int64_t value;
    static int read;
    if (!read) {
        const char *v = getenv("VR_CLOCK_SHIFT");
        value = v ? strtoll(v, NULL, 10) : 0;
        read = 1;
    }
    return value;
}

static int moves(clockid_t id)
{
    return id == kClockRealtime || id == kClockRealtimeCoarse;
}

/* The clock through the kernel's 64-bit call, as the C library reads it. */
static int clock64(clockid_t id, struct ts64 *ts)
{
    struct {
        int64_t sec;
        int64_t nsec;
    } k;
    if (syscall(SYS_clock_gettime64, id, &k) != 0)
        return -1;
    ts->sec = k.sec;
    ts->nsec = (int32_t)k.nsec;
    ts->pad = 0;
    if (moves(id))
        ts->sec += shift();
    return 0;
}

#if !defined(SYS_clock_gettime64)
#error "for 32-bit targets whose kernel has the 64-bit clock call"
#endif

int __clock_gettime64(clockid_t id, struct ts64 *ts)
{
    return clock64(id, ts);
}

int __gettimeofday64(struct tv64 *tv, void *tz)
{
    (void)tz;
    struct ts64 ts;
    if (!tv)
        return 0;
    if (clock64(kClockRealtime, &ts) != 0)
        return -1;
    tv->sec = ts.sec;
    tv->usec = ts.nsec / 1000;
    return 0;
}

int64_t __time64(int64_t *out)
{
    struct ts64 ts;
    if (clock64(kClockRealtime, &ts) != 0)
        return -1;
    if (out)
        *out = ts.sec;
    return ts.sec;
}

/* The 32-bit entry points, for libraries built with a 32-bit time. */
struct ts32 {
    int32_t sec;
    int32_t nsec;
};

struct tv32 {
    int32_t sec;
    int32_t usec;
};

static int fits(int64_t sec)
{
    if (sec == (int32_t)sec)
        return 1;
    errno = EOVERFLOW;
    return 0;
}

int clock_gettime(clockid_t id, struct ts32 *ts)
{
    struct ts64 t;
    if (clock64(id, &t) != 0 || !fits(t.sec))
        return -1;
    ts->sec = (int32_t)t.sec;
    ts->nsec = t.nsec;
    return 0;
}

int gettimeofday(struct tv32 *tv, void *tz)
{
    (void)tz;
    struct ts64 t;
    if (!tv)
        return 0;
    if (clock64(kClockRealtime, &t) != 0 || !fits(t.sec))
        return -1;
    tv->sec = (int32_t)t.sec;
    tv->usec = t.nsec / 1000;
    return 0;
}

int32_t time(int32_t *out)
{
    struct ts64 t;
    if (clock64(kClockRealtime, &t) != 0 || !fits(t.sec))
        return -1;
    if (out)
        *out = (int32_t)t.sec;
    return (int32_t)t.sec;
}
