// A sound server that stops answering (SIGSTOP: hung, or held in a debugger) holds no call of
// the audio layer for long: opening a device, reading the mixers, stopping and closing a
// device, and a block that loops on it all come back, and once the server runs again every
// thread and descriptor that waited on it is gone. A stopped server holds new connections in
// its queue until the queue is full and refuses them after that; the list and the report keep
// its devices and its mixer as last read in both states, and under both ALSA configurations a
// machine can have (its default device through the server or not). Run under
// `source scripts/audio-env`; each case stops one of the environment's servers for a while.
//
// The limits here only show that the caller got control back (with room for a busy machine);
// the delays themselves are printed, and bench/server-stall measures them.
#include "capabilities_report.h"
#include "linux_services.h"
#include "output_stream.h"
#include "process_threads.h"
#include "recording_target.h"
#include "stereo_format.h"
#include "stopped_server.h"

#include <QDir>
#include <QtTest>

#include <memory>
#include <thread>

using namespace std::chrono_literals;
using vantor::LinuxServices;
using vantor::OutputStream;
using Clock = std::chrono::steady_clock;

namespace {

qsizetype EntryCount(const char* directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

qint64 MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

UINT DeviceIdOf(LinuxServices& services, const std::string& pcm) {
    for (UINT id = 0; id < services.waveOutGetNumDevs(); ++id) {
        if (services.outputPcmName(id) == pcm) {
            return id;
        }
    }
    return WAVE_MAPPER;
}

std::string ErrorText(LinuxServices& services, MMRESULT code) {
    char text[256] = {};
    services.waveOutGetErrorTextA(code, text, sizeof text);
    return text;
}

// Every output's name, in the order of the list.
std::vector<std::string> OutputNames(LinuxServices& services) {
    std::vector<std::string> names;
    const UINT count = services.waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEOUTCAPSA caps{};
        services.waveOutGetDevCapsA(id, &caps, sizeof caps);
        names.emplace_back(caps.szPname);
    }
    return names;
}

QString Joined(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines) {
        list << QString::fromStdString(line);
    }
    return list.join('\n');
}

} // namespace

class TestServerStall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openOnStoppedServer_data() { AddStoppedServerRows(); }
    void openOnStoppedServer();
    void stalledServerKeepsItsPlace_data();
    void stalledServerKeepsItsPlace();
    void stopAndCloseOnStalledServer_data();
    void stopAndCloseOnStalledServer();
    void stallMidLoopEndsTheBlock_data() { servers(); }
    void stallMidLoopEndsTheBlock();

private:
    void servers();
    // Reaches the row's server through libpulse and the `pulse` PCM; false without one.
    bool useServer();
    // Stops the row's server and, for a row with a full queue, fills its queue of connections.
    bool stopServer();
    // Opens `pulse` (or, with `sink`, the server's default sink) on the row's server and loops
    // a quiet tone until frames flow.
    bool startLoop(LinuxServices& services, RecordingTarget& target, HWAVEOUT& hwo, WAVEHDR& header,
                   std::vector<std::int16_t>& block, bool sink = false);

    pid_t server_ = 0;
    QByteArray address_;
    QByteArray savedPulseServer_;
    QByteArray savedAlsaConfig_;
    qsizetype threads_ = 0;
    qsizetype descriptors_ = 0;
    std::unique_ptr<StoppedServer> stopped_;
    std::unique_ptr<FullConnectionQueue> queue_;
};

void TestServerStall::servers() {
    AddStoppedServerColumns();
    for (const StoppableServer& server : kStoppableServers) {
        QTest::newRow(server.name)
            << QByteArray(server.pidVariable) << QByteArray(server.addressVariable) << false;
    }
}

void TestServerStall::initTestCase() {
    if (qEnvironmentVariableIntValue("VANTOR_PULSE_PID") <= 0) {
        QSKIP("run under `source scripts/audio-env`");
    }
    // Whatever ALSA and the servers' client libraries start once and keep is started here, while
    // every server answers: the report opens every mixer.
    LinuxServices warmUp;
    BuildCapabilitiesReport(warmUp);
}

void TestServerStall::init() {
    savedPulseServer_ = qgetenv("PULSE_SERVER");
    savedAlsaConfig_ = qgetenv("ALSA_CONFIG_PATH");
    // Threads that libraries end on their own may still be counted here; none may be added.
    threads_ = NonQtThreadCount();
    descriptors_ = EntryCount("/proc/self/fd");
}

// Once the server runs again, every thread and descriptor that waited on it is gone: the
// threads left inside a plugin come back when the server answers them.
void TestServerStall::cleanup() {
    queue_.reset();
    stopped_.reset();
    qputenv("PULSE_SERVER", savedPulseServer_);
    qputenv("ALSA_CONFIG_PATH", savedAlsaConfig_);
    QTRY_VERIFY2_WITH_TIMEOUT(
        NonQtThreadCount() <= threads_,
        qPrintable(QString("%1 threads, %2 before the case").arg(NonQtThreadCount()).arg(threads_)),
        60000);
    QTRY_VERIFY2_WITH_TIMEOUT(EntryCount("/proc/self/fd") <= descriptors_,
                              qPrintable(QString("%1 descriptors, %2 before the case")
                                             .arg(EntryCount("/proc/self/fd"))
                                             .arg(descriptors_)),
                              10000);
}

bool TestServerStall::useServer() {
    QFETCH(QByteArray, pidVariable);
    QFETCH(QByteArray, addressVariable);
    server_ = static_cast<pid_t>(qEnvironmentVariableIntValue(pidVariable.constData()));
    address_ = qgetenv(addressVariable.constData());
    if (server_ <= 0) {
        return false;
    }
    qputenv("PULSE_SERVER", address_);
    return true;
}

bool TestServerStall::stopServer() {
    QFETCH(bool, fullQueue);
    stopped_ = std::make_unique<StoppedServer>(server_);
    if (!stopped_->stopped()) {
        return false;
    }
    if (fullQueue) {
        queue_ = std::make_unique<FullConnectionQueue>(address_);
        return queue_->full();
    }
    return true;
}

// Both kinds of stream, the ALSA PCM that reaches the server and the server's own sink.
void TestServerStall::stopAndCloseOnStalledServer_data() {
    AddStoppedServerColumns();
    QTest::addColumn<bool>("sink");
    for (const StoppableServer& server : kStoppableServers) {
        for (const bool sink : {false, true}) {
            QTest::addRow("%s, %s", server.name, sink ? "sink stream" : "ALSA stream")
                << QByteArray(server.pidVariable) << QByteArray(server.addressVariable) << false
                << sink;
        }
    }
}

bool TestServerStall::startLoop(LinuxServices& services, RecordingTarget& target, HWAVEOUT& hwo,
                                WAVEHDR& header, std::vector<std::int16_t>& block, bool sink) {
    // The server's sinks come first, its default at the top.
    const UINT id = sink ? (services.outputServerDevice(0).empty() ? WAVE_MAPPER : 0)
                         : DeviceIdOf(services, "pulse");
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

void TestServerStall::openOnStoppedServer() {
    if (!useServer()) {
        QSKIP("run under `source scripts/audio-env`");
    }
    LinuxServices services;
    const UINT id = DeviceIdOf(services, "pulse");
    QVERIFY(id != WAVE_MAPPER);
    const WAVEFORMATEX format = StereoFormat(44100);
    RecordingTarget target;
    HWAVEOUT hwo = nullptr;
    QVERIFY(stopServer());
    const auto start = Clock::now();
    const MMRESULT result = services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW);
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

void TestServerStall::stalledServerKeepsItsPlace_data() {
    AddStoppedServerColumns();
    QTest::addColumn<bool>("defaultThroughServer");
    for (const bool throughServer : {false, true}) {
        for (const bool full : {false, true}) {
            for (const StoppableServer& server : kStoppableServers) {
                AddStoppedServerRow(server, full,
                                    throughServer ? ", ALSA default through the server"
                                                  : ", stock ALSA")
                    << throughServer;
            }
        }
    }
}

// A stopped server keeps its devices in the list as last read, so every device after them
// keeps its position and a choice by position still means the same device; opening one of its
// own fails with the box's text. The report shows its devices and its mixer as last read: the
// same report as while it answered, whether it holds the connection or refuses it.
void TestServerStall::stalledServerKeepsItsPlace() {
    QFETCH(bool, defaultThroughServer);
    if (!useServer()) {
        QSKIP("run under `source scripts/audio-env`");
    }
    if (defaultThroughServer) {
        qputenv("ALSA_CONFIG_PATH", savedAlsaConfig_ + ":" + VANTOR_DEFAULT_PULSE_ALSA_CONF);
    }
    LinuxServices services;
    const std::vector<std::string> namesBefore = OutputNames(services);
    const CapabilitiesReport reportBefore = BuildCapabilitiesReport(services);
    UINT sink = 0; // the server's default sink, first in the list
    QVERIFY2(!services.outputServerDevice(sink).empty(), qPrintable(Joined(namesBefore)));

    QVERIFY(stopServer());
    const auto start = Clock::now();
    const CapabilitiesReport report = BuildCapabilitiesReport(services);
    const qint64 millis = MillisSince(start);
    qInfo("the report on a stopped server took %lld ms", millis);
    QVERIFY2(millis < 10000, qPrintable(QString("the report took %1 ms").arg(millis)));
    QCOMPARE(Joined(report), Joined(reportBefore));
    QCOMPARE(Joined(OutputNames(services)), Joined(namesBefore));
    {
        // A program that has never had an answer from the server shows its mixer by name alone.
        LinuxServices fresh;
        const CapabilitiesReport first = BuildCapabilitiesReport(fresh);
        QCOMPARE(std::count(first.begin(), first.end(),
                            std::string("PulseAudio Sound Server  (0 'destinations')")),
                 1);
    }

    for (const UINT id : {sink, UINT(WAVE_MAPPER)}) {
        const WAVEFORMATEX format = StereoFormat(44100);
        RecordingTarget target;
        HWAVEOUT hwo = nullptr;
        const auto opening = Clock::now();
        const MMRESULT result =
            services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW);
        const qint64 openMillis = MillisSince(opening);
        qInfo("opening device %u on a stopped server took %lld ms", id, openMillis);
        QCOMPARE(result, MMSYSERR_NODRIVER);
        QCOMPARE(ErrorText(services, result),
                 std::string("No audio driver or sound server answered for this device."));
        QVERIFY2(openMillis < 10000, qPrintable(QString("the open took %1 ms").arg(openMillis)));
    }

    queue_.reset();
    stopped_.reset();
    // Answering again, it is read afresh.
    QTRY_COMPARE_WITH_TIMEOUT(Joined(OutputNames(services)), Joined(namesBefore), 30000);
}

void TestServerStall::stopAndCloseOnStalledServer() {
    if (!useServer()) {
        QSKIP("run under `source scripts/audio-env`");
    }
    {
        LinuxServices services;
        RecordingTarget target;
        HWAVEOUT hwo = nullptr;
        WAVEHDR header{};
        std::vector<std::int16_t> block;
        QFETCH(bool, sink);
        QVERIFY(startLoop(services, target, hwo, header, block, sink));
        QVERIFY(stopServer());
        std::this_thread::sleep_for(100ms);
        // Stop as the window makes it: the reset, then on its message the close.
        const auto start = Clock::now();
        QCOMPARE(services.waveOutReset(hwo), MMSYSERR_NOERROR);
        QVERIFY(target.waitFor(1, 0ms));
        QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        const auto closing = Clock::now();
        QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
        const qint64 closeMillis = MillisSince(closing);
        const qint64 millis = MillisSince(start);
        qInfo("reset and close on a stopped server took %lld ms, the close %lld ms", millis,
              closeMillis);
        QVERIFY2(millis < 1500, qPrintable(QString("reset and close took %1 ms").arg(millis)));
        // A thread that did not answer the reset is not waited for again: Stop and its close
        // cost one wait between them, on either kind of stream.
        QVERIFY2(closeMillis < OutputStream::kAnswerWait.count(),
                 qPrintable(QString("the close took %1 ms").arg(closeMillis)));
        QCOMPARE(target.posts().size(), std::size_t(1));
        QCOMPARE(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    }
}

void TestServerStall::stallMidLoopEndsTheBlock() {
    if (!useServer()) {
        QSKIP("run under `source scripts/audio-env`");
    }
    {
        LinuxServices services;
        RecordingTarget target;
        HWAVEOUT hwo = nullptr;
        WAVEHDR header{};
        std::vector<std::int16_t> block;
        QVERIFY(startLoop(services, target, hwo, header, block));
        QVERIFY(stopServer());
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
}

QTEST_GUILESS_MAIN(TestServerStall)
#include "tst_server_stall.moc"
