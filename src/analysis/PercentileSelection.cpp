#include "PercentileSelection.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VANTIKO_ANALYSIS_SSE2 1
#endif

namespace {

// About this many currents of the frame make the sample; fewer numbers than sampleMinimum in it and the whole
// frame is partitioned instead.
constexpr int sampleSize = 256;
constexpr int sampleMinimum = 32;

// Where a percentile's rank lies in the sample, pushed outward by a margin of three standard deviations of a
// sample rank (and a few ranks more), so the frame's rank is almost always on the gathered side of the cut.
double guardedSampleRank(double percent, int m, double direction) {
    const double p = std::clamp(percent / 100.0, 0.0, 1.0);
    const double margin = 3.0 + 3.0 * std::sqrt(m * p * (1.0 - p));
    return p * (m - 1) + direction * margin;
}

// The currents gathered beyond the cuts: those at or below the low cut at room[0 .. lowEnd), those at or above
// the high cut at room[highStart .. count); and how many of all the currents are numbers.
struct Gathered {
    int lowEnd = 0;
    int highStart = 0;
    int numbers = 0;
};

// NaN goes to neither side: every comparison with it is false.
void place(double v, double lowCut, double highCut, double *room, Gathered &gathered) {
    if (v <= lowCut) {
        room[gathered.lowEnd++] = v;
    } else if (v >= highCut) {
        room[--gathered.highStart] = v;
    }
}

#ifdef VANTIKO_ANALYSIS_SSE2
__m128d onesWhereNumbers(__m128d v) {
    return _mm_and_pd(_mm_set1_pd(1.0), _mm_cmpord_pd(v, v));
}

__m128d beyondCuts(__m128d v, __m128d low, __m128d high) {
    return _mm_or_pd(_mm_cmple_pd(v, low), _mm_cmpge_pd(v, high));
}

// Four currents a step: they are counted and compared with both cuts two at a time, and looked at one by one
// only when one of them lies beyond a cut, which few do. Returns how many currents it took.
int gatherWide(const double *currents, int count, double lowCut, double highCut, double *room, Gathered &gathered) {
    const __m128d low = _mm_set1_pd(lowCut);
    const __m128d high = _mm_set1_pd(highCut);
    __m128d numbers = _mm_setzero_pd();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128d a = _mm_loadu_pd(currents + i);
        const __m128d b = _mm_loadu_pd(currents + i + 2);
        numbers = _mm_add_pd(numbers, _mm_add_pd(onesWhereNumbers(a), onesWhereNumbers(b)));
        if (_mm_movemask_pd(_mm_or_pd(beyondCuts(a, low, high), beyondCuts(b, low, high))) != 0) {
            for (int k = 0; k < 4; ++k) {
                place(currents[i + k], lowCut, highCut, room, gathered);
            }
        }
    }
    double counted[2];
    _mm_storeu_pd(counted, numbers);
    gathered.numbers += static_cast<int>(counted[0] + counted[1]);
    return i;
}
#endif

Gathered gather(const double *currents, int count, double lowCut, double highCut, double *room) {
    Gathered gathered{0, count, 0};
    int i = 0;
#ifdef VANTIKO_ANALYSIS_SSE2
    i = gatherWide(currents, count, lowCut, highCut, room, gathered);
#endif
    for (; i < count; ++i) {
        const double v = currents[i];
        gathered.numbers += v == v ? 1 : 0;
        place(v, lowCut, highCut, room, gathered);
    }
    return gathered;
}

double valueAtRank(std::vector<double>::iterator begin, std::vector<double>::iterator end, int rank) {
    std::nth_element(begin, begin + rank, end);
    return begin[rank];
}

}  // namespace

int PercentileSelection::rankOf(double percent, int n) {
    const double p = std::clamp(percent, 0.0, 100.0);
    const int rank = static_cast<int>(std::lround(p / 100.0 * (n - 1)));
    return std::clamp(rank, 0, std::max(n - 1, 0));
}

std::optional<PercentileSelection::Values> PercentileSelection::of(const double *currents, int count, double lowPercent,
                                                                   double highPercent, std::vector<double> &scratch) {
    if (count <= 0) {
        return std::nullopt;
    }
    if (const std::optional<Cuts> cuts = cutsFromSample(currents, count, lowPercent, highPercent, scratch)) {
        if (const std::optional<Values> values =
                selectBeyondCuts(currents, count, *cuts, lowPercent, highPercent, scratch)) {
            return values;
        }
    }
    return selectFromAll(currents, count, lowPercent, highPercent, scratch);
}

// The sample lives behind the room for the frame's candidates, so gathering them leaves it alone.
std::optional<PercentileSelection::Cuts> PercentileSelection::cutsFromSample(const double *currents, int count,
                                                                             double lowPercent, double highPercent,
                                                                             std::vector<double> &scratch) {
    scratch.resize(static_cast<std::size_t>(count + sampleSize));
    const auto sample = scratch.begin() + count;
    const int stride = std::max(1, count / sampleSize);
    int m = 0;
    for (int i = 0; i < count && m < sampleSize; i += stride) {
        const double v = currents[i];
        sample[m] = v;
        m += v == v ? 1 : 0;
    }
    if (m < sampleMinimum) {
        return std::nullopt;
    }
    const int lowCutRank = std::min(m - 1, static_cast<int>(std::ceil(guardedSampleRank(lowPercent, m, 1.0))));
    const int highCutRank = std::max(0, static_cast<int>(std::floor(guardedSampleRank(highPercent, m, -1.0))));
    const Cuts cuts{valueAtRank(sample, sample + m, lowCutRank), valueAtRank(sample, sample + m, highCutRank)};
    // The two gathered sets must not meet, or they would not fit beside each other.
    if (!(cuts.low < cuts.high)) {
        return std::nullopt;
    }
    return cuts;
}

// Each rank is found among its side's gathered currents alone, which holds exactly when the rank falls inside
// that side: every current below the low cut is among the gathered ones, as is every one above the high cut.
std::optional<PercentileSelection::Values> PercentileSelection::selectBeyondCuts(const double *currents, int count,
                                                                                 Cuts cuts, double lowPercent,
                                                                                 double highPercent,
                                                                                 std::vector<double> &scratch) {
    const Gathered gathered = gather(currents, count, cuts.low, cuts.high, scratch.data());
    const int n = gathered.numbers;
    const int lowRank = rankOf(lowPercent, n);
    const int highRank = rankOf(highPercent, n);
    const int highOffset = highRank - (n - (count - gathered.highStart));
    if (lowRank >= gathered.lowEnd || highOffset < 0) {
        return std::nullopt;
    }
    const auto begin = scratch.begin();
    return Values{valueAtRank(begin, begin + gathered.lowEnd, lowRank),
                  valueAtRank(begin + gathered.highStart, begin + count, highOffset)};
}

std::optional<PercentileSelection::Values> PercentileSelection::selectFromAll(const double *currents, int count,
                                                                              double lowPercent, double highPercent,
                                                                              std::vector<double> &scratch) {
    scratch.resize(std::max(scratch.size(), static_cast<std::size_t>(count)));
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const double v = currents[i];
        scratch[static_cast<std::size_t>(n)] = v;
        n += v == v ? 1 : 0;
    }
    if (n == 0) {
        return std::nullopt;
    }
    const int lowRank = rankOf(lowPercent, n);
    const int highRank = rankOf(highPercent, n);
    const auto begin = scratch.begin();
    const double low = valueAtRank(begin, begin + n, lowRank);
    // Everything after the low rank is at least as large, so the high rank is found among those alone.
    const double high = highRank > lowRank ? valueAtRank(begin + lowRank + 1, begin + n, highRank - lowRank - 1) : low;
    return Values{low, high};
}
