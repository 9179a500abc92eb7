// The real audio layer under load: hundreds of rapid Start/Stop cycles on each paced sound-server
// device (pulse on the PulseAudio daemon and on pipewire-pulse, pipewire) must leave nothing
// behind, and the full ten-hour block on an unpaced device whose file is /dev/null must play to its
// end and be reported done exactly once.
//
// Runs with ALSA_CONFIG_PATH pointing at reliability.conf (beside this file) and with the
// test sound servers of scripts/audio-env.
#include "linux_services.h"
#include "process_threads.h"
#include "recording_target.h"
#include "stereo_format.h"
#include "tone.h"

#include <QScopeGuard>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr DWORD kLoopCount = 36000;

// Posts other than the completion message.
int OtherPosts(RecordingTarget& target) {
    return static_cast<int>(target.posts().size()) - target.count(MM_WOM_DONE);
}

int CountEntries(const char* directory) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++count;
    }
    return count;
}
int OpenDescriptors() {
    return CountEntries("/proc/self/fd");
}
int Threads() {
    return static_cast<int>(NonQtThreadCount());
}

// Descriptors that lead to a sound device, a sound server or /dev/null: what an open PCM holds.
int AudioDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("/dev/snd/", 0) == 0 || target.rfind("socket:", 0) == 0 ||
            target == "/dev/null" || target.find("memfd:pulseaudio") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

UINT DeviceByPcm(vantor::LinuxServices& services, const std::string& pcm) {
    const UINT count = services.waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        if (services.outputPcmName(id) == pcm) {
            return id;
        }
    }
    return WAVE_MAPPER;
}

} // namespace

class TestAlsaReliability : public QObject {
    Q_OBJECT

    std::vector<int16_t> buffer_ = std::vector<int16_t>(2 * MaxSampleFrames);

private slots:
    void initTestCase() {
        for (const char* variable : {"PULSE_SERVER", "VANTOR_PULSE_SINK", "ALSA_CONFIG_PATH"}) {
            if (std::getenv(variable) == nullptr) {
                QFAIL(qPrintable(
                    QString("%1 is not set: run inside scripts/audio-env").arg(variable)));
            }
        }
        SynthesizeTone(44100, "1000", "20000", ChannelChoice::Both,
                       std::span<int16_t, 2 * MaxSampleFrames>(buffer_));
    }

    void rapidStartStopLeavesNothingBehind_data() {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<QByteArray>("pulseServer"); // the variable that holds it
        QTest::newRow("pulse, PulseAudio daemon")
            << QByteArray("pulse") << QByteArray("VANTOR_PULSEAUDIO_SERVER");
        QTest::newRow("pulse, pipewire-pulse")
            << QByteArray("pulse") << QByteArray("VANTOR_PIPEWIRE_PULSE_SERVER");
        QTest::newRow("pipewire") << QByteArray("pipewire")
                                  << QByteArray("VANTOR_PULSEAUDIO_SERVER");
    }

    // 500 Start/Stop cycles as the window makes them: open, prepare, write the looped block,
    // reset (at once, or after a short while of playing), wait for the completion, unprepare,
    // close. Every cycle completes once; at the end no PCM, thread or descriptor is left.
    void rapidStartStopLeavesNothingBehind() {
        QFETCH(QByteArray, pcm);
        QFETCH(QByteArray, pulseServer);
        const QByteArray server = qgetenv(pulseServer.constData());
        QVERIFY2(!server.isEmpty(), pulseServer.constData());
        const QByteArray savedServer = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", server);
        const auto restore = qScopeGuard([&] { qputenv("PULSE_SERVER", savedServer); });
        vantor::LinuxServices services;
        const UINT device = DeviceByPcm(services, pcm.toStdString());
        QVERIFY2(device != WAVE_MAPPER, "the PCM is not among the output devices");
        RecordingTarget target;
        WAVEHDR header{};
        const WAVEFORMATEX format = StereoFormat(44100);

        auto cycle = [&](int index) {
            HWAVEOUT handle = nullptr;
            const MMRESULT opened =
                services.waveOutOpen(&handle, device, &format, &target, 0, CALLBACK_WINDOW);
            if (opened != MMSYSERR_NOERROR) {
                return QString("cycle %1: open failed with %2 (%3)")
                    .arg(index)
                    .arg(opened)
                    .arg(QString::fromStdString(services.lastAlsaError()));
            }
            header = WAVEHDR{};
            header.lpData = reinterpret_cast<LPSTR>(buffer_.data());
            header.dwBufferLength = 44100 * 4;
            header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
            header.dwLoops = kLoopCount;
            services.waveOutPrepareHeader(handle, &header, sizeof header);
            const int before = target.count(MM_WOM_DONE);
            const MMRESULT written = services.waveOutWrite(handle, &header, sizeof header);
            if (written != MMSYSERR_NOERROR) {
                return QString("cycle %1: write failed with %2").arg(index).arg(written);
            }
            // Most cycles stop at once; every seventh lets the stream start playing first.
            if (index % 7 == 0) {
                std::this_thread::sleep_for(30ms);
            }
            services.waveOutReset(handle);
            if (!target.waitFor(before + 1, 5s)) {
                return QString("cycle %1: no completion after the reset").arg(index);
            }
            if ((header.dwFlags & WHDR_DONE) == 0) {
                return QString("cycle %1: the header is not marked done").arg(index);
            }
            services.waveOutUnprepareHeader(handle, &header, sizeof header);
            const MMRESULT closed = services.waveOutClose(handle);
            if (closed != MMSYSERR_NOERROR) {
                return QString("cycle %1: close failed with %2").arg(index).arg(closed);
            }
            return QString();
        };

        // One cycle first: the server plugin's libraries and their lasting state load once.
        QCOMPARE(cycle(0), QString());
        const int descriptors = OpenDescriptors();
        const int audioDescriptors = AudioDescriptors();
        const int threads = Threads();

        constexpr int kCycles = 500;
        const auto started = std::chrono::steady_clock::now();
        for (int i = 1; i <= kCycles; ++i) {
            const QString failure = cycle(i);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        qInfo("%d Start/Stop cycles in %.2f s", kCycles, seconds);

        std::this_thread::sleep_for(200ms); // a late, second completion would show now
        QCOMPARE(target.count(MM_WOM_DONE), kCycles + 1);
        QCOMPARE(OtherPosts(target), 0);
        QCOMPARE(AudioDescriptors(), audioDescriptors);
        QCOMPARE(OpenDescriptors(), descriptors);
        // A library thread may end on its own meanwhile; none may be added per cycle.
        QTRY_VERIFY(Threads() <= threads);
        // Idle: the device opens again at once, and nothing plays on it.
        HWAVEOUT handle = nullptr;
        QCOMPARE(services.waveOutOpen(&handle, device, &format, &target, 0, CALLBACK_WINDOW),
                 MMSYSERR_NOERROR);
        QCOMPARE(services.framesWritten(handle), std::uint64_t{0});
        QCOMPARE(services.waveOutClose(handle), MMSYSERR_NOERROR);
    }

    // The whole looped block, 36000 one-second loops, on a file PCM that writes to /dev/null
    // through an unpaced null slave: every frame is handed to ALSA, and the completion comes
    // exactly once.
    void fullLoopBlockCompletesOnce() {
        vantor::LinuxServices services;
        const UINT device = DeviceByPcm(services, "vantor_devnull");
        QVERIFY2(device != WAVE_MAPPER,
                 "vantor_devnull is not among the output devices: is ALSA_CONFIG_PATH "
                 "tests/e2e/reliability.conf?");
        RecordingTarget target;
        const WAVEFORMATEX format = StereoFormat(44100);
        HWAVEOUT handle = nullptr;
        QCOMPARE(services.waveOutOpen(&handle, device, &format, &target, 0, CALLBACK_WINDOW),
                 MMSYSERR_NOERROR);
        WAVEHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(buffer_.data());
        header.dwBufferLength = 44100 * 4;
        header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
        header.dwLoops = kLoopCount;
        services.waveOutPrepareHeader(handle, &header, sizeof header);
        // The level is applied to every frame on the way; a real one keeps that work in.
        services.waveOutSetVolume(DeviceIdAsHandle(WAVE_MAPPER), 0xAAAAAAAA);

        const auto started = std::chrono::steady_clock::now();
        QCOMPARE(services.waveOutWrite(handle, &header, sizeof header), MMSYSERR_NOERROR);
        QVERIFY2(target.waitFor(1, 600s), "the block did not complete within 600 s");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        qInfo("%u loops (%.0f s of sound) played in %.2f s, %.0f times real time", kLoopCount,
              static_cast<double>(kLoopCount), seconds, kLoopCount / seconds);

        std::this_thread::sleep_for(300ms); // a second completion would show now
        QCOMPARE(target.count(MM_WOM_DONE), 1);
        QCOMPARE(OtherPosts(target), 0);
        QVERIFY(header.dwFlags & WHDR_DONE);
        QCOMPARE(services.framesWritten(handle), std::uint64_t{kLoopCount} * 44100);
        services.waveOutUnprepareHeader(handle, &header, sizeof header);
        QCOMPARE(services.waveOutClose(handle), MMSYSERR_NOERROR);
    }
};

QTEST_GUILESS_MAIN(TestAlsaReliability)
#include "tst_alsa_reliability.moc"
