/*
 * Checks a caller's bitmap header one rule at a time and returns the first rule it breaks as a
 * short text. Only when every rule holds does it fill the SourceFrame: size, row order, depth,
 * stride, row bytes for a frame, and a header copy in the form the rest of the library expects.
 */
#include "gif/source_frame.h"

#include "platform/memory.h"

namespace brisolent::gif {

const char* CheckSourceFrame(const BITMAPINFOHEADER* header, bool isFrame, SourceFrame* frame) {
    if (header == nullptr) return "header is null";
    if (header->biSize != color::kHeaderSize) return "header biSize is not 40";
    switch (header->biBitCount) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32:
            break;
        default:
            return "header biBitCount is not 1, 2, 4, 8, 16, 24 or 32";
    }
    if (header->biWidth < 1 || header->biWidth > 65535) return "header biWidth is not 1 to 65535";
    // Such a frame becomes 8-bit rows whose stride must fit in 16 bits, so 65532 is the widest
    // allowed. A stream's first header may still be 65535 wide.
    if (isFrame && header->biBitCount >= 8 && header->biWidth > 65532) {
        return "header biWidth is above 65532, too wide for 8-bit rows";
    }
    // The sign of biHeight gives the row order, so both -65535 and 65535 pass.
    if (header->biHeight == 0 || header->biHeight > 65535 || header->biHeight < -65535) {
        return "header biHeight is 0 or beyond 65535";
    }
    if (header->biPlanes != 1) return "header biPlanes is not 1";
    if (header->biClrUsed > 256) return "header biClrUsed is above 256";

    frame->width = static_cast<std::uint16_t>(header->biWidth);
    frame->topDown = header->biHeight < 0;
    // A negative height means top row first: -480 gives height 480 and topDown true.
    frame->height = static_cast<std::uint16_t>(frame->topDown ? -header->biHeight : header->biHeight);
    frame->depth = header->biBitCount;
    frame->stride = color::RowStride(frame->width, frame->depth);
    // A frame's rows must fit in memory; a stream's first header has none.
    frame->rowBytes = 0;
    // If stride times height overflows size_t, the frame is rejected. A stream's first header
    // skips this and keeps rowBytes 0.
    if (isFrame && !platform::CheckedMultiply(static_cast<std::size_t>(frame->stride),
                                              static_cast<std::size_t>(frame->height), &frame->rowBytes)) {
        return "frame is too large";
    }
    auto* copy = reinterpret_cast<BITMAPINFOHEADER*>(frame->headerBlock);
    // An indexed picture keeps the caller's header and colour entries; any other depth gets a
    // fresh header of just these fields.
    if (frame->indexed()) {
        color::BuildOutputHeader(header, frame->headerBlock);
    } else {
        *copy = BITMAPINFOHEADER{};
        copy->biSize = color::kHeaderSize;
        copy->biWidth = frame->width;
        copy->biPlanes = 1;
        copy->biBitCount = frame->depth;
    }
    // Written positive in both branches, since headerBlock always holds a positive height.
    copy->biHeight = frame->height;
    return nullptr;
}

}  // namespace brisolent::gif
