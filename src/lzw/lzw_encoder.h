// The GIF variant of LZW over a frame of 1-, 2-, 4- or 8-bit pixel indices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzw/byte_sink.h"
#include "lzw/code_stream.h"
#include "platform/memory.h"

namespace brisolent::lzw {

// Writes the LZW minimum code size byte to `sink` and the frame's codes,
// packed into sub-blocks in `state->buffer`: every load of 32512 bytes goes
// to the sink as it fills, and the rest stays in the buffer, its length in
// `state->bufferedBytes`. Rows are taken top row first (the last row in
// memory), or in the four interlace passes. `state` is set up by
// WriteImageData, whose arguments these are. Returns 1, or 0 when its
// working memory cannot be obtained, in which case nothing has been written.
int EncodeLzw(ByteSink& sink, const std::uint8_t* rows, CodeStreamState* state, std::uint32_t stride,
              bool interlaced);

// One frame's whole image data from rows of one index byte per pixel: the
// minimum code size byte, the codes in data sub-blocks, the terminator.
// Prepare obtains all working memory first, so that a frame whose memory
// cannot be had writes nothing; Write then cannot fail. The working memory
// is kept for the next frame, and the string table with it: a frame clears
// only the entries the one before it left.
class IndexRowEncoder {
public:
    // `depth` is the bits of the largest index, 1 to 8.
    bool Prepare(unsigned depth);
    // Row r (r = 0 the top row) starts at top + r * stride; every index is
    // below 2 to the power `depth`.
    void Write(ByteSink& sink, const std::uint8_t* top, std::ptrdiff_t stride, std::uint32_t width,
               std::uint32_t height, bool interlaced);
    // The bytes that Write (not interlaced) would give, when fewer than
    // `limit`; else 0, found as soon as a row's codes take the bytes so far
    // to `limit`, without coding the rows after. Nothing is written; the
    // table is kept for the next frame as Write keeps it.
    std::size_t Measure(const std::uint8_t* top, std::ptrdiff_t stride, std::uint32_t width, std::uint32_t height,
                        std::size_t limit);

    // Prepare, and the working memory of WriteFlexible and WriteShorter
    // for frames of up to `pixels` pixels.
    bool PrepareFlexible(unsigned depth, std::size_t pixels);
    // Write (not interlaced) with the flexible parse (lzw/flexible_parse.h),
    // which can be shorter or longer than Write's. The kept table is left
    // as it was.
    void WriteFlexible(ByteSink& sink, const std::uint8_t* top, std::ptrdiff_t stride, std::uint32_t width,
                       std::uint32_t height);
    // The shorter of WriteFlexible's image data and Write's, Write's where
    // they are the same length.
    void WriteShorter(ByteSink& sink, const std::uint8_t* top, std::ptrdiff_t stride, std::uint32_t width,
                      std::uint32_t height);

    // What a written frame leaves in the table for the next: the entries of
    // codes clearCode + 2 to given - 1 to clear, and whether its last
    // generation's strings were short.
    struct Leftover {
        bool written;  // false: the table is as allocated
        bool shortStrings;
        std::uint32_t clearCode, given;
    };

    // Gives a prepared table that no frame has used yet all its pages now,
    // as Write and Measure otherwise do first: a thread that waits for its
    // first frame can do it meanwhile.
    void PrefaultFreshTable();

private:
    // The flexible parse's codes of the frame into flexibleCodes_; returns
    // the bytes of their image data.
    std::size_t ParseFlexible(const std::uint8_t* top, std::ptrdiff_t stride, std::uint32_t width,
                              std::uint32_t height);
    // The image data of the codes in flexibleCodes_.
    void WriteParsed(ByteSink& sink);

    platform::Block flexibleTable_, flexibleCodes_, flexiblePixels_;
    std::size_t flexiblePixelRoom_ = 0;
    std::size_t flexibleCodeCount_ = 0;
    platform::Block table_, output_;
    std::uint8_t minCodeSize_ = 2;
    Leftover leftover_{false, false, 0, 0};
    bool paged_ = false;  // the table was given its pages
};

}  // namespace brisolent::lzw
