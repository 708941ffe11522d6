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

    // Draws the packed picture `source` into a new packed picture of the
    // given size and bit count, whose colour table FillColorTable chooses.
    // A change of size scales when `stretch` is non-zero. The result is
    // 1068 + stride x height bytes from platform::AllocateZeroed, owned by the
    // caller (platform::Release); nullptr when memory cannot be obtained or
    // the size does not fit.
    std::uint8_t* Convert(const BITMAPINFOHEADER* source, std::int32_t width, std::int32_t height,
                          std::uint16_t bitCount, std::int32_t stretch) const;
    // The same for a header (and its colour table) whose rows lie elsewhere,
    // at `rows`: a frame is converted where the caller keeps it, without
    // first being packed behind its header.
    std::uint8_t* Convert(const BITMAPINFOHEADER* source, const std::uint8_t* rows, std::int32_t width,
                          std::int32_t height, std::uint16_t bitCount, std::int32_t stretch) const;

    // Fills the colour table that follows `target` for its bit count from
    // `source`. Returns 1.
    int FillColorTable(BITMAPINFOHEADER* target, const BITMAPINFOHEADER* source) const;

    // The 256-entry popularity palette of a 16-, 24- or 32-bit picture;
    // returns 0 and writes nothing for 8 bits or fewer.
    int BuildPopularityPalette(const BITMAPINFOHEADER* source, RGBQUAD* table) const;
    // The same for a header whose rows lie at `rows`.
    int BuildPopularityPalette(const BITMAPINFOHEADER* source, const std::uint8_t* rows, RGBQUAD* table) const;

private:
    int FillColorTable(BITMAPINFOHEADER* target, const BITMAPINFOHEADER* source, const std::uint8_t* rows) const;
};

}  // namespace brisolent::color
