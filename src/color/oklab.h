// The Oklab perceptual colour space: lightness L (0 for black, 1 for white)
// and the opponent axes a (green to red) and b (blue to yellow), built on
// linear sRGB through a cone-response matrix and a cube root. Euclidean
// distance in it follows perceived colour difference far better than in
// sRGB.
#pragma once

#include "color/rgba_frame.h"

namespace brisolent::color {

struct Oklab {
    float L, a, b;
};

// sRGB components in 0..255, not necessarily whole.
Oklab SrgbToOklab(float r, float g, float b);
// The nearest 8-bit sRGB colour; components out of gamut are clamped.
Rgb OklabToSrgb(const Oklab& lab);

}  // namespace brisolent::color
