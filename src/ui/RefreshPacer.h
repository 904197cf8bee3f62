#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

// Paces what changes with every frame to the screen. Whatever is handed over during one turn of the event loop
// shows together at the next (one repaint for the picture and its readouts), and at most once per screen
// refresh: what arrives faster waits and is replaced by newer, so the newest is always what shows next.
class RefreshPacer : public QObject {
    Q_OBJECT

public:
    // `view`: the widget whose screen sets the pace.
    explicit RefreshPacer(QWidget *view);

    // Something new waits to be shown.
    void schedule();

signals:
    // Time to show what waits.
    void refresh();

private:
    void fire();
    int intervalMs() const;

    QWidget *m_view;
    QTimer m_timer;
    QElapsedTimer m_sinceRefresh;
};
