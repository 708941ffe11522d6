// Saving over an existing file: a process killed part way, a failed write, a
// full disk or a device as the destination never leave less than the whole
// old file or the whole new GIF, and failures say the system's reason.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "brisolent.h"
#include "support/fault_plan.h"
#include "support/gif_decode.h"
#include "support/picture.h"
#include "support/scratch.h"

namespace brisolent {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::FaultPlan;
using testing::ListDir;
using testing::Picture;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::TempDirOverride;

// Several frames of 8-bit noise: a few megabytes of stream.
std::vector<Picture> NoiseFrames(int count, int side) {
    std::vector<Picture> frames;
    for (int i = 0; i < count; ++i) frames.push_back(testing::MakePicture(8, side, side, 100 + i));
    return frames;
}

// Begins, adds every frame and ends the stream; false with the reason on the
// first refusal.
bool BuildStream(const std::vector<Picture>& frames) {
    if (!BeginStream(frames[0].header(), 1)) return false;
    FrameOptions options{};
    options.localColorTable = 1;
    for (const Picture& p : frames) {
        if (!AddFrame(p.header(), p.rows.data(), &options)) return false;
    }
    return EndStream() == 1;
}

bool SaveFrames(const std::vector<Picture>& frames, const std::string& path) {
    return BuildStream(frames) && SaveStream(path.c_str()) == 1;
}

// Names in `dir` other than `keep`.
std::vector<std::string> Others(const std::string& dir, const std::string& keep) {
    std::vector<std::string> others;
    for (const std::string& name : ListDir(dir)) {
        if (name != keep) others.push_back(name);
    }
    return others;
}

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = {testing::MakePicture(4, 9, 7, 1)};
        ASSERT_TRUE(SaveFrames(old_, path_)) << GetStreamError();
        oldBytes_ = ReadFileBytes(path_);
        ASSERT_TRUE(testing::DecodeGif(oldBytes_).ok);
    }
    void TearDown() override { SaveStream(nullptr); }

    ScratchDir temp_;
    ScratchDir out_;
    TempDirOverride tmpdir_{temp_.path()};
    std::string path_ = out_.File("picture.gif");
    std::vector<Picture> old_;
    Bytes oldBytes_;
};

// Slows each write of the save, as a slow device would, so that a kill lands
// in the middle of the copy.
class SlowWrites : public platform::FaultInjector {
public:
    platform::WriteFault BeforeWrite(std::size_t) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return platform::WriteFault::kNone;
    }
    bool AllowKernelCopy() override { return false; }
};

// A child process builds the stream and saves it over an existing GIF; the
// parent kills it with SIGKILL at a range of moments from before the save to
// after it, and at last lets it finish. The destination always holds either the whole old file or the
// whole new GIF.
TEST_F(SaveTest, KilledMidSaveLeavesTheOldFileOrTheWholeNewOne) {
    const std::vector<Picture> frames = NoiseFrames(3, 700);  // about 1.5 MB of stream
    int oldSeen = 0, newSeen = 0, interrupted = 0;
    for (bool slow : {false, true}) {
        for (int delayMicros : {0, 300, 1000, 2000, 4000, 7000, 10000, 15000, 25000, -1}) {
            SCOPED_TRACE(::testing::Message() << "slow " << slow << ", kill after " << delayMicros << " us");
            testing::WriteFileBytes(path_, oldBytes_);
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(ready[0]);
                SlowWrites slowWrites;
                if (!BuildStream(frames)) _exit(2);
                if (slow) platform::SetFaultInjector(&slowWrites);
                if (write(ready[1], "s", 1) != 1) _exit(3);
                _exit(SaveStream(path_.c_str()) == 1 ? 0 : 1);
            }
            close(ready[1]);
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child could not build the stream";
            close(ready[0]);
            // The last run is not killed.
            if (delayMicros >= 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
                kill(child, SIGKILL);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
            }

            Bytes found = ReadFileBytes(path_);
            if (found == oldBytes_) {
                ++oldSeen;
            } else {
                testing::DecodedGif gif = testing::DecodeGif(found);
                ASSERT_TRUE(gif.ok) << found.size() << " bytes: " << gif.error;
                ASSERT_EQ(gif.frames.size(), frames.size());
                EXPECT_EQ(gif.screenWidth, 700);
                for (std::size_t i = 0; i < frames.size(); ++i) {
                    EXPECT_EQ(gif.frames[i].indices[0], frames[i].Index(0, 0));
                    EXPECT_EQ(gif.frames[i].indices.back(), frames[i].Index(699, 699));
                }
                ++newSeen;
            }
            // A kill during the copy leaves the hidden new file beside the
            // destination; nothing else is ever there.
            for (const std::string& name : Others(out_.path(), "picture.gif")) {
                EXPECT_EQ(name.rfind(".picture.gif.", 0), 0u) << name;
                unlink(out_.File(name).c_str());
                ++interrupted;
            }
        }
    }
    RecordProperty("old", oldSeen);
    RecordProperty("new", newSeen);
    RecordProperty("interrupted", interrupted);
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 1);      // the last run of each kind finishes
    EXPECT_GT(interrupted, 0);  // and some kills came during the copy
}

// The copy inside the kernel failed, or a write through memory failed or cut
// short: the old file stays, and the reason is the system's.
TEST_F(SaveTest, FailedWriteDuringTheSaveKeepsTheOldFile) {
    const std::vector<Picture> frames = NoiseFrames(2, 300);
    enum Fault { kFailKernelCopy, kFailWrite, kShortWrite };
    for (Fault fault : {kFailKernelCopy, kFailWrite, kShortWrite}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(BuildStream(frames));
        FaultPlan plan;
        plan.kernelCopy = fault == kFailKernelCopy;
        (fault == kFailKernelCopy ? plan.failRead : fault == kFailWrite ? plan.failWrite : plan.shortWrite) = 1;
        EXPECT_EQ(SaveStream(path_.c_str()), 0);
        EXPECT_TRUE(plan.fired);
        EXPECT_EQ(std::string(GetStreamError()), "cannot write '" + path_ + "': Input/output error");
        EXPECT_EQ(ReadFileBytes(path_), oldBytes_);
        EXPECT_TRUE(Others(out_.path(), "picture.gif").empty());
        EXPECT_EQ(EndStream(), 0);  // the stream is over
    }
}

// A destination on a file system that fills up: "No space left on device"
// (or, without root, a file-size limit: "File too large"), and the old file
// as it was.
TEST_F(SaveTest, FullDiskKeepsTheOldFileAndSaysWhy) {
    const std::vector<Picture> frames = NoiseFrames(2, 400);
    ScratchDir small;
    if (geteuid() == 0 && mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=128k") == 0) {
        std::string path = small.File("picture.gif");
        testing::WriteFileBytes(path, oldBytes_);
        EXPECT_FALSE(SaveFrames(frames, path));
        EXPECT_NE(std::strstr(GetStreamError(), "No space left on device"), nullptr) << GetStreamError();
        EXPECT_EQ(ReadFileBytes(path), oldBytes_);
        EXPECT_EQ(Others(small.path(), "picture.gif"), std::vector<std::string>{});
        EXPECT_EQ(umount(small.path().c_str()), 0);
        return;
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        if (!BuildStream(frames)) _exit(2);
        struct rlimit limit = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool saved = SaveStream(path_.c_str()) == 1;
        _exit(!saved && std::strstr(GetStreamError(), "File too large") != nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFileBytes(path_), oldBytes_);
    EXPECT_TRUE(Others(out_.path(), "picture.gif").empty());
}

TEST_F(SaveTest, DeviceDestinationIsWrittenStraightThrough) {
    ASSERT_TRUE(SaveFrames(old_, "/dev/null")) << GetStreamError();
    struct stat info;
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(SaveTest, LinkAtTheDestinationIsReplacedNotFollowed) {
    std::string victim = out_.File("victim.gif");
    ASSERT_EQ(rename(path_.c_str(), victim.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), path_.c_str()), 0);
    std::vector<Picture> frames = NoiseFrames(1, 20);
    ASSERT_TRUE(SaveFrames(frames, path_)) << GetStreamError();
    EXPECT_EQ(ReadFileBytes(victim), oldBytes_);
    struct stat info;
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(testing::DecodeGif(ReadFileBytes(path_)).frames.size(), 1u);
}

// A destination path too long for the message loses its middle, never the
// reason.
TEST_F(SaveTest, LongPathKeepsTheReasonInTheMessage) {
    std::string path = out_.File(std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(200, 'f'));
    ASSERT_TRUE(BuildStream(old_));
    EXPECT_EQ(SaveStream(path.c_str()), 0);
    std::string message = GetStreamError();
    EXPECT_LT(message.size(), 512u);
    EXPECT_EQ(message.rfind("cannot create destination '" + path.substr(0, 50), 0), 0u) << message;
    EXPECT_NE(message.find("..."), std::string::npos) << message;
    EXPECT_NE(message.find("fff': No such file or directory"), std::string::npos) << message;
}

// A temporary directory too long for the message, where no file can be made:
// the reason still shows.
TEST_F(SaveTest, LongTemporaryDirectoryKeepsTheReasonInTheMessage) {
    std::string dir = temp_.path();
    for (int i = 0; i < 3; ++i) {
        dir += "/" + std::string(200, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    bool mounted = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
    if (!mounted) {
        ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    }
    {
        TempDirOverride longDir(dir);
        EXPECT_EQ(BeginStream(old_[0].header(), 1), 0);
    }
    std::string message = GetStreamError();
    if (mounted) {
        EXPECT_EQ(umount(dir.c_str()), 0);
    } else {
        chmod(dir.c_str(), 0700);
    }
    EXPECT_LT(message.size(), 512u);
    EXPECT_EQ(message.rfind("cannot create the temporary file in '", 0), 0u) << message;
    const char* reason = mounted ? "': Read-only file system" : "': Permission denied";
    EXPECT_EQ(message.substr(message.size() - std::strlen(reason)), reason) << message;
}

}  // namespace
}  // namespace brisolent
