// The nearest-colour search's candidate lists, four entries at a time.
#include "color/nearest_color_kernels.h"

#if BRISOLENT_SSE2

namespace brisolent::color::nearest {

std::uint32_t Candidates(const float* blue, const float* green, const float* red, const std::uint32_t* index,
                         std::uint32_t count, int lowBlue, int lowGreen, int lowRed, int span, std::uint32_t* out) {
    alignas(16) float least[256];
    const float lb = static_cast<float>(lowBlue), lg = static_cast<float>(lowGreen), lr = static_cast<float>(lowRed);
    const float hb = lb + static_cast<float>(span - 1), hg = lg + static_cast<float>(span - 1),
                hr = lr + static_cast<float>(span - 1);
    // Written out: the compiler leaves the plain loop scalar, with branches.
    const __m128 lowB = _mm_set1_ps(lb), lowG = _mm_set1_ps(lg), lowR = _mm_set1_ps(lr);
    const __m128 highB = _mm_set1_ps(hb), highG = _mm_set1_ps(hg), highR = _mm_set1_ps(hr);
    const __m128 zero = _mm_setzero_ps();
    __m128 most = _mm_set1_ps(1e9f);
    for (std::uint32_t k = 0; k < count; k += 4) {
        const __m128 b = _mm_loadu_ps(blue + k), g = _mm_loadu_ps(green + k), r = _mm_loadu_ps(red + k);
        const __m128 nb = _mm_max_ps(_mm_max_ps(_mm_sub_ps(lowB, b), _mm_sub_ps(b, highB)), zero);
        const __m128 ng = _mm_max_ps(_mm_max_ps(_mm_sub_ps(lowG, g), _mm_sub_ps(g, highG)), zero);
        const __m128 nr = _mm_max_ps(_mm_max_ps(_mm_sub_ps(lowR, r), _mm_sub_ps(r, highR)), zero);
        const __m128 fb = _mm_max_ps(_mm_sub_ps(b, lowB), _mm_sub_ps(highB, b));
        const __m128 fg = _mm_max_ps(_mm_sub_ps(g, lowG), _mm_sub_ps(highG, g));
        const __m128 fr = _mm_max_ps(_mm_sub_ps(r, lowR), _mm_sub_ps(highR, r));
        _mm_store_ps(least + k, _mm_add_ps(_mm_add_ps(_mm_mul_ps(nb, nb), _mm_mul_ps(ng, ng)), _mm_mul_ps(nr, nr)));
        most = _mm_min_ps(most,
                          _mm_add_ps(_mm_add_ps(_mm_mul_ps(fb, fb), _mm_mul_ps(fg, fg)), _mm_mul_ps(fr, fr)));
    }
    most = _mm_min_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(1, 0, 3, 2)));
    most = _mm_min_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(2, 3, 0, 1)));
    return KeepWithin(least, _mm_cvtss_f32(most), index, count, out);
}

std::uint32_t Prune(const std::int32_t* blue, const std::int32_t* green, const std::int32_t* red, std::uint32_t n,
                    const int* low, int span, std::uint32_t* list) {
    if (n < 2) return n;
    // Four rivals at a time in float lanes, exact as in Candidates (every
    // term is an integer below 2^24); the rivals are padded with copies of
    // the first, which beat no entry the first does not.
    alignas(16) float colour[3][256], entry[256];
    for (std::uint32_t k = 0; k < (n + 3) / 4 * 4; ++k) {
        const std::uint32_t i = list[k < n ? k : 0];
        colour[0][k] = static_cast<float>(blue[i]);
        colour[1][k] = static_cast<float>(green[i]);
        colour[2][k] = static_cast<float>(red[i]);
        entry[k] = static_cast<float>(i);
    }
    __m128 lowCorner[3], highCorner[3];
    for (int a = 0; a < 3; ++a) {
        lowCorner[a] = _mm_set1_ps(static_cast<float>(low[a]));
        highCorner[a] = _mm_set1_ps(static_cast<float>(low[a] + span - 1));
    }
    const __m128 zero = _mm_setzero_ps();
    std::uint32_t kept = 0;
    for (std::uint32_t e = 0; e < n; ++e) {
        const __m128 entryE = _mm_set1_ps(entry[e]);
        __m128 beaten = zero;
        for (std::uint32_t f = 0; f < n; f += 4) {
            // max over the box of |x - f|^2 - |x - e|^2.
            __m128 most = zero;
            for (int a = 0; a < 3; ++a) {
                const __m128 e1 = _mm_set1_ps(colour[a][e]), f1 = _mm_load_ps(colour[a] + f);
                const __m128 step = _mm_sub_ps(f1, e1);
                const __m128 up = _mm_cmpgt_ps(step, zero);
                const __m128 x = _mm_or_ps(_mm_and_ps(up, lowCorner[a]), _mm_andnot_ps(up, highCorner[a]));
                most = _mm_add_ps(most, _mm_mul_ps(step, _mm_sub_ps(_mm_add_ps(f1, e1), _mm_add_ps(x, x))));
            }
            const __m128 lower = _mm_cmplt_ps(_mm_load_ps(entry + f), entryE);
            beaten = _mm_or_ps(beaten, _mm_or_ps(_mm_cmplt_ps(most, zero),
                                                 _mm_and_ps(_mm_cmpeq_ps(most, zero), lower)));
        }
        // kept <= e, so list[e] is still unread-over.
        list[kept] = list[e];
        kept += _mm_movemask_ps(beaten) == 0 ? 1 : 0;
    }
    return kept;
}

}  // namespace brisolent::color::nearest

#endif  // BRISOLENT_SSE2
