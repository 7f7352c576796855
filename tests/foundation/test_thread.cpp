// Worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tool/m_thread.h"

namespace {
std::atomic<int> ran{0};
void *bump(void *arg)
{
    ran += *static_cast<int *>(arg);
    return nullptr;
}
} // namespace

TEST(Thread, DetachedWorkerRunsWithItsArgument)
{
    // Static, since the detached worker may still read it after the test has returned.
    static int three = 3;
    ran = 0;
    ASSERT_EQ(createThreadSimple(1, 1, 0, bump, &three), 0);
    // There is no join to wait on, so the test polls. bump adds 3 in one atomic step, so ran goes
    // straight from 0 to 3.
    for (int i = 0; i < 12000 && ran == 0; i++) // up to a minute on a busy machine
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ran, 3);
}

TEST(Thread, NullFunctionStartsNothing)
{
    EXPECT_EQ(createThreadSimple(1, 1, 0, nullptr, nullptr), -1);
}

TEST(Thread, JoinableThreadIsJoined)
{
    static int one = 1;
    ran = 0;
    ASSERT_EQ(createThread(0, 0, 0, 0, bump, &one), 0);
    // The join comes before ran is read, so no polling is needed.
    EXPECT_EQ(m_waitExitThread(), 0);
    EXPECT_EQ(ran, 1);
}
