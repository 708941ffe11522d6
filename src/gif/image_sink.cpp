#include "gif/image_sink.h"

namespace brisolent::gif {

void MapIndices(std::uint8_t* top, std::size_t stride, std::uint32_t width, std::uint32_t height,
                const std::uint8_t* map) {
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = top + y * stride;
        for (std::uint32_t x = 0; x < width; ++x) row[x] = map[row[x]];
    }
}

}  // namespace brisolent::gif
