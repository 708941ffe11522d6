/*
 * Decodes JPEG data with TurboJPEG into a 24-bit bottom-up frame, and reports a JPEG's size from
 * its header alone without decoding pixels. Each function creates its own decompressor, and the
 * Handle deleter frees it on every return path.
 */
#include <turbojpeg.h>

#include <memory>

#include "readers.h"

namespace brisolent::tool {

namespace {

// unique_ptr skips the deleter for a null pointer, so tjDestroy runs only on a handle that
// tjInitDecompress created.
struct HandleFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleFree>;

ReadResult Refuse(std::string text) {
    ReadResult result;
    result.error = std::move(text);
    return result;
}

}  // namespace

bool IsJpeg(const std::uint8_t* data, std::size_t size) {
    // Checks for the start-of-image marker FF D8 followed by the FF that begins the next marker.
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// IsJpeg is not called here: non-JPEG data fails in the header parse and returns false. The bit
// count is fixed at 24 to match what ReadJpeg allocates. The subsampling and colour space outputs
// are not used.
bool PeekJpegShape(const std::uint8_t* data, std::size_t size, FrameShape* shape) {
    Handle handle(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (!handle || tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height,
                                       &subsampling, &colorspace) != 0) {
        return false;
    }
    shape->width = static_cast<std::uint64_t>(width);
    shape->height = static_cast<std::uint64_t>(height);
    shape->bitCount = 24;
    return true;
}

ReadResult ReadJpeg(const std::uint8_t* data, std::size_t size) {
    if (!IsJpeg(data, size)) return Refuse("not a JPEG file");
    Handle handle(tjInitDecompress());
    if (!handle) return Refuse("cannot start the JPEG decoder");
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colorspace) != 0) {
        return Refuse(std::string("unreadable JPEG: ") + tjGetErrorStr2(handle.get()));
    }
    Dib dib;
    std::string error = AllocateDib(&dib, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 24,
                                    false);
    // AllocateDib refuses sides beyond kMaxSide, or frames over kMaxFrameBytes, before any pixel
    // is decoded.
    if (!error.empty()) return Refuse(error);
    // Rows are stored bottom row first, as the frame keeps them. A truncated
    // or damaged file is refused, not shown with grey where data is missing.
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), dib.bits.data(), width,
                      static_cast<int>(dib.stride()), height, TJPF_BGR, TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING) != 0) {
        // The pitch handed to tjDecompress2 is the padded stride, so a 3-pixel-wide frame gets 12
        // bytes a row instead of 9. TJPF_BGR gives three channels even for grey input.
        return Refuse(std::string("unreadable JPEG: ") + tjGetErrorStr2(handle.get()));
    }
    ReadResult result;
    result.dib = std::move(dib);
    return result;
}

}  // namespace brisolent::tool
