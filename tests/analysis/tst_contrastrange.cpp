// The display range of each contrast mode against sorting, and the gray mapping against its formula.

#include <algorithm>
#include <cmath>

#include <QTest>

#include "AnalysisTestKit.h"
#include "ContrastRange.h"

using namespace analysiskit;

namespace {

// The frame with `values` at its first pixels and NaN everywhere else.
Frame frameOf(const std::vector<double> &values) {
    // The values must number no more than pixels (4096), or the copy runs past the end of the
    // frame.
    Frame frame = filledFrame(notANumber);
    std::copy(values.begin(), values.end(), frame.begin());
    return frame;
}

// Nearest rank on the sorted values, straight from the definition.
double percentileBySorting(std::vector<double> values, double percent) {
    std::sort(values.begin(), values.end());
    // Rank is percent of (n - 1), rounded to nearest; for sorted {-1, 4, 9}, 10 percent gives 0.2,
    // rank 0, value -1, and 90 percent gives 1.8, rank 2, value 9. The values must not be empty.
    const double index = std::round(percent / 100.0 * (static_cast<double>(values.size()) - 1.0));
    return values[static_cast<std::size_t>(index)];
}

// The formula in long double: (I - dark) / (bright - dark) * 255, rounded, clamped; also whether the exact
// value is too close to a rounding edge for the last bit of either computation to be trusted.
struct ExpectedGray {
    int gray = 0;
    bool onEdge = false;
};

ExpectedGray grayByFormula(double current, double dark, double bright) {
    if (std::isnan(current)) {
        return {};
    }
    // Long double gives the reference more precision than the double arithmetic under test, so
    // disagreements point at the code under test.
    const long double level =
        (static_cast<long double>(current) - dark) / (static_cast<long double>(bright) - dark) * 255;
    // Clamping before rounding sends anything past dark to 0 and anything past bright to 255,
    // whichever side of dark bright lies on.
    const long double clamped = std::clamp(level, 0.0L, 255.0L);
    const long double fraction = clamped - std::floor(clamped);
    // Rounding is half up via floor(x + 0.5), so 127.5 becomes 128; onEdge flags levels within
    // 1e-9 of a half, where one bit of error in either computation could flip the result.
    return {static_cast<int>(std::floor(clamped + 0.5L)), std::abs(fraction - 0.5L) < 1e-9L};
}

}  // namespace

class TestContrastRange : public QObject {
    Q_OBJECT

private slots:
    void forRange_data();
    void forRange();
    void minMax_data();
    void minMax();
    void percentilesMatchSorting_data();
    void percentilesMatchSorting();
    void percentilesReuseScratch();
    void mapToGrayAtMarks_data();
    void mapToGrayAtMarks();
    void mapToGrayMatchesFormula_data();
    void mapToGrayMatchesFormula();
};

void TestContrastRange::forRange_data() {
    QTest::addColumn<double>("range");
    QTest::addColumn<bool>("positive");
    QTest::addColumn<double>("bright");
    // The range mode always puts dark at 0 and only moves bright, to +range or -range by polarity.
    QTest::newRow("positive") << 100.0 << true << 100.0;
    QTest::newRow("negative") << 100.0 << false << -100.0;
    QTest::newRow("small, negative") << 0.5 << false << -0.5;
}

void TestContrastRange::forRange() {
    QFETCH(double, range);
    QFETCH(bool, positive);
    QFETCH(double, bright);
    const DisplayRange display = ContrastRange::forRange(range, positive);
    COMPARE_EXACTLY(display.dark, 0.0);
    COMPARE_EXACTLY(display.bright, bright);
}

void TestContrastRange::minMax_data() {
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<bool>("positive");
    QTest::newRow("positive") << randomFrame(21, 0.0, 100.0) << true;
    QTest::newRow("negative, NaN pixels") << randomFrame(22, -100.0, 0.0, 0.2) << false;
    QTest::newRow("positive, NaN pixels") << randomFrame(23, -5.0, 5.0, 0.5) << true;
    // With a single number both marks land on it, 3.25.
    QTest::newRow("one number") << frameOf({3.25}) << true;
}

void TestContrastRange::minMax() {
    QFETCH(Frame, frame);
    QFETCH(bool, positive);
    const std::vector<double> numbers = numbersOf(frame);
    const auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
    const DisplayRange display = ContrastRange::minMax(frame.data(), positive);
    // Positive polarity makes the smallest number dark; negative swaps the two, and NaN pixels
    // must play no part in either.
    COMPARE_EXACTLY(display.dark, positive ? *low : *high);
    COMPARE_EXACTLY(display.bright, positive ? *high : *low);
}

void TestContrastRange::percentilesMatchSorting_data() {
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<bool>("positive");
    const Frame random = randomFrame(31, -20.0, 180.0);
    Frame ties = randomFrame(32, 0.0, 10.0);
    for (double &value : ties) {
        // Flooring leaves only the integers 0 to 9, so both ranks fall inside long runs of equal
        // values.
        value = std::floor(value);
    }
    QTest::newRow("0.5 and 99.5") << random << 0.5 << 99.5 << true;
    QTest::newRow("ends") << random << 0.0 << 100.0 << true;
    QTest::newRow("quartiles, negative") << random << 25.0 << 75.0 << false;
    QTest::newRow("NaN pixels") << randomFrame(33, 1.0, 2.0, 0.3) << 1.0 << 99.0 << true;
    QTest::newRow("many ties") << ties << 5.0 << 95.0 << true;
    QTest::newRow("three numbers") << frameOf({9.0, -1.0, 4.0}) << 10.0 << 90.0 << false;
    // Both percentiles hit the same rank over 4096 numbers: 0.5 × 4095 = 2047.5 and 0.5001 × 4095
    // ≈ 2047.91 each round to 2048.
    QTest::newRow("close percentiles") << random << 50.0 << 50.01 << true;
    Frame ascending(pixels);
    for (int i = 0; i < pixels; ++i) {
        // With value 0.25 × i the answer is known: 0.5 percent gives rank round(20.475) = 20,
        // value 5.0, and 99.5 percent gives rank 4075, value 1018.75.
        ascending[static_cast<std::size_t>(i)] = 0.25 * i;
    }
    QTest::newRow("ascending") << ascending << 0.5 << 99.5 << true;
    QTest::newRow("all equal") << filledFrame(7.0) << 0.5 << 99.5 << true;
    // A NaN share of 0.995 leaves only a few numbers, testing the rank arithmetic when almost
    // every pixel is skipped.
    QTest::newRow("mostly NaN") << randomFrame(34, -1.0, 1.0, 0.995) << 10.0 << 90.0 << true;
    // Every sixteenth pixel far above the rest: a sample of those alone would put both ranks in the wrong place.
    Frame striped = randomFrame(35, 0.0, 1.0);
    for (int i = 0; i < pixels; i += 16) {
        striped[static_cast<std::size_t>(i)] = 1000.0 + i;
    }
    QTest::newRow("unrepresentative pixels at a stride") << striped << 0.5 << 99.5 << true;
    Frame outliers = randomFrame(36, 10.0, 20.0, 0.01);
    // These are assigned after generation, so they are numbers even where the seed placed NaN;
    // with negative polarity the 0 percentile of -1e9 becomes bright.
    outliers[5] = -1e9;
    outliers[700] = 1e9;
    outliers[4000] = 1e300;
    QTest::newRow("outliers") << outliers << 0.0 << 99.99 << false;
    // Two numbers: 0.005 rounds to rank 0 (1.0) and 0.995 to rank 1 (2.0).
    QTest::newRow("two numbers") << frameOf({2.0, 1.0}) << 0.5 << 99.5 << true;
}

void TestContrastRange::percentilesMatchSorting() {
    QFETCH(Frame, frame);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(bool, positive);
    const std::vector<double> numbers = numbersOf(frame);
    const double lowValue = percentileBySorting(numbers, low);
    const double highValue = percentileBySorting(numbers, high);
    std::vector<double> scratch;
    const DisplayRange display = ContrastRange::percentiles(frame.data(), low, high, positive, scratch);
    COMPARE_EXACTLY(display.dark, positive ? lowValue : highValue);
    COMPARE_EXACTLY(display.bright, positive ? highValue : lowValue);
}

void TestContrastRange::percentilesReuseScratch() {
    std::vector<double> scratch;
    const Frame first = randomFrame(41, 0.0, 1.0);
    const Frame second = randomFrame(42, 5.0, 6.0, 0.1);
    ContrastRange::percentiles(first.data(), 1.0, 99.0, true, scratch);
    const double *storage = scratch.data();
    const DisplayRange display = ContrastRange::percentiles(second.data(), 1.0, 99.0, true, scratch);
    // An unchanged data pointer shows the second call worked inside the storage left by the first,
    // whose frame had more numbers, instead of reallocating.
    QCOMPARE(scratch.data(), storage);
    COMPARE_EXACTLY(display.dark, percentileBySorting(numbersOf(second), 1.0));
    COMPARE_EXACTLY(display.bright, percentileBySorting(numbersOf(second), 99.0));
}

void TestContrastRange::mapToGrayAtMarks_data() {
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("dark");
    QTest::addColumn<double>("bright");
    QTest::addColumn<int>("gray");
    QTest::newRow("at dark") << 10.0 << 10.0 << 110.0 << 0;
    QTest::newRow("at bright") << 110.0 << 10.0 << 110.0 << 255;
    QTest::newRow("middle rounds up") << 60.0 << 10.0 << 110.0 << 128;  // 127.5
    QTest::newRow("a quarter") << 35.0 << 10.0 << 110.0 << 64;          // 63.75
    QTest::newRow("below dark") << -50.0 << 10.0 << 110.0 << 0;
    QTest::newRow("above bright") << 1e9 << 10.0 << 110.0 << 255;
    // NaN pixels are painted 0, the same as the darkest value.
    QTest::newRow("NaN") << notANumber << 10.0 << 110.0 << 0;
    QTest::newRow("reversed, at dark") << -100.0 << -100.0 << 0.0 << 0;
    QTest::newRow("reversed, at bright") << 0.0 << -100.0 << 0.0 << 255;
    QTest::newRow("reversed: dark above bright, at dark") << 100.0 << 100.0 << 0.0 << 0;
    QTest::newRow("reversed: dark above bright, at bright") << 0.0 << 100.0 << 0.0 << 255;
    // With dark above bright the formula still holds: (75 - 100) / (0 - 100) × 255 = 63.75,
    // rounded to 64.
    QTest::newRow("reversed: dark above bright, a quarter") << 75.0 << 100.0 << 0.0 << 64;
    QTest::newRow("reversed: dark above bright, past dark") << 150.0 << 100.0 << 0.0 << 0;
    QTest::newRow("reversed: dark above bright, NaN") << notANumber << 100.0 << 0.0 << 0;
    // When dark equals bright the formula would divide by zero; these rows pin the rule instead:
    // at or above the mark gives 255, below gives 0, NaN gives 0.
    QTest::newRow("no width, at it") << 5.0 << 5.0 << 5.0 << 255;
    QTest::newRow("no width, above") << 6.0 << 5.0 << 5.0 << 255;
    QTest::newRow("no width, below") << 4.0 << 5.0 << 5.0 << 0;
    QTest::newRow("no width, NaN") << notANumber << 5.0 << 5.0 << 0;
}

void TestContrastRange::mapToGrayAtMarks() {
    QFETCH(double, current);
    QFETCH(double, dark);
    QFETCH(double, bright);
    QFETCH(int, gray);
    // The current at a pixel in the middle of an otherwise unrelated frame.
    Frame frame = randomFrame(51, -1e3, 1e3);
    // Pixel 2080 is row 32, column 32 of the 64 by 64 frame.
    frame[2080] = current;
    std::vector<unsigned char> picture(pixels);
    ContrastRange::mapToGray(frame.data(), DisplayRange{dark, bright}, picture.data());
    QCOMPARE(int{picture[2080]}, gray);
}

void TestContrastRange::mapToGrayMatchesFormula_data() {
    QTest::addColumn<double>("dark");
    QTest::addColumn<double>("bright");
    QTest::newRow("positive") << 10.0 << 90.0;
    // Bright below dark, as the negative-polarity modes produce.
    QTest::newRow("negative polarity") << -5.0 << -95.0;
    // A width of 2 over currents from -100 to 100 clamps most pixels to 0 or 255 and packs the
    // rest into a steep ramp.
    QTest::newRow("narrow") << 49.0 << 51.0;
}

void TestContrastRange::mapToGrayMatchesFormula() {
    QFETCH(double, dark);
    QFETCH(double, bright);
    const Frame frame = randomFrame(52, -100.0, 100.0, 0.05);
    std::vector<unsigned char> picture(pixels);
    ContrastRange::mapToGray(frame.data(), DisplayRange{dark, bright}, picture.data());
    int checked = 0;
    for (int i = 0; i < pixels; ++i) {
        const ExpectedGray expected = grayByFormula(frame[static_cast<std::size_t>(i)], dark, bright);
        // Edge pixels are skipped; NaN pixels are never on an edge, so they are checked against 0.
        if (!expected.onEdge) {
            QCOMPARE(int{picture[static_cast<std::size_t>(i)]}, expected.gray);
            ++checked;
        }
    }
    // At most nine pixels may be skipped, so the comparison covers nearly the whole frame.
    QVERIFY(checked > pixels - 10);
}

QTEST_GUILESS_MAIN(TestContrastRange)
#include "tst_contrastrange.moc"
