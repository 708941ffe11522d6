// Complete files through the exported functions, decoded by giflib (and by
// Pillow where it adds a second opinion).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/animation_writer.h"
#include "brisolent.h"
#include "color/bitmap_converter.h"
#include "color/dib.h"
#include "color/dither.h"
#include "support/fault_plan.h"
#include "support/gif_decode.h"
#include "support/picture.h"
#include "support/scratch.h"

namespace brisolent {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::DecodedGif;
using testing::DecodeGif;
using testing::MakePicture;
using testing::Picture;
using testing::ReadFileBytes;
using testing::Rgb;
using testing::ScratchDir;
using testing::TempDirOverride;

// Builds a zeroed FrameOptions and sets only dither, local table and interlace, so disposal,
// delay, transparency and centring stay 0 unless a test sets them.
FrameOptions Options(std::uint8_t dither = 0, std::uint8_t localTable = 0, std::uint8_t interlace = 0) {
    FrameOptions o{};
    o.dither = dither;
    o.localColorTable = localTable;
    o.interlace = interlace;
    return o;
}

// Each test gets its own scratch directories. After every test, passing or failing, the exported
// stream is handed SaveStream with a null path.
class FrameTest : public ::testing::Test {
protected:
    void TearDown() override { SaveStream(nullptr); }

    // One GIF of `frames`, started from the first frame's header.
    Bytes Write(const std::vector<std::pair<const Picture*, FrameOptions>>& frames, int globalTable, bool loop = false,
                const BITMAPINFOHEADER* first = nullptr) {
        // The file goes in out_, not in temp_, which serves as the temporary directory through
        // tmpdir_. EXPECT is used rather than ASSERT, so a failed step still reaches ReadFileBytes
        // and the test sees what was written.
        std::string path = out_.File("out.gif");
        // The stream's header is `first` when given, otherwise the first frame's own header.
        // `globalTable` is passed straight on as the global-table flag.
        EXPECT_EQ(BeginStream(first != nullptr ? first : frames[0].first->header(), globalTable), 1)
            << GetStreamError();
        if (loop) {
            EXPECT_EQ(WriteLoopExtension(), 1);
        }
        for (const auto& [picture, options] : frames) {
            // Every frame is added with its own header, even when the stream began from a
            // different one.
            EXPECT_EQ(AddFrame(picture->header(), picture->rows.data(), &options), 1) << GetStreamError();
        }
        EXPECT_EQ(EndStream(), 1);
        EXPECT_EQ(SaveStream(path.c_str()), 1) << GetStreamError();
        return ReadFileBytes(path);
    }

    ScratchDir temp_;
    ScratchDir out_;
    // Declared after temp_, so by C++ member order temp_ already exists when its path is handed to
    // the override.
    TempDirOverride tmpdir_{temp_.path()};
};

// Drops rgbReserved and reorders each entry to red, green, blue, so a DIB table compares directly
// with a decoded GIF palette.
std::vector<Rgb> TableOf(const RGBQUAD* table, int entries) {
    std::vector<Rgb> rgb;
    for (int i = 0; i < entries; ++i) rgb.push_back(Rgb{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue});
    return rgb;
}

// Indexed frames keep their indices and their table, at every depth, with a
// global or a local table, plain or interlaced, at widths that leave padding.
TEST_F(FrameTest, IndexedFramesKeepTheirIndicesAndTable) {
    // 4 depths × 2 table choices × 2 interlace settings gives 16 files. The seed differs per case;
    // for example 4 bits, local 1, interlace 1 gives 43.
    for (int bits : {1, 2, 4, 8}) {
        for (int local : {0, 1}) {
            for (int interlace : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << bits << " bits, local " << local << ", interlace " << interlace);
                Picture p = MakePicture(bits, 37, 21, bits * 10 + local + 2 * interlace);
                // Dither 1 is requested, yet indexed pictures must come back unchanged. A global
                // table is asked for only when the frame has no local one (!local).
                DecodedGif gif = DecodeGif(Write({{&p, Options(1, local, interlace)}}, !local));
                ASSERT_TRUE(gif.ok) << gif.error;
                ASSERT_EQ(gif.frames.size(), 1u);
                const testing::DecodedFrame& f = gif.frames[0];
                EXPECT_EQ(f.interlaced, interlace != 0);
                // The whole table of 2^bits entries must survive, not only the entries the pixels
                // use.
                EXPECT_EQ((local ? f.localPalette : gif.globalPalette), TableOf(p.block.table, 1 << bits));
                // Only the chosen table may be present; the other one must decode as empty.
                EXPECT_EQ(local ? gif.globalPalette.size() : f.localPalette.size(), 0u);
                ASSERT_EQ(f.width * f.height, 37 * 21);
                for (int y = 0; y < 21; ++y) {
                    // f.indices is row-major in GIF order, 37 per row, and is compared against the
                    // picture's own index at each (x, y).
                    for (int x = 0; x < 37; ++x) ASSERT_EQ(f.indices[y * 37 + x], p.Index(x, y)) << x << "," << y;
                }
            }
        }
    }
}

// Deep frames on the dither paths give the dithers' indices into the cube,
// in GIF row order.
TEST_F(FrameTest, DitheredFramesUseTheCube) {
    // Every deep format is run with every dither value, nine cases.
    for (int bits : {16, 24, 32}) {
        for (int dither : {1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << bits << " bits, dither " << dither);
            Picture p = MakePicture(bits, 29, 13, bits + dither);
            // Dither 1 selects ErrorDiffusionDither, while 2 and 3 both select OrderedDither.
            // Either writes 8-bit indices into rows of RowStride(29, 8) bytes, giving the expected
            // result straight from the dither routines.
            Bytes expected(color::RowStride(29, 8) * 13 + 4);
            (dither == 1 ? color::ErrorDiffusionDither : color::OrderedDither)(p.rows.data(), expected.data(), 29, 13,
                                                                              static_cast<std::uint16_t>(bits));
            // The frame is written with a local table over a global one, and both must then be the
            // 256-entry cube.
            DecodedGif gif = DecodeGif(Write({{&p, Options(static_cast<std::uint8_t>(dither), 1)}}, 1));
            ASSERT_TRUE(gif.ok) << gif.error;
            const testing::DecodedFrame& f = gif.frames[0];
            EXPECT_EQ(f.localPalette, TableOf(color::CubePalette(), 256));
            EXPECT_EQ(gif.globalPalette, TableOf(color::CubePalette(), 256));
            for (int y = 0; y < 13; ++y) {
                for (int x = 0; x < 29; ++x) {
                    // The dither output is bottom-up, so GIF row y is buffer row 12 - y; for
                    // example, y = 0 reads row 12.
                    ASSERT_EQ(f.indices[y * 29 + x], expected[(12 - y) * color::RowStride(29, 8) + x]);
                }
            }
        }
    }
}

// With no dither bit, a picture of few colours at bin centres comes back
// exactly: each colour is in its own popularity palette.
// The palette is the frame's own, so it is written as a local table even when
// the options ask for none, whatever the global table is.
TEST_F(FrameTest, PopularityPathReproducesFewColoursExactly) {
    Picture p = MakePicture(24, 40, 30, 5, 20);
    // A 1-bit 4×4 picture used only as the header a stream may start from; it is never added as a
    // frame.
    Picture indexed = MakePicture(1, 4, 4, 2);
    for (int localOption : {1, 0}) {
        for (int globalTable : {0, 1}) {
            // The stream starts from the deep picture's header or from a 1-bit one. Neither choice
            // may change the frame's palette.
            for (const BITMAPINFOHEADER* first : {p.header(), indexed.header()}) {
                SCOPED_TRACE(::testing::Message() << "local option " << localOption << ", global table "
                                                  << globalTable << ", first header " << first->biBitCount
                                                  << " bits");
                DecodedGif gif = DecodeGif(
                    Write({{&p, Options(0, static_cast<std::uint8_t>(localOption))}}, globalTable, false, first));
                ASSERT_TRUE(gif.ok) << gif.error;
                const testing::DecodedFrame& f = gif.frames[0];
                // With dither 0 and a 24-bit picture, a full 256-entry local table appears in all
                // eight combinations, including local option 0.
                ASSERT_EQ(f.localPalette.size(), 256u);
                for (int y = 0; y < 30; ++y) {
                    // Colours are compared through the palette, not raw indices, so the test holds
                    // whatever order the popularity palette takes.
                    for (int x = 0; x < 40; ++x) ASSERT_EQ(f.localPalette[f.indices[y * 40 + x]], p.Colour(x, y));
                }
            }
        }
    }
}

// 16- and 32-bit pictures take the popularity path too, onto the nearest
// entry of their palette.
TEST_F(FrameTest, PopularityPathMapsEveryPixelToTheNearestEntry) {
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        Picture p = MakePicture(bits, 23, 17, bits);
        // Local option 1, no global table, dither 0.
        DecodedGif gif = DecodeGif(Write({{&p, Options(0, 1)}}, 0));
        ASSERT_TRUE(gif.ok) << gif.error;
        const testing::DecodedFrame& f = gif.frames[0];
        RGBQUAD palette[256];
        color::BitmapConverter converter;
        // BuildPopularityPalette is given only a header pointer, so the 40-byte header and the
        // rows are laid out back to back in one buffer. The palette is then built the same way the
        // writer's own converter would see it.
        std::vector<std::uint8_t> packed(40 + p.rows.size());
        std::memcpy(packed.data(), p.header(), 40);
        std::memcpy(packed.data() + 40, p.rows.data(), p.rows.size());
        converter.BuildPopularityPalette(reinterpret_cast<const BITMAPINFOHEADER*>(packed.data()), palette);
        // The file's table must be the converter's popularity palette exactly, entry for entry.
        ASSERT_EQ(f.localPalette, TableOf(palette, 256));
        for (int y = 0; y < 17; ++y) {
            for (int x = 0; x < 23; ++x) {
                Rgb want = p.Colour(x, y);
                auto distance = [&](const Rgb& c) {
                    int r = c.red - want.red, g = c.green - want.green, b = c.blue - want.blue;
                    return r * r + g * g + b * b;
                };
                // A linear search for the least squared RGB distance. The strict < keeps the
                // lowest index on ties, so the writer must break ties the same way.
                int best = 0;
                for (int i = 1; i < 256; ++i) {
                    if (distance(f.localPalette[i]) < distance(f.localPalette[best])) best = i;
                }
                ASSERT_EQ(f.indices[y * 23 + x], best) << x << "," << y;
            }
        }
    }
}

TEST_F(FrameTest, TopDownFramesWriteTheSameFileAsTheirBottomUpTwins) {
    struct Case {
        int bits, dither;
    } cases[] = {{1, 0}, {4, 0}, {8, 0}, {16, 2}, {24, 1}, {24, 0}, {32, 2}, {32, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, dither " << c.dither);
        // The same picture and seed at each depth; TopDown gives the same image stored with its
        // rows the other way round.
        Picture p = MakePicture(c.bits, 19, 11, c.bits);
        Picture flipped = p.TopDown();
        // Local table and interlacing are on, so the row reordering of both orientations is
        // exercised.
        FrameOptions o = Options(static_cast<std::uint8_t>(c.dither), 1, 1);
        Bytes up = Write({{&p, o}}, 1);
        Bytes down = Write({{&flipped, o}}, 1);
        // Guards against two empty results comparing equal.
        ASSERT_FALSE(up.empty());
        EXPECT_EQ(up, down);
    }
}

TEST_F(FrameTest, FrameOptionsReachTheControlExtension) {
    // All six frames share this 8-bit 6×4 picture; only the options differ.
    Picture p = MakePicture(8, 6, 4, 1);
    struct Case {
        std::uint8_t disposal, userInput, transparent, transparentIndex;
        std::uint16_t delay;
        int wantDisposal, wantTransparent;
    } cases[] = {
        {0, 0, 0, 9, 0, 0, -1},     {1, 1, 1, 7, 10, 1, 7},       {2, 0, 1, 255, 65535, 2, 255},
        {3, 1, 0, 0, 1, 3, -1},     {12, 0, 1, 0, 2, 4, 0},       {7, 0, 0, 0, 300, 7, -1},
    };
    std::vector<std::pair<const Picture*, FrameOptions>> frames;
    for (const Case& c : cases) {
        FrameOptions o = Options();
        // In the cases, disposal 12 is expected back as 4, its low three bits, and 7 as 7. A
        // transparent index given with the flag off reads back as -1.
        o.disposal = c.disposal;
        o.userInput = c.userInput;
        o.transparent = c.transparent;
        o.transparentIndex = c.transparentIndex;
        // The delay is stored little-endian; for example, 300 gives delay[0] = 44 and delay[1] =
        // 1.
        o.delay[0] = static_cast<std::uint8_t>(c.delay);
        o.delay[1] = static_cast<std::uint8_t>(c.delay >> 8);
        frames.push_back({&p, o});
    }
    // The loop extension is written before any frame. A loop count of 0 is expected back.
    DecodedGif gif = DecodeGif(Write(frames, 1, true));
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_TRUE(gif.loops);
    EXPECT_EQ(gif.loopCount, 0);
    ASSERT_EQ(gif.frames.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const testing::DecodedFrame& f = gif.frames[i];
        EXPECT_TRUE(f.hasControl);
        EXPECT_EQ(f.delay, cases[i].delay);
        EXPECT_EQ(f.disposal, cases[i].wantDisposal);
        EXPECT_EQ(f.userInput, cases[i].userInput != 0);
        EXPECT_EQ(f.transparentIndex, cases[i].wantTransparent);
    }
}

TEST_F(FrameTest, ScreenGrowsAndFramesAreCentredOnIt) {
    // The stream starts from the 101×80 header. The 320×200 frame is larger than that screen in
    // both dimensions.
    Picture screen = MakePicture(8, 101, 80, 1), small = MakePicture(8, 50, 40, 2), big = MakePicture(8, 320, 200, 3);
    FrameOptions centred = Options(), corner = Options();
    centred.center = 1;
    corner.center = 2;  // only bit 0 centres
    // Offsets follow integer halving of the size difference. On 101×80, a 50×40 frame goes to
    // ((101-50)/2, (80-40)/2) = (25, 20). After the screen becomes 320×200, it goes to (135, 80).
    Bytes file = Write({{&small, centred}, {&small, corner}, {&big, centred}, {&small, centred}}, 0, false,
                       screen.header());
    DecodedGif gif = DecodeGif(file);
    ASSERT_TRUE(gif.ok) << gif.error;
    // The logical screen ends at the largest frame's size, not the size of the header the stream
    // began from.
    EXPECT_EQ(gif.screenWidth, 320);
    EXPECT_EQ(gif.screenHeight, 200);
    ASSERT_EQ(gif.frames.size(), 4u);
    // earlier frames keep the offsets of the screen they were added to
    EXPECT_EQ(std::make_pair(gif.frames[0].left, gif.frames[0].top), std::make_pair(25, 20));
    EXPECT_EQ(std::make_pair(gif.frames[1].left, gif.frames[1].top), std::make_pair(0, 0));
    EXPECT_EQ(std::make_pair(gif.frames[2].left, gif.frames[2].top), std::make_pair(0, 0));
    EXPECT_EQ(std::make_pair(gif.frames[3].left, gif.frames[3].top), std::make_pair(135, 80));
}

TEST_F(FrameTest, RecordsBeforeTheImageData) {
    // 8-bit frame with a local table: 8 + 10 + 768 bytes, then the minimum code size 8.
    Picture eight = MakePicture(8, 5, 3, 1);
    // No global table, so the graphic control extension starts right after the 13-byte header and
    // screen descriptor.
    Bytes file = Write({{&eight, Options(0, 1)}}, 0);
    // Checks the length before indexing, so a short file fails here rather than reading past the
    // vector.
    ASSERT_GT(file.size(), 13u + 786 + 1);
    // The 8-byte graphic control extension starts with 0x21, so the image descriptor's 0x2C sits
    // at 13 + 8 = 21.
    EXPECT_EQ(file[13], 0x21);
    EXPECT_EQ(file[21], 0x2C);
    // The descriptor's packed byte is its tenth byte, 21 + 9 = 30. 0x87 is the local-table flag
    // 0x80 with size field 7, giving 2^(7+1) = 256 entries.
    EXPECT_EQ(file[30], 0x87);
    // Offset 13 + 8 + 10 + 768 = 799 is the first byte after the 256-entry table.
    EXPECT_EQ(file[13 + 786], 8);
    // 4-bit frames: 0x83, interlaced 0xC3, and a 48-byte table.
    Picture four = MakePicture(4, 5, 3, 1);
    for (int interlace : {0, 1}) {
        file = Write({{&four, Options(0, 1, static_cast<std::uint8_t>(interlace))}}, 0);
        // Size field 3 gives 16 entries of 3 bytes, 48 in all, and the interlace flag 0x40 makes
        // 0x83 into 0xC3.
        EXPECT_EQ(file[30], interlace ? 0xC3 : 0x83);
        // 13 + 8 + 10 + 48 = 79, where the LZW minimum code size follows the 4-bit table.
        EXPECT_EQ(file[13 + 18 + 48], 4);
    }
    // No local table: the size bits are 0 too.
    file = Write({{&four, Options(0, 0, 1)}}, 1);
    // With the 48-byte global table, the descriptor's packed byte moves to 13 + 48 + 8 + 9 = 78.
    // Only the interlace bit is set there.
    EXPECT_EQ(file[13 + 48 + 17], 0x40);
}

TEST_F(FrameTest, ShortColourTableKeepsTheCallersFirstEntries) {
    // biClrUsed 16: the rows follow 16 entries, and the local table starts
    // with the caller's 16.
    Picture p = MakePicture(8, 8, 2, 4);
    // Only 16 table entries are declared for an 8-bit picture.
    p.block.header.biClrUsed = 16;
    // Masks every index below 16, so no pixel points past the declared entries.
    for (std::uint8_t& b : p.rows) b &= 15;
    DecodedGif gif = DecodeGif(Write({{&p, Options(0, 1)}}, 0));
    ASSERT_TRUE(gif.ok) << gif.error;
    const testing::DecodedFrame& f = gif.frames[0];
    // Only the first 16 entries are checked; the rest of the 256-entry table is not.
    EXPECT_EQ(std::vector<Rgb>(f.localPalette.begin(), f.localPalette.begin() + 16), TableOf(p.block.table, 16));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(f.indices[y * 8 + x], p.Index(x, y));
    }
}

// A header whose table holds fewer than 2^bits entries, in a block that ends
// right after them (so that the sanitizers see any read past it): the first
// entries of the global and local tables are the caller's, the rest black.
TEST_F(FrameTest, ShortTablesAreReadOnlyAsFarAsTheyGo) {
    struct Case {
        int bits;
        std::uint32_t used;
    } cases[] = {{8, 2}, {8, 1}, {4, 3}, {2, 2}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, " << c.used << " entries");
        Picture p = MakePicture(c.bits, 11, 3, 9);
        // With every pixel at index 0, only the reading of the colour table is under test.
        for (std::uint8_t& b : p.rows) b = 0;  // every pixel is index 0
        p.block.header.biClrUsed = c.used;
        // The copy ends exactly after `used` entries, so reading any entry beyond them leaves the
        // vector's allocation.
        std::vector<std::uint8_t> block(sizeof(BITMAPINFOHEADER) + 4 * c.used);
        std::memcpy(block.data(), &p.block, block.size());
        const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(block.data());

        std::vector<Rgb> expected = TableOf(p.block.table, static_cast<int>(c.used));
        // Pads with black to 2^bits entries; for example, 4 bits with 3 entries gives 3 colours
        // then 13 black.
        expected.resize(std::size_t{1} << c.bits, Rgb{0, 0, 0});
        for (std::uint8_t local : {0, 1}) {
            // Both the stream and the frame use the short block's header, so the global table
            // comes from it too.
            ASSERT_EQ(BeginStream(header, 1), 1) << GetStreamError();
            FrameOptions o = Options(0, local);
            ASSERT_EQ(AddFrame(header, p.rows.data(), &o), 1) << GetStreamError();
            ASSERT_EQ(EndStream(), 1);
            // Each pass overwrites the same file before decoding it.
            std::string path = out_.File("short.gif");
            ASSERT_EQ(SaveStream(path.c_str()), 1);
            DecodedGif gif = DecodeGif(ReadFileBytes(path));
            ASSERT_TRUE(gif.ok) << gif.error;
            EXPECT_EQ(gif.globalPalette, expected);
            // Without a local table the frame's palette must decode as empty.
            EXPECT_EQ(gif.frames[0].localPalette, local ? expected : std::vector<Rgb>{});
        }
    }
}

// Every refusal leaves the stream byte for byte as it was.
TEST_F(FrameTest, RefusedFramesLeaveTheStreamUntouched) {
    Picture good = MakePicture(8, 6, 4, 1);
    FrameOptions o = Options();
    struct Case {
        const char* what;
        void (*change)(BITMAPINFOHEADER&);
        const char* reason;
    } cases[] = {
        {"biSize 108", [](BITMAPINFOHEADER& h) { h.biSize = 108; }, "biSize"},
        {"12 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 12; }, "biBitCount"},
        {"width 0", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }, "biWidth"},
        {"width 65533 at 8 bits", [](BITMAPINFOHEADER& h) { h.biWidth = 65533; }, "biWidth"},
        {"width 65533 at 24 bits", [](BITMAPINFOHEADER& h) { h.biWidth = 65533, h.biBitCount = 24; }, "biWidth"},
        {"width 65536 at 4 bits", [](BITMAPINFOHEADER& h) { h.biWidth = 65536, h.biBitCount = 4; }, "biWidth"},
        {"height 0", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }, "biHeight"},
        {"height -65536", [](BITMAPINFOHEADER& h) { h.biHeight = -65536; }, "biHeight"},
        {"planes 0", [](BITMAPINFOHEADER& h) { h.biPlanes = 0; }, "biPlanes"},
        {"colours 0xFFFFFFFF", [](BITMAPINFOHEADER& h) { h.biClrUsed = 0xFFFFFFFF; }, "biClrUsed"},
    };
    // Two writers begun identically. Only `writer` gets the refused frames, so any trace those
    // frames left would show as a difference from `reference`.
    api::AnimationWriter reference, writer;
    ASSERT_EQ(reference.BeginStream(good.header(), 1), 1);
    ASSERT_EQ(writer.BeginStream(good.header(), 1), 1);
    for (const Case& c : cases) {
        // Each case copies the good picture and changes one header field, so exactly one rule is
        // broken at a time.
        Picture bad = good;
        c.change(bad.block.header);
        EXPECT_EQ(writer.AddFrame(bad.header(), bad.rows.data(), &o), 0) << c.what;
        // The error text must name the offending field.
        EXPECT_NE(std::strstr(writer.LastError(), c.reason), nullptr) << c.what << ": " << writer.LastError();
    }
    // Null arguments are refused with these exact messages, checked after the header cases.
    EXPECT_EQ(writer.AddFrame(nullptr, good.rows.data(), &o), 0);
    EXPECT_STREQ(writer.LastError(), "header is null");
    EXPECT_EQ(writer.AddFrame(good.header(), nullptr, &o), 0);
    EXPECT_STREQ(writer.LastError(), "bits is null");
    EXPECT_EQ(writer.AddFrame(good.header(), good.rows.data(), nullptr), 0);
    EXPECT_STREQ(writer.LastError(), "options is null");
    // The refusals must not have added a single byte.
    EXPECT_EQ(writer.byteCount(), reference.byteCount());
    for (api::AnimationWriter* w : {&reference, &writer}) {
        // Both writers then take the same good frame, and the two saved files must be identical.
        ASSERT_EQ(w->AddFrame(good.header(), good.rows.data(), &o), 1);
        ASSERT_EQ(w->EndStream(), 1);
    }
    ASSERT_EQ(reference.SaveStream(out_.File("a.gif").c_str()), 1);
    ASSERT_EQ(writer.SaveStream(out_.File("b.gif").c_str()), 1);
    EXPECT_EQ(ReadFileBytes(out_.File("a.gif")), ReadFileBytes(out_.File("b.gif")));
}

// An allocation that fails anywhere in a frame refuses the frame and leaves
// the stream as it was; the stream then goes on normally.
TEST_F(FrameTest, FailedAllocationRefusesOnlyThatFrame) {
    Picture p = MakePicture(24, 33, 9, 8);
    // The stream starts from the bottom-up header, while the frame added is the top-down copy.
    Picture top = p.TopDown();
    for (int dither : {0, 1, 2}) {
        api::AnimationWriter reference;
        ASSERT_EQ(reference.BeginStream(p.header(), 0), 1);
        FrameOptions o = Options(static_cast<std::uint8_t>(dither));
        ASSERT_EQ(reference.AddFrame(top.header(), top.rows.data(), &o), 1);
        ASSERT_EQ(reference.EndStream(), 1);
        ASSERT_EQ(reference.SaveStream(out_.File("reference.gif").c_str()), 1);
        Bytes expected = ReadFileBytes(out_.File("reference.gif"));
        // Fails the nth allocation of AddFrame for n = 1, 2, …. The loop ends at the first n where
        // the plan never fired, meaning the frame needed fewer than n allocations.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(::testing::Message() << "dither " << dither << ", allocation " << n);
            api::AnimationWriter writer;
            ASSERT_EQ(writer.BeginStream(p.header(), 0), 1);
            bool fired;
            {
                // The plan lives only in this block, so the retry and the save below run without
                // injected faults.
                testing::FaultPlan plan;
                plan.failAllocation = n;
                int added = writer.AddFrame(top.header(), top.rows.data(), &o);
                fired = plan.fired;
                EXPECT_EQ(added, fired ? 0 : 1);
                if (fired) {
                    EXPECT_STREQ(writer.LastError(), "out of memory");
                    // With no global table, 13 bytes is just the header and screen descriptor, so
                    // nothing of the failed frame remains.
                    EXPECT_EQ(writer.byteCount(), 13u);
                }
            }
            if (fired) {
                // The same frame added again after a failure must succeed and give the reference
                // file.
                ASSERT_EQ(writer.AddFrame(top.header(), top.rows.data(), &o), 1);
            }
            ASSERT_EQ(writer.EndStream(), 1);
            ASSERT_EQ(writer.SaveStream(out_.File("x.gif").c_str()), 1);
            EXPECT_EQ(ReadFileBytes(out_.File("x.gif")), expected);
            // Reached when the frame completed with no injected failure, which means every
            // allocation point has been tried.
            if (!fired) break;
        }
    }
}

// Pillow, a second decoder, shows the same colours, delays and loop.
TEST_F(FrameTest, PillowSeesTheSameAnimation) {
    Picture indexed = MakePicture(4, 16, 8, 1), deep = MakePicture(24, 16, 8, 2, 12);
    // Both frames have local tables; the second is interlaced with disposal 2.
    FrameOptions first = Options(0, 1), second = Options(0, 1, 1);
    // Delays are in hundredths; the expected timings show 7 as 70 and 25 as 250 in Pillow's
    // output.
    first.delay[0] = 7;
    second.delay[0] = 25;
    second.disposal = 2;
    std::string path = out_.File("pillow.gif");
    ASSERT_EQ(BeginStream(indexed.header(), 0), 1);
    ASSERT_EQ(WriteLoopExtension(), 1);
    ASSERT_EQ(AddFrame(indexed.header(), indexed.rows.data(), &first), 1);
    ASSERT_EQ(AddFrame(deep.header(), deep.rows.data(), &second), 1);
    ASSERT_EQ(EndStream(), 1);
    ASSERT_EQ(SaveStream(path.c_str()), 1);

    // The interpreter and test directory come from the build's BRISOLENT_TEST_PYTHON and
    // BRISOLENT_TEST_DIR macros.
    std::string command = std::string(BRISOLENT_TEST_PYTHON) + " " + BRISOLENT_TEST_DIR + "/support/pillow_frames.py " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    // Each output line carries the frame number, timing fields and 16 × 8 × 6 = 768 hex digits,
    // well within 8192.
    char line[8192];
    while (std::fgets(line, sizeof line, pipe) != nullptr) lines.emplace_back(line);
    // A non-zero status means the script or Pillow failed.
    ASSERT_EQ(pclose(pipe), 0);
    // One line per frame.
    ASSERT_EQ(lines.size(), 2u);
    const Picture* pictures[2] = {&indexed, &deep};
    // Width, height, duration and disposal, then the two further fields the script prints.
    const char* wantTiming[2] = {"16 8 70 0 -1 0 ", "16 8 250 2 -1 0 "};
    for (int n = 0; n < 2; ++n) {
        std::string expected = std::to_string(n) + " " + wantTiming[n];
        // Two hex digits and the terminator.
        char hex[4];
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                Rgb c = pictures[n]->Colour(x, y);
                // Every pixel appears as six lowercase hex digits in red, green, blue order, rows
                // top to bottom.
                std::snprintf(hex, sizeof hex, "%02x", c.red), expected += hex;
                std::snprintf(hex, sizeof hex, "%02x", c.green), expected += hex;
                std::snprintf(hex, sizeof hex, "%02x", c.blue), expected += hex;
            }
        }
        // fgets keeps the newline, so the expected line ends with one.
        EXPECT_EQ(lines[n], expected + "\n") << "frame " << n;
    }
}

}  // namespace
}  // namespace brisolent
