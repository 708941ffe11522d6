/*
 * Turns a bottom-up 16-, 24- or 32-bit DIB into a packed 8-bit one whose colour table is the
 * popularity palette of its pixels, each pixel becoming the index of its nearest entry. The public
 * overloads find the rows behind the source header and pass them to private overloads that accept
 * rows kept anywhere. Convert sizes and allocates the single result block, writes its header,
 * fills the table through FillColorTable and BuildPopularityPalette, then maps the pixels row by
 * row with NearestColor.
 */
#include "color/bitmap_converter.h"

#include "color/nearest_color.h"
#include "color/popularity.h"
#include "platform/memory.h"

namespace brisolent::color {

namespace {

// Header, 256 table entries and 4 spare bytes.
constexpr std::size_t kTargetHeaderBlock = kMaxHeaderBlock + 4;

// The table starts right after a header of kHeaderSize bytes, so this holds only for headers whose
// biSize is kHeaderSize, as Convert writes them.
RGBQUAD* ColorTable(BITMAPINFOHEADER* header) {
    return reinterpret_cast<RGBQUAD*>(reinterpret_cast<std::uint8_t*>(header) + kHeaderSize);
}

bool IsDeep(unsigned bitCount) { return bitCount == 16 || bitCount == 24 || bitCount == 32; }

}  // namespace

int BitmapConverter::BuildPopularityPalette(const BITMAPINFOHEADER* source, RGBQUAD* table) const {
    // For a deep header with biClrUsed 0 the table size is 0, so the rows are taken to start right
    // after the header.
    return BuildPopularityPalette(source, color::DibPixelRows(source), table);
}

// Forwards to color::PopularityPalette once the header is one it can read.
int BitmapConverter::BuildPopularityPalette(const BITMAPINFOHEADER* source, const std::uint8_t* rows,
                                            RGBQUAD* table) const {
    // A top-down picture would count its rows from the wrong end.
    if (!IsDeep(source->biBitCount) || source->biWidth < 0 || source->biHeight < 0) return 0;
    // Going through uint32_t first keeps the int32 stride from being sign-extended into size_t.
    const auto stride = static_cast<std::size_t>(static_cast<std::uint32_t>(color::DibRowStride(source)));
    PopularityPalette(rows, stride, static_cast<std::uint16_t>(source->biWidth),
                      static_cast<std::uint16_t>(source->biHeight), source->biBitCount, table);
    return 1;
}

int BitmapConverter::FillColorTable(BITMAPINFOHEADER* target, const BITMAPINFOHEADER* source) const {
    return FillColorTable(target, source, color::DibPixelRows(source));
}

int BitmapConverter::FillColorTable(BITMAPINFOHEADER* target, const BITMAPINFOHEADER* source,
                                    const std::uint8_t* rows) const {
    // An 8-bit target is the one whose table has exactly the 256 entries a popularity palette
    // fills.
    if (target->biBitCount != 8) return 0;
    BuildPopularityPalette(source, rows, ColorTable(target));
    return 1;
}

std::uint8_t* BitmapConverter::Convert(const BITMAPINFOHEADER* source, std::int32_t width, std::int32_t height,
                                       std::uint16_t bitCount, std::int32_t stretch) const {
    // biSize is checked first because DibPixelRows counts the header's length from it.
    if (source == nullptr || source->biSize != kHeaderSize) return nullptr;
    return Convert(source, color::DibPixelRows(source), width, height, bitCount, stretch);
}

std::uint8_t* BitmapConverter::Convert(const BITMAPINFOHEADER* source, const std::uint8_t* rows, std::int32_t width,
                                       std::int32_t height, std::uint16_t bitCount, std::int32_t /*stretch*/) const {
    if (source == nullptr || rows == nullptr || source->biSize != kHeaderSize) return nullptr;
    const unsigned depth = source->biBitCount;
    if (!IsDeep(depth) || bitCount != 8 || width != source->biWidth || height != source->biHeight) return nullptr;
    // RowStrideFits is checked before RowStride is computed, so the stride arithmetic below works
    // on a width that fits.
    if (width <= 0 || height <= 0 || !RowStrideFits(static_cast<std::uint32_t>(width), depth)) return nullptr;

    // The result is the one block the rows are mapped into, sized before
    // anything is allocated.
    const std::size_t sourceStride = RowStride(static_cast<std::uint32_t>(width), depth);
    const std::size_t stride = RowStride(static_cast<std::uint32_t>(width), 8);
    std::size_t resultSize = 0;
    // Any overflow in stride x height plus the header block rejects the request before anything is
    // allocated.
    if (!platform::CheckedMultiply(stride, static_cast<std::size_t>(height), &resultSize) ||
        !platform::CheckedAdd(kTargetHeaderBlock, resultSize, &resultSize)) {
        return nullptr;
    }
    platform::Block result(resultSize);
    if (!result) return nullptr;
    auto* target = reinterpret_cast<BITMAPINFOHEADER*>(result.get());
    target->biSize = kHeaderSize;
    target->biWidth = width;
    target->biHeight = height;
    target->biPlanes = 1;
    target->biBitCount = 8;
    // The checks above make the source deep, bottom-up and of the target's size, so the palette is
    // built here.
    FillColorTable(target, source, rows);

    NearestColor nearest(ColorTable(target), 256);
    // On this return the result Block still owns its memory and gives it up.
    if (!nearest.ok()) return nullptr;
    // With biClrUsed left zero in the zeroed block, an 8-bit header counts 256 entries, so the
    // rows start after the full table.
    std::uint8_t* out = color::DibPixelRows(target);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y, rows += sourceStride, out += stride) {
        // 16-bit pixels are decoded one at a time through ReadPixel; 24- and 32-bit rows go whole
        // to FindRow with 3 or 4 bytes per pixel.
        if (depth == 16) {
            for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
                const Bgr c = ReadPixel(rows + 2 * x, 16);
                out[x] = nearest.Find(c.blue, c.green, c.red);
            }
        } else {
            nearest.FindRow(rows, depth / 8, static_cast<std::size_t>(width), out);
        }
    }
    // Ownership passes to the caller here, so the destructor of result frees nothing.
    return result.release();
}

}  // namespace brisolent::color
