// Frame delays in whole hundredths that add up to the clip's length: each
// frame's start is rounded on its own, so the rounding never accumulates
// (at 15 fps the delays run 7, 6, 7, 7, 6, 7, ...). Browsers show frames of
// less than 2 hundredths slower than asked, so a frame that would start less
// than 2 hundredths after the one before is dropped and that one shown on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisolent::tool {

constexpr unsigned kShortestDelay = 2;
constexpr unsigned kLongestDelay = 65535;

class Timeline {
public:
    struct Step {
        bool keep = false;     // the offered frame is kept (it becomes the pending frame)
        bool release = false;  // the pending frame before it is done, with `delay`
        unsigned delay = 0;
    };

    // A frame starting `seconds` after the clip's start, later than any
    // frame offered before.
    Step Offer(double seconds);
    // The clip ends `seconds` after its start: the pending frame's delay,
    // at least kShortestDelay. Only after a frame was kept.
    unsigned Finish(double seconds);

    std::size_t offered() const { return offered_; }
    std::size_t dropped() const { return dropped_; }

private:
    bool pending_ = false;
    std::int64_t pendingStart_ = 0;  // hundredths
    std::size_t offered_ = 0, dropped_ = 0;
};

// Hundredths from the clip's start, rounded to the nearest.
std::int64_t Hundredths(double seconds);

}  // namespace brisolent::tool
