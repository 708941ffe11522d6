#include "color/exact_colors.h"

#include <algorithm>
#include <cstring>

namespace brisolent::color {

namespace {

// Open addressing over 1024 slots, at most 256 of them used: probes stay
// short. A slot's colour counts only when its index is set.
constexpr unsigned kSlots = 1024;

inline unsigned SlotOf(std::uint32_t colour) { return (colour * 0x9E3779B1u) >> 22; }

}  // namespace

unsigned ExactColors(const std::uint8_t* rgba, std::size_t count, unsigned limit, std::uint8_t* indices,
                     std::uint32_t* colors) {
    std::uint32_t keys[kSlots];
    std::int16_t slots[kSlots];
    std::memset(slots, 0xFF, sizeof slots);
    unsigned found = 0;
    std::uint32_t last = 0;
    std::uint8_t lastIndex = 0;
    bool haveLast = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t colour = LoadRgba(rgba + 4 * i);
        if (haveLast && colour == last) {
            indices[i] = lastIndex;
            continue;
        }
        unsigned slot = SlotOf(colour);
        while (slots[slot] >= 0 && keys[slot] != colour) slot = (slot + 1) & (kSlots - 1);
        if (slots[slot] < 0) {
            if (found == limit) return 0;
            keys[slot] = colour;
            slots[slot] = static_cast<std::int16_t>(found);
            colors[found++] = colour;
        }
        last = colour;
        lastIndex = static_cast<std::uint8_t>(slots[slot]);
        haveLast = true;
        indices[i] = lastIndex;
    }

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

}  // namespace brisolent::color
