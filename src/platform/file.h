// Files: the private temporary file a stream is built in, and the
// destination it is saved to.
#pragma once

#include <cstddef>
#include <cstdint>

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

    // The destination: created empty or truncated, write-only. Sync() puts
    // its contents on the device.
    static File CreateDestination(const char* path, int* error);

    bool IsOpen() const { return handle_ != kClosed; }

    // Writes at the current position; returns the number of bytes written,
    // which is less than `length` when the write failed or fell short.
    std::size_t Write(const void* data, std::size_t length);
    // Reads up to `length` bytes; returns the number read (less at the end
    // of the file or on failure).
    std::size_t Read(void* data, std::size_t length);
    bool Seek(std::uint64_t offset);
    // Cuts the file to `length` bytes.
    bool Truncate(std::uint64_t length);
    bool Sync();

    // Copies `length` bytes from `source`'s current position to this file's
    // inside the kernel, without passing them through memory. kUnsupported,
    // with nothing copied, where the system cannot; kFailed when the source
    // ends early or a transfer fails.
    enum class CopyResult { kCopied, kUnsupported, kFailed };
    CopyResult CopyFrom(File& source, std::uint64_t length);

    // Closes the file; false when the system reports that closing failed.
    bool Close();

private:
    // A descriptor, or on Windows a HANDLE, whose invalid value is also -1.
    using Handle = std::intptr_t;
    static constexpr Handle kClosed = -1;

    explicit File(Handle handle) : handle_(handle) {}
    Handle handle_ = kClosed;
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
