// Adding one frame to a stream: reduce it to at most 8 bits per pixel, grow
// the logical screen, write its records and its image data.
#pragma once

#include <cstdint>

#include "brisolent.h"
#include "color/bitmap_converter.h"
#include "gif/stream_file.h"

namespace brisolent::gif {

// The FrameOptions bits AddFrame reads (include/brisolent.h).
namespace option {
constexpr std::uint8_t kDitherOrdered = 1u << 1;    // dither: ordered dither onto the cube; wins over bit 0
constexpr std::uint8_t kDitherDiffusion = 1u << 0;  // dither: error diffusion onto the cube
constexpr std::uint8_t kCenter = 1u << 0;           // center: centre the frame on the logical screen
}  // namespace option

struct ScreenSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Appends the frame to `file`. Returns nullptr on success, else the reason;
// a refused or failed frame leaves the file, its byte count and `screen`
// as they were.
const char* AddFrame(StreamFile& file, ScreenSize& screen, bool& interlaced, const color::BitmapConverter& converter,
                     const BITMAPINFOHEADER* header, const void* bits, const FrameOptions* options);

}  // namespace brisolent::gif
