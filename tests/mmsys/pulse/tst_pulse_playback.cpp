// Playback on a sound server's sinks through libpulse, on PulseAudio and on pipewire-pulse,
// with null sinks of the test's own: the sinks are listed first by description, a block on one
// sink is recorded exactly from that sink's monitor and from no other, the server sees the
// stream as Vantor's, a sink that goes away ends the tone with the failure, a stopped server
// holds no call of the caller's for long, a stream thread that opens too late for its caller
// ends and leaves no stream behind, and a level change is heard at once even when the server
// asks for sound just after it; on sinks of default options (a latency that adjusts, rewinds)
// every block plays to its end.
#include "alsa_endpoints.h"
#include "fixed_field.h"
#include "linux_services.h"
#include "pulse_sinks.h"
#include "pulse_stream.h"
#include "recording_target.h"
#include "stereo_format.h"
#include "test_blocks.h"
#include "tone.h"

#include <QElapsedTimer>
#include <QtTest>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using vantor::LinuxServices;

namespace {

constexpr UINT kNoDevice = 0xFFFFFFFEu;

// One second of the program's own tone, as the window makes it.
std::vector<std::int16_t> ToneBlock(const char* frequency) {
    std::vector<std::int16_t> samples(2 * MaxSampleFrames);
    SynthesizeTone(44100, frequency, "16000", ChannelChoice::Both,
                   std::span<std::int16_t, 2 * MaxSampleFrames>(samples));
    return samples;
}

UINT DeviceIdOfSink(LinuxServices& services, const std::string& sink) {
    const UINT count = services.waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        if (services.outputServerDevice(id) == sink) {
            return id;
        }
    }
    return kNoDevice;
}

QByteArray ProductName(LinuxServices& services, UINT id) {
    WAVEOUTCAPSA caps{};
    if (services.waveOutGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        return {};
    }
    return QByteArray(caps.szPname, static_cast<qsizetype>(strnlen(caps.szPname, 32)));
}

// Records a source of the server (a sink's monitor) for as long as it lives.
class Recorder {
public:
    using Clock = std::chrono::steady_clock;

    Recorder(const QByteArray& address, const QString& source) {
        process_.start("parec", {"--server=" + QString::fromLocal8Bit(address),
                                 "--device=" + source, "--raw", "--format=s16le", "--rate=44100",
                                 "--channels=2", "--latency-msec=40"});
    }
    ~Recorder() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool started() { return process_.waitForStarted(5000); }
    void read() {
        const QByteArray got = process_.readAllStandardOutput();
        if (!got.isEmpty()) {
            data_.append(got);
            arrivals_.push_back({frames(), Clock::now()});
        }
    }
    // When the sink played a frame, with the frames from `from` on recorded without a gap: they
    // follow each other at the rate, and none arrives here long before it was played, so the
    // read that brought its frames soonest fixes the timeline. It is late by that read's delay
    // (a few milliseconds); it runs early by what the server rendered ahead or by the graph
    // cycles that a server starved of CPU skipped before the frame (a few tens of ms).
    std::optional<Clock::time_point> playedAt(qsizetype frame, qsizetype from) const {
        const auto span = [](qsizetype frames) {
            return std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(frames) / 44100));
        };
        std::optional<Clock::time_point> start; // when frame `from` was played
        for (const auto& [end, at] : arrivals_) {
            if (end > from && (!start || at - span(end - from) < *start)) {
                start = at - span(end - from);
            }
        }
        if (!start) {
            return std::nullopt;
        }
        return *start + span(frame - from);
    }
    qsizetype frames() const { return data_.size() / 4; }
    std::int16_t sample(qsizetype frame, int channel) const {
        std::int16_t value = 0;
        std::memcpy(&value, data_.constData() + frame * 4 + channel * 2, 2);
        return value;
    }
    qsizetype firstSounding() const {
        for (qsizetype f = 0; f < frames(); ++f) {
            if (sample(f, 0) != 0 || sample(f, 1) != 0) {
                return f;
            }
        }
        return -1;
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QByteArray data_;
    std::vector<std::pair<qsizetype, Clock::time_point>> arrivals_; // frames by then, when
};

// Reads every recorder for `duration`.
void ReadAll(std::vector<std::unique_ptr<Recorder>>& recorders,
             std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        for (auto& recorder : recorders) {
            recorder->process().waitForReadyRead(10);
            recorder->read();
        }
    }
}

// `frames` of `block` from the first sounding frame of the recording on, with the levels
// applied; empty when they match, else where they first differ.
QString Mismatch(const Recorder& recording, const std::vector<std::int16_t>& block,
                 std::uint32_t left, std::uint32_t right) {
    const qsizetype first = recording.firstSounding();
    const auto frames = static_cast<qsizetype>(block.size() / 2);
    if (first < 0) {
        return "nothing was recorded";
    }
    if (recording.frames() - first < frames) {
        return QString("only %1 frames were recorded").arg(recording.frames() - first);
    }
    for (qsizetype f = 0; f < frames; ++f) {
        const std::int16_t l = Scaled(block[2 * f], left);
        const std::int16_t r = Scaled(block[2 * f + 1], right);
        if (recording.sample(first + f, 0) != l || recording.sample(first + f, 1) != r) {
            return QString("frame %1: recorded %2 %3, played %4 %5")
                .arg(f)
                .arg(recording.sample(first + f, 0))
                .arg(recording.sample(first + f, 1))
                .arg(l)
                .arg(r);
        }
    }
    return {};
}

// Where a recorded loop of `block` goes from one output level to the next.
struct LevelSteps {
    QList<qsizetype> at;  // for each level after the first, its first frame from the first sounding
    QString error;        // a frame that fits neither the level in force nor the next
    qsizetype silent = 0; // silent frames passed over
};

// Follows the recording of a looped block from its first sounding frame, frame by frame, through
// `levels` in turn: every frame must be the block's next frame at the level in force, or at the
// next level, which is then in force (a frame that reads the same at both fits either). Runs of
// silence up to `silenceAllowed` frames are passed over, the block's frames going on behind
// them: a pipewire-pulse too starved of CPU to run a graph cycle plays silence in its place.
LevelSteps FollowLevels(const Recorder& recording, const std::vector<std::int16_t>& block,
                        const QList<std::uint32_t>& levels, qsizetype silenceAllowed = 0) {
    LevelSteps steps;
    const qsizetype first = recording.firstSounding();
    if (first < 0) {
        steps.error = "nothing was recorded";
        return steps;
    }
    const auto blockFrames = static_cast<qsizetype>(block.size() / 2);
    const auto fits = [&](qsizetype f, qsizetype at, std::uint32_t level) {
        return recording.sample(f, 0) == Scaled(block[2 * at], level) &&
               recording.sample(f, 1) == Scaled(block[2 * at + 1], level);
    };
    const auto silent = [&](qsizetype f) {
        return recording.sample(f, 0) == 0 && recording.sample(f, 1) == 0;
    };
    qsizetype part = 0;
    qsizetype silenceRun = 0;
    for (qsizetype f = first; f < recording.frames(); ++f) {
        const qsizetype at = (f - first) % blockFrames;
        if (fits(f, at, levels[part])) {
            silenceRun = 0;
            continue;
        }
        if (silent(f) && ++silenceRun <= silenceAllowed) {
            ++steps.silent;
            continue;
        }
        if (part + 1 < levels.size() && fits(f, at, levels[part + 1])) {
            steps.at.append(f - first);
            ++part;
            silenceRun = 0;
            continue;
        }
        steps.error = QString("frame %1 (block frame %2) in part %3: %4 %5")
                          .arg(f - first)
                          .arg(at)
                          .arg(part)
                          .arg(recording.sample(f, 0))
                          .arg(recording.sample(f, 1));
        return steps;
    }
    return steps;
}

// The value of a property of our stream as `pactl list sink-inputs` shows it.
QString SinkInputProperty(const QByteArray& address, const QString& property) {
    const auto listing = Pactl(address, {"list", "sink-inputs"});
    if (!listing) {
        return {};
    }
    for (const QString& line : QString::fromUtf8(*listing).split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(property + " = ")) {
            QString value = trimmed.mid(property.size() + 3);
            return value.mid(1, value.size() - 2); // without the quotes
        }
    }
    return {};
}

// A looped block on the sink, opened and written; reset and closed at the end.
struct Loop {
    LinuxServices& services;
    RecordingTarget target;
    std::vector<std::int16_t> block;
    WAVEHDR header;
    HWAVEOUT hwo = nullptr;

    explicit Loop(LinuxServices& s, std::vector<std::int16_t> samples = PatternBlock(44100))
        : services(s), block(std::move(samples)),
          header(Header(block, WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000)) {}
    MMRESULT start(UINT id) {
        const WAVEFORMATEX format = StereoFormat(44100);
        MMRESULT result = services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW);
        if (result == MMSYSERR_NOERROR) {
            services.waveOutPrepareHeader(hwo, &header, sizeof header);
            result = services.waveOutWrite(hwo, &header, sizeof header);
        }
        return result;
    }
    ~Loop() {
        if (hwo != nullptr) {
            services.waveOutReset(hwo);
            services.waveOutUnprepareHeader(hwo, &header, sizeof header);
            services.waveOutClose(hwo);
        }
    }
};

// How many streams of ours the server has; -1 when pactl fails.
int OurStreams(const QByteArray& address) {
    const auto listing = Pactl(address, {"list", "sink-inputs"});
    if (!listing) {
        return -1;
    }
    return static_cast<int>(QString::fromUtf8(*listing).count("application.name = \"Vantor\""));
}

// The threads of this process, by their ids.
QStringList Threads() {
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// The threads of this process that are not among `before`.
QStringList ThreadsSince(const QStringList& before) {
    QStringList added = Threads();
    added.removeIf([&](const QString& id) { return before.contains(id); });
    return added;
}

// Holds whoever passes it until it is opened.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The settings of a stream on the environment's own sink, at full level.
vantor::PulseStream::Settings SinkSettings() {
    vantor::PulseStream::Settings settings;
    settings.sinkName = qEnvironmentVariable("VANTOR_PULSE_SINK").toStdString();
    settings.rate = 44100;
    settings.volume = std::make_shared<const std::atomic<DWORD>>(0xFFFFFFFF);
    return settings;
}

void AddServers() {
    QTest::addColumn<QString>("server");
    QTest::newRow("PulseAudio") << "pulseaudio";
    QTest::newRow("pipewire-pulse") << "pipewire-pulse";
}

} // namespace

class TestPulsePlayback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void playsOnTheChosenSinkOnly_data() { AddServers(); }
    void playsOnTheChosenSinkOnly();
    void loopIsTheServersNamedStreamAndStopsAtOnce_data() { AddServers(); }
    void loopIsTheServersNamedStreamAndStopsAtOnce();
    void volumeChangesKeepEveryFrame_data() { AddServers(); }
    void volumeChangesKeepEveryFrame();
    void sinkRemovedMidLoopEndsTheTone_data() { AddServers(); }
    void sinkRemovedMidLoopEndsTheTone();
    void stoppedServerHoldsNoCall_data() { AddServers(); }
    void stoppedServerHoldsNoCall();
    void lateOpenLeavesNothingBehind_data() { AddServers(); }
    void lateOpenLeavesNothingBehind();
    void volumeChangeAtADataRequestIsHeardAtOnce_data() { AddServers(); }
    void volumeChangeAtADataRequestIsHeardAtOnce();
    void sinkOfDefaultOptionsPlaysEveryBlock_data();
    void sinkOfDefaultOptionsPlaysEveryBlock();
    void cleanup();
};

// The block's failure text; empty when it played to its end.
std::string BlockFailure(LinuxServices& services, HWAVEOUT hwo) {
    char text[MAXERRORLENGTH] = {};
    services.waveOutGetBlockFailureA(hwo, text, sizeof text);
    return text;
}

// Our streams must never take the server down: after each case it still answers.
void TestPulsePlayback::cleanup() {
    const QString server = QByteArray(QTest::currentDataTag()).startsWith("PulseAudio")
                               ? "pulseaudio"
                               : "pipewire-pulse";
    QVERIFY2(Pactl(PulseServerAddress(server), {"info"}).has_value(),
             qPrintable(server + " no longer answers; see its log in the test environment"));
}

void TestPulsePlayback::initTestCase() {
    if (qEnvironmentVariableIsEmpty("VANTOR_PIPEWIRE_PULSE_SERVER")) {
        QSKIP("needs both sound servers of scripts/audio-env");
    }
    // The client settings of a desktop (shared memfd memory on), which the environment turns off
    // for its other clients: with them, our streams must not take the daemon down either.
    qunsetenv("PULSE_CLIENTCONFIG");
}

// Three sinks, the first the default: listed first by description, then the ALSA devices. A
// block on the third, at different levels left and right, is recorded exactly from the third's
// monitor and from no other; the wave mapper plays on the default sink.
void TestPulsePlayback::playsOnTheChosenSinkOnly() {
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    NullSinks sinks(address);
    // The third name does not fit the 31 bytes of the field: it is cut between characters.
    const QString longName = "Vantor Drei Ausgänge für Kopfhörer";
    QVERIFY(sinks.add("vantor_one", "Vantor One"));
    QVERIFY(sinks.add("vantor_two", "Vantor Two"));
    QVERIFY(sinks.add("vantor_three", longName));
    QVERIFY(Pactl(address, {"set-default-sink", "vantor_one"}));

    LinuxServices services;
    QTRY_VERIFY_WITH_TIMEOUT(
        services.waveOutGetNumDevs() > 0 && services.outputServerDevice(0) == "vantor_one", 20000);
    const UINT count = services.waveOutGetNumDevs();
    const UINT three = DeviceIdOfSink(services, "vantor_three");
    QVERIFY(three != kNoDevice);
    QCOMPARE(ProductName(services, 0), QByteArray("Vantor One"));
    QCOMPARE(ProductName(services, DeviceIdOfSink(services, "vantor_two")),
             QByteArray("Vantor Two"));
    const std::string cut = vantor::FitName(longName.toStdString(), 32);
    QCOMPARE(ProductName(services, three), QByteArray::fromStdString(cut));
    QVERIFY(QString::fromUtf8(ProductName(services, three)) != QString()); // whole characters
    QVERIFY(cut.size() <= 31 && longName.toUtf8().startsWith(QByteArray::fromStdString(cut)));
    QCOMPARE(ProductName(services, WAVE_MAPPER), QByteArray("Vantor One"));
    // The server's devices first, the ALSA devices after them.
    bool alsaSeen = false;
    for (UINT id = 0; id < count; ++id) {
        const bool sink = !services.outputServerDevice(id).empty();
        QVERIFY2(!(sink && alsaSeen), "a sink after an ALSA device");
        alsaSeen = alsaSeen || !sink;
    }
    QVERIFY(alsaSeen);

    std::vector<std::unique_ptr<Recorder>> recorders;
    for (const char* sink : {"vantor_one", "vantor_two", "vantor_three"}) {
        recorders.push_back(std::make_unique<Recorder>(address, QString(sink) + ".monitor"));
        QVERIFY(recorders.back()->started());
    }
    ReadAll(recorders, 300ms);

    const std::uint32_t left = 0x8000;
    const std::uint32_t right = 0xFFFF;
    QCOMPARE(services.waveOutSetVolume(nullptr, left | right << 16), MMSYSERR_NOERROR);
    RecordingTarget target;
    std::vector<std::int16_t> block = PatternBlock(44100);
    const WAVEFORMATEX format = StereoFormat(44100);
    HWAVEOUT hwo = nullptr;
    QCOMPARE(services.waveOutOpen(&hwo, three, &format, &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    WAVEHDR header = Header(block, 0, 0);
    QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    for (int i = 0; i < 200 && target.posts().empty(); ++i) {
        ReadAll(recorders, 50ms);
    }
    QCOMPARE(target.posts().size(), std::size_t(1));
    QCOMPARE(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
    ReadAll(recorders, 300ms);
    QCOMPARE(target.posts().size(), std::size_t(1)); // and no second message
    const QString mismatch = Mismatch(*recorders[2], block, left, right);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(recorders[0]->firstSounding(), qsizetype(-1));
    QCOMPARE(recorders[1]->firstSounding(), qsizetype(-1));

    // The wave mapper: the default sink.
    QCOMPARE(services.waveOutSetVolume(nullptr, 0xFFFFFFFF), MMSYSERR_NOERROR);
    std::vector<std::int16_t> shortBlock = PatternBlock(4410);
    QCOMPARE(services.waveOutOpen(&hwo, WAVE_MAPPER, &format, &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    header = Header(shortBlock, 0, 0);
    QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    for (int i = 0; i < 200 && target.posts().size() < 2; ++i) {
        ReadAll(recorders, 50ms);
    }
    QCOMPARE(target.posts().size(), std::size_t(2));
    QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
    ReadAll(recorders, 300ms);
    const QString mapped = Mismatch(*recorders[0], shortBlock, 0xFFFF, 0xFFFF);
    QVERIFY2(mapped.isEmpty(), qPrintable(mapped));
    QCOMPARE(recorders[1]->firstSounding(), qsizetype(-1));
}

// While the loop plays, the server shows it as Vantor's test tone; a reset posts the one
// message before it returns and nothing more is written; the sink plays again afterwards.
void TestPulsePlayback::loopIsTheServersNamedStreamAndStopsAtOnce() {
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    NullSinks sinks(address);
    QVERIFY(sinks.add("vantor_loop", "Vantor Loop"));
    LinuxServices services;
    UINT id = kNoDevice;
    QTRY_VERIFY_WITH_TIMEOUT((id = DeviceIdOfSink(services, "vantor_loop")) != kNoDevice, 20000);
    Loop loop(services, ToneBlock("1000"));
    QCOMPARE(loop.start(id), MMSYSERR_NOERROR);
    QTRY_VERIFY_WITH_TIMEOUT(services.framesWritten(loop.hwo) > 44100, 20000);

    // The name is the caller's, whatever the block holds; the server takes it after the stream
    // is made. Until the caller names it, the stream is the plain "Tone".
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputProperty(address, "media.name"), QString("Tone"), 10000);
    QCOMPARE(services.waveOutSetStreamName(loop.hwo, "Tone 1000 Hz"), MMSYSERR_NOERROR);
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputProperty(address, "media.name"), QString("Tone 1000 Hz"),
                              10000);
    QCOMPARE(services.waveOutSetStreamName(loop.hwo, "Tone 40000 Hz"), MMSYSERR_NOERROR);
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputProperty(address, "media.name"), QString("Tone 40000 Hz"),
                              10000);
    const std::map<QString, QString> expected{{"application.name", "Vantor"},
                                              {"application.icon_name", "org.vantor.Vantor"},
                                              {"media.role", "test"}};
    for (const auto& [property, value] : expected) {
        QCOMPARE(SinkInputProperty(address, property), value);
    }
    QCOMPARE(loop.target.posts().size(), std::size_t(0));

    QCOMPARE(services.waveOutReset(loop.hwo), MMSYSERR_NOERROR);
    QCOMPARE(loop.target.posts().size(), std::size_t(1)); // posted before the reset returned
    QCOMPARE(loop.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    const std::uint64_t atReset = services.framesWritten(loop.hwo);
    std::this_thread::sleep_for(300ms);
    QCOMPARE(services.framesWritten(loop.hwo), atReset);
    QCOMPARE(loop.target.posts().size(), std::size_t(1));

    std::vector<std::int16_t> shortBlock = PatternBlock(4410);
    WAVEHDR again = Header(shortBlock, 0, 0);
    QCOMPARE(services.waveOutPrepareHeader(loop.hwo, &again, sizeof again), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutWrite(loop.hwo, &again, sizeof again), MMSYSERR_NOERROR);
    QVERIFY(loop.target.waitFor(2, 20s));
    QCOMPARE(services.framesWritten(loop.hwo), atReset + 4410);
    char failure[256] = "x";
    QCOMPARE(services.waveOutGetBlockFailureA(loop.hwo, failure, sizeof failure), MMSYSERR_NOERROR);
    QCOMPARE(QByteArray(failure), QByteArray()); // played to its end
    services.waveOutUnprepareHeader(loop.hwo, &again, sizeof again);
}

// The output level changed twice while a loop plays: the queued sound is rewritten at the new
// level, and the recording is still the looped block frame after frame, at full level, then at
// half, then at full again, with no frame lost, doubled or out of phase.
void TestPulsePlayback::volumeChangesKeepEveryFrame() {
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    NullSinks sinks(address);
    QVERIFY(sinks.add("vantor_level", "Vantor Level"));
    LinuxServices services;
    UINT id = kNoDevice;
    QTRY_VERIFY_WITH_TIMEOUT((id = DeviceIdOfSink(services, "vantor_level")) != kNoDevice, 20000);
    std::vector<std::unique_ptr<Recorder>> recorders;
    recorders.push_back(std::make_unique<Recorder>(address, "vantor_level.monitor"));
    QVERIFY(recorders.back()->started());
    ReadAll(recorders, 300ms);
    QCOMPARE(services.waveOutSetVolume(nullptr, 0xFFFFFFFF), MMSYSERR_NOERROR);
    Loop loop(services);
    QCOMPARE(loop.start(id), MMSYSERR_NOERROR);
    for (int i = 0; i < 400 && recorders[0]->firstSounding() < 0; ++i) {
        ReadAll(recorders, 50ms);
    }
    QVERIFY(recorders[0]->firstSounding() >= 0);
    ReadAll(recorders, 700ms);
    QCOMPARE(services.waveOutSetVolume(nullptr, 0x80008000), MMSYSERR_NOERROR);
    ReadAll(recorders, 1300ms);
    QCOMPARE(services.waveOutSetVolume(nullptr, 0xFFFFFFFF), MMSYSERR_NOERROR);
    ReadAll(recorders, 1000ms);
    QCOMPARE(loop.target.posts().size(), std::size_t(0));

    const Recorder& recording = *recorders[0];
    // A graph cycle that a starved pipewire-pulse plays as silence is passed over; a frame of
    // ours that came late or twice would still put every frame after it out of phase.
    const LevelSteps steps = FollowLevels(recording, loop.block, {0xFFFF, 0x8000, 0xFFFF}, 4410);
    QVERIFY2(steps.error.isEmpty(), qPrintable(steps.error));
    QCOMPARE(steps.at.size(), 2);
    if (steps.silent > 0) {
        qInfo("%lld frames of silence in place of the tone", static_cast<long long>(steps.silent));
    }
    qInfo("level changed at frames %lld and %lld of %lld", static_cast<long long>(steps.at[0]),
          static_cast<long long>(steps.at[1]),
          static_cast<long long>(recording.frames() - recording.firstSounding()));
}

// A chosen sink that goes away mid-loop ends the block once, with the reason kept.
void TestPulsePlayback::sinkRemovedMidLoopEndsTheTone() {
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    NullSinks sinks(address);
    QVERIFY(sinks.add("vantor_gone", "Vantor Gone"));
    LinuxServices services;
    UINT id = kNoDevice;
    QTRY_VERIFY_WITH_TIMEOUT((id = DeviceIdOfSink(services, "vantor_gone")) != kNoDevice, 20000);
    Loop loop(services);
    QCOMPARE(loop.start(id), MMSYSERR_NOERROR);
    QTRY_VERIFY_WITH_TIMEOUT(services.framesWritten(loop.hwo) > 4410, 20000);
    QVERIFY(sinks.remove("vantor_gone"));
    QVERIFY(loop.target.waitFor(1, 20s));
    QCOMPARE(loop.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    char failure[256] = "";
    QCOMPARE(services.waveOutGetBlockFailureA(loop.hwo, failure, sizeof failure), MMSYSERR_NOERROR);
    QVERIFY2(QByteArray(failure).startsWith("The audio device went away"), failure);
    std::this_thread::sleep_for(300ms);
    QCOMPARE(loop.target.posts().size(), std::size_t(1));
    // The list no longer has it.
    QTRY_COMPARE_WITH_TIMEOUT(DeviceIdOfSink(services, "vantor_gone"), kNoDevice, 20000);
}

// A server that stops (SIGSTOP) while a tone loops: listing, reset and close come back within
// their bounds, and a tone left playing ends with the failure.
void TestPulsePlayback::stoppedServerHoldsNoCall() {
    QFETCH(QString, server);
    const qint64 pid = PulseServerPid(server);
    QVERIFY(pid > 0);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    LinuxServices services;
    UINT id = kNoDevice;
    QTRY_VERIFY_WITH_TIMEOUT((id = DeviceIdOfSink(services, "vantor_null")) != kNoDevice, 20000);
    auto stopped = std::make_unique<Loop>(services);
    auto left = std::make_unique<Loop>(services);
    QCOMPARE(stopped->start(id), MMSYSERR_NOERROR);
    QCOMPARE(left->start(id), MMSYSERR_NOERROR);
    QTRY_VERIFY_WITH_TIMEOUT(services.framesWritten(stopped->hwo) > 4410, 20000);

    QCOMPARE(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    struct Resume {
        qint64 pid;
        ~Resume() { ::kill(static_cast<pid_t>(pid), SIGCONT); }
    } resume{pid};
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(services.waveOutReset(stopped->hwo), MMSYSERR_NOERROR);
    QCOMPARE(stopped->target.posts().size(), std::size_t(1));
    QCOMPARE(services.waveOutUnprepareHeader(stopped->hwo, &stopped->header, sizeof(WAVEHDR)),
             MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutClose(stopped->hwo), MMSYSERR_NOERROR);
    stopped->hwo = nullptr;
    const UINT count = services.waveOutGetNumDevs();
    // A server that does not answer keeps its devices where they were, so every device after
    // them keeps its position; opening its sink fails within the open's own bound.
    QCOMPARE(services.outputServerDevice(id), std::string("vantor_null"));
    QVERIFY(count > id);
    HWAVEOUT refused = nullptr;
    const WAVEFORMATEX format = StereoFormat(44100);
    RecordingTarget target;
    QCOMPARE(services.waveOutOpen(&refused, id, &format, &target, 0, CALLBACK_WINDOW),
             MMRESULT(MMSYSERR_NODRIVER));
    const qint64 took = timer.elapsed();
    // Each call has its own bound (250 ms, 250 ms, 500 ms, 2.25 s); the margin is for a busy
    // machine.
    QVERIFY2(took < 8000, qPrintable(QString("%1 ms").arg(took)));

    // The tone left playing takes no sound any more and ends with the failure.
    QVERIFY(left->target.waitFor(1, 20s));
    char failure[256] = "";
    QCOMPARE(services.waveOutGetBlockFailureA(left->hwo, failure, sizeof failure),
             MMSYSERR_NOERROR);
    QVERIFY2(QByteArray(failure).startsWith("The audio device stopped taking sound"), failure);
    QCOMPARE(left->target.posts().size(), std::size_t(1));
}

// The stream's thread starts its open only once the caller has given up (a machine too busy to
// run it in time), and the server then answers at once: the caller gets MMSYSERR_NODRIVER within
// its bound, and the thread, whose wake-up came before it opened, still ends and leaves no stream
// of ours on the server.
void TestPulsePlayback::lateOpenLeavesNothingBehind() {
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    QTRY_COMPARE_WITH_TIMEOUT(OurStreams(address), 0, 20000); // the earlier cases' are gone
    const QStringList before = Threads();
    const auto gate = std::make_shared<Gate>();
    struct OpenAtEnd {
        std::shared_ptr<Gate> gate;
        ~OpenAtEnd() { gate->open(); }
    } openAtEnd{gate};
    vantor::PulseStream::Settings settings = SinkSettings();
    settings.hooks.beforeOpen = [gate] { gate->pass(); };

    std::unique_ptr<vantor::OutputStream> stream;
    std::string error;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(vantor::PulseStream::Open(settings, stream, error), MMRESULT(MMSYSERR_NODRIVER));
    const qint64 took = timer.elapsed();
    QVERIFY(stream == nullptr);
    const auto bound = vantor::PulseStream::kOpenWait + vantor::PulseStream::kAnswerWait;
    // The margin is for a busy machine.
    QVERIFY2(took < (bound + 2s).count(), qPrintable(QString("%1 ms").arg(took)));

    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(ThreadsSince(before), QStringList(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(OurStreams(address), 0, 10000);
}

// The output level changes just as the server asks for sound, so that sound is written at the
// new level in the same turn of the stream's loop as the change: what the server still holds at
// the old level (about half a second) is written again all the same, and the change is heard
// within 100 ms, every frame of the loop kept.
void TestPulsePlayback::volumeChangeAtADataRequestIsHeardAtOnce() {
    using Clock = std::chrono::steady_clock;
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    NullSinks sinks(address);
    QVERIFY(sinks.add("vantor_request", "Vantor Request"));
    std::vector<std::unique_ptr<Recorder>> recorders;
    recorders.push_back(std::make_unique<Recorder>(address, "vantor_request.monitor"));
    QVERIFY(recorders.back()->started());
    ReadAll(recorders, 300ms);

    // The change, made on the stream's thread at the first request for sound once armed, as the
    // window's thread would make it just before the thread dispatches that request.
    struct Change {
        std::atomic<bool> armed{false};
        std::mutex mutex;
        std::optional<Clock::time_point> at;
    };
    const auto change = std::make_shared<Change>();
    const auto level = std::make_shared<std::atomic<DWORD>>(0xFFFFFFFF);
    vantor::PulseStream::Settings settings = SinkSettings();
    settings.sinkName = "vantor_request";
    settings.volume = level;
    RecordingTarget target;
    settings.target = &target;
    settings.hooks.dataRequested = [change, level] {
        if (change->armed.exchange(false)) {
            level->store(0x80008000);
            std::lock_guard lock(change->mutex);
            change->at = Clock::now();
        }
    };
    const auto changedAt = [&] {
        std::lock_guard lock(change->mutex);
        return change->at;
    };

    std::unique_ptr<vantor::OutputStream> stream;
    std::string error;
    QCOMPARE(vantor::PulseStream::Open(settings, stream, error), MMRESULT(MMSYSERR_NOERROR));
    std::vector<std::int16_t> block = PatternBlock(44100);
    WAVEHDR header = Header(block, WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000);
    QCOMPARE(stream->prepare(header), MMRESULT(MMSYSERR_NOERROR));
    QCOMPARE(stream->write(header), MMRESULT(MMSYSERR_NOERROR));
    for (int i = 0; i < 400 && recorders[0]->firstSounding() < 0; ++i) {
        ReadAll(recorders, 50ms);
    }
    QVERIFY(recorders[0]->firstSounding() >= 0);
    ReadAll(recorders, 700ms); // the server holds its full queue
    change->armed = true;
    for (int i = 0; i < 400 && !changedAt(); ++i) {
        ReadAll(recorders, 50ms);
    }
    QVERIFY(changedAt().has_value());
    ReadAll(recorders, 1500ms);
    stream->reset();
    QCOMPARE(target.posts().size(), std::size_t(1));
    QCOMPARE(stream->unprepare(header), MMRESULT(MMSYSERR_NOERROR));
    stream.reset();

    const Recorder& recording = *recorders[0];
    // A silent graph cycle neither hides a late change nor moves the timeline.
    const LevelSteps steps = FollowLevels(recording, block, {0xFFFF, 0x8000}, 4410);
    QVERIFY2(steps.error.isEmpty(), qPrintable(steps.error));
    if (steps.silent > 0) {
        qInfo("%lld frames of silence in place of the tone", static_cast<long long>(steps.silent));
    }
    QVERIFY2(steps.at.size() == 1, "the new level was not heard in the 1.5 s after the change");
    const qsizetype first = recording.firstSounding();
    const auto played = recording.playedAt(first + steps.at[0], first);
    QVERIFY(played.has_value());
    const auto heard =
        std::chrono::duration_cast<std::chrono::milliseconds>(*played - *changedAt());
    qInfo("the change was heard after %lld ms", static_cast<long long>(heard.count()));
    // Without the rewrite the change waits for the queue: half a second or more, far beyond
    // what the timeline can run early.
    QVERIFY2(heard < 100ms, qPrintable(QString("%1 ms").arg(heard.count())));
}

void TestPulsePlayback::sinkOfDefaultOptionsPlaysEveryBlock_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<unsigned>("channels");
    QTest::newRow("PulseAudio stereo 44100") << "pulseaudio" << 44100u << 2u;
    QTest::newRow("PulseAudio 5.1 48000") << "pulseaudio" << 48000u << 6u;
    QTest::newRow("PulseAudio mono 48000") << "pulseaudio" << 48000u << 1u;
    QTest::newRow("pipewire-pulse stereo 48000") << "pipewire-pulse" << 48000u << 2u;
}

// A sink whose latency adjusts to its streams may take nothing of a new stream for up to the two
// seconds it rendered ahead while idle, and its drain may take as long: every block still plays
// to its end, wherever the sink's cycle stands when it starts, and a loop plays on past a volume
// change until it is reset; none ends as a stall.
void TestPulsePlayback::sinkOfDefaultOptionsPlaysEveryBlock() {
    QFETCH(QString, server);
    QFETCH(unsigned, rate);
    QFETCH(unsigned, channels);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    NullSinks sinks(address);
    QVERIFY(sinks.addWithDefaults("vantor_desk", "Vantor Desk", rate, channels));
    LinuxServices services;
    UINT id = kNoDevice;
    QTRY_VERIFY_WITH_TIMEOUT((id = DeviceIdOfSink(services, "vantor_desk")) != kNoDevice, 20000);

    // Three blocks of 1.25 s, a second apart: the sink's idle cycle of two seconds stands
    // elsewhere at each start.
    const WAVEFORMATEX format = StereoFormat(44100);
    std::vector<std::int16_t> tone = ToneBlock("250");
    tone.resize(2 * 55125, 0);
    for (int round = 0; round < 3; ++round) {
        RecordingTarget target;
        HWAVEOUT hwo = nullptr;
        QCOMPARE(services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW),
                 MMSYSERR_NOERROR);
        WAVEHDR header = Header(tone, 0, 0);
        QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QTRY_COMPARE_WITH_TIMEOUT(target.count(MM_WOM_DONE), 1, 10000);
        const std::string failure = BlockFailure(services, hwo);
        QVERIFY2(failure.empty(), failure.c_str());
        QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
        QTest::qWait(1000);
    }

    // The loop, with the volume slider moved while it plays, for longer than the stall time.
    Loop loop(services, ToneBlock("1000"));
    QCOMPARE(loop.start(id), MMSYSERR_NOERROR);
    QTest::qWait(1500);
    QCOMPARE(services.waveOutSetVolume(loop.hwo, 0x80008000), MMSYSERR_NOERROR);
    QTest::qWait(3000);
    QCOMPARE(loop.target.count(MM_WOM_DONE), 0);
    QVERIFY(services.framesWritten(loop.hwo) > 3 * 44100);
    QCOMPARE(services.waveOutReset(loop.hwo), MMSYSERR_NOERROR);
    QCOMPARE(loop.target.count(MM_WOM_DONE), 1);
    const std::string failure = BlockFailure(services, loop.hwo);
    QVERIFY2(failure.empty(), failure.c_str());
}

QTEST_GUILESS_MAIN(TestPulsePlayback)
#include "tst_pulse_playback.moc"
