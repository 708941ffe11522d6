#include "gif/inter_frame.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gif/differing_span.h"
#include "gif/image_sink.h"
#include "lzw/lzw_encoder.h"

namespace brisolent::gif {

namespace {

constexpr const char* kOutOfMemory = "out of memory";

std::uint32_t Red(Pixel p) { return p & 0xFF; }
std::uint32_t Green(Pixel p) { return (p >> 8) & 0xFF; }
std::uint32_t Blue(Pixel p) { return (p >> 16) & 0xFF; }

// Whether the four pixels at `a` and at `b` are the same.
bool Same4(const Pixel* a, const Pixel* b) {
    std::uint64_t x[2], y[2];
    std::memcpy(x, a, sizeof x);
    std::memcpy(y, b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// Exact comparison within `area` of two screens `width` pixels wide:
// whole rows of it by memcmp find the first and last rows that differ;
// inside them, each row is searched from both ends, four pixels at a time,
// only as far as the columns already known to differ.
Rect ExactChangedBox(const Pixel* target, const Pixel* screen, std::uint32_t width, const Rect& area) {
    const Rect a = area;
    if (a.empty()) return Rect{};
    const std::size_t rowBytes = static_cast<std::size_t>(a.width) * sizeof(Pixel);
    auto row = [width, a](const Pixel* base, std::uint32_t y) {
        return base + static_cast<std::size_t>(y) * width + a.left;
    };
    std::uint32_t top = a.top;
    const std::uint32_t end = a.top + a.height;
    while (top < end && std::memcmp(row(target, top), row(screen, top), rowBytes) == 0) ++top;
    if (top == end) return Rect{};
    std::uint32_t bottom = end - 1;
    while (bottom > top && std::memcmp(row(target, bottom), row(screen, bottom), rowBytes) == 0) --bottom;
    std::uint32_t left = a.width, right = 0;
    for (std::uint32_t y = top; y <= bottom; ++y) {
        const Pixel* t = row(target, y);
        const Pixel* s = row(screen, y);
        std::uint32_t x = 0;
        while (x + 4 <= left && Same4(t + x, s + x)) x += 4;
        while (x < left && t[x] == s[x]) ++x;
        if (x == a.width) continue;  // the row is the same throughout
        if (x < left) left = x;
        x = a.width - 1;
        while (x >= right + 4 && Same4(t + x - 3, s + x - 3)) x -= 4;
        while (x > right && t[x] == s[x]) --x;
        if (x > right) right = x;
    }
    return Rect{a.left + left, top, right - left + 1, bottom - top + 1};
}

// Whether any of `count` pixels is clear: every opaque pixel has the top
// bit of its alpha set, so the AND of all of them keeps it unless one is
// clear.
bool AnyClear(const Pixel* pixels, std::size_t count) {
    constexpr Pixel kAlphaBit = 0x80000000u;
    // Blocks of 256 pixels, so that a clear pixel near the start ends it soon.
    for (std::size_t start = 0; start < count; start += 256) {
        const std::size_t end = std::min(count, start + 256);
        Pixel all = ~Pixel{0};
        for (std::size_t i = start; i < end; ++i) all &= pixels[i];
        if ((all & kAlphaBit) == 0) return true;
    }
    return false;
}

// out[x] = table[in[x]] for a row of `width` indices. Eight indices are
// read as one word and taken apart by shifts: a plain loop is built into
// vectors whose lanes are filled one load at a time, which is slower.
void LookUpRow(const std::uint8_t* in, const Pixel* table, Pixel* out, std::uint32_t width) {
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, in + x, sizeof eight);
        // (Little-endian hosts: byte k of the word is index x + k.)
        for (unsigned k = 0; k < 8; ++k) out[x + k] = table[(eight >> (8 * k)) & 0xFF];
    }
    for (; x < width; ++x) out[x] = table[in[x]];
}

// Calls rows(band, first, end) for each of `bands` over `height` rows
// through `runner`.
template <typename Rows>
void RunBands(RowRunner& runner, const Bands& bands, std::uint32_t height, Rows&& rows) {
    using Job = std::remove_reference_t<Rows>;
    struct Context {
        Bands bands;
        std::uint32_t height;
        Job* rows;
        static void Run(void* context, unsigned band, unsigned) {
            auto* self = static_cast<Context*>(context);
            (*self->rows)(band, self->bands.First(band), self->bands.End(band, self->height));
        }
    } context{bands, height, &rows};
    runner.Run(bands.count, Context::Run, &context);
}

class CountingSink : public lzw::ByteSink {
public:
    void Append(const std::uint8_t*, std::size_t length) override { count += length; }
    std::size_t count = 0;
};

}  // namespace

Rect Union(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::uint32_t left = a.left < b.left ? a.left : b.left;
    std::uint32_t top = a.top < b.top ? a.top : b.top;
    std::uint32_t right = a.left + a.width > b.left + b.width ? a.left + a.width : b.left + b.width;
    std::uint32_t bottom = a.top + a.height > b.top + b.height ? a.top + a.height : b.top + b.height;
    return Rect{left, top, right - left, bottom - top};
}

bool WithinError(Pixel a, Pixel b, int maxError) {
    if (a == b) return true;
    if (maxError <= 0 || a == kClear || b == kClear) return false;
    const std::int64_t redSum = Red(a) + Red(b);
    const std::int64_t dr = static_cast<std::int64_t>(Red(a)) - Red(b);
    const std::int64_t dg = static_cast<std::int64_t>(Green(a)) - Green(b);
    const std::int64_t db = static_cast<std::int64_t>(Blue(a)) - Blue(b);
    // Twice the weights of the header's formula, so that the mean red is a sum.
    const std::int64_t distance = (1024 + redSum) * dr * dr + 2048 * dg * dg + (1534 - redSum) * db * db;
    const std::int64_t limit = static_cast<std::int64_t>(maxError) * maxError * 4608;
    return distance <= limit;
}

bool Screen::Allocate(std::uint32_t width, std::uint32_t height, platform::Touch touch) {
    std::size_t size;
    if (!platform::CheckedMultiply(width, height, &size) || !platform::CheckedMultiply(size, sizeof(Pixel), &size)) {
        return false;
    }
    block_ = platform::Block(size, touch);
    if (!block_) {
        width_ = height_ = 0;
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

void Screen::Fill(Pixel value) const {
    Pixel* p = data();
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    for (std::size_t i = 0; i < count; ++i) p[i] = value;
}

void Screen::Swap(Screen& other) {
    std::swap(block_, other.block_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
}

Rect ChangedBox(const Pixel* target, const Pixel* screen, std::uint32_t width, std::uint32_t height, int maxError) {
    if (maxError <= 0) return ExactChangedBox(target, screen, width, Rect{0, 0, width, height});
    Bounds bounds;
    for (std::uint32_t y = 0; y < height; ++y) {
        const Pixel* t = target + static_cast<std::size_t>(y) * width;
        const Pixel* s = screen + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (t[x] != s[x] && !WithinError(t[x], s[x], maxError)) bounds.Add(x, y);
        }
    }
    return bounds.ToRect();
}

Rect HoleBox(const Pixel* target, const Pixel* screen, std::uint32_t width, std::uint32_t height) {
    Bounds bounds;
    for (std::uint32_t y = 0; y < height; ++y) {
        const Pixel* t = target + static_cast<std::size_t>(y) * width;
        const Pixel* s = screen + static_cast<std::size_t>(y) * width;
        // The row's first hole, then its last, searched from the ends.
        std::uint32_t x = 0;
        while (x < width && !(t[x] == kClear && s[x] != kClear)) ++x;
        if (x == width) continue;
        bounds.Add(x, y);
        std::uint32_t last = width - 1;
        while (last > x && !(t[last] == kClear && s[last] != kClear)) --last;
        bounds.Add(last, y);
    }
    return bounds.ToRect();
}

// (The rectangles are copied: a store through a pixel pointer could change
// a rectangle given by reference, as far as the compiler knows, and its
// fields would be read again for every pixel.)
void DrawOver(Pixel* screen, std::uint32_t screenWidth, const Rect& rect, const Pixel* pixels) {
    const Rect r = rect;
    for (std::uint32_t y = 0; y < r.height; ++y) {
        Pixel* out = screen + static_cast<std::size_t>(r.top + y) * screenWidth + r.left;
        const Pixel* in = pixels + static_cast<std::size_t>(y) * r.width;
        for (std::uint32_t x = 0; x < r.width; ++x) {
            if (in[x] != kClear) out[x] = in[x];
        }
    }
}

void ClearBox(Pixel* screen, std::uint32_t screenWidth, const Rect& rect) {
    const Rect r = rect;
    for (std::uint32_t y = 0; y < r.height; ++y) {
        Pixel* out = screen + static_cast<std::size_t>(r.top + y) * screenWidth + r.left;
        std::memset(out, 0, static_cast<std::size_t>(r.width) * sizeof(Pixel));  // kClear is 0
    }
}

namespace {

// Labels from 0 for pixel values, in order of first appearance, through a
// small open-addressed table; at most 256.
class Labeler {
public:
    Labeler() {
        for (std::uint32_t i = 0; i < kSlots; ++i) {
            keys_[i] = 0;
            labels_[i] = -1;
        }
    }
    // The label of `p`, or -1 when 256 other values have one.
    int operator()(Pixel p) {
        std::uint32_t slot = ((p * 0x9E3779B1u) >> 22) & (kSlots - 1);
        while (labels_[slot] >= 0 && keys_[slot] != p) slot = (slot + 1) & (kSlots - 1);
        if (labels_[slot] < 0) {
            if (count_ == 256) return -1;
            keys_[slot] = p;
            values_[count_] = p;
            labels_[slot] = static_cast<std::int16_t>(count_++);
        }
        return labels_[slot];
    }
    unsigned count() const { return count_; }
    Pixel value(unsigned label) const { return values_[label]; }

private:
    static constexpr std::uint32_t kSlots = 1024;  // four times the most values
    Pixel keys_[kSlots];
    std::int16_t labels_[kSlots];
    Pixel values_[256];
    unsigned count_ = 0;
};

// Bytes of the image data of width x height labels, all below 2^depth.
std::size_t CodedSize(const std::uint8_t* labels, std::uint32_t width, std::uint32_t height, unsigned depth,
                      lzw::IndexRowEncoder& coder) {
    if (!coder.Prepare(depth)) return 0;
    CountingSink sink;
    coder.Write(sink, labels, static_cast<std::ptrdiff_t>(width), width, height, false);
    return sink.count;
}

unsigned DepthFor(unsigned values) {
    unsigned depth = 1;
    while ((1u << depth) < values) ++depth;
    return depth;
}

// The coder's greedy parse over `count` symbols (`symbols` of them in
// all), giving each pixel where `chosen` and `other` differ the value that
// suits it (see MatchFree). `label` gives a value's symbol.
template <typename T, typename Label>
void MatchFreeWith(T* chosen, const T* other, std::size_t count, int distinct, Label label, lzw::StringTable& table) {
    int minCodeSize = 2;
    while ((1 << minCodeSize) < distinct) ++minCodeSize;
    const int firstCode = (1 << minCodeSize) + 2;

    table.Start(static_cast<unsigned>(distinct));
    int next = firstCode;
    auto extendOrStart = [&](int prefix, std::uint8_t symbol) {
        // A miss: the coder gives the string a code (or clears a full table)
        // and the symbol starts the next string.
        if (next < 4096) {
            table.Add(prefix, symbol, next++);
        } else {
            table.Reset();
            next = firstCode;
        }
        return static_cast<int>(symbol);
    };
    int current = -1;
    T previous = chosen[0];
    for (std::size_t i = 0; i < count; ++i) {
        const T a = chosen[i], b = other[i];
        if (a == b) {
            const std::uint8_t s = label(a);
            if (current < 0) {
                current = s;
            } else {
                const int code = table.Find(current, s);
                current = code >= 0 ? code : extendOrStart(current, s);
            }
            previous = a;
            continue;
        }
        const std::uint8_t sa = label(a), sb = label(b);
        if (current >= 0) {
            const int ca = table.Find(current, sa);
            if (ca >= 0) {
                current = ca;
                previous = a;
                continue;
            }
            const int cb = table.Find(current, sb);
            if (cb >= 0) {
                current = cb;
                chosen[i] = previous = b;
                continue;
            }
        }
        // Neither continues: begin with the value the next pixel extends,
        // else the value before (a run goes on), else `chosen`'s.
        bool useB = previous == b;
        if (i + 1 < count && other[i + 1] == chosen[i + 1]) {
            const std::uint8_t following = label(chosen[i + 1]);
            const bool aNext = table.Find(sa, following) >= 0, bNext = table.Find(sb, following) >= 0;
            if (aNext != bNext) useB = bNext;
        }
        const T value = useB ? b : a;
        const std::uint8_t s = useB ? sb : sa;
        current = current < 0 ? s : extendOrStart(current, s);
        chosen[i] = previous = value;
    }
}

}  // namespace

std::size_t CompressedSize(const Pixel* pixels, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535) return 0;
    platform::Block labels(static_cast<std::size_t>(width) * height);
    lzw::IndexRowEncoder coder;
    if (!labels) return 0;
    return CompressedSize(pixels, width, height, coder, labels.get());
}

std::size_t CompressedSize(const Pixel* pixels, std::uint32_t width, std::uint32_t height, lzw::IndexRowEncoder& coder,
                           std::uint8_t* labels) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535) return 0;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    Labeler label;
    Pixel last = pixels[0];
    int lastLabel = label(last);
    for (std::size_t i = 0; i < count; ++i) {
        if (pixels[i] != last) {
            last = pixels[i];
            lastLabel = label(last);
            if (lastLabel < 0) return 0;
        }
        labels[i] = static_cast<std::uint8_t>(lastLabel);
    }
    return CodedSize(labels, width, height, DepthFor(label.count()), coder);
}

namespace {

// Which of the 256 labels a buffer uses.
struct LabelSet {
    bool used[256] = {};
};

// LabelsCompressedSize for labels known to use those in `set`, when that
// is below `limit`; else kOverLimit. 0 when working memory cannot be had.
constexpr std::size_t kOverLimit = SIZE_MAX;
std::size_t LabelsSizeBelow(const std::uint8_t* labels, std::uint32_t width, std::uint32_t height, const LabelSet& set,
                            lzw::IndexRowEncoder& coder, std::uint8_t* scratch, std::size_t limit) {
    const std::size_t count = static_cast<std::size_t>(width) * height;
    unsigned distinct = 0, highest = 0;
    for (unsigned i = 0; i < 256; ++i) {
        if (!set.used[i]) continue;
        ++distinct;
        highest = i;
    }
    // The coder's parse, and so the size, depends only on which pixels are
    // alike: labels numbered otherwise code to the same size at the same
    // depth. They are renumbered only where the highest does not fit.
    const unsigned depth = DepthFor(distinct);
    if (highest >= (1u << depth)) {
        std::uint8_t renumber[256] = {};
        unsigned next = 0;
        for (unsigned i = 0; i < 256; ++i) {
            if (set.used[i]) renumber[i] = static_cast<std::uint8_t>(next++);
        }
        std::memcpy(scratch, labels, count);
        MapIndices(scratch, width, width, height, renumber);
        labels = scratch;
    }
    if (!coder.Prepare(depth)) return 0;
    const std::size_t size = coder.Measure(labels, static_cast<std::ptrdiff_t>(width), width, height, limit);
    return size == 0 ? kOverLimit : size;
}

// Eight labels at a time: a word the same as the one before adds nothing,
// which in flat areas is most.
LabelSet LabelsUsed(const std::uint8_t* labels, std::size_t count) {
    LabelSet set;
    std::size_t i = 0;
    if (count >= 8) {
        std::uint64_t last;
        std::memcpy(&last, labels, sizeof last);
        for (unsigned k = 0; k < 8; ++k) set.used[labels[k]] = true;
        for (i = 8; i + 8 <= count; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, labels + i, sizeof word);
            if (word == last) continue;
            last = word;
            for (unsigned k = 0; k < 8; ++k) set.used[labels[i + k]] = true;
        }
    }
    for (; i < count; ++i) set.used[labels[i]] = true;
    return set;
}

}  // namespace

std::size_t LabelsCompressedSize(const std::uint8_t* labels, std::uint32_t width, std::uint32_t height,
                                 lzw::IndexRowEncoder& coder, std::uint8_t* scratch) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535) return 0;
    const LabelSet set = LabelsUsed(labels, static_cast<std::size_t>(width) * height);
    const std::size_t size = LabelsSizeBelow(labels, width, height, set, coder, scratch, kOverLimit);
    return size == kOverLimit ? 0 : size;
}

void MatchFree(Pixel* chosen, const Pixel* other, std::size_t count, lzw::StringTable& table) {
    if (count == 0) return;
    // Symbols by first appearance, as CompressedSize gives them; the
    // string table starts where a table of that many colours starts.
    // A first pass only to learn the number of symbols.
    Labeler labeler;
    for (std::size_t i = 0; i < count; ++i) {
        labeler(chosen[i]);
        if (other[i] != chosen[i]) labeler(other[i]);
    }
    auto label = [&labeler](Pixel p) { return static_cast<std::uint8_t>(labeler(p)); };
    MatchFreeWith(chosen, other, count, static_cast<int>(labeler.count()), label, table);
}

void MatchFreeLabels(std::uint8_t* chosen, const std::uint8_t* other, std::size_t count, unsigned symbols,
                     lzw::StringTable& table) {
    if (count == 0) return;
    MatchFreeWith(chosen, other, count, static_cast<int>(symbols), [](std::uint8_t s) { return s; }, table);
}

const char* FramePlanner::Start(std::uint32_t width, std::uint32_t height, const PlanOptions& options) {
    options_ = options;
    if (options_.whole) options_.maxError = 0;
    width_ = width;
    height_ = height;
    pending_ = false;
    added_ = 0;
    incomingHasIndices_ = heldHasIndices_ = false;
    shownFromIndices_ = incomingFromIndices_ = false;
    emitted_ = false;
    incomingDiffers_ = Rect{0, 0, width, height};
    soonCount_ = soonKept_ = 0;
    belowClear_ = true;
    firstAnyClear_ = false;
    std::size_t bytes;
    // Every target is written into incoming_ whole. The held target apart
    // from what is shown, and the colours before reduction, only with a
    // loss threshold.
    lossy_ = options_.maxError > 0;
    if (!incoming_.Allocate(width, height, platform::Touch::kWhole) || !below_.Allocate(width, height) ||
        !shown_.Allocate(width, height) || !platform::CheckedMultiply(width, height, &bytes) ||
        !platform::CheckedMultiply(bytes, 2 * sizeof(Pixel), &bytes)) {
        return kOutOfMemory;
    }
    if (lossy_ && (!target_.Allocate(width, height) || !source_.Allocate(width, height) ||
                   !sourceShown_.Allocate(width, height) || !exact_.Allocate(width, height))) {
        return kOutOfMemory;
    }
    // The blocks that a single frame over the clear screen does without
    // come when first needed: the frame's pixels and a trial's labels
    // (HaveScratch), the first target's clear pixels (AddIncoming) and the
    // second block of indices (AddIndexed).
    pixelBytes_ = bytes;
    pixels_ = platform::Block();
    labels_ = platform::Block();
    firstClear_ = platform::Block();
    heldIndices_ = platform::Block();
    incomingIndices_ = platform::Block(static_cast<std::size_t>(width) * height, platform::Touch::kWhole);
    return incomingIndices_ && strings_.Allocate() ? nullptr : kOutOfMemory;
}

bool FramePlanner::HaveScratch() {
    // Two frames' pixels: the one chosen and a candidate tried against it.
    if (!pixels_) pixels_ = platform::Block(pixelBytes_);
    if (!labels_) labels_ = platform::Block(static_cast<std::size_t>(width_) * height_);
    return pixels_ && labels_;
}

void FramePlanner::FillShown() const {
    if (!shownFromIndices_) return;
    const std::uint32_t width = width_;
    const Bands bands = BandsFor(width, height_);
    RunBands(*rows_, bands, height_, [&, width](unsigned, std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t y = first; y < end; ++y) {
            LookUpRow(heldIndices_.get() + static_cast<std::size_t>(y) * width, heldTable_, shown_.Row(y), width);
        }
    });
    shownFromIndices_ = false;
    incomingDiffers_ = Rect{0, 0, width_, height_};
}

Rect FramePlanner::StartIncoming() {
    FillShown();
    const Rect differs = incomingDiffers_;
    incomingDiffers_ = Rect{0, 0, width_, height_};
    return differs;
}

const char* FramePlanner::Add(const std::uint8_t* rgba, std::size_t stride, std::uint32_t delay,
                              bool roomForTransparent, FrameWriter& writer, const Rect* own) {
    StartIncoming();
    incomingHasIndices_ = false;
    bool anyClear = false;
    for (std::uint32_t y = 0; y < height_; ++y) {
        const std::uint8_t* in = rgba + y * stride;
        Pixel* out = incoming_.Row(y);
        for (std::uint32_t x = 0; x < width_; ++x) {
            out[x] = PackPixel(in + 4 * x);
            anyClear |= out[x] == kClear;
        }
    }
    if (lossy_) std::memcpy(source_.data(), incoming_.data(), static_cast<std::size_t>(width_) * height_ * sizeof(Pixel));
    return AddIncoming(delay, roomForTransparent, anyClear, writer, own);
}

const char* FramePlanner::AddPixels(const Pixel* target, std::uint32_t delay, bool roomForTransparent,
                                    FrameWriter& writer, const Rect* own, const Pixel* source) {
    StartIncoming();
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    incomingHasIndices_ = false;
    if (lossy_) {
        Pixel* out = incoming_.data();
        bool anyClear = false;
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = target[i];
            anyClear |= target[i] == kClear;
        }
        std::memcpy(source_.data(), source != nullptr ? source : target, count * sizeof(Pixel));
        return AddIncoming(delay, roomForTransparent, anyClear, writer, own);
    }
    const Bands bands = BandsFor(width_, height_);
    Scan scans[kMostBands];
    RunBands(*rows_, bands, height_, [&](unsigned band, std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t y = first; y < end; ++y) {
            std::memcpy(incoming_.Row(y), target + static_cast<std::size_t>(y) * width_, width_ * sizeof(Pixel));
            ScanRow(y, &scans[band], 0, width_ - 1);
        }
    });
    Scan scan;
    for (unsigned band = 0; band < bands.count; ++band) Join(&scan, scans[band]);
    return AddScanned(delay, roomForTransparent, writer, own, &scan);
}

const char* FramePlanner::AddIndexed(const std::uint8_t* indices, std::size_t stride, const Pixel* colors,
                                     std::uint32_t delay, bool roomForTransparent, FrameWriter& writer, unsigned used) {
    if (!incomingIndices_) {
        incomingIndices_ = platform::Block(static_cast<std::size_t>(width_) * height_, platform::Touch::kWhole);
        if (!incomingIndices_) return kOutOfMemory;
    }
    // Rows outside `differs` of incoming_ are those shown already.
    const Rect differs = StartIncoming();
    Scan scan;
    // With no clear colour the rows need no test for clear pixels.
    scan.opaque = true;
    for (unsigned i = 0; i < std::min(used, 256u); ++i) scan.opaque &= colors[i] != kClear;
    // A local table and width: stores through `out` could otherwise change
    // them, as far as the compiler knows, and every pixel would reload them.
    Pixel table[256];
    std::memcpy(table, colors, sizeof table);
    const std::uint32_t width = width_;
    // Nothing shown yet and no clear pixel: the target changes the whole
    // screen whatever its colours, and only its indices are kept; its
    // pixels are looked up once a later target is compared with them.
    if (!pending_ && !lossy_ && scan.opaque) {
        for (std::uint32_t y = 0; y < height_; ++y) {
            std::memcpy(incomingIndices_.get() + static_cast<std::size_t>(y) * width, indices + y * stride, width);
        }
        incomingHasIndices_ = true;
        incomingFromIndices_ = true;
        std::memcpy(incomingTable_, table, sizeof table);
        return AddScanned(delay, roomForTransparent, writer, nullptr, &scan);
    }
    // Where the target shown came as indices into the same table, a row of
    // the same indices is the row shown: copied, not looked up.
    const bool sameTable = !lossy_ && pending_ && heldHasIndices_ && std::memcmp(heldTable_, table, sizeof table) == 0;
    // The same indices throughout: the target is what is shown, and only
    // lengthens the frame before (unless every frame is written whole).
    if (sameTable && !options_.whole) {
        std::uint32_t y = 0;
        while (y < height_ &&
               std::memcmp(indices + y * stride, heldIndices_.get() + static_cast<std::size_t>(y) * width, width) == 0) {
            ++y;
        }
        if (y == height_) {
            // incoming_ was not written: it differs from what is shown where
            // it did before.
            const char* reason = AddScanned(delay, roomForTransparent, writer, nullptr, &scan);
            incomingDiffers_ = Union(incomingDiffers_, differs);
            return reason;
        }
    }
    // Each band of rows looked up and scanned apart, the bands' findings
    // then joined.
    const Bands bands = BandsFor(width, height_);
    Scan scans[kMostBands];
    RunBands(*rows_, bands, height_, [&, width](unsigned band, std::uint32_t first, std::uint32_t end) {
        Scan* bandScan = &scans[band];
        bandScan->opaque = scan.opaque;
        for (std::uint32_t y = first; y < end; ++y) {
            const std::uint8_t* in = indices + y * stride;
            Pixel* out = incoming_.Row(y);
            if (!lossy_) std::memcpy(incomingIndices_.get() + static_cast<std::size_t>(y) * width, in, width);
            if (sameTable) {
                const std::uint8_t* held = heldIndices_.get() + static_cast<std::size_t>(y) * width;
                const bool asShown = y < differs.top || y - differs.top >= differs.height;
                if (std::memcmp(in, held, width) == 0) {
                    // The row shown: nothing in it changed, only clear pixels to note.
                    if (!asShown) std::memcpy(out, shown_.Row(y), width * sizeof(Pixel));
                    if (!bandScan->anyClear && !bandScan->opaque) bandScan->anyClear = AnyClear(out, width);
                    continue;
                }
                // Pixels of the same index as shown show the same colour:
                // only those between the first and last index that differs
                // (the memcmp says there are) are looked up and compared.
                std::uint32_t first, last;
                DifferingSpan<1>(in, held, width, &first, &last);
                const Pixel* s = shown_.Row(y);
                if (!asShown) std::memcpy(out, s, first * sizeof(Pixel));
                LookUpRow(in + first, table, out + first, last - first + 1);
                if (!asShown) std::memcpy(out + last + 1, s + last + 1, (width - 1 - last) * sizeof(Pixel));
                ScanRow(y, bandScan, first, last);
                continue;
            }
            LookUpRow(in, table, out, width);
            if (!lossy_) ScanRow(y, bandScan, 0, width - 1);
        }
    });
    for (unsigned band = 0; band < bands.count; ++band) Join(&scan, scans[band]);
    // With a loss threshold a pixel may show the colour of a target before.
    incomingHasIndices_ = !lossy_;
    std::memcpy(incomingTable_, table, sizeof table);
    if (!lossy_) return AddScanned(delay, roomForTransparent, writer, nullptr, &scan);
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    std::memcpy(source_.data(), incoming_.data(), count * sizeof(Pixel));
    return AddIncoming(delay, roomForTransparent, AnyClear(incoming_.data(), count), writer, nullptr);
}

// Without a loss threshold one pass over the target finds what the
// planning needs of it: whether any pixel is clear, and, against the
// screen shown, the box of what changed and the box of the holes. Rows
// the same as shown are passed over by memcmp; a hole is a changed pixel,
// so holes are looked for between a row's first and last change.
void FramePlanner::ScanRow(std::uint32_t y, Scan* scan, std::uint32_t from, std::uint32_t to) const {
    const Pixel* in = incoming_.Row(y);
    if (!scan->anyClear && !scan->opaque) scan->anyClear = AnyClear(in, width_);
    if (!pending_) return;
    const Pixel* s = shown_.Row(y);
    if (std::memcmp(in + from, s + from, static_cast<std::size_t>(to - from + 1) * sizeof(Pixel)) == 0) return;
    // The first and last change, which the memcmp says there are.
    std::uint32_t first, last;
    DifferingSpan<sizeof(Pixel)>(in + from, s + from, to - from + 1, &first, &last);
    first += from;
    last += from;
    scan->changed.Add(first, y);
    scan->changed.Add(last, y);
    if (!scan->anyClear || !AnyClear(in + first, last - first + 1)) return;
    auto hole = [&](std::uint32_t x) { return in[x] == kClear && s[x] != kClear; };
    std::uint32_t x = first;
    while (x <= last && !hole(x)) ++x;
    if (x > last) return;
    scan->holes.Add(x, y);
    std::uint32_t end = last;
    while (end > x && !hole(end)) --end;
    scan->holes.Add(end, y);
}

void FramePlanner::Join(Scan* scan, const Scan& band) {
    scan->anyClear |= band.anyClear;
    scan->changed.Add(band.changed);
    scan->holes.Add(band.holes);
}

const char* FramePlanner::AddScanned(std::uint32_t delay, bool roomForTransparent, FrameWriter& writer,
                                     const Rect* own, const Scan* scan) {
    const Rect changed = scan->changed.ToRect(), holes = scan->holes.ToRect();
    return AddIncoming(delay, roomForTransparent, scan->anyClear, writer, own, &changed, &holes);
}

const char* FramePlanner::AddIncoming(std::uint32_t delay, bool roomForTransparent, bool anyClear,
                                      FrameWriter& writer, const Rect* own, const Rect* changedBox,
                                      const Rect* holeBox) {
    const std::size_t count = static_cast<std::size_t>(width_) * height_;

    const std::uint64_t index = added_;
    // With a loss threshold every frame may be coded twice (see
    // ShowTargetWhereSmaller), whose memory is had before anything changes.
    if (lossy_ && !HaveScratch()) return kOutOfMemory;
    if (index == 0 && anyClear && !firstClear_) {
        firstClear_ = platform::Block(count);
        if (!firstClear_) return kOutOfMemory;
    }
    // The box of what changed, where the scan already knows it: against
    // the screen shown, which stays below unless a disposal clears part.
    const Rect* changed = nullptr;
    // Where the box of what changed against the screen below lies.
    Rect search{0, 0, width_, height_};
    if (pending_) {
        // A target the screen already shows only lengthens the frame before.
        if (!options_.whole && (changedBox != nullptr ? changedBox->empty() : !ChangesShown())) {
            const std::uint64_t before = delay_;
            delay_ += delay;
            const char* reason = EmitLongDelay(writer);
            if (reason == nullptr) {
                ++added_;
                // Without a loss threshold the target is the screen shown.
                if (!lossy_) incomingDiffers_ = Rect{};
            } else if (delay_ == before + delay) {
                delay_ = before;
            }
            return reason;
        }
        // Where the new target is clear but the screen is not, only the held
        // frame's disposal can clear it: restore to background over a box
        // that holds those pixels as well as the frame's own.
        // (A target without clear pixels has none.)
        const Rect holes = holeBox != nullptr ? *holeBox
                           : anyClear         ? HoleBox(incoming_.data(), shown_.data(), width_, height_)
                                              : Rect{};
        const Rect before = rect_;
        if (!holes.empty()) {
            disposal_ = Disposal::kBackground;
            rect_ = Union(rect_, holes);
        }
        // With a loss threshold no scan gives the changed box; the whole
        // screen gives the same colours, as pixels the same as shown are
        // passed over.
        if (!emitted_ && (changedBox != nullptr || lossy_)) {
            NoteSoonColors(changedBox != nullptr ? *changedBox : Rect{0, 0, width_, height_});
        }
        if (const char* reason = Emit(writer)) {
            rect_ = before;
            disposal_ = Disposal::kNone;
            return reason;
        }
        // The screen below the held frame, which becomes incoming_, differs
        // from the one shown only inside the held frame; the target differs
        // from that only inside its changed box.
        if (!lossy_ && changedBox != nullptr) incomingDiffers_ = Union(rect_, *changedBox);
        below_.Swap(shown_);
        belowClear_ = false;
        if (disposal_ == Disposal::kBackground) {
            ClearBox(below_.data(), width_, rect_);
            if (lossy_) ClearBox(sourceShown_.data(), width_, rect_);
            // Outside the box cleared, the screen below differs from the
            // target only where the target changed.
            if (changedBox != nullptr) search = Union(*changedBox, rect_);
        } else {
            changed = changedBox;
        }
    } else {
        // Fresh screens are clear already.
        if (!belowClear_) {
            below_.Fill(kClear);
            if (lossy_) sourceShown_.Fill(kClear);
            belowClear_ = true;
        }
        // Over the clear screen, a target without clear pixels changes all of it.
        if (!anyClear) changed = &search;
    }

    // Without a loss threshold what is shown is the target itself.
    if (lossy_) {
        target_.Swap(incoming_);
    } else {
        shown_.Swap(incoming_);
        shownFromIndices_ = incomingFromIndices_;
    }
    incomingFromIndices_ = false;
    std::swap(incomingIndices_, heldIndices_);
    heldHasIndices_ = incomingHasIndices_;
    if (heldHasIndices_) std::memcpy(heldTable_, incomingTable_, sizeof heldTable_);
    if (index == 0) {
        firstAnyClear_ = anyClear;
        const Pixel* target = Target();
        if (anyClear) {
            // A local pointer: the stores could otherwise change the block's,
            // as far as the compiler knows, and every pixel would reload it.
            std::uint8_t* const firstClear = firstClear_.get();
            for (std::size_t i = 0; i < count; ++i) firstClear[i] = target[i] == kClear;
        }
    }
    own_ = own != nullptr ? *own : Rect{0, 0, width_, height_};
    room_ = roomForTransparent || anyClear;
    // What the decoder will show: the target, except pixels close enough to
    // the screen below, which stay as they are (so the error is measured
    // against what is shown and never adds up). Such pixels can only be
    // left alone through the transparent index.
    const int maxError = room_ ? options_.maxError : 0;
    const Pixel* below = below_.data();
    Pixel* shown = shown_.data();
    if (lossy_) {
        const Pixel* target = target_.data();
        // sourceShown_ holds what the screen below was reduced from; a pixel
        // shown anew takes its own.
        const Pixel* source = source_.data();
        Pixel* sourceShown = sourceShown_.data();
        for (std::size_t i = 0; i < count; ++i) {
            if (target[i] != below[i] && target[i] != kClear && below[i] != kClear && maxError > 0 &&
                WithinError(source[i], sourceShown[i], maxError)) {
                shown[i] = below[i];
            } else {
                shown[i] = target[i];
                sourceShown[i] = source[i];
            }
        }
    }
    rect_ = options_.whole     ? Rect{0, 0, width_, height_}
            : changed != nullptr ? *changed
                                 : ExactChangedBox(shown, below, width_, search);
    // A frame that changes nothing is still a frame: one pixel left as it is.
    if (rect_.empty()) rect_ = Rect{0, 0, 1, 1};
    delay_ = delay;
    disposal_ = Disposal::kNone;
    pending_ = true;
    repeat_ = false;
    pendingTarget_ = index;
    if (lossy_ && maxError > 0 && !options_.whole) ShowTargetWhereSmaller(search);
    ++added_;
    return EmitLongDelay(writer);
}

void FramePlanner::ShowTargetWhereSmaller(const Rect& search) {
    // A pixel kept as the screen below must be written transparent, which
    // can break the coder's strings: over noise the frame then codes larger
    // than the target written as it is, whose error is none. Both frames
    // are coded; the smaller is shown. A trial that cannot be coded keeps
    // the threshold's plan.
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    const Pixel* target = target_.data();
    if (std::memcmp(shown_.data(), target, count * sizeof(Pixel)) == 0) return;
    Pixel* out = reinterpret_cast<Pixel*>(pixels_.get());
    if (!ChoosePixels(out)) return;
    const std::size_t lossySize = CompressedSize(out, rect_.width, rect_.height, *trialCoder_, labels_.get());
    if (lossySize == 0) return;
    const Rect lossyRect = rect_;
    std::memcpy(exact_.data(), target, count * sizeof(Pixel));
    shown_.Swap(exact_);
    rect_ = ExactChangedBox(shown_.data(), below_.data(), width_, search);
    if (rect_.empty()) rect_ = Rect{0, 0, 1, 1};
    const std::size_t exactSize =
        ChoosePixels(out) ? CompressedSize(out, rect_.width, rect_.height, *trialCoder_, labels_.get()) : 0;
    if (exactSize == 0 || exactSize >= lossySize) {
        shown_.Swap(exact_);
        rect_ = lossyRect;
        return;
    }
    // The pixels that were kept now show their own colours.
    const Pixel* kept = exact_.data();
    const Pixel* source = source_.data();
    Pixel* sourceShown = sourceShown_.data();
    for (std::size_t i = 0; i < count; ++i) {
        if (kept[i] != target[i]) sourceShown[i] = source[i];
    }
}

bool FramePlanner::ChangesShown() const {
    if (!lossy_) return !ChangedBox(incoming_.data(), shown_.data(), width_, height_, 0).empty();
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    const Pixel* target = incoming_.data();
    const Pixel* shown = shown_.data();
    const Pixel* source = source_.data();
    const Pixel* sourceShown = sourceShown_.data();
    for (std::size_t i = 0; i < count; ++i) {
        if (target[i] == shown[i]) continue;
        if (target[i] == kClear || shown[i] == kClear || !WithinError(source[i], sourceShown[i], options_.maxError)) {
            return true;
        }
    }
    return false;
}

const char* FramePlanner::Finish(FrameWriter& writer, bool loops) {
    if (!pending_) return nullptr;
    const Rect before = rect_;
    if (loops && firstAnyClear_) {
        FillShown();
        Bounds bounds;
        for (std::uint32_t y = 0; y < height_; ++y) {
            const std::uint8_t* clear = firstClear_.get() + static_cast<std::size_t>(y) * width_;
            const Pixel* s = shown_.Row(y);
            // Most rows have no such pixel: a pass without a branch says
            // whether this one has, and only then are its ends looked for.
            std::uint32_t any = 0;
            for (std::uint32_t x = 0; x < width_; ++x) any |= clear[x] & static_cast<std::uint32_t>(s[x] != kClear);
            if (any == 0) continue;
            std::uint32_t first = 0, last = width_ - 1;
            while (!(clear[first] && s[first] != kClear)) ++first;
            while (!(clear[last] && s[last] != kClear)) --last;
            bounds.Add(first, y);
            bounds.Add(last, y);
        }
        const Rect holes = bounds.ToRect();
        if (!holes.empty()) {
            disposal_ = Disposal::kBackground;
            rect_ = Union(rect_, holes);
        }
    }
    if (const char* reason = Emit(writer)) {
        rect_ = before;
        disposal_ = Disposal::kNone;
        return reason;
    }
    pending_ = false;
    return nullptr;
}

// A delay too long for one frame: the frame shows for the longest delay,
// and what is left goes to a frame that changes nothing.
const char* FramePlanner::EmitLongDelay(FrameWriter& writer) {
    while (delay_ > kMaxDelay) {
        const std::uint64_t rest = delay_ - kMaxDelay;
        delay_ = kMaxDelay;
        if (const char* reason = Emit(writer)) {
            delay_ = rest + kMaxDelay;
            return reason;
        }
        const std::size_t bytes = static_cast<std::size_t>(width_) * height_ * sizeof(Pixel);
        FillShown();
        std::memcpy(below_.data(), shown_.data(), bytes);
        belowClear_ = false;
        if (lossy_) std::memcpy(target_.data(), shown_.data(), bytes);
        rect_ = Rect{0, 0, 1, 1};
        own_ = Rect{};
        delay_ = rest;
        disposal_ = Disposal::kNone;
        repeat_ = true;
        // Its own table, which has room for the transparent index.
        room_ = true;
    }
    return nullptr;
}

const char* FramePlanner::Emit(FrameWriter& writer) {
    chosenKeys_ = nullptr;
    const bool wholeScreen = rect_.left == 0 && rect_.top == 0 && rect_.width == width_ && rect_.height == height_;
    // A screen still standing for its indices goes as those indices (the
    // keys) with their table: none of its pixels is clear.
    const bool fromIndices = shownFromIndices_ && belowClear_ && !repeat_ && wholeScreen;
    if (!fromIndices) FillShown();
    // The frame's own pixels, unless they are read where they lie.
    const bool inPlace = fromIndices || (belowClear_ && !repeat_ && rect_.width == width_);
    if (!inPlace && !HaveScratch()) return kOutOfMemory;
    Pixel* out = reinterpret_cast<Pixel*>(pixels_.get());
    const Pixel* chosen = out;
    if (fromIndices) {
        chosen = nullptr;
    } else if (belowClear_ && !repeat_) {
        // Over the clear screen every pixel that is not clear changed, and
        // a clear one is transparent under every rule: the box as shown,
        // read where it lies when its rows are whole.
        const Pixel* box = shown_.data() + static_cast<std::size_t>(rect_.top) * width_ + rect_.left;
        if (rect_.width == width_) {
            chosen = box;
        } else {
            for (std::uint32_t y = 0; y < rect_.height; ++y) {
                std::memcpy(out + static_cast<std::size_t>(y) * rect_.width, box + static_cast<std::size_t>(y) * width_,
                            static_cast<std::size_t>(rect_.width) * sizeof(Pixel));
            }
        }
    } else if (!ChoosePixels(out)) {
        return kOutOfMemory;
    }
    PlannedFrame frame;
    frame.rect = rect_;
    frame.pixels = chosen;
    frame.delay = static_cast<std::uint16_t>(delay_);
    frame.disposal = disposal_;
    frame.target = pendingTarget_;
    frame.repeat = repeat_;
    if (heldHasIndices_) {
        frame.indices = heldIndices_.get() + static_cast<std::size_t>(rect_.top) * width_ + rect_.left;
        frame.indexStride = width_;
    }
    if (chosenKeys_ != nullptr) {
        frame.keys = chosenKeys_;
        frame.keyColors = keyColors_;
    } else if (fromIndices) {
        frame.keys = heldIndices_.get();
        frame.keyColors = heldTable_;
    }
    if (!emitted_) {
        frame.soon = soon_;
        frame.soonCount = soonCount_;
        frame.soonKept = soonKept_;
    }
    frame.transparent = disposal_ == Disposal::kBackground && room_;
    if (!frame.transparent && !fromIndices) {
        const Bands bands = BandsFor(rect_.width, rect_.height);
        bool clear[kMostBands] = {};
        RunBands(*rows_, bands, rect_.height, [&](unsigned band, std::uint32_t first, std::uint32_t end) {
            const std::size_t from = static_cast<std::size_t>(first) * rect_.width;
            clear[band] = AnyClear(chosen + from, static_cast<std::size_t>(end) * rect_.width - from);
        });
        for (unsigned band = 0; band < bands.count; ++band) frame.transparent |= clear[band];
    }
    const char* reason = writer.WriteFrame(frame);
    if (reason == nullptr) emitted_ = true;
    return reason;
}

void FramePlanner::NoteSoonColors(const Rect& box) {
    // How much of the screen each colour shown covers.
    Labeler screen;
    std::uint32_t covers[256] = {};
    const std::size_t pixels = static_cast<std::size_t>(width_) * height_;
    {
        // A run of one colour at a time, its length added once: a count
        // raised a pixel at a time would wait on its own last store.
        const Pixel* s = shown_.data();
        for (std::size_t i = 0; i < pixels;) {
            const Pixel value = s[i];
            std::size_t end = i + 1;
            // Four pixels a step while they are all the run's colour.
            const std::uint64_t pair = value * 0x0000000100000001ull;
            for (; end + 4 <= pixels; end += 4) {
                std::uint64_t low, high;
                std::memcpy(&low, s + end, sizeof low);
                std::memcpy(&high, s + end + 2, sizeof high);
                if (((low ^ pair) | (high ^ pair)) != 0) break;
            }
            while (end < pixels && s[end] == value) ++end;
            const int label = screen(value);
            if (label >= 0) covers[label] += static_cast<std::uint32_t>(end - i);
            i = end;
        }
    }
    // Each changed colour weighs what it is drawn over: the screen covered
    // by the colours it replaces, summed over its pixels. Colours drawn
    // over the screen's large areas (text on the page, a pointer on the
    // desktop) come back in the changes after, while those drawn over a
    // small area (a heading's band) tend not to.
    Labeler seen;
    std::uint64_t weight[256] = {};
    // A colour is looked up only where it differs from the one looked up
    // before: changes come in runs, drawn over runs.
    Pixel lastIn = kClear, lastUnder = kClear;
    int label = -1, under = -1;
    bool haveUnder = false;
    for (std::uint32_t y = box.top; y < box.top + box.height; ++y) {
        const Pixel* in = incoming_.Row(y);
        const Pixel* s = shown_.Row(y);
        if (std::memcmp(in + box.left, s + box.left, static_cast<std::size_t>(box.width) * sizeof(Pixel)) == 0) continue;
        for (std::uint32_t x = box.left; x < box.left + box.width; ++x) {
            if (in[x] == s[x] || in[x] == kClear) continue;
            if (label < 0 || in[x] != lastIn) {
                label = seen(in[x]);
                lastIn = in[x];
            }
            if (label < 0) break;
            if (!haveUnder || s[x] != lastUnder) {
                under = screen(s[x]);
                lastUnder = s[x];
                haveUnder = true;
            }
            if (under >= 0) weight[label] += covers[under];
        }
    }
    soonCount_ = seen.count();
    // Heaviest first, ties in order of first use. Insertion sort, stable
    // (a library sort would export its helpers).
    std::uint8_t order[256];
    for (unsigned i = 0; i < soonCount_; ++i) {
        const std::uint8_t label = static_cast<std::uint8_t>(i);
        unsigned j = i;
        for (; j > 0 && weight[label] > weight[order[j - 1]]; --j) order[j] = order[j - 1];
        order[j] = label;
    }
    const Pixel* in = incoming_.data();
    Pixel last = kClear;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (in[i] == last) continue;
        last = in[i];
        if (in[i] != kClear && seen(in[i]) < 0) break;
    }
    soonKept_ = seen.count() - soonCount_;
    for (unsigned i = 0; i < soonCount_; ++i) soon_[i] = seen.value(order[i]);
    for (unsigned i = soonCount_; i < seen.count(); ++i) soon_[i] = seen.value(i);
}

void FramePlanner::OwnColumns(std::uint32_t y, std::uint32_t* left, std::uint32_t* right) const {
    const std::uint32_t w = rect_.width;
    *left = 0;
    *right = w;
    if (!room_) return;
    const std::uint32_t sy = rect_.top + y;
    if (sy < own_.top || sy >= own_.top + own_.height) {
        *right = 0;
    } else {
        *left = own_.left > rect_.left ? own_.left - rect_.left : 0;
        *right = std::min(w, own_.left + own_.width > rect_.left ? own_.left + own_.width - rect_.left : 0);
    }
}

bool FramePlanner::ChoosePixels(Pixel* out) const {
    chosenKeys_ = nullptr;
    // Per pixel of the box: a changed pixel is written as shown; an unchanged
    // one that is clear, or shown as the screen below rather than as its
    // target, must be the transparent index; any other unchanged pixel may
    // be either its colour or the transparent index ("free").
    // Outside the frame's own box, free pixels are transparent too where
    // the table has room, so that the frame uses only its own colours.
    const std::uint32_t w = rect_.width, h = rect_.height;
    Transparency policy = repeat_                     ? Transparency::kAll
                          : room_ && !options_.whole ? options_.transparency
                                                     : Transparency::kNone;
    const std::size_t area = static_cast<std::size_t>(w) * h;
    // Without a free pixel every rule writes the same pixels: nothing to
    // try, and the rows looked at are written as they are looked at.
    if ((policy == Transparency::kMatch || policy == Transparency::kTrial) && FillAllWithoutFree(out)) return true;
    // Boxes over half the screen (most of a video frame changes) take the
    // runs rule or no transparency, whichever codes smaller over a band of
    // rows across the middle of the box: following the coder's parse over
    // all of it would cost more time than writing the frame.
    if (policy == Transparency::kMatch && area * 2 > static_cast<std::size_t>(width_) * height_) {
        const std::uint32_t rows = std::min(h, std::max<std::uint32_t>(kSampleRows, h / 16));
        const std::uint32_t top = (h - rows) / 2;
        Pixel* other = out + static_cast<std::size_t>(width_) * height_;
        FillRows(Transparency::kRuns, out, top, top + rows);
        FillRows(Transparency::kNone, other, top, top + rows);
        const std::size_t runs = CompressedSize(out, w, rows, *trialCoder_, labels_.get());
        const std::size_t none = CompressedSize(other, w, rows, *trialCoder_, labels_.get());
        if (runs == 0 || none == 0) return false;
        policy = none < runs ? Transparency::kNone : Transparency::kRuns;
    }
    if (policy == Transparency::kMatch || policy == Transparency::kTrial) return ChooseByTrial(policy, out);
    RunBands(*rows_, BandsFor(w, h), h, [&](unsigned, std::uint32_t first, std::uint32_t end) {
        FillRows(policy, out + static_cast<std::size_t>(first) * w, first, end);
    });
    return true;
}

bool FramePlanner::FillAllWithoutFree(Pixel* out) const {
    const Bands bands = BandsFor(rect_.width, rect_.height);
    bool hasFree[kMostBands] = {};
    RunBands(*rows_, bands, rect_.height, [&](unsigned band, std::uint32_t first, std::uint32_t end) {
        hasFree[band] = !FillAllRowsWithoutFree(out, first, end);
    });
    for (unsigned band = 0; band < bands.count; ++band) {
        if (hasFree[band]) return false;
    }
    return true;
}

bool FramePlanner::FillAllRowsWithoutFree(Pixel* out, std::uint32_t from, std::uint32_t to) const {
    const std::uint32_t w = rect_.width;
    for (std::uint32_t y = from; y < to; ++y) {
        const std::size_t offset = static_cast<std::size_t>(rect_.top + y) * width_ + rect_.left;
        const Pixel* t = Target() + offset;
        const Pixel* s = shown_.data() + offset;
        const Pixel* b = below_.data() + offset;
        Pixel* row = out + static_cast<std::size_t>(y) * w;
        std::uint32_t left, right;
        OwnColumns(y, &left, &right);
        left = std::min(left, w);
        right = std::max(left, std::min(right, w));
        // Every unchanged pixel of the row transparent, and in the own
        // columns the free pixels counted in the same pass, without a
        // branch, so that the loops run a vector at a time.
        for (std::uint32_t x = 0; x < left; ++x) row[x] = s[x] != b[x] ? s[x] : kClear;
        std::uint32_t found = 0;
        if (lossy_) {
            for (std::uint32_t x = left; x < right; ++x) {
                const Pixel v = s[x];
                const std::uint32_t same = v == b[x];
                row[x] = same != 0 ? kClear : v;
                found |= same & static_cast<std::uint32_t>(v != kClear) & static_cast<std::uint32_t>(t[x] == v);
            }
        } else {
            for (std::uint32_t x = left; x < right; ++x) {
                const Pixel v = s[x];
                const std::uint32_t same = v == b[x];
                row[x] = same != 0 ? kClear : v;
                found |= same & static_cast<std::uint32_t>(v != kClear);
            }
        }
        if (found != 0) return false;
        for (std::uint32_t x = right; x < w; ++x) row[x] = s[x] != b[x] ? s[x] : kClear;
    }
    return true;
}

void FramePlanner::FillRows(Transparency policy, Pixel* out, std::uint32_t from, std::uint32_t to) const {
    const std::uint32_t w = rect_.width;
    const bool all = policy == Transparency::kAll, runs = policy == Transparency::kRuns;
    for (std::uint32_t y = from; y < to; ++y) {
        const std::size_t offset = static_cast<std::size_t>(rect_.top + y) * width_ + rect_.left;
        const Pixel* t = Target() + offset;
        const Pixel* s = shown_.data() + offset;
        const Pixel* b = below_.data() + offset;
        Pixel* row = out + static_cast<std::size_t>(y - from) * w;
        std::uint32_t ownLeft = 0, ownRight = 0;
        if (!all) OwnColumns(y, &ownLeft, &ownRight);
        ownLeft = std::min(ownLeft, w);
        ownRight = std::max(ownLeft, std::min(ownRight, w));
        // A changed pixel is written as shown; an unchanged one keeps its
        // colour inside the own columns where it shows its target (a clear
        // one is kClear either way), else it is transparent.
        for (std::uint32_t x = 0; x < ownLeft; ++x) row[x] = s[x] != b[x] ? s[x] : kClear;
        if (lossy_) {
            for (std::uint32_t x = ownLeft; x < ownRight; ++x) {
                row[x] = s[x] != b[x] || t[x] == s[x] ? s[x] : kClear;
            }
        } else {
            std::memcpy(row + ownLeft, s + ownLeft, static_cast<std::size_t>(ownRight - ownLeft) * sizeof(Pixel));
        }
        for (std::uint32_t x = ownRight; x < w; ++x) row[x] = s[x] != b[x] ? s[x] : kClear;
        if (!runs) continue;
        // Under the runs rule, unchanged runs of kMinTransparentRun or more
        // become transparent.
        std::uint32_t x = 0;
        while (x < w) {
            if (s[x] != b[x]) {
                ++x;
                continue;
            }
            const std::uint32_t start = x;
            while (x < w && s[x] == b[x]) ++x;
            if (x - start >= kMinTransparentRun) {
                std::memset(row + start, 0, static_cast<std::size_t>(x - start) * sizeof(Pixel));  // kClear is 0
            }
        }
    }
}

bool FramePlanner::ChooseByTrial(Transparency policy, Pixel* out) const {
    // The trials work on labels, one byte a pixel, in the second half of
    // pixels_: `base` holds each pixel's colour where it may keep one and
    // the transparent label where it may not (every unchanged pixel
    // keeping its colour), `kind` whether it changed, is free or must be
    // transparent, and two buffers the candidates.
    const std::uint32_t w = rect_.width, h = rect_.height;
    const std::size_t area = static_cast<std::size_t>(w) * h;
    enum : std::uint8_t { kChanged, kTransparentOnly, kFree };
    std::uint8_t* const base = reinterpret_cast<std::uint8_t*>(out + static_cast<std::size_t>(width_) * height_);
    std::uint8_t* const kind = base + area;
    std::uint8_t* const first = kind + area;
    std::uint8_t* const second = first + area;
    Labeler label;
    const std::uint8_t transparent = static_cast<std::uint8_t>(label(kClear));
    // No pixel is 1 (alpha 0, not clear): the first pixel takes its label.
    Pixel last = 1;
    int lastLabel = transparent;
    // `base` uses every label but the transparent one, and that one where
    // a pixel must be transparent or is shown clear.
    bool baseTransparent = false;
    // One pixel of the generic pass: every case of the box.
    auto anyPixel = [&](const Pixel* t, const Pixel* s, const Pixel* b, std::uint32_t x, bool inOwn,
                        std::uint8_t* labels, std::uint8_t* kindRow, std::uint8_t* all) {
        const Pixel v = s[x];
        const bool changed = v != b[x];
        all[x] = transparent;
        if (!changed) {
            if (v == kClear || t[x] != v || !inOwn) {
                kindRow[x] = kTransparentOnly;
                labels[x] = transparent;
                baseTransparent = true;
                return true;
            }
            kindRow[x] = kFree;
        } else {
            kindRow[x] = kChanged;
        }
        if (v != last) {
            last = v;
            lastLabel = label(v);
            if (lastLabel < 0) return false;
            baseTransparent |= v == kClear;
        }
        labels[x] = static_cast<std::uint8_t>(lastLabel);
        if (changed) all[x] = static_cast<std::uint8_t>(lastLabel);
        return true;
    };
    // The own columns of a row without a loss threshold. The target is what
    // is shown: an unchanged pixel there must be transparent only where it
    // is clear, and the label of clear is the transparent one, so every
    // pixel takes the label of its colour. Only the runs rule reads `kind`.
    auto ownLosslessRow = [&](auto kinds, const Pixel* s, const Pixel* b, std::uint32_t from, std::uint32_t to,
                              std::uint8_t* labels, std::uint8_t* kindRow, std::uint8_t* all) {
        bool clear = false;
        for (std::uint32_t x = from; x < to; ++x) {
            const Pixel v = s[x];
            if (v != last) {
                last = v;
                lastLabel = label(v);
                if (lastLabel < 0) return false;
                clear |= v == kClear;
            }
            const std::uint8_t l = static_cast<std::uint8_t>(lastLabel);
            const bool changed = v != b[x];
            labels[x] = l;
            all[x] = changed ? l : transparent;
            if constexpr (decltype(kinds)::value) {
                kindRow[x] = changed ? kChanged : v == kClear ? kTransparentOnly : kFree;
            }
        }
        baseTransparent |= clear;
        return true;
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::size_t offset = static_cast<std::size_t>(rect_.top + y) * width_ + rect_.left;
        const Pixel* t = Target() + offset;
        const Pixel* s = shown_.data() + offset;
        const Pixel* b = below_.data() + offset;
        std::uint8_t* labels = base + static_cast<std::size_t>(y) * w;
        std::uint8_t* kindRow = kind + static_cast<std::size_t>(y) * w;
        // Every unchanged pixel transparent: the first candidate.
        std::uint8_t* all = first + static_cast<std::size_t>(y) * w;
        std::uint32_t ownLeft, ownRight;
        OwnColumns(y, &ownLeft, &ownRight);
        ownLeft = std::min(ownLeft, w);
        ownRight = std::max(ownLeft, std::min(ownRight, w));
        for (std::uint32_t x = 0; x < ownLeft; ++x) {
            if (!anyPixel(t, s, b, x, false, labels, kindRow, all)) return false;
        }
        if (lossy_) {
            for (std::uint32_t x = ownLeft; x < ownRight; ++x) {
                if (!anyPixel(t, s, b, x, true, labels, kindRow, all)) return false;
            }
        } else {
            const bool labelled = policy == Transparency::kTrial
                                      ? ownLosslessRow(std::true_type{}, s, b, ownLeft, ownRight, labels, kindRow, all)
                                      : ownLosslessRow(std::false_type{}, s, b, ownLeft, ownRight, labels, kindRow, all);
            if (!labelled) return false;
        }
        for (std::uint32_t x = ownRight; x < w; ++x) {
            if (!anyPixel(t, s, b, x, false, labels, kindRow, all)) return false;
        }
    }
    LabelSet baseUsed;
    for (unsigned i = 0; i < label.count(); ++i) baseUsed.used[i] = i != transparent || baseTransparent;
    // The unchanged pixels in runs of kMinTransparentRun or more along a
    // row transparent.
    auto runsRule = [&](std::uint8_t* into) {
        std::memcpy(into, base, area);
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* kinds = kind + static_cast<std::size_t>(y) * w;
            std::uint8_t* row = into + static_cast<std::size_t>(y) * w;
            std::uint32_t runStart = 0;
            for (std::uint32_t x = 0; x <= w; ++x) {
                if (x < w && kinds[x] != kChanged) continue;
                if (x - runStart >= kMinTransparentRun) std::memset(row + runStart, transparent, x - runStart);
                runStart = x + 1;
            }
        }
    };
    // A trial that cannot get its memory fails the frame, so that what is
    // written never depends on memory. A candidate wins only by coding
    // smaller than the best so far, so its coding stops once it reaches
    // that size.
    std::uint8_t* scratch = labels_.get();
    const std::uint8_t* best = first;
    std::size_t bestSize = kOverLimit;
    auto consider = [&](const std::uint8_t* candidate, const LabelSet& used) {
        const std::size_t size = LabelsSizeBelow(candidate, w, h, used, *trialCoder_, scratch, bestSize);
        if (size == 0) return false;
        if (size < bestSize) {
            bestSize = size;
            best = candidate;
        }
        return true;
    };
    if (policy == Transparency::kMatch) {
        // A free pixel is one where `base` keeps a colour and the first
        // candidate is transparent: the only places the two differ.
        if (std::memcmp(base, first, area) != 0) {
            std::memcpy(second, first, area);
            MatchFreeLabels(first, base, area, label.count(), strings_);
            // Against every unchanged pixel keeping its colour, which a
            // pattern (a dither) can favour, and every unchanged pixel
            // transparent; a candidate the same as the parse's is not
            // coded again.
            if (!consider(first, LabelsUsed(first, area))) return false;
            if (std::memcmp(base, first, area) != 0 && !consider(base, baseUsed)) return false;
            if (std::memcmp(second, first, area) != 0 && !consider(second, LabelsUsed(second, area))) return false;
        }
    } else {
        if (!consider(first, LabelsUsed(first, area))) return false;
        runsRule(second);
        if (!consider(second, LabelsUsed(second, area)) || !consider(base, baseUsed)) return false;
    }
    // Eight labels at a time: a word the same as the one before gives the
    // eight pixels before.
    std::size_t at = 0;
    if (area >= 8) {
        std::uint64_t lastWord;
        std::memcpy(&lastWord, best, sizeof lastWord);
        for (unsigned k = 0; k < 8; ++k) out[k] = label.value(best[k]);
        for (at = 8; at + 8 <= area; at += 8) {
            std::uint64_t word;
            std::memcpy(&word, best + at, sizeof word);
            if (word == lastWord) {
                std::memcpy(out + at, out + at - 8, 8 * sizeof(Pixel));
                continue;
            }
            lastWord = word;
            for (unsigned k = 0; k < 8; ++k) out[at + k] = label.value(best[at + k]);
        }
    }
    for (; at < area; ++at) out[at] = label.value(best[at]);
    chosenKeys_ = best;
    for (unsigned i = 0; i < label.count(); ++i) keyColors_[i] = label.value(i);
    return true;
}

}  // namespace brisolent::gif
