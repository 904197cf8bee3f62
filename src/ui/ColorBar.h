#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "DisplayRange.h"
#include "PictureScaler.h"

// The colour bar beside the live picture: the colours from black's level (bottom) to white's (top), labelled
// with the currents in nA they stand for, or with the words the calibrated picture's ends mean.
class ColorBar : public QWidget {
    Q_OBJECT

public:
    explicit ColorBar(QWidget *parent = nullptr);

    void setColors(const PictureScaler::Colors *colors);
    void setRange(DisplayRange range);
    // Calibrated pictures place each pixel between its own references: the ends are named, not valued.
    void setCalibrated(bool calibrated);
    // What the labels say, top to bottom (for tests and for the accessible description).
    QStringList labels() const;

    QSize sizeHint() const override { return {kWidth, 200}; }
    QSize minimumSizeHint() const override { return {kWidth, 60}; }

    static constexpr int kWidth = 74;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshGradient();

    const PictureScaler::Colors *m_colors = nullptr;
    DisplayRange m_range;
    bool m_calibrated = false;
    QImage m_gradient;  // 1 x 256, white's level at the top
};
