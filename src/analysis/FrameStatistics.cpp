#include "FrameStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "WireFormat.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VANTIKO_ANALYSIS_SSE2 1
#endif

namespace {

constexpr int side = wire::imageSide;

// What the first pass gathers over the non-NaN values it sees. The counts are doubles (exact far beyond a
// frame's pixels), as the vector lanes hold them.
struct FirstPass {
    double sum = 0;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double count = 0;
    double saturated = 0;
};

// The passes keep this many running sums side by side: one sum would wait for the previous addition on every
// pixel, several let the additions overlap (and be vectorised), which makes a frame's pass about four times
// faster.
constexpr int lanes = 4;

void addInto(FirstPass &total, const FirstPass &part) {
    total.sum += part.sum;
    total.min = std::min(total.min, part.min);
    total.max = std::max(total.max, part.max);
    total.count += part.count;
    total.saturated += part.saturated;
}

// Written without branches on NaN: a comparison with NaN is false, so NaN never wins min or max, adds nothing
// and counts nowhere.
template <bool countSaturation>
void take(double v, double rangeNa, FirstPass &pass) {
    const bool real = v == v;
    pass.sum += real ? v : 0.0;
    pass.count += real ? 1.0 : 0.0;
    pass.min = v < pass.min ? v : pass.min;
    pass.max = v > pass.max ? v : pass.max;
    if constexpr (countSaturation) {
        pass.saturated += std::abs(v) >= rangeNa ? 1.0 : 0.0;
    }
}

template <bool countSaturation>
int firstPassScalar(const double *values, int n, double rangeNa, FirstPass &pass) {
    FirstPass lane[lanes];
    int i = 0;
    for (; i + lanes <= n; i += lanes) {
        for (int k = 0; k < lanes; ++k) {
            take<countSaturation>(values[i + k], rangeNa, lane[k]);
        }
    }
    for (const FirstPass &part : lane) {
        addInto(pass, part);
    }
    return i;
}

#ifdef VANTIKO_ANALYSIS_SSE2
// The compiler does not vectorise the scalar pass: its min and max must let NaN by, which MINPD and MAXPD do by
// design (they return their second operand when either is NaN). SSE2 is part of every x86-64 processor.
struct WideLane {
    __m128d sum = _mm_setzero_pd();
    __m128d min = _mm_set1_pd(std::numeric_limits<double>::infinity());
    __m128d max = _mm_set1_pd(-std::numeric_limits<double>::infinity());
    __m128d count = _mm_setzero_pd();
    __m128d saturated = _mm_setzero_pd();
};

template <bool countSaturation>
void takeWide(__m128d v, __m128d rangeNa, WideLane &lane) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d real = _mm_cmpord_pd(v, v);
    lane.sum = _mm_add_pd(lane.sum, _mm_and_pd(v, real));
    lane.count = _mm_add_pd(lane.count, _mm_and_pd(one, real));
    lane.min = _mm_min_pd(v, lane.min);
    lane.max = _mm_max_pd(v, lane.max);
    if constexpr (countSaturation) {
        const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
        lane.saturated = _mm_add_pd(lane.saturated, _mm_and_pd(one, _mm_cmpge_pd(magnitude, rangeNa)));
    }
}

void addWide(FirstPass &pass, const WideLane &lane) {
    double sum[2], low[2], high[2], count[2], saturated[2];
    _mm_storeu_pd(sum, lane.sum);
    _mm_storeu_pd(low, lane.min);
    _mm_storeu_pd(high, lane.max);
    _mm_storeu_pd(count, lane.count);
    _mm_storeu_pd(saturated, lane.saturated);
    for (int k = 0; k < 2; ++k) {
        addInto(pass, FirstPass{sum[k], low[k], high[k], count[k], saturated[k]});
    }
}

// Four values a step, in two lanes of two, so the additions of one lane overlap the other's.
template <bool countSaturation>
int firstPassWide(const double *values, int n, double rangeNa, FirstPass &pass) {
    const __m128d range = _mm_set1_pd(rangeNa);
    WideLane first;
    WideLane second;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        takeWide<countSaturation>(_mm_loadu_pd(values + i), range, first);
        takeWide<countSaturation>(_mm_loadu_pd(values + i + 2), range, second);
    }
    addWide(pass, first);
    addWide(pass, second);
    return i;
}
#endif

template <bool countSaturation>
void firstPass(const double *values, int n, double rangeNa, FirstPass &pass) {
#ifdef VANTIKO_ANALYSIS_SSE2
    int i = firstPassWide<countSaturation>(values, n, rangeNa, pass);
#else
    int i = firstPassScalar<countSaturation>(values, n, rangeNa, pass);
#endif
    FirstPass rest;
    for (; i < n; ++i) {
        take<countSaturation>(values[i], rangeNa, rest);
    }
    addInto(pass, rest);
}

double squaredDeviations(const double *values, int n, double mean) {
    double lane[lanes] = {};
    int i = 0;
    for (; i + lanes <= n; i += lanes) {
        for (int k = 0; k < lanes; ++k) {
            const double d = values[i + k] - mean;
            lane[k] += d == d ? d * d : 0.0;
        }
    }
    for (; i < n; ++i) {
        const double d = values[i] - mean;
        lane[0] += d == d ? d * d : 0.0;
    }
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

RegionStatistics finished(const FirstPass &pass, double squaredDeviationSum) {
    if (pass.count == 0) {
        return {};
    }
    RegionStatistics statistics;
    statistics.pixels = static_cast<int>(pass.count);
    statistics.sum = pass.sum;
    statistics.min = pass.min;
    statistics.max = pass.max;
    statistics.mean = pass.sum / pass.count;
    statistics.std = std::sqrt(squaredDeviationSum / pass.count);
    return statistics;
}

}  // namespace

QRect FrameStatistics::frameRect() {
    return QRect(0, 0, side, side);
}

RegionStatistics FrameStatistics::of(const double *currents, QRect region) {
    // QRect's intersection would turn a rectangle of negative size around; such a region is empty instead.
    const QRect clipped = region.isEmpty() ? QRect() : region.intersected(frameRect());
    if (clipped.isEmpty()) {
        return {};
    }
    FirstPass pass;
    for (int row = clipped.top(); row <= clipped.bottom(); ++row) {
        firstPass<false>(currents + row * side + clipped.left(), clipped.width(), 0.0, pass);
    }
    if (pass.count == 0) {
        return {};
    }
    const double mean = pass.sum / pass.count;
    double deviations = 0;
    for (int row = clipped.top(); row <= clipped.bottom(); ++row) {
        deviations += squaredDeviations(currents + row * side + clipped.left(), clipped.width(), mean);
    }
    return finished(pass, deviations);
}

RegionStatistics FrameStatistics::ofFrame(const double *currents) {
    return summarize(currents, 0.0).statistics;
}

int FrameStatistics::saturatedCount(const double *currents, double rangeNa) {
    if (!(rangeNa > 0)) {
        return 0;
    }
    int saturated = 0;
    for (int i = 0; i < wire::pixelCount; ++i) {
        saturated += std::abs(currents[i]) >= rangeNa ? 1 : 0;
    }
    return saturated;
}

FrameSummary FrameStatistics::summarize(const double *currents, double rangeNa) {
    FirstPass pass;
    if (rangeNa > 0) {
        firstPass<true>(currents, wire::pixelCount, rangeNa, pass);
    } else {
        firstPass<false>(currents, wire::pixelCount, 0.0, pass);
    }
    if (pass.count == 0) {
        return {};
    }
    const double deviations = squaredDeviations(currents, wire::pixelCount, pass.sum / pass.count);
    return FrameSummary{finished(pass, deviations), static_cast<int>(pass.saturated)};
}
