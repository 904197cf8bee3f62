// The settings file is screened before it is read: a value Qt would decode as binary data (whose sizes Qt
// believes) marks the file as damaged, and it is set aside, never deleted. Every spelling below is checked
// against Qt itself, with a harmless binary value, so the screen and Qt cannot drift apart unnoticed.

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "AppSettings.h"
#include "ReceiverTestSupport.h"
#include "ReceiverThread.h"
#include "StoredSettingsScreen.h"

using namespace receivertest;

namespace {

// A stored int, as Qt spells binary values; it decodes to a small value, never a large allocation.
constexpr char kBinary[] = R"(\0\0\0\x2\0\0\0\0\x5))";

// Checks the screen that runs before the settings file is read. Each row writes a key named x into
// a temporary INI file, and two verdicts must both match the row's flag. The first is whether Qt's
// own reader decodes the value as something other than text. The second is whether
// StoredSettingsScreen::holdsBinaryValue flags it. Two more tests check values the program really
// stores. The first checks that they are let through and leave the file in place. The second
// checks that a damaged file is renamed beside the original under the next free numbered name, and
// that a worker built afterwards starts from zero values.
QByteArray withBinary(const char *prefix) {
    return QByteArray(prefix) + kBinary + '\n';
}

// Qt hands plain values back as a string, a string list or a byte array, so any other type means
// Qt decoded the text as a binary value.
bool qtReadsBinary(const QString &path) {
    const QVariant value = QSettings(path, QSettings::IniFormat).value(QStringLiteral("x"));
    const int type = value.typeId();
    return type != QMetaType::QString && type != QMetaType::QStringList && type != QMetaType::QByteArray;
}

// Fails when the file cannot be opened or when fewer bytes are written than given, so a short
// write cannot pass as a probe file.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class TestStoredSettingsScreen : public QObject {
    Q_OBJECT

private slots:
    void init();
    void agreesWithQt_data();
    void agreesWithQt();
    void whatTheProgramStoresPasses();
    void damagedFileIsSetAsideAndDefaultsLoad();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Each test gets a new temporary directory, so a settings file left by one test is never seen by
// the next.
void TestStoredSettingsScreen::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    isolateSettings(m_dir->path());
}

// Each row spells the same binary payload in a different way, and its flag records what Qt itself
// does with that spelling. For example, an unknown escape is dropped and the value still decodes,
// while an escaped quote is kept and the value stays text.
void TestStoredSettingsScreen::agreesWithQt_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("binary");
    QTest::newRow("plain") << withBinary("x=@Variant(") << true;
    QTest::newRow("quoted") << QByteArray("x=\"@Variant(") + kBinary + "\"\n" << true;
    QTest::newRow("spaces around the sign") << withBinary("x = @Variant(") << true;
    QTest::newRow("quotes inside") << withBinary("x=@\"Vari\"ant(") << true;
    QTest::newRow("leading spaces") << withBinary("x=   @Variant(") << true;
    QTest::newRow("hex escape") << withBinary(R"(x=\x40Variant()") << true;
    QTest::newRow("hex escape over 16 bits") << withBinary(R"(x=\x10040Variant()") << true;
    QTest::newRow("hex escape without digits vanishes") << withBinary(R"(x=@\xVariant()") << true;
    QTest::newRow("hex escape without digits before the at") << withBinary(R"(x=\x@Variant()") << true;
    QTest::newRow("octal escape") << withBinary(R"(x=@V\141riant()") << true;
    QTest::newRow("escaped parenthesis") << withBinary(R"(x=@Variant\x28)") << true;
    QTest::newRow("unknown escape vanishes") << withBinary(R"(x=@\ZVariant()") << true;
    QTest::newRow("continued line") << withBinary("x=@Var\\\niant(") << true;
    QTest::newRow("continued CRLF line") << withBinary("x=@Var\\\r\niant(") << true;
    QTest::newRow("list element") << withBinary("x=a, @Variant(") << true;
    QTest::newRow("escaped quote stays") << withBinary(R"(x=@\"Variant()") << false;
    QTest::newRow("space inside") << withBinary("x=@ Variant(") << false;
    QTest::newRow("doubled at") << withBinary("x=@@Variant(") << false;
    QTest::newRow("inside a text") << withBinary("x=runs @Variant(") << false;
    QTest::newRow("inside a list element") << withBinary("x=a, b @Variant(") << false;
    QTest::newRow("byte array") << QByteArray("x=@ByteArray(abc)\n") << false;
    QTest::newRow("number") << QByteArray("x=91200\n") << false;
}

// Qt's verdict is compared first, so a row whose flag no longer matches Qt fails there, before the
// screen is judged against it.
void TestStoredSettingsScreen::agreesWithQt() {
    QFETCH(QByteArray, text);
    QFETCH(bool, binary);
    const QString path = m_dir->filePath(QStringLiteral("probe.ini"));
    QVERIFY(writeFile(path, text));
    QCOMPARE(qtReadsBinary(path), binary);
    QCOMPARE(StoredSettingsScreen::holdsBinaryValue(text), binary);
}

// These values contain @Variant( and a leading @ inside ordinary strings. Once QSettings has
// written them, the screen must not take them for binary values.
void TestStoredSettingsScreen::whatTheProgramStoresPasses() {
    {
        QSettings settings(QString::fromLatin1(AppSettings::organisation),
                           QString::fromLatin1(AppSettings::application));
        settings.beginGroup(QString::fromLatin1(AppSettings::group));
        settings.setValue(QLatin1String(AppSettings::keys::integralTime), 91200.0);
        settings.setValue(QLatin1String(AppSettings::keys::currentMode), true);
        settings.setValue(QLatin1String(AppSettings::keys::saveDirectory),
                          QStringLiteral("/home/lab/@Variant(\"runs\"), \\ Mai 2026 \u00e9t\u00e9"));
        settings.setValue(QLatin1String(AppSettings::keys::saveNames), QStringLiteral("@DateTime(x)"));
        settings.endGroup();
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    const QString path =
        QSettings(QString::fromLatin1(AppSettings::organisation), QString::fromLatin1(AppSettings::application))
            .fileName();
    QVERIFY(QFile::exists(path));
    // An empty note means nothing was set aside, and the file must still be in its place
    // afterwards.
    QCOMPARE(StoredSettingsScreen::setAsideIfDamaged(), QString());
    QVERIFY(QFile::exists(path));
}

void TestStoredSettingsScreen::damagedFileIsSetAsideAndDefaultsLoad() {
    const QString path =
        QSettings(QString::fromLatin1(AppSettings::organisation), QString::fromLatin1(AppSettings::application))
            .fileName();
    // The file is written by hand rather than through QSettings, so its folder may not exist yet.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // A list that claims almost two billion entries: read as it stands, Qt would try to reserve 61 GB.
    const QByteArray damaged =
        "[ReceiverSettings]\nIntegraltime=91200\ncurrentRange=100\n"
        "x=@Variant(\\0\\0\\0\\tr\\x7f\\x7f\\x7f)\n";
    QVERIFY(writeFile(path, damaged));
    // With .damaged already taken, the damaged file must go to .damaged-2, and the earlier file
    // must not be overwritten.
    QVERIFY(writeFile(path + QStringLiteral(".damaged"), "an earlier one"));

    const QString note = StoredSettingsScreen::setAsideIfDamaged();
    QVERIFY2(note.contains(path + QStringLiteral(".damaged-2")), qPrintable(note));
    // The original name is now free, and the set-aside copy holds the damaged bytes unchanged.
    QVERIFY(!QFile::exists(path));
    QFile kept(path + QStringLiteral(".damaged-2"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), damaged);

    // The file has been set aside, so the worker built here must start with integral time and
    // range at zero.
    ReceiverThread worker;
    QCOMPARE(worker.m_integralTime.load(), 0.0);
    QCOMPARE(worker.m_currentRange.load(), 0);
}

QTEST_GUILESS_MAIN(TestStoredSettingsScreen)
#include "tst_stored_settings_screen.moc"
