#include "color/exact_colors.h"

#include <algorithm>
#include <cstring>

namespace brisolent::color {

unsigned ColorsInOrderOfUse(const std::uint8_t* rgba, std::size_t count, unsigned limit, std::uint8_t* indices,
                            std::uint32_t* colors) {
    ColorSet set;
    std::uint32_t last = 0;
    std::uint8_t lastIndex = 0;
    bool haveLast = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t colour = LoadRgba(rgba + 4 * i);
        if (!haveLast || colour != last) {
            const int index = set.Insert(colour, limit);
            if (index < 0) return 0;
            if (static_cast<unsigned>(index) + 1 == set.count()) colors[index] = colour;
            last = colour;
            lastIndex = static_cast<std::uint8_t>(index);
            haveLast = true;
        }
        indices[i] = lastIndex;
    }
    return set.count();
}

unsigned ExactColors(const std::uint8_t* rgba, std::size_t count, unsigned limit, std::uint8_t* indices,
                     std::uint32_t* colors) {
    const unsigned found = ColorsInOrderOfUse(rgba, count, limit, indices, colors);
    if (found == 0) return 0;

    // Ascending order, so that frames with the same colours get the same
    // table whatever order the colours appear in.
    std::uint32_t sorted[256];
    std::memcpy(sorted, colors, found * sizeof *colors);
    std::sort(sorted, sorted + found);
    std::uint8_t remap[256];
    for (unsigned k = 0; k < found; ++k) {
        const std::uint32_t* at = std::lower_bound(sorted, sorted + found, colors[k]);
        remap[k] = static_cast<std::uint8_t>(at - sorted);
    }
    std::memcpy(colors, sorted, found * sizeof *colors);
    for (std::size_t i = 0; i < count; ++i) indices[i] = remap[indices[i]];
    return found;
}

bool ReindexChanged(const std::uint8_t* before, const std::uint8_t* after, std::size_t count, ColorSet& set,
                    std::uint32_t* colors, std::uint8_t* indices, std::uint32_t* uses) {
    std::uint32_t last = 0;
    std::uint8_t lastIndex = 0;
    bool haveLast = false;
    // The counts move a run at a time: pixels given one index, and pixels
    // taken from one, are added up and settled when the index changes, so
    // that a run does not wait on its own count's last store at every pixel.
    std::uint32_t given = 0, taken = 0;
    std::uint8_t takenFrom = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t colour = LoadRgba(after + 4 * i);
        if (colour == LoadRgba(before + 4 * i)) continue;
        if (!haveLast || colour != last) {
            const int index = set.Insert(colour, 256);
            if (index < 0) return false;
            colors[index] = colour;
            uses[lastIndex] += given;
            given = 0;
            last = colour;
            lastIndex = static_cast<std::uint8_t>(index);
            haveLast = true;
        }
        const std::uint8_t old = indices[i];
        if (old != takenFrom) {
            uses[takenFrom] -= taken;
            taken = 0;
            takenFrom = old;
        }
        ++taken;
        ++given;
        indices[i] = lastIndex;
    }
    uses[lastIndex] += given;
    uses[takenFrom] -= taken;
    return true;
}

bool CollectExactColors(const RgbaFrame* frames, std::size_t frameCount, std::uint32_t maxColors,
                        Palette* palette) {
    if (maxColors > 256) maxColors = 256;
    ColorSet set;
    palette->count = 0;
    // Alpha is left out of the key: every opaque pixel's is the same.
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // no key has its top byte set
    std::uint32_t last = kNone;
    for (std::size_t f = 0; f < frameCount; ++f) {
        std::size_t pixels = 0;
        if (!PixelCount(frames[f], &pixels)) return palette->count = 0, false;
        const std::uint8_t* p = frames[f].pixels;
        for (std::size_t i = 0; i < pixels; ++i, p += 4) {
            if (!IsOpaque(p)) continue;
            const std::uint32_t key = p[0] | (p[1] << 8) | (p[2] << 16);
            if (key == last) continue;
            last = key;
            if (set.Insert(key, maxColors) < 0) return palette->count = 0, false;
            if (set.count() > palette->count) palette->colors[palette->count++] = Rgb{p[0], p[1], p[2]};
        }
    }
    return true;
}

}  // namespace brisolent::color
