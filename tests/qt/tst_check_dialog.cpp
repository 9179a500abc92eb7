// The output check's dialog over scripted devices: which input it records from, what it says
// when there is none, that every control has a name for screen readers, and that a check that
// cannot run says why and leaves the dialog usable.
#include "check_output_dialog.h"
#include "simulated_services.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using vantor::check::CheckSettings;
using vantor::test::SimInputDevice;
using vantor::test::SimOutputDevice;
using vantor::test::SimulatedServices;

namespace {

// Each output whose monitor is among the inputs is told to have it, as a sound server says.
struct Devices {
    SimulatedServices sim;
    Devices(std::vector<std::string> outputs, std::vector<std::string> inputs) {
        for (auto& name : outputs) {
            SimOutputDevice output{.name = name};
            const auto monitor = std::find(inputs.begin(), inputs.end(), "Monitor of " + name);
            if (monitor != inputs.end()) {
                output.monitor = static_cast<UINT>(monitor - inputs.begin());
            }
            sim.outputs.push_back(output);
        }
        for (auto& name : inputs) {
            sim.inputs.push_back(SimInputDevice{.name = name});
        }
    }
};

CheckSettings On(UINT output) {
    CheckSettings settings;
    settings.output = output;
    return settings;
}

QPushButton* Button(QWidget& dialog, const QString& name) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->accessibleName() == name) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

class TestCheckDialog : public QObject {
    Q_OBJECT
private slots:
    void recordsFromTheOutputsMonitor_data();
    void recordsFromTheOutputsMonitor();
    void noInputLeavesNothingToCheck();
    void everyControlIsNamed();
    void checkThatCannotRunSaysWhy();
};

void TestCheckDialog::recordsFromTheOutputsMonitor_data() {
    QTest::addColumn<uint>("output");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("status");
    QTest::newRow("first sink") << 0u << "Monitor of Null Output"
                                << "monitor records exactly";
    QTest::newRow("second sink") << 1u << "Monitor of HDMI"
                                 << "monitor records exactly";
    // A card's own device has no monitor: the user chooses a microphone.
    QTest::newRow("card") << 2u << "Microphone"
                          << "no monitor";
    // Nothing selected in the window: the wave mapper, the server's default output, listed first.
    QTest::newRow("wave mapper") << uint(WAVE_MAPPER) << "Monitor of Null Output"
                                 << "monitor records exactly";
}

void TestCheckDialog::recordsFromTheOutputsMonitor() {
    QFETCH(uint, output);
    QFETCH(QString, input);
    QFETCH(QString, status);
    Devices devices({"Null Output", "HDMI", "HDA Intel PCH"},
                    {"Microphone", "Monitor of Null Output", "Monitor of HDMI"});
    CheckOutputDialog dialog(devices.sim, On(output), [] { return true; });
    auto* inputs = dialog.findChild<QComboBox*>();
    QVERIFY(inputs != nullptr);
    QCOMPARE(inputs->count(), 3);
    QCOMPARE(inputs->currentText(), input);
    bool found = false;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        found = found || label->text().contains(status);
    }
    QVERIFY2(found, qPrintable(status));
}

void TestCheckDialog::noInputLeavesNothingToCheck() {
    Devices devices({"Speakers"}, {});
    CheckOutputDialog dialog(devices.sim, On(0), [] { return true; });
    QPushButton* check = Button(dialog, "Check");
    QVERIFY(check != nullptr);
    QVERIFY(!check->isEnabled());
}

void TestCheckDialog::everyControlIsNamed() {
    Devices devices({"Null Output"}, {"Monitor of Null Output"});
    CheckOutputDialog dialog(devices.sim, On(0), [] { return true; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QList<QWidget*> controls = dialog.findChildren<QWidget*>();
    int named = 0;
    for (QWidget* control : controls) {
        const bool interactive = qobject_cast<QComboBox*>(control) ||
                                 qobject_cast<QPushButton*>(control) ||
                                 qobject_cast<QPlainTextEdit*>(control);
        if (!interactive) {
            continue;
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible != nullptr);
        QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(),
                 control->metaObject()->className());
        ++named;
    }
    QCOMPARE(named, 5); // the input list, the result, Check, Copy, Close
}

void TestCheckDialog::checkThatCannotRunSaysWhy() {
    Devices devices({"Null Output"}, {"Monitor of Null Output"});
    devices.sim.inputs[0].openResult = MMSYSERR_ALLOCATED;
    bool outputFree = false;
    CheckOutputDialog dialog(devices.sim, On(0), [&outputFree] { return outputFree; });
    QSignalSpy finished(&dialog, &CheckOutputDialog::checkFinished);
    QPushButton* check = Button(dialog, "Check");
    check->click();
    devices.sim.clearCalls();
    // The window's own tone still holds the output: the check waits for it, touching nothing.
    QTest::qWait(100);
    QCOMPARE(finished.count(), 0);
    QVERIFY(devices.sim.calls().empty());
    outputFree = true;
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY2(dialog.resultText().contains("The input could not be opened"),
             qPrintable(dialog.resultText()));
    QVERIFY(!dialog.running());
    QVERIFY(check->isEnabled());
    // Nothing was left open.
    QCOMPARE(devices.sim.openHandleCount(), 0);
    QCOMPARE(devices.sim.openInputCount(), 0);
}

QTEST_MAIN(TestCheckDialog)
#include "tst_check_dialog.moc"
