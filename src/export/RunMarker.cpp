/*
 * Keeps a text marker file beside a run for as long as the run's files may be incomplete. create
 * writes the notice and file list and remembers its path; noteFailure and noteInterruption append
 * reasons to that file, and remove deletes it. Before create or after a successful remove the path
 * is empty, and notes do nothing.
 */
#include "RunMarker.h"

#include <QFile>

namespace {

// Open, write and flush are each checked, and the error after close is checked too, because close
// can still fail to flush. Text mode turns newlines into the platform's line endings.
SaveResult writeText(const QString &path, const QByteArray &text, QIODevice::OpenMode mode) {
    QFile file(path);
    if (!file.open(mode | QIODevice::WriteOnly | QIODevice::Text) || !writeFully(file, text.constData(), text.size()) ||
        !file.flush()) {
        return SaveFailure{path, file.errorString()};
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        return SaveFailure{path, file.errorString()};
    }
    return std::nullopt;
}

}  // namespace

SaveResult RunMarker::create(const QString &path, const QStringList &files) {
    // The path is kept even if writing fails, so later notes and remove still target it.
    m_path = path;
    QByteArray text(
        "This run is being written, or was cut short before all of its files were closed.\n"
        "Until this file is gone, these files may be incomplete:\n");
    for (const QString &file : files) {
        text += file.toUtf8() + '\n';
    }
    return writeText(path, text, QIODevice::Truncate);
}

void RunMarker::noteFailure(const QString &file, const QString &reason) {
    append(QStringLiteral("The run failed: could not write %1 (%2).\n").arg(file, reason));
}

void RunMarker::noteInterruption(const QString &reason) {
    append(QStringLiteral("The run was interrupted: %1.\n").arg(reason));
}

void RunMarker::append(const QString &line) {
    if (m_path.isEmpty()) {
        return;
    }
    // Best effort: the disk that failed the run may fail this too, and the marker says enough without it.
    writeText(m_path, line.toUtf8(), QIODevice::Append);
}

SaveResult RunMarker::remove() {
    if (m_path.isEmpty()) {
        return std::nullopt;
    }
    QFile file(m_path);
    if (!file.remove()) {
        return SaveFailure{m_path, file.errorString()};
    }
    // Cleared only after a successful removal, so a failed remove can be retried.
    m_path.clear();
    return std::nullopt;
}
