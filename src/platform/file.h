// Files: the private temporary file a stream is built in, and the new file
// that replaces the destination it is saved to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace brisolent::platform {

class File {
public:
    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.handle_;
            other.handle_ = kClosed;
        }
        return *this;
    }

    // A new, empty, read-write file in the temporary directory that no other
    // opener can reach and that the system removes when it is closed or the
    // process ends. On failure the result is not open and *error holds the
    // system's error code, which ErrorText describes.
    static File CreateTemporary(int* error);

    bool IsOpen() const { return handle_ != kClosed; }

    // Writes at the current position; returns the number of bytes written,
    // which is less than `length` when the write failed or fell short, and
    // then sets *error (when given) to the system's error code.
    std::size_t Write(const void* data, std::size_t length, int* error = nullptr);
    // Reads up to `length` bytes; returns the number read, less at the end
    // of the file or on failure, and then sets *error (when given; an I/O
    // error at the end of the file).
    std::size_t Read(void* data, std::size_t length, int* error = nullptr);
    bool Seek(std::uint64_t offset, int* error = nullptr);
    // Cuts the file to `length` bytes.
    bool Truncate(std::uint64_t length, int* error = nullptr);
    bool Sync();

    // Copies `length` bytes from `source`'s current position to this file's
    // inside the kernel, without passing them through memory. kUnsupported,
    // with nothing copied, where the system cannot; kFailed, with *error set
    // when given, when the source ends early or a transfer fails.
    enum class CopyResult { kCopied, kUnsupported, kFailed };
    CopyResult CopyFrom(File& source, std::uint64_t length, int* error = nullptr);

    // Closes the file; false when the system reports that closing failed.
    bool Close();

private:
    friend class ReplacementFile;
    // A descriptor, or on Windows a HANDLE, whose invalid value is also -1.
    using Handle = std::intptr_t;
    static constexpr Handle kClosed = -1;

    explicit File(Handle handle) : handle_(handle) {}
    Handle handle_ = kClosed;
};

// A new file built beside `path` and put in its place by Commit. Until the
// commit, and after any failure, whatever `path` held is untouched: a crash,
// a kill or a full disk never leaves a partial file under that name.
//
// The new file is created in the destination's own directory under a fresh
// hidden name, exclusively (never an existing file or link), with the mode of
// the regular file it replaces, else the usual mode for a new file. Commit
// puts its contents on the device, renames it over `path` and puts the
// directory entry on the device. A symbolic link at `path` is itself
// replaced, never followed. A destination that exists and is not a regular
// file (a device such as /dev/null, a pipe, a terminal) is written straight
// through instead, and a sync such a file does not support is not a failure.
class ReplacementFile {
public:
    ReplacementFile() = default;
    // Abandons the new file unless it was committed.
    ~ReplacementFile() { Abandon(); }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ReplacementFile(ReplacementFile&& other) noexcept
        : file_(std::move(other.file_)),
          target_(std::move(other.target_)),
          temporary_(std::move(other.temporary_)),
          straight_(other.straight_) {
        other.temporary_.clear();
    }
    ReplacementFile& operator=(ReplacementFile&& other) noexcept {
        if (this != &other) {
            Abandon();
            file_ = std::move(other.file_);
            target_ = std::move(other.target_);
            temporary_ = std::move(other.temporary_);
            other.temporary_.clear();
            straight_ = other.straight_;
        }
        return *this;
    }

    // Creates the new file for `path` (abandoning any open one); false with
    // *error set to the system's error code, which ErrorText describes.
    bool Open(const char* path, int* error);
    // Appends all `length` bytes, or returns false with *error set.
    bool Write(const void* data, std::size_t length, int* error);
    // As File::CopyFrom, into the new file.
    File::CopyResult CopyFrom(File& source, std::uint64_t length, int* error) {
        return file_.CopyFrom(source, length, error);
    }
    // Syncs, closes and renames the new file into place. On failure the new
    // file is removed, `path` is as it was and *error says why; except that
    // when the directory cannot be synced after the rename, `path` already
    // holds the new file.
    bool Commit(int* error);
    // Closes and removes the new file; `path` is as it was. Does nothing
    // when no file is open.
    void Abandon();
    bool IsOpen() const { return file_.IsOpen(); }

private:
    File file_;
    std::string target_;     // the destination's path
    std::string temporary_;  // the new file's path; empty when writing straight through
    bool straight_ = false;
};

// The directory temporary files go in: $TMPDIR when it names a directory,
// else /tmp; on Windows the user's temporary directory. Writes a
// NUL-terminated path without a trailing separator. Returns false when it
// does not fit in `capacity` bytes.
bool TemporaryDirectory(char* out, std::size_t capacity);

// A short text for an error code from the functions above (errno, or on
// Windows a GetLastError code). Valid until the next call.
const char* ErrorText(int error);

}  // namespace brisolent::platform
