#include "platform/graphics.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

// SSE2 is part of every x86-64 processor; 32-bit builds may lack it and
// take the portable loops, which BRISOLENT_PORTABLE_SEARCH forces for tests.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(BRISOLENT_PORTABLE_SEARCH)
#define BRISOLENT_SSE2 1
#include <emmintrin.h>
#endif

namespace brisolent::platform {

namespace {

struct Color {
    std::uint8_t blue, green, red;
};

std::size_t StrideOf(std::int32_t width, unsigned bitCount) {
    return ((static_cast<std::size_t>(width) * bitCount + 31) >> 3) & ~static_cast<std::size_t>(3);
}

template <unsigned kBits>
Color ReadColor(const std::uint8_t* row, std::size_t x, const RGBQUAD* table) {
    if constexpr (kBits == 16) {
        const std::uint8_t* p = row + 2 * x;
        unsigned word = p[0] | (p[1] << 8);
        return Color{static_cast<std::uint8_t>((word & 0x1F) << 3),
                     static_cast<std::uint8_t>(((word >> 5) & 0x1F) << 3),
                     static_cast<std::uint8_t>(((word >> 10) & 0x1F) << 3)};
    } else if constexpr (kBits == 24 || kBits == 32) {
        const std::uint8_t* p = row + (kBits / 8) * x;
        return Color{p[0], p[1], p[2]};
    } else {
        // Indices pack from the high bits of each byte.
        constexpr unsigned kPerByte = 8 / kBits;
        unsigned shift = 8 - kBits * (1 + x % kPerByte);
        unsigned index = (row[x / kPerByte] >> shift) & ((1u << kBits) - 1);
        const RGBQUAD& e = table[index];
        return Color{e.rgbBlue, e.rgbGreen, e.rgbRed};
    }
}

class Writer {
public:
    Writer(unsigned bitCount, NearestColor* nearest) : bitCount_(bitCount), nearest_(nearest) {}

    void Write(std::uint8_t* row, std::size_t x, Color c) const {
        switch (bitCount_) {
        case 8:
            row[x] = nearest_->Find(c.blue, c.green, c.red);
            return;
        case 1:
        case 2:
        case 4: {
            unsigned perByte = 8 / bitCount_;
            unsigned shift = 8 - bitCount_ * (1 + static_cast<unsigned>(x % perByte));
            unsigned mask = ((1u << bitCount_) - 1) << shift;
            std::uint8_t& byte = row[x / perByte];
            byte = static_cast<std::uint8_t>((byte & ~mask) | (nearest_->Find(c.blue, c.green, c.red) << shift));
            return;
        }
        case 16: {
            unsigned word = ((c.red >> 3) << 10) | ((c.green >> 3) << 5) | (c.blue >> 3);
            row[2 * x] = static_cast<std::uint8_t>(word);
            row[2 * x + 1] = static_cast<std::uint8_t>(word >> 8);
            return;
        }
        default: {
            std::uint8_t* p = row + (bitCount_ / 8) * x;
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            if (bitCount_ == 32) p[3] = 0;
            return;
        }
        }
    }

private:
    unsigned bitCount_;
    NearestColor* nearest_;
};

// Steps through floor(i * from / to) for i = 0, 1, 2, ... without dividing.
class Scale {
public:
    Scale(std::size_t from, std::size_t to) : whole_(from / to), fraction_(from % to), to_(to) {}
    std::size_t value() const { return value_; }
    void Advance() {
        value_ += whole_;
        remainder_ += fraction_;
        if (remainder_ >= to_) {
            remainder_ -= to_;
            ++value_;
        }
    }

private:
    std::size_t whole_, fraction_, to_;
    std::size_t value_ = 0, remainder_ = 0;
};

template <unsigned kSourceBits>
void BlitRows(const Surface& source, Surface* target, bool scale, const Writer& writer) {
    const auto sourceWidth = static_cast<std::size_t>(source.width());
    const auto sourceHeight = static_cast<std::size_t>(source.height());
    const auto targetWidth = static_cast<std::size_t>(target->width());
    const auto targetHeight = static_cast<std::size_t>(target->height());
    const std::size_t columns = scale ? targetWidth : std::min(sourceWidth, targetWidth);
    const std::size_t rows = scale ? targetHeight : std::min(sourceHeight, targetHeight);
    const RGBQUAD* table = source.colorTable();
    // y counts from the top; rows are stored bottom row first.
    Scale sourceY(sourceHeight, targetHeight);
    for (std::size_t y = 0; y < rows; ++y, sourceY.Advance()) {
        const std::size_t sy = scale ? sourceY.value() : y;
        const std::uint8_t* in = source.pixels() + (sourceHeight - 1 - sy) * source.stride();
        std::uint8_t* out = target->pixels() + (targetHeight - 1 - y) * target->stride();
        if (!scale) {
            for (std::size_t x = 0; x < columns; ++x) writer.Write(out, x, ReadColor<kSourceBits>(in, x, table));
            continue;
        }
        Scale sourceX(sourceWidth, targetWidth);
        for (std::size_t x = 0; x < columns; ++x, sourceX.Advance()) {
            writer.Write(out, x, ReadColor<kSourceBits>(in, sourceX.value(), table));
        }
    }
}

// The common case, colours onto 8-bit indices at the same size, without the
// per-pixel choice of formats.
template <unsigned kSourceBits>
void ColorsToIndices(const Surface& source, Surface* target, NearestColor* nearest) {
    const auto columns = static_cast<std::size_t>(std::min(source.width(), target->width()));
    const auto sourceHeight = static_cast<std::size_t>(source.height());
    const auto targetHeight = static_cast<std::size_t>(target->height());
    const std::size_t rows = std::min(sourceHeight, targetHeight);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* in = source.pixels() + (sourceHeight - 1 - y) * source.stride();
        std::uint8_t* out = target->pixels() + (targetHeight - 1 - y) * target->stride();
        if constexpr (kSourceBits == 16) {
            for (std::size_t x = 0; x < columns; ++x) {
                const Color c = ReadColor<kSourceBits>(in, x, nullptr);
                out[x] = nearest->Find(c.blue, c.green, c.red);
            }
        } else {
            nearest->FindRow(in, kSourceBits / 8, columns, out);
        }
    }
}

// The 16 colours in red, green, blue order.
constexpr PaletteEntry kDefaultPalette16[16] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},   {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},   {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0}, {255, 255, 255, 0},
};

}  // namespace

bool Surface::SupportedBitCount(unsigned bitCount) {
    switch (bitCount) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

bool Surface::Reset(std::int32_t width, std::int32_t height, std::uint16_t bitCount, std::size_t* size) {
    pixels_ = Block();
    borrowed_ = nullptr;
    attached_ = nullptr;
    width_ = height_ = 0;
    bitCount_ = 0;
    stride_ = 0;
    std::memset(colors_, 0, sizeof colors_);
    if (!ByteSize(width, height, bitCount, size)) return false;
    width_ = width;
    height_ = height;
    bitCount_ = bitCount;
    stride_ = StrideOf(width, bitCount);
    return true;
}

bool Surface::ByteSize(std::int32_t width, std::int32_t height, std::uint16_t bitCount, std::size_t* size) {
    if (width <= 0 || height <= 0 || !SupportedBitCount(bitCount)) return false;
    // Strides are 32-bit quantities in a packed bitmap header.
    std::size_t stride = StrideOf(width, bitCount);
    return stride <= INT32_MAX && CheckedMultiply(stride, static_cast<std::size_t>(height), size);
}

bool Surface::Create(std::int32_t width, std::int32_t height, std::uint16_t bitCount) {
    std::size_t size = 0;
    if (Reset(width, height, bitCount, &size)) {
        pixels_ = Block(size);
        if (pixels_) return true;
    }
    Reset(0, 0, 0, &size);
    return false;
}

bool Surface::Borrow(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::uint16_t bitCount) {
    std::size_t size = 0;
    if (Reset(width, height, bitCount, &size) && pixels != nullptr) {
        borrowed_ = pixels;
        return true;
    }
    Reset(0, 0, 0, &size);
    return false;
}

// As Borrow, with the rows writable.
bool Surface::Attach(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::uint16_t bitCount) {
    if (!Borrow(pixels, width, height, bitCount)) return false;
    borrowed_ = nullptr;
    attached_ = pixels;
    return true;
}

void Surface::SetColorTable(std::uint32_t first, std::uint32_t count, const RGBQUAD* entries) {
    for (std::uint32_t i = 0; i < count && first + i < 256 && first + i >= first; ++i) colors_[first + i] = entries[i];
}

bool Blit(const Surface& source, Surface* target, bool stretch) {
    if (source.pixels() == nullptr || target->pixels() == nullptr) return false;
    const bool scale = stretch && (source.width() != target->width() || source.height() != target->height());
    std::optional<NearestColor> nearest;
    if (target->bitCount() <= 8) {
        nearest.emplace(target->colorTable(), 1u << target->bitCount());
        if (!nearest->ok()) return false;
    }
    if (!scale && target->bitCount() == 8) {
        switch (source.bitCount()) {
        case 16: ColorsToIndices<16>(source, target, &*nearest); return true;
        case 24: ColorsToIndices<24>(source, target, &*nearest); return true;
        case 32: ColorsToIndices<32>(source, target, &*nearest); return true;
        default: break;
        }
    }
    Writer writer(target->bitCount(), nearest ? &*nearest : nullptr);
    switch (source.bitCount()) {
    case 1: BlitRows<1>(source, target, scale, writer); break;
    case 2: BlitRows<2>(source, target, scale, writer); break;
    case 4: BlitRows<4>(source, target, scale, writer); break;
    case 8: BlitRows<8>(source, target, scale, writer); break;
    case 16: BlitRows<16>(source, target, scale, writer); break;
    case 24: BlitRows<24>(source, target, scale, writer); break;
    default: BlitRows<32>(source, target, scale, writer); break;
    }
    return true;
}

const PaletteEntry* DefaultPalette16() { return kDefaultPalette16; }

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
// render touches nearly every group, and reading the whole table for each
// of them was a tenth of its time.
//
// Small cells and the pairwise test in Prune keep the lists short: on the
// popularity palettes of photographs and renders nearly every cell has at
// most four candidates. A search measures all of a cell's candidates, four
// at a time in 16-bit lanes, with no early exit: an exit after a
// data-dependent number of candidates mispredicted about once a search and
// cost more than the distances it saved. A cell with one candidate holds it
// four times over, so that it takes the same branch-free path. An earlier
// version cached the answer of every colour in a 1.25 MiB hash in front of
// cells of 16 levels; a search of the small cells costs less than the
// cache's misses did.
namespace {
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

// Four candidates in 16 bytes, widened to 16-bit lanes when measured: blue
// and green pairs, then red and entry pairs. (Stored wide, the quads of a
// render's cells filled about 1 MiB and missed the cache.) A list whose
// length is not a multiple of four repeats its first candidate, which
// changes no answer.
struct NearestColor::Quad {
    std::uint8_t blueGreen[8];
    std::uint8_t redEntry[8];
};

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
    static_assert(sizeof(Quad) == 16, "one quad, one load");
};

NearestColor::NearestColor(const RGBQUAD* table, std::uint32_t count, std::uint32_t poolQuads)
    : memory_(sizeof(Memory) + 16) {
    if (!memory_) return;
    // The block's own alignment is only what the allocator gives.
    const auto address = reinterpret_cast<std::uintptr_t>(memory_.get());
    m_ = reinterpret_cast<Memory*>(memory_.get() + ((16 - address % 16) % 16));
    m_->poolLimit = std::min(poolQuads, kPoolQuads);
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

namespace {
// The candidates among `count` entries (colours in `blue`, `green`, `red`,
// table indices in `index`) for the box of `span` levels a side from the
// low corner, into `out` in the order given. Returns how many. Plain loops
// over arrays, so that the compiler can run four entries at once; in
// floats, because SSE2 has no 32-bit integer multiply and every value here
// (squares of at most 255, sums of three) is an integer a float holds
// exactly.
std::uint32_t Candidates(const float* blue, const float* green, const float* red, const std::uint32_t* index,
                         std::uint32_t count, int lowBlue, int lowGreen, int lowRed, int span, std::uint32_t* out) {
    alignas(16) float least[256];
    float bound;
    const float lb = static_cast<float>(lowBlue), lg = static_cast<float>(lowGreen), lr = static_cast<float>(lowRed);
    const float hb = lb + static_cast<float>(span - 1), hg = lg + static_cast<float>(span - 1),
                hr = lr + static_cast<float>(span - 1);
#if BRISOLENT_SSE2
    // Written out: the compiler left the loop below scalar, with branches.
    // The arrays hold copies of their first entry up to a multiple of four.
    const __m128 lowB = _mm_set1_ps(lb), lowG = _mm_set1_ps(lg), lowR = _mm_set1_ps(lr);
    const __m128 highB = _mm_set1_ps(hb), highG = _mm_set1_ps(hg), highR = _mm_set1_ps(hr);
    const __m128 zero = _mm_setzero_ps();
    __m128 most = _mm_set1_ps(1e9f);
    for (std::uint32_t k = 0; k < count; k += 4) {
        const __m128 b = _mm_loadu_ps(blue + k), g = _mm_loadu_ps(green + k), r = _mm_loadu_ps(red + k);
        const __m128 nb = _mm_max_ps(_mm_max_ps(_mm_sub_ps(lowB, b), _mm_sub_ps(b, highB)), zero);
        const __m128 ng = _mm_max_ps(_mm_max_ps(_mm_sub_ps(lowG, g), _mm_sub_ps(g, highG)), zero);
        const __m128 nr = _mm_max_ps(_mm_max_ps(_mm_sub_ps(lowR, r), _mm_sub_ps(r, highR)), zero);
        const __m128 fb = _mm_max_ps(_mm_sub_ps(b, lowB), _mm_sub_ps(highB, b));
        const __m128 fg = _mm_max_ps(_mm_sub_ps(g, lowG), _mm_sub_ps(highG, g));
        const __m128 fr = _mm_max_ps(_mm_sub_ps(r, lowR), _mm_sub_ps(highR, r));
        _mm_store_ps(least + k, _mm_add_ps(_mm_add_ps(_mm_mul_ps(nb, nb), _mm_mul_ps(ng, ng)), _mm_mul_ps(nr, nr)));
        most = _mm_min_ps(most,
                          _mm_add_ps(_mm_add_ps(_mm_mul_ps(fb, fb), _mm_mul_ps(fg, fg)), _mm_mul_ps(fr, fr)));
    }
    most = _mm_min_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(1, 0, 3, 2)));
    most = _mm_min_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(2, 3, 0, 1)));
    bound = _mm_cvtss_f32(most);
#else
    bound = 1e9f;
    for (std::uint32_t k = 0; k < count; ++k) {
        const float b = blue[k], g = green[k], r = red[k];
        const float nb = std::max(std::max(lb - b, b - hb), 0.0f), ng = std::max(std::max(lg - g, g - hg), 0.0f),
                    nr = std::max(std::max(lr - r, r - hr), 0.0f);
        const float fb = std::max(b - lb, hb - b), fg = std::max(g - lg, hg - g), fr = std::max(r - lr, hr - r);
        least[k] = nb * nb + ng * ng + nr * nr;
        bound = std::min(bound, fb * fb + fg * fg + fr * fr);
    }
#endif
    // Without a branch: which entries pass is data, and mispredicted.
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        out[n] = index[k];
        n += least[k] <= bound ? 1 : 0;
    }
    return n;
}

// Drops from `list` (n entries) every entry that another entry beats at
// every point of the box: nearer, or as near with a lower index. The
// difference of two squared distances is linear in the point, so its
// greatest value over the box lies at a corner, found axis by axis. The
// entry that wins at any point is beaten there by none, so it stays. This
// leaves about half the candidates of the bound alone: on the photograph's
// and the render's palettes nearly every cell then fits one quad.
template <typename Memory>
std::uint32_t Prune(const Memory* m, std::uint32_t n, const int* low, int span, std::uint32_t* list) {
    if (n < 2) return n;
#if BRISOLENT_SSE2
    // Four rivals at a time in float lanes, exact as in Candidates (every
    // term is an integer below 2^24); the rivals are padded with copies of
    // the first, which beat no entry the first does not.
    alignas(16) float colour[3][256], entry[256];
    for (std::uint32_t k = 0; k < (n + 3) / 4 * 4; ++k) {
        const std::uint32_t i = list[k < n ? k : 0];
        colour[0][k] = static_cast<float>(m->blue[i]);
        colour[1][k] = static_cast<float>(m->green[i]);
        colour[2][k] = static_cast<float>(m->red[i]);
        entry[k] = static_cast<float>(i);
    }
    __m128 lowCorner[3], highCorner[3];
    for (int a = 0; a < 3; ++a) {
        lowCorner[a] = _mm_set1_ps(static_cast<float>(low[a]));
        highCorner[a] = _mm_set1_ps(static_cast<float>(low[a] + span - 1));
    }
    const __m128 zero = _mm_setzero_ps();
    std::uint32_t kept = 0;
    for (std::uint32_t e = 0; e < n; ++e) {
        const __m128 entryE = _mm_set1_ps(entry[e]);
        __m128 beaten = zero;
        for (std::uint32_t f = 0; f < n; f += 4) {
            // max over the box of |x - f|^2 - |x - e|^2.
            __m128 most = zero;
            for (int a = 0; a < 3; ++a) {
                const __m128 e1 = _mm_set1_ps(colour[a][e]), f1 = _mm_load_ps(colour[a] + f);
                const __m128 step = _mm_sub_ps(f1, e1);
                const __m128 up = _mm_cmpgt_ps(step, zero);
                const __m128 x = _mm_or_ps(_mm_and_ps(up, lowCorner[a]), _mm_andnot_ps(up, highCorner[a]));
                most = _mm_add_ps(most, _mm_mul_ps(step, _mm_sub_ps(_mm_add_ps(f1, e1), _mm_add_ps(x, x))));
            }
            const __m128 lower = _mm_cmplt_ps(_mm_load_ps(entry + f), entryE);
            beaten = _mm_or_ps(beaten, _mm_or_ps(_mm_cmplt_ps(most, zero),
                                                 _mm_and_ps(_mm_cmpeq_ps(most, zero), lower)));
        }
        // kept <= e, so list[e] is still unread-over.
        list[kept] = list[e];
        kept += _mm_movemask_ps(beaten) == 0 ? 1 : 0;
    }
    return kept;
#else
    std::int32_t colour[256][3];
    for (std::uint32_t k = 0; k < n; ++k) {
        colour[k][0] = m->blue[list[k]];
        colour[k][1] = m->green[list[k]];
        colour[k][2] = m->red[list[k]];
    }
    bool beaten[256] = {};
    for (std::uint32_t e = 0; e < n; ++e) {
        for (std::uint32_t f = 0; f < n && !beaten[e]; ++f) {
            if (f == e) continue;
            // max over the box of |x - f|^2 - |x - e|^2.
            std::int32_t most = 0;
            for (int a = 0; a < 3; ++a) {
                const std::int32_t step = colour[f][a] - colour[e][a];
                const std::int32_t x = step > 0 ? low[a] : low[a] + span - 1;
                most += step * (colour[f][a] + colour[e][a] - 2 * x);
            }
            beaten[e] = most < 0 || (most == 0 && list[f] < list[e]);
        }
    }
    std::uint32_t kept = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (!beaten[k]) list[kept++] = list[k];
    }
    return kept;
#endif
}
}  // namespace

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
            Candidates(m_->distinctBlueF, m_->distinctGreenF, m_->distinctRedF, m_->distinct, m_->distinctCount,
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
        Candidates(blue, green, red, index, boxCount, lowBlue, lowGreen, lowRed, 2 * kCellSpan, index);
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
            Candidates(blue, green, red, index, groupCount, low[0], low[1], low[2], kCellSpan, list);
        // Four or fewer take one quad, which measures them all at once.
        if (n > 4) n = Prune(m_, n, low, kCellSpan, list);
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

#if BRISOLENT_SSE2
namespace {
// Lane by lane the lesser of two vectors of keys (SSE2 has no pminsd).
inline __m128i Least(__m128i a, __m128i b) {
    const __m128i less = _mm_cmplt_epi32(b, a);
    return _mm_or_si128(_mm_and_si128(less, b), _mm_andnot_si128(less, a));
}
// The entry of the least key of four.
inline std::uint8_t LeastLane(__m128i keys) {
    keys = Least(keys, _mm_shuffle_epi32(keys, _MM_SHUFFLE(1, 0, 3, 2)));
    keys = Least(keys, _mm_shuffle_epi32(keys, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint8_t>(_mm_cvtsi128_si32(keys));
}

// The keys (distance << 8) | entry of a quad's four candidates for a colour
// packed as Find packs it, top byte clear. Differences of at most 255 fit
// 16-bit lanes; pmaddwd squares and adds the blue and green pairs, and the
// red differences against a copy with the entry lanes cleared, into 32
// bits. Keys stay below 2^31, so signed compares order them.
inline __m128i QuadKeys(const void* quad, std::uint32_t colour) {
    // Widened, the colour is the pairs (blue, green) and (red, 0).
    const __m128i wide = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(colour)), _mm_setzero_si128());
    const __m128i blueGreen = _mm_shuffle_epi32(wide, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i red = _mm_shuffle_epi32(wide, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128i bytes = _mm_load_si128(static_cast<const __m128i*>(quad));
    const __m128i bg = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), blueGreen);
    const __m128i re = _mm_sub_epi16(_mm_unpackhi_epi8(bytes, _mm_setzero_si128()), red);
    const __m128i d =
        _mm_add_epi32(_mm_madd_epi16(bg, bg), _mm_madd_epi16(re, _mm_and_si128(re, _mm_set1_epi32(0xFFFF))));
    return _mm_or_si128(_mm_slli_epi32(d, 8), _mm_srli_epi32(re, 16));
}
}  // namespace

#endif

std::uint8_t NearestColor::SearchQuads(std::uint32_t record, std::uint8_t blue, std::uint8_t green,
                                       std::uint8_t red) const {
    const std::uint32_t quads = record & kCountMask;
    // Distance and entry packed as (distance << 8) | entry, so that the least
    // value is the least distance with ties to the lowest entry.
    if (record == kWholeTable) {
        std::uint32_t best = UINT32_MAX;
        for (std::uint32_t k = 0; k < m_->distinctCount; ++k) {
            const std::int32_t d = Square(m_->distinctBlue[k] - blue) + Square(m_->distinctGreen[k] - green) +
                                   Square(m_->distinctRed[k] - red);
            best = std::min(best, (static_cast<std::uint32_t>(d) << 8) | m_->distinct[k]);
        }
        return static_cast<std::uint8_t>(best);
    }
    const Quad* quad = m_->pool + (record >> kCountBits);
#if BRISOLENT_SSE2
    const std::uint32_t colour = blue | (green << 8) | (red << 16);
    __m128i best = QuadKeys(&quad[0], colour);
    for (std::uint32_t k = 1; k < quads; ++k) best = Least(best, QuadKeys(&quad[k], colour));
    return LeastLane(best);
#else
    std::uint32_t best = UINT32_MAX;
    for (std::uint32_t k = 0; k < 4 * quads; ++k) {
        const Quad& q = quad[k / 4];
        const unsigned lane = 2 * (k % 4);
        const std::int32_t d = Square(q.blueGreen[lane] - blue) + Square(q.blueGreen[lane + 1] - green) +
                               Square(q.redEntry[lane] - red);
        best = std::min(best, (static_cast<std::uint32_t>(d) << 8) | static_cast<std::uint32_t>(q.redEntry[lane + 1]));
    }
    return static_cast<std::uint8_t>(best);
#endif
}

inline std::uint8_t NearestColor::Lookup(std::uint32_t colour) {
    colour &= 0xFFFFFF;
    // Cells in red, green, blue order, so that the cell comes straight from
    // the packed colour.
    static_assert(kCellShift == 3 && kCellsPerAxis == 32, "the masks below");
    const unsigned cell = ((colour >> 3) & 0x1F) | ((colour >> 6) & 0x3E0) | ((colour >> 9) & 0x7C00);
    std::uint32_t record = m_->cells[cell];
    if (record == 0) record = BuildGroup(cell);
#if BRISOLENT_SSE2
    // Nearly every cell has one quad: measured here, inline.
    if ((record & kCountMask) == 1) return LeastLane(QuadKeys(&m_->pool[record >> kCountBits], colour));
#endif
    return SearchQuads(record, static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                       static_cast<std::uint8_t>(colour >> 16));
}

std::uint8_t NearestColor::Search(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    return Lookup(blue | (green << 8) | (red << 16));
}

void NearestColor::FindRow(const std::uint8_t* colours, std::size_t step, std::size_t count, std::uint8_t* indices) {
    std::uint32_t lastKey = lastKey_;
    std::uint8_t lastIndex = lastIndex_;
    auto find = [&](std::uint32_t key) {
        if (key != lastKey) {
            lastKey = key;
            lastIndex = Lookup(key);
        }
        return lastIndex;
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
    lastIndex_ = lastIndex;
}

}  // namespace brisolent::platform
