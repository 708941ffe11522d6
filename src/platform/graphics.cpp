#include "platform/graphics.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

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
        for (std::size_t x = 0; x < columns; ++x) {
            const Color c = ReadColor<kSourceBits>(in, x, nullptr);
            out[x] = nearest->Find(c.blue, c.green, c.red);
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

bool Surface::Attach(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::uint16_t bitCount) {
    std::size_t size = 0;
    if (Reset(width, height, bitCount, &size) && pixels != nullptr) {
        attached_ = pixels;
        return true;
    }
    Reset(0, 0, 0, &size);
    return false;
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

// Colour space is cut into 16 x 16 x 16 cells of 16 levels a side. A cell's
// candidates are the entries whose least distance to any point of the cell
// is no more than the smallest greatest distance of any entry: every point
// of the cell has its nearest entry (and every entry tied with it) among
// them. They are kept in order of that least distance, so that a search can
// stop at the first candidate that lies farther off than the best distance
// found. An entry repeating an earlier entry's colour can never win and is
// left out.
namespace {
constexpr unsigned kCellShift = 4;
constexpr unsigned kCellsPerAxis = 256 >> kCellShift;
constexpr unsigned kCells = kCellsPerAxis * kCellsPerAxis * kCellsPerAxis;
constexpr unsigned kCacheBits = 18;
constexpr unsigned kCacheSize = 1u << kCacheBits;
// Marks a cache key as filled, so that zero-filled memory is an empty cache.
constexpr std::uint32_t kFilled = 1u << 24;
}  // namespace

struct NearestColor::Memory {
    std::int32_t blue[256], green[256], red[256];
    std::uint8_t distinct[256];  // the entries that are not repeats
    std::uint32_t distinctCount;
    std::uint16_t candidateCount[kCells];  // 0 until the cell is built
    std::uint8_t candidates[kCells][256];
    // Least squared distance of each candidate to its cell, capped at 65535
    // (a cap only makes the search stop later).
    std::uint16_t least[kCells][256];
    std::uint32_t cacheKey[kCacheSize];  // colour (blue low, red high) | kFilled
    std::uint8_t cacheIndex[kCacheSize];
};

NearestColor::NearestColor(const RGBQUAD* table, std::uint32_t count) : memory_(sizeof(Memory)) {
    if (!memory_) return;
    m_ = reinterpret_cast<Memory*>(memory_.get());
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
        if (!repeat) m_->distinct[m_->distinctCount++] = static_cast<std::uint8_t>(i);
    }
}

void NearestColor::BuildCell(unsigned cell) {
    const int lowBlue = static_cast<int>((cell / (kCellsPerAxis * kCellsPerAxis)) << kCellShift);
    const int lowGreen = static_cast<int>(((cell / kCellsPerAxis) % kCellsPerAxis) << kCellShift);
    const int lowRed = static_cast<int>((cell % kCellsPerAxis) << kCellShift);
    constexpr int kSpan = (1 << kCellShift) - 1;
    auto nearestSquare = [](int value, int low) {
        int d = value < low ? low - value : (value > low + kSpan ? value - low - kSpan : 0);
        return d * d;
    };
    auto farthestSquare = [](int value, int low) {
        int d = std::max(value - low, low + kSpan - value);
        return d * d;
    };
    // (least distance, entry) pairs packed so that sorting orders by distance.
    std::uint32_t order[256];
    std::int32_t bound = INT32_MAX;
    for (std::uint32_t k = 0; k < m_->distinctCount; ++k) {
        const unsigned i = m_->distinct[k];
        const std::int32_t least = nearestSquare(m_->blue[i], lowBlue) + nearestSquare(m_->green[i], lowGreen) +
                                   nearestSquare(m_->red[i], lowRed);
        const std::int32_t most = farthestSquare(m_->blue[i], lowBlue) + farthestSquare(m_->green[i], lowGreen) +
                                  farthestSquare(m_->red[i], lowRed);
        bound = std::min(bound, most);
        order[k] = (static_cast<std::uint32_t>(least) << 8) | i;
    }
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k < m_->distinctCount; ++k) {
        if (static_cast<std::int32_t>(order[k] >> 8) <= bound) order[n++] = order[k];
    }
    std::sort(order, order + n);
    for (std::uint32_t k = 0; k < n; ++k) {
        m_->candidates[cell][k] = static_cast<std::uint8_t>(order[k]);
        m_->least[cell][k] = static_cast<std::uint16_t>(std::min<std::uint32_t>(order[k] >> 8, 0xFFFF));
    }
    m_->candidateCount[cell] = static_cast<std::uint16_t>(n);
}

std::uint8_t NearestColor::Search(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    const std::uint32_t colour = blue | (green << 8) | (red << 16);
    const std::uint32_t slot = (colour * 0x9E3779B1u) >> (32 - kCacheBits);
    if (m_->cacheKey[slot] == (colour | kFilled)) return m_->cacheIndex[slot];
    const unsigned cell = ((blue >> kCellShift) * kCellsPerAxis + (green >> kCellShift)) * kCellsPerAxis +
                          (red >> kCellShift);
    if (m_->candidateCount[cell] == 0) BuildCell(cell);
    const std::uint8_t* candidates = m_->candidates[cell];
    const std::uint16_t* least = m_->least[cell];
    const unsigned n = m_->candidateCount[cell];
    std::int32_t best = INT32_MAX;
    unsigned bestIndex = 256;
    for (unsigned k = 0; k < n && least[k] <= best; ++k) {
        const unsigned i = candidates[k];
        const std::int32_t db = m_->blue[i] - blue, dg = m_->green[i] - green, dr = m_->red[i] - red;
        const std::int32_t d = db * db + dg * dg + dr * dr;
        if (d < best || (d == best && i < bestIndex)) {
            best = d;
            bestIndex = i;
        }
    }
    m_->cacheKey[slot] = colour | kFilled;
    m_->cacheIndex[slot] = static_cast<std::uint8_t>(bestIndex);
    return static_cast<std::uint8_t>(bestIndex);
}

}  // namespace brisolent::platform
