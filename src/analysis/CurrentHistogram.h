#pragma once

#include <vector>

// Counts of currents in equal bins, for the live view's histogram.
class CurrentHistogram {
public:
    // Counts the non-NaN currents among `n` in `bins.size()` equal bins over [low, high]. Values below low go
    // to the first bin and values above high to the last, so the counts always sum to the non-NaN count; a
    // value exactly at high is in the last bin. When low == high every value is in the middle bin. No bins:
    // nothing is counted. low > high counts as the same span the right way round.
    static void count(const double *currents, int n, double low, double high, std::vector<int> &bins);
};
