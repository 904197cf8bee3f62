// One frame's analysis against the single computations it brings together, and the profiles, pins and
// histogram span by their definitions.

#include <algorithm>
#include <cmath>

#include <QTest>

#include "AnalysisTestKit.h"
#include "ContrastRange.h"
#include "CurrentHistogram.h"
#include "FrameAnalysis.h"
#include "FrameStatistics.h"

using namespace analysiskit;

// Registering the enum lets ContrastMode serve as a QTest data column.
Q_DECLARE_METATYPE(ContrastMode)

namespace {

// The full-scale current: pixels placed exactly at it, with either sign, are the saturated ones.
constexpr double range = 100.0;

// Currents of either polarity within the range, some pixels clamped at it and some NaN.
Frame analysedFrame(bool positive) {
    const double sign = positive ? 1.0 : -1.0;
    // Each polarity gets its own seed. The filler is drawn below 0.95 * range and then negated for
    // the negative case.
    Frame frame = randomFrame(positive ? 71 : 72, 0.0, 0.95 * range, 0.02);
    for (double &value : frame) {
        value *= sign;
    }
    // Pixels 100 to 139 are set exactly to the range, 40 in all. agreesWithTheSingleComputations
    // expects exactly these 40 to count as saturated.
    for (int pixel = 100; pixel < 140; ++pixel) {
        frame[static_cast<std::size_t>(pixel)] = sign * range;
    }
    return frame;
}

AnalysisRequest requestFor(ContrastMode mode) {
    AnalysisRequest request;
    // The fourth region, starting at (70, 70), lies wholly past the 64-pixel sides, so its
    // statistics must report 0 pixels.
    request.regions = {QRect(4, 4, 16, 16), QRect(40, 50, 8, 8), QRect(60, 60, 10, 10), QRect(70, 70, 3, 3)};
    // (0, 0) is index 0 and (63, 5) is index 5 * 64 + 63 = 383, the last column of row 5. (64, 5)
    // is one past the right edge and (-1, 10) is left of the frame, so both must read NaN.
    request.pins = {QPoint(0, 0), QPoint(63, 5), QPoint(64, 5), QPoint(-1, 10)};
    // profilesThroughTheSelectedPixel replaces this point per row. storageIsReused relies on row
    // 42 to check the row profile.
    request.selected = QPoint(17, 42);
    request.contrast = mode;
    request.lowPercent = 2.0;
    request.highPercent = 97.0;
    // This range is returned only in Manual mode. The other modes derive theirs from the frame.
    request.manual = DisplayRange{10.0, 20.0};
    request.wantPicture = true;
    // With 50 bins, a flat frame's values must fall in bin 25.
    request.histogramBins = 50;
    return request;
}

// Exact comparison requires the combined analysis to produce bit-identical figures to the single
// FrameStatistics calls, not merely close ones.
void compareStatistics(const RegionStatistics &actual, const RegionStatistics &expected) {
    QCOMPARE(actual.pixels, expected.pixels);
    COMPARE_EXACTLY(actual.mean, expected.mean);
    COMPARE_EXACTLY(actual.std, expected.std);
    COMPARE_EXACTLY(actual.min, expected.min);
    COMPARE_EXACTLY(actual.max, expected.max);
    COMPARE_EXACTLY(actual.sum, expected.sum);
}

// This picks the display range the way the analysis is expected to for each mode. Manual breaks
// out of the switch and returns the request's own range.
DisplayRange expectedDisplay(const Frame &frame, bool positive, const AnalysisRequest &request) {
    std::vector<double> scratch;
    switch (request.contrast) {
        case ContrastMode::Range:
            return ContrastRange::forRange(range, positive);
        case ContrastMode::MinMax:
            return ContrastRange::minMax(frame.data(), positive);
        case ContrastMode::Percentile:
            // Percentiles need a work buffer, so a local one stands in for the analysis's scratch.
            return ContrastRange::percentiles(frame.data(), request.lowPercent, request.highPercent, positive, scratch);
        case ContrastMode::Manual:
            break;
    }
    return request.manual;
}

template <typename T>
const void *storageOf(const std::vector<T> &v) {
    // Only the buffer's address is returned. Comparing addresses across calls shows whether a
    // vector was reallocated.
    return v.data();
}

}  // namespace

class TestFrameAnalysis : public QObject {
    Q_OBJECT

private slots:
    void agreesWithTheSingleComputations_data();
    void agreesWithTheSingleComputations();
    void profilesThroughTheSelectedPixel_data();
    void profilesThroughTheSelectedPixel();
    void flatFrameWidensTheHistogram();
    void nothingAskedNothingMade();
    void storageIsReused();
};

void TestFrameAnalysis::agreesWithTheSingleComputations_data() {
    QTest::addColumn<ContrastMode>("mode");
    QTest::addColumn<bool>("positive");
    QTest::newRow("range, positive") << ContrastMode::Range << true;
    QTest::newRow("range, negative") << ContrastMode::Range << false;
    QTest::newRow("min-max, positive") << ContrastMode::MinMax << true;
    QTest::newRow("min-max, negative") << ContrastMode::MinMax << false;
    QTest::newRow("percentile, positive") << ContrastMode::Percentile << true;
    QTest::newRow("percentile, negative") << ContrastMode::Percentile << false;
    QTest::newRow("manual, positive") << ContrastMode::Manual << true;
}

void TestFrameAnalysis::agreesWithTheSingleComputations() {
    QFETCH(ContrastMode, mode);
    QFETCH(bool, positive);
    const Frame frame = analysedFrame(positive);
    const AnalysisRequest request = requestFor(mode);
    AnalysisResult result;
    std::vector<double> scratch;
    // The result and scratch are passed in and filled in place, which storageIsReused relies on.
    FrameAnalysis::analyze(frame.data(), range, positive, request, result, scratch);

    compareStatistics(result.frame, FrameStatistics::ofFrame(frame.data()));
    QCOMPARE(result.saturated, FrameStatistics::saturatedCount(frame.data(), range));
    QCOMPARE(result.saturated, 40);
    QCOMPARE(result.regions.size(), request.regions.size());
    for (std::size_t i = 0; i < request.regions.size(); ++i) {
        compareStatistics(result.regions[i], FrameStatistics::of(frame.data(), request.regions[i]));
    }
    // The fourth region is the one wholly outside the frame.
    QCOMPARE(result.regions[3].pixels, 0);

    QCOMPARE(result.pinValues.size(), request.pins.size());
    COMPARE_EXACTLY(result.pinValues[0], frame[0]);
    COMPARE_EXACTLY(result.pinValues[1], frame[5 * 64 + 63]);
    QVERIFY(std::isnan(result.pinValues[2]));
    QVERIFY(std::isnan(result.pinValues[3]));

    const DisplayRange display = expectedDisplay(frame, positive, request);
    COMPARE_EXACTLY(result.display.dark, display.dark);
    COMPARE_EXACTLY(result.display.bright, display.bright);

    // Both ends of the display and every current lie on the histogram's axis, and no more than that.
    const double low = std::min({result.frame.min, display.dark, display.bright});
    // Example: for the positive range case, dark 0 and bright 100, with frame values from 0 to
    // 100, give the span [0, 100].
    const double high = std::max({result.frame.max, display.dark, display.bright});
    COMPARE_EXACTLY(result.histogramLow, low);
    COMPARE_EXACTLY(result.histogramHigh, high);
    // The histogram is counted over the same span and with the request's bin count, so it must
    // match count exactly.
    std::vector<int> histogram(static_cast<std::size_t>(request.histogramBins));
    CurrentHistogram::count(frame.data(), pixels, low, high, histogram);
    QCOMPARE(result.histogram, histogram);

    // One grey byte per pixel, mapped with the expected display range.
    std::vector<unsigned char> picture(pixels);
    ContrastRange::mapToGray(frame.data(), display, picture.data());
    QCOMPARE(result.picture, picture);
}

void TestFrameAnalysis::profilesThroughTheSelectedPixel_data() {
    QTest::addColumn<QPoint>("selected");
    QTest::addColumn<bool>("shown");
    QTest::newRow("inside") << QPoint(17, 42) << true;
    QTest::newRow("top left corner") << QPoint(0, 0) << true;
    QTest::newRow("bottom right corner") << QPoint(63, 63) << true;
    // (-1, -1) stands for no selection. (64, 3) and (3, 64) are each one past an edge of a 64 by
    // 64 frame.
    QTest::newRow("none") << QPoint(-1, -1) << false;
    QTest::newRow("past the right edge") << QPoint(64, 3) << false;
    QTest::newRow("past the bottom edge") << QPoint(3, 64) << false;
}

void TestFrameAnalysis::profilesThroughTheSelectedPixel() {
    QFETCH(QPoint, selected);
    QFETCH(bool, shown);
    const Frame frame = analysedFrame(true);
    AnalysisRequest request = requestFor(ContrastMode::Range);
    request.selected = selected;
    AnalysisResult result;
    std::vector<double> scratch;
    // A first frame with a pixel selected, so the second must also clear what the first left.
    FrameAnalysis::analyze(frame.data(), range, true, requestFor(ContrastMode::Range), result, scratch);
    FrameAnalysis::analyze(frame.data(), range, true, request, result, scratch);
    if (!shown) {
        QVERIFY(result.rowProfile.empty());
        QVERIFY(result.columnProfile.empty());
        return;
    }
    QCOMPARE(result.rowProfile.size(), std::size_t{64});
    QCOMPARE(result.columnProfile.size(), std::size_t{64});
    for (int i = 0; i < 64; ++i) {
        // Example: for (17, 42), rowProfile[i] reads frame[42 * 64 + i] across row 42, and
        // columnProfile[i] reads frame[i * 64 + 17] down column 17.
        const double inRow = frame[static_cast<std::size_t>(selected.y() * 64 + i)];
        const double inColumn = frame[static_cast<std::size_t>(i * 64 + selected.x())];
        COMPARE_EXACTLY(result.rowProfile[static_cast<std::size_t>(i)], inRow);
        COMPARE_EXACTLY(result.columnProfile[static_cast<std::size_t>(i)], inColumn);
    }
}

void TestFrameAnalysis::flatFrameWidensTheHistogram() {
    const Frame frame = filledFrame(25.0);
    AnalysisRequest request = requestFor(ContrastMode::MinMax);
    AnalysisResult result;
    std::vector<double> scratch;
    // MinMax on a frame filled with 25 gives a display with no width, dark = bright = 25.
    FrameAnalysis::analyze(frame.data(), range, true, request, result, scratch);
    COMPARE_EXACTLY(result.display.dark, 25.0);
    COMPARE_EXACTLY(result.display.bright, 25.0);
    // The histogram span must be widened around 25 rather than left empty, so that every pixel
    // lands in the middle bin, 50 / 2 = 25.
    QVERIFY(result.histogramLow < 25.0);
    QVERIFY(result.histogramHigh > 25.0);
    QCOMPARE(result.histogram[static_cast<std::size_t>(request.histogramBins / 2)], pixels);
    // At the threshold the flat picture is white, not a division by zero.
    QCOMPARE(result.picture, std::vector<unsigned char>(pixels, 255));
}

void TestFrameAnalysis::nothingAskedNothingMade() {
    const Frame frame = analysedFrame(false);
    // A default request asks for nothing. It follows a full Percentile request, so the second call
    // must empty what the first filled.
    AnalysisRequest request;
    AnalysisResult result;
    std::vector<double> scratch;
    FrameAnalysis::analyze(frame.data(), range, false, requestFor(ContrastMode::Percentile), result, scratch);
    FrameAnalysis::analyze(frame.data(), range, false, request, result, scratch);
    QVERIFY(result.regions.empty());
    QVERIFY(result.pinValues.empty());
    QVERIFY(result.rowProfile.empty());
    QVERIFY(result.columnProfile.empty());
    QVERIFY(result.picture.empty());
    // Even a default request yields 128 histogram bins.
    QCOMPARE(result.histogram.size(), std::size_t{128});
    COMPARE_EXACTLY(result.display.dark, 0.0);
    // For a negative frame the default display must run from 0 down to -range.
    COMPARE_EXACTLY(result.display.bright, -range);
}

void TestFrameAnalysis::storageIsReused() {
    const Frame first = analysedFrame(true);
    // A second frame with different values but the same request, so every buffer needs the same
    // size as before.
    const Frame second = randomFrame(73, 0.0, 50.0, 0.1);
    const AnalysisRequest request = requestFor(ContrastMode::Percentile);
    AnalysisResult result;
    std::vector<double> scratch;
    FrameAnalysis::analyze(first.data(), range, true, request, result, scratch);
    // This collects the data addresses of all seven buffers, scratch included, after the first
    // analysis.
    const auto storage = [&result, &scratch] {
        return std::vector<const void *>{storageOf(result.regions),
                                         storageOf(result.pinValues),
                                         storageOf(result.histogram),
                                         storageOf(result.rowProfile),
                                         storageOf(result.columnProfile),
                                         storageOf(result.picture),
                                         storageOf(scratch)};
    };
    const std::vector<const void *> before = storage();
    FrameAnalysis::analyze(second.data(), range, true, request, result, scratch);
    const std::vector<const void *> after = storage();
    // Equal addresses require analyze to refill the existing buffers rather than replace them,
    // every one of the seven.
    QCOMPARE(after, before);
    // And the second frame's figures are its own.
    compareStatistics(result.frame, FrameStatistics::ofFrame(second.data()));
    // The selected pixel is (17, 42), so the row profile starts at the second frame's pixel 42 *
    // 64.
    COMPARE_EXACTLY(result.rowProfile[0], second[42 * 64]);
}

QTEST_GUILESS_MAIN(TestFrameAnalysis)
#include "tst_frameanalysis.moc"
