// A parse of a frame's pixels into GIF LZW codes that may end a string short
// of the longest one the table holds, where the string after it then reaches
// further. Every string it writes is in the table, so any decoder reads it;
// a string cut short gives a code to a string the table already has, which
// only the decoder names twice, and the table learns nothing from it: the
// parse takes fewer codes than the greedy one on much content, and more on
// some. The table, its code widths, the clear when it is full and the
// end code follow the greedy coder's rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisolent::lzw {

// Each code is written as its value in the low 12 bits and its width in
// bits above them.
constexpr unsigned kParsedWidthShift = 12;
constexpr std::uint16_t kParsedCodeMask = 0xFFF;

struct ParsedCodes {
    std::size_t count;  // codes written, the first clear and the end code included
    std::uint64_t bits;  // their widths added up
};

// The working memory of ParseFlexibly, in bytes (4-byte aligned).
std::size_t FlexibleTableBytes();
// The codes ParseFlexibly writes at most for `pixels` pixels; false when
// that count does not fit in size_t.
bool FlexibleCodeBound(std::size_t pixels, std::size_t* codes);

// Parses `count` pixels (at least 1), each below 2 to the power
// `minCodeSize` (2 to 8), into `codes`, room for FlexibleCodeBound of them.
// `table` is FlexibleTableBytes of working memory, any content.
ParsedCodes ParseFlexibly(const std::uint8_t* pixels, std::size_t count, std::uint8_t minCodeSize,
                          std::uint8_t* table, std::uint16_t* codes);

}  // namespace brisolent::lzw
