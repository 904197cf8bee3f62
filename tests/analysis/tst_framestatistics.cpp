// Region statistics against a naive computation in long double, and the saturated count against frames
// built with known numbers of pixels at the range.

#include <algorithm>
#include <cmath>

#include <QRect>
#include <QTest>

#include "AnalysisTestKit.h"
#include "FrameStatistics.h"

using namespace analysiskit;

namespace {

// This holds the expected figures. The sum, mean and spread are kept in long double, while min and
// max stay plain doubles because they are chosen, not computed.
struct Reference {
    long double sum = 0;
    long double mean = 0;
    long double std = 0;
    double min = 0;
    double max = 0;
    int pixels = 0;
};

// A region by its definition: columns left .. left + width - 1, rows top .. top + height - 1, inside the frame.
bool covers(QRect region, int x, int y) {
    // A region with no width or a negative size covers nothing. For QRect(20, 20, -5, -5), x >= 20
    // and x < 15 can never both hold.
    return x >= region.x() && x < region.x() + region.width() && y >= region.y() && y < region.y() + region.height();
}

Reference naive(const Frame &frame, QRect region) {
    std::vector<double> values;
    // Every pixel of the frame is visited and tested for coverage, so the parts of a region
    // outside the frame simply match nothing.
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double value = frame[static_cast<std::size_t>(y * side + x)];
            if (covers(region, x, y) && !std::isnan(value)) {
                values.push_back(value);
            }
        }
    }
    Reference reference;
    // With no covered number (empty region, region outside the frame, or all NaN), every figure
    // must come out 0.
    if (values.empty()) {
        return reference;
    }
    reference.pixels = static_cast<int>(values.size());
    reference.min = *std::min_element(values.begin(), values.end());
    reference.max = *std::max_element(values.begin(), values.end());
    for (double value : values) {
        reference.sum += value;
    }
    // The spread is computed in two passes, the mean first and then the squared deviations from
    // it. It divides by n, not n - 1: values 1 and 3 give mean 2, squares 2, and std sqrt(2 / 2) =
    // 1.
    reference.mean = reference.sum / reference.pixels;
    long double squares = 0;
    for (double value : values) {
        squares += (value - reference.mean) * (value - reference.mean);
    }
    reference.std = std::sqrt(squares / reference.pixels);
    return reference;
}

// Within 1e-9 of the expected value, relative to it or to the size of the currents summed (a sum of both signs
// may cancel to near 0). A scale of 0 holds a figure to its own size: a spread of 0 must come out 0.
bool near(double actual, long double expected, long double scale) {
    // Example: an expected mean of 0.001 with a scale of 25 allows 1e-9 * 25 = 2.5e-8.
    const long double tolerance = 1e-9L * std::max(std::abs(expected), scale);
    return std::abs(actual - expected) <= tolerance;
}

long double meanMagnitude(const Frame &frame, QRect region) {
    long double total = 0;
    int count = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double value = frame[static_cast<std::size_t>(y * side + x)];
            if (covers(region, x, y) && !std::isnan(value)) {
                total += std::abs(value);
                ++count;
            }
        }
    }
    // The scale is 0 for an empty region, so the tolerance falls back to the expected value
    // itself, which is 0.
    return count == 0 ? 0.0L : total / count;
}

void compare(const RegionStatistics &actual, const Frame &frame, QRect region) {
    const Reference expected = naive(frame, region);
    const long double scale = meanMagnitude(frame, region);
    QCOMPARE(actual.pixels, expected.pixels);
    // Min and max are compared exactly because they are picked from the values, not computed.
    COMPARE_EXACTLY(actual.min, expected.min);
    COMPARE_EXACTLY(actual.max, expected.max);
    QVERIFY2(near(actual.mean, expected.mean, scale),
             qPrintable(QString("mean %1 vs %2").arg(actual.mean, 0, 'g', 17).arg(double(expected.mean), 0, 'g', 17)));
    // A sum's magnitude grows with the pixel count, so its scale is the mean magnitude times the
    // number of pixels.
    QVERIFY2(near(actual.sum, expected.sum, scale * expected.pixels),
             qPrintable(QString("sum %1 vs %2").arg(actual.sum, 0, 'g', 17).arg(double(expected.sum), 0, 'g', 17)));
    // Scale 0: for a uniform frame the expected spread is 0, so any nonzero std fails.
    QVERIFY2(near(actual.std, expected.std, 0.0L),
             qPrintable(QString("std %1 vs %2").arg(actual.std, 0, 'g', 17).arg(double(expected.std), 0, 'g', 17)));
}

// A frame of filler currents with `atPlus` pixels at +range, `atMinus` at -range, `below` just inside it
// and `nans` NaN, spread over the frame.
Frame saturationFrame(double range, int atPlus, int atMinus, int below, int nans) {
    // The filler is drawn within 0.9 of the range, so only the placed values sit at or just inside
    // the range.
    Frame frame = randomFrame(7, -0.9 * range, 0.9 * range);
    int pixel = 0;
    const auto place = [&](int count, double value) {
        // Placements step 13 pixels apart, continuing across calls, and wrap modulo the pixel
        // count. The expected counts need no placement to land on another's pixel.
        for (int i = 0; i < count; ++i, pixel += 13) {
            frame[static_cast<std::size_t>(pixel % pixels)] = value;
        }
    };
    place(atPlus, range);
    place(atMinus, -range);
    // The largest double below the range, split between both signs, must not count as saturated.
    place(below / 2, std::nextafter(range, 0.0));
    place(below - below / 2, -std::nextafter(range, 0.0));
    // NaN goes last and is spread like the rest. A NaN pixel is never counted.
    place(nans, notANumber);
    return frame;
}

}  // namespace

class TestFrameStatistics : public QObject {
    Q_OBJECT

private slots:
    void regionMatchesNaive_data();
    void regionMatchesNaive();
    void wholeFrameMatchesNaive_data();
    void wholeFrameMatchesNaive();
    void saturatedCount_data();
    void saturatedCount();
};

void TestFrameStatistics::regionMatchesNaive_data() {
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<QRect>("region");
    const Frame positive = randomFrame(1, 0.0, 500.0);
    const Frame holed = randomFrame(2, -100.0, -1.0, 0.1);
    const Frame mixed = randomFrame(3, -50.0, 50.0);
    // A large offset under a small spread: a one-pass variance would lose most of its digits here.
    const Frame offset = randomFrame(4, 1e6, 1e6 + 1e-3);
    Frame allNan = filledFrame(notANumber);
    QTest::newRow("full frame") << positive << QRect(0, 0, 64, 64);
    QTest::newRow("a region") << positive << QRect(10, 5, 16, 8);
    // Only the part inside the frame counts. naive clips the same way by testing coverage pixel by
    // pixel.
    QTest::newRow("partly outside, left and below") << positive << QRect(-5, 50, 20, 30);
    QTest::newRow("partly outside, right and above") << mixed << QRect(60, -3, 10, 10);
    QTest::newRow("larger than the frame") << mixed << QRect(-10, -10, 100, 100);
    QTest::newRow("one pixel") << positive << QRect(63, 63, 1, 1);
    QTest::newRow("entirely outside") << positive << QRect(70, 0, 5, 5);
    QTest::newRow("no width") << positive << QRect(10, 10, 0, 5);
    QTest::newRow("negative size") << positive << QRect(20, 20, -5, -5);
    QTest::newRow("NaN pixels, full frame") << holed << QRect(0, 0, 64, 64);
    QTest::newRow("NaN pixels, region") << holed << QRect(3, 30, 25, 20);
    QTest::newRow("only NaN") << allNan << QRect(0, 0, 64, 64);
    QTest::newRow("large offset, small spread") << offset << QRect(8, 8, 16, 16);
    QTest::newRow("both signs, cancelling") << mixed << QRect(0, 0, 64, 64);
}

void TestFrameStatistics::regionMatchesNaive() {
    QFETCH(Frame, frame);
    QFETCH(QRect, region);
    compare(FrameStatistics::of(frame.data(), region), frame, region);
}

void TestFrameStatistics::wholeFrameMatchesNaive_data() {
    QTest::addColumn<Frame>("frame");
    QTest::newRow("positive") << randomFrame(11, 0.0, 100.0);
    QTest::newRow("negative, NaN pixels") << randomFrame(12, -500.0, 0.0, 0.05);
    QTest::newRow("large offset") << randomFrame(13, -1e7, -1e7 + 1.0);
    QTest::newRow("uniform") << filledFrame(42.5);
    QTest::newRow("only NaN") << filledFrame(notANumber);
}

void TestFrameStatistics::wholeFrameMatchesNaive() {
    QFETCH(Frame, frame);
    const QRect all(0, 0, 64, 64);
    compare(FrameStatistics::ofFrame(frame.data()), frame, all);
    // summarize must give the same statistics as ofFrame. The range of 100 plays no part in them.
    compare(FrameStatistics::summarize(frame.data(), 100.0).statistics, frame, all);
}

void TestFrameStatistics::saturatedCount_data() {
    QTest::addColumn<double>("range");
    QTest::addColumn<int>("atPlus");
    QTest::addColumn<int>("atMinus");
    QTest::addColumn<int>("below");
    QTest::addColumn<int>("nans");
    QTest::addColumn<int>("expected");
    QTest::newRow("none") << 100.0 << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("at +range") << 100.0 << 37 << 0 << 0 << 0 << 37;
    QTest::newRow("at -range") << 1.0 << 0 << 12 << 0 << 0 << 12;
    QTest::newRow("both signs") << 500.0 << 100 << 55 << 0 << 0 << 155;
    QTest::newRow("just below does not count") << 100.0 << 3 << 4 << 50 << 0 << 7;
    QTest::newRow("NaN does not count") << 100.0 << 5 << 0 << 0 << 200 << 5;
    // With range 0 the ten placed pixels read 0.0, yet none count. A negative range likewise
    // counts nothing, even with pixels at both -5 and 5.
    QTest::newRow("no range") << 0.0 << 10 << 0 << 0 << 0 << 0;
    QTest::newRow("negative range") << -5.0 << 10 << 10 << 0 << 0 << 0;
}

void TestFrameStatistics::saturatedCount() {
    QFETCH(double, range);
    QFETCH(int, atPlus);
    QFETCH(int, atMinus);
    QFETCH(int, below);
    QFETCH(int, nans);
    QFETCH(int, expected);
    const Frame frame = saturationFrame(range, atPlus, atMinus, below, nans);
    QCOMPARE(FrameStatistics::saturatedCount(frame.data(), range), expected);
    // summarize's saturated figure must equal saturatedCount for the same frame and range.
    QCOMPARE(FrameStatistics::summarize(frame.data(), range).saturated, expected);
}

QTEST_GUILESS_MAIN(TestFrameStatistics)
#include "tst_framestatistics.moc"
