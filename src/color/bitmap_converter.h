// The data-less converter: bitmap geometry, and the conversion of a deep
// picture onto a palette.
#pragma once

#include <cstdint>

#include "brisolent.h"
#include "color/dib.h"

namespace brisolent::color {

class BitmapConverter {
public:
    std::uint32_t DibColorCount(const BITMAPINFOHEADER* header) const { return color::DibColorCount(header); }
    std::uint16_t DibColorTableBytes(const BITMAPINFOHEADER* header) const {
        return color::DibColorTableBytes(header);
    }
    const std::uint8_t* DibPixelRows(const BITMAPINFOHEADER* header) const { return color::DibPixelRows(header); }
    std::int32_t DibRowStride(const BITMAPINFOHEADER* header) const { return color::DibRowStride(header); }
};

}  // namespace brisolent::color
