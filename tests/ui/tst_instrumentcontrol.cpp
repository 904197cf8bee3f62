/*
 * Drives the main window against the fixture's instrument and USB link through discovery,
 * connection, settings commands, capture and saving. Results are checked in four places: the
 * fixture's recorded messages, the form's widgets, the files written, and the worker's atomic
 * fields. Each test builds its own fixture and window and connects through
 * WindowFixture::connectWindow when it needs a device. Many tests also start a capture first,
 * because saving and several refusals depend on one running. Faults such as unanswered commands,
 * failing reads or an unplug are injected through the fixture before or during the step under
 * test. Asynchronous results are awaited with QTRY macros or WindowFixture::settle rather than
 * read at once.
 */
#include <mutex>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "HexBytes.h"
#include "KeepRatioWidget.h"
#include "SmallFileSystem.h"
#include "WindowFixture.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

// Returns the item texts in index order, so a comparison also checks the order in which the window
// listed them; an empty box gives an empty list.
QStringList comboTexts(const QComboBox *box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) {
        texts << box->itemText(i);
    }
    return texts;
}

// Lists the names in the directory without . and ..; QDir::Hidden is not passed, so hidden entries
// are not listed, and a missing directory gives an empty list.
QStringList entries(const QString &directory) {
    return QDir(directory).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
}

// Fills the Save page and presses Save.
void requestSave(MainWindow &window, const QString &directory, const QString &name, const QString &frames,
                 bool media = false) {
    // Data output is always checked; media turns pictures and video on together, and false turns
    // both off, so choices left by an earlier call do not carry over.
    Ui::MainWindow *ui = window.form();
    ui->lineEdit_savepath->setText(directory);
    ui->lineEdit_savename->setText(name);
    ui->comboBox_saveframes->setCurrentText(frames);
    ui->checkBox_data->setChecked(true);
    ui->checkBox_picture->setChecked(media);
    ui->checkBox_video->setChecked(media);
    window.form()->pushButton_save->click();
}

// How many range and bias parameter commands the instrument has received (among the latest it keeps).
int parameterCommands(WindowFixture &fixture) {
    int count = 0;
    for (const Bytes &command : fixture.instrument().receivedCommands()) {
        // The size check runs first so that reading the third byte never goes past a short
        // command; a command counts only when its first three bytes match, so with no match the
        // count is 0.
        count += command.size() > 2 && command[0] == 0xFF && command[1] == 0xAA && command[2] == 0xB0 ? 1 : 0;
    }
    return count;
}

// A capture has produced output once the image view's label holds a pixmap; before the first frame
// it is null.
bool frameShown(MainWindow &window) {
    return !window.imageView()->label()->pixmap().isNull();
}

void startCaptureAndWaitForFrames(MainWindow &window) {
    // A QVERIFY failing inside this helper returns from the helper only, not from the calling
    // test.
    WindowFixture::press(window, window.form()->pushButton_play);
    QVERIFY(window.isCapturing());
    // Waits for the first frame to reach the view, so later steps that need a running capture,
    // such as saving, are not refused for lack of data.
    QTRY_VERIFY(frameShown(window));
}

}  // namespace

class TestInstrumentControl : public QObject {
    Q_OBJECT

private slots:
    // The fixture's own instrument lists as VANTIKO; a second serial added to the link must show
    // after it, in that order.
    void discoveryListsTheAttachedDevices() {
        WindowFixture fixture;
        fixture.link().addDevice("OTHER01");
        MainWindow window(fixture.usbLink());
        QTRY_COMPARE(comboTexts(window.form()->comboBox), QStringList({"VANTIKO", "OTHER01"}));
    }

    // The instrument reports an empty serial for two enumerations; meanwhile the box shows a
    // seconds counter, 0 s and then 1 s, before the serial appears.
    void discoveryWaitsForSerialNumbers() {
        WindowFixture fixture;
        fixture.instrument().setSerialEmptyForEnumerations(2);
        MainWindow window(fixture.usbLink());
        QTRY_COMPARE(comboTexts(window.form()->comboBox), QStringList({"Read information: 0 s"}));
        QTRY_COMPARE(comboTexts(window.form()->comboBox), QStringList({"Read information: 1 s"}));
        QTRY_COMPARE(comboTexts(window.form()->comboBox), QStringList({"VANTIKO"}));
    }

    // With the serial never filled in, discovery counts up to 10 s, eleven ticks counting from 0
    // s, and then adds an incomplete-info entry; the 15 s timeout leaves room for all the ticks.
    void discoveryGivesUpAfterElevenTicks() {
        WindowFixture fixture;
        fixture.instrument().setSerialEmptyForEnumerations(1000);
        MainWindow window(fixture.usbLink());
        QTRY_COMPARE_WITH_TIMEOUT(comboTexts(window.form()->comboBox),
                                  QStringList({"Read information: 10 s", "Incomplete device info"}), 15000);
    }

    // The link is unplugged before the window exists, so connecting fails and the button keeps its
    // Connect text.
    void noDeviceMeansNoConnection() {
        WindowFixture fixture;
        fixture.link().unplug();
        MainWindow window(fixture.usbLink());
        QTRY_COMPARE(comboTexts(window.form()->comboBox), QStringList({"No Devices"}));
        QVERIFY(!WindowFixture::connectWindow(window));
        QCOMPARE(fixture.lastMessage(), QStringLiteral("No Device Connected"));
        QCOMPARE(window.form()->pushButton_Connect->text(), QStringLiteral("Connect"));
    }

    // Only a device with the expected serial is opened; a different serial on its own still gives
    // the no-device message.
    void anotherSerialNumberIsNotOpened() {
        WindowFixture fixture;
        fixture.link().unplug();
        fixture.link().addDevice("OTHER01");
        MainWindow window(fixture.usbLink());
        QVERIFY(!WindowFixture::connectWindow(window));
        QCOMPARE(fixture.lastMessage(), QStringLiteral("No Device Connected"));
    }

    // A handshake that gets no answer fails the connection, and the play controls stay hidden
    // afterwards.
    void unansweredHandshakeClosesTheLink() {
        WindowFixture fixture;
        // Only the first command is left unanswered, so the later connect attempt in this test
        // gets its answer.
        fixture.instrument().leaveCommandsUnanswered(1);
        MainWindow window(fixture.usbLink());
        QVERIFY(!WindowFixture::connectWindow(window));
        QCOMPARE(fixture.lastMessage(), QStringLiteral("No Device Connected"));
        QVERIFY(window.form()->widget_play->isHidden());
        QVERIFY(WindowFixture::connectWindow(window));  // the failed attempt released the device
    }

    // Each row pairs a battery code with the gauge width in pixels it should give: the lowest code
    // gives an empty bar, the highest gives the full 16, and 2300 lies between at 7.
    void connectShowsTheBatteryGauge_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("width");
        QTest::newRow("empty") << 2048 << 0;
        QTest::newRow("2300") << 2300 << 7;
        QTest::newRow("full") << 2576 << 16;
    }
    void connectShowsTheBatteryGauge() {
        QFETCH(int, code);
        QFETCH(int, width);
        WindowFixture fixture;
        fixture.instrument().setBatteryCode(static_cast<std::uint16_t>(code));
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        QCOMPARE(window.form()->pushButton_Connect->text(), QStringLiteral("Disconnect"));
        QVERIFY(!window.form()->widget_play->isHidden());
        QVERIFY(!window.form()->widget_bat->isHidden());
        // The width depends on the code, while the height stays 10 in all three rows.
        QCOMPARE(window.form()->widget_31->width(), width);
        QCOMPARE(window.form()->widget_31->height(), 10);
    }

    // After a disconnect, a direct battery read must send nothing: the instrument's received
    // command count is compared before and after the event loop settles.
    void batteryQueryAfterDisconnectTouchesNoLink() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        WindowFixture::press(window, window.form()->pushButton_Connect);
        QVERIFY(!window.isConnected());
        const auto commandsBefore = fixture.instrument().receivedCommands().size();
        window.session().readBattery();
        WindowFixture::settle(window);
        QCOMPARE(fixture.instrument().receivedCommands().size(), commandsBefore);
    }

    // Each row pairs a range button and a polarity with the exact parameter command expected, plus
    // the integration time and capacitance the worker should then hold; the command bytes are
    // compared whole.
    void settingSendsTheParameterCommand_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<bool>("positive");
        QTest::addColumn<Bytes>("command");
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("capacitance");
        QTest::newRow("100 nA positive") << "radioButton_100" << true
                                         << bytesOf("FF AA B0 01 00 0D 00 1C 80 07 01 0B B3 06 25 08 9E 08 9E 40 0D")
                                         << 91200.0 << 9.6;
        QTest::newRow("1 nA negative") << "radioButton_1" << false
                                       << bytesOf("FF AA B0 01 00 0D 01 64 40 03 00 0B B3 06 25 08 9E 08 9E 44 0D")
                                       << 1140000.0 << 1.2;
    }
    void settingSendsTheParameterCommand() {
        QFETCH(QString, range);
        QFETCH(bool, positive);
        QFETCH(Bytes, command);
        QFETCH(double, time);
        QFETCH(double, capacitance);
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        auto *button = window.findChild<QRadioButton *>(range);
        // The text arguments go to Von, Voff and the two bias fields, in that order, which is why
        // the summary below reads Von:10, Voff:-5 and both biases 0.
        WindowFixture::applySetting(window, button, "10", "-5", "0", "0", positive);
        QCOMPARE(fixture.lastMessage(), QStringLiteral("Setting successful."));
        // receivedCommands().back() is the latest command received, so the parameter command must
        // be the last one sent.
        QCOMPARE(fixture.instrument().receivedCommands().back(), command);
        ReceiverThread &worker = workerOf(window.session());
        QCOMPARE(worker.m_integralTime.load(), time);
        QCOMPARE(worker.m_integralCurrent.load(), capacitance);
        QCOMPARE(worker.m_currentMode.load(), positive);
        // The positive row uses the 100 button and the negative row the 1 button, so the expected
        // range follows from positive alone.
        const int expectedRange = positive ? 100 : 1;
        QCOMPARE(worker.m_currentRange.load(), expectedRange);
        // The full-on reference starts with the range itself, read back as a double.
        QCOMPARE(worker.fullOnReference().front(), double(expectedRange));
        QVERIFY(window.settingsSummary().startsWith(
            QStringLiteral("Current:%1\nVbias1:0\nVbias2:0\nVon:10\nVoff:-5\n").arg(expectedRange)));
        // The model line ends with a space before the line end, and the check is on that exact
        // text.
        QVERIFY(window.settingsSummary().endsWith(positive ? "Model: positive \n" : "Model: negative \n"));
    }

    // The range changes even though the command is never acknowledged, while the frame rate reads
    // 15 and the integration time stays 0.0.
    void unansweredSettingFailsButKeepsTheNewRange() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        fixture.instrument().leaveCommandsUnanswered(1);
        WindowFixture::applySetting(window, window.form()->radioButton_10, "10", "-5", "0", "0");
        QCOMPARE(fixture.lastMessage(), QStringLiteral("Setting failed"));
        QCOMPARE(workerOf(window.session()).m_currentRange.load(), 10);
        QCOMPARE(workerOf(window.session()).m_videoFps.load(), 15);
        QCOMPARE(workerOf(window.session()).m_integralTime.load(), 0.0);  // only an acknowledged setting changes these
    }

    // A typed gear of 2.5 shows the range row and gives integration count 72960 and gear code 4;
    // the worker's integer range holds 2 while the summary keeps the typed 2.5.
    void optionalGearRange() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        window.form()->lineEdit_gear->setText("2.5");
        WindowFixture::applySetting(window, window.form()->radioButton_optional_gear, "10", "-5", "0", "0");
        QVERIFY(!window.form()->widget_range->isHidden());
        QCOMPARE(window.integrationCount(), 72960);
        QCOMPARE(window.gearCode(), 4);
        QCOMPARE(workerOf(window.session()).m_currentRange.load(), 2);
        QVERIFY(window.settingsSummary().startsWith("Current:2.5\n"));
    }

    // An empty Voff field is refused before any command goes out; after that, a running capture
    // disables the Setting button.
    void settingIsRefusedWhenIncompleteOrCapturing() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        WindowFixture::applySetting(window, window.form()->radioButton_100, "10", "", "0", "0");
        QCOMPARE(fixture.lastMessage(), QStringLiteral("input fields are empty"));
        QCOMPARE(parameterCommands(fixture), 0);
        startCaptureAndWaitForFrames(window);
        QVERIFY(!window.form()->pushButton_set->isEnabled());
        // Pressing the disabled button does nothing: no message, no parameter command.
        const qsizetype messagesBefore = fixture.messages.size();
        window.form()->pushButton_set->click();
        WindowFixture::settle(window);
        QCOMPARE(fixture.messages.size(), messagesBefore);
        QCOMPARE(parameterCommands(fixture), 0);
        // No press can reach the page's own refusal while capturing (the button is disabled for as long as a
        // capture runs), so it is asked directly.
        window.handle_set_button_click();
        WindowFixture::settle(window);
        QCOMPARE(fixture.lastMessage(), QStringLiteral("Setting is not available during data collection."));
        QCOMPARE(parameterCommands(fixture), 0);
        // Pressing play again ends the capture, and Setting is enabled again.
        WindowFixture::press(window, window.form()->pushButton_play);
        QVERIFY(window.form()->pushButton_set->isEnabled());
    }

    // Clicked while the operations before them still ran: each is checked when its turn comes and answered
    // as the click would have been answered then.
    void clicksQueuedBehindACaptureStartAreRefused() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        Ui::MainWindow *ui = window.form();
        ui->radioButton_100->setChecked(true);
        ui->lineEdit_von->setText("10");
        ui->lineEdit_voff->setText("-5");
        ui->lineEdit_vc->setText("0");
        ui->lineEdit_vd->setText("0");
        // The first Setting waits for an acknowledgement that does not come; play, Setting and Connect queue
        // up behind it.
        QVERIFY(fixture.control("unanswered-settings=1"));
        // The four clicks are issued in one turn, and settle lets them run one after another, each
        // checked against the state the previous one left.
        ui->pushButton_set->click();
        ui->pushButton_play->click();
        ui->pushButton_set->click();
        ui->pushButton_Connect->click();
        WindowFixture::settle(window);
        // The first Setting fails for lack of an answer, then play starts a capture, so the second
        // Setting is refused; Connect while running answers Device is running instead of
        // disconnecting.
        QCOMPARE(fixture.messages, QStringList({"Setting failed", "Setting is not available during data collection.",
                                                "Device is running"}));
        // Only the first Setting reached the instrument, so exactly one parameter command is
        // counted.
        QCOMPARE(parameterCommands(fixture), 1);
        QVERIFY(window.isCapturing());
        QVERIFY(window.isConnected());
        QTRY_VERIFY(frameShown(window));
    }

    // A 1000-frame save is cut off once the progress bar shows that writing has begun; the message
    // must give the number of frames kept and the run folder.
    void saveInterruptedByAnUnplugSaysWhatWasKept() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        QTemporaryDir saves;
        QVERIFY(WindowFixture::connectWindow(window));
        startCaptureAndWaitForFrames(window);
        requestSave(window, saves.path(), "cut", "1000");
        QTRY_VERIFY(window.form()->progressBar->value() > 0);
        fixture.link().unplug();
        QTRY_COMPARE(window.form()->label_savestate->text(), QStringLiteral("Save failed"));
        const QStringList interruption = fixture.messages.filter("Save interrupted");
        QCOMPARE(interruption.size(), 1);
        // The first group is the number of frames written before the unplug, which depends on
        // timing, so only its form is checked; the second group must be the run folder with native
        // separators.
        const QRegularExpression text(
            QStringLiteral("^Save interrupted: the instrument was disconnected\\.\n"
                           "(\\d+) of 1000 frames were saved in (.+)\\.$"));
        const QRegularExpressionMatch match = text.match(interruption.first());
        QVERIFY2(match.hasMatch(), qPrintable(interruption.first()));
        QCOMPARE(match.captured(2), QDir::toNativeSeparators(saves.path() + "/cut"));
        // The disconnect message appears as well, but no write error, since the save stopped
        // because of the device and not the disk.
        QVERIFY(fixture.messages.contains("Device disconnected."));
        QVERIFY(!fixture.messages.filter("could not write").size());

        // Plugged back in, the next save is taken.
        fixture.link().plug();
        // The same window reconnects once the device is plugged back in; the 10 s timeout below
        // lets the five-frame save finish.
        QVERIFY(WindowFixture::connectWindow(window));
        startCaptureAndWaitForFrames(window);
        requestSave(window, saves.path(), "again", "5");
        QTRY_COMPARE_WITH_TIMEOUT(window.form()->label_savestate->text(), QStringLiteral("Save success!"), 10000);
    }

    // Play, calibration and save each have their own refusal when there is no capture.
    void refusalsWithoutACapture() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        // Without a connection the play button is hidden, so no press can reach its refusal: it is asked directly.
        QVERIFY(window.form()->widget_play->isHidden());
        window.handle_play_button_click();
        WindowFixture::settle(window);
        QCOMPARE(fixture.lastMessage(), QStringLiteral("No Devices Connected."));
        WindowFixture::press(window, window.form()->pushButton_cali);
        QCOMPARE(fixture.lastMessage(), QStringLiteral("Please Start capture first!"));
        window.form()->pushButton_save->click();
        QCOMPARE(fixture.lastMessage(), QStringLiteral("Please start collecting data"));
    }

    // A count above 1000 or below 1 is refused with its own message, and text that is not a number
    // gets the same message as zero.
    void saveFrameCountIsChecked_data() {
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("message");
        QTest::newRow("above 1000") << "1200"
                                    << "The input value cannot exceed 1000! ";
        QTest::newRow("zero") << "0"
                              << "The input value cannot be less than 1! ";
        QTest::newRow("not a number") << "many"
                                      << "The input value cannot be less than 1! ";
    }
    void saveFrameCountIsChecked() {
        QFETCH(QString, count);
        QFETCH(QString, message);
        WindowFixture fixture;
        QTemporaryDir saves;
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        startCaptureAndWaitForFrames(window);
        window.form()->lineEdit_savepath->setText(saves.path());
        window.form()->comboBox_saveframes->setCurrentText(count);
        window.form()->pushButton_save->click();
        QCOMPARE(fixture.lastMessage(), message);
        // A refused count starts no save and writes nothing into the folder.
        QVERIFY(!workerOf(window.session()).saveInProgress());
        QVERIFY(QDir(saves.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // scan and scan_1 already exist, so the run must go into scan_2, with its files named after
    // that folder.
    void saveWritesTheWholeRun() {
        WindowFixture fixture;
        QTemporaryDir saves;
        QDir(saves.path()).mkdir("scan");
        QDir(saves.path()).mkdir("scan_1");
        MainWindow window(fixture.usbLink());
        Ui::MainWindow *ui = window.form();
        QVERIFY(WindowFixture::connectWindow(window));
        WindowFixture::applySetting(window, ui->radioButton_100, "10", "-5", "0", "0");
        startCaptureAndWaitForFrames(window);
        ui->lineEdit_savepath->setText(saves.path());
        ui->lineEdit_savename->setText("scan");
        ui->comboBox_saveframes->setCurrentText("5");
        ui->checkBox_data->setChecked(true);
        ui->checkBox_picture->setChecked(true);
        ui->checkBox_video->setChecked(true);
        window.form()->pushButton_save->click();
        window.form()->pushButton_save->click();  // a second run waits for the first
        QCOMPARE(fixture.lastMessage(), QStringLiteral("Please wait until the current save has finished."));
        QTRY_COMPARE(ui->label_savestate->text(), QStringLiteral("Save success!"));
        QTRY_VERIFY(!workerOf(window.session()).saveInProgress());
        // On success the progress bar reads exactly 100.
        QCOMPARE(ui->progressBar->value(), 100);

        const QString run = saves.path() + "/scan_2/";
        QFile parameters(run + "scan_2_SetParameterData.txt");
        QVERIFY(parameters.open(QIODevice::ReadOnly));
        QCOMPARE(parameters.readAll(),
                 QByteArray("Current:100\nVbias1:0\nVbias2:0\nVon:10\nVoff:-5\nModel: positive \n"));
        // QFileInfo::size gives 0 for a missing file, so this fails both when a file is absent and
        // when it is empty.
        for (const char *suffix : {"_current.csv", "_gray.csv", "_fulloff.csv", "_fullon.csv"}) {
            QVERIFY2(QFileInfo(run + "scan_2" + suffix).size() > 0, suffix);
        }
        QFile current(run + "scan_2_current.csv");
        QVERIFY(current.open(QIODevice::ReadOnly));
        // Five frames at 66 lines each give 330 line ends in the current file.
        QCOMPARE(current.readAll().count('\n'), 5 * 66);
        for (int k = 1; k <= 5; ++k) {
            QImage picture(run + QStringLiteral("pic/scan_2_%1.png").arg(k));
            QCOMPARE(picture.size(), QSize(64, 64));
        }
        // Pictures are numbered from 1 up to the frame count, so a sixth file would mean an extra
        // frame was written.
        QVERIFY(!QFile::exists(run + "pic/scan_2_6.png"));

        // ffprobe must be on the path: if it cannot start, waitForFinished returns false and the
        // test fails. Its csv output lists codec, width, height and the counted frames.
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0",
                                run + "scan_2_output_video.mp4"});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("mpeg4,64,64,5"));
    }

    // Blank names get one message; any name with a slash, a backslash, two dots or a control
    // character such as a newline, tab or escape gets the other, and so does an absolute path.
    void saveNameIsChecked_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const QString blank = QStringLiteral("Please enter a save name");
        const QString unsafe = QStringLiteral("The save name cannot contain / \\ .. or control characters");
        QTest::newRow("empty") << "" << blank;
        QTest::newRow("blank") << " \t " << blank;
        QTest::newRow("parent folder") << "../escape" << unsafe;
        QTest::newRow("only dots") << ".." << unsafe;
        QTest::newRow("dots inside") << "scan..2" << unsafe;
        QTest::newRow("slash") << "runs/scan" << unsafe;
        QTest::newRow("absolute") << "/tmp/scan" << unsafe;
        QTest::newRow("backslash") << "runs\\scan" << unsafe;
        QTest::newRow("line end") << "scan\nnext" << unsafe;
        QTest::newRow("tab inside") << "scan\t2" << unsafe;
        QTest::newRow("escape character") << QStringLiteral("scan\x1b[2J") << unsafe;
    }
    void saveNameIsChecked() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        WindowFixture fixture;
        QTemporaryDir parent;
        const QString saves = parent.filePath(QStringLiteral("saves"));
        QVERIFY(QDir().mkpath(saves));
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        startCaptureAndWaitForFrames(window);
        requestSave(window, saves, name, QStringLiteral("1"));
        QCOMPARE(fixture.lastMessage(), message);
        QVERIFY(!workerOf(window.session()).saveInProgress());
        // The short wait gives a wrongly started save time to create something before the folders
        // are listed.
        QTest::qWait(100);
        QCOMPARE(entries(saves), QStringList());
        // The parent must hold only the saves folder, so a name like ../escape created nothing
        // beside it.
        QCOMPARE(entries(parent.path()), QStringList{QStringLiteral("saves")});
    }

    // The name holds %1 and %L1 placeholders, so if it were passed through QString::arg, the
    // folder and file names would come out changed.
    void saveNameStaysAsTyped() {
        WindowFixture fixture;
        QTemporaryDir saves;
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        startCaptureAndWaitForFrames(window);
        const QString name = QStringLiteral("%1 run %2 %L1");
        // The second save with the same name finds the first folder and gets the _1 suffix, so
        // each run is checked under its own folder name.
        for (const QString &run : {name, name + QStringLiteral("_1")}) {
            window.form()->label_savestate->clear();
            requestSave(window, saves.path(), name, QStringLiteral("1"));
            QTRY_COMPARE(window.form()->label_savestate->text(), QStringLiteral("Save success!"));
            QTRY_VERIFY(!workerOf(window.session()).saveInProgress());
            QVERIFY2(
                QFileInfo(saves.filePath(run + QLatin1Char('/') + run + QStringLiteral("_current.csv"))).size() > 0,
                qPrintable(run));
            QVERIFY(
                QFile::exists(saves.filePath(run + QLatin1Char('/') + run + QStringLiteral("_SetParameterData.txt"))));
        }
        QCOMPARE(entries(saves.path()), (QStringList{name, name + QStringLiteral("_1")}));
        // Successful saves add no message at all.
        QVERIFY(fixture.messages.isEmpty());
    }

    // Covers two ways for writing to fail: a 64 KiB file system filling up, or a target path below
    // a regular file.
    void failedSaveIsReportedOnce_data() {
        QTest::addColumn<bool>("fullDisk");
        QTest::addColumn<QString>("reason");
        QTest::newRow("disk full while writing") << true << "No space left on device";
        QTest::newRow("folder below a file") << false << "Not a directory";
    }
    void failedSaveIsReportedOnce() {
        QFETCH(bool, fullDisk);
        QFETCH(QString, reason);
        const SmallFileSystem disk("64k");
        // Only the full-disk row needs the mounted file system; the other row runs without it.
        if (fullDisk && !disk.isMounted()) {
            QSKIP("a small file system can only be mounted as root");
        }
        QTemporaryDir scratch;
        QString directory = disk.path();
        if (!fullDisk) {
            QFile blocker(scratch.filePath(QStringLiteral("blocker")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            // A path below a plain file cannot be created, which gives the Not a directory reason.
            directory = blocker.fileName() + QStringLiteral("/runs");
        }
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        Ui::MainWindow *ui = window.form();
        QSignalSpy ends(&window.session(), &InstrumentSession::saveFinished);
        QVERIFY(WindowFixture::connectWindow(window));
        startCaptureAndWaitForFrames(window);

        // Five frames of data, pictures and video do not fit into 64 KiB.
        requestSave(window, directory, QStringLiteral("scan"), QStringLiteral("5"), true);
        // saveFinished carries a success flag, and the first end must report false.
        QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 1, 10000);
        QCOMPARE(ends.at(0).at(0).toBool(), false);
        QCOMPARE(ui->label_savestate->text(), QStringLiteral("Save failed"));
        QCOMPARE(fixture.messages.size(), 1);
        const QString message = fixture.messages.front();
        // The message must name a path inside the target directory and end with the system's
        // reason on its own line.
        QVERIFY2(message.startsWith(QStringLiteral("Save failed: could not write ") + directory + QLatin1Char('/')),
                 qPrintable(message));
        QVERIFY2(message.endsWith(QLatin1Char('\n') + reason), qPrintable(message));
        // Nothing later overwrites it, and acquisition goes on.
        QTRY_VERIFY(!workerOf(window.session()).saveInProgress());
        // The spy is created only after the failure, so it counts frames that arrive after the
        // save ended; five of them show that acquisition went on.
        QSignalSpy frames(&window.session(), &InstrumentSession::frameReady);
        QTRY_VERIFY(frames.size() >= 5);
        QCOMPARE(ui->label_savestate->text(), QStringLiteral("Save failed"));
        QCOMPARE(fixture.messages.size(), 1);
        QVERIFY(window.isCapturing());

        // The next save into a folder with room works.
        requestSave(window, scratch.path(), QStringLiteral("next"), QStringLiteral("2"), true);
        QTRY_COMPARE_WITH_TIMEOUT(ui->label_savestate->text(), QStringLiteral("Save success!"), 10000);
        // The second save reports success and adds no message, so the one failure message is still
        // the only one.
        QCOMPARE(ends.size(), 2);
        QCOMPARE(ends.at(1).at(0).toBool(), true);
        QCOMPARE(fixture.messages.size(), 1);
        // Two frames requested give two pictures in the run's pic folder.
        QCOMPARE(QDir(scratch.filePath(QStringLiteral("next/pic"))).entryList(QDir::Files).size(), 2);
    }

    // The first window is destroyed at the end of its block, and a second window on the same
    // fixture must read back the form and worker values it left.
    void settingsSurviveARestart() {
        WindowFixture fixture;
        {
            MainWindow window(fixture.usbLink());
            Ui::MainWindow *ui = window.form();
            ui->comboBox_saveframes->setCurrentText("30");
            ui->lineEdit_savepath->setText("/data/runs");
            ui->lineEdit_savename->setText("scan");
            ui->lineEdit_von->setText("10");
            ui->lineEdit_voff->setText("-5");
            ui->lineEdit_vc->setText("0.5");
            ui->lineEdit_vd->setText("0.5");
            ui->radioButton_10->setChecked(true);
            ui->checkBox_negative->setChecked(true);
            ui->checkBox_data->setChecked(false);
            ui->checkBox_video->setChecked(true);
            ui->checkBox_hdf5->setChecked(true);
            // The worker's fields are set directly, so the test also checks that they are stored
            // on exit and restored on start.
            workerOf(window.session()).m_integralTime = 912000.0;
            workerOf(window.session()).m_integralCurrent = 9.6;
            workerOf(window.session()).m_currentRange = 10;
            workerOf(window.session()).m_currentMode = false;
        }
        MainWindow window(fixture.usbLink());
        Ui::MainWindow *ui = window.form();
        QCOMPARE(ui->comboBox_saveframes->currentText(), QStringLiteral("30"));
        QCOMPARE(ui->lineEdit_savepath->text(), QStringLiteral("/data/runs"));
        QCOMPARE(ui->lineEdit_savename->text(), QStringLiteral("scan"));
        QCOMPARE(ui->lineEdit_vc->text(), QStringLiteral("0.5"));
        QVERIFY(ui->radioButton_10->isChecked());
        QCOMPARE(window.selectedCurrentRange(), 10.0);
        QVERIFY(ui->checkBox_negative->isChecked());
        QVERIFY(!ui->checkBox_positive->isChecked());
        QVERIFY(ui->checkBox_data->isChecked());  // a stored false never unchecks
        QVERIFY(ui->checkBox_video->isChecked());
        QVERIFY(ui->checkBox_hdf5->isChecked());
        QVERIFY(!ui->checkBox_picture->isChecked());
        QCOMPARE(window.settingsSummary(),
                 QStringLiteral("Current:10\nVbias1:0.5\nVbias2:0.5\nVon:10\nVoff:-5\nModel : negative"));
        QCOMPARE(workerOf(window.session()).m_integralTime.load(), 912000.0);
        QCOMPARE(workerOf(window.session()).m_integralCurrent.load(), 9.6);
        QCOMPARE(workerOf(window.session()).m_currentRange.load(), 10);
        QCOMPARE(workerOf(window.session()).m_currentMode.load(), false);
    }

    // With nothing stored, the frame count reads 0, the 500 button is checked and the worker's
    // range is 0.
    void firstStartWithAnEmptyStore() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        QCOMPARE(window.form()->comboBox_saveframes->currentText(), QStringLiteral("0"));
        QVERIFY(window.form()->radioButton_500->isChecked());
        QVERIFY(window.settingsSummary().startsWith("Current:500\n"));
        QCOMPARE(workerOf(window.session()).m_currentRange.load(), 0);
    }

    // An unplug during a capture stops it, drops the connection, hides the play controls and
    // leaves the worker loop Paused.
    void unpluggingDuringACaptureEndsItCleanly() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        startCaptureAndWaitForFrames(window);
        fixture.link().unplug();
        QTRY_COMPARE(fixture.lastMessage(), QStringLiteral("Device disconnected."));
        QVERIFY(!window.isCapturing());
        QVERIFY(!window.isConnected());
        QCOMPARE(window.form()->pushButton_Connect->text(), QStringLiteral("Connect"));
        QVERIFY(window.form()->widget_play->isHidden());
        QCOMPARE(workerOf(window.session()).phase(), ReceiverThread::LoopPhase::Paused);
    }

    // A new device appearing in the list does not disturb an open connection.
    void anotherDeviceComingLeavesTheConnectionAlone() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        fixture.link().addDevice("OTHER01");
        QTRY_COMPARE(comboTexts(window.form()->comboBox), QStringList({"VANTIKO", "OTHER01"}));
        QVERIFY(window.isConnected());
        QVERIFY(!fixture.messages.contains("Device disconnected."));
    }

    // Reads that fail many times in a row end both the capture and the connection with the error
    // message.
    void readFailuresEndCaptureAndConnection() {
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        startCaptureAndWaitForFrames(window);
        fixture.instrument().failReads(1000);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.lastMessage(), QStringLiteral("Error Occurred."), 10000);
        QVERIFY(!window.isCapturing());
        QVERIFY(!window.isConnected());
        QCOMPARE(window.form()->pushButton_Connect->text(), QStringLiteral("Connect"));
    }

    void deviceLostWithoutNoticeEndsCaptureAndConnection() {
        // The instrument goes away and no device-change event says so: only its failing status calls do.
        WindowFixture fixture;
        MainWindow window(fixture.usbLink());
        QVERIFY(WindowFixture::connectWindow(window));
        startCaptureAndWaitForFrames(window);
        // With an empty callback, the unplug raises no notice; the 10 s timeout leaves time for
        // the status calls to fail.
        fixture.link().setDeviceChangeCallback({});
        fixture.link().unplug();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.lastMessage(), QStringLiteral("Error Occurred."), 10000);
        QVERIFY(!window.isCapturing());
        QVERIFY(!window.isConnected());
        QVERIFY(!fixture.messages.contains(QStringLiteral("Device disconnected.")));
    }
};

// Creates the application object the widgets need and runs each private slot as a test, with each
// _data slot feeding its rows to the test of the same name.
QTEST_MAIN(TestInstrumentControl)
#include "tst_instrumentcontrol.moc"
