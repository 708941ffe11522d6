// The strings a GIF LZW coder has given codes, kept beside the coder so that
// a caller can follow its greedy parse (which symbol extends the string
// being matched) without running it. Codes are what the coder would give;
// a table generation ends where the coder clears.
#pragma once

#include <cstdint>

#include "platform/memory.h"

namespace brisolent::lzw {

class StringTable {
public:
    bool Allocate();
    // A new parse over `symbols` symbols (1 to 256; symbols are below it):
    // every string forgotten.
    void Start(unsigned symbols);
    // Forgets every string (a new table generation).
    void Reset();
    // The code of string `prefix` followed by `symbol`, or -1.
    int Find(int prefix, std::uint8_t symbol) const {
        const std::uint16_t code = children()[static_cast<std::uint32_t>(prefix) * symbols_ + symbol];
        return code != 0 ? code : -1;
    }
    void Add(int prefix, std::uint8_t symbol, int code);

private:
    static constexpr std::uint32_t kCodes = 4096;
    // Per string (prefix code, symbol), at prefix * symbols_ + symbol, its
    // code or 0 (no string has code 0); and the places set since the last
    // reset, which a reset clears.
    const std::uint16_t* children() const { return reinterpret_cast<const std::uint16_t*>(children_.get()); }
    platform::Block children_, set_;
    std::uint32_t symbols_ = 256, count_ = 0;
};

}  // namespace brisolent::lzw
