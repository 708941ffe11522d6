// Quantises and remaps raw RGBA frames as the encoder would, and writes what
// a viewer would see (the palette colour of every index) as raw RGB, for
// bench/quality.py to score against the source frames beside ffmpeg's
// two-pass palette. Prints the CPU time of each stage (fit_s: frames mapped
// onto a kept palette while measuring whether it still fits) and the LZW
// bytes of the indices (8 bits a pixel, whole frames), one key=value per
// field.
//
// palette_quality IN.rgba WIDTH HEIGHT FRAMES OUT.rgb [options]
//   --space oklab|wrgb|rgb       --dither none|ordered|diffusion
//   --quality N   --colors N     --palette frame|reuse|global
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "color/palette_fit.h"
#include "color/quantize.h"
#include "color/remap.h"
#include "lzw/code_stream.h"

namespace {

using namespace brisolent;
// The thread's CPU time, so that other work on a shared machine does not
// count.
struct Clock {
    using time_point = double;
    static double now() {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

struct CountingSink : lzw::ByteSink {
    std::size_t bytes = 0;
    void Append(const std::uint8_t*, std::size_t length) override { bytes += length; }
};

double Seconds(double since) { return Clock::now() - since; }

int Fail(const char* message) {
    std::fprintf(stderr, "palette_quality: %s\n", message);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) return Fail("usage: IN.rgba WIDTH HEIGHT FRAMES OUT.rgb [options]");
    const std::uint32_t width = static_cast<std::uint32_t>(std::atoi(argv[2]));
    const std::uint32_t height = static_cast<std::uint32_t>(std::atoi(argv[3]));
    const std::size_t frames = static_cast<std::size_t>(std::atoi(argv[4]));
    color::QuantizeOptions quantize;
    color::RemapOptions remap;
    std::string paletteMode = "reuse";
    for (int i = 6; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--space") {
            quantize.space = value == "wrgb" ? color::ColorSpace::kWeightedRgb
                             : value == "rgb" ? color::ColorSpace::kRgb
                                              : color::ColorSpace::kOklab;
        } else if (key == "--dither") {
            remap.dither = value == "none"      ? color::Dither::kNone
                           : value == "ordered" ? color::Dither::kOrdered
                                                : color::Dither::kDiffusion;
        } else if (key == "--quality") {
            quantize.quality = remap.quality = std::atoi(value.c_str());
        } else if (key == "--colors") {
            quantize.maxColors = static_cast<std::uint32_t>(std::atoi(value.c_str()));
        } else if (key == "--palette") {
            paletteMode = value;
        } else {
            return Fail("unknown option");
        }
    }

    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
    std::vector<std::uint8_t> input(frameBytes * frames);
    FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr || std::fread(input.data(), 1, input.size(), in) != input.size()) return Fail("cannot read input");
    std::fclose(in);
    std::vector<color::RgbaFrame> all(frames);
    for (std::size_t f = 0; f < frames; ++f) all[f] = color::RgbaFrame{input.data() + f * frameBytes, width, height};

    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height), flipped(indices.size());
    std::vector<std::uint8_t> output(static_cast<std::size_t>(width) * height * 3 * frames);
    double quantizeTime = 0, remapTime = 0, fitTime = 0;
    std::size_t lzwBytes = 0, palettes = 0;
    color::Palette palette;
    color::PaletteError reference;

    if (paletteMode == "global") {
        const auto start = Clock::now();
        if (!color::Quantize(all.data(), frames, quantize, &palette)) return Fail("out of memory");
        quantizeTime += Seconds(start);
        palettes = 1;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        // As the encoder would: a frame is mapped onto the palette in use,
        // measuring it on the way, and only when the palette no longer fits
        // is a new one made and the frame mapped again.
        bool mapped = false;
        if (paletteMode == "reuse" && f > 0) {
            const auto start = Clock::now();
            color::PaletteError error;
            if (!color::Remap(all[f], palette, remap, indices.data(), width, &error)) return Fail("out of memory");
            mapped = color::PaletteStillFits(reference, error);
            fitTime += Seconds(start);
        }
        if (!mapped && paletteMode != "global") {
            const auto start = Clock::now();
            if (!color::Quantize(&all[f], 1, quantize, &palette)) return Fail("out of memory");
            quantizeTime += Seconds(start);
            ++palettes;
        }
        if (!mapped) {
            const auto start = Clock::now();
            if (!color::Remap(all[f], palette, remap, indices.data(), width, &reference)) return Fail("out of memory");
            remapTime += Seconds(start);
        }

        std::uint8_t* rgb = output.data() + static_cast<std::size_t>(width) * height * 3 * f;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const color::Rgb c = palette.colors[indices[i]];
            rgb[3 * i] = c.r, rgb[3 * i + 1] = c.g, rgb[3 * i + 2] = c.b;
        }
        // The encoder reads rows with the top row last in memory.
        for (std::uint32_t y = 0; y < height; ++y) {
            std::memcpy(flipped.data() + static_cast<std::size_t>(height - 1 - y) * width,
                        indices.data() + static_cast<std::size_t>(y) * width, width);
        }
        CountingSink sink;
        lzw::CodeStreamState state;
        state.width = static_cast<std::uint16_t>(width);
        state.height = static_cast<std::uint16_t>(height);
        state.bitsPerPixel = 8;
        if (!lzw::WriteImageData(sink, flipped.data(), &state, width, false)) return Fail("out of memory");
        lzwBytes += sink.bytes;
    }

    FILE* out = std::fopen(argv[5], "wb");
    if (out == nullptr || std::fwrite(output.data(), 1, output.size(), out) != output.size()) {
        return Fail("cannot write output");
    }
    std::fclose(out);
    const double pixels = static_cast<double>(width) * height * frames;
    std::printf("quantize_s=%.4f remap_s=%.4f fit_s=%.4f quantize_mpx_s=%.1f remap_mpx_s=%.1f lzw_bytes=%zu "
                "palettes=%zu\n",
                quantizeTime, remapTime, fitTime,
                quantizeTime > 0 ? pixels / 1e6 * (paletteMode == "global" ? 1.0 : palettes / double(frames)) /
                                       quantizeTime
                                 : 0.0,
                pixels / 1e6 / (remapTime + fitTime), lzwBytes, palettes);
    return 0;
}
