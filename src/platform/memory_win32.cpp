// Zero-filled blocks from Windows global memory. A block is moveable and
// stays locked from allocation to release, so its address never changes;
// the handle is recovered from the address when the block is released.
#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/faults.h"
#include "platform/memory.h"

namespace brisolent::platform {

void* AllocateZeroed(std::size_t size, Touch) {
    FaultInjector* injector = CurrentFaultInjector();
    if (injector != nullptr && !injector->BeforeAllocate(size)) return nullptr;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size == 0 ? 1 : size);
    if (handle == nullptr) return nullptr;
    void* block = GlobalLock(handle);
    if (block == nullptr) GlobalFree(handle);
    return block;
}

void Prefault(void*, std::size_t) {}

std::size_t Capacity(const void* block) { return GlobalSize(GlobalHandle(block)); }

void Release(void* block) {
    if (block == nullptr) return;
    HGLOBAL handle = GlobalHandle(block);
    if (handle == nullptr) return;
    GlobalUnlock(handle);
    GlobalFree(handle);
}

}  // namespace brisolent::platform

#endif  // _WIN32
