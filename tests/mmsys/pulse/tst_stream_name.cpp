// The stream's name is the tone the block holds, for the blocks the tone rule makes: both
// channels or one, both rates, low and high frequencies, tones louder than the 16-bit range
// (whose crests wrap) beside full-scale tones near half the rate, and blocks that hold no tone.
#include "stream_name.h"
#include "tone.h"

#include <QtTest>

#include <array>

using vantor::StreamNameForBlock;

namespace {

// Views the samples in place, without a copy, so the pointer is good only while the array lives.
// Each frame takes two neighbouring 16-bit values, one per channel.
const char* Bytes(const std::array<std::int16_t, 2 * MaxSampleFrames>& buffer) {
    return reinterpret_cast<const char*>(buffer.data());
}

} // namespace

class TestStreamName : public QObject {
    Q_OBJECT

private slots:
    // QtTest pairs this with namesTheTone by the _data suffix and runs that test once for each
    // row, so the two must be renamed together.
    void namesTheTone_data();
    void namesTheTone();
    void blocksWithoutATone();
};

// Each row streams its values in the order the columns are added, and QFETCH looks them up by name
// and type. Frequency and amplitude are text because SynthesizeTone takes strings.
void TestStreamName::namesTheTone_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("frequency");
    QTest::addColumn<QByteArray>("amplitude");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("name");
    // Kept as int to fit the plain int column; namesTheTone casts it back.
    const int both = static_cast<int>(ChannelChoice::Both);
    const int left = static_cast<int>(ChannelChoice::LeftOnly);
    const int right = static_cast<int>(ChannelChoice::RightOnly);
    QTest::newRow("1000 Hz") << 44100 << QByteArray("1000") << QByteArray("16000") << both
                             << "Tone 1000 Hz";
    QTest::newRow("left only") << 44100 << QByteArray("440") << QByteArray("32767") << left
                               << "Tone 440 Hz";
    QTest::newRow("right only") << 22050 << QByteArray("440") << QByteArray("100") << right
                                << "Tone 440 Hz";
    // The block is one second long, so it holds just one period of this tone.
    QTest::newRow("1 Hz") << 44100 << QByteArray("1") << QByteArray("16000") << both << "Tone 1 Hz";
    // At amplitude 2 the samples stay between -2 and 2, so neighbours are often equal.
    QTest::newRow("quiet 50 Hz") << 22050 << QByteArray("50") << QByteArray("2") << both
                                 << "Tone 50 Hz";
    QTest::newRow("15 kHz") << 44100 << QByteArray("15000") << QByteArray("16000") << both
                            << "Tone 15000 Hz";
    // A negative frequency only mirrors the wave, so the expected name carries no sign.
    QTest::newRow("negative frequency")
        << 44100 << QByteArray("-1000") << QByteArray("16000") << both << "Tone 1000 Hz";
    // Louder than the 16-bit range: each crest wraps to the opposite sign, which would count as
    // two more rises in every period.
    QTest::newRow("wrapped 250 Hz")
        << 44100 << QByteArray("250") << QByteArray("40000") << both << "Tone 250 Hz";
    QTest::newRow("wrapped, negative amplitude")
        << 44100 << QByteArray("250") << QByteArray("-40000") << both << "Tone 250 Hz";
    // The peak is only 33 above 32767, so just the few samples nearest each crest wrap.
    QTest::newRow("just wrapped") << 22050 << QByteArray("100") << QByteArray("32800") << both
                                  << "Tone 100 Hz";
    QTest::newRow("wrapped 2 kHz")
        << 44100 << QByteArray("2000") << QByteArray("40000") << both << "Tone 2000 Hz";
    QTest::newRow("wrapped at 22.05 kHz")
        << 22050 << QByteArray("440") << QByteArray("50000") << left << "Tone 440 Hz";
    // A peak of 65535 wraps to -1, so the crest lands beside zero instead of far on the other
    // side.
    QTest::newRow("wrapped at 65535")
        << 44100 << QByteArray("1000") << QByteArray("65535") << right << "Tone 1000 Hz";
    // The peak passes the 65536 span 15 times, yet neighbouring samples differ by at most about
    // 14250 before wrapping, under half that span.
    QTest::newRow("wrapped more than once")
        << 44100 << QByteArray("100") << QByteArray("1000000") << both << "Tone 100 Hz";
    // Full scale near half the sample rate: large steps between neighbours, but nothing wraps.
    QTest::newRow("20 kHz full scale")
        << 44100 << QByteArray("20000") << QByteArray("32767") << both << "Tone 20000 Hz";
    QTest::newRow("22 kHz full scale")
        << 44100 << QByteArray("22000") << QByteArray("32767") << both << "Tone 22000 Hz";
    // Three frames make one period, so neighbours can differ by about 56750, more than half the
    // 16-bit span, with nothing wrapped.
    QTest::newRow("a third of the rate")
        << 44100 << QByteArray("14700") << QByteArray("32767") << both << "Tone 14700 Hz";
    // Five frames hold two periods, so the samples repeat only every second period.
    QTest::newRow("two fifths of the rate")
        << 44100 << QByteArray("17640") << QByteArray("32767") << both << "Tone 17640 Hz";
    QTest::newRow("11 kHz full scale at 22.05 kHz")
        << 22050 << QByteArray("11000") << QByteArray("32767") << both << "Tone 11000 Hz";
    QTest::newRow("a third of 22.05 kHz")
        << 22050 << QByteArray("7350") << QByteArray("32767") << right << "Tone 7350 Hz";
}

void TestStreamName::namesTheTone() {
    QFETCH(int, rate);
    QFETCH(QByteArray, frequency);
    QFETCH(QByteArray, amplitude);
    QFETCH(int, channels);
    QFETCH(QString, name);
    std::array<std::int16_t, 2 * MaxSampleFrames> buffer{};
    // The array has room for the longest block; the rate passed below as the length limits what is
    // read to one second.
    SynthesizeTone(rate, frequency.toStdString(), amplitude.toStdString(),
                   static_cast<ChannelChoice>(channels), buffer);
    QCOMPARE(QString::fromStdString(
                 StreamNameForBlock(Bytes(buffer), static_cast<std::uint32_t>(rate), rate)),
             name);
}

void TestStreamName::blocksWithoutATone() {
    std::array<std::int16_t, 2 * MaxSampleFrames> buffer{};
    QCOMPARE(StreamNameForBlock(Bytes(buffer), 44100, 44100), std::string("Tone"));
    // The frequency is valid but the amplitude is zero, so the name must come from the samples
    // alone.
    SynthesizeTone(44100, "1000", "0", ChannelChoice::Both, buffer);
    QCOMPARE(StreamNameForBlock(Bytes(buffer), 44100, 44100), std::string("Tone"));
    // An empty block with no data pointer must still give the plain name.
    QCOMPARE(StreamNameForBlock(nullptr, 0, 44100), std::string("Tone"));
}

// No application object is created, as these tests need no event loop.
QTEST_APPLESS_MAIN(TestStreamName)
#include "tst_stream_name.moc"
