/*
 * Stands in for the USB driver's calls over simulated instruments, so the program can run without
 * hardware. The link keeps a list of devices, each a shared SimulatedInstrument with a plugged
 * flag and a plug generation, and a map from handle numbers to sessions that record the instrument
 * and the generation they were opened in. Every per-handle call first goes through lookUp, which
 * rejects unknown handles and answers with an I/O error once the device has been pulled or plugged
 * again since the open. Reads and waits sleep on the instrument's arrival and wake counts, so a
 * close or an unplug ends them. When VANTIKO_SIM_CONTROL names a file, a watcher thread polls it
 * and turns its lines into plug, light, battery and fault commands for the default instrument;
 * locks are always taken link first, then instrument.
 */
#include "SimulatedLink.h"

#include <algorithm>
#include <charconv>

#include <QString>
#include <QtGlobal>

#include "SimulatedControlFile.h"
#include "SimulatorLogging.h"

namespace {

// Both the serial number of the instrument plugged by default and the description every enumerated
// device reports; control commands always act on the instrument with this serial number.
constexpr char defaultSerial[] = "VANTIKO";
// Constants copied into each enumerated device's info record.
constexpr std::uint32_t ft232hType = 8;
constexpr std::uint32_t vendorProductId = 0x04036014;
constexpr std::uint32_t deviceOpenedFlag = 1;
// A device's location id is this plus its index in m_devices, so indexes stay fixed when a device
// is unplugged: the third device reports 0x13 even while the second is pulled.
constexpr std::uint32_t firstLocationId = 0x11;
// A read or wait without a time limit still checks its handle this often.
constexpr auto unlimitedWaitSlice = std::chrono::seconds(1);
// A changed control file takes effect within about this long, plus the time it takes to apply its
// lines.
constexpr auto controlFileInterval = std::chrono::milliseconds(200);

// Exact lowercase match only: "Dark" matches here only because the environment variable is
// lowercased before the call; control-file lines are not.
std::optional<Illumination> illuminationNamed(const std::string &name) {
    if (name == "scene") {
        return Illumination::Scene;
    }
    if (name == "dark") {
        return Illumination::Dark;
    }
    if (name == "flood") {
        return Illumination::Flood;
    }
    if (name == "bright") {
        return Illumination::Bright;
    }
    return std::nullopt;
}

// The whole string must be decimal digits: "2400" gives 2400, "2400mV" fails because parsing stops
// before the end, "70000" fails because it exceeds 0xFFFF, and a sign or a leading space fails.
std::optional<std::uint16_t> batteryCodeIn(const std::string &value) {
    unsigned code = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), code);
    if (error != std::errc() || end != value.data() + value.size() || code > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(code);
}

// A fault's count: a whole number from 0 to a million.
std::optional<int> faultCountIn(const std::string &value) {
    int count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    // "-3" parses and is refused by the range check; "1e3" fails because parsing stops at the 'e'.
    if (error != std::errc() || end != value.data() + value.size() || count < 0 || count > 1000000) {
        return std::nullopt;
    }
    return count;
}

// Session handles are the session numbers cast to the driver's handle type; this turns one back
// into its m_sessions key.
std::uintptr_t handleKey(ft::Handle handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace

SimulatedLink::SimulatedLink() : SimulatedLink(true) {}

// An unrecognised light name leaves m_initialIllumination empty, so instruments keep the
// illumination they start with; instruments added later through addDevice get the same initial
// light through makeInstrument.
SimulatedLink::SimulatedLink(bool plugDefaultInstrument) {
    const QString light = qEnvironmentVariable("VANTIKO_SIM_LIGHT").trimmed().toLower();
    if (!light.isEmpty()) {
        m_initialIllumination = illuminationNamed(light.toStdString());
        if (!m_initialIllumination) {
            qCWarning(lcSimulator).noquote()
                << QStringLiteral("VANTIKO_SIM_LIGHT=\"%1\" is not scene, dark, flood or bright; showing the scene.")
                       .arg(light);
        }
    }
    // Passing false starts with no device at all, for callers that add their own with addDevice.
    if (plugDefaultInstrument) {
        m_devices.push_back(Device{makeInstrument(defaultSerial)});
    }
    // The watcher starts after the default device exists, so the control file's first pass already
    // finds the instrument it acts on.
    const QString controlPath = qEnvironmentVariable("VANTIKO_SIM_CONTROL");
    if (!controlPath.isEmpty()) {
        startControlWatcher(controlPath.toStdString());
    }
}

// The flag is set under the watcher's mutex before notifying, so the watcher cannot check it and
// then start waiting after the notification; the join must finish before members go, because the
// thread uses this object.
SimulatedLink::~SimulatedLink() {
    {
        std::lock_guard lock(m_watcherMutex);
        m_watcherStopping = true;
    }
    m_watcherWake.notify_all();
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
}

std::shared_ptr<SimulatedInstrument> SimulatedLink::makeInstrument(const std::string &serialNumber) const {
    auto instrument = std::make_shared<SimulatedInstrument>(serialNumber);
    if (m_initialIllumination) {
        instrument->setIllumination(*m_initialIllumination);
    }
    return instrument;
}

// Searches unplugged devices too; the caller holds m_mutex.
const SimulatedLink::Device *SimulatedLink::findDevice(const std::string &serialNumber) const {
    const auto found = std::find_if(m_devices.begin(), m_devices.end(), [&](const Device &device) {
        return device.instrument->serialNumber() == serialNumber;
    });
    return found == m_devices.end() ? nullptr : &*found;
}

SimulatedLink::Device *SimulatedLink::findDevice(const std::string &serialNumber) {
    return const_cast<Device *>(std::as_const(*this).findDevice(serialNumber));
}

// Only a session from the device's current plug generation counts: handles left over from before
// an unplug do not stop the device being opened again after it is plugged back in.
bool SimulatedLink::isOpen(const Device &device) const {
    return std::any_of(m_sessions.begin(), m_sessions.end(), [&](const auto &entry) {
        const Session &session = entry.second;
        return session.instrument == device.instrument && session.plugGeneration == device.plugGeneration;
    });
}

// --- Devices ------------------------------------------------------------------------------------------------

std::shared_ptr<SimulatedInstrument> SimulatedLink::instrument(const std::string &serialNumber) const {
    // Returns the instrument even while it is unplugged, so control commands still reach it.
    std::lock_guard lock(m_mutex);
    const Device *device = findDevice(serialNumber);
    return device ? device->instrument : nullptr;
}

// Adding a serial number that already exists returns that instrument, plugged or not, and sends no
// device-change notice.
std::shared_ptr<SimulatedInstrument> SimulatedLink::addDevice(const std::string &serialNumber) {
    std::shared_ptr<SimulatedInstrument> added;
    {
        std::lock_guard lock(m_mutex);
        if (const Device *existing = findDevice(serialNumber)) {
            return existing->instrument;
        }
        added = makeInstrument(serialNumber);
        m_devices.push_back(Device{added});
    }
    // Notified after m_mutex is released, so the callback may call back into the link.
    notifyDeviceChange();
    return added;
}

// Unknown or already unplugged devices are ignored. Raising the generation makes every open
// session of the device fail in lookUp, although the sessions stay in m_sessions until they are
// closed.
void SimulatedLink::unplug(const std::string &serialNumber) {
    std::shared_ptr<SimulatedInstrument> pulled;
    {
        std::lock_guard lock(m_mutex);
        Device *device = findDevice(serialNumber);
        if (!device || !device->plugged) {
            return;
        }
        device->plugged = false;
        ++device->plugGeneration;
        pulled = device->instrument;
    }
    // Waits on its handles end now with the pulled device's status.
    pulled->wakeWaiters();
    qCDebug(lcSimulator).noquote()
        << QStringLiteral("Instrument %1 unplugged").arg(QString::fromStdString(serialNumber));
    notifyDeviceChange();
}

void SimulatedLink::plug(const std::string &serialNumber) {
    {
        std::lock_guard lock(m_mutex);
        Device *device = findDevice(serialNumber);
        if (!device || device->plugged) {
            return;
        }
        // Powered up before anyone can open it again. (Lock order: link, then instrument, never the reverse.)
        device->instrument->powerOn();
        // The generation is left as unplug raised it, so sessions from before the pull stay
        // invalid.
        device->plugged = true;
    }
    qCDebug(lcSimulator).noquote()
        << QStringLiteral("Instrument %1 plugged in").arg(QString::fromStdString(serialNumber));
    notifyDeviceChange();
}

void SimulatedLink::setDeviceChangeCallback(DeviceChangeCallback callback) {
    std::lock_guard lock(m_callbackMutex);
    m_deviceChangeCallback = std::move(callback);
}

// Does nothing when no callback is set; calls are serialised by m_callbackMutex.
void SimulatedLink::notifyDeviceChange() {
    std::lock_guard lock(m_callbackMutex);
    if (m_deviceChangeCallback) {
        // A copy: the callback may replace itself while it runs.
        const DeviceChangeCallback callback = m_deviceChangeCallback;
        callback();
    }
}

// --- Control by a person -----------------------------------------------------------------------------------

bool SimulatedLink::applyControlCommand(const std::string &line) {
    // Returns true for a recognised, well-formed line even when the default instrument does not
    // exist and the line therefore does nothing; false for an unknown line or a bad number.
    if (line == "unplug") {
        unplug(defaultSerial);
        return true;
    }
    if (line == "plug") {
        plug(defaultSerial);
        return true;
    }
    const std::shared_ptr<SimulatedInstrument> target = instrument(defaultSerial);
    // "unpaced": records as fast as they are asked for, for long runs in little time; "paced" the sensor's time.
    if (line == "unpaced" || line == "paced") {
        if (target) {
            target->setPaced(line == "paced");
        }
        return true;
    }
    // Light names are the same words the environment variable takes.
    if (const std::optional<Illumination> light = illuminationNamed(line)) {
        if (target) {
            target->setIllumination(*light);
        }
        return true;
    }
    const std::string batteryPrefix = "battery=";
    if (line.starts_with(batteryPrefix)) {
        const std::optional<std::uint16_t> code = batteryCodeIn(line.substr(batteryPrefix.size()));
        if (!code) {
            return false;
        }
        if (target) {
            target->setBatteryCode(*code);
        }
        return true;
    }
    // "short-record=N": the next record stops after its first N bytes, as when the instrument goes away in
    // the middle of one.
    const std::string shortRecordPrefix = "short-record=";
    // The byte count shares the fault count's limits, 0 to 1000000.
    if (line.starts_with(shortRecordPrefix)) {
        const std::optional<int> bytes = faultCountIn(line.substr(shortRecordPrefix.size()));
        if (!bytes) {
            return false;
        }
        if (target) {
            target->shortenNextRecord(static_cast<std::size_t>(*bytes));
        }
        return true;
    }
    // Faults for people and for tests that run the program as a process: "unanswered=N" leaves the next N
    // handshake or parameter commands unanswered, "unanswered-settings=N" only parameter commands.
    const std::pair<std::string, void (SimulatedInstrument::*)(int)> faults[] = {
        {"unanswered=", &SimulatedInstrument::leaveCommandsUnanswered},
        {"unanswered-settings=", &SimulatedInstrument::leaveSettingsUnanswered},
    };
    // No line can match both prefixes: after "unanswered" one has '=' and the other '-', so their
    // order in the table does not matter.
    for (const auto &[prefix, inject] : faults) {
        if (!line.starts_with(prefix)) {
            continue;
        }
        const std::optional<int> count = faultCountIn(line.substr(prefix.size()));
        if (!count) {
            return false;
        }
        if (target) {
            ((*target).*inject)(*count);
        }
        return true;
    }
    return false;
}

void SimulatedLink::startControlWatcher(const std::string &path) {
    qCInfo(lcSimulator).noquote() << QStringLiteral("Simulator control file: %1").arg(QString::fromStdString(path));
    // What the file says at start holds before the link is used: a fault set up for the first handshake
    // must not depend on how soon the watcher thread gets to run.
    auto file = std::make_shared<SimulatedControlFile>(std::filesystem::path(path));
    applyControlFile(*file);
    // The SimulatedControlFile is shared with the thread, which keeps it alive for as long as the
    // thread runs; the destructor stops and joins the thread.
    m_watcher = std::thread([this, file] { watchControlFile(*file); });
}

// An empty result means there is nothing to apply on this pass. A known command with a malformed
// value, such as "battery=abc", is logged as an unknown line too.
void SimulatedLink::applyControlFile(SimulatedControlFile &file) {
    const auto lines = file.changedLines();
    if (!lines) {
        return;
    }
    for (const std::string &line : *lines) {
        if (applyControlCommand(line)) {
            qCInfo(lcSimulator).noquote() << QStringLiteral("Control: %1").arg(QString::fromStdString(line));
        } else {
            qCWarning(lcSimulator).noquote()
                << QStringLiteral("Unknown simulator control line \"%1\"").arg(QString::fromStdString(line));
        }
    }
}

// The watcher mutex is released while the file is applied, so the destructor can set the stop flag
// at any time; the wait's predicate then ends the loop at once instead of after a full interval.
void SimulatedLink::watchControlFile(SimulatedControlFile &file) {
    std::unique_lock lock(m_watcherMutex);
    while (!m_watcherStopping) {
        lock.unlock();
        applyControlFile(file);
        lock.lock();
        m_watcherWake.wait_for(lock, controlFileInterval, [this] { return m_watcherStopping; });
    }
}

// --- Enumeration and open/close ----------------------------------------------------------------------------

ft::Status SimulatedLink::createDeviceInfoList(std::uint32_t *count) {
    // Rebuilds the snapshot that getDeviceInfoList hands out, with plugged devices only; plugging
    // or pulling afterwards is not seen until the next build. Each build calls enumerateSerial
    // once per listed device, which uses up one empty-serial enumeration.
    if (!count) {
        return ft::InvalidParameter;
    }
    std::lock_guard lock(m_mutex);
    m_deviceList.clear();
    for (std::size_t index = 0; index < m_devices.size(); ++index) {
        const Device &device = m_devices[index];
        if (!device.plugged) {
            continue;
        }
        DeviceInfo info;
        info.flags = isOpen(device) ? deviceOpenedFlag : 0;
        info.type = ft232hType;
        info.id = vendorProductId;
        info.locationId = firstLocationId + static_cast<std::uint32_t>(index);
        info.serialNumber = device.instrument->enumerateSerial();
        info.description = defaultSerial;
        m_deviceList.push_back(std::move(info));
    }
    *count = static_cast<std::uint32_t>(m_deviceList.size());
    return ft::Ok;
}

// *count comes in as how many entries the caller wants and goes out as how many were copied: with
// two devices listed and *count 1, one entry is copied and *count stays 1.
ft::Status SimulatedLink::getDeviceInfoList(std::vector<DeviceInfo> &list, std::uint32_t *count) {
    if (!count) {
        return ft::InvalidParameter;
    }
    std::lock_guard lock(m_mutex);
    const std::size_t records = std::min<std::size_t>(*count, m_deviceList.size());
    list.assign(m_deviceList.begin(), m_deviceList.begin() + static_cast<std::ptrdiff_t>(records));
    *count = static_cast<std::uint32_t>(records);
    return ft::Ok;
}

// By serial number, a device matches on its instrument's real serial, so the empty-serial fault
// does not affect opening; by description, every device matches defaultSerial and the first
// plugged one not yet open is taken. Handle numbers come from a counter, so a closed handle's
// number is never given out again.
ft::Status SimulatedLink::openEx(const std::string &arg, std::uint32_t flags, ft::Handle *handle) {
    if (!handle) {
        return ft::InvalidParameter;
    }
    if (flags != ft::OpenBySerialNumber && flags != ft::OpenByDescription) {
        return ft::InvalidParameter;
    }
    std::lock_guard lock(m_mutex);
    bool foundOpen = false;
    for (const Device &device : m_devices) {
        const std::string &name =
            flags == ft::OpenBySerialNumber ? device.instrument->serialNumber() : std::string(defaultSerial);
        if (!device.plugged || name != arg) {
            continue;
        }
        if (isOpen(device)) {
            foundOpen = true;
            continue;
        }
        const std::uintptr_t handleValue = m_nextHandle++;
        m_sessions.emplace(handleValue, Session{device.instrument, device.plugGeneration});
        *handle = reinterpret_cast<ft::Handle>(handleValue);
        return ft::Ok;
    }
    // Like the driver: a device that some handle already holds cannot be opened a second time.
    return foundOpen ? ft::DeviceNotOpened : ft::DeviceNotFound;
}

// Erasing the session makes the device openable again; the wake happens outside m_mutex to keep
// the lock order.
ft::Status SimulatedLink::close(ft::Handle handle) {
    std::shared_ptr<SimulatedInstrument> closed;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_sessions.find(handleKey(handle));
        if (found == m_sessions.end()) {
            return ft::InvalidHandle;
        }
        closed = found->second.instrument;
        m_sessions.erase(found);
    }
    // A wait or read still running on the handle returns now.
    closed->wakeWaiters();
    return ft::Ok;
}

// The view is a copy of the session's instrument and read timeout, taken under the lock, so the
// caller uses it without holding m_mutex.
ft::Status SimulatedLink::lookUp(ft::Handle handle, SessionView *view) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_sessions.find(handleKey(handle));
    if (found == m_sessions.end()) {
        return ft::InvalidHandle;
    }
    const Session &session = found->second;
    const Device *device = findDevice(session.instrument->serialNumber());
    if (!device || !device->plugged || device->plugGeneration != session.plugGeneration) {
        return ft::IoError;
    }
    view->instrument = session.instrument;
    view->readTimeoutMs = session.readTimeoutMs;
    return ft::Ok;
}

// The wake count returned here is what the instrument's waits compare against, so a close or
// unplug after it ends the wait.
ft::Status SimulatedLink::prepareWait(ft::Handle handle, SessionView *view, std::uint64_t *wakesSeen) const {
    ft::Status status = lookUp(handle, view);
    if (status != ft::Ok) {
        return status;
    }
    *wakesSeen = view->instrument->wakeCount();
    // Checked again after the count was read: a close or pull in between is caught here, one after it
    // ends the wait.
    return lookUp(handle, view);
}

// --- Configuration -----------------------------------------------------------------------------------------

ft::Status SimulatedLink::resetDevice(ft::Handle handle) {
    SessionView view;
    const ft::Status status = lookUp(handle, &view);
    if (status == ft::Ok) {
        view.instrument->reset();
    }
    return status;
}

ft::Status SimulatedLink::purge(ft::Handle handle, std::uint32_t mask) {
    SessionView view;
    const ft::Status status = lookUp(handle, &view);
    // Commands are acted on as they are written, so there is never anything to purge on the way out.
    if (status == ft::Ok && (mask & ft::PurgeRx)) {
        view.instrument->purge();
    }
    return status;
}

// Bit mode, USB parameters and flow control are accepted and ignored; only the handle is checked.
ft::Status SimulatedLink::setBitMode(ft::Handle handle, std::uint8_t, std::uint8_t) {
    SessionView view;
    return lookUp(handle, &view);
}

ft::Status SimulatedLink::setUsbParameters(ft::Handle handle, std::uint32_t, std::uint32_t) {
    SessionView view;
    return lookUp(handle, &view);
}

ft::Status SimulatedLink::setFlowControl(ft::Handle handle, std::uint16_t, std::uint8_t, std::uint8_t) {
    SessionView view;
    return lookUp(handle, &view);
}

// The session is looked up again under the lock because lookUp only returns a copy, and a close
// between the two steps makes this return InvalidHandle.
ft::Status SimulatedLink::setTimeouts(ft::Handle handle, std::uint32_t readTimeoutMs, std::uint32_t writeTimeoutMs) {
    SessionView view;
    const ft::Status status = lookUp(handle, &view);
    if (status != ft::Ok) {
        return status;
    }
    std::lock_guard lock(m_mutex);
    const auto found = m_sessions.find(handleKey(handle));
    if (found == m_sessions.end()) {
        return ft::InvalidHandle;
    }
    found->second.readTimeoutMs = readTimeoutMs;
    found->second.writeTimeoutMs = writeTimeoutMs;
    return ft::Ok;
}

// --- Data ------------------------------------------------------------------------------------------------------

ft::Status SimulatedLink::write(ft::Handle handle, const void *buffer, std::uint32_t bytesToWrite,
                                std::uint32_t *bytesWritten) {
    // Zeroed first, so a failed write reports no bytes written. A null buffer is allowed when zero
    // bytes are written; otherwise the whole buffer is always taken in one call.
    if (bytesWritten) {
        *bytesWritten = 0;
    }
    if (!buffer && bytesToWrite > 0) {
        return ft::InvalidParameter;
    }
    SessionView view;
    const ft::Status status = lookUp(handle, &view);
    if (status != ft::Ok) {
        return status;
    }
    view.instrument->receiveFromHost(static_cast<const std::uint8_t *>(buffer), bytesToWrite);
    if (bytesWritten) {
        *bytesWritten = bytesToWrite;
    }
    return ft::Ok;
}

ft::Status SimulatedLink::getStatus(ft::Handle handle, std::uint32_t *rxBytes, std::uint32_t *txBytes,
                                    std::uint32_t *eventStatus) {
    // Only rxBytes is required; txBytes and eventStatus, when given, always read 0. The receive
    // count comes from bytesQueued, which also lets sensor time pass and shows the next portion of
    // a split record.
    if (!rxBytes) {
        return ft::InvalidParameter;
    }
    for (std::uint32_t *value : {rxBytes, txBytes, eventStatus}) {
        if (value) {
            *value = 0;
        }
    }
    SessionView view;
    const ft::Status status = lookUp(handle, &view);
    if (status != ft::Ok) {
        return status;
    }
    *rxBytes = static_cast<std::uint32_t>(view.instrument->bytesQueued());
    return ft::Ok;
}

ft::Status SimulatedLink::read(ft::Handle handle, void *buffer, std::uint32_t bytesToRead,
                               std::uint32_t *bytesReturned) {
    // Returns Ok with however many bytes came in before the timeout: with an 8200-byte request,
    // 100 ms timeout and 5000 bytes ever arriving, it takes those 5000, waits until the deadline
    // and returns Ok with 5000.
    if (!bytesReturned || (!buffer && bytesToRead > 0)) {
        return ft::InvalidParameter;
    }
    *bytesReturned = 0;
    SessionView view;
    ft::Status status = lookUp(handle, &view);
    if (status != ft::Ok) {
        return status;
    }
    // An injected failure takes no bytes and uses up one failure per read call.
    if (view.instrument->consumeReadFailure()) {
        return ft::IoError;
    }
    auto *bytes = static_cast<std::uint8_t *>(buffer);
    // Read timeout 0 waits without limit, as with the driver; a pulled instrument or a closed handle
    // still ends the wait.
    const auto deadline = SimulatedInstrument::Clock::now() + std::chrono::milliseconds(view.readTimeoutMs);
    for (;;) {
        // The arrival count is read before taking bytes, so bytes that arrive between the take and
        // the wait end the wait at once instead of being missed.
        const std::uint64_t arrivals = view.instrument->arrivals();
        *bytesReturned += static_cast<std::uint32_t>(
            view.instrument->takeBytes(bytes + *bytesReturned, bytesToRead - *bytesReturned));
        if (*bytesReturned == bytesToRead) {
            return ft::Ok;
        }
        const auto now = SimulatedInstrument::Clock::now();
        if (view.readTimeoutMs != 0 && now >= deadline) {
            return ft::Ok;
        }
        std::uint64_t wakes = 0;
        status = prepareWait(handle, &view, &wakes);
        if (status != ft::Ok) {
            return status;
        }
        // With no timeout the wait is cut into one-second slices, and each slice checks the handle
        // again through prepareWait.
        const auto until = view.readTimeoutMs == 0 ? now + unlimitedWaitSlice : deadline;
        view.instrument->waitForArrival(until, arrivals, wakes);
    }
}

// Returns the handle's status after the wait, so a close or unplug during it gives InvalidHandle
// or IoError; whether anything arrived is not reported.
ft::Status SimulatedLink::waitForReceived(ft::Handle handle, std::chrono::milliseconds timeout) {
    SessionView view;
    std::uint64_t wakes = 0;
    const ft::Status status = prepareWait(handle, &view, &wakes);
    if (status != ft::Ok) {
        return status;
    }
    view.instrument->waitForOutput(SimulatedInstrument::Clock::now() + timeout, wakes);
    return lookUp(handle, &view);
}

ft::Status SimulatedLink::arrivalCount(ft::Handle handle, std::uint64_t *arrivals) const {
    SessionView view;
    const ft::Status status = lookUp(handle, &view);
    if (status == ft::Ok && arrivals) {
        *arrivals = view.instrument->arrivals();
    }
    return status;
}

// *arrivals comes in as the count the caller last saw and goes out as the count when the wait
// ended.
ft::Status SimulatedLink::waitForArrival(ft::Handle handle, std::uint64_t *arrivals,
                                         std::chrono::milliseconds timeout) {
    if (!arrivals) {
        return ft::InvalidParameter;
    }
    SessionView view;
    std::uint64_t wakes = 0;
    const ft::Status status = prepareWait(handle, &view, &wakes);
    if (status != ft::Ok) {
        return status;
    }
    *arrivals = view.instrument->waitForArrival(SimulatedInstrument::Clock::now() + timeout, *arrivals, wakes);
    return lookUp(handle, &view);
}
