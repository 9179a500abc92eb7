// The sound server's own devices as libpulse lists them, on PulseAudio and on pipewire-pulse:
// every null sink by its description, the default first, monitors marked, and a listing that
// gives up in time on a server that has stopped (stalled) and tells it from one that is gone.
#include "pulse_endpoints.h"
#include "pulse_sinks.h"
#include "stopped_server.h"

#include <QElapsedTimer>
#include <QtTest>

#include <QTemporaryDir>

#include <algorithm>

using vantor::PulseDevice;
using vantor::PulseInventory;
using vantor::QueryPulseServer;
using vantor::ServerState;

namespace {

QStringList Names(const std::vector<PulseDevice>& devices) {
    QStringList names;
    for (const PulseDevice& device : devices) {
        names << QString::fromStdString(device.name);
    }
    return names;
}

const PulseDevice* Find(const std::vector<PulseDevice>& devices, const QString& name) {
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const PulseDevice& d) {
        return d.name == name.toStdString();
    });
    return found == devices.end() ? nullptr : &*found;
}

// Lists until `ready` holds: a server takes a moment to show a new default or a new sink.
PulseInventory ListUntil(const std::function<bool(const PulseInventory&)>& ready) {
    PulseInventory inventory;
    for (int attempt = 0; attempt < 100; ++attempt) {
        inventory = QueryPulseServer(std::chrono::seconds(10));
        if (inventory.answered() && ready(inventory)) {
            break;
        }
        QTest::qWait(100);
    }
    return inventory;
}

} // namespace

class TestPulseEndpoints : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listsEverySinkDefaultFirst_data();
    void listsEverySinkDefaultFirst();
    void noServer_data();
    void noServer();
    void stoppedServerCostsTheWaitOnly_data();
    void stoppedServerCostsTheWaitOnly();
};

void TestPulseEndpoints::initTestCase() {
    if (qEnvironmentVariableIsEmpty("VANTOR_PIPEWIRE_PULSE_SERVER")) {
        QSKIP("needs both sound servers of scripts/audio-env");
    }
}

void TestPulseEndpoints::listsEverySinkDefaultFirst_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("serverKind");
    QTest::newRow("PulseAudio") << "pulseaudio"
                                << "pulseaudio";
    QTest::newRow("pipewire-pulse") << "pipewire-pulse"
                                    << "PipeWire";
}

void TestPulseEndpoints::listsEverySinkDefaultFirst() {
    QFETCH(QString, server);
    QFETCH(QString, serverKind);
    const PulseServerScope scope(PulseServerAddress(server));
    NullSinks sinks(PulseServerAddress(server));
    QVERIFY(sinks.add("vantor_one", "Vantor One"));
    QVERIFY(sinks.add("vantor_two", "Vantor Two"));
    QVERIFY(sinks.add("vantor_three", "Vantor Three"));
    QVERIFY(Pactl(sinks.address(), {"set-default-sink", "vantor_two"}));
    QVERIFY(Pactl(sinks.address(), {"set-default-source", "vantor_three.monitor"}));

    const PulseInventory inventory = ListUntil([](const PulseInventory& i) {
        return i.sinks.size() >= 4 && i.sinks.front().name == "vantor_two" && !i.sources.empty() &&
               i.sources.front().name == "vantor_three.monitor";
    });
    QVERIFY2(inventory.answered(), inventory.error.c_str());
    QVERIFY(QString::fromStdString(inventory.serverName).contains(serverKind));
    QCOMPARE(vantor::IsPipeWireServer(inventory), server == "pipewire-pulse");
    QCOMPARE(QString::fromStdString(inventory.defaultSink), QString("vantor_two"));
    // The default first, the others in the order the server gives them (the order of loading).
    const QStringList sinkNames = Names(inventory.sinks);
    QCOMPARE(sinkNames.first(), QString("vantor_two"));
    QVERIFY(sinkNames.indexOf("vantor_null") < sinkNames.indexOf("vantor_one"));
    QVERIFY(sinkNames.indexOf("vantor_one") < sinkNames.indexOf("vantor_three"));
    QCOMPARE(Find(inventory.sinks, "vantor_one")->description, std::string("Vantor One"));
    QCOMPARE(Find(inventory.sinks, "vantor_three")->description, std::string("Vantor Three"));
    QVERIFY(!Find(inventory.sinks, "vantor_one")->monitor);

    // Each sink's monitor is an input, marked as one and named for its sink.
    QCOMPARE(QString::fromStdString(inventory.sources.front().name),
             QString("vantor_three.monitor"));
    for (const char* sinkName : {"vantor_one", "vantor_two", "vantor_three"}) {
        const QString sink = sinkName;
        const PulseDevice* monitor = Find(inventory.sources, sink + ".monitor");
        QVERIFY2(monitor != nullptr, qPrintable(sink));
        QVERIFY(monitor->monitor);
        QVERIFY2(QString::fromStdString(monitor->description).startsWith("Monitor of Vantor "),
                 monitor->description.c_str());
    }
}

void TestPulseEndpoints::noServer_data() {
    QTest::addColumn<bool>("socketLeftBehind");
    QTest::newRow("no socket") << false;
    QTest::newRow("socket left behind") << true;
}

// A server that is gone, its socket file removed or left behind with nothing listening on it:
// its devices leave the list.
void TestPulseEndpoints::noServer() {
    QFETCH(bool, socketLeftBehind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath("native"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    if (socketLeftBehind) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    const PulseServerScope scope("unix:" + path);
    const PulseInventory inventory = QueryPulseServer();
    ::close(fd);
    QCOMPARE(inventory.state, ServerState::Gone);
    QVERIFY(inventory.sinks.empty() && inventory.sources.empty());
    QVERIFY(!inventory.error.empty());
}

void TestPulseEndpoints::stoppedServerCostsTheWaitOnly_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("fullQueue");
    for (const bool full : {false, true}) {
        const char* state = full ? "queue full" : "connection held";
        QTest::addRow("PulseAudio, %s", state) << "pulseaudio" << full;
        QTest::addRow("pipewire-pulse, %s", state) << "pipewire-pulse" << full;
    }
}

// A server that has stopped takes the connection into its queue and never answers, or, once
// that queue is full, refuses it at once: either way it is stalled, not gone, and the listing
// ends by its deadline.
void TestPulseEndpoints::stoppedServerCostsTheWaitOnly() {
    QFETCH(QString, server);
    QFETCH(bool, fullQueue);
    const qint64 pid = PulseServerPid(server);
    QVERIFY(pid > 0);
    const PulseServerScope scope(PulseServerAddress(server));
    QVERIFY(QueryPulseServer(std::chrono::seconds(10)).answered());
    PulseInventory inventory;
    qint64 took = 0;
    {
        const StoppedServer stopped(static_cast<pid_t>(pid));
        QVERIFY(stopped.stopped());
        const FullConnectionQueue queue(fullQueue ? PulseServerAddress(server) : QByteArray());
        QCOMPARE(queue.full(), fullQueue);
        QElapsedTimer timer;
        timer.start();
        inventory = QueryPulseServer(std::chrono::milliseconds(300));
        took = timer.elapsed();
    }
    QCOMPARE(inventory.state, ServerState::Stalled);
    QVERIFY(inventory.sinks.empty());
    // The bound itself is what matters; the margin is for a busy machine.
    QVERIFY2(took < 3000, qPrintable(QString::number(took)));
    QTRY_VERIFY_WITH_TIMEOUT(QueryPulseServer(std::chrono::seconds(10)).answered(), 30000);
}

QTEST_GUILESS_MAIN(TestPulseEndpoints)
#include "tst_pulse_endpoints.moc"
