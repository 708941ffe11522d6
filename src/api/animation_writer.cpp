/*
 * Builds a GIF in a temporary stream file through a fixed calling order. BeginStream writes the
 * signature, the logical screen descriptor and an optional global table; WriteLoopExtension may
 * follow, but only before any frame; AddFrame appends image records; EndStream writes the trailer
 * and rewrites the screen size; SaveStream copies the whole stream into the destination through a
 * replacement file. The flags loopWritten_, framesAdded_ and ended_ hold that order. Every public
 * method returns 1 through Succeed or 0 through Fail or FailAt, and leaves the reason in error_.
 */
#include "api/animation_writer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "color/dib.h"
#include "gif/frame.h"
#include "gif/source_frame.h"
#include "gif/records.h"
#include "platform/file.h"
#include "platform/memory.h"

namespace brisolent::api {

namespace {
// 1 MiB: the one buffer used when the destination cannot copy inside the kernel.
constexpr std::size_t kCopyChunk = 1 << 20;
constexpr const char* kNoStream = "no stream is open";
constexpr const char* kEnded = "the stream has ended: only SaveStream may follow EndStream";
}  // namespace

// vsnprintf cuts a long reason to fit error_ and still ends it with a terminator, so LastError
// always returns a whole C string.
int AnimationWriter::Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error_, sizeof error_, format, args);
    va_end(args);
    return 0;
}

// Only one stream at a time: a second BeginStream is refused until SaveStream closes the first.
int AnimationWriter::BeginStream(const BITMAPINFOHEADER* header, std::int32_t globalColorTable) {
    if (file_.IsOpen()) return Fail("a stream is already open");
    gif::SourceFrame source;
    if (const char* reason = gif::CheckSourceFrame(header, false, &source)) return Fail("%s", reason);
    // The stream's colours: an indexed header's own table, else the cube.
    const unsigned depth = source.indexed() ? source.depth : 8;
    const RGBQUAD* table = source.indexed() ? source.colors() : color::CubePalette();

    int error = 0;
    if (!file_.Open(&error)) {
        char dir[4096] = "";
        // The directory is looked up only to name it in the message; if the lookup fails, the
        // message shows an empty path.
        platform::TemporaryDirectory(dir, sizeof dir);
        return FailAt("cannot create the temporary file in", dir, platform::ErrorText(error));
    }
    // Every per-stream flag is reset, so a stream begun after an earlier one was saved or
    // discarded keeps none of its state.
    screen_.width = source.width;
    screen_.height = source.height;
    interlaced_ = false;
    loopWritten_ = false;
    framesAdded_ = false;
    ended_ = false;

    gif::WriteSignature(file_);
    if (file_.writeFailed()) {
        // The stream never began: nothing is left open.
        error = file_.writeError();
        file_.Close();
        return Fail("cannot write the temporary file: %s", platform::ErrorText(error));
    }
    std::uint8_t screen[gif::screen::kSize];
    gif::BuildScreenDescriptor(screen, static_cast<std::uint16_t>(screen_.width),
                               static_cast<std::uint16_t>(screen_.height), depth, globalColorTable != 0);
    file_.Append(screen, sizeof screen);
    if (globalColorTable != 0) {
        // A table has 1 << depth entries: depth 8 gives 256, and an indexed header of depth 4
        // gives 16.
        gif::WriteColorTable(file_, table, 1u << depth);
    }
    return Succeed();
}

int AnimationWriter::WriteLoopExtension() {
    if (!file_.IsOpen()) return Fail(kNoStream);
    if (ended_) return Fail(kEnded);
    // The extension must come at most once and before any frame, so it sits between the screen
    // data and the first image.
    if (framesAdded_) return Fail("the loop extension goes before the first frame");
    if (loopWritten_) return Fail("the loop extension is already written");
    gif::WriteLoopExtension(file_);
    loopWritten_ = true;
    return Succeed();
}

int AnimationWriter::AddFrame(const BITMAPINFOHEADER* header, const void* bits, const FrameOptions* options) {
    if (!file_.IsOpen()) return Fail(kNoStream);
    if (ended_) return Fail(kEnded);
    // gif::AddFrame returns null on success or a reason; interlaced_ and converter_ carry over
    // from one frame to the next.
    if (const char* reason = gif::AddFrame(file_, screen_, interlaced_, converter_, header, bits, options)) {
        return Fail("%s", reason);
    }
    framesAdded_ = true;
    return Succeed();
}

int AnimationWriter::EndStream() {
    if (!file_.IsOpen()) return Fail(kNoStream);
    if (ended_) return Fail("the stream has already ended");
    // Set first, so a second EndStream is refused even though the trailer has already been written
    // once.
    ended_ = true;
    gif::WriteTrailer(file_);
    std::uint8_t size[4];
    gif::PutLe16(size, static_cast<std::uint16_t>(screen_.width));
    gif::PutLe16(size + 2, static_cast<std::uint16_t>(screen_.height));
    // Width then height, each 16-bit little-endian: a 320x200 screen writes the bytes 40 01 C8 00.
    file_.Overwrite(gif::screen::kFileOffset, size, sizeof size);
    return Succeed();
}

const char* AnimationWriter::CopyStream(platform::ReplacementFile& destination, int* error) {
    constexpr const char* kReadBack = "cannot read the temporary file back";
    constexpr const char* kWrite = "cannot write";
    if (!file_.file().Seek(0, error)) return kReadBack;
    // Inside the kernel where it can, else in 1 MiB chunks: never a buffer
    // the size of the stream.
    switch (destination.CopyFrom(file_.file(), file_.byteCount(), error)) {
        case platform::File::CopyResult::kCopied:
            return nullptr;
        case platform::File::CopyResult::kFailed:
            return kWrite;
        case platform::File::CopyResult::kUnsupported:
            break;
    }
    platform::Block chunk(kCopyChunk);
    if (!chunk) return "out of memory";
    // A 2.5 MiB stream goes as two full chunks and then one of 0.5 MiB.
    for (std::uint64_t remaining = file_.byteCount(); remaining > 0;) {
        std::size_t length = remaining < kCopyChunk ? static_cast<std::size_t>(remaining) : kCopyChunk;
        // A short read counts as a failure, just as an error does.
        if (file_.file().Read(chunk.get(), length, error) != length) return kReadBack;
        if (!destination.Write(chunk.get(), length, error)) return kWrite;
        remaining -= length;
    }
    return nullptr;
}

// The 6 fixed bytes are the space and quote before the path, the quote, colon and space after it,
// and the terminator. With a 20-byte what, a 30-byte reason and the 512-byte buffer, room is 456;
// a 600-byte path then keeps its first 226 and last 227 bytes around "...".
int AnimationWriter::FailAt(const char* what, const char* path, const char* reason) {
    // The reason always shows: a path too long for the message loses its middle.
    std::size_t fixed = std::strlen(what) + std::strlen(reason) + 6;
    std::size_t room = fixed < sizeof error_ ? sizeof error_ - fixed : 0;
    std::size_t length = std::strlen(path);
    if (length <= room) return Fail("%s '%s': %s", what, path, reason);
    std::size_t head = room > 3 ? (room - 3) / 2 : 0;
    std::size_t tail = room > 3 ? room - 3 - head : 0;
    return Fail("%s '%.*s...%s': %s", what, static_cast<int>(head), path, path + length - tail, reason);
}

int AnimationWriter::SaveStream(const char* path) {
    if (!file_.IsOpen()) return Fail(kNoStream);
    // A null path discards the stream: it is closed unsaved, and the call counts as a success.
    if (path == nullptr) {
        file_.Close();
        return Succeed();
    }
    // Without its trailer and final screen size the stream is no GIF: it
    // stays open for EndStream.
    if (!ended_) return Fail("the stream has not ended: call EndStream before saving");
    if (file_.writeFailed()) {
        // Do not replace whatever the destination holds with a damaged stream.
        int error = file_.writeError();
        file_.Close();
        return Fail("a write to the temporary file failed (%s); the stream is lost", platform::ErrorText(error));
    }
    // The new file is built beside the destination and renamed into place:
    // until then, and after any failure, the destination is as it was.
    int error = 0;
    platform::ReplacementFile destination;
    if (!destination.Open(path, &error)) {
        file_.Close();
        return FailAt("cannot create destination", path, platform::ErrorText(error));
    }
    const char* failure = CopyStream(destination, &error);
    if (failure == nullptr && !destination.Commit(&error)) failure = "cannot put the new file in place at";
    // From here on the temporary file is closed whatever happens, so a failed save also loses the
    // stream.
    file_.Close();
    if (failure != nullptr) {
        destination.Abandon();
        return FailAt(failure, path, platform::ErrorText(error));
    }
    return Succeed();
}

}  // namespace brisolent::api
