// What a screen reader learns of each control: its name, its role and the label tied to it, read
// through Qt's accessibility interfaces as the desktop's accessibility bridge reads them.
#include "CapabilitiesForm.h"
#include "app_test_support.h"
#include "simulated_services.h"
#include "wave16.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <memory>

using vantor::test::SimOutputDevice;
using vantor::test::SimulatedServices;

namespace {

// A shown main window over simulated devices, built afresh by each test that needs one. The form
// is handed the services by reference, so `sim` is declared first: members are destroyed in
// reverse order, and the form goes before the services it was given.
struct Window {
    SimulatedServices sim;
    std::unique_ptr<TForm1> form;

    // With `devices` false no output is added, which gives the selector an empty list.
    explicit Window(bool devices = true) {
        for (const char* name : {"First device", "Second device"}) {
            if (devices) {
                sim.outputs.push_back(SimOutputDevice{.name = name});
            }
        }
        form = std::make_unique<TForm1>(sim);
        // `Form1` only points at the form and does not own it. The destructor clears it before the
        // members are destroyed, so it is not left pointing at a dead window when the next test
        // starts.
        Form1 = form.get();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    ~Window() { Form1 = nullptr; }
};

// Qt keeps the returned interface in its own cache, so callers must not delete it.
QAccessibleInterface* Accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// The interface of a menu item: the accessible children of its menu bar or menu.
QAccessibleInterface* MenuItem(QWidget* menu, QAction* action) {
    // Only direct children are searched, matched by the action they stand for. An action that sits
    // in another menu gives null, which menuItems() uses to go from the menu bar to the Settings
    // menu.
    QAccessibleInterface* parent = Accessible(menu);
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->object() == action) {
            return parent->child(i);
        }
    }
    return nullptr;
}

// The labels a control is labelled by, as a screen reader finds them: the label beside it first,
// the title of its group box after it.
QStringList Labels(QAccessibleInterface* iface) {
    QStringList labels;
    // The argument filters the relations to those where the other object labels this one. Their
    // order is kept, and the tests compare it.
    for (const auto& [label, relation] : iface->relations(QAccessible::Label)) {
        labels << label->text(QAccessible::Name);
    }
    return labels;
}

} // namespace

// QTest runs the private slots as tests, and a slot ending in `_data` supplies the rows for the
// slot of the same name without the suffix. The test body then runs once for each row.
class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void controls_data();
    void controls();
    void menuItems_data();
    void menuItems();
    void emptySelectorKeepsItsName();
    void sliderValue();
    void labelsTakeNoKeys();
    void channelByArrowKeys_data();
    void channelByArrowKeys();
    void capabilitiesDialog();
};

void TestAccessibility::controls_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<QStringList>("labelledBy");

    const QString group = "Audio settings";
    // On Linux a combo box's name is its value; its label reaches the reader by the relation.
    QTest::newRow("frequency") << "FreqCombo"
                               << "250" << int(QAccessible::ComboBox)
                               << QStringList{"Frequency (Hz):", group};
    // An edit field is named by its label, not by the text typed in it.
    QTest::newRow("amplitude") << "AmpEdit"
                               << "Amplitude:" << int(QAccessible::EditableText)
                               << QStringList{"Amplitude:", group};
    QTest::newRow("volume") << "AttenTrack"
                            << "Volume (attenuation):" << int(QAccessible::Slider)
                            << QStringList{"Volume (attenuation):", group};
    // The radio buttons are named by their own text, so the group's title is the only label
    // expected.
    QTest::newRow("left") << "LeftRadio"
                          << "Left" << int(QAccessible::RadioButton) << QStringList{group};
    QTest::newRow("right") << "RightRadio"
                           << "Right" << int(QAccessible::RadioButton) << QStringList{group};
    QTest::newRow("both") << "BothRadio"
                          << "Both" << int(QAccessible::RadioButton) << QStringList{group};
    // The group box is named by its title and has no label of its own.
    QTest::newRow("group") << "GroupBox1" << group << int(QAccessible::Grouping) << QStringList{};
    QTest::newRow("start") << "StartButton"
                           << "Start sound" << int(QAccessible::Button) << QStringList{};
    QTest::newRow("stop") << "StopButton"
                          << "Stop sound" << int(QAccessible::Button) << QStringList{};
    QTest::newRow("play") << "PlayButton"
                          << "Play sound" << int(QAccessible::Button) << QStringList{};
    // The name is the current entry, the first device that Window adds. The selector lies outside
    // the group box, so no group title follows its label.
    QTest::newRow("device") << "DeviceSelectCombo"
                            << "First device" << int(QAccessible::ComboBox)
                            << QStringList{"Output device"};
}

void TestAccessibility::controls() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QStringList, labelledBy);

    Window w;
    auto* widget = w.form->findChild<QWidget*>(control);
    // `control` is an object name, so a renamed widget stops the test here, before a null pointer
    // is queried.
    QVERIFY(widget != nullptr);
    QAccessibleInterface* iface = Accessible(widget);
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(Labels(iface), labelledBy);
}

void TestAccessibility::menuItems_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("checked");

    QTest::newRow("capabilities") << "Devicecapabilities1"
                                  << "Capabilities" << false;
    QTest::newRow("settings") << "Settings1"
                              << "Settings" << false;
    QTest::newRow("22.05kHz") << "N2205kHz1"
                              << "22.05kHz" << false;
    // The window starts at 44100 Hz, so this rate alone carries the check mark.
    QTest::newRow("44.10kHz") << "N4410kHz1"
                              << "44.10kHz" << true;
    QTest::newRow("about") << "About1"
                           << "About..." << false;
}

void TestAccessibility::menuItems() {
    QFETCH(QString, item);
    QFETCH(QString, name);
    QFETCH(bool, checked);

    Window w;
    QMenuBar* bar = w.form->menuBar();
    // The Settings menu is found by position, as the second entry of the menu bar; moving the
    // menus means changing this index. Its own row takes the action that opens the menu, while the
    // other rows look theirs up by object name.
    QMenu* settings = bar->actions().at(1)->menu();
    QAction* action =
        item == "Settings1" ? settings->menuAction() : w.form->findChild<QAction*>(item);
    QVERIFY(action != nullptr);
    QAccessibleInterface* iface = MenuItem(bar, action);
    if (iface == nullptr) {
        iface = MenuItem(settings, action);
    }
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->role(), QAccessible::MenuItem);
    // `checked` is an integer bit-field; the cast gives both sides the same type, as QCOMPARE
    // requires.
    QCOMPARE(bool(iface->state().checked), checked);
}

// With no output device the selector has no value to be named by.
void TestAccessibility::emptySelectorKeepsItsName() {
    Window w(false);
    QAccessibleInterface* iface = Accessible(w.form->findChild<QWidget*>("DeviceSelectCombo"));
    // The name falls back to the label's text here, where controls() finds "First device". The
    // relation is the same in both cases.
    QCOMPARE(iface->text(QAccessible::Name), QString("Output device"));
    QCOMPARE(Labels(iface), QStringList{"Output device"});
}

void TestAccessibility::sliderValue() {
    Window w;
    auto* slider = w.form->findChild<QSlider*>("AttenTrack");
    QAccessibleValueInterface* value = Accessible(slider)->valueInterface();
    QVERIFY(value != nullptr);
    QCOMPARE(value->currentValue().toInt(), 10);
    QCOMPARE(value->minimumValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 15);
    // A step of the user's is read out at once.
    slider->setFocus();
    // One key press moves the slider a single step, from 10 to 11, and the interface obtained
    // earlier must report the new value.
    QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(value->currentValue().toInt(), 11);
}

// The captions carry no mnemonic: tying a label to its control gives it no key and does not
// change how it is drawn.
void TestAccessibility::labelsTakeNoKeys() {
    Window w;
    for (const char* name : {"Label1", "Label2", "Label3"}) {
        auto* label = w.form->findChild<QLabel*>(name);
        // The buddy is what Qt derives the label relation from, so without it Labels() would no
        // longer find the caption.
        QVERIFY(label->buddy() != nullptr);
        QVERIFY2(!label->text().contains('&'), name);
    }
    auto* amplitude = w.form->findChild<QWidget*>("AmpEdit");
    amplitude->setFocus();
    // Focus may arrive only after events are processed, and the loop below means something only
    // once the field has it.
    QTRY_COMPARE(QApplication::focusWidget(), amplitude);
    // Alt+A is the About item's own key.
    for (Qt::Key key : {Qt::Key_F, Qt::Key_V}) {
        QTest::keyClick(amplitude, key, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), amplitude);
    }
}

// Tab reaches only the checked channel; the arrow keys choose another, nearest on that side.
void TestAccessibility::channelByArrowKeys_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("checked");

    QTest::newRow("left arrow") << QList<int>{Qt::Key_Left} << "LeftRadio";
    QTest::newRow("right arrow") << QList<int>{Qt::Key_Right} << "RightRadio";
    // From Both, Left checks the left channel; Right then goes back to Both, its nearest
    // neighbour, and does not skip to the right channel.
    QTest::newRow("left, then right") << QList<int>{Qt::Key_Left, Qt::Key_Right} << "BothRadio";
}

void TestAccessibility::channelByArrowKeys() {
    QFETCH(QList<int>, keys);
    QFETCH(QString, checked);

    Window w;
    w.form->findChild<QWidget*>("BothRadio")->setFocus(Qt::TabFocusReason);
    for (int key : keys) {
        // The focus moves with the choice, so each key goes to whichever button holds it by then.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    }
    auto* radio = w.form->findChild<QRadioButton*>(checked);
    QVERIFY(radio->isChecked());
    QCOMPARE(QApplication::focusWidget(), radio);
}

void TestAccessibility::capabilitiesDialog() {
    TForm2 dialog;
    // A known text replaces the dialog's initial content, so the check at the end can be exact
    // without building a report.
    dialog.Memo1().setPlainText("Output devices: 1");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QAccessibleInterface* window = Accessible(&dialog);
    QCOMPARE(window->text(QAccessible::Name), QString("Audio device capabilities"));
    QCOMPARE(window->role(), QAccessible::Dialog);

    // In the order of the keyboard: OK, then the report.
    QStringList children;
    for (int i = 0; i < window->childCount(); ++i) {
        children << window->child(i)->object()->objectName();
    }
    // The whole list is compared, so an added accessible child fails here just as a changed order
    // does.
    QCOMPARE(children, QStringList({"Button1", "Memo1"}));

    QAccessibleInterface* ok = Accessible(dialog.findChild<QPushButton*>("Button1"));
    // The button's text is "&OK"; the mnemonic mark must not reach the spoken name.
    QCOMPARE(ok->text(QAccessible::Name), QString("OK"));
    QCOMPARE(ok->role(), QAccessible::Button);

    QAccessibleInterface* report = Accessible(&dialog.Memo1());
    // The dialog has no label for the report, which carries the same name as the window title.
    QCOMPARE(report->text(QAccessible::Name), QString("Audio device capabilities"));
    QCOMPARE(report->role(), QAccessible::EditableText);
    // The role is that of an editable text even here, so this state is what tells a reader that
    // the report cannot be changed.
    QVERIFY(report->state().readOnly);
    QAccessibleTextInterface* text = report->textInterface();
    QVERIFY(text != nullptr);
    // The end offset is exclusive, so 0 to the character count, 17 here, covers the whole text.
    QCOMPARE(text->text(0, text->characterCount()), QString("Output devices: 1"));
}

VANTOR_APP_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
