// The analysis must give exact figures for exact recordings, and find and place every kind of
// break that a recording path makes: gaps, pauses, lost and repeated frames, clicks, level
// steps, a swapped or mono route, distortion and noise; on recordings of any channel count,
// and on recordings that a sound server resampled to its own rate, whose small steady error
// is no break.
#include "signal_analysis.h"
#include "tone_track.h"
#include "volume_gain.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

using namespace vantor::analysis;

namespace {

// The block the program writes for this tone at slider position `position`.
std::vector<int16_t> PlayedBlock(const PlayedTone& tone, int position) {
    vantor::e2e::ToneSettings settings;
    settings.sampleRate = tone.sampleRate;
    settings.frequencyText = std::to_string(tone.frequency);
    settings.amplitudeText = std::to_string(tone.amplitude);
    settings.channels = tone.channels;
    return vantor::e2e::PlayedBlock(settings, position);
}

PlayedTone Tone(int32_t rate, int32_t frequency, int32_t amplitude, ChannelChoice channels,
                int position) {
    const uint32_t volume = VolumeWord(position);
    return {rate,
            frequency,
            amplitude,
            channels,
            vantor::LeftLevel(volume),
            vantor::RightLevel(volume)};
}

// `lead` frames of silence, then `frames` frames of the looped block, then 2000 of silence.
std::vector<int16_t> Recording(const PlayedTone& tone, int position, int64_t lead, int64_t frames) {
    const std::vector<int16_t> block = PlayedBlock(tone, position);
    std::vector<int16_t> out(2 * static_cast<std::size_t>(lead), 0);
    for (int64_t n = 0; n < frames; ++n) {
        const std::size_t at = 2 * static_cast<std::size_t>(n % tone.sampleRate);
        out.push_back(block[at]);
        out.push_back(block[at + 1]);
    }
    out.insert(out.end(), 4000, 0);
    return out;
}

using Samples = std::vector<int16_t>;
auto FrameAt(Samples& s, int64_t frame) {
    return s.begin() + 2 * static_cast<std::ptrdiff_t>(frame);
}

// Applies a small script of changes, separated by blanks:
//   zF+N   N frames of zeros in place of those from F     pF+N   N frames of zeros put in at F
//   dF+N   the N frames from F taken out                   rF+N   the N frames before F again
//   cF+V   V added to both samples of frame F              lF@P   from F on, the block at
//                                                                 position P in place
//   bF+N@D N frames from F raised by D dB of the tone's amplitude (a click of N frames)
void Change(Samples& s, const QString& script, const PlayedTone& tone, int64_t lead) {
    for (const QString& piece : script.split(' ', Qt::SkipEmptyParts)) {
        const QChar kind = piece.at(0);
        const QStringList parts = piece.mid(1).split(QRegularExpression("[+@]"));
        const int64_t frame = parts.at(0).toLongLong();
        const int64_t n = parts.at(1).toLongLong();
        if (kind == 'z') {
            std::fill(FrameAt(s, frame), FrameAt(s, frame + n), int16_t{0});
        } else if (kind == 'p') {
            s.insert(FrameAt(s, frame), 2 * static_cast<std::size_t>(n), int16_t{0});
        } else if (kind == 'd') {
            s.erase(FrameAt(s, frame), FrameAt(s, frame + n));
        } else if (kind == 'r') {
            const Samples again(FrameAt(s, frame - n), FrameAt(s, frame));
            s.insert(FrameAt(s, frame), again.begin(), again.end());
        } else if (kind == 'c') {
            *FrameAt(s, frame) = static_cast<int16_t>(*FrameAt(s, frame) + n);
            *(FrameAt(s, frame) + 1) = static_cast<int16_t>(*(FrameAt(s, frame) + 1) + n);
        } else if (kind == 'b') {
            const double raise = tone.amplitude * std::pow(10.0, parts.at(2).toDouble() / 20);
            for (int64_t f = frame; f < frame + n; ++f) {
                for (int side = 0; side < 2; ++side) {
                    int16_t& sample = *(FrameAt(s, f) + side);
                    sample = static_cast<int16_t>(
                        std::clamp<long>(std::lround(sample + raise), -32768, 32767));
                }
            }
        } else if (kind == 'l') {
            const Samples block = PlayedBlock(tone, static_cast<int>(n));
            for (int64_t f = frame; 2 * f < static_cast<int64_t>(s.size()); ++f) {
                if (s[2 * f] != 0 || s[2 * f + 1] != 0) {
                    const std::size_t at =
                        2 * static_cast<std::size_t>((f - lead) % tone.sampleRate);
                    s[2 * f] = block[at];
                    s[2 * f + 1] = block[at + 1];
                }
            }
        }
    }
}

QString Describe(const std::vector<Discontinuity>& found) {
    QStringList words;
    for (const Discontinuity& d : found) {
        switch (d.kind) {
        case Discontinuity::Kind::Gap:
            words << QString("gap@%1+%2 jump%3").arg(d.frame).arg(d.frames).arg(d.jump);
            break;
        case Discontinuity::Kind::Skip:
            words << QString("skip@%1 jump%2").arg(d.frame).arg(d.jump);
            break;
        case Discontinuity::Kind::Click:
            words << QString("click@%1").arg(d.frame);
            break;
        case Discontinuity::Kind::LevelStep:
            words << QString("level@%1").arg(d.frame);
            break;
        }
    }
    return words.join(", ");
}

// Adds a sine at `frequency` and `decibels` against `amplitude`, or white noise of that power
// when frequency is 0, to both channels, rounded to whole samples.
void Add(Samples& s, int32_t rate, double frequency, double amplitude, double decibels) {
    std::mt19937 random(11);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double size = amplitude * std::pow(10.0, decibels / 20);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == 0) {
            continue;
        }
        const double n = static_cast<double>(i / 2);
        const double extra = frequency > 0
                                 ? size * std::sin(2 * std::numbers::pi * frequency * n / rate)
                                 : size / std::sqrt(2.0) * normal(random);
        s[i] = static_cast<int16_t>(std::clamp<long>(std::lround(s[i] + extra), -32768, 32767));
    }
}

// What a sound server's resampler makes of the played frames: a Blackman-windowed sinc of 32
// taps from 44100 (or 22050) Hz to `rate`, reading each chunk of `chunk` output frames a little
// later than the last (a sawtooth in time, reset every chunk) so that the tone carries a steady
// error whose step at each chunk's start is `errorDb` against it, as a chunked resampler's does.
Samples Resampled(const Samples& in, int channels, int32_t from, int32_t rate, double hertz,
                  double errorDb, int chunk) {
    constexpr int kHalf = 16;
    const double cutoff = 0.45 * std::min(1.0, static_cast<double>(rate) / from); // per input
    const double omega = 2 * std::numbers::pi * hertz / from;
    const double sawtooth = std::pow(10.0, errorDb / 20) / omega;
    const auto inFrames = static_cast<int64_t>(in.size()) / channels;
    const auto outFrames = inFrames * rate / from;
    Samples out(static_cast<std::size_t>(outFrames * channels), 0);
    for (int64_t n = 0; n < outFrames; ++n) {
        const double late = sawtooth * static_cast<double>(n % chunk) / chunk;
        const double t = static_cast<double>(n) * from / rate + late;
        const auto centre = static_cast<int64_t>(std::floor(t));
        double weights[2 * kHalf];
        double sum = 0;
        for (int k = 0; k < 2 * kHalf; ++k) {
            const double x = t - static_cast<double>(centre - kHalf + 1 + k);
            const double arg = 2 * cutoff * x;
            const double sinc =
                arg == 0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
            const double w = 0.42 + 0.5 * std::cos(std::numbers::pi * x / kHalf) +
                             0.08 * std::cos(2 * std::numbers::pi * x / kHalf);
            weights[k] = std::fabs(x) < kHalf ? sinc * w : 0.0;
            sum += weights[k];
        }
        for (int c = 0; c < channels; ++c) {
            double value = 0;
            for (int k = 0; k < 2 * kHalf; ++k) {
                const int64_t at = centre - kHalf + 1 + k;
                if (at >= 0 && at < inFrames) {
                    value += weights[k] / sum * in[static_cast<std::size_t>(at * channels + c)];
                }
            }
            out[static_cast<std::size_t>(n * channels + c)] =
                static_cast<int16_t>(std::clamp<long>(std::lround(value), -32768, 32767));
        }
    }
    return out;
}

// Breaks written as the test script's placement: "gap@10000+44 jump0, click@15003".
struct Placed {
    QString kind;
    double frame = 0;
    double frames = 0;
    double jump = 0;
};

std::vector<Placed> Parse(const QString& text) {
    std::vector<Placed> placed;
    const QRegularExpression word("(\\w+)@(\\d+)(?:\\+(\\d+))?(?: jump(-?\\d+))?");
    auto match = word.globalMatch(text);
    while (match.hasNext()) {
        const QRegularExpressionMatch m = match.next();
        placed.push_back({m.captured(1), m.captured(2).toDouble(), m.captured(3).toDouble(),
                          m.captured(4).toDouble()});
    }
    return placed;
}

// The found breaks against the expected ones in played frames, `scale` recording frames each:
// the same kinds, frames and lengths within `slack`, jumps within one frame.
QString Mismatch(const QString& found, const QString& expected, double scale, double slack) {
    const std::vector<Placed> got = Parse(found);
    const std::vector<Placed> want = Parse(expected);
    if (got.size() != want.size()) {
        return "found " + found + ", expected " + expected;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        const bool same = got[i].kind == want[i].kind &&
                          std::fabs(got[i].frame - want[i].frame * scale) <= slack &&
                          std::fabs(got[i].frames - want[i].frames * scale) <= slack &&
                          std::fabs(got[i].jump - want[i].jump * scale) <= 1;
        if (!same) {
            return "found " + found + ", expected (x" + QString::number(scale) + ") " + expected;
        }
    }
    return {};
}

// The stereo recording laid out as `channels` channels: left, right, silence, left at -40 dB,
// the mix of both, silence (a mono recording is the mix).
Samples Spread(const Samples& stereo, int channels) {
    Samples out;
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
        const int16_t left = stereo[i];
        const int16_t right = stereo[i + 1];
        const auto mix = static_cast<int16_t>((left + right) / 2);
        if (channels == 1) {
            out.push_back(mix);
            continue;
        }
        const int16_t all[6] = {left, right, 0, static_cast<int16_t>(std::lround(left / 100.0)),
                                mix,  0};
        out.insert(out.end(), all, all + channels);
    }
    return out;
}

} // namespace

class TestSignalAnalysis : public QObject {
    Q_OBJECT

private slots:
    // One exact block of one second: frequency, level and start to the targets.
    void measuresAnExactTone_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<int>("amplitude");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("thdnAtMost");

        const int both = static_cast<int>(ChannelChoice::Both);
        QTest::newRow("250 Hz full") << 44100 << 250 << 32000 << both << 15 << -90.0;
        QTest::newRow("20 Hz") << 44100 << 20 << 32000 << both << 15 << -90.0;
        QTest::newRow("1 kHz at 22050") << 22050 << 1000 << 32767 << both << 15 << -90.0;
        QTest::newRow("10 kHz") << 44100 << 10000 << 30000 << both << 15 << -90.0;
        QTest::newRow("19 kHz") << 44100 << 19000 << 30000 << both << 15 << -90.0;
        QTest::newRow("10 kHz at 22050") << 22050 << 10000 << 20000 << both << 15 << -90.0;
        // Below full level the volume rule truncates once more.
        QTest::newRow("997 Hz, slider at 7") << 44100 << 997 << 32000 << both << 7 << -85.0;
        QTest::newRow("440 Hz left only")
            << 22050 << 440 << 32767 << static_cast<int>(ChannelChoice::LeftOnly) << 15 << -90.0;
        QTest::newRow("3 kHz right only, slider at 1")
            << 44100 << 3000 << 16000 << static_cast<int>(ChannelChoice::RightOnly) << 1 << -65.0;
        QTest::newRow("quiet: amplitude 300") << 44100 << 1234 << 300 << both << 15 << -55.0;
        QTest::newRow("negative amplitude") << 44100 << 250 << -32000 << both << 15 << -90.0;
    }

    void measuresAnExactTone() {
        QFETCH(int, rate);
        QFETCH(int, frequency);
        QFETCH(int, amplitude);
        QFETCH(int, channels);
        QFETCH(int, position);
        QFETCH(double, thdnAtMost);
        const PlayedTone tone =
            Tone(rate, frequency, amplitude, static_cast<ChannelChoice>(channels), position);
        const Samples recording = Recording(tone, position, 1234, rate);
        const Analysis analysis = AnalyzeRecording(recording, {rate, 2}, tone, 1000);
        const double played =
            rate /
            static_cast<double>(static_cast<float>(static_cast<long double>(rate) / frequency));
        QCOMPARE(analysis.channels.size(), std::size_t(2));
        for (int side = 0; side < 2; ++side) {
            const ChannelAnalysis* channel = &analysis.channels[static_cast<std::size_t>(side)];
            const double expected = ExpectedLevelDbfs(tone, side);
            QCOMPARE(channel->present, std::isfinite(expected));
            if (!std::isfinite(expected)) {
                continue;
            }
            QVERIFY2(std::fabs(channel->frequency - played) < 0.001,
                     qPrintable(QString::number(channel->frequency, 'f', 6)));
            QVERIFY2(std::fabs(channel->frequencyError) < 0.001,
                     qPrintable(QString::number(channel->frequencyError, 'f', 6)));
            QVERIFY2(std::fabs(channel->levelDbfs - expected) < 0.01,
                     qPrintable(QString::number(channel->levelDbfs - expected)));
            QVERIFY2(channel->thdnDb <= thdnAtMost, qPrintable(QString::number(channel->thdnDb)));
            QCOMPARE(Describe(channel->discontinuities), QString());
        }
        QCOMPARE(analysis.firstFrameHeard, 1234);
        QCOMPARE(analysis.delayFrames, 234);
        QCOMPARE(analysis.lastFrameHeard, 1234 + rate - 1);
    }

    // Each break is found, placed to the frame and told apart from the others.
    void findsAndPlacesBreaks_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("found");

        QTest::newRow("nothing") << ""
                                 << "";
        QTest::newRow("1 ms of zeros in place of the tone") << "z10000+44"
                                                            << "gap@10000+44 jump0";
        QTest::newRow("1 ms pause") << "p10000+44"
                                    << "gap@10000+44 jump-44";
        QTest::newRow("50 frames lost") << "d20011+50"
                                        << "skip@20011 jump50";
        QTest::newRow("30 frames played twice") << "r30007+30"
                                                << "skip@30007 jump-30";
        QTest::newRow("a click") << "c15003+3000"
                                 << "click@15003";
        QTest::newRow("slider from 15 to 10") << "l22050@10"
                                              << "level@22050";
        QTest::newRow("a gap and a click") << "z8000+300 c40000+-2500"
                                           << "gap@8000+300 jump0, click@40000";
        QTest::newRow("20 ms of zeros") << "z50001+882"
                                        << "gap@50001+882 jump0";
        QTest::newRow("one frame lost") << "d33333+1"
                                        << "skip@33333 jump1";
        QTest::newRow("one frame played twice") << "r60011+1"
                                                << "skip@60011 jump-1";
        QTest::newRow("10 frames lost") << "d70003+10"
                                        << "skip@70003 jump10";
        QTest::newRow("a click of 1 ms at -40 dB") << "b45005+44@-40"
                                                   << "click@45005";
    }

    void findsAndPlacesBreaks() {
        QFETCH(QString, script);
        QFETCH(QString, found);
        const PlayedTone tone = Tone(44100, 250, 32000, ChannelChoice::Both, 15);
        Samples recording = Recording(tone, 15, 1000, 3 * 44100);
        Change(recording, script, tone, 1000);
        const Analysis analysis = AnalyzeRecording(recording, {44100, 2}, tone);
        QCOMPARE(Describe(analysis.channels[0].discontinuities), found);
        QCOMPARE(Describe(analysis.channels[1].discontinuities), found);
        QCOMPARE(analysis.firstFrameHeard, 1000);
    }

    // Resampled from the played rate to the recording's own, with a resampler's steady error
    // that steps every chunk: the error is no break, the onset's and end's ringing are none,
    // and every real break is found as on the exact recording, placed to within 2 frames (the
    // filter spreads each break over its 32 taps; the middle of the spread is the frame).
    void findsBreaksInAResampledRecording_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<double>("errorDb");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("found");

        QTest::newRow("nothing, no error") << 48000 << 250 << -300.0 << 480 << ""
                                           << "";
        QTest::newRow("nothing, -70 dB steps every 480") << 48000 << 250 << -70.0 << 480 << ""
                                                         << "";
        QTest::newRow("nothing, -70 dB steps every 441") << 48000 << 997 << -70.0 << 441 << ""
                                                         << "";
        QTest::newRow("nothing, -60 dB steps, 1 kHz") << 48000 << 1000 << -60.0 << 480 << ""
                                                      << "";
        QTest::newRow("nothing, 96 kHz") << 96000 << 3000 << -70.0 << 960 << ""
                                         << "";
        QTest::newRow("1 ms gap") << 48000 << 250 << -70.0 << 480 << "z10000+44"
                                  << "gap@10000+44 jump0";
        QTest::newRow("20 ms gap") << 48000 << 250 << -70.0 << 480 << "z50001+882"
                                   << "gap@50001+882 jump0";
        QTest::newRow("1 ms pause") << 48000 << 250 << -70.0 << 480 << "p30000+44"
                                    << "gap@30000+44 jump-44";
        QTest::newRow("one frame lost") << 48000 << 250 << -70.0 << 480 << "d33333+1"
                                        << "skip@33333 jump1";
        QTest::newRow("one frame twice") << 48000 << 1000 << -70.0 << 480 << "r60011+1"
                                         << "skip@60011 jump-1";
        QTest::newRow("10 frames lost") << 48000 << 250 << -70.0 << 480 << "d70003+10"
                                        << "skip@70003 jump10";
        QTest::newRow("a click of 1 ms at -40 dB")
            << 48000 << 250 << -70.0 << 480 << "b45005+44@-40"
            << "click@45005";
        QTest::newRow("slider from 15 to 14") << 48000 << 250 << -70.0 << 480 << "l22050@14"
                                              << "level@22050";
        QTest::newRow("a gap and a skip") << 48000 << 440 << -70.0 << 480 << "z8000+300 d90000+7"
                                          << "gap@8000+300 jump0, skip@90000 jump7";
    }

    void findsBreaksInAResampledRecording() {
        QFETCH(int, rate);
        QFETCH(int, frequency);
        QFETCH(double, errorDb);
        QFETCH(int, chunk);
        QFETCH(QString, script);
        QFETCH(QString, found);
        const PlayedTone tone = Tone(44100, frequency, 32000, ChannelChoice::Both, 15);
        // The tone ends mid-cycle: the filter rings there as hard as it can.
        Samples played = Recording(tone, 15, 1000, 3 * 44100 - 1234);
        Change(played, script, tone, 1000);
        const double hertz = PlayedHertz(44100, frequency);
        const Samples recording = Resampled(played, 2, 44100, rate, hertz, errorDb, chunk);
        const Analysis analysis = AnalyzeRecording(recording, {rate, 2}, tone);
        const double scale = rate / 44100.0;
        for (const ChannelAnalysis& channel : analysis.channels) {
            const QString mismatch = Mismatch(Describe(channel.discontinuities), found, scale, 2);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            QVERIFY(channel.present);
            QVERIFY2(std::fabs(channel.frequencyError) < 0.01,
                     qPrintable(QString::number(channel.frequencyError, 'f', 5)));
            if (!script.startsWith('l')) {
                QVERIFY2(
                    std::fabs(channel.levelDbfs - ExpectedLevelDbfs(tone, 0)) < 0.05,
                    qPrintable(QString::number(channel.levelDbfs - ExpectedLevelDbfs(tone, 0))));
            }
            QVERIFY2(channel.thdnDb <= -60, qPrintable(QString::number(channel.thdnDb)));
        }
        QVERIFY2(std::fabs(static_cast<double>(analysis.firstFrameHeard) - 1000 * scale) <= 1,
                 qPrintable(QString::number(analysis.firstFrameHeard)));
    }

    // Any number of channels, at the played rate or resampled: each channel is told on its own,
    // the tone where it was put, silence and a leak where they were, the gap on those that
    // carry the tone.
    void readsEveryChannel_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("present");

        QTest::newRow("mono") << 1 << 44100 << "1";
        QTest::newRow("mono, resampled") << 1 << 48000 << "1";
        QTest::newRow("stereo") << 2 << 44100 << "10";
        QTest::newRow("5.1") << 6 << 44100 << "100110";
        QTest::newRow("5.1, resampled") << 6 << 48000 << "100110";
    }

    void readsEveryChannel() {
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(QString, present);
        // Left only for several channels; both for mono, whose mix is then the tone itself.
        const ChannelChoice choice = channels == 1 ? ChannelChoice::Both : ChannelChoice::LeftOnly;
        const PlayedTone tone = Tone(44100, 1000, 30000, choice, 15);
        Samples played = Recording(tone, 15, 700, 2 * 44100);
        Change(played, "z30000+441", tone, 700);
        Samples recording = Spread(played, channels);
        if (rate != 44100) {
            recording =
                Resampled(recording, channels, 44100, rate, PlayedHertz(44100, 1000), -70, 480);
        }
        const Analysis analysis = AnalyzeRecording(recording, {rate, channels}, tone, 100);
        QCOMPARE(analysis.channels.size(), static_cast<std::size_t>(channels));
        const double scale = rate / 44100.0;
        const double level = ExpectedLevelDbfs(tone, 0);
        // Against the left: as it is, nothing, nothing, -40 dB, half.
        const double relative[6] = {0, 0, 0, -40, -6.02, 0};
        for (int c = 0; c < channels; ++c) {
            const ChannelAnalysis& channel = analysis.channels[static_cast<std::size_t>(c)];
            const bool holds = present.at(c) == '1';
            QCOMPARE(channel.present, holds);
            if (!holds) {
                QVERIFY(channel.discontinuities.empty());
                continue;
            }
            const double wanted = level + (channels == 1 ? 0 : relative[c]);
            QVERIFY2(std::fabs(channel.levelDbfs - wanted) < 0.05,
                     qPrintable(QString("channel %1: %2").arg(c).arg(channel.levelDbfs)));
            QVERIFY(std::fabs(channel.frequencyError) < 0.01);
            const QString mismatch = Mismatch(Describe(channel.discontinuities),
                                              "gap@30000+441 jump0", scale, rate == 44100 ? 0 : 2);
            QVERIFY2(mismatch.isEmpty(), qPrintable(QString("channel %1: ").arg(c) + mismatch));
        }
        QVERIFY2(std::fabs(static_cast<double>(analysis.firstFrameHeard) - 700 * scale) <= 1,
                 qPrintable(QString::number(analysis.firstFrameHeard)));
        QVERIFY2(std::fabs(static_cast<double>(analysis.delayFrames) - (700 * scale - 100)) <= 1,
                 qPrintable(QString::number(analysis.delayFrames)));
    }

    // Which channel holds the tone, and how much of it the other carries.
    void showsTheRoute_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("leftPresent");
        QTest::addColumn<bool>("rightPresent");
        QTest::addColumn<double>("rightAgainstLeft"); // dB; -1000: nothing on the right

        const int left = static_cast<int>(ChannelChoice::LeftOnly);
        QTest::newRow("left as played") << left << "straight" << true << false << -1000.0;
        QTest::newRow("left, swapped") << left << "swapped" << false << true << 0.0;
        QTest::newRow("left, mono") << left << "mono" << true << true << 0.0;
        QTest::newRow("left, right at -40 dB") << left << "bleed" << true << true << -40.0;
    }

    void showsTheRoute() {
        QFETCH(int, channels);
        QFETCH(QString, route);
        QFETCH(bool, leftPresent);
        QFETCH(bool, rightPresent);
        QFETCH(double, rightAgainstLeft);
        const PlayedTone tone = Tone(44100, 1000, 30000, static_cast<ChannelChoice>(channels), 15);
        Samples recording = Recording(tone, 15, 500, 44100);
        for (std::size_t i = 0; i < recording.size(); i += 2) {
            if (route == "swapped") {
                std::swap(recording[i], recording[i + 1]);
            } else if (route == "mono") {
                recording[i + 1] = recording[i];
            } else if (route == "bleed") {
                recording[i + 1] = static_cast<int16_t>(std::lround(recording[i] / 100.0));
            }
        }
        const Analysis analysis = AnalyzeRecording(recording, {44100, 2}, tone);
        const ChannelAnalysis& left = analysis.channels[0];
        const ChannelAnalysis& right = analysis.channels[1];
        QCOMPARE(left.present, leftPresent);
        QCOMPARE(right.present, rightPresent);
        if (leftPresent && rightAgainstLeft > -1000) {
            QVERIFY2(std::fabs(right.levelDbfs - left.levelDbfs - rightAgainstLeft) < 0.05,
                     qPrintable(QString::number(right.levelDbfs - left.levelDbfs)));
        }
    }

    // THD+N reads what was added; a tone under the noise is not there.
    void measuresDistortionAndNoise_data() {
        QTest::addColumn<double>("addedFrequency");
        QTest::addColumn<double>("addedDb");
        QTest::addColumn<double>("thdn");
        QTest::addColumn<bool>("present");

        QTest::newRow("2nd harmonic at -60 dB") << 500.0 << -60.0 << -60.0 << true;
        QTest::newRow("3rd harmonic at -40 dB") << 750.0 << -40.0 << -40.0 << true;
        QTest::newRow("noise at -70 dB") << 0.0 << -70.0 << -70.0 << true;
        QTest::newRow("noise at -20 dB") << 0.0 << -20.0 << -20.0 << true;
        QTest::newRow("noise as loud as the tone") << 0.0 << 0.0 << 0.0 << false;
    }

    void measuresDistortionAndNoise() {
        QFETCH(double, addedFrequency);
        QFETCH(double, addedDb);
        QFETCH(double, thdn);
        QFETCH(bool, present);
        const PlayedTone tone = Tone(44100, 250, 8000, ChannelChoice::Both, 15);
        Samples recording = Recording(tone, 15, 800, 44100);
        Add(recording, 44100, addedFrequency, 8000, addedDb);
        AnalysisOptions options;
        options.stepFactor = 1e9; // noise makes no break
        const Analysis analysis = AnalyzeRecording(recording, {44100, 2}, tone, 0, options);
        QVERIFY2(std::fabs(analysis.channels[0].thdnDb - thdn) < 0.5,
                 qPrintable(QString::number(analysis.channels[0].thdnDb)));
        QCOMPARE(analysis.channels[0].present, present);
    }

    void silenceHoldsNoTone() {
        const PlayedTone tone;
        const Samples recording(2 * 44100, 0);
        const Analysis analysis = AnalyzeRecording(recording, {44100, 2}, tone);
        QVERIFY(!analysis.channels[0].present && !analysis.channels[1].present);
        QCOMPARE(analysis.firstFrameHeard, -1);
    }
};

QTEST_GUILESS_MAIN(TestSignalAnalysis)
#include "tst_signal_analysis.moc"
