/*
 * Decodes a PNG held in memory into a frame through libspng. After the signature and header
 * checks, opaque truecolour and grey pictures are decoded row by row straight into the frame.
 * Palette pictures keep their packed indices and get a colour table whose tRNS alpha is kept or
 * composited. Every other kind is decoded whole to RGBA, then written as 24-bit, or as 32-bit BGRA
 * when alpha is kept and some pixel is not opaque. Failures come back as a ReadResult carrying
 * only error text.
 */
#include <spng.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "readers.h"

namespace brisolent::tool {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Bounds libspng's own buffers for text, ICC and other chunks we never use.
constexpr std::size_t kChunkLimit = std::size_t{64} << 20, kCacheLimit = std::size_t{256} << 20;

// Deleter that lets unique_ptr free the libspng context on every return path, including each early
// error return.
struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Wraps an error text in a ReadResult whose frame is left default-constructed.
ReadResult Refuse(std::string text) {
    ReadResult result;
    result.error = std::move(text);
    return result;
}

// Prefixes libspng's own text for a nonzero return code, so every decoder failure reads the same
// way.
ReadResult Unreadable(int code) { return Refuse(std::string("unreadable PNG: ") + spng_strerror(code)); }

// libspng writes RGB while DIB rows hold BGR, so the first and third byte of each 3-byte pixel
// trade places in place.
void SwapRedBlue(std::uint8_t* row, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x, row += 3) std::swap(row[0], row[2]);
}

}  // namespace

ReadResult ReadPng(const std::uint8_t* data, std::size_t size, const Color* background) {
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) {
        return Refuse("not a PNG file");
    }
    std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
    if (!ctx) return Refuse("out of memory");
    // Caps what libspng itself may allocate for chunk data, separately from the decoded-size check
    // below.
    spng_set_chunk_limits(ctx.get(), kChunkLimit, kCacheLimit);
    if (int code = spng_set_png_buffer(ctx.get(), data, size)) return Unreadable(code);
    spng_ihdr ihdr{};
    if (int code = spng_get_ihdr(ctx.get(), &ihdr)) return Unreadable(code);

    const bool indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    Dib dib;
    // A palette picture keeps its own bit depth so its indices can be copied as packed bytes;
    // every other kind starts 24-bit and may be reallocated at 32 bits further down.
    std::string error = AllocateDib(&dib, ihdr.width, ihdr.height, indexed ? ihdr.bit_depth : 24, false);
    if (!error.empty()) return Refuse(error);

    spng_trns trns{};
    // A tRNS chunk gives palette entries alpha or names a colour key for other kinds, so its
    // presence rules out the fast path.
    const bool hasTrns = spng_get_trns(ctx.get(), &trns) == 0;
    // Opaque colour and grey pictures are decoded row by row straight into
    // the frame as RGB and turned into BGR there: no picture-sized buffer
    // between, and no alpha to look at.
    if (!indexed && !hasTrns && (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
                                 ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE)) {
        // Progressive mode with no buffer only sets decoding up; rows are then pulled one at a
        // time into the frame.
        if (int code = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE)) {
            return Unreadable(code);
        }
        // A 1000-pixel-wide row is 3000 bytes, exactly one RGB8 row as libspng writes it.
        const std::size_t rowBytes = std::size_t{ihdr.width} * 3;
        const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
        int code = 0;
        spng_row_info row{};
        // The call that decodes the last row says so with SPNG_EOI.
        while ((code = spng_get_row_info(ctx.get(), &row)) == 0) {
            // row_num says where the current row lands; for interlaced pictures the same row
            // number comes back on several passes.
            code = spng_decode_row(ctx.get(), dib.Row(row.row_num), rowBytes);
            if (code != 0 && code != SPNG_EOI) break;
            // Interlaced pictures fill each row over several passes.
            if (!interlaced) SwapRedBlue(dib.Row(row.row_num), ihdr.width);
            if (code == SPNG_EOI) break;
        }
        // Ending on anything but SPNG_EOI, including a failed row-info call, refuses the picture.
        if (code != SPNG_EOI) return Unreadable(code);
        if (interlaced) {
            // Only now is every row complete, so the swap runs once over the whole frame.
            for (std::uint32_t y = 0; y < ihdr.height; ++y) SwapRedBlue(dib.Row(y), ihdr.width);
        }
        ReadResult result;
        result.dib = std::move(dib);
        return result;
    }

    // SPNG_FMT_PNG keeps palette indices at their packed depth; all other kinds become RGBA8 so
    // alpha and colour keys are handled alike.
    const int format = indexed ? SPNG_FMT_PNG : SPNG_FMT_RGBA8;
    std::size_t length = 0;
    if (int code = spng_decoded_image_size(ctx.get(), format, &length)) return Unreadable(code);
    // Checked before the buffer for the whole decoded picture is allocated.
    if (length > kMaxFrameBytes) return Refuse("the decoded picture is too large");

    if (indexed) {
        spng_plte plte{};
        if (int code = spng_get_plte(ctx.get(), &plte)) return Unreadable(code);
        const bool hasAlpha = hasTrns;
        // A PLTE with more entries than the frame's colour table holds is cut to the table's size.
        std::size_t entries = plte.n_entries < dib.colorCount() ? plte.n_entries : dib.colorCount();
        for (std::size_t i = 0; i < entries; ++i) {
            const spng_plte_entry& e = plte.entries[i];
            // tRNS may list fewer alphas than there are palette entries; the rest are opaque.
            std::uint8_t a = hasAlpha && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
            if (background == nullptr) {
                dib.info.colors[i] = RGBQUAD{e.blue, e.green, e.red, a};
                // The frame counts as having alpha once any entry is not fully opaque.
                dib.alpha = dib.alpha || a != 255;
            } else {
                // With a background, each entry is composited onto it once, instead of once per
                // pixel.
                dib.info.colors[i] = RGBQUAD{Over(e.blue, a, background->blue), Over(e.green, a, background->green),
                                             Over(e.red, a, background->red), 0};
            }
        }
        // Entries past the palette are opaque black.
        if (background == nullptr) {
            for (std::size_t i = entries; i < dib.colorCount(); ++i) dib.info.colors[i].rgbReserved = 255;
        }
    }

    std::vector<std::uint8_t> image(length);
    // For non-palette pictures SPNG_DECODE_TRNS turns a tRNS colour key into transparent alpha in
    // the RGBA output.
    if (int code = spng_decode_image(ctx.get(), image.data(), length, format, indexed ? 0 : SPNG_DECODE_TRNS)) {
        return Unreadable(code);
    }
    const std::uint32_t width = ihdr.width, height = ihdr.height;
    // Decoded rows are equal in size: packed indices for palette pictures, 4 bytes a pixel
    // otherwise.
    const std::size_t rowLength = length / height;
    if (!indexed && background == nullptr) {
        bool anyAlpha = false;
        // Every fourth byte from index 3 is an alpha sample; the scan stops at the first one below
        // 255.
        for (std::size_t i = 3; i < length && !anyAlpha; i += 4) anyAlpha = image[i] != 255;
        if (anyAlpha) {
            // Only then is the 24-bit frame replaced by a 32-bit one.
            error = AllocateDib(&dib, width, height, 32, false);
            if (!error.empty()) return Refuse(error);
            dib.alpha = true;
        }
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = image.data() + y * rowLength;
        std::uint8_t* out = dib.Row(y);
        if (indexed) {
            // PNG packs sub-byte samples leftmost pixel in the high bits, as DIBs do.
            std::memcpy(out, in, (std::size_t{width} * ihdr.bit_depth + 7) / 8);
            continue;
        }
        if (dib.alpha) {
            for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
                // RGBA becomes BGRA with alpha copied unchanged.
                out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
            }
            continue;
        }
        // With no background this line runs only when every alpha sample was 255.
        const Color under = background != nullptr ? *background : Color{};
        for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
            out[0] = Over(in[2], in[3], under.blue);
            out[1] = Over(in[1], in[3], under.green);
            out[2] = Over(in[0], in[3], under.red);
        }
    }
    ReadResult result;
    result.dib = std::move(dib);
    return result;
}

}  // namespace brisolent::tool
