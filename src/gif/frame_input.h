// A caller's frame in any of the public pixel layouts, brought to the one
// layout the rest of the encoder works on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brisolent.h"
#include "gif/row_bands.h"
#include "platform/memory.h"

namespace brisolent::gif {

// Packed, top row first: RGBA8 pixels (width x 4 bytes a row) whose alpha is
// 0 with red, green and blue 0 (transparent) or 255 (opaque); or, for an
// indexed frame, one index byte per pixel (width bytes a row) and its
// palette of RGBA entries, alpha 0 (transparent) or 255.
struct NormalFrame {
    std::uint32_t width = 0, height = 0;
    bool indexed = false;
    // Every pixel is opaque: the caller's format has no alpha.
    bool opaque = false;
    platform::Block pixels;
    std::size_t capacity = 0;  // bytes of the pixels' block
    std::uint32_t palette[256] = {};  // indexed: as color::LoadRgba reads them
    unsigned paletteSize = 0;
};

// The bytes of one pixel of `format`, 0 for a format that is not one of
// the public ones.
unsigned PixelBytes(std::int32_t format);

enum class NormaliseResult { kOk, kNoMemory, kIndexOutOfRange };

// Converts `frame`, whose fields the caller has checked: a known format,
// width and height 1 to 65535, a stride of 0 or at least a row's bytes
// either way, and for INDEXED8 a palette of 1 to 256 entries. On
// kIndexOutOfRange, *badX and *badY locate the first index at or past the
// palette's size. The rows are converted in bands through `rows`. The
// pixels go into the block `out` holds when it is large enough (a frame
// after another of its size needs no new memory), else into a new one.
NormaliseResult NormaliseFrame(const brisolent_frame& frame, NormalFrame* out, std::uint32_t* badX,
                               std::uint32_t* badY, RowRunner& rows);

// Converts row `y` (0 the top row) of `frame`, checked as for
// NormaliseFrame and not INDEXED8, into `out`: width x 4 bytes of RGBA as
// NormaliseFrame gives them.
void NormaliseRow(const brisolent_frame& frame, std::uint32_t y, std::uint8_t* out);

}  // namespace brisolent::gif
