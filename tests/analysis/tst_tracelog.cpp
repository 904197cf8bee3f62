// The rolling trace record: its window, its samples, and its CSV file read back.

#include <charconv>
#include <cmath>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "AnalysisTestKit.h"
#include "TraceLog.h"

using namespace analysiskit;

namespace {

// Appends samples at `times`; trace k holds time * (k + 1).
void fill(TraceLog &log, const QList<double> &times) {
    for (double time : times) {
        // There are exactly two values to match the two names every test sets, since an append
        // with another count is ignored.
        const std::vector<double> values{time, 2 * time};
        log.append(time, values);
    }
}

QList<double> timesOf(const TraceLog &log) {
    QList<double> times;
    for (int i = 0; i < log.size(); ++i) {
        times << log.time(i);
    }
    return times;
}

QList<double> steps(double from, double to, double step) {
    QList<double> times;
    // The 1e-12 slack keeps the last step when the accumulated additions overshoot slightly.
    // steps(0, 5, 0.5) gives 11 times.
    for (double t = from; t <= to + 1e-12; t += step) {
        times << t;
    }
    return times;
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    // If the file cannot be opened, an empty array is returned, which fails the comparisons that
    // follow.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A CSV number field as a reader takes it: the double it spells, NaN when empty.
double parsed(const QByteArray &field) {
    if (field.isEmpty()) {
        return notANumber;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(field.constData(), field.constData() + field.size(), value);
    // Parse errors and trailing characters give -12345, a value no sample uses, so they show up as
    // mismatches.
    return error == std::errc() && end == field.constData() + field.size() ? value : -12345.0;
}

}  // namespace

class TestTraceLog : public QObject {
    Q_OBJECT

private slots:
    void windowKeepsRecentSamples_data();
    void windowKeepsRecentSamples();
    void shorterWindowDropsAtOnce();
    void valuesFollowTheirTimes();
    void wrongNumberOfValuesIsIgnored();
    void namesClearTheSamples();
    void csvReadsBack();
    void csvQuotesNames_data();
    void csvQuotesNames();
    void csvIntoAMissingFolder();
};

void TestTraceLog::windowKeepsRecentSamples_data() {
    QTest::addColumn<double>("window");
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<QList<double>>("kept");
    // With the newest sample at 5 and a 2 s window, the samples kept are those at 3 and later: 3,
    // 3.5, and so on up to 5.
    QTest::newRow("window of 2 s") << 2.0 << steps(0, 5, 0.5) << steps(3, 5, 0.5);
    // The window is inclusive: the newest is 2, so the sample at exactly 2 - 1 = 1 stays.
    QTest::newRow("the edge stays") << 1.0 << QList<double>{0, 1, 2} << QList<double>{1, 2};
    QTest::newRow("unlimited") << 0.0 << steps(0, 100, 0.25) << steps(0, 100, 0.25);
    QTest::newRow("negative is unlimited") << -3.0 << steps(0, 10, 1) << steps(0, 10, 1);
    // After the sample at 100, only times from 95 on are kept, so the earlier three go.
    QTest::newRow("a gap empties all but the last") << 5.0 << QList<double>{0, 1, 2, 100} << QList<double>{100};
}

void TestTraceLog::windowKeepsRecentSamples() {
    QFETCH(double, window);
    QFETCH(QList<double>, times);
    QFETCH(QList<double>, kept);
    TraceLog log;
    log.setNames({"a", "b"});
    log.setWindowSeconds(window);
    fill(log, times);
    QCOMPARE(timesOf(log), kept);
}

void TestTraceLog::shorterWindowDropsAtOnce() {
    TraceLog log;
    log.setNames({"a", "b"});
    fill(log, steps(0, 10, 1));
    QCOMPARE(log.size(), 11);
    // The trim happens when the window is set, not at the next append: the newest is 10, so 7 to
    // 10 remain. Trace 1 of the first kept sample is 2 * 7 = 14.
    log.setWindowSeconds(3);
    QCOMPARE(log.windowSeconds(), 3.0);
    QCOMPARE(timesOf(log), steps(7, 10, 1));
    QCOMPARE(log.value(1, 0), 14.0);
    log.setWindowSeconds(0);
    fill(log, steps(11, 30, 1));
    // Four samples kept plus 20 appended (11 to 30) with no limit gives 24.
    QCOMPARE(log.size(), 24);
}

void TestTraceLog::valuesFollowTheirTimes() {
    TraceLog log;
    log.setNames({"a", "b"});
    log.setWindowSeconds(2);
    fill(log, steps(0, 6, 0.5));
    QVERIFY(log.size() > 0);
    for (int i = 0; i < log.size(); ++i) {
        COMPARE_EXACTLY(log.value(0, i), log.time(i));
        COMPARE_EXACTLY(log.value(1, i), 2 * log.time(i));
    }
    // An unknown trace, an index at size, or a negative index reads NaN rather than failing.
    QVERIFY(std::isnan(log.value(2, 0)));
    QVERIFY(std::isnan(log.value(0, log.size())));
    QVERIFY(std::isnan(log.time(-1)));
    log.clear();
    QCOMPARE(log.size(), 0);
    // clear drops the samples but keeps the names.
    QCOMPARE(log.names(), QStringList({"a", "b"}));
}

void TestTraceLog::wrongNumberOfValuesIsIgnored() {
    TraceLog log;
    log.setNames({"a", "b"});
    const std::vector<double> one{1.0};
    const std::vector<double> three{1.0, 2.0, 3.0};
    log.append(0.0, one);
    log.append(0.0, three);
    // Both appends have the wrong count for two names, so neither is stored.
    QCOMPARE(log.size(), 0);
}

void TestTraceLog::namesClearTheSamples() {
    TraceLog log;
    log.setNames({"a", "b"});
    fill(log, steps(0, 3, 1));
    // New names discard all samples, since the number of traces may change.
    log.setNames({"x", "y", "z"});
    QCOMPARE(log.size(), 0);
    QCOMPARE(log.names(), QStringList({"x", "y", "z"}));
    const std::vector<double> values{1.0, 2.0, 3.0};
    log.append(0.5, values);
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.value(2, 0), 3.0);
}

void TestTraceLog::csvReadsBack() {
    TraceLog log;
    log.setNames({"Region 1 mean", "Pin x3 y4"});
    const std::vector<std::vector<double>> samples = {
        {0.1, 1.0 / 3.0}, {-2.5e-17, notANumber}, {notANumber, 123456789.123456789}, {5e-324, -1e308}};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The times 1/7 + 0.1 * i have no short decimal form.
        log.append(0.1 * static_cast<double>(i) + 1.0 / 7.0, samples[i]);
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("traces.csv");
    // writeCsv returns an empty string on success and a message on failure.
    QCOMPARE(log.writeCsv(path), QString());
    const QList<QByteArray> lines = readAll(path).split('\n');
    // Splitting on the final newline adds one empty piece: 1 header + 4 samples + 1 = 6.
    QCOMPARE(lines.size(), static_cast<int>(samples.size()) + 2);  // the header, the samples, the last line's end
    QCOMPARE(lines.first(), QByteArray("Time (s),Region 1 mean,Pin x3 y4"));
    QCOMPARE(lines.last(), QByteArray());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const QList<QByteArray> fields = lines[static_cast<int>(i) + 1].split(',');
        QCOMPARE(fields.size(), 3);
        // Exact comparison requires the writer to print enough digits for each double to read back
        // bit for bit.
        COMPARE_EXACTLY(parsed(fields[0]), 0.1 * static_cast<double>(i) + 1.0 / 7.0);
        for (std::size_t trace = 0; trace < 2; ++trace) {
            const double read = parsed(fields[static_cast<int>(trace) + 1]);
            COMPARE_EXACTLY(read, samples[i][trace]);
        }
    }
    QCOMPARE(lines[2].split(',')[2], QByteArray());  // NaN is an empty field
}

void TestTraceLog::csvQuotesNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << "Mean" << QByteArray("Mean");
    // A name with a comma, quote or line break is wrapped in quotes, and each inner quote is
    // doubled.
    QTest::newRow("comma") << "a,b" << QByteArray("\"a,b\"");
    QTest::newRow("quote") << "say \"hi\"" << QByteArray("\"say \"\"hi\"\"\"");
    QTest::newRow("line break") << "two\nlines" << QByteArray("\"two\nlines\"");
    QTest::newRow("carriage return") << "a\rb" << QByteArray("\"a\rb\"");
    // Non-ASCII names are written as UTF-8 bytes and are not quoted.
    QTest::newRow("not ASCII") << QString::fromUtf8("I µA")
                               << QByteArray(
                                      "I \xc2\xb5"
                                      "A");
}

void TestTraceLog::csvQuotesNames() {
    QFETCH(QString, name);
    QFETCH(QByteArray, field);
    TraceLog log;
    log.setNames({name, "next"});
    const std::vector<double> values{1.5, 2.5};
    log.append(0.0, values);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("names.csv");
    QCOMPARE(log.writeCsv(path), QString());
    // Numbers are written in their short form: time 0 as "0" and 1.5 as "1.5", with no padding.
    QCOMPARE(readAll(path), "Time (s)," + field + ",next\n0,1.5,2.5\n");
}

void TestTraceLog::csvIntoAMissingFolder() {
    TraceLog log;
    log.setNames({"a"});
    const std::vector<double> values{1.0};
    log.append(0.0, values);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The parent folder does not exist, and writeCsv must not create it.
    const QString path = dir.filePath("missing/traces.csv");
    const QString error = log.writeCsv(path);
    const QString prefix = QStringLiteral("Cannot write %1: ").arg(path);
    // The message must start with "Cannot write" and the path, followed by some reason.
    QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QDir(dir.filePath("missing")).exists());
    // The temporary folder must be left empty, with no partial or hidden file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestTraceLog)
#include "tst_tracelog.moc"
