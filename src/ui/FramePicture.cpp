#include "FramePicture.h"

#include <utility>

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

FramePicture::FramePicture(QWidget *parent) : QLabel(parent) {}

void FramePicture::showFrame(const QImage &picture) {
    if (!m_waiting.isNull()) {
        ++m_framesSkipped;
    }
    m_waiting = picture;
}

void FramePicture::presentWaiting() {
    if (m_waiting.isNull()) {
        return;
    }
    m_shown = std::exchange(m_waiting, QImage());
    ++m_framesShown;
    setScaledContents(true);
    // The picture covers the whole label: nothing behind it needs painting again.
    setAttribute(Qt::WA_OpaquePaintEvent, contentsRect() == rect());
    setPixmap(QPixmap::fromImage(m_shown));
}

void FramePicture::setColors(const PictureScaler::Colors *colors) {
    m_scaler.setColors(colors);
    update();
}

void FramePicture::paintEvent(QPaintEvent *event) {
    if (m_shown.isNull() || pixmap().isNull()) {
        QLabel::paintEvent(event);  // no frame yet: whatever a label shows
        return;
    }
    const QRect area = contentsRect();
    const qreal ratio = devicePixelRatio();
    // The size a label would scale its pixmap to for this screen.
    const QSize deviceSize = area.size() * ratio;
    // A paint without a new frame (the window uncovered, say) uses the picture scaled already.
    if (m_scaledKey != m_shown.cacheKey() || m_scaler.size() != deviceSize) {
        m_scaler.scale(m_shown, deviceSize);
        m_scaledKey = m_shown.cacheKey();
    }
    QPainter painter(this);
    if (!writeIntoDevice(painter, area.topLeft(), ratio)) {
        painter.drawImage(area.topLeft(), m_scaler.image(ratio));
    }
}

bool FramePicture::writeIntoDevice(QPainter &painter, QPoint topLeft, qreal ratio) {
    // Drawing an image copies it once more; where the painter draws into a picture in memory (the window's
    // backing store, a grab) with nothing but a shift and this screen's scale, the scaled pixels go straight
    // into that picture, inside the area the paint may touch.
    QPaintEngine *engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || painter.hasClipping()) {
        return false;
    }
    auto *target = dynamic_cast<QImage *>(engine->paintDevice());
    const QTransform toDevice = painter.deviceTransform();
    if (target == nullptr || !PictureScaler::canWriteInto(*target) || toDevice.type() > QTransform::TxScale ||
        toDevice.m11() != ratio || toDevice.m22() != ratio) {
        return false;
    }
    const QPoint origin = toDevice.map(QPointF(topLeft)).toPoint();
    const QRect picture(origin, m_scaler.size());
    const QRegion allowed = engine->systemClip();
    const QRegion writable = allowed.isEmpty() ? QRegion(picture) : allowed.intersected(picture);
    for (const QRect &part : writable) {
        m_scaler.writeInto(*target, part.translated(-origin), part.topLeft());
    }
    return true;
}
