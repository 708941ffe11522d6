#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "color/exact_colors.h"
#include "color/oklab.h"
#include "color/quantize.h"
#include "color/remap.h"
#include "rgba_pictures.h"

namespace brisolent::color {
namespace {

using testing::FlatColors;
using testing::MeanError;
using testing::PhotoLike;
using testing::Picture;

std::vector<std::uint8_t> RemapAll(const Picture& pic, const Palette& palette, Dither dither = Dither::kNone,
                                   int transparentIndex = -1) {
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(pic.width) * pic.height, 0xEE);
    RemapOptions options;
    options.dither = dither;
    options.transparentIndex = transparentIndex;
    EXPECT_TRUE(Remap(pic.frame(), palette, options, indices.data(), pic.width));
    return indices;
}

bool SamePalette(const Palette& a, const Palette& b) {
    if (a.count != b.count) return false;
    for (std::uint32_t i = 0; i < a.count; ++i) {
        if (a.colors[i] != b.colors[i]) return false;
    }
    return true;
}

TEST(Oklab, WhiteBlackAndRoundTrips) {
    const Oklab white = SrgbToOklab(255, 255, 255), black = SrgbToOklab(0, 0, 0);
    EXPECT_NEAR(white.L, 1.0f, 1e-3f);
    EXPECT_NEAR(white.a, 0.0f, 1e-3f);
    EXPECT_NEAR(white.b, 0.0f, 1e-3f);
    EXPECT_NEAR(black.L, 0.0f, 1e-6f);
    // Pure red has a positive a (towards red), pure blue a negative b.
    EXPECT_GT(SrgbToOklab(255, 0, 0).a, 0.2f);
    EXPECT_LT(SrgbToOklab(0, 0, 255).b, -0.2f);
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 15) {
            for (int b = 0; b < 256; b += 15) {
                const Rgb back = OklabToSrgb(SrgbToOklab(r, g, b));
                ASSERT_EQ(back, (Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                     static_cast<std::uint8_t>(b)}));
            }
        }
    }
}

// A frame of N colours is kept exactly, in order of first appearance, up to
// the limit, and refused past it.
TEST(CollectExactColors, KeepsUpToTheLimitInOrderOfAppearance) {
    for (std::uint32_t n : {1u, 2u, 17u, 255u, 256u}) {
        const Picture pic = FlatColors(n, 128, 96);
        Palette palette;
        ASSERT_TRUE(CollectExactColors(std::vector<RgbaFrame>{pic.frame()}.data(), 1, n, &palette)) << n;
        ASSERT_EQ(palette.count, n);
        // Order of appearance: scanning the picture meets each entry first in
        // palette order.
        std::uint32_t next = 0;
        for (std::uint32_t i = 0; i < pic.width * pic.height && next < n; ++i) {
            const Rgb c = pic.Get(i % pic.width, i / pic.width);
            bool seen = false;
            for (std::uint32_t k = 0; k < next; ++k) seen = seen || palette.colors[k] == c;
            if (!seen) {
                ASSERT_EQ(palette.colors[next++], c) << n;
            }
        }
        EXPECT_EQ(next, n);
        if (n > 1) {
            EXPECT_FALSE(CollectExactColors(std::vector<RgbaFrame>{pic.frame()}.data(), 1, n - 1, &palette));
            EXPECT_EQ(palette.count, 0u);
        }
    }
}

TEST(CollectExactColors, CountsAcrossFramesAndSkipsTransparentPixels) {
    Picture a = FlatColors(100), b = FlatColors(100);
    // b's colours shifted: 200 distinct in all.
    for (std::size_t i = 0; i < b.rgba.size(); i += 4) b.rgba[i + 2] = static_cast<std::uint8_t>(b.rgba[i + 2] + 128);
    const RgbaFrame both[] = {a.frame(), b.frame()};
    Palette palette;
    ASSERT_TRUE(CollectExactColors(both, 2, 200, &palette));
    EXPECT_EQ(palette.count, 200u);
    EXPECT_FALSE(CollectExactColors(both, 2, 199, &palette));

    // A transparent pixel's colour is no colour of the frame.
    a.Put(5, 5, Rgb{1, 2, 250}, 127);
    ASSERT_TRUE(CollectExactColors(std::vector<RgbaFrame>{a.frame()}.data(), 1, 100, &palette));
    for (std::uint32_t i = 0; i < palette.count; ++i) EXPECT_NE(palette.colors[i], (Rgb{1, 2, 250}));
    Picture clear(8, 8);
    for (std::size_t i = 3; i < clear.rgba.size(); i += 4) clear.rgba[i] = 0;
    ASSERT_TRUE(CollectExactColors(std::vector<RgbaFrame>{clear.frame()}.data(), 1, 2, &palette));
    EXPECT_EQ(palette.count, 0u);
}

// Frames of at most maxColors colours come back exactly, through the
// quantiser and a remap with any dither.
TEST(Quantize, FewColorsComeBackExactly) {
    for (std::uint32_t n : {2u, 9u, 200u, 256u}) {
        const Picture pic = FlatColors(n, 96, 64);
        const RgbaFrame frame = pic.frame();
        QuantizeOptions options;
        options.maxColors = n;
        Palette palette;
        ASSERT_TRUE(Quantize(&frame, 1, options, &palette));
        ASSERT_EQ(palette.count, n);
        for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
            const auto indices = RemapAll(pic, palette, dither);
            EXPECT_EQ(MeanError(pic, palette, indices), 0.0) << n << " colours, dither " << static_cast<int>(dither);
        }
    }
}

// Many colours onto 2 to 256: the palette never exceeds the limit, holds no
// repeats, nearly fills it, and the error falls as colours are added.
TEST(Quantize, PaletteSizesAndErrorInEverySpace) {
    const Picture pic = PhotoLike(160, 120);
    const RgbaFrame frame = pic.frame();
    for (ColorSpace space : {ColorSpace::kOklab, ColorSpace::kWeightedRgb, ColorSpace::kRgb}) {
        double previous = 1e9;
        for (std::uint32_t n : {2u, 3u, 16u, 64u, 255u, 256u}) {
            QuantizeOptions options;
            options.maxColors = n;
            options.space = space;
            Palette palette;
            ASSERT_TRUE(Quantize(&frame, 1, options, &palette));
            ASSERT_LE(palette.count, n);
            EXPECT_GE(palette.count, n - n / 16) << n;
            for (std::uint32_t i = 0; i < palette.count; ++i) {
                for (std::uint32_t k = 0; k < i; ++k) ASSERT_NE(palette.colors[i], palette.colors[k]);
            }
            const double error = MeanError(pic, palette, RemapAll(pic, palette));
            EXPECT_LE(error, previous * 1.02) << n << " colours, space " << static_cast<int>(space);
            previous = error;
            if (n == 256) {
                // 30 dB PSNR or better: the picture's noise alone is about 6.7 a
                // component, and the best of Pillow's quantisers leaves 60.
                EXPECT_LT(error / 3, 65.0) << "space " << static_cast<int>(space);
            }
        }
    }
}

// Just past the limit, the colours themselves are the histogram: 300
// colours of about equal counts on 256 entries keep at best 212 exact (44
// entries must each stand for two), 71% of the pixels.
TEST(Quantize, ColorsJustPastTheLimitMostlyStayExact) {
    // A ramp of close colours, four or five to a bin of the coarser grid.
    Picture pic(200, 150);
    for (std::uint32_t y = 0; y < pic.height; ++y) {
        for (std::uint32_t x = 0; x < pic.width; ++x) {
            const std::uint32_t i = (y * pic.width + x) / 100;
            pic.Put(x, y, Rgb{static_cast<std::uint8_t>(i * 255 / 299), 128, static_cast<std::uint8_t>(i % 3)});
        }
    }
    const RgbaFrame frame = pic.frame();
    Palette palette;
    ASSERT_TRUE(Quantize(&frame, 1, QuantizeOptions{}, &palette));
    ASSERT_EQ(palette.count, 256u);
    const auto indices = RemapAll(pic, palette);
    std::size_t exact = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        exact += palette.colors[indices[i]] == pic.Get(static_cast<std::uint32_t>(i % pic.width),
                                                       static_cast<std::uint32_t>(i / pic.width));
    }
    EXPECT_GE(exact, indices.size() * 2 / 3);
}

// A frame larger than the pixels read at low quality: the sampled palette
// is nearly as good as the one from every pixel.
TEST(Quantize, SampledLargeFrameIsNearlyAsGood) {
    const Picture pic = PhotoLike(1400, 1000, 6);
    const RgbaFrame frame = pic.frame();
    QuantizeOptions low, high;
    low.quality = 1;
    high.quality = 100;
    Palette sampled, full;
    ASSERT_TRUE(Quantize(&frame, 1, low, &sampled));
    ASSERT_TRUE(Quantize(&frame, 1, high, &full));
    EXPECT_FALSE(SamePalette(sampled, full));
    const double sampledError = MeanError(pic, sampled, RemapAll(pic, sampled));
    const double fullError = MeanError(pic, full, RemapAll(pic, full));
    EXPECT_LT(sampledError, fullError * 1.1);
}

TEST(Quantize, TwoColorsOfABlackAndWhitePictureAreNearBlackAndWhite) {
    Picture pic(40, 40);
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            const std::uint8_t v = static_cast<std::uint8_t>(x < 20 ? (x * y) % 7 : 255 - (x + y) % 5);
            pic.Put(x, y, Rgb{v, v, v});
        }
    }
    const RgbaFrame frame = pic.frame();
    QuantizeOptions options;
    options.maxColors = 2;
    Palette palette;
    ASSERT_TRUE(Quantize(&frame, 1, options, &palette));
    ASSERT_EQ(palette.count, 2u);
    const int dark = std::min(palette.colors[0].g, palette.colors[1].g);
    const int light = std::max(palette.colors[0].g, palette.colors[1].g);
    EXPECT_LE(dark, 6);
    EXPECT_GE(light, 250);
}

TEST(Quantize, SameFramesSamePaletteAtEveryQuality) {
    const Picture pic = PhotoLike(200, 150, 3);
    Picture inverted = PhotoLike(200, 150, 4);
    for (std::size_t i = 0; i < inverted.rgba.size(); i += 4) inverted.rgba[i + 1] = 255 - inverted.rgba[i + 1];
    const RgbaFrame frames[] = {pic.frame(), inverted.frame()};
    for (int quality : {1, 50, 80, 100}) {
        QuantizeOptions options;
        options.quality = quality;
        for (std::size_t count : {1, 2}) {
            Palette first, second;
            ASSERT_TRUE(Quantize(frames, count, options, &first));
            ASSERT_TRUE(Quantize(frames, count, options, &second));
            EXPECT_TRUE(SamePalette(first, second)) << quality;
            EXPECT_EQ(first.count, 256u);
        }
    }
}

// A palette for two frames together serves the second far better than the
// first frame's own palette does.
TEST(Quantize, APaletteForSeveralFramesServesEach) {
    const Picture pic = PhotoLike(200, 150, 3);
    Picture inverted = PhotoLike(200, 150, 4);
    for (std::size_t i = 0; i < inverted.rgba.size(); i += 4) inverted.rgba[i + 1] = 255 - inverted.rgba[i + 1];
    const RgbaFrame frames[] = {pic.frame(), inverted.frame()};
    Palette own, joint;
    ASSERT_TRUE(Quantize(frames, 1, QuantizeOptions{}, &own));
    ASSERT_TRUE(Quantize(frames, 2, QuantizeOptions{}, &joint));
    const double ownError = MeanError(inverted, own, RemapAll(inverted, own));
    const double jointError = MeanError(inverted, joint, RemapAll(inverted, joint));
    EXPECT_LT(jointError * 2, ownError);
    EXPECT_LT(MeanError(pic, joint, RemapAll(pic, joint)) / 3, 65.0);
}

// Transparent pixels do not pull the palette, and take the transparent
// index in every dither mode; opaque pixels never do.
TEST(Quantize, TransparentPixelsStayOutOfThePalette) {
    Picture pic = PhotoLike(64, 64);
    for (std::uint32_t y = 10; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) pic.Put(x, y, Rgb{255, 0, 255}, static_cast<std::uint8_t>(x));
    }
    const RgbaFrame frame = pic.frame();
    QuantizeOptions options;
    options.maxColors = 255;
    Palette palette;
    ASSERT_TRUE(Quantize(&frame, 1, options, &palette));
    ASSERT_LE(palette.count, 255u);
    for (std::uint32_t i = 0; i < palette.count; ++i) {
        EXPECT_GT(testing::SquaredDistance(palette.colors[i], Rgb{255, 0, 255}), 1000) << i;
    }
    for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
        const auto indices = RemapAll(pic, palette, dither, 255);
        for (std::uint32_t y = 0; y < 64; ++y) {
            for (std::uint32_t x = 0; x < 64; ++x) {
                const bool transparent = y >= 10 && y < 40 && x < kOpaqueAlpha;
                ASSERT_EQ(indices[y * 64 + x] == 255, transparent) << x << "," << y;
            }
        }
    }
}

TEST(Quantize, NoOpaquePixelGivesAnEmptyPalette) {
    Picture pic = PhotoLike(300, 300);
    for (std::size_t i = 3; i < pic.rgba.size(); i += 4) pic.rgba[i] = 0;
    const RgbaFrame frame = pic.frame();
    Palette palette;
    palette.count = 7;
    ASSERT_TRUE(Quantize(&frame, 1, QuantizeOptions{}, &palette));
    EXPECT_EQ(palette.count, 0u);
}

}  // namespace
}  // namespace brisolent::color
