#pragma once

#include <QColor>
#include <QSize>
#include <QWidget>

class QLabel;

// Holds a label whose text changes with every frame (a reading) in the label's own place in its layout. A
// label that changes its text asks the window for a new layout, and the window repaints everything behind
// it; at the frame rate that costs more than drawing the picture. So the slot asks its layout for the widest
// text shown so far rather than for the present one, and the label's size is fixed to the slot's: a new
// reading neither lays the window out again nor moves its neighbours, except when it is wider than any
// before. The slot fills its background with the colour of the panel it sits on, so nothing behind it
// repaints either.
class SteadyReadout : public QWidget {
    Q_OBJECT

public:
    // Takes `label`'s place in its parent's layout and holds it. `background`: the panel's colour there.
    SteadyReadout(QLabel *label, const QColor &background);

    void setText(const QString &text);

    QSize sizeHint() const override { return m_hint; }
    QSize minimumSizeHint() const override { return m_hint; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_label;
    QSize m_hint;        // the label's size hint for the widest text shown so far
    int m_longest = -1;  // characters of the longest text shown so far
};
