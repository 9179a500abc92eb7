// The output-device selector: the rules' list and selection in the combo box, and the events that
// refresh it (on focus, on opening the list). The refresh's calls, the clamp and the names are
// the rules' tests (tests/tone_window).
#include "app_test_support.h"
#include "simulated_services.h"
#include "wave16.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

using vantor::test::SimOutputDevice;
using vantor::test::SimulatedServices;

namespace {

void SetDevices(SimulatedServices& sim, int count, const std::string& prefix = "Device ") {
    sim.outputs.clear();
    for (int i = 0; i < count; ++i) {
        sim.outputs.push_back(SimOutputDevice{.name = prefix + std::to_string(i)});
    }
}

QStringList Entries(const QComboBox& combo) {
    QStringList entries;
    for (int i = 0; i < combo.count(); ++i) {
        entries << combo.itemText(i);
    }
    return entries;
}

} // namespace

class TestDeviceList : public QObject {
    Q_OBJECT
private slots:
    void refreshOutcome_data();
    void refreshOutcome();
    void eventsRefreshTheList_data();
    void eventsRefreshTheList();
    void menuUsedFromTheKeyboardDoesNotRefresh();
};

void TestDeviceList::refreshOutcome_data() {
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

void TestDeviceList::refreshOutcome() {
    QFETCH(int, before);
    QFETCH(int, selected);
    QFETCH(int, after);
    QFETCH(int, expected);
    SimulatedServices sim;
    SetDevices(sim, before, "Old ");
    TForm1 form(sim);
    auto* combo = form.findChild<QComboBox*>("DeviceSelectCombo");
    QCOMPARE(combo->currentIndex(), before > 0 ? 0 : -1);
    combo->setCurrentIndex(selected);

    SetDevices(sim, after, "New ");
    sim.clearCalls();
    form.rules().RefreshDeviceList();
    QStringList names;
    for (int i = 0; i < after; ++i) {
        names << QString("New %1").arg(i);
    }
    QCOMPARE(Entries(*combo), names); // the new names at the same positions
    QCOMPARE(combo->currentIndex(), expected);
    QCOMPARE(sim.callNames().size(), std::size_t(1 + after)); // the count, then each device
}

void TestDeviceList::eventsRefreshTheList_data() {
    QTest::addColumn<QString>("event");
    QTest::newRow("list opened") << "drop-down";
    QTest::newRow("focus entered") << "enter";
}

void TestDeviceList::eventsRefreshTheList() {
    QFETCH(QString, event);
    SimulatedServices sim;
    SetDevices(sim, 1);
    TForm1 form(sim);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* combo = form.findChild<QComboBox*>("DeviceSelectCombo");
    form.findChild<QLineEdit*>("AmpEdit")->setFocus(Qt::TabFocusReason);
    SetDevices(sim, 3);
    sim.clearCalls();
    if (event == "drop-down") {
        combo->showPopup();
        // The opened list already holds the devices present now.
        QCOMPARE(combo->count(), 3);
        combo->hidePopup();
    } else {
        combo->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(combo->hasFocus());
    }
    QVERIFY(!sim.callNames().empty());
    QCOMPARE(sim.callNames().front(), std::string("waveOutGetNumDevs"));
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->currentIndex(), 0);
    // Nothing but the list queries.
    for (const std::string& name : sim.callNames()) {
        QVERIFY(name == "waveOutGetNumDevs" || name == "waveOutGetDevCapsA");
    }
}

void TestDeviceList::menuUsedFromTheKeyboardDoesNotRefresh() {
    SimulatedServices sim;
    SetDevices(sim, 2);
    TForm1 form(sim);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* combo = form.findChild<QComboBox*>("DeviceSelectCombo");
    combo->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(combo->hasFocus());
    sim.clearCalls();
    // Alt puts the menu bar in keyboard mode and Escape leaves it; the focus returns to the
    // selector, which it never left as far as the user is concerned.
    QTest::keyClick(combo, Qt::Key_Alt);
    QTRY_VERIFY(!combo->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(combo->hasFocus());
    QCOMPARE(sim.callTexts(), std::vector<std::string>{});
}

VANTOR_APP_TEST_MAIN(TestDeviceList)
#include "tst_device_list.moc"
