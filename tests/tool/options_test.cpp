// The options that shape the GIF's records, the order frames are taken in,
// and the help text.
#include <gtest/gtest.h>

#include <functional>

#include "brisolent.h"
#include "support/scratch.h"
#include "tool/tool_harness.h"

namespace brisolent::testing {
namespace {

// The arguments go before -o and the two inputs; check runs on the decoded GIF after the common
// checks.
struct RecordCase {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void(const DecodedGif&)> check;
    // Compared with LoopCount on the raw bytes.
    int loopCount = 0;   // -1: no loop extension
    bool warns = false;  // about a short delay
};
// Lets gtest print a case by its name instead of dumping the std::function.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class FrameRecords : public ::testing::TestWithParam<RecordCase> {};

// Two frames: a 10x6 one, then a 4x2 one (for centring).
TEST_P(FrameRecords, FollowTheOptions) {
    ScratchDir dir;
    WriteFileBytes(dir.File("big.bmp"), MakeBmp(MakePicture(10, 6, 8, 0), BmpLayout{}));
    // The small frame is 4x2 against the big frame's 10x6, which leaves room to test centring.
    WriteFileBytes(dir.File("small.bmp"), MakeBmp(MakePicture(4, 2, 8, 1), BmpLayout{}));
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), {"-o", dir.File("out.gif"), dir.File("big.bmp"), dir.File("small.bmp")});

    ToolRun run = RunTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // Compared both ways, so a case that expects no warning fails if any "warning" reaches
    // standard error.
    EXPECT_EQ(run.errors.find("warning") != std::string::npos, GetParam().warns) << run.errors;
    std::vector<std::uint8_t> bytes = ReadFileBytes(dir.File("out.gif"));
    EXPECT_EQ(LoopCount(bytes), GetParam().loopCount);
    DecodedGif gif = DecodeGif(bytes);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.screenWidth, 10);
    EXPECT_EQ(gif.screenHeight, 6);
    GetParam().check(gif);
}

// Delays are in hundredths of a second: --fps 30 gives 100/30 = 3.33, written as 3, and --fps
// 0.0016 gives 100/0.0016 = 62500; the last lambda names each instance by its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameRecords,
    ::testing::Values(
        RecordCase{"Defaults", {},
                   [](const DecodedGif& gif) {
                       // The disposal is the encoder object's to choose.
                       for (const DecodedFrame& f : gif.frames) {
                           EXPECT_EQ(f.delay, 10);
                           // -1 stands for no transparent index.
                           EXPECT_EQ(f.transparentIndex, -1);
                           EXPECT_FALSE(f.interlaced);
                           EXPECT_FALSE(f.userInput);
                           EXPECT_EQ(f.left, 0);
                           EXPECT_EQ(f.top, 0);
                       }
                   }},
        RecordCase{"Delay", {"--delay", "300"}, [](const DecodedGif& gif) { EXPECT_EQ(gif.frames[1].delay, 300); }},
        RecordCase{"FramesPerSecond", {"--fps", "30"},
                   [](const DecodedGif& gif) { EXPECT_EQ(gif.frames[0].delay, 3); }},
        RecordCase{"SlowestFramesPerSecond", {"--fps", "0.0016"},
                   [](const DecodedGif& gif) { EXPECT_EQ(gif.frames[0].delay, 62500); }},
        RecordCase{"ShortDelayIsWrittenWithAWarning", {"--delay", "1"},
                   [](const DecodedGif& gif) { EXPECT_EQ(gif.frames[0].delay, 1); }, 0, true},
        RecordCase{"QuietSilencesTheWarning", {"--quiet", "--delay", "1"},
                   [](const DecodedGif& gif) { EXPECT_EQ(gif.frames[0].delay, 1); }},
        RecordCase{"NoLoop", {"--no-loop"}, [](const DecodedGif& gif) { EXPECT_EQ(gif.frames[0].delay, 10); }, -1},
        RecordCase{"Interlace", {"--interlace"},
                   [](const DecodedGif& gif) {
                       EXPECT_TRUE(gif.frames[0].interlaced);
                       // 10x6 is 60 indices; interlacing changes only the order rows are stored
                       // in, not how many pixels the decoded frame holds.
                       EXPECT_EQ(gif.frames[0].indices.size(), 60u);
                   }},
        RecordCase{"Transparent", {"--transparent", "7"},
                   [](const DecodedGif& gif) { EXPECT_EQ(gif.frames[1].transparentIndex, 7); }},
        RecordCase{"Disposal", {"--disposal=2"}, [](const DecodedGif& gif) { EXPECT_EQ(gif.frames[0].disposal, 2); }},
        RecordCase{"UserInput", {"--user-input"}, [](const DecodedGif& gif) { EXPECT_TRUE(gif.frames[0].userInput); }},
        // The screen is the largest frame's size from the start, so a smaller
        // frame is centred on it whatever order the frames come in.
        RecordCase{"Center", {"--center"},
                   [](const DecodedGif& gif) {
                       // Centred on the 10x6 screen: (10 - 4) / 2 = 3 across and (6 - 2) / 2 = 2
                       // down.
                       EXPECT_EQ(gif.frames[1].left, 3);
                       EXPECT_EQ(gif.frames[1].top, 2);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrderCase {
    const char* name;
    // Builds the input arguments from the scratch directory, which is created only inside the
    // test.
    std::function<std::vector<std::string>(const ScratchDir&)> frames;
    std::vector<int> order;  // the frame numbers, as the GIF shows them
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class FrameOrder : public ::testing::TestWithParam<OrderCase> {};

// frame1 to frame12, each of one colour of its own, so that every decoded
// frame says which file it came from.
TEST_P(FrameOrder, IsNaturalWithinADirectoryOrPatternAndAsGivenOtherwise) {
    ScratchDir dir;
    Picture picture = MakePicture(2, 2, 8, 0);
    picture.palette.clear();
    for (int n = 0; n < 16; ++n) {
        // Entry n has red 16n, so red / 16 gives back n; for example, frame10's red 160 reads as
        // 10.
        picture.palette.push_back(Rgb{static_cast<std::uint8_t>(16 * n), static_cast<std::uint8_t>(255 - 16 * n), 7});
    }
    for (int n = 1; n <= 12; ++n) {
        // All four pixels use index n, so frameN is a solid block of colour n.
        picture.indices.assign(4, static_cast<std::uint8_t>(n));
        BmpLayout layout;
        // Four bits give 16 entries, enough for indices 1 to 12.
        layout.bitCount = 4;
        WriteFileBytes(dir.File("frame" + std::to_string(n) + ".bmp"), MakeBmp(picture, layout));
    }
    std::vector<std::string> arguments = GetParam().frames(dir);
    // The output is written into the same scratch directory that the Directory case passes as its
    // input.
    arguments.insert(arguments.begin(), {"-o", dir.File("out.gif.tmp")});
    ToolRun run = RunTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    DecodedGif gif = DecodeGifFile(dir.File("out.gif.tmp"));
    ASSERT_TRUE(gif.ok) << gif.error;
    // Each file shows for the default 10 hundredths, in order; the same file
    // twice shows for twice as long.
    std::vector<ShownScreen> shown = ShownOverTime(gif);
    const int files = static_cast<int>(GetParam().order.size());
    EXPECT_EQ(TotalTime(shown), 10 * files);
    std::vector<int> order;
    for (int k = 0; k < files; ++k) {
        // Samples the middle of the k-th file's 10 hundredths, away from the boundaries where one
        // frame gives way to the next.
        const ShownScreen* screen = ShownAt(shown, 10 * k + 5);
        // A missing screen shortens order, so the comparison below fails instead of indexing past
        // the end.
        if (screen != nullptr) order.push_back(screen->Colors().at(0).red / 16);
    }
    EXPECT_EQ(order, GetParam().order);
}

// Natural order puts frame2 before frame10 in a directory; the pattern frame1*.bmp matches frame1
// and frame10 to frame12 only.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameOrder,
    ::testing::Values(
        OrderCase{"Directory", [](const ScratchDir& d) { return std::vector<std::string>{d.path()}; },
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        OrderCase{"Pattern", [](const ScratchDir& d) { return std::vector<std::string>{d.File("frame1*.bmp")}; },
                  {1, 10, 11, 12}},
        OrderCase{"FilesAsGiven",
                  [](const ScratchDir& d) {
                      // Files named explicitly keep their given order and repeats, so frame2
                      // appears twice.
                      return std::vector<std::string>{d.File("frame10.bmp"), d.File("frame2.bmp"),
                                                      d.File("frame2.bmp")};
                  },
                  {10, 2, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Help, DescribesEveryOption) {
    ToolRun run = RunTool({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    // Besides options, the list includes value names, "(default 10" and a wrapped line with a
    // newline and 24 spaces, which also checks the indent of continuation lines.
    for (const char* option :
         {"--output", "--raw", "--pix-fmt", "bgr24", "bgra", "rgb24", "rgba", "--delay", "--fps", "--loop",
          "--no-loop", "--dither", "ordered", "diffusion", "palette", "--palette", "adaptive", "cube", "popularity",
          "--colors", "--quality", "--threads", "none", "--global-palette", "--local-palette",
          "--background", "--interlace", "--center", "--transparent", "--disposal", "--user-input", "--quiet",
          "--help", "--version", "--max-pixels", "65532", "Exit status", "--width", "--height", "--start",
          "--duration", "JPEG", "--no-optimize", "--lossy", "(default 10", "default: the\n                        video's own"}) {
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
    }
}

TEST(Version, IsTheLibrarysVersion) {
    ToolRun run = RunTool({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    // The whole output must match exactly, including the single trailing newline.
    EXPECT_EQ(run.output, "brisolent " + std::to_string(BRISOLENT_VERSION_MAJOR) + "." +
                              std::to_string(BRISOLENT_VERSION_MINOR) + "." +
                              std::to_string(BRISOLENT_VERSION_PATCH) + "\n");
}

}  // namespace
}  // namespace brisolent::testing
