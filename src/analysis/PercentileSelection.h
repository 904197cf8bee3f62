#pragma once

#include <optional>
#include <vector>

// Two nearest-rank percentiles of a frame's non-NaN currents, exactly the values sorting would give, found
// without sorting or partitioning the whole frame in the usual case: a small sample of the frame tells where
// the two ranks lie, one pass gathers the few currents beyond those cuts, and only they are partitioned. When
// the sample misleads (heavy ties, percentiles close together, few numbers), the whole frame is partitioned.
class PercentileSelection {
public:
    struct Values {
        double low = 0;
        double high = 0;
    };

    // Nearest rank on the sorted values, index = round(p / 100 * (n - 1)), of lowPercent and highPercent
    // (0..100, low <= high) among the non-NaN values of currents[0 .. count). None when no value is a number.
    // `scratch` keeps its storage between frames.
    static std::optional<Values> of(const double *currents, int count, double lowPercent, double highPercent,
                                    std::vector<double> &scratch);
    // Nearest-rank index of percent (clamped to 0..100) among n sorted values.
    static int rankOf(double percent, int n);

private:
    struct Cuts {
        double low = 0;
        double high = 0;
    };
    static std::optional<Cuts> cutsFromSample(const double *currents, int count, double lowPercent, double highPercent,
                                              std::vector<double> &scratch);
    static std::optional<Values> selectBeyondCuts(const double *currents, int count, Cuts cuts, double lowPercent,
                                                  double highPercent, std::vector<double> &scratch);
    static std::optional<Values> selectFromAll(const double *currents, int count, double lowPercent, double highPercent,
                                               std::vector<double> &scratch);
};
