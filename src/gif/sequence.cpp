#include "gif/sequence.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "brisolent.h"
#include "gif/records.h"
#include "lzw/lzw_encoder.h"

namespace brisolent::gif {

namespace {

constexpr std::uint8_t kKeep = 1;        // do not dispose
constexpr std::uint8_t kBackground = 2;  // restore the frame's area to the background

// Bits to index `entries` table entries (1 to 8): the table holds 2^depth.
unsigned DepthFor(unsigned entries) {
    unsigned depth = 1;
    while ((1u << depth) < entries) ++depth;
    return depth;
}

void CountIndices(const IndexedFrame& frame, std::uint32_t* counts) {
    std::fill(counts, counts + 256, 0u);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = frame.indices.get() + y * frame.stride;
        for (std::uint32_t x = 0; x < frame.width; ++x) ++counts[row[x]];
    }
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

bool FrameSequence::Add(IndexedFrame& frame, lzw::ByteSink& sink) {
    if (holding_) {
        if (!WriteHeld(sink, ClearsBehind(frame))) return false;
    } else if (!headerWritten_) {
        firstClearsBehind_ = ClearsBehind(frame);
    }
    held_ = std::move(frame);
    holding_ = true;
    return true;
}

bool FrameSequence::Finish(lzw::ByteSink& sink) {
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

bool FrameSequence::MatchGlobal(std::uint8_t* remap, int* transparent) const {
    std::uint32_t counts[256];
    CountIndices(held_, counts);
    bool taken[256] = {};
    for (unsigned i = 0; i < held_.count; ++i) {
        if (static_cast<int>(i) == held_.transparent || counts[i] == 0) continue;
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

void FrameSequence::WriteHeader(lzw::ByteSink& sink) {
    WriteSignature(sink);
    std::uint8_t screen[screen::kSize];
    BuildScreenDescriptor(screen, screenWidth_, screenHeight_, global_.depth, true);
    sink.Append(screen, sizeof screen);
    WriteTable(sink, global_.colors, global_.count, global_.depth);
    if (loop_ >= 0) WriteLoopExtension(sink, static_cast<std::uint16_t>(loop_));
}

bool FrameSequence::WriteHeld(lzw::ByteSink& sink, bool clearNext) {
    Rect own{held_.x, held_.y, held_.width, held_.height};
    if (clearNext && dirty_.width != 0) {
        const Rect all = Union(own, dirty_);
        if (all.width != own.width || all.height != own.height) {
            if (!Widen(all)) return false;
            own = all;
        }
    }

    // The first frame's table becomes the global one.
    bool local = true;
    unsigned depth = DepthFor(std::max(held_.count, 2u));
    std::uint8_t remap[256];
    int transparent = held_.transparent;
    if (!headerWritten_) {
        local = false;
    } else if (MatchGlobal(remap, &transparent)) {
        local = false;
        depth = global_.depth;
    }

    lzw::IndexRowEncoder encoder;
    if (!encoder.Prepare(depth)) return false;

    if (!headerWritten_) {
        std::copy(held_.colors, held_.colors + held_.count, global_.colors);
        global_.count = held_.count;
        global_.depth = depth;
        global_.transparent = held_.transparent;
        WriteHeader(sink);
        headerWritten_ = true;
    } else if (!local) {
        Remap(held_, remap);
    }

    FrameOptions options{};
    options.transparent = transparent >= 0 ? 1 : 0;
    options.transparentIndex = static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0);
    options.disposal = clearNext ? kBackground : kKeep;
    options.delay[0] = static_cast<std::uint8_t>(held_.delay);
    options.delay[1] = static_cast<std::uint8_t>(held_.delay >> 8);
    std::uint8_t descriptor[descriptor::kSize];
    BuildImageDescriptor(descriptor, static_cast<std::uint16_t>(held_.x), static_cast<std::uint16_t>(held_.y),
                         static_cast<std::uint16_t>(held_.width), static_cast<std::uint16_t>(held_.height), depth,
                         local, false);
    WriteFrameHeader(sink, options, descriptor);
    if (local) WriteTable(sink, held_.colors, held_.count, depth);
    encoder.Write(sink, held_.indices.get(), static_cast<std::ptrdiff_t>(held_.stride), held_.width, held_.height,
                  false);

    if (clearNext) {
        dirty_ = Rect{};
    } else {
        dirty_ = dirty_.width == 0 ? own : Union(own, dirty_);
    }
    return true;
}

}  // namespace brisolent::gif
