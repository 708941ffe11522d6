// The seam through which tests make platform services fail. Production code
// never installs an injector; every service then behaves normally.
#pragma once

#include <cstddef>

namespace brisolent::platform {

enum class WriteFault { kNone, kFail, kShort };

class FaultInjector {
public:
    virtual ~FaultInjector() = default;
    // Asked before every file write and read; kShort delivers half the bytes
    // (at least one fewer than asked).
    virtual WriteFault BeforeWrite(std::size_t length) { (void)length; return WriteFault::kNone; }
    virtual WriteFault BeforeRead(std::size_t length) { (void)length; return WriteFault::kNone; }
    // Asked before every allocation; false makes it fail.
    virtual bool BeforeAllocate(std::size_t size) { (void)size; return true; }
    // False makes copies between files go through memory, as on systems
    // without a copy inside the kernel.
    virtual bool AllowKernelCopy() { return true; }
};

// Installs `injector` (nullptr removes it). Returns the previous one.
FaultInjector* SetFaultInjector(FaultInjector* injector);
FaultInjector* CurrentFaultInjector();

}  // namespace brisolent::platform
