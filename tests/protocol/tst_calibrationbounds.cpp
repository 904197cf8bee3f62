// The calibrated rendering's row loop and its truncation against the scalar formula they stand in for: gray
// levels bit for bit, picture bytes exactly.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <QTest>

#include "CalibrationBounds.h"
#include "PixelConversion.h"
#include "WireFormat.h"

namespace {

using Limits = std::numeric_limits<double>;
// Pixel count of one frame. specialCombinations needs at least 15 x 15 x 15 = 3375 of them, one
// for each combination of kSpecial. firstMismatch needs the count to be a whole number of rows,
// because each renderRow call writes rowPixels values.
constexpr std::size_t kPixels = wire::pixelCount;
// 2 to the 52nd. At and above it every double is a whole number, and just below it the spacing
// between doubles is 0.5, so several truncation edges sit around it.
constexpr double kTwoToThe52 = 4503599627370496.0;

// The raw bit pattern, so comparisons tell -0.0 from 0.0 and one NaN from another, which ==
// cannot.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// Seventeen significant digits tell any two doubles apart, and the 16-digit hexadecimal pattern
// also shows the sign of a zero and a NaN's payload.
QString describe(double value) {
    return QString::number(value, 'g', 17) + QStringLiteral(" (0x%1)").arg(bits(value), 16, 16, QLatin1Char('0'));
}

// Values where comparisons, signs and the division change their course.
const std::vector<double> kSpecial = {Limits::quiet_NaN(),
                                      Limits::infinity(),
                                      -Limits::infinity(),
                                      0.0,
                                      -0.0,
                                      Limits::denorm_min(),
                                      -Limits::min(),
                                      Limits::max(),
                                      Limits::lowest(),
                                      1.0,
                                      -1.0,
                                      75.0,
                                      -75.0,
                                      150.0,
                                      std::nextafter(150.0, 0.0)};

// One frame's three per-pixel inputs, each the size of the whole frame: the full-on and full-off
// references the bounds are derived from, and the currents rendered against them.
struct Frame {
    std::vector<double> fullOn = std::vector<double>(kPixels);
    std::vector<double> fullOff = std::vector<double>(kPixels);
    std::vector<double> currents = std::vector<double>(kPixels);
};

// Every (current, full-on, full-off) of the special values once; the pixels left over take ordinary values.
Frame specialCombinations() {
    Frame frame;
    std::size_t pixel = 0;
    // Pixel index = (current index x 15 + full-on index) x 15 + full-off index. So pixel 0 is NaN
    // under NaN references, and pixel 3374 is the value just below 150 under that same value
    // twice.
    for (double current : kSpecial) {
        for (double fullOn : kSpecial) {
            for (double fullOff : kSpecial) {
                frame.currents[pixel] = current;
                frame.fullOn[pixel] = fullOn;
                frame.fullOff[pixel] = fullOff;
                ++pixel;
            }
        }
    }
    // The rest get currents 0 ... 150 (pixel % 151) under a full-on of 150 and full-offs 0 ... 16,
    // so a current falls both below and above its full-off.
    for (; pixel < kPixels; ++pixel) {
        frame.currents[pixel] = static_cast<double>(pixel % 151);
        frame.fullOn[pixel] = 150.0;
        frame.fullOff[pixel] = static_cast<double>(pixel % 17);
    }
    return frame;
}

// Currents and references drawn from ordinary ranges (either sign, so also crossed), with a share of special
// values and of equal references mixed in.
Frame randomFrame(std::mt19937_64 &random) {
    std::uniform_real_distribution<double> ordinary(-200.0, 200.0);
    std::uniform_int_distribution<std::size_t> special(0, kSpecial.size() - 1);
    std::uniform_int_distribution<int> kind(0, 9);
    // One draw in ten (kind 0 of 0 ... 9) picks a special value; the rest lie uniformly in -200
    // ... 200. The order of draws is fixed, so a given seed always yields the same frame.
    const auto draw = [&] { return kind(random) == 0 ? kSpecial[special(random)] : ordinary(random); };
    Frame frame;
    for (std::size_t pixel = 0; pixel < kPixels; ++pixel) {
        frame.currents[pixel] = draw();
        frame.fullOn[pixel] = draw();
        // In one pixel of ten the full-off copies the full-on, so both references are the same
        // value, even when that value is a NaN or an infinity.
        frame.fullOff[pixel] = kind(random) == 0 ? frame.fullOn[pixel] : draw();
    }
    return frame;
}

// The first pixel whose gray level or byte differs from the scalar formula's, or an empty string.
QString firstMismatch(const Frame &frame) {
    CalibrationBounds bounds;
    bounds.derive(frame.fullOn, frame.fullOff);
    // A wrong count ends the comparison before any row is rendered.
    if (bounds.pixels() != kPixels) {
        return QStringLiteral("bounds for %1 pixels").arg(bounds.pixels());
    }
    // The picture alone, and the picture with the gray levels.
    std::vector<unsigned char> bytes(kPixels);
    std::vector<double> grays(kPixels);
    std::vector<unsigned char> bytesWithGrays(kPixels);
    // Each call renders rowPixels pixels starting at pixel first, so stepping by rowPixels covers
    // exactly the frame.
    for (std::size_t first = 0; first < kPixels; first += CalibrationBounds::rowPixels) {
        bounds.renderRow(first, frame.currents.data() + first, bytes.data() + first);
        // The overload that also writes gray levels must produce the same bytes as the one
        // without, so both are checked against the same expected byte.
        bounds.renderRow(first, frame.currents.data() + first, grays.data() + first, bytesWithGrays.data() + first);
    }
    for (std::size_t pixel = 0; pixel < kPixels; ++pixel) {
        // The scalar reference for one pixel: calibrated scale, then the gray level from it, then
        // the byte from the gray level.
        const double scale =
            PixelConversion::calibratedScale(frame.currents[pixel], frame.fullOn[pixel], frame.fullOff[pixel]);
        const double gray = PixelConversion::grayLevel(scale);
        const unsigned char byte = PixelConversion::pixelValue(gray);
        // Gray levels are compared by bits, so a row that gives 0.0 where the formula gives -0.0,
        // or a different NaN, fails.
        if (bits(grays[pixel]) != bits(gray) || bytes[pixel] != byte || bytesWithGrays[pixel] != byte) {
            return QStringLiteral(
                       "pixel %1 (current %2, full-on %3, full-off %4): gray %5, expected %6; byte %7 "
                       "(with the gray levels %8), expected %9")
                .arg(pixel)
                .arg(describe(frame.currents[pixel]), describe(frame.fullOn[pixel]), describe(frame.fullOff[pixel]),
                     describe(grays[pixel]), describe(gray))
                .arg(bytes[pixel])
                .arg(bytesWithGrays[pixel])
                .arg(byte);
        }
    }
    return {};
}

// The first value whose truncation differs from std::trunc's (any NaN matches any NaN), or an empty string.
QString firstTruncationMismatch(const std::vector<double> &values) {
    std::vector<double> whole(values.size());
    // truncate writes values.size() results into whole, at the same indices as its inputs.
    CalibrationBounds::truncate(values.data(), whole.data(), values.size());
    for (std::size_t at = 0; at < values.size(); ++at) {
        const double value = values[at];
        const double expected = std::trunc(value);
        const double truncated = whole[at];
        // Apart from NaN, the bits must agree. std::trunc(-0.5) is -0.0, so a +0.0 there fails.
        const bool same = std::isnan(expected) ? std::isnan(truncated) : bits(truncated) == bits(expected);
        if (!same) {
            return QStringLiteral("%1: %2, expected %3").arg(describe(value), describe(truncated), describe(expected));
        }
    }
    return {};
}

}  // namespace

class TestCalibrationBounds : public QObject {
    Q_OBJECT

private slots:
    void truncateMatchesTrunc_data() {
        QTest::addColumn<std::vector<double>>("values");
        // Halves, and the largest doubles below 0.5 and below 255; 2 to the 52nd and its
        // neighbours; the extremes; the smallest normal and subnormal values; infinity and NaN.
        std::vector<double> edges = {0.0,
                                     0.5,
                                     0.49999999999999994,
                                     1.0,
                                     1.5,
                                     2.5,
                                     3.5,
                                     254.99999999999997,
                                     255.0,
                                     255.5,
                                     kTwoToThe52 - 0.5,
                                     kTwoToThe52 - 1.0,
                                     kTwoToThe52,
                                     kTwoToThe52 + 2.0,
                                     2 * kTwoToThe52,
                                     Limits::max(),
                                     Limits::min(),
                                     Limits::denorm_min(),
                                     Limits::infinity(),
                                     Limits::quiet_NaN()};
        // The size is taken first because push_back grows edges inside the loop. Every edge gets
        // its negative, so -0.0, -infinity and a negative NaN are included.
        const std::size_t unsignedEdges = edges.size();
        for (std::size_t at = 0; at < unsignedEdges; ++at) {
            edges.push_back(-edges[at]);
        }
        QTest::newRow("edges of both signs") << edges;

        // A fixed seed keeps the values the same from run to run, so a failure reproduces. The
        // same engine then goes on to draw the next row.
        std::mt19937_64 random(20240611);
        std::vector<double> anyDouble(200000);
        for (double &value : anyDouble) {
            value = std::bit_cast<double>(random());  // every exponent alike, NaNs among them
        }
        QTest::newRow("random bit patterns") << anyDouble;

        // Ordinary values of either sign around the gray range 0 ... 255, nearly all with a
        // fraction.
        std::uniform_real_distribution<double> grayRange(-300.0, 300.0);
        std::vector<double> levels(200000);
        for (double &value : levels) {
            value = grayRange(random);
        }
        QTest::newRow("gray level range") << levels;
    }
    void truncateMatchesTrunc() {
        QFETCH(std::vector<double>, values);
        const QString mismatch = firstTruncationMismatch(values);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // The special values in every combination, then many frames of random currents under random references.
    void rowsMatchTheScalarFormula() {
        const QString special = firstMismatch(specialCombinations());
        QVERIFY2(special.isEmpty(), qPrintable(special));
        // Seed 7 yields the same 50 frames on every run, so the frame number in a failure message
        // locates the failing frame.
        std::mt19937_64 random(7);
        for (int frame = 0; frame < 50; ++frame) {
            const QString mismatch = firstMismatch(randomFrame(random));
            QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("frame %1: ").arg(frame) + mismatch));
        }
    }

    // Derived again from other references, the bounds hold only the new ones.
    void deriveReplacesEarlierBounds() {
        CalibrationBounds bounds;
        // Every pixel gets the same pair of references in each derive, so any pixel still holding
        // the first pair would render differently from the rest.
        bounds.derive(std::vector<double>(kPixels, 150.0), std::vector<double>(kPixels, 50.0));
        bounds.derive(std::vector<double>(kPixels, -100.0), std::vector<double>(kPixels, 0.0));
        const std::vector<double> currents(CalibrationBounds::rowPixels, 25.0);
        std::vector<double> grays(CalibrationBounds::rowPixels);
        std::vector<unsigned char> bytes(CalibrationBounds::rowPixels);
        // Only the frame's last row is rendered, from kPixels - rowPixels onwards, so the replaced
        // bounds are checked right up to the final pixel.
        bounds.renderRow(kPixels - CalibrationBounds::rowPixels, currents.data(), grays.data(), bytes.data());
        // 25 of 0 ... 100: 0.25 x 255 = 63.75, truncated to 63 (50 ... 150 would have given black).
        QCOMPARE(grays, std::vector<double>(CalibrationBounds::rowPixels, 63.0));
        QCOMPARE(bytes, std::vector<unsigned char>(CalibrationBounds::rowPixels, 63));
    }
};

// Builds main with a QCoreApplication and no GUI, running the private slots in declaration order,
// each _data slot before its test.
QTEST_GUILESS_MAIN(TestCalibrationBounds)
#include "tst_calibrationbounds.moc"
