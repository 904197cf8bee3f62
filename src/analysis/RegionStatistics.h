#pragma once

// Statistics of the non-NaN currents (nA) of a region of a frame. An empty region, or one of NaN only, has
// 0 pixels and every figure 0.
struct RegionStatistics {
    double mean = 0;
    double std = 0;  // population standard deviation (divides by the pixel count)
    double min = 0;
    double max = 0;
    double sum = 0;
    int pixels = 0;
};
