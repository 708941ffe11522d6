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

    std::uint8_t Find(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return nearest_.Find(b, g, r); }
    // The nearest entry and its squared distance, as (distance << 8) | entry.
    std::uint32_t FindWithDistance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return nearest_.FindWithDistance(b, g, r);
    }

private:
    NearestColor nearest_;
};

}  // namespace brisolent::color
