// The nearest-colour search's candidate lists, one entry at a time.
#include <algorithm>

#include "color/nearest_color_kernels.h"

#if !BRISOLENT_SSE2

namespace brisolent::color::nearest {

std::uint32_t Candidates(const float* blue, const float* green, const float* red, const std::uint32_t* index,
                         std::uint32_t count, int lowBlue, int lowGreen, int lowRed, int span, std::uint32_t* out) {
    float least[256];
    const float lb = static_cast<float>(lowBlue), lg = static_cast<float>(lowGreen), lr = static_cast<float>(lowRed);
    const float hb = lb + static_cast<float>(span - 1), hg = lg + static_cast<float>(span - 1),
                hr = lr + static_cast<float>(span - 1);
    float bound = 1e9f;
    for (std::uint32_t k = 0; k < count; ++k) {
        const float b = blue[k], g = green[k], r = red[k];
        const float nb = std::max(std::max(lb - b, b - hb), 0.0f), ng = std::max(std::max(lg - g, g - hg), 0.0f),
                    nr = std::max(std::max(lr - r, r - hr), 0.0f);
        const float fb = std::max(b - lb, hb - b), fg = std::max(g - lg, hg - g), fr = std::max(r - lr, hr - r);
        least[k] = nb * nb + ng * ng + nr * nr;
        bound = std::min(bound, fb * fb + fg * fg + fr * fr);
    }
    return KeepWithin(least, bound, index, count, out);
}

std::uint32_t Prune(const std::int32_t* blue, const std::int32_t* green, const std::int32_t* red, std::uint32_t n,
                    const int* low, int span, std::uint32_t* list) {
    if (n < 2) return n;
    std::int32_t colour[256][3];
    for (std::uint32_t k = 0; k < n; ++k) {
        colour[k][0] = blue[list[k]];
        colour[k][1] = green[list[k]];
        colour[k][2] = red[list[k]];
    }
    bool beaten[256] = {};
    for (std::uint32_t e = 0; e < n; ++e) {
        for (std::uint32_t f = 0; f < n && !beaten[e]; ++f) {
            if (f == e) continue;
            // max over the box of |x - f|^2 - |x - e|^2.
            std::int32_t most = 0;
            for (int a = 0; a < 3; ++a) {
                const std::int32_t step = colour[f][a] - colour[e][a];
                const std::int32_t x = step > 0 ? low[a] : low[a] + span - 1;
                most += step * (colour[f][a] + colour[e][a] - 2 * x);
            }
            beaten[e] = most < 0 || (most == 0 && list[f] < list[e]);
        }
    }
    std::uint32_t kept = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (!beaten[k]) list[kept++] = list[k];
    }
    return kept;
}

}  // namespace brisolent::color::nearest

#endif  // !BRISOLENT_SSE2
