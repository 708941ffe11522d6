// Encoding throughput of 1920x1080 frames of 8-bit indices as whole GIF
// files: our encoder, giflib's and cgif's, on the same indices in one run.
// Every encoder hands its output to a callback that only counts the bytes.
#include <benchmark/benchmark.h>
#include <cgif.h>
#include <gif_lib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_content.h"
#include "lzw/byte_sink.h"
#include "lzw/code_stream.h"
#include "lzw/lzw_encoder.h"

namespace brisolent::bench {
namespace {

// Indices and their 3-3-2 palette, shared by all three encoders so that each one codes the same
// bytes.
struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> indices;  // top row first
    std::vector<std::uint8_t> palette;  // 256 entries, red, green, blue
};

const Frame& FrameOf(const std::string& name) {
    // A cache of converted pictures keyed by name and filled on first request. Lookups scan
    // linearly over at most four entries.
    static std::vector<std::pair<std::string, Frame>> frames;
    for (const auto& entry : frames) {
        if (entry.first == name) return entry.second;
    }
    for (const Picture& picture : Pictures()) {
        if (picture.name != name) continue;
        Frame frame;
        frame.width = picture.width;
        frame.height = picture.height;
        frame.indices = Indexed332(picture);
        frame.palette = Palette332Rgb();
        frames.emplace_back(name, std::move(frame));
        return frames.back().second;
    }
    // An unknown name yields this empty frame, which callers detect by its empty indices before
    // skipping.
    static const Frame none;
    return none;
}

void Report(benchmark::State& state, const Frame& frame, std::size_t bytes) {
    const double pixels = static_cast<double>(frame.width) * frame.height;
    state.counters["Mpix/s"] = benchmark::Counter(pixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    // bytes is the size from the last iteration; every iteration codes the same input.
    state.counters["bytes"] = static_cast<double>(bytes);
}

class CountingSink : public lzw::ByteSink {
public:
    // Only counts the bytes. DoNotOptimize on the pointer keeps the writes from being optimised
    // away.
    void Append(const std::uint8_t* data, std::size_t length) override {
        benchmark::DoNotOptimize(data);
        count += length;
    }
    std::size_t count = 0;
};

void Ours(benchmark::State& state, const std::string& name) {
    const Frame& frame = FrameOf(name);
    if (frame.indices.empty()) return state.SkipWithError("no picture");
    // Our rows lie bottom row first; 1920 bytes is already a multiple of 4.
    const std::uint32_t stride = static_cast<std::uint32_t>(frame.width);
    // Picture row y goes to rows[height-1-y]; for example, row 0 goes to row 1079. This matches
    // the bottom-first layout described above.
    std::vector<std::uint8_t> rows(frame.indices.size());
    for (int y = 0; y < frame.height; ++y) {
        std::memcpy(&rows[static_cast<std::size_t>(frame.height - 1 - y) * stride],
                    &frame.indices[static_cast<std::size_t>(y) * frame.width], frame.width);
    }
    // The records around the image data: signature, screen descriptor with
    // a 256-entry global table, image descriptor; then the trailer.
    std::vector<std::uint8_t> head = {'G', 'I', 'F', '8', '9', 'a'};
    auto le16 = [&head](int v) {
        head.push_back(static_cast<std::uint8_t>(v));
        head.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    le16(frame.width);
    le16(frame.height);
    // Per GIF89a, the packed byte 0xF7 means a global table is present, with colour resolution 8
    // bits and size field 7, giving 2^(7+1) = 256 entries. Background index 0 and aspect 0 follow.
    head.insert(head.end(), {0xF7, 0, 0});
    head.insert(head.end(), frame.palette.begin(), frame.palette.end());
    // 0x2C opens the image descriptor: left and top are 0, then the full width and height, then a
    // flags byte of 0, meaning no local table and no interlace.
    head.push_back(0x2C);
    le16(0);
    le16(0);
    le16(frame.width);
    le16(frame.height);
    head.push_back(0);
    // 0x3B is the GIF trailer that ends the file.
    const std::uint8_t trailer = 0x3B;

    std::size_t bytes = 0;
    for (auto _ : state) {
        CountingSink sink;
        // A new sink on each iteration restarts the count. The head is appended inside the loop,
        // so the count covers a whole file, as it does for giflib and cgif.
        sink.Append(head.data(), head.size());
        lzw::CodeStreamState codeState;
        codeState.width = static_cast<std::uint16_t>(frame.width);
        codeState.height = static_cast<std::uint16_t>(frame.height);
        codeState.bitsPerPixel = 8;
        // Any return value other than 1 is treated as failure and skips the benchmark.
        if (lzw::WriteImageData(sink, rows.data(), &codeState, stride, false) != 1) {
            return state.SkipWithError("WriteImageData failed");
        }
        sink.Append(&trailer, 1);
        bytes = sink.count;
    }
    Report(state, frame, bytes);
}

// giflib's output callback adds the length to the counter behind UserData, which was set from
// EGifOpen's first argument. Returning length reports every byte as written.
int CountGiflibBytes(GifFileType* gif, const GifByteType* data, int length) {
    benchmark::DoNotOptimize(data);
    *static_cast<std::size_t*>(gif->UserData) += static_cast<std::size_t>(length);
    return length;
}

void Giflib(benchmark::State& state, const std::string& name) {
    const Frame& frame = FrameOf(name);
    if (frame.indices.empty()) return state.SkipWithError("no picture");
    std::vector<GifColorType> colors(256);
    for (int i = 0; i < 256; ++i) colors[i] = {frame.palette[3 * i], frame.palette[3 * i + 1], frame.palette[3 * i + 2]};
    // One colour map is reused by every iteration and freed on both the failure path and the
    // normal path.
    ColorMapObject* map = GifMakeMapObject(256, colors.data());
    // The indices are copied into GifPixelType, giflib's pixel type, so that EGifPutLine can take
    // rows directly from this vector.
    std::vector<GifPixelType> indices(frame.indices.begin(), frame.indices.end());

    std::size_t bytes = 0;
    for (auto _ : state) {
        std::size_t count = 0;
        int error = 0;
        GifFileType* gif = EGifOpen(&count, CountGiflibBytes, &error);
        // The screen descriptor is given colour resolution 8 and background 0. The image
        // descriptor covers the whole screen, is not interlaced and has no local map.
        bool ok = gif != nullptr && EGifPutScreenDesc(gif, frame.width, frame.height, 8, 0, map) == GIF_OK &&
                  EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, nullptr) == GIF_OK;
        // Rows are written one per call, top first, stopping at the first failure.
        for (int y = 0; ok && y < frame.height; ++y) {
            ok = EGifPutLine(gif, &indices[static_cast<std::size_t>(y) * frame.width], frame.width) == GIF_OK;
        }
        // The file is closed even after a failure, so the handle is released, and the close result
        // is combined into ok.
        if (gif != nullptr) ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
        if (!ok) {
            GifFreeMapObject(map);
            return state.SkipWithError("giflib failed");
        }
        bytes = count;
    }
    GifFreeMapObject(map);
    Report(state, frame, bytes);
}

// cgif's write callback adds each chunk's length to the counter behind context.
int CountCgifBytes(void* context, const std::uint8_t* data, const std::size_t length) {
    benchmark::DoNotOptimize(data);
    *static_cast<std::size_t*>(context) += length;
    return 0;
}

void Cgif(benchmark::State& state, const std::string& name) {
    const Frame& frame = FrameOf(name);
    if (frame.indices.empty()) return state.SkipWithError("no picture");
    // Non-const copies of the palette and indices, handed to cgif by pointer.
    std::vector<std::uint8_t> palette = frame.palette;
    std::vector<std::uint8_t> indices = frame.indices;

    std::size_t bytes = 0;
    for (auto _ : state) {
        std::size_t count = 0;
        // The configs are zeroed, so every other option is left at zero. The GIF gets only the
        // global palette, size and writer, and the frame config names only the pixels.
        CGIF_Config config = {};
        config.pGlobalPalette = palette.data();
        config.numGlobalPaletteEntries = 256;
        config.width = static_cast<std::uint16_t>(frame.width);
        config.height = static_cast<std::uint16_t>(frame.height);
        config.pWriteFn = CountCgifBytes;
        config.pContext = &count;
        CGIF* gif = cgif_newgif(&config);
        if (gif == nullptr) return state.SkipWithError("cgif_newgif failed");
        CGIF_FrameConfig frameConfig = {};
        frameConfig.pImageData = indices.data();
        bool ok = cgif_addframe(gif, &frameConfig) == CGIF_OK;
        // cgif_close runs even when adding the frame failed, and both results must succeed for ok
        // to stay true.
        ok = cgif_close(gif) == CGIF_OK && ok;
        if (!ok) return state.SkipWithError("cgif failed");
        bytes = count;
    }
    Report(state, frame, bytes);
}


// The encoder object's coder, image data only: a new one for every frame
// (its table allocated and zeroed each time) against one kept from frame to
// frame (clearing only what the last frame left).
void Coder(benchmark::State& state, const std::string& name, bool kept) {
    const Frame& frame = FrameOf(name);
    if (frame.indices.empty()) return state.SkipWithError("no picture");
    // The kept coder lives across iterations, while fresh is built and destroyed inside each one.
    // Both call Prepare(8) on every pass, so only the reuse differs between the two cases.
    lzw::IndexRowEncoder keptCoder;
    std::size_t bytes = 0;
    for (auto _ : state) {
        lzw::IndexRowEncoder fresh;
        lzw::IndexRowEncoder& coder = kept ? keptCoder : fresh;
        CountingSink sink;
        if (!coder.Prepare(8)) return state.SkipWithError("Prepare failed");
        // The indices are passed top row first with stride equal to width. Only image data is
        // timed, with no header or trailer written to the sink.
        coder.Write(sink, frame.indices.data(), frame.width, static_cast<std::uint32_t>(frame.width),
                    static_cast<std::uint32_t>(frame.height), false);
        bytes = sink.count;
    }
    Report(state, frame, bytes);
}

// Each picture is coded by all three encoders in turn, so their results appear side by side.
BENCHMARK_CAPTURE(Ours, photo, std::string("photo"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Giflib, photo, std::string("photo"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cgif, photo, std::string("photo"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, render, std::string("render"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Giflib, render, std::string("render"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cgif, render, std::string("render"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, flat, std::string("flat"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Giflib, flat, std::string("flat"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cgif, flat, std::string("flat"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, noise, std::string("noise"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Giflib, noise, std::string("noise"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cgif, noise, std::string("noise"))->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(Coder, photo_fresh, std::string("photo"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Coder, photo_kept, std::string("photo"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Coder, render_fresh, std::string("render"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Coder, render_kept, std::string("render"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Coder, flat_fresh, std::string("flat"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Coder, flat_kept, std::string("flat"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Coder, noise_fresh, std::string("noise"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Coder, noise_kept, std::string("noise"), true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brisolent::bench
