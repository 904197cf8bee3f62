// The conversion table against the formula it replaces: every code, bit for bit.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include <QTest>

#include "ConversionTable.h"
#include "PixelConversion.h"

namespace {

// A quiet NaN for the parameter rows that turn conversion results into not a number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The raw bits, so entries are compared exactly, zero signs and NaN payloads included.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// Seventeen digits plus the raw bits, so two entries that print alike still show how they differ.
QString describe(double value) {
    return QString::number(value, 'g', 17) + QStringLiteral(" (0x%1)").arg(bits(value), 16, 16, QLatin1Char('0'));
}

// The first code whose table entries differ from the formula's, or an empty string when all agree.
QString firstMismatch(const ConversionTable &table, const PixelConversion &formula) {
    // For each code, the formula's current, its plain gray level and the byte from that gray level
    // are rebuilt step by step. They are then compared by bits with the table's three entries.
    for (int code = 0; code < ConversionTable::codeCount; ++code) {
        const double current = formula.current(code);
        const double gray = PixelConversion::grayLevel(formula.plainScale(current));
        const unsigned char pixel = PixelConversion::pixelValue(gray);
        if (bits(table.current(code)) != bits(current) || bits(table.plainGray(code)) != bits(gray) ||
            table.plainPixel(code) != pixel) {
            return QStringLiteral("code %1: current %2 / %3, gray %4 / %5, pixel %6 / %7")
                .arg(code)
                .arg(describe(table.current(code)), describe(current), describe(table.plainGray(code)), describe(gray))
                .arg(table.plainPixel(code))
                .arg(pixel);
        }
    }
    return {};
}

}  // namespace

class TestConversionTable : public QObject {
    Q_OBJECT

private slots:
    void matchesFormula_data() {
        QTest::addColumn<double>("timeNs");
        QTest::addColumn<double>("capacitancePf");
        QTest::addColumn<int>("rangeNa");
        // Whether some current must come out as not a number (so the row really takes that path).
        QTest::addColumn<bool>("someNaN");
        QTest::newRow("9.6 pF, 64 us, 150 nA") << 64000.0 << 9.6 << 150 << false;
        QTest::newRow("100 nA gear") << 91200.0 << 9.6 << 100 << false;
        QTest::newRow("0.13 pF, 1.3 ms, 1 nA") << 1300000.0 << 0.13 << 1 << false;
        QTest::newRow("range wider than every current") << 64000.0 << 9.6 << std::numeric_limits<int>::max() << false;
        QTest::newRow("integration time 0 (infinite currents)") << 0.0 << 9.6 << 150 << false;
        // Time and capacitance both 0 turn some current into NaN, while either one alone leaves
        // every current a number.
        QTest::newRow("time and capacitance 0") << 0.0 << 0.0 << 150 << true;
        QTest::newRow("capacitance 0") << 64000.0 << 0.0 << 150 << false;
        QTest::newRow("capacitance -0") << 64000.0 << -0.0 << 150 << false;
        // Range 0 and negative ranges leave no usable plain scale, yet the gray levels must still
        // match the formula's bit for bit.
        QTest::newRow("range 0 (no plain scale)") << 64000.0 << 9.6 << 0 << false;
        QTest::newRow("negative range") << 64000.0 << 9.6 << -10 << false;
        // A NaN parameter must make some current NaN, which the scan in matchesFormula confirms.
        QTest::newRow("NaN integration time") << kNaN << 9.6 << 150 << true;
        QTest::newRow("NaN capacitance, range 0") << 64000.0 << kNaN << 0 << true;
    }
    void matchesFormula() {
        QFETCH(double, timeNs);
        QFETCH(double, capacitancePf);
        QFETCH(int, rangeNa);
        QFETCH(bool, someNaN);
        // Every row is built with both polarities, so each row checks two tables.
        for (bool positive : {true, false}) {
            const PixelConversion formula(positive, timeNs, capacitancePf, rangeNa);
            // make_unique puts the table on the heap rather than in the test's stack frame.
            const auto table = std::make_unique<ConversionTable>(formula);
            // Right after construction, the table holds exactly the formula it was built from.
            QVERIFY(table->holds(formula));
            const QString mismatch = firstMismatch(*table, formula);
            const char *polarity = positive ? "positive" : "negative";
            QVERIFY2(mismatch.isEmpty(), qPrintable(QLatin1String(polarity) + QStringLiteral(": ") + mismatch));
            bool sawNaN = false;
            // The scan stops at the first NaN. Reaching the end without one means every current of
            // this table is a number.
            for (int code = 0; code < ConversionTable::codeCount && !sawNaN; ++code) {
                sawNaN = std::isnan(table->current(code));
            }
            QCOMPARE(sawNaN, someNaN);
        }
    }

    // A table kept across frames follows every change of the four values and only those.
    void rebuildsOnChange_data() {
        QTest::addColumn<bool>("positive");
        QTest::addColumn<double>("timeNs");
        QTest::addColumn<double>("capacitancePf");
        QTest::addColumn<int>("rangeNa");
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("same values") << true << 64000.0 << 9.6 << 150 << false;
        QTest::newRow("polarity") << false << 64000.0 << 9.6 << 150 << true;
        QTest::newRow("integration time") << true << 91200.0 << 9.6 << 150 << true;
        QTest::newRow("capacitance") << true << 64000.0 << 2.4 << 150 << true;
        QTest::newRow("range") << true << 64000.0 << 9.6 << 100 << true;
        // A time one ulp below 64000 is enough to cause a rebuild: the parameters are compared
        // exactly, not within a tolerance.
        QTest::newRow("integration time by one ulp") << true << std::nextafter(64000.0, 0.0) << 9.6 << 150 << true;
    }
    void rebuildsOnChange() {
        QFETCH(bool, positive);
        QFETCH(double, timeNs);
        QFETCH(double, capacitancePf);
        QFETCH(int, rangeNa);
        QFETCH(bool, rebuilt);
        // Every row starts from the same table (positive, 64000 ns, 9.6 pF, 150 nA); only the
        // values in after differ.
        const PixelConversion before(true, 64000.0, 9.6, 150);
        const PixelConversion after(positive, timeNs, capacitancePf, rangeNa);
        ConversionTable table(before);
        // update rebuilds only when one of the four values differs and returns whether it did.
        // Either way, the table holds after once it returns.
        QCOMPARE(table.update(after), rebuilt);
        QVERIFY(table.holds(after));
        // A rebuilt table no longer holds before. An unchanged one still does, because before and
        // after are then the same.
        QCOMPARE(table.holds(before), !rebuilt);
        QCOMPARE(firstMismatch(table, after), QString());
    }

    // Zeros of either sign and NaNs: the comparison is by bits, because the results differ by bits.
    void signedZeroAndNaNParameters() {
        ConversionTable table(PixelConversion(true, 64000.0, 0.0, 150));
        const PixelConversion negativeZero(true, 64000.0, -0.0, 150);
        // 0.0 == -0.0 is true, yet current(0) is negative under -0 pF and positive under +0 pF. A
        // comparison by value would therefore keep the +0 table and give the wrong sign.
        QVERIFY(std::signbit(negativeZero.current(0)));
        QVERIFY(!std::signbit(table.current(0)));
        QVERIFY(table.update(negativeZero));
        QVERIFY(std::signbit(table.current(0)));

        const PixelConversion noTime(true, kNaN, 9.6, 150);
        // NaN never equals NaN, so a comparison by value would rebuild on every update. Compared
        // by bits, the same NaN counts as unchanged, and update returns false.
        QVERIFY(table.update(noTime));
        QVERIFY(!table.update(PixelConversion(true, kNaN, 9.6, 150)));
        QCOMPARE(firstMismatch(table, noTime), QString());
    }

    // A row at a time gives what one code at a time gives: every code once, in a shuffled order, and three more
    // so the count is not a multiple of four.
    void rowLookupsMatchTheEntries() {
        std::vector<int> order(ConversionTable::codeCount);
        std::iota(order.begin(), order.end(), 0);
        // The shuffle makes each lookup depend on its own code rather than on its position; the
        // fixed seed keeps the order the same on every run.
        std::shuffle(order.begin(), order.end(), std::mt19937(11));
        order.insert(order.end(), {0xFFFF, 0x8000, 0x00FF});
        std::vector<unsigned char> codes;
        for (int code : order) {
            // Each code goes in as two bytes, high byte first: 0xFFFF gives FF FF, and 0x00FF
            // gives 00 FF.
            codes.push_back(static_cast<unsigned char>(code >> 8));
            codes.push_back(static_cast<unsigned char>(code & 0xFF));
        }
        const auto table = std::make_unique<ConversionTable>(PixelConversion(false, 64000.0, 9.6, 150));
        const std::size_t count = order.size();
        std::vector<unsigned char> pixels(count);
        std::vector<double> currents(count);
        std::vector<double> valueCurrents(count);
        std::vector<double> valueGrays(count);
        std::vector<unsigned char> valuePixels(count);
        table->plainPixels(codes.data(), count, pixels.data());
        table->currents(codes.data(), count, currents.data());
        // plainValues fills three outputs in one call. Each output must agree with the
        // single-output row lookups and with the per-code entries.
        table->plainValues(codes.data(), count, valueCurrents.data(), valueGrays.data(), valuePixels.data());
        for (std::size_t pixel = 0; pixel < count; ++pixel) {
            const int code = order[pixel];
            // Currents and gray levels are compared by bits. Each output index holds the result
            // for the code at the same index of order.
            const bool same = pixels[pixel] == table->plainPixel(code) &&
                              bits(currents[pixel]) == bits(table->current(code)) &&
                              bits(valueCurrents[pixel]) == bits(table->current(code)) &&
                              bits(valueGrays[pixel]) == bits(table->plainGray(code)) &&
                              valuePixels[pixel] == table->plainPixel(code);
            QVERIFY2(same, qPrintable(QStringLiteral("pixel %1, code %2").arg(pixel).arg(code)));
        }
    }

    void emptyTableHoldsNothing() {
        // A default-constructed table holds no formula, not even the default one, so the first
        // update builds the table and returns true.
        ConversionTable table;
        QVERIFY(!table.holds(PixelConversion()));
        QVERIFY(table.update(PixelConversion()));
        QVERIFY(table.holds(PixelConversion()));
    }
};

QTEST_GUILESS_MAIN(TestConversionTable)
#include "tst_conversiontable.moc"
