/*
 * Saves the analysis view's choices to the per-user settings store and reads them back. load
 * starts from the defaults and replaces each one only when its stored value parses and passes a
 * range check, so a missing or altered key can never leave a choice invalid. The contrast mode and
 * the regions are stored as text, and the name and text helpers turn them into that text and back.
 * save writes every key through the same helpers, so load can read its output.
 */
#include "AnalysisChoices.h"

#include <cmath>
#include <optional>

#include <QSettings>
#include <QStringList>

#include "AppSettings.h"

namespace {

// Side of the square frame at the origin that every loaded region must fit inside.
constexpr int kSide = 64;

// A finite stored number, or `fallback`.
double storedNumber(const QSettings &store, const char *key, double fallback) {
    bool ok = false;
    // A missing key gives a null value, for which ok stays false, so the fallback is used; a NaN
    // or infinity is refused as well.
    const double value = store.value(QLatin1String(key)).toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

}  // namespace

QString AnalysisChoices::contrastName(ContrastMode mode) {
    switch (mode) {
        case ContrastMode::Range:
            return QStringLiteral("Range");
        case ContrastMode::MinMax:
            return QStringLiteral("Min-max");
        case ContrastMode::Percentile:
            return QStringLiteral("Percentile");
        case ContrastMode::Manual:
            return QStringLiteral("Manual");
    }
    // Reached only for a value outside the four enumerators; it falls back to the Range name.
    return QStringLiteral("Range");
}

// Matches the exact display name, case included; an unknown name gives nullopt, so load keeps the
// default.
std::optional<ContrastMode> AnalysisChoices::contrastFromName(const QString &name) {
    for (const ContrastMode mode :
         {ContrastMode::Range, ContrastMode::MinMax, ContrastMode::Percentile, ContrastMode::Manual}) {
        if (contrastName(mode) == name) {
            return mode;
        }
    }
    return std::nullopt;
}

QString AnalysisChoices::regionsText(const std::vector<QRect> &regions) {
    QStringList parts;
    for (const QRect &region : regions) {
        // Example: QRect(2, 3, 10, 5) and QRect(0, 0, 4, 4) give "2,3,10,5;0,0,4,4"; an empty
        // vector gives an empty string.
        parts << QStringLiteral("%1,%2,%3,%4").arg(region.x()).arg(region.y()).arg(region.width()).arg(region.height());
    }
    return parts.join(QLatin1Char(';'));
}

std::vector<QRect> AnalysisChoices::regionsFromText(const QString &text) {
    std::vector<QRect> regions;
    const QRect frame(0, 0, kSide, kSide);
    // SkipEmptyParts ignores an empty text and a trailing or doubled ';'.
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList numbers = part.split(QLatin1Char(','));
        if (numbers.size() != 4) {
            continue;
        }
        int values[4] = {};
        bool ok = true;
        // Stops at the first field that is not an integer; ok then stays false and the whole part
        // is dropped.
        for (int i = 0; i < 4 && ok; ++i) {
            values[i] = numbers[i].trimmed().toInt(&ok);
        }
        const QRect region(values[0], values[1], values[2], values[3]);
        // A region that is empty or reaches off the frame was not written by this program: it is dropped.
        if (ok && !region.isEmpty() && frame.contains(region)) {
            regions.push_back(region);
        }
    }
    return regions;
}

AnalysisChoices AnalysisChoices::load() {
    QSettings store(AppSettings::organisation, AppSettings::application);
    store.beginGroup(QLatin1String(AppSettings::group));
    namespace keys = AppSettings::keys;
    AnalysisChoices choices;
    choices.colorMap =
        ColorMap::fromName(store.value(QLatin1String(keys::analysisColorMap)).toString()).value_or(choices.colorMap);
    choices.contrast =
        contrastFromName(store.value(QLatin1String(keys::analysisContrast)).toString()).value_or(choices.contrast);
    const double low = storedNumber(store, keys::analysisLowPercent, choices.lowPercent);
    const double high = storedNumber(store, keys::analysisHighPercent, choices.highPercent);
    // The two percentages are taken only as a valid pair: stored 80 and 20 leave both at their
    // defaults.
    if (low >= 0 && high <= 100 && low < high) {
        choices.lowPercent = low;
        choices.highPercent = high;
    }
    choices.manual.dark = storedNumber(store, keys::analysisBlack, choices.manual.dark);
    choices.manual.bright = storedNumber(store, keys::analysisWhite, choices.manual.bright);
    // Any text other than "true", a missing key included, turns log counts off.
    choices.logCounts = store.value(QLatin1String(keys::analysisLogCounts)).toString() == QLatin1String("true");
    const double seconds = storedNumber(store, keys::analysisTraceSeconds, choices.traceSeconds);
    // A negative stored duration is refused and the default is kept.
    choices.traceSeconds = seconds >= 0 ? seconds : choices.traceSeconds;
    choices.regions = regionsFromText(store.value(QLatin1String(keys::analysisRegions)).toString());
    store.endGroup();
    return choices;
}

void AnalysisChoices::save() const {
    QSettings store(AppSettings::organisation, AppSettings::application);
    store.beginGroup(QLatin1String(AppSettings::group));
    namespace keys = AppSettings::keys;
    store.setValue(QLatin1String(keys::analysisColorMap), ColorMap::displayName(colorMap));
    store.setValue(QLatin1String(keys::analysisContrast), contrastName(contrast));
    store.setValue(QLatin1String(keys::analysisLowPercent), lowPercent);
    store.setValue(QLatin1String(keys::analysisHighPercent), highPercent);
    store.setValue(QLatin1String(keys::analysisBlack), manual.dark);
    store.setValue(QLatin1String(keys::analysisWhite), manual.bright);
    store.setValue(QLatin1String(keys::analysisLogCounts), logCounts);
    store.setValue(QLatin1String(keys::analysisTraceSeconds), traceSeconds);
    store.setValue(QLatin1String(keys::analysisRegions), regionsText(regions));
    store.endGroup();
}
