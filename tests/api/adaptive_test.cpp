// The adaptive palette through the encoder object: what giflib decodes of
// frames with more colours than a table holds, the tables written across
// frames, and what `colors` and `quality` change.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "api/encoder_support.h"
#include "brisolent.h"
#include "support/gif_decode.h"

namespace brisolent {
namespace {

using testing::Blocks;
using testing::DecodeGif;
using testing::DecodedGif;
using testing::EncodePictures;
using testing::ExpectedScreens;
using testing::Gradient;
using testing::Punch;
using testing::RgbaPicture;
using testing::Screens;
using testing::WriteConfig;

std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// Smooth shapes of many hues under a fine texture, as a photograph has:
// tens of thousands of colours. `seed` moves the shapes and the texture.
RgbaPicture Photo(std::uint32_t width, std::uint32_t height, unsigned seed = 0) {
    RgbaPicture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    std::uint32_t state = 2463534242u + seed;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            const double grain = static_cast<double>(state % 9) - 4;
            const double fx = x + 7.0 * seed, fy = y + 3.0 * seed;
            std::uint8_t* px = p.at(x, y);
            px[0] = Clamp(128 + 90 * std::sin(fx / 23 + fy / 41) + 30 * std::sin(fx * fy / 1500) + grain);
            px[1] = Clamp(120 + 80 * std::cos(fy / 17 - fx / 53) + 25 * std::sin(fx / 7) + grain);
            px[2] = Clamp(110 + 100 * std::sin((fx + fy) / 61) * std::cos(fy / 29) + grain);
            px[3] = 255;
        }
    }
    return p;
}

// Mean PSNR over frames of what giflib shows against the pictures (opaque
// pixels of the screen-sized pictures).
double MeanPsnr(const DecodedGif& gif, const std::vector<RgbaPicture>& pictures) {
    const auto screens = Screens(gif);
    double sum = 0;
    for (std::size_t f = 0; f < pictures.size(); ++f) {
        const RgbaPicture& p = pictures[f];
        double squared = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
            if (p.rgba[i + 3] < 128) continue;
            for (int k = 0; k < 3; ++k) {
                const double d = static_cast<double>(p.rgba[i + k]) - screens[f][i + k];
                squared += d * d;
            }
            count += 3;
        }
        const double mse = squared / static_cast<double>(count);
        sum += mse == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
    }
    return sum / static_cast<double>(pictures.size());
}

brisolent_config Config(int palette, int dither, int colors = 0, int optimize = 0) {
    brisolent_config c = WriteConfig(nullptr);
    c.palette = palette;
    c.dither = dither;
    c.colors = colors;
    c.optimize = optimize;
    return c;
}

DecodedGif Decode(const std::vector<RgbaPicture>& pictures, const brisolent_config& config) {
    const DecodedGif gif = DecodeGif(EncodePictures(pictures, config));
    EXPECT_TRUE(gif.ok) << gif.error;
    return gif;
}

// At the defaults a many-coloured frame comes out far nearer its picture
// than through the cube, with every dither mode. Measured on the photo and
// the gradient: defaults 32.4 and 36.3 dB against the cube's 21.7 and 21.8
// (ordered dither), ordered 30.2 and 34.0, diffusion 31.2 and 34.5; the
// bounds leave 2.5 dB or more.
TEST(AdaptivePalette, ManyColouredFramesComeOutFarNearerThanThroughTheCube) {
    const std::vector<RgbaPicture> fixtures = {Photo(160, 120), Gradient(200, 150)};
    struct Case {
        int dither;
        double aboveCube;  // dB over the cube with its default dither, at least, per fixture
    };
    const Case cases[] = {{BRISOLENT_DITHER_DEFAULT, 8}, {BRISOLENT_DITHER_NONE, 8},
                          {BRISOLENT_DITHER_ORDERED, 6}, {BRISOLENT_DITHER_DIFFUSION, 6}};
    for (const RgbaPicture& p : fixtures) {
        const double cube = MeanPsnr(Decode({p}, Config(BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_DEFAULT)), {p});
        for (const Case& c : cases) {
            for (int palette : {BRISOLENT_PALETTE_DEFAULT, BRISOLENT_PALETTE_ADAPTIVE}) {
                const DecodedGif gif = Decode({p}, Config(palette, c.dither));
                ASSERT_EQ(gif.frames.size(), 1u);
                const double psnr = MeanPsnr(gif, {p});
                EXPECT_GE(psnr, cube + c.aboveCube) << "dither " << c.dither;
            }
        }
    }
    // DEFAULT is ADAPTIVE, and its dither DEFAULT is NONE.
    const RgbaPicture& photo = fixtures[0];
    const auto bytes = EncodePictures({photo}, Config(BRISOLENT_PALETTE_DEFAULT, BRISOLENT_DITHER_DEFAULT));
    EXPECT_EQ(bytes, EncodePictures({photo}, Config(BRISOLENT_PALETTE_ADAPTIVE, BRISOLENT_DITHER_NONE)));
    EXPECT_NE(bytes, EncodePictures({photo}, Config(BRISOLENT_PALETTE_ADAPTIVE, BRISOLENT_DITHER_ORDERED)));
}

// `quality` reaches the palette: more k-means passes and more of the error
// diffused as it rises.
TEST(AdaptivePalette, QualityChangesThePaletteAndTheDiffusion) {
    const RgbaPicture photo = Photo(160, 120);
    for (int dither : {BRISOLENT_DITHER_NONE, BRISOLENT_DITHER_DIFFUSION}) {
        brisolent_config low = Config(BRISOLENT_PALETTE_ADAPTIVE, dither), high = low;
        low.quality = 1;
        high.quality = 100;
        const DecodedGif rough = Decode({photo}, low), fine = Decode({photo}, high);
        EXPECT_NE(rough.globalPalette, fine.globalPalette) << "dither " << dither;
        // Measured without dither: 32.29 dB at quality 1, 32.41 at 100.
        if (dither == BRISOLENT_DITHER_NONE) {
            EXPECT_GE(MeanPsnr(fine, {photo}), MeanPsnr(rough, {photo}) + 0.05);
        }
    }
}

// A still scene: one palette, the global table alone, and the same indices
// in every frame, whatever the dither.
TEST(AdaptivePalette, AStillFrameRepeatedKeepsOnePaletteAndItsIndices) {
    const RgbaPicture photo = Photo(96, 64);
    const std::vector<RgbaPicture> frames(20, photo);
    for (int dither : {BRISOLENT_DITHER_DEFAULT, BRISOLENT_DITHER_ORDERED, BRISOLENT_DITHER_DIFFUSION}) {
        const DecodedGif gif = Decode(frames, Config(BRISOLENT_PALETTE_ADAPTIVE, dither, 0, -1));
        ASSERT_EQ(gif.frames.size(), 20u);
        EXPECT_FALSE(gif.globalPalette.empty());
        for (const testing::DecodedFrame& f : gif.frames) {
            EXPECT_TRUE(f.localPalette.empty()) << "dither " << dither;
            EXPECT_EQ(f.indices, gif.frames[0].indices) << "dither " << dither;
        }
        // Only what changes is written: nothing after the first frame.
        const DecodedGif optimized = Decode(frames, Config(BRISOLENT_PALETTE_ADAPTIVE, dither));
        ASSERT_EQ(optimized.frames.size(), 1u);
        EXPECT_TRUE(optimized.frames[0].localPalette.empty());
        EXPECT_EQ(optimized.frames[0].indices.size(), gif.frames[0].indices.size());
    }
}

// A scene that changes a little (noise of a level or two, a small object
// moving) keeps the first frame's palette as the global table; a new scene
// gets a table of its own, which the frames after it keep.
TEST(AdaptivePalette, APaletteIsKeptWhileItFitsAndReplacedWhenTheSceneChanges) {
    const RgbaPicture still = Photo(96, 64);
    std::vector<RgbaPicture> frames;
    for (unsigned f = 0; f < 6; ++f) {
        RgbaPicture p = still;
        for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
            p.rgba[i + 1] = Clamp(p.rgba[i + 1] + static_cast<double>((i / 4 * 7 + f) % 3) - 1);
        }
        for (std::uint32_t y = 20; y < 26; ++y) {
            for (std::uint32_t x = 10 + 8 * f; x < 16 + 8 * f; ++x) std::copy_n(still.at(40, 30), 3, p.at(x, y));
        }
        frames.push_back(p);
    }
    const RgbaPicture other = Photo(96, 64, 40);
    for (int i = 0; i < 3; ++i) frames.push_back(other);

    const DecodedGif gif = Decode(frames, Config(BRISOLENT_PALETTE_ADAPTIVE, BRISOLENT_DITHER_DEFAULT, 0, -1));
    ASSERT_EQ(gif.frames.size(), frames.size());
    for (std::size_t f = 0; f < 6; ++f) EXPECT_TRUE(gif.frames[f].localPalette.empty()) << f;
    EXPECT_FALSE(gif.frames[6].localPalette.empty());
    EXPECT_NE(gif.frames[6].localPalette, gif.globalPalette);
    for (std::size_t f = 7; f < frames.size(); ++f) {
        EXPECT_EQ(gif.frames[f].localPalette, gif.frames[6].localPalette) << f;
        EXPECT_EQ(gif.frames[f].indices, gif.frames[6].indices) << f;
    }
    EXPECT_GT(MeanPsnr(gif, frames), 35);
}

// `colors` bounds every table, transparency included; a frame that has no
// more colours than that keeps them exactly.
TEST(AdaptivePalette, ColorsBoundsTheTableAndFewerColoursStayExact) {
    RgbaPicture holed = Photo(64, 48, 3);
    Punch(holed, [](std::uint32_t x, std::uint32_t y) { return x < 10 && y < 10; });
    struct Case {
        const char* what;
        RgbaPicture picture;
        int colors;
        unsigned table;  // entries of the table written
        bool exact;
    };
    const Case cases[] = {
        {"photo in 16", Photo(64, 48), 16, 16, false},
        {"photo in 5", Photo(64, 48), 5, 8, false},
        {"photo in 2", Photo(64, 48), 2, 2, false},
        {"holed photo in 16", holed, 16, 16, false},
        {"holed photo in 2", holed, 2, 2, false},
        {"photo in 256", Photo(64, 48), 0, 256, false},
        {"16 colours in 16", Blocks(64, 48, 16), 16, 16, true},
        {"17 colours in 16", Blocks(64, 48, 17), 16, 16, false},
        {"256 colours in 256", Blocks(64, 48, 256), 0, 256, true},
    };
    // Whole frames give the table exactly its size; the inter-frame work
    // (optimize 0) keeps an entry free for transparency, so its table may
    // be the next size down.
    for (int optimize : {-1, 0}) {
        for (const Case& c : cases) {
            const DecodedGif gif =
                Decode({c.picture}, Config(BRISOLENT_PALETTE_ADAPTIVE, BRISOLENT_DITHER_DEFAULT, c.colors, optimize));
            ASSERT_EQ(gif.frames.size(), 1u) << c.what;
            if (optimize == -1 || c.exact) {
                EXPECT_EQ(gif.globalPalette.size(), c.table) << c.what;
            } else {
                EXPECT_LE(gif.globalPalette.size(), c.table) << c.what;
                EXPECT_GE(gif.globalPalette.size(), c.table / 2) << c.what;
            }
            const auto& f = gif.frames[0];
            std::set<int> used(f.indices.begin(), f.indices.end());
            EXPECT_LE(used.size(), c.colors == 0 ? 256u : static_cast<unsigned>(c.colors)) << c.what;
            const bool exact = Screens(gif)[0] == ExpectedScreens({c.picture}, 64, 48)[0];
            EXPECT_EQ(exact, c.exact) << c.what << " optimize " << optimize;
            EXPECT_GT(MeanPsnr(gif, {c.picture}), c.colors == 2 ? 10 : 20) << c.what;
        }
    }
}

}  // namespace
}  // namespace brisolent
