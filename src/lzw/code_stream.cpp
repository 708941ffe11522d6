#include "lzw/code_stream.h"

#include <cstring>

#include "lzw/lzw_encoder.h"
#include "platform/memory.h"

namespace brisolent::lzw {

namespace {

// Moves the pending sub-block, full or the last partial one, behind its
// length byte into the output buffer. The buffer goes to the sink first when
// it holds 32512 bytes or more (127 full sub-blocks), whatever the size of
// the sub-block, so it never holds more than 32767 bytes.
void MoveSubBlock(ByteSink& sink, std::uint8_t* subBlock, CodeStreamState* state) {
    if (state->bufferedBytes + kSubBlockBufferSize >= kOutputBufferSize) {
        sink.Append(state->buffer, state->bufferedBytes);
        state->cursor = state->buffer;
        state->bufferedBytes = 0;
    }
    subBlock[0] = static_cast<std::uint8_t>(state->subBlockIndex - 1);
    std::memcpy(state->cursor, subBlock, state->subBlockIndex);
    state->cursor += state->subBlockIndex;
    state->bufferedBytes = static_cast<std::uint16_t>(state->bufferedBytes + state->subBlockIndex);
    state->subBlockIndex = 1;
}

void EmitByte(ByteSink& sink, std::uint8_t byte, std::uint8_t* subBlock, CodeStreamState* state) {
    subBlock[state->subBlockIndex] = byte;
    ++state->subBlockIndex;
    if (state->subBlockIndex > kMaxSubBlockData) MoveSubBlock(sink, subBlock, state);
}

}  // namespace

void PutCode(ByteSink& sink, std::uint16_t code, std::uint8_t* subBlock, std::uint8_t codeWidth,
             CodeStreamState* state) {
    // At most 7 bits wait from earlier codes and a code has at most 12, so
    // the accumulator never holds more than 19 valid bits.
    state->bitAccumulator |= static_cast<std::uint32_t>(code) << state->pendingBits;
    state->pendingBits = static_cast<std::uint8_t>(state->pendingBits + codeWidth);
    while (state->pendingBits >= 8) {
        EmitByte(sink, static_cast<std::uint8_t>(state->bitAccumulator), subBlock, state);
        state->pendingBits = static_cast<std::uint8_t>(state->pendingBits - 8);
        state->bitAccumulator >>= 8;
    }
}

void FlushCodes(ByteSink& sink, std::uint8_t* subBlock, CodeStreamState* state) {
    if (state->pendingBits != 0) {
        // The bits above the pending ones are zero: the last code is padded
        // with zero bits to the byte boundary.
        EmitByte(sink, static_cast<std::uint8_t>(state->bitAccumulator), subBlock, state);
        state->bitAccumulator = 0;
        state->pendingBits = 0;
    }
    if (state->subBlockIndex > 1) MoveSubBlock(sink, subBlock, state);
}

int WriteImageData(ByteSink& sink, const std::uint8_t* rows, CodeStreamState* state, std::uint32_t stride,
                   bool interlaced) {
    platform::Block output(kOutputBufferSize + kOutputSlack);
    if (!output) return 0;
    state->buffer = output.get();
    state->cursor = output.get();
    state->bitAccumulator = 0;
    state->bufferedBytes = 0;
    state->subBlockIndex = 1;
    state->pendingBits = 0;

    // The encoder obtains its own memory before its first write, so a
    // failure here still leaves the sink untouched.
    int result = EncodeLzw(sink, rows, state, stride, interlaced);
    if (result != 0) {
        if (state->bufferedBytes != 0) sink.Append(state->buffer, state->bufferedBytes);
        static const std::uint8_t kBlockTerminator = 0x00;
        sink.Append(&kBlockTerminator, 1);
    }
    state->buffer = nullptr;
    state->cursor = nullptr;
    return result;
}

}  // namespace brisolent::lzw
