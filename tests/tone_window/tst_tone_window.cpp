// The main window's rules without a toolkit, over scripted audio services and a plain C++ view:
// start-up, playback states and their exact audio calls, completion notices, failures and their
// boxes, volume, channels, rates, the About box, the Capabilities command and the close query.
#include "capabilities_report.h"
#include "fake_view.h"
#include "simulated_services.h"
#include "tone.h"
#include "tone_engine.h"
#include "tone_window.h"

#include <QtTest>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using vantor::BoxIcon;
using vantor::BoxKind;
using vantor::ToneEngine;
using vantor::ToneWindow;
using vantor::WaveMessage;
using vantor::test::FakeView;
using vantor::test::RequestedBox;
using vantor::test::SimInputDevice;
using vantor::test::SimLine;
using vantor::test::SimMixer;
using vantor::test::SimOutputDevice;
using vantor::test::SimulatedServices;
using Calls = std::vector<std::string>;

namespace {

Calls Texts(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

// The rules of a window over scripted services with `devices` outputs named "Device 0",
// "Device 1"..., created as the window is.
struct Window {
    SimulatedServices sim;
    FakeView view;
    ToneWindow rules{sim, view};

    explicit Window(int devices = 3) {
        for (int i = 0; i < devices; ++i) {
            sim.outputs.push_back(SimOutputDevice{.name = "Device " + std::to_string(i)});
        }
        rules.FormCreate();
        sim.clearCalls();
    }

    const ToneEngine& engine() const { return rules.Engine(); }
    // Lets the posted completion notices reach the window, as its own thread would.
    void deliver() {
        for (const vantor::test::PostedNotice& notice : view.takePosted()) {
            rules.DispatchWaveMessage(notice.message);
        }
    }
    // A handler as the window's dispatch runs it: what escapes goes to the standard exception
    // display, and the window goes on.
    template <class Handler> void dispatch(Handler handler) {
        try {
            handler();
        } catch (const std::exception& error) {
            rules.ShowStandardException(error);
        }
    }
    Calls takeCalls() {
        Calls calls = sim.callTexts();
        sim.clearCalls();
        return calls;
    }
};

Calls ListQueries(int devices) {
    Calls calls{"waveOutGetNumDevs()"};
    for (int i = 0; i < devices; ++i) {
        calls.push_back("waveOutGetDevCapsA(" + std::to_string(i) + ", 52)");
    }
    return calls;
}

// The calls of a start up to the open: volume, device-list refresh, open.
Calls StartCalls(const char* volume, int devices, const std::string& open) {
    Calls calls{std::string("waveOutSetVolume(WAVE_MAPPER, ") + volume + ")"};
    for (const std::string& q : ListQueries(devices)) {
        calls.push_back(q);
    }
    calls.push_back(open);
    return calls;
}

Calls Join(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<BYTE> ToneBytes(int32_t rate, const char* freq, const char* amp, ChannelChoice ch) {
    auto buffer = std::make_unique<std::array<int16_t, 2 * MaxSampleFrames>>();
    SynthesizeTone(rate, freq, amp, ch, *buffer);
    const auto* bytes = reinterpret_cast<const BYTE*>(buffer->data());
    return {bytes, bytes + static_cast<std::size_t>(rate) * 4};
}

const char* const Open0 = "waveOutOpen(0, 44100Hz 2ch 16bit, CALLBACK_WINDOW)";
const Calls Release = {"waveOutUnprepareHeader(h1)", "waveOutGetBlockFailureA(h1, 256)",
                       "waveOutClose(h1)"};

} // namespace

class TestToneWindow : public QObject {
    Q_OBJECT
private slots:
    void startupDefaults();
    void checkOutputTakesWindowSettings();
    void outputFreeOnceCompletionHandled();
    void playOnceThenCompletion();
    void startStopThenCompletion();
    void startWhilePlayingDoesNothing();
    void stopAndCloseWhileIdleCallNothing();
    void closeWhilePlayingResetsWithoutWaiting();
    void startAfterStopBeforeCompletionIsIgnored();
    void completionWhateverItsParameters_data();
    void completionWhateverItsParameters();
    void completionPostedFromAnotherThread();
    void failedBlockIsTold_data();
    void failedBlockIsTold();
    void zeroFrequencyShowsErrorOnly_data();
    void zeroFrequencyShowsErrorOnly();
    void outputNamedForTheTone_data();
    void outputNamedForTheTone();
    void standardExceptionDisplay();
    void openFailureShowsPlatformText_data();
    void openFailureShowsPlatformText();
    void writeFailureReleasesDevice();
    void sliderMovesSetVolume_data();
    void sliderMovesSetVolume();
    void channelChoice_data();
    void channelChoice();
    void rateItems();
    void aboutBox();
    void capabilitiesReportIsFreshEachTime();
    void toneEndingWhileReportIsShownIsReleased();
};

void TestToneWindow::startupDefaults() {
    SimulatedServices sim;
    for (const char* name : {"First", "Second", "Third"}) {
        sim.outputs.push_back(SimOutputDevice{.name = name});
    }
    FakeView view;
    ToneWindow rules(sim, view);
    QCOMPARE(sim.callTexts(), Calls{}); // nothing before the window's creation
    rules.FormCreate();
    // Start-up only reads the device list: no volume, no device call.
    QCOMPARE(sim.callTexts(), ListQueries(3));
    // 44.1 kHz with its check mark.
    QVERIFY(view.checked44100);
    QVERIFY(!view.checked22050);
    QCOMPARE(rules.Engine().SampleRate, 44100);
    QCOMPARE(rules.Engine().Playing, 0);
    QVERIFY(rules.Engine().hWaveOut == nullptr);
    // Three devices: the refresh alone would pick the last; creation selects the first.
    QCOMPARE(view.devices, Texts({"First", "Second", "Third"}));
    QCOMPARE(view.selection, 0);
    QCOMPARE(view.deviceListFills, 1);
    QVERIFY(view.boxes.empty());

    // No device at all: nothing selected.
    SimulatedServices none;
    FakeView empty;
    ToneWindow noDevices(none, empty);
    noDevices.FormCreate();
    QCOMPARE(none.callTexts(), ListQueries(0));
    QCOMPARE(empty.devices, Calls{});
    QCOMPARE(empty.selection, -1);
}

void TestToneWindow::playOnceThenCompletion() {
    Window w;
    w.rules.PlayButtonClick();
    QCOMPARE(w.takeCalls(),
             Join(StartCalls("0xaaaaaaaa", 3, Open0),
                  Texts({"waveOutPrepareHeader(h1, 176400 bytes, flags 0x0, loops 0)",
                         "waveOutWrite(h1, 176400 bytes, flags 0x2, loops 0)"})));
    QCOMPARE(w.engine().Playing, 1);
    QCOMPARE(w.sim.lastWrittenBlock(), ToneBytes(44100, "250", "32000", ChannelChoice::Both));
    QCOMPARE(w.engine().WaveHeader.dwUser, DWORD_PTR{0});
    QVERIFY(w.engine().hWaveOut == SimulatedServices::handleNumbered(1));

    QVERIFY(w.sim.complete());
    QCOMPARE(w.takeCalls(), Calls{}); // the notice waits for the window's thread
    QCOMPARE(w.engine().Playing, 1);
    w.deliver();
    QCOMPARE(w.takeCalls(), Release);
    QCOMPARE(w.engine().Playing, 0);
    QCOMPARE(w.sim.openHandleCount(), 0);

    // Both buttons work again.
    w.rules.StartButtonClick();
    QCOMPARE(w.engine().Playing, 1);
    QCOMPARE(w.sim.callTexts().back(),
             std::string("waveOutWrite(h2, 176400 bytes, flags 0xe, loops 36000)"));
}

void TestToneWindow::startStopThenCompletion() {
    Window w;
    w.rules.StartButtonClick();
    QCOMPARE(w.takeCalls(),
             Join(StartCalls("0xaaaaaaaa", 3, Open0),
                  Texts({"waveOutPrepareHeader(h1, 176400 bytes, flags 0xc, loops 36000)",
                         "waveOutWrite(h1, 176400 bytes, flags 0xe, loops 36000)"})));
    QCOMPARE(w.engine().WaveHeader.dwLoops, vantor::LoopCount);
    w.rules.StopButtonClick();
    QCOMPARE(w.takeCalls(), Texts({"waveOutReset(h1)"}));
    QCOMPARE(w.engine().Playing, 1); // until the completion notice is handled
    w.deliver();
    QCOMPARE(w.takeCalls(), Release);
    QCOMPARE(w.engine().Playing, 0);
    QCOMPARE(w.sim.openHandleCount(), 0);
}

void TestToneWindow::startWhilePlayingDoesNothing() {
    Window w;
    w.rules.StartButtonClick();
    w.takeCalls();
    // Not even the synthesis runs: a frequency of 0 raises nothing while a tone plays.
    w.view.frequency = "0";
    w.dispatch([&] { w.rules.StartButtonClick(); });
    w.dispatch([&] { w.rules.PlayButtonClick(); });
    QCOMPARE(w.takeCalls(), Calls{});
    QVERIFY(w.view.boxes.empty());
    QCOMPARE(w.engine().Playing, 1);
}

void TestToneWindow::stopAndCloseWhileIdleCallNothing() {
    Window w;
    w.rules.StopButtonClick();
    bool CanClose = true;
    w.rules.FormCloseQuery(CanClose);
    QVERIFY(CanClose);
    QCOMPARE(w.takeCalls(), Calls{});
    QVERIFY(w.view.takePosted().empty());
}

void TestToneWindow::closeWhilePlayingResetsWithoutWaiting() {
    Window w;
    w.sim.completeOnReset = false;
    w.rules.StartButtonClick();
    w.takeCalls();
    bool CanClose = true;
    w.rules.FormCloseQuery(CanClose);
    // The tone is silenced and the window closes at once; the release follows the notice.
    QVERIFY(CanClose);
    QCOMPARE(w.takeCalls(), Texts({"waveOutReset(h1)"}));
    QCOMPARE(w.engine().Playing, 1);
    QVERIFY(w.view.takePosted().empty());
}

void TestToneWindow::startAfterStopBeforeCompletionIsIgnored() {
    Window w;
    w.sim.completeOnReset = false;
    w.rules.StartButtonClick();
    w.rules.StopButtonClick();
    w.takeCalls();
    w.rules.StartButtonClick();
    w.rules.PlayButtonClick();
    QCOMPARE(w.takeCalls(), Calls{});
    QVERIFY(w.sim.complete());
    w.deliver();
    QCOMPARE(w.takeCalls(), Release);
    QCOMPARE(w.engine().Playing, 0);
}

void TestToneWindow::completionWhateverItsParameters_data() {
    QTest::addColumn<UINT>("msg");
    QTest::addColumn<quintptr>("handle");
    QTest::addColumn<bool>("released");
    QTest::newRow("done, foreign handle") << MM_WOM_DONE << quintptr{77} << true;
    QTest::newRow("done, null handle") << MM_WOM_DONE << quintptr{0} << true;
    QTest::newRow("open notice") << MM_WOM_OPEN << quintptr{0} << false;
    QTest::newRow("close notice") << MM_WOM_CLOSE << quintptr{0} << false;
}

void TestToneWindow::completionWhateverItsParameters() {
    QFETCH(UINT, msg);
    QFETCH(quintptr, handle);
    QFETCH(bool, released);
    Window w;
    w.rules.PlayButtonClick();
    w.takeCalls();
    WAVEHDR stranger{};
    w.rules.CompletionTarget().postMessage(msg, reinterpret_cast<HWAVEOUT>(handle), &stranger);
    const auto posted = w.view.takePosted();
    QCOMPARE(posted.size(), std::size_t{1});
    QCOMPARE(w.rules.DispatchWaveMessage(posted[0].message), released);
    // The engine's own handle and header are released, never what the notice names.
    QCOMPARE(w.takeCalls(), released ? Release : Calls{});
    QCOMPARE(w.engine().Playing, released ? 0 : 1);
}

void TestToneWindow::completionPostedFromAnotherThread() {
    Window w;
    w.rules.StartButtonClick();
    w.takeCalls();
    // The audio layer posts from its playback thread; the rules act only when the window's
    // own thread delivers the notice.
    WAVEHDR* const header = &const_cast<WAVEHDR&>(w.engine().WaveHeader);
    std::thread::id playerId;
    std::thread player([&] {
        playerId = std::this_thread::get_id();
        w.rules.CompletionTarget().postMessage(MM_WOM_DONE, w.engine().hWaveOut, header);
    });
    player.join();
    QCOMPARE(w.takeCalls(), Calls{});
    QCOMPARE(w.engine().Playing, 1);
    const auto posted = w.view.takePosted();
    QCOMPARE(posted.size(), std::size_t{1});
    QVERIFY(posted[0].thread == playerId);
    // The notice arrives as posted.
    QCOMPARE(posted[0].message.Msg, MM_WOM_DONE);
    QVERIFY(posted[0].message.Handle == w.engine().hWaveOut);
    QVERIFY(posted[0].message.Header == header);
    QVERIFY(w.rules.DispatchWaveMessage(posted[0].message));
    QCOMPARE(w.takeCalls(), Release);
    QCOMPARE(w.engine().Playing, 0);
}

void TestToneWindow::failedBlockIsTold_data() {
    QTest::addColumn<QString>("ending"); // "played", "reset" or "failed"
    QTest::addColumn<bool>("continuous");
    QTest::newRow("played once to its end") << "played" << false;
    QTest::newRow("loop stopped") << "reset" << true;
    QTest::newRow("loop cut short by the device") << "failed" << true;
    QTest::newRow("single play cut short by the device") << "failed" << false;
}

// The block's release is the same however it ended; only a block that the device cut short
// ends in a box saying why, after the release.
void TestToneWindow::failedBlockIsTold() {
    QFETCH(QString, ending);
    QFETCH(bool, continuous);
    const std::string reason = "The audio device went away or its sound server stopped.";
    Window w;
    if (continuous) {
        w.rules.StartButtonClick();
    } else {
        w.rules.PlayButtonClick();
    }
    w.takeCalls();
    if (ending == "reset") {
        w.rules.StopButtonClick();
    } else if (ending == "played") {
        QVERIFY(w.sim.complete());
    } else {
        QVERIFY(w.sim.completeWithFailure(reason));
    }
    Calls callsWhileBoxShown;
    int playingWhileBoxShown = -1;
    w.view.whileBoxShown = [&](const RequestedBox&) {
        callsWhileBoxShown = w.sim.callTexts();
        playingWhileBoxShown = w.engine().Playing;
    };
    w.deliver();
    const Calls expected = ending == "reset" ? Join(Texts({"waveOutReset(h1)"}), Release) : Release;
    QCOMPARE(w.takeCalls(), expected);
    QCOMPARE(w.engine().Playing, 0);
    QCOMPARE(w.sim.openHandleCount(), 0);
    if (ending != "failed") {
        QVERIFY(w.view.boxes.empty());
        return;
    }
    QCOMPARE(w.view.boxes.size(), std::size_t{1});
    const RequestedBox& box = w.view.boxes[0];
    QCOMPARE(box.text, reason);
    QCOMPARE(box.caption, std::string("Sound output stopped"));
    QVERIFY(box.icon == BoxIcon::Warning);
    QVERIFY(box.kind == BoxKind::Application);
    // Shown once the device was released.
    QCOMPARE(callsWhileBoxShown, expected);
    QCOMPARE(playingWhileBoxShown, 0);
    // Idle again: the next start opens the device anew.
    w.rules.PlayButtonClick();
    QCOMPARE(w.engine().Playing, 1);
}

void TestToneWindow::zeroFrequencyShowsErrorOnly_data() {
    QTest::addColumn<QByteArray>("frequency");
    QTest::newRow("0") << QByteArray("0");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("abc") << QByteArray("abc");
    // 8-bit text: the bytes of digits of other scripts are not digits, nor is a non-breaking
    // space white space.
    QTest::newRow("fullwidth digits, UTF-8") << QByteArray("\xEF\xBC\x91\xEF\xBC\x90");
    QTest::newRow("no-break space first, Latin-1") << QByteArray("\xA0"
                                                                 "1000");
}

void TestToneWindow::zeroFrequencyShowsErrorOnly() {
    QFETCH(QByteArray, frequency);
    Window w;
    w.rules.PlayButtonClick();
    QVERIFY(w.sim.complete());
    w.deliver();
    const std::vector<int16_t> before(w.engine().SampleBuffer.begin(),
                                      w.engine().SampleBuffer.end());
    w.takeCalls();

    w.view.frequency = frequency.toStdString();
    QVERIFY_THROWS_EXCEPTION(FloatDivisionByZero, w.rules.PlayButtonClick());
    QCOMPARE(w.takeCalls(), Calls{}); // no volume, no list refresh, no device call
    QCOMPARE(w.engine().Playing, 0);
    QVERIFY(std::equal(before.begin(), before.end(), w.engine().SampleBuffer.begin()));
    QVERIFY(w.view.boxes.empty()); // the box is the dispatch's, not the handler's

    // Through the window's dispatch: the standard exception display.
    w.dispatch([&] { w.rules.PlayButtonClick(); });
    QCOMPARE(w.view.boxes.size(), std::size_t{1});
    const RequestedBox& box = w.view.boxes[0];
    QCOMPARE(box.text, std::string("Floating point division by zero."));
    QCOMPARE(box.caption, std::string("Vantor"));
    QVERIFY(box.icon == BoxIcon::Error);
    QVERIFY(box.kind == BoxKind::Application);
    QCOMPARE(w.takeCalls(), Calls{});
    QCOMPARE(w.engine().Playing, 0);

    // The window goes on working.
    w.view.frequency = "1000";
    w.rules.PlayButtonClick();
    QCOMPARE(w.engine().Playing, 1);
    QCOMPARE(w.sim.lastWrittenBlock(), ToneBytes(44100, "1000", "32000", ChannelChoice::Both));
}

// The output is named for the frequency played, as the tone reads it, once per start: the
// desktop's volume control shows it by that name.
void TestToneWindow::outputNamedForTheTone_data() {
    QTest::addColumn<QByteArray>("frequency");
    QTest::addColumn<QString>("name");
    QTest::newRow("250") << QByteArray("250") << "waveOutSetStreamName(h1, Tone 250 Hz)";
    QTest::newRow("text after the digits")
        << QByteArray("1000x") << "waveOutSetStreamName(h1, Tone 1000 Hz)";
    QTest::newRow("negative") << QByteArray("-440") << "waveOutSetStreamName(h1, Tone 440 Hz)";
    QTest::newRow("above 32767 Hz")
        << QByteArray("40000") << "waveOutSetStreamName(h1, Tone 40000 Hz)";
}

void TestToneWindow::outputNamedForTheTone() {
    QFETCH(QByteArray, frequency);
    QFETCH(QString, name);
    Window w;
    w.view.frequency = frequency.toStdString();
    w.rules.PlayButtonClick();
    QCOMPARE(w.engine().Playing, 1);
    QCOMPARE(w.sim.namings().size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(w.sim.namings()[0].text), name);
    QCOMPARE(w.sim.namings()[0].result, MMSYSERR_NOERROR);
}

void TestToneWindow::standardExceptionDisplay() {
    Window w;
    struct Failure : std::exception {
        const char* what() const noexcept override { return "Why?"; }
    };
    w.rules.ShowStandardException(Failure{});
    w.rules.ShowStandardException(std::runtime_error("Done."));
    QCOMPARE(w.view.boxes.size(), std::size_t{2});
    // The text by the full-stop rule, the application's title, the error icon.
    QCOMPARE(w.view.boxes[0].text, std::string("Why?."));
    QCOMPARE(w.view.boxes[1].text, std::string("Done."));
    for (const RequestedBox& box : w.view.boxes) {
        QCOMPARE(box.caption, std::string(vantor::ApplicationTitle));
        QVERIFY(box.icon == BoxIcon::Error);
        QVERIFY(box.kind == BoxKind::Application);
    }
    QCOMPARE(w.takeCalls(), Calls{});
}

void TestToneWindow::openFailureShowsPlatformText_data() {
    QTest::addColumn<int>("devices");
    QTest::addColumn<MMRESULT>("failure");
    QTest::addColumn<QString>("openText");
    QTest::addColumn<MMRESULT>("textCode");
    QTest::addColumn<QString>("shown");
    QTest::newRow("busy") << 3 << MMSYSERR_ALLOCATED << QString(Open0) << MMSYSERR_ALLOCATED
                          << "The audio device is busy: another program is using it.";
    QTest::newRow("no text for the code")
        << 3 << MMRESULT{999} << QString(Open0) << MMRESULT{999} << "Unknown audio error 999.";
    QTest::newRow("no device: WAVE_MAPPER")
        << 0 << MMSYSERR_NOERROR << "waveOutOpen(WAVE_MAPPER, 44100Hz 2ch 16bit, CALLBACK_WINDOW)"
        << MMSYSERR_BADDEVICEID
        << "The audio device does not exist; it may have been unplugged or removed.";
}

void TestToneWindow::openFailureShowsPlatformText() {
    QFETCH(int, devices);
    QFETCH(MMRESULT, failure);
    QFETCH(QString, openText);
    QFETCH(MMRESULT, textCode);
    QFETCH(QString, shown);
    Window w(devices);
    if (devices > 0) {
        w.sim.outputs[0].openResult = failure;
    }
    w.rules.PlayButtonClick();
    // The volume was applied and the list refreshed before the open.
    QCOMPARE(w.takeCalls(),
             Join(StartCalls("0xaaaaaaaa", devices, openText.toStdString()),
                  Calls{"waveOutGetErrorTextA(" + std::to_string(textCode) + ", 256)"}));
    QCOMPARE(w.view.boxes.size(), std::size_t{1});
    const RequestedBox& box = w.view.boxes[0];
    QCOMPARE(box.text, shown.toStdString());
    QCOMPARE(box.caption, std::string("Failed to open waveform output device."));
    QVERIFY(box.icon == BoxIcon::Warning);
    QVERIFY(box.kind == BoxKind::Application);
    QCOMPARE(w.engine().Playing, 0);
}

void TestToneWindow::writeFailureReleasesDevice() {
    Window w;
    w.sim.writeResult = MMSYSERR_NOMEM;
    Calls callsWhileBoxShown;
    w.view.whileBoxShown = [&](const RequestedBox&) { callsWhileBoxShown = w.sim.callTexts(); };
    w.rules.PlayButtonClick();
    QCOMPARE(w.view.boxes.size(), std::size_t{1});
    const RequestedBox& box = w.view.boxes[0];
    QCOMPARE(box.text, std::string("Failed to write block to device"));
    QCOMPARE(box.caption, std::string()); // the system's own caption
    QVERIFY(box.icon == BoxIcon::Warning);
    QVERIFY(box.kind == BoxKind::System); // the plain box leaves the windows usable
    // The device is released at once, before the box: no completion comes for a block never
    // queued.
    const Calls expected = Join(StartCalls("0xaaaaaaaa", 3, Open0),
                                Texts({"waveOutPrepareHeader(h1, 176400 bytes, flags 0x0, loops 0)",
                                       "waveOutWrite(h1, 176400 bytes, flags 0x2, loops 0)",
                                       "waveOutUnprepareHeader(h1)", "waveOutClose(h1)"}));
    QCOMPARE(w.takeCalls(), expected);
    QCOMPARE(callsWhileBoxShown, expected);
    QCOMPARE(w.engine().Playing, 0);
    QCOMPARE(w.sim.openHandleCount(), 0);
    QVERIFY(w.view.takePosted().empty());

    // The next start opens afresh and plays.
    w.sim.writeResult = MMSYSERR_NOERROR;
    w.rules.PlayButtonClick();
    QCOMPARE(w.engine().Playing, 1);
    QCOMPARE(w.sim.openHandleCount(), 1);
}

void TestToneWindow::sliderMovesSetVolume_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("volume");
    QTest::newRow("11") << 11 << "0xbbbbbbbb";
    QTest::newRow("9") << 9 << "0x99999999";
    QTest::newRow("12") << 12 << "0xcccccccc";
    QTest::newRow("0, silence") << 0 << "0x0";
    QTest::newRow("15, full") << 15 << "0xffffffff";
}

void TestToneWindow::sliderMovesSetVolume() {
    QFETCH(int, position);
    QFETCH(QString, volume);
    Window w;
    const std::string expected = "waveOutSetVolume(WAVE_MAPPER, " + volume.toStdString() + ")";
    // At once while nothing plays...
    w.view.slider = position;
    w.rules.AttenTrackChange();
    QCOMPARE(w.takeCalls(), Calls{expected});
    // ...again at the next start, before anything else...
    w.rules.StartButtonClick();
    QCOMPARE(w.takeCalls().front(), expected);
    // ...and while a tone plays.
    w.rules.AttenTrackChange();
    QCOMPARE(w.takeCalls(), Calls{expected});
    QCOMPARE(w.sim.lastVolume(), VolumeWord(position));
}

void TestToneWindow::channelChoice_data() {
    QTest::addColumn<int>("choice");
    QTest::newRow("left") << int(ChannelChoice::LeftOnly);
    QTest::newRow("right") << int(ChannelChoice::RightOnly);
    QTest::newRow("both") << int(ChannelChoice::Both);
}

void TestToneWindow::channelChoice() {
    QFETCH(int, choice);
    Window w;
    w.view.channels = static_cast<ChannelChoice>(choice);
    w.rules.PlayButtonClick();
    QCOMPARE(w.sim.lastWrittenBlock(),
             ToneBytes(44100, "250", "32000", static_cast<ChannelChoice>(choice)));
}

void TestToneWindow::rateItems() {
    Window w;
    w.rules.N2205kHz1Click();
    QVERIFY(w.view.checked22050 && !w.view.checked44100);
    QCOMPARE(w.engine().SampleRate, 22050);
    w.rules.N2205kHz1Click(); // chosen again: nothing changes
    QVERIFY(w.view.checked22050 && !w.view.checked44100);
    QCOMPARE(w.engine().SampleRate, 22050);
    QCOMPARE(w.takeCalls(), Calls{});

    w.rules.StartButtonClick();
    QCOMPARE(w.takeCalls(),
             Join(StartCalls("0xaaaaaaaa", 3, "waveOutOpen(0, 22050Hz 2ch 16bit, CALLBACK_WINDOW)"),
                  Texts({"waveOutPrepareHeader(h1, 88200 bytes, flags 0xc, loops 36000)",
                         "waveOutWrite(h1, 88200 bytes, flags 0xe, loops 36000)"})));
    QCOMPARE(w.sim.lastWrittenBlock(), ToneBytes(22050, "250", "32000", ChannelChoice::Both));

    // A playing tone is left alone; the new rate applies from the next start.
    w.rules.N4410kHz1Click();
    QVERIFY(!w.view.checked22050 && w.view.checked44100);
    QCOMPARE(w.takeCalls(), Calls{});
    QCOMPARE(w.engine().Playing, 1);
    QCOMPARE(w.engine().WaveHeader.dwBufferLength, DWORD{88200});
    w.rules.StopButtonClick();
    w.deliver();
    w.takeCalls();
    w.rules.PlayButtonClick();
    const Calls calls = w.takeCalls();
    QCOMPARE(calls[calls.size() - 3], std::string(Open0));
    QCOMPARE(calls.back(), std::string("waveOutWrite(h2, 176400 bytes, flags 0x2, loops 0)"));
}

void TestToneWindow::checkOutputTakesWindowSettings() {
    Window w;
    w.view.frequency = "1000x";
    w.view.amplitude = "16000";
    w.view.slider = 7;
    w.view.selection = 2;
    w.rules.N2205kHz1Click();
    w.rules.StartButtonClick();
    w.takeCalls();

    // A playing tone is stopped before the dialog opens; its completion comes as usual.
    w.rules.CheckOutput1Click();
    QCOMPARE(w.takeCalls(), Calls{"waveOutReset(h1)"});
    QCOMPARE(w.view.checks.size(), std::size_t{1});
    const vantor::check::CheckSettings& settings = w.view.checks[0];
    QCOMPARE(settings.output, UINT{2});
    QCOMPARE(settings.frequency, 1000);
    QCOMPARE(settings.amplitude, 16000);
    QCOMPARE(settings.sampleRate, 22050);
    QCOMPARE(settings.slider, 7);
    w.deliver();
    QCOMPARE(w.engine().Playing, 0);
    w.takeCalls();

    // Nothing selected checks the wave mapper, and an idle window calls nothing first.
    w.view.selection = -1;
    w.rules.CheckOutput1Click();
    QCOMPARE(w.takeCalls(), Calls{});
    QCOMPARE(w.view.checks.back().output, WAVE_MAPPER);
}

void TestToneWindow::outputFreeOnceCompletionHandled() {
    Window w;
    QVERIFY(w.rules.OutputFree());
    w.rules.StartButtonClick();
    QVERIFY(!w.rules.OutputFree());
    // The check stops the tone, but the output is the window's until the completion is handled.
    w.rules.CheckOutput1Click();
    QVERIFY(!w.rules.OutputFree());
    w.deliver();
    QVERIFY(w.rules.OutputFree());
    QCOMPARE(w.sim.openHandleCount(), 0);
    // A tone that ends by itself frees it the same way.
    w.rules.PlayButtonClick();
    QVERIFY(!w.rules.OutputFree());
    QVERIFY(w.sim.complete());
    QVERIFY(!w.rules.OutputFree());
    w.deliver();
    QVERIFY(w.rules.OutputFree());
}

void TestToneWindow::aboutBox() {
    Window w;
    w.rules.About1Click();
    QCOMPARE(w.view.boxes.size(), std::size_t{1});
    const RequestedBox& box = w.view.boxes[0];
    const std::string expected =
        "Vantor v1.3  (c) the Vantor developers\n"
        "\n"
        "Plays sinusoidal audio tones to the selected soundcard and left/right channel.\n"
        "\n"
        "Note that the maximum frequency is just under half the sampling rate, so about 22000Hz "
        "for standard 44.1kHz sampling.\n"
        "The amplitude value should be in the range 1 to 32767.\n"
        "\n"
        "See also\n"
        "   https://wiki.archlinux.org/title/Advanced_Linux_Sound_Architecture";
    QCOMPARE(box.text, expected);
    QCOMPARE(std::count(box.text.begin(), box.text.end(), '\n'), std::ptrdiff_t{8});
    QCOMPARE(box.caption, std::string("About Vantor"));
    QVERIFY(box.icon == BoxIcon::None);
    QVERIFY(box.kind == BoxKind::Application);
    QCOMPARE(w.takeCalls(), Calls{});
}

void TestToneWindow::capabilitiesReportIsFreshEachTime() {
    Window w;
    w.sim.inputs.push_back(SimInputDevice{.name = "Alpha in"});
    w.sim.mixers.push_back(
        SimMixer{.name = "Alpha mixer",
                 .destinations = {SimLine{.name = "Master", .sources = {SimLine{.name = "PCM"}}}}});
    w.rules.Devicecapabilities1Click();
    QCOMPARE(w.view.reports.size(), std::size_t{1});
    QCOMPARE(w.view.reports[0], BuildCapabilitiesReport(w.sim));
    // Only queries were made: no setting, volume or device was touched.
    for (const std::string& name : w.sim.callNames()) {
        QVERIFY2(name.find("Get") != std::string::npos, name.c_str());
    }
    QCOMPARE(w.engine().SampleRate, 44100);
    QCOMPARE(w.engine().Playing, 0);

    // No devices of any kind now: exactly the eight lines of an empty report.
    w.sim.outputs.clear();
    w.sim.inputs.clear();
    w.sim.mixers.clear();
    w.rules.Devicecapabilities1Click();
    QCOMPARE(w.view.reports.size(), std::size_t{2});
    QCOMPARE(w.view.reports[1], BuildCapabilitiesReport(w.sim));
    QCOMPARE(w.view.reports[1].size(), std::size_t{8});
}

void TestToneWindow::toneEndingWhileReportIsShownIsReleased() {
    Window w;
    w.rules.StartButtonClick();
    QCOMPARE(w.engine().Playing, 1);
    bool releasedWhileShown = false;
    w.view.whileReportShown = [&] {
        QVERIFY(w.sim.complete());
        w.deliver(); // the dialog's modal loop delivers the notice
        releasedWhileShown = w.engine().Playing == 0 && w.sim.openHandleCount() == 0;
    };
    w.rules.Devicecapabilities1Click();
    QVERIFY(releasedWhileShown);
    // Afterwards sound starts as usual.
    w.rules.PlayButtonClick();
    QCOMPARE(w.engine().Playing, 1);
}

QTEST_APPLESS_MAIN(TestToneWindow)
#include "tst_tone_window.moc"
