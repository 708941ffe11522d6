/*
 * Tells BMP, PNG and JPEG input apart by their first bytes and hands each to its reader. PeekShape
 * reads only the width, height and depth a header announces, so sizes can be checked before any
 * full decode; JPEG headers go to their own peek function.
 */
#include <cstring>

#include "readers.h"

namespace brisolent::tool {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// BMP is recognised by its two-byte 'BM' marker; PNG here by only four signature bytes, the reader
// checking all eight.
bool IsBmp(const std::uint8_t* data, std::size_t size) { return size >= 2 && data[0] == 'B' && data[1] == 'M'; }
bool IsPng(const std::uint8_t* data, std::size_t size) {
    return size >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G';
}

// Little-endian value of 1 to 4 bytes, built from the last byte down: bytes 0x10 0x00 read as 16.
std::uint32_t Le(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}
// Big-endian, as PNG stores its header fields.
std::uint32_t Be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

}  // namespace

std::string CheckSignature(const std::uint8_t* data, std::size_t size) {
    if (IsBmp(data, size) || IsPng(data, size) || IsJpeg(data, size)) return {};
    return size == 0 ? "empty file, not a BMP, PNG or JPEG picture" : "not a BMP, PNG or JPEG picture";
}

ReadResult ReadImage(const std::uint8_t* data, std::size_t size, const Color* background) {
    if (IsBmp(data, size)) return ReadBmp(data, size, background);
    if (IsPng(data, size)) return ReadPng(data, size, background);
    if (IsJpeg(data, size)) return ReadJpeg(data, size);
    ReadResult result;
    result.error = CheckSignature(data, size);
    return result;
}

bool PeekShape(const std::uint8_t* data, std::size_t size, FrameShape* shape) {
    if (IsJpeg(data, size)) return PeekJpegShape(data, size, shape);
    if (IsPng(data, size)) {
        // The signature, then the IHDR chunk: length, type, width, height,
        // bit depth, colour type.
        if (size < 26 || std::memcmp(data, kPngSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0) {
            return false;
        }
        shape->width = Be32(data + 16);
        shape->height = Be32(data + 20);
        // Colour type 3 is a palette picture, whose frame keeps the header's bit depth; every
        // other type is reported as 24.
        shape->bitCount = data[25] == 3 ? data[24] : 24;
        return true;
    }
    if (IsBmp(data, size)) {
        if (size < 18) return false;
        // The DIB header follows the 14-byte file header and begins with its own size, which tells
        // the 12-byte core header from larger ones.
        const std::uint32_t headerSize = Le(data + 14, 4);
        const std::uint8_t* h = data + 14;
        // The core header holds 16-bit width, height and bit count.
        if (headerSize == 12 && size >= 14 + 12) {
            shape->width = Le(h + 4, 2);
            shape->height = Le(h + 6, 2);
            shape->bitCount = Le(h + 10, 2);
            return true;
        }
        if (headerSize < 40 || size < 14 + 40) return false;
        // Larger headers store width and height as signed 32-bit values; a negative height marks
        // top-down rows and is reported as its magnitude.
        const std::int64_t width = static_cast<std::int32_t>(Le(h + 4, 4));
        const std::int64_t height = static_cast<std::int32_t>(Le(h + 8, 4));
        // Zero or negative widths and zero heights cannot be peeked.
        if (width <= 0 || height == 0) return false;
        shape->width = static_cast<std::uint64_t>(width);
        shape->height = static_cast<std::uint64_t>(height < 0 ? -height : height);
        shape->bitCount = Le(h + 14, 2);
        return true;
    }
    return false;
}

}  // namespace brisolent::tool
