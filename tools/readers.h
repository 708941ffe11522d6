// Readers turn the bytes of one picture into a frame the library takes.
// Alpha is composited onto `background`, or, when it is null, kept: pictures
// with partial alpha become 32-bit frames with alpha (indexed ones keep
// their alpha in the colour table). They
// trust nothing in their input: every size is checked against the buffer and
// against kMaxFrameBytes before anything is read or allocated. Frames come
// out bottom row first, as the library takes them without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dib.h"

namespace brisolent::tool {

// Windows bitmaps: BI_RGB at 1, 2, 4, 8, 16, 24 and 32 bits, BI_BITFIELDS
// (masks other than 5-5-5 and 8-8-8 become 24-bit), RLE4 and RLE8, bottom-up
// and top-down, with any header from the 12-byte core header to version 5.
// An alpha mask that any pixel uses is alpha.
ReadResult ReadBmp(const std::uint8_t* data, std::size_t size, const Color* background);

// PNG through libspng. Palette pictures stay indexed; every other kind
// becomes 24-bit, or 32-bit when alpha is kept and some pixel has it.
ReadResult ReadPng(const std::uint8_t* data, std::size_t size, const Color* background);

// Baseline and progressive JPEG through libjpeg-turbo, as 24-bit frames.
// Grey pictures become grey 24-bit frames; a truncated or damaged file is
// refused.
ReadResult ReadJpeg(const std::uint8_t* data, std::size_t size);
bool IsJpeg(const std::uint8_t* data, std::size_t size);

// BMP, PNG or JPEG, told apart by their signatures.
ReadResult ReadImage(const std::uint8_t* data, std::size_t size, const Color* background);

// Whether `data` starts like a BMP, PNG or JPEG file: "" when it does, else why not.
// Needs no more than the first 8 bytes.
std::string CheckSignature(const std::uint8_t* data, std::size_t size);

// The size and depth a BMP, PNG or JPEG header announces, read without decoding or
// allocating anything. `bitCount` is the frame's depth as the readers make it
// (8 or more for every picture that does not stay indexed below 8 bits).
// False when the header cannot be read; the reader then says why.
struct FrameShape {
    std::uint64_t width = 0, height = 0;
    unsigned bitCount = 0;
};
bool PeekShape(const std::uint8_t* data, std::size_t size, FrameShape* shape);
bool PeekJpegShape(const std::uint8_t* data, std::size_t size, FrameShape* shape);

enum class PixelFormat { kBgr24, kBgra, kRgb24, kRgba };
unsigned BytesPerPixel(PixelFormat format);

// One frame of packed raw pixels, top row first, no row padding: exactly
// width x height x BytesPerPixel bytes.
ReadResult ReadRaw(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                   PixelFormat format, const Color* background);

}  // namespace brisolent::tool
