/*
 * Maps between widget positions, shown cells and frame pixels through DisplayOrientation, which
 * turns a frame rectangle or point into the shown one and back. Regions and pins come in through
 * the setters and are painted in paintEvent. A left press starts a drag (drawing when armed,
 * otherwise moving or resizing), each move recomputes the dragged rectangle in shown cells, and
 * the release converts it back to frame pixels and emits it. The stored regions are never changed
 * here: a moved or drawn region shows in its new place only once the listener calls setRegions.
 */
#include "RegionOverlay.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "DisplayOrientation.h"

namespace {

// The frame is kSide by kSide cells, and each widget axis is split into kSide equal parts.
constexpr int kSide = DisplayOrientation::kSide;
constexpr double kHandleSize = 8;

// Cuts a dragged rectangle back to the frame's square, so a region drawn past an edge ends at that
// edge.
QRect clippedToFrame(QRect shown) {
    return shown & QRect(0, 0, kSide, kSide);
}

}  // namespace

RegionOverlay::RegionOverlay(QWidget *picture, const DisplayOrientation *orientation)
    : QWidget(picture), m_orientation(orientation) {
    // The widget paints no background of its own, so the picture below stays visible. Mouse
    // tracking lets hovered be emitted with no button held, and the filter on the picture keeps
    // this widget the picture's size.
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setGeometry(picture->rect());
    picture->installEventFilter(this);
}

void RegionOverlay::setRegions(const std::vector<QRect> &regions, const std::vector<QColor> &colors) {
    m_regions = regions;
    m_regionColors = colors;
    // A selection that no longer exists is dropped: with three regions, a selected index of 3
    // becomes -1.
    if (m_selected >= static_cast<int>(m_regions.size())) {
        m_selected = -1;
    }
    update();
}

void RegionOverlay::setPins(const std::vector<QPoint> &pins, const std::vector<QColor> &colors) {
    m_pins = pins;
    m_pinColors = colors;
    update();
}

void RegionOverlay::setSelected(int region) {
    m_selected = region;
    update();
}

void RegionOverlay::armNewRegion() {
    m_armed = true;
    setCursor(Qt::CrossCursor);
}

bool RegionOverlay::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The event is not swallowed, so the picture still gets its own resize.
    return QWidget::eventFilter(watched, event);
}

// Widths and heights are scaled separately, so a picture that is not square still maps cell for
// cell: on a widget ten times kSide wide, shown x 3 starts at 30.
QRectF RegionOverlay::cellRect(QRect sensorPixels) const {
    const QRect shown = m_orientation->toShown(sensorPixels);
    const double cell = static_cast<double>(width()) / kSide;
    const double cellHeight = static_cast<double>(height()) / kSide;
    return QRectF(shown.x() * cell, shown.y() * cellHeight, shown.width() * cell, shown.height() * cellHeight);
}

std::optional<QPoint> RegionOverlay::shownCellAt(QPointF position) const {
    if (width() <= 0 || height() <= 0 || position.x() < 0 || position.y() < 0 || position.x() >= width() ||
        position.y() >= height()) {
        return std::nullopt;
    }
    // The min guards against floating rounding at the far edge producing kSide itself.
    const int x = std::min(kSide - 1, static_cast<int>(std::floor(position.x() / width() * kSide)));
    const int y = std::min(kSide - 1, static_cast<int>(std::floor(position.y() / height() * kSide)));
    return QPoint(x, y);
}

std::optional<QPoint> RegionOverlay::sensorPixelAt(QPointF position) const {
    const std::optional<QPoint> shown = shownCellAt(position);
    if (!shown) {
        return std::nullopt;
    }
    return m_orientation->toSensor(*shown);
}

int RegionOverlay::regionAt(QPointF position) const {
    // The last drawn lies on top; the selected one before all.
    if (m_selected >= 0 &&
        cellRect(m_regions[m_selected]).adjusted(0, 0, kHandleSize / 2, kHandleSize / 2).contains(position)) {
        return m_selected;
    }
    for (int region = static_cast<int>(m_regions.size()) - 1; region >= 0; --region) {
        if (cellRect(m_regions[region]).contains(position)) {
            return region;
        }
    }
    return -1;
}

bool RegionOverlay::onResizeHandle(int region, QPointF position) const {
    // True within kHandleSize of the bottom-right corner on both axes, which covers the painted
    // handle square inside the corner.
    const QPointF corner = cellRect(m_regions[region]).bottomRight();
    return std::abs(position.x() - corner.x()) <= kHandleSize && std::abs(position.y() - corner.y()) <= kHandleSize;
}

void RegionOverlay::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    for (std::size_t region = 0; region < m_regions.size(); ++region) {
        const QRectF shown = cellRect(m_regions[region]);
        const bool selected = static_cast<int>(region) == m_selected;
        // With fewer colours than regions, the extra regions are drawn yellow; pins fall back to
        // cyan the same way.
        const QColor color = region < m_regionColors.size() ? m_regionColors[region] : QColor(Qt::yellow);
        painter.setPen(QPen(color, selected ? 3 : 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(shown.adjusted(1, 1, -1, -1));
        painter.drawText(shown.adjusted(3, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, QString::number(region + 1));
        if (selected) {
            painter.fillRect(
                QRectF(shown.bottomRight() - QPointF(kHandleSize, kHandleSize), QSizeF(kHandleSize, kHandleSize)),
                color);
        }
    }
    for (std::size_t pin = 0; pin < m_pins.size(); ++pin) {
        // Each pin is a 12-pixel cross at the centre of its cell.
        const QPointF centre = cellRect(QRect(m_pins[pin], QSize(1, 1))).center();
        painter.setPen(QPen(pin < m_pinColors.size() ? m_pinColors[pin] : QColor(Qt::cyan), 2));
        painter.drawLine(centre - QPointF(6, 0), centre + QPointF(6, 0));
        painter.drawLine(centre - QPointF(0, 6), centre + QPointF(0, 6));
    }
    // The drag in progress is drawn as a dashed outline in shown cells, since m_dragShown is not
    // in frame pixels.
    if (m_drag != Drag::None) {
        const double cell = static_cast<double>(width()) / kSide;
        const double cellHeight = static_cast<double>(height()) / kSide;
        painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
        painter.drawRect(QRectF(m_dragShown.x() * cell, m_dragShown.y() * cellHeight, m_dragShown.width() * cell,
                                m_dragShown.height() * cellHeight));
    }
}

void RegionOverlay::mousePressEvent(QMouseEvent *event) {
    const std::optional<QPoint> cell = shownCellAt(event->position());
    if (!cell) {
        event->ignore();
        return;
    }
    const int region = regionAt(event->position());
    // A right press on a region asks for its removal, but not while arming, so a region can be
    // drawn over an existing one.
    if (event->button() == Qt::RightButton && region >= 0 && !m_armed) {
        emit regionRemovalAsked(region);
        return;
    }
    // Ignored events go on to the parent picture, so its own clicks keep working outside the
    // regions.
    if (event->button() != Qt::LeftButton || (!m_armed && region < 0)) {
        event->ignore();  // the picture's own click
        return;
    }
    m_dragStart = *cell;
    m_dragMoved = false;
    if (m_armed) {
        m_drag = Drag::Drawing;
        // A new region starts as the one cell under the press.
        m_dragShown = QRect(*cell, QSize(1, 1));
    } else {
        m_dragRegion = region;
        m_dragStartRegion = m_orientation->toShown(m_regions[region]);
        m_dragShown = m_dragStartRegion;
        // A press on the selected region's handle resizes it; any other press on a region moves
        // it.
        m_drag = onResizeHandle(region, event->position()) ? Drag::Resizing : Drag::Moving;
        setSelected(region);
        emit regionSelected(region);
    }
    update();
}

QRect RegionOverlay::draggedRegion(QPoint cell) const {
    switch (m_drag) {
        case Drag::Drawing:
            // The press and the cursor may be in any corner: from (5,5) to (2,8) the region
            // becomes (2,5)–(5,8), with both corners inclusive.
            return QRect(QPoint(std::min(m_dragStart.x(), cell.x()), std::min(m_dragStart.y(), cell.y())),
                         QPoint(std::max(m_dragStart.x(), cell.x()), std::max(m_dragStart.y(), cell.y())));
        case Drag::Moving: {
            // The whole region stays on the picture.
            QRect moved = m_dragStartRegion.translated(cell - m_dragStart);
            // The move is clamped so that the whole region stays in the frame, keeping its size:
            // the left edge stays within 0 to kSide minus the width.
            moved.moveLeft(std::clamp(moved.left(), 0, kSide - moved.width()));
            moved.moveTop(std::clamp(moved.top(), 0, kSide - moved.height()));
            return moved;
        }
        case Drag::Resizing:
            // Only the bottom-right corner follows the cursor, and it cannot pass the top-left, so
            // the smallest region is one cell.
            return QRect(m_dragStartRegion.topLeft(), QPoint(std::max(m_dragStartRegion.left(), cell.x()),
                                                             std::max(m_dragStartRegion.top(), cell.y())));
        case Drag::None:
            break;
    }
    return m_dragShown;
}

void RegionOverlay::mouseMoveEvent(QMouseEvent *event) {
    // The position is clamped into the widget, so a drag that leaves the picture keeps following
    // its edge cell.
    const QPointF position(std::clamp(event->position().x(), 0.0, width() - 1.0),
                           std::clamp(event->position().y(), 0.0, height() - 1.0));
    const std::optional<QPoint> cell = shownCellAt(position);
    if (!cell) {
        return;
    }
    if (m_drag == Drag::None) {
        emit hovered(m_orientation->toSensor(*cell));
        return;
    }
    // Once the cursor has left the start cell, the drag counts as moved even if it comes back.
    if (*cell != m_dragStart) {
        m_dragMoved = true;
    }
    m_dragShown = clippedToFrame(draggedRegion(*cell));
    update();
}

void RegionOverlay::mouseReleaseEvent(QMouseEvent *event) {
    if (m_drag == Drag::None || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF position(std::clamp(event->position().x(), 0.0, width() - 1.0),
                           std::clamp(event->position().y(), 0.0, height() - 1.0));
    // The fallback only applies when the widget has no size; the drag then ends where it started.
    finishDrag(shownCellAt(position).value_or(m_dragStart));
}

void RegionOverlay::finishDrag(QPoint cell) {
    const QRect shown = clippedToFrame(draggedRegion(cell));
    // The drag is cleared before anything is emitted, so listeners that call the setters see no
    // drag in progress.
    const Drag drag = std::exchange(m_drag, Drag::None);
    if (drag == Drag::Drawing) {
        m_armed = false;
        unsetCursor();
        emit regionDrawn(m_orientation->toSensor(shown));
    } else if (!m_dragMoved) {
        // A press and release in the same cell on a region reports that cell in shown coordinates,
        // not frame pixels.
        emit cellClicked(cell.x(), cell.y());
    } else {
        emit regionMoved(m_dragRegion, m_orientation->toSensor(shown));
    }
    update();
}

void RegionOverlay::leaveEvent(QEvent *event) {
    // (-1, -1) tells listeners that no frame pixel is under the cursor.
    emit hovered(QPoint(-1, -1));
    QWidget::leaveEvent(event);
}
