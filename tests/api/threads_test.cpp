// A second thread entering the library while a call is inside is refused
// with a reason, and the stream the first thread writes stays whole.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brisolent.h"
#include "platform/faults.h"
#include "support/gif_decode.h"
#include "support/picture.h"
#include "support/scratch.h"

namespace brisolent {
namespace {

using testing::Picture;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::TempDirOverride;

constexpr const char* kBusy =
    "another call into the library is in progress (calls must come from one thread at a time)";

// Holds the first write it sees until released: a call stopped inside the
// library.
class HoldFirstWrite : public platform::FaultInjector {
public:
    platform::WriteFault BeforeWrite(std::size_t) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!held_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        return platform::WriteFault::kNone;
    }
    void WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
};

class ThreadTest : public ::testing::Test {
protected:
    void TearDown() override { SaveStream(nullptr); }
    ScratchDir temp_;
    ScratchDir out_;
    TempDirOverride tmpdir_{temp_.path()};
};

TEST_F(ThreadTest, EveryCallBesideARunningOneIsRefusedWithAReason) {
    Picture p = testing::MakePicture(8, 5, 4, 3);
    FrameOptions options{};
    HoldFirstWrite hold;
    platform::FaultInjector* previous = platform::SetFaultInjector(&hold);
    int began = 0;
    std::thread first([&] { began = BeginStream(p.header(), 1); });
    hold.WaitUntilHeld();

    std::string path = out_.File("x.gif");
    const int refused[] = {BeginStream(p.header(), 0), WriteLoopExtension(),
                           AddFrame(p.header(), p.rows.data(), &options), EndStream(),
                           SaveStream(path.c_str()), SaveStream(nullptr)};
    for (int result : refused) EXPECT_EQ(result, 0);
    EXPECT_STREQ(GetStreamError(), kBusy);

    hold.Release();
    first.join();
    platform::SetFaultInjector(previous);
    ASSERT_EQ(began, 1);
    // The refused calls changed nothing: the stream goes on as if they never came.
    ASSERT_EQ(AddFrame(p.header(), p.rows.data(), &options), 1) << GetStreamError();
    EXPECT_STREQ(GetStreamError(), "");
    ASSERT_EQ(EndStream(), 1);
    ASSERT_EQ(SaveStream(path.c_str()), 1) << GetStreamError();
    testing::DecodedGif gif = testing::DecodeGifFile(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_EQ(gif.frames[0].indices[0], p.Index(0, 0));
}

// Two threads adding frames to one stream at once: each call either goes in
// whole or is refused, and the saved file holds exactly the frames accepted.
TEST_F(ThreadTest, RacingFramesEitherGoInWholeOrAreRefused) {
    Picture a = testing::MakePicture(8, 64, 48, 1), b = testing::MakePicture(4, 64, 48, 2);
    ASSERT_EQ(BeginStream(a.header(), 1), 1);
    std::atomic<int> accepted{0}, refusedWithReason{0}, refusedOtherwise{0};
    auto adder = [&](const Picture& p) {
        FrameOptions options{};
        options.localColorTable = 1;
        for (int i = 0; i < 200; ++i) {
            if (AddFrame(p.header(), p.rows.data(), &options) == 1) {
                ++accepted;
            } else if (std::string(GetStreamError()) == kBusy) {
                ++refusedWithReason;
            } else {
                ++refusedOtherwise;
            }
        }
    };
    std::thread one(adder, std::cref(a)), two(adder, std::cref(b));
    one.join();
    two.join();
    EXPECT_EQ(refusedOtherwise.load(), 0);
    EXPECT_EQ(accepted + refusedWithReason, 400);
    ASSERT_EQ(EndStream(), 1);
    std::string path = out_.File("race.gif");
    ASSERT_EQ(SaveStream(path.c_str()), 1) << GetStreamError();
    testing::DecodedGif gif = testing::DecodeGifFile(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.frames.size(), static_cast<std::size_t>(accepted.load()));
    for (const testing::DecodedFrame& f : gif.frames) {
        EXPECT_TRUE(f.localPalette.size() == 256u || f.localPalette.size() == 16u);
    }
}

}  // namespace
}  // namespace brisolent
