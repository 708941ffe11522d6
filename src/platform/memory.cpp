#include "platform/memory.h"

#include <cstdlib>

#include "platform/faults.h"

namespace brisolent::platform {

namespace {
FaultInjector* g_injector = nullptr;
}

FaultInjector* SetFaultInjector(FaultInjector* injector) {
    FaultInjector* previous = g_injector;
    g_injector = injector;
    return previous;
}

FaultInjector* CurrentFaultInjector() { return g_injector; }

#if !defined(_WIN32)
// Windows blocks come from global memory instead (memory_win32.cpp).
void* AllocateZeroed(std::size_t size) {
    if (g_injector != nullptr && !g_injector->BeforeAllocate(size)) return nullptr;
    return std::calloc(size == 0 ? 1 : size, 1);
}

void Release(void* block) { std::free(block); }
#endif

}  // namespace brisolent::platform
