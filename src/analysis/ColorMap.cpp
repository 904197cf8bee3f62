/*
 * Builds the 256-entry colour tables for the live picture and converts between map values and
 * their stored names. Each table is built lazily on the first table() call for its map and then
 * kept. The OpenCV tables come from running a 0..255 gray ramp through cv::applyColorMap. fromName
 * only finds maps that all() lists.
 */
#include "ColorMap.h"

#include <opencv2/imgproc.hpp>

ColorMap::Table ColorMap::grayTable() {
    Table table{};
    for (std::uint32_t v = 0; v < table.size(); ++v) {
        // Each level repeats in red, green and blue under an opaque alpha: v = 128 gives
        // 0xFF808080. No channel carries into the next, since v is at most 255.
        table[v] = 0xFF000000u + v * 0x010101u;
    }
    return table;
}

ColorMap::Table ColorMap::openCvTable(int openCvMap) {
    // One row holding every level once, so a single applyColorMap call gives each level's colour
    // at its own column.
    cv::Mat ramp(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v) {
        ramp.at<unsigned char>(0, v) = static_cast<unsigned char>(v);
    }
    cv::Mat coloured;
    cv::applyColorMap(ramp, coloured, openCvMap);
    Table table{};
    for (int v = 0; v < 256; ++v) {
        // OpenCV's pixels are blue, green, red.
        const cv::Vec3b bgr = coloured.at<cv::Vec3b>(0, v);
        table[static_cast<std::size_t>(v)] =
            0xFF000000u | (std::uint32_t{bgr[2]} << 16) | (std::uint32_t{bgr[1]} << 8) | std::uint32_t{bgr[0]};
    }
    return table;
}

const std::array<std::uint32_t, 256> &ColorMap::table(ColorMapName name) {
    switch (name) {
        case ColorMapName::Viridis: {
            static const Table viridis = openCvTable(cv::COLORMAP_VIRIDIS);
            return viridis;
        }
        case ColorMapName::Magma: {
            static const Table magma = openCvTable(cv::COLORMAP_MAGMA);
            return magma;
        }
        case ColorMapName::Inferno: {
            static const Table inferno = openCvTable(cv::COLORMAP_INFERNO);
            return inferno;
        }
        case ColorMapName::Cividis: {
            static const Table cividis = openCvTable(cv::COLORMAP_CIVIDIS);
            return cividis;
        }
        case ColorMapName::Gray:
            break;
    }
    // Gray, and any value that matches none of the cases above, gets the identity table.
    static const Table gray = grayTable();
    return gray;
}

QString ColorMap::displayName(ColorMapName name) {
    switch (name) {
        case ColorMapName::Viridis:
            return QStringLiteral("Viridis");
        case ColorMapName::Magma:
            return QStringLiteral("Magma");
        case ColorMapName::Inferno:
            return QStringLiteral("Inferno");
        case ColorMapName::Cividis:
            return QStringLiteral("Cividis");
        case ColorMapName::Gray:
            break;
    }
    return QStringLiteral("Gray");
}

std::optional<ColorMapName> ColorMap::fromName(const QString &name) {
    // Surrounding spaces are ignored, so " magma " finds Magma. An unknown name gives nullopt, not
    // a default map.
    const QString wanted = name.trimmed();
    for (const ColorMapName map : all()) {
        if (displayName(map).compare(wanted, Qt::CaseInsensitive) == 0) {
            return map;
        }
    }
    return std::nullopt;
}

QList<ColorMapName> ColorMap::all() {
    return {ColorMapName::Gray, ColorMapName::Viridis, ColorMapName::Magma, ColorMapName::Inferno,
            ColorMapName::Cividis};
}
