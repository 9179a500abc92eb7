// The name an output is shown by is the tone the caller played, read from the window's text as
// the tone is: whatever the rate, the channels and the amplitude (a tone louder than the 16-bit
// range, whose crests wrap, is named for its own frequency), and a negative frequency by its
// magnitude.
#include "tone.h"
#include "tone_name.h"

#include <QtTest>

class TestStreamName : public QObject {
    Q_OBJECT

private slots:
    void namesTheTone_data();
    void namesTheTone();
};

void TestStreamName::namesTheTone_data() {
    QTest::addColumn<QByteArray>("frequency");
    QTest::addColumn<QString>("name");
    QTest::newRow("1000 Hz") << QByteArray("1000") << QString("Tone 1000 Hz");
    QTest::newRow("left only") << QByteArray("440") << QString("Tone 440 Hz");
    QTest::newRow("right only") << QByteArray("440") << QString("Tone 440 Hz");
    QTest::newRow("1 Hz") << QByteArray("1") << QString("Tone 1 Hz");
    QTest::newRow("quiet 50 Hz") << QByteArray("50") << QString("Tone 50 Hz");
    QTest::newRow("15 kHz") << QByteArray("15000") << QString("Tone 15000 Hz");
    QTest::newRow("negative frequency") << QByteArray("-1000") << QString("Tone 1000 Hz");
    QTest::newRow("wrapped 250 Hz") << QByteArray("250") << QString("Tone 250 Hz");
    QTest::newRow("wrapped, negative amplitude") << QByteArray("250") << QString("Tone 250 Hz");
    QTest::newRow("just wrapped") << QByteArray("100") << QString("Tone 100 Hz");
    QTest::newRow("wrapped 2 kHz") << QByteArray("2000") << QString("Tone 2000 Hz");
    QTest::newRow("wrapped at 22.05 kHz") << QByteArray("440") << QString("Tone 440 Hz");
    QTest::newRow("wrapped at 65535") << QByteArray("1000") << QString("Tone 1000 Hz");
    QTest::newRow("wrapped more than once") << QByteArray("100") << QString("Tone 100 Hz");
    QTest::newRow("20 kHz full scale") << QByteArray("20000") << QString("Tone 20000 Hz");
    QTest::newRow("22 kHz full scale") << QByteArray("22000") << QString("Tone 22000 Hz");
    QTest::newRow("a third of the rate") << QByteArray("14700") << QString("Tone 14700 Hz");
    QTest::newRow("two fifths of the rate") << QByteArray("17640") << QString("Tone 17640 Hz");
    QTest::newRow("11 kHz full scale at 22.05 kHz")
        << QByteArray("11000") << QString("Tone 11000 Hz");
    QTest::newRow("a third of 22.05 kHz") << QByteArray("7350") << QString("Tone 7350 Hz");
    QTest::newRow("above the 16-bit range") << QByteArray("40000") << QString("Tone 40000 Hz");
    QTest::newRow("text after the digits") << QByteArray(" 440 Hz") << QString("Tone 440 Hz");
}

void TestStreamName::namesTheTone() {
    QFETCH(QByteArray, frequency);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(ToneStreamName(ReadDecimalPrefix(frequency.toStdString()))),
             name);
}

QTEST_APPLESS_MAIN(TestStreamName)
#include "tst_stream_name.moc"
