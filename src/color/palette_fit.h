// Whether a palette made for one frame still serves another: a palette kept
// across frames keeps a still scene's indices identical from frame to frame
// (no colour flicker) and writes no second colour table, but only while it
// renders the new frame about as well as the frame it was made for.
#pragma once

#include <cstddef>

#include "color/rgba_frame.h"

namespace brisolent::color {

// How far the opaque pixels of a frame lie from their nearest palette
// entries, in squared red, green and blue distance.
struct PaletteError {
    double mean = 0;        // over the opaque pixels; 0 when there are none
    std::uint32_t max = 0;  // the worst pixel
};

// Measures `frame` against `palette` (Remap can do the same while it maps
// the frame). Returns false when working memory cannot be obtained.
bool MeasurePaletteError(const RgbaFrame& frame, const Palette& palette, PaletteError* error);

// Whether a frame whose error against a palette is `candidate` is served by
// it as well as the frame it was made for, whose error is `reference`: the
// mean error no more than a quarter higher (plus half a unit), and no pixel
// further from the palette than the reference's worst one by more than 4
// levels a component. A palette that holds its frame's colours exactly
// takes only frames it holds exactly too.
bool PaletteStillFits(const PaletteError& reference, const PaletteError& candidate);

// What PaletteStillFits(reference, ...) allows a frame of `opaquePixels`
// opaque pixels: its worst pixel and the sum of its squared distances. A
// frame past either does not fit, however the rest of it turns out.
struct FitLimit {
    std::uint32_t max = 0;
    double sum = 0;
};
FitLimit FitLimitFor(const PaletteError& reference, std::size_t opaquePixels);

}  // namespace brisolent::color
