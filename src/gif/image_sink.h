// Where a frame sequence's bytes go: records as they are, and each frame's
// image data as the indices it is compressed from. A sink may compress them
// at once or later, on another thread, as long as the bytes come out in the
// order they were given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzw/byte_sink.h"
#include "lzw/lzw_encoder.h"
#include "platform/memory.h"

namespace brisolent::gif {

class ImageSink : public lzw::ByteSink {
public:
    // Obtains what the next AppendImage, of `width` x `height` indices each
    // below 2 to the power `depth` (1 to 8), needs. False when the memory
    // cannot be had: then nothing was appended.
    virtual bool PrepareImage(std::uint32_t width, std::uint32_t height, unsigned depth) = 0;
    // Appends the image data of the indices prepared for: row r starts at
    // top + r * stride. Each index i is written as map[i] when `map` is
    // given (the indices may be changed in place). `indices` holds them; the
    // sink may take it (leaving it empty) and compress them later.
    virtual void AppendImage(platform::Block& indices, std::uint8_t* top, std::size_t stride, std::uint32_t width,
                             std::uint32_t height, const std::uint8_t* map) = 0;
};

// Replaces each index i of the rows by map[i].
void MapIndices(std::uint8_t* top, std::size_t stride, std::uint32_t width, std::uint32_t height,
                const std::uint8_t* map);

// Compresses each image at once, on the calling thread, with `coder`, into
// `out`; with `shorter`, as the shorter of the greedy and the flexible
// parse (IndexRowEncoder::WriteShorter).
class DirectImageSink : public ImageSink {
public:
    DirectImageSink(lzw::ByteSink& out, lzw::IndexRowEncoder& coder, bool shorter = false)
        : out_(out), coder_(coder), shorter_(shorter) {}
    void Append(const std::uint8_t* data, std::size_t length) override { out_.Append(data, length); }
    bool PrepareImage(std::uint32_t width, std::uint32_t height, unsigned depth) override {
        return shorter_ ? coder_.PrepareFlexible(depth, std::size_t{width} * height) : coder_.Prepare(depth);
    }
    void AppendImage(platform::Block&, std::uint8_t* top, std::size_t stride, std::uint32_t width,
                     std::uint32_t height, const std::uint8_t* map) override {
        if (map != nullptr) MapIndices(top, stride, width, height, map);
        if (shorter_) {
            coder_.WriteShorter(out_, top, static_cast<std::ptrdiff_t>(stride), width, height);
        } else {
            coder_.Write(out_, top, static_cast<std::ptrdiff_t>(stride), width, height, false);
        }
    }

private:
    lzw::ByteSink& out_;
    lzw::IndexRowEncoder& coder_;
    bool shorter_;
};

}  // namespace brisolent::gif
