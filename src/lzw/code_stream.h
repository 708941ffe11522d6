// One frame's table-based image data, the LZW room's one way in: rows and a
// byte sink in, and out to the sink the LZW minimum code size, the codes
// packed least significant bit first into 255-byte data sub-blocks that are
// gathered in a 32768-byte buffer and handed over in loads of 32512 bytes,
// and the block terminator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzw/byte_sink.h"

namespace brisolent::lzw {

constexpr std::uint32_t kOutputBufferSize = 32768;
// The buffer goes to the sink when it holds this much (127 full sub-blocks).
constexpr std::uint32_t kOutputLoad = 32512;
// A sub-block buffer: the length byte at index 0, data bytes at 1 to 255.
constexpr std::size_t kSubBlockBufferSize = 256;
constexpr std::uint16_t kMaxSubBlockData = 255;
// Bytes past the output buffer that the encoder's word stores may touch.
constexpr std::uint32_t kOutputSlack = 16;

struct CodeStreamState {
    std::uint8_t* buffer = nullptr;   // the output buffer, set up by WriteImageData
    std::uint16_t width = 0;          // pixels per row
    std::uint16_t height = 0;         // rows
    std::uint16_t bitsPerPixel = 0;   // 1, 2, 4 or 8
    std::uint16_t bufferedBytes = 0;  // bytes held in the output buffer
};

// Writes a frame's whole image data to `sink`. `rows` is the first byte of
// the pixel rows, bottom row first; `stride` the bytes from one row to the
// next (below 65536). width and height at least 1 and bitsPerPixel 1, 2, 4 or
// 8 are the caller's to check. Returns 1, or 0 when working memory cannot be
// obtained, in which case nothing has been written.
int WriteImageData(ByteSink& sink, const std::uint8_t* rows, CodeStreamState* state,
                   std::uint32_t stride, bool interlaced);

}  // namespace brisolent::lzw
