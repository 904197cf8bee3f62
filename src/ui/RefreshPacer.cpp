#include "RefreshPacer.h"

#include <algorithm>
#include <cmath>

#include <QScreen>
#include <QWidget>

namespace {

// Bounds on the refresh rate a screen reports: some report 0 or nonsense.
constexpr double kDefaultRefreshHz = 60.0;
constexpr double kSlowestRefreshHz = 30.0;
constexpr double kFastestRefreshHz = 240.0;

}  // namespace

RefreshPacer::RefreshPacer(QWidget *view) : QObject(view), m_view(view) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RefreshPacer::fire);
}

void RefreshPacer::schedule() {
    if (m_timer.isActive()) {
        return;  // a refresh is coming; it shows the newest of everything
    }
    const qint64 wait = m_sinceRefresh.isValid() ? intervalMs() - m_sinceRefresh.elapsed() : 0;
    m_timer.start(static_cast<int>(std::max<qint64>(0, wait)));
}

void RefreshPacer::fire() {
    m_sinceRefresh.start();
    emit refresh();
}

int RefreshPacer::intervalMs() const {
    const QScreen *display = m_view->screen();
    const double reported = display != nullptr ? display->refreshRate() : 0.0;
    const double hz = std::clamp(reported > 0.0 ? reported : kDefaultRefreshHz, kSlowestRefreshHz, kFastestRefreshHz);
    return static_cast<int>(std::floor(1000.0 / hz));
}
