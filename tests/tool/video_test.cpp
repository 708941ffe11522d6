// Video in: clips made by ffmpeg's lavfi sources, read through the tool, and
// compared with what ffmpeg itself decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/scratch.h"
#include "tool/tool_harness.h"
#include "video_reader.h"

namespace brisolent::testing {
namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string ReadText(const std::string& path) {
    std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// H.264 where this ffmpeg encodes it, else MPEG-4 part 2.
std::string Codec() {
    static const std::string codec = Shell("ffmpeg -hide_banner -encoders | grep -q ' libx264 '") ? "libx264" : "mpeg4";
    return codec;
}

// A lavfi test pattern clip of the given size, rate and length.
std::string MakeClip(const ScratchDir& dir, const std::string& name, const std::string& size, int rate,
                     double seconds, const std::string& flags = "") {
    std::string path = dir.File(name);
    std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" +
                          std::to_string(rate) + ":duration=" + std::to_string(seconds) + " -c:v " + Codec() +
                          " -pix_fmt yuv420p " + flags + " " + path;
    EXPECT_TRUE(Shell(command)) << command;
    return path;
}

class Video : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tool::VideoSupported()) GTEST_SKIP() << "this build reads no video";
        if (!Shell("ffmpeg -version")) GTEST_SKIP() << "no ffmpeg to make clips";
    }
};

// The tool's optimised output and its --no-optimize output of the same run:
// a viewer sees the same screens for the same times in both. Both reduce
// onto the cube, which maps a frame the same way either way (the adaptive
// palette keeps an entry free for transparency when optimising, so its
// tables can differ by a colour).
struct BothWays {
    DecodedGif optimised, whole;
    std::string errors;  // of the --no-optimize run
    std::vector<ShownScreen> shown;  // of the optimised one
};
BothWays RunBothWays(const ScratchDir& dir, std::vector<std::string> arguments) {
    BothWays both;
    for (bool whole : {false, true}) {
        std::vector<std::string> run = arguments;
        run.insert(run.end(), {"--palette", "cube", "-o", dir.File(whole ? "whole.gif" : "optimised.gif")});
        if (whole) run.push_back("--no-optimize");
        ToolRun result = RunTool(run);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        if (whole) both.errors = result.errors;
        DecodedGif& gif = whole ? both.whole : both.optimised;
        gif = DecodeGifFile(dir.File(whole ? "whole.gif" : "optimised.gif"));
        EXPECT_TRUE(gif.ok) << gif.error;
    }
    both.shown = ShownOverTime(both.optimised);
    std::vector<ShownScreen> wholeShown = ShownOverTime(both.whole);
    EXPECT_EQ(both.shown.size(), wholeShown.size());
    for (std::size_t i = 0; i < std::min(both.shown.size(), wholeShown.size()); ++i) {
        EXPECT_EQ(both.shown[i].start, wholeShown[i].start) << "screen " << i;
        EXPECT_EQ(both.shown[i].delay, wholeShown[i].delay) << "screen " << i;
        EXPECT_TRUE(both.shown[i].screen == wholeShown[i].screen) << "screen " << i;
    }
    return both;
}

double Psnr(double squaredError, std::size_t samples) {
    return 10 * std::log10(255.0 * 255.0 / (squaredError / static_cast<double>(samples)));
}

// The tool on a 2 s, 30 fps, 640x360 clip at --width 320: at the default 20
// fps a new picture every 5 hundredths, 2.00 s in all, each close to
// ffmpeg's own decode of the source frame on screen at its time, scaled by
// ffmpeg's area filter.
TEST_F(Video, ClipToGifAtWidth320) {
    ScratchDir dir;
    std::string clip = MakeClip(dir, "clip.mp4", "640x360", 30, 2);
    ToolRun run = RunTool({clip, "--width", "320", "-o", dir.File("clip.gif")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    DecodedGif decoded = DecodeGifFile(dir.File("clip.gif"));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.screenWidth, 320);
    EXPECT_EQ(decoded.screenHeight, 180);
    // The test pattern moves in every source frame.
    std::vector<ShownScreen> shown = ShownOverTime(decoded);
    EXPECT_EQ(shown.size(), 40u);
    EXPECT_NEAR(TotalTime(shown), 200, 1);

    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -i " + clip +
                      " -vf scale=320:180:flags=area -f rawvideo -pix_fmt rgb24 " + dir.File("ref.rgb")));
    std::vector<std::uint8_t> reference = ReadFileBytes(dir.File("ref.rgb"));
    const std::size_t frameBytes = 320 * 180 * 3;
    ASSERT_EQ(reference.size(), 60 * frameBytes);
    // Plain PSNR counts the ordered dither's noise; PSNR of 4x4 block means
    // sees what the eye sees at a small distance.
    double error = 0, blockError = 0;
    std::size_t samples = 0, blockSamples = 0;
    for (const ShownScreen& screen : shown) {
        const std::size_t source = static_cast<std::size_t>((screen.start + 0.5) / 100.0 * 30);
        ASSERT_LT(source, 60u);
        std::vector<Rgb> colors = screen.Colors();
        const std::uint8_t* ref = reference.data() + source * frameBytes;
        for (std::size_t p = 0; p < colors.size(); ++p) {
            const int got[3] = {colors[p].red, colors[p].green, colors[p].blue};
            for (int c = 0; c < 3; ++c) error += (got[c] - ref[3 * p + c]) * double(got[c] - ref[3 * p + c]);
            samples += 3;
        }
        for (int by = 0; by < 180 / 4; ++by) {
            for (int bx = 0; bx < 320 / 4; ++bx) {
                for (int c = 0; c < 3; ++c) {
                    double got = 0, want = 0;
                    for (int y = 4 * by; y < 4 * by + 4; ++y) {
                        for (int x = 4 * bx; x < 4 * bx + 4; ++x) {
                            const Rgb& rgb = colors[static_cast<std::size_t>(y * 320 + x)];
                            got += c == 0 ? rgb.red : c == 1 ? rgb.green : rgb.blue;
                            want += ref[3 * (y * 320 + x) + c];
                        }
                    }
                    blockError += (got - want) * (got - want) / 256.0;
                    ++blockSamples;
                }
            }
        }
    }
    const double psnr = Psnr(error, samples), blockPsnr = Psnr(blockError, blockSamples);
    RecordProperty("psnr_db", std::to_string(psnr));
    RecordProperty("block_psnr_db", std::to_string(blockPsnr));
    std::printf("PSNR against ffmpeg's decode: %.2f dB, of 4x4 block means %.2f dB (%s)\n", psnr, blockPsnr,
                Codec().c_str());
    EXPECT_GT(psnr, 24.0);
    EXPECT_GT(blockPsnr, 35.0);
}

// A losslessly coded clip of three flat colours (fewer than a table holds,
// chroma interpolated across their edges) shows, pixel for pixel, what
// ffmpeg decodes to RGB with accurate rounding and full chroma
// interpolation in the stream's colour matrix and range: untagged BT.601
// limited range, and BT.709 full range as tagged.
TEST_F(Video, FramesAreTheCarefulRgbDecode) {
    struct Case {
        const char* name;
        const char* convert;  // to YUV
        const char* tags;
    } cases[] = {{"bt601", "", ""},
                 {"bt709-full", "scale=out_color_matrix=bt709:out_range=full,", "-colorspace bt709 -color_range pc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string clip = dir.File("clip.mkv");
        ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0xC03020:s=64x48:r=5:d=0.4,"
                          "drawbox=x=9:y=7:w=21:h=17:color=0x2040E0@1:t=fill,"
                          "drawbox=x=35:y=20:w=15:h=19:color=0x40D060@1:t=fill," +
                          std::string(c.convert) + "format=yuv420p -c:v ffv1 " + c.tags + " " + clip));
        ToolRun run = RunTool({clip, "-o", dir.File("clip.gif")});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        DecodedGif decoded = DecodeGifFile(dir.File("clip.gif"));
        ASSERT_TRUE(decoded.ok) << decoded.error;
        std::vector<ShownScreen> shown = ShownOverTime(decoded);
        ASSERT_FALSE(shown.empty());

        ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -i " + clip +
                          " -frames:v 1 -vf scale=w=iw:h=ih:flags=bicubic+accurate_rnd+full_chroma_int+bitexact:"
                          "in_color_matrix=auto:in_range=auto,format=rgb24 -f rawvideo -pix_fmt rgb24 " +
                          dir.File("ref.rgb")));
        std::vector<std::uint8_t> bytes = ReadFileBytes(dir.File("ref.rgb"));
        ASSERT_EQ(bytes.size(), 64u * 48 * 3);
        std::vector<Rgb> reference;
        for (std::size_t i = 0; i < bytes.size(); i += 3) reference.push_back(Rgb{bytes[i], bytes[i + 1], bytes[i + 2]});
        EXPECT_TRUE(ColorsNear(shown[0].Colors(), reference, 64, 0));
    }
}

struct RateCase {
    double fps;
    std::size_t frames;
    bool notes;  // that frames were dropped
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.fps << "fps"; }

class VideoRate : public Video, public ::testing::WithParamInterface<RateCase> {};

// A 1 s clip at 60 fps taken at each rate: written whole, the frame count
// follows --fps, the delays add up to 1.00 s and no frame is shorter than 2
// hundredths; the default output shows the same for the same times.
TEST_P(VideoRate, DelaysAddUpToTheClipsLength) {
    const RateCase& c = GetParam();
    ScratchDir dir;
    std::string clip = MakeClip(dir, "clip.mp4", "64x36", 60, 1);
    char fps[32];
    std::snprintf(fps, sizeof fps, "%g", c.fps);
    BothWays both = RunBothWays(dir, {clip, "--fps", fps});
    EXPECT_EQ(both.errors.find("note:") != std::string::npos, c.notes) << both.errors;
    ASSERT_EQ(both.whole.frames.size(), c.frames);
    int total = 0;
    for (std::size_t i = 0; i < both.whole.frames.size(); ++i) {
        const int delay = both.whole.frames[i].delay;
        total += delay;
        EXPECT_GE(delay, 2) << "frame " << i;
        if (!c.notes) {
            EXPECT_LE(std::abs(delay - 100 / c.fps), 1.0) << "frame " << i;
        }
    }
    EXPECT_NEAR(total, 100, 1);
    EXPECT_NEAR(TotalTime(both.shown), 100, 1);
    for (const DecodedFrame& frame : both.optimised.frames) EXPECT_GE(frame.delay, 2);
}

INSTANTIATE_TEST_SUITE_P(Rates, VideoRate,
                         ::testing::Values(RateCase{10, 10, false}, RateCase{15, 15, false},
                                           RateCase{24, 24, false}, RateCase{25, 25, false},
                                           RateCase{30, 30, false}, RateCase{60, 40, true}),
                         [](const auto& info) { return "Fps" + std::to_string(static_cast<int>(info.param.fps)); });

// --start and --duration cut a part; the source rate caps the default rate.
TEST_F(Video, StartAndDurationCutAPart) {
    ScratchDir dir;
    std::string clip = MakeClip(dir, "clip.mp4", "64x36", 12, 3);
    struct Case {
        std::vector<std::string> arguments;
        std::size_t frames;
        int total;
    } cases[] = {
        {{}, 36, 300},                                          // 12 fps, below the default cap of 20
        {{"--start", "1", "--duration", "1.5"}, 18, 150},       // the part's frames only
        {{"--start", "0:02.5"}, 6, 50},                         // to the end
        {{"--fps", "5", "--duration", "0:01"}, 5, 100},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {clip};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.arguments.empty() ? "defaults" : c.arguments[0] + " " + c.arguments[1]);
        BothWays both = RunBothWays(dir, arguments);
        EXPECT_EQ(both.whole.frames.size(), c.frames);
        EXPECT_NEAR(TotalTime(both.shown), c.total, 1);
    }
}

// A damaged video is refused with its name and the reason, and no GIF is
// left: cut short with its index at the end (unreadable) or at the start
// (packets missing).
TEST_F(Video, TruncatedVideoIsRefusedAndLeavesNoOutput) {
    ScratchDir dir;
    struct Case {
        std::string flags, mention;
    } cases[] = {{"", "unreadable video"}, {"-movflags +faststart", "damaged video"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        std::string clip = MakeClip(dir, "whole.mp4", "320x180", 30, 2, c.flags);
        std::vector<std::uint8_t> bytes = ReadFileBytes(clip);
        bytes.resize(bytes.size() / 2);
        WriteFileBytes(dir.File("cut.mp4"), bytes);
        ToolRun run = RunTool({dir.File("cut.mp4"), "-o", dir.File("out.gif")});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.errors.find("cut.mp4: " + c.mention), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_FALSE(FileExists(dir.File("out.gif")));
    }
}

// A video with alpha (PNG in QuickTime, left half clear) stays transparent
// there, or is composited onto --background.
TEST_F(Video, AlphaIsKeptOrComposited) {
    ScratchDir dir;
    std::string clip = dir.File("alpha.mov");
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -f lavfi -i \"color=red:s=32x16:d=1:r=5,format=rgba,"
                      "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,16),0,255)'\" -c:v png " + clip));
    for (bool composite : {false, true}) {
        SCOPED_TRACE(composite ? "--background black" : "alpha kept");
        std::vector<std::string> arguments = {clip, "-o", dir.File("out.gif")};
        if (composite) arguments.insert(arguments.end(), {"--background", "black"});
        ToolRun run = RunTool(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
        ASSERT_TRUE(gif.ok) << gif.error;
        std::vector<ShownScreen> shown = ShownOverTime(gif);
        EXPECT_EQ(TotalTime(shown), 100);  // 1 s
        for (int at = 0; at < 100; at += 20) {  // each frame at 5 fps
            const ShownScreen* screen = ShownAt(shown, at);
            ASSERT_NE(screen, nullptr);
            std::vector<Rgb> colors = screen->Colors();
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 32; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y * 32 + x);
                    if (x >= 16) {
                        ASSERT_EQ(colors[i], (Rgb{255, 0, 0})) << x << "," << y << " at " << at;
                    } else if (composite) {
                        ASSERT_EQ(colors[i], (Rgb{0, 0, 0})) << x << "," << y << " at " << at;
                    } else {
                        ASSERT_TRUE(screen->Clear(i)) << x << "," << y << " at " << at;
                    }
                }
            }
        }
    }
}

// Refusals that need no decoding: the frame size against --max-pixels, a
// start past the end, options that write frame records.
TEST_F(Video, RefusesBeforeDecoding) {
    ScratchDir dir;
    std::string clip = MakeClip(dir, "clip.mp4", "64x36", 10, 1);
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string mention;
    } cases[] = {
        {{"--max-pixels", "2000"}, 1, "clip.mp4: frame size 64x36 is 2304 pixels, above the limit of 2000"},
        {{"--start", "5"}, 1, "clip.mp4: --start 0:05.00 is not before the video's end at 0:01.00"},
        {{"--delay", "5"}, 1, "use --fps, not --delay"},
        {{"--interlace"}, 2, "not of a video"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        std::vector<std::string> arguments = {clip, "-o", dir.File("out.gif")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.errors.find(c.mention), std::string::npos) << run.errors;
        EXPECT_FALSE(FileExists(dir.File("out.gif")));
    }
}

// FFmpeg's libraries come in through the video module, loaded for a video
// alone: a run on a picture loads none of them, a run on a clip loads the
// module; the same program without its module says what video input needs.
TEST_F(Video, LibrariesLoadOnlyForVideo) {
    ScratchDir dir;
    std::string clip = MakeClip(dir, "clip.mp4", "64x36", 10, 1);
    WriteFileBytes(dir.File("picture.png"), MakePng(MakePicture(13, 5, 8, 0), 2, 8));
    const std::string tool = BRISOLENT_TOOL_PATH;
    auto loaded = [&](const std::string& input) {
        std::string log = dir.File("loaded.log");
        const std::string run = "LD_DEBUG=files " + tool + " -o " + dir.File("out.gif") + " " + input + " 2>" + log;
        EXPECT_EQ(std::system(run.c_str()), 0) << run;
        return ReadText(log);
    };
    std::string picture = loaded(dir.File("picture.png"));
    EXPECT_EQ(picture.find("libavcodec"), std::string::npos);
    EXPECT_EQ(picture.find("brisolent-video.so"), std::string::npos);
    std::string video = loaded(clip);
    EXPECT_NE(video.find("brisolent-video.so"), std::string::npos);
    EXPECT_NE(video.find("libavcodec"), std::string::npos);

    ASSERT_TRUE(Shell("cp " + tool + " " + dir.File("alone")));
    const std::string alone = dir.File("alone") + " -o " + dir.File("out.gif") + " " + clip + " 2>" + dir.File("err");
    ASSERT_NE(std::system(alone.c_str()), 0) << alone;
    EXPECT_NE(ReadText(dir.File("err")).find("clip.mp4: not a BMP, PNG or JPEG picture, and video input needs the "
                                             "module brisolent-video.so"),
              std::string::npos)
        << ReadText(dir.File("err"));
}

}  // namespace
}  // namespace brisolent::testing
