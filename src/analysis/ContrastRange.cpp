#include "ContrastRange.h"

#include <algorithm>
#include <cmath>

#include "FrameStatistics.h"
#include "WireFormat.h"

namespace {

constexpr int pixels = wire::pixelCount;

// Divides, as the formula does, rather than multiplying by a reciprocal: the reciprocal's rounding would move
// levels that sit exactly on a half (a current midway between the ends) to the wrong side.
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

unsigned char thresholdOf(double current, double level) {
    return current >= level ? 255 : 0;
}

// The non-NaN currents copied to the front of `scratch`; returns how many.
int copyNumbers(const double *currents, std::vector<double> &scratch) {
    scratch.resize(pixels);
    int n = 0;
    for (int i = 0; i < pixels; ++i) {
        const double v = currents[i];
        scratch[static_cast<std::size_t>(n)] = v;
        n += v == v ? 1 : 0;
    }
    return n;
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

int ContrastRange::rankOf(double percent, int n) {
    const double p = std::clamp(percent, 0.0, 100.0);
    const int rank = static_cast<int>(std::lround(p / 100.0 * (n - 1)));
    return std::clamp(rank, 0, std::max(n - 1, 0));
}

DisplayRange ContrastRange::percentiles(const double *currents, double lowPercent, double highPercent, bool positive,
                                        std::vector<double> &scratch) {
    const int n = copyNumbers(currents, scratch);
    if (n == 0) {
        return DisplayRange{0.0, 0.0};
    }
    const int lowRank = rankOf(std::min(lowPercent, highPercent), n);
    const int highRank = rankOf(std::max(lowPercent, highPercent), n);
    const auto begin = scratch.begin();
    std::nth_element(begin, begin + lowRank, begin + n);
    // Everything after the low rank is at least as large, so the high rank is found among those alone.
    if (highRank > lowRank) {
        std::nth_element(begin + lowRank + 1, begin + highRank, begin + n);
    }
    return oriented(scratch[static_cast<std::size_t>(lowRank)], scratch[static_cast<std::size_t>(highRank)], positive);
}

void ContrastRange::mapToGray(const double *currents, DisplayRange range, unsigned char *gray) {
    if (range.bright == range.dark) {
        for (int i = 0; i < pixels; ++i) {
            gray[i] = thresholdOf(currents[i], range.dark);
        }
        return;
    }
    const double span = range.bright - range.dark;
    for (int i = 0; i < pixels; ++i) {
        gray[i] = grayOf(currents[i], range.dark, span);
    }
}
