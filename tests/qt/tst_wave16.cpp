// The main window on the offscreen platform with scripted audio services: start-up defaults,
// layout, keys, the widgets' events reaching the window's rules, the completion notice's way to
// the window's thread, the boxes as Qt shows them, the slider's user moves, the rate items'
// check marks. The exact audio calls of each handler are the rules' (tests/tone_window).
#include "CapabilitiesForm.h"
#include "app_test_support.h"
#include "simulated_services.h"
#include "tone.h"
#include "wave16.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

using vantor::test::BoxWatcher;
using vantor::test::SimOutputDevice;
using vantor::test::SimulatedServices;
using vantor::test::Texts;
using Calls = std::vector<std::string>;

namespace {

// A main window over scripted services with `devices` outputs named "Device 0", "Device 1"...
struct Window {
    SimulatedServices sim;
    std::unique_ptr<TForm1> form;

    explicit Window(int devices = 3) {
        for (int i = 0; i < devices; ++i) {
            sim.outputs.push_back(SimOutputDevice{.name = "Device " + std::to_string(i)});
        }
        form = std::make_unique<TForm1>(sim);
        Form1 = form.get();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        sim.clearCalls();
    }
    ~Window() { Form1 = nullptr; }

    template <class T> T* child(const char* name) const {
        T* widget = form->findChild<T*>(QString::fromLatin1(name));
        Q_ASSERT(widget != nullptr);
        return widget;
    }
    void click(const char* button) {
        QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
    }
    void trigger(const char* action) { child<QAction>(action)->trigger(); }
    // Lets the posted completion notice reach the window.
    void deliver() { QCoreApplication::sendPostedEvents(form.get()); }
    Calls takeCalls() {
        Calls calls = sim.callTexts();
        sim.clearCalls();
        return calls;
    }
};

std::vector<BYTE> ToneBytes(int32_t rate, const char* freq, const char* amp, ChannelChoice ch) {
    auto buffer = std::make_unique<std::array<int16_t, 2 * MaxSampleFrames>>();
    SynthesizeTone(rate, freq, amp, ch, *buffer);
    const auto* bytes = reinterpret_cast<const BYTE*>(buffer->data());
    return {bytes, bytes + static_cast<std::size_t>(rate) * 4};
}

} // namespace

class TestWave16 : public QObject {
    Q_OBJECT
private slots:
    void startupDefaults();
    void layoutAndMenu();
    void tabStopsOfTheChannelGroup();
    void frequencyPlaysAsTyped_data();
    void frequencyPlaysAsTyped();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void buttonsAndNoticeReachTheRules();
    void stopAndCloseWhileIdleCallNothing();
    void completionWhateverItsParameters_data();
    void completionWhateverItsParameters();
    void completionPostedFromAnotherThread();
    void failedBlockIsTold_data();
    void failedBlockIsTold();
    void zeroFrequencyShowsErrorOnly_data();
    void zeroFrequencyShowsErrorOnly();
    void openFailureBox();
    void writeFailureBox();
    void userSliderMovesSetVolume_data();
    void userSliderMovesSetVolume();
    void sliderSetFromCodeSetsNoVolume();
    void mouseOnTheSliderSetsVolume();
    void channelChoice_data();
    void channelChoice();
    void rateItemChecks();
    void aboutBox();
};

void TestWave16::startupDefaults() {
    SimulatedServices sim;
    for (const char* name : {"First", "Second", "Third"}) {
        sim.outputs.push_back(SimOutputDevice{.name = name});
    }
    TForm1 form(sim);

    QCOMPARE(form.findChild<QComboBox*>("FreqCombo")->currentText(), QString("250"));
    QCOMPARE(form.findChild<QComboBox*>("FreqCombo")->currentIndex(), 1); // the item shown
    QCOMPARE(form.findChild<QLineEdit*>("AmpEdit")->text(), QString("32000"));
    QVERIFY(form.findChild<QRadioButton*>("BothRadio")->isChecked());
    QVERIFY(!form.findChild<QRadioButton*>("LeftRadio")->isChecked());
    QVERIFY(!form.findChild<QRadioButton*>("RightRadio")->isChecked());
    auto* slider = form.findChild<QSlider*>("AttenTrack");
    QCOMPARE(slider->value(), 10);
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 15);
    QVERIFY(form.findChild<QAction*>("N4410kHz1")->isChecked());
    QVERIFY(!form.findChild<QAction*>("N2205kHz1")->isChecked());
    QCOMPARE(form.sampleRate(), 44100);
    QCOMPARE(form.playing(), 0);

    // Three devices: the refresh alone would pick the last; construction selects the first.
    auto* selector = form.findChild<QComboBox*>("DeviceSelectCombo");
    QCOMPARE(selector->count(), 3);
    QCOMPARE(selector->currentIndex(), 0);
    QCOMPARE(selector->itemText(2), QString("Third"));
    QVERIFY(!selector->isEditable());
}

void TestWave16::layoutAndMenu() {
    Window w;
    QCOMPARE(w.form->windowTitle(), QString("Vantor  (c) the Vantor developers"));
    QCOMPARE(w.form->centralWidget()->size(), QSize(320, 256));
    QCOMPARE(w.form->minimumSize(), w.form->maximumSize()); // not resizable
    const Qt::WindowFlags flags = w.form->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);

    auto* freq = w.child<QComboBox>("FreqCombo");
    QVERIFY(freq->isEditable());
    QStringList items;
    for (int i = 0; i < freq->count(); ++i) {
        items << freq->itemText(i);
    }
    QCOMPARE(items, QStringList({"125", "250", "500", "1000", "2000", "4000", "8000"}));
    auto* slider = w.child<QSlider>("AttenTrack");
    QCOMPARE(slider->pageStep(), 2);
    QCOMPARE(slider->singleStep(), 1);
    QCOMPARE(slider->tickPosition(), QSlider::TicksBelow);
    QCOMPARE(slider->tickInterval(), 1);

    QStringList bar;
    for (QAction* action : w.form->menuBar()->actions()) {
        bar << action->text();
    }
    QCOMPARE(bar, QStringList({"&Capabilities", "&Settings", "Chec&k output...", "&About..."}));
    QVERIFY(w.form->menuBar()->actions()[0]->menu() == nullptr);
    QVERIFY(w.form->menuBar()->actions()[2]->menu() == nullptr);
    QVERIFY(w.form->menuBar()->actions()[3]->menu() == nullptr);
    QStringList rates;
    for (QAction* action : w.form->menuBar()->actions()[1]->menu()->actions()) {
        rates << action->text();
        QVERIFY(action->isCheckable());
    }
    QCOMPARE(rates, QStringList({"22.05kHz", "44.10kHz"}));

    // Tab order: the settings, then Start, Stop, Play, and the selector.
    QStringList order;
    const QStringList named{"LeftRadio",  "RightRadio",       "AmpEdit",     "FreqCombo",
                            "AttenTrack", "BothRadio",        "StartButton", "StopButton",
                            "PlayButton", "DeviceSelectCombo"};
    QWidget* widget = w.child<QWidget>("LeftRadio");
    for (int i = 0; i < 200 && order.size() < named.size();
         ++i, widget = widget->nextInFocusChain()) {
        if (named.contains(widget->objectName()) && !order.contains(widget->objectName())) {
            order << widget->objectName();
        }
    }
    QCOMPARE(order, named);

    // The substitute font keeps the captions clear of the controls beside them.
    QVERIFY(w.child<QWidget>("Label1")->geometry().right() < w.child<QWidget>("FreqCombo")->x());
    QVERIFY(w.child<QWidget>("Label2")->geometry().right() < w.child<QWidget>("AmpEdit")->x());
    QVERIFY(w.child<QWidget>("Label3")->geometry().right() <= w.child<QWidget>("AttenTrack")->x());
    QVERIFY(w.child<QWidget>("BothRadio")->geometry().right() <
            w.child<QWidget>("RightRadio")->x());
}

void TestWave16::tabStopsOfTheChannelGroup() {
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    // Of the channel buttons only the checked one is a tab stop: the first focus goes to the
    // amplitude, and Tab reaches "Both", never the unchecked "Left" or "Right".
    QTRY_VERIFY(QApplication::focusWidget() != nullptr); // given with the activation
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("AmpEdit"));
    QStringList order;
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, QStringList({"FreqCombo", "AttenTrack", "BothRadio", "StartButton",
                                 "StopButton", "PlayButton", "DeviceSelectCombo", "AmpEdit"}));
    // The stop moves with the choice.
    w.child<QRadioButton>("LeftRadio")->click();
    w.child<QWidget>("AmpEdit")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("LeftRadio"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("DeviceSelectCombo"));
}

void TestWave16::frequencyPlaysAsTyped_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("downKeys");
    QTest::addColumn<QString>("plays");
    // Each typed text is the start of an item of the list, which completion would fill in.
    QTest::newRow("50, not 500") << "50" << 0 << "50";
    QTest::newRow("5, not 500") << "5" << 0 << "5";
    QTest::newRow("100, not 1000") << "100" << 0 << "100";
    QTest::newRow("12, not 125") << "12" << 0 << "12";
    QTest::newRow("an item typed in full") << "8000" << 0 << "8000";
    // From the list: the first Down goes from the shown 250 to the next item.
    QTest::newRow("Down from the start") << "" << 1 << "500";
    QTest::newRow("Down twice") << "" << 2 << "1000";
}

void TestWave16::frequencyPlaysAsTyped() {
    QFETCH(QString, typed);
    QFETCH(int, downKeys);
    QFETCH(QString, plays);
    Window w;
    auto* freq = w.child<QComboBox>("FreqCombo");
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    freq->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(freq->hasFocus());
    if (!typed.isEmpty()) {
        QTest::keyClick(freq, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(freq, typed);
    }
    for (int i = 0; i < downKeys; ++i) {
        QTest::keyClick(freq, Qt::Key_Down);
    }
    QCOMPARE(freq->currentText(), plays);
    w.click("PlayButton");
    QCOMPARE(w.form->playing(), 1);
    QCOMPARE(w.sim.lastWrittenBlock(),
             ToneBytes(44100, plays.toStdString().c_str(), "32000", ChannelChoice::Both));
}

void TestWave16::enterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    for (const char* button : {"PlayButton", "StartButton", "StopButton"}) {
        QTest::addRow("Return on %s", button) << button << int(Qt::Key_Return);
        QTest::addRow("Enter on %s", button) << button << int(Qt::Key_Enter);
    }
}

void TestWave16::enterPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    auto* pressed = w.child<QPushButton>(button.toLatin1().constData());
    QSignalSpy clicks(pressed, &QPushButton::clicked);
    pressed->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(pressed->hasFocus());
    QTest::keyClick(pressed, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(clicks.count(), 1);
    // The press did what a click does.
    QCOMPARE(w.form->playing(), button == "StopButton" ? 0 : 1);
    // Focus made no button the default one.
    for (QPushButton* any : w.form->findChildren<QPushButton*>()) {
        QVERIFY2(!any->isDefault() && !any->autoDefault(), qPrintable(any->objectName()));
    }
    // Enter with the focus elsewhere presses nothing.
    w.child<QWidget>("AmpEdit")->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(w.child<QWidget>("AmpEdit")->hasFocus());
    QTest::keyClick(w.child<QWidget>("AmpEdit"), Qt::Key(key));
    QCOMPARE(clicks.count(), 1);
}

// The buttons and the posted notice reach the rules: a single play, its completion delivered on
// the window's thread, a loop and its stop.
void TestWave16::buttonsAndNoticeReachTheRules() {
    Window w;
    w.click("PlayButton");
    QCOMPARE(w.form->playing(), 1);
    QCOMPARE(w.form->waveHeader().dwLoops, DWORD{0});
    QCOMPARE(w.sim.lastWrittenBlock(), ToneBytes(44100, "250", "32000", ChannelChoice::Both));
    QVERIFY(w.sim.complete());
    QCOMPARE(w.form->playing(), 1); // until the window's thread handles the notice
    w.deliver();
    QCOMPARE(w.form->playing(), 0);
    QCOMPARE(w.sim.openHandleCount(), 0);

    w.click("StartButton");
    QCOMPARE(w.form->playing(), 1);
    QCOMPARE(w.form->waveHeader().dwLoops, DWORD{36000});
    w.takeCalls();
    w.click("StopButton");
    QCOMPARE(w.takeCalls(), Calls{"waveOutReset(h2)"});
    QCOMPARE(w.form->playing(), 1);
    w.deliver();
    QCOMPARE(w.form->playing(), 0);
    QCOMPARE(w.sim.openHandleCount(), 0);
}

void TestWave16::stopAndCloseWhileIdleCallNothing() {
    Window w;
    w.click("StopButton");
    QVERIFY(w.form->close());
    QCOMPARE(w.takeCalls(), Calls{});
    QVERIFY(!w.form->isVisible());
}

void TestWave16::completionWhateverItsParameters_data() {
    QTest::addColumn<UINT>("msg");
    QTest::addColumn<quintptr>("handle");
    QTest::addColumn<bool>("released");
    QTest::newRow("done, foreign handle") << MM_WOM_DONE << quintptr{77} << true;
    QTest::newRow("done, null handle") << MM_WOM_DONE << quintptr{0} << true;
    QTest::newRow("open notice") << MM_WOM_OPEN << quintptr{0} << false;
    QTest::newRow("close notice") << MM_WOM_CLOSE << quintptr{0} << false;
}

void TestWave16::completionWhateverItsParameters() {
    QFETCH(UINT, msg);
    QFETCH(quintptr, handle);
    QFETCH(bool, released);
    Window w;
    w.click("PlayButton");
    w.takeCalls();
    WAVEHDR stranger{};
    w.form->rules().CompletionTarget().postMessage(msg, reinterpret_cast<HWAVEOUT>(handle),
                                                   &stranger);
    w.deliver();
    // Only MM_WOM_DONE releases the device (the calls are the rules' test); the window's
    // dispatch leaves every other notice to the base.
    QCOMPARE(w.form->playing(), released ? 0 : 1);
}

void TestWave16::failedBlockIsTold_data() {
    QTest::addColumn<QString>("ending"); // "played", "reset" or "failed"
    QTest::addColumn<bool>("continuous");
    QTest::newRow("played once to its end") << "played" << false;
    QTest::newRow("loop stopped") << "reset" << true;
    QTest::newRow("loop cut short by the device") << "failed" << true;
    QTest::newRow("single play cut short by the device") << "failed" << false;
}

// The block's release is the same however it ended; only a block that the device cut short
// ends in a box saying why, after the release.
void TestWave16::failedBlockIsTold() {
    QFETCH(QString, ending);
    QFETCH(bool, continuous);
    const QString reason = "The audio device went away or its sound server stopped.";
    Window w;
    BoxWatcher boxes;
    w.click(continuous ? "StartButton" : "PlayButton");
    w.takeCalls();
    if (ending == "reset") {
        w.click("StopButton");
    } else if (ending == "played") {
        QVERIFY(w.sim.complete());
    } else {
        QVERIFY(w.sim.completeWithFailure(reason.toStdString()));
    }
    w.deliver();
    QCOMPARE(w.form->playing(), 0);
    QCOMPARE(w.sim.openHandleCount(), 0);
    if (ending != "failed") {
        QVERIFY(boxes.boxes().empty());
        return;
    }
    QCOMPARE(boxes.boxes().size(), std::size_t{1});
    const auto& box = boxes.boxes()[0];
    QCOMPARE(box.text, reason);
    QCOMPARE(box.caption, QString("Sound output stopped"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(box.blocksOtherWindows);
    // Idle again: the next start opens the device anew.
    w.click("PlayButton");
    QCOMPARE(w.form->playing(), 1);
}

void TestWave16::completionPostedFromAnotherThread() {
    Window w;
    w.click("StartButton");
    w.takeCalls();
    // The audio layer posts from its playback thread; the window acts only on its own thread.
    std::thread player([&] {
        w.form->rules().CompletionTarget().postMessage(MM_WOM_DONE, w.form->waveOutHandle(),
                                                       nullptr);
    });
    player.join();
    QCOMPARE(w.takeCalls(), Calls{});
    QCOMPARE(w.form->playing(), 1);
    w.deliver();
    QCOMPARE(w.takeCalls(), Texts({"waveOutUnprepareHeader(h1)", "waveOutGetBlockFailureA(h1, 256)",
                                   "waveOutClose(h1)"}));
    QCOMPARE(w.form->playing(), 0);
}

void TestWave16::zeroFrequencyShowsErrorOnly_data() {
    QTest::addColumn<QString>("frequency");
    QTest::newRow("0") << "0";
    QTest::newRow("empty") << "";
    QTest::newRow("abc") << "abc";
    // The text is read as its 8-bit bytes: digits of other scripts are not digits, and a
    // non-breaking space is not white space.
    QTest::newRow("fullwidth digits") << QString::fromUtf8("\uFF11\uFF10\uFF10\uFF10");
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661\u0660\u0660\u0660");
    QTest::newRow("no-break space first") << QString::fromUtf8("\u00A01000");
}

void TestWave16::zeroFrequencyShowsErrorOnly() {
    QFETCH(QString, frequency);
    Window w;
    w.click("PlayButton");
    QVERIFY(w.sim.complete());
    w.deliver();
    const std::vector<int16_t> before(w.form->sampleBuffer().begin(), w.form->sampleBuffer().end());
    w.takeCalls();

    BoxWatcher boxes;
    w.child<QComboBox>("FreqCombo")->setEditText(frequency);
    w.click("PlayButton");
    QTRY_COMPARE(boxes.boxes().size(), std::size_t{1});
    const auto& box = boxes.boxes()[0];
    QCOMPARE(box.text, QString("Floating point division by zero."));
    QCOMPARE(box.caption, QString("Vantor"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(box.blocksOtherWindows);
    QCOMPARE(w.takeCalls(), Calls{}); // no volume, no list refresh, no device call
    QCOMPARE(w.form->playing(), 0);
    QVERIFY(std::equal(before.begin(), before.end(), w.form->sampleBuffer().begin()));

    // The window goes on working.
    w.child<QComboBox>("FreqCombo")->setEditText("1000");
    w.click("PlayButton");
    QCOMPARE(w.form->playing(), 1);
    QCOMPARE(w.sim.lastWrittenBlock(), ToneBytes(44100, "1000", "32000", ChannelChoice::Both));
}

// The two kinds of box as Qt shows them (their texts and the calls around them are the rules'
// test): the open failure is an application box that blocks the other windows...
void TestWave16::openFailureBox() {
    Window w;
    w.sim.outputs[0].openResult = MMSYSERR_ALLOCATED;
    BoxWatcher boxes;
    w.click("PlayButton");
    QTRY_COMPARE(boxes.boxes().size(), std::size_t{1});
    const auto& box = boxes.boxes()[0];
    QCOMPARE(box.text, QString("The audio device is busy: another program is using it."));
    QCOMPARE(box.caption, QString("Failed to open waveform output device."));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(box.blocksOtherWindows);
    QCOMPARE(w.form->playing(), 0);
}

// ...and the write failure a plain system box that leaves them usable.
void TestWave16::writeFailureBox() {
    Window w;
    w.sim.writeResult = MMSYSERR_NOMEM;
    BoxWatcher boxes;
    w.click("PlayButton");
    QTRY_COMPARE(boxes.boxes().size(), std::size_t{1});
    const auto& box = boxes.boxes()[0];
    QCOMPARE(box.text, QString("Failed to write block to device"));
    QCOMPARE(box.caption, QString()); // the system's own caption
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.blocksOtherWindows); // the plain box leaves the windows usable
    QCOMPARE(w.form->playing(), 0);
    QCOMPARE(w.sim.openHandleCount(), 0);

    // The next start opens afresh and plays.
    w.sim.writeResult = MMSYSERR_NOERROR;
    w.click("PlayButton");
    QCOMPARE(w.form->playing(), 1);
    QCOMPARE(w.sim.openHandleCount(), 1);
}

void TestWave16::userSliderMovesSetVolume_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("volume");
    QTest::newRow("right arrow: 11") << int(Qt::Key_Right) << "0xbbbbbbbb";
    QTest::newRow("left arrow: 9") << int(Qt::Key_Left) << "0x99999999";
    QTest::newRow("page up: 12") << int(Qt::Key_PageUp) << "0xcccccccc";
    QTest::newRow("home: 0, silence") << int(Qt::Key_Home) << "0x0";
    QTest::newRow("end: 15, full") << int(Qt::Key_End) << "0xffffffff";
}

void TestWave16::userSliderMovesSetVolume() {
    QFETCH(int, key);
    QFETCH(QString, volume);
    Window w;
    const std::string expected = "waveOutSetVolume(WAVE_MAPPER, " + volume.toStdString() + ")";
    // At once while nothing plays...
    QTest::keyClick(w.child<QSlider>("AttenTrack"), Qt::Key(key));
    QCOMPARE(w.takeCalls(), Calls{expected});
    // ...again at the next start...
    w.click("StartButton");
    QCOMPARE(w.takeCalls().front(), expected);
    // ...and while a tone plays.
    w.child<QSlider>("AttenTrack")->setValue(10);
    QTest::keyClick(w.child<QSlider>("AttenTrack"), Qt::Key(key));
    QCOMPARE(w.takeCalls(), Calls{expected});
}

void TestWave16::sliderSetFromCodeSetsNoVolume() {
    Window w;
    auto* slider = w.child<QSlider>("AttenTrack");
    slider->setValue(3);
    QCOMPARE(w.takeCalls(), Calls{});
    w.click("PlayButton");
    QCOMPARE(w.takeCalls().front(), std::string("waveOutSetVolume(WAVE_MAPPER, 0x33333333)"));

    // The mouse wheel moves the slider the way a drag does (a move action).
    const QPointF centre = QRectF(slider->rect()).center();
    QWheelEvent wheel(centre, slider->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);
    const Calls calls = w.takeCalls();
    QVERIFY(slider->value() != 3);
    QVERIFY(!calls.empty());
    char word[16];
    std::snprintf(word, sizeof word, "0x%x", static_cast<unsigned>(VolumeWord(slider->value())));
    QCOMPARE(calls.back(), "waveOutSetVolume(WAVE_MAPPER, " + std::string(word) + ")");
}

void TestWave16::mouseOnTheSliderSetsVolume() {
    Window w;
    auto* slider = w.child<QSlider>("AttenTrack");
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = option.sliderValue = slider->value();
    option.tickPosition = slider->tickPosition();
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderGroove, slider);
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderHandle, slider);

    // A click on the groove left of the handle pages down: 10 - 2.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(groove.left() + 2, groove.center().y()));
    QCOMPARE(slider->value(), 8);
    QCOMPARE(w.takeCalls(), Calls{"waveOutSetVolume(WAVE_MAPPER, 0x88888888)"});

    // A drag to the right end: the volume follows while dragging and once more on release.
    slider->setValue(10);
    QTest::mousePress(slider, Qt::LeftButton, {}, handle.center());
    const QPointF end(groove.right() + 20, handle.center().y());
    QMouseEvent move(QEvent::MouseMove, end, slider->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    QCOMPARE(w.takeCalls(), Calls{"waveOutSetVolume(WAVE_MAPPER, 0xffffffff)"});
    QTest::mouseRelease(slider, Qt::LeftButton, {}, end.toPoint());
    QCOMPARE(slider->value(), 15);
    QCOMPARE(w.takeCalls(), Calls{"waveOutSetVolume(WAVE_MAPPER, 0xffffffff)"});
}

void TestWave16::channelChoice_data() {
    QTest::addColumn<QString>("radio");
    QTest::addColumn<int>("choice");
    QTest::newRow("left") << "LeftRadio" << int(ChannelChoice::LeftOnly);
    QTest::newRow("right") << "RightRadio" << int(ChannelChoice::RightOnly);
    QTest::newRow("both") << "BothRadio" << int(ChannelChoice::Both);
}

void TestWave16::channelChoice() {
    QFETCH(QString, radio);
    QFETCH(int, choice);
    Window w;
    w.child<QRadioButton>("RightRadio")->click(); // leave "both" first
    w.child<QRadioButton>(radio.toLatin1().constData())->click();
    int checked = 0;
    for (const char* name : {"LeftRadio", "RightRadio", "BothRadio"}) {
        checked += w.child<QRadioButton>(name)->isChecked() ? 1 : 0;
    }
    QCOMPARE(checked, 1);
    w.click("PlayButton");
    QCOMPARE(w.sim.lastWrittenBlock(),
             ToneBytes(44100, "250", "32000", static_cast<ChannelChoice>(choice)));
}

// The menu's items carry the rules' check marks (the rate's effect on the calls is the rules'
// test).
void TestWave16::rateItemChecks() {
    Window w;
    auto* r22 = w.child<QAction>("N2205kHz1");
    auto* r44 = w.child<QAction>("N4410kHz1");
    w.trigger("N2205kHz1");
    QVERIFY(r22->isChecked() && !r44->isChecked());
    QCOMPARE(w.form->sampleRate(), 22050);
    w.trigger("N2205kHz1"); // chosen again: nothing changes
    QVERIFY(r22->isChecked() && !r44->isChecked());
    QCOMPARE(w.form->sampleRate(), 22050);
    QCOMPARE(w.takeCalls(), Calls{});

    w.click("StartButton");
    QCOMPARE(w.form->waveHeader().dwBufferLength, DWORD{88200});
    QCOMPARE(w.sim.lastWrittenBlock(), ToneBytes(22050, "250", "32000", ChannelChoice::Both));
    w.takeCalls();

    // A playing tone is left alone; the new rate applies from the next start.
    w.trigger("N4410kHz1");
    QVERIFY(!r22->isChecked() && r44->isChecked());
    QCOMPARE(w.takeCalls(), Calls{});
    QCOMPARE(w.form->playing(), 1);
    QCOMPARE(w.form->waveHeader().dwBufferLength, DWORD{88200});
    w.click("StopButton");
    w.deliver();
    w.click("PlayButton");
    QCOMPARE(w.form->waveHeader().dwBufferLength, DWORD{176400});
    QCOMPARE(w.sim.lastWrittenBlock(), ToneBytes(44100, "250", "32000", ChannelChoice::Both));
}

void TestWave16::aboutBox() {
    Window w;
    BoxWatcher boxes;
    w.trigger("About1");
    QTRY_COMPARE(boxes.boxes().size(), std::size_t{1});
    const auto& box = boxes.boxes()[0];
    const QByteArray expected =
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
    QCOMPARE(box.text.toLatin1(), expected);
    QCOMPARE(box.text.count('\n'), 8);
    QCOMPARE(box.caption, QString("About Vantor"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(box.blocksOtherWindows);
    QCOMPARE(w.takeCalls(), Calls{});
}

VANTOR_APP_TEST_MAIN(TestWave16)
#include "tst_wave16.moc"
