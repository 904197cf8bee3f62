// The recorder with the save writer on its own thread, as the acquisition loop runs it: frames recorded into
// the storage of frames already written still reach the files each with its own values and time.

#include <atomic>
#include <vector>

#include <QTemporaryDir>
#include <QTest>

#include "CalibrationCapture.h"
#include "CsvExport.h"
#include "ReceiverTestSupport.h"
#include "RunRecorder.h"
#include "TextFile.h"

using namespace receivertest;

namespace {

// More frames than the writer keeps spare, so storage goes round several times.
constexpr int kFrames = 40;

// Values no two frames share: frame k, pixel i.
std::vector<double> frameValues(int frame, double scale) {
    std::vector<double> values(kPixels);
    for (int pixel = 0; pixel < kPixels; ++pixel) {
        values[pixel] = scale * (frame * kPixels + pixel);
    }
    return values;
}

}  // namespace

class TestRunRecorder : public QObject {
    Q_OBJECT

private slots:
    void reusedStorageKeepsEachFramesValues() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const CalibrationCapture references(150.0);
        std::atomic<int> ended{0};
        std::atomic<int> failed{0};
        RunRecorder recorder(references, RunRecorder::Reports{
                                             [](int) {},
                                             [&failed](int, const RunFailure &) { ++failed; },
                                             [&ended](int, const std::optional<RunFailure> &) { ++ended; },
                                         });
        recorder.startWriter();
        RunRecorder::Run run;
        run.id = 1;
        run.directory = folder.path();
        run.name = QStringLiteral("reuse");
        run.frames = kFrames;
        run.data = true;
        recorder.start(run);

        std::vector<std::vector<double>> currents;
        std::vector<std::vector<double>> grays;
        QStringList stamps;
        for (int frame = 0; frame < kFrames; ++frame) {
            QVERIFY(recorder.beginFrame(60, true));
            stamps << recorder.frameStamp();
            currents.push_back(frameValues(frame, 0.001));
            grays.push_back(frameValues(frame, -1.0));
            recorder.record(currents.back(), grays.back());
            recorder.saveMedia(QImage());
        }
        // Everything handed over is written before the thread ends.
        recorder.stopWriter();
        QCOMPARE(ended.load(), 1);
        QCOMPARE(failed.load(), 0);
        QVERIFY(!recorder.inProgress());

        QTemporaryDir expected;
        QVERIFY(expected.isValid());
        const QString expectedCurrents = expected.filePath(QStringLiteral("current.csv"));
        const QString expectedGrays = expected.filePath(QStringLiteral("gray.csv"));
        QVERIFY(!CsvExport::writeFrames(expectedCurrents, currents, stamps));
        QVERIFY(!CsvExport::writeFrames(expectedGrays, grays, stamps));
        const QString written = folder.filePath(QStringLiteral("reuse/reuse"));
        QVERIFY(readTextFile(written + QStringLiteral("_current.csv")) == readTextFile(expectedCurrents));
        QVERIFY(readTextFile(written + QStringLiteral("_gray.csv")) == readTextFile(expectedGrays));
    }
};

QTEST_GUILESS_MAIN(TestRunRecorder)
#include "tst_runrecorder.moc"
