// The output check names its output for the tone it plays, as the window does, so that the
// desktop's volume control shows "Tone 1000 Hz" for the check's tone too.
#include "output_check.h"
#include "simulated_services.h"

#include <QtTest>

#include <atomic>

using namespace vantor::check;
using vantor::test::SimulatedServices;

class TestCheckStreamName : public QObject {
    Q_OBJECT

private slots:
    void outputNamedForTheTone_data();
    void outputNamedForTheTone();
};

void TestCheckStreamName::outputNamedForTheTone_data() {
    QTest::addColumn<int>("frequency");
    QTest::addColumn<QString>("name");
    QTest::newRow("250 Hz") << 250 << "waveOutSetStreamName(h1, Tone 250 Hz)";
    QTest::newRow("1000 Hz") << 1000 << "waveOutSetStreamName(h1, Tone 1000 Hz)";
}

// The write is refused, so the check ends at its first channel, once the output is named.
void TestCheckStreamName::outputNamedForTheTone() {
    QFETCH(int, frequency);
    QFETCH(QString, name);
    SimulatedServices sim;
    sim.outputs = {{"Out"}};
    sim.inputs = {{"Monitor of Out"}};
    sim.writeResult = MMSYSERR_NOMEM;
    CheckSettings settings;
    settings.frequency = frequency;
    settings.output = 0;
    settings.input = 0;
    settings.channels = {CheckedChannel::Left};
    const std::atomic<bool> cancel{false};

    const CheckResult result = RunOutputCheck(sim, settings, cancel);
    QVERIFY2(result.failure.find("could not play") != std::string::npos, result.failure.c_str());
    QCOMPARE(sim.namings().size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(sim.namings()[0].text), name);
    QCOMPARE(sim.namings()[0].result, MMSYSERR_NOERROR);
}

QTEST_APPLESS_MAIN(TestCheckStreamName)
#include "tst_check_stream_name.moc"
