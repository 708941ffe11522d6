// Pictures as callers hand them in, with seeded contents, for tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "brisolent.h"
#include "color/dib.h"
#include "support/gif_decode.h"

namespace brisolent::testing {

using Bytes = std::vector<std::uint8_t>;

// The header of a bottom-up picture (top-down for a negative height).
inline BITMAPINFOHEADER MakeHeader(int width, int height, int bits) {
    BITMAPINFOHEADER h{};
    h.biSize = color::kHeaderSize;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<std::uint16_t>(bits);
    return h;
}

// A caller's frame, the one picture the tests build: header with a full
// colour table, rows bottom-up (top-down for a negative height).
struct Picture {
    struct {
        BITMAPINFOHEADER header{};
        RGBQUAD table[256]{};
    } block;
    Bytes rows;
    const BITMAPINFOHEADER* header() const { return &block.header; }
    int width() const { return block.header.biWidth; }
    int height() const { return std::abs(block.header.biHeight); }
    std::size_t stride() const { return static_cast<std::uint32_t>(color::DibRowStride(&block.header)); }

    // The pixel at column x of row y counted from the top.
    const std::uint8_t* At(int x, int y) const {
        int memoryRow = block.header.biHeight > 0 ? height() - 1 - y : y;
        return rows.data() + memoryRow * stride() + x * block.header.biBitCount / 8;
    }
    int Index(int x, int y) const {
        int bits = block.header.biBitCount;
        int memoryRow = block.header.biHeight > 0 ? height() - 1 - y : y;
        std::uint8_t byte = rows[memoryRow * stride() + x * bits / 8];
        int shift = 8 - bits - (x * bits) % 8;
        return (byte >> shift) & ((1 << bits) - 1);
    }
    Rgb Colour(int x, int y) const {
        if (block.header.biBitCount <= 8) {
            const RGBQUAD& q = block.table[Index(x, y)];
            return Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue};
        }
        color::Bgr c = color::ReadPixel(At(x, y), block.header.biBitCount);
        return Rgb{c.red, c.green, c.blue};
    }
    // Row `memoryRow` counts from the first row in memory.
    std::uint8_t* row(int memoryRow) { return rows.data() + stride() * static_cast<std::size_t>(memoryRow); }
    // Stores a colour at (x, memoryRow) in the picture's direct-colour format.
    void Put(int x, int memoryRow, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        const int bits = block.header.biBitCount;
        std::uint8_t* p = row(memoryRow) + static_cast<std::size_t>(x) * (bits / 8);
        if (bits == 16) {
            unsigned word = ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
            p[0] = static_cast<std::uint8_t>(word), p[1] = static_cast<std::uint8_t>(word >> 8);
        } else {
            p[0] = blue, p[1] = green, p[2] = red;
        }
    }
    void Fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) Put(x, y, blue, green, red);
    }
    // The packed block a few internal calls read: header, the colour entries
    // the header announces (color::DibColorCount), rows.
    Bytes Packed() const {
        Bytes packed(color::kHeaderSize + color::DibColorTableBytes(&block.header));
        std::memcpy(packed.data(), &block, packed.size());
        packed.insert(packed.end(), rows.begin(), rows.end());
        return packed;
    }

    // The same picture stored top row first.
    Picture TopDown() const {
        Picture flipped = *this;
        flipped.block.header.biHeight = -height();
        for (int r = 0; r < height(); ++r) {
            std::memcpy(&flipped.rows[r * stride()], &rows[(height() - 1 - r) * stride()], stride());
        }
        return flipped;
    }
};

// Random rows and a random full table; `colours` > 0 makes a 24-bit picture
// of that many colours at the centres of distinct 12-bit bins.
inline Picture MakePicture(int bits, int width, int height, unsigned seed, int colours = 0) {
    Picture p;
    p.block.header = MakeHeader(width, height, bits);
    std::mt19937 random(seed);
    for (RGBQUAD& q : p.block.table) {
        q = RGBQUAD{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                    static_cast<std::uint8_t>(random()), 0};
    }
    p.rows.assign(p.stride() * static_cast<std::size_t>(std::abs(height)), 0);
    for (std::uint8_t& b : p.rows) b = static_cast<std::uint8_t>(random());
    if (colours > 0 && bits == 24) {
        // a few colours at the centres of distinct 12-bit bins
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                unsigned c = random() % colours;
                std::uint8_t* px = &p.rows[y * p.stride() + x * 3];
                px[0] = static_cast<std::uint8_t>(((c * 7) % 16) * 16 + 8);
                px[1] = static_cast<std::uint8_t>(((c * 5 + 3) % 16) * 16 + 8);
                px[2] = static_cast<std::uint8_t>((c % 16) * 16 + 8);
            }
        }
    }
    return p;
}

// Zero rows; `table`, when given, is the colour table and its length
// biClrUsed.
inline Picture BlankPicture(int width, int height, int bits, const std::vector<RGBQUAD>& table = {}) {
    Picture p;
    p.block.header = MakeHeader(width, height, bits);
    p.block.header.biClrUsed = static_cast<std::uint32_t>(table.size());
    std::copy(table.begin(), table.end(), p.block.table);
    p.rows.assign(p.stride() * static_cast<std::size_t>(std::abs(height)), 0);
    return p;
}

// The header of a packed block.
inline const BITMAPINFOHEADER* HeaderOf(const Bytes& packed) {
    return reinterpret_cast<const BITMAPINFOHEADER*>(packed.data());
}

}  // namespace brisolent::testing
