// The main window's layout in the font it really gets: every caption readable in full and clear
// of its neighbours, and the window placed inside the screen. Runs twice: with the machine's
// fonts, and with a font configuration that hides Liberation Sans (VANTOR_EXPECT_FALLBACK_FONT).
#include "app_test_support.h"
#include "layout_font.h"
#include "simulated_services.h"
#include "wave16.h"

#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>

#include <memory>

using vantor::test::SimOutputDevice;
using vantor::test::SimulatedServices;

class TestWindowLayout : public QObject {
    Q_OBJECT
private slots:
    void captionsFitInTheFontGot();
    void keptOnScreen_data();
    void keptOnScreen();
    void windowLiesOnItsScreen();
};

void TestWindowLayout::captionsFitInTheFontGot() {
    SimulatedServices sim;
    sim.outputs.push_back(SimOutputDevice{.name = "Only"});
    TForm1 form(sim);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto child = [&form](const char* name) { return form.findChild<QWidget*>(name); };

    const QFontInfo got(child("Label1")->font());
    qInfo("captions in %s, %d px", qPrintable(got.family()), got.pixelSize());
    if (qEnvironmentVariableIsSet("VANTOR_EXPECT_FALLBACK_FONT")) {
        QVERIFY2(!got.family().startsWith("Liberation"), "the font configuration did not hide it");
    } else {
        QCOMPARE(got.pixelSize(), 11); // the layout's size where its font is installed
    }
    QVERIFY(got.pixelSize() >= vantor::MinimumCaptionPixelSize);

    // A label or radio button shows its whole caption and ends before the next control.
    const std::pair<const char*, const char*> besides[] = {
        {"Label1", "FreqCombo"},    {"Label2", "AmpEdit"},       {"Label3", "AttenTrack"},
        {"LeftRadio", "BothRadio"}, {"BothRadio", "RightRadio"},
    };
    for (const auto& [name, next] : besides) {
        QWidget* control = child(name);
        QVERIFY2(control->width() >= control->sizeHint().width(), name);
        // The slider draws nothing in its first column; the caption may end there.
        const int blank = QByteArray(next) == "AttenTrack" ? 1 : 0;
        QVERIFY2(control->geometry().right() < child(next)->x() + blank, name);
    }
    auto* group = form.findChild<QGroupBox*>("GroupBox1");
    QVERIFY(child("RightRadio")->width() >= child("RightRadio")->sizeHint().width());
    QVERIFY(child("RightRadio")->geometry().right() < group->contentsRect().right());
    // A button's caption fits inside its bevel.
    for (const char* name : {"PlayButton", "StartButton", "StopButton"}) {
        auto* button = form.findChild<QPushButton*>(name);
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) +
                           button->style()->pixelMetric(QStyle::PM_ButtonMargin) +
                           2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        QVERIFY2(needed <= button->width(), name);
        QCOMPARE(button->size(), QSize(75, 25));
    }
    QCOMPARE(form.centralWidget()->size(), QSize(320, 256));
}

void TestWindowLayout::keptOnScreen_data() {
    QTest::addColumn<QPoint>("wanted");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("placed");
    const QSize window(320, 277);
    QTest::newRow("fits: kept") << QPoint(334, 146) << window << QRect(0, 0, 1024, 768)
                                << QPoint(334, 146);
    QTest::newRow("fits exactly at the edge")
        << QPoint(334, 146) << window << QRect(0, 0, 654, 423) << QPoint(334, 146);
    // 1280x1024 at scale 2: only the width does not fit.
    QTest::newRow("too far right")
        << QPoint(334, 146) << window << QRect(0, 0, 640, 512) << QPoint(320, 146);
    QTest::newRow("too far down") << QPoint(334, 146) << window << QRect(0, 0, 800, 400)
                                  << QPoint(334, 123);
    QTest::newRow("panel at the top and left")
        << QPoint(334, 146) << window << QRect(400, 200, 800, 600) << QPoint(400, 200);
    QTest::newRow("larger than the area")
        << QPoint(334, 146) << window << QRect(10, 20, 300, 200) << QPoint(10, 20);
}

void TestWindowLayout::keptOnScreen() {
    QFETCH(QPoint, wanted);
    QFETCH(QSize, frame);
    QFETCH(QRect, available);
    QFETCH(QPoint, placed);
    QCOMPARE(vantor::KeptOnScreen(wanted, frame, available), placed);
}

void TestWindowLayout::windowLiesOnItsScreen() {
    SimulatedServices sim;
    TForm1 form(sim);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect available = form.screen()->availableGeometry();
    QVERIFY2(available.contains(form.frameGeometry()),
             qPrintable(QString("%1,%2 %3x%4 on %5x%6")
                            .arg(form.x())
                            .arg(form.y())
                            .arg(form.frameGeometry().width())
                            .arg(form.frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())));
}

VANTOR_APP_TEST_MAIN(TestWindowLayout)
#include "tst_window_layout.moc"
