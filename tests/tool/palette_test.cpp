// Which colour tables the tool plans when it writes frame records itself
// (--global-palette, --local-palette: through the five stream functions),
// and that every frame's indices land in the table that holds its colours;
// then the palette options on the encoder object's path.
#include <gtest/gtest.h>

#include <cmath>

#include "support/scratch.h"
#include "tool/tool_harness.h"

namespace brisolent::testing {
namespace {

enum class Global { kNone, kCube, kFirstFramePalette };

struct PaletteCase {
    const char* name;
    std::vector<std::string> frames;  // bmp8, bmp8-other (its own palette), bmp4, bmp24
    std::vector<std::string> arguments;
    Global global;
    std::vector<bool> local;  // per frame
};
void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.name; }

std::vector<Rgb> Cube() {
    std::vector<Rgb> cube(256, Rgb{255, 255, 255});
    for (int n = 0; n < 216; ++n) {
        cube[n] = Rgb{static_cast<std::uint8_t>(51 * (n % 6)), static_cast<std::uint8_t>(51 * (n / 6 % 6)),
                      static_cast<std::uint8_t>(51 * (n / 36))};
    }
    return cube;
}

// The 256-entry table a BMP of the picture carries, as the GIF shows it.
std::vector<Rgb> PaddedTable(const Picture& picture, unsigned bitCount) {
    std::vector<Rgb> table(std::size_t{1} << bitCount, Rgb{0, 0, 0});
    for (std::size_t i = 0; i < picture.palette.size(); ++i) table[i] = picture.palette[i];
    return table;
}

class PaletteChoice : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteChoice, FramesPointIntoTheTableThatHoldsTheirColours) {
    const PaletteCase& c = GetParam();
    ScratchDir dir;
    // --global-palette is the planner's default; later options override it.
    std::vector<std::string> arguments = {"--global-palette"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.insert(arguments.end(), {"-o", dir.File("out.gif")});
    std::vector<Picture> pictures;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        const std::string& kind = c.frames[i];
        BmpLayout layout;
        layout.bitCount = kind == "bmp4" ? 4 : kind == "bmp24" ? 24 : 8;
        // "bmp8-other" rotates the palette: the same colours at other indices.
        pictures.push_back(MakePicture(11, 4, 8, kind == "bmp8-other" ? 3 : 0));
        std::string path = dir.File("frame" + std::to_string(i) + ".bmp");
        WriteFileBytes(path, MakeBmp(pictures.back(), layout));
        arguments.push_back(path);
    }

    ToolRun run = RunTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), c.frames.size());
    switch (c.global) {
        case Global::kNone:
            EXPECT_TRUE(gif.globalPalette.empty());
            break;
        case Global::kCube:
            EXPECT_EQ(gif.globalPalette, Cube());
            break;
        case Global::kFirstFramePalette:
            EXPECT_EQ(gif.globalPalette, PaddedTable(pictures[0], c.frames[0] == "bmp4" ? 4 : 8));
            break;
    }
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(!gif.frames[i].localPalette.empty(), c.local[i]);
        // Corner colours survive the cube exactly; a popularity palette holds
        // the centres of 5-bit bins.
        bool popularity = c.frames[i] == "bmp24" && c.arguments.size() > 1 && c.arguments[1] == "palette";
        EXPECT_TRUE(ColorsNear(FrameColors(gif, i), pictures[i].Colors(), 11, popularity ? 8 : 0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaletteChoice,
    ::testing::Values(
        PaletteCase{"DeepFramesShareTheCube", {"bmp24", "bmp24"}, {}, Global::kCube, {false, false}},
        PaletteCase{"DiffusionSharesTheCube", {"bmp24", "bmp24"}, {"--dither", "diffusion"}, Global::kCube,
                    {false, false}},
        PaletteCase{"PopularityPalettesAreLocal", {"bmp24", "bmp24"}, {"--dither", "palette"}, Global::kNone,
                    {true, true}},
        PaletteCase{"OneSharedPaletteIsGlobal", {"bmp8", "bmp8", "bmp8"}, {}, Global::kFirstFramePalette,
                    {false, false, false}},
        PaletteCase{"AShorterSharedPaletteIsCovered", {"bmp8", "bmp4"}, {}, Global::kFirstFramePalette,
                    {false, false}},
        PaletteCase{"ADifferentPaletteIsLocal", {"bmp8", "bmp8-other", "bmp8"}, {}, Global::kFirstFramePalette,
                    {false, true, false}},
        PaletteCase{"IndexedAmongDeepFrames", {"bmp24", "bmp8", "bmp24"}, {}, Global::kCube, {false, true, false}},
        PaletteCase{"IndexedAmongPopularityFrames", {"bmp24", "bmp8"}, {"--dither", "palette"},
                    Global::kFirstFramePalette, {true, false}},
        PaletteCase{"LocalPaletteOption", {"bmp8", "bmp8", "bmp24"}, {"--local-palette"}, Global::kNone,
                    {true, true, true}},
        PaletteCase{"GlobalPaletteOptionUndoesLocal", {"bmp24", "bmp24"}, {"--local-palette", "--global-palette"},
                    Global::kCube, {false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisolent::testing

namespace brisolent::testing {
namespace {

// Deep frames go onto a palette made for them by default; --palette cube,
// --colors and --quality reach the encoder.
TEST(PaletteOptions, AdaptiveByDefaultCubeOnRequestColorsAndQualityPassedOn) {
    constexpr int kWidth = 64, kHeight = 48;
    std::vector<std::uint8_t> raw;  // bgr24, top row first: a smooth gradient of 3072 colours
    std::vector<Rgb> source;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5),
                        static_cast<std::uint8_t>((x + y) * 2)};
            raw.insert(raw.end(), {c.blue, c.green, c.red});
            source.push_back(c);
        }
    }
    ScratchDir dir;
    struct Result {
        double psnr = 0;
        std::size_t table = 0;
    };
    auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--raw", "64x48", "-o", dir.File("out.gif")});
        ToolRun tool = RunTool(arguments, raw);
        EXPECT_EQ(tool.exitCode, 0) << tool.errors;
        DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
        EXPECT_TRUE(gif.ok) << gif.error;
        Result result;
        if (!gif.ok) return result;
        std::vector<ShownScreen> shown = ShownOverTime(gif);
        std::vector<Rgb> seen = shown.at(0).Colors();
        double squared = 0;
        for (std::size_t i = 0; i < source.size(); ++i) {
            for (int d : {seen[i].red - source[i].red, seen[i].green - source[i].green, seen[i].blue - source[i].blue}) {
                squared += d * d;
            }
        }
        result.psnr = 10 * std::log10(255.0 * 255.0 * 3 * static_cast<double>(source.size()) / squared);
        result.table = !gif.globalPalette.empty() ? gif.globalPalette.size() : gif.frames.at(0).localPalette.size();
        return result;
    };
    const Result adaptive = run({});
    const Result cube = run({"--palette", "cube"});
    const Result few = run({"--colors", "16", "--quality", "100"});
    // Measured: adaptive 36.4 dB, the cube 21.8 dB (ordered dither), 16 colours 23.7 dB.
    EXPECT_GT(adaptive.psnr, cube.psnr + 8) << adaptive.psnr << " against " << cube.psnr;
    EXPECT_LE(few.table, 16u);
    EXPECT_GT(few.psnr, 20.0);
    EXPECT_LT(few.psnr, adaptive.psnr);
}

}  // namespace
}  // namespace brisolent::testing
