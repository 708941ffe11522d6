// The tool writes only what changed by default, every frame whole with
// --no-optimize, and lets pixels stay a little off with --lossy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/scratch.h"
#include "tool/tool_harness.h"

namespace brisolent::testing {
namespace {

constexpr int kWidth = 48, kHeight = 32;
using RawFrame = std::vector<std::uint8_t>;  // rgb24, top row first

struct Written {
    std::size_t bytes = 0;
    DecodedGif gif;
    std::vector<ShownScreen> shown;
};

Written Write(const ScratchDir& dir, const std::vector<RawFrame>& frames, std::vector<std::string> options) {
    RawFrame input;
    for (const RawFrame& frame : frames) input.insert(input.end(), frame.begin(), frame.end());
    options.insert(options.end(), {"--raw", std::to_string(kWidth) + "x" + std::to_string(kHeight), "--pix-fmt",
                                   "rgb24", "-o", dir.File("out.gif")});
    ToolRun run = RunTool(options, input);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    Written written;
    std::vector<std::uint8_t> bytes = ReadFileBytes(dir.File("out.gif"));
    written.bytes = bytes.size();
    written.gif = DecodeGif(bytes);
    EXPECT_TRUE(written.gif.ok) << written.gif.error;
    written.shown = ShownOverTime(written.gif);
    return written;
}

RawFrame FromPicture(const Picture& picture) {
    RawFrame frame;
    for (const Rgb& c : picture.Colors()) frame.insert(frame.end(), {c.red, c.green, c.blue});
    return frame;
}

// A still picture held for three frames, then a small box of it changed and
// held for two: by default the held frames join the one before and the
// change is written as its box alone, so the GIF is smaller and has fewer
// frames than written whole, and shows the same screens for the same times.
TEST(Optimize, IsOnByDefaultAndShowsWhatWholeFramesShow) {
    ScratchDir dir;
    RawFrame still = FromPicture(MakePicture(kWidth, kHeight, 8, 3));
    RawFrame changed = still;
    for (int y = 10; y < 14; ++y) {
        for (int x = 20; x < 26; ++x) {
            std::uint8_t* p = &changed[3 * static_cast<std::size_t>(y * kWidth + x)];
            p[0] = static_cast<std::uint8_t>(255 - p[0]);
        }
    }
    const std::vector<RawFrame> frames = {still, still, still, changed, changed};
    Written optimised = Write(dir, frames, {});
    Written whole = Write(dir, frames, {"--no-optimize"});

    EXPECT_EQ(whole.gif.frames.size(), 5u);
    EXPECT_EQ(optimised.gif.frames.size(), 2u);
    EXPECT_LT(optimised.bytes, whole.bytes);
    for (const DecodedFrame& frame : whole.gif.frames) EXPECT_EQ(frame.width * frame.height, kWidth * kHeight);
    ASSERT_EQ(optimised.gif.frames.size(), 2u);
    const DecodedFrame& change = optimised.gif.frames[1];
    EXPECT_LE(change.width * change.height, 6 * 4) << change.width << "x" << change.height;

    ASSERT_EQ(whole.shown.size(), 2u);
    ASSERT_EQ(optimised.shown.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(optimised.shown[i].start, whole.shown[i].start);
        EXPECT_EQ(optimised.shown[i].delay, whole.shown[i].delay);
        EXPECT_TRUE(optimised.shown[i].screen == whole.shown[i].screen) << "screen " << i;
    }
    EXPECT_EQ(optimised.shown[0].delay, 30);
    EXPECT_EQ(optimised.shown[1].delay, 20);
}

// Mean absolute difference per channel between a shown screen and a frame.
double MeanError(const ShownScreen& screen, const RawFrame& frame) {
    double total = 0;
    std::vector<Rgb> colors = screen.Colors();
    for (std::size_t i = 0; i < colors.size(); ++i) {
        total += std::abs(colors[i].red - frame[3 * i]) + std::abs(colors[i].green - frame[3 * i + 1]) +
                 std::abs(colors[i].blue - frame[3 * i + 2]);
    }
    return total / (3.0 * static_cast<double>(colors.size()));
}

// A smooth picture under fresh noise in every frame (as a camera gives):
// --lossy lets the noise go unwritten, so the GIF is smaller, plays for the
// same time and still shows each frame about as closely as the lossless one.
TEST(Optimize, LossyLeavesNoiseUnwritten) {
    ScratchDir dir;
    std::srand(7);
    std::vector<RawFrame> frames;
    for (int f = 0; f < 6; ++f) {
        RawFrame frame;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int base[3] = {40 + 4 * x, 60 + 5 * y, 140};
                for (int c : base) {
                    frame.push_back(static_cast<std::uint8_t>(std::clamp(c + std::rand() % 13 - 6, 0, 255)));
                }
            }
        }
        frames.push_back(std::move(frame));
    }
    Written lossless = Write(dir, frames, {});
    Written lossy = Write(dir, frames, {"--lossy", "20"});
    std::printf("bytes: lossless %zu, --lossy 20 %zu\n", lossless.bytes, lossy.bytes);
    EXPECT_LT(lossy.bytes, lossless.bytes * 9 / 10);
    EXPECT_EQ(TotalTime(lossy.shown), 60);
    EXPECT_EQ(TotalTime(lossless.shown), 60);
    for (int f = 0; f < 6; ++f) {
        const ShownScreen* exact = ShownAt(lossless.shown, 10 * f);
        const ShownScreen* near = ShownAt(lossy.shown, 10 * f);
        ASSERT_NE(exact, nullptr);
        ASSERT_NE(near, nullptr);
        const double exactError = MeanError(*exact, frames[f]), nearError = MeanError(*near, frames[f]);
        std::printf("frame %d: mean error lossless %.2f, lossy %.2f\n", f, exactError, nearError);
        EXPECT_LT(nearError, exactError + 2) << "frame " << f;
        for (std::size_t i = 0; i < near->screen.size(); ++i) ASSERT_FALSE(near->Clear(i)) << "pixel " << i;
    }
}

// Any number of threads writes the same GIF: frames that change in turn,
// written with the default two, with one thread and with eight.
TEST(Optimize, TheSameGifOnAnyNumberOfThreads) {
    ScratchDir dir;
    std::vector<RawFrame> frames;
    for (unsigned i = 0; i < 12; ++i) frames.push_back(FromPicture(MakePicture(kWidth, kHeight, 8 + i % 3, i)));
    for (const std::vector<std::string>& whole : {std::vector<std::string>{}, std::vector<std::string>{"--no-optimize"}}) {
        std::vector<std::uint8_t> bytes[3];
        const char* threads[3] = {nullptr, "1", "8"};
        for (int t = 0; t < 3; ++t) {
            std::vector<std::string> options = whole;
            if (threads[t] != nullptr) options.insert(options.end(), {"--threads", threads[t]});
            Write(dir, frames, options);
            bytes[t] = ReadFileBytes(dir.File("out.gif"));
        }
        EXPECT_FALSE(bytes[0].empty());
        EXPECT_EQ(bytes[1], bytes[0]);
        EXPECT_EQ(bytes[2], bytes[0]);
    }
}

}  // namespace
}  // namespace brisolent::testing
