#include "color/dither_kernels.h"

#if BRISOLENT_DIFFUSION_SSE2

#include <cstring>
#include <utility>

#include "color/dib.h"
#include "platform/memory.h"

namespace brisolent::color::dither {

namespace {

// The error diffusion in SSE2. It gives the same indices as the portable one, with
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

// x = value + pending error + carry is at most 255 + 48 (a component's
// pending error, the carry included, is at most 15 + 3 + 9 from the row
// before and 21 from the left neighbour). The table goes on to 324 so that it is never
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
// steps of these four.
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
// can be worked out: one block is the least. Two give the upper row's
// stores time to reach the cache before the lower row's offsets read the
// four cells with one load, which cannot take them from four stores still
// on their way.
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
    // carries.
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

}  // namespace

bool DiffuseRows(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t w, std::uint32_t h,
                 unsigned bitCount) {
    // Three rows of cells (cells -1 to columns - 1, and slack) and the
    // offsets of two rows, all in one block.
    const std::size_t columns = RowStride(w, 8);
    std::size_t cells = 0, cellBytes = 0, offsetBytes = 0, total = 0;
    if (!platform::CheckedAdd(columns, 4, &cells) ||
        !platform::CheckedMultiply(cells, 3 * sizeof(std::uint32_t), &cellBytes) ||
        !platform::CheckedMultiply(columns, 8 * sizeof(std::uint16_t), &offsetBytes) ||
        !platform::CheckedAdd(cellBytes, offsetBytes, &total)) {
        return false;
    }
    platform::Block block(total);
    if (!block) return false;
    auto* rows = reinterpret_cast<std::uint32_t*>(block.get());
    auto* offsets = reinterpret_cast<std::uint16_t*>(rows + 3 * cells);
    if (bitCount == 16) DiffuseRowsSse2<16>(source, destination, w, h, rows, cells, offsets);
    else if (bitCount == 24) DiffuseRowsSse2<24>(source, destination, w, h, rows, cells, offsets);
    else DiffuseRowsSse2<32>(source, destination, w, h, rows, cells, offsets);
    return true;
}

}  // namespace brisolent::color::dither

#endif  // BRISOLENT_DIFFUSION_SSE2
