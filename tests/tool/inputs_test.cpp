// Every input the tool reads, through the tool, decoded back by giflib and
// compared with the picture that went in.
#include <gtest/gtest.h>

#include <functional>

#include "readers.h"
#include "support/scratch.h"
#include "tool/tool_harness.h"

namespace brisolent::testing {
namespace {

// Ordered dither keeps the cube's corners exact; 5-bit channels come back
// within one cube step.
constexpr int kDitherTolerance = 51;

// Names one BMP case: the name labels the test and its printout, and the layout is handed to
// MakeBmp to build the file.
struct BmpCase {
    const char* name;
    BmpLayout layout;
};
// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const BmpCase& c, std::ostream* os) { *os << c.name; }

class BmpInput : public ::testing::TestWithParam<BmpCase> {};

// Writes a 13x5 BMP in the case's layout, runs the tool on it, decodes the GIF with giflib and
// checks that size, indices and colours survive.
TEST_P(BmpInput, DecodesToThePictureItHolds) {
    const BmpLayout& layout = GetParam().layout;
    // Depths of 8 bits or fewer go in as palettes of min(1 << bitCount, 8) colours: 1 bit gives 2,
    // 2 bits give 4, 4 and 8 bits give 8. Deeper layouts get 8 colours as true colour.
    const bool indexed = layout.bitCount <= 8;
    // 13 pixels make every depth pad its rows.
    Picture picture = MakePicture(13, 5, indexed ? std::min(1 << layout.bitCount, 8) : 8, layout.bitCount);
    ScratchDir dir;
    WriteFileBytes(dir.File("in.bmp"), MakeBmp(picture, layout));

    // The tool runs with an output path and one input; a non-zero exit prints its error text.
    ToolRun run = RunTool({"-o", dir.File("out.gif"), dir.File("in.bmp")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    // One still picture must give exactly one frame; the later checks index frame 0 on that basis.
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_EQ(gif.frames[0].width, 13);
    EXPECT_EQ(gif.frames[0].height, 5);
    // Only indexed inputs are compared index by index. True-colour inputs go through the colour
    // cube, so only their colours are checked.
    if (indexed) {
        // Indexed pictures are copied: the same indices into the same colours.
        EXPECT_EQ(gif.frames[0].indices, picture.indices);
        EXPECT_TRUE(ColorsNear(FrameColors(gif, 0), picture.Colors(), 13, 0));
    } else {
        // 16-, 24- and 32-bit inputs are dithered, so each colour may be off by up to
        // kDitherTolerance. The 13 matches the picture width.
        EXPECT_TRUE(ColorsNear(FrameColors(gif, 0), picture.Colors(), 13, kDitherTolerance));
    }
}

// Builds a layout from positional values. The defaults give an uncompressed, bottom-up layout with
// a 40-byte header and zero masks. Masks go in red, green, blue, alpha order, so Layout(16, 3, 40,
// false, 0xF800, 0x07E0, 0x001F) is the 565 case.
BmpLayout Layout(unsigned bitCount, std::uint32_t compression = 0, std::uint32_t headerSize = 40,
                 bool topDown = false, std::uint32_t red = 0, std::uint32_t green = 0, std::uint32_t blue = 0,
                 std::uint32_t alpha = 0) {
    BmpLayout layout;
    layout.bitCount = bitCount;
    layout.compression = compression;
    layout.headerSize = headerSize;
    layout.topDown = topDown;
    layout.masks[0] = red;
    layout.masks[1] = green;
    layout.masks[2] = blue;
    layout.masks[3] = alpha;
    return layout;
}

// Covers 1- to 32-bit depths and top-down rows, 12-, 40-, 108- and 124-byte headers, and
// compression 1 and 2 for the RLE cases. Compression 3 carries explicit masks: 555, 565, 444, 888,
// swapped RGBX, 10-bit channels and an alpha mask. The lambda turns each case name into the test's
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Depths, BmpInput,
    ::testing::Values(BmpCase{"Rgb1", Layout(1)}, BmpCase{"Rgb2", Layout(2)}, BmpCase{"Rgb4", Layout(4)},
                      BmpCase{"Rgb8", Layout(8)}, BmpCase{"Rgb16", Layout(16)}, BmpCase{"Rgb24", Layout(24)},
                      BmpCase{"Rgb32", Layout(32)}, BmpCase{"TopDown8", Layout(8, 0, 40, true)},
                      BmpCase{"TopDown24", Layout(24, 0, 40, true)},
                      BmpCase{"CoreHeader4", Layout(4, 0, 12)}, BmpCase{"CoreHeader24", Layout(24, 0, 12)},
                      BmpCase{"Rle8", Layout(8, 1)}, BmpCase{"Rle4", Layout(4, 2)},
                      BmpCase{"Bitfields555", Layout(16, 3, 40, false, 0x7C00, 0x03E0, 0x001F)},
                      BmpCase{"Bitfields565", Layout(16, 3, 40, false, 0xF800, 0x07E0, 0x001F)},
                      BmpCase{"Bitfields444TopDown", Layout(16, 3, 40, true, 0x0F00, 0x00F0, 0x000F)},
                      BmpCase{"Bitfields888", Layout(32, 3, 40, false, 0xFF0000, 0xFF00, 0xFF)},
                      BmpCase{"BitfieldsRgbx", Layout(32, 3, 40, false, 0xFF, 0xFF00, 0xFF0000)},
                      BmpCase{"BitfieldsTenBit", Layout(32, 3, 40, false, 0x3FF00000, 0xFFC00, 0x3FF)},
                      BmpCase{"V4Header565", Layout(16, 3, 108, false, 0xF800, 0x07E0, 0x001F)},
                      BmpCase{"V5HeaderOpaqueAlpha", Layout(32, 3, 124, false, 0xFF0000, 0xFF00, 0xFF,
                                                            0xFF000000)},
                      BmpCase{"V5Header8", Layout(8, 0, 124)}),
    [](const auto& info) { return std::string(info.param.name); });

// colorType uses PNG's numbering: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. A case is
// not interlaced unless it says so.
struct PngCase {
    const char* name;
    int colorType, bitDepth;
    bool interlaced = false;
};
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class PngInput : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngInput, DecodesToThePictureItHolds) {
    const PngCase& c = GetParam();
    // Types 0 and 4 count as grey; type 3 is the only palette type.
    const bool palette = c.colorType == 3, grey = c.colorType == 0 || c.colorType == 4;
    // Palette PNGs get min(1 << bitDepth, 8) colours, so depth 1 gives 2 and depth 2 gives 4.
    // Every other kind gets 8 colours.
    Picture picture = MakePicture(13, 5, palette ? std::min(1 << c.bitDepth, 8) : 8, 3);
    if (grey) {
        // Grey samples come from the red channel; keep the picture black and white.
        for (Rgb& color : picture.palette) color = color.red != 0 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    }
    ScratchDir dir;
    WriteFileBytes(dir.File("in.png"), MakePng(picture, c.colorType, c.bitDepth, {}, c.interlaced));

    ToolRun run = RunTool({"-o", dir.File("out.gif"), dir.File("in.png")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 1u);
    // Palette files must keep their indices as well as their colours. Other kinds are checked on
    // colour alone, and exactly in both branches.
    if (palette) {
        EXPECT_EQ(gif.frames[0].indices, picture.indices);
        EXPECT_TRUE(ColorsNear(FrameColors(gif, 0), picture.Colors(), 13, 0));
    } else {
        EXPECT_TRUE(ColorsNear(FrameColors(gif, 0), picture.Colors(), 13, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngInput,
                         ::testing::Values(PngCase{"Grey1", 0, 1}, PngCase{"Grey8", 0, 8}, PngCase{"Grey16", 0, 16},
                                           PngCase{"Palette1", 3, 1}, PngCase{"Palette2", 3, 2},
                                           PngCase{"Palette4", 3, 4}, PngCase{"Palette8", 3, 8},
                                           PngCase{"Rgb8", 2, 8}, PngCase{"Rgb16", 2, 16},
                                           PngCase{"GreyAlpha8", 4, 8}, PngCase{"Rgba8", 6, 8},
                                           PngCase{"Rgba16", 6, 16}, PngCase{"Grey8Interlaced", 0, 8, true},
                                           PngCase{"Rgb8Interlaced", 2, 8, true},
                                           PngCase{"Palette4Interlaced", 3, 4, true},
                                           PngCase{"Rgba8Interlaced", 6, 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// grey selects a one-channel JPEG and progressive a progressive scan; both go straight to
// MakeJpeg.
struct JpegCase {
    const char* name;
    bool grey, progressive;
};
void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.name; }

class JpegInput : public ::testing::TestWithParam<JpegCase> {};

// The GIF shows what libjpeg-turbo decodes, within the cube's ordered dither.
TEST_P(JpegInput, DecodesToWhatLibjpegTurboDecodes) {
    const JpegCase& c = GetParam();
    // 29 and 11 are not multiples of 8, so the picture ends in partial JPEG blocks on both axes.
    Picture picture = MakePicture(29, 11, 8, 7);
    std::vector<std::uint8_t> jpeg = MakeJpeg(picture, c.grey, c.progressive);
    // An empty buffer means the JPEG could not be made, so the test stops before writing or
    // running anything.
    ASSERT_FALSE(jpeg.empty());
    ScratchDir dir;
    WriteFileBytes(dir.File("in.jpg"), jpeg);

    ToolRun run = RunTool({"-o", dir.File("out.gif"), dir.File("in.jpg")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_EQ(gif.frames[0].width, 29);
    EXPECT_EQ(gif.frames[0].height, 11);
    // JPEG is lossy, so the reference is libjpeg-turbo's own decoding of the same bytes, not the
    // picture that went in.
    EXPECT_TRUE(ColorsNear(FrameColors(gif, 0), DecodeJpeg(jpeg), 29, kDitherTolerance));
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegInput,
                         ::testing::Values(JpegCase{"Colour420", false, false}, JpegCase{"Grey", true, false},
                                           JpegCase{"Progressive", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The readers hand the library bottom-up frames, which it encodes where they
// are; a top-down frame would cost a flipped copy of the whole picture.
TEST(Readers, GiveBottomUpFramesWhateverOrderTheFileHas) {
    // Feeds five sources holding the same 13x5 picture straight to the readers, without the tool,
    // and checks the rows of the DIBs they return.
    Picture picture = MakePicture(13, 5, 8, 3);
    // Both layouts are top-down. topDown24 keeps the layout's default depth, and topDown8 is made
    // indexed.
    BmpLayout topDown24, topDown8;
    topDown24.topDown = topDown8.topDown = true;
    topDown8.bitCount = 8;
    std::vector<std::uint8_t> raw;
    // Raw input is written top row first, three bytes per pixel in blue, green, red order: 13 * 5
    // * 3 = 195 bytes.
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            Rgb c = picture.At(x, y);
            raw.insert(raw.end(), {c.blue, c.green, c.red});
        }
    }
    // Reads a whole in-memory file with default options; the file type comes from the bytes.
    auto read = [](const std::vector<std::uint8_t>& file) { return tool::ReadImage(file.data(), file.size(), {}); };
    struct Case {
        const char* name;
        tool::ReadResult read;
    } cases[] = {
        {"PNG RGB", read(MakePng(picture, 2, 8))},
        {"PNG palette", read(MakePng(picture, 3, 8))},
        {"BMP top-down 24", read(MakeBmp(picture, topDown24))},
        {"BMP top-down 8", read(MakeBmp(picture, topDown8))},
        {"raw", tool::ReadRaw(raw.data(), raw.size(), 13, 5, tool::PixelFormat::kBgr24, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.read.ok()) << c.read.error;
        const tool::Dib& dib = c.read.dib;
        // A positive biHeight marks a DIB as bottom-up, whatever row order the file had.
        EXPECT_GT(dib.info.header.biHeight, 0);
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                Rgb expected = picture.At(x, y);
                // Memory row 0 is the bottom row.
                const std::uint8_t* p = dib.bits.data() + (picture.height - 1 - y) * dib.stride();
                // Indexed DIBs are looked up through their colour table. Others are read as three
                // bytes per pixel, blue first.
                Rgb got = dib.indexed() ? Rgb{dib.info.colors[p[x]].rgbRed, dib.info.colors[p[x]].rgbGreen,
                                              dib.info.colors[p[x]].rgbBlue}
                                        : Rgb{p[3 * x + 2], p[3 * x + 1], p[3 * x]};
                ASSERT_EQ(got, expected) << x << "," << y;
            }
        }
    }
}

// Transparent pixels take the background colour: white unless asked.
TEST(AlphaInput, IsCompositedOntoTheBackground) {
    // Builds one RGBA PNG and one palette PNG with clear pixels, then converts both in one run
    // with each background.
    Picture picture = MakePicture(13, 5, 8, 5);
    std::vector<std::uint8_t> alpha(picture.indices.size());
    // Every third pixel (0, 3, 6, ...) is fully clear and the rest fully opaque.
    for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = i % 3 == 0 ? 0 : 255;
    // Only palette entry 0 is clear, so every pixel with index 0 should take the background.
    std::vector<std::uint8_t> paletteAlpha = {0, 255, 255, 255, 255, 255, 255, 255};
    ScratchDir dir;
    WriteFileBytes(dir.File("rgba.png"), MakePng(picture, 6, 8, alpha));
    WriteFileBytes(dir.File("palette.png"), MakePng(picture, 3, 8, paletteAlpha));

    for (std::string background : {"white", "#0000ff"}) {
        SCOPED_TRACE(background);
        Rgb under = background == "white" ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
        std::vector<Rgb> rgbaExpected = picture.Colors(), paletteExpected = picture.Colors();
        // Clear pixels in each picture are expected to show the background colour; all others keep
        // their own colour.
        for (std::size_t i = 0; i < alpha.size(); ++i) {
            if (alpha[i] == 0) rgbaExpected[i] = under;
            if (picture.indices[i] == 0) paletteExpected[i] = under;
        }
        // Both inputs go into one GIF, which should show them in turn as two screens.
        ToolRun run = RunTool({"--background", background, "-o", dir.File("out.gif"), dir.File("rgba.png"),
                               dir.File("palette.png")});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
        ASSERT_TRUE(gif.ok) << gif.error;
        // Each picture in turn, every pixel opaque (no clear pixel survives
        // compositing).
        std::vector<ShownScreen> shown = ShownOverTime(gif);
        ASSERT_EQ(shown.size(), 2u);
        // Neither run sets a frame rate, so both screens carry the tool's default delay of 10.
        EXPECT_EQ(shown[0].delay, 10);
        EXPECT_EQ(shown[1].delay, 10);
        EXPECT_TRUE(ColorsNear(shown[0].Colors(), rgbaExpected, 13, 0));
        EXPECT_TRUE(ColorsNear(shown[1].Colors(), paletteExpected, 13, 0));
    }
}

// Without --background, alpha stays: pixels below half alpha are
// transparent, the others keep their colour, in RGBA, palette (tRNS), BMP
// alpha masks and raw RGBA.
TEST(AlphaInput, IsKeptWithoutABackground) {
    Picture picture = MakePicture(13, 5, 8, 5);
    std::vector<std::uint8_t> alpha(picture.indices.size());
    // Levels cycle through values on both sides of the threshold. 0, 100 and 127 fall below 128
    // and turn transparent; 128, 200 and 255 stay opaque.
    const std::uint8_t levels[] = {0, 100, 127, 128, 200, 255};
    for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = levels[i % 6];
    // Palette entry 0 clear, entry 1 just below half.
    std::vector<std::uint8_t> paletteAlpha = {0, 127, 255, 128, 255, 255, 255, 255};
    // A 32-bit bitfields BMP with a 108-byte header, an alpha mask in the top byte and per-pixel
    // alpha taken from the same levels as the PNG.
    BmpLayout bmp32;
    bmp32.bitCount = 32;
    bmp32.compression = 3;
    bmp32.headerSize = 108;
    bmp32.masks[0] = 0x00FF0000, bmp32.masks[1] = 0x0000FF00, bmp32.masks[2] = 0x000000FF;
    bmp32.masks[3] = 0xFF000000;
    bmp32.alpha = alpha;
    ScratchDir dir;
    WriteFileBytes(dir.File("rgba.png"), MakePng(picture, 6, 8, alpha));
    WriteFileBytes(dir.File("palette.png"), MakePng(picture, 3, 8, paletteAlpha));
    WriteFileBytes(dir.File("alpha.bmp"), MakeBmp(picture, bmp32));
    // Raw RGBA is four bytes per pixel and reaches the tool on standard input, not as a file.
    std::vector<std::uint8_t> raw;
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        Rgb c = picture.Colors()[i];
        raw.insert(raw.end(), {c.red, c.green, c.blue, alpha[i]});
    }

    // Each case lists the arguments naming its input, any bytes to send on standard input, and a
    // rule saying which pixels should come out transparent.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::uint8_t> input;
        std::function<bool(std::size_t)> clear;  // which pixels are transparent
    } cases[] = {
        {"RGBA PNG", {dir.File("rgba.png")}, {}, [&](std::size_t i) { return alpha[i] < 128; }},
        {"palette PNG", {dir.File("palette.png")}, {},
         [&](std::size_t i) { return paletteAlpha[picture.indices[i]] < 128; }},
        {"BMP alpha mask", {dir.File("alpha.bmp")}, {}, [&](std::size_t i) { return alpha[i] < 128; }},
        {"raw rgba", {"--raw", "13x5", "--pix-fmt", "rgba"}, raw, [&](std::size_t i) { return alpha[i] < 128; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.arguments;
        // The output option goes after the input arguments. The raw case names no file, so the
        // tool reads c.input from standard input.
        arguments.insert(arguments.end(), {"-o", dir.File("out.gif")});
        ToolRun run = RunTool(arguments, c.input);
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), 1u);
        const DecodedFrame& frame = gif.frames[0];
        // The frame must declare a transparent index, or no pixel could be judged clear.
        ASSERT_GE(frame.transparentIndex, 0);
        std::vector<Rgb> colors = FrameColors(gif, 0), expected = picture.Colors();
        std::size_t clear = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // A pixel counts as transparent only by its index. Opaque pixels must keep their exact
            // colour, and any mismatch stops the case.
            const bool transparent = frame.indices[i] == frame.transparentIndex;
            ASSERT_EQ(transparent, c.clear(i)) << "pixel " << i;
            if (transparent) {
                ++clear;
            } else {
                ASSERT_EQ(colors[i], expected[i]) << "pixel " << i;
            }
        }
        // At least one clear pixel is required, so the checks above cannot pass on an all-opaque
        // frame.
        EXPECT_GT(clear, 0u);
    }
}

// format is the --pix-fmt value. bgr and alpha describe how the test lays out the bytes it sends
// in that format.
struct RawCase {
    const char* format;
    bool bgr, alpha;
};
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.format; }

class RawInput : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawInput, ReadsWholeFramesFromStandardInput) {
    const RawCase& c = GetParam();
    // Three different pictures are sent back to back, and each must come out as its own frame.
    std::vector<Picture> pictures = {MakePicture(13, 5, 8, 1), MakePicture(13, 5, 8, 2), MakePicture(13, 5, 8, 3)};
    std::vector<std::uint8_t> stream;
    for (const Picture& p : pictures) {
        for (Rgb color : p.Colors()) {
            if (c.bgr) {
                stream.insert(stream.end(), {color.blue, color.green, color.red});
            } else {
                stream.insert(stream.end(), {color.red, color.green, color.blue});
            }
            // Alpha is always 255 here, so every pixel stays opaque and colours can be compared
            // exactly.
            if (c.alpha) stream.push_back(255);
        }
    }
    ScratchDir dir;
    // The stream is cut into frames of 13x5 pixels. That is 195 bytes per frame without alpha and
    // 260 with it, so the three pictures make 585 or 780 bytes.
    ToolRun run = RunTool({"--raw", "13x5", "--pix-fmt", c.format, "-o", dir.File("out.gif")}, stream);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_TRUE(ColorsNear(FrameColors(gif, i), pictures[i].Colors(), 13, 0)) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RawInput,
                         ::testing::Values(RawCase{"bgr24", true, false}, RawCase{"bgra", true, true},
                                           RawCase{"rgb24", false, false}, RawCase{"rgba", false, true}),
                         [](const auto& info) { return std::string(info.param.format); });

}  // namespace
}  // namespace brisolent::testing

namespace brisolent::testing {
namespace {

// Files of every kind and size, their sizes read from their headers and
// their pictures decoded ahead of the encoder on a thread of their own: the
// GIF is the one written with everything on one thread, resized, centred or
// with frames dropped from the timeline.
TEST(ReadAhead, WritesTheGifOfOneThread) {
    // Inputs of different types and sizes go into one GIF, once with default threading and once
    // with one thread; the two outputs must match byte for byte.
    ScratchDir dir;
    std::vector<std::string> files;
    auto add = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        WriteFileBytes(dir.File(name), bytes);
        files.push_back(dir.File(name));
    };
    // Three layouts that each change one setting: 8-bit indexed, 12-byte core header and top-down
    // rows.
    BmpLayout indexed, core, topDown;
    indexed.bitCount = 8;
    core.headerSize = 12;
    topDown.topDown = true;
    // 30 * 20 alpha values, one for each pixel of b.png; every third pixel is clear.
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(30) * 20);
    for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : 255);
    // Sizes of 40x24, 30x20, 17x9 and 33x21 differ, so every option set must resize or place some
    // frames.
    add("a.bmp", MakeBmp(MakePicture(40, 24, 8, 1), BmpLayout{}));
    add("b.png", MakePng(MakePicture(30, 20, 6, 2), 6, 8, alpha));
    add("c.jpg", MakeJpeg(MakePicture(40, 24, 8, 3), false, false));
    add("d.bmp", MakeBmp(MakePicture(17, 9, 5, 4), indexed));
    add("e.bmp", MakeBmp(MakePicture(40, 24, 8, 5), core));
    add("f.png", MakePng(MakePicture(40, 24, 16, 6), 3, 8));
    add("g.bmp", MakeBmp(MakePicture(33, 21, 8, 7), topDown));
    // Each option set is run twice. The second run adds "--threads 1" and is the reference.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--center"}, std::vector<std::string>{"--width", "25"},
          std::vector<std::string>{"--fps", "80"}}) {
        std::vector<std::uint8_t> bytes[2];
        for (int t = 0; t < 2; ++t) {
            std::vector<std::string> arguments = options;
            if (t == 1) arguments.insert(arguments.end(), {"--threads", "1"});
            arguments.insert(arguments.end(), {"-o", dir.File("out.gif")});
            arguments.insert(arguments.end(), files.begin(), files.end());
            const ToolRun run = RunTool(arguments);
            ASSERT_EQ(run.exitCode, 0) << run.errors;
            bytes[t] = ReadFileBytes(dir.File("out.gif"));
        }
        // Guards against two empty outputs comparing equal.
        EXPECT_FALSE(bytes[0].empty());
        // The message names the option set that produced different bytes.
        EXPECT_EQ(bytes[0], bytes[1]) << options[0];
    }
}

}  // namespace
}  // namespace brisolent::testing
