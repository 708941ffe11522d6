#include "lzw/lzw_encoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/memory.h"

namespace brisolent::lzw {

namespace {

constexpr std::uint8_t kSmallestMinCodeSize = 2;
constexpr std::uint8_t kMaxCodeWidth = 12;
constexpr std::uint32_t kCodeSpace = 4096;  // codes 0 to 4095

// The string table: open addressing over a prime number of slots, so that a
// probe sequence visits every slot. At most 4090 strings are ever stored, so
// an empty slot always remains and every probe ends.
constexpr std::size_t kSlotCount = 5051;
constexpr std::uint16_t kEmptySlot = 0xFFFF;

// Four interlace passes: every 8th row from row 0, every 8th from row 4,
// every 4th from row 2, every 2nd from row 1.
constexpr std::uint32_t kPassCount = 4;
constexpr std::uint32_t kPassStart[kPassCount] = {0, 4, 2, 1};
constexpr std::uint32_t kPassStep[kPassCount] = {8, 8, 4, 2};

// Each string is an earlier string (its prefix code) followed by one pixel.
// Only slotCode says whether a slot is in use; slotPrefix and slotSuffix are
// read only in slots whose code is set, so a clear resets slotCode alone.
class StringTable {
public:
    StringTable(std::uint16_t* slotCode, std::uint16_t* slotPrefix, std::uint8_t* slotSuffix)
        : slotCode_(slotCode), slotPrefix_(slotPrefix), slotSuffix_(slotSuffix) {}

    void Clear() { std::fill(slotCode_, slotCode_ + kSlotCount, kEmptySlot); }

    // The slot that holds prefix + pixel, or else the empty slot where that
    // string belongs. The hash (pixel << 4) ^ prefix is at most 4095, so it
    // is a slot number itself; the probe steps down by 5051 - hash.
    std::size_t Find(std::uint16_t prefix, std::uint8_t pixel) const {
        std::size_t slot = (static_cast<std::size_t>(pixel) << 4) ^ prefix;
        std::size_t step = slot == 0 ? 1 : kSlotCount - slot;
        while (slotCode_[slot] != kEmptySlot && (slotPrefix_[slot] != prefix || slotSuffix_[slot] != pixel)) {
            if (slot < step) slot += kSlotCount;
            slot -= step;
        }
        return slot;
    }

    bool InUse(std::size_t slot) const { return slotCode_[slot] != kEmptySlot; }
    std::uint16_t CodeAt(std::size_t slot) const { return slotCode_[slot]; }

    void Store(std::size_t slot, std::uint16_t code, std::uint16_t prefix, std::uint8_t pixel) {
        slotCode_[slot] = code;
        slotPrefix_[slot] = prefix;
        slotSuffix_[slot] = pixel;
    }

private:
    std::uint16_t* slotCode_;
    std::uint16_t* slotPrefix_;
    std::uint8_t* slotSuffix_;
};

// GIF row numbers, counted from the top, in the order they are encoded.
class RowOrder {
public:
    RowOrder(std::uint32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {}

    // Sets `row` to the next row; false once every row has been given. A
    // pass whose start row lies at or past the height is skipped.
    bool Next(std::uint32_t* row) {
        while (row_ >= height_) {
            if (!interlaced_ || pass_ + 1 == kPassCount) return false;
            ++pass_;
            row_ = kPassStart[pass_];
        }
        *row = row_;
        row_ += interlaced_ ? kPassStep[pass_] : 1;
        return true;
    }

private:
    std::uint32_t height_;
    bool interlaced_;
    std::uint32_t pass_ = 0;
    std::uint32_t row_ = 0;
};

// Pixel x of a row. Pixels narrower than a byte are taken from its most
// significant end: at 2 bits, 0xE4 holds the pixels 3, 2, 1, 0.
std::uint8_t PixelAt(const std::uint8_t* row, std::uint32_t x, std::uint32_t bitsPerPixel) {
    if (bitsPerPixel == 8) return row[x];
    std::uint32_t bit = x * bitsPerPixel;
    std::uint32_t shift = 8 - bitsPerPixel - bit % 8;
    return static_cast<std::uint8_t>((row[bit / 8] >> shift) & ((1u << bitsPerPixel) - 1));
}

// The compressor proper: one table generation runs from a clear code to the
// next, and the pixel sequence runs on across rows and across clears.
class Compressor {
public:
    Compressor(ByteSink& sink, CodeStreamState* state, StringTable table, std::uint8_t minCodeSize)
        : sink_(sink),
          state_(state),
          table_(table),
          minCodeSize_(minCodeSize),
          clearCode_(static_cast<std::uint16_t>(1u << minCodeSize)),
          endCode_(static_cast<std::uint16_t>(clearCode_ + 1)) {}

    // Every code stream begins with a clear code.
    void Start() {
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
        // Once the code given here reaches the limit, a decoder reads the
        // codes after this one a bit wider. At 12 bits that code is 4096,
        // which was not stored: the table is full, and only now is it
        // cleared, the clear code still 12 bits wide.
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

    // A decoder gives a string code for every code it reads after the first
    // of a table generation, this last prefix included, and widens its reads
    // when that code reaches the limit. The end code goes at the width the
    // decoder then reads: one bit narrower, it would lack its top (zero) bit
    // whenever it ended exactly on a byte boundary.
    void Finish() {
        Put(prefix_);
        if (nextCode_ == codeLimit_ && codeWidth_ < kMaxCodeWidth) ++codeWidth_;
        Put(endCode_);
        FlushCodes(sink_, subBlock_, state_);
    }

private:
    void StartGeneration() {
        codeWidth_ = static_cast<std::uint8_t>(minCodeSize_ + 1);
        codeLimit_ = 1u << codeWidth_;
        nextCode_ = clearCode_ + 2u;
        table_.Clear();
    }

    void Put(std::uint16_t code) { PutCode(sink_, code, subBlock_, codeWidth_, state_); }

    ByteSink& sink_;
    CodeStreamState* state_;
    StringTable table_;
    std::uint8_t minCodeSize_;
    std::uint16_t clearCode_;
    std::uint16_t endCode_;
    std::uint32_t nextCode_ = 0;
    std::uint8_t codeWidth_ = 0;
    std::uint32_t codeLimit_ = 0;
    std::uint16_t prefix_ = 0;
    bool started_ = false;
    std::uint8_t subBlock_[kSubBlockBufferSize] = {};
};

}  // namespace

int EncodeLzw(ByteSink& sink, const std::uint8_t* rows, CodeStreamState* state, std::uint32_t stride,
              bool interlaced) {
    const std::uint32_t width = state->width;
    const std::uint32_t height = state->height;
    const std::uint32_t bitsPerPixel = state->bitsPerPixel;

    // The rows span height x stride bytes, a product that must fit in size_t.
    std::size_t extent = 0;
    if (!platform::CheckedMultiply(height, stride, &extent)) return 0;

    // All working memory comes before the first write, so a failure leaves
    // nothing half written. Blocks are released when they go out of scope.
    platform::Block slotCode(kSlotCount * sizeof(std::uint16_t));
    if (!slotCode) return 0;
    platform::Block slotPrefix(kSlotCount * sizeof(std::uint16_t));
    if (!slotPrefix) return 0;
    platform::Block slotSuffix(kSlotCount);
    if (!slotSuffix) return 0;
    platform::Block rowBuffer(stride);
    if (!rowBuffer) return 0;

    const std::uint8_t minCodeSize =
        static_cast<std::uint8_t>(bitsPerPixel > kSmallestMinCodeSize ? bitsPerPixel : kSmallestMinCodeSize);
    sink.Append(&minCodeSize, 1);

    // The blocks come from the allocator, aligned for any type.
    StringTable table(reinterpret_cast<std::uint16_t*>(slotCode.get()),
                      reinterpret_cast<std::uint16_t*>(slotPrefix.get()), slotSuffix.get());
    Compressor compressor(sink, state, table, minCodeSize);
    compressor.Start();

    // GIF row r is memory row height - 1 - r: rows lie bottom row first.
    RowOrder order(height, interlaced);
    std::uint32_t row = 0;
    while (order.Next(&row)) {
        const std::uint8_t* source = rows + static_cast<std::size_t>(height - 1 - row) * stride;
        std::memcpy(rowBuffer.get(), source, stride);
        for (std::uint32_t x = 0; x < width; ++x) compressor.Add(PixelAt(rowBuffer.get(), x, bitsPerPixel));
    }
    compressor.Finish();
    return 1;
}

}  // namespace brisolent::lzw
