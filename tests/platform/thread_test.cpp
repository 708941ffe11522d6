// The worker-thread services: threads run their function and are joined,
// the mutex keeps their changes whole, a signal wakes a waiter, and the
// fault seam can refuse a thread.
#include <gtest/gtest.h>

#include "platform/thread.h"
#include "support/fault_plan.h"

namespace brisolent::platform {
namespace {

// Threads each add to a shared count under the mutex and wake the waiter;
// the waiter sleeps on the signal until all of it has arrived.
struct Shared {
    Mutex mutex;
    Signal changed;
    long count = 0;
    int finished = 0;
};

constexpr int kThreads = 4;
constexpr long kAdds = 20000;

void AddMany(void* argument) {
    Shared& shared = *static_cast<Shared*>(argument);
    for (long i = 0; i < kAdds; ++i) {
        MutexLock lock(shared.mutex);
        ++shared.count;
    }
    MutexLock lock(shared.mutex);
    ++shared.finished;
    shared.changed.WakeAll();
}

TEST(Threads, EveryThreadRunsAndItsChangesArriveWhole) {
    Shared shared;
    Thread threads[kThreads];
    for (Thread& thread : threads) ASSERT_TRUE(thread.Start(AddMany, &shared));
    {
        MutexLock lock(shared.mutex);
        while (shared.finished < kThreads) shared.changed.Wait(shared.mutex);
        EXPECT_EQ(shared.count, kThreads * kAdds);
    }
    for (Thread& thread : threads) {
        EXPECT_TRUE(thread.started());
        thread.Join();
        EXPECT_FALSE(thread.started());
    }
    Thread never;
    never.Join();  // nothing started: returns at once
    EXPECT_FALSE(never.started());
}

void MarkRan(void* argument) { *static_cast<bool*>(argument) = true; }

TEST(Threads, TheFaultSeamRefusesTheNthThread) {
    bool ran[3] = {};
    {
        testing::FaultPlan plan;
        plan.failThread = 2;
        Thread threads[3];
        for (int i = 0; i < 3; ++i) EXPECT_EQ(threads[i].Start(MarkRan, &ran[i]), i != 1) << i;
        EXPECT_FALSE(threads[1].started());
        EXPECT_EQ(plan.threads, 3);
    }
    EXPECT_TRUE(ran[0]);
    EXPECT_FALSE(ran[1]);
    EXPECT_TRUE(ran[2]);
}

}  // namespace
}  // namespace brisolent::platform
