#include "color/remap.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/memory.h"

namespace brisolent::color {
namespace {

// The 8x8 Bayer matrix; pixel (x, y) chooses the far entry when its share
// of the mix exceeds (kBayer[y][x] + 0.5) / 64.
constexpr std::uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

inline std::uint8_t Clamp255(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Sums the squared distance of pixels to their nearest entries, when the
// caller asked for it.
class Tally {
public:
    Tally(RowsError* error, const FitLimit* limit, const std::atomic<bool>* abandon = nullptr)
        : error_(error), limit_(limit), abandon_(abandon) {}
    bool wanted() const { return error_ != nullptr; }
    // Whether the mapping may stop early.
    bool mayGiveUp() const { return (limit_ != nullptr || abandon_ != nullptr) && error_ != nullptr; }
    const FitLimit* limit() const { return limit_; }
    // Says the palette cannot fit, as Past does once it finds so.
    void GiveUp() { error_->past = true; }
    // Whether the rows should stop: the error so far is past the caller's
    // limit (the palette cannot fit), or another band asked them to; the
    // result then says so.
    bool Past() {
        if (error_ == nullptr) return false;
        const bool abandoned = abandon_ != nullptr && abandon_->load(std::memory_order_relaxed);
        if (!abandoned && (limit_ == nullptr || (error_->max <= limit_->max &&
                                                 static_cast<double>(error_->sum) <= limit_->sum))) {
            return false;
        }
        error_->past = true;
        return true;
    }
    // `count` pixels whose squared distances sum to `sum`, the greatest `max`.
    void AddRow(std::uint64_t sum, std::uint32_t max, std::size_t count) {
        error_->sum += sum;
        error_->max = std::max(error_->max, max);
        error_->count += count;
    }
    // A pixel `d` (squared) from its nearest entry.
    void Add(std::uint32_t d) {
        error_->sum += d;
        error_->max = std::max(error_->max, d);
        ++error_->count;
    }

private:
    RowsError* error_;
    const FitLimit* limit_;
    const std::atomic<bool>* abandon_;
};

inline bool Transparent(const std::uint8_t* p, int transparentIndex) {
    return transparentIndex >= 0 && !IsOpaque(p);
}

// The rows a mapping that may give up reads first: every eighth and the
// last. A palette that does not fit is then found out after about an eighth
// of the frame wherever its misfit lies (new content at an edge, an object
// across the middle), where top to bottom would find a misfit at the bottom
// only at the end.
inline bool EarlyRow(std::uint32_t y, std::uint32_t first, std::uint32_t end) {
    return (y - first) % 8 == 0 || y + 1 == end;
}

// Calls map(y) for rows first to end - 1 until the tally is past its limit: top to
// bottom, or the early rows first when the mapping may give up. For
// mappings in which no row's indices depend on another's, so that the
// order changes nothing but how soon a misfit is seen.
template <typename Map>
void ForEachRow(std::uint32_t first, std::uint32_t end, Tally& tally, Map map) {
    if (!tally.mayGiveUp()) {
        for (std::uint32_t y = first; y < end; ++y) map(y);
        return;
    }
    for (bool early : {true, false}) {
        for (std::uint32_t y = first; y < end; ++y) {
            if (EarlyRow(y, first, end) != early) continue;
            if (tally.Past()) return;
            map(y);
        }
    }
}

void RemapNearest(const RgbaFrame& frame, PaletteSearch& search, int transparentIndex, std::uint32_t first,
                  std::uint32_t end, std::uint8_t* indices, std::size_t stride, Tally& tally) {
    ForEachRow(first, end, tally, [&](std::uint32_t y) {
        const std::uint8_t* p = frame.pixels + static_cast<std::size_t>(y) * frame.width * 4;
        std::uint8_t* out = indices + y * stride;
        if (transparentIndex < 0) {
            // Every pixel opaque: a row at a time.
            std::uint64_t sum = 0;
            std::uint32_t max = 0;
            search.FindRowMeasured(p, frame.width, out, &sum, &max);
            if (tally.wanted()) tally.AddRow(sum, max, frame.width);
            return;
        }
        for (std::uint32_t x = 0; x < frame.width; ++x, p += 4) {
            if (Transparent(p, transparentIndex)) {
                out[x] = static_cast<std::uint8_t>(transparentIndex);
                continue;
            }
            const std::uint32_t found = search.FindWithDistance(p[0], p[1], p[2]);
            out[x] = static_cast<std::uint8_t>(found);
            if (tally.wanted()) tally.Add(found >> 8);
        }
    });
}

// The share t of the far entry `far` in a mix with the near entry `near`
// that best makes `p`: p's projection onto the segment between them, 0 to 1.
float MixShare(const std::uint8_t* p, const Rgb& near, const Rgb& far) {
    const int dr = far.r - near.r, dg = far.g - near.g, db = far.b - near.b;
    const int length = dr * dr + dg * dg + db * db;
    if (length == 0) return 0;
    const int along = (p[0] - near.r) * dr + (p[1] - near.g) * dg + (p[2] - near.b) * db;
    return std::clamp(static_cast<float>(along) / static_cast<float>(length), 0.0f, 1.0f);
}

void RemapOrdered(const RgbaFrame& frame, const Palette& palette, PaletteSearch& search, int transparentIndex,
                  std::uint32_t first, std::uint32_t end, std::uint8_t* indices, std::size_t stride, Tally& tally) {
    ForEachRow(first, end, tally, [&](std::uint32_t y) {
        const std::uint8_t* p = frame.pixels + static_cast<std::size_t>(y) * frame.width * 4;
        std::uint8_t* out = indices + y * stride;
        for (std::uint32_t x = 0; x < frame.width; ++x, p += 4) {
            if (Transparent(p, transparentIndex)) {
                out[x] = static_cast<std::uint8_t>(transparentIndex);
                continue;
            }
            const std::uint32_t found = search.FindWithDistance(p[0], p[1], p[2]);
            const auto nearIndex = static_cast<std::uint8_t>(found);
            const Rgb near = palette.colors[nearIndex];
            if (tally.wanted()) tally.Add(found >> 8);
            if (near.r == p[0] && near.g == p[1] && near.b == p[2]) {
                out[x] = nearIndex;
                continue;
            }
            // The far entry: the nearest to a point beyond p on the line from
            // the near entry, 1, 3, 7 and then 15 times as far from p as the
            // near entry is, until it is another entry.
            const int er = p[0] - near.r, eg = p[1] - near.g, eb = p[2] - near.b;
            std::uint8_t farIndex = nearIndex;
            for (int k = 1; k <= 15 && farIndex == nearIndex; k = 2 * k + 1) {
                farIndex = search.Find(Clamp255(p[0] + k * er), Clamp255(p[1] + k * eg), Clamp255(p[2] + k * eb));
            }
            const float share = MixShare(p, near, palette.colors[farIndex]);
            const float threshold = (kBayer[y & 7][x & 7] + 0.5f) / 64.0f;
            out[x] = share > threshold ? farIndex : nearIndex;
        }
    });
}

bool RemapDiffusion(const RgbaFrame& frame, const Palette& palette, PaletteSearch& search, int transparentIndex,
                    int quality, std::uint8_t* indices, std::size_t stride, Tally& tally) {
    // The error is measured on the pixels' own colours, which the diffusion
    // never asks for: a search of its own keeps both searches' last answers.
    std::optional<PaletteSearch> measure;
    if (tally.wanted()) {
        measure.emplace(palette);
        if (!measure->ok()) return false;
    }
    // The diffusion runs in order; the early rows are measured alone first
    // (an eighth more work when the palette fits), and a misfit among them
    // is one in the frame.
    if (tally.mayGiveUp()) {
        RowsError sample;
        Tally early(&sample, tally.limit());
        for (std::uint32_t y = 0; y < frame.height; ++y) {
            if (!EarlyRow(y, 0, frame.height)) continue;
            if (early.Past()) break;
            const std::uint8_t* p = frame.pixels + static_cast<std::size_t>(y) * frame.width * 4;
            for (std::uint32_t x = 0; x < frame.width; ++x, p += 4) {
                if (!Transparent(p, transparentIndex)) early.Add(measure->FindWithDistance(p[0], p[1], p[2]) >> 8);
            }
        }
        if (early.Past()) {
            tally.GiveUp();
            return true;
        }
    }
    // Two rows of error, red, green and blue per pixel, with a pixel of
    // margin on each side so that the kernel needs no edge tests.
    const std::size_t rowFloats = (static_cast<std::size_t>(frame.width) + 2) * 3;
    std::size_t bytes = 0;
    if (!platform::CheckedMultiply(rowFloats, 2 * sizeof(float), &bytes)) return false;
    platform::Block block(bytes);
    if (!block) return false;
    float* current = reinterpret_cast<float*>(block.get()) + 3;
    float* next = current + rowFloats;
    const float strength = 0.4f + 0.4f * static_cast<float>(quality) / 100.0f;
    // Carried error is held within this much a component, so that a colour
    // the palette cannot reach does not smear across the picture.
    const float limit = 96.0f;

    for (std::uint32_t y = 0; y < frame.height; ++y) {
        if (tally.Past()) return true;
        const std::uint8_t* row = frame.pixels + static_cast<std::size_t>(y) * frame.width * 4;
        std::uint8_t* out = indices + y * stride;
        const bool leftward = (y & 1) != 0;
        const int dir = leftward ? -1 : 1;
        std::fill(next - 3, next - 3 + rowFloats, 0.0f);
        for (std::uint32_t i = 0; i < frame.width; ++i) {
            const std::uint32_t x = leftward ? frame.width - 1 - i : i;
            const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
            if (Transparent(p, transparentIndex)) {
                out[x] = static_cast<std::uint8_t>(transparentIndex);
                continue;
            }
            if (tally.wanted()) tally.Add(measure->FindWithDistance(p[0], p[1], p[2]) >> 8);
            float* e = current + 3 * static_cast<std::ptrdiff_t>(x);
            float want[3];
            std::uint8_t ask[3];
            for (int c = 0; c < 3; ++c) {
                want[c] = static_cast<float>(p[c]) + std::clamp(e[c], -limit, limit);
                ask[c] = Clamp255(static_cast<int>(std::lround(want[c])));
            }
            const std::uint8_t index = search.Find(ask[0], ask[1], ask[2]);
            out[x] = index;
            const Rgb got = palette.colors[index];
            const float error[3] = {(want[0] - got.r) * strength, (want[1] - got.g) * strength,
                                    (want[2] - got.b) * strength};
            float* ahead = e + 3 * dir;
            float* below = next + 3 * static_cast<std::ptrdiff_t>(x);
            for (int c = 0; c < 3; ++c) {
                ahead[c] += error[c] * (7.0f / 16.0f);
                below[c - 3 * dir] += error[c] * (3.0f / 16.0f);
                below[c] += error[c] * (5.0f / 16.0f);
                below[c + 3 * dir] += error[c] * (1.0f / 16.0f);
            }
        }
        std::swap(current, next);
    }
    return true;
}

}  // namespace

PaletteError ErrorOf(const RowsError& rows) {
    PaletteError error;
    error.mean = rows.count == 0 ? 0 : static_cast<double>(rows.sum) / static_cast<double>(rows.count);
    error.max = rows.past ? UINT32_MAX : rows.max;
    return error;
}

void RemapRows(const RgbaFrame& frame, const Palette& palette, const RemapOptions& options, PaletteSearch& search,
               std::uint32_t first, std::uint32_t end, std::uint8_t* indices, std::size_t stride, RowsError* error,
               const std::atomic<bool>* abandon) {
    const int transparent = options.transparentIndex > 255 ? -1 : options.transparentIndex;
    Tally tally(error, options.giveUp, abandon);
    if (options.dither == Dither::kOrdered) {
        RemapOrdered(frame, palette, search, transparent, first, end, indices, stride, tally);
    } else {
        RemapNearest(frame, search, transparent, first, end, indices, stride, tally);
    }
}

bool Remap(const RgbaFrame& frame, const Palette& palette, const RemapOptions& options, std::uint8_t* indices,
           std::size_t stride, PaletteError* error) {
    if (error != nullptr) *error = PaletteError{};
    PaletteSearch search(palette);
    if (!search.ok()) return false;
    return Remap(frame, palette, search, options, indices, stride, error);
}

bool Remap(const RgbaFrame& frame, const Palette& palette, PaletteSearch& search, const RemapOptions& options,
           std::uint8_t* indices, std::size_t stride, PaletteError* error) {
    if (error != nullptr) *error = PaletteError{};
    const int quality = options.quality <= 0 ? 80 : std::min(options.quality, 100);
    const int transparent = options.transparentIndex > 255 ? -1 : options.transparentIndex;
    RowsError measured;
    RowsError* tallied = error != nullptr ? &measured : nullptr;
    if (options.dither == Dither::kDiffusion) {
        Tally tally(tallied, options.giveUp);
        if (!RemapDiffusion(frame, palette, search, transparent, quality, indices, stride, tally)) return false;
    } else {
        RemapRows(frame, palette, options, search, 0, frame.height, indices, stride, tallied);
    }
    if (error != nullptr) *error = ErrorOf(measured);
    return true;
}

}  // namespace brisolent::color
