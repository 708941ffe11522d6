// The GIF89a records around the image data, written through named byte
// offsets; every multi-byte number is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brisolent.h"
#include "lzw/byte_sink.h"

namespace brisolent::gif {

inline void PutLe16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kGraphicControlLabel = 0xF9;
constexpr std::uint8_t kApplicationLabel = 0xFF;
constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;

constexpr std::size_t kSignatureSize = 6;  // "GIF89a"

// Logical Screen Descriptor, directly after the signature.
namespace screen {
constexpr std::size_t kWidth = 0, kHeight = 2, kPacked = 4, kBackground = 5, kAspect = 6;
constexpr std::size_t kSize = 7;
constexpr std::uint64_t kFileOffset = 6;  // where its width and height stand in the file
}  // namespace screen

// Graphic Control Extension from its block size on (introducer and label
// are written before it).
namespace control {
constexpr std::size_t kBlockSize = 0, kPacked = 1, kDelay = 2, kTransparentIndex = 4, kTerminator = 5;
constexpr std::size_t kSize = 6;
}  // namespace control

// Image Descriptor after the separator.
namespace descriptor {
constexpr std::size_t kLeft = 0, kTop = 2, kWidth = 4, kHeight = 6, kPacked = 8;
constexpr std::size_t kSize = 9;
}  // namespace descriptor

// `depth` is the bit depth of the table's colours, 1 to 8.
void BuildScreenDescriptor(std::uint8_t* out, std::uint16_t width, std::uint16_t height, unsigned depth,
                           bool globalTable);
void BuildGraphicControl(std::uint8_t* out, const FrameOptions& options);
void BuildImageDescriptor(std::uint8_t* out, std::uint16_t left, std::uint16_t top, std::uint16_t width,
                          std::uint16_t height, unsigned depth, bool localTable, bool interlaced);

void WriteSignature(lzw::ByteSink& sink);
// A colour table of `entries` (at most 256) colours as red, green, blue.
void WriteColorTable(lzw::ByteSink& sink, const RGBQUAD* table, unsigned entries);
// The NETSCAPE2.0 application extension with a loop count of 0 (forever).
void WriteLoopExtension(lzw::ByteSink& sink);
// The same with `count` repeats after the first showing (0: forever).
void WriteLoopExtension(lzw::ByteSink& sink, std::uint16_t count);
// Graphic Control Extension and Image Descriptor of one frame.
void WriteFrameHeader(lzw::ByteSink& sink, const FrameOptions& options, const std::uint8_t* imageDescriptor);
void WriteTrailer(lzw::ByteSink& sink);

}  // namespace brisolent::gif
