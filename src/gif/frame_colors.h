// A frame's palette: the frame's own colours when it has at most 256,
// otherwise a reduction; and the frame's pixels as indices into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "color/exact_colors.h"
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
    // The colours are the frame's own, none reduced (an RGBA frame).
    bool exact = false;
    // Entries no pixel uses (a table kept from the frame before holds the
    // colours that went); `transparent` is then -1 unless a pixel is clear.
    unsigned stale = 0;
};

// The pixels of each index of `frame`, into counts[0..255].
void CountIndices(const IndexedFrame& frame, std::uint32_t* counts);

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

// The most colours a frame under `reduction` keeps exactly.
unsigned ExactLimit(Reduction reduction, const AdaptivePalette& adaptive);

// The last RGBA frame's pixels, indices and table of its exact colours,
// kept so that the next frame of its size is indexed from the pixels that
// changed alone. The table then only grows: colours that went stay as
// entries no pixel uses (IndexedFrame::stale), and a colour that comes
// back has its entry again.
class KeptColors {
public:
    // Indexes the caller's `frame` (an RGBA format) onto the kept table, and
    // keeps it in place of the frame before; `out` takes the kept indices,
    // until Return. Each row is converted and compared with the kept one
    // while both are in cache, and only the pixels that changed are stored.
    // False, with nothing kept, where no frame of its size is kept, or the
    // table would grow past 256 entries, or the colours used are more than
    // `limit`; the frame is then still to be converted and indexed whole.
    bool IndexRows(const brisolent_frame& frame, unsigned limit, IndexedFrame* out);
    // Keeps `frame` and `out`, its exact colours: `frame` takes the block of
    // the pixels kept before, and `out` keeps its indices until Return.
    // Returns the block of the indices kept before (empty if none).
    platform::Block Keep(NormalFrame& frame, const IndexedFrame& out);
    // Takes back the indices lent to a frame by IndexRows or Keep: a frame
    // planned from them, whose planner copied them.
    void Return(platform::Block& indices) { indices_ = std::move(indices); }
    // Nothing kept: a frame came that was not indexed here.
    void Drop() { width_ = height_ = 0; }

private:
    std::uint32_t width_ = 0, height_ = 0;  // 0 when nothing is kept
    platform::Block pixels_, indices_;
    platform::Block row_;  // one converted row, for IndexRows
    std::size_t rowRoom_ = 0;
    std::size_t capacity_ = 0;  // bytes of pixels_
    color::ColorSet set_;  // the table's colours, each with its entry
    std::uint32_t colors_[256] = {};
    std::uint32_t uses_[256] = {};  // pixels per entry
};

}  // namespace brisolent::gif
