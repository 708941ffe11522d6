#include "lzw/flexible_parse.h"

#include <cstring>
#include <utility>

namespace brisolent::lzw {

namespace {

constexpr std::uint32_t kCodeSpace = 4096;  // codes 0 to 4095
constexpr unsigned kMaxCodeWidth = 12;
// The string one pixel shorter than the longest gives its code to a
// string the table has: the table learns nothing from it, and the strings
// after it are shorter for that. It is taken only where the next string
// reaches more than this many pixels further than after the longest.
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

// After Strings, three paths: the codes of a string's prefixes, by length.
constexpr std::size_t kPathOffset = Strings::kBytes;
constexpr std::size_t kPathCodes = kCodeSpace + 1;

}  // namespace

std::size_t FlexibleTableBytes() { return kPathOffset + 3 * kPathCodes * sizeof(std::uint16_t); }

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
    // The string at `at` and the two candidates for the one after it.
    std::uint16_t* here = reinterpret_cast<std::uint16_t*>(table + kPathOffset);
    std::uint16_t* afterLongest = here + kPathCodes;
    std::uint16_t* afterShorter = afterLongest + kPathCodes;
    const std::uint32_t clearCode = 1u << minCodeSize;
    unsigned codeWidth = minCodeSize + 1u;
    std::uint32_t codeLimit = 1u << codeWidth;
    std::uint32_t nextCode = clearCode + 2;
    ParsedCodes parsed{0, 0};
    auto put = [&](std::uint32_t code, unsigned width) {
        codes[parsed.count++] = static_cast<std::uint16_t>(code | width << kParsedWidthShift);
        parsed.bits += width;
    };
    // From path[length], the code of the `length` pixels from `from`, on
    // through the strings the table has, no further than the end, each
    // code at path[its length]. Returns the length of the longest.
    auto walk = [&](std::size_t from, std::uint16_t* path, std::size_t length) {
        std::uint32_t code = path[length];
        while (from + length < count) {
            const std::uint32_t found = strings.Find(code, pixels[from + length]);
            if (found == 0) break;
            code = found;
            path[++length] = static_cast<std::uint16_t>(code);
        }
        return length;
    };
    auto longest = [&](std::size_t from, std::uint16_t* path) {
        path[1] = pixels[from];
        return walk(from, path, 1);
    };

    put(clearCode, codeWidth);
    std::size_t at = 0;
    std::size_t match = longest(at, here);
    while (true) {
        if (at + match == count) {
            // A decoder gives this code's string a code too, and reads the
            // end code as wide as it then reads.
            put(here[match], codeWidth);
            if (nextCode == codeLimit && codeWidth < kMaxCodeWidth) ++codeWidth;
            put(clearCode + 1, codeWidth);
            return parsed;
        }
        // The length that takes the string after it furthest: with a pixel
        // less, the table still has its string and the next string starts
        // a pixel earlier. A code that fills the table ends its generation,
        // so the strings after it are not the table's.
        std::size_t length = match;
        std::size_t next = 0;  // the next string's length as walked, if it was
        if (nextCode != kCodeSpace) {
            next = longest(at + match, afterLongest);
            if (match > 1) {
                const std::size_t afterLess = longest(at + match - 1, afterShorter);
                if (afterLess > next + 1 + kReachMargin) {
                    length = match - 1;
                    next = afterLess;
                    std::swap(afterLongest, afterShorter);
                }
            }
        }
        const std::uint32_t code = here[length];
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
                match = longest(at, here);
                continue;
            }
            ++codeWidth;
            codeLimit <<= 1;
        }
        strings.Add(code, pixels[at], nextCode++);
        // The next string as walked goes on where the table's new string
        // extends it.
        std::swap(here, afterLongest);
        match = next != 0 ? walk(at, here, next) : longest(at, here);
    }
}

}  // namespace brisolent::lzw
