#include "gif/adaptive_colors.h"

#include <atomic>
#include <memory>
#include <new>
#include <optional>

#include "color/exact_colors.h"
#include "color/palette_search.h"
#include "color/quantize.h"

namespace brisolent::gif {

namespace {

// Counts the opaque pixels of each band.
struct OpaqueCount {
    const color::RgbaFrame* frame;
    Bands bands;
    std::size_t counts[kMostBands] = {};

    static void Job(void* context, unsigned band, unsigned) {
        auto* self = static_cast<OpaqueCount*>(context);
        const std::size_t width = self->frame->width;
        const std::uint8_t* p = self->frame->pixels + 4 * width * self->bands.First(band);
        const std::uint8_t* end = self->frame->pixels + 4 * width * self->bands.End(band, self->frame->height);
        // Alpha's top bit, the test of color::IsOpaque, read a pixel a
        // word: a loop over whole words is vectorised, where bytes a pixel
        // apart are read one at a time.
        static_assert(color::kOpaqueAlpha == 128, "opaque is alpha's top bit");
        std::size_t opaque = 0;
        for (; p != end; p += 4) opaque += color::LoadRgba(p) >> 31;
        self->counts[band] = opaque;
    }
};

std::size_t OpaquePixels(const color::RgbaFrame& frame, RowRunner& rows) {
    OpaqueCount count{&frame, BandsFor(frame.width, frame.height)};
    rows.Run(count.bands.count, OpaqueCount::Job, &count);
    std::size_t opaque = 0;
    for (unsigned band = 0; band < count.bands.count; ++band) opaque += count.counts[band];
    return opaque;
}

// color::Remap in bands, each thread with its own search over the palette.
// A band whose error is past the limit stops the others: the palette does
// not fit, whichever band found it.
struct RemapBands {
    const color::RgbaFrame* frame = nullptr;
    const color::Palette* palette = nullptr;
    const color::RemapOptions* options = nullptr;
    std::uint8_t* indices = nullptr;
    std::size_t stride = 0;
    Bands bands;
    std::optional<color::PaletteSearch>* searches = nullptr;  // one per slot
    color::RowsError errors[kMostBands];
    std::atomic<bool> abandon{false};

    static void Job(void* context, unsigned band, unsigned slot) {
        auto* self = static_cast<RemapBands*>(context);
        color::RowsError& error = self->errors[band];
        color::RemapRows(*self->frame, *self->palette, *self->options, *self->searches[slot],
                         self->bands.First(band), self->bands.End(band, self->frame->height), self->indices,
                         self->stride, &error, self->options->giveUp != nullptr ? &self->abandon : nullptr);
        if (error.past) self->abandon.store(true, std::memory_order_relaxed);
    }
};

bool RemapInBands(const color::RgbaFrame& frame, const color::Palette& palette, const color::RemapOptions& options,
                  std::uint8_t* indices, std::size_t stride, RowRunner& rows, AdaptivePalette::Searches& searches,
                  color::PaletteError* error) {
    // The searches are there before the bands start: a band cannot fail.
    if (searches.count != rows.slots() && !searches.Make(palette, rows.slots())) return false;
    if (options.dither == color::Dither::kDiffusion) {
        // Diffusion runs in order, on the caller's thread.
        return color::Remap(frame, palette, *searches.slots[0], options, indices, stride, error);
    }
    RemapBands work;
    work.frame = &frame;
    work.palette = &palette;
    work.options = &options;
    work.indices = indices;
    work.stride = stride;
    work.bands = BandsFor(frame.width, frame.height);
    work.searches = searches.slots.get();
    rows.Run(work.bands.count, RemapBands::Job, &work);
    color::RowsError total;
    for (unsigned band = 0; band < work.bands.count; ++band) {
        const color::RowsError& e = work.errors[band];
        total.sum += e.sum;
        total.count += e.count;
        total.max = e.max > total.max ? e.max : total.max;
        total.past = total.past || e.past;
    }
    *error = color::ErrorOf(total);
    return true;
}

}  // namespace

bool AdaptivePalette::Searches::Make(const color::Palette& palette, unsigned n) {
    if (slots && count == n) {
        for (unsigned slot = 0; slot < n; ++slot) slots[slot]->Reset(palette);
        return true;
    }
    slots.reset();
    count = 0;
    // Made on the caller's thread; their memory is touched only where a
    // search is used.
    slots.reset(new (std::nothrow) std::optional<color::PaletteSearch>[n]);
    if (!slots) return false;
    for (unsigned slot = 0; slot < n; ++slot) {
        slots[slot].emplace(palette);
        if (!slots[slot]->ok()) {
            slots.reset();
            return false;
        }
    }
    count = n;
    return true;
}

unsigned AdaptivePalette::Reduce(const color::RgbaFrame& frame, std::uint8_t* indices, std::size_t stride,
                                 std::uint32_t* colors, int* transparent, RowRunner& rows, bool allOpaque) {
    // Transparency takes one of the table's entries; a table of two keeps
    // both for colours unless the frame needs transparency.
    const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
    const std::size_t opaque = allOpaque ? pixels : OpaquePixels(frame, rows);
    const bool clear = opaque < pixels;
    const bool spare = clear || (options_.spareEntry && options_.colors > 2);
    const unsigned room = options_.colors - (spare ? 1 : 0);
    color::RemapOptions remap;
    remap.dither = options_.dither;
    remap.quality = options_.quality;

    bool kept = false;
    if (have_ && palette_.count <= room) {
        remap.transparentIndex = clear ? static_cast<int>(palette_.count) : -1;
        // Mapping stops as soon as the palette cannot fit.
        const color::FitLimit limit = color::FitLimitFor(reference_, opaque);
        remap.giveUp = &limit;
        color::PaletteError error;
        if (!RemapInBands(frame, palette_, remap, indices, stride, rows, searches_, &error)) return 0;
        kept = color::PaletteStillFits(reference_, error);
        remap.giveUp = nullptr;
    }
    if (!kept) {
        color::QuantizeOptions quantize;
        quantize.maxColors = room;
        quantize.quality = options_.quality;
        color::Palette made;
        color::PaletteError reference;
        if (!color::Quantize(&frame, 1, quantize, &made, &histogram_)) return 0;
        remap.transparentIndex = clear ? static_cast<int>(made.count) : -1;
        // The searches are made over the new palette in the memory they have.
        if (!searches_.Make(made, rows.slots())) {
            // Those there were are gone; they are made again over the kept
            // palette by the next frame that maps onto it.
            searches_ = Searches();
            return 0;
        }
        if (!RemapInBands(frame, made, remap, indices, stride, rows, searches_, &reference)) {
            if (have_) searches_.Make(palette_, searches_.count);
            return 0;
        }
        palette_ = made;
        reference_ = reference;
        have_ = true;
        ++made_;
    }

    for (unsigned i = 0; i < palette_.count; ++i) {
        const color::Rgb c = palette_.colors[i];
        colors[i] = c.r | (c.g << 8) | (c.b << 16) | 0xFF000000u;
    }
    *transparent = -1;
    unsigned count = palette_.count;
    if (clear) {
        colors[count] = 0;
        *transparent = static_cast<int>(count++);
    }
    return count;
}

}  // namespace brisolent::gif
