// Runs the brisolent tool as a user would and makes its inputs byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/gif_composite.h"
#include "support/gif_decode.h"

namespace brisolent::testing {

struct ToolRun {
    int exitCode = -1;
    std::string errors;  // what it wrote to standard error
    std::string output;  // what it wrote to standard output
};

// Runs the tool with `arguments`, feeding `input` on standard input.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::vector<std::uint8_t>& input = {});

// A small picture as indices into a palette of clearly distinct colours (the
// corners of the RGB cube), in a pattern without symmetry, so that a swapped
// channel, a flipped row or a shifted pixel changes some colour by 255.
struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> indices;  // top row first
    Rgb At(int x, int y) const { return palette[indices[static_cast<std::size_t>(y * width + x)]]; }
    std::vector<Rgb> Colors() const;
};
Picture MakePicture(int width, int height, int colors, unsigned seed);

struct BmpLayout {
    unsigned bitCount = 24;
    std::uint32_t compression = 0;  // 0 BI_RGB, 1 RLE8, 2 RLE4, 3 BI_BITFIELDS
    std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha for BI_BITFIELDS
    bool topDown = false;
    std::uint32_t headerSize = 40;  // 12, 40, 108 or 124; masks after a 40-byte header
    std::vector<std::uint8_t> alpha;  // each pixel's alpha in masks[3]; empty: the mask full
};
// The picture as a BMP file. Deep pixels pack each colour into the masks
// (5-5-5 for BI_RGB 16-bit); RLE files use encoded runs and literal runs.
std::vector<std::uint8_t> MakeBmp(const Picture& picture, const BmpLayout& layout);

// The picture as a PNG file of the given colour type and bit depth (grey
// types take the red channel); `alpha` gives each pixel's alpha when the type
// has alpha, or the palette's tRNS entries. `interlaced`: Adam7.
std::vector<std::uint8_t> MakePng(const Picture& picture, int colorType, int bitDepth,
                                  const std::vector<std::uint8_t>& alpha = {}, bool interlaced = false);

// The picture as a JPEG file through libjpeg-turbo: colour at 4:2:0 or,
// when `grey`, its red channel as grey; baseline or progressive.
std::vector<std::uint8_t> MakeJpeg(const Picture& picture, bool grey, bool progressive);
// What libjpeg-turbo decodes `jpeg` to, top row first.
std::vector<Rgb> DecodeJpeg(const std::vector<std::uint8_t>& jpeg);

// The loop count of the file's NETSCAPE2.0 application extension, or -1
// when it has none; read from the bytes, wherever the extension sits.
int LoopCount(const std::vector<std::uint8_t>& gif);

// Each pixel's colour in a decoded frame, through its local table or else
// the global one; top row first.
std::vector<Rgb> FrameColors(const DecodedGif& gif, std::size_t frame);

// What a viewer sees over time: the composited screen after each frame,
// from `start` hundredths in for `delay` hundredths, with consecutive equal
// screens joined into one (as a frame that changes nothing looks).
struct ShownScreen {
    Screen32 screen;
    int start = 0, delay = 0;
    // Each pixel's colour, clear pixels as {1, 2, 3} (no test picture uses it).
    std::vector<Rgb> Colors() const;
    bool Clear(std::size_t pixel) const { return screen[pixel] >> 24 == 0; }
};
std::vector<ShownScreen> ShownOverTime(const DecodedGif& gif);
// The screen on show `at` hundredths in; fails the calling test and returns
// null past the end.
const ShownScreen* ShownAt(const std::vector<ShownScreen>& shown, int at);
// The whole time shown.
int TotalTime(const std::vector<ShownScreen>& shown);

// Fails the calling test with the first pixel whose colour is off by more
// than `tolerance` in a channel.
::testing::AssertionResult ColorsNear(const std::vector<Rgb>& actual, const std::vector<Rgb>& expected, int width,
                                      int tolerance);

}  // namespace brisolent::testing
