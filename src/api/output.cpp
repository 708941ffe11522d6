/*
 * Carries the encoded bytes either to a caller's write function or to a file, collecting them
 * first in fixed pieces. BufferedSink copies appended bytes into a kPiece-sized block and hands
 * whole pieces to the Output's Write. After the first failed write the sink drops everything that
 * follows and reports the failure at Flush. Each output keeps the text of its own failure.
 */
#include "api/output.h"

#include <cstdio>
#include <cstring>

namespace brisolent::api {

// Any nonzero return counts as failure, and its value goes into the reason.
bool CallbackOutput::Write(const std::uint8_t* data, std::size_t length) {
    const int result = write_(user_, data, length);
    if (result == 0) return true;
    std::snprintf(error_, sizeof error_, "the write function returned %d", result);
    return false;
}

bool FileOutput::Failed(const char* what, int error) {
    std::snprintf(error_, sizeof error_, "cannot %s '%s': %s", what, path_.c_str(), platform::ErrorText(error));
    return false;
}

// The path is kept first so every later failure message can name the file.
bool FileOutput::Open(const char* path) {
    path_ = path;
    int error = 0;
    // `||` runs Failed only when the call fails, and Failed returns false, so the failure still
    // reaches the caller.
    return file_.Open(path, &error) || Failed("create", error);
}

bool FileOutput::Write(const std::uint8_t* data, std::size_t length) {
    int error = 0;
    return file_.Write(data, length, &error) || Failed("write", error);
}

bool FileOutput::Commit() {
    int error = 0;
    return file_.Commit(&error) || Failed("put in place", error);
}

// Reopening resets the count and the failure; false when the piece's memory cannot be had.
bool BufferedSink::Open(Output* output) {
    output_ = output;
    buffer_ = platform::Block(kPiece);
    used_ = 0;
    failed_ = false;
    return static_cast<bool>(buffer_);
}

void BufferedSink::Append(const std::uint8_t* data, std::size_t length) {
    if (failed_) return;
    if (used_ + length <= kPiece) {
        std::memcpy(buffer_.get() + used_, data, length);
        used_ += length;
        return;
    }
    // Fill the piece, hand it over, then carry on: whole pieces straight
    // from `data`, the rest into the buffer.
    const std::size_t fill = kPiece - used_;
    // Were kPiece 8, with used_ 5 and 20 bytes appended: 3 complete the buffer, which is flushed;
    // two 8-byte pieces go straight from data; the last byte starts the buffer.
    std::memcpy(buffer_.get() + used_, data, fill);
    used_ = kPiece;
    if (!Flush()) return;
    data += fill;
    length -= fill;
    while (length >= kPiece) {
        if (!output_->Write(data, kPiece)) {
            failed_ = true;
            return;
        }
        data += kPiece;
        length -= kPiece;
    }
    std::memcpy(buffer_.get(), data, length);
    used_ = length;
}

bool BufferedSink::Flush() {
    if (failed_) return false;
    // used_ is reset even when the write fails; an empty buffer writes nothing, so Flush on an
    // empty sink succeeds without calling the output.
    if (used_ != 0 && !output_->Write(buffer_.get(), used_)) failed_ = true;
    used_ = 0;
    return !failed_;
}

}  // namespace brisolent::api
