#include "gif/stream_file.h"


namespace brisolent::gif {

bool StreamFile::Open(int* error) {
    file_ = platform::File::CreateTemporary(error);
    byteCount_ = 0;
    writeFailed_ = false;
    return file_.IsOpen();
}

void StreamFile::Append(const std::uint8_t* data, std::size_t length) { AppendChecked(data, length); }

bool StreamFile::AppendChecked(const std::uint8_t* data, std::size_t length) {
    byteCount_ += length;
    bool whole = file_.Write(data, length) == length;
    if (!whole) writeFailed_ = true;
    return whole;
}

bool StreamFile::Overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
    bool whole = file_.Seek(offset) && file_.Write(data, length) == length;
    if (!whole) writeFailed_ = true;
    return whole;
}

bool StreamFile::Rewind(std::uint64_t length) {
    bool done = file_.Truncate(length) && file_.Seek(length);
    if (done) {
        byteCount_ = length;
    } else {
        writeFailed_ = true;
    }
    return done;
}

void StreamFile::Close() {
    file_.Close();
    byteCount_ = 0;
    writeFailed_ = false;
}

}  // namespace brisolent::gif
