// The histogram's counts against a naive search for each value's bin, and the edges one value at a time.

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QTest>

#include "AnalysisTestKit.h"
#include "CurrentHistogram.h"

using namespace analysiskit;

namespace {

// The bin k with low + k * width <= value < low + (k + 1) * width, searched; outside values at the ends.
int naiveBin(double value, double low, double high, int bins) {
    // The width is taken in long double so the reference edges do not share the histogram's double
    // rounding. Over [0, 100] with ten bins it is 10, and 30 fails 30 < 30 at k = 2 but passes 30
    // < 40 at k = 3, so it goes to bin 3.
    const long double width = (static_cast<long double>(high) - low) / bins;
    for (int k = 0; k < bins; ++k) {
        if (value < low + (k + 1) * width) {
            return k;
        }
    }
    // Only values at or above high get here: 100 over [0, 100] fails every test up to 100 < 100,
    // so it lands in bin 9 with the in-range values of the last bin.
    return bins - 1;
}

std::vector<int> naiveCounts(const Frame &frame, double low, double high, int bins) {
    std::vector<int> counts(static_cast<std::size_t>(bins), 0);
    for (double value : frame) {
        // The skip is needed because every comparison with NaN is false, so naiveBin would put a
        // NaN in the last bin.
        if (!std::isnan(value)) {
            ++counts[static_cast<std::size_t>(naiveBin(value, low, high, bins))];
        }
    }
    return counts;
}

}  // namespace

class TestCurrentHistogram : public QObject {
    Q_OBJECT

private slots:
    void countsMatchNaive_data();
    void countsMatchNaive();
    void oneValue_data();
    void oneValue();
};

void TestCurrentHistogram::countsMatchNaive_data() {
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("bins");
    // One frame serves the first four rows, so only the span and the bin count change between
    // them.
    const Frame frame = randomFrame(61, -10.0, 110.0, 0.05);
    QTest::newRow("span inside the values") << frame << 0.0 << 100.0 << 128;
    QTest::newRow("span around the values") << frame << -50.0 << 150.0 << 64;
    QTest::newRow("odd edges") << frame << -3.7 << 91.3 << 37;
    QTest::newRow("one bin") << frame << 0.0 << 1.0 << 1;
    QTest::newRow("negative currents") << randomFrame(62, -200.0, -100.0) << -180.0 << -120.0 << 100;
}

void TestCurrentHistogram::countsMatchNaive() {
    QFETCH(Frame, frame);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, bins);
    // Starting every bin at -1 makes the test fail unless count sets each bin rather than adding
    // to what is there.
    std::vector<int> counts(static_cast<std::size_t>(bins), -1);
    CurrentHistogram::count(frame.data(), pixels, low, high, counts);
    QCOMPARE(counts, naiveCounts(frame, low, high, bins));
    // Each value that is a number must be counted exactly once, including those clamped into the
    // end bins.
    QCOMPARE(std::accumulate(counts.begin(), counts.end(), 0), static_cast<int>(numbersOf(frame).size()));
}

void TestCurrentHistogram::oneValue_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("bin");  // -1: counted nowhere
    // Ten bins of width 10 over [0, 100].
    QTest::newRow("at low") << 0.0 << 0.0 << 100.0 << 0;
    QTest::newRow("at high") << 100.0 << 0.0 << 100.0 << 9;
    // The largest double below high still falls in bin 9, the same bin as high itself.
    QTest::newRow("just below high") << std::nextafter(100.0, 0.0) << 0.0 << 100.0 << 9;
    // Values far outside the span are clamped into the end bins, not dropped.
    QTest::newRow("below low") << -1e300 << 0.0 << 100.0 << 0;
    QTest::newRow("above high") << 1e300 << 0.0 << 100.0 << 9;
    QTest::newRow("on an inner edge") << 30.0 << 0.0 << 100.0 << 3;
    QTest::newRow("inside a bin") << 45.0 << 0.0 << 100.0 << 4;
    QTest::newRow("NaN") << notANumber << 0.0 << 100.0 << -1;
    // With low equal to high every value goes to the middle bin, 10 / 2 = 5, whatever its value,
    // as the next row also shows.
    QTest::newRow("no width: the middle bin") << 7.0 << 7.0 << 7.0 << 5;
    QTest::newRow("no width, value elsewhere: the middle bin") << -3.0 << 7.0 << 7.0 << 5;
}

void TestCurrentHistogram::oneValue() {
    QFETCH(double, value);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, bin);
    // count takes the number of bins from the vector's size, here ten for every row.
    std::vector<int> counts(10, 0);
    CurrentHistogram::count(&value, 1, low, high, counts);
    std::vector<int> expected(10, 0);
    if (bin >= 0) {
        expected[static_cast<std::size_t>(bin)] = 1;
    }
    QCOMPARE(counts, expected);
}

QTEST_GUILESS_MAIN(TestCurrentHistogram)
#include "tst_currenthistogram.moc"
