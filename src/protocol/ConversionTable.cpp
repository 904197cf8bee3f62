#include "ConversionTable.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// The codes of four pixels from their eight bytes (two each, high byte first), read in one load: code j comes
// out at bit 16 j.
inline std::uint64_t fourCodes(const unsigned char *bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t lowBytes = 0x00FF00FF00FF00FFull;
        return ((word & lowBytes) << 8) | ((word >> 8) & lowBytes);
    } else {
        constexpr std::uint64_t lowWords = 0x0000FFFF0000FFFFull;
        word = (word >> 32) | (word << 32);
        return ((word & lowWords) << 16) | ((word >> 16) & lowWords);
    }
}

// Calls visit(pixel, code) for `count` pixels whose codes start at `codes`, four codes to a load. Per pixel
// that is a shift and a mask instead of two byte loads, a shift and an add.
template <typename Visit>
inline void forEachCode(const unsigned char *codes, std::size_t count, Visit visit) {
    std::size_t pixel = 0;
    for (; pixel + 4 <= count; pixel += 4) {
        const std::uint64_t four = fourCodes(codes + 2 * pixel);
        visit(pixel, static_cast<unsigned>(four & 0xFFFF));
        visit(pixel + 1, static_cast<unsigned>((four >> 16) & 0xFFFF));
        visit(pixel + 2, static_cast<unsigned>((four >> 32) & 0xFFFF));
        visit(pixel + 3, static_cast<unsigned>(four >> 48));
    }
    for (; pixel < count; ++pixel) {
        visit(pixel, static_cast<unsigned>(PixelConversion::codeAt(codes, static_cast<int>(pixel))));
    }
}

}  // namespace

bool ConversionTable::update(const PixelConversion &conversion) {
    if (holds(conversion)) {
        return false;
    }
    m_currents.resize(codeCount);
    m_plainGrays.resize(codeCount);
    m_plainPixels.resize(codeCount);
    for (int code = 0; code < codeCount; ++code) {
        const double current = conversion.current(code);
        const double gray = PixelConversion::grayLevel(conversion.plainScale(current));
        m_currents[code] = current;
        m_plainGrays[code] = gray;
        m_plainPixels[code] = PixelConversion::pixelValue(gray);
    }
    m_conversion = conversion;
    m_built = true;
    return true;
}

void ConversionTable::plainPixels(const unsigned char *codes, std::size_t count, unsigned char *pixels) const {
    const unsigned char *byCode = m_plainPixels.data();
    forEachCode(codes, count, [&](std::size_t pixel, unsigned code) { pixels[pixel] = byCode[code]; });
}

void ConversionTable::currents(const unsigned char *codes, std::size_t count, double *currents) const {
    const double *byCode = m_currents.data();
    forEachCode(codes, count, [&](std::size_t pixel, unsigned code) { currents[pixel] = byCode[code]; });
}

void ConversionTable::plainValues(const unsigned char *codes, std::size_t count, double *currents, double *grays,
                                  unsigned char *pixels) const {
    const double *currentByCode = m_currents.data();
    const double *grayByCode = m_plainGrays.data();
    const unsigned char *pixelByCode = m_plainPixels.data();
    forEachCode(codes, count, [&](std::size_t pixel, unsigned code) {
        currents[pixel] = currentByCode[code];
        grays[pixel] = grayByCode[code];
        pixels[pixel] = pixelByCode[code];
    });
}
