#include "tone.h"
#include "tone_rule.h"

#include <QTest>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Block {
    std::vector<int16_t> samples = std::vector<int16_t>(2 * MaxSampleFrames, 0);

    std::span<int16_t, 2 * MaxSampleFrames> span() {
        return std::span<int16_t, 2 * MaxSampleFrames>(samples.data(), samples.size());
    }
};

// Amplitudes from the smallest that rounds a sine of 1/2 to a whole product up to the
// widest the text can give, with and without wrapping.
const int32_t SweepAmplitudes[] = {2, 1000, 32000, 32767, 40000, INT32_MAX, INT32_MIN};

// First frame where the two blocks differ, or -1.
int FirstDifference(const Block& fast, const Block& exact) {
    for (int index = 0; index < 2 * MaxSampleFrames; ++index)
        if (fast.samples[index] != exact.samples[index])
            return index / 2;
    return -1;
}

// Frames where a plain double sine, with no fallback, truncates otherwise than the rule.
int DoubleSineMisses(int32_t rate, int32_t frequency, int32_t amplitude) {
    const float period = TonePeriod(rate, frequency);
    int misses = 0;
    for (int32_t frame = 0; frame < rate; ++frame) {
        const double phase = TonePhase(frame, period);
        const auto plain = static_cast<int64_t>(std::sin(phase) * amplitude);
        misses += SampleBits(plain) != ExactSample(phase, amplitude) ? 1 : 0;
    }
    return misses;
}

} // namespace

class ToneFastPathTest : public QObject {
    Q_OBJECT

private slots:
    void matchesExtendedPrecision_data();
    void matchesExtendedPrecision();
    void sweepHoldsSamplesThatNeedTheFallback_data();
    void sweepHoldsSamplesThatNeedTheFallback();
};

void ToneFastPathTest::matchesExtendedPrecision_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("frequency");
    // Periods of 12, 36 and 6300 frames put sines of exactly +-1/2 and +-1 on frames, where
    // products sit on whole numbers; the rest are ordinary, high or negative.
    for (int rate : {44100, 22050})
        for (int frequency : {1, 7, 250, 440, 997, 1225, 3675, 11025, 14700, 22050, 44100, 65537,
                              1000003, INT32_MAX, -3675, -441})
            QTest::addRow("%d Hz at %d", frequency, rate) << rate << frequency;
}

void ToneFastPathTest::matchesExtendedPrecision() {
    QFETCH(int, rate);
    QFETCH(int, frequency);
    const std::string frequencyText = std::to_string(frequency);
    for (int32_t amplitude : SweepAmplitudes) {
        const std::string amplitudeText = std::to_string(amplitude);
        Block fast;
        Block exact;
        SynthesizeTone(rate, frequencyText, amplitudeText, ChannelChoice::Both, fast.span());
        SynthesizeToneExact(rate, frequencyText, amplitudeText, ChannelChoice::Both, exact.span());
        const int frame = FirstDifference(fast, exact);
        if (frame >= 0)
            QFAIL(qPrintable(QStringLiteral("amplitude %1, frame %2: %3 where the rule gives %4")
                                 .arg(amplitude)
                                 .arg(frame)
                                 .arg(fast.samples[2 * frame])
                                 .arg(exact.samples[2 * frame])));
    }
}

void ToneFastPathTest::sweepHoldsSamplesThatNeedTheFallback_data() {
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("amplitude");
    QTest::newRow("sine of 1/2 at 3675 Hz") << 3675 << 32000;
    QTest::newRow("sine of 1/2 at 1225 Hz") << 1225 << 32000;
    QTest::newRow("sine of 1/2 at 7 Hz") << 7 << 2;
}

// Guards the sweep above: these settings, all part of it, hold samples that a double sine
// alone gets wrong, so the sweep fails when the fallback does not take them.
void ToneFastPathTest::sweepHoldsSamplesThatNeedTheFallback() {
    QFETCH(int, frequency);
    QFETCH(int, amplitude);
    QVERIFY(DoubleSineMisses(44100, frequency, amplitude) > 0);
}

QTEST_APPLESS_MAIN(ToneFastPathTest)
#include "tst_tone_fast_path.moc"
