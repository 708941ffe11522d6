#include "gif/sequence.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "brisolent.h"
#include "gif/records.h"

namespace brisolent::gif {

namespace {

// The block kept from an earlier frame when it holds `size` bytes, else a new one.
platform::Block TakeKept(platform::Block& kept, std::size_t size, platform::Touch touch) {
    if (kept && platform::Capacity(kept.get()) >= size) return std::move(kept);
    return platform::Block(size, touch);
}

constexpr std::uint8_t kKeep = 1;        // do not dispose
constexpr std::uint8_t kBackground = 2;  // restore the frame's area to the background

// Bits to index `entries` table entries (1 to 8): the table holds 2^depth.
unsigned DepthFor(unsigned entries) {
    unsigned depth = 1;
    while ((1u << depth) < entries) ++depth;
    return depth;
}

// Sets used[i] for each index i of the frame. Eight indices at a time: a
// word the same as the one before adds nothing, which in flat areas is most.
void MarkUsed(const IndexedFrame& frame, bool* used) {
    // The first word is marked before the loop compares with it.
    std::uint64_t last = 0;
    if (frame.width >= 8) {
        std::memcpy(&last, frame.indices.get(), sizeof last);
        for (unsigned k = 0; k < 8; ++k) used[frame.indices.get()[k]] = true;
    }
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = frame.indices.get() + y * frame.stride;
        std::uint32_t x = 0;
        for (; x + 8 <= frame.width; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + x, sizeof word);
            if (word == last) continue;
            last = word;
            for (unsigned k = 0; k < 8; ++k) used[row[x + k]] = true;
        }
        for (; x < frame.width; ++x) used[row[x]] = true;
    }
}

// Bits to code the highest index of the frame (1 to 8): those of all its
// indices ORed together, whose top bit is the highest index's. The scan stops
// once that top bit is the eighth.
unsigned CodeDepthOf(const IndexedFrame& frame) {
    std::uint64_t any = 0;
    for (std::uint32_t y = 0; y < frame.height && any < 0x80; ++y) {
        const std::uint8_t* row = frame.indices.get() + y * frame.stride;
        std::uint32_t x = 0;
        std::uint64_t words = 0;
        for (; x + 8 <= frame.width; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + x, sizeof word);
            words |= word;
        }
        for (; x < frame.width; ++x) any |= row[x];
        for (unsigned k = 0; k < 8; ++k) any |= (words >> (8 * k)) & 0xFF;
    }
    unsigned depth = 1;
    while (any >> depth) ++depth;
    return depth;
}

// Whether the frame's table is `colors` (`count` entries, `transparent`
// the same) entry for entry, no colour in it twice: each entry is then the
// global entry of its colour, and the indices need no mapping.
bool IsTable(const IndexedFrame& frame, const std::uint32_t* colors, unsigned count, int transparent) {
    if (frame.count != count || frame.transparent != transparent ||
        !std::equal(colors, colors + count, frame.colors)) {
        return false;
    }
    constexpr unsigned kSlots = 512;
    std::uint32_t keys[kSlots];
    bool taken[kSlots] = {};
    for (unsigned i = 0; i < count; ++i) {
        unsigned slot = ((colors[i] * 0x9E3779B1u) >> 23) & (kSlots - 1);
        while (taken[slot]) {
            if (keys[slot] == colors[i]) return false;
            slot = (slot + 1) & (kSlots - 1);
        }
        taken[slot] = true;
        keys[slot] = colors[i];
    }
    return true;
}

void Remap(IndexedFrame& frame, const std::uint8_t* remap) {
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        std::uint8_t* row = frame.indices.get() + y * frame.stride;
        for (std::uint32_t x = 0; x < frame.width; ++x) row[x] = remap[row[x]];
    }
}

// The smallest rectangle holding both (`b` not empty).
template <typename Rect>
Rect Union(const Rect& a, const Rect& b) {
    Rect all;
    all.x = std::min(a.x, b.x);
    all.y = std::min(a.y, b.y);
    all.width = std::max(a.x + a.width, b.x + b.width) - all.x;
    all.height = std::max(a.y + a.height, b.y + b.height) - all.y;
    return all;
}

unsigned Distance(std::uint32_t a, std::uint32_t b) {
    unsigned sum = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        sum += static_cast<unsigned>(d * d);
    }
    return sum;
}

void WriteTable(lzw::ByteSink& sink, const std::uint32_t* colors, unsigned count, unsigned depth) {
    RGBQUAD table[256] = {};
    for (unsigned i = 0; i < count; ++i) {
        table[i].rgbRed = static_cast<std::uint8_t>(colors[i]);
        table[i].rgbGreen = static_cast<std::uint8_t>(colors[i] >> 8);
        table[i].rgbBlue = static_cast<std::uint8_t>(colors[i] >> 16);
    }
    WriteColorTable(sink, table, 1u << depth);
}

}  // namespace

void FrameSequence::Start(std::uint16_t screenWidth, std::uint16_t screenHeight, std::int32_t loop) {
    screenWidth_ = screenWidth;
    screenHeight_ = screenHeight;
    loop_ = loop;
}

bool FrameSequence::ClearsBehind(const IndexedFrame& frame) const {
    return frame.transparent >= 0 && frame.x == 0 && frame.y == 0 && frame.width == screenWidth_ &&
           frame.height == screenHeight_;
}

bool FrameSequence::Add(IndexedFrame& frame, ImageSink& sink) {
    if (holding_) {
        if (!WriteHeld(sink, ClearsBehind(frame))) return false;
    } else if (!headerWritten_) {
        firstClearsBehind_ = ClearsBehind(frame);
    }
    platform::Block written = std::move(held_.indices);
    held_ = std::move(frame);
    frame.indices = std::move(written);
    holding_ = true;
    return true;
}

bool FrameSequence::Finish(ImageSink& sink) {
    if (holdingFirst_ && !WriteFirst(sink)) return false;
    if (holding_ && !WriteHeld(sink, loop_ >= 0 && firstClearsBehind_)) return false;
    holding_ = false;
    held_ = IndexedFrame();
    WriteTrailer(sink);
    return true;
}

void FrameSequence::MakeTransparentIndex() {
    if (held_.transparent >= 0) return;
    std::uint32_t counts[256];
    CountIndices(held_, counts);
    unsigned free = 256;
    for (unsigned i = 0; i < held_.count && free == 256; ++i) {
        if (counts[i] == 0) free = i;
    }
    if (free == 256 && held_.count < 256) free = held_.count++;
    if (free == 256) {
        // Every one of 256 entries is in use: the least used one gives its
        // pixels to the nearest other colour.
        unsigned least = 0;
        for (unsigned i = 1; i < 256; ++i) {
            if (counts[i] < counts[least]) least = i;
        }
        unsigned nearest = least == 0 ? 1 : 0;
        for (unsigned i = 0; i < 256; ++i) {
            if (i != least && Distance(held_.colors[i], held_.colors[least]) <
                                  Distance(held_.colors[nearest], held_.colors[least])) {
                nearest = i;
            }
        }
        std::uint8_t remap[256];
        for (unsigned i = 0; i < 256; ++i) remap[i] = static_cast<std::uint8_t>(i);
        remap[least] = static_cast<std::uint8_t>(nearest);
        Remap(held_, remap);
        free = least;
    }
    held_.colors[free] = 0;
    held_.transparent = static_cast<int>(free);
}

bool FrameSequence::Widen(const Rect& to) {
    std::size_t size = 0;
    if (!platform::CheckedMultiply(to.width, to.height, &size)) return false;
    platform::Block indices(size);
    if (!indices) return false;
    MakeTransparentIndex();
    std::memset(indices.get(), held_.transparent, size);
    for (std::uint32_t y = 0; y < held_.height; ++y) {
        std::memcpy(indices.get() + static_cast<std::size_t>(held_.y - to.y + y) * to.width + (held_.x - to.x),
                    held_.indices.get() + y * held_.stride, held_.width);
    }
    held_.indices = std::move(indices);
    held_.stride = to.width;
    held_.x = to.x;
    held_.y = to.y;
    held_.width = to.width;
    held_.height = to.height;
    return true;
}

bool FrameSequence::MatchGlobal(const bool* used, std::uint8_t* remap, int* transparent) const {
    bool taken[256] = {};
    for (unsigned i = 0; i < held_.count; ++i) {
        if (static_cast<int>(i) == held_.transparent || !used[i]) continue;
        const std::uint32_t* at = std::find(global_.colors, global_.colors + global_.count, held_.colors[i]);
        if (at == global_.colors + global_.count) return false;
        remap[i] = static_cast<std::uint8_t>(at - global_.colors);
        taken[remap[i]] = true;
    }
    *transparent = -1;
    if (held_.transparent < 0) return true;
    if (global_.transparent >= 0 && !taken[global_.transparent]) {
        *transparent = global_.transparent;
    } else {
        for (unsigned i = 0; i < (1u << global_.depth) && *transparent < 0; ++i) {
            if (!taken[i]) *transparent = static_cast<int>(i);
        }
        if (*transparent < 0) return false;
    }
    remap[held_.transparent] = static_cast<std::uint8_t>(*transparent);
    return true;
}

void FrameSequence::ExtendGlobal(const IndexedFrame& first, const std::uint32_t* more, unsigned count) {
    global_ = Table();
    std::copy(first.colors, first.colors + first.count, global_.colors);
    std::copy(more, more + count, global_.colors + first.count);
    global_.count = first.count + count;
    global_.transparent = first.transparent;
    if (global_.transparent < 0 && global_.count < 256) {
        global_.transparent = static_cast<int>(global_.count);
        global_.colors[global_.count++] = kClear;
    }
    global_.depth = DepthFor(std::max(global_.count, 2u));
    globalChosen_ = true;
}

void FrameSequence::ChooseGlobal(const std::uint32_t* next, unsigned count, unsigned kept,
                                 const IndexedFrame& first) {
    const unsigned size = 1u << DepthFor(std::max(std::min(count + 1, 256u), 2u));
    global_ = Table();
    // The transparent entry first: most frames after use it, and an entry
    // past the colours would widen all their codes.
    if (count < size) {
        global_.transparent = 0;
        global_.colors[global_.count++] = kClear;
    }
    std::copy(next, next + count, global_.colors + global_.count);
    global_.count += count;
    auto add = [&](std::uint32_t color) {
        if (global_.count < size &&
            std::find(global_.colors, global_.colors + global_.count, color) == global_.colors + global_.count) {
            global_.colors[global_.count++] = color;
        }
    };
    for (unsigned i = 0; i < kept; ++i) add(next[count + i]);
    for (unsigned i = 0; i < first.count; ++i) {
        if (static_cast<int>(i) != first.transparent) add(first.colors[i]);
    }
    global_.depth = DepthFor(std::max(global_.count, 2u));
    globalChosen_ = true;
}

void FrameSequence::WriteHeader(lzw::ByteSink& sink) {
    WriteSignature(sink);
    std::uint8_t screen[screen::kSize];
    BuildScreenDescriptor(screen, screenWidth_, screenHeight_, global_.depth, true);
    sink.Append(screen, sizeof screen);
    WriteTable(sink, global_.colors, global_.count, global_.depth);
    if (loop_ >= 0) WriteLoopExtension(sink, static_cast<std::uint16_t>(loop_));
}

bool FrameSequence::WriteHeld(ImageSink& sink, bool clearNext) {
    Rect own{held_.x, held_.y, held_.width, held_.height};
    if (clearNext && dirty_.width != 0) {
        const Rect all = Union(own, dirty_);
        if (all.width != own.width || all.height != own.height) {
            if (!Widen(all)) return false;
            own = all;
        }
    }

    if (!WriteHeldImage(sink, clearNext ? kBackground : kKeep, true)) return false;
    if (clearNext) {
        dirty_ = Rect{};
    } else {
        dirty_ = dirty_.width == 0 ? own : Union(own, dirty_);
    }
    return true;
}

namespace {

// The colours of each band of rows of a planned frame in order of first use,
// and each pixel's index among its band's; then the indices moved onto the
// frame's table.
struct FirstUse {
    const Pixel* pixels = nullptr;
    std::uint32_t width = 0, height = 0;
    std::uint8_t* indices = nullptr;
    Bands bands;
    std::uint32_t colors[kMostBands][256];
    unsigned counts[kMostBands] = {};
    bool over[kMostBands] = {};  // more than 256 colours
    std::uint8_t remaps[kMostBands][256];

    static void Find(void* context, unsigned band, unsigned) {
        auto* self = static_cast<FirstUse*>(context);
        constexpr unsigned kSlots = 1024;
        std::uint32_t keys[kSlots];
        std::int16_t entries[kSlots];
        std::fill(entries, entries + kSlots, static_cast<std::int16_t>(-1));
        std::uint32_t* colors = self->colors[band];
        unsigned count = 0;
        const std::size_t first = std::size_t{self->width} * self->bands.First(band);
        const std::size_t end = std::size_t{self->width} * self->bands.End(band, self->height);
        std::uint32_t last = self->pixels[first] + 1;
        std::uint8_t lastIndex = 0;
        for (std::size_t i = first; i < end; ++i) {
            const std::uint32_t color = self->pixels[i];
            if (color != last) {
                unsigned slot = ((color * 0x9E3779B1u) >> 22) & (kSlots - 1);
                while (entries[slot] >= 0 && keys[slot] != color) slot = (slot + 1) & (kSlots - 1);
                if (entries[slot] < 0) {
                    if (count == 256) {
                        self->over[band] = true;
                        return;
                    }
                    keys[slot] = color;
                    entries[slot] = static_cast<std::int16_t>(count);
                    colors[count++] = color;
                }
                lastIndex = static_cast<std::uint8_t>(entries[slot]);
                last = color;
            }
            self->indices[i] = lastIndex;
        }
        self->counts[band] = count;
    }

    static void Move(void* context, unsigned band, unsigned) {
        auto* self = static_cast<FirstUse*>(context);
        const std::uint8_t* remap = self->remaps[band];
        const std::size_t end = std::size_t{self->width} * self->bands.End(band, self->height);
        for (std::size_t i = std::size_t{self->width} * self->bands.First(band); i < end; ++i) {
            self->indices[i] = remap[self->indices[i]];
        }
    }
};

// The same for a planned frame that carries its target's indices, by key
// (the index, or kTransparentKey for a transparent pixel) instead of by
// colour: each band's keys in order of first use, with each one's colour,
// and each pixel's number among its band's keys; then those moved onto the
// frame's table.
constexpr unsigned kTransparentKey = 256;
struct KeyFirstUse {
    const PlannedFrame* frame = nullptr;
    std::uint8_t* indices = nullptr;
    Bands bands;
    std::uint16_t keys[kMostBands][256];
    std::uint32_t colors[kMostBands][256];
    unsigned counts[kMostBands] = {};
    bool over[kMostBands] = {};  // more than 256 keys
    std::uint8_t remaps[kMostBands][256];

    static void Find(void* context, unsigned band, unsigned) {
        auto* self = static_cast<KeyFirstUse*>(context);
        const PlannedFrame& frame = *self->frame;
        const std::uint32_t width = frame.rect.width;
        std::int16_t numberOf[kTransparentKey + 1];
        std::fill(numberOf, numberOf + kTransparentKey + 1, static_cast<std::int16_t>(-1));
        std::uint16_t* keys = self->keys[band];
        std::uint32_t* colors = self->colors[band];
        unsigned count = 0;
        const bool transparent = frame.transparent;
        const std::uint32_t end = self->bands.End(band, frame.rect.height);
        for (std::uint32_t y = self->bands.First(band); y < end; ++y) {
            const std::uint32_t* row = frame.pixels + static_cast<std::size_t>(y) * width;
            const std::uint8_t* given = frame.indices + y * frame.indexStride;
            std::uint8_t* into = self->indices + static_cast<std::size_t>(y) * width;
            for (std::uint32_t x = 0; x < width; ++x) {
                const unsigned key = transparent && row[x] == kClear ? kTransparentKey : given[x];
                int number = numberOf[key];
                if (number < 0) {
                    if (count == 256) {
                        self->over[band] = true;
                        return;
                    }
                    number = static_cast<int>(count++);
                    numberOf[key] = static_cast<std::int16_t>(number);
                    keys[number] = static_cast<std::uint16_t>(key);
                    colors[number] = row[x];
                }
                into[x] = static_cast<std::uint8_t>(number);
            }
        }
        self->counts[band] = count;
    }

    static void Move(void* context, unsigned band, unsigned) {
        auto* self = static_cast<KeyFirstUse*>(context);
        const std::uint8_t* remap = self->remaps[band];
        const std::size_t width = self->frame->rect.width;
        const std::size_t end = width * self->bands.End(band, self->frame->rect.height);
        for (std::size_t i = width * self->bands.First(band); i < end; ++i) {
            self->indices[i] = remap[self->indices[i]];
        }
    }
};

// Bytes kept in memory, for trying two ways of writing a frame.
class MemorySink : public lzw::ByteSink {
public:
    void Append(const std::uint8_t* data, std::size_t length) override {
        if (failed_) return;
        if (size_ + length > capacity_) {
            std::size_t capacity = std::max<std::size_t>(2 * capacity_, size_ + length + 4096);
            platform::Block grown(capacity);
            if (!grown) {
                failed_ = true;
                return;
            }
            if (size_ != 0) std::memcpy(grown.get(), block_.get(), size_);
            block_ = std::move(grown);
            capacity_ = capacity;
        }
        std::memcpy(block_.get() + size_, data, length);
        size_ += length;
    }
    const std::uint8_t* data() const { return block_.get(); }
    std::size_t size() const { return size_; }
    bool failed() const { return failed_; }

private:
    platform::Block block_;
    std::size_t size_ = 0, capacity_ = 0;
    bool failed_ = false;
};

}  // namespace

bool FrameSequence::WritePlanned(const PlannedFrame& frame, const std::uint32_t* colors, unsigned count,
                                 bool keepOrder, ImageSink& sink, RowRunner& rows) {
    IndexedFrame out;
    std::size_t size = 0;
    if (!platform::CheckedMultiply(frame.rect.width, frame.rect.height, &size)) return false;
    // The blocks of the frame before, where they are large enough: a frame
    // written on the caller's thread leaves its indices here.
    out.indices = TakeKept(plannedIndices_, size, platform::Touch::kWhole);
    if (!out.indices) return false;
    out.x = frame.rect.left;
    out.y = frame.rect.top;
    out.width = frame.rect.width;
    out.height = frame.rect.height;
    out.stride = frame.rect.width;
    out.delay = frame.delay;
    out.transparent = -1;

    // The first frame's table is its target's (it becomes the global one,
    // which later frames of the same colours then share); a later frame's
    // is the colours it uses, in order of first use.
    const bool first = !headerWritten_ && !holdingFirst_;
    constexpr unsigned kSlots = 1024;
    std::uint32_t keys[kSlots];
    std::int16_t entries[kSlots];
    std::fill(entries, entries + kSlots, static_cast<std::int16_t>(-1));
    auto slotOf = [&](std::uint32_t color) {
        unsigned slot = ((color * 0x9E3779B1u) >> 22) & (kSlots - 1);
        while (entries[slot] >= 0 && keys[slot] != color) slot = (slot + 1) & (kSlots - 1);
        return slot;
    };
    auto add = [&](std::uint32_t color) {
        const unsigned slot = slotOf(color);
        if (entries[slot] < 0) {
            if (out.count == 256) return -1;
            keys[slot] = color;
            entries[slot] = static_cast<std::int16_t>(out.count);
            out.colors[out.count++] = color;
            if (color == kClear) out.transparent = entries[slot];
        }
        return static_cast<int>(entries[slot]);
    };
    if (first) {
        // The table as it is, entries of one colour included; the first of
        // them serves the pixels.
        for (unsigned i = 0; i < count; ++i) {
            const unsigned slot = slotOf(colors[i]);
            if (entries[slot] < 0) {
                keys[slot] = colors[i];
                entries[slot] = static_cast<std::int16_t>(i);
                if (colors[i] == kClear) out.transparent = static_cast<int>(i);
            }
            out.colors[i] = colors[i];
        }
        out.count = count;
    }
    std::uint8_t* indices = out.indices.get();
    // Keys (the planner's, or the target's indices with kTransparentKey for
    // a transparent pixel) say which entry a colour has without a look-up:
    // each key is given the entry of its colour at its first use. A row is
    // first done without a test a pixel, the entries stored as they come,
    // and done again one pixel at a time only where one of its keys had not
    // been met.
    std::int16_t entryOf[kTransparentKey + 1];
    std::fill(entryOf, entryOf + kTransparentKey + 1, static_cast<std::int16_t>(-1));
    auto mapRows = [&](auto keyAt, auto colorAt) {
        const std::uint32_t width = frame.rect.width;
        for (std::uint32_t y = 0; y < frame.rect.height; ++y) {
            std::uint8_t* into = indices + static_cast<std::size_t>(y) * width;
            int missing = 0;
            for (std::uint32_t x = 0; x < width; ++x) {
                const int entry = entryOf[keyAt(y, x)];
                missing |= entry;
                into[x] = static_cast<std::uint8_t>(entry);
            }
            if (missing >= 0) continue;
            for (std::uint32_t x = 0; x < width; ++x) {
                const unsigned k = keyAt(y, x);
                int entry = entryOf[k];
                if (entry < 0) {
                    entry = add(colorAt(y, x, k));
                    if (entry < 0) return false;
                    entryOf[k] = static_cast<std::int16_t>(entry);
                }
                into[x] = static_cast<std::uint8_t>(entry);
            }
        }
        return true;
    };
    if (frame.keys != nullptr) {
        const std::size_t width = frame.rect.width;
        // Locals: the stores through `indices` could otherwise change the
        // frame's pointers, as far as the compiler knows, and every pixel
        // would reload them.
        const std::uint8_t* const keys = frame.keys;
        const bool mapped = mapRows([keys, width](std::uint32_t y, std::uint32_t x) -> unsigned { return keys[y * width + x]; },
                                    [&](std::uint32_t, std::uint32_t, unsigned k) { return frame.keyColors[k]; });
        if (!mapped) return false;
    } else if (frame.indices != nullptr) {
        // The target's own indices as keys.
        const std::uint32_t width = frame.rect.width;
        // With workers to share them, each band's keys in order of first
        // use, given entries band after band (the order of first use over
        // the whole box), then the pixels moved onto the entries.
        // 1 when done so, 0 when left to the rows below (one thread, one
        // band, or a band of more than 256 keys), -1 for a table overfull.
        auto keysInBands = [&]() {
            const Bands split = BandsFor(width, frame.rect.height);
            if (split.count < 2 || rows.slots() < 2) return 0;
            KeyFirstUse bands;
            bands.frame = &frame;
            bands.indices = indices;
            bands.bands = split;
            rows.Run(split.count, KeyFirstUse::Find, &bands);
            for (unsigned band = 0; band < split.count; ++band) {
                if (bands.over[band]) return 0;
            }
            for (unsigned band = 0; band < split.count; ++band) {
                for (unsigned k = 0; k < bands.counts[band]; ++k) {
                    const unsigned key = bands.keys[band][k];
                    int entry = entryOf[key];
                    if (entry < 0) {
                        entry = add(bands.colors[band][k]);
                        if (entry < 0) return -1;
                        entryOf[key] = static_cast<std::int16_t>(entry);
                    }
                    bands.remaps[band][k] = static_cast<std::uint8_t>(entry);
                }
            }
            rows.Run(split.count, KeyFirstUse::Move, &bands);
            return 1;
        };
        // Where no pixel is transparent the index alone is the key, and the
        // pixels are read only for a key not met before.
        // Locals, as for the keys above.
        const Pixel* const pixels = frame.pixels;
        const std::uint8_t* const targetIndices = frame.indices;
        const std::size_t indexStride = frame.indexStride;
        auto pixelAt = [pixels, width](std::uint32_t y, std::uint32_t x, unsigned) {
            return pixels[static_cast<std::size_t>(y) * width + x];
        };
        auto mapIndexRows = [&](auto transparent) {
            return mapRows(
                [targetIndices, indexStride, pixelAt](std::uint32_t y, std::uint32_t x) -> unsigned {
                    const std::uint8_t index = targetIndices[y * indexStride + x];
                    if constexpr (decltype(transparent)::value) {
                        return pixelAt(y, x, 0) == kClear ? kTransparentKey : index;
                    }
                    return index;
                },
                pixelAt);
        };
        const int inBands = keysInBands();
        if (inBands < 0) return false;
        if (inBands == 0) {
            const bool mapped =
                frame.transparent ? mapIndexRows(std::true_type()) : mapIndexRows(std::false_type());
            if (!mapped) return false;
        }
    } else {
        // Each band's colours in order of first use, added band after band:
        // the order of first use over the whole box.
        FirstUse bands;
        bands.pixels = frame.pixels;
        bands.width = frame.rect.width;
        bands.height = frame.rect.height;
        bands.indices = out.indices.get();
        bands.bands = BandsFor(bands.width, bands.height);
        rows.Run(bands.bands.count, FirstUse::Find, &bands);
        for (unsigned band = 0; band < bands.bands.count; ++band) {
            // The planner's colours are those of the target: never more than 256.
            if (bands.over[band]) return false;
            for (unsigned k = 0; k < bands.counts[band]; ++k) {
                const int index = add(bands.colors[band][k]);
                if (index < 0) return false;
                bands.remaps[band][k] = static_cast<std::uint8_t>(index);
            }
        }
        rows.Run(bands.bands.count, FirstUse::Move, &bands);
    }
    // Every entry so far was given at a pixel's first use (a later frame's
    // table is only its pixels' colours).
    out.entriesKnown = !first;
    out.clearUsed = out.transparent >= 0;
    // Viewers that restore a frame without a transparent index to the
    // background colour then clear it too.
    if (frame.transparent && out.transparent < 0 && add(kClear) < 0) return false;

    const std::uint8_t disposal = static_cast<std::uint8_t>(frame.disposal);
    if (first) {
        // Held with the colours the next frame changes pixels to until the
        // frames after it show which colours come back.
        first_ = std::move(out);
        firstDisposal_ = disposal;
        firstKeepsOrder_ = keepOrder;
        std::copy(frame.soon, frame.soon + frame.soonCount + frame.soonKept, soon_);
        soonCount_ = frame.soonCount;
        soonKept_ = frame.soonKept;
        holdingFirst_ = true;
        return true;
    }
    if (holdingFirst_) {
        // Held while they cover no more than a screen between them: the
        // memory held stays within two screens of indices.
        const std::size_t pixels = std::size_t{out.width} * out.height;
        const std::size_t screen = static_cast<std::size_t>(screenWidth_) * screenHeight_;
        if (afterCount_ < kLookAhead && afterPixels_ + pixels <= screen) {
            afterPixels_ += pixels;
            after_[afterCount_] = std::move(out);
            afterDisposal_[afterCount_++] = disposal;
            return true;
        }
        if (!WriteFirst(sink)) return false;
    }
    return WriteLater(out, disposal, sink);
}

bool FrameSequence::WriteFirst(ImageSink& sink) {
    IndexedFrame& out = first_;
    if (!firstOrdered_ && !firstKeepsOrder_) {
        // The global table from the colours that the next frame changes
        // pixels to, then those that most of the frames held after the first
        // use, then the most used in the first frame: a later frame of a few
        // colours that come back (a pointer, a caret) then has low indices
        // and short codes. The transparent entry comes first.
        auto entryOf = [&](std::uint32_t color) {
            const std::uint32_t* at = std::find(out.colors, out.colors + out.count, color);
            return at == out.colors + out.count ? -1 : static_cast<int>(at - out.colors);
        };
        std::uint32_t counts[256];
        CountIndices(out, counts);
        bool soon[256] = {};
        for (unsigned i = 0; i < soonCount_; ++i) {
            const int entry = entryOf(soon_[i]);
            if (entry >= 0) soon[entry] = true;
        }
        unsigned uses[256] = {};
        for (unsigned k = 0; k < afterCount_; ++k) {
            const IndexedFrame& later = after_[k];
            for (unsigned i = 0; i < later.count; ++i) {
                const int entry = static_cast<int>(i) == later.transparent ? -1 : entryOf(later.colors[i]);
                if (entry >= 0) ++uses[entry];
            }
        }
        if (out.transparent >= 0) {
            soon[out.transparent] = true;
            uses[out.transparent] = UINT32_MAX;
            counts[out.transparent] = UINT32_MAX;
        }
        auto before = [&](unsigned a, unsigned b) {
            if (soon[a] != soon[b]) return soon[a];
            return uses[a] != uses[b] ? uses[a] > uses[b] : counts[a] > counts[b];
        };
        std::uint8_t order[256];
        for (unsigned i = 0; i < out.count; ++i) order[i] = static_cast<std::uint8_t>(i);
        // Insertion sort, stable (a library sort would export its helpers).
        for (unsigned i = 1; i < out.count; ++i) {
            const std::uint8_t entry = order[i];
            unsigned j = i;
            for (; j > 0 && before(entry, order[j - 1]); --j) order[j] = order[j - 1];
            order[j] = entry;
        }
        std::uint8_t remap[256] = {};
        std::uint32_t sorted[256];
        for (unsigned i = 0; i < out.count; ++i) {
            remap[order[i]] = static_cast<std::uint8_t>(i);
            sorted[i] = out.colors[order[i]];
        }
        std::copy(sorted, sorted + out.count, out.colors);
        if (out.transparent >= 0) out.transparent = remap[out.transparent];
        Remap(out, remap);

        // The colours the next frame changes pixels to that this one lacks,
        // which would cost the next frame a table of its own.
        std::uint32_t fresh[256];
        unsigned freshCount = 0;
        for (unsigned i = 0; i < soonCount_; ++i) {
            if (entryOf(soon_[i]) < 0) fresh[freshCount++] = soon_[i];
        }
        if (freshCount != 0) {
            // With an entry for the next frame's transparent pixels.
            const unsigned all = out.count + freshCount + (out.transparent < 0 ? 1 : 0);
            const unsigned nextOwn = 1u << DepthFor(std::min(soonCount_ + 1, 256u));
            if (all <= 256 && (1u << DepthFor(all)) <= (1u << DepthFor(std::max(out.count, 2u))) + nextOwn) {
                // They fit after this frame's own, for no more than the
                // next frame's table would cost: both share the table.
                ExtendGlobal(out, fresh, freshCount);
            } else {
                // One of the two frames carries a table of its own; let it
                // be this one, written once, while the colours of a change
                // tend to come back in the frames after it.
                ChooseGlobal(soon_, soonCount_, soonKept_, out);
            }
        }
    }
    firstOrdered_ = true;
    // Where working memory fails, what is not yet written stays held as it
    // was, and another call goes on from there.
    if (!headerWritten_) {
        held_ = std::move(out);
        const bool done = WriteHeldImage(sink, firstDisposal_, true);
        if (!done) out = std::move(held_);
        held_ = IndexedFrame();
        if (!done) return false;
    }
    for (; afterWritten_ < afterCount_; ++afterWritten_) {
        // A copy is written: a failed write may have mapped its indices.
        IndexedFrame& later = after_[afterWritten_];
        IndexedFrame copy;
        copy.x = later.x;
        copy.y = later.y;
        copy.width = later.width;
        copy.height = later.height;
        copy.delay = later.delay;
        copy.stride = later.stride;
        std::copy(later.colors, later.colors + later.count, copy.colors);
        copy.count = later.count;
        copy.transparent = later.transparent;
        copy.entriesKnown = later.entriesKnown;
        copy.clearUsed = later.clearUsed;
        const std::size_t size = later.stride * later.height;
        copy.indices = platform::Block(size);
        if (!copy.indices) return false;
        std::memcpy(copy.indices.get(), later.indices.get(), size);
        if (!WriteLater(copy, afterDisposal_[afterWritten_], sink)) return false;
        later = IndexedFrame();
    }
    holdingFirst_ = firstOrdered_ = false;
    afterCount_ = afterWritten_ = 0;
    afterPixels_ = 0;
    return true;
}

bool FrameSequence::WriteLater(IndexedFrame& out, std::uint8_t disposal, ImageSink& sink) {
    const std::size_t size = std::size_t{out.width} * out.height;
    const unsigned depth = DepthFor(std::max(out.count, 2u));
    // Boxes over a quarter of the screen take the global table where it
    // fits, without trying: a second coding would cost more than it saves.
    const std::size_t screen = static_cast<std::size_t>(screenWidth_) * screenHeight_;
    const bool large = 4 * size > screen;
    // Boxes of at most a sixteenth of the screen are coded here, with the
    // shorter of the greedy and the flexible parse: on so few pixels the
    // second parse costs little.
    const bool small = 16 * size <= screen;
    if (large || (depth >= global_.depth && !small)) {
        held_ = std::move(out);
        const bool done = WriteHeldImage(sink, disposal, true);
        plannedIndices_ = std::move(held_.indices);
        held_ = IndexedFrame();
        return done;
    }
    // A frame of few colours may be smaller with a table of its own and
    // shorter codes than with the global table: both are tried.
    const bool tryOwn = depth < global_.depth;
    platform::Block copy;
    if (tryOwn) {
        copy = TakeKept(plannedCopy_, size, platform::Touch::kSparse);
        if (!copy) return false;
        std::memcpy(copy.get(), out.indices.get(), size);
    }
    held_ = std::move(out);
    MemorySink own, shared;
    DirectImageSink ownImage(own, *trials_, small), sharedImage(shared, *trials_, small);
    bool done = true;
    if (tryOwn) {
        done = WriteHeldImage(ownImage, disposal, false);
        std::memcpy(held_.indices.get(), copy.get(), size);
    }
    done = done && WriteHeldImage(sharedImage, disposal, true);
    plannedIndices_ = std::move(held_.indices);
    if (tryOwn) plannedCopy_ = std::move(copy);
    held_ = IndexedFrame();
    if (!done || own.failed() || shared.failed()) return false;
    const MemorySink& best = tryOwn && own.size() < shared.size() ? own : shared;
    sink.Append(best.data(), best.size());
    return true;
}

bool FrameSequence::WriteHeldImage(ImageSink& sink, std::uint8_t disposal, bool shareGlobal) {
    // The first frame's table becomes the global one.
    bool local = true;
    unsigned depth = DepthFor(std::max(held_.count, 2u));
    std::uint8_t remap[256];
    int transparent = held_.transparent;
    // The entries the pixels use, where the frame may share the global table
    // and its own is not the same.
    bool used[256] = {};
    bool same = false;
    // The first frame's own table becomes the global one, unless a global
    // table was chosen for it.
    const bool ownGlobal = !headerWritten_ && !globalChosen_;
    if (ownGlobal) {
        local = false;
    } else if (shareGlobal) {
        same = IsTable(held_, global_.colors, global_.count, global_.transparent);
        if (!same && held_.entriesKnown) {
            std::fill(used, used + held_.count, true);
            if (held_.transparent >= 0) used[held_.transparent] = held_.clearUsed;
        } else if (!same) {
            MarkUsed(held_, used);
        }
        if (same || MatchGlobal(used, remap, &transparent)) {
            local = false;
            depth = global_.depth;
        }
    }
    // A frame on a global table that is not its own.
    const bool shared = (headerWritten_ || globalChosen_) && !local;
    // The codes need only cover the entries the pixels use, which in the
    // global table can be far fewer than it holds.
    unsigned codeDepth = depth;
    if (ownGlobal || same) {
        codeDepth = CodeDepthOf(held_);
    } else if (shared) {
        unsigned highest = 0;
        for (unsigned i = 0; i < 256; ++i) {
            if (used[i]) highest = std::max(highest, unsigned{remap[i]});
        }
        codeDepth = DepthFor(highest + 1);
    }

    if (!sink.PrepareImage(held_.width, held_.height, codeDepth)) return false;

    if (!headerWritten_) {
        if (!globalChosen_) {
            std::copy(held_.colors, held_.colors + held_.count, global_.colors);
            global_.count = held_.count;
            global_.depth = depth;
            global_.transparent = held_.transparent;
        }
        WriteHeader(sink);
        headerWritten_ = true;
    }
    // Indices into the global table, where the frame shares it: the sink
    // maps them (perhaps on another thread) unless they are the same.
    const std::uint8_t* indexMap = nullptr;
    if (shared && !same) {
        for (unsigned i = 0; i < 256 && indexMap == nullptr; ++i) {
            if (used[i] && remap[i] != i) indexMap = remap;
        }
    }

    FrameOptions options{};
    options.transparent = transparent >= 0 ? 1 : 0;
    options.transparentIndex = static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0);
    options.disposal = disposal;
    options.delay[0] = static_cast<std::uint8_t>(held_.delay);
    options.delay[1] = static_cast<std::uint8_t>(held_.delay >> 8);
    std::uint8_t descriptor[descriptor::kSize];
    BuildImageDescriptor(descriptor, static_cast<std::uint16_t>(held_.x), static_cast<std::uint16_t>(held_.y),
                         static_cast<std::uint16_t>(held_.width), static_cast<std::uint16_t>(held_.height), depth,
                         local, false);
    WriteFrameHeader(sink, options, descriptor);
    if (local) WriteTable(sink, held_.colors, held_.count, depth);
    sink.AppendImage(held_.indices, held_.indices.get(), held_.stride, held_.width, held_.height, indexMap);
    return true;
}

}  // namespace brisolent::gif
