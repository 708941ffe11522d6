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
// Each block comes after a header of its size and origin. Blocks of a MiB
// or more are mapped from the system on their own and given back whole when
// released: the frames of an animation take and release blocks of several
// MiB in shifting order, which in the C library's heap leave holes that
// grow the process with the number of frames. Smaller ones come from the heap.
//
// A mapped block starts on a 2 MiB boundary, its header at the end of a
// page of its own before it, so that the system can back the block with
// large pages. A block given all its pages at once (kWhole, Prefault) asks
// for them: one fault and one mapping entry for 2 MiB instead of 512. A
// kWhole block is rounded up to whole large pages (a frame of 1.4 to 2 MiB
// would otherwise get none). Where the system gives no large page, the same
// range gets small ones.
namespace {

constexpr std::size_t kHeader = 16;  // keeps the heap's 16-byte alignment
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
constexpr std::size_t kMapped = 1;
constexpr std::size_t kLargePage = std::size_t{2} << 20;

struct Header {
    std::size_t bytes;  // mapped: the length of the mapping
    std::size_t origin;
};
static_assert(sizeof(Header) <= kHeader, "the header fits before the block");

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// Maps a page and then `bytes` from a kLargePage boundary, which it
// returns; nullptr when the system refuses. The whole mapping is
// `page + bytes` long.
std::uint8_t* MapAligned(std::size_t bytes) {
    const std::size_t page = PageSize();
    std::size_t span = 0;
    if (!CheckedAdd(bytes, kLargePage + page, &span)) return nullptr;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + page + kLargePage - 1) & ~(std::uintptr_t{kLargePage} - 1);
    const std::uintptr_t first = aligned - page, end = aligned + bytes;
    if (first != start) munmap(mapped, first - start);
    if (end != start + span) munmap(reinterpret_cast<void*>(end), start + span - end);
    return reinterpret_cast<std::uint8_t*>(aligned);
}

// Gives the pages of [begin, end) (page boundaries) now; large pages where
// `large` and the system has them.
void Populate(std::uintptr_t begin, std::uintptr_t end, bool large) {
    if (end <= begin) return;
#if defined(MADV_HUGEPAGE)
    if (large) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)large;
#endif
#if defined(MADV_POPULATE_WRITE)
    // A kernel without the advice refuses it, and the pages then come on
    // first touch.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

void* AllocateZeroed(std::size_t size, Touch touch) {
    if (g_injector != nullptr && !g_injector->BeforeAllocate(size)) return nullptr;
    if (size >= kMappedFrom) {
        const std::size_t unit = touch == Touch::kWhole ? kLargePage : PageSize();
        std::size_t bytes = 0;
        if (!CheckedAdd(size, unit - 1, &bytes)) return nullptr;
        bytes -= bytes % unit;
        std::uint8_t* block = MapAligned(bytes);  // zero-filled by the system
        if (block == nullptr) return nullptr;
        const Header header{PageSize() + bytes, kMapped};
        std::memcpy(block - kHeader, &header, sizeof header);
        if (touch == Touch::kWhole) {
            const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block);
            Populate(begin, begin + bytes, true);
        }
        return block;
    }
    std::size_t bytes = 0;
    if (!CheckedAdd(size == 0 ? 1 : size, kHeader, &bytes)) return nullptr;
    auto* base = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    if (base == nullptr) return nullptr;
    const Header header{bytes, 0};
    std::memcpy(base, &header, sizeof header);
    return base + kHeader;
}

void Prefault(void* block, std::size_t size) {
    // Whole pages of the range only: the pages at its ends may hold other
    // blocks. Large pages where the range holds one whole, which only a
    // mapped block (a MiB or more) can.
    const std::uintptr_t page = PageSize();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + size) & ~(page - 1);
    const std::uintptr_t firstLarge = (begin + kLargePage - 1) & ~(std::uintptr_t{kLargePage} - 1);
    Populate(begin, end, end >= firstLarge && end - firstLarge >= kLargePage);
}

std::size_t Capacity(const void* block) {
    Header header;
    std::memcpy(&header, static_cast<const std::uint8_t*>(block) - kHeader, sizeof header);
    return header.origin == kMapped ? header.bytes - PageSize() : header.bytes - kHeader;
}

void Release(void* block) {
    if (block == nullptr) return;
    std::uint8_t* base = static_cast<std::uint8_t*>(block) - kHeader;
    Header header;
    std::memcpy(&header, base, sizeof header);
    if (header.origin == kMapped) {
        munmap(static_cast<std::uint8_t*>(block) - PageSize(), header.bytes);
    } else {
        std::free(base);
    }
}
#endif

}  // namespace brisolent::platform
