#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QLatin1Char>
#include <QString>
#include <QStringList>

// Bytes written the way the instrument's command table writes them: two hex digits a byte, blank-separated.

// "FF AA A0 01" as bytes.
inline std::vector<std::uint8_t> bytesOf(const char *hex) {
    std::vector<std::uint8_t> out;
    for (const QByteArray &word : QByteArray(hex).split(' ')) {
        out.push_back(static_cast<std::uint8_t>(word.toUInt(nullptr, 16)));
    }
    return out;
}

// Bytes as "FF AA A0 01", for comparisons that print readably.
inline QString hexOf(const std::vector<std::uint8_t> &bytes) {
    QStringList words;
    for (const std::uint8_t byte : bytes) {
        words << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    return words.join(QLatin1Char(' '));
}
