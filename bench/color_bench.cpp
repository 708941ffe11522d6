// Colour reduction of the 1920x1080 24-bit photograph: each path of ours in
// Mpixel/s, the nearest-colour search alone (and the plain 256-distance scan
// for scale), and ImageMagick's ordered dither and Floyd-Steinberg onto a
// 6x6x6 cube as whole `convert` processes on the same picture. The peer
// figures include process start and reading the PPM; "magick read only"
// measures that part alone so it can be taken off.
#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_content.h"
#include "brisolent.h"
#include "color/bitmap_converter.h"
#include "color/dib.h"
#include "color/dither.h"
#include "color/nearest_color.h"
#include "platform/memory.h"

namespace brisolent::bench {
namespace {

// The photograph as a packed 24-bit block, bottom row first.
struct Packed {
    std::vector<std::uint8_t> block;
    // The block begins with the BITMAPINFOHEADER that PackedPhoto writes, so the cast views its
    // first bytes. rows() skips kHeaderSize bytes to reach the pixels.
    const BITMAPINFOHEADER* header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(block.data()); }
    const std::uint8_t* rows() const { return block.data() + color::kHeaderSize; }
    int width = 0, height = 0;
};

// Returns a pointer into the vector kept by Pictures, so it stays valid for the rest of the
// program.
const Picture* Photo() {
    for (const Picture& p : Pictures()) {
        if (p.name == "photo") return &p;
    }
    return nullptr;
}

const Packed& PackedPhoto() {
    // Built once on first use and shared by every benchmark below, so the packing is never part of
    // a timed loop.
    static const Packed packed = [] {
        Packed out;
        const Picture& p = *Photo();
        out.width = p.width;
        out.height = p.height;
        // Rows are placed RowStride bytes apart, the spacing the colour functions are given,
        // rather than width*3.
        const std::size_t stride = color::RowStride(p.width, 24);
        out.block.resize(color::kHeaderSize + stride * p.height);
        // Only size, dimensions, planes and depth are set. Every other field stays zero from the
        // value-initialisation.
        BITMAPINFOHEADER h{};
        h.biSize = color::kHeaderSize;
        h.biWidth = p.width;
        h.biHeight = p.height;
        h.biPlanes = 1;
        h.biBitCount = 24;
        std::memcpy(out.block.data(), &h, sizeof h);
        for (int y = 0; y < p.height; ++y) {
            const std::size_t bytes = static_cast<std::size_t>(p.width) * 3;
            // Picture row y goes to block row height-1-y, which turns the top-first picture into
            // the bottom-first block. For example, y = 0 lands at block row 1079.
            std::memcpy(out.block.data() + color::kHeaderSize + stride * (p.height - 1 - y),
                        p.bgr.data() + static_cast<std::size_t>(y) * bytes, bytes);
        }
        return out;
    }();
    return packed;
}

void Report(benchmark::State& state, int width, int height) {
    const double pixels = static_cast<double>(width) * height;
    // kIsRate makes the library divide this pixel total, summed over all iterations, by the
    // measured time, which gives megapixels per second.
    state.counters["Mpixel/s"] = benchmark::Counter(pixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_OrderedDither(benchmark::State& state) {
    const Packed& photo = PackedPhoto();
    // One index byte per pixel, with rows padded to the 8-bit stride. The buffer is allocated
    // outside the loop, so only the dither is timed.
    std::vector<std::uint8_t> out(color::RowStride(photo.width, 8) * photo.height);
    for (auto _ : state) {
        color::OrderedDither(photo.rows(), out.data(), photo.width, photo.height, 24);
        // Keeps the compiler from discarding the dither, since its output is never read.
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, photo.width, photo.height);
}
BENCHMARK(BM_OrderedDither)->Name("color/photo/ordered dither")->Unit(benchmark::kMillisecond);

void BM_ErrorDiffusion(benchmark::State& state) {
    const Packed& photo = PackedPhoto();
    std::vector<std::uint8_t> out(color::RowStride(photo.width, 8) * photo.height);
    for (auto _ : state) {
        color::ErrorDiffusionDither(photo.rows(), out.data(), photo.width, photo.height, 24);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, photo.width, photo.height);
}
BENCHMARK(BM_ErrorDiffusion)->Name("color/photo/error diffusion")->Unit(benchmark::kMillisecond);

void BM_PopularityConvert(benchmark::State& state) {
    const Packed& photo = PackedPhoto();
    const color::BitmapConverter converter;
    for (auto _ : state) {
        // Each iteration releases the converted block with platform::Release, so both the
        // allocation and the freeing are part of the timed work.
        std::uint8_t* result = converter.Convert(photo.header(), photo.width, photo.height, 8, 1);
        benchmark::DoNotOptimize(result);
        platform::Release(result);
    }
    Report(state, photo.width, photo.height);
}
BENCHMARK(BM_PopularityConvert)
    ->Name("color/photo/popularity palette + conversion")
    ->Unit(benchmark::kMillisecond);

void BM_PopularityPaletteOnly(benchmark::State& state) {
    const Packed& photo = PackedPhoto();
    RGBQUAD table[256];
    for (auto _ : state) {
        // A fresh converter on each iteration, timing only the palette build over the picture and
        // no conversion.
        color::BitmapConverter().BuildPopularityPalette(photo.header(), table);
        benchmark::DoNotOptimize(table);
    }
    Report(state, photo.width, photo.height);
}
BENCHMARK(BM_PopularityPaletteOnly)->Name("color/photo/popularity palette only")->Unit(benchmark::kMillisecond);

// Every pixel of the photograph looked up in its popularity palette, with a
// fresh search structure per picture as in a conversion.
void BM_NearestColor(benchmark::State& state) {
    const Packed& photo = PackedPhoto();
    RGBQUAD table[256];
    // The palette is built once, outside the loop. NearestColor is constructed inside the loop, so
    // its setup cost is charged to every pass, as it would be in a conversion.
    color::BitmapConverter().BuildPopularityPalette(photo.header(), table);
    const std::size_t pixels = static_cast<std::size_t>(photo.width) * photo.height;
    for (auto _ : state) {
        color::NearestColor nearest(table, 256);
        unsigned sum = 0;
        const std::uint8_t* p = photo.rows();
        // Summing the found indices gives DoNotOptimize a value that depends on every lookup.
        for (std::size_t i = 0; i < pixels; ++i, p += 3) sum += nearest.Find(p[0], p[1], p[2]);
        benchmark::DoNotOptimize(sum);
    }
    Report(state, photo.width, photo.height);
}
BENCHMARK(BM_NearestColor)->Name("color/photo/nearest colour lookup")->Unit(benchmark::kMillisecond);

void BM_NearestColorPlain(benchmark::State& state) {
    const Packed& photo = PackedPhoto();
    RGBQUAD table[256];
    color::BitmapConverter().BuildPopularityPalette(photo.header(), table);
    const std::size_t pixels = static_cast<std::size_t>(photo.width) * photo.height;
    for (auto _ : state) {
        unsigned sum = 0;
        const std::uint8_t* p = photo.rows();
        for (std::size_t i = 0; i < pixels; ++i, p += 3) {
            // Squared distance over blue, green and red. The strict < keeps the lowest index among
            // equal distances; for example, two entries both at distance 0 yield the first.
            int best = INT_MAX, bestIndex = 0;
            for (int k = 0; k < 256; ++k) {
                int db = table[k].rgbBlue - p[0], dg = table[k].rgbGreen - p[1], dr = table[k].rgbRed - p[2];
                int d = db * db + dg * dg + dr * dr;
                if (d < best) best = d, bestIndex = k;
            }
            sum += static_cast<unsigned>(bestIndex);
        }
        benchmark::DoNotOptimize(sum);
    }
    Report(state, photo.width, photo.height);
}
BENCHMARK(BM_NearestColorPlain)
    ->Name("color/photo/nearest colour, plain 256-entry scan")
    ->Unit(benchmark::kMillisecond);

// ImageMagick as a separate process, one thread to match ours.
struct Magick {
    bool available = false;
    std::string dir, photo, cube;
};

// Holds the temporary directory path for the atexit handler, which takes no arguments. 64 bytes
// covers the fixed mkdtemp pattern.
char g_tempDir[64];

void RemoveTempFiles() {
    // Removes both files, and then the empty name removes the directory itself. On POSIX, remove
    // deletes a directory only once it is empty.
    for (const char* name : {"/photo.ppm", "/cube.ppm", ""}) std::remove((std::string(g_tempDir) + name).c_str());
}

const Magick& MagickFiles() {
    static const Magick magick = [] {
        Magick m;
        // With no convert found by the shell, the returned Magick stays unavailable, and every
        // peer benchmark skips with an error.
        if (std::system("command -v convert >/dev/null 2>&1") != 0) return m;
        char pattern[] = "/tmp/brisolent-color-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return m;
        m.dir = pattern;
        std::snprintf(g_tempDir, sizeof g_tempDir, "%s", pattern);
        // Registered as soon as the directory exists, so cleanup runs at exit even if writing the
        // files below fails.
        std::atexit(RemoveTempFiles);
        m.photo = m.dir + "/photo.ppm";
        m.cube = m.dir + "/cube.ppm";
        const Picture& p = *Photo();
        FILE* f = std::fopen(m.photo.c_str(), "wb");
        if (f == nullptr) return m;
        std::fprintf(f, "P6\n%d %d\n255\n", p.width, p.height);
        std::vector<std::uint8_t> rgb(p.bgr.size());
        // PPM stores red, green, blue, so the blue and red bytes of each pixel are swapped. Rows
        // stay top first, which is the order PPM expects.
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = p.bgr[i + 2], rgb[i + 1] = p.bgr[i + 1], rgb[i + 2] = p.bgr[i];
        }
        std::fwrite(rgb.data(), 1, rgb.size(), f);
        std::fclose(f);
        if (!WriteCubePpm(m.cube)) return m;
        m.available = true;
        return m;
    }();
    return magick;
}

void RunMagick(benchmark::State& state, const std::string& operation) {
    const Magick& m = MagickFiles();
    if (!m.available) {
        state.SkipWithError("ImageMagick's convert is not installed");
        return;
    }
    // MAGICK_THREAD_LIMIT=1 holds convert to one thread. Writing to null: discards the result, so
    // no output file is written inside the timing.
    const std::string command = "MAGICK_THREAD_LIMIT=1 convert " + m.photo + " " + operation + " null: 2>/dev/null";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("convert failed");
            return;
        }
        // Wall-clock time of the whole child process, reported as manual time because the work
        // happens outside this process.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    Report(state, Photo()->width, Photo()->height);
}

// An empty operation times only process start-up and reading the PPM, a figure to subtract from
// the other two.
void BM_MagickReadOnly(benchmark::State& state) { RunMagick(state, ""); }
// o4x4,6 is a 4x4 ordered dither with 6 levels per channel, the same 6x6x6 cube that the
// Floyd-Steinberg run remaps onto.
void BM_MagickOrdered(benchmark::State& state) { RunMagick(state, "-ordered-dither o4x4,6"); }
void BM_MagickFloydSteinberg(benchmark::State& state) {
    RunMagick(state, "-dither FloydSteinberg -remap " + MagickFiles().cube);
}
// Fixed at three iterations, since each one spawns a process that reads the whole picture.
BENCHMARK(BM_MagickReadOnly)
    ->Name("color/photo/magick read only (process)")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MagickOrdered)
    ->Name("color/photo/magick ordered dither o4x4,6 (process)")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MagickFloydSteinberg)
    ->Name("color/photo/magick Floyd-Steinberg onto the cube (process)")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brisolent::bench
