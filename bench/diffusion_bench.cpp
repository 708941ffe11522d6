// The error diffusion alone on the 1920x1080 photograph and noise, from
// 16-, 24- and 32-bit rows, in Mpixel/s: the build's own path, SSE2 on
// x86-64; a build configured with -DBRISOLENT_PORTABLE=ON measures the
// portable one that 32-bit Windows builds use.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_content.h"
#include "color/dib.h"
#include "color/dither.h"

namespace brisolent::bench {
namespace {

using Dither = int (*)(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t, std::uint16_t);

// The picture's rows at `bits` per pixel, padded to the row stride; 16-bit
// pixels keep the top five bits of each component.
struct Rows {
    std::vector<std::uint8_t> bytes;
    int width = 0, height = 0;
};

// With `width` not 0, only that many columns from the left: narrow pictures,
// where the work before and after each row counts.
Rows MakeRows(const std::string& name, int bits, int width) {
    Rows rows;
    for (const Picture& p : Pictures()) {
        if (p.name != name) continue;
        rows.width = width != 0 ? width : p.width;
        rows.height = p.height;
        const std::size_t stride = color::RowStride(rows.width, bits);
        rows.bytes.assign(stride * p.height, 0);
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < rows.width; ++x) {
                const std::uint8_t* in = &p.bgr[(static_cast<std::size_t>(y) * p.width + x) * 3];
                std::uint8_t* out = &rows.bytes[y * stride + x * (bits / 8)];
                if (bits == 16) {
                    const unsigned word = (in[0] >> 3) | ((in[1] >> 3) << 5) | ((in[2] >> 3) << 10);
                    out[0] = static_cast<std::uint8_t>(word);
                    out[1] = static_cast<std::uint8_t>(word >> 8);
                } else {
                    out[0] = in[0], out[1] = in[1], out[2] = in[2];
                    if (bits == 32) out[3] = 0xFF;
                }
            }
        }
    }
    return rows;
}

// `width` as for MakeRows.
void Diffuse(benchmark::State& state, const std::string& name, int bits, Dither dither, int width) {
    const Rows rows = MakeRows(name, bits, width);
    std::vector<std::uint8_t> out(color::RowStride(rows.width, 8) * rows.height);
    for (auto _ : state) {
        dither(rows.bytes.data(), out.data(), rows.width, rows.height, static_cast<std::uint16_t>(bits));
        benchmark::DoNotOptimize(out.data());
    }
    const double pixels = static_cast<double>(rows.width) * rows.height;
    state.counters["Mpixel/s"] = benchmark::Counter(pixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void Register() {
    for (const char* name : {"photo", "noise"}) {
        for (int bits : {16, 24, 32}) {
            const std::string base = std::string("diffusion/") + name + "/" + std::to_string(bits);
            benchmark::RegisterBenchmark(base.c_str(), Diffuse, name, bits, color::ErrorDiffusionDither, 0)
                ->Unit(benchmark::kMillisecond);
        }
    }
    // Narrow 24-bit pictures: the photograph's left columns.
    for (int width : {5, 16, 64, 320}) {
        const std::string base = "diffusion/photo/24/width" + std::to_string(width);
        benchmark::RegisterBenchmark(base.c_str(), Diffuse, "photo", 24, color::ErrorDiffusionDither, width)
            ->Unit(benchmark::kMicrosecond);
    }
}

const bool kRegistered = (Register(), true);

}  // namespace
}  // namespace brisolent::bench
