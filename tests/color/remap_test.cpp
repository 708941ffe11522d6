#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "color/palette_fit.h"
#include "color/quantize.h"
#include "color/remap.h"
#include "rgba_pictures.h"

namespace brisolent::color {
namespace {

using testing::FlatColors;
using testing::PhotoLike;
using testing::Picture;

std::vector<std::uint8_t> RemapAll(const Picture& pic, const Palette& palette, Dither dither, int quality = 80) {
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(pic.width) * pic.height, 0xEE);
    RemapOptions options;
    options.dither = dither;
    options.quality = quality;
    EXPECT_TRUE(Remap(pic.frame(), palette, options, indices.data(), pic.width));
    return indices;
}

Palette RandomPalette(std::uint32_t count, unsigned seed) {
    std::srand(seed);
    Palette palette;
    palette.count = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        palette.colors[i] = Rgb{static_cast<std::uint8_t>(std::rand()), static_cast<std::uint8_t>(std::rand()),
                                static_cast<std::uint8_t>(std::rand())};
    }
    // Repeats, which must resolve to the lower index.
    if (count > 4) palette.colors[count - 1] = palette.colors[1];
    return palette;
}

Palette BlackAndWhite() {
    Palette palette;
    palette.count = 2;
    palette.colors[0] = Rgb{0, 0, 0};
    palette.colors[1] = Rgb{255, 255, 255};
    return palette;
}

Picture Flat(std::uint32_t w, std::uint32_t h, Rgb c) {
    Picture pic(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) pic.Put(x, y, c);
    }
    return pic;
}

// Without dither every pixel takes the entry a full scan finds, ties to the
// lowest index, on palettes of any size and rows of any stride.
TEST(Remap, NoDitherIsTheExactNearestEntry) {
    const Picture pic = PhotoLike(97, 61, 5);
    for (std::uint32_t count : {1u, 2u, 7u, 100u, 256u}) {
        const Palette palette = RandomPalette(count, count);
        const std::size_t stride = pic.width + 3;
        std::vector<std::uint8_t> indices(stride * pic.height, 0xEE);
        RemapOptions options;
        options.dither = Dither::kNone;
        ASSERT_TRUE(Remap(pic.frame(), palette, options, indices.data(), stride));
        for (std::uint32_t y = 0; y < pic.height; ++y) {
            for (std::uint32_t x = 0; x < pic.width; ++x) {
                ASSERT_EQ(indices[y * stride + x], testing::ScanNearest(palette, pic.Get(x, y)))
                    << count << " entries at " << x << "," << y;
            }
            for (std::size_t x = pic.width; x < stride; ++x) ASSERT_EQ(indices[y * stride + x], 0xEE);
        }
    }
}

// Pixels of palette colours keep them under every dither, whatever the
// palette, repeats included.
TEST(Remap, PaletteColorsAreKeptUnderEveryDither) {
    const Palette palette = RandomPalette(50, 9);
    Picture pic(64, 40);
    for (std::uint32_t y = 0; y < pic.height; ++y) {
        for (std::uint32_t x = 0; x < pic.width; ++x) pic.Put(x, y, palette.colors[(x / 3 + y * 7) % 49]);
    }
    for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
        const auto indices = RemapAll(pic, palette, dither);
        for (std::uint32_t i = 0; i < indices.size(); ++i) {
            ASSERT_EQ(palette.colors[indices[i]], pic.Get(i % pic.width, i / pic.width)) << static_cast<int>(dither);
        }
    }
}

// A grey between black and white is mixed in the proportion of its level in
// every 8x8 tile, and the pattern belongs to the position: a change in one
// part of the frame leaves every other index as it was.
TEST(Remap, OrderedMixesByLevelAndDependsOnlyOnPosition) {
    for (int level : {32, 64, 128, 200}) {
        const Picture pic = Flat(32, 16, Rgb{static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(level),
                                             static_cast<std::uint8_t>(level)});
        const auto indices = RemapAll(pic, BlackAndWhite(), Dither::kOrdered);
        for (std::uint32_t ty = 0; ty < 16; ty += 8) {
            for (std::uint32_t tx = 0; tx < 32; tx += 8) {
                int white = 0;
                for (std::uint32_t y = ty; y < ty + 8; ++y) {
                    for (std::uint32_t x = tx; x < tx + 8; ++x) white += indices[y * 32 + x];
                }
                EXPECT_NEAR(white, level * 64 / 255.0, 1.0) << level;
            }
        }
    }

    const Picture before = PhotoLike(80, 60, 2);
    Picture after = before;
    for (std::uint32_t y = 20; y < 30; ++y) {
        for (std::uint32_t x = 10; x < 50; ++x) after.Put(x, y, Rgb{255, 0, 255});
    }
    const RgbaFrame frame = before.frame();
    QuantizeOptions options;
    options.maxColors = 32;
    Palette palette;
    ASSERT_TRUE(Quantize(&frame, 1, options, &palette));
    const auto a = RemapAll(before, palette, Dither::kOrdered), b = RemapAll(after, palette, Dither::kOrdered);
    std::size_t changed = 0;
    for (std::uint32_t y = 0; y < 60; ++y) {
        for (std::uint32_t x = 0; x < 80; ++x) {
            const bool inside = y >= 20 && y < 30 && x >= 10 && x < 50;
            if (!inside) {
                ASSERT_EQ(a[y * 80 + x], b[y * 80 + x]) << x << "," << y;
            }
            changed += inside && a[y * 80 + x] != b[y * 80 + x];
        }
    }
    EXPECT_GT(changed, 0u);
}

// Error diffusion carries a ramp onto black and white: the mean of each
// band of columns follows the ramp far closer than the nearest entry does,
// and more closely as quality rises.
TEST(Remap, DiffusionFollowsARampOnTwoColors) {
    Picture pic(256, 32);
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 256; ++x) {
            const auto v = static_cast<std::uint8_t>(x);
            pic.Put(x, y, Rgb{v, v, v});
        }
    }
    auto bandError = [&](const std::vector<std::uint8_t>& indices) {
        double error = 0;
        for (std::uint32_t band = 0; band < 256; band += 16) {
            double mean = 0;
            for (std::uint32_t y = 0; y < 32; ++y) {
                for (std::uint32_t x = band; x < band + 16; ++x) mean += indices[y * 256 + x] * 255.0;
            }
            error += std::abs(mean / (32 * 16) - (band + 7.5));
        }
        return error / 16;
    };
    const double none = bandError(RemapAll(pic, BlackAndWhite(), Dither::kNone));
    const double low = bandError(RemapAll(pic, BlackAndWhite(), Dither::kDiffusion, 1));
    const double high = bandError(RemapAll(pic, BlackAndWhite(), Dither::kDiffusion, 100));
    EXPECT_GT(none, 60.0);
    EXPECT_LT(low, none * 0.6);
    EXPECT_LT(high, low);
}

// The error a remap measures on the way is the palette's error over the
// frame, whatever the dither; transparent pixels take no part.
TEST(Remap, MeasuresThePaletteErrorOnTheWay) {
    Picture pic = PhotoLike(90, 60, 11);
    for (std::uint32_t x = 0; x < 90; ++x) pic.Put(x, 7, Rgb{255, 0, 255}, 0);
    const RgbaFrame frame = pic.frame();
    QuantizeOptions quantize;
    quantize.maxColors = 40;
    Palette palette;
    ASSERT_TRUE(Quantize(&frame, 1, quantize, &palette));
    PaletteError expected;
    ASSERT_TRUE(MeasurePaletteError(frame, palette, &expected));
    ASSERT_GT(expected.max, 0u);
    for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
        std::vector<std::uint8_t> indices(90 * 60);
        RemapOptions options;
        options.dither = dither;
        options.transparentIndex = 255;
        PaletteError measured;
        measured.max = 12345;
        ASSERT_TRUE(Remap(frame, palette, options, indices.data(), 90, &measured));
        EXPECT_DOUBLE_EQ(measured.mean, expected.mean) << static_cast<int>(dither);
        EXPECT_EQ(measured.max, expected.max) << static_cast<int>(dither);
    }
}

// A still frame shown 20 times keeps one palette and the same indices in
// every dither mode.
TEST(PaletteFit, StillSceneKeepsItsPaletteAndIndices) {
    const Picture pic = PhotoLike(120, 90, 8);
    const RgbaFrame frame = pic.frame();
    Palette palette;
    ASSERT_TRUE(Quantize(&frame, 1, QuantizeOptions{}, &palette));
    PaletteError reference;
    ASSERT_TRUE(MeasurePaletteError(frame, palette, &reference));
    EXPECT_GT(reference.mean, 0.0);
    std::vector<std::uint8_t> first[3];
    const Dither dithers[3] = {Dither::kNone, Dither::kOrdered, Dither::kDiffusion};
    for (int d = 0; d < 3; ++d) first[d] = RemapAll(pic, palette, dithers[d]);
    for (int repeat = 1; repeat < 20; ++repeat) {
        const Picture again = pic;
        const RgbaFrame next = again.frame();
        PaletteError error;
        ASSERT_TRUE(MeasurePaletteError(next, palette, &error));
        ASSERT_TRUE(PaletteStillFits(reference, error)) << repeat;
        Palette fresh;
        ASSERT_TRUE(Quantize(&next, 1, QuantizeOptions{}, &fresh));
        ASSERT_EQ(fresh.count, palette.count);
        for (std::uint32_t i = 0; i < palette.count; ++i) ASSERT_EQ(fresh.colors[i], palette.colors[i]);
        for (int d = 0; d < 3; ++d) ASSERT_EQ(RemapAll(again, palette, dithers[d]), first[d]) << d << " " << repeat;
    }
}

// A palette serves a frame with slight changes, not one with a colour it
// lacks; an exact palette serves only frames it holds exactly.
TEST(PaletteFit, NewColorsNeedANewPalette) {
    const Picture pic = PhotoLike(120, 90, 8);
    const RgbaFrame frame = pic.frame();
    Palette palette;
    ASSERT_TRUE(Quantize(&frame, 1, QuantizeOptions{}, &palette));
    PaletteError reference, error;
    ASSERT_TRUE(MeasurePaletteError(frame, palette, &reference));

    Picture shaded = pic;
    for (std::size_t i = 0; i < shaded.rgba.size(); i += 4) shaded.rgba[i + 1] ^= static_cast<std::uint8_t>(i >> 2 & 1);
    ASSERT_TRUE(MeasurePaletteError(shaded.frame(), palette, &error));
    EXPECT_TRUE(PaletteStillFits(reference, error));

    Picture marked = pic;
    for (std::uint32_t y = 40; y < 46; ++y) {
        for (std::uint32_t x = 100; x < 106; ++x) marked.Put(x, y, Rgb{255, 0, 255});
    }
    ASSERT_TRUE(MeasurePaletteError(marked.frame(), palette, &error));
    EXPECT_FALSE(PaletteStillFits(reference, error));

    const Picture chart = FlatColors(20);
    const RgbaFrame chartFrame = chart.frame();
    ASSERT_TRUE(Quantize(&chartFrame, 1, QuantizeOptions{}, &palette));
    ASSERT_TRUE(MeasurePaletteError(chartFrame, palette, &reference));
    EXPECT_EQ(reference.max, 0u);
    ASSERT_TRUE(MeasurePaletteError(chartFrame, palette, &error));
    EXPECT_TRUE(PaletteStillFits(reference, error));
    Picture nudged = chart;
    nudged.at(3, 3)[2] ^= 1;
    ASSERT_TRUE(MeasurePaletteError(nudged.frame(), palette, &error));
    EXPECT_FALSE(PaletteStillFits(reference, error));
}

// A remap told the limit of a kept palette decides as PaletteStillFits on
// the whole frame does; it stops early on a frame the palette cannot fit
// (a colour it lacks, in the middle or in the last row only, or every
// pixel a little off), before it has mapped the rows between every eighth,
// and on a frame it fits it maps every row as without the limit.
TEST(PaletteFit, RemapGivesUpOnlyWhereThePaletteCannotFit) {
    const Picture pic = PhotoLike(120, 90, 8);
    const RgbaFrame frame = pic.frame();
    QuantizeOptions quantize;
    quantize.maxColors = 64;
    Palette palette;
    ASSERT_TRUE(Quantize(&frame, 1, quantize, &palette));
    PaletteError reference;
    ASSERT_TRUE(MeasurePaletteError(frame, palette, &reference));

    Picture shaded = pic, marked = pic, brighter = pic, bottom = pic;
    for (std::uint32_t x = 30; x < 34; ++x) bottom.Put(x, 89, Rgb{255, 0, 255});
    for (std::size_t i = 0; i < shaded.rgba.size(); i += 4) shaded.rgba[i + 1] ^= static_cast<std::uint8_t>(i >> 2 & 1);
    for (std::uint32_t y = 20; y < 26; ++y) {
        for (std::uint32_t x = 100; x < 106; ++x) marked.Put(x, y, Rgb{255, 0, 255});
    }
    for (std::size_t i = 0; i < brighter.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) brighter.rgba[i + c] = static_cast<std::uint8_t>(std::min(255, brighter.rgba[i + c] + 16));
    }
    struct Case {
        const char* what;
        const Picture* picture;
        bool fits;
    };
    const Case cases[] = {{"same", &pic, true}, {"shaded", &shaded, true}, {"marked", &marked, false},
                          {"brighter", &brighter, false}, {"marked in the last row", &bottom, false}};
    const FitLimit limit = FitLimitFor(reference, 120 * 90);
    for (const Case& c : cases) {
        for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
            RemapOptions options;
            options.dither = dither;
            std::vector<std::uint8_t> whole(120 * 90), cut(120 * 90, 200);
            PaletteError full, partial;
            ASSERT_TRUE(Remap(c.picture->frame(), palette, options, whole.data(), 120, &full));
            options.giveUp = &limit;
            ASSERT_TRUE(Remap(c.picture->frame(), palette, options, cut.data(), 120, &partial));
            EXPECT_EQ(PaletteStillFits(reference, full), c.fits) << c.what;
            EXPECT_EQ(PaletteStillFits(reference, partial), c.fits) << c.what;
            if (c.fits) {
                EXPECT_EQ(cut, whole) << c.what;
                EXPECT_EQ(partial.max, full.max) << c.what;
            } else {
                EXPECT_EQ(cut[45 * 120 + 1], 200) << c.what << ": a row between the early ones was mapped";
            }
        }
    }
}

// Bands of rows mapped apart, each with a search of its own and in any
// order, give the indices of one Remap over the frame, and their errors add
// up to its figure exactly; a band past the limit says so.
TEST(RemapRows, BandsInAnyOrderGiveTheWholeFramesIndicesAndError) {
    Picture pic = PhotoLike(83, 57, 9);
    for (std::uint32_t y = 10; y < 20; ++y) {
        for (std::uint32_t x = 0; x < 83; x += 3) pic.Put(x, y, Rgb{0, 0, 0}, 0);
    }
    const Palette palette = RandomPalette(37, 4);
    const std::size_t stride = 90;
    for (Dither dither : {Dither::kNone, Dither::kOrdered}) {
        for (int transparent : {-1, 37}) {
            RemapOptions options;
            options.dither = dither;
            options.transparentIndex = transparent;
            std::vector<std::uint8_t> whole(stride * 57, 1), banded(stride * 57, 1);
            PaletteError full;
            ASSERT_TRUE(Remap(pic.frame(), palette, options, whole.data(), stride, &full));
            // Bands of 1, 7 and 49 rows, the last one first.
            const std::uint32_t cuts[] = {0, 1, 8, 57};
            RowsError sum;
            for (int band = 2; band >= 0; --band) {
                PaletteSearch search(palette);
                ASSERT_TRUE(search.ok());
                RowsError part;
                RemapRows(pic.frame(), palette, options, search, cuts[band], cuts[band + 1], banded.data(), stride,
                          &part);
                EXPECT_FALSE(part.past);
                sum.sum += part.sum;
                sum.count += part.count;
                sum.max = std::max(sum.max, part.max);
            }
            EXPECT_EQ(banded, whole) << static_cast<int>(dither) << " " << transparent;
            const PaletteError added = ErrorOf(sum);
            EXPECT_EQ(added.mean, full.mean);
            EXPECT_EQ(added.max, full.max);
            EXPECT_EQ(sum.count, transparent < 0 ? 83u * 57 : 83u * 57 - 10 * 28);

            // A band whose own error passes the limit stops and is past; so
            // does one told to stop by another.
            FitLimit limit;
            limit.max = full.max;
            limit.sum = full.mean;  // less than any two rows' error
            options.giveUp = &limit;
            PaletteSearch search(palette);
            RowsError past;
            RemapRows(pic.frame(), palette, options, search, 0, 57, banded.data(), stride, &past);
            EXPECT_TRUE(past.past);
            EXPECT_EQ(ErrorOf(past).max, UINT32_MAX);
            EXPECT_LT(past.count, 83u * 57);
            options.giveUp = nullptr;
            const std::atomic<bool> abandon{true};
            RowsError told;
            RemapRows(pic.frame(), palette, options, search, 0, 57, banded.data(), stride, &told, &abandon);
            EXPECT_TRUE(told.past);
            EXPECT_EQ(told.count, 0u);
        }
    }
}

}  // namespace
}  // namespace brisolent::color
