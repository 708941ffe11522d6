// The popularity path on every content, in Mpixel/s: the whole job through
// the C interface (BeginStream to SaveStream of one 24-bit frame, dither 0),
// and its conversion alone (popularity palette and nearest colours). The
// photograph alone hides what renders and noise cost: they touch nearly
// every cell of the nearest-colour search, the photograph a fifth of them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_content.h"
#include "brisolent.h"
#include "color/bitmap_converter.h"
#include "color/dib.h"
#include "platform/memory.h"

namespace brisolent::bench {
namespace {

// A picture as a 24-bit header and rows, bottom row first.
struct Frame {
    BITMAPINFOHEADER header{};
    std::vector<std::uint8_t> rows;
};

Frame Deep(const Picture& p) {
    Frame f;
    f.header.biSize = color::kHeaderSize;
    f.header.biWidth = p.width;
    f.header.biHeight = p.height;
    f.header.biPlanes = 1;
    f.header.biBitCount = 24;
    const std::size_t stride = color::RowStride(static_cast<std::uint32_t>(p.width), 24);
    f.rows.assign(stride * static_cast<std::size_t>(p.height), 0);
    for (int y = 0; y < p.height; ++y) {
        std::memcpy(&f.rows[stride * static_cast<std::size_t>(p.height - 1 - y)],
                    &p.bgr[static_cast<std::size_t>(y) * p.width * 3], static_cast<std::size_t>(p.width) * 3);
    }
    return f;
}

void Report(benchmark::State& state, const Picture& p) {
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(p.width) * p.height * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_WholeJob(benchmark::State& state, const Picture* p) {
    const Frame f = Deep(*p);
    FrameOptions options{};
    for (auto _ : state) {
        BeginStream(&f.header, 1);
        AddFrame(&f.header, f.rows.data(), &options);
        EndStream();
        SaveStream(nullptr);
    }
    Report(state, *p);
}

void BM_Conversion(benchmark::State& state, const Picture* p) {
    const Frame f = Deep(*p);
    const color::BitmapConverter converter;
    for (auto _ : state) {
        std::uint8_t* result = converter.Convert(&f.header, f.rows.data(), p->width, p->height, 8, 1);
        benchmark::DoNotOptimize(result);
        platform::Release(result);
    }
    Report(state, *p);
}

const bool kRegistered = [] {
    for (const Picture& p : Pictures()) {
        benchmark::RegisterBenchmark(("palette/" + p.name + "/whole job").c_str(), BM_WholeJob, &p)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("palette/" + p.name + "/conversion").c_str(), BM_Conversion, &p)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
}  // namespace brisolent::bench
