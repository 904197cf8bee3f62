#pragma once

// What the analysis tests share: frames of currents made to order, and sorting-based references.

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <QString>
#include <QTest>

namespace analysiskit {

using Frame = std::vector<double>;

constexpr int side = 64;
constexpr int pixels = side * side;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Uniform currents in [low, high); a share of them NaN, at places the seed decides.
inline Frame randomFrame(unsigned seed, double low, double high, double nanShare = 0.0) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> current(low, high);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    Frame frame(pixels);
    for (double &value : frame) {
        value = current(random);
        if (chance(random) < nanShare) {
            value = notANumber;
        }
    }
    return frame;
}

inline Frame filledFrame(double value) {
    return Frame(pixels, value);
}

// The frame's non-NaN currents.
inline std::vector<double> numbersOf(const Frame &frame) {
    std::vector<double> numbers;
    for (double value : frame) {
        if (!std::isnan(value)) {
            numbers.push_back(value);
        }
    }
    return numbers;
}

// Bit for bit the same number, NaN matching NaN (QCOMPARE on doubles forgives the last digits).
inline bool identical(double actual, double expected) {
    return (std::isnan(actual) && std::isnan(expected)) || actual == expected;
}

inline QString pairText(double actual, double expected) {
    return QStringLiteral("%1 vs %2").arg(actual, 0, 'g', 17).arg(expected, 0, 'g', 17);
}

}  // namespace analysiskit

#define COMPARE_EXACTLY(actual, expected) \
    QVERIFY2(analysiskit::identical((actual), (expected)), qPrintable(analysiskit::pairText((actual), (expected))))
