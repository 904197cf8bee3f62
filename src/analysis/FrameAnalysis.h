#pragma once

#include <vector>

#include <QPoint>
#include <QRect>

#include "DisplayRange.h"
#include "RegionStatistics.h"

// What the live view asks about each frame. Positions are sensor pixels: x = column, y = row.
struct AnalysisRequest {
    std::vector<QRect> regions;
    std::vector<QPoint> pins;  // a pin outside the frame reads NaN
    QPoint selected{-1, -1};   // the profiles go through it; none when it is outside the frame
    ContrastMode contrast = ContrastMode::Range;
    double lowPercent = 0.5;
    double highPercent = 99.5;
    DisplayRange manual;  // the range in Manual mode
    bool wantPicture = false;
    int histogramBins = 128;
};

// Everything the view shows about one frame.
struct AnalysisResult {
    RegionStatistics frame;
    std::vector<RegionStatistics> regions;  // one per requested region
    std::vector<double> pinValues;          // one per pin
    int saturated = 0;
    DisplayRange display;  // the range of the picture and its colour bar
    double histogramLow = 0;
    double histogramHigh = 0;
    std::vector<int> histogram;          // histogramBins counts over [histogramLow, histogramHigh]
    std::vector<double> rowProfile;      // the selected pixel's row, 64 values; empty when none is selected
    std::vector<double> columnProfile;   // its column, 64 values
    std::vector<unsigned char> picture;  // 4096 gray levels when asked for, else empty
};

// One frame's analysis for the live view, sharing passes over the frame where it can.
class FrameAnalysis {
public:
    // `currents`: the 64 x 64 frame in nA, row-major. Reuses the storage of `out` and `scratch`, so nothing is
    // allocated once they have been sized by a frame with the same request.
    static void analyze(const double *currents, double rangeNa, bool positive, const AnalysisRequest &request,
                        AnalysisResult &out, std::vector<double> &scratch);

    // The histogram's span: the frame's currents and both display ends, widened a little when it has no width.
    static void histogramSpan(const RegionStatistics &frame, DisplayRange display, double &low, double &high);

private:
    static DisplayRange displayRange(const double *currents, const RegionStatistics &frame, double rangeNa,
                                     bool positive, const AnalysisRequest &request, std::vector<double> &scratch);
    static void measureRegions(const double *currents, const AnalysisRequest &request, AnalysisResult &out);
    static void readPins(const double *currents, const AnalysisRequest &request, AnalysisResult &out);
    static void takeProfiles(const double *currents, QPoint selected, AnalysisResult &out);
    static void makeHistogram(const double *currents, int bins, AnalysisResult &out);
    static void makePicture(const double *currents, bool wanted, AnalysisResult &out);
};
