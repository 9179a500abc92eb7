// REAL ALSA: the main window over AlsaServices and the virtual devices of the test audio
// environment (run inside `source scripts/audio-env`). "Play sound" must put exactly the
// synthesised block, scaled by the slider's volume, into the file PCM's capture.
#include "alsa_services.h"
#include "app_test_support.h"
#include "tone.h"
#include "volume_gain.h"
#include "wave16.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSlider>

#include <array>
#include <memory>

class TestWave16Alsa : public QObject {
    Q_OBJECT
private slots:
    void playSoundWritesScaledBlock();
};

void TestWave16Alsa::playSoundWritesScaledBlock() {
    const QString captureDir = qEnvironmentVariable("VANTOR_CAPTURE_DIR");
    QVERIFY2(!captureDir.isEmpty() && qEnvironmentVariableIsSet("ALSA_CONFIG_PATH"),
             "VANTOR_CAPTURE_DIR and ALSA_CONFIG_PATH are missing: run inside "
             "`source scripts/audio-env` (scripts/test does)");
    const QString capture = captureDir + "/vantor_out_a.raw";
    QFile::remove(capture);

    vantor::AlsaServices services;
    TForm1 form(services);
    Form1 = &form;
    form.show();
    auto* combo = form.findChild<QComboBox*>("DeviceSelectCombo");
    const int device = combo->findText("Vantor Test Output A");
    QVERIFY2(device >= 0, "the virtual device \"Vantor Test Output A\" is not listed");
    combo->setCurrentIndex(device);

    QTest::mouseClick(form.findChild<QPushButton*>("PlayButton"), Qt::LeftButton);
    QCOMPARE(form.playing(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(form.playing(), 0, 30000);
    Form1 = nullptr;

    // What the device should have received: the tone at the slider's default level.
    const int position = form.findChild<QSlider*>("AttenTrack")->value();
    QCOMPARE(position, 10);
    const uint32_t volume = VolumeWord(position);
    QCOMPARE(volume, 0xAAAAAAAAu);
    auto tone = std::make_unique<std::array<int16_t, 2 * MaxSampleFrames>>();
    SynthesizeTone(44100, "250", "32000", ChannelChoice::Both, *tone);
    QByteArray expected(2 * MaxSampleFrames * 2, '\0');
    auto* out = reinterpret_cast<int16_t*>(expected.data());
    for (int frame = 0; frame < MaxSampleFrames; ++frame) {
        out[2 * frame] = vantor::ScaleSample((*tone)[2 * frame], vantor::LeftLevel(volume));
        out[2 * frame + 1] =
            vantor::ScaleSample((*tone)[2 * frame + 1], vantor::RightLevel(volume));
    }

    QFile file(capture);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable("no capture at " + capture));
    const QByteArray played = file.readAll();
    QCOMPARE(played.size(), expected.size());
    QVERIFY(played == expected);
}

VANTOR_APP_TEST_MAIN(TestWave16Alsa)
#include "tst_wave16_alsa.moc"
