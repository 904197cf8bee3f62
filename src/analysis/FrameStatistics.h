#pragma once

#include <QRect>

#include "RegionStatistics.h"

// The whole frame's statistics together with its saturated pixel count, as the live view needs them on every
// frame.
struct FrameSummary {
    RegionStatistics statistics;
    int saturated = 0;
};

// Statistics over a 64 x 64 frame of currents in nA (row-major: pixel = row * 64 + column). NaN currents (a
// broken conversion passes them through) count in no figure.
class FrameStatistics {
public:
    // Over the non-NaN currents of `region` (x = column, y = row), clipped to the frame. A region of no width
    // or height is empty. std divides by the pixel count and is taken from the deviations from the mean (two
    // passes), so it stays accurate where the mean is large against the spread.
    static RegionStatistics of(const double *currents, QRect region);
    static RegionStatistics ofFrame(const double *currents);
    // Pixels whose |current| >= rangeNa: the conversion clamps currents to +/- the range, so saturated pixels
    // sit exactly at it. 0 when rangeNa <= 0.
    static int saturatedCount(const double *currents, double rangeNa);
    // ofFrame and saturatedCount in the same passes over the frame.
    static FrameSummary summarize(const double *currents, double rangeNa);

    // The frame's pixels as a rectangle, for clipping.
    static QRect frameRect();
};
