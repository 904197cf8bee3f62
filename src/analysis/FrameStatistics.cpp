#include "FrameStatistics.h"

#include <cmath>
#include <limits>

#include "WireFormat.h"

namespace {

constexpr int side = wire::imageSide;

// What the first pass gathers over the non-NaN values it sees.
struct FirstPass {
    double sum = 0;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    int count = 0;
    int saturated = 0;
};

// Written without branches on NaN (a comparison with NaN is false, so NaN never wins min or max, and it adds
// nothing), which keeps the loop short enough for the compiler to unroll well.
template <bool countSaturation>
void firstPass(const double *values, int n, double rangeNa, FirstPass &pass) {
    double sum = pass.sum;
    double low = pass.min;
    double high = pass.max;
    int count = pass.count;
    int saturated = pass.saturated;
    for (int i = 0; i < n; ++i) {
        const double v = values[i];
        const bool real = v == v;
        sum += real ? v : 0.0;
        count += real ? 1 : 0;
        low = v < low ? v : low;
        high = v > high ? v : high;
        if constexpr (countSaturation) {
            saturated += std::abs(v) >= rangeNa ? 1 : 0;
        }
    }
    pass = FirstPass{sum, low, high, count, saturated};
}

double squaredDeviations(const double *values, int n, double mean) {
    double total = 0;
    for (int i = 0; i < n; ++i) {
        const double d = values[i] - mean;
        total += d == d ? d * d : 0.0;
    }
    return total;
}

RegionStatistics finished(const FirstPass &pass, double squaredDeviationSum) {
    if (pass.count == 0) {
        return {};
    }
    RegionStatistics statistics;
    statistics.pixels = pass.count;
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
    return FrameSummary{finished(pass, deviations), pass.saturated};
}
