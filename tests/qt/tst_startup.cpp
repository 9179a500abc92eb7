// Start-up and shutdown: the sequence inside its guard, closing while a tone plays, and the
// application object's route for exceptions that escape an event.
#include "CapabilitiesForm.h"
#include "app_test_support.h"
#include "simulated_services.h"
#include "startup.h"
#include "wave16.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

using vantor::test::BoxWatcher;
using vantor::test::SimOutputDevice;
using vantor::test::SimulatedServices;

namespace {

// Throws from its event handler, as a failing handler would.
class Thrower : public QObject {
public:
    // Only QEvent::User throws. Anything else Qt sends the object still gets the base handling.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            throw std::runtime_error("Handler failed");
        }
        return QObject::event(event);
    }
};

} // namespace

// Qt Test runs the slots in the order declared, all in one process. They share qApp and the
// globals Form1 and Form2, so what one run leaves in them is there for the next.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void closingWhilePlayingResetsAndExitsWithZero_data();
    void closingWhilePlayingResetsAndExitsWithZero();
    void failureDuringStartUpIsShownAndExitsWithZero();
    void audioLayerEndsBeforeTheWindows();
    void windowIconComesFromTheThemeOnceTheWindowIsUp();
    void exceptionEscapingAnEventIsShownAndLoopGoesOn();
};

void TestStartup::closingWhilePlayingResetsAndExitsWithZero_data() {
    QTest::addColumn<bool>("playing");
    QTest::newRow("looped tone playing") << true;
    QTest::newRow("idle") << false;
}

void TestStartup::closingWhilePlayingResetsAndExitsWithZero() {
    QFETCH(bool, playing);
    // The display name falls back to the application name when none is set, so this marker keeps a
    // name left there from passing the title check below.
    QApplication::setApplicationName("not yet titled");
    // Borrowed pointer: the factory below hands ownership to RunVantor, so sim is read only inside
    // the timer's lambda and the call lists are copied out to locals that outlive the services.
    SimulatedServices* sim = nullptr;
    std::vector<std::string> startUpCalls;
    std::vector<std::string> closeCalls;
    bool windowsAsExpected = false;
    // Neither 0 nor 1, so the comparison fails if the lambda never ran.
    int playingBeforeClose = -1;
    QString title;
    // Queued before RunVantor is entered and fired once events are processed inside it. The
    // captured locals stay valid because RunVantor blocks in this frame.
    QTimer::singleShot(0, [&] {
        title = QApplication::applicationDisplayName();
        windowsAsExpected =
            Form1 != nullptr && Form2 != nullptr && Form1->isVisible() && Form2->isHidden();
        startUpCalls = sim->callTexts();
        if (playing) {
            Form1->findChild<QPushButton*>("StartButton")->click();
        }
        playingBeforeClose = Form1->playing();
        sim->clearCalls(); // keep only what closing does
        Form1->close();
        // Read straight after close() returns, so the reset must come from the close itself and
        // not from a later event.
        closeCalls = sim->callTexts();
    });
    // Should the close not end the loop, this ends it, and the test fails on that.
    bool closeEndedTheProgram = true;
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [&] {
        closeEndedTheProgram = false;
        QCoreApplication::quit();
    });
    fallback.start(30000);
    const int code = vantor::RunVantor(*qApp, [&] {
        auto services = std::make_unique<SimulatedServices>();
        services->outputs.push_back(SimOutputDevice{.name = "Only"});
        sim = services.get();
        return services;
    });
    // The checks wait until here because a failing QVERIFY2 or QCOMPARE returns from the function
    // it stands in. Inside the lambda it would leave only the lambda.
    QVERIFY2(closeEndedTheProgram, "closing the main window did not end the program");
    QCOMPARE(code, 0);
    QCOMPARE(title, QString("Vantor"));
    QVERIFY(windowsAsExpected);
    // Start-up reads the device list and nothing else.
    QCOMPARE(startUpCalls,
             std::vector<std::string>({"waveOutGetNumDevs()", "waveOutGetDevCapsA(0, 52)"}));
    QCOMPARE(playingBeforeClose, playing ? 1 : 0);
    // h1 is the handle of the one device opened by the click. The idle row opened none, so its
    // list must be empty.
    QCOMPARE(closeCalls,
             playing ? std::vector<std::string>{"waveOutReset(h1)"} : std::vector<std::string>{});
    QVERIFY(Form1 == nullptr && Form2 == nullptr);
}

void TestStartup::failureDuringStartUpIsShownAndExitsWithZero() {
    BoxWatcher boxes;
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not convert to the pointer the factory must return.
    const int code = vantor::RunVantor(*qApp, []() -> std::unique_ptr<AudioServices> {
        throw std::runtime_error("No audio system");
    });
    QCOMPARE(code, 0);
    // Checked before boxes()[0] is read, since a failure here returns and so avoids indexing an
    // empty list.
    QCOMPARE(boxes.boxes().size(), std::size_t{1});
    // The exception's text has no full stop; the box adds one.
    QCOMPARE(boxes.boxes()[0].text, QString("No audio system."));
    QCOMPARE(boxes.boxes()[0].caption, QString("Vantor"));
    QCOMPARE(boxes.boxes()[0].icon, QMessageBox::Critical);
    QVERIFY(Form1 == nullptr && Form2 == nullptr);
}

void TestStartup::audioLayerEndsBeforeTheWindows() {
    // A playing device reads the sample buffer inside the main window: the audio layer must be
    // gone (its playback stopped) while the window still exists.
    struct Services : SimulatedServices {
        bool* windowAlive = nullptr;
        // Samples the window at the moment the audio layer is destroyed. The pointer is written
        // through unconditionally, so the factory must set windowAlive before handing the object
        // over.
        ~Services() override { *windowAlive = Form1 != nullptr && Form1->playing() == 1; }
    };
    bool windowAliveAtEnd = false;
    QTimer::singleShot(0, [] {
        Form1->findChild<QPushButton*>("StartButton")->click();
        // quit() and not close(), because closing resets the device first and the tone would no
        // longer be left to the teardown.
        QCoreApplication::quit(); // the loop ends with the tone still playing
    });
    QCOMPARE(vantor::RunVantor(*qApp,
                               [&] {
                                   auto services = std::make_unique<Services>();
                                   services->outputs.push_back(SimOutputDevice{.name = "Only"});
                                   services->windowAlive = &windowAliveAtEnd;
                                   return services;
                               }),
             0);
    QVERIFY(windowAliveAtEnd);
}

void TestStartup::windowIconComesFromTheThemeOnceTheWindowIsUp() {
    // A theme of the test's own that has the icon.
    QTemporaryDir themes;
    QVERIFY(QDir().mkpath(themes.filePath("vantortest/48x48/apps")));
    QFile index(themes.filePath("vantortest/index.theme"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    // The theme loader looks only in directories listed here, so the entry must match the path
    // created above.
    index.write("[Icon Theme]\nName=vantortest\nDirectories=48x48/apps\n\n"
                "[48x48/apps]\nSize=48\nType=Fixed\n");
    index.close();
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::darkBlue);
    // The file name without its extension is the icon name that the lookup uses.
    QVERIFY(image.save(themes.filePath("vantortest/48x48/apps/org.vantor.Vantor.png")));
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName("vantortest");
    // Clears any icon set earlier in the process, so a name found by the poll comes from this run.
    QApplication::setWindowIcon(QIcon());
    QString iconName;
    QTimer poll;
    // Polls because the icon may arrive only after the window is shown. The first non-empty name
    // closes the window and so ends the loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        iconName = QApplication::windowIcon().name();
        if (!iconName.isEmpty()) {
            Form1->close();
        }
    });
    poll.start(10);
    QTimer fallback; // ends the loop should the icon never come
    fallback.setSingleShot(true);
    // Closing this way leaves iconName empty, so the comparison after the run reports the missing
    // icon.
    QObject::connect(&fallback, &QTimer::timeout, [] { Form1->close(); });
    fallback.start(10000);
    QCOMPARE(vantor::RunVantor(*qApp,
                               [&] {
                                   auto services = std::make_unique<SimulatedServices>();
                                   services->outputs.push_back(SimOutputDevice{.name = "Only"});
                                   return services;
                               }),
             0);
    QCOMPARE(iconName, QString("org.vantor.Vantor"));
    QCOMPARE(QApplication::windowIcon().name(), QString("org.vantor.Vantor"));
}

void TestStartup::exceptionEscapingAnEventIsShownAndLoopGoesOn() {
    BoxWatcher boxes;
    Thrower thrower;
    QEvent event(QEvent::User);
    // sendEvent calls the handler directly. It returns false here instead of letting the exception
    // through to the test.
    QVERIFY(!QCoreApplication::sendEvent(&thrower, &event));
    // Retries while events are processed, as the box need not be up when sendEvent returns.
    QTRY_COMPARE(boxes.boxes().size(), std::size_t{1});
    QCOMPARE(boxes.boxes()[0].text, QString("Handler failed."));
    QCOMPARE(boxes.boxes()[0].caption, QString("Vantor"));
    QCOMPARE(boxes.boxes()[0].icon, QMessageBox::Critical);
    QVERIFY(boxes.boxes()[0].blocksOtherWindows);
    // The next event is delivered as usual.
    QEvent next(QEvent::User);
    QVERIFY(!QCoreApplication::sendEvent(&thrower, &next));
    // The watcher keeps the first box in its list, so a second failure brings the count to two.
    QTRY_COMPARE(boxes.boxes().size(), std::size_t{2});
}

VANTOR_APP_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
