/*
 * Wraps a temporary file as a byte sink that counts every byte asked of it and remembers the first
 * failed write's error code, so a caller can check once at the end.
 */
#include "gif/stream_file.h"


namespace brisolent::gif {

bool StreamFile::Open(int* error) {
    file_ = platform::File::CreateTemporary(error);
    byteCount_ = 0;
    writeFailed_ = false;
    writeError_ = 0;
    return file_.IsOpen();
}

void StreamFile::Failed(int error) {
    // Only the first error code is kept; later failures just keep the flag set.
    if (!writeFailed_) writeError_ = error;
    writeFailed_ = true;
}

void StreamFile::Append(const std::uint8_t* data, std::size_t length) { AppendChecked(data, length); }

bool StreamFile::AppendChecked(const std::uint8_t* data, std::size_t length) {
    // The count grows before the write, so it stays the stream's intended length even when the
    // write comes up short.
    byteCount_ += length;
    int error = 0;
    bool whole = file_.Write(data, length, &error) == length;
    if (!whole) Failed(error);
    return whole;
}

bool StreamFile::Overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
    int error = 0;
    bool whole = file_.Seek(offset, &error) && file_.Write(data, length, &error) == length;
    if (!whole) Failed(error);
    return whole;
}

bool StreamFile::Rewind(std::uint64_t length) {
    int error = 0;
    // Seeking to the cut lets appends go on from there; byteCount changes only when both steps
    // succeed.
    bool done = file_.Truncate(length, &error) && file_.Seek(length, &error);
    if (done) {
        byteCount_ = length;
    } else {
        Failed(error);
    }
    return done;
}

void StreamFile::Close() {
    file_.Close();
    byteCount_ = 0;
    writeFailed_ = false;
    writeError_ = 0;
}

}  // namespace brisolent::gif
