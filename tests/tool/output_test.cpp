// -o -: the GIF on standard output, byte for byte what -o FILE writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scratch.h"
#include "tool/tool_harness.h"

namespace brisolent::testing {
namespace {

// Runs the tool twice on the same inputs, once into a file and once with -o -, so that the bytes
// can be compared.
TEST(StandardOutput, GetsTheSameBytesAsAFile) {
    ScratchDir dir;
    WriteFileBytes(dir.File("a.png"), MakePng(MakePicture(13, 5, 8, 1), 2, 8));
    WriteFileBytes(dir.File("b.png"), MakePng(MakePicture(13, 5, 8, 2), 6, 8, std::vector<std::uint8_t>(65, 90)));
    ToolRun file = RunTool({"-o", dir.File("out.gif"), dir.File("a.png"), dir.File("b.png")});
    ASSERT_EQ(file.exitCode, 0) << file.errors;
    ToolRun piped = RunTool({"-o", "-", dir.File("a.png"), dir.File("b.png")});
    ASSERT_EQ(piped.exitCode, 0) << piped.errors;
    // The standard-output run prints nothing on standard error.
    EXPECT_EQ(piped.errors, "");
    std::vector<std::uint8_t> bytes(piped.output.begin(), piped.output.end());
    EXPECT_EQ(bytes, ReadFileBytes(dir.File("out.gif")));
    DecodedGif gif = DecodeGif(bytes);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.frames.size(), 2u);
    // No file named '-' (the tool runs in the test's directory).
    EXPECT_FALSE(FileExists("-"));
}

// A GIF is never written onto a terminal.
TEST(StandardOutput, IsRefusedWhenItIsATerminal) {
    ScratchDir dir;
    WriteFileBytes(dir.File("a.png"), MakePng(MakePicture(13, 5, 8, 1), 2, 8));
    // The slave named by ptsname can be opened only after grantpt and unlockpt succeed, so any
    // failure here skips the test.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string terminal = ptsname(master);
    std::string errors = dir.File("errors");
    std::string tool = BRISOLENT_TOOL_PATH, png = dir.File("a.png");
    // The child gets the terminal as its standard output without changing the test process's own
    // streams.
    pid_t child = fork();
    if (child == 0) {
        // O_NOCTTY keeps the terminal from becoming the child's controlling terminal.
        int out = open(terminal.c_str(), O_WRONLY | O_NOCTTY), err = open(errors.c_str(), O_WRONLY | O_CREAT, 0600);
        // Exiting with 127 here makes the status check below fail, because it expects 2.
        if (out < 0 || err < 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        // The argument list must end with a null char pointer.
        execl(tool.c_str(), tool.c_str(), "-o", "-", png.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The master is closed only after the child has finished, so the terminal stays open for the
    // whole run.
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 2 marks the refusal, and the message below must name the reason.
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::vector<std::uint8_t> text = ReadFileBytes(errors);
    EXPECT_NE(std::string(text.begin(), text.end()).find("standard output, which is a terminal"), std::string::npos);
}

}  // namespace
}  // namespace brisolent::testing
