// Operating-system wrappers of the ONVIF stack: semaphores as locks and signals, threads,
// the clock, and the stack's own log file.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <string>

using SYS_SEM = sem_t *;

SYS_SEM sys_os_create_mutex();
SYS_SEM sys_os_create_sig();
void sys_os_free_sem(SYS_SEM sem);
int sys_os_mutex_enter(SYS_SEM sem);
void sys_os_mutex_leave(SYS_SEM sem);
int sys_os_sig_wait(SYS_SEM sem);
void sys_os_sig_sign(SYS_SEM sem);
// -1 only on timeout.
int sys_os_sig_wait_timeout(SYS_SEM sem, unsigned int ms);

// The new thread's id, or 0 when it could not be created (the caller runs without that service).
pthread_t sys_os_create_thread(void *(*fn)(void *), void *arg);
uint32_t sys_os_get_ms();
const char *sys_os_get_socket_error();

// The stack's log file; logging is off until log_init succeeds and after log_close.
int log_init(const char *path);
// Where a file the stack names relative to its working directory lies.
std::string sys_os_work_file(const char *name);
int log_time_init(const char *prefix);
void log_close();
int log_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int log_lock_start(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int log_lock_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int log_lock_end(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int mem_log_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void mem_log_close();
