/*
 * Replays decoded frames onto one screen-sized buffer and records a copy of the screen after each
 * frame is drawn and before its disposal runs. A frame draws with its local palette when it has
 * one, otherwise the global one. Pixels beyond the screen's right or bottom edge, the transparent
 * index and indices past the table's end all leave the screen as it was.
 */
#include "support/gif_composite.h"

namespace brisolent::testing {

std::vector<ShownFrame> Composite(const DecodedGif& gif) {
    std::vector<ShownFrame> shown;
    const int w = gif.screenWidth, h = gif.screenHeight;
    Screen32 screen(static_cast<std::size_t>(w) * h, 0);
    for (const DecodedFrame& frame : gif.frames) {
        const std::vector<Rgb>& table = frame.localPalette.empty() ? gif.globalPalette : frame.localPalette;
        // Disposal 3 needs this copy of the screen from before the frame was drawn, to put back
        // after the frame has been shown.
        const Screen32 before = screen;
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                int sx = frame.left + x, sy = frame.top + y;
                if (sx >= w || sy >= h) continue;
                int index = frame.indices[static_cast<std::size_t>(y) * frame.width + x];
                if (index == frame.transparentIndex || index >= static_cast<int>(table.size())) continue;
                const Rgb& c = table[index];
                screen[static_cast<std::size_t>(sy) * w + sx] = Opaque(c.red, c.green, c.blue);
            }
        }
        shown.push_back(ShownFrame{screen, frame.delay});
        // Disposal 2 clears only the frame's box, clipped to the screen, to 0. Disposal 3 restores
        // the earlier copy, and any other value keeps the drawing for the next frame.
        if (frame.disposal == 2) {
            for (int y = frame.top; y < frame.top + frame.height && y < h; ++y) {
                for (int x = frame.left; x < frame.left + frame.width && x < w; ++x) {
                    screen[static_cast<std::size_t>(y) * w + x] = 0;
                }
            }
        } else if (frame.disposal == 3) {
            screen = before;
        }
    }
    return shown;
}

}  // namespace brisolent::testing
