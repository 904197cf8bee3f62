#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "UsbFifoLink.h"

// Wraps another link, forwards every call to it unchanged, and keeps a transcript of the calls: the name
// the vendor's API gives the call, its arguments, the bytes written or read, and the status it returned.
// The session's thread and the acquisition worker call it at the same time; the transcript is kept under
// one lock, so a test may read it while both run.
//
// The transcript only grows (a test marks where it starts reading with callCount()), so a call still
// running keeps its place. A call takes its place in the transcript when it is made, not when it returns: a command
// written therefore always stands before the bytes that answer it, whichever thread reads them, and a read stands
// before the write its reader makes next.
class RecordingLink : public UsbFifoLink {
public:
    struct Call {
        std::string name;                 // "FT_OpenEx", "FT_Write", ...
        std::vector<std::uint64_t> args;  // the numeric arguments after the handle, in the API's order
        std::string text;                 // FT_OpenEx: the serial number asked for
        ft::Handle handle = nullptr;      // the handle passed (FT_OpenEx: the one it gave back)
        std::vector<std::uint8_t> bytes;  // FT_Write: the bytes asked to go out; FT_Read: the bytes that came
        ft::Status status = ft::Ok;
        bool returned = false;  // false while the call is still running
        std::chrono::steady_clock::time_point made;
    };

    // `inner` must outlive this link.
    explicit RecordingLink(UsbFifoLink &inner) : m_inner(inner) {}

    const char *backendName() const override { return m_inner.backendName(); }

    // The transcript so far.
    std::vector<Call> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // How many calls have been made so far: a mark to read the transcript from.
    std::size_t callCount() const {
        std::lock_guard lock(m_mutex);
        return m_calls.size();
    }

    ft::Status createDeviceInfoList(std::uint32_t *count) override {
        const std::size_t at = begin("FT_CreateDeviceInfoList", nullptr, {});
        const ft::Status status = m_inner.createDeviceInfoList(count);
        finish(at, status);
        return status;
    }
    ft::Status getDeviceInfoList(std::vector<DeviceInfo> &list, std::uint32_t *count) override {
        const std::size_t at = begin("FT_GetDeviceInfoList", nullptr, {*count});
        const ft::Status status = m_inner.getDeviceInfoList(list, count);
        finish(at, status);
        return status;
    }
    ft::Status openEx(const std::string &arg, std::uint32_t flags, ft::Handle *handle) override {
        const std::size_t at = begin("FT_OpenEx", nullptr, {flags});
        const ft::Status status = m_inner.openEx(arg, flags, handle);
        std::lock_guard lock(m_mutex);
        Call &call = m_calls[at];
        call.text = arg;
        call.handle = status == ft::Ok ? *handle : nullptr;
        call.status = status;
        call.returned = true;
        return status;
    }
    ft::Status close(ft::Handle handle) override {
        const std::size_t at = begin("FT_Close", handle, {});
        const ft::Status status = m_inner.close(handle);
        finish(at, status);
        return status;
    }
    ft::Status resetDevice(ft::Handle handle) override {
        const std::size_t at = begin("FT_ResetDevice", handle, {});
        const ft::Status status = m_inner.resetDevice(handle);
        finish(at, status);
        return status;
    }
    ft::Status purge(ft::Handle handle, std::uint32_t mask) override {
        const std::size_t at = begin("FT_Purge", handle, {mask});
        const ft::Status status = m_inner.purge(handle, mask);
        finish(at, status);
        return status;
    }
    ft::Status setBitMode(ft::Handle handle, std::uint8_t mask, std::uint8_t mode) override {
        const std::size_t at = begin("FT_SetBitMode", handle, {mask, mode});
        const ft::Status status = m_inner.setBitMode(handle, mask, mode);
        finish(at, status);
        return status;
    }
    ft::Status setUsbParameters(ft::Handle handle, std::uint32_t inTransferSize,
                                std::uint32_t outTransferSize) override {
        const std::size_t at = begin("FT_SetUSBParameters", handle, {inTransferSize, outTransferSize});
        const ft::Status status = m_inner.setUsbParameters(handle, inTransferSize, outTransferSize);
        finish(at, status);
        return status;
    }
    ft::Status setFlowControl(ft::Handle handle, std::uint16_t flowControl, std::uint8_t xon,
                              std::uint8_t xoff) override {
        const std::size_t at = begin("FT_SetFlowControl", handle, {flowControl, xon, xoff});
        const ft::Status status = m_inner.setFlowControl(handle, flowControl, xon, xoff);
        finish(at, status);
        return status;
    }
    ft::Status setTimeouts(ft::Handle handle, std::uint32_t readTimeoutMs, std::uint32_t writeTimeoutMs) override {
        const std::size_t at = begin("FT_SetTimeouts", handle, {readTimeoutMs, writeTimeoutMs});
        const ft::Status status = m_inner.setTimeouts(handle, readTimeoutMs, writeTimeoutMs);
        finish(at, status);
        return status;
    }

    ft::Status write(ft::Handle handle, const void *buffer, std::uint32_t bytesToWrite,
                     std::uint32_t *bytesWritten) override {
        const auto *bytes = static_cast<const std::uint8_t *>(buffer);
        const std::size_t at = begin("FT_Write", handle, {bytesToWrite}, {bytes, bytes + bytesToWrite});
        const ft::Status status = m_inner.write(handle, buffer, bytesToWrite, bytesWritten);
        finish(at, status);
        return status;
    }
    ft::Status getStatus(ft::Handle handle, std::uint32_t *rxBytes, std::uint32_t *txBytes,
                         std::uint32_t *eventStatus) override {
        const std::size_t at = begin("FT_GetStatus", handle, {});
        const ft::Status status = m_inner.getStatus(handle, rxBytes, txBytes, eventStatus);
        finish(at, status);
        return status;
    }
    ft::Status read(ft::Handle handle, void *buffer, std::uint32_t bytesToRead, std::uint32_t *bytesReturned) override {
        const std::size_t at = begin("FT_Read", handle, {bytesToRead});
        const ft::Status status = m_inner.read(handle, buffer, bytesToRead, bytesReturned);
        const auto *bytes = static_cast<const std::uint8_t *>(buffer);
        const std::uint32_t came = status == ft::Ok ? std::min(*bytesReturned, bytesToRead) : 0;
        finish(at, status, {bytes, bytes + came});
        return status;
    }
    ft::Status waitForReceived(ft::Handle handle, std::chrono::milliseconds timeout) override {
        const std::size_t at = begin("waitForReceived", handle, {static_cast<std::uint64_t>(timeout.count())});
        const ft::Status status = m_inner.waitForReceived(handle, timeout);
        finish(at, status);
        return status;
    }

    void setDeviceChangeCallback(DeviceChangeCallback callback) override {
        m_inner.setDeviceChangeCallback(std::move(callback));
    }

private:
    std::size_t begin(const char *name, ft::Handle handle, std::initializer_list<std::uint64_t> args,
                      std::vector<std::uint8_t> bytes = {}) {
        Call call;
        call.name = name;
        call.args = args;
        call.handle = handle;
        call.bytes = std::move(bytes);
        call.made = std::chrono::steady_clock::now();
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
        return m_calls.size() - 1;
    }
    // `bytes`, when given (what a read brought), join what the call recorded when it was made.
    void finish(std::size_t at, ft::Status status, std::vector<std::uint8_t> bytes = {}) {
        std::lock_guard lock(m_mutex);
        Call &call = m_calls[at];
        call.status = status;
        call.returned = true;
        if (!bytes.empty()) {
            call.bytes = std::move(bytes);
        }
    }

    UsbFifoLink &m_inner;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};
