// A sound server that stops answering (SIGSTOP: hung, or held in a debugger) holds no call of
// the audio layer for long: opening a device, reading the mixers, stopping and closing a
// device, and a block that loops on it all come back, and once the server runs again every
// thread and descriptor that waited on it is gone. Run under `source scripts/audio-env`; each
// case stops one of the environment's servers for a few seconds.
//
// The limits here only show that the caller got control back (with room for a busy machine);
// the delays themselves are printed, and bench/server-stall measures them.
#include "alsa_services.h"
#include "capabilities_report.h"
#include "recording_target.h"
#include "stereo_format.h"

#include <QDir>
#include <QtTest>

#include <csignal>
#include <thread>

using namespace std::chrono_literals;
using vantor::AlsaServices;
using Clock = std::chrono::steady_clock;

namespace {

qsizetype EntryCount(const char* directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

qint64 MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Stops a server for as long as it lives; resumes it however the test ends.
class StoppedServer {
public:
    explicit StoppedServer(pid_t pid) : pid_(pid) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
    ~StoppedServer() { resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    bool stopped() const { return stopped_; }
    void resume() {
        if (stopped_) {
            ::kill(pid_, SIGCONT);
            stopped_ = false;
        }
    }

private:
    pid_t pid_;
    bool stopped_ = false;
};

UINT DeviceIdOf(AlsaServices& services, const std::string& pcm) {
    for (UINT id = 0; id < services.waveOutGetNumDevs(); ++id) {
        if (services.outputPcmName(id) == pcm) {
            return id;
        }
    }
    return WAVE_MAPPER;
}

std::string ErrorText(AlsaServices& services, MMRESULT code) {
    char text[256] = {};
    services.waveOutGetErrorTextA(code, text, sizeof text);
    return text;
}

} // namespace

class TestServerStall : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openOnStoppedServer_data() { servers(); }
    void openOnStoppedServer();
    void mixersOnStoppedServer_data() { servers(); }
    void mixersOnStoppedServer();
    void stopAndCloseOnStalledServer_data() { servers(); }
    void stopAndCloseOnStalledServer();
    void stallMidLoopEndsTheBlock_data() { servers(); }
    void stallMidLoopEndsTheBlock();

private:
    void servers();
    // Reaches the row's server through the `pulse` PCM; false (and a skip) without it.
    bool useServer();
    // Opens `pulse` on the row's server and loops a quiet tone until frames flow.
    bool startLoop(AlsaServices& services, RecordingTarget& target, HWAVEOUT& hwo, WAVEHDR& header,
                   std::vector<std::int16_t>& block);
    // After the server runs again, the process is back to what it held before the test.
    void expectResourcesBack();

    pid_t server_ = 0;
    QByteArray savedPulseServer_;
    qsizetype threads_ = 0;
    qsizetype descriptors_ = 0;
};

void TestServerStall::servers() {
    QTest::addColumn<QByteArray>("pidVariable");
    QTest::addColumn<QByteArray>("addressVariable");
    QTest::newRow("PulseAudio") << QByteArray("VANTOR_PULSE_PID")
                                << QByteArray("VANTOR_PULSEAUDIO_SERVER");
    QTest::newRow("pipewire-pulse")
        << QByteArray("VANTOR_PIPEWIRE_PULSE_PID") << QByteArray("VANTOR_PIPEWIRE_PULSE_SERVER");
}

void TestServerStall::init() {
    savedPulseServer_ = qgetenv("PULSE_SERVER");
}

void TestServerStall::cleanup() {
    qputenv("PULSE_SERVER", savedPulseServer_);
}

bool TestServerStall::useServer() {
    QFETCH(QByteArray, pidVariable);
    QFETCH(QByteArray, addressVariable);
    server_ = static_cast<pid_t>(qEnvironmentVariableIntValue(pidVariable.constData()));
    if (server_ <= 0) {
        return false;
    }
    qputenv("PULSE_SERVER", qgetenv(addressVariable.constData()));
    // Taken while the server answers, and after ALSA has read its configuration once.
    AlsaServices warmUp;
    warmUp.waveOutGetNumDevs();
    threads_ = EntryCount("/proc/self/task");
    descriptors_ = EntryCount("/proc/self/fd");
    return true;
}

bool TestServerStall::startLoop(AlsaServices& services, RecordingTarget& target, HWAVEOUT& hwo,
                                WAVEHDR& header, std::vector<std::int16_t>& block) {
    const UINT id = DeviceIdOf(services, "pulse");
    const WAVEFORMATEX format = StereoFormat(44100);
    if (id == WAVE_MAPPER ||
        services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
        return false;
    }
    block.assign(44100 * 2, 500);
    header = WAVEHDR{};
    header.lpData = reinterpret_cast<LPSTR>(block.data());
    header.dwBufferLength = 44100 * 4;
    header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    header.dwLoops = 36000;
    if (services.waveOutPrepareHeader(hwo, &header, sizeof header) != MMSYSERR_NOERROR ||
        services.waveOutWrite(hwo, &header, sizeof header) != MMSYSERR_NOERROR) {
        return false;
    }
    const auto deadline = Clock::now() + 10s;
    while (services.framesWritten(hwo) < 44100 / 2 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return services.framesWritten(hwo) >= 44100 / 2;
}

void TestServerStall::expectResourcesBack() {
    // The threads left inside the plugin come back when the server answers (or when its client
    // library gives up) and release what they opened.
    QTRY_COMPARE_WITH_TIMEOUT(EntryCount("/proc/self/task"), threads_, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(EntryCount("/proc/self/fd"), descriptors_, 10000);
}

void TestServerStall::openOnStoppedServer() {
    if (!useServer()) {
        QSKIP("run under `source scripts/audio-env`");
    }
    {
        AlsaServices services;
        const UINT id = DeviceIdOf(services, "pulse");
        QVERIFY(id != WAVE_MAPPER);
        const WAVEFORMATEX format = StereoFormat(44100);
        RecordingTarget target;
        HWAVEOUT hwo = nullptr;
        StoppedServer stopped(server_);
        QVERIFY(stopped.stopped());
        const auto start = Clock::now();
        const MMRESULT result =
            services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW);
        const qint64 millis = MillisSince(start);
        qInfo("open on a stopped server returned after %lld ms", millis);
        QCOMPARE(result, MMSYSERR_NODRIVER);
        QVERIFY2(millis < 5000, qPrintable(QString("the open took %1 ms").arg(millis)));
        QCOMPARE(ErrorText(services, result),
                 std::string("No audio driver or sound server answered for this device."));
        // Held in the open, or refused at once by a server whose queue of connections is full.
        const std::string alsaError = services.lastAlsaError();
        QVERIFY2(alsaError.find("no answer") != std::string::npos ||
                     alsaError.find("refused") != std::string::npos,
                 alsaError.c_str());
        QVERIFY(target.posts().empty());
    }
    expectResourcesBack();
}

void TestServerStall::mixersOnStoppedServer() {
    if (!useServer()) {
        QSKIP("run under `source scripts/audio-env`");
    }
    {
        AlsaServices services;
        const UINT answering = services.mixerGetNumDevs();
        StoppedServer stopped(server_);
        QVERIFY(stopped.stopped());
        const auto start = Clock::now();
        const CapabilitiesReport report = BuildCapabilitiesReport(services);
        const qint64 millis = MillisSince(start);
        qInfo("the report on a stopped server took %lld ms", millis);
        QVERIFY2(millis < 5000, qPrintable(QString("the report took %1 ms").arg(millis)));
        // A server that holds the mixer's attach is still counted, and its query fails: the
        // report shows an entry without a name or destinations. A stopped server whose queue of
        // connections has filled up refuses at once instead, and its mixer is left out like
        // any mixer that cannot be opened. Every other mixer is read as before.
        const UINT mixers = services.mixerGetNumDevs();
        int failed = 0;
        for (UINT id = 0; id < mixers; ++id) {
            MIXERCAPSA caps{};
            if (services.mixerGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NODRIVER) {
                ++failed;
                QCOMPARE(caps.szPname[0], '\0');
            }
        }
        QCOMPARE(mixers - static_cast<UINT>(failed), answering - 1);
        QVERIFY(failed <= 1);
        QCOMPARE(static_cast<int>(std::count(report.begin(), report.end(), "  (0 'destinations')")),
                 failed);
    }
    expectResourcesBack();
}

void TestServerStall::stopAndCloseOnStalledServer() {
    if (!useServer()) {
        QSKIP("run under `source scripts/audio-env`");
    }
    {
        AlsaServices services;
        RecordingTarget target;
        HWAVEOUT hwo = nullptr;
        WAVEHDR header{};
        std::vector<std::int16_t> block;
        QVERIFY(startLoop(services, target, hwo, header, block));
        StoppedServer stopped(server_);
        QVERIFY(stopped.stopped());
        std::this_thread::sleep_for(100ms);
        // Stop as the window makes it: the reset, then on its message the close.
        const auto start = Clock::now();
        QCOMPARE(services.waveOutReset(hwo), MMSYSERR_NOERROR);
        QVERIFY(target.waitFor(1, 0ms));
        QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
        const qint64 millis = MillisSince(start);
        qInfo("reset and close on a stopped server took %lld ms", millis);
        QVERIFY2(millis < 1500, qPrintable(QString("reset and close took %1 ms").arg(millis)));
        QCOMPARE(target.posts().size(), std::size_t(1));
        QCOMPARE(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    }
    expectResourcesBack();
}

void TestServerStall::stallMidLoopEndsTheBlock() {
    if (!useServer()) {
        QSKIP("run under `source scripts/audio-env`");
    }
    {
        AlsaServices services;
        RecordingTarget target;
        HWAVEOUT hwo = nullptr;
        WAVEHDR header{};
        std::vector<std::int16_t> block;
        QVERIFY(startLoop(services, target, hwo, header, block));
        StoppedServer stopped(server_);
        QVERIFY(stopped.stopped());
        const auto start = Clock::now();
        QVERIFY2(target.waitFor(1, 15s), "the block ends on its own");
        const qint64 millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(target.posts()[0].at - start)
                .count();
        qInfo("the block ended %lld ms after the server stopped", millis);
        QCOMPARE(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        char failure[256] = {};
        QCOMPARE(services.waveOutGetBlockFailureA(hwo, failure, sizeof failure), MMSYSERR_NOERROR);
        QVERIFY2(QByteArray(failure).startsWith("The audio device stopped taking sound."), failure);
        const auto closing = Clock::now();
        QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
        const qint64 closeMillis = MillisSince(closing);
        qInfo("the close after it took %lld ms", closeMillis);
        QVERIFY2(closeMillis < 1500, qPrintable(QString("the close took %1 ms").arg(closeMillis)));
        std::this_thread::sleep_for(200ms); // a second completion would show now
        QCOMPARE(target.posts().size(), std::size_t(1));
    }
    expectResourcesBack();
}

QTEST_GUILESS_MAIN(TestServerStall)
#include "tst_server_stall.moc"
