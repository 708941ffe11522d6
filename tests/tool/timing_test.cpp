// Frame delays add up to the clip's length at any frame rate, and no frame
// is shorter than the 2 hundredths browsers show as asked.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "support/scratch.h"
#include "timing.h"
#include "tool/tool_harness.h"

namespace brisolent::testing {
namespace {

struct RateCase {
    double fps;
    std::size_t frames;  // offered
    std::size_t kept;
    bool notes;          // that frames were dropped
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.fps << "fps"; }

class FrameRate : public ::testing::TestWithParam<RateCase> {};

// 30 pictures, numbered by colour, through the tool at each rate.
TEST_P(FrameRate, DelaysAddUpToTheClipsLength) {
    const RateCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> arguments = {"--fps", std::to_string(c.fps), "-o", dir.File("out.gif")};
    for (std::size_t i = 0; i < c.frames; ++i) {
        Picture picture = MakePicture(3, 2, 8, static_cast<unsigned>(i));
        std::string name = dir.File("f" + std::to_string(i) + ".png");
        WriteFileBytes(name, MakePng(picture, 3, 8));
        arguments.push_back(name);
    }
    ToolRun run = RunTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors.find("note:") != std::string::npos, c.notes) << run.errors;
    DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), c.kept);

    const double length = 100.0 * c.frames / c.fps;
    int total = 0;
    for (std::size_t i = 0; i < gif.frames.size(); ++i) {
        const int delay = gif.frames[i].delay;
        total += delay;
        EXPECT_GE(delay, 2) << "frame " << i;
        // Frames kept at their own rate alternate between the two nearest whole delays.
        if (c.kept == c.frames) {
            EXPECT_LE(std::abs(delay - 100.0 / c.fps), 1.0) << "frame " << i;
        }
    }
    EXPECT_LE(std::abs(total - length), 1.0) << total << " hundredths for " << length;
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameRate,
                         ::testing::Values(RateCase{10, 30, 30, false}, RateCase{15, 30, 30, false},
                                           RateCase{24, 30, 30, false}, RateCase{25, 30, 30, false},
                                           RateCase{30, 30, 30, false}, RateCase{29.97, 30, 30, false},
                                           // 1.67 hundredths a frame: one frame in three goes.
                                           RateCase{60, 30, 20, true}, RateCase{100, 30, 15, true}),
                         [](const auto& info) {
                             std::string name = std::to_string(static_cast<int>(info.param.fps * 100));
                             return "Fps" + name;
                         });

// Frames offered by their own times, not on a grid: each is kept or dropped
// by when it starts, and the kept ones run until the next one starts.
TEST(Timeline, TimesFramesByTheirStarts) {
    tool::Timeline timeline;
    const double starts[] = {0.0, 0.034, 0.046, 0.06, 0.2, 0.213};
    std::vector<unsigned> delays;
    for (double t : starts) {
        tool::Timeline::Step step = timeline.Offer(t);
        if (step.release) delays.push_back(step.delay);
    }
    delays.push_back(timeline.Finish(0.3));
    EXPECT_EQ(delays, (std::vector<unsigned>{3, 2, 15, 10}));  // 0.06 and 0.213 start too soon
    EXPECT_EQ(timeline.dropped(), 2u);
    EXPECT_EQ(std::accumulate(delays.begin(), delays.end(), 0u), 30u);
}

}  // namespace
}  // namespace brisolent::testing
