// The nearest entry of a colour table to any colour: exact, over any table
// of 1 to 256 entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brisolent.h"
#include "platform/memory.h"

namespace brisolent::color {

// Least squared distance over red, green and blue, ties to the lowest index,
// so an exact match finds the first entry of its colour. Candidates are
// pruned exactly per cell of colour space (8 levels a side), and a lookup
// measures a cell's candidates four at a time, usually one such group. Holds
// about 1.3 MiB of zero-filled working memory, touched as it is used; check
// ok() after construction.
class NearestColor {
public:
    // `count` entries of `table`, 1 to 256 (0 reads as 1, more as 256); the
    // table is copied. Cells keep their candidates in a pool of at most
    // `poolQuads` groups of four (and are searched over the whole table once
    // it is full); tests pass a small pool to reach that search.
    NearestColor(const RGBQUAD* table, std::uint32_t count, std::uint32_t poolQuads = UINT32_MAX);
    bool ok() const { return static_cast<bool>(memory_); }

    // Searches `count` entries of `table` from now on, as if newly made
    // with them, in the memory it has (nothing is allocated). Only after ok().
    void Reset(const RGBQUAD* table, std::uint32_t count);

    // Inline for the colour asked for last time: runs of one colour cost a
    // compare, with no call.
    std::uint8_t Find(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        return static_cast<std::uint8_t>(FindWithDistance(blue, green, red));
    }
    // The nearest entry and its squared distance from the colour, as
    // (distance << 8) | entry.
    std::uint32_t FindWithDistance(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        const std::uint32_t key = blue | (green << 8) | (red << 16) | kAsked;
        if (key == lastKey_) return lastFound_;
        lastKey_ = key;
        return lastFound_ = Search(blue, green, red);
    }

    // Find for `count` colours `step` bytes apart (blue, green, red first),
    // into `indices`.
    void FindRow(const std::uint8_t* colours, std::size_t step, std::size_t count, std::uint8_t* indices);
    // FindRow for colours 4 bytes apart (the fourth byte ignored), adding
    // their squared distances to *sum and raising *max to the greatest.
    void FindRowMeasured(const std::uint8_t* colours, std::size_t count, std::uint8_t* indices, std::uint64_t* sum,
                         std::uint32_t* max);

private:
    struct Memory;
    // Above any colour (blue low, red high), so that no colour matches the
    // initial lastKey_ of 0.
    static constexpr std::uint32_t kAsked = 1u << 24;

    // These answer as FindWithDistance does.
    std::uint32_t Search(std::uint8_t blue, std::uint8_t green, std::uint8_t red);
    // `colour` as Find packs it: blue in bits 0-7, green 8-15, red 16-23;
    // higher bits are ignored.
    std::uint32_t Lookup(std::uint32_t colour);
    // A cell of more than one quad, or one searched over the whole table.
    std::uint32_t SearchCell(std::uint32_t record, std::uint32_t colour) const;
    // Builds the group of cells that holds `cell`; returns the cell's record.
    std::uint32_t BuildGroup(unsigned cell);

    platform::Block memory_;
    Memory* m_ = nullptr;
    std::uint32_t lastKey_ = 0;
    std::uint32_t lastFound_ = 0;
};

}  // namespace brisolent::color
