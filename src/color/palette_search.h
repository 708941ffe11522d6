// The nearest entry of a palette to a colour: least squared distance over
// red, green and blue, ties to the lowest index. Exact for any palette; this
// is NearestColor over a Palette's entries.
#pragma once

#include "color/rgba_frame.h"
#include "color/nearest_color.h"

namespace brisolent::color {

class PaletteSearch {
public:
    // palette.count 1 to 256 (an empty palette is searched as one black
    // entry). Check ok() after construction.
    explicit PaletteSearch(const Palette& palette);
    bool ok() const { return nearest_.ok(); }
    // Searches `palette` from now on, in the memory it has. Only after ok().
    void Reset(const Palette& palette);

    // The search holds the palette with red where NearestColor has blue (the
    // distance is the same either way), so that a pixel's first three bytes
    // are the colour as it packs them.
    std::uint8_t Find(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return nearest_.Find(r, g, b); }
    // The nearest entry and its squared distance, as (distance << 8) | entry.
    std::uint32_t FindWithDistance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return nearest_.FindWithDistance(r, g, b);
    }
    // Find for `count` RGBA pixels, adding their squared distances to *sum
    // and raising *max to the greatest.
    void FindRowMeasured(const std::uint8_t* rgba, std::size_t count, std::uint8_t* indices, std::uint64_t* sum,
                         std::uint32_t* max) {
        nearest_.FindRowMeasured(rgba, count, indices, sum, max);
    }

private:
    NearestColor nearest_;
};

}  // namespace brisolent::color
