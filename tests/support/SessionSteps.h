#pragma once

#include <QSignalSpy>
#include <QTest>

#include "InstrumentSession.h"

// Steps the tests that drive an instrument session on its own share.

// Waits until the session has run every operation asked of it (exchanges wait on timers); false after 10 s.
inline bool settle(InstrumentSession &session) {
    return QTest::qWaitFor([&session] { return session.isIdle(); }, 10000);
}

// The setting of a first session: 100 nA, positive, Von 10 V, Voff -5 V, no bias.
inline InstrumentSession::Setting setting100nA() {
    InstrumentSession::Setting setting;
    setting.rangeNa = 100.0;
    setting.positive = true;
    setting.von = QStringLiteral("10");
    setting.voff = QStringLiteral("-5");
    setting.vbias1 = QStringLiteral("0");
    setting.vbias2 = QStringLiteral("0");
    return setting;
}

// Waits until the session's frames stop coming (none for half a second, far more than a slow machine's gap
// between two frames); false if they still come after 10 s.
inline bool framesStopped(InstrumentSession &session) {
    QSignalSpy frames(&session, &InstrumentSession::frameReady);
    return QTest::qWaitFor(
        [&frames] {
            const qsizetype seen = frames.count();
            QTest::qWait(500);
            return frames.count() == seen;
        },
        10000);
}
