// The reference encoder: the GIF LZW encoder written plainly, with its string
// table as an open-addressing hash table, writing one code at a time through
// PutCode and FlushCodes (code_packer.h). The library's encoder must produce exactly its
// bytes and its loads; the differential test compares the two.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lzw/byte_sink.h"
#include "code_packer.h"
#include "lzw/code_stream.h"

namespace brisolent::lzw::test {

namespace reference {

constexpr std::uint8_t kSmallestMinCodeSize = 2;
constexpr std::uint8_t kMaxCodeWidth = 12;
constexpr std::uint32_t kCodeSpace = 4096;

// 5051 slots, a prime, so that a probe sequence visits every slot; at most
// 4090 strings are stored, so an empty slot always remains.
constexpr std::size_t kSlotCount = 5051;
constexpr std::uint16_t kEmptySlot = 0xFFFF;

constexpr std::uint32_t kPassCount = 4;
constexpr std::uint32_t kPassStart[kPassCount] = {0, 4, 2, 1};
constexpr std::uint32_t kPassStep[kPassCount] = {8, 8, 4, 2};

class StringTable {
public:
    StringTable() : code_(kSlotCount, kEmptySlot), prefix_(kSlotCount), suffix_(kSlotCount) {}

    void Clear() { std::fill(code_.begin(), code_.end(), kEmptySlot); }

    // The slot holding prefix + pixel, or the empty slot where it belongs:
    // hash (pixel << 4) ^ prefix, probing down by 5051 - hash.
    std::size_t Find(std::uint16_t prefix, std::uint8_t pixel) const {
        std::size_t slot = (static_cast<std::size_t>(pixel) << 4) ^ prefix;
        std::size_t step = slot == 0 ? 1 : kSlotCount - slot;
        while (code_[slot] != kEmptySlot && (prefix_[slot] != prefix || suffix_[slot] != pixel)) {
            if (slot < step) slot += kSlotCount;
            slot -= step;
        }
        return slot;
    }
    bool InUse(std::size_t slot) const { return code_[slot] != kEmptySlot; }
    std::uint16_t CodeAt(std::size_t slot) const { return code_[slot]; }
    void Store(std::size_t slot, std::uint16_t code, std::uint16_t prefix, std::uint8_t pixel) {
        code_[slot] = code;
        prefix_[slot] = prefix;
        suffix_[slot] = pixel;
    }

private:
    std::vector<std::uint16_t> code_, prefix_;
    std::vector<std::uint8_t> suffix_;
};

class Compressor {
public:
    Compressor(ByteSink& sink, PackerState* state, std::uint8_t minCodeSize)
        : sink_(sink),
          state_(state),
          minCodeSize_(minCodeSize),
          clearCode_(static_cast<std::uint16_t>(1u << minCodeSize)),
          endCode_(static_cast<std::uint16_t>(clearCode_ + 1)) {
        StartGeneration();
        Put(clearCode_);
    }

    void Add(std::uint8_t pixel) {
        if (!started_) {
            prefix_ = pixel;
            started_ = true;
            return;
        }
        std::size_t slot = table_.Find(prefix_, pixel);
        if (table_.InUse(slot)) {
            prefix_ = table_.CodeAt(slot);
            return;
        }
        Put(prefix_);
        std::uint32_t code = nextCode_;
        if (code < kCodeSpace) {
            table_.Store(slot, static_cast<std::uint16_t>(code), prefix_, pixel);
            ++nextCode_;
        }
        if (code == codeLimit_) {
            if (codeWidth_ < kMaxCodeWidth) {
                ++codeWidth_;
                codeLimit_ <<= 1;
            } else {
                Put(clearCode_);
                StartGeneration();
            }
        }
        prefix_ = pixel;
    }

    // The end code goes at the width a decoder reads after the last prefix,
    // one bit wider when that prefix's string took the limit.
    void Finish() {
        Put(prefix_);
        if (nextCode_ == codeLimit_ && codeWidth_ < kMaxCodeWidth) ++codeWidth_;
        Put(endCode_);
        FlushCodes(sink_, state_);
    }

private:
    void StartGeneration() {
        codeWidth_ = static_cast<std::uint8_t>(minCodeSize_ + 1);
        codeLimit_ = 1u << codeWidth_;
        nextCode_ = clearCode_ + 2u;
        table_.Clear();
    }
    void Put(std::uint16_t code) { PutCode(sink_, code, codeWidth_, state_); }

    ByteSink& sink_;
    PackerState* state_;
    StringTable table_;
    std::uint8_t minCodeSize_;
    std::uint16_t clearCode_, endCode_;
    std::uint32_t nextCode_ = 0, codeLimit_ = 0;
    std::uint8_t codeWidth_ = 0;
    std::uint16_t prefix_ = 0;
    bool started_ = false;
};

inline std::uint8_t PixelAt(const std::uint8_t* row, std::uint32_t x, std::uint32_t bitsPerPixel) {
    if (bitsPerPixel == 8) return row[x];
    std::uint32_t bit = x * bitsPerPixel;
    std::uint32_t shift = 8 - bitsPerPixel - bit % 8;
    return static_cast<std::uint8_t>((row[bit / 8] >> shift) & ((1u << bitsPerPixel) - 1));
}

}  // namespace reference

// The whole image data of a frame, as WriteImageData writes it: the minimum
// code size, the sub-blocks in loads of 32512 bytes, the rest, the
// terminator. Rows bottom row first, taken top first or interlaced.
inline void ReferenceWriteImageData(ByteSink& sink, const std::uint8_t* rows, std::uint16_t width,
                                    std::uint16_t height, std::uint16_t bitsPerPixel, std::uint32_t stride,
                                    bool interlaced) {
    using namespace reference;
    std::vector<std::uint8_t> buffer(kOutputBufferSize);
    PackerState state;
    state.buffer = state.cursor = buffer.data();

    const std::uint8_t minCodeSize =
        static_cast<std::uint8_t>(bitsPerPixel > kSmallestMinCodeSize ? bitsPerPixel : kSmallestMinCodeSize);
    sink.Append(&minCodeSize, 1);
    Compressor compressor(sink, &state, minCodeSize);
    std::uint32_t pass = 0, row = 0;
    while (true) {
        while (row >= height && interlaced && pass + 1 < kPassCount) row = kPassStart[++pass];
        if (row >= height) break;
        const std::uint8_t* source = rows + static_cast<std::size_t>(height - 1 - row) * stride;
        for (std::uint32_t x = 0; x < width; ++x) compressor.Add(PixelAt(source, x, bitsPerPixel));
        row += interlaced ? kPassStep[pass] : 1;
    }
    compressor.Finish();
    if (state.bufferedBytes != 0) sink.Append(state.buffer, state.bufferedBytes);
    static const std::uint8_t kBlockTerminator = 0x00;
    sink.Append(&kBlockTerminator, 1);
}

}  // namespace brisolent::lzw::test
