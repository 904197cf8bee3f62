// The save writer's spare frames: a written frame's storage comes back empty for the next frame to record
// into, and only a few are kept.

#include <QTest>

#include "RecordedFrame.h"
#include "SaveWriter.h"

namespace {

constexpr std::size_t kValues = 4096;

RecordedFrame filledFrame(int sequence) {
    RecordedFrame frame;
    frame.sequence = sequence;
    frame.stamp = QStringLiteral("2024/06/11 10:00:00.000");
    frame.seconds = 0.5 * sequence;
    frame.currents.assign(kValues, 1.5 * sequence);
    frame.grays.assign(kValues, 2.0 * sequence);
    frame.image = QImage(64, 64, QImage::Format_Grayscale8);
    return frame;
}

}  // namespace

class TestSaveWriter : public QObject {
    Q_OBJECT

private slots:
    void writtenFramesComeBackEmpty() {
        // Without its thread the writer writes at once, on this thread; a run without a folder writes no file.
        SaveWriter writer;
        writer.beginRun(RunPlan(), [](const RunFailure &) {});
        const int written = static_cast<int>(SaveWriter::maxSpareFrames) + 2;
        for (int sequence = 1; sequence <= written; ++sequence) {
            writer.write(filledFrame(sequence));
        }
        for (std::size_t taken = 0; taken < SaveWriter::maxSpareFrames; ++taken) {
            const RecordedFrame spare = writer.spareFrame();
            QCOMPARE(spare.sequence, 0);
            QVERIFY(spare.stamp.isNull());
            QCOMPARE(spare.seconds, 0.0);
            QVERIFY(spare.currents.empty());
            QVERIFY(spare.grays.empty());
            QVERIFY(spare.image.isNull());
            // The storage a frame's values are assigned into without allocating.
            QVERIFY(spare.currents.capacity() >= kValues);
            QVERIFY(spare.grays.capacity() >= kValues);
        }
        // The frames written beyond the few kept were let go.
        QCOMPARE(writer.spareFrame().currents.capacity(), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestSaveWriter)
#include "tst_savewriter.moc"
