// Files of a save run that cannot be written: a full disk (a real small file system, when the test may mount
// one) and folders that cannot be created. Each failure comes back with the file and the system's reason, and
// gives up only the file that failed: the run's other files are still written to the end.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/videoio.hpp>

#include "CsvExport.h"
#include "MediaSaver.h"
#include "Mp4Structure.h"
#include "ReceiverTestSupport.h"
#include "ReceiverThread.h"
#include "SaveRun.h"
#include "SmallFileSystem.h"
#include "TextFile.h"

using namespace receivertest;

namespace {

const QString kNoSpace = QStringLiteral("No space left on device");

QImage grayPicture(int level) {
    QImage image(64, 64, QImage::Format_Grayscale8);
    image.fill(level);
    return image;
}

// The gray level of frame `sequence` (1, 2, ...) of a media run: each frame its own.
int levelOf(int sequence) {
    return 30 * sequence + 10;
}

// A save run "scan" in `directory` that writes `frames` frames as pictures and video only.
RunPlan mediaPlan(const QString &directory, int frames, bool pictures, bool video) {
    RunPlan plan;
    plan.directory = directory;
    plan.name = QStringLiteral("scan");
    plan.settingsSummary = QStringLiteral("Current:100\n");
    plan.frames = frames;
    plan.pictures = pictures;
    plan.video = video;
    return plan;
}

RecordedFrame mediaFrame(int sequence) {
    RecordedFrame frame;
    frame.sequence = sequence;
    frame.image = grayPicture(levelOf(sequence));
    return frame;
}

// Why the video at `path` is not a complete MP4 of `frames` frames; empty when it is.
QString videoProblem(const QString &path, int frames) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return file.errorString();
    }
    const Mp4Structure structure = Mp4Structure::read(file);
    if (!structure.isComplete()) {
        return structure.problem();
    }
    if (structure.sampleCount() != std::optional<quint32>(frames)) {
        return QStringLiteral("it holds %1 frames").arg(structure.sampleCount().value_or(0));
    }
    return QString();
}

// Why the picture folder `folder` does not hold exactly the pictures scan_1.png ... of `frames` frames, each
// of its frame's level; empty when it does.
QString picturesProblem(const QString &folder, int frames) {
    const QStringList files = QDir(folder).entryList(QDir::Files);
    if (files.size() != frames) {
        return QStringLiteral("%1 pictures: %2").arg(files.size()).arg(files.join(QLatin1Char(' ')));
    }
    for (int sequence = 1; sequence <= frames; ++sequence) {
        const QString name = QStringLiteral("scan_%1.png").arg(sequence);
        const QImage picture(folder + QLatin1Char('/') + name);
        if (picture.size() != QSize(64, 64) || qGray(picture.pixel(10, 20)) != levelOf(sequence)) {
            return name + QStringLiteral(" is not frame %1").arg(sequence);
        }
    }
    return QString();
}

// Sets an environment variable for as long as it lives.
class EnvironmentSetting {
public:
    EnvironmentSetting(const char *name, const QByteArray &value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvironmentSetting() {
        if (m_wasSet) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    EnvironmentSetting(const EnvironmentSetting &) = delete;
    EnvironmentSetting &operator=(const EnvironmentSetting &) = delete;

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_old;
};

}  // namespace

class TestSaveFailures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void csvFileOnAFullDisk_data();
    void csvFileOnAFullDisk();
    void csvFileBelowAFile();
    void mediaOnAFullDisk_data();
    void mediaOnAFullDisk();
    void oneKindOfMediaFailsTheOtherGoesOn_data();
    void oneKindOfMediaFailsTheOtherGoesOn();
    void videoIsJudgedWithoutAVideoReader();
    void runReportsItsFirstFailureThenTheNextRunWorks();
    void hdf5RunOnADiskThatFills();

private:
    QTemporaryDir m_settingsDir;
};

void TestSaveFailures::initTestCase() {
    QVERIFY(m_settingsDir.isValid());
    isolateSettings(m_settingsDir.path());
}

void TestSaveFailures::csvFileOnAFullDisk_data() {
    QTest::addColumn<bool>("frames");
    QTest::addColumn<bool>("fillFirst");
    // A file that does not fit (two frames are about 100 KiB) and a disk already full.
    QTest::newRow("frames, disk fills while writing") << true << false;
    QTest::newRow("frames, disk full") << true << true;
    QTest::newRow("reference, disk full") << false << true;
}

void TestSaveFailures::csvFileOnAFullDisk() {
    QFETCH(bool, frames);
    QFETCH(bool, fillFirst);
    const SmallFileSystem disk;
    if (!disk.isMounted()) {
        QSKIP("a small file system can only be mounted as root");
    }
    if (fillFirst) {
        QVERIFY(disk.fill());
    }
    const QString path = disk.path() + QStringLiteral("/run/run.csv");
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("File error after attempt to write: ") + kNoSpace));
    const SaveResult result =
        frames ? CsvExport::writeFrames(path, std::vector<std::vector<double>>(2, std::vector<double>(4096, -74.9959)),
                                        {QStringLiteral("A"), QStringLiteral("B")})
               : CsvExport::writeReference(path, std::vector<double>(4096, 150.0));
    QVERIFY(result);
    QCOMPARE(result->file, path);
    QCOMPARE(result->reason, kNoSpace);
    // What was written before the disk filled stays.
    QVERIFY(QFile::exists(path));
}

void TestSaveFailures::csvFileBelowAFile() {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath(QStringLiteral("blocker/run/run_gray.csv"));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Could not open file for writing: ") + path));
    const SaveResult result = CsvExport::writeFrames(path, {std::vector<double>(4096, 1.0)}, {});
    QVERIFY(result);
    QCOMPARE(result->file, path);
    QVERIFY2(!result->reason.isEmpty(), "the system's reason is given");
}

void TestSaveFailures::mediaOnAFullDisk_data() {
    QTest::addColumn<bool>("pictures");
    QTest::addColumn<bool>("video");
    QTest::newRow("pictures") << true << false;
    QTest::newRow("video") << false << true;
}

void TestSaveFailures::mediaOnAFullDisk() {
    QFETCH(bool, pictures);
    QFETCH(bool, video);
    const SmallFileSystem disk;
    if (!disk.isMounted()) {
        QSKIP("a small file system can only be mounted as root");
    }
    QVERIFY(QDir(disk.path()).mkpath(QStringLiteral("scan/pic")));
    QVERIFY(disk.fill());

    MediaRun run;
    run.savePath = disk.path();
    run.saveName = QStringLiteral("scan");
    run.frames = 3;
    run.pictures = pictures;
    run.video = video;
    MediaSaver saver;
    MediaSaver::Outcome outcome = MediaSaver::Outcome::Saved;
    for (int frame = 0; frame < run.frames && outcome == MediaSaver::Outcome::Saved; ++frame) {
        outcome = saver.save(grayPicture(40 * frame), run);
    }
    // A picture fails when written, the video at the latest when it is closed and checked.
    QCOMPARE(outcome, MediaSaver::Outcome::Failed);
    const std::vector<RunFailure> failures = saver.takeFailures();
    QCOMPARE(failures.size(), std::size_t(1));
    const SaveFailure &failure = failures.front().failure;
    QVERIFY2(failure.file.startsWith(disk.path() + QStringLiteral("/scan/")), qPrintable(failure.file));
    QCOMPARE(failure.reason, kNoSpace);
    QCOMPARE(saver.savedFrames(), 0);
}

void TestSaveFailures::oneKindOfMediaFailsTheOtherGoesOn_data() {
    QTest::addColumn<bool>("blockPictures");
    QTest::addColumn<bool>("blockVideo");
    QTest::newRow("nothing blocked") << false << false;
    QTest::newRow("pictures blocked") << true << false;
    QTest::newRow("video blocked") << false << true;
    QTest::newRow("both blocked") << true << true;
}

void TestSaveFailures::oneKindOfMediaFailsTheOtherGoesOn() {
    QFETCH(bool, blockPictures);
    QFETCH(bool, blockVideo);
    constexpr int kFrames = 5;
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString folder = directory.filePath(QStringLiteral("scan"));
    const QString pictures = folder + QStringLiteral("/pic");
    const QString video = folder + QStringLiteral("/scan_output_video.mp4");
    // A file where the picture folder goes, a folder where the video goes: neither can be made.
    QVERIFY(QDir(directory.path()).mkpath(QStringLiteral("scan")));
    if (blockPictures) {
        QFile blocker(pictures);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    if (blockVideo) {
        QVERIFY(QDir(folder).mkdir(QStringLiteral("scan_output_video.mp4")));
    }
    const int blocked = int(blockPictures) + int(blockVideo);
    for (int failure = 0; failure < blocked; ++failure) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Save failed")));
    }

    QList<RunFailure> reported;
    SaveRun run(mediaPlan(directory.path(), kFrames, true, true),
                [&reported](const RunFailure &failure) { reported << failure; });
    run.open();
    for (int sequence = 1; sequence <= kFrames; ++sequence) {
        run.write(mediaFrame(sequence));
        // While frames remain, the run is lost only once neither its pictures nor its video are written.
        if (sequence < kFrames) {
            QCOMPARE(run.lost(), blockPictures && blockVideo);
        }
    }
    run.finish({}, {});

    // The user hears of the first failure once; the marker stays and names each failed file once.
    QCOMPARE(reported.size(), blocked > 0 ? 1 : 0);
    const QString marker = readTextFile(folder + QStringLiteral("/scan.incomplete"));
    if (blocked == 0) {
        QCOMPARE(marker, QStringLiteral("<missing>"));
    } else {
        QCOMPARE(marker.count(QStringLiteral("The run failed")), blocked);
        QVERIFY2(!reported.at(0).failure.reason.isEmpty(), "the system's reason is given");
    }
    if (blockPictures) {
        QCOMPARE(marker.count(pictures + QLatin1Char(' ')), 1);
        QVERIFY(QFileInfo(pictures).isFile());
    } else {
        QVERIFY2(picturesProblem(pictures, kFrames).isEmpty(), qPrintable(picturesProblem(pictures, kFrames)));
    }
    if (blockVideo) {
        QCOMPARE(marker.count(video + QLatin1Char(' ')), 1);
        QVERIFY(QFileInfo(video).isDir());
    } else {
        QVERIFY2(videoProblem(video, kFrames).isEmpty(), qPrintable(videoProblem(video, kFrames)));
    }
    if (blocked == 1) {
        QCOMPARE(reported.at(0).failure.file, blockPictures ? pictures : video);
    }
}

void TestSaveFailures::videoIsJudgedWithoutAVideoReader() {
    // The video reader that could open the file is kept from MP4 files; the video writer is not.
    const EnvironmentSetting onlyAvi("OPENCV_FFMPEG_CAPTURE_OPTIONS", "format_whitelist;avi");
    constexpr int kFrames = 4;
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QList<RunFailure> reported;
    SaveRun run(mediaPlan(directory.path(), kFrames, false, true),
                [&reported](const RunFailure &failure) { reported << failure; });
    run.open();
    for (int sequence = 1; sequence <= kFrames; ++sequence) {
        run.write(mediaFrame(sequence));
    }
    run.finish({}, {});

    const QString video = directory.filePath(QStringLiteral("scan/scan_output_video.mp4"));
    cv::VideoCapture reader;
    QVERIFY2(!reader.open(QFile::encodeName(video).toStdString(), cv::CAP_FFMPEG),
             "the video reader still opens MP4 files: this test no longer shows anything");
    QVERIFY2(reported.isEmpty(), reported.isEmpty() ? "" : qPrintable(reported.at(0).failure.reason));
    QVERIFY(!run.failure());
    QVERIFY(!QFile::exists(directory.filePath(QStringLiteral("scan/scan.incomplete"))));
    QVERIFY2(videoProblem(video, kFrames).isEmpty(), qPrintable(videoProblem(video, kFrames)));
}

void TestSaveFailures::runReportsItsFirstFailureThenTheNextRunWorks() {
    const SmallFileSystem disk;
    if (!disk.isMounted()) {
        QSKIP("a small file system can only be mounted as root");
    }
    QTemporaryDir roomy;
    ReceiverThread worker;
    worker.m_currentRange = 150;
    QSignalSpy failures(&worker, &ReceiverThread::saveFailed);
    QSignalSpy ends(&worker, &ReceiverThread::saveFinished);

    // Driven directly, the worker writes at once; through its loop the writer thread does the same.
    const auto runTwoFrames = [&worker](const QString &directory, int id) {
        ReceiverThread::SaveRun run;
        run.directory = directory;
        run.name = QStringLiteral("scan");
        run.id = id;
        run.frames = 2;
        run.data = true;
        worker.startSaveRun(run);
        worker.renderFrame(uniformFrame(100));
        worker.renderFrame(uniformFrame(200));
    };
    QVERIFY(disk.fill());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Save failed")));
    runTwoFrames(disk.path(), 7);
    QCOMPARE(failures.size(), 1);
    // The run's first file is its marker: nothing of the run is written after it failed.
    QCOMPARE(failures.at(0).at(0).toInt(), 7);
    QCOMPARE(failures.at(0).at(2).toString(), disk.path() + QStringLiteral("/scan/scan.incomplete"));
    QCOMPARE(failures.at(0).at(3).toString(), kNoSpace);
    QVERIFY(!QFile::exists(disk.path() + QStringLiteral("/scan/scan_current.csv")));
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.at(0), (QList<QVariant>{7, false}));
    QVERIFY(!worker.saveInProgress());

    runTwoFrames(roomy.path(), 8);
    QCOMPARE(failures.size(), 1);
    QCOMPARE(ends.size(), 2);
    QCOMPARE(ends.at(1), (QList<QVariant>{8, true}));
    for (const char *suffix : {"_current.csv", "_gray.csv", "_fulloff.csv", "_fullon.csv"}) {
        QVERIFY2(QFileInfo(roomy.filePath(QStringLiteral("scan/scan") + QLatin1String(suffix))).size() > 0, suffix);
    }
}

void TestSaveFailures::hdf5RunOnADiskThatFills() {
    // Room for the folder, the marker, the parameter file and a few frames of 64 KiB: the disk fills mid-run.
    const SmallFileSystem disk("640k");
    if (!disk.isMounted()) {
        QSKIP("a small file system can only be mounted as root");
    }
    ReceiverThread worker;
    worker.m_currentRange = 150;
    QSignalSpy failures(&worker, &ReceiverThread::saveFailed);
    QSignalSpy ends(&worker, &ReceiverThread::saveFinished);
    ReceiverThread::SaveRun run;
    run.directory = disk.path();
    run.name = QStringLiteral("long");
    run.id = 3;
    run.frames = 1000;
    run.hdf5 = true;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Save failed")));
    worker.startSaveRun(run);
    int rendered = 0;
    while (ends.isEmpty() && rendered < 1000) {
        worker.renderFrame(uniformFrame(100 + rendered));
        ++rendered;
    }
    // Reported as soon as the file could not take a frame (the library holds about a megabyte of frames
    // before it writes them out), and the run ended then: nothing else was left to write. Its marker stays
    // and says why.
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.at(0).at(1).toString(), QStringLiteral("Save failed: could not write the HDF5 file."));
    QCOMPARE(failures.at(0).at(2).toString(), disk.path() + QStringLiteral("/long/long.h5"));
    QCOMPARE(failures.at(0).at(3).toString(), kNoSpace);
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.at(0), (QList<QVariant>{3, false}));
    QVERIFY2(rendered > 2 && rendered < 100, qPrintable(QString::number(rendered)));
    QVERIFY(!worker.saveInProgress());
    const QString marker = readTextFile(disk.path() + QStringLiteral("/long/long.incomplete"));
    QVERIFY2(marker.contains(QStringLiteral("long.h5")), qPrintable(marker));
}

QTEST_GUILESS_MAIN(TestSaveFailures)
#include "tst_save_failures.moc"
