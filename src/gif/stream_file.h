// The file a stream is built in, with the count of bytes appended to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzw/byte_sink.h"
#include "platform/file.h"

namespace brisolent::gif {

class StreamFile : public lzw::ByteSink {
public:
    // Opens a fresh private temporary file; false with *error set to the
    // system's error code (platform::ErrorText describes it).
    bool Open(int* error);
    bool IsOpen() const { return file_.IsOpen(); }

    // Appends at the current position. byteCount grows by `length` whatever
    // the write reports; a short write is remembered.
    void Append(const std::uint8_t* data, std::size_t length) override;
    // Like Append, but says whether every byte was written.
    bool AppendChecked(const std::uint8_t* data, std::size_t length);

    // Overwrites bytes in place at `offset`; byteCount is not changed.
    bool Overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t length);

    // Cuts the file back to `length` bytes (a frame that could not be
    // finished) and appends from there again.
    bool Rewind(std::uint64_t length);

    std::uint64_t byteCount() const { return byteCount_; }
    bool writeFailed() const { return writeFailed_; }
    // The system's error code for the first failed write (0 when none).
    int writeError() const { return writeError_; }

    platform::File& file() { return file_; }
    // Closes, and so deletes, the file; forgets the stream.
    void Close();

private:
    void Failed(int error);

    platform::File file_;
    std::uint64_t byteCount_ = 0;
    bool writeFailed_ = false;
    int writeError_ = 0;
};

}  // namespace brisolent::gif
