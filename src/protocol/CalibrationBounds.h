#pragma once

#include <cstddef>
#include <vector>

#include "WireFormat.h"

// Each pixel's calibrated range as the renderer uses it: the magnitudes of its full-on and full-off references
// and the span between them. They depend on the references alone, so they are derived once when a reference
// changes rather than at every frame.
//
// The rows come out bit for bit as PixelConversion::grayLevel(calibratedScale(...)) and pixelValue give them:
// the same operations in the same order (the comparisons in the same order, a true division, NaN to 0, the
// sign of a zero kept), two pixels at a time in SSE2 where the machine has it, through those very functions
// elsewhere.
class CalibrationBounds {
public:
    static constexpr std::size_t rowPixels = static_cast<std::size_t>(wire::imageSide);

    // Derives every pixel's bounds from the references (of equal length: one value per pixel).
    void derive(const std::vector<double> &fullOn, const std::vector<double> &fullOff);
    std::size_t pixels() const { return m_high.size(); }

    // The picture bytes of the row of `rowPixels` pixels from `first` on, from their currents in nA.
    void renderRow(std::size_t first, const double *currents, unsigned char *pixels) const;
    // The same with the row's gray levels, as a recorded frame keeps them. The buffers must not overlap.
    void renderRow(std::size_t first, const double *currents, double *grays, unsigned char *pixels) const;

    // std::trunc of `count` values, as the rows truncate: exactly, without the library call that baseline
    // x86-64 makes of it.
    static void truncate(const double *values, double *whole, std::size_t count);

private:
    template <bool withGrays>
    void render(std::size_t first, const double *currents, double *grays, unsigned char *pixels) const;

    std::vector<double> m_high;  // |full-on|
    std::vector<double> m_low;   // |full-off|
    std::vector<double> m_span;  // |full-on| - |full-off|
};
