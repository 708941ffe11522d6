#include "gif/inter_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gif/records.h"
#include "lzw/code_stream.h"
#include "support/gif_composite.h"
#include "support/gif_decode.h"
#include "support/memory_sink.h"
#include "support/scratch.h"

namespace brisolent::gif {
namespace {

using testing::Composite;
using testing::DecodeGif;
using testing::Opaque;
using testing::Screen32;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Targets, and the GIF that planned frames make.

struct Target {
    Target(Screen32 p, std::uint32_t d = 10, bool r = true, Rect o = Rect{})
        : pixels(std::move(p)), delay(d), room(r), own(o) {}
    Screen32 pixels;  // clear pixels are 0
    std::uint32_t delay;
    bool room;
    Rect own;  // a frame smaller than the screen: where it was drawn; empty: everywhere
};

struct Animation {
    std::uint32_t width = 0, height = 0;
    std::vector<Target> targets;
};

// The target as a caller hands it in: RGBA with alpha anywhere from 0 to 127
// for clear pixels (under a stray colour) and from 128 to 255 for opaque ones.
Bytes ToRgba(const Screen32& pixels, std::mt19937& random) {
    Bytes rgba(pixels.size() * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        std::uint32_t p = pixels[i];
        std::uint32_t noise = random();
        rgba[4 * i] = p == 0 ? static_cast<std::uint8_t>(noise) : static_cast<std::uint8_t>(p);
        rgba[4 * i + 1] = p == 0 ? static_cast<std::uint8_t>(noise >> 8) : static_cast<std::uint8_t>(p >> 8);
        rgba[4 * i + 2] = p == 0 ? static_cast<std::uint8_t>(noise >> 16) : static_cast<std::uint8_t>(p >> 16);
        rgba[4 * i + 3] = static_cast<std::uint8_t>(p == 0 ? (noise >> 24) % 128 : 128 + (noise >> 24) % 128);
    }
    return rgba;
}

struct Written {
    Rect rect;
    std::vector<Pixel> pixels;
    std::uint16_t delay;
    Disposal disposal;
    bool transparent;
    std::uint64_t target;
    bool repeat;
};

// Puts planned frames into a GIF: no global table, a local table of 256
// entries per frame, the transparent index 0 when the frame has clear pixels.
class GifBuilder : public FrameWriter {
public:
    GifBuilder(std::uint32_t width, std::uint32_t height) {
        WriteSignature(sink_);
        std::uint8_t screen[screen::kSize];
        BuildScreenDescriptor(screen, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 8, false);
        sink_.Append(screen, sizeof screen);
        WriteLoopExtension(sink_);
    }

    const char* WriteFrame(const PlannedFrame& frame) override {
        const std::size_t count = static_cast<std::size_t>(frame.rect.width) * frame.rect.height;
        // Without pixels the keys give every one.
        std::vector<Pixel> fromKeys;
        const Pixel* pixels = frame.pixels;
        if (pixels == nullptr) {
            if (frame.keys == nullptr) return "neither pixels nor keys";
            for (std::size_t i = 0; i < count; ++i) fromKeys.push_back(frame.keyColors[frame.keys[i]]);
            pixels = fromKeys.data();
        }
        if (frame.indices != nullptr) {
            // They index the target's table to each colour written.
            ++framesWithIndices;
            for (std::uint32_t y = 0; y < frame.rect.height; ++y) {
                for (std::uint32_t x = 0; x < frame.rect.width; ++x) {
                    const Pixel p = pixels[static_cast<std::size_t>(y) * frame.rect.width + x];
                    const std::uint8_t i = frame.indices[y * frame.indexStride + x];
                    if (p != kClear && (palettes == nullptr || (*palettes)[frame.target][i] != p)) ++wrongIndices;
                }
            }
        }
        if (frame.keys != nullptr) {
            // Each key stands for one colour, the one written, and each
            // colour has one key.
            ++framesWithKeys;
            std::map<Pixel, std::uint8_t> keyOf;
            for (std::size_t i = 0; i < count; ++i) {
                const Pixel p = pixels[i];
                const std::uint8_t key = frame.keys[i];
                if (frame.keyColors[key] != p || keyOf.emplace(p, key).first->second != key) ++wrongKeys;
            }
        }
        frames.push_back(Written{frame.rect, std::vector<Pixel>(pixels, pixels + count), frame.delay,
                                 frame.disposal, frame.transparent, frame.target, frame.repeat});
        std::map<Pixel, std::uint8_t> index;
        RGBQUAD table[256]{};
        unsigned used = frame.transparent ? 1 : 0;
        for (std::size_t i = 0; i < count; ++i) {
            Pixel p = pixels[i];
            if (p == kClear || index.count(p) != 0) continue;
            if (used == 256) return "more than 256 colours";
            table[used] = RGBQUAD{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                  static_cast<std::uint8_t>(p), 0};
            index[p] = static_cast<std::uint8_t>(used++);
        }
        // Rows bottom row first, as the LZW writer takes them.
        Bytes rows(count);
        for (std::uint32_t y = 0; y < frame.rect.height; ++y) {
            for (std::uint32_t x = 0; x < frame.rect.width; ++x) {
                Pixel p = pixels[static_cast<std::size_t>(y) * frame.rect.width + x];
                rows[static_cast<std::size_t>(frame.rect.height - 1 - y) * frame.rect.width + x] =
                    p == kClear ? 0 : index[p];
            }
        }
        FrameOptions options{};
        options.disposal = static_cast<std::uint8_t>(frame.disposal);
        options.transparent = frame.transparent ? 1 : 0;
        options.delay[0] = static_cast<std::uint8_t>(frame.delay);
        options.delay[1] = static_cast<std::uint8_t>(frame.delay >> 8);
        std::uint8_t descriptor[descriptor::kSize];
        BuildImageDescriptor(descriptor, static_cast<std::uint16_t>(frame.rect.left),
                             static_cast<std::uint16_t>(frame.rect.top), static_cast<std::uint16_t>(frame.rect.width),
                             static_cast<std::uint16_t>(frame.rect.height), 8, true, false);
        WriteFrameHeader(sink_, options, descriptor);
        WriteColorTable(sink_, table, 256);
        lzw::CodeStreamState state;
        state.width = static_cast<std::uint16_t>(frame.rect.width);
        state.height = static_cast<std::uint16_t>(frame.rect.height);
        state.bitsPerPixel = 8;
        if (!lzw::WriteImageData(sink_, rows.data(), &state, frame.rect.width, false)) return "out of memory";
        return nullptr;
    }

    Bytes Finish() {
        WriteTrailer(sink_);
        return sink_.bytes;
    }

    std::vector<Written> frames;
    // The table of each target given as indices.
    const std::vector<std::vector<Pixel>>* palettes = nullptr;
    int framesWithIndices = 0, wrongIndices = 0;
    int framesWithKeys = 0, wrongKeys = 0;

private:
    testing::MemorySink sink_;
};

struct Planned {
    Bytes gif;
    std::vector<Written> frames;
    int framesWithKeys = 0, wrongKeys = 0;  // see PlannedFrame::keys
};

Planned Plan(const Animation& animation, const PlanOptions& options, bool loops = false) {
    FramePlanner planner;
    GifBuilder builder(animation.width, animation.height);
    EXPECT_EQ(planner.Start(animation.width, animation.height, options), nullptr);
    std::mt19937 random(7);
    for (const Target& target : animation.targets) {
        Bytes rgba = ToRgba(target.pixels, random);
        const char* reason = planner.Add(rgba.data(), animation.width * 4u, target.delay, target.room, builder,
                                         target.own.empty() ? nullptr : &target.own);
        EXPECT_EQ(reason, nullptr) << reason;
    }
    EXPECT_EQ(planner.Finish(builder, loops), nullptr);
    return Planned{builder.Finish(), builder.frames, builder.framesWithKeys, builder.wrongKeys};
}

// The same through AddIndexed wherever a target covers the screen: each
// target given as indices into a table of its colours in order of first
// appearance.
Planned PlanIndexed(const Animation& animation, const PlanOptions& options, int* framesWithIndices,
                    int* wrongIndices, RowRunner* rows = nullptr) {
    FramePlanner planner;
    planner.ShareRows(rows);
    GifBuilder builder(animation.width, animation.height);
    std::vector<std::vector<Pixel>> palettes;
    builder.palettes = &palettes;
    EXPECT_EQ(planner.Start(animation.width, animation.height, options), nullptr);
    for (const Target& target : animation.targets) {
        std::vector<Pixel> table;
        std::map<Pixel, std::uint8_t> index;
        Bytes indices;
        for (Pixel p : target.pixels) {
            if (index.count(p) == 0) {
                index[p] = static_cast<std::uint8_t>(table.size());
                table.push_back(p);
            }
            indices.push_back(index[p]);
        }
        table.resize(256, Opaque(1, 2, 3));  // entries no pixel uses
        palettes.push_back(table);
        const char* reason = nullptr;
        if (target.own.empty()) {
            reason = planner.AddIndexed(indices.data(), animation.width, table.data(), target.delay, target.room,
                                        builder);
        } else {
            reason = planner.AddPixels(target.pixels.data(), target.delay, target.room, builder, &target.own);
        }
        EXPECT_EQ(reason, nullptr) << reason;
    }
    EXPECT_EQ(planner.Finish(builder, true), nullptr);
    *framesWithIndices = builder.framesWithIndices;
    *wrongIndices = builder.wrongIndices;
    return Planned{builder.Finish(), builder.frames, builder.framesWithKeys, builder.wrongKeys};
}

// Consecutive equal screens as one, their delays added: what a viewer
// sees over time.
std::vector<std::pair<Screen32, std::uint64_t>> Collapse(const std::vector<std::pair<Screen32, std::uint64_t>>& in) {
    std::vector<std::pair<Screen32, std::uint64_t>> out;
    for (const auto& shown : in) {
        if (!out.empty() && out.back().first == shown.first) {
            out.back().second += shown.second;
        } else {
            out.push_back(shown);
        }
    }
    return out;
}

// `passes` > 1: the frames played again without clearing the screen, as
// some viewers loop.
std::vector<std::pair<Screen32, std::uint64_t>> Decoded(const Bytes& gif, int passes = 1) {
    testing::DecodedGif decoded = DecodeGif(gif);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    const std::vector<testing::DecodedFrame> once = decoded.frames;
    for (int pass = 1; pass < passes; ++pass) decoded.frames.insert(decoded.frames.end(), once.begin(), once.end());
    std::vector<std::pair<Screen32, std::uint64_t>> shown;
    for (const testing::ShownFrame& frame : Composite(decoded)) shown.emplace_back(frame.screen, frame.delay);
    return shown;
}

std::vector<std::pair<Screen32, std::uint64_t>> Expected(const Animation& animation, int passes = 1) {
    std::vector<std::pair<Screen32, std::uint64_t>> shown;
    for (int pass = 0; pass < passes; ++pass) {
        for (const Target& target : animation.targets) shown.emplace_back(target.pixels, target.delay);
    }
    return shown;
}

// What a viewer sees over time equals the targets over time; on failure,
// the first screen that differs ('P' where the viewer shows colour and the
// target is clear, 'q' the other way).
void ExpectSameViews(const std::vector<std::pair<Screen32, std::uint64_t>>& shown, const Animation& animation,
                     int passes = 1) {
    auto a = Collapse(shown), b = Collapse(Expected(animation, passes));
    EXPECT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
        if (a[k] == b[k]) continue;
        std::string picture;
        for (std::uint32_t y = 0; y < animation.height; ++y) {
            for (std::uint32_t x = 0; x < animation.width; ++x) {
                Pixel p = a[k].first[y * animation.width + x], q = b[k].first[y * animation.width + x];
                picture += p == q ? (p ? '#' : '.') : (p == 0 ? 'q' : q == 0 ? 'P' : 'x');
            }
            picture += '\n';
        }
        ADD_FAILURE() << "view " << k << " delay " << a[k].second << " for " << b[k].second << "\n" << picture;
        return;
    }
}

// Every frame is a legal image: inside the screen, delay in range, no
// transparent index where the table has no room for it.
void CheckFrames(const Animation& animation, const Planned& run) {
    bool anyRoom = false;
    for (const Target& target : animation.targets) anyRoom |= target.room;
    for (const Written& frame : run.frames) {
        EXPECT_FALSE(frame.rect.empty());
        EXPECT_LE(frame.rect.left + frame.rect.width, animation.width);
        EXPECT_LE(frame.rect.top + frame.rect.height, animation.height);
        bool anyClear = false;
        for (Pixel p : frame.pixels) {
            anyClear |= p == kClear;
            EXPECT_TRUE(p == kClear || (p >> 24) == 0xFF);
        }
        EXPECT_EQ(frame.transparent, anyClear || (frame.disposal == Disposal::kBackground && anyRoom));
        if (!anyRoom && !frame.repeat) {
            EXPECT_FALSE(frame.transparent);
        }
        // The colours are the target's own, at the same places (so they fit
        // its table); a frame that repeats one is all transparent.
        ASSERT_LT(frame.target, animation.targets.size());
        const Screen32& target = animation.targets[frame.target].pixels;
        for (std::uint32_t y = 0; y < frame.rect.height; ++y) {
            for (std::uint32_t x = 0; x < frame.rect.width; ++x) {
                Pixel p = frame.pixels[y * frame.rect.width + x];
                if (frame.repeat) {
                    EXPECT_EQ(p, kClear);
                } else if (p != kClear) {
                    std::uint32_t sx = frame.rect.left + x, sy = frame.rect.top + y;
                    EXPECT_EQ(p, target[sy * animation.width + sx]);
                    const Rect& own = animation.targets[frame.target].own;
                    if (!own.empty()) {
                        EXPECT_TRUE(sx >= own.left && sx < own.left + own.width && sy >= own.top &&
                                    sy < own.top + own.height);
                    }
                }
            }
        }
    }
    std::uint64_t last = 0;
    for (const Written& frame : run.frames) {
        EXPECT_GE(frame.target, last);  // in order
        last = frame.target;
    }
}

// ---------------------------------------------------------------------------
// Animations of each kind, from a seed.

std::uint32_t RandomColour(std::mt19937& random, int colours) {
    std::uint32_t c = random() % colours;
    return Opaque(static_cast<std::uint8_t>(c * 37), static_cast<std::uint8_t>(c * 91 + 5),
                  static_cast<std::uint8_t>(c * 53 + 11));
}

void FillRect(Screen32& s, std::uint32_t width, int left, int top, int w, int h, std::uint32_t colour) {
    int height = static_cast<int>(s.size() / width);
    for (int y = top; y < top + h; ++y) {
        for (int x = left; x < left + w; ++x) {
            if (x >= 0 && y >= 0 && x < static_cast<int>(width) && y < height) s[y * width + x] = colour;
        }
    }
}

// A desktop: a patterned background, typing in a box, a moving cursor,
// pauses (the same picture again).
Animation ScreenRecording(unsigned seed, std::uint32_t width = 48, std::uint32_t height = 32, int frames = 24) {
    std::mt19937 random(seed);
    Animation a{width, height, {}};
    Screen32 screen(width * height);
    for (std::uint32_t i = 0; i < screen.size(); ++i) screen[i] = ((i / width) % 8 == 0) ? Opaque(200, 200, 210) : Opaque(250, 250, 250);
    int cx = 5, cy = 5;
    for (int f = 0; f < frames; ++f) {
        Screen32 s = screen;
        if (random() % 3 != 0) {
            int x = random() % width, y = random() % height;
            FillRect(screen, width, x, y, 1 + random() % 4, 1 + random() % 3, RandomColour(random, 4));
            s = screen;
        }
        if (random() % 2 == 0) {
            cx = (cx + random() % 5) % width;
            cy = (cy + random() % 3) % height;
        }
        FillRect(s, width, cx, cy, 2, 3, Opaque(0, 0, 0));
        a.targets.push_back(Target{s, static_cast<std::uint32_t>(1 + random() % 20), true});
    }
    return a;
}

// Sprites over a clear background that come, move and go: clear pixels
// where an earlier frame was opaque.
Animation Sprites(unsigned seed, std::uint32_t width = 40, std::uint32_t height = 24, int frames = 30) {
    std::mt19937 random(seed);
    Animation a{width, height, {}};
    struct Sprite {
        int x, y, w, h;
        std::uint32_t colour;
        bool visible;
    };
    std::vector<Sprite> sprites;
    for (int i = 0; i < 3; ++i) {
        sprites.push_back(Sprite{static_cast<int>(random() % width), static_cast<int>(random() % height),
                                 1 + static_cast<int>(random() % 8), 1 + static_cast<int>(random() % 6),
                                 RandomColour(random, 8), true});
    }
    for (int f = 0; f < frames; ++f) {
        Screen32 s(width * height, 0);
        for (Sprite& sp : sprites) {
            switch (random() % 6) {
                case 0: sp.visible = !sp.visible; break;
                case 1: case 2: sp.x += static_cast<int>(random() % 7) - 3; sp.y += static_cast<int>(random() % 5) - 2; break;
                default: break;
            }
            if (sp.visible) FillRect(s, width, sp.x, sp.y, sp.w, sp.h, sp.colour);
        }
        a.targets.push_back(Target{s, static_cast<std::uint32_t>(random() % 8), true});
    }
    return a;
}

// Anything: few colours, clear pixels appearing and vanishing anywhere,
// frames repeated, long and zero delays.
Animation Noise(unsigned seed, std::uint32_t width, std::uint32_t height, int frames) {
    std::mt19937 random(seed);
    Animation a{width, height, {}};
    Screen32 s(width * height);
    for (std::uint32_t& p : s) p = random() % 4 == 0 ? 0 : RandomColour(random, 5);
    static const std::uint32_t kDelays[] = {0, 1, 7, 65535, 70000, 200000};
    for (int f = 0; f < frames; ++f) {
        int changes = random() % 4 == 0 ? 0 : 1 + random() % (1 + s.size() / 3);
        for (int c = 0; c < changes; ++c) s[random() % s.size()] = random() % 3 == 0 ? 0 : RandomColour(random, 5);
        a.targets.push_back(Target{s, kDelays[random() % 6], true});
    }
    return a;
}

// 256 colours and not one clear pixel: no room for a transparent index.
Animation FullTable(unsigned seed) {
    std::mt19937 random(seed);
    Animation a{16, 16, {}};
    Screen32 s(256);
    for (std::uint32_t i = 0; i < 256; ++i) s[i] = Opaque(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 9);
    for (int f = 0; f < 8; ++f) {
        for (int c = 0; c < 6; ++c) std::swap(s[random() % 256], s[random() % 256]);
        a.targets.push_back(Target{s, 5, false});
    }
    return a;
}

// Colours that wander a few steps either way around a base each frame, as
// noise from a camera does, with a patch that really changes.
Animation Flicker(unsigned seed) {
    std::mt19937 random(seed);
    Animation a{12, 10, {}};
    for (int f = 0; f < 12; ++f) {
        Screen32 s(a.width * a.height);
        for (std::uint32_t i = 0; i < s.size(); ++i) {
            int v = 100 + static_cast<int>(i % 7) * 20 + static_cast<int>(random() % 9) - 4;
            s[i] = Opaque(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v + 3), static_cast<std::uint8_t>(v - 3));
        }
        FillRect(s, a.width, f % 10, 2, 2, 2, RandomColour(random, 3));
        a.targets.push_back(Target{s, 4, true});
    }
    return a;
}

// Frames smaller than the screen drawn over the picture before (their
// transparent pixels show it), between whole-screen frames with clear parts.
Animation Subframes(unsigned seed) {
    std::mt19937 random(seed);
    Animation a{20, 14, {}};
    Screen32 s(a.width * a.height, 0);
    for (int f = 0; f < 24; ++f) {
        unsigned kind = f == 0 ? 1 : random() % 4;
        Rect own;
        if (kind == 0 || kind == 3) {
            own.left = random() % a.width;
            own.top = random() % a.height;
            own.width = 1 + random() % (a.width - own.left);
            own.height = 1 + random() % (a.height - own.top);
            int base = static_cast<int>(random() % 40);
            for (std::uint32_t y = own.top; y < own.top + own.height; ++y) {
                for (std::uint32_t x = own.left; x < own.left + own.width; ++x) {
                    if (random() % 3 != 0) s[y * a.width + x] = RandomColour(random, 4 + base);
                }
            }
        } else if (kind == 1) {
            for (std::uint32_t& p : s) p = random() % 3 == 0 ? 0 : RandomColour(random, 6);
        }  // else: the same picture again
        a.targets.push_back(Target{s, static_cast<std::uint32_t>(random() % 9), true, own});
    }
    return a;
}

std::vector<Animation> AllKinds() {
    std::vector<Animation> all;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        all.push_back(ScreenRecording(seed));
        all.push_back(Sprites(seed));
        all.push_back(Noise(seed, 9, 7, 20));
        all.push_back(Noise(seed + 100, 1 + seed % 3, 1 + seed / 3, 12));
        all.push_back(FullTable(seed));
        all.push_back(Flicker(seed));
        all.push_back(Subframes(seed));
    }
    // every target clear, and a single frame
    all.push_back(Animation{5, 4, {Target{Screen32(20, 0), 3, true}, Target{Screen32(20, 0), 4, true}}});
    all.push_back(Animation{3, 3, {Target{Screen32(9, Opaque(1, 2, 3)), 65536, true}}});
    return all;
}

const PlanOptions kLossless[] = {
    {true, 0, Transparency::kTrial},  {false, 0, Transparency::kNone}, {false, 0, Transparency::kAll},
    {false, 0, Transparency::kRuns},  {false, 0, Transparency::kTrial}, {false, 0, Transparency::kMatch},
};

// ---------------------------------------------------------------------------

TEST(InterFrame, WithinErrorIsARedmeanDistanceInStepsOfGrey) {
    struct Case {
        Pixel a, b;
        int maxError;
        bool expected;
    } cases[] = {
        {Opaque(10, 20, 30), Opaque(10, 20, 30), 0, true},
        {Opaque(10, 20, 30), Opaque(10, 20, 31), 0, false},
        {kClear, kClear, 0, true},
        {kClear, Opaque(0, 0, 0), 255, false},  // clear never matches a colour
        {Opaque(0, 0, 0), kClear, 255, false},
        {Opaque(100, 100, 100), Opaque(104, 104, 104), 4, true},  // a step of grey n is distance n
        {Opaque(100, 100, 100), Opaque(105, 105, 105), 4, false},
        {Opaque(0, 0, 0), Opaque(255, 255, 255), 255, true},
        // a step of green is 2/3 of a step; red weighs more where red is high, blue where it is low
        {Opaque(0, 100, 0), Opaque(0, 106, 0), 4, true},
        {Opaque(0, 100, 0), Opaque(0, 107, 0), 4, false},
        {Opaque(250, 0, 0), Opaque(240, 0, 0), 5, false},
        {Opaque(10, 0, 0), Opaque(0, 0, 0), 5, true},
        {Opaque(0, 0, 250), Opaque(0, 0, 240), 5, false},
        {Opaque(250, 0, 250), Opaque(250, 0, 240), 5, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithinError(c.a, c.b, c.maxError), c.expected) << std::hex << c.a << " " << c.b << std::dec << " "
                                                                 << c.maxError;
    }
}

TEST(InterFrame, BoxesHoldExactlyTheDifferingPixels) {
    const std::uint32_t w = 7, h = 5;
    Screen32 screen(w * h, Opaque(9, 9, 9));
    struct Case {
        std::vector<std::pair<int, Pixel>> changes;  // index, new value
        int maxError;
        Rect changed, holes;
    } cases[] = {
        {{}, 0, Rect{}, Rect{}},
        {{{0, Opaque(9, 9, 10)}}, 0, Rect{0, 0, 1, 1}, Rect{}},
        {{{0, Opaque(9, 9, 10)}}, 1, Rect{}, Rect{}},  // within the error: unchanged
        {{{34, kClear}}, 5, Rect{6, 4, 1, 1}, Rect{6, 4, 1, 1}},
        {{{8, kClear}, {26, Opaque(0, 0, 0)}}, 0, Rect{1, 1, 5, 3}, Rect{1, 1, 1, 1}},
        {{{13, Opaque(1, 1, 1)}, {21, kClear}, {15, Opaque(200, 9, 9)}}, 50, Rect{0, 2, 2, 2}, Rect{0, 3, 1, 1}},
    };
    for (const Case& c : cases) {
        Screen32 target = screen;
        for (const auto& change : c.changes) target[change.first] = change.second;
        EXPECT_EQ(ChangedBox(target.data(), screen.data(), w, h, c.maxError), c.changed) << c.changes.size();
        EXPECT_EQ(HoleBox(target.data(), screen.data(), w, h), c.holes) << c.changes.size();
    }
}

TEST(InterFrame, ExactBoxIsTheBoundsOfTheChangesAtAnyColumn) {
    // Changes at random places in rows wider than the four pixels the
    // search steps by, so that each column, near either end or the middle,
    // is the first or the last one of some row.
    const std::uint32_t w = 37, h = 9;
    std::mt19937 random(41);
    const Screen32 screen(w * h, Opaque(9, 9, 9));
    for (int trial = 0; trial < 300; ++trial) {
        Screen32 target = screen;
        Bounds expected;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const std::uint32_t x = random() % w, y = random() % h;
            target[y * w + x] = Opaque(9, 9, 10);
            expected.Add(x, y);
        }
        ASSERT_EQ(ChangedBox(target.data(), screen.data(), w, h, 0), expected.ToRect()) << "trial " << trial;
    }
}

TEST(InterFrame, CompressedSizeIsWhatTheEncoderWrites) {
    // One colour compresses to a few bytes; a run of clear pixels inside a
    // textured row costs less than the texture it replaces.
    std::vector<Pixel> flat(64 * 8, Opaque(1, 2, 3));
    std::vector<Pixel> texture(64 * 8);
    std::mt19937 random(3);
    for (Pixel& p : texture) p = RandomColour(random, 16);
    std::vector<Pixel> holed = texture;
    for (std::size_t i = 64; i < 64 * 7; ++i) holed[i] = kClear;
    std::size_t flatSize = CompressedSize(flat.data(), 64, 8);
    EXPECT_GT(flatSize, 3u);
    EXPECT_LT(flatSize, 40u);
    EXPECT_LT(CompressedSize(holed.data(), 64, 8), CompressedSize(texture.data(), 64, 8) / 2);
    // Labels with gaps between them code as the colours they stand for.
    lzw::IndexRowEncoder coder;
    std::vector<std::uint8_t> labels(64 * 8), scratch(64 * 8);
    std::map<Pixel, std::uint8_t> label;
    for (std::size_t i = 0; i < texture.size(); ++i) {
        if (label.count(texture[i]) == 0) label[texture[i]] = static_cast<std::uint8_t>(250 - 13 * label.size());
        labels[i] = label[texture[i]];
    }
    EXPECT_EQ(LabelsCompressedSize(labels.data(), 64, 8, coder, scratch.data()), CompressedSize(texture.data(), 64, 8));
    // Labels that fit the fewest bits for their number, in another order
    // and with gaps (12 colours in 0 to 15), code to the same size as well.
    std::vector<Pixel> twelve(64 * 8);
    for (Pixel& p : twelve) p = RandomColour(random, 12);
    const std::uint8_t spread[12] = {15, 3, 9, 0, 14, 6, 1, 12, 10, 4, 7, 13};
    std::map<Pixel, std::uint8_t> spreadLabel;
    for (std::size_t i = 0; i < twelve.size(); ++i) {
        if (spreadLabel.count(twelve[i]) == 0) {
            const std::size_t k = spreadLabel.size();
            ASSERT_LT(k, 12u);
            spreadLabel[twelve[i]] = spread[k];
        }
        labels[i] = spreadLabel[twelve[i]];
    }
    ASSERT_GT(spreadLabel.size(), 8u);  // four bits, as 0 to 15 take
    EXPECT_EQ(LabelsCompressedSize(labels.data(), 64, 8, coder, scratch.data()), CompressedSize(twelve.data(), 64, 8));
    EXPECT_EQ(CompressedSize(texture.data(), 64, 8, coder, scratch.data()), CompressedSize(texture.data(), 64, 8));
    // Flat runs on a width that is no multiple of eight, with one colour
    // only among the first eight pixels and one only in the last: nine
    // colours, each of which counts (eight would take a bit less a code).
    std::vector<Pixel> runs(37 * 5);
    for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = Opaque(static_cast<std::uint8_t>(10 * (i / 24 % 7)), 0, 0);
    runs[3] = Opaque(0, 1, 0);
    runs.back() = Opaque(0, 2, 0);
    std::map<Pixel, std::uint8_t> runLabel;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runLabel.count(runs[i]) == 0) runLabel[runs[i]] = static_cast<std::uint8_t>(250 - 13 * runLabel.size());
        labels[i] = runLabel[runs[i]];
    }
    ASSERT_EQ(runLabel.size(), 9u);
    EXPECT_EQ(LabelsCompressedSize(labels.data(), 37, 5, coder, scratch.data()), CompressedSize(runs.data(), 37, 5));
    // 257 distinct values have no table.
    std::vector<Pixel> many(257);
    for (std::uint32_t i = 0; i < 257; ++i) many[i] = i == 0 ? kClear : Opaque(static_cast<std::uint8_t>(i), i > 255, 0);
    EXPECT_EQ(CompressedSize(many.data(), 257, 1), 0u);
    EXPECT_GT(CompressedSize(many.data(), 256, 1), 256u);
}

// Writes, decodes with giflib, composites, and compares what a viewer sees
// with every target, over every kind of animation and every option.
TEST(InterFrame, LosslessPlansShowEveryTargetForItsWholeDelay) {
    int animationIndex = 0, framesWithKeys = 0;
    for (const Animation& animation : AllKinds()) {
        for (const PlanOptions& options : kLossless) {
            SCOPED_TRACE("animation " + std::to_string(animationIndex) + " whole " + std::to_string(options.whole) +
                         " transparency " + std::to_string(static_cast<int>(options.transparency)));
            // Looping: played twice without clearing between, still right.
            Planned run = Plan(animation, options, true);
            CheckFrames(animation, run);
            ExpectSameViews(Decoded(run.gif, 2), animation, 2);
            EXPECT_EQ(run.wrongKeys, 0);
            framesWithKeys += run.framesWithKeys;
            for (const Written& frame : run.frames) EXPECT_LE(frame.delay, kMaxDelay);
            if (options.whole) {
                // one frame per target, each the whole screen, besides the
                // frames that carry delays too long for one
                std::size_t longDelays = 0;
                for (const Target& t : animation.targets) longDelays += t.delay / (kMaxDelay + 1);
                EXPECT_EQ(run.frames.size(), animation.targets.size() + longDelays);
                EXPECT_EQ(run.frames[0].rect, (Rect{0, 0, animation.width, animation.height}));
            }
        }
        ++animationIndex;
    }
    // Frames chosen by trial carry what was chosen as keys.
    EXPECT_GT(framesWithKeys, 0);
}

// Targets given as indices plan the same frames as the same targets given
// as colours; without a loss threshold the frames carry the indices, which
// name each colour written.
TEST(InterFrame, IndexedTargetsPlanAsColoursDo) {
    int animationIndex = 0;
    for (const Animation& animation : AllKinds()) {
        for (const PlanOptions& options :
             {PlanOptions{false, 0, Transparency::kMatch}, PlanOptions{false, 0, Transparency::kNone},
              PlanOptions{true, 0, Transparency::kTrial}, PlanOptions{false, 8, Transparency::kMatch}}) {
            SCOPED_TRACE("animation " + std::to_string(animationIndex) + " maxError " +
                         std::to_string(options.maxError));
            int withIndices = 0, wrong = 0;
            const Planned indexed = PlanIndexed(animation, options, &withIndices, &wrong);
            const Planned colours = Plan(animation, options, true);
            ASSERT_EQ(indexed.frames.size(), colours.frames.size());
            for (std::size_t k = 0; k < indexed.frames.size(); ++k) {
                const Written &a = indexed.frames[k], &b = colours.frames[k];
                EXPECT_EQ(a.rect, b.rect) << k;
                EXPECT_EQ(a.pixels, b.pixels) << k;
                EXPECT_EQ(a.delay, b.delay) << k;
                EXPECT_EQ(a.disposal, b.disposal) << k;
                EXPECT_EQ(a.transparent, b.transparent) << k;
                EXPECT_EQ(a.target, b.target) << k;
            }
            EXPECT_EQ(indexed.gif, colours.gif);
            EXPECT_EQ(wrong, 0);
            bool anyWhole = false;
            for (const Target& t : animation.targets) anyWhole |= t.own.empty();
            if (options.maxError > 0 || !anyWhole) {
                EXPECT_EQ(withIndices, 0);
            } else {
                EXPECT_GT(withIndices, 0);
            }
        }
        ++animationIndex;
    }
}

// Runs the bands last first, in two slots, and keeps the most bands of one
// call.
class ReversedBands final : public RowRunner {
public:
    void Run(unsigned bands, Job job, void* context) override {
        most = std::max(most, bands);
        for (unsigned band = bands; band-- > 0;) job(context, band, band % 2);
    }
    unsigned slots() const override { return 2; }
    unsigned most = 0;
};

// The passes over a target and over a box run in bands of rows: whatever
// order the bands run in, the frames are those of one pass, for targets
// given as indices and as pixels (every other one), small boxes and boxes
// across every band, with and without clear pixels.
TEST(InterFrame, BandsInAnyOrderPlanTheSameFrames) {
    constexpr std::uint32_t kWidth = 512, kHeight = 384;  // three bands
    for (Animation animation : {Sprites(3, kWidth, kHeight, 12), Noise(4, kWidth, kHeight, 6)}) {
        for (std::size_t k = 1; k < animation.targets.size(); k += 2) {
            animation.targets[k].own = Rect{0, 0, kWidth, kHeight};
        }
        for (const PlanOptions& options :
             {PlanOptions{false, 0, Transparency::kMatch}, PlanOptions{false, 0, Transparency::kTrial},
              PlanOptions{false, 0, Transparency::kRuns}, PlanOptions{false, 6, Transparency::kMatch}}) {
            SCOPED_TRACE("transparency " + std::to_string(static_cast<int>(options.transparency)) + " maxError " +
                         std::to_string(options.maxError));
            int withIndices = 0, wrong = 0;
            const Planned serial = PlanIndexed(animation, options, &withIndices, &wrong);
            ReversedBands rows;
            const Planned banded = PlanIndexed(animation, options, &withIndices, &wrong, &rows);
            EXPECT_EQ(rows.most, 3u);
            ASSERT_EQ(banded.frames.size(), serial.frames.size());
            for (std::size_t k = 0; k < banded.frames.size(); ++k) {
                const Written &a = banded.frames[k], &b = serial.frames[k];
                EXPECT_EQ(a.rect, b.rect) << k;
                EXPECT_EQ(a.pixels, b.pixels) << k;
                EXPECT_EQ(a.disposal, b.disposal) << k;
                EXPECT_EQ(a.transparent, b.transparent) << k;
            }
            EXPECT_EQ(banded.gif, serial.gif);
            EXPECT_EQ(wrong, 0);
            // What the bands found, joined, is right: played twice (it
            // loops), the viewer sees every target.
            CheckFrames(animation, banded);
            if (options.maxError == 0) ExpectSameViews(Decoded(banded.gif, 2), animation, 2);
        }
    }
}

// With a loss threshold, each pixel a viewer sees is within it of the
// target shown at that moment, clear exactly where the target is clear.
TEST(InterFrame, LossyPlansStayWithinTheThresholdOfEveryTarget) {
    for (int maxError : {3, 20}) {
      for (Transparency rule : {Transparency::kNone, Transparency::kTrial}) {
        int animationIndex = 0;
        for (const Animation& animation : AllKinds()) {
            SCOPED_TRACE("animation " + std::to_string(animationIndex++) + " maxError " + std::to_string(maxError));
            Planned run = Plan(animation, PlanOptions{false, maxError, rule});
            CheckFrames(animation, run);
            auto shown = Decoded(run.gif);
            // Walk both timelines; zero-length targets are never on screen.
            std::uint64_t totalShown = 0, totalTargets = 0;
            for (const auto& s : shown) totalShown += s.second;
            for (const Target& t : animation.targets) totalTargets += t.delay;
            ASSERT_EQ(totalShown, totalTargets);
            std::size_t j = 0;
            std::uint64_t shownStart = 0, targetStart = 0;
            for (const Target& target : animation.targets) {
                const std::uint64_t end = targetStart + target.delay;
                while (j < shown.size() && shownStart < end) {
                    const std::uint64_t shownEnd = shownStart + shown[j].second;
                    if (shownEnd > targetStart) {
                        for (std::size_t p = 0; p < target.pixels.size(); ++p) {
                            ASSERT_TRUE(WithinError(shown[j].first[p], target.pixels[p], maxError))
                                << "pixel " << p << " target at " << targetStart;
                        }
                    }
                    if (shownEnd > end) break;
                    shownStart = shownEnd;
                    ++j;
                }
                targetStart = end;
            }
        }
      }
    }
}

// Noise within the threshold is left alone: far fewer bytes.
TEST(InterFrame, LossThresholdLeavesSmallChangesAlone) {
    // image data only: the test's writer gives every frame a full table
    auto imageBytes = [](const Planned& run) {
        std::size_t total = 0;
        for (const Written& f : run.frames) total += CompressedSize(f.pixels.data(), f.rect.width, f.rect.height);
        return total;
    };
    Animation flicker = Flicker(5);
    std::size_t lossless = imageBytes(Plan(flicker, PlanOptions{}));
    std::size_t lossy = imageBytes(Plan(flicker, PlanOptions{false, 8, Transparency::kTrial}));
    EXPECT_LT(lossy * 2, lossless) << lossy << " " << lossless;
}

// The small cases where the plan itself is known.
TEST(InterFrame, PlansTheBoxTheDelayAndTheDisposal) {
    const std::uint32_t w = 8, h = 6;
    const Pixel grey = Opaque(128, 128, 128), red = Opaque(255, 0, 0), blue = Opaque(0, 0, 255);
    Screen32 base(w * h, grey);
    Screen32 onePixel = base;
    onePixel[3 * w + 5] = red;

    // One pixel changes: a 1x1 frame there. The same picture again: no frame.
    Animation a{w, h, {Target{base, 10}, Target{onePixel, 20}, Target{onePixel, 30}}};
    Planned run = Plan(a, PlanOptions{});
    ASSERT_EQ(run.frames.size(), 2u);
    EXPECT_EQ(run.frames[0].rect, (Rect{0, 0, w, h}));
    EXPECT_EQ(run.frames[1].rect, (Rect{5, 3, 1, 1}));
    EXPECT_EQ(run.frames[1].delay, 50);
    EXPECT_EQ(run.frames[0].disposal, Disposal::kNone);

    // Long delays: 40000 + 40000 of one picture is 65535 and a frame that
    // changes nothing for the rest.
    Animation b{w, h, {Target{base, 40000}, Target{base, 40000}}};
    run = Plan(b, PlanOptions{});
    ASSERT_EQ(run.frames.size(), 2u);
    EXPECT_EQ(run.frames[0].delay, 65535);
    EXPECT_EQ(run.frames[1].delay, 14465);
    EXPECT_EQ(run.frames[1].rect, (Rect{0, 0, 1, 1}));

    // Two sprites on a clear screen; the second changes colour, then the
    // first goes. The frame that changed the second must clear the first on
    // its way out: its box grows to hold it and its disposal restores the
    // background, which clears the second too, so the last frame redraws it.
    Screen32 both(w * h, 0), changed(w * h, 0), gone(w * h, 0);
    both[1 * w + 1] = red;
    both[4 * w + 6] = blue;
    changed[1 * w + 1] = red;
    changed[4 * w + 6] = grey;
    gone[4 * w + 6] = grey;
    Animation c{w, h, {Target{both, 10}, Target{changed, 10}, Target{gone, 10}}};
    run = Plan(c, PlanOptions{});
    ASSERT_EQ(run.frames.size(), 3u);
    EXPECT_EQ(run.frames[0].rect, (Rect{1, 1, 6, 4}));
    EXPECT_EQ(run.frames[0].disposal, Disposal::kNone);
    EXPECT_EQ(run.frames[1].rect, (Rect{1, 1, 6, 4}));
    EXPECT_EQ(run.frames[1].disposal, Disposal::kBackground);
    EXPECT_EQ(run.frames[2].rect, (Rect{6, 4, 1, 1}));
    ExpectSameViews(Decoded(run.gif), c);

    // An all-clear first target is still a frame.
    Animation d{w, h, {Target{Screen32(w * h, 0), 10}}};
    run = Plan(d, PlanOptions{});
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_TRUE(run.frames[0].transparent);
}

// Unchanged pixels in long runs become transparent; a lone unchanged pixel
// between changed ones keeps its colour under the runs rule.
TEST(InterFrame, TransparencyChoiceFollowsItsRule) {
    const std::uint32_t w = 12, h = 1;
    const Pixel a = Opaque(1, 1, 1), b = Opaque(2, 2, 2);
    Screen32 first(w, a), second(w, a);
    // changed at 0, 2 and 11; unchanged at 1 (alone) and 3..10 (a run of 8)
    second[0] = second[2] = second[11] = b;
    Animation animation{w, h, {Target{first, 1}, Target{second, 1}}};
    struct Case {
        Transparency rule;
        std::vector<bool> clear;
    } cases[] = {
        {Transparency::kNone, std::vector<bool>(12, false)},
        {Transparency::kAll, {false, true, false, true, true, true, true, true, true, true, true, false}},
        {Transparency::kRuns, {false, false, false, true, true, true, true, true, true, true, true, false}},
    };
    for (const Case& c : cases) {
        Planned run = Plan(animation, PlanOptions{false, 0, c.rule});
        ASSERT_EQ(run.frames.size(), 2u);
        ASSERT_EQ(run.frames[1].rect, (Rect{0, 0, 12, 1}));
        for (std::uint32_t x = 0; x < w; ++x) {
            EXPECT_EQ(run.frames[1].pixels[x] == kClear, c.clear[x]) << static_cast<int>(c.rule) << " x " << x;
        }
    }
}

// The coder's parse: a free pixel between equal fixed ones takes their value,
// so that the row is one run; fixed pixels never change, free ones take one
// of their two values.
TEST(InterFrame, MatchFreeFollowsTheStringBeingMatched) {
    lzw::StringTable table;
    ASSERT_TRUE(table.Allocate());
    const Pixel a = Opaque(9, 9, 9), b = Opaque(200, 0, 0);
    for (Pixel fixed : {a, kClear}) {
        const Pixel option = fixed == a ? kClear : b;  // the free pixel's other value
        std::vector<Pixel> chosen(64), other(64);
        for (std::size_t i = 0; i < 64; ++i) {
            chosen[i] = i % 2 == 0 ? fixed : option;
            other[i] = fixed;
        }
        MatchFree(chosen.data(), other.data(), chosen.size(), table);
        for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(chosen[i], fixed) << i;
    }
    std::mt19937 random(5);
    std::vector<Pixel> chosen(5000), other(5000), before;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        chosen[i] = RandomColour(random, 6);
        other[i] = random() % 3 == 0 ? kClear : chosen[i];
    }
    before = chosen;
    // The same choices over labels, numbered here from the last value seen.
    std::map<Pixel, std::uint8_t> label;
    std::vector<std::uint8_t> chosenLabels(chosen.size()), otherLabels(chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        for (Pixel p : {chosen[i], other[i]}) {
            if (label.count(p) == 0) label[p] = static_cast<std::uint8_t>(6 - label.size());
        }
        chosenLabels[i] = label[chosen[i]];
        otherLabels[i] = label[other[i]];
    }
    MatchFreeLabels(chosenLabels.data(), otherLabels.data(), chosen.size(), 7, table);
    MatchFree(chosen.data(), other.data(), chosen.size(), table);
    for (std::size_t i = 0; i < chosen.size(); ++i) EXPECT_EQ(chosenLabels[i], label[chosen[i]]) << i;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        EXPECT_TRUE(chosen[i] == before[i] || chosen[i] == other[i]) << i;
        if (before[i] == other[i]) {
            EXPECT_EQ(chosen[i], before[i]) << i;
        }
    }
}

// Pillow composites what we write the same way.
TEST(InterFrame, PillowShowsEveryTarget) {
    testing::ScratchDir dir;
    std::vector<Animation> animations = {ScreenRecording(11), Sprites(12), Noise(13, 9, 7, 16)};
    for (Animation& animation : animations) {
        // Pillow reports durations in milliseconds, and GIF delays of 0 as 0.
        for (Target& t : animation.targets) t.delay = t.delay % 300;
    }
    int n = 0;
    for (const Animation& animation : animations) {
        Planned run = Plan(animation, PlanOptions{});
        std::string path = dir.File("a" + std::to_string(n++) + ".gif");
        testing::WriteFileBytes(path, run.gif);
        std::string command =
            std::string(BRISOLENT_TEST_PYTHON) + " " + BRISOLENT_TEST_DIR + "/support/pillow_rgba.py " + path;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::vector<std::pair<Screen32, std::uint64_t>> shown;
        std::vector<char> line(animation.width * animation.height * 8 + 64);
        while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
            unsigned long duration = 0;
            char hex[8];
            int offset = 0;
            ASSERT_EQ(std::sscanf(line.data(), "%lu %n", &duration, &offset), 1);
            Screen32 screen(animation.width * animation.height);
            for (std::size_t p = 0; p < screen.size(); ++p) {
                unsigned rgba[4];
                for (int k = 0; k < 4; ++k) {
                    std::memcpy(hex, line.data() + offset + 8 * p + 2 * k, 2);
                    hex[2] = 0;
                    rgba[k] = static_cast<unsigned>(std::strtoul(hex, nullptr, 16));
                }
                screen[p] = rgba[3] == 0 ? 0 : Opaque(rgba[0], rgba[1], rgba[2]);
            }
            shown.emplace_back(screen, duration / 10);
        }
        ASSERT_EQ(pclose(pipe), 0);
        ExpectSameViews(shown, animation);
    }
}

}  // namespace
}  // namespace brisolent::gif
