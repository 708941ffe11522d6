// The reference encoder's code packer on its own: bit packing, sub-blocks
// and the loads in which the output buffer reaches the sink. The library's
// encoder is held to the reference's bytes and loads (differential_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "code_packer.h"
#include "lzw/code_stream.h"
#include "lzw_test_support.h"

namespace brisolent::lzw {
namespace {

using test::ParseImageData;
using brisolent::testing::MemorySink;

// A packer over a buffer of our own.
struct Writer {
    Writer() : buffer(kOutputBufferSize) {
        state.buffer = buffer.data();
        state.cursor = buffer.data();
    }
    void Put(std::uint16_t code, std::uint8_t width) { test::PutCode(sink, code, width, &state); }
    void Flush() { test::FlushCodes(sink, &state); }
    std::vector<std::uint8_t> Buffered() const { return {buffer.begin(), buffer.begin() + state.bufferedBytes}; }

    std::vector<std::uint8_t> buffer;
    test::PackerState state;
    MemorySink sink;
};

struct PackingCase {
    const char* name;
    std::vector<test::Code> codes;       // value and width
    std::vector<std::uint8_t> buffered;  // the output buffer after FlushCodes
};

TEST(CodeStreamWriter, PacksCodesLeastSignificantBitFirst) {
    const std::vector<PackingCase> cases = {
        // 4 = 100, 0 = 000, 5 = 101 fill bits 0-8: byte 0 is 01 000 100 (the
        // low two bits of 5, then 0, then 4) = 0x44; byte 1 holds the top bit
        // of 5 and seven zero bits of padding = 0x01.
        {"three 3-bit codes", {{4, 3}, {0, 3}, {5, 3}}, {0x02, 0x44, 0x01}},
        // Codes 0 to 7 at 3 bits fill exactly 24 bits: 0xFAC688 is
        // 7<<21 | 6<<18 | ... | 1<<3, and no padding byte follows.
        {"eight 3-bit codes, no padding",
         {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}},
         {0x03, 0x88, 0xC6, 0xFA}},
        // Two 12-bit codes: 0x123 << 12 | 0xABC = 0x123ABC, low byte first.
        {"two 12-bit codes", {{0xABC, 12}, {0x123, 12}}, {0x03, 0xBC, 0x3A, 0x12}},
        // 0x1FF at 9 bits then 0 at 7 bits: 16 bits, 0xFF then 0x01.
        {"codes that straddle a byte", {{0x1FF, 9}, {0, 7}}, {0x02, 0xFF, 0x01}},
        // A 5-bit code leaves 5 pending bits, padded to one byte.
        {"one short code", {{0x15, 5}}, {0x01, 0x15}},
    };
    for (const PackingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Writer writer;
        for (const test::Code& code : c.codes) writer.Put(static_cast<std::uint16_t>(code.value), code.width);
        writer.Flush();
        EXPECT_EQ(writer.Buffered(), c.buffered);
        EXPECT_EQ(writer.state.cursor, writer.buffer.data() + writer.state.bufferedBytes);
        EXPECT_EQ(writer.state.pendingBits, 0);
        EXPECT_EQ(writer.state.bitAccumulator, 0u);
        EXPECT_EQ(writer.state.subBlockIndex, 1);
        EXPECT_TRUE(writer.sink.loads.empty());
    }
}

TEST(CodeStreamWriter, SplitsDataIntoSubBlocksOf255) {
    struct Case {
        std::size_t dataBytes;
        std::vector<std::size_t> subBlocks;
    };
    // A full sub-block moves to the buffer at once, so exactly 255 bytes give
    // no empty or partial sub-block after it.
    const std::vector<Case> cases = {
        {1, {1}}, {254, {254}}, {255, {255}}, {256, {255, 1}}, {510, {255, 255}}, {511, {255, 255, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataBytes);
        Writer writer;
        std::vector<std::uint8_t> data;
        for (std::size_t i = 0; i < c.dataBytes; ++i) data.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        for (std::uint8_t byte : data) writer.Put(byte, 8);
        writer.Flush();
        std::vector<std::uint8_t> imageData = {8};
        std::vector<std::uint8_t> buffered = writer.Buffered();
        imageData.insert(imageData.end(), buffered.begin(), buffered.end());
        imageData.push_back(0);
        test::ImageData parsed = ParseImageData(imageData);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.subBlockLengths, c.subBlocks);
        EXPECT_EQ(parsed.packed, data);
    }
}

TEST(CodeStreamWriter, HandsTheBufferOverInLoadsOf32512) {
    struct Case {
        const char* name;
        std::size_t dataBytes;
        std::vector<std::size_t> loads;  // what the sink has seen after FlushCodes
        std::uint16_t bufferedBytes;     // what the buffer still holds
    };
    constexpr std::size_t kFull = 255;
    const std::vector<Case> cases = {
        // 127 full sub-blocks of 256 bytes fill 32512 bytes and stay.
        {"127 full sub-blocks", 127 * kFull, {}, 32512},
        // The last, partial sub-block arrives when the buffer holds exactly
        // 127: those go first, and the partial one (1 + 1 bytes) stays alone.
        {"127 full and 1 byte", 127 * kFull + 1, {32512}, 2},
        {"127 full and 254 bytes", 127 * kFull + 254, {32512}, 255},
        // The 128th full sub-block would fit (32768 bytes) but starts the
        // next load.
        {"128 full sub-blocks", 128 * kFull, {32512}, 256},
        {"128 full and 1 byte", 128 * kFull + 1, {32512}, 258},
        {"254 full sub-blocks", 254 * kFull, {32512}, 32512},
        {"254 full and 7 bytes", 254 * kFull + 7, {32512, 32512}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer writer;
        std::vector<std::uint8_t> data;
        for (std::size_t i = 0; i < c.dataBytes; ++i) data.push_back(static_cast<std::uint8_t>(i * 13 + i / 255));
        for (std::uint8_t byte : data) writer.Put(byte, 8);
        writer.Flush();
        EXPECT_EQ(writer.sink.loads, c.loads);
        EXPECT_EQ(writer.state.bufferedBytes, c.bufferedBytes);

        // What went to the sink followed by what is left are whole
        // sub-blocks holding the data in order.
        std::vector<std::uint8_t> imageData = {8};
        imageData.insert(imageData.end(), writer.sink.bytes.begin(), writer.sink.bytes.end());
        std::vector<std::uint8_t> buffered = writer.Buffered();
        imageData.insert(imageData.end(), buffered.begin(), buffered.end());
        imageData.push_back(0);
        test::ImageData parsed = ParseImageData(imageData);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.packed, data);
    }
}

}  // namespace
}  // namespace brisolent::lzw
