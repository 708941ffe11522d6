// GIF files decoded by giflib, for comparing what we write with what a real
// decoder sees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brisolent::testing {

struct Rgb {
    std::uint8_t red, green, blue;
    bool operator==(const Rgb& o) const { return red == o.red && green == o.green && blue == o.blue; }
};

struct DecodedFrame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<Rgb> localPalette;     // empty when the frame has none
    std::vector<std::uint8_t> indices; // top row first, de-interlaced
    bool hasControl = false;
    int delay = 0, disposal = 0, transparentIndex = -1;
    bool userInput = false;
};

struct DecodedGif {
    bool ok = false;
    std::string error;
    int screenWidth = 0, screenHeight = 0, colorResolution = 0;
    std::vector<Rgb> globalPalette;  // empty when the file has none
    bool loops = false;
    int loopCount = -1;
    std::vector<DecodedFrame> frames;
};

DecodedGif DecodeGif(const std::vector<std::uint8_t>& bytes);
DecodedGif DecodeGifFile(const std::string& path);

}  // namespace brisolent::testing
