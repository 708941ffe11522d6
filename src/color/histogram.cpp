#include "color/histogram.h"

#include <algorithm>
#include <cstring>

namespace brisolent::color {
namespace {

constexpr std::uint32_t kFineBins = 1u << 18;  // 6 bits a component

// Per fine bin: the pixel count and the sums of the two low bits of each
// component, which the bin's index leaves out. Sums cannot overflow: no more
// than sampleBudget pixels are read, and the caller keeps that well below
// 2^30.
// The occupied bins are listed as they are first met, so that neither
// gathering them nor the zero-filled block's untouched pages cost anything
// for a frame of few colours.
// A bit a bin marks it occupied, so that the occupied bins come out in
// order of colour from a sweep of 32 KiB, with no sort.
// The bins fill a block of their own (4 MiB, whole large pages); the list
// and the bits another, whose pages are touched as far as they are used.
struct Bin {
    // A bin's count and sums side by side: one cache line a pixel.
    std::uint32_t count, low[3];
};
struct Marks {
    std::uint32_t occupied[kFineBins];
    std::uint64_t seen[kFineBins / 64];
};
struct Counts {
    Bin* bin;
    std::uint32_t* occupied;
    std::uint64_t* seen;
    std::uint32_t occupiedCount;

    // Back to all zero, touching only the bins in use.
    void Clear() {
        for (std::uint32_t k = 0; k < occupiedCount; ++k) {
            const std::uint32_t bin = occupied[k];
            this->bin[bin] = Bin{};
            seen[bin / 64] = 0;
        }
        occupiedCount = 0;
    }
};

inline void Add(Counts* c, const std::uint8_t* p) {
    const std::uint32_t bin = ((p[0] >> 2) << 12) | ((p[1] >> 2) << 6) | (p[2] >> 2);
    Bin& b = c->bin[bin];
    if (b.count++ == 0) {
        c->occupied[c->occupiedCount++] = bin;
        c->seen[bin / 64] |= std::uint64_t{1} << (bin % 64);
    }
    b.low[0] += p[0] & 3;
    b.low[1] += p[1] & 3;
    b.low[2] += p[2] & 3;
}

// A small deterministic scatter, so that a sampled pixel's column does not
// repeat with the row length.
inline std::size_t Jitter(std::size_t k) {
    std::uint32_t x = static_cast<std::uint32_t>(k) * 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    return x ^ (x >> 13);
}

// Calls visit(pixel) for each opaque pixel read: every pixel when `step` is
// 1, else one in each run of `step`, at a scattered place within it. Stops
// once visit returns false.
template <typename Visit>
void ForEachSample(const RgbaFrame* frames, std::size_t frameCount, std::size_t step, Visit visit) {
    for (std::size_t f = 0; f < frameCount; ++f) {
        std::size_t pixels = 0;
        PixelCount(frames[f], &pixels);
        const std::uint8_t* base = frames[f].pixels;
        if (step == 1) {
            for (std::size_t i = 0; i < pixels; ++i) {
                if (IsOpaque(base + 4 * i) && !visit(base + 4 * i)) return;
            }
            continue;
        }
        for (std::size_t k = 0; k * step < pixels; ++k) {
            const std::size_t i = k * step + Jitter(k + f * 7919) % step;
            if (i < pixels && IsOpaque(base + 4 * i) && !visit(base + 4 * i)) return;
        }
    }
}

// The distinct colours read, each a bin of its own, in order of colour.
// False with a one-byte block in *storage when there are more than
// kMaxExactColors; false with *storage empty when memory cannot be obtained.
bool ExactHistogram(const RgbaFrame* frames, std::size_t frameCount, std::size_t step, platform::Block* storage,
                    ColorBin** bins, std::uint32_t* count, platform::Block* kept) {
    // Open addressing at a load of at most one half; a key is the colour
    // with bit 24 set, so that 0 marks an empty slot.
    constexpr unsigned kSlotBits = 14;
    constexpr std::uint32_t kSlots = 1u << kSlotBits;
    static_assert(kSlots == 2 * kMaxExactColors, "a load of at most one half");
    struct Table {
        std::uint32_t key[kSlots];
        std::uint32_t count[kSlots];
    };
    platform::Block own;
    platform::Block& block = kept != nullptr ? *kept : own;
    if (!block) block = platform::Block(sizeof(Table));
    if (!block) return false;
    Table* table = reinterpret_cast<Table*>(block.get());
    // A kept table goes back zero-filled however this ends.
    struct Zero {
        Table* table;
        ~Zero() { std::memset(table, 0, sizeof *table); }
    } zero{table};
    std::uint32_t distinct = 0;
    std::uint32_t lastKey = 0, lastSlot = 0;
    bool overflow = false;
    ForEachSample(frames, frameCount, step, [&](const std::uint8_t* p) {
        const std::uint32_t key = p[0] << 16 | p[1] << 8 | p[2] | 1u << 24;
        if (key == lastKey) {
            ++table->count[lastSlot];
            return true;
        }
        std::uint32_t slot = (key * 0x9E3779B1u) >> (32 - kSlotBits);
        while (table->key[slot] != 0 && table->key[slot] != key) slot = (slot + 1) & (kSlots - 1);
        if (table->key[slot] == 0) {
            if (distinct == kMaxExactColors) {
                overflow = true;
                return false;
            }
            table->key[slot] = key;
            ++distinct;
        }
        ++table->count[slot];
        lastKey = key;
        lastSlot = slot;
        return true;
    });
    if (overflow) {
        *storage = platform::Block(1);
        return false;
    }
    platform::Block pairStorage(static_cast<std::size_t>(distinct == 0 ? 1 : distinct) * sizeof(std::uint64_t));
    if (!pairStorage) {
        *storage = platform::Block();
        return false;
    }
    *storage = platform::Block(static_cast<std::size_t>(distinct == 0 ? 1 : distinct) * sizeof(ColorBin));
    if (!*storage) return false;
    // The keys met and their counts, gathered into the front of the arrays.
    std::uint32_t n = 0;
    for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
        if (table->key[slot] != 0) {
            table->count[n] = table->count[slot];
            table->key[n++] = table->key[slot];
        }
    }
    // A key orders colours as red, then green, then blue; keys are
    // distinct, so sorting them with their counts alongside gives the one
    // order there is.
    std::uint64_t* pairs = reinterpret_cast<std::uint64_t*>(pairStorage.get());
    for (std::uint32_t i = 0; i < n; ++i) pairs[i] = std::uint64_t{table->key[i]} << 32 | table->count[i];
    std::sort(pairs, pairs + n);
    ColorBin* out = reinterpret_cast<ColorBin*>(storage->get());
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t key = static_cast<std::uint32_t>(pairs[i] >> 32);
        out[i] = ColorBin{static_cast<float>(key >> 16 & 255), static_cast<float>(key >> 8 & 255),
                          static_cast<float>(key & 255), static_cast<float>(static_cast<std::uint32_t>(pairs[i]))};
    }
    *bins = out;
    *count = n;
    return true;
}

}  // namespace

bool BuildHistogram(const RgbaFrame* frames, std::size_t frameCount, std::size_t sampleBudget,
                    platform::Block* storage, ColorBin** bins, std::uint32_t* count, HistogramMemory* memory) {
    *bins = nullptr;
    *count = 0;
    std::size_t total = 0;
    for (std::size_t f = 0; f < frameCount; ++f) {
        std::size_t pixels = 0;
        if (!PixelCount(frames[f], &pixels) || !platform::CheckedAdd(total, pixels, &total)) return false;
    }
    platform::Block own, ownMarks;
    platform::Block& countsBlock = memory != nullptr ? memory->counts : own;
    platform::Block& marksBlock = memory != nullptr ? memory->marks : ownMarks;
    // Each bin a frame reaches is read before it is written: a page not yet
    // given is first mapped to the shared zero page, then copied on the
    // write, whose flush of the old entry interrupts every other core the
    // process's threads ran on. A kept block, which serves every frame of a
    // run, is given all its pages at once instead. The marks are given
    // theirs as touched: the list is written before read, and the bits are
    // a few pages.
    if (!countsBlock) {
        const platform::Touch touch = memory != nullptr ? platform::Touch::kWhole : platform::Touch::kSparse;
        countsBlock = platform::Block(sizeof(Bin) * kFineBins, touch);
    }
    if (!marksBlock) marksBlock = platform::Block(sizeof(Marks));
    if (!countsBlock || !marksBlock) return false;
    Marks* marks = reinterpret_cast<Marks*>(marksBlock.get());
    Counts view{reinterpret_cast<Bin*>(countsBlock.get()), marks->occupied, marks->seen, 0};
    Counts* counts = &view;
    struct Clear {
        Counts* counts;
        ~Clear() { counts->Clear(); }
    } clear{counts};

    if (sampleBudget == 0) sampleBudget = 1;
    const std::size_t step = total <= sampleBudget ? 1 : (total + sampleBudget - 1) / sampleBudget;
    ForEachSample(frames, frameCount, step, [counts](const std::uint8_t* p) {
        Add(counts, p);
        return true;
    });

    // Few bins: the colours themselves, when there are not too many, are a
    // finer histogram at no great cost.
    if (counts->occupiedCount <= kMaxExactColors) {
        const bool exact =
            ExactHistogram(frames, frameCount, step, storage, bins, count, memory != nullptr ? &memory->exact : nullptr);
        if (exact || !*storage) return exact;
    }

    // In order of colour, so that the result does not depend on the order
    // in which pixels were met.
    const std::uint32_t occupied = counts->occupiedCount;
    for (std::uint32_t word = 0, n = 0; word < kFineBins / 64; ++word) {
        for (std::uint64_t bits = counts->seen[word]; bits != 0; bits &= bits - 1) {
            counts->occupied[n++] = word * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits));
        }
    }
    const bool coarse = occupied > kMaxBins;
    const std::uint32_t slots = coarse ? kFineBins / 8 : occupied;
    *storage = platform::Block(static_cast<std::size_t>(slots == 0 ? 1 : slots) * sizeof(ColorBin));
    if (!*storage) return false;
    ColorBin* out = reinterpret_cast<ColorBin*>(storage->get());

    // The mean of a fine bin is its base plus the mean of the low bits; a
    // coarse bin takes the weighted mean of its eight fine bins.
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k < occupied; ++k) {
        const std::uint32_t i = counts->occupied[k];
        const std::uint32_t c = counts->bin[i].count;
        const float w = static_cast<float>(c);
        const float r = static_cast<float>((i >> 12) << 2) + static_cast<float>(counts->bin[i].low[0]) / w;
        const float g = static_cast<float>(((i >> 6) & 63) << 2) + static_cast<float>(counts->bin[i].low[1]) / w;
        const float b = static_cast<float>((i & 63) << 2) + static_cast<float>(counts->bin[i].low[2]) / w;
        if (!coarse) {
            out[n++] = ColorBin{r, g, b, w};
            continue;
        }
        ColorBin& bin = out[((i >> 13) << 10) | (((i >> 7) & 31) << 5) | ((i >> 1) & 31)];
        bin.r += r * w, bin.g += g * w, bin.b += b * w, bin.weight += w;
    }
    if (coarse) {
        for (std::uint32_t i = 0; i < slots; ++i) {
            if (out[i].weight == 0) continue;
            const float w = out[i].weight;
            out[n++] = ColorBin{out[i].r / w, out[i].g / w, out[i].b / w, w};
        }
    }
    *bins = out;
    *count = n;
    return true;
}

}  // namespace brisolent::color
