/*
 * Creates a per-test directory and removes it afterwards, points TMPDIR elsewhere for a while, and
 * wraps whole-file reads and writes, existence checks and listings. ScratchDir builds its name
 * under BRISOLENT_SCRATCH, or /tmp when that is unset, and mkdtemp makes it unique.
 * TempDirOverride records whether TMPDIR was set, so its destructor can either restore the value
 * or unset it.
 */
#include "support/scratch.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace brisolent::testing {

ScratchDir::ScratchDir() {
    const char* base = getenv("BRISOLENT_SCRATCH");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/brisolent-test-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's own storage.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
    std::string command = "rm -rf '" + path_ + "'";
    // A failed removal is only reported on stderr, so the destructor never throws.
    if (std::system(command.c_str()) != 0) std::perror("rm");
}

TempDirOverride::TempDirOverride(const std::string& dir) {
    const char* previous = getenv("TMPDIR");
    hadPrevious_ = previous != nullptr;
    if (hadPrevious_) previous_ = previous;
    setenv("TMPDIR", dir.c_str(), 1);
}

TempDirOverride::~TempDirOverride() {
    if (hadPrevious_) {
        setenv("TMPDIR", previous_.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

// A file that cannot be opened yields an empty vector, the same result as an empty file.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a dangling symlink still counts as existing. A FIFO or
    // device counts too.
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list. The names come in readdir's order,
    // which is unsorted.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

}  // namespace brisolent::testing
