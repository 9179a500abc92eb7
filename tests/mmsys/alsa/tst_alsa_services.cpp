// LinuxServices against real ALSA: the file PCMs of tests/alsa capture every byte played, the
// PulseAudio test server gives a device paced in real time and a mixer.
#include "linux_services.h"
#include "recording_target.h"
#include "stereo_format.h"
#include "test_blocks.h"

#include <alsa/asoundlib.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using vantor::LinuxServices;

namespace {

// An id that stands for "not found". DeviceIdOf hands out ids from 0 up to the device count less
// one, so this value cannot be mistaken for a listed device, and it also differs from WAVE_MAPPER,
// which is 0xFFFFFFFF.
constexpr UINT kNoDevice = 0xFFFFFFFEu;

// Ids are positions in the device list, and asking for the count renews that list
// (takesAFreshSnapshotAtEveryCount relies on it). An id is therefore good only until the next
// count that finds other devices. The first exact match of the PCM name wins.
UINT DeviceIdOf(LinuxServices& services, const std::string& pcmName) {
    const UINT count = services.waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        if (services.outputPcmName(id) == pcmName) {
            return id;
        }
    }
    return kNoDevice;
}

// A file PCM writes what is played on it to this path. Tests that compare bytes remove the file
// before they open the device, so that its content comes from their own run alone.
QString CapturePath(const char* pcmName) {
    return QString::fromLocal8Bit(qgetenv("VANTOR_CAPTURE_DIR")) + "/" + pcmName + ".raw";
}

// Adds the outputs of tests/alsa/vantor-faults.conf (busy, failing on write) for as long as it
// lives; other tests do not see them.
class FaultDevices {
public:
    // Both variables are saved in the initialiser list, before the body changes either. An object
    // of this class has to exist before the LinuxServices of a test lists its devices, or the
    // added outputs are not among them. ALSA_CONFIG_PATH is a colon-separated list, so the usual
    // configuration stays in force and the fault file is added behind it.
    FaultDevices()
        : configPath_(qgetenv("ALSA_CONFIG_PATH")), pluginPath_(qgetenv("VANTOR_ALSA_PLUGIN")) {
        qputenv("ALSA_CONFIG_PATH", configPath_ + ":" + VANTOR_FAULTS_CONF);
        // A plugin path already given by the environment is kept. The destructor tests the same
        // saved value, so the variable is removed again only when it was set here.
        if (pluginPath_.isEmpty()) {
            qputenv("VANTOR_ALSA_PLUGIN", VANTOR_FAULT_PLUGIN);
        }
    }
    ~FaultDevices() {
        // Writing the old value back is enough, with no case for an unset variable, because
        // initTestCase ends the run when ALSA_CONFIG_PATH is empty.
        qputenv("ALSA_CONFIG_PATH", configPath_);
        if (pluginPath_.isEmpty()) {
            qunsetenv("VANTOR_ALSA_PLUGIN");
        }
    }
    // A copy would put the environment back when it dies, while the first object still counts on
    // its changes.
    FaultDevices(const FaultDevices&) = delete;
    FaultDevices& operator=(const FaultDevices&) = delete;

private:
    QByteArray configPath_;
    QByteArray pluginPath_;
};

// What the paced test output has been asked so far (see tests/alsa/vantorfault_plugin.cpp).
struct PluginCounts {
    unsigned long positions = 0;
    unsigned long revents = 0;
    unsigned long suspends = 0;
    unsigned long resumes = 0;
    // Both kinds of question the playback thread can put to the device while it waits, added up.
    // waitsWithoutSpinning judges by this sum whether the thread sleeps between periods.
    unsigned long queries() const { return positions + revents; }
};

// The counts are running totals of the plugin, not of one device or one test, so a caller reads
// them before and after and takes the difference. All four are zero when the plugin is not loaded
// or does not export the function.
PluginCounts ReadPluginCounts() {
    PluginCounts counts;
    // Loaded by ALSA already: this only finds it.
    void* plugin = dlopen(VANTOR_FAULT_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    if (plugin == nullptr) {
        return counts;
    }
    using Read = void (*)(unsigned long*);
    if (auto read = reinterpret_cast<Read>(dlsym(plugin, "vantorfault_counts"))) {
        // The function fills the four places in the order of the fields of PluginCounts:
        // positions, revents, suspends, resumes. A change of order on either side would swap the
        // counts without any error from the compiler.
        unsigned long values[4] = {};
        read(values);
        counts = {values[0], values[1], values[2], values[3]};
    }
    // A dlopen that finds the library with RTLD_NOLOAD still takes a reference. This gives it
    // back, and the plugin stays loaded for as long as ALSA holds its own.
    dlclose(plugin);
    return counts;
}

// The sound servers of the test environment, as the rows of a table: the PCM, the server the
// `pulse` PCM is sent to (PULSE_SERVER from this variable), the server whose sink monitor
// records the sound, and the variable holding the PID to stop.
struct TestServer {
    // `name` labels the row and `pcm` is an ALSA name, but the last three fields hold names of
    // environment variables, not their values. They are looked up when a test runs, so the table
    // can be constexpr and a server that is not running only causes a skip.
    const char* name;
    const char* pcm;
    const char* pulseServer;
    const char* recordServer;
    const char* pid;
};
// The PipeWire row has an empty pulseServer because its PCM does not go through `pulse`, so
// PULSE_SERVER is left as it is. Its sound is still recorded through pipewire-pulse, since parec
// speaks the PulseAudio protocol.
constexpr TestServer kServers[] = {
    {"PulseAudio", "pulse", "VANTOR_PULSEAUDIO_SERVER", "VANTOR_PULSEAUDIO_SERVER",
     "VANTOR_PULSE_PID"},
    {"pipewire-pulse", "pulse", "VANTOR_PIPEWIRE_PULSE_SERVER", "VANTOR_PIPEWIRE_PULSE_SERVER",
     "VANTOR_PIPEWIRE_PULSE_PID"},
    {"PipeWire", "pipewire", "", "VANTOR_PIPEWIRE_PULSE_SERVER", "VANTOR_PIPEWIRE_PID"},
};

// The order of the columns has to match the order in which AddServerRow streams its values. This
// is separate from AddServerRows because QtTest wants all columns before the first row, and
// stoppedServerHoldsNothing_data adds one of its own in between.
void AddServerColumns() {
    QTest::addColumn<QString>("pcmName");
    QTest::addColumn<QByteArray>("pulseServer");
    QTest::addColumn<QByteArray>("recordServer");
    QTest::addColumn<QByteArray>("serverPid");
}

// Returns the row still open, so that a caller can stream the values of further columns onto it.
// `what` is appended to the server's name to keep row names apart when a server has several, as in
// "PulseAudio: the services go while it plays".
QTestData& AddServerRow(const TestServer& server, const char* what = "") {
    return QTest::addRow("%s%s", server.name, what)
           << QString(server.pcm) << QByteArray(server.pulseServer)
           << QByteArray(server.recordServer) << QByteArray(server.pid);
}

void AddServerRows() {
    AddServerColumns();
    for (const TestServer& server : kServers) {
        AddServerRow(server);
    }
}

// Sends the `pulse` PCM to the row's server while it lives (libpulse reads PULSE_SERVER when a
// PCM opens).
class ServerChoice {
public:
    // Takes the name of the variable that holds the server's address, not the address. An empty
    // name leaves PULSE_SERVER alone but still saves it, so the destructor then writes back the
    // same value.
    explicit ServerChoice(const QByteArray& variable) : saved_(qgetenv("PULSE_SERVER")) {
        if (!variable.isEmpty()) {
            qputenv("PULSE_SERVER", qgetenv(variable.constData()));
        }
    }
    ~ServerChoice() { qputenv("PULSE_SERVER", saved_); }
    ServerChoice(const ServerChoice&) = delete;
    ServerChoice& operator=(const ServerChoice&) = delete;

private:
    QByteArray saved_;
};

// Declares the row's values and the server choice as locals of the calling test, and QSKIP returns
// from that test, so this belongs at the top of a test function. Placed before the LinuxServices,
// serverChoice is destroyed after it, and PULSE_SERVER holds for each PCM opened in between. The
// last line has no semicolon because the caller writes it.
#define FETCH_SERVER()                                                                             \
    QFETCH(QString, pcmName);                                                                      \
    QFETCH(QByteArray, pulseServer);                                                               \
    QFETCH(QByteArray, recordServer);                                                              \
    QFETCH(QByteArray, serverPid);                                                                 \
    if (qEnvironmentVariableIsEmpty(serverPid.constData())) {                                      \
        QSKIP("this sound server is not running in the test environment");                         \
    }                                                                                              \
    ServerChoice serverChoice(pulseServer)

// Records the test server's sink from its monitor, noting when each piece of sound arrived.
// Not with a very short latency: a recorder that misses a pipewire-pulse cycle of a few
// milliseconds gets a quantum of silence in place of the sound, a hole that was never played.
class MonitorRecorder {
public:
    // The raw stream has two channels of 16 bits, so 4 bytes a frame, and the other methods divide
    // by that number. A change of format or channels here has to be made there too. The start is
    // asynchronous: call started() and then waitForData() before playing anything that must be
    // caught from its beginning.
    MonitorRecorder(const QString& server, const QString& source) {
        process_.start("parec",
                       {"--server=" + server, "--device=" + source, "--raw", "--format=s16le",
                        "--rate=44100", "--channels=2", "--latency-msec=40"});
    }
    // parec records until it is stopped, so it is killed, then waited for so that no child process
    // outlives the recorder.
    ~MonitorRecorder() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool started() { return process_.waitForStarted(5000); }
    // Reads what has arrived, for `duration`.
    void readFor(std::chrono::milliseconds duration) {
        // The tests run no event loop, so the pipe is emptied only inside this call. A test that
        // sleeps instead would give the sound of that time a late arrival. The wait goes in steps
        // of 20 ms, so the call overruns its duration by little even when nothing arrives.
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            if (process_.waitForReadyRead(20)) {
                data_.append(process_.readAllStandardOutput());
                // The total counts whole frames only. When a read ends inside a frame, that frame
                // is counted with the read that completes it: reads of 10 and then 6 bytes give
                // totals of 2 and 4 frames.
                arrivals_.push_back({std::chrono::steady_clock::now(), data_.size() / 4});
            }
        }
    }
    // Reads until the first sound has arrived: the recorder is then running.
    bool waitForData(std::chrono::milliseconds timeout) {
        // Any recorded frame counts, silence included, so this shows that the recorder runs and
        // not that something is being played.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (frames() == 0 && std::chrono::steady_clock::now() < end) {
            readFor(20ms);
        }
        return frames() > 0;
    }
    qsizetype frames() const { return data_.size() / 4; }
    // The frame has to be below frames(); there is no check. The right channel is not looked at,
    // which is enough for a tone that is equal on both. memcpy reads the sample without any demand
    // on the alignment of the bytes.
    std::int16_t left(qsizetype frame) const {
        std::int16_t sample = 0;
        std::memcpy(&sample, data_.constData() + frame * 4, 2);
        return sample;
    }
    // When the frame had arrived (the time of the read that brought it).
    std::chrono::steady_clock::time_point arrivalOf(qsizetype frame) const {
        // The totals only grow, so the first one above the frame's number belongs to the read that
        // brought the frame. With totals of 441 and 882, frame 440 came with the first read and
        // frame 441 with the second. A frame that never arrived gives the latest possible time.
        for (const auto& arrival : arrivals_) {
            if (arrival.frames > frame) {
                return arrival.at;
            }
        }
        return std::chrono::steady_clock::time_point::max();
    }

private:
    // `frames` is the number of frames received up to and including this read, not the size of the
    // read.
    struct Arrival {
        std::chrono::steady_clock::time_point at;
        qsizetype frames;
    };
    QProcess process_;
    QByteArray data_;
    std::vector<Arrival> arrivals_;
};

// Entries of a /proc/self directory: open descriptors (fd) or threads (task).
qsizetype CountOf(const char* what) {
    // QDir::System keeps the entries whose links lead to no ordinary file, such as sockets and
    // pipes, which are the ones an audio device opens. Reading the directory may itself take a
    // descriptor, so only the difference between two calls means anything.
    return QDir(QString("/proc/self/") + what)
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
        .size();
}

// Whether a server listens on the unix socket at `path`.
bool Accepts(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    // The path has to leave room for its terminating zero, so a path that exactly fills sun_path
    // is refused as well. The zero itself comes from the initialised address, since memcpy copies
    // only the characters.
    if (bytes.size() >= qsizetype(sizeof address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, bytes.constData(), bytes.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // A connection is the proof, because a socket file can be there with nobody listening, and
    // connect then fails. The descriptor is closed in either case, as start() calls this again and
    // again.
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A PulseAudio server of the test's own behind the vantor_vanishing PCM, to be killed mid-play.
class VanishingServer {
public:
    // The server gets a directory of its own as HOME and XDG_RUNTIME_DIR, open to its owner only
    // as a runtime directory should be. It then shares neither settings nor sockets with the
    // server of the test environment, and killing it disturbs no other test.
    bool start() {
        dir_ = QString::fromLocal8Bit(qgetenv("VANTOR_TEST_ENV_DIR")) + "/vanishing";
        QDir().mkpath(dir_);
        QFile::setPermissions(dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir_);
        env.insert("XDG_RUNTIME_DIR", dir_);
        // The inherited address belongs to another server of the test environment and has no
        // meaning for this one.
        env.remove("PULSE_SERVER");
        process_.setProcessEnvironment(env);
        // With -n the default startup script is skipped, so only the two modules named here are
        // loaded: a sink that discards the sound and the socket clients connect to. Without
        // daemonizing, the server stays the direct child of process_, which is what lets kill()
        // hit it. Idle exit is turned off because the server has no client until the test opens
        // the device.
        process_.start("pulseaudio",
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                        "--log-target=file:" + dir_ + "/log", "-L",
                        "module-null-sink sink_name=vanishing norewinds=1", "-L",
                        "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1"});
        if (!process_.waitForStarted(5000)) {
            return false;
        }
        // Ready once its socket takes a connection (the file exists a little before that); a
        // busy machine may take seconds to start it.
        for (int i = 0; i < 400; ++i) {
            if (Accepts(dir_ + "/native")) {
                return true;
            }
            // 400 tries 50 ms apart give the server about 20 seconds before start() reports
            // failure.
            QThread::msleep(50);
        }
        return false;
    }
    void kill() {
        // QProcess::kill sends SIGKILL, so the server has no chance to end its connections in good
        // order, and clients find it simply gone. It cannot tidy up its socket file either, which
        // is why that is removed below.
        process_.kill();
        process_.waitForFinished(5000);
        QFile::remove(dir_ + "/native");
    }
    ~VanishingServer() {
        // After a kill() by the test the process is no longer running and nothing is left to do.
        // This covers a test that returns early because a check failed.
        if (process_.state() != QProcess::NotRunning) {
            kill();
        }
    }

private:
    QString dir_;
    QProcess process_;
};

} // namespace

// QtTest runs initTestCase first and then the other private slots in the order they are declared.
// A slot ending in _data fills the table for the slot of the same name, which then runs once for
// each row. The tests build their own LinuxServices, so handles and volume do not carry over, but
// the environment and ALSA's loaded configuration belong to the whole process, and a test that
// changes them has to put them back.
class TestAlsaServices : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void listsConfiguredOutputsInOrder();
    void leavesOutNonEndpoints_data();
    void leavesOutNonEndpoints();
    void listsJackOnlyWhileItsServerRuns();
    void listsInputsByTheSameRule();
    void takesAFreshSnapshotAtEveryCount();

    void playsTheBlockByteForByte_data();
    void playsTheBlockByteForByte();

    void pacedBlockCompletesAfterAboutOneSecond_data();
    void pacedBlockCompletesAfterAboutOneSecond();
    void playedSecondIsWholeOnTheServer_data();
    void playedSecondIsWholeOnTheServer();
    void resetStopsALoopWithOneMessage_data();
    void resetStopsALoopWithOneMessage();
    void closesAndResetsOnlyWhatIsOpen();
    void takesTheNextBlockOnceTheLastIsDone();

    void pulseMixerHasMasterAndCapture_data();
    void pulseMixerHasMasterAndCapture();
    void mixerQueriesRejectBadArguments();

    void rejectsBadFormats_data();
    void rejectsBadFormats();
    void rejectsUnknownHandles_data();
    void rejectsUnknownHandles();
    void volumeAnswersForAnyDevice();
    void enforcesHeaderRules();
    void vanishingDeviceEndsTheBlock();
    void refusedDeviceLeavesNothingBehind_data();
    void refusedDeviceLeavesNothingBehind();
    void writeFailureEndsTheBlock_data();
    void writeFailureEndsTheBlock();
    void waitsWithoutSpinning_data();
    void waitsWithoutSpinning();
    void destructionWhilePlayingStopsCleanly();
    void stoppedServerHoldsNothing_data();
    void stoppedServerHoldsNothing();
    void errorTextsSayWhatFailed();

private:
    UINT pulseId(LinuxServices& services) {
        const UINT id = DeviceIdOf(services, "pulse");
        return id;
    }
};

void TestAlsaServices::initTestCase() {
    // A failure here makes QtTest skip all the tests. The others may therefore take these four
    // variables as set, and the classes that change two of them can restore the old value without
    // asking whether there was one.
    for (const char* name :
         {"ALSA_CONFIG_PATH", "VANTOR_CAPTURE_DIR", "PULSE_SERVER", "VANTOR_TEST_ENV_DIR"}) {
        if (qgetenv(name).isEmpty()) {
            QFAIL(qPrintable(QString("%1 is not set: run the tests under `source "
                                     "scripts/audio-env`")
                                 .arg(name)));
        }
    }
}

void TestAlsaServices::listsConfiguredOutputsInOrder() {
    LinuxServices services;
    const UINT count = services.waveOutGetNumDevs();
    std::vector<std::string> names;
    for (UINT id = 0; id < count; ++id) {
        names.push_back(services.outputPcmName(id));
    }
    // A name that is not listed gives names.size(), one past the last id. The comparisons below
    // use that to tell a missing output from a listed one.
    auto position = [&](const char* name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    const auto a = position("vantor_out_a");
    const auto b = position("vantor_out_b");
    const auto vanishing = position("vantor_vanishing");
    // One chain covers both order and presence. A missing output would have the position
    // names.size(), so if the last of the three is below that and the others are smaller still,
    // all three are listed.
    QVERIFY2(a < b && b < vanishing && vanishing < static_cast<long>(names.size()),
             "the configured outputs are listed in the order of the configuration");
    QVERIFY(position("pulse") < static_cast<long>(names.size()));

    WAVEOUTCAPSA caps{};
    QCOMPARE(services.waveOutGetDevCapsA(a, &caps, sizeof caps), MMSYSERR_NOERROR);
    QCOMPARE(QByteArray(caps.szPname), QByteArray("Vantor Test Output A"));
    QCOMPARE(caps.dwSupport, WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE);
    QCOMPARE(services.waveOutGetDevCapsA(b, &caps, sizeof caps), MMSYSERR_NOERROR);
    QCOMPARE(QByteArray(caps.szPname), QByteArray("Vantor Test Output B"));
    // Ids run from 0 to count - 1, so count is the first bad one. The call after this uses id 0,
    // which exists, so that the null pointer is the only reason left for refusing it.
    QCOMPARE(services.waveOutGetDevCapsA(count, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    QCOMPARE(services.waveOutGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
}

void TestAlsaServices::leavesOutNonEndpoints_data() {
    QTest::addColumn<QString>("pcmName");
    // None of these is an output of its own: `null` discards the sound, `default` is another name
    // for a device, vantor_in_a is an input, and the rest convert or mix the sound and pass it on
    // to some other PCM.
    for (const char* name : {"null", "default", "vantor_in_a", "lavrate", "samplerate", "speexrate",
                             "speex", "upmix", "vdownmix"}) {
        QTest::newRow(name) << name;
    }
    // Defined by ALSA's own configuration, but nothing stands behind them on the test machine:
    // no /dev/dsp and no JACK server.
    QTest::newRow("oss without /dev/dsp") << "oss";
    QTest::newRow("jack without a server") << "jack";
}

void TestAlsaServices::leavesOutNonEndpoints() {
    QFETCH(QString, pcmName);
    LinuxServices services;
    QCOMPARE(DeviceIdOf(services, pcmName.toStdString()), kNoDevice);
}

void TestAlsaServices::listsJackOnlyWhileItsServerRuns() {
    // A JACK 2 server's socket is all the rule looks for; a plain file stands in for it.
    const QString socket = QString("/dev/shm/jack_default_%1_0").arg(::getuid());
    // The test creates and removes this very file, so it must not run where a real server owns it.
    // With JACK_DEFAULT_SERVER set, the server name in the path could be another one than
    // `default`.
    if (QFile::exists(socket) || !qEnvironmentVariableIsEmpty("JACK_DEFAULT_SERVER")) {
        QSKIP("a JACK server is configured or running on this machine");
    }
    LinuxServices services;
    QCOMPARE(DeviceIdOf(services, "jack"), kNoDevice);
    QFile marker(socket);
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    // The result is kept and the marker removed before anything is checked. A failed check returns
    // from the test, and the file left in /dev/shm would look like a running server to later tests
    // and other programs. One services object serves all three lookups, because each lookup counts
    // the devices anew.
    const UINT whileRunning = DeviceIdOf(services, "jack");
    QVERIFY(marker.remove());
    QVERIFY(whileRunning != kNoDevice);
    QCOMPARE(DeviceIdOf(services, "jack"), kNoDevice);
}

void TestAlsaServices::listsInputsByTheSameRule() {
    LinuxServices services;
    const UINT count = services.waveInGetNumDevs();
    QStringList names;
    for (UINT id = 0; id < count; ++id) {
        WAVEINCAPSA caps{};
        QCOMPARE(services.waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        // Inputs are compared by the name shown to the user, taken from their capabilities, and
        // not by PCM name as the outputs are.
        names << QString::fromLatin1(caps.szPname);
    }
    QVERIFY2(names.contains("Vantor Test Input A"), qPrintable(names.join(", ")));
    QVERIFY(!names.contains("Vantor Test Output A"));
    // This is the description ALSA gives its `null` PCM, which can be opened for capture too and
    // still must not be offered as an input.
    QVERIFY(!names.contains("Discard all samples (playback) or generate zero samples (capture)"));
    WAVEINCAPSA caps{};
    QCOMPARE(services.waveInGetDevCapsA(count, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

void TestAlsaServices::takesAFreshSnapshotAtEveryCount() {
    QTemporaryDir dir;
    const QString path = dir.filePath("changing.conf");
    const QByteArray original = qgetenv("ALSA_CONFIG_PATH");
    // Writes a complete configuration with the given number of outputs. The first line includes
    // the system's own file, so the standard definitions stay available. The outputs are of type
    // null, so they need no hardware, and IOIDOutput in the hint marks them as outputs only.
    auto writeConfig = [&](int outputs) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<" VANTOR_SYSTEM_ALSA_CONF ">\n");
        for (int i = 0; i < outputs; ++i) {
            file.write(QString("pcm.changing_%1 { type null hint.description \"Changing %1|"
                               "IOIDOutput\" }\n")
                           .arg(i)
                           .toLatin1());
        }
    };
    writeConfig(1);
    qputenv("ALSA_CONFIG_PATH", path.toLocal8Bit());
    LinuxServices services;
    const UINT before = services.waveOutGetNumDevs();
    std::this_thread::sleep_for(1100ms); // ALSA notices a changed file by its time stamp
    writeConfig(2);
    const UINT after = services.waveOutGetNumDevs();
    // Server sinks are recognised by a server device that is not empty. After the loop, firstPcm
    // is the id of changing_0, and the one after it is the output added by the second write.
    UINT firstPcm = 0; // the sound server's sinks come first
    while (firstPcm < after && !services.outputServerDevice(firstPcm).empty()) {
        ++firstPcm;
    }
    const std::string added = services.outputPcmName(firstPcm + 1);
    // The environment is restored before the comparisons, since a failed one would leave the test
    // at once. The count that follows makes ALSA read the restored configuration again, so that
    // later tests do not start from the temporary file.
    qputenv("ALSA_CONFIG_PATH", original);
    services.waveOutGetNumDevs();
    QCOMPARE(after, before + 1);
    QCOMPARE(added, std::string("changing_1"));
}

void TestAlsaServices::playsTheBlockByteForByte_data() {
    QTest::addColumn<quint32>("frames");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<quint32>("loops");
    QTest::addColumn<quint32>("volume");
    QTest::addColumn<int>("times");
    // One block that both begins and ends the loop repeats on its own. The column `times` says how
    // often the block must appear in the capture and is kept apart from `loops`, because the count
    // matters only with the flags: no flags and a count of 3 give one pass.
    const quint32 loop = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    // 1103 frames: not a whole number of periods, so loop boundaries fall inside a period.
    QTest::newRow("once") << 1103u << 0u << 0u << 0xFFFFFFFFu << 1;
    QTest::newRow("looped three times") << 1103u << loop << 3u << 0xFFFFFFFFu << 3;
    QTest::newRow("loop flags with no count play once") << 1103u << loop << 0u << 0xFFFFFFFFu << 1;
    QTest::newRow("loop count without loop flags plays once")
        << 1103u << 0u << 3u << 0xFFFFFFFFu << 1;
    QTest::newRow("one second at 44100 looped twice") << 44100u << loop << 2u << 0xFFFFFFFFu << 2;
    // The low word is the volume of the left channel and the high word that of the right.
    // 0xFFFF8000 therefore means 0x8000, half, on the left and 0xFFFF, full, on the right.
    QTest::newRow("left half, right full") << 1103u << loop << 2u << 0xFFFF8000u << 2;
    QTest::newRow("left silent, right half") << 1103u << 0u << 0u << 0x80000000u << 1;
    QTest::newRow("left full, right silent") << 1103u << 0u << 0u << 0x0000FFFFu << 1;
    QTest::newRow("silent") << 1103u << 0u << 0u << 0u << 1;
    QTest::newRow("slider position 10") << 1103u << 0u << 0u << 0xAAAAAAAAu << 1;
    // The shortest possible loop: a block of 4 bytes has to give exactly 20 bytes in the capture,
    // so a pass lost or added at a loop boundary shows at once.
    QTest::newRow("a single frame looped five times") << 1u << loop << 5u << 0xFFFFFFFFu << 5;
}

void TestAlsaServices::playsTheBlockByteForByte() {
    QFETCH(quint32, frames);
    QFETCH(quint32, flags);
    QFETCH(quint32, loops);
    QFETCH(quint32, volume);
    QFETCH(int, times);
    const QString capture = CapturePath("vantor_out_a");
    QFile::remove(capture);

    std::vector<std::int16_t> block = PatternBlock(frames);
    // The copy serves two checks: that playing with a gain does not change the caller's samples,
    // and what the capture must contain.
    const std::vector<std::int16_t> original = block;
    RecordingTarget target;
    {
        // The handle is closed and the services end with this scope, before the capture is read
        // below, so no bytes are still on their way to the file. The target and the block are
        // declared outside and outlive the playback.
        LinuxServices services;
        const UINT id = DeviceIdOf(services, "vantor_out_a");
        QVERIFY(id != kNoDevice);
        // The volume is set through the mapper and before the device is opened, so the test also
        // shows that such a setting reaches a device opened later.
        QCOMPARE(services.waveOutSetVolume(DeviceIdAsHandle(WAVE_MAPPER), volume),
                 MMSYSERR_NOERROR);
        const WAVEFORMATEX format = StereoFormat(44100);
        HWAVEOUT hwo = nullptr;
        QCOMPARE(services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW),
                 MMSYSERR_NOERROR);
        WAVEHDR header = Header(block, flags, loops);
        QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QVERIFY(target.waitFor(1, 10s));
        const auto posts = target.posts();
        QCOMPARE(posts.size(), std::size_t(1));
        QCOMPARE(posts[0].msg, MM_WOM_DONE);
        QCOMPARE(posts[0].handle, hwo);
        QCOMPARE(posts[0].header, &header);
        // The flags are those the target saw at the moment of the post. Reading the header here
        // would only show that they are right by now, not that they were already right when the
        // message went out.
        QCOMPARE(posts[0].flagsWhenPosted & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(header.dwFlags & WHDR_PREPARED, 0u);
        QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
    }
    QVERIFY2(block == original, "the block itself is left unchanged");

    std::vector<std::int16_t> expected;
    for (int t = 0; t < times; ++t) {
        for (std::size_t i = 0; i < original.size(); i += 2) {
            // Samples are interleaved, left first, and each channel is scaled by its own half of
            // the volume. With 0xFFFF8000 the left sample is scaled by 0x8000 and the right one by
            // 0xFFFF.
            expected.push_back(Scaled(original[i], volume & 0xFFFF));
            expected.push_back(Scaled(original[i + 1], volume >> 16));
        }
    }
    QFile file(capture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray captured = file.readAll();
    // The size is compared first, so that memcmp stays inside both buffers. Looped three times,
    // 1103 frames of 4 bytes make 13236 bytes, and a missing or repeated period would change that
    // number.
    QCOMPARE(captured.size(), qsizetype(expected.size() * 2));
    QVERIFY2(std::memcmp(captured.constData(), expected.data(), expected.size() * 2) == 0,
             "the captured bytes equal the block with the gain applied");
}

void TestAlsaServices::pacedBlockCompletesAfterAboutOneSecond_data() {
    AddServerRows();
    // A plugin that drains in the background: non-blocking drain answers EAGAIN.
    AddServerRow({"paced plugin", "vantor_paced", "", "", "VANTOR_PULSE_PID"});
}

void TestAlsaServices::pacedBlockCompletesAfterAboutOneSecond() {
    FETCH_SERVER();
    // Declared before the services, so that the paced PCM is in the configuration when the devices
    // are listed, and restored only after the services are gone.
    FaultDevices faults;
    LinuxServices services;
    const UINT id = DeviceIdOf(services, pcmName.toStdString());
    QVERIFY(id != kNoDevice);
    std::vector<std::int16_t> block = PatternBlock(44100);
    RecordingTarget target;
    const WAVEFORMATEX format = StereoFormat(44100);
    HWAVEOUT hwo = nullptr;
    QCOMPARE(services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    WAVEHDR header = Header(block, 0, 0);
    QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    const auto start = std::chrono::steady_clock::now();
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QVERIFY(target.waitFor(1, 10s));
    const auto elapsed = target.posts()[0].at - start;
    // 44100 frames at 44100 Hz last 1000 ms. The lower limit shows that the message waits for the
    // sound to be played and does not go out once the frames are handed over. The upper limit
    // leaves room for the server's buffering and a busy machine.
    QVERIFY2(elapsed > 900ms && elapsed < 3s,
             qPrintable(
                 QString("done after %1 ms")
                     .arg(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())));
    // Gives a wrong second message time to show up before the messages are counted.
    std::this_thread::sleep_for(200ms);
    QCOMPARE(target.posts().size(), std::size_t(1));
    QCOMPARE(services.framesWritten(hwo), std::uint64_t(44100));
    // Filled beforehand, so that an empty text afterwards can only have been written by the call.
    char failure[MAXERRORLENGTH] = "x";
    QCOMPARE(services.waveOutGetBlockFailureA(hwo, failure, sizeof failure), MMSYSERR_NOERROR);
    QCOMPARE(failure, ""); // played to its end
    QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
}

void TestAlsaServices::playedSecondIsWholeOnTheServer_data() {
    AddServerRows();
}

// One second of tone played once, three times, recorded from the server's sink: every tone is
// whole (no run of silence inside it, its last frames included), and each completion comes
// soon after its last frame is heard.
void TestAlsaServices::playedSecondIsWholeOnTheServer() {
    FETCH_SERVER();
    MonitorRecorder recorder(qEnvironmentVariable(recordServer.constData()),
                             qEnvironmentVariable("VANTOR_PULSE_SINK") + ".monitor");
    // The recorder has to be running and delivering before the first tone is played, or the
    // beginning of that tone would be missing and look like a fault in playback.
    QVERIFY2(recorder.started(), "parec records the test server's sink");
    QVERIFY2(recorder.waitForData(10s), "parec hands over the sink's sound");
    std::vector<std::int16_t> tone(44100 * 2);
    for (std::size_t i = 0; i < 44100; ++i) {
        // 1 kHz, never near zero for more than a frame at a time.
        const auto sample =
            static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 1000 * i / 44100.0));
        // Both channels carry the same sample, so reading the left one alone is enough for the
        // analysis below.
        tone[2 * i] = sample;
        tone[2 * i + 1] = sample;
    }
    LinuxServices services;
    const UINT id = DeviceIdOf(services, pcmName.toStdString());
    QVERIFY(id != kNoDevice);
    RecordingTarget target;
    const WAVEFORMATEX format = StereoFormat(44100);
    constexpr int kPlays = 3;
    for (int play = 0; play < kPlays; ++play) {
        HWAVEOUT hwo = nullptr;
        // The device is opened anew for each tone, so each of the three has the start of a fresh
        // PCM and the full drain at its end.
        QCOMPARE(services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW),
                 MMSYSERR_NOERROR);
        WAVEHDR header = Header(tone, 0, 0);
        QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        // The messages are polled between short reads instead of waited for with waitFor, because
        // only readFor empties the recorder's pipe. The target collects the messages of all plays,
        // hence play + 1.
        while (target.posts().size() < std::size_t(play + 1)) {
            recorder.readFor(50ms);
            // A limit of 20 seconds of recorded sound over the whole test, so that a message that
            // never comes ends in a failure and not in an endless loop.
            QVERIFY2(recorder.frames() < 44100 * 20, "the block ends");
        }
        QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
        // The analysis takes 100 ms of quiet as the end of a tone. Half a second keeps
        // neighbouring tones well apart and also lets the last frames of this one reach the
        // recorder.
        recorder.readFor(500ms); // the silence between tones
    }
    const auto posts = target.posts();
    QCOMPARE(posts.size(), std::size_t(kPlays));

    // Each tone: its first and last loud frames, and the longest quiet run between them.
    auto loud = [&](qsizetype f) { return std::abs(recorder.left(f)) > 1000; };
    // Runs through the whole recording once, across all tones: each pass of the loop below goes on
    // from where the one before it stopped. A frame counts as loud above 1000. The tone peaks at
    // 16000 and advances about 0.14 radians a frame, so each zero crossing holds only a very short
    // quiet stretch.
    qsizetype frame = 0;
    for (int play = 0; play < kPlays; ++play) {
        while (frame < recorder.frames() && !loud(frame)) {
            ++frame;
        }
        QVERIFY2(frame < recorder.frames(), qPrintable(QString("tone %1 was recorded").arg(play)));
        const qsizetype first = frame;
        qsizetype last = first;
        qsizetype longestQuiet = 0;
        qsizetype quietAt = 0;
        // A tone ends at a quiet run of 100 ms.
        while (frame < recorder.frames() && frame - last < 4410) {
            if (loud(frame)) {
                // The gap is counted only when a loud frame follows it, so the silence after a
                // tone is never taken for a hole in it. Loud frames at 100 and 105 have the 4
                // quiet frames 101 to 104 between them, and neighbouring loud frames give 0.
                if (frame - last - 1 > longestQuiet) {
                    longestQuiet = frame - last - 1;
                    quietAt = last + 1 - first;
                }
                last = frame;
            }
            ++frame;
        }
        const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
                               posts[play].at - recorder.arrivalOf(last))
                               .count();
        qInfo("tone %d: %lld frames, longest quiet run %lld frames (at %lld), done %lld ms after "
              "its last frame was recorded",
              play, static_cast<long long>(last - first + 1), static_cast<long long>(longestQuiet),
              static_cast<long long>(quietAt), static_cast<long long>(delay));
#ifndef VANTOR_SANITIZED_BUILD
        // At 1 kHz a sine is below the threshold for a frame or two around each zero.
        QVERIFY2(longestQuiet < 10, qPrintable(QString("a hole of %1 frames").arg(longestQuiet)));
        // The tone's very first sample is zero and so not counted as loud, which alone makes the
        // measured length 44099. The tolerance of 43 frames is about one millisecond.
        QVERIFY2(std::abs(last - first + 1 - 44100) < 44,
                 qPrintable(QString("%1 frames recorded").arg(last - first + 1)));
#endif
        // The delay can be negative, because the arrival time is when the recorder handed the
        // frame over, and that may be later than the message. This check stays active in a
        // sanitized build, where the two stricter ones above are left out.
        QVERIFY2(delay > -1000 && delay < 1000, qPrintable(QString("done after %1 ms").arg(delay)));
    }
}

void TestAlsaServices::resetStopsALoopWithOneMessage_data() {
    AddServerRows();
}

void TestAlsaServices::resetStopsALoopWithOneMessage() {
    FETCH_SERVER();
    LinuxServices services;
    const UINT id = DeviceIdOf(services, pcmName.toStdString());
    QVERIFY(id != kNoDevice);
    std::vector<std::int16_t> block = PatternBlock(44100);
    RecordingTarget target;
    const WAVEFORMATEX format = StereoFormat(44100);
    HWAVEOUT hwo = nullptr;
    QCOMPARE(services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    // 36000 passes of a one-second block would take ten hours, so the block cannot end by itself
    // and any message must come from the reset.
    WAVEHDR header = Header(block, WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000);
    QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QTRY_VERIFY_WITH_TIMEOUT(services.framesWritten(hwo) > 0, 10000); // the tone is under way
    QCOMPARE(target.posts().size(), std::size_t(0));

    QCOMPARE(services.waveOutReset(hwo), MMSYSERR_NOERROR);
    QCOMPARE(target.posts().size(), std::size_t(1)); // posted before reset returned
    QCOMPARE(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    // If the count of written frames does not move after the reset, the playback thread has
    // stopped feeding the device, not merely reported the block as done.
    const std::uint64_t atReset = services.framesWritten(hwo);
    std::this_thread::sleep_for(300ms);
    QCOMPARE(services.framesWritten(hwo), atReset);
    QCOMPARE(target.posts().size(), std::size_t(1));

    QCOMPARE(services.waveOutReset(hwo), MMSYSERR_NOERROR); // idle: nothing more is posted
    QCOMPARE(target.posts().size(), std::size_t(1));

    // The device plays again after a reset.
    WAVEHDR again = Header(block, 0, 0);
    // Shortens the second block to a tenth of a second: 4410 frames of 4 bytes. It uses the same
    // samples as the first.
    again.dwBufferLength = 4410 * 4;
    QCOMPARE(services.waveOutPrepareHeader(hwo, &again, sizeof again), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutWrite(hwo, &again, sizeof again), MMSYSERR_NOERROR);
    QVERIFY(target.waitFor(2, 5s));
    // The count runs over the life of the handle. A reset neither clears it nor takes back frames
    // already written, so the new block just adds its 4410 to the value at the reset.
    QCOMPARE(services.framesWritten(hwo), atReset + 4410);
    QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
}

void TestAlsaServices::closesAndResetsOnlyWhatIsOpen() {
    LinuxServices services;
    const UINT id = DeviceIdOf(services, "vantor_out_b");
    const WAVEFORMATEX format = StereoFormat(22050);
    HWAVEOUT hwo = nullptr;
    QCOMPARE(services.waveOutOpen(&hwo, id, &format, nullptr, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
    // The variable still holds the old value after the close. Both calls have to recognise it as
    // no longer open.
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_INVALHANDLE);
    QCOMPARE(services.waveOutReset(hwo), MMSYSERR_INVALHANDLE);
}

// The header is marked done before its message goes out, so a receiver may write it again at
// once, even while the playback thread is still returning from the post.
void TestAlsaServices::takesTheNextBlockOnceTheLastIsDone() {
    // Holds the playback thread inside its first post until the test lets it go.
    class HoldingTarget final : public MessageTarget {
    public:
        // Records before it waits. The test is thus told of the message while the playback thread
        // is still inside this call, which is exactly the moment it wants to write the next block.
        void postMessage(UINT msg, HWAVEOUT handle, WAVEHDR* header) override {
            recorded.postMessage(msg, handle, header);
            std::unique_lock lock(mutex_);
            // The limit of 5 seconds keeps a test that fails before release() from blocking the
            // playback thread for ever. Once free_ is set, later messages pass without waiting.
            released_.wait_for(lock, 5s, [this] { return free_; });
        }
        void release() {
            std::lock_guard lock(mutex_);
            free_ = true;
            released_.notify_all();
        }
        RecordingTarget recorded;

    private:
        std::mutex mutex_;
        std::condition_variable released_;
        bool free_ = false;
    };

    const QString capture = CapturePath("vantor_out_a");
    QFile::remove(capture);
    std::vector<std::int16_t> block = PatternBlock(1103);
    HoldingTarget target;
    MMRESULT rewritten = MMSYSERR_ERROR;
    {
        LinuxServices services;
        const WAVEFORMATEX format = StereoFormat(44100);
        HWAVEOUT hwo = nullptr;
        QCOMPARE(services.waveOutOpen(&hwo, DeviceIdOf(services, "vantor_out_a"), &format, &target,
                                      0, CALLBACK_WINDOW),
                 MMSYSERR_NOERROR);
        WAVEHDR header = Header(block, 0, 0);
        QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QVERIFY(target.recorded.waitFor(1, 10s));
        // The result is kept and the thread released before it is checked, so a failed comparison
        // does not leave the playback thread held.
        rewritten = services.waveOutWrite(hwo, &header, sizeof header);
        target.release();
        QCOMPARE(rewritten, MMSYSERR_NOERROR);
        QVERIFY(target.recorded.waitFor(2, 10s));
        // By now both messages are in and nothing is queued, so this reset must not add a third.
        QCOMPARE(services.waveOutReset(hwo), MMSYSERR_NOERROR);
        QCOMPARE(target.recorded.posts().size(), std::size_t(2));
        QCOMPARE(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
    }
    QFile file(capture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray once(reinterpret_cast<const char*>(block.data()),
                          static_cast<qsizetype>(block.size() * 2));
    // The capture has to be the block twice over, 4412 bytes each time, with no gap and no lost
    // tail where the second block follows the first.
    QVERIFY2(file.readAll() == once + once, "both blocks are played in full");
}

void TestAlsaServices::pulseMixerHasMasterAndCapture_data() {
    QTest::addColumn<QByteArray>("pulseServer");
    QTest::newRow("PulseAudio") << QByteArray("VANTOR_PULSEAUDIO_SERVER");
    QTest::newRow("pipewire-pulse") << QByteArray("VANTOR_PIPEWIRE_PULSE_SERVER");
}

void TestAlsaServices::pulseMixerHasMasterAndCapture() {
    QFETCH(QByteArray, pulseServer);
    if (qEnvironmentVariableIsEmpty(pulseServer.constData())) {
        QSKIP("this sound server is not running in the test environment");
    }
    const ServerChoice serverChoice(pulseServer);
    LinuxServices services;
    const UINT count = services.mixerGetNumDevs();
    // Starts as count, which is no valid mixer id, and so means "not found" until the loop meets
    // the sound server's name.
    UINT pulse = count;
    for (UINT id = 0; id < count; ++id) {
        MIXERCAPSA caps{};
        QCOMPARE(services.mixerGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        if (QByteArray(caps.szPname) == "PulseAudio Sound Server") {
            pulse = id;
            QCOMPARE(caps.cDestinations, 2u);
        }
    }
    QVERIFY2(pulse < count, "the sound server's control device is a mixer");

    struct Expected {
        DWORD type;
        const char* source;
    };
    // The position in this list is the destination's number: 0 is the playback side, 1 the
    // recording side. For each, the destination line is asked for first and then its source 0, the
    // only one, as cConnections is 1.
    const Expected destinations[] = {{MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Master"},
                                     {MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "Capture"}};
    for (DWORD d = 0; d < 2; ++d) {
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        line.dwDestination = d;
        QCOMPARE(services.mixerGetLineInfoA(MixerIdAsObject(pulse), &line,
                                            MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_DESTINATION),
                 MMSYSERR_NOERROR);
        QCOMPARE(line.dwComponentType, destinations[d].type);
        QCOMPARE(line.cConnections, 1u);
        MIXERLINEA source{};
        source.cbStruct = sizeof source;
        source.dwDestination = d;
        source.dwSource = 0;
        QCOMPARE(services.mixerGetLineInfoA(MixerIdAsObject(pulse), &source,
                                            MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_SOURCE),
                 MMSYSERR_NOERROR);
        QCOMPARE(QByteArray(source.szName), QByteArray(destinations[d].source));
        QCOMPARE(source.cChannels, 2u);
    }
}

void TestAlsaServices::mixerQueriesRejectBadArguments() {
    LinuxServices services;
    const UINT count = services.mixerGetNumDevs();
    // The checks below use mixer 0 as the valid one, so at least one mixer has to exist.
    QVERIFY(count > 0);
    MIXERCAPSA caps{};
    QCOMPARE(services.mixerGetDevCapsA(count, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    QCOMPARE(services.mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    // Flags of 0 are the same as MIXER_OBJECTF_MIXER with MIXER_GETLINEINFOF_DESTINATION, both of
    // which are zero: the object is a mixer id and the line is chosen by its destination.
    QCOMPARE(services.mixerGetLineInfoA(MixerIdAsObject(count), &line, 0), MMSYSERR_BADDEVICEID);
    // Destinations are numbered from 0, so their count is the first number out of range. It comes
    // from the successful query above, which has to stay before this line.
    line.dwDestination = caps.cDestinations;
    QCOMPARE(services.mixerGetLineInfoA(MixerIdAsObject(0), &line, 0), MMSYSERR_INVALPARAM);
    line.dwDestination = 0;
    line.dwSource = 1000;
    QCOMPARE(services.mixerGetLineInfoA(MixerIdAsObject(0), &line, MIXER_GETLINEINFOF_SOURCE),
             MMSYSERR_INVALPARAM);
    // The destination is back at 0 and the mixer exists, so the structure's size, too small here,
    // is the only thing left to refuse.
    line.cbStruct = 40;
    QCOMPARE(services.mixerGetLineInfoA(MixerIdAsObject(0), &line, 0), MMSYSERR_INVALPARAM);
}

void TestAlsaServices::rejectsBadFormats_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("value");
    QTest::newRow("not PCM") << 0 << 3;
    QTest::newRow("mono") << 1 << 1;
    QTest::newRow("8 bit") << 2 << 8;
    QTest::newRow("block align 2") << 3 << 2;
    QTest::newRow("bytes per second not rate x 4") << 4 << 44100 * 2;
    QTest::newRow("rate 0") << 5 << 0;
}

void TestAlsaServices::rejectsBadFormats() {
    QFETCH(int, field);
    QFETCH(int, value);
    // Starts from a format that other tests open with success and spoils one field of it, so a
    // refusal can only come from that field.
    WAVEFORMATEX format = StereoFormat(44100);
    // The cast is for the 16-bit fields only. The fields of 32 bits take `value` itself, as 88200
    // bytes a second would not fit in a WORD.
    const auto v = static_cast<WORD>(value);
    switch (field) {
    case 0:
        format.wFormatTag = v;
        break;
    case 1:
        format.nChannels = v;
        break;
    case 2:
        format.wBitsPerSample = v;
        break;
    case 3:
        format.nBlockAlign = v;
        break;
    case 4:
        format.nAvgBytesPerSec = static_cast<DWORD>(value);
        break;
    default:
        format.nSamplesPerSec = static_cast<DWORD>(value);
        break;
    }
    LinuxServices services;
    const UINT id = DeviceIdOf(services, "vantor_out_a");
    HWAVEOUT hwo = nullptr;
    RecordingTarget target;
    QCOMPARE(services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW),
             WAVERR_BADFORMAT);
    QCOMPARE(hwo, HWAVEOUT(nullptr));
}

void TestAlsaServices::rejectsUnknownHandles_data() {
    QTest::addColumn<quintptr>("handle");
    QTest::newRow("null") << quintptr(0);
    QTest::newRow("device identifier 1") << quintptr(1);
    QTest::newRow("wave mapper") << quintptr(WAVE_MAPPER);
    QTest::newRow("arbitrary value") << quintptr(0x12345678);
    // A real address, in the range where handles may lie, that does not belong to an open device.
    // Only its number goes into the table, so it does not matter that the variable is gone when
    // the test runs.
    const int probe = 0;
    QTest::newRow("an address") << reinterpret_cast<quintptr>(&probe);
}

void TestAlsaServices::rejectsUnknownHandles() {
    QFETCH(quintptr, handle);
    const auto hwo = reinterpret_cast<HWAVEOUT>(handle);
    LinuxServices services;
    WAVEHDR header{};
    QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_INVALHANDLE);
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_INVALHANDLE);
    QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_INVALHANDLE);
    QCOMPARE(services.waveOutReset(hwo), MMSYSERR_INVALHANDLE);
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_INVALHANDLE);
    // A refused call must not leave a trace in the caller's header either.
    QCOMPARE(header.dwFlags, 0u);
}

void TestAlsaServices::volumeAnswersForAnyDevice() {
    LinuxServices services;
    const UINT count = services.waveOutGetNumDevs();
    DWORD volume = 0;
    QCOMPARE(services.waveOutGetVolume(DeviceIdAsHandle(0), &volume), MMSYSERR_NOERROR);
    // New services start at full volume on both channels.
    QCOMPARE(volume, 0xFFFFFFFFu);
    QCOMPARE(services.waveOutSetVolume(DeviceIdAsHandle(WAVE_MAPPER), 0xAAAAAAAAu),
             MMSYSERR_NOERROR);
    // The first device, the last one and the mapper all give back what was set through the mapper,
    // so there is one volume and not one for each device.
    for (UINT id : {0u, count - 1, WAVE_MAPPER}) {
        QCOMPARE(services.waveOutGetVolume(DeviceIdAsHandle(id), &volume), MMSYSERR_NOERROR);
        QCOMPARE(volume, 0xAAAAAAAAu);
    }
    // Small numbers are taken as device ids and others as handles, so the same kind of mistake has
    // two answers: an id past the last device is a bad id, and 0x12345678 is a bad handle.
    QCOMPARE(services.waveOutGetVolume(DeviceIdAsHandle(count), &volume), MMSYSERR_BADDEVICEID);
    QCOMPARE(services.waveOutGetVolume(reinterpret_cast<HWAVEOUT>(quintptr(0x12345678)), &volume),
             MMSYSERR_INVALHANDLE);
    QCOMPARE(services.waveOutSetVolume(reinterpret_cast<HWAVEOUT>(quintptr(0x12345678)), 0),
             MMSYSERR_INVALHANDLE);
    QCOMPARE(services.waveOutGetVolume(DeviceIdAsHandle(0), nullptr), MMSYSERR_INVALPARAM);
    QCOMPARE(volume, 0xAAAAAAAAu);
}

void TestAlsaServices::enforcesHeaderRules() {
    LinuxServices services;
    const UINT id = pulseId(services);
    HWAVEOUT hwo = nullptr;
    RecordingTarget target;
    const WAVEFORMATEX format = StereoFormat(44100);
    QCOMPARE(services.waveOutOpen(&hwo, services.waveOutGetNumDevs(), &format, &target, 0,
                                  CALLBACK_WINDOW),
             MMSYSERR_BADDEVICEID);
    QCOMPARE(services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    std::vector<std::int16_t> block = PatternBlock(44100);

    WAVEHDR header = Header(block, 0, 0);
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), WAVERR_UNPREPARED);
    QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header - 1), MMSYSERR_INVALPARAM);
    QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(header.dwFlags, WHDR_PREPARED);

    // A frame has 4 bytes, so 6 bytes cannot be played in whole frames. The refused write has to
    // leave the flags as they were, since the same header is used again below.
    header.dwBufferLength = 6; // a frame and a half
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_INVALPARAM);
    QCOMPARE(header.dwFlags, WHDR_PREPARED);

    header.dwBufferLength = static_cast<DWORD>(block.size() * 2);
    // Simulates a header that is reused with the mark of its last playback still on it. The write
    // has to clear that mark, or the caller would take the new block as done at once.
    header.dwFlags |= WHDR_DONE;
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED),
             WHDR_INQUEUE | WHDR_PREPARED);
    // The block lasts a second and was queued just now, so these three calls meet it while it is
    // still playing. The reset after them returns it and makes the unprepare and the close
    // possible.
    QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), WAVERR_STILLPLAYING);
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), WAVERR_STILLPLAYING);
    QCOMPARE(services.waveOutClose(hwo), WAVERR_STILLPLAYING);
    QCOMPARE(services.waveOutReset(hwo), MMSYSERR_NOERROR);
    // The three refused calls have posted nothing: the one message is that of the reset.
    QCOMPARE(target.posts().size(), std::size_t(1));
    QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), WAVERR_UNPREPARED);
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
}

void TestAlsaServices::vanishingDeviceEndsTheBlock() {
    LinuxServices services;
    const UINT id = DeviceIdOf(services, "vantor_vanishing");
    QVERIFY(id != kNoDevice);
    const WAVEFORMATEX format = StereoFormat(44100);
    RecordingTarget target;
    HWAVEOUT hwo = nullptr;
    // No server behind it yet: the device cannot be reached.
    const MMRESULT unreachable =
        services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW);
    // No handle came out of the failed open, so the reason is read from the services as a whole.
    // After a failure during playback, further down, it is read by handle.
    QCOMPARE(unreachable, MMSYSERR_NODRIVER);
    QVERIFY(!services.lastAlsaError().empty());

    VanishingServer server;
    QVERIFY2(server.start(), "the second PulseAudio server starts");
    QCOMPARE(services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    std::vector<std::int16_t> block = PatternBlock(44100);
    WAVEHDR header = Header(block, WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000);
    QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    // Waits until the device has taken some of the tone, so that the server is lost in the middle
    // of playing and not before it.
    QTRY_VERIFY_WITH_TIMEOUT(services.framesWritten(hwo) > 0, 10000);
    server.kill();
    QVERIFY2(target.waitFor(1, 10s), "the block ends when its device goes away");
    std::this_thread::sleep_for(100ms);
    QCOMPARE(target.posts().size(), std::size_t(1));
    QCOMPARE(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    QVERIFY(!services.lastAlsaError(hwo).empty());
    char failure[MAXERRORLENGTH] = {};
    QCOMPARE(services.waveOutGetBlockFailureA(hwo, failure, sizeof failure), MMSYSERR_NOERROR);
    // Told in plain words, with ALSA's reason.
    QVERIFY2(QByteArray(failure).startsWith("The audio device ") &&
                 QByteArray(failure).endsWith(
                     "(" + QByteArray::fromStdString(services.lastAlsaError(hwo)) + ")"),
             failure);
    QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
}

void TestAlsaServices::refusedDeviceLeavesNothingBehind_data() {
    QTest::addColumn<QString>("pcmName");
    QTest::addColumn<MMRESULT>("result");
    QTest::addColumn<QByteArray>("why");       // part of ALSA's reason, kept by the layer
    QTest::addColumn<QByteArray>("plainWord"); // part of the text the user is shown
    QTest::newRow("busy") << "vantor_busy" << MMSYSERR_ALLOCATED << QByteArray("vantor_busy")
                          << QByteArray("busy");
    // Without descriptors to wait on, the playback thread would have nothing but its stall
    // limit, so such a device is refused at open.
    QTest::newRow("nothing to wait on")
        << "vantor_no_poll" << MMSYSERR_ERROR
        << QByteArray("reading the poll descriptors: ") + snd_strerror(-EIO)
        << QByteArray("unexpected");
}

void TestAlsaServices::refusedDeviceLeavesNothingBehind() {
    QFETCH(QString, pcmName);
    QFETCH(MMRESULT, result);
    QFETCH(QByteArray, why);
    QFETCH(QByteArray, plainWord);
    FaultDevices faults;
    LinuxServices services;
    const UINT id = DeviceIdOf(services, pcmName.toStdString());
    QVERIFY2(id != kNoDevice, "the fault configuration is read");
    // Both counts are taken after the devices have been listed, so that whatever the listing opens
    // or starts is not blamed on the refused open.
    const qsizetype descriptors = CountOf("fd");
    const qsizetype threads = CountOf("task");
    const WAVEFORMATEX format = StereoFormat(44100);
    RecordingTarget target;
    HWAVEOUT hwo = nullptr;
    QCOMPARE(services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW), result);
    QCOMPARE(hwo, HWAVEOUT(nullptr));
    QVERIFY2(QByteArray::fromStdString(services.lastAlsaError()).contains(why),
             services.lastAlsaError().c_str());
    char text[MAXERRORLENGTH];
    QCOMPARE(services.waveOutGetErrorTextA(result, text, sizeof text), MMSYSERR_NOERROR);
    QVERIFY2(QByteArray(text).contains(plainWord), text);
    // The refusal may come after the PCM was partly opened, so this checks that its descriptors
    // are closed again and that no playback thread remains.
    QCOMPARE(CountOf("fd"), descriptors);
    QCOMPARE(CountOf("task"), threads);
    QCOMPARE(target.posts().size(), std::size_t(0));

    // Another device still opens after the refusal.
    QCOMPARE(services.waveOutOpen(&hwo, DeviceIdOf(services, "vantor_out_b"), &format, &target, 0,
                                  CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
}

void TestAlsaServices::writeFailureEndsTheBlock_data() {
    QTest::addColumn<QString>("pcmName");
    QTest::addColumn<quint64>("framesTaken"); // as configured in vantor-faults.conf
    QTest::newRow("refuses the first write") << "vantor_fail_at_once" << quint64(0);
    // Nine passes of 1103 frames make 9927, so a device that stops at 10000 frames fails 73 frames
    // into the tenth pass, away from any loop boundary.
    QTest::newRow("fails inside the tenth loop") << "vantor_fail_midway" << quint64(10000);
}

// The device takes frames at once and then answers EIO: the block ends with its one message,
// well before the stall limit, and the device stays usable.
void TestAlsaServices::writeFailureEndsTheBlock() {
    QFETCH(QString, pcmName);
    QFETCH(quint64, framesTaken);
    FaultDevices faults;
    LinuxServices services;
    const UINT id = DeviceIdOf(services, pcmName.toStdString());
    QVERIFY2(id != kNoDevice, "the fault configuration is read");
    const qsizetype descriptors = CountOf("fd");
    const qsizetype threads = CountOf("task");
    const WAVEFORMATEX format = StereoFormat(44100);
    RecordingTarget target;
    HWAVEOUT hwo = nullptr;
    QCOMPARE(services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    std::vector<std::int16_t> block = PatternBlock(1103);
    WAVEHDR header = Header(block, WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000);
    QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QVERIFY2(target.waitFor(1, 10s), "the block ends when the device fails");
    std::this_thread::sleep_for(100ms);
    auto posts = target.posts();
    QCOMPARE(posts.size(), std::size_t(1));
    QCOMPARE(posts[0].msg, UINT(MM_WOM_DONE));
    QCOMPARE(posts[0].handle, hwo);
    QCOMPARE(posts[0].header, &header);
    QCOMPARE(posts[0].flagsWhenPosted & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    // Only frames the device really took are counted, so the number stops exactly where the device
    // began to refuse.
    QCOMPARE(services.framesWritten(hwo), framesTaken);
    // The write failure itself ended the block, not the wait for a stalled device.
    const QByteArray why = QByteArray::fromStdString(services.lastAlsaError(hwo));
    QVERIFY2(why.startsWith("writing to the device") && why.contains(snd_strerror(-EIO)),
             why.constData());
    // Told as a failure, in plain words and with ALSA's reason.
    char failure[MAXERRORLENGTH] = {};
    QCOMPARE(services.waveOutGetBlockFailureA(hwo, failure, sizeof failure), MMSYSERR_NOERROR);
    QCOMPARE(QByteArray(failure),
             "The audio device or its sound server reported an error. (" + why + ")");

    // Still failing: the next block ends the same way, and the handle closes.
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    // The header could be written again without a new prepare, because finishing a block, even by
    // failure, leaves it prepared.
    QVERIFY(target.waitFor(2, 10s));
    std::this_thread::sleep_for(100ms);
    QCOMPARE(target.posts().size(), std::size_t(2));
    QCOMPARE(services.framesWritten(hwo), framesTaken);
    QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
    // The descriptors have to be back as soon as the close returns, so they are compared once. The
    // thread count is polled, as the system may list an ended thread a moment longer.
    QCOMPARE(CountOf("fd"), descriptors);
    QTRY_COMPARE_WITH_TIMEOUT(CountOf("task"), threads, 10000); // the thread is gone once joined
}

void TestAlsaServices::waitsWithoutSpinning_data() {
    QTest::addColumn<QString>("pcmName");
    QTest::addColumn<bool>("suspends");
    QTest::newRow("descriptor always ready, room by revents") << "vantor_paced" << false;
    QTest::newRow("suspended after half a second") << "vantor_suspending" << true;
    QTest::newRow("every other write answers EAGAIN") << "vantor_eagain" << false;
}

// A looped tone on a device paced in real time whose descriptor is always ready: the thread
// sleeps between periods (the device is asked a few times per period, not thousands), comes
// back from a suspend and plays on, and a reset ends the block with one message.
void TestAlsaServices::waitsWithoutSpinning() {
    QFETCH(QString, pcmName);
    QFETCH(bool, suspends);
    FaultDevices faults;
    LinuxServices services;
    const UINT id = DeviceIdOf(services, pcmName.toStdString());
    QVERIFY2(id != kNoDevice, "the fault configuration is read");
    const WAVEFORMATEX format = StereoFormat(44100);
    RecordingTarget target;
    HWAVEOUT hwo = nullptr;
    QCOMPARE(services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    std::vector<std::int16_t> block = PatternBlock(44100);
    WAVEHDR header = Header(block, WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000);
    QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    // Read after the open and just before the write. The totals also hold what earlier rows asked,
    // and the later difference leaves that out.
    const PluginCounts before = ReadPluginCounts();
    const auto start = std::chrono::steady_clock::now();
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    // Past the suspend (at 22050 frames) and well on: the tone goes on after it.
    QTRY_VERIFY_WITH_TIMEOUT(services.framesWritten(hwo) > 66150, 10000);
    // 66150 frames are 1.5 seconds of sound, a full second past the point of the suspend. The
    // counts are read before the reset, so what the reset asks of the device is not among them.
    const PluginCounts after = ReadPluginCounts();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QCOMPARE(target.posts().size(), std::size_t(0));
    QCOMPARE(services.waveOutReset(hwo), MMSYSERR_NOERROR);
    QCOMPARE(target.posts().size(), std::size_t(1));

    // The limit grows with the time measured: 1.5 seconds allow 200 * 1.5 + 100 = 400 queries. The
    // fixed 100 leaves room for the start, when the buffer is filled.
    const unsigned long queries = after.queries() - before.queries();
    qInfo("%lu position and revents queries in %.2f s", queries, seconds);
    // About 20 periods a second with a few queries each; a spinning wait makes many thousands.
    QVERIFY2(queries < 200 * seconds + 100, qPrintable(QString::number(queries)));
    // One suspend must be answered by one resume. A thread that retried without need would show
    // more, and one that did not notice would show none.
    QCOMPARE(after.suspends - before.suspends, suspends ? 1ul : 0ul);
    QCOMPARE(after.resumes - before.resumes, suspends ? 1ul : 0ul);
    char failure[MAXERRORLENGTH] = "x";
    QCOMPARE(services.waveOutGetBlockFailureA(hwo, failure, sizeof failure), MMSYSERR_NOERROR);
    QCOMPARE(failure, "");
    QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
}

void TestAlsaServices::destructionWhilePlayingStopsCleanly() {
    // The target, the samples and both headers are declared outside the inner scope because the
    // playback threads use them until the services are destroyed at its end.
    RecordingTarget target;
    std::vector<std::int16_t> block = PatternBlock(44100);
    WAVEHDR header = Header(block, WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000);
    HWAVEOUT pulseHandle = nullptr;
    HWAVEOUT fileHandle = nullptr;
    WAVEHDR second = Header(block, WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000);
    {
        auto services = std::make_unique<LinuxServices>();
        const WAVEFORMATEX format = StereoFormat(44100);
        // Two devices are open at once, one paced by a server and one that writes to a file, so
        // the destruction has to stop two playback threads, each in a different kind of work.
        QCOMPARE(services->waveOutOpen(&pulseHandle, pulseId(*services), &format, &target, 0,
                                       CALLBACK_WINDOW),
                 MMSYSERR_NOERROR);
        QCOMPARE(services->waveOutOpen(&fileHandle, DeviceIdOf(*services, "vantor_out_b"), &format,
                                       &target, 0, CALLBACK_WINDOW),
                 MMSYSERR_NOERROR);
        QCOMPARE(services->waveOutPrepareHeader(pulseHandle, &header, sizeof header),
                 MMSYSERR_NOERROR);
        QCOMPARE(services->waveOutWrite(pulseHandle, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services->waveOutPrepareHeader(fileHandle, &second, sizeof second),
                 MMSYSERR_NOERROR);
        QCOMPARE(services->waveOutWrite(fileHandle, &second, sizeof second), MMSYSERR_NOERROR);
        std::this_thread::sleep_for(200ms);
    }
    // Unlike a reset, ending the services posts nothing for a block still in play: whoever would
    // receive the message may be going away as well.
    QCOMPARE(target.posts().size(), std::size_t(0));
}

void TestAlsaServices::stoppedServerHoldsNothing_data() {
    AddServerColumns();
    QTest::addColumn<bool>("resetFirst");
    for (const TestServer& server : kServers) {
        // The bool goes onto the row returned by AddServerRow and fills the fifth column, which is
        // why that column is added after the four of AddServerColumns.
        AddServerRow(server, ": reset, close, then the services go") << true;
        AddServerRow(server, ": the services go while it plays") << false;
    }
}

// A sound server that stops answering (stopped, not dead) holds the playback thread inside the
// plugin; reset, close and the end of the services still return within half a second, the
// block's one message is posted, and the thread lets go once the server answers again.
void TestAlsaServices::stoppedServerHoldsNothing() {
    FETCH_SERVER();
    QFETCH(bool, resetFirst);
    using Clock = std::chrono::steady_clock;
    auto millisSince = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    // FETCH_SERVER has already skipped the row if the variable is empty. That matters, because an
    // empty one would read as 0, and kill with 0 signals the test's own process group.
    const auto server = static_cast<pid_t>(qEnvironmentVariableIntValue(serverPid.constData()));
    // Taken before the services exist, so the number includes no thread of theirs, and the final
    // check can tell whether the thread left behind is gone.
    const qsizetype threads = CountOf("task");
    RecordingTarget target;
    std::vector<std::int16_t> block = PatternBlock(44100);
    WAVEHDR header = Header(block, WHDR_BEGINLOOP | WHDR_ENDLOOP, 36000);
    auto services = std::make_unique<LinuxServices>();
    const WAVEFORMATEX format = StereoFormat(44100);
    HWAVEOUT hwo = nullptr;
    QCOMPARE(services->waveOutOpen(&hwo, DeviceIdOf(*services, pcmName.toStdString()), &format,
                                   &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    QCOMPARE(services->waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services->waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QTRY_VERIFY(services->framesWritten(hwo) > 0);
    std::this_thread::sleep_for(200ms);
    // Wakes the server on each way out of the test, failed checks included, since a stopped server
    // would hold up the tests after this one. It is declared after the services and so destroyed
    // before them, and they do not have to end against a stopped server. A second SIGCONT to a
    // running process does nothing.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};
    QCOMPARE(::kill(server, SIGSTOP), 0);
    // Time for the server to come to a halt and for the playback thread to get stuck waiting on
    // it.
    std::this_thread::sleep_for(100ms);

    if (resetFirst) {
        auto start = Clock::now();
        QCOMPARE(services->waveOutReset(hwo), MMSYSERR_NOERROR);
        const auto resetMillis = millisSince(start);
        QVERIFY2(resetMillis < 500, qPrintable(QString("reset took %1 ms").arg(resetMillis)));
        // The message is there although the playback thread cannot move, so the reset does not
        // depend on that thread to finish the block.
        QCOMPARE(target.posts().size(), std::size_t(1));
        QCOMPARE(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        char failure[MAXERRORLENGTH] = "x";
        QCOMPARE(services->waveOutGetBlockFailureA(hwo, failure, sizeof failure), MMSYSERR_NOERROR);
        QCOMPARE(failure, ""); // stopped on request: no failure to tell
        QCOMPARE(services->waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
        start = Clock::now();
        QCOMPARE(services->waveOutClose(hwo), MMSYSERR_NOERROR);
        const auto closeMillis = millisSince(start);
        QVERIFY2(closeMillis < 500, qPrintable(QString("close took %1 ms").arg(closeMillis)));
    }
    const auto start = Clock::now();
    // This is unique_ptr's reset: it destroys the services and has nothing to do with
    // waveOutReset.
    services.reset();
    const auto endMillis = millisSince(start);
    QVERIFY2(endMillis < 500, qPrintable(QString("the services took %1 ms to go").arg(endMillis)));
    std::this_thread::sleep_for(300ms);
    // With a reset first, the block's one message is already out. Without it, the block was still
    // playing when the services went, and no message is due, as in
    // destructionWhilePlayingStopsCleanly.
    QCOMPARE(target.posts().size(), std::size_t(resetFirst ? 1 : 0));

    // Once the server answers again, the thread left behind finishes and is gone. (A thread of
    // an earlier case's plugin may end on its own meanwhile: the count may fall below the start.)
    QCOMPARE(::kill(server, SIGCONT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(CountOf("task") <= threads, 10000);
    // Counted again now that the thread has let go, because it must not post a late message for a
    // block whose owner is gone.
    QCOMPARE(target.posts().size(), std::size_t(resetFirst ? 1 : 0));
}

void TestAlsaServices::errorTextsSayWhatFailed() {
    LinuxServices services;
    char text[MAXERRORLENGTH];
    for (MMRESULT code : {MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED, MMSYSERR_INVALHANDLE,
                          MMSYSERR_NODRIVER, MMSYSERR_NOMEM, MMSYSERR_INVALPARAM, WAVERR_BADFORMAT,
                          WAVERR_STILLPLAYING, WAVERR_UNPREPARED}) {
        QCOMPARE(services.waveOutGetErrorTextA(code, text, sizeof text), MMSYSERR_NOERROR);
        QVERIFY(std::strlen(text) > 10);
    }
    // A number that stands for no known result is refused with its own code and not given some
    // general text.
    QCOMPARE(services.waveOutGetErrorTextA(999, text, sizeof text), MMSYSERR_BADERRNUM);
}

// Runs with a QCoreApplication, so the tests need no display. The .moc file has to be included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAlsaServices)
#include "tst_alsa_services.moc"
