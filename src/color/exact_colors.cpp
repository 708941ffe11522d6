#include "color/exact_colors.h"

#include <cstring>

namespace brisolent::color {
namespace {

// Open addressing over packed colours; a slot holds the colour with bit 24
// set, so that 0 marks an empty slot. 1024 slots keep at most 257 colours
// at a load of one in four.
constexpr std::uint32_t kSlots = 1024;
constexpr std::uint32_t kUsed = 1u << 24;

inline std::uint32_t Slot(std::uint32_t key) { return (key * 0x9E3779B1u) >> 22; }

}  // namespace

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
            std::uint32_t slot = Slot(key);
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
