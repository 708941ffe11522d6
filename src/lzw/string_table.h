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
    // Forgets every string (a new table generation).
    void Reset();
    // The code of string `prefix` followed by `symbol`, or -1.
    int Find(int prefix, std::uint8_t symbol) const;
    void Add(int prefix, std::uint8_t symbol, int code);

private:
    static constexpr std::uint32_t kSlots = 16384;  // four times the 4096 codes
    std::uint32_t Slot(int prefix, std::uint8_t symbol) const;
    platform::Block block_;  // per slot: generation, key and code in one word
    std::uint32_t generation_ = 0;
};

}  // namespace brisolent::lzw
