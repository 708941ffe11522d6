// A frame's per-pixel work in bands of rows, which a runner may share among
// threads. The bands are laid out from the frame alone (BandsFor), never
// from the number of threads: whatever runs them, the work and its result
// are the same.
#pragma once

#include <cstdint>

namespace brisolent::gif {

// The most bands a frame is cut into: what a job keeps per band fits in
// arrays of this many.
constexpr unsigned kMostBands = 16;

class RowRunner {
public:
    using Job = void (*)(void* context, unsigned band, unsigned slot);

    // Calls job(context, band, slot) once for each band 0 to bands - 1, in
    // any order and on any of the runner's threads, and returns when all
    // have returned. `slot`, below slots(), names the thread: no two calls
    // that overlap in time have the same slot, so a job may keep working
    // memory per slot. The job must not fail or throw.
    virtual void Run(unsigned bands, Job job, void* context) = 0;
    virtual unsigned slots() const = 0;

protected:
    ~RowRunner() = default;
};

// Every band on the calling thread, in order, in slot 0.
class SerialRows final : public RowRunner {
public:
    void Run(unsigned bands, Job job, void* context) override {
        for (unsigned band = 0; band < bands; ++band) job(context, band, 0);
    }
    unsigned slots() const override { return 1; }
};

// The rows of one band: `rows` rows cut into bands of a whole number of
// rows, enough of them to share among a few threads, none so thin that the
// hand-over costs more than the work (about 64 Kpixel a band at least).
struct Bands {
    unsigned count = 1;
    std::uint32_t height = 0;  // rows a band (the last may have fewer)

    std::uint32_t First(unsigned band) const { return band * height; }
    std::uint32_t End(unsigned band, std::uint32_t rows) const {
        const std::uint64_t end = std::uint64_t{band + 1} * height;
        return end < rows ? static_cast<std::uint32_t>(end) : rows;
    }
};

inline Bands BandsFor(std::uint32_t width, std::uint32_t rows) {
    constexpr std::uint64_t kLeastPixels = 65536;
    const std::uint64_t pixels = std::uint64_t{width} * rows;
    std::uint64_t count = pixels / kLeastPixels;
    if (count > kMostBands) count = kMostBands;
    if (count > rows) count = rows;
    if (count == 0) count = 1;
    Bands bands;
    bands.height = static_cast<std::uint32_t>((rows + count - 1) / count);
    bands.count = bands.height == 0 ? 1 : static_cast<unsigned>((rows + bands.height - 1) / bands.height);
    return bands;
}

// Calls rows(first, end) for the bands of `height` rows of `width` pixels
// through `runner`.
template <typename Rows>
void ForEachBand(RowRunner& runner, std::uint32_t width, std::uint32_t height, Rows&& rows) {
    struct Context {
        Bands bands;
        std::uint32_t height;
        Rows* rows;
        static void Job(void* context, unsigned band, unsigned) {
            auto* self = static_cast<Context*>(context);
            (*self->rows)(self->bands.First(band), self->bands.End(band, self->height));
        }
    } context{BandsFor(width, height), height, &rows};
    runner.Run(context.bands.count, Context::Job, &context);
}

}  // namespace brisolent::gif
