/*
 * Checks that VolumeWord repeats a position from 0 to 15 in all eight hexadecimal digits of a
 * 32-bit word, first against four written-out words and then digit by digit for every position.
 */
#include "tone.h"

#include <QTest>

class VolumeWordTest : public QObject {
    Q_OBJECT

private slots:
    void namedPositions_data();
    void namedPositions();
    void everyPositionRepeatsItsDigit();
};

void VolumeWordTest::namedPositions_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<quint32>("word");
    QTest::newRow("silence") << 0 << quint32{0};
    QTest::newRow("lowest step") << 1 << quint32{0x11111111};
    QTest::newRow("starting position") << 10 << quint32{0xAAAAAAAA};
    QTest::newRow("full volume") << 15 << quint32{0xFFFFFFFF};
}

void VolumeWordTest::namedPositions() {
    QFETCH(int, position);
    QFETCH(quint32, word);
    QCOMPARE(VolumeWord(position), word);
}

void VolumeWordTest::everyPositionRepeatsItsDigit() {
    for (int position = 0; position <= 15; ++position) {
        const uint32_t word = VolumeWord(position);
        // Digit 0 is the lowest four bits. For position 10 the word is 0xAAAAAAAA, and each shift
        // by a multiple of four leaves 0xA.
        for (int digit = 0; digit < 8; ++digit)
            QCOMPARE((word >> (4 * digit)) & 0xFu, static_cast<uint32_t>(position));
        QCOMPARE(word & 0xFFFFu, word >> 16); // same level left and right
    }
}

QTEST_APPLESS_MAIN(VolumeWordTest)
#include "tst_volume_word.moc"
