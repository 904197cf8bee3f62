#pragma once

#include <vector>

#include "DisplayRange.h"

// The display range of a frame of 64 x 64 currents (nA) and the 8-bit picture it gives. NaN currents are
// skipped everywhere and show black.
class ContrastRange {
public:
    // The fixed mapping: 0 nA black, the range white (+range under positive polarity, -range under negative).
    static DisplayRange forRange(double rangeNa, bool positive);
    // The frame's lowest and highest currents: dark = min, bright = max under positive polarity, swapped under
    // negative (more light is a more negative current). Both 0 when no current is a number.
    static DisplayRange minMax(const double *currents, bool positive);
    // Percentiles lowPercent and highPercent (0..100, low < high) of the non-NaN currents, by nearest rank on
    // the sorted values: index = round(p / 100 * (n - 1)). Polarity as for minMax; both 0 when no current is a
    // number. Found by PercentileSelection, exactly, without sorting the frame. `scratch` is reused between
    // frames: no allocation once it has held a frame.
    static DisplayRange percentiles(const double *currents, double lowPercent, double highPercent, bool positive,
                                    std::vector<double> &scratch);
    // gray = (I - dark) / (bright - dark) * 255, rounded to nearest, clamped to 0..255; NaN gives 0. When
    // bright == dark the picture is a threshold at that current: currents at or above it white, below it black.
    static void mapToGray(const double *currents, DisplayRange range, unsigned char *gray);

private:
    static DisplayRange oriented(double low, double high, bool positive);
};
