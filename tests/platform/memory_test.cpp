// Blocks from the heap and blocks mapped on their own alike: zero-filled,
// aligned for any object, usable to the last byte, and given back whole
// (the sanitizers see the heap's; a mapping that were not unmapped would
// show in the process's mappings).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/memory.h"

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace brisolent::platform {
namespace {

#if defined(__linux__)
// The lines of /proc/self/maps: one per mapping.
int Mappings() {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return -1;
    int lines = 0;
    for (int c; (c = std::fgetc(maps)) != EOF;) lines += c == '\n' ? 1 : 0;
    std::fclose(maps);
    return lines;
}
#endif

TEST(Memory, BlocksOfEverySizeAreZeroedAlignedAndWhole) {
    const std::size_t sizes[] = {0,
                                 1,
                                 4095,
                                 std::size_t{64} << 10,
                                 (std::size_t{300} << 10) + 3,
                                 (std::size_t{1} << 20) - 1,
                                 std::size_t{1} << 20,
                                 (std::size_t{3} << 20) + 5};
    // Taken page by page, all pages at once, or page by page and then given
    // all at once (whole, and a part from an odd address).
    enum Way { kSparse, kWhole, kPrefaulted, kPartPrefaulted };
    for (int round = 0; round < 2; ++round) {
        for (std::size_t size : sizes) {
            for (Way way : {kSparse, kWhole, kPrefaulted, kPartPrefaulted}) {
                Block block(size, way == kWhole ? Touch::kWhole : Touch::kSparse);
                ASSERT_TRUE(block) << size;
                if (way == kPrefaulted) Prefault(block.get(), size);
                if (way == kPartPrefaulted && size > 2) Prefault(block.get() + 1, size - 2);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % 16, 0u) << size;
                for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block.get()[i], 0) << size << " at " << i;
                // Dirtied, so that a block handed out again unzeroed would show
                // in the second round.
                std::memset(block.get(), 0xA5, size == 0 ? 1 : size);
            }
        }
    }
}

#if defined(__linux__)
// A large block taken whole has its pages: writing it all faults a few
// times, where the same block taken page by page faults once a page.
TEST(Memory, LargeBlocksTakenWholeNeedNoFaultAPage) {
    constexpr std::size_t kSize = std::size_t{4} << 20;
    long faults[2] = {};
    for (Touch touch : {Touch::kSparse, Touch::kWhole}) {
        Block block(kSize, touch);
        ASSERT_TRUE(block);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        std::memset(block.get(), 0x5A, kSize);
        getrusage(RUSAGE_SELF, &after);
        faults[touch == Touch::kWhole] = after.ru_minflt - before.ru_minflt;
    }
    if (faults[0] < 64) GTEST_SKIP() << "the system gives this block large pages: " << faults[0] << " faults";
    // A quarter leaves room for faults on memory beside the block's own (a
    // sanitizer's shadow of it).
    EXPECT_LT(faults[1] * 4, faults[0]);
}
#endif

#if defined(__linux__)
// The large pages of the mapping that holds `address`, in KiB (its
// AnonHugePages line in /proc/self/smaps); -1 when it cannot be read.
long LargePageKib(const void* address) {
    FILE* smaps = std::fopen("/proc/self/smaps", "r");
    if (smaps == nullptr) return -1;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    char line[512];
    bool inside = false;
    long kib = -1;
    while (kib < 0 && std::fgets(line, sizeof line, smaps) != nullptr) {
        unsigned long low = 0, high = 0;
        char dash = 0;
        if (std::sscanf(line, "%lx%c%lx", &low, &dash, &high) == 3 && dash == '-') {
            inside = at >= low && at < high;
        } else if (inside) {
            std::sscanf(line, "AnonHugePages: %ld kB", &kib);
        }
    }
    std::fclose(smaps);
    return kib;
}

// Where the system gives large pages on request, a large block that takes
// all its pages at once gets them: the frame copy of a 1920x1080 picture
// (rounded up to one) and the coder's table, given its pages later.
TEST(Memory, LargeBlocksTakenWholeGetLargePages) {
    char mode[128] = "";
    if (FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
        if (std::fgets(mode, sizeof mode, f) == nullptr) mode[0] = '\0';
        std::fclose(f);
    }
    if (std::strstr(mode, "[never]") != nullptr || mode[0] == '\0') GTEST_SKIP() << "no large pages here";
    Block whole(std::size_t{1920} * 1080, Touch::kWhole);
    Block later((std::size_t{2} << 20) + (std::size_t{800} << 10));
    ASSERT_TRUE(whole && later);
    Prefault(later.get(), (std::size_t{2} << 20) + (std::size_t{800} << 10));
    EXPECT_GE(LargePageKib(whole.get()), 2048);
    EXPECT_GE(LargePageKib(later.get()), 2048);
}
#endif

#if defined(__linux__)
TEST(Memory, LargeBlocksAreGivenBackWhenReleased) {
    const int before = Mappings();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 50; ++i) {
        Block block((std::size_t{2} << 20) + static_cast<std::size_t>(i) * 4096);
        ASSERT_TRUE(block);
        block.get()[0] = 1;
    }
    // None left behind: a few lines of slack for the test's own mappings.
    EXPECT_LE(Mappings(), before + 2);
}

// Blocks under a MiB are kept for the next request of about their size:
// one released is taken again, zeroed; blocks of ever new sizes are kept
// only up to a bound, the older ones given back.
TEST(Memory, SmallerMappedBlocksAreTakenAgainAndKeptBounded) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under the address sanitizer such blocks stay on the heap";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "under the address sanitizer such blocks stay on the heap";
#endif
#endif
    constexpr std::size_t kSize = std::size_t{600} << 10;
    const std::uint8_t* released = nullptr;
    {
        Block first(kSize);
        ASSERT_TRUE(first);
        std::memset(first.get(), 0x3C, kSize);
        released = first.get();
    }
    Block again(kSize - 4096);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.get(), released);
    ASSERT_GE(Capacity(again.get()), kSize);
    for (std::size_t i = 0; i < kSize; ++i) ASSERT_EQ(again.get()[i], 0) << i;

    const int mappings = Mappings();
    ASSERT_GT(mappings, 0);
    for (int i = 0; i < 200; ++i) {
        // Each larger than any before, so that none is taken again.
        Block block((std::size_t{64} << 10) + static_cast<std::size_t>(i) * 4096);
        ASSERT_TRUE(block);
        block.get()[0] = 1;
    }
    EXPECT_LE(Mappings(), mappings + 40);
}
#endif

}  // namespace
}  // namespace brisolent::platform
