/*
 * Pins how ReadDecimalPrefix turns raw bytes into a signed 32-bit number: leading blanks are
 * skipped, one sign is taken, digits are read up to the first other byte, and the total wraps
 * modulo 2^32. Text without a leading number reads 0, with no error to tell it from a real zero.
 */
#include "tone.h"

#include <QTest>

#include <cstdint>
#include <string_view>

class ReadDecimalPrefixTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls the slot ending in _data first to fill the table of the slot without that
    // ending, so the two must be renamed together.
    void reads_data();
    void reads();
};

void ReadDecimalPrefixTest::reads_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint32>("value");

    QTest::newRow("plain") << QByteArray("250") << 250;
    QTest::newRow("leading zeros") << QByteArray("0007") << 7;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("letters") << QByteArray("abc") << 0;
    QTest::newRow("blanks only") << QByteArray(" \t ") << 0;
    QTest::newRow("space") << QByteArray("   250") << 250;
    QTest::newRow("bytes 9 to 13") << QByteArray("\t\n\v\f\r250") << 250;
    QTest::newRow("byte 8 is not blank") << QByteArray("\b250") << 0;
    QTest::newRow("byte 14 is not blank") << QByteArray("\016250") << 0;
    // An octal escape takes at most three digits, so this is byte 160 followed by the text 250.
    QTest::newRow("byte 160 is not blank") << QByteArray("\240250") << 0;
    QTest::newRow("byte 133 is not blank") << QByteArray("\205250") << 0;
    // The explicit length keeps the zero byte; without it the array would end there and this row
    // would repeat the empty one.
    QTest::newRow("nul is not blank") << QByteArray("\000250", 4) << 0;
    QTest::newRow("trailing unit") << QByteArray("250Hz") << 250;
    // If the high byte were skipped instead of ending the number, this would read 250.
    QTest::newRow("high byte ends the digits") << QByteArray("25\3770") << 25;
    QTest::newRow("decimal point") << QByteArray("12.9") << 12;
    QTest::newRow("exponent") << QByteArray("1e3") << 1;
    QTest::newRow("inner space") << QByteArray("1 000") << 1;
    QTest::newRow("plus") << QByteArray("+250") << 250;
    QTest::newRow("minus") << QByteArray("-250") << -250;
    QTest::newRow("blank then minus") << QByteArray("  -250") << -250;
    QTest::newRow("blank after sign") << QByteArray("- 250") << 0;
    QTest::newRow("two signs") << QByteArray("+-250") << 0;
    QTest::newRow("sign alone") << QByteArray("-") << 0;
    QTest::newRow("minus zero") << QByteArray("-0") << 0;
    QTest::newRow("largest positive") << QByteArray("2147483647") << 2147483647;
    QTest::newRow("2^31 reads negative") << QByteArray("2147483648") << INT32_MIN;
    QTest::newRow("minus 2^31") << QByteArray("-2147483648") << INT32_MIN;
    QTest::newRow("2^32 - 1 reads -1") << QByteArray("4294967295") << -1;
    QTest::newRow("2^32 wraps to 0") << QByteArray("4294967296") << 0;
    QTest::newRow("2^32 + 250 wraps to 250") << QByteArray("4294967546") << 250;
    QTest::newRow("minus 2^32 + 1") << QByteArray("-4294967297") << -1;
    // 99999999999 - 23 * 2^32
    QTest::newRow("eleven nines") << QByteArray("99999999999") << 1215752191;
    // This is 2^64 + 1, so the total has to wrap, not saturate, even past 64 bits.
    QTest::newRow("twenty digits") << QByteArray("18446744073709551617") << 1;
}

void ReadDecimalPrefixTest::reads() {
    QFETCH(QByteArray, text);
    QFETCH(qint32, value);
    QCOMPARE(ReadDecimalPrefix(std::string_view(text.constData(), text.size())), value);
}

QTEST_APPLESS_MAIN(ReadDecimalPrefixTest)
#include "tst_read_decimal_prefix.moc"
