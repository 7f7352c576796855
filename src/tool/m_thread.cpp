#include "tool/m_thread.h"

#include <atomic>
#include <cstring>
#include <sched.h>

#include "tool/m_log.h"

namespace {
// The most recently created thread; only m_waitExitThread reads it.
std::atomic<pthread_t> mThead{0};
}

int createThread(int detached, int system_scope, int stack_size, int priority, m_thread_fn fn, void *arg)
{
    if (!fn) {
        M_LOGE("Thread function is NULL, thread will not be created");
        return -1;
    }

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        M_LOGE("pthread_attr_init()");
        return -1;
    }
    if (detached && pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0)
        M_LOGE("pthread_attr_setdetachstate()");
    if (system_scope && pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM) != 0)
        M_LOGE("pthread_attr_setscope()");
    if (stack_size && pthread_attr_setstacksize(&attr, static_cast<size_t>(stack_size)) != 0)
        M_LOGE("pthread_attr_setstacksize()");

    pthread_t tid;
    int ret = pthread_create(&tid, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (ret != 0) {
        M_LOGE("pthread_create() failed: %s", strerror(ret));
        return -ret; // negative like every failure in the system
    }
    mThead = tid;

    if (priority) {
        sched_param param{};
        param.sched_priority = priority;
        pthread_setschedparam(tid, SCHED_RR, &param); // best effort: refused without privileges
    }
    return 0;
}

int createThreadSimple(int detached, int system_scope, int stack_size, m_thread_fn fn, void *arg)
{
    return createThread(detached, system_scope, stack_size, 0, fn, arg);
}

int m_waitExitThread()
{
    pthread_t tid = mThead.exchange(0);
    int ret = pthread_join(tid, nullptr);
    if (ret != 0)
        M_LOGE("pthread_join failed");
    M_LOGI("thread %lu joined: %d", static_cast<unsigned long>(tid), ret);
    return ret;
}

void thread_exit_self()
{
    pthread_exit(nullptr);
}
