// REAL ALSA: the main window over LinuxServices and the virtual devices of the test audio
// environment (run inside `source scripts/audio-env`). "Play sound" must put exactly the
// synthesised block, scaled by the slider's volume, into the file PCM's capture.
#include "CapabilitiesForm.h"
#include "app_test_support.h"
#include "check_output_dialog.h"
#include "linux_services.h"
#include "process_threads.h"
#include "pulse_sinks.h"
#include "startup.h"
#include "stopped_server.h"
#include "tone.h"
#include "volume_gain.h"
#include "wave16.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include <QDir>
#include <QProcess>
#include <QTimer>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include <signal.h>

class TestWave16Alsa : public QObject {
    Q_OBJECT
private slots:
    void playSoundWritesScaledBlock();
    void deviceFailingMidLoopIsTold();
    void stoppedServerHoldsNoButton();
    void startAndCapabilitiesOnStoppedServer_data();
    void startAndCapabilitiesOnStoppedServer();
    void programEndsWhileServerStopped();
    void checkDialogTellsTheSink_data();
    void checkDialogTellsTheSink();

private:
    void runProgramAndStopServer();
};

namespace {

TForm1& ShowOn(TForm1& form, const QString& deviceName) {
    Form1 = &form;
    form.show();
    auto* combo = form.findChild<QComboBox*>("DeviceSelectCombo");
    combo->setCurrentIndex(combo->findText(deviceName));
    return form;
}

QStringList Entries(const QComboBox& combo) {
    QStringList entries;
    for (int i = 0; i < combo.count(); ++i) {
        entries << combo.itemText(i);
    }
    return entries;
}

// The report as the Capabilities command shows it.
QString ShowCapabilities(TForm1& form, TForm2& dialog) {
    QTimer::singleShot(0, &dialog, [&] {
        QTRY_VERIFY(dialog.isVisible());
        dialog.accept();
    });
    form.findChild<QAction*>("Devicecapabilities1")->trigger();
    return dialog.Memo1().toPlainText();
}

// Presses Check in the check dialog that the window has opened, and closes it when the check has
// finished (or, after a failed step here, at once, so that the window's exec returns). Gives
// what the dialog showed and whether it said passed.
void CheckInOpenDialog(QString& text, QList<bool>& passed) {
    struct CloseDialog {
        ~CloseDialog() {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        }
    } close;
    QTRY_VERIFY(qobject_cast<CheckOutputDialog*>(QApplication::activeModalWidget()) != nullptr);
    auto* dialog = qobject_cast<CheckOutputDialog*>(QApplication::activeModalWidget());
    QSignalSpy finished(dialog, &CheckOutputDialog::checkFinished);
    QPushButton* check = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->accessibleName() == "Check") {
            check = button;
        }
    }
    QVERIFY(check != nullptr && check->isEnabled());
    QTest::mouseClick(check, Qt::LeftButton);
    // Two channels of a second each, the way back and the devices' opening: far less than this.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QTRY_VERIFY(!dialog->running());
    passed << finished[0][0].toBool();
    text = dialog->resultText();
}

qsizetype ThreadCount() {
    return NonQtThreadCount();
}

} // namespace

void TestWave16Alsa::playSoundWritesScaledBlock() {
    const QString captureDir = qEnvironmentVariable("VANTOR_CAPTURE_DIR");
    QVERIFY2(!captureDir.isEmpty() && qEnvironmentVariableIsSet("ALSA_CONFIG_PATH"),
             "VANTOR_CAPTURE_DIR and ALSA_CONFIG_PATH are missing: run inside "
             "`source scripts/audio-env` (scripts/test does)");
    const QString capture = captureDir + "/vantor_out_a.raw";
    QFile::remove(capture);

    vantor::LinuxServices services;
    TForm1 form(services);
    Form1 = &form;
    form.show();
    auto* combo = form.findChild<QComboBox*>("DeviceSelectCombo");
    const int device = combo->findText("Vantor Test Output A");
    QVERIFY2(device >= 0, "the virtual device \"Vantor Test Output A\" is not listed");
    combo->setCurrentIndex(device);

    QTest::mouseClick(form.findChild<QPushButton*>("PlayButton"), Qt::LeftButton);
    QCOMPARE(form.playing(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(form.playing(), 0, 30000);
    Form1 = nullptr;

    // What the device should have received: the tone at the slider's default level.
    const int position = form.findChild<QSlider*>("AttenTrack")->value();
    QCOMPARE(position, 10);
    const uint32_t volume = VolumeWord(position);
    QCOMPARE(volume, 0xAAAAAAAAu);
    auto tone = std::make_unique<std::array<int16_t, 2 * MaxSampleFrames>>();
    SynthesizeTone(44100, "250", "32000", ChannelChoice::Both, *tone);
    QByteArray expected(2 * MaxSampleFrames * 2, '\0');
    auto* out = reinterpret_cast<int16_t*>(expected.data());
    for (int frame = 0; frame < MaxSampleFrames; ++frame) {
        out[2 * frame] = vantor::ScaleSample((*tone)[2 * frame], vantor::LeftLevel(volume));
        out[2 * frame + 1] =
            vantor::ScaleSample((*tone)[2 * frame + 1], vantor::RightLevel(volume));
    }

    QFile file(capture);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable("no capture at " + capture));
    const QByteArray played = file.readAll();
    QCOMPARE(played.size(), expected.size());
    QVERIFY(played == expected);
}

// A device that fails in the middle of a loop: the block is released as after any end, and
// then a box says that the tone stopped and why.
void TestWave16Alsa::deviceFailingMidLoopIsTold() {
    const QByteArray config = qgetenv("ALSA_CONFIG_PATH");
    qputenv("ALSA_CONFIG_PATH", config + ":" + VANTOR_FAULTS_CONF);
    qputenv("VANTOR_ALSA_PLUGIN", VANTOR_FAULT_PLUGIN);
    vantor::test::BoxWatcher boxes;
    {
        vantor::LinuxServices services;
        TForm1 form(services);
        ShowOn(form, "Vantor Failing Midway");
        QTest::mouseClick(form.findChild<QPushButton*>("StartButton"), Qt::LeftButton);
        QCOMPARE(form.playing(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(form.playing(), 0, 10000);
        QTRY_COMPARE(boxes.boxes().size(), std::size_t{1});
        Form1 = nullptr;
    }
    qputenv("ALSA_CONFIG_PATH", config);
    const auto& box = boxes.boxes()[0];
    QCOMPARE(box.caption, QString("Sound output stopped"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.startsWith("The audio device or its sound server reported an error. "
                                 "(writing to the device: "),
             qPrintable(box.text));
}

// The test server stops answering while a tone loops: Stop, closing the window and the end of
// the audio layer each return within half a second, and the window is idle again.
void TestWave16Alsa::stoppedServerHoldsNoButton() {
    const auto server = static_cast<pid_t>(qEnvironmentVariableIntValue("VANTOR_PULSE_PID"));
    QVERIFY2(server > 0, "VANTOR_PULSE_PID is set by scripts/audio-env");
    using Clock = std::chrono::steady_clock;
    auto millisSince = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};
    const qsizetype threads = ThreadCount();
    vantor::test::BoxWatcher boxes;
    auto services = std::make_unique<vantor::LinuxServices>();
    {
        TForm1 form(*services);
        ShowOn(form, "PulseAudio Sound Server");
        auto startStalled = [&] {
            QTest::mouseClick(form.findChild<QPushButton*>("StartButton"), Qt::LeftButton);
            QCOMPARE(form.playing(), 1);
            QTRY_VERIFY(services->framesWritten(form.waveOutHandle()) > 0);
            QCOMPARE(::kill(server, SIGSTOP), 0);
            QTest::qWait(100);
        };

        startStalled();
        auto start = Clock::now();
        QTest::mouseClick(form.findChild<QPushButton*>("StopButton"), Qt::LeftButton);
        const auto stopMillis = millisSince(start);
        QVERIFY2(stopMillis < 500, qPrintable(QString("Stop took %1 ms").arg(stopMillis)));
        QTRY_COMPARE(form.playing(), 0);
        QCOMPARE(::kill(server, SIGCONT), 0);

        startStalled();
        start = Clock::now();
        form.close();
        const auto closeMillis = millisSince(start);
        QVERIFY2(closeMillis < 500, qPrintable(QString("closing took %1 ms").arg(closeMillis)));
        Form1 = nullptr;
    }
    const auto start = Clock::now();
    services.reset();
    const auto endMillis = millisSince(start);
    QVERIFY2(endMillis < 500, qPrintable(QString("the audio layer took %1 ms").arg(endMillis)));
    QCOMPARE(::kill(server, SIGCONT), 0);
    QVERIFY(boxes.boxes().empty()); // stopped on request: nothing to tell
    // A library thread may end on its own meanwhile; none of ours may be left.
    QTRY_VERIFY_WITH_TIMEOUT(ThreadCount() <= threads, 10000);
}

void TestWave16Alsa::startAndCapabilitiesOnStoppedServer_data() {
    AddStoppedServerRows();
}

// The server stops answering before anything plays, holding new connections or, its queue
// full, refusing them: Start gives the window back with the open failure's box, and
// Capabilities shows its dialog, each long before the server's own time-out of about 30 s. The
// selector keeps the server's devices where they were, and the report is the one it showed
// while the server answered. After the server answers again, no thread is left behind.
void TestWave16Alsa::startAndCapabilitiesOnStoppedServer() {
    QFETCH(QByteArray, pidVariable);
    QFETCH(QByteArray, addressVariable);
    QFETCH(bool, fullQueue);
    const auto server = static_cast<pid_t>(qEnvironmentVariableIntValue(pidVariable.constData()));
    QVERIFY2(server > 0, "the server's PID is set by scripts/audio-env");
    const QByteArray pulseServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", qgetenv(addressVariable.constData()));
    using Clock = std::chrono::steady_clock;
    auto secondsSince = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Far below the 30 s that a call held by the stopped server takes; far above the bounded
    // wait, so that a busy machine passes.
    constexpr double Bound = 10.0;
    struct RestoreServer {
        QByteArray pulseServer;
        ~RestoreServer() { qputenv("PULSE_SERVER", pulseServer); }
    } restore{pulseServer};
    const qsizetype threads = ThreadCount();
    vantor::test::BoxWatcher boxes;
    {
        vantor::LinuxServices services;
        TForm1 form(services);
        TForm2 dialog;
        Form2 = &dialog;
        ShowOn(form, "PulseAudio Sound Server");
        auto* combo = form.findChild<QComboBox*>("DeviceSelectCombo");
        const int chosen = combo->currentIndex();
        QVERIFY(chosen >= 0);
        const QStringList entries = Entries(*combo);
        // Start sets the slider's level before it opens, and the report shows it.
        QCOMPARE(services.waveOutSetVolume(DeviceIdAsHandle(WAVE_MAPPER), VolumeWord(10)),
                 MMSYSERR_NOERROR);
        const QString report = ShowCapabilities(form, dialog);

        StoppedServer stopped(server);
        QVERIFY(stopped.stopped());
        FullConnectionQueue queue(fullQueue ? qgetenv(addressVariable.constData()) : QByteArray());
        QCOMPARE(queue.full(), fullQueue);

        auto start = Clock::now();
        QTest::mouseClick(form.findChild<QPushButton*>("StartButton"), Qt::LeftButton);
        const double startSeconds = secondsSince(start);
        QVERIFY2(startSeconds < Bound, qPrintable(QString("Start took %1 s").arg(startSeconds)));
        QCOMPARE(form.playing(), 0);
        QCOMPARE(boxes.boxes().size(), std::size_t{1});
        QCOMPARE(boxes.boxes()[0].caption, QString("Failed to open waveform output device."));
        QCOMPARE(boxes.boxes()[0].text,
                 QString("No audio driver or sound server answered for this device."));
        // Start read the list again: the same devices at the same places, the same choice.
        QCOMPARE(Entries(*combo), entries);
        QCOMPARE(combo->currentIndex(), chosen);

        start = Clock::now();
        const QString stalledReport = ShowCapabilities(form, dialog);
        const double shownSeconds = secondsSince(start);
        QVERIFY2(shownSeconds < Bound,
                 qPrintable(QString("the dialog came after %1 s").arg(shownSeconds)));
        QCOMPARE(stalledReport.split('\n'), report.split('\n'));
        qInfo("Start gave the window back after %.3f s, Capabilities after %.3f s", startSeconds,
              shownSeconds);
        Form2 = nullptr;
        Form1 = nullptr;
    }
    // A library thread may end on its own meanwhile; none of ours may be left.
    QTRY_VERIFY_WITH_TIMEOUT(ThreadCount() <= threads, 40000);
}

// The whole program, in a child process: a tone loops, the server stops answering, the window
// is closed, and the program still ends at once with exit code 0, leaving the thread that is
// held inside the plugin behind.
void TestWave16Alsa::programEndsWhileServerStopped() {
    if (qEnvironmentVariableIsSet("VANTOR_STOPPED_SERVER_CHILD")) {
        runProgramAndStopServer();
        return;
    }
    const auto server = static_cast<pid_t>(qEnvironmentVariableIntValue("VANTOR_PULSE_PID"));
    QVERIFY2(server > 0, "VANTOR_PULSE_PID is set by scripts/audio-env");
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTOR_STOPPED_SERVER_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"programEndsWhileServerStopped"});
    const bool ended = child.waitForFinished(30000);
    const QByteArray output = child.readAll();
    QVERIFY2(ended, "the program did not end");
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
}

void TestWave16Alsa::runProgramAndStopServer() {
    const auto server = static_cast<pid_t>(qEnvironmentVariableIntValue("VANTOR_PULSE_PID"));
    vantor::LinuxServices* services = nullptr;
    std::chrono::steady_clock::time_point closed{};
    QTimer::singleShot(0, [&] {
        auto* combo = Form1->findChild<QComboBox*>("DeviceSelectCombo");
        combo->setCurrentIndex(combo->findText("PulseAudio Sound Server"));
        QTest::mouseClick(Form1->findChild<QPushButton*>("StartButton"), Qt::LeftButton);
        auto* watch = new QTimer(Form1);
        QObject::connect(watch, &QTimer::timeout, [&, watch] {
            if (services->framesWritten(Form1->waveOutHandle()) == 0) {
                return;
            }
            watch->stop();
            ::kill(server, SIGSTOP);
            QTest::qWait(100);
            closed = std::chrono::steady_clock::now();
            Form1->close();
        });
        watch->start(20);
    });
    const int code = vantor::RunVantor(*qApp, [&] {
        auto made = std::make_unique<vantor::LinuxServices>();
        services = made.get();
        return made;
    });
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - closed)
                            .count();
    QCOMPARE(code, 0);
    QVERIFY2(millis < 1000, qPrintable(QString("the program took %1 ms to end").arg(millis)));
}

void TestWave16Alsa::checkDialogTellsTheSink_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<QString>("deskSink"); // the desk server's own sink, by its description
    for (const char* server : {"pulseaudio", "pipewire-pulse"}) {
        QTest::addRow("%s, plain sink", server) << QString(server) << false << QString();
        QTest::addRow("%s, muted sink", server) << QString(server) << true << QString();
    }
    // The servers as desktops ship them: PulseAudio's 48 kHz sink of the module's default
    // options, and PipeWire's stock 48 kHz graph.
    QTest::addRow("desk pulseaudio, desk_48k")
        << QString("desk-pulseaudio") << false << QString("Desk 48 kHz");
    QTest::addRow("desk pipewire-pulse, desk_stereo")
        << QString("desk-pipewire-pulse") << false << QString("Desk Stereo");
}

// "Check output..." on a null sink of the test servers, as a user runs it: the dialog records
// the sink's monitor and tells a plain sink passed, a muted one not heard on either channel.
void TestWave16Alsa::checkDialogTellsTheSink() {
    QFETCH(QString, server);
    QFETCH(bool, muted);
    QFETCH(QString, deskSink);
    const QByteArray address = PulseServerAddress(server);
    QVERIFY2(!address.isEmpty(), "the servers' addresses are set by scripts/audio-env");
    PulseServerScope scope(address);
    std::optional<NullSinks> sinks;
    QString name = deskSink;
    if (deskSink.isEmpty()) {
        sinks.emplace(address);
        // The muted sink has a name of its own: WirePlumber keeps a sink's mute under its name
        // and gives it back to the next sink of that name, in this run or the next on the same
        // server.
        const QString sink = muted ? "vantor_check_dialog_muted" : "vantor_check_dialog";
        name = muted ? "Vantor Muted Check" : "Vantor Check Dialog";
        QVERIFY(sinks->add(sink, name));
        if (muted) {
            QVERIFY(Pactl(address, {"set-sink-mute", sink, "1"}));
        }
    }
    QString text;
    QList<bool> passed;
    {
        vantor::LinuxServices services;
        TForm1 form(services);
        ShowOn(form, name);
        QCOMPARE(form.findChild<QComboBox*>("DeviceSelectCombo")->currentText(), name);
        QTimer::singleShot(0, &form, [&] { CheckInOpenDialog(text, passed); });
        form.findChild<QAction*>("CheckOutput1")->trigger();
        Form1 = nullptr;
    }
    QCOMPARE(passed.size(), 1);
    QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 5, qPrintable(text)); // the output, the input, two channels, the end
    QCOMPARE(lines[0], "Output: " + name);
    QCOMPARE(lines[1], "Input: Monitor of " + name);
    if (muted) {
        QCOMPARE(passed[0], false);
        for (const int line : {2, 3}) {
            QVERIFY2(lines[line].contains(": not heard. Fail: Nothing was heard"),
                     qPrintable(lines[line]));
        }
        QVERIFY2(lines[2].startsWith("Left:") && lines[3].startsWith("Right:"), qPrintable(text));
        QCOMPARE(lines[4], "The output failed the check.");
    } else {
        for (const int line : {2, 3}) {
            const QString side =
                line == 2 ? "Left: heard on the left, " : "Right: heard on the right, ";
            QVERIFY2(lines[line].startsWith(side + "250.000 Hz, "), qPrintable(lines[line]));
#ifdef VANTOR_SANITIZED_BUILD
            // Under the sanitizers the client is slow enough for pipewire-pulse to drop a quantum
            // now and then: the check rightly hears a gap. Only that may fail it here.
            if (!lines[line].endsWith(" Pass.")) {
                QVERIFY2(lines[line].endsWith(": the machine could not keep up."),
                         qPrintable(lines[line]));
                QVERIFY2(lines[line].count("Fail:") == 1 &&
                             lines[line].section("Fail: ", 1).count(". ") == 0,
                         qPrintable(lines[line]));
                continue;
            }
#endif
            QVERIFY2(lines[line].endsWith(" Pass."), qPrintable(lines[line]));
        }
#ifndef VANTOR_SANITIZED_BUILD
        QCOMPARE(passed[0], true);
        QCOMPARE(lines[4], "The output passed the check.");
#endif
    }
}

VANTOR_APP_TEST_MAIN(TestWave16Alsa)
#include "tst_wave16_alsa.moc"
