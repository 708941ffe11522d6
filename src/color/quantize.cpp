#include "color/quantize.h"

#include <algorithm>
#include <cmath>

#include "color/exact_colors.h"
#include "color/histogram.h"
#include "color/oklab.h"
#include "platform/memory.h"

namespace brisolent::color {
namespace {

// A histogram bin in the working space (v), with its weight and its mean
// sRGB colour, which is what the palette entries are averaged from.
struct Entry {
    float v[3];
    float w;
    float rgb[3];
};

struct Box {
    std::uint32_t begin, end;
    double sse;  // the weighted squared distance of the entries to their mean
};

void ToSpace(ColorSpace space, const ColorBin& bin, float* v) {
    switch (space) {
    case ColorSpace::kOklab: {
        const Oklab lab = SrgbToOklab(bin.r, bin.g, bin.b);
        v[0] = lab.L, v[1] = lab.a, v[2] = lab.b;
        return;
    }
    case ColorSpace::kWeightedRgb:
        // The square roots of the weights 3, 4 and 2, over 2.
        v[0] = bin.r * 0.8660254f, v[1] = bin.g, v[2] = bin.b * 0.70710678f;
        return;
    case ColorSpace::kRgb:
        v[0] = bin.r, v[1] = bin.g, v[2] = bin.b;
        return;
    }
}

double Sse(const Entry* e, std::uint32_t begin, std::uint32_t end) {
    double w = 0, s[3] = {0, 0, 0}, q = 0;
    for (std::uint32_t i = begin; i < end; ++i) {
        const double ew = e[i].w;
        w += ew;
        for (int a = 0; a < 3; ++a) {
            s[a] += ew * e[i].v[a];
            q += ew * e[i].v[a] * e[i].v[a];
        }
    }
    return w > 0 ? std::max(0.0, q - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / w) : 0.0;
}

// Cuts `box` in two across its axis of greatest variance, where the summed
// error of the two halves is least. The cut is placed between 256 equal
// steps of the box's extent on that axis, whose sums one pass gathers, so
// that a cut costs time in proportion to the entries, with no sort. False
// when the box cannot be cut.
bool Split(Entry* e, const Box& box, Box* low, Box* high) {
    if (box.end - box.begin < 2 || box.sse <= 0) return false;
    double w = 0, s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (std::uint32_t i = box.begin; i < box.end; ++i) {
        w += e[i].w;
        for (int a = 0; a < 3; ++a) {
            s[a] += e[i].w * e[i].v[a], q[a] += e[i].w * e[i].v[a] * e[i].v[a];
            lo[a] = std::min(lo[a], e[i].v[a]), hi[a] = std::max(hi[a], e[i].v[a]);
        }
    }
    int axis = 0;
    double widest = -1;
    for (int a = 0; a < 3; ++a) {
        const double variance = q[a] - s[a] * s[a] / w;
        if (variance > widest && hi[a] > lo[a]) widest = variance, axis = a;
    }
    if (!(hi[axis] > lo[axis])) return false;

    constexpr int kSteps = 256;
    struct Step {
        double w, s[3], q;
    };
    Step steps[kSteps] = {};
    const float origin = lo[axis], scale = kSteps / (hi[axis] - lo[axis]);
    auto stepOf = [&](const Entry& x) { return std::min(kSteps - 1, static_cast<int>((x.v[axis] - origin) * scale)); };
    for (std::uint32_t i = box.begin; i < box.end; ++i) {
        Step& st = steps[stepOf(e[i])];
        const double ew = e[i].w;
        st.w += ew;
        for (int a = 0; a < 3; ++a) st.s[a] += ew * e[i].v[a], st.q += ew * e[i].v[a] * e[i].v[a];
    }
    const double totalQ = q[0] + q[1] + q[2];
    auto error = [](double weight, const double* sum, double squares) {
        return weight > 0 ? std::max(0.0, squares - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / weight)
                          : 0.0;
    };
    double lw = 0, ls[3] = {0, 0, 0}, lq = 0;
    double best = HUGE_VAL, bestLow = 0, bestHigh = 0;
    int cut = 0;
    for (int k = 0; k + 1 < kSteps; ++k) {
        lw += steps[k].w;
        for (int a = 0; a < 3; ++a) ls[a] += steps[k].s[a];
        lq += steps[k].q;
        if (steps[k].w == 0 || lw >= w) continue;
        const double rs[3] = {s[0] - ls[0], s[1] - ls[1], s[2] - ls[2]};
        const double left = error(lw, ls, lq), right = error(w - lw, rs, totalQ - lq);
        if (left + right < best) best = left + right, bestLow = left, bestHigh = right, cut = k + 1;
    }
    if (cut == 0) return false;
    Entry* middle = std::partition(e + box.begin, e + box.end, [&](const Entry& x) { return stepOf(x) < cut; });
    const auto mid = static_cast<std::uint32_t>(middle - e);
    if (mid == box.begin || mid == box.end) return false;
    *low = Box{box.begin, mid, bestLow};
    *high = Box{mid, box.end, bestHigh};
    return true;
}

inline float Distance(const float* a, const float* b) {
    const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// The k-means centres, with their order along one axis so that a search can
// stop once that axis alone puts every further centre out of reach.
struct Centers {
    float c[256][3];
    std::uint32_t k = 0;
    int axis = 0;
    std::uint32_t order[256];
    float key[256];
    // A quarter of the squared distance from each centre to its nearest
    // other: a point no further than that from a centre has no nearer one.
    float alone[256];

    void Sort() {
        double mean[3] = {0, 0, 0}, var[3] = {0, 0, 0};
        for (std::uint32_t i = 0; i < k; ++i) {
            for (int a = 0; a < 3; ++a) mean[a] += c[i][a];
        }
        for (int a = 0; a < 3; ++a) mean[a] /= k;
        for (std::uint32_t i = 0; i < k; ++i) {
            for (int a = 0; a < 3; ++a) var[a] += (c[i][a] - mean[a]) * (c[i][a] - mean[a]);
        }
        axis = var[1] > var[axis] ? 1 : axis;
        axis = var[2] > var[axis] ? 2 : axis;
        for (std::uint32_t i = 0; i < k; ++i) order[i] = i;
        std::sort(order, order + k, [this](std::uint32_t x, std::uint32_t y) {
            return c[x][axis] != c[y][axis] ? c[x][axis] < c[y][axis] : x < y;
        });
        for (std::uint32_t i = 0; i < k; ++i) key[i] = c[order[i]][axis];
        for (std::uint32_t i = 0; i < k; ++i) alone[i] = HUGE_VALF;
        for (std::uint32_t i = 0; i < k; ++i) {
            // Held apart from the array while row i runs, which writes only
            // the entries after i: the loop carries no store into a load.
            float nearest = alone[i];
            for (std::uint32_t j = i + 1; j < k; ++j) {
                const float d = Distance(c[i], c[j]) * 0.25f;
                nearest = std::min(nearest, d);
                alone[j] = std::min(alone[j], d);
            }
            alone[i] = nearest;
        }
    }

    // The nearest centre to `v`, starting from `guess`.
    std::uint32_t Nearest(const float* v, std::uint32_t guess) const {
        std::uint32_t bestIndex = guess;
        float best = Distance(v, c[guess]);
        // Strictly inside: on the boundary a centre of lower index may tie.
        if (best < alone[guess]) return guess;
        const float x = v[axis];
        std::uint32_t hi = static_cast<std::uint32_t>(std::lower_bound(key, key + k, x) - key);
        std::int32_t lo = static_cast<std::int32_t>(hi) - 1;
        bool up = hi < k, down = lo >= 0;
        while (up || down) {
            if (up) {
                const float d = key[hi] - x;
                if (d * d >= best) {
                    up = false;
                } else {
                    const std::uint32_t j = order[hi];
                    const float dist = Distance(v, c[j]);
                    if (dist < best || (dist == best && j < bestIndex)) best = dist, bestIndex = j;
                    up = ++hi < k;
                }
            }
            if (down) {
                const float d = x - key[lo];
                if (d * d >= best) {
                    down = false;
                } else {
                    const std::uint32_t j = order[lo];
                    const float dist = Distance(v, c[j]);
                    if (dist < best || (dist == best && j < bestIndex)) best = dist, bestIndex = j;
                    down = --lo >= 0;
                }
            }
        }
        return bestIndex;
    }
};

std::uint8_t Round(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

bool Quantize(const RgbaFrame* frames, std::size_t frameCount, const QuantizeOptions& options, Palette* palette,
              HistogramMemory* memory) {
    palette->count = 0;
    const std::uint32_t maxColors = options.maxColors >= 1 && options.maxColors <= 256 ? options.maxColors : 256;
    const int quality = options.quality <= 0 ? 80 : std::min(options.quality, 100);
    if (CollectExactColors(frames, frameCount, maxColors, palette)) return true;

    platform::Block binStorage;
    ColorBin* bins = nullptr;
    std::uint32_t binCount = 0;
    const std::size_t budget = 500000 + static_cast<std::size_t>(quality) * 60000;
    if (!BuildHistogram(frames, frameCount, budget, &binStorage, &bins, &binCount, memory)) return false;
    if (binCount == 0) return true;

    platform::Block entryStorage(static_cast<std::size_t>(binCount) * (sizeof(Entry) + 1));
    platform::Block centerStorage(sizeof(Centers));
    if (!entryStorage || !centerStorage) return false;
    Entry* e = reinterpret_cast<Entry*>(entryStorage.get());
    std::uint8_t* cluster = entryStorage.get() + static_cast<std::size_t>(binCount) * sizeof(Entry);
    for (std::uint32_t i = 0; i < binCount; ++i) {
        ToSpace(options.space, bins[i], e[i].v);
        e[i].w = bins[i].weight;
        e[i].rgb[0] = bins[i].r, e[i].rgb[1] = bins[i].g, e[i].rgb[2] = bins[i].b;
    }

    Box boxes[256];
    std::uint32_t boxCount = 1;
    boxes[0] = Box{0, binCount, Sse(e, 0, binCount)};
    while (boxCount < maxColors) {
        std::uint32_t worst = 0;
        for (std::uint32_t i = 1; i < boxCount; ++i) {
            if (boxes[i].sse > boxes[worst].sse) worst = i;
        }
        Box low, high;
        if (!Split(e, boxes[worst], &low, &high)) break;
        boxes[worst] = low;
        boxes[boxCount++] = high;
    }

    Centers& centers = *reinterpret_cast<Centers*>(centerStorage.get());
    centers.k = boxCount;
    for (std::uint32_t b = 0; b < boxCount; ++b) {
        double w = 0, s[3] = {0, 0, 0};
        for (std::uint32_t i = boxes[b].begin; i < boxes[b].end; ++i) {
            w += e[i].w;
            for (int a = 0; a < 3; ++a) s[a] += static_cast<double>(e[i].w) * e[i].v[a];
            cluster[i] = static_cast<std::uint8_t>(b);
        }
        for (int a = 0; a < 3; ++a) centers.c[b][a] = static_cast<float>(s[a] / w);
    }

    // Each pass assigns every bin to its nearest centre and moves the centres
    // to the means of their bins; the palette takes the mean sRGB colour of
    // each centre's bins after the last pass.
    const int passes = 1 + quality / 25;
    double sumW[256], sumV[256][3], sumRgb[256][3];
    for (int pass = 0; pass < passes; ++pass) {
        centers.Sort();
        std::fill(sumW, sumW + 256, 0.0);
        std::fill(&sumV[0][0], &sumV[0][0] + 256 * 3, 0.0);
        std::fill(&sumRgb[0][0], &sumRgb[0][0] + 256 * 3, 0.0);
        std::uint32_t moved = 0;
        for (std::uint32_t i = 0; i < binCount; ++i) {
            const std::uint32_t j = centers.Nearest(e[i].v, cluster[i]);
            moved += j != cluster[i];
            cluster[i] = static_cast<std::uint8_t>(j);
            const double w = e[i].w;
            sumW[j] += w;
            for (int a = 0; a < 3; ++a) sumV[j][a] += w * e[i].v[a], sumRgb[j][a] += w * e[i].rgb[a];
        }
        for (std::uint32_t j = 0; j < centers.k; ++j) {
            if (sumW[j] <= 0) continue;
            for (int a = 0; a < 3; ++a) centers.c[j][a] = static_cast<float>(sumV[j][a] / sumW[j]);
        }
        if (moved == 0) break;  // the centres are the means they were
    }

    for (std::uint32_t j = 0; j < centers.k; ++j) {
        if (sumW[j] <= 0) continue;
        const Rgb color{Round(sumRgb[j][0] / sumW[j]), Round(sumRgb[j][1] / sumW[j]), Round(sumRgb[j][2] / sumW[j])};
        if (std::find(palette->colors, palette->colors + palette->count, color) == palette->colors + palette->count) {
            palette->colors[palette->count++] = color;
        }
    }
    return true;
}

}  // namespace brisolent::color
