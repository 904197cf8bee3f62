#pragma once

#include <deque>
#include <span>
#include <vector>

#include <QString>
#include <QStringList>

// A rolling record of several traces sampled together (a region's mean, a pin's current, ...), for the live
// view's plot and its CSV export. Times are seconds and expected to grow from sample to sample.
class TraceLog {
public:
    // One name per trace; clears the samples.
    void setNames(const QStringList &names);
    const QStringList &names() const { return m_names; }

    // Appends one value per trace at `seconds` (ignored unless there are exactly as many values as names),
    // then drops the samples older than `seconds` - the window when a window is set.
    void append(double seconds, std::span<const double> values);
    // 0 or less: unlimited. A shorter window drops the samples it leaves out now.
    void setWindowSeconds(double seconds);
    double windowSeconds() const { return m_windowSeconds; }
    void clear();

    int size() const { return static_cast<int>(m_times.size()); }
    // NaN for a sample or trace that is not there.
    double time(int sample) const;
    double value(int trace, int sample) const;

    // Writes the samples as CSV: a header "Time (s)" and the names, then per sample the time and each value
    // with the digits that read back to the same number, NaN as an empty field. Names with a comma, quote or
    // line break are quoted. Through a QSaveFile, so a failed export leaves no half-written file. Returns an
    // empty string on success, else the reason ("Cannot write <path>: <system reason>").
    QString writeCsv(const QString &path) const;

private:
    void dropOlderThan(double seconds);
    bool holds(int sample) const { return sample >= 0 && sample < size(); }
    QByteArray csvText() const;

    QStringList m_names;
    double m_windowSeconds = 0;
    // Deques: the oldest samples leave from the front at no cost.
    std::deque<double> m_times;
    std::vector<std::deque<double>> m_values;
};
