// The adaptive palette alone, as the encoder object runs it: every frame of
// each clip through one AdaptivePalette at the encoder's defaults (256
// entries, quality 80, an entry kept free for the inter-frame work), on one
// thread. Prints per clip the thread CPU time of the best of the repeats,
// the frames' Mpixel/s, the palettes made and a hash of every index and
// table, so that a change that should not alter the output can be shown
// not to.
//
// adaptive_timing [--repeat N] [--dither none|ordered|diffusion] CLIP.rgba:WIDTH:HEIGHT:FRAMES ...
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gif/adaptive_colors.h"

namespace {

using namespace brisolent;

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::uint64_t Fnv(std::uint64_t hash, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    gif::AdaptiveOptions options;
    options.spareEntry = true;
    std::vector<std::string> clips;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else if (arg == "--dither" && i + 1 < argc) {
            const std::string value = argv[++i];
            options.dither = value == "ordered"     ? color::Dither::kOrdered
                             : value == "diffusion" ? color::Dither::kDiffusion
                                                    : color::Dither::kNone;
        } else {
            clips.push_back(arg);
        }
    }
    double total = 0;
    for (const std::string& clip : clips) {
        char path[4096];
        unsigned width = 0, height = 0, frames = 0;
        if (std::sscanf(clip.c_str(), "%4095[^:]:%u:%u:%u", path, &width, &height, &frames) != 4) {
            std::fprintf(stderr, "adaptive_timing: want CLIP.rgba:WIDTH:HEIGHT:FRAMES, not %s\n", clip.c_str());
            return 1;
        }
        const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
        std::vector<std::uint8_t> input(frameBytes * frames);
        FILE* in = std::fopen(path, "rb");
        if (in == nullptr || std::fread(input.data(), 1, input.size(), in) != input.size()) {
            std::fprintf(stderr, "adaptive_timing: cannot read %s\n", path);
            return 1;
        }
        std::fclose(in);
        std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
        double best = 1e30;
        std::uint64_t hash = 0, palettes = 0;
        for (int r = 0; r < repeat; ++r) {
            gif::AdaptivePalette adaptive(options);
            std::uint64_t h = 0xCBF29CE484222325ull;
            double seconds = 0;
            for (unsigned f = 0; f < frames; ++f) {
                std::uint32_t colors[256];
                int transparent = -1;
                const double start = ThreadSeconds();
                gif::SerialRows rows;
                const unsigned count = adaptive.Reduce(color::RgbaFrame{input.data() + f * frameBytes, width, height},
                                                       indices.data(), width, colors, &transparent, rows);
                seconds += ThreadSeconds() - start;
                if (count == 0) {
                    std::fprintf(stderr, "adaptive_timing: out of memory\n");
                    return 1;
                }
                h = Fnv(h, indices.data(), indices.size());
                h = Fnv(h, colors, count * sizeof *colors);
            }
            best = std::min(best, seconds);
            hash = h;
            palettes = adaptive.palettesMade();
        }
        total += best;
        std::printf("%-40s %7.1f ms %6.1f Mpx/s palettes %3llu hash %016llx\n", path, best * 1e3,
                    static_cast<double>(width) * height * frames / best * 1e-6,
                    static_cast<unsigned long long>(palettes), static_cast<unsigned long long>(hash));
    }
    std::printf("total %.1f ms\n", total * 1e3);
    return 0;
}
