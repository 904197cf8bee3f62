#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "DisplayRange.h"
#include "PictureScaler.h"

// The histogram of a frame's currents, in linear or logarithmic counts, with the display range as two
// handles: the current shown black and the current shown white, each dragged along the axis. Under the axis a
// strip shows the colours the range maps to.
class HistogramView : public QWidget {
    Q_OBJECT

public:
    explicit HistogramView(QWidget *parent = nullptr);

    // Counts in equal bins over [low, high] nA.
    void setHistogram(const std::vector<int> &counts, double low, double high);
    void setDisplayRange(DisplayRange range);
    void setLogCounts(bool logCounts);
    void setColors(const PictureScaler::Colors *colors);
    bool isDragging() const { return m_dragging.has_value(); }

    // Where a current lies on the widget, and back (for the handles and their tests).
    double xOf(double current) const;
    double currentAt(double x) const;

    QSize sizeHint() const override { return {320, 140}; }

signals:
    // A handle was dragged: the range it makes.
    void displayRangeDragged(DisplayRange range);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    enum class Handle { Dark, Bright };
    QRectF barArea() const;
    void drawBars(QPainter &painter, const QRectF &area) const;
    void drawHandle(QPainter &painter, const QRectF &area, double current, const QColor &color) const;
    void drawAxis(QPainter &painter, const QRectF &area) const;

    std::vector<int> m_counts;
    double m_low = 0;
    double m_high = 1;
    DisplayRange m_range;
    bool m_logCounts = false;
    const PictureScaler::Colors *m_colors = nullptr;
    std::optional<Handle> m_dragging;
};
