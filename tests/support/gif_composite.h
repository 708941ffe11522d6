// What a viewer shows of a decoded GIF: each frame drawn over the screen as
// the previous frame's disposal left it. The screen starts clear, and
// restore to background clears the frame's box (as browsers do).
#pragma once

#include <cstdint>
#include <vector>

#include "support/gif_decode.h"

namespace brisolent::testing {

// R | G << 8 | B << 16 | A << 24, A 0 or 255; clear pixels are 0.
using Screen32 = std::vector<std::uint32_t>;

inline std::uint32_t Opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0xFF000000u | r | (static_cast<std::uint32_t>(g) << 8) | (static_cast<std::uint32_t>(b) << 16);
}

struct ShownFrame {
    Screen32 screen;  // screenWidth x screenHeight, top row first
    int delay = 0;
};

// The screen after each frame is drawn, before its disposal. An index
// outside its table draws nothing (giflib keeps such files).
std::vector<ShownFrame> Composite(const DecodedGif& gif);

}  // namespace brisolent::testing
