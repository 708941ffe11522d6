// The seam through which tests make platform services fail. Production code
// never installs an injector; every service then behaves normally.
#pragma once

#include <cstddef>
#include <cstdint>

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
    // Asked before every thread is started; false refuses it.
    virtual bool BeforeThreadStart() { return true; }
    // False makes copies between files go through memory, as on systems
    // without a copy inside the kernel.
    virtual bool AllowKernelCopy() { return true; }
};

// How much of a transfer of `length` bytes to attempt under `fault`:
// SIZE_MAX for a failure, half of it for a short transfer.
inline std::size_t AttemptedLength(WriteFault fault, std::size_t length) {
    switch (fault) {
        case WriteFault::kFail:
            return SIZE_MAX;
        case WriteFault::kShort:
            return length / 2;
        case WriteFault::kNone:
            break;
    }
    return length;
}

// Installs `injector` (nullptr removes it). Returns the previous one.
FaultInjector* SetFaultInjector(FaultInjector* injector);
FaultInjector* CurrentFaultInjector();

enum class Transfer { kWrite, kRead };

// Lets the installed injector, if any, fail a transfer (false) or shorten
// *length.
inline bool AllowTransfer(Transfer transfer, std::size_t* length) {
    FaultInjector* injector = CurrentFaultInjector();
    if (injector == nullptr) return true;
    WriteFault fault = transfer == Transfer::kWrite ? injector->BeforeWrite(*length) : injector->BeforeRead(*length);
    *length = AttemptedLength(fault, *length);
    return *length != SIZE_MAX;
}

}  // namespace brisolent::platform
