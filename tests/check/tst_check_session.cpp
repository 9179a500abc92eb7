// The check session that the Qt dialog, the Win32 dialog and vantor-check drive: its texts, the
// path rule, the wait for the main window's output and a cancel, over scripted services.
#include "check_session.h"
#include "check_text.h"
#include "output_check.h"
#include "simulated_services.h"

#include <QtTest>

#include <future>
#include <mutex>
#include <vector>

using vantor::check::ChannelVerdict;
using vantor::check::CheckedChannel;
using vantor::check::CheckOutcome;
using vantor::check::CheckResult;
using vantor::check::CheckSession;
using vantor::check::CheckSettings;
using vantor::check::CheckSubject;
using vantor::check::RecordingPath;
using vantor::test::SimInputDevice;
using vantor::test::SimOutputDevice;
using vantor::test::SimulatedServices;
using Wait = CheckSession::Wait;

namespace {

// "Speakers" with its monitor (input 1) beside a microphone (input 0), and "Headset" without.
struct Devices {
    // Positions in the two lists are the device numbers used below: output 0 is Speakers, output 1
    // Headset, input 0 the microphone and input 1 the monitor. Changing the order of the push_back
    // calls changes what On(0), On(1) and BeginWait(0) mean.
    SimulatedServices sim;
    Devices() {
        sim.outputs.push_back(SimOutputDevice{.name = "Speakers", .monitor = 1u});
        sim.outputs.push_back(SimOutputDevice{.name = "Headset"});
        sim.inputs.push_back(SimInputDevice{.name = "Microphone"});
        sim.inputs.push_back(SimInputDevice{.name = "Monitor of Speakers"});
    }
};

// Only the output is set. The input is chosen later, by the number given to BeginWait or
// SettingsFor, and the rest keeps its defaults.
CheckSettings On(UINT output) {
    CheckSettings settings;
    settings.output = output;
    return settings;
}

// What a check on its own thread tells, collected for the test's thread.
struct Heard {
    // Guards progress and startTold while the check's thread runs. The tests read progress without
    // it, which they may do only after Join.
    std::mutex mutex;
    std::vector<std::string> progress;
    std::promise<CheckOutcome> outcome;
    std::promise<void> started;
    // A promise takes its value once and a second set_value throws, while a status may come more
    // than once.
    bool startTold = false;

    // Both callbacks hold this, so the object has to stay alive until the session's thread has
    // been joined.
    void start(CheckSession& session) {
        session.Start(
            [this](std::string status) {
                std::lock_guard lock(mutex);
                progress.push_back(std::move(status));
                if (!startTold) {
                    startTold = true;
                    started.set_value();
                }
            },
            [this](CheckOutcome finished) { outcome.set_value(std::move(finished)); });
    }
};

// The channel counts as heard whatever pass says, and the text is stored as given, so a passing
// channel can carry the words of a failure.
ChannelVerdict Verdict(CheckedChannel channel, bool pass, const std::string& verdict) {
    ChannelVerdict v;
    v.channel = channel;
    v.heard = true;
    v.pass = pass;
    v.verdict = verdict;
    return v;
}

} // namespace

class TestCheckSession : public QObject {
    Q_OBJECT
private slots:
    void devicesAdviceAndPath_data();
    void devicesAdviceAndPath();
    void outcomeWords_data();
    void outcomeWords();
    void busyOutputGivesUpAfterItsSteps();
    void cancelEndsTheWait();
    void checkThatCannotRunSaysWhy();
    void cancelEndsARunningCheck();
};

// One row per kind of choice: monitor is the input number or -1 for none, and firstChoice is the
// input offered first, which is the monitor if there is one and otherwise 0.
void TestCheckSession::devicesAdviceAndPath_data() {
    QTest::addColumn<uint>("output");
    QTest::addColumn<bool>("withInputs");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("monitor");
    QTest::addColumn<int>("firstChoice");
    QTest::addColumn<QString>("advice");
    const QString monitorAdvice = "The output's monitor records exactly what it plays. Press "
                                  "Check to play the tone on the left, then on the right.";
    const QString microphoneAdvice =
        "This output has no monitor: choose a microphone that hears it, then press Check.";
    QTest::newRow("an output with its monitor")
        << 0u << true << "Speakers" << 1 << 1 << monitorAdvice;
    // WAVE_MAPPER is no index into the outputs, yet the session is to find a monitor for it: input
    // 1, that of Speakers.
    QTest::newRow("the default output")
        << uint(WAVE_MAPPER) << true << "the default output" << 1 << 1 << monitorAdvice;
    QTest::newRow("an output without one")
        << 1u << true << "Headset" << -1 << 0 << microphoneAdvice;
    // Speakers still names input 1 as its monitor here, but the list of inputs is emptied, so the
    // number must not be passed on and -1 is expected.
    QTest::newRow("no input at all")
        << 0u << false << "Speakers" << -1 << 0 << "There is no input to record from.";
}

void TestCheckSession::devicesAdviceAndPath() {
    QFETCH(uint, output);
    QFETCH(bool, withInputs);
    QFETCH(QString, name);
    QFETCH(int, monitor);
    QFETCH(int, firstChoice);
    QFETCH(QString, advice);
    Devices devices;
    if (!withInputs) {
        devices.sim.inputs.clear();
    }
    const CheckSession session(devices.sim, On(output));
    QCOMPARE(QString::fromStdString(session.OutputName()), name);
    QCOMPARE(session.Monitor(), monitor);
    QCOMPARE(session.FirstChoice(), firstChoice);
    QCOMPARE(QString::fromStdString(session.Advice()), advice);
    // Inputs 0 and 1 exist only in these rows. Input 1 is to give the Monitor path even with
    // Headset chosen, and input 0 the Microphone path even with Speakers.
    if (withInputs) {
        // The path is the input's: a monitor of any output records the digital path.
        QCOMPARE(session.SettingsFor(1).path, RecordingPath::Monitor);
        QCOMPARE(session.SettingsFor(0).path, RecordingPath::Microphone);
        QCOMPARE(session.SettingsFor(1).input, 1u);
        // The default output stays WAVE_MAPPER in the settings; it is not replaced by the number
        // of a real output.
        QCOMPARE(session.SettingsFor(1).output, UINT(output));
        const CheckSubject subject = session.SubjectFor(0);
        QCOMPARE(QString::fromStdString(subject.output), name);
        QCOMPARE(subject.input, std::string("Microphone"));
    }
}

void TestCheckSession::outcomeWords_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("leftPasses");
    QTest::addColumn<bool>("rightPasses");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("passed");
    QTest::newRow("every channel passed")
        << "" << true << true << "Passed: every channel came out as it was played." << true;
    QTest::newRow("one channel failed")
        << "" << true << false << "Failed. Right: Heard on the left." << false;
    QTest::newRow("both failed") << "" << false << false
                                 << "Failed. Left: Heard on the left. Right: Heard on the left."
                                 << false;
    // Both channels pass in this row, so the status shows that a failure of the whole check
    // outranks the channels' own verdicts.
    QTest::newRow("the check could not run")
        << "The output could not be opened: busy." << true << true
        << "The output could not be opened: busy." << false;
}

void TestCheckSession::outcomeWords() {
    QFETCH(QString, failure);
    QFETCH(bool, leftPasses);
    QFETCH(bool, rightPasses);
    QFETCH(QString, status);
    QFETCH(bool, passed);
    CheckResult result;
    result.failure = failure.toStdString();
    // Both sides carry the same failing words even when they pass. In the row with only the right
    // at fault the status must quote them once, for the right.
    result.channels = {Verdict(CheckedChannel::Left, leftPasses, "Heard on the left."),
                       Verdict(CheckedChannel::Right, rightPasses, "Heard on the left.")};
    const CheckSubject subject{"Speakers", "Monitor of Speakers", 44100};
    const CheckOutcome outcome = vantor::check::OutcomeOf(subject, result);
    QCOMPARE(QString::fromStdString(outcome.status), status);
    QCOMPARE(outcome.passed, passed);
    QCOMPARE(outcome.resultText, vantor::check::CheckText(subject, result));
}

void TestCheckSession::busyOutputGivesUpAfterItsSteps() {
    Devices devices;
    CheckSession session(devices.sim, On(0));
    session.BeginWait(1);
    // Drops what the setup logged, so that the empty list further down speaks for the WaitStep
    // calls alone.
    devices.sim.clearCalls();
    // A look at once and one after each step of the wait, the last of which gives up; the
    // services are not touched meanwhile.
    for (int look = 0; look < vantor::check::kOutputWaitSteps; ++look) {
        QCOMPARE(session.WaitStep(false), Wait::Again);
    }
    QCOMPARE(session.WaitStep(false), Wait::Busy);
    QVERIFY(devices.sim.calls().empty());
    const CheckOutcome outcome = session.NotRun(Wait::Busy);
    QCOMPARE(outcome.status, std::string("The output is still busy with the window's tone."));
    QCOMPARE(outcome.resultText, std::string("Output: Speakers\nInput: Monitor of Speakers\n"
                                             "The output is still busy with the window's tone.\n"));
    QVERIFY(!outcome.passed);

    // A new wait has all its steps again, and a free output ends it at once.
    session.BeginWait(1);
    // Would be Busy again if the count of the first wait were carried over.
    QCOMPARE(session.WaitStep(false), Wait::Again);
    QCOMPARE(session.WaitStep(true), Wait::Free);
}

void TestCheckSession::cancelEndsTheWait() {
    Devices devices;
    CheckSession session(devices.sim, On(0));
    session.BeginWait(0);
    QCOMPARE(session.WaitStep(false), Wait::Again);
    session.Cancel();
    // The output is reported free here, yet the cancel wins; otherwise the check would start after
    // the user had stopped it.
    QCOMPARE(session.WaitStep(true), Wait::Cancelled);
    const CheckOutcome outcome = session.NotRun(Wait::Cancelled);
    QCOMPARE(outcome.status, std::string("The check was cancelled."));
    QCOMPARE(outcome.resultText,
             std::string("Output: Speakers\nInput: Microphone\nThe check was cancelled.\n"));
    QVERIFY(!session.Started());
    // The next check starts uncancelled.
    session.BeginWait(0);
    QCOMPARE(session.WaitStep(true), Wait::Free);
}

void TestCheckSession::checkThatCannotRunSaysWhy() {
    Devices devices;
    // Scripts the refusal on input 1, the one BeginWait picks below; on input 0 it would have no
    // effect on this check.
    devices.sim.inputs[1].openResult = MMSYSERR_ALLOCATED;
    CheckSession session(devices.sim, On(0));
    session.BeginWait(1);
    QCOMPARE(session.WaitStep(true), Wait::Free);
    Heard heard;
    heard.start(session);
    auto finished = heard.outcome.get_future();
    // The limit turns a check that hangs into a failed test instead of a test run that stands
    // still.
    QVERIFY(finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    const CheckOutcome outcome = finished.get();
    session.Join();
    QVERIFY(!session.Started());
    // The check stops at its first channel: the status of the left is told and none follows for
    // the right.
    QCOMPARE(heard.progress,
             std::vector<std::string>{"Playing the tone on the left and recording it..."});
    QVERIFY2(outcome.status.starts_with("The input could not be opened: "), outcome.status.c_str());
    QCOMPARE(outcome.resultText,
             "Output: Speakers\nInput: Monitor of Speakers\n" + outcome.status + "\n");
    QVERIFY(!outcome.passed);
    // A check that ends early must still close what it opened, on the output as well as on the
    // input.
    QCOMPARE(devices.sim.openHandleCount(), 0);
    QCOMPARE(devices.sim.openInputCount(), 0);
}

void TestCheckSession::cancelEndsARunningCheck() {
    Devices devices;
    CheckSession session(devices.sim, On(1));
    session.BeginWait(0);
    QCOMPARE(session.WaitStep(true), Wait::Free);
    Heard heard;
    heard.start(session);
    // Cancelling before the first status could stop the check before it plays, which would test
    // less than a running one.
    QVERIFY(heard.started.get_future().wait_for(std::chrono::seconds(10)) ==
            std::future_status::ready);
    // The scripted output never finishes its tone: only the cancel ends the check in time.
    session.Cancel();
    auto finished = heard.outcome.get_future();
    QVERIFY(finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    const CheckOutcome outcome = finished.get();
    session.Join();
    QCOMPARE(outcome.status, std::string("The check was cancelled."));
    QCOMPARE(outcome.resultText,
             std::string("Output: Headset\nInput: Microphone\nThe check was cancelled.\n"));
    // A second status would mean that the check went on to the right channel after the cancel.
    QCOMPARE(heard.progress,
             std::vector<std::string>{"Playing the tone on the left and recording it..."});
    QCOMPARE(devices.sim.openHandleCount(), 0);
    QCOMPARE(devices.sim.openInputCount(), 0);
}

QTEST_GUILESS_MAIN(TestCheckSession)
#include "tst_check_session.moc"
