#include "color/nearest_color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <random>
#include <vector>

namespace brisolent::color {
namespace {

// The rule itself: least squared distance, first index on ties.
int PlainNearest(const std::vector<RGBQUAD>& table, int blue, int green, int red) {
    int best = INT_MAX, bestIndex = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        int db = table[i].rgbBlue - blue, dg = table[i].rgbGreen - green, dr = table[i].rgbRed - red;
        int d = db * db + dg * dg + dr * dr;
        if (d < best) best = d, bestIndex = static_cast<int>(i);
    }
    return bestIndex;
}

RGBQUAD RandomEntry(std::mt19937& random) {
    std::uint32_t v = random();
    return RGBQUAD{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                   0};
}

// Colours on the faces of the search's cells (8 levels a side) and of their
// groups of 16, where a popularity palette's bin centres (16k + 8) tie.
std::vector<RGBQUAD> CellFaces() {
    std::vector<RGBQUAD> colours;
    const int levels[] = {0, 7, 8, 15, 16, 23, 24, 100, 127, 128, 135, 136, 247, 248, 255};
    for (int b : levels)
        for (int g : levels)
            for (int r : levels) {
                colours.push_back(RGBQUAD{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                                          static_cast<std::uint8_t>(r), 0});
            }
    return colours;
}

TEST(NearestColor, EqualsThePlainRuleOnRandomPalettesAndPictures) {
    std::mt19937 random(2024);
    struct Kind {
        const char* name;
        std::uint32_t count;
        int distinct;  // colours drawn from this many (0: any), so that ties occur
        int spread;    // entries within this distance of mid-grey (0: anywhere)
        int centres;   // > 0: this many bin centres in bin order, then the popularity ramp
    } kinds[] = {
        {"256 anywhere", 256, 0, 0, 0},
        {"255 anywhere", 255, 0, 0, 0},
        {"256 from 40 colours", 256, 40, 0, 0},
        {"256 near grey", 256, 0, 12, 0},
        {"256 bin centres", 256, 0, 0, 256},
        {"90 bin centres and the ramp", 256, 0, 0, 90},
        {"16 anywhere", 16, 0, 0, 0},
        {"4 from 2 colours", 4, 2, 0, 0},
        {"2 anywhere", 2, 0, 0, 0},
        {"2 alike", 2, 1, 0, 0},
        {"1 colour", 1, 0, 0, 0},
    };
    const std::vector<RGBQUAD> faces = CellFaces();
    // Reset to each table in turn after it has built cells for the tables
    // before: it must answer as a new search does.
    std::optional<NearestColor> reset;
    for (const Kind& kind : kinds) {
        for (int round = 0; round < 3; ++round) {
            std::vector<RGBQUAD> pool;
            for (int i = 0; i < kind.distinct; ++i) pool.push_back(RandomEntry(random));
            std::vector<RGBQUAD> table;
            if (kind.centres > 0) {
                // As BuildPopularityPalette lays them out.
                std::vector<unsigned> bins(4096);
                for (unsigned bin = 0; bin < 4096; ++bin) bins[bin] = bin;
                std::shuffle(bins.begin(), bins.end(), random);
                bins.resize(kind.centres);
                std::sort(bins.begin(), bins.end());
                for (unsigned bin : bins) {
                    table.push_back(RGBQUAD{static_cast<std::uint8_t>((bin >> 8) * 16 + 8),
                                            static_cast<std::uint8_t>(((bin >> 4) & 15) * 16 + 8),
                                            static_cast<std::uint8_t>((bin & 15) * 16 + 8), 0});
                }
                const unsigned step = kind.centres < 256 ? 255 / (256 - kind.centres) : 0;
                for (unsigned p = table.size(); p < kind.count; ++p) {
                    const auto c = static_cast<std::uint8_t>(p * step);
                    table.push_back(RGBQUAD{c, static_cast<std::uint8_t>(256 - c), c, 0});
                }
            }
            for (std::uint32_t i = static_cast<std::uint32_t>(table.size()); i < kind.count; ++i) {
                RGBQUAD e = kind.distinct ? pool[random() % pool.size()] : RandomEntry(random);
                if (kind.spread) {
                    e.rgbBlue = static_cast<std::uint8_t>(128 - kind.spread + e.rgbBlue % (2 * kind.spread));
                    e.rgbGreen = static_cast<std::uint8_t>(128 - kind.spread + e.rgbGreen % (2 * kind.spread));
                    e.rgbRed = static_cast<std::uint8_t>(128 - kind.spread + e.rgbRed % (2 * kind.spread));
                }
                table.push_back(e);
            }
            // The second round with the search that is reset, the last with
            // a pool of 64 quads, which fills early and leaves later cells to
            // the search over the whole table.
            std::optional<NearestColor> made;
            if (round == 1 && reset) {
                reset->Reset(table.data(), kind.count);
            } else {
                (round == 1 ? reset : made).emplace(table.data(), kind.count, round == 2 ? 64 : UINT32_MAX);
            }
            NearestColor& nearest = round == 1 ? *reset : *made;
            ASSERT_TRUE(nearest.ok());
            int mismatches = 0;
            // Random colours, the cell faces, the entries themselves and
            // their neighbours, and every colour twice so that answers from
            // built cells are checked too.
            std::vector<RGBQUAD> picture = faces;
            for (int i = 0; i < 60000; ++i) picture.push_back(RandomEntry(random));
            for (const RGBQUAD& e : table) {
                picture.push_back(e);
                picture.push_back(RGBQUAD{static_cast<std::uint8_t>(e.rgbBlue ^ 1), e.rgbGreen,
                                          static_cast<std::uint8_t>(e.rgbRed + 1), 0});
            }
            for (int pass = 0; pass < 2; ++pass) {
                for (const RGBQUAD& c : picture) {
                    int expected = PlainNearest(table, c.rgbBlue, c.rgbGreen, c.rgbRed);
                    if (nearest.Find(c.rgbBlue, c.rgbGreen, c.rgbRed) != expected && ++mismatches <= 5) {
                        ADD_FAILURE() << kind.name << ": colour " << int(c.rgbBlue) << "," << int(c.rgbGreen) << ","
                                      << int(c.rgbRed) << " expected " << expected;
                    }
                }
            }
            EXPECT_EQ(mismatches, 0) << kind.name;
        }
    }
}

TEST(NearestColor, ExactMatchesAndTiesGoToTheLowestIndex) {
    const std::vector<RGBQUAD> table = {{10, 20, 30, 0}, {200, 0, 0, 0}, {10, 20, 30, 0},
                                        {200, 0, 0, 9}, {2, 0, 0, 0},    {0, 0, 0, 0}};
    NearestColor nearest(table.data(), static_cast<std::uint32_t>(table.size()));
    ASSERT_TRUE(nearest.ok());
    EXPECT_EQ(nearest.Find(10, 20, 30), 0);
    EXPECT_EQ(nearest.Find(200, 0, 0), 1);  // the reserved byte is no part of the colour
    EXPECT_EQ(nearest.Find(0, 0, 0), 5);
    EXPECT_EQ(nearest.Find(1, 0, 0), 4);    // 1 from entries 4 and 5
}

}  // namespace
}  // namespace brisolent::color
