// The file services on POSIX systems; file_win32.cpp has the Windows ones.
#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/faults.h"
#include "platform/file.h"

namespace brisolent::platform {

// Falls back to /tmp when TMPDIR is unset, empty, cannot be examined or is not a directory; the
// chosen path is not checked further.
bool TemporaryDirectory(char* out, std::size_t capacity) {
    const char* dir = getenv("TMPDIR");
    struct stat info;
    if (dir == nullptr || dir[0] == '\0' || stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) {
        dir = "/tmp";
    }
    // Trailing slashes are dropped but a lone "/" is kept, so "/var/tmp//" gives "/var/tmp" and
    // "/" stays "/". The NUL terminator needs one more byte, which is why length + 1 is compared
    // with capacity.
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
    // Only these errors mean the file system or kernel lacks unnamed files and lead to the named
    // fallback; any other error from the O_TMPFILE open is reported as it is.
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
    // mkostemp replaces the six X characters; a directory path so long that the name would be cut
    // short is refused rather than truncated.
    if (snprintf(name, sizeof name, "%s/Brisolent.tmp.XXXXXX", dir) >= static_cast<int>(sizeof name)) {
        *error = ENAMETOOLONG;
        return File();
    }
    fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return File();
    }
    // Removing the name right away leaves the file reachable only through the open descriptor, so
    // it disappears when that closes.
    unlink(name);
    return File(fd);
}

namespace {

void SetError(int* error, int code) {
    if (error != nullptr) *error = code;
}

// Moves `length` bytes with `transfer` (read or write), carrying on after
// interruptions and partial transfers; returns how many bytes moved.
template <typename Bytes, typename Transfer>
std::size_t TransferAll(Bytes* bytes, std::size_t length, Transfer transfer) {
    // A return of 0 ends the loop (end of file, or a write that made no progress); the caller
    // reads errno left by the last failing call, which is why callers zero it first.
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

// A transfer the fault seam failed or cut short reports an I/O error.
std::size_t File::Write(const void* data, std::size_t length, int* error) {
    if (handle_ == kClosed) {
        SetError(error, EBADF);
        return 0;
    }
    // The fault seam may shrink the attempt, for example 100 bytes to 50, so fewer bytes than
    // asked can be written even when every system call succeeds.
    std::size_t attempt = length;
    if (!AllowTransfer(Transfer::kWrite, &attempt)) {
        SetError(error, EIO);
        return 0;
    }
    const int descriptor = static_cast<int>(handle_);
    errno = 0;
    // After a short result, a shortfall against the attempt takes errno, or ENOSPC when none was
    // set; a shortfall only against the request comes from the seam and gives EIO.
    std::size_t done = TransferAll(static_cast<const char*>(data), attempt,
                                   [descriptor](const char* at, std::size_t n) { return write(descriptor, at, n); });
    // A write that stops without an error code ran out of room.
    if (done < length) SetError(error, done < attempt ? (errno != 0 ? errno : ENOSPC) : EIO);
    return done;
}

std::size_t File::Read(void* data, std::size_t length, int* error) {
    if (handle_ == kClosed) {
        SetError(error, EBADF);
        return 0;
    }
    std::size_t attempt = length;
    if (!AllowTransfer(Transfer::kRead, &attempt)) {
        SetError(error, EIO);
        return 0;
    }
    const int descriptor = static_cast<int>(handle_);
    errno = 0;
    std::size_t done = TransferAll(static_cast<char*>(data), attempt,
                                   [descriptor](char* at, std::size_t n) { return read(descriptor, at, n); });
    // At the end of the file read returns 0 without setting errno, so a short read there reports
    // EIO, as the header promises.
    if (done < length) SetError(error, done < attempt && errno != 0 ? errno : EIO);
    return done;
}

bool File::Seek(std::uint64_t offset, int* error) {
    if (handle_ == kClosed) {
        SetError(error, EBADF);
        return false;
    }
    // Success means the resulting offset equals the one asked for; an offset too large for off_t
    // fails through that comparison or through lseek's own error.
    if (lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset)) {
        return true;
    }
    SetError(error, errno);
    return false;
}

bool File::Truncate(std::uint64_t length, int* error) {
    if (handle_ == kClosed) {
        SetError(error, EBADF);
        return false;
    }
    if (ftruncate(static_cast<int>(handle_), static_cast<off_t>(length)) == 0) return true;
    SetError(error, errno);
    return false;
}

const char* ErrorText(int error) { return strerror(error); }

File::CopyResult File::CopyFrom(File& source, std::uint64_t length, int* error) {
#if defined(__linux__)
    if (!IsOpen() || !source.IsOpen()) {
        SetError(error, EBADF);
        return CopyResult::kFailed;
    }
    FaultInjector* injector = CurrentFaultInjector();
    if (injector != nullptr && !injector->AllowKernelCopy()) return CopyResult::kUnsupported;
    std::uint64_t done = 0;
    while (done < length) {
        // Each call moves at most 1 GiB (1 << 30 bytes), so a large copy takes several passes,
        // each advancing both files' positions.
        std::size_t chunk = length - done < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(length - done)
                                                                     : std::size_t{1} << 30;
        bool cutShort = false;
        if (injector != nullptr) {
            WriteFault fault = injector->BeforeRead(chunk);
            if (fault == WriteFault::kFail) {
                SetError(error, EIO);
                return CopyResult::kFailed;
            }
            cutShort = fault == WriteFault::kShort;
            // A shortened chunk is still copied, but the copy then fails as if the source had
            // ended; a chunk of 1 halves to 0 and fails without a system call.
            if (cutShort) chunk /= 2;
        }
        ssize_t n = chunk == 0 ? 0 : copy_file_range(source.handle_, nullptr, handle_, nullptr, chunk, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            bool unsupported = errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP;
            // Only a failure on the first pass counts as unsupported, because after bytes have
            // moved the caller cannot restart the copy through memory from the original positions.
            if (done == 0 && unsupported) return CopyResult::kUnsupported;
            SetError(error, errno);
            return CopyResult::kFailed;
        }
        done += static_cast<std::uint64_t>(n);
        if (n == 0 || cutShort) {
            // The source ended before `length` bytes.
            SetError(error, EIO);
            return CopyResult::kFailed;
        }
    }
    return CopyResult::kCopied;
#else
    (void)source;
    (void)length;
    (void)error;
    return CopyResult::kUnsupported;
#endif
}

bool File::Sync() { return handle_ != kClosed && fsync(static_cast<int>(handle_)) == 0; }

bool File::Close() {
    if (handle_ == kClosed) return true;
    int fd = static_cast<int>(handle_);
    // The handle is marked closed before close runs, so a failed close is never retried and a
    // second Close returns true.
    handle_ = kClosed;
    return close(fd) == 0;
}

namespace {

// Devices, pipes and terminals may not support a sync.
bool SyncUnsupported(int error) { return error == EINVAL || error == EROFS || error == ENOTSUP || error == ENOTTY; }

// A name for the new file no one is likely to have: the destination's name
// (its first 64 bytes) hidden behind a dot, then 8 letters that vary with the
// process, the clock and every call.
std::string NewFileName(const std::string& dir, const std::string& base, unsigned attempt) {
    // The counter is shared by every caller and incremented atomically, so two names made in the
    // same nanosecond by one process still differ.
    static std::uint32_t calls = 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mix = (static_cast<std::uint64_t>(getpid()) << 32) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
                        (static_cast<std::uint64_t>(__atomic_fetch_add(&calls, 1, __ATOMIC_RELAXED)) << 20) ^
                        (static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
    mix ^= mix >> 29;
    mix *= 0xBF58476D1CE4E5B9ull;
    mix ^= mix >> 32;
    char letters[9];
    // Each of the 8 letters takes 5 bits of the mixed value and picks one of 32 characters, using
    // 40 of its 64 bits.
    for (int i = 0; i < 8; ++i) {
        letters[i] = "abcdefghijklmnopqrstuvwxyz012345"[mix & 31];
        mix >>= 5;
    }
    letters[8] = '\0';
    // For "out/a.gif" this gives "out/.a.gif." followed by the 8 letters, in the destination's
    // directory so the later rename stays on one file system.
    return dir + "/." + base.substr(0, 64) + "." + letters;
}

}  // namespace

bool ReplacementFile::Open(const char* path, int* error) {
    Abandon();
    if (path == nullptr || path[0] == '\0') {
        *error = ENOENT;
        return false;
    }
    struct stat info;
    // lstat examines a symbolic link itself rather than its target, so a link falls into the
    // replace path below instead of being written through.
    bool exists = lstat(path, &info) == 0;
    if (!exists && errno != ENOENT) {
        *error = errno;
        return false;
    }
    if (exists && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        // A device, pipe or socket is written where it is; a directory is
        // refused by the open.
        int fd = open(path, O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            *error = errno;
            return false;
        }
        struct stat opened;
        // The fstat check covers the case where the path was swapped for a regular file between
        // lstat and open; such a file is then replaced rather than written in place.
        if (fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
            file_ = File(fd);
            target_ = path;
            straight_ = true;
            return true;
        }
        // It became a regular file meanwhile: replace it like one.
        close(fd);
        exists = false;
    }

    std::string target = path;
    std::size_t slash = target.rfind('/');
    // "a.gif" gives ".", "/a.gif" gives "/" and "out/a.gif" gives "out"; a path ending in "/"
    // leaves an empty base and is refused with EISDIR.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        *error = EISDIR;
        return false;
    }
    // The kernel takes the usual mode for a new file through the umask.
    const bool keepMode = exists && S_ISREG(info.st_mode);
    // EEXIST leads to another name, for at most 101 tries in total; any other failure, or a
    // collision on the last try, is returned.
    for (unsigned attempt = 0;; ++attempt) {
        std::string name = NewFileName(dir, base, attempt);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100) continue;
            *error = errno;
            return false;
        }
        // Only the permission bits of the replaced regular file are copied; a replaced link or a
        // new destination keeps the umask-adjusted 0666.
        if (keepMode) fchmod(fd, info.st_mode & 0777);
        file_ = File(fd);
        target_ = std::move(target);
        temporary_ = std::move(name);
        straight_ = false;
        return true;
    }
}

bool ReplacementFile::Write(const void* data, std::size_t length, int* error) {
    if (!file_.IsOpen()) {
        *error = EBADF;
        return false;
    }
    // File::Write has already set *error when it returns fewer bytes than asked.
    return file_.Write(data, length, error) == length;
}

bool ReplacementFile::Commit(int* error) {
    if (!file_.IsOpen()) {
        *error = EBADF;
        return false;
    }
    const int fd = static_cast<int>(file_.handle_);
    // A failed sync is tolerated only when writing straight through to a device or pipe that
    // cannot sync; a replacement file must reach the device before it is renamed over the
    // destination.
    if (fsync(fd) != 0 && !(straight_ && SyncUnsupported(errno))) {
        *error = errno;
        Abandon();
        return false;
    }
    if (!file_.Close()) {
        *error = errno;
        Abandon();
        return false;
    }
    // Nothing was renamed when writing straight through; clearing the target leaves Abandon
    // nothing to undo.
    if (straight_) {
        target_.clear();
        return true;
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        *error = errno;
        Abandon();
        return false;
    }
    // Clearing the temporary path stops a later Abandon, or the destructor, from unlinking the
    // file that now holds the destination's name.
    temporary_.clear();
    // The new entry itself reaches the device with its directory.
    std::size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    target_.clear();
    // When the directory cannot be opened, the commit still succeeds without a directory sync; a
    // failed sync returns false even though the rename has already happened.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        bool synced = fsync(dirFd) == 0 || SyncUnsupported(errno);
        int syncError = errno;
        close(dirFd);
        if (!synced) {
            *error = syncError;
            return false;
        }
    }
    return true;
}

void ReplacementFile::Abandon() {
    file_.Close();
    // Only the hidden new file is removed; in straight-through mode temporary_ is empty, so the
    // device or pipe itself is never unlinked.
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    target_.clear();
    straight_ = false;
}

}  // namespace brisolent::platform

#endif  // !_WIN32
