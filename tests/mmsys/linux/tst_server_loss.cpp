// A sound server that dies in the middle of a looped block, on PipeWire: a second test
// environment of its own (scripts/audio-env in a child shell) whose server is killed while the
// tone loops. The block must end, once, with the reason kept.
#include "linux_services.h"
#include "recording_target.h"
#include "stereo_format.h"

#include <QProcess>
#include <QtTest>

#include <csignal>
#include <thread>

using namespace std::chrono_literals;
using vantor::LinuxServices;

namespace {

// scripts/audio-env in a child shell that prints its variables and then waits for its input to
// close; the shell's exit stops every server it started.
class SecondEnvironment {
public:
    bool start() {
        shell_.start("bash", {"-c", "source \"$1\" && env && echo READY && cat >/dev/null", "env",
                              QString(VANTOR_SOURCE_DIR) + "/scripts/audio-env"});
        if (!shell_.waitForStarted(5000)) {
            return false;
        }
        QByteArray output;
        while (!output.contains("READY\n")) {
            if (!shell_.waitForReadyRead(60000)) {
                return false;
            }
            output += shell_.readAllStandardOutput();
        }
        for (const QByteArray& line : output.split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0) {
                values_[line.left(equals)] = line.mid(equals + 1);
            }
        }
        return true;
    }
    QByteArray value(const char* name) const { return values_.value(name); }
    ~SecondEnvironment() {
        if (shell_.state() != QProcess::NotRunning) {
            shell_.closeWriteChannel();
            if (!shell_.waitForFinished(30000)) {
                shell_.kill();
                shell_.waitForFinished(5000);
            }
        }
    }

private:
    QProcess shell_;
    QMap<QByteArray, QByteArray> values_;
};

// Sets variables for as long as it lives.
class Variables {
public:
    explicit Variables(const QMap<QByteArray, QByteArray>& values) {
        for (auto it = values.begin(); it != values.end(); ++it) {
            saved_[it.key()] = qgetenv(it.key().constData());
            qputenv(it.key().constData(), it.value());
        }
    }
    ~Variables() {
        for (auto it = saved_.begin(); it != saved_.end(); ++it) {
            qputenv(it.key().constData(), it.value());
        }
    }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

private:
    QMap<QByteArray, QByteArray> saved_;
};

UINT DeviceIdOf(LinuxServices& services, const QByteArray& pcm) {
    for (UINT id = 0; id < services.waveOutGetNumDevs(); ++id) {
        if (services.outputPcmName(id) == pcm.toStdString()) {
            return id;
        }
    }
    return WAVE_MAPPER;
}

} // namespace

class TestServerLoss : public QObject {
    Q_OBJECT

private slots:
    void serverDeathEndsTheBlock_data();
    void serverDeathEndsTheBlock();
};

void TestServerLoss::serverDeathEndsTheBlock_data() {
    QTest::addColumn<QByteArray>("pcm");
    QTest::addColumn<QByteArray>("killed"); // the variable holding the PID of the server to kill
    QTest::newRow("pulse, pipewire-pulse dies")
        << QByteArray("pulse") << QByteArray("VANTOR_PIPEWIRE_PULSE_PID");
    QTest::newRow("pulse, PipeWire dies")
        << QByteArray("pulse") << QByteArray("VANTOR_PIPEWIRE_PID");
    QTest::newRow("pipewire, PipeWire dies")
        << QByteArray("pipewire") << QByteArray("VANTOR_PIPEWIRE_PID");
}

void TestServerLoss::serverDeathEndsTheBlock() {
    QFETCH(QByteArray, pcm);
    QFETCH(QByteArray, killed);
    if (qEnvironmentVariableIsEmpty("VANTOR_PIPEWIRE_PID")) {
        QSKIP("run under `source scripts/audio-env` with PipeWire");
    }
    SecondEnvironment second;
    QVERIFY2(second.start(), "a second test environment starts");
    const pid_t pid = second.value(killed).toInt();
    QVERIFY(pid > 0);
    // Both PCMs of this process reach the second environment's PipeWire.
    const Variables reach({{"PULSE_SERVER", second.value("VANTOR_PIPEWIRE_PULSE_SERVER")},
                           {"XDG_RUNTIME_DIR", second.value("XDG_RUNTIME_DIR")}});

    LinuxServices services;
    const UINT id = DeviceIdOf(services, pcm);
    QVERIFY(id != WAVE_MAPPER);
    const WAVEFORMATEX format = StereoFormat(44100);
    RecordingTarget target;
    HWAVEOUT hwo = nullptr;
    QCOMPARE(services.waveOutOpen(&hwo, id, &format, &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    std::vector<std::int16_t> block(44100 * 2, 1000);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(block.data());
    header.dwBufferLength = 44100 * 4;
    header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    header.dwLoops = 36000;
    QCOMPARE(services.waveOutPrepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutWrite(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QTRY_VERIFY_WITH_TIMEOUT(services.framesWritten(hwo) > 44100 / 2, 10000);

    QCOMPARE(::kill(pid, SIGKILL), 0);
    QVERIFY2(target.waitFor(1, 10s), "the block ends when its server dies");
    std::this_thread::sleep_for(200ms); // a second completion would show now
    QCOMPARE(target.posts().size(), std::size_t(1));
    QCOMPARE(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    QVERIFY(!services.lastAlsaError(hwo).empty());
    QCOMPARE(services.waveOutUnprepareHeader(hwo, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutClose(hwo), MMSYSERR_NOERROR);
}

QTEST_GUILESS_MAIN(TestServerLoss)
#include "tst_server_loss.moc"
