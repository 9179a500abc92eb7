// The capabilities dialog and its command: a fresh report each time, shown modally.
#include "CapabilitiesForm.h"
#include "app_test_support.h"
#include "capabilities_report.h"
#include "simulated_services.h"
#include "wave16.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <functional>
#include <memory>

using vantor::test::SimInputDevice;
using vantor::test::SimLine;
using vantor::test::SimMixer;
using vantor::test::SimOutputDevice;
using vantor::test::SimulatedServices;

namespace {

// Runs `action` once, as soon as `dialog` is shown (inside its modal loop).
class WhenShown : public QObject {
public:
    WhenShown(QWidget& dialog, std::function<void()> action)
        : dialog_(dialog), action_(std::move(action)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (dialog_.isVisible() && action_) {
                timer_.stop();
                std::exchange(action_, nullptr)();
                dialog_.close(); // should the action have failed before closing it
            }
        });
        timer_.start(5);
    }
    bool ran() const { return !action_; }

private:
    QWidget& dialog_;
    std::function<void()> action_;
    QTimer timer_;
};

QStringList Lines(const CapabilitiesReport& report) {
    QStringList lines;
    for (const std::string& line : report) {
        lines << QString::fromLocal8Bit(line);
    }
    return lines;
}

struct Windows {
    SimulatedServices sim;
    std::unique_ptr<TForm1> form;
    TForm2 dialog;

    Windows() {
        sim.outputs.push_back(SimOutputDevice{.name = "Alpha out"});
        sim.inputs.push_back(SimInputDevice{.name = "Alpha in"});
        sim.mixers.push_back(SimMixer{
            .name = "Alpha mixer",
            .destinations = {SimLine{.name = "Master", .sources = {SimLine{.name = "PCM"}}}}});
        form = std::make_unique<TForm1>(sim);
        Form1 = form.get();
        Form2 = &dialog;
        form->show();
    }
    ~Windows() {
        Form2 = nullptr;
        Form1 = nullptr;
    }
    QPlainTextEdit& memo() { return *dialog.findChild<QPlainTextEdit*>("Memo1"); }
    QPushButton& ok() { return *dialog.findChild<QPushButton*>("Button1"); }
    void capabilities() { form->findChild<QAction*>("Devicecapabilities1")->trigger(); }
};

} // namespace

class TestCapabilitiesDialog : public QObject {
    Q_OBJECT
private slots:
    void layout();
    void twoUsesShowOnlyTheSecondReport();
    void okAndCloseBoxEndAlike_data();
    void okAndCloseBoxEndAlike();
    void longLinesWrapWithoutHorizontalScrollBar();
    void toneEndingWhileOpenIsReleased();
    void namesReadAlikeInSelectorAndDialog();
};

void TestCapabilitiesDialog::layout() {
    TForm2 dialog;
    QCOMPARE(dialog.windowTitle(), QString("Audio device capabilities"));
    QCOMPARE(dialog.minimumSize(), QSize(521, 309));
    QCOMPARE(dialog.maximumSize(), QSize(521, 309));
    QVERIFY(
        !(dialog.windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
    QVERIFY(dialog.isHidden());
    auto* button = dialog.findChild<QPushButton*>("Button1");
    QCOMPARE(button->text(), QString("&OK"));
    QCOMPARE(button->geometry(), QRect(232, 272, 75, 25));
    QVERIFY(!button->isDefault() && !button->autoDefault());
    auto* memo = dialog.findChild<QPlainTextEdit*>("Memo1");
    QCOMPARE(memo->geometry(), QRect(8, 8, 505, 249));
    QVERIFY(memo->isReadOnly());
    QCOMPARE(memo->toPlainText(), QString("Memo1"));
}

void TestCapabilitiesDialog::twoUsesShowOnlyTheSecondReport() {
    Windows w;
    QString first;
    {
        WhenShown answer(w.dialog, [&] {
            first = w.memo().toPlainText();
            w.ok().click();
        });
        w.capabilities();
        QVERIFY(answer.ran());
    }
    QCOMPARE(first, Lines(BuildCapabilitiesReport(w.sim)).join('\n'));
    QVERIFY(first.contains("Alpha mixer"));

    // No devices of any kind now: exactly the eight lines of an empty report.
    w.sim.outputs.clear();
    w.sim.inputs.clear();
    w.sim.mixers.clear();
    QString second;
    WhenShown answer(w.dialog, [&] {
        second = w.memo().toPlainText();
        w.ok().click();
    });
    w.capabilities();
    QCOMPARE(second.split('\n'), Lines(BuildCapabilitiesReport(w.sim)));
    QCOMPARE(second.split('\n').size(), 8);
    QVERIFY(!second.contains("Alpha"));
}

void TestCapabilitiesDialog::okAndCloseBoxEndAlike_data() {
    // How the dialog is ended: 0 clicks OK, otherwise the key pressed on the focused OK; no key
    // means the close box.
    QTest::addColumn<bool>("viaOk");
    QTest::addColumn<int>("key");
    QTest::newRow("OK") << true << 0;
    QTest::newRow("Return on the focused OK") << true << int(Qt::Key_Return);
    QTest::newRow("Enter on the focused OK") << true << int(Qt::Key_Enter);
    QTest::newRow("close box") << false << 0;
}

void TestCapabilitiesDialog::okAndCloseBoxEndAlike() {
    QFETCH(bool, viaOk);
    QFETCH(int, key);
    Windows w;
    w.sim.clearCalls();
    bool blocked = false;
    bool focused = false;
    WhenShown answer(w.dialog, [&] {
        blocked = QApplication::activeModalWidget() == &w.dialog;
        if (key != 0) {
            w.ok().setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(w.ok().hasFocus());
            focused = true;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        } else if (viaOk) {
            w.ok().click();
        } else {
            w.dialog.close();
        }
    });
    w.capabilities(); // returns once the dialog is closed
    QVERIFY(answer.ran());
    QVERIFY(blocked); // the main window was kept from input meanwhile
    QVERIFY(w.dialog.isHidden());
    // OK accepts; had a key not pressed it, the watcher's own close would reject.
    QCOMPARE(w.dialog.result(), viaOk ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QVERIFY(key == 0 || focused);
    QVERIFY(!w.ok().isDefault() && !w.ok().autoDefault());
    // Only queries were made: no setting, volume or device was touched.
    for (const std::string& name : w.sim.callNames()) {
        QVERIFY2(name.find("Get") != std::string::npos, name.c_str());
    }
    QCOMPARE(w.form->sampleRate(), 44100);
    QCOMPARE(w.form->playing(), 0);
}

void TestCapabilitiesDialog::longLinesWrapWithoutHorizontalScrollBar() {
    Windows w;
    for (int i = 0; i < 30; ++i) { // enough lines to need the vertical bar
        w.sim.inputs.push_back(SimInputDevice{.name = "Input " + std::to_string(i)});
    }
    int firstRows = 0;
    int secondRows = 0;
    bool horizontalShown = true;
    bool verticalShown = false;
    WhenShown answer(w.dialog, [&] {
        QPlainTextEdit& memo = w.memo();
        QVERIFY(QTest::qWaitForWindowExposed(&w.dialog));
        // The text edit lays its blocks out lazily (when painted) and shows its scroll bars from
        // posted layout requests: ask for the two blocks' layout at the shown width, and wait
        // for the bars.
        QAbstractTextDocumentLayout* layout = memo.document()->documentLayout();
        const QTextBlock first = memo.document()->firstBlock();
        layout->blockBoundingRect(first);
        layout->blockBoundingRect(first.next());
        firstRows = first.layout()->lineCount();
        secondRows = first.next().layout()->lineCount();
        QTRY_VERIFY(memo.verticalScrollBar()->isVisible());
        verticalShown = true;
        horizontalShown = memo.horizontalScrollBar()->isVisible();
        w.ok().click();
    });
    w.capabilities();
    QVERIFY(answer.ran());
    QVERIFY2(firstRows > 1, "the 158-character line wraps");
    QVERIFY2(secondRows > 1, "the 210-character line wraps");
    QVERIFY(!horizontalShown);
    QVERIFY(verticalShown);
}

void TestCapabilitiesDialog::toneEndingWhileOpenIsReleased() {
    Windows w;
    w.form->findChild<QPushButton*>("StartButton")->click();
    QCOMPARE(w.form->playing(), 1);
    bool releasedWhileOpen = false;
    WhenShown answer(w.dialog, [&] {
        QVERIFY(w.sim.complete());
        QTRY_COMPARE(w.form->playing(), 0); // the modal loop delivers the notice
        releasedWhileOpen = w.dialog.isVisible() && w.sim.openHandleCount() == 0;
        w.ok().click();
    });
    w.capabilities();
    QVERIFY(answer.ran());
    QVERIFY(releasedWhileOpen);
    // Afterwards sound starts as usual.
    w.form->findChild<QPushButton*>("PlayButton")->click();
    QCOMPARE(w.form->playing(), 1);
}

void TestCapabilitiesDialog::namesReadAlikeInSelectorAndDialog() {
    // The audio layer's names are UTF-8 bytes (what ALSA gives); both windows decode them so.
    Windows w;
    const QString name = QString::fromUtf8("Sortie num\u00E9rique \u2013 HDMI");
    w.sim.outputs[0].name = name.toUtf8().toStdString();
    w.form->rules().RefreshDeviceList();
    QCOMPARE(w.form->findChild<QComboBox*>("DeviceSelectCombo")->itemText(0), name);
    QString shown;
    WhenShown answer(w.dialog, [&] {
        shown = w.memo().toPlainText();
        w.ok().click();
    });
    w.capabilities();
    QVERIFY(answer.ran());
    QVERIFY2(shown.contains("\n" + name + "\n"), qPrintable(shown));
}

VANTOR_APP_TEST_MAIN(TestCapabilitiesDialog)
#include "tst_capabilities_dialog.moc"
