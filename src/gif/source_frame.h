// A caller's picture header, checked once at the door into the one value the
// rest of the library takes as given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brisolent.h"
#include "color/dib.h"

namespace brisolent::gif {

struct SourceFrame {
    std::uint16_t width = 0;   // 1 to 65535 pixels
    std::uint16_t height = 0;  // 1 to 65535 rows
    std::uint16_t depth = 0;   // 1, 2, 4, 8, 16, 24 or 32 bits per pixel
    std::uint32_t stride = 0;  // bytes from one row to the next
    std::size_t rowBytes = 0;  // stride x height, for a frame
    bool topDown = false;      // the caller's rows are stored top row first
    // A header of these fields with a positive height and biSize 40; for an
    // indexed picture it is the caller's header, followed by its 2^depth
    // colour entries: those its table holds (color::IndexedTableEntries),
    // zeros for the rest.
    alignas(BITMAPINFOHEADER) std::uint8_t headerBlock[color::kMaxHeaderBlock] = {};

    const BITMAPINFOHEADER* header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(headerBlock); }
    const RGBQUAD* colors() const { return reinterpret_cast<const RGBQUAD*>(headerBlock + color::kHeaderSize); }
    bool indexed() const { return depth <= 8; }
};

// Fills `frame` from `header` when it describes a picture the stream can
// hold; returns nullptr, or a short reason and leaves `frame` unspecified.
// For a frame (`isFrame`), a picture of 8 bits or more is reduced to 8-bit
// rows whose stride must fit in 16 bits, so its width is at most 65532, and
// its rows must fit in memory; a stream's first header may be 65535 wide and
// describes no rows.
const char* CheckSourceFrame(const BITMAPINFOHEADER* header, bool isFrame, SourceFrame* frame);

}  // namespace brisolent::gif
