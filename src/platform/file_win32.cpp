// The file services on Windows; file_posix.cpp has the POSIX ones.
//
// The temporary file has one fixed name in the user's own temporary
// directory. Opening it unshared is what keeps a second stream, in this
// process or another, from using it, and delete-on-close removes it however
// the handle ends, including when the process dies.
#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/faults.h"
#include "platform/file.h"

namespace brisolent::platform {

namespace {

constexpr char kTemporaryName[] = "Brisolent.tmp";
// Paths go through the ANSI calls, which take no more than this, NUL included.
constexpr std::size_t kPathCapacity = MAX_PATH;
// ReadFile and WriteFile take a 32-bit length.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool TemporaryDirectory(char* out, std::size_t capacity) {
    char path[kPathCapacity];
    DWORD length = GetTempPathA(sizeof path, path);
    if (length == 0 || length >= sizeof path) return false;
    // Keep the separator of a drive root ("C:\"), drop any other.
    while (length > 3 && IsSeparator(path[length - 1])) --length;
    if (length + 1 > capacity) return false;
    std::memcpy(out, path, length);
    out[length] = '\0';
    return true;
}

File File::CreateTemporary(int* error) {
    char name[kPathCapacity];
    DWORD length = GetTempPathA(sizeof name, name);
    if (length == 0) {
        *error = static_cast<int>(GetLastError());
        return File();
    }
    // A result as large as the buffer is the size the path would need.
    if (length >= sizeof name) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return File();
    }
    std::size_t used = length;
    bool separated = IsSeparator(name[used - 1]);
    if (used + (separated ? 0 : 1) + sizeof kTemporaryName > sizeof name) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return File();
    }
    if (!separated) name[used++] = '\\';
    std::memcpy(name + used, kTemporaryName, sizeof kTemporaryName);

    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = static_cast<int>(GetLastError());
        return File();
    }
    return File(reinterpret_cast<std::intptr_t>(handle));
}

namespace {

void SetError(int* error, DWORD code) {
    if (error != nullptr) *error = static_cast<int>(code);
}

}  // namespace

// A transfer the fault seam failed or cut short reports a write or read fault.
std::size_t File::Write(const void* data, std::size_t length, int* error) {
    if (handle_ == kClosed) {
        SetError(error, ERROR_INVALID_HANDLE);
        return 0;
    }
    std::size_t attempt = length;
    if (!AllowTransfer(Transfer::kWrite, &attempt)) {
        SetError(error, ERROR_WRITE_FAULT);
        return 0;
    }
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    DWORD code = ERROR_WRITE_FAULT;
    while (done < attempt) {
        std::size_t part = attempt - done < kMaxTransfer ? attempt - done : kMaxTransfer;
        DWORD written = 0;
        if (!WriteFile(AsHandle(handle_), bytes + done, static_cast<DWORD>(part), &written, nullptr)) {
            code = GetLastError();
            break;
        }
        if (written == 0) {
            code = ERROR_HANDLE_DISK_FULL;
            break;
        }
        done += written;
    }
    if (done < length) SetError(error, code);
    return done;
}

std::size_t File::Read(void* data, std::size_t length, int* error) {
    if (handle_ == kClosed) {
        SetError(error, ERROR_INVALID_HANDLE);
        return 0;
    }
    std::size_t attempt = length;
    if (!AllowTransfer(Transfer::kRead, &attempt)) {
        SetError(error, ERROR_READ_FAULT);
        return 0;
    }
    char* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    DWORD code = ERROR_READ_FAULT;
    while (done < attempt) {
        std::size_t part = attempt - done < kMaxTransfer ? attempt - done : kMaxTransfer;
        DWORD read = 0;
        if (!ReadFile(AsHandle(handle_), bytes + done, static_cast<DWORD>(part), &read, nullptr)) {
            code = GetLastError();
            break;
        }
        if (read == 0) break;
        done += read;
    }
    if (done < length) SetError(error, code);
    return done;
}

bool File::Seek(std::uint64_t offset, int* error) {
    if (handle_ == kClosed) {
        SetError(error, ERROR_INVALID_HANDLE);
        return false;
    }
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (SetFilePointerEx(AsHandle(handle_), position, nullptr, FILE_BEGIN) != 0) return true;
    SetError(error, GetLastError());
    return false;
}

bool File::Truncate(std::uint64_t length, int* error) {
    if (handle_ == kClosed) {
        SetError(error, ERROR_INVALID_HANDLE);
        return false;
    }
    // SetEndOfFile cuts at the file pointer; the pointer is put back after,
    // as a POSIX truncation leaves it.
    LARGE_INTEGER zero, current, end;
    zero.QuadPart = 0;
    end.QuadPart = static_cast<LONGLONG>(length);
    HANDLE handle = AsHandle(handle_);
    bool done = SetFilePointerEx(handle, zero, &current, FILE_CURRENT);
    if (done) {
        bool cut = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
        done = SetFilePointerEx(handle, current, nullptr, FILE_BEGIN) && cut;
    }
    if (!done) SetError(error, GetLastError());
    return done;
}

const char* ErrorText(int error) {
    static char text[256];
    DWORD code = static_cast<DWORD>(error);
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageA(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                                  sizeof text, nullptr);
    if (length == 0) length = FormatMessageA(flags, nullptr, code, 0, text, sizeof text, nullptr);
    if (length == 0) {
        std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(code));
        return text;
    }
    // System messages end in a full stop and a line break.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ' ||
                          text[length - 1] == '.')) {
        --length;
    }
    text[length] = '\0';
    return text;
}

bool File::Sync() { return handle_ != kClosed && FlushFileBuffers(AsHandle(handle_)) != 0; }

bool File::Close() {
    if (handle_ == kClosed) return true;
    HANDLE handle = AsHandle(handle_);
    handle_ = kClosed;
    return CloseHandle(handle) != 0;
}

File::CopyResult File::CopyFrom(File& source, std::uint64_t length, int* error) {
    // The chunked copy through memory serves here.
    (void)source;
    (void)length;
    (void)error;
    return CopyResult::kUnsupported;
}

namespace {

// A name for the new file no one is likely to have: the destination's name
// (its first 64 bytes) behind a dot, then 8 letters that vary with the
// process, the clock and every call.
std::string NewFileName(const std::string& dir, const std::string& base, unsigned attempt) {
    static volatile LONG calls = 0;
    std::uint64_t mix = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^ GetTickCount64() ^
                        (static_cast<std::uint64_t>(static_cast<ULONG>(InterlockedIncrement(&calls))) << 20) ^
                        (static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
    LARGE_INTEGER counter;
    if (QueryPerformanceCounter(&counter)) mix ^= static_cast<std::uint64_t>(counter.QuadPart) << 7;
    mix ^= mix >> 29;
    mix *= 0xBF58476D1CE4E5B9ull;
    mix ^= mix >> 32;
    char letters[9];
    for (int i = 0; i < 8; ++i) {
        letters[i] = "abcdefghijklmnopqrstuvwxyz012345"[mix & 31];
        mix >>= 5;
    }
    letters[8] = '\0';
    return dir + "." + base.substr(0, 64) + "." + letters;
}

}  // namespace

bool ReplacementFile::Open(const char* path, int* error) {
    Abandon();
    if (path == nullptr || path[0] == '\0') {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (std::strlen(path) >= kPathCapacity) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    // A device (NUL, CON, a pipe) is written where it is. The check opens
    // nothing new and cuts nothing.
    HANDLE existing = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD keptAttributes = FILE_ATTRIBUTE_NORMAL;
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            file_ = File(reinterpret_cast<std::intptr_t>(existing));
            target_ = path;
            straight_ = true;
            return true;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(existing, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            keptAttributes = info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
            if (keptAttributes == 0) keptAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        CloseHandle(existing);
    }
    // A read-only file cannot be written and then replaced: keep the flag
    // off the new file and let the rename fail on the old one, as it should.
    keptAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (keptAttributes == 0) keptAttributes = FILE_ATTRIBUTE_NORMAL;

    std::string target = path;
    std::size_t cut = target.find_last_of("\\/:");
    std::string dir = cut == std::string::npos ? "" : target.substr(0, cut + 1);
    std::string base = cut == std::string::npos ? target : target.substr(cut + 1);
    if (base.empty()) {
        *error = ERROR_DIRECTORY;
        return false;
    }
    for (unsigned attempt = 0;; ++attempt) {
        std::string name = NewFileName(dir, base, attempt);
        if (name.size() >= kPathCapacity) {
            *error = ERROR_FILENAME_EXCED_RANGE;
            return false;
        }
        HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, keptAttributes, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            if ((code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) && attempt < 100) continue;
            *error = static_cast<int>(code);
            return false;
        }
        file_ = File(reinterpret_cast<std::intptr_t>(handle));
        target_ = std::move(target);
        temporary_ = std::move(name);
        straight_ = false;
        return true;
    }
}

bool ReplacementFile::Write(const void* data, std::size_t length, int* error) {
    if (!file_.IsOpen()) {
        *error = ERROR_INVALID_HANDLE;
        return false;
    }
    return file_.Write(data, length, error) == length;
}

bool ReplacementFile::Commit(int* error) {
    if (!file_.IsOpen()) {
        *error = ERROR_INVALID_HANDLE;
        return false;
    }
    const HANDLE handle = AsHandle(file_.handle_);
    if (!FlushFileBuffers(handle)) {
        DWORD code = GetLastError();
        // A character device (NUL, CON) has nothing to flush, whatever the
        // flush reports; a pipe may not support one.
        bool unsupported = straight_ && (GetFileType(handle) == FILE_TYPE_CHAR || code == ERROR_INVALID_FUNCTION ||
                                         code == ERROR_INVALID_HANDLE || code == ERROR_NOT_SUPPORTED);
        if (!unsupported) {
            *error = static_cast<int>(code);
            Abandon();
            return false;
        }
    }
    if (!file_.Close()) {
        *error = static_cast<int>(GetLastError());
        Abandon();
        return false;
    }
    if (straight_) {
        target_.clear();
        return true;
    }
    if (!MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = static_cast<int>(GetLastError());
        Abandon();
        return false;
    }
    temporary_.clear();
    target_.clear();
    return true;
}

void ReplacementFile::Abandon() {
    file_.Close();
    if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
    temporary_.clear();
    target_.clear();
    straight_ = false;
}

}  // namespace brisolent::platform

#endif  // _WIN32
