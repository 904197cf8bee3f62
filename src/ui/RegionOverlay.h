#pragma once

#include <optional>
#include <vector>

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QWidget>

class DisplayOrientation;

// Lies over the live picture and shows the analysis regions and pinned pixels where the turned picture
// shows their pixels; regions are drawn, moved and resized here with the mouse. Regions and pins are kept in
// the frame's pixels, so they follow rotation and mirroring. A press that meets no region (and no region is
// being drawn) goes on to the picture below, as a click on the picture always has.
class RegionOverlay : public QWidget {
    Q_OBJECT

public:
    // Covers `picture`, a child of it; `orientation` must outlive it.
    RegionOverlay(QWidget *picture, const DisplayOrientation *orientation);

    void setRegions(const std::vector<QRect> &regions, const std::vector<QColor> &colors);
    void setPins(const std::vector<QPoint> &pins, const std::vector<QColor> &colors);
    void setSelected(int region);
    int selected() const { return m_selected; }
    // The next drag on the picture draws a new region.
    void armNewRegion();
    bool isArmed() const { return m_armed; }

    // Where a frame pixel's cell lies on this widget, and the frame pixel under a point (none off the picture).
    QRectF cellRect(QRect sensorPixels) const;
    std::optional<QPoint> sensorPixelAt(QPointF position) const;

signals:
    void regionDrawn(QRect sensorPixels);
    void regionMoved(int region, QRect sensorPixels);
    void regionSelected(int region);
    void regionRemovalAsked(int region);
    // A press and release without a drag inside a region: a click on the picture's cell (as shown).
    void cellClicked(int x, int y);
    // The frame pixel under the cursor, or (-1, -1) when the cursor has left the picture.
    void hovered(QPoint sensorPixel);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    enum class Drag { None, Drawing, Moving, Resizing };
    std::optional<QPoint> shownCellAt(QPointF position) const;
    int regionAt(QPointF position) const;
    bool onResizeHandle(int region, QPointF position) const;
    QRect draggedRegion(QPoint cell) const;
    void finishDrag(QPoint cell);

    const DisplayOrientation *m_orientation;
    std::vector<QRect> m_regions;  // frame pixels
    std::vector<QColor> m_regionColors;
    std::vector<QPoint> m_pins;  // frame pixels
    std::vector<QColor> m_pinColors;
    int m_selected = -1;
    bool m_armed = false;
    Drag m_drag = Drag::None;
    int m_dragRegion = -1;
    QPoint m_dragStart;       // shown cell where the drag started
    QRect m_dragStartRegion;  // the region as shown when it started
    QRect m_dragShown;        // the region as shown now
    bool m_dragMoved = false;
};
