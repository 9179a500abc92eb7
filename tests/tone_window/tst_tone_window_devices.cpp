// The output-device list by the window's rules, without a toolkit: refreshed at creation, on
// entry, on opening the list and at every start; selection carried by position and clamped.
#include "fake_view.h"
#include "simulated_services.h"
#include "tone_engine.h"
#include "tone_window.h"

#include <QtTest>

#include <string>
#include <vector>

using vantor::ToneWindow;
using vantor::test::FakeView;
using vantor::test::SimOutputDevice;
using vantor::test::SimulatedServices;
using Names = std::vector<std::string>;

namespace {

// Replaces the whole output list, naming each device by prefix and index. A different prefix at
// the same positions lets a test tell freshly read names from stale ones.
void SetDevices(SimulatedServices& sim, int count, const std::string& prefix = "Device ") {
    sim.outputs.clear();
    for (int i = 0; i < count; ++i) {
        sim.outputs.push_back(SimOutputDevice{.name = prefix + std::to_string(i)});
    }
}

} // namespace

// Each test builds its own services, view and window rules, so no device list or selection carries
// over from one test to the next.
class TestToneWindowDevices : public QObject {
    Q_OBJECT
private slots:
    void refreshOutcome_data();
    void refreshOutcome();
    void eventsRefreshTheList_data();
    void eventsRefreshTheList();
    void startOpensTheRefreshedSelection();
    void failedQueryGivesEmptyEntry();
    void namesCutAtZeroAndField();
};

// Each row gives the device count at creation, the selected position, the count at the refresh and
// the position expected afterwards. With 5 devices and position 4 selected, a refresh that finds 2
// must give 1, the last valid position. Starting from -1 with 2 devices also gives 1, so a refresh
// alone picks the last device, not the first.
void TestToneWindowDevices::refreshOutcome_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("expected");
    QTest::newRow("no devices now") << 3 << 1 << 0 << -1;
    QTest::newRow("none selected, devices appear") << 0 << -1 << 2 << 1;
    QTest::newRow("selection kept") << 3 << 1 << 3 << 1;
    QTest::newRow("selection kept, more devices") << 2 << 0 << 5 << 0;
    QTest::newRow("past the end: last device") << 5 << 4 << 2 << 1;
    QTest::newRow("last device stays last") << 3 << 2 << 3 << 2;
}

void TestToneWindowDevices::refreshOutcome() {
    QFETCH(int, before);
    QFETCH(int, selected);
    QFETCH(int, after);
    QFETCH(int, expected);
    SimulatedServices sim;
    SetDevices(sim, before, "Old ");
    FakeView view;
    ToneWindow rules(sim, view);
    rules.FormCreate();
    QCOMPARE(view.selection, before > 0 ? 0 : -1);
    // Set after FormCreate, which makes its own selection and would overwrite an earlier one.
    view.selection = selected; // the user's choice

    SetDevices(sim, after, "New ");
    // Drops the queries made by FormCreate, so the comparison below sees the refresh alone.
    sim.clearCalls();
    rules.RefreshDeviceList();
    Names names;
    for (int i = 0; i < after; ++i) {
        names.push_back("New " + std::to_string(i));
    }
    QCOMPARE(view.devices, names); // the new names at the same positions
    QCOMPARE(view.selection, expected);
    // The count, then each device.
    std::vector<std::string> calls{"waveOutGetNumDevs()"};
    for (int i = 0; i < after; ++i) {
        calls.push_back("waveOutGetDevCapsA(" + std::to_string(i) + ", 52)");
    }
    QCOMPARE(sim.callTexts(), calls);
}

void TestToneWindowDevices::eventsRefreshTheList_data() {
    QTest::addColumn<QString>("event");
    QTest::newRow("list opened") << "drop-down";
    QTest::newRow("focus entered") << "enter";
}

void TestToneWindowDevices::eventsRefreshTheList() {
    QFETCH(QString, event);
    SimulatedServices sim;
    SetDevices(sim, 1);
    FakeView view;
    ToneWindow rules(sim, view);
    rules.FormCreate();
    // The list grows from one device to three after creation, so a handler that did not query
    // again would still show a single entry.
    SetDevices(sim, 3);
    sim.clearCalls();
    if (event == "drop-down") {
        rules.DeviceSelectComboDropDown();
    } else {
        rules.DeviceSelectComboEnter();
    }
    QCOMPARE(view.devices, Names({"Device 0", "Device 1", "Device 2"}));
    QCOMPARE(view.selection, 0);
    // Nothing but the list queries.
    QCOMPARE(sim.callTexts(), Names({"waveOutGetNumDevs()", "waveOutGetDevCapsA(0, 52)",
                                     "waveOutGetDevCapsA(1, 52)", "waveOutGetDevCapsA(2, 52)"}));
    QCOMPARE(rules.Engine().Playing, 0);
}

void TestToneWindowDevices::startOpensTheRefreshedSelection() {
    SimulatedServices sim;
    SetDevices(sim, 5);
    FakeView view;
    ToneWindow rules(sim, view);
    rules.FormCreate();
    view.selection = 4;
    SetDevices(sim, 2); // entry 4 is gone: the start refreshes, clamps, and opens device 1
    sim.clearCalls();
    rules.PlayButtonClick();
    const auto calls = sim.callTexts();
    // Index 0 is the volume call. The count follows at 1, the two device queries at 2 and 3, and
    // the open at 4.
    QCOMPARE(calls.at(1), std::string("waveOutGetNumDevs()"));
    QCOMPARE(calls.at(4), std::string("waveOutOpen(1, 44100Hz 2ch 16bit, CALLBACK_WINDOW)"));
    QCOMPARE(view.selection, 1);
    QCOMPARE(view.devices.size(), std::size_t{2});
}

void TestToneWindowDevices::failedQueryGivesEmptyEntry() {
    SimulatedServices sim;
    SetDevices(sim, 3);
    // The failing device sits between two good ones, so a name left over from device 0 would show
    // up in entry 1.
    sim.outputs[1].capsResult = MMSYSERR_NODRIVER;
    FakeView view;
    ToneWindow rules(sim, view);
    rules.FormCreate();
    // An entry for every identifier, and no name carried over from the device before.
    QCOMPARE(view.devices, Names({"Device 0", "", "Device 2"}));
}

void TestToneWindowDevices::namesCutAtZeroAndField() {
    SimulatedServices sim;
    // The explicit length of 11 (4 + 1 + 6) keeps the embedded zero and the text after it; built
    // from the bare literal, the string would already end at "Card" and the cut would go untested.
    sim.outputs.push_back(SimOutputDevice{.name = std::string("Card\0hidden", 11)});
    // 40 characters must come out as exactly 32: a name that fills the field keeps all of it, with
    // no place given up to a terminating zero.
    sim.outputs.push_back(SimOutputDevice{.name = std::string(40, 'x')});
    // Equal names must stay two separate entries, because the selection is a position and merging
    // them would shift the devices that follow.
    sim.outputs.push_back(SimOutputDevice{.name = "Same"});
    sim.outputs.push_back(SimOutputDevice{.name = "Same"});
    FakeView view;
    ToneWindow rules(sim, view);
    rules.FormCreate();
    QCOMPARE(view.devices, Names({"Card", std::string(32, 'x'), "Same", "Same"}));
}

// Runs the tests without creating an application object; the handlers are called directly, so no
// event loop is needed.
QTEST_APPLESS_MAIN(TestToneWindowDevices)
#include "tst_tone_window_devices.moc"
