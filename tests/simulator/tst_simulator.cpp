// The simulated link: enumeration, handles, timeouts, unplugging, the device-change callback, and the
// controls a person uses (VANTIKO_SIM_LIGHT, VANTIKO_SIM_CONTROL).

#include <atomic>
#include <functional>
#include <thread>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "SimulatedLink.h"
#include "SimulatorTestKit.h"

using namespace simkit;

using LinkCall = std::function<ft::Status(SimulatedLink &, ft::Handle)>;
// QTest data columns need these types registered: the per-row link call and the illumination.
Q_DECLARE_METATYPE(LinkCall)
Q_DECLARE_METATYPE(Illumination)

class TestSimulator : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enumeratesTheInstrument();
    void enumeratesAddedDevicesInOrder();
    void listIsTheOneOfTheLastEnumeration();
    void serialReadsEmptyForSomeEnumerations();
    void startsEmptyWithoutTheDefaultInstrument();
    void nullCountIsRefused();
    void openBySerialNumber_data();
    void openBySerialNumber();
    void openIsExclusive();
    void callsOnAClosedOrUnknownHandle_data();
    void callsOnAClosedOrUnknownHandle();
    void handshakeThroughTheLink();
    void readWaitsForAPacedRecord();
    void readGivesUpAtTheTimeout();
    void waitForReceivedEndsOnArrivalOrDeparture_data();
    void waitForReceivedEndsOnArrivalOrDeparture();
    void failingReadsReportIoError();
    void endlessReadEndsWhenTheInstrumentGoes_data();
    void endlessReadEndsWhenTheInstrumentGoes();
    void unplugKillsOpenHandles_data();
    void unplugKillsOpenHandles();
    void plugBackNeedsANewOpen();
    void deviceChangeCallback();
    void clearedCallbackIsNotCalled();
    void controlCommands_data();
    void controlCommands();
    void controlFileDrivesTheInstrument();
    void faultLinesLeaveCommandsUnanswered_data();
    void faultLinesLeaveCommandsUnanswered();
    void controlFileHoldsBeforeTheFirstCommand();
    void lightFromEnvironment_data();
    void lightFromEnvironment();
    void windowAndWorkerAtOnce();
};

namespace {

// Opens the default instrument by serial number. Any failing status gives nullptr, so callers only
// need to test the handle.
ft::Handle openDefault(SimulatedLink &link) {
    ft::Handle handle = nullptr;
    const ft::Status status = link.openEx("VANTIKO", ft::OpenBySerialNumber, &handle);
    return status == ft::Ok ? handle : nullptr;
}

// Writes all the bytes in one call; the written count is dropped and only the status is returned.
ft::Status writeBytes(SimulatedLink &link, ft::Handle handle, const Bytes &bytes) {
    std::uint32_t written = 0;
    return link.write(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
}

// One status call and one read of what it reported, as the program's exchanges do.
Bytes readQueued(SimulatedLink &link, ft::Handle handle) {
    std::uint32_t rx = 0, tx = 0, event = 0;
    if (link.getStatus(handle, &rx, &tx, &event) != ft::Ok) {
        return {};
    }
    // The read asks for exactly what the status reported, so the result holds only what was
    // already queued. An empty vector also stands for either call failing.
    Bytes bytes(rx);
    std::uint32_t got = 0;
    if (link.read(handle, bytes.data(), rx, &got) != ft::Ok) {
        return {};
    }
    // got can be smaller than rx, so the vector is cut down to what arrived.
    bytes.resize(got);
    return bytes;
}

// Enumerates afresh, then reads the list back, using the enumerated count as the room for records
// so that every record comes back. A failing enumeration shows up as the single entry <failed>.
std::vector<std::string> serials(SimulatedLink &link) {
    std::uint32_t count = 0;
    if (link.createDeviceInfoList(&count) != ft::Ok) {
        return {"<failed>"};
    }
    std::vector<DeviceInfo> list;
    link.getDeviceInfoList(list, &count);
    std::vector<std::string> names;
    for (const DeviceInfo &info : list) {
        names.push_back(info.serialNumber);
    }
    return names;
}

}  // namespace

// A link reads both control variables when it is built. Unsetting them keeps one test's settings
// out of the next.
void TestSimulator::init() {
    qunsetenv("VANTIKO_SIM_LIGHT");
    qunsetenv("VANTIKO_SIM_CONTROL");
}

// QTest calls cleanup after every test function, a failed one included, so variables a test set
// are removed even then.
void TestSimulator::cleanup() {
    init();
}

void TestSimulator::enumeratesTheInstrument() {
    SimulatedLink link;
    QCOMPARE(QString(link.backendName()), QString("simulator"));
    std::uint32_t count = 0;
    QCOMPARE(link.createDeviceInfoList(&count), ft::Ok);
    QCOMPARE(count, 1u);
    std::vector<DeviceInfo> list;
    QCOMPARE(link.getDeviceInfoList(list, &count), ft::Ok);
    QCOMPARE(count, 1u);
    QCOMPARE(list.size(), std::size_t{1});
    QCOMPARE(list[0].serialNumber, std::string("VANTIKO"));
    QCOMPARE(list[0].description, std::string("VANTIKO"));
    // Type, id and flags are fixed values the record must carry; flags changes once the device is
    // open.
    QCOMPARE(list[0].type, 8u);
    QCOMPARE(list[0].id, 0x04036014u);
    QCOMPARE(list[0].flags, 0u);

    ft::Handle handle = openDefault(link);
    QVERIFY(handle);
    // The list is a snapshot of the last enumeration, so the opened flag only shows after
    // enumerating again.
    QCOMPARE(link.createDeviceInfoList(&count), ft::Ok);
    QCOMPARE(link.getDeviceInfoList(list, &count), ft::Ok);
    QCOMPARE(list[0].flags, 1u);  // opened
    QCOMPARE(link.close(handle), ft::Ok);
}

void TestSimulator::enumeratesAddedDevicesInOrder() {
    SimulatedLink link;
    // addDevice returns the instrument, and a serial number that is already present returns that
    // same instrument.
    const auto other = link.addDevice("B7X");
    QVERIFY(other);
    QCOMPARE(other->serialNumber(), std::string("B7X"));
    QCOMPARE(link.addDevice("B7X"), other);  // the same instrument, not a second one
    QCOMPARE(link.instrument("B7X"), other);
    QVERIFY(!link.instrument("NOPE"));
    // Enumeration lists devices in the order they were added. Unplugging one drops it and keeps
    // the rest in order.
    QCOMPARE(serials(link), (std::vector<std::string>{"VANTIKO", "B7X"}));
    link.unplug("VANTIKO");
    QCOMPARE(serials(link), (std::vector<std::string>{"B7X"}));
}

void TestSimulator::listIsTheOneOfTheLastEnumeration() {
    SimulatedLink link;
    std::uint32_t count = 0;
    std::vector<DeviceInfo> list;
    QCOMPARE(link.getDeviceInfoList(list, &count), ft::Ok);  // nothing enumerated yet
    QCOMPARE(count, 0u);
    QCOMPARE(link.createDeviceInfoList(&count), ft::Ok);
    link.addDevice("LATE");
    // On input, count is the room for records; on output, it is how many were written. LATE
    // arrived after the enumeration, so only one record is available.
    count = 5;
    QCOMPARE(link.getDeviceInfoList(list, &count), ft::Ok);
    QCOMPARE(count, 1u);
    QCOMPARE(list.size(), std::size_t{1});
    count = 0;  // room for no record
    QCOMPARE(link.getDeviceInfoList(list, &count), ft::Ok);
    QCOMPARE(count, 0u);
    QVERIFY(list.empty());
}

void TestSimulator::serialReadsEmptyForSomeEnumerations() {
    SimulatedLink link;
    // The next two enumerations show an empty serial number, and the third shows it again.
    link.instrument()->setSerialEmptyForEnumerations(2);
    QCOMPARE(serials(link), std::vector<std::string>{""});
    // Reading the list again does not count as an enumeration.
    std::uint32_t count = 1;
    std::vector<DeviceInfo> list;
    QCOMPARE(link.getDeviceInfoList(list, &count), ft::Ok);
    QCOMPARE(list[0].serialNumber, std::string());
    QCOMPARE(serials(link), std::vector<std::string>{""});
    QCOMPARE(serials(link), std::vector<std::string>{"VANTIKO"});
    // The serial number still opens it while the list shows it empty.
    link.instrument()->setSerialEmptyForEnumerations(1);
    QCOMPARE(serials(link), std::vector<std::string>{""});
    QVERIFY(openDefault(link));
}

void TestSimulator::startsEmptyWithoutTheDefaultInstrument() {
    // false builds a link with no instrument at all. count starts at 7 to show that the
    // enumeration overwrites it.
    SimulatedLink link(false);
    std::uint32_t count = 7;
    QCOMPARE(link.createDeviceInfoList(&count), ft::Ok);
    QCOMPARE(count, 0u);
    QVERIFY(!link.instrument());
    ft::Handle handle = nullptr;
    QCOMPARE(link.openEx("VANTIKO", ft::OpenBySerialNumber, &handle), ft::DeviceNotFound);
}

void TestSimulator::nullCountIsRefused() {
    SimulatedLink link;
    std::vector<DeviceInfo> list;
    // Each call with a null output pointer is refused with InvalidParameter rather than written
    // through.
    QCOMPARE(link.createDeviceInfoList(nullptr), ft::InvalidParameter);
    QCOMPARE(link.getDeviceInfoList(list, nullptr), ft::InvalidParameter);
    QCOMPARE(link.openEx("VANTIKO", ft::OpenBySerialNumber, nullptr), ft::InvalidParameter);
}

void TestSimulator::openBySerialNumber_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("unplugged");
    QTest::addColumn<ft::Status>("status");
    // Statuses are wrapped in ft::Status so the streamed type matches the column type exactly,
    // which QTest requires.
    QTest::newRow("the instrument") << "VANTIKO" << 1 << false << ft::Status{ft::Ok};
    QTest::newRow("by description") << "VANTIKO" << 2 << false << ft::Status{ft::Ok};
    QTest::newRow("other case") << "vantiko" << 1 << false << ft::Status{ft::DeviceNotFound};
    QTest::newRow("prefix") << "VANTIK" << 1 << false << ft::Status{ft::DeviceNotFound};
    QTest::newRow("empty, as the presence probe after a cleared list")
        << "" << 1 << false << ft::Status{ft::DeviceNotFound};
    QTest::newRow("unplugged") << "VANTIKO" << 1 << true << ft::Status{ft::DeviceNotFound};
    QTest::newRow("by location: not supported") << "VANTIKO" << 4 << false << ft::Status{ft::InvalidParameter};
}

void TestSimulator::openBySerialNumber() {
    QFETCH(QString, name);
    QFETCH(int, flags);
    QFETCH(bool, unplugged);
    QFETCH(ft::Status, status);
    SimulatedLink link;
    if (unplugged) {
        link.unplug();
    }
    ft::Handle handle = nullptr;
    QCOMPARE(link.openEx(name.toStdString(), static_cast<std::uint32_t>(flags), &handle), status);
    // A handle comes back exactly when the open succeeds; on failure it stays nullptr.
    QCOMPARE(handle != nullptr, status == ft::Ok);
}

void TestSimulator::openIsExclusive() {
    SimulatedLink link;
    link.addDevice("SECOND");
    ft::Handle first = openDefault(link);
    QVERIFY(first);
    ft::Handle again = nullptr;
    // An instrument can be open on only one handle at a time. A second open of it fails with
    // DeviceNotOpened and leaves the handle null, while another instrument still opens.
    QCOMPARE(link.openEx("VANTIKO", ft::OpenBySerialNumber, &again), ft::DeviceNotOpened);
    QVERIFY(!again);
    ft::Handle second = nullptr;
    QCOMPARE(link.openEx("SECOND", ft::OpenBySerialNumber, &second), ft::Ok);
    QVERIFY(second != first);
    QCOMPARE(link.close(first), ft::Ok);
    QCOMPARE(link.openEx("VANTIKO", ft::OpenBySerialNumber, &again), ft::Ok);
    QVERIFY(again != first);  // handles are never reused
    QCOMPARE(link.close(again), ft::Ok);
    QCOMPARE(link.close(second), ft::Ok);
}

void TestSimulator::callsOnAClosedOrUnknownHandle_data() {
    QTest::addColumn<LinkCall>("call");
    // The buffer is copied into the read lambda by value; mutable lets the lambda write into its
    // own copy.
    std::uint8_t buffer[16] = {};
    // unplugKillsOpenHandles reuses these rows and tells the close row apart by its data tag.
    QTest::newRow("close") << LinkCall([](SimulatedLink &l, ft::Handle h) { return l.close(h); });
    QTest::newRow("reset") << LinkCall([](SimulatedLink &l, ft::Handle h) { return l.resetDevice(h); });
    QTest::newRow("purge") << LinkCall([](SimulatedLink &l, ft::Handle h) { return l.purge(h, 3); });
    QTest::newRow("bit mode") << LinkCall([](SimulatedLink &l, ft::Handle h) { return l.setBitMode(h, 0, 0x40); });
    QTest::newRow("usb parameters") << LinkCall(
        [](SimulatedLink &l, ft::Handle h) { return l.setUsbParameters(h, 65536, 65536); });
    QTest::newRow("flow control") << LinkCall(
        [](SimulatedLink &l, ft::Handle h) { return l.setFlowControl(h, 0x0100, 0, 0); });
    QTest::newRow("timeouts") << LinkCall([](SimulatedLink &l, ft::Handle h) { return l.setTimeouts(h, 2000, 1000); });
    QTest::newRow("write") << LinkCall([](SimulatedLink &l, ft::Handle h) { return writeBytes(l, h, handshake); });
    QTest::newRow("status") << LinkCall([](SimulatedLink &l, ft::Handle h) {
        std::uint32_t rx = 0, tx = 0, event = 0;
        return l.getStatus(h, &rx, &tx, &event);
    });
    QTest::newRow("read") << LinkCall([buffer](SimulatedLink &l, ft::Handle h) mutable {
        std::uint32_t got = 0;
        return l.read(h, buffer, sizeof buffer, &got);
    });
    QTest::newRow("wait for received") << LinkCall(
        [](SimulatedLink &l, ft::Handle h) { return l.waitForReceived(h, std::chrono::milliseconds(5000)); });
}

void TestSimulator::callsOnAClosedOrUnknownHandle() {
    QFETCH(LinkCall, call);
    SimulatedLink link;
    ft::Handle handle = openDefault(link);
    QVERIFY(handle);
    // Each call returns InvalidHandle for a handle this link has closed, for nullptr, and for an
    // address the link never issued.
    QCOMPARE(link.close(handle), ft::Ok);
    QCOMPARE(call(link, handle), ft::InvalidHandle);
    QCOMPARE(call(link, nullptr), ft::InvalidHandle);
    int notAHandle = 0;
    QCOMPARE(call(link, &notAHandle), ft::InvalidHandle);
    // A handle of another link is unknown here too.
    SimulatedLink otherLink;
    ft::Handle foreign = openDefault(otherLink);
    QVERIFY(foreign);
    ft::Handle own = openDefault(link);
    QCOMPARE(link.close(own), ft::Ok);
    QCOMPARE(otherLink.close(foreign), ft::Ok);
    // foreign was issued by otherLink and is closed there too; link has never issued it.
    QCOMPARE(call(link, foreign), ft::InvalidHandle);
}

void TestSimulator::handshakeThroughTheLink() {
    SimulatedLink link;
    ft::Handle handle = openDefault(link);
    QVERIFY(handle);
    // The program's configuration sequence, in its order.
    QCOMPARE(link.resetDevice(handle), ft::Ok);
    QCOMPARE(link.purge(handle, ft::PurgeRx | ft::PurgeTx), ft::Ok);
    QCOMPARE(link.setBitMode(handle, 0x00, ft::BitModeSyncFifo), ft::Ok);
    QCOMPARE(link.setUsbParameters(handle, 65536, 65536), ft::Ok);
    QCOMPARE(link.setFlowControl(handle, ft::FlowRtsCts, 0, 0), ft::Ok);
    QCOMPARE(link.setTimeouts(handle, 2000, 1000), ft::Ok);
    std::uint32_t written = 0;
    QCOMPARE(link.write(handle, handshake.data(), 8, &written), ft::Ok);
    QCOMPARE(written, 8u);
    QCOMPARE(readQueued(link, handle), handshakeAck);
    // receivedCommands keeps the commands the instrument took, in order; here that is only the
    // handshake.
    QCOMPARE(link.instrument()->receivedCommands(), std::vector<Bytes>{handshake});
    QCOMPARE(link.close(handle), ft::Ok);
}

void TestSimulator::readWaitsForAPacedRecord() {
    SimulatedLink link;
    ft::Handle handle = openDefault(link);
    // Half a second a frame, so the record is still being read out however slowly this test runs (under the
    // thread sanitizer, building the record alone takes longer than the default 13 ms frame).
    QCOMPARE(writeBytes(link, handle, parameterCommand(625000, 7, true)), ft::Ok);
    QCOMPARE(readQueued(link, handle), parameterAck);
    QCOMPARE(writeBytes(link, handle, startCommand), ft::Ok);
    QCOMPARE(writeBytes(link, handle, frameRequest), ft::Ok);
    std::uint32_t rx = 0, tx = 0, event = 0;
    QCOMPARE(link.getStatus(handle, &rx, &tx, &event), ft::Ok);
    QCOMPARE(rx, 0u);  // the sensor is still reading out
    Bytes record(recordSize);
    std::uint32_t got = 0;
    // With only the record pending, read waits until all recordSize bytes are there and hands them
    // over in one call.
    QCOMPARE(link.read(handle, record.data(), recordSize, &got), ft::Ok);
    QCOMPARE(got, recordSize);
    QCOMPARE(Bytes(record.begin(), record.begin() + 6), recordHeader);
    QCOMPARE(link.close(handle), ft::Ok);
}

void TestSimulator::readGivesUpAtTheTimeout() {
    SimulatedLink link;
    ft::Handle handle = openDefault(link);
    // The first timeout, 60 ms, is the one the read below waits out. The check allows 50 ms.
    QCOMPARE(link.setTimeouts(handle, 60, 1000), ft::Ok);
    QCOMPARE(writeBytes(link, handle, handshake), ft::Ok);
    Bytes buffer(100);
    std::uint32_t got = 0;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(link.read(handle, buffer.data(), 100, &got), ft::Ok);  // a short read is not an error
    QVERIFY(clock.elapsed() >= 50);
    // Only the 8-byte acknowledgement had arrived, so 8 of the 100 bytes requested come back.
    QCOMPARE(got, 8u);
    buffer.resize(got);
    QCOMPARE(buffer, handshakeAck);
    // A read of 0 bytes returns Ok with nothing read. A null buffer with a nonzero size is
    // refused.
    QCOMPARE(link.read(handle, buffer.data(), 0, &got), ft::Ok);
    QCOMPARE(got, 0u);
    QCOMPARE(link.read(handle, nullptr, 8, &got), ft::InvalidParameter);
    QCOMPARE(link.close(handle), ft::Ok);
}

void TestSimulator::waitForReceivedEndsOnArrivalOrDeparture_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<ft::Status>("status");
    QTest::addColumn<bool>("bytesQueued");
    // When nothing comes, the 150 ms timeout runs out, and the wait still returns Ok.
    QTest::newRow("nothing comes") << "none" << 150 << ft::Status{ft::Ok} << false;
    QTest::newRow("a reply queued already") << "reply" << 4000 << ft::Status{ft::Ok} << true;
    QTest::newRow("a paced record becomes due") << "record" << 4000 << ft::Status{ft::Ok} << true;
    // Pulling the instrument, or closing the handle, ends the wait with the status a dead or
    // unknown handle gets.
    QTest::newRow("instrument pulled") << "unplug" << 4000 << ft::Status{ft::IoError} << false;
    QTest::newRow("handle closed") << "close" << 4000 << ft::Status{ft::InvalidHandle} << false;
}

void TestSimulator::waitForReceivedEndsOnArrivalOrDeparture() {
    QFETCH(QString, event);
    QFETCH(int, timeoutMs);
    QFETCH(ft::Status, status);
    QFETCH(bool, bytesQueued);
    SimulatedLink link;
    ft::Handle handle = openDefault(link);
    QVERIFY(handle);
    if (event == QLatin1String("reply")) {
        QCOMPARE(writeBytes(link, handle, handshake), ft::Ok);
    } else if (event == QLatin1String("record")) {
        QCOMPARE(writeBytes(link, handle, startCommand), ft::Ok);
        QCOMPARE(writeBytes(link, handle, frameRequest), ft::Ok);
    }
    // Pulling or closing happens while the wait is on.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (event == QLatin1String("unplug")) {
            link.unplug();
        } else if (event == QLatin1String("close")) {
            link.close(handle);
        }
    });
    QElapsedTimer clock;
    clock.start();
    const ft::Status waited = link.waitForReceived(handle, std::chrono::milliseconds(timeoutMs));
    const qint64 elapsed = clock.elapsed();
    // The thread is joined before any check: a failing QCOMPARE returns from the function, and
    // destroying a thread that is still joinable calls std::terminate.
    other.join();
    QCOMPARE(waited, status);
    if (event == QLatin1String("none")) {
        // The timeout row must wait at least 100 of its 150 ms. Every other row must end far short
        // of its 4000 ms timeout, ended by the event rather than by the clock.
        QVERIFY2(elapsed >= 100, qPrintable(QString::number(elapsed)));
    } else {
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
    }
    std::uint32_t rx = 0, tx = 0, events = 0;
    if (status == ft::Ok) {
        QCOMPARE(link.getStatus(handle, &rx, &tx, &events), ft::Ok);
        // After an Ok wait, bytes are queued exactly when the row expects them; the timeout row
        // must find none.
        QCOMPARE(rx > 0, bytesQueued);
    }
    // The status is ignored because in the close row the handle is already closed.
    link.close(handle);
}

void TestSimulator::failingReadsReportIoError() {
    SimulatedLink link;
    ft::Handle handle = openDefault(link);
    // The next two reads fail, and the read after them works again.
    link.instrument()->failReads(2);
    QCOMPARE(writeBytes(link, handle, handshake), ft::Ok);
    Bytes buffer(8);
    // got starts at 99 to show that a failed read sets it to 0.
    std::uint32_t got = 99;
    QCOMPARE(link.read(handle, buffer.data(), 8, &got), ft::IoError);
    QCOMPARE(got, 0u);
    QCOMPARE(link.read(handle, buffer.data(), 8, &got), ft::IoError);
    QCOMPARE(link.read(handle, buffer.data(), 8, &got), ft::Ok);
    QCOMPARE(buffer, handshakeAck);  // a failed read loses nothing
    QCOMPARE(link.close(handle), ft::Ok);
}

void TestSimulator::endlessReadEndsWhenTheInstrumentGoes_data() {
    QTest::addColumn<bool>("pull");
    QTest::addColumn<ft::Status>("status");
    QTest::newRow("instrument pulled") << true << ft::Status{ft::IoError};
    QTest::newRow("handle closed") << false << ft::Status{ft::InvalidHandle};
}

void TestSimulator::endlessReadEndsWhenTheInstrumentGoes() {
    QFETCH(bool, pull);
    QFETCH(ft::Status, status);
    SimulatedLink link;
    ft::Handle handle = openDefault(link);
    QCOMPARE(link.setTimeouts(handle, 0, 0), ft::Ok);  // 0: a read waits for all its bytes, however long
    // Only the 8-byte acknowledgement will arrive, so the 16-byte read below cannot finish on its
    // own.
    QCOMPARE(writeBytes(link, handle, handshake), ft::Ok);
    // Set by the reader thread and polled here, so it is atomic. readStatus and got are read only
    // after join.
    std::atomic<bool> returned{false};
    ft::Status readStatus = ft::OtherError;
    std::uint32_t got = 0;
    Bytes buffer(16);
    std::thread reader([&] {
        readStatus = link.read(handle, buffer.data(), 16, &got);
        returned = true;
    });
    QTest::qWait(100);
    QVERIFY(!returned);
    if (pull) {
        link.unplug();
    } else {
        QCOMPARE(link.close(handle), ft::Ok);
    }
    // The read must end within 2 s of the event. join then makes readStatus and got visible to
    // this thread.
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 2000);
    reader.join();
    QCOMPARE(readStatus, status);
    QCOMPARE(got, 8u);  // what had arrived was handed over
    QCOMPARE(Bytes(buffer.begin(), buffer.begin() + 8), handshakeAck);
    // The result is ignored: in the close row the handle is already closed, and in the pull row
    // this close releases it.
    link.close(handle);
}

void TestSimulator::unplugKillsOpenHandles_data() {
    // Reuses the call rows of callsOnAClosedOrUnknownHandle, data tags included.
    callsOnAClosedOrUnknownHandle_data();
}

void TestSimulator::unplugKillsOpenHandles() {
    QFETCH(LinkCall, call);
    SimulatedLink link;
    ft::Handle handle = openDefault(link);
    QVERIFY(handle);
    link.unplug();
    // After unplug the handle is dead but still known: every call except close reports IoError.
    const ft::Status status = call(link, handle);
    if (QByteArray(QTest::currentDataTag()) == "close") {
        QCOMPARE(status, ft::Ok);  // closing still works, and only once
        QCOMPARE(link.close(handle), ft::InvalidHandle);
    } else {
        QCOMPARE(status, ft::IoError);
        // A dead handle still needs its one close, and that close succeeds.
        QCOMPARE(link.close(handle), ft::Ok);
    }
    QVERIFY(serials(link).empty());
}

void TestSimulator::plugBackNeedsANewOpen() {
    SimulatedLink link;
    ft::Handle old = openDefault(link);
    // Count 1459 and gear 6, which differ from the power-up values checked after plugging back.
    QCOMPARE(writeBytes(link, old, parameterCommand(1459, 6, false)), ft::Ok);
    QCOMPARE(writeBytes(link, old, startCommand), ft::Ok);
    QVERIFY(link.instrument()->started());
    link.unplug();
    ft::Handle handle = nullptr;
    QCOMPARE(link.openEx("VANTIKO", ft::OpenBySerialNumber, &handle), ft::DeviceNotFound);
    link.plug();
    QCOMPARE(serials(link), std::vector<std::string>{"VANTIKO"});
    // The old handle stays dead; a new open works although the old one was never closed.
    QCOMPARE(writeBytes(link, old, handshake), ft::IoError);
    handle = openDefault(link);
    QVERIFY(handle);
    QCOMPARE(writeBytes(link, handle, handshake), ft::Ok);
    QCOMPARE(readQueued(link, handle), handshakeAck);
    // Powered up afresh.
    QVERIFY(!link.instrument()->started());
    // After plug the instrument has its power-up parameters again, count 7296 and gear 7, not the
    // 1459 and 6 it was given.
    QCOMPARE(link.instrument()->appliedParameters().integrationCount, 7296u);
    QCOMPARE(link.instrument()->appliedParameters().gearCode, 7);
    // The dead old handle can still be closed once, even after the new one has opened.
    QCOMPARE(link.close(old), ft::Ok);
    QCOMPARE(link.close(handle), ft::Ok);
}

void TestSimulator::deviceChangeCallback() {
    SimulatedLink link;
    std::atomic<int> calls{0};
    std::atomic<bool> presentDuringCall{true};
    // Each change of the device set calls the callback once; a call that leaves the set as it was
    // calls nothing.
    link.setDeviceChangeCallback([&] {
        ++calls;
        // Called outside the link's lock: the callback may use the link.
        std::uint32_t count = 0;
        link.createDeviceInfoList(&count);
        // Enumerating from inside the callback shows the set after the change: empty after unplug,
        // the instrument after plug.
        presentDuringCall = count > 0;
    });
    link.unplug();
    QCOMPARE(calls.load(), 1);
    QVERIFY(!presentDuringCall);
    link.unplug();  // already out: nothing changes, nobody is told
    QCOMPARE(calls.load(), 1);
    link.plug();
    QCOMPARE(calls.load(), 2);
    QVERIFY(presentDuringCall);
    link.plug();
    QCOMPARE(calls.load(), 2);
    // A new device counts as a change; unplugging a serial number the link does not have does not.
    link.addDevice("ARRIVES");
    QCOMPARE(calls.load(), 3);
    link.unplug("UNKNOWN");
    QCOMPARE(calls.load(), 3);
    // From another thread, on that thread.
    std::thread::id callbackThread;
    // Setting a new callback replaces the old one; only the new one is called from here on.
    link.setDeviceChangeCallback([&] { callbackThread = std::this_thread::get_id(); });
    std::thread puller([&] { link.unplug("ARRIVES"); });
    const std::thread::id pullerId = puller.get_id();
    puller.join();
    // The callback ran on the thread that unplugged. join orders its write to callbackThread
    // before this read.
    QCOMPARE(callbackThread, pullerId);
}

void TestSimulator::clearedCallbackIsNotCalled() {
    SimulatedLink link;
    int calls = 0;
    link.setDeviceChangeCallback([&] { ++calls; });
    // An empty function clears the callback, so the unplug and plug below call nothing.
    link.setDeviceChangeCallback({});
    link.unplug();
    link.plug();
    QCOMPARE(calls, 0);
    // A callback may replace itself while it runs.
    link.setDeviceChangeCallback([&] {
        ++calls;
        link.setDeviceChangeCallback({});
    });
    // This unplug calls the callback once, and the callback clears itself, so the plug that
    // follows finds no callback.
    link.unplug();
    link.plug();
    QCOMPARE(calls, 1);
}

void TestSimulator::controlCommands_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("light");
    QTest::addColumn<int>("battery");
    QTest::addColumn<bool>("plugged");
    // Streamed as an int, so the value matches the int column.
    const int scene = static_cast<int>(Illumination::Scene);
    QTest::newRow("dark") << "dark" << true << static_cast<int>(Illumination::Dark) << 2400 << true;
    QTest::newRow("flood") << "flood" << true << static_cast<int>(Illumination::Flood) << 2400 << true;
    QTest::newRow("bright") << "bright" << true << static_cast<int>(Illumination::Bright) << 2400 << true;
    QTest::newRow("scene") << "scene" << true << scene << 2400 << true;
    QTest::newRow("battery") << "battery=2100" << true << scene << 2100 << true;
    QTest::newRow("battery zero") << "battery=0" << true << scene << 0 << true;
    // battery= takes a whole number. 65536, a word or a negative value is refused and changes
    // nothing.
    QTest::newRow("battery too large") << "battery=65536" << false << scene << 2400 << true;
    QTest::newRow("battery not a number") << "battery=full" << false << scene << 2400 << true;
    QTest::newRow("battery negative") << "battery=-1" << false << scene << 2400 << true;
    QTest::newRow("unplug") << "unplug" << true << scene << 2400 << false;
    QTest::newRow("unknown") << "explode" << false << scene << 2400 << true;
}

void TestSimulator::controlCommands() {
    QFETCH(QString, line);
    QFETCH(bool, known);
    QFETCH(int, light);
    QFETCH(int, battery);
    QFETCH(bool, plugged);
    SimulatedLink link;
    // Each row starts from Scene, so a line that sets no light leaves Scene. The battery starts at
    // 2400 and stays there when a line is refused.
    link.instrument()->setIllumination(Illumination::Scene);
    // applyControlCommand returns whether it knew the line; an unknown or malformed line changes
    // nothing.
    QCOMPARE(link.applyControlCommand(line.toStdString()), known);
    QCOMPARE(static_cast<int>(link.instrument()->illumination()), light);
    QCOMPARE(serials(link).size(), plugged ? 1u : 0u);
    ft::Handle handle = nullptr;
    if (!plugged) {
        // The unplug row plugs back in with the plug line, so the battery query can still be made.
        QVERIFY(link.applyControlCommand("plug"));
    }
    handle = openDefault(link);
    QCOMPARE(writeBytes(link, handle, batteryQuery), ft::Ok);
    const Bytes reply = readQueued(link, handle);
    QCOMPARE(reply.size(), 8u);
    // The battery reading is reply bytes 4 and 5, high byte first.
    QCOMPARE(reply[4] * 256 + reply[5], battery);
    QCOMPARE(link.close(handle), ft::Ok);
}

void TestSimulator::controlFileDrivesTheInstrument() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("control.txt");
    // Each call replaces the file's whole text. The link notices changes on its own, which the
    // QTRY checks wait up to 2 s for.
    const auto writeControl = [&](const QByteArray &text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    // The # line is a comment; only dark takes effect.
    writeControl("# starts dark\ndark\n");
    // Set before the link is built, so the link watches this file.
    qputenv("VANTIKO_SIM_CONTROL", path.toUtf8());
    SimulatedLink link;
    std::atomic<int> changes{0};
    link.setDeviceChangeCallback([&] { ++changes; });
    QTRY_COMPARE_WITH_TIMEOUT(link.instrument()->illumination(), Illumination::Dark, 2000);

    // Longer text each time, so the change shows even where file times are coarse.
    writeControl("  FLOOD  \n\nbattery=2101\n");
    // Lines are trimmed and read in any case, so "  FLOOD  " sets Flood.
    QTRY_COMPARE_WITH_TIMEOUT(link.instrument()->illumination(), Illumination::Flood, 2000);
    writeControl("  Bright \n\nbattery=2101\n");
    QTRY_COMPARE_WITH_TIMEOUT(link.instrument()->illumination(), Illumination::Bright, 2000);
    writeControl("flood\nbattery=2101\nunplug\n");
    QTRY_COMPARE_WITH_TIMEOUT(serials(link).size(), 0u, 2000);
    // Only the unplug changed the device set, so the callback has run once.
    QCOMPARE(changes.load(), 1);
    // Declared before the file containing sparkle is written, so the warning the link emits for
    // that line is expected and does not fail the test.
    QTest::ignoreMessage(QtWarningMsg, "Unknown simulator control line \"sparkle\"");
    writeControl("scene\nbattery=2101\nsparkle\nplug   \n");
    QTRY_COMPARE_WITH_TIMEOUT(serials(link).size(), 1u, 2000);
    // plug, even with trailing blanks, restores the instrument; that is the second change.
    QCOMPARE(changes.load(), 2);
    QCOMPARE(link.instrument()->illumination(), Illumination::Scene);
    ft::Handle handle = openDefault(link);
    QCOMPARE(writeBytes(link, handle, batteryQuery), ft::Ok);
    const Bytes reply = readQueued(link, handle);
    QCOMPARE(reply.size(), 8u);
    QCOMPARE(reply[4] * 256 + reply[5], 2101);
    QCOMPARE(link.close(handle), ft::Ok);
    // changes is declared after link and so is destroyed before it. Clearing the callback keeps
    // the link from calling into it after that.
    link.setDeviceChangeCallback({});
}

void TestSimulator::faultLinesLeaveCommandsUnanswered_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("known");
    // Whether the handshake, then two parameter commands in a row, are acknowledged.
    QTest::addColumn<QList<bool>>("answered");
    // unanswered=N leaves the next N commands of any kind without a reply; unanswered-settings=N
    // affects only the next N parameter commands.
    QTest::newRow("handshake and setting") << "unanswered=2" << true << QList<bool>{false, false, true};
    QTest::newRow("handshake only") << "unanswered=1" << true << QList<bool>{false, true, true};
    QTest::newRow("settings only") << "unanswered-settings=1" << true << QList<bool>{true, false, true};
    QTest::newRow("two settings") << "unanswered-settings=2" << true << QList<bool>{true, false, false};
    QTest::newRow("zero") << "unanswered-settings=0" << true << QList<bool>{true, true, true};
    // Negative, non-numeric or missing counts are refused, and every command is answered.
    QTest::newRow("negative") << "unanswered=-1" << false << QList<bool>{true, true, true};
    QTest::newRow("not a number") << "unanswered-settings=all" << false << QList<bool>{true, true, true};
    QTest::newRow("no count") << "unanswered=" << false << QList<bool>{true, true, true};
}

void TestSimulator::faultLinesLeaveCommandsUnanswered() {
    QFETCH(QString, line);
    QFETCH(bool, known);
    QFETCH(QList<bool>, answered);
    SimulatedLink link;
    // The line is applied before the first open, so the faults meet the very first exchanges.
    QCOMPARE(link.applyControlCommand(line.toStdString()), known);
    ft::Handle handle = openDefault(link);
    QVERIFY(handle);
    const std::pair<Bytes, Bytes> exchanges[] = {{handshake, handshakeAck},
                                                 {parameterCommand(1459, 6, false), parameterAck},
                                                 {parameterCommand(7296, 7, true), parameterAck}};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(writeBytes(link, handle, exchanges[i].first), ft::Ok);
        // An unanswered command leaves nothing queued, so readQueued returns an empty vector.
        QCOMPARE(readQueued(link, handle), answered[i] ? exchanges[i].second : Bytes{});
    }
    QCOMPARE(link.close(handle), ft::Ok);
}

// A fault written into the file before the program starts meets the very first handshake.
void TestSimulator::controlFileHoldsBeforeTheFirstCommand() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("control.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The battery line shows that the rest of the file applies too. The query after the handshake
    // is answered, because only one command was to go unanswered.
    file.write("unanswered=1\nbattery=2222\n");
    file.close();
    qputenv("VANTIKO_SIM_CONTROL", path.toUtf8());
    SimulatedLink link;
    ft::Handle handle = openDefault(link);
    QCOMPARE(writeBytes(link, handle, handshake), ft::Ok);
    QCOMPARE(readQueued(link, handle), Bytes{});
    QCOMPARE(writeBytes(link, handle, batteryQuery), ft::Ok);
    const Bytes reply = readQueued(link, handle);
    QCOMPARE(reply.size(), 8u);
    QCOMPARE(reply[4] * 256 + reply[5], 2222);
    QCOMPARE(link.close(handle), ft::Ok);
}

void TestSimulator::lightFromEnvironment_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<Illumination>("light");
    // Values are streamed as QByteArray, the column type, rather than as string literals.
    QTest::newRow("dark") << QByteArray("dark") << Illumination::Dark;
    QTest::newRow("flood, any case") << QByteArray(" Flood ") << Illumination::Flood;
    QTest::newRow("bright") << QByteArray("bright") << Illumination::Bright;
    QTest::newRow("scene") << QByteArray("scene") << Illumination::Scene;
    // Unset and unknown values both give Scene; only the unknown one warns.
    QTest::newRow("unset") << QByteArray() << Illumination::Scene;
    QTest::newRow("unknown") << QByteArray("disco") << Illumination::Scene;
}

void TestSimulator::lightFromEnvironment() {
    QFETCH(QByteArray, value);
    QFETCH(Illumination, light);
    // For the unset row the variable stays absent, because init removed it.
    if (!value.isEmpty()) {
        qputenv("VANTIKO_SIM_LIGHT", value);
    }
    if (value == "disco") {
        // Expected before the link is built, which is when the variable is read and the warning
        // emitted.
        QTest::ignoreMessage(QtWarningMsg,
                             "VANTIKO_SIM_LIGHT=\"disco\" is not scene, dark, flood or bright; showing the scene.");
    }
    SimulatedLink link;
    QCOMPARE(link.instrument()->illumination(), light);
    // A device added later takes its light from the environment too.
    QCOMPARE(link.addDevice("MORE")->illumination(), light);
}

// The worker streams frames while the window enumerates, changes the light and pulls the instrument:
// everything must stay consistent (and clean under the sanitizers).
void TestSimulator::windowAndWorkerAtOnce() {
    SimulatedLink link;
    // Pacing is switched off before the worker starts asking for records.
    link.instrument()->setPaced(false);
    ft::Handle handle = openDefault(link);
    QCOMPARE(writeBytes(link, handle, startCommand), ft::Ok);
    std::atomic<bool> done{false};
    std::atomic<int> records{0};
    std::atomic<int> failures{0};
    // The worker loops on status and read: it gathers bytes until a whole record is in, then asks
    // for the next one. Each failing call is counted rather than ending the loop.
    std::thread worker([&] {
        Bytes stream;
        Bytes buffer(recordSize);
        writeBytes(link, handle, frameRequest);
        while (!done) {
            std::uint32_t rx = 0, tx = 0, event = 0;
            if (link.getStatus(handle, &rx, &tx, &event) != ft::Ok) {
                ++failures;
                continue;
            }
            if (rx == 0) {
                continue;
            }
            std::uint32_t got = 0;
            // Reads no more than was reported and no more than one record, so a read only asks for
            // bytes already queued.
            if (link.read(handle, buffer.data(), std::min<std::uint32_t>(rx, recordSize), &got) != ft::Ok) {
                ++failures;
                continue;
            }
            stream.insert(stream.end(), buffer.begin(), buffer.begin() + got);
            // Only one frame is requested at a time, so a full record completes the buffer and the
            // next request can go out.
            if (stream.size() >= recordSize) {
                stream.clear();
                ++records;
                writeBytes(link, handle, frameRequest);
            }
        }
    });
    const Illumination lights[] = {Illumination::Dark, Illumination::Flood, Illumination::Bright, Illumination::Scene};
    // 32 rounds, 2 ms apart, of enumerating, cycling the light through all four settings and
    // reading the applied parameters, all while the worker reads.
    for (int round = 0; round < 32; ++round) {
        std::uint32_t count = 0;
        link.createDeviceInfoList(&count);
        link.instrument()->setIllumination(lights[round % 4]);
        (void)link.instrument()->appliedParameters();
        QTest::qWait(2);
    }
    QTRY_VERIFY_WITH_TIMEOUT(records.load() >= 5, 5000);
    // No call may fail while the instrument is present.
    QCOMPARE(failures.load(), 0);
    link.unplug();
    // After the unplug the worker's calls on the dead handle fail; it counts them and keeps
    // looping until done is set.
    QTRY_VERIFY_WITH_TIMEOUT(failures.load() > 0, 2000);
    done = true;
    worker.join();
    // The dead handle is still closed once, with Ok.
    QCOMPARE(link.close(handle), ft::Ok);
}

QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
