// The distinct opaque colours of frames, when there are few enough to keep
// every one: charts, user interfaces and screen recordings usually have far
// fewer than 256.
#pragma once

#include <cstddef>

#include "color/rgba_frame.h"

namespace brisolent::color {

// Fills `palette` with the distinct opaque colours of `frames` in the order
// they first appear (frame by frame, rows top first), and returns true, when
// there are at most `maxColors` (1 to 256) of them. Returns false, with
// palette->count 0, when there are more. Frames with no opaque pixel give an
// empty palette. Needs no working memory.
bool CollectExactColors(const RgbaFrame* frames, std::size_t frameCount, std::uint32_t maxColors,
                        Palette* palette);

}  // namespace brisolent::color
