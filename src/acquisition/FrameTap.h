#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <vector>

// The newest frame's currents for a reader on a thread of its own (the analysis view's). The worker puts each
// frame in, replacing one the reader has not taken yet, and never waits for the reader; the reader waits for
// a frame newer than the last it took. Storage goes back and forth between the two sides, so once both have
// a frame's worth nothing is allocated per frame.
class FrameTap {
public:
    struct Frame {
        std::uint64_t number = 0;      // frames published through the tap, 1 for the first
        int capture = 0;               // which capture the frame belongs to; each starts its own clock
        double seconds = 0;            // since the capture started streaming
        double rangeNa = 0;            // the range that clamps the currents
        bool positive = true;          // the polarity: under negative, more light is a more negative current
        std::vector<double> currents;  // nA, pixel order
    };

    // Whether a reader wants frames: the worker copies a frame's currents only while one does.
    void setWanted(bool wanted) { m_wanted = wanted; }
    bool wanted() const { return m_wanted.load(); }

    // Worker: makes `frame` the newest; `frame` comes back holding storage to fill next time.
    void publish(Frame &frame);
    // Reader: waits for a frame newer than the last taken and swaps it into `frame`; false once `stop` is
    // requested.
    bool take(Frame &frame, std::stop_token stop);

    // Frames published, and frames replaced before a reader took them.
    std::uint64_t published() const;
    std::uint64_t replaced() const;

private:
    std::atomic<bool> m_wanted{false};
    mutable std::mutex m_slotMutex;  // guards everything below
    std::condition_variable_any m_arrived;
    Frame m_slot;
    bool m_fresh = false;  // the slot holds a frame not taken yet
    std::uint64_t m_published = 0;
    std::uint64_t m_replaced = 0;
};
