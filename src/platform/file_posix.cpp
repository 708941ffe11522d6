// The file services on POSIX systems; file_win32.cpp has the Windows ones.
#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/faults.h"
#include "platform/file.h"

namespace brisolent::platform {

bool TemporaryDirectory(char* out, std::size_t capacity) {
    const char* dir = getenv("TMPDIR");
    struct stat info;
    if (dir == nullptr || dir[0] == '\0' || stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) {
        dir = "/tmp";
    }
    std::size_t length = strlen(dir);
    while (length > 1 && dir[length - 1] == '/') --length;
    if (length + 1 > capacity) return false;
    memcpy(out, dir, length);
    out[length] = '\0';
    return true;
}

File File::CreateTemporary(int* error) {
    char dir[PATH_MAX];
    if (!TemporaryDirectory(dir, sizeof dir)) {
        *error = ENAMETOOLONG;
        return File();
    }
    int fd = -1;
#ifdef O_TMPFILE
    // A file without a name: nobody can open it, and it vanishes on close.
    fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return File(fd);
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        *error = errno;
        return File();
    }
#endif
    // Where the file system has no unnamed files: a fresh unique name, never
    // an existing file or link, removed at once.
    char name[PATH_MAX];
    if (snprintf(name, sizeof name, "%s/Brisolent.tmp.XXXXXX", dir) >= static_cast<int>(sizeof name)) {
        *error = ENAMETOOLONG;
        return File();
    }
    fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return File();
    }
    unlink(name);
    return File(fd);
}

File File::CreateDestination(const char* path, int* error) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = errno;
        return File();
    }
    return File(fd);
}

namespace {

// Moves `length` bytes with `transfer` (read or write), carrying on after
// interruptions and partial transfers; returns how many bytes moved.
template <typename Bytes, typename Transfer>
std::size_t TransferAll(Bytes* bytes, std::size_t length, Transfer transfer) {
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = transfer(bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

std::size_t File::Write(const void* data, std::size_t length) {
    if (handle_ == kClosed || !AllowTransfer(Transfer::kWrite, &length)) return 0;
    const int descriptor = static_cast<int>(handle_);
    return TransferAll(static_cast<const char*>(data), length,
                       [descriptor](const char* at, std::size_t n) { return write(descriptor, at, n); });
}

std::size_t File::Read(void* data, std::size_t length) {
    if (handle_ == kClosed || !AllowTransfer(Transfer::kRead, &length)) return 0;
    const int descriptor = static_cast<int>(handle_);
    return TransferAll(static_cast<char*>(data), length,
                       [descriptor](char* at, std::size_t n) { return read(descriptor, at, n); });
}

bool File::Seek(std::uint64_t offset) {
    if (handle_ == kClosed) return false;
    return lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool File::Truncate(std::uint64_t length) {
    return handle_ != kClosed && ftruncate(static_cast<int>(handle_), static_cast<off_t>(length)) == 0;
}

const char* ErrorText(int error) { return strerror(error); }

File::CopyResult File::CopyFrom(File& source, std::uint64_t length) {
#if defined(__linux__)
    if (!IsOpen() || !source.IsOpen()) return CopyResult::kFailed;
    FaultInjector* injector = CurrentFaultInjector();
    if (injector != nullptr && !injector->AllowKernelCopy()) return CopyResult::kUnsupported;
    std::uint64_t done = 0;
    while (done < length) {
        std::size_t chunk = length - done < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(length - done)
                                                                     : std::size_t{1} << 30;
        bool cutShort = false;
        if (injector != nullptr) {
            WriteFault fault = injector->BeforeRead(chunk);
            if (fault == WriteFault::kFail) return CopyResult::kFailed;
            cutShort = fault == WriteFault::kShort;
            if (cutShort) chunk /= 2;
        }
        ssize_t n = chunk == 0 ? 0 : copy_file_range(source.handle_, nullptr, handle_, nullptr, chunk, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            bool unsupported = errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP;
            return done == 0 && unsupported ? CopyResult::kUnsupported : CopyResult::kFailed;
        }
        done += static_cast<std::uint64_t>(n);
        if (n == 0 || cutShort) return CopyResult::kFailed;
    }
    return CopyResult::kCopied;
#else
    (void)source;
    (void)length;
    return CopyResult::kUnsupported;
#endif
}

bool File::Sync() { return handle_ != kClosed && fsync(static_cast<int>(handle_)) == 0; }

bool File::Close() {
    if (handle_ == kClosed) return true;
    int fd = static_cast<int>(handle_);
    handle_ = kClosed;
    return close(fd) == 0;
}

}  // namespace brisolent::platform

#endif  // !_WIN32
