// Every allocation of the adaptive palette's functions failed in turn: each
// reports the failure and leaves nothing behind, and the run after the last
// allocation succeeds.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "color/palette_fit.h"
#include "color/quantize.h"
#include "color/remap.h"
#include "rgba_pictures.h"
#include "support/fault_plan.h"

namespace brisolent::color {
namespace {

using testing::FlatColors;
using testing::PhotoLike;
using testing::Picture;

// Runs `call` with the Nth allocation failing for N = 1, 2, ... until a run
// makes no failing allocation; returns how many allocations that run made.
int FailEachAllocation(const std::function<bool()>& call) {
    for (int n = 1;; ++n) {
        brisolent::testing::FaultPlan plan;
        plan.failAllocation = n;
        const bool ok = call();
        if (!plan.fired) {
            EXPECT_TRUE(ok);
            return plan.allocations;
        }
        EXPECT_FALSE(ok) << "allocation " << n;
    }
}

TEST(AdaptiveFaults, EveryAllocationFailureIsReported) {
    const Picture photo = PhotoLike(90, 70), fewBins = FlatColors(300, 90, 70);
    for (const Picture* pic : {&photo, &fewBins}) {
        const RgbaFrame frame = pic->frame();
        Palette palette;
        const int made = FailEachAllocation([&] {
            const bool ok = Quantize(&frame, 1, QuantizeOptions{}, &palette);
            if (!ok) {
                EXPECT_EQ(palette.count, 0u);
            }
            return ok;
        });
        EXPECT_GE(made, 3);
        std::vector<std::uint8_t> indices(static_cast<std::size_t>(pic->width) * pic->height);
        for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
            RemapOptions options;
            options.dither = dither;
            FailEachAllocation([&] { return Remap(frame, palette, options, indices.data(), pic->width); });
            PaletteError error;
            FailEachAllocation([&] { return Remap(frame, palette, options, indices.data(), pic->width, &error); });
        }
        PaletteError error;
        FailEachAllocation([&] { return MeasurePaletteError(frame, palette, &error); });
    }
}

}  // namespace
}  // namespace brisolent::color
