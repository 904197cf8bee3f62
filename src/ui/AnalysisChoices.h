#pragma once

#include <optional>
#include <vector>

#include <QRect>

#include "ColorMap.h"
#include "DisplayRange.h"

// What the user chose in the analysis view, kept with the other settings from one run to the next.
struct AnalysisChoices {
    ColorMapName colorMap = ColorMapName::Gray;
    ContrastMode contrast = ContrastMode::Range;
    double lowPercent = 0.5;
    double highPercent = 99.5;
    DisplayRange manual{0, 100};  // the range Manual contrast shows
    bool logCounts = false;
    double traceSeconds = 30;    // 0: unlimited
    std::vector<QRect> regions;  // frame pixels

    // From the settings store; a value that is absent or makes no sense leaves its default.
    static AnalysisChoices load();
    void save() const;

    // The names the store and the contrast box use.
    static QString contrastName(ContrastMode mode);
    static std::optional<ContrastMode> contrastFromName(const QString &name);
    static QString regionsText(const std::vector<QRect> &regions);
    static std::vector<QRect> regionsFromText(const QString &text);
};
