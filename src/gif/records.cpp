/*
 * Builds and writes the GIF89a records around the compressed image data: signature, screen
 * descriptor, colour tables, loop extension, each frame's control extension and image descriptor,
 * and trailer. The Build functions fill caller buffers at the offsets from records.h, packing flag
 * bits by hand. The Write functions append finished bytes to an lzw::ByteSink in the order the
 * format requires, signature first and trailer last.
 */
#include "gif/records.h"

namespace brisolent::gif {

void BuildScreenDescriptor(std::uint8_t* out, std::uint16_t width, std::uint16_t height, unsigned depth,
                           bool globalTable) {
    // Colour resolution and table size both code 2^(bits+1) entries: depth 8 gives 7 (256
    // entries), and depth 1 gives 0 (2 entries).
    unsigned bits = (depth - 1) & 7;
    PutLe16(out + screen::kWidth, width);
    PutLe16(out + screen::kHeight, height);
    // flag (bit 7), colour resolution (bits 6-4), sort (bit 3), table size (bits 2-0)
    out[screen::kPacked] = static_cast<std::uint8_t>((globalTable ? 0x80 : 0) | (bits << 4) | (globalTable ? bits : 0));
    out[screen::kBackground] = 0;
    out[screen::kAspect] = 0;
}

void BuildGraphicControl(std::uint8_t* out, const FrameOptions& options) {
    // This counts the four bytes between the size byte and the terminator: the packed flags, two
    // delay bytes and the transparent index.
    out[control::kBlockSize] = 4;
    // disposal (bits 4-2), user input (bit 1), transparent colour (bit 0)
    out[control::kPacked] = static_cast<std::uint8_t>(((options.disposal & 7) << 2) | (options.userInput ? 2 : 0) |
                                                      (options.transparent ? 1 : 0));
    out[control::kDelay] = options.delay[0];
    out[control::kDelay + 1] = options.delay[1];
    out[control::kTransparentIndex] = options.transparentIndex;
    out[control::kTerminator] = 0;
}

void BuildImageDescriptor(std::uint8_t* out, std::uint16_t left, std::uint16_t top, std::uint16_t width,
                          std::uint16_t height, unsigned depth, bool localTable, bool interlaced) {
    PutLe16(out + descriptor::kLeft, left);
    PutLe16(out + descriptor::kTop, top);
    PutLe16(out + descriptor::kWidth, width);
    PutLe16(out + descriptor::kHeight, height);
    // local table flag (bit 7), interlace (bit 6), sort (bit 5), table size (bits 2-0)
    out[descriptor::kPacked] = static_cast<std::uint8_t>((localTable ? 0x80 : 0) | (interlaced ? 0x40 : 0) |
                                                         (localTable ? ((depth - 1) & 7) : 0));
}

void WriteSignature(lzw::ByteSink& sink) {
    static const std::uint8_t kSignature[kSignatureSize] = {'G', 'I', 'F', '8', '9', 'a'};
    sink.Append(kSignature, sizeof kSignature);
}

void WriteColorTable(lzw::ByteSink& sink, const RGBQUAD* table, unsigned entries) {
    // This has room for the largest table, 256 colours of three bytes each. RGBQUAD's field order
    // is rewritten as red, green, blue, so 4 entries become 12 bytes.
    std::uint8_t rgb[256 * 3];
    for (unsigned i = 0; i < entries; ++i) {
        rgb[3 * i] = table[i].rgbRed;
        rgb[3 * i + 1] = table[i].rgbGreen;
        rgb[3 * i + 2] = table[i].rgbBlue;
    }
    sink.Append(rgb, 3u * entries);
}

void WriteLoopExtension(lzw::ByteSink& sink) { WriteLoopExtension(sink, 0); }

void WriteLoopExtension(lzw::ByteSink& sink, std::uint16_t count) {
    static const std::uint8_t kIntroducer = kExtensionIntroducer;
    static const std::uint8_t kLabel = kApplicationLabel;
    // The leading 11 is the length of the identifier that follows it.
    static const std::uint8_t kIdentifier[12] = {11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // sub-block of 3 bytes: sub-block id 1, loop count (little-endian); terminator
    std::uint8_t loop[5] = {3, 1, 0, 0, 0};
    // This fills bytes 2 and 3: a count of 3 gives {3, 1, 3, 0, 0}, and the last byte ends the
    // sub-blocks.
    PutLe16(loop + 2, count);
    sink.Append(&kIntroducer, 1);
    sink.Append(&kLabel, 1);
    sink.Append(kIdentifier, sizeof kIdentifier);
    sink.Append(loop, sizeof loop);
}

void WriteFrameHeader(lzw::ByteSink& sink, const FrameOptions& options, const std::uint8_t* imageDescriptor) {
    static const std::uint8_t kIntroducer = kExtensionIntroducer;
    static const std::uint8_t kLabel = kGraphicControlLabel;
    static const std::uint8_t kSeparator = kImageSeparator;
    std::uint8_t block[control::kSize];
    BuildGraphicControl(block, options);
    // The introducer and label come before the control block, then the separator and the caller's
    // descriptor of descriptor::kSize bytes. Any local table is left for the caller to append
    // after this.
    sink.Append(&kIntroducer, 1);
    sink.Append(&kLabel, 1);
    sink.Append(block, sizeof block);
    sink.Append(&kSeparator, 1);
    sink.Append(imageDescriptor, descriptor::kSize);
}

void WriteTrailer(lzw::ByteSink& sink) {
    static const std::uint8_t kByte = kTrailer;
    sink.Append(&kByte, 1);
}

}  // namespace brisolent::gif
