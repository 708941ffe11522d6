#include "color/dither.h"

#include <cstring>

#include "color/dib.h"
#include "color/dither_kernels.h"

namespace brisolent::color {

namespace {

bool IsDirectColor(unsigned bitCount) { return bitCount == 16 || bitCount == 24 || bitCount == 32; }

bool Refused(const std::uint8_t* source, std::int32_t width, std::int32_t height, unsigned bitCount) {
    // Negative sizes (top-down pictures) are flipped by the caller; a deep
    // format without a defined pixel layout has nothing to read; a row whose
    // bit length does not fit the 32-bit stride arithmetic has no stride.
    if (source == nullptr || width <= 0 || height <= 0 || (bitCount > 8 && !IsDirectColor(bitCount))) return true;
    return !RowStrideFits(static_cast<std::uint32_t>(width), bitCount);
}

// Indexed rows already have the output's format and stride.
void CopyIndexedRows(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                     std::int32_t height, unsigned bitCount) {
    std::size_t stride = RowStride(static_cast<std::uint32_t>(width), bitCount);
    std::memcpy(destination, source, stride * static_cast<std::size_t>(height));
}

}  // namespace

int OrderedDither(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width, std::int32_t height,
                  std::uint16_t bitCount) {
    if (Refused(source, width, height, bitCount)) return 0;
    if (bitCount <= 8) {
        CopyIndexedRows(source, destination, width, height, bitCount);
        return 1;
    }
    dither::OrderedRows(source, destination, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                        bitCount);
    return 1;
}

int ErrorDiffusionDither(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                         std::int32_t height, std::uint16_t bitCount) {
    if (Refused(source, width, height, bitCount)) return 0;
    if (bitCount <= 8) {
        CopyIndexedRows(source, destination, width, height, bitCount);
        return 1;
    }
    return dither::DiffuseRows(source, destination, static_cast<std::uint32_t>(width),
                               static_cast<std::uint32_t>(height), bitCount)
               ? 1
               : 0;
}

}  // namespace brisolent::color
