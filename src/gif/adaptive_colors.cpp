#include "gif/adaptive_colors.h"

#include "color/exact_colors.h"
#include "color/quantize.h"

namespace brisolent::gif {

namespace {

std::size_t OpaquePixels(const color::RgbaFrame& frame) {
    const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
    // Alpha's top bit, the test of color::IsOpaque, read a pixel a word:
    // a loop over whole words is vectorised, where bytes a pixel apart are
    // read one at a time.
    static_assert(color::kOpaqueAlpha == 128, "opaque is alpha's top bit");
    std::size_t opaque = 0;
    for (std::size_t i = 0; i < pixels; ++i) opaque += color::LoadRgba(frame.pixels + 4 * i) >> 31;
    return opaque;
}

}  // namespace

unsigned AdaptivePalette::Reduce(const color::RgbaFrame& frame, std::uint8_t* indices, std::size_t stride,
                                 std::uint32_t* colors, int* transparent) {
    // Transparency takes one of the table's entries; a table of two keeps
    // both for colours unless the frame needs transparency.
    const std::size_t opaque = OpaquePixels(frame);
    const bool clear = opaque < static_cast<std::size_t>(frame.width) * frame.height;
    const bool spare = clear || (options_.spareEntry && options_.colors > 2);
    const unsigned room = options_.colors - (spare ? 1 : 0);
    color::RemapOptions remap;
    remap.dither = options_.dither;
    remap.quality = options_.quality;

    bool kept = false;
    if (have_ && palette_.count <= room) {
        remap.transparentIndex = clear ? static_cast<int>(palette_.count) : -1;
        // Mapping stops as soon as the palette cannot fit.
        const color::FitLimit limit = color::FitLimitFor(reference_, opaque);
        remap.giveUp = &limit;
        color::PaletteError error;
        if (!color::Remap(frame, palette_, *search_, remap, indices, stride, &error)) return 0;
        kept = color::PaletteStillFits(reference_, error);
        remap.giveUp = nullptr;
    }
    if (!kept) {
        color::QuantizeOptions quantize;
        quantize.maxColors = room;
        quantize.quality = options_.quality;
        color::Palette made;
        color::PaletteError reference;
        if (!color::Quantize(&frame, 1, quantize, &made, &histogram_)) return 0;
        remap.transparentIndex = clear ? static_cast<int>(made.count) : -1;
        if (search_) {
            search_->Reset(made);
        } else {
            search_.emplace(made);
            if (!search_->ok()) {
                search_.reset();
                return 0;
            }
        }
        if (!color::Remap(frame, made, *search_, remap, indices, stride, &reference)) {
            // The search goes back to the palette that is kept.
            if (have_) search_->Reset(palette_);
            return 0;
        }
        palette_ = made;
        reference_ = reference;
        have_ = true;
        ++made_;
    }

    for (unsigned i = 0; i < palette_.count; ++i) {
        const color::Rgb c = palette_.colors[i];
        colors[i] = c.r | (c.g << 8) | (c.b << 16) | 0xFF000000u;
    }
    *transparent = -1;
    unsigned count = palette_.count;
    if (clear) {
        colors[count] = 0;
        *transparent = static_cast<int>(count++);
    }
    return count;
}

}  // namespace brisolent::gif
