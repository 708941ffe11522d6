// The drawing services behind bitmap conversion: a surface in the packed
// bitmap row layout with its colour table, the blit that re-expresses one
// surface's pixels in another's format, its scaled form, the nearest-colour
// search that serves indexed targets, and the stock 16-colour palette.
#pragma once

#include <cstdint>

#include "brisolent.h"
#include "platform/memory.h"

namespace brisolent::platform {

// Rows bottom row first, each padded to a multiple of 4 bytes; 1, 2, 4 or 8
// bits are indices into the colour table (leftmost pixel in the high bits),
// 16 bits a 5-5-5 word (bit 15 ignored), 24 and 32 bits blue, green, red
// (and a spare byte).
class Surface {
public:
    Surface() = default;

    // Allocates width x height zero-filled pixels (every index 0, every
    // colour black) and a colour table of black entries. False, with nothing
    // held, for a size that is not positive or does not fit, a bit count
    // other than 1, 2, 4, 8, 16, 24 or 32, or a failed allocation.
    bool Create(std::int32_t width, std::int32_t height, std::uint16_t bitCount);

    // Reads `pixels`, rows of the layout above, in place instead of holding
    // a copy: the surface can then only be a blit source, and the rows must
    // outlive it. Refuses what Create refuses; allocates nothing.
    bool Borrow(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::uint16_t bitCount);

    // Draws into `pixels`, rows of the layout above, in place instead of
    // into memory of its own, so that a blit can write straight into the
    // caller's result; the rows must outlive the surface. Refuses what Create
    // refuses; allocates nothing.
    bool Attach(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::uint16_t bitCount);

    // The pixel bytes Create would allocate for this geometry, in *size;
    // false for a geometry Create refuses.
    static bool ByteSize(std::int32_t width, std::int32_t height, std::uint16_t bitCount, std::size_t* size);

    // Sets `count` entries from `first`; entries past 256 are ignored.
    void SetColorTable(std::uint32_t first, std::uint32_t count, const RGBQUAD* entries);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::uint16_t bitCount() const { return bitCount_; }
    std::size_t stride() const { return stride_; }
    std::size_t byteSize() const { return stride_ * static_cast<std::size_t>(height_); }
    std::uint8_t* pixels() { return attached_ != nullptr ? attached_ : pixels_.get(); }  // nullptr when borrowed
    const std::uint8_t* pixels() const {
        return borrowed_ != nullptr ? borrowed_ : attached_ != nullptr ? attached_ : pixels_.get();
    }
    const RGBQUAD* colorTable() const { return colors_; }

    static bool SupportedBitCount(unsigned bitCount);

private:
    // Clears the surface and, when the geometry is one it can hold, takes it
    // on and gives the pixel bytes it needs in *size.
    bool Reset(std::int32_t width, std::int32_t height, std::uint16_t bitCount, std::size_t* size);

    Block pixels_;
    const std::uint8_t* borrowed_ = nullptr;
    std::uint8_t* attached_ = nullptr;
    std::int32_t width_ = 0, height_ = 0;
    std::uint16_t bitCount_ = 0;
    std::size_t stride_ = 0;
    RGBQUAD colors_[256] = {};
};

// Draws `source` into `target` with both origins at the top-left pixel,
// re-expressing every source colour in the target's format: the nearest
// colour-table entry for an indexed target, the colour itself (16 bits: its
// top five bits per component) for a direct one.
//
// With equal sizes, or with `stretch` false, pixel (x, y) counted from the
// top-left takes source pixel (x, y); target pixels outside the source keep
// their value. With `stretch` true and a change of size, the whole source is
// scaled onto the target by repeating or dropping whole rows and columns:
// target column x takes source column x * sourceWidth / targetWidth, rows
// likewise, with no blending. False when working memory cannot be had; the
// target is then unchanged.
bool Blit(const Surface& source, Surface* target, bool stretch);

// The stock default palette entry layout: red, green, blue, flags.
struct PaletteEntry {
    std::uint8_t peRed, peGreen, peBlue, peFlags;
};
// The 16 colours of the stock default palette: black, the eight half-bright
// colours, light grey, and the seven bright colours ending in white.
const PaletteEntry* DefaultPalette16();

// The entry of `table` nearest to a colour: least squared distance over red,
// green and blue, ties to the lowest index, so an exact match finds the
// first entry of its colour. Candidates are pruned exactly per cell of
// colour space (8 levels a side), and a lookup measures a cell's candidates
// four at a time, usually one such group. Holds about 1.3 MiB of
// zero-filled working memory, touched as it is used; check ok() after
// construction.
class NearestColor {
public:
    // `count` entries of `table`, 1 to 256; the table is copied. Cells keep
    // their candidates in a pool of at most `poolQuads` groups of four (and
    // are searched over the whole table once it is full); tests pass a
    // small pool to reach that search.
    NearestColor(const RGBQUAD* table, std::uint32_t count, std::uint32_t poolQuads = UINT32_MAX);
    bool ok() const { return static_cast<bool>(memory_); }

    // Inline for the colour asked for last time: runs of one colour cost a
    // compare, with no call.
    std::uint8_t Find(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        const std::uint32_t key = blue | (green << 8) | (red << 16) | kAsked;
        if (key == lastKey_) return lastIndex_;
        lastKey_ = key;
        return lastIndex_ = Search(blue, green, red);
    }

    // Find for `count` colours `step` bytes apart (blue, green, red first),
    // into `indices`: the loop of a blit, with the search inline.
    void FindRow(const std::uint8_t* colours, std::size_t step, std::size_t count, std::uint8_t* indices);

private:
    struct Quad;
    struct Memory;
    // Above any colour (blue low, red high), so that no colour matches the
    // initial lastKey_ of 0.
    static constexpr std::uint32_t kAsked = 1u << 24;

    std::uint8_t Search(std::uint8_t blue, std::uint8_t green, std::uint8_t red);
    // `colour` as Find packs it: blue in bits 0-7, green 8-15, red 16-23;
    // higher bits are ignored.
    std::uint8_t Lookup(std::uint32_t colour);
    std::uint8_t SearchQuads(std::uint32_t record, std::uint8_t blue, std::uint8_t green, std::uint8_t red) const;
    // Builds the group of cells that holds `cell`; returns the cell's record.
    std::uint32_t BuildGroup(unsigned cell);

    Block memory_;
    Memory* m_ = nullptr;
    std::uint32_t lastKey_ = 0;
    std::uint8_t lastIndex_ = 0;
};

}  // namespace brisolent::platform
