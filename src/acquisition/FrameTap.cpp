/*
 * Passes the newest frame from the worker to one waiting reader through a single mutex-guarded
 * slot, swapping storage both ways and counting frames published and frames overwritten untaken.
 */
#include "FrameTap.h"

#include <utility>

void FrameTap::publish(Frame &frame) {
    {
        std::lock_guard lock(m_slotMutex);
        std::swap(m_slot, frame);
        ++m_published;
        // Still fresh means the reader never took the previous frame.
        if (m_fresh) {
            ++m_replaced;
        }
        m_fresh = true;
    }
    m_arrived.notify_one();
}

bool FrameTap::take(Frame &frame, std::stop_token stop) {
    std::unique_lock lock(m_slotMutex);
    if (!m_arrived.wait(lock, stop, [this] { return m_fresh; })) {
        return false;
    }
    std::swap(m_slot, frame);
    m_fresh = false;
    return true;
}

std::uint64_t FrameTap::published() const {
    std::lock_guard lock(m_slotMutex);
    return m_published;
}

std::uint64_t FrameTap::replaced() const {
    std::lock_guard lock(m_slotMutex);
    return m_replaced;
}
