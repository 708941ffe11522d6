// The colours of pictures of packed RGBA8 pixels, when they have few enough
// to be written exactly: charts, user interfaces and screen recordings
// usually have far fewer than 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "color/rgba_frame.h"

namespace brisolent::color {

// A colour as it lies in memory, read little-endian: red in bits 0-7, green
// 8-15, blue 16-23, alpha 24-31.
inline std::uint32_t LoadRgba(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The distinct colours seen so far, each with its index in order of
// arrival: open addressing over 1024 slots, at most 256 of them used, so
// probes stay short. A slot is empty while its index is negative.
class ColorSet {
public:
    ColorSet() { Clear(); }
    // Empty again.
    void Clear() {
        std::memset(index_, 0xFF, sizeof index_);
        count_ = 0;
    }

    // The index of `colour`, added when new; -1 when it is new and `limit`
    // colours are already in.
    int Insert(std::uint32_t colour, unsigned limit) {
        unsigned slot = (colour * 0x9E3779B1u) >> 22;
        while (index_[slot] >= 0 && keys_[slot] != colour) slot = (slot + 1) & (kSlots - 1);
        if (index_[slot] < 0) {
            if (count_ == limit) return -1;
            keys_[slot] = colour;
            index_[slot] = static_cast<std::int16_t>(count_++);
        }
        return index_[slot];
    }
    unsigned count() const { return count_; }

private:
    static constexpr unsigned kSlots = 1024;
    std::uint32_t keys_[kSlots];
    std::int16_t index_[kSlots];
    unsigned count_ = 0;
};

// Counts the distinct colours of `count` pixels of `rgba`. When there are at
// most `limit` (1 to 256), writes each pixel's index into `indices`
// (`count` bytes), the colours in ascending order of their LoadRgba value
// into `colors`, and returns how many; otherwise returns 0, with `indices`
// holding partial results. Alpha takes part like any component, so a
// picture whose transparent pixels are all (0, 0, 0, 0) spends one colour on
// transparency, and it is the first.
unsigned ExactColors(const std::uint8_t* rgba, std::size_t count, unsigned limit, std::uint8_t* indices,
                     std::uint32_t* colors);

// ExactColors with the colours in order of first appearance, each pixel's
// index among them: for a caller that orders several lists at once.
unsigned ColorsInOrderOfUse(const std::uint8_t* rgba, std::size_t count, unsigned limit, std::uint8_t* indices,
                            std::uint32_t* colors);

// Brings the indices of `count` pixels from the colours `before` to those
// `after` (both RGBA): a pixel whose colour changed takes its new colour's
// index in `set` (the colour added, and put into `colors`, when new) and
// `uses` (pixels per index) follows. False, with the work part done, when
// a colour is new and `set` holds 256 already.
bool ReindexChanged(const std::uint8_t* before, const std::uint8_t* after, std::size_t count, ColorSet& set,
                    std::uint32_t* colors, std::uint8_t* indices, std::uint32_t* uses);

// The opaque colours alone, as a palette for them: fills `palette` with the
// distinct opaque colours of `frames` in the order they first appear (frame
// by frame, rows top first), and returns true, when there are at most
// `maxColors` (1 to 256) of them. Returns false, with palette->count 0, when
// there are more. Frames with no opaque pixel give an empty palette.
bool CollectExactColors(const RgbaFrame* frames, std::size_t frameCount, std::uint32_t maxColors,
                        Palette* palette);

}  // namespace brisolent::color
