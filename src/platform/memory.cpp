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

void* AllocateZeroed(std::size_t size) {
    if (g_injector != nullptr && !g_injector->BeforeAllocate(size)) return nullptr;
    return std::calloc(size == 0 ? 1 : size, 1);
}

void Release(void* block) { std::free(block); }

}  // namespace brisolent::platform
