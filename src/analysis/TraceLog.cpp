/*
 * Keeps one deque of sample times beside one deque of values per trace, all the same length, so
 * sample i of every trace shares time i. append adds to each at once and then trims the front to
 * the time window; time() and value() answer NaN outside the stored range. writeCsv builds the
 * whole CSV in memory with csvText and hands it to a QSaveFile in one write.
 */
#include "TraceLog.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <QSaveFile>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The shortest text that reads back as the same double; empty for NaN.
void appendNumber(QByteArray &text, double value) {
    if (std::isnan(value)) {
        return;
    }
    // 32 bytes hold the shortest round-trip form of any finite double, such as
    // -2.2250738585072014e-308 with its 24 characters.
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, result.ptr - digits);
}

QByteArray csvField(const QString &name) {
    QByteArray field = name.toUtf8();
    if (!field.contains(',') && !field.contains('"') && !field.contains('\n') && !field.contains('\r')) {
        return field;
    }
    // Quoting doubles any inner quote and wraps the field, so a"b becomes "a""b".
    field.replace("\"", "\"\"");
    return '"' + field + '"';
}

}  // namespace

void TraceLog::setNames(const QStringList &names) {
    m_names = names;
    m_times.clear();
    // One empty deque per name keeps the rule that each trace deque is as long as m_times.
    m_values.assign(static_cast<std::size_t>(names.size()), {});
}

void TraceLog::append(double seconds, std::span<const double> values) {
    // A mismatched sample is dropped whole rather than cut or padded, so the deques never differ
    // in length.
    if (values.size() != static_cast<std::size_t>(m_names.size())) {
        return;
    }
    m_times.push_back(seconds);
    for (std::size_t trace = 0; trace < values.size(); ++trace) {
        m_values[trace].push_back(values[trace]);
    }
    if (m_windowSeconds > 0) {
        // With a 10 s window, an append at 25 s drops samples before 15 s and keeps one at exactly
        // 15 s.
        dropOlderThan(seconds - m_windowSeconds);
    }
}

void TraceLog::setWindowSeconds(double seconds) {
    // Zero or negative both mean no window.
    m_windowSeconds = seconds > 0 ? seconds : 0.0;
    // The trim counts back from the newest sample, not from the current time.
    if (m_windowSeconds > 0 && !m_times.empty()) {
        dropOlderThan(m_times.back() - m_windowSeconds);
    }
}

void TraceLog::clear() {
    m_times.clear();
    for (std::deque<double> &trace : m_values) {
        trace.clear();
    }
}

void TraceLog::dropOlderThan(double seconds) {
    // Stops at the first sample that is not older, relying on times growing from the front.
    while (!m_times.empty() && m_times.front() < seconds) {
        m_times.pop_front();
        for (std::deque<double> &trace : m_values) {
            trace.pop_front();
        }
    }
}

double TraceLog::time(int sample) const {
    return holds(sample) ? m_times[static_cast<std::size_t>(sample)] : notANumber;
}

double TraceLog::value(int trace, int sample) const {
    if (trace < 0 || trace >= static_cast<int>(m_values.size()) || !holds(sample)) {
        return notANumber;
    }
    return m_values[static_cast<std::size_t>(trace)][static_cast<std::size_t>(sample)];
}

QByteArray TraceLog::csvText() const {
    QByteArray text("Time (s)");
    for (const QString &name : m_names) {
        text += ',' + csvField(name);
    }
    text += '\n';
    for (std::size_t sample = 0; sample < m_times.size(); ++sample) {
        appendNumber(text, m_times[sample]);
        for (const std::deque<double> &trace : m_values) {
            text += ',';
            appendNumber(text, trace[sample]);
        }
        text += '\n';
    }
    return text;
}

QString TraceLog::writeCsv(const QString &path) const {
    QSaveFile file(path);
    const auto failure = [&] { return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()); };
    if (!file.open(QIODevice::WriteOnly)) {
        return failure();
    }
    const QByteArray text = csvText();
    if (file.write(text) != text.size() || !file.commit()) {
        return failure();
    }
    return {};
}
