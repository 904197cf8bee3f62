/*
 * Qt Test suite for the main window, the display orientation helper and the frame rate meter. Each
 * window test builds a WindowFixture, hands its usbLink to a MainWindow, then drives widgets by
 * click or WindowFixture::press and checks pages, labels, fixture-recorded messages and the worker
 * reached through the window's session. The orientation tests push marked or numbered pictures
 * through DisplayOrientation and locate pixels to see where turns and mirrors put them. Checks on
 * output that appears only after the event loop runs use QTRY_ macros, which poll until the
 * condition holds or time runs out.
 */
#include <mutex>

#include <QApplication>
#include <QListWidget>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include "DisplayOrientation.h"
#include "FrameRateMeter.h"
#include "KeepRatioWidget.h"
#include "WindowFixture.h"

namespace {

// A 64 x 64 picture, black but for a bright top-left cell.
QImage markedPicture() {
    // Grayscale8 keeps one channel, and filling with 0 leaves only the marked cell above
    // brightCell's threshold, so any transform of this picture has exactly one bright cell.
    QImage image(64, 64, QImage::Format_Grayscale8);
    image.fill(0);
    image.setPixel(0, 0, qRgb(255, 255, 255));
    return image;
}

// Scans row by row, left to right, and returns the first pixel brighter than mid-grey, or (-1, -1)
// when none is; for a transformed markedPicture this is where the top-left cell ended up.
QPoint brightCell(const QImage &image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 128) {
                return {x, y};
            }
        }
    }
    return {-1, -1};
}

// Icons are compared through their rendered 32 x 32 images rather than as icon objects.
QImage iconImage(const QIcon &icon) {
    return icon.pixmap(32, 32).toImage();
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void startsOnTheSystemPageWithTheWorkerPaused() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        Ui::MainWindow *ui = window.form();
        QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(ui->listWidget->count(), 5);
        QCOMPARE(ui->listWidget->currentRow(), 0);
        QCOMPARE(ui->listWidget->currentItem()->text(), QStringLiteral("System"));
        QCOMPARE(ui->stackedWidget->currentWidget(), ui->page);
        QVERIFY(ui->widget_play->isHidden());
        QVERIFY(ui->widget_bat->isHidden());
        QVERIFY(ui->widget_range->isHidden());
        QVERIFY(!ui->pushButton_full_on->isEnabled());
        QVERIFY(!ui->pushButton_full_off->isEnabled());
        QCOMPARE(ui->comboBox_saveframes->count(), 7);
        QCOMPARE(ui->comboBox_saveframes->itemText(6), QStringLiteral("1000"));
        QVERIFY(window.minimumWidth() >= 840);
        QCOMPARE(workerOf(window.session()).phase(), ReceiverThread::LoopPhase::Paused);
    }

    void navigationShowsThePageAndSwapsIcons() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        Ui::MainWindow *ui = window.form();
        // Row 3 selects page_5, so row order and page names do not line up; only the selected row,
        // save_table, shows its _1 picture.
        ui->listWidget->setCurrentRow(3);
        QCOMPARE(ui->stackedWidget->currentWidget(), ui->page_5);
        const QStringList normal{"control_1", "current_1", "calibration_1", "save_table", "about_1"};
        for (int i = 0; i < 5; ++i) {
            const QString name = i == 3 ? QStringLiteral("save_table_1") : normal[i];
            const QIcon expected(QStringLiteral(":/image/image_resource/%1.png").arg(name));
            QVERIFY2(iconImage(ui->listWidget->item(i)->icon()) == iconImage(expected), qPrintable(name));
        }
    }

    void orientationRotatesFirstThenMirrors() {
        DisplayOrientation orientation;
        orientation.rotate();
        // In a 64-wide picture a clockwise quarter turn sends (x, y) to (63 - y, x), so (0, 0)
        // lands at (63, 0).
        QCOMPARE(brightCell(orientation.apply(markedPicture())), QPoint(63, 0));  // a quarter turn clockwise
        orientation.toggleMirrorHorizontal();
        // The mirror acts on the already turned picture, flipping x = 63 back to 0; mirroring
        // first would have given (0, 63) after the turn.
        QCOMPARE(brightCell(orientation.apply(markedPicture())), QPoint(0, 0));
        orientation.toggleMirrorHorizontal();
        // Together with the first turn these make four, which returns the angle to 0.
        orientation.rotate();
        orientation.rotate();
        orientation.rotate();
        QCOMPARE(orientation.angle(), 0);
        QCOMPARE(brightCell(orientation.apply(markedPicture())), QPoint(0, 0));
        orientation.toggleMirrorVertical();
        // With no turn, a vertical mirror sends row 0 to row 63.
        QCOMPARE(brightCell(orientation.apply(markedPicture())), QPoint(0, 63));
    }

    // Every pixel and rectangle maps to where the turned picture shows it, and back, in all eight orientations
    // (checked against the picture itself, turned by Qt).
    void orientationMapsPixelsAndRectangles() {
        // Each pixel holds its own index y * 64 + x under opaque alpha, so every value is unique
        // and a value found in the shown picture tells exactly which sensor pixel it came from.
        QImage numbered(64, 64, QImage::Format_RGB32);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                numbered.setPixel(x, y, 0xFF000000u | static_cast<unsigned>(y * 64 + x));
            }
        }
        // The four corners catch edge errors in the turn formulas; the two inner points, with x
        // differing from y, catch swapped axes.
        const QPoint pixels[] = {{0, 0}, {63, 0}, {0, 63}, {63, 63}, {5, 17}, {40, 2}};
        const QRect region(3, 10, 7, 4);
        DisplayOrientation orientation;
        // Steps 0 to 3 cover the four angles unmirrored; after the fourth turn brings the angle
        // back to 0, the vertical mirror is switched on and steps 4 to 7 cover the four mirrored
        // angles.
        for (int step = 0; step < 8; ++step) {
            const QString where =
                QStringLiteral("angle %1, mirrored %2").arg(orientation.angle()).arg(orientation.mirrorVertical());
            const QImage shown = orientation.apply(numbered);
            for (const QPoint pixel : pixels) {
                QCOMPARE(shown.pixel(orientation.toShown(pixel)), numbered.pixel(pixel));
                QCOMPARE(orientation.toSensor(orientation.toShown(pixel)), pixel);
            }
            const QRect shownRegion = orientation.toShown(region);
            // Only the area is compared, since a quarter turn makes the 7 x 4 region 4 x 7.
            QCOMPARE(shownRegion.width() * shownRegion.height(), region.width() * region.height());
            for (const QPoint corner : {region.topLeft(), region.bottomRight()}) {
                QVERIFY2(shownRegion.contains(orientation.toShown(corner)), qPrintable(where));
            }
            // The round trip must give back the exact rectangle, not merely one covering it.
            QCOMPARE(orientation.toSensor(shownRegion), region);
            orientation.rotate();
            if (step == 3) {
                // Mirrored both ways is a half turn: one way, with the four turns, makes every orientation.
                orientation.toggleMirrorVertical();
            }
        }
    }

    void displayedFramesFollowTheOrientationButtons() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        // With no earlier frame there is no interval yet, so no rate is shown and nothing is
        // painted.
        window.receive_displayImage(markedPicture());  // the first frame is only timed
        QCOMPARE(window.form()->label_fps->text(), QStringLiteral("FPS : N/A"));
        QVERIFY(window.imageView()->label()->pixmap().isNull());

        window.form()->pushButton_rotate->click();
        window.form()->pushButton_mirrorHorizontal->click();
        window.receive_displayImage(markedPicture());
        // Shown at the screen's next refresh.
        QTRY_VERIFY(!window.imageView()->label()->pixmap().isNull());
        const QImage shown = window.imageView()->label()->pixmap().toImage();
        QCOMPARE(shown.size(), QSize(64, 64));
        // Rotate then mirror horizontally brings the bright cell back to (0, 0), matching
        // orientationRotatesFirstThenMirrors.
        QCOMPARE(brightCell(shown), QPoint(0, 0));
        QVERIFY(window.imageView()->label()->hasScaledContents());
    }

    void clickSelectsThePixelWhateverTheOrientation() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        WindowFixture::press(window, window.form()->pushButton_rotate);
        WindowFixture::press(window, window.form()->pushButton_mirrorVertical);
        // The rotate and vertical mirror pressed before the click must not change what the label
        // and the worker's selected index report for (5, 2).
        emit window.imageView()->click_coor(5, 2);
        QCOMPARE(window.form()->label_clicked_locate->text(), QStringLiteral("Coordinate: ( 5 , 2 ) "));
        QCOMPARE(workerOf(window.session()).m_selectedIndex.load(), 133);
    }

    void currentReadout() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        window.handleCellClicked(12.3456789);
        // The expected text keeps six significant digits of 12.3456789.
        QTRY_COMPARE(window.form()->label_clicked_current->text(), QStringLiteral(" Current : 12.3457 nA "));
    }

    void frameRateReadout_data() {
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("readout");
        // Intervals of 20 ms give 1000 / 20 = 50; 30 ms gives 33.3, shown as 33; with no intervals
        // the readout is 0 rather than a division by zero.
        QTest::newRow("20 ms") << 20 << 100 << "FPS : 50";
        QTest::newRow("30 ms truncates") << 30 << 66 << "FPS : 33";
        QTest::newRow("no frames") << 0 << 0 << "FPS : 0";
    }
    void frameRateReadout() {
        QFETCH(int, intervalMs);
        QFETCH(int, frames);
        QFETCH(QString, readout);
        FrameRateMeter meter;
        for (int i = 0; i < frames; ++i) {
            meter.addInterval(intervalMs);
        }
        QCOMPARE(meter.takeReadout(), readout);
        QCOMPARE(meter.takeReadout(), QStringLiteral("FPS : 0"));  // a new period starts empty
    }

    void closeButtonAsksAndIsRefusedWhileCapturing() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        window.show();
        // A refused confirmation must leave the window open.
        fixture.answer = false;
        WindowFixture::press(window, window.form()->pushButton_close);
        QCOMPARE(fixture.lastMessage(), QString::fromUtf8("Are you sure you want to exit\xEF\xBC\x9F"));
        QVERIFY(window.isVisible());

        // Capture can start only on a connected window.
        QVERIFY(WindowFixture::connectWindow(window));
        WindowFixture::press(window, window.form()->pushButton_play);
        QVERIFY(window.isCapturing());
        fixture.answer = true;
        WindowFixture::press(window, window.form()->pushButton_close);
        // While capturing, the close is refused with a warning even though the answer to any
        // question would be yes.
        QCOMPARE(fixture.lastMessage(), QStringLiteral("Please stop the test first."));
        QVERIFY(window.isVisible());

        // The second press stops capture, so the close, still answered yes, now hides the window.
        WindowFixture::press(window, window.form()->pushButton_play);
        WindowFixture::press(window, window.form()->pushButton_close);
        QVERIFY(!window.isVisible());
    }

    void maximiseButtonSwapsItsPicture() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        window.show();
        WindowFixture::press(window, window.form()->pushButton_maxsize);
        // The style sheet switches between the Maximize-1 and Maximize-3 pictures; the maximised
        // state itself is waited for.
        QVERIFY(window.form()->pushButton_maxsize->styleSheet().contains("Maximize-3.png"));
        QTRY_VERIFY(window.isMaximized());
        WindowFixture::press(window, window.form()->pushButton_maxsize);
        QVERIFY(window.form()->pushButton_maxsize->styleSheet().contains("Maximize-1.png"));
    }

    void polarityBoxesExcludeEachOther() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        Ui::MainWindow *ui = window.form();
        QVERIFY(ui->checkBox_positive->isChecked());
        ui->checkBox_negative->setChecked(true);
        QVERIFY(!ui->checkBox_positive->isChecked());
        ui->checkBox_negative->setChecked(false);
        QVERIFY(!ui->checkBox_positive->isChecked());  // both may be unchecked
    }

    void cancelledDirectoryPickerKeepsThePath() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        window.form()->lineEdit_savepath->setText("/keep/this");
        window.form()->pushButton_savepath->click();
        QCOMPARE(fixture.lastMessage(), QStringLiteral("Please select a valid path"));
        QCOMPARE(window.form()->lineEdit_savepath->text(), QStringLiteral("/keep/this"));

        // The second field supplies "/chosen/dir" as the picked directory; the lambda records
        // every message and answers no.
        UserDialogs::setHandler({[&fixture](const QString &t) {
                                     fixture.messages << t;
                                     return false;
                                 },
                                 QStringLiteral("/chosen/dir"),
                                 {},
                                 QString()});
        window.form()->pushButton_savepath->click();
        QCOMPARE(window.form()->lineEdit_savepath->text(), QStringLiteral("/chosen/dir"));
    }

    void voltageHelpOpensTheDialog() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        WindowFixture::press(window, window.form()->pushButton_voltage_about);
        QCOMPARE(fixture.lastMessage(), QStringLiteral("VoltageDetails"));
    }

    void destructionJoinsTheWorkerEvenWhileCapturing() {
        WindowFixture fixture;
        // Holding the window in a unique_ptr lets the test destroy it at a chosen moment while the
        // spy on the worker still exists.
        auto window = std::make_unique<MainWindow>(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(*window));
        WindowFixture::press(*window, window->form()->pushButton_play);
        // Waiting for a painted frame proves the worker is running when the window is destroyed.
        QTRY_VERIFY(!window->imageView()->label()->pixmap().isNull());
        QSignalSpy finished(&workerOf(window->session()), &ReceiverThread::finished);
        window.reset();  // returns only once the worker thread has been stopped and joined
        // finished must fire exactly once during destruction, not later from the event loop.
        QCOMPARE(finished.count(), 1);
    }
};

// QTEST_MAIN creates the application object and runs each private slot as a test, feeding
// frameRateReadout one run per row of frameRateReadout_data.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
