// The output check's judgement and its command line, on recordings made here: the played tone
// with a fault of a real route applied to it (a swap, a mono mix, a loss of level, noise, a gap).
#include "check_arguments.h"
#include "check_text.h"
#include "check_verdict.h"
#include "signal_analysis.h"
#include "tone.h"

#include <QtTest>

#include <algorithm>
#include <iterator>

#include <cmath>
#include <random>

using namespace vantor::check;
using vantor::analysis::PlayedTone;

// Makes the type known to Qt's meta-type system, through which addColumn and QFETCH pass the
// values of a data table.
Q_DECLARE_METATYPE(CheckedChannel)

namespace {

// Has no meta-type declaration of its own: the data table carries it as an int and
// faultsOfTheRoute casts it back.
enum class Route { Straight, Swapped, Mono, Silent };

// The analysis calls below pass 1000 as their last argument, and the delay is counted from that
// frame: (3000 - 1000) / 44100 s is about 45.4 ms.
constexpr int64_t kLead = 3000; // frames of silence before the tone arrives

// What an output with `route`, `gainDb`, `noise` (peak of white noise) and a gap of `gapFrames`
// at the tone's middle would let a monitor record of the tone played on `channel`.
std::vector<int16_t> Recorded(CheckedChannel channel, Route route, double gainDb, int noise,
                              int gapFrames, int rate = 44100) {
    // Interleaved stereo, left first. The loop below reads one second from it, so rate must not
    // exceed MaxSampleFrames.
    std::vector<int16_t> block(2 * MaxSampleFrames);
    const ChannelChoice choice = channel == CheckedChannel::Left    ? ChannelChoice::LeftOnly
                                 : channel == CheckedChannel::Right ? ChannelChoice::RightOnly
                                                                    : ChannelChoice::Both;
    // The frequency and amplitude written here must agree with the PlayedTone that the tests hand
    // to the analysis; change one and the levels and frequencies expected there no longer fit.
    SynthesizeTone(rate, "1000", "16000", choice,
                   std::span<int16_t, 2 * MaxSampleFrames>(block.data(), block.size()));
    // Decibels to a factor on the samples: 0 dB gives 1, -6 dB gives 10^-0.3 or about 0.501, so a
    // peak of 16000 becomes about 8019.
    const double gain = std::pow(10.0, gainDb / 20);
    // Zeroed, so the lead and the 4000 frames after the tone are silence. At 44100 Hz that is 3000
    // + 44100 + 4000 = 51100 frames, or 102200 samples.
    std::vector<int16_t> recording(static_cast<std::size_t>(2 * (kLead + rate + 4000)), 0);
    // The fixed seed gives the same noise in each run, so a row near a limit does not pass one
    // time and fail the next.
    std::mt19937 random(7);
    // The range needs noise to be 0 or more; a negative peak would put its lower end above its
    // upper one.
    std::uniform_int_distribution<int> spread(-noise, noise);
    for (int64_t frame = 0; frame < rate; ++frame) {
        double left = block[static_cast<std::size_t>(2 * frame)] * gain;
        double right = block[static_cast<std::size_t>(2 * frame + 1)] * gain;
        switch (route) {
        case Route::Straight:
            break;
        case Route::Swapped:
            std::swap(left, right);
            break;
        case Route::Mono:
            // With the tone on one side only, the mean halves it: 16000 and 0 become 8000 on both
            // sides, which is 6.02 dB less.
            left = right = (left + right) / 2;
            break;
        case Route::Silent:
            left = right = 0;
            break;
        }
        // The tone is blanked, not delayed: the source frame keeps counting, so the tone comes
        // back in the phase it would have had. A gap of 441 frames at 44100 Hz covers frames 22050
        // to 22490, which is 10 ms.
        if (gapFrames > 0 && frame >= rate / 2 && frame < rate / 2 + gapFrames) {
            left = right = 0;
        }
        const auto at = static_cast<std::size_t>(2 * (kLead + frame));
        recording[at] = static_cast<int16_t>(std::lround(left));
        recording[at + 1] = static_cast<int16_t>(std::lround(right));
    }
    // Noise goes over the whole recording, the silent lead and tail included, with its own value
    // for each sample. The sum is made as an int and clamped, since a plain cast back to 16 bits
    // would wrap a loud sample to the other sign.
    if (noise > 0) {
        for (int16_t& sample : recording) {
            sample = static_cast<int16_t>(std::clamp(sample + spread(random), -32768, 32767));
        }
    }
    return recording;
}

// Describes the tone as Recorded made it and runs the analysis and the judgement on it. The rate
// is fixed at 44100 Hz and the layout at two channels, so a recording made at another rate does
// not belong here. Without a path the strict rules of a monitor apply.
ChannelVerdict JudgeRecording(CheckedChannel channel, const std::vector<int16_t>& recording,
                              RecordingPath path = RecordingPath::Monitor) {
    PlayedTone tone;
    tone.sampleRate = 44100;
    tone.frequency = 1000;
    tone.amplitude = 16000;
    tone.channels = channel == CheckedChannel::Left    ? ChannelChoice::LeftOnly
                    : channel == CheckedChannel::Right ? ChannelChoice::RightOnly
                                                       : ChannelChoice::Both;
    const auto analysis = AnalyzeHeard(recording, {44100, 2}, tone, 1000);
    return Judge(channel, analysis, tone, RulesFor(path));
}

// The stereo recording spread over an output's speakers: speaker k carries left * gains[k].first
// + right * gains[k].second, as a server's upmix or downmix makes it.
std::vector<int16_t> Spread(const std::vector<int16_t>& stereo,
                            const std::vector<std::pair<double, double>>& gains) {
    // Two samples make one stereo frame; the result has the same number of frames, each as wide as
    // gains is long.
    const std::size_t frames = stereo.size() / 2;
    std::vector<int16_t> out(frames * gains.size());
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t k = 0; k < gains.size(); ++k) {
            // For a left sample of 16000 and a silent right, gains of {1, 0} give 16000, {0.5,
            // 0.5} give 8000 and {0, 1} give 0.
            const double value =
                stereo[2 * f] * gains[k].first + stereo[2 * f + 1] * gains[k].second;
            // The sum is not clamped, so the gains have to keep it within 16 bits. In the tables
            // here one side is silent and no gain is above 1.
            out[f * gains.size() + k] = static_cast<int16_t>(std::lround(value));
        }
    }
    return out;
}

using Gains = std::vector<std::pair<double, double>>;
using Positions = std::vector<SpeakerPosition>;

} // namespace

// The alias is needed: the macro takes one argument, and the comma inside std::pair<double,
// double> would split the type in two.
Q_DECLARE_METATYPE(Gains)
Q_DECLARE_METATYPE(Positions)

class TestOutputCheck : public QObject {
    Q_OBJECT
private slots:
    void faultsOfTheRoute_data();
    void faultsOfTheRoute();
    void eachBreakInItsOwnWords_data();
    void eachBreakInItsOwnWords();
    void speakerPositions_data();
    void speakerPositions();
    void microphoneRulesAreLoose();
    void verdictLineAndJson();
    void arguments_data();
    void arguments();
    void deviceByNameOrPrefix();
    void deviceByNumber();
    void listLines();
};

// The arrivedOn column is compared whole, while the verdict column need only occur somewhere in
// the text. Rows can therefore quote just the part that names their fault.
void TestOutputCheck::faultsOfTheRoute_data() {
    QTest::addColumn<CheckedChannel>("channel");
    QTest::addColumn<int>("route");
    QTest::addColumn<double>("gainDb");
    QTest::addColumn<int>("noise");
    QTest::addColumn<int>("gap");
    QTest::addColumn<QString>("arrivedOn");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<QString>("verdict");

    const auto L = CheckedChannel::Left;
    const auto R = CheckedChannel::Right;
    QTest::newRow("plain left") << L << int(Route::Straight) << 0.0 << 0 << 0 << "left" << true
                                << "Heard as expected.";
    QTest::newRow("plain right") << R << int(Route::Straight) << 0.0 << 0 << 0 << "right" << true
                                 << "Heard as expected.";
    QTest::newRow("both") << CheckedChannel::Both << int(Route::Straight) << 0.0 << 0 << 0 << "both"
                          << true << "Heard as expected.";
    QTest::newRow("swapped") << L << int(Route::Swapped) << 0.0 << 0 << 0 << "right" << false
                             << "Heard on the right: left and right are swapped";
    // Two faults at once: the verdict has to name both, the swap first and then the level, and not
    // stop at the first one found.
    QTest::newRow("swapped and 6 dB down")
        << R << int(Route::Swapped) << -6.0 << 0 << 0 << "left" << false
        << "left and right are swapped (check the output's channel map or the cabling). 6.0 dB "
           "quieter than expected";
    // The tone was sent to the right only, so hearing it on both sides is a fault. For an output
    // that has just one speaker it is none, as the table of speaker positions shows.
    QTest::newRow("mono") << R << int(Route::Mono) << 0.0 << 0 << 0 << "both" << false
                          << "Heard on both channels";
    QTest::newRow("muted") << L << int(Route::Silent) << 0.0 << 0 << 0 << "none" << false
                           << "Nothing was heard: the output is muted or its volume is 0";
    QTest::newRow("6 dB down") << L << int(Route::Straight) << -6.0 << 0 << 0 << "left" << false
                               << "6.0 dB quieter than expected: the output's volume is turned "
                                  "down.";
    // Together with the row before it this brackets the monitor's level tolerance: a loss of 0.3
    // dB is accepted and one of 6 dB is not.
    QTest::newRow("0.3 dB down passes")
        << R << int(Route::Straight) << -0.3 << 0 << 0 << "right" << true << "Heard as expected.";
    // White noise with a peak of 300 has an RMS of about 173, against about 11314 for a sine of
    // 16000: roughly 36 dB below the tone.
    QTest::newRow("noise") << L << int(Route::Straight) << 0.0 << 300 << 0 << "left" << false
                           << "something else plays into this output";
    QTest::newRow("gap") << L << int(Route::Straight) << 0.0 << 0 << 441 << "left" << false
                         << "1 gap (10 ms of silence in the tone): the machine could not keep up.";
}

void TestOutputCheck::faultsOfTheRoute() {
    QFETCH(CheckedChannel, channel);
    QFETCH(int, route);
    QFETCH(double, gainDb);
    QFETCH(int, noise);
    QFETCH(int, gap);
    QFETCH(QString, arrivedOn);
    QFETCH(bool, pass);
    QFETCH(QString, verdict);

    const ChannelVerdict v =
        JudgeRecording(channel, Recorded(channel, static_cast<Route>(route), gainDb, noise, gap));
    QCOMPARE(QString::fromStdString(v.arrivedOn), arrivedOn);
    QCOMPARE(v.pass, pass);
    QVERIFY2(QString::fromStdString(v.verdict).contains(verdict), v.verdict.c_str());
    // A mono route mixes the tone with the other channel's silence: half the level.
    const double routeDb = route == int(Route::Mono) ? -6.02 : 0;
    // A silent route has no frequency, level or delay to compare, so these checks apply only to a
    // channel that was heard.
    if (v.heard) {
        QVERIFY(std::fabs(v.frequencyHz - 1000) < 0.01);
        // The measured level less the expected one must equal what the route took away: -6.0 for
        // the row with that gain, about -6.02 for the mono row, 0 for a straight one.
        QVERIFY2(std::fabs(v.levelDbfs - v.expectedDbfs - gainDb - routeDb) < 0.05,
                 VerdictLine(v).c_str());
        // The 0.1 ms allowed is about 4 frames at 44100 Hz, so the start of the tone has to be
        // found almost exactly, noise and gap rows included.
        QVERIFY(std::fabs(v.delayMs - 1000.0 * (kLead - 1000) / 44100) < 0.1);
    }
    // Noise and a gap leave energy beside the tone and raise this figure by themselves, so the
    // rows with either are left out.
    if (noise == 0 && gap == 0 && v.heard) {
        QVERIFY2(v.thdnDb <= -80, VerdictLine(v).c_str()); // 16 bits, requantised by the gain
    }
}

// Silence and lost frames are what an output that ran dry makes; a repeat, a click and a level
// step are not, and each is told by its own words.
void TestOutputCheck::eachBreakInItsOwnWords_data() {
    // The fault column is a set of words: "gap" and "click" are searched for, so one row can ask
    // for both, while the other faults are matched whole. The breaks column is the short count and
    // verdict is how the full text must begin.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("breaks");
    QTest::addColumn<QString>("verdict");

    QTest::newRow("silence") << "gap"
                             << "1 gap"
                             << "1 gap (10 ms of silence in the tone): the machine could not keep "
                                "up.";
    // Twenty frames at 44100 Hz are 0.4535 ms, which the text rounds to 0.5.
    QTest::newRow("frames lost") << "lost"
                                 << "1 skip"
                                 << "1 skip (0.5 ms of the tone lost): the machine could not keep "
                                    "up.";
    // Lost and repeated frames share the count word "skip"; only the verdict tells which way the
    // tone jumped, and only the loss is put down to a machine that was too slow.
    QTest::newRow("frames repeated")
        << "repeated"
        << "1 skip"
        << "1 skip where part of the tone was played twice: the output repeats what it was given.";
    QTest::newRow("a click") << "click"
                             << "1 click"
                             << "1 click in the tone: a few wrong samples, after which the tone "
                                "went on as before.";
    QTest::newRow("a level step") << "level"
                                  << "1 level step"
                                  << "1 level step: the tone's level changed while it played";
    // The gap lies at frame 22050 and the click at 35000, far enough apart to be counted as two
    // breaks. Both the short count and the verdict name the gap first.
    QTest::newRow("silence and a click")
        << "gap click"
        << "1 gap, 1 click"
        << "1 gap (10 ms of silence in the tone): the machine could not keep up. 1 click in the "
           "tone";
}

void TestOutputCheck::eachBreakInItsOwnWords() {
    QFETCH(QString, fault);
    QFETCH(QString, breaks);
    QFETCH(QString, verdict);
    // The gap is made while the recording is built; the other faults are edited into the finished
    // samples below.
    std::vector<int16_t> recording =
        Recorded(CheckedChannel::Left, Route::Straight, 0, 0, fault.contains("gap") ? 441 : 0);
    // Gives the left sample of a frame counted from the start of the tone: frame(0) is sample 6000
    // and frame(30000) is sample 66000. It is worked out anew at each call because erase and
    // insert make older iterators invalid.
    const auto frame = [&](int64_t f) { return recording.begin() + 2 * (kLead + f); };
    if (fault == "lost") {
        // Removes 20 whole frames, 40 samples, so left and right stay in their places. One period
        // of 1000 Hz is 44.1 frames, so the tone jumps by about 0.45 of a period.
        recording.erase(frame(30000), frame(30020));
    } else if (fault == "repeated") {
        // Copied first, since a vector must not insert a range of its own elements into itself.
        // The 50 frames are about 1.13 periods, so the repeat does not line up with the tone; a
        // whole number of periods would hardly show.
        const std::vector<int16_t> again(frame(29950), frame(30000));
        recording.insert(frame(30000), again.begin(), again.end());
    } else if (fault.contains("click")) {
        // Steps by two to touch the left samples only: 44 of them, about 1 ms, are shifted by 300.
        // Both ends are left samples, an even distance apart, so the != test is met. This branch
        // also serves the row that asks for a gap and a click.
        for (auto at = frame(35000); at != frame(35044); at += 2) {
            *at = static_cast<int16_t>(*at + 300);
        }
    } else if (fault == "level") {
        // From frame 30000 to the end of the tone the left is scaled to 0.9, a drop of about 0.92
        // dB. Nothing is moved in time, so only the level changes.
        for (auto at = frame(30000); at != frame(44100); at += 2) {
            *at = static_cast<int16_t>(std::lround(*at * 0.9));
        }
    }
    const ChannelVerdict v = JudgeRecording(CheckedChannel::Left, recording);
    QVERIFY(!v.pass);
    QCOMPARE(QString::fromStdString(v.breaks), breaks);
    QVERIFY2(QString::fromStdString(v.verdict).startsWith(verdict), v.verdict.c_str());
    // Compares in both directions: the words must be there for silence and lost frames and must be
    // absent for a repeat, a click or a level step, where that advice would mislead.
    QCOMPARE(QString::fromStdString(v.verdict).contains("could not keep up"),
             fault == "gap" || fault == "lost" || fault == "gap click");
    // The printed line gives the short count just before the delay, where a recording without
    // breaks says "no gaps".
    QVERIFY2(QString::fromStdString(VerdictLine(v)).contains(", " + breaks + ", delay"),
             VerdictLine(v).c_str());
}

void TestOutputCheck::microphoneRulesAreLoose() {
    // A microphone in a room: quieter, mono, somewhat noisy, and still heard.
    const auto recording = Recorded(CheckedChannel::Left, Route::Mono, -20, 60, 0);
    // The gain takes 16000 to 1600 and the mono mix takes that to 800, with noise of peak 60
    // beside it. By a monitor's rules a mono route or a loss of 6 dB fails on its own.
    const ChannelVerdict v =
        JudgeRecording(CheckedChannel::Left, recording, RecordingPath::Microphone);
    QVERIFY2(v.pass, VerdictLine(v).c_str());
    QCOMPARE(QString::fromStdString(v.arrivedOn), QString("both"));
    // Loose rules still need a tone: a silent recording must fail on this path too.
    const ChannelVerdict silent =
        JudgeRecording(CheckedChannel::Left, Recorded(CheckedChannel::Left, Route::Silent, 0, 0, 0),
                       RecordingPath::Microphone);
    QVERIFY(!silent.pass);
}

// The entries of positions and gains belong together by index: gains[k] says how much of left and
// right the speaker at positions[k] gets. The heardOn column leaves out speakers that carry
// nothing.
void TestOutputCheck::speakerPositions_data() {
    QTest::addColumn<CheckedChannel>("channel");
    QTest::addColumn<Positions>("positions");
    QTest::addColumn<Gains>("gains");
    QTest::addColumn<QString>("arrivedOn");
    QTest::addColumn<QStringList>("heardOn"); // positions, in the output's order
    QTest::addColumn<bool>("pass");
    QTest::addColumn<QString>("verdict");

    using P = SpeakerPosition;
    const auto L = CheckedChannel::Left;
    const auto R = CheckedChannel::Right;
    // This order is also that of the interleaved samples in a frame, so the gains of the 5.1 rows
    // have to be written in it.
    const Positions surround = {P::FrontLeft, P::FrontRight, P::FrontCenter,
                                P::Lfe,       P::RearLeft,   P::RearRight};
    const double half = 0.5;
    // PulseAudio's stereo to 5.1: each side to its front and rear, the centre the mean.
    const Gains upmix = {{1, 0}, {0, 1}, {half, half}, {0, 0}, {1, 0}, {0, 1}};
    // A peak of 16000 out of 32768 is -6.2 dBFS, as on Rear Left, and half of that on the centre
    // is -12.2 dBFS. Copies on these speakers do not fail the check as long as the proper front
    // speaker has the tone.
    QTest::newRow("5.1 upmix, left")
        << L << surround << upmix << "left"
        << QStringList{"Front Left", "Front Center", "Rear Left"} << true
        << "Heard as expected. The sound server's upmix also plays "
           "it on Front Center (-12.2 dBFS) and Rear Left (-6.2 dBFS).";
    QTest::newRow("5.1 upmix, right")
        << R << surround << upmix << "right"
        << QStringList{"Front Right", "Front Center", "Rear Right"} << true << "Heard as expected.";
    // The front pair alone decides the side, so a tone meant for the left that comes out of Front
    // Right is reported as a swap.
    QTest::newRow("5.1 fronts swapped")
        << L << surround << Gains{{0, 1}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}} << "right"
        << QStringList{"Front Right"} << false << "left and right are swapped";
    // Arrival is "none" although one speaker plays the tone: a rear speaker does not stand in for
    // the front one, and the verdict names where the tone went instead.
    QTest::newRow("5.1 left only on a rear")
        << L << surround << Gains{{0, 0}, {0, 1}, {0, 0}, {0, 0}, {1, 0}, {0, 0}} << "none"
        << QStringList{"Rear Left"} << false
        << "Not heard on Front Left, only on Rear Left (-6.2 dBFS)";
    // The mean of the tone and a silent side is 6.02 dB lower, which must not count as a volume
    // turned down.
    QTest::newRow("mono, PulseAudio's mean")
        << L << Positions{P::Mono} << Gains{{half, half}} << "both" << QStringList{"Mono"} << true
        << "The output is mono: its one speaker plays both sides";
    // A factor of 0.7071 lowers the tone by 3.01 dB. This row and the one before it differ by 3 dB
    // and both have to pass.
    QTest::newRow("mono, PipeWire's equal power")
        << R << Positions{P::Mono} << Gains{{M_SQRT1_2, M_SQRT1_2}} << "both" << QStringList{"Mono"}
        << true << "Heard as expected. The output is mono";
    // A factor of 0.158 is about -16 dB, 10 dB below the mean mix, so the allowance for a mono
    // output has an end.
    QTest::newRow("mono, 10 dB down") << L << Positions{P::Mono} << Gains{{0.158, 0.158}} << "both"
                                      << QStringList{"Mono"} << false << "quieter than expected";
}

// A surround output's monitor, recorded in its own layout: the tone is judged on the front pair
// and every other speaker that carries it is named with its level; a mono output is told as one.
void TestOutputCheck::speakerPositions() {
    QFETCH(CheckedChannel, channel);
    QFETCH(Positions, positions);
    QFETCH(Gains, gains);
    QFETCH(QString, arrivedOn);
    QFETCH(QStringList, heardOn);
    QFETCH(bool, pass);
    QFETCH(QString, verdict);

    // Built here and not through JudgeRecording, which assumes two channels and passes no
    // positions. The table uses left and right only, so the choice below needs no case for both.
    PlayedTone tone;
    tone.frequency = 1000;
    tone.amplitude = 16000;
    tone.channels =
        channel == CheckedChannel::Left ? ChannelChoice::LeftOnly : ChannelChoice::RightOnly;
    // The stereo recording is made without any fault; what the row tests comes from the gains
    // alone.
    const std::vector<int16_t> recording =
        Spread(Recorded(channel, Route::Straight, 0, 0, 0), gains);
    // The channel count is taken from positions while the samples were laid out by gains, so the
    // two must be equally long or the frames would be read out of step.
    const auto analysis =
        AnalyzeHeard(recording, {44100, static_cast<int>(positions.size())}, tone, 1000);
    const ChannelVerdict v =
        Judge(channel, analysis, tone, RulesFor(RecordingPath::Monitor), positions);
    QCOMPARE(QString::fromStdString(v.arrivedOn), arrivedOn);
    QStringList heard;
    for (const Arrival& arrival : v.arrivals) {
        heard << QString::fromStdString(PositionName(arrival.position));
    }
    // Order counts as well as content: arrivals have to follow the output's own order of speakers.
    QCOMPARE(heard, heardOn);
    QCOMPARE(v.pass, pass);
    QVERIFY2(QString::fromStdString(v.verdict).contains(verdict), v.verdict.c_str());
    QCOMPARE(v.monoOutput, positions.size() == 1);
    // The line says what the verdict adds to a pass, such as a mono output or an upmix.
    const QString line = QString::fromStdString(VerdictLine(v));
    // "Heard as expected." is 18 characters long, so mid(18) is what the verdict adds, with its
    // leading space. The line says the first part in its own words and must then repeat the
    // addition unchanged.
    if (pass && v.verdict != "Heard as expected.") {
        QVERIFY2(
            line.endsWith(" Pass: heard as expected." + QString::fromStdString(v.verdict).mid(18)),
            qPrintable(line));
    }
    if (v.monoOutput) {
        QVERIFY2(line.contains("heard on the output's one speaker (mono)"), qPrintable(line));
    }

    CheckResult result;
    result.channels = {v};
    result.recorded = {true, 44100, positions};
    QJsonParseError error;
    const QJsonObject object =
        QJsonDocument::fromJson(QByteArray::fromStdString(CheckJson({"Out", "Mon", 44100}, result)),
                                &error)
            .object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject judged = object["channels"].toArray()[0].toObject();
    QCOMPARE(judged["arrived_on"].toString(), arrivedOn);
    const QJsonArray arrivals = judged["positions"].toArray();
    QCOMPARE(arrivals.size(), heardOn.size());
    // The level is compared with a small tolerance because a number written out as text may be
    // rounded.
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        const QJsonObject arrival = arrivals[i].toObject();
        QCOMPARE(arrival["position"].toString(), heardOn[i]);
        QVERIFY(std::fabs(arrival["level_dbfs"].toDouble() - v.arrivals[size_t(i)].levelDbfs) <
                0.001);
    }
    // The recorded layout lists all speakers, silent ones included: 6 for the 5.1 rows, where the
    // channel's own list above has 3 for an upmix.
    QCOMPARE(object["recorded"].toObject()["positions"].toArray().size(),
             qsizetype(positions.size()));
}

void TestOutputCheck::verdictLineAndJson() {
    const ChannelVerdict plain = JudgeRecording(
        CheckedChannel::Left, Recorded(CheckedChannel::Left, Route::Straight, 0, 0, 0));
    const QString line = QString::fromStdString(VerdictLine(plain));
    // Anchored at both ends, so nothing may be added to a plain pass. The frequency is fixed to
    // three decimals; for level, THD+N and delay only the form is checked.
    QVERIFY2(QRegularExpression("^Left: heard on the left, 1000\\.000 Hz, -\\d+\\.\\d\\d dBFS as "
                                "expected, THD\\+N -\\d+ dB, no gaps, delay \\d+ ms\\. Pass\\.$")
                 .match(line)
                 .hasMatch(),
             qPrintable(line));

    CheckResult result;
    // One channel that passes and one that is silent, so the overall result must be false while
    // each channel keeps its own.
    result.channels = {plain,
                       JudgeRecording(CheckedChannel::Right,
                                      Recorded(CheckedChannel::Right, Route::Silent, 0, 0, 0))};
    // The quotes in the name have to be escaped, or the text would not parse as JSON.
    const std::string json = CheckJson({"Null \"Output\"", "Monitor of Null", 44100}, result);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject object = document.object();
    QCOMPARE(object["output"].toString(), QString("Null \"Output\""));
    QCOMPARE(object["rate"].toInt(), 44100);
    // The default output has no number; a device picked from the list has its own.
    QVERIFY(object["output_device"].isNull() && object["input_device"].isNull());
    CheckSubject numbered{"Family 17h (Models 10h-1fh) HD ", "Monitor of Family 17h (Models 1",
                          44100};
    numbered.outputDevice = 6;
    numbered.inputDevice = 6;
    const QJsonObject picked =
        QJsonDocument::fromJson(QByteArray::fromStdString(CheckJson(numbered, result))).object();
    // The -1 is what toInt returns if the value is null or no number, so a missing device number
    // cannot look like a valid one.
    QCOMPARE(picked["output_device"].toInt(-1), 6);
    QCOMPARE(picked["input_device"].toInt(-1), 6);
    QCOMPARE(object["pass"].toBool(), false);
    const QJsonArray channels = object["channels"].toArray();
    QCOMPARE(channels.size(), 2);
    QCOMPARE(channels[0].toObject()["arrived_on"].toString(), QString("left"));
    QCOMPARE(channels[0].toObject()["pass"].toBool(), true);
    QVERIFY(std::fabs(channels[0].toObject()["frequency_hz"].toDouble() - 1000) < 0.01);
    QCOMPARE(channels[1].toObject()["heard"].toBool(), false);
    // Silence has no finite level in dB, and JSON has no way to write infinity, so the field is
    // null and not a number that a reader might take for a measurement.
    QVERIFY(channels[1].toObject()["level_dbfs"].isNull());
    QCOMPARE(channels[1].toObject()["arrived_on"].toString(), QString("none"));
}

// An error of "" means that the words are accepted; otherwise the text must match in full, not
// just in part.
void TestOutputCheck::arguments_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("error"); // empty: read
    QTest::newRow("defaults") << QStringList{} << "";
    QTest::newRow("all") << QStringList{"--output",    "Null",  "--input",     "Mon",
                                        "--frequency", "1000",  "--amplitude", "16000",
                                        "--rate",      "22050", "--channels",  "right,left",
                                        "--json"}
                         << "";
    QTest::newRow("unknown") << QStringList{"--loud"} << "unknown option --loud";
    QTest::newRow("missing value") << QStringList{"--output"} << "--output needs a value";
    QTest::newRow("rate") << QStringList{"--rate", "48000"} << "--rate takes 22050 or 44100";
    // The number must take up the whole word: "1k" is refused, not read as 1.
    QTest::newRow("frequency text") << QStringList{"--frequency", "1k"}
                                    << "--frequency takes a whole number of Hz from 1 to 11025";
    QTest::newRow("frequency 0") << QStringList{"--frequency", "0"}
                                 << "--frequency takes a whole number of Hz from 1 to 11025";
    QTest::newRow("amplitude") << QStringList{"--amplitude", "40000"}
                               << "--amplitude takes a whole number from 1 to 32767";
    // The empty item between the two commas is an error and is not skipped.
    QTest::newRow("channels") << QStringList{"--channels", "left,,right"}
                              << "--channels takes left, right or both, separated by commas";
}

void TestOutputCheck::arguments() {
    QFETCH(QStringList, words);
    QFETCH(QString, error);
    std::vector<std::string> arguments;
    for (const QString& word : words) {
        arguments.push_back(word.toStdString());
    }
    std::string reason;
    const auto read = ReadCheckArguments(arguments, reason);
    // The same variable serves both outcomes: a successful read must leave the reason empty, and a
    // refusal must fill it and return no value.
    QCOMPARE(QString::fromStdString(reason), error);
    QCOMPARE(read.has_value(), error.isEmpty());
    // Tells the "all" row from the "defaults" row by its length. The rows with an error have one
    // or two words and return no value, so they enter neither branch.
    if (read && words.size() > 2) {
        QCOMPARE(*read->output, std::string("Null"));
        QCOMPARE(read->settings.frequency, 1000);
        QCOMPARE(read->settings.amplitude, 16000);
        QCOMPARE(read->settings.sampleRate, 22050);
        QVERIFY(read->json);
        // The channels keep the order in which they were typed, right before left, because it is
        // the order of a list and not a set.
        QCOMPARE(read->settings.channels,
                 (std::vector<CheckedChannel>{CheckedChannel::Right, CheckedChannel::Left}));
    } else if (read) {
        QCOMPARE(read->settings.frequency, 250);
        QCOMPARE(read->settings.amplitude, 32000);
        QCOMPARE(read->settings.sampleRate, 44100);
        QCOMPARE(read->settings.channels,
                 (std::vector<CheckedChannel>{CheckedChannel::Left, CheckedChannel::Right}));
    }
}

void TestOutputCheck::deviceByNameOrPrefix() {
    const std::vector<std::string> names{"Null Output", "Null Output 2", "HDMI"};
    std::string error;
    // "Null Output" is also the beginning of "Null Output 2", so an exact name has to be preferred
    // to a prefix or it could not be chosen at all.
    QCOMPARE(FindDevice(names, "Null Output", "output", error), std::optional<UINT>(0));
    QCOMPARE(FindDevice(names, "HD", "output", error), std::optional<UINT>(2));
    // As a prefix "Null" fits the first two names and is exact for neither; guessing could play
    // the tone on the wrong device, so it is refused.
    QVERIFY(!FindDevice(names, "Null", "output", error));
    QVERIFY(QString::fromStdString(error).contains("more than one output"));
    QVERIFY(!FindDevice(names, "USB", "output", error));
    QVERIFY(QString::fromStdString(error).contains("no output is called \"USB\""));
}

// Two sinks whose descriptions begin alike past the record's 31 bytes are listed by one name:
// only their numbers tell them apart, and the name alone is refused.
void TestOutputCheck::deviceByNumber() {
    const std::vector<std::string> names{"Family 17h (Models 10h-1fh) HD ", "HDMI",
                                         "Family 17h (Models 10h-1fh) HD "};
    std::string error;
    QCOMPARE(FindDevice(names, "2", "output", error), std::optional<UINT>(2));
    QCOMPARE(FindDevice(names, "0", "output", error), std::optional<UINT>(0));
    // Three names have the numbers 0 to 2, so 3 is the first one past the end.
    QVERIFY(!FindDevice(names, "3", "output", error));
    QVERIFY2(QString::fromStdString(error).contains("no output 3"), error.c_str());
    // Larger than 32 bits can hold: it has to be refused, not cut down to some number that might
    // exist.
    QVERIFY(!FindDevice(names, "99999999999", "output", error));
    // The first text equals two names exactly and the second is a prefix of both. Either way the
    // message must list the numbers 0 and 2, which are what the user can type instead.
    for (const char* shared : {"Family 17h (Models 10h-1fh) HD ", "Family"}) {
        QVERIFY(!FindDevice(names, shared, "output", error));
        QVERIFY2(QString::fromStdString(error).contains("outputs 0, 2"), error.c_str());
        QVERIFY2(QString::fromStdString(error).contains("number from vantor-check --list"),
                 error.c_str());
    }
}

void TestOutputCheck::listLines() {
    // Without a layout the line ends after the name, with no brackets.
    QCOMPARE(DeviceListLine("output", 3, "HDMI", nullptr), std::string("output 3: HDMI"));
    WAVELAYOUT surround{};
    surround.nSamplesPerSec = 48000;
    surround.nChannels = 6;
    const SpeakerPosition positions[] = {SpeakerPosition::FrontLeft,   SpeakerPosition::FrontRight,
                                         SpeakerPosition::FrontCenter, SpeakerPosition::Lfe,
                                         SpeakerPosition::RearLeft,    SpeakerPosition::RearRight};
    std::copy(std::begin(positions), std::end(positions), surround.positions);
    // Six channels in this arrangement are called 5.1, followed by the short name of each position
    // in the order of the layout.
    QCOMPARE(DeviceListLine("input", 5, "Monitor of 5.1", &surround),
             std::string("input 5: Monitor of 5.1 [48000 Hz, 5.1: FL FR FC LFE RL RR]"));
    // Zero-initialised, and only the first of three positions is filled in. The other two are
    // printed as "?", and since the arrangement has no name of its own the line gives the plain
    // channel count.
    WAVELAYOUT odd{};
    odd.nSamplesPerSec = 44100;
    odd.nChannels = 3;
    odd.positions[0] = SpeakerPosition::Mono;
    QCOMPARE(DeviceListLine("output", 0, "X", &odd),
             std::string("output 0: X [44100 Hz, 3 channels: MONO ? ?]"));
}

QTEST_GUILESS_MAIN(TestOutputCheck)
#include "tst_output_check.moc"
