// The MP4 container check: a video as the video writer leaves it is complete and counts its frames; the same
// file cut short, emptied, zeroed or missing one of its main boxes is not. Hand-made files cover the box
// size forms the writer happens not to use (a 64-bit size, a box that runs to the end of the file).

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "Mp4Structure.h"

namespace {

constexpr int kWrittenFrames = 7;

QByteArray bigEndian(quint64 value, int bytes) {
    QByteArray out;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xff);
    }
    return out;
}

QByteArray box(const char *type, const QByteArray &payload) {
    return bigEndian(8 + payload.size(), 4) + type + payload;
}

// The same box with its size in the 64-bit field (32-bit size 1).
QByteArray largeBox(const char *type, const QByteArray &payload) {
    return bigEndian(1, 4) + type + bigEndian(16 + payload.size(), 8) + payload;
}

// A box whose 32-bit size is 0: it runs to the end of the file.
QByteArray boxToTheEnd(const char *type, const QByteArray &payload) {
    return bigEndian(0, 4) + type + payload;
}

// A movie box whose one track holds `samples` samples of 10 bytes each.
QByteArray movieBox(int samples) {
    QByteArray sizes = bigEndian(0, 4) + bigEndian(0, 4) + bigEndian(samples, 4);
    for (int sample = 0; sample < samples; ++sample) {
        sizes += bigEndian(10, 4);
    }
    const QByteArray table = box("stbl", box("stsd", QByteArray(8, '\0')) + box("stsz", sizes));
    const QByteArray media = box("mdia", box("mdhd", QByteArray(24, '\0')) + box("minf", table));
    return box("moov", box("mvhd", QByteArray(100, '\0')) + box("trak", box("tkhd", QByteArray(84, '\0')) + media));
}

const QByteArray kFileType = box("ftyp", QByteArray("isom") + bigEndian(512, 4) + "isomiso2mp41");

// The video writer's own file of `kWrittenFrames` frames, as the program writes its videos.
QByteArray writtenVideo() {
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("video.mp4"));
    cv::VideoWriter writer(QFile::encodeName(path).toStdString(), cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 60.0,
                           cv::Size(64, 64), true);
    if (!writer.isOpened()) {
        return {};
    }
    for (int frame = 0; frame < kWrittenFrames; ++frame) {
        writer.write(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(30 * frame)));
    }
    writer.release();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where the top-level box of `type` begins in `file` (its size field precedes the type).
qsizetype boxOffset(const QByteArray &file, const char *type) {
    return file.indexOf(type) - 4;
}

// `file` with the type of its top-level box `type` changed to "free" (a box any reader skips).
QByteArray withBoxFreed(QByteArray file, const char *type) {
    return file.replace(boxOffset(file, type) + 4, 4, "free");
}

Mp4Structure structureOf(QByteArray bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return Mp4Structure::read(buffer);
}

}  // namespace

class TestMp4Structure : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void acceptsCompleteFiles_data();
    void acceptsCompleteFiles();
    void rejectsIncompleteFiles_data();
    void rejectsIncompleteFiles();

private:
    QByteArray m_video;
};

void TestMp4Structure::initTestCase() {
    m_video = writtenVideo();
    QVERIFY2(!m_video.isEmpty(), "the video writer wrote no file");
    // The cases below cut the writer's file at its boxes; it must have them where they are looked for.
    QCOMPARE(m_video.mid(4, 4), QByteArray("ftyp"));
    QVERIFY(boxOffset(m_video, "mdat") > 0);
    QVERIFY(boxOffset(m_video, "moov") > 0);
}

void TestMp4Structure::acceptsCompleteFiles_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("samples");
    QTest::newRow("the video writer's file") << m_video << kWrittenFrames;
    QTest::newRow("movie box before the media data") << kFileType + movieBox(3) + box("mdat", QByteArray(30, 'x')) << 3;
    QTest::newRow("media data with a 64-bit size")
        << kFileType + largeBox("mdat", QByteArray(20, 'x')) + movieBox(2) << 2;
    QTest::newRow("media data to the end of the file")
        << kFileType + movieBox(4) + boxToTheEnd("mdat", QByteArray(40, 'x')) << 4;
    QTest::newRow("no frames") << kFileType + box("mdat", {}) + movieBox(0) << 0;
}

void TestMp4Structure::acceptsCompleteFiles() {
    QFETCH(QByteArray, file);
    QFETCH(int, samples);
    const Mp4Structure structure = structureOf(file);
    QVERIFY2(structure.isComplete(), qPrintable(structure.problem()));
    QCOMPARE(structure.sampleCount(), std::optional<quint32>(samples));
}

void TestMp4Structure::rejectsIncompleteFiles_data() {
    QTest::addColumn<QByteArray>("file");
    const qsizetype movie = boxOffset(m_video, "moov");
    const qsizetype media = boxOffset(m_video, "mdat");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("zeros") << QByteArray(m_video.size(), '\0');
    QTest::newRow("cut in the first header") << m_video.left(5);
    QTest::newRow("only the file type box") << m_video.left(media);
    QTest::newRow("cut in the media data") << m_video.left(media + 20);
    QTest::newRow("cut before the movie box") << m_video.left(movie);
    QTest::newRow("cut in the movie box's header") << m_video.left(movie + 6);
    QTest::newRow("cut in the movie box") << m_video.left((movie + m_video.size()) / 2);
    QTest::newRow("last byte missing") << m_video.left(m_video.size() - 1);
    QTest::newRow("bytes after the last box") << m_video + QByteArray(3, '\0');
    QTest::newRow("no movie box") << withBoxFreed(m_video, "moov");
    QTest::newRow("no media data") << withBoxFreed(m_video, "mdat");
    QTest::newRow("no file type box first") << withBoxFreed(m_video, "ftyp");
    QTest::newRow("64-bit size cut off") << kFileType + movieBox(1) + largeBox("mdat", QByteArray(20, 'x')).left(12);
    QTest::newRow("box size below its header") << kFileType + bigEndian(4, 4) + "mdat" + movieBox(1);
}

void TestMp4Structure::rejectsIncompleteFiles() {
    QFETCH(QByteArray, file);
    const Mp4Structure structure = structureOf(file);
    QVERIFY(!structure.isComplete());
    QVERIFY2(!structure.problem().isEmpty(), "an incomplete file comes with the reason");
}

QTEST_GUILESS_MAIN(TestMp4Structure)
#include "tst_mp4structure.moc"
