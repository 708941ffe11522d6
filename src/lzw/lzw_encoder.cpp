#include "lzw/lzw_encoder.h"

#include <cstddef>
#include <cstring>

#include "lzw/flexible_parse.h"
#include "platform/memory.h"

namespace brisolent::lzw {

namespace {

constexpr std::uint8_t kSmallestMinCodeSize = 2;
constexpr std::uint8_t kMaxCodeWidth = 12;
constexpr std::uint32_t kCodeSpace = 4096;  // codes 0 to 4095

// Four interlace passes: every 8th row from row 0, every 8th from row 4,
// every 4th from row 2, every 2nd from row 1.
constexpr std::uint32_t kPassCount = 4;
constexpr std::uint32_t kPassStart[kPassCount] = {0, 4, 2, 1};
constexpr std::uint32_t kPassStep[kPassCount] = {8, 8, 4, 2};

inline std::uint32_t Load32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline void Store32(std::uint8_t* at, std::uint32_t value) {
    // Little-endian hosts only (x86-64, and the Windows targets); the bytes
    // go least significant first, as GIF packs its codes.
    std::memcpy(at, &value, sizeof value);
}

// The write position of the packed codes: `out`, the next byte, and
// `blockEnd`, one past the 255th data byte of the current sub-block, whose
// length byte lies 256 bytes before it.
struct Cursor {
    std::uint8_t* out;
    std::uint8_t* blockEnd;
};

// Codes are packed straight into the output buffer, sub-blocks and all.
// They gather in a 64-bit accumulator, oldest bit lowest, and leave it four
// bytes at a time, so the sub-block boundary is tested once per four bytes:
// when a store runs past the 255th data byte, the bytes past it move up by
// one to make room for the next sub-block's length byte.
//
// Sub-blocks of 256 bytes lie from the start of the buffer. A 128th fits
// behind the first 127 (32512 bytes); once it is complete, those 127 go to
// the sink and the rest moves to the start. The sink thus sees the loads
// of a code-at-a-time packer: 32512 bytes each time a 128th sub-block
// begins, the rest at the end. Stores reach at most 8 bytes past the 32768th, hence
// kOutputSlack.
class Output {
public:
    Output(ByteSink& sink, std::uint8_t* buffer) : sink_(sink), buffer_(buffer) {}

    Cursor Start() const { return Cursor{buffer_ + 1, buffer_ + kSubBlockBufferSize}; }
    const std::uint8_t* buffer() const { return buffer_; }

    // Closes the full sub-block that `at.out` has run past.
    __attribute__((noinline)) Cursor NextBlock(Cursor at) {
        std::uint8_t* lengthAt = at.blockEnd - kSubBlockBufferSize;
        const std::size_t over = static_cast<std::size_t>(at.out - at.blockEnd);  // 0 to 3
        *lengthAt = kMaxSubBlockData;
        std::memmove(at.blockEnd + 1, at.blockEnd, over);
        lengthAt = at.blockEnd;
        Cursor next{lengthAt + 1 + over, lengthAt + kSubBlockBufferSize};
        if (lengthAt == buffer_ + kOutputBufferSize) next = HandOver(next);
        return next;
    }

    // Adds `code`, `width` bits wide, to the accumulator, storing its low
    // four bytes once it holds 32 bits or more.
    __attribute__((always_inline)) void Pack(Cursor& at, std::uint64_t& accumulator, unsigned& bits,
                                             std::uint32_t code, unsigned width) {
        accumulator |= static_cast<std::uint64_t>(code) << bits;
        bits += width;
        if (bits >= 32) {
            Store32(at.out, static_cast<std::uint32_t>(accumulator));
            at.out += 4;
            accumulator >>= 32;
            bits -= 32;
            if (at.out >= at.blockEnd) at = NextBlock(at);
        }
    }

    // As Pack, without a branch on the bits: the low four bytes are stored
    // every time, and the cursor and the accumulator move on by four bytes
    // only where the bits reached 32. Where string ends come as the pixels
    // decide, as in the dense table's loop, that branch predicts poorly.
    __attribute__((always_inline)) void PackUnbranched(Cursor& at, std::uint64_t& accumulator, unsigned& bits,
                                                       std::uint32_t code, unsigned width) {
        accumulator |= static_cast<std::uint64_t>(code) << bits;
        bits += width;
        Store32(at.out, static_cast<std::uint32_t>(accumulator));
        const unsigned full = bits >> 5;  // 0 or 1: bits stays below 64
        at.out += full * 4;
        accumulator >>= full * 32;
        bits &= 31;
        if (at.out >= at.blockEnd) at = NextBlock(at);
    }

    // Pads the last code with zero bits to a byte and closes the last
    // sub-block. Returns the bytes left in the buffer, whole sub-blocks.
    std::size_t Finish(Cursor at, std::uint64_t accumulator, unsigned bits) {
        if (bits != 0) {
            Store32(at.out, static_cast<std::uint32_t>(accumulator));
            at.out += (bits + 7) / 8;
            if (at.out >= at.blockEnd) at = NextBlock(at);
        }
        std::uint8_t* lengthAt = at.blockEnd - kSubBlockBufferSize;
        const std::size_t data = static_cast<std::size_t>(at.out - lengthAt) - 1;
        if (data == 0) return static_cast<std::size_t>(lengthAt - buffer_);
        *lengthAt = static_cast<std::uint8_t>(data);
        if (lengthAt == buffer_ + kOutputLoad) at = HandOver(at);
        return static_cast<std::size_t>(at.out - buffer_);
    }

private:
    // The first 127 sub-blocks go to the sink; what follows them moves to
    // the start of the buffer.
    Cursor HandOver(Cursor at) {
        sink_.Append(buffer_, kOutputLoad);
        std::memmove(buffer_, buffer_ + kOutputLoad, static_cast<std::size_t>(at.out - buffer_) - kOutputLoad);
        return Cursor{at.out - kOutputLoad, at.blockEnd - kOutputLoad};
    }

    ByteSink& sink_;
    std::uint8_t* buffer_;
};

// What the compressing loop carries from one call to the next.
struct LoopState {
    std::uint32_t prefix;     // code of the string matched so far
    std::uint32_t nextCode;   // the code the next new string gets
    std::uint32_t codeLimit;  // 2 to the power codeWidth
    unsigned codeWidth;
    std::uint64_t accumulator;  // code bits not yet stored, oldest lowest
    unsigned bits;              // valid bits in the accumulator, below 32
    Cursor at;
    // When the string matched so far is `runPixel` repeated `runLength`
    // times, as it can be at the end of a row, its length; otherwise 0.
    std::uint32_t runLength;
    std::uint32_t runPixel;
};

// Runs of one pixel value. The strings p, pp, ppp, ... of one value p are
// given in that order, each only once the one before it exists, so in any
// table generation they are p repeated 1 to n times. Their codes are kept in
// order, RunCodesOf(child, p)[k] for p repeated k times (k from 1), for k up
// to longest[p] <= n. A run of p then needs one step instead of a dependent
// table load per pixel: where the string matched so far is p repeated k
// times, MatchRun goes to p repeated min(k + run, longest[p]) times, as a
// pixel-by-pixel walk would, and on from there one table load at a time
// while the table has the next run string, recording each, so that
// longest[p] catches up with n. Where the table lacks it and the next pixel
// is p, that pixel misses and is given nextCode, which MatchRun records.
// The codes stop at kRunCodes - 1 pixels; the loop walks longer runs.
// longest[p] is set to 1 at each new generation, and RunCodesOf(child, p)[1]
// = p once for the frame; only the first longest[p] codes of a value are
// read, all written in the same generation.
//
// MatchRun is called only where a new string starts a run of at least
// kRunStart pixels, or a row ends in a run: shorter runs cost less walked.
constexpr std::uint32_t kRunStart = 4;
constexpr std::uint32_t kRunCodes = 1024;
constexpr std::uint32_t kMaxValues = 256;
// The minimum code size of 8-bit pixels: kMaxValues values.
constexpr std::uint8_t kMaxValuesCodeSize = 8;
// The average string length, in pixels, below which the next generation
// takes the short-string tables (see Compressor::Clear).
constexpr std::uint32_t kShortString = 2;

// The short-string tables, for generations whose strings are a pixel or
// two, as on noise. The dense table costs such content a cache miss a
// pixel: nearly every step looks up a one-pixel prefix, and those entries
// lie in 512-byte pieces a row apart, 256 of them on as many pages. Here a
// step from a one-pixel prefix reads `roots`, one entry per pair (prefix,
// pixel) at the key prefix << 8 | pixel: 128 KiB at 8 bits, dense. Its
// entries carry the generation's stamp in their top 4 bits and the code
// below, so that a new generation takes the next stamp instead of clearing
// them; only when the 15 stamps are spent is it zeroed. A step from a
// longer string, rare on such content, probes `hash`, open-addressed: each
// entry the string's key (20 bits) above its code, 0 when free. With 8192
// slots for at most 3838 strings it stays under half full. `hashSlots`
// lists the slots taken, so that the next generation frees only those.
constexpr std::uint32_t kStamps = 15;
constexpr std::uint32_t kCodeMask = 0xFFF;
constexpr std::uint32_t kHashSlots = 8192;
constexpr unsigned kHashBits = 13;
static_assert(kHashSlots == 1u << kHashBits, "a power of two");

struct ShortTables {
    std::uint16_t* roots;  // at prefix << 8 | pixel, the key
    std::uint32_t* hash;
    std::uint16_t* hashSlots;
    std::uint16_t* head;  // [0] the stamp in use, [1] the slots listed
    std::size_t rootCount;

    // Roots for prefixes below 2 to the power `layoutCodeSize`.
    static std::size_t RootCount(std::uint8_t layoutCodeSize) { return std::size_t{1} << (layoutCodeSize + 8); }
    static std::size_t Bytes(std::uint8_t layoutCodeSize) {
        return RootCount(layoutCodeSize) * sizeof(std::uint16_t) + kHashSlots * sizeof(std::uint32_t) +
               kCodeSpace * sizeof(std::uint16_t) + 2 * sizeof(std::uint16_t);
    }
    // The tables laid out from `at` (4-byte aligned).
    static ShortTables At(std::uint8_t* at, std::uint8_t layoutCodeSize) {
        ShortTables t;
        t.rootCount = RootCount(layoutCodeSize);
        t.roots = reinterpret_cast<std::uint16_t*>(at);
        t.hash = reinterpret_cast<std::uint32_t*>(t.roots + t.rootCount);
        t.hashSlots = reinterpret_cast<std::uint16_t*>(t.hash + kHashSlots);
        t.head = t.hashSlots + kCodeSpace;
        return t;
    }

    // Empties both tables for a new generation.
    void StartGeneration() {
        for (std::uint32_t k = 0; k < head[1]; ++k) hash[hashSlots[k]] = 0;
        head[1] = 0;
        if (head[0] == kStamps) {
            std::memset(roots, 0, rootCount * sizeof(std::uint16_t));
            head[0] = 0;
        }
        ++head[0];
    }
};

// The dense table's rows, one per pixel value, are 4096 entries and 64
// bytes apart, so that the entries of one prefix in different rows, the
// one-pixel prefixes' above all, fall in different sets of the first-level
// cache instead of sharing the few sets of one row's first lines.
constexpr std::uint32_t kRowEntries = kCodeSpace + 32;
inline std::uint32_t EntryOf(std::uint32_t pixel, std::uint32_t prefix) { return pixel * kRowEntries + prefix; }

inline std::uint32_t HashSlot(std::uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kHashBits); }

// The table block, addressed back from the child entries: just before the
// entries, `filled` (4096 x 32 bits); before it, `longest` (256 x 16 bits);
// before that, value p's kRunCodes run codes end p x kRunCodes entries
// before `longest`.
inline std::uint32_t* FilledOf(std::uint16_t* child) { return reinterpret_cast<std::uint32_t*>(child) - kCodeSpace; }
inline std::uint16_t* LongestOf(std::uint16_t* child) {
    return reinterpret_cast<std::uint16_t*>(FilledOf(child)) - kMaxValues;
}
inline std::uint16_t* RunCodesOf(std::uint16_t* child, std::uint32_t value) {
    return LongestOf(child) - static_cast<std::size_t>(value + 1) * kRunCodes;
}

// How many of the pixels from `at` on, at most `limit` and not past `end`,
// equal `pixel`. Eight at a time: the first differing byte of a word is its
// lowest nonzero byte after an exclusive or with the pixel in every byte.
inline std::size_t CountRun(const std::uint8_t* at, const std::uint8_t* end, std::uint32_t pixel,
                            std::size_t limit) {
    const std::size_t available = static_cast<std::size_t>(end - at);
    if (limit > available) limit = available;
    const std::uint64_t pattern = pixel * 0x0101010101010101ull;
    std::size_t count = 0;
    // Whole words wherever eight pixels lie before `end`, even past
    // `limit`: the count is cut to it after. A word starts below `limit`
    // exactly when it ends before limit + 7.
    const std::size_t wordEnd = available < limit + 7 ? available : limit + 7;
    for (; count + 8 <= wordEnd; count += 8) {
        std::uint64_t word;
        std::memcpy(&word, at + count, sizeof word);
        const std::uint64_t differ = word ^ pattern;
        if (differ != 0) {
            count += static_cast<std::size_t>(__builtin_ctzll(differ)) / 8;
            return count < limit ? count : limit;
        }
    }
    if (count >= limit) return limit;
    while (count < limit && at[count] == pixel) ++count;
    return count;
}

// The run string one pixel longer than `length`, about to be given
// `nextCode`, recorded as the longest of its pixel's runs, unless the table
// is full.
__attribute__((always_inline)) inline void NoteNextRun(std::uint16_t* codes, std::uint16_t* longest,
                                                       std::uint32_t length, std::uint32_t nextCode) {
    if (nextCode < kCodeSpace) {
        codes[length + 1] = static_cast<std::uint16_t>(nextCode);
        *longest = static_cast<std::uint16_t>(length + 1);
    }
}

// Where the string matched so far, state.prefix, is state.runPixel
// repeated state.runLength times, goes on through the run of that value from
// `pixels` as far as the table has run strings. Returns the pixel after the
// run matched; state.runLength stays the length reached if that is `end`,
// and is 0 otherwise.
const std::uint8_t* MatchRun(LoopState& state, std::uint16_t* child, const std::uint8_t* pixels,
                             const std::uint8_t* end) {
    const std::uint32_t value = state.runPixel;
    std::uint32_t length = state.runLength;
    std::uint32_t prefix = state.prefix;
    std::uint16_t* const codes = RunCodesOf(child, value);
    std::uint16_t* const longest = LongestOf(child) + value;
    const std::uint32_t* const filled = FilledOf(child);
    state.runLength = 0;
    while (true) {
        if (*longest > length) {
            const std::size_t more = CountRun(pixels, end, value, *longest - length);
            pixels += more;
            length += static_cast<std::uint32_t>(more);
            prefix = codes[length];
        }
        if (pixels == end) {
            state.runLength = length;
            break;
        }
        // The run goes on past the longest recorded string only where that
        // was reached and the table can record one more.
        if (length != *longest || *pixels != value || length + 1 >= kRunCodes) break;
        const std::uint32_t entry = EntryOf(value, prefix);
        const std::uint32_t code = child[entry];
        if ((code < state.nextCode) & (filled[code] == entry)) {
            codes[length + 1] = static_cast<std::uint16_t>(code);
            *longest = static_cast<std::uint16_t>(++length);
            prefix = code;
            ++pixels;
            continue;
        }
        // The next pixel misses and is given nextCode.
        NoteNextRun(codes, longest, length, state.nextCode);
        break;
    }
    state.prefix = prefix;
    return pixels;
}

// The compressing loop, kept apart so that its state lives in registers.
// `child` is the table of the Compressor below; `filled` lies before it.
// Returns the end; or the pixel after the one whose new string found the
// table full, with nextCode set to 4097 for the caller to clear the table;
// or the pixel after a run of one value that may go on past the run strings
// the table has recorded, with state.runLength set to its length, for the
// caller to call it again. Such a run is matched on by MatchRun on entry, so
// that the loop itself calls nothing but NextBlock and keeps its state in
// registers. Unless kRowEnd, the kRunStart - 1 pixels
// from `end` on belong to the row, so the loop reads the pixels after each
// one without a test; with kRowEnd, `end` is the end of the row and the loop
// runs for its last pixels.
//
// Every nonzero entry of the table belongs to this generation (see
// Compressor), so an entry is a string's code exactly when it is not 0. The
// test then waits on the one table load, whose address is the pixel value's
// row, found off the chain of loads, indexed by the prefix: each pixel of a
// long string costs the load alone.
template <bool kRowEnd>
__attribute__((noinline)) const std::uint8_t* Run(LoopState& state, std::uint16_t* child, const std::uint8_t* pixels,
                                                  const std::uint8_t* end, Output& output) {
    if (state.runLength != 0) {
        pixels = MatchRun(state, child, pixels, end);
        // A run that reaches the end of the row goes on in the next one.
        if (pixels == end) return pixels;
    }
    std::uint32_t* const filled = FilledOf(child);
    std::uint32_t prefix = state.prefix;
    std::uint32_t nextCode = state.nextCode;
    std::uint32_t codeLimit = state.codeLimit;
    unsigned codeWidth = state.codeWidth;
    std::uint64_t accumulator = state.accumulator;
    unsigned bits = state.bits;
    Cursor at = state.at;
    while (pixels != end) {
        const std::uint32_t pixel = *pixels++;
        const std::uint16_t* row = child + EntryOf(pixel, 0);
        asm("" : "+r"(row));  // one register, not folded back into the load's address
        const std::uint32_t code = row[prefix];
        if (code != 0) {
            prefix = code;
            continue;
        }
        const std::uint32_t entry = EntryOf(pixel, prefix);
        output.PackUnbranched(at, accumulator, bits, prefix, codeWidth);
        prefix = pixel;
        // The code to give reaches the limit once per code width. At 12
        // bits the limit is 4096, which no code can take: the table is
        // full. Below, a decoder reads the codes after this one a bit wider.
        if (nextCode == codeLimit) {
            if (nextCode == kCodeSpace) {
                nextCode = kCodeSpace + 1;
                break;
            }
            ++codeWidth;
            codeLimit <<= 1;
        }
        child[entry] = static_cast<std::uint16_t>(nextCode);
        filled[nextCode++] = entry;
        // The new string starts with this pixel. If it starts a run of
        // kRunStart, the run is matched in one step; at the end of the row,
        // the one pixel is a run that may go on in the next row. The pixel
        // itself and the next three are read as a word.
        static_assert(kRunStart == 4, "one 32-bit word");
        if (kRowEnd) {
            if (pixels == end) {
                state.runLength = 1;
                state.runPixel = pixel;
                break;
            }
        } else if (Load32(pixels - 1) == pixel * 0x01010101u) {
            // The run strings the table has are matched here, as MatchRun
            // would on entry; only a run that reaches the longest of them
            // where the table has the next, or the end, leaves the loop for
            // MatchRun to go on.
            std::uint16_t* const longestAt = LongestOf(child) + pixel;
            std::uint16_t* const codes = RunCodesOf(child, pixel);
            const std::uint32_t longest = *longestAt;
            const std::size_t more = CountRun(pixels, end, pixel, longest - 1);
            pixels += more;
            const std::uint32_t length = 1 + static_cast<std::uint32_t>(more);
            prefix = codes[length];
            if (pixels == end) {
                state.runLength = length;
                state.runPixel = pixel;
                break;
            }
            if (length == longest && *pixels == pixel) {
                // The run goes on past the longest run string recorded. Where
                // the table has the next one, MatchRun walks on; where it
                // lacks it, the next pixel misses and is given nextCode,
                // recorded here as MatchRun would, unless the table is full.
                if (row[prefix] != 0) {
                    state.runLength = length;
                    state.runPixel = pixel;
                    break;
                }
                if (length + 1 < kRunCodes) NoteNextRun(codes, longestAt, length, nextCode);
            }
        }
    }
    state.prefix = prefix;
    state.nextCode = nextCode;
    state.codeLimit = codeLimit;
    state.codeWidth = codeWidth;
    state.accumulator = accumulator;
    state.bits = bits;
    state.at = at;
    return pixels;
}

// The compressing loop of a generation in the short-string tables, through
// to `end`, the end of the row: it reads no pixel past the one it takes and
// matches runs pixel by pixel. Returns the end, or the pixel after the one
// whose new string found the table full, with nextCode set to 4097, as Run.
// A pixel after a one-pixel prefix costs one load from `roots`, whose
// address does not wait on the load before it where that missed: the
// misses of noise overlap.
__attribute__((noinline)) const std::uint8_t* RunShort(LoopState& state, const ShortTables& tables,
                                                       std::uint32_t clearCode, const std::uint8_t* pixels,
                                                       const std::uint8_t* end, Output& output) {
    std::uint16_t* const roots = tables.roots;
    std::uint32_t* const hash = tables.hash;
    const std::uint32_t stamp = static_cast<std::uint32_t>(tables.head[0]) << 12;
    std::uint32_t hashUsed = tables.head[1];
    std::uint32_t prefix = state.prefix;
    std::uint32_t nextCode = state.nextCode;
    std::uint32_t codeLimit = state.codeLimit;
    unsigned codeWidth = state.codeWidth;
    std::uint64_t accumulator = state.accumulator;
    unsigned bits = state.bits;
    Cursor at = state.at;
    // Writes the code of the string matched, and widens the codes where
    // nextCode reaches the limit; false when the table is full.
    auto put = [&]() {
        output.Pack(at, accumulator, bits, prefix, codeWidth);
        if (nextCode == codeLimit) {
            if (nextCode == kCodeSpace) {
                nextCode = kCodeSpace + 1;
                return false;
            }
            ++codeWidth;
            codeLimit <<= 1;
        }
        return true;
    };
    bool full = false;
    while (pixels != end && !full) {
        if (prefix < clearCode) {
            // Steps from one-pixel strings, nearly all there are on noise,
            // until one finds its string. An entry of another generation,
            // or none, differs from the stamp in its top bits.
            do {
                const std::uint32_t pixel = *pixels++;
                const std::uint32_t key = (prefix << 8) | pixel;
                const std::uint32_t found = roots[key] ^ stamp;
                if (found < kCodeSpace) {
                    prefix = found;
                    break;
                }
                if (!put()) {
                    prefix = pixel;
                    full = true;
                    break;
                }
                roots[key] = static_cast<std::uint16_t>(stamp | nextCode++);
                prefix = pixel;
            } while (pixels != end);
            continue;
        }
        const std::uint32_t pixel = *pixels++;
        const std::uint32_t key = (prefix << 8) | pixel;
        std::uint32_t slot = HashSlot(key);
        std::uint32_t entry;
        while ((entry = hash[slot]) != 0 && (entry >> 12) != key) slot = (slot + 1) & (kHashSlots - 1);
        if (entry != 0) {
            prefix = entry & kCodeMask;
            continue;
        }
        if (!put()) {
            prefix = pixel;
            break;
        }
        hash[slot] = (key << 12) | nextCode++;
        tables.hashSlots[hashUsed++] = static_cast<std::uint16_t>(slot);
        prefix = pixel;
    }
    tables.head[1] = static_cast<std::uint16_t>(hashUsed);
    state.prefix = prefix;
    state.nextCode = nextCode;
    state.codeLimit = codeLimit;
    state.codeWidth = codeWidth;
    state.accumulator = accumulator;
    state.bits = bits;
    state.at = at;
    return pixels;
}

// The string table, indexed directly: the string `prefix` + `pixel` has its
// code at child[EntryOf(pixel, prefix)]. Pixel-major, so that a run of one
// pixel value walks the recently given, neighbouring codes of one row of
// 4096 entries (8 KiB) instead of a row per code: 2 MiB and 16 KiB at 8
// bits per pixel, touched only where strings go. The table is kept clean:
// every nonzero entry was given in this table generation, so an entry is a
// code exactly when it is not 0. The block starts zero-filled, and each
// clear resets the entries its generation gave, which `filled` lists. Codes
// are never 0 (the first given is clearCode + 2).
//
// The run matching uses a test that holds whatever the entries: an entry's
// code counts only when it is below nextCode and `filled` names this very
// entry for it (codes below clearCode + 2 are never given, and filled[0] is
// set to name none). One block holds `filled` and then the entries, so that
// one register reaches both.
//
// A generation whose strings were short on average hands the next one to
// the short-string tables instead, which lie after the entries; a
// generation there leaves the dense table untouched, and so clean.
class Compressor {
public:
    // `table` is the run codes of the pixel values there are, then
    // `longest` and `filled` (kTableHead bytes), then the child entries,
    // then the short-string tables.
    static constexpr std::size_t kTableHead = kMaxValues * sizeof(std::uint16_t) + kCodeSpace * sizeof(std::uint32_t);

    static std::size_t RunBytes(std::uint8_t minCodeSize) {
        return (std::size_t{kRunCodes} << minCodeSize) * sizeof(std::uint16_t);
    }
    static std::size_t TableSize(std::uint8_t minCodeSize) {
        return RunBytes(minCodeSize) + kTableHead + ChildBytes(minCodeSize) + ShortTables::Bytes(minCodeSize);
    }
    static std::size_t ChildBytes(std::uint8_t minCodeSize) {
        return (std::size_t{kRowEntries} << minCodeSize) * sizeof(std::uint16_t);
    }

    // `layoutCodeSize`, at least `minCodeSize`, sizes the run codes before
    // the head: a table laid out for 8 bits serves every minimum code size
    // at the same places, so that it can be kept from frame to frame.
    // `shortStrings` starts the frame in the short-string tables.
    Compressor(Output& output, std::uint8_t* table, std::uint8_t minCodeSize, std::uint8_t layoutCodeSize,
               bool shortStrings)
        : output_(output),
          child_(reinterpret_cast<std::uint16_t*>(table + RunBytes(layoutCodeSize) + kTableHead)),
          short_(ShortTables::At(table + RunBytes(layoutCodeSize) + kTableHead + ChildBytes(layoutCodeSize),
                                 layoutCodeSize)),
          minCodeSize_(minCodeSize),
          clearCode_(1u << minCodeSize),
          shortStrings_(shortStrings) {
        // Entry 0 (pixel 0 after pixel 0) must not find code 0.
        FilledOf(child_)[0] = UINT32_MAX;
        // A value repeated once is the value itself, in every generation;
        // the run codes of longer runs are written from index 2 on.
        for (std::uint32_t value = 0; value < clearCode_; ++value) {
            RunCodesOf(child_, value)[1] = static_cast<std::uint16_t>(value);
        }
        state_.at = output.Start();
        StartGeneration();
        Put(clearCode_, state_.codeWidth);
    }

    // Runs the string on through `count` pixels. The first pixel of the
    // frame only starts the first string.
    void Add(const std::uint8_t* pixels, std::size_t count) {
        if (count == 0) return;
        if (!started_) {
            state_.prefix = *pixels++;
            state_.runLength = 1;
            state_.runPixel = state_.prefix;
            --count;
            started_ = true;
            if (count == 0) return;
        }
        // In the dense table, all pixels but the last kRunStart - 1, then
        // those, which lack pixels after them in the row; the short-string
        // tables run to the end of the row. A clear may change tables
        // within the row.
        const std::uint8_t* const rowEnd = pixels + count;
        const std::uint8_t* const stop = count >= kRunStart ? rowEnd - (kRunStart - 1) : pixels;
        while (pixels != rowEnd) {
            const std::uint8_t* const from = pixels;
            if (shortStrings_) {
                pixels = RunShort(state_, short_, clearCode_, pixels, rowEnd, output_);
            } else if (pixels < stop) {
                pixels = Run<false>(state_, child_, pixels, stop, output_);
            } else {
                pixels = Run<true>(state_, child_, pixels, rowEnd, output_);
            }
            generationPixels_ += static_cast<std::size_t>(pixels - from);
            if (state_.nextCode == kCodeSpace + 1) Clear();
        }
    }

    // A decoder gives a string code for every code it reads after the first
    // of a table generation, this last prefix included, and widens its reads
    // when that code reaches the limit. The end code goes at the width the
    // decoder then reads: one bit narrower, it would lack its top (zero) bit
    // whenever it ended exactly on a byte boundary.
    std::size_t Finish() {
        Put(state_.prefix, state_.codeWidth);
        if (state_.nextCode == state_.codeLimit && state_.codeWidth < kMaxCodeWidth) ++state_.codeWidth;
        Put(clearCode_ + 1, state_.codeWidth);
        return output_.Finish(state_.at, state_.accumulator, state_.bits);
    }

    // Bytes in the output buffer up to the cursor. With those handed over
    // and the minimum code size, no more than the frame's image data will
    // hold once finished: the data only grows, and the terminator makes up
    // for the length byte of a last sub-block left empty.
    std::size_t Buffered() const { return static_cast<std::size_t>(state_.at.out - output_.buffer()); }

    // What this frame leaves in the child entries once finished (or, as
    // far as it went, when stopped before its end).
    IndexRowEncoder::Leftover leftover() const {
        const std::uint32_t given = shortStrings_                  ? clearCode_ + 2
                                    : state_.nextCode > kCodeSpace ? kCodeSpace
                                                                   : state_.nextCode;
        return IndexRowEncoder::Leftover{true, ShortStringsNext(), clearCode_, given};
    }

    // Before the first code: makes every child entry 0 again, as in a new
    // table, after a frame that left `used` in the same block laid out the
    // same way, so that this frame can start clean.
    void Reset(const IndexRowEncoder::Leftover& used) {
        const std::uint32_t* const filled = FilledOf(child_);
        for (std::uint32_t code = used.clearCode + 2; code < used.given; ++code) child_[filled[code]] = 0;
    }

private:
    // Code 4096 cannot be given: the table is full, and only now is it
    // cleared, the clear code still 12 bits wide. The string of the pixel
    // that found it full starts the new generation.
    void Clear() {
        Put(clearCode_, kMaxCodeWidth);
        if (!shortStrings_) {
            const std::uint32_t* const filled = FilledOf(child_);
            for (std::uint32_t code = clearCode_ + 2; code < kCodeSpace; ++code) child_[filled[code]] = 0;
        }
        shortStrings_ = ShortStringsNext();
        generationPixels_ = 0;
        StartGeneration();
        state_.runLength = 1;
        state_.runPixel = state_.prefix;
    }

    void Put(std::uint32_t code, unsigned width) {
        output_.Pack(state_.at, state_.accumulator, state_.bits, code, width);
    }

    // Whether the next generation takes the short-string tables: where this
    // one's strings averaged under kShortString pixels. A generation cut
    // short by the end of the frame counts only the codes it gave.
    bool ShortStringsNext() const {
        const std::uint32_t given = (state_.nextCode > kCodeSpace ? kCodeSpace : state_.nextCode) - (clearCode_ + 2);
        return given != 0 && generationPixels_ < std::size_t{kShortString} * given;
    }

    // A new generation: each pixel value's runs start again from the value
    // alone; the short-string tables are emptied when they serve it.
    void StartGeneration() {
        if (shortStrings_) short_.StartGeneration();
        for (std::uint32_t value = 0; value < clearCode_; ++value) LongestOf(child_)[value] = 1;
        state_.codeWidth = minCodeSize_ + 1u;
        state_.codeLimit = 1u << state_.codeWidth;
        state_.nextCode = clearCode_ + 2;
    }

    Output& output_;
    std::uint16_t* child_;
    ShortTables short_;
    unsigned minCodeSize_;
    std::uint32_t clearCode_;
    bool started_ = false;
    bool shortStrings_;                 // this generation is in the short-string tables
    std::size_t generationPixels_ = 0;  // pixels through Run since the last clear
    LoopState state_{};
};

// Spreads a row of 1-, 2- or 4-bit pixels to one byte each. Pixels are taken
// from the most significant end of each byte: at 2 bits, 0xE4 holds 3, 2, 1, 0.
void Unpack(const std::uint8_t* row, std::uint32_t width, std::uint32_t bitsPerPixel, std::uint8_t* pixels) {
    const std::uint32_t perByte = 8 / bitsPerPixel;
    const std::uint32_t mask = (1u << bitsPerPixel) - 1;
    std::uint32_t x = 0;
    for (; x + perByte <= width; ++row) {
        const std::uint32_t byte = *row;
        for (std::uint32_t k = perByte; k-- > 0;) pixels[x++] = static_cast<std::uint8_t>((byte >> (k * bitsPerPixel)) & mask);
    }
    for (std::uint32_t k = perByte; x < width; ++x) {
        --k;
        pixels[x] = static_cast<std::uint8_t>((*row >> (k * bitsPerPixel)) & mask);
    }
}

// Compresses rows of one byte per pixel; `rowAt(r)` is GIF row r.
template <typename RowAt>
void CompressRows(Compressor& compressor, std::uint32_t width, std::uint32_t height, bool interlaced,
                  RowAt rowAt) {
    std::uint32_t pass = 0;
    std::uint32_t row = 0;
    while (true) {
        // A pass whose start row lies at or past the height is skipped.
        while (row >= height && interlaced && pass + 1 < kPassCount) row = kPassStart[++pass];
        if (row >= height) break;
        compressor.Add(rowAt(row), width);
        row += interlaced ? kPassStep[pass] : 1;
    }
}

}  // namespace

int EncodeLzw(ByteSink& sink, const std::uint8_t* rows, CodeStreamState* state, std::uint32_t stride,
              bool interlaced) {
    const std::uint32_t width = state->width;
    const std::uint32_t height = state->height;
    const std::uint32_t bitsPerPixel = state->bitsPerPixel;

    // The rows span height x stride bytes, a product that must fit in size_t.
    std::size_t extent = 0;
    if (!platform::CheckedMultiply(height, stride, &extent)) return 0;

    const std::uint8_t minCodeSize =
        static_cast<std::uint8_t>(bitsPerPixel > kSmallestMinCodeSize ? bitsPerPixel : kSmallestMinCodeSize);

    // All working memory comes before the first write, so a failure leaves
    // nothing half written. Blocks are released when they go out of scope.
    platform::Block table(Compressor::TableSize(minCodeSize));
    if (!table) return 0;
    // Narrow pixels are spread to a byte each; 8-bit rows are read in place.
    platform::Block spread;
    if (bitsPerPixel != 8) {
        spread = platform::Block(width);
        if (!spread) return 0;
    }

    sink.Append(&minCodeSize, 1);

    // The blocks come from the allocator, aligned for any type.
    Output output(sink, state->buffer);
    Compressor compressor(output, table.get(), minCodeSize, minCodeSize, false);

    // GIF row r is memory row height - 1 - r: rows lie bottom row first.
    CompressRows(compressor, width, height, interlaced, [&](std::uint32_t row) {
        const std::uint8_t* source = rows + static_cast<std::size_t>(height - 1 - row) * stride;
        if (bitsPerPixel == 8) return source;
        Unpack(source, width, bitsPerPixel, spread.get());
        return static_cast<const std::uint8_t*>(spread.get());
    });
    const std::size_t buffered = compressor.Finish();
    state->bufferedBytes = static_cast<std::uint16_t>(buffered);
    return 1;
}

bool IndexRowEncoder::Prepare(unsigned depth) {
    minCodeSize_ = static_cast<std::uint8_t>(depth > kSmallestMinCodeSize ? depth : kSmallestMinCodeSize);
    if (!table_) table_ = platform::Block(Compressor::TableSize(kMaxValuesCodeSize));
    if (!output_) output_ = platform::Block(kOutputBufferSize + kOutputSlack);
    return table_ && output_;
}

void IndexRowEncoder::PrefaultFreshTable() {
    // Every frame touches a page of run codes for each pixel value, and
    // each string it gives, the page of that string's child entries: even
    // a frame of a few hundred pixels reaches most of the table. A fresh
    // table is given all its pages at once, not one fault a page.
    if (!paged_ && !leftover_.written && table_) {
        platform::Prefault(table_.get(), Compressor::TableSize(kMaxValuesCodeSize));
        paged_ = true;
    }
}

namespace {

class CountingSink : public ByteSink {
public:
    void Append(const std::uint8_t*, std::size_t length) override { count += length; }
    std::size_t count = 0;
};

}  // namespace

std::size_t IndexRowEncoder::Measure(const std::uint8_t* top, std::ptrdiff_t stride, std::uint32_t width,
                                     std::uint32_t height, std::size_t limit) {
    PrefaultFreshTable();
    CountingSink sink;
    sink.Append(&minCodeSize_, 1);
    Output output(sink, output_.get());
    Compressor compressor(output, table_.get(), minCodeSize_, kMaxValuesCodeSize, leftover_.shortStrings);
    if (leftover_.written) compressor.Reset(leftover_);
    for (std::uint32_t row = 0; row < height; ++row) {
        compressor.Add(top + static_cast<std::ptrdiff_t>(row) * stride, width);
        if (sink.count + compressor.Buffered() >= limit) {
            leftover_ = compressor.leftover();
            return 0;
        }
    }
    const std::size_t buffered = compressor.Finish();
    leftover_ = compressor.leftover();
    const std::size_t size = sink.count + buffered + 1;  // and the terminator
    return size < limit ? size : 0;
}

void IndexRowEncoder::Write(ByteSink& sink, const std::uint8_t* top, std::ptrdiff_t stride, std::uint32_t width,
                            std::uint32_t height, bool interlaced) {
    PrefaultFreshTable();
    sink.Append(&minCodeSize_, 1);
    Output output(sink, output_.get());
    Compressor compressor(output, table_.get(), minCodeSize_, kMaxValuesCodeSize, leftover_.shortStrings);
    if (leftover_.written) compressor.Reset(leftover_);
    CompressRows(compressor, width, height, interlaced,
                 [&](std::uint32_t row) { return top + static_cast<std::ptrdiff_t>(row) * stride; });
    const std::size_t buffered = compressor.Finish();
    if (buffered != 0) sink.Append(output_.get(), buffered);
    static const std::uint8_t kBlockTerminator = 0x00;
    sink.Append(&kBlockTerminator, 1);
    leftover_ = compressor.leftover();
}

bool IndexRowEncoder::PrepareFlexible(unsigned depth, std::size_t pixels) {
    if (!Prepare(depth)) return false;
    if (!flexibleTable_) flexibleTable_ = platform::Block(FlexibleTableBytes());
    if (!flexibleTable_) return false;
    if (pixels <= flexiblePixelRoom_) return true;
    std::size_t codes = 0, codeBytes = 0;
    if (!FlexibleCodeBound(pixels, &codes) || !platform::CheckedMultiply(codes, sizeof(std::uint16_t), &codeBytes)) {
        return false;
    }
    flexiblePixelRoom_ = 0;
    flexibleCodes_ = platform::Block();
    flexiblePixels_ = platform::Block();
    flexibleCodes_ = platform::Block(codeBytes);
    flexiblePixels_ = platform::Block(pixels);
    if (!flexibleCodes_ || !flexiblePixels_) return false;
    flexiblePixelRoom_ = pixels;
    return true;
}

std::size_t IndexRowEncoder::ParseFlexible(const std::uint8_t* top, std::ptrdiff_t stride, std::uint32_t width,
                                           std::uint32_t height) {
    // The rows one after another, where they are not already.
    const std::size_t count = std::size_t{width} * height;
    const std::uint8_t* pixels = top;
    if (height > 1 && stride != static_cast<std::ptrdiff_t>(width)) {
        for (std::uint32_t row = 0; row < height; ++row) {
            std::memcpy(flexiblePixels_.get() + std::size_t{row} * width, top + static_cast<std::ptrdiff_t>(row) * stride,
                        width);
        }
        pixels = flexiblePixels_.get();
    }
    const ParsedCodes parsed = ParseFlexibly(pixels, count, minCodeSize_, flexibleTable_.get(),
                                             reinterpret_cast<std::uint16_t*>(flexibleCodes_.get()));
    flexibleCodeCount_ = parsed.count;
    // The minimum code size, the data bytes with a length byte for every
    // 255 of them, the terminator.
    const std::size_t data = static_cast<std::size_t>((parsed.bits + 7) / 8);
    return 1 + data + (data + kMaxSubBlockData - 1) / kMaxSubBlockData + 1;
}

void IndexRowEncoder::WriteFlexible(ByteSink& sink, const std::uint8_t* top, std::ptrdiff_t stride,
                                    std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        Write(sink, top, stride, width, height, false);
        return;
    }
    ParseFlexible(top, stride, width, height);
    WriteParsed(sink);
}

void IndexRowEncoder::WriteParsed(ByteSink& sink) {
    sink.Append(&minCodeSize_, 1);
    Output output(sink, output_.get());
    Cursor at = output.Start();
    std::uint64_t accumulator = 0;
    unsigned bits = 0;
    const std::uint16_t* const codes = reinterpret_cast<const std::uint16_t*>(flexibleCodes_.get());
    for (std::size_t k = 0; k < flexibleCodeCount_; ++k) {
        output.Pack(at, accumulator, bits, codes[k] & kParsedCodeMask, codes[k] >> kParsedWidthShift);
    }
    const std::size_t buffered = output.Finish(at, accumulator, bits);
    if (buffered != 0) sink.Append(output_.get(), buffered);
    static const std::uint8_t kBlockTerminator = 0x00;
    sink.Append(&kBlockTerminator, 1);
}

void IndexRowEncoder::WriteShorter(ByteSink& sink, const std::uint8_t* top, std::ptrdiff_t stride,
                                   std::uint32_t width, std::uint32_t height) {
    if (width != 0 && height != 0) {
        // The greedy coding stops as soon as it is longer.
        const std::size_t flexible = ParseFlexible(top, stride, width, height);
        if (Measure(top, stride, width, height, flexible + 1) == 0) {
            WriteParsed(sink);
            return;
        }
    }
    Write(sink, top, stride, width, height, false);
}

}  // namespace brisolent::lzw
