// Encoders on several threads at once write exactly the bytes they write one
// after the other; each thread's failed brisolent_new keeps its own reason.
// `make test-tsan` runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api/encoder_support.h"
#include "brisolent.h"

namespace brisolent {
namespace {

using testing::Bytes;
using testing::RgbaPicture;

struct Job {
    std::int32_t palette, dither;
    std::vector<RgbaPicture> pictures;
};

std::vector<Job> Jobs() {
    RgbaPicture holed = testing::Gradient(48, 32);
    testing::Punch(holed, [](std::uint32_t x, std::uint32_t y) { return (x ^ y) % 9 == 0; });
    RgbaPicture small = testing::Blocks(10, 8, 30, 4);
    small.x = 5;
    small.y = 7;
    const std::vector<RgbaPicture> pictures = {testing::Blocks(48, 32, 100, 1), holed, small,
                                               testing::Gradient(48, 32), testing::Blocks(48, 32, 256, 2)};
    return {{BRISOLENT_PALETTE_DEFAULT, BRISOLENT_DITHER_DEFAULT, pictures},
            {BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_DIFFUSION, pictures},
            {BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_NONE, pictures},
            {BRISOLENT_PALETTE_POPULARITY, BRISOLENT_DITHER_NONE, pictures}};
}

Bytes EncodeJob(const Job& job) {
    brisolent_config config = testing::WriteConfig(nullptr);
    config.palette = job.palette;
    config.dither = job.dither;
    return testing::EncodePictures(job.pictures, config);
}

TEST(EncoderThreads, BytesFromThreadsEqualBytesFromOneThread) {
    const std::vector<Job> jobs = Jobs();
    std::vector<Bytes> alone;
    for (const Job& job : jobs) {
        alone.push_back(EncodeJob(job));
        ASSERT_FALSE(alone.back().empty());
    }

    constexpr int kThreads = 8;
    std::vector<Bytes> together(kThreads);
    std::vector<std::string> reasons(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            together[t] = EncodeJob(jobs[t % jobs.size()]);
            // A refusal on this thread: its reason is this thread's own.
            brisolent_config bad = testing::WriteConfig(nullptr);
            bad.loop = -2 - t;
            brisolent_encoder* encoder = nullptr;
            if (brisolent_new(&bad, &encoder) != BRISOLENT_OK) reasons[t] = brisolent_error(nullptr);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(together[t], alone[t % jobs.size()]) << "thread " << t;
        EXPECT_EQ(reasons[t].find("loop " + std::to_string(-2 - t) + " "), 0u) << reasons[t];
    }
}

}  // namespace
}  // namespace brisolent
