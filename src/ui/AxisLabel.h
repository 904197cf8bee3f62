#pragma once

#include <QString>

// How the analysis view's plots and colour bar write a current or a time on an axis: four significant digits,
// enough to read and short enough to fit beside a plot.
inline QString axisLabel(double value) {
    return QString::number(value, 'g', 4);
}
