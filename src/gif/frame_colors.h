// A frame's palette: the frame's own colours when it has at most 256,
// otherwise a reduction; and the frame's pixels as indices into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gif/adaptive_colors.h"
#include "gif/frame_input.h"
#include "gif/row_bands.h"
#include "platform/memory.h"

namespace brisolent::gif {

// A frame ready to be placed and written: indices top row first, `stride`
// bytes apart, into `colors` (RGBA as color::LoadRgba reads them).
struct IndexedFrame {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    std::uint32_t delay = 0;
    platform::Block indices;
    std::size_t stride = 0;
    std::uint32_t colors[256] = {};
    unsigned count = 0;    // entries in use, 1 to 256
    int transparent = -1;  // the transparent index, -1 for none
    // Set where every entry but the transparent one has pixels, and the
    // transparent one has them when `clearUsed`: the entries used are then
    // known without a search of the indices.
    bool entriesKnown = false;
    bool clearUsed = false;
};

enum class Reduction { kCubeOrdered, kCubeDiffusion, kCubeNearest, kPopularity, kAdaptive };

// Indexes `frame`: an indexed frame's pixels become the indices (the block
// is taken), an RGBA frame's are left as they were. Indexed frames, and frames with
// at most 256 colours (under kAdaptive, at most `adaptive`'s colours),
// transparency counted as one, keep exactly their colours; others go
// through `reduction`, kAdaptive onto the palette that `adaptive` keeps
// across frames. False when working memory cannot be had. `rows` may share
// the per-pixel work among threads; the result does not depend on it.
// The indices of an RGBA frame go into `*spare` when it is given and large
// enough (the block is taken; every index is written), else into a new block.
bool ChooseColors(NormalFrame& frame, Reduction reduction, AdaptivePalette& adaptive, RowRunner& rows,
                  IndexedFrame* out, platform::Block* spare = nullptr);

}  // namespace brisolent::gif
