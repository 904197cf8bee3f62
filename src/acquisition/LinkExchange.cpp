/*
 * Runs short request and reply exchanges with the instrument over the link without blocking the
 * event loop. An acknowledgement wait polls the receive queue on single-shot timers until the
 * expected bytes lead the buffer or its reads run out. A battery query writes a frame and reads
 * the reply once after a fixed wait. While an exchange is pending, m_failPending holds its failure
 * report; cancel() raises the generation so queued steps do nothing, and then posts that report.
 */
#include "LinkExchange.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QTimer>

#include "UsbFifoLink.h"

struct LinkExchange::Acknowledgement {
    UsbFifoLink *link = nullptr;
    ft::Handle handle = nullptr;
    CommandProtocol::Command expected{};
    std::vector<std::uint8_t> buffer;
    int waitMs = 0;
    int misses = 0;
    AcknowledgementHandler done;
};

LinkExchange::LinkExchange(QObject *parent) : QObject(parent) {}

void LinkExchange::awaitAcknowledgement(UsbFifoLink &link, ft::Handle handle, const CommandProtocol::Command &expected,
                                        std::size_t bufferSize, int waitMs, AcknowledgementHandler done) {
    auto exchange = std::make_shared<Acknowledgement>();
    exchange->link = &link;
    exchange->handle = handle;
    exchange->expected = expected;
    // The buffer is never shorter than the expected reply, so startsWith can compare the whole
    // reply; it starts zeroed.
    exchange->buffer.assign(std::max(bufferSize, expected.size()), 0);
    exchange->waitMs = waitMs;
    exchange->done = std::move(done);
    // Kept so that cancel() can report failure to this exchange's handler.
    m_failPending = [exchange] { exchange->done(false); };
    readForAcknowledgement(std::move(exchange), m_generation);
}

void LinkExchange::readForAcknowledgement(std::shared_ptr<Acknowledgement> exchange, unsigned generation) {
    std::uint32_t got = 0;
    m_lastStatus = readWaiting(*exchange->link, exchange->handle, exchange->buffer, &got);
    if (CommandProtocol::startsWith(exchange->buffer, exchange->expected)) {
        m_failPending = nullptr;
        exchange->done(true);
        return;
    }
    // The read that brings the misses up to the allowance still waits waitMs before reporting
    // false.
    const bool lastRead = ++exchange->misses >= CommandProtocol::acknowledgementReads;
    after(exchange->waitMs, generation, [this, exchange, generation, lastRead] {
        if (lastRead) {
            m_failPending = nullptr;
            exchange->done(false);
        } else {
            readForAcknowledgement(exchange, generation);
        }
    });
}

void LinkExchange::queryBattery(UsbFifoLink &link, ft::Handle handle, BatteryHandler done) {
    auto handler = std::make_shared<BatteryHandler>(std::move(done));
    m_failPending = [handler] { (*handler)(std::nullopt); };
    m_lastStatus = writeFrame(link, handle, CommandProtocol::batteryQuery);
    // Reads once after the wait; if nothing was read (got 0), the handler gets no value instead of
    // a code.
    after(CommandProtocol::batteryWaitMs, m_generation, [this, &link, handle, handler] {
        std::vector<std::uint8_t> reply(CommandProtocol::batteryReplyBufferSize, 0);
        std::uint32_t got = 0;
        m_lastStatus = readWaiting(link, handle, reply, &got);
        m_failPending = nullptr;
        (*handler)(got == 0 ? std::nullopt : std::optional<int>(CommandProtocol::batteryCode(reply)));
    });
}

void LinkExchange::cancel() {
    // Any timer step scheduled under the old generation is dropped when it fires (see after).
    ++m_generation;
    if (m_failPending) {
        // From the event loop: the canceller (closing the link, say) finishes its own work first.
        QTimer::singleShot(0, this, std::exchange(m_failPending, nullptr));
    }
}

ft::Status LinkExchange::writeFrame(UsbFifoLink &link, ft::Handle handle, const std::uint8_t *bytes,
                                    std::size_t count) {
    std::uint32_t written = 0;
    return link.write(handle, bytes, static_cast<std::uint32_t>(count), &written);
}

ft::Status LinkExchange::readWaiting(UsbFifoLink &link, ft::Handle handle, std::vector<std::uint8_t> &buffer,
                                     std::uint32_t *got) {
    std::uint32_t rx = 0, tx = 0, event = 0;
    *got = 0;
    const ft::Status status = link.getStatus(handle, &rx, &tx, &event);
    // On a failed status or an empty queue, nothing is read and got stays 0.
    if (status != ft::Ok || rx == 0) {
        return status;
    }
    // Reads only what is waiting, capped at the buffer size: 64 bytes waiting and a 16-byte buffer
    // read 16.
    const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(rx, buffer.size()));
    return link.read(handle, buffer.data(), wanted, got);
}

void LinkExchange::after(int ms, unsigned generation, std::function<void()> step) {
    QTimer::singleShot(ms, this, [this, generation, step = std::move(step)] {
        if (generation == m_generation) {
            step();
        }
    });
}
