// The data-less converter: bitmap geometry, and the conversion of a deep
// picture onto its popularity palette.
#pragma once

#include <cstdint>

#include "brisolent.h"
#include "color/dib.h"

namespace brisolent::color {

class BitmapConverter {
public:
    // The geometry operations forward to color/dib.h.
    std::uint32_t DibColorCount(const BITMAPINFOHEADER* header) const { return color::DibColorCount(header); }
    std::uint16_t DibColorTableBytes(const BITMAPINFOHEADER* header) const {
        return color::DibColorTableBytes(header);
    }
    const std::uint8_t* DibPixelRows(const BITMAPINFOHEADER* header) const { return color::DibPixelRows(header); }
    std::int32_t DibRowStride(const BITMAPINFOHEADER* header) const { return color::DibRowStride(header); }

    // Maps the packed 16-, 24- or 32-bit bottom-up picture `source` onto its
    // popularity palette: a new packed 8-bit picture of the same size, every
    // pixel the nearest entry (color/nearest_color.h). `width` and `height`
    // must be the source's and `bitCount` 8; with no change of size,
    // `stretch` changes nothing. The result is 1068 + stride x height bytes
    // from platform::AllocateZeroed, owned by the caller (platform::Release);
    // nullptr for any other request, when the size does not fit, or when
    // memory cannot be obtained.
    std::uint8_t* Convert(const BITMAPINFOHEADER* source, std::int32_t width, std::int32_t height,
                          std::uint16_t bitCount, std::int32_t stretch) const;
    // The same for a header whose rows lie elsewhere, at `rows`: a frame is
    // converted where the caller keeps it, without first being packed
    // behind its header.
    std::uint8_t* Convert(const BITMAPINFOHEADER* source, const std::uint8_t* rows, std::int32_t width,
                          std::int32_t height, std::uint16_t bitCount, std::int32_t stretch) const;

    // Fills the 256-entry colour table that follows the 8-bit `target` with
    // the popularity palette of `source`. Returns 1, or 0 writing nothing for
    // a target of another bit count.
    int FillColorTable(BITMAPINFOHEADER* target, const BITMAPINFOHEADER* source) const;

    // The 256-entry popularity palette (color/popularity.h) of a bottom-up
    // 16-, 24- or 32-bit picture, of the low 16 bits of its width and height;
    // returns 0 and writes nothing for any other picture.
    int BuildPopularityPalette(const BITMAPINFOHEADER* source, RGBQUAD* table) const;

private:
    int FillColorTable(BITMAPINFOHEADER* target, const BITMAPINFOHEADER* source, const std::uint8_t* rows) const;
    int BuildPopularityPalette(const BITMAPINFOHEADER* source, const std::uint8_t* rows, RGBQUAD* table) const;
};

}  // namespace brisolent::color
