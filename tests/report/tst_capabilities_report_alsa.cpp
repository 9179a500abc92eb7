// The capabilities report against real ALSA: the virtual devices of tests/alsa/vantor-test.conf
// and the PulseAudio server of the test audio environment (scripts/audio-env).
#include "capabilities_report.h"
#include "infile_fixture.h"
#include "linux_services.h"
#include "recording_target.h"
#include "stereo_format.h"

#include <QTest>

#include <chrono>
#include <cstdlib>

namespace {

QStringList ToQt(const CapabilitiesReport& lines) {
    QStringList list;
    for (const std::string& line : lines) {
        list << QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    }
    return list;
}

// The lines between a section heading and the empty line before the next heading (or the end).
QStringList Section(const QStringList& report, const QString& heading) {
    const qsizetype start = report.indexOf(heading);
    if (start < 0) {
        return {};
    }
    qsizetype end = start + 1;
    while (end < report.size() && !report[end].startsWith("*** ")) {
        ++end;
    }
    if (end < report.size()) {
        --end; // the section's own empty line before the next heading
    }
    return report.mid(start + 1, end - start - 1);
}

} // namespace

class TestCapabilitiesReportAlsa : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void devicesOfTheTestConfiguration();
    void listedInputRecords();
    void pulseAudioMixerWithItsLines();

private:
    QStringList report_;
};

void TestCapabilitiesReportAlsa::initTestCase() {
    for (const char* name : {"ALSA_CONFIG_PATH", "PULSE_SERVER", "XDG_RUNTIME_DIR"}) {
        if (std::getenv(name) == nullptr) {
            QFAIL(qPrintable(QString("%1 is not set: run this test inside the test audio "
                                     "environment (source scripts/audio-env)")
                                 .arg(name)));
        }
    }
    vantor::LinuxServices services;
    report_ = ToQt(BuildCapabilitiesReport(services));
    qInfo().noquote() << "The report:\n" + report_.join('\n');
}

void TestCapabilitiesReportAlsa::devicesOfTheTestConfiguration() {
    const QStringList outputs = Section(report_, "*** waveOut devices ***");
    const QStringList inputs = Section(report_, "*** waveIn devices ***");

    // Every ALSA output reports volume, L/R volume and sample-accurate position; the program's
    // own level starts at full scale.
    for (const QString name : {"Vantor Test Output A", "Vantor Test Output B"}) {
        const qsizetype at = outputs.indexOf(name);
        QVERIFY2(at >= 0, qPrintable(name + " missing from:\n" + outputs.join('\n')));
        QCOMPARE(outputs.mid(at, 5),
                 (QStringList{name, " - Supports volume control (L/R independent)",
                              " - Present volume: L:0xffff R:0xffff",
                              " - Claims sample-accurate position information", ""}));
    }
    QVERIFY(outputs.indexOf("Vantor Test Output A") < outputs.indexOf("Vantor Test Output B"));
    QVERIFY(!outputs.contains("Vantor Test Input A"));

    QVERIFY2(inputs.contains("Vantor Test Input A"), qPrintable(inputs.join('\n')));
    QVERIFY(!inputs.contains("Vantor Test Output A"));
    QVERIFY(!inputs.contains(""));
}

// An ALSA input opens and records through the identifier at which the report lists it.
void TestCapabilitiesReportAlsa::listedInputRecords() {
    const QByteArray infile = WriteInfile(4410);
    QVERIFY(!infile.isEmpty());
    vantor::LinuxServices services;
    const QStringList report = ToQt(BuildCapabilitiesReport(services));
    const qsizetype id = Section(report, "*** waveIn devices ***").indexOf(kInfileInputName);
    QVERIFY2(id >= 0, "the report lists the input");

    const WAVEFORMATEX format = StereoFormat(44100);
    RecordingTarget target;
    HWAVEIN hwi = nullptr;
    QCOMPARE(services.waveInOpen(&hwi, static_cast<UINT>(id), &format, &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    QByteArray recorded(infile.size(), '\0');
    WAVEHDR header{};
    header.lpData = recorded.data();
    header.dwBufferLength = static_cast<DWORD>(recorded.size());
    QCOMPARE(services.waveInPrepareHeader(hwi, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveInAddBuffer(hwi, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveInStart(hwi), MMSYSERR_NOERROR);
    QVERIFY2(target.waitFor(2, std::chrono::seconds(10)), "the buffer comes back");
    QCOMPARE(services.waveInReset(hwi), MMSYSERR_NOERROR);
    QCOMPARE(header.dwBytesRecorded, header.dwBufferLength);
    QVERIFY2(recorded == infile, "what the input records");
    QCOMPARE(services.waveInUnprepareHeader(hwi, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveInClose(hwi), MMSYSERR_NOERROR);
}

void TestCapabilitiesReportAlsa::pulseAudioMixerWithItsLines() {
    const QStringList mixers = Section(report_, "*** 'Mixer' devices ***");
    // The server's mixer, named after its PCM: a playback destination fed by Master and a
    // capture destination fed by Capture, each a stereo element with a volume and a switch.
    const qsizetype at = mixers.indexOf("PulseAudio Sound Server  (2 'destinations')");
    QVERIFY2(at >= 0, qPrintable("no PulseAudio mixer in:\n" + mixers.join('\n')));
    QCOMPARE(mixers.mid(at + 1, 5),
             (QStringList{" Playback  *DST_SPEAKERS*:  (1 'connections')  2 Controls",
                          "  i/p Master  [2 channels]",
                          " Capture  *DST_WAVEIN*:  (1 'connections')  2 Controls",
                          "  i/p Capture  [2 channels]", ""}));
}

QTEST_GUILESS_MAIN(TestCapabilitiesReportAlsa)
#include "tst_capabilities_report_alsa.moc"
