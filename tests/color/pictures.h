// Small packed bitmaps built in tests, and the block accounting that shows a
// call left nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "brisolent.h"
#include "color/dib.h"

namespace brisolent::color::testing {

// A packed block: header, `table` (or, when it is empty, the full default
// table of black entries), then height rows of the header's stride.
class Dib {
public:
    Dib(int width, int height, int bitCount, const std::vector<RGBQUAD>& table = {}) {
        BITMAPINFOHEADER h{};
        h.biSize = kHeaderSize;
        h.biWidth = width;
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<std::uint16_t>(bitCount);
        h.biClrUsed = static_cast<std::uint32_t>(table.size());
        stride_ = RowStride(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(bitCount));
        bytes_.resize(kHeaderSize + DibColorTableBytes(&h) + stride_ * static_cast<std::size_t>(height));
        *header() = h;
        for (std::size_t i = 0; i < table.size(); ++i) {
            std::uint8_t* e = bytes_.data() + kHeaderSize + 4 * i;
            e[0] = table[i].rgbBlue, e[1] = table[i].rgbGreen, e[2] = table[i].rgbRed, e[3] = table[i].rgbReserved;
        }
    }

    BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(bytes_.data()); }
    std::uint8_t* rows() { return DibPixelRows(header()); }
    // Row `memoryRow` counts from the first row in memory, the bottom one.
    std::uint8_t* row(int memoryRow) { return rows() + stride_ * static_cast<std::size_t>(memoryRow); }
    std::size_t stride() const { return stride_; }

    // Stores a colour at (x, memoryRow) in the picture's direct-colour format.
    void Put(int x, int memoryRow, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        const int bits = header()->biBitCount;
        std::uint8_t* p = row(memoryRow) + static_cast<std::size_t>(x) * (bits / 8);
        if (bits == 16) {
            unsigned word = ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
            p[0] = static_cast<std::uint8_t>(word), p[1] = static_cast<std::uint8_t>(word >> 8);
        } else {
            p[0] = blue, p[1] = green, p[2] = red;
        }
    }
    void Fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        for (int y = 0; y < header()->biHeight; ++y)
            for (int x = 0; x < header()->biWidth; ++x) Put(x, y, blue, green, red);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t stride_ = 0;
};

// Counts the zero-filled blocks obtained and not yet released while it
// lives (the library takes every block of its own with calloc, and the test
// program watches calloc and free). Under a sanitizer or a memory checker,
// which keep the heap to themselves, nothing is watched and available() is
// false; those tools find leaks on their own.
class LiveBlocks {
public:
    LiveBlocks();
    ~LiveBlocks();
    LiveBlocks(const LiveBlocks&) = delete;
    LiveBlocks& operator=(const LiveBlocks&) = delete;
    bool available() const { return available_; }
    int count() const;

private:
    bool available_ = false;
};

}  // namespace brisolent::color::testing
