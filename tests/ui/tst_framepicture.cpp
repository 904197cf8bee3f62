#include <algorithm>
#include <cmath>
#include <tuple>

#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "EventCounter.h"
#include "FramePicture.h"
#include "KeepRatioWidget.h"
#include "RefreshPacer.h"

namespace {

constexpr int kSide = 64;

// A frame picture with what scaling can get wrong: smooth ramps, hard edges between black and white, a single
// bright pixel and fine texture, all asymmetric so a turned or shifted result differs too.
QImage testPicture(int seed = 0) {
    QImage picture(kSide, kSide, QImage::Format_Grayscale8);
    for (int y = 0; y < kSide; ++y) {
        uchar *line = picture.scanLine(y);
        for (int x = 0; x < kSide; ++x) {
            int value = (x * 3 + y * 2 + ((x * 7) ^ (y * 13)) % 23 + seed) & 255;
            if (x >= 40 && x < 52 && y >= 8 && y < 20) {
                value = 255;
            }
            if (x >= 44 && x < 48 && y >= 12 && y < 16) {
                value = 0;
            }
            line[x] = static_cast<uchar>(value);
        }
    }
    picture.scanLine(50)[10] = 255;
    return picture;
}

struct Difference {
    int largest = 0;
    double mean = 0;
};

// Gray difference between two pictures of the same size, pixel by pixel.
Difference differenceOf(const QImage &a, const QImage &b) {
    const QImage first = a.convertToFormat(QImage::Format_Grayscale8);
    const QImage second = b.convertToFormat(QImage::Format_Grayscale8);
    Difference found;
    double sum = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            const int d = std::abs(first.scanLine(y)[x] - second.scanLine(y)[x]);
            found.largest = std::max(found.largest, d);
            sum += d;
        }
    }
    found.mean = sum / (static_cast<double>(first.width()) * first.height());
    return found;
}

// How a label that scales its contents has always shown the frame: the reference for the look.
QImage labelRendering(QWidget &host, const QImage &picture, int side) {
    auto *label = new QLabel(&host);
    label->setFixedSize(side, side);
    label->setScaledContents(true);
    label->setPixmap(QPixmap::fromImage(picture));
    label->show();
    const QImage shown = label->grab().toImage();
    delete label;
    return shown;
}

// A shown window holding one picture of the given side.
class PictureHost {
public:
    explicit PictureHost(int side, QSize windowSize = QSize(1000, 1000)) {
        m_window.resize(windowSize);
        picture = new FramePicture(&m_window);
        picture->setGeometry(10, 10, side, side);
        m_window.show();
        m_exposed = QTest::qWaitForWindowExposed(&m_window);
    }
    bool exposed() const { return m_exposed; }
    QWidget &window() { return m_window; }
    // What the window's backing store holds: what reaches the screen.
    QImage onScreen() { return m_window.screen()->grabWindow(m_window.winId()).toImage(); }
    FramePicture *picture = nullptr;

private:
    QWidget m_window;
    bool m_exposed = false;
};

QImage shownPixmap(const FramePicture *picture) {
    return picture->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
}

}  // namespace

class TestFramePicture : public QObject {
    Q_OBJECT

private slots:
    // The cheap drawing looks like the label's own scaling: at most a few gray levels apart anywhere (the two
    // interpolations round differently), less than one level on average. Checked on the screen (the pixels go
    // straight into the window's backing store), in a grab, and drawn as an image into a picture the scaler
    // cannot write into. The build runs this again at a scale factor of 1.75, where all draw in device pixels.
    void looksLikeAScaledLabel_data() {
        QTest::addColumn<int>("side");
        QTest::newRow("thumbnail 40") << 40;
        QTest::newRow("frame size 64") << 64;
        QTest::newRow("small window 196") << 196;
        QTest::newRow("designed window 416") << 416;
        QTest::newRow("large 900") << 900;
    }
    void looksLikeAScaledLabel() {
        QFETCH(int, side);
        PictureHost host(side);
        QVERIFY(host.exposed());
        const QImage frame = testPicture();
        host.picture->showFrame(frame);
        host.picture->presentWaiting();
        QCOMPARE(shownPixmap(host.picture), frame);
        QVERIFY(host.picture->hasScaledContents());
        QTest::qWait(50);

        const QImage reference = labelRendering(host.window(), frame, side);
        const qreal ratio = host.window().devicePixelRatio();
        const QRect deviceArea(QPointF(10 * ratio, 10 * ratio).toPoint(), reference.size());
        QImage drawnAsImage(reference.size(), QImage::Format_RGB888);
        drawnAsImage.setDevicePixelRatio(ratio);
        host.picture->render(&drawnAsImage);
        // A large view at a high scale factor reaches past the offscreen screen: the part on it is compared.
        const QImage screen = host.onScreen();
        const QRect onScreen = deviceArea & screen.rect();
        QVERIFY(onScreen.width() * 2 >= deviceArea.width() && onScreen.height() * 2 >= deviceArea.height());
        const QRect part = onScreen.translated(-deviceArea.topLeft());
        const std::tuple<const char *, QImage, QImage> ways[] = {
            {"on screen", screen.copy(onScreen), reference.copy(part)},
            {"grabbed", host.picture->grab().toImage(), reference},
            {"drawn as an image", drawnAsImage, reference},
        };
        for (const auto &[way, drawn, expected] : ways) {
            QCOMPARE(drawn.size(), expected.size());
            const Difference difference = differenceOf(drawn, expected);
            qInfo("%s, %d x %d device pixels: largest difference %d, mean %.3f", way, drawn.width(), drawn.height(),
                  difference.largest, difference.mean);
            QVERIFY2(difference.largest <= 6, way);
            QVERIFY2(difference.mean <= 1.0, way);
        }
    }

    // With colours set, each gray level shows as its colour, on the screen and drawn as an image alike; the
    // frame itself stays gray, and no colours show gray again. At the frame's own size nothing is
    // interpolated, so every pixel is exactly its level's colour.
    void showsGrayLevelsInColour() {
        PictureScaler::Colors colors{};
        for (int level = 0; level < 256; ++level) {
            colors[level] = qRgb(level, 255 - level, (level * 7) & 255);
        }
        PictureHost host(kSide);
        QVERIFY(host.exposed());
        if (host.window().devicePixelRatio() != 1.0) {
            QSKIP("exact colours need one device pixel a pixel");
        }
        const QImage frame = testPicture();
        host.picture->setColors(&colors);
        host.picture->showFrame(frame);
        host.picture->presentWaiting();
        QCOMPARE(shownPixmap(host.picture), frame);
        const auto colouredExactly = [&](const QImage &drawn) {
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    if (drawn.pixel(x, y) != colors[frame.constScanLine(y)[x]]) {
                        qWarning("pixel (%d, %d) is %08x", x, y, drawn.pixel(x, y));
                        return false;
                    }
                }
            }
            return true;
        };
        QTRY_VERIFY(colouredExactly(host.onScreen().copy(10, 10, kSide, kSide)));
        QImage drawnAsImage(kSide, kSide, QImage::Format_RGB888);
        host.picture->render(&drawnAsImage);
        QVERIFY(colouredExactly(drawnAsImage.convertToFormat(QImage::Format_RGB32)));

        host.picture->setColors(nullptr);
        QTRY_COMPARE(host.onScreen().copy(10, 10, kSide, kSide).convertToFormat(QImage::Format_Grayscale8), frame);
    }

    // A paint of part of the picture writes that part only: a widget lying over the picture stays whole.
    void aPartialPaintLeavesWhatLiesOverThePicture() {
        PictureHost host(200, QSize(300, 300));
        auto *cover = new QWidget(&host.window());
        cover->setGeometry(60, 60, 40, 40);
        cover->setAutoFillBackground(true);
        QPalette red = cover->palette();
        red.setColor(QPalette::Window, Qt::red);
        cover->setPalette(red);
        cover->show();
        QVERIFY(host.exposed());
        host.picture->showFrame(testPicture());
        host.picture->presentWaiting();
        QTest::qWait(50);
        // A repaint of a strip across the picture, under the cover too.
        host.picture->repaint(QRect(0, 40, 200, 20));
        const QImage screen = host.onScreen();
        const qreal ratio = host.window().devicePixelRatio();
        QCOMPARE(screen.pixelColor(QPointF(80 * ratio, 80 * ratio).toPoint()), QColor(Qt::red));
        QCOMPARE(screen.pixelColor(QPointF(61 * ratio, 75 * ratio).toPoint()), QColor(Qt::red));
        const QImage picture = host.picture->grab().toImage();
        const QRect deviceArea(QPointF(10 * ratio, 10 * ratio).toPoint(), picture.size());
        const QImage shown = screen.copy(deviceArea);
        // Away from the cover, the screen shows the picture.
        const QPoint outside = QPointF(150 * ratio, 150 * ratio).toPoint();
        QCOMPARE(shown.pixel(outside), picture.pixel(outside));
    }

    // Frames waiting are replaced by newer ones: the newest shows, every frame is shown or counted as
    // replaced, and showing again without a new frame changes nothing.
    void newestWaitingFrameShows() {
        PictureHost host(100, QSize(200, 200));
        QVERIFY(host.exposed());
        for (int seed = 1; seed <= 5; ++seed) {
            host.picture->showFrame(testPicture(seed));
        }
        QVERIFY(host.picture->pixmap().isNull());
        host.picture->presentWaiting();
        QCOMPARE(shownPixmap(host.picture), testPicture(5));
        host.picture->presentWaiting();
        QCOMPARE(host.picture->framesShown(), 1);
        QCOMPARE(host.picture->framesShown() + host.picture->framesSkipped(), 5);
    }

    // Everything scheduled in one turn of the event loop shows at the next, together, and then at most once
    // per screen refresh however often it is scheduled.
    void refreshesAtTheScreensPace() {
        QWidget view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        RefreshPacer pacer(&view);
        QSignalSpy refreshes(&pacer, &RefreshPacer::refresh);
        pacer.schedule();
        pacer.schedule();
        QCOMPARE(refreshes.count(), 0);  // not inside the turn that scheduled it
        QTRY_COMPARE(refreshes.count(), 1);
        const double hz = view.screen()->refreshRate() > 0 ? view.screen()->refreshRate() : 60.0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 500) {
            pacer.schedule();  // far more often than the screen refreshes
            QTest::qWait(2);
        }
        QTRY_VERIFY(!refreshes.isEmpty());
        const double allowed = 0.5 * std::max(hz, 60.0) + 2;  // refreshes in the half second, and rounding
        QVERIFY2(refreshes.count() <= allowed, qPrintable(QString::number(refreshes.count())));
        QVERIFY(refreshes.count() >= 10);
    }

    // A frame repaints the picture's square alone and never lays the view out again.
    void aFrameRepaintsOnlyThePicture() {
        QWidget window;
        window.resize(500, 400);
        auto *view = new KeepRatioWidget(&window);
        view->setGeometry(0, 0, 500, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FramePicture *picture = view->picture();
        picture->showFrame(testPicture(1));
        picture->presentWaiting();
        QTest::qWait(50);
        QWidget *inner = picture->parentWidget();
        EventCounter viewPaints(view, QEvent::Paint);
        EventCounter innerPaints(inner, QEvent::Paint);
        EventCounter layouts(inner, QEvent::LayoutRequest);
        EventCounter picturePaints(picture, QEvent::Paint);
        for (int seed = 2; seed < 8; ++seed) {
            picture->showFrame(testPicture(seed));
            picture->presentWaiting();
            QTest::qWait(20);
        }
        QCOMPARE(shownPixmap(picture), testPicture(7));
        QVERIFY(picturePaints.count > 0);
        QCOMPARE(viewPaints.count, 0);
        QCOMPARE(innerPaints.count, 0);
        QCOMPARE(layouts.count, 0);
        QCOMPARE(picture->geometry(), QRect(2, 2, 396, 396));
    }
};

QTEST_MAIN(TestFramePicture)
#include "tst_framepicture.moc"
