// Encoders on several threads at once write exactly the bytes they write one
// after the other; each thread's failed brisolent_new keeps its own reason.
// An encoder with worker threads writes exactly the bytes of one without.
// `make test-tsan` runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/encoder_support.h"
#include "api/pipeline.h"
#include "brisolent.h"
#include "support/fault_plan.h"

namespace brisolent {
namespace {

using testing::Bytes;
using testing::RgbaPicture;

struct Job {
    std::int32_t palette, dither;
    std::vector<RgbaPicture> pictures;
};

std::vector<Job> Jobs() {
    RgbaPicture holed = testing::Gradient(48, 32);
    testing::Punch(holed, [](std::uint32_t x, std::uint32_t y) { return (x ^ y) % 9 == 0; });
    RgbaPicture small = testing::Blocks(10, 8, 30, 4);
    small.x = 5;
    small.y = 7;
    const std::vector<RgbaPicture> pictures = {testing::Blocks(48, 32, 100, 1), holed, small,
                                               testing::Gradient(48, 32), testing::Blocks(48, 32, 256, 2)};
    return {{BRISOLENT_PALETTE_DEFAULT, BRISOLENT_DITHER_DEFAULT, pictures},
            {BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_DIFFUSION, pictures},
            {BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_NONE, pictures},
            {BRISOLENT_PALETTE_POPULARITY, BRISOLENT_DITHER_NONE, pictures}};
}

Bytes EncodeJob(const Job& job) {
    brisolent_config config = testing::WriteConfig(nullptr);
    config.palette = job.palette;
    config.dither = job.dither;
    return testing::EncodePictures(job.pictures, config);
}

TEST(EncoderThreads, BytesFromThreadsEqualBytesFromOneThread) {
    const std::vector<Job> jobs = Jobs();
    std::vector<Bytes> alone;
    for (const Job& job : jobs) {
        alone.push_back(EncodeJob(job));
        ASSERT_FALSE(alone.back().empty());
    }

    constexpr int kThreads = 8;
    std::vector<Bytes> together(kThreads);
    std::vector<std::string> reasons(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            together[t] = EncodeJob(jobs[t % jobs.size()]);
            // A refusal on this thread: its reason is this thread's own.
            brisolent_config bad = testing::WriteConfig(nullptr);
            bad.loop = -2 - t;
            brisolent_encoder* encoder = nullptr;
            if (brisolent_new(&bad, &encoder) != BRISOLENT_OK) reasons[t] = brisolent_error(nullptr);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(together[t], alone[t % jobs.size()]) << "thread " << t;
        EXPECT_EQ(reasons[t].find("loop " + std::to_string(-2 - t) + " "), 0u) << reasons[t];
    }
}

// A run of frames of every kind the encoder meets: few colours, many colours
// (reduced), transparent holes, frames smaller than the screen at an offset,
// the caller's own palettes, noise; each frame differs from the one before.
struct Input {
    std::vector<std::uint8_t> pixels, palette;
    brisolent_frame frame{};
};

std::vector<Input> MakeRun(std::uint32_t width, std::uint32_t height, int frames) {
    std::vector<Input> run;
    for (int i = 0; i < frames; ++i) {
        Input in;
        RgbaPicture p;
        switch (i % 6) {
            case 0: p = testing::Blocks(width, height, 200, static_cast<unsigned>(i)); break;
            case 1:
                p = testing::Gradient(width, height);
                for (std::size_t k = 0; k < p.rgba.size(); k += 4) p.rgba[k + 2] = static_cast<std::uint8_t>(p.rgba[k + 2] + 3 * i);
                break;
            case 2:
                p = testing::Gradient(width, height);
                testing::Punch(p, [i](std::uint32_t x, std::uint32_t y) { return (x + y + static_cast<unsigned>(i)) % 7 == 0; });
                break;
            case 3:
                p = testing::Blocks(width / 2, height / 3, 40, static_cast<unsigned>(i));
                p.x = static_cast<std::uint32_t>(i) % (width / 2);
                p.y = height / 3;
                break;
            case 4: {
                // Indexed, with a palette of its own.
                in.pixels.resize(static_cast<std::size_t>(width) * height);
                for (std::size_t k = 0; k < in.pixels.size(); ++k) in.pixels[k] = static_cast<std::uint8_t>((k / 5 + static_cast<std::size_t>(i)) % 64);
                for (int c = 0; c < 64; ++c) {
                    in.palette.insert(in.palette.end(), {static_cast<std::uint8_t>(c * 4), static_cast<std::uint8_t>(255 - c * 3),
                                                         static_cast<std::uint8_t>(c * 7 + i), 255});
                }
                in.frame.size = sizeof in.frame;
                in.frame.width = width;
                in.frame.height = height;
                in.frame.format = BRISOLENT_INDEXED8;
                in.frame.palette_size = 64;
                in.frame.delay = static_cast<std::uint32_t>(i);
                run.push_back(std::move(in));
                continue;
            }
            default:
                p = testing::Gradient(width, height);
                for (std::size_t k = 0; k < p.rgba.size(); k += 4) {
                    p.rgba[k] = static_cast<std::uint8_t>((k * 2654435761u + static_cast<unsigned>(i) * 40503u) >> 13);
                }
                break;
        }
        p.delay = static_cast<std::uint32_t>(i);
        in.pixels = p.rgba;
        in.frame = testing::FrameOf(p);
        run.push_back(std::move(in));
    }
    return run;
}

// Encodes `run` with `config`; each frame is handed over from one buffer of
// the caller's, spoiled as soon as add_frame returns.
int EncodeRun(const std::vector<Input>& run, brisolent_config config, Bytes* out) {
    *out = Bytes();
    config.write = testing::WriteConfig(out).write;
    config.user = out;
    brisolent_encoder* encoder = nullptr;
    int code = brisolent_new(&config, &encoder);
    std::vector<std::uint8_t> buffer;
    for (const Input& in : run) {
        if (code != BRISOLENT_OK) break;
        buffer = in.pixels;
        brisolent_frame f = in.frame;
        f.pixels = buffer.data();
        f.palette = in.palette.empty() ? nullptr : in.palette.data();
        code = brisolent_add_frame(encoder, &f);
        std::memset(buffer.data(), 0xEE, buffer.size());
    }
    if (code == BRISOLENT_OK) code = brisolent_finish(encoder);
    brisolent_free(encoder);
    return code;
}

TEST(EncoderThreads, WorkersWriteTheBytesOfOneThread) {
    const std::vector<Input> run = MakeRun(96, 60, 24);
    struct Options {
        std::int32_t palette, dither, optimize, maxError;
    };
    const Options options[] = {
        {BRISOLENT_PALETTE_DEFAULT, BRISOLENT_DITHER_DEFAULT, 0, 0},
        {BRISOLENT_PALETTE_DEFAULT, BRISOLENT_DITHER_DEFAULT, -1, 0},
        {BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_DIFFUSION, 0, 0},
        {BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_NONE, -1, 0},
        {BRISOLENT_PALETTE_POPULARITY, BRISOLENT_DITHER_NONE, 0, 6},
    };
    for (const Options& o : options) {
        brisolent_config config = testing::WriteConfig(nullptr);
        config.palette = o.palette;
        config.dither = o.dither;
        config.optimize = o.optimize;
        config.max_error = o.maxError;
        config.loop = 2;
        Bytes alone;
        ASSERT_EQ(EncodeRun(run, config, &alone), BRISOLENT_OK);
        for (std::int32_t threads : {2, 3, 8}) {
            config.threads = threads;
            Bytes workers;
            ASSERT_EQ(EncodeRun(run, config, &workers), BRISOLENT_OK);
            EXPECT_EQ(workers, alone) << "palette " << o.palette << ", dither " << o.dither << ", optimize "
                                      << o.optimize << ", max_error " << o.maxError << ", threads " << threads;
        }
    }
}

// Frames large enough to be cut into bands of rows, whose normalising and
// mapping the workers share with the caller: a scene that keeps its palette
// while it drifts (bands that measure the fit), then changes (a band past
// the limit), transparent holes, and the run of every kind above.
TEST(EncoderThreads, FramesInBandsWriteTheBytesOfOneThread) {
    constexpr std::uint32_t kWidth = 600, kHeight = 350;  // three bands
    std::vector<Input> run = MakeRun(kWidth, kHeight, 6);
    for (int i = 0; i < 6; ++i) {
        RgbaPicture p = testing::Gradient(kWidth, kHeight);
        for (std::size_t k = 0; k < p.rgba.size(); k += 4) {
            p.rgba[k + 1] = static_cast<std::uint8_t>(p.rgba[k + 1] + (i < 4 ? i : 90 * i));
        }
        if (i == 5) testing::Punch(p, [](std::uint32_t x, std::uint32_t y) { return y > 250 && (x + y) % 5 == 0; });
        Input in;
        in.pixels = p.rgba;
        in.frame = testing::FrameOf(p);
        run.push_back(std::move(in));
    }
    struct Options {
        std::int32_t dither, optimize;
    };
    for (const Options& o : {Options{BRISOLENT_DITHER_DEFAULT, 0}, Options{BRISOLENT_DITHER_DEFAULT, -1},
                             Options{BRISOLENT_DITHER_ORDERED, -1}, Options{BRISOLENT_DITHER_DIFFUSION, 0}}) {
        brisolent_config config = testing::WriteConfig(nullptr);
        config.dither = o.dither;
        config.optimize = o.optimize;
        Bytes alone;
        ASSERT_EQ(EncodeRun(run, config, &alone), BRISOLENT_OK);
        for (std::int32_t threads : {2, 4}) {
            config.threads = threads;
            Bytes workers;
            ASSERT_EQ(EncodeRun(run, config, &workers), BRISOLENT_OK);
            EXPECT_EQ(workers, alone) << "dither " << o.dither << ", optimize " << o.optimize << ", threads "
                                      << threads;
        }
    }
}

// An index past the palette in two bands: the one named is the first in
// the frame, whichever band is checked first.
TEST(EncoderThreads, TheFirstIndexOutOfRangeIsNamedWhateverTheBands) {
    constexpr std::uint32_t kWidth = 600, kHeight = 350;
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight, 1);
    pixels[std::size_t{300} * kWidth + 7] = 9;
    pixels[std::size_t{200} * kWidth + 500] = 6;
    const std::uint8_t palette[4 * 5] = {0, 0, 0, 255, 255, 255, 255, 255, 9, 9, 9, 255, 1, 2, 3, 255, 7, 7, 7, 255};
    for (std::int32_t threads : {0, 2, 3}) {
        Bytes out;
        brisolent_config config = testing::WriteConfig(&out);
        config.threads = threads;
        brisolent_encoder* encoder = nullptr;
        ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK);
        const brisolent_frame frame = testing::IndexedFrameOf(pixels.data(), kWidth, kHeight, palette, 5);
        EXPECT_EQ(brisolent_add_frame(encoder, &frame), BRISOLENT_ERROR_ARGUMENT);
        EXPECT_STREQ(brisolent_error(encoder), "frame 0: index 6 at 500,200 is outside the 5-entry palette")
            << "threads " << threads;
        brisolent_free(encoder);
    }
}

// Threads the system will not give leave their work to those it gave, or
// to the caller's thread: the same bytes.
TEST(EncoderThreads, ThreadsRefusedLeaveTheSameBytes) {
    const std::vector<Input> run = MakeRun(64, 40, 20);
    brisolent_config config = testing::WriteConfig(nullptr);
    config.optimize = -1;
    Bytes alone;
    ASSERT_EQ(EncodeRun(run, config, &alone), BRISOLENT_OK);
    config.threads = 3;
    for (int refused : {-1, 1, 3}) {
        testing::FaultPlan plan;
        plan.refuseThreads = refused == -1;
        plan.failThread = refused;
        Bytes workers;
        ASSERT_EQ(EncodeRun(run, config, &workers), BRISOLENT_OK);
        EXPECT_TRUE(plan.fired);
        EXPECT_EQ(workers, alone) << "refused " << refused;
    }
}

// Fails every allocation of exactly `size` bytes.
class FailBlocksOfSize : public platform::FaultInjector {
public:
    explicit FailBlocksOfSize(std::size_t size) : size_(size) { previous_ = platform::SetFaultInjector(this); }
    ~FailBlocksOfSize() override { platform::SetFaultInjector(previous_); }
    bool BeforeAllocate(std::size_t size) override {
        if (size != size_) return true;
        ++failed;
        return false;
    }
    int failed = 0;

private:
    std::size_t size_;
    platform::FaultInjector* previous_ = nullptr;
};

// Counts allocations of exactly `size` bytes.
class CountBlocksOfSize : public platform::FaultInjector {
public:
    explicit CountBlocksOfSize(std::size_t size) : size_(size) { previous_ = platform::SetFaultInjector(this); }
    ~CountBlocksOfSize() override { platform::SetFaultInjector(previous_); }
    bool BeforeAllocate(std::size_t size) override {
        if (size == size_) ++count;
        return true;
    }
    int count = 0;

private:
    std::size_t size_;
    platform::FaultInjector* previous_ = nullptr;
};

// The blocks that hold the caller's indexed frames come back from the
// workers and are filled again: over 60 frames no more are taken than are
// ever held at once: the one being filled, the one the frame sequence holds
// and, with workers, those of the frames closed at the workers (one more
// than the workers).
TEST(EncoderThreads, IndexBlocksAreReusedWhateverTheFrames) {
    constexpr std::uint32_t kWidth = 160, kHeight = 100;
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight);
    std::uint8_t palette[4 * 16];
    for (int c = 0; c < 16; ++c) {
        const auto v = static_cast<std::uint8_t>(c * 16);
        palette[4 * c] = v;
        palette[4 * c + 1] = static_cast<std::uint8_t>(255 - v);
        palette[4 * c + 2] = static_cast<std::uint8_t>(v / 2);
        palette[4 * c + 3] = 255;
    }
    for (std::int32_t threads : {0, 2, 3, 5}) {
        Bytes out;
        brisolent_config config = testing::WriteConfig(&out);
        config.optimize = -1;
        config.threads = threads;
        brisolent_encoder* encoder = nullptr;
        ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK);
        CountBlocksOfSize count(pixels.size());
        for (int i = 0; i < 60; ++i) {
            for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>((k / 7 + k / kWidth + i) % 16);
            const brisolent_frame frame = testing::IndexedFrameOf(pixels.data(), kWidth, kHeight, palette, 16);
            ASSERT_EQ(brisolent_add_frame(encoder, &frame), BRISOLENT_OK);
        }
        ASSERT_EQ(brisolent_finish(encoder), BRISOLENT_OK);
        brisolent_free(encoder);
        EXPECT_GT(count.count, 0) << "threads " << threads;
        EXPECT_LE(count.count, threads == 0 ? 2 : threads + 3) << "threads " << threads;
    }
}

// A frame whose image data has no room at the workers is compressed on the
// caller's thread once the frames before it are out: the same bytes.
TEST(EncoderThreads, AFrameWithoutRoomAtTheWorkersGoesOnTheCallersThread) {
    const std::vector<Input> run = MakeRun(64, 40, 20);
    brisolent_config config = testing::WriteConfig(nullptr);
    config.optimize = -1;
    Bytes alone;
    ASSERT_EQ(EncodeRun(run, config, &alone), BRISOLENT_OK);
    std::size_t bound = 0;
    ASSERT_TRUE(api::ImagePipeline::ImageDataBound(64, 40, &bound));
    config.threads = 2;
    FailBlocksOfSize fail(bound);
    Bytes workers;
    ASSERT_EQ(EncodeRun(run, config, &workers), BRISOLENT_OK);
    EXPECT_GT(fail.failed, 0);
    EXPECT_EQ(workers, alone);
}

// With workers, a failed write is final as without: nothing is written after
// it. An encoder freed with frames still at its workers writes nothing more.
TEST(EncoderThreads, AFailedWriteIsFinalAndFreeAbandonsTheWork) {
    const std::vector<Input> run = MakeRun(200, 120, 30);
    struct Counting {
        int calls = 0, failAt = 0;
    };
    for (int failAt : {1, 2}) {  // in add_frame; at finish, the last of its two writes
        Counting counting{0, failAt};
        brisolent_config config = testing::WriteConfig(nullptr);
        config.optimize = -1;
        config.threads = 2;
        config.write = [](void* user, const void*, std::size_t) {
            auto* c = static_cast<Counting*>(user);
            return ++c->calls == c->failAt ? 5 : 0;
        };
        config.user = &counting;
        brisolent_encoder* encoder = nullptr;
        ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK);
        int code = BRISOLENT_OK;
        for (const Input& in : run) {
            brisolent_frame f = in.frame;
            f.pixels = in.pixels.data();
            f.palette = in.palette.empty() ? nullptr : in.palette.data();
            if ((code = brisolent_add_frame(encoder, &f)) != BRISOLENT_OK) break;
        }
        if (code == BRISOLENT_OK) code = brisolent_finish(encoder);
        EXPECT_EQ(code, BRISOLENT_ERROR_OUTPUT) << failAt;
        EXPECT_EQ(counting.calls, failAt);
        EXPECT_EQ(brisolent_finish(encoder), BRISOLENT_ERROR_OUTPUT);
        brisolent_free(encoder);
        EXPECT_EQ(counting.calls, failAt);
    }

    Counting counting;
    brisolent_config config = testing::WriteConfig(nullptr);
    config.threads = 4;
    config.optimize = -1;
    config.write = [](void* user, const void*, std::size_t) {
        ++static_cast<Counting*>(user)->calls;
        return 0;
    };
    config.user = &counting;
    brisolent_encoder* encoder = nullptr;
    ASSERT_EQ(brisolent_new(&config, &encoder), BRISOLENT_OK);
    for (int i = 0; i < 8; ++i) {
        brisolent_frame f = run[static_cast<std::size_t>(i)].frame;
        f.pixels = run[static_cast<std::size_t>(i)].pixels.data();
        f.palette = run[static_cast<std::size_t>(i)].palette.empty() ? nullptr : run[static_cast<std::size_t>(i)].palette.data();
        ASSERT_EQ(brisolent_add_frame(encoder, &f), BRISOLENT_OK);
    }
    const int before = counting.calls;
    brisolent_free(encoder);
    EXPECT_EQ(counting.calls, before);
}

}  // namespace
}  // namespace brisolent
