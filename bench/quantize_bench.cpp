// The adaptive palette on the 1920x1080 pictures: the quantiser alone in
// each colour space, and the remap onto its palette with each dither, in
// Mpixel/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_content.h"
#include "color/quantize.h"
#include "color/remap.h"

namespace brisolent::bench {
namespace {

// Owns a picture's RGBA bytes; `frame` describes them, and its `pixels` points into `pixels` once
// the entry sits in the cache.
struct Rgba {
    std::vector<std::uint8_t> pixels;
    color::RgbaFrame frame;
};

// Loads each picture once and converts it; the cache is looked up by the `name` pointer, not its
// text, so the same entry is found through the entries of `kPictures`.
const Rgba& Load(const char* name) {
    static std::vector<std::pair<const char*, Rgba>> cache;
    for (auto& entry : cache) {
        if (entry.first == name) return entry.second;
    }
    Rgba rgba;
    const Picture picture = LoadPicture(name);
    // Four bytes for every three, e.g. 1920x1080 gives 6220800 BGR bytes and 8294400 RGBA bytes.
    rgba.pixels.resize(picture.bgr.size() / 3 * 4);
    for (std::size_t i = 0, j = 0; i < picture.bgr.size(); i += 3, j += 4) {
        // BGR order reversed into RGB, with alpha 255 so that every pixel is opaque.
        rgba.pixels[j] = picture.bgr[i + 2], rgba.pixels[j + 1] = picture.bgr[i + 1];
        rgba.pixels[j + 2] = picture.bgr[i], rgba.pixels[j + 3] = 255;
    }
    rgba.frame = color::RgbaFrame{nullptr, static_cast<std::uint32_t>(picture.width),
                                  static_cast<std::uint32_t>(picture.height)};
    cache.emplace_back(name, std::move(rgba));
    // The pointer is set only after the move, so it refers to the buffer the cache keeps.
    Rgba& stored = cache.back().second;
    stored.frame.pixels = stored.pixels.data();
    return stored;
}

// Pixels of one frame times iterations, as a rate: Google Benchmark divides by the elapsed time,
// giving megapixels per second.
void Report(benchmark::State& state, const color::RgbaFrame& frame) {
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(frame.width) * frame.height *
                                                        state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}

// Indexed by `state.range(0)`, which `DenseRange(0, 3)` runs over all four.
const char* const kPictures[] = {"photo", "render", "flat", "noise"};

void BM_Quantize(benchmark::State& state, color::ColorSpace space) {
    const Rgba& rgba = Load(kPictures[state.range(0)]);
    color::QuantizeOptions options;
    options.space = space;
    color::Palette palette;
    for (auto _ : state) {
        // The same palette object is refilled each iteration; only the quantiser's work is timed.
        color::Quantize(&rgba.frame, 1, options, &palette);
        benchmark::DoNotOptimize(palette.colors);
    }
    Report(state, rgba.frame);
}
BENCHMARK_CAPTURE(BM_Quantize, wrgb, color::ColorSpace::kWeightedRgb)
    ->Name("color/adaptive palette, weighted RGB")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Quantize, oklab, color::ColorSpace::kOklab)
    ->Name("color/adaptive palette, Oklab")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

void BM_Remap(benchmark::State& state, color::Dither dither) {
    const Rgba& rgba = Load(kPictures[state.range(0)]);
    color::QuantizeOptions quantize;
    quantize.space = color::ColorSpace::kWeightedRgb;
    color::Palette palette;
    // The palette is made once, before the loop, so that only the remap is measured, always from
    // weighted RGB whatever the dither.
    color::Quantize(&rgba.frame, 1, quantize, &palette);
    color::RemapOptions options;
    options.dither = dither;
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(rgba.frame.width) * rgba.frame.height);
    for (auto _ : state) {
        color::Remap(rgba.frame, palette, options, indices.data(), rgba.frame.width);
        benchmark::DoNotOptimize(indices.data());
    }
    Report(state, rgba.frame);
}
BENCHMARK_CAPTURE(BM_Remap, none, color::Dither::kNone)
    ->Name("color/remap onto the adaptive palette, no dither")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Remap, ordered, color::Dither::kOrdered)
    ->Name("color/remap onto the adaptive palette, ordered")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Remap, diffusion, color::Dither::kDiffusion)
    ->Name("color/remap onto the adaptive palette, diffusion")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brisolent::bench
