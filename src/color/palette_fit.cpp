#include "color/palette_fit.h"

#include <algorithm>

#include "color/palette_search.h"

namespace brisolent::color {

bool MeasurePaletteError(const RgbaFrame& frame, const Palette& palette, PaletteError* error) {
    *error = PaletteError{};
    PaletteSearch search(palette);
    if (!search.ok()) return false;
    std::size_t pixels = 0;
    if (!PixelCount(frame, &pixels)) return false;
    double sum = 0;
    std::size_t opaque = 0;
    std::uint32_t worst = 0;
    const std::uint8_t* p = frame.pixels;
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        if (!IsOpaque(p)) continue;
        const std::uint32_t d = search.FindWithDistance(p[0], p[1], p[2]) >> 8;
        sum += d;
        worst = std::max(worst, d);
        ++opaque;
    }
    error->mean = opaque == 0 ? 0 : sum / static_cast<double>(opaque);
    error->max = worst;
    return true;
}

namespace {

constexpr std::uint32_t kMaxMargin = 3 * 4 * 4;

double MeanLimit(const PaletteError& reference) { return reference.mean * 1.25 + 0.5; }

}  // namespace

bool PaletteStillFits(const PaletteError& reference, const PaletteError& candidate) {
    // A palette that reproduces its frame exactly is kept only while it
    // reproduces the new one exactly too.
    if (reference.max == 0) return candidate.max == 0;
    return candidate.mean <= MeanLimit(reference) && candidate.max <= reference.max + kMaxMargin;
}

FitLimit FitLimitFor(const PaletteError& reference, std::size_t opaquePixels) {
    FitLimit limit;
    if (reference.max == 0) return limit;
    limit.max = reference.max + kMaxMargin;
    limit.sum = MeanLimit(reference) * static_cast<double>(opaquePixels);
    return limit;
}

}  // namespace brisolent::color
