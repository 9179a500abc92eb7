// The stream's name is the tone the block holds, for the blocks the tone rule makes: both
// channels or one, both rates, low and high frequencies, and blocks that hold no tone.
#include "stream_name.h"
#include "tone.h"

#include <QtTest>

#include <array>

using vantor::StreamNameForBlock;

namespace {

// The 16-bit samples seen as raw bytes, the form StreamNameForBlock takes. The pointer looks into
// the caller's array, so it holds only as long as that array does.
const char* Bytes(const std::array<std::int16_t, 2 * MaxSampleFrames>& buffer) {
    return reinterpret_cast<const char*>(buffer.data());
}

} // namespace

class TestStreamName : public QObject {
    Q_OBJECT

private slots:
    void namesTheTone_data();
    void namesTheTone();
    void blocksWithoutATone();
};

void TestStreamName::namesTheTone_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("frequency");
    QTest::addColumn<QByteArray>("amplitude");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("name");
    // The choice of channel travels through the table as an int, which QTest can store without the
    // enum being registered as a metatype; namesTheTone casts it back.
    const int both = static_cast<int>(ChannelChoice::Both);
    const int left = static_cast<int>(ChannelChoice::LeftOnly);
    const int right = static_cast<int>(ChannelChoice::RightOnly);
    QTest::newRow("1000 Hz") << 44100 << QByteArray("1000") << QByteArray("16000") << both
                             << "Tone 1000 Hz";
    QTest::newRow("left only") << 44100 << QByteArray("440") << QByteArray("32767") << left
                               << "Tone 440 Hz";
    QTest::newRow("right only") << 22050 << QByteArray("440") << QByteArray("100") << right
                                << "Tone 440 Hz";
    QTest::newRow("1 Hz") << 44100 << QByteArray("1") << QByteArray("16000") << both << "Tone 1 Hz";
    // An amplitude of 2 leaves just a few sample steps around zero, so the frequency has to be
    // found in a very coarse wave.
    QTest::newRow("quiet 50 Hz") << 22050 << QByteArray("50") << QByteArray("2") << both
                                 << "Tone 50 Hz";
    QTest::newRow("15 kHz") << 44100 << QByteArray("15000") << QByteArray("16000") << both
                            << "Tone 15000 Hz";
    // The sign is lost in the samples' pitch: -1000 must be named as 1000.
    QTest::newRow("negative frequency")
        << 44100 << QByteArray("-1000") << QByteArray("16000") << both << "Tone 1000 Hz";
}

void TestStreamName::namesTheTone() {
    QFETCH(int, rate);
    QFETCH(QByteArray, frequency);
    QFETCH(QByteArray, amplitude);
    QFETCH(int, channels);
    QFETCH(QString, name);
    std::array<std::int16_t, 2 * MaxSampleFrames> buffer{};
    SynthesizeTone(rate, frequency.toStdString(), amplitude.toStdString(),
                   static_cast<ChannelChoice>(channels), buffer);
    // The rate goes in twice, once as the block's length and once as its rate, so the length grows
    // with the rate from 22050 to 44100.
    QCOMPARE(QString::fromStdString(
                 StreamNameForBlock(Bytes(buffer), static_cast<std::uint32_t>(rate), rate)),
             name);
}

// With no tone to find, the name falls back to plain "Tone". The second case still asks for 1000
// Hz, but amplitude 0 leaves nothing of it in the samples.
void TestStreamName::blocksWithoutATone() {
    std::array<std::int16_t, 2 * MaxSampleFrames> buffer{};
    QCOMPARE(StreamNameForBlock(Bytes(buffer), 44100, 44100), std::string("Tone"));
    SynthesizeTone(44100, "1000", "0", ChannelChoice::Both, buffer);
    QCOMPARE(StreamNameForBlock(Bytes(buffer), 44100, 44100), std::string("Tone"));
    // A null block comes with length 0, so the name must be made without reading a sample.
    QCOMPARE(StreamNameForBlock(nullptr, 0, 44100), std::string("Tone"));
}

QTEST_APPLESS_MAIN(TestStreamName)
#include "tst_stream_name.moc"
