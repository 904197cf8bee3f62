#pragma once

#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

// A small line plot drawn with QPainter: a few series on shared axes that fit their finite values, the ends
// of both axes labelled, and a legend in the series' colours. A series with many more points than the plot
// has pixel columns is drawn as the extent of its values in each column, so a long trace costs what the
// plot's width costs.
class LinePlot : public QWidget {
    Q_OBJECT

public:
    struct Series {
        QString name;
        QColor color;
        std::vector<double> x;
        std::vector<double> y;  // one per x; NaN leaves a gap
    };

    explicit LinePlot(QWidget *parent = nullptr);

    void setSeries(std::vector<Series> series);
    const std::vector<Series> &series() const { return m_series; }
    void setAxisTitles(const QString &x, const QString &y);

    QSize sizeHint() const override { return {320, 160}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Span {
        double low = 0;
        double high = 1;
    };
    // Finite extent of all series' x (or y) values, widened when empty or a single value.
    Span spanOf(bool ofX) const;
    QRectF plotArea() const;
    void drawAxes(QPainter &painter, const QRectF &area, Span x, Span y) const;
    void drawSeries(QPainter &painter, const QRectF &area, Span x, Span y, const Series &series) const;
    void drawLegend(QPainter &painter, const QRectF &area) const;

    std::vector<Series> m_series;
    QString m_xTitle;
    QString m_yTitle;
};
