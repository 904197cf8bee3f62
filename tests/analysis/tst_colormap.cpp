// The colour tables: gray is the identity, OpenCV's maps arrive in the right channel order, names round-trip.

#include <QTest>

#include "ColorMap.h"

// Registering the enum as a metatype lets QTest::addColumn and QFETCH carry ColorMapName values
// through the data-driven rows below.
Q_DECLARE_METATYPE(ColorMapName)

namespace {

// Colours are packed as 0xAARRGGBB words, so red sits in bits 16 to 23; for 0xFF336699 this gives
// 0x33, green gives 0x66 and blue 0x99.
int red(std::uint32_t colour) {
    return static_cast<int>((colour >> 16) & 0xFF);
}
int green(std::uint32_t colour) {
    return static_cast<int>((colour >> 8) & 0xFF);
}
int blue(std::uint32_t colour) {
    return static_cast<int>(colour & 0xFF);
}
// The channel sum runs from 0 to 765 and serves only as a rough lightness for ordering checks, not
// as a perceptual measure.
int brightness(std::uint32_t colour) {
    return red(colour) + green(colour) + blue(colour);
}

}  // namespace

class TestColorMap : public QObject {
    Q_OBJECT

private slots:
    void grayIsTheIdentity();
    void mapsAreOpaqueAndRunDarkToLight_data();
    void mapsAreOpaqueAndRunDarkToLight();
    void viridisEnds();
    void mapsDiffer();
    void namesRoundTrip_data();
    void namesRoundTrip();
    void unknownNames();
};

void TestColorMap::grayIsTheIdentity() {
    const auto &table = ColorMap::table(ColorMapName::Gray);
    for (std::uint32_t v = 0; v < 256; ++v) {
        // Each gray entry repeats v in all three channels under an opaque alpha byte, so v = 128
        // must give 0xFF808080.
        QCOMPARE(table[v], 0xFF000000u | (v << 16) | (v << 8) | v);
    }
}

void TestColorMap::mapsAreOpaqueAndRunDarkToLight_data() {
    QTest::addColumn<ColorMapName>("map");
    // Rows come from ColorMap::all(), named by display name, so any map added there is checked
    // here without editing the test.
    for (const ColorMapName map : ColorMap::all()) {
        QTest::newRow(qPrintable(ColorMap::displayName(map))) << map;
    }
}

void TestColorMap::mapsAreOpaqueAndRunDarkToLight() {
    QFETCH(ColorMapName, map);
    const auto &table = ColorMap::table(map);
    for (std::uint32_t colour : table) {
        // Every entry, not just the ends, must carry alpha 0xFF.
        QCOMPARE(colour >> 24, 0xFFu);
    }
    // Only entries 0, 128 and 255 are sampled, so this pins a strict rise at those three points,
    // not a monotonic table.
    QVERIFY(brightness(table[0]) < brightness(table[128]));
    QVERIFY(brightness(table[128]) < brightness(table[255]));
    QVERIFY(table[0] != table[255]);
    // The same table every time, built once.
    QCOMPARE(&ColorMap::table(map), &table);
}

void TestColorMap::viridisEnds() {
    const auto &viridis = ColorMap::table(ColorMapName::Viridis);
    // Dark bluish purple at the bottom: blue well above red and green, and dark.
    QVERIFY2(blue(viridis[0]) > red(viridis[0]) && blue(viridis[0]) > green(viridis[0]),
             qPrintable(QString::number(viridis[0], 16)));
    // Under 250 out of a possible 765 keeps the bottom entry clearly dark, on top of being bluish.
    QVERIFY(brightness(viridis[0]) < 250);
    // Yellow at the top: red and green high, blue low.
    QVERIFY2(red(viridis[255]) > 200 && green(viridis[255]) > 200 && blue(viridis[255]) < 100,
             qPrintable(QString::number(viridis[255], 16)));
}

void TestColorMap::mapsDiffer() {
    const QList<ColorMapName> maps = ColorMap::all();
    // The count is fixed at five, matching the rows of namesRoundTrip_data; a new map must be
    // added in both places.
    QCOMPARE(maps.size(), 5);
    for (int a = 0; a < maps.size(); ++a) {
        for (int b = a + 1; b < maps.size(); ++b) {
            const auto &first = ColorMap::table(maps[a]);
            const auto &second = ColorMap::table(maps[b]);
            // A pair passes if either end differs, so two maps fail only when they share both the
            // bottom and the top colour.
            QVERIFY2(first[0] != second[0] || first[255] != second[255],
                     qPrintable(ColorMap::displayName(maps[a]) + " and " + ColorMap::displayName(maps[b])));
        }
    }
}

void TestColorMap::namesRoundTrip_data() {
    QTest::addColumn<ColorMapName>("map");
    QTest::addColumn<QString>("name");
    QTest::newRow("gray") << ColorMapName::Gray << "Gray";
    QTest::newRow("viridis") << ColorMapName::Viridis << "Viridis";
    QTest::newRow("magma") << ColorMapName::Magma << "Magma";
    QTest::newRow("inferno") << ColorMapName::Inferno << "Inferno";
    QTest::newRow("cividis") << ColorMapName::Cividis << "Cividis";
}

void TestColorMap::namesRoundTrip() {
    QFETCH(ColorMapName, map);
    QFETCH(QString, name);
    QCOMPARE(ColorMap::displayName(map), name);
    QCOMPARE(ColorMap::fromName(name), std::optional<ColorMapName>(map));
    // The upper-case lookup must find the same map, so fromName has to ignore case at least for
    // all-capital input.
    QCOMPARE(ColorMap::fromName(name.toUpper()), std::optional<ColorMapName>(map));
}

void TestColorMap::unknownNames() {
    QCOMPARE(ColorMap::fromName(QString()), std::nullopt);
    QCOMPARE(ColorMap::fromName("Jet"), std::nullopt);
    // A known name with a suffix is rejected, so matching covers the whole name rather than a
    // prefix.
    QCOMPARE(ColorMap::fromName("Viridis2"), std::nullopt);
}

// QTEST_GUILESS_MAIN runs the slots without a GUI application; the moc include is needed because
// the Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(TestColorMap)
#include "tst_colormap.moc"
