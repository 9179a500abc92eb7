// The analysis must give exact figures for exact recordings, and find and place every kind of
// break that a recording path makes: gaps, pauses, lost and repeated frames, clicks, level
// steps, a swapped or mono route, distortion and noise.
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
        const Analysis analysis = AnalyzeRecording(recording, tone, 1000);
        const double played =
            rate /
            static_cast<double>(static_cast<float>(static_cast<long double>(rate) / frequency));
        for (const ChannelAnalysis* channel : {&analysis.left, &analysis.right}) {
            QCOMPARE(channel->present, channel->expected);
            if (!channel->expected) {
                continue;
            }
            QVERIFY2(std::fabs(channel->frequency - played) < 0.001,
                     qPrintable(QString::number(channel->frequency, 'f', 6)));
            QVERIFY2(std::fabs(channel->levelError) < 0.01,
                     qPrintable(QString::number(channel->levelError)));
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
    }

    void findsAndPlacesBreaks() {
        QFETCH(QString, script);
        QFETCH(QString, found);
        const PlayedTone tone = Tone(44100, 250, 32000, ChannelChoice::Both, 15);
        Samples recording = Recording(tone, 15, 1000, 3 * 44100);
        Change(recording, script, tone, 1000);
        const Analysis analysis = AnalyzeRecording(recording, tone);
        QCOMPARE(Describe(analysis.left.discontinuities), found);
        QCOMPARE(Describe(analysis.right.discontinuities), found);
        QCOMPARE(analysis.firstFrameHeard, 1000);
    }

    // Which channel holds the tone, and how much of it the other carries.
    void showsTheRoute_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("leftPresent");
        QTest::addColumn<bool>("rightPresent");
        QTest::addColumn<double>("leftLeakage");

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
        QFETCH(double, leftLeakage);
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
        const Analysis analysis = AnalyzeRecording(recording, tone);
        QCOMPARE(analysis.left.present, leftPresent);
        QCOMPARE(analysis.right.present, rightPresent);
        QVERIFY(analysis.left.expected && !analysis.right.expected);
        if (leftPresent && leftLeakage > -1000) {
            QVERIFY2(std::fabs(analysis.left.leakageDb - leftLeakage) < 0.05,
                     qPrintable(QString::number(analysis.left.leakageDb)));
        } else if (leftPresent) {
            QVERIFY(std::isinf(analysis.left.leakageDb) || std::isnan(analysis.left.leakageDb));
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
        const Analysis analysis = AnalyzeRecording(recording, tone, 0, options);
        QVERIFY2(std::fabs(analysis.left.thdnDb - thdn) < 0.5,
                 qPrintable(QString::number(analysis.left.thdnDb)));
        QCOMPARE(analysis.left.present, present);
    }

    void silenceHoldsNoTone() {
        const PlayedTone tone;
        const Samples recording(2 * 44100, 0);
        const Analysis analysis = AnalyzeRecording(recording, tone);
        QVERIFY(!analysis.left.present && !analysis.right.present);
        QCOMPARE(analysis.firstFrameHeard, -1);
    }
};

QTEST_GUILESS_MAIN(TestSignalAnalysis)
#include "tst_signal_analysis.moc"
