// Bad input and failing services: every write, short write and allocation of
// a whole animation failed in turn, a full disk, and headers at every
// boundary. Nothing crashes or leaks (the sanitizer run checks), and nothing
// that is reported saved is damaged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "brisolent.h"
#include "color/dib.h"
#include "support/fault_plan.h"
#include "support/gif_decode.h"
#include "support/picture.h"
#include "support/scratch.h"

namespace brisolent {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::FaultPlan;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::TempDirOverride;

struct Frame {
    testing::Picture picture;
    FrameOptions options{};
};

Frame MakeFrame(int bits, int width, int height, std::uint8_t dither, unsigned seed) {
    Frame f{testing::MakePicture(bits, width, height, seed)};
    f.options.dither = dither;
    f.options.localColorTable = 1;
    f.options.interlace = static_cast<std::uint8_t>(seed & 1);
    return f;
}

// An animation that takes every path: indexed, ordered, diffusion,
// popularity, a top-down frame, and enough data for several buffer loads.
std::vector<Frame> Animation() {
    return {MakeFrame(4, 40, 30, 0, 1),  MakeFrame(24, 300, 260, 2, 2), MakeFrame(24, 64, 48, 1, 3),
            MakeFrame(32, 50, 50, 0, 4), MakeFrame(16, 33, -21, 0, 5),  MakeFrame(8, 17, 9, 0, 6)};
}

class FaultTest : public ::testing::Test {
protected:
    void TearDown() override { SaveStream(nullptr); }

    // Writes the animation to `path`, calling each AddFrame again when it is
    // refused (as a caller that checks would). Returns SaveStream's result, or
    // 0 when the stream could not begin.
    int WriteAnimation(const std::vector<Frame>& frames, const std::string& path) {
        if (!BeginStream(&frames[0].picture.block.header, 1)) return 0;
        WriteLoopExtension();
        for (const Frame& f : frames) {
            if (!AddFrame(&f.picture.block.header, f.picture.rows.data(), &f.options)) {
                EXPECT_STREQ(GetStreamError(), "out of memory");
                EXPECT_EQ(AddFrame(&f.picture.block.header, f.picture.rows.data(), &f.options), 1) << GetStreamError();
            }
        }
        EndStream();
        return SaveStream(path.c_str());
    }

    ScratchDir temp_;
    ScratchDir out_;
    TempDirOverride tmpdir_{temp_.path()};
};

TEST_F(FaultTest, EveryFailedWriteShortWriteAndAllocationInTurn) {
    std::vector<Frame> frames = Animation();
    std::string path = out_.File("animation.gif");
    ASSERT_EQ(WriteAnimation(frames, path), 1) << GetStreamError();
    const Bytes reference = ReadFileBytes(path);
    ASSERT_TRUE(testing::DecodeGif(reference).ok);

    enum Kind { kFailWrite, kShortWrite, kFailAllocation, kFailRead };
    // Saves copy inside the kernel where they can, and through memory where not.
    for (bool kernelCopy : {true, false})
    for (Kind kind : {kFailWrite, kShortWrite, kFailAllocation, kFailRead}) {
        int runs = 0;
        for (int n = 1;; ++n, ++runs) {
            SCOPED_TRACE(::testing::Message() << "fault kind " << kind << " at call " << n << ", kernel copy "
                                              << kernelCopy);
            unlink(path.c_str());
            int saved;
            bool fired;
            {
                FaultPlan plan;
                plan.kernelCopy = kernelCopy;
                (kind == kFailWrite       ? plan.failWrite
                 : kind == kShortWrite    ? plan.shortWrite
                 : kind == kFailAllocation ? plan.failAllocation
                                           : plan.failRead) = n;
                saved = WriteAnimation(frames, path);
                fired = plan.fired;
            }
            EXPECT_TRUE(testing::ListDir(temp_.path()).empty());
            if (!fired) {
                EXPECT_EQ(saved, 1);
                break;
            }
            Bytes written = ReadFileBytes(path);
            if (saved == 1) {
                // Only a refused frame, which was added again, can precede a
                // save that succeeds: the file is then whole.
                EXPECT_EQ(kind, kFailAllocation);
                EXPECT_EQ(written, reference);
            } else {
                EXPECT_NE(GetStreamError()[0], '\0');
                EXPECT_FALSE(testing::DecodeGif(written).ok) << written.size() << " bytes";
            }
        }
        EXPECT_GT(runs, kind == kFailRead ? 0 : 3) << "the plan never reached the stream";
    }
}

// A temporary directory on a file system that fills up part way.
TEST_F(FaultTest, FullDiskMakesTheSaveFail) {
    std::vector<Frame> frames = Animation();
    std::string path = out_.File("full.gif");
    ScratchDir small;
    if (geteuid() == 0 && mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=64k") == 0) {
        {
            TempDirOverride full(small.path());
            EXPECT_EQ(WriteAnimation(frames, path), 0);
            EXPECT_NE(std::strstr(GetStreamError(), "write"), nullptr) << GetStreamError();
        }
        EXPECT_EQ(umount(small.path().c_str()), 0);
        EXPECT_TRUE(ReadFileBytes(path).empty());
        return;
    }
    // Not root: a file-size limit in a child process, with SIGXFSZ ignored so
    // that the write fails instead of killing the process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(WriteAnimation(frames, path) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(testing::DecodeGif(ReadFileBytes(path)).ok);
}

// Headers at every boundary, through both entry points: accepted ones make a
// file giflib reads, refused ones give 0 with a reason and change nothing.
TEST_F(FaultTest, HeadersAtEveryBoundary) {
    struct Dimension {
        std::int32_t width, height;
    };
    const Dimension dimensions[] = {{0, 1},      {1, 0},       {1, 1},          {65535, 1},  {1, 65535},
                                    {65536, 1},  {1, 65536},   {-1, 1},         {1, -1},     {1, -65535},
                                    {1, -65536}, {INT_MIN, 1}, {1, INT_MIN},    {65532, 1},  {65533, 1},
                                    {INT_MAX, 1}, {1, INT_MAX}};
    const std::uint32_t colourCounts[] = {0, 1, 16, 256, 257, 16383, 0xFFFFFFFF};
    std::vector<std::uint8_t> rows(65536 * 4 * 2 + 16, 0x5A);
    int accepted = 0, refused = 0;
    for (int bits = 0; bits <= 64; ++bits) {
        for (const Dimension& d : dimensions) {
            for (std::uint32_t colours : colourCounts) {
                Frame f = MakeFrame(8, 1, 1, 0, 1);
                f.picture.block.header.biBitCount = static_cast<std::uint16_t>(bits);
                f.picture.block.header.biWidth = d.width;
                f.picture.block.header.biHeight = d.height;
                f.picture.block.header.biClrUsed = colours;
                bool valid = (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
                              bits == 32) &&
                             colours <= 256;
                bool beginValid = valid && d.width >= 1 && d.width <= 65535 && d.height != 0 &&
                                  d.height >= -65535 && d.height <= 65535;
                bool frameValid = beginValid && (bits < 8 || d.width <= 65532);
                // Only small frames are added: the rows buffer holds two rows of the widest.
                bool small = std::abs(static_cast<long long>(d.height)) <= 2;
                SCOPED_TRACE(::testing::Message() << bits << " bits " << d.width << "x" << d.height << " colours "
                                                  << colours);
                int began = BeginStream(&f.picture.block.header, 1);
                EXPECT_EQ(began, beginValid ? 1 : 0) << GetStreamError();
                if (!began) {
                    EXPECT_NE(GetStreamError()[0], '\0');
                    ++refused;
                    continue;
                }
                if (small) {
                    FrameOptions options{};
                    options.dither = static_cast<std::uint8_t>(bits % 3);
                    EXPECT_EQ(AddFrame(&f.picture.block.header, rows.data(), &options), frameValid ? 1 : 0)
                        << GetStreamError();
                }
                EndStream();
                std::string path = out_.File("boundary.gif");
                ASSERT_EQ(SaveStream(path.c_str()), 1) << GetStreamError();
                EXPECT_TRUE(testing::DecodeGif(ReadFileBytes(path)).ok);
                ++accepted;
            }
        }
    }
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 1000);
}

// A frame whose 32-bit row stride times its height passes 4 GiB: the sizes
// are worked out in 64 bits, and a refused allocation is reported, not
// written past.
TEST_F(FaultTest, FrameLargerThanFourGigabytesIsRefusedWhenMemoryIsShort) {
    Frame f = MakeFrame(32, 1, 1, 0, 1);
    f.picture.block.header.biWidth = 65532;  // 262128 bytes a row
    f.picture.block.header.biHeight = 65535;
    ASSERT_EQ(BeginStream(&f.picture.block.header, 0), 1);
    FaultPlan plan;
    plan.failAllocation = 1;
    FrameOptions options{};
    static const std::uint8_t byte = 0;
    EXPECT_EQ(AddFrame(&f.picture.block.header, &byte, &options), 0);
    EXPECT_STREQ(GetStreamError(), "out of memory");
}

}  // namespace
}  // namespace brisolent
