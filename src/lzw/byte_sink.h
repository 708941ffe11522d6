// Where compressed image data goes. The encoder knows nothing of files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisolent::lzw {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Appends `length` bytes. The sink counts every byte asked for, whether
    // or not it could store it, and remembers a write that failed.
    virtual void Append(const std::uint8_t* data, std::size_t length) = 0;
};

}  // namespace brisolent::lzw
