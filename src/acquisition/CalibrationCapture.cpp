/*
 * Turns frames of raw pixel codes into per-pixel full-on and full-off reference currents.
 * advance() starts a pending request, full-on before full-off, and feeds frames to step(). step()
 * converts each frame into its slot of the sample buffer and, on the last frame, reduces the
 * buffer and swaps the result into the reference under the mutex, raising the generation. Readers
 * copy the references under the same mutex, and copyReferencesIfChanged() skips the lock when the
 * generation is unchanged.
 */
#include "CalibrationCapture.h"

#include <algorithm>

#include "CalibrationReducer.h"
#include "ConversionTable.h"
#include "ParallelPixelLoop.h"
#include "PixelConversion.h"
#include "WireFormat.h"

namespace {

constexpr int kPixels = wire::pixelCount;

}  // namespace

CalibrationCapture::CalibrationCapture(double fullOnValue)
    : m_fullOnSamples(static_cast<std::size_t>(CalibrationReducer::framesPerCapture) * kPixels, 0.0),
      m_fullOffSamples(static_cast<std::size_t>(CalibrationReducer::framesPerCapture) * kPixels, 0.0),
      m_fullOnRef(kPixels, fullOnValue),
      m_fullOffRef(kPixels, 0.0) {}

CalibrationCapture::Kind CalibrationCapture::advance(const unsigned char *codes, const ConversionTable &table) {
    if (m_activeCapture == Kind::None) {
        // Full-on is checked first, so when both flags are set the full-off capture starts only
        // after full-on completes.
        if (m_fullOnRequested.load()) {
            m_activeCapture = Kind::FullOn;
        } else if (m_fullOffRequested.load()) {
            m_activeCapture = Kind::FullOff;
        } else {
            return Kind::None;
        }
    }
    const Kind kind = m_activeCapture;
    if (!step(kind, codes, table)) {
        return Kind::None;  // the capture still needs frames
    }
    // Each request is cleared only on completion, so a second request for the same kind made
    // mid-capture is absorbed rather than starting another capture.
    m_activeCapture = Kind::None;
    if (kind == Kind::FullOn) {
        m_fullOnRequested = false;
    } else {
        m_fullOffRequested = false;
    }
    return kind;
}

bool CalibrationCapture::step(Kind kind, const unsigned char *codes, const ConversionTable &table) {
    std::vector<double> &samples = kind == Kind::FullOn ? m_fullOnSamples : m_fullOffSamples;
    // Frames fill slot-major: with m_calibFrameCount at 2, this frame writes cells 2 * kPixels
    // through 3 * kPixels - 1.
    double *slot = samples.data() + static_cast<std::size_t>(m_calibFrameCount) * kPixels;
    // Each pixel's cell is written by exactly one stripe, so the stripes need no lock; the table is only
    // read while they run.
    ParallelPixelLoop::run(kPixels, [&](int begin, int end) {
        for (int pixel = begin; pixel < end; ++pixel) {
            slot[pixel] = table.current(PixelConversion::codeAt(codes, pixel));
        }
    });
    if (++m_calibFrameCount < CalibrationReducer::framesPerCapture) {
        return false;
    }
    // Resetting the count before reducing lets the next capture, of either kind, start again at
    // slot 0.
    m_calibFrameCount = 0;
    std::vector<double> reduced;
    // Reduction runs outside the lock, so readers wait only for the swap below; the old reference
    // ends up in `reduced` and is dropped.
    CalibrationReducer::reduce(samples, kPixels, reduced);
    std::lock_guard lock(m_referenceMutex);
    (kind == Kind::FullOn ? m_fullOnRef : m_fullOffRef).swap(reduced);
    // Raised inside the lock, so a reader holding the lock sees a generation that matches the
    // references it copies.
    m_generation.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CalibrationCapture::fillFullOn(double value) {
    std::lock_guard lock(m_referenceMutex);
    std::fill(m_fullOnRef.begin(), m_fullOnRef.end(), value);
    m_generation.fetch_add(1, std::memory_order_relaxed);
}

std::vector<double> CalibrationCapture::fullOnReference() const {
    std::lock_guard lock(m_referenceMutex);
    return m_fullOnRef;
}

std::vector<double> CalibrationCapture::fullOffReference() const {
    std::lock_guard lock(m_referenceMutex);
    return m_fullOffRef;
}

void CalibrationCapture::copyReferences(std::vector<double> &fullOn, std::vector<double> &fullOff) const {
    std::lock_guard lock(m_referenceMutex);
    // Same sizes every time, so the copies reuse the caller's storage.
    fullOn.assign(m_fullOnRef.begin(), m_fullOnRef.end());
    fullOff.assign(m_fullOffRef.begin(), m_fullOffRef.end());
}

bool CalibrationCapture::copyReferencesIfChanged(std::uint64_t &generation, std::vector<double> &fullOn,
                                                 std::vector<double> &fullOff) const {
    // The count changes only under the lock, so the one read under it names exactly the copies taken; a change
    // made after the first look is caught at the next call.
    if (m_generation.load(std::memory_order_relaxed) == generation) {
        // Unchanged generation: nothing is copied and the caller's vectors keep their previous
        // contents.
        return false;
    }
    std::lock_guard lock(m_referenceMutex);
    fullOn.assign(m_fullOnRef.begin(), m_fullOnRef.end());
    fullOff.assign(m_fullOffRef.begin(), m_fullOffRef.end());
    // Read under the lock, so the stored generation names exactly these copies.
    generation = m_generation.load(std::memory_order_relaxed);
    return true;
}

void CalibrationCapture::setReferences(std::vector<double> fullOn, std::vector<double> fullOff) {
    std::lock_guard lock(m_referenceMutex);
    m_fullOnRef = std::move(fullOn);
    m_fullOffRef = std::move(fullOff);
    m_generation.fetch_add(1, std::memory_order_relaxed);
}
