#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include <QTest>

#include "FrameAnalyzer.h"
#include "FrameTap.h"

namespace {

// A frame whose pixel i reads base + i nA.
FrameTap::Frame rampFrame(double base, int capture, double seconds) {
    FrameTap::Frame frame;
    frame.capture = capture;
    frame.seconds = seconds;
    frame.rangeNa = 1e6;
    frame.positive = true;
    frame.currents.resize(4096);
    std::iota(frame.currents.begin(), frame.currents.end(), base);
    return frame;
}

}  // namespace

// The analyser takes the tap's newest frame on its own thread, keeps the newest analysis for the view and a
// trace sample of every frame it analysed, and tells the view once until the view takes what waits.
class TestFrameAnalyzer : public QObject {
    Q_OBJECT

private slots:
    void analysesTheNewestFrameAndSamplesEachOne() {
        const auto tap = std::make_shared<FrameTap>();
        FrameAnalyzer analyzer(tap);
        AnalysisRequest request;
        request.regions = {QRect(0, 0, 2, 1)};  // pixels 0 and 1
        request.pins = {QPoint(3, 1)};          // pixel 67
        analyzer.setRequest(request);
        // Counted on this thread, as the view hears it (a spy would count on the analyser's).
        int analysed = 0;
        QObject view;
        connect(
            &analyzer, &FrameAnalyzer::analysed, &view, [&analysed] { ++analysed; }, Qt::QueuedConnection);
        analyzer.start();
        QVERIFY(tap->wanted());

        for (int frame = 0; frame < 3; ++frame) {
            FrameTap::Frame published = rampFrame(100.0 * frame, 1, 0.5 * frame);
            tap->publish(published);
            QTRY_COMPARE(analyzer.framesTaken(), std::uint64_t(frame + 1));
        }
        QTest::qWait(50);
        QCOMPARE(analysed, 1);  // once until taken

        AnalyzedFrame shown;
        std::vector<TraceSample> samples;
        QVERIFY(analyzer.takeLatest(shown, samples));
        QCOMPARE(shown.seconds, 1.0);
        QCOMPARE(shown.currents.front(), 200.0);
        QCOMPARE(shown.result.frame.pixels, 4096);
        QCOMPARE(shown.result.frame.min, 200.0);
        QCOMPARE(shown.result.frame.max, 200.0 + 4095);
        QCOMPARE(samples.size(), std::size_t(3));
        for (int frame = 0; frame < 3; ++frame) {
            QCOMPARE(samples[frame].seconds, 0.5 * frame);
            // Region mean of pixels 0 and 1, then the pin's current.
            QCOMPARE(samples[frame].values, (std::vector<double>{100.0 * frame + 0.5, 100.0 * frame + 67}));
        }
        QVERIFY(!analyzer.takeLatest(shown, samples));  // nothing newer

        FrameTap::Frame next = rampFrame(7, 2, 0.01);
        tap->publish(next);
        QTRY_COMPARE(analysed, 2);
        samples.clear();
        QVERIFY(analyzer.takeLatest(shown, samples));
        QCOMPARE(shown.capture, 2);
        QCOMPARE(samples.size(), std::size_t(1));

        analyzer.stop();
        QVERIFY(!analyzer.isRunning());
        QVERIFY(!tap->wanted());
    }

    // A request changed between frames applies from the next frame on; a frame of the wrong size is skipped.
    void followsTheRequestAndSkipsMalformedFrames() {
        const auto tap = std::make_shared<FrameTap>();
        FrameAnalyzer analyzer(tap);
        analyzer.start();
        FrameTap::Frame frame = rampFrame(0, 1, 0);
        tap->publish(frame);
        QTRY_COMPARE(analyzer.framesTaken(), std::uint64_t(1));
        AnalysisRequest request;
        request.selected = QPoint(2, 5);
        analyzer.setRequest(request);
        FrameTap::Frame second = rampFrame(0, 1, 0.1);
        tap->publish(second);
        QTRY_COMPARE(analyzer.framesTaken(), std::uint64_t(2));
        AnalyzedFrame shown;
        std::vector<TraceSample> samples;
        QVERIFY(analyzer.takeLatest(shown, samples));
        QCOMPARE(shown.result.rowProfile.size(), std::size_t(64));
        QCOMPARE(shown.result.rowProfile[10], 5.0 * 64 + 10);
        QCOMPARE(shown.result.columnProfile[7], 7.0 * 64 + 2);

        FrameTap::Frame shortFrame = rampFrame(0, 1, 0.2);
        shortFrame.currents.resize(100);
        tap->publish(shortFrame);
        QTRY_COMPARE(analyzer.framesTaken(), std::uint64_t(3));
        QVERIFY(!analyzer.takeLatest(shown, samples));
    }

    // Destroyed while it waits for a frame, it stops at once.
    void stopsWhileWaiting() {
        const auto tap = std::make_shared<FrameTap>();
        auto analyzer = std::make_unique<FrameAnalyzer>(tap);
        analyzer->start();
        QTest::qWait(20);
        analyzer.reset();
        QVERIFY(!tap->wanted());
    }
};

QTEST_MAIN(TestFrameAnalyzer)
#include "tst_frameanalyzer.moc"
