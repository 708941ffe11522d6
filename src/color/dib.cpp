/*
 * Reads the layout of a packed DIB from its BITMAPINFOHEADER: how many table entries it has, the
 * table's size, where the rows begin and how long each row is. It also writes the 8-bit header an
 * output picture starts with. Indexed sources keep their own table, padded to its full size, and
 * deep ones get a fixed 6x6x6 colour cube.
 */
#include "color/dib.h"

#include <cstring>

namespace brisolent::color {

// A nonzero biClrUsed wins; otherwise a 4-bit picture gets 16 entries, and a deep one none.
std::uint32_t DibColorCount(const BITMAPINFOHEADER* header) {
    if (header->biClrUsed != 0) return header->biClrUsed;
    if (header->biBitCount <= 8) return 1u << header->biBitCount;
    return 0;
}

// biClrUsed is clamped to the table's full size: an 8-bit header with biClrUsed 20 gives 20, and
// one with 300 gives 256.
std::uint32_t IndexedTableEntries(const BITMAPINFOHEADER* header) {
    std::uint32_t full = 1u << header->biBitCount;
    return header->biClrUsed != 0 && header->biClrUsed < full ? header->biClrUsed : full;
}

std::uint16_t DibColorTableBytes(const BITMAPINFOHEADER* header) {
    return static_cast<std::uint16_t>(DibColorCount(header) * 4);
}

const std::uint8_t* DibPixelRows(const BITMAPINFOHEADER* header) {
    return reinterpret_cast<const std::uint8_t*>(header) + header->biSize + DibColorTableBytes(header);
}

std::uint8_t* DibPixelRows(BITMAPINFOHEADER* header) {
    return reinterpret_cast<std::uint8_t*>(header) + header->biSize + DibColorTableBytes(header);
}

std::int32_t DibRowStride(const BITMAPINFOHEADER* header) {
    // Unsigned arithmetic wraps where signed would overflow; the result is
    // the same bit pattern.
    return static_cast<std::int32_t>(RowStride(static_cast<std::uint32_t>(header->biWidth),
                                               static_cast<std::uint32_t>(header->biBitCount) * header->biPlanes));
}

namespace {

// n = red + 6 x green + 36 x blue, each a level times 51. For example n = 7 gives red 51, green
// 51, blue 0, and n = 215 gives white; entries 216 to 255 are also white.
struct Cube {
    RGBQUAD entries[256];
    Cube() {
        for (int n = 0; n < 256; ++n) {
            RGBQUAD& e = entries[n];
            if (n < 216) {
                e.rgbBlue = static_cast<std::uint8_t>(51 * (n / 36));
                e.rgbGreen = static_cast<std::uint8_t>(51 * ((n / 6) % 6));
                e.rgbRed = static_cast<std::uint8_t>(51 * (n % 6));
            } else {
                e.rgbBlue = e.rgbGreen = e.rgbRed = 255;
            }
            e.rgbReserved = 0;
        }
    }
};

}  // namespace

const RGBQUAD* CubePalette() {
    static const Cube cube;
    return cube.entries;
}

// output needs room for kHeaderSize plus 4 x 2^biBitCount bytes (1024 for a deep source). A 4-bit
// source with biClrUsed 10 has 40 table bytes copied and 24 zeroed.
int BuildOutputHeader(const BITMAPINFOHEADER* source, std::uint8_t* output) {
    if (source == nullptr || source->biSize != kHeaderSize) return 0;
    if (source->biBitCount <= 8) {
        std::uint32_t held = IndexedTableEntries(source);
        std::memcpy(output, source, kHeaderSize + 4u * held);
        std::memset(output + kHeaderSize + 4u * held, 0, 4u * ((1u << source->biBitCount) - held));
        return 1;
    }
    BITMAPINFOHEADER header{};
    header.biSize = kHeaderSize;
    header.biWidth = source->biWidth;
    header.biHeight = source->biHeight;
    header.biPlanes = 1;
    header.biBitCount = 8;
    std::memcpy(output, &header, kHeaderSize);
    std::memcpy(output + kHeaderSize, CubePalette(), 256 * sizeof(RGBQUAD));
    return 1;
}

}  // namespace brisolent::color
