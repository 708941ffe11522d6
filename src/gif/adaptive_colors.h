// The adaptive palette of an animation: each frame of more colours than a
// table holds is mapped onto the palette in use while that palette still
// fits it (a still scene then keeps one table and identical indices, with
// no colour flicker), and is given a palette of its own when the content
// has changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "color/histogram.h"
#include "color/palette_fit.h"
#include "color/palette_search.h"
#include "color/remap.h"
#include "color/rgba_frame.h"
#include "gif/row_bands.h"

namespace brisolent::gif {

struct AdaptiveOptions {
    unsigned colors = 256;  // entries a table may have, transparency included: 2 to 256
    int quality = 80;       // 1 to 100
    color::Dither dither = color::Dither::kNone;
    // Leaves a table entry free for a transparent index even when the frame
    // has no transparent pixel (the inter-frame work writes unchanged pixels
    // as transparent).
    bool spareEntry = false;
};

class AdaptivePalette {
public:
    explicit AdaptivePalette(const AdaptiveOptions& options = AdaptiveOptions()) : options_(options) {}

    const AdaptiveOptions& options() const { return options_; }

    // Indexes `frame` (RGBA, alpha 0 or 255) into `indices` (rows `stride`
    // bytes apart) and writes its table to `colors` (as color::LoadRgba
    // reads them): the kept palette's entries, then the transparent entry
    // when the frame has transparent pixels. Returns the table's entries
    // and sets *transparent (-1 for none); 0 when working memory cannot be
    // had, and then the kept palette is as it was. Mapping without
    // diffusion goes in bands through `rows`; the result is the same
    // whatever runs them. With `allOpaque`, every pixel of `frame` is
    // opaque and no pass counts them.
    unsigned Reduce(const color::RgbaFrame& frame, std::uint8_t* indices, std::size_t stride,
                    std::uint32_t* colors, int* transparent, RowRunner& rows, bool allOpaque = false);

    // Palettes made so far (a kept palette counts once).
    std::uint64_t palettesMade() const { return made_; }

    // The searches over a palette that RemapInBands uses, one per thread
    // that may take a band.
    struct Searches {
        std::unique_ptr<std::optional<color::PaletteSearch>[]> slots;
        unsigned count = 0;
        // Searches over `palette` for `count` threads, in the memory of
        // those there are when there are as many; false when their memory
        // cannot be had.
        bool Make(const color::Palette& palette, unsigned count);
    };

private:
    AdaptiveOptions options_;
    color::Palette palette_;
    // Kept with the palette: a search learns the colours it is asked for,
    // and the frames that keep a palette ask for much the same ones.
    Searches searches_;
    color::PaletteError reference_;  // the error of the frame the palette was made for
    bool have_ = false;
    // The quantiser's working memory, kept between frames.
    color::HistogramMemory histogram_;
    std::uint64_t made_ = 0;
};

}  // namespace brisolent::gif
