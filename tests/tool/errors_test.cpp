// Failures: the message names the file and the reason, the exit status says
// what kind of failure, and no output file is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch.h"
#include "tool/tool_harness.h"

namespace brisolent::testing {
namespace {

// Builds a 13x5 BMP with the default layout; the size in the messages below shows the dimensions.
// Cases patch its header at the standard BMP offsets: width at 18, height at 22 and bit count at
// 28.
std::vector<std::uint8_t> Bmp24() { return MakeBmp(MakePicture(13, 5, 8, 0), BmpLayout{}); }

// Writes value little-endian at offset. For example, 60000 = 0xEA60 becomes the bytes 60 EA 00 00.
void SetLe32(std::vector<std::uint8_t>* bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// One failing run. The tool must exit with 1, print each mention, create no output file and write
// nothing to standard output.
struct FailureCase {
    const char* name;
    // Writes the inputs into the directory and returns the tool's arguments
    // before "-o OUT"; `input` is its standard input.
    std::function<std::vector<std::string>(const ScratchDir&, std::vector<std::uint8_t>* input)> setUp;
    std::string output;         // relative to the directory
    std::vector<std::string> mentions;  // in the message
};
// Gives gtest the case's name in failure reports in place of a byte dump of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failure : public ::testing::TestWithParam<FailureCase> {};

// Each case runs in its own scratch directory, so files from one case never reach another.
TEST_P(Failure, NamesTheFileAndTheReasonAndLeavesNoOutput) {
    const FailureCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::uint8_t> input;
    std::vector<std::string> arguments = c.setUp(dir, &input);
    std::string output = dir.File(c.output);
    // The output option always comes after the arguments setUp returns.
    arguments.insert(arguments.end(), {"-o", output});

    ToolRun run = RunTool(arguments, input);
    EXPECT_EQ(run.exitCode, 1);
    for (const std::string& text : c.mentions) EXPECT_NE(run.errors.find(text), std::string::npos) << run.errors;
    // Exactly one newline means the whole report is a single line.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_FALSE(FileExists(output));
    EXPECT_EQ(run.output, "");
}

// Returns a one-element vector, so a case can return it as the tool's arguments or take [0] to
// build a longer list.
std::vector<std::string> Write(const ScratchDir& dir, const std::string& name, const std::vector<std::uint8_t>& b) {
    WriteFileBytes(dir.File(name), b);
    return {dir.File(name)};
}

// The last argument names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    ::testing::Values(
        FailureCase{"TruncatedBmp",
                    [](const ScratchDir& d, auto*) {
                        std::vector<std::uint8_t> bytes = Bmp24();
                        // Dropping 7 bytes removes only the tail of the pixel rows. The header
                        // still reads well, so the failure shows up as truncation.
                        bytes.resize(bytes.size() - 7);
                        return Write(d, "cut.bmp", bytes);
                    },
                    "out.gif",
                    {"cut.bmp: truncated"}},
        FailureCase{"TruncatedRle",
                    [](const ScratchDir& d, auto*) {
                        BmpLayout rle;
                        rle.bitCount = 8;
                        // Compression 1 is BMP's 8-bit run-length coding. Dropping 2 bytes cuts
                        // the run-length stream short.
                        rle.compression = 1;
                        std::vector<std::uint8_t> bytes = MakeBmp(MakePicture(13, 5, 8, 0), rle);
                        bytes.resize(bytes.size() - 2);
                        return Write(d, "cut.bmp", bytes);
                    },
                    "out.gif",
                    {"cut.bmp: truncated"}},
        // A header that asks for gigabytes is refused from the file's length,
        // before anything that size is allocated, even with the pixel limit
        // at its highest.
        FailureCase{"HugeHeaderTinyFile",
                    [](const ScratchDir& d, auto*) {
                        std::vector<std::uint8_t> bytes = Bmp24();
                        // 60000 × 60000 is 3.6e9 pixels, under the limit given here. The limit is
                        // 65535², the largest the tool accepts (a UsageError case refuses one
                        // more), so only the file's length can refuse this header.
                        SetLe32(&bytes, 18, 60000);
                        SetLe32(&bytes, 22, 60000);
                        std::vector<std::string> arguments = {"--max-pixels", "4294836225"};
                        arguments.push_back(Write(d, "huge.bmp", bytes)[0]);
                        return arguments;
                    },
                    "out.gif",
                    {"huge.bmp: truncated"}},
        FailureCase{"NotAnImage", [](const ScratchDir& d, auto*) { return Write(d, "notes.txt", {'h', 'i', '\n'}); },
                    "out.gif",
                    {"notes.txt: not a BMP, PNG or JPEG"}},
        FailureCase{"Unreadable",
                    [](const ScratchDir& d, auto*) { return std::vector<std::string>{d.File("missing.bmp")}; },
                    "out.gif",
                    {"missing.bmp: unreadable: No such file"}},
        FailureCase{"UnsupportedDepth",
                    [](const ScratchDir& d, auto*) {
                        std::vector<std::uint8_t> bytes = Bmp24();
                        // Byte 28 is the low byte of the bit count, and 7 bits per pixel is not a
                        // BMP depth.
                        bytes[28] = 7;
                        return Write(d, "odd.bmp", bytes);
                    },
                    "out.gif",
                    {"odd.bmp: unsupported depth"}},
        FailureCase{"TooWideForGif",
                    [](const ScratchDir& d, auto*) {
                        std::vector<std::uint8_t> bytes = Bmp24();
                        // Only the width changes. 70000 does not fit a GIF's 16-bit size field,
                        // whose maximum is 65535, and the message shows the unchanged height of 5.
                        SetLe32(&bytes, 18, 70000);
                        return Write(d, "wide.bmp", bytes);
                    },
                    "out.gif",
                    {"wide.bmp: frame size 70000x5 does not fit"}},
        FailureCase{"DamagedPng",
                    [](const ScratchDir& d, auto*) {
                        // PNG colour type 2 with depth 8 is 8-bit truecolour. Inverting the middle
                        // byte leaves the signature intact, so the file is taken for a PNG but
                        // cannot be decoded.
                        std::vector<std::uint8_t> bytes = MakePng(MakePicture(13, 5, 8, 0), 2, 8);
                        bytes[bytes.size() / 2] ^= 0xFF;
                        return Write(d, "bad.png", bytes);
                    },
                    "out.gif",
                    {"bad.png: unreadable PNG"}},
        // The second file fails after the first was read: still nothing is written.
        FailureCase{"SecondFrameBad",
                    [](const ScratchDir& d, auto*) {
                        std::vector<std::string> files = Write(d, "a.bmp", Bmp24());
                        // "BM" followed by a single byte passes the signature check and then runs
                        // out. a.bmp before it is valid, yet no output may appear.
                        files.push_back(Write(d, "b.bmp", {'B', 'M', 0})[0]);
                        return files;
                    },
                    "out.gif",
                    {"b.bmp: truncated"}},
        // A file whose header reads well is decoded only when written; a
        // later file that fails sooner still does not come first: the
        // message is the first failing file's.
        FailureCase{"EarlierFileFailsFirst",
                    [](const ScratchDir& d, auto*) {
                        std::vector<std::uint8_t> cut = Bmp24();
                        cut.resize(cut.size() - 7);
                        std::vector<std::string> files = Write(d, "a.bmp", Bmp24());
                        files.push_back(Write(d, "b.bmp", cut)[0]);
                        files.push_back(Write(d, "c.bmp", Bmp24())[0]);
                        // d.txt would fail at its signature, sooner than b.bmp fails while
                        // decoding, but the expected message is still b.bmp's.
                        files.push_back(Write(d, "d.txt", {'h', 'i', '\n'})[0]);
                        return files;
                    },
                    "out.gif",
                    {"b.bmp: truncated"}},
        // Read ahead of the encoder, a late file that fails ends the run with
        // its own reason, and the frames written before it are dropped.
        FailureCase{"LateFileFailsWhileReadingAhead",
                    [](const ScratchDir& d, auto*) {
                        // Only f4 is cut, by 20 bytes from its end. Files are named f0 to f5, so
                        // four good frames come before it and one after.
                        std::vector<std::uint8_t> cut = MakePng(MakePicture(13, 5, 8, 1), 2, 8);
                        cut.resize(cut.size() - 20);
                        std::vector<std::string> files;
                        for (int i = 0; i < 6; ++i) {
                            files.push_back(Write(d, "f" + std::to_string(i) + ".png",
                                                  i == 4 ? cut : MakePng(MakePicture(13, 5, 8, i), 2, 8))[0]);
                        }
                        return files;
                    },
                    "out.gif",
                    {"f4.png: unreadable PNG"}},
        FailureCase{"RawNotWholeFrames",
                    [](const ScratchDir&, std::vector<std::uint8_t>* input) {
                        // A 4x3 bgr24 frame is 4 × 3 × 3 = 36 bytes. 2 × 36 + 5 = 77 bytes give
                        // two whole frames plus 5 bytes into frame 3, which is what the message
                        // must say.
                        input->assign(2 * 3 * 4 * 3 + 5, 0x80);
                        return std::vector<std::string>{"--raw", "4x3"};
                    },
                    "out.gif",
                    {"standard input: the input ends 5 bytes into frame 3", "not a whole number of 4x3 bgr24"}},
        FailureCase{"RawEmpty",
                    [](const ScratchDir&, auto*) {
                        // Standard input is left empty, so there is not even a partial frame.
                        return std::vector<std::string>{"--raw", "4x3"};
                    },
                    "out.gif",
                    {"standard input: no frames"}},
        FailureCase{"NoOutputDirectory",
                    [](const ScratchDir& d, auto*) { return Write(d, "a.bmp", Bmp24()); },
                    "absent/out.gif",
                    {"absent/out.gif: the directory", "absent' does not exist"}},
        FailureCase{"EmptyDirectoryOfFrames",
                    [](const ScratchDir& d, auto*) {
                        // The directory's only file is not a picture, so it offers no frames.
                        WriteFileBytes(d.File("readme.txt"), {'x'});
                        return std::vector<std::string>{d.path()};
                    },
                    "out.gif",
                    {"holds no .bmp, .png or .jpg files"}},
        // Inputs that are not plain files are refused before anything is
        // read from them: a FIFO would block, a device never end.
        FailureCase{"FifoAmongTheFrames",
                    [](const ScratchDir& d, auto*) {
                        std::vector<std::string> files = Write(d, "a.bmp", Bmp24());
                        // The FIFO comes after a good frame. Opening it for reading would block
                        // until a writer appears, so the tool must refuse it from its type.
                        mkfifo(d.File("pipe").c_str(), 0600);
                        files.push_back(d.File("pipe"));
                        return files;
                    },
                    "out.gif",
                    {"pipe: not a plain file"}},
        FailureCase{"DeviceAsAFrame", [](const ScratchDir&, auto*) { return std::vector<std::string>{"/dev/zero"}; },
                    "out.gif",
                    {"/dev/zero: not a plain file"}},
        // Large files are judged by their signature and their size before
        // their contents are read (these are sparse: nothing is on the disk).
        FailureCase{"LargeFileOfSomethingElse",
                    [](const ScratchDir& d, auto*) {
                        std::vector<std::string> files = Write(d, "zeros.bmp", {0, 0, 0});
                        // Extends the file to 1 GiB with zeros. Its first bytes are still zero, so
                        // the signature check refuses it.
                        EXPECT_EQ(truncate(files[0].c_str(), std::int64_t{1} << 30), 0);
                        return files;
                    },
                    "out.gif",
                    {"zeros.bmp: not a BMP, PNG or JPEG picture"}},
        FailureCase{"FileLargerThanAnyFrame",
                    [](const ScratchDir& d, auto*) {
                        std::vector<std::string> files = Write(d, "big.png", MakePng(MakePicture(3, 3, 4, 0), 2, 8));
                        // A real PNG extended to 3 GiB: the signature passes, and the size alone
                        // must refuse it.
                        EXPECT_EQ(truncate(files[0].c_str(), std::int64_t{3} << 30), 0);
                        return files;
                    },
                    "out.gif",
                    {"big.png: too large to be a frame"}},
        // A small file whose header asks for more pixels than the limit is
        // refused before it is decoded.
        FailureCase{"PngDeclaringHugeSize",
                    [](const ScratchDir& d, auto*) {
                        // Colour type 3 is paletted. In the IHDR chunk, width starts at byte 16
                        // and height at 20, both big-endian, so 00 00 FF FF gives 65535 each.
                        // 65535² = 4294836225, far above the default limit of 2^28 = 268435456.
                        std::vector<std::uint8_t> bytes = MakePng(MakePicture(3, 3, 2, 0), 3, 1);
                        for (std::size_t at : {16u, 20u}) {
                            bytes[at] = 0, bytes[at + 1] = 0, bytes[at + 2] = 0xFF, bytes[at + 3] = 0xFF;
                        }
                        return Write(d, "bomb.png", bytes);
                    },
                    "out.gif",
                    {"bomb.png: frame size 65535x65535 is 4294836225 pixels, above the limit of 268435456 "
                     "(--max-pixels)"}},
        FailureCase{"JpegDeclaringHugeSize",
                    [](const ScratchDir& d, auto*) {
                        // The loop bound keeps at + 8 inside the file. After FF C0 come two length
                        // bytes and a precision byte, then height and width, each two bytes
                        // big-endian. 0x40 0x01 = 16385, and 16385² = 268468225, just 32769 above
                        // 2^28.
                        std::vector<std::uint8_t> bytes = MakeJpeg(MakePicture(16, 16, 8, 0), false, false);
                        // The frame header (SOF0): marker, length, precision, height, width.
                        for (std::size_t at = 2; at + 9 < bytes.size(); ++at) {
                            if (bytes[at] == 0xFF && bytes[at + 1] == 0xC0) {
                                bytes[at + 5] = bytes[at + 7] = 0x40;
                                bytes[at + 6] = bytes[at + 8] = 0x01;
                                break;
                            }
                        }
                        return Write(d, "bomb.jpg", bytes);
                    },
                    "out.gif",
                    {"bomb.jpg: frame size 16385x16385 is 268468225 pixels, above the limit"}},
        FailureCase{"TruncatedJpeg",
                    [](const ScratchDir& d, auto*) {
                        std::vector<std::uint8_t> bytes = MakeJpeg(MakePicture(64, 64, 8, 0), false, false);
                        // Halving the file cuts into the compressed data after the headers.
                        bytes.resize(bytes.size() / 2);
                        return Write(d, "cut.jpg", bytes);
                    },
                    "out.gif",
                    {"cut.jpg: unreadable JPEG"}},
        FailureCase{"MaxPixelsOption",
                    [](const ScratchDir& d, auto*) {
                        // 13 × 5 = 65 pixels, one over the limit of 64.
                        std::vector<std::string> arguments = {"--max-pixels", "64"};
                        arguments.push_back(Write(d, "a.bmp", Bmp24())[0]);
                        return arguments;
                    },
                    "out.gif",
                    {"a.bmp: frame size 13x5 is 65 pixels, above the limit of 64"}},
        FailureCase{"MaxPixelsForRawFrames",
                    [](const ScratchDir&, std::vector<std::uint8_t>* input) {
                        // 36 bytes make exactly one whole 4x3 frame. Its 12 pixels exceed the
                        // limit of 11, so only the limit can refuse it.
                        input->assign(4 * 3 * 3, 0x80);
                        return std::vector<std::string>{"--max-pixels", "11", "--raw", "4x3"};
                    },
                    "out.gif",
                    {"standard input: a raw 4x3 frame is above the limit of 11 pixels"}},
        // 8 bits per pixel or more: the widest frame is 65532 pixels, said
        // before the picture is decoded.
        FailureCase{"DeepFrameWiderThanTheLibraryTakes",
                    [](const ScratchDir& d, auto*) {
                        // 65533 is one past the widest frame at 8 bits per sample. The
                        // WidestFrames test shows 65532 going through.
                        return Write(d, "wide.png", MakePng(MakePicture(65533, 1, 4, 0), 2, 8));
                    },
                    "out.gif",
                    {"wide.png: frame width 65533 is above 65532"}},
        // A path too long to be created: the message still ends with the
        // system's reason.
        FailureCase{"OutputNameTooLong",
                    [](const ScratchDir& d, auto*) { return Write(d, "a.bmp", Bmp24()); },
                    std::string(300, 'n') + ".gif",
                    {"File name too long"}},
        FailureCase{"PatternWithoutMatches",
                    [](const ScratchDir& d, auto*) { return std::vector<std::string>{d.File("shot*.png")}; },
                    "out.gif",
                    {"shot*.png: no files match"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A save that fails in the library reports its reason; the destination here
// is a device, which is not the tool's to remove.
TEST(SaveFailure, ReportsTheLibrarysReason) {
    // Writes to /dev/full fail with ENOSPC, so the save fails only after the frame has been read
    // and encoded.
    if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    ScratchDir dir;
    WriteFileBytes(dir.File("a.bmp"), Bmp24());
    ToolRun run = RunTool({"-o", "/dev/full", dir.File("a.bmp")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("cannot write '/dev/full': No space left on device"), std::string::npos)
        << run.errors;
    // The device must still exist: a failed save does not remove a destination it did not create.
    EXPECT_TRUE(FileExists("/dev/full"));
}

// A run that fails, reading a frame or saving, leaves an existing output as
// it was. The save fails on a small file system that fills up (as root; a
// plain user cannot mount one).
TEST(FailedRun, LeavesAnExistingOutputAsItWas) {
    ScratchDir dir;
    const std::vector<std::uint8_t> old = {'o', 'l', 'd', ' ', 'G', 'I', 'F'};
    std::vector<std::uint8_t> cut = Bmp24();
    // The input is cut just as in the TruncatedBmp case, so the run fails while reading, before
    // any save.
    cut.resize(cut.size() - 7);
    WriteFileBytes(dir.File("cut.bmp"), cut);
    WriteFileBytes(dir.File("out.gif"), old);
    ToolRun run = RunTool({"-o", dir.File("out.gif"), dir.File("cut.bmp")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ReadFileBytes(dir.File("out.gif")), old);

    ScratchDir small;
    // Mounting needs root. The 32 KiB tmpfs fills before the GIF is complete, which makes the save
    // fail partway through.
    if (geteuid() != 0 || mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=32k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system";
    }
    WriteFileBytes(small.File("out.gif"), old);
    // Eight colours at random: a GIF far larger than 32 KiB.
    Picture noise = MakePicture(600, 400, 8, 7);
    WriteFileBytes(dir.File("noise.png"), MakePng(noise, 2, 8));
    run = RunTool({"--dither", "palette", "-o", small.File("out.gif"), dir.File("noise.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("No space left on device"), std::string::npos) << run.errors;
    EXPECT_EQ(ReadFileBytes(small.File("out.gif")), old);
    // Only the old output remains, so no partly written file is left on the full file system.
    EXPECT_EQ(ListDir(small.path()), std::vector<std::string>{"out.gif"});
    // Unmounting first lets ScratchDir remove an ordinary, empty-again directory.
    EXPECT_EQ(umount(small.path().c_str()), 0);
}

struct UsageCase {
    std::vector<std::string> arguments;
    std::string mention;
};
// Reports a usage case by its expected mention, since these cases have no name.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.mention; }

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// Usage errors exit with 2, apart from the 1 used for failed runs.
TEST_P(UsageError, ExitsWithTwoAndSaysWhatIsWrong) {
    ScratchDir dir;
    WriteFileBytes(dir.File("a.bmp"), Bmp24());
    std::vector<std::string> arguments;
    // FRAME becomes the path of a valid BMP, so the arguments alone are what is wrong.
    for (const std::string& a : GetParam().arguments) arguments.push_back(a == "FRAME" ? dir.File("a.bmp") : a);
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.errors.find(GetParam().mention), std::string::npos) << run.errors;
    // Nothing may be added to the scratch directory beside the input. x.gif is relative to the
    // working directory, so only the absolute paths are checked here.
    EXPECT_TRUE(ListDir(dir.path()) == std::vector<std::string>{"a.bmp"});
}

// For the frame-rate cases, a GIF delay is in hundredths of a second. --fps 0.0015 gives 100 /
// 0.0015 ≈ 66667, above 65535, while 0.0016 gives 62500. --max-pixels 4294836226 is one past
// 65535².
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageError,
    ::testing::Values(UsageCase{{"--frobnicate", "-o", "x.gif", "FRAME"}, "unknown option '--frobnicate'"},
                      UsageCase{{"FRAME"}, "no output file"},
                      UsageCase{{"-o", "x.gif"}, "no frames"},
                      UsageCase{{"--delay", "5", "--fps", "20", "-o", "x.gif", "FRAME"}, "--delay or --fps"},
                      UsageCase{{"--fps", "0", "-o", "x.gif", "FRAME"}, "--fps needs"},
                      UsageCase{{"--delay", "65536", "-o", "x.gif", "FRAME"}, "--delay needs"},
                      UsageCase{{"--disposal", "8", "-o", "x.gif", "FRAME"}, "--disposal needs"},
                      UsageCase{{"--transparent", "256", "-o", "x.gif", "FRAME"}, "--transparent needs"},
                      UsageCase{{"--dither", "floyd", "-o", "x.gif", "FRAME"}, "not 'floyd'"},
                      UsageCase{{"--palette", "median", "-o", "x.gif", "FRAME"}, "not 'median'"},
                      UsageCase{{"--colors", "1", "-o", "x.gif", "FRAME"}, "--colors needs"},
                      UsageCase{{"--colors", "257", "-o", "x.gif", "FRAME"}, "--colors needs"},
                      UsageCase{{"--quality", "0", "-o", "x.gif", "FRAME"}, "--quality needs"},
                      UsageCase{{"--palette", "cube", "--colors", "16", "-o", "x.gif", "FRAME"}, "adaptive palette"},
                      UsageCase{{"--palette", "popularity", "--dither", "ordered", "-o", "x.gif", "FRAME"},
                                "not dithered"},
                      UsageCase{{"--background", "#12345", "-o", "x.gif", "FRAME"}, "--background needs"},
                      UsageCase{{"--raw", "4x0", "-o", "x.gif"}, "--raw needs"},
                      UsageCase{{"--raw", "4x3", "-o", "x.gif", "FRAME"}, "remove the FRAME"},
                      UsageCase{{"--pix-fmt", "rgba", "-o", "x.gif", "FRAME"}, "give --raw"},
                      UsageCase{{"--loop=yes", "-o", "x.gif", "FRAME"}, "--loop takes no value"},
                      // Frame rates whose delay would overflow, round past 65535 or mean nothing.
                      UsageCase{{"--fps", "1e-300", "-o", "x.gif", "FRAME"}, "--fps needs"},
                      UsageCase{{"--fps", "0.0015", "-o", "x.gif", "FRAME"}, "at least 0.0016"},
                      UsageCase{{"--fps", "inf", "-o", "x.gif", "FRAME"}, "--fps needs"},
                      UsageCase{{"--fps", "nan", "-o", "x.gif", "FRAME"}, "--fps needs"},
                      UsageCase{{"--fps", "-5", "-o", "x.gif", "FRAME"}, "--fps needs"},
                      UsageCase{{"--max-pixels", "0", "-o", "x.gif", "FRAME"}, "--max-pixels needs"},
                      UsageCase{{"--max-pixels", "4294836226", "-o", "x.gif", "FRAME"}, "--max-pixels needs"},
                      UsageCase{{"--raw", "65533x1", "-o", "x.gif"}, "width 1 to 65532"},
                      UsageCase{{"--width", "0", "-o", "x.gif", "FRAME"}, "--width needs a number of pixels"},
                      UsageCase{{"--start", "1", "-o", "x.gif", "FRAME"}, "--start and --duration cut a video"},
                      UsageCase{{"--duration", "0", "-o", "x.gif", "FRAME"}, "--duration needs a time"},
                      UsageCase{{"--start", "1:60", "-o", "x.gif", "FRAME"}, "--start needs a time"},
                      UsageCase{{"--interlace", "-o", "-", "FRAME"}, "-o - cannot be used with --interlace"},
                      UsageCase{{"--height", "65533", "-o", "x.gif", "FRAME"}, "--height needs a number of pixels"},
                      UsageCase{{"--lossy", "256", "-o", "x.gif", "FRAME"}, "--lossy needs a colour distance, 0 to 255"},
                      UsageCase{{"--threads", "65", "-o", "x.gif", "FRAME"}, "--threads needs a number of threads, 0 to 64"},
                      UsageCase{{"--threads", "-1", "-o", "x.gif", "FRAME"}, "--threads needs a number of threads"},
                      UsageCase{{"--lossy", "-1", "-o", "x.gif", "FRAME"}, "--lossy needs a colour distance"},
                      UsageCase{{"--lossy=low", "-o", "x.gif", "FRAME"}, "--lossy needs a colour distance"},
                      UsageCase{{"--lossy", "9", "--no-optimize", "-o", "x.gif", "FRAME"}, "remove --no-optimize"},
                      UsageCase{{"--transparent", "3", "--lossy", "9", "-o", "x.gif", "FRAME"},
                                "which write every frame whole"},
                      UsageCase{{"--no-optimize=1", "-o", "x.gif", "FRAME"}, "--no-optimize takes no value"}));

// The widest frames the library takes at each depth go through whole.
TEST(WidestFrames, AreTakenAtEachDepth) {
    // At 1 and 4 bits per sample the full 65535 goes through, and at 8 bits only 65532, the width
    // the DeepFrame failure case refuses beyond.
    struct Case {
        int width, colorType, bitDepth;
    } cases[] = {{65535, 3, 1}, {65535, 3, 4}, {65532, 3, 8}, {65532, 2, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " wide, PNG type " << c.colorType);
        ScratchDir dir;
        // Each case writes two rows at its width.
        WriteFileBytes(dir.File("wide.png"), MakePng(MakePicture(c.width, 2, 2, 1), c.colorType, c.bitDepth));
        ToolRun run = RunTool({"-o", dir.File("out.gif"), dir.File("wide.png")});
        // Stops this case before a missing output is decoded.
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        DecodedGif gif = DecodeGifFile(dir.File("out.gif"));
        ASSERT_TRUE(gif.ok) << gif.error;
        // at(0) fails as an exception when the decoded file has no frame, instead of reading past
        // an empty vector.
        EXPECT_EQ(gif.frames.at(0).width, c.width);
    }
}

}  // namespace
}  // namespace brisolent::testing
