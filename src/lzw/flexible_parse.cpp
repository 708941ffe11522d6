#include "lzw/flexible_parse.h"

#include <cstring>

namespace brisolent::lzw {

namespace {

constexpr std::uint32_t kCodeSpace = 4096;  // codes 0 to 4095
constexpr unsigned kMaxCodeWidth = 12;
// The string lengths tried below the longest match: its length and these
// many shorter ones. Each costs a walk of the table from the pixel after it.
constexpr std::size_t kShorterTried = 1;
// A shorter string gives its code to a string the table has: the table
// learns nothing from it, and the strings after it are shorter for that.
// It is taken only where the next string reaches more than this many
// pixels further than after the longest.
constexpr std::size_t kReachMargin = 1;

// The strings of one table generation, open-addressed: each entry holds
// the key prefix << 8 | pixel (20 bits) above the string's code, 0 when
// free. 8192 slots for at most 3838 strings stay under half full; `used`
// lists the slots taken, which the next generation frees.
constexpr std::uint32_t kSlots = 8192;
constexpr unsigned kSlotBits = 13;
static_assert(kSlots == 1u << kSlotBits, "a power of two");

class Strings {
public:
    explicit Strings(std::uint8_t* memory)
        : slots_(reinterpret_cast<std::uint32_t*>(memory)),
          used_(reinterpret_cast<std::uint16_t*>(slots_ + kSlots)) {
        std::memset(slots_, 0, kSlots * sizeof *slots_);
    }
    static constexpr std::size_t kBytes = kSlots * sizeof(std::uint32_t) + kCodeSpace * sizeof(std::uint16_t);

    // The code of `prefix` + `pixel`, or 0 where the table lacks it (no
    // string has code 0).
    std::uint32_t Find(std::uint32_t prefix, std::uint32_t pixel) const {
        const std::uint32_t key = (prefix << 8) | pixel;
        for (std::uint32_t slot = SlotOf(key);; slot = (slot + 1) & (kSlots - 1)) {
            const std::uint32_t entry = slots_[slot];
            if (entry == 0) return 0;
            if ((entry >> 12) == key) return entry & kParsedCodeMask;
        }
    }
    // Gives `code` to `prefix` + `pixel` unless the table has that string.
    void Add(std::uint32_t prefix, std::uint32_t pixel, std::uint32_t code) {
        const std::uint32_t key = (prefix << 8) | pixel;
        std::uint32_t slot = SlotOf(key);
        for (; slots_[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
            if ((slots_[slot] >> 12) == key) return;
        }
        slots_[slot] = (key << 12) | code;
        used_[count_++] = static_cast<std::uint16_t>(slot);
    }
    void Clear() {
        for (std::uint32_t k = 0; k < count_; ++k) slots_[used_[k]] = 0;
        count_ = 0;
    }

private:
    static std::uint32_t SlotOf(std::uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kSlotBits); }

    std::uint32_t* slots_;
    std::uint16_t* used_;
    std::uint32_t count_ = 0;
};

// After Strings: the codes of the longest match's prefixes, by length.
constexpr std::size_t kPathOffset = Strings::kBytes;

}  // namespace

std::size_t FlexibleTableBytes() { return kPathOffset + (kCodeSpace + 1) * sizeof(std::uint16_t); }

bool FlexibleCodeBound(std::size_t pixels, std::size_t* codes) {
    // A code a pixel at most, a clear for each full table (over 3000 codes
    // each), the first clear and the end code.
    const std::size_t clears = pixels / 1024 + 2;
    if (pixels > SIZE_MAX - clears) return false;
    *codes = pixels + clears;
    return true;
}

ParsedCodes ParseFlexibly(const std::uint8_t* pixels, std::size_t count, std::uint8_t minCodeSize,
                          std::uint8_t* table, std::uint16_t* codes) {
    Strings strings(table);
    std::uint16_t* const path = reinterpret_cast<std::uint16_t*>(table + kPathOffset);
    const std::uint32_t clearCode = 1u << minCodeSize;
    unsigned codeWidth = minCodeSize + 1u;
    std::uint32_t codeLimit = 1u << codeWidth;
    std::uint32_t nextCode = clearCode + 2;
    ParsedCodes parsed{0, 0};
    auto put = [&](std::uint32_t code, unsigned width) {
        codes[parsed.count++] = static_cast<std::uint16_t>(code | width << kParsedWidthShift);
        parsed.bits += width;
    };
    // The length of the longest string in the table that starts at `from`,
    // no further than the end; with `record`, the code of each of its
    // prefixes at path[length].
    auto longest = [&](std::size_t from, bool record) {
        std::uint32_t code = pixels[from];
        std::size_t length = 1;
        if (record) path[1] = static_cast<std::uint16_t>(code);
        while (from + length < count) {
            const std::uint32_t found = strings.Find(code, pixels[from + length]);
            if (found == 0) break;
            code = found;
            ++length;
            if (record) path[length] = static_cast<std::uint16_t>(code);
        }
        return length;
    };

    put(clearCode, codeWidth);
    std::size_t at = 0;
    while (true) {
        const std::size_t match = longest(at, true);
        if (at + match == count) {
            // A decoder gives this code's string a code too, and reads the
            // end code as wide as it then reads.
            put(path[match], codeWidth);
            if (nextCode == codeLimit && codeWidth < kMaxCodeWidth) ++codeWidth;
            put(clearCode + 1, codeWidth);
            return parsed;
        }
        // The length that takes the string after it furthest: with a pixel
        // or more less, the table still has its string and the next string
        // starts earlier. A code that fills the table ends its generation,
        // so the strings after it are not the table's.
        std::size_t length = match;
        if (nextCode != kCodeSpace) {
            std::size_t reach = match + longest(at + match, false);
            const std::size_t shortest = match > kShorterTried ? match - kShorterTried : 1;
            for (std::size_t shorter = match - 1; shorter >= shortest; --shorter) {
                const std::size_t further = shorter + longest(at + shorter, false);
                if (further > reach + kReachMargin) {
                    reach = further;
                    length = shorter;
                }
            }
        }
        const std::uint32_t code = path[length];
        put(code, codeWidth);
        at += length;
        // The code to give reaches the limit once per code width; at 12
        // bits the table is full and is cleared, and the next string starts
        // the new generation.
        if (nextCode == codeLimit) {
            if (nextCode == kCodeSpace) {
                put(clearCode, kMaxCodeWidth);
                strings.Clear();
                codeWidth = minCodeSize + 1u;
                codeLimit = 1u << codeWidth;
                nextCode = clearCode + 2;
                continue;
            }
            ++codeWidth;
            codeLimit <<= 1;
        }
        strings.Add(code, pixels[at], nextCode++);
    }
}

}  // namespace brisolent::lzw
