// Drives the encoder object with configs and frames from the input: every
// pixel layout, strides of each sign, palettes, positions, and values out of
// range. Whatever was accepted must decode (giflib) to as many frames as
// were accepted, on the screen that was asked for.
#include <gif_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brisolent.h"
#include "fuzz_input.h"

namespace {

using brisolent::fuzz::Input;

// The GIF bytes the encoder writes, gathered by Collect and then read back by giflib through
// ReadMemory, which advances `position` as its cursor.
struct Memory {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    bool fail = false;
};

// The config's write callback: it appends each piece in order; returning 1 once `fail` is set
// reports a write failure to the encoder.
int BRISOLENT_CALL Collect(void* user, const void* data, std::size_t size) {
    auto* memory = static_cast<Memory*>(user);
    if (memory->fail) return 1;
    memory->bytes.insert(memory->bytes.end(), static_cast<const std::uint8_t*>(data),
                         static_cast<const std::uint8_t*>(data) + size);
    return 0;
}

// giflib's input function: it copies at most `length` bytes from the cursor and returns how many
// it copied. For example, with 10 bytes left and a request for 16, it copies 10 and returns 10;
// every later call returns 0.
int ReadMemory(GifFileType* gif, GifByteType* out, int length) {
    auto* memory = static_cast<Memory*>(gif->UserData);
    const std::size_t left = memory->bytes.size() - memory->position;
    const std::size_t n = static_cast<std::size_t>(length) < left ? static_cast<std::size_t>(length) : left;
    std::memcpy(out, memory->bytes.data() + memory->position, n);
    memory->position += n;
    return static_cast<int>(n);
}

// Aborts so that the fuzzer records the input as a crash; `a` and `b` carry the two values that
// disagreed.
[[noreturn]] void Fault(const char* what, long a, long b) {
    std::fprintf(stderr, "encoder fuzzer: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

// With `whole` every accepted frame is one image; otherwise unchanged frames
// may fold into the one before, but the display time adds up the same.
void CheckDecodes(Memory& memory, int frames, bool whole, std::uint64_t delays, std::uint32_t width,
                  std::uint32_t height) {
    int error = 0;
    GifFileType* gif = DGifOpen(&memory, ReadMemory, &error);
    if (gif == nullptr) Fault("giflib cannot open the GIF", error, 0);
    if (DGifSlurp(gif) != GIF_OK) Fault("giflib cannot read the GIF", gif->Error, 0);
    // Folding may merge frames, so without `whole` only at least one image is required.
    if (whole ? gif->ImageCount != frames : gif->ImageCount < 1) Fault("frame count differs", gif->ImageCount, frames);
    std::uint64_t shown = 0;
    // Images without a graphics control block add nothing. For example, frames with delays 3 and 5
    // folded into one image must still sum to 8.
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock control;
        if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) shown += static_cast<std::uint64_t>(control.DelayTime);
    }
    if (shown != delays) Fault("display time differs", static_cast<long>(shown), static_cast<long>(delays));
    // A zero width means no screen size was known, and the check is skipped.
    if (width != 0 && (gif->SWidth != static_cast<int>(width) || gif->SHeight != static_cast<int>(height))) {
        Fault("screen differs", gif->SWidth, gif->SHeight);
    }
    for (int i = 0; i < gif->ImageCount; ++i) {
        const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
        if (d.Left + d.Width > gif->SWidth || d.Top + d.Height > gif->SHeight) Fault("frame off the screen", i, 0);
        // A local table wins over the global one; an image with neither has no colours to index.
        const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
        if (map == nullptr) Fault("frame without a colour table", i, 0);
        const GifByteType* bits = gif->SavedImages[i].RasterBits;
        // Every raster index must be below the count of the table in use.
        for (long k = 0; k < static_cast<long>(d.Width) * d.Height; ++k) {
            if (bits[k] >= map->ColorCount) Fault("index past the table", i, bits[k]);
        }
    }
    DGifCloseFile(gif, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Memory memory;
    // A zeroed config, so that fields the input does not set stay at their defaults.
    brisolent_config config{};
    config.size = sizeof config;
    config.write = Collect;
    config.user = &memory;
    // Each bit of `shape` decides whether one optional field is drawn from the input; bit 0x80
    // puts an arbitrary byte in `size`.
    const std::uint8_t shape = in.Byte();
    if (shape & 0x80) config.size = in.Byte();
    if (shape & 0x40) {
        config.width = in.Byte() % 80;
        config.height = in.Byte() % 60;
    }
    // As a signed byte, loop ranges over -128..127, which reaches -1, 0, positive repeats and
    // negatives the header does not define.
    config.loop = static_cast<std::int8_t>(in.Byte());
    // `% 5` reaches 4, one past the last palette and dither value.
    config.palette = in.Byte() % 5;
    config.dither = in.Byte() % 5;
    if (shape & 0x20) {
        // One draw in three gives 0, 1 or 2; otherwise colors is 2..257. Quality is 0..101. Both
        // ranges pass their limits by design.
        config.colors = in.Byte() % 3 == 0 ? in.Byte() % 3 : 2 + in.Byte();
        config.quality = in.Byte() % 102;
    }
    if (shape & 0x10) config.threads = in.Byte() % 3;
    // The C++ remainder of a signed byte lies in -2..2, so both -1 (every frame whole) and
    // out-of-range values occur.
    if (shape & 0x08) config.optimize = static_cast<std::int8_t>(in.Byte()) % 3;

    brisolent_encoder* encoder = nullptr;
    if (brisolent_new(&config, &encoder) != BRISOLENT_OK) {
        if (encoder != nullptr || brisolent_error(nullptr)[0] == '\0') Fault("refusal without a reason", 0, 0);
        return 0;
    }
    int accepted = 0;
    std::uint64_t delays = 0;
    // The expected screen starts from the config; a zero width is replaced by the first accepted
    // frame's size.
    std::uint32_t screenWidth = config.width, screenHeight = config.height;
    for (int n = in.Byte() % 6; n > 0 && !in.empty(); --n) {
        brisolent_frame frame{};
        // When the low five bits are zero (one value in 32), an arbitrary byte replaces `size`.
        frame.size = (in.Byte() & 0x1F) == 0 ? in.Byte() : sizeof frame;
        frame.format = in.Byte() % 6;
        frame.width = in.Byte() % 48;
        frame.height = in.Byte() % 40;
        // Formats 0 and 1 count 4 bytes, INDEXED8 counts 1, and the rest, including the unknown
        // format 5, count 3.
        const unsigned pixelBytes = frame.format <= BRISOLENT_BGRA8 ? 4 : frame.format == BRISOLENT_INDEXED8 ? 1 : 3;
        const std::size_t row = static_cast<std::size_t>(frame.width) * pixelBytes;
        const std::uint8_t strideMode = in.Byte();
        // Bits 2..7 add 0..8 padding bytes to the row; the low two bits choose a packed, positive,
        // negative or arbitrary signed-byte stride.
        const std::size_t pitch = row + (strideMode >> 2) % 9;
        switch (strideMode & 3) {
            case 0: frame.stride = 0; break;
            case 1: frame.stride = static_cast<std::ptrdiff_t>(pitch); break;
            case 2: frame.stride = -static_cast<std::ptrdiff_t>(pitch); break;
            default: frame.stride = static_cast<std::int8_t>(in.Byte()); break;
        }
        frame.x = in.Byte() % 40;
        frame.y = in.Byte() % 30;
        // Adding 65536 pushes the delay past its maximum.
        frame.delay = in.U16() + ((in.Byte() & 0x3F) == 0 ? 65536u : 0u);
        frame.palette_size = in.Byte() % 258;
        // Exactly the bytes that the frame announces, so that ASan sees any
        // read past them. A bad stride may announce fewer: those reads are
        // refused before they happen.
        const std::size_t pitchBytes = frame.stride == 0 ? row : pitch;
        // The last row carries no padding. For example, width 10 in RGB8 gives a 30-byte row; with
        // a pitch of 33 and a height of 4 that is 33*3+30 = 129 bytes.
        const std::size_t bytes = frame.height == 0 ? 0 : pitchBytes * (frame.height - 1) + row;
        // The extra element keeps data() pointing at storage even when `bytes` is 0.
        std::vector<std::uint8_t> pixels(bytes + 1);
        in.Fill(pixels.data(), bytes);
        std::vector<std::uint8_t> palette(4 * static_cast<std::size_t>(frame.palette_size) + 1);
        in.Fill(palette.data(), palette.size() - 1);
        // With a negative stride, `pixels` is the last stored row, so row y at pixels + y*stride
        // walks back to the buffer's start; a pitch of 33 and a height of 4 start at offset 99.
        frame.pixels = frame.stride < 0 && bytes != 0 ? pixels.data() + pitch * (frame.height - 1) : pixels.data();
        frame.palette = (in.Byte() & 0x0F) == 0 ? nullptr : palette.data();
        const bool strideFits = frame.stride == 0 || frame.stride == static_cast<std::ptrdiff_t>(pitch) ||
                                frame.stride == -static_cast<std::ptrdiff_t>(pitch);
        if (!strideFits) {
            // Only a refusal may follow: a stride shorter than a row.
            const std::size_t reach = frame.stride < 0 ? static_cast<std::size_t>(-frame.stride)
                                                       : static_cast<std::size_t>(frame.stride);
            // The buffer was sized for `pitch`, so a stride of a row or more over several rows
            // could be accepted and read past it; such frames are skipped.
            if (reach >= row && frame.height > 1) continue;
        }
        const int code = brisolent_add_frame(encoder, &frame);
        // Accepted frames and their delays are what CheckDecodes later expects.
        if (code == BRISOLENT_OK) {
            if (accepted == 0 && screenWidth == 0) {
                screenWidth = frame.width;
                screenHeight = frame.height;
            }
            ++accepted;
            delays += frame.delay;
        } else if (brisolent_error(encoder)[0] == '\0') {
            Fault("refused frame without a reason", code, 0);
        }
    }
    // One run in eight abandons the encoder instead of finishing it.
    if ((in.Byte() & 7) == 0) {
        // Abandoned: nothing more may be written.
        const std::size_t before = memory.bytes.size();
        brisolent_free(encoder);
        if (memory.bytes.size() != before) Fault("bytes after free", 0, 0);
        return 0;
    }
    const int finished = brisolent_finish(encoder);
    brisolent_free(encoder);
    // A successful finish needs at least one accepted frame; once frames were accepted, finish
    // must succeed.
    if (finished == BRISOLENT_OK) {
        if (accepted == 0) Fault("finished without frames", 0, 0);
        // Only optimize -1 promises one image per accepted frame.
        CheckDecodes(memory, accepted, config.optimize == -1, delays, screenWidth, screenHeight);
    } else if (accepted != 0) {
        Fault("finish failed", finished, accepted);
    }
    return 0;
}
