// The program as a user runs it, measured: the real main window, dressed as the program dresses it and shown
// (offscreen, or on an X server), connected to the simulated instrument through the buttons, set to 100 nA and
// streaming. Over the measured stretch it prints the whole process's CPU share and each thread's, the frames
// the window counted (every frame counts toward its FPS readout) and the frames that reached the picture, each
// beside its target. Run it through scripts/bench.sh, which runs it offscreen and under Xvfb.
//
//   vantiko_window_bench [--seconds N] [--save FRAMES] [--paints] [--analysis] [link options, e.g. --link simulator]
// --save: then saves FRAMES frames as every kind of file while the picture streams on, and prints the longest
// pause of the picture meanwhile. --paints: what each frame makes the window paint and lay out. --analysis: with
// the analysis view open (Viridis, two regions, two pinned pixels, the traces shown).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include "AnalysisView.h"
#include "FrameAnalyzer.h"
#include "FramePicture.h"
#include "KeepRatioWidget.h"
#include "LinkChoice.h"
#include "LinkFactory.h"
#include "LinkOptions.h"
#include "MainWindow.h"
#include "ProgramLook.h"
#include "UserDialogs.h"
#include "ui_MainWindow.h"

namespace {

constexpr double kWholeTarget = 2.0;        // % of one core, picture at the designed size
constexpr double kWholeScaledTarget = 4.0;  // % of one core, on a screen scaled by 1.75
constexpr double kWindowThreadTarget = 1.0;
constexpr double kAnalysisTarget = 3.0;  // % of one core, with the analysis view open

// CPU time of each thread of this process, by thread id, in seconds, with its name.
struct ThreadTime {
    std::string name;
    double seconds = 0;
};

std::string readLine(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readLine().trimmed().toStdString();
}

// The scheduler's count of nanoseconds on a CPU where the kernel keeps it, else the 10 ms ticks of stat.
double threadSeconds(const QString &task) {
    const std::string schedstat = readLine(task + QStringLiteral("/schedstat"));
    if (!schedstat.empty()) {
        return std::stod(schedstat.substr(0, schedstat.find(' '))) / 1e9;
    }
    const std::string stat = readLine(task + QStringLiteral("/stat"));
    const std::size_t afterName = stat.rfind(')');
    if (afterName == std::string::npos) {
        return 0;
    }
    // Fields after the name: state is the 3rd of the line, utime and stime the 14th and 15th.
    const QStringList fields = QString::fromStdString(stat.substr(afterName + 2)).split(QLatin1Char(' '));
    if (fields.size() < 13) {
        return 0;
    }
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::map<long, ThreadTime> threadTimes() {
    std::map<long, ThreadTime> times;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &entry : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString task = tasks.filePath(entry);
        times[entry.toLong()] = {readLine(task + QStringLiteral("/comm")), threadSeconds(task)};
    }
    return times;
}

double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop until `done` holds, looking every 20 ms; false after `timeoutMs`.
bool waitFor(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The event loop alone, as the program runs it, for `ms`.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the paints each widget gets, to show what a frame makes the window draw (--paints).
class PaintCounter : public QObject {
public:
    std::map<QString, int> paints;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const bool paint = event->type() == QEvent::Paint;
        if ((paint || event->type() == QEvent::LayoutRequest) && watched->isWidgetType()) {
            ++paints[QString::fromLatin1(paint ? "paint " : "layout ") +
                     QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char(' ') +
                     watched->objectName()];
        }
        return false;
    }
};

const char *verdict(bool met) {
    return met ? "met" : "missed";
}

// The longest wait between two paints of the picture while it is watched: a pause the user would see.
class PictureGaps : public QObject {
public:
    explicit PictureGaps(QWidget *picture) {
        picture->installEventFilter(this);
        m_clock.start();
    }
    qint64 longestMs() const { return m_longestNs / 1000000; }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestNs = std::max(m_longestNs, now - m_lastNs);
            m_lastNs = now;
            ++paints;
        }
        return false;
    }

private:
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};

// Saves `frames` frames as every kind of file through the Save page while the picture streams on; prints the
// longest pause of the picture meanwhile. False if the save could not be made.
bool saveWhileStreaming(MainWindow &window, int frames, const QString &folder, const QStringList &messages) {
    Ui::MainWindow *ui = window.form();
    InstrumentSession &session = window.session();
    ui->lineEdit_savepath->setText(folder);
    ui->lineEdit_savename->setText(QStringLiteral("bench"));
    ui->comboBox_saveframes->setCurrentText(QString::number(frames));
    for (QCheckBox *kind : {ui->checkBox_data, ui->checkBox_picture, ui->checkBox_video, ui->checkBox_hdf5}) {
        kind->setChecked(true);
    }
    bool finished = false;
    bool ok = false;
    const QMetaObject::Connection watch =
        QObject::connect(&session, &InstrumentSession::saveFinished, [&finished, &ok](bool succeeded) {
            finished = true;
            ok = succeeded;
        });
    PictureGaps gaps(window.imageView()->picture());
    QElapsedTimer clock;
    clock.start();
    ui->pushButton_save->click();
    const bool done = waitFor([&finished] { return finished; }, frames * 100 + 30000);
    QObject::disconnect(watch);
    if (!done || !ok) {
        std::fprintf(stderr, "Window benchmark: the %d-frame save failed. Messages shown: %s\n", frames,
                     qUtf8Printable(messages.join(QStringLiteral(" | "))));
        return false;
    }
    constexpr qint64 kPauseTargetMs = 100;
    std::printf(
        "  %d-frame save of every kind of file while streaming: %.1f s, picture drawn %d times, longest "
        "pause %lld ms   target < %lld ms   %s\n",
        frames, static_cast<double>(clock.elapsed()) / 1000, gaps.paints, gaps.longestMs(), kPauseTargetMs,
        verdict(gaps.longestMs() < kPauseTargetMs));
    return true;
}

int fail(const char *step, const QStringList &messages) {
    std::fprintf(stderr, "Window benchmark: %s failed. Messages shown: %s\n", step,
                 qUtf8Printable(messages.join(QStringLiteral(" | "))));
    return 1;
}

}  // namespace

// Opens the analysis view as a user would set it up: a colour map, two regions, two pinned pixels, the traces.
void openAnalysis(MainWindow &window) {
    window.openAnalysis();
    AnalysisView *view = window.analysisView();
    auto *colorMap = view->findChild<QComboBox *>(QStringLiteral("comboBox_colormap"));
    colorMap->setCurrentIndex(colorMap->findText(QStringLiteral("Viridis")));
    view->addRegion(QRect(8, 8, 16, 16));
    view->addRegion(QRect(36, 30, 8, 8));
    view->pinPixel(QPoint(20, 40));
    window.SetClickedLocate(50, 12);
    view->pinPixel(QPoint(50, 12));
}

int main(int argc, char *argv[]) {
    double seconds = 20;
    bool countPaints = false;
    int saveFrames = 0;
    bool analysis = false;
    QStringList linkArguments;
    for (int i = 1; i < argc; ++i) {
        if (QString::fromUtf8(argv[i]) == QStringLiteral("--paints")) {
            countPaints = true;
        } else if (QString::fromUtf8(argv[i]) == QStringLiteral("--save") && i + 1 < argc) {
            saveFrames = QString::fromUtf8(argv[++i]).toInt();
        } else if (QString::fromUtf8(argv[i]) == QStringLiteral("--analysis")) {
            analysis = true;
        } else if (QString::fromUtf8(argv[i]) == QStringLiteral("--seconds") && i + 1 < argc) {
            seconds = QString::fromUtf8(argv[++i]).toDouble();
        } else {
            linkArguments << QString::fromUtf8(argv[i]);
        }
    }
    if (qEnvironmentVariableIsEmpty("VANTIKO_LINK") && !linkArguments.contains(QStringLiteral("--link"))) {
        qputenv("VANTIKO_LINK", "simulator");
    }
    ProgramLook::keepLightLook();
    QApplication app(argc, argv);
    ProgramLook::applyTo(app);
    // The benchmark's settings stay out of the user's (its log lands where it runs: scripts/bench.sh runs it
    // in a scratch folder).
    QTemporaryDir scratch;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());
    // Messages are noted instead of shown: a modal box would stop the run.
    QStringList messages;
    UserDialogs::setHandler({[&messages](const QString &text) {
                                 messages << text;
                                 return false;
                             },
                             QString(),
                             {},
                             QString()});

    const LinkOptions options = LinkOptions::parse(linkArguments);
    QString diagnostic;
    std::unique_ptr<UsbFifoLink> link = LinkFactory::create(LinkChoice::fromOptions(options), &diagnostic);
    auto window = std::make_unique<MainWindow>(link.get());
    ProgramLook::dress(*window);
    window->show();
    runFor(500);
    Ui::MainWindow *ui = window->form();
    InstrumentSession &session = window->session();

    ui->pushButton_Connect->click();
    if (!waitFor([&] { return window->isConnected() && session.isIdle(); }, 20000)) {
        return fail("connecting", messages);
    }
    ui->radioButton_100->setChecked(true);
    ui->lineEdit_von->setText(QStringLiteral("10"));
    ui->lineEdit_voff->setText(QStringLiteral("-5"));
    ui->lineEdit_vc->setText(QStringLiteral("0"));
    ui->lineEdit_vd->setText(QStringLiteral("0"));
    ui->pushButton_set->click();
    if (!waitFor([&] { return session.isIdle(); }, 20000)) {
        return fail("the 100 nA setting", messages);
    }
    int counted = 0;
    QObject::connect(&session, &InstrumentSession::frameReady, &app, [&counted] { ++counted; });
    ui->pushButton_play->click();
    if (!waitFor([&] { return counted > 0; }, 10000)) {
        return fail("starting the capture", messages);
    }
    if (analysis) {
        openAnalysis(*window);
    }
    runFor(2000);  // settled: the first frames and the first paints are behind

    const FramePicture *picture = window->imageView()->picture();
    const std::uint64_t analysedBefore = analysis ? window->analysisView()->analyzer().framesTaken() : 0;
    const int countedBefore = counted;
    const int shownBefore = picture->framesShown();
    const double processBefore = processSeconds();
    const std::map<long, ThreadTime> threadsBefore = threadTimes();
    PaintCounter paintCounter;
    if (countPaints) {
        app.installEventFilter(&paintCounter);
    }
    QElapsedTimer clock;
    clock.start();
    runFor(static_cast<int>(seconds * 1000));
    const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double processShare = (processSeconds() - processBefore) / wall * 100;
    const std::map<long, ThreadTime> threadsAfter = threadTimes();
    const int framesCounted = counted - countedBefore;
    const int framesShown = picture->framesShown() - shownBefore;
    const auto framesAnalysed =
        analysis ? static_cast<double>(window->analysisView()->analyzer().framesTaken() - analysedBefore) : 0.0;
    const QString readout = ui->label_fps->text();
    app.removeEventFilter(&paintCounter);

    const qreal ratio = window->devicePixelRatio();
    const QSize pictureSize = picture->size() * ratio;
    const bool scaled = ratio > 1.0;
    const double wholeTarget = analysis ? kAnalysisTarget : scaled ? kWholeScaledTarget : kWholeTarget;
    std::printf(
        "Window benchmark: platform %s, scale factor %.2f, picture %d x %d device pixels, screen %.0f Hz, "
        "%.1f s of streaming%s\n",
        qUtf8Printable(QGuiApplication::platformName()), ratio, pictureSize.width(), pictureSize.height(),
        window->screen()->refreshRate(), wall,
        analysis ? ", analysis view open (Viridis, two regions, two pinned pixels, traces)" : "");
    std::printf("  Frames counted (FPS readout)       %6d  %6.1f /s   readout at the end: \"%s\"\n", framesCounted,
                framesCounted / wall, qUtf8Printable(readout));
    std::printf("  Frames shown (drawn pictures)      %6d  %6.1f /s\n", framesShown, framesShown / wall);
    if (analysis) {
        std::printf("  Frames analysed                    %6.0f  %6.1f /s\n", framesAnalysed, framesAnalysed / wall);
    }
    std::printf("  Whole program, %% of one core       %6.2f %%     target <= %.0f %%   %s\n", processShare,
                wholeTarget, verdict(processShare <= wholeTarget));
    const long windowThread = static_cast<long>(getpid());
    for (const auto &[id, after] : threadsAfter) {
        const auto before = threadsBefore.find(id);
        const double start = before == threadsBefore.end() ? 0.0 : before->second.seconds;
        const double share = (after.seconds - start) / wall * 100;
        if (id == windowThread) {
            std::printf("  Thread %-18s (window)      %6.2f %%", after.name.c_str(), share);
            if (!scaled) {
                std::printf("     target < %.0f %%    %s", kWindowThreadTarget, verdict(share < kWindowThreadTarget));
            }
            std::printf("\n");
        } else if (share >= 0.005) {
            std::printf("  Thread %-18s %-11ld %6.2f %%\n", after.name.c_str(), id, share);
        }
    }
    for (const auto &[widget, count] : paintCounter.paints) {
        std::printf("  %-46s %6d\n", qUtf8Printable(widget), count);
    }
    std::fflush(stdout);
    const bool saved =
        saveFrames <= 0 || saveWhileStreaming(*window, saveFrames, scratch.filePath(QStringLiteral("saves")), messages);
    ui->pushButton_play->click();
    waitFor([&] { return !window->isCapturing() && session.isIdle(); }, 10000);
    window.reset();
    link.reset();
    UserDialogs::clearHandler();
    return saved ? 0 : 1;
}
