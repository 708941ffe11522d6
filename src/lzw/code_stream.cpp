#include "lzw/code_stream.h"

#include "lzw/lzw_encoder.h"
#include "platform/memory.h"

namespace brisolent::lzw {

int WriteImageData(ByteSink& sink, const std::uint8_t* rows, CodeStreamState* state, std::uint32_t stride,
                   bool interlaced) {
    platform::Block output(kOutputBufferSize + kOutputSlack);
    if (!output) return 0;
    state->buffer = output.get();
    state->bufferedBytes = 0;

    // The encoder obtains its own memory before its first write, so a
    // failure here still leaves the sink untouched.
    int result = EncodeLzw(sink, rows, state, stride, interlaced);
    if (result != 0) {
        if (state->bufferedBytes != 0) sink.Append(state->buffer, state->bufferedBytes);
        static const std::uint8_t kBlockTerminator = 0x00;
        sink.Append(&kBlockTerminator, 1);
    }
    state->buffer = nullptr;
    return result;
}

}  // namespace brisolent::lzw
