#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <QList>
#include <QString>

enum class ColorMapName { Gray, Viridis, Magma, Inferno, Cividis };

// The colour tables the live picture is drawn with: 256 opaque colours 0xFFRRGGBB, one per gray level.
class ColorMap {
public:
    // Gray is the identity; the others are OpenCV's maps of the same names. Built once, on first use, by
    // whichever thread asks first (function-local statics), so any thread may call it.
    static const std::array<std::uint32_t, 256> &table(ColorMapName name);
    // "Gray", "Viridis", "Magma", "Inferno", "Cividis": also the names settings store.
    static QString displayName(ColorMapName name);
    // The map of that name (as displayName gives it, any case); none for another name.
    static std::optional<ColorMapName> fromName(const QString &name);
    // Every map, gray first.
    static QList<ColorMapName> all();

private:
    using Table = std::array<std::uint32_t, 256>;
    static Table grayTable();
    static Table openCvTable(int openCvMap);
};
