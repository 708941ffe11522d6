/*
 * Decodes a BMP file held in memory into a Dib for the library, or into a ReadResult whose error
 * text says why the file was refused. ReadBmp reads the 14-byte file header and either a 12-byte
 * core header or a 40- to 124-byte info header into a Layout, then reads the colour masks or the
 * palette and checks the size against kMaxSide. It then allocates the Dib and fills it in one of
 * four ways: a single copy, a row-by-row flip, a per-pixel conversion through Channel for unusual
 * bitfield masks, or DecodeRle for RLE4 and RLE8 data. Every bound is checked against `size`
 * before bytes are read.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "readers.h"

namespace brisolent::tool {

namespace {

// These are the values of the header's compression field. Of them, RGB, RLE8, RLE4, BITFIELDS and
// ALPHABITFIELDS are decoded; the rest are refused.
constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4, kBiPng = 5,
                        kBiAlphaBitfields = 6;
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12, kInfoHeaderSize = 40, kOs2HeaderSize = 64;

// Little-endian reads. In Le32, p[3] is widened before the 24-bit shift so that its top bit cannot
// land in the sign bit of an int.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

ReadResult Refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The message is cut at 199 characters. The returned ReadResult carries only `error`, and its dib
// is left default-constructed.
ReadResult Refuse(const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ReadResult result;
    result.error = text;
    return result;
}

// One colour component of a BI_BITFIELDS pixel: where it sits and how wide it is.
struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0, bits = 0;
    // A channel with no bits has no mask, so Extract reports full intensity, 255; for alpha this
    // means opaque.
    std::uint8_t Extract(std::uint32_t pixel) const {
        if (bits == 0) return 255;
        std::uint64_t value = (pixel & mask) >> shift;
        std::uint64_t top = (std::uint64_t{1} << bits) - 1;
        // Scales a `bits`-wide value to 0..255 with rounding. With 5 bits, 31 gives (7905 + 15) /
        // 31 = 255 and 16 gives 4095 / 31 = 132. The 64-bit arithmetic covers 32-bit masks, where
        // `value * 255` overflows 32 bits.
        return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
    }
};

// Masks must be one run of set bits each; anything else has no meaning.
bool MakeChannel(std::uint32_t mask, Channel* channel) {
    // `channel` must arrive zeroed, because shift and bits are counted up from their current
    // values. A zero mask yields an absent channel and is accepted.
    channel->mask = mask;
    if (mask == 0) return true;
    while (((mask >> channel->shift) & 1) == 0) ++channel->shift;
    std::uint32_t run = mask >> channel->shift;
    while (channel->bits < 32 && ((run >> channel->bits) & 1) != 0) ++channel->bits;
    // The mask is accepted only if nothing is set above the run. For 0x7C00, shift is 10, the run
    // is 5 bits and 0x1F >> 5 is 0, so it is accepted. For 0x0F0F, the run is 4 bits and 0xF0
    // remains, so it is refused.
    return channel->bits == 32 || (run >> channel->bits) == 0;
}

// `height` stays signed, and a negative height means top-down. `entryBytes` is 3 for core-header
// palettes. `tableOffset` moves past any masks that follow a 40-byte header.
struct Layout {
    std::int64_t width = 0, height = 0;
    unsigned bitCount = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t colorsUsed = 0;
    unsigned entryBytes = 4;
    std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    std::size_t tableOffset = 0;
};

// `y` counts stored rows from the bottom, which is also the Dib's row order. Pixels placed outside
// the picture, whether by runs or deltas, are dropped, but `x` still advances. Decoding ends only
// at the end-of-bitmap escape; data that runs out first is refused.
ReadResult DecodeRle(const Layout& layout, const std::uint8_t* data, std::size_t size, std::size_t offset,
                     Dib&& dib) {
    const bool four = layout.compression == kBiRle4;
    const std::uint64_t width = dib.width(), height = dib.height();
    // Stored row 0 is the bottom row; RLE data starts there.
    std::uint64_t x = 0, y = 0;
    auto put = [&](unsigned index) {
        if (x < width && y < height) {
            std::uint8_t* row = dib.bits.data() + y * dib.stride();
            if (four) {
                // The high nibble holds the left pixel, so an even `x` uses shift 4.
                unsigned shift = (x & 1) != 0 ? 0 : 4;
                std::uint8_t& byte = row[x / 2];
                byte = static_cast<std::uint8_t>((byte & ~(0xF << shift)) | (index & 0xF) << shift);
            } else {
                row[x] = static_cast<std::uint8_t>(index);
            }
        }
        ++x;
    };
    std::size_t p = offset;
    for (;;) {
        if (p + 2 > size) return Refuse("truncated: the RLE data ends without an end-of-bitmap mark");
        unsigned count = data[p], value = data[p + 1];
        p += 2;
        if (count > 0) {
            // In RLE4 an encoded run alternates the byte's two nibbles, high nibble first.
            for (unsigned i = 0; i < count; ++i) put(four ? ((i & 1) != 0 ? value & 0xF : value >> 4) : value);
            continue;
        }
        // After a zero count, `value` is the escape: 0 ends the line, 1 ends the bitmap, 2 is a
        // delta, and 3 or more starts an absolute run of that many pixels.
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (p + 2 > size) return Refuse("truncated: the RLE data ends inside a delta");
            x += data[p];
            y += data[p + 1];
            p += 2;
        } else {
            // Absolute runs are padded to an even byte count; in RLE4, 5 pixels take 3 bytes,
            // padded to 4.
            std::size_t bytes = four ? (value + 1) / 2 : value;
            std::size_t padded = bytes + (bytes & 1);
            if (p + padded > size) return Refuse("truncated: the RLE data ends inside a literal run");
            for (unsigned i = 0; i < value; ++i) {
                put(four ? ((i & 1) != 0 ? data[p + i / 2] & 0xF : data[p + i / 2] >> 4) : data[p + i]);
            }
            p += padded;
        }
    }
    ReadResult result;
    result.dib = std::move(dib);
    return result;
}

}  // namespace

ReadResult ReadBmp(const std::uint8_t* data, std::size_t size, const Color* background) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') return Refuse("not a BMP file");
    // Eighteen bytes are needed to reach the header size stored at offsets 14 to 17.
    if (size < kFileHeaderSize + 4) return Refuse("truncated: the file ends inside the BMP header");
    const std::uint32_t pixelOffset = Le32(data + 10);
    const std::uint32_t headerSize = Le32(data + 14);
    // Only the 12-byte core header and header sizes from 40 to 124 bytes are accepted.
    if (headerSize != kCoreHeaderSize && (headerSize < kInfoHeaderSize || headerSize > 124)) {
        return Refuse("unsupported BMP header size %u", headerSize);
    }
    if (kFileHeaderSize + headerSize > size) return Refuse("truncated: the file ends inside the BMP header");
    const std::uint8_t* h = data + kFileHeaderSize;

    Layout layout;
    if (headerSize == kCoreHeaderSize) {
        // Core headers store unsigned 16-bit sizes, have no compression field and use 3-byte
        // palette entries.
        layout.width = Le16(h + 4);
        layout.height = Le16(h + 6);
        layout.bitCount = Le16(h + 10);
        layout.entryBytes = 3;
    } else {
        // The cast to int32 keeps the sign of the height, which marks a top-down picture.
        layout.width = static_cast<std::int32_t>(Le32(h + 4));
        layout.height = static_cast<std::int32_t>(Le32(h + 8));
        layout.bitCount = Le16(h + 14);
        layout.compression = Le32(h + 16);
        layout.colorsUsed = Le32(h + 32);
    }
    layout.tableOffset = kFileHeaderSize + headerSize;

    const std::uint32_t c = layout.compression;
    if (headerSize == kOs2HeaderSize && (c == kBiBitfields || c == kBiJpeg)) {
        return Refuse("OS/2 Huffman and RLE24 compression are not supported");
    }
    if (c == kBiJpeg || c == kBiPng) {
        return Refuse("BMP files holding %s data are not supported", c == kBiJpeg ? "JPEG" : "PNG");
    }
    if (c == kBiBitfields || c == kBiAlphaBitfields) {
        if (layout.bitCount != 16 && layout.bitCount != 32) {
            return Refuse("unsupported depth: BI_BITFIELDS with %u bits per pixel", layout.bitCount);
        }
        unsigned count = c == kBiAlphaBitfields ? 4 : 3;
        // Headers of 56 bytes or more carry an alpha mask, and headers of 52 bytes or more hold
        // the masks starting 40 bytes into the header. For a 40-byte header, the masks sit where
        // the palette would start, so the palette offset moves past them.
        if (headerSize >= 56) {
            count = 4;
        }
        // Version 2 and later headers carry the masks; the 40-byte header is followed by them.
        std::size_t maskOffset = headerSize >= 52 ? kFileHeaderSize + kInfoHeaderSize : layout.tableOffset;
        if (maskOffset + 4 * count > size) return Refuse("truncated: the file ends inside the colour masks");
        for (unsigned i = 0; i < count; ++i) layout.masks[i] = Le32(data + maskOffset + 4 * i);
        if (headerSize == kInfoHeaderSize) layout.tableOffset += 4 * count;
    } else if (c == kBiRle8 || c == kBiRle4) {
        if (layout.bitCount != (c == kBiRle8 ? 8u : 4u)) {
            return Refuse("unsupported depth: %s with %u bits per pixel", c == kBiRle8 ? "RLE8" : "RLE4",
                          layout.bitCount);
        }
        // A negative height, meaning top-down, is refused for RLE data.
        if (layout.height < 0) return Refuse("a top-down BMP cannot be RLE-compressed");
    } else if (c != kBiRgb) {
        return Refuse("unknown BMP compression %u", c);
    }
    switch (layout.bitCount) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32:
            break;
        default:
            return Refuse("unsupported depth: %u bits per pixel", layout.bitCount);
    }
    if (layout.width <= 0 || layout.height == 0) {
        return Refuse("invalid size %lldx%lld", static_cast<long long>(layout.width),
                      static_cast<long long>(layout.height));
    }
    const bool topDown = layout.height < 0;
    const std::uint64_t width = static_cast<std::uint64_t>(layout.width);
    // Negating a 64-bit copy avoids overflow, even for the smallest int32 height.
    const std::uint64_t height = static_cast<std::uint64_t>(topDown ? -layout.height : layout.height);
    if (width > kMaxSide || height > kMaxSide) {
        return Refuse("frame size %llux%llu does not fit a GIF (1 to %u pixels a side)",
                      static_cast<unsigned long long>(width), static_cast<unsigned long long>(height), kMaxSide);
    }

    // Masks that say what the library already reads pass through unchanged;
    // every other layout becomes 24-bit.
    Channel red, green, blue, alpha;
    bool convert = false;
    if (c == kBiBitfields || c == kBiAlphaBitfields) {
        // Refused masks include ones that are not single runs, lack a red, green or blue channel,
        // overlap each other, or, at 16 bits, set bits above bit 15.
        if (!MakeChannel(layout.masks[0], &red) || !MakeChannel(layout.masks[1], &green) ||
            !MakeChannel(layout.masks[2], &blue) || !MakeChannel(layout.masks[3], &alpha) || red.bits == 0 ||
            green.bits == 0 || blue.bits == 0 ||
            (layout.masks[0] & layout.masks[1]) != 0 || (layout.masks[0] & layout.masks[2]) != 0 ||
            (layout.masks[1] & layout.masks[2]) != 0 ||
            (layout.bitCount == 16 && ((layout.masks[0] | layout.masks[1] | layout.masks[2]) >> 16) != 0)) {
            return Refuse("invalid BI_BITFIELDS masks %08X %08X %08X", layout.masks[0], layout.masks[1],
                          layout.masks[2]);
        }
        const std::uint32_t* m = layout.masks;
        // These 5-5-5 and 8-8-8 layouts are the ones passed through unconverted, but any alpha
        // mask still forces conversion.
        bool native16 = layout.bitCount == 16 && m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F;
        bool native32 = layout.bitCount == 32 && m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF;
        convert = !(native16 || native32) || alpha.bits != 0;
    }

    RGBQUAD table[256] = {};
    if (layout.bitCount <= 8) {
        // A `colorsUsed` of 0 means 2^bitCount entries, and larger counts are capped at that
        // number, so `table` never overflows. The file stores entries as blue, green, red, which
        // is already RGBQUAD order.
        std::uint64_t entries = layout.colorsUsed != 0 ? layout.colorsUsed : std::uint64_t{1} << layout.bitCount;
        if (entries > (std::uint64_t{1} << layout.bitCount)) entries = std::uint64_t{1} << layout.bitCount;
        if (layout.tableOffset + entries * layout.entryBytes > size) {
            return Refuse("truncated: the file ends inside the colour table");
        }
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint8_t* e = data + layout.tableOffset + i * layout.entryBytes;
            table[i] = RGBQUAD{e[0], e[1], e[2], 0};
        }
    }

    // This check also keeps the later `size - pixelOffset` from wrapping.
    if (pixelOffset >= size) {
        return Refuse("truncated: the pixel data would start at byte %u of %zu", pixelOffset, size);
    }
    const bool rle = c == kBiRle8 || c == kBiRle4;
    const std::uint64_t sourceStride = RowBytes(static_cast<std::uint32_t>(width), layout.bitCount);
    const std::uint64_t needed = sourceStride * height;
    // Checked before allocating: a short file claiming a huge picture costs nothing.
    if (!rle && needed > size - pixelOffset) {
        return Refuse("truncated: the pixel rows need %llu bytes after byte %u, the file has %llu",
                      static_cast<unsigned long long>(needed), pixelOffset,
                      static_cast<unsigned long long>(size - pixelOffset));
    }
    const std::uint8_t* pixels = data + pixelOffset;
    const unsigned pixelBytes = layout.bitCount / 8;
    if (!rle && alpha.bits != 0) {
        // Many writers declare an alpha mask and leave every alpha at 0;
        // such a picture is opaque, not invisible.
        bool anyAlpha = false;
        // The scan runs only when there is an alpha mask, and it stops at the first pixel with a
        // nonzero alpha.
        for (std::uint64_t r = 0; r < height && !anyAlpha; ++r) {
            const std::uint8_t* in = pixels + r * sourceStride;
            for (std::uint64_t x = 0; x < width && !anyAlpha; ++x, in += pixelBytes) {
                anyAlpha = ((pixelBytes == 2 ? Le16(in) : Le32(in)) & alpha.mask) != 0;
            }
        }
        // An empty Channel makes every alpha read as 255, so the picture is treated as opaque.
        if (!anyAlpha) alpha = Channel{};
    }
    // Alpha is kept only when no background is given. Otherwise each pixel is blended over `under`
    // and stored as 24-bit.
    const bool keepAlpha = alpha.bits != 0 && background == nullptr;
    const Color under = background != nullptr ? *background : Color{};
    Dib dib;
    std::string error = AllocateDib(&dib, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                    convert ? (keepAlpha ? 32 : 24) : layout.bitCount, false);
    if (!error.empty()) return Refuse("%s", error.c_str());
    dib.alpha = keepAlpha;
    // All 256 entries are copied; entries the file did not fill stay zero.
    std::memcpy(dib.info.colors, table, sizeof table);
    // RLE rows are written in stored order, since both the file and the Dib run bottom-up.
    if (rle) return DecodeRle(layout, data, size, pixelOffset, std::move(dib));

    // The frame is bottom-up: stored row r of the file is display row r of a
    // top-down file, else display row height - 1 - r.
    auto frameRow = [&](std::uint64_t r) {
        return dib.Row(static_cast<std::uint32_t>(topDown ? r : height - 1 - r));
    };
    // A bottom-up, unconverted file already has the Dib's row order, so one copy suffices.
    if (!convert && !topDown) {
        std::memcpy(dib.bits.data(), pixels, static_cast<std::size_t>(needed));
    } else if (!convert) {
        for (std::uint64_t r = 0; r < height; ++r) {
            std::memcpy(frameRow(r), pixels + r * sourceStride, static_cast<std::size_t>(sourceStride));
        }
    } else {
        for (std::uint64_t r = 0; r < height; ++r) {
            const std::uint8_t* in = pixels + r * sourceStride;
            std::uint8_t* out = frameRow(r);
            for (std::uint64_t x = 0; x < width; ++x, in += pixelBytes) {
                std::uint32_t v = pixelBytes == 2 ? Le16(in) : Le32(in);
                std::uint8_t a = alpha.Extract(v);
                if (keepAlpha) {
                    *out++ = blue.Extract(v), *out++ = green.Extract(v), *out++ = red.Extract(v), *out++ = a;
                    continue;
                }
                *out++ = Over(blue.Extract(v), a, under.blue);
                *out++ = Over(green.Extract(v), a, under.green);
                *out++ = Over(red.Extract(v), a, under.red);
            }
        }
    }
    ReadResult result;
    result.dib = std::move(dib);
    return result;
}

}  // namespace brisolent::tool
