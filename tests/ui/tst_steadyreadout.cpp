#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include "EventCounter.h"
#include "SteadyReadout.h"

namespace {

// A row of three labels as the window's readouts sit, the last one held by a SteadyReadout.
class ReadoutRow {
public:
    ReadoutRow() {
        auto *layout = new QHBoxLayout(&panel);
        neighbour = new QLabel(QStringLiteral("Coordinate: ( 0 , 0 ) "), &panel);
        reading = new QLabel(QStringLiteral(" Current : "), &panel);
        layout->addWidget(new QLabel(QStringLiteral("FPS : 77"), &panel));
        layout->addWidget(neighbour);
        layout->addWidget(reading);
        readout = new SteadyReadout(reading, Qt::white);
        panel.resize(420, 30);
        panel.show();
        exposed = QTest::qWaitForWindowExposed(&panel);
    }

    QWidget panel;
    QLabel *neighbour = nullptr;
    QLabel *reading = nullptr;
    SteadyReadout *readout = nullptr;
    bool exposed = false;
};

}  // namespace

class TestSteadyReadout : public QObject {
    Q_OBJECT

private slots:
    // The reading takes the label's place, and a new reading no longer than the longest before repaints the
    // label alone: no new layout, nothing behind it painted, the neighbour stays where it is.
    void aNewReadingRepaintsTheLabelAlone() {
        ReadoutRow row;
        QVERIFY(row.exposed);
        QCOMPARE(row.panel.layout()->indexOf(row.readout), 2);
        row.readout->setText(QStringLiteral(" Current : -123.4567 nA "));
        QTest::qWait(50);
        const QRect neighbourPlace = row.neighbour->geometry();
        EventCounter layouts(&row.panel, QEvent::LayoutRequest);
        EventCounter panelPaints(&row.panel, QEvent::Paint);
        EventCounter labelPaints(row.reading, QEvent::Paint);
        for (const char *text : {" Current : 12.3456 nA ", " Current : nan nA ", " Current : 0.0000 nA ",
                                 " Current : -23.4567 nA ", " Current : 99.9999 nA "}) {
            row.readout->setText(QString::fromLatin1(text));
            QTest::qWait(20);
        }
        QCOMPARE(row.reading->text(), QStringLiteral(" Current : 99.9999 nA "));
        QVERIFY(labelPaints.count > 0);
        QCOMPARE(layouts.count, 0);
        QCOMPARE(panelPaints.count, 0);
        QCOMPARE(row.neighbour->geometry(), neighbourPlace);
        QCOMPARE(row.reading->size(), row.readout->size());
    }

    // A reading wider than any before makes room for itself.
    void aWiderReadingMakesRoom() {
        ReadoutRow row;
        QVERIFY(row.exposed);
        row.readout->setText(QStringLiteral(" Current : 1.0 nA "));
        QTest::qWait(20);
        row.readout->setText(QStringLiteral(" Current : -1234567.8901 nA "));
        QTRY_VERIFY(row.reading->width() >= row.reading->sizeHint().width());
        QCOMPARE(row.reading->size(), row.readout->size());
    }
};

QTEST_MAIN(TestSteadyReadout)
#include "tst_steadyreadout.moc"
