// Maps the pixels of a frame onto the entries of any palette, with or
// without dithering.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "color/palette_fit.h"
#include "color/palette_search.h"
#include "color/rgba_frame.h"

namespace brisolent::color {

// With a palette made for the frame, no dither is the default: it scores
// the best PSNR and SSIM on every picture measured and its indices compress
// best. Dithering pays where the palette is coarse for the picture: few
// colours, or a palette kept from other frames.
enum class Dither {
    // Every pixel takes its nearest entry.
    kNone,
    // Each pixel chooses between its nearest entry and the entry on the far
    // side of it, in the proportion of the distances, by an 8x8 threshold
    // matrix: the choice depends only on the colour and the pixel's
    // position, so a still area gives the same indices in every frame. A
    // colour in the palette is always kept.
    kOrdered,
    // Floyd-Steinberg error diffusion, serpentine; the share of the error
    // carried on rises with quality, from 40% to 80%. A colour in the palette, with no error
    // around it, is kept.
    kDiffusion,
};

struct RemapOptions {
    Dither dither = Dither::kNone;
    int quality = 80;  // 1 to 100; 0 is 80
    // Pixels with alpha below kOpaqueAlpha take this index; -1 reads every
    // pixel as opaque.
    int transparentIndex = -1;
    // With `error`: the mapping stops at the end of the first row after
    // which the measured error is past this limit (the palette cannot fit,
    // see FitLimitFor); the indices are then incomplete and error->max is
    // UINT32_MAX. nullptr maps every row.
    const FitLimit* giveUp = nullptr;
};

// Writes the index of every pixel of `frame` to `indices`, rows top first,
// `stride` bytes apart (at least the width). Opaque pixels take entries
// below palette.count (index 0 when it is empty). With `error`, also
// measures the pixels not mapped to the transparent index against the
// palette as MeasurePaletteError does (their nearest entries, whatever the
// dither), so that the frame a palette is made for, or a frame mapped onto a
// kept palette, needs no pass of its own to decide whether the palette
// fits. Returns false when working memory cannot be obtained.
bool Remap(const RgbaFrame& frame, const Palette& palette, const RemapOptions& options, std::uint8_t* indices,
           std::size_t stride, PaletteError* error = nullptr);

// The same with `search` made for (or Reset to) `palette`, so that a
// palette mapped onto frame after frame keeps the cells its search has
// built.
bool Remap(const RgbaFrame& frame, const Palette& palette, PaletteSearch& search, const RemapOptions& options,
           std::uint8_t* indices, std::size_t stride, PaletteError* error = nullptr);

// The error of some rows against a palette, as Remap measures it: sums of
// whole numbers (a frame's stays below 2^53, at most 2^32 pixels of at most
// 3 x 255^2, so it converts to a double exactly), so that bands of rows
// added up in any order give the whole frame's figure.
struct RowsError {
    std::uint64_t sum = 0;
    std::size_t count = 0;  // the pixels measured
    std::uint32_t max = 0;
    // The rows stopped early: before one of them the band's own error was
    // past options.giveUp, or `abandon` was set.
    bool past = false;
};

// The figure of a whole frame from its bands' sums.
PaletteError ErrorOf(const RowsError& rows);

// Remap for rows first to end - 1 only (row r's indices at indices + r *
// stride), with options.dither kNone or kOrdered: each pixel's index
// depends on nothing but its colour and place, so bands of one frame can be
// mapped apart, each with its own `search` over `palette`, and give the
// indices of one Remap. With `error`, the band's error is added to it (and
// options.giveUp is held against the band's own error). `abandon`, when
// given, is read before each row: once set, the band stops and is past.
void RemapRows(const RgbaFrame& frame, const Palette& palette, const RemapOptions& options, PaletteSearch& search,
               std::uint32_t first, std::uint32_t end, std::uint8_t* indices, std::size_t stride, RowsError* error,
               const std::atomic<bool>* abandon = nullptr);

}  // namespace brisolent::color
