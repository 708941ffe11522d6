// Picture resizing for --width and --height: area averaging along an axis
// that shrinks, Lanczos-3 along an axis that grows, each axis on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dib.h"

namespace brisolent::tool {

// 8-bit samples, `channels` to a pixel (3, or 4 with alpha last), rows
// `stride` bytes apart (negative when they are stored bottom row first).
struct PixelRows {
    std::uint8_t* top = nullptr;  // the top row's first byte
    std::uint32_t width = 0, height = 0;
    std::ptrdiff_t stride = 0;
};

// Resizes `from` into `to` (both of `channels` channels). With alpha,
// colours are weighted by their alpha, so that transparent pixels lend no
// colour to their neighbours.
void Resample(const PixelRows& from, const PixelRows& to, unsigned channels);

// The size to resize a `width` x `height` picture to: `wanted` sides of 0
// follow the other side's scale (the picture keeps its aspect ratio); both 0
// keeps the size. Sides are rounded and at least 1.
void TargetSize(std::uint32_t width, std::uint32_t height, std::uint32_t wantedWidth, std::uint32_t wantedHeight,
                std::uint32_t* outWidth, std::uint32_t* outHeight);

// The frame as 24-bit rows, or 32-bit rows with alpha when it has alpha.
std::string ExpandDib(const Dib& from, Dib* to);

// The frame at the given size, as 24-bit rows (32-bit with alpha when it has
// alpha); frames of other depths are expanded first. Returns an empty string
// or why not.
std::string ResizeDib(const Dib& from, std::uint32_t width, std::uint32_t height, Dib* to);

}  // namespace brisolent::tool
