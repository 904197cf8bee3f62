// Drives the main window through a first session on the simulated instrument and saves a picture of the
// window at each step (with its analysis view at the last ones): docs/screenshots/NN-name.png. Run offscreen:
// scripts/screenshots.sh.
#include <algorithm>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "AnalysisView.h"
#include "KeepRatioWidget.h"
#include "MainWindow.h"
#include "SimulatedLink.h"
#include "UserDialogs.h"
#include "ui_MainWindow.h"

namespace {

// Waits a fixed time while still processing events, so timers fire, frames arrive and the window
// repaints before the next step.
void settle(int milliseconds) {
    QTest::qWait(milliseconds);
}

// The session's exchanges wait on timers: let them finish before the next step.
void waitForSession(MainWindow &window) {
    // Polls with event processing until the session reports idle; stopping the run after 10 s
    // keeps the script from shooting a half-finished exchange.
    if (!QTest::qWaitFor([&window] { return window.session().isIdle(); }, 10000)) {
        qFatal("The session is still busy after 10 s");
    }
}

// Presses a button as the user does; one the user could not press now means the script has gone astray.
void press(QAbstractButton *button) {
    // A hidden or disabled button stops the run with its object name, so the pictures always show
    // states the user could reach.
    if (!button->isVisible() || !button->isEnabled()) {
        qFatal("%s cannot be pressed now", qPrintable(button->objectName()));
    }
    button->click();
}

void shoot(MainWindow &window, const QString &directory, const QString &name) {
    window.grab().save(QStringLiteral("%1/%2.png").arg(directory, name));
}

// The window and its analysis view side by side, as they open on a screen.
void shootWithAnalysis(MainWindow &window, const QString &directory, const QString &name) {
    // Builds one picture: the window at the left, an 8-pixel gap, then the analysis view. A window
    // of 800×600 beside a view of 500×700 gives a 1308×700 image.
    const QPixmap main = window.grab();
    const QPixmap analysis = window.analysisView()->grab();
    constexpr int gap = 8;
    QImage both(main.width() + gap + analysis.width(), std::max(main.height(), analysis.height()),
                QImage::Format_ARGB32_Premultiplied);
    // Starts fully transparent, so the gap and the area below the shorter picture stay
    // see-through.
    both.fill(Qt::transparent);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, main);
    painter.drawPixmap(main.width() + gap, 0, analysis);
    painter.end();
    both.save(QStringLiteral("%1/%2.png").arg(directory, name));
}

void choose(QWidget *view, const char *box, const QString &text) {
    // Finds the combo box by object name and selects the item whose text matches.
    auto *combo = view->findChild<QComboBox *>(QLatin1String(box));
    combo->setCurrentIndex(combo->findText(text));
}

}  // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    // The first argument, if given, names the output directory; otherwise docs/screenshots under
    // the working directory is used, and mkpath creates any missing parents.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(out);
    QTemporaryDir scratch;
    // Both settings formats point at the temporary directory, so the run neither reads nor changes
    // the user's stored settings, and they vanish when scratch is destroyed at the end of main.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());

    auto link = std::make_unique<SimulatedLink>();
    // A plain pointer kept beside the owner so the script can change the simulated instrument's
    // illumination while the window uses the link.
    SimulatedLink *simulator = link.get();
    UserDialogs::setHandler({[](const QString &) { return false; }, QString(), {}, QString()});

    {
        // The window lives in its own block, so it is destroyed before the dialog handler is
        // cleared and before the link it was given is released.
        MainWindow window(link.get());
        window.setAttribute(Qt::WA_TranslucentBackground);
        window.setWindowFlags(window.windowFlags() | Qt::FramelessWindowHint);
        window.show();
        Ui::MainWindow *ui = window.form();
        settle(1500);
        shoot(window, out, "01-start");

        press(ui->pushButton_Connect);
        waitForSession(window);
        ui->listWidget->setCurrentRow(1);
        ui->radioButton_100->setChecked(true);
        ui->lineEdit_von->setText("10");
        ui->lineEdit_voff->setText("-5");
        ui->lineEdit_vc->setText("0");
        ui->lineEdit_vd->setText("0");
        press(ui->pushButton_set);
        waitForSession(window);
        settle(200);
        shoot(window, out, "02-connected-and-set");

        press(ui->pushButton_play);
        waitForSession(window);
        // Emits the image view's signal directly, as a click on pixel (40, 24) would.
        emit window.imageView()->click_coor(40, 24);
        settle(2500);
        ui->listWidget->setCurrentRow(2);
        settle(300);
        shoot(window, out, "03-live");

        press(ui->pushButton_cali);
        // Each calibration button is pressed while the simulator shows the matching light, dark
        // for full off and flood for full on, with pauses so frames under that light arrive; the
        // scene is restored afterwards.
        simulator->instrument()->setIllumination(Illumination::Dark);
        settle(300);
        press(ui->pushButton_full_off);
        settle(600);
        simulator->instrument()->setIllumination(Illumination::Flood);
        settle(300);
        press(ui->pushButton_full_on);
        settle(600);
        simulator->instrument()->setIllumination(Illumination::Scene);
        settle(2200);
        shoot(window, out, "04-calibrated");

        ui->listWidget->setCurrentRow(3);
        ui->lineEdit_savepath->setText(scratch.path());
        ui->lineEdit_savename->setText("scan");
        ui->comboBox_saveframes->setCurrentText("30");
        ui->checkBox_picture->setChecked(true);
        ui->checkBox_video->setChecked(true);
        // Clicked directly, without the visibility and enabled check that press makes.
        window.form()->pushButton_save->click();
        settle(1500);
        shoot(window, out, "05-saved");

        ui->listWidget->setCurrentRow(2);
        press(ui->pushButton_cali);  // back to the range's own picture
        press(ui->pushButton_analysis);
        AnalysisView *view = window.analysisView();
        choose(view, "comboBox_colormap", QStringLiteral("Viridis"));
        view->addRegion(QRect(10, 34, 14, 14));
        view->addRegion(QRect(36, 8, 20, 12));
        emit window.imageView()->click_coor(18, 40);
        // Each pixel is clicked in the image view and then pinned in the analysis view.
        view->pinPixel(QPoint(18, 40));
        emit window.imageView()->click_coor(46, 14);
        view->pinPixel(QPoint(46, 14));
        // The long pause gives the analysis view time to gather frames before the shot.
        settle(6000);
        shootWithAnalysis(window, out, "06-analysis");

        simulator->instrument()->setIllumination(Illumination::Bright);
        choose(view, "comboBox_colormap", QStringLiteral("Inferno"));
        choose(view, "comboBox_contrast", QStringLiteral("Percentile"));
        view->findChild<QCheckBox *>(QStringLiteral("checkBox_logCounts"))->setChecked(true);
        view->findChild<QTabWidget *>()->setCurrentIndex(1);
        settle(2500);
        shootWithAnalysis(window, out, "07-analysis-bright");
        view->close();

        // The session is given time to become idle before the block ends and the window is
        // destroyed.
        press(ui->pushButton_play);
        waitForSession(window);
        settle(200);
    }
    UserDialogs::clearHandler();
    // The link is released last, after the window that used it is gone.
    link.reset();
    return 0;
}
