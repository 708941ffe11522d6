// The code packer of the reference encoder: codes one at a time, packed
// least significant bit first into 255-byte data sub-blocks that gather in a
// 32768-byte buffer, handed to the sink in loads of 32512 bytes. The
// library's encoder packs whole words straight into its buffer and must give
// exactly these bytes and loads.
#pragma once

#include <cstdint>
#include <cstring>

#include "lzw/byte_sink.h"
#include "lzw/code_stream.h"

namespace brisolent::lzw::test {

struct PackerState {
    std::uint8_t* buffer = nullptr;   // kOutputBufferSize bytes
    std::uint8_t* cursor = nullptr;   // buffer + bufferedBytes
    std::uint32_t bitAccumulator = 0; // code bits not yet emitted; oldest is bit 0
    std::uint16_t bufferedBytes = 0;  // bytes held in the buffer
    std::uint16_t subBlockIndex = 1;  // where the next data byte goes; 1 = empty
    std::uint8_t pendingBits = 0;     // valid bits in bitAccumulator
    std::uint8_t subBlock[kSubBlockBufferSize] = {};  // length byte at 0, data at 1 to 255
};

namespace packer {

// Moves the pending sub-block, full or the last partial one, behind its
// length byte into the output buffer. The buffer goes to the sink first when
// it holds 32512 bytes or more (127 full sub-blocks), whatever the size of
// the sub-block, so it never holds more than 32767 bytes.
inline void MoveSubBlock(ByteSink& sink, PackerState* state) {
    if (state->bufferedBytes + kSubBlockBufferSize >= kOutputBufferSize) {
        sink.Append(state->buffer, state->bufferedBytes);
        state->cursor = state->buffer;
        state->bufferedBytes = 0;
    }
    state->subBlock[0] = static_cast<std::uint8_t>(state->subBlockIndex - 1);
    std::memcpy(state->cursor, state->subBlock, state->subBlockIndex);
    state->cursor += state->subBlockIndex;
    state->bufferedBytes = static_cast<std::uint16_t>(state->bufferedBytes + state->subBlockIndex);
    state->subBlockIndex = 1;
}

inline void EmitByte(ByteSink& sink, std::uint8_t byte, PackerState* state) {
    state->subBlock[state->subBlockIndex] = byte;
    ++state->subBlockIndex;
    if (state->subBlockIndex > kMaxSubBlockData) MoveSubBlock(sink, state);
}

}  // namespace packer

// Appends `code`, which is below 2 to the power `codeWidth` (3 to 12). A
// byte goes to the sub-block as soon as its 8 bits are complete; a full
// sub-block moves to the output buffer at once, and the output buffer goes
// to the sink first when it already holds kOutputLoad bytes or more.
inline void PutCode(ByteSink& sink, std::uint16_t code, std::uint8_t codeWidth, PackerState* state) {
    // At most 7 bits wait from earlier codes and a code has at most 12, so
    // the accumulator never holds more than 19 valid bits.
    state->bitAccumulator |= static_cast<std::uint32_t>(code) << state->pendingBits;
    state->pendingBits = static_cast<std::uint8_t>(state->pendingBits + codeWidth);
    while (state->pendingBits >= 8) {
        packer::EmitByte(sink, static_cast<std::uint8_t>(state->bitAccumulator), state);
        state->pendingBits = static_cast<std::uint8_t>(state->pendingBits - 8);
        state->bitAccumulator >>= 8;
    }
}

// After the last code: pads the pending bits with zeros to a last data byte
// and moves the last, partial sub-block (if any) to the output buffer.
inline void FlushCodes(ByteSink& sink, PackerState* state) {
    if (state->pendingBits != 0) {
        packer::EmitByte(sink, static_cast<std::uint8_t>(state->bitAccumulator), state);
        state->bitAccumulator = 0;
        state->pendingBits = 0;
    }
    if (state->subBlockIndex > 1) packer::MoveSubBlock(sink, state);
}

}  // namespace brisolent::lzw::test
