/*
 * Tests how BitmapConverter turns a deep picture into an 8-bit DIB with a popularity palette, and
 * checks that each refusal or failed allocation returns null and leaves no heap blocks behind.
 * Where no sanitizer owns the heap, calloc and free are replaced for the whole program so that
 * LiveBlocks can count the blocks still live. AllocationLog, an injector, records each requested
 * size, and FaultPlan fails one chosen allocation. Converted owns a result block and reads its
 * header, its colour table at byte 40 and its pixel rows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "color/bitmap_converter.h"
#include "live_blocks.h"
#include "support/picture.h"
#include "platform/faults.h"
#include "platform/memory.h"
#include "support/fault_plan.h"

// Watches the heap for LiveBlocks: calloc and free here take the place of
// the C library's for the whole test program and pass every call on.
#if defined(__SANITIZE_ADDRESS__)
#define BRISOLENT_WATCH_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
// Under a sanitizer the replacement is left out, and LiveBlocks then finds the watch unavailable.
#define BRISOLENT_WATCH_HEAP 0
#endif
#endif
#ifndef BRISOLENT_WATCH_HEAP
#define BRISOLENT_WATCH_HEAP 1
#endif

namespace {
[[maybe_unused]] bool g_watching = false;
// At most 256 live blocks are tracked. Any allocated while the list is full are not recorded, and
// count() then reads low.
constexpr int kMaxWatched = 256;
[[maybe_unused]] void* g_watched[kMaxWatched];
[[maybe_unused]] int g_watchedCount = 0;
}  // namespace

#if BRISOLENT_WATCH_HEAP
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void __libc_free(void* block);

// Passes the C library's result through unchanged, and records the block only while watching and
// while room remains.
extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    void* block = __libc_calloc(count, size);
    if (block != nullptr && g_watching && g_watchedCount < kMaxWatched) g_watched[g_watchedCount++] = block;
    return block;
}

// Frees of blocks allocated outside the watch are not found and change nothing. A found entry is
// replaced by the last one, so the order is not kept.
extern "C" void free(void* block) noexcept {
    if (block != nullptr && g_watching) {
        for (int i = 0; i < g_watchedCount; ++i) {
            if (g_watched[i] == block) {
                g_watched[i] = g_watched[--g_watchedCount];
                break;
            }
        }
    }
    __libc_free(block);
}
#endif

namespace brisolent::color {

namespace testing {
// Starts the count at zero and probes with one 1-byte calloc. If the watch saw exactly that block,
// the replacement is in use and available() reports true.
LiveBlocks::LiveBlocks() {
    g_watchedCount = 0;
    g_watching = true;
    // A memory checker that replaces calloc leaves the watch blind.
    void* (*volatile probe)(std::size_t, std::size_t) = std::calloc;
    void* block = probe(1, 1);
    available_ = g_watchedCount == 1;
    std::free(block);
    g_watchedCount = 0;
}
// Only stops watching; the count is cleared by the next LiveBlocks constructor.
LiveBlocks::~LiveBlocks() { g_watching = false; }
int LiveBlocks::count() const { return g_watchedCount; }
}  // namespace testing

namespace {

using brisolent::testing::BlankPicture;
using brisolent::testing::Picture;

// Records the size of every allocation.
class AllocationLog : public platform::FaultInjector {
public:
    AllocationLog() { previous_ = platform::SetFaultInjector(this); }
    ~AllocationLog() override { platform::SetFaultInjector(previous_); }
    // Lets every allocation through after recording its size, in the order requested.
    bool BeforeAllocate(std::size_t size) override {
        sizes.push_back(size);
        return true;
    }
    std::vector<std::size_t> sizes;

private:
    platform::FaultInjector* previous_ = nullptr;
};

// The result block, released when the test is done with it.
struct Converted {
    std::uint8_t* block = nullptr;
    std::size_t allocatedSize = 0;  // the first block Convert asked for: its result
    ~Converted() { platform::Release(block); }
    const BITMAPINFOHEADER* header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(block); }
    const RGBQUAD* table() const { return reinterpret_cast<const RGBQUAD*>(block + 40); }
    // Byte offset of the pixel rows from the start of the block. For an 8-bit result with a full
    // table this is 40 + 256 * 4 = 1064.
    long rowsAt() const { return DibPixelRows(header()) - block; }
    const std::uint8_t* row(int memoryRow) const {
        return DibPixelRows(header()) + static_cast<std::size_t>(DibRowStride(header())) * memoryRow;
    }
};

// Packs the source and converts it while the log is installed. The log is removed again when this
// returns, and out releases the block.
void Convert(Picture& source, int width, int height, int bits, int stretch, Converted* out) {
    AllocationLog log;
    const brisolent::testing::Bytes packed = source.Packed();
    out->block = BitmapConverter().Convert(brisolent::testing::HeaderOf(packed), width, height,
                                           static_cast<std::uint16_t>(bits), stretch);
    ASSERT_NE(out->block, nullptr);
    out->allocatedSize = log.sizes.front();
}

bool SameEntry(const RGBQUAD& a, const RGBQUAD& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Convert, DeepSourceToEightBitsGetsThePopularityPalette) {
    // One grey, 128 in every component: bin 0x888 makes entry 0 (136, 136,
    // 136) and the ramp puts (128, 128, 128) at entry 128, an exact match.
    Picture source = BlankPicture(5, 3, 24);
    source.Fill(128, 128, 128);
    Converted result;
    Convert(source, 5, 3, 8, 1, &result);

    BITMAPINFOHEADER expected{};
    expected.biSize = 40, expected.biWidth = 5, expected.biHeight = 3, expected.biPlanes = 1, expected.biBitCount = 8;
    EXPECT_EQ(std::memcmp(result.header(), &expected, 40), 0);
    std::vector<RGBQUAD> palette(256);
    const brisolent::testing::Bytes packed = source.Packed();
    // The palette built on its own from the same source must match the converted table entry for
    // entry.
    ASSERT_EQ(BitmapConverter().BuildPopularityPalette(brisolent::testing::HeaderOf(packed), palette.data()), 1);
    for (int i = 0; i < 256; ++i) EXPECT_TRUE(SameEntry(result.table()[i], palette[i])) << i;
    EXPECT_TRUE(SameEntry(result.table()[0], RGBQUAD{136, 136, 136, 0}));
    EXPECT_TRUE(SameEntry(result.table()[128], RGBQUAD{128, 128, 128, 0}));
    EXPECT_EQ(result.rowsAt(), 1064);
    // 1068 bytes come before the pixels, plus three rows of eight bytes each, because five columns
    // are padded to a multiple of four.
    EXPECT_EQ(result.allocatedSize, 1068u + 8 * 3);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::vector<int>(result.row(y), result.row(y) + 5), std::vector<int>(5, 128)) << y;
}

TEST(Convert, RefusalsGiveNullAndKeepNothing) {
    Picture source = BlankPicture(4, 2, 24);
    source.Fill(1, 2, 3);
    Picture wideHeader = BlankPicture(4, 2, 24);
    wideHeader.block.header.biSize = 108;
    Picture indexed = BlankPicture(4, 2, 8);
    Picture topDown = BlankPicture(4, 2, 24);
    topDown.block.header.biHeight = -2;
    using brisolent::testing::HeaderOf;
    const brisolent::testing::Bytes deep = source.Packed(), wide = wideHeader.Packed(), eight = indexed.Packed(),
                                    flipped = topDown.Packed();
    // Only a deep picture onto 8 bits at its own size is converted.
    struct Case {
        const char* name;
        const BITMAPINFOHEADER* source;
        int width, height, bits;
    } cases[] = {
        {"null source", nullptr, 4, 2, 8},       {"biSize 108", HeaderOf(wide), 4, 2, 8},
        {"12-bit target", HeaderOf(deep), 4, 2, 12}, {"4-bit target", HeaderOf(deep), 4, 2, 4},
        {"24-bit target", HeaderOf(deep), 4, 2, 24}, {"zero width", HeaderOf(deep), 0, 2, 8},
        {"negative height", HeaderOf(deep), 4, -2, 8}, {"top-down source", HeaderOf(flipped), 4, -2, 8},
        {"another width", HeaderOf(deep), 5, 2, 8}, {"another height", HeaderOf(deep), 4, 4, 8},
        {"8-bit source", HeaderOf(eight), 4, 2, 8},
    };
    for (const Case& c : cases) {
        testing::LiveBlocks live;
        const auto bits = static_cast<std::uint16_t>(c.bits);
        EXPECT_EQ(BitmapConverter().Convert(c.source, c.width, c.height, bits, 1), nullptr) << c.name;
        if (live.available()) {
            EXPECT_EQ(live.count(), 0) << c.name;
        }
    }
}

TEST(Convert, EveryFailedAllocationGivesNullAndLeaksNothing) {
    Picture source = BlankPicture(33, 7, 24);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 33; ++x) {
            source.Put(x, y, static_cast<std::uint8_t>(8 * x), static_cast<std::uint8_t>(30 * y), 90);
        }
    const brisolent::testing::Bytes packed = source.Packed();
    int failures = 0;
    // Fails allocation n for n = 1, 2, and so on, until a run makes no failing allocation; that
    // run must return the only live block.
    for (int n = 1; n < 50; ++n) {
        testing::LiveBlocks live;
        // Without the heap watch the leak checks mean nothing, so the whole test is skipped.
        if (!live.available()) GTEST_SKIP() << "the heap belongs to a memory checker";
        brisolent::testing::FaultPlan plan;
        plan.failAllocation = n;
        std::uint8_t* result = BitmapConverter().Convert(brisolent::testing::HeaderOf(packed), 33, 7, 8, 1);
        if (!plan.fired) {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(live.count(), 1);
            platform::Release(result);
            // Release must hand the block back through the replaced free, bringing the count to
            // zero.
            EXPECT_EQ(live.count(), 0);
            break;
        }
        ++failures;
        EXPECT_EQ(result, nullptr) << "allocation " << n;
        EXPECT_EQ(live.count(), 0) << "allocation " << n;
    }
    EXPECT_EQ(failures, 2);  // the result, which the rows are mapped into, and the search memory
}

}  // namespace
}  // namespace brisolent::color
