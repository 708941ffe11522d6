// The encoder through WriteImageData: whole image data of small frames, the
// pixels it reads, the row orders, a table that fills, and allocation
// failures.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <vector>

#include "lzw/code_stream.h"
#include "lzw_test_support.h"
#include "platform/faults.h"

namespace brisolent::lzw {
namespace {

using test::Code;
using test::DecodeCodeStream;
using test::DecodedStream;
using test::Encode;
using test::Frame;
using test::PackFrame;
using test::ParseImageData;
using brisolent::testing::MemorySink;

DecodedStream EncodeAndDecode(const Frame& frame, bool interlaced) {
    MemorySink sink;
    EXPECT_EQ(Encode(frame, interlaced, sink), 1);
    test::ImageData parsed = ParseImageData(sink.bytes);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    DecodedStream decoded = DecodeCodeStream(parsed);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    return decoded;
}

TEST(LzwEncoder, WritesTheImageDataOfSmallFrames) {
    struct Case {
        const char* name;
        std::uint16_t width, height, bitsPerPixel;
        std::vector<std::uint8_t> indices;
        std::vector<std::uint8_t> imageData;
    };
    const std::vector<Case> cases = {
        // Minimum code size 2; codes 4 (clear), 0, 5 (end) at 3 bits pack
        // to 0x44 0x01; one sub-block of 2 bytes; terminator.
        {"1x1 at 1 bit", 1, 1, 1, {0}, {0x02, 0x02, 0x44, 0x01, 0x00}},
        // Codes 4, 0, 6 (the string 00), 0, 5 at 3 bits: 100 000 110 000 101
        // from bit 0 up gives 0x84 0x51.
        {"4x1 of zeros at 1 bit", 4, 1, 1, {0, 0, 0, 0}, {0x02, 0x02, 0x84, 0x51, 0x00}},
        // Code 8 is given while 6 is written, and 8 equals the limit of 3
        // bits, so after 4, 0, 1, 6 at 3 bits come 8, 1, 5 at 4 bits:
        // 0x44, then 0 + 110 + 1000 = 0x8C, then 0001 + 0101 = 0x51.
        {"8x1 of 0,1 at 1 bit", 8, 1, 1, {0, 1, 0, 1, 0, 1, 0, 1}, {0x02, 0x03, 0x44, 0x8C, 0x51, 0x00}},
        // The string runs on from the first row into the second: 9-bit
        // codes 256, 0, 258, 0, 257 fill 45 bits of 6 bytes.
        {"2x2 of zeros at 8 bits", 2, 2, 8, {0, 0, 0, 0}, {0x08, 0x06, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10, 0x00}},
        // The strings 0, 00, ... of up to ten zeros (codes 0, 6 to 14) and a
        // last 0: 11 codes after the clear, 4 and 0, 6, 7 at 3 bits, the rest
        // at 4 bits. A decoder that reads the last 0 gives code 16 to the
        // string before it and reads at 5 bits from then on, so the end code
        // goes at 5 bits (00101, bits 44 to 48) and its top bit needs a
        // seventh data byte: 0x84 0x8F 0xA9 0xCB 0xED 0x50 0x00.
        {"8x7 of zeros at 1 bit", 8, 7, 1, std::vector<std::uint8_t>(56, 0),
         {0x02, 0x07, 0x84, 0x8F, 0xA9, 0xCB, 0xED, 0x50, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool interlaced : {false, true}) {
            MemorySink sink;
            ASSERT_EQ(Encode(PackFrame(c.width, c.height, c.bitsPerPixel, c.indices), interlaced, sink), 1);
            EXPECT_EQ(sink.bytes, c.imageData);
            // The minimum code size, the sub-blocks and the terminator each
            // go in a write of their own.
            EXPECT_EQ(sink.loads, (std::vector<std::size_t>{1, c.imageData.size() - 2, 1}));
        }
    }
}

TEST(LzwEncoder, ReadsPixelsFromTheMostSignificantEndOfEachByte) {
    struct Case {
        const char* name;
        std::uint16_t width, bitsPerPixel;
        std::vector<std::uint8_t> row;  // one row of 4 or 8 bytes
        std::vector<std::uint8_t> pixels;
    };
    const std::vector<Case> cases = {
        {"2 bits, 0xE4 = 11 10 01 00", 4, 2, {0xE4, 0xFF, 0xFF, 0xFF}, {3, 2, 1, 0}},
        // Only bits 7, 6 and 5 of 1011 1111 are pixels.
        {"1 bit, 3 wide", 3, 1, {0xBF, 0xFF, 0xFF, 0xFF}, {1, 0, 1}},
        {"1 bit, 0x96 = 1001 0110", 8, 1, {0x96, 0x00, 0x00, 0x00}, {1, 0, 0, 1, 0, 1, 1, 0}},
        // High nibble first; the low nibble of the second byte is padding.
        {"4 bits, 3 wide", 3, 4, {0x3C, 0x7F, 0xFF, 0xFF}, {3, 12, 7}},
        {"1 bit across the stride", 33, 1, {0x80, 0, 0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"8 bits", 2, 8, {0xFE, 0x01, 0xFF, 0xFF}, {254, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame;
        frame.width = c.width;
        frame.height = 1;
        frame.bitsPerPixel = c.bitsPerPixel;
        frame.stride = static_cast<std::uint32_t>(c.row.size());
        frame.rows = c.row;
        EXPECT_EQ(EncodeAndDecode(frame, false).pixels, c.pixels);
    }
}

// A frame of width 2 whose memory row m holds m as two 8-bit pixels, and
// the GIF rows (counted from the top) that come back, in encoded order.
std::vector<unsigned> EncodedRowOrder(std::uint16_t height, bool interlaced) {
    Frame frame;
    frame.width = 2;
    frame.height = height;
    frame.bitsPerPixel = 8;
    frame.stride = 4;
    frame.rows.assign(static_cast<std::size_t>(height) * 4, 0xEE);
    for (unsigned m = 0; m < height; ++m) {
        frame.rows[m * 4] = static_cast<std::uint8_t>(m >> 8);
        frame.rows[m * 4 + 1] = static_cast<std::uint8_t>(m);
    }
    DecodedStream decoded = EncodeAndDecode(frame, interlaced);
    std::vector<unsigned> order;
    for (std::size_t i = 0; i + 1 < decoded.pixels.size(); i += 2) {
        unsigned memoryRow = decoded.pixels[i] << 8 | decoded.pixels[i + 1];
        order.push_back(height - 1 - memoryRow);
    }
    return order;
}

TEST(LzwEncoder, EncodesRowsTopFirstOrInFourInterlacePasses) {
    const std::vector<std::vector<unsigned>> interlaced = {
        {0},
        {0, 1},
        {0, 2, 1},
        {0, 2, 1, 3},
        {0, 4, 2, 1, 3},
        {0, 4, 2, 1, 3, 5},
        {0, 4, 2, 6, 1, 3, 5},
        {0, 4, 2, 6, 1, 3, 5, 7},
        {0, 8, 4, 2, 6, 1, 3, 5, 7},
        {0, 8, 4, 2, 6, 1, 3, 5, 7, 9},
        {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9},
    };
    for (std::uint16_t height = 1; height <= 11; ++height) {
        SCOPED_TRACE(height);
        EXPECT_EQ(EncodedRowOrder(height, true), interlaced[height - 1]);
        // Plain frames start with the last row in memory and end with the first.
        std::vector<unsigned> plain;
        for (unsigned r = 0; r < height; ++r) plain.push_back(r);
        EXPECT_EQ(EncodedRowOrder(height, false), plain);
    }
}

TEST(LzwEncoder, InterlacesATallFrame) {
    constexpr std::uint16_t kHeight = 1003;
    std::vector<unsigned> expected;
    for (unsigned r = 0; r < kHeight; r += 8) expected.push_back(r);
    for (unsigned r = 4; r < kHeight; r += 8) expected.push_back(r);
    for (unsigned r = 2; r < kHeight; r += 4) expected.push_back(r);
    for (unsigned r = 1; r < kHeight; r += 2) expected.push_back(r);
    EXPECT_EQ(EncodedRowOrder(kHeight, true), expected);
}

// Once code 4095 is given, the next new string writes its prefix at 12 bits
// and a clear code at 12 bits; codes then start again at 9 bits (8-bit
// pixels) and the next string gets code 258.
TEST(LzwEncoder, ClearsTheTableOnlyWhenItIsFull) {
    // Pixels in which every pair of neighbours is new, so that each pixel
    // after the first writes one code and gives one string: pixel n writes
    // pixel n - 1 and gives code 257 + n. Pixel 3838 gives 4095; pixel 3839
    // finds the table full. The rest repeat pixel 3839. Each band of 256
    // pixels steps by its own odd s, also from its last pixel (255 s) into
    // the next band's first (0), so no (pixel, step) pair comes twice.
    constexpr std::size_t kDistinct = 3840;
    std::vector<std::uint8_t> pixels;
    for (unsigned s = 1; pixels.size() < kDistinct; s += 2) {
        for (unsigned k = 0; k < 256; ++k) pixels.push_back(static_cast<std::uint8_t>(k * s));
    }
    const std::uint8_t repeated = pixels.back();
    constexpr std::uint16_t kWidth = 64, kHeight = 70;
    pixels.resize(kWidth * kHeight, repeated);

    DecodedStream decoded = EncodeAndDecode(PackFrame(kWidth, kHeight, 8, pixels), false);
    EXPECT_EQ(decoded.pixels, pixels);
    EXPECT_EQ(decoded.clearsWhenFull, 1);
    EXPECT_EQ(decoded.clearsBeforeFull, 0);
    ASSERT_GT(decoded.codes.size(), kDistinct + 4);
    EXPECT_EQ(decoded.codes[0], (Code{256, 9}));
    // codes[k] is pixel k - 1; widths grow after codes 512, 1024 and 2048
    // are given, by pixels 255, 767 and 1791.
    EXPECT_EQ(decoded.codes[255], (Code{pixels[254], 9}));
    EXPECT_EQ(decoded.codes[256], (Code{pixels[255], 10}));
    EXPECT_EQ(decoded.codes[1792], (Code{pixels[1791], 12}));
    EXPECT_EQ(decoded.codes[kDistinct - 1], (Code{pixels[kDistinct - 2], 12}));
    EXPECT_EQ(decoded.codes[kDistinct], (Code{256, 12}));
    // After the clear: the repeated pixel alone, then the strings of two and
    // three of it, which received codes 258 and 259.
    EXPECT_EQ(decoded.codes[kDistinct + 1], (Code{repeated, 9}));
    EXPECT_EQ(decoded.codes[kDistinct + 2], (Code{258, 9}));
    EXPECT_EQ(decoded.codes[kDistinct + 3], (Code{259, 9}));
}

// Fails the nth allocation and counts them all.
class FailNthAllocation : public platform::FaultInjector {
public:
    explicit FailNthAllocation(int n) : n_(n) {}
    bool BeforeAllocate(std::size_t) override { return ++count_ != n_; }

private:
    int n_;
    int count_ = 0;
};

std::size_t HeapInUse() { return mallinfo2().uordblks; }

TEST(LzwEncoder, AllocationFailureWritesNothingAndLeaksNothing) {
    std::vector<std::uint8_t> indices(1100 * 60);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i * 31) % 251);
    // Rows wider than the allocator's per-thread cache, so that a released
    // block shows as free heap at once.
    const Frame frame = PackFrame(1100, 60, 8, indices);
    MemorySink expected;
    ASSERT_EQ(Encode(frame, true, expected), 1);

    // Fail the first, second, ... allocation until the encoder needs no more.
    bool succeeded = false;
    for (int n = 1; n <= 20 && !succeeded; ++n) {
        SCOPED_TRACE(n);
        MemorySink sink;
        sink.bytes.reserve(expected.bytes.size());
        sink.loads.reserve(expected.loads.size());
        FailNthAllocation injector(n);
        platform::FaultInjector* previous = platform::SetFaultInjector(&injector);
        std::size_t heapBefore = HeapInUse();
        int result = Encode(frame, true, sink);
        std::size_t heapAfter = HeapInUse();
        platform::SetFaultInjector(previous);

        EXPECT_EQ(heapAfter, heapBefore);
        if (result == 0) {
            EXPECT_TRUE(sink.loads.empty());
        } else {
            EXPECT_EQ(sink.bytes, expected.bytes);
            EXPECT_GT(n, 1);
            succeeded = true;
        }
    }
    EXPECT_TRUE(succeeded);
}

}  // namespace
}  // namespace brisolent::lzw
