// Streams without frames, through the exported functions and the encoder
// object behind them, decoded by giflib.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/animation_writer.h"
#include "brisolent.h"
#include "color/dib.h"
#include "support/fault_plan.h"
#include "support/gif_decode.h"
#include "support/scratch.h"

namespace brisolent {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::DecodeGif;
using testing::FaultPlan;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::TempDirOverride;

// A header with its colour table, as callers hand it in.
struct HeaderBlock {
    // Value-initialised to zeros, so every field MakeHeader does not set, such as biClrUsed, stays
    // 0 unless a test changes it.
    BITMAPINFOHEADER header{};
    // All 256 entries are filled whatever the bit count, but a stream copies only as many as its
    // depth needs: 2 for 1 bit, 4 for 2 bits and 16 for 4 bits, as the byte test checks.
    RGBQUAD table[256]{};
};

// Builds a header with biSize 40 and one plane, the values BeginStream accepts. Entry i of the
// table gets i, 255 - i and i / 2 in its first three fields, so neighbouring entries differ and a
// copied table can be checked byte by byte. A negative height is passed through as given.
HeaderBlock MakeHeader(int bits, int width = 3, int height = 2) {
    HeaderBlock block;
    block.header.biSize = 40;
    block.header.biWidth = width;
    block.header.biHeight = height;
    block.header.biPlanes = 1;
    block.header.biBitCount = static_cast<std::uint16_t>(bits);
    for (int i = 0; i < 256; ++i) {
        block.table[i] = RGBQUAD{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                 static_cast<std::uint8_t>(i / 2), 0};
    }
    return block;
}

class StreamTest : public ::testing::Test {
protected:
    // Discards any stream a failed assertion left open, so the next test's BeginStream is not
    // refused with "a stream is already open". SaveStream(nullptr) ends even a stream that has not
    // ended.
    void TearDown() override { SaveStream(nullptr); }
    // Nothing of ours is left in the temporary directory.
    void ExpectTempDirEmpty() { EXPECT_TRUE(testing::ListDir(temp_.path()).empty()); }

    ScratchDir temp_;
    ScratchDir out_;
    // Declared after temp_ because members are built in declaration order; placed earlier, it
    // would read the path of a ScratchDir not yet constructed.
    TempDirOverride tmpdir_{temp_.path()};
};

// Each case checks the whole file: the 6-byte signature, the 7-byte screen descriptor, the
// optional global table and the trailer. The packed byte holds the table flag in bit 7, the colour
// resolution in bits 6 to 4 (bit count minus 1, at most 7) and the table size in bits 2 to 0. For
// example, 0xB3 for 4 bits means flag set, resolution 3 and size 3, giving 2^(3+1) = 16 entries.
TEST_F(StreamTest, FramelessStreamsByteForByte) {
    struct Case {
        int bits;
        int globalTable;
        // Counted before EndStream. The saved file is one trailer byte longer, so 13 becomes 14,
        // and 781, that is 13 + 3 × 256, becomes 782.
        std::uint64_t byteCount;  // after BeginStream
        std::uint8_t packed;
        unsigned entries;         // in the saved global table
    } cases[] = {
        {24, 0, 13, 0x70, 0}, {8, 1, 781, 0xF7, 256}, {24, 1, 781, 0xF7, 256}, {32, 1, 781, 0xF7, 256},
        {16, 0, 13, 0x70, 0}, {1, 1, 19, 0x80, 2},    {2, 1, 25, 0x91, 4},     {4, 1, 61, 0xB3, 16},
        {4, 0, 13, 0x30, 0},  {1, 0, 13, 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // Both sizes have two distinct bytes, so the byte order is checked: 300 is 0x012C, written
        // 2C 01, and 0x0102 is written 02 01.
        HeaderBlock block = MakeHeader(c.bits, 300, 0x0102);
        // The object is used directly because byteCount is not reachable through the exported
        // functions.
        api::AnimationWriter writer;
        ASSERT_EQ(writer.BeginStream(&block.header, c.globalTable), 1) << writer.LastError();
        EXPECT_EQ(writer.byteCount(), c.byteCount);
        ASSERT_EQ(writer.EndStream(), 1);
        std::string path = out_.File("frameless.gif");
        ASSERT_EQ(writer.SaveStream(path.c_str()), 1) << writer.LastError();

        Bytes expected = {'G', 'I', 'F', '8', '9', 'a', 0x2C, 0x01, 0x02, 0x01, c.packed, 0, 0};
        // Depths up to 8 bits copy the caller's table. Deeper ones with a global table get the
        // fixed cube palette, 256 entries.
        const RGBQUAD* table = c.bits <= 8 ? block.table : color::CubePalette();
        for (unsigned i = 0; i < c.entries; ++i) {
            // Each saved entry is three bytes, red, green then blue, with no reserved byte.
            expected.insert(expected.end(), {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue});
        }
        expected.push_back(0x3B);
        Bytes saved = ReadFileBytes(path);
        EXPECT_EQ(saved, expected);

        testing::DecodedGif gif = DecodeGif(saved);
        ASSERT_TRUE(gif.ok) << gif.error;
        EXPECT_EQ(gif.screenWidth, 300);
        EXPECT_EQ(gif.screenHeight, 0x0102);
        EXPECT_TRUE(gif.frames.empty());
        EXPECT_EQ(gif.globalPalette.size(), c.entries);
    }
    ExpectTempDirEmpty();
}

// The file is the 13-byte descriptor with no global table, then the 19-byte application extension,
// then the trailer. The extension is 21 FF 0B, the 11 characters NETSCAPE2.0, then 03 01, a
// two-byte loop count 00 00 and the block terminator 00.
TEST_F(StreamTest, LoopExtensionFollowsTheDescriptorAndGiflibSeesIt) {
    HeaderBlock block = MakeHeader(8);
    std::string path = out_.File("loop.gif");
    ASSERT_EQ(BeginStream(&block.header, 0), 1);
    ASSERT_EQ(WriteLoopExtension(), 1);
    ASSERT_EQ(EndStream(), 1);
    ASSERT_EQ(SaveStream(path.c_str()), 1);
    Bytes saved = ReadFileBytes(path);
    ASSERT_EQ(saved.size(), 13u + 19 + 1);
    EXPECT_EQ(Bytes(saved.begin() + 13, saved.begin() + 16), (Bytes{0x21, 0xFF, 0x0B}));
    EXPECT_EQ(std::memcmp(&saved[16], "NETSCAPE2.0\x03\x01\x00\x00\x00", 16), 0);
    testing::DecodedGif gif = DecodeGif(saved);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_TRUE(gif.loops);
    EXPECT_EQ(gif.loopCount, 0);
}

// A negative biHeight marks the rows as top-down. The screen descriptor still holds 7, the
// absolute value.
TEST_F(StreamTest, TopDownHeaderGivesTheAbsoluteHeight) {
    HeaderBlock block = MakeHeader(24, 10, -7);
    std::string path = out_.File("topdown.gif");
    ASSERT_EQ(BeginStream(&block.header, 0), 1);
    ASSERT_EQ(EndStream(), 1);
    ASSERT_EQ(SaveStream(path.c_str()), 1);
    testing::DecodedGif gif = testing::DecodeGifFile(path);
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ(gif.screenWidth, 10);
    EXPECT_EQ(gif.screenHeight, 7);
}

// Each case breaks one field of an otherwise valid 8-bit header. Widths must lie between 1 and
// 65535, and heights of 0 or beyond ±65535 are refused. INT32_MIN is tried too because its
// absolute value does not fit in 32 bits. The empty temporary directory at the end shows that a
// refused header creates no working file.
TEST_F(StreamTest, RefusedHeadersCreateNothing) {
    struct Case {
        const char* what;
        void (*change)(BITMAPINFOHEADER&);
        const char* reason;
    } cases[] = {
        {"biSize 12", [](BITMAPINFOHEADER& h) { h.biSize = 12; }, "header biSize is not 40"},
        {"biSize 124", [](BITMAPINFOHEADER& h) { h.biSize = 124; }, "header biSize is not 40"},
        {"0 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 0; }, "biBitCount"},
        {"3 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 3; }, "biBitCount"},
        {"64 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 64; }, "biBitCount"},
        {"width 0", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }, "biWidth"},
        {"width -5", [](BITMAPINFOHEADER& h) { h.biWidth = -5; }, "biWidth"},
        {"width 65536", [](BITMAPINFOHEADER& h) { h.biWidth = 65536; }, "biWidth"},
        {"height 0", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }, "biHeight"},
        {"height 65536", [](BITMAPINFOHEADER& h) { h.biHeight = 65536; }, "biHeight"},
        {"height -65536", [](BITMAPINFOHEADER& h) { h.biHeight = -65536; }, "biHeight"},
        {"height INT_MIN", [](BITMAPINFOHEADER& h) { h.biHeight = INT32_MIN; }, "biHeight"},
        {"2 planes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }, "biPlanes"},
        {"257 colours", [](BITMAPINFOHEADER& h) { h.biClrUsed = 257; }, "biClrUsed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderBlock block = MakeHeader(8);
        c.change(block.header);
        EXPECT_EQ(BeginStream(&block.header, 1), 0);
        // Only a substring is checked, so the message may carry more words around the field name.
        EXPECT_NE(std::strstr(GetStreamError(), c.reason), nullptr) << GetStreamError();
        EXPECT_EQ(EndStream(), 0);  // no stream began
    }
    // A null header has its own exact message.
    EXPECT_EQ(BeginStream(nullptr, 1), 0);
    EXPECT_STREQ(GetStreamError(), "header is null");
    ExpectTempDirEmpty();
}

// Before any BeginStream every call is refused. EndStream and a discarding SaveStream(nullptr)
// also return 0, so discarding needs an open stream.
TEST_F(StreamTest, CallsOutOfOrderAreRefusedWithAReason) {
    HeaderBlock block = MakeHeader(8);
    FrameOptions options{};
    std::uint8_t pixels[8] = {};
    EXPECT_EQ(WriteLoopExtension(), 0);
    EXPECT_STREQ(GetStreamError(), "no stream is open");
    EXPECT_EQ(AddFrame(&block.header, pixels, &options), 0);
    EXPECT_STREQ(GetStreamError(), "no stream is open");
    EXPECT_EQ(EndStream(), 0);
    EXPECT_EQ(SaveStream(nullptr), 0);

    ASSERT_EQ(BeginStream(&block.header, 0), 1);
    // A successful BeginStream clears the previous message.
    EXPECT_STREQ(GetStreamError(), "");
    EXPECT_EQ(BeginStream(&block.header, 1), 0);  // twice in a row
    EXPECT_STREQ(GetStreamError(), "a stream is already open");
    // The first stream is untouched by the refused second one.
    ASSERT_EQ(EndStream(), 1);
    std::string path = out_.File("first.gif");
    ASSERT_EQ(SaveStream(path.c_str()), 1);
    // 14 bytes is the 13-byte descriptor plus the trailer. That means no table, as the first
    // BeginStream asked, rather than the 768 bytes the refused one asked for.
    EXPECT_EQ(ReadFileBytes(path).size(), 14u);
    EXPECT_EQ(SaveStream(path.c_str()), 0);  // after the save
    EXPECT_STREQ(GetStreamError(), "no stream is open");
}

// Calls out of order after a stream began: each is refused with its reason and
// changes nothing, so the file saved at the end is the one the calls in order
// make.
TEST_F(StreamTest, OutOfOrderCallsInAnOpenStreamChangeNothing) {
    HeaderBlock block = MakeHeader(8, 3, 2);
    // Each row of three one-byte indices is followed by one zero byte, padding it to four bytes as
    // DIB rows are, so two rows take eight bytes.
    std::uint8_t pixels[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    FrameOptions options{};
    // Every call adds the same frame, so runs that take the same steps make the same bytes.
    auto frame = [&] { return AddFrame(&block.header, pixels, &options); };
    std::string expectedPath = out_.File("expected.gif");
    ASSERT_EQ(BeginStream(&block.header, 1), 1);
    ASSERT_EQ(WriteLoopExtension(), 1);
    ASSERT_EQ(frame(), 1);
    ASSERT_EQ(EndStream(), 1);
    ASSERT_EQ(SaveStream(expectedPath.c_str()), 1);
    const Bytes expected = ReadFileBytes(expectedPath);

    // The order a stream needs: the loop extension, a frame, EndStream, then SaveStream.
    enum Step { kLoop, kFrame, kEnd, kSave };
    struct Refusal {
        Step at;       // the refused call comes just before this step
        Step call;
        const char* reason;
    } cases[] = {
        {kFrame, kLoop, "the loop extension is already written"},
        {kEnd, kLoop, "the loop extension goes before the first frame"},
        {kEnd, kSave, "the stream has not ended: call EndStream before saving"},
        {kSave, kLoop, "the stream has ended: only SaveStream may follow EndStream"},
        {kSave, kFrame, "the stream has ended: only SaveStream may follow EndStream"},
        {kSave, kEnd, "the stream has already ended"},
    };
    std::string path = out_.File("out.gif");
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.reason);
        // The destination starts as a three-byte placeholder, so any write by a refused save would
        // show.
        testing::WriteFileBytes(path, Bytes{'o', 'l', 'd'});
        ASSERT_EQ(BeginStream(&block.header, 1), 1);
        for (Step step : {kLoop, kFrame, kEnd, kSave}) {
            if (step == c.at) {
                // The refused call comes just before the normal step at c.at. That step must still
                // succeed afterwards, which shows the refusal left the stream as it was.
                int result = c.call == kLoop    ? WriteLoopExtension()
                             : c.call == kFrame ? frame()
                             : c.call == kEnd   ? EndStream()
                                                : SaveStream(path.c_str());
                EXPECT_EQ(result, 0);
                EXPECT_STREQ(GetStreamError(), c.reason);
                EXPECT_EQ(ReadFileBytes(path), (Bytes{'o', 'l', 'd'}));  // the destination is untouched
            }
            int result = step == kLoop    ? WriteLoopExtension()
                         : step == kFrame ? frame()
                         : step == kEnd   ? EndStream()
                                          : SaveStream(path.c_str());
            ASSERT_EQ(result, 1) << GetStreamError();
        }
        // After the full run, the file matches the in-order reference byte for byte.
        EXPECT_EQ(ReadFileBytes(path), expected);
    }
    // A stream that is not ended can still be discarded.
    ASSERT_EQ(BeginStream(&block.header, 1), 1);
    ASSERT_EQ(frame(), 1);
    // With no path, SaveStream discards even before EndStream, whereas a save to a path needs the
    // stream ended.
    EXPECT_EQ(SaveStream(nullptr), 1);
    EXPECT_EQ(EndStream(), 0);
    EXPECT_STREQ(GetStreamError(), "no stream is open");
}

TEST_F(StreamTest, SavingWithoutPathDiscardsEverything) {
    HeaderBlock block = MakeHeader(8);
    ASSERT_EQ(BeginStream(&block.header, 1), 1);
    ExpectTempDirEmpty();  // the working file has no name to find
    ASSERT_EQ(EndStream(), 1);
    // With an ended stream and no path, the call succeeds, writes nothing into either directory
    // and closes the stream.
    EXPECT_EQ(SaveStream(nullptr), 1);
    ExpectTempDirEmpty();
    EXPECT_TRUE(testing::ListDir(out_.path()).empty());
    EXPECT_EQ(EndStream(), 0);  // the stream is over
}

TEST_F(StreamTest, MissingDestinationDirectoryFailsAndEndsTheStream) {
    HeaderBlock block = MakeHeader(8);
    ASSERT_EQ(BeginStream(&block.header, 0), 1);
    ASSERT_EQ(EndStream(), 1);
    std::string path = out_.File("missing/x.gif");
    EXPECT_EQ(SaveStream(path.c_str()), 0);
    // The message holds the whole path and the system's text for the missing directory. The
    // failure also closes the stream, as the following EndStream shows.
    EXPECT_EQ(std::string(GetStreamError()), "cannot create destination '" + path + "': No such file or directory");
    EXPECT_EQ(EndStream(), 0);
    ExpectTempDirEmpty();
}

TEST_F(StreamTest, SavingOverAnExistingFileReplacesAllOfIt) {
    std::string path = out_.File("old.gif");
    testing::WriteFileBytes(path, Bytes(5000, 0xAA));
    HeaderBlock block = MakeHeader(24, 3, 2);
    ASSERT_EQ(BeginStream(&block.header, 0), 1);
    ASSERT_EQ(EndStream(), 1);
    ASSERT_EQ(SaveStream(path.c_str()), 1);
    // The old file was 5000 bytes of 0xAA, and the result is exactly the 14-byte GIF, so nothing
    // of the old file remains. The bytes are width 03 00, height 02 00, and packed 0x70 for 24
    // bits with no table.
    EXPECT_EQ(ReadFileBytes(path), (Bytes{'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0x70, 0, 0, 0x3B}));
}

TEST_F(StreamTest, LinkNamedLikeTheWorkingFileIsNeverFollowed) {
    std::string victim = out_.File("victim");
    testing::WriteFileBytes(victim, Bytes{'k', 'e', 'e', 'p'});
    // A link with this name in the temporary directory points at a file outside it. The save must
    // not write through it.
    ASSERT_EQ(symlink(victim.c_str(), temp_.File("Brisolent.tmp").c_str()), 0);
    HeaderBlock block = MakeHeader(8);
    ASSERT_EQ(BeginStream(&block.header, 1), 1);
    ASSERT_EQ(EndStream(), 1);
    ASSERT_EQ(SaveStream(out_.File("out.gif").c_str()), 1);
    EXPECT_EQ(ReadFileBytes(victim), (Bytes{'k', 'e', 'e', 'p'}));
    // 782 bytes is the 13-byte descriptor, a 768-byte global table and the trailer: the whole new
    // stream.
    EXPECT_EQ(ReadFileBytes(out_.File("out.gif")).size(), 782u);
}

TEST_F(StreamTest, TwoStreamsCanBeOpenAtOnce) {
    // Each stream has a private working file, so separate writers (as in two
    // processes) do not collide.
    HeaderBlock a = MakeHeader(8, 5, 5), b = MakeHeader(24, 7, 7);
    // Each writer keeps its own state, so both can be open between BeginStream and SaveStream.
    api::AnimationWriter first, second;
    ASSERT_EQ(first.BeginStream(&a.header, 0), 1);
    ASSERT_EQ(second.BeginStream(&b.header, 1), 1);
    ASSERT_EQ(first.EndStream(), 1);
    ASSERT_EQ(second.EndStream(), 1);
    ASSERT_EQ(first.SaveStream(out_.File("a.gif").c_str()), 1);
    ASSERT_EQ(second.SaveStream(out_.File("b.gif").c_str()), 1);
    EXPECT_EQ(ReadFileBytes(out_.File("a.gif")).size(), 14u);
    // 14 bytes for the 8-bit stream without a table, and 782 for the 24-bit one with the 256-entry
    // cube palette.
    EXPECT_EQ(ReadFileBytes(out_.File("b.gif")).size(), 782u);
}

// Every write of a stream, failed or cut short in turn: the save refuses, and
// nothing at the destination passes for a GIF.
TEST_F(StreamTest, FailedOrShortWriteAnywhereMakesTheSaveFail) {
    HeaderBlock block = MakeHeader(8);
    for (bool shortWrite : {false, true}) {
        // n picks which write fails, counting from 1. The loop ends only at the first n the plan
        // never reaches, so every write the stream makes is tried in turn.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(n);
            std::string path = out_.File("faulty.gif");
            unlink(path.c_str());
            // Copied out of the inner block because the plan lives only inside it.
            bool fired;
            int saved;
            {
                FaultPlan plan;
                (shortWrite ? plan.shortWrite : plan.failWrite) = n;
                // The fault can land in BeginStream's own writes, in which case it refuses and
                // leaves no stream open.
                if (BeginStream(&block.header, 1) == 1) {
                    WriteLoopExtension();
                    EndStream();
                    saved = SaveStream(path.c_str());
                } else {
                    saved = 0;
                    EXPECT_EQ(EndStream(), 0);  // a stream that did not begin leaves nothing open
                }
                fired = plan.fired;
            }
            if (!fired) {
                EXPECT_EQ(saved, 1);  // past the last write: a clean run
                break;
            }
            EXPECT_EQ(saved, 0);
            // Whatever the path holds afterwards must not decode as a GIF, so a partial stream
            // never passes for a whole one.
            EXPECT_FALSE(DecodeGif(ReadFileBytes(path)).ok) << GetStreamError();
            ExpectTempDirEmpty();
        }
    }
}

TEST_F(StreamTest, FailedReadBackOrCopyBufferMakesTheSaveFail) {
    HeaderBlock block = MakeHeader(8);
    for (int which = 0; which < 2; ++which) {
        ASSERT_EQ(BeginStream(&block.header, 1), 1);
        ASSERT_EQ(EndStream(), 1);
        FaultPlan plan;
        // With the copy inside the kernel turned off, the save goes through a buffer. The faults
        // tried here are the read back of the working file and the buffer's allocation.
        plan.kernelCopy = false;
        (which == 0 ? plan.failRead : plan.failAllocation) = 1;
        std::string path = out_.File("x.gif");
        EXPECT_EQ(SaveStream(path.c_str()), 0);
        EXPECT_TRUE(plan.fired);
        // The failed save leaves nothing readable at the destination, and the stream is closed
        // afterwards.
        EXPECT_TRUE(ReadFileBytes(path).empty());
        EXPECT_EQ(EndStream(), 0);
    }
}

}  // namespace
}  // namespace brisolent
