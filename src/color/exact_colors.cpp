#include "color/exact_colors.h"

#include <algorithm>
#include <cstring>

namespace brisolent::color {

namespace {

// Open addressing over 1024 slots, at most 256 of them used: probes stay
// short. A slot's colour counts only when its index is set.
constexpr unsigned kSlots = 1024;

inline unsigned SlotOf(std::uint32_t colour) { return (colour * 0x9E3779B1u) >> 22; }

// CollectExactColors keeps colours in the slots themselves, each with bit 24
// set, so that 0 marks an empty slot.
constexpr std::uint32_t kUsed = 1u << 24;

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

bool CollectExactColors(const RgbaFrame* frames, std::size_t frameCount, std::uint32_t maxColors,
                        Palette* palette) {
    if (maxColors > 256) maxColors = 256;
    std::uint32_t table[kSlots];
    std::memset(table, 0, sizeof table);
    palette->count = 0;
    std::uint32_t last = 0;  // no colour matches it: every key has kUsed set
    for (std::size_t f = 0; f < frameCount; ++f) {
        std::size_t pixels = 0;
        if (!PixelCount(frames[f], &pixels)) return palette->count = 0, false;
        const std::uint8_t* p = frames[f].pixels;
        for (std::size_t i = 0; i < pixels; ++i, p += 4) {
            if (!IsOpaque(p)) continue;
            const std::uint32_t key = p[0] | (p[1] << 8) | (p[2] << 16) | kUsed;
            if (key == last) continue;
            last = key;
            std::uint32_t slot = SlotOf(key);
            while (table[slot] != 0 && table[slot] != key) slot = (slot + 1) & (kSlots - 1);
            if (table[slot] == key) continue;
            if (palette->count == maxColors) return palette->count = 0, false;
            table[slot] = key;
            palette->colors[palette->count++] = Rgb{p[0], p[1], p[2]};
        }
    }
    return true;
}

}  // namespace brisolent::color
