/*
 * Paints named, coloured series as polylines in one frame. The x and y spans of that frame come
 * from the finite values of all the series. The span ends and axis titles go at the edges, and the
 * names run as a legend across the top. paintEvent works out the spans, draws the axes, then each
 * series clipped to the plot area, then the legend. Non-finite values split a line, and points
 * that crowd one pixel column are drawn as that column's vertical extent.
 */
#include "LinePlot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QPainter>

#include "AxisLabel.h"

namespace {

constexpr int kMargin = 4;
constexpr int kLabelWidth = 52;

}  // namespace

LinePlot::LinePlot(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LinePlot::setSeries(std::vector<Series> series) {
    m_series = std::move(series);
    update();
}

void LinePlot::setAxisTitles(const QString &x, const QString &y) {
    m_xTitle = x;
    m_yTitle = y;
    update();
}

LinePlot::Span LinePlot::spanOf(bool ofX) const {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const Series &series : m_series) {
        for (const double value : ofX ? series.x : series.y) {
            if (std::isfinite(value)) {
                low = std::min(low, value);
                high = std::max(high, value);
            }
        }
    }
    // With no finite value at all, the span is 0 to 1, so the scales stay finite.
    if (low > high) {
        return {0, 1};
    }
    if (low == high) {
        // A single value is widened by 5 % of its size, or by 1e-9 around zero: 200 gives 190 to
        // 210.
        const double half = std::max(std::abs(low) * 0.05, 1e-9);
        return {low - half, high + half};
    }
    if (!ofX) {
        // A little room above and below, so a flat line does not sit on the frame.
        const double room = (high - low) * 0.05;
        return {low - room, high + room};
    }
    // x keeps its exact ends, so the first and last samples sit on the frame's sides.
    return {low, high};
}

QRectF LinePlot::plotArea() const {
    const int lineHeight = fontMetrics().height();
    // This leaves kLabelWidth for the y labels at the left, one text line above for the legend,
    // and room below for a line of x labels.
    return QRectF(kLabelWidth, kMargin + lineHeight, width() - kLabelWidth - kMargin,
                  height() - 2 * kMargin - 3 * lineHeight);
}

void LinePlot::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QRectF area = plotArea();
    if (area.width() < 4 || area.height() < 4) {
        return;
    }
    const Span x = spanOf(true);
    const Span y = spanOf(false);
    drawAxes(painter, area, x, y);
    painter.save();
    painter.setClipRect(area);
    for (const Series &series : m_series) {
        drawSeries(painter, area, x, y, series);
    }
    painter.restore();
    drawLegend(painter, area);
}

void LinePlot::drawAxes(QPainter &painter, const QRectF &area, Span x, Span y) const {
    painter.setPen(QColor(0x99, 0x99, 0x99));
    painter.drawRect(area);
    painter.setPen(QColor(0x44, 0x44, 0x44));
    const int lineHeight = fontMetrics().height();
    const QRectF yLabels(0, area.top(), kLabelWidth - kMargin, area.height());
    painter.drawText(yLabels, Qt::AlignRight | Qt::AlignTop, axisLabel(y.high));
    painter.drawText(yLabels, Qt::AlignRight | Qt::AlignBottom, axisLabel(y.low));
    painter.drawText(yLabels, Qt::AlignRight | Qt::AlignVCenter, m_yTitle);
    const QRectF xLabels(area.left(), area.bottom() + 2, area.width(), lineHeight);
    painter.drawText(xLabels, Qt::AlignLeft, axisLabel(x.low));
    painter.drawText(xLabels, Qt::AlignRight, axisLabel(x.high));
    painter.drawText(xLabels, Qt::AlignHCenter, m_xTitle);
}

void LinePlot::drawSeries(QPainter &painter, const QRectF &area, Span x, Span y, const Series &series) const {
    // When the lengths differ, the extra values of the longer vector are ignored.
    const std::size_t count = std::min(series.x.size(), series.y.size());
    const double xScale = area.width() / (x.high - x.low);
    const double yScale = area.height() / (y.high - y.low);
    const auto toX = [&](double value) { return area.left() + (value - x.low) * xScale; };
    const auto toY = [&](double value) { return area.bottom() - (value - y.low) * yScale; };
    // A one-pixel cosmetic pen takes the rasterizer's fast line path; a wider one would be stroked as polygons,
    // which costs far more than the whole plot is worth.
    QPen pen(series.color, 1);
    pen.setCosmetic(true);
    painter.setPen(pen);
    QPolygonF line;
    // The reservation is capped near four points per pixel column, which is more than column
    // merging can leave.
    line.reserve(static_cast<qsizetype>(std::min<std::size_t>(count, 4 * static_cast<std::size_t>(area.width()) + 8)));
    const auto drawLine = [&painter, &line] {
        if (line.size() > 1) {
            painter.drawPolyline(line);
        }
        line.clear();
    };
    // Points that fall into one pixel column are drawn as that column's extent.
    int column = std::numeric_limits<int>::min();
    double columnLow = 0;
    double columnHigh = 0;
    const auto closeColumn = [&] {
        // A column that saw only one value, or only equal values, adds nothing beyond its first
        // point.
        if (!line.isEmpty() && columnLow != columnHigh) {
            // Example: values 5, 9 and 2 in one column draw the first point at 5, then a vertical
            // stroke from 9 to 2 at x = column, the column's left edge.
            line << QPointF(column, toY(columnLow)) << QPointF(column, toY(columnHigh));
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        const double value = series.y[i];
        if (!std::isfinite(value) || !std::isfinite(series.x[i])) {
            // A non-finite x or y ends the current piece, and the next finite point starts a new
            // one.
            closeColumn();
            drawLine();
            continue;
        }
        const double px = toX(series.x[i]);
        const int pixel = static_cast<int>(std::floor(px));
        // Later points in the same column only widen its extent; a point in a new column first
        // closes the old one.
        if (!line.isEmpty() && pixel == column) {
            columnLow = std::min(columnLow, value);
            columnHigh = std::max(columnHigh, value);
            continue;
        }
        closeColumn();
        line << QPointF(px, toY(value));
        column = pixel;
        columnLow = columnHigh = value;
    }
    closeColumn();
    drawLine();
}

void LinePlot::drawLegend(QPainter &painter, const QRectF &area) const {
    qreal left = area.left();
    const int lineHeight = fontMetrics().height();
    for (const Series &series : m_series) {
        painter.setPen(series.color);
        const QRectF where(left, kMargin, area.right() - left, lineHeight);
        painter.drawText(where, Qt::AlignLeft | Qt::AlignVCenter, series.name);
        left += fontMetrics().horizontalAdvance(series.name) + 12;
        // Names that would start past the plot's right edge are left out.
        if (left >= area.right()) {
            break;
        }
    }
}
