#include "gif/frame.h"

#include <cstring>

#include "color/dib.h"
#include "color/dither.h"
#include "gif/source_frame.h"
#include "gif/records.h"
#include "lzw/code_stream.h"
#include "platform/memory.h"

namespace brisolent::gif {

namespace {

constexpr const char* kOutOfMemory = "out of memory";

// The rows bottom row first: the caller's, or a flipped copy of top-down rows
// in `flipped`.
const char* BottomUpRows(const SourceFrame& source, const void* bits, platform::Block* flipped,
                         const std::uint8_t** rows) {
    *rows = static_cast<const std::uint8_t*>(bits);
    if (!source.topDown) return nullptr;
    *flipped = platform::Block(source.rowBytes);
    if (!*flipped) return kOutOfMemory;
    const std::size_t stride = source.stride;
    for (std::size_t row = 0; row < source.height; ++row) {
        std::memcpy(flipped->get() + row * stride, *rows + (source.height - 1u - row) * stride, stride);
    }
    *rows = flipped->get();
    return nullptr;
}

// Dithers onto a block of header, cube table and 8-bit rows.
const char* ReduceByDither(const SourceFrame& source, const std::uint8_t* rows, bool diffusion,
                           platform::Block* reduced) {
    std::size_t size;
    if (!platform::CheckedMultiply(std::size_t{color::RowStride(source.width, 8)}, std::size_t{source.height},
                                   &size) ||
        !platform::CheckedAdd(size, color::kMaxHeaderBlock, &size)) {
        return "frame is too large";
    }
    *reduced = platform::Block(size);
    if (!*reduced) return kOutOfMemory;
    color::BuildOutputHeader(source.header(), reduced->get());
    std::uint8_t* out = color::DibPixelRows(reinterpret_cast<BITMAPINFOHEADER*>(reduced->get()));
    int done = diffusion ? color::ErrorDiffusionDither(rows, out, source.width, source.height, source.depth)
                         : color::OrderedDither(rows, out, source.width, source.height, source.depth);
    return done ? nullptr : kOutOfMemory;
}

// Maps the picture onto its own popularity palette through the converter,
// which reads the rows where they are.
const char* ReduceByPalette(const SourceFrame& source, const std::uint8_t* rows,
                            const color::BitmapConverter& converter, platform::Block* reduced) {
    *reduced = platform::Block::Adopt(converter.Convert(source.header(), rows, source.width, source.height, 8, 1));
    return *reduced ? nullptr : kOutOfMemory;
}

}  // namespace

const char* AddFrame(StreamFile& file, ScreenSize& screen, bool& interlaced, const color::BitmapConverter& converter,
                     const BITMAPINFOHEADER* header, const void* bits, const FrameOptions* options) {
    if (header == nullptr) return "header is null";
    if (bits == nullptr) return "bits is null";
    if (options == nullptr) return "options is null";
    SourceFrame source;
    if (const char* reason = CheckSourceFrame(header, true, &source)) return reason;
    platform::Block flipped;
    const std::uint8_t* pixels = nullptr;
    if (const char* reason = BottomUpRows(source, bits, &flipped, &pixels)) return reason;

    // Indexed frames are encoded from the caller's rows (or the flipped
    // copy) with their own table; deeper ones become 8-bit rows the way
    // `dither` asks.
    platform::Block reduced;
    const RGBQUAD* table = source.colors();
    unsigned depth = source.depth;
    std::uint32_t stride = source.stride;
    if (!source.indexed()) {
        const char* reason;
        if ((options->dither & option::kDitherOrdered) != 0) {
            reason = ReduceByDither(source, pixels, false, &reduced);
        } else if ((options->dither & option::kDitherDiffusion) != 0) {
            reason = ReduceByDither(source, pixels, true, &reduced);
        } else {
            reason = ReduceByPalette(source, pixels, converter, &reduced);
        }
        if (reason != nullptr) return reason;
        const auto* out = reinterpret_cast<const BITMAPINFOHEADER*>(reduced.get());
        table = reinterpret_cast<const RGBQUAD*>(reduced.get() + color::kHeaderSize);
        pixels = color::DibPixelRows(out);
        depth = 8;
        stride = color::RowStride(source.width, 8);
    }
    const std::uint16_t width = source.width, height = source.height;

    const ScreenSize before = screen;
    if (screen.width < width) screen.width = width;
    if (screen.height < height) screen.height = height;
    std::uint16_t left = 0, top = 0;
    if ((options->center & option::kCenter) != 0) {
        left = static_cast<std::uint16_t>((screen.width - width) / 2);
        top = static_cast<std::uint16_t>((screen.height - height) / 2);
    }

    const std::uint64_t start = file.byteCount();
    // A frame on its own popularity palette means nothing in any other
    // table: it always carries it.
    const bool ownPalette = header->biBitCount > 8 && (options->dither & 3) == 0;
    bool localTable = options->localColorTable != 0 || ownPalette;
    interlaced = options->interlace != 0;
    std::uint8_t descriptor[descriptor::kSize];
    BuildImageDescriptor(descriptor, left, top, width, height, depth, localTable, interlaced);
    WriteFrameHeader(file, *options, descriptor);
    if (localTable) WriteColorTable(file, table, 1u << depth);
    lzw::CodeStreamState state;
    state.width = width;
    state.height = height;
    state.bitsPerPixel = static_cast<std::uint16_t>(depth);
    if (!lzw::WriteImageData(file, pixels, &state, stride, interlaced)) {
        // Take back the frame's records, so the stream stays as it was.
        file.Rewind(start);
        screen = before;
        return kOutOfMemory;
    }
    return nullptr;
}

}  // namespace brisolent::gif
