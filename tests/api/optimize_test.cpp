// The encoder object writing only what changed (optimize 0, the default):
// what a viewer sees over time is what the same frames written whole show,
// exactly, or within max_error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "api/encoder_support.h"
#include "brisolent.h"
#include "gif/inter_frame.h"
#include "support/gif_decode.h"

namespace brisolent::testing {
namespace {

using View = std::pair<std::vector<std::uint8_t>, std::uint64_t>;  // a screen and how long it shows

std::vector<View> Views(const Bytes& gif) {
    const DecodedGif decoded = DecodeGif(gif);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    std::vector<View> views;
    const auto screens = Screens(decoded);
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (!views.empty() && views.back().first == screens[i]) {
            views.back().second += decoded.frames[i].delay;
        } else {
            views.emplace_back(screens[i], decoded.frames[i].delay);
        }
    }
    return views;
}

brisolent_config Config(std::int32_t optimize, std::int32_t palette = 0, std::int32_t dither = 0,
                        std::int32_t maxError = 0) {
    brisolent_config c = WriteConfig(nullptr);
    c.optimize = optimize;
    c.palette = palette;
    c.dither = dither;
    c.max_error = maxError;
    return c;
}

// A desktop: a patterned background where a few blocks change, a pointer
// moves, and the picture stays the same now and then.
std::vector<RgbaPicture> Desktop(std::uint32_t w, std::uint32_t h, unsigned seed, int frames) {
    std::mt19937 random(seed);
    RgbaPicture screen = Blocks(w, h, 12, seed);
    std::vector<RgbaPicture> out;
    for (int f = 0; f < frames; ++f) {
        if (random() % 3 != 0) {
            const std::uint32_t x = random() % (w - 4), y = random() % (h - 4);
            for (std::uint32_t k = 0; k < 6; ++k) {
                std::uint8_t* p = screen.at(x + k % 3, y + k / 3);
                p[0] = static_cast<std::uint8_t>(random());
                p[1] = 40;
            }
        }
        RgbaPicture shown = screen;
        const std::uint32_t px = (f * 5) % (w - 3), py = (f * 3) % (h - 4);
        for (std::uint32_t k = 0; k < 12; ++k) {
            std::uint8_t* p = shown.at(px + k % 3, py + k / 3);
            p[0] = p[1] = p[2] = 0;
        }
        shown.delay = 1 + random() % 9;
        out.push_back(shown);
    }
    return out;
}

// Every content kind, with and without transparency, whole frames and
// smaller ones: the viewer sees the same screens for the same time as with
// every frame written whole, whatever the palette and dither.
TEST(Optimize, ViewersSeeWhatWholeFramesShow) {
    const std::uint32_t w = 30, h = 20;
    RgbaPicture opaque = Blocks(w, h, 9, 1);
    RgbaPicture small = Blocks(8, 6, 5, 2);
    small.x = 20;
    small.y = 12;
    Punch(small, [](std::uint32_t x, std::uint32_t) { return x == 0; });
    RgbaPicture holed = Blocks(w, h, 12, 3);
    Punch(holed, [](std::uint32_t x, std::uint32_t y) { return x > 10 && y > 5; });
    RgbaPicture corner = Blocks(5, 5, 3, 4);
    RgbaPicture full256 = Blocks(10, 4, 256, 5);
    full256.x = 3;
    full256.y = 15;
    RgbaPicture gradient = Gradient(w, h);
    Punch(gradient, [](std::uint32_t x, std::uint32_t) { return x % 7 == 0; });
    RgbaPicture sprite = Blocks(w, h, 4, 6);
    Punch(sprite, [](std::uint32_t x, std::uint32_t y) { return x < 12 || y > 14; });
    RgbaPicture moved = Blocks(w, h, 4, 6);
    Punch(moved, [](std::uint32_t x, std::uint32_t y) { return x > 18 || y > 14; });
    // A box of 100 colours new each frame, clear pixels going and coming
    // back: the colours kept from frame to frame pass 256.
    std::vector<RgbaPicture> churn;
    for (unsigned f = 0; f < 6; ++f) {
        RgbaPicture p = Blocks(w, h, 9, 1);
        for (std::uint32_t k = 0; k < 100; ++k) {
            std::uint8_t* px = p.at(k % 20, k / 20);
            px[0] = static_cast<std::uint8_t>(k);
            px[1] = static_cast<std::uint8_t>(f * 40);
            px[2] = 7;
        }
        if (f % 2 == 0) Punch(p, [](std::uint32_t x, std::uint32_t y) { return x > 24 && y > 10; });
        churn.push_back(p);
    }
    std::vector<std::vector<RgbaPicture>> sequences = {
        churn,
        {opaque, small, holed},
        {opaque, small, corner, holed, small, gradient, opaque},
        {holed, holed, small, holed},
        {opaque, full256, holed},
        {sprite, moved, sprite, holed, sprite, sprite},
        {gradient, gradient, small, gradient},
        Desktop(40, 30, 1, 16),
    };
    for (auto& sequence : sequences) {
        for (std::size_t i = 0; i < sequence.size(); ++i) sequence[i].delay += static_cast<std::uint32_t>(i % 4);
    }
    struct Mode {
        std::int32_t palette, dither;
    } modes[] = {{BRISOLENT_PALETTE_DEFAULT, BRISOLENT_DITHER_DEFAULT},
                 {BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_DIFFUSION},
                 {BRISOLENT_PALETTE_CUBE, BRISOLENT_DITHER_NONE},
                 {BRISOLENT_PALETTE_POPULARITY, BRISOLENT_DITHER_DEFAULT}};
    for (const Mode& m : modes) {
        for (std::size_t s = 0; s < sequences.size(); ++s) {
            const Bytes whole = EncodePictures(sequences[s], Config(-1, m.palette, m.dither));
            const Bytes optimized = EncodePictures(sequences[s], Config(0, m.palette, m.dither));
            ASSERT_FALSE(optimized.empty());
            EXPECT_TRUE(Views(optimized) == Views(whole))
                << "sequence " << s << " palette " << m.palette << " dither " << m.dither;
        }
    }
}

// A small change on a still screen costs a small frame; the same picture
// again costs nothing but its delay.
TEST(Optimize, AStillScreenCostsOnlyItsChanges) {
    const std::vector<RgbaPicture> desktop = Desktop(120, 80, 3, 20);
    const std::size_t whole = EncodePictures(desktop, Config(-1)).size();
    const Bytes optimized = EncodePictures(desktop, Config(0));
    EXPECT_LT(optimized.size() * 4, whole) << optimized.size() << " of " << whole;

    std::vector<RgbaPicture> still(5, Blocks(64, 48, 30, 2));
    for (RgbaPicture& p : still) p.delay = 20000;
    const DecodedGif gif = DecodeGif(EncodePictures(still, Config(0)));
    ASSERT_TRUE(gif.ok);
    // 100000 hundredths: one frame of 65535 and one that only waits.
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.frames[0].delay + gif.frames[1].delay, 100000);
    EXPECT_EQ(gif.frames[1].width * gif.frames[1].height, 1);
}

// The first frame's table gives low entries to the colours the second
// frame changes pixels to: a block painted in the first frame's rarest
// colour is then written on the global table with 2-bit codes.
TEST(Optimize, TheFirstTableFavoursTheColoursOfTheNextChange) {
    std::vector<RgbaPicture> frames(2, Blocks(64, 48, 40, 4));
    std::map<std::uint32_t, int> uses;
    auto colour = [](const std::uint8_t* p) { return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16); };
    for (std::uint32_t y = 0; y < 48; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) ++uses[colour(frames[0].at(x, y))];
    }
    ASSERT_GT(uses.size(), 32u);
    std::uint32_t rarest = uses.begin()->first;
    for (const auto& use : uses) {
        if (use.second < uses[rarest]) rarest = use.first;
    }
    for (std::uint32_t y = 20; y < 24; ++y) {
        for (std::uint32_t x = 30; x < 36; ++x) {
            std::uint8_t* p = frames[1].at(x, y);
            if (colour(p) == rarest) continue;
            p[0] = static_cast<std::uint8_t>(rarest);
            p[1] = static_cast<std::uint8_t>(rarest >> 8);
            p[2] = static_cast<std::uint8_t>(rarest >> 16);
        }
    }
    frames[0].delay = frames[1].delay = 10;
    const Bytes gif = EncodePictures(frames, Config(0));
    EXPECT_EQ(Views(gif), Views(EncodePictures(frames, Config(-1))));
    const DecodedGif decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.frames.size(), 2u);
    EXPECT_TRUE(decoded.frames[1].localPalette.empty());
    for (std::uint8_t index : decoded.frames[1].indices) EXPECT_LT(index, 4) << static_cast<int>(index);
}

// A picture painted from sets of colours: `paint(x, y)` gives the set (below
// 4) and the colour in it (below 255).
template <typename Paint>
RgbaPicture Painted(std::uint32_t w, std::uint32_t h, Paint paint) {
    RgbaPicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::pair<unsigned, unsigned> c = paint(x, y);
            std::uint8_t* px = p.at(x, y);
            px[0] = static_cast<std::uint8_t>(c.second + 1);
            px[1] = static_cast<std::uint8_t>(80 * c.first);
            px[2] = static_cast<std::uint8_t>(255 - c.second);
            px[3] = 255;
        }
    }
    p.delay = 10;
    return p;
}

// The colours a change brings that the first frame lacks go into the
// global table: after the first frame's own where the table then costs no
// more than a table of the change's own, or else in its place (the first
// frame carrying its own table) together with the rest of the changed
// picture's colours, so that the changes after it share it too.
TEST(Optimize, TheGlobalTableHoldsTheColoursOfTheNextChange) {
    const std::uint32_t w = 64, h = 48;
    auto pattern = [](std::uint32_t x, std::uint32_t y, unsigned colours, unsigned shift) {
        return (x * 7 + y * 13 + shift) % colours;
    };
    struct Case {
        const char* name;
        std::vector<RgbaPicture> frames;
        std::size_t globalEntries;
        std::vector<bool> local;  // which frames carry a table of their own
    };
    std::vector<Case> cases;
    // 40 colours, then a block of 10 others: one table of 64 serves both.
    auto block = [&](unsigned step) {
        return [=](std::uint32_t x, std::uint32_t y) {
            if (step == 1 && x >= 20 && x < 30 && y >= 10 && y < 20) return std::make_pair(2u, pattern(x, y, 10, 0));
            return std::make_pair(0u, pattern(x, y, 40, 0));
        };
    };
    cases.push_back({"fits", {Painted(w, h, block(0)), Painted(w, h, block(1))}, 64, {false, false}});
    // A strip of 20 colours beside 140 others, which then turn to 100 new
    // ones; then a block of the strip's colours among those. The first frame
    // keeps its 160 colours to itself; the global table of 128 holds the
    // 100, the transparent entry and the strip's 20, and serves both changes.
    auto paint = [&](unsigned step) {
        return [=](std::uint32_t x, std::uint32_t y) {
            if (x < 4 || (step == 2 && x >= 40 && x < 56 && y >= 8 && y < 30)) {
                return std::make_pair(0u, pattern(x, y, 20, x < 4 ? 0 : 3));
            }
            return step == 0 ? std::make_pair(1u, pattern(x, y, 140, 0)) : std::make_pair(2u, pattern(x, y, 100, 0));
        };
    };
    cases.push_back({"replaces",
                     {Painted(w, h, paint(0)), Painted(w, h, paint(1)), Painted(w, h, paint(2))},
                     128,
                     {true, false, false}});
    for (const Case& c : cases) {
        const Bytes gif = EncodePictures(c.frames, Config(0));
        const DecodedGif decoded = DecodeGif(gif);
        ASSERT_TRUE(decoded.ok) << c.name << ": " << decoded.error;
        ASSERT_EQ(decoded.frames.size(), c.frames.size()) << c.name;
        EXPECT_EQ(Screens(decoded), ExpectedScreens(c.frames, w, h)) << c.name;
        EXPECT_EQ(decoded.globalPalette.size(), c.globalEntries) << c.name;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(!decoded.frames[i].localPalette.empty(), c.local[i]) << c.name << " frame " << i;
        }
    }
}

// In a global table made for the first change, the colours drawn over the
// screen's large areas come first, and the transparent entry before them:
// a heading band and a page each get a block of 60 colours, and a later
// block of the page's colours is written with indices below 64 (6-bit
// codes), though the heading's colours came first on the screen. (The
// first frame's 142 colours and the change's 121 new ones do not fit one
// table: the first frame carries its own.)
TEST(Optimize, TheChangedColoursDrawnOverTheLargestAreasComeFirst) {
    const std::uint32_t w = 96, h = 64;
    auto pattern = [](std::uint32_t x, std::uint32_t y, unsigned shift) { return (x * 7 + y * 13 + shift) % 60; };
    auto paint = [&](int step) {
        return [=](std::uint32_t x, std::uint32_t y) {
            // A strip of 140 colours, which the change paints over in one.
            if (x >= 80) return step == 0 ? std::make_pair(1u, (x * 7 + y * 13) % 140) : std::make_pair(0u, 2u);
            if (step >= 1 && x >= 8 && x < 72 && y >= 2 && y < 14) return std::make_pair(2u, pattern(x, y, 0));
            if (step >= 1 && x >= 8 && x < 72 && y >= 24 && y < 36) return std::make_pair(3u, pattern(x, y, 0));
            if (step >= 2 && x >= 8 && x < 72 && y >= 44 && y < 56) return std::make_pair(3u, pattern(x, y, 5));
            return std::make_pair(0u, y < 16 ? 1u : 0u);  // the heading band and the page
        };
    };
    const std::vector<RgbaPicture> frames = {Painted(w, h, paint(0)), Painted(w, h, paint(1)),
                                             Painted(w, h, paint(2))};
    const DecodedGif decoded = DecodeGif(EncodePictures(frames, Config(0)));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.frames.size(), 3u);
    EXPECT_EQ(Screens(decoded), ExpectedScreens(frames, w, h));
    EXPECT_FALSE(decoded.frames[0].localPalette.empty());
    ASSERT_FALSE(decoded.globalPalette.empty());
    EXPECT_EQ(decoded.frames[1].transparentIndex, 0);
    EXPECT_TRUE(decoded.frames[2].localPalette.empty());
    for (std::uint8_t index : decoded.frames[2].indices) ASSERT_LT(index, 64) << static_cast<int>(index);
}

// The colours that the frames after the first come back to take low entries
// of the global table, though the first frame barely uses them: a pointer
// of a colour with two pixels in the first frame, moving over the page in
// the frames after a change elsewhere, is written on the global table with
// 2-bit codes, not with a table of its own.
TEST(Optimize, TheColoursTheFramesAfterTheFirstUseComeEarly) {
    const std::uint32_t w = 64, h = 48;
    auto paint = [&](int step) {
        return [=](std::uint32_t x, std::uint32_t y) {
            if (x < 8) return std::make_pair(1u, (x + 8 * y) % 60);  // a strip of 60 colours
            if (y == 46 && x >= 60 && x < 62) return std::make_pair(3u, 0u);
            if (step == 1 && x >= 20 && x < 26 && y >= 5 && y < 9) return std::make_pair(1u, 5u);
            const std::uint32_t px = 30 + 5 * static_cast<std::uint32_t>(step - 2);
            if (step >= 2 && x >= px && x < px + 3 && y >= 20 && y < 24) return std::make_pair(3u, 0u);
            return std::make_pair(0u, 0u);  // the page
        };
    };
    std::vector<RgbaPicture> frames;
    for (int step = 0; step < 6; ++step) frames.push_back(Painted(w, h, paint(step)));
    const DecodedGif decoded = DecodeGif(EncodePictures(frames, Config(0)));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.frames.size(), frames.size());
    EXPECT_EQ(Screens(decoded), ExpectedScreens(frames, w, h));
    EXPECT_EQ(decoded.globalPalette.size(), 64u);
    for (std::size_t i = 2; i < frames.size(); ++i) {
        EXPECT_TRUE(decoded.frames[i].localPalette.empty()) << "frame " << i;
        for (std::uint8_t index : decoded.frames[i].indices) ASSERT_LT(index, 4) << "frame " << i;
    }
}

// Walks the timelines of `whole` (every frame written whole) and `lossy`
// as a viewer shows them: at the start of each whole frame, every pixel on
// the lossy screen is within maxError of the whole one.
void ExpectShownWithin(const Bytes& whole, const Bytes& lossy, int maxError) {
    const DecodedGif a = DecodeGif(whole), b = DecodeGif(lossy);
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    const auto wanted = Screens(a), seen = Screens(b);
    std::size_t j = 0;
    std::uint64_t start = 0, end = b.frames[0].delay;
    for (std::size_t i = 0; i < wanted.size(); start += a.frames[i++].delay) {
        while (end <= start) end += b.frames[++j].delay;
        for (std::size_t k = 0; k < wanted[i].size(); k += 4) {
            auto pixel = [](const std::vector<std::uint8_t>& s, std::size_t at) {
                return s[at + 3] == 0 ? gif::kClear : gif::PackPixel(&s[at]);
            };
            ASSERT_TRUE(gif::WithinError(pixel(seen[j], k), pixel(wanted[i], k), maxError))
                << "frame " << i << " pixel " << k / 4 << " max_error " << maxError;
        }
    }
}

// With a loss threshold every displayed pixel of frames kept in their own
// colours stays within it of the frame given, however long the colours
// wander.
TEST(Optimize, LossThresholdHoldsOnScreen) {
    std::mt19937 random(4);
    std::vector<RgbaPicture> frames;
    RgbaPicture base = Blocks(24, 16, 20, 7);  // with the noise, at most 180 colours
    for (int f = 0; f < 12; ++f) {
        RgbaPicture p = base;
        for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
            const int d = static_cast<int>(random() % 9) - 4;
            for (int k = 0; k < 3; ++k) p.rgba[i + k] = static_cast<std::uint8_t>(std::min(255, std::max(0, p.rgba[i + k] + d)));
        }
        p.delay = 3;
        frames.push_back(p);
    }
    for (int maxError : {2, 6}) {
        const Bytes whole = EncodePictures(frames, Config(-1));
        const Bytes lossy = EncodePictures(frames, Config(0, 0, 0, maxError));
        ASSERT_FALSE(lossy.empty());
        ExpectShownWithin(whole, lossy, maxError);
        EXPECT_LT(lossy.size(), EncodePictures(frames, Config(0)).size());
    }
}

// A loss threshold costs no bytes, and what is shown stays within it:
// - a marker in the first frame's rarest colour moving over a still page
//   (the first table gives the marker's colour a low entry either way);
// - blocks of six colours whose every pixel is lifted by 0, 1 or 3 grey
//   levels afresh each frame, where the pixels kept within the threshold, written
//   transparent among changed ones, would break the coder's strings.
TEST(Optimize, LossThresholdWritesNoMoreThanLossless) {
    const RgbaPicture page = Blocks(64, 48, 40, 4);
    std::map<std::uint32_t, int> uses;
    auto colour = [](const std::uint8_t* p) { return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16); };
    for (std::size_t i = 0; i < page.rgba.size(); i += 4) ++uses[colour(&page.rgba[i])];
    std::uint32_t rarest = uses.begin()->first;
    for (const auto& use : uses) {
        if (use.second < uses[rarest]) rarest = use.first;
    }
    std::vector<RgbaPicture> marker;
    for (std::uint32_t f = 0; f < 8; ++f) {
        RgbaPicture p = page;
        for (std::uint32_t y = 20; y < 24 && f > 0; ++y) {
            for (std::uint32_t x = 6 * f; x < 6 * f + 6; ++x) {
                p.at(x, y)[0] = static_cast<std::uint8_t>(rarest);
                p.at(x, y)[1] = static_cast<std::uint8_t>(rarest >> 8);
                p.at(x, y)[2] = static_cast<std::uint8_t>(rarest >> 16);
            }
        }
        p.delay = 4;
        marker.push_back(p);
    }
    std::mt19937 random(3);
    std::vector<RgbaPicture> noise;
    for (int f = 0; f < 8; ++f) {
        RgbaPicture p{64, 48, std::vector<std::uint8_t>(64 * 48 * 4)};
        for (std::uint32_t y = 0; y < 48; ++y) {
            for (std::uint32_t x = 0; x < 64; ++x) {
                static const int kLevels[3] = {0, 1, 3};
                const int d = kLevels[random() % 3];
                const unsigned k = (x / 8 + y / 8 * 3) % 6;  // blocks of six colours
                std::uint8_t* px = p.at(x, y);
                px[0] = static_cast<std::uint8_t>(k * 40 + d);
                px[1] = static_cast<std::uint8_t>(200 - k * 30 + d);
                px[2] = static_cast<std::uint8_t>(k * 17 + 60 + d);
                px[3] = 255;
            }
        }
        p.delay = 4;
        noise.push_back(p);
    }
    const struct {
        const char* name;
        const std::vector<RgbaPicture>& frames;
    } cases[] = {{"marker", marker}, {"noise", noise}};
    for (const auto& c : cases) {
        const std::size_t lossless = EncodePictures(c.frames, Config(0)).size();
        const Bytes whole = EncodePictures(c.frames, Config(-1));
        for (int maxError : {1, 4, 12}) {
            const Bytes lossy = EncodePictures(c.frames, Config(0, 0, 0, maxError));
            ASSERT_FALSE(lossy.empty());
            EXPECT_LE(lossy.size(), lossless) << c.name << " max_error " << maxError;
            ExpectShownWithin(whole, lossy, maxError);
        }
    }
}

// Frames of many colours are reduced; two reductions of nearly the same
// colour can differ, so the threshold compares the colours before
// reduction: noise below it costs nothing more after the first frame.
TEST(Optimize, LossThresholdLooksThroughTheReduction) {
    std::mt19937 random(8);
    const RgbaPicture base = Gradient(48, 32);
    std::vector<RgbaPicture> frames;
    for (int f = 0; f < 8; ++f) {
        RgbaPicture p = base;
        for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
            const int d = static_cast<int>(random() % 5) - 2;
            for (int k = 0; k < 3; ++k) p.rgba[i + k] = static_cast<std::uint8_t>(std::min(255, std::max(0, p.rgba[i + k] + d)));
        }
        p.delay = 5;
        frames.push_back(p);
    }
    for (std::int32_t dither : {BRISOLENT_DITHER_ORDERED, BRISOLENT_DITHER_DIFFUSION}) {
        const std::size_t lossless = EncodePictures(frames, Config(0, 0, dither)).size();
        const DecodedGif lossy = DecodeGif(EncodePictures(frames, Config(0, 0, dither, 4)));
        ASSERT_TRUE(lossy.ok);
        // the first frame, then nothing: one frame shown for the whole time
        ASSERT_EQ(lossy.frames.size(), 1u) << "dither " << dither << ", lossless " << lossless << " bytes";
        EXPECT_EQ(lossy.frames[0].delay, 40);
    }
}

// Under error diffusion a small change would alter the pattern of all that
// follows it; pixels the caller did not change keep their colours, so each
// frame is only the box of what moved.
TEST(Optimize, ErrorDiffusionStaysStillWhereThePictureIs) {
    std::vector<RgbaPicture> frames;
    for (std::uint32_t f = 0; f < 6; ++f) {
        RgbaPicture p = Gradient(64, 40);
        for (std::uint32_t k = 0; k < 9; ++k) {
            std::uint8_t* px = p.at(10 + 4 * f + k % 3, 12 + k / 3);
            px[0] = 250;
            px[1] = px[2] = 10;
        }
        p.delay = 4;
        frames.push_back(p);
    }
    const DecodedGif gif = DecodeGif(EncodePictures(frames, Config(0, 0, BRISOLENT_DITHER_DIFFUSION)));
    ASSERT_TRUE(gif.ok);
    ASSERT_EQ(gif.frames.size(), 6u);
    for (std::size_t i = 1; i < gif.frames.size(); ++i) {
        // the square left 10 + 4(i-1) .. and came to 10 + 4i + 2, rows 12 to 14
        const DecodedFrame& f = gif.frames[i];
        EXPECT_GE(f.left, static_cast<int>(10 + 4 * (i - 1)));
        EXPECT_LE(f.left + f.width, static_cast<int>(10 + 4 * i + 3));
        EXPECT_GE(f.top, 12);
        EXPECT_LE(f.top + f.height, 15);
    }
}

}  // namespace
}  // namespace brisolent::testing
