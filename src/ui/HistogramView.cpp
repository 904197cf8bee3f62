/*
 * Draws the histogram bars, a colour strip with current labels under them, and two handles for the
 * display range, and lets a left press near a handle drag it. Every setter stores its value and
 * repaints. xOf and currentAt map currents linearly between m_low and m_high across barArea, which
 * both painting and the mouse use, so a handle is grabbed where it is drawn. A drag changes the
 * range held here and emits it on each move; a later setDisplayRange replaces it.
 */
#include "HistogramView.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>

#include "AxisLabel.h"

namespace {

constexpr int kMargin = 6;
constexpr int kStripHeight = 6;
constexpr double kGrabDistance = 6;

}  // namespace

HistogramView::HistogramView(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::SizeHorCursor);
}

void HistogramView::setHistogram(const std::vector<int> &counts, double low, double high) {
    m_counts = counts;
    m_low = low;
    // An empty or inverted span becomes one nA wide, so xOf never divides by zero: low 3 and high
    // 3 give [3, 4].
    m_high = high > low ? high : low + 1;
    update();
}

void HistogramView::setDisplayRange(DisplayRange range) {
    m_range = range;
    update();
}

void HistogramView::setLogCounts(bool logCounts) {
    m_logCounts = logCounts;
    update();
}

void HistogramView::setColors(const PictureScaler::Colors *colors) {
    m_colors = colors;
    update();
}

QRectF HistogramView::barArea() const {
    const int lineHeight = fontMetrics().height();
    // Below the bars go the colour strip, one line of labels and two pixels of gap.
    return QRectF(kMargin, kMargin, width() - 2 * kMargin, height() - 2 * kMargin - kStripHeight - lineHeight - 2);
}

double HistogramView::xOf(double current) const {
    const QRectF area = barArea();
    return area.left() + (current - m_low) / (m_high - m_low) * area.width();
}

double HistogramView::currentAt(double x) const {
    const QRectF area = barArea();
    // The width is held at one or more, so a collapsed widget still gives a finite current.
    return m_low + (x - area.left()) / std::max(1.0, area.width()) * (m_high - m_low);
}

void HistogramView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QRectF area = barArea();
    // Too small to draw: only the white background shows.
    if (area.width() < 4 || area.height() < 4) {
        return;
    }
    drawBars(painter, area);
    drawAxis(painter, area);
    drawHandle(painter, area, m_range.dark, QColor(0x20, 0x20, 0x20));
    drawHandle(painter, area, m_range.bright, QColor(0x89, 0x68, 0x27));
}

void HistogramView::drawBars(QPainter &painter, const QRectF &area) const {
    if (m_counts.empty()) {
        return;
    }
    // Log counts use log10(1 + count), so an empty bin has zero height and a count of 9 is one
    // unit tall.
    const auto height = [this](int count) { return m_logCounts ? std::log10(1.0 + count) : double(count); };
    double tallest = 0;
    for (const int count : m_counts) {
        tallest = std::max(tallest, height(count));
    }
    if (tallest <= 0) {
        return;
    }
    const double binWidth = area.width() / static_cast<double>(m_counts.size());
    for (std::size_t bin = 0; bin < m_counts.size(); ++bin) {
        const double barHeight = height(m_counts[bin]) / tallest * area.height();
        painter.fillRect(
            QRectF(area.left() + bin * binWidth, area.bottom() - barHeight, std::max(1.0, binWidth - 0.5), barHeight),
            QColor(0x70, 0x70, 0x78));
    }
}

void HistogramView::drawAxis(QPainter &painter, const QRectF &area) const {
    // The colours the display range maps to, from the black handle to the white one.
    const QRectF strip(area.left(), area.bottom() + 1, area.width(), kStripHeight);
    const double from = xOf(m_range.dark);
    const double to = xOf(m_range.bright);
    QImage colours(std::max(1, static_cast<int>(strip.width())), 1, QImage::Format_RGB32);
    auto *line = reinterpret_cast<QRgb *>(colours.scanLine(0));
    for (int column = 0; column < colours.width(); ++column) {
        const double x = strip.left() + column;
        // t runs from 0 at the black handle to 1 at the white one and is clamped outside them.
        // With both handles at one current, the strip steps from black to white there. Example:
        // from 10, to 110 and x 60 give t 0.5, level 128.
        const double t = to == from ? (x >= from ? 1.0 : 0.0) : std::clamp((x - from) / (to - from), 0.0, 1.0);
        const int level = static_cast<int>(std::lround(t * 255));
        line[column] = m_colors != nullptr ? (*m_colors)[level] : qRgb(level, level, level);
    }
    painter.drawImage(strip, colours);
    painter.setPen(QColor(0x44, 0x44, 0x44));
    const QRectF labels(area.left(), strip.bottom() + 1, area.width(), fontMetrics().height());
    painter.drawText(labels, Qt::AlignLeft, axisLabel(m_low));
    painter.drawText(labels, Qt::AlignRight, axisLabel(m_high));
    painter.drawText(labels, Qt::AlignHCenter, QStringLiteral("nA"));
}

void HistogramView::drawHandle(QPainter &painter, const QRectF &area, double current, const QColor &color) const {
    const double x = xOf(current);
    painter.setPen(QPen(color, 2));
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom() + kStripHeight));
    painter.setBrush(color);
    const QPointF tip[] = {{x - 5, area.top() - kMargin + 1}, {x + 5, area.top() - kMargin + 1}, {x, area.top() + 3}};
    painter.drawPolygon(tip, 3);
}

void HistogramView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const double x = event->position().x();
    const double toDark = std::abs(x - xOf(m_range.dark));
    const double toBright = std::abs(x - xOf(m_range.bright));
    // A press more than six pixels from both handles starts no drag.
    if (std::min(toDark, toBright) > kGrabDistance) {
        return;
    }
    // On a tie, the bright handle is taken.
    m_dragging = toDark < toBright ? Handle::Dark : Handle::Bright;
}

void HistogramView::mouseMoveEvent(QMouseEvent *event) {
    if (!m_dragging) {
        return;
    }
    const double current = currentAt(event->position().x());
    (*m_dragging == Handle::Dark ? m_range.dark : m_range.bright) = current;
    update();
    emit displayRangeDragged(m_range);
}

void HistogramView::mouseReleaseEvent(QMouseEvent *) {
    m_dragging.reset();
}
