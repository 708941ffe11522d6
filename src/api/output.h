// Where an encoder's bytes go: the caller's write function or a file that
// appears whole at the end, behind one small interface, and the buffer in
// front of it that hands the bytes over in large pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "brisolent.h"
#include "lzw/byte_sink.h"
#include "platform/file.h"
#include "platform/memory.h"

namespace brisolent::api {

class Output {
public:
    virtual ~Output() = default;
    // Takes all `length` bytes; false, with error() saying why, when it
    // could not.
    virtual bool Write(const std::uint8_t* data, std::size_t length) = 0;
    // After the last byte: makes the output whole (a file is put in place).
    virtual bool Commit() = 0;
    // Without Commit the output is given up when it is destroyed.
    const char* error() const { return error_; }

protected:
    char error_[512] = "";
};

class CallbackOutput : public Output {
public:
    CallbackOutput(brisolent_write_fn write, void* user) : write_(write), user_(user) {}
    bool Write(const std::uint8_t* data, std::size_t length) override;
    bool Commit() override { return true; }

private:
    brisolent_write_fn write_;
    void* user_;
};

// A file built beside its destination and renamed into place by Commit;
// destroyed uncommitted, it is removed and the destination left as it was.
class FileOutput : public Output {
public:
    // Creates the new file for `path`; false with error() saying why.
    bool Open(const char* path);
    bool Write(const std::uint8_t* data, std::size_t length) override;
    bool Commit() override;

private:
    bool Failed(const char* what, int error);

    platform::ReplacementFile file_;
    std::string path_;  // for messages
};

// Gathers bytes into pieces of kPiece bytes for an Output. After a failed
// write it drops everything and remembers the failure.
class BufferedSink : public lzw::ByteSink {
public:
    static constexpr std::size_t kPiece = 128 * 1024;

    // False when the buffer cannot be had.
    bool Open(Output* output);
    void Append(const std::uint8_t* data, std::size_t length) override;
    // Hands over what is buffered.
    bool Flush();
    bool failed() const { return failed_; }
    // The bytes that complete the piece being buffered: after an Append of
    // that many, Appends of whole pieces go to the output without a copy.
    std::size_t room() const { return kPiece - used_; }
    // Stops writing: later bytes are dropped.
    void Close() { failed_ = true; }

private:
    Output* output_ = nullptr;
    platform::Block buffer_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace brisolent::api
