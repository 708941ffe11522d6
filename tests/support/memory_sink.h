// A byte sink that keeps everything in memory and records each append.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lzw/byte_sink.h"

namespace brisolent::testing {

class MemorySink : public lzw::ByteSink {
public:
    void Append(const std::uint8_t* data, std::size_t length) override {
        bytes.insert(bytes.end(), data, data + length);
        loads.push_back(length);
    }
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> loads;  // the length of each Append, in order
};

}  // namespace brisolent::testing
