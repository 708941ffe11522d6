#include "gif/frame.h"

#include <cstring>

#include "color/dib.h"
#include "color/dither.h"
#include "gif/header_check.h"
#include "gif/records.h"
#include "lzw/code_stream.h"
#include "platform/memory.h"

namespace brisolent::gif {

namespace {

constexpr const char* kOutOfMemory = "out of memory";

// The caller's picture as the reductions want it: a positive height, and
// rows bottom row first. A top-down picture is read through a flipped copy.
struct SourceFrame {
    alignas(BITMAPINFOHEADER) std::uint8_t headerBlock[color::kMaxHeaderBlock];
    const BITMAPINFOHEADER* header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(headerBlock); }
    const std::uint8_t* rows = nullptr;
    std::size_t rowBytes = 0;  // stride x height
    platform::Block flipped;
};

// Copies the header with the colour entries it relies on: the entries an
// indexed picture's table holds, zeros for the rest of its 2^biBitCount, or
// the biClrUsed entries a deeper one announces.
const char* Normalise(const BITMAPINFOHEADER* header, const void* bits, SourceFrame* frame) {
    if (header->biBitCount <= 8) {
        color::BuildOutputHeader(header, frame->headerBlock);
    } else {
        std::memcpy(frame->headerBlock, header, color::kHeaderSize + 4u * header->biClrUsed);
    }
    auto* copy = reinterpret_cast<BITMAPINFOHEADER*>(frame->headerBlock);
    std::size_t height = AbsoluteHeight(header);
    std::size_t stride = static_cast<std::uint32_t>(color::DibRowStride(header));
    if (!platform::CheckedMultiply(stride, height, &frame->rowBytes)) return "frame is too large";
    frame->rows = static_cast<const std::uint8_t*>(bits);
    if (header->biHeight > 0) return nullptr;

    copy->biHeight = static_cast<std::int32_t>(height);
    frame->flipped = platform::Block(frame->rowBytes);
    if (!frame->flipped) return kOutOfMemory;
    for (std::size_t row = 0; row < height; ++row) {
        std::memcpy(frame->flipped.get() + row * stride, frame->rows + (height - 1 - row) * stride, stride);
    }
    frame->rows = frame->flipped.get();
    return nullptr;
}

// Dithers onto a block of header, cube table and 8-bit rows.
const char* ReduceByDither(const SourceFrame& source, bool diffusion, platform::Block* reduced) {
    const BITMAPINFOHEADER* header = source.header();
    std::size_t stride = color::RowStride(static_cast<std::uint32_t>(header->biWidth), 8);
    std::size_t size;
    if (!platform::CheckedMultiply(stride, static_cast<std::size_t>(header->biHeight), &size) ||
        !platform::CheckedAdd(size, color::kMaxHeaderBlock, &size)) {
        return "frame is too large";
    }
    *reduced = platform::Block(size);
    if (!*reduced) return kOutOfMemory;
    color::BuildOutputHeader(header, reduced->get());
    std::uint8_t* rows = color::DibPixelRows(reinterpret_cast<BITMAPINFOHEADER*>(reduced->get()));
    int done = diffusion ? color::ErrorDiffusionDither(source.rows, rows, header->biWidth, header->biHeight,
                                                       header->biBitCount)
                         : color::OrderedDither(source.rows, rows, header->biWidth, header->biHeight,
                                                header->biBitCount);
    return done ? nullptr : kOutOfMemory;
}

// Maps the picture onto its own popularity palette through the converter,
// which reads the rows where they are.
const char* ReduceByPalette(const SourceFrame& source, const color::BitmapConverter& converter,
                            platform::Block* reduced) {
    const BITMAPINFOHEADER* header = source.header();
    *reduced = platform::Block::Adopt(
        converter.Convert(header, source.rows, header->biWidth, header->biHeight, 8, 1));
    return *reduced ? nullptr : kOutOfMemory;
}

}  // namespace

const char* AddFrame(StreamFile& file, ScreenSize& screen, bool& interlaced, const color::BitmapConverter& converter,
                     const BITMAPINFOHEADER* header, const void* bits, const FrameOptions* options) {
    if (header == nullptr) return "header is null";
    if (bits == nullptr) return "bits is null";
    if (options == nullptr) return "options is null";
    // Frames of 8 bits or more become 8-bit rows, whose stride must fit in 16 bits.
    if (const char* reason = CheckHeader(header, header->biBitCount >= 8 ? 65532 : 65535)) return reason;

    SourceFrame source;
    if (const char* reason = Normalise(header, bits, &source)) return reason;

    // Indexed frames are encoded from the caller's rows (or the flipped
    // copy) with their own table; deeper ones go the way `dither` asks.
    platform::Block reduced;
    const BITMAPINFOHEADER* out = source.header();
    const std::uint8_t* pixels = source.rows;
    if (header->biBitCount > 8) {
        const char* reason;
        if ((options->dither & 2) != 0) {
            reason = ReduceByDither(source, false, &reduced);
        } else if ((options->dither & 1) != 0) {
            reason = ReduceByDither(source, true, &reduced);
        } else {
            reason = ReduceByPalette(source, converter, &reduced);
        }
        if (reason != nullptr) return reason;
        out = reinterpret_cast<const BITMAPINFOHEADER*>(reduced.get());
        pixels = color::DibPixelRows(out);
    }

    std::uint16_t width = static_cast<std::uint16_t>(out->biWidth);
    std::uint16_t height = static_cast<std::uint16_t>(out->biHeight);
    unsigned depth = out->biBitCount;
    std::uint32_t stride = color::RowStride(width, depth);

    const ScreenSize before = screen;
    if (screen.width < width) screen.width = width;
    if (screen.height < height) screen.height = height;
    std::uint16_t left = 0, top = 0;
    if ((options->center & 1) != 0) {
        left = static_cast<std::uint16_t>((screen.width - width) / 2);
        top = static_cast<std::uint16_t>((screen.height - height) / 2);
    }

    const std::uint64_t start = file.byteCount();
    bool localTable = options->localColorTable != 0;
    interlaced = options->interlace != 0;
    std::uint8_t descriptor[descriptor::kSize];
    BuildImageDescriptor(descriptor, left, top, width, height, depth, localTable, interlaced);
    WriteFrameHeader(file, *options, descriptor);
    if (localTable) {
        const std::uint8_t* table = reinterpret_cast<const std::uint8_t*>(out) + out->biSize;
        WriteColorTable(file, reinterpret_cast<const RGBQUAD*>(table), 1u << depth);
    }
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
