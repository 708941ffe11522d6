/*
 * Resizes pixel rows in two separable passes. MakeTaps precomputes, per axis, which inputs each
 * output reads and with what weights: box-area weights when shrinking, Lanczos-3 when growing.
 * Resample applies them across each row into a float buffer, then down its columns, unless a
 * whole-factor shrink of a 3-channel picture can take an exact integer path. ResizeDib expands
 * frames of other depths to 24 or 32 bits first and describes both frames as top-row-first
 * PixelRows. TargetSize picks the output size from the requested sides.
 */
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brisolent::tool {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLobes = 3;

// The Lanczos-3 kernel, 3·sin(πx)·sin(πx/3)/(πx)²: 1 at 0, 0 from 3 outward, and negative for 1 <
// |x| < 2, so grown pictures can overshoot 0..255.
double Lanczos(double x) {
    x = std::fabs(x);
    // Avoids dividing by zero at the centre, where the limit is 1.
    if (x < 1e-9) return 1.0;
    if (x >= kLobes) return 0.0;
    const double px = kPi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// For each output position along one axis: the first input position it
// reads and the weights of the inputs from there on, summing to 1.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> offset;  // into weights; count is offset[j + 1] - offset[j]
    std::vector<float> weights;
};

// Each output's weights are divided by their sum, so flat input stays flat even where the
// picture's edge clips taps.
Taps MakeTaps(std::uint32_t in, std::uint32_t out) {
    Taps taps;
    taps.first.resize(out);
    taps.offset.resize(out + 1);
    const double scale = static_cast<double>(in) / out;  // input pixels per output pixel
    std::vector<double> w;
    for (std::uint32_t j = 0; j < out; ++j) {
        w.clear();
        std::uint32_t first = 0;
        if (in == out) {
            first = j;
            w.push_back(1.0);
        } else if (in > out) {
            // The output pixel covers [lo, hi) of the input; each input pixel
            // counts by how much of it lies inside.
            const double lo = j * scale, hi = std::min<double>((j + 1) * scale, in);
            // For in = 5, out = 2 the scale is 2.5: output 0 reads inputs 0..2 with weights 1, 1,
            // 0.5, normalised to 0.4, 0.4, 0.2, and output 1 reads 2..4 with 0.2, 0.4, 0.4.
            first = static_cast<std::uint32_t>(lo);
            // Stopping below hi leaves out an input the range only touches at its end, which would
            // get weight 0.
            for (std::uint32_t i = first; i < in && i < hi; ++i) {
                w.push_back(std::min<double>(i + 1, hi) - std::max<double>(i, lo));
            }
        } else {
            // Centres line up: output pixel j sits at input position x.
            const double x = (j + 0.5) * scale - 0.5;
            // Taps run from base - 2 to base + 3, the inputs within 3 of x, clipped to the
            // picture.
            const std::int64_t base = static_cast<std::int64_t>(std::floor(x));
            std::int64_t lo = std::max<std::int64_t>(base - kLobes + 1, 0);
            std::int64_t hi = std::min<std::int64_t>(base + kLobes, in - 1);
            first = static_cast<std::uint32_t>(lo);
            for (std::int64_t i = lo; i <= hi; ++i) w.push_back(Lanczos(x - static_cast<double>(i)));
        }
        double sum = 0;
        for (double v : w) sum += v;
        taps.first[j] = first;
        taps.offset[j] = static_cast<std::uint32_t>(taps.weights.size());
        for (double v : w) taps.weights.push_back(static_cast<float>(v / sum));
    }
    taps.offset[out] = static_cast<std::uint32_t>(taps.weights.size());
    return taps;
}

std::uint8_t ToByte(float v) {
    // Also sends NaN to 0; other values round half up.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

// Blocks of more pixels than this are averaged by the general path: below
// it, the rounded quotient by multiplication is exact for every block sum.
constexpr std::uint32_t kMostBlockPixels = 4095;

// Shrinking by whole factors without alpha: each output pixel is the mean of
// its block, rounded half up, summed in integers.
bool ShrinkByWholeFactors(const PixelRows& from, const PixelRows& to, unsigned channels) {
    // Only 3-channel pictures: alpha needs the weighted general path.
    if (channels != 3 || to.width == 0 || to.height == 0) return false;
    if (from.width % to.width != 0 || from.height % to.height != 0) return false;
    const std::uint32_t fx = from.width / to.width, fy = from.height / to.height;
    const std::uint64_t n = std::uint64_t{fx} * fy;
    // n = 1 is no shrink at all; 1920x1080 to 960x540 gives fx = fy = 2 and n = 4.
    if (n < 2 || n > kMostBlockPixels) return false;
    // sum / n rounded is (sum + n / 2) * m >> 32 with m = ceil(2^32 / n):
    // the excess over the true quotient is below sum / 2^32 < 1 / n, which
    // never carries past the next whole number.
    const std::uint64_t m = ((std::uint64_t{1} << 32) + n - 1) / n;
    // Each sum starts at n / 2 so the product rounds half up: for n = 4, m = 2^30, pixels 10, 11,
    // 11, 11 plus 2 make 45, and 45 * 2^30 >> 32 is 11, the rounded mean of 10.75.
    const std::uint32_t half = static_cast<std::uint32_t>(n / 2);
    const std::size_t outValues = std::size_t{to.width} * 3;
    std::vector<std::uint32_t> sums(outValues);
    for (std::uint32_t j = 0; j < to.height; ++j) {
        std::fill(sums.begin(), sums.end(), half);
        for (std::uint32_t dy = 0; dy < fy; ++dy) {
            const std::uint8_t* in = from.top + static_cast<std::ptrdiff_t>(j * fy + dy) * from.stride;
            // Halving: each output adds two neighbouring 3-byte pixels from each input row.
            if (fx == 2) {
                for (std::size_t x = 0; x < to.width; ++x, in += 6) {
                    for (unsigned c = 0; c < 3; ++c) sums[x * 3 + c] += in[c] + in[c + 3];
                }
                continue;
            }
            for (std::size_t x = 0; x < to.width; ++x) {
                std::uint32_t s[3] = {0, 0, 0};
                for (std::uint32_t dx = 0; dx < fx; ++dx, in += 3) {
                    for (unsigned c = 0; c < 3; ++c) s[c] += in[c];
                }
                for (unsigned c = 0; c < 3; ++c) sums[x * 3 + c] += s[c];
            }
        }
        std::uint8_t* out = to.top + static_cast<std::ptrdiff_t>(j) * to.stride;
        // A sum is at most n * 255 + n / 2, so sum * m stays below about 256 * 2^32, well inside
        // 64 bits.
        for (std::size_t i = 0; i < outValues; ++i) out[i] = static_cast<std::uint8_t>(sums[i] * m >> 32);
    }
    return true;
}

}  // namespace

void Resample(const PixelRows& from, const PixelRows& to, unsigned channels) {
    if (ShrinkByWholeFactors(from, to, channels)) return;
    const bool alpha = channels == 4;
    // Both axes' taps are built before any pixel is read.
    const Taps across = MakeTaps(from.width, to.width), down = MakeTaps(from.height, to.height);
    // Across first, into rows of floats, colours weighted by alpha.
    std::vector<float> mid(std::size_t{to.width} * from.height * channels);
    std::vector<float> row(std::size_t{from.width} * channels);
    for (std::uint32_t y = 0; y < from.height; ++y) {
        const std::uint8_t* in = from.top + static_cast<std::ptrdiff_t>(y) * from.stride;
        for (std::size_t x = 0; x < from.width; ++x) {
            // Colours are premultiplied by alpha on a 0..1 scale so a transparent pixel adds no
            // colour; alpha itself stays on 0..255.
            const float a = alpha ? in[x * 4 + 3] / 255.0f : 1.0f;
            for (unsigned c = 0; c < channels; ++c) {
                row[x * channels + c] = alpha && c < 3 ? in[x * channels + c] * a : in[x * channels + c];
            }
        }
        float* out = mid.data() + std::size_t{y} * to.width * channels;
        for (std::uint32_t j = 0; j < to.width; ++j) {
            float sum[4] = {0, 0, 0, 0};
            // first[j] counts pixels, so it is scaled by channels to reach that pixel's first
            // sample.
            const float* src = row.data() + std::size_t{across.first[j]} * channels;
            for (std::uint32_t k = across.offset[j]; k < across.offset[j + 1]; ++k, src += channels) {
                const float weight = across.weights[k];
                for (unsigned c = 0; c < channels; ++c) sum[c] += weight * src[c];
            }
            for (unsigned c = 0; c < channels; ++c) out[std::size_t{j} * channels + c] = sum[c];
        }
    }
    const std::size_t midStride = std::size_t{to.width} * channels;
    std::vector<float> sums(midStride);
    for (std::uint32_t j = 0; j < to.height; ++j) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (std::uint32_t k = down.offset[j]; k < down.offset[j + 1]; ++k) {
            const float weight = down.weights[k];
            // The tap's row is its position among this output's taps, counted from down.first[j].
            const float* src = mid.data() + (down.first[j] + (k - down.offset[j])) * midStride;
            for (std::size_t i = 0; i < midStride; ++i) sums[i] += weight * src[i];
        }
        std::uint8_t* out = to.top + static_cast<std::ptrdiff_t>(j) * to.stride;
        for (std::size_t x = 0; x < to.width; ++x) {
            const float* p = sums.data() + x * channels;
            if (!alpha) {
                for (unsigned c = 0; c < channels; ++c) out[x * channels + c] = ToByte(p[c]);
                continue;
            }
            // Lanczos can push alpha outside 0..255, so it is clamped before it divides.
            const float a = std::min(std::max(p[3], 0.0f), 255.0f);
            out[x * 4 + 3] = ToByte(a);
            // Undoes the premultiply: colours were weighted by alpha on a 0..1 scale, so they are
            // multiplied by 255 over the 0..255 alpha; a fully transparent result gets black.
            for (unsigned c = 0; c < 3; ++c) out[x * 4 + c] = a > 0 ? ToByte(p[c] * 255.0f / a) : 0;
        }
    }
}

void TargetSize(std::uint32_t width, std::uint32_t height, std::uint32_t wantedWidth, std::uint32_t wantedHeight,
                std::uint32_t* outWidth, std::uint32_t* outHeight) {
    auto scaled = [](std::uint32_t side, std::uint32_t to, std::uint32_t from) {
        // Rounds side * to / from half up: 1920x1080 with wantedWidth 640 gives a height of
        // (1382400 + 1920) / 3840 = 360; a 1000x1 picture at width 10 gives 0, lifted to 1.
        std::uint64_t v = (std::uint64_t{side} * to * 2 + from) / (std::uint64_t{from} * 2);
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(v, 1));
    };
    *outWidth = wantedWidth != 0 ? wantedWidth : wantedHeight != 0 ? scaled(width, wantedHeight, height) : width;
    *outHeight = wantedHeight != 0 ? wantedHeight : wantedWidth != 0 ? scaled(height, wantedWidth, width) : height;
}

std::string ExpandDib(const Dib& from, Dib* to) {
    // The output keeps alpha only when the frame is marked as having it.
    const bool alpha = from.alpha;
    const unsigned outBytes = alpha ? 4 : 3;
    if (std::string error = AllocateDib(to, from.width(), from.height(), outBytes * 8, false); !error.empty()) {
        return error;
    }
    to->alpha = alpha;
    const unsigned bits = from.bitCount();
    for (std::uint32_t y = 0; y < from.height(); ++y) {
        const std::uint8_t* in = from.Row(y);
        std::uint8_t* out = to->Row(y);
        for (std::uint32_t x = 0; x < from.width(); ++x, out += outBytes) {
            std::uint8_t a = 255;
            if (from.indexed()) {
                const std::size_t bit = std::size_t{x} * bits;
                // Indices are packed leftmost pixel in the high bits: at 4 bits, pixel 3 starts at
                // bit 12, byte 1, shifted by 8 - 4 - 4 = 0, the low nibble.
                const unsigned index = in[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
                const RGBQUAD& q = from.info.colors[index];
                out[0] = q.rgbBlue, out[1] = q.rgbGreen, out[2] = q.rgbRed;
                a = q.rgbReserved;
            } else if (bits == 16) {
                // Little-endian 5-5-5 with blue in the low bits; each field is scaled to 0..255
                // rounded, 31 giving 255 and 16 giving 132.
                const unsigned v = in[2 * x] | in[2 * x + 1] << 8;
                for (unsigned c = 0; c < 3; ++c) {
                    out[c] = static_cast<std::uint8_t>(((v >> (5 * c) & 31) * 255 + 15) / 31);
                }
            } else if (bits == 24 || bits == 32) {
                const unsigned step = bits / 8;
                out[0] = in[step * x], out[1] = in[step * x + 1], out[2] = in[step * x + 2];
                if (bits == 32) a = in[4 * x + 3];
            } else {
                return "frames of this depth cannot be expanded";
            }
            // A 32-bit or palette alpha is written only when the frame has alpha.
            if (alpha) out[3] = a;
        }
    }
    return {};
}

std::string ResizeDib(const Dib& from, std::uint32_t width, std::uint32_t height, Dib* to) {
    Dib expanded;
    const Dib* source = &from;
    const unsigned channels = from.alpha ? 4 : 3;
    // Frames already 24-bit without alpha or 32-bit with it are read directly; others, such as
    // indexed, 16-bit or 32-bit without alpha, are expanded into a local frame that lives until
    // Resample returns.
    if (from.bitCount() != channels * 8) {
        if (std::string error = ExpandDib(from, &expanded); !error.empty()) return error;
        source = &expanded;
    }
    if (std::string error = AllocateDib(to, width, height, channels * 8, false); !error.empty()) return error;
    to->alpha = from.alpha;
    auto rows = [](const Dib& d) {
        PixelRows r;
        // Row(0) serves as the top row; the cast only lets the source fill the same struct, and
        // Resample only reads from it.
        r.top = const_cast<std::uint8_t*>(d.Row(0));
        r.width = d.width();
        r.height = d.height();
        // A negative biHeight means rows are stored top row first, so stepping down the picture is
        // +stride; otherwise it is -stride from the top row.
        r.stride = d.info.header.biHeight < 0 ? static_cast<std::ptrdiff_t>(d.stride())
                                              : -static_cast<std::ptrdiff_t>(d.stride());
        return r;
    };
    Resample(rows(*source), rows(*to), channels);
    return {};
}

}  // namespace brisolent::tool
