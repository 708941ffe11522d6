#include "lzw/string_table.h"

namespace brisolent::lzw {

// A slot is one 64-bit word: the generation in bits 32-63, the string's
// prefix code and symbol (20 bits) in bits 12-31, its code in bits 0-11.
// A slot of another generation is empty.

bool StringTable::Allocate() {
    block_ = platform::Block(kSlots * sizeof(std::uint64_t));
    generation_ = 1;
    return static_cast<bool>(block_);
}

void StringTable::Reset() { ++generation_; }

std::uint32_t StringTable::Slot(int prefix, std::uint8_t symbol) const {
    const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | symbol;
    return (key * 0x9E3779B1u) >> 18;  // 14 bits
}

int StringTable::Find(int prefix, std::uint8_t symbol) const {
    const std::uint64_t key = (static_cast<std::uint64_t>(generation_) << 32) |
                              (((static_cast<std::uint32_t>(prefix) << 8) | symbol) << 12);
    const std::uint64_t* slots = reinterpret_cast<const std::uint64_t*>(block_.get());
    for (std::uint32_t slot = Slot(prefix, symbol);; slot = (slot + 1) & (kSlots - 1)) {
        const std::uint64_t entry = slots[slot];
        if ((entry >> 32) != generation_) return -1;
        if ((entry & ~std::uint64_t{0xFFF}) == key) return static_cast<int>(entry & 0xFFF);
    }
}

void StringTable::Add(int prefix, std::uint8_t symbol, int code) {
    std::uint64_t* slots = reinterpret_cast<std::uint64_t*>(block_.get());
    std::uint32_t slot = Slot(prefix, symbol);
    while ((slots[slot] >> 32) == generation_) slot = (slot + 1) & (kSlots - 1);
    slots[slot] = (static_cast<std::uint64_t>(generation_) << 32) |
                  (((static_cast<std::uint32_t>(prefix) << 8) | symbol) << 12) | static_cast<std::uint32_t>(code);
}

}  // namespace brisolent::lzw
