#include "lzw/string_table.h"

namespace brisolent::lzw {

bool StringTable::Allocate() {
    block_ = platform::Block(kSlots * 3 * sizeof(std::uint32_t));
    generation_ = 1;
    return static_cast<bool>(block_);
}

void StringTable::Reset() { ++generation_; }

std::uint32_t StringTable::Slot(int prefix, std::uint8_t symbol) const {
    const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | symbol;
    return (key * 0x9E3779B1u) >> 18;  // 14 bits
}

int StringTable::Find(int prefix, std::uint8_t symbol) const {
    const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | symbol;
    const std::uint32_t* slots = reinterpret_cast<const std::uint32_t*>(block_.get());
    for (std::uint32_t slot = Slot(prefix, symbol);; slot = (slot + 1) & (kSlots - 1)) {
        const std::uint32_t* entry = slots + 3 * slot;
        if (entry[2] != generation_) return -1;
        if (entry[0] == key) return static_cast<int>(entry[1]);
    }
}

void StringTable::Add(int prefix, std::uint8_t symbol, int code) {
    const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | symbol;
    std::uint32_t* slots = reinterpret_cast<std::uint32_t*>(block_.get());
    std::uint32_t slot = Slot(prefix, symbol);
    while (slots[3 * slot + 2] == generation_) slot = (slot + 1) & (kSlots - 1);
    slots[3 * slot] = key;
    slots[3 * slot + 1] = static_cast<std::uint32_t>(code);
    slots[3 * slot + 2] = generation_;
}

}  // namespace brisolent::lzw
