// A stream beyond 4 GiB, through the real writes and the real copy. Slow
// (about a minute and 10 GB of disk traffic): runs when BRISOLENT_SLOW_TESTS
// is set, as `make test-slow` does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "brisolent.h"
#include "support/scratch.h"

namespace brisolent {
namespace {

// Walks the blocks of a GIF file without decoding pixels; returns the number
// of images, or -1 when the structure is broken or the trailer is missing.
long CountImages(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    auto byte = [f]() { return std::fgetc(f); };
    auto skipSubBlocks = [&]() {
        for (int n = byte(); n > 0; n = byte()) std::fseek(f, n, SEEK_CUR);
    };
    long images = -1;
    unsigned char head[13];
    if (std::fread(head, 1, 13, f) == 13) {
        if (head[10] & 0x80) std::fseek(f, 3L << ((head[10] & 7) + 1), SEEK_CUR);
        images = 0;
        for (;;) {
            int type = byte();
            if (type == 0x3B) break;
            if (type == 0x21) {
                byte();
                skipSubBlocks();
            } else if (type == 0x2C) {
                unsigned char d[9];
                if (std::fread(d, 1, 9, f) != 9) return images = -1;
                if (d[8] & 0x80) std::fseek(f, 3L << ((d[8] & 7) + 1), SEEK_CUR);
                byte();  // minimum code size
                skipSubBlocks();
                ++images;
            } else {
                images = -1;
                break;
            }
        }
        if (images >= 0 && byte() != EOF) images = -1;
    }
    std::fclose(f);
    return images;
}

TEST(LargeStream, BeyondFourGigabytesIsSavedWhole) {
    if (std::getenv("BRISOLENT_SLOW_TESTS") == nullptr) GTEST_SKIP() << "slow: set BRISOLENT_SLOW_TESTS=1";
    testing::ScratchDir temp, out;
    testing::TempDirOverride tmpdir(temp.path());

    // 8-bit noise compresses to about 1.4 bytes a pixel: 4096 x 4096 frames
    // give about 24 MB each.
    constexpr int kSide = 4096;
    struct {
        BITMAPINFOHEADER header{};
        RGBQUAD table[256]{};
    } block;
    block.header.biSize = 40;
    block.header.biWidth = kSide;
    block.header.biHeight = kSide;
    block.header.biPlanes = 1;
    block.header.biBitCount = 8;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(kSide) * kSide);
    std::mt19937 random(42);
    for (std::uint8_t& b : rows) b = static_cast<std::uint8_t>(random());

    ASSERT_EQ(BeginStream(&block.header, 1), 1);
    FrameOptions options{};
    long frames = 0;
    std::string path = out.File("large.gif");
    // Stop once the temporary directory holds more than 4 GiB + 64 MiB.
    for (;; ++frames) {
        ASSERT_EQ(AddFrame(&block.header, rows.data(), &options), 1) << GetStreamError();
        struct stat info;
        bool large = false;
        for (const std::string& name : testing::ListDir("/proc/self/fd")) {
            std::string link = "/proc/self/fd/" + name;
            if (stat(link.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > (4LL << 30) + (64 << 20)) {
                large = true;
            }
        }
        if (large) break;
        ASSERT_LT(frames, 400);
    }
    ++frames;
    ASSERT_EQ(EndStream(), 1);
    ASSERT_EQ(SaveStream(path.c_str()), 1) << GetStreamError();
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 4LL << 30);
    EXPECT_EQ(CountImages(path), frames);
}

}  // namespace
}  // namespace brisolent
