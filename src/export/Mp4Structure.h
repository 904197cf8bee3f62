#pragma once

#include <optional>
#include <utility>

#include <QIODevice>
#include <QString>

// The box structure of an MP4 file, read without decoding a frame. The file is complete when its first box
// is the file type (ftyp), it holds the movie box (moov, the index an encoder writes when it closes the file)
// and the media data (mdat), and its top-level boxes end exactly where the file does. A file cut short, or
// one its encoder never closed, fails one of these.
class Mp4Structure {
public:
    // Reads the boxes of the file open for reading in `device` (a random-access device), from its start.
    static Mp4Structure read(QIODevice &device);

    bool isComplete() const { return m_problem.isEmpty(); }
    // Why the file is not complete, in words; empty when it is.
    const QString &problem() const { return m_problem; }
    // The samples (frames) of the movie's first track, as its sample size box (moov/trak/mdia/minf/stbl/stsz)
    // counts them; none when the file has no such box.
    std::optional<quint32> sampleCount() const { return m_sampleCount; }

private:
    Mp4Structure(QString problem, std::optional<quint32> sampleCount)
        : m_problem(std::move(problem)), m_sampleCount(sampleCount) {}

    QString m_problem;
    std::optional<quint32> m_sampleCount;
};
