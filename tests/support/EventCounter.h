#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

// Counts the events of one type a widget receives (paints, layout requests), to show what a change makes the
// window do.
class EventCounter : public QObject {
public:
    EventCounter(QWidget *watched, QEvent::Type type) : m_type(type) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == m_type) {
            ++count;
        }
        return false;
    }

private:
    QEvent::Type m_type;
};
