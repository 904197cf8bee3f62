/*
 * Paints a vertical strip of the 256 colour levels, in gray or in the picture's colour table, and
 * labels its top, middle and bottom. setColors rebuilds the 1 x 256 gradient image once. setRange
 * and setCalibrated only store their value and ask for a repaint. paintEvent stretches that
 * gradient over the strip and writes labels() beside it.
 */
#include "ColorBar.h"

#include <QPainter>

#include "AxisLabel.h"

namespace {

constexpr int kStripWidth = 14;
constexpr int kMargin = 4;

}  // namespace

ColorBar::ColorBar(QWidget *parent) : QWidget(parent) {
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_OpaquePaintEvent);
    refreshGradient();
}

void ColorBar::setColors(const PictureScaler::Colors *colors) {
    m_colors = colors;
    refreshGradient();
    update();
}

void ColorBar::setRange(DisplayRange range) {
    if (range.dark == m_range.dark && range.bright == m_range.bright) {
        return;  // a range that holds still repaints nothing
    }
    m_range = range;
    update();
}

void ColorBar::setCalibrated(bool calibrated) {
    m_calibrated = calibrated;
    update();
}

QStringList ColorBar::labels() const {
    if (m_calibrated) {
        return {QStringLiteral("full-on"), QString(), QStringLiteral("full-off")};
    }
    return {axisLabel(m_range.bright), axisLabel((m_range.bright + m_range.dark) / 2), axisLabel(m_range.dark)};
}

void ColorBar::refreshGradient() {
    m_gradient = QImage(1, 256, QImage::Format_RGB32);
    for (int level = 0; level < 256; ++level) {
        const QRgb color = m_colors != nullptr ? (*m_colors)[level] : qRgb(level, level, level);
        // Row 255 - level puts level 255 at the top and level 0 on row 255, the bottom.
        m_gradient.setPixel(0, 255 - level, color);
    }
}

void ColorBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const int lineHeight = fontMetrics().height();
    // The strip leaves one text line above it for the unit and one below it, so the end labels,
    // centred on the strip's ends, stay inside the widget.
    const QRect strip(kMargin, lineHeight, kStripWidth, height() - 2 * lineHeight);
    painter.drawImage(strip, m_gradient);
    painter.setPen(QColor(0x99, 0x99, 0x99));
    painter.drawRect(strip.adjusted(0, 0, -1, -1));
    painter.setPen(QColor(0x33, 0x33, 0x33));
    painter.drawText(QRect(0, 0, width(), lineHeight), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("nA"));
    const QStringList texts = labels();
    const int left = strip.right() + kMargin;
    const int textWidth = width() - left;
    painter.drawText(QRect(left, strip.top() - lineHeight / 2, textWidth, lineHeight), Qt::AlignLeft, texts[0]);
    painter.drawText(QRect(left, strip.center().y() - lineHeight / 2, textWidth, lineHeight), Qt::AlignLeft, texts[1]);
    painter.drawText(QRect(left, strip.bottom() - lineHeight / 2, textWidth, lineHeight), Qt::AlignLeft, texts[2]);
}
