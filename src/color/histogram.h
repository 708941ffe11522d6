// The colour histogram a quantiser works on: opaque pixels gathered into
// bins of the top 6 bits of each component (the top 5 when the frames have
// too many colours for the finer grid to stay small), each bin keeping its
// pixels' count and mean colour. When there are no more than kMaxExactColors
// distinct colours, each is a bin of its own.
#pragma once

#include <cstddef>

#include "color/rgba_frame.h"
#include "platform/memory.h"

namespace brisolent::color {

struct ColorBin {
    float r, g, b;   // the mean colour of the bin's pixels
    float weight;    // how many pixels fell in it
};

// The most bins a histogram hands back.
constexpr std::uint32_t kMaxBins = 32768;
// The most colours kept as bins of their own. More entries cost the
// quantiser time in proportion; beyond this many, bins lose little.
constexpr std::uint32_t kMaxExactColors = 8192;

// Working memory that BuildHistogram can keep from one call to the next,
// so that a run of frames neither allocates nor clears its counts (4 MiB,
// and 1 MiB of marks) for every frame: the blocks are kept zero-filled
// between calls. Empty until first used; one call at a time.
struct HistogramMemory {
    platform::Block counts;
    platform::Block exact;
    platform::Block marks;
};

// Reads the opaque pixels of `frames`, all of them when there are at most
// `sampleBudget` pixels in all, else about that many spread evenly over
// every frame (the same ones on every call), and stores the occupied bins,
// in order of their colour, in memory it allocates into `storage`. Returns
// false when memory cannot be obtained; *count is 0 when no opaque pixel was
// read. With `memory`, its working memory is used, and allocated into it
// when it has none yet.
bool BuildHistogram(const RgbaFrame* frames, std::size_t frameCount, std::size_t sampleBudget,
                    platform::Block* storage, ColorBin** bins, std::uint32_t* count,
                    HistogramMemory* memory = nullptr);

}  // namespace brisolent::color
