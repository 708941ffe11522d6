#include "platform/memory.h"

#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <pthread.h>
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
// Each block comes after a header of its size and origin. Blocks of 64 KiB
// or more are mapped from the system on their own: the frames of an
// animation take and release blocks of several MiB in shifting order, which
// in the C library's heap leave holes that grow the process with the number
// of frames. Smaller ones come from the heap (all under a MiB under the
// address sanitizer).
//
// A released mapped block under a MiB is kept for the next request of about
// its size, up to kKeptBlocks blocks and kKeptBytes in all, the oldest given
// back first: a program that writes one animation after another takes the
// same blocks each time, and a block taken again is zeroed with stores
// instead of a fault and a cleared page for each of its pages. Larger blocks
// are given back whole when released, so that each is mapped afresh with the
// large pages its use asks for.
//
// A mapped block of a MiB or more starts on a 2 MiB boundary, its header at
// the end of a page of its own before it, so that the system can back the
// block with large pages. A block given all its pages at once (kWhole,
// Prefault) asks for them: one fault and one mapping entry for 2 MiB instead
// of 512. A kWhole block of a MiB or more is rounded up to whole large pages
// (a frame of 1.4 to 2 MiB would otherwise get none). Where the system gives
// no large page, the same range gets small ones.
namespace {

// Under the address sanitizer blocks under a MiB stay on the heap, where it
// checks their bounds and their use after release.
#if defined(__SANITIZE_ADDRESS__)
#define BRISOLENT_HEAP_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRISOLENT_HEAP_CHECKED 1
#endif
#endif
#if defined(BRISOLENT_HEAP_CHECKED)
constexpr bool kKeepsBlocks = false;
#else
constexpr bool kKeepsBlocks = true;
#endif

constexpr std::size_t kHeader = 16;  // keeps the heap's 16-byte alignment
constexpr std::size_t kAlignedFrom = std::size_t{1} << 20;
constexpr std::size_t kMappedFrom = kKeepsBlocks ? std::size_t{64} << 10 : kAlignedFrom;
constexpr std::size_t kMapped = 1;
constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kKeptBlocks = 24;
constexpr std::size_t kKeptBytes = std::size_t{16} << 20;

struct Header {
    std::size_t bytes;  // mapped: the block's length past its header page
    std::size_t origin;
};
static_assert(sizeof(Header) <= kHeader, "the header fits before the block");

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// Maps a page and then `bytes`, which it returns; nullptr when the system
// refuses. The whole mapping is `page + bytes` long; `bytes` of a MiB or
// more start on a kLargePage boundary.
std::uint8_t* MapBlock(std::size_t bytes) {
    const std::size_t page = PageSize();
    std::size_t span = 0;
    if (bytes < kAlignedFrom) {
        void* mapped = mmap(nullptr, page + bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped) + page;
    }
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

// Released mapped blocks kept for reuse, oldest first: the block (past its
// header page) and its length without that page.
struct Kept {
    std::uint8_t* block;
    std::size_t bytes;
};
pthread_mutex_t g_keptLock = PTHREAD_MUTEX_INITIALIZER;
Kept g_kept[kKeptBlocks];
std::size_t g_keptCount = 0, g_keptBytes = 0;

void Unmap(std::uint8_t* block, std::size_t bytes) { munmap(block - PageSize(), PageSize() + bytes); }

// A kept block of at least `bytes` and at most an eighth more, taken out of
// the kept ones; nullptr when there is none. It keeps what was written to it.
std::uint8_t* TakeKept(std::size_t bytes, std::size_t* length) {
    pthread_mutex_lock(&g_keptLock);
    std::uint8_t* found = nullptr;
    for (std::size_t i = g_keptCount; i-- > 0;) {
        if (g_kept[i].bytes >= bytes && g_kept[i].bytes - bytes <= bytes / 8) {
            found = g_kept[i].block;
            *length = g_kept[i].bytes;
            g_keptBytes -= g_kept[i].bytes;
            for (std::size_t j = i + 1; j < g_keptCount; ++j) g_kept[j - 1] = g_kept[j];
            --g_keptCount;
            break;
        }
    }
    pthread_mutex_unlock(&g_keptLock);
    return found;
}

// Keeps a released block under a MiB, giving back the oldest ones it
// displaces; a larger block is given back at once.
void Keep(std::uint8_t* block, std::size_t bytes) {
    if (bytes >= kAlignedFrom) {
        Unmap(block, bytes);
        return;
    }
    Kept dropped[kKeptBlocks];
    std::size_t droppedCount = 0;
    pthread_mutex_lock(&g_keptLock);
    std::size_t drop = 0;
    while (g_keptCount - drop == kKeptBlocks || g_keptBytes + bytes > kKeptBytes) {
        g_keptBytes -= g_kept[drop].bytes;
        dropped[droppedCount++] = g_kept[drop++];
    }
    for (std::size_t j = drop; j < g_keptCount; ++j) g_kept[j - drop] = g_kept[j];
    g_keptCount -= drop;
    g_kept[g_keptCount++] = Kept{block, bytes};
    g_keptBytes += bytes;
    pthread_mutex_unlock(&g_keptLock);
    for (std::size_t i = 0; i < droppedCount; ++i) Unmap(dropped[i].block, dropped[i].bytes);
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
        const std::size_t unit = touch == Touch::kWhole && size >= kAlignedFrom ? kLargePage : PageSize();
        std::size_t bytes = 0;
        if (!CheckedAdd(size, unit - 1, &bytes)) return nullptr;
        bytes -= bytes % unit;
        std::size_t length = bytes;
        std::uint8_t* block = bytes < kAlignedFrom ? TakeKept(bytes, &length) : nullptr;
        if (block != nullptr) {
            std::memset(block, 0, length);
        } else {
            block = MapBlock(bytes);  // zero-filled by the system
            if (block == nullptr) return nullptr;
            if (touch == Touch::kWhole) {
                const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block);
                Populate(begin, begin + bytes, bytes >= kAlignedFrom);
            }
        }
        const Header header{length, kMapped};
        std::memcpy(block - kHeader, &header, sizeof header);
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
    return header.origin == kMapped ? header.bytes : header.bytes - kHeader;
}

void Release(void* block) {
    if (block == nullptr) return;
    std::uint8_t* base = static_cast<std::uint8_t*>(block) - kHeader;
    Header header;
    std::memcpy(&header, base, sizeof header);
    if (header.origin == kMapped) {
        Keep(static_cast<std::uint8_t*>(block), header.bytes);
    } else {
        std::free(base);
    }
}
#endif

}  // namespace brisolent::platform
