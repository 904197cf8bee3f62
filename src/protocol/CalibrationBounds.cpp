#include "CalibrationBounds.h"

#include <algorithm>
#include <cmath>

#include "PixelConversion.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VANTIKO_CALIBRATION_SSE2 1
#endif

namespace {

#ifdef VANTIKO_CALIBRATION_SSE2

// Pixels a step of the row loop packs into one store of picture bytes.
constexpr std::size_t kBlockPixels = 16;
static_assert(CalibrationBounds::rowPixels % kBlockPixels == 0, "rows are rendered in whole blocks");

// std::trunc of two values. Below 2^52, adding and taking away 2^52 leaves a whole number next to the magnitude,
// exactly and in any rounding mode; when it lies past the magnitude it is one too many. From 2^52 on every
// double is whole already, and NaN and the infinities come back unchanged. The sign goes back on last, so -0.5
// gives -0 as trunc does.
inline __m128d truncated(__m128d value) {
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d twoToThe52 = _mm_set1_pd(4503599627370496.0);
    const __m128d magnitude = _mm_andnot_pd(signBit, value);
    const __m128d nearest = _mm_sub_pd(_mm_add_pd(magnitude, twoToThe52), twoToThe52);
    const __m128d pastIt = _mm_and_pd(_mm_cmpgt_pd(nearest, magnitude), _mm_set1_pd(1.0));
    const __m128d whole = _mm_or_pd(_mm_sub_pd(nearest, pastIt), _mm_and_pd(signBit, value));
    const __m128d below = _mm_cmplt_pd(magnitude, twoToThe52);
    return _mm_or_pd(_mm_and_pd(below, whole), _mm_andnot_pd(below, value));
}

// The calibrated scale of two pixels times 255, before truncation: PixelConversion::calibratedScale with the
// magnitudes and their difference taken from the bounds.
inline __m128d scaledLevel(const double *current, const double *high, const double *low, const double *span) {
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), _mm_loadu_pd(current));
    const __m128d highEnd = _mm_loadu_pd(high);
    const __m128d lowEnd = _mm_loadu_pd(low);
    // The full-on end is tested first, so crossed references still give 0 or 1. _mm_max_pd(a, b) is exactly
    // a > b ? a : b, NaN and zeros included.
    const __m128d above = _mm_cmpgt_pd(magnitude, highEnd);
    const __m128d notBelow = _mm_max_pd(lowEnd, magnitude);
    const __m128d limited = _mm_or_pd(_mm_and_pd(above, highEnd), _mm_andnot_pd(above, notBelow));
    const __m128d scale = _mm_div_pd(_mm_sub_pd(limited, lowEnd), _mm_loadu_pd(span));
    return _mm_mul_pd(scale, _mm_set1_pd(255.0));
}

// The gray levels of two pixels: the level truncated, NaN to 0.
inline __m128d grayPair(__m128d level) {
    const __m128d whole = truncated(level);
    return _mm_and_pd(_mm_cmpord_pd(whole, whole), whole);
}

// The picture bytes of two pixels, as 32-bit integers in the low half. PixelConversion::pixelValue of the gray
// level is the level itself limited to 0 ... 255 (NaN to 0) and truncated by the conversion.
inline __m128i pixelPair(__m128d level) {
    const __m128d limited = _mm_min_pd(_mm_max_pd(level, _mm_setzero_pd()), _mm_set1_pd(255.0));
    return _mm_cvttpd_epi32(limited);
}

#endif

}  // namespace

void CalibrationBounds::derive(const std::vector<double> &fullOn, const std::vector<double> &fullOff) {
    const std::size_t count = std::min(fullOn.size(), fullOff.size());
    m_high.resize(count);
    m_low.resize(count);
    m_span.resize(count);
    for (std::size_t pixel = 0; pixel < count; ++pixel) {
        const double high = std::fabs(fullOn[pixel]);
        const double low = std::fabs(fullOff[pixel]);
        m_high[pixel] = high;
        m_low[pixel] = low;
        m_span[pixel] = high - low;
    }
}

void CalibrationBounds::renderRow(std::size_t first, const double *currents, unsigned char *pixels) const {
    render<false>(first, currents, nullptr, pixels);
}

void CalibrationBounds::renderRow(std::size_t first, const double *currents, double *grays,
                                  unsigned char *pixels) const {
    render<true>(first, currents, grays, pixels);
}

template <bool withGrays>
void CalibrationBounds::render(std::size_t first, const double *currents, double *grays, unsigned char *pixels) const {
    const double *high = m_high.data() + first;
    const double *low = m_low.data() + first;
#ifdef VANTIKO_CALIBRATION_SSE2
    const double *span = m_span.data() + first;
    for (std::size_t block = 0; block < rowPixels; block += kBlockPixels) {
        // Eight pairs of 32-bit bytes narrowed to sixteen bytes: pairs to quads, quads to words, words to bytes.
        __m128i quads[4];
        for (std::size_t quad = 0; quad < 4; ++quad) {
            __m128i pairs[2];
            for (std::size_t half = 0; half < 2; ++half) {
                const std::size_t at = block + 4 * quad + 2 * half;
                const __m128d level = scaledLevel(currents + at, high + at, low + at, span + at);
                if constexpr (withGrays) {
                    _mm_storeu_pd(grays + at, grayPair(level));
                }
                pairs[half] = pixelPair(level);
            }
            quads[quad] = _mm_unpacklo_epi64(pairs[0], pairs[1]);
        }
        const __m128i words = _mm_packs_epi32(quads[0], quads[1]);
        const __m128i moreWords = _mm_packs_epi32(quads[2], quads[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + block), _mm_packus_epi16(words, moreWords));
    }
#else
    for (std::size_t pixel = 0; pixel < rowPixels; ++pixel) {
        const double gray =
            PixelConversion::grayLevel(PixelConversion::calibratedScale(currents[pixel], high[pixel], low[pixel]));
        if constexpr (withGrays) {
            grays[pixel] = gray;
        }
        pixels[pixel] = PixelConversion::pixelValue(gray);
    }
#endif
}

void CalibrationBounds::truncate(const double *values, double *whole, std::size_t count) {
    std::size_t at = 0;
#ifdef VANTIKO_CALIBRATION_SSE2
    for (; at + 2 <= count; at += 2) {
        _mm_storeu_pd(whole + at, truncated(_mm_loadu_pd(values + at)));
    }
#endif
    for (; at < count; ++at) {
        whole[at] = std::trunc(values[at]);
    }
}
