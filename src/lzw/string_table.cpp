#include "lzw/string_table.h"

namespace brisolent::lzw {

bool StringTable::Allocate() {
    // The children of every code for 256 symbols; a parse over fewer
    // symbols touches only the first part.
    children_ = platform::Block(std::size_t{kCodes} * 256 * sizeof(std::uint16_t));
    set_ = platform::Block(kCodes * sizeof(std::uint32_t));
    symbols_ = 256;
    count_ = 0;
    return children_ && set_;
}

void StringTable::Start(unsigned symbols) {
    Reset();
    symbols_ = symbols < 1 ? 1 : symbols > 256 ? 256 : symbols;
}

void StringTable::Reset() {
    std::uint16_t* children = reinterpret_cast<std::uint16_t*>(children_.get());
    const std::uint32_t* set = reinterpret_cast<const std::uint32_t*>(set_.get());
    for (std::uint32_t i = 0; i < count_; ++i) children[set[i]] = 0;
    count_ = 0;
}

void StringTable::Add(int prefix, std::uint8_t symbol, int code) {
    // A generation gives at most the codes below 4096.
    if (count_ == kCodes) return;
    const std::uint32_t at = static_cast<std::uint32_t>(prefix) * symbols_ + symbol;
    reinterpret_cast<std::uint16_t*>(children_.get())[at] = static_cast<std::uint16_t>(code);
    reinterpret_cast<std::uint32_t*>(set_.get())[count_++] = at;
}

}  // namespace brisolent::lzw
