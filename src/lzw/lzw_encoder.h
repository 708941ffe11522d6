// The GIF variant of LZW over a frame of 1-, 2-, 4- or 8-bit pixel indices.
#pragma once

#include <cstdint>

#include "lzw/byte_sink.h"
#include "lzw/code_stream.h"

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

}  // namespace brisolent::lzw
