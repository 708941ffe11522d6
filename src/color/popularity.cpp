#include "color/popularity.h"

#include <algorithm>
#include <cstring>

namespace brisolent::color {

namespace {

// Bin number: blue nibble in bits 8-11, green in 4-7, red in 0-3.
template <unsigned kBits>
unsigned Bin(const std::uint8_t* p) {
    if constexpr (kBits == 16) {
        // 5-5-5 word: the top four bits of each component, bit 15 unread.
        unsigned word = p[0] | (p[1] << 8);
        return (((word >> 1) & 0xF) << 8) | (((word >> 6) & 0xF) << 4) | ((word >> 11) & 0xF);
    } else {
        return ((p[0] >> 4) << 8) | ((p[1] >> 4) << 4) | (p[2] >> 4);
    }
}

// Neighbouring pixels count into two histograms, summed at the end: where
// the pictures repeat a bin (most pixels of a flat chart, many of a
// photograph) each increment does not wait for the one before it to be
// stored.
template <unsigned kBits>
void CountBins(const std::uint8_t* rows, std::size_t stride, unsigned width, unsigned height,
               std::uint32_t* histogram) {
    std::uint32_t second[4096] = {};
    constexpr unsigned kStep = kBits / 8;
    for (unsigned r = 0; r < height; ++r) {
        const std::uint8_t* p = rows + r * stride;
        unsigned c = 0;
        for (; c + 2 <= width; c += 2, p += 2 * kStep) {
            ++histogram[Bin<kBits>(p)];
            ++second[Bin<kBits>(p + kStep)];
        }
        if (c < width) ++histogram[Bin<kBits>(p)];
    }
    for (unsigned bin = 0; bin < 4096; ++bin) histogram[bin] += second[bin];
}

}  // namespace

void PopularityPalette(const std::uint8_t* rows, std::size_t stride, unsigned width, unsigned height,
                       unsigned bitCount, RGBQUAD* table) {
    std::uint32_t histogram[4096] = {};
    if (bitCount == 16) CountBins<16>(rows, stride, width, height, histogram);
    else if (bitCount == 24) CountBins<24>(rows, stride, width, height, histogram);
    else CountBins<32>(rows, stride, width, height, histogram);

    // T, the least t with at most 255 bins above it, is the 256th-largest
    // count (0 when fewer than 256 bins are used).
    std::uint32_t sorted[4096];
    std::memcpy(sorted, histogram, sizeof sorted);
    std::nth_element(sorted, sorted + 255, sorted + 4096, [](std::uint32_t a, std::uint32_t b) { return a > b; });
    const std::uint32_t threshold = sorted[255];

    // Chosen bins in bin order, each at the centre of its bin.
    unsigned k = 0;
    for (unsigned bin = 0; bin < 4096 && k < 256; ++bin) {
        if (histogram[bin] <= threshold) continue;
        table[k++] = RGBQUAD{static_cast<std::uint8_t>((bin >> 8) * 16 + 8),
                             static_cast<std::uint8_t>(((bin >> 4) & 0xF) * 16 + 8),
                             static_cast<std::uint8_t>((bin & 0xF) * 16 + 8), 0};
    }
    // The rest: a fixed ramp, blue and red rising together as green falls.
    const unsigned step = 255 / (256 - k);
    for (unsigned p = k; p < 256; ++p) {
        const auto c = static_cast<std::uint8_t>(p * step);
        table[p] = RGBQUAD{c, static_cast<std::uint8_t>(256 - c), c, 0};
    }
}

}  // namespace brisolent::color
