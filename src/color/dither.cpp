#include "color/dither.h"

#include <cstring>
#include <utility>

// The SSE2 diffusion needs GCC's or Clang's inline assembly as well.
#if defined(__SSE2__) && defined(__GNUC__)
#define BRISOLENT_DIFFUSION_SSE2 1
#include <emmintrin.h>
#endif

#include "color/dib.h"
#include "platform/memory.h"

namespace brisolent::color {

namespace {

bool IsDirectColor(unsigned bitCount) { return bitCount == 16 || bitCount == 24 || bitCount == 32; }

bool Refused(const std::uint8_t* source, std::int32_t width, std::int32_t height, unsigned bitCount) {
    // Negative sizes (top-down pictures) are flipped by the caller; a deep
    // format without a defined pixel layout has nothing to read; a row whose
    // bit length does not fit the 32-bit stride arithmetic has no stride.
    if (source == nullptr || width <= 0 || height <= 0 || (bitCount > 8 && !IsDirectColor(bitCount))) return true;
    return static_cast<std::uint64_t>(width) * bitCount + 31 > UINT32_MAX;
}

// Indexed rows already have the output's format and stride.
void CopyIndexedRows(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                     std::int32_t height, unsigned bitCount) {
    std::size_t stride = RowStride(static_cast<std::uint32_t>(width), bitCount);
    std::memcpy(destination, source, stride * static_cast<std::size_t>(height));
}

// The 4x4 Bayer index matrix times 51 / 16, truncated: thresholds below the
// level step of 51.
constexpr std::uint8_t kThreshold[4][4] = {
    {0, 25, 6, 31},
    {38, 12, 44, 19},
    {9, 35, 3, 28},
    {47, 22, 41, 15},
};

// For each threshold t and component value v, v / 51 plus one when
// v % 51 > t, already multiplied by the component's weight in the index
// (blue 36, green 6, red 1).
struct OrderedTables {
    std::uint8_t blue[16][256] = {}, green[16][256] = {}, red[16][256] = {};
    constexpr OrderedTables() {
        for (int t = 0; t < 16; ++t) {
            for (int v = 0; v < 256; ++v) {
                int level = v / 51 + (v % 51 > kThreshold[t >> 2][t & 3] ? 1 : 0);
                blue[t][v] = static_cast<std::uint8_t>(36 * level);
                green[t][v] = static_cast<std::uint8_t>(6 * level);
                red[t][v] = static_cast<std::uint8_t>(level);
            }
        }
    }
};

constexpr OrderedTables kOrdered{};

template <unsigned kBitCount>
void OrderedRows(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t width, std::uint32_t height) {
    const OrderedTables& tables = kOrdered;
    constexpr unsigned kPixelBytes = kBitCount / 8;
    const std::size_t sourceStride = RowStride(width, kBitCount);
    const std::size_t outputStride = RowStride(width, 8);
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint8_t* cursor = source + r * sourceStride;
        std::uint8_t* out = destination + r * outputStride;
        const unsigned matrixRow = (r & 3) << 2;
        for (std::uint32_t c = 0; c < width; ++c, cursor += kPixelBytes) {
            const unsigned t = matrixRow | (c & 3);
            Bgr pixel = ReadPixel(cursor, kBitCount);
            out[c] = static_cast<std::uint8_t>(tables.blue[t][pixel.blue] + tables.green[t][pixel.green] +
                                               tables.red[t][pixel.red]);
        }
        // The encoder never reads the row padding.
        std::memset(out + width, 0, outputStride - width);
    }
}

// The portable error diffusion, used where SSE2 is not there (32-bit
// Windows builds) and held to the same rules by the tests everywhere.

// One error cell per column: the pending error of each component, at most 48
// (at most 15 + 3 + 9 from the row before and 21 from the left neighbour).
struct ErrorCell {
    std::uint8_t red, green, blue;
};

// For x = value + pending error, saturated at 255: the level x / 51 and the
// four shares of the error x % 51, each truncated on its own: 7/16 to the
// right, 1/16 lower right, 5/16 below, 3/16 lower left.
struct Shares {
    std::uint8_t level, right, lowerRight, below, lowerLeft;
};

struct DiffusionTable {
    Shares entries[256] = {};
    constexpr DiffusionTable() {
        for (int x = 0; x < 256; ++x) {
            const int e = x % 51;
            entries[x] = Shares{static_cast<std::uint8_t>(x / 51), static_cast<std::uint8_t>((7 * e) >> 4),
                                static_cast<std::uint8_t>(e >> 4), static_cast<std::uint8_t>((5 * e) >> 4),
                                static_cast<std::uint8_t>((3 * e) >> 4)};
        }
    }
};

constexpr DiffusionTable kDiffusion{};

// One component through one row. The right share travels in `carry` rather
// than through the cell; the shares for the row below gather in a window of
// two cells, `left` (cell j - 1, complete once column j has added its
// lower-left share) and `here` (cell j), and are stored as they complete, so
// the next row's cells are written once each and need no clearing. At the
// first column the lower-left share lands below, at the last column the
// lower-right share lands below and the right share is dropped. The last
// row's shares go to cells that are never read.
struct Channel {
    unsigned carry = 0, left = 0, here = 0;

    // Quantises value v at column j (not the last) and returns its level.
    inline unsigned Step(unsigned v, unsigned pending, bool first, std::uint8_t* nextLeft) {
        unsigned x = v + pending + carry;
        if (x > 255) x = 255;
        const Shares s = kDiffusion.entries[x];
        if (first) {
            here += s.below + s.lowerLeft;
        } else {
            *nextLeft = static_cast<std::uint8_t>(left + s.lowerLeft);
            here += s.below;
        }
        left = here;
        here = s.lowerRight;
        carry = s.right;
        return s.level;
    }

    // The last column: stores cells j - 1 and j.
    inline unsigned Last(unsigned v, unsigned pending, std::uint8_t* nextLeft, std::uint8_t* nextHere) {
        unsigned x = v + pending + carry;
        if (x > 255) x = 255;
        const Shares s = kDiffusion.entries[x];
        *nextLeft = static_cast<std::uint8_t>(left + s.lowerLeft);
        *nextHere = static_cast<std::uint8_t>(here + s.below + s.lowerRight);
        return s.level;
    }
};

template <unsigned kBitCount>
void DiffuseRows(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t width, std::uint32_t height,
                 ErrorCell* current, ErrorCell* next) {
    constexpr unsigned kPixelBytes = kBitCount / 8;
    const std::size_t sourceStride = RowStride(width, kBitCount);
    const std::size_t columns = RowStride(width, 8);  // at least 4
    const std::size_t last = columns - 1;
    const std::size_t sourceEnd = sourceStride * height;
    for (std::uint32_t i = 0; i < height; ++i) {
        ErrorCell* swap = current;
        current = next;
        next = swap;
        const std::size_t rowStart = i * sourceStride;
        std::uint8_t* out = destination + i * columns;
        Channel blue, green, red;
        // Columns past the width read on through the row padding into the
        // next row; bytes past the last row read as black.
        auto pixelAt = [&](std::size_t j) {
            const std::size_t offset = rowStart + j * kPixelBytes;
            Bgr pixel{0, 0, 0};
            if (j < width || offset + kPixelBytes <= sourceEnd) pixel = ReadPixel(source + offset, kBitCount);
            return pixel;
        };
        auto step = [&](std::size_t j, bool first) {
            const Bgr p = pixelAt(j);
            const ErrorCell c = current[j];
            ErrorCell* below = first ? next : next + j - 1;
            const unsigned b = blue.Step(p.blue, c.blue, first, &below->blue);
            const unsigned g = green.Step(p.green, c.green, first, &below->green);
            const unsigned r = red.Step(p.red, c.red, first, &below->red);
            out[j] = static_cast<std::uint8_t>(36 * b + 6 * g + r);
        };
        step(0, true);
        // Inside the picture every pixel is there to read.
        const std::size_t inside = width < last ? width : last;
        for (std::size_t j = 1; j < inside; ++j) {
            const std::uint8_t* p = source + rowStart + j * kPixelBytes;
            const Bgr pixel = ReadPixel(p, kBitCount);
            const ErrorCell c = current[j];
            ErrorCell* below = next + j - 1;
            const unsigned b = blue.Step(pixel.blue, c.blue, false, &below->blue);
            const unsigned g = green.Step(pixel.green, c.green, false, &below->green);
            const unsigned r = red.Step(pixel.red, c.red, false, &below->red);
            out[j] = static_cast<std::uint8_t>(36 * b + 6 * g + r);
        }
        for (std::size_t j = inside > 1 ? inside : 1; j < last; ++j) step(j, false);
        const Bgr p = pixelAt(last);
        const ErrorCell c = current[last];
        const unsigned b = blue.Last(p.blue, c.blue, &next[last - 1].blue, &next[last].blue);
        const unsigned g = green.Last(p.green, c.green, &next[last - 1].green, &next[last].green);
        const unsigned r = red.Last(p.red, c.red, &next[last - 1].red, &next[last].red);
        out[last] = static_cast<std::uint8_t>(36 * b + 6 * g + r);
    }
}

int DiffusePortable(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t w, std::uint32_t h,
                    unsigned bitCount) {
    // Two rows of (columns + 2) cells, 3 bytes each. Cells past the last
    // column only exist to keep the row length of the layout.
    std::size_t cells = 0, rowsBytes = 0;
    if (!platform::CheckedAdd(RowStride(w, 8), 2, &cells) ||
        !platform::CheckedMultiply(cells, 2 * sizeof(ErrorCell), &rowsBytes)) {
        return 0;
    }
    platform::Block rows(rowsBytes);
    if (!rows) return 0;
    auto* current = reinterpret_cast<ErrorCell*>(rows.get());
    ErrorCell* next = current + cells;
    if (bitCount == 16) DiffuseRows<16>(source, destination, w, h, current, next);
    else if (bitCount == 24) DiffuseRows<24>(source, destination, w, h, current, next);
    else DiffuseRows<32>(source, destination, w, h, current, next);
    return 1;
}

#if defined(BRISOLENT_DIFFUSION_SSE2)
// The SSE2 error diffusion gives the same indices as the portable one, with
// the work per pixel cut down to what cannot be done for many columns at
// once. Each row goes through two passes:
//
//  1. The serial pass. The right share makes every column wait for the one
//     before it, so the pass does as little as it can per pixel: for each
//     component one load gives the carry for the next column and one vector
//     load gives all its shares for the row below and its part of the index;
//     three vector adds put them in place. Each component's entry is found
//     from value plus pending error, worked out four columns at a time as
//     offsets into the tables below, a block ahead of the serial steps.
//     Rows go through it two at a time, the lower a few columns behind the
//     upper, so that two carries are on their way at once.
//  2. The indices, which pass 1 leaves in the cells' spare bytes, are pulled
//     out sixteen at a time.
//
// Cells are 32 bits: the pending errors of blue, green and red, and a spare
// byte. Each row has cells -1 to columns - 1 (cell k at index k + 1). Cell -1
// collects the first column's lower-left share, which is then added to cell
// 0, and the last column's lower-right share is added to the cell below it
// after the serial pass; inside the serial pass every column is alike.

// x = value + pending error + carry is at most 255 + 48 (the carry included
// in the 48, see ErrorCell). The table goes on to 324 so that it is never
// indexed past its end, and repeats the entry of 255 above 255: no clamp.
constexpr int kSums = 325;

// For each component c (blue 0, green 1, red 2) and sum x, sixteen bytes in
// the order of the window of pass 1, four bytes per cell:
//   0-3   cell j - 1: the lower-left share in byte c; in byte 3 the level
//         times the component's weight in the index (36, 6 or 1)
//   4-7   cell j: the share below, in byte c
//   8-11  cell j + 1: the lower-right share, in byte c
//   12-13 the right share times 16, as a 16-bit number: the entry of
//         x + right is that many bytes further on, so the next column's entry
//         is its own offset plus this carry, one addressing mode away.
// The shares of the three components sum without carries between bytes (a
// cell holds at most 33, the index at most 215); bytes 12-15 sum to
// nonsense, which the window drops.
struct alignas(16) SumTables {
    std::uint8_t entries[3][kSums][16] = {};
    constexpr SumTables() {
        constexpr std::uint8_t kWeight[3] = {36, 6, 1};
        for (int c = 0; c < 3; ++c) {
            for (int x = 0; x < kSums; ++x) {
                const int saturated = x < 255 ? x : 255;
                const int e = saturated % 51;
                std::uint8_t* entry = entries[c][x];
                entry[c] = static_cast<std::uint8_t>((3 * e) >> 4);
                entry[3] = static_cast<std::uint8_t>(kWeight[c] * (saturated / 51));
                entry[4 + c] = static_cast<std::uint8_t>((5 * e) >> 4);
                entry[8 + c] = static_cast<std::uint8_t>(e >> 4);
                const int carry = 16 * ((7 * e) >> 4);
                entry[12] = static_cast<std::uint8_t>(carry);
                entry[13] = static_cast<std::uint8_t>(carry >> 8);
            }
        }
    }
};

constexpr SumTables kSumTables{};

// Pixels j to j + 3 as 16-bit blue, green, red and one more word of no
// meaning: columns j and j + 1 in `lo`, j + 2 and j + 3 in `hi`. Reads
// within kLoadBytes bytes from `p`.
template <unsigned kBitCount>
constexpr std::size_t kLoadBytes = kBitCount == 16 ? 8 : 16;

template <unsigned kBitCount>
inline void LoadFour(const std::uint8_t* p, __m128i* lo, __m128i* hi) {
    const __m128i zero = _mm_setzero_si128();
    if (kBitCount == 16) {
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i top5 = _mm_set1_epi16(0xF8);
        const __m128i blue = _mm_and_si128(_mm_slli_epi16(words, 3), top5);
        const __m128i green = _mm_and_si128(_mm_srli_epi16(words, 2), top5);
        const __m128i red = _mm_and_si128(_mm_srli_epi16(words, 7), top5);
        const __m128i blueGreen = _mm_unpacklo_epi16(blue, green);
        const __m128i redZero = _mm_unpacklo_epi16(red, zero);
        *lo = _mm_unpacklo_epi32(blueGreen, redZero);
        *hi = _mm_unpackhi_epi32(blueGreen, redZero);
        return;
    }
    __m128i pixels;
    if (kBitCount == 24) {
        // One 32-bit load per pixel, whose fourth byte is the next pixel's
        // blue: fewer instructions than shifting one 16-byte load apart.
        auto pixel = [p](int n) {
            std::uint32_t bytes;
            std::memcpy(&bytes, p + 3 * n, sizeof bytes);
            return _mm_cvtsi32_si128(static_cast<int>(bytes));
        };
        pixels = _mm_unpacklo_epi64(_mm_unpacklo_epi32(pixel(0), pixel(1)), _mm_unpacklo_epi32(pixel(2), pixel(3)));
    } else {
        pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    *lo = _mm_unpacklo_epi8(pixels, zero);
    *hi = _mm_unpackhi_epi8(pixels, zero);
}

// Offsets of four columns from four pixels and their pending errors:
// offsets[4j + c] = 16 x (value + pending) for component c of column j, the
// offset of its entry in the component's table.
template <unsigned kBitCount>
inline void FourOffsets(const std::uint8_t* pixels, const std::uint32_t* pending, std::uint16_t* offsets) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo, hi;
    LoadFour<kBitCount>(pixels, &lo, &hi);
    const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pending));
    lo = _mm_slli_epi16(_mm_add_epi16(lo, _mm_unpacklo_epi8(cells, zero)), 4);
    hi = _mm_slli_epi16(_mm_add_epi16(hi, _mm_unpackhi_epi8(cells, zero)), 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets + 8), hi);
}

// The same for one column whose pixel may lie past the end of the source.
template <unsigned kBitCount>
inline void OneOffset(const std::uint8_t* pixel, bool readable, const std::uint32_t* pending,
                      std::uint16_t* offsets) {
    const Bgr p = readable ? ReadPixel(pixel, kBitCount) : Bgr{0, 0, 0};
    std::uint8_t cell[4];
    std::memcpy(cell, pending, sizeof cell);
    offsets[0] = static_cast<std::uint16_t>(16 * (p.blue + cell[0]));
    offsets[1] = static_cast<std::uint16_t>(16 * (p.green + cell[1]));
    offsets[2] = static_cast<std::uint16_t>(16 * (p.red + cell[2]));
}

// One component of one column: its entry (at `entry` plus the carry) goes
// into `shares`, and its carry becomes the carry for the next column. The
// carry's way from one column to the next is the one load, five cycles on
// current cores, and it bounds the whole pass. Written in assembly because
// the compiler, given the two loads from one address, computes that address
// into a register first: a sixth cycle, and two more instructions per
// component. The table is only read, so the "m" operand is all the compiler
// needs to know.
//
// `entry` is the first table plus the column's offset; the component's own
// table is a fixed distance further on.
template <int kComponent>
inline void Step(const std::uint8_t* entry, std::size_t* carry, __m128i* shares) {
    constexpr std::size_t kTable = kComponent * sizeof kSumTables.entries[0];
    if (kComponent == 0) {
        asm("movdqa %c[table](%[entry],%[carry]), %[shares]\n\t"
            "movzwl %c[carryAt](%[entry],%[carry]), %k[carry]"
            : [carry] "+r"(*carry), [shares] "=x"(*shares)
            : [entry] "r"(entry), [table] "i"(kTable), [carryAt] "i"(kTable + 12), "m"(kSumTables));
    } else {
        asm("paddb %c[table](%[entry],%[carry]), %[shares]\n\t"
            "movzwl %c[carryAt](%[entry],%[carry]), %k[carry]"
            : [carry] "+r"(*carry), [shares] "+x"(*shares)
            : [entry] "r"(entry), [table] "i"(kTable), [carryAt] "i"(kTable + 12), "m"(kSumTables));
    }
}

// Pass 1 for one row, as a chain of steps that the caller runs a block of
// four columns at a time, so that it can run two rows' chains side by side.
// The window holds cells j - 1, j and j + 1 of the row below in its lanes 0
// to 2. After column j's shares are added, cell j - 1 is complete and is
// stored together with column j's index in its spare byte; then the window
// moves one cell on, and its lanes 2 and 3 become zero (lane 3 held the
// carries' nonsense). The steps store cells -1 to columns - 2; FirstCell and
// LastCell then add the first column's lower-left share (cell -1) to cell 0
// and the last column's lower-right share to the cell below it.
//
// The serial steps leave much of the core idle while each waits for its
// carry, so the offsets of the next four columns are worked out among the
// steps of these four (as a pass of its own they cost a fifth of the time).
// `readable` is the number of bytes from `row` to the end of the source:
// columns past the width read on into the next row, and past the end they
// read as black.
template <unsigned kBitCount>
class RowChain {
public:
    RowChain(const std::uint8_t* row, std::size_t readable, const std::uint32_t* pending, std::uint16_t* offsets,
             std::uint32_t* below, std::size_t columns)
        : row_(row), pending_(pending), offsets_(offsets), below_(below), columns_(columns), readable_(readable) {
        // Blocks of four columns starting before `whole_` are read whole;
        // the columns after them one at a time.
        if (readable >= kLoadBytes<kBitCount>) whole_ = (readable - kLoadBytes<kBitCount>) / kPixelBytes + 1;
        if (whole_ > columns) whole_ = columns;
    }

    // Block j's offsets; its pending cells must be complete.
    void Offsets(std::size_t j) {
        if (j < whole_) FourOffsets<kBitCount>(row_ + j * kPixelBytes, pending_ + j, offsets_ + 4 * j);
    }
    // Whether block j's offsets come from Offsets(j) rather than EndOffsets.
    bool Whole(std::size_t j) const { return j < whole_; }
    // The offsets of the columns not in a whole block; all pending cells
    // must be complete.
    void EndOffsets() {
        for (std::size_t j = (whole_ + 3) & ~std::size_t{3}; j < columns_; ++j) {
            OneOffset<kBitCount>(row_ + j * kPixelBytes, j * kPixelBytes + kPixelBytes <= readable_, pending_ + j,
                                 offsets_ + 4 * j);
        }
    }

    // Columns j to j + 3.
    void Steps(std::size_t j) {
        const std::uint8_t* table = kSumTables.entries[0][0];
        const __m128 zero = _mm_setzero_ps();
        for (std::size_t k = j; k < j + 4; ++k) {
            __m128i shares;
            Step<0>(table + offsets_[4 * k], &blueCarry_, &shares);
            Step<1>(table + offsets_[4 * k + 1], &greenCarry_, &shares);
            Step<2>(table + offsets_[4 * k + 2], &redCarry_, &shares);
            window_ = _mm_add_epi8(window_, shares);
            const auto done = static_cast<std::uint32_t>(_mm_cvtsi128_si32(window_));
            std::memcpy(below_ + k, &done, sizeof done);
            window_ = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(window_), zero, _MM_SHUFFLE(0, 0, 2, 1)));
        }
    }

    // Once columns 0 and 1 are done: the first column's lower-left share
    // (cell -1) lands below it, in cell 0.
    void FirstCell() { below_[1] += below_[0] & 0xFFFFFF; }
    // After the last column: cell columns - 1 is the window's lane 0 plus
    // the lower-right share in lane 1.
    void LastCell() {
        below_[columns_] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(window_)) +
                           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(window_, 4)));
    }

private:
    static constexpr unsigned kPixelBytes = kBitCount / 8;
    const std::uint8_t* row_;
    const std::uint32_t* pending_;
    std::uint16_t* offsets_;
    std::uint32_t* below_;
    std::size_t columns_, readable_, whole_ = 0;
    __m128i window_ = _mm_setzero_si128();
    std::size_t blueCarry_ = 0, greenCarry_ = 0, redCarry_ = 0;
};

template <unsigned kBitCount>
void DiffuseRow(RowChain<kBitCount>& chain, std::size_t columns) {
    chain.EndOffsets();
    chain.Offsets(0);
    for (std::size_t j = 0; j < columns; j += 4) {
        chain.Offsets(j + 4);
        chain.Steps(j);
    }
    chain.FirstCell();
    chain.LastCell();
}

// How many columns the lower row's offsets trail the upper row's steps.
// When the upper row has done column j + 3 it has stored cells up to j + 2
// (cell k is complete after column k + 1), so the lower row's block j - 4,
// whose offsets need its pending cells j - 4 to j - 1, is the nearest that
// can be worked out: one block is the least. Two measured a few per cent
// faster, probably because the offsets read four cells with one load, which
// cannot take them from four stores still on their way to the cache and
// waits for them.
constexpr std::size_t kLowerLag = 8;

// Two rows' chains in one loop: each column's step waits for the carry of
// the column before it, a load, and the other row's steps fill that wait.
// The lower row's pending cells are what the upper row stores, so the lower
// row works out its offsets kLowerLag columns behind the upper row's steps,
// and takes its steps a block after that.
template <unsigned kBitCount>
void DiffuseTwoRows(RowChain<kBitCount>& upper, RowChain<kBitCount>& lower, std::size_t columns) {
    constexpr std::size_t kBehind = kLowerLag + 4;  // from the upper row's steps to the lower row's
    upper.EndOffsets();
    upper.Offsets(0);
    std::size_t j = 0;
    // The lower row's offsets start once the upper row is kLowerLag
    // columns on, and its steps a block later.
    for (; j < columns && j < kBehind; j += 4) {
        upper.Offsets(j + 4);
        upper.Steps(j);
        if (j == 0) upper.FirstCell();
        if (j >= kLowerLag) lower.Offsets(j - kLowerLag);
    }
    // Both rows, the lower row's steps a fixed distance behind: one index
    // for both, which leaves the compiler more registers for the six
    // carries. A single loop that counted each row's blocks and tested
    // both was 5 to 10% slower.
    for (; j < columns && lower.Whole(j - kBehind); j += 4) {
        upper.Offsets(j + 4);
        upper.Steps(j);
        lower.Steps(j - kBehind);
        lower.Offsets(j - kLowerLag);
    }
    // The upper row's last blocks. The lower row's last blocks may need
    // offsets worked out one column at a time, from cells the upper row
    // completes only at its end, so they wait for it.
    std::size_t lowerSteps = j >= kBehind ? j - kBehind : 0;
    for (; j < columns; j += 4) {
        upper.Offsets(j + 4);
        upper.Steps(j);
        if (j >= kLowerLag) lower.Offsets(j - kLowerLag);
    }
    upper.LastCell();
    for (j = j >= kLowerLag ? j - kLowerLag : 0; j < columns; j += 4) lower.Offsets(j);
    lower.EndOffsets();
    for (; lowerSteps < columns; lowerSteps += 4) lower.Steps(lowerSteps);
    lower.FirstCell();
    lower.LastCell();
}

// Pass 2: the spare byte of cell j - 1 (index j) is the index of column j.
inline void PullIndices(const std::uint32_t* cells, std::uint8_t* out, std::size_t columns) {
    std::size_t j = 0;
    for (; j + 16 <= columns; j += 16) {
        const auto* at = reinterpret_cast<const __m128i*>(cells + j);
        const __m128i a = _mm_srli_epi32(_mm_loadu_si128(at), 24);
        const __m128i b = _mm_srli_epi32(_mm_loadu_si128(at + 1), 24);
        const __m128i c = _mm_srli_epi32(_mm_loadu_si128(at + 2), 24);
        const __m128i d = _mm_srli_epi32(_mm_loadu_si128(at + 3), 24);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                         _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
    for (; j < columns; ++j) out[j] = static_cast<std::uint8_t>(cells[j] >> 24);
}

template <unsigned kBitCount>
void DiffuseRowsSse2(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t width,
                     std::uint32_t height, std::uint32_t* cells, std::size_t rowCells, std::uint16_t* offsets) {
    const std::size_t sourceStride = RowStride(width, kBitCount);
    const std::size_t columns = RowStride(width, 8);  // at least 4
    const std::size_t sourceEnd = sourceStride * height;
    // Three rows of cells taken in turn: the pending errors of row i, and
    // the shares rows i and i + 1 leave for the rows below them.
    std::uint32_t* current = cells;
    std::uint32_t* next = cells + rowCells;
    std::uint32_t* after = cells + 2 * rowCells;
    std::uint16_t* lowerOffsets = offsets + 4 * columns;
    auto chain = [&](std::uint32_t i, const std::uint32_t* pending, std::uint16_t* rowOffsets, std::uint32_t* below) {
        const std::size_t rowStart = i * sourceStride;
        return RowChain<kBitCount>(source + rowStart, sourceEnd - rowStart, pending + 1, rowOffsets, below,
                                   columns);
    };
    std::uint32_t i = 0;
    for (; i + 1 < height; i += 2) {
        RowChain<kBitCount> upper = chain(i, current, offsets, next);
        RowChain<kBitCount> lower = chain(i + 1, next, lowerOffsets, after);
        DiffuseTwoRows(upper, lower, columns);
        PullIndices(next, destination + i * columns, columns);
        PullIndices(after, destination + (i + 1) * columns, columns);
        std::uint32_t* swap = current;
        current = after;
        after = swap;
    }
    for (; i < height; ++i) {
        RowChain<kBitCount> row = chain(i, current, offsets, next);
        DiffuseRow(row, columns);
        PullIndices(next, destination + i * columns, columns);
        std::swap(current, next);
    }
}

int DiffuseSse2(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t w, std::uint32_t h,
                unsigned bitCount) {
    // Three rows of cells (cells -1 to columns - 1, and slack) and the
    // offsets of two rows, all in one block.
    const std::size_t columns = RowStride(w, 8);
    std::size_t cells = 0, cellBytes = 0, offsetBytes = 0, total = 0;
    if (!platform::CheckedAdd(columns, 4, &cells) ||
        !platform::CheckedMultiply(cells, 3 * sizeof(std::uint32_t), &cellBytes) ||
        !platform::CheckedMultiply(columns, 8 * sizeof(std::uint16_t), &offsetBytes) ||
        !platform::CheckedAdd(cellBytes, offsetBytes, &total)) {
        return 0;
    }
    platform::Block block(total);
    if (!block) return 0;
    auto* rows = reinterpret_cast<std::uint32_t*>(block.get());
    auto* offsets = reinterpret_cast<std::uint16_t*>(rows + 3 * cells);
    if (bitCount == 16) DiffuseRowsSse2<16>(source, destination, w, h, rows, cells, offsets);
    else if (bitCount == 24) DiffuseRowsSse2<24>(source, destination, w, h, rows, cells, offsets);
    else DiffuseRowsSse2<32>(source, destination, w, h, rows, cells, offsets);
    return 1;
}
#endif  // BRISOLENT_DIFFUSION_SSE2

}  // namespace

int OrderedDither(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width, std::int32_t height,
                  std::uint16_t bitCount) {
    if (Refused(source, width, height, bitCount)) return 0;
    if (bitCount <= 8) {
        CopyIndexedRows(source, destination, width, height, bitCount);
        return 1;
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    if (bitCount == 16) OrderedRows<16>(source, destination, w, h);
    else if (bitCount == 24) OrderedRows<24>(source, destination, w, h);
    else OrderedRows<32>(source, destination, w, h);
    return 1;
}

int ErrorDiffusionDither(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                         std::int32_t height, std::uint16_t bitCount) {
    if (Refused(source, width, height, bitCount)) return 0;
    if (bitCount <= 8) {
        CopyIndexedRows(source, destination, width, height, bitCount);
        return 1;
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
#if defined(BRISOLENT_DIFFUSION_SSE2)
    return DiffuseSse2(source, destination, w, h, bitCount);
#else
    return DiffusePortable(source, destination, w, h, bitCount);
#endif
}

namespace detail {

int ErrorDiffusionDitherPortable(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                                 std::int32_t height, std::uint16_t bitCount) {
    if (Refused(source, width, height, bitCount) || bitCount <= 8) return 0;
    return DiffusePortable(source, destination, static_cast<std::uint32_t>(width),
                           static_cast<std::uint32_t>(height), bitCount);
}

}  // namespace detail

}  // namespace brisolent::color
