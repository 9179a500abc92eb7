// Which devices the layer lists and the names it gives them, against ALSA's real configuration:
// a sound server's device is listed only while its server answers, and a long name is cut
// between characters.
#include "alsa_endpoints.h"
#include "fixed_field.h"
#include "linux_services.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using vantor::Direction;

namespace {

// A unix socket bound at a path; listening, it stands in for a running server, closed it is
// the file a server that died leaves behind.
class StandInSocket {
public:
    StandInSocket(const QString& path, bool listening) : path_(path) {
        // bind() creates the socket's file but not the directories above it, and paths such as
        // {dir}/pulse/native need one.
        QDir().mkpath(QFileInfo(path).path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toLocal8Bit();
        std::copy(bytes.begin(), bytes.end(), address.sun_path);
        // The steps run in order and stop at the first that fails. A socket meant to answer counts
        // as bound only if listen() worked as well; for a stale one bind() is enough.
        bound_ = fd_ >= 0 && bytes.size() < static_cast<qsizetype>(sizeof address.sun_path) &&
                 ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 (!listening || ::listen(fd_, 4) == 0);
        // Closing the descriptor does not remove the file. The path stays, and a connection to it
        // is refused, just as with a server that died.
        if (!listening && fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~StandInSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        // The file outlives the descriptor, so it has to be removed by itself, for the stale
        // sockets as well.
        QFile::remove(path_);
    }
    StandInSocket(const StandInSocket&) = delete;
    StandInSocket& operator=(const StandInSocket&) = delete;
    bool bound() const { return bound_; }

private:
    QString path_;
    int fd_ = -1;
    bool bound_ = false;
};

// Sets the variables that say where the sound servers are for as long as it lives; the ones it
// is not given are unset.
class ServerEnvironment {
public:
    explicit ServerEnvironment(const std::map<QByteArray, QByteArray>& values) {
        // Only the variables named here are set, unset and restored. A test that needs another one
        // has to add it to this list, since a value for a name that is missing here is passed
        // over.
        for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR",
                                 "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "USERPROFILE"}) {
            if (qEnvironmentVariableIsSet(name)) {
                saved_[name] = qgetenv(name);
            } else {
                // Keeps "was not set" apart from "was set to nothing", so that the destructor can
                // bring back either state.
                saved_[name] = std::nullopt;
            }
            const auto value = values.find(name);
            if (value != values.end()) {
                qputenv(name, value->second);
            } else {
                // Unset and not left alone, so that the session the tests run in cannot lead the
                // layer to a server the row does not mention.
                qunsetenv(name);
            }
        }
    }
    ~ServerEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                qputenv(name.constData(), *value);
            } else {
                qunsetenv(name.constData());
            }
        }
    }
    ServerEnvironment(const ServerEnvironment&) = delete;
    ServerEnvironment& operator=(const ServerEnvironment&) = delete;

private:
    std::map<QByteArray, std::optional<QByteArray>> saved_;
};

// Asks the layer for its list at each call, so the answer belongs to the environment and sockets
// of that moment. The name must match in full: a longer name that contains "pulse" does not count.
bool Listed(Direction direction, const char* pcmName) {
    const auto endpoints = vantor::ListPcmEndpoints(direction);
    return std::any_of(endpoints.begin(), endpoints.end(),
                       [&](const vantor::Endpoint& e) { return e.pcmName == pcmName; });
}

} // namespace

class TestAlsaEndpoints : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listsServersThatAnswer_data();
    void listsServersThatAnswer();
    void listsTheTestServers_data();
    void listsTheTestServers();
    void dropsAServerThatDied();
    void cutsNamesBetweenCharacters_data();
    void cutsNamesBetweenCharacters();
    void fillsNameFieldsWithWholeCharacters();
};

void TestAlsaEndpoints::initTestCase() {
    // A daemon at this fixed path could be reached without any of the variables, and `pulse` would
    // then be listed in the rows that expect it to be gone. A skip in initTestCase skips the tests
    // of the whole class.
    if (QFile::exists("/run/pulse/native")) {
        QSKIP("a system-wide PulseAudio daemon runs on this machine");
    }
}

void TestAlsaEndpoints::listsServersThatAnswer_data() {
    // Variables to set ({dir} is a fresh directory), sockets that listen and sockets that no
    // longer answer, and whether `pulse` and `pipewire` are then listed.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("listening");
    QTest::addColumn<QStringList>("stale");
    QTest::addColumn<bool>("pulse");
    QTest::addColumn<bool>("pipewire");

    QTest::newRow("no server") << QStringList{"XDG_RUNTIME_DIR={dir}"} << QStringList{}
                               << QStringList{} << false << false;
    QTest::newRow("no runtime directory")
        << QStringList{} << QStringList{} << QStringList{} << false << false;
    QTest::newRow("both in the runtime directory")
        << QStringList{"XDG_RUNTIME_DIR={dir}"}
        << QStringList{"{dir}/pulse/native", "{dir}/pipewire-0"} << QStringList{} << true << true;
    QTest::newRow("both gone, their sockets left")
        << QStringList{"XDG_RUNTIME_DIR={dir}"} << QStringList{}
        << QStringList{"{dir}/pulse/native", "{dir}/pipewire-0"} << false << false;
    QTest::newRow("PULSE_SERVER unix:") << QStringList{"PULSE_SERVER=unix:{dir}/p"}
                                        << QStringList{"{dir}/p"} << QStringList{} << true << false;
    QTest::newRow("PULSE_SERVER path") << QStringList{"PULSE_SERVER={dir}/p"}
                                       << QStringList{"{dir}/p"} << QStringList{} << true << false;
    // The entries are separated by spaces, two of them here, and an entry may begin with a part in
    // braces that has to be passed over to find the address. The {x} reaches the layer as it
    // stands, because the test replaces {dir} alone.
    QTest::newRow("PULSE_SERVER list, the second answers")
        << QStringList{"PULSE_SERVER=unix:{dir}/gone  {x}unix:{dir}/p"} << QStringList{"{dir}/p"}
        << QStringList{"{dir}/gone"} << true << false;
    // Once PULSE_SERVER is set, it alone decides. A server that answers in the runtime directory
    // must not make up for a named one that is gone.
    QTest::newRow("PULSE_SERVER gone, runtime socket ignored")
        << QStringList{"PULSE_SERVER=unix:{dir}/gone", "XDG_RUNTIME_DIR={dir}"}
        << QStringList{"{dir}/pulse/native"} << QStringList{"{dir}/gone"} << false << false;
    QTest::newRow("PULSE_SERVER missing path") << QStringList{"PULSE_SERVER=unix:{dir}/missing"}
                                               << QStringList{} << QStringList{} << false << false;
    // Nothing has to listen at this address for the row to pass: a network server is taken at its
    // word, and the device is listed.
    QTest::newRow("PULSE_SERVER on the network, not probed")
        << QStringList{"PULSE_SERVER=tcp:localhost:4713"} << QStringList{} << QStringList{} << true
        << false;
    // The socket lies directly in this directory, without the `pulse` part used under
    // XDG_RUNTIME_DIR. The stale socket there would give the opposite answer, which shows that
    // this variable comes first.
    QTest::newRow("PULSE_RUNTIME_PATH")
        << QStringList{"PULSE_RUNTIME_PATH={dir}/pr", "XDG_RUNTIME_DIR={dir}"}
        << QStringList{"{dir}/pr/native"} << QStringList{"{dir}/pulse/native"} << true << false;
    QTest::newRow("PIPEWIRE_REMOTE path")
        << QStringList{"PIPEWIRE_REMOTE={dir}/pw"} << QStringList{"{dir}/pw"} << QStringList{}
        << false << true;
    // A value without a slash is the name of a socket inside the runtime directory, where the row
    // above gives a whole path.
    QTest::newRow("PIPEWIRE_REMOTE name")
        << QStringList{"PIPEWIRE_REMOTE=other-0", "XDG_RUNTIME_DIR={dir}"}
        << QStringList{"{dir}/other-0"} << QStringList{} << false << true;
    QTest::newRow("PIPEWIRE_RUNTIME_DIR first")
        << QStringList{"PIPEWIRE_RUNTIME_DIR={dir}/pwr", "XDG_RUNTIME_DIR={dir}"}
        << QStringList{"{dir}/pwr/pipewire-0"} << QStringList{"{dir}/pipewire-0"} << false << true;
}

void TestAlsaEndpoints::listsServersThatAnswer() {
    QFETCH(QStringList, environment);
    QFETCH(QStringList, listening);
    QFETCH(QStringList, stale);
    QFETCH(bool, pulse);
    QFETCH(bool, pipewire);

    // Socket paths are short: /tmp, not the test's working directory.
    QTemporaryDir dir(QDir::tempPath() + "/vantor-ep-XXXXXX");
    QVERIFY(dir.isValid());
    auto expand = [&](QString text) { return text.replace("{dir}", dir.path()); };
    // Held through pointers because a StandInSocket cannot be copied or moved. They live until the
    // end of the test, so the sockets are still there when the lists are read.
    std::vector<std::unique_ptr<StandInSocket>> sockets;
    for (const QString& path : listening) {
        sockets.push_back(std::make_unique<StandInSocket>(expand(path), true));
        QVERIFY(sockets.back()->bound());
    }
    for (const QString& path : stale) {
        sockets.push_back(std::make_unique<StandInSocket>(expand(path), false));
        QVERIFY(sockets.back()->bound());
    }
    std::map<QByteArray, QByteArray> values;
    for (const QString& assignment : environment) {
        // Splits at the first equals sign, so "PULSE_SERVER=unix:{dir}/p" gives the name
        // PULSE_SERVER and the value unix:{dir}/p. Only the value has {dir} filled in.
        const qsizetype equals = assignment.indexOf('=');
        values[assignment.left(equals).toLatin1()] =
            expand(assignment.mid(equals + 1)).toLocal8Bit();
    }
    const ServerEnvironment scope(values);

    for (const Direction direction : {Direction::Output, Direction::Input}) {
        QCOMPARE(Listed(direction, "pulse"), pulse);
        QCOMPARE(Listed(direction, "pipewire"), pipewire);
    }
}

void TestAlsaEndpoints::listsTheTestServers_data() {
    QTest::addColumn<QByteArray>("pulseServer");
    // The rows hold the name of the variable that contains the server's address and not the
    // address itself. The test reads it, and skips the row if it is empty.
    QTest::newRow("PulseAudio daemon") << QByteArray("VANTOR_PULSEAUDIO_SERVER");
    QTest::newRow("pipewire-pulse") << QByteArray("VANTOR_PIPEWIRE_PULSE_SERVER");
}

// The servers of scripts/audio-env: both devices are there whichever server `pulse` reaches.
void TestAlsaEndpoints::listsTheTestServers() {
    QFETCH(QByteArray, pulseServer);
    if (qEnvironmentVariableIsEmpty(pulseServer.constData()) ||
        qEnvironmentVariableIsEmpty("VANTOR_PIPEWIRE_SOCKET")) {
        QSKIP("run under `source scripts/audio-env` with PipeWire");
    }
    // The values are read before the scope below is made, since that unsets the variables it is
    // not given. XDG_RUNTIME_DIR is handed on so that the PipeWire socket can still be found.
    std::map<QByteArray, QByteArray> values{{"PULSE_SERVER", qgetenv(pulseServer.constData())},
                                            {"XDG_RUNTIME_DIR", qgetenv("XDG_RUNTIME_DIR")}};
    const ServerEnvironment scope(values);
    QVERIFY(Listed(Direction::Output, "pulse"));
    QVERIFY(Listed(Direction::Output, "pipewire"));
}

// A PulseAudio daemon of the test's own: listed while it runs; killed, it leaves its socket
// behind, and the device goes.
void TestAlsaEndpoints::dropsAServerThatDied() {
    QTemporaryDir dir(QDir::tempPath() + "/vantor-ep-XXXXXX");
    QVERIFY(dir.isValid());
    const QString socket = dir.path() + "/native";
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The daemon gets the temporary directory as its home and runtime directory, which keeps its
    // files apart from those of the user's own sound server.
    env.insert("HOME", dir.path());
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.remove("PULSE_SERVER");
    server.setProcessEnvironment(env);
    // The daemon runs in the foreground as a child that can be killed, loads just the two modules
    // named here, and does not leave for want of clients. The null sink gives it an output without
    // any hardware, and the socket is put at a path the test knows.
    server.start("pulseaudio",
                 {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--log-target=file:" + dir.path() + "/log", "-L",
                  "module-null-sink sink_name=dying", "-L",
                  "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"});
    QVERIFY(server.waitForStarted(5000));
    const ServerEnvironment scope({{"PULSE_SERVER", "unix:" + socket.toLocal8Bit()}});
    // The daemon needs time to start. The wait is in two steps, so a failure tells whether the
    // socket did not appear or the server behind it did not answer.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(Listed(Direction::Output, "pulse"), 20000);

    // kill() ends the process without giving it a chance to clean up. A polite end could remove
    // the socket, and the test needs it left behind.
    server.kill();
    QVERIFY(server.waitForFinished(5000));
    // Without the file the last check would pass for the wrong reason, as the device of a missing
    // socket is not listed either.
    QVERIFY2(QFile::exists(socket), "a killed server leaves its socket");
    QVERIFY(!Listed(Direction::Output, "pulse"));
}

void TestAlsaEndpoints::cutsNamesBetweenCharacters_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("fieldSize");
    QTest::addColumn<QByteArray>("fitted");

    // A field of 32 holds 31 bytes and the closing zero. The rows put a character of 2, 3 or 4
    // bytes just before that limit or across it. After these 30 bytes a 2-byte character would
    // need byte 32, so it is dropped whole.
    const QByteArray a30(30, 'a');
    QTest::newRow("fits") << QByteArray("Output") << 32 << QByteArray("Output");
    QTest::newRow("31 bytes fit") << QByteArray(31, 'a') << 32 << QByteArray(31, 'a');
    QTest::newRow("ASCII cut") << QByteArray(40, 'a') << 32 << QByteArray(31, 'a');
    QTest::newRow("2-byte char ends at 31") << a30 + "\u00e9" << 32 << a30;
    QTest::newRow("2-byte char fits")
        << QByteArray(29, 'a') + "\u00e9b" << 32 << QByteArray(29, 'a') + "\u00e9";
    QTest::newRow("3-byte char at 30")
        << QByteArray(29, 'a') + "\u20acb" << 32 << QByteArray(29, 'a');
    QTest::newRow("3-byte char at 31") << a30 + "\u20ac" << 32 << a30;
    QTest::newRow("4-byte char at 28")
        << QByteArray(28, 'a') + "\U0001F50A" << 32 << QByteArray(28, 'a');
    QTest::newRow("4-byte char fits")
        << QByteArray(27, 'a') + "\U0001F50Ab" << 32 << QByteArray(27, 'a') + "\U0001F50A";
    // Forty bytes, of which 31 would fit. The last of those is half a character, so 15 characters,
    // 30 bytes, remain.
    QTest::newRow("all 2-byte chars")
        << QString(20, QChar(0x00e9)).toUtf8() << 32 << QString(15, QChar(0x00e9)).toUtf8();
    // Three bytes of room hold one character of 2 bytes, and the third byte stays unused.
    QTest::newRow("short field") << QByteArray("\u00e9\u00e9") << 4 << QByteArray("\u00e9");
    QTest::newRow("no room") << QByteArray("abc") << 1 << QByteArray();
    // 0x80 only continues a character in UTF-8 and cannot begin one. Stepping back to the start of
    // a character would find none and lose the whole name, so such a name is cut at 31 bytes.
    QTest::newRow("not UTF-8: cut plainly")
        << QByteArray(40, '\x80') << 32 << QByteArray(31, '\x80');
}

void TestAlsaEndpoints::cutsNamesBetweenCharacters() {
    QFETCH(QByteArray, name);
    QFETCH(int, fieldSize);
    QFETCH(QByteArray, fitted);
    QCOMPARE(QByteArray::fromStdString(vantor::FitName(name.toStdString(), fieldSize)), fitted);
}

// Through the layer's own name fields: a configured output and input whose name's 31st byte
// falls inside a character.
void TestAlsaEndpoints::fillsNameFieldsWithWholeCharacters() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("long-names.conf");
    const QByteArray name = QString("Sortie num\u00e9rique tr\u00e8s grand \u00e9cran").toUtf8();
    // The text up to and including the space after "grand" is 30 bytes, as the two accented
    // letters take 2 bytes each. The next letter would fill bytes 31 and 32, so it is left out,
    // and the space before it stays.
    const QByteArray expected = "Sortie num\u00e9rique tr\u00e8s grand ";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The system's ALSA configuration is included first, and two null devices are added to it.
    // They need no hardware, and the mark at the end of each description says whether it is an
    // output or an input.
    file.write("<" VANTOR_SYSTEM_ALSA_CONF ">\n"
               "pcm.long_out { type null hint.description \"" +
               name + "|IOIDOutput\" }\npcm.long_in { type null hint.description \"" + name +
               "|IOIDInput\" }\n");
    file.close();
    const QByteArray original = qgetenv("ALSA_CONFIG_PATH");
    qputenv("ALSA_CONFIG_PATH", path.toLocal8Bit());
    // Made after the variable is set, so that the device lists come from the file written above.
    vantor::LinuxServices services;
    QList<QByteArray> outputs;
    for (UINT id = 0; id < services.waveOutGetNumDevs(); ++id) {
        WAVEOUTCAPSA caps{};
        QCOMPARE(services.waveOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        // Reads the field up to its closing zero, so the comparison covers what a program sees as
        // the name.
        outputs << QByteArray(caps.szPname);
    }
    QList<QByteArray> inputs;
    for (UINT id = 0; id < services.waveInGetNumDevs(); ++id) {
        WAVEINCAPSA caps{};
        QCOMPARE(services.waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        inputs << QByteArray(caps.szPname);
    }
    qputenv("ALSA_CONFIG_PATH", original);

    // The machine's own devices may be listed as well, so the name is searched for among all of
    // them. On a failure the message shows every name that was found.
    QVERIFY2(outputs.contains(expected), outputs.join(" / ").constData());
    QVERIFY2(inputs.contains(expected), inputs.join(" / ").constData());
}

QTEST_GUILESS_MAIN(TestAlsaEndpoints)
#include "tst_alsa_endpoints.moc"
