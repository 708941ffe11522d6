/*
 * Checks the GIF record builders byte for byte: the graphic control extension with the image
 * separator after it, the image and screen descriptors, the looping extension and the colour
 * table. Writers append to a MemorySink, whose bytes and per-write sizes are compared; the
 * descriptor builders fill caller arrays.
 */
#include "gif/records.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/memory_sink.h"

namespace brisolent::gif {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::MemorySink;

// The delay is split little-endian, low byte in delay[0]: 256 gives {0x00, 0x01}.
FrameOptions Options(std::uint8_t disposal, std::uint8_t userInput, std::uint8_t transparent, std::uint16_t delay,
                     std::uint8_t transparentIndex) {
    FrameOptions o{};
    o.disposal = disposal;
    o.userInput = userInput;
    o.transparent = transparent;
    o.delay[0] = static_cast<std::uint8_t>(delay);
    o.delay[1] = static_cast<std::uint8_t>(delay >> 8);
    o.transparentIndex = transparentIndex;
    return o;
}

TEST(GraphicControl, PacksDisposalInputTransparencyDelayAndIndex) {
    struct Case {
        FrameOptions options;
        Bytes expected;  // the whole extension, introducer to terminator
    } cases[] = {
        {Options(0, 0, 0, 0, 0), {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // disposal 2 in bits 4-2, transparent flag in bit 0
        {Options(2, 0, 1, 10, 255), {0x21, 0xF9, 0x04, 0x09, 0x0A, 0x00, 0xFF, 0x00}},
        // only the low 3 bits of the disposal count: 9 is method 1; user input is bit 1
        {Options(9, 7, 0, 65535, 3), {0x21, 0xF9, 0x04, 0x06, 0xFF, 0xFF, 0x03, 0x00}},
        // the index is written even without the transparent flag
        {Options(12, 0, 0, 256, 77), {0x21, 0xF9, 0x04, 0x10, 0x00, 0x01, 77, 0x00}},
    };
    // Disposal keeps its low three bits in bits 4-2: 12 keeps 4, giving 0x10; 9 keeps 1 (0x04),
    // and user input 7 adds bit 1 (0x02), giving 0x06.
    for (const Case& c : cases) {
        MemorySink sink;
        std::uint8_t descriptor[descriptor::kSize] = {};
        WriteFrameHeader(sink, c.options, descriptor);
        // WriteFrameHeader writes the eight-byte extension, the 0x2C separator and the descriptor,
        // in that order.
        ASSERT_EQ(sink.bytes.size(), 8u + 1 + descriptor::kSize);
        EXPECT_EQ(Bytes(sink.bytes.begin(), sink.bytes.begin() + 8), c.expected);
        EXPECT_EQ(sink.bytes[8], 0x2C);
    }
}

TEST(ImageDescriptor, PackedFieldsAndLittleEndianGeometry) {
    struct Case {
        unsigned depth;
        bool localTable, interlaced;
        std::uint8_t packed;
    } cases[] = {
        {8, true, false, 0x87}, {8, true, true, 0xC7}, {4, true, false, 0x83}, {4, true, true, 0xC3},
        {1, true, false, 0x80}, {8, false, false, 0x00}, {4, false, true, 0x40},
    };
    // With a local table the packed byte is 0x80, plus 0x40 if interlaced, plus depth minus 1
    // (depth 8 gives 0x87); without one the depth bits stay zero.
    for (const Case& c : cases) {
        std::uint8_t out[descriptor::kSize];
        BuildImageDescriptor(out, 25, 0x0102, 0xFFFF, 40, c.depth, c.localTable, c.interlaced);
        EXPECT_EQ(Bytes(out, out + 9), (Bytes{25, 0, 0x02, 0x01, 0xFF, 0xFF, 40, 0, c.packed}));
    }
}

TEST(ScreenDescriptor, PackedByteForEachDepth) {
    struct Case {
        unsigned depth;
        std::uint8_t withTable, withoutTable;
    } cases[] = {{8, 0xF7, 0x70}, {4, 0xB3, 0x30}, {2, 0x91, 0x10}, {1, 0x80, 0x00}};
    // With a global table the packed byte is 0x80 | (depth-1)<<4 | (depth-1), so depth 4 gives
    // 0xB3; without one only (depth-1)<<4, 0x30, remains.
    for (const Case& c : cases) {
        std::uint8_t out[screen::kSize];
        BuildScreenDescriptor(out, 320, 240, c.depth, true);
        EXPECT_EQ(Bytes(out, out + 7), (Bytes{0x40, 0x01, 0xF0, 0x00, c.withTable, 0, 0}));
        BuildScreenDescriptor(out, 320, 240, c.depth, false);
        EXPECT_EQ(out[screen::kPacked], c.withoutTable);
    }
}

TEST(LoopExtension, IsTheNineteenByteRecordInFourWrites) {
    MemorySink sink;
    WriteLoopExtension(sink);
    EXPECT_EQ(sink.bytes, (Bytes{0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01,
                                 0x00, 0x00, 0x00}));
    // The writes are introducer, label, the 12-byte block of length 11 with its text, then the
    // loop sub-block and terminator.
    EXPECT_EQ(sink.loads, (std::vector<std::size_t>{1, 1, 12, 5}));
}

TEST(ColorTable, ConvertsQuadsToRedGreenBlue) {
    const RGBQUAD table[2] = {{1, 2, 3, 9}, {0xFF, 0x80, 0x00, 9}};
    MemorySink sink;
    WriteColorTable(sink, table, 2);
    // RGBQUAD holds blue, green, red, reserved; red, green, blue are written and the reserved 9 is
    // dropped.
    EXPECT_EQ(sink.bytes, (Bytes{3, 2, 1, 0x00, 0x80, 0xFF}));
}

}  // namespace
}  // namespace brisolent::gif
