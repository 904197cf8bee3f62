#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

#include "VoltageDetails.h"
#include "WindowFixture.h"

namespace {

// The forms are laid out for Arial; Liberation Sans (fonts-liberation2) has the same metrics.
bool arialMetricFont(QString *family) {
    const QFontInfo info(QFont(QStringLiteral("Arial")));
    *family = info.family();
    return info.family() == QLatin1String("Arial") || info.family() == QLatin1String("Liberation Sans");
}

}  // namespace

class TestDesignedSizes : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QString family;
        if (!arialMetricFont(&family)) {
            QSKIP(qPrintable(QStringLiteral("No Arial-metric font installed (Arial resolves to \"%1\"); install "
                                            "fonts-liberation2 to check the designed sizes")
                                 .arg(family)));
        }
    }

    // As the window opens it (its parent's style sheet gives the dialog the forms' Arial), every time: a
    // dialog the user resized and moved does not come back at that size and place.
    void helpDialogOpensAt1082x584() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<QRect> opened;
        int minimumHeight = 0;
        fixture.onDialog = [&](QDialog &dialog) {
            dialog.show();
            if (!QTest::qWaitForWindowExposed(&dialog)) {
                return;
            }
            opened << dialog.geometry();
            minimumHeight = dialog.minimumSizeHint().height();
            // What the user does before closing it.
            dialog.resize(700, 400);
            dialog.move(dialog.pos() + QPoint(37, 23));
            dialog.hide();
        };
        WindowFixture::press(window, window.form()->pushButton_voltage_about);
        WindowFixture::press(window, window.form()->pushButton_voltage_about);
        QCOMPARE(fixture.messages, QStringList({"VoltageDetails", "VoltageDetails"}));
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened[0].size(), QSize(1082, 584));
        QCOMPARE(opened[1], opened[0]);
        QVERIFY2(minimumHeight <= 584, qPrintable(QStringLiteral("the layout needs %1 px").arg(minimumHeight)));
    }

    // The form's designed size (MainWindow.ui): 840 x 523.
    void mainWindowOpensAtItsDesignedSize() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.height(), 523);
        QCOMPARE(window.width(), 840);
    }
};

QTEST_MAIN(TestDesignedSizes)
#include "tst_designedsizes.moc"
