// Reads fuzzer input bytes as a stream of choices; past the end every read
// gives 0, so every input is a valid program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisolent::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(U16() | (static_cast<std::uint32_t>(U16()) << 16)); }
    bool empty() const { return position_ >= size_; }

    // Fills `out` with the next bytes, repeating the input once it runs out.
    void Fill(std::uint8_t* out, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) out[i] = size_ == 0 ? 0 : data_[(position_ + i) % size_];
        position_ += length < 64 ? length : 64;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace brisolent::fuzz
