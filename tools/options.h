// The command line, parsed into what one run does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dib.h"
#include "readers.h"

namespace brisolent::tool {

enum class Palette { kAdaptive, kCube, kPopularity };
enum class Dither { kDefault, kNone, kOrdered, kDiffusion };

struct ToolOptions {
    std::string output;
    std::vector<std::string> frames;
    unsigned delay = 10;  // hundredths of a second: 10 fps
    double fps = 0;       // given: frames start k / fps seconds in, rounded each on its own
    bool delayGiven = false;
    double start = 0, duration = 0;  // seconds of a video; duration 0: to its end
    bool loop = true;
    bool optimize = true;  // write only what changed from frame to frame
    unsigned lossy = 0;    // how far a pixel may stay off what is shown (0: lossless)
    unsigned threads = 2;  // the encoder's worker threads (0 or 1: none)
    bool threadsGiven = false;
    Palette palette = Palette::kAdaptive;
    Dither dither = Dither::kDefault;  // adaptive: none; cube: ordered
    unsigned colors = 0;   // adaptive palette: colours per table (0: 256)
    unsigned quality = 0;  // adaptive palette: effort 1 to 100 (0: 80)
    bool localPalette = false;
    bool interlace = false, center = false, userInput = false;
    int transparent = -1;  // no transparent index
    unsigned disposal = 0;
    Color background;      // white
    bool backgroundGiven = false;  // else alpha is kept
    // Options that set frame records the encoder object chooses itself: the
    // GIF is written through the five stream functions instead.
    bool records = false;
    bool raw = false;
    std::uint32_t rawWidth = 0, rawHeight = 0;
    PixelFormat pixelFormat = PixelFormat::kBgr24;
    std::uint64_t maxPixels = kDefaultMaxPixels;
    std::uint32_t width = 0, height = 0;  // 0: as the input, or following the other side's scale
    bool quiet = false, help = false, version = false;
};

// Fills `options` from argv. Returns an empty string, or what is wrong with
// the command line.
std::string ParseOptions(int argc, char** argv, ToolOptions* options);

const char* HelpText();

}  // namespace brisolent::tool
