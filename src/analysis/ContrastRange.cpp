#include "ContrastRange.h"

#include <algorithm>
#include <cmath>

#include "FrameStatistics.h"
#include "PercentileSelection.h"
#include "WireFormat.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VANTIKO_ANALYSIS_SSE2 1
#endif

namespace {

constexpr int pixels = wire::pixelCount;

// Divides, as the formula does, rather than multiplying by a reciprocal: the reciprocal's rounding would move
// levels that sit exactly on a half (a current midway between two levels) to the other side, and checking for
// those costs as much as the division.
unsigned char grayOf(double current, double dark, double span) {
    const double level = (current - dark) / span * 255.0;
    // Also catches NaN: every comparison with it is false.
    if (!(level > 0.0)) {
        return 0;
    }
    if (level >= 255.0) {
        return 255;
    }
    return static_cast<unsigned char>(level + 0.5);
}

#ifdef VANTIKO_ANALYSIS_SSE2
// Two levels as grayOf makes them, in the low half: the same operations in the same order, then clamped with
// MAXPD, which returns its second operand (0) for NaN, and truncated after adding a half.
__m128i twoGrays(const double *currents, __m128d dark, __m128d span) {
    __m128d level = _mm_sub_pd(_mm_loadu_pd(currents), dark);
    level = _mm_mul_pd(_mm_div_pd(level, span), _mm_set1_pd(255.0));
    level = _mm_min_pd(_mm_max_pd(level, _mm_setzero_pd()), _mm_set1_pd(255.0));
    return _mm_cvttpd_epi32(_mm_add_pd(level, _mm_set1_pd(0.5)));
}

__m128i fourGrays(const double *currents, __m128d dark, __m128d span) {
    return _mm_unpacklo_epi64(twoGrays(currents, dark, span), twoGrays(currents + 2, dark, span));
}

// Sixteen levels a step (the divisions of one step overlap); returns how many pixels it mapped.
int graysWide(const double *currents, int n, double dark, double span, unsigned char *gray) {
    const __m128d darkWide = _mm_set1_pd(dark);
    const __m128d spanWide = _mm_set1_pd(span);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i low = _mm_packs_epi32(fourGrays(currents + i, darkWide, spanWide),
                                            fourGrays(currents + i + 4, darkWide, spanWide));
        const __m128i high = _mm_packs_epi32(fourGrays(currents + i + 8, darkWide, spanWide),
                                             fourGrays(currents + i + 12, darkWide, spanWide));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(gray + i), _mm_packus_epi16(low, high));
    }
    return i;
}
#endif

unsigned char thresholdOf(double current, double level) {
    return current >= level ? 255 : 0;
}

}  // namespace

DisplayRange ContrastRange::oriented(double low, double high, bool positive) {
    return positive ? DisplayRange{low, high} : DisplayRange{high, low};
}

DisplayRange ContrastRange::forRange(double rangeNa, bool positive) {
    return DisplayRange{0.0, positive ? rangeNa : -rangeNa};
}

DisplayRange ContrastRange::minMax(const double *currents, bool positive) {
    const RegionStatistics frame = FrameStatistics::ofFrame(currents);
    return oriented(frame.min, frame.max, positive);
}

DisplayRange ContrastRange::percentiles(const double *currents, double lowPercent, double highPercent, bool positive,
                                        std::vector<double> &scratch) {
    const std::optional<PercentileSelection::Values> values = PercentileSelection::of(
        currents, pixels, std::min(lowPercent, highPercent), std::max(lowPercent, highPercent), scratch);
    if (!values) {
        return DisplayRange{0.0, 0.0};
    }
    return oriented(values->low, values->high, positive);
}

void ContrastRange::mapToGray(const double *currents, DisplayRange range, unsigned char *gray) {
    if (range.bright == range.dark) {
        for (int i = 0; i < pixels; ++i) {
            gray[i] = thresholdOf(currents[i], range.dark);
        }
        return;
    }
    const double span = range.bright - range.dark;
    int i = 0;
#ifdef VANTIKO_ANALYSIS_SSE2
    i = graysWide(currents, pixels, range.dark, span, gray);
#endif
    for (; i < pixels; ++i) {
        gray[i] = grayOf(currents[i], range.dark, span);
    }
}
