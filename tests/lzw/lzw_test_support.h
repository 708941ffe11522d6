// Helpers for the LZW tests (whose sink is support/memory_sink.h): a reader of
// image data written independently of the encoder (sub-block parsing and a
// plain GIF LZW decoder), and frames packed the way the encoder reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lzw/byte_sink.h"
#include "lzw/code_stream.h"
#include "support/memory_sink.h"

namespace brisolent::lzw::test {

// Image data split into its parts: minimum code size, sub-blocks, terminator.
struct ImageData {
    bool ok = false;
    std::string error;
    unsigned minCodeSize = 0;
    std::vector<std::size_t> subBlockLengths;
    std::vector<std::uint8_t> packed;  // the data bytes of all sub-blocks
};

inline ImageData ParseImageData(const std::vector<std::uint8_t>& bytes) {
    ImageData data;
    if (bytes.empty()) {
        data.error = "empty";
        return data;
    }
    data.minCodeSize = bytes[0];
    std::size_t at = 1;
    while (at < bytes.size() && bytes[at] != 0) {
        std::size_t length = bytes[at];
        if (at + 1 + length > bytes.size()) {
            data.error = "sub-block runs past the end";
            return data;
        }
        data.subBlockLengths.push_back(length);
        data.packed.insert(data.packed.end(), bytes.begin() + at + 1, bytes.begin() + at + 1 + length);
        at += 1 + length;
    }
    if (at + 1 != bytes.size()) {
        data.error = at == bytes.size() ? "no block terminator" : "bytes after the block terminator";
        return data;
    }
    data.ok = true;
    return data;
}

struct Code {
    unsigned value = 0;
    unsigned width = 0;
    bool operator==(const Code& o) const { return value == o.value && width == o.width; }
};

struct DecodedStream {
    bool ok = false;
    std::string error;
    std::vector<Code> codes;  // every code read, clear and end codes included
    std::vector<std::uint8_t> pixels;
    // Clear codes after the first code, by whether the table was full then.
    int clearsWhenFull = 0;
    int clearsBeforeFull = 0;
};

// A textbook GIF decoder: strings kept whole, the code width grown when the
// next free code reaches the limit, no new strings past code 4095.
inline DecodedStream DecodeCodeStream(const ImageData& data) {
    DecodedStream out;
    const unsigned clear = 1u << data.minCodeSize, end = clear + 1;
    std::vector<std::vector<std::uint8_t>> strings;
    unsigned width = 0, next = 0;
    bool havePrevious = false;
    unsigned previous = 0;
    auto reset = [&] {
        strings.assign(clear + 2, {});
        for (unsigned i = 0; i < clear; ++i) strings[i] = {static_cast<std::uint8_t>(i)};
        width = data.minCodeSize + 1;
        next = clear + 2;
        havePrevious = false;
    };
    reset();
    std::size_t bit = 0;
    const std::size_t totalBits = data.packed.size() * 8;
    while (true) {
        if (bit + width > totalBits) {
            out.error = "code stream ends without an end code";
            return out;
        }
        unsigned code = 0;
        for (unsigned i = 0; i < width; ++i, ++bit) code |= ((data.packed[bit / 8] >> (bit % 8)) & 1u) << i;
        out.codes.push_back({code, width});
        if (out.codes.size() == 1 && code != clear) {
            out.error = "first code is not a clear code";
            return out;
        }
        if (code == clear) {
            if (out.codes.size() > 1) (next == 4096 ? out.clearsWhenFull : out.clearsBeforeFull)++;
            reset();
            continue;
        }
        if (code == end) break;
        std::vector<std::uint8_t> entry;
        if (!havePrevious) {
            if (code >= clear) {
                out.error = "first code of a table is not a pixel";
                return out;
            }
            entry = strings[code];
        } else {
            if (code < next) {
                entry = strings[code];
            } else if (code == next) {
                entry = strings[previous];
                entry.push_back(strings[previous][0]);
            } else {
                out.error = "code " + std::to_string(code) + " not yet defined";
                return out;
            }
            if (next < 4096) {
                std::vector<std::uint8_t> added = strings[previous];
                added.push_back(entry[0]);
                strings.push_back(added);
                ++next;
                if (next == (1u << width) && width < 12) ++width;
            }
        }
        out.pixels.insert(out.pixels.end(), entry.begin(), entry.end());
        previous = code;
        havePrevious = true;
    }
    // Only zero padding up to the byte boundary may follow the end code.
    if ((bit + 7) / 8 != data.packed.size()) {
        out.error = "data bytes after the end code";
        return out;
    }
    for (; bit < totalBits; ++bit) {
        if ((data.packed[bit / 8] >> (bit % 8)) & 1u) {
            out.error = "padding bits are not zero";
            return out;
        }
    }
    out.ok = true;
    return out;
}

// A frame as the encoder reads it: `indices` top row first, packed into rows
// of ((width * bitsPerPixel + 31) / 32) * 4 bytes, bottom row first. Bits
// past the last pixel of a row are filled with `padding`, which the encoder
// must never read.
struct Frame {
    std::uint16_t width = 0, height = 0, bitsPerPixel = 0;
    std::uint32_t stride = 0;
    std::vector<std::uint8_t> rows;
};

inline Frame PackFrame(std::uint16_t width, std::uint16_t height, std::uint16_t bitsPerPixel,
                       const std::vector<std::uint8_t>& indices, std::uint8_t padding = 0xA5) {
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.bitsPerPixel = bitsPerPixel;
    frame.stride = ((width * bitsPerPixel + 31u) / 32u) * 4u;
    frame.rows.assign(static_cast<std::size_t>(frame.stride) * height, padding);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = &frame.rows[(height - 1 - y) * frame.stride];
        for (std::size_t x = 0; x < width; ++x) {
            std::size_t bit = x * bitsPerPixel;
            unsigned shift = 8 - bitsPerPixel - bit % 8;
            unsigned mask = ((1u << bitsPerPixel) - 1) << shift;
            row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | (indices[y * width + x] << shift));
        }
    }
    return frame;
}

inline int Encode(const Frame& frame, bool interlaced, ByteSink& sink) {
    CodeStreamState state;
    state.width = frame.width;
    state.height = frame.height;
    state.bitsPerPixel = frame.bitsPerPixel;
    return WriteImageData(sink, frame.rows.data(), &state, frame.stride, interlaced);
}

// Signature, screen descriptor with a grey global table, image descriptor,
// image data and trailer.
inline std::vector<std::uint8_t> WrapInGif(unsigned width, unsigned height, unsigned bitsPerPixel, bool interlaced,
                                    const std::vector<std::uint8_t>& imageData) {
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    auto le16 = [&gif](unsigned v) {
        gif.push_back(static_cast<std::uint8_t>(v));
        gif.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const unsigned bits = bitsPerPixel - 1;
    le16(width);
    le16(height);
    gif.push_back(static_cast<std::uint8_t>(0x80 | bits << 4 | bits));  // global table of 2^bitsPerPixel
    gif.push_back(0);
    gif.push_back(0);
    for (unsigned i = 0; i < (1u << bitsPerPixel); ++i) {
        std::uint8_t grey = static_cast<std::uint8_t>(i * 255 / ((1u << bitsPerPixel) - 1));
        gif.insert(gif.end(), {grey, grey, grey});
    }
    gif.push_back(0x2C);
    le16(0);
    le16(0);
    le16(width);
    le16(height);
    gif.push_back(interlaced ? 0x40 : 0x00);
    gif.insert(gif.end(), imageData.begin(), imageData.end());
    gif.push_back(0x3B);
    return gif;
}

}  // namespace brisolent::lzw::test
