// The adaptive palette's working memory, kept from frame to frame: a frame
// refused for want of memory leaves the kept palette, and its search, as
// they were.
#include <gtest/gtest.h>

#include <vector>

#include "color/rgba_pictures.h"
#include "gif/adaptive_colors.h"
#include "support/fault_plan.h"

namespace brisolent::gif {
namespace {

using color::testing::PhotoLike;
using color::testing::Picture;

struct Reduced {
    unsigned count = 0;
    int transparent = -1;
    std::vector<std::uint8_t> indices;
    std::vector<std::uint32_t> colors;
    bool operator==(const Reduced& o) const {
        return count == o.count && transparent == o.transparent && indices == o.indices && colors == o.colors;
    }
};

Reduced Reduce(AdaptivePalette& adaptive, const Picture& pic) {
    Reduced r;
    r.indices.assign(static_cast<std::size_t>(pic.width) * pic.height, 0);
    r.colors.assign(256, 0);
    SerialRows rows;
    r.count = adaptive.Reduce(pic.frame(), r.indices.data(), pic.width, r.colors.data(), &r.transparent, rows);
    r.colors.resize(r.count);
    return r;
}

// Every allocation of a frame that needs a new palette failed in turn,
// through the quantiser and the mapping (diffusion allocates its own): the
// frame is refused, and the frame before it, given again, comes out as it
// did, on the palette kept for it.
TEST(AdaptivePaletteFaults, ARefusedFrameLeavesTheKeptPaletteAndItsSearch) {
    const Picture first = PhotoLike(90, 70, 1), other = PhotoLike(90, 70, 9);
    for (color::Dither dither : {color::Dither::kNone, color::Dither::kDiffusion}) {
        AdaptiveOptions options;
        options.dither = dither;
        AdaptivePalette clean(options);
        ASSERT_NE(Reduce(clean, first).count, 0u);
        const Reduced again = Reduce(clean, first);
        ASSERT_NE(again.count, 0u);
        ASSERT_EQ(clean.palettesMade(), 1u);
        for (int n = 1;; ++n) {
            AdaptivePalette adaptive(options);
            ASSERT_NE(Reduce(adaptive, first).count, 0u);
            Reduced refused;
            bool fired;
            {
                brisolent::testing::FaultPlan plan;
                plan.failAllocation = n;
                refused = Reduce(adaptive, other);
                fired = plan.fired;
            }
            if (!fired) {
                EXPECT_NE(refused.count, 0u);
                EXPECT_EQ(adaptive.palettesMade(), 2u) << "the other picture needs a palette of its own";
                EXPECT_GE(n, 2);
                break;
            }
            EXPECT_EQ(refused.count, 0u) << "allocation " << n;
            EXPECT_TRUE(Reduce(adaptive, first) == again) << "allocation " << n;
            EXPECT_EQ(adaptive.palettesMade(), 1u) << "allocation " << n;
        }
    }
}

}  // namespace
}  // namespace brisolent::gif
