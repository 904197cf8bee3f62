/*
 * Runs the main window as a view over the instrument session it owns. Construction connects the
 * session's signals before discovery starts, then wires the buttons, builds the pages and picture
 * widgets, and only then loads the saved form, because loading reads the setting page. Clicks only
 * ask the session; what the session reports comes back through its signals, and the handlers here
 * change labels, buttons and dialogs. A frame goes from frameReady through showPicture into the
 * image view, while a pixel current waits in m_waitingCurrent; the pacer's refresh then shows both
 * together. Once opened, the analysis view can supply the picture and is told of orientation and
 * pixel changes.
 */
#include "MainWindow.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QScreen>

#include "AnalysisView.h"
#include "ColorBar.h"
#include "ComboBoxDelegate.h"
#include "CommandProtocol.h"
#include "FirstStartHint.h"
#include "FormSettings.h"
#include "FramePicture.h"
#include "KeepRatioWidget.h"
#include "NavigationPanel.h"
#include "RefreshPacer.h"
#include "SavePage.h"
#include "SettingPage.h"
#include "SteadyReadout.h"
#include "UserDialogs.h"
#include "VoltageDetails.h"
#include "ui_MainWindow.h"

#ifdef Q_OS_WIN
// NOMINMAX and WIN32_LEAN_AND_MEAN come from the build (the top CMakeLists.txt), for every file alike.
#include <windows.h>
#endif

namespace {

// How often updateFPS replaces the frame-rate label; the timer runs only between captureStarted
// and captureStopped.
constexpr int fpsIntervalMs = 2000;

}  // namespace

MainWindow::MainWindow(UsbFifoLink *link, QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), m_session(link) {
    ui->setupUi(this);
    // Connected before discovery starts, so whatever discovery reports, even at once, already has
    // a receiver in the combo box.
    wireSession();
    m_session.startDiscovery();
    wireControls();
    NavigationPanel::install(ui->listWidget, ui->stackedWidget);
    // Must come before loadSettings, which reads the setting page made here; with the order
    // swapped it would go through a null pointer.
    finishWidgets();
    loadSettings();
    FirstStartHint::install(ui->widget_display);
}

MainWindow::~MainWindow() {
    // First, while the form and the analysis view it reads from still exist.
    saveSettings();
    // The session outlives the form by a moment while it stops the worker: nothing it reports may reach it.
    m_session.disconnect(this);
    // The pages hold the form by reference, and the form is deleted below, so they must hear
    // nothing from the session either.
    m_session.disconnect(m_savePage);
    m_session.disconnect(m_settingPage);
    // It draws on the picture and the colour bar, which go with the form.
    delete m_analysis;
    m_analysis = nullptr;
    delete ui;
    ui = nullptr;
}

// ---- Construction ----------------------------------------------------------------------------------------

void MainWindow::wireControls() {
    connect(ui->pushButton_maxsize, &QPushButton::clicked, this, &MainWindow::handle_max_size_button_click);
    connect(ui->pushButton_minimize, &QPushButton::clicked, this, &MainWindow::handle_mini_size_button_click);
    connect(ui->pushButton_close, &QPushButton::clicked, this, &MainWindow::handle_close_button_click);
    connect(ui->pushButton_play, &QPushButton::clicked, this, &MainWindow::handle_play_button_click);
    connect(ui->pushButton_Connect, &QPushButton::clicked, this, &MainWindow::handle_connect_button_click);
    connect(ui->pushButton_cali, &QPushButton::clicked, this, &MainWindow::handle_cali_data_click);
    connect(ui->pushButton_full_on, &QPushButton::clicked, this, &MainWindow::handle_set_full_on_click);
    connect(ui->pushButton_full_off, &QPushButton::clicked, this, &MainWindow::handle_set_full_off_click);
    // A child of the window, so it goes with it; showCaptureStarted starts it.
    m_fpsTimer = new QTimer(this);
    connect(m_fpsTimer, &QTimer::timeout, this, &MainWindow::updateFPS);
    connect(ui->pushButton_rotate, &QPushButton::clicked, this, &MainWindow::handle_display_image_rotate);
    connect(ui->pushButton_mirrorHorizontal, &QPushButton::clicked, this,
            &MainWindow::handle_display_image_mirrorHorizontal);
    connect(ui->pushButton_mirrorVertical, &QPushButton::clicked, this,
            &MainWindow::handle_display_image_mirrorVertical);
    connect(ui->pushButton_voltage_about, &QPushButton::clicked, this, &MainWindow::handle_voltage_about_button_click);
    connect(ui->pushButton_analysis, &QPushButton::clicked, this, &MainWindow::openAnalysis);
}

void MainWindow::wireSession() {
    InstrumentSession *session = &m_session;
    // A new search drops the serials of the last one.
    connect(session, &InstrumentSession::discoveryStarted, this, [this] { ui->comboBox->clear(); });
    connect(session, &InstrumentSession::devicesListed, this, [this](const QStringList &serials) {
        ui->comboBox->clear();
        ui->comboBox->addItems(serials);
    });
    // Until devicesListed or discoveryFailed arrives, the combo box holds a countdown message
    // rather than a serial.
    connect(session, &InstrumentSession::deviceInfoPending, this, [this](int seconds) {
        ui->comboBox->clear();
        ui->comboBox->addItem(QStringLiteral("Read information: %1 s").arg(seconds));
    });
    connect(session, &InstrumentSession::discoveryFailed, this, &MainWindow::showDiscoveryFailure);
    connect(session, &InstrumentSession::connectFinished, this, &MainWindow::showConnectOutcome);
    connect(session, &InstrumentSession::disconnected, this, &MainWindow::showDisconnected);
    connect(session, &InstrumentSession::batteryRead, this, &MainWindow::showBattery);
    connect(session, &InstrumentSession::operationRefused, this, &MainWindow::showRefusal);
    connect(session, &InstrumentSession::captureStarted, this, &MainWindow::showCaptureStarted);
    connect(session, &InstrumentSession::captureStopped, this, &MainWindow::showCaptureStopped);
    connect(session, &InstrumentSession::frameReady, this, &MainWindow::receive_displayImage);
    connect(session, &InstrumentSession::pixelCurrent, this, &MainWindow::handleCellClicked);
    connect(session, &InstrumentSession::fullOnCaptured, this, &MainWindow::handleSetMaxSuccess);
    connect(session, &InstrumentSession::fullOffCaptured, this, &MainWindow::handleSetMinSuccess);
}

void MainWindow::finishWidgets() {
    // Parented to the combo box, which therefore owns it.
    ui->comboBox->setItemDelegate(new ComboBoxDelegate(ui->comboBox));
    // The pages get the form and the session itself; loadSettings depends on the setting page
    // existing.
    m_savePage = new SavePage(*ui, m_session, this);
    m_settingPage = new SettingPage(*ui, m_session, this);
    // showConnected makes widget_play and widget_bat visible again once an instrument connects.
    ui->widget_stop->hide();
    ui->widget_play->hide();
    ui->widget_bat->hide();
    ui->widget_range->hide();
    // setLayout hands this layout, and the widgets added to it, to widget_display, which then owns
    // them.
    m_imageViewLayout = new QHBoxLayout();
    m_imageView = new KeepRatioWidget();
    m_imageViewLayout->addWidget(m_imageView);
    // Beside the picture while the analysis view is open.
    m_colorBar = new ColorBar();
    m_colorBar->hide();
    m_imageViewLayout->addWidget(m_colorBar);
    ui->widget_display->setLayout(m_imageViewLayout);
    // These two are enabled only while calibration is switched on (see handle_cali_data_click).
    ui->pushButton_full_on->setEnabled(false);
    ui->pushButton_full_off->setEnabled(false);
    // A click on the picture becomes a pixel selection in SetClickedLocate.
    connect(m_imageView, &KeepRatioWidget::click_coor, this, &MainWindow::SetClickedLocate);
    // The selected pixel's current changes with every frame; it sits on the display panel's white.
    m_currentReadout = new SteadyReadout(ui->label_clicked_current, Qt::white);
    // The picture and the current of every frame show together, at the screen's pace.
    m_pacer = new RefreshPacer(m_imageView);
    // The pacer's refresh is when a waiting picture and current actually reach the screen.
    connect(m_pacer, &RefreshPacer::refresh, this, &MainWindow::showWaitingFrame);
}

// ---- Discovery and connection ----------------------------------------------------------------------------

void MainWindow::showDiscoveryFailure(InstrumentSession::DiscoveryFailure failure) {
    // Adds to the combo box without clearing it, so it relies on the clear done when discovery
    // started or device info became pending.
    switch (failure) {
        case InstrumentSession::DiscoveryFailure::NoDevices:
            ui->comboBox->addItem(QStringLiteral("No Devices"));
            return;
        case InstrumentSession::DiscoveryFailure::ListFailed:
            ui->comboBox->addItem(QStringLiteral("Failed to create device list"));
            return;
        case InstrumentSession::DiscoveryFailure::InfoFailed:
            ui->comboBox->addItem(QStringLiteral("Error retrieving device info"));
            return;
        case InstrumentSession::DiscoveryFailure::Incomplete:
            ui->comboBox->addItem(QStringLiteral("Incomplete device info"));
            return;
    }
}

void MainWindow::handle_connect_button_click() {
    // A running capture blocks both connecting and disconnecting; otherwise the click toggles the
    // connection.
    if (m_session.isCapturing()) {
        UserDialogs::inform(QStringLiteral("Device is running"));
        return;
    }
    if (m_session.isConnected()) {
        m_session.disconnectInstrument();
        return;
    }
    m_session.connectInstrument();
}

void MainWindow::showConnectOutcome(InstrumentSession::ConnectOutcome outcome) {
    // Every outcome other than Connected shows the same message, but only HandshakeFailed also
    // resets the buttons; other failures leave them as they were.
    if (outcome != InstrumentSession::ConnectOutcome::Connected) {
        UserDialogs::inform(QStringLiteral("No Device Connected"));
        if (outcome == InstrumentSession::ConnectOutcome::HandshakeFailed) {
            showConnected(false);
        }
        return;
    }
    showConnected(true);
}

void MainWindow::showConnected(bool connected) {
    ui->pushButton_Connect->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    ui->widget_play->setVisible(connected);
    ui->widget_bat->setVisible(connected);
}

void MainWindow::showDisconnected(InstrumentSession::DisconnectReason reason) {
    showConnected(false);
    // Requested is a disconnect the user asked for, so it shows no dialog; the other reasons do.
    switch (reason) {
        case InstrumentSession::DisconnectReason::Requested:
            return;
        case InstrumentSession::DisconnectReason::Removed:
            UserDialogs::inform(QStringLiteral("Device disconnected."));
            return;
        case InstrumentSession::DisconnectReason::ReadFailure:
            UserDialogs::inform(QStringLiteral("Error Occurred."));
            return;
    }
}

void MainWindow::showRefusal(InstrumentSession::Refusal refusal) {
    // What the click itself would have said, had the state it met been there already.
    switch (refusal) {
        case InstrumentSession::Refusal::SettingWhileCapturing:
            UserDialogs::inform(QStringLiteral("Setting is not available during data collection."));
            return;
        case InstrumentSession::Refusal::DisconnectWhileCapturing:
            UserDialogs::inform(QStringLiteral("Device is running"));
            return;
        case InstrumentSession::Refusal::CaptureWithoutConnection:
            UserDialogs::inform(QStringLiteral("No Devices Connected."));
            return;
    }
}

void MainWindow::showBattery(int code) {
    // The gauge's width comes from the battery code, and its height stays at 10 pixels.
    ui->widget_31->setFixedSize(CommandProtocol::batteryGaugeWidth(code), 10);
}

void MainWindow::handleDeviceChange() {
    m_session.handleDeviceChange();
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result) {
#ifdef Q_OS_WIN
    if (eventType == "windows_generic_MSG") {
        const MSG *msg = static_cast<const MSG *>(message);
        // Only arrival and remove-complete notifications reach the session; every other
        // device-change subtype is ignored.
        constexpr WPARAM deviceArrival = 0x8000;
        constexpr WPARAM deviceRemoveComplete = 0x8004;
        if (msg->message == WM_DEVICECHANGE && (msg->wParam == deviceArrival || msg->wParam == deviceRemoveComplete)) {
            handleDeviceChange();
        }
    }
#endif
    // Always passed on, so Qt's own handling of every native message goes on as before.
    return QMainWindow::nativeEvent(eventType, message, result);
}

// ---- Capture -----------------------------------------------------------------------------------------------

void MainWindow::handle_play_button_click() {
    if (!m_session.isConnected()) {
        UserDialogs::inform(QStringLiteral("No Devices Connected."));
        return;
    }
    // With a connection, the same button starts or stops capture depending on the session's state.
    if (m_session.isCapturing()) {
        m_session.stopCapture();
    } else {
        m_session.startCapture();
    }
}

void MainWindow::setPlayLook(bool capturing) {
    // Swaps the play and stop icons and the button's background; it is called only from the
    // capture start and stop handlers.
    if (capturing) {
        ui->pushButton_play->setStyleSheet(
            "QPushButton { border-image: url(:/image/image_resource/stop.png);margin: 9px;}");
        ui->widget_play->setStyleSheet(
            "QWidget:hover {background-color:rgb(235, 91, 106);margin: 6px;border-radius: "
            "8px;}QWidget{background-color:rgb(208,61,79);margin: 6px;border-radius: 8px;}");
    } else {
        ui->pushButton_play->setStyleSheet(
            "QPushButton { border-image: url(:/image/image_resource/play.png);margin: 9px;}");
        ui->widget_play->setStyleSheet("QWidget:hover {background-color: #9A7741;margin: 4px;border-radius: 8px;}");
    }
}

void MainWindow::showCaptureStarted() {
    setPlayLook(true);
    // The Set button is locked for the whole capture, with a tooltip saying why.
    m_fpsTimer->start(fpsIntervalMs);
    ui->pushButton_set->setEnabled(false);
    ui->pushButton_set->setToolTip(QStringLiteral("Please stop collecting first!"));
}

void MainWindow::showCaptureStopped() {
    // Stopped first, so no readout follows the end of capture.
    m_fpsTimer->stop();
    setPlayLook(false);
    ui->pushButton_set->setEnabled(true);
    ui->pushButton_set->setToolTip(QString());
}

void MainWindow::handle_cali_data_click() {
    if (!m_session.isCapturing()) {
        UserDialogs::inform(QStringLiteral("Please Start capture first!"));
        return;
    }
    // Flips the session's calibration state and makes the full-on and full-off buttons and the
    // button text match it.
    const bool switchOn = !m_session.isCalibrationOn();
    m_session.setCalibrationOn(switchOn);
    ui->pushButton_full_on->setEnabled(switchOn);
    ui->pushButton_full_off->setEnabled(switchOn);
    ui->pushButton_cali->setText(switchOn ? QStringLiteral("Close Calibration") : QStringLiteral("Open Calibration"));
}

void MainWindow::handle_set_full_on_click() {
    m_session.requestFullOn();
}

void MainWindow::handle_set_full_off_click() {
    m_session.requestFullOff();
}

void MainWindow::handleSetMaxSuccess() {
    UserDialogs::inform(QStringLiteral("Full on success"));
}

void MainWindow::handleSetMinSuccess() {
    UserDialogs::inform(QStringLiteral("Full off success"));
}

// ---- Range and bias setting --------------------------------------------------------------------------------

void MainWindow::handle_set_button_click() {
    m_settingPage->applySetting();
}

double MainWindow::selectedCurrentRange() const {
    return m_settingPage->selectedRange();
}

// ---- Display -----------------------------------------------------------------------------------------------

void MainWindow::receive_displayImage(QImage displayImage) {
    // When the meter reports false, the label gets the first-frame readout and this frame is not
    // drawn; later frames go on below.
    if (!m_frameRate.frameArrived()) {
        ui->label_fps->setText(FrameRateMeter::firstFrameReadout());
        return;
    }
    // The analysis view then delivers its own picture through pictureReady, which also ends in
    // showPicture.
    if (m_analysis != nullptr && m_analysis->replacesPicture()) {
        return;  // the analysis view's picture of the frame shows instead
    }
    showPicture(displayImage);
}

void MainWindow::showPicture(const QImage &picture) {
    // The orientation is applied here, so a rotate or mirror shows from the next frame on; the
    // repaint itself is left to the pacer.
    m_imageView->picture()->showFrame(m_orientation.apply(picture));
    m_pacer->schedule();
}

void MainWindow::updateFPS() {
    ui->label_fps->setText(m_frameRate.takeReadout());
}

void MainWindow::handle_display_image_rotate() {
    // Nothing is redrawn here: the picture on screen keeps its old turn until the next frame
    // passes through showPicture.
    m_orientation.rotate();
    orientationChanged();
}

void MainWindow::handle_display_image_mirrorHorizontal() {
    m_orientation.toggleMirrorHorizontal();
    orientationChanged();
}

void MainWindow::handle_display_image_mirrorVertical() {
    m_orientation.toggleMirrorVertical();
    orientationChanged();
}

void MainWindow::orientationChanged() {
    if (m_analysis != nullptr) {
        m_analysis->orientationChanged();  // its regions are drawn where the turned picture shows them
    }
}

void MainWindow::SetClickedLocate(int x, int y) {
    ui->label_clicked_locate->setText(QStringLiteral("Coordinate: ( %1 , %2 ) ").arg(x).arg(y));
    // The session then reports this pixel's current through pixelCurrent, which arrives in
    // handleCellClicked.
    m_session.selectPixel(x, y);
    // Kept so that an analysis view opened later starts with the same pixel.
    m_selectedPixel = QPoint(x, y);
    if (m_analysis != nullptr) {
        m_analysis->setSelectedPixel(m_selectedPixel);
    }
}

void MainWindow::handleCellClicked(double current) {
    // Only the newest value is kept: three currents between two refreshes show only the third.
    m_waitingCurrent = current;
    m_pacer->schedule();
}

void MainWindow::showWaitingFrame() {
    m_imageView->picture()->presentWaiting();
    // Reset after showing, so a refresh with no new current leaves the label alone; 1.23456
    // appears as "1.2346".
    if (m_waitingCurrent) {
        m_currentReadout->setText(QStringLiteral(" Current : %1 nA ").arg(*m_waitingCurrent, 0, 'f', 4));
        m_waitingCurrent.reset();
    }
}

void MainWindow::placeBeside(QWidget &window) const {
    // Right of this window where the screen has room, so the picture it works on stays in view.
    const QRect screen = this->screen()->availableGeometry();
    QPoint at = frameGeometry().topRight() + QPoint(8, 0);
    // Clamped so the whole window stays on the available screen: with a screen spanning 0 to 1919,
    // a window 400 wide and a wanted x of 1708, x becomes min(1708, 1519) = 1519.
    at.setX(std::max(screen.left(), std::min(at.x(), screen.right() - window.width())));
    at.setY(std::max(screen.top(), std::min(at.y(), screen.bottom() - window.height())));
    window.move(at);
}

void MainWindow::openAnalysis() {
    // Made once, parented to this window, and reused on each later open, so its signals are
    // connected only once.
    if (m_analysis == nullptr) {
        m_analysis = new AnalysisView(m_session, {m_imageView->picture(), m_colorBar, &m_orientation}, this);
        m_analysis->setSelectedPixel(m_selectedPixel);
        connect(m_analysis, &AnalysisView::pictureReady, this, &MainWindow::showPicture);
        connect(m_analysis, &AnalysisView::cellClicked, this, &MainWindow::SetClickedLocate);
        placeBeside(*m_analysis);
    }
    // Whether it was new or hidden, it comes to the front with focus.
    m_analysis->show();
    m_analysis->raise();
    m_analysis->activateWindow();
}

// ---- Title bar and small dialogs ---------------------------------------------------------------------------

void MainWindow::handle_close_button_click() {
    // Exit is refused during capture; otherwise the user must confirm it.
    if (m_session.isCapturing()) {
        UserDialogs::inform(QStringLiteral("Please stop the test first."), UserDialogs::Look::Framed);
        return;
    }
    if (UserDialogs::askYesNo(QStringLiteral("Are you sure you want to exit\uFF1F"), UserDialogs::Look::Framed)) {
        close();
    }
}

void MainWindow::handle_max_size_button_click() {
    // The icon is chosen by the state before the change: leaving maximized shows Maximize-1,
    // becoming maximized shows Maximize-3.
    const bool restore = isMaximized();
    if (restore) {
        showNormal();
    } else {
        showMaximized();
    }
    ui->pushButton_maxsize->setStyleSheet(QStringLiteral("QPushButton { border-image: "
                                                         "url(:/image/image_resource/%1);\nmargin:7px;}")
                                              .arg(restore ? "Maximize-1.png" : "Maximize-3.png"));
}

void MainWindow::handle_mini_size_button_click() {
    showMinimized();
}

void MainWindow::handle_voltage_about_button_click() {
    // A new dialog on every click, so it opens at its designed size and place whatever the last one was
    // resized or moved to.
    VoltageDetails details(this);
    UserDialogs::runModal(details);
}

// ---- Settings ----------------------------------------------------------------------------------------------

void MainWindow::loadSettings() {
    // Seeded with the page's current selection, which FormSettings::load can replace through the
    // pointer; the page is then set to the result.
    double range = m_settingPage->selectedRange();
    m_session.setSettingsSummary(FormSettings::load(*ui, &range));
    m_settingPage->setSelectedRange(range);
    // What the summary describes, for the settings an HDF5 file records before the first Set.
    InstrumentSession::Setting described;
    described.rangeNa = range;
    described.positive = ui->checkBox_positive->isChecked();
    described.von = ui->lineEdit_von->text();
    described.voff = ui->lineEdit_voff->text();
    described.vbias1 = ui->lineEdit_vc->text();
    described.vbias2 = ui->lineEdit_vd->text();
    m_session.describeSetting(described);
}

void MainWindow::saveSettings() {
    FormSettings::save(*ui);
    // An analysis view that was never opened has nothing to save.
    if (m_analysis != nullptr) {
        m_analysis->saveSettings();
    }
}
