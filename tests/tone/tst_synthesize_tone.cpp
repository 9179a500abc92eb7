/*
 * Checks the synthesized tone from its period up to whole sample buffers. TonePeriod is tested
 * alone first, because an error in the period grows with the frame number and shows in later
 * samples. The remaining tests fill a buffer with a marker value, run SynthesizeTone over it from
 * frequency and amplitude texts, and then compare samples with worked-out numbers, with another
 * buffer or with the marker. The marker is what tells a written zero from a sample that was left
 * alone.
 */
#include "tone.h"
#include "tone_rule.h"

#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Lets a ChannelChoice be stored in a test table column and fetched again by QFETCH.
Q_DECLARE_METATYPE(ChannelChoice)

namespace {

// What a sample holds before synthesis: beyond the reach of any amplitude up to 32767.
constexpr int16_t Untouched = INT16_MIN;

// A sample buffer the size of the engine's, filled with Untouched.
struct Block {
    // The parentheses matter: with braces the two numbers would be taken as a list of two
    // elements, not as a count and a fill value.
    std::vector<int16_t> samples = std::vector<int16_t>(2 * MaxSampleFrames, Untouched);

    // The view has a fixed extent, so the vector's size must stay exactly 2 * MaxSampleFrames. It
    // points into this block and is valid only while the block lives.
    std::span<int16_t, 2 * MaxSampleFrames> span() {
        return std::span<int16_t, 2 * MaxSampleFrames>(samples.data(), samples.size());
    }
    // Frames are interleaved, left sample first: frame 3 is at indexes 6 and 7. The index is not
    // checked, so frame must be from 0 to MaxSampleFrames - 1.
    int16_t left(int frame) const { return samples[2 * frame]; }
    int16_t right(int frame) const { return samples[2 * frame + 1]; }
};

// Starts from a new block on each call, so frames that the call does not write still read
// Untouched. An exception from SynthesizeTone passes through and the block is lost with it; a test
// that has to look at the buffer after a failure calls SynthesizeTone itself.
Block Synthesize(int32_t rate, const std::string& frequency, const std::string& amplitude,
                 ChannelChoice channels = ChannelChoice::Both) {
    Block block;
    SynthesizeTone(rate, frequency, amplitude, channels, block.span());
    return block;
}

} // namespace

class SynthesizeToneTest : public QObject {
    Q_OBJECT

private slots:
    void periodIsTheRoundedQuotient_data();
    void periodIsTheRoundedQuotient();
    void periodIsTheNearestFloat_data();
    void periodIsTheNearestFloat();
    void knownSamples_data();
    void knownSamples();
    void frameZeroIsSilent_data();
    void frameZeroIsSilent();
    void channelChoice_data();
    void channelChoice();
    void amplitudeBoundsTheSamples_data();
    void amplitudeBoundsTheSamples();
    void negativeTextNegatesEverySample_data();
    void negativeTextNegatesEverySample();
    void frequencyTextIsReadAsDecimalPrefix_data();
    void frequencyTextIsReadAsDecimalPrefix();
    void amplitudeThatReadsZeroIsSilence_data();
    void amplitudeThatReadsZeroIsSilence();
    void frequencyThatReadsZeroFailsUntouched_data();
    void frequencyThatReadsZeroFailsUntouched();
    void lowerRateLeavesTheTail();
    void rateOutsideTheBufferStaysInside_data();
    void rateOutsideTheBufferStaysInside();
};

void SynthesizeToneTest::periodIsTheRoundedQuotient_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<double>("period");
    // 44100 / 250 is 176.4, which a float cannot hold. Floats are 2^-16 apart here, and the
    // nearest one lies about 0.0000061 below.
    QTest::newRow("defaults") << 44100 << 250 << 176.399993896484375;
    QTest::newRow("1000 Hz") << 44100 << 1000 << 44.099998474121094;
    QTest::newRow("22050 at 125 Hz") << 22050 << 125 << 176.399993896484375;
    QTest::newRow("negative") << 44100 << -250 << -176.399993896484375;
    QTest::newRow("exact") << 44100 << 7 << 6300.0;
}

void SynthesizeToneTest::periodIsTheRoundedQuotient() {
    QFETCH(int, rate);
    QFETCH(int, frequency);
    QFETCH(double, period);
    // Widening to double is exact and makes the check strict enough: QCOMPARE allows doubles a
    // relative difference of about 1e-12, but floats about 1e-5, and neighbouring floats here
    // differ by only about 1e-7.
    QCOMPARE(static_cast<double>(TonePeriod(rate, frequency)), period);
}

void SynthesizeToneTest::periodIsTheNearestFloat_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("frequency");
    // Quotients that lie within a few parts in 2^53 of a float midpoint, where a quotient
    // rounded first to double could land on the midpoint.
    QTest::newRow("near midpoint 1") << 44100 << 96554222;
    QTest::newRow("near midpoint 2") << 44100 << 407836993;
    QTest::newRow("near midpoint 3") << 44100 << 1607782657;
    QTest::newRow("near midpoint 4") << 44100 << 1941772093;
    // Rate and frequency are both half those of the first row, so the quotient is the same and
    // just as near the midpoint.
    QTest::newRow("near midpoint 5") << 22050 << 48277111;
    QTest::newRow("defaults") << 44100 << 250;
    QTest::newRow("largest frequency") << 44100 << INT32_MAX;
    QTest::newRow("smallest frequency") << 44100 << INT32_MIN;
    QTest::newRow("odd") << 22050 << 997;
}

// Exact check: the period must lie no farther from rate / frequency than either float
// neighbour. Midpoints of floats have 25 bits, so frequency * midpoint is exact in long double.
void SynthesizeToneTest::periodIsTheNearestFloat() {
    QFETCH(int, rate);
    QFETCH(int, frequency);
    const float period = TonePeriod(rate, frequency);
    const bool negative = frequency < 0;
    // Widened before the sign is dropped, because the magnitude of INT32_MIN, 2^31, does not fit
    // in an int32_t.
    const long double divisor = std::fabs(static_cast<long double>(frequency));
    const long double magnitude = std::fabs(static_cast<long double>(period));
    // The step is taken in float and widened afterwards; stepping a long double would give a far
    // closer neighbour and a wrong midpoint.
    const auto above = static_cast<long double>(std::nextafter(std::fabs(period), INFINITY));
    const auto below = static_cast<long double>(std::nextafter(std::fabs(period), 0.0f));
    const long double upperMidpoint = (magnitude + above) / 2;
    const long double lowerMidpoint = (magnitude + below) / 2;
    QCOMPARE(period < 0, negative);
    // Multiplied out so that no division rounds the value being judged. For 44100 and 250 the
    // midpoints times 250 are about 44099.9966 and 44100.0004, and the rate lies between them.
    QVERIFY(divisor * lowerMidpoint <= rate);
    QVERIFY(divisor * upperMidpoint >= rate);
}

void SynthesizeToneTest::knownSamples_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("amplitude");
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("sample");

    // Worked out independently with 300-bit arithmetic, rounding as the tone rule does.
    QTest::newRow("defaults, frame 1") << 44100 << "250"
                                       << "32000" << 1 << 1139;
    QTest::newRow("defaults, frame 3") << 44100 << "250"
                                       << "32000" << 3 << 3412;
    // A quarter of the period is 44.1 frames, so no frame meets this crest exactly. At frame 44
    // the product is about 31999.8, and the fraction is cut off, not rounded.
    QTest::newRow("defaults, crest") << 44100 << "250"
                                     << "32000" << 44 << 31999;
    QTest::newRow("defaults, frame 100") << 44100 << "250"
                                         << "32000" << 100 << -13057;
    QTest::newRow("defaults, frame 1000") << 44100 << "250"
                                          << "32000" << 1000 << -27937;
    // Frame 22050 would be exactly 125 periods of 176.4. The float period is slightly shorter, so
    // the sine is about 0.000027 instead of 0 and the product about 0.87, which is cut to 0.
    QTest::newRow("defaults, half way") << 44100 << "250"
                                        << "32000" << 22050 << 0;
    // With the period kept at exactly 176.4 these two would read 13264 and -1139.
    QTest::newRow("defaults, frame 30000") << 44100 << "250"
                                           << "32000" << 30000 << 13266;
    QTest::newRow("defaults, last frame") << 44100 << "250"
                                          << "32000" << 44099 << -1137;
    // Half the rate gives half the period, 88.2 frames, so frame 1 is twice as far into the wave
    // as at 44100.
    QTest::newRow("22050, frame 1") << 22050 << "250"
                                    << "32000" << 1 << 2277;
    QTest::newRow("1000 Hz") << 44100 << "1000"
                             << "32767" << 7 << 27525;
    QTest::newRow("crest one below") << 44100 << "1000"
                                     << "32767" << 11 << 32766;
    // The period is exactly 44100 frames and its quarter, 11025, is a whole frame, so the sine
    // reaches 1 and the full amplitude appears. The trough follows at three quarters, frame 33075.
    QTest::newRow("crest on the amplitude") << 44100 << "1"
                                            << "32767" << 11025 << 32767;
    QTest::newRow("trough on the amplitude") << 44100 << "1"
                                             << "32767" << 33075 << -32767;
    // The product is about -727.7 and is cut toward zero; rounding down would give -728.
    QTest::newRow("negative amplitude") << 44100 << "440"
                                        << "-1000" << 13 << -727;
    // 40000 wraps: a crest of 39999 reads 39999 - 65536, a trough of -34614 reads +30614.
    QTest::newRow("40000, frame 1") << 44100 << "250"
                                    << "40000" << 1 << 1424;
    QTest::newRow("40000, crest") << 44100 << "250"
                                  << "40000" << 44 << -25537;
    QTest::newRow("40000, frame 1000") << 44100 << "250"
                                       << "40000" << 1000 << 30614;
    // The same small sine as in the half way row above, but times 40000 it gives about 1.09, so a
    // 1 remains.
    QTest::newRow("40000, half way") << 44100 << "250"
                                     << "40000" << 22050 << 1;
    // Only the low 16 bits of the product are kept, and an error of 2^-31 in the sine already
    // moves the sample by about one, so this row is sensitive to the sine's precision.
    QTest::newRow("largest amplitude") << 44100 << "250"
                                       << "2147483647" << 1 << -5540;
    // The product is cut to 2147470024, which is 2^31 - 13624. Since 2^31 is a multiple of 65536,
    // -13624 is left.
    QTest::newRow("largest amplitude, crest") << 44100 << "250"
                                              << "2147483647" << 44 << -13624;
    // Products a hair below a whole number, where a double sine reads one more.
    QTest::newRow("sine just under 1/2") << 44100 << "3675"
                                         << "32000" << 29 << 15999;
    // The period is 12 frames and 203 is 16 * 12 + 11, where the ideal sine is -1/2. The computed
    // phase puts it just above that, so the product stays just above -16000 and is cut to -15999.
    QTest::newRow("sine just over -1/2") << 44100 << "3675"
                                         << "32000" << 203 << -15999;
    // The period is 6300 frames and 15225 is 2 * 6300 + 2625, five twelfths of a turn, where the
    // ideal sine is 1/2. Twice a value just below 1/2 is cut to 0.
    QTest::newRow("7 Hz just under 1") << 44100 << "7"
                                       << "2" << 15225 << 0;
    // The period is 36 frames and 609 is 16 * 36 + 33, eleven twelfths of a turn, where the ideal
    // sine is -1/2.
    QTest::newRow("1225 Hz just over -16000") << 44100 << "1225"
                                              << "32000" << 609 << -15999;
}

void SynthesizeToneTest::knownSamples() {
    QFETCH(int, rate);
    QFETCH(QString, frequency);
    QFETCH(QString, amplitude);
    QFETCH(int, frame);
    QFETCH(int, sample);
    const Block block = Synthesize(rate, frequency.toStdString(), amplitude.toStdString());
    QCOMPARE(block.left(frame), sample);
    QCOMPARE(block.right(frame), sample);
}

void SynthesizeToneTest::frameZeroIsSilent_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("amplitude");
    QTest::newRow("defaults") << 44100 << "250"
                              << "32000";
    QTest::newRow("22050") << 22050 << "440"
                           << "32767";
    QTest::newRow("negative") << 44100 << "-997"
                              << "-40000";
    QTest::newRow("largest") << 44100 << "2147483647"
                             << "2147483647";
}

// The phase of frame 0 is 0 for any period, so neither a sign nor a wrapping amplitude can move
// it. As the block starts as Untouched, a zero also proves that the frame was written.
void SynthesizeToneTest::frameZeroIsSilent() {
    QFETCH(int, rate);
    QFETCH(QString, frequency);
    QFETCH(QString, amplitude);
    const Block block = Synthesize(rate, frequency.toStdString(), amplitude.toStdString());
    QCOMPARE(block.left(0), 0);
    QCOMPARE(block.right(0), 0);
}

void SynthesizeToneTest::channelChoice_data() {
    QTest::addColumn<ChannelChoice>("channels");
    QTest::addColumn<bool>("leftSounds");
    QTest::addColumn<bool>("rightSounds");
    QTest::newRow("both") << ChannelChoice::Both << true << true;
    QTest::newRow("left only") << ChannelChoice::LeftOnly << true << false;
    QTest::newRow("right only") << ChannelChoice::RightOnly << false << true;
}

// A channel that is switched off must be written as zeros, not skipped: skipped samples would
// still hold Untouched here, and older sound in a reused buffer.
void SynthesizeToneTest::channelChoice() {
    QFETCH(ChannelChoice, channels);
    QFETCH(bool, leftSounds);
    QFETCH(bool, rightSounds);
    const Block both = Synthesize(44100, "250", "32000");
    const Block block = Synthesize(44100, "250", "32000", channels);
    for (int frame = 0; frame < 44100; ++frame) {
        QCOMPARE(both.left(frame), both.right(frame));
        // The typed zero keeps both arms int16_t; a plain 0 would turn the expression into an int.
        QCOMPARE(block.left(frame), leftSounds ? both.left(frame) : int16_t{0});
        QCOMPARE(block.right(frame), rightSounds ? both.left(frame) : int16_t{0});
    }
}

// Amplitudes stay within 32767 here, since a larger one wraps and its samples no longer follow the
// bound.
void SynthesizeToneTest::amplitudeBoundsTheSamples_data() {
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<int>("amplitude");
    QTest::newRow("defaults") << "250" << 32000;
    QTest::newRow("full scale") << "440" << 32767;
    // The period is 4 frames, so the sine runs through 0, 1, 0 and -1.
    QTest::newRow("crest on every fourth frame") << "11025" << 32767;
    QTest::newRow("small") << "997" << 3;
    QTest::newRow("negative") << "250" << -32767;
}

void SynthesizeToneTest::amplitudeBoundsTheSamples() {
    QFETCH(QString, frequency);
    QFETCH(int, amplitude);
    const Block block =
        Synthesize(44100, frequency.toStdString(), std::to_string(amplitude), ChannelChoice::Both);
    int peak = 0;
    for (int frame = 0; frame < 44100; ++frame)
        peak = std::max(peak, std::abs(static_cast<int>(block.left(frame))));
    QVERIFY(peak <= std::abs(amplitude));
    // Cutting toward zero can cost the crest one unit, as 31999 for 32000. This lower bound also
    // keeps silence, with a peak of 0, from passing.
    QVERIFY(peak >= std::abs(amplitude) - 1);
}

void SynthesizeToneTest::negativeTextNegatesEverySample_data() {
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("amplitude");
    QTest::addColumn<QString>("positiveAmplitude");
    QTest::addColumn<int>("sign");
    QTest::newRow("negative frequency") << "-250"
                                        << "32000"
                                        << "32000" << -1;
    QTest::newRow("negative amplitude") << "250"
                                        << "-32000"
                                        << "32000" << -1;
    QTest::newRow("both negative") << "-250"
                                   << "-32000"
                                   << "32000" << 1;
    // Negation still holds after wrapping because it can be done before or after the reduction
    // modulo 65536: a crest of 39999 reads -25537, and -39999 reads 25537.
    QTest::newRow("wrapping amplitude") << "250"
                                        << "-40000"
                                        << "40000" << -1;
}

// This relies on products being cut toward zero, which treats both signs alike; rounding down
// would put negated samples off by one wherever a fraction is lost.
void SynthesizeToneTest::negativeTextNegatesEverySample() {
    QFETCH(QString, frequency);
    QFETCH(QString, amplitude);
    QFETCH(QString, positiveAmplitude);
    QFETCH(int, sign);
    const Block positive = Synthesize(44100, "250", positiveAmplitude.toStdString());
    const Block block = Synthesize(44100, frequency.toStdString(), amplitude.toStdString());
    for (int frame = 0; frame < 44100; ++frame)
        QCOMPARE(block.left(frame), static_cast<int16_t>(sign * positive.left(frame)));
}

void SynthesizeToneTest::frequencyTextIsReadAsDecimalPrefix_data() {
    QTest::addColumn<QString>("frequency");
    QTest::newRow("unit") << "250Hz";
    QTest::newRow("leading blanks") << "  \t250";
    QTest::newRow("plus") << "+250";
    QTest::newRow("fraction") << "250.9";
    // This is 2^32 + 250, which wraps to 250.
    QTest::newRow("wrapped") << "4294967546";
}

void SynthesizeToneTest::frequencyTextIsReadAsDecimalPrefix() {
    QFETCH(QString, frequency);
    const Block plain = Synthesize(44100, "250", "32000");
    const Block block = Synthesize(44100, frequency.toStdString(), "32000");
    // Compares the whole buffer, both channels and any unwritten tail included.
    QVERIFY(block.samples == plain.samples);
}

void SynthesizeToneTest::amplitudeThatReadsZeroIsSilence_data() {
    QTest::addColumn<QString>("amplitude");
    QTest::newRow("empty") << "";
    QTest::newRow("zero") << "0";
    QTest::newRow("letters") << "abc";
    QTest::newRow("fraction") << "0.9";
    QTest::newRow("2^32") << "4294967296";
}

void SynthesizeToneTest::amplitudeThatReadsZeroIsSilence() {
    QFETCH(QString, amplitude);
    const Block block = Synthesize(44100, "250", amplitude.toStdString());
    // No sample may still be Untouched, so an amplitude of zero has to write its silence;
    // returning early would fail.
    for (int16_t sample : block.samples)
        QCOMPARE(sample, 0);
}

void SynthesizeToneTest::frequencyThatReadsZeroFailsUntouched_data() {
    QTest::addColumn<QString>("frequency");
    QTest::newRow("empty") << "";
    QTest::newRow("zero") << "0";
    QTest::newRow("letters") << "abc";
    QTest::newRow("minus zero") << "-0";
    QTest::newRow("zero with unit") << "0Hz";
    QTest::newRow("2^32") << "4294967296";
}

void SynthesizeToneTest::frequencyThatReadsZeroFailsUntouched() {
    QFETCH(QString, frequency);
    // Made outside the try block so that its samples can still be examined after the exception.
    Block block;
    const std::string text = frequency.toStdString();
    QString message;
    // The first call is caught as std::exception to read its text; the second, below, checks the
    // exact type. If nothing is thrown, message stays empty and the comparison fails.
    try {
        SynthesizeTone(44100, text, "32000", ChannelChoice::Both, block.span());
    } catch (const std::exception& error) {
        message = QString::fromLatin1(error.what());
    }
    QCOMPARE(message, QStringLiteral("Floating point division by zero"));
    QVERIFY_THROWS_EXCEPTION(
        FloatDivisionByZero,
        SynthesizeTone(44100, text, "32000", ChannelChoice::Both, block.span()));
    // Both failing calls were given this block, so a sample written by either one before throwing
    // would show here.
    QVERIFY(block.samples == Block().samples);
}

void SynthesizeToneTest::lowerRateLeavesTheTail() {
    // A 44100 block, then a 22050 block over it: the second half keeps the older tone.
    Block block;
    SynthesizeTone(44100, "440", "1000", ChannelChoice::Both, block.span());
    // A real copy, as the vector copies its elements; the next call does not change it.
    const Block older = block;
    SynthesizeTone(22050, "125", "32000", ChannelChoice::Both, block.span());
    // 22050 / 125 is the same period as 44100 / 250, so the first half is the default tone.
    const Block defaults = Synthesize(44100, "250", "32000");
    for (int frame = 0; frame < 22050; ++frame)
        QCOMPARE(block.left(frame), defaults.left(frame));
    for (int frame = 22050; frame < MaxSampleFrames; ++frame) {
        QCOMPARE(block.left(frame), older.left(frame));
        QCOMPARE(block.right(frame), older.right(frame));
    }
    // Makes sure the two tones differ, or the tail check could not tell kept samples from
    // rewritten ones. Frame 22050 would not do, because both tones cross zero there and read 0.
    QVERIFY(older.left(22051) != defaults.left(22051));
}

void SynthesizeToneTest::rateOutsideTheBufferStaysInside_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("framesWritten");
    // The rate is also the number of frames to write, so it has to be capped at the buffer's
    // length.
    QTest::newRow("above the buffer") << 96000 << MaxSampleFrames;
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("negative") << -44100 << 0;
}

// Rates other than 22050 and 44100 never come from the window; they must still not write past
// the buffer.
void SynthesizeToneTest::rateOutsideTheBufferStaysInside() {
    QFETCH(int, rate);
    QFETCH(int, framesWritten);
    const Block block = Synthesize(rate, "250", "32000");
    // Counts by the left sample alone. An amplitude of 32000 cannot produce Untouched, so no
    // written frame is missed.
    int written = 0;
    for (int frame = 0; frame < MaxSampleFrames; ++frame)
        written += block.left(frame) != Untouched ? 1 : 0;
    QCOMPARE(written, framesWritten);
}

QTEST_APPLESS_MAIN(SynthesizeToneTest)
#include "tst_synthesize_tone.moc"
