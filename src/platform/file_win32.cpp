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

File File::CreateDestination(const char* path, int* error) {
    if (std::strlen(path) >= kPathCapacity) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return File();
    }
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = static_cast<int>(GetLastError());
        return File();
    }
    return File(reinterpret_cast<std::intptr_t>(handle));
}

std::size_t File::Write(const void* data, std::size_t length) {
    if (handle_ == kClosed || !AllowTransfer(Transfer::kWrite, &length)) return 0;
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length) {
        std::size_t part = length - done < kMaxTransfer ? length - done : kMaxTransfer;
        DWORD written = 0;
        if (!WriteFile(AsHandle(handle_), bytes + done, static_cast<DWORD>(part), &written, nullptr) ||
            written == 0) {
            break;
        }
        done += written;
    }
    return done;
}

std::size_t File::Read(void* data, std::size_t length) {
    if (handle_ == kClosed || !AllowTransfer(Transfer::kRead, &length)) return 0;
    char* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < length) {
        std::size_t part = length - done < kMaxTransfer ? length - done : kMaxTransfer;
        DWORD read = 0;
        if (!ReadFile(AsHandle(handle_), bytes + done, static_cast<DWORD>(part), &read, nullptr) || read == 0) {
            break;
        }
        done += read;
    }
    return done;
}

bool File::Seek(std::uint64_t offset) {
    if (handle_ == kClosed) return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(AsHandle(handle_), position, nullptr, FILE_BEGIN) != 0;
}

bool File::Truncate(std::uint64_t length) {
    if (handle_ == kClosed) return false;
    // SetEndOfFile cuts at the file pointer; the pointer is put back after,
    // as a POSIX truncation leaves it.
    LARGE_INTEGER zero, current, end;
    zero.QuadPart = 0;
    end.QuadPart = static_cast<LONGLONG>(length);
    HANDLE handle = AsHandle(handle_);
    if (!SetFilePointerEx(handle, zero, &current, FILE_CURRENT)) return false;
    bool cut = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
    return SetFilePointerEx(handle, current, nullptr, FILE_BEGIN) && cut;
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

File::CopyResult File::CopyFrom(File& source, std::uint64_t length) {
    // The chunked copy through memory serves here.
    (void)source;
    (void)length;
    return CopyResult::kUnsupported;
}

}  // namespace brisolent::platform

#endif  // _WIN32
