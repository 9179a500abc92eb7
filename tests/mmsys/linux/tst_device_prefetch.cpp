// The output list read ahead while the program starts: taken when it is fresh, never when a
// second has passed (the devices may have changed since).
#include "linux_services.h"
#include "pulse_sinks.h"

#include <QtTest>

#include <thread>

using vantor::LinuxServices;

class TestDevicePrefetch : public QObject {
    Q_OBJECT
private slots:
    void prefetchedListIsTakenOnlyWhileFresh();
};

void TestDevicePrefetch::prefetchedListIsTakenOnlyWhileFresh() {
    if (qEnvironmentVariableIsEmpty("VANTOR_PULSEAUDIO_SERVER")) {
        QSKIP("needs the sound servers of scripts/audio-env");
    }
    const PulseServerScope scope(PulseServerAddress("pulseaudio"));
    NullSinks sinks(PulseServerAddress("pulseaudio"));

    LinuxServices early;
    early.prefetchOutputs();
    LinuxServices fresh;
    const UINT count = fresh.waveOutGetNumDevs();
    QVERIFY(count > 0);
    QCOMPARE(early.waveOutGetNumDevs(), count);
    WAVEOUTCAPSA first{};
    QCOMPARE(early.waveOutGetDevCapsA(0, &first, sizeof first), MMSYSERR_NOERROR);
    WAVEOUTCAPSA expected{};
    QCOMPARE(fresh.waveOutGetDevCapsA(0, &expected, sizeof expected), MMSYSERR_NOERROR);
    QCOMPARE(QByteArray(first.szPname), QByteArray(expected.szPname));

    // Read ahead, then a sink comes after more than a second: the count reads again and sees it.
    LinuxServices late;
    late.prefetchOutputs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    QVERIFY(sinks.add("vantor_late", "Vantor Late"));
    QCOMPARE(late.waveOutGetNumDevs(), count + 1);
}

QTEST_GUILESS_MAIN(TestDevicePrefetch)
#include "tst_device_prefetch.moc"
