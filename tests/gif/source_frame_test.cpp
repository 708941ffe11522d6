/*
 * Checks CheckSourceFrame, which validates a bitmap header, fills a SourceFrame and returns null
 * on success or a message naming the refused field. HeaderBlock builds the input: a 40-byte header
 * with a marker resolution value, followed by colour entries whose bytes show which entries were
 * copied. The first test traces geometry, stride, row order and the colour table; the second lists
 * refusals and the widths that only stream headers accept.
 */
#include "gif/source_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace brisolent::gif {
namespace {

// A header followed by `entries` colour entries of value 0x11 * (k + 1).
struct HeaderBlock {
    // Aligned so the array can be read as a BITMAPINFOHEADER through header().
    alignas(BITMAPINFOHEADER) std::uint8_t bytes[color::kMaxHeaderBlock] = {};
    HeaderBlock(int width, int height, int bits, std::uint32_t clrUsed = 0) {
        BITMAPINFOHEADER& h = *header();
        h.biSize = 40, h.biWidth = width, h.biHeight = height, h.biPlanes = 1;
        h.biBitCount = static_cast<std::uint16_t>(bits), h.biClrUsed = clrUsed;
        h.biXPelsPerMeter = 2835;
        // All four bytes of entry k hold 0x11 * (k + 1) cut to a byte, so entry 15 holds 0x10; the
        // table check below applies the same truncation.
        for (std::size_t i = 40; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(0x11 * ((i - 40) / 4 + 1));
    }
    BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(bytes); }
};

TEST(SourceFrame, TheCheckedValueCarriesGeometryRowOrderAndTable) {
    struct Case {
        const char* name;
        int width, height, bits;
        std::uint32_t clrUsed;
        std::uint16_t expectedHeight;
        std::uint32_t stride;
        bool topDown;
        std::uint32_t tableHeld;  // entries copied before the zeros (indexed)
    } cases[] = {
        {"bottom-up 24 bits", 5, 3, 24, 0, 3, 16, false, 0},
        {"top-down 32 bits", 3, -7, 32, 0, 7, 12, true, 0},
        {"4 bits, full table", 9, 2, 4, 0, 2, 8, false, 16},
        {"8 bits, 3 entries announced", 6, -1, 8, 3, 1, 8, true, 3},
        {"1 bit at the widest", 65535, 1, 1, 0, 1, 8192, false, 2},
    };
    // Strides are rows rounded up to 4 bytes: 5 pixels at 24 bits are 15 bytes, giving 16; 9
    // pixels at 4 bits are 5 bytes, giving 8; 65535 pixels at 1 bit give 8192. A negative height
    // marks top-down rows and is stored positive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderBlock block(c.width, c.height, c.bits, c.clrUsed);
        SourceFrame frame;
        ASSERT_EQ(CheckSourceFrame(block.header(), true, &frame), nullptr);
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.expectedHeight);
        EXPECT_EQ(frame.depth, c.bits);
        EXPECT_EQ(frame.stride, c.stride);
        EXPECT_EQ(frame.rowBytes, std::size_t{c.stride} * c.expectedHeight);
        EXPECT_EQ(frame.topDown, c.topDown);
        // The header the rest reads: positive height, the caller's own fields
        // kept for an indexed picture, a fresh one for a deep picture.
        EXPECT_EQ(frame.header()->biHeight, c.expectedHeight);
        EXPECT_EQ(frame.header()->biWidth, c.width);
        EXPECT_EQ(frame.header()->biBitCount, c.bits);
        // 2835 survives only at indexed depths, showing the caller's header was kept rather than
        // rebuilt.
        EXPECT_EQ(frame.header()->biXPelsPerMeter, frame.indexed() ? 2835 : 0);
        if (frame.indexed()) {
            // A biClrUsed of 0 takes the full table; otherwise entries past biClrUsed must read
            // zero, as entries 3 to 255 do in the 8-bit case.
            for (std::uint32_t k = 0; k < (1u << c.bits); ++k) {
                const std::uint8_t expected = k < c.tableHeld ? static_cast<std::uint8_t>(0x11 * (k + 1)) : 0;
                EXPECT_EQ(frame.colors()[k].rgbBlue, expected) << "entry " << k;
            }
        }
    }
}

TEST(SourceFrame, RefusalsNameTheField) {
    struct Case {
        const char* name;
        int width, height, bits;
        bool isFrame;
        const char* reason;  // nullptr: accepted
    } cases[] = {
        {"zero height", 4, 0, 24, true, "header biHeight is 0 or beyond 65535"},
        {"12 bits", 4, 4, 12, true, "header biBitCount is not 1, 2, 4, 8, 16, 24 or 32"},
        {"65536 wide", 65536, 1, 1, false, "header biWidth is not 1 to 65535"},
        {"frame 65533 wide at 8 bits", 65533, 1, 8, true, "header biWidth is above 65532, too wide for 8-bit rows"},
        {"stream header 65533 wide at 8 bits", 65533, 1, 8, false, nullptr},
        {"frame 65533 wide at 4 bits", 65533, 1, 4, true, nullptr},
    };
    // Width 65533 is refused only for frames at 8 bits; it passes as a stream header or at 4 bits,
    // while 65536 is refused either way.
    for (const Case& c : cases) {
        HeaderBlock block(c.width, c.height, c.bits);
        SourceFrame frame;
        const char* reason = CheckSourceFrame(block.header(), c.isFrame, &frame);
        if (c.reason == nullptr) {
            EXPECT_EQ(reason, nullptr) << c.name;
        } else {
            EXPECT_STREQ(reason, c.reason) << c.name;
        }
    }
    SourceFrame frame;
    EXPECT_STREQ(CheckSourceFrame(nullptr, false, &frame), "header is null");
}

}  // namespace
}  // namespace brisolent::gif
