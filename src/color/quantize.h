// The adaptive palette: the colours of frames, kept exactly when there are
// few enough, else chosen to keep the error small. A histogram of the
// frames is split, box by box, where the weighted squared error is largest
// (the box with the most error is cut across its axis of greatest variance
// at the point that leaves the least error on both sides), and the box
// means seed a few passes of k-means over the histogram. Distances are
// measured in a perceptual space.
#pragma once

#include <cstddef>

#include "color/histogram.h"
#include "color/rgba_frame.h"

namespace brisolent::color {

// Where the quantiser measures distance. The palette entries are always the
// mean sRGB colours of their pixels. Weighted RGB is the default: on
// photographs, video and renders it gives 0.2 to 1.1 dB more PSNR than
// Oklab and the same SSIM within 0.001 (more on smooth gradients), and
// needs no conversion.
enum class ColorSpace {
    kWeightedRgb,  // sRGB with squared weights 3, 4 and 2 on red, green and blue
    kOklab,        // Oklab
    kRgb,          // plain sRGB
};

struct QuantizeOptions {
    std::uint32_t maxColors = 256;  // 1 to 256; other values are taken as 256
    // 1 to 100; 0 is 80. Sets the k-means passes (1 + quality / 25) and the
    // pixels read (500000 + 60000 x quality, spread over the frames).
    int quality = 80;
    ColorSpace space = ColorSpace::kWeightedRgb;
};

// Chooses at most options.maxColors colours for the opaque pixels of
// `frames` (taken together) into `palette`. When they have no more distinct
// colours than that, the palette is exactly those colours, in the order
// they first appear; otherwise it has no two equal entries. An empty
// palette means there is no opaque pixel. The same frames and options give
// the same palette on every call. Returns false when working memory cannot
// be obtained (palette->count is then 0).
// With `memory`, working memory is kept in it from one call to the next
// (see HistogramMemory); the palette is the same either way.
bool Quantize(const RgbaFrame* frames, std::size_t frameCount, const QuantizeOptions& options, Palette* palette,
              HistogramMemory* memory = nullptr);

}  // namespace brisolent::color
