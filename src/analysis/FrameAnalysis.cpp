/*
 * Runs one frame's analysis into an AnalysisResult in a fixed order: the whole-frame summary comes
 * first because the MinMax contrast and the histogram span reuse its min and max, then the display
 * range, which the histogram span and the grey picture both read back from `out`. Regions, pins
 * and profiles only read the currents. Every output vector is resized or assigned in place, so its
 * storage carries over from frame to frame.
 */
#include "FrameAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ContrastRange.h"
#include "CurrentHistogram.h"
#include "FrameStatistics.h"
#include "WireFormat.h"

namespace {

constexpr int side = wire::imageSide;

bool inFrame(QPoint point) {
    return point.x() >= 0 && point.x() < side && point.y() >= 0 && point.y() < side;
}

// Half the width given to a histogram span that has none: enough for distinct bin edges at any current.
double flatSpanHalfWidth(double value) {
    // For a flat frame at 5 nA this gives 0.005, so the span becomes [4.995, 5.005]; at 0 nA the
    // floor 1e-3 gives [-0.001, 0.001].
    return std::max(std::abs(value) * 1e-3, 1e-3);
}

}  // namespace

void FrameAnalysis::analyze(const double *currents, double rangeNa, bool positive, const AnalysisRequest &request,
                            AnalysisResult &out, std::vector<double> &scratch) {
    const FrameSummary summary = FrameStatistics::summarize(currents, rangeNa);
    out.frame = summary.statistics;
    out.saturated = summary.saturated;
    // Must follow the summary: the MinMax case takes the extremes from out.frame instead of
    // passing over the frame again.
    out.display = displayRange(currents, out.frame, rangeNa, positive, request, scratch);
    measureRegions(currents, request, out);
    readPins(currents, request, out);
    takeProfiles(currents, request.selected, out);
    makeHistogram(currents, request.histogramBins, out);
    makePicture(currents, request.wantPicture, out);
}

DisplayRange FrameAnalysis::displayRange(const double *currents, const RegionStatistics &frame, double rangeNa,
                                         bool positive, const AnalysisRequest &request, std::vector<double> &scratch) {
    switch (request.contrast) {
        case ContrastMode::MinMax:
            // The frame's extremes are known already; the same values ContrastRange::minMax finds.
            return positive ? DisplayRange{frame.min, frame.max} : DisplayRange{frame.max, frame.min};
        case ContrastMode::Percentile:
            return ContrastRange::percentiles(currents, request.lowPercent, request.highPercent, positive, scratch);
        case ContrastMode::Manual:
            return request.manual;
        case ContrastMode::Range:
            break;
    }
    return ContrastRange::forRange(rangeNa, positive);
}

void FrameAnalysis::measureRegions(const double *currents, const AnalysisRequest &request, AnalysisResult &out) {
    out.regions.resize(request.regions.size());
    for (std::size_t i = 0; i < request.regions.size(); ++i) {
        out.regions[i] = FrameStatistics::of(currents, request.regions[i]);
    }
}

void FrameAnalysis::readPins(const double *currents, const AnalysisRequest &request, AnalysisResult &out) {
    out.pinValues.resize(request.pins.size());
    for (std::size_t i = 0; i < request.pins.size(); ++i) {
        const QPoint pin = request.pins[i];
        // Row-major index, e.g. pin (3, 2) reads currents[2 * 64 + 3] = currents[131]; a pin
        // outside the frame still gets a slot, so pinValues stays index-aligned with pins.
        out.pinValues[i] = inFrame(pin) ? currents[pin.y() * side + pin.x()] : std::numeric_limits<double>::quiet_NaN();
    }
}

void FrameAnalysis::takeProfiles(const double *currents, QPoint selected, AnalysisResult &out) {
    if (!inFrame(selected)) {
        out.rowProfile.clear();
        out.columnProfile.clear();
        return;
    }
    // The row is contiguous and copied at once; the column is strided by side and gathered one
    // pixel at a time.
    const double *row = currents + selected.y() * side;
    out.rowProfile.assign(row, row + side);
    out.columnProfile.resize(side);
    for (int y = 0; y < side; ++y) {
        out.columnProfile[static_cast<std::size_t>(y)] = currents[y * side + selected.x()];
    }
}

void FrameAnalysis::histogramSpan(const RegionStatistics &frame, DisplayRange display, double &low, double &high) {
    low = std::min(display.dark, display.bright);
    high = std::max(display.dark, display.bright);
    // With no number in the frame (pixels == 0), its min and max are left out and only the display
    // ends set the span.
    if (frame.pixels > 0) {
        low = std::min(low, frame.min);
        high = std::max(high, frame.max);
    }
    // Written as !(high > low) so equal ends and NaN ends both get widened.
    if (!(high > low)) {
        const double half = flatSpanHalfWidth(low);
        low -= half;
        high += half;
    }
}

void FrameAnalysis::makeHistogram(const double *currents, int bins, AnalysisResult &out) {
    histogramSpan(out.frame, out.display, out.histogramLow, out.histogramHigh);
    // A negative bin count gives an empty histogram rather than a huge resize.
    out.histogram.resize(static_cast<std::size_t>(std::max(bins, 0)));
    CurrentHistogram::count(currents, wire::pixelCount, out.histogramLow, out.histogramHigh, out.histogram);
}

void FrameAnalysis::makePicture(const double *currents, bool wanted, AnalysisResult &out) {
    if (!wanted) {
        out.picture.clear();
        return;
    }
    out.picture.resize(wire::pixelCount);
    // Uses the display range chosen above for this same frame, so the picture and its colour bar
    // agree.
    ContrastRange::mapToGray(currents, out.display, out.picture.data());
}
