// Scratch directories and file helpers for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brisolent::testing {

// A fresh directory, removed with its contents when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Points $TMPDIR at a directory for the life of the object.
class TempDirOverride {
public:
    explicit TempDirOverride(const std::string& dir);
    ~TempDirOverride();

private:
    std::string previous_;
    bool hadPrevious_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool FileExists(const std::string& path);
// Names in a directory, without . and ..
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace brisolent::testing
