#include "color/nearest_color.h"

#include <algorithm>
#include <cstring>

#include "color/nearest_color_kernels.h"

namespace brisolent::color {

// Colour space is cut into 32 x 32 x 32 cells of 8 levels a side. A cell's
// candidates are the entries whose least distance to any point of the cell
// is no more than the smallest greatest distance of any entry: every point
// of the cell has its nearest entry (and every entry tied with it) among
// them. An entry repeating an earlier entry's colour can never win and is
// left out.
//
// Cells are built when first asked for, eight at a time: the 2 x 2 x 2
// cells of one group of 16 levels a side. The group's candidates, found by
// the same rule, hold every candidate of its cells (a cell's least
// distances are no smaller and its bound no larger than the group's), and
// the entry that sets a cell's bound is one of them; so each cell is built
// from the group's few candidates instead of the whole table. Groups are
// built the same way from boxes of 32 levels, whose lists are kept: a
// render touches nearly every group.
//
// Small cells and the pairwise test in Prune keep the lists short: on the
// popularity palettes of photographs and renders nearly every cell has at
// most four candidates. A search measures all of a cell's candidates, four
// at a time in 16-bit lanes, with no early exit (an exit after a
// data-dependent number of candidates mispredicts). A cell with one
// candidate holds it four times over, so that it takes the same branch-free
// path.
namespace {
using nearest::Quad;

constexpr unsigned kCellShift = 3;
constexpr unsigned kCellsPerAxis = 256 >> kCellShift;
constexpr unsigned kCells = kCellsPerAxis * kCellsPerAxis * kCellsPerAxis;
constexpr unsigned kBoxes = kCells / 64;
// Room for two quads a cell, about twice what popularity palettes need.
// Cells that find the pool full are searched over the whole table instead.
constexpr std::uint32_t kPoolQuads = kCells * 2;
// A cell record: the number of quads (1 to 64) in the low 7 bits, then a
// bit that marks the cell built, and above them the offset of the first
// quad in the pool. ~0 is a cell searched over the whole table and 0 a cell
// not yet built.
constexpr unsigned kCountBits = 8;
constexpr std::uint32_t kCountMask = 0x7F;
constexpr std::uint32_t kBuilt = 0x80;
constexpr std::uint32_t kWholeTable = ~0u;

int Square(int v) { return v * v; }

// Fills the colours past `count` up to a multiple of four with the first
// entry's, which changes no bound: Candidates reads whole fours.
void PadToFour(float* blue, float* green, float* red, std::uint32_t count) {
    for (std::uint32_t k = count; k % 4 != 0; ++k) {
        blue[k] = blue[0];
        green[k] = green[0];
        red[k] = red[0];
    }
}
}  // namespace

struct NearestColor::Memory {
    std::int32_t blue[256], green[256], red[256];  // by table index
    // The entries that are not repeats, in table order, with their colours.
    std::int32_t distinctBlue[256], distinctGreen[256], distinctRed[256];
    float distinctBlueF[256], distinctGreenF[256], distinctRedF[256];  // the same, for Candidates
    std::uint32_t distinct[256];
    std::uint32_t distinctCount;
    std::uint32_t poolUsed, poolLimit;
    std::uint32_t cells[kCells];
    // The candidates of each box of 32 levels a side, kept so that its 64
    // groups read them instead of the whole table; a count of 0 is a box not
    // yet listed.
    std::uint16_t boxCount[kBoxes];
    std::uint8_t box[kBoxes][256];
    alignas(16) Quad pool[kPoolQuads];
};

NearestColor::NearestColor(const RGBQUAD* table, std::uint32_t count, std::uint32_t poolQuads)
    : memory_(sizeof(Memory) + 16) {
    if (!memory_) return;
    // The block's own alignment is only what the allocator gives.
    const auto address = reinterpret_cast<std::uintptr_t>(memory_.get());
    m_ = reinterpret_cast<Memory*>(memory_.get() + ((16 - address % 16) % 16));
    m_->poolLimit = std::min(poolQuads, kPoolQuads);
    Reset(table, count);
}

void NearestColor::Reset(const RGBQUAD* table, std::uint32_t count) {
    // The pool and the boxes' lists are read only as far as the records and
    // counts cleared here say.
    std::memset(m_->cells, 0, sizeof m_->cells);
    std::memset(m_->boxCount, 0, sizeof m_->boxCount);
    m_->distinctCount = 0;
    m_->poolUsed = 0;
    lastKey_ = 0;
    lastFound_ = 0;
    if (count == 0 || count > 256) count = count == 0 ? 1 : 256;
    for (std::uint32_t i = 0; i < count; ++i) {
        m_->blue[i] = table[i].rgbBlue;
        m_->green[i] = table[i].rgbGreen;
        m_->red[i] = table[i].rgbRed;
        bool repeat = false;
        for (std::uint32_t k = 0; k < m_->distinctCount && !repeat; ++k) {
            const unsigned j = m_->distinct[k];
            repeat = m_->blue[j] == m_->blue[i] && m_->green[j] == m_->green[i] && m_->red[j] == m_->red[i];
        }
        if (repeat) continue;
        const std::uint32_t k = m_->distinctCount++;
        m_->distinct[k] = i;
        m_->distinctBlue[k] = m_->blue[i];
        m_->distinctBlueF[k] = static_cast<float>(m_->blue[i]);
        m_->distinctGreenF[k] = static_cast<float>(m_->green[i]);
        m_->distinctRedF[k] = static_cast<float>(m_->red[i]);
        m_->distinctGreen[k] = m_->green[i];
        m_->distinctRed[k] = m_->red[i];
    }
    PadToFour(m_->distinctBlueF, m_->distinctGreenF, m_->distinctRedF, m_->distinctCount);
}

std::uint32_t NearestColor::BuildGroup(unsigned cell) {
    // The group's low corner: the cell's with the lowest bit of each axis
    // cleared.
    constexpr unsigned kAxis = kCellsPerAxis;
    const unsigned first = cell & ~(kAxis * kAxis + kAxis + 1);
    const int lowRed = static_cast<int>((first / (kAxis * kAxis)) << kCellShift);
    const int lowGreen = static_cast<int>(((first / kAxis) % kAxis) << kCellShift);
    const int lowBlue = static_cast<int>((first % kAxis) << kCellShift);
    constexpr int kCellSpan = 1 << kCellShift;

    // The group's box of 32 levels, listed from the whole table when first
    // needed; the group's candidates are among the box's, as the cells' are
    // among the group's.
    const unsigned boxNumber = ((first >> 12) << 6) | (((first >> 7) & 7) << 3) | ((first >> 2) & 7);
    std::uint32_t index[256];
    if (m_->boxCount[boxNumber] == 0) {
        const std::uint32_t n =
            nearest::Candidates(m_->distinctBlueF, m_->distinctGreenF, m_->distinctRedF, m_->distinct, m_->distinctCount,
                       lowBlue & ~31, lowGreen & ~31, lowRed & ~31, 4 * kCellSpan, index);
        for (std::uint32_t k = 0; k < n; ++k) m_->box[boxNumber][k] = static_cast<std::uint8_t>(index[k]);
        m_->boxCount[boxNumber] = static_cast<std::uint16_t>(n);
    }
    const std::uint32_t boxCount = m_->boxCount[boxNumber];
    float blue[256], green[256], red[256];
    for (std::uint32_t k = 0; k < boxCount; ++k) {
        index[k] = m_->box[boxNumber][k];
        blue[k] = static_cast<float>(m_->blue[index[k]]);
        green[k] = static_cast<float>(m_->green[index[k]]);
        red[k] = static_cast<float>(m_->red[index[k]]);
    }
    PadToFour(blue, green, red, boxCount);
    const std::uint32_t groupCount =
        nearest::Candidates(blue, green, red, index, boxCount, lowBlue, lowGreen, lowRed, 2 * kCellSpan, index);
    for (std::uint32_t k = 0; k < groupCount; ++k) {
        blue[k] = static_cast<float>(m_->blue[index[k]]);
        green[k] = static_cast<float>(m_->green[index[k]]);
        red[k] = static_cast<float>(m_->red[index[k]]);
    }
    PadToFour(blue, green, red, groupCount);
    for (unsigned part = 0; part < 8; ++part) {
        const unsigned b = part >> 2, g = (part >> 1) & 1, r = part & 1;
        std::uint32_t list[256];
        const int low[3] = {lowBlue + static_cast<int>(b) * kCellSpan, lowGreen + static_cast<int>(g) * kCellSpan,
                            lowRed + static_cast<int>(r) * kCellSpan};
        std::uint32_t n =
            nearest::Candidates(blue, green, red, index, groupCount, low[0], low[1], low[2], kCellSpan, list);
        // Four or fewer take one quad, which measures them all at once.
        if (n > 4) n = nearest::Prune(m_->blue, m_->green, m_->red, n, low, kCellSpan, list);
        const std::uint32_t quads = (n + 3) / 4;
        std::uint32_t record;
        if (m_->poolLimit - m_->poolUsed < quads) {
            record = kWholeTable;
        } else {
            Quad* quad = m_->pool + m_->poolUsed;
            for (std::uint32_t k = 0; k < 4 * quads; ++k) {
                const std::uint32_t i = list[k < n ? k : 0];
                Quad& q = quad[k / 4];
                q.blueGreen[2 * (k % 4)] = static_cast<std::uint8_t>(m_->blue[i]);
                q.blueGreen[2 * (k % 4) + 1] = static_cast<std::uint8_t>(m_->green[i]);
                q.redEntry[2 * (k % 4)] = static_cast<std::uint8_t>(m_->red[i]);
                q.redEntry[2 * (k % 4) + 1] = static_cast<std::uint8_t>(i);
            }
            record = (m_->poolUsed << kCountBits) | kBuilt | quads;
            m_->poolUsed += quads;
        }
        m_->cells[first + r * kAxis * kAxis + g * kAxis + b] = record;
    }
    return m_->cells[cell];
}

std::uint32_t NearestColor::SearchCell(std::uint32_t record, std::uint32_t colour) const {
    if (record != kWholeTable) return nearest::NearestInQuads(m_->pool + (record >> kCountBits), record & kCountMask, colour);
    // Distance and entry packed as (distance << 8) | entry, so that the least
    // value is the least distance with ties to the lowest entry.
    const int blue = static_cast<int>(colour & 0xFF), green = static_cast<int>((colour >> 8) & 0xFF),
              red = static_cast<int>((colour >> 16) & 0xFF);
    std::uint32_t best = UINT32_MAX;
    for (std::uint32_t k = 0; k < m_->distinctCount; ++k) {
        const std::int32_t d = Square(m_->distinctBlue[k] - blue) + Square(m_->distinctGreen[k] - green) +
                               Square(m_->distinctRed[k] - red);
        best = std::min(best, (static_cast<std::uint32_t>(d) << 8) | m_->distinct[k]);
    }
    return best;
}

inline std::uint32_t NearestColor::Lookup(std::uint32_t colour) {
    colour &= 0xFFFFFF;
    // Cells in red, green, blue order, so that the cell comes straight from
    // the packed colour.
    static_assert(kCellShift == 3 && kCellsPerAxis == 32, "the masks below");
    const unsigned cell = ((colour >> 3) & 0x1F) | ((colour >> 6) & 0x3E0) | ((colour >> 9) & 0x7C00);
    std::uint32_t record = m_->cells[cell];
    if (record == 0) record = BuildGroup(cell);
    // Nearly every cell has one quad: measured here, inline.
    if ((record & kCountMask) == 1) return nearest::NearestInQuads(m_->pool + (record >> kCountBits), 1, colour);
    return SearchCell(record, colour);
}

std::uint32_t NearestColor::Search(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    return Lookup(blue | (green << 8) | (red << 16));
}

void NearestColor::FindRow(const std::uint8_t* colours, std::size_t step, std::size_t count, std::uint8_t* indices) {
    std::uint32_t lastKey = lastKey_;
    std::uint32_t lastFound = lastFound_;
    auto find = [&](std::uint32_t key) {
        if (key != lastKey) {
            lastKey = key;
            lastFound = Lookup(key);
        }
        return static_cast<std::uint8_t>(lastFound);
    };
    // A colour is one 32-bit load: of 24-bit colours every one but the last
    // has a byte of the next behind it, masked off.
    std::size_t x = 0;
    for (; x + 1 < count; ++x, colours += step) {
        std::uint32_t word;
        std::memcpy(&word, colours, sizeof word);
        indices[x] = find((word & 0xFFFFFF) | kAsked);
    }
    if (x < count) indices[x] = find(colours[0] | (colours[1] << 8) | (colours[2] << 16) | kAsked);
    lastKey_ = lastKey;
    lastFound_ = lastFound;
}

void NearestColor::FindRowMeasured(const std::uint8_t* colours, std::size_t count, std::uint8_t* indices,
                                   std::uint64_t* sum, std::uint32_t* max) {
    std::uint32_t lastKey = lastKey_;
    std::uint32_t lastFound = lastFound_;
    std::uint64_t total = 0;
    std::uint32_t most = 0;
    for (std::size_t x = 0; x < count; ++x, colours += 4) {
        std::uint32_t word;
        std::memcpy(&word, colours, sizeof word);
        const std::uint32_t key = (word & 0xFFFFFF) | kAsked;
        if (key != lastKey) {
            lastKey = key;
            lastFound = Lookup(key);
        }
        indices[x] = static_cast<std::uint8_t>(lastFound);
        const std::uint32_t d = lastFound >> 8;
        total += d;
        most = std::max(most, d);
    }
    lastKey_ = lastKey;
    lastFound_ = lastFound;
    *sum += total;
    *max = std::max(*max, most);
}

}  // namespace brisolent::color
