/*
 * Turns frame start times into delays in hundredths by holding one pending frame, whose delay is
 * settled only when the next kept frame or the clip's end gives its start.
 */
#include "timing.h"

#include <algorithm>
#include <cmath>

namespace brisolent::tool {

std::int64_t Hundredths(double seconds) { return std::llround(seconds * 100.0); }

namespace {

unsigned Clamp(std::int64_t delay) {
    return static_cast<unsigned>(std::min<std::int64_t>(std::max<std::int64_t>(delay, 0), kLongestDelay));
}

}  // namespace

Timeline::Step Timeline::Offer(double seconds) {
    ++offered_;
    const std::int64_t start = Hundredths(seconds);
    Step step;
    if (!pending_) {
        pending_ = true;
        pendingStart_ = start;
        step.keep = true;
        return step;
    }
    // At 100 fps, starts of 0, 1 and 2 hundredths give this: the frame at 1 is dropped, and the
    // one at 2 releases a delay of 2.
    if (start - pendingStart_ < kShortestDelay) {
        ++dropped_;
        return step;
    }
    step.keep = step.release = true;
    step.delay = Clamp(start - pendingStart_);
    pendingStart_ = start;
    return step;
}

unsigned Timeline::Finish(double seconds) {
    pending_ = false;
    return std::max(Clamp(Hundredths(seconds) - pendingStart_), kShortestDelay);
}

}  // namespace brisolent::tool
