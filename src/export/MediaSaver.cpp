#include "MediaSaver.h"

#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>
#include <vector>

#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Mp4Structure.h"
#include "RunFolder.h"

namespace {

constexpr int kVideoSide = 64;
// Written past the end of an unreadable video to learn why it could not be completed (then cut off again).
constexpr qint64 kProbeBytes = 64 * 1024;

RunFolder folderOf(const MediaRun &run) {
    return RunFolder(run.savePath, run.saveName);
}

// A view of the picture's pixels, no copy: the matrix is used before the image goes out of scope.
cv::Mat grayView(const QImage &image) {
    if (image.isNull()) {
        return {};
    }
    return cv::Mat(image.height(), image.width(), CV_8UC1, const_cast<uchar *>(image.constBits()),
                   static_cast<std::size_t>(image.bytesPerLine()));
}

// The video writer never says why it failed; writing to the file ourselves does. Opens (or creates) the
// file and writes past its end, then cuts it back to its size (or removes it if it was not there before).
// Empty when the file takes the bytes.
QString reasonFileCannotBeWritten(const QString &path, const QString &fallback) {
    const bool existed = QFile::exists(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        return file.errorString();
    }
    const qint64 size = file.size();
    const QByteArray probe(kProbeBytes, '\0');
    const QString reason = writeFully(file, probe.constData(), probe.size()) ? fallback : file.errorString();
    file.resize(size);
    file.close();
    if (!existed) {
        file.remove();
    }
    return reason;
}

}  // namespace

MediaSaver::~MediaSaver() {
    if (m_writer.isOpened()) {
        m_writer.release();
    }
}

MediaSaver::Outcome MediaSaver::save(const QImage &image, const MediaRun &run) {
    if (!run.pictures && !run.video) {
        return Outcome::Saved;
    }
    const std::size_t failuresBefore = m_failures.size();
    if (m_savedFrames == 0) {
        begin(run);
        if (!m_pictures && !m_video) {
            return outcome(failuresBefore);
        }
    }
    const int frameNumber = ++m_savedFrames;

    const cv::Mat pixels = grayView(image);
    if (pixels.empty()) {
        std::cerr << "Error: Source image is empty." << std::endl;
    } else {
        if (m_video) {
            writeVideoFrame(image);
        }
        if (m_pictures) {
            m_pictures = writePicture(image, run);
        }
    }

    if (run.frames > 0 && frameNumber >= run.frames) {
        finish();
    }
    return outcome(failuresBefore);
}

MediaSaver::Outcome MediaSaver::complete() {
    const std::size_t failuresBefore = m_failures.size();
    finish();
    return outcome(failuresBefore);
}

void MediaSaver::abort() {
    if (m_writer.isOpened()) {
        m_writer.release();
    }
    m_savedFrames = 0;
    m_videoFrames = 0;
    m_pictures = false;
    m_video = false;
}

std::vector<RunFailure> MediaSaver::takeFailures() {
    return std::exchange(m_failures, {});
}

void MediaSaver::begin(const MediaRun &run) {
    m_pictures = run.pictures;
    m_video = run.video && openVideo(run);
}

// Once neither the pictures nor the video are written, the run is over and the next frame begins another.
MediaSaver::Outcome MediaSaver::outcome(std::size_t failuresBefore) {
    if (m_pictures || m_video) {
        return Outcome::Saved;
    }
    m_savedFrames = 0;
    m_videoFrames = 0;
    return m_failures.size() > failuresBefore ? Outcome::Failed : Outcome::Completed;
}

bool MediaSaver::openVideo(const MediaRun &run) {
    const QString directory = folderOf(run).path() + QLatin1Char('/');
    if (const SaveResult failure = ensureDirectory(directory)) {
        std::cerr << "Error: Failed to create directory." << std::endl;
        fail(QStringLiteral("Save failed: could not create the save folder."), *failure);
        return false;
    }
    m_videoFile = folderOf(run).filePath(QStringLiteral("_output_video.mp4"));
    m_videoFrames = 0;
    bool opened = false;
    try {
        opened =
            m_writer.open(QFile::encodeName(m_videoFile).toStdString(), cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                          static_cast<double>(run.videoFps), cv::Size(kVideoSide, kVideoSide), true);
    } catch (const cv::Exception &) {
        opened = false;  // a backend that throws is a writer that did not open
    }
    if (!opened || !m_writer.isOpened()) {
        std::cerr << "Error: Could not create video writer." << std::endl;
        std::cerr << "Ticks: " << cv::getTickCount() << std::endl;
        const QString reason =
            reasonFileCannotBeWritten(m_videoFile, QStringLiteral("the video encoder could not be opened"));
        fail(QStringLiteral("Save failed: could not create the video file."), SaveFailure{m_videoFile, reason});
        return false;
    }
    return true;
}

void MediaSaver::writeVideoFrame(const QImage &image) {
    // The video takes colour frames: the gray picture in three equal channels.
    cv::Mat colour;
    cv::cvtColor(grayView(image), colour, cv::COLOR_GRAY2BGR);
    m_writer.write(colour);
    ++m_videoFrames;
}

bool MediaSaver::writePicture(const QImage &image, const MediaRun &run) {
    const QString directory = folderOf(run).path() + QStringLiteral("/pic");
    if (const SaveResult failure = ensureDirectory(directory)) {
        std::cerr << "Error: Failed to create directory." << std::endl;
        fail(QStringLiteral("Save failed: could not create the picture folder."), *failure);
        return false;
    }
    const QString path = directory + QLatin1Char('/') + run.saveName + QLatin1Char('_') +
                         QString::number(m_savedFrames) + QStringLiteral(".png");
    // Encoded here and written by us rather than by the image writer, whose file errors go unreported.
    std::vector<uchar> png;
    bool encoded = false;
    try {
        encoded = cv::imencode(".png", grayView(image), png);
    } catch (const cv::Exception &) {
        encoded = false;
    }
    QFile file(path);
    QString reason;
    if (!encoded) {
        reason = QStringLiteral("the picture could not be encoded");
    } else if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        reason = file.errorString();
    } else {
        const auto size = static_cast<qint64>(png.size());
        if (!writeFully(file, reinterpret_cast<const char *>(png.data()), size) || !file.flush()) {
            reason = file.errorString();
        }
        file.close();
        if (reason.isEmpty() && file.error() != QFileDevice::NoError) {
            reason = file.errorString();
        }
    }
    if (!reason.isEmpty()) {
        std::cerr << "Error: Failed to save the image." << std::endl;
        fail(QStringLiteral("Save failed: could not write a picture."), SaveFailure{path, reason});
        return false;
    }
    return true;
}

void MediaSaver::finish() {
    if (m_video) {
        closeVideo();
    }
    if (m_pictures) {
        m_pictures = false;
        std::cout << "picture saved successfully." << std::endl;
    }
}

void MediaSaver::closeVideo() {
    m_video = false;
    m_writer.release();
    // The writer reports no file error at all: the file must be a whole MP4 holding every frame given.
    if (m_videoFrames > 0 && !videoIsComplete(m_videoFile)) {
        std::cerr << "Error: The video file is incomplete." << std::endl;
        const QString reason =
            reasonFileCannotBeWritten(m_videoFile, QStringLiteral("the video encoder did not complete the file"));
        fail(QStringLiteral("Save failed: could not complete the video file."), SaveFailure{m_videoFile, reason});
        return;
    }
    std::cout << "video saved successfully." << std::endl;
}

// Judged by the file's boxes, not by a video reader: one may be missing or refuse the file, and reading the
// frames back would cost a decoder for what the container's index already says.
bool MediaSaver::videoIsComplete(const QString &file) const {
    QFile video(file);
    if (!video.open(QIODevice::ReadOnly)) {
        return false;
    }
    const Mp4Structure structure = Mp4Structure::read(video);
    return structure.isComplete() && structure.sampleCount() == static_cast<quint32>(m_videoFrames);
}

void MediaSaver::fail(const QString &text, const SaveFailure &failure) {
    m_failures.push_back(RunFailure{text, failure});
}
