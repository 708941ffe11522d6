// The inner loops of the nearest-colour search, in an SSE2 form
// (nearest_color_sse2.cpp) and a portable one (nearest_color_portable.cpp),
// of which a build compiles one (color/simd.h). The two give the same
// answers: every value they compare is an integer that a float holds exactly.
#pragma once

#include <cstdint>

#include "color/simd.h"

namespace brisolent::color::nearest {

// Four candidates in 16 bytes, widened to 16-bit lanes when measured: blue
// and green pairs, then red and entry pairs. A list whose length is not a
// multiple of four repeats its first candidate, which changes no answer.
struct Quad {
    std::uint8_t blueGreen[8];
    std::uint8_t redEntry[8];
};
static_assert(sizeof(Quad) == 16, "one quad, one load");

// The candidates among `count` entries (colours in `blue`, `green`, `red`,
// table indices in `index`) for the box of `span` levels a side from the
// low corner, into `out` in the order given. Returns how many. The colour
// arrays hold copies of their first entry up to a multiple of four. Floats,
// because SSE2 has no 32-bit integer multiply and every value here (squares
// of at most 255, sums of three) is an integer a float holds exactly.
std::uint32_t Candidates(const float* blue, const float* green, const float* red, const std::uint32_t* index,
                         std::uint32_t count, int lowBlue, int lowGreen, int lowRed, int span, std::uint32_t* out);

// Drops from `list` (n entries, table indices into `blue`, `green`, `red`)
// every entry that another entry beats at every point of the box of `span`
// levels from `low` (blue, green, red): nearer, or as near with a lower
// index. The difference of two squared distances is linear in the point, so
// its greatest value over the box lies at a corner, found axis by axis. The
// entry that wins at any point is beaten there by none, so it stays. This
// leaves about half the candidates of the bound alone: on the photograph's
// and the render's palettes nearly every cell then fits one quad. Returns
// how many stay.
std::uint32_t Prune(const std::int32_t* blue, const std::int32_t* green, const std::int32_t* red, std::uint32_t n,
                    const int* low, int span, std::uint32_t* list);

// The end of Candidates in both forms: the entries whose least distance is
// within `bound`, in order. Without a branch: which entries pass is data,
// and mispredicted.
inline std::uint32_t KeepWithin(const float* least, float bound, const std::uint32_t* index, std::uint32_t count,
                                std::uint32_t* out) {
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        out[n] = index[k];
        n += least[k] <= bound ? 1 : 0;
    }
    return n;
}

#if BRISOLENT_SSE2
// Lane by lane the lesser of two vectors of keys (SSE2 has no pminsd).
inline __m128i Least(__m128i a, __m128i b) {
    const __m128i less = _mm_cmplt_epi32(b, a);
    return _mm_or_si128(_mm_and_si128(less, b), _mm_andnot_si128(less, a));
}
// The least key of four.
inline std::uint32_t LeastLane(__m128i keys) {
    keys = Least(keys, _mm_shuffle_epi32(keys, _MM_SHUFFLE(1, 0, 3, 2)));
    keys = Least(keys, _mm_shuffle_epi32(keys, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(keys));
}

// The keys (distance << 8) | entry of a quad's four candidates for a colour
// packed as NearestColor::Find packs it, top byte clear. Differences of at
// most 255 fit 16-bit lanes; pmaddwd squares and adds the blue and green
// pairs, and the red differences against a copy with the entry lanes
// cleared, into 32 bits. Keys stay below 2^31, so signed compares order them.
inline __m128i QuadKeys(const Quad* quad, std::uint32_t colour) {
    // Widened, the colour is the pairs (blue, green) and (red, 0).
    const __m128i wide = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(colour)), _mm_setzero_si128());
    const __m128i blueGreen = _mm_shuffle_epi32(wide, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i red = _mm_shuffle_epi32(wide, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(quad));
    const __m128i bg = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), blueGreen);
    const __m128i re = _mm_sub_epi16(_mm_unpackhi_epi8(bytes, _mm_setzero_si128()), red);
    const __m128i d =
        _mm_add_epi32(_mm_madd_epi16(bg, bg), _mm_madd_epi16(re, _mm_and_si128(re, _mm_set1_epi32(0xFFFF))));
    return _mm_or_si128(_mm_slli_epi32(d, 8), _mm_srli_epi32(re, 16));
}
#endif

// The entry nearest to `colour` (packed as NearestColor::Find packs it, top
// byte clear) among the candidates of `count` quads, as the key
// (squared distance << 8) | entry. All are measured, with no early exit.
// Inline, so that a lookup of a one-quad cell makes no call.
inline std::uint32_t NearestInQuads(const Quad* quad, std::uint32_t count, std::uint32_t colour) {
#if BRISOLENT_SSE2
    __m128i best = QuadKeys(&quad[0], colour);
    for (std::uint32_t k = 1; k < count; ++k) best = Least(best, QuadKeys(&quad[k], colour));
    return LeastLane(best);
#else
    // Distance and entry packed as (distance << 8) | entry, so that the
    // least value is the least distance with ties to the lowest entry.
    const int blue = static_cast<int>(colour & 0xFF), green = static_cast<int>((colour >> 8) & 0xFF),
              red = static_cast<int>((colour >> 16) & 0xFF);
    std::uint32_t best = UINT32_MAX;
    for (std::uint32_t k = 0; k < 4 * count; ++k) {
        const Quad& q = quad[k / 4];
        const unsigned lane = 2 * (k % 4);
        const int db = q.blueGreen[lane] - blue, dg = q.blueGreen[lane + 1] - green, dr = q.redEntry[lane] - red;
        const auto d = static_cast<std::uint32_t>(db * db + dg * dg + dr * dr);
        const std::uint32_t key = (d << 8) | q.redEntry[lane + 1];
        best = key < best ? key : best;
    }
    return best;
#endif
}

}  // namespace brisolent::color::nearest
