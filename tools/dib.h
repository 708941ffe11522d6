// The frames the tool hands to the library: a BITMAPINFOHEADER followed
// directly by a full colour table (indexed frames), and the pixel rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "brisolent.h"

namespace brisolent::tool {

// Decoded frames larger than this are refused before anything is allocated:
// a few bytes of header can otherwise ask for gigabytes.
constexpr std::uint64_t kMaxFrameBytes = std::uint64_t{1} << 30;
// The GIF records carry widths and heights as 16-bit values.
constexpr std::uint32_t kMaxSide = 65535;
// The library turns frames of 8 bits or more into 8-bit rows padded to 4
// bytes, whose length must fit in 16 bits.
constexpr std::uint32_t kMaxDeepWidth = 65532;
// Frames of more pixels than this are refused unless --max-pixels allows
// them: a few bytes of header must not be able to ask for gigabytes.
constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 28;

// The header and its table must be contiguous for the library, which reads
// the colour entries straight after the 40-byte header.
struct DibInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
};
static_assert(sizeof(DibInfo) == 40 + 256 * 4, "header and table are contiguous");

struct Dib {
    DibInfo info{};
    std::vector<std::uint8_t> bits;  // rows padded to 4 bytes, bottom-up unless biHeight < 0
    // Alpha kept: 32-bit frames are B, G, R, A; indexed frames carry each
    // entry's alpha in rgbReserved. Otherwise 32-bit frames are B, G, R, unused.
    bool alpha = false;

    std::uint32_t width() const { return static_cast<std::uint32_t>(info.header.biWidth); }
    std::uint32_t height() const {
        return static_cast<std::uint32_t>(info.header.biHeight < 0 ? -static_cast<std::int64_t>(info.header.biHeight)
                                                                   : info.header.biHeight);
    }
    unsigned bitCount() const { return info.header.biBitCount; }
    bool indexed() const { return bitCount() <= 8; }
    std::size_t colorCount() const { return indexed() ? std::size_t{1} << bitCount() : 0; }
    std::size_t stride() const;
    // Rows in display order: row 0 is the top row.
    std::uint8_t* Row(std::uint32_t y);
    const std::uint8_t* Row(std::uint32_t y) const;
};

// A reader's answer: a frame, or an English reason why there is none.
struct ReadResult {
    Dib dib;
    std::string error;
    bool ok() const { return error.empty(); }
};

struct Color {
    std::uint8_t red = 255, green = 255, blue = 255;
};

// Bytes per row for `width` pixels of `bitCount` bits, padded to 4 bytes.
std::uint64_t RowBytes(std::uint32_t width, unsigned bitCount);

// Sets up the header and allocates zeroed rows. Returns an empty string, or
// why the frame cannot be made (a side beyond kMaxSide, too many bytes).
// `topDown` stores the rows top row first (negative biHeight).
std::string AllocateDib(Dib* dib, std::uint32_t width, std::uint32_t height, unsigned bitCount, bool topDown);

// Straight alpha over an opaque background, rounded.
inline std::uint8_t Over(std::uint8_t value, std::uint8_t alpha, std::uint8_t background) {
    return static_cast<std::uint8_t>((value * alpha + background * (255 - alpha) + 127) / 255);
}

}  // namespace brisolent::tool
