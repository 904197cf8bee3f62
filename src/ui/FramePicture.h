#pragma once

#include <QImage>
#include <QLabel>

#include "PictureScaler.h"

class QPainter;

// The image view's picture label. Its pixmap is the newest shown frame (64 x 64) and it has scaled contents,
// as any label showing the frame would; what differs is the drawing. A label scales its pixmap in software at
// every paint and lets everything behind it repaint. This one scales a frame once, with OpenCV, to its own
// size and writes the pixels straight into the window's backing store; it paints only its own square (nothing
// behind it shows) and never changes size with a frame, so a frame never lays the window out again. Frames
// wait to be shown (see RefreshPacer): a newer one replaces the one waiting.
class FramePicture : public QLabel {
    Q_OBJECT

public:
    explicit FramePicture(QWidget *parent = nullptr);

    // The (oriented) frame picture to show next.
    void showFrame(const QImage &picture);
    // Shows the frame waiting, if any.
    void presentWaiting();
    // Shows gray levels in these colours from now on (the frames stay gray), or as gray when null.
    void setColors(const PictureScaler::Colors *colors);
    // Frames that reached the pixmap so far, and frames replaced by a newer one while they waited.
    int framesShown() const { return m_framesShown; }
    int framesSkipped() const { return m_framesSkipped; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Writes the scaled picture straight into the painter's device when it can; false when it must be drawn.
    bool writeIntoDevice(QPainter &painter, QPoint topLeft, qreal ratio);

    QImage m_waiting;  // the newest frame not yet shown
    QImage m_shown;    // the frame the pixmap holds
    qint64 m_scaledKey = 0;
    PictureScaler m_scaler;
    int m_framesShown = 0;
    int m_framesSkipped = 0;
};
