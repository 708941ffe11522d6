// The error diffusion one pixel at a time, for builds without SSE2 (32-bit
// Windows builds, and BRISOLENT_PORTABLE=ON).
#include "color/dither_kernels.h"

#if !BRISOLENT_DIFFUSION_SSE2

#include "color/dib.h"
#include "platform/memory.h"

namespace brisolent::color::dither {

namespace {

// One error cell per column: the pending error of each component, at most 48
// (at most 15 + 3 + 9 from the row before and 21 from the left neighbour).
struct ErrorCell {
    std::uint8_t red, green, blue;
};

// For x = value + pending error, saturated at 255: the level x / 51 and the
// four shares of the error x % 51, each truncated on its own: 7/16 to the
// right, 1/16 lower right, 5/16 below, 3/16 lower left.
struct Shares {
    std::uint8_t level, right, lowerRight, below, lowerLeft;
};

struct DiffusionTable {
    Shares entries[256] = {};
    constexpr DiffusionTable() {
        for (int x = 0; x < 256; ++x) {
            const int e = x % 51;
            entries[x] = Shares{static_cast<std::uint8_t>(x / 51), static_cast<std::uint8_t>((7 * e) >> 4),
                                static_cast<std::uint8_t>(e >> 4), static_cast<std::uint8_t>((5 * e) >> 4),
                                static_cast<std::uint8_t>((3 * e) >> 4)};
        }
    }
};

constexpr DiffusionTable kDiffusion{};

// One component through one row. The right share travels in `carry` rather
// than through the cell; the shares for the row below gather in a window of
// two cells, `left` (cell j - 1, complete once column j has added its
// lower-left share) and `here` (cell j), and are stored as they complete, so
// the next row's cells are written once each and need no clearing. At the
// first column the lower-left share lands below, at the last column the
// lower-right share lands below and the right share is dropped. The last
// row's shares go to cells that are never read.
struct Channel {
    unsigned carry = 0, left = 0, here = 0;

    // Quantises value v at column j (not the last) and returns its level.
    inline unsigned Step(unsigned v, unsigned pending, bool first, std::uint8_t* nextLeft) {
        unsigned x = v + pending + carry;
        if (x > 255) x = 255;
        const Shares s = kDiffusion.entries[x];
        if (first) {
            here += s.below + s.lowerLeft;
        } else {
            *nextLeft = static_cast<std::uint8_t>(left + s.lowerLeft);
            here += s.below;
        }
        left = here;
        here = s.lowerRight;
        carry = s.right;
        return s.level;
    }

    // The last column: stores cells j - 1 and j.
    inline unsigned Last(unsigned v, unsigned pending, std::uint8_t* nextLeft, std::uint8_t* nextHere) {
        unsigned x = v + pending + carry;
        if (x > 255) x = 255;
        const Shares s = kDiffusion.entries[x];
        *nextLeft = static_cast<std::uint8_t>(left + s.lowerLeft);
        *nextHere = static_cast<std::uint8_t>(here + s.below + s.lowerRight);
        return s.level;
    }
};

template <unsigned kBitCount>
void DiffuseTyped(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t width, std::uint32_t height,
                  ErrorCell* current, ErrorCell* next) {
    constexpr unsigned kPixelBytes = kBitCount / 8;
    const std::size_t sourceStride = RowStride(width, kBitCount);
    const std::size_t columns = RowStride(width, 8);  // at least 4
    const std::size_t last = columns - 1;
    const std::size_t sourceEnd = sourceStride * height;
    for (std::uint32_t i = 0; i < height; ++i) {
        ErrorCell* swap = current;
        current = next;
        next = swap;
        const std::size_t rowStart = i * sourceStride;
        std::uint8_t* out = destination + i * columns;
        Channel blue, green, red;
        // Columns past the width read on through the row padding into the
        // next row; bytes past the last row read as black.
        auto pixelAt = [&](std::size_t j) {
            const std::size_t offset = rowStart + j * kPixelBytes;
            Bgr pixel{0, 0, 0};
            if (j < width || offset + kPixelBytes <= sourceEnd) pixel = ReadPixel(source + offset, kBitCount);
            return pixel;
        };
        auto step = [&](std::size_t j, bool first) {
            const Bgr p = pixelAt(j);
            const ErrorCell c = current[j];
            ErrorCell* below = first ? next : next + j - 1;
            const unsigned b = blue.Step(p.blue, c.blue, first, &below->blue);
            const unsigned g = green.Step(p.green, c.green, first, &below->green);
            const unsigned r = red.Step(p.red, c.red, first, &below->red);
            out[j] = static_cast<std::uint8_t>(36 * b + 6 * g + r);
        };
        step(0, true);
        // Inside the picture every pixel is there to read.
        const std::size_t inside = width < last ? width : last;
        for (std::size_t j = 1; j < inside; ++j) {
            const std::uint8_t* p = source + rowStart + j * kPixelBytes;
            const Bgr pixel = ReadPixel(p, kBitCount);
            const ErrorCell c = current[j];
            ErrorCell* below = next + j - 1;
            const unsigned b = blue.Step(pixel.blue, c.blue, false, &below->blue);
            const unsigned g = green.Step(pixel.green, c.green, false, &below->green);
            const unsigned r = red.Step(pixel.red, c.red, false, &below->red);
            out[j] = static_cast<std::uint8_t>(36 * b + 6 * g + r);
        }
        for (std::size_t j = inside > 1 ? inside : 1; j < last; ++j) step(j, false);
        const Bgr p = pixelAt(last);
        const ErrorCell c = current[last];
        const unsigned b = blue.Last(p.blue, c.blue, &next[last - 1].blue, &next[last].blue);
        const unsigned g = green.Last(p.green, c.green, &next[last - 1].green, &next[last].green);
        const unsigned r = red.Last(p.red, c.red, &next[last - 1].red, &next[last].red);
        out[last] = static_cast<std::uint8_t>(36 * b + 6 * g + r);
    }
}

}  // namespace

bool DiffuseRows(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t w, std::uint32_t h,
                 unsigned bitCount) {
    // Two rows of (columns + 2) cells, 3 bytes each. Cells past the last
    // column only exist to keep the row length of the layout.
    std::size_t cells = 0, rowsBytes = 0;
    if (!platform::CheckedAdd(RowStride(w, 8), 2, &cells) ||
        !platform::CheckedMultiply(cells, 2 * sizeof(ErrorCell), &rowsBytes)) {
        return false;
    }
    platform::Block rows(rowsBytes);
    if (!rows) return false;
    auto* current = reinterpret_cast<ErrorCell*>(rows.get());
    ErrorCell* next = current + cells;
    if (bitCount == 16) DiffuseTyped<16>(source, destination, w, h, current, next);
    else if (bitCount == 24) DiffuseTyped<24>(source, destination, w, h, current, next);
    else DiffuseTyped<32>(source, destination, w, h, current, next);
    return true;
}

}  // namespace brisolent::color::dither

#endif  // !BRISOLENT_DIFFUSION_SSE2
