// Fails or shortens the Nth write, or fails the Nth allocation or thread
// start, counting from 1 while installed.
#pragma once

#include <cstddef>

#include "platform/faults.h"

namespace brisolent::testing {

// Each fault field holds a 1-based call number. Its counter is raised before the comparison, so
// the first call is 1 and a field left at 0 never fires. For example, failThread = 2 refuses only
// the second thread start while the plan is installed.
class FaultPlan : public platform::FaultInjector {
public:
    // Installing the plan here and restoring the saved injector in the destructor makes plans nest
    // by scope. Copying is deleted so only one object ever puts that saved pointer back.
    FaultPlan() { previous_ = platform::SetFaultInjector(this); }
    ~FaultPlan() override { platform::SetFaultInjector(previous_); }
    FaultPlan(const FaultPlan&) = delete;
    FaultPlan& operator=(const FaultPlan&) = delete;

    int failWrite = 0, shortWrite = 0, failRead = 0, failAllocation = 0, failThread = 0;
    int writes = 0, reads = 0, allocations = 0, threads = 0;
    bool refuseThreads = false;  // refuse every thread start
    bool fired = false;
    bool kernelCopy = true;  // false: saves copy through memory

    // If failWrite and shortWrite name the same write, that write fails rather than shortens,
    // because the failure is checked first.
    platform::WriteFault BeforeWrite(std::size_t) override {
        ++writes;
        if (writes == failWrite) return Fire(platform::WriteFault::kFail);
        if (writes == shortWrite) return Fire(platform::WriteFault::kShort);
        return platform::WriteFault::kNone;
    }
    platform::WriteFault BeforeRead(std::size_t) override {
        ++reads;
        return reads == failRead ? Fire(platform::WriteFault::kFail) : platform::WriteFault::kNone;
    }
    bool BeforeAllocate(std::size_t) override {
        ++allocations;
        if (allocations == failAllocation) {
            fired = true;
            return false;
        }
        return true;
    }

    // A start is refused when its count equals failThread or when refuseThreads is set. Either way
    // `fired` records it, and the count still advances, so later starts are numbered past the
    // refused one.
    bool BeforeThreadStart() override {
        ++threads;
        if (threads != failThread && !refuseThreads) return true;
        fired = true;
        return false;
    }

    bool AllowKernelCopy() override { return kernelCopy; }

private:
    platform::WriteFault Fire(platform::WriteFault fault) {
        fired = true;
        return fault;
    }
    platform::FaultInjector* previous_ = nullptr;
};

}  // namespace brisolent::testing
