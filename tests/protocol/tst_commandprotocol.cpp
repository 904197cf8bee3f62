/*
 * Checks the fixed commands the host sends, and the replies it recognises, against frames written
 * out by hand. It also checks the number conversions that feed those frames: volts to codes, text
 * to volts, and battery codes to a gauge width. The parameter command is assembled from
 * IntegrationSearch's choice for a current range plus the voltage codes, so that test also pins
 * the search's integration counts and gear codes. Expected frames come from bytesOf, and fixed
 * arrays are widened with toBytes, so that QCOMPARE compares them as one vector type.
 */
#include <QTest>

#include "CommandProtocol.h"
#include "HexBytes.h"
#include "IntegrationSearch.h"

using Bytes = std::vector<std::uint8_t>;
// QTest data columns need their type registered with the meta-type system.
Q_DECLARE_METATYPE(Bytes)

namespace {

// Copies a fixed-size command array into a vector, the type the data columns and expected frames
// use.
template <std::size_t N>
Bytes toBytes(const std::array<std::uint8_t, N> &a) {
    return Bytes(a.begin(), a.end());
}

}  // namespace

class TestCommandProtocol : public QObject {
    Q_OBJECT

private slots:
    // Written out from the instrument's command table: FF, AA from the host or CC from the instrument, group,
    // sub-code, two zero bytes, the low 8 bits of the sum of the six, 0D.
    void bareCommands_data() {
        QTest::addColumn<Bytes>("command");
        QTest::addColumn<Bytes>("expected");
        // FF + AA + A0 + 01 = 0x24A, so the handshake carries 4A. The acknowledgement has CC in
        // place of AA, which adds 0x22, so it carries 6C.
        QTest::newRow("handshake") << toBytes(CommandProtocol::handshake) << bytesOf("FF AA A0 01 00 00 4A 0D");
        QTest::newRow("stop") << toBytes(CommandProtocol::stop) << bytesOf("FF AA A0 02 00 00 4B 0D");
        QTest::newRow("start") << toBytes(CommandProtocol::start) << bytesOf("FF AA A0 03 00 00 4C 0D");
        QTest::newRow("battery") << toBytes(CommandProtocol::batteryQuery) << bytesOf("FF AA A0 04 00 00 4D 0D");
        QTest::newRow("frame request") << toBytes(CommandProtocol::frameRequest) << bytesOf("FF AA C0 01 00 00 6A 0D");
        QTest::newRow("handshake ack") << toBytes(CommandProtocol::handshakeAck) << bytesOf("FF CC A0 01 00 00 6C 0D");
        QTest::newRow("parameter ack") << toBytes(CommandProtocol::parameterAck) << bytesOf("FF CC B0 01 00 00 7C 0D");
    }
    void bareCommands() {
        QFETCH(Bytes, command);
        QFETCH(Bytes, expected);
        QCOMPARE(command, expected);
        // The check byte the parameter command is built with is the one these commands carry.
        QCOMPARE(CommandProtocol::checkByte(expected.data(), 6), expected[6]);
    }

    void voltageCodes_data() {
        QTest::addColumn<double>("volts");
        QTest::addColumn<bool>("bias");
        QTest::addColumn<int>("code");
        // The rows fit (volts + 21.6) / 43.2 x 4095 truncated toward zero: 10 V gives 2995.4, so
        // 2995; -5 V gives 1573.5, so 1573; 0 V gives 2047.5, so 2047.
        QTest::newRow("Von 0 V") << 0.0 << false << 2047;
        QTest::newRow("Vbias 0 V") << 0.0 << true << 2206;
        QTest::newRow("Von +21.6 V") << 21.6 << false << 4095;
        QTest::newRow("Von -21.6 V") << -21.6 << false << 0;
        QTest::newRow("Von 10 V") << 10.0 << false << 2995;
        QTest::newRow("Voff -5 V") << -5.0 << false << 1573;
        // Nothing clamps the code. 25 V gives 4417.3 and -25 V gives -322.3, so the codes are 4417
        // and -322, outside 0 ... 4095.
        QTest::newRow("Von 25 V wraps high") << 25.0 << false << 4417;
        QTest::newRow("Von -25 V goes negative") << -25.0 << false << -322;
        // A voltage that is not finite, or whose code would not fit in an int, comes out as
        // INT_MIN.
        QTest::newRow("not finite") << qInf() << false << INT_MIN;
        QTest::newRow("beyond 32 bits") << 1e12 << false << INT_MIN;
    }
    void voltageCodes() {
        QFETCH(double, volts);
        QFETCH(bool, bias);
        QFETCH(int, code);
        // Bias rows go through biasVoltageCode, which puts 0 V at 2206 rather than 2047.
        QCOMPARE(bias ? CommandProtocol::biasVoltageCode(volts) : CommandProtocol::gateVoltageCode(volts), code);
    }

    // Text that does not read as a number, the empty string included, gives 0 V rather than an
    // error.
    void voltsFromTextReadsNonNumbersAsZero() {
        QCOMPARE(CommandProtocol::voltsFromText("10"), 10.0);
        QCOMPARE(CommandProtocol::voltsFromText("-5.5"), -5.5);
        QCOMPARE(CommandProtocol::voltsFromText("abc"), 0.0);
        QCOMPARE(CommandProtocol::voltsFromText(""), 0.0);
    }

    // Von 10 V, Voff -5 V, no bias (codes 0B B3, 06 25, 08 9E, 08 9E) on each fixed range and polarity:
    // integration count (24 bits) 1459, 7296, 72960, 91200; gear 7, and 3 for 1 nA; polarity 1 or 0.
    void parameterCommand_data() {
        QTest::addColumn<double>("range");
        QTest::addColumn<bool>("positive");
        QTest::addColumn<Bytes>("expected");
        // The layout, from this row: FF AA B0 01, then 00 0D (13 bytes follow up to the check
        // byte), then the 24-bit count 00 05 B3 (1459), then gear, then polarity. The four voltage
        // codes follow high byte first, then the check byte and 0D.
        QTest::newRow("500 nA positive") << 500.0 << true
                                         << bytesOf("FF AA B0 01 00 0D 00 05 B3 07 01 0B B3 06 25 08 9E 08 9E 5C 0D");
        QTest::newRow("500 nA negative") << 500.0 << false
                                         << bytesOf("FF AA B0 01 00 0D 00 05 B3 07 00 0B B3 06 25 08 9E 08 9E 5B 0D");
        QTest::newRow("100 nA positive") << 100.0 << true
                                         << bytesOf("FF AA B0 01 00 0D 00 1C 80 07 01 0B B3 06 25 08 9E 08 9E 40 0D");
        QTest::newRow("100 nA negative") << 100.0 << false
                                         << bytesOf("FF AA B0 01 00 0D 00 1C 80 07 00 0B B3 06 25 08 9E 08 9E 3F 0D");
        QTest::newRow("10 nA positive") << 10.0 << true
                                        << bytesOf("FF AA B0 01 00 0D 01 1D 00 07 01 0B B3 06 25 08 9E 08 9E C2 0D");
        QTest::newRow("10 nA negative") << 10.0 << false
                                        << bytesOf("FF AA B0 01 00 0D 01 1D 00 07 00 0B B3 06 25 08 9E 08 9E C1 0D");
        QTest::newRow("1 nA positive") << 1.0 << true
                                       << bytesOf("FF AA B0 01 00 0D 01 64 40 03 01 0B B3 06 25 08 9E 08 9E 45 0D");
        QTest::newRow("1 nA negative") << 1.0 << false
                                       << bytesOf("FF AA B0 01 00 0D 01 64 40 03 00 0B B3 06 25 08 9E 08 9E 44 0D");
    }
    void parameterCommand() {
        QFETCH(double, range);
        QFETCH(bool, positive);
        QFETCH(Bytes, expected);
        // Each of the four ranges must have a choice, and its count and gear must be the ones
        // spelled out in the rows.
        const auto choice = IntegrationSearch::find(range);
        QVERIFY(choice);
        CommandProtocol::Parameters p;
        p.integrationCount = static_cast<std::uint32_t>(choice->integrationCount);
        p.gearCode = choice->gearCode;
        p.positive = positive;
        p.vonCode = CommandProtocol::gateVoltageCode(10);
        p.voffCode = CommandProtocol::gateVoltageCode(-5);
        p.vbias1Code = CommandProtocol::biasVoltageCode(0);
        p.vbias2Code = CommandProtocol::biasVoltageCode(0);
        // The check byte is the low 8 bits of the sum of the 19 bytes before it. For 500 nA
        // positive the sum is 1372, 0x55C, so 5C; negative polarity is one less, 5B.
        QCOMPARE(toBytes(CommandProtocol::parameterCommand(p)), expected);
    }

    void wrappedVoltagesGoOutAsTheirLow16Bits() {
        CommandProtocol::Parameters p;
        // Only the two gate codes are set; every other field keeps its default.
        p.vonCode = CommandProtocol::gateVoltageCode(25);
        p.voffCode = CommandProtocol::gateVoltageCode(-25);
        const auto frame = CommandProtocol::parameterCommand(p);
        // 4417 is 0x1141 and goes out as 11 41. -322 as 16 bits is 65214, 0xFEBE, and goes out as
        // FE BE.
        QCOMPARE(frame[11], 0x11);
        QCOMPARE(frame[12], 0x41);
        QCOMPARE(frame[13], 0xFE);
        QCOMPARE(frame[14], 0xBE);
    }

    void batteryGauge_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("width");
        QTest::newRow("empty at 1.65 V") << 2048 << 0;
        QTest::newRow("below the range") << 100 << 0;
        // The rows fit (code - 2048) x 16 / (2576 - 2048), truncated and held within 0 ... 16. For
        // example, 2300 gives 252 x 16 / 528 = 7.6, so 7.
        QTest::newRow("2300") << 2300 << 7;
        QTest::newRow("full at 2576") << 2576 << 16;
        QTest::newRow("above the range") << 4000 << 16;
        QTest::newRow("short reply reads zero") << 0 << 0;
    }
    void batteryGauge() {
        QFETCH(int, code);
        QFETCH(int, width);
        QCOMPARE(CommandProtocol::batteryGaugeWidth(code), width);
    }

    void replyRecognition() {
        // An acknowledgement is recognised at the start of the buffer only, and whole.
        QVERIFY(CommandProtocol::startsWith(bytesOf("FF CC B0 01 00 00 7C 0D"), CommandProtocol::parameterAck));
        QVERIFY(CommandProtocol::startsWith(bytesOf("FF CC B0 01 00 00 7C 0D 01 02"), CommandProtocol::parameterAck));
        QVERIFY(!CommandProtocol::startsWith(bytesOf("00 FF CC B0 01 00 00 7C 0D"), CommandProtocol::parameterAck));
        QVERIFY(!CommandProtocol::startsWith(bytesOf("FF CC B0 01 00 00 7C"), CommandProtocol::parameterAck));
        QVERIFY(!CommandProtocol::startsWith(bytesOf("FF CC A0 01 00 00 6C 0D"), CommandProtocol::parameterAck));
        // The code is reply bytes 4 and 5, high byte first: 08 FC gives 0x08FC, which is 2300.
        QCOMPARE(CommandProtocol::batteryCode(bytesOf("FF CC A0 04 08 FC 00 0D 00 00")), 0x08FC);
        // A four-byte reply has no code to read and gives 0, which the gauge shows as empty.
        QCOMPARE(CommandProtocol::batteryCode(bytesOf("FF CC A0 04")), 0);
    }
};

// Runs every private slot in declaration order under a QCoreApplication, each _data slot first.
QTEST_GUILESS_MAIN(TestCommandProtocol)
#include "tst_commandprotocol.moc"
