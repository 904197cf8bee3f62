// Pixel codes to currents, currents to gray levels, and the recording of a save run while rendering.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "ReceiverTestSupport.h"
#include "ReceiverThread.h"

using namespace receivertest;

namespace {

// Writes the four conversion members directly, with no call that could tell the worker, so every
// test relies on the next codeToCurrent or renderFrame reading them afresh. The capacitance goes
// into m_integralCurrent.
void configure(ReceiverThread &worker, bool positive, double timeNs, double capacitancePf, int range) {
    worker.m_currentMode = positive;
    worker.m_integralTime = timeNs;
    worker.m_integralCurrent = capacitancePf;
    worker.m_currentRange = range;
}

// The multiplier 40503 is odd, so multiplying modulo 65536 is a one-to-one map. Every pixel of the
// 4096 therefore gets its own code: pixel 0 gives 7, pixel 1 gives 40510, and pixel 2 gives 81013
// & 0xFFFF = 15477.
int distinctCode(int pixel) {
    return (pixel * 40503 + 7) & 0xFFFF;
}

// Compares only the first width() bytes of each scan line, so any padding at the end of a line is
// ignored. An image with no rows passes.
bool allBytes(const QImage &image, int value) {
    for (int row = 0; row < image.height(); ++row) {
        const uchar *line = image.constScanLine(row);
        if (!std::all_of(line, line + image.width(), [value](uchar b) { return b == value; })) {
            return false;
        }
    }
    return true;
}

using Limits = std::numeric_limits<double>;

// The references a calibrated frame may meet.
enum ReferenceKind { Ordinary, Equal, Crossed, Zeros, Negative, NonFinite, Mixed };

// One value per pixel in each vector, indexed like the frame. firstMismatch reads entry `pixel` of
// both vectors for the same pixel.
struct References {
    std::vector<double> fullOn;
    std::vector<double> fullOff;
};

// Advances the shared generator, so the result depends on every earlier draw made in the same test
// row.
References drawReferences(int kind, std::mt19937_64 &random) {
    std::uniform_real_distribution<double> magnitude(0.0, 200.0);
    std::uniform_real_distribution<double> anySign(-200.0, 200.0);
    const double nonFinite[] = {Limits::quiet_NaN(), Limits::infinity(), -Limits::infinity(), 0.0, -0.0, 75.0};
    std::uniform_int_distribution<int> pick(0, 5);
    std::uniform_int_distribution<int> mixedKind(Ordinary, NonFinite);
    // Both vectors are sized to kPixels before the loop fills every entry.
    References references{std::vector<double>(kPixels), std::vector<double>(kPixels)};
    for (int pixel = 0; pixel < kPixels; ++pixel) {
        double &on = references.fullOn[pixel];
        double &off = references.fullOff[pixel];
        // For Mixed, each pixel draws its own kind from Ordinary through NonFinite. A single frame
        // then holds every kind side by side, and Mixed itself never reaches the switch.
        switch (kind == Mixed ? mixedKind(random) : kind) {
            case Ordinary:
                on = anySign(random);
                off = anySign(random);
                break;
            case Equal:
                on = off = anySign(random);
                break;
            case Crossed:
                off = magnitude(random);
                // full-off is drawn from 0 to 200, and halving it puts full-on below it. The two
                // are equal only when full-off is 0.
                on = off * 0.5;
                break;
            case Zeros:
                // pick gives 0 to 5, and three of those six values are even. Each zero is
                // therefore positive or negative with equal odds.
                on = pick(random) % 2 == 0 ? 0.0 : -0.0;
                off = pick(random) % 2 == 0 ? 0.0 : -0.0;
                break;
            case Negative:
                off = -magnitude(random);
                // full-on lies further below zero than full-off, so its magnitude is the larger
                // one. calibratedScale goes by magnitudes.
                on = off - magnitude(random);
                break;
            default:
                // The table mixes NaN and both infinities with signed zeros and 75, so a pixel
                // here can also get finite references.
                on = nonFinite[pick(random)];
                off = nonFinite[pick(random)];
                break;
        }
    }
    return references;
}

// Codes of every kind, the ends of both halves of the code range among them.
std::vector<unsigned char> randomCodes(std::mt19937_64 &random) {
    const int extremes[] = {0, 1, 32766, 32767, 32768, 32769, 65534, 65535};
    std::uniform_int_distribution<int> code(0, 65535);
    std::uniform_int_distribution<int> extreme(0, 7);
    // When the first draw is divisible by 4 (one value in four), an extreme replaces the code.
    // Otherwise a second, independent draw supplies the code.
    return makeFrame([&](int) { return code(random) % 4 == 0 ? extremes[extreme(random)] : code(random); });
}

// Comparing bit patterns tells -0.0 from 0.0 and matches NaNs that share a pattern, which == on
// doubles cannot do.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// The first pixel where the worker's picture or recorded values (when `recorded`) differ from the scalar
// formula's, or an empty string.
QString firstMismatch(const ReceiverThread &worker, const QImage &image, bool recorded, const PixelConversion &formula,
                      const References &references, const std::vector<unsigned char> &frame) {
    // Recomputes each pixel with the static PixelConversion steps and reads the picture as 64
    // pixels per row. For example, pixel 130 is row 2, column 2. Without `recorded`, lastCurrents
    // and lastGrays are not consulted at all.
    for (int pixel = 0; pixel < kPixels; ++pixel) {
        const double current = formula.current(PixelConversion::codeAt(frame.data(), pixel));
        const double gray = PixelConversion::grayLevel(
            PixelConversion::calibratedScale(current, references.fullOn[pixel], references.fullOff[pixel]));
        const unsigned char byte = PixelConversion::pixelValue(gray);
        const unsigned char shown = image.constScanLine(pixel / 64)[pixel % 64];
        const bool valuesAgree = !recorded || (bits(worker.lastCurrents()[pixel]) == bits(current) &&
                                               bits(worker.lastGrays()[pixel]) == bits(gray));
        if (shown != byte || !valuesAgree) {
            // Doubles are printed with 17 significant digits, enough to tell apart any two values
            // that the bit comparison found different.
            return QStringLiteral(
                       "pixel %1 (full-on %2, full-off %3, current %4): byte %5, expected %6; gray %7, "
                       "expected %8")
                .arg(pixel)
                .arg(references.fullOn[pixel], 0, 'g', 17)
                .arg(references.fullOff[pixel], 0, 'g', 17)
                .arg(current, 0, 'g', 17)
                .arg(shown)
                .arg(byte)
                .arg(recorded ? worker.lastGrays()[pixel] : gray, 0, 'g', 17)
                .arg(gray, 0, 'g', 17);
        }
    }
    // The empty string is how callers, through isEmpty(), learn that every pixel agreed.
    return {};
}
}  // namespace

class TestReceiverConversion : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void current_data();
    void current();
    void notANumberWithoutIntegrationSettings();
    void rangeZeroRendersBlack();
    void allZeroFrameRendersMidGray();
    void calibrationWithInitialReferencesEqualsPlain();
    void calibrationLimitsToReferences();
    void crossedReferences();
    void calibratedRenderingMatchesTheFormula_data();
    void calibratedRenderingMatchesTheFormula();
    void grayLevelTruncates_data();
    void grayLevelTruncates();
    void recordingFiveFrames();
    void recordedValuesMatchThePicture();
    void settingsWrittenBetweenFramesApply_data();
    void settingsWrittenBetweenFramesApply();

private:
    // Lives as long as the test object, so the isolated settings directory exists for every test
    // function.
    QTemporaryDir m_settingsDir;
};

// Runs once before all test functions and hands the temporary path to isolateSettings.
void TestReceiverConversion::initTestCase() {
    QVERIFY(m_settingsDir.isValid());
    isolateSettings(m_settingsDir.path());
}

// Every negative value equals the positive one minus 150, the range. For example, 75 becomes -75,
// and 141.9653 becomes -8.0347. Code 0 sits at half the range, and codes 32767 and 32768 are held
// at the ends.
void TestReceiverConversion::current_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("positive");
    QTest::addColumn<double>("negative");
    QTest::newRow("0") << 0 << 75.0 << -75.0;
    QTest::newRow("1") << 1 << 75.00408723800804 << -74.99591276199195;
    QTest::newRow("16384") << 16384 << 141.96530752378771 << -8.034692476212271;
    QTest::newRow("32767 (clamped)") << 32767 << 150.0 << 0.0;
    QTest::newRow("32768 (clamped)") << 32768 << 0.0 << -150.0;
    QTest::newRow("49152") << 49152 << 8.038779714220315 << -141.9612202857797;
    QTest::newRow("65535") << 65535 << 75.0 << -75.0;
}

// One worker is reconfigured for both polarities. The failure message prints the actual value with
// 17 digits so it can be pasted back into the table.
void TestReceiverConversion::current() {
    QFETCH(int, code);
    QFETCH(double, positive);
    QFETCH(double, negative);
    ReceiverThread worker;
    configure(worker, true, 64000.0, 9.6, 150);
    // Exact: the exported currents must be reproducible to the last bit.
    QVERIFY2(worker.codeToCurrent(code) == positive, qPrintable(QString::number(worker.codeToCurrent(code), 'g', 17)));
    configure(worker, false, 64000.0, 9.6, 150);
    QVERIFY2(worker.codeToCurrent(code) == negative, qPrintable(QString::number(worker.codeToCurrent(code), 'g', 17)));
}

void TestReceiverConversion::notANumberWithoutIntegrationSettings() {
    // A fresh installation: no setting applied yet, integration time and capacitance 0.
    ReceiverThread worker;
    // All four settings are zero. The loop covers both ends of each half of the code range.
    configure(worker, false, 0.0, 0.0, 0);
    for (int code : {0, 1, 32767, 32768, 65535}) {
        QVERIFY(std::isnan(worker.codeToCurrent(code)));
    }
    // A nonzero range alone does not help: the currents stay NaN, and a NaN renders as 0, black.
    worker.m_currentRange = 150;
    QVERIFY(allBytes(worker.renderFrame(makeFrame(distinctCode)), 0));
}

void TestReceiverConversion::rangeZeroRendersBlack() {
    ReceiverThread worker;
    // With range 0, every code maps to a current of 0.
    configure(worker, true, 64000.0, 9.6, 0);
    for (int code : {0, 16384, 32767, 49152}) {
        QCOMPARE(worker.codeToCurrent(code), 0.0);
    }
    QVERIFY(allBytes(worker.renderFrame(makeFrame(distinctCode)), 0));
}

void TestReceiverConversion::allZeroFrameRendersMidGray() {
    ReceiverThread worker;
    configure(worker, true, 64000.0, 9.6, 150);
    // The picture is 64 by 64 pixels, one byte each.
    const QImage image = worker.renderFrame(uniformFrame(0));
    QCOMPARE(image.size(), QSize(64, 64));
    QCOMPARE(image.format(), QImage::Format_Grayscale8);
    // 75 / 150 = 0.5 and 0.5 x 255 truncates to 127.
    QVERIFY(allBytes(image, 127));
}

// With calibration on but no references set, the output must match the plain conversion.
void TestReceiverConversion::calibrationWithInitialReferencesEqualsPlain() {
    ReceiverThread worker;
    configure(worker, true, 64000.0, 9.6, 150);
    const std::vector<unsigned char> frame = makeFrame(distinctCode);
    const QImage plain = worker.renderFrame(frame);
    worker.m_calibrationOn = true;
    const QImage calibrated = worker.renderFrame(frame);
    QCOMPARE(calibrated, plain);
    // Rules out a trivial pass where both pictures are entirely black.
    QVERIFY(!allBytes(plain, 0));
}

// Uniform frames make the whole picture take one byte, so allBytes can check each case.
void TestReceiverConversion::calibrationLimitsToReferences() {
    ReceiverThread worker;
    configure(worker, true, 64000.0, 9.6, 150);
    worker.m_calibrationOn = true;
    // Full-off 80 nA, full-on 100 nA everywhere.
    worker.calibration().setReferences(std::vector<double>(kPixels, 100.0), std::vector<double>(kPixels, 80.0));
    // Code 0 gives 75 nA (below full-off): black. Code 16384 gives about 142 nA (above full-on): white.
    QVERIFY(allBytes(worker.renderFrame(uniformFrame(0)), 0));
    QVERIFY(allBytes(worker.renderFrame(uniformFrame(16384)), 255));
    // In between: (90 - 80) / (100 - 80) = 0.5 -> 127. Code for about 90 nA.
    const int code = 3276;  // 75 + 3276 x 4.087e-3 ~ 88.39 nA
    // The expected byte comes from the worker's own current, not from the approximation. 3276 ×
    // 0.0040872 ≈ 13.390, giving about 88.390 nA, so (8.390 / 20) × 255 ≈ 106.97, which truncates
    // to 106.
    const double current = worker.codeToCurrent(code);
    const int expected = int(std::trunc((current - 80.0) / 20.0 * 255.0));
    // Keeps the check in the interior of the scale, where neither clamp can hide an error.
    QVERIFY(expected > 0 && expected < 255);
    QVERIFY(allBytes(worker.renderFrame(uniformFrame(code)), expected));
}

void TestReceiverConversion::crossedReferences() {
    // Full-off above full-on: a current above full-on gives 1, anything else 0.
    QCOMPARE(PixelConversion::calibratedScale(50.0, 40.0, 60.0), 1.0);
    // A current below full-on gives 0 when the references are crossed, even though it lies above
    // full-off.
    QCOMPARE(PixelConversion::calibratedScale(30.0, 40.0, 60.0), 0.0);
    QCOMPARE(PixelConversion::calibratedScale(40.0, 40.0, 60.0), 0.0);
    // Equal references: no scale at all, and the picture shows black.
    QVERIFY(std::isnan(PixelConversion::calibratedScale(40.0, 40.0, 40.0)));
    QCOMPARE(PixelConversion::grayLevel(PixelConversion::calibratedScale(40.0, 40.0, 40.0)), 0.0);
    // Signs of the references do not matter, only magnitudes.
    QCOMPARE(PixelConversion::calibratedScale(-50.0, -60.0, 40.0), 0.5);
}

// The kind travels as an int so QTest needs no metatype for the enum.
void TestReceiverConversion::calibratedRenderingMatchesTheFormula_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("ordinary, either sign") << int(Ordinary);
    QTest::newRow("full-on equal to full-off") << int(Equal);
    QTest::newRow("crossed: full-off above full-on") << int(Crossed);
    QTest::newRow("zeros of both signs") << int(Zeros);
    QTest::newRow("negative") << int(Negative);
    QTest::newRow("NaN and infinities") << int(NonFinite);
    QTest::newRow("all kinds mixed") << int(Mixed);
}

void TestReceiverConversion::calibratedRenderingMatchesTheFormula() {
    // Every picture byte and (when recorded) every gray level and current as the scalar formula gives them, to
    // the last bit, over frames of random codes under several conversions. The references change every other
    // frame (and once through the range), and the very next frame must follow them.
    QFETCH(int, kind);
    // A seed per row makes each row reproducible, and no two rows see the same numbers.
    std::mt19937_64 random(1000 + kind);
    struct Conversion {
        bool positive;
        double timeNs;
        double capacitancePf;
        int range;
    };
    // The third conversion has zero time and capacitance, which produces NaN currents on every
    // frame.
    const Conversion conversions[] = {{true, 64000.0, 9.6, 150}, {false, 91200.0, 9.6, 100}, {true, 0.0, 0.0, 150}};
    ReceiverThread worker;
    worker.m_calibrationOn = true;
    References references;
    for (const Conversion &settings : conversions) {
        configure(worker, settings.positive, settings.timeNs, settings.capacitancePf, settings.range);
        // References are redrawn on frames 0, 2, 4 and 6. Frames 1 and 3 reuse the previous
        // references. Frame 5 changes only full-on, through setCurrentRange, and the test mirrors
        // that change in its own copy.
        for (int frame = 0; frame < 7; ++frame) {
            if (frame % 2 == 0) {
                references = drawReferences(kind, random);
                worker.calibration().setReferences(references.fullOn, references.fullOff);
            } else if (frame == 5) {
                worker.setCurrentRange(settings.range);  // the full-on reference becomes the range
                references.fullOn.assign(kPixels, double(settings.range));
            }
            const PixelConversion formula(settings.positive, settings.timeNs, settings.capacitancePf, settings.range);
            const std::vector<unsigned char> codes = randomCodes(random);
            const QString where = QStringLiteral("conversion %1 nA, frame %2: ").arg(settings.range).arg(frame);

            // The first render is not recorded, so only its bytes are checked against the formula.
            const QImage shown = worker.renderFrame(codes);
            QString mismatch = firstMismatch(worker, shown, false, formula, references, codes);
            QVERIFY2(mismatch.isEmpty(), qPrintable(where + mismatch));

            // A one-frame run for each frame. The recorded count of 1 shows the run took exactly
            // this frame, so lastCurrents and lastGrays belong to it.
            worker.startSaveRun(saveRun(1));
            const QImage recorded = worker.renderFrame(codes);
            QCOMPARE(worker.recorder().recordedCount(), 1);
            mismatch = firstMismatch(worker, recorded, true, formula, references, codes);
            QVERIFY2(mismatch.isEmpty(), qPrintable(where + QStringLiteral("recorded, ") + mismatch));
        }
    }
}

void TestReceiverConversion::grayLevelTruncates_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("gray");
    QTest::addColumn<int>("pixel");
    QTest::newRow("0") << 0.0 << 0.0 << 0;
    // 0.5 × 255 = 127.5 truncates to 127. Likewise 0.9999 gives 254.97 and becomes 254.
    QTest::newRow("0.5 -> 127, not 128") << 0.5 << 127.0 << 127;
    QTest::newRow("1") << 1.0 << 255.0 << 255;
    QTest::newRow("just below 1") << 0.9999 << 254.0 << 254;
    QTest::newRow("NaN") << std::nan("") << 0.0 << 0;
    // 1.5 × 255 = 382.5 is recorded as 382, while pixelValue caps the byte at 255.
    QTest::newRow("above 1 is recorded as is, shown white") << 1.5 << 382.0 << 255;
}

void TestReceiverConversion::grayLevelTruncates() {
    QFETCH(double, scale);
    QFETCH(double, gray);
    QFETCH(int, pixel);
    QCOMPARE(PixelConversion::grayLevel(scale), gray);
    QCOMPARE(int(PixelConversion::pixelValue(PixelConversion::grayLevel(scale))), pixel);
}

void TestReceiverConversion::recordingFiveFrames() {
    ReceiverThread worker;
    configure(worker, true, 64000.0, 9.6, 150);
    QSignalSpy progress(&worker, &ReceiverThread::savemessage);
    // The five frames use codes 0, 1000, 2000, 3000 and 4000.
    worker.startSaveRun(saveRun(5));
    for (int frame = 0; frame < 5; ++frame) {
        worker.renderFrame(uniformFrame(frame * 1000));
    }
    QList<int> indices;
    for (const QList<QVariant> &arguments : progress) {
        indices.append(arguments.at(0).toInt());
    }
    // Six progress signals in all: one per recorded frame, then a second 5 when the run ends.
    QCOMPARE(indices, (QList<int>{1, 2, 3, 4, 5, 5}));
    QCOMPARE(worker.recorder().recordedCount(), 5);
    QVERIFY(!worker.recorder().recording());
    QVERIFY(!worker.saveInProgress());

    // A further frame records nothing.
    worker.renderFrame(uniformFrame(0));
    QCOMPARE(progress.size(), 6);
    QCOMPARE(worker.recorder().recordedCount(), 5);
}

void TestReceiverConversion::recordedValuesMatchThePicture() {
    ReceiverThread worker;
    // With negative polarity and range 150, every current lies between -150 and 0.
    configure(worker, false, 64000.0, 9.6, 150);
    worker.startSaveRun(saveRun(1));
    const std::vector<unsigned char> frame = makeFrame(distinctCode);
    const QImage image = worker.renderFrame(frame);
    QCOMPARE(worker.recorder().recordedCount(), 1);
    const std::vector<double> &currents = worker.lastCurrents();
    const std::vector<double> &grays = worker.lastGrays();
    QCOMPARE(currents.size(), std::size_t(4096));
    QCOMPARE(grays.size(), std::size_t(4096));
    for (int i = 0; i < 4096; ++i) {
        // Signed currents (negative polarity), gray levels as whole numbers equal to the picture bytes.
        QCOMPARE(currents[i], worker.codeToCurrent(distinctCode(i)));
        QVERIFY(currents[i] <= 0.0);
        // The recorded gray equals the byte shown, so it is a whole number from 0 to 255.
        QCOMPARE(grays[i], double(image.constScanLine(i / 64)[i % 64]));
    }
}

void TestReceiverConversion::settingsWrittenBetweenFramesApply_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("calibrated");
    // Eight rows: four settings, each with and without calibration.
    for (const char *setting : {"polarity", "integration time", "capacitance", "range"}) {
        for (bool calibrated : {false, true}) {
            QTest::addRow("%s, %s", setting, calibrated ? "calibrated" : "plain")
                << QString::fromLatin1(setting) << calibrated;
        }
    }
}

void TestReceiverConversion::settingsWrittenBetweenFramesApply() {
    // The members are written directly, as the session does while capture is stopped, with no call that
    // could tell the worker: the next frame must still be converted under the new values.
    QFETCH(QString, setting);
    QFETCH(bool, calibrated);
    ReceiverThread worker;
    configure(worker, true, 64000.0, 9.6, 150);
    worker.m_calibrationOn = calibrated;
    const std::vector<unsigned char> frame = makeFrame(distinctCode);
    // The first frame uses the settings made by configure. Its picture is the baseline that the
    // changed setting must alter.
    const QImage before = worker.renderFrame(frame);

    if (setting == QLatin1String("polarity")) {
        worker.m_currentMode = false;
    } else if (setting == QLatin1String("integration time")) {
        worker.m_integralTime = 91200.0;
    } else if (setting == QLatin1String("capacitance")) {
        worker.m_integralCurrent = 2.4;
    } else {
        worker.m_currentRange = 100;
    }
    // The run starts after the write, so the values recorded belong to the frame converted under
    // the new setting.
    worker.startSaveRun(saveRun(1));
    const QImage after = worker.renderFrame(frame);
    // Each new value is chosen to change at least one byte of this frame. Otherwise the test could
    // not tell whether the write was ignored.
    QVERIFY(after != before);

    // The formula is built from the members as they now stand, so it follows whichever setting was
    // changed.
    const PixelConversion formula(worker.m_currentMode, worker.m_integralTime, worker.m_integralCurrent,
                                  worker.m_currentRange);
    // Copies of the worker's current references. The calibrated check uses the same references the
    // worker used.
    const std::vector<double> fullOn = worker.fullOnReference();
    const std::vector<double> fullOff = worker.fullOffReference();
    QCOMPARE(worker.recorder().recordedCount(), 1);
    const std::vector<double> &currents = worker.lastCurrents();
    const std::vector<double> &grays = worker.lastGrays();
    for (int i = 0; i < kPixels; ++i) {
        const double current = formula.current(distinctCode(i));
        // Calibrated rows scale against the references, and plain rows use the formula's own scale
        // for the range.
        const double scale =
            calibrated ? PixelConversion::calibratedScale(current, fullOn[i], fullOff[i]) : formula.plainScale(current);
        const double gray = PixelConversion::grayLevel(scale);
        // Exact, as the exported values must be (QCOMPARE would allow a few ulps).
        QVERIFY2(currents[i] == current, qPrintable(QString::number(i)));
        QVERIFY2(grays[i] == gray, qPrintable(QString::number(i)));
        QCOMPARE(after.constScanLine(i / 64)[i % 64], PixelConversion::pixelValue(gray));
    }
}

// Runs the slots under a QCoreApplication. The moc include supplies the meta-object for the
// Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(TestReceiverConversion)
#include "tst_receiver_conversion.moc"
