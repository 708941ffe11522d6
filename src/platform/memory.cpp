#include "platform/memory.h"

#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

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
//
// Each block starts after a header of its size and origin. Blocks of a MiB
// or more are mapped from the system on their own and given back whole when
// released: the frames of an animation take and release blocks of several
// MiB in shifting order, which in the C library's heap leave holes that
// grow the process with the number of frames. Smaller ones come from the heap.
namespace {

constexpr std::size_t kHeader = 16;  // keeps the heap's 16-byte alignment
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
constexpr std::size_t kMapped = 1;

struct Header {
    std::size_t bytes;  // mapped: the length of the mapping
    std::size_t origin;
};
static_assert(sizeof(Header) <= kHeader, "the header fits before the block");

}  // namespace

void* AllocateZeroed(std::size_t size, Touch touch) {
    if (g_injector != nullptr && !g_injector->BeforeAllocate(size)) return nullptr;
    std::size_t bytes = 0;
    if (!CheckedAdd(size == 0 ? 1 : size, kHeader, &bytes)) return nullptr;
    Header header{bytes, 0};
    std::uint8_t* base;
    if (size >= kMappedFrom) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        if (!CheckedAdd(bytes, page - 1, &bytes)) return nullptr;
        bytes -= bytes % page;
        int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_POPULATE)
        if (touch == Touch::kWhole) flags |= MAP_POPULATE;
#endif
        void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (mapped == MAP_FAILED) return nullptr;
        base = static_cast<std::uint8_t*>(mapped);  // zero-filled by the system
        header = Header{bytes, kMapped};
    } else {
        base = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
        if (base == nullptr) return nullptr;
    }
    std::memcpy(base, &header, sizeof header);
    return base + kHeader;
}

void Prefault(void* block, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
    // Whole pages only; a kernel without the advice refuses it, and the
    // pages then come on first touch as before.
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + size) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}

void Release(void* block) {
    if (block == nullptr) return;
    std::uint8_t* base = static_cast<std::uint8_t*>(block) - kHeader;
    Header header;
    std::memcpy(&header, base, sizeof header);
    if (header.origin == kMapped) {
        munmap(base, header.bytes);
    } else {
        std::free(base);
    }
}
#endif

}  // namespace brisolent::platform
