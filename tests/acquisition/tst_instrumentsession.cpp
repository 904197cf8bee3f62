#include <algorithm>
#include <memory>
#include <stop_token>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "InstrumentSession.h"
#include "InstrumentSessionProbe.h"
#include "SessionSteps.h"
#include "SimulatedInstrument.h"
#include "TestLinks.h"

using Session = InstrumentSession;
Q_DECLARE_METATYPE(InstrumentSession::ConnectOutcome)
Q_DECLARE_METATYPE(InstrumentSession::DisconnectReason)
Q_DECLARE_METATYPE(InstrumentSession::SaveRefusal)
Q_DECLARE_METATYPE(InstrumentSession::Refusal)

// The session on its own, without a window: what the window and the command-line tool rely on. Every
// scenario runs on the built-in simulator and through the vendor-library backend on its stand-in.
class TestInstrumentSession : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_settings;
    TestLink m_link;
    std::unique_ptr<Session> m_session;

    bool makeSession() {
        QFETCH(QString, backend);
        m_link = TestLink::make(backend);
        if (!m_link.link) {
            return false;
        }
        m_session = std::make_unique<Session>(m_link.link.get());
        return true;
    }

    bool connectAndSet() {
        QSignalSpy connected(m_session.get(), &Session::connectFinished);
        m_session->connectInstrument();
        if (!settle(*m_session) || connected.count() != 1 ||
            connected.at(0).at(0).value<Session::ConnectOutcome>() != Session::ConnectOutcome::Connected) {
            return false;
        }
        QSignalSpy set(m_session.get(), &Session::settingFinished);
        m_session->applySetting(setting100nA());
        return settle(*m_session) && set.count() == 1 && set.at(0).at(0).toBool();
    }

    // Frames counted from now.
    bool framesArrive(int count) {
        QSignalSpy frames(m_session.get(), &Session::frameReady);
        return QTest::qWaitFor([&] { return frames.count() >= count; }, 5000);
    }

    static void addBackends() { TestLink::addBackendRows(); }

    bool startCapture() {
        m_session->startCapture();
        return settle(*m_session) && m_session->isCapturing();
    }

    // Pulls the instrument as a user would; the session hears of it from the platform.
    bool unplug() {
        QSignalSpy disconnected(m_session.get(), &Session::disconnected);
        if (!m_link.control("unplug")) {
            return false;
        }
        m_session->handleDeviceChange();
        return settle(*m_session) && QTest::qWaitFor([&] { return !disconnected.isEmpty(); }, 5000);
    }

    // Frame blocks ("Time: ..." lines) in a frame CSV file.
    static int frameBlocks(const QString &path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return -1;
        }
        int blocks = 0;
        while (!file.atEnd()) {
            blocks += file.readLine().startsWith("Time: ") ? 1 : 0;
        }
        return blocks;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_settings.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
    }

    void cleanup() {
        m_session.reset();
        m_link = TestLink();
    }

    void connectSetAndCapture_data() { addBackends(); }
    void connectSetAndCapture() {
        QVERIFY(makeSession());
        QSignalSpy battery(m_session.get(), &Session::batteryRead);
        QVERIFY(connectAndSet());
        QVERIFY(m_session->isConnected());
        QCOMPARE(battery.count(), 1);  // read once right after the handshake
        QCOMPARE(m_session->integrationCount(), 7296);
        QCOMPARE(m_session->gearCode(), 7);
        QCOMPARE(workerOf(*m_session).m_integralTime.load(), 91200.0);
        QCOMPARE(workerOf(*m_session).m_integralCurrent.load(), 9.6);
        QCOMPARE(workerOf(*m_session).m_currentRange.load(), 100);
        QCOMPARE(m_session->settingsSummary(),
                 QStringLiteral("Current:100\nVbias1:0\nVbias2:0\nVon:10\nVoff:-5\nModel: positive \n"));

        QSignalSpy started(m_session.get(), &Session::captureStarted);
        m_session->startCapture();
        QCOMPARE(started.count(), 1);
        QVERIFY(m_session->isCapturing());
        QVERIFY(framesArrive(5));
        QSignalSpy current(m_session.get(), &Session::pixelCurrent);
        m_session->selectPixel(5, 2);
        QCOMPARE(workerOf(*m_session).m_selectedIndex.load(), 133);
        QTRY_VERIFY(!current.isEmpty());

        QSignalSpy stopped(m_session.get(), &Session::captureStopped);
        m_session->stopCapture();
        QVERIFY(settle(*m_session));
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!m_session->isCapturing());

        QSignalSpy disconnected(m_session.get(), &Session::disconnected);
        m_session->disconnectInstrument();
        QVERIFY(settle(*m_session));
        QCOMPARE(disconnected.count(), 1);
        QCOMPARE(disconnected.at(0).at(0).value<Session::DisconnectReason>(), Session::DisconnectReason::Requested);
        QVERIFY(!m_session->isConnected());
    }

    // Each frame reaches the window as the selected pixel's current followed by the picture; while the selected
    // pixel lies outside the frame, as the picture alone.
    void pixelCurrentPrecedesEachPicture_data() { addBackends(); }
    void pixelCurrentPrecedesEachPicture() {
        QVERIFY(makeSession());
        QVERIFY(connectAndSet());
        QVERIFY(startCapture());
        QString heard;  // 'c' for each pixelCurrent, 'p' for each frameReady, in the order they came
        QObject listener;
        connect(m_session.get(), &Session::pixelCurrent, &listener, [&heard] { heard += QLatin1Char('c'); });
        connect(m_session.get(), &Session::frameReady, &listener, [&heard] { heard += QLatin1Char('p'); });
        QTRY_VERIFY(heard.count(QLatin1Char('p')) >= 5);
        // Both come from one delivery, so the record starts and ends at a frame's boundary.
        QCOMPARE(heard, QStringLiteral("cp").repeated(heard.size() / 2));

        heard.clear();
        m_session->selectPixel(0, 64);  // row 64: past the frame's last row
        // Frames already on their way may still carry a current; after the first that does not, none does.
        const auto firstWithout = [&heard] {
            for (qsizetype at = 0; at < heard.size(); ++at) {
                if (heard[at] == QLatin1Char('p') && (at == 0 || heard[at - 1] != QLatin1Char('c'))) {
                    return at;
                }
            }
            return qsizetype(-1);
        };
        QTRY_VERIFY(firstWithout() >= 0);
        const qsizetype from = firstWithout();
        QTRY_VERIFY(heard.size() - from >= 5);
        QCOMPARE(heard.mid(from), QString(heard.size() - from, QLatin1Char('p')));
    }

    // The tap holds the newest frame's currents, the same values a save run would record, stamped with its
    // capture and the time since that capture started; nothing goes in while no reader wants frames.
    // A start right after a stop waits for the stop's last frame and command: the new capture streams.
    void captureRestartsRightAfterAStop_data() { addBackends(); }
    void captureRestartsRightAfterAStop() {
        QVERIFY(makeSession());
        QVERIFY(connectAndSet());
        QVERIFY(startCapture());
        QVERIFY(framesArrive(3));
        m_session->stopCapture();
        QVERIFY(settle(*m_session));
        QVERIFY(startCapture());
        QVERIFY(framesArrive(2));
    }
    void frameTapHoldsTheNewestFrame_data() { addBackends(); }
    void frameTapHoldsTheNewestFrame() {
        QVERIFY(makeSession());
        QVERIFY(connectAndSet());
        const std::shared_ptr<FrameTap> tap = m_session->frameTap();
        QVERIFY(startCapture());
        QVERIFY(framesArrive(3));
        QCOMPARE(tap->published(), 0u);

        std::vector<std::vector<double>> recorded;
        QObject listener;
        connect(m_session.get(), &Session::frameValues, &listener,
                [&recorded](const FrameValues &values) { recorded.push_back(values.currents); });
        m_session->setFrameValuesWanted(true);
        tap->setWanted(true);
        QVERIFY(framesArrive(5));
        QTest::qWait(1000);
        FrameTap::Frame frame;
        QVERIFY(tap->take(frame, std::stop_token()));
        QVERIFY(framesArrive(2));  // the values of the frame taken have been delivered by now
        QCOMPARE(frame.currents.size(), std::size_t(4096));
        QVERIFY(std::find(recorded.begin(), recorded.end(), frame.currents) != recorded.end());
        QCOMPARE(frame.rangeNa, 100.0);
        QVERIFY(frame.positive);
        QCOMPARE(frame.capture, 1);
        QVERIFY(frame.seconds > 1.0);
        QVERIFY(frame.number >= 5);
        // Each frame before the one taken was replaced by a newer one; none was lost from the count.
        QVERIFY(tap->replaced() >= frame.number - 1);

        m_session->stopCapture();
        QVERIFY(settle(*m_session));
        QVERIFY(startCapture());
        QVERIFY(framesArrive(2));
        FrameTap::Frame next;
        QVERIFY(tap->take(next, std::stop_token()));
        QCOMPARE(next.capture, 2);
        QVERIFY(next.seconds < frame.seconds);
        QVERIFY(next.number > frame.number);
    }

    void operationsRunInTheOrderAsked_data() { addBackends(); }
    void operationsRunInTheOrderAsked() {
        QVERIFY(makeSession());
        QStringList order;
        connect(m_session.get(), &Session::connectFinished, this, [&order] { order << "connected"; });
        connect(m_session.get(), &Session::settingFinished, this, [&order] { order << "set"; });
        connect(m_session.get(), &Session::captureStarted, this, [&order] { order << "capturing"; });
        // Asked for at once, as a user clicking fast would: each waits for the exchange before it.
        m_session->connectInstrument();
        m_session->applySetting(setting100nA());
        m_session->startCapture();
        QVERIFY(!m_session->isIdle());
        QVERIFY(settle(*m_session));
        QCOMPARE(order, QStringList({"connected", "set", "capturing"}));
        QVERIFY(framesArrive(3));
    }

    void calibrationCapturesBothReferences_data() { addBackends(); }
    void calibrationCapturesBothReferences() {
        QVERIFY(makeSession());
        QVERIFY(connectAndSet());
        m_session->startCapture();
        QVERIFY(settle(*m_session));
        m_session->setCalibrationOn(true);
        QVERIFY(workerOf(*m_session).m_calibrationOn.load());

        QSignalSpy fullOff(m_session.get(), &Session::fullOffCaptured);
        QVERIFY(m_link.control("dark"));
        QVERIFY(framesArrive(3));
        m_session->requestFullOff();
        QTRY_COMPARE_WITH_TIMEOUT(fullOff.count(), 1, 5000);

        QSignalSpy fullOn(m_session.get(), &Session::fullOnCaptured);
        QVERIFY(m_link.control("flood"));
        QVERIFY(framesArrive(3));
        m_session->requestFullOn();
        QTRY_COMPARE_WITH_TIMEOUT(fullOn.count(), 1, 5000);

        // Flood light is far above the dark current in every pixel.
        const std::vector<double> on = workerOf(*m_session).fullOnReference();
        const std::vector<double> off = workerOf(*m_session).fullOffReference();
        for (std::size_t i = 0; i < on.size(); i += 97) {
            QVERIFY2(on[i] > off[i] + 10.0,
                     qPrintable(QStringLiteral("pixel %1: %2 vs %3").arg(i).arg(on[i]).arg(off[i])));
        }
    }

    void saveWritesTheRunFolder_data() { addBackends(); }
    void saveWritesTheRunFolder() {
        QVERIFY(makeSession());
        QTemporaryDir saves;
        QVERIFY(saves.isValid());
        QVERIFY(QDir(saves.path()).mkdir("run"));  // taken: the run goes to run_1
        QVERIFY(connectAndSet());

        Session::SaveRequest request;
        request.directory = saves.path();
        request.name = QStringLiteral("run");
        request.frames = 3;
        request.data = true;
        request.pictures = true;
        request.video = true;
        QCOMPARE(m_session->startSave(request), Session::SaveRefusal::NotCapturing);
        m_session->startCapture();
        QVERIFY(settle(*m_session));

        QSignalSpy progress(m_session.get(), &Session::saveProgress);
        QCOMPARE(m_session->startSave(request), Session::SaveRefusal::None);
        QCOMPARE(m_session->startSave(request), Session::SaveRefusal::SaveRunning);
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->saveInProgress(), 10000);
        // The last progress report is queued behind the worker's flag.
        QTRY_VERIFY(!progress.isEmpty() && progress.last().at(0).toInt() == 3);
        QCOMPARE(progress.last().at(1).toInt(), 3);

        const QDir run(saves.path() + "/run_1");
        QCOMPARE(run.entryList({"*.csv"}, QDir::Files).size(), 4);
        QCOMPARE(QDir(run.filePath("pic")).entryList({"*.png"}, QDir::Files).size(), 3);
        QVERIFY(QFileInfo(run.filePath("run_1_output_video.mp4")).size() > 0);
        QFile parameters(run.filePath("run_1_SetParameterData.txt"));
        QVERIFY(parameters.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(parameters.readAll()), m_session->settingsSummary());
    }

    void saveRefusals_data() {
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<Session::SaveRefusal>("refusal");
        QTest::newRow("more than 1000 frames") << 1001 << "/tmp" << Session::SaveRefusal::TooManyFrames;
        QTest::newRow("no frames") << 0 << "/tmp" << Session::SaveRefusal::TooFewFrames;
        QTest::newRow("no folder") << 5 << "  " << Session::SaveRefusal::NoDirectory;
    }
    void saveRefusals() {
        QFETCH(int, frames);
        QFETCH(QString, directory);
        QFETCH(Session::SaveRefusal, refusal);
        m_link = TestLink::make(QStringLiteral("simulator"));
        m_session = std::make_unique<Session>(m_link.link.get());
        QVERIFY(connectAndSet());
        m_session->startCapture();
        QVERIFY(settle(*m_session));
        Session::SaveRequest request;
        request.directory = directory;
        request.name = QStringLiteral("refused");
        request.frames = frames;
        request.data = true;
        QCOMPARE(m_session->startSave(request), refusal);
        QVERIFY(!m_session->saveInProgress());
    }

    void unplugEndsCaptureAndConnection_data() { addBackends(); }
    void unplugEndsCaptureAndConnection() {
        QVERIFY(makeSession());
        QVERIFY(connectAndSet());
        m_session->startCapture();
        QVERIFY(settle(*m_session));
        QVERIFY(framesArrive(2));

        QSignalSpy stopped(m_session.get(), &Session::captureStopped);
        QSignalSpy disconnected(m_session.get(), &Session::disconnected);
        QVERIFY(m_link.control("unplug"));
        // The simulator reports the change itself; the vendor library relies on the platform's notification.
        m_session->handleDeviceChange();
        QVERIFY(settle(*m_session));
        QTRY_VERIFY(!disconnected.isEmpty());
        QCOMPARE(disconnected.at(0).at(0).value<Session::DisconnectReason>(), Session::DisconnectReason::Removed);
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!m_session->isConnected());
        QVERIFY(!m_session->isCapturing());

        // Plugged back in, the instrument connects again.
        QVERIFY(m_link.control("plug"));
        QVERIFY(connectAndSet());
    }

    // The instrument goes away in the middle of a save: the run ends at once as a failed run that keeps every
    // frame recorded so far, and the next run after reconnecting is not refused.
    void saveInterruptedByADisconnectKeepsItsFrames_data() { addBackends(); }
    void saveInterruptedByADisconnectKeepsItsFrames() {
        QVERIFY(makeSession());
        QTemporaryDir saves;
        QVERIFY(saves.isValid());
        QVERIFY(connectAndSet());
        QVERIFY(startCapture());

        Session::SaveRequest request;
        request.directory = saves.path();
        request.name = QStringLiteral("cut");
        request.frames = 1000;
        request.data = true;
        request.pictures = true;
        QSignalSpy progress(m_session.get(), &Session::saveProgress);
        QSignalSpy interrupted(m_session.get(), &Session::saveInterrupted);
        QSignalSpy failed(m_session.get(), &Session::saveFailed);
        QSignalSpy finished(m_session.get(), &Session::saveFinished);
        QCOMPARE(m_session->startSave(request), Session::SaveRefusal::None);
        QTRY_VERIFY_WITH_TIMEOUT(progress.count() >= 5, 5000);
        QVERIFY(unplug());

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(interrupted.count(), 1);  // one message, and no file failure besides it
        QCOMPARE(failed.count(), 0);
        const QString folder = saves.path() + QStringLiteral("/cut");
        QCOMPARE(interrupted.at(0).at(0).toString(), folder);
        const int kept = interrupted.at(0).at(1).toInt();
        QCOMPARE(interrupted.at(0).at(2).toInt(), 1000);
        QVERIFY2(kept >= 5 && kept < 1000, qPrintable(QString::number(kept)));
        QCOMPARE(kept, progress.last().at(0).toInt());
        QVERIFY(!m_session->saveInProgress());

        // Every recorded frame is in the files, and the marker says the run is incomplete and why.
        QCOMPARE(frameBlocks(folder + QStringLiteral("/cut_current.csv")), kept);
        QCOMPARE(frameBlocks(folder + QStringLiteral("/cut_gray.csv")), kept);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/cut_fullon.csv")));
        QCOMPARE(QDir(folder + QStringLiteral("/pic")).entryList({"*.png"}, QDir::Files).size(), kept);
        QFile marker(folder + QStringLiteral("/cut.incomplete"));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        const QString note = QString::fromUtf8(marker.readAll());
        QVERIFY2(note.contains(
                     QStringLiteral("interrupted: the instrument was disconnected after %1 of 1000 frames").arg(kept)),
                 qPrintable(note));

        QVERIFY(m_link.control("plug"));
        QVERIFY(connectAndSet());
        QVERIFY(startCapture());
        request.name = QStringLiteral("again");
        request.frames = 5;
        QCOMPARE(m_session->startSave(request), Session::SaveRefusal::None);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
        QCOMPARE(finished.at(1).at(0).toBool(), true);
        QCOMPARE(frameBlocks(saves.path() + QStringLiteral("/again/again_current.csv")), 5);
    }

    // A read failure reported while a Setting or a battery query waits for its reply ends the connection;
    // the exchange ends as failed, so its operation ends too and the session takes the next click.
    void workerErrorWhileAnExchangeWaits_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<bool>("setting");
        QTest::newRow("simulator, setting") << "simulator" << true;
        QTest::newRow("simulator, battery") << "simulator" << false;
        QTest::newRow("vendor library, setting") << "d2xx" << true;
        QTest::newRow("vendor library, battery") << "d2xx" << false;
    }
    void workerErrorWhileAnExchangeWaits() {
        QFETCH(bool, setting);
        QVERIFY(makeSession());
        QVERIFY(connectAndSet());
        QSignalSpy settingFinished(m_session.get(), &Session::settingFinished);
        QSignalSpy disconnected(m_session.get(), &Session::disconnected);
        if (setting) {
            QVERIFY(m_link.control("unanswered-settings=1"));
            m_session->applySetting(setting100nA());
        } else {
            m_session->readBattery();
        }
        QVERIFY(!m_session->isIdle());  // the exchange waits for its reply
        emit workerOf(*m_session).errorOccurred(QStringLiteral("Failed to get device status"));

        QVERIFY(settle(*m_session));
        QCOMPARE(disconnected.count(), 1);
        QCOMPARE(disconnected.at(0).at(0).value<Session::DisconnectReason>(), Session::DisconnectReason::ReadFailure);
        QCOMPARE(settingFinished.count(), setting ? 1 : 0);
        if (setting) {
            QCOMPARE(settingFinished.at(0).at(0).toBool(), false);
        }
        QVERIFY(!m_session->isConnected());
        QVERIFY(connectAndSet());
        QVERIFY(startCapture());
        QVERIFY(framesArrive(3));
    }

    // A Setting and a Disconnect clicked while a capture start was still on its way: each is checked when
    // its turn comes, and refused as it would have been had the capture already run.
    void operationsQueuedBehindACaptureStart_data() { addBackends(); }
    void operationsQueuedBehindACaptureStart() {
        QVERIFY(makeSession());
        QVERIFY(connectAndSet());
        QSignalSpy refused(m_session.get(), &Session::operationRefused);
        QSignalSpy settingFinished(m_session.get(), &Session::settingFinished);
        QSignalSpy disconnected(m_session.get(), &Session::disconnected);
        m_session->startCapture();
        m_session->applySetting(setting100nA());
        m_session->disconnectInstrument();
        QVERIFY(settle(*m_session));
        QCOMPARE(refused.count(), 2);
        QCOMPARE(refused.at(0).at(0).value<Session::Refusal>(), Session::Refusal::SettingWhileCapturing);
        QCOMPARE(refused.at(1).at(0).value<Session::Refusal>(), Session::Refusal::DisconnectWhileCapturing);
        QCOMPARE(settingFinished.count(), 0);  // nothing was sent during the capture
        QCOMPARE(disconnected.count(), 0);
        QVERIFY(m_session->isConnected());
        QVERIFY(m_session->isCapturing());
        QVERIFY(framesArrive(5));

        // And a start queued behind a disconnect has no connection left to start.
        m_session->stopCapture();
        m_session->disconnectInstrument();
        m_session->startCapture();
        QVERIFY(settle(*m_session));
        QCOMPARE(refused.count(), 3);
        QCOMPARE(refused.at(2).at(0).value<Session::Refusal>(), Session::Refusal::CaptureWithoutConnection);
        QVERIFY(!m_session->isCapturing());
    }

    // A stop and a disconnect while the frame in progress never completes: the calls return at once (the
    // caller's event loop goes on) and the connection ends once the frame has had its grace.
    void disconnectNeverWaitsForTheFrameInFlight_data() { addBackends(); }
    void disconnectNeverWaitsForTheFrameInFlight() {
        QVERIFY(makeSession());
        QVERIFY(connectAndSet());
        QVERIFY(startCapture());
        QVERIFY(framesArrive(3));
        QVERIFY(m_link.control("short-record=100"));
        QVERIFY(framesStopped(*m_session));  // at the short record

        QSignalSpy stopped(m_session.get(), &Session::captureStopped);
        QSignalSpy disconnected(m_session.get(), &Session::disconnected);
        m_session->stopCapture();
        m_session->disconnectInstrument();
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(disconnected.count(), 0);  // waiting for the frame, without blocking its caller
        QVERIFY(!m_session->isIdle());
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 5000);
        QCOMPARE(disconnected.at(0).at(0).value<Session::DisconnectReason>(), Session::DisconnectReason::Requested);
        QVERIFY(settle(*m_session));
    }

    void unansweredHandshakeGivesTheDeviceBack() {
        m_link = TestLink::make(QStringLiteral("simulator"));
        auto *simulated = static_cast<SimulatedLink *>(m_link.link.get());
        simulated->instrument()->leaveCommandsUnanswered(1);
        m_session = std::make_unique<Session>(m_link.link.get());
        QSignalSpy connected(m_session.get(), &Session::connectFinished);
        m_session->connectInstrument();
        QVERIFY(settle(*m_session));
        QCOMPARE(connected.at(0).at(0).value<Session::ConnectOutcome>(), Session::ConnectOutcome::HandshakeFailed);
        QVERIFY(!m_session->isConnected());
        QVERIFY(connectAndSet());  // the failed attempt closed the device
    }
};

QTEST_GUILESS_MAIN(TestInstrumentSession)
#include "tst_instrumentsession.moc"
