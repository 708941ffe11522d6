/*
 * Decodes GIF bytes with giflib into plain structs. DGifOpen pulls the bytes through ReadMemory
 * from a cursor over the caller's vector, DGifSlurp loads every image, and the fields are copied
 * out before the handle is closed. On any failure, ok stays false and error holds giflib's
 * message. Screen size, palettes, the loop count and each frame's box, indices and control values
 * are copied out.
 */
#include "support/gif_decode.h"

#include <gif_lib.h>

#include <cstring>

#include "support/scratch.h"

namespace brisolent::testing {

namespace {

struct Memory {
    const std::vector<std::uint8_t>* bytes;
    std::size_t position;
};

// Hands over at most the bytes that remain. Near the end it returns a short count, and once the
// cursor is at the end it returns 0.
int ReadMemory(GifFileType* gif, GifByteType* out, int length) {
    auto* memory = static_cast<Memory*>(gif->UserData);
    std::size_t left = memory->bytes->size() - memory->position;
    std::size_t n = static_cast<std::size_t>(length) < left ? static_cast<std::size_t>(length) : left;
    if (n > 0) std::memcpy(out, memory->bytes->data() + memory->position, n);
    memory->position += n;
    return static_cast<int>(n);
}

// A null map means the file or frame has no table. It gives an empty palette, which the decoded
// structs take to mean "none".
std::vector<Rgb> Palette(const ColorMapObject* map) {
    std::vector<Rgb> palette;
    if (map == nullptr) return palette;
    for (int i = 0; i < map->ColorCount; ++i) {
        palette.push_back(Rgb{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    }
    return palette;
}

}  // namespace

DecodedGif DecodeGif(const std::vector<std::uint8_t>& bytes) {
    DecodedGif result;
    Memory memory{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&memory, ReadMemory, &error);
    if (gif == nullptr) {
        result.error = GifErrorString(error);
        return result;
    }
    // giflib reads a frameless file to its trailer and then reports that it
    // found no image; such a file is complete.
    if (DGifSlurp(gif) != GIF_OK && !(gif->Error == D_GIF_ERR_NO_IMAG_DSCR && gif->ImageCount == 0)) {
        result.error = GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        return result;
    }
    result.screenWidth = gif->SWidth;
    result.screenHeight = gif->SHeight;
    result.colorResolution = gif->SColorResolution;
    result.globalPalette = Palette(gif->SColorMap);
    // giflib files the loop extension with the first image's extensions, or
    // with the file's when there is no image.
    auto findLoop = [&result](const ExtensionBlock* blocks, int count) {
        // The loop needs a pair: an 11-byte NETSCAPE2.0 block followed by a 3-byte sub-block whose
        // first byte is 1. That is why i stops one short of count. The count is little-endian, so
        // bytes 0x05 0x00 give 5. When several pairs match, the last one wins.
        for (int i = 0; i + 1 < count; ++i) {
            if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
                std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0 && blocks[i + 1].ByteCount == 3 &&
                blocks[i + 1].Bytes[0] == 1) {
                result.loops = true;
                result.loopCount = blocks[i + 1].Bytes[1] | (blocks[i + 1].Bytes[2] << 8);
            }
        }
    };
    findLoop(gif->ExtensionBlocks, gif->ExtensionBlockCount);
    // The file-level blocks are searched first, then the first image's blocks. A match in the
    // image's blocks overwrites the earlier one.
    if (gif->ImageCount > 0) findLoop(gif->SavedImages[0].ExtensionBlocks, gif->SavedImages[0].ExtensionBlockCount);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        DecodedFrame frame;
        frame.left = image.ImageDesc.Left;
        frame.top = image.ImageDesc.Top;
        frame.width = image.ImageDesc.Width;
        frame.height = image.ImageDesc.Height;
        frame.interlaced = image.ImageDesc.Interlace;
        frame.localPalette = Palette(image.ImageDesc.ColorMap);
        // RasterBits holds width × height indices, one byte each. An empty frame copies nothing.
        frame.indices.assign(image.RasterBits, image.RasterBits + static_cast<std::size_t>(frame.width) * frame.height);
        GraphicsControlBlock control;
        // hasControl comes from scanning the frame's own blocks for a graphics control extension.
        // It is kept apart from the values copied out of `control`.
        if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) {
            for (int e = 0; e < image.ExtensionBlockCount; ++e) {
                if (image.ExtensionBlocks[e].Function == GRAPHICS_EXT_FUNC_CODE) frame.hasControl = true;
            }
            frame.delay = control.DelayTime;
            frame.disposal = control.DisposalMode;
            frame.userInput = control.UserInputFlag;
            frame.transparentIndex = control.TransparentColor;
        }
        result.frames.push_back(std::move(frame));
    }
    // The frames were copied out first because SavedImages belongs to the handle being closed
    // here.
    DGifCloseFile(gif, &error);
    result.ok = true;
    return result;
}

DecodedGif DecodeGifFile(const std::string& path) { return DecodeGif(ReadFileBytes(path)); }

}  // namespace brisolent::testing
