#include "DisplayOrientation.h"

#include <algorithm>

#include <QTransform>

namespace {

constexpr int kLast = DisplayOrientation::kSide - 1;

// A quarter turn clockwise on screen (rows grow downwards), `quarters` times.
QPoint turned(QPoint point, int quarters) {
    for (int turn = 0; turn < quarters; ++turn) {
        point = QPoint(kLast - point.y(), point.x());
    }
    return point;
}

// The rectangle two opposite corner pixels span, whichever corners they are (QRect::normalized() would drop
// the last row and column of a rectangle given by its corner pixels).
QRect spanned(QPoint a, QPoint b) {
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

}  // namespace

QImage DisplayOrientation::apply(const QImage &image) const {
    QTransform rotation;
    rotation.rotate(m_angle);
    const QImage rotated = image.transformed(rotation, Qt::FastTransformation);
    return rotated.mirrored(m_mirrorHorizontal, m_mirrorVertical);
}

QPoint DisplayOrientation::toShown(QPoint sensor) const {
    const QPoint shown = turned(sensor, m_angle / 90);
    return {m_mirrorHorizontal ? kLast - shown.x() : shown.x(), m_mirrorVertical ? kLast - shown.y() : shown.y()};
}

QPoint DisplayOrientation::toSensor(QPoint shown) const {
    const QPoint unmirrored(m_mirrorHorizontal ? kLast - shown.x() : shown.x(),
                            m_mirrorVertical ? kLast - shown.y() : shown.y());
    // The turns that complete the circle.
    return turned(unmirrored, (4 - m_angle / 90) % 4);
}

QRect DisplayOrientation::toShown(QRect sensor) const {
    return spanned(toShown(sensor.topLeft()), toShown(sensor.bottomRight()));
}

QRect DisplayOrientation::toSensor(QRect shown) const {
    return spanned(toSensor(shown.topLeft()), toSensor(shown.bottomRight()));
}
