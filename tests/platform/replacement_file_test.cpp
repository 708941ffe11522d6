// The new file that replaces a destination: built beside it under a hidden
// name, renamed into place by Commit, removed by Abandon; devices and pipes
// written straight through; links replaced, not followed.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "support/fault_plan.h"
#include "support/scratch.h"

namespace brisolent {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::ReplacementFile;
using testing::ListDir;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::WriteFileBytes;

// Longer than kNew, so a new file written over the old one in place would keep old bytes and fail
// the comparisons.
const Bytes kOld = {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'};
const Bytes kNew = {'n', 'e', 'w'};

// Discards the error code; tests that need the error code pass their own.
bool WriteNew(ReplacementFile& file) {
    int error = 0;
    return file.Write(kNew.data(), kNew.size(), &error);
}

TEST(ReplacementFile, OldContentsStayUntilCommitThenTheNewFileIsWhole) {
    ScratchDir dir;
    std::string path = dir.File("out.gif");
    WriteFileBytes(path, kOld);
    ReplacementFile file;
    int error = 0;
    ASSERT_TRUE(file.Open(path.c_str(), &error)) << platform::ErrorText(error);
    ASSERT_TRUE(WriteNew(file));
    // Until Commit, the destination still reads as the old contents.
    EXPECT_EQ(ReadFileBytes(path), kOld);
    // The new file is hidden beside the destination while it is written.
    std::vector<std::string> names = ListDir(dir.path());
    ASSERT_EQ(names.size(), 2u);
    // rfind at position 0 tests for a prefix: the hidden name must start with a dot, the
    // destination's name and another dot.
    for (const std::string& name : names) EXPECT_TRUE(name == "out.gif" || name.rfind(".out.gif.", 0) == 0) << name;
    ASSERT_TRUE(file.Commit(&error)) << platform::ErrorText(error);
    // Commit also closes the file.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadFileBytes(path), kNew);
    // The hidden file has become the destination, so it is the only name left.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.gif"});
}

TEST(ReplacementFile, AbandonAndTheDestructorLeaveTheOldFileAndNoNewOne) {
    ScratchDir dir;
    std::string path = dir.File("out.gif");
    WriteFileBytes(path, kOld);
    // The first pass abandons explicitly and the second leaves it to the destructor; both must
    // leave the same directory.
    for (bool explicitly : {true, false}) {
        {
            ReplacementFile file;
            int error = 0;
            ASSERT_TRUE(file.Open(path.c_str(), &error));
            ASSERT_TRUE(WriteNew(file));
            if (explicitly) file.Abandon();
        }
        EXPECT_EQ(ReadFileBytes(path), kOld);
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.gif"});
    }
    // Nothing at all is created for a destination that did not exist.
    { ReplacementFile file; int error = 0; ASSERT_TRUE(file.Open(dir.File("new.gif").c_str(), &error)); }
    // The hidden file opened for new.gif is gone after destruction as well.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.gif"});
}

TEST(ReplacementFile, MovedFileIsCommittedOnceAndTheSourceOwnsNothing) {
    ScratchDir dir;
    std::string path = dir.File("out.gif");
    ReplacementFile first;
    int error = 0;
    ASSERT_TRUE(first.Open(path.c_str(), &error));
    // Move construction takes over the open file, and the source then reports closed.
    ReplacementFile second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    first.Abandon();  // removes nothing of the moved file
    ASSERT_TRUE(WriteNew(second));
    ReplacementFile third;
    // Move assignment hands it on again. Committing from the third object proves the hidden file
    // survived both moves and the first object's Abandon.
    third = std::move(second);
    ASSERT_TRUE(third.Commit(&error));
    EXPECT_EQ(ReadFileBytes(path), kNew);
}

TEST(ReplacementFile, LinkAtTheDestinationIsReplacedNotFollowed) {
    ScratchDir dir;
    std::string victim = dir.File("victim"), link = dir.File("out.gif");
    WriteFileBytes(victim, kOld);
    // out.gif becomes a link to victim.
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ReplacementFile file;
    int error = 0;
    ASSERT_TRUE(file.Open(link.c_str(), &error));
    ASSERT_TRUE(WriteNew(file));
    ASSERT_TRUE(file.Commit(&error));
    // The link's target keeps its contents, because the link itself was replaced.
    EXPECT_EQ(ReadFileBytes(victim), kOld);
    struct stat info;
    // lstat, not stat, so the destination itself is examined rather than whatever a link would
    // point to.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadFileBytes(link), kNew);
}

TEST(ReplacementFile, ReplacedFileKeepsItsPermissions) {
    ScratchDir dir;
    std::string path = dir.File("out.gif");
    WriteFileBytes(path, kOld);
    // A mode the new file must take over from the file it replaces.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ReplacementFile file;
    int error = 0;
    ASSERT_TRUE(file.Open(path.c_str(), &error));
    ASSERT_TRUE(WriteNew(file));
    ASSERT_TRUE(file.Commit(&error));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Only the permission bits are compared; the file type bits are masked off.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(ReplacementFile, DevicesAndPipesAreWrittenStraightThrough) {
    // A device is not replaced by a renamed file. Writes go to the device itself, and afterwards
    // it must still be a character device.
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        SCOPED_TRACE(device);
        ReplacementFile file;
        int error = 0;
        ASSERT_TRUE(file.Open(device, &error)) << platform::ErrorText(error);
        ASSERT_TRUE(WriteNew(file));
        // These devices refuse a sync; that is not a failure.
        EXPECT_TRUE(file.Commit(&error)) << platform::ErrorText(error);
        struct stat info;
        ASSERT_EQ(stat(device, &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }

    ScratchDir dir;
    std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    // Opening a FIFO for reading blocks until a writer opens it, so the reader waits on its own
    // thread.
    std::thread reader([&] { received = ReadFileBytes(fifo); });
    ReplacementFile file;
    int error = 0;
    // The steps are chained without ASSERT. An early return would destroy a joinable std::thread,
    // which calls std::terminate.
    bool opened = file.Open(fifo.c_str(), &error);
    bool written = opened && WriteNew(file);
    bool committed = written && file.Commit(&error);
    // If Open failed, no writer ever came, and the reader would block forever without this extra
    // open.
    if (!opened) {
        // Release the reader, which is waiting for a writer.
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) close(fd);
    }
    reader.join();
    // Checked only after the join.
    ASSERT_TRUE(committed) << platform::ErrorText(error);
    EXPECT_EQ(received, kNew);
    // No hidden file is left beside the pipe.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"pipe"});
}

TEST(ReplacementFile, RefusalsCarryTheSystemsReason) {
    ScratchDir dir;
    // Each path paired with the errno that Open must report.
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {dir.path(), EISDIR},
        {dir.File("missing/out.gif"), ENOENT},
        {dir.path() + "/", EISDIR},
        {"", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ReplacementFile file;
        int error = 0;
        EXPECT_FALSE(file.Open(c.path.c_str(), &error));
        EXPECT_EQ(error, c.error) << platform::ErrorText(error);
        // A refused Open leaves the object closed.
        EXPECT_FALSE(file.IsOpen());
    }
    // No hidden file remains after any refusal.
    EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(ReplacementFile, FailedWriteReportsAnErrorAndLeavesTheOldFile) {
    ScratchDir dir;
    std::string path = dir.File("out.gif");
    WriteFileBytes(path, kOld);
    // Both a failing write and a short write must surface as an error.
    for (bool shortWrite : {false, true}) {
        ReplacementFile file;
        int error = 0;
        ASSERT_TRUE(file.Open(path.c_str(), &error));
        {
            testing::FaultPlan plan;
            (shortWrite ? plan.shortWrite : plan.failWrite) = 1;
            EXPECT_FALSE(file.Write(kOld.data(), kOld.size(), &error));
            // fired confirms the injected fault was reached, so the failure came from it.
            EXPECT_TRUE(plan.fired);
        }
        // Both kinds of fault are reported as EIO.
        EXPECT_EQ(error, EIO);
    }
    // Each file is destroyed without Commit at the end of its pass, leaving the old contents and
    // no hidden file.
    EXPECT_EQ(ReadFileBytes(path), kOld);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.gif"});
}

}  // namespace
}  // namespace brisolent
