/*
 * Brings a caller's frame into one working layout: packed RGBA pixels with one-bit alpha, or a
 * copied plane of index bytes checked against the palette. NormaliseFrame reuses the block already
 * in `out` where it is large enough, then splits the rows into bands and runs Conversion::Job over
 * them through `rows`. Each band records its own first out-of-range index. Only after every band
 * has run are the findings read, so the report does not depend on how the bands were scheduled.
 */
#include "gif/frame_input.h"

#include <cstring>
#include <utility>

#include "color/exact_colors.h"

namespace brisolent::gif {

namespace {

// GIF has one bit of alpha: below 128 is transparent, and every transparent
// pixel is the same colour, so that what lies under it never matters.
inline void PutPixel(std::uint8_t* out, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                     std::uint8_t alpha) {
    // Alpha 128 to 255 is opaque and keeps its colour with alpha 255. Alpha 127 or below writes
    // four zero bytes, so every transparent pixel compares equal.
    if (alpha < 128) {
        std::memset(out, 0, 4);
    } else {
        out[0] = red;
        out[1] = green;
        out[2] = blue;
        out[3] = 255;
    }
}

// The format is fixed at compile time, so the per-pixel loop has no format branch. The final else
// serves BGR8.
template <int kFormat>
void ConvertRow(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
        if constexpr (kFormat == BRISOLENT_RGBA8) {
            PutPixel(out, in[0], in[1], in[2], in[3]);
            in += 4;
        } else if constexpr (kFormat == BRISOLENT_BGRA8) {
            PutPixel(out, in[2], in[1], in[0], in[3]);
            in += 4;
        } else if constexpr (kFormat == BRISOLENT_RGB8) {
            PutPixel(out, in[0], in[1], in[2], 255);
            in += 3;
        } else {
            PutPixel(out, in[2], in[1], in[0], 255);
            in += 3;
        }
    }
}

}  // namespace

// An unknown format gives 0, so a stride derived from it would also be 0.
unsigned PixelBytes(std::int32_t format) {
    switch (format) {
        case BRISOLENT_RGBA8:
        case BRISOLENT_BGRA8:
            return 4;
        case BRISOLENT_RGB8:
        case BRISOLENT_BGR8:
            return 3;
        case BRISOLENT_INDEXED8:
            return 1;
        default:
            return 0;
    }
}

void NormaliseRow(const brisolent_frame& frame, std::uint32_t y, std::uint8_t* out) {
    // A stride of 0 means packed rows, for example RGB8 at width 10 gives 30 bytes. The stride is
    // signed, so row y is found from `pixels` as row 0 in either direction.
    const std::ptrdiff_t stride = frame.stride != 0 ? frame.stride
                                                    : static_cast<std::ptrdiff_t>(frame.width * PixelBytes(frame.format));
    const std::uint8_t* in = static_cast<const std::uint8_t*>(frame.pixels) + static_cast<std::ptrdiff_t>(y) * stride;
    switch (frame.format) {
        case BRISOLENT_RGBA8: ConvertRow<BRISOLENT_RGBA8>(in, out, frame.width); break;
        case BRISOLENT_BGRA8: ConvertRow<BRISOLENT_BGRA8>(in, out, frame.width); break;
        case BRISOLENT_RGB8: ConvertRow<BRISOLENT_RGB8>(in, out, frame.width); break;
        // The default case takes BGR8; INDEXED8 must not reach this function.
        default: ConvertRow<BRISOLENT_BGR8>(in, out, frame.width); break;
    }
}

namespace {

// Converts the rows of each band; for an indexed frame, finds the first
// index past the palette in each band.
struct Conversion {
    const brisolent_frame* frame;
    const std::uint8_t* top;
    std::ptrdiff_t stride;
    std::uint8_t* pixels;
    std::size_t rowBytes;
    Bands bands;
    // Per band: the row and column of its first bad index; row UINT32_MAX
    // for none.
    std::uint32_t badY[kMostBands], badX[kMostBands];

    // Writes UINT32_MAX to badY before any row, so a band with no bad index reads as clean. badX
    // is written only together with badY.
    static void Job(void* context, unsigned band, unsigned) {
        auto* self = static_cast<Conversion*>(context);
        const brisolent_frame& frame = *self->frame;
        const std::uint32_t width = frame.width;
        self->badY[band] = UINT32_MAX;
        for (std::uint32_t y = self->bands.First(band); y < self->bands.End(band, frame.height); ++y) {
            std::uint8_t* row = self->pixels + y * self->rowBytes;
            if (frame.format != BRISOLENT_INDEXED8) {
                NormaliseRow(frame, y, row);
                continue;
            }
            std::memcpy(row, self->top + static_cast<std::ptrdiff_t>(y) * self->stride, width);
            // With 256 entries every index is one.
            for (std::uint32_t x = 0; frame.palette_size < 256 && x < width; ++x) {
                // Stops the band at its first bad index; the rows after it stay unconverted, which
                // is harmless because the frame is then rejected.
                if (row[x] >= frame.palette_size) {
                    self->badX[band] = x;
                    self->badY[band] = y;
                    return;
                }
            }
        }
    }
};

}  // namespace

NormaliseResult NormaliseFrame(const brisolent_frame& frame, NormalFrame* out, std::uint32_t* badX,
                               std::uint32_t* badY, RowRunner& rows) {
    const std::uint32_t width = frame.width, height = frame.height;
    const bool indexed = frame.format == BRISOLENT_INDEXED8;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (indexed ? 1 : 4);
    std::size_t size = 0;
    // A size that overflows size_t is reported as a lack of memory.
    if (!platform::CheckedMultiply(rowBytes, height, &size)) return NormaliseResult::kNoMemory;
    platform::Block pixels;
    std::size_t capacity = size;
    if (out->pixels && out->capacity >= size) {
        pixels = std::move(out->pixels);
        capacity = out->capacity;
    } else {
        // The old, too-small block is freed before the new one is allocated, so the two never
        // coexist.
        out->pixels = platform::Block();
        out->capacity = 0;
        pixels = platform::Block(size, platform::Touch::kWhole);
        if (!pixels) return NormaliseResult::kNoMemory;
    }

    Conversion conversion{&frame,
                          static_cast<const std::uint8_t*>(frame.pixels),
                          frame.stride != 0 ? frame.stride : static_cast<std::ptrdiff_t>(width * PixelBytes(frame.format)),
                          pixels.get(),
                          rowBytes,
                          BandsFor(width, height),
                          {},
                          {}};
    // Every band must finish before badY is read, because Job fills it.
    rows.Run(conversion.bands.count, Conversion::Job, &conversion);
    for (unsigned band = 0; band < conversion.bands.count; ++band) {
        if (conversion.badY[band] != UINT32_MAX) {
            // On an error the block goes back to `out` so the next frame can reuse it; the frame's
            // size and other fields are left unchanged.
            out->pixels = std::move(pixels);
            out->capacity = capacity;
            *badX = conversion.badX[band];
            *badY = conversion.badY[band];
            return NormaliseResult::kIndexOutOfRange;
        }
    }

    out->width = width;
    out->height = height;
    out->indexed = indexed;
    // Only formats without alpha count as opaque; an RGBA frame whose alpha is all 255 is not
    // marked.
    out->opaque = frame.format == BRISOLENT_RGB8 || frame.format == BRISOLENT_BGR8;
    out->pixels = std::move(pixels);
    out->capacity = capacity;
    out->paletteSize = 0;
    if (indexed) {
        for (std::uint32_t i = 0; i < frame.palette_size; ++i) {
            const std::uint8_t* entry = frame.palette + 4 * i;
            std::uint8_t rgba[4];
            // A palette entry is transparent only when its alpha is exactly 0. For example, alpha
            // 1 gives an opaque entry, unlike a pixel's threshold of 128.
            PutPixel(rgba, entry[0], entry[1], entry[2], entry[3] == 0 ? 0 : 255);
            out->palette[i] = color::LoadRgba(rgba);
        }
        out->paletteSize = frame.palette_size;
    }
    return NormaliseResult::kOk;
}

}  // namespace brisolent::gif
