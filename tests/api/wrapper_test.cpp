// The C++ wrapper: the same bytes as the C functions, errors as exceptions,
// the callable's own exception passed through, RAII and moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/encoder_support.h"
#include "brisolent.hpp"
#include "support/scratch.h"

namespace brisolent {
namespace {

using testing::Bytes;
using testing::RgbaPicture;

const std::vector<RgbaPicture>& Pictures() {
    static const std::vector<RgbaPicture> pictures = {testing::Blocks(20, 12, 40, 1), testing::Gradient(20, 12)};
    return pictures;
}

// The reference comes from the C functions with the same settings and only the support write
// callback swapped in, so the wrapper's bytes are checked against the C path.
TEST(Wrapper, VectorAndPathOutputMatchTheCFunctions) {
    brisolent_config base = Encoder::Defaults();
    base.loop = 2;
    base.dither = BRISOLENT_DITHER_DIFFUSION;
    const Bytes reference = testing::EncodePictures(Pictures(), [&] {
        brisolent_config c = base;
        c.write = testing::WriteConfig(nullptr).write;
        return c;
    }());
    ASSERT_FALSE(reference.empty());

    Bytes gif;
    // The callable appends each chunk to gif in the order it is written, so gif ends up holding
    // the whole stream.
    Encoder encoder([&](const void* data, size_t size) {
        gif.insert(gif.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    }, base);
    for (const RgbaPicture& p : Pictures()) encoder.add_frame(testing::FrameOf(p));
    // Moving hands the open stream to moved. The moved-from encoder must then refuse any further
    // frame with Error, as checked below.
    Encoder moved = std::move(encoder);
    moved.finish();
    EXPECT_EQ(gif, reference);
    EXPECT_THROW(encoder.add_frame(testing::FrameOf(Pictures()[0])), Error);

    testing::ScratchDir dir;
    const std::string path = dir.File("wrapped.gif");
    {
        Encoder file(path, base);
        for (const RgbaPicture& p : Pictures()) file.add_frame(testing::FrameOf(p));
        file.finish();
    }
    EXPECT_EQ(testing::ReadFileBytes(path), reference);
    {
        // Destroyed without finish, and the test requires that no file is left at its path.
        Encoder abandoned(dir.File("abandoned.gif"));
        abandoned.add_frame(testing::FrameOf(Pictures()[0]));
    }
    EXPECT_FALSE(testing::FileExists(dir.File("abandoned.gif")));
}

TEST(Wrapper, FailuresThrowWithTheLibrarysText) {
    brisolent_config bad = Encoder::Defaults();
    bad.colors = 300;
    try {
        // A bad config is refused in the constructor itself, so no encoder object ever comes into
        // being.
        Encoder encoder([](const void*, size_t) {}, bad);
        FAIL() << "not refused";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), BRISOLENT_ERROR_ARGUMENT);
        EXPECT_STREQ(e.what(), "colors 300 is not 2 to 256 (or 0 for 256)");
    }

    Encoder encoder([](const void*, size_t) {});
    brisolent_frame frame = testing::FrameOf(Pictures()[0]);
    frame.format = 9;
    try {
        encoder.add_frame(frame);
        FAIL() << "not refused";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), BRISOLENT_ERROR_ARGUMENT);
        EXPECT_NE(std::string(e.what()).find("format 9"), std::string::npos) << e.what();
    }

    // The callable's exception comes out of the call that wrote.
    Encoder throwing([](const void*, size_t) { throw std::logic_error("disk on fire"); });
    // Adding the frame does not throw here, so the callable's exception comes out at finish, and a
    // second finish throws the same type again.
    throwing.add_frame(testing::FrameOf(Pictures()[0]));
    EXPECT_THROW(throwing.finish(), std::logic_error);
    EXPECT_THROW(throwing.finish(), std::logic_error);
}

}  // namespace
}  // namespace brisolent
