/*
 * Sizes padded pixel rows, maps display rows onto the stored row order, and sets up a frame's
 * header with a zeroed pixel buffer. Row and stride read the header that AllocateDib writes, so
 * they only mean something on a frame it has set up.
 */
#include "dib.h"

#include <cstdio>

namespace brisolent::tool {

std::uint64_t RowBytes(std::uint32_t width, unsigned bitCount) {
    // Bits are rounded up to whole 32-bit words. For example, 3 pixels at 24 bits is 72 bits, and
    // (72 + 31) / 32 = 3 words, or 12 bytes.
    return ((std::uint64_t{width} * bitCount + 31) / 32) * 4;
}

std::size_t Dib::stride() const { return static_cast<std::size_t>(RowBytes(width(), bitCount())); }

std::uint8_t* Dib::Row(std::uint32_t y) {
    // In a bottom-up frame of height 4, display row 0 is stored row 3. y is not checked against
    // height().
    std::uint32_t stored = info.header.biHeight < 0 ? y : height() - 1 - y;
    return bits.data() + stored * stride();
}

const std::uint8_t* Dib::Row(std::uint32_t y) const { return const_cast<Dib*>(this)->Row(y); }

std::string AllocateDib(Dib* dib, std::uint32_t width, std::uint32_t height, unsigned bitCount, bool topDown) {
    char reason[160];
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        std::snprintf(reason, sizeof reason, "frame size %ux%u does not fit a GIF (1 to %u pixels a side)", width,
                      height, kMaxSide);
        return reason;
    }
    // The sides were checked first, so at most 65535 rows keep this product in 64 bits.
    std::uint64_t bytes = RowBytes(width, bitCount) * height;
    if (bytes > kMaxFrameBytes) {
        std::snprintf(reason, sizeof reason, "frame size %ux%u at %u bits per pixel is too large (%llu bytes)",
                      width, height, bitCount, static_cast<unsigned long long>(bytes));
        return reason;
    }
    dib->info = DibInfo{};
    BITMAPINFOHEADER& h = dib->info.header;
    h.biSize = 40;
    h.biWidth = static_cast<std::int32_t>(width);
    h.biHeight = topDown ? -static_cast<std::int32_t>(height) : static_cast<std::int32_t>(height);
    h.biPlanes = 1;
    h.biBitCount = static_cast<std::uint16_t>(bitCount);
    h.biSizeImage = static_cast<std::uint32_t>(bytes);
    dib->bits.assign(static_cast<std::size_t>(bytes), 0);
    return {};
}

}  // namespace brisolent::tool
