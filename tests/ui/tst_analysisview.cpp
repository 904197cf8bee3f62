// The live analysis view on the simulated instrument: what it shows against the frames it shows it for.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "AnalysisView.h"
#include "ColorBar.h"
#include "FramePicture.h"
#include "KeepRatioWidget.h"
#include "RegionOverlay.h"
#include "WindowFixture.h"

namespace {

// Statistics of the frame's currents in `region`, computed plainly in long double.
struct Direct {
    // Mean, standard deviation and sum are summed in long double so that the reference is more
    // precise than the double results it checks; min and max stay double because they are picked
    // from the values, not computed.
    long double mean = 0;
    long double std = 0;
    double min = 0;
    double max = 0;
    long double sum = 0;
    // Number of cells in the region, e.g. 256 for QRect(10, 20, 16, 16) and 4096 for the whole
    // frame.
    int pixels = 0;
};

// Walks the region row by row over a 64-wide frame stored row-major, so cell (x, y) sits at index
// y * 64 + x; QRect's right() and bottom() are inclusive, which is why the loops use <=.
Direct directStatistics(const std::vector<double> &currents, QRect region) {
    Direct direct;
    std::vector<double> values;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            // For QRect(0, 60, 64, 4) this reads rows 60 to 63, indices 3840 to 4095, the last 256
            // cells of the frame.
            values.push_back(currents[static_cast<std::size_t>(y * 64 + x)]);
        }
    }
    direct.pixels = static_cast<int>(values.size());
    direct.min = *std::min_element(values.begin(), values.end());
    direct.max = *std::max_element(values.begin(), values.end());
    for (const double value : values) {
        direct.sum += value;
    }
    // The mean comes from the long double sum, so each squared deviation below is also taken in
    // long double.
    direct.mean = direct.sum / direct.pixels;
    long double squares = 0;
    for (const double value : values) {
        squares += (value - direct.mean) * (value - direct.mean);
    }
    // Population standard deviation: the squares are divided by the cell count, not by one less.
    direct.std = std::sqrt(squares / direct.pixels);
    return direct;
}

// Relative tolerance with a floor of one: expected 50 allows a difference of 5e-8, while expected
// 0.3 allows 1e-9 absolute, so currents near zero are not held to an impossible relative bound.
bool close(double actual, long double expected) {
    return std::abs(actual - static_cast<double>(expected)) <= 1e-9 * std::max(1.0L, std::abs(expected));
}

// Whether every pixel of the picture is a gray (red, green and blue equal).
bool allGray(const QImage &picture) {
    // Converting first lets pixel() return comparable red, green and blue values whatever format
    // the grabbed or loaded image has.
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb pixel = pixels.pixel(x, y);
            if (qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel)) {
                return false;
            }
        }
    }
    return true;
}

// The window streaming at 100 nA from the simulator, with its analysis view open.
struct Streaming {
    // Declared before the window so that, as members are destroyed in reverse order, the window
    // goes before the fixture that owns its link.
    WindowFixture fixture;
    std::unique_ptr<MainWindow> window;
    AnalysisView *view = nullptr;

    // Connects, sets the 100 nA range with Von 10, Voff -5 and no bias, starts capture and opens
    // the analysis view; false if any of these leaves the view hidden or capture stopped.
    bool start() {
        window = std::make_unique<MainWindow>(fixture.usbLink());
        window->show();
        if (!WindowFixture::connectWindow(*window)) {
            return false;
        }
        Ui::MainWindow *ui = window->form();
        WindowFixture::applySetting(*window, ui->radioButton_100, "10", "-5", "0", "0");
        WindowFixture::press(*window, ui->pushButton_play);
        WindowFixture::press(*window, ui->pushButton_analysis);
        view = window->analysisView();
        // The view exists only once the analysis button has been pressed, so a null pointer here
        // means the press did not open it.
        return view != nullptr && view->isVisible() && window->isCapturing();
    }
    // Waits for a frame analysed after now to be shown.
    bool nextFrame() {
        // Remembers the number of the frame on show now; waiting for a greater number guarantees a
        // frame analysed after anything the test changed.
        const std::uint64_t after = view->shownFrame().number;
        return QTest::qWaitFor([this, after] { return view->shownFrame().number > after; }, 5000);
    }
    template <typename T>
    T *find(const char *name) const {
        return view->findChild<T *>(QLatin1String(name));
    }
    // Grabs the picture widget as rendered, so a colour map applied for display shows up in the
    // result.
    QImage picture() const { return window->imageView()->picture()->grab().toImage(); }
};

}  // namespace

// Tests run against the simulator through WindowFixture; each slot builds its own Streaming run or
// fixture, so no state carries from one test to the next except through nothing shared.
class TestAnalysisView : public QObject {
    Q_OBJECT

private slots:
    // The table shows what a direct computation over the shown frame's currents gives, and those currents are
    // a frame the session delivered; the inspector reads the pixel under the cursor from each new frame.
    void statisticsMatchTheFrame() {
        Streaming run;
        QVERIFY(run.start());
        QCOMPARE(run.view->objectName(), QStringLiteral("analysisView"));
        std::vector<std::vector<double>> delivered;
        // Context object for the connection: it is destroyed before run, so the lambda stops
        // receiving frames before the window and session go away.
        QObject listener;
        connect(&run.window->session(), &InstrumentSession::frameValues, &listener,
                [&delivered](const FrameValues &values) { delivered.push_back(values.currents); });
        // Asks the session to emit its frame values, which the check at the end compares with the
        // shown frame's currents.
        run.window->session().setFrameValuesWanted(true);
        const QRect regions[] = {QRect(10, 20, 16, 16), QRect(0, 60, 64, 4)};
        for (const QRect &region : regions) {
            run.view->addRegion(region);
        }
        // Two frames after adding the regions make sure the frame on show was analysed with both
        // regions in place.
        QVERIFY(run.nextFrame());
        QVERIFY(run.nextFrame());
        QTest::mouseMove(run.view->overlay(), QPoint(5, 5));
        // The inspector reads the cursor's pixel from each new frame, so one more frame has to
        // arrive after the mouse moves.
        QVERIFY(run.nextFrame());

        const AnalyzedFrame &shown = run.view->shownFrame();
        const std::vector<double> currents = shown.currents;
        auto *table = run.find<QTableWidget>("tableWidget_stats");
        // One row for the whole frame plus one per added region.
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->verticalHeaderItem(0)->text(), QStringLiteral("Frame"));
        const QStringList columns{"Mean", "Std", "Min", "Max", "Sum", "Pixels"};
        for (int column = 0; column < columns.size(); ++column) {
            QCOMPARE(table->horizontalHeaderItem(column)->text(), columns[column]);
        }
        const RegionStatistics *computed[] = {&shown.result.frame, &shown.result.regions[0], &shown.result.regions[1]};
        const QRect areas[] = {QRect(0, 0, 64, 64), regions[0], regions[1]};
        for (int row = 0; row < 3; ++row) {
            const Direct direct = directStatistics(currents, areas[row]);
            const RegionStatistics &stats = *computed[row];
            QCOMPARE(stats.pixels, direct.pixels);
            // Min and max are compared exactly, since both sides select the same stored value
            // rather than computing one.
            QCOMPARE(stats.min, direct.min);
            QCOMPARE(stats.max, direct.max);
            QVERIFY(close(stats.mean, direct.mean));
            QVERIFY(close(stats.std, direct.std));
            QVERIFY(close(stats.sum, direct.sum));
            // Column 2 is Min, 3 Max and 5 Pixels, each formatted to six significant digits; the
            // Mean check below uses column 0.
            QCOMPARE(table->item(row, 2)->text(), QString::number(direct.min, 'g', 6));
            QCOMPARE(table->item(row, 3)->text(), QString::number(direct.max, 'g', 6));
            QCOMPARE(table->item(row, 5)->text(), QString::number(direct.pixels));
            QCOMPARE(table->item(row, 0)->text(), QString::number(static_cast<double>(direct.mean), 'g', 6));
        }
        // The pixel under the cursor (5, 5) at the view's side of 64 cells.
        const QPoint cell(5 * 64 / run.view->overlay()->width(), 5 * 64 / run.view->overlay()->height());
        QCOMPARE(run.find<QLabel>("label_inspector")->text(),
                 QStringLiteral("Cursor: (%1, %2)  %3 nA")
                     .arg(cell.x())
                     .arg(cell.y())
                     .arg(QString::number(currents[static_cast<std::size_t>(cell.y() * 64 + cell.x())], 'g', 6)));
        // Nothing in the scene reaches the range.
        QCOMPARE(shown.result.saturated, 0);
        QCOMPARE(run.find<QLabel>("label_saturation")->text(), QString());

        // Frames reach the listener through a signal, so this waits until the shown frame's
        // currents turn up among those delivered.
        QTRY_VERIFY(std::find(delivered.begin(), delivered.end(), currents) != delivered.end());
    }

    // The bright scene drives its spot past the range: the badge counts the pixels at the range.
    void saturationCountMatchesTheFrame() {
        Streaming run;
        QVERIFY(run.start());
        // The control line goes to the simulated instrument; false would mean the simulator did
        // not understand it.
        QVERIFY(run.fixture.control("bright"));
        const auto saturatedIn = [](const std::vector<double> &currents) {
            return static_cast<int>(std::count_if(currents.begin(), currents.end(),
                                                  [](double current) { return std::abs(current) >= 100.0; }));
        };
        // Keeps waiting frame after frame until one actually shows saturated pixels, giving the
        // bright scene up to 10 s to take effect.
        QVERIFY(QTest::qWaitFor([&] { return run.nextFrame() && saturatedIn(run.view->shownFrame().currents) > 0; },
                                10000));
        const int saturated = saturatedIn(run.view->shownFrame().currents);
        QCOMPARE(run.view->shownFrame().result.saturated, saturated);
        QCOMPARE(run.find<QLabel>("label_saturation")->text(), QStringLiteral("%1 saturated").arg(saturated));
        // Fewer than a quarter of the 4096 cells are saturated, so the count reflects a spot and
        // not a frame clipped everywhere.
        QVERIFY(saturated < 4096 / 4);
    }

    // A colour map colours the live picture only: the pictures a save writes stay gray, and closing the view
    // brings the gray picture back.
    void colourMapsNeverReachTheSavedFiles() {
        Streaming run;
        QVERIFY(run.start());
        QVERIFY(run.nextFrame());
        QVERIFY(allGray(run.picture()));
        auto *colorMap = run.find<QComboBox>("comboBox_colormap");
        QCOMPARE(colorMap->currentText(), QStringLiteral("Gray"));
        // The colour map list holds five entries, Gray selected first.
        QCOMPARE(colorMap->count(), 5);
        colorMap->setCurrentIndex(colorMap->findText(QStringLiteral("Viridis")));
        QTRY_VERIFY(!allGray(run.picture()));
        QVERIFY(run.window->colorBar()->isVisible());

        QTemporaryDir saves;
        Ui::MainWindow *ui = run.window->form();
        ui->lineEdit_savepath->setText(saves.path());
        ui->lineEdit_savename->setText(QStringLiteral("coloured"));
        // Three frames are saved with pictures into savepath/savename/pic, where the PNGs are
        // looked for below.
        ui->comboBox_saveframes->setCurrentText(QStringLiteral("3"));
        ui->checkBox_picture->setChecked(true);
        QSignalSpy finished(&run.window->session(), &InstrumentSession::saveFinished);
        WindowFixture::press(*run.window, ui->pushButton_save);
        QVERIFY(finished.wait(20000));
        // The first argument of saveFinished reports whether the save succeeded.
        QVERIFY(finished.at(0).at(0).toBool());
        const QDir pictures(saves.filePath(QStringLiteral("coloured/pic")));
        const QStringList files = pictures.entryList({QStringLiteral("*.png")});
        QCOMPARE(files.size(), 3);
        for (const QString &file : files) {
            QVERIFY2(allGray(QImage(pictures.filePath(file))), qPrintable(file));
        }

        run.view->close();
        QVERIFY(!run.window->colorBar()->isVisible());
        // Closing the view also turns off the session's frame tap, so frames stop being analysed
        // for it.
        QVERIFY(!run.window->session().frameTap()->wanted());
        QTRY_VERIFY(allGray(run.picture()));
    }

    // Min-max contrast shows the frame's least current black and its greatest white; the range's own mapping
    // leaves the scene's peak (below the range) short of white.
    void contrastModesChangeTheLivePicture() {
        Streaming run;
        QVERIFY(run.start());
        // Returns the darkest and brightest gray level of the displayed pixmap, converted to 8-bit
        // gray so each pixel is one byte.
        const auto levels = [&run] {
            const QImage shown =
                run.window->imageView()->picture()->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
            int low = 255;
            int high = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    low = std::min<int>(low, shown.constScanLine(y)[x]);
                    high = std::max<int>(high, shown.constScanLine(y)[x]);
                }
            }
            return std::pair(low, high);
        };
        QVERIFY(run.nextFrame());
        // Under the range's own mapping the scene's peak stays below 255, which the Min-max check
        // below then changes.
        QTRY_VERIFY(levels().second < 255);
        auto *contrast = run.find<QComboBox>("comboBox_contrast");
        contrast->setCurrentIndex(contrast->findText(QStringLiteral("Min-max")));
        QTRY_COMPARE(levels(), std::pair(0, 255));
        const DisplayRange shown = run.view->shownFrame().result.display;
        // The colour bar's first label is the display range's bright end, written with four
        // significant digits.
        QCOMPARE(run.window->colorBar()->labels().first(), QString::number(shown.bright, 'g', 4));

        // Typing a bound takes the range over by hand.
        run.find<QDoubleSpinBox>("doubleSpinBox_black")->setValue(1000);
        // Black is set before white so that the bounds never cross while being typed in.
        run.find<QDoubleSpinBox>("doubleSpinBox_white")->setValue(2000);
        QCOMPARE(contrast->currentText(), QStringLiteral("Manual"));
        QTRY_COMPARE(levels(), std::pair(0, 0));  // every current lies below black
    }

    // "Export CSV" writes the traces: the time since the capture started, then one column per trace.
    void tracesExportTheCsv() {
        Streaming run;
        QVERIFY(run.start());
        run.view->addRegion(QRect(4, 4, 8, 8));
        run.view->pinPixel(QPoint(5, 7));
        // At least ten samples are awaited so the checks on rising times have several rows to
        // compare.
        QTRY_VERIFY(run.view->traces().size() >= 10);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("traces.csv"));
        // Replaces the fixture's handler: questions are answered no, and the last field carries
        // the path the export writes to, so no file dialog waits for the user.
        UserDialogs::setHandler({[](const QString &) { return false; }, QString(), nullptr, path});
        run.find<QPushButton>("pushButton_exportTrace")->click();
        const TraceLog &traces = run.view->traces();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), QStringLiteral("Time (s),Region 1 mean (nA),Pixel x5 y7 (nA)"));
        // One header line plus one line per sample; empty lines were dropped by the split.
        QCOMPARE(lines.size(), traces.size() + 1);
        double previous = -1;
        for (int sample = 0; sample < traces.size(); ++sample) {
            const QStringList fields = lines[sample + 1].split(QLatin1Char(','));
            QCOMPARE(fields.size(), 3);
            // Column 0 is time, column 1 the region's mean (trace 0) and column 2 the pinned pixel
            // (trace 1).
            QCOMPARE(fields[0].toDouble(), traces.time(sample));
            QCOMPARE(fields[1].toDouble(), traces.value(0, sample));
            QCOMPARE(fields[2].toDouble(), traces.value(1, sample));
            // Times must strictly increase from sample to sample; previous starts at -1 so the
            // first sample only needs to be non-negative.
            QVERIFY(traces.time(sample) > previous);
            previous = traces.time(sample);
        }
        QVERIFY(traces.time(0) >= 0);
    }

    // Regions stay on their pixels of the frame: the overlay shows them where the turned picture shows those
    // pixels (found by turning a picture of the region with Qt), and one drawn on the turned picture covers the
    // pixels it was drawn over.
    void regionsFollowRotationAndMirroring() {
        Streaming run;
        QVERIFY(run.start());
        const QRect region(3, 10, 7, 4);
        run.view->addRegion(region);
        RegionOverlay *overlay = run.view->overlay();
        Ui::MainWindow *ui = run.window->form();
        // Width of one frame cell in overlay pixels; the overlay is treated as 64 cells across.
        const double cell = overlay->width() / 64.0;
        // Marks the region's cells in a 64 by 64 image, applies the window's current orientation
        // to it and returns the bounding box of the marked cells, which is where the turned
        // picture shows that region.
        const auto shownBounds = [&run](QRect pixels) {
            QImage marked(64, 64, QImage::Format_Grayscale8);
            marked.fill(0);
            for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
                for (int x = pixels.left(); x <= pixels.right(); ++x) {
                    marked.scanLine(y)[x] = 255;
                }
            }
            const QImage turned = run.window->orientation().apply(marked);
            QRect bounds;
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    if (turned.constScanLine(y)[x] != 0) {
                        // A null QRect united with a cell gives that cell, so bounds grows from
                        // the first marked cell onward.
                        bounds |= QRect(x, y, 1, 1);
                    }
                }
            }
            return bounds;
        };
        // Orientation changes accumulate, so each step checks the overlay against a different
        // combined rotation and mirroring.
        QAbstractButton *steps[] = {ui->pushButton_rotate, ui->pushButton_mirrorHorizontal, ui->pushButton_rotate,
                                    ui->pushButton_mirrorVertical, ui->pushButton_rotate};
        for (QAbstractButton *step : steps) {
            WindowFixture::press(*run.window, step);
            const QRect bounds = shownBounds(region);
            QCOMPARE(
                overlay->cellRect(region).toRect(),
                QRectF(bounds.x() * cell, bounds.y() * cell, bounds.width() * cell, bounds.height() * cell).toRect());
        }

        // Drawn from cell (40, 40) to cell (50, 44) as shown.
        WindowFixture::press(*run.window, run.find<QPushButton>("pushButton_addRegion"));
        // Centre of a shown cell, so the mouse lands inside the intended cell whatever the cell
        // width.
        const auto at = [cell](int x, int y) { return QPointF((x + 0.5) * cell, (y + 0.5) * cell).toPoint(); };
        QTest::mousePress(overlay, Qt::LeftButton, {}, at(40, 40));
        QTest::mouseMove(overlay, at(45, 42));
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, at(50, 44));
        QCOMPARE(run.view->regions().size(), std::size_t(2));
        // The stored region, turned back through the orientation, must cover exactly the shown
        // cells 40 to 50 across and 40 to 44 down.
        QCOMPARE(shownBounds(run.view->regions()[1]), QRect(QPoint(40, 40), QPoint(50, 44)));
        QVERIFY(run.nextFrame());
        // The drawn corners are inclusive, so the region holds 11 columns by 5 rows, 55 pixels.
        QCOMPARE(run.view->shownFrame().result.regions.at(1).pixels, 11 * 5);
    }

    // The view's choices and regions come back at the next start.
    void choicesPersist() {
        // The fixture's settings store outlives both windows, so the second window reads what the
        // first one wrote.
        WindowFixture fixture;
        {
            // The inner scope destroys this window before the next is built, so its choices are
            // stored on the way out.
            MainWindow window(fixture.usbLink());
            window.show();
            // The view is opened without connecting, so persistence does not depend on any frame
            // arriving.
            window.openAnalysis();
            AnalysisView *view = window.analysisView();
            auto *colorMap = view->findChild<QComboBox *>(QStringLiteral("comboBox_colormap"));
            colorMap->setCurrentIndex(colorMap->findText(QStringLiteral("Magma")));
            auto *contrast = view->findChild<QComboBox *>(QStringLiteral("comboBox_contrast"));
            contrast->setCurrentIndex(contrast->findText(QStringLiteral("Percentile")));
            view->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_lowPercent"))->setValue(2);
            view->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_highPercent"))->setValue(97.5);
            view->findChild<QCheckBox *>(QStringLiteral("checkBox_logCounts"))->setChecked(true);
            // A trace length of 0 is shown as Unlimited, which the check on the second window
            // reads back as text.
            view->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_traceSeconds"))->setValue(0);
            view->addRegion(QRect(1, 2, 3, 4));
            view->addRegion(QRect(60, 0, 4, 64));
        }
        MainWindow window(fixture.usbLink());
        window.show();
        window.openAnalysis();
        AnalysisView *view = window.analysisView();
        QCOMPARE(view->findChild<QComboBox *>(QStringLiteral("comboBox_colormap"))->currentText(),
                 QStringLiteral("Magma"));
        QCOMPARE(view->findChild<QComboBox *>(QStringLiteral("comboBox_contrast"))->currentText(),
                 QStringLiteral("Percentile"));
        QCOMPARE(view->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_lowPercent"))->value(), 2.0);
        QCOMPARE(view->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_highPercent"))->value(), 97.5);
        QVERIFY(view->findChild<QCheckBox *>(QStringLiteral("checkBox_logCounts"))->isChecked());
        QCOMPARE(view->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBox_traceSeconds"))->text(),
                 QStringLiteral("Unlimited"));
        // Regions come back in the order they were added.
        QCOMPARE(view->regions(), (std::vector<QRect>{QRect(1, 2, 3, 4), QRect(60, 0, 4, 64)}));
        QCOMPARE(view->findChild<QTableWidget *>(QStringLiteral("tableWidget_stats"))->rowCount(), 3);
    }
};

// Generates main, which creates the application object and runs each private slot in turn.
QTEST_MAIN(TestAnalysisView)
#include "tst_analysisview.moc"
