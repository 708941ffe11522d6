#include "gif/image_sink.h"

#include <cstring>

namespace brisolent::gif {

// Eight indices at a time: a word the same as the one before takes the
// mapped word before, which in flat areas is most. The word of eight zeros
// maps to eight times map[0], so the first word needs no case of its own.
void MapIndices(std::uint8_t* top, std::size_t stride, std::uint32_t width, std::uint32_t height,
                const std::uint8_t* map) {
    std::uint64_t last = 0;
    std::uint64_t lastMapped = map[0] * 0x0101010101010101ull;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = top + y * stride;
        std::uint32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + x, sizeof word);
            if (word != last) {
                last = word;
                for (unsigned k = 0; k < 8; ++k) row[x + k] = map[row[x + k]];
                std::memcpy(&lastMapped, row + x, sizeof lastMapped);
            } else {
                std::memcpy(row + x, &lastMapped, sizeof lastMapped);
            }
        }
        for (; x < width; ++x) row[x] = map[row[x]];
    }
}

}  // namespace brisolent::gif
