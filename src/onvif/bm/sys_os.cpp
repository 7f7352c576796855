// Semaphores, threads, the clock and the stack's log files.
#include "onvif/bm/sys_inc.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <new>
#include <string>

#include "tool/m_path.h"
#include "tool/m_clock.h"

namespace {

struct log_state_t {
    FILE *fp = nullptr;
    SYS_SEM sem = nullptr;
};

// Both logs are opened and closed by the server's start and stop; writers take the semaphore.
log_state_t g_log;
log_state_t g_mem_log;

SYS_SEM create_sem(unsigned int value)
{
    SYS_SEM sem = new (std::nothrow) sem_t;
    if (!sem)
        return nullptr;
    if (sem_init(sem, 0, value) != 0) {
        delete sem;
        return nullptr;
    }
    return sem;
}

__attribute__((format(printf, 4, 0))) int log_vwrite(log_state_t &log, bool lock, bool unlock, const char *fmt,
                                                     va_list ap)
{
    if (!log.fp || !log.sem)
        return 0;
    if (lock)
        sys_os_mutex_enter(log.sem);
    int n = vfprintf(log.fp, fmt, ap);
    fflush(log.fp);
    if (unlock)
        sys_os_mutex_leave(log.sem);
    return n < 0 ? 0 : n;
}

} // namespace

SYS_SEM sys_os_create_mutex() { return create_sem(1); }
SYS_SEM sys_os_create_sig() { return create_sem(0); }

void sys_os_free_sem(SYS_SEM sem)
{
    if (!sem)
        return;
    sem_destroy(sem);
    delete sem;
}

int sys_os_mutex_enter(SYS_SEM sem)
{
    if (!sem)
        return -1;
    while (sem_wait(sem) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

void sys_os_mutex_leave(SYS_SEM sem)
{
    if (sem)
        sem_post(sem);
}

int sys_os_sig_wait(SYS_SEM sem) { return sys_os_mutex_enter(sem); }
void sys_os_sig_sign(SYS_SEM sem) { sys_os_mutex_leave(sem); }

int sys_os_sig_wait_timeout(SYS_SEM sem, unsigned int ms)
{
    if (!sem)
        return 0;
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return -1; // no deadline can be set: taken as a timeout, never as an endless wait
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(sem, &ts) != 0) {
        if (errno == ETIMEDOUT)
            return -1;
        if (errno != EINTR)
            return 0;
    }
    return 0;
}

pthread_t sys_os_create_thread(void *(*fn)(void *), void *arg)
{
    pthread_t tid = 0;
    int ret = pthread_create(&tid, nullptr, fn, arg);
    if (ret != 0) {
        errno = ret;
        perror("sys_os_create_thread::pthread_create failed!!!");
        return 0;
    }
    pthread_detach(tid);
    return tid;
}

uint32_t sys_os_get_ms()
{
    // In 64 bits: on the device long is 32-bit, and seconds times 1000 overflow it. A clock that
    // cannot be read gives 0 rather than whatever the stack held.
    int64_t us;
    if (!m_clock_wall_us(&us))
        return 0;
    return (uint32_t)(us / 1000);
}

const char *sys_os_get_socket_error() { return strerror(errno); }

// The device starts the program in "/", so a file of the working directory is a file at the top
// of the device root; on the host it never lands in the host's working directory.
std::string sys_os_work_file(const char *name)
{
    return m_path(name[0] == '/' ? std::string(name) : "/" + std::string(name));
}

int log_init(const char *path)
{
    log_close();
    g_log.fp = m_path_fopen(sys_os_work_file(path), "w+");
    if (!g_log.fp) {
        printf("log init fopen[%s] failed[%s]\r\n", path, strerror(errno));
        return -1;
    }
    g_log.sem = sys_os_create_mutex();
    if (!g_log.sem) {
        printf("log init sem_init failed[%s]\r\n", strerror(errno));
        fclose(g_log.fp);
        g_log.fp = nullptr;
        return -1;
    }
    return 0;
}

int log_time_init(const char *prefix)
{
    struct tm t;
    m_clock_now_fields(&t, true); // the epoch's fields when the clock cannot be read
    char name[256];
    snprintf(name, sizeof(name), "%s-%04d%02d%02d_%02d%02d%02d.txt", prefix, t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return log_init(name);
}

void log_close()
{
    if (g_log.fp)
        fclose(g_log.fp);
    g_log.fp = nullptr;
    sys_os_free_sem(g_log.sem);
    g_log.sem = nullptr;
}

int log_print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = log_vwrite(g_log, true, true, fmt, ap);
    va_end(ap);
    return n;
}

int log_lock_start(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = log_vwrite(g_log, true, false, fmt, ap);
    va_end(ap);
    return n;
}

int log_lock_print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = log_vwrite(g_log, false, false, fmt, ap);
    va_end(ap);
    return n;
}

int log_lock_end(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = log_vwrite(g_log, false, true, fmt, ap);
    va_end(ap);
    return n;
}

int mem_log_print(const char *fmt, ...)
{
    if (!g_mem_log.fp) {
        g_mem_log.fp = m_path_fopen(sys_os_work_file("mem_log.txt"), "w+");
        g_mem_log.sem = g_mem_log.fp ? sys_os_create_mutex() : nullptr;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = log_vwrite(g_mem_log, true, true, fmt, ap);
    va_end(ap);
    return n;
}

void mem_log_close()
{
    if (g_mem_log.fp)
        fclose(g_mem_log.fp);
    g_mem_log.fp = nullptr;
    sys_os_free_sem(g_mem_log.sem);
    g_mem_log.sem = nullptr;
}
