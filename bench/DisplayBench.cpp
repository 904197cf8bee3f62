// The window's path from the worker's picture to what it draws: orientation and a pixmap, then the picture
// scaled into the window.

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "DisplayOrientation.h"
#include "PictureScaler.h"

namespace bench {
namespace {

// The picture the worker renders of the simulated scene.
QImage scenePicture() {
    ReceiverThread worker;
    configure(worker);
    return worker.renderFrame(sceneFrame());
}

void displayPath(benchmark::State &state, bool turned) {
    const QImage image = scenePicture();
    DisplayOrientation orientation;
    if (turned) {
        orientation.rotate();
        orientation.toggleMirrorHorizontal();
        orientation.toggleMirrorVertical();
    }
    for (auto _ : state) {
        const QPixmap pixmap = QPixmap::fromImage(orientation.apply(image));
        benchmark::DoNotOptimize(pixmap.cacheKey());
    }
}

// The picture scaled to a view of `side` device pixels and written into a window-sized 32-bit picture, as the
// picture label does at each paint, and what a label with scaled contents did instead (Qt's smooth scaling,
// then drawing the result). A new frame every time, as while streaming.
void scaleIntoWindow(benchmark::State &state, int side) {
    const QImage image = scenePicture();
    QImage window(side + 420, side + 100, QImage::Format_ARGB32_Premultiplied);
    PictureScaler scaler;
    for (auto _ : state) {
        scaler.scale(image.copy(), QSize(side, side));
        scaler.writeInto(window, QRect(0, 0, side, side), QPoint(400, 50));
        benchmark::DoNotOptimize(window.constBits());
    }
}

void scaledLabel(benchmark::State &state, int side) {
    const QImage image = scenePicture();
    QImage window(side + 420, side + 100, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const QImage scaled = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&window);
        painter.drawImage(QPoint(400, 50), scaled);
    }
}

}  // namespace

void registerDisplayBenchmarks() {
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("display/upright", displayPath, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
    RegisterBenchmark("display/rotated_mirrored", displayPath, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
    // 429: the picture in the window as it opens; 751: the same at a scale factor of 1.75.
    for (const int side : {429, 751}) {
        const std::string size = std::to_string(side);
        RegisterBenchmark(("display/scale_into_window_" + size).c_str(), scaleIntoWindow, side)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        RegisterBenchmark(("display/scaled_label_" + size).c_str(), scaledLabel, side)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
}

}  // namespace bench
