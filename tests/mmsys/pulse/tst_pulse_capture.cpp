// Recording from a sound server's sources through libpulse, on PulseAudio and on pipewire-pulse,
// with null sinks of the test's own: a block played on a sink comes back from its monitor sample
// for sample after the silence before it, at 22050 and 44100 Hz, the server sees the recording as
// Vantor's at full level, the buffers come back in order with one message each, sound from before
// a start is not recorded, a source that goes away ends the recording with the failure, a stopped
// server holds no call of the caller's for long, and every source the layer lists opens.
#include "linux_services.h"
#include "pulse_sinks.h"
#include "recording_target.h"
#include "server_devices.h"
#include "stereo_format.h"
#include "stopped_server.h"
#include "test_blocks.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using vantor::LinuxServices;

namespace {

// An input open on the services with buffers of its own, queued in order; reset, unprepared and
// closed at the end.
class Input {
public:
    explicit Input(LinuxServices& services) : services_(services) {}
    ~Input() {
        if (hwi != nullptr) {
            services_.waveInReset(hwi);
            for (WAVEHDR& header : headers) {
                services_.waveInUnprepareHeader(hwi, &header, sizeof header);
            }
            services_.waveInClose(hwi);
        }
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    MMRESULT open(UINT id, DWORD rate) {
        const WAVEFORMATEX format = StereoFormat(rate);
        return services_.waveInOpen(&hwi, id, &format, &target, 0, CALLBACK_WINDOW);
    }
    // Prepares and queues `count` buffers of `frames` frames each.
    MMRESULT queue(int count, std::uint32_t frames) {
        for (int i = 0; i < count; ++i) {
            memory.emplace_back(std::size_t{frames} * 4, '\x55');
            headers.push_back(WAVEHDR{});
            WAVEHDR& header = headers.back();
            header.lpData = memory.back().data();
            header.dwBufferLength = frames * 4;
            if (const MMRESULT result = services_.waveInPrepareHeader(hwi, &header, sizeof header);
                result != MMSYSERR_NOERROR) {
                return result;
            }
            if (const MMRESULT result = services_.waveInAddBuffer(hwi, &header, sizeof header);
                result != MMSYSERR_NOERROR) {
                return result;
            }
        }
        return MMSYSERR_NOERROR;
    }
    // The headers of the MM_WIM_DATA posts, in the order they came.
    std::vector<WAVEHDR*> returned() {
        std::vector<WAVEHDR*> headersBack;
        for (const RecordedPost& post : target.posts()) {
            if (post.msg == MM_WIM_DATA) {
                headersBack.push_back(post.header);
            }
        }
        return headersBack;
    }
    // What the returned buffers hold, in the order they came.
    QByteArray recorded() {
        QByteArray data;
        for (const WAVEHDR* header : returned()) {
            data.append(header->lpData, static_cast<qsizetype>(header->dwBytesRecorded));
        }
        return data;
    }
    // The buffers came back in the order they were queued, each once, marked done; `full`
    // of them (from the first) filled to the end, the rest holding whole frames.
    QString returnedInOrder(std::size_t full) {
        const std::vector<WAVEHDR*> back = returned();
        if (back.size() != headers.size()) {
            return QString("%1 of %2 buffers came back").arg(back.size()).arg(headers.size());
        }
        for (std::size_t i = 0; i < back.size(); ++i) {
            const WAVEHDR& header = *back[i];
            if (back[i] != &headers[i]) {
                return QString("message %1 returned another buffer").arg(i);
            }
            if ((header.dwFlags & (WHDR_DONE | WHDR_INQUEUE)) != WHDR_DONE) {
                return QString("buffer %1: flags %2").arg(i).arg(header.dwFlags, 0, 16);
            }
            if (i < full ? header.dwBytesRecorded != header.dwBufferLength
                         : header.dwBytesRecorded % 4 != 0) {
                return QString("buffer %1 holds %2 bytes").arg(i).arg(header.dwBytesRecorded);
            }
        }
        return {};
    }
    QByteArray failure() {
        char text[256] = "";
        services_.waveInGetFailureA(hwi, text, sizeof text);
        return text;
    }

    RecordingTarget target;
    std::deque<std::vector<char>> memory;
    std::deque<WAVEHDR> headers;
    HWAVEIN hwi = nullptr;

private:
    LinuxServices& services_;
};

// A block played once on a sink through the services; reset and closed at the end.
class Playback {
public:
    Playback(LinuxServices& services, std::vector<std::int16_t> block)
        : services_(services), block_(std::move(block)), header_(Header(block_, 0, 0)) {}
    ~Playback() {
        if (hwo_ != nullptr) {
            services_.waveOutReset(hwo_);
            services_.waveOutUnprepareHeader(hwo_, &header_, sizeof header_);
            services_.waveOutClose(hwo_);
        }
    }
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    MMRESULT play(UINT id, DWORD rate) {
        const WAVEFORMATEX format = StereoFormat(rate);
        MMRESULT result = services_.waveOutOpen(&hwo_, id, &format, &target_, 0, CALLBACK_WINDOW);
        if (result == MMSYSERR_NOERROR) {
            result = services_.waveOutPrepareHeader(hwo_, &header_, sizeof header_);
        }
        if (result == MMSYSERR_NOERROR) {
            result = services_.waveOutWrite(hwo_, &header_, sizeof header_);
        }
        return result;
    }
    // The sink has played the whole block.
    bool waitPlayed() { return target_.waitFor(1, 20s); }
    const std::vector<std::int16_t>& block() const { return block_; }

private:
    LinuxServices& services_;
    RecordingTarget target_;
    std::vector<std::int16_t> block_;
    WAVEHDR header_;
    HWAVEOUT hwo_ = nullptr;
};

std::int16_t Sample(const QByteArray& data, qsizetype frame, int channel) {
    std::int16_t value = 0;
    std::memcpy(&value, data.constData() + frame * 4 + channel * 2, 2);
    return value;
}

// The recording is silence, then `block` sample for sample, then silence; else where not.
QString BlockAfterSilence(const QByteArray& recording, const std::vector<std::int16_t>& block) {
    const qsizetype frames = recording.size() / 4;
    const auto blockFrames = static_cast<qsizetype>(block.size() / 2);
    const auto startsAt = [&](qsizetype at) {
        for (qsizetype f = 0; f < 16; ++f) {
            if (Sample(recording, at + f, 0) != block[2 * f] ||
                Sample(recording, at + f, 1) != block[2 * f + 1]) {
                return false;
            }
        }
        return true;
    };
    qsizetype first = -1;
    for (qsizetype at = 0; at + blockFrames <= frames && first < 0; ++at) {
        if (startsAt(at)) {
            first = at;
        }
    }
    if (first < 0) {
        return QString("the block's start is not among the %1 frames recorded").arg(frames);
    }
    for (qsizetype f = 0; f < frames; ++f) {
        const bool inBlock = f >= first && f < first + blockFrames;
        const std::int16_t left = inBlock ? block[2 * (f - first)] : 0;
        const std::int16_t right = inBlock ? block[2 * (f - first) + 1] : 0;
        if (Sample(recording, f, 0) != left || Sample(recording, f, 1) != right) {
            return QString("frame %1 (the block starts at %2): recorded %3 %4, played %5 %6")
                .arg(f)
                .arg(first)
                .arg(Sample(recording, f, 0))
                .arg(Sample(recording, f, 1))
                .arg(left)
                .arg(right);
        }
    }
    return {};
}

// Our record stream as `pactl list source-outputs` shows it; empty while there is none.
QString OurSourceOutput(const QByteArray& address) {
    const auto listing = Pactl(address, {"list", "source-outputs"});
    if (!listing) {
        return {};
    }
    for (const QString& block : QString::fromUtf8(*listing).split("Source Output #")) {
        if (block.contains("application.name = \"Vantor\"")) {
            return block;
        }
    }
    return {};
}

// A line's value in that listing: "Volume: ..." or "media.role = "test"".
QString Field(const QString& sourceOutput, const QString& name) {
    for (const QString& line : sourceOutput.split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(name + ": ")) {
            return trimmed.mid(name.size() + 2);
        }
        if (trimmed.startsWith(name + " = ")) {
            const QString value = trimmed.mid(name.size() + 3);
            return value.mid(1, value.size() - 2); // without the quotes
        }
    }
    return {};
}

// Records the monitor of `sink` at `rate` into buffers of a quarter of a second while half a
// second of a block whose every sample differs plays on the sink: they come back in order, one
// message each, and hold silence, the block sample for sample, and silence. The server shows the
// recording as Vantor's, at the rate, at full level.
void RecordPlayedBlock(LinuxServices& services, const QByteArray& address, const std::string& sink,
                       unsigned rate) {
    UINT input = kNoDevice;
    UINT output = kNoDevice;
    QTRY_VERIFY_WITH_TIMEOUT((input = InputOfSource(services, sink + ".monitor")) != kNoDevice &&
                                 (output = OutputOfSink(services, sink)) != kNoDevice,
                             20000);
    Input recording(services);
    QCOMPARE(recording.open(input, rate), MMSYSERR_NOERROR);
    QCOMPARE(recording.target.count(MM_WIM_OPEN), 1);
    constexpr int kBuffers = 16;
    QCOMPARE(recording.queue(kBuffers, rate / 4), MMSYSERR_NOERROR);
    QCOMPARE(services.waveInStart(recording.hwi), MMSYSERR_NOERROR);
    QVERIFY(recording.target.waitFor(2, 20s)); // silence is recorded before the block plays

    const QString sourceOutput = OurSourceOutput(address);
    const std::map<QString, QString> expected{{"application.name", "Vantor"},
                                              {"application.icon_name", "org.vantor.Vantor"},
                                              {"media.role", "test"},
                                              {"media.name", "Recording"},
                                              {"Mute", "no"}};
    for (const auto& [field, value] : expected) {
        QCOMPARE(Field(sourceOutput, field), value);
    }
    const QString volume = Field(sourceOutput, "Volume");
    QVERIFY2(volume.count("100%") == 2, qPrintable(volume));
    QVERIFY2(Field(sourceOutput, "Sample Specification").endsWith(QString(" %1Hz").arg(rate)),
             qPrintable(sourceOutput));

    Playback playback(services, PatternBlock(rate / 2));
    QCOMPARE(playback.play(output, rate), MMSYSERR_NOERROR);
    QVERIFY(playback.waitPlayed());
    QVERIFY(recording.target.waitFor(1 + kBuffers, 20s));
    const QString order = recording.returnedInOrder(kBuffers);
    QVERIFY2(order.isEmpty(), qPrintable(order));
    const QString mismatch = BlockAfterSilence(recording.recorded(), playback.block());
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(recording.failure(), QByteArray());
}

void AddServers() {
    QTest::addColumn<QString>("server");
    QTest::newRow("PulseAudio") << "pulseaudio";
    QTest::newRow("pipewire-pulse") << "pipewire-pulse";
}

} // namespace

class TestPulseCapture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void monitorGivesThePlayedBlockExactly_data();
    void monitorGivesThePlayedBlockExactly();
    void levelOfAnEarlierRecordingIsNotKept_data() { AddServers(); }
    void levelOfAnEarlierRecordingIsNotKept();
    void soundBeforeAStartIsNotRecorded_data() { AddServers(); }
    void soundBeforeAStartIsNotRecorded();
    void stopAndResetReturnTheirBuffers_data() { AddServers(); }
    void stopAndResetReturnTheirBuffers();
    void sourceGoneEndsTheRecording_data() { AddServers(); }
    void sourceGoneEndsTheRecording();
    void stoppedServerHoldsNoCall_data() { AddStoppedServerRows(); }
    void stoppedServerHoldsNoCall();
    void everyListedSourceOpens_data() { AddServers(); }
    void everyListedSourceOpens();
};

void TestPulseCapture::initTestCase() {
    if (qEnvironmentVariableIsEmpty("VANTOR_PIPEWIRE_PULSE_SERVER")) {
        QSKIP("needs both sound servers of scripts/audio-env");
    }
}

void TestPulseCapture::monitorGivesThePlayedBlockExactly_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<unsigned>("rate");
    for (const unsigned rate : {22050u, 44100u}) {
        QTest::addRow("PulseAudio, %u Hz", rate) << "pulseaudio" << rate;
        QTest::addRow("pipewire-pulse, %u Hz", rate) << "pipewire-pulse" << rate;
    }
}

// The monitor gives the played block exactly, at each rate.
void TestPulseCapture::monitorGivesThePlayedBlockExactly() {
    QFETCH(QString, server);
    QFETCH(unsigned, rate);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    std::optional<AllowedGraphRate> graphRate;
    if (server == "pipewire-pulse") {
        graphRate.emplace(rate);
        QVERIFY(graphRate->allowed());
    }
    NullSinks sinks(address);
    // The sink runs at the test's rate: a monitor of a sink at another rate than the recording's
    // is resampled (by pipewire-pulse even when the rates are the graph's), and a resampled
    // block is no longer the same samples.
    QVERIFY(sinks.add("vantor_capture", "Vantor Capture", rate));
    LinuxServices services;
    RecordPlayedBlock(services, address, "vantor_capture", rate);
}

// A level set on an earlier recording of ours, which the server keeps for the next (PulseAudio's
// stream-restore, WirePlumber's restore-stream), is put back to full: the monitor still gives
// the played block exactly.
void TestPulseCapture::levelOfAnEarlierRecordingIsNotKept() {
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    NullSinks sinks(address);
    if (server == "pulseaudio") { // the environment's daemon starts without it
        QVERIFY(sinks.addModule("restore", {"module-stream-restore", "restore_device=false"}));
    }
    QVERIFY(sinks.add("vantor_level", "Vantor Level"));
    LinuxServices services;
    UINT input = kNoDevice;
    QTRY_VERIFY_WITH_TIMEOUT((input = InputOfSource(services, "vantor_level.monitor")) != kNoDevice,
                             20000);
    {
        Input earlier(services);
        QCOMPARE(earlier.open(input, 44100), MMSYSERR_NOERROR);
        QCOMPARE(earlier.queue(1, 44100), MMSYSERR_NOERROR);
        QCOMPARE(services.waveInStart(earlier.hwi), MMSYSERR_NOERROR);
        QString index;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(index = OurSourceOutput(address).section('\n', 0, 0).trimmed()).isEmpty(), 20000);
        QVERIFY(Pactl(address, {"set-source-output-volume", index, "50%"}));
        QTRY_VERIFY_WITH_TIMEOUT(Field(OurSourceOutput(address), "Volume").count("50%") == 2,
                                 20000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(OurSourceOutput(address).isEmpty(), 20000);
    RecordPlayedBlock(services, address, "vantor_level", 44100);
}

// A block played on the sink while the input is open but not started, and again after a stop,
// is not recorded by the start that follows: what came before a start is dropped.
void TestPulseCapture::soundBeforeAStartIsNotRecorded() {
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    NullSinks sinks(address);
    QVERIFY(sinks.add("vantor_before", "Vantor Before"));
    LinuxServices services;
    UINT input = kNoDevice;
    UINT output = kNoDevice;
    QTRY_VERIFY_WITH_TIMEOUT((input = InputOfSource(services, "vantor_before.monitor")) !=
                                     kNoDevice &&
                                 (output = OutputOfSink(services, "vantor_before")) != kNoDevice,
                             20000);
    Input recording(services);
    QCOMPARE(recording.open(input, 44100), MMSYSERR_NOERROR);
    for (const char* when : {"before the first start", "after a stop"}) {
        {
            Playback playback(services, PatternBlock(22050));
            QCOMPARE(playback.play(output, 44100), MMSYSERR_NOERROR);
            QVERIFY(playback.waitPlayed());
        }
        std::this_thread::sleep_for(200ms); // the monitor has given the block's last frames
        const std::size_t returnedBefore = recording.returned().size();
        QCOMPARE(recording.queue(1, 22050), MMSYSERR_NOERROR);
        QCOMPARE(services.waveInStart(recording.hwi), MMSYSERR_NOERROR);
        QTRY_COMPARE_WITH_TIMEOUT(recording.returned().size(), returnedBefore + 1, 20000);
        QCOMPARE(services.waveInStop(recording.hwi), MMSYSERR_NOERROR);
        const WAVEHDR& header = *recording.returned().back();
        QCOMPARE(header.dwBytesRecorded, header.dwBufferLength);
        const QByteArray data(header.lpData, static_cast<qsizetype>(header.dwBytesRecorded));
        QVERIFY2(data.count('\0') == data.size(), when);
    }
}

// Buffers of two seconds each, so that none fills between two steps: a close while they are
// queued is refused; a stop returns the one being filled and keeps the rest; a reset returns the
// rest in order, each once; the close then posts MM_WIM_CLOSE.
void TestPulseCapture::stopAndResetReturnTheirBuffers() {
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    LinuxServices services;
    UINT input = kNoDevice;
    QTRY_VERIFY_WITH_TIMEOUT((input = InputOfSource(services, "vantor_null.monitor")) != kNoDevice,
                             20000);
    Input recording(services);
    QCOMPARE(recording.open(input, 44100), MMSYSERR_NOERROR);
    QCOMPARE(recording.queue(4, 2 * 44100), MMSYSERR_NOERROR);
    QCOMPARE(services.waveInStart(recording.hwi), MMSYSERR_NOERROR);
    MMTIME position{};
    position.wType = TIME_SAMPLES;
    QTRY_VERIFY_WITH_TIMEOUT(
        services.waveInGetPosition(recording.hwi, &position, sizeof position) == MMSYSERR_NOERROR &&
            position.u.sample > 4410,
        20000);
    QCOMPARE(services.waveInClose(recording.hwi), MMRESULT(WAVERR_STILLPLAYING));

    QCOMPARE(services.waveInStop(recording.hwi), MMSYSERR_NOERROR);
    QCOMPARE(recording.returned().size(), std::size_t(1)); // posted before the stop returned
    const DWORD firstHeld = recording.headers[0].dwBytesRecorded;
    QVERIFY(firstHeld > 0 && firstHeld < recording.headers[0].dwBufferLength);
    std::this_thread::sleep_for(300ms);
    QCOMPARE(recording.returned().size(), std::size_t(1));
    QCOMPARE(recording.headers[1].dwBytesRecorded, DWORD(0));

    QCOMPARE(services.waveInStart(recording.hwi), MMSYSERR_NOERROR);
    QTRY_VERIFY_WITH_TIMEOUT(recording.headers[1].dwBytesRecorded > 4410 * 4, 20000);
    QCOMPARE(services.waveInReset(recording.hwi), MMSYSERR_NOERROR);
    const QString order = recording.returnedInOrder(0); // posted before the reset returned
    QVERIFY2(order.isEmpty(), qPrintable(order));
    QVERIFY(recording.headers[1].dwBytesRecorded > 0);
    QCOMPARE(recording.headers[3].dwBytesRecorded, DWORD(0));
    QCOMPARE(services.waveInGetPosition(recording.hwi, &position, sizeof position),
             MMSYSERR_NOERROR);
    QCOMPARE(position.u.sample, DWORD(0));

    for (WAVEHDR& header : recording.headers) {
        QCOMPARE(services.waveInUnprepareHeader(recording.hwi, &header, sizeof header),
                 MMSYSERR_NOERROR);
    }
    QCOMPARE(services.waveInClose(recording.hwi), MMSYSERR_NOERROR);
    QCOMPARE(recording.target.count(MM_WIM_CLOSE), 1);
    recording.hwi = nullptr;
}

// The source of a recording goes away (its sink is unloaded): every buffer comes back, and the
// failure is a plain sentence; the library's reason is kept.
void TestPulseCapture::sourceGoneEndsTheRecording() {
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    NullSinks sinks(address);
    QVERIFY(sinks.add("vantor_gone", "Vantor Gone"));
    LinuxServices services;
    UINT input = kNoDevice;
    QTRY_VERIFY_WITH_TIMEOUT((input = InputOfSource(services, "vantor_gone.monitor")) != kNoDevice,
                             20000);
    Input recording(services);
    QCOMPARE(recording.open(input, 44100), MMSYSERR_NOERROR);
    QCOMPARE(recording.queue(3, 44100), MMSYSERR_NOERROR);
    QCOMPARE(services.waveInStart(recording.hwi), MMSYSERR_NOERROR);
    QTRY_VERIFY_WITH_TIMEOUT(recording.headers[0].dwBytesRecorded > 4410 * 4, 20000);
    QVERIFY(sinks.remove("vantor_gone"));
    // Well before the stall clock would end it.
    QTRY_COMPARE_WITH_TIMEOUT(recording.returned().size(), std::size_t(3), 1900);
    const QString order = recording.returnedInOrder(0);
    QVERIFY2(order.isEmpty(), qPrintable(order));
    QCOMPARE(recording.failure(), QByteArray("The audio device went away or its sound server "
                                             "stopped."));
    QVERIFY(!services.lastInputError(recording.hwi).empty());
    // The list still has it until it is read again: opening it says it is not there.
    Input again(services);
    QCOMPARE(again.open(input, 44100), MMRESULT(MMSYSERR_BADDEVICEID));
    again.hwi = nullptr;
}

// A server that stops (SIGSTOP) while a recording runs: the calls on that recording come back
// within their bounds, an open on the stopped server fails within its own, and the recording
// ends by itself with the failure once no frames have come for the stall time.
void TestPulseCapture::stoppedServerHoldsNoCall() {
    QFETCH(QByteArray, pidVariable);
    QFETCH(QByteArray, addressVariable);
    QFETCH(bool, fullQueue);
    const auto pid = static_cast<pid_t>(qEnvironmentVariableIntValue(pidVariable.constData()));
    QVERIFY(pid > 0);
    const QByteArray address = qgetenv(addressVariable.constData());
    const PulseServerScope scope(address);
    LinuxServices services;
    UINT input = kNoDevice;
    QTRY_VERIFY_WITH_TIMEOUT((input = InputOfSource(services, "vantor_null.monitor")) != kNoDevice,
                             20000);
    Input held(services);
    Input left(services);
    for (Input* recording : {&held, &left}) {
        QCOMPARE(recording->open(input, 44100), MMSYSERR_NOERROR);
        QCOMPARE(recording->queue(2, 44100), MMSYSERR_NOERROR);
        QCOMPARE(services.waveInStart(recording->hwi), MMSYSERR_NOERROR);
    }
    QTRY_VERIFY_WITH_TIMEOUT(left.headers[0].dwBytesRecorded > 0, 20000);

    StoppedServer stopped(pid);
    QVERIFY(stopped.stopped());
    std::optional<FullConnectionQueue> queue;
    if (fullQueue) {
        queue.emplace(address);
        QVERIFY(queue->full());
    }
    // Each call's bound with a margin for a busy machine: the open's 2 s, the rest none of
    // their own (a close waits 250 ms for the thread at most).
    const auto within = [](qint64 took, qint64 bound) {
        return took < bound ? QString() : QString("%1 ms").arg(took);
    };
    QElapsedTimer timer;
    for (const auto call :
         {&LinuxServices::waveInStop, &LinuxServices::waveInStart, &LinuxServices::waveInReset}) {
        timer.start();
        QCOMPARE((services.*call)(held.hwi), MMSYSERR_NOERROR);
        const QString late = within(timer.elapsed(), 1000);
        QVERIFY2(late.isEmpty(), qPrintable(late));
    }
    QCOMPARE(held.returned().size(), std::size_t(2));
    for (WAVEHDR& header : held.headers) {
        QCOMPARE(services.waveInUnprepareHeader(held.hwi, &header, sizeof header),
                 MMSYSERR_NOERROR);
    }
    timer.start();
    QCOMPARE(services.waveInClose(held.hwi), MMSYSERR_NOERROR);
    held.hwi = nullptr;
    QString late = within(timer.elapsed(), 1500);
    QVERIFY2(late.isEmpty(), qPrintable(late));

    Input refused(services);
    timer.start();
    QCOMPARE(refused.open(input, 44100), MMRESULT(MMSYSERR_NODRIVER));
    refused.hwi = nullptr;
    const qint64 openTook = timer.elapsed();
    late = within(openTook, 5000);
    QVERIFY2(late.isEmpty(), qPrintable(late));
    qInfo("waveInOpen on the stopped server failed after %lld ms: %s",
          static_cast<long long>(openTook), services.lastInputError().c_str());
    QVERIFY(!services.lastInputError().empty());

    // The recording left running gets no frames and ends with the failure.
    QTRY_COMPARE_WITH_TIMEOUT(left.returned().size(), std::size_t(2), 20000);
    QCOMPARE(left.failure(), QByteArray("The audio device stopped giving sound."));
}

// Every source the layer lists from the server opens and records, of each kind: the monitors
// of the sinks, a source of its own (a remap of a monitor) and the default source.
void TestPulseCapture::everyListedSourceOpens() {
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    NullSinks sinks(address);
    QVERIFY(sinks.add("vantor_kinds", "Vantor Kinds"));
    QVERIFY(sinks.addRemapSource("vantor_plain", "vantor_kinds.monitor"));
    LinuxServices services;
    QTRY_VERIFY_WITH_TIMEOUT(InputOfSource(services, "vantor_plain") != kNoDevice &&
                                 InputOfSource(services, "vantor_kinds.monitor") != kNoDevice,
                             20000);
    std::vector<UINT> inputs{WAVE_MAPPER};
    const UINT count = services.waveInGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        if (!services.inputServerDevice(id).empty()) {
            inputs.push_back(id);
        }
    }
    for (const UINT id : inputs) {
        const QByteArray name = id == WAVE_MAPPER
                                    ? QByteArray("the default source")
                                    : QByteArray::fromStdString(services.inputServerDevice(id));
        Input recording(services);
        QVERIFY2(recording.open(id, 44100) == MMSYSERR_NOERROR,
                 qPrintable(name + ": " + QByteArray::fromStdString(services.lastInputError())));
        QCOMPARE(recording.queue(1, 441), MMSYSERR_NOERROR);
        QCOMPARE(services.waveInStart(recording.hwi), MMSYSERR_NOERROR);
        QVERIFY2(recording.target.waitFor(2, 20s), name.constData());
        QVERIFY2(recording.returnedInOrder(1).isEmpty(), name.constData());
    }
}

QTEST_GUILESS_MAIN(TestPulseCapture)
#include "tst_pulse_capture.moc"
