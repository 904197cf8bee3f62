#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "HexBytes.h"
#include "InstrumentSession.h"
#include "InstrumentSessionProbe.h"
#include "RecordingLink.h"
#include "SessionSteps.h"
#include "TestLinks.h"

using Session = InstrumentSession;
using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<RecordingLink::Call>;
Q_DECLARE_METATYPE(InstrumentSession::ConnectOutcome)
Q_DECLARE_METATYPE(InstrumentSession::DisconnectReason)

// What goes over the wire, written out from the instrument's command table byte by byte. None of it is taken
// from the program's own constants: a command the program gets wrong must not make its test agree.
namespace literal {

constexpr char handshake[] = "FF AA A0 01 00 00 4A 0D";
constexpr char stop[] = "FF AA A0 02 00 00 4B 0D";
constexpr char start[] = "FF AA A0 03 00 00 4C 0D";
constexpr char batteryQuery[] = "FF AA A0 04 00 00 4D 0D";
constexpr char frameRequest[] = "FF AA C0 01 00 00 6A 0D";
constexpr char handshakeAck[] = "FF CC A0 01 00 00 6C 0D";
constexpr char parameterAck[] = "FF CC B0 01 00 00 7C 0D";
// A frame record: this header, 64 x 64 two-byte codes, two closing bytes.
constexpr char recordHeader[] = "FF CC C0 01 20 00";
constexpr std::size_t recordLength = 6 + 64 * 64 * 2 + 2;

}  // namespace literal

namespace {

// One call as a line, so a list of them compares with a readable difference.
QString callLine(const QString &name, const std::vector<std::uint64_t> &args) {
    QStringList texts;
    for (const std::uint64_t arg : args) {
        texts << QString::number(arg);
    }
    return QStringLiteral("%1(%2)").arg(name, texts.join(QStringLiteral(", ")));
}

QString describe(const RecordingLink::Call &call) {
    const QString name = QString::fromStdString(call.name);
    if (call.name == "FT_Write") {
        return QStringLiteral("FT_Write(%1)").arg(hexOf(call.bytes));
    }
    if (call.name == "FT_OpenEx") {
        return QStringLiteral("FT_OpenEx(\"%1\", %2)").arg(QString::fromStdString(call.text)).arg(call.args.at(0));
    }
    return callLine(name, call.args);
}

QString writeLine(const char *hex) {
    return QStringLiteral("FT_Write(%1)").arg(QLatin1String(hex));
}

bool startsWith(const Bytes &bytes, const Bytes &prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The capture's traffic from `from` on, as the instrument sees it: each command written by its name, and
// "record" for each whole frame record read back. With `complete` false (a run still going) a record
// half read is left out; otherwise it shows as the bytes that are left.
QStringList captureTraffic(const Calls &calls, std::size_t from, bool complete) {
    const std::pair<Bytes, QString> names[] = {
        {bytesOf(literal::start), QStringLiteral("start")},
        {bytesOf(literal::frameRequest), QStringLiteral("frame request")},
        {bytesOf(literal::stop), QStringLiteral("stop")},
    };
    const Bytes header = bytesOf(literal::recordHeader);
    QStringList traffic;
    Bytes received;
    for (std::size_t i = from; i < calls.size(); ++i) {
        const RecordingLink::Call &call = calls[i];
        if (call.name == "FT_Write") {
            QString name = QStringLiteral("other command ") + hexOf(call.bytes);
            for (const auto &[bytes, known] : names) {
                if (call.bytes == bytes) {
                    name = known;
                }
            }
            traffic << name;
        } else if (call.name == "FT_Read") {
            received.insert(received.end(), call.bytes.begin(), call.bytes.end());
            while (received.size() >= literal::recordLength && startsWith(received, header)) {
                traffic << QStringLiteral("record");
                received.erase(received.begin(), received.begin() + literal::recordLength);
            }
        }
    }
    if (complete && !received.empty()) {
        traffic << QStringLiteral("%1 bytes that are no record").arg(received.size());
    }
    return traffic;
}

// The first `length` steps of a capture that goes as it should: the start, the first request, then each
// record answered by the next request.
QStringList requestedCapture(qsizetype length) {
    QStringList steps{QStringLiteral("start")};
    while (steps.size() < length) {
        steps << (steps.size() % 2 == 1 ? QStringLiteral("frame request") : QStringLiteral("record"));
    }
    return steps;
}

}  // namespace

// The bytes and calls the session puts on the link, compared with the instrument's command table and the
// link configuration the device needs. Every scenario runs on the built-in simulator and through the
// vendor-library backend on its stand-in; a recording link between the session and the backend keeps the
// transcript.
class TestWire : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_settings;
    TestLink m_link;
    std::unique_ptr<RecordingLink> m_recording;
    std::unique_ptr<Session> m_session;
    std::size_t m_captureStart = 0;

    bool makeSession() {
        QFETCH(QString, backend);
        m_link = TestLink::make(backend);
        if (!m_link.link) {
            return false;
        }
        m_recording = std::make_unique<RecordingLink>(*m_link.link);
        m_session = std::make_unique<Session>(m_recording.get());
        return true;
    }

    bool connectInstrument() {
        QSignalSpy connected(m_session.get(), &Session::connectFinished);
        m_session->connectInstrument();
        return settle(*m_session) && connected.count() == 1 &&
               connected.at(0).at(0).value<Session::ConnectOutcome>() == Session::ConnectOutcome::Connected;
    }

    bool applySetting(const Session::Setting &setting) {
        QSignalSpy set(m_session.get(), &Session::settingFinished);
        m_session->applySetting(setting);
        return settle(*m_session) && set.count() == 1 && set.at(0).at(0).toBool();
    }

    // Connects, applies the first setting and captures until `count` frames have come. The transcript's
    // length when the capture started is kept in m_captureStart, and `frames` counts from there.
    bool captureFrames(QSignalSpy &frames, int count) {
        if (!connectInstrument() || !applySetting(setting100nA())) {
            return false;
        }
        frames.clear();
        m_captureStart = m_recording->callCount();
        m_session->startCapture();
        return settle(*m_session) && QTest::qWaitFor([&] { return frames.count() >= count; }, 5000);
    }

    // The index of the first write at or after `from`, or the transcript's size.
    static std::size_t nextWrite(const Calls &calls, std::size_t from) {
        while (from < calls.size() && calls[from].name != "FT_Write") {
            ++from;
        }
        return from;
    }

    // Between a command and the next write the session only polls and reads for the reply: the bytes read.
    static Bytes replyBetween(const Calls &calls, std::size_t command, std::size_t next, QStringList *others) {
        Bytes reply;
        for (std::size_t i = command + 1; i < next; ++i) {
            if (calls[i].name == "FT_Read") {
                reply.insert(reply.end(), calls[i].bytes.begin(), calls[i].bytes.end());
            } else if (calls[i].name != "FT_GetStatus") {
                *others << describe(calls[i]);
            }
        }
        return reply;
    }

    static void addBackends() { TestLink::addBackendRows(); }

private slots:
    void initTestCase() {
        QVERIFY(m_settings.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
    }

    void cleanup() {
        // The session goes first: it closes the device through the recording link, which wraps the backend.
        m_session.reset();
        m_recording.reset();
        m_link = TestLink();
    }

    void connectConfiguresTheLinkThenShakesHands_data() { addBackends(); }
    void connectConfiguresTheLinkThenShakesHands() {
        QVERIFY(makeSession());
        QVERIFY(connectInstrument());
        const Calls all = m_recording->calls();
        // From the open on: what comes before it (looking for devices) is not the connection's.
        const auto open =
            std::find_if(all.begin(), all.end(), [](const auto &call) { return call.name == "FT_OpenEx"; });
        QVERIFY2(open != all.end(), "the device was never opened");
        const Calls calls(open, all.end());

        const QStringList expected{
            QStringLiteral("FT_OpenEx(\"VANTIKO\", 1)"),
            callLine("FT_ResetDevice", {}),
            callLine("FT_Purge", {3}),
            callLine("FT_SetBitMode", {0x00, 0x40}),
            callLine("FT_SetUSBParameters", {65536, 65536}),
            callLine("FT_SetFlowControl", {0x0100, 0, 0}),
            callLine("FT_SetTimeouts", {2000, 1000}),
            writeLine(literal::handshake),
        };
        QStringList made;
        for (std::size_t i = 0; i < calls.size() && made.size() < expected.size(); ++i) {
            made << describe(calls[i]);
        }
        QCOMPARE(made, expected);

        // Every step went to the device just opened, and the stand-ins took each of them.
        const ft::Handle opened = calls[0].handle;
        QVERIFY(opened != nullptr);
        for (std::size_t i = 0; i < static_cast<std::size_t>(expected.size()); ++i) {
            QVERIFY2(i == 0 || calls[i].handle == opened, qPrintable(made[qsizetype(i)]));
            QVERIFY2(calls[i].status == ft::Ok, qPrintable(made[qsizetype(i)]));
        }

        // Then only status polls and reads until the acknowledgement is in.
        const auto handshake = static_cast<std::size_t>(expected.size() - 1);
        QStringList others;
        const Bytes reply = replyBetween(calls, handshake, nextWrite(calls, handshake + 1), &others);
        QCOMPARE(others, QStringList());
        QCOMPARE(hexOf(reply), QLatin1String(literal::handshakeAck));
    }

    void batteryIsAskedRightAfterTheHandshake_data() { addBackends(); }
    void batteryIsAskedRightAfterTheHandshake() {
        QVERIFY(makeSession());
        QSignalSpy battery(m_session.get(), &Session::batteryRead);
        QVERIFY(connectInstrument());
        QCOMPARE(battery.count(), 1);
        Calls calls = m_recording->calls();
        const std::size_t handshake = nextWrite(calls, 0);
        QVERIFY(handshake < calls.size());
        QCOMPARE(describe(calls[handshake]), writeLine(literal::handshake));
        const std::size_t query = nextWrite(calls, handshake + 1);
        QVERIFY2(query < calls.size(), "no command after the handshake");
        QCOMPARE(describe(calls[query]), writeLine(literal::batteryQuery));
        QCOMPARE(nextWrite(calls, query + 1), calls.size());  // and nothing else

        // Asked for again, the same query goes out alone.
        const std::size_t mark = m_recording->callCount();
        m_session->readBattery();
        QVERIFY(settle(*m_session));
        QCOMPARE(battery.count(), 2);
        calls = m_recording->calls();
        QStringList writes;
        for (std::size_t i = mark; i < calls.size(); ++i) {
            if (calls[i].name == "FT_Write") {
                writes << describe(calls[i]);
            }
        }
        QCOMPARE(writes, QStringList{writeLine(literal::batteryQuery)});
    }

    void parameterCommand_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<double>("range");
        QTest::addColumn<bool>("positive");
        QTest::addColumn<QString>("expected");
        // Von 10 V, Voff -5 V, no bias: 0B B3, 06 25, 08 9E, 08 9E. Integration counts 1459, 7296, 72960 and
        // 91200; gear 7, and 3 for 1 nA.
        struct Case {
            const char *name;
            double range;
            bool positive;
            const char *bytes;
        };
        const Case cases[] = {
            {"500 nA positive", 500, true, "FF AA B0 01 00 0D 00 05 B3 07 01 0B B3 06 25 08 9E 08 9E 5C 0D"},
            {"500 nA negative", 500, false, "FF AA B0 01 00 0D 00 05 B3 07 00 0B B3 06 25 08 9E 08 9E 5B 0D"},
            {"100 nA positive", 100, true, "FF AA B0 01 00 0D 00 1C 80 07 01 0B B3 06 25 08 9E 08 9E 40 0D"},
            {"100 nA negative", 100, false, "FF AA B0 01 00 0D 00 1C 80 07 00 0B B3 06 25 08 9E 08 9E 3F 0D"},
            {"10 nA positive", 10, true, "FF AA B0 01 00 0D 01 1D 00 07 01 0B B3 06 25 08 9E 08 9E C2 0D"},
            {"10 nA negative", 10, false, "FF AA B0 01 00 0D 01 1D 00 07 00 0B B3 06 25 08 9E 08 9E C1 0D"},
            {"1 nA positive", 1, true, "FF AA B0 01 00 0D 01 64 40 03 01 0B B3 06 25 08 9E 08 9E 45 0D"},
            {"1 nA negative", 1, false, "FF AA B0 01 00 0D 01 64 40 03 00 0B B3 06 25 08 9E 08 9E 44 0D"},
        };
        for (const char *backend : {"simulator", "d2xx"}) {
            for (const Case &c : cases) {
                QTest::addRow("%s: %s", backend, c.name)
                    << QString::fromLatin1(backend) << c.range << c.positive << QString::fromLatin1(c.bytes);
            }
        }
    }
    void parameterCommand() {
        QFETCH(double, range);
        QFETCH(bool, positive);
        QFETCH(QString, expected);
        QVERIFY(makeSession());
        QVERIFY(connectInstrument());
        const std::size_t mark = m_recording->callCount();
        Session::Setting setting = setting100nA();
        setting.rangeNa = range;
        setting.positive = positive;
        QVERIFY(applySetting(setting));

        const Calls calls = m_recording->calls();
        const std::size_t command = nextWrite(calls, mark);
        QVERIFY2(command < calls.size(), "no command written");
        QCOMPARE(hexOf(calls[command].bytes), expected);
        QStringList others;
        const Bytes reply = replyBetween(calls, command, nextWrite(calls, command + 1), &others);
        QCOMPARE(nextWrite(calls, command + 1), calls.size());  // the one command only
        QCOMPARE(others, QStringList());
        QCOMPARE(hexOf(reply), QLatin1String(literal::parameterAck));
    }

    void captureStartsThenRequestsAFrameAfterEachRecord_data() { addBackends(); }
    void captureStartsThenRequestsAFrameAfterEachRecord() {
        QVERIFY(makeSession());
        QSignalSpy frames(m_session.get(), &Session::frameReady);
        QVERIFY(captureFrames(frames, 5));
        const std::size_t mark = m_captureStart;

        // Read while the capture runs: it ends wherever the worker is, after a record or after a request.
        const Calls calls = m_recording->calls();
        const QStringList traffic = captureTraffic(calls, mark, false);
        QVERIFY2(traffic.count(QStringLiteral("record")) >= 5, qPrintable(traffic.join(", ")));
        QCOMPARE(traffic.join(", "), requestedCapture(traffic.size()).join(", "));

        // The instrument gets its moment between the start and the first request. Only a lower bound: a busy
        // machine makes the gap longer, never shorter.
        const std::size_t start = nextWrite(calls, mark);
        const std::size_t request = nextWrite(calls, start + 1);
        QVERIFY(request < calls.size());
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(calls[request].made - calls[start].made);
        QVERIFY2(gap >= std::chrono::milliseconds(90), qPrintable(QStringLiteral("%1 ms").arg(gap.count())));
    }

    void stopLetsTheFrameInProgressCompleteThenStopsOnce_data() { addBackends(); }
    void stopLetsTheFrameInProgressCompleteThenStopsOnce() {
        QVERIFY(makeSession());
        QSignalSpy frames(m_session.get(), &Session::frameReady);
        QVERIFY(captureFrames(frames, 3));
        const std::size_t mark = m_captureStart;

        m_session->stopCapture();
        QVERIFY(settle(*m_session));
        // Until the loop writes something other than a request; the comparison below says what it was.
        const bool requestsEnded = QTest::qWaitFor(
            [&] {
                const QStringList traffic = captureTraffic(m_recording->calls(), mark, false);
                return !traffic.isEmpty() && traffic.last() != QLatin1String("frame request") &&
                       traffic.last() != QLatin1String("record");
            },
            5000);
        // Time for a request that should not come, had the worker gone on after its stop command.
        QTest::qWait(300);

        // The request out when the stop was asked got its record; the stop command answers that record in
        // place of the next request, and it is the last thing written.
        const QStringList traffic = captureTraffic(m_recording->calls(), mark, true);
        QVERIFY2(requestsEnded,
                 qPrintable("the traffic ends in a request: ..., " + traffic.mid(traffic.size() - 6).join(", ")));
        const qsizetype records = traffic.count(QStringLiteral("record"));
        QVERIFY(records >= 3);
        QCOMPARE(traffic.join(", "), (requestedCapture(1 + 2 * records) << QStringLiteral("stop")).join(", "));
        // Every record read became a frame, the last one too.
        QTRY_COMPARE(frames.count(), records);
    }

    // The instrument goes away in the middle of a record. Plugged back in and reconnected, the first frame
    // shown is exactly the first record the instrument sends then, not the old record's front joined to it.
    void unplugInTheMiddleOfARecordThenReconnect_data() { addBackends(); }
    void unplugInTheMiddleOfARecordThenReconnect() {
        QVERIFY(makeSession());
        QSignalSpy frames(m_session.get(), &Session::frameReady);
        QVERIFY(captureFrames(frames, 3));
        QVERIFY(m_link.control("short-record=4000"));
        QVERIFY(framesStopped(*m_session));  // at the short record

        QSignalSpy disconnected(m_session.get(), &Session::disconnected);
        QVERIFY(m_link.control("unplug"));
        m_session->handleDeviceChange();
        QVERIFY(settle(*m_session));
        QTRY_COMPARE(disconnected.count(), 1);
        QCOMPARE(disconnected.at(0).at(0).value<Session::DisconnectReason>(), Session::DisconnectReason::Removed);

        QVERIFY(m_link.control("plug"));
        QVERIFY(captureFrames(frames, 1));

        // The first record read after the start, byte for byte, rendered as the session's worker renders.
        const Calls calls = m_recording->calls();
        Bytes received;
        for (std::size_t i = m_captureStart; i < calls.size(); ++i) {
            if (calls[i].name == "FT_Read") {
                received.insert(received.end(), calls[i].bytes.begin(), calls[i].bytes.end());
            }
        }
        QVERIFY(received.size() >= literal::recordLength);
        QCOMPARE(hexOf(Bytes(received.begin(), received.begin() + 6)), QLatin1String(literal::recordHeader));
        const std::vector<unsigned char> frame(received.begin() + 6, received.begin() + literal::recordLength);
        ReceiverThread &worker = workerOf(*m_session);
        ReceiverThread renderer;
        renderer.m_currentMode = worker.m_currentMode.load();
        renderer.m_integralTime = worker.m_integralTime.load();
        renderer.m_integralCurrent = worker.m_integralCurrent.load();
        renderer.m_currentRange = worker.m_currentRange.load();
        QCOMPARE(frames.at(0).at(0).value<QImage>(), renderer.renderFrame(frame));
    }
};

QTEST_GUILESS_MAIN(TestWire)
#include "tst_wire.moc"
