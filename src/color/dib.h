// The packed device-independent bitmap: a BITMAPINFOHEADER, its RGBQUAD
// colour table and the pixel rows, bottom row first, each padded to a
// multiple of 4 bytes. These helpers find their way around one.
#pragma once

#include <cstdint>

#include "brisolent.h"

namespace brisolent::color {

constexpr std::uint32_t kHeaderSize = 40;
// Header plus room for 256 colour entries.
constexpr std::uint32_t kMaxHeaderBlock = kHeaderSize + 256 * 4;

// biClrUsed when non-zero, else 2^biBitCount up to 8 bits, else 0.
std::uint32_t DibColorCount(const BITMAPINFOHEADER* header);
// The entries an indexed header's table holds: biClrUsed when it is from 1
// to 2^biBitCount, else 2^biBitCount. Only these may be read.
std::uint32_t IndexedTableEntries(const BITMAPINFOHEADER* header);
// 4 x DibColorCount, truncated to 16 bits.
std::uint16_t DibColorTableBytes(const BITMAPINFOHEADER* header);
// The first byte of the pixel rows of a packed block.
const std::uint8_t* DibPixelRows(const BITMAPINFOHEADER* header);
std::uint8_t* DibPixelRows(BITMAPINFOHEADER* header);
// Bytes per row: (biBitCount x biPlanes x biWidth + 31) / 32 x 4, signed 32-bit.
std::int32_t DibRowStride(const BITMAPINFOHEADER* header);

// The same rounding without a header: (width x bitCount + 31) / 32 x 4 in
// unsigned 32-bit arithmetic, exact when RowStrideFits.
inline std::uint32_t RowStride(std::uint32_t width, std::uint32_t bitCount) {
    return ((width * bitCount + 31) >> 3) & ~3u;
}
// Whether a row's bit length, rounded up, fits that arithmetic.
inline bool RowStrideFits(std::uint32_t width, std::uint32_t bitCount) {
    return static_cast<std::uint64_t>(width) * bitCount + 31 <= UINT32_MAX;
}

// Entry 36b + 6g + r is (blue 51b, green 51g, red 51r); entries 216 to 255
// are white.
const RGBQUAD* CubePalette();

// Fills `output` (40 + 4 x 2^biBitCount bytes, 1064 for deeper sources) with
// the header and colour table of the frame once it has at most 8 bits: an
// indexed header is copied with the entries its table holds
// (IndexedTableEntries) and zeros for the rest of its 2^biBitCount, a deeper
// one becomes an 8-bit header followed by the cube. Returns 0, writing nothing, for a null
// header or a biSize other than 40.
int BuildOutputHeader(const BITMAPINFOHEADER* source, std::uint8_t* output);

// Reads the colour of one direct-colour pixel as 8-bit blue, green and red.
// 16-bit pixels are 5-5-5 words (bit 15 ignored), each component shifted
// left by 3; 24- and 32-bit pixels are blue, green, red (and a spare byte).
struct Bgr {
    std::uint8_t blue, green, red;
};
inline Bgr ReadPixel(const std::uint8_t* p, unsigned bitCount) {
    if (bitCount == 16) {
        unsigned word = p[0] | (p[1] << 8);
        return Bgr{static_cast<std::uint8_t>((word & 0x1F) << 3),
                   static_cast<std::uint8_t>(((word >> 5) & 0x1F) << 3),
                   static_cast<std::uint8_t>(((word >> 10) & 0x1F) << 3)};
    }
    return Bgr{p[0], p[1], p[2]};
}

}  // namespace brisolent::color
