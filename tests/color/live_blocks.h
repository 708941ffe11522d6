// The block accounting that shows a call left nothing behind (the pictures
// the colour tests build are support/picture.h's).
#pragma once

namespace brisolent::color::testing {

// Counts the zero-filled blocks obtained and not yet released while it
// lives (the library takes every block of its own with calloc, and the test
// program watches calloc and free). Under a sanitizer or a memory checker,
// which keep the heap to themselves, nothing is watched and available() is
// false; those tools find leaks on their own.
class LiveBlocks {
public:
    LiveBlocks();
    ~LiveBlocks();
    LiveBlocks(const LiveBlocks&) = delete;
    LiveBlocks& operator=(const LiveBlocks&) = delete;
    bool available() const { return available_; }
    int count() const;

private:
    bool available_ = false;
};

}  // namespace brisolent::color::testing
