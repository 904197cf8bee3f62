/*
 * Counts the numbers in a frame into bins that the caller owns, reusing that vector. A current is
 * treated as NaN when it is unequal to itself. An empty span puts every number in the middle bin,
 * so the code never divides by zero.
 */
#include "CurrentHistogram.h"

#include <algorithm>

namespace {

int numbersAmong(const double *currents, int n) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        count += currents[i] == currents[i] ? 1 : 0;
    }
    return count;
}

}  // namespace

void CurrentHistogram::count(const double *currents, int n, double low, double high, std::vector<int> &bins) {
    std::fill(bins.begin(), bins.end(), 0);
    const int binCount = static_cast<int>(bins.size());
    if (binCount == 0) {
        return;
    }
    if (low == high) {
        bins[static_cast<std::size_t>(binCount / 2)] = numbersAmong(currents, n);
        return;
    }
    if (low > high) {
        std::swap(low, high);
    }
    const double scale = binCount / (high - low);
    const int last = binCount - 1;
    for (int i = 0; i < n; ++i) {
        const double v = currents[i];
        if (v != v) {
            continue;
        }
        // Clamped as a double first: a value far outside would not fit an int.
        const double position = (v - low) * scale;
        // With 10 bins over [0, 5] the scale is 2. So 4.99 lands at position 9.98, which is bin 9.
        // Exactly 5 gives 10, which is clamped to the last bin.
        const int bin = position <= 0.0 ? 0 : position >= last ? last : static_cast<int>(position);
        ++bins[static_cast<std::size_t>(bin)];
    }
}
