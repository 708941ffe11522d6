// Where two rows known to differ differ: the search the frame's colours
// and the planner share.
#pragma once

#include <cstdint>
#include <cstring>

namespace brisolent::gif {

// Of `count` elements of kSize bytes at `a` and at `b`, which differ in at
// least one of them: the first and last element that differ, found sixteen
// bytes at a time up to them.
template <std::size_t kSize>
void DifferingSpan(const void* a, const void* b, std::uint32_t count, std::uint32_t* first, std::uint32_t* last) {
    static_assert(kSize > 0 && 16 % kSize == 0, "whole elements in sixteen bytes");
    constexpr std::uint32_t kStep = 16 / kSize;
    const auto* x = static_cast<const std::uint8_t*>(a);
    const auto* y = static_cast<const std::uint8_t*>(b);
    auto same = [x, y](std::uint32_t at, std::size_t bytes) {
        return std::memcmp(x + std::size_t{at} * kSize, y + std::size_t{at} * kSize, bytes) == 0;
    };
    std::uint32_t f = 0, l = count - 1;
    while (f + kStep <= count && same(f, 16)) f += kStep;
    while (same(f, kSize)) ++f;
    while (l >= f + kStep && same(l - kStep + 1, 16)) l -= kStep;
    while (same(l, kSize)) --l;
    *first = f;
    *last = l;
}

}  // namespace brisolent::gif
