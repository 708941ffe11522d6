// Zero-filled working memory. Every block the library uses comes from here,
// so that tests can make any allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisolent::platform {

// How a block's pages are used. Most pages of a kWhole block are touched
// soon after it is taken (it is written through, or reached all over): where
// the system gives large blocks pages on first touch, such a block gets all
// of them at once instead of one fault a page.
enum class Touch { kSparse, kWhole };

// A zero-filled block of `size` bytes, or nullptr. A size of 0 gets a
// one-byte block, so that nullptr always means failure.
void* AllocateZeroed(std::size_t size, Touch touch = Touch::kSparse);
void Release(void* block);
// The bytes a block from AllocateZeroed can hold: at least the size asked
// for.
std::size_t Capacity(const void* block);
// Gives `size` bytes of a block from AllocateZeroed all their pages now,
// where the system gives pages on first touch and can do so; else nothing.
void Prefault(void* block, std::size_t size);

// a * b, or false when it does not fit in size_t.
inline bool CheckedMultiply(std::size_t a, std::size_t b, std::size_t* product) {
    return !__builtin_mul_overflow(a, b, product);
}
inline bool CheckedAdd(std::size_t a, std::size_t b, std::size_t* sum) {
    return !__builtin_add_overflow(a, b, sum);
}

// Owns one block; releases it when it goes out of scope.
class Block {
public:
    Block() = default;
    explicit Block(std::size_t size, Touch touch = Touch::kSparse)
        : data_(static_cast<std::uint8_t*>(AllocateZeroed(size, touch))) {}
    ~Block() { Release(data_); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block(Block&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    Block& operator=(Block&& other) noexcept {
        if (this != &other) {
            Release(data_);
            data_ = other.data_;
            other.data_ = nullptr;
        }
        return *this;
    }

    // Takes ownership of a block from AllocateZeroed.
    static Block Adopt(std::uint8_t* data) {
        Block block;
        block.data_ = data;
        return block;
    }

    std::uint8_t* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Gives up ownership.
    std::uint8_t* release() {
        std::uint8_t* data = data_;
        data_ = nullptr;
        return data;
    }

private:
    std::uint8_t* data_ = nullptr;
};

}  // namespace brisolent::platform
